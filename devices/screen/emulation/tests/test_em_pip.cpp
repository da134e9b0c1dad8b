// PIP traces: the escapes' settings, traces drawn at once and in trace
// groups on a recording device that lists the PIP handlers, the queue, and
// damaged trace and escape records.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/noop_unsupported.h"
#include "devices/screen/emulation/em_pip.h"
#include "devices/screen/emulation/tests/em_capture.h"
#include "devices/screen/emulation/tests/pip_section.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_cell.h"
#include "interpreter/primitives/dara_prim.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/testing/rec_device.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_em_pip {

namespace fs = std::filesystem;

namespace {

// ---- a recording device with the PIP handlers in its lists ----

std::vector<std::vector<dara_point>>& polylines() {
    // The list outlives a single run: SetUp clears it before each test, and a test that runs
    // several pictures clears it in between or expects it to be empty.
    static std::vector<std::vector<dara_point>> p;
    return p;
}
// Copies the points into polylines() before handing the same record to the recording device's own
// slot, whose status it returns. A null record or one without points is not captured but still
// passed on, so the recording device sees the same calls as without this hook.
int capture_polyline(void* device, void* argument, void* record) {
    auto* rec = static_cast<dara_primitive*>(record);
    if (rec && rec->points) polylines().emplace_back(rec->points, rec->points + rec->count);
    return rec_device()->slots[DARA_SLOT_POLYLINE](device, argument, record);
}

// The length of this table is written out as 2 in pip_rec_device, so an added entry needs that
// count raised too.
const dara_id_entry kGdp[] = {{0, noop_unsupported}, {-3000, em_pip_trace}};
// All listed ids go to the one handler, which tells them apart by the id in the escape record. An
// id missing here does not reach em_pip_escapes through this device, though a direct call can
// still pass it, as the -3004 case does.
std::vector<dara_id_entry> escape_entries() {
    std::vector<dara_id_entry> e;
    for (int id : {-3000, -3001, -3002, -3003, -3010, -3020, -3021, -3022, -3023, -3024, -3025, -3026, -3027,
                   -3028, -3030, -3031, -3032, -3033, -3034, -3035, -3036, -3037, -3040, -3041, -3050, -3051})
        e.push_back({id, em_pip_escapes});
    return e;
}
const dara_device_desc* pip_rec_device() {
    // The descriptor below keeps a bare pointer into this vector, so the vector is static, is
    // built first and must not change afterwards. The descriptor is static as well: SetUp
    // registers and TearDown removes the device by the same address.
    static const std::vector<dara_id_entry> escapes = escape_entries();
    static dara_device_desc d = [] {
        // Starts from a copy of the recording device, so whatever is not replaced below behaves as
        // it does there, and rec_device() itself stays unchanged.
        dara_device_desc x = *rec_device();
        x.name = "PRC";
        x.gdp_negative = dara_id_list{2, kGdp};
        x.escape_negative = dara_id_list{static_cast<int>(escapes.size()), escapes.data()};
        x.slots[DARA_SLOT_POLYLINE] = capture_polyline;
        return x;
    }();
    return &d;
}

std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
}

// The data source callback in run() is a lambda without captures, which can reach its input only
// through globals. The bytes must stay untouched while dara_interpret reads them.
std::vector<std::uint8_t> g_input;
bool g_given = false;

// A fresh TMPDIR for each test, so that the queue's folder is the test's own.
class PipRun : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        rec_reset();
        polylines().clear();
        messages().clear();
        ASSERT_EQ(dara_device_table_add(pip_rec_device()), 0);
        // The value is copied into a string at once, because the later setenv may invalidate the
        // pointer getenv returned. The flag beside it tells an unset variable from an empty one,
        // so TearDown can restore either.
        const char* old = std::getenv("TMPDIR");
        old_tmpdir_ = old ? old : "";
        had_tmpdir_ = old != nullptr;
        std::string base = (fs::temp_directory_path() / "pip-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in its argument, so it needs a writable buffer, and the zero
        // has to be appended by hand because the vector copies only the string's characters.
        std::vector<char> name(base.begin(), base.end());
        name.push_back(0);
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        tmp_ = name.data();
        setenv("TMPDIR", tmp_.c_str(), 1);
        // Taken last, so that blocks allocated while the device was registered belong to the
        // baseline and are not reported as leaks in TearDown.
        live_ = Dara_mem_stats().live_blocks;
    }
    void TearDown() override {
        // Compared before the device leaves the table, since the baseline was counted with the
        // device in it. A test must therefore have released its queue records and closed the queue
        // by the time it ends.
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_) << "every block is freed";
        dara_device_table_remove(pip_rec_device());
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        // Gives the owner full rights again, so that the removal can enter the folder. The
        // error_code forms keep a failing clean-up from throwing out of TearDown.
        fs::permissions(tmp_, fs::perms::owner_all, ec);
        fs::remove_all(tmp_, ec);
    }
    // Interprets one whole metafile on the device "PRC" and returns the status of dara_interpret,
    // or -1000 when no control block could be made. The page is 1000 by 1000 dots, so a VDC extent
    // of 1000 maps one unit to one dot and tests can compare VDC distances with device coordinates
    // directly.
    int run(const std::vector<std::uint8_t>& bytes) {
        DARaParams params;
        dara_init_params(&params);
        params.device_name = "PRC";
        params.model.res_horizontal = params.model.res_vertical = 100;
        params.model.horizontal_extent = params.model.vertical_extent = 1000;
        params.requested_width = params.requested_height = 1000;
        params.requested_unit = DARA_UNIT_DOTS;
        params.callbacks.beginPictureBody = [](pictureInfo*) { return DARA_CB_DRAW; };
        params.callbacks.endPicture = [](endInfo*) { return DARA_CB_FINISH_PAGE; };
        params.callbacks.message = [](int, const char* text) {
            messages().push_back(text ? text : "");
            return 0;
        };
        DARaCtrl* ctrl = dara_init(&params);
        if (!ctrl) return -1000;
        // Both globals are set anew for each run. A flag left true by an earlier run would make
        // the source report the end of the input at once.
        g_input = bytes;
        g_given = false;
        // The first call hands over the whole input as one chunk, the next one a null chunk of
        // length 0, which ends the input.
        dataSource source = {nullptr, [](const unsigned char** chunk, long* length) {
                                 *chunk = g_given ? nullptr : g_input.data();
                                 *length = g_given ? 0 : static_cast<long>(g_input.size());
                                 g_given = true;
                             }};
        const int status = dara_interpret(ctrl, &source);
        // The control block is released whatever the interpreter's status was, so a failed picture
        // does not upset the block count in TearDown.
        EXPECT_EQ(dara_fini(ctrl), 0);
        return status;
    }
    std::string tmp_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
    std::size_t live_ = 0;
};

// Returns n samples spread over the given number of full cycles with both ends included, so the
// first sample is exactly 0 and, for whole cycles, the last is almost 0. n must be at least 2: one
// sample would divide zero by zero. sine(60, 2, 1) has 59 steps over two cycles, which gives two
// positive and two negative lobes.
std::vector<float> sine(int n, double cycles, double amplitude) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++)
        v[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * M_PI * cycles * i / (n - 1)));
    return v;
}

