// Reads a printer or plotter driver's output back (see rdo_stream_reader.h).
#include "printing/rdo/tests/rdo_stream_reader.h"

namespace rdo_test {

namespace {

// The position in the list is the position of the part in a row. Black comes first where it is
// sent at all, and colour types 1 and 2 send the three channels without a black part.
std::vector<int> pcl_order(long ct) {
    if (ct == 0) return {0};
    if (ct == 1 || ct == 2) return {1, 2, 3};
    return {0, 1, 2, 3};
}

bool hp_rtl(long f) {
    return f == 0 || f == 16 || f == 27 || f == 22 || f == 28;
}

// The DesignJet 500/800 stream: format 13, or an HP RTL format with one of
// their model numbers.
bool designjet_x00(long f, long q) {
    return f == 13 || ((f == 0 || f == 16 || f == 27) && ((q >= 500 && q <= 503) || (q >= 800 && q <= 803)));
}

// Printrex mono rows are as long as the device's row at the resolution across.
int printrex_device_row(const modelInfo& m) {
    const long across = m.res_across;  // word 1
    return across < 200 ? 108 : across < 300 ? 216 : 320;
}

}  // namespace

// Walks the format ids from the most specific test to the least and fills in one layout per driver
// family. Both read_stream and stream_pixels call it, so the decoder choice and the pixel
// conversion follow the same table; a new format needs a branch here and, unless it is PCL, a line
// in read_stream.
StreamLayout stream_layout(const modelInfo& m) {
    StreamLayout l;
    const long f = m.format, ct = m.colour_type, q = m.quality;
    l.colour_type = ct;
    l.known = true;
    auto rgb_rows = [&](bool runs, bool grey) {
        l.rgb = true;
        l.blue_even = runs;
        l.grey = grey;
    };
    // This test has to stay ahead of the hp_rtl ones: format 0 with quality 500 satisfies both,
    // but its rows are colour runs even for colour type 0, not planes.
    if (designjet_x00(f, q) || f == 24 || f == 21) {
        rgb_rows(true, ct == 0);
    } else if (f == 14 || (hp_rtl(f) && q == 650 && f != 22 && f != 28)) {
        l.planes = pcl_order(ct);
    } else if (hp_rtl(f)) {
        if (ct == 4)
            rgb_rows(false, false);
        else
            l.planes = pcl_order(ct);
    } else if (f == 1 || f == 17 || f == 18) {
        if (ct == 4)
            rgb_rows(m.compression != 2, false);
        else
            l.planes = pcl_order(ct);
    } else if (f == 26 || f == 11 || f == 25) {
        // These rows have four parts whatever the colour type. Outside colour type 3 only the
        // first carries image data, and -1 makes stream_pixels pass over the other three while
        // still requiring them to be present.
        l.planes = ct == 3 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, -1, -1, -1};
    } else if (f == 9 || f == 20) {
        l.planes = ct == 3 ? std::vector<int>{3, 2, 1, 0} : std::vector<int>{0};
    } else if (f == 12) {
        l.planes = ct == 3 ? std::vector<int>{3, 1, 2, 0} : std::vector<int>{0};
    } else if (f == 7 || f == 15 || f == 10) {
        l.planes = {0};
    } else if (f == 6 || f == 2) {
        l.planes = ct == 3 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0};
    } else if (f == 4) {
        if (ct == 0)
            l.planes = {0};
        else
            l.inverted_rgb = true;
    } else {
        l.known = false;
    }
    return l;
}

// Formats with a stream language of their own are sent to their decoder first; what is left is
// PCL, where the layout decides between plane rows, colour runs and plain 24-bit rows. That
// fallthrough is why an unknown format has to be turned away at the top.
Decoded read_stream(const modelInfo& m, const Bytes& stream, int width) {
    const long f = m.format, ct = m.colour_type;
    const StreamLayout l = stream_layout(m);
    if (!l.known) {
        Decoded d;
        d.ok = false;
        d.error = "no decoder for format " + std::to_string(f);
        return d;
    }
    if (f == 9 || f == 20 || f == 12) return decode_escp2(stream, width);
    if (f == 7 || f == 15) return decode_oyo(stream, width);
    if (f == 6) return decode_ccrf(stream, width, ct == 3 ? 4 : 1, m.compression == 1);
    if (f == 2) return decode_vtec(stream, width);
    if (f == 10) return decode_thermal(stream, width);
    if (f == 4) return decode_printrex(stream, width, printrex_device_row(m));
    if (!l.rgb) return decode_pcl(stream, PclRows::Planes, width);
    return decode_pcl(stream, l.blue_even ? PclRows::ColourRuns : PclRows::Rgb24, width);
}

