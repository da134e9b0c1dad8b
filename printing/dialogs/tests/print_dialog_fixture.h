// Shared by the print dialog tests: a fake printer backend, a private
// settings store and the scripted UI seam.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/registry/reg_printer.h"
#include "platform/ui/ui_message.h"
#include "printing/dialogs/print_dialog_logic.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

// Gives the print dialogs printers held in memory, so the tests need no spooler. Tests fill it
// through add, may then alter a record in `printers`, and script the language dialog through its
// answer fields. PrintDialogEnv is its companion: it must be alive before settings are read or
// written, as it redirects the store and the messages.
class FakePrintBackend : public print_printer_backend {
public:
    std::map<std::u16string, spool_printer> printers;
    std::vector<std::string> order;
    int language_dialogs = 0;
    bool language_ok = false;
    int language_answer = -1;

    void add(const std::string& name, const std::string& model, int dpi = 300) {
        spool_printer p;
        p.name = name;
        p.make_and_model = model;
        p.device_uri = "socket://127.0.0.1:9100";
        p.color = true;
        p.x_resolution = p.y_resolution = dpi;
        spool_paper a4{"A4", "iso_a4_210x297mm", 9, 2100, 2970, 0, 0, 0, 0};
        spool_paper letter{"US Letter", "na_letter_8.5x11in", 1, 2159, 2794, 0, 0, 0, 0};
        // default_paper counts rows here, so 1 is A4; the page length tests expect its 2970 tenths
        // of a millimetre.
        p.papers = {letter, a4};
        p.default_paper = 1;
        // Widens byte by byte, so names must be ASCII.
        printers[std::u16string(name.begin(), name.end())] = p;
        order.push_back(name);
    }
    int printer_names(std::vector<std::string>* names) override {
        *names = order;
        return SPOOL_OK;
    }
    int printer_info(const std::u16string& printer, spool_printer* info) override {
        auto it = printers.find(printer);
        if (it == printers.end()) return SPOOL_ERR_NO_PRINTER;
        *info = it->second;
        return SPOOL_OK;
    }
    bool driver_name(const std::u16string& printer, std::string* driver) override {
        auto it = printers.find(printer);
        if (it == printers.end() || it->second.make_and_model.empty()) return false;
        *driver = it->second.make_and_model;
        return true;
    }
    bool select_language(int, int* index) override {
        // Cancelled dialogs count too; a test checks that only one is shown.
        ++language_dialogs;
        if (language_ok) *index = language_answer;
        return language_ok;
    }
};

// A settings store and a stamp folder of the test's own, the base key set
// and the UI seam scripted.
struct PrintDialogEnv {
    // Declared first: the two paths below are made from it, and it is destroyed after them.
    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv data{"XDG_DATA_HOME", dir.file("data")};
    ui_scripted_backend ui;
    PrintDialogEnv() {
        reg_set_base_key(u"Software\\Tavrin Software Technology\\Qelvon\\Settings");
        ui_set_backend(&ui);
    }
    ~PrintDialogEnv() {
        // Runs before `ui` is destroyed, so no pointer to it stays registered.
        ui_set_backend(nullptr);
        reg_set_base_key(nullptr);
    }
};

// A picture of 400 x 200 millimetres.
inline print_picture test_picture() {
    print_picture p;
    p.extent[0] = 400;
    p.extent[1] = 200;
    p.view[0] = 400;
    p.view[1] = 200;
    // One drawing unit is one millimetre, and the aspect is 2.
    p.mm_per_vdc = 1.0;
    return p;
}
