/*
 * Builds a device whose curve slots and one GDP handler copy what they receive into a single
 * static capture, which tests read through curves(). SetUp resets the capture and registers the
 * device before open() creates an instance on it, and TearDown undoes this in reverse. The device
 * description, the GDP table and the capture are shared static state, so what one test captures
 * lasts until the next reset or open().
 */
#include "interpreter/primitives/tests/prim_fixture.h"

#include <cstring>

namespace {

CurveCapture g_capture;
dara_device_desc g_desc;
dara_id_entry g_gdp[2];

// The slot number is a template argument because the callback's parameters don't carry it; each
// instantiation is a separate function that knows its own slot.
template <int N>
int curve_slot(void*, void* arg, void* record) {
    CurveCapture& c = g_capture;
    c.calls.push_back(dara_slot_name(N));
    switch (N) {
        case DARA_SLOT_RECTANGLE:
            c.rect = *static_cast<dara_prim_rect*>(record);
            break;
        case DARA_SLOT_CIRCLE:
            c.circle = *static_cast<dara_prim_circle*>(record);
            break;
        case DARA_SLOT_CIRCULAR_ARC_3PT:
            c.arc = *static_cast<dara_prim_arc*>(record);
            break;
        case DARA_SLOT_ELLIPSE:
            c.ellipse = *static_cast<dara_prim_ellipse*>(record);
            break;
        case DARA_SLOT_HYPERBOLIC_ARC:
            c.hyperbola = *static_cast<dara_prim_hyperbola*>(record);
            break;
        case DARA_SLOT_PARABOLIC_ARC:
            c.parabola = *static_cast<dara_prim_parabola*>(record);
            break;
        case DARA_SLOT_NUBSPLINE:
        case DARA_SLOT_NURBSPLINE: {
            auto* s = static_cast<dara_prim_spline*>(record);
            c.spline = *s;
            // Arrays are copied out because the struct copy above keeps only the record's
            // pointers. Points are x, y pairs and knots number count + order: 5 points of order 4
            // give 10 doubles and 9 knots.
            c.spline_points.assign(s->points, s->points + 2 * s->count);
            c.knots.assign(s->knots, s->knots + s->count + s->order);
            // Null weights clear the vector, so weights from an earlier spline can't be mistaken
            // for this one's.
            if (s->weights)
                c.weights.assign(s->weights, s->weights + s->count);
            else
                c.weights.clear();
            break;
        }
        case DARA_SLOT_POLYBEZIER: {
            auto* b = static_cast<dara_prim_bezier*>(record);
            c.bezier = *b;
            // With continuity 1 each curve has 4 points of its own; otherwise neighbours share an
            // end point. Two curves give 8 or 7 points.
            const int n = b->continuity == 1 ? 4 * b->curves : 3 * b->curves + 1;
            c.bezier_points.assign(b->points, b->points + 2 * n);
            break;
        }
        case DARA_SLOT_POLYSYMBOL:
            c.symbol_counts.push_back(static_cast<dara_primitive*>(record)->count);
            break;
        default:
            break;
    }
    (void)arg;
    return c.answer;
}

int gdp_handler(void*, void* arg, void* record) {
    g_capture.calls.push_back("gdp");
    g_capture.gdp = *static_cast<dara_prim_gdp*>(record);
    g_capture.gdp_request = *static_cast<dara_gdp_request*>(arg);
    return g_capture.answer;
}

template <int... N>
void install(std::integer_sequence<int, N...>) {
    ((g_desc.slots[N] = &curve_slot<N>), ...);
}

}  // namespace

CurveCapture& curves() {
    return g_capture;
}

// Refills the same static description on each call and returns the same address, so TearDown can
// pass the result to the remove call.
const dara_device_desc* curve_device() {
    g_desc = *rec_device();
    g_desc.name = "CRV";
    // A slot missing from this list keeps the recording device's function, and its case in
    // curve_slot is never reached.
    install(std::integer_sequence<int, 27, 28, 29, 30, 31, 32, 33, 37, 41, 42>{});
    g_gdp[0] = {0, nullptr};
    g_gdp[1] = {7, &gdp_handler};
    g_desc.gdp_positive = {2, g_gdp};
    return &g_desc;
}

void PrimTest::SetUp() {
    ManagerTest::SetUp();
    g_capture = CurveCapture();
    ASSERT_EQ(dara_device_table_add(curve_device()), 0);
}

void PrimTest::TearDown() {
    // The instance goes first, while the device it was opened on is still registered.
    delete inst;
    inst = nullptr;
    dara_device_table_remove(curve_device());
    ManagerTest::TearDown();
}

void PrimTest::open(const char* device) {
    inst = new Instance(device);
    ASSERT_EQ(inst->begin_metafile(), 0);
    ASSERT_EQ(inst->begin_body(), 0);
    // Set after the body has begun, so the identity replaces the transform in place by then. Trace
    // and calls are cleared last, leaving only what the test itself sends.
    set_transform(1, 0, 0, 0, 1, 0);
    rec_reset();
    g_capture.calls.clear();
}

void PrimTest::real_vdc() {
    dara_ds.vdc_type = 1;
    dara_ds.vdc_real_form = 0;
    dara_ds.vdc_real_whole = 9;
    dara_ds.vdc_real_frac = 23;
    dara_ds.vdc_bytes = 4;
}

void PrimTest::set_transform(double a, double b, double c, double d, double e, double f) {
    const double t[6] = {a, b, c, d, e, f};
    std::memcpy(st()->transform, t, sizeof t);
}

int PrimTest::count(const std::string& start) const {
    return static_cast<int>(lines(start).size());
}

std::vector<std::string> PrimTest::lines(const std::string& start) const {
    std::vector<std::string> out;
    for (const std::string& l : rec_trace())
        if (l.compare(0, start.size(), start) == 0) out.push_back(l);
    return out;
}

CgmParams points16(const std::vector<std::pair<int, int>>& pts) {
    CgmParams p;
    for (const auto& [x, y] : pts) p.i16(x).i16(y);
    return p;
}
