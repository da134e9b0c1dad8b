// Test harness of the screen device: opens "WIN" on a context through the
// host block and modelInfo as a drawing run does, records the geometry hook,
// and builds attribute records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/screen/win_device.h"
#include "devices/screen/win_state.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"

namespace wintest {

struct HookCall {
    int kind;
    std::vector<int> points;  // x, y pairs
};
inline std::vector<HookCall>& hook_calls() {
    static std::vector<HookCall> calls;
    return calls;
}
inline int record_hook(int kind, const int* points, int count) {
    hook_calls().push_back(HookCall{kind, std::vector<int>(points, points + 2 * count)});
    return 0;
}

// The device opened on a context, closed at the end.
struct Device {
    modelInfo model{};
    callBacks callbacks{};
    win_host host{};
    dara_open_request request{};
    win_state* s = nullptr;
    int status = -99;

    int open(gdi_dc* target, int width, int height, gdi_dc* reference = nullptr,
             win_host_clip* clip = nullptr) {
        model.win_host = &host;
        model.res_vertical = 96;
        model.res_horizontal = 96;
        model.vertical_extent = height;
        model.horizontal_extent = width;
        host.target = target;
        host.reference = reference;
        host.host_clip = clip;
        callbacks.geometryHook = record_hook;
        request.model = &model;
        request.callbacks = &callbacks;
        status = win_open(nullptr, nullptr, &request);
        s = static_cast<win_state*>(request.handle);
        return status;
    }
    void close() {
        if (s) win_close(s, nullptr, nullptr);
        s = nullptr;
    }
    ~Device() { close(); }
};

inline dara_line_attr line(int type, int width_hundredths, int cap, int join, std::uint32_t packed) {
    dara_line_attr r;
    std::memset(&r, 0, sizeof r);
    r.h.transparency = 1;
    r.h.drawing_mode = 3;
    r.type = type;
    r.width = width_hundredths;
    r.cap = cap;
    r.join = join;
    r.colour = packed;
    r.aux_colour = 0xFFFFFF00u;
    r.mitre_limit = 10.0f;
    r.width_mode = 1;
    return r;
}

inline dara_fill_attr fill(int style, int hatch_or_pattern, std::uint32_t packed) {
    dara_fill_attr r;
    std::memset(&r, 0, sizeof r);
    r.h.transparency = 1;
    r.h.drawing_mode = 3;
    r.interior_style = style;
    r.hatch_or_pattern = hatch_or_pattern;
    r.fill_colour = packed;
    r.edge_colour = 0x00000000u;
    r.aux_colour = 0xFFFFFF00u;
    r.edge_width = 100;
    r.edge_type = 1;
    r.edge_cap = 1;
    r.edge_join = 1;
    r.edge_width_mode = 1;
    r.interior_style_mode = 1;
    return r;
}

// Trace lines of one call name, without their answers.
inline std::vector<std::string> calls_named(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& l : gdi_trace_lines()) {
        if (l.compare(0, name.size() + 1, name + " ") != 0) continue;
        const auto arrow = l.rfind(" -> ");
        out.push_back(arrow == std::string::npos ? l : l.substr(0, arrow));
    }
    return out;
}

constexpr std::uint32_t kRedPacked = 0xFF000000u;
constexpr std::uint32_t kBluePacked = 0x0000FF00u;
constexpr std::uint32_t kBlackPacked = 0;

}  // namespace wintest
