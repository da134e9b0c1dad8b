// The print dialogs as Qt dialogs, offscreen and scripted: against a print
// server of the test's own (plotters identified or not, the language dialog),
// the stamp box and "Edit", the reduced dialog, plot submit.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/dara_cvt.h"
#include "platform/registry/reg_store.h"
#include "platform/shell/shell_start.h"
#include "print_dialog_fixture.h"
#include "printing/dialogs/print_dialogs.h"
#include "tests/support/private_cupsd.h"

namespace {

// Drives modal print dialogs without a user. A test queues callbacks in `env.ui.dialog_scripts`;
// each dialog that opens takes the next one, which works the widgets by object name and answers
// the result. A dialog opened from inside a script runs nested, so the queue must follow the order
// of opening, outer dialog first. After `DoModal` returns, the tests check what was left behind:
// the viewer settings, the per-printer key, the message texts and the request built for the print
// run. One QApplication serves all the tests.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before the QApplication, whose constructor picks the platform plugin; the last
        // argument 1 replaces a value already in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // Destroys the application while the test program is still running, not during static
    // destruction after `main`.
    void TearDown() override { app_.reset(); }

private:
    // QApplication takes `argc` by reference and needs it and `argv` for its whole life. As
    // members declared before `app_`, they are also destroyed after it.
    int argc_ = 1;
    char name_[32] = "printing_dialogs_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Searches all descendants of the dialog. A missing widget is recorded as a failure, but the test
// goes on and the caller gets the null, which the ink script below checks before use.
template <typename W>
W* find(QWidget* d, const char* name) {
    W* w = d->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A file that cannot be opened reads as empty, which the wait for the editor below takes as "not
// there yet". Binary mode keeps the byte count exact.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PrintDialogs, AgainstAPrintServerListsPlottersIdentifiesThemAndAsksForUnknownLanguages) {
    PrivateCupsd server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    ASSERT_TRUE(server.add_queue("plotter_a", "file:/dev/null", "HP DesignJet 800PS"));
    ASSERT_TRUE(server.add_queue("plotter_b", "file:/dev/null", "ISys TL1290 PCL"));
    ASSERT_TRUE(server.add_queue("plotter_c", "file:/dev/null", "Canon iPF605"));
    ASSERT_TRUE(server.add_queue("raw_queue", "file:/dev/null"));
    PrintDialogEnv env;
    print_printer_backend printers;
    print_viewer_settings settings;
    // Set before `init`, so the dialog opens on the second printer and not simply on the first of
    // the list.
    settings.DefaultPrinterName = u"plotter_b";
    CMyPrintDialog dialog(printers, settings, test_picture(), nullptr);
    dialog.init();
    // Guards against a script that never runs: the expectations inside it would then be skipped
    // without a failure.
    bool ran = false;
    env.ui.dialog_scripts.push_back([&](QDialog* d) {
        ran = true;
        auto* list = find<QComboBox>(d, "1139");
        QStringList names;
        // The row numbers 0 and 2 selected further down rest on this order.
        for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
        EXPECT_EQ(names, (QStringList{"plotter_a", "plotter_b", "plotter_c", "raw_queue"}));
        EXPECT_EQ(list->currentText(), "plotter_b");
        // Device index and format id are separate numberings: this model gives 23 and 26, the
        // DesignJet 0 and 0.
        EXPECT_EQ(dialog.logic().device_index, 23);
        EXPECT_EQ(dialog.logic().format_id, 26);
        // plotter_a with continuous printing: HP DesignJet, RTL.
        list->setCurrentIndex(0);
        // The default printer changes at the selection itself, before OK is pressed.
        EXPECT_EQ(settings.DefaultPrinterName, u"plotter_a");
        EXPECT_TRUE(find<QCheckBox>(d, "283")->isChecked());
        EXPECT_EQ(dialog.logic().device_index, 0);
        EXPECT_EQ(dialog.logic().format_id, 0);
        EXPECT_EQ(find<QCheckBox>(d, "728")->text(), "RIP Stamp");
        EXPECT_TRUE(find<QPushButton>(d, "319")->isEnabled());
        EXPECT_FALSE(find<QCheckBox>(d, "1041")->isEnabled());
        // plotter_c is not in the model table: the language dialog, cancelled.
        list->setCurrentIndex(2);
        // The selection above returned only after the nested language dialog had been cancelled by
        // the second script, so these values show the state after the refusal.
        EXPECT_EQ(dialog.logic().format_id, -1);
        EXPECT_EQ(dialog.logic().continuous, 0);
        EXPECT_FALSE(find<QCheckBox>(d, "283")->isChecked());
        EXPECT_FALSE(find<QPushButton>(d, "319")->isEnabled());
        // The call passes 1, so the expected 0 cannot be that number handed back; switching
        // continuous printing off was stored for this printer.
        EXPECT_EQ(printer_key(u"plotter_c").int_value(u"Orvelenabled", 1, false), 0);
        d->accept();
        return d->result();
    });
    bool language_asked = false;
    // Queued second because it runs inside the first script, while that one waits in its change to
    // row 2.
    env.ui.dialog_scripts.push_back([&](QDialog* d) {
        language_asked = true;
        EXPECT_EQ(d->objectName(), "CSelPntrLang");
        EXPECT_EQ(d->windowTitle(), "Select Printer  Language");
        EXPECT_EQ(find<QComboBox>(d, "783")->currentIndex(), -1);
        // Button "1" is OK; it stays disabled until a row is chosen, as no row is preselected for
        // an unknown model.
        EXPECT_FALSE(find<QPushButton>(d, "1")->isEnabled());
        // A row is picked and then the dialog is rejected, so the format of -1 in the outer script
        // also shows that a cancelled choice is not taken over.
        find<QComboBox>(d, "783")->setCurrentIndex(5);
        EXPECT_TRUE(find<QPushButton>(d, "1")->isEnabled());
        d->reject();
        return d->result();
    });
    // `DoModal` answers 1 for OK and 2 for cancel, unlike the scripts, which return Qt's own
    // result of 1 or 0.
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(language_asked);
    // Cancelling the language question does not undo the printer selection; only continuous
    // printing is lost.
    EXPECT_EQ(settings.DefaultPrinterName, u"plotter_c");
    EXPECT_EQ(settings.PrintRIPOption, 0);
}

TEST(PrintDialogs, LanguageDialogPreselectsTheLastRowOfTheIndexAndAnswersTheChoice) {
    PrintDialogEnv env;
    env.ui.dialog_scripts.push_back([](QDialog* d) {
        EXPECT_EQ(find<QComboBox>(d, "783")->currentText(), "Printrex 843");
        find<QComboBox>(d, "783")->setCurrentIndex(4);
        d->accept();
        return d->result();
    });
    // In and out parameter: 11 preselects "Printrex 843", and choosing row 4 answers 16. A row of
    // the list is therefore not a device index and must not be used as one.
    int index = 11;
    ASSERT_TRUE(run_select_printer_language(PRINTER_LANGUAGE_OVERRIDE, &index, nullptr));
    EXPECT_EQ(index, 16);
}

// Common setup with one printer whose model is known, so no language question takes a script from
// the queue. `env` is declared first and so outlives the other members.
struct FakeDialog {
    PrintDialogEnv env;
    FakePrintBackend printers;
    print_viewer_settings settings;
    FakeDialog() {
        printers.add("plotter_a", "HP DesignJet 800PS");
        settings.DefaultPrinterName = u"plotter_a";
    }
    std::string stamp_folder() const {
        return env.dir.file("data/Tavrin Software Technology/Tavrin Rovik GT");
    }
};

TEST(PrintDialogs, StampBoxWritesTheFilesOnceAndEditStartsTheEditorWithThePath) {
    FakeDialog t;
    // A recording program as the editor; the stamp path holds blanks.
    const std::string out = t.env.dir.file("editor-args.txt");
    const std::string tool = t.env.dir.file("record-editor.sh");
    // Writes one argument per line to a temporary file and then renames it, so the waiting loop
    // never reads half a result. The unnamed stream closes at the end of the statement, before the
    // script is made executable and run.
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out
                        << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n";
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    ScopedEnv visual("VISUAL", tool);
    CMyPrintDialog dialog(t.printers, t.settings, test_picture(), nullptr);
    dialog.init();
    t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
        find<QCheckBox>(d, "728")->click();
        // The first click already writes the files. The next line changes one of them, so that a
        // second write would show.
        EXPECT_EQ(slurp(t.stamp_folder() + "/printstamp.cfg").size(), 39u);
        std::ofstream(t.stamp_folder() + "/ripstamp.cfg") << "&cRoll &p\n";
        find<QCheckBox>(d, "728")->click();  // clearing it leaves the files as they are
        EXPECT_EQ(slurp(t.stamp_folder() + "/ripstamp.cfg"), "&cRoll &p\n");
        find<QPushButton>(d, "734")->click();  // continuous printing is on: "ripstamp.cfg"
        d->reject();
        return d->result();
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    std::string args;
    // The editor runs as a process of its own and may finish after the dialog has closed; the loop
    // waits up to 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && args.empty(); ++i) {
        args = slurp(out);
        if (args.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A path split at its blanks would give several lines here; a single line shows that it
    // arrived as one argument.
    EXPECT_EQ(args, t.stamp_folder() + "/ripstamp.cfg\n");
    EXPECT_TRUE(t.env.ui.texts.empty())
        << (t.env.ui.texts.empty() ? std::string() : cvt_to_utf8(t.env.ui.texts[0]));
    // An editor that cannot start is reported.
    ScopedEnv broken("VISUAL", "/nonexistent/editor");
    EXPECT_FALSE(dialog.logic().OnEditStamp());
    ASSERT_EQ(t.env.ui.texts.size(), 1u);
    EXPECT_NE(t.env.ui.texts[0].find(u"/nonexistent/editor"), std::u16string::npos);
}

TEST(PrintDialogs, SizeBoxRefusesATextWithABeepAndOkNeedsAPositiveSize) {
    FakeDialog t;
    CMyPrintDialog dialog(t.printers, t.settings, test_picture(), nullptr);
    dialog.init();
    t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
        auto* across = find<QLineEdit>(d, "736");
        across->setFocus();
        across->selectAll();
        across->insert("12.5");
        EXPECT_EQ(find<QComboBox>(d, "154")->count(), 8);
        EXPECT_EQ(find<QComboBox>(d, "154")->currentText(), "User Input");
        // Would make "12.5.3", which is no number, so the former text stays.
        across->insert(".3");
        EXPECT_EQ(across->text(), "12.5");
        across->selectAll();
        across->del();
        d->accept();  // width 0: message 441, the dialog stays
        // Still 0 although `accept` was called: the size check kept the dialog from closing. With
        // 100 typed in, the second `accept` goes through.
        EXPECT_EQ(d->result(), 0);
        across->insert("100");
        d->accept();
        return d->result();
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    // One message only, from the refused OK; the refused typing before it shows none.
    ASSERT_EQ(t.env.ui.texts.size(), 1u);
    EXPECT_NE(t.env.ui.texts[0].find(u"positive values"), std::u16string::npos);
}

TEST(PrintDialogs, PropertiesAndAdvancedOptionsStoreTheirValues) {
    FakeDialog t;
    CMyPrintDialog dialog(t.printers, t.settings, test_picture(), nullptr);
    dialog.init();
    // Three nested dialogs: 319 opens the properties, and 343 in there opens the advanced options.
    // Each inner one closes before the outer script goes on.
    t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
        find<QPushButton>(d, "319")->click();
        d->accept();
        return d->result();
    });
    t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
        EXPECT_EQ(d->objectName(), "CRipProperties");
        EXPECT_EQ(find<QLineEdit>(d, "341")->text(), "250");
        find<QLineEdit>(d, "349")->setText("300");
        // `setText` does not emit `textEdited`, so the signal is sent by hand to make the dialog
        // treat the text as typed.
        Q_EMIT find<QLineEdit>(d, "349")->textEdited("300");
        EXPECT_EQ(find<QLineEdit>(d, "351")->text(), "300");  // locked
        find<QPushButton>(d, "343")->click();
        d->accept();
        return d->result();
    });
    t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
        EXPECT_EQ(d->objectName(), "CAdvRipProperities");
        EXPECT_TRUE(find<QComboBox>(d, "371")->isVisibleTo(d));
        find<QComboBox>(d, "676")->setCurrentIndex(1);
        d->accept();
        return d->result();
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    printer_key k(u"plotter_a");
    EXPECT_EQ(k.int_value(u"Gamma2", 0, false), 300);
    EXPECT_EQ(k.int_value(u"AdvOpt3", 0, false), 1);
    // The ink saturation is stored as the bit pattern of a 32-bit float: 0x3FC00000 is 1.5.
    EXPECT_EQ(k.dword(u"InkSat", 0, false), 0x3FC00000u);
    hrender_request r;
    dialog.logic().BuildRequest(&r, nullptr, u"", 0);
    // A fresh request starts at 300 dots per inch, so the 600 was put there by `BuildRequest`.
    EXPECT_EQ(r.res_across, 600);
}

