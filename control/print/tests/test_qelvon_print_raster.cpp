// Continuous raster printing from the control: the paper table, the request
// as it reaches the raster print run (captured before the run), the copies
// with markups, the raw jobs on a print server of the test's own, the file
// port's save, and the stream compared byte for byte with cgmprint's.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/dara_cvt.h"
#include "control/object/qelvon_ctrl.h"
#include "control/print/qelvon_print_raster.h"
#include "control/print/tests/print_server_fixture.h"
#include "control/tiffview/tests/tiff_fixtures.h"
#include "markups/editor/markup_tool.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "platform/registry/reg_printer.h"
#include "platform/registry/reg_store.h"
#include "platform/spool/spool.h"
#include "platform/ui/ui_message.h"
#include "printing/dialogs/printer_settings.h"
#include "printing/rdo/tests/rdo_stream_reader.h"
#include "printing/stamp/print_stamp.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_qelvon_print_raster {

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kShapes = (std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm");
const std::string kWellLog = (std::string(LUMBREL_SOURCE_DIR) + "/samples/welllog.tif");

// The files in a folder (names only).
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

// How a continuous print's stream is read back: the request's driver,
// planes, resolution and roll, in compressed rows.
modelInfo stream_model(const hrender_request& r) {
    modelInfo m{};
    m.format = r.format;
    m.colour_type = r.colour_type;
    m.raster_model = 1;
    m.compression = 2;
    m.res_across = r.res_across;
    m.res_along = r.res_along;
    m.max_width = r.max_width;
    m.max_length = r.max_length;
    m.quality = r.model_number;
    return m;
}

// A plotter the print dialog knows: RTL.
constexpr const char* kDesignJet = "HP DesignJet 800PS";

class QelvonPrintRasterTest : public QelvonPrintFixture {
protected:
    static void SetUpTestSuite() {
        start_server({{"plotter_a", nullptr, kDesignJet},
                      {"plotter_file", "file:/dev/null", kDesignJet},
                      {"plotter_odd", nullptr, "Canon iPF605"}});
    }
    void SetUp() override {
        QelvonPrintFixture::SetUp();
        CQelvonApp& app = qelvon_app();
        app.DefaultPrinterName = u"plotter_a";
        app.printer_dpi_x = app.printer_dpi_y = 300;
        app.paper_code = 0;
        app.colour_profile.clear();
        reg_set_base_key(app.registry_key().c_str());
    }
    void TearDown() override {
        spool_set_timeout(10000);  // the spooler's own, also after a test that stopped early
        qelvon_set_continuous_run_hook({});
        qelvon_set_copy_write_limit(-1);
        qelvon_set_copy_instead_of_move(false);
        QelvonPrintFixture::TearDown();
    }
    void open(const std::string& path) {
        QelvonPrintFixture::open(path);
        // The sheet (the control's construction sets the default one).
        qelvon_app().paper_width = 8;
        qelvon_app().paper_height = 10;
        // The request as the print dialog leaves it: RTL, monochrome, 1:1.
        c->m_printRequest = hrender_request{};
        c->m_printRequest.format = 0;
        c->m_nPrintModelIndex = -1;
        c->m_bPrintPortIsFile = 0;
        c->m_nPrintColour = 0;
        c->m_nPrintPortrait = 0;
        c->m_nPrintScale = 3;
        c->m_nPrintArea = 0;
        c->m_nCopies = 1;
    }
    // Captures the run and writes a small stream in its place.
    void capture(int status = 0) {
        qelvon_set_continuous_run_hook([this, status](const QelvonContinuousRun& run, int* out) {
            runs.push_back(run);
            input_existed = fs::exists(run.input);
            std::ofstream(run.output, std::ios::binary) << "STREAM";
            *out = status;
            return true;
        });
    }
    // The print dialog answered as a user does: `printer` chosen,
    // continuous printing on, black and white in its properties, OK.
    void choose_in_print_dialog(const char* printer) {
        ui.dialog_scripts.push_back([printer](QDialog* d) {
            auto* list = d->findChild<QComboBox*>("1139");
            auto* continuous = d->findChild<QCheckBox*>("283");
            auto* properties = d->findChild<QPushButton*>("319");
            if (!list || !continuous || !properties) {
                ADD_FAILURE() << "the print dialog's printer list, continuous box or properties are missing";
                return 0;
            }
            list->setCurrentIndex(list->findText(printer));
            if (!continuous->isChecked()) continuous->click();
            properties->click();
            d->accept();
            return d->result();
        });
        ui.dialog_scripts.push_back([](QDialog* d) {
            EXPECT_EQ(d->objectName(), "CRipProperties");
            if (auto* mono = d->findChild<QRadioButton*>("324")) mono->click();
            d->accept();
            return d->result();
        });
    }
    // The print dialog answered for a continuous print on `printer`: the
    // scale list's entry, the orientation and the area (0 the whole picture,
    // else the selected one), OK; with `mono` the properties are opened and
    // "Black && White" chosen in them.
    void answer_continuous_dialog(const char* printer, int entry, bool portrait, int area, bool mono) {
        ui.dialog_scripts.push_back([=](QDialog* d) {
            auto* list = d->findChild<QComboBox*>("1139");
            auto* continuous = d->findChild<QCheckBox*>("283");
            auto* scale = d->findChild<QComboBox*>("154");
            auto* orientation = d->findChild<QRadioButton*>(portrait ? "1232" : "1234");
            auto* properties = d->findChild<QPushButton*>("319");
            auto* whole = d->findChild<QRadioButton*>(area ? "159" : "156");
            if (!list || !continuous || !scale || !orientation || !properties || !whole) {
                ADD_FAILURE() << "a control of the print dialog is missing";
                return 0;
            }
            list->setCurrentIndex(list->findText(printer));
            if (!continuous->isChecked()) continuous->click();
            scale->setCurrentIndex(entry);
            Q_EMIT scale->activated(entry);
            orientation->click();
            whole->click();
            if (mono) properties->click();
            d->accept();
            return d->result();
        });
        if (mono)
            ui.dialog_scripts.push_back([](QDialog* d) {
                if (auto* bw = d->findChild<QRadioButton*>("324")) bw->click();
                d->accept();
                return d->result();
            });
    }
    // cgmprint's stream for what a black and white continuous print ran:
    // the same driver, resolution, page, areas, scale, model, option words
    // and tone.
    std::string cgmprint_stream(const std::string& file, const QelvonContinuousRun& run) {
        const hrender_request& r = run.request;
        const std::string out = dir.file("cgmprint.out");
        auto number = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", v);
            return std::string(text);
        };
        std::string cmd = std::string(CGMPRINT) + " '" + file + "' -o '" + out + "' --driver " +
                          std::to_string(r.format) + " --colour bilevel --dpi " +
                          std::to_string(r.res_across) + "x" + std::to_string(r.res_along) + " --page " +
                          number(double(r.max_width) / r.res_across) + "x" +
                          number(double(r.max_length) / r.res_along) + " --scale " + number(run.mm_per_vdc);
        for (const hrender_area& a : run.areas)
            cmd += " --area " + number(a.x1) + "," + number(a.y1) + "," + number(a.x2) + "," + number(a.y2);
        if (r.model_number >= 0) cmd += " --model " + std::to_string(r.model_number);
        // cgmprint stands a TIFF upright on the page: the control's landscape
        // is its three-quarter turn (a metafile's landscape turn).
        if (run.tiff && r.quarter_turn == 0) cmd += " --rotation 270";
        // The tone: a channel's gamma of 0 is the first one's.
        if (r.gamma[0] > 0) {
            const int g1 = r.gamma[1] > 0 ? r.gamma[1] : r.gamma[0],
                      g2 = r.gamma[2] > 0 ? r.gamma[2] : r.gamma[0];
            cmd += " --gamma " + std::to_string(r.gamma[0]) + "," + std::to_string(g1) + "," +
                   std::to_string(g2);
        }
        if (r.lightness != 0 && r.lightness != 1) cmd += " --lightness " + number(r.lightness);
        if (r.ink_limit > 0) cmd += " --ink-limit " + number(r.ink_limit) + (r.include_black ? ",black" : "");
        if (r.halftone) cmd += " --dither on";
        for (int w = 0; w < 32; ++w)
            if (r.options[w] != -1)
                cmd += " --option " + std::to_string(w) + "=" + std::to_string(r.options[w]);
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        if (!p) return {};
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) text += buf;
        const int rc = pclose(p);
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << text;
        return slurp(out);
    }
    std::vector<QelvonContinuousRun> runs;
    bool input_existed = false;
};

}  // namespace

