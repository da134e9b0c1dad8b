// Printing from the control through the desktop's printers: the layout
// member, the stamp files, prints through a printer context read back as
// PDF (a print server of the test's own, or the print dialog's PDF file),
// the orientation switched for a quarter turn and put back, and the pages
// of a multi-page TIFF.
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>

#include <sys/stat.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "base/dara_cvt.h"
#include "control/object/qelvon_ctrl.h"
#include "control/print/tests/print_server_fixture.h"
#include "markups/editor/markup_tool.h"
#include "markups/objects/markup_symbol.h"
#include "platform/com/com_dispatch.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_print_dc.h"
#include "platform/spool/spool.h"
#include "platform/ui/ui_message.h"
#include "printing/stamp/print_stamp.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_qelvon_print {

namespace fs = std::filesystem;

namespace {

const std::string kShapes = (std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm");

// What pdfinfo says of a PDF: its page count and the first page's size in points.
struct PdfFacts {
    int pages = -1;
    double width = 0, height = 0;
};

bool have_pdfinfo() {
    return std::system("pdfinfo -v >/dev/null 2>&1") == 0;
}

PdfFacts pdf_facts(const std::string& path) {
    PdfFacts f;
    const std::string cmd = "pdfinfo '" + path + "' 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return f;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Pages:\\s+(\\d+)"))) f.pages = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+)"))) {
        f.width = std::stod(m[1]);
        f.height = std::stod(m[2]);
    }
    return f;
}

// Grey pixels of a picture; outside it, white.
struct Grey {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool ink(int x, int y) const {
        return x >= 0 && y >= 0 && x < w && y < h && px[static_cast<std::size_t>(y) * w + x] < 128;
    }
};

// Page `page` of a PDF as grey pixels at `dpi` (pdftoppm, no smoothing); empty when it cannot be read.
Grey first_page(const std::string& pdf, const std::string& stem, int page = 1, int dpi = 50) {
    Grey g;
    const std::string n = std::to_string(page);
    const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -gray -aa no -aaVector no -f " + n +
                            " -l " + n + " -singlefile '" + pdf + "' '" + stem + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return g;
    std::ifstream in(stem + ".pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.w >> g.h >> maxval;
    in.get();
    if (magic != "P5" || g.w <= 0 || g.h <= 0 || maxval != 255) return Grey{};
    g.px.resize(static_cast<std::size_t>(g.w) * g.h);
    in.read(reinterpret_cast<char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
    if (!in) return Grey{};
    return g;
}

// The whole picture of a metafile drawn by cgmrender on `w` x `h` pixels, as grey.
Grey cgmrender_picture(const std::string& cgm, int w, int h, const std::string& png) {
    Grey g;
    const std::string cmd = std::string(CGMRENDER) + " -q --size " + std::to_string(w) + "x" +
                            std::to_string(h) + " -o '" + png + "' '" + cgm + "' >/dev/null 2>&1";
    std::vector<std::uint32_t> rgb;
    if (std::system(cmd.c_str()) != 0 || !gdi_read_png(png.c_str(), &rgb, &g.w, &g.h)) return Grey{};
    g.px.resize(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const std::uint32_t c = rgb[i];
        g.px[i] = static_cast<unsigned char>(
            (((c >> 16) & 0xFF) * 30 + ((c >> 8) & 0xFF) * 59 + (c & 0xFF) * 11) / 100);
    }
    return g;
}

// Compares a `w` x `h` part of a sheet (from `sx`, `sy`) with the part of a
// picture from `px`, `py`: the share of the ink pixels of either with no ink
// of the other within `reach` pixels (lines drawn a pixel apart and glyphs
// rounded otherwise still match).
double unmatched_ink(const Grey& sheet, int sx, int sy, const Grey& picture, int px, int py, int w, int h,
                     int reach = 2) {
    auto near = [reach](const Grey& g, int x, int y) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                if (g.ink(x + dx, y + dy)) return true;
        return false;
    };
    long ink = 0, lone = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (sheet.ink(sx + x, sy + y)) ++ink, lone += !near(picture, px + x, py + y);
            if (picture.ink(px + x, py + y)) ++ink, lone += !near(sheet, sx + x, sy + y);
        }
    return ink == 0 ? 0.0 : static_cast<double>(lone) / static_cast<double>(ink);
}

// The sheet of a print system's printer as Qt lays it out: the paper and
// its printable area, in points.
struct SheetGeometry {
    QRectF paper, printable;
};
SheetGeometry sheet_geometry(const std::string& printer) {
    QPrinter p(QPrinterInfo::printerInfo(QString::fromStdString(printer)), QPrinter::HighResolution);
    return {p.pageLayout().fullRect(QPageLayout::Point), p.pageLayout().paintRect(QPageLayout::Point)};
}