// ---- escapes ----

struct EscapeCase {
    const char* name;
    int id;
    pip::Sdr data;
    // Goes into dara_ds.color_mode before the escape is sent: 0 for indexed colours, 1 for direct
    // ones.
    int colour_mode;
    int status;
    // Judges the global em_pip_display after the escape was handled. It runs whatever the status
    // was, so a case that expects a failure needs a check that holds then too.
    std::function<bool(const em_pip_state&)> check;
};

// Calls the handler directly, without an interpreter or a device. The copy has a zero after the
// data that the length in the record does not count, and empty data are passed as a null pointer.
// The copy ends with the call.
int send_escape(int id, const std::vector<std::uint8_t>& data) {
    std::vector<char> copy(data.begin(), data.end());
    copy.push_back(0);
    dara_escape_record rec{id, static_cast<int>(data.size()), 0, data.empty() ? nullptr : copy.data(), 0, 0};
    return em_pip_escapes(nullptr, nullptr, &rec);
}

// The escape data decode with the precisions a PIP metafile uses: 32-bit
// floating-point reals.
class PipEscapes : public emtest::EmulationTest {
protected:
    void SetUp() override {
        // The base class sets up table_ first; the clip slot is replaced after that, or the
        // replacement would be overwritten.
        EmulationTest::SetUp();
        // The capture reads every record as a point record: the clip slot's
        // record is not one.
        table_[DARA_SLOT_CLIP_RECTANGLE] = [](void*, void*, void*) { return 0; };
        // The whole reader state is saved, because the tests change the colour mode as well as the
        // precisions set here.
        saved_ds_ = dara_ds;
        dara_ds.real_form = 0, dara_ds.real_whole = 9, dara_ds.real_frac = 23, dara_ds.real_bytes = 4;
    }
    void TearDown() override {
        // The display settings and the open group are globals of the emulation, so they are put
        // back here and do not leak into the next test.
        em_pip_queue_dir(nullptr);
        em_pip_defaults();
        dara_ds = saved_ds_;
        EmulationTest::TearDown();
    }
    dara_ds_t saved_ds_{};
};

// Each case sends one escape and looks at the fields it sets. Scales of zero or below become 1, a
// pair with one value missing is not taken over, and a negative sample limit becomes 0, as the
// -3001 and -3003 cases show.
TEST_F(PipEscapes, EachEscapeSetsItsFields) {
    // At two bytes apiece, 600 integers make 1200 bytes, more than the 1000 that the last case is
    // about.
    std::vector<int> many(600, 2);
    const EscapeCase cases[] = {
        {"-3002 with 3, 1", -3002, pip::Sdr().ints({3, 1}), 0, 0,
         [](const em_pip_state& s) {
             // The place in the list is what counts, starting from 1: 3 comes first, so the
             // negative fill gets position 1, and 1 comes second, so the wiggle gets position 2.
             // Elements that are not listed have position 0.
             return s.negative_fill_position == 1 && s.wiggle_position == 2 &&
                    s.positive_fill_position == 0 && s.density_position == 0;
         }},
        {"-3002 with no value", -3002, pip::Sdr(), 0, 0,
         [](const em_pip_state& s) {
             return s.wiggle_position == 0 && s.negative_fill_position == 0 &&
                    s.positive_fill_position == 0 && s.density_position == 0;
         }},
        {"-3001 with 0, -4", -3001, pip::Sdr().reals({0, -4}), 0, 0,
         [](const em_pip_state& s) { return s.sample_scale == 1 && s.amplitude_scale == 1; }},
        {"-3001 with one value only", -3001, pip::Sdr().reals({3}), 0, 0,
         [](const em_pip_state& s) { return s.sample_scale == 1; }},
        {"-3001 with 2, 5", -3001, pip::Sdr().reals({2, 5}), 0, 0,
         [](const em_pip_state& s) { return s.sample_scale == 2 && s.amplitude_scale == 5; }},
        {"-3030 with 0.5, -0.5", -3030, pip::Sdr().reals({0.5f, -0.5f}), 0, 0,
         [](const em_pip_state& s) { return s.density_upper == 0.5f && s.density_lower == -0.5f; }},
        {"-3024 indexed", -3024, pip::Sdr().colours({3, 4}), 0, 0,
         [](const em_pip_state& s) {
             return s.positive_fill_colour.index == 3 && s.negative_fill_colour.index == 4 &&
                    s.positive_fill_colour.mode == 0;
         }},
        {"-3024 direct", -3024, pip::Sdr().direct({255, 0, 0, 0, 0, 255}), 1, 0,
         [](const em_pip_state& s) {
             // A direct colour is packed from the top byte down as red, green, blue, with the
             // lowest byte 0. So 255 0 0 becomes 0xFF000000 and 0 0 255 becomes 0x0000FF00.
             return s.positive_fill_colour.packed == 0xFF000000u &&
                    s.negative_fill_colour.packed == 0x0000FF00u && s.positive_fill_colour.mode == 1;
         }},
        {"-3010 limits", -3010, pip::Sdr().reals({3, -1}), 0, 0,
         [](const em_pip_state& s) { return s.wiggle_upper == 3 && s.wiggle_lower == -1; }},
        {"-3003 negative", -3003, pip::Sdr().ints({-5}), 0, 0,
         [](const em_pip_state& s) { return s.maximum_samples == 0; }},
        {"-3028 reals and integers", -3028, pip::Sdr().reals({2, 1}).ints({3, 9}), 0, 0,
         [](const em_pip_state& s) {
             return s.fill_slope == 2 && s.fill_offset == 1 && s.fill_min_index == 3 && s.fill_max_index == 9;
         }},
        {"-3004 is not handled", -3004, pip::Sdr().ints({1}), 0, -1,
         [](const em_pip_state&) { return true; }},
        {"-3002 data past 1000 bytes are not read", -3002, pip::Sdr().ints(many), 0, 0,
         [](const em_pip_state& s) { return s.wiggle_position == 0 && s.positive_fill_position == 0; }},
    };
    for (const EscapeCase& c : cases) {
        em_pip_queue_dir(nullptr);
        // Set before the escape, because the handler reads the same data as indices or as direct
        // colour components depending on this mode.
        dara_ds.color_mode = c.colour_mode;
        EXPECT_EQ(send_escape(c.id, c.data.bytes()), c.status) << c.name;
        EXPECT_TRUE(c.check(em_pip_display)) << c.name;
        dara_ds.color_mode = 0;
    }
}