TEST(QelvonPaperTable, TheFirstRowThatMatchesGivesTheCode) {
    struct Case {
        const char16_t* paper;
        int code;
    } cases[] = {
        {u"A1", 20},  // "A10" holds "A1" and comes first
        {u"A4", 26},     {u"A0", 30},       {u"US Letter", 2},
        {u"Tabloid", 6}, {u"B5", 45},  // "JIS B5" before "ISO B5"
        {u"ISO B5", 65}, {u"Roll 36in", 0}, {u"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qelvon_paper_table_code(c.paper), c.code) << cvt_to_utf8(c.paper);
}

TEST_F(QelvonPrintRasterTest, RequestByFormatAndModel) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    const printer_key key(u"plotter_a");
    const int before = server_->listener.jobs();
    struct Case {
        const char* what;
        int format, model, dpi, adv2, colour;
        int res, colour_type;
    } cases[] = {
        {"Epson format 12, option 2 = 2", 12, -1, 300, 2, 0, 720, 0},
        {"Epson format 12, option 2 = 0", 12, -1, 300, 0, 1, 180, 3},
        {"model 6 at 1,200 dpi", 8, 6, 1200, -1, 1, 600, 2},
        {"RTL", 0, -1, 1200, -1, 0, 300, 0},
        {"PostScript in colour", 3, -1, 300, -1, 1, 300, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        runs.clear();
        capture();
        c->m_printRequest.format = k.format;
        c->m_nPrintModelIndex = k.model;
        c->m_nPrintColour = k.colour;
        qelvon_app().printer_dpi_x = qelvon_app().printer_dpi_y = k.dpi;
        if (k.adv2 >= 0) key.set_int(u"AdvOpt2", k.adv2);
        EXPECT_EQ(c->PrintContinuous(), 0);
        ASSERT_EQ(runs.size(), 1u);
        const hrender_request& r = runs[0].request;
        EXPECT_EQ(r.res_across, k.res);
        EXPECT_EQ(r.res_along, k.res);
        EXPECT_EQ(r.max_width, k.res * 8);
        EXPECT_EQ(r.max_length, k.res * 10);
        EXPECT_EQ(r.colour_type, k.colour_type);
        if (k.format == 12) {
            EXPECT_EQ(r.options[5], 2);
        }
        // A CGM without markups is printed from the document itself, whole.
        EXPECT_EQ(runs[0].input, kShapes);
        ASSERT_EQ(runs[0].areas.size(), 1u);
        EXPECT_EQ(runs[0].areas[0].x2, c->m_extent.x1);
        EXPECT_EQ(runs[0].areas[0].y1, c->m_extent.y2);
    }
    EXPECT_TRUE(ui.texts.empty());
    // Each print went to the queue as one job.
    server_->listener.wait_for_jobs(before + 5);
    EXPECT_EQ(server_->listener.jobs(), before + 5);
}

TEST_F(QelvonPrintRasterTest, SecurePrintWithCopiesIsOneJobAndItsValuesAreCleared) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    const printer_key key(u"plotter_a");
    key.set_string(u"AdvOpt2", u"Plan 7");
    key.set_string(u"AdvOpt4", u"4321");
    key.set_int(u"AdvOpt3", 1);
    capture();
    c->m_printRequest.format = 11;
    c->m_nCopies = 3;
    const int before = server_->listener.jobs();
    EXPECT_EQ(c->PrintContinuous(), 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].request.options[8], 3);
    EXPECT_EQ(runs[0].request.option_job_name, u"Plan 7");
    EXPECT_EQ(runs[0].request.option_pin, u"4321");
    EXPECT_NE(server_->listener.wait_for_jobs(before + 1).find("STREAM"), std::string::npos);
    EXPECT_EQ(server_->listener.jobs(), before + 1);
    EXPECT_EQ(key.string(u"AdvOpt2", u"?", 50, false), u"");
    EXPECT_EQ(key.string(u"AdvOpt4", u"?", 10, false), u"");
    EXPECT_EQ(key.int_value(u"AdvOpt3", -1, false), 0);
    // A run that fails sends nothing, says so, and clears them too.
    key.set_string(u"AdvOpt4", u"4321");
    runs.clear();
    capture(-7);
    EXPECT_EQ(c->PrintContinuous(), 1);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(u"Print Error"), std::u16string::npos);
    EXPECT_EQ(key.string(u"AdvOpt4", u"?", 10, false), u"");
    EXPECT_EQ(server_->listener.jobs(), before + 1);
    EXPECT_FALSE(fs::exists(runs[0].output));
}

TEST_F(QelvonPrintRasterTest, StopsBeforeTheRun) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    capture();
    // Format 4 in colour needs an ICC profile.
    c->m_printRequest.format = 4;
    c->m_nPrintColour = 1;
    EXPECT_EQ(c->PrintContinuous(), 1);
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], u"Print Error: Color profile missing in ...spool\\drivers\\color for this device");
    qelvon_app().colour_profile = u"/usr/share/color/icc/plotter.icc";
    EXPECT_EQ(c->PrintContinuous(), 0);
    EXPECT_EQ(runs.size(), 1u);
    // An unknown printer: said, and no longer the printer of the prints.
    runs.clear();
    ui.texts.clear();
    qelvon_app().DefaultPrinterName = u"no_such_plotter";
    EXPECT_EQ(c->PrintContinuous(), 1);
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0],
              u"Unable to access no_such_plotter\nExit program and select a new Default Printer");
    EXPECT_EQ(qelvon_app().DefaultPrinterName, u"");
}

