// A small clear-text metafile run through the interpreter onto the screen
// device twice: on a raster image context and on an enhanced-metafile context
// made from a reference context of the same size. The EMF is read back with
// our reader (record types, the device's comment records and their layouts),
// played back onto a raster context and compared with the direct rendering,
// and, when Debian's emf2svg-conv and rsvg-convert are installed, converted to
// SVG and PNG by those outside readers and compared with a looser tolerance.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/dara_mem.h"
#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"
#include "platform/emf/emf_comment.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi_emf.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 400, H = 300;

// VDC 0..1000 x 0..750 fills the 400 x 300 page: 2.5 VDC units a pixel, y up.
// Colour indices: 1 black, 2 red, 3 green, 4 blue, 5 orange, 6 purple, 7 grey.
const char kPicture[] = R"(BEGMF "emf check";
MFVERSION 3;
MFELEMLIST "DRAWINGPLUS";
VDCTYPE INTEGER;
COLRPREC 255;
COLRINDEXPREC 127;
MAXCOLRINDEX 255;
BEGPIC "all kinds";
SCALEMODE ABSTRACT;
COLRMODE INDEXED;
LINEWIDTHMODE SCALED;
EDGEWIDTHMODE SCALED;
VDCEXT (0,0) (1000,750);
BACKCOLR 255 255 255;
BEGPICBODY;
COLRTABLE 1 0 0 0 255 0 0 0 160 0 0 0 255 255 160 0 128 0 128 128 128 128;
LINECOLR 2; LINEWIDTH 1.0; LINE (50,720) (450,720);
LINECOLR 3; LINEWIDTH 6.0; LINE (50,680) (450,680);
LINECOLR 4; LINEWIDTH 2.0; LINETYPE 2; LINE (50,640) (450,640); LINETYPE 1;
EDGEVIS ON; EDGECOLR 1; EDGEWIDTH 2.0;
INTSTYLE HATCH; HATCHINDEX 4; FILLCOLR 4; POLYGON (50,420) (250,420) (250,590) (50,590);
INTSTYLE SOLID; FILLCOLR 5; POLYGON (300,420) (450,420) (375,590);
FILLCOLR 3; CIRCLE (600,620) 90;
FILLCOLR 6; ELLIPSE (850,620) (950,620) (850,680);
TEXTCOLR 1; CHARHEIGHT 40; TEXT (520,450) final "EMF check";
RESTRTEXTTYPE 2; RESTRTEXT 300 50 (520,370) final "boxed";
CELLARRAY (50,350) (250,150) (250,350) 2 2 255 2 3 4 5;
CELLARRAY (300,150) (450,350) (400,180) 2 2 255 4 5 6 2;
TRANSPCELLCOLR ON 3;
INTSTYLE PAT; PATTABLE 1 2 2 255 2 3 3 4; PATINDEX 1; PATSIZE (0,40) (40,0);
POLYGON (520,50) (700,50) (700,200) (520,200);
CELLARRAY (750,200) (950,50) (950,200) 2 1 255 3 6;
ENDPIC;
ENDMF;
)";

// Probes in device pixels (top row 0) with the colour the direct rendering has there. A VDC unit
// is 0.399 pixels across and down.
struct Probe {
    const char* what;
    int x, y;
    gdi_color colour;
};
const Probe kProbes[] = {
    {"solid triangle", 150, 108, gdi_rgb(255, 160, 0)},
    {"circle", 240, 52, gdi_rgb(0, 160, 0)},
    {"ellipse", 340, 52, gdi_rgb(128, 0, 128)},
    {"hatched square, a hatch line", 60, 100, gdi_rgb(0, 0, 255)},
    {"hatched square, between the hatch lines", 56, 100, gdi_rgb(255, 255, 255)},
    {"2x2 array, top left cell", 30, 170, gdi_rgb(255, 0, 0)},
    {"2x2 array, top right cell", 90, 170, gdi_rgb(0, 160, 0)},
    {"2x2 array, bottom left cell", 30, 230, gdi_rgb(0, 0, 255)},
    {"2x2 array, bottom right cell", 90, 230, gdi_rgb(255, 160, 0)},
    {"skewed array, first cell", 135, 219, gdi_rgb(0, 0, 255)},
    {"skewed array, last cell", 165, 179, gdi_rgb(255, 0, 0)},
    {"pattern, a red cell", 211, 226, gdi_rgb(255, 0, 0)},
    {"pattern, a transparent cell", 211, 222, gdi_rgb(255, 255, 255)},
    {"keyed array, kept cell", 360, 250, gdi_rgb(128, 0, 128)},
    {"keyed array, left-out cell", 320, 250, gdi_rgb(255, 255, 255)},
    {"background", 390, 10, gdi_rgb(255, 255, 255)},
};