TEST_F(PipEscapes, BeginTraceGroupReadsTheMembersPresent) {
    em_pip_queue_dir(nullptr);
    // The three values are separate members of the data record: the group id, the order flag of
    // the positive side and that of the negative side. Each later member may be left out, as the
    // calls below do.
    EXPECT_EQ(send_escape(-3040, pip::Sdr().ints({7}).ints({1}).ints({0}).bytes()), 0);
    EXPECT_EQ(em_pip_open_group, 7);
    EXPECT_EQ(em_pip_order_pos, 1);
    EXPECT_EQ(em_pip_order_neg, 0);
    EXPECT_EQ(send_escape(-3040, {}), 0) << "without data the earlier id stays";
    EXPECT_EQ(em_pip_open_group, 7);
    EXPECT_EQ(send_escape(-3040, pip::Sdr().ints({0}).bytes()), 0);
    EXPECT_EQ(em_pip_open_group, 0) << "id 0: traces are drawn at once";
    EXPECT_EQ(send_escape(-3041, {}), 0);
    em_pip_defaults();
}

// Each id gets the data laid out for -3028, so the other three also meet members of a type and
// count they do not expect. The loop runs from no bytes up to the full length, and a cut record is
// still accepted with status 0.
TEST_F(PipEscapes, EveryCutOfAnEscapeGivesAStatus) {
    const auto full = pip::Sdr().reals({2, 1}).ints({3, 9}).bytes();
    for (int id : {-3028, -3024, -3040, -3033}) {
        for (std::size_t n = 0; n <= full.size(); n++) {
            em_pip_queue_dir(nullptr);
            // An exact-size copy, so a read past the data shows under ASan.
            std::unique_ptr<char[]> data(new char[n + 1]);
            std::memcpy(data.get(), full.data(), n);
            data[n] = 0;
            dara_escape_record rec{id, static_cast<int>(n), 0, n ? data.get() : nullptr, 0, 0};
            EXPECT_EQ(em_pip_escapes(nullptr, nullptr, &rec), 0);
        }
    }
    em_pip_defaults();
}

// ---- one-sided wiggles ----

em_pip_trace_rec small_trace(std::vector<float>& samples) {
    // Puts sample k with value v at (100 + 10 v, 100 + 10 k); sample 1 of value 0.5 lies at (105,
    // 110). The record borrows the vector's storage, so the vector must outlive it and must not
    // grow while it is in use, and such a record must not go to em_pip_queue_release.
    em_pip_trace_rec t{};
    t.m = 1;
    t.origin_x = 100, t.origin_y = 100;
    t.amplitude_step_x = 10;
    t.sample_step_y = 10;
    t.sample_count = static_cast<int>(samples.size());
    t.samples = samples.data();
    return t;
}

TEST_F(PipEscapes, OneSidedWigglesEndAtZeroCrossings) {
    em_pip_queue_dir(nullptr);
    em_pip_defaults();
    std::vector<float> samples = {-1, 0.5f, 3, 1, -2};
    em_pip_trace_rec t = small_trace(samples);
    using P = std::vector<std::pair<int, int>>;
    // Draws the samples 0 to 5, the end excluded, with one of the three wiggle functions and
    // returns each captured polyline as x, y pairs. The captures are cleared first, so every call
    // sees its own lines only.
    auto lines = [&](int (*fn)(void*, em_pip_trace_rec*, em_pip_state*, int, int)) {
        emtest::calls().clear();
        EXPECT_EQ(fn(emtest::device(), &t, &em_pip_display, 0, 5), 0);
        std::vector<P> out;
        for (const emtest::Call& c : of(DARA_SLOT_POLYLINE)) {
            P p;
            for (const dara_point& q : c.points) p.emplace_back(q.x, q.y);
            out.push_back(p);
            EXPECT_EQ(c.line.type, 1);
        }
        return out;
    };
    // The positive side starts where the curve crosses zero: from -1 to 0.5 this is 1 / 1.5 of a
    // step of 10, y = 106 after truncation. It ends a third of the way from 1 to -2, at y = 133.
    // The sample 3 exceeds the limit 2, so x stops at 120, and points are added where the curve
    // meets the limit: 0.6 of the step from 0.5 to 3 gives 116, half the step from 3 to 1 gives
    // 125.
    EXPECT_EQ(lines(em_pip_wiggle_pos),
              (std::vector<P>{
                  {{100, 106}, {105, 110}, {120, 116}, {120, 120}, {120, 125}, {110, 130}, {100, 133}}}));
    // The curve is negative at both ends, so the negative side comes as two separate polylines
    // that share their zero crossings with the positive side.
    EXPECT_EQ(lines(em_pip_wiggle_neg), (std::vector<P>{{{90, 100}, {100, 106}}, {{100, 133}, {80, 140}}}));
    // The two-sided wiggle adds no points: five samples give five points, and the sample 3 is
    // simply moved to the limit at x = 120.
    EXPECT_EQ(lines(em_pip_wiggle),
              (std::vector<P>{{{90, 100}, {105, 110}, {120, 120}, {110, 130}, {80, 140}}}));
}

