// Symbols (bitmaps made by ImageMagick when it is installed, others built
// here), pictures from the EMF corpus and selection rectangles, drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/dara_cvt.h"
#include "markups/archive/markup_exceptions.h"
#include "markups/archive/markup_list.h"
#include "markups/objects/markup_symbol.h"
#include "markups/tests/draw_support.h"
#include "platform/gdi/gdi_emf.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_draw_symbols {

namespace fs = std::filesystem;

namespace {

const gdi_color kBlack = gdi_rgb(0, 0, 0), kBlue = gdi_rgb(0, 0, 255), kGreen = gdi_rgb(0, 255, 0);

// A private folder for the run's bitmaps and pictures, removed at the end.
std::string TempDir() {
    struct Folder {
        std::string path;
        Folder() {
            std::string t = (fs::temp_directory_path() / "markup-symbols-XXXXXX").string();
            if (::mkdtemp(t.data())) path = t;
        }
        ~Folder() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

bool HaveConvert() {
    static const bool have = std::system("convert -version >/dev/null 2>&1") == 0;
    return have;
}

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// A BMP file (1 or 24 bits, bottom-up) as a symbol bitmap: rows top first, 1-bit
// rows with 0 black and 1 white, each row `row_bytes` long (tight when 0).
std::unique_ptr<MarkupBitmap> ReadBmp(const std::string& path, int row_bytes = 0) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return nullptr;
    const std::uint32_t offset = Le(b, 10, 4), header = Le(b, 14, 4);
    const int w = static_cast<int>(Le(b, 18, 4)), h = static_cast<int>(Le(b, 22, 4));
    const int bpp = static_cast<int>(Le(b, 28, 2));
    if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 24)) return nullptr;
    const std::size_t stride = (static_cast<std::size_t>(w) * bpp + 31) / 32 * 4;
    auto m = std::make_unique<MarkupBitmap>();
    m->width = w;
    m->height = h;
    m->bits_per_pixel = static_cast<std::uint16_t>(bpp);
    m->row_bytes = row_bytes ? row_bytes : static_cast<int>((static_cast<std::size_t>(w) * bpp + 7) / 8);
    m->bits.assign(static_cast<std::size_t>(m->row_bytes) * h, 0);
    const bool white_first = bpp == 1 && b[14 + header] == 255;  // palette entry 0 is white
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = b.data() + offset + static_cast<std::size_t>(h - 1 - y) * stride;
        for (int i = 0; i < (w * bpp + 7) / 8; ++i)
            m->bits[static_cast<std::size_t>(y) * m->row_bytes + i] = white_first ? ~src[i] : src[i];
    }
    return m;
}

std::unique_ptr<MarkupBitmap> Convert(const std::string& args, const std::string& name, int row_bytes = 0) {
    const std::string path = TempDir() + "/" + name;
    const std::string cmd = "convert " + args + " BMP3:" + path + " >/dev/null 2>&1";
    if (!fs::exists(path) && std::system(cmd.c_str()) != 0) return nullptr;  // made once a run
    return ReadBmp(path, row_bytes);
}

std::unique_ptr<CMarkupSymbolObj> Symbol(std::unique_ptr<MarkupBitmap> bits, float ax, float ay, float bx,
                                         float by) {
    auto s = std::make_unique<CMarkupSymbolObj>(MarkupPoint{ax, ay}, std::move(bits));
    s->x1 = bx;
    s->y1 = by;
    s->NormalizeRect();
    return s;
}

#define NEED_CONVERT() \
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed"

// Top half black, bottom half white, 32 x 32, 1 bit.
std::unique_ptr<MarkupBitmap> HalfSymbol() {
    return Convert("-size 32x16 xc:black -size 32x16 xc:white -append -monochrome", "half.bmp");
}