// A TIFF of `pages` grey pages, each `w` x `h`.
void write_tiff(const std::string& path, int pages, int w, int h) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    std::vector<unsigned char> row(static_cast<std::size_t>(w), 0x80);
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pages);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (int y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

class QelvonPrintTest : public QelvonPrintFixture {
protected:
    static void SetUpTestSuite() {
        start_server({{"sheets"},
                      {"raw_plotter", nullptr, "Test Plotter", true},
                      {"closed", nullptr, nullptr, false, true}});
    }
    // A print section (kind 1) or copy area (kind 0) from (x0, y0) to (x1, y1).
    void add_rect(int kind, float x0, float y0, float x1, float y1) {
        ASSERT_TRUE(c->m_pMarkupTool || c->CreateMarkupTool());
        auto r = std::make_unique<CMarkupSelRectObj>(MarkupPoint{x0, y0});
        r->x1 = x1;
        r->y1 = y1;
        r->kind = kind;
        c->m_pMarkupTool->markups.push_back(std::move(r));
    }
    std::string write_stamp(const std::string& text) {
        std::string folder;
        EXPECT_EQ(print_stamp_folder(true, &folder), PRINT_STAMP_OK);
        const std::string path = folder + "/" + kPrintStampFile;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // PrintAt(FALSE, 0, 3) as a host calls it: the picture 1:1 through the
    // control's printer. Answers the job as a PDF file's path; empty when
    // no job arrived.
    std::string print_at_one_to_one(const std::string& pdf) {
        const std::string bytes = server_->next_job([&] {
            com_args args{com_variant::boolean(false), com_variant::r4(0.0f), com_variant::i4(3)};
            com_variant result;
            com_error_info e;
            EXPECT_EQ(com_invoke_by_name(c.get(), u"PrintAt", DISPATCH_METHOD, args, &result, &e), COM_S_OK);
            EXPECT_FALSE(result.as_bool()) << "the print was not sent";
        });
        if (bytes.empty()) return {};
        std::ofstream(pdf, std::ios::binary) << bytes;
        return pdf;
    }
    // Opens a document for the "sheets" queue as the default printer: no
    // stamp, no form feed, the whole picture.
    void open_for_sheets(const std::string& path) {
        open(path);
        qelvon_app().DefaultPrinterName = u"sheets";
        qelvon_app().PrintStamp = 0;
        c->m_bFormFeed = 0;
        c->m_nPrintArea = 0;
    }
    // A plot between one and two printable widths wide and less than one
    // high, printed 1:1: two sheets showing the picture, then the same with
    // an empty sheet more (form feed), then with the stamp's file line.
    void expect_wide_plot_on_two_sheets(const std::string& cgm) {
        open_for_sheets(cgm);
        const SheetGeometry g = sheet_geometry("sheets");
        const double dpi = 100, mm = dpi / 25.4 * c->m_dScale;
        const double picture_w = std::fabs(c->m_extent.x1 - c->m_extent.x2) * mm;
        const double picture_h = std::fabs(c->m_extent.y1 - c->m_extent.y2) * mm;
        ASSERT_GT(picture_w, g.printable.width() * dpi / 72);
        ASSERT_LE(picture_w, 2 * g.printable.width() * dpi / 72);
        ASSERT_LT(picture_h, g.printable.height() * dpi / 72 - 0.3 * dpi);
        const std::string plain = print_at_one_to_one(dir.file("plain.pdf"));
        ASSERT_FALSE(plain.empty()) << "no job arrived";
        ASSERT_EQ(pdf_facts(plain).pages, 2);
        expect_sheets_show_the_picture(plain, cgm, g, 2, 1, static_cast<int>(dpi));
        int ink = 0;  // not two empty sheets
        for (int n : {1, 2}) {
            const Grey sheet = first_page(plain, dir.file("ink"), n, static_cast<int>(dpi));
            for (int y = 0; y < sheet.h; ++y)
                for (int x = 0; x < sheet.w; ++x) ink += sheet.ink(x, y);
        }
        EXPECT_GT(ink, 0);

        c->m_bFormFeed = 1;
        const std::string fed = print_at_one_to_one(dir.file("fed.pdf"));
        ASSERT_FALSE(fed.empty()) << "no job arrived";
        ASSERT_EQ(pdf_facts(fed).pages, 3);
        const Grey last = first_page(fed, dir.file("fed3"), 3, static_cast<int>(dpi));
        ASSERT_GT(last.w, 0);
        EXPECT_TRUE(std::none_of(last.px.begin(), last.px.end(), [](unsigned char v) { return v < 128; }));

        c->m_bFormFeed = 0;
        qelvon_app().PrintStamp = 1;
        write_stamp("&f\n");
        const std::string stamped = print_at_one_to_one(dir.file("stamped.pdf"));
        qelvon_app().PrintStamp = 0;
        ASSERT_FALSE(stamped.empty()) << "no job arrived";
        EXPECT_EQ(pdf_facts(stamped).pages, 2);
        // The band under the picture, the left third of the sheet: the file
        // line there, nothing there without the stamp.
        const Grey with = first_page(stamped, dir.file("st1"), 1, static_cast<int>(dpi)),
                   without = first_page(plain, dir.file("pl1"), 1, static_cast<int>(dpi));
        ASSERT_EQ(with.w, without.w);
        const int left = static_cast<int>(g.printable.left() * dpi / 72);
        const int bottom = static_cast<int>(g.printable.top() * dpi / 72 + picture_h);
        int stamp_ink = 0, plain_ink = 0;
        for (int y = bottom + 2; y < bottom + static_cast<int>(0.25 * dpi); ++y)
            for (int x = left; x < with.w / 3; ++x) {
                stamp_ink += with.ink(x, y);
                plain_ink += without.ink(x, y);
            }
        EXPECT_GT(stamp_ink, 0);
        EXPECT_EQ(plain_ink, 0);
        EXPECT_TRUE(ui.texts.empty());
    }
    // The sheets of a 1:1 print of the whole picture, `across` by `down`
    // from the first sheet on: each shows in its printable area the part of
    // the picture its column's panel widths to the right and its row's
    // panel heights down, as cgmrender draws the picture at that size (at
    // `dpi` dots per inch).
    void expect_sheets_show_the_picture(const std::string& pdf, const std::string& cgm,
                                        const SheetGeometry& g, int across, int down, int dpi = 100) {
        const double pt = dpi / 72.0;
        const double mm = dpi / 25.4 * c->m_dScale;
        const int w = static_cast<int>(std::lround(std::fabs(c->m_extent.x1 - c->m_extent.x2) * mm));
        const int h = static_cast<int>(std::lround(std::fabs(c->m_extent.y1 - c->m_extent.y2) * mm));
        const Grey picture = cgmrender_picture(cgm, w, h, dir.file("picture.png"));
        ASSERT_EQ(picture.w, w);
        ASSERT_EQ(picture.h, h);
        const int left = static_cast<int>(std::lround(g.printable.left() * pt));
        const int top = static_cast<int>(std::lround(g.printable.top() * pt));
        const double panel_w = g.printable.width() * pt, panel_h = g.printable.height() * pt;
        for (int row = 0; row < down; ++row)
            for (int column = 0; column < across; ++column) {
                const int n = row * across + column + 1;
                SCOPED_TRACE("sheet " + std::to_string(n));
                const Grey sheet = first_page(pdf, dir.file("sheet" + std::to_string(n)), n, dpi);
                ASSERT_GT(sheet.w, 0);
                EXPECT_NEAR(sheet.w, g.paper.width() * pt, 1.5);
                EXPECT_LT(
                    unmatched_ink(sheet, left, top, picture, static_cast<int>(std::lround(column * panel_w)),
                                  static_cast<int>(std::lround(row * panel_h)), static_cast<int>(panel_w),
                                  static_cast<int>(panel_h)),
                    0.03);
            }
    }
};

}  // namespace

TEST_F(QelvonPrintTest, LayoutRectangleByArea) {
    open(kShapes);
    CQelvonApp& app = qelvon_app();
    app.paper_width = 8;
    app.paper_height = 10.5;
    c->m_dScale = 1.0;
    c->m_extent = {100, 200, 0, 0};
    long across = 0, down = 0;
    double sx = 0, sy = 0, rect[4] = {}, pw = 0, ph = 0, paw = 0, pah = 0;
    const double fallback[4] = {7, 8, 1, 2};
    // Area 1 zoomed out: the view shows more than the picture, so the extent.
    c->m_bViewPercent = 0;
    c->m_view = {300, 400, -100, -50};
    c->ComputePrintLayout(1, 3, 1.0f, false, false, fallback, &across, &down, &sx, &sy, rect, &pw, &ph, &paw,
                          &pah);
    EXPECT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{100, 200, 0, 0}));
    EXPECT_DOUBLE_EQ(pw, 100);
    EXPECT_EQ(across, 1);
    // Area 2 without the editor's rectangles: the caller's.
    c->DeleteMarkupTool();
    c->ComputePrintLayout(2, 3, 1.0f, false, false, fallback, &across, &down, &sx, &sy, rect, &pw, &ph, &paw,
                          &pah);
    EXPECT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{7, 8, 1, 2}));
    // Area 2 with sections of 10, 20 and 30 units: 60 high from the first top.
    add_rect(1, 10, 100, 50, 90);
    add_rect(1, 10, 80, 50, 60);
    add_rect(1, 10, 50, 50, 20);
    c->ComputePrintLayout(2, 3, 1.0f, false, false, fallback, &across, &down, &sx, &sy, rect, &pw, &ph, &paw,
                          &pah);
    EXPECT_DOUBLE_EQ(rect[1], 100);
    EXPECT_DOUBLE_EQ(rect[1] - rect[3], 60);
    // A rectangle of no width: scale 1 and one sheet, no division by zero.
    c->DeleteMarkupTool();
    const double flat[4] = {5, 10, 5, 0};
    for (long mode : {0L, 1L, 6L, 9L}) {
        pw = ph = 0;
        c->ComputePrintLayout(2, mode, 1.0f, false, false, flat, &across, &down, &sx, &sy, rect, &pw, &ph,
                              &paw, &pah);
        EXPECT_TRUE(std::isfinite(sx) && std::isfinite(sy)) << mode;
        EXPECT_EQ(across, 1) << mode;
        EXPECT_GE(down, 1) << mode;
    }
}