TEST_F(PipEscapes, DerivedColoursAreClamped) {
    const float samples[] = {-3, 0, 0.5f, 2, 9};
    int* colours = nullptr;
    int count = 0;
    // Each index is slope times sample plus offset, held between 0 and 4. With slope 2 and offset
    // 1, -3 gives -5 and becomes 0, 0 gives 1, 0.5 gives 2, 2 gives 5 and becomes 4, and 9 gives
    // 19 and becomes 4.
    ASSERT_EQ(em_pip_derive_colors(2, 1, 0, 4, samples, 5, 1, &colours, &count), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(std::vector<int>(colours, colours + 5), (std::vector<int>{0, 1, 2, 4, 4}));
    // The function allocates the array and the caller owns it.
    DARA_FREE(colours);
}

// ---- traces through the interpreter ----

TEST_F(PipRun, WithoutEscapesEachTraceIsAWiggleAtOnce) {
    // No -3040 escape opens a group, so nothing is queued: each trace becomes one polyline with
    // one point per sample, in the order of the file.
    const auto traces = pip::section(3, 400);
    ASSERT_EQ(run(pip::metafile([&](CgmBuilder& b) {
                  for (const auto& t : traces) pip::trace(b, t);
              })),
              0);
    ASSERT_EQ(polylines().size(), 3u);
    for (const auto& p : polylines()) {
        ASSERT_EQ(p.size(), 400u);
        EXPECT_GT(p.front().y, p.back().y) << "samples run down the page (the device's y points up)";
    }
    EXPECT_LT(polylines()[0][0].x, polylines()[1][0].x);
}

TEST_F(PipRun, LongTracesGoInBatchesThatJoin) {
    pip::Trace t;
    t.samples = sine(5000, 7, 1);
    ASSERT_EQ(run(pip::metafile([&](CgmBuilder& b) {
                  pip::escape(b, -3001, pip::Sdr().reals({0.1f, 1}));
                  pip::trace(b, t);
              })),
              0);
    ASSERT_EQ(polylines().size(), 3u);
    EXPECT_EQ(polylines()[0].size(), 2000u);
    EXPECT_EQ(polylines()[1].size(), 2000u);
    // A batch holds at most 2000 points, and each later one repeats the last point of the batch
    // before it so that no gap shows. 2000 + 1999 + 1001 new points make the 5000 samples, and the
    // repeated point brings the last batch to 1002.
    EXPECT_EQ(polylines()[2].size(), 1002u);
    EXPECT_EQ(polylines()[0].back().x, polylines()[1].front().x);
    EXPECT_EQ(polylines()[0].back().y, polylines()[1].front().y);
    EXPECT_EQ(polylines()[1].back().y, polylines()[2].front().y);
}

TEST_F(PipRun, SamplesBeyondTheLimitGiveAStraightLineThere) {
    pip::Trace t, zero;
    t.samples = std::vector<float>(50, 7.0f);
    zero.samples = std::vector<float>(50, 0.0f);
    zero.samples[0] = 2.0f;  // exactly at the limit
    ASSERT_EQ(run(pip::metafile([&](CgmBuilder& b) {
                  pip::trace(b, t);
                  pip::trace(b, zero);
              })),
              0);
    ASSERT_EQ(polylines().size(), 2u);
    // The upper limit is 2 unless an escape changes it, so all fifty samples of 7 are drawn at
    // amplitude 2. The second trace begins with a sample of exactly 2, which gives the x to
    // compare with.
    for (const dara_point& p : polylines()[0]) EXPECT_EQ(p.x, polylines()[1][0].x);
}

// The (trace, side) sequence of the polylines of a group of three traces:
// '+' positive side only, '-' negative side only, 'w' both.
std::string order_of(const std::vector<std::vector<dara_point>>& lines) {
    std::string out;
    // Starts above any x that can occur, then becomes the leftmost ink of the first trace. That
    // may lie up to 20 units left of its baseline, which the rounding below absorbs.
    int xmin = 1 << 30;
    for (const auto& p : lines)
        for (const dara_point& q : p) xmin = std::min(xmin, q.x);
    for (const auto& p : lines) {
        int lo = p.front().x, hi = p.front().x;
        for (const dara_point& q : p) lo = std::min(lo, q.x), hi = std::max(hi, q.x);
        // Traces lie 200 VDC (200 device units) apart; their curves reach at most 20 aside.
        const int baseline = (p.front().x + 100 - xmin) / 200;
        // Compares the reach of the line with its first point, allowing one unit for rounding.
        // Whatever does not go to the right counts as '-', so a straight line would too.
        const char side = hi > p.front().x + 1 && lo < p.front().x - 1 ? 'w'
                          : hi > p.front().x + 1                       ? '+'
                                                                       : '-';
        std::string item = std::to_string(baseline + 1) + side;
        // A one-sided trace comes as one polyline per lobe, so an item equal to the end of the
        // text is not added again. The size test comes first because the subtraction would wrap
        // around on a shorter text.
        if (out.size() < item.size() || out.compare(out.size() - item.size(), item.size(), item) != 0)
            out += item;
    }
    return out;
}

// Flag 0 draws a side from the last trace to the first, flag 1 from the first to the last. Equal
// flags draw both sides together in one pass; unequal flags give two passes, the one with flag 0
// first. With the positive flag at 2 nothing is drawn. Without the closing -3041 the end of the
// picture flushes the group, and each trace then gets its negative side before its positive one.
TEST_F(PipRun, OrderFlagsChooseThePasses) {
    struct Case {
        int pos, neg;
        bool end_escape;
        const char* order;
    } const cases[] = {
        {0, 0, true, "3w2w1w"},       {1, 1, true, "1w2w3w"}, {0, 1, true, "3+2+1+1-2-3-"},
        {1, 0, true, "3-2-1-1+2+3+"}, {2, 0, true, ""},       {0, 0, false, "3-3+2-2+1-1+"},
    };
    for (const Case& c : cases) {
        polylines().clear();
        ASSERT_EQ(run(pip::metafile([&](CgmBuilder& b) {
                      pip::escape(b, -3001, pip::Sdr().reals({2, 10}));
                      pip::escape(b, -3040, pip::Sdr().ints({5}).ints({c.pos}).ints({c.neg}));
                      for (int i = 0; i < 3; i++) {
                          pip::Trace t;
                          t.x = 100 + 200 * i;
                          // Must equal the id of the open group; a trace with another id would be
                          // drawn at once instead of waiting.
                          t.group = 5;
                          t.samples = sine(60, 2, 1);
                          pip::trace(b, t);
                      }
                      if (c.end_escape) pip::escape(b, -3041);
                  })),
                  0);
        EXPECT_EQ(order_of(polylines()), c.order)
            << c.pos << ", " << c.neg << (c.end_escape ? " -3041" : " flush");
    }
}

TEST_F(PipRun, ClearTextTracesWithAndWithoutThePointCount) {
    // Both calls build the same picture and differ only in the point list of the GDP: one point
    // behind an explicit count, or two points without a count. Equal x values in the two results
    // show that the trace starts at the first point either way.
    auto text = [](const std::string& points) {
        const std::string t =
            "BEGMF 'x'; MFVERSION 3; BEGPIC 'p'; VDCEXT (0,0) (1000,1000); BEGPICBODY; "
            "ESCAPE -3001 '12 2 1.0 20.0'; GDP -3000 " +
            points + " '6 1 0 12 1 1.0 12 5 0.0 1.0 2.5 -1.0 0.0'; ENDPIC; ENDMF;";
        return std::vector<std::uint8_t>(t.begin(), t.end());
    };
    ASSERT_EQ(run(text("1 (500,950)")), 0);
    ASSERT_EQ(polylines().size(), 1u);
    const std::vector<dara_point> with_count = polylines()[0];
    polylines().clear();
    ASSERT_EQ(run(text("(500,950) (1,1)")), 0);
    ASSERT_EQ(polylines().size(), 1u);
    ASSERT_EQ(with_count.size(), 5u);
    ASSERT_EQ(polylines()[0].size(), 5u);
    for (std::size_t k = 0; k < 5; k++) EXPECT_EQ(polylines()[0][k].x, with_count[k].x);
    EXPECT_NEAR(with_count[2].x - with_count[0].x, 40, 1) << "2.5 clamped to 2, 20 VDC a unit";
}

TEST_F(PipRun, ANewGroupDrawsTheWaitingOneFirst) {
    ASSERT_EQ(run(pip::metafile([&](CgmBuilder& b) {
                  pip::escape(b, -3001, pip::Sdr().reals({2, 10}));
                  pip::escape(b, -3040, pip::Sdr().ints({5}).ints({1}).ints({1}));
                  for (int i = 0; i < 3; i++) {
                      pip::Trace t;
                      t.x = 100 + 200 * i;
                      t.group = i < 2 ? 5 : 6;
                      // The different sample counts tell the traces apart: 90 points can only come
                      // from group 6, whatever the queue held under the same number before.
                      t.samples = sine(i < 2 ? 60 : 90, 2, 1);
                      // Two traces of group 5 are waiting when this escape opens group 6. They are
                      // drawn now, each negative side before its positive one, before the new
                      // flags apply; the closing -3041 then draws the trace of group 6 with both
                      // sides together.
                      if (i == 2) pip::escape(b, -3040, pip::Sdr().ints({6}).ints({0}).ints({0}));
                      pip::trace(b, t);
                  }
                  pip::escape(b, -3041);
              })),
              0);
    EXPECT_EQ(order_of(polylines()), "1-1+2-2+3w") << "group 5 up with its own flags, then group 6";
    ASSERT_FALSE(polylines().empty());
    EXPECT_EQ(polylines().back().size(), 90u) << "the new group's trace is its own, not a rewritten one";
}

TEST_F(PipRun, AnotherGroupsTraceIsDrawnAtOnceAndLevelsApply) {
    auto body = [](int level) {
        return pip::metafile([&](CgmBuilder& b) {
            // Class 6, element 1 is the ESCAPE element of the binary encoding. Its data are a
            // string of two bytes, the first of which is the level. Without it traces are drawn in
            // full, level 1 draws none, and level 2 reduces each trace to its baseline.
            if (level) {
                CgmParams p;
                p.i16(-107).u8(2).u8(static_cast<unsigned>(level)).u8(0);
                b.element(6, 1, p);
            }
            pip::escape(b, -3001, pip::Sdr().reals({2, 10}));
            pip::escape(b, -3040, pip::Sdr().ints({5}).ints({0}).ints({0}));
            for (int i = 0; i < 3; i++) {
                pip::Trace t;
                t.x = 100 + 200 * i;
                // The middle trace names group 6 while group 5 is open, so it does not join the
                // queue.
                t.group = i == 1 ? 6 : 5;
                t.samples = sine(60, 2, 1);
                pip::trace(b, t);
            }
            pip::escape(b, -3041);
        });
    };
    ASSERT_EQ(run(body(0)), 0);
    EXPECT_EQ(order_of(polylines()), "2w3w1w") << "trace 2 at once, then the group from the last";
    polylines().clear();
    ASSERT_EQ(run(body(1)), 0);
    EXPECT_TRUE(polylines().empty());
    ASSERT_EQ(run(body(2)), 0);
    ASSERT_EQ(polylines().size(), 3u);
    // The flags 0, 0 would draw a group from its last trace to its first. The rising x values show
    // that baselines do not wait for the group.
    for (std::size_t i = 0; i < 3; i++) {
        ASSERT_EQ(polylines()[i].size(), 2u);
        EXPECT_EQ(polylines()[i][0].x, polylines()[i][1].x) << "a vertical baseline";
        if (i) {
            EXPECT_GT(polylines()[i][0].x, polylines()[i - 1][0].x) << "in arrival order";
        }
    }
}

TEST_F(PipRun, AGroupDrawsTheSamePixelsAsAtOnce) {
    const auto traces = pip::section(6, 200, 9);
    auto file = [&](bool grouped) {
        return pip::metafile([&](CgmBuilder& b) {
            pip::escape(b, -3001, pip::Sdr().reals({2, 8}));
            if (grouped) pip::escape(b, -3040, pip::Sdr().ints({9}).ints({0}).ints({0}));
            for (const auto& t : traces) pip::trace(b, t);
            if (grouped) pip::escape(b, -3041);
        });
    };
    ASSERT_EQ(run(file(false)), 0);
    auto at_once = polylines();
    // Traces drawn at once come first to last, a group with flags 0, 0 last to first. Sorting by
    // the first x pairs the same traces, which needs each trace to start at an x of its own.
    std::sort(at_once.begin(), at_once.end(), [](const auto& a, const auto& b) { return a[0].x < b[0].x; });
    polylines().clear();
    ASSERT_EQ(run(file(true)), 0);
    auto grouped = polylines();
    std::sort(grouped.begin(), grouped.end(), [](const auto& a, const auto& b) { return a[0].x < b[0].x; });
    ASSERT_EQ(at_once.size(), grouped.size());
    for (std::size_t i = 0; i < grouped.size(); i++) {
        ASSERT_EQ(at_once[i].size(), grouped[i].size());
        for (std::size_t k = 0; k < grouped[i].size(); k++) {
            EXPECT_EQ(at_once[i][k].x, grouped[i][k].x);
            EXPECT_EQ(at_once[i][k].y, grouped[i][k].y);
        }
    }
}

TEST_F(PipRun, WithoutAQueueGroupTracesAreDrawnOnArrival) {
    // A file where the private folder should be: the queue cannot be made.
    std::string folder;
    ASSERT_EQ(shell_private_temp_folder(&folder), SHELL_OK);
    fs::remove_all(folder);
    {
        // An ordinary file now takes the folder's path, so creating the folder fails and so does
        // opening the queue.
        std::FILE* f = std::fopen(folder.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(run(pip::metafile([&](CgmBuilder& b) {
                  pip::escape(b, -3001, pip::Sdr().reals({2, 10}));
                  pip::escape(b, -3040, pip::Sdr().ints({5}).ints({1}).ints({1}));
                  // The traces arrive from right to left, while flags 1, 1 would draw a queued
                  // group from the first trace to the last. The two orders differ, so the result
                  // shows which one was used.
                  for (int i = 2; i >= 0; i--) {
                      pip::Trace t;
                      t.x = 100 + 200 * i;
                      t.group = 5;
                      t.samples = sine(60, 2, 1);
                      pip::trace(b, t);
                  }
                  pip::escape(b, -3041);
              })),
              0);
    EXPECT_EQ(order_of(polylines()), "3w2w1w") << "in arrival order, not the group's";
}

// ---- the queue ----

class PipQueue : public PipRun {};

// Builds a record that owns its arrays, allocated with DARA_ALOC because em_pip_queue_release
// gives them back. With n = 0 both pointers stay null. Sample i is base + i and colour i is i - 1,
// so the first colour is negative and shows that the sign survives storing.
em_pip_trace_rec queued(int group, int n, float base) {
    em_pip_trace_rec t{};
    t.group_id = group;
    t.m = 2;
    t.origin_x = base;
    t.sample_step_y = -1.5f;
    if (n > 0) {
        t.sample_count = n;
        t.samples = static_cast<float*>(DARA_ALOC(sizeof(float) * static_cast<std::size_t>(n)));
        t.fill_colour_count = n;
        t.fill_colours = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(n)));
        for (int i = 0; i < n; i++) t.samples[i] = base + i, t.fill_colours[i] = i - 1;
    }
    return t;
}

// A folder that is missing or cannot be read counts as 0 entries, because the error_code form does
// not throw.
std::size_t entries(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) n++;
    return n;
}