// An ink saturation typed in the properties outlives a change of the printer
// language when the new device takes it (a colour Epson), not when it prints
// black and white only (a Printrex 840); the spin arrows step the value the
// ink box shows and show no number of their own.
TEST(PrintDialogs, TypedInkSaturationOutlivesALanguageChange) {
    // `language` must match a row of the language list exactly; `ink` is the value expected after
    // the change in the box, the dialog logic, the printer key and the request.
    struct Case {
        const char* language;
        float ink;
    };
    for (const Case& k :
         {Case{"Epson Color Stylus Pro 4000/7X00/9X00/10X00", 2.6f}, Case{"Printrex 840 DLG", 0.0f}}) {
        SCOPED_TRACE(k.language);
        // Built anew for each case, so the second does not start from the settings of the first.
        FakeDialog t;
        CMyPrintDialog dialog(t.printers, t.settings, test_picture(), nullptr);
        dialog.init();
        // Four scripts for four nested dialogs: print dialog, properties (319), advanced options
        // (343), language (679).
        t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
            find<QPushButton>(d, "319")->click();
            d->accept();
            return d->result();
        });
        QString shown_after_language;
        t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
            auto* ink = find<QLineEdit>(d, "781");
            auto* spin = find<QAbstractSpinBox>(d, "757");
            if (!ink || !spin) return 0;
            ink->setText("2.5");
            // One step up: the box shows 2.6, the arrows no number.
            const QImage arrows = spin->grab().toImage();
            spin->stepUp();
            EXPECT_EQ(ink->text(), "2.600000");
            EXPECT_TRUE(spin->text().isEmpty());
            EXPECT_EQ(spin->grab().toImage(), arrows);
            find<QPushButton>(d, "343")->click();
            // Read after the click has returned, when the advanced and language dialogs are
            // closed, so it holds the ink value after the language change.
            shown_after_language = ink->text();
            d->accept();
            return d->result();
        });
        t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
            EXPECT_EQ(d->objectName(), "CAdvRipProperities");
            find<QPushButton>(d, "679")->click();
            d->accept();
            return d->result();
        });
        t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
            EXPECT_EQ(d->objectName(), "CSelPntrLang");
            auto* list = find<QComboBox>(d, "783");
            if (!list) return 0;
            // `findText` gives -1 for a text not in the list, which would leave no row selected.
            list->setCurrentIndex(list->findText(QString::fromLatin1(k.language)));
            d->accept();
            return d->result();
        });
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_NEAR(shown_after_language.toFloat(), k.ink, 1e-6);
        EXPECT_FLOAT_EQ(dialog.logic().ink_saturation, k.ink);
        EXPECT_FLOAT_EQ(printer_key(u"plotter_a").float_bits(u"InkSat", -1.0f, false), k.ink);
        hrender_request r;
        dialog.logic().BuildRequest(&r, nullptr, u"", 0);
        // The value must also reach the print run: 2.6 as a limit for the Epson, 0 for the
        // Printrex, which switches the limit off.
        EXPECT_FLOAT_EQ(r.ink_limit, k.ink);
    }
}