TEST(MarkupDrawSymbols, TiledIntoFortyByHundredPixelsGivesTilesOf40And40And20Rows) {
    NEED_CONVERT();
    auto bits = HalfSymbol();
    ASSERT_TRUE(bits);
    FakeMarkupHost host;
    UseView(host);
    // 10 x 25 units: 40 x 100 pixels from (200, 300).
    auto s = Symbol(std::move(bits), 50, 100, 60, 125);
    s->tiled = 1;
    Canvas canvas;
    ASSERT_TRUE(s->Draw(host, canvas.dc, false));
    struct Row {
        int y;
        gdi_color c;
    };
    for (const Row r :
         {Row{302, kBlack}, Row{318, kBlack}, Row{322, kWhitePx}, Row{338, kWhitePx}, Row{342, kBlack},
          Row{362, kWhitePx}, Row{382, kBlack}, Row{398, kBlack}, Row{401, kWhitePx}})
        for (int x : {201, 220, 238}) EXPECT_EQ(canvas.at(x, r.y), r.c) << x << "," << r.y;
    EXPECT_EQ(canvas.at(241, 320), kWhitePx);
    // Stretched instead: one picture over the whole rectangle.
    s->tiled = 0;
    Canvas plain;
    ASSERT_TRUE(s->Draw(host, plain.dc, false));
    EXPECT_EQ(plain.at(220, 340), kBlack);
    EXPECT_EQ(plain.at(220, 360), kWhitePx);
}

TEST(MarkupDrawSymbols, WhiteIsTransparentOverARedPicture) {
    NEED_CONVERT();
    FakeMarkupHost host;
    UseView(host);
    auto s = Symbol(HalfSymbol(), 50, 100, 60, 110);  // 40 x 40 pixels from (200, 360)
    ASSERT_TRUE(s->bitmap);
    for (int transparent : {1, 0}) {
        s->transparent = transparent;
        Canvas canvas(kViewW, kViewH, kRedPx);
        ASSERT_TRUE(s->Draw(host, canvas.dc, false));
        EXPECT_EQ(canvas.at(220, 365), kBlack);
        EXPECT_EQ(canvas.at(220, 395), transparent ? kRedPx : kWhitePx);
    }
}

// Each symbol keeps the image it drew, but all of them together no more than
// 16 MB: a list of a thousand symbols of 64 x 64 (about 30 KB an image) keeps
// about half of them, and gives the bytes back with its symbols.
TEST(MarkupDrawSymbols, TheKeptImagesStayWithinTheirBytes) {
    FakeMarkupHost host;
    UseView(host);
    Canvas canvas;
    const std::size_t before = MarkupSymbolImagesBytes();
    {
        std::vector<std::unique_ptr<CMarkupSymbolObj>> list;
        for (int i = 0; i < 1000; ++i) {
            auto b = std::make_unique<MarkupBitmap>();
            b->width = b->height = 64, b->bits_per_pixel = 24, b->row_bytes = 192;
            b->bits.assign(64 * 192, static_cast<std::uint8_t>(i));
            list.push_back(Symbol(std::move(b), 10, 10, 30, 30));
            ASSERT_TRUE(list.back()->Draw(host, canvas.dc, false));
        }
        EXPECT_LE(MarkupSymbolImagesBytes(), std::size_t{16} << 20);
        EXPECT_GE(MarkupSymbolImagesBytes(), before + (std::size_t{8} << 20));
        // Drawn again from its image or afresh, the same pixels.
        const gdi_rect r = list.front()->ClientRect(host);
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        EXPECT_EQ(canvas.at(x, y), gdi_rgb(999 % 256, 999 % 256, 999 % 256));
        ASSERT_TRUE(list.front()->Draw(host, canvas.dc, false));
        EXPECT_EQ(canvas.at(x, y), gdi_rgb(0, 0, 0));
    }
    EXPECT_EQ(MarkupSymbolImagesBytes(), before);
}

