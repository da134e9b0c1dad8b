// Caches, profile checks and encoding-record updates of the element writers.
#include <gtest/gtest.h>

#include <functional>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"

using writer_test::Writer;

namespace {

// Each setter runs twice with the same arguments. The first call must return 0, the second
// CGMLIB_REDUNDANT with the output no longer than before, so a redundant call is a skipped write
// and not an error.
TEST(Writers, RepeatedValuesAnswerRedundant) {
    Writer w;
    w.picture();
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // The lambdas capture the Writer by reference and read its context when called, so the same
    // table serves the second picture further down.
    const Case cases[] = {
        {"line_type", [&] { return line_type(w.c, 2); }},
        {"line_width", [&] { return line_width(w.c, 2.5); }},
        {"line_color", [&] { return line_color(w.c, 3, 0, 0, 0, 255); }},
        {"text_alignment", [&] { return text_alignment(w.c, 1, 2, 0.5f, 0.5f); }},
        {"character_orientation", [&] { return character_orientation(w.c, 0, 1, 1, 0); }},
        {"transparency", [&] { return transparency(w.c, 1); }},
        {"color_table", [&] { return color_table(w.c, 4, 1, 2, 3, 255); }},
        {"edge_cap", [&] { return edge_cap(w.c, 2, 2); }},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.call(), 0) << k.what;
        const std::size_t size = w.so_far().size();
        EXPECT_EQ(k.call(), CGMLIB_REDUNDANT) << k.what;
        EXPECT_EQ(w.so_far().size(), size) << k.what;
    }
    // BEGIN PICTURE starts the comparison again.
    ASSERT_EQ(end_picture(w.c), 0);
    w.picture();
    for (const Case& k : cases) EXPECT_EQ(k.call(), 0) << k.what;
}

TEST(Writers, ColourCachesFollowTheSelectionMode) {
    Writer w;
    w.picture();
    EXPECT_EQ(line_color_rgb(w.c, 3, 10, 20, 30), 0);
    EXPECT_EQ(line_color_rgb(w.c, 3, 99, 99, 99), CGMLIB_REDUNDANT);  // indexed: the index only
    EXPECT_EQ(color_selection_mode(w.c, 1), 0);
    // Index 3 with 10, 20, 30 repeats the arguments of the first call, yet it must be written: a
    // change of selection mode makes the cached colour stale, because the two modes compare
    // different parts of it.
    EXPECT_EQ(line_color(w.c, 3, 10, 20, 30, 255), 0);
    EXPECT_EQ(line_color(w.c, 7, 10, 20, 30, 0), CGMLIB_REDUNDANT);  // direct: red, green, blue
    EXPECT_EQ(color_selection_mode(w.c, 2), 0);
    // Mode 2 is accepted by the mode setter, but a colour can't be encoded under it, so the colour
    // writer refuses instead of answering from its cache.
    EXPECT_EQ(line_color(w.c, 3, 1, 2, 3, 255), CGMLIB_PARAMETER);
    // The indexed LINE COLOUR encodes the index alone.
    int status = 0;
    // Class 5, id 4 is LINE COLOUR. With one-byte colour values the indexed element holds one byte
    // and the direct one holds three, so the check allows both sizes.
    auto els = writer_test::elements(w.so_far(), &status);
    for (const auto& e : els)
        if (e.cls == 5 && e.id == 4) {
            EXPECT_TRUE(e.params.size() == 1 || e.params.size() == 3);
        }
}