TEST(PrintDialogs, ReducedDialogKeepsTheStampOnlyOnOk) {
    PrintDialogEnv env;
    QPrinter printer;
    CMinimalPrintDlg dlg;
    dlg.print_stamp = 1;
    dlg.page_count = 5;
    // The 2 and 3 are the page range, which comes back through the QPrinter.
    ui_scripted_backend::print_answer cancel_free{env.dir.file("a.pdf"), 0, 0, 2, 3, 0};
    env.ui.print_answers.push_back(cancel_free);
    EXPECT_EQ(dlg.DoModal(&printer), 1);
    EXPECT_EQ(dlg.print_stamp, 0);
    EXPECT_EQ(printer.fromPage(), 2);
    EXPECT_EQ(printer.toPage(), 3);
    ASSERT_EQ(env.ui.print_requests.size(), 1u);
    EXPECT_EQ(env.ui.print_requests[0].max_page, 5);
    EXPECT_TRUE(env.ui.print_requests[0].page_numbers);
    EXPECT_FALSE(env.ui.print_requests[0].selection);
    EXPECT_FALSE(env.ui.print_requests[0].print_to_file);
    // The OK above cleared the flag; it is set again so that a cancel that changed it would be
    // noticed.
    dlg.print_stamp = 1;
    EXPECT_EQ(dlg.DoModal(&printer), 2);  // none left: cancelled
    EXPECT_EQ(dlg.print_stamp, 1);
}

