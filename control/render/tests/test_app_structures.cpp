// The application-structure store: what the callbacks collect, hits, links,
// the link menu, hover with its tip, outlines and highlights on a raster
// context, the conversions of the view, and the store filled by drawing runs
// of real illustrations.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/render/app_structures.h"
#include "control/render/render_run.h"
#include "devices/screen/win_device.h"
#include "geometry/view_coords.h"
#include "interpreter/front/dara_front.h"
#include "platform/shell/shell_open.h"
#include "tests/support/tmpdir.h"

namespace {

// A 100 x 100 pixel window that shows VDC (0,0)-(100,100), y up.
struct FakeSite : CAppStructuresSite {
    // Made in the constructor and deleted in the destructor. The store draws on it through
    // client_dc(), and the tests read the result back with at().
    gdi_dc* dc = nullptr;
    // The view window is held as right, top, left, bottom, the order of `extent` below.
    QelvonViewGeometry g;
    // Right, top, left, bottom, handed out by run_extent(). The test with reversed views swaps it
    // to turn the picture round, and the drawing runs at the end write the real extent here
    // through `extent_out`.
    double extent[4] = {100, 100, 0, 0};
    int hotspots = 0, implicit = 0;
    // The selector handed out by object_selector(). The tests use kind 4 to match an object by its
    // name and kind 3 (passed straight to HighlightObject) to match by its id.
    long sel_kind = 0, sel_behaviour = 0;
    std::u16string sel_id;
    // A copy of the items of each menu offered, in order, so a test can check texts and commands
    // after the click returned.
    std::vector<std::vector<QelvonMenuItem>> menus;
    // Menu commands to be "chosen", taken from the front, one per menu. A test must queue its
    // answer before the click, because track_menu() answers at once.
    std::deque<int> answers;
    // `opened` gets the address passed to open_address(), without its fragment; `remembered` gets
    // the full address with the fragment. For "#pictid(p1)" these are "/docs/main.cgm" and
    // "/docs/main.cgm#pictid(p1)".
    std::vector<std::u16string> opened, remembered;
    int cursor = 0;
    std::u16string doc = u"/docs/main.cgm", page;