TEST_F(PipQueue, RoundTripsEvictionAndRewrites) {
    em_pip_queue_dir("some/where");
    em_pip_defaults();
    for (int id = 1; id <= 12; id++) {
        // The base is ten times the id, so a fetched record shows which one it is: sample 3 of
        // record 5 is 50 + 3 = 53. Record 3 has no samples, to cover a record without arrays.
        em_pip_trace_rec t = queued(id, id == 3 ? 0 : 4, static_cast<float>(id * 10));
        ASSERT_EQ(em_pip_queue(EM_PIP_STORE, id, &t), 0);
        // Release returns 0 for a record whose arrays belong to the caller, and 1, as below, for a
        // fetched one whose arrays stay with the queue. Fetched arrays must therefore not be freed
        // by the caller.
        EXPECT_EQ(em_pip_queue_release(&t), 0);
    }
    std::string folder;
    ASSERT_EQ(shell_private_temp_folder(&folder), SHELL_OK);
    EXPECT_EQ(entries(folder), 0u) << "the queue file has no name";
    EXPECT_EQ(entries("some"), 0u);

    em_pip_trace_rec t{};
    ASSERT_EQ(em_pip_queue(EM_PIP_FETCH, 3, &t), 0);
    EXPECT_EQ(t.group_id, 3);
    EXPECT_EQ(t.sample_count, 0);
    EXPECT_EQ(t.samples, nullptr);
    EXPECT_EQ(em_pip_queue_release(&t), 1);
    ASSERT_EQ(em_pip_queue(EM_PIP_FETCH, 5, &t), 0);
    EXPECT_EQ(t.sample_count, 4);
    EXPECT_EQ(t.samples[3], 53.0f);
    EXPECT_EQ(t.fill_colours[0], -1);
    EXPECT_EQ(t.sample_step_y, -1.5f);
    EXPECT_EQ(em_pip_queue_release(&t), 1) << "the node keeps the arrays";
    EXPECT_EQ(em_pip_queue(EM_PIP_CLOSE, 0, nullptr), 0);

    // Fetching 10, 9, 8, 7, 6: the fetch of 7 evicts 10, that of 6 evicts 9.
    em_pip_defaults();
    for (int id = 1; id <= 12; id++) {
        em_pip_trace_rec s = queued(id, 4, 0);
        ASSERT_EQ(em_pip_queue(EM_PIP_STORE, id, &s), 0);
        em_pip_queue_release(&s);
    }
    const std::size_t base = Dara_mem_stats().live_blocks;
    // The cache holds three records. Each of the first three fetches adds two blocks, and from the
    // fourth on each new record replaces the oldest one, so the count stays at 6.
    const std::size_t held[] = {2, 4, 6, 6, 6};  // two arrays per cached record
    int k = 0;
    for (int id = 10; id >= 6; id--, k++) {
        ASSERT_EQ(em_pip_queue(EM_PIP_FETCH, id, &t), 0);
        em_pip_queue_release(&t);
        EXPECT_EQ(Dara_mem_stats().live_blocks - base, held[k]) << "after fetching " << id;
    }

    // A longer record under id 4 keeps its neighbours and is what a fetch returns.
    em_pip_trace_rec longer = queued(99, 40, 1000);
    // Brings record 4 into the cache before it is rewritten, so the fetch after the store would
    // expose an outdated cached copy.
    ASSERT_EQ(em_pip_queue(EM_PIP_FETCH, 4, &t), 0);
    em_pip_queue_release(&t);
    ASSERT_EQ(em_pip_queue(EM_PIP_STORE, 4, &longer), 0);
    em_pip_queue_release(&longer);
    ASSERT_EQ(em_pip_queue(EM_PIP_FETCH, 4, &t), 0);
    EXPECT_EQ(t.group_id, 99);
    ASSERT_EQ(t.sample_count, 40);
    EXPECT_EQ(t.samples[39], 1039.0f);
    em_pip_queue_release(&t);
    // The new record has 40 samples where the old one had 4. An intact record 5 shows that the
    // longer record did not run over the one stored after it.
    ASSERT_EQ(em_pip_queue(EM_PIP_FETCH, 5, &t), 0);
    EXPECT_EQ(t.group_id, 5);
    EXPECT_EQ(t.sample_count, 4);
    em_pip_queue_release(&t);
    EXPECT_EQ(em_pip_queue(EM_PIP_FETCH, 77, &t), -1);
    EXPECT_EQ(em_pip_queue(EM_PIP_CLOSE, 0, nullptr), 0);
    EXPECT_EQ(em_pip_queue(EM_PIP_FETCH, 5, &t), -1) << "closed";
}

