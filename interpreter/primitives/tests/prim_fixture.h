// A picture body on the recording device with an identity VDC-to-device
// transform, for the primitive and curve handler tests. The device "CRV" is
// the recording device with its curve slots and one GDP replaced by
// capturing slots that keep a copy of each record.
#pragma once

#include <string>
#include <vector>

#include "interpreter/primitives/dara_prim.h"
#include "interpreter/testing/manager_fixture.h"

struct CurveCapture {
    std::vector<std::string> calls;  // slot names in order, curve slots included
    dara_prim_rect rect;
    dara_prim_circle circle;
    dara_prim_arc arc;
    dara_prim_ellipse ellipse;
    dara_prim_hyperbola hyperbola;
    dara_prim_parabola parabola;
    dara_prim_spline spline;
    std::vector<double> spline_points, knots, weights;
    dara_prim_bezier bezier;
    std::vector<double> bezier_points;
    std::vector<int> symbol_counts;
    dara_prim_gdp gdp;
    dara_gdp_request gdp_request;
    int answer = 0;  // status every capturing slot answers
};
CurveCapture& curves();
const dara_device_desc* curve_device();

class PrimTest : public ManagerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens a metafile and a picture body on the device, identity transform,
    // and clears the trace.
    void open(const char* device = "REC");
    // Real VDC (32-bit floating point).
    void real_vdc();
    int send(int id, const CgmParams& p) { return inst->send(4, id, p); }
    cgmState* st() { return inst->global.state; }
    dara_attr_state* attr() { return inst->global.attrs; }
    void set_transform(double a, double b, double c, double d, double e, double f);
    // The number of trace lines that start with the text.
    int count(const std::string& start) const;
    std::vector<std::string> lines(const std::string& start) const;

    Instance* inst = nullptr;
};

// Point lists as the parameter of POLYLINE and friends (16-bit integer VDC).
CgmParams points16(const std::vector<std::pair<int, int>>& pts);