// The print server stops answering. Before the print: the chosen plotter
// stays chosen and the message names the cause, in the print dialog and in
// the print. During the print, after the run made its stream: the job is
// not sent, and the print answers that it failed.
TEST_F(QelvonPrintRasterTest, ServerThatStopsAnsweringKeepsThePlotterAndFailsThePrint) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    spool_set_timeout(300);
    std::unique_ptr<SilentPrintServer> silent;
    qelvon_set_continuous_run_hook([&](const QelvonContinuousRun& run, int* out) {
        runs.push_back(run);
        std::ofstream(run.output, std::ios::binary) << "STREAM";
        *out = 0;
        silent = std::make_unique<SilentPrintServer>();  // the server stops answering now
        return true;
    });
    const int before = server_->cupsd.job_count();
    EXPECT_EQ(c->PrintContinuous(), 1);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(silent);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(u"does not answer"), std::u16string::npos) << cvt_to_utf8(ui.texts[0]);
    EXPECT_FALSE(fs::exists(runs[0].output));
    EXPECT_EQ(qelvon_app().DefaultPrinterName, u"plotter_a");

    // Down before the print, from the print dialog and from a print.
    ui.texts.clear();
    EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 1);
    EXPECT_EQ(c->PrintContinuous(), 1);
    ASSERT_EQ(ui.texts.size(), 2u);
    for (const std::u16string& text : ui.texts) {
        EXPECT_EQ(text.find(u"select a new Default Printer"), std::u16string::npos) << cvt_to_utf8(text);
        EXPECT_NE(text.find(u"plotter_a"), std::u16string::npos) << cvt_to_utf8(text);
        EXPECT_NE(text.find(cvt_to_utf16(silent->server())), std::u16string::npos) << cvt_to_utf8(text);
    }
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(qelvon_app().DefaultPrinterName, u"plotter_a");
    silent.reset();
    EXPECT_EQ(server_->cupsd.job_count(), before);
}

// A page width that no roll has (a stored "348" for 34.8 inches, or 1e9)
// is refused before anything is made: a message, no run, nothing left in
// the temporary folder.
TEST_F(QelvonPrintRasterTest, WidthThatNoRollHasIsRefusedBeforeTheRun) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    capture();
    for (const double width : {348.0, 1e9, 0.0}) {
        ui.texts.clear();
        qelvon_app().paper_width = width;
        EXPECT_EQ(c->PrintContinuous(), 1) << width;
        ASSERT_EQ(ui.texts.size(), 1u) << width;
        EXPECT_NE(ui.texts[0].find(u"media width"), std::u16string::npos) << cvt_to_utf8(ui.texts[0]);
    }
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(files_in(cvt_to_utf8(GetTempDirectory())).empty());
}

TEST_F(QelvonPrintRasterTest, TiffWithAMarkupIsPrintedFromANumberedCopy) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kWellLog);
    ASSERT_TRUE(c->m_bTiff);
    ASSERT_TRUE(c->CreateMarkupTool());
    auto rect = std::make_unique<CMarkupRectObj>(MarkupPoint{10, 10});
    rect->x1 = 60;
    rect->y1 = 60;
    c->m_pMarkupTool->markups.push_back(std::move(rect));
    capture();
    EXPECT_EQ(c->PrintContinuous(), 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].tiff);
    const std::string temp = cvt_to_utf8(GetTempDirectory());
    EXPECT_EQ(runs[0].input, temp + "welllog_1.tif");
    EXPECT_TRUE(input_existed);
    EXPECT_FALSE(fs::exists(runs[0].input));
    EXPECT_TRUE(files_in(temp).empty());
}

TEST_F(QelvonPrintRasterTest, RawSpoolingWithoutCopiesDeletesTheFile) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    const std::string file = dir.file("stream.ras");
    std::ofstream(file, std::ios::binary) << "DATA";
    // Counted on the server: a late job of another test's server may reach
    // the listener when that test's port is taken again.
    const int before = server_->cupsd.job_count();
    ASSERT_GE(before, 0);
    EXPECT_EQ(c->SendRawFileToPrinter(u"plotter_a", cvt_to_utf16(file), u"/x/plan.cgm", 0), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(server_->cupsd.job_count(), before);
    // An unknown printer: the reason with the caption "Info", the file gone.
    std::ofstream(file, std::ios::binary) << "DATA";
    EXPECT_NE(c->SendRawFileToPrinter(u"no_such_plotter", cvt_to_utf16(file), u"plan.cgm", 1), 0);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0].rfind(u"Info: ", 0), 0u);
}

TEST_F(QelvonPrintRasterTest, FilePortSavesTheStreamWhereTheUserSays) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    qelvon_app().DefaultPrinterName = u"plotter_file";
    c->m_bPrintPortIsFile = 1;
    capture();
    const std::string temp = cvt_to_utf8(GetTempDirectory());
    // Saved (moved), then copied in blocks.
    for (bool copy : {false, true}) {
        qelvon_set_copy_instead_of_move(copy);
        const std::string target = dir.file(copy ? "copied.out" : "moved.out");
        ui.save_answers.push_back({{cvt_to_utf16(target)}, 1});
        EXPECT_EQ(c->PrintContinuous(), 0);
        EXPECT_EQ(slurp(target), "STREAM");
        EXPECT_TRUE(files_in(temp).empty());
    }
    ASSERT_EQ(ui.save_requests.size(), 2u);
    EXPECT_EQ(ui.save_requests[0].default_extension, u"out");
    EXPECT_EQ(ui.save_requests[0].file_name, cvt_to_utf16((std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes_1.out")));
    // A short write: the partial file is removed and the reason shown.
    qelvon_set_copy_write_limit(3);
    const std::string partial = dir.file("partial.out");
    ui.save_answers.push_back({{cvt_to_utf16(partial)}, 1});
    EXPECT_EQ(c->PrintContinuous(), 0);
    EXPECT_FALSE(fs::exists(partial));
    // (The scripted backend also records the save dialogs, as "save: ...".)
    std::vector<std::u16string> boxes;
    for (const std::u16string& t : ui.texts)
        if (t.rfind(u"save: ", 0) != 0) boxes.push_back(t);
    EXPECT_EQ(boxes, std::vector<std::u16string>{u"No space left on device"});
    // Cancelled: nothing is left in the temporary folder.
    EXPECT_EQ(c->PrintContinuous(), 0);
    EXPECT_TRUE(files_in(temp).empty());
}

TEST_F(QelvonPrintRasterTest, JobEqualsCgmprintByteForByte) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    // cgmprint prints at 0.1 mm a VDC unit.
    c->m_dScale = 0.1;
    const std::string out = dir.file("cgmprint.rtl");
    char area[256];
    std::snprintf(area, sizeof area, "%.17g,%.17g,%.17g,%.17g", c->m_extent.x2, c->m_extent.y2,
                  c->m_extent.x1, c->m_extent.y1);
    const std::string cmd = std::string(CGMPRINT) + " '" + kShapes + "' -o '" + out +
                            "' --driver rtl --colour bilevel --dpi 300 --page 8x10 --area " + area + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    const int rc = pclose(p);
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
    const std::string expected = slurp(out);
    ASSERT_FALSE(expected.empty());

    const std::string job = server_->next_job([&] { EXPECT_EQ(c->PrintContinuous(), 0); });
    EXPECT_TRUE(ui.texts.empty());
    EXPECT_TRUE(job == expected) << "the job (" << job.size() << " bytes) differs from cgmprint's ("
                                 << expected.size() << " bytes)";
}

// The continuous print driven through the print dialog as a user answers it:
// to a plotter the dialog knows (RTL), the queue receives exactly cgmprint's
// stream for the same driver, resolution, page, area, scale and tone (the
// plotter's gamma and ink saturation, which shade the greys); to a plotter on
// the file port the save dialog's file receives it; cancelled, in either
// dialog, nothing is left in the temporary folder. On the sample drawing, and
// on the corpus drawing where the corpus is present.
// A sheet print from the print dialog with the stamp on and a stamp file
// that cannot be read tells message 321 once (the dialog's request and the
// sheet both ask for the stamp).
TEST_F(QelvonPrintRasterTest, MissingStampFileIsToldOnceForASheetPrintFromTheDialog) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    std::string folder;
    ASSERT_EQ(print_stamp_folder(true, &folder), PRINT_STAMP_OK);
    // A folder where the stamp file should be: the dialog's own default file
    // cannot take its place, and the file cannot be read.
    const std::string blocked = folder + "/" + kPrintStampFile;
    fs::remove(blocked);
    fs::create_directory(blocked);
    ui.dialog_scripts.push_back([](QDialog* d) {
        auto* list = d->findChild<QComboBox*>("1139");
        auto* continuous = d->findChild<QCheckBox*>("283");
        auto* stamp = d->findChild<QCheckBox*>("728");
        if (!list || !continuous || !stamp) {
            ADD_FAILURE() << "the print dialog's printer list, continuous or stamp box is missing";
            return 0;
        }
        list->setCurrentIndex(list->findText("plotter_a"));
        if (continuous->isChecked()) continuous->click();
        if (!stamp->isChecked()) stamp->click();
        d->accept();
        return d->result();
    });
    ui.texts.clear();
    server_->next_job([&] { EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0); });
    int told = 0;
    for (const std::u16string& t : ui.texts) told += t.find(u"[321]") != std::u16string::npos;
    EXPECT_EQ(told, 1);
    qelvon_app().PrintStamp = 0;
    fs::remove(blocked);
}