TEST_F(PipQueue, FlushWithNothingQueuedOnlyCloses) {
    em_pip_queue_dir(nullptr);
    em_pip_defaults();
    ASSERT_EQ(send_escape(-3040, pip::Sdr().ints({4}).bytes()), 0);
    // Clears the recording after the group was opened, so that any call left in the trace would
    // come from the flush itself. The null device is acceptable here because nothing is waiting to
    // be drawn.
    rec_reset();
    EXPECT_EQ(em_pip_flush(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(em_pip_open_group, 0);
    EXPECT_TRUE(rec_trace().empty());
}

// ---- damaged and replayed trace elements ----

// A picture of 1000 x 1000 device units, VDC mapped one to one.
class PipRecords : public emtest::EmulationTest {
protected:
    void SetUp() override {
        EmulationTest::SetUp();
        saved_ds_ = dara_ds;
        dara_ds.real_form = 0, dara_ds.real_whole = 9, dara_ds.real_frac = 23, dara_ds.real_bytes = 4;
        saved_state_ = dara_cur_state;
        // No interpreter runs in these tests, so the current state the handlers work with is built
        // here, with its other members value-initialised.
        state_ = std::make_unique<cgmState>();
        const int clip[4] = {0, 0, 1000, 1000};
        std::memcpy(state_->clip_box, clip, sizeof clip);
        // Two rows of three values, x scale first and y scale at index 4, so device coordinates
        // equal VDC.
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        std::memcpy(state_->transform, identity, sizeof identity);
        dara_cur_state = state_.get();
    }
    void TearDown() override {
        em_pip_queue_dir(nullptr);
        em_pip_defaults();
        // The global must stop pointing at state_ before the fixture destroys it. The emulation is
        // reset above while the state is still in place.
        dara_cur_state = saved_state_;
        dara_ds = saved_ds_;
        EmulationTest::TearDown();
    }
    dara_ds_t saved_ds_{};
    cgmState* saved_state_ = nullptr;
    std::unique_ptr<cgmState> state_;
    // The handler that handle() calls. handle_with changes it for one call and puts em_pip_trace
    // back; a test that sets it directly has to restore it itself.
    int (*handler_)(void*, void*, void*) = em_pip_trace;
    int handle_with(int (*handler)(void*, void*, void*), const CgmParams& p) {
        handler_ = handler;
        const int status = handle(p.data(), p.data().size());
        handler_ = em_pip_trace;
        return status;
    }

    // Runs the trace handler over an exact-size copy of the parameters.
    int handle(const std::vector<std::uint8_t>& params, std::size_t n) {
        // The buffer has exactly n bytes, so a memory checker can catch a read past the element.
        // One byte is allocated for n = 0 to keep the pointer usable.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
        if (n) std::memcpy(copy.get(), params.data(), n);
        dara_item item;
        dara_item_init(&item, copy.get(), static_cast<long>(n), DARA_BINARY);
        dara_item* it = &item;
        int id = 0;
        if (n >= 2) dara_d_i(&it, &id, 1, 16);
        dara_prim_gdp g{};
        g.id = id;
        // The id takes two bytes, and decoding it has moved the cursor that is passed on below.
        // For a cut of 0 or 1 bytes the rest is -2 or -1, so the handlers also meet a negative
        // length.
        g.bytes_left = static_cast<int>(n) - 2;
        g.data = item.cursor;
        g.item = &item;
        dara_gdp_request request{0, 0, 3};
        const int status = handler_(emtest::device(), &request, &g);
        EXPECT_EQ(std::memcmp(copy.get(), params.data(), n), 0) << "the element's bytes stay as they were";
        return status;
    }
};

TEST_F(PipRecords, AReplayGivesTheSameCalls) {
    em_pip_queue_dir(nullptr);
    pip::Trace t;
    t.samples = sine(700, 3, 1.5);
    t.extra_points = 2;
    const CgmParams p = pip::trace_params(t);
    ASSERT_EQ(handle(p.data(), p.data().size()), 0);
    const auto first = of(DARA_SLOT_POLYLINE);
    emtest::calls().clear();
    ASSERT_EQ(handle(p.data(), p.data().size()), 0);
    const auto second = of(DARA_SLOT_POLYLINE);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(first[0].points.size(), 700u);
    for (std::size_t k = 0; k < 700; k++) {
        EXPECT_EQ(first[0].points[k].x, second[0].points[k].x);
        EXPECT_EQ(first[0].points[k].y, second[0].points[k].y);
    }
}

TEST_F(PipRecords, EveryCutGivesAStatus) {
    em_pip_queue_dir(nullptr);
    pip::Trace t;
    t.samples = {0.5f, -1, 2, 0};
    t.fill_colours = {1, 2, 3, 4};
    t.density_colours = {5, 6, 7, 8};
    const CgmParams p = pip::trace_params(t);
    for (std::size_t n = 0; n <= p.data().size(); n++) {
        const int status = handle(p.data(), n);
        EXPECT_TRUE(status == 0 || status == 100) << n << ": " << status;
        // Eight bytes hold the id, the point count and the first point, two plus two plus four. A
        // shorter element has no place to start from and gives 100; from there on damaged data
        // still give 0.
        EXPECT_EQ(status == 100, n < 8) << n;
    }
    // A partitioned record whose announced length runs past the element.
    CgmParams bad;
    // A length byte of 255 announces a 16-bit length, whose top bit says that another part
    // follows. The first part has its 20 bytes, the second announces 500 and the element ends
    // there.
    bad.i16(-3000)
        .i16(1)
        .i16(0)
        .i16(0)
        .u8(255)
        .u16(0x8000 | 20)
        .bytes(std::vector<std::uint8_t>(20, 0))
        .u16(500);
    EXPECT_EQ(handle(bad.data(), bad.data().size()), 0);
}

// ---- old-style trace runs (GDP -4 and -5) ----

struct OldRun {
    // The tests below show the bits at work: 0x01 draws the wiggle, 0x02 adds the positive fill,
    // 0x08 and 0x10 give density cells, and 0x21 draws wiggle and fill with a colour per sample.
    int bits = 0x01;
    int format = 0;
    // The announced number of samples, which need not match what the traces contain.
    int samples = 4;
    float step_factor = 100;
    int per_position = 1;
};

// A run from (100, 900): samples down the page, amplitude 10 VDC to the
// right, traces `step_factor` VDC apart to the right, density bounds +-1.
CgmParams gdp4(const OldRun& r) {
    CgmParams p;
    // The fields are read by position. PositionsAndDecimation overwrites bytes 14 to 17, the trace
    // step direction, so a field added or moved before them needs those offsets changed as well.
    p.i16(-4).i16(100).i16(900).i16(0).i16(-1).i16(1).i16(0).i16(1).i16(0).i16(0);
    p.float32(1).float32(10).float32(r.step_factor).float32(0).float32(1).float32(-1);
    p.i16(r.bits).i16(r.format).i16(r.samples).float32(1).float32(-1).i16(0).i16(0).i16(5).i16(
        r.per_position);
    return p;
}

// A trace in format 0 (16-bit samples) or, with colours, format 4.
CgmParams gdp5(const std::vector<int>& samples, const std::vector<int>& colours = {}) {
    CgmParams p;
    p.i16(-5);
    for (std::size_t i = 0; i < samples.size(); i++) {
        p.i16(samples[i]);
        // Each colour directly follows its sample, so a list that is not empty must be at least as
        // long as the samples.
        if (!colours.empty()) p.u16(static_cast<unsigned>(colours[i]));
    }
    return p;
}

class PipOldStyle : public PipRecords {
protected:
    void SetUp() override {
        PipRecords::SetUp();
        table_[DARA_SLOT_CLIP_RECTANGLE] = [](void*, void*, void*) { return 0; };
        // A cell array record is not a point record, so this slot gets its own capture, which
        // keeps the corner (px, py) as a single point for events() to locate.
        table_[DARA_SLOT_CELL_ARRAY] = [](void*, void* a, void* r) {
            auto* c = static_cast<dara_prim_cell*>(r);
            emtest::Call k{};
            k.slot = DARA_SLOT_CELL_ARRAY;
            k.points.push_back({c->px, c->py});
            emtest::calls().push_back(k);
            (void)a;
            return 0;
        };
    }
    // Runs GDP -4, the traces and the flush; the status of the GDP -4.
    int run_old(const OldRun& r, const std::vector<CgmParams>& traces) {
        const int status = handle_with(em_pip_gdp4, gdp4(r));
        for (const CgmParams& t : traces) EXPECT_EQ(handle_with(em_oldpipt, t), 0);
        // The last traces of a run are still held back after they arrive, so counts taken without
        // this flush would be too low.
        em_pip_flush(emtest::device(), nullptr, nullptr);
        return status;
    }
    // The slots called, each with the position of the trace it draws
    // (traces 100 VDC apart from x = 100), consecutive repeats merged.
    static std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const emtest::Call& c : emtest::calls()) {
            if (c.points.empty()) continue;
            const char kind = c.slot == DARA_SLOT_CELL_ARRAY ? 'B' : c.slot == DARA_SLOT_POLYLINE ? 'W' : 'F';
            // The left corner of a band lies about 10 units left of its trace, the amplitude of a
            // full sample, and is moved back onto the baseline. Adding 50 then rounds to the
            // nearest 100: a corner at 190 becomes 200, and 150 / 100 + 1 = 2. Polylines start on
            // the baseline when the first sample is 0.
            const int x = c.slot == DARA_SLOT_CELL_ARRAY ? c.points[0].x + 10 : c.points[0].x;
            const std::string e = kind + std::to_string((x - 100 + 50) / 100 + 1);
            if (out.empty() || out.back() != e) out.push_back(e);
        }
        return out;
    }
};