TEST_F(QelvonPrintTest, StampFromThePerUserFileReadWhole) {
    open(kShapes);
    qelvon_app().PrintRIPOption = 0;
    // A code beyond the first 1,023 bytes is not cut.
    write_stamp(std::string(1022, 'a') + "&p\n&r&f");
    long alignment = -1;
    const std::u16string text = c->ExpandPrintStamp(&alignment, 7);
    EXPECT_EQ(alignment, 2);
    EXPECT_EQ(text, std::u16string(1022, u'a') + u"7\n" + cvt_to_utf16(kShapes));
    EXPECT_TRUE(ui.texts.empty());
}

// A missing stamp file, and a named pipe in its place (which would block the
// print for ever if it were opened as a file), give message 321.
TEST_F(QelvonPrintTest, MissingStampFileGivesMessage321AndNoText) {
    open(kShapes);
    std::string folder;
    ASSERT_EQ(print_stamp_folder(true, &folder), PRINT_STAMP_OK);
    const std::string path = folder + "/" + kPrintStampFile;
    for (const bool pipe : {false, true}) {
        fs::remove(path);
        if (pipe) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        ui.texts.clear();
        c->m_bStampMissingTold = false;  // a print of its own
        long alignment = -1;
        EXPECT_TRUE(c->ExpandPrintStamp(&alignment, 1).empty()) << pipe;
        ASSERT_EQ(ui.texts.size(), 1u) << pipe;
        EXPECT_NE(ui.texts[0].find(u"[321]: Unable to find printstamp.cfg"), std::u16string::npos);
    }
    fs::remove(path);
}