TEST_F(QelvonPrintRasterTest, ScriptedDialogPrintsTheDriversStreamToTheQueueOrTheChosenFile) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    std::vector<std::string> files = {kShapes};
    const std::string techdraw = std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm";
    if (fs::exists(techdraw))
        files.push_back(techdraw);
    else
        std::printf("the corpus file %s is missing: printed %s only\n", techdraw.c_str(), kShapes.c_str());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        open(file);
        runs.clear();
        ui.save_requests.clear();
        ui.texts.clear();
        qelvon_set_continuous_run_hook([this](const QelvonContinuousRun& run, int*) {
            runs.push_back(run);
            return false;  // the real run goes on
        });
        const std::string temp = cvt_to_utf8(GetTempDirectory());

        choose_in_print_dialog("plotter_a");
        const std::string job = server_->next_job([&] { EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0); });
        EXPECT_TRUE(ui.texts.empty()) << cvt_to_utf8(ui.texts.empty() ? u"" : ui.texts[0]);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].request.format, 0);       // RTL, the plotter's language
        EXPECT_EQ(runs[0].request.colour_type, 0);  // black and white, as chosen
        // The DesignJet's own tone: gamma 250% and ink saturation 1.5.
        EXPECT_EQ(runs[0].request.gamma[0], 250);
        EXPECT_FLOAT_EQ(runs[0].request.ink_limit, 1.5f);
        EXPECT_EQ(qelvon_app().DefaultPrinterName, u"plotter_a");
        const std::string expected = cgmprint_stream(file, runs[0]);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(job == expected) << "the job (" << job.size() << " bytes) differs from cgmprint's ("
                                     << expected.size() << " bytes)";
        EXPECT_TRUE(files_in(temp).empty());

        // On the file port: the save dialog's file.
        const std::string saved = dir.file("plot.rtl");
        fs::remove(saved);
        ui.save_answers.push_back({{cvt_to_utf16(saved)}, 1});
        choose_in_print_dialog("plotter_file");
        const int jobs = server_->listener.jobs();
        EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        ASSERT_EQ(ui.save_requests.size(), 1u);
        EXPECT_TRUE(slurp(saved) == expected) << "the saved stream differs from cgmprint's";
        EXPECT_EQ(server_->listener.jobs(), jobs);
        EXPECT_TRUE(files_in(temp).empty());

        // The save dialog cancelled.
        choose_in_print_dialog("plotter_file");
        EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        EXPECT_EQ(ui.save_requests.size(), 2u);
        EXPECT_TRUE(files_in(temp).empty());
        // From the file port back to the plotter: the queue, no save dialog.
        choose_in_print_dialog("plotter_a");
        EXPECT_TRUE(server_->next_job([&] { EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0); }) == expected);
        EXPECT_EQ(ui.save_requests.size(), 2u);
        // The print dialog cancelled.
        runs.clear();
        EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 1);
        EXPECT_TRUE(runs.empty());
        EXPECT_TRUE(files_in(temp).empty());
        EXPECT_EQ(server_->listener.jobs(), jobs + 1);
    }
}

// A queue whose model matches no row of the model table: one print command
// asks for its language at most once, and cancelled, the print goes on
// through the printer with continuous printing off.
TEST_F(QelvonPrintRasterTest, UnknownLanguageIsAskedOncePerPrintCommand) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    qelvon_app().DefaultPrinterName = u"plotter_odd";
    capture();
    // Every dialog answered: the language question cancelled, the print
    // dialog accepted; a few more than one print can use.
    for (int i = 0; i < 8; ++i)
        ui.dialog_scripts.push_back([](QDialog* d) {
            if (d->objectName() == "CSelPntrLang") {
                d->reject();
            } else {
                if (auto* portrait = d->findChild<QRadioButton*>("1232")) portrait->click();
                d->accept();
            }
            return d->result();
        });
    c->OnPrintDlg(false, 0.0f);
    EXPECT_EQ(std::count(ui.dialogs.begin(), ui.dialogs.end(), "CSelPntrLang"), 1);
    EXPECT_EQ(qelvon_app().PrintRIPOption, 0);
    EXPECT_TRUE(runs.empty());  // no continuous run
}