// What the outside readers draw otherwise, left out of the comparison with them (device pixels,
// right and bottom edges excluded).
struct Region {
    const char* why;
    int left, top, right, bottom;
};
const Region kOutsideDiffers[] = {
    {"emf2svg draws dashed pens solid", 15, 36, 185, 50},
    {"emf2svg fills hatched brushes solid", 15, 58, 106, 136},
    {"rsvg-convert smooths the scaled-up cell bitmap", 15, 155, 106, 245},
    {"emf2svg has no EMR_PLGBLT", 112, 150, 188, 248},
    {"the SVG viewer's own font choice and placement", 195, 90, 400, 170},
    {"emf2svg draws DIB pattern brushes black and skips EMR_TRANSPARENTBLT", 195, 205, 400, 300},
};

bool outside_differs(int x, int y) {
    for (const Region& r : kOutsideDiffers)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

std::vector<std::string> g_messages;

int on_body(pictureInfo*) {
    return DARA_CB_DRAW;
}
int on_end_picture(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}
int on_message(int, const char* text) {
    g_messages.push_back(text ? text : "");
    return 0;
}

std::vector<unsigned char> g_input;
bool g_given = false;
void read_whole(const unsigned char** chunk, long* length) {
    *chunk = g_given ? nullptr : g_input.data();
    *length = g_given ? 0 : static_cast<long>(g_input.size());
    g_given = true;
}

gdi_dc* raster() {
    gdi_surface_desc d{W, H, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

// The pixels of a raster context as 0x00BBGGRR colours.
std::vector<gdi_color> pixels(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    std::vector<gdi_color> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = px[static_cast<std::size_t>(y) * stride + x];
            out.push_back(gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
        }
    return out;
}

int channel_distance(gdi_color a, gdi_color b) {
    return std::max({std::abs(int(gdi_red(a)) - int(gdi_red(b))),
                     std::abs(int(gdi_green(a)) - int(gdi_green(b))),
                     std::abs(int(gdi_blue(a)) - int(gdi_blue(b)))});
}

std::string colour_text(gdi_color c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", gdi_red(c), gdi_green(c), gdi_blue(c));
    return buf;
}

// With LUMBREL_EMF_RUN_DUMP naming a folder, the pictures compared are written there as PNG
// files (for looking at a failed comparison).
void dump(const char* name, const std::vector<gdi_color>& px) {
    const char* dir = std::getenv("LUMBREL_EMF_RUN_DUMP");
    if (!dir || !*dir || px.size() != static_cast<std::size_t>(W) * H) return;
    QImage image(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const gdi_color c = px[static_cast<std::size_t>(y) * W + x];
            image.setPixel(x, y, qRgb(gdi_red(c), gdi_green(c), gdi_blue(c)));
        }
    image.save(QString::fromStdString((fs::path(dir) / (std::string(name) + ".png")).string()));
}

std::int32_t word(const EmfCommentRecord& c, std::uint32_t i) {
    if (4 * i + 4 > c.size) return 0;
    const std::uint8_t* p = c.data + 4 * i;
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                     (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
}

std::string find_tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

class WinEmfRun : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        ASSERT_EQ(win_init_device(), 0);
        g_messages.clear();
        live_ = Dara_mem_stats().live_blocks;
        objects_ = gdi_live_objects();
    }
    void TearDown() override {
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_);
        EXPECT_EQ(gdi_live_objects(), objects_);
    }

    // Runs the picture through the interpreter onto "WIN" drawing into `target`.
    void draw(gdi_dc* target, gdi_dc* reference, int cell_array_option) {
        win_host host{};
        host.target = target;
        host.reference = reference;
        host.cell_array_option = cell_array_option;
        DARaParams params;
        dara_init_params(&params);
        params.device_name = "WIN";
        params.model.win_host = &host;
        params.model.res_horizontal = params.model.res_vertical = 96;
        params.model.horizontal_extent = W;
        params.model.vertical_extent = H;
        params.requested_width = W / 96.0;
        params.requested_height = H / 96.0;
        params.requested_unit = DARA_UNIT_INCHES;
        params.callbacks.beginPictureBody = on_body;
        params.callbacks.endPicture = on_end_picture;
        params.callbacks.message = on_message;
        DARaCtrl* ctrl = dara_init(&params);
        ASSERT_NE(ctrl, nullptr);
        g_input.assign(kPicture, kPicture + sizeof kPicture - 1);
        g_given = false;
        dataSource source = {nullptr, read_whole};
        EXPECT_EQ(dara_interpret(ctrl, &source), 0);
        EXPECT_EQ(dara_fini(ctrl), 0);
        for (const std::string& m : g_messages) ADD_FAILURE() << "message: " << m;
        g_messages.clear();
    }

    // The picture drawn into a metafile made from a raster reference context of the page's size.
    std::vector<std::uint8_t> record(int cell_array_option = 0) {
        gdi_dc* ref = raster();
        gdi_dc* emf = gdi_create_enh_metafile(ref, nullptr, nullptr, u"lumbrel\0emf check\0", 19);
        EXPECT_NE(emf, nullptr);
        std::vector<std::uint8_t> bytes;
        if (emf) {
            draw(emf, ref, cell_array_option);
            EXPECT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
        }
        gdi_delete_dc(ref);
        return bytes;
    }

    std::vector<gdi_color> direct() {
        gdi_dc* dc = raster();
        draw(dc, nullptr, 0);
        std::vector<gdi_color> out = pixels(dc);
        gdi_delete_dc(dc);
        return out;
    }

    std::size_t live_ = 0;
    int objects_ = 0;
};

struct Walk {
    std::map<std::uint32_t, int> types;
    std::vector<std::vector<std::uint8_t>> comments;  // payloads, in order
    EmfHeader header;
};

Walk walk(const std::vector<std::uint8_t>& bytes) {
    Walk out;
    EmfReader reader;
    EXPECT_EQ(emf_reader_open_memory(&reader, bytes.data(), bytes.size()), EMF_OK) << reader.message;
    out.header = reader.header;
    EmfRecord rec;
    int st;
    while ((st = emf_reader_next(&reader, &rec)) == 1) {
        ++out.types[rec.type];
        std::string why;
        EXPECT_EQ(emf_check_record(rec, &why), EMF_OK) << emf_record_name(rec.type) << ": " << why;
        EmfCommentRecord c;
        if (rec.type == EMF_GDICOMMENT && emf_get_comment(rec, &c) == EMF_OK)
            out.comments.emplace_back(c.data, c.data + c.size);
    }
    EXPECT_EQ(st, 0) << reader.message;
    emf_reader_close(&reader);
    return out;
}

EmfCommentRecord as_comment(const std::vector<std::uint8_t>& payload) {
    EmfCommentRecord c;
    c.data = payload.data();
    c.size = static_cast<std::uint32_t>(payload.size());
    c.identifier = static_cast<std::uint32_t>(word(c, 0));
    return c;
}

TEST_F(WinEmfRun, RecordsAndCommentsReadBackWithOurReader) {
    const std::vector<std::uint8_t> bytes = record();
    ASSERT_FALSE(bytes.empty());
    const Walk w = walk(bytes);
    EXPECT_EQ(w.header.device_pixels.cx, W);
    EXPECT_EQ(w.header.device_pixels.cy, H);
    EXPECT_EQ(w.header.description, std::u16string(u"lumbrel\0emf check\0", 19));

    // Every kind of drawing the picture holds, as the records the device's calls make.
    for (std::uint32_t type :
         {EMF_EXTCREATEPEN, EMF_CREATEBRUSHINDIRECT, EMF_CREATEDIBPATTERNBRUSHPT, EMF_SELECTOBJECT,
          EMF_DELETEOBJECT, EMF_STRETCHBLT, EMF_PLGBLT, EMF_TRANSPARENTBLT, EMF_EXTCREATEFONTINDIRECTW,
          EMF_EXTTEXTOUTW, EMF_GDICOMMENT, EMF_EOF})
        EXPECT_GE(w.types.count(type) ? w.types.at(type) : 0, 1) << emf_record_name(type);
    const auto count = [&](std::uint32_t t) { return w.types.count(t) ? w.types.at(t) : 0; };
    EXPECT_EQ(count(EMF_STRETCHBLT), 1);      // the 2 x 2 array
    EXPECT_EQ(count(EMF_PLGBLT), 1);          // the skewed one
    EXPECT_EQ(count(EMF_TRANSPARENTBLT), 1);  // the array with a transparent cell
    EXPECT_EQ(count(EMF_EXTTEXTOUTW), 2);
    EXPECT_GE(count(EMF_POLYLINE16) + count(EMF_POLYLINE), 3);
    EXPECT_GE(count(EMF_POLYGON16) + count(EMF_POLYGON), 3);
    EXPECT_GE(count(EMF_ELLIPSE) + count(EMF_POLYGON16) + count(EMF_POLYBEZIER16), 5);

    // The device's own records: each with its layout.
    std::map<std::int32_t, std::vector<EmfCommentRecord>> by_code;
    for (const std::vector<std::uint8_t>& p : w.comments) {
        ASSERT_GE(p.size(), 4u);
        const EmfCommentRecord c = as_comment(p);
        by_code[word(c, 0)].push_back(c);
    }
    const std::map<std::int32_t, std::uint32_t> sizes = {
        {EMF_COMMENT_EDGE_WIDTH_MODE, 8}, {EMF_COMMENT_RESTRICTED_TEXT, 16},
        {EMF_COMMENT_CHAR_HEIGHT, 8},     {EMF_COMMENT_LINE_WIDTH_MODE, 8},
        {EMF_COMMENT_PATTERN_SIZE, 12},   {EMF_COMMENT_TRANSPARENT_CELLS, 12}};
    for (const auto& [code, size] : sizes) {
        ASSERT_TRUE(by_code.count(code)) << code;
        for (const EmfCommentRecord& c : by_code[code]) EXPECT_EQ(c.size, size) << code;
    }
    EXPECT_EQ(by_code.count(EMF_COMMENT_CELL_ARRAY), 0u);            // drawn, not kept as cells
    EXPECT_EQ(word(by_code[EMF_COMMENT_LINE_WIDTH_MODE][0], 1), 1);  // scaled
    EXPECT_EQ(word(by_code[EMF_COMMENT_EDGE_WIDTH_MODE][0], 1), 1);
    EXPECT_EQ(word(by_code[EMF_COMMENT_CHAR_HEIGHT][0], 1), 16);  // 40 VDC units at 2.5 a pixel
    EXPECT_EQ(word(by_code[EMF_COMMENT_PATTERN_SIZE][0], 1), 16);
    EXPECT_EQ(word(by_code[EMF_COMMENT_PATTERN_SIZE][0], 2), 16);
    EXPECT_EQ(word(by_code[EMF_COMMENT_TRANSPARENT_CELLS][0], 1), 1);
    EXPECT_EQ(word(by_code[EMF_COMMENT_TRANSPARENT_CELLS][0], 2), -1);
    // The restricted box in device units with its type, and the close slot's empty record last.
    const std::vector<EmfCommentRecord>& restricted = by_code[EMF_COMMENT_RESTRICTED_TEXT];
    ASSERT_GE(restricted.size(), 2u);
    EXPECT_EQ(word(restricted[0], 1), 119);  // 300 x 50 VDC units, truncated
    EXPECT_EQ(word(restricted[0], 2), 19);
    EXPECT_EQ(word(restricted[0], 3), 2);
    const EmfCommentRecord last = as_comment(w.comments.back());
    EXPECT_EQ(word(last, 0), EMF_COMMENT_RESTRICTED_TEXT);
    EXPECT_EQ(word(last, 1), 0);
    EXPECT_EQ(word(last, 2), 0);
    EXPECT_EQ(word(last, 3), 0);
}

TEST_F(WinEmfRun, CellArrayOptionKeepsTheCellsInAComment) {
    const std::vector<std::uint8_t> bytes = record(1);
    ASSERT_FALSE(bytes.empty());
    const Walk w = walk(bytes);
    EXPECT_EQ(w.types.count(EMF_STRETCHBLT), 0u);
    std::vector<EmfCommentRecord> cells;
    for (const std::vector<std::uint8_t>& p : w.comments)
        if (p.size() >= 4 && word(as_comment(p), 0) == EMF_COMMENT_CELL_ARRAY) cells.push_back(as_comment(p));
    ASSERT_GE(cells.size(), 1u);
    // The 2 x 2 array: P (50, 350) is the top left at pixel (20, 160), 80 x 80 pixels downwards.
    const EmfCommentRecord& c = cells[0];
    const std::int32_t n = word(c, 10);
    ASSERT_GT(n, 0);
    ASSERT_EQ(c.size, EMF_COMMENT_CELL_ARRAY_HEAD + static_cast<std::uint32_t>(n) + 4);
    EXPECT_EQ(word(c, 1), 20);
    EXPECT_EQ(word(c, 2), 159);
    EXPECT_EQ(word(c, 3), 80);
    EXPECT_EQ(word(c, 4), 80);
    EXPECT_EQ(word(c, 5), 0);
    EXPECT_EQ(word(c, 6), 8);  // two 24-bit pixels padded to 8 bytes
    EXPECT_EQ(word(c, 7), 2);
    EXPECT_EQ(word(c, 8), 2);
    EXPECT_EQ(static_cast<std::uint32_t>(word(c, 9)), GDI_SRCCOPY);
    EXPECT_EQ(word(c, 11 + static_cast<std::uint32_t>((n + 3) / 4)), 0);
    std::vector<std::uint8_t> px(16);
    uLongf size = 16;
    ASSERT_EQ(uncompress(px.data(), &size, c.data + EMF_COMMENT_CELL_ARRAY_HEAD, static_cast<uLong>(n)),
              Z_OK);
    ASSERT_EQ(size, 16u);
    // Rows top first, blue green red: red, green / blue, orange.
    EXPECT_EQ(px, (std::vector<std::uint8_t>{0, 0, 255, 0, 160, 0, 0, 0, 255, 0, 0, 0, 160, 255, 0, 0}));
}

TEST_F(WinEmfRun, PlayedBackMetafileMatchesTheDirectRendering) {
    const std::vector<gdi_color> a = direct();
    const std::vector<std::uint8_t> bytes = record();
    ASSERT_FALSE(bytes.empty());
    gdi_dc* played = raster();
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
    const std::vector<gdi_color> b = pixels(played);
    gdi_delete_dc(played);
    dump("direct", a);
    dump("played", b);
    ASSERT_EQ(a.size(), b.size());

    int drawn = 0, differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != gdi_rgb(255, 255, 255)) ++drawn;
        if (channel_distance(a[i], b[i]) > 8) ++differ;
    }
    EXPECT_GT(drawn, 20000);
    EXPECT_LE(differ, static_cast<int>(a.size() / 500)) << differ << " pixels differ";
    for (const Probe& p : kProbes) {
        const std::size_t at = static_cast<std::size_t>(p.y) * W + p.x;
        EXPECT_EQ(colour_text(a[at]), colour_text(p.colour)) << "direct: " << p.what;
        EXPECT_EQ(colour_text(b[at]), colour_text(p.colour)) << "played: " << p.what;
    }
}