// A print with the stamp on and no stamp file tells message 321 once, naming
// the file that print reads: a sheet print through PrintAt (whose sheet
// measures the stamp before drawing it) and the continuous print's file.
TEST_F(QelvonPrintTest, MissingStampFileIsToldOncePerPrintNamingItsFile) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    open_for_sheets(kShapes);
    std::string folder;
    ASSERT_EQ(print_stamp_folder(true, &folder), PRINT_STAMP_OK);
    fs::remove(folder + "/" + kPrintStampFile);
    fs::remove(folder + "/" + kRipStampFile);
    qelvon_app().PrintStamp = 1;
    ui.texts.clear();
    const std::string bytes = server_->next_job([&] { EXPECT_EQ(c->PrintForHost(false, 0.0f), 0); });
    EXPECT_FALSE(bytes.empty());
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], u"Info: [321]: Unable to find printstamp.cfg");
    ui.texts.clear();
    c->m_bStampMissingTold = false;
    qelvon_app().PrintRIPOption = 1;
    long alignment = -1;
    EXPECT_TRUE(c->ExpandPrintStamp(&alignment, 1).empty());
    qelvon_app().PrintRIPOption = 0;
    qelvon_app().PrintStamp = 0;
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], u"Info: [321]: Unable to find ripstamp.cfg");
}

// The rows of a picture that hold ink, in runs: first and last row of each.
std::vector<std::pair<int, int>> ink_row_runs(const Grey& g, int y0, int y1) {
    std::vector<std::pair<int, int>> runs;
    for (int y = std::max(0, y0); y < std::min(g.h, y1); ++y) {
        bool ink = false;
        for (int x = 0; x < g.w && !ink; ++x) ink = g.ink(x, y);
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

// The stamp on a printer-like context: the file line at the left 0.2 inch
// under `bottom`, the right-aligned line on the next baseline at the right.
TEST_F(QelvonPrintTest, StampLinesByPixelProbes) {
    open(kShapes);
    write_stamp("&f\n&rDATE\n");
    gdi_surface_desc d{600, 400, 100, 100, GDI_OBJ_DC, 1};
    gdi_dc* dc = gdi_create_image_dc(&d);
    ASSERT_NE(dc, nullptr);
    c->DrawPrintStamp(dc, 300, 1);
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    ASSERT_NE(px, nullptr);
    auto ink = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((px[y * stride + x] & 0xFFFFFF) != 0xFFFFFF) ++n;
        return n;
    };
    // The first baseline at 320: the file line above it at the left, DATE
    // not there; DATE under it at the right, the file line not there.
    EXPECT_GT(ink(0, 100, 305, 321), 0);  // file line, left
    EXPECT_EQ(ink(500, 600, 300, 321), 0);
    EXPECT_GT(ink(500, 600, 321, 340), 0);  // DATE, right, a line lower
    EXPECT_EQ(ink(0, 100, 323, 400), 0);
    EXPECT_EQ(ink(0, 600, 0, 300), 0);
    EXPECT_EQ(ink(0, 600, 345, 400), 0);
    // The rows the stamp takes under the printed area: to its last baseline.
    EXPECT_GE(c->PrintStampHeight(dc), 20 + 12);
    EXPECT_LE(c->PrintStampHeight(dc), 20 + 20);
    gdi_delete_dc(dc);
}

TEST_F(QelvonPrintTest, NoPrinterContextIsReportedOnce) {
    open(kShapes);
    qelvon_app().DefaultPrinterName = u"no-such-printer-here";
    EXPECT_EQ(c->PrintToPrinter(0.0f, nullptr), 1);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(u"Unable to create printer dc"), std::u16string::npos);
    // The printer and the print system's reason.
    EXPECT_NE(ui.texts[0].find(u"\"no-such-printer-here\": "), std::u16string::npos);
    EXPECT_TRUE(ui.texts[0].find(u"does not exist") != std::u16string::npos ||
                ui.texts[0].find(u"cannot be reached") != std::u16string::npos);
}

// A failing sheet or document end is reported once and answered 1.
TEST_F(QelvonPrintTest, RefusedSheetsAnswerOne) {
    open(kShapes);
    for (const char* call : {"start_doc", "start_page", "end_page", "end_doc"}) {
        ui.texts.clear();
        gdi_surface_desc d{300, 400, 50, 50, GDI_OBJ_DC, 1};
        gdi_dc* dc = gdi_create_recording_dc(&d);
        ASSERT_NE(dc, nullptr);
        gdi_script_answer(call, 1, 0);
        EXPECT_EQ(c->PrintToPrinter(0.0f, dc), 1) << call;
        gdi_script_clear();
        EXPECT_EQ(ui.texts.size(), 1u) << call;
        EXPECT_EQ(c->m_bOffscreen, 0);
    }
}