namespace {

// Black and white pixels, rows and columns.
struct Ink {
    int rows = 0, cols = 0;
    std::vector<char> px;
    bool at(int r, int c) const { return px[static_cast<std::size_t>(r) * cols + c] != 0; }
};

// The share of pixels of either that have no pixel of the same value in the
// other within one pixel; 1 when the sizes differ.
double ink_difference(const Ink& a, const Ink& b) {
    if (a.rows != b.rows || a.cols != b.cols || a.px.empty()) return 1;
    auto unmatched = [](const Ink& x, const Ink& y) {
        std::size_t n = 0;
        for (int r = 0; r < x.rows; r++)
            for (int c = 0; c < x.cols; c++) {
                bool found = false;
                for (int dr = -1; dr <= 1 && !found; dr++)
                    for (int dc = -1; dc <= 1 && !found; dc++) {
                        const int rr = r + dr, cc = c + dc;
                        found =
                            rr >= 0 && cc >= 0 && rr < y.rows && cc < y.cols && y.at(rr, cc) == x.at(r, c);
                    }
                n += !found;
            }
        return n;
    };
    return static_cast<double>(unmatched(a, b) + unmatched(b, a)) / static_cast<double>(2 * a.px.size());
}

// A picture 8 inches wide and 4 high, metric, that looks different under
// every turn and mirror, in black only.
const char* const kEightByFour =
    "BEGMF 'r'; MFVERSION 1; BEGPIC 'p1'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; VDCEXT (0,0) (2032,1016); "
    "BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; RECT (0,0) (508,1016); RECT (1524,762) (2032,1016); "
    "RECT (1016,0) (1270,254); ENDPIC; ENDMF;\n";

}  // namespace

// The continuous print made through the print dialog is the picture at the
// size the dialog shows, turned as the orientation asks: for each scale mode
// and orientation the stream saved from the file port, read back into
// pixels, is cgmrender's picture brought to that size. The roll is 9 inches
// wide, so that no print needs panels.
TEST_F(QelvonPrintRasterTest, ContinuousPrintIsThePictureAtTheDialogsSize) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    const std::string file = dir.file("eight.cgm");
    std::ofstream(file) << kEightByFour;
    open(file);
    qelvon_app().PrintStamp = 0;
    qelvon_app().PrintCutLines = 0;
    printer_key(u"plotter_file").set_string(u"CustomWidth", u"9");
    printer_key(u"plotter_file").set_string(u"CustomScale", u"75%");
    qelvon_set_continuous_run_hook([this](const QelvonContinuousRun& run, int*) {
        runs.push_back(run);
        return false;  // the real run goes on
    });
    // The picture upright, at its own size at 300 dpi.
    const std::string ref_png = dir.file("ref.png");
    ASSERT_EQ(std::system((std::string(CGMRENDER) + " -q '" + file + "' --page 8x4 --dpi 300 -o '" + ref_png +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    QImage ref(QString::fromStdString(ref_png));
    ASSERT_EQ(ref.width(), 2400);
    ASSERT_EQ(ref.height(), 1200);
    struct Case {
        int entry;  // of the scale list
        bool portrait;
        double width_in, height_in;  // the picture's printed width and height
        // The part printed: the whole picture (area 0), or the selected area
        // (2) from u0 to u1 of the picture's width from the left and v0 to v1
        // of its height from the top.
        int area = 0;
        double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    };
    // Every entry of the scale list in both orientations: fit to height and
    // width, fit to width with the proportional and with the logs' variable
    // vertical scale (75% along the feed), 1:1, 1:2, 1:4 and the custom 75%.
    // Fitted in landscape, the picture's height fills the roll's 9 inches.
    const Case cases[] = {
        {0, false, 18, 9}, {0, true, 9, 4.5}, {1, false, 18, 9}, {1, true, 9, 4.5}, {2, false, 6, 9},
        {2, true, 9, 3},   {3, false, 8, 4},  {3, true, 8, 4},   {4, false, 4, 2},  {4, true, 4, 2},
        {5, false, 2, 1},  {5, true, 2, 1},   {6, false, 6, 3},  {6, true, 6, 3},
    };
    auto check = [&](const Case& k) {
        SCOPED_TRACE("scale entry " + std::to_string(k.entry) + (k.portrait ? " portrait" : " landscape") +
                     (k.area ? " selected area" : ""));
        const std::string saved = dir.file("plot.rtl");
        fs::remove(saved);
        ui.save_answers.push_back({{cvt_to_utf16(saved)}, 1});
        answer_continuous_dialog("plotter_file", k.entry, k.portrait, k.area, true);
        runs.clear();
        ASSERT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NEAR(c->m_dPrintWidth, k.width_in * 25.4, 0.5);
        EXPECT_NEAR(c->m_dPrintHeight, k.height_in * 25.4, 0.5);
        // The stream read back.
        const hrender_request& r = runs[0].request;
        ASSERT_EQ(r.format, 0);
        ASSERT_EQ(r.res_across, 300);
        const modelInfo m = stream_model(r);
        const std::string bytes = slurp(saved);
        ASSERT_FALSE(bytes.empty());
        // Across the roll: the picture's height in landscape, its width in portrait.
        const int across = static_cast<int>(std::lround((k.portrait ? k.width_in : k.height_in) * 300));
        const rdo_test::StreamImage got =
            rdo_test::read_stream_pixels(m, rdo_test::Bytes(bytes.begin(), bytes.end()), across);
        ASSERT_TRUE(got.ok) << got.error;
        Ink print{got.rows, got.width, {}};
        for (int y = 0; y < got.rows; y++)
            for (int x = 0; x < got.width; x++)
                print.px.push_back((got.at(x, y) & 0xFFFFFF) < 0x808080 ? 1 : 0);
        // cgmrender's picture at the printed size: upright in portrait; in
        // landscape its x runs along the feed (the rows) and its y across,
        // from the roll's first column.
        const int along = static_cast<int>(std::lround((k.portrait ? k.height_in : k.width_in) * 300));
        EXPECT_NEAR(print.rows, along, 2);
        EXPECT_NEAR(print.cols, across, 2);
        Ink want{print.rows, print.cols, {}};
        for (int row = 0; row < want.rows; row++)
            for (int col = 0; col < want.cols; col++) {
                // The point of the picture, as fractions of its width (u, from the left) and height (v, from
                // the top).
                double u, v;
                if (k.portrait) {
                    u = (col + 0.5) / want.cols;
                    v = (row + 0.5) / want.rows;
                } else {
                    u = (row + 0.5) / want.rows;
                    v = 1 - (col + 0.5) / want.cols;
                }
                u = k.u0 + u * (k.u1 - k.u0);
                v = k.v0 + v * (k.v1 - k.v0);
                const int rx = std::clamp(static_cast<int>(u * ref.width()), 0, ref.width() - 1);
                const int ry = std::clamp(static_cast<int>(v * ref.height()), 0, ref.height() - 1);
                want.px.push_back(qGray(ref.pixel(rx, ry)) < 128 ? 1 : 0);
            }
        EXPECT_LT(ink_difference(print, want), 0.01);
    };
    for (const Case& k : cases) check(k);

    // A selected area of 6 by 3 inches, its corners in the picture's
    // direction: the left three quarters of the picture's width and the top
    // three quarters of its height, upright and at the dialog's size.
    ASSERT_TRUE(c->CreateMarkupTool());
    auto selected = std::make_unique<CMarkupSelRectObj>(MarkupPoint{1524, 254});
    selected->x1 = 0;
    selected->y1 = 1016;
    selected->kind = CMarkupSelRectObj::kCopyArea;
    c->m_pMarkupTool->markups.push_back(std::move(selected));
    const Case areas[] = {{3, false, 6, 3, 2, 0, 0.75, 0, 0.75},
                          {3, true, 6, 3, 2, 0, 0.75, 0, 0.75},
                          {0, false, 18, 9, 2, 0, 0.75, 0, 0.75},
                          {0, true, 9, 4.5, 2, 0, 0.75, 0, 0.75}};
    for (const Case& k : areas) check(k);
}

// "Fit to Width, Variable vertical scale (logs)" at 75% scales the picture's
// two axes differently: its text is drawn with both scales, so a line that
// fills a box on the drawing lies on the roll where it lies at 1:1, in the
// box, as fractions of the picture, in either orientation.
TEST_F(QelvonPrintRasterTest, LogsModeKeepsTheTextInItsBox) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    // 8 x 4 inches: a frame, a box from (100,400) to (1100,600), text filling it.
    const std::string file = dir.file("textbox.cgm");
    std::ofstream(file)
        << "BEGMF 'r'; MFVERSION 1; BEGPIC 'p1'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; "
           "VDCEXT (0,0) (2032,1016); BEGPICBODY; LINECOLR 0 0 0; LINEWIDTH 1; INTSTYLE HOLLOW; "
           "EDGEVIS ON; EDGECOLR 0 0 0; RECT (0,0) (2032,1016); RECT (100,400) (1100,600); "
           "TEXTCOLR 0 0 0; CHARHEIGHT 150; TEXT (120,440) final 'ABCDEFGH'; ENDPIC; ENDMF;\n";
    open(file);
    qelvon_app().PrintStamp = 0;
    qelvon_app().PrintCutLines = 0;
    qelvon_app().DefaultPrinterName = u"plotter_file";
    printer_key(u"plotter_file").set_string(u"CustomWidth", u"9");
    printer_key(u"plotter_file").set_string(u"CustomScale", u"75%");
    qelvon_set_continuous_run_hook([this](const QelvonContinuousRun& run, int*) {
        runs.push_back(run);
        return false;
    });
    // The text's extent as fractions of the picture: u along its width from
    // the left, v up its height from the bottom, of the ink in the box's
    // height right of its left edge (the text runs out of the box's right
    // end at any scale: its font is wider than the box).
    struct Extent {
        double u0 = 1, u1 = 0, v0 = 1, v1 = 0;
    };
    auto text_extent = [&](int entry, int portrait, bool* stretched) {
        Extent e;
        printer_key(u"plotter_file").set_int(u"Portrait", portrait);
        printer_key(u"plotter_file").set_int(u"PrintScale", entry);
        runs.clear();
        const std::string saved = dir.file("logs.rtl");
        fs::remove(saved);
        ui.save_answers.push_back({{cvt_to_utf16(saved)}, 1});
        choose_in_print_dialog("plotter_file");
        EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        if (runs.size() != 1u) return e;
        *stretched = std::fabs(runs[0].x_scale - runs[0].y_scale) > 0.1;
        const std::string bytes = slurp(saved);
        const hrender_request& r = runs[0].request;
        const rdo_test::StreamImage got = rdo_test::read_stream_pixels(
            stream_model(r), rdo_test::Bytes(bytes.begin(), bytes.end()), r.max_width);
        EXPECT_TRUE(got.ok) << got.error;
        if (!got.ok) return e;
        // The picture on the roll: the extent of the ink (its frame).
        int x0 = got.width, x1 = -1, y0 = got.rows, y1 = -1;
        for (int y = 0; y < got.rows; y++)
            for (int x = 0; x < got.width; x++)
                if ((got.at(x, y) & 0xFFFFFF) < 0x808080)
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        if (x1 <= x0 || y1 <= y0) return e;
        const double du = 4.0 / (portrait ? x1 - x0 : y1 - y0), dv = 4.0 / (portrait ? y1 - y0 : x1 - x0);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                if ((got.at(x, y) & 0xFFFFFF) >= 0x808080) continue;
                // Landscape: the picture's x along the rows, its top at the roll's first column.
                const double fx = (x - x0 + 0.5) / (x1 - x0 + 1), fy = (y - y0 + 0.5) / (y1 - y0 + 1);
                const double u = portrait ? fx : fy, v = portrait ? 1 - fy : 1 - fx;
                if (u < 100 / 2032.0 + du || u > 1 - du || v < 400 / 1016.0 + dv || v > 600 / 1016.0 - dv)
                    continue;
                if (u > 1100 / 2032.0 - du && u < 1100 / 2032.0 + du) continue;  // the box's right edge
                e.u0 = std::min(e.u0, u), e.u1 = std::max(e.u1, u), e.v0 = std::min(e.v0, v),
                e.v1 = std::max(e.v1, v);
            }
        return e;
    };
    for (int portrait : {0, 1}) {
        SCOPED_TRACE(portrait ? "portrait" : "landscape");
        bool stretched = false, plain = true;
        const Extent logs = text_extent(2, portrait, &stretched);
        const Extent one = text_extent(3, portrait, &plain);
        ASSERT_TRUE(stretched);
        ASSERT_FALSE(plain);
        ASSERT_LT(one.u0, one.u1);
        ASSERT_LT(one.v0, one.v1);
        EXPECT_NEAR(logs.u0, one.u0, 0.01);
        EXPECT_NEAR(logs.u1, one.u1, 0.01);
        EXPECT_NEAR(logs.v0, one.v0, 0.02);
        EXPECT_NEAR(logs.v1, one.v1, 0.02);
    }
}