struct Started {
    std::vector<std::vector<std::string>> argv;
};

TEST(PrintDialogs, PlotSubmitStartsTheOneProgramOrAsks) {
    PrintDialogEnv env;
    Started started;
    // While the recorder is set, starts are noted in `started` and reported as done. The lambda
    // captures nothing and gets the list through the context pointer.
    shell_set_start_recorder(
        [](const std::vector<std::string>& a, void* c) {
            static_cast<Started*>(c)->argv.push_back(a);
            return int(SHELL_START_DONE);
        },
        &started);
    const std::u16string root = u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    CPlotInterface plot;
    plot.SubmitPlot(u"/maps/a b.cgm");  // neither: message 252
    ASSERT_EQ(env.ui.texts.size(), 1u);
    EXPECT_NE(env.ui.texts[0].find(u"Info: [254]: Could not find either Brenvale or Oskadeluser"),
              std::u16string::npos);
    RegKey osk;
    ASSERT_EQ(osk.open(REG_ROOT_CURRENT_USER, root + u"PcOskadelUser.exe", true), REG_OK);
    // The program path holds a blank, as does the file name; both must stay single entries of the
    // argument list.
    ASSERT_EQ(osk.set_string(u"", u"/opt/oskadel/oskadel user"), REG_OK);
    // With just one program registered it is started without a question; no dialog script is
    // queued at this point.
    plot.SubmitPlot(u"/maps/a b.cgm");
    ASSERT_EQ(started.argv.size(), 1u);
    EXPECT_EQ(started.argv[0],
              (std::vector<std::string>{"/opt/oskadel/oskadel user", "-c", "/maps/a b.cgm"}));
    RegKey bren;
    ASSERT_EQ(bren.open(REG_ROOT_CURRENT_USER, root + u"Kestrom.exe", true), REG_OK);
    ASSERT_EQ(bren.set_string(u"", u"/opt/brenvale/kestrom"), REG_OK);
    // From here both programs are registered, so each submit asks. The first answer picks with
    // button 130, the second cancels.
    env.ui.dialog_scripts.push_back([](QDialog* d) {
        EXPECT_EQ(d->objectName(), "CPIDialog");
        find<QPushButton>(d, "130")->click();
        return d->result();
    });
    env.ui.dialog_scripts.push_back([](QDialog* d) {
        find<QPushButton>(d, "2")->click();
        return d->result();
    });
    plot.SubmitPlot(u"/maps/b.cgm");
    plot.SubmitPlot(u"/maps/c.cgm");  // cancelled: nothing started, no message
    // Removed before the last part, which needs a real start to fail, and before the local
    // `started` goes out of scope.
    shell_set_start_recorder(nullptr, nullptr);
    ASSERT_EQ(started.argv.size(), 2u);
    EXPECT_EQ(started.argv[1], (std::vector<std::string>{"/opt/brenvale/kestrom", "-c", "/maps/b.cgm"}));
    EXPECT_EQ(env.ui.texts.size(), 1u);
    // A program that cannot start is reported.
    RegKey gone;
    ASSERT_EQ(gone.open(REG_ROOT_CURRENT_USER, root + u"Kestrom.exe", true), REG_OK);
    // Leaves only one program again, so the last submit goes straight to the start without the
    // choice dialog.
    ASSERT_EQ(gone.delete_value(u""), REG_OK);
    ASSERT_EQ(osk.open(REG_ROOT_CURRENT_USER, root + u"PcOskadelUser.exe", false), REG_OK);
    ASSERT_EQ(osk.set_string(u"", u"/nonexistent/oskadel"), REG_OK);
    plot.SubmitPlot(u"/maps/d.cgm");
    ASSERT_EQ(env.ui.texts.size(), 2u);
    EXPECT_NE(env.ui.texts[1].find(u"/nonexistent/oskadel"), std::u16string::npos);
}

}  // namespace