// A new bitmap whose image is too large to keep: the image of the old one is
// let go all the same (it could never be drawn from again).
TEST(MarkupDrawSymbols, AnImageTooLargeToKeepLetsTheOldOneGo) {
    FakeMarkupHost host;
    UseView(host);
    Canvas canvas;
    const std::size_t before = MarkupSymbolImagesBytes();
    auto bitmap = [](int side, std::uint8_t grey) {
        auto b = std::make_unique<MarkupBitmap>();
        b->width = b->height = side, b->bits_per_pixel = 24, b->row_bytes = side * 3;
        b->bits.assign(static_cast<std::size_t>(side) * side * 3, grey);
        return b;
    };
    auto s = Symbol(bitmap(64, 7), 10, 10, 30, 30);
    ASSERT_TRUE(s->Draw(host, canvas.dc, false));
    EXPECT_GT(MarkupSymbolImagesBytes(), before);
    s->bitmap = bitmap(400, 200);  // 480 KB of bits
    ASSERT_TRUE(s->Draw(host, canvas.dc, false));
    EXPECT_EQ(MarkupSymbolImagesBytes(), before);
    const gdi_rect r = s->ClientRect(host);
    EXPECT_EQ(canvas.at((r.left + r.right) / 2, (r.top + r.bottom) / 2), gdi_rgb(200, 200, 200));
}

TEST(MarkupDrawSymbols, TurnedWithTheView) {
    NEED_CONVERT();
    auto bits =
        Convert("-size 32x32 xc:white -fill black -draw \"rectangle 0,0 15,15\" -monochrome", "corner.bmp");
    ASSERT_TRUE(bits);
    struct Case {
        float view;
        bool top, left;  // where the black corner is seen
    };
    for (const Case c :
         {Case{0, true, true}, Case{90, false, true}, Case{180, false, false}, Case{270, true, false}}) {
        SCOPED_TRACE(c.view);
        FakeMarkupHost host;
        UseView(host, c.view);
        auto s = Symbol(std::make_unique<MarkupBitmap>(*bits), 50, 50, 60, 60);
        Canvas canvas;
        ASSERT_TRUE(s->Draw(host, canvas.dc, false));
        const gdi_rect r = s->ClientRect(host);
        const int xs[2] = {r.left + 5, r.right - 5}, ys[2] = {r.top + 5, r.bottom - 5};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const bool black = (i == 0) == c.left && (j == 0) == c.top;
                EXPECT_EQ(canvas.at(xs[i], ys[j]), black ? kBlack : kWhitePx) << i << j;
            }
    }
}

TEST(MarkupDrawSymbols, RowsOfEveryDepthArePaddedAndPalettesFixed) {
    FakeMarkupHost host;
    UseView(host);
    struct Case {
        const char* what;
        std::unique_ptr<MarkupBitmap> bits;
        std::vector<gdi_color> columns;  // the colour of each column, every row
    };
    std::vector<Case> cases;
    if (HaveConvert()) {
        // 13 pixels of 24 bits: 39-byte rows; red first column, blue last.
        cases.push_back({"24 bits, 13 wide",
                         Convert("-size 13x8 xc:white -fill red -draw \"rectangle 0,0 0,7\" -fill blue -draw "
                                 "\"rectangle 12,0 12,7\" -type truecolor",
                                 "s24.bmp"),
                         {kRedPx, kWhitePx, kWhitePx, kWhitePx, kWhitePx, kWhitePx, kWhitePx, kWhitePx,
                          kWhitePx, kWhitePx, kWhitePx, kWhitePx, kBlue}});
    } else {
        std::printf("ImageMagick's convert is not installed: the 24-bit symbol is left out\n");
    }
    // 3 pixels of 16 bits (5-5-5): 6-byte rows.
    auto b16 = std::make_unique<MarkupBitmap>();
    b16->width = 3;
    b16->height = 5;
    b16->bits_per_pixel = 16;
    b16->row_bytes = 6;
    for (int y = 0; y < 5; ++y)
        for (std::uint16_t v : {std::uint16_t{0x7C00}, std::uint16_t{0x7FFF}, std::uint16_t{0x001F}})
            b16->bits.push_back(v & 0xFF), b16->bits.push_back(v >> 8);
    cases.push_back({"16 bits, 3 wide", std::move(b16), {kRedPx, kWhitePx, kBlue}});
    // 4 bits: indices 9 (red), 15 (white) and 12 (blue) of the standard colours.
    auto b4 = std::make_unique<MarkupBitmap>();
    b4->width = 3;
    b4->height = 3;
    b4->bits_per_pixel = 4;
    b4->row_bytes = 2;
    for (int y = 0; y < 3; ++y) b4->bits.push_back(0x9F), b4->bits.push_back(0xC0);
    cases.push_back({"4 bits", std::move(b4), {kRedPx, kWhitePx, kBlue}});
    // 8 bits: a grey ramp.
    auto b8 = std::make_unique<MarkupBitmap>();
    b8->width = 3;
    b8->height = 2;
    b8->bits_per_pixel = 8;
    b8->row_bytes = 3;
    for (int y = 0; y < 2; ++y) b8->bits.push_back(0), b8->bits.push_back(200), b8->bits.push_back(255);
    cases.push_back({"8 bits", std::move(b8), {kBlack, gdi_rgb(200, 200, 200), kWhitePx}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.bits);
        const int w = c.bits->width, h = c.bits->height;
        // 4 pixels a bitmap pixel from (200, 200).
        auto s = Symbol(std::move(c.bits), 50, 150, 50 + w, 150 - h);
        Canvas canvas;
        ASSERT_TRUE(s->Draw(host, canvas.dc, false));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(canvas.at(200 + 4 * x + 2, 200 + 4 * y + 2), c.columns[static_cast<std::size_t>(x)])
                    << x << "," << y;
    }
}

