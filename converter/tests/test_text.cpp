// The converter's fonts, text and private comments: EMF fixtures made with our
// EMF writer, converted, and the CGM read back element by element.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "converter/tests/convert_support.h"
#include "converter/vexline.h"
#include "converter/vexline_state.h"
#include "interpreter/testing/reader_support.h"
#include "platform/emf/emf_comment.h"
#include "platform/emf/emf_writer.h"
#include "tests/support/tmpdir.h"

using convert_test::be32;
using convert_test::Element;
using convert_test::file_bytes;
using convert_test::make_emf;
using convert_test::options;
using convert_test::put32;
using convert_test::with_records;

namespace {

// Converted with the option bits, profile and version given.
struct Converted : convert_test::Converted {
    // The arguments go through options() into the base class, and the tests read result and the
    // elements straight after construction. version4 set to 1 asks for a version-4 metafile, which
    // the WebCGM test depends on.
    explicit Converted(const Bytes& emf, int bits = 0, int profile = 0, int version4 = 0)
        : convert_test::Converted(emf, options(bits, profile, version4)) {}
    // TEXT and RESTRICTED TEXT in the body.
    std::vector<const Element*> texts() const {
        // Class 0, id 4 is BEGIN PICTURE BODY. Elements ahead of it are passed over, so nothing in
        // the metafile or picture descriptor can count as text. The pointers refer into els and
        // hold only as long as this object does.
        std::vector<const Element*> out;
        bool in = false;
        for (const auto& e : els) {
            if (e.cls == 0 && e.id == 4) in = true;
            if (in && e.cls == 4 && (e.id == 4 || e.id == 5)) out.push_back(&e);
        }
        return out;
    }
};

// Reads a big-endian 16-bit value. The cast back to 16 bits restores the sign: the bytes F4 46
// give 62534 as an int and -3002 after the cast. The caller must make sure that at + 1 is inside
// b.
int be16(const Bytes& b, std::size_t at) {
    return static_cast<std::int16_t>((b[at] << 8) | b[at + 1]);
}
// Reads a big-endian IEEE single. The bits are copied with memcpy because reading the integer
// through a float pointer would break the aliasing rules.
float bef(const Bytes& b, std::size_t at) {
    const std::uint32_t u = static_cast<std::uint32_t>(be32(b, at));
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
// Reads a CGM string: one length byte, then the characters. An offset at or past the end gives an
// empty string, so a missing string shows up as a failed comparison and not as a read outside the
// buffer.
std::string string_at(const Bytes& b, std::size_t at) {
    if (at >= b.size()) return "";
    std::size_t n = b[at++];
    // Length byte 255 announces a 16-bit length whose top bit is a continuation flag, hence the
    // mask. The 1,024-character test takes this path: FF 04 00 gives n = 1024. Only the first part
    // of a continued string is read.
    if (n == 255 && at + 2 <= b.size()) {
        n = ((b[at] << 8) | b[at + 1]) & 0x7FFF;
        at += 2;
    }
    // The end is clamped to the buffer, so a length that runs past the parameters gives a shorter
    // string.
    return std::string(b.begin() + static_cast<long>(at),
                       b.begin() + static_cast<long>(std::min(b.size(), at + n)));
}
// The string of TEXT (after point and flag) or RESTRICTED TEXT (after box, point and flag).
std::string text_string(const Element& e) {
    // Coordinates take 32 bits here. TEXT has a point (8 bytes) and a flag (2), so its string
    // starts at 10; RESTRICTED TEXT puts the box width and height (8 more) in front, which makes
    // 18.
    return string_at(e.params, e.id == 4 ? 10 : 18);
}

// A negative height asks for the character height, a positive one for the cell height, as in GDI.
// The fields not set here stay zero, and tests that need width, escapement or underline change the
// returned copy.
EmfLogFont logfont(const char16_t* face, int height = -20, int weight = 400, int italic = 0,
                   int charset = 0) {
    EmfLogFont lf{};
    lf.height = height;
    lf.weight = weight;
    lf.italic = static_cast<std::uint8_t>(italic);
    lf.char_set = static_cast<std::uint8_t>(charset);
    // Stopping at 31 characters leaves the last place of a 32-character face name at the zero set
    // by the braces, so a long name still ends.
    for (int i = 0; face[i] && i < 31; ++i) lf.face_name[i] = face[i];
    return lf;
}

// The create record has to come first, because it returns the handle that the select record names.
// Each call makes a new font object, and the text records after it use that font.
void select_font(EmfWriter* w, const EmfLogFont& lf) {
    emf_select_object(w, static_cast<std::uint32_t>(emf_create_font(w, &lf)));
}

TEST(Fonts, FaceMapping) {
    struct Case {
        const char16_t* face;
        // -1 stands for a face with no mapping, while an empty name gives 0, so the two results
        // must stay distinct.
        int index;
    };
    // The near misses matter as much as the hits: "Hershey Simplex" and "NBS Simplex" both give
    // 16, but both prefixes together, or "Hershey" alone, give -1. Style words in the name move
    // the index too: Times New Roman is 5, and with Bold Italic it is 8.
    const Case cases[] = {
        {u"Times New Roman", 5},
        {u"Arial Black", 1},
        {u"Hershey Simplex", 16},
        {u"NBS Simplex", 16},
        {u"NBS Hershey Simplex", -1},
        {u"Wingdings", -1},
        {u"Courier New", 9},
        {u"Tahoma", 1},
        {u"MS Sans Serif", 14},
        {u"Hershey Gothic German", 27},
        {u"Times New Roman Bold Italic", 8},
        {u"", 0},
        {u"Hershey", -1},
    };
    for (const Case& k : cases) {
        std::u16string face = k.face;
        // The face is narrowed to char just to label a failure; this works because the faces in
        // the table are plain ASCII.
        EXPECT_EQ(vexline_font_index(&face), k.index) << std::string(face.begin(), face.end());
    }
}

// The font index a conversion writes for the text of one font.
TEST(Fonts, SelectionGivesTheFontIndex) {
    struct Case {
        const char* what;
        EmfLogFont lf;
        int bits;
        int index;  // 0: written as glyph figures
    };
    // Bit 1 in the options turns on outlines. The same font is tried with and without it:
    // Wingdings becomes figures with the bit and index 1 without. Character set 77 forces outlines
    // even for Times New Roman, while 204 leaves its index at 5. Weight 700 with italic takes
    // Helvetica from 1 to 4.
    const Case cases[] = {
        {"Wingdings with outlines", logfont(u"Wingdings"), 1, 0},
        {"Wingdings without", logfont(u"Wingdings"), 0, 1},
        {"a barcode face is Arial", logfont(u"3 of 9 Barcode"), 1, 1},
        {"Russian keeps its index", logfont(u"Times New Roman", -20, 400, 0, 204), 1, 5},
        {"Mac set with outlines", logfont(u"Times New Roman", -20, 400, 0, 77), 1, 0},
        {"Mac set without", logfont(u"Times New Roman", -20, 400, 0, 77), 0, 1},
        {"bold italic Helvetica", logfont(u"Helvetica", -20, 700, 1), 0, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const EmfLogFont lf = k.lf;
        const Bytes emf = make_emf([&](EmfWriter* w) {
            select_font(w, lf);
            emf_ext_text_out_w(w, 100, 100, 0, nullptr, u"Ab", 2, nullptr);
        });
        Converted cv(emf, k.bits);
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        const auto texts = cv.texts();
        const auto figures = cv.body(0, 8);
        // Text and figures exclude each other here. With index 0 there must be BEGIN FIGURE
        // elements (class 0, id 8) and no text; otherwise there is exactly one text element and
        // the index is checked.
        if (k.index == 0) {
            EXPECT_TRUE(texts.empty());
            EXPECT_FALSE(figures.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            const auto index = cv.body(5, 10);
            ASSERT_FALSE(index.empty());
            // The last TEXT FONT INDEX in the body is the one in force for the single text, so an
            // earlier one would not disturb the check.
            EXPECT_EQ(be16(index.back()->params, 0), k.index);
        }
    }
}

// Four fonts are each used by one text, so the font list and the index changes can be compared in
// order of use. Weight and slant become words after the face name: 700 with italic is "Bold
// Italic", 300 "Light" and 900 "Heavy".
TEST(Fonts, OwnNamesWithWeightWords) {
    const Bytes emf = make_emf([](EmfWriter* w) {
        select_font(w, logfont(u"Arial", -20, 700, 1));
        emf_ext_text_out_w(w, 100, 100, 0, nullptr, u"A", 1, nullptr);
        select_font(w, logfont(u"Arial", -20, 300));
        emf_ext_text_out_w(w, 100, 200, 0, nullptr, u"B", 1, nullptr);
        select_font(w, logfont(u"Arial", -20, 900));
        emf_ext_text_out_w(w, 100, 300, 0, nullptr, u"C", 1, nullptr);
        select_font(w, logfont(u"Caf\u00E9 \u0416"));
        emf_ext_text_out_w(w, 100, 400, 0, nullptr, u"D", 1, nullptr);
    });
    Converted cv(emf, VEXLINE_OPT_OWN_FONT_NAMES);
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    const auto list = cv.all(1, 13);
    ASSERT_EQ(list.size(), 1u);
    std::vector<std::string> names;
    // The font list is a run of strings, each with its length byte, so the step is the name's size
    // plus one: "Arial Light" is 11 characters and moves 12 bytes. An empty name still moves one
    // byte, so the loop ends. This holds for names shorter than 255 bytes.
    for (std::size_t at = 0; at < list[0]->params.size();) {
        names.push_back(string_at(list[0]->params, at));
        at += 1 + names.back().size();
    }
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "Arial Bold Italic");
    EXPECT_EQ(names[1], "Arial Light");
    EXPECT_EQ(names[2], "Arial Heavy");
    EXPECT_EQ(names[3], "");  // a name beyond 8 bits cannot be said
    const auto index = cv.body(5, 10);
    ASSERT_EQ(index.size(), 4u);
    // Font indices count from 1, so the third text has index 3 and means names[2], "Arial Heavy".
    EXPECT_EQ(be16(index[2]->params, 0), 3);
}

// A font object index of 4,096 or above abandons the conversion.
TEST(Fonts, ObjectIndexPastTheTableAbandons) {
    // The writer hands out small handles, so the large one is patched into the finished bytes
    // afterwards.
    Bytes emf = make_emf([](EmfWriter* w) {
        select_font(w, logfont(u"Arial"));
        emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"A", 1, nullptr);
    });
    // Walks the records by their headers: type at offset 0, size at offset 4, both little-endian.
    // Reading the low 16 bits is enough for the small records made here. The at + 12 bound also
    // covers the handle bytes patched below.
    for (std::size_t at = 0; at + 12 <= emf.size();) {
        const std::uint32_t type = emf[at] | emf[at + 1] << 8, size = emf[at + 4] | emf[at + 5] << 8;
        if (type == EMF_EXTCREATEFONTINDIRECTW) {
            // The object handle follows the 8-byte header. Writing 00 10 into its low bytes makes
            // it 0x1000; the upper two are already zero because the handle was small.
            emf[at + 8] = 0x00;
            emf[at + 9] = 0x10;  // 4,096
        }
        // A size of zero would leave the walk on the same record for ever.
        if (size == 0) break;
        at += size;
    }
    Converted cv(emf);
    EXPECT_EQ(cv.result, 0);
    // The reported failure must name the create record and not the select or text record that
    // follows it.
    EXPECT_EQ(vexline_last_failure().type, static_cast<std::uint32_t>(EMF_EXTCREATEFONTINDIRECTW));
}

TEST(Text, Attributes) {
    struct Case {
        const char* what;
        void (*draw)(EmfWriter*);
        void (*check)(const Converted&);
    };
    // Each case pairs a drawing with its check. Both are lambdas without captures, so that they
    // convert to plain function pointers. An ASSERT inside a check leaves that check alone, and
    // the loop goes on with the next case.
    const Case cases[] = {
        {"height 0 (on pixels of 0.001 VDC units) gives 200",
         [](EmfWriter* w) {
             EmfLogFont lf = logfont(u"Arial", 0);
             select_font(w, lf);
             emf_ext_text_out_w(w, 0, 0, 0, nullptr, u"A", 1, nullptr);
         },
         [](const Converted& cv) {
             const auto h = cv.body(5, 15);
             ASSERT_FALSE(h.empty());
             // The last CHARACTER HEIGHT is read, since that is the value in force when the text
             // is written.
             EXPECT_EQ(be32(h.back()->params, 0), 200);
         }},
        {"expansion of a narrow font",
         [](EmfWriter* w) {
             EmfLogFont lf = logfont(u"Arial", -40);
             lf.width = 9;  // about half the face's own average width
             select_font(w, lf);
             emf_ext_text_out_w(w, 100, 100, 0, nullptr, u"A", 1, nullptr);
         },
         [](const Converted& cv) {
             const auto e = cv.body(5, 12);
             ASSERT_EQ(e.size(), 1u);
             // The factor is about a half, but it depends on the width measured for the face, so
             // the test accepts a range and not an exact value.
             EXPECT_GT(bef(e[0]->params, 0), 0.3f);
             EXPECT_LT(bef(e[0]->params, 0), 0.7f);
         }},
        {"escapement turns the base line",
         [](EmfWriter* w) {
             EmfLogFont lf = logfont(u"Arial", -40);
             // The angles are in tenths of a degree, so 900 is a quarter turn anticlockwise. The
             // characters turn with the base line because orientation is set to the same value.
             lf.escapement = lf.orientation = 900;
             select_font(w, lf);
             emf_ext_text_out_w(w, 100, 100, 0, nullptr, u"A", 1, nullptr);
         },
         [](const Converted& cv) {
             const auto o = cv.body(5, 16);
             ASSERT_EQ(o.size(), 1u);
             // up (-1000, 0), base (0, 1000) in VDC with y up
             EXPECT_EQ(be32(o[0]->params, 0), -1000);
             // CHARACTER ORIENTATION holds up x, up y, base x and base y at offsets 0, 4, 8 and
             // 12, so these two checks read up x and base y.
             EXPECT_EQ(be32(o[0]->params, 12), 1000);
         }},
        {"a rotated world transform",
         [](EmfWriter* w) {
             select_font(w, logfont(u"Arial", -40));
             const float a = static_cast<float>(std::acos(-1.0) / 6);  // 30 degrees
             // The matrix sends the base direction (1, 0) to (cos, sin) = (0.866, 0.5) on the
             // y-down page. VDC has y up, so the second part changes sign, and scaled by 1000 the
             // base vector is (866, -500).
             EmfXform x{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
             emf_set_world_transform(w, &x);
             emf_ext_text_out_w(w, 100, 100, 0, nullptr, u"A", 1, nullptr);
         },
         [](const Converted& cv) {
             const auto o = cv.body(5, 16);
             ASSERT_EQ(o.size(), 1u);
             EXPECT_EQ(be32(o[0]->params, 8), 866);  // base turned down by 30 degrees on a y-down page
             EXPECT_EQ(be32(o[0]->params, 12), -500);
         }},
        {"alignment, right to left, score types",
         [](EmfWriter* w) {
             EmfLogFont lf = logfont(u"Arial", -40);
             lf.underline = 1;
             select_font(w, lf);
             emf_set_text_align(w, 2 | 8 | 0x100);  // right, bottom, right-to-left reading
             emf_ext_text_out_w(w, 100, 100, 0, nullptr, u"A", 1, nullptr);
         },
         [](const Converted& cv) {
             const auto a = cv.body(5, 18);
             ASSERT_FALSE(a.empty());
             // In TEXT ALIGNMENT the horizontal value 3 is right and the vertical value 5 is
             // bottom, matching the flags 2 and 8 set above. The reading flag 0x100 shows up
             // separately, as the one TEXT PATH.
             EXPECT_EQ(be16(a.back()->params, 0), 3);
             EXPECT_EQ(be16(a.back()->params, 2), 5);
             EXPECT_EQ(cv.body(5, 17).size(), 1u);  // TEXT PATH
             const auto s = cv.body(5, 41);
             ASSERT_EQ(s.size(), 1u);
             // The parameters are pairs of 16-bit values, score type and state. Offsets 0 and 2
             // are the first pair, for underline; offset 6 is the state of the second pair, for
             // strike-out.
             EXPECT_EQ(be16(s[0]->params, 0), 1);
             EXPECT_EQ(be16(s[0]->params, 2), 1);  // underline on
             EXPECT_EQ(be16(s[0]->params, 6), 0);  // strike-out off
         }},
        {"opaque option 2 fills the rectangle, 6 does not",
         [](EmfWriter* w) {
             select_font(w, logfont(u"Arial", -40));
             const EmfRect r{10, 10, 200, 60};
             // Option 2 is ETO_OPAQUE, and 6 adds ETO_CLIPPED (4) to it. Both calls pass the same
             // rectangle, so the expected count of one RECTANGLE shows that just one of them was
             // filled.
             emf_ext_text_out_w(w, 20, 20, 2, &r, u"A", 1, nullptr);
             emf_ext_text_out_w(w, 20, 120, 6, &r, u"B", 1, nullptr);
         },
         [](const Converted& cv) { EXPECT_EQ(cv.body(4, 11).size(), 1u); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The page for the height 0 case is chosen by the start of its label. Changing those first
        // eight characters would send the case to the ordinary page, where its expected 200 no
        // longer belongs.
        const bool tiny = std::strncmp(k.what, "height 0", 8) == 0;
        Converted cv(make_emf(k.draw, tiny ? 1000000 : 1000, tiny ? 10 : 100));
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        k.check(cv);
    }
}

TEST(Text, Records) {
    // 1,024 characters are written, 1,025 abandon.
    for (std::uint32_t n : {1024u, 1025u}) {
        const Bytes emf = make_emf([&](EmfWriter* w) {
            select_font(w, logfont(u"Arial"));
            // The string is built to the exact count under test, so the count in the record and
            // its characters agree and only the limit decides the result.
            const std::u16string s(n, u'x');
            emf_ext_text_out_w(w, 10, 10, 0, nullptr, s.data(), n, nullptr);
        });
        Converted cv(emf);
        EXPECT_EQ(cv.result, n == 1024 ? 1 : 0);
        if (n == 1024) {
            ASSERT_EQ(cv.texts().size(), 1u);
            // A string this long no longer fits the one-byte length, so this check also runs the
            // 16-bit branch of string_at.
            EXPECT_EQ(text_string(*cv.texts()[0]).size(), 1024u);
        }
    }
    // A space given three times its width becomes three spaces.
    {
        const Bytes emf = make_emf([](EmfWriter* w) {
            select_font(w, logfont(u"Arial", -20));
            // One advance for each character of "a b". Only the middle one is stretched, so the
            // extra spaces can come from nowhere but the space.
            const std::int32_t dx[3] = {10, 18, 10};
            emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"a b", 3, dx);
        });
        // The space of Arial at 20 pixels is about 6 pixels wide: 18 gives three.
        Converted cv(emf);
        ASSERT_EQ(cv.result, 1);
        // No restricted text option is given here, yet a text with its own advances is expected as
        // RESTRICTED TEXT.
        const auto rt = cv.body(4, 5);
        ASSERT_EQ(rt.size(), 1u);
        EXPECT_EQ(text_string(*rt[0]), "a   b");
    }
    // Glyph indices back to characters; option 32 writes restricted text; 8-bit text is unsigned.
    {
        const Bytes emf = make_emf([](EmfWriter* w) {
            select_font(w, logfont(u"Arial", -20));
            // Option 0x10 is ETO_GLYPH_INDEX: the 16-bit values are glyph numbers and not
            // characters. In Arial both lie 0x1D below the character code: 0x24 is A (0x41) and
            // 0x48 is e (0x65).
            emf_ext_text_out_w(w, 10, 10, 0x10, nullptr, u"\x0024\x0048", 2, nullptr);  // glyphs of A and e
            // E9 is above 0x7F and negative where char is signed. Widened with its sign it would
            // become U+FFE9 and not U+00E9, which is why the accent is in the string.
            emf_ext_text_out_a(w, 10, 100, 0, nullptr, "caf\xE9", 4, nullptr);
        });
        Converted cv(emf, VEXLINE_OPT_RESTRICTED_TEXT);
        ASSERT_EQ(cv.result, 1);
        const auto rt = cv.body(4, 5);
        ASSERT_EQ(rt.size(), 2u);
        EXPECT_EQ(text_string(*rt[0]), "Ae");
        EXPECT_EQ(text_string(*rt[1]), "caf\xE9");
        EXPECT_TRUE(cv.body(4, 4).empty());
    }
    // Option 64: every text as figures of POLYBEZIER and NEW REGION.
    {
        const Bytes emf = make_emf([](EmfWriter* w) {
            select_font(w, logfont(u"Times New Roman", -30));
            emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"Ob", 2, nullptr);
        });
        Converted cv(emf, VEXLINE_OPT_ALL_OUTLINES);
        ASSERT_EQ(cv.result, 1);
        EXPECT_TRUE(cv.texts().empty());
        // One figure for each character, so "Ob" gives two.
        EXPECT_EQ(cv.body(0, 8).size(), 2u);   // BEGIN FIGURE
        EXPECT_GE(cv.body(4, 26).size(), 4u);  // O and b: two contours each
        // Contours are kept apart by NEW REGION (class 3, id 10), and there must be as many of
        // them as there are POLYBEZIER elements. The contour count above is a lower bound because
        // a contour may need more than one element.
        EXPECT_EQ(cv.body(4, 26).size(), cv.body(3, 10).size());
    }
}

// Text beyond U+00FF without option 8 keeps its low byte, and the end of
// the conversion says how many characters changed; option 8 keeps them.
TEST(Text, NarrowedCharactersAreCounted) {
    // Three characters lie beyond U+00FF: U+65E5, U+672C and U+2014. U+00E9 fits in 8 bits, so it
    // is neither changed nor counted.
    const Bytes emf = make_emf([](EmfWriter* w) {
        select_font(w, logfont(u"Arial", -20));
        emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"\u65E5\u672C ab", 5, nullptr);
        emf_ext_text_out_w(w, 10, 100, 0, nullptr, u"caf\u00E9 \u2014", 6, nullptr);
    });
    Converted narrow(emf);
    ASSERT_EQ(narrow.result, 1) << vexline_last_failure().message;
    ASSERT_EQ(narrow.texts().size(), 2u);
    // The low bytes are E5 and 2C. In the literals the space after a hex escape also ends it;
    // without it, the a and b of "ab" would be read as more hex digits.
    EXPECT_EQ(text_string(*narrow.texts()[0]), "\xE5\x2C ab");
    EXPECT_EQ(text_string(*narrow.texts()[1]), "caf\xE9 \x14");
    // The count covers the whole conversion: two changed characters in the first text and one in
    // the second give a single note with 3. This check must come before the next conversion, after
    // which the note is expected to be gone.
    EXPECT_EQ(convert_test::notes_with("3 characters beyond U+00FF"), 1);
    Converted wide(emf, VEXLINE_OPT_UTF16_TEXT);
    ASSERT_EQ(wide.result, 1) << vexline_last_failure().message;
    EXPECT_EQ(convert_test::notes_with("beyond U+00FF"), 0);
}

TEST(Text, SmallTextOut) {
    // The three records cover the layouts: 8-bit characters with a clip rectangle, 16-bit without
    // one, and 8-bit without one. The rectangle sits ahead of the characters, so a wrong guess
    // about it would shift the text.
    const Bytes emf = make_emf([](EmfWriter* w) {
        select_font(w, logfont(u"Arial"));
        const EmfRect clip{0, 0, 500, 500};
        emf_small_text_out(w, 10, 10, EMF_ETO_SMALL_CHARS, &clip, u"Eight", 5);
        emf_small_text_out(w, 10, 60, EMF_ETO_NO_RECT, nullptr, u"Sixteen", 7);
        emf_small_text_out(w, 10, 90, EMF_ETO_NO_RECT | EMF_ETO_SMALL_CHARS, nullptr, u"\u00E9t\u00E9", 3);
    });
    Converted cv(emf);
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    const auto t = cv.body(4, 4);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(text_string(*t[0]), "Eight");
    EXPECT_EQ(text_string(*t[1]), "Sixteen");
    EXPECT_EQ(text_string(*t[2]), "\xE9t\xE9");
    // A count past the record is refused by the reader.
    EmfRecord rec;
    // The record is built by hand because it must contradict itself. Without a rectangle the fixed
    // fields end at byte 36, so 44 bytes leave room for 8 one-byte characters, and the count at
    // offset 16 says 9. Byte 21 is the second byte of the options, so 0x03 there means 0x0300.
    std::vector<std::uint8_t> raw(44, 0);
    raw[0] = EMF_SMALLTEXTOUT;
    raw[4] = 44;
    raw[16] = 9;
    raw[21] = 0x03;  // NO_RECT | SMALL_CHARS
    rec.type = EMF_SMALLTEXTOUT;
    rec.size = 44;
    rec.data = raw.data();
    EmfTextRecord out;
    // rec only points at raw, so raw has to outlive this call.
    EXPECT_NE(emf_get_small_text(rec, &out), EMF_OK);
}

TEST(Text, CorpusSmallTextOut) {
    const std::string path = std::string(LUMBREL_CORPUS_DIR) + "/emf/libuemf/test_libuemf_ref.emf";
    // A checkout without the corpus skips the test and does not fail it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing the corpus file " << path;
    Converted cv(file_bytes(path));
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    std::vector<std::string> texts;
    // TEXT and RESTRICTED TEXT are gathered into one list, because the test asks whether the
    // strings survive and not which element carries them.
    for (const auto* e : cv.body(4, 4)) texts.push_back(text_string(*e));
    for (const auto* e : cv.body(4, 5)) texts.push_back(text_string(*e));
    auto has = [&](const char* s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
    EXPECT_TRUE(has("Text8 from U_EMRSMALLTEXTOUT"));
    EXPECT_TRUE(has("Text16 from U_EMRSMALLTEXTOUT"));
}

// ---- comments ----

Bytes words(std::initializer_list<std::int32_t> v) {
    // Comment blocks are made of little-endian 32-bit words: 1 becomes 01 00 00 00. The cast to
    // unsigned comes before the shift so that negative values such as -1 give their plain two's
    // complement bytes.
    Bytes b;
    for (std::int32_t x : v)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(x) >> (8 * i)));
    return b;
}
// Appends the eight bytes of a double, low byte first, so 1.0 ends in F0 3F. Nothing is padded,
// and the double starts wherever the block ends at that point.
void add_double(Bytes* b, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    for (int i = 0; i < 8; ++i) b->push_back(static_cast<unsigned char>(u >> (8 * i)));
}

TEST(Comments, GeneralAndPipBlocks) {
    struct Case {
        const char* what;
        std::vector<Bytes> blocks;
        int profile;
        void (*check)(const Converted&);
    };
    // The same two limits are written in both orders. The case that uses these blocks expects
    // identical output from them, so the converter has to sort the values and not copy them.
    Bytes pip_boundaries = words({EMF_COMMENT_PIP_BG_BOUNDARIES, 0});
    add_double(&pip_boundaries, 1.0);
    add_double(&pip_boundaries, 5.0);
    Bytes pip_boundaries_down = words({EMF_COMMENT_PIP_BG_BOUNDARIES, 0});
    add_double(&pip_boundaries_down, 5.0);
    add_double(&pip_boundaries_down, 1.0);
    // A trace at (100, 100): 3 int16 samples and 3 byte colours in each list.
    Bytes trace = words({EMF_COMMENT_PIP_TRACE, 100, 100, 0});
    add_double(&trace, 2.5);
    for (std::int32_t v : {3, 0, 3, 4, 3, 4}) {
        const Bytes w = words({v});
        trace.insert(trace.end(), w.begin(), w.end());
    }
    // The first six bytes are the samples 1, 2 and 3 as little-endian int16; the single bytes come
    // after them.
    for (int v : {1, 0, 2, 0, 3, 0, 1, 2, 3, 4, 5, 6, 0, 0}) trace.push_back(static_cast<unsigned char>(v));

    const Case cases[] = {
        {"a repeated line width mode writes nothing",
         {words({EMF_COMMENT_LINE_WIDTH_MODE, 1}), words({EMF_COMMENT_LINE_WIDTH_MODE, 1})},
         0,
         [](const Converted& cv) { EXPECT_EQ(cv.body(2, 3).size(), 1u); }},
        {"three PIP colours are entries 256 to 258",
         {words({EMF_COMMENT_PIP_COLOURS, 3, 0x0000FF, 0x00FF00, 0xFF0000})},
         1,
         [](const Converted& cv) {
             // Each colour gets its own COLOUR TABLE element: a 16-bit start index, then red,
             // green and blue. The input has red in its low byte, so 0xFF0000 is blue and its 255
             // lands in byte 4.
             const auto t = cv.body(5, 34);
             ASSERT_EQ(t.size(), 3u);
             EXPECT_EQ(be16(t[0]->params, 0), 256);
             EXPECT_EQ(be16(t[2]->params, 0), 258);
             EXPECT_EQ(t[2]->params[4], 255);  // blue
         }},
        {"a colour count past the block stops at the block",
         {words({EMF_COMMENT_PIP_COLOURS, 1000000, 0x0000FF})},
         1,
         [](const Converted& cv) { EXPECT_EQ(cv.body(5, 34).size(), 1u); }},
        {"PIP codes are not read without the PIP profile",
         {words({EMF_COMMENT_PIP_COLOURS, 1, 0x0000FF})},
         0,
         [](const Converted& cv) { EXPECT_TRUE(cv.body(5, 34).empty()); }},
        {"an ellipse block",
         {words({EMF_COMMENT_ELLIPSE, 0, 0, 200, 100, 200, 50, 100, 0, 100, 50, 0, 0, 0, 0, 0, 0})},
         0,
         [](const Converted& cv) { EXPECT_EQ(cv.body(4, 17).size(), 1u); }},
        {"a short ellipse block is skipped",
         {words({EMF_COMMENT_ELLIPSE, 0, 0, 200, 100})},
         0,
         [](const Converted& cv) { EXPECT_TRUE(cv.body(4, 17).empty()); }},
        {"restricted text box and character height",
         {words({EMF_COMMENT_RESTRICTED_TEXT, 300, 40, 4}), words({EMF_COMMENT_CHAR_HEIGHT, 25})},
         0,
         [](const Converted& cv) {
             const auto rt = cv.body(4, 5);
             ASSERT_EQ(rt.size(), 1u);
             EXPECT_EQ(be32(rt[0]->params, 0), 3000);  // 300 pixels of 10 VDC units
             EXPECT_EQ(be32(rt[0]->params, 4), 400);
             const auto type = cv.body(5, 42);
             ASSERT_FALSE(type.empty());
             EXPECT_EQ(be16(type.back()->params, 0), 4);
             // The height block is scaled like the box: 25 pixels of 10 units make 250.
             EXPECT_EQ(be32(cv.body(5, 15).back()->params, 0), 250);
         }},
        {"boundaries: the larger first, in either order",
         {pip_boundaries, pip_boundaries_down},
         1,
         [](const Converted& cv) {
             const auto e = cv.body(6, 1);
             ASSERT_EQ(e.size(), 2u);
             for (const Element* x : e) {
                 const Bytes& p = x->params;
                 ASSERT_GE(p.size(), 8u);
                 // The two limits are the last eight bytes of the ESCAPE, written as 32-bit floats
                 // although the block holds doubles. Reading from the end avoids depending on the
                 // length of what precedes them.
                 EXPECT_EQ(bef(p, p.size() - 8), 5.0f);
                 EXPECT_EQ(bef(p, p.size() - 4), 1.0f);
             }
         }},
        {"display mode flags 0b1010 give the modes 2 and 4",
         {words({EMF_COMMENT_PIP_DISPLAY_MODES, 0b1010})},
         1,
         [](const Converted& cv) {
             const auto e = cv.body(6, 1);
             ASSERT_EQ(e.size(), 1u);
             const Bytes& p = e[0]->params;
             EXPECT_EQ(be16(p, 0), -3002);
             // Each set bit gives its position plus one: 0b1010 has bits 1 and 3, so the modes are
             // 2 and 4 and the count before them is 2.
             EXPECT_EQ(be16(p, p.size() - 6), 2);  // the count, then the modes
             EXPECT_EQ(be16(p, p.size() - 4), 2);
             EXPECT_EQ(be16(p, p.size() - 2), 4);
         }},
        {"a trace group and a trace",
         {words({EMF_COMMENT_PIP_BEGIN_GROUP, 7}), trace, words({EMF_COMMENT_PIP_END_GROUP})},
         1,
         [](const Converted& cv) {
             EXPECT_EQ(cv.body(6, 1).size(), 2u);   // begin and end of the group
             EXPECT_EQ(cv.body(4, 10).size(), 1u);  // the trace GDP
         }},
        {"a trace of an unknown value type is skipped",
         {words({EMF_COMMENT_PIP_TRACE, 0, 0, 0, 0, 1, 9, 0, 0, 0, 0, 7})},
         1,
         [](const Converted& cv) { EXPECT_TRUE(cv.body(4, 10).empty()); }},

    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<Bytes> blocks = k.blocks;
        // The order of the records matters: the blocks come after the font and before the text, so
        // that settings such as the restricted box and the character height are in place when "A"
        // is drawn.
        const Bytes emf = make_emf([&](EmfWriter* w) {
            select_font(w, logfont(u"Arial"));
            for (const Bytes& b : blocks) emf_comment(w, b.data(), static_cast<std::uint32_t>(b.size()));
            emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"A", 1, nullptr);
        });
        Converted cv(emf, 0, k.profile);
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        k.check(cv);
    }
}