TEST_F(PipOldStyle, DisplayModesAndFormats) {
    struct Case {
        const char* name;
        OldRun run;
        bool colours;
        int status;
        // Calls expected for three traces. A cell count of -1 asks for at least one cell without
        // fixing the number.
        int wiggles, fills, cells;
    };
    const Case cases[] = {
        {"bits 0: a wiggle-only run", {0, 0}, false, 103, 3, 0, 0},
        {"0x10: interpolated density only", {0x10, 4}, true, 0, 0, 0, -1},
        {"0x21 with a colour per sample", {0x21, 4}, true, 0, 3, 3, 0},
        {"0x03: wiggle and positive fill", {0x03, 0}, false, 0, 3, 3, 0},
        {"a format outside 0 to 5 reads 16-bit samples", {0x01, 9}, false, 0, 3, 0, 0},
    };
    const std::vector<int> samples = {0, 16384, 0, -16384};
    const std::vector<int> colours = {2, 3, 0xFFFF, 4};
    for (const Case& c : cases) {
        emtest::calls().clear();
        std::vector<CgmParams> traces(3, c.colours ? gdp5(samples, colours) : gdp5(samples));
        // With no display bit set the run reports 103 but is still set up, and its three traces
        // appear as wiggles.
        EXPECT_EQ(run_old(c.run, traces), c.status) << c.name;
        const int cells = static_cast<int>(of(DARA_SLOT_CELL_ARRAY).size());
        EXPECT_EQ(static_cast<int>(of(DARA_SLOT_POLYLINE).size()), c.wiggles) << c.name;
        EXPECT_EQ(static_cast<int>(of(DARA_SLOT_FILL_AREA).size()), c.fills) << c.name;
        if (c.cells < 0) {
            EXPECT_GT(cells, 0) << c.name;
        } else {
            EXPECT_EQ(cells, c.cells) << c.name;
        }
    }
    EXPECT_EQ(em_pip_display.density_null_mode, -1);
    // The list passed here holds nothing but an id, so the handler stops with 103 before it takes
    // over any setting; the next line finds the wiggle position of the last case unchanged.
    EXPECT_EQ(handle_with(em_pip_gdp4, gdp5({})), 103) << "a list that ends early";
    EXPECT_EQ(em_pip_display.wiggle_position, 1) << "and changes nothing";
}

