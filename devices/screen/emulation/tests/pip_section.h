// Test support: writes PIP metafiles (seismic traces as GDP -3000 and the
// PIP escapes) in binary with the CGM builder. Reals are 32-bit floating
// point, VDC 16-bit integers on an extent of 0..1000 in both directions.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/testing/cgm_builder.h"

namespace pip {

// A structured data record, one member after the other.
class Sdr {
public:
    Sdr& ints(const std::vector<int>& v, int type = 6) {
        p_.i16(type).i16(static_cast<int>(v.size()));
        for (int x : v) p_.i16(x);
        return *this;
    }
    Sdr& reals(const std::vector<float>& v) {
        p_.i16(12).i16(static_cast<int>(v.size()));
        for (float x : v) p_.float32(x);
        return *this;
    }
    // Colour indices (colour index precision 8 bits).
    Sdr& colours(const std::vector<int>& v) {
        p_.i16(2).i16(static_cast<int>(v.size()));
        for (int x : v) p_.u8(static_cast<unsigned>(x));
        return *this;
    }
    // Direct colours: three components each (colour precision 8 bits).
    Sdr& direct(const std::vector<int>& rgb) {
        p_.i16(3).i16(static_cast<int>(rgb.size() / 3));
        for (int x : rgb) p_.u8(static_cast<unsigned>(x));
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return p_.data(); }

private:
    CgmParams p_;
};

// A data record as a string parameter: the long form is cut into partitions
// of at most 32767 bytes, each but the last with its continuation bit.
inline void data_string(CgmParams& p, const std::vector<std::uint8_t>& d) {
    if (d.size() < 255) {
        p.u8(static_cast<unsigned>(d.size())).bytes(d);
        return;
    }
    p.u8(255);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(d.size() - at, 0x7FFF);
        const bool more = at + n < d.size();
        p.u16(static_cast<unsigned>(n) | (more ? 0x8000u : 0u));
        p.bytes(std::vector<std::uint8_t>(d.begin() + static_cast<long>(at),
                                          d.begin() + static_cast<long>(at + n)));
        at += n;
    } while (at < d.size());
}

inline CgmParams escape_params(int id, const Sdr& data) {
    CgmParams p;
    p.i16(id);
    data_string(p, data.bytes());
    return p;
}

struct Trace {
    int x = 0, y = 950;  // VDC position
    int group = 0;
    float m = 1;
    std::vector<float> samples;
    std::vector<int> fill_colours;
    std::vector<int> density_colours;
    int extra_points = 0;  // further points, read and dropped
};

inline CgmParams trace_params(const Trace& t) {
    Sdr d;
    d.ints({t.group}).reals({t.m}).reals(t.samples);
    if (!t.fill_colours.empty() || !t.density_colours.empty()) d.ints(t.fill_colours);
    if (!t.density_colours.empty()) d.ints(t.density_colours);
    CgmParams p;
    p.i16(-3000).i16(1 + t.extra_points).i16(t.x).i16(t.y);
    for (int k = 0; k < t.extra_points; k++) p.i16(0).i16(0);
    data_string(p, d.bytes());
    return p;
}

// A metafile with one picture: REAL PRECISION floating 32, VDC EXTENT
// 0..1000; `body` adds the picture's elements.
template <typename Body>
std::vector<std::uint8_t> metafile(Body body, const std::string& description = "pip section") {
    CgmBuilder b;
    b.begin_metafile("pip");
    b.element(1, 1, CgmParams().i16(3));                 // METAFILE VERSION
    b.element(1, 2, CgmParams().str(description));       // METAFILE DESCRIPTION
    b.element(1, 5, CgmParams().i16(0).i16(9).i16(23));  // REAL PRECISION: floating, 32 bits
    b.begin_picture();
    b.element(2, 6, CgmParams().i16(0).i16(0).i16(1000).i16(1000));  // VDC EXTENT
    b.begin_picture_body();
    body(b);
    b.end_picture();
    b.end_metafile();
    return b.bytes();
}

inline void escape(CgmBuilder& b, int id, const Sdr& data = {}) {
    b.element(6, 1, escape_params(id, data));
}
inline void trace(CgmBuilder& b, const Trace& t) {
    b.element(4, 10, trace_params(t));
}

// A Ricker wavelet of peak frequency f (cycles per sample) at time t0.
inline double ricker(double t, double t0, double f) {
    const double a = M_PI * M_PI * f * f * (t - t0) * (t - t0);
    return (1 - 2 * a) * std::exp(-a);
}

// The section: `traces` traces of `samples` samples, 20 VDC apart from
// x = 20, each starting at y = 950, reflections dipping across it with
// alternating polarity.
inline std::vector<Trace> section(int traces = 48, int samples = 400, int group = 0) {
    std::vector<Trace> out;
    for (int i = 0; i < traces; i++) {
        Trace t;
        t.x = 20 + 20 * i;
        t.group = group;
        t.samples.resize(static_cast<std::size_t>(samples));
        const double times[3] = {samples * 0.2 + i * 1.5, samples * 0.5 + i * 0.8, samples * 0.8 - i * 0.5};
        for (int s = 0; s < samples; s++) {
            double v = 0;
            for (int r = 0; r < 3; r++) v += (r % 2 ? -1.5 : 1.5) * ricker(s, times[r], 0.05);
            t.samples[static_cast<std::size_t>(s)] = static_cast<float>(v);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace pip
