// Failures: long strings, failing outputs, retries, and the in-place rewrites.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"

using writer_test::Writer;

namespace {

bool have_dev_full() {
    return std::filesystem::exists("/dev/full");
}

// Makes the context's output fail at once on every write.
void unbuffered(cgmlib_context* c) {
    cgmlib_set_output_buffer(c, 0);
    std::setvbuf(c->output, nullptr, _IONBF, 0);
}

TEST(Faults, StringsReserveByTheirSizeAndTooLongOnesAreRefused) {
    Writer w;
    writer_test::Reports reports;
    const std::string fits(30000, 'n'), too_long(70000, 'n');
    EXPECT_EQ(metafile_description(w.c, fits.c_str()), 0);
    const std::size_t size = w.so_far().size();
    EXPECT_EQ(metafile_description(w.c, too_long.c_str()), CGMLIB_PARAMETER);
    const void* fonts[2] = {"Helvetica", too_long.c_str()};
    EXPECT_EQ(font_list(w.c, 2, fonts), CGMLIB_PARAMETER);
    EXPECT_EQ(begin_picture(w.c, too_long.c_str()), CGMLIB_PARAMETER);
    EXPECT_EQ(w.so_far().size(), size);
    EXPECT_EQ(w.c->state, 2);
    EXPECT_EQ(begin_picture(w.c, fits.c_str()), 0);
    EXPECT_EQ(begin_picture_body(w.c), 0);
    EXPECT_EQ(text(w.c, 0, 0, 1, fits.c_str()), 0);
    EXPECT_EQ(text(w.c, 0, 0, 1, too_long.c_str()), CGMLIB_PARAMETER);
    EXPECT_LE(w.c->buffer_units, CGMLIB_BUFFER_CAP);
    int status = 0;
    const auto els = writer_test::elements(w.finish(), &status);
    int long_ones = 0;
    for (const auto& e : els)
        if (e.length >= 30000) ++long_ones;
    EXPECT_EQ(long_ones, 3);  // description, picture name, text
    int trace_status = 0;
    writer_test::trace(w.so_far(), &trace_status);
    EXPECT_EQ(trace_status, 0);
}

TEST(Faults, AFailedWriteNeverPassesForAGoodFile) {
    if (!have_dev_full()) GTEST_SKIP() << "no /dev/full on this machine";
    // Buffered: the failure shows when the metafile ends.
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    ASSERT_EQ(begin_metafile(c, "/dev/full", "m"), 0);
    ASSERT_EQ(begin_picture(c, "p"), 0);
    ASSERT_EQ(begin_picture_body(c), 0);
    ASSERT_EQ(end_picture(c), 0);
    EXPECT_EQ(end_metafile(c), CGMLIB_WRITE);
    gen_lib_free(c);
    // An element of several partitions whose first partition fails answers 2.
    c = gen_lib_init(4, "None", 0);
    ASSERT_EQ(begin_metafile_ex(c, "/dev/full", "m", CGMLIB_INT32), 0);
    ASSERT_EQ(begin_picture(c, "p"), 0);
    ASSERT_EQ(begin_picture_body(c), 0);
    std::vector<std::int32_t> pts(40000, 5);
    EXPECT_EQ(polyline(c, 20000, pts.data()), CGMLIB_WRITE);
    gen_lib_free(c);
}

TEST(Faults, ClipRectangleIsWrittenAgainAfterAFailedWrite) {
    if (!have_dev_full()) GTEST_SKIP() << "no /dev/full on this machine";
    TestDir dir;
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    ASSERT_EQ(begin_metafile(c, "/dev/full", "m"), 0);
    unbuffered(c);
    c->state = 6;  // as after a picture body began
    EXPECT_EQ(clip_rectangle(c, 0, 0, 10, 10), CGMLIB_WRITE);
    EXPECT_EQ(line_type(c, 3), CGMLIB_WRITE);
    // The output is back: both are written, neither is taken as unchanged.
    std::fclose(c->output);
    c->output = std::fopen(dir.file("b.cgm").c_str(), "wb");
    ASSERT_NE(c->output, nullptr);
    EXPECT_EQ(clip_rectangle(c, 0, 0, 10, 10), 0);
    EXPECT_EQ(line_type(c, 3), 0);
    EXPECT_EQ(clip_rectangle(c, 0, 0, 10, 10), CGMLIB_REDUNDANT);
    gen_lib_free(c);
}

TEST(Faults, FontListBlockOnAFailingOutputIsNoBlock) {
    if (!have_dev_full()) GTEST_SKIP() << "no /dev/full on this machine";
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    ASSERT_EQ(begin_metafile(c, "/dev/full", "m"), 0);
    unbuffered(c);
    EXPECT_EQ(write_block_for_font_list(c, 4096), CGMLIB_WRITE);
    EXPECT_EQ(c->font_list_block_position, 0);
    const void* fonts[1] = {"Helvetica"};
    EXPECT_EQ(rewrite_font_list(c, 1, fonts), CGMLIB_FONT_BLOCK);
    gen_lib_free(c);
}

TEST(Faults, RewritesKeepTheFileLength) {
    Writer w(4, "None", 0, CGMLIB_FLOAT64);
    const void* fonts[2] = {"Helvetica", "Times"};
    EXPECT_EQ(rewrite_font_list(w.c, 2, fonts), CGMLIB_FONT_BLOCK);
    EXPECT_EQ(rewrite_vdc_extent(w.c, 0, 0, 1, 1), CGMLIB_NO_MEMORY);
    EXPECT_EQ(real_precision(w.c, 0, 12, 52), 0);
    EXPECT_EQ(write_block_for_font_list(w.c, 100), 0);
    EXPECT_EQ(w.c->font_list_block_size, 2048);
    const std::int64_t block = w.c->font_list_block_position;
    ASSERT_EQ(begin_picture(w.c, "p"), 0);
    EXPECT_EQ(scaling_mode(w.c, 1, 0.25), 0);
    EXPECT_EQ(vdc_extent(w.c, 0, 0, 100, 100), 0);
    ASSERT_EQ(begin_picture_body(w.c), 0);
    const double pts[4] = {0, 0, 100, 100};
    EXPECT_EQ(polyline(w.c, 2, pts), 0);
    const std::size_t length = w.so_far().size();
    EXPECT_EQ(rewrite_font_list(w.c, 2, fonts), 0);
    EXPECT_EQ(rewrite_vdc_extent(w.c, -50, -50, 500, 500), 0);
    EXPECT_EQ(rewrite_scaling_mode(w.c, 1, 2.5), 0);
    EXPECT_EQ(rewrite_scaling_mode(w.c, 0, 2.5), 0);  // same length: the factor is always a single
    EXPECT_EQ(w.so_far().size(), length);
    EXPECT_EQ(line_type(w.c, 2), 0);  // writing goes on at the end
    EXPECT_GT(w.so_far().size(), length);
    // A VDC precision changed since VDC EXTENT: the new one would not fit its place.
    EXPECT_EQ(vdc_integer_precision(w.c, 32), 0);
    EXPECT_EQ(rewrite_vdc_extent(w.c, 0, 0, 10, 10), CGMLIB_PARAMETER);
    const Bytes data = w.finish();
    ASSERT_GT(data.size(), static_cast<std::size_t>(block) + 2048);
    EXPECT_EQ(data[block], 0x11);  // FONT LIST (1/13) at the block's first byte
    EXPECT_EQ(data[block + 1], 0xBF);
    int status = 0;
    const auto els = writer_test::elements(data, &status);
    // The rest of the block reads as no-ops: BEGIN PICTURE follows the FONT LIST.
    std::vector<std::pair<int, int>> order;
    for (const auto& e : els)
        if (!(e.cls == 0 && e.id == 0)) order.emplace_back(e.cls, e.id);
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[2], std::make_pair(1, 13));
    EXPECT_EQ(order[3], std::make_pair(0, 3));
    int trace_status = 0;
    const std::string trace = writer_test::trace(data, &trace_status);
    EXPECT_EQ(trace_status, 0) << trace;
    // The rewritten extent: (0,0) to (100,100) now lies inside -50..500.
    EXPECT_NE(trace.find("polyline"), std::string::npos);
}