// Makes a block of a code word followed by strings that each end in a zero byte. An empty string
// adds just its zero.
Bytes string_block(std::int32_t code, std::initializer_list<const char*> strings) {
    Bytes b = words({code});
    for (const char* t : strings) {
        for (const char* p = t; *p; ++p) b.push_back(static_cast<unsigned char>(*p));
        b.push_back(0);
    }
    return b;
}

TEST(Comments, WebCgmStructures) {
    // Two nested structures, the layer outside and the object inside. Attributes stand between
    // BEGIN and BODY, as CGM requires, and the two END blocks at the close leave nothing open.
    const std::vector<Bytes> blocks = {
        string_block(EMF_COMMENT_APS_BEGIN, {"wiring", "layer"}),
        string_block(EMF_COMMENT_WEBCGM_LAYERNAME, {"Wiring"}),
        words({EMF_COMMENT_APS_BODY}),
        string_block(EMF_COMMENT_APS_BEGIN, {"pump", "grobject"}),
        string_block(EMF_COMMENT_WEBCGM_NAME, {"Pump 1"}),
        string_block(EMF_COMMENT_WEBCGM_TIP, {"the main pump"}),
        string_block(EMF_COMMENT_WEBCGM_LINK, {"pump.cgm", "Pump", "_replace"}),
        words({EMF_COMMENT_WEBCGM_REGION, 1, 3, 10, 10, 100, 10, 100, 100}),
        words({EMF_COMMENT_WEBCGM_VIEWCONTEXT, 0, 0, 200, 200}),
        words({EMF_COMMENT_APS_BODY}),
        words({EMF_COMMENT_APS_END}),
        words({EMF_COMMENT_APS_END}),
    };
    Bytes cut = string_block(EMF_COMMENT_WEBCGM_TIP, {"unterminated"});
    // Without its final zero the string runs to the edge of the block. The block must be skipped,
    // which the attribute list below shows: "screentip" occurs once there, from the complete
    // block.
    cut.pop_back();  // a string that does not end inside its block
    for (int v4 : {1, 0}) {
        SCOPED_TRACE(v4);
        const Bytes emf = make_emf([&](EmfWriter* w) {
            for (const Bytes& b : blocks) emf_comment(w, b.data(), static_cast<std::uint32_t>(b.size()));
            emf_comment(w, cut.data(), static_cast<std::uint32_t>(cut.size()));
        });
        // The same file and profile 4 are converted twice, so the version flag is the only
        // difference between the runs.
        Converted cv(emf, 0, 4, v4);
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        const auto begins = cv.body(0, 21);
        const auto attributes = cv.body(9, 1);
        if (!v4) {
            EXPECT_TRUE(begins.empty());  // WebCGM comments need a version-4 metafile
            EXPECT_TRUE(attributes.empty());
            continue;
        }
        ASSERT_EQ(begins.size(), 2u);
        // BEGIN elements come in opening order, so the second is the inner structure, and its
        // first string is the identifier.
        EXPECT_EQ(string_at(begins[1]->params, 0), "pump");
        EXPECT_EQ(cv.body(0, 22).size(), 2u);
        EXPECT_EQ(cv.body(0, 23).size(), 2u);
        std::vector<std::string> names;
        for (const Element* a : attributes) names.push_back(string_at(a->params, 0));
        // The whole list is compared, so a missing, repeated or reordered attribute fails as well
        // as a wrong name.
        EXPECT_EQ(names, (std::vector<std::string>{"layername", "name", "screentip", "linkuri", "region",
                                                   "viewcontext"}));
    }
}