// Tone values out of range in the store (a lightness of 0x7fffffff, an ink
// saturation of -2) print the drawing, held to their ranges, not a solid
// black sheet: the stream saved from the file port, read back, has ink where
// the drawing is and paper around it, in colour and in black and white.
TEST_F(QelvonPrintRasterTest, ToneValuesOutOfRangePrintTheDrawingNotABlackSheet) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    const std::string file = dir.file("eight.cgm");
    std::ofstream(file) << kEightByFour;
    open(file);
    qelvon_app().PrintStamp = 0;
    qelvon_app().PrintCutLines = 0;
    const printer_key key(u"plotter_file");
    key.set_string(u"CustomWidth", u"9");
    key.set_dword(u"Lightness", 0x7fffffffu);
    key.set_dword(u"InkSat", 0xC0000000u);  // -2.0
    qelvon_set_continuous_run_hook([this](const QelvonContinuousRun& run, int*) {
        runs.push_back(run);
        return false;  // the real run goes on
    });
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "black and white" : "colour");
        const std::string saved = dir.file("plot.rtl");
        fs::remove(saved);
        ui.save_answers.push_back({{cvt_to_utf16(saved)}, 1});
        answer_continuous_dialog("plotter_file", 3, false, 0, mono);  // 1:1, landscape
        runs.clear();
        ASSERT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        ASSERT_EQ(runs.size(), 1u);
        const hrender_request& r = runs[0].request;
        EXPECT_FLOAT_EQ(r.lightness, 3.0f);
        EXPECT_FLOAT_EQ(r.ink_limit, 0.0f);
        const std::string bytes = slurp(saved);
        ASSERT_FALSE(bytes.empty());
        const rdo_test::StreamImage got = rdo_test::read_stream_pixels(
            stream_model(r), rdo_test::Bytes(bytes.begin(), bytes.end()), 4 * 300);
        ASSERT_TRUE(got.ok) << got.error;
        long dark = 0, all = 0;
        for (int y = 0; y < got.rows; y++)
            for (int x = 0; x < got.width; x++, all++) dark += (got.at(x, y) & 0xFFFFFF) < 0x808080 ? 1 : 0;
        ASSERT_GT(all, 0);
        EXPECT_GT(dark, 0);  // the drawing is there
        EXPECT_LT(static_cast<double>(dark) / all, 0.5) << dark << " of " << all << " pixels are dark";
    }
}

