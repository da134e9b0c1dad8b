/*
 * Checks the fnt_ font calls with GoogleTest: name resolution, metrics, advances, outlines, path
 * flattening and the reuse of released fonts. A typical test describes a font with logfont(),
 * holds it in Font, collects an outline in Path and reduces it to a Box; the two wrappers free
 * what they hold even when an ASSERT leaves the test early. Expected numbers come from the
 * Liberation fonts' own tables, often at 2048 pixels per em, where one pixel is one font unit. The
 * library keeps state between calls, so tests that count live fonts or open faces call
 * fnt_release_all() first and count after their own fonts are destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "platform/fonts/fnt_font.h"

namespace {

// Turns a terminated string into a std::u16string so that comparisons look at the text and not at
// pointers. The argument must not be null.
std::u16string u16(const char16_t* s) {
    return s;
}

// The lambda runs once, on the first call, and later calls return the stored answer. All three
// families must be present, since tests use the sans, serif and mono faces.
bool liberation_installed() {
    static const bool ok = [] {
        for (const char16_t* fam : {u"Liberation Sans", u"Liberation Serif", u"Liberation Mono"}) {
            FntFaceInfo info;
            if (fnt_resolve(fam, 0, 0, FNT_ANSI_CHARSET, &info) != FNT_OK) return false;
            // An unknown name also resolves with FNT_OK, to a default face, so the status alone
            // proves nothing; the family has to come back unchanged.
            if (u16(info.family) != fam) return false;
        }
        return true;
    }();
    return ok;
}

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body;
// inside a helper it would leave only the helper.
#define REQUIRE_LIBERATION() \
    if (!liberation_installed()) GTEST_SKIP() << "the Liberation fonts are not installed"

// A negative height asks for an em height and a positive one for a cell height: for Liberation
// Sans, -100 and 112 both give a cell of 112 pixels. Fields not passed in stay zero.
FntLogFont logfont(const char16_t* face, int height, int weight = 0, int italic = 0) {
    FntLogFont lf;
    std::memset(&lf, 0, sizeof lf);
    lf.height = height;
    lf.weight = weight;
    lf.italic = static_cast<std::uint8_t>(italic);
    // Copies at most FNT_FACESIZE - 1 units, so the terminator is the zero left by memset. A null
    // face leaves the name empty.
    for (std::size_t i = 0; face && face[i] && i + 1 < FNT_FACESIZE; ++i) lf.face_name[i] = face[i];
    return lf;
}

// Owns a font for one test.
struct Font {
    FntFont* f = nullptr;
    // A constructor cannot use ASSERT, which returns from the function, so a failed creation is
    // only recorded. Tests that cannot go on without a font check f themselves.
    explicit Font(const FntLogFont& lf) { EXPECT_EQ(fnt_create(&lf, &f), FNT_OK); }
    ~Font() { fnt_destroy(&f); }
    // Reports a failure without stopping the test, because a function returning a value cannot use
    // ASSERT either.
    FntMetrics metrics() const {
        FntMetrics m{};
        EXPECT_EQ(fnt_metrics(f, &m), FNT_OK);
        return m;
    }
};

// Pairs fnt_path_init with fnt_path_free. The destructor frees the arrays p points to, so arrays
// owned by something else must be taken out of p before it runs.
struct Path {
    FntPath p;
    Path() { fnt_path_init(&p); }
    ~Path() { fnt_path_free(&p); }
};

// Edges in screen coordinates, where y grows downwards: t is less than b, and ink above a base
// line at y = 0 has a negative t.
struct Box {
    double l, t, r, b;
};

// Flattens the path before measuring, because the control points of a curve can lie outside the
// ink and would make the box too large.
Box bounds_of(const FntPath& path) {
    Path flat;
    EXPECT_EQ(fnt_path_flatten(&path, 0.05, &flat.p), FNT_OK);
    Box b{};
    EXPECT_EQ(fnt_path_bounds(&flat.p, &b.l, &b.t, &b.r, &b.b), FNT_OK);
    return b;
}

// Makes a font for this one call and lays the text out with the font's own advances, which is what
// the null argument asks for. (x, y) is the reference point that align refers to.
Box text_bounds(const FntLogFont& lf, const char16_t* text, double x, double y, unsigned align) {
    Font font(lf);
    Path path;
    EXPECT_EQ(
        fnt_text_path(font.f, text, std::char_traits<char16_t>::length(text), nullptr, x, y, align, &path.p),
        FNT_OK);
    return bounds_of(path.p);
}

// Drops the directory, so the expected names hold wherever the fonts are installed.
std::string file_name(const FntFaceInfo& info) {
    return std::filesystem::path(info.file).filename().string();
}

TEST(FontResolve, NameTable) {
    REQUIRE_LIBERATION();
    struct Case {
        const char16_t* name;
        int weight, italic;
        const char16_t* family;
        const char* file;
    };
    // Weights 0, 300 and 400 must pick the regular file and 600 and 700 the bold one. The last row
    // asks in lower case and still expects the family in its own spelling.
    const Case cases[] = {
        {u"Helvetica", 0, 0, u"Liberation Sans", "LiberationSans-Regular.ttf"},
        {u"Arial", 400, 0, u"Liberation Sans", "LiberationSans-Regular.ttf"},
        {u"Helvetica", 700, 0, u"Liberation Sans", "LiberationSans-Bold.ttf"},
        {u"Helvetica", 600, 0, u"Liberation Sans", "LiberationSans-Bold.ttf"},
        {u"Helvetica", 300, 0, u"Liberation Sans", "LiberationSans-Regular.ttf"},
        {u"Helvetica", 0, 1, u"Liberation Sans", "LiberationSans-Italic.ttf"},
        {u"Helvetica", 700, 1, u"Liberation Sans", "LiberationSans-BoldItalic.ttf"},
        {u"Times", 0, 0, u"Liberation Serif", "LiberationSerif-Regular.ttf"},
        {u"Times New Roman", 0, 1, u"Liberation Serif", "LiberationSerif-Italic.ttf"},
        {u"Courier", 0, 0, u"Liberation Mono", "LiberationMono-Regular.ttf"},
        {u"Courier New", 700, 0, u"Liberation Mono", "LiberationMono-Bold.ttf"},
        {u"liberation sans", 0, 0, u"Liberation Sans", "LiberationSans-Regular.ttf"},
    };
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to a char for the message, which is enough for the ASCII names
        // in this table.
        SCOPED_TRACE(testing::Message()
                     << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " "
                     << c.weight << " " << c.italic);
        FntFaceInfo info;
        ASSERT_EQ(fnt_resolve(c.name, c.weight, c.italic, FNT_ANSI_CHARSET, &info), FNT_OK);
        EXPECT_EQ(u16(info.family), c.family);
        EXPECT_EQ(file_name(info), c.file);
        EXPECT_TRUE(info.matches_request);
        EXPECT_EQ(u16(info.face_name), c.name);  // the metric-compatible face stands for the name
        // Each requested style has a real file in these families, so nothing may be made up from
        // the regular face.
        EXPECT_FALSE(info.synthetic_bold);
        EXPECT_FALSE(info.synthetic_italic);
        EXPECT_EQ(info.italic, c.italic);
    }
}

// CTest runs this under the private configuration like the rest and once more
// under the machine's own (FontSystemConfiguration), where another
// metric-compatible face may answer a name: Nimbus Sans for Helvetica, say.
// Any face will do whose widths are those of the name.
TEST(FontResolve, AnyMetricCompatibleFace) {
    struct Case {
        const char16_t* name;
        double hello[5];  // advances of "Hello" in thousandths of the em
    };
    const Case cases[] = {
        {u"Helvetica", {722, 556, 222, 222, 556}}, {u"Arial", {722, 556, 222, 222, 556}},
        {u"Times", {722, 444, 278, 278, 500}},     {u"Times New Roman", {722, 444, 278, 278, 500}},
        {u"Courier", {600, 600, 600, 600, 600}},   {u"Courier New", {600, 600, 600, 600, 600}},
    };
    // Counts the names that were really checked, so that a machine with no matching face reports a
    // skip and not an empty pass.
    int compatible = 0;
    for (const Case& c : cases) {
        const std::u16string name = c.name;
        FntFaceInfo info;
        ASSERT_EQ(fnt_resolve(c.name, 0, 0, FNT_ANSI_CHARSET, &info), FNT_OK);
        if (!info.matches_request) continue;  // nothing installed stands for this name
        ++compatible;
        SCOPED_TRACE(cvt_to_utf8(name) + " as " + cvt_to_utf8(info.family));
        EXPECT_EQ(u16(info.face_name), name);
        // With an em of 1000 pixels the advances come out directly in thousandths of the em.
        Font font(logfont(c.name, -1000));
        double adv[5];
        ASSERT_EQ(fnt_char_advances(font.f, u"Hello", 5, adv), FNT_OK);
        // The slack of one covers faces with another em size: the H of Liberation Sans is 1479 of
        // 2048 units, which is 722.17 thousandths and not 722.
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(adv[i], c.hello[i], 1.0) << i;
    }
    if (compatible == 0) GTEST_SKIP() << "no metric-compatible face is installed";
}

TEST(FontResolve, UnknownNameGivesInstalledDefault) {
    REQUIRE_LIBERATION();
    // The cast gives all three entries one type; a bare nullptr would keep the compiler from
    // deducing the list.
    for (const char16_t* name : {u"Qzxv Unheard Of Face", u"", static_cast<const char16_t*>(nullptr)}) {
        FntFaceInfo info;
        ASSERT_EQ(fnt_resolve(name, 0, 0, FNT_ANSI_CHARSET, &info), FNT_OK);
        EXPECT_FALSE(info.matches_request);
        EXPECT_NE(info.family[0], 0);
        // With no match the face name is the family actually found, not the name asked for. It is
        // cut to FNT_FACESIZE - 1 units because the family may be longer than a face name can
        // hold.
        EXPECT_EQ(u16(info.face_name), u16(info.family).substr(0, FNT_FACESIZE - 1));
        EXPECT_TRUE(std::filesystem::exists(info.file)) << info.file;
        // A weight of 0 means no preference and ends up as regular, 400.
        EXPECT_EQ(info.weight, 400);
    }
}

TEST(FontResolve, FaceNameWithoutTerminatorIsBounded) {
    REQUIRE_LIBERATION();
    FntLogFont lf = logfont(nullptr, -20);
    // Overwrites the terminator as well, so a reader has to stop at FNT_FACESIZE by itself and not
    // run on into what follows the field.
    for (std::size_t i = 0; i < FNT_FACESIZE; ++i) lf.face_name[i] = u'x';
    Font font(lf);
    ASSERT_NE(font.f, nullptr);
    char16_t name[FNT_FACESIZE];
    EXPECT_GT(fnt_text_face(font.f, name, FNT_FACESIZE), 0u);
}

TEST(FontCreate, ReportsTheFaceAskedForWhenMetricCompatible) {
    REQUIRE_LIBERATION();
    for (const char16_t* name : {u"Arial", u"Helvetica", u"Times New Roman", u"Courier New"}) {
        Font font(logfont(name, -100));
        char16_t face[FNT_FACESIZE];
        fnt_text_face(font.f, face, FNT_FACESIZE);
        EXPECT_EQ(u16(face), name);
    }
    Font font(logfont(u"Arial", -100));
    // Four units hold three letters and the terminator, so "Arial" is cut to "Ari". The returned
    // count leaves the terminator out.
    char16_t small[4];
    EXPECT_EQ(fnt_text_face(font.f, small, 4), 3u);
    EXPECT_EQ(u16(small), u"Ari");
}

// Liberation Sans Regular: 2048 units per em, usWinAscent 1854, usWinDescent
// 434, hhea line gap 67, xAvgCharWidth 1187, sTypoAscender 1491, sTypoDescender
// -431, post underline -67 / 150, OS/2 strike-out 530 / 102.
TEST(FontMetrics, LiberationSansEmHeight) {
    REQUIRE_LIBERATION();
    Font font(logfont(u"Liberation Sans", -100));
    FntMetrics m = font.metrics();
    EXPECT_EQ(m.em_square, 2048);
    EXPECT_EQ(m.em_height, 100);
    EXPECT_EQ(m.ascent, 91);   // 90.53
    EXPECT_EQ(m.descent, 21);  // 21.19
    // The cell is the rounded ascent plus the rounded descent, 91 + 21, and the internal leading
    // below is what it has beyond the em: 112 - 100 = 12.
    EXPECT_EQ(m.height, 112);
    EXPECT_EQ(m.internal_leading, 12);
    EXPECT_EQ(m.external_leading, 3);  // 67 units beyond the cell
    EXPECT_EQ(m.ave_char_width, 58);   // 57.96
    // Font units times 100 / 2048, rounded to the nearest pixel: 1491 gives 72.80 and so 73, -431
    // gives -21.04 and so -21.
    EXPECT_EQ(m.typo_ascent, 73);
    EXPECT_EQ(m.typo_descent, -21);
    // -67 units give -3.27 and 150 give 7.32. Positions are measured upwards from the base line,
    // so the underline's is negative.
    EXPECT_EQ(m.underline_position, -3);
    EXPECT_EQ(m.underline_thickness, 7);
    // 530 units give 25.88 and 102 give 4.98, both rounded up.
    EXPECT_EQ(m.strikeout_position, 26);
    EXPECT_EQ(m.strikeout_size, 5);
    EXPECT_EQ(m.x_height, 53);
    EXPECT_EQ(m.cap_height, 69);
    EXPECT_EQ(m.weight, 400);
    EXPECT_EQ(m.char_set, FNT_ANSI_CHARSET);
    // The scales stay unrounded, in pixels per font unit, unlike the whole-pixel metrics above.
    EXPECT_DOUBLE_EQ(m.scale_y, 100.0 / 2048);
    EXPECT_DOUBLE_EQ(m.scale_x, 100.0 / 2048);
}

TEST(FontMetrics, CellHeightAndWidth) {
    REQUIRE_LIBERATION();
    {
        // A positive height fixes the cell and the em follows from it: 112 * 2048 / (1854 + 434)
        // is 100.25, so 100.
        Font font(logfont(u"Liberation Sans", 112));
        FntMetrics m = font.metrics();
        EXPECT_EQ(m.height, 112);
        EXPECT_EQ(m.ascent + m.descent, 112);
        EXPECT_EQ(m.em_height, 100);
    }
    // The cell must come out exactly as asked, also at sizes where ascent and descent, each
    // rounded alone, could add up to one pixel more or less.
    for (int cell : {7, 13, 29, 333}) {
        Font font(logfont(u"Liberation Serif", cell));
        EXPECT_EQ(font.metrics().height, cell);
    }
    // A logical width scales across only.
    FntLogFont lf = logfont(u"Liberation Sans", -100);
    // The width is the wanted average character width. The natural one at this size is 57.96
    // pixels, so 29 squeezes the text to about half while the height stays at 112.
    lf.width = 29;
    Font narrow(lf);
    FntMetrics m = narrow.metrics();
    EXPECT_EQ(m.ave_char_width, 29);
    EXPECT_EQ(m.height, 112);
    Font wide(logfont(u"Liberation Sans", -100));
    std::int32_t cx_n = 0, cx_w = 0;
    ASSERT_EQ(fnt_text_extent(narrow.f, u"Hello", 5, &cx_n, nullptr), FNT_OK);
    ASSERT_EQ(fnt_text_extent(wide.f, u"Hello", 5, &cx_w, nullptr), FNT_OK);
    // Scales the natural extent by 29 / 57.96. Both extents are whole pixels, hence the slack of
    // one.
    EXPECT_NEAR(cx_n, cx_w * 29.0 / (1187 * 100.0 / 2048), 1.0);
}

TEST(FontMetrics, DefaultAndHostileSizes) {
    REQUIRE_LIBERATION();
    // Height 0 asks for the default size, a cell of 16 pixels. The temporary Font lives until the
    // end of the full expression, so metrics() still reads a live font.
    EXPECT_EQ(Font(logfont(u"Arial", 0)).metrics().height, 16);
    // INT_MIN has no positive counterpart in an int, so its size cannot be had by plain negation.
    // Each extreme height is combined with extreme width, angles and weight, and must still give a
    // usable font.
    for (int h : {INT_MIN, INT_MAX, -1, 1}) {
        FntLogFont lf = logfont(u"Arial", h);
        lf.width = INT_MIN;
        lf.escapement = INT_MIN;
        lf.orientation = INT_MAX;
        lf.weight = INT_MAX;
        Font font(lf);
        ASSERT_NE(font.f, nullptr);
        FntMetrics m = font.metrics();
        EXPECT_GT(m.height, 0);
        // The bound is 2097152 pixels, far below INT_MAX, so an enormous request has to be limited
        // and not passed through.
        EXPECT_LE(m.height, 2 << 20);
        Path path;
        EXPECT_EQ(fnt_text_path(font.f, u"Ab", 2, nullptr, 0, 0, FNT_TA_BASELINE, &path.p), FNT_OK);
    }
}

TEST(FontAdvances, HelloInFontUnits) {
    REQUIRE_LIBERATION();
    // At 2048 pixels per em the advances are the hmtx values themselves.
    Font font(logfont(u"Liberation Sans", -2048));
    double adv[5];
    ASSERT_EQ(fnt_char_advances(font.f, u"Hello", 5, adv), FNT_OK);
    // The same widths that the metric-compatible test lists in thousandths: 1139 * 1000 / 2048 is
    // about 556. The scale here is exactly 1, so they are compared without slack.
    const double want[5] = {1479, 1139, 455, 455, 1139};
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(adv[i], want[i]) << i;
}

TEST(FontAdvances, WholePixelWidthsSumToExtent) {
    REQUIRE_LIBERATION();
    for (int h : {-9, -13, -100, 37}) {
        Font font(logfont(u"Liberation Sans", h));
        std::int32_t w[5];
        ASSERT_EQ(fnt_char_widths(font.f, u"Hello", 5, w), FNT_OK);
        std::int32_t cx = 0, cy = 0;
        ASSERT_EQ(fnt_text_extent(font.f, u"Hello", 5, &cx, &cy), FNT_OK);
        EXPECT_EQ(w[0] + w[1] + w[2] + w[3] + w[4], cx) << h;
        EXPECT_EQ(cy, font.metrics().height);
        double adv[5], sum = 0;
        ASSERT_EQ(fnt_char_advances(font.f, u"Hello", 5, adv), FNT_OK);
        for (double a : adv) sum += a;
        EXPECT_EQ(cx, std::lround(sum));
    }
    Font font(logfont(u"Liberation Sans", -20));
    // Starts at -1 so that the 0 expected for an empty text must have been written by the call.
    std::int32_t cx = -1;
    EXPECT_EQ(fnt_text_extent(font.f, u"", 0, &cx, nullptr), FNT_OK);
    EXPECT_EQ(cx, 0);
    // A surrogate pair advances once, also after a text of as many units laid out before it.
    double adv[2];
    ASSERT_EQ(fnt_char_advances(font.f, u"ab", 2, adv), FNT_OK);
    // Makes sure the second slot holds something other than 0 beforehand, so the 0 expected after
    // the pair cannot be a leftover.
    ASSERT_GT(adv[1], 0.0);
    ASSERT_EQ(fnt_char_advances(font.f, u"\U0001D400", 2, adv), FNT_OK);
    EXPECT_EQ(adv[1], 0.0);
}

// Symbol codes lie at 0xF000 plus the byte. In the standard symbol encoding 0x61 is alpha and 0xA5
// is infinity, so 0xF061 and 0xF0A5 must find the glyphs of U+03B1 and U+221E.
TEST(FontGlyphs, SymbolCodes) {
    REQUIRE_LIBERATION();
    FntLogFont lf = logfont(u"Liberation Sans", -50);
    lf.char_set = FNT_SYMBOL_CHARSET;
    Font font(lf);
    // A face without a symbol table draws symbol codes by the standard encoding.
    std::uint32_t alpha = fnt_glyph_index(font.f, 0x03B1);
    // Glyph 0 is the missing glyph; without this check two failed lookups would compare as equal.
    ASSERT_NE(alpha, 0u);
    EXPECT_EQ(fnt_glyph_index(font.f, 0xF061), alpha);
    EXPECT_EQ(fnt_glyph_index(font.f, 0xF0A5), fnt_glyph_index(font.f, 0x221E));
    // Under the symbol character set a byte maps to 0xF000 plus itself, so 0x61 becomes 0xF061 and
    // not a Greek letter.
    const std::uint8_t bytes[] = {0x61, 0x70};
    char16_t out[2];
    ASSERT_EQ(fnt_font_map_bytes(font.f, bytes, 2, out), FNT_OK);
    EXPECT_EQ(out[0], 0xF061);
    EXPECT_EQ(out[1], 0xF070);
    // The Greek set reads 0xE1 as alpha.
    lf.char_set = FNT_GREEK_CHARSET;
    Font greek(lf);
    const std::uint8_t g = 0xE1;
    ASSERT_EQ(fnt_font_map_bytes(greek.f, &g, 1, out), FNT_OK);
    EXPECT_EQ(fnt_glyph_index(greek.f, out[0]), alpha);
}

TEST(FontOutline, AlignmentPlacesTheCell) {
    REQUIRE_LIBERATION();
    // "H" at 2048 pixels per em: its top is the cap height 1409 above the base
    // line, its foot on the base line; the cell reaches 1854 up and 434 down.
    FntLogFont lf = logfont(u"Liberation Sans", -2048);
    Box base = text_bounds(lf, u"H", 0, 0, FNT_TA_BASELINE | FNT_TA_LEFT);
    EXPECT_NEAR(base.t, -1409, 0.01);
    EXPECT_NEAR(base.b, 0, 0.01);
    EXPECT_GT(base.l, 0);
    EXPECT_LT(base.r, 1479);
    // Top alignment hangs the cell from y = 0, which puts the base line at 1854 and the top of the
    // H at 1854 - 1409 = 445.
    Box top = text_bounds(lf, u"H", 0, 0, FNT_TA_TOP | FNT_TA_LEFT);
    EXPECT_NEAR(top.t, 1854 - 1409, 0.01);
    Box bottom = text_bounds(lf, u"H", 0, 0, FNT_TA_BOTTOM | FNT_TA_RIGHT);
    EXPECT_NEAR(bottom.b, -434, 0.01);
    EXPECT_NEAR(bottom.r, base.r - 1479, 0.01);
    // Centring moves the text left by half its advance, 739.5, kept as a fraction.
    Box centre = text_bounds(lf, u"H", 0, 0, FNT_TA_BASELINE | FNT_TA_CENTER);
    EXPECT_NEAR(centre.l, base.l - 1479 / 2.0, 0.01);
}

TEST(FontOutline, QuarterTurnTurnsTheBox) {
    REQUIRE_LIBERATION();
    FntLogFont lf = logfont(u"Liberation Sans", -200);
    const double x = 500, y = 400;
    Box flat = text_bounds(lf, u"Hig", x, y, FNT_TA_BASELINE);
    // Angles are in tenths of a degree, counter-clockwise. Escapement turns the line of text and
    // orientation the glyphs, so both are set to turn the text as one piece.
    lf.escapement = lf.orientation = 900;
    Box turned = text_bounds(lf, u"Hig", x, y, FNT_TA_BASELINE);
    // Turning a quarter counter-clockwise on the screen sends (dx, dy) to (dy, -dx).
    EXPECT_NEAR(turned.l, x + (flat.t - y), 1e-6);
    EXPECT_NEAR(turned.r, x + (flat.b - y), 1e-6);
    // The sign change swaps the edges: the largest dx, at the flat box's right edge, becomes the
    // smallest y and so the turned box's top.
    EXPECT_NEAR(turned.t, y - (flat.r - x), 1e-6);
    EXPECT_NEAR(turned.b, y - (flat.l - x), 1e-6);
    // Half a turn as well.
    lf.escapement = lf.orientation = 1800;
    // Half a turn mirrors the box through (x, y), so its left edge comes from the flat right edge
    // and its top from the flat bottom.
    Box half = text_bounds(lf, u"Hig", x, y, FNT_TA_BASELINE);
    EXPECT_NEAR(half.l, 2 * x - flat.r, 1e-6);
    EXPECT_NEAR(half.t, 2 * y - flat.b, 1e-6);
}

// A glyph's unturned outline, turned by the orientation and moved to the
// origin, is the outline the turned font gives there, point for point.
TEST(FontOutline, UnturnedGlyphTurnsIntoTheTurnedOne) {
    REQUIRE_LIBERATION();
    for (const int angle : {0, 300, 1370, 2700}) {
        SCOPED_TRACE(angle);
        FntLogFont lf = logfont(u"Liberation Sans", -37);
        lf.escapement = lf.orientation = angle;
        // Only the 137 degree case is italic, so that one oblique angle is also checked with a
        // slanted face.
        lf.italic = angle == 1370;
        Font font(lf);
        FntGlyphPlace g{};
        std::size_t n = 0;
        // Laying out a single letter is how the test learns its glyph index, which the path calls
        // below take in place of text.
        ASSERT_EQ(fnt_text_glyphs(font.f, u"g", 1, nullptr, 0, 0, FNT_TA_BASELINE, &g, &n), FNT_OK);
        ASSERT_EQ(n, 1u);
        // The key supplies the cosine and sine of the orientation, the factors a caller needs to
        // turn an unturned outline itself.
        FntOutlineKey key{};
        ASSERT_EQ(fnt_outline_key(font.f, &key), FNT_OK);
        Path turned, unturned;
        const double x = 123.25, y = 77.5;
        ASSERT_EQ(fnt_glyph_path(font.f, g.glyph, x, y, &turned.p), FNT_OK);
        ASSERT_EQ(fnt_glyph_path_unturned(font.f, g.glyph, &unturned.p), FNT_OK);
        // An empty outline would let the loop below pass without comparing a single point.
        ASSERT_GT(turned.p.point_count, 10u);
        ASSERT_EQ(turned.p.point_count, unturned.p.point_count);
        ASSERT_EQ(turned.p.op_count, unturned.p.op_count);
        for (std::size_t i = 0; i < turned.p.point_count; ++i) {
            const FntPoint u = unturned.p.points[i], t = turned.p.points[i];
            // A counter-clockwise turn with y pointing down. At 90 degrees the point (1, 0) goes
            // to (x, y - 1), straight up on the screen.
            EXPECT_NEAR(t.x, x + u.x * key.cos_o + u.y * key.sin_o, 1e-9);
            EXPECT_NEAR(t.y, y - u.x * key.sin_o + u.y * key.cos_o, 1e-9);
        }
    }
}

TEST(FontOutline, EscapementWithUprightGlyphs) {
    REQUIRE_LIBERATION();
    // Escapement 90 degrees, orientation 0: upright letters stacked upwards.
    FntLogFont lf = logfont(u"Liberation Sans", -2048);
    Box one = text_bounds(lf, u"H", 0, 0, FNT_TA_BASELINE);
    lf.escapement = 900;
    // The first H keeps its place, and the second stands one advance higher, with its foot at
    // -1479 and its top 1409 above that, at -2888. The box grows upwards but not sideways.
    Box two = text_bounds(lf, u"HH", 0, 0, FNT_TA_BASELINE);
    EXPECT_NEAR(two.l, one.l, 0.01);
    EXPECT_NEAR(two.r, one.r, 0.01);
    EXPECT_NEAR(two.b, 0, 0.01);
    EXPECT_NEAR(two.t, -1479 - 1409, 0.01);
}

TEST(FontOutline, ThirtyDegreesKeepsTheAdvanceDirection) {
    REQUIRE_LIBERATION();
    FntLogFont lf = logfont(u"Liberation Sans", -100);
    lf.escapement = lf.orientation = 300;
    Font font(lf);
    // The box of a string turns with it: its right end lies along 30 degrees.
    double adv[3];
    ASSERT_EQ(fnt_char_advances(font.f, u"abc", 3, adv), FNT_OK);
    // The unrounded advances are summed, because the corners below are compared to within 1e-9.
    double w = adv[0] + adv[1] + adv[2];
    // As the checks below show, c[0] is the top left of the cell, c[1] the top right and c[3] the
    // bottom left, each turned around (10, 20).
    FntPoint c[4];
    ASSERT_EQ(fnt_text_box(font.f, u"abc", 3, nullptr, 10, 20, FNT_TA_BASELINE, c), FNT_OK);
    FntMetrics m = font.metrics();
    // The cosine of 30 degrees; the plain 0.5 used with it is the sine.
    const double k = std::sqrt(3.0) / 2;
    EXPECT_NEAR(c[1].x - c[0].x, w * k, 1e-9);
    EXPECT_NEAR(c[1].y - c[0].y, -w * 0.5, 1e-9);
    // Up from the turned base line is the direction (-0.5, -k) on the screen, so the top left
    // corner lies ascent times that away from the reference point.
    EXPECT_NEAR(c[0].x, 10 - m.ascent * 0.5, 1e-9);
    EXPECT_NEAR(c[0].y, 20 - m.ascent * k, 1e-9);
    EXPECT_NEAR(c[3].x, 10 + m.descent * 0.5, 1e-9);
    // The ink stays inside the turned cell box (with a little slack for the
    // side bearings).
    Path path;
    ASSERT_EQ(fnt_text_path(font.f, u"abc", 3, nullptr, 10, 20, FNT_TA_BASELINE, &path.p), FNT_OK);
    Path flat;
    ASSERT_EQ(fnt_path_flatten(&path.p, 0.05, &flat.p), FNT_OK);
    for (std::size_t i = 0; i < flat.p.point_count; ++i) {
        // Flips y to point upwards and then projects the point on the turned base line and on its
        // normal. In these coordinates the cell is upright again and can be tested with plain
        // limits.
        double dx = flat.p.points[i].x - 10, dy = -(flat.p.points[i].y - 20);
        double along = dx * k + dy * 0.5, up = -dx * 0.5 + dy * k;
        EXPECT_GT(along, -2.0);
        EXPECT_LT(along, w + 2.0);
        EXPECT_GT(up, -m.descent - 0.01);
        EXPECT_LT(up, m.ascent + 0.01);
    }
}

TEST(FontOutline, ExplicitAdvances) {
    REQUIRE_LIBERATION();
    FntLogFont lf = logfont(u"Liberation Mono", -2048);
    // The second value is far smaller than the letter: it must not change where the ink lies, only
    // how far the text advances in total.
    const double adv[2] = {3000, 5};
    Box spread = text_bounds(lf, u"II", 0, 0, FNT_TA_BASELINE);
    Font font(lf);
    Path path;
    ASSERT_EQ(fnt_text_path(font.f, u"II", 2, adv, 0, 0, FNT_TA_BASELINE, &path.p), FNT_OK);
    Box b = bounds_of(path.p);
    EXPECT_NEAR(b.r - b.l, (spread.r - spread.l) - 1229 + 3000, 0.01);
    // Right alignment counts the explicit advances.
    path.p.op_count = path.p.point_count = 0;
    ASSERT_EQ(fnt_text_path(font.f, u"II", 2, adv, 0, 0, FNT_TA_BASELINE | FNT_TA_RIGHT, &path.p), FNT_OK);
    // The total advance is 3000 + 5, so right alignment moves the whole text 3005 to the left.
    EXPECT_NEAR(bounds_of(path.p).l, b.l - 3005, 0.01);
    const double bad[2] = {std::numeric_limits<double>::quiet_NaN(), 1};
    EXPECT_EQ(fnt_text_path(font.f, u"II", 2, bad, 0, 0, 0, &path.p), FNT_ERR_ARG);
}

TEST(FontOutline, UnderlineAndStrikeOut) {
    REQUIRE_LIBERATION();
    FntLogFont lf = logfont(u"Liberation Sans", -2048);
    lf.underline = 1;
    // The underline's top is 67 units below the base line and it is 150 thick.
    Box b = text_bounds(lf, u"H", 0, 0, FNT_TA_BASELINE);
    EXPECT_NEAR(b.b, 67 + 150, 0.01);
    EXPECT_NEAR(b.l, 0, 0.01);
    EXPECT_NEAR(b.r, 1479, 0.01);
    lf.underline = 0;
    lf.strike_out = 1;
    Font font(lf);
    Path path;
    ASSERT_EQ(fnt_text_path(font.f, u" ", 1, nullptr, 0, 0, FNT_TA_BASELINE, &path.p), FNT_OK);
    Box s = bounds_of(path.p);  // the blank has no ink: only the bar
    // The strike-out position is the top of the bar and the thickness goes down from there, so it
    // spans -530 to -428.
    EXPECT_NEAR(s.t, -530, 0.01);
    EXPECT_NEAR(s.b, -530 + 102, 0.01);
    EXPECT_NEAR(s.r - s.l, 569, 0.01);  // the blank's advance
}

TEST(FontOutline, Arguments) {
    REQUIRE_LIBERATION();
    Font font(logfont(u"Arial", -20));
    Path path;
    EXPECT_EQ(fnt_text_path(nullptr, u"a", 1, nullptr, 0, 0, 0, &path.p), FNT_ERR_ARG);
    EXPECT_EQ(fnt_text_path(font.f, u"a", 1, nullptr, 0, 0, 0, nullptr), FNT_ERR_ARG);
    // A null text is refused when it claims a length, but allowed with length 0, where it gives
    // FNT_OK and an empty path.
    EXPECT_EQ(fnt_text_path(font.f, nullptr, 1, nullptr, 0, 0, 0, &path.p), FNT_ERR_ARG);
    EXPECT_EQ(fnt_text_path(font.f, nullptr, 0, nullptr, 0, 0, 0, &path.p), FNT_OK);
    EXPECT_EQ(path.p.op_count, 0u);
    EXPECT_EQ(fnt_text_path(font.f, u"a", 1, nullptr, std::nan(""), 0, 0, &path.p), FNT_ERR_ARG);
    // A marker value that is not null, to show that fnt_create clears the output even when it
    // fails. It must be overwritten before it reaches fnt_destroy below.
    FntFont* none = reinterpret_cast<FntFont*>(1);
    EXPECT_EQ(fnt_create(nullptr, &none), FNT_ERR_ARG);
    EXPECT_EQ(none, nullptr);
    // Destroying accepts both a null argument and a pointer to a null font.
    fnt_destroy(nullptr);
    fnt_destroy(&none);
}

TEST(FontPath, FlattenStaysNearTheCurve) {
    // A quarter circle of radius 100 as one cubic.
    Path curve;
    // k is the distance of the inner control points along the end tangents with which one cubic
    // follows a quarter circle closely.
    const double r = 100, k = 0.5522847498 * r;
    ASSERT_EQ(fnt_text_path(nullptr, nullptr, 0, nullptr, 0, 0, 0, &curve.p), FNT_ERR_ARG);
    FntPath& p = curve.p;
    // Built by hand through flatten's input form.
    std::vector<std::uint8_t> ops = {FNT_PATH_MOVE, FNT_PATH_CUBIC, FNT_PATH_CLOSE};
    // Points are taken in the order of the operations: the move uses one, the cubic three and the
    // close none, so three operations go with four points.
    std::vector<FntPoint> pts = {{r, 0}, {r, k}, {k, r}, {0, r}};
    // The path only borrows the vectors' storage here.
    p.ops = ops.data();
    p.op_count = ops.size();
    p.points = pts.data();
    p.point_count = pts.size();
    for (double tol : {1.0, 0.1, 0.01}) {
        Path flat;
        ASSERT_EQ(fnt_path_flatten(&p, tol, &flat.p), FNT_OK);
        EXPECT_EQ(flat.p.ops[flat.p.op_count - 1], FNT_PATH_CLOSE);
        // Points on the flattened line lie on the curve, so its error is largest between them; the
        // middle of each chord is therefore measured against the radius.
        for (std::size_t i = 0; i + 1 < flat.p.point_count; ++i) {
            FntPoint a = flat.p.points[i], b = flat.p.points[i + 1];
            FntPoint mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
            EXPECT_NEAR(std::hypot(mid.x, mid.y), r, tol + 0.03)
                << tol;  // the cubic is within 0.03 of the circle
        }
        // The curve's end point (0, 100) must survive unchanged as the last point, and closing
        // must not add another.
        EXPECT_DOUBLE_EQ(flat.p.points[flat.p.point_count - 1].y, r);
    }
    // Takes the borrowed arrays out before the Path destructor runs, which would otherwise free
    // memory that belongs to the vectors.
    p.ops = nullptr;
    p.points = nullptr;
    p.op_count = p.point_count = 0;
    // Truncated input is refused.
    std::vector<std::uint8_t> bad_ops = {FNT_PATH_MOVE, FNT_PATH_CUBIC};
    std::vector<FntPoint> bad_pts = {{0, 0}, {1, 1}};
    // A bare FntPath and not the Path wrapper, because the vectors own these arrays and nothing
    // may free them through the path.
    FntPath bad{bad_ops.data(), 2, 2, bad_pts.data(), 2, 2};
    Path out;
    EXPECT_EQ(fnt_path_flatten(&bad, 0.1, &out.p), FNT_ERR_ARG);
    double l;
    // Bounds of an empty path are an argument error, and edges the caller does not want may be
    // null. The expected result depends on whether the refused flatten left points behind.
    EXPECT_EQ(fnt_path_bounds(&out.p, &l, nullptr, nullptr, nullptr),
              out.p.point_count ? FNT_OK : FNT_ERR_ARG);
}

TEST(FontCreate, MissingStylesAreSimulated) {
    // A family with a single upright regular face.
    const char16_t* name = u"DejaVu Math TeX Gyre";
    FntFaceInfo info;
    // An unknown name resolves to a default family, so the test also skips when another family
    // answers.
    if (fnt_resolve(name, 700, 1, FNT_ANSI_CHARSET, &info) != FNT_OK || u16(info.family) != name)
        GTEST_SKIP() << "no single-style family installed";
    EXPECT_TRUE(info.synthetic_bold);
    EXPECT_TRUE(info.synthetic_italic);
    Font plain(logfont(name, -240));
    Font styled(logfont(name, -240, 700, 1));
    double a = 0, b = 0;
    ASSERT_EQ(fnt_char_advances(plain.f, u"x", 1, &a), FNT_OK);
    ASSERT_EQ(fnt_char_advances(styled.f, u"x", 1, &b), FNT_OK);
    // Made-up bold widens the advance: 240 / 24 = 10 pixels.
    EXPECT_NEAR(b - a, 10.0, 0.05);  // a 24th of the em
    // The slant moves every point right by a fifth of its height.
    Font upright(logfont(name, -240));
    Font slanted(logfont(name, -240, 0, 1));
    Path p, q;
    ASSERT_EQ(fnt_text_path(upright.f, u"l", 1, nullptr, 0, 0, FNT_TA_BASELINE, &p.p), FNT_OK);
    ASSERT_EQ(fnt_text_path(slanted.f, u"l", 1, nullptr, 0, 0, FNT_TA_BASELINE, &q.p), FNT_OK);
    // The slant must keep the structure of the outline, since the loop compares the points
    // pairwise.
    ASSERT_EQ(p.p.point_count, q.p.point_count);
    ASSERT_GT(p.p.point_count, 0u);
    for (std::size_t i = 0; i < p.p.point_count; ++i) {
        // y is negative above the base line, so subtracting a fifth of it moves the point right:
        // at y = -100 it shifts by 20. Points on the base line stay put.
        EXPECT_NEAR(q.p.points[i].x, p.p.points[i].x - 0.2 * p.p.points[i].y, 1e-9);
        EXPECT_NEAR(q.p.points[i].y, p.p.points[i].y, 1e-9);
    }
}

TEST(FontCache, FacesAreSharedAndReleased) {
    REQUIRE_LIBERATION();
    // Drops what earlier tests left open, so that the counts below belong to this test.
    fnt_release_all();
    {
        std::vector<FntFont*> fonts;
        for (int i = 0; i < 40; ++i) {
            // Forty different heights spread over two families, two weights and two slants: the
            // size must not cost a face of its own, only the file and style may.
            FntLogFont lf =
                logfont(i % 2 ? u"Helvetica" : u"Courier", -(10 + i), i % 3 ? 400 : 700, i % 5 == 0);
            FntFont* f = nullptr;
            ASSERT_EQ(fnt_create(&lf, &f), FNT_OK);
            fonts.push_back(f);
        }
        EXPECT_GE(fnt_live_fonts(), 40);
        EXPECT_LE(fnt_open_faces(), 8);  // two families, four styles each at most
        for (FntFont*& f : fonts) fnt_destroy(&f);
    }
    EXPECT_EQ(fnt_live_fonts(), 0);
    // Open faces are expected to be gone only after this call; the test asks nothing about them
    // right after the last font is destroyed.
    fnt_release_all();
    EXPECT_EQ(fnt_open_faces(), 0);
    // Everything starts again on the next use.
    Font again(logfont(u"Times", -12));
    EXPECT_EQ(again.metrics().height > 0, true);
}

// What a font gives: its metrics, advances and outlines of a text, and its face.
struct FontOutput {
    // Kept as a plain list, so that the defaulted comparison covers every value.
    std::vector<std::int32_t> metrics;
    std::vector<double> advances, points;
    std::u16string face;
    // Compares the doubles exactly. A reused font must give the very same numbers, not merely
    // close ones.
    bool operator==(const FontOutput&) const = default;
};

// Makes and destroys its own font on each call, so two calls in a row send the second through
// whatever the first one released.
FontOutput output_of(const FntLogFont& lf) {
    FontOutput out;
    Font font(lf);
    const FntMetrics m = font.metrics();
    out.metrics = {m.height,
                   m.ascent,
                   m.descent,
                   m.internal_leading,
                   m.external_leading,
                   m.ave_char_width,
                   m.max_char_width,
                   m.weight,
                   m.em_height,
                   m.cap_height,
                   m.x_height,
                   m.underline_position,
                   m.underline_thickness,
                   m.strikeout_position,
                   m.strikeout_size};
    out.advances.resize(5);
    EXPECT_EQ(fnt_char_advances(font.f, u"Hello", 5, out.advances.data()), FNT_OK);
    Path path;
    EXPECT_EQ(fnt_text_path(font.f, u"Ab_", 3, nullptr, 10, 20, FNT_TA_BASELINE, &path.p), FNT_OK);
    for (std::size_t i = 0; i < path.p.point_count; ++i) {
        out.points.push_back(path.p.points[i].x);
        out.points.push_back(path.p.points[i].y);
    }
    // Copies the name while the font is still alive, because the face information is reached
    // through the font.
    out.face = u16(fnt_face(font.f)->face_name);
    return out;
}

// A font made again soon after one was released (a text measured at one size and drawn at
// another) gives what a font made anew gives, whatever was released before it.
TEST(FontCache, AFontMadeAgainGivesWhatANewOneGives) {
    REQUIRE_LIBERATION();
    auto turned = [](FntLogFont lf, int escapement, int orientation, int width = 0) {
        lf.escapement = escapement;
        lf.orientation = orientation;
        lf.width = width;
        return lf;
    };
    // Neighbouring entries mostly differ in one respect, such as angle, weight or glyph
    // orientation, so a value carried over from a released font would show up as a difference.
    const std::vector<FntLogFont> fonts = {
        logfont(u"Arial", 2048),
        turned(logfont(u"Arial", -87), 1234, 1234),
        turned(logfont(u"Arial", -87), 450, 450),  // the same size at another angle
        turned(logfont(u"Arial", -87), 450, 3300),
        turned(logfont(u"Arial", -87, 700), 1234, 1234),
        turned(logfont(u"Arial", -40, 700, 1), 300, 0, 17),
        turned(logfont(u"Times New Roman", -60, 0, 1), 2700, 2700),
        turned(logfont(u"Courier", 30), 0, 900),
        logfont(u"No Such Face", -25),
    };
    // Takes the reference output with everything released, then repeats it after each ordered pair
    // of earlier fonts, the font itself included. Nine fonts make 9 * 9 * 9 = 729 runs.
    for (const FntLogFont& after : fonts) {
        fnt_release_all();
        const FontOutput fresh = output_of(after);
        for (const FntLogFont& before1 : fonts) {
            for (const FntLogFont& before2 : fonts) {
                fnt_release_all();
                // Each laid out a text first: a font keeps the text it laid out last.
                const auto lay_out = [](const FntLogFont& lf) {
                    Font font(lf);
                    double adv[5];
                    EXPECT_EQ(fnt_char_advances(font.f, u"Hello", 5, adv), FNT_OK);
                };
                lay_out(before1);
                lay_out(before2);
                EXPECT_TRUE(output_of(after) == fresh);
                EXPECT_TRUE(output_of(after) == fresh);  // the same font again, taken back whole
            }
        }
    }
    fnt_release_all();
    EXPECT_EQ(fnt_live_fonts(), 0);
    EXPECT_EQ(fnt_open_faces(), 0);
}

// A font lays out each text as it did the first time, whatever it laid out between.
TEST(FontCache, ATextLaidOutAgainGetsItsOwnAdvances) {
    REQUIRE_LIBERATION();
    Font font(logfont(u"Arial", -37));
    // "Help!" has the length and the first three letters of "Hello", so neither is enough to
    // recognise a text already laid out. The pair and the empty text are the special cases between
    // the repeats.
    const std::u16string texts[] = {u"Hello", u"Help!", u"Hello", u"W\xD83D\xDE00i",
                                    u"iiiii", u"",      u"Hello", u"Hello"};
    std::vector<std::vector<double>> first(std::size(texts));
    for (int round = 0; round < 2; ++round) {
        for (std::size_t t = 0; t < std::size(texts); ++t) {
            // The extra slot keeps the vector from being empty even for the empty text, so an
            // empty first[t] can only mean that nothing was recorded yet.
            std::vector<double> adv(texts[t].size() + 1, -1.0);
            ASSERT_EQ(fnt_char_advances(font.f, texts[t].data(), texts[t].size(), adv.data()), FNT_OK);
            if (round == 0 && first[t].empty()) first[t] = adv;
            EXPECT_EQ(adv, first[t]) << "text " << t << ", round " << round;
        }
    }
    // Guards against a layout that gives every text the same advances, which the comparisons above
    // would accept.
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(first[2], first[0]);
    EXPECT_EQ(first[6], first[0]);
    EXPECT_EQ(first[7], first[0]);  // laid out twice in a row
}

// A font made from one released before it, and a text laid out by another font of the same face
// just before (a text measured at one size and drawn at another, at its own angle), give the
// advances and metrics a font laying the text out alone gives, at its own size, style and angle.
TEST(FontCache, ATextLaidOutByAnotherFontOfTheFaceGetsItsOwnAdvances) {
    REQUIRE_LIBERATION();
    const char16_t* const single = u"DejaVu Math TeX Gyre";  // bold made up when installed
    const auto at = [](FntLogFont lf, int escapement, int orientation, int width = 0) {
        lf.escapement = escapement;
        lf.orientation = orientation;
        lf.width = width;
        return lf;
    };
    const FntLogFont fonts[] = {
        logfont(u"Arial", -37),
        at(logfont(u"Arial", -37), 300, 300),  // the same size at another angle
        at(logfont(u"Arial", -37), 300, 0),
        at(logfont(u"Arial", -37), 0, 0, 9),  // narrower
        logfont(u"Arial", 2048),
        logfont(u"Arial", -87, 0, 1),
        logfont(u"Arial", -40, 700),
        logfont(single, -240),
        logfont(single, -240, 700),
        logfont(u"No Such Face", 25),
    };
    // The last two texts hold half a surrogate pair, a high one at the end and a low one at the
    // start, which must also be laid out the same way every time.
    const std::u16string texts[] = {u"Hello", u"W\xD83D\xDE00i", u"ab\xD83D", u"\xDE00x"};
    struct Output {
        std::vector<double> advances;
        std::vector<std::int32_t> metrics;
        std::vector<double> box;
        bool operator==(const Output&) const = default;
    };
    // Uses a fresh font for each call and collects advances, metrics and the corners of the text
    // box, since a value left from another size or angle might show in just one of them.
    const auto output_of = [](const FntLogFont& lf, const std::u16string& text) {
        Font font(lf);
        Output out;
        out.advances.assign(text.size(), -1.0);
        EXPECT_EQ(fnt_char_advances(font.f, text.data(), text.size(), out.advances.data()), FNT_OK);
        const FntMetrics m = font.metrics();
        out.metrics = {m.height, m.ascent, m.descent, m.ave_char_width, m.max_char_width, m.em_height};
        FntPoint corners[4];
        EXPECT_EQ(fnt_text_box(font.f, text.data(), text.size(), nullptr, 0, 0, FNT_TA_BASELINE, corners),
                  FNT_OK);
        for (const FntPoint& p : corners) out.box.insert(out.box.end(), {p.x, p.y});
        return out;
    };
    const FntLogFont other = logfont(u"Courier", 12);  // released between, of another face
    for (const std::u16string& text : texts) {
        for (const FntLogFont& second : fonts) {
            fnt_release_all();
            const Output alone = output_of(second, text);
            for (const FntLogFont& first : fonts) {
                // Starts clean for each pair, so that only the fonts named below can influence the
                // second one.
                fnt_release_all();
                output_of(first, text);
                output_of(other, u"x");
                EXPECT_TRUE(output_of(second, text) == alone);
                // The other font of the face now ends on the same text again after a different
                // one. "Help" shares its first three letters with "Hello".
                output_of(first, u"Help");  // another text between
                output_of(other, u"x");
                output_of(first, text);
                EXPECT_TRUE(output_of(second, text) == alone);
            }
        }
    }
    fnt_release_all();
    EXPECT_EQ(fnt_live_fonts(), 0);
}

TEST(FontInstalled, ListsTheOutlineFacesInFileOrder) {
    REQUIRE_LIBERATION();
    struct Seen {
        std::vector<FntInstalledFace> faces;
        // The number of faces after which the visitor asks to stop; 0 lets the listing run to its
        // end.
        std::size_t stop_after = 0;
    } seen;
    // Captures nothing, so it converts to the plain function pointer the call takes; its state
    // comes in through context.
    auto visit = [](const FntInstalledFace* f, void* context) {
        auto* s = static_cast<Seen*>(context);
        // Stores a copy of the record, so the test does not depend on how long the one passed in
        // stays valid.
        s->faces.push_back(*f);
        // A result other than 0 ends the listing.
        return s->stop_after && s->faces.size() >= s->stop_after ? 1 : 0;
    };
    ASSERT_EQ(fnt_installed_faces(visit, &seen), FNT_OK);
    // The private configuration holds the twelve Liberation faces.
    ASSERT_EQ(seen.faces.size(), 12u);
    for (std::size_t i = 1; i < seen.faces.size(); ++i)
        EXPECT_LT(std::strcmp(seen.faces[i - 1].file, seen.faces[i].file), 0);
    FntFaceInfo sans;
    ASSERT_EQ(fnt_resolve(u"Liberation Sans", 0, 0, FNT_ANSI_CHARSET, &sans), FNT_OK);
    const auto it = std::find_if(seen.faces.begin(), seen.faces.end(), [&](const FntInstalledFace& f) {
        return std::strcmp(f.file, sans.file) == 0;
    });
    // Must stop the test on failure, because the iterator is dereferenced next.
    ASSERT_NE(it, seen.faces.end());
    EXPECT_EQ(it->face_index, 0);
    EXPECT_EQ(u16(it->family), u"Liberation Sans");
    EXPECT_EQ(u16(it->style), u"Regular");

    // A listing ended by the visitor still counts as a success, with exactly the two faces seen so
    // far.
    Seen first{{}, 2};
    ASSERT_EQ(fnt_installed_faces(visit, &first), FNT_OK);
    EXPECT_EQ(first.faces.size(), 2u);
    EXPECT_EQ(fnt_installed_faces(nullptr, nullptr), FNT_ERR_ARG);
}

}  // namespace