TEST(MarkupDrawSymbols, BitmapsOfNoSizeDrawOnlyTheFrame) {
    FakeMarkupHost host;
    UseView(host);
    auto none = std::make_unique<MarkupBitmap>();  // 0 x 0
    auto s = Symbol(std::move(none), 50, 50, 60, 60);
    s->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    Canvas canvas;
    EXPECT_FALSE(s->Draw(host, canvas.dc, false));
    EXPECT_GT(canvas.count(kRedPx), 40);  // the hyperlink frame in markup mode
    auto cut = std::make_unique<MarkupBitmap>();
    cut->width = 8;
    cut->height = 8;
    cut->bits_per_pixel = 24;
    cut->row_bytes = 24;
    cut->bits.assign(10, 0);  // rows missing
    s->bitmap = std::move(cut);
    EXPECT_FALSE(s->Draw(host, canvas.dc, false));
}

// The corpus beside the checkout, or where LUMBREL_CORPUS_DIR says.
std::string CorpusDir() {
    const char* d = std::getenv("LUMBREL_CORPUS_DIR");
    const std::string dir = d && *d ? d : LUMBREL_CORPUS_DIR;
    return fs::exists(dir) ? dir : std::string();
}

TEST(MarkupDrawPictures, ACorpusMetafileEqualsThePlayerDrawingItIntoTheSameBox) {
    const std::string emf = CorpusDir() + "/emf/libemf2svg/test-041.emf";
    if (CorpusDir().empty() || !fs::exists(emf))
        GTEST_SKIP() << "missing the corpus file "
                     << (CorpusDir().empty()
                             ? std::string(LUMBREL_CORPUS_DIR) + "/emf/libemf2svg/test-041.emf"
                             : emf);
    FakeMarkupHost host;
    UseView(host);
    CMarkupPictureObj p;
    p.x0 = 50;
    p.y0 = 50;
    p.x1 = 150;
    p.y1 = 125;
    p.file_name = cvt_to_utf16(emf);
    Canvas a(kViewW, kViewH, kRedPx), b(kViewW, kViewH, kRedPx);
    ASSERT_TRUE(p.Draw(host, a.dc, false));
    const gdi_rect r = p.ClientRect(host);
    gdi_fill_rect(b.dc, &r, gdi_get_stock_object(GDI_WHITE_BRUSH));
    std::string message;
    ASSERT_TRUE(gdi_play_enh_metafile_file(b.dc, emf.c_str(), &message, &r)) << message;
    EXPECT_EQ(a.pixels(), b.pixels());
    EXPECT_LT(a.count(kWhitePx, r.left, r.top, r.right, r.bottom), (r.right - r.left) * (r.bottom - r.top));
}

