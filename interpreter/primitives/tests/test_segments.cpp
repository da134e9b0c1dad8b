// Segments on the recording device: the store's order rules, replays with
// their own context, and the redraws of attribute changes, deletion and
// regeneration.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/manager_fixture.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_segments {

namespace {

std::vector<unsigned char> g_text;
bool g_handed = false;

// A metafile (clear text or binary) read element by element into the
// manager, without the front door, leaving the metafile open.
void run_metafile(Instance& inst, const std::vector<unsigned char>& bytes) {
    g_text = bytes;
    g_handed = false;
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    dara_reader_reset();
    dara_source_state source = {[](const unsigned char** chunk, long* length) {
                                    *chunk = g_handed ? nullptr : g_text.data();
                                    *length = g_handed ? 0 : static_cast<long>(g_text.size());
                                    g_handed = true;
                                },
                                nullptr, 0, 0};
    int cls, id;
    long length;
    dara_item* item;
    while (get_cgm_item(&source, &cls, &id, &length, &item) == 0) {
        if (cls == 0 && id == 2) break;
        if (cls == 0 && id == 1) continue;
        dara_man(&inst.ctrl, cls, id, static_cast<int>(length), item);
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
}

void run_clear_text(Instance& inst, const std::string& text) {
    run_metafile(inst, std::vector<unsigned char>(text.begin(), text.end()));
}

class SegmentTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        inst = new Instance;
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
        rec_reset();
    }
    void TearDown() override {
        delete inst;
        ManagerTest::TearDown();
    }
    // A private segment function with native 32-bit parameters.
    int fn(int id, std::vector<int> values = {}) {
        CgmParams p;
        for (int v : values) p.native_i32(v);
        return inst->send(10, id, p, true);
    }
    int begin(int name) { return inst->send(0, 6, CgmParams().i16(name)); }
    int end() { return inst->send(0, 7); }
    // A POLYLINE of `points` points over the square (x, y)-(x + 100, y + 100).
    int line(int points, int x = 1000, int y = 1000) {
        CgmParams p;
        for (int i = 0; i < points; i++) p.i16(x + 100 * (i & 1)).i16(y + 100 * ((i >> 1) & 1));
        return inst->send(4, 1, p);
    }
    // A segment holding one polyline.
    void segment(int name, int points, int x = 1000, int y = 1000) {
        ASSERT_EQ(begin(name), 0);
        ASSERT_EQ(line(points, x, y), 0);
        ASSERT_EQ(end(), 0);
    }
    // The point counts of the polylines traced, in order ("2 3 4").
    static std::string drawn() {
        std::string out;
        for (const std::string& line : rec_trace()) {
            if (line.rfind("polyline", 0) != 0) continue;
            const auto at = line.find(" n=");
            out += (out.empty() ? "" : " ") + line.substr(at + 3, line.find(' ', at + 3) - at - 3);
        }
        return out;
    }
    static std::string last_line() {
        for (auto it = rec_trace().rbegin(); it != rec_trace().rend(); ++it)
            if (it->rfind("polyline", 0) == 0) return *it;
        return "";
    }
    static int count(const std::string& prefix) {
        int n = 0;
        for (const std::string& line : rec_trace()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    Instance* inst = nullptr;
};

TEST_F(SegmentTest, NamesAreUniqueAndSegmentsDoNotNest) {
    segment(7, 2);
    EXPECT_EQ(begin(7), -1);
    const dara_segment* first = dara_seg_find(7);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->head, nullptr);
    EXPECT_EQ(first->head->cls, 4);
    EXPECT_EQ(inst->global.state->open_segment, nullptr);
    ASSERT_EQ(begin(8), 0);
    EXPECT_EQ(begin(9), 125);
    EXPECT_EQ(fn(2, {9}), 125);  // private BEGIN SEGMENT as well
    EXPECT_EQ(fn(11), 0);        // a segment is open
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(fn(11), -1);
    EXPECT_EQ(end(), -1);
    // Renaming: onto a name in use or from an unknown one is refused.
    EXPECT_EQ(fn(7, {7, 8}), -1);
    EXPECT_EQ(fn(7, {99, 100}), -1);
    EXPECT_EQ(fn(7, {7, 70}), 0);
    EXPECT_EQ(dara_seg_find(70), first);
    EXPECT_EQ(dara_seg_find(7), nullptr);
}

TEST_F(SegmentTest, ASegmentOpenAtEndPictureEndsWithItsPicture) {
    ASSERT_EQ(begin(5), 0);
    ASSERT_EQ(line(2), 0);
    EXPECT_EQ(inst->send(0, 5), 0);  // END PICTURE
    EXPECT_EQ(inst->global.state->open_segment, nullptr);
    // The next picture begins, and what it draws stays out of the segment.
    EXPECT_EQ(inst->send(0, 3, CgmParams().str("p2")), 0);
    ASSERT_EQ(inst->begin_body(), 0);
    rec_reset();
    ASSERT_EQ(line(3), 0);
    EXPECT_EQ(drawn(), "3");
    const dara_segment* seg = dara_seg_find(5);
    ASSERT_NE(seg, nullptr);
    ASSERT_NE(seg->head, nullptr);
    EXPECT_EQ(seg->head->next, nullptr);
}

TEST_F(SegmentTest, ReplaysInPriorityOrderThenCreationOrder) {
    segment(1, 2);
    segment(2, 3);
    segment(3, 4);
    ASSERT_EQ(fn(16, {1, 10}), 0);
    ASSERT_EQ(fn(16, {2, 10}), 0);
    // 5 keeps segment 3 first: changed in place, nothing drawn.
    rec_reset();
    ASSERT_EQ(fn(16, {3, 5}), 0);
    EXPECT_EQ(rec_trace_text(), "");
    rec_reset();
    ASSERT_EQ(fn(9), 0);
    EXPECT_EQ(drawn(), "4 2 3");
    // Lowered below the others, segment 1 is drawn under them again.
    rec_reset();
    ASSERT_EQ(fn(16, {1, 1}), 0);
    EXPECT_EQ(drawn(), "2 4 3");
}

TEST_F(SegmentTest, HidingRedrawsTheOthersInTheOldBox) {
    segment(1, 2);
    segment(2, 3);
    segment(3, 4, 20000, 20000);  // far from the others
    const dara_segment* one = dara_seg_find(1);
    char box[64];
    std::snprintf(box, sizeof box, "clip_rectangle %d %d %d %d refresh=1", one->extent[0], one->extent[2],
                  one->extent[1], one->extent[3]);
    rec_reset();
    ASSERT_EQ(fn(14, {1, 1}), 0);
    EXPECT_EQ(drawn(), "3");
    EXPECT_EQ(count(box), 1) << rec_trace_text();
    // Shown again, it is drawn and the others are drawn over it in its box.
    rec_reset();
    ASSERT_EQ(fn(14, {1, 0}), 0);
    EXPECT_EQ(drawn(), "2 3");
    // A hidden segment is not drawn by DRAW SEGMENT either.
    ASSERT_EQ(fn(14, {1, 1}), 0);
    rec_reset();
    EXPECT_EQ(fn(8, {1}), 0);
    EXPECT_EQ(drawn(), "");
    EXPECT_EQ(fn(8, {42}), -1);
}

TEST_F(SegmentTest, DeletionRedrawsOnlyWhatWasOnScreen) {
    ASSERT_EQ(begin(1), 0);  // never displays anything
    ASSERT_EQ(end(), 0);
    segment(2, 2);
    segment(3, 3);
    rec_reset();
    ASSERT_EQ(fn(5, {1}), 0);
    EXPECT_EQ(rec_trace_text(), "");
    EXPECT_EQ(dara_seg_find(1), nullptr);
    ASSERT_EQ(fn(5, {2}), 0);
    EXPECT_EQ(drawn(), "3");
    EXPECT_EQ(count("clear"), 0);
    // Without the device's word for deletion: a full regeneration.
    rec_wdt()->segment_policy[5] = 0;
    segment(4, 4);
    rec_reset();
    ASSERT_EQ(fn(5, {4}), 0);
    EXPECT_EQ(count("clear"), 1);
    EXPECT_EQ(drawn(), "3");
    EXPECT_EQ(fn(5, {4}), -1);
    ASSERT_EQ(fn(6), 0);
    EXPECT_EQ(dara_seg_find(3), nullptr);
}

TEST_F(SegmentTest, TransformationMovesTheReplayedPoints) {
    segment(1, 2);
    rec_reset();
    ASSERT_EQ(fn(8, {1}), 0);
    const std::string before = last_line();
    // x' = x + 1000, fixed point: whole part, then the fraction.
    CgmParams p;
    p.native_i32(1);
    const std::int16_t words[12] = {1, 0, 0, 0, 1000, 0, 0, 0, 1, 0, 0, 0};
    std::vector<std::uint8_t> bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    p.bytes(bytes);
    rec_reset();
    ASSERT_EQ(inst->send(10, 13, p, true), 0);
    EXPECT_EQ(drawn(), "2");
    const dara_segment* seg = dara_seg_find(1);
    EXPECT_FLOAT_EQ(seg->transform[2], 1000.0f);
    rec_reset();
    ASSERT_EQ(fn(8, {1}), 0);
    const std::string after = last_line();
    auto first_x = [](const std::string& s) { return std::stoi(s.substr(s.find(" (") + 2)); };
    const int moved = first_x(after) - first_x(before);
    EXPECT_NEAR(moved, 1000 * 2550 / 32767.0, 2) << before << "\n" << after;
}

TEST_F(SegmentTest, RegenerationModeOneDefersTheRedraw) {
    segment(1, 2);
    segment(2, 3);
    ASSERT_EQ(fn(10, {1}), 0);
    rec_reset();
    ASSERT_EQ(fn(14, {1, 1}), 0);
    ASSERT_EQ(fn(15, {2, 1}), 0);
    EXPECT_EQ(rec_trace_text(), "");
    ASSERT_EQ(fn(10, {0}), 0);
    EXPECT_EQ(drawn(), "3");
    for (const std::string& line : rec_trace()) {
        if (line.rfind("polyline", 0) == 0) {
            EXPECT_NE(line.find(" hl=1"), std::string::npos) << line;
        }
    }
}

TEST_F(SegmentTest, ReplaysLeaveTheContextAsItWas) {
    // LINE WIDTH inside the segment, a line after it.
    ASSERT_EQ(begin(1), 0);
    ASSERT_EQ(inst->send(5, 3, CgmParams().fixed32(9)), 0);
    ASSERT_EQ(line(2), 0);
    ASSERT_EQ(end(), 0);
    rec_reset();
    ASSERT_EQ(line(3), 0);
    const std::string plain = rec_trace().back();
    for (int id : {8, 9}) {
        rec_reset();
        ASSERT_EQ(id == 8 ? fn(8, {1}) : fn(9), 0);
        ASSERT_EQ(drawn(), "2");
        EXPECT_NE(rec_trace().back().substr(0, 20), plain.substr(0, 20));
        rec_reset();
        ASSERT_EQ(line(3), 0);
        EXPECT_EQ(rec_trace().back(), plain) << id;
    }
}

TEST_F(SegmentTest, ReplayAfterTheFontListWasReplaced) {
    // The snapshot is taken with one font list; the list is replaced before
    // the replay, which must use the live one.
    ASSERT_EQ(inst->send(1, 13, CgmParams().str("Helvetica").str("Courier")), 0);
    ASSERT_EQ(begin(1), 0);
    ASSERT_EQ(inst->send(4, 4, CgmParams().i16(100).i16(100).i16(1).str("ab")), 0);
    ASSERT_EQ(end(), 0);
    ASSERT_EQ(inst->send(1, 13, CgmParams().str("Times")), 0);
    rec_reset();
    ASSERT_EQ(fn(8, {1}), 0);
    ASSERT_EQ(fn(9), 0);
    EXPECT_EQ(count("text"), 2) << rec_trace_text();
}

TEST_F(SegmentTest, ClearTextSegmentsReplay) {
    run_clear_text(*inst,
                   "BEGMF 'c'; BEGSEG 4; LINEWIDTH 7; LINE (100,100) (200,300) (400,100); ENDSEG; ENDMF;");
    ASSERT_NE(dara_seg_find(4), nullptr);
    rec_reset();
    ASSERT_EQ(fn(8, {4}), 0);
    ASSERT_EQ(count("polyline"), 1) << rec_trace_text();
    const std::string replayed = last_line();
    EXPECT_NE(replayed.find(" n=3 "), std::string::npos) << replayed;
}

TEST_F(SegmentTest, BinarySegmentNamesTakeTheNamePrecision) {
    CgmBuilder b;
    b.begin_metafile()
        .element(1, 16, CgmParams().i16(32))  // NAME PRECISION
        .element(0, 6, CgmParams().i32(70000))
        .element(4, 1, CgmParams().i16(100).i16(100).i16(200).i16(300))
        .element(0, 7)
        .element(0, 6, CgmParams().i32(-70000))
        .element(4, 1, CgmParams().i16(20000).i16(20000).i16(20100).i16(20100).i16(20200).i16(20000))
        .element(0, 7)
        .end_metafile();
    run_metafile(*inst, b.bytes());
    ASSERT_NE(dara_seg_find(70000), nullptr);
    ASSERT_NE(dara_seg_find(-70000), nullptr);
    EXPECT_EQ(dara_seg_find(1), nullptr);
    rec_reset();
    ASSERT_EQ(fn(8, {70000}), 0);
    EXPECT_EQ(drawn(), "2");
}

TEST_F(SegmentTest, ManySequentialSegments) {
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; i++) {
        ASSERT_EQ(fn(2, {i}), 0);
        ASSERT_EQ(line(2, i % 30000, 0), 0);
        ASSERT_EQ(fn(3), 0);
    }
    rec_reset();
    ASSERT_EQ(fn(9), 0);
    EXPECT_EQ(count("polyline"), kCount);
    ASSERT_EQ(fn(6), 0);
    EXPECT_EQ(dara_seg_find(kCount / 2), nullptr);
}

TEST_F(SegmentTest, ContextStack) {
    const dara_attr_state before = *dara_cur_attr;
    EXPECT_EQ(inst->send(3, 12, CgmParams().str("x")), -1);
    EXPECT_EQ(dara_cur_attr->line_colour.index, before.line_colour.index);
    ASSERT_EQ(inst->send(3, 11, CgmParams().str("a")), 0);
    ASSERT_EQ(inst->send(5, 4, CgmParams().u8(3)), 0);
    EXPECT_EQ(dara_cur_attr->line_colour.index, 3);
    ASSERT_EQ(inst->send(3, 12, CgmParams().str("a")), 0);
    EXPECT_EQ(dara_cur_attr->line_colour.index, before.line_colour.index);
}

}  // namespace

}  // namespace test_segments