    // The view spans as many VDC units as the window has pixels, so one unit is one pixel and only
    // y turns over: with h = 100, VDC (10, 10) is client (10, 90). The expected numbers of the
    // tests rest on this scale.
    FakeSite(int w = 100, int h = 100) {
        const gdi_surface_desc desc{w, h, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&desc);
        g.view[0] = w;
        g.view[1] = h;
        g.view[2] = g.view[3] = 0;
        g.width = w;
        g.height = h;
        g.client_height = h;
    }
    ~FakeSite() override { gdi_delete_dc(dc); }
    QelvonViewGeometry view_geometry() override { return g; }
    void run_extent(double e[4]) override { std::copy(extent, extent + 4, e); }
    gdi_dc* client_dc() override { return dc; }
    int show_hotspots() override { return hotspots; }
    int implicit_regions() override { return implicit; }
    void object_selector(long* k, std::u16string* id, long* b) override {
        *k = sel_kind;
        *id = sel_id;
        *b = sel_behaviour;
    }
    void set_link_cursor() override { cursor++; }
    // With no answer queued the result is 0, which stands for a menu closed without a choice.
    int track_menu(const std::vector<QelvonMenuItem>& items, int, int) override {
        menus.push_back(items);
        if (answers.empty()) return 0;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::u16string document_path() override { return doc; }
    std::u16string page_url() override { return page; }
    void remember_view(const std::u16string& a) override { remembered.push_back(a); }
    int open_address(const std::u16string& a) override {
        opened.push_back(a);
        return 0;
    }
    gdi_color at(int x, int y) { return gdi_get_pixel(dc, x, y); }
};

// Synthetic callback records.
struct Feed {
    // Held by reference, so the store must outlive the feed.
    CAppStructures& store;
    // The record as the callback left it after the latest send(). The callback answers by changing
    // fields, such as clearing window_flag, so the answers are read from here or from the returned
    // copy.
    apsInfo last{};
    // Opens a structure. Its id and type travel in word1 and word2, the same members that carry
    // the callback's answers after body().
    apsInfo begin(const char16_t* id, const char16_t* type) {
        apsInfo a{};
        a.code = -1;
        a.word1.id_text = id;
        a.word2.type_text = type;
        return send(a);
    }
    // Ends the attributes and starts the structure's graphics. object_id goes in as 1 and comes
    // back as 0 when the structure lies in a hidden layer, so a test that reads 1 sees that the
    // callback left it alone.
    apsInfo body() {
        apsInfo a{};
        a.code = -2;
        a.word2.object_id = 1;
        return send(a);
    }
    apsInfo end() {
        apsInfo a{};
        a.code = -3;
        return send(a);
    }
    // Sends a one-text attribute. The codes used here are 4 for a layer's name, 5 for its
    // description, 6 for an object's screen tip and 7 for an object's name.
    apsInfo text(long code, const char16_t* t) {
        apsInfo a{};
        a.code = code;
        a.text[0] = t;
        return send(a);
    }
    apsInfo link(const char16_t* address, const char16_t* title, const char16_t* behaviour) {
        apsInfo a{};
        a.code = 3;
        a.text[0] = address;
        a.text[1] = title;
        a.text[2] = behaviour;
        return send(a);
    }
    // `pts` holds x, y pairs, so {10, 10, 50, 50} counts as 2 points. The record points into this
    // parameter, which ends with the call, so the points must be taken during the callback and not
    // read later through `last`.
    apsInfo region(long type, std::vector<float> pts) {
        apsInfo a{};
        a.code = 1;
        a.region_type = type;
        a.point_count = static_cast<long>(pts.size() / 2);
        a.vdc_points = pts.data();
        return send(a);
    }
    apsInfo view(float x0, float y0, float x1, float y1) {
        apsInfo a{};
        a.code = 2;
        a.view[0] = x0;
        a.view[1] = y0;
        a.view[2] = x1;
        a.view[3] = y1;
        return send(a);
    }
    // The callback has no store parameter; it finds the store through SetCurrent. The store is
    // current just for this one call and none is left afterwards, so a test with several stores
    // cannot feed the wrong one. The record is taken by value, so what comes back is the
    // callback's altered copy.
    apsInfo send(apsInfo a) {
        CAppStructures::SetCurrent(&store);
        AppStructureCallback(&a, nullptr);
        CAppStructures::SetCurrent(nullptr);
        last = a;
        return a;
    }
};

// Walks one picture through the begin, attribute, body and end calls and looks at the store
// afterwards, then resets it and feeds the layer again to see what survives.
TEST(AppStructures, CollectsFromCallbackSequences) {
    FakeSite site;
    CAppStructures store(&site);
    Feed f{store};
    // Attributes before any object are ignored.
    f.region(1, {0, 0, 10, 10});
    // No structure is open yet, so there is nothing for the address or the name to belong to.
    f.link(u"a.cgm", u"A", u"");
    f.text(7, u"early");
    EXPECT_TRUE(store.m_objects.empty());

    // A layer with its name and description, nested objects within.
    f.begin(u"pic", u"picture");
    f.begin(u"L1", u"layer");
    f.text(4, u"Parts");
    f.text(5, u"All the parts");
    // A layer nobody has hidden counts as visible, so the 1 sent in stays.
    EXPECT_EQ(f.body().word2.object_id, 1);
    f.begin(u"outer", u"grobject");
    f.text(7, u"Outer");
    f.text(6, u"tip");
    f.region(1, {10, 10, 50, 50});
    EXPECT_EQ(f.body().word2.object_id, 1);
    f.begin(u"inner", u"para");
    f.link(u"b.cgm", u"B", u"_self");
    f.body();
    f.end();
    f.end();
    f.end();
    ASSERT_EQ(store.m_layers.size(), 1u);
    EXPECT_EQ(store.m_layers[0].name, u"Parts");
    EXPECT_EQ(store.m_layers[0].description, u"All the parts");
    // The picture and the layer do not become objects; of the four structures begun, only the
    // "grobject" and the "para" do.
    ASSERT_EQ(store.m_objects.size(), 2u);
    const CGrObject& outer = *store.m_objects[0];
    EXPECT_EQ(outer.id, u"outer");
    EXPECT_EQ(outer.name, u"Outer");
    EXPECT_EQ(outer.screen_tip, u"tip");
    ASSERT_EQ(outer.shapes.size(), 1u);
    // Converted at the body: VDC (10,10)-(50,50) in a 100-pixel window, y down.
    ASSERT_EQ(outer.shapes[0].points.size(), 2u);
    // x stays 10, and y is 100 - 10 = 90. The second corner's y is 100 - 50 = 50.
    EXPECT_EQ(outer.shapes[0].points[0].x, 10);
    EXPECT_EQ(outer.shapes[0].points[0].y, 90);
    EXPECT_EQ(outer.shapes[0].points[1].y, 50);
    EXPECT_EQ(store.m_objects[1]->type, u"para");
    ASSERT_EQ(store.m_objects[1]->links.size(), 1u);
    EXPECT_EQ(store.m_objects[1]->links[0].behaviour, u"_self");
    // Four structures were begun (pic, L1, outer, inner) and three ended, which leaves one entry.
    EXPECT_EQ(store.m_apsStack.size(), 1u);  // the picture's own entry

    // Visibility from the layer records, kept across a reset.
    store.SetLayerVisible(u"Parts", 0);
    // Reset drops the objects but must keep the layer's visibility, otherwise a layer hidden by
    // the user would come back at the next drawing.
    store.Reset(&site);
    EXPECT_TRUE(store.m_objects.empty());
    f.begin(u"L1", u"layer");
    f.text(4, u"Parts");
    // The hidden record is found again by the name "Parts", which arrives after begin; that is why
    // the answer is given at the body and not at begin.
    EXPECT_EQ(f.body().word2.object_id, 0);
    f.begin(u"o", u"grobject");
    // The object has no visibility of its own; it takes that of the layer it is nested in.
    EXPECT_EQ(f.body().word2.object_id, 0);
    f.end();
    f.end();
    f.begin(u"L2", u"layer");
    f.text(4, u"Other");
    // Hiding is per layer name: "Other" was not hidden, and the end of L1 must also have ended its
    // effect.
    EXPECT_EQ(f.body().word2.object_id, 1);
}

TEST(AppStructures, ImplicitRegionsAndViewContexts) {
    struct Case {
        bool option;
        bool region;
        bool hook;
    };
    // The hook is wanted in one case alone: the option is on and the object brought no region. An
    // explicit region makes the drawn geometry unnecessary as an outline, and with the option off
    // nothing is collected from it.
    for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        FakeSite site;
        site.implicit = c.option;
        CAppStructures store(&site);
        Feed f{store};
        f.begin(u"o", u"grobject");
        if (c.region) f.region(1, {0, 0, 5, 5});
        // A non-null hook in the answer asks for the object's drawn points to be reported to the
        // store.
        EXPECT_EQ(f.body().word1.geometry_hook != nullptr, c.hook);
    }
    // The geometry hook turns device points (y up) into client points.
    FakeSite site;
    CAppStructures store(&site);
    Feed f{store};
    f.begin(u"o", u"grobject");
    CAppStructures::SetCurrent(&store);
    const int pts[4] = {10, 20, 30, 40};
    // The points go to the structure that is open, here "o", whose body has not been sent; the
    // second point (30, 40) becomes y = 100 - 40 = 60.
    AppStructurePointsCallback(APS_SHAPE_POLYLINE, pts, 2);
    CAppStructures::SetCurrent(nullptr);
    AppStructurePointsCallback(APS_SHAPE_POLYLINE, pts, 2);  // no current store: nothing
    // Still one shape: the call made without a current store added none and did not fail.
    ASSERT_EQ(store.m_objects[0]->shapes.size(), 1u);
    EXPECT_EQ(store.m_objects[0]->shapes[0].points[1].y, 60);