// Cell-array blocks: packed rows, and the consistency checks.

TEST(Comments, CellArrayRows) {
    // Compresses the rows with zlib and puts the box, bitonal flag, stride, cell counts and packed
    // length in front. The fields are not checked against the rows, so a caller can make them
    // disagree; extra_count does the same for the stored length.
    auto block = [](int bitonal, int stride, int nx, int ny, const Bytes& rows, int extra_count = 0) {
        // compressBound gives the largest size the packed data can need. compress() then sets n to
        // the size used, and the buffer is cut to that.
        uLongf n = compressBound(static_cast<uLong>(rows.size()));
        Bytes z(n);
        compress(z.data(), &n, rows.data(), static_cast<uLong>(rows.size()));
        z.resize(n);
        Bytes b = words({EMF_COMMENT_CELL_ARRAY, 0, 0, 100, 100, bitonal, stride, nx, ny, 0,
                         static_cast<std::int32_t>(n) + extra_count});
        b.insert(b.end(), z.begin(), z.end());
        return b;
    };
    // Ten cells a row, a stride of 4 bytes: rows of 10 bits one after the other.
    {
        // Ten cells use 2 of the 4 bytes in a row; AA BB and 11 22 are filler that must not reach
        // the output. The 20 bits left, ten ones and then 0000000001, pack into three bytes: FF,
        // C0 and 10.
        const Bytes rows = {0xFF, 0xC0, 0xAA, 0xBB, 0x00, 0x40, 0x11, 0x22};
        const Bytes b = block(1, 4, 10, 2, rows);
        VexCellRows out;
        const char* why = "";
        ASSERT_TRUE(vexline_cell_rows(b.data(), b.size(), &out, &why)) << why;
        ASSERT_EQ(out.cells.size(), 3u);
        EXPECT_EQ(out.cells[0], 0xFF);
        EXPECT_EQ(out.cells[1], 0xC0);  // row 1 ends after 2 bits, row 2 starts with 0 0 0 0
        EXPECT_EQ(out.cells[2], 0x10);  // ... 0 0 0 0 0 1 0 0 0 0
        // Converted: one CELL ARRAY of 10 x 2 cells at one bit, indexed.
        const Bytes emf =
            make_emf([&](EmfWriter* w) { emf_comment(w, b.data(), static_cast<std::uint32_t>(b.size())); });
        Converted cv(emf);
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        const auto cells = cv.body(4, 9);
        ASSERT_EQ(cells.size(), 1u);
        // P, Q and R are three points of 8 bytes each, so the cell counts start at byte 24.
        EXPECT_EQ(be16(cells[0]->params, 24), 10);  // after P, Q and R
        EXPECT_EQ(be16(cells[0]->params, 26), 2);
        EXPECT_EQ(be16(cells[0]->params, 28), 1);  // one bit a cell
        EXPECT_EQ(be16(cells[0]->params, 30), 1);  // packed
    }
    // 24-bit cells become red, green, blue.
    {
        const Bytes rows = {1, 2, 3, 0};
        // One cell takes three bytes, and the fourth fills the row up to its stride. The stored
        // order is blue, green, red, so 1, 2, 3 comes out as 3, 2, 1.
        const Bytes b = block(0, 4, 1, 1, rows);
        VexCellRows out;
        const char* why = "";
        ASSERT_TRUE(vexline_cell_rows(b.data(), b.size(), &out, &why)) << why;
        EXPECT_EQ(out.cells, (Bytes{3, 2, 1}));
    }
    struct Bad {
        const char* what;
        Bytes b;
    };
    // Each block breaks one rule. One 24-bit cell needs 3 bytes, so a stride of 2 is short; ten
    // one-bit cells need 2, so 1 is short. Two rows of 4 ask for 8 bytes where the stream unpacks
    // to 4. In the huge block, stride times rows is near 2 to the 62nd, far beyond 32 bits.
    const Bad bad[] = {
        {"a stride short of the row", block(0, 2, 1, 1, Bytes{1, 2})},
        {"a bitonal stride short of the row", block(1, 1, 10, 1, Bytes{1})},
        {"more rows than the stream", block(0, 4, 1, 2, Bytes{1, 2, 3, 0})},
        {"more stream than the rows", block(0, 4, 1, 1, Bytes(8, 1))},
        {"a byte count past the block", block(0, 4, 1, 1, Bytes{1, 2, 3, 0}, 1)},
        {"a huge block", block(0, 0x7FFFFFFF, 1, 0x7FFFFFFF, Bytes{1})},
        {"no cells", block(0, 4, 0, 1, Bytes{1})},
    };
    for (const Bad& k : bad) {
        VexCellRows out;
        const char* why = "";
        EXPECT_FALSE(vexline_cell_rows(k.b.data(), k.b.size(), &out, &why)) << k.what;
    }
}