TEST(MarkupDrawPictures, DamagedOrMissingFilesDrawAWhiteRectangle) {
    std::vector<std::string> files = {TempDir() + "/no such picture.emf"};
    if (!CorpusDir().empty())
        for (const auto& e : fs::directory_iterator(CorpusDir() + "/emf/libemf2svg/corrupted"))
            if (e.path().extension() == ".emf") files.push_back(e.path().string());
    FakeMarkupHost host;
    UseView(host);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        CMarkupPictureObj p;
        p.x0 = 50;
        p.y0 = 50;
        p.x1 = 150;
        p.y1 = 125;
        p.file_name = cvt_to_utf16(f);
        Canvas canvas(kViewW, kViewH, kRedPx);
        EXPECT_TRUE(p.Draw(host, canvas.dc, false));
        const gdi_rect r = p.ClientRect(host);
        EXPECT_EQ(canvas.count(kWhitePx, r.left, r.top, r.right, r.bottom),
                  (r.right - r.left) * (r.bottom - r.top));
        EXPECT_EQ(canvas.count(kWhitePx), (r.right - r.left) * (r.bottom - r.top));
    }
}

TEST(MarkupDrawSelRects, XorTwiceLeavesThePixelsAndNothingOnAPrinter) {
    FakeMarkupHost host;
    UseView(host);
    CMarkupSelRectObj s(MarkupPoint{50, 50});
    s.x1 = 300;  // beyond the client area: cut to it
    s.y1 = 150;
    s.clicks = 2;
    Canvas canvas;
    const gdi_obj blue = gdi_create_solid_brush(kBlue);
    const gdi_rect half{0, 0, 500, 800};
    gdi_fill_rect(canvas.dc, &half, blue);
    gdi_delete_object(blue);
    const std::vector<std::uint32_t> before = canvas.pixels();
    ASSERT_TRUE(s.Draw(host, canvas.dc, false));
    EXPECT_EQ(gdi_get_rop2(canvas.dc), GDI_R2_COPYPEN);
    // A dot on every fourth pixel of every fourth row: white XOR grey there,
    // the picture as it was on the pixels between.
    EXPECT_EQ(canvas.at(700, 400), gdi_rgb(128, 128, 128));  // a set bit
    EXPECT_EQ(canvas.at(700, 404), gdi_rgb(128, 128, 128));
    EXPECT_EQ(canvas.at(701, 400), gdi_rgb(255, 255, 255));  // clear bits
    EXPECT_EQ(canvas.at(700, 401), gdi_rgb(255, 255, 255));
    EXPECT_EQ(canvas.at(702, 402), gdi_rgb(255, 255, 255));
    int changed = 0;
    for (int y = 400; y < 408; ++y)
        for (int x = 696; x < 704; ++x) changed += canvas.at(x, y) != gdi_rgb(255, 255, 255);
    EXPECT_EQ(changed, 4);                  // 1 pixel in 16
    EXPECT_EQ(canvas.at(100, 100), kBlue);  // outside
    EXPECT_NE(canvas.pixels(), before);
    ASSERT_TRUE(s.Draw(host, canvas.dc, true));
    EXPECT_EQ(canvas.pixels(), before);

    gdi_dc* printer = RecordingDc(true);
    const std::vector<std::string> trace = TraceOf([&] { EXPECT_FALSE(s.Draw(host, printer, false)); });
    gdi_delete_dc(printer);
    EXPECT_TRUE(LinesStarting(trace, "rectangle").empty());
    // Being made: a line for a print section, a cross for a copy area.
    for (int kind : {CMarkupSelRectObj::kPrintSection, CMarkupSelRectObj::kCopyArea}) {
        s.clicks = 1;
        s.kind = kind;
        gdi_dc* dc = RecordingDc();
        const std::vector<std::string> t = TraceOf([&] { EXPECT_TRUE(s.Draw(host, dc, false)); });
        gdi_delete_dc(dc);
        EXPECT_EQ(LinesStarting(t, "polyline").size(), kind == CMarkupSelRectObj::kPrintSection ? 1u : 2u);
    }
}

}  // namespace