TEST_F(PipOldStyle, PositionsAndDecimation) {
    const std::vector<int> samples = {0, 0, 0};
    OldRun three;
    three.per_position = 3;
    run_old(three, std::vector<CgmParams>(7, gdp5(samples)));
    std::vector<int> xs;
    for (const emtest::Call& c : of(DARA_SLOT_POLYLINE)) xs.push_back(c.points[0].x);
    // The first trace has a position of its own; after it the position moves one step for every
    // three traces.
    EXPECT_EQ(xs, (std::vector<int>{100, 200, 200, 200, 300, 300, 300}));

    emtest::calls().clear();
    OldRun dense;
    dense.step_factor = 0.25f;  // skip count 8: one trace in nine
    run_old(dense, std::vector<CgmParams>(18, gdp5(samples)));
    // One trace in nine is drawn, so 18 traces leave 2.
    EXPECT_EQ(of(DARA_SLOT_POLYLINE).size(), 2u);

    emtest::calls().clear();
    state_->trace_level = 2;  // every trace as its baseline
    run_old(dense, std::vector<CgmParams>(18, gdp5(samples)));
    ASSERT_EQ(of(DARA_SLOT_POLYLINE).size(), 18u);
    // Grey, 128 for red, green and blue, packed from the top byte down.
    EXPECT_EQ(of(DARA_SLOT_POLYLINE)[0].line.colour, 0x80808000u);

    emtest::calls().clear();
    state_->trace_level = 0;
    OldRun along_y;
    along_y.step_factor = 0.25f;
    CgmParams p = gdp4(along_y);
    std::vector<std::uint8_t> bytes = p.data();
    // Replaces the big-endian pair (1, 0) by (0, 1). The step is as small as in the thinned run
    // above, so the direction alone accounts for all five traces being drawn.
    bytes[14] = 0, bytes[15] = 0, bytes[16] = 0, bytes[17] = 1;  // trace step direction (0, 1)
    handler_ = em_pip_gdp4;
    handle(bytes, bytes.size());
    handler_ = em_oldpipt;
    for (int k = 0; k < 5; k++) handle(gdp5(samples).data(), gdp5(samples).data().size());
    handler_ = em_pip_trace;
    EXPECT_EQ(of(DARA_SLOT_POLYLINE).size(), 5u) << "traces stepping along y are not thinned";
}

TEST_F(PipOldStyle, BandsLeadTheTracesThatFollowThree) {
    OldRun r;
    r.bits = 0x09;
    r.format = 4;
    const std::vector<int> samples = {0, 16384, 0, -16384};
    const std::vector<int> colours = {1, 2, 3, 4};
    handle_with(em_pip_gdp4, gdp4(r));
    std::vector<std::string> arrival;
    for (int k = 0; k < 5; k++) {
        // Cleared for each trace, so that every event is counted once, in the step that caused it.
        emtest::calls().clear();
        handle_with(em_oldpipt, gdp5(samples, colours));
        const std::vector<std::string> e = events();
        arrival.insert(arrival.end(), e.begin(), e.end());
    }
    // A wiggle follows the band of the trace two places later: W1 comes after B3 and W2 after B4.
    // In this order the bands of the next two traces cannot cover a wiggle. After five arrivals
    // the fifth band and three wiggles are still to come.
    EXPECT_EQ(arrival, (std::vector<std::string>{"B1", "B2", "B3", "W1", "B4", "W2"}));
    emtest::calls().clear();
    em_pip_flush(emtest::device(), nullptr, nullptr);
    // The flush finishes the remaining band before any waiting wiggle, then draws the wiggles in
    // trace order.
    EXPECT_EQ(events(), (std::vector<std::string>{"B5", "W3", "W4", "W5"}));
}

TEST_F(PipOldStyle, ReplaysAndDamagedRecords) {
    handle_with(em_pip_gdp4, gdp4(OldRun{}));
    const CgmParams t = gdp5({100, 16384, -16384, 3});
    handle_with(em_oldpipt, t);
    handle_with(em_oldpipt, t);
    const auto lines = of(DARA_SLOT_POLYLINE);
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t k = 0; k < lines[0].points.size(); k++)
        EXPECT_EQ(lines[0].points[k].y, lines[1].points[k].y) << "the same samples the second time";
    // Every cut of both elements gives a status and reads nothing beyond.
    const CgmParams g = gdp4(OldRun{0x7F, 4, 100000, 100, 2});
    // Both elements are cut at the same n, the trace at its full length at most, so every damaged
    // run description is followed by a trace that has to cope with it.
    for (std::size_t n = 0; n <= g.data().size(); n++) {
        handler_ = em_pip_gdp4;
        const int status = handle(g.data(), n);
        EXPECT_TRUE(status == 0 || status == 103) << n;
        handler_ = em_oldpipt;
        EXPECT_EQ(handle(t.data(), n < t.data().size() ? n : t.data().size()), 0) << n;
    }
    handler_ = em_pip_trace;
    // A negative or huge sample count allocates nothing beyond the samples present.
    for (int n : {-7, 32767}) {
        emtest::calls().clear();
        OldRun r;
        r.samples = n;
        r.bits = 0x03;
        EXPECT_EQ(run_old(r, {gdp5({1000, 16384, 3}), gdp5({})}), 0) << n;
        // The negative count draws nothing. The huge one is bounded by the data: the trace with
        // three samples gives one polyline and the empty trace none.
        EXPECT_EQ(of(DARA_SLOT_POLYLINE).size(), n > 0 ? 1u : 0u) << n;
    }
}

}  // namespace

}  // namespace test_em_pip