// Every code's block cut at each field boundary converts cleanly.
TEST(Comments, CutBlocksAreSkipped) {
    std::vector<Bytes> full;
    full.push_back(words({EMF_COMMENT_TRANSPARENT_CELLS, 1, -1}));
    full.push_back(words({EMF_COMMENT_PATTERN_SIZE, 8, 8}));
    full.push_back(words({EMF_COMMENT_RESTRICTED_TEXT, 100, 20, 2}));
    // The word holds the bits of the float 1.0, since words() takes only integers.
    full.push_back(words({EMF_COMMENT_CHAR_SPACING, 0x3F800000}));
    full.push_back(words({EMF_COMMENT_ELLIPSE, 0, 0, 200, 100, 200, 50, 100, 0, 100, 50, 1, 0, 0, 1, 1, 2}));
    full.push_back(words({EMF_COMMENT_PIP_COLOURS, 2, 1, 2}));
    full.push_back(words({EMF_COMMENT_PIP_TRACE, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 5, 6}));
    full.push_back(words({EMF_COMMENT_WEBCGM_REGION, 1, 3, 0, 0, 10, 0, 10, 10}));
    full.push_back(words({EMF_COMMENT_WEBCGM_VIEWCONTEXT, 0, 0, 10, 10}));
    Bytes name = words({EMF_COMMENT_APS_BEGIN});
    // The explicit length keeps the zeros inside the literal, where a plain C string would stop,
    // and counts the closing one: "id", zero, "layer", zero make 9 bytes. The link below is 14 in
    // the same way.
    for (char ch : std::string("id\0layer", 9)) name.push_back(static_cast<unsigned char>(ch));
    full.push_back(name);
    Bytes link = words({EMF_COMMENT_WEBCGM_LINK});
    for (char ch : std::string("a.cgm\0T\0_self", 14)) link.push_back(static_cast<unsigned char>(ch));
    full.push_back(link);
    for (std::int32_t code :
         {EMF_COMMENT_PIP_BG_VAR_LINEAR, EMF_COMMENT_PIP_SCALE, EMF_COMMENT_PIP_WIGGLE_LIMITS}) {
        // The layout is a code word, a zero, two doubles and two more words, 32 bytes in all, so
        // the cuts also fall inside doubles.
        Bytes b = words({code, 0});
        add_double(&b, 1.0);
        add_double(&b, 2.0);
        const Bytes tail = words({1, 2});
        b.insert(b.end(), tail.begin(), tail.end());
        full.push_back(b);
    }
    full.push_back(words({EMF_COMMENT_PIP_VA_CONSTANT_COLOURS, 0xFF, 0xFF00}));
    full.push_back(words({EMF_COMMENT_PIP_BG_NULL_COLOUR, 1, 3}));
    full.push_back(words({EMF_COMMENT_PIP_ORIENTATION, 1, 0, 0, 1}));
    full.push_back(words({EMF_COMMENT_PIP_BEGIN_GROUP, 3}));
    // The stored length of 12 matches the three words after it. They start with 78 9C, a zlib
    // header, but the zeros that follow do not unpack, so even the uncut block has to be passed
    // over without failing the conversion.
    full.push_back(words({EMF_COMMENT_CELL_ARRAY, 0, 0, 10, 10, 0, 4, 1, 1, 0, 12, 0x9C78, 0x0, 0}));
    for (const Bytes& b : full)
        for (std::size_t cut = 4; cut <= b.size(); ++cut) {
            const Bytes part(b.begin(), b.begin() + static_cast<long>(cut));
            const Bytes emf = make_emf([&](EmfWriter* w) {
                emf_comment(w, part.data(), static_cast<std::uint32_t>(part.size()));
                select_font(w, logfont(u"Arial"));
                emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"A", 1, nullptr);
            });
            // Both profiles and both versions are run, because they decide which codes are read.
            // An opened group with no end block must also convert.
            for (int profile : {0, 1})
                for (int v4 : {0, 1}) {
                    Converted cv(emf, 0, profile, v4);
                    // b refers to an element of full, so the pointer difference is its position in
                    // the order of the push_back calls above.
                    EXPECT_EQ(cv.result, 1) << "block " << &b - full.data() << " cut at " << cut;
                }
        }
}

}  // namespace
