// Shared by the drawing and hit-test tests: a 1000 x 800 view of the fake
// host at 4 pixels a millimetre, raster and recording contexts, pixel probes
// and the call trace of a piece of drawing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "markups/objects/markup_obj.h"
#include "markups/testing/fake_host.h"
#include "platform/gdi/gdi.h"

constexpr int kViewW = 1000, kViewH = 800;

// The picture (0, 0) .. (250, 200) on 1000 x 800 pixels: 4 pixels a unit, 1 mm a unit.
inline void UseView(FakeMarkupHost& host, float rotation = 0) {
    host.geometry.width = kViewW;
    host.geometry.height = kViewH;
    host.geometry.client_height = kViewH;
    host.geometry.rotation = rotation;
    host.SetView(0, 0, 250, 200);
}

struct Canvas {
    gdi_dc* dc = nullptr;
    explicit Canvas(int w = kViewW, int h = kViewH, gdi_color fill = gdi_rgb(255, 255, 255)) {
        const gdi_surface_desc d{w, h, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        if (fill != gdi_rgb(255, 255, 255)) {
            const gdi_obj b = gdi_create_solid_brush(fill);
            const gdi_rect r{0, 0, w, h};
            gdi_fill_rect(dc, &r, b);
            gdi_delete_object(b);
        }
    }
    ~Canvas() { gdi_delete_dc(dc); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // The colour of a device pixel (GDI_INVALID_COLOR outside).
    gdi_color at(int x, int y) const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return GDI_INVALID_COLOR;
        const std::uint32_t v = px[static_cast<std::size_t>(y) * stride + x];
        return gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    std::vector<std::uint32_t> pixels() const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFF);
        return out;
    }
    // Pixels of a colour in the box (right and bottom excluded).
    int count(gdi_color c, int l, int t, int r, int b) const {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += at(x, y) == c;
        return n;
    }
    int count(gdi_color c) const { return count(c, 0, 0, kViewW, kViewH); }
};

// A recording context of the view's size; a printer when asked.
inline gdi_dc* RecordingDc(bool printer = false) {
    const gdi_surface_desc d{kViewW, kViewH, 96, 96, 0, printer ? 1 : 0};
    return gdi_create_recording_dc(&d);
}

// The trace lines of what `body` does.
inline std::vector<std::string> TraceOf(const std::function<void()>& body) {
    gdi_trace_clear();
    gdi_trace_enable(true);
    body();
    gdi_trace_enable(false);
    std::vector<std::string> lines = gdi_trace_lines();
    gdi_trace_clear();
    return lines;
}

inline std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                              const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(name + " ", 0) == 0) out.push_back(l);
    return out;
}

inline const gdi_color kWhitePx = gdi_rgb(255, 255, 255);
inline const gdi_color kRedPx = gdi_rgb(255, 0, 0);