// Converts row by row and stops at the first row whose part count or part length does not fit the
// layout, leaving ok false and naming the row. Parts are matched to planes by position alone; the
// tags the decoders record are not looked at.
StreamImage stream_pixels(const modelInfo& m, const Decoded& d, int width) {
    StreamImage img;
    if (!d.ok) {
        img.error = "decoder: " + d.error;
        return img;
    }
    const StreamLayout l = stream_layout(m);
    img.width = width;
    img.rows = static_cast<int>(d.rows.size());
    // Starting from white leaves rows after a failing one white, not undefined; the image is
    // marked ok only once the last row is converted.
    img.rgb.assign(static_cast<std::size_t>(width) * d.rows.size(), 0xFFFFFF);
    const std::size_t row_bytes = static_cast<std::size_t>(width + 7) / 8;
    for (std::size_t y = 0; y < d.rows.size(); ++y) {
        const Row& row = d.rows[y];
        std::uint32_t* out = img.rgb.data() + y * static_cast<std::size_t>(width);
        const std::string where = "row " + std::to_string(y) + ": ";
        if (l.rgb || l.inverted_rgb) {
            const std::size_t parts = l.inverted_rgb ? 3 : 1;
            if (row.parts.size() != parts) {
                img.error = where + std::to_string(row.parts.size()) + " parts";
                return img;
            }
            for (const Bytes& p : row.parts)
                if (p.size() < (l.rgb ? 3u : 1u) * static_cast<std::size_t>(width)) {
                    img.error = where + "short part";
                    return img;
                }
            for (int x = 0; x < width; ++x) {
                std::uint32_t r, g, b;
                if (l.rgb) {
                    const std::uint8_t* px = row.parts[0].data() + 3 * static_cast<std::size_t>(x);
                    r = px[0], g = px[1], b = px[2];
                } else {
                    // The parts arrive as yellow, magenta, cyan, which are the complements of
                    // blue, green and red, so the order is reversed as well as the values: a
                    // yellow byte of 255 gives blue 0.
                    b = 255u - row.parts[0][x];
                    g = 255u - row.parts[1][x];
                    r = 255u - row.parts[2][x];
                }
                out[x] = r << 16 | g << 8 | b;
            }
            continue;
        }
        if (row.parts.size() != l.planes.size()) {
            img.error =
                where + std::to_string(row.parts.size()) + " parts, want " + std::to_string(l.planes.size());
            return img;
        }
        for (const Bytes& p : row.parts)
            if (p.size() < row_bytes) {
                img.error = where + "short part";
                return img;
            }
        for (int x = 0; x < width; ++x) {
            bool plane[4] = {false, false, false, false};
            // The leftmost pixel is the highest bit of its byte: pixel 10 is byte 1, shifted right
            // by 5. Parts marked -1 are skipped before their bytes are read.
            for (std::size_t k = 0; k < l.planes.size(); ++k)
                if (l.planes[k] >= 0 && (row.parts[k][static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1)
                    plane[l.planes[k]] = true;
            std::uint32_t px;
            // Black outranks the channels. Without it, colour type 2 adds light, so no set bit
            // means black, while types 1 and 3 take light away, so no set bit means white.
            if (l.colour_type == 0 || plane[0])
                px = plane[0] ? 0x000000 : 0xFFFFFF;
            else if (l.colour_type == 2)
                px = (plane[1] ? 0xFF0000u : 0) | (plane[2] ? 0xFF00u : 0) | (plane[3] ? 0xFFu : 0);
            else
                px = (plane[1] ? 0 : 0xFF0000u) | (plane[2] ? 0 : 0xFF00u) | (plane[3] ? 0 : 0xFFu);
            out[x] = px;
        }
    }
    img.ok = true;
    return img;
}

StreamImage read_stream_pixels(const modelInfo& m, const Bytes& stream, int width) {
    return stream_pixels(m, read_stream(m, stream, width), width);
}

}  // namespace rdo_test