namespace {

// Whatever an archive holds, hostile ones included, draws and hit-tests
// without a fault and without a leaked drawing object (the fuzz target's
// seeds; the fuzz target does the same on its findings).
TEST(MarkupDrawArchives, EveryMarkupOfEveryTestArchiveDrawsAtEveryTurn) {
    const fs::path data = fs::path(LUMBREL_SOURCE_DIR) / "markups/tests/data";
    const int objects = gdi_live_objects();
    int drawn = 0;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (e.path().extension() != ".mrk") continue;
        SCOPED_TRACE(e.path().string());
        FakeMarkupHost host(64, 48, TempDir());
        host.geometry.scale = 0.5;
        MarkupList list;
        try {
            ReadMarkupFile(e.path().string(), list, &host);
        } catch (const MarkupException&) {
        }
        Canvas canvas(64, 48);
        gdi_dc* printer = RecordingDc(true);
        for (const auto& m : list) {
            if (!m) continue;
            for (float turn : {0.0f, 90.0f, 180.0f, 270.0f}) {
                host.geometry.rotation = turn;
                drawn += m->Draw(host, canvas.dc, false) ? 1 : 0;
                m->Draw(host, canvas.dc, true);
                m->HitTest(host, {30, 20});
            }
            m->Draw(host, printer, false);
        }
        gdi_delete_dc(printer);
    }
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(gdi_live_objects(), objects);
}

}  // namespace

namespace {

// A black 2 x 2 symbol of 24 bits.
std::unique_ptr<MarkupBitmap> TwoRowSymbol() {
    auto b = std::make_unique<MarkupBitmap>();
    b->width = b->height = 2;
    b->bits_per_pixel = 24;
    b->row_bytes = 8;
    b->bits.assign(16, 0);
    return b;
}

}  // namespace

// A tiled symbol one pixel wide and sixteen million tall puts only the
// tiles that meet the page on it.
TEST(MarkupDrawSymbols, OnlyTheTilesThatMeetTheClipAreDrawn) {
    FakeMarkupHost host;
    UseView(host);
    for (float view : {0.0f, 90.0f}) {
        SCOPED_TRACE(view);
        UseView(host, view);
        // 0.25 units across (1 pixel), 4 million units along: up the page,
        // or across it in the turned view.
        auto s = Symbol(TwoRowSymbol(), 100, -2e6f, 100.25f, 2e6f);
        s->tiled = 1;
        gdi_dc* rec = RecordingDc();
        const std::vector<std::string> trace = TraceOf([&] { EXPECT_TRUE(s->Draw(host, rec, false)); });
        gdi_delete_dc(rec);
        const std::size_t blits = LinesStarting(trace, "stretch_blt").size();
        EXPECT_GT(blits, 700u);
        EXPECT_LE(blits, 1001u);
        if (view != 0) continue;
        Canvas canvas;  // a black pixel in every row the symbol crosses
        ASSERT_TRUE(s->Draw(host, canvas.dc, false));
        EXPECT_EQ(canvas.count(kBlack, 400, 0, 401, kViewH), kViewH);
        EXPECT_EQ(canvas.count(kBlack), kViewH);
    }
}