    // A view context that touches x = 0 counts; the picture's orientation
    // orders the box.
    struct View {
        double extent[4];
        float box[4];  // the found box: left, bottom, right, top
    };
    // Both rows feed the same corners, (50, 40) and (0, 0). With the extent running up and right,
    // the box is left 0, bottom 0, right 50, top 40. With the extent reversed, left is the larger
    // x, so the box is left 50, bottom 40, right 0, top 0.
    const View views[] = {{{100, 100, 0, 0}, {0, 0, 50, 40}}, {{0, 0, 100, 100}, {50, 40, 0, 0}}};
    for (const View& v : views) {
        FakeSite s;
        std::copy(v.extent, v.extent + 4, s.extent);
        s.sel_kind = 4;
        s.sel_id = u"deti_a";
        s.sel_behaviour = 1;
        CAppStructures st(&s);
        Feed fd{st};
        fd.begin(u"x1", u"grobject");
        // The selector asks for "deti_a", so the match by name has to ignore case.
        fd.text(7, u"DETI_A");
        fd.view(50, 40, 0, 0);
        apsInfo a{};
        a.code = -2;
        // Set to 1 so that the 0 expected below can come only from the callback.
        a.window_flag = 1;
        fd.send(a);
        EXPECT_EQ(fd.last.window_flag, 0);
        EXPECT_TRUE(st.m_bFound);
        for (int i = 0; i < 4; i++) EXPECT_EQ(st.m_foundBox[i], v.box[i]) << i;
    }
}

// Returns a raw pointer: the caller either wraps it in a unique_ptr or passes it to AddObject,
// after which the tests do not delete it. The shape is not indexed, so its `runs` stay empty
// unless IndexShape is called on it.
CGrObject* object_with(int kind, std::vector<gdi_point> pts) {
    auto* o = new CGrObject;
    CGrShape s;
    s.kind = kind;
    s.points = std::move(pts);
    o->shapes.push_back(std::move(s));
    return o;
}

TEST(AppStructures, HitTests) {
    FakeSite site;
    CAppStructures store(&site);
    struct Case {
        const char* what;
        int kind;
        std::vector<gdi_point> pts;
        int x, y;
        bool hit;
    };
    // Coordinates at the ends of the int range show that the pick distance is not added or
    // subtracted in plain int, where kMax plus a few pixels would overflow.
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    // The ellipse is given by its centre and two axis ends, so its radii are 20 and 10: (65, 52)
    // gives 0.5625 + 0.04 = 0.6, inside, and (68, 58) gives 0.81 + 0.64 = 1.45, outside though
    // within the box. The Bezier curve reaches y = 20 at its middle and is closed by its chord at
    // y = 50, so (50, 35) is inside. The point (52, 48) is about 2.8 pixels from the diagonal and
    // hits, while 10 pixels past a line's end misses.
    const std::vector<Case> cases = {
        {"rectangle inside", 1, {{10, 10}, {50, 40}}, 30, 20, true},
        {"rectangle outside", 1, {{10, 10}, {50, 40}}, 60, 20, false},
        {"rectangle of three points", 1, {{10, 10}, {50, 40}, {1, 1}}, 30, 20, false},
        {"ellipse inside", 2, {{50, 50}, {70, 50}, {50, 60}}, 65, 52, true},
        {"ellipse corner", 2, {{50, 50}, {70, 50}, {50, 60}}, 68, 58, false},
        {"polygon hole (alternate)",
         3,
         {{0, 0}, {60, 0}, {60, 60}, {0, 60}, {0, 0}, {20, 20}, {40, 20}, {40, 40}, {20, 40}, {20, 20}},
         30,
         30,
         false},
        {"polygon ring",
         3,
         {{0, 0}, {60, 0}, {60, 60}, {0, 60}, {0, 0}, {20, 20}, {40, 20}, {40, 40}, {20, 40}, {20, 20}},
         10,
         30,
         true},
        {"Bezier path", 4, {{10, 50}, {10, 10}, {90, 10}, {90, 50}}, 50, 35, true},
        {"Bezier path outside", 4, {{10, 50}, {10, 10}, {90, 10}, {90, 50}}, 50, 60, false},
        {"polyline near", 5, {{10, 10}, {90, 90}}, 52, 48, true},
        {"polyline in its box, far", 5, {{10, 10}, {90, 90}}, 80, 20, false},
        {"polyline beyond its end", 5, {{10, 10}, {50, 10}}, 60, 10, false},
        {"polyline at the int range's top", 5, {{kMax - 4, 0}, {kMax, 0}}, kMax, 1, true},
        {"polyline at the int range's bottom", 5, {{kMin, 0}, {kMin + 4, 0}}, kMin, -1, true},
        {"unknown kind", 9, {{0, 0}, {90, 90}}, 10, 10, false},
    };
    for (const Case& c : cases) {
        // HitTestObject works on an object the store does not hold, so each case is owned here and
        // leaves nothing behind for the overlap test below.
        std::unique_ptr<CGrObject> o(object_with(c.kind, c.pts));
        EXPECT_EQ(store.HitTestObject(o.get(), &site, c.x, c.y), c.hit) << c.what;
    }
    // The later of two overlapping objects wins.
    store.AddObject(object_with(1, {{0, 0}, {50, 50}}));
    // Later objects are drawn over earlier ones, so the search must favour the end of the list:
    // (30, 30) lies in both boxes and gives the second, (10, 10) lies in the first alone.
    store.AddObject(object_with(1, {{20, 20}, {70, 70}}));
    EXPECT_EQ(store.TrackHover(&site, {30, 30}), store.m_objects[1]);
    EXPECT_EQ(store.TrackHover(&site, {10, 10}), store.m_objects[0]);
}

// Long outlines (a log curve, a huge circle flattened by the device, a long
// Bezier path) are hit as their segments are, run boxes or not: random walks
// of every length around a run's, probed over their box and at their vertices.
TEST(AppStructures, LongShapesHitAsTheirSegmentsDo) {
    FakeSite site;
    CAppStructures store(&site);
    // A fixed seed, so a failing shape and probe come up again on the next run.
    std::mt19937 rng(7);
    // Steps of at most 9 pixels keep the walk near the probed box of -20 to 120, so probes fall
    // both on and off the outline.
    std::uniform_int_distribution<int> step(-9, 9), probe(-20, 120);
    constexpr int kMax = std::numeric_limits<int>::max();
    int hits = 0;
    for (const int kind : {APS_SHAPE_POLYLINE, APS_SHAPE_POLYGON, APS_SHAPE_BEZIER})
        for (const std::size_t n :
             {kShapeRun * 2 + 1, kShapeRun * 2 + 2, kShapeRun * 5 + 37, kShapeRun * 9}) {
            std::vector<gdi_point> pts{{50, 50}};
            while (pts.size() < n) pts.push_back({pts.back().x + step(rng), pts.back().y + step(rng)});
            // Odd lengths get this point. It stretches the box of its run almost without limit and
            // makes segments whose differences do not fit an int, so both the boxes and the
            // distance sums are tried at their worst.
            if (n % 2) pts[n / 2] = {kMax, -kMax};  // one far spike
            // Two objects with the same points: `plain` stays without runs and is tested segment
            // by segment, which makes it the reference for `indexed`.
            std::unique_ptr<CGrObject> indexed(object_with(kind, pts)), plain(object_with(kind, pts));
            IndexShape(indexed->shapes[0]);
            ASSERT_FALSE(indexed->shapes[0].runs.empty());
            // The vertices themselves are probed too, because a run's box that is a little too
            // tight would lose hits exactly there, at its edges and where two runs meet.
            std::vector<gdi_point> probes = pts;
            for (int k = 0; k < 2000; k++) probes.push_back({probe(rng), probe(rng)});
            for (const gdi_point q : probes) {
                const bool hit = store.HitTestObject(plain.get(), &site, q.x, q.y);
                ASSERT_EQ(store.HitTestObject(indexed.get(), &site, q.x, q.y), hit)
                    << "kind " << kind << ", " << n << " points, at " << q.x << "," << q.y;
                hits += hit;
            }
        }
    // If no probe hit anything, the comparisons above would all agree on "no" and prove nothing;
    // this makes sure that real hits were compared.
    EXPECT_GT(hits, 1000);
}

// The mouse over a picture whose objects' outlines hold millions of points (a
// circle far larger than the window, flattened by the device, as implicit
// regions report it) stays quick: a hover tests the runs near the pointer,
// not every segment.
TEST(AppStructures, HoverOverOutlinesOfMillionsOfPointsStaysQuick) {
    FakeSite site;
    site.implicit = 1;
    CAppStructures store(&site);
    Feed f{store};
    // 2,097,152 points. On a circle of radius 4,000,000 they lie about 12 pixels apart.
    constexpr int kPoints = 1 << 21;
    std::vector<int> circle(2 * kPoints);
    for (int i = 0; i < kPoints; i++) {
        const double a = 2 * M_PI * i / kPoints;
        // The circle is centred on the window, so the window lies deep inside the disc and about
        // 4,000,000 pixels from the ring, which it therefore never hits.
        circle[2 * i] = static_cast<int>(std::lround(50 + 4e6 * std::cos(a)));
        circle[2 * i + 1] = static_cast<int>(std::lround(50 + 4e6 * std::sin(a)));
    }
    // The disc, then over it a ring and a Bezier path of 100,000 curves through the circle's
    // first 300,001 points (1.6 M points flattened), tested first.
    for (const int kind : {APS_SHAPE_POLYGON, APS_SHAPE_POLYLINE, APS_SHAPE_BEZIER}) {
        f.begin(kind == APS_SHAPE_POLYGON    ? u"disc"
                : kind == APS_SHAPE_POLYLINE ? u"ring"
                                             : u"curve",
                u"grobject");
        CAppStructures::SetCurrent(&store);
        // 300,001 points are 3 x 100,000 + 1, the count that 100,000 joined cubic curves need.
        // They cover about 51 degrees of the circle, and the chord closing them passes some 3.6
        // million pixels from the centre, so the filled path does not cover the window either.
        AppStructurePointsCallback(kind, circle.data(), kind == APS_SHAPE_BEZIER ? 300001 : kPoints);
        CAppStructures::SetCurrent(nullptr);
        f.body();
        f.end();
    }
    ASSERT_EQ(store.m_objects.size(), 3u);
    // The first hover draws the disc's outline highlighted; the hovers after it stay over it.
    ASSERT_EQ(store.TrackHover(&site, {0, 0}), store.m_objects[0]);
    timespec t0{}, t1{};
    // CPU time of this thread, not wall time, so a busy machine does not fail the test. The clock
    // starts after the first hover, whose drawing of the huge outline is not what is measured.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    int over_disc = 0;
    // 25 steps in each direction, 625 hovers. Each must reject the curve and the ring, which come
    // later in the store, before it finds the disc.
    for (int y = 0; y < 100; y += 4)
        for (int x = 0; x < 100; x += 4) over_disc += store.TrackHover(&site, {x, y}) == store.m_objects[0];
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_EQ(over_disc, 625);  // the disc inside the ring, over the whole window
    // Every segment at each hover (the disc's twice: the hover kept, then found again; the
    // Bezier path flattened again) is about 5 G segment tests, seconds of CPU; the runs near the
    // pointer take well under a millisecond.
    const double cpu = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    EXPECT_LT(cpu, 1.0) << "625 hovers over outlines of " << kPoints << " points";
}

TEST(AppStructures, LinkAddresses) {
    struct Case {
        std::u16string address, document, page, want;
    };
    // The rules in turn: a bare fragment is added to the document's own path; a relative address
    // replaces the last part of the document's path, with either kind of slash; a web page's
    // address, when there is one, is the base instead of the document; a document without a folder
    // adds nothing; and an address with a scheme, a leading slash or a drive letter is kept as it
    // is.
    const Case cases[] = {
        {u"#pictid(p1)", u"/docs/main.cgm", u"", u"/docs/main.cgm#pictid(p1)"},
        {u"part.cgm#name(a)", u"/docs/main.cgm", u"", u"/docs/part.cgm#name(a)"},
        {u"part.cgm", u"C:\\docs\\main.cgm", u"", u"C:\\docs\\part.cgm"},
        {u"part.cgm", u"/docs/main.cgm", u"http://site/a/page.html", u"http://site/a/part.cgm"},
        {u"part.cgm", u"/docs/main.cgm", u"https://site/b/page.html", u"https://site/b/part.cgm"},
        {u"part.cgm", u"main.cgm", u"", u"part.cgm"},
        {u"http://x/y.cgm", u"/docs/main.cgm", u"", u"http://x/y.cgm"},
        {u"mailto:a@b.c", u"/docs/main.cgm", u"", u"mailto:a@b.c"},
        {u"/abs/z.cgm", u"/docs/main.cgm", u"", u"/abs/z.cgm"},
        {u"D:\\z.cgm", u"/docs/main.cgm", u"", u"D:\\z.cgm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qelvon_link_address(c.address, c.document, c.page), c.want)
            << std::string(c.address.begin(), c.address.end());
    // The behaviour is the second value within the brackets, without the blank before it. With a
    // single value there is none and the result is empty.
    EXPECT_EQ(qelvon_fragment_link_behaviour(u"pictid(p2, _self)"), u"_self");
    EXPECT_EQ(qelvon_fragment_link_behaviour(u"PictSeqNo(3,_blank)"), u"_blank");
    EXPECT_EQ(qelvon_fragment_link_behaviour(u"pictid(p2)"), u"");
    EXPECT_EQ(qelvon_fragment_link_behaviour(u"name(a)"), u"");
}

TEST(AppStructures, ClickFollowsOneLinkOrOffersAMenu) {
    FakeSite site;
    CAppStructures store(&site);
    // Three boxes side by side from x = 0 to 100 and y = 0 to 30, with no link, one link and
    // three, so the x of a click picks the case and (90, 90) misses them all.
    auto* none = object_with(1, {{0, 0}, {30, 30}});
    auto* one = object_with(1, {{30, 0}, {60, 30}});
    one->links.push_back({u"#pictid(p1)", u"Self", u""});
    auto* three = object_with(1, {{60, 0}, {100, 30}});
    three->screen_tip = u"Three ways";
    for (const char16_t* t : {u"first.cgm", u"second.cgm", u"http://x/third.cgm"})
        three->links.push_back({t, std::u16string(u"to ") + t, u"_replace"});
    store.AddObject(none);
    store.AddObject(one);
    store.AddObject(three);

    // A click acts on the object under the hover and does not search for one itself, so each click
    // below comes after a TrackHover at the same point.
    EXPECT_EQ(store.ClickObject(&site, {10, 10}), nullptr);  // nothing hovered
    store.TrackHover(&site, {10, 10});
    EXPECT_EQ(store.ClickObject(&site, {10, 10}), none);
    EXPECT_TRUE(site.opened.empty());
    EXPECT_EQ(store.ClickObject(&site, {90, 90}), nullptr);  // moved off: hover ends
    EXPECT_EQ(store.m_pHover, nullptr);

    // One link: followed at once; a fragment-only address reopens the document.
    store.TrackHover(&site, {40, 10});
    EXPECT_EQ(store.ClickObject(&site, {40, 10}), one);
    // One call in all: the object without links, hovered before, did not ask for the link cursor.
    EXPECT_EQ(site.cursor, 1);
    ASSERT_EQ(site.opened.size(), 1u);
    // The document is opened without the fragment, and the full address goes to remember_view
    // instead.
    EXPECT_EQ(site.opened[0], u"/docs/main.cgm");
    ASSERT_EQ(site.remembered.size(), 1u);
    EXPECT_EQ(site.remembered[0], u"/docs/main.cgm#pictid(p1)");
    // "#pictid(p1)" has no second value, so the link's empty behaviour stays empty.
    EXPECT_EQ(one->links[0].behaviour, u"");

    // Three links: a menu with the tip first; the second link chosen.
    site.answers.push_back(kLinkCommandFirst + 1);
    store.TrackHover(&site, {80, 10});
    EXPECT_EQ(store.ClickObject(&site, {80, 10}), three);
    ASSERT_EQ(site.menus.size(), 1u);
    ASSERT_EQ(site.menus[0].size(), 4u);
    EXPECT_EQ(site.menus[0][0].text, u"Three ways");
    EXPECT_EQ(site.menus[0][2].text, u"to second.cgm");
    EXPECT_EQ(site.menus[0][3].command, kLinkCommandFirst + 2);
    ASSERT_EQ(site.opened.size(), 2u);
    EXPECT_EQ(site.opened[1], u"/docs/second.cgm");
    EXPECT_FALSE(store.m_bMenuOpen);

    // A link without a behaviour takes the second value of its fragment's picture part.
    one->links[0] = {u"#pictid(p2, _replace)", u"Self", u""};
    store.TrackHover(&site, {40, 10});
    store.ClickObject(&site, {40, 10});
    // The behaviour found in the fragment is written back into the stored link, not just used for
    // this click.
    EXPECT_EQ(one->links[0].behaviour, u"_replace");
    EXPECT_EQ(site.opened.back(), u"/docs/main.cgm");

    // More than 16 links: the menu offers the first 16.
    for (int i = 0; i < 20; i++) three->links.push_back({u"x.cgm", u"x", u""});
    store.TrackHover(&site, {80, 10});
    store.ClickObject(&site, {80, 10});
    // The object now has 3 + 20 = 23 links. The menu holds the tip and 16 links, 17 entries.
    EXPECT_EQ(site.menus.back().size(), 1u + kLinkCommandCount);
    // No answer was queued, so the menu returned 0. The flag stays set in that case, unlike after
    // the choice made above, where it was cleared.
    EXPECT_TRUE(store.m_bMenuOpen);
}

TEST(AppStructures, TheDefaultOpenerRefusesWhatIsNotADocumentOrWebAddress) {
    std::vector<std::string> opened;
    // The recorder is a plain function with a context word, so the lambda captures nothing and
    // gets the vector through the void pointer.
    shell_set_open_recorder(
        [](const std::string& t, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(t); },
        &opened);
    // Leaves open_address as the base class has it, which is the function under test; FakeSite
    // replaces it and could not show this. The null client_dc also means that hovering must cope
    // with having nothing to draw on.
    struct Plain : CAppStructuresSite {
        QelvonViewGeometry view_geometry() override { return {}; }
        void run_extent(double*) override {}
        gdi_dc* client_dc() override { return nullptr; }
        int show_hotspots() override { return 0; }
        int implicit_regions() override { return 0; }
        std::u16string document_path() override { return u"/nowhere/doc.cgm"; }
    } site;
    CAppStructures store(&site);
    auto* o = object_with(1, {{0, 0}, {50, 50}});
    o->links.push_back({u"javascript:alert(1)", u"", u""});
    store.AddObject(o);
    store.TrackHover(&site, {10, 10});
    store.ClickObject(&site, {10, 10});
    o->links[0].address = u"https://example.org/x";
    store.TrackHover(&site, {10, 10});
    store.ClickObject(&site, {10, 10});
    // Resolved against the document this becomes /nowhere/missing.cgm, a file that does not exist,
    // so nothing is opened.
    o->links[0].address = u"missing.cgm";
    store.TrackHover(&site, {10, 10});
    store.ClickObject(&site, {10, 10});
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/x"}));
    // The recorder outlasts the test unless it is taken off, and it would keep a pointer to the
    // local vector.
    shell_set_open_recorder(nullptr, nullptr);
}

TEST(AppStructures, OutlinesHighlightsAndTips) {
    constexpr gdi_color kWhite = gdi_rgb(255, 255, 255), kRedPx = gdi_rgb(255, 0, 0);
    {  // Red 4-pixel outlines.
        FakeSite site;
        CAppStructures store(&site);
        store.AddObject(object_with(1, {{20, 20}, {60, 60}}));
        store.DrawAllObjects(&site);
        // The pen is centred on the edge at x = 20 and covers x = 18 to 21. The white pixels at 15
        // and 25 bound its width, and the one at (40, 40) shows that the box is not filled.
        EXPECT_EQ(site.at(20, 40), kRedPx);
        EXPECT_EQ(site.at(18, 40), kRedPx);
        EXPECT_EQ(site.at(21, 40), kRedPx);
        EXPECT_EQ(site.at(15, 40), kWhite);
        EXPECT_EQ(site.at(25, 40), kWhite);
        EXPECT_EQ(site.at(40, 40), kWhite);
    }
    {  // The first match, or every one with highlight_all.
        // Behaviour 2 highlights the first match and 4 every match. Each value gets a fresh site,
        // so no pixel is left from the round before.
        for (long behaviour : {2L, 4L}) {
            FakeSite site;
            CAppStructures store(&site);
            auto* a = object_with(1, {{10, 10}, {30, 30}});
            auto* b = object_with(1, {{50, 50}, {70, 70}});
            a->name = b->name = u"Motor 1";
            store.AddObject(a);
            store.AddObject(b);
            store.HighlightObject(&site, 4, u"motor 1", behaviour);
            EXPECT_NE(site.at(10, 20), kWhite);
            EXPECT_EQ(site.at(50, 60) != kWhite, behaviour == 4);
        }
    }
    {  // A hover highlight drawn twice restores the picture; the tip box
       // lies below and right of the point and its bits come back.
        FakeSite site(200, 200);
        // Counted after the site made its context and before the store exists, so whatever remains
        // above this number at the end belongs to the store.
        const int live = gdi_live_objects();
        // On the heap so that the store can be destroyed in the middle of the block, while the
        // site it draws on is still alive.
        auto store_owner = std::make_unique<CAppStructures>(&site);
        CAppStructures& store = *store_owner;
        auto* o = object_with(1, {{20, 20}, {60, 60}});
        o->screen_tip = u"Line one\nline two";
        // Has no tip, so the first hover shows the highlight by itself.
        auto* plain = object_with(1, {{120, 120}, {160, 160}});
        store.AddObject(o);
        store.AddObject(plain);
        store.TrackHover(&site, {150, 150});
        EXPECT_NE(site.at(120, 140), kWhite);  // highlighted
        store.TrackHover(&site, {190, 10});    // left: the highlight goes again
        EXPECT_EQ(site.at(120, 140), kWhite);
        EXPECT_EQ(store.m_pHover, nullptr);

        store.TrackHover(&site, {30, 30});
        // The tip's box starts at the pointer's x and 20 pixels below it, here (30, 50); the three
        // pixels checked lie just inside, left of and above that corner.
        EXPECT_EQ(site.at(31, 52), gdi_rgb(255, 255, 200));  // inside the tip box
        EXPECT_EQ(site.at(29, 52), kWhite);                  // left of it
        EXPECT_EQ(site.at(31, 48), kWhite);                  // above it
        EXPECT_EQ(store.m_rcSaved.left, 30);
        EXPECT_EQ(store.m_rcSaved.top, 50);
        // The line break in the tip makes two lines, each expected to be more than 10 pixels high.
        EXPECT_GT(store.m_rcSaved.bottom, 50 + 2 * 10);
        store.TrackHover(&site, {190, 190});
        // Every third pixel in both directions, 67 x 67 samples, enough to catch a leftover of the
        // highlight or of the tip.
        for (int y = 0; y < 200; y += 3)
            for (int x = 0; x < 200; x += 3) ASSERT_EQ(site.at(x, y), kWhite) << x << "," << y;
        store.TrackHover(&site, {30, 30});  // a tip shown when the store goes
        // The store holds the saved bits under the tip at this moment and has to release them
        // itself, since no further hover will put them back.
        store_owner.reset();
        EXPECT_EQ(gdi_live_objects(), live);
    }
}

// An object highlighted by HighlightObject keeps its highlight while the
// mouse is over it and after it leaves; the hover of another object comes
// and goes as before.
TEST(AppStructures, HighlightedObjectStaysHighlightedUnderTheHover) {
    constexpr gdi_color kWhite = gdi_rgb(255, 255, 255);
    FakeSite site(200, 200);
    CAppStructures store(&site);
    auto* a = object_with(1, {{20, 20}, {60, 60}});
    a->id = u"a";
    a->screen_tip = u"Pump";
    auto* b = object_with(1, {{120, 120}, {160, 160}});
    b->id = u"b";
    store.AddObject(a);
    store.AddObject(b);
    store.HighlightObject(&site, 3, u"a", 2);
    // The colour is read, not assumed, so the later checks compare with exactly what
    // HighlightObject drew.
    const gdi_color lit = site.at(20, 40);
    ASSERT_NE(lit, kWhite);
    // A second drawing of the highlight takes it away again, so the hover must not draw over an
    // object that is already lit; otherwise this pixel would turn white.
    store.TrackHover(&site, {30, 30});
    EXPECT_EQ(store.m_pHover, a);
    EXPECT_EQ(site.at(20, 40), lit);
    store.TrackHover(&site, {190, 10});  // left
    EXPECT_EQ(store.m_pHover, nullptr);
    EXPECT_EQ(site.at(20, 40), lit);
    store.TrackHover(&site, {150, 150});
    EXPECT_NE(site.at(120, 140), kWhite);
    EXPECT_EQ(site.at(20, 40), lit);
    store.TrackHover(&site, {190, 10});
    EXPECT_EQ(site.at(120, 140), kWhite);
    EXPECT_EQ(site.at(20, 40), lit);
    // Highlighted while hovered: still highlighted once the mouse leaves.
    store.TrackHover(&site, {150, 150});
    // Object b already shows the hover's highlight here. It has to become a lasting one, without
    // being drawn a second time to nothing and without being undone when the mouse leaves.
    store.HighlightObject(&site, 3, u"b", 2);
    EXPECT_NE(site.at(120, 140), kWhite);
    store.TrackHover(&site, {190, 10});
    EXPECT_NE(site.at(120, 140), kWhite);
    EXPECT_EQ(site.at(20, 40), lit);
}

TEST(ViewCoords, ConversionsTurnWithTheView) {
    QelvonViewGeometry g;
    g.view[0] = 200;
    g.view[1] = 100;
    g.view[2] = 0;
    g.view[3] = 0;
    g.width = 200;
    g.height = 100;
    g.client_height = 100;
    struct Case {
        float rotation;
        float x, y;
        int cx, cy;
    };
    // With no rotation the lower left VDC corner is client (0, 100), and 50.5 rounds up to 51. At
    // 90 degrees the same corner goes to the lower right, (200, 100), at 180 to the upper right
    // and at 270 to the upper left.
    const Case cases[] = {
        {0, 0, 0, 0, 100},    {0, 200, 100, 200, 0}, {0, 50.5f, 25, 51, 75}, {90, 0, 0, 200, 100},
        {90, 200, 100, 0, 0}, {180, 0, 0, 200, 0},   {270, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g.rotation = c.rotation;
        const QelvonClientPoint p = VdcToClient(g, c.x, c.y);
        EXPECT_EQ(p.x, c.cx) << c.rotation << " " << c.x;
        EXPECT_EQ(p.y, c.cy) << c.rotation << " " << c.y;
        float vx, vy;
        ClientToVdc(g, p.x, p.y, &vx, &vy);
        // The 50.5 case is left out of the way back: it became pixel 51, and the half unit cannot
        // be recovered.
        if (c.x != 50.5f) {
            EXPECT_NEAR(vx, c.x, 1e-3);
            EXPECT_NEAR(vy, c.y, 1e-3);
        }
    }
    // One VDC unit per pixel and 1 mm per unit: 10 mm are 10 pixels, along x when turned.
    g.rotation = 0;
    EXPECT_EQ(MmLengthToPixels(g, 10), 10);
    g.rotation = 90;
    // With the old window of 200 x 100 a quarter turn would lay 200 units along 100 pixels. A
    // square view and output keep one unit per pixel.
    g.view[0] = 100;
    g.width = 100;
    EXPECT_EQ(MmLengthToPixels(g, 10), 10);
    // Fractions of the extent.
    QelvonViewGeometry f;
    // The window is now given in fractions from 0 to 1 of a 300 x 30 extent: x = 150 is half of
    // the extent and so half of 30 pixels, 15.
    f.percent = 1;
    f.view[0] = 1;
    f.view[1] = 1;
    f.extent[0] = 300;
    f.extent[1] = 30;
    f.width = f.height = 30;
    EXPECT_EQ(VdcToClient(f, 150, 15).x, 15);
    int cx, cy;
    DevicePointToClient(g, 5, 30, &cx, &cy);
    // Device points count y upwards from the bottom: 100 - 30 = 70.
    EXPECT_EQ(cy, 70);
    float pts[2] = {1, 0};
    // A positive angle turns clockwise when y points up: (1, 0) goes to (0, -1).
    RotatePoints(0, 0, 90, pts, 1);
    EXPECT_NEAR(pts[0], 0, 1e-6);
    EXPECT_NEAR(pts[1], -1, 1e-6);
    QelvonViewGeometry empty;  // no output: no division by zero
    // The result does not matter; the call has to return although the width and height are zero.
    VdcToClient(empty, 5, 5);
    ClientToVdc(empty, 5, 5, &pts[0], &pts[1]);
    EXPECT_TRUE(std::isfinite(pts[0]));
}

}  // namespace

namespace {

const std::string kBike =
    std::string(LUMBREL_CORPUS_DIR) + "/s1000d-bike/ICN-S1000DBIKE-AAA-DA00000-0-U8025-00504-A-04-1.CGM";

// Dark pixels of the bicycle drawn through a run that fills `store`.
int dark_pixels_of_run(CAppStructures& store, FakeSite& site) {
    // The run draws straight onto the site's context, so its pixels can be read with at()
    // afterwards.
    win_host host{};
    host.target = site.dc;
    RenderParams p{};
    // With fractions on, right and top 1 and left and bottom 0 (from the zeroed record) ask for
    // the whole extent.
    p.relative = 1;
    p.window_right = p.window_top = 1;
    p.h_align = p.v_align = 1;
    p.background = 1;
    p.zoom = 1;
    p.host = &host;
    // The run reports the extent it used into the site, and the store reads it back through
    // run_extent(), so both work with the same one.
    p.extent_out = site.extent;
    const int size[2] = {100, 100}, dpi[2] = {96, 96};
    // Clears what the run before collected but keeps the hidden layers. Without it the objects
    // would pile up from run to run.
    store.Reset(&site);
    // Must come before the run, which calls AppStructureCallback while it reads the file.
    CAppStructures::SetCurrent(&store);
    const int rc = render_run(kBike.c_str(), nullptr, "", size, dpi, AppStructureCallback, &p);
    CAppStructures::SetCurrent(nullptr);
    // picture_name went in as null, so the run may have put a malloc'ed copy of the picture's id
    // there, which is the caller's to free. If it is still null, free does nothing.
    std::free(const_cast<char16_t*>(p.picture_name));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns an int.
    EXPECT_EQ(rc, RENDER_OK);
    int dark = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++) dark += (site.at(x, y) & 0xFF) < 128 ? 1 : 0;
    return dark;
}

TEST(AppStructuresRun, AHiddenLayerIsNotDrawnAndStaysHidden) {
    // The illustration is not needed to build the tests, so a machine without it skips this one.
    if (!std::filesystem::exists(kBike)) GTEST_SKIP() << "missing the corpus file " << kBike;
    FakeSite site;
    CAppStructures store(&site);
    // The same site is used for all three runs. This one leaves dark pixels behind, so the zero
    // counts below also show that each run repaints the whole surface.
    const int shown = dark_pixels_of_run(store, site);
    ASSERT_EQ(store.m_layers.size(), 1u);
    EXPECT_EQ(store.m_layers[0].name, u"Standard layer");
    ASSERT_EQ(store.m_objects.size(), 6u);
    EXPECT_EQ(store.m_objects[0]->id, u"hot001");
    EXPECT_EQ(store.m_objects[0]->name, u"1");
    EXPECT_EQ(store.m_objects[0]->shapes.size(), 1u);
    EXPECT_GT(shown, 100);
    store.SetLayerVisible(u"Standard layer", 0);
    EXPECT_EQ(dark_pixels_of_run(store, site), 0);
    EXPECT_EQ(dark_pixels_of_run(store, site), 0);  // after another reset
    // Hiding a layer stops the drawing of its objects, not their collection, so the count is the
    // same as in the visible run.
    EXPECT_EQ(store.m_objects.size(), 6u);          // still collected
}

}  // namespace