// A colour continuous print wider than the roll goes in panels one after the
// other along the roll, the last one narrower than the roll: the drawing at
// 150% in portrait is 12 inches across a 9-inch roll. Read back as the
// plotter takes the rows,
// the roll's full width, every pixel beside the picture is white: in the
// plotter's red, green and blue planes a row that the plotter fills out with
// zeros would print black there.
TEST_F(QelvonPrintRasterTest, ColourPanelsAreWhiteBesideThePicture) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    const std::string drawing = dir.file("eight.cgm");
    std::ofstream(drawing) << kEightByFour;
    struct Case {
        std::string file;
        bool portrait;
        int rest;  // the columns of the last panel's picture
    } cases[] = {
        {drawing, true, 3600 - (2700 - 75)},  // 12 inches less the first panel's 9 and its overlap
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        open(k.file);
        qelvon_app().PrintStamp = 0;
        qelvon_app().PrintCutLines = 0;
        printer_key(u"plotter_file").set_string(u"CustomWidth", u"9");
        printer_key(u"plotter_file").set_string(u"CustomScale", u"150%");
        runs.clear();
        qelvon_set_continuous_run_hook([this](const QelvonContinuousRun& run, int*) {
            runs.push_back(run);
            return false;  // the real run goes on
        });
        const std::string saved = dir.file("plot.rtl");
        fs::remove(saved);
        ui.save_answers.push_back({{cvt_to_utf16(saved)}, 1});
        ui.dialog_scripts.push_back([k](QDialog* d) {
            auto* list = d->findChild<QComboBox*>("1139");
            auto* continuous = d->findChild<QCheckBox*>("283");
            auto* scale = d->findChild<QComboBox*>("154");
            auto* orientation = d->findChild<QRadioButton*>(k.portrait ? "1232" : "1234");
            auto* properties = d->findChild<QPushButton*>("319");
            if (!list || !continuous || !scale || !orientation || !properties) {
                ADD_FAILURE() << "a control of the print dialog is missing";
                return 0;
            }
            list->setCurrentIndex(list->findText("plotter_file"));
            if (!continuous->isChecked()) continuous->click();
            scale->setCurrentIndex(6);  // "Custom"
            Q_EMIT scale->activated(6);
            orientation->click();
            properties->click();
            d->accept();
            return d->result();
        });
        ui.dialog_scripts.push_back([](QDialog* d) {
            if (auto* colour = d->findChild<QRadioButton*>("325")) colour->click();
            d->accept();
            return d->result();
        });
        ASSERT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        ASSERT_EQ(runs.size(), 1u);
        const hrender_request& r = runs[0].request;
        ASSERT_EQ(r.format, 0);
        ASSERT_EQ(r.colour_type, 2);  // red, green and blue planes
        ASSERT_EQ(r.max_width, 2700);
        const modelInfo m = stream_model(r);
        const std::string bytes = slurp(saved);
        ASSERT_FALSE(bytes.empty());
        const rdo_test::StreamImage got =
            rdo_test::read_stream_pixels(m, rdo_test::Bytes(bytes.begin(), bytes.end()), r.max_width);
        ASSERT_TRUE(got.ok) << got.error;
        ASSERT_GT(got.rows, 100);
        // The second panel, the second half of the rows.
        long dark_beside = 0, dark_inside = 0;
        for (int y = got.rows / 2 + 2; y < got.rows; y++)
            for (int x = 0; x < got.width; x++) {
                const bool dark = (got.at(x, y) & 0xFFFFFF) < 0x808080;
                if (x >= k.rest + 3) dark_beside += dark;
                if (x < k.rest) dark_inside += dark;
            }
        EXPECT_EQ(dark_beside, 0) << "dark pixels beside the last panel's picture";
        EXPECT_GT(dark_inside, 1000);  // the picture is there
    }
}