TEST_F(QelvonPrintTest, PrintAtThroughThePrintServerGivesPdfSheets) {
    if (!server_->cupsd.ok()) GTEST_SKIP() << server_->cupsd.reason();
    ASSERT_TRUE(server_->ok);
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    open_for_sheets(kShapes);
    CQelvonApp& app = qelvon_app();
    com_args args;
    com_variant result;
    c->m_nPrintScale = 3;
    const int orientation = c->m_devMode.orientation;
    const double paper[2] = {app.paper_width, app.paper_height};
    const std::string bytes = server_->next_job([&] { EXPECT_EQ(c->PrintToPrinter(90.0f, nullptr), 0); });
    EXPECT_EQ(c->m_devMode.orientation, orientation);
    EXPECT_DOUBLE_EQ(app.paper_width, paper[0]);
    EXPECT_DOUBLE_EQ(app.paper_height, paper[1]);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), "%PDF");
    const std::string pdf = dir.file("job1.pdf");
    std::ofstream(pdf, std::ios::binary) << bytes;
    const PdfFacts f = pdf_facts(pdf);
    long across = 0, down = 0;
    double sx, sy, rect[4], pw = 0, ph = 0, paw, pah;
    const double extent[4] = {c->m_extent.x1, c->m_extent.y1, c->m_extent.x2, c->m_extent.y2};
    c->ComputePrintLayout(0, 3, 1.0f, false, false, extent, &across, &down, &sx, &sy, rect, &pw, &ph, &paw,
                          &pah);
    EXPECT_EQ(f.pages, across * down);
    // The sheet turned for the quarter turn: landscape.
    EXPECT_GT(f.width, f.height);
    EXPECT_TRUE(ui.texts.empty());

    // Upright, with form feed and the stamp: one sheet more, and the file
    // line at the left under the picture.
    write_stamp("&f\n");
    app.PrintStamp = 1;
    c->m_bFormFeed = 1;
    const std::string second = server_->next_job([&] { EXPECT_EQ(c->PrintToPrinter(0.0f, nullptr), 0); });
    ASSERT_FALSE(second.empty());
    const std::string pdf2 = dir.file("job2.pdf");
    std::ofstream(pdf2, std::ios::binary) << second;
    c->ComputePrintLayout(0, 3, 1.0f, false, false, extent, &across, &down, &sx, &sy, rect, &pw, &ph, &paw,
                          &pah);
    EXPECT_EQ(pdf_facts(pdf2).pages, across * down + 1);
    app.PrintStamp = 0;
    c->m_bFormFeed = 0;
    const std::string third = server_->next_job([&] { EXPECT_EQ(c->PrintToPrinter(0.0f, nullptr), 0); });
    const std::string pdf3 = dir.file("job3.pdf");
    std::ofstream(pdf3, std::ios::binary) << third;
    const Grey stamped = first_page(pdf2, dir.file("p2")), plain = first_page(pdf3, dir.file("p3"));
    ASSERT_GT(plain.w, 0);
    ASSERT_EQ(stamped.w, plain.w);
    int bottom = 0;  // the picture's last row
    for (int y = 0; y < plain.h; ++y)
        for (int x = 0; x < plain.w; ++x)
            if (plain.ink(x, y)) bottom = y;
    int stamp_ink = 0, plain_ink = 0;
    for (int y = bottom + 2; y < std::min(plain.h, bottom + 20); ++y)
        for (int x = 0; x < plain.w / 3; ++x) {
            stamp_ink += stamped.ink(x, y);
            plain_ink += plain.ink(x, y);
        }
    EXPECT_GT(stamp_ink, 0);
    EXPECT_EQ(plain_ink, 0);
    EXPECT_TRUE(ui.texts.empty());
}

// A sheet print the print system refuses fails with the print system's
// words, through PrintAt(FALSE) as a host calls it: a queue that takes raw
// streams only (the message names the continuous print as the way) and a
// queue that does not accept jobs. PrintAt answers TRUE, one message, and
// the server was given no job.
TEST_F(QelvonPrintTest, SheetPrintTheServerRefusesFailsWithItsWords) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    struct Refusal {
        const char* queue;
        const char16_t* words;
        const char16_t* way;
    };
    for (const Refusal& r : {Refusal{"raw_plotter", u"document-format-not-supported", u"continuous print"},
                             Refusal{"closed", u"is not accepting jobs", nullptr}}) {
        SCOPED_TRACE(r.queue);
        open_for_sheets(kShapes);
        qelvon_app().DefaultPrinterName = cvt_to_utf16(r.queue);
        ui.texts.clear();
        const int delivered = server_->listener.jobs();
        com_args args{com_variant::boolean(false), com_variant::r4(0.0f), com_variant::i4(3)};
        com_variant result;
        com_error_info e;
        EXPECT_EQ(com_invoke_by_name(c.get(), u"PrintAt", DISPATCH_METHOD, args, &result, &e), COM_S_OK);
        EXPECT_TRUE(result.as_bool()) << "a refused print was answered as sent";
        ASSERT_EQ(ui.texts.size(), 1u);
        const std::u16string& text = ui.texts[0];
        EXPECT_NE(text.find(u"The print was not sent: "), std::u16string::npos) << cvt_to_utf8(text);
        EXPECT_NE(text.find(r.words), std::u16string::npos) << cvt_to_utf8(text);
        if (r.way) {
            EXPECT_NE(text.find(r.way), std::u16string::npos) << cvt_to_utf8(text);
        }
        EXPECT_EQ(server_->cupsd.job_count(r.queue), 0);
        EXPECT_EQ(server_->listener.jobs(), delivered);
    }
}