TEST(Faults, BorrowedOutputs) {
    writer_test::Reports reports;
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(freopen("/dev/null", "wb", stdout) != nullptr, true);
    ASSERT_EQ(begin_metafile(c, "stdout", "m"), 0);
    EXPECT_EQ(write_block_for_font_list(c, 100), CGMLIB_WRITE);
    EXPECT_EQ(rewrite_vdc_extent(c, 0, 0, 1, 1), CGMLIB_WRITE);
    EXPECT_EQ(end_metafile(c), 0);
    EXPECT_NE(std::fputs("", stdout), EOF);  // still open
    gen_lib_free(c);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    c = gen_lib_init(4, "None", 0);
    EXPECT_EQ(begin_metafile(c, "/nonexistent-folder/x.cgm", "m"), CGMLIB_WRITE);
    gen_lib_free(c);
    gen_lib_free(nullptr);
}

}  // namespace

namespace {

TEST(Faults, ValuesWithoutAnEncodingWriteNothing) {
    Writer w(4, "None", 0, CGMLIB_FLOAT64);
    EXPECT_EQ(real_precision(w.c, 0, 10, 20), 0);             // no such real form: reals cannot be written
    EXPECT_EQ(vdc_integer_precision(w.c, 12), CGMLIB_STATE);  // not in the descriptor
    w.picture();
    const std::size_t size = w.so_far().size();
    EXPECT_EQ(mitre_limit(w.c, 2), CGMLIB_PARAMETER);
    EXPECT_EQ(vdc_integer_precision(w.c, 12), 0);
    const std::size_t after = w.so_far().size();
    EXPECT_GT(after, size);
    const double pts[4] = {0, 0, 1, 1};
    EXPECT_EQ(polyline(w.c, 2, pts), CGMLIB_PARAMETER);
    EXPECT_EQ(w.so_far().size(), after);
    EXPECT_EQ(line_type(w.c, 2), 0);  // integers still have their encoding
}

// A precision below zero (a hostile file's, passed on by the re-encoder) makes
// the room an element reckons from it come out negative: such an element is
// refused like any value without an encoding, and the elements after it are
// written whole.
TEST(Faults, NegativePrecisionsWriteNothingAndKeepTheElementBuffer) {
    struct Case {
        const char* name;
        bool vdc;  // VDC INTEGER PRECISION in the body, else COLOUR INDEX PRECISION in the descriptor
        int (*write)(cgmlib_context*);
    };
    const Case cases[] = {
        {"restricted text", true,
         [](cgmlib_context* c) { return restricted_text(c, 10, 10, 1, 1, 1, "abc"); }},
        {"text", true, [](cgmlib_context* c) { return text(c, 1, 1, 1, "abc"); }},
        {"polyline", true,
         [](cgmlib_context* c) {
             const double pts[4] = {0, 0, 1, 1};
             return polyline(c, 2, pts);
         }},
        {"pattern table", false,
         [](cgmlib_context* c) {
             const int colours[4] = {1, 2, 3, 4};
             return pattern_table(c, 1, 2, 2, colours);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Writer w;
        if (!k.vdc) {
            ASSERT_EQ(color_index_precision(w.c, -31632), 0);  // written as asked, as any precision is
        }
        w.picture();
        if (k.vdc) {
            ASSERT_EQ(vdc_integer_precision(w.c, -31632), 0);
        }
        const std::size_t size = w.so_far().size();
        EXPECT_EQ(k.write(w.c), CGMLIB_PARAMETER);
        EXPECT_EQ(w.so_far().size(), size);
        ASSERT_NE(w.c->buffer, nullptr);
        if (k.vdc) {
            ASSERT_EQ(vdc_integer_precision(w.c, 16), 0);
        }
        EXPECT_EQ(text(w.c, 2, 2, 1, "after"), 0);
        int status = 0;
        const auto els = writer_test::elements(w.finish(), &status);
        ASSERT_GE(els.size(), 3u);
        const auto& last = els[els.size() - 3];  // the text, then END PICTURE and END METAFILE
        EXPECT_EQ(last.cls * 100 + last.id, 404);
    }
}

}  // namespace