TEST(Writers, ClipRectangleAndIndicator) {
    Writer w;
    ASSERT_EQ(begin_picture(w.c, "p"), 0);
    EXPECT_EQ(vdc_extent(w.c, 0, 0, 100, 100), 0);
    ASSERT_EQ(begin_picture_body(w.c), 0);
    // The VDC extent set above also serves as the starting clip rectangle, so a rectangle equal to
    // it, 0,0 to 100,100, is already redundant before any has been written.
    EXPECT_EQ(clip_rectangle(w.c, 0, 0, 100, 100), CGMLIB_REDUNDANT);
    EXPECT_EQ(clip_rectangle(w.c, 0, 0, 50, 50), 0);
    EXPECT_EQ(clip_rectangle(w.c, 0, 0, 50, 50), CGMLIB_REDUNDANT);
    EXPECT_EQ(clip_indicator(w.c, 1), CGMLIB_REDUNDANT);
    EXPECT_EQ(clip_indicator(w.c, 0), 0);
    EXPECT_EQ(clip_indicator(w.c, 0), CGMLIB_REDUNDANT);
    ASSERT_EQ(end_picture(w.c), 0);
    // A new picture starts with clipping on: off is written again.
    w.picture();
    EXPECT_EQ(clip_indicator(w.c, 0), 0);
}

TEST(Writers, ModeWritersCacheAndClearTheirWidths) {
    Writer w;
    ASSERT_EQ(begin_picture(w.c, "p"), 0);
    EXPECT_EQ(line_width_specification_mode(w.c, 0), 0);
    EXPECT_EQ(line_width_specification_mode(w.c, 0), CGMLIB_REDUNDANT);
    ASSERT_EQ(begin_picture_body(w.c), 0);
    EXPECT_EQ(line_width(w.c, 3), 0);
    // A width means something else under another specification mode, so changing the mode must
    // drop the cached width. The repeated width of 3 below then returns 0, where a cache left in
    // place would have answered CGMLIB_REDUNDANT.
    EXPECT_EQ(line_width_specification_mode(w.c, 1), 0);
    EXPECT_EQ(line_width(w.c, 3), 0);
    EXPECT_EQ(line_width(w.c, -1), CGMLIB_PARAMETER);
    EXPECT_EQ(line_width(w.c, 0), 0);
}

// A profile breach is reported but does not stop the write: every call here returns 0, and only
// the report tells a warned case from a quiet one. Most calls appear under two profiles with
// opposite outcomes, which shows that the limit comes from the profile and not from the writer
// itself.
TEST(Writers, ProfileChecksWarnAndWrite) {
    struct Case {
        const char* profile;
        const char* what;
        std::function<int(cgmlib_context*)> call;
        bool warned;
    };
    const double one[2] = {0, 0};
    // 5000 points of two doubles each. The two-point polygon cases read just the first four
    // values.
    std::vector<double> many(2 * 5000, 1.0);
    std::vector<std::string> names(65, "Helvetica");
    std::vector<const void*> name_ptrs;
    // The pointers refer to the strings in names, so that vector must not be resized or destroyed
    // while the cases can still run.
    for (auto& n : names) name_ptrs.push_back(n.c_str());
    const Case cases[] = {
        {"WebCGM", "integer_precision 32", [](cgmlib_context* c) { return integer_precision(c, 32); }, true},
        {"Model", "integer_precision 32", [](cgmlib_context* c) { return integer_precision(c, 32); }, false},
        {"None", "real_precision 12/52", [](cgmlib_context* c) { return real_precision(c, 0, 12, 52); },
         true},
        {"other", "real_precision 12/52", [](cgmlib_context* c) { return real_precision(c, 0, 12, 52); },
         false},
        {"None", "maximum_color_index 256", [](cgmlib_context* c) { return maximum_color_index(c, 256); },
         true},
        {"PIP", "maximum_color_index 4096", [](cgmlib_context* c) { return maximum_color_index(c, 4096); },
         false},
        {"Model", "font_list 65", [&](cgmlib_context* c) { return font_list(c, 65, name_ptrs.data()); },
         true},
        {"WebCGM", "font_list 65", [&](cgmlib_context* c) { return font_list(c, 65, name_ptrs.data()); },
         false},
    };
    for (const Case& k : cases) {
        // The profile is fixed when the Writer is made, so each case needs its own. That also
        // keeps cached values of one case from affecting the next.
        Writer w(4, k.profile);
        writer_test::Reports reports;
        EXPECT_EQ(k.call(w.c), 0) << k.profile << " " << k.what;
        EXPECT_EQ(reports.saw(CGMLIB_PROFILE), k.warned) << k.profile << " " << k.what;
    }
    // These elements belong in a picture body, so they are kept apart from the metafile descriptor
    // cases above and run after a picture has been opened.
    const Case body_cases[] = {
        {"None", "polyline of one point", [&](cgmlib_context* c) { return polyline(c, 1, one); }, true},
        {"WebCGM", "polyline of 5000", [&](cgmlib_context* c) { return polyline(c, 5000, many.data()); },
         false},
        {"Model", "polyline of 5000", [&](cgmlib_context* c) { return polyline(c, 5000, many.data()); },
         true},
        {"None", "polygon of 2", [&](cgmlib_context* c) { return polygon(c, 2, many.data()); }, false},
        {"CALS", "polygon of 2", [&](cgmlib_context* c) { return polygon(c, 2, many.data()); }, true},
        {"None", "circle radius 0", [](cgmlib_context* c) { return circle(c, 1, 1, 0); }, true},
        {"PIP", "circle radius 0", [](cgmlib_context* c) { return circle(c, 1, 1, 0); }, false},
        {"CALS", "text_score_type",
         [](cgmlib_context* c) {
             const int t[1] = {1}, i[1] = {1};
             return text_score_type(c, 1, t, i);
         },
         true},
    };
    for (const Case& k : body_cases) {
        Writer w(4, k.profile);
        w.picture();
        writer_test::Reports reports;
        EXPECT_EQ(k.call(w.c), 0) << k.profile << " " << k.what;
        EXPECT_EQ(reports.saw(CGMLIB_PROFILE), k.warned) << k.profile << " " << k.what;
    }
}