// The EMF in other readers: Debian's emf2svg-conv turns it into SVG and rsvg-convert that into PNG.
// Where they draw otherwise (kOutsideDiffers) the pixels are not compared; elsewhere the pixels
// agree but for edges: rsvg-convert antialiases, and a line one pixel wide straddles two rows of
// pixels there. The probes outside those regions (and the 2 x 2 cells' outer parts) hold near
// their colours.
TEST_F(WinEmfRun, OutsideConverterAgreesWithTheRendering) {
    const std::string emf2svg = find_tool("emf2svg-conv"), rsvg = find_tool("rsvg-convert");
    if (emf2svg.empty() || rsvg.empty())
        GTEST_SKIP() << "emf2svg-conv (Debian emf2svg) or rsvg-convert (Debian librsvg2-bin) not installed";
    const std::vector<gdi_color> a = direct();
    const std::vector<std::uint8_t> bytes = record();
    ASSERT_FALSE(bytes.empty());
    TestDir dir;
    const std::string emf = dir.file("picture.emf"), svg = dir.file("picture.svg"),
                      png = dir.file("picture.png");
    {
        FILE* f = std::fopen(emf.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    const std::string log = dir.file("log.txt");
    std::string command = "'" + emf2svg + "' -i '" + emf + "' -o '" + svg + "' > '" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    command = "'" + rsvg + "' -b white -w " + std::to_string(W) + " -h " + std::to_string(H) + " -o '" + png +
              "' '" + svg + "' >> '" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull()) << png;
    ASSERT_EQ(image.width(), W);
    ASSERT_EQ(image.height(), H);
    image = image.convertToFormat(QImage::Format_RGB32);
    auto converted = [&](int x, int y) {
        const QRgb v = image.pixel(x, y);
        return gdi_rgb(qRed(v), qGreen(v), qBlue(v));
    };

    std::vector<gdi_color> c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) c.push_back(converted(x, y));
    dump("direct", a);
    dump("converted", c);
    int compared = 0, differ = 0, drawn = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (outside_differs(x, y)) continue;
            ++compared;
            const gdi_color d = a[static_cast<std::size_t>(y) * W + x];
            if (d != gdi_rgb(255, 255, 255)) ++drawn;
            if (channel_distance(d, converted(x, y)) > 64) ++differ;
        }
    EXPECT_GT(drawn, 8000);
    EXPECT_LE(differ, compared / 25) << differ << " of " << compared << " pixels differ";
    for (const Probe& p : kProbes) {
        if (outside_differs(p.x, p.y) && !std::strstr(p.what, "2x2")) continue;
        EXPECT_LE(channel_distance(converted(p.x, p.y), p.colour), 24)
            << p.what << ": " << colour_text(converted(p.x, p.y)) << " for " << colour_text(p.colour);
    }
}

}  // namespace