// A hyperlinked picture is drawn in every mode and on a printer, as a
// symbol is; its red frame shows only in markup mode on the screen.
TEST(MarkupDrawPictures, AHyperlinkedPictureIsDrawnInEveryMode) {
    const std::string emf = TempDir() + "/blue square.emf";
    {
        gdi_dc* rec = gdi_create_enh_metafile(nullptr, emf.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(rec, nullptr);
        const gdi_obj blue = gdi_create_solid_brush(kBlue);
        const gdi_rect r{0, 0, 100, 100};
        gdi_fill_rect(rec, &r, blue);
        gdi_delete_object(blue);
        ASSERT_TRUE(gdi_close_enh_metafile(rec, nullptr));
    }
    FakeMarkupHost host;
    UseView(host);
    CMarkupPictureObj p;
    p.x0 = 50;
    p.y0 = 50;
    p.x1 = 100;
    p.y1 = 100;  // 200 x 200 pixels from (200, 400)
    p.file_name = cvt_to_utf16(emf);
    p.hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    const struct {
        int mode;
        bool printer;
        bool frame;
    } cases[] = {{3, false, true}, {1, false, false}, {2, false, false}, {3, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " printer " << c.printer);
        host.mouse_mode = c.mode;
        if (c.printer) {
            gdi_dc* printer = RecordingDc(true);
            const std::vector<std::string> trace =
                TraceOf([&] { EXPECT_TRUE(p.Draw(host, printer, false)); });
            gdi_delete_dc(printer);
            EXPECT_FALSE(LinesStarting(trace, "fill_rect").empty());  // the white ground, then the picture
            continue;
        }
        Canvas canvas;
        ASSERT_TRUE(p.Draw(host, canvas.dc, false));
        EXPECT_EQ(canvas.at(300, 500), kBlue);  // the picture's middle
        EXPECT_EQ(canvas.count(kRedPx) > 40, c.frame);
    }
}

// A wide picture in a turned view is turned with the view, as a symbol is,
// not squeezed into the turned rectangle: blue top-left, red top-right and a
// green bottom half land where the view's turn takes them.
TEST(MarkupDrawPictures, TurnedWithTheView) {
    const std::string emf = TempDir() + "/wide quarters.emf";
    {
        gdi_dc* rec = gdi_create_enh_metafile(nullptr, emf.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(rec, nullptr);
        const struct {
            gdi_rect box;
            gdi_color colour;
        } parts[] = {{{0, 0, 100, 50}, kBlue}, {{100, 0, 200, 50}, kRedPx}, {{0, 50, 200, 100}, kGreen}};
        for (const auto& part : parts) {
            const gdi_obj brush = gdi_create_solid_brush(part.colour);
            gdi_fill_rect(rec, &part.box, brush);
            gdi_delete_object(brush);
        }
        ASSERT_TRUE(gdi_close_enh_metafile(rec, nullptr));
    }
    struct Case {
        float view;
        gdi_color quadrant[2][2];  // [top, bottom][left, right] of the client rectangle
    };
    for (const Case& c :
         {Case{0, {{kBlue, kRedPx}, {kGreen, kGreen}}}, Case{90, {{kRedPx, kGreen}, {kBlue, kGreen}}},
          Case{180, {{kGreen, kGreen}, {kRedPx, kBlue}}}, Case{270, {{kGreen, kBlue}, {kGreen, kRedPx}}}}) {
        SCOPED_TRACE(c.view);
        // 4 pixels a unit in every turn.
        FakeMarkupHost host(1000, 1000);
        host.geometry.rotation = c.view;
        host.SetView(0, 0, 250, 250);
        CMarkupPictureObj p;
        p.x0 = 50;
        p.y0 = 50;
        p.x1 = 150;
        p.y1 = 100;  // 400 x 200 pixels unturned
        p.file_name = cvt_to_utf16(emf);
        // Prints and copies draw through the same call onto their contexts.
        Canvas canvas(1000, 1000);
        ASSERT_TRUE(p.Draw(host, canvas.dc, false));
        {
            const gdi_rect r = p.ClientRect(host);
            const bool upright = c.view == 0 || c.view == 180;
            EXPECT_EQ(r.right - r.left, upright ? 400 : 200);
            EXPECT_EQ(r.bottom - r.top, upright ? 200 : 400);
            const int w = r.right - r.left, h = r.bottom - r.top;
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 2; ++col) {
                    // The middle of each quarter, and its whole area but a rim.
                    const int l = r.left + col * w / 2, t = r.top + row * h / 2;
                    EXPECT_EQ(canvas.at(l + w / 4, t + h / 4), c.quadrant[row][col]) << row << col;
                    EXPECT_GT(canvas.count(c.quadrant[row][col], l + 2, t + 2, l + w / 2 - 2, t + h / 2 - 2),
                              (w / 2 - 4) * (h / 2 - 4) * 9 / 10)
                        << row << col;
                }
        }
    }
}

// A picture holding text turns its text with the view as it turns its
// lines: "ORIGIN+X" along the picture's top-left runs up the screen's
// left-bottom at 90 degrees, along the bottom-right upside down at 180 and
// down the top-right at 270, whole (as much ink as upright, no letters cut
// at the box). A print of a turned view draws the page unturned (the
// sheet is turned instead): the picture and its text upright, whole.
TEST(MarkupDrawPictures, TextInAPictureTurnsWithTheView) {
    const std::string emf = TempDir() + "/text.emf";
    {
        gdi_dc* rec = gdi_create_enh_metafile(nullptr, emf.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(rec, nullptr);
        const gdi_rect all{0, 0, 400, 200};
        gdi_fill_rect(rec, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        FntLogFont lf{};
        lf.height = -30;
        const char16_t face[] = u"Liberation Sans";
        std::copy(std::begin(face), std::end(face), lf.face_name);
        const gdi_obj font = gdi_create_font(&lf);
        const gdi_obj old = gdi_select_object(rec, font);
        gdi_set_bk_mode(rec, GDI_TRANSPARENT);
        gdi_ext_text_out(rec, 10, 10, 0, nullptr, u"ORIGIN+X", 8, nullptr);
        gdi_select_object(rec, old);
        gdi_delete_object(font);
        ASSERT_TRUE(gdi_close_enh_metafile(rec, nullptr));
    }
    long upright_ink = 0;
    for (const float turn : {0.0f, 90.0f, 180.0f, 270.0f, -90.0f}) {
        // -90: the print of the view turned by 90 degrees.
        const bool print = turn < 0;
        const float view = print ? 0.0f : turn;
        SCOPED_TRACE(turn);
        FakeMarkupHost host(1000, 1000);
        host.geometry.rotation = print ? 90.0f : view;
        host.geometry.offscreen = print ? 1 : 0;
        host.SetView(0, 0, 250, 250);
        CMarkupPictureObj p;
        p.x0 = 50, p.y0 = 50, p.x1 = 150, p.y1 = 100;  // 400 x 200 pixels unturned
        p.file_name = cvt_to_utf16(emf);
        Canvas canvas(1000, 1000);
        ASSERT_TRUE(p.Draw(host, canvas.dc, false));
        const gdi_rect r = p.ClientRect(host);
        // The ink's box and amount within the markup.
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
        long ink = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const gdi_color c = canvas.at(x, y);
                if ((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) > 3 * 128) continue;
                ++ink;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        ASSERT_GT(ink, 0);
        const int w = right - left + 1, h = bottom - top + 1;
        const int mx = MarkupMid(r.left, r.right), my = MarkupMid(r.top, r.bottom);
        if (print) {
            EXPECT_NEAR(static_cast<double>(ink), static_cast<double>(upright_ink), upright_ink * 0.15);
            EXPECT_GT(w, 2 * h);
            EXPECT_LT(right, mx + 100);
            EXPECT_LT(bottom, my);
        } else if (view == 0) {
            upright_ink = ink;
            EXPECT_GT(w, 2 * h);
            EXPECT_LT(right, mx + 100);
            EXPECT_LT(bottom, my);
        } else {
            EXPECT_NEAR(static_cast<double>(ink), static_cast<double>(upright_ink), upright_ink * 0.15);
            if (view == 180) {
                EXPECT_GT(w, 2 * h);
                EXPECT_GT(left, mx - 100);  // the text's start at the right
                EXPECT_GT(top, my);
            } else {
                EXPECT_GT(h, 2 * w);  // running along the screen's height
                if (view == 90) {
                    EXPECT_LT(right, mx);
                    EXPECT_GT(top, my - 100);
                } else {
                    EXPECT_GT(left, mx);
                    EXPECT_LT(bottom, my + 100);
                }
            }
        }
    }
}

}  // namespace test_draw_symbols