// Stamps of two and six lines printed through the printer: each line whole
// on a baseline of its own, one line apart, under the picture and on the sheet.
TEST_F(QelvonPrintTest, StampLinesEachOnTheirOwnBaselineThroughThePrinter) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    // A picture of 100 x 50 millimetres with nothing drawn: all ink is the stamp's.
    const std::string blank = dir.file("blank.cgm");
    std::ofstream(blank)
        << "BEGMF 'b'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; VDCEXT (0,0) (1000,500); "
           "BEGPICBODY; ENDPIC; ENDMF;\n";
    open_for_sheets(blank);
    c->m_nPrintScale = 3;
    qelvon_app().PrintStamp = 1;
    const SheetGeometry g = sheet_geometry("sheets");
    const int dpi = 100;
    const double pt = dpi / 72.0;
    for (int lines : {2, 6}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        std::string text;
        for (int i = 1; i <= lines; ++i) text += "STAMP LINE " + std::to_string(i) + "\n";
        write_stamp(text);
        const std::string pdf = print_at_one_to_one(dir.file("stamp" + std::to_string(lines) + ".pdf"));
        ASSERT_FALSE(pdf.empty()) << "no job arrived";
        EXPECT_EQ(pdf_facts(pdf).pages, 1);
        const Grey sheet = first_page(pdf, dir.file("st" + std::to_string(lines)), 1, dpi);
        ASSERT_GT(sheet.w, 0);
        const int top = static_cast<int>(std::lround(g.printable.top() * pt));
        const int bottom = static_cast<int>(std::lround(g.printable.bottom() * pt));
        const auto runs = ink_row_runs(sheet, 0, sheet.h);
        ASSERT_EQ(runs.size(), static_cast<std::size_t>(lines));
        // Under the picture (50 mm high, drawn a little lower where the
        // stamp takes its rows from the sheet), inside the printable area.
        EXPECT_GT(runs.front().first, top + 0.8 * 50 * dpi / 25.4);
        EXPECT_LT(runs.back().second, bottom);
        // Whole letters of 10 points (capitals about 7 points high), one
        // line apart.
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const int height = runs[i].second - runs[i].first + 1;
            EXPECT_GE(height, 7 * pt - 2) << i;
            EXPECT_LE(height, 10 * pt) << i;
            if (i > 0) {
                const int pitch = runs[i].second - runs[i - 1].second;
                EXPECT_GE(pitch, 10 * pt) << i;
                EXPECT_LE(pitch, 14 * pt) << i;
            }
        }
    }
    qelvon_app().PrintStamp = 0;
    EXPECT_TRUE(ui.texts.empty());
}

// A drawing printed 1:1 keeps its size whatever the stamp under it: no
// stamp, 6 lines, 40 lines (more than the stamp's half of the sheet: the
// lines that fit, the last saying what was left out) and a line wider than
// the sheet, wrapped at the printable width.
TEST_F(QelvonPrintTest, StampedSheetKeepsTheDrawingsSizeAndWrapsWideLines) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    // A solid block of 100 x 50 millimetres.
    const std::string block = dir.file("block.cgm");
    std::ofstream(block) << "BEGMF 'b'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; "
                            "VDCEXT (0,0) (1000,500); BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; "
                            "RECT (0,0) (1000,500); ENDPIC; ENDMF;\n";
    open_for_sheets(block);
    c->m_nPrintScale = 3;
    const SheetGeometry g = sheet_geometry("sheets");
    const int dpi = 100;
    const double pt = dpi / 72.0;
    const int left = static_cast<int>(std::lround(g.printable.left() * pt));
    const int right = static_cast<int>(std::lround(g.printable.right() * pt));
    const int bottom = static_cast<int>(std::lround(g.printable.bottom() * pt));
    std::string wide;
    while (wide.size() < 400) wide += "WIDE" + std::to_string(wide.size()) + " ";
    struct Case {
        std::string stamp;
        int stamp_runs_at_least;
    } cases[] = {{"", 0}, {"L1\nL2\nL3\nL4\nL5\nL6\n", 6}, {"", 20}, {wide + "\n", 2}};
    for (int i = 1; i <= 40; ++i) cases[2].stamp += "STAMP LINE " + std::to_string(i) + "\n";
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        qelvon_app().PrintStamp = k.stamp.empty() ? 0 : 1;
        if (!k.stamp.empty()) write_stamp(k.stamp);
        const std::string pdf = print_at_one_to_one(dir.file("block" + std::to_string(n) + ".pdf"));
        ASSERT_FALSE(pdf.empty()) << "no job arrived";
        EXPECT_EQ(pdf_facts(pdf).pages, 1);
        const Grey sheet = first_page(pdf, dir.file("bl" + std::to_string(n++)), 1, dpi);
        ASSERT_GT(sheet.w, 0);
        // The block's first column of ink at its middle height, and its rows
        // at its middle column.
        const int middle = left + static_cast<int>(50 * dpi / 25.4);
        int first = -1, last = -1;
        for (int y = 0; y < sheet.h; ++y)
            if (sheet.ink(middle, y)) {
                if (first < 0) first = y;
                if (last >= 0 && last != y - 1) break;
                last = y;
            }
        ASSERT_GE(first, 0);
        EXPECT_NEAR(last - first + 1, 50 * dpi / 25.4, 3);
        int row = (first + last) / 2, x0 = -1, x1 = -1;
        for (int x = 0; x < sheet.w; ++x)
            if (sheet.ink(x, row)) {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        EXPECT_NEAR(x1 - x0 + 1, 100 * dpi / 25.4, 3);
        // The stamp's lines under the block, on the sheet.
        const auto runs = ink_row_runs(sheet, last + 2, sheet.h);
        EXPECT_GE(static_cast<int>(runs.size()), k.stamp_runs_at_least);
        if (!runs.empty()) {
            EXPECT_LT(runs.back().second, bottom);
        }
        int beyond = 0;  // ink right of the printable area
        for (int y = last + 2; y < sheet.h; ++y)
            for (int x = right + 1; x < sheet.w; ++x) beyond += sheet.ink(x, y);
        EXPECT_EQ(beyond, 0);
    }
    qelvon_app().PrintStamp = 0;
    EXPECT_TRUE(ui.texts.empty());
}

