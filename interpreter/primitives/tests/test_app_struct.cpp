// Application structures on the recording device: the order of BEGIN, BODY
// and END, the object ids handed back, and the attributes as the callee
// sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

// A copy of one notification, with strings and points held by value so tests can check them after
// the callback has returned.
struct Seen {
    long code;
    std::u16string text[3];
    long region_type, points;
    std::vector<float> vdc;
    std::vector<int> device;
    float view[4];
};

std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
}
// The object id the callee hands back at each body, in turn (1 when the list is used up).
std::vector<long>& body_ids() {
    static std::vector<long> ids;
    return ids;
}

// Records each notification and answers 0. Which fields are read depends on the code, since word1,
// word2 and word3 hold different members for different codes.
int notify(apsInfo* a, void*) {
    Seen s{};
    s.code = a->code;
    if (a->code >= 3)
        for (int i = 0; i < 3; i++) s.text[i] = a->text[i] ? a->text[i] : u"(null)";
    if (a->code == -1) s.text[0] = a->word1.id_text, s.text[1] = a->word2.type_text;
    if (a->code == 1) {
        s.region_type = a->region_type;
        s.points = a->point_count;
        s.vdc.assign(a->vdc_points, a->vdc_points + 2 * a->point_count);
        s.device.assign(a->device_points, a->device_points + 2 * a->point_count);
    }
    if (a->code == 2)
        for (int i = 0; i < 4; i++) s.view[i] = a->view[i];
    // The current call is not in the list yet, so n is the number of earlier bodies and serves as
    // the index of this one's id: with {5, 0, 7} the second body gets 0.
    if (a->code == -2) {
        const std::size_t n =
            std::count_if(seen().begin(), seen().end(), [](const Seen& x) { return x.code == -2; });
        a->word2.object_id = n < body_ids().size() ? body_ids()[n] : 1;
    }
    seen().push_back(s);
    return 0;
}

class AppStructTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        seen().clear();
        body_ids().clear();
        inst = new Instance;
        inst->callbacks.structureNotify = notify;
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
        // Drops anything recorded while the metafile and picture were opened, so seen()[0] is the
        // test's own first notification.
        seen().clear();
        rec_reset();
    }
    void TearDown() override {
        delete inst;
        ManagerTest::TearDown();
    }
    int begin(const std::string& id, const std::string& type = "grobject") {
        return inst->send(0, 21, CgmParams().str(id).str(type).i16(1));
    }
    int body() { return inst->send(0, 22); }
    int end() { return inst->send(0, 23); }
    // APPLICATION STRUCTURE ATTRIBUTE with its record's length prefix.
    int attr(const std::string& type, const CgmParams& record) {
        CgmParams p;
        // The length prefix is a single byte, so records passed here must stay short.
        p.str(type).u8(static_cast<unsigned>(record.data().size())).bytes(record.data());
        return inst->send(9, 1, p);
    }
    int line() { return inst->send(4, 1, CgmParams().i16(100).i16(100).i16(900).i16(900)); }
    static int lines() {
        int n = 0;
        // rfind with position 0 can match only at the start, making this a prefix test; each match
        // adds 1.
        for (const std::string& l : rec_trace()) n += l.rfind("polyline", 0) == 0;
        return n;
    }
    Instance* inst = nullptr;
};

TEST_F(AppStructTest, EndWithoutBodyIsRefusedAndTheBodyStillAccepted) {
    ASSERT_EQ(begin("g1"), 0);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].text[0], u"g1");
    EXPECT_EQ(seen()[0].text[1], u"grobject");
    EXPECT_EQ(end(), -1);
    EXPECT_EQ(body(), 0);
    EXPECT_EQ(body(), -1);  // a second body
    EXPECT_EQ(end(), 0);
    // Begin, body and end make three notifications; the refused end and the refused second body
    // made none.
    ASSERT_EQ(seen().size(), 3u);
    EXPECT_EQ(seen()[2].code, -3);
}

// Five lines are sent and three are drawn: one in the outer body before the hidden one, one in the
// inner body, and one after the hidden body ends. The two directly inside the hidden body, before
// and after the inner structure, are dropped.
TEST_F(AppStructTest, ObjectIdZeroHidesTheBodyUpToItsEnd) {
    body_ids() = {5, 0, 7};
    ASSERT_EQ(begin("outer"), 0);
    ASSERT_EQ(body(), 0);
    ASSERT_EQ(line(), 0);
    ASSERT_EQ(begin("hidden"), 0);
    ASSERT_EQ(body(), 0);
    ASSERT_EQ(line(), 0);
    ASSERT_EQ(begin("inner"), 0);
    ASSERT_EQ(body(), 0);
    ASSERT_EQ(line(), 0);  // inside a hidden body: its own id 7 draws
    ASSERT_EQ(end(), 0);
    ASSERT_EQ(line(), 0);
    ASSERT_EQ(end(), 0);
    // Ending the hidden body restores the enclosing structure's id, not the default 1.
    EXPECT_EQ(inst->global.state->current_object_id, 5);
    ASSERT_EQ(line(), 0);
    ASSERT_EQ(end(), 0);
    EXPECT_EQ(lines(), 3);
}