// A printer whose model matches no row: one print asks for its language at
// most once, whatever refreshes the dialog makes (orientation, continuous
// box, the printer list), and after the cancelled question it goes on with
// continuous printing off.
TEST(PrintDialogs, UnknownLanguageIsAskedOncePerPrint) {
    FakeDialog t;
    t.printers.add("odd", "Canon iPF605");
    t.settings.DefaultPrinterName = u"odd";
    CMyPrintDialog dialog(t.printers, t.settings, test_picture(), nullptr);
    dialog.init();
    bool ran = false;
    t.env.ui.dialog_scripts.push_back([&](QDialog* d) {
        ran = true;
        find<QRadioButton>(d, "1232")->click();
        find<QRadioButton>(d, "1234")->click();
        EXPECT_FALSE(find<QCheckBox>(d, "283")->isChecked());
        // Handles events for 350 ms instead of sleeping, because Qt timers fire only while events
        // are processed; a timed refresh thus gets its chance to ask again.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 350) QApplication::processEvents();
        d->accept();
        return d->result();
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(ran);
    // Exactly one: 0 would mean the question was never asked, 2 that a refresh repeated it.
    EXPECT_EQ(std::count(t.env.ui.dialogs.begin(), t.env.ui.dialogs.end(), "CSelPntrLang"), 1);
    EXPECT_EQ(dialog.logic().continuous, 0);
    EXPECT_EQ(t.settings.PrintRIPOption, 0);
}