// A TIFF wider than the roll goes in panels one after the other along the
// roll, as cgmprint prints it: the image's side across the roll (its width
// upright, its height turned a quarter in landscape) is 12 inches at 1:1 on
// a 9-inch roll, 9 inches in the first panel and 3 in the second. The
// stream saved from the file port is cgmprint's for the same request, and
// read back, every panel holds its part of the image at 300 dpi, the roll
// beside the last one white.
TEST_F(QelvonPrintRasterTest, TiffWiderThanTheRollIsPrintedInEveryPanel) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    // 100 dpi blocks of 100 pixels, black and white, no two columns or rows
    // of blocks alike.
    const auto black = [](int x, int y) { return ((x / 100) * 7 + (y / 100) * 3) % 5 < 2; };
    struct Case {
        bool portrait;
        int width, height;  // the image's pixels at 100 dpi
    } cases[] = {
        {true, 1200, 300},   // upright: its width across the roll
        {false, 300, 1200},  // turned: its height across, its width along from its left end
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.portrait ? "portrait" : "landscape");
        const std::string tif = dir.file("wide.tif");
        TiffFixture f;
        f.width = k.width;
        f.height = k.height;
        f.xres = f.yres = 100;
        f.unit = RESUNIT_INCH;
        f.value = [&](int x, int y, int) { return black(x, y) ? 0u : 255u; };
        ASSERT_TRUE(write_tiff(tif, f));
        open(tif);
        ASSERT_TRUE(c->m_bTiff);
        qelvon_app().PrintStamp = 0;
        qelvon_app().PrintCutLines = 0;
        // The dialog opens on the plotter on the file port, 1:1, in the orientation of the case.
        qelvon_app().DefaultPrinterName = u"plotter_file";
        printer_key(u"plotter_file").set_string(u"CustomWidth", u"9");
        printer_key(u"plotter_file").set_int(u"Portrait", k.portrait ? 1 : 0);
        printer_key(u"plotter_file").set_int(u"PrintScale", 3);  // "1:1"
        runs.clear();
        qelvon_set_continuous_run_hook([this](const QelvonContinuousRun& run, int*) {
            runs.push_back(run);
            return false;  // the real run goes on
        });
        const std::string saved = dir.file("plot.rtl");
        fs::remove(saved);
        ui.save_answers.push_back({{cvt_to_utf16(saved)}, 1});
        choose_in_print_dialog("plotter_file");
        ASSERT_EQ(c->OnPrintDlg(false, 0.0f), 0);
        // No message: only the save dialog (recorded as "save: ...").
        for (const std::u16string& t : ui.texts) EXPECT_EQ(t.rfind(u"save: ", 0), 0u) << cvt_to_utf8(t);
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_TRUE(runs[0].tiff);
        const hrender_request& r = runs[0].request;
        ASSERT_EQ(r.format, 0);
        ASSERT_EQ(r.res_across, 300);
        ASSERT_EQ(r.max_width, 2700);
        ASSERT_EQ(r.quarter_turn, k.portrait ? 1 : 0);
        const std::string bytes = slurp(saved);
        ASSERT_FALSE(bytes.empty());
        const std::string expected = cgmprint_stream(tif, runs[0]);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(bytes == expected) << "the print (" << bytes.size() << " bytes) differs from cgmprint's ("
                                       << expected.size() << " bytes)";

        // Read back as the plotter takes the rows, the roll's full width.
        const modelInfo m = stream_model(r);
        const rdo_test::StreamImage got =
            rdo_test::read_stream_pixels(m, rdo_test::Bytes(bytes.begin(), bytes.end()), r.max_width);
        ASSERT_TRUE(got.ok) << got.error;
        // Three device pixels an image pixel; the panels of 900 image pixels across.
        const int across = k.portrait ? k.width : k.height, along = k.portrait ? k.height : k.width;
        const int panel_rows = along * 3, panels = (across + 899) / 900;
        ASSERT_EQ(panels, 2);
        EXPECT_NEAR(got.rows, panels * panel_rows, 2) << "the panels after the first are missing";
        Ink print{panels * panel_rows, got.width, {}};
        Ink want = print;
        for (int y = 0; y < print.rows; y++)
            for (int x = 0; x < print.cols; x++) {
                print.px.push_back(y < got.rows && (got.at(x, y) & 0xFFFFFF) < 0x808080 ? 1 : 0);
                // The image pixel under the device pixel: white beside the image.
                const int panel = y / panel_rows;
                const int a = panel * 900 + x / 3, b = (y % panel_rows) / 3;
                bool ink = false;
                // Landscape: the image turned three quarters, its bottom row at
                // the roll's near side in the first panel and its top row at
                // the far side of the last.
                if (a < across) ink = k.portrait ? black(a, b) : black(b, across - 1 - a);
                want.px.push_back(ink ? 1 : 0);
            }
        EXPECT_LT(ink_difference(print, want), 0.005);
    }
}

// The first print dialog of a process: no registry base key has been set
// before it opens. It shows the printer's stored values (portrait, 1:2,
// black and white) and stores what the user changes in it (the advanced
// options), and the first print runs on them.
class QelvonFirstPrintDialogTest : public QelvonPrintRasterTest {
protected:
    void SetUp() override {
        QelvonPrintRasterTest::SetUp();
        reg_set_base_key(u"");  // as a process starts
    }
};

TEST_F(QelvonFirstPrintDialogTest, ShowsAndStoresThePrintersSettings) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open(kShapes);
    capture();
    const std::u16string printer_path = qelvon_app().registry_key() + u"\\plotter_a";
    {
        RegKey key;
        ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, printer_path, true), REG_OK);
        ASSERT_EQ(key.set_dword(u"Portrait", 1), REG_OK);
        ASSERT_EQ(key.set_dword(u"PrintScale", 4), REG_OK);  // "1:2 (50%)"
        ASSERT_EQ(key.set_dword(u"Color", 0), REG_OK);
    }
    ASSERT_EQ(reg_base_key()[0], u'\0');
    bool portrait_shown = false, mono_shown = false;
    int scale_shown = -1;
    ui.dialog_scripts.push_back([&](QDialog* d) {
        auto* list = d->findChild<QComboBox*>("1139");
        auto* continuous = d->findChild<QCheckBox*>("283");
        auto* properties = d->findChild<QPushButton*>("319");
        auto* portrait = d->findChild<QRadioButton*>("1232");
        auto* scale = d->findChild<QComboBox*>("154");
        if (!list || !continuous || !properties || !portrait || !scale) {
            ADD_FAILURE() << "a control of the print dialog is missing";
            return 0;
        }
        list->setCurrentIndex(list->findText("plotter_a"));
        portrait_shown = portrait->isChecked();
        scale_shown = scale->currentIndex();
        if (!continuous->isChecked()) continuous->click();
        properties->click();
        d->accept();
        return d->result();
    });
    ui.dialog_scripts.push_back([&](QDialog* d) {
        EXPECT_EQ(d->objectName(), "CRipProperties");
        auto* mono = d->findChild<QRadioButton*>("324");
        auto* advanced = d->findChild<QPushButton*>("343");
        if (!mono || !advanced) {
            ADD_FAILURE() << "a control of the properties dialog is missing";
            return 0;
        }
        mono_shown = mono->isChecked();
        advanced->click();
        d->accept();
        return d->result();
    });
    // The advanced options of the plotter's family: each list moved off its default.
    ui.dialog_scripts.push_back([](QDialog* d) {
        EXPECT_EQ(d->objectName(), "CAdvRipProperities");
        for (const auto& [name, row] : {std::pair{"371", 1}, {"373", 2}, {"676", 1}}) {
            auto* list = d->findChild<QComboBox*>(name);
            if (!list) {
                ADD_FAILURE() << "list " << name << " is missing";
                continue;
            }
            list->setCurrentIndex(row);
        }
        d->accept();
        return d->result();
    });
    EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0);
    EXPECT_TRUE(ui.texts.empty()) << cvt_to_utf8(ui.texts.empty() ? u"" : ui.texts[0]);
    EXPECT_TRUE(portrait_shown);
    EXPECT_EQ(scale_shown, 4);
    EXPECT_TRUE(mono_shown);
    // The first print ran on them: cutter off, best quality, 600 dpi,
    // portrait, 1:2, black and white.
    ASSERT_EQ(runs.size(), 1u);
    const hrender_request& r = runs[0].request;
    EXPECT_EQ(r.options[0], 1);
    EXPECT_EQ(r.options[1], 2);
    EXPECT_EQ(r.options[2], 1);
    EXPECT_EQ(r.res_across, 600);
    EXPECT_EQ(r.quarter_turn, 1);
    EXPECT_EQ(r.colour_type, 0);
    EXPECT_EQ(c->m_nPrintScale, 4);
    // And the store holds them for the next session.
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, printer_path, false), REG_OK);
    for (const auto& [name, value] :
         {std::pair{u"AdvOpt1", 1u}, {u"AdvOpt2", 2u}, {u"AdvOpt3", 1u}, {u"PLindex", 0u}, {u"Color", 0u}}) {
        std::uint32_t stored = 99;
        EXPECT_EQ(key.query_dword(name, &stored), REG_OK) << cvt_to_utf8(name);
        EXPECT_EQ(stored, value) << cvt_to_utf8(name);
    }
}

}  // namespace test_qelvon_print_raster