TEST_F(QelvonPrintTest, ThreePageTiffPagesTwoToThreeGiveTwoSheets) {
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    const std::string tif = dir.file("three.tif");
    write_tiff(tif, 3, 120, 80);
    open(tif);
    ASSERT_EQ(c->m_bTiff, 1);
    const std::string pdf = dir.file("pages.pdf");
    ui_scripted_backend::print_answer a;
    a.pdf_file = pdf;
    a.page_width_mm = 210;
    a.page_height_mm = 297;
    a.from_page = 2;
    a.to_page = 3;
    ui.print_answers.push_back(a);
    EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 0);
    ASSERT_EQ(ui.print_requests.size(), 1u);
    EXPECT_EQ(ui.print_requests[0].max_page, 3);
    EXPECT_EQ(pdf_facts(pdf).pages, 2);
    EXPECT_EQ(c->m_nPicture, 1);
    // Cancelled: 1.
    EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 1);
}

// Three print sections each 0.6 of a sheet high: the first sheet holds the
// first and two thirds of the second, the second sheet the rest and the
// third; two sheets, each begun and ended once.
TEST_F(QelvonPrintTest, SectionsStackOntoTwoSheets) {
    open(kShapes);
    CQelvonApp& app = qelvon_app();
    app.PrintStamp = 0;
    c->m_bFormFeed = 0;
    c->m_nPrintScale = 3;
    c->m_nPrintArea = 2;
    gdi_surface_desc d{800, 1000, 100, 100, GDI_OBJ_DC, 1};
    gdi_dc* dc = gdi_create_recording_dc(&d);
    ASSERT_NE(dc, nullptr);
    const double panel = 10.0 * 25.4 / c->m_dScale;  // the sheet's height in VDC at 1:1
    const float h = static_cast<float>(0.6 * panel);
    const float top = static_cast<float>(c->m_extent.y1);
    for (int i = 0; i < 3; ++i) add_rect(1, 0, top - i * h, 50, top - (i + 1) * h);
    gdi_trace_clear();
    gdi_trace_enable(true);
    EXPECT_EQ(c->PrintToPrinter(0.0f, dc), 0);
    gdi_trace_enable(false);
    int starts = 0, ends = 0, docs = 0;
    for (const std::string& line : gdi_trace_lines()) {
        starts += line.rfind("start_page", 0) == 0;
        ends += line.rfind("end_page", 0) == 0;
        docs += line.rfind("end_doc", 0) == 0;
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(docs, 1);
    EXPECT_TRUE(ui.texts.empty());
}

// Sections drawn a hair under a sheet high each (0.05 units of 2,540, a
// fiftieth of a row): each fills its sheet's rows while the height used,
// truncated, stays under the sheet's; each gets a sheet of its own, and none
// after the first is left out.
TEST_F(QelvonPrintTest, SectionsOfASheetEachAreAllPrinted) {
    // Metric, 0.1 mm a unit: a sheet 10 inches high is 2,540 units.
    const std::string tall = dir.file("tall.cgm");
    std::ofstream(tall) << "BEGMF 't'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; "
                           "VDCEXT (0,0) (1000,30000); BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; "
                           "RECT (100,100) (900,29900); ENDPIC; ENDMF;\n";
    open(tall);
    c->m_nPrintScale = 3;
    c->m_nPrintArea = 2;
    gdi_surface_desc d{800, 1000, 100, 100, GDI_OBJ_DC, 1};
    gdi_dc* dc = gdi_create_recording_dc(&d);
    ASSERT_NE(dc, nullptr);
    const double panel = 10.0 * 25.4 / c->m_dScale;
    ASSERT_NEAR(panel, 2540.0, 1e-6);
    const float h = static_cast<float>(panel - 0.05);
    const float top = static_cast<float>(c->m_extent.y1) - 10.0f;
    for (int i = 0; i < 3; ++i) add_rect(1, 0, top - i * h, 500, top - (i + 1) * h);
    gdi_trace_clear();
    gdi_trace_enable(true);
    EXPECT_EQ(c->PrintToPrinter(0.0f, dc), 0);
    gdi_trace_enable(false);
    int starts = 0, ends = 0;
    for (const std::string& line : gdi_trace_lines()) {
        starts += line.rfind("start_page", 0) == 0;
        ends += line.rfind("end_page", 0) == 0;
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(ends, 3);
    EXPECT_TRUE(ui.texts.empty());
}

// A plot wider than the sheet printed 1:1 goes on two sheets, the second
// taking the picture on from where the first ends; with form feed an empty
// sheet follows; with the stamp, the file line stands at the left under the
// picture.
TEST_F(QelvonPrintTest, WidePlotAtOneToOneContinuesOnTheSecondSheet) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    // 380 by 100 millimetres; only its last 50 millimetres are black.
    const std::string wide = dir.file("wide.cgm");
    std::ofstream(wide) << "BEGMF 'w'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; "
                           "VDCEXT (0,0) (3800,1000); BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; "
                           "RECT (3300,0) (3800,1000); ENDPIC; ENDMF;\n";
    expect_wide_plot_on_two_sheets(wide);
}

// The same with a log plot as gnuplot writes it (abstract VDC), its size on
// paper given by its parameter file: 1.8 printable widths wide.
TEST_F(QelvonPrintTest, WideGnuplotLogAtOneToOneContinuesOnTheSecondSheet) {
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    if (std::system("gnuplot --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    const std::string log = dir.file("log.cgm"), script = dir.file("log.gp");
    std::ofstream(script) << "set terminal cgm monochrome\nset output '" << log
                          << "'\nset logscale x\nset xrange [1:10000]\nset grid\n"
                             "plot log10(x) * sin(x / 300.0) title 'GR', sqrt(x) / 40 title 'RHOB'\n";
    ASSERT_EQ(std::system(("gnuplot '" + script + "' >/dev/null 2>&1").c_str()), 0);
    const double width_mm = 1.8 * sheet_geometry("sheets").printable.width() * 25.4 / 72;
    std::ofstream(log + "p") << "window = (0, 0, 1, 1, p)\nviewport = (0, 0, " << width_mm << ", 100, m)\n";
    expect_wide_plot_on_two_sheets(log);
}

// A drawing of the corpus printed 1:1 by PrintAt on a raw queue: a PDF of
// as many sheets as the printable area takes to hold the picture at its
// size, each sheet the paper's size and showing its panel of the picture
// as cgmrender draws it.
TEST_F(QelvonPrintTest, CorpusDrawingPrintedOneToOneMatchesCgmrenderSheetBySheet) {
    const std::string techdraw = std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm";
    if (!fs::exists(techdraw)) GTEST_SKIP() << "missing the corpus file " << techdraw;
    if (!server_ready()) GTEST_SKIP() << server_->cupsd.reason();
    if (!have_pdfinfo()) GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    open_for_sheets(techdraw);
    const SheetGeometry g = sheet_geometry("sheets");
    ASSERT_GT(g.printable.width(), 0);
    // 1:1: the picture's millimetres over the printable area's.
    const double picture_w = std::fabs(c->m_extent.x1 - c->m_extent.x2) * c->m_dScale;
    const double picture_h = std::fabs(c->m_extent.y1 - c->m_extent.y2) * c->m_dScale;
    const int across = static_cast<int>(std::ceil(picture_w / (g.printable.width() * 25.4 / 72) - 1e-6));
    const int down = static_cast<int>(std::ceil(picture_h / (g.printable.height() * 25.4 / 72) - 1e-6));
    const std::string pdf = print_at_one_to_one(dir.file("techdraw.pdf"));
    ASSERT_FALSE(pdf.empty()) << "no job arrived";
    const PdfFacts f = pdf_facts(pdf);
    EXPECT_EQ(f.pages, across * down);
    EXPECT_NEAR(f.width, g.paper.width(), 1.0);
    EXPECT_NEAR(f.height, g.paper.height(), 1.0);
    expect_sheets_show_the_picture(pdf, techdraw, g, across, down);
    EXPECT_TRUE(ui.texts.empty());
}

// A print server that takes connections and never answers (a stopped or
// hung cupsd): the control loads and draws without asking it, and a print
// fails within the spooler's timeout with a message that names the server.
class QelvonSilentServerTest : public QelvonPrintFixture {
protected:
    void TearDown() override {
        spool_set_timeout(10000);
        QelvonPrintFixture::TearDown();
    }
};

TEST_F(QelvonSilentServerTest, ViewingNeverWaitsAndAPrintFailsWithAMessage) {
    SilentPrintServer silent;
    ASSERT_TRUE(silent.ok());
    spool_set_timeout(300);
    qelvon_app().DefaultPrinterName.clear();
    open(kShapes);
    gdi_dc* dc = c->PaintWindow({0, 0, 200, 150});
    ASSERT_NE(dc, nullptr);
    int inked = 0;
    const std::uint32_t paper = gdi_get_pixel(dc, 0, 0);
    for (int y = 0; y < 150; y += 2)
        for (int x = 0; x < 200; x += 2) inked += gdi_get_pixel(dc, x, y) != paper;
    EXPECT_GT(inked, 20);                // the drawing is there
    EXPECT_EQ(silent.connections(), 0);  // and the print system was never asked

    qelvon_app().DefaultPrinterName = u"plotter_a";  // the stored choice
    ui.texts.clear();
    EXPECT_NE(c->PrintForHost(false, 0.0f), 0);  // PrintAt without the dialog: not sent
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(u"does not answer"), std::u16string::npos) << cvt_to_utf8(ui.texts[0]);
    EXPECT_NE(ui.texts[0].find(cvt_to_utf16(silent.server())), std::u16string::npos)
        << cvt_to_utf8(ui.texts[0]);
    EXPECT_EQ(qelvon_app().DefaultPrinterName, u"plotter_a");
    EXPECT_GT(silent.connections(), 0);
}

// Qt's own print dialogs (Print Setup, the dialog of a multi-page TIFF
// print) are not opened on a server that never answers: the spooler asks it
// first and its limit ends the wait with a message naming the server.
TEST_F(QelvonSilentServerTest, PrintDialogsOfQtAreNotOpenedOnASilentServer) {
    const std::string tif = dir.file("two.tif");
    write_tiff(tif, 2, 60, 40);
    SilentPrintServer silent;
    ASSERT_TRUE(silent.ok());
    spool_set_timeout(300);
    qelvon_app().DefaultPrinterName = u"plotter_a";
    open(tif);
    ui.texts.clear();
    c->OnPrintSetup();
    EXPECT_EQ(c->OnPrintDlg(false, 0.0f), 1);
    EXPECT_TRUE(ui.print_requests.empty());
    ASSERT_EQ(ui.texts.size(), 2u);
    for (const std::u16string& text : ui.texts) {
        EXPECT_NE(text.find(u"The print dialog was not opened: "), std::u16string::npos) << cvt_to_utf8(text);
        EXPECT_NE(text.find(cvt_to_utf16(silent.server())), std::u16string::npos) << cvt_to_utf8(text);
    }
    EXPECT_EQ(qelvon_app().DefaultPrinterName, u"plotter_a");
}

}  // namespace test_qelvon_print