// The ids run from 100 to 229, one per level, so a lost or overwritten level shows up as a wrong
// number on the way out.
TEST_F(AppStructTest, DeepNestingKeepsEveryEnclosingId) {
    constexpr int kDepth = 130;
    for (int i = 0; i < kDepth; i++) body_ids().push_back(i + 100);
    for (int i = 0; i < kDepth; i++) {
        ASSERT_EQ(begin("g"), 0);
        ASSERT_EQ(body(), 0);
        ASSERT_EQ(inst->global.state->current_object_id, i + 100);
    }
    for (int i = kDepth - 1; i >= 0; i--) {
        ASSERT_EQ(end(), 0);
        // Ending level i brings back level i - 1, whose id is i + 99; ending the outermost returns
        // to 1.
        EXPECT_EQ(inst->global.state->current_object_id, i ? i + 99 : 1) << i;
    }
}

TEST_F(AppStructTest, AttributeTypesAndTheirPayloads) {
    // LinkURI with two strings: the third arrives empty.
    ASSERT_EQ(attr("LinkURI", CgmParams().i16(13).i16(2).str("http://x/y").str("Title")), 0);
    // One string member each, extra members and bytes after them ignored.
    ASSERT_EQ(attr("LaYeRnAmE", CgmParams().i16(13).i16(1).str("Frame").i16(6).i16(1).i16(3).u8(0)), 0);
    ASSERT_EQ(attr("name", CgmParams().i16(14).i16(1).str("IsoG7")), 0);
    // An empty record is accepted and arrives as an empty string, not as null.
    ASSERT_EQ(attr("screentip", CgmParams()), 0);
    // A type name must match in full: "region2" is refused although "region" is known. Case
    // doesn't matter, as the mixed-case layer name above shows.
    EXPECT_EQ(attr("region2", CgmParams().i16(13).i16(1).str("x")), -1);
    std::string long_type(512, 'a');
    EXPECT_EQ(attr(long_type, CgmParams().i16(13).i16(1).str("x")), -1);
    // Six attributes were sent; the two refused ones never reached the callee.
    ASSERT_EQ(seen().size(), 4u);
    EXPECT_EQ(seen()[0].code, 3);
    EXPECT_EQ(seen()[0].text[0], u"http://x/y");
    EXPECT_EQ(seen()[0].text[1], u"Title");
    EXPECT_EQ(seen()[0].text[2], u"");
    EXPECT_EQ(seen()[1].code, 4);
    EXPECT_EQ(seen()[1].text[0], u"Frame");
    EXPECT_EQ(seen()[2].code, 7);
    EXPECT_EQ(seen()[2].text[0], u"IsoG7");
    EXPECT_EQ(seen()[3].code, 6);
    EXPECT_EQ(seen()[3].text[0], u"");
}

TEST_F(AppStructTest, RegionsAndViewContexts) {
    // A rectangle region (type 3) of two VDC points.
    ASSERT_EQ(
        attr("region", CgmParams().i16(6).i16(1).i16(3).i16(16).i16(4).i16(0).i16(0).i16(32767).i16(32767)),
        0);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].region_type, 3);
    ASSERT_EQ(seen()[0].points, 2);
    EXPECT_FLOAT_EQ(seen()[0].vdc[2], 32767.0f);
    EXPECT_EQ(seen()[0].device[0], 0);
    // The far corner of the VDC range lands on the device's right edge, with one unit allowed for
    // rounding.
    EXPECT_NEAR(seen()[0].device[2], 2549, 1);
    // Zero points, and a view context of three reals: no call.
    EXPECT_EQ(attr("region", CgmParams().i16(6).i16(1).i16(3)), -1);
    EXPECT_EQ(attr("viewcontext", CgmParams().i16(16).i16(3).i16(1).i16(2).i16(3)), -1);
    ASSERT_EQ(attr("ViewContext", CgmParams().i16(16).i16(4).i16(1).i16(2).i16(3).i16(4)), 0);
    // Still one region and one view context, so the two refused records in between caused no
    // notification.
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].code, 2);
    EXPECT_FLOAT_EQ(seen()[1].view[3], 4.0f);
}

// A window without height is refused and must leave the transform alone, since scaling to it would
// divide by zero. A proper window rescales the drawing.
TEST_F(AppStructTest, WindowBoxMustBeAnArea) {
    inst->callbacks.structureNotify = [](apsInfo* a, void*) {
        if (a->code == -2) {
            a->window_flag = 1;
            a->word3.window[0] = 0, a->word3.window[1] = 0;
            a->word3.window[2] = 1000, a->word3.window[3] = 0;  // no height
        }
        return 0;
    };
    const double kept = inst->global.state->transform[0];
    ASSERT_EQ(begin("g"), 0);
    EXPECT_EQ(body(), -1);
    EXPECT_EQ(inst->global.state->transform[0], kept);
    // The structure still has to be ended after its body was refused, and that end is accepted.
    ASSERT_EQ(end(), 0);
    inst->callbacks.structureNotify = [](apsInfo* a, void*) {
        if (a->code == -2) {
            a->window_flag = 1;
            a->word3.window[0] = 0, a->word3.window[1] = 0;
            // The window covers about half of the 32767 range on each axis, so the scale doubles:
            // 32767 / 16383 is just over 2, within the tolerance below.
            a->word3.window[2] = 16383, a->word3.window[3] = 16383;
        }
        return 0;
    };
    ASSERT_EQ(begin("g"), 0);
    EXPECT_EQ(body(), 0);
    EXPECT_NEAR(inst->global.state->transform[0], 2 * kept, 1e-3);
}

}  // namespace