TEST(Writers, EncodingRecordAndSmallCases) {
    Writer w(3, "None");
    writer_test::Reports reports;
    EXPECT_EQ(metafile_version(w.c, 2), 0);
    EXPECT_TRUE(reports.saw(CGMLIB_VERSION));
    // The new precision must reach the encoding record at once, since later elements are sized
    // from it.
    EXPECT_EQ(integer_precision(w.c, 32), 0);
    EXPECT_EQ(w.c->encoding.integer_bytes, 4);
    const std::size_t before = w.so_far().size();
    EXPECT_EQ(index_precision(w.c, 32), 0);
    // 2 + 2 + 4 = 8. The length has its own word even though four parameter bytes would fit the
    // short header form, which would give 6.
    EXPECT_EQ(w.so_far().size() - before, 8u);  // header, length, a 4-byte integer
    int r = 0, g = 0, b = 0;
    EXPECT_EQ(get_color_value_extent(w.c, 0.5f, 0.5f, 0.5f, &r, &g, &b), 0);
    // Half of 255 is 127.5, and the expected 127 shows that the fraction is dropped, not rounded
    // up.
    EXPECT_EQ(r, 127);
    w.picture();
    const double pts[20] = {0};
    EXPECT_EQ(polybezier(w.c, 3, 3, pts), CGMLIB_PARAMETER);
    const std::size_t at = w.so_far().size();
    EXPECT_EQ(polybezier(w.c, 2, 3, pts), 0);
    // Three joined curves share end points, so they take 3 * 3 + 1 = 10 points, the 20 doubles of
    // pts. In bytes that is 4 for header and length, 4 for the index and 40 for the points, 48 in
    // all. The index is four bytes wide because of the index precision set earlier.
    EXPECT_EQ(w.so_far().size() - at, 4u + 4 + 10 * 2 * 2);  // a 32-bit index, 10 points at 16-bit VDC
    const int idx[2] = {1, 2};
    // Here CGMLIB_PROFILE is the return value itself, unlike the profile checks above, where the
    // call returns 0 and the code arrives only as a report.
    EXPECT_EQ(interpolated_interior_ex(w.c, 1, 0, nullptr, 1, pts, 3, idx, nullptr, nullptr, nullptr),
              CGMLIB_PROFILE);
}

}  // namespace
