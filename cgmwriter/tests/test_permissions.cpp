// Which element may be written when: versions, states and nesting.
#include <gtest/gtest.h>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"

namespace {

// Sets the state directly instead of writing a file up to it, so cgmlib_check_element can be asked
// about states and versions in combination. No output is open, and the caller frees the context.
cgmlib_context* at(int version, int state) {
    cgmlib_context* c = gen_lib_init(version, "None", 0);
    c->state = state;
    return c;
}

TEST(Permissions, CodesAndVersions) {
    struct Case {
        int version, state, code, expected;
    };
    // State 5 is a picture descriptor and 6 a picture body. Element 42 is refused in a body at
    // version 1 but allowed in a descriptor at the same version, so that refusal is CGMLIB_STATE
    // and not CGMLIB_VERSION.
    const Case cases[] = {
        {4, 6, -1, CGMLIB_CODE},
        {4, 6, 172, CGMLIB_CODE},
        {1, 6, 8, CGMLIB_VERSION},
        {2, 6, 8, 0},
        {4, 0, 0, 0},
        {4, 0, 80, CGMLIB_STATE},
        {4, 6, 1, CGMLIB_STATE},
        {4, 1, 1, 0},
        // variant rows: COLOUR SELECTION MODE in a body from version 2 on
        {1, 6, 42, CGMLIB_STATE},
        {2, 6, 42, 0},
        {1, 5, 42, 0},
        {1, 6, 44, CGMLIB_STATE},
        {2, 6, 48, 0},
        {1, 6, 46, CGMLIB_STATE},
        // BEGIN SEGMENT in a picture descriptor from version 3 on
        {2, 5, 5, CGMLIB_STATE},
        {3, 5, 5, 0},
        // PATTERN TABLE and COLOUR TABLE in a picture descriptor from version 2 on
        {1, 5, 140, CGMLIB_STATE},
        {2, 5, 140, 0},
        {1, 5, 143, CGMLIB_STATE},
        {2, 5, 143, 0},
    };
    for (const Case& k : cases) {
        cgmlib_context* c = at(k.version, k.state);
        EXPECT_EQ(cgmlib_check_element(c, k.code), k.expected)
            << "version " << k.version << " state " << k.state << " code " << k.code;
        gen_lib_free(c);
    }
}

TEST(Permissions, ConnectingEdgeAndNewRegionInEveryState) {
    for (int state = 1; state <= 7; ++state) {
        cgmlib_context* c = at(4, state);
        EXPECT_EQ(cgmlib_check_element(c, 100), 0) << state;
        EXPECT_EQ(cgmlib_check_element(c, 73), 0) << state;
        // An open figure must make no difference to 100, while unfinished text blocks both codes.
        c->in_figure = 1;
        EXPECT_EQ(cgmlib_check_element(c, 100), 0) << state;
        c->in_figure = 0;
        c->in_unfinished_text = 1;
        EXPECT_EQ(cgmlib_check_element(c, 100), CGMLIB_STATE) << state;
        EXPECT_EQ(cgmlib_check_element(c, 73), CGMLIB_STATE) << state;
        gen_lib_free(c);
        // At version 1 the same code fails with the version error, whatever the state.
        c = at(1, state);
        EXPECT_EQ(cgmlib_check_element(c, 100), CGMLIB_VERSION);
        gen_lib_free(c);
    }
}

TEST(Permissions, CompoundLineAgainstCompoundTextPath) {
    cgmlib_context* c = at(4, 6);
    // The flags are set by hand. Each opens one code of the pair 13 and 15 and closes the other,
    // so the first is cleared before the second is tried.
    c->in_compound_line = 1;
    EXPECT_EQ(cgmlib_check_element(c, 13), 0);
    EXPECT_EQ(cgmlib_check_element(c, 15), CGMLIB_STATE);
    EXPECT_EQ(cgmlib_check_element(c, 80), 0);
    EXPECT_EQ(cgmlib_check_element(c, 86), CGMLIB_STATE);
    c->in_compound_line = 0;
    c->in_compound_text_path = 1;
    EXPECT_EQ(cgmlib_check_element(c, 15), 0);
    EXPECT_EQ(cgmlib_check_element(c, 13), CGMLIB_STATE);
    gen_lib_free(c);
}

TEST(Permissions, UnfinishedTextRefusesEndPicture) {
    writer_test::Writer w;
    w.picture();
    // The 0 leaves the string open for more text, so neither picture nor metafile may end; the 1
    // passed in other tests finishes it.
    EXPECT_EQ(text(w.c, 1, 1, 0, "abc"), 0);
    EXPECT_EQ(end_picture(w.c), CGMLIB_STATE);
    EXPECT_EQ(end_metafile(w.c), CGMLIB_STATE);
    EXPECT_EQ(character_height(w.c, 5), 0);  // allowed inside
    EXPECT_EQ(line_type(w.c, 1), CGMLIB_STATE);
}

TEST(Permissions, FiguresAndProtectionRegions) {
    writer_test::Writer w;
    w.picture();
    EXPECT_EQ(begin_figure(w.c), 0);
    EXPECT_EQ(begin_figure(w.c), CGMLIB_STATE);
    const double pts[4] = {0, 0, 1, 1};
    EXPECT_EQ(polyline(w.c, 2, pts), 0);
    EXPECT_EQ(connecting_edge(w.c), 0);
    // The line type may not change while the figure is open, though lines may be drawn.
    EXPECT_EQ(line_type(w.c, 2), CGMLIB_STATE);
    EXPECT_EQ(end_figure(w.c), 0);
    EXPECT_EQ(begin_protection_region(w.c, 3), 0);
    EXPECT_EQ(text(w.c, 0, 0, 1, "x"), CGMLIB_STATE);
    EXPECT_EQ(end_protection_region(w.c), 0);
    EXPECT_EQ(end_metafile(w.c), CGMLIB_STATE);  // a picture is open
    EXPECT_EQ(end_picture(w.c), 0);
    EXPECT_EQ(end_metafile(w.c), 0);
}

TEST(Permissions, ProfilesAndOptionsAtCreation) {
    struct Case {
        int version;
        const char* word;
        int options;
        int profile;
        bool warned;
    };
    // A known word can still warn: WebCGM does so in the version 2 row, and PIP/I and ATA do in
    // theirs.
    const Case cases[] = {
        {4, "pip", 0, CGMLIB_PROFILE_OTHER, true}, {4, "PIP/I", 0, CGMLIB_PIP_I, true},
        {4, "WebCGM", 0, CGMLIB_WEBCGM, false},    {2, "WebCGM", 1, CGMLIB_WEBCGM, true},
        {3, "WebCGM", 3, CGMLIB_WEBCGM, false},    {4, "ATA", 2, CGMLIB_ATA, true},
    };
    for (const Case& k : cases) {
        // Must exist before gen_lib_init, which raises the profile warnings.
        writer_test::Reports reports;
        cgmlib_context* c = gen_lib_init(k.version, k.word, k.options);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->profile, k.profile) << k.word;
        EXPECT_EQ(reports.saw(CGMLIB_PROFILE), k.warned) << k.word;
        // Only the low bit of options asks for UTF-16 names: 3 gives 1 and 2 gives 0.
        EXPECT_EQ(c->utf16_names, k.options & 1);
        gen_lib_free(c);
    }
}

}  // namespace
