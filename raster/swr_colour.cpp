/*
 * Turns an ICC profile into a chain of stages (curves, matrix, grid) and runs colours through it
 * to get device bytes. The readers take big-endian tag data, check offsets and lengths against the
 * end of the tag or file, and append the stages in the order a colour must pass them. The
 * converters then walk that list: sRGB goes to XYZ and on to Lab for a B2A table, or straight from
 * XYZ for a profile with only matrix and curves or a grey curve. The page's table is one global
 * pointer, so colours pass unchanged until swr_load_profile has succeeded, and again after
 * swr_free_profile.
 */
#include "raster/swr_colour.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/dara_mem.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_state.h"

namespace {

// Owned here: swr_load_profile sets it and swr_free_profile deletes it. Null means that no
// conversion takes place.
icc_table* g_profile = nullptr;  // the open page's table

constexpr std::uint32_t kMinCurve = 2, kMaxCurve = 4096;  // lut16 curve entries
// A grid larger than this many values (64 MiB of floats) is refused.
constexpr std::int64_t kMaxGridValues = std::int64_t(1) << 24;

std::uint32_t be32(const unsigned char* p) {
    // The bytes are widened to unsigned before the shift, since a first byte of 128 or more
    // shifted by 24 would not fit a signed int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t be16(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 8) | p[1];
}
float s15f16(const unsigned char* p) {
    // Signed fixed point with 16 fraction bits: 0x00018000 is 98304 / 65536 = 1.5, and 0xFFFF0000
    // is -1.
    return static_cast<float>(static_cast<std::int32_t>(be32(p))) / 65536.0f;
}

// The bytes of one tag, every read checked against its end.
struct TagBytes {
    const unsigned char* p;
    std::int64_t size;
    bool has(std::int64_t at, std::int64_t bytes) const {
        // The size is reduced by `bytes` rather than `at` increased, so the sum cannot overflow;
        // when `bytes` exceeds the size the right side is negative and any valid `at` fails.
        return at >= 0 && bytes >= 0 && at <= size - bytes;
    }
};

// Why a tag was refused, for the message.
struct Refusal {
    char text[160] = "";
    // Answers -1 so that read_curve can return it directly as its failure; the bool readers append
    // `>= 0`, which turns it into false.
    int set(const char* what) {
        std::snprintf(text, sizeof text, "%s", what);
        return -1;
    }
};

// Needs 4 readable bytes at `sig`. An empty view means that the type is not one of the four that
// read_table can take apart.
std::string_view layout_name(const unsigned char* sig) {
    if (std::memcmp(sig, "mft1", 4) == 0) return "lut8 (mft1)";
    if (std::memcmp(sig, "mft2", 4) == 0) return "lut16 (mft2)";
    if (std::memcmp(sig, "mBA ", 4) == 0) return "mBA";
    if (std::memcmp(sig, "mAB ", 4) == 0) return "mAB";
    return {};
}

// A "curv" or "para" curve at `at`: the bytes it takes, or -1.
std::int64_t read_curve(const TagBytes& t, std::int64_t at, icc_curve* c, Refusal* why) {
    // Both curve types have a 12-byte head before their entries or parameters, so this one check
    // covers the signature, the entry count and the function number.
    if (!t.has(at, 12)) return why->set("a curve lies past the end of its tag");
    const unsigned char* q = t.p + at;
    if (std::memcmp(q, "curv", 4) == 0) {
        const std::int64_t n = be32(q + 8);
        if (!t.has(at + 12, 2 * n)) return why->set("a curve's entries lie past the end of its tag");
        // A count of 0 means the identity: kind 0 makes curve_at return its input, clamped to
        // 0..1.
        if (n == 0) {
            c->kind = 0;
        } else if (n == 1) {
            // A single entry is not a sample but an exponent with 8 fraction bits: 0x0233 is 563 /
            // 256, about 2.2. It is stored as parametric function 0, the plain power.
            c->kind = 2;
            c->function = 0;
            c->p[0] = static_cast<float>(be16(q + 12)) / 256.0f;
        } else {
            c->kind = 1;
            c->table.resize(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; i++)
                c->table[i] = static_cast<float>(be16(q + 12 + 2 * i)) / 65535.0f;
        }
        return 12 + 2 * n;
    }
    if (std::memcmp(q, "para", 4) == 0) {
        // Parameters held by each function 0 to 4; the order in the tag is the order in which
        // curve_at reads `p`.
        static const int kParams[5] = {1, 3, 4, 5, 7};
        const std::uint32_t f = be16(q + 8);
        if (f > 4) return why->set("a parametric curve is of an unknown function");
        const int n = kParams[f];
        if (!t.has(at + 12, 4 * n)) return why->set("a curve's parameters lie past the end of its tag");
        c->kind = 2;
        c->function = static_cast<int>(f);
        for (int i = 0; i < n; i++) c->p[i] = s15f16(q + 12 + 4 * i);
        return 12 + 4 * n;
    }
    return why->set("a curve is neither \"curv\" nor \"para\"");
}

// Three curves from `at` on, each starting on a 4-byte boundary.
bool read_curves(const TagBytes& t, std::int64_t at, icc_stage* st, Refusal* why) {
    st->kind = 0;
    for (auto& c : st->curves) {
        const std::int64_t used = read_curve(t, at, &c, why);
        if (used < 0) return false;
        // The length is rounded up to a multiple of 4 to find the next curve: a "curv" of 3
        // entries takes 12 + 6 = 18 bytes, so the next starts 20 bytes on. The padding after the
        // last curve is not checked, so a tag may end right after its data.
        at += (used + 3) / 4 * 4;
    }
    return true;
}

// A grid of points[k] points along each of 3 inputs, 3 outputs, `bytes` (1 or
// 2) a value, big-endian, at `at`.
bool read_grid(const TagBytes& t, std::int64_t at, const int* points, int bytes, icc_stage* st,
               Refusal* why) {
    st->kind = 2;
    std::int64_t values = 3;
    for (int k = 0; k < 3; k++) {
        // At least 2 points are needed to have an interval to interpolate in; the comparison with
        // 0 turns the -1 of `set` into false.
        if (points[k] < 2) return why->set("its grid has fewer than 2 points along an input") >= 0;
        st->points[k] = points[k];
        values *= points[k];
    }
    // Checked before the resize, so a damaged header cannot ask for a huge block. With equal axes
    // 177 points pass (3 * 177^3 = 16635699 values) and 178 are refused (16919256).
    if (values > kMaxGridValues) return why->set("its grid is too large") >= 0;
    if (!t.has(at, values * bytes)) return why->set("its grid lies past the end of its tag") >= 0;
    st->grid.resize(static_cast<std::size_t>(values));
    const unsigned char* q = t.p + at;
    for (std::int64_t i = 0; i < values; i++)
        st->grid[i] = bytes == 1 ? q[i] / 255.0f : static_cast<float>(be16(q + 2 * i)) / 65535.0f;
    return true;
}

// n curves of `entries` values of `bytes` bytes each, one after the other.
bool read_table_curves(const TagBytes& t, std::int64_t at, std::int64_t entries, int bytes, icc_stage* st) {
    st->kind = 0;
    // No reason is set here; read_lut knows whether these are the input or the output curves and
    // words the message.
    if (!t.has(at, 3 * entries * bytes)) return false;
    const float top = bytes == 1 ? 255.0f : 65535.0f;
    for (int c = 0; c < 3; c++) {
        icc_curve& cv = st->curves[c];
        cv.kind = 1;
        cv.table.resize(static_cast<std::size_t>(entries));
        const unsigned char* q = t.p + at + c * entries * bytes;
        for (std::int64_t i = 0; i < entries; i++)
            cv.table[i] = (bytes == 1 ? q[i] : static_cast<float>(be16(q + 2 * i))) / top;
    }
    return true;
}

// lut8 and lut16: input curves, grid, output curves (the matrix is for XYZ
// input only and is not used with Lab).
bool read_lut(const TagBytes& t, bool lut16, icc_table* table, Refusal* why) {
    // A lut16 head is 4 bytes longer because it holds the two curve lengths at 48 and 50; a lut8
    // has 256 entries in each curve.
    const std::int64_t header = lut16 ? 52 : 48;
    if (!t.has(0, header)) return why->set("its header lies past the end of its tag") >= 0;
    // One byte gives the number of points for all three inputs, which is why `points` repeats it
    // below.
    const int grid = t.p[10];
    std::int64_t in = 256, out = 256;
    if (lut16) {
        in = be16(t.p + 48);
        out = be16(t.p + 50);
        if (in < kMinCurve || in > kMaxCurve || out < kMinCurve || out > kMaxCurve)
            return why->set("its curves have fewer than 2 or more than 4096 entries") >= 0;
    }
    const int bytes = lut16 ? 2 : 1;
    icc_stage pre, clut, post;
    if (!read_table_curves(t, header, in, bytes, &pre))
        return why->set("its input curves lie past the end of its tag") >= 0;
    const int points[3] = {grid, grid, grid};
    // The three parts follow each other without padding, so each start is worked out from the
    // sizes before it: a lut16 with 256 input entries has its grid at 52 + 3 * 256 * 2 = 1588.
    const std::int64_t grid_at = header + 3 * in * bytes;
    if (!read_grid(t, grid_at, points, bytes, &clut, why)) return false;
    const std::int64_t post_at = grid_at + static_cast<std::int64_t>(clut.grid.size()) * bytes;
    if (!read_table_curves(t, post_at, out, bytes, &post))
        return why->set("its output curves lie past the end of its tag") >= 0;
    // The stages are added only after all three parts have been read, in the order a colour passes
    // them.
    table->stages.push_back(std::move(pre));
    table->stages.push_back(std::move(clut));
    table->stages.push_back(std::move(post));
    return true;
}

// mBA (B curves, matrix, M curves, grid, A curves) and mAB (A curves, grid,
// M curves, matrix, B curves); the matrix, M curves, grid and A curves may be
// left out (offset 0), the B curves may not.
bool read_mab(const TagBytes& t, bool ba, icc_table* table, Refusal* why) {
    if (!t.has(0, 32)) return why->set("its header lies past the end of its tag") >= 0;
    // The offsets count from the start of the tag, not of the file, and go through the tag's
    // bounds check before use.
    const std::int64_t b_at = be32(t.p + 12), matrix_at = be32(t.p + 16), m_at = be32(t.p + 20),
                       grid_at = be32(t.p + 24), a_at = be32(t.p + 28);
    if (b_at == 0) return why->set("it has no B curves") >= 0;
    icc_stage b, matrix, m, clut, a;
    if (!read_curves(t, b_at, &b, why)) return false;
    if (matrix_at != 0) {
        // 48 bytes are twelve numbers: nine of the matrix row by row, then three offsets that
        // icc_lab_to_device_lab adds to the products.
        if (!t.has(matrix_at, 48)) return why->set("its matrix lies past the end of its tag") >= 0;
        matrix.kind = 1;
        for (int i = 0; i < 12; i++) matrix.matrix[i] = s15f16(t.p + matrix_at + 4 * i);
    }
    if (m_at != 0 && !read_curves(t, m_at, &m, why)) return false;
    if (grid_at != 0) {
        if (!t.has(grid_at, 20)) return why->set("its grid header lies past the end of its tag") >= 0;
        // Bytes 0 to 15 of the grid head are the point counts of up to 16 inputs; all beyond the
        // third must be 0.
        for (int k = 3; k < 16; k++)
            if (t.p[grid_at + k] != 0) return why->set("its grid has more than 3 inputs") >= 0;
        const int points[3] = {t.p[grid_at], t.p[grid_at + 1], t.p[grid_at + 2]};
        const int bytes = t.p[grid_at + 16];
        if (bytes != 1 && bytes != 2) return why->set("its grid values are neither 1 nor 2 bytes") >= 0;
        if (!read_grid(t, grid_at + 20, points, bytes, &clut, why)) return false;
    }
    if (a_at != 0 && !read_curves(t, a_at, &a, why)) return false;
    if (grid_at != 0 && a_at == 0) return why->set("it has a grid without A curves") >= 0;
    // Both layouts store the same five parts and differ only in the direction a colour takes
    // through them, so the list of pointers carries the order and the loop below moves the parts
    // that have an offset into the table.
    std::vector<icc_stage*> order;
    if (ba)
        order = {&b, &matrix, &m, &clut, &a};
    else
        order = {&a, &clut, &m, &matrix, &b};
    for (icc_stage* st : order)
        if (st == &b || (st == &matrix && matrix_at) || (st == &m && m_at) || (st == &clut && grid_at) ||
            (st == &a && a_at))
            table->stages.push_back(std::move(*st));
    return true;
}

// The tag's table into `table`; on refusal false and the reason in `why`.
bool read_table(const unsigned char* data, std::int64_t size, std::uint32_t offset, std::uint32_t length,
                icc_table* table, Refusal* why) {
    // The minimum of 12 bytes covers the signature and the channel counts at 8 and 9 read below.
    // The sum is taken in 64 bits, since two 32-bit values could wrap.
    if (length < 12 || std::int64_t(offset) + length > size)
        return why->set("the tag lies past the end of the file") >= 0;
    const TagBytes t{data + offset, length};
    const std::string_view name = layout_name(t.p);
    if (name.empty()) {
        char sig[5];
        // Bytes that cannot be printed are shown as '?', so a damaged signature does not put
        // control characters into the message.
        for (int i = 0; i < 4; i++) sig[i] = std::isprint(t.p[i]) ? static_cast<char>(t.p[i]) : '?';
        sig[4] = 0;
        std::snprintf(why->text, sizeof why->text,
                      "the table is of type \"%s\" (lut8, lut16, mAB and mBA are read)", sig);
        return false;
    }
    if (t.p[8] != 3 || t.p[9] != 3) {
        std::snprintf(why->text, sizeof why->text,
                      "the %.*s table has %d inputs and %d outputs (3 and 3 are read)",
                      static_cast<int>(name.size()), name.data(), t.p[8], t.p[9]);
        return false;
    }
    table->stages.clear();
    const bool lut16 = std::memcmp(t.p, "mft2", 4) == 0;
    // A lut16 takes Lab in the 16-bit v2 encoding (whatever the profile's
    // version, as LittleCMS reads it); every other table the v4 encoding.
    table->v2_lab = lut16;
    bool ok;
    // A separate buffer, because the final message is printed into `why` with this text as an
    // argument, and snprintf must not read from the buffer it writes.
    Refusal inner;
    if (lut16 || std::memcmp(t.p, "mft1", 4) == 0)
        ok = read_lut(t, lut16, table, &inner);
    else
        ok = read_mab(t, std::memcmp(t.p, "mBA ", 4) == 0, table, &inner);
    // The reason is cut to the text's room where it is longer.
    if (!ok && std::snprintf(why->text, sizeof why->text, "the %.*s table is damaged: %s",
                             static_cast<int>(name.size()), name.data(), inner.text) < 0)
        why->text[0] = 0;
    return ok;
}

// Declared ahead because inverse_at and curve_at call each other. The recursion ends after one
// level: a kind 3 curve holds a forward curve from read_curve, which is of kind 0, 1 or 2.
float curve_at(const icc_curve& c, float x);

// The input that the curve takes to y, by bisection (the curve rising or falling).
float inverse_at(const icc_curve& forward, float y, bool rising) {
    float a = 0.0f, b = 1.0f;
    // 32 halvings take the interval below the precision of a float near 1. A y beyond the curve's
    // range closes in on one end, 0 or 1, instead of failing.
    for (int k = 0; k < 32; k++) {
        const float m = 0.5f * (a + b);
        // For a rising curve a value below y means that the input must grow; for a falling one it
        // must shrink, hence the comparison with `rising`. With a square curve and y = 0.25 the
        // first middle 0.5 gives exactly 0.25, so `b` becomes 0.5 and `a` climbs towards it.
        if ((curve_at(forward, m) < y) == rising)
            a = m;
        else
            b = m;
    }
    return 0.5f * (a + b);
}

constexpr int kInversePoints = 4096;

float curve_at(const icc_curve& c, float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    if (c.kind == 3) {
        // Within two samples of either end the inverse is solved directly, as it can be too steep
        // there for straight lines. For a square curve at x = 1/8190 the true inverse is about
        // 0.0110, while halfway between the first two samples gives 0.0078.
        constexpr float kEnd = 2.0f / (kInversePoints - 1);
        // For kind 3 `p[0]` is not an exponent but the direction flag set by invert_curve.
        if (!c.forward.empty() && (x < kEnd || x > 1.0f - kEnd))
            return inverse_at(c.forward[0], x, c.p[0] != 0);
    }
    if (c.kind == 1 || c.kind == 3) {
        const std::size_t n = c.table.size();
        if (n == 0) return x;
        if (n == 1) return c.table[0];
        // With 5 entries and x = 0.6 the position is 2.4: entry 2 plus 0.4 of the way to entry 3.
        const float pos = x * static_cast<float>(n - 1);
        std::size_t i = static_cast<std::size_t>(pos);
        // At x = 1 the position is the last entry itself, and reading i + 1 below would run past
        // the table.
        if (i >= n - 1) return c.table[n - 1];
        const float f = pos - static_cast<float>(i);
        return c.table[i] + f * (c.table[i + 1] - c.table[i]);
    }
    if (c.kind != 2) return x;
    const float* p = c.p;
    const float g = p[0], a = p[1], b = p[2];
    // A base of 0 or less gives 0, since pow of a negative base with a fractional exponent is NaN.
    auto power = [&](float v) { return v > 0 ? std::pow(v, g) : 0.0f; };
    float y;
    switch (c.function) {
        case 0:
            y = power(x);
            break;
        case 1:
            // The test on `a` comes first, so that -b / a is never a division by 0.
            y = a != 0 && x >= -b / a ? power(a * x + b) : 0.0f;
            break;
        case 2:
            y = a != 0 && x >= -b / a ? power(a * x + b) + p[3] : p[3];
            break;
        case 3:
            // Functions 3 and 4 are a straight line below p[4] and a power from there on, the
            // shape of the sRGB curve; function 4 adds an offset to each part.
            y = x >= p[4] ? power(a * x + b) : p[3] * x;
            break;
        default:
            y = x >= p[4] ? power(a * x + b) + p[5] : p[3] * x + p[6];
            break;
    }
    // Parameters from a damaged profile can give infinity or NaN; these become 0, so later stages
    // and the byte conversion get a number in 0..1.
    return std::isfinite(y) ? std::clamp(y, 0.0f, 1.0f) : 0.0f;
}

// The grid at v (three values in 0..1), trilinear between the 8 points
// around it (as LittleCMS interpolates a Lab grid).
void grid_at(const icc_stage& st, const float* v, float* out) {
    int lo[3];
    float r[3];
    std::size_t step[3];
    // The third input varies fastest and each point holds 3 values: with 33 points an axis the
    // steps are 3, 99 and 3267 floats.
    step[2] = 3;
    step[1] = step[2] * static_cast<std::size_t>(st.points[2]);
    step[0] = step[1] * static_cast<std::size_t>(st.points[1]);
    std::size_t up[3];
    for (int k = 0; k < 3; k++) {
        const float pos = std::clamp(v[k], 0.0f, 1.0f) * static_cast<float>(st.points[k] - 1);
        lo[k] = std::min(static_cast<int>(pos), st.points[k] - 1);
        r[k] = pos - static_cast<float>(lo[k]);
        // At the last point of an axis there is no upper neighbour. A step of 0 reads the same
        // point again, with weight 0, instead of running past the grid.
        up[k] = lo[k] + 1 < st.points[k] ? step[k] : 0;
    }
    const float* g = st.grid.data() + lo[0] * step[0] + lo[1] * step[1] + lo[2] * step[2];
    for (int c = 0; c < 3; c++) {
        float acc = 0;
        for (int k = 0; k < 8; k++) {
            // The bits of k choose the corner: 4 is the upper neighbour along the first input, 2
            // along the second, 1 along the third. So k = 5 weighs r[0] * (1 - r[1]) * r[2], and
            // the eight weights add up to 1.
            const float w = (k & 4 ? r[0] : 1 - r[0]) * (k & 2 ? r[1] : 1 - r[1]) * (k & 1 ? r[2] : 1 - r[2]);
            if (w != 0.0f) acc += w * g[(k & 4 ? up[0] : 0) + (k & 2 ? up[1] : 0) + (k & 1 ? up[2] : 0) + c];
        }
        out[c] = acc;
    }
}

float cube_root(float t) {
    // The straight part near 0 replaces the cube root, whose slope grows without limit there. At t
    // = 0 it gives 16/116, which makes L exactly 0 in icc_xyz_to_lab.
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f;
}

int clamp_byte(float v) {
    if (!(v > 0.0f)) return 0;  // NaN included
    // Tested before the cast, because converting a float outside the range of int is undefined.
    if (v >= 255.0f) return 255;
    return static_cast<int>(v);
}

// A device value 0..1 as a byte, rounded to the nearest.
int round_byte(float v) {
    // clamp_byte cuts the fraction off, so 0.5 is added first: a value of 0.5 gives 127.5 + 0.5 =
    // 128.
    return clamp_byte(v * 255.0f + 0.5f);
}

// The profile's kind for the messages: its class and the colour space of its device side.
std::string profile_kind(const unsigned char* data) {
    struct Class {
        const char* sig;
        const char* name;
    };
    static const Class kClasses[] = {{"scnr", "an input"},       {"mntr", "a display"},
                                     {"prtr", "an output"},      {"link", "a device link"},
                                     {"spac", "a colour space"}, {"abst", "an abstract"},
                                     {"nmcl", "a named colour"}};
    // Stays as it is for a class not in the list, and the message then reads "a profile of".
    const char* name = "a";
    for (const Class& c : kClasses)
        if (std::memcmp(data + 12, c.sig, 4) == 0) name = c.name;
    auto sig = [](const unsigned char* p) {
        std::string s;
        for (int i = 0; i < 4; i++) s += std::isprint(p[i]) ? static_cast<char>(p[i]) : '?';
        return s;
    };
    return std::string(name) + " profile of \"" + sig(data + 16) + "\" data (class \"" + sig(data + 12) +
           "\")";
}

// The entry of the tag table with this signature, or -1.
std::int64_t find_tag(const unsigned char* data, std::int64_t count, const char* sig) {
    // The table starts at 132, after the 128-byte header and the 4-byte count, with 12 bytes an
    // entry: signature, offset, length. The first match wins. The caller must have checked that
    // `count` entries lie within the data.
    for (std::int64_t i = 0; i < count; i++)
        if (std::memcmp(data + 132 + i * 12, sig, 4) == 0) return i;
    return -1;
}

// The bytes of the tag of entry `i`, or false when they lie past the end.
bool tag_bytes(const unsigned char* data, std::int64_t size, std::int64_t i, TagBytes* t) {
    // `i` must be a real entry: a -1 from find_tag would point before the table, so read_shaper
    // tests for the tags first.
    const unsigned char* e = data + 132 + i * 12;
    const std::int64_t offset = be32(e + 4), length = be32(e + 8);
    if (length < 12 || offset + length > size) return false;
    *t = TagBytes{data + offset, length};
    return true;
}

// A curve sampled at 4096 points (the inverse LittleCMS makes too): for each
// output value the input that the forward curve takes to it, by bisection;
// false when the curve neither rises nor falls.
bool invert_curve(const icc_curve& forward, icc_curve* inverse) {
    const float lo = curve_at(forward, 0.0f), hi = curve_at(forward, 1.0f);
    // The direction is taken from the two end values alone. Written as a negated comparison, it
    // refuses equal ends, for which the bisection would have no direction.
    if (!(lo != hi)) return false;
    const bool rising = hi > lo;
    inverse->kind = 3;
    inverse->p[0] = rising ? 1.0f : 0.0f;
    // The forward curve is kept beside the samples so that curve_at can solve for inputs near the
    // ends.
    inverse->forward.assign(1, forward);
    inverse->table.resize(kInversePoints);
    for (int i = 0; i < kInversePoints; i++)
        inverse->table[static_cast<std::size_t>(i)] =
            inverse_at(forward, static_cast<float>(i) / (kInversePoints - 1), rising);
    return true;
}

// The matrix/TRC (rXYZ, gXYZ, bXYZ, rTRC, gTRC, bTRC) or grey (kTRC) way of a
// profile without a B2A table: false, with the reason, when it has neither or
// they cannot be used.
bool read_shaper(const unsigned char* data, std::int64_t size, std::int64_t count, icc_table* table,
                 Refusal* why) {
    const bool xyz_pcs = std::memcmp(data + 20, "XYZ ", 4) == 0,
               lab_pcs = std::memcmp(data + 20, "Lab ", 4) == 0;
    const std::int64_t grey = find_tag(data, count, "kTRC");
    const char* const colorants[3] = {"rXYZ", "gXYZ", "bXYZ"};
    const char* const curves[3] = {"rTRC", "gTRC", "bTRC"};
    // The matrix way needs all six tags; if one is missing, the grey curve is tried instead.
    bool matrix = true;
    for (int k = 0; k < 3; k++)
        if (find_tag(data, count, colorants[k]) < 0 || find_tag(data, count, curves[k]) < 0) matrix = false;
    if (!matrix && grey < 0)
        return why->set(
                   "it has no B2A0 table, no matrix and curves (rXYZ, rTRC...) and no grey curve (kTRC)") >=
               0;
    icc_stage inverse;
    inverse.kind = 0;
    if (!matrix) {
        if (!xyz_pcs && !lab_pcs) return why->set("its connection space is neither XYZ nor Lab") >= 0;
        TagBytes t{};
        if (!tag_bytes(data, size, grey, &t))
            return why->set("its grey curve lies past the end of the file") >= 0;
        icc_curve forward;
        // The curve is the whole tag, so it is read at offset 0; the same holds for the three
        // colour curves below.
        if (read_curve(t, 0, &forward, why) < 0) return false;
        if (!invert_curve(forward, &inverse.curves[0]))
            return why->set("its grey curve neither rises nor falls") >= 0;
        // The kind records what the curve's input is: Y for an XYZ profile, L for a Lab one.
        // icc_xyz_to_device picks the value by it.
        table->kind = xyz_pcs ? ICC_GREY_XYZ : ICC_GREY_LAB;
        table->stages.push_back(std::move(inverse));
        return true;
    }
    if (!xyz_pcs) return why->set("its matrix and curves take XYZ, but its connection space is not XYZ") >= 0;
    double m[9];
    for (int k = 0; k < 3; k++) {
        TagBytes t{};
        // 20 bytes are the signature, 4 reserved bytes and three numbers of 4 bytes. The order of
        // the tests matters, since `t` is filled only when tag_bytes succeeds.
        if (!tag_bytes(data, size, find_tag(data, count, colorants[k]), &t) || !t.has(0, 20) ||
            std::memcmp(t.p, "XYZ ", 4) != 0)
            return why->set("a colorant (rXYZ, gXYZ, bXYZ) is not an XYZ tag within the file") >= 0;
        for (int r = 0; r < 3; r++) m[3 * r + k] = s15f16(t.p + 8 + 4 * r);  // column k: the colorant's XYZ
        icc_curve forward;
        if (!tag_bytes(data, size, find_tag(data, count, curves[k]), &t))
            return why->set("a curve (rTRC, gTRC, bTRC) lies past the end of the file") >= 0;
        if (read_curve(t, 0, &forward, why) < 0) return false;
        if (!invert_curve(forward, &inverse.curves[k]))
            return why->set("a curve neither rises nor falls") >= 0;
    }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Colorants that lie in one plane, or nearly so, cannot be told apart from XYZ, and dividing
    // by such a determinant would give huge or infinite factors.
    if (!std::isfinite(det) || std::fabs(det) < 1e-9)
        return why->set("its colorant matrix has no inverse") >= 0;
    icc_stage solve;
    solve.kind = 1;
    // The transposed cofactors, which divided by the determinant give the inverse. The forward
    // matrix takes linear device values to XYZ, and the inverse is what a conversion to the device
    // needs.
    const double inv[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; i++) solve.matrix[i] = static_cast<float>(inv[i] / det);
    table->kind = ICC_MATRIX;
    // The matrix goes first because the curves work on single device channels, which exist only
    // after XYZ has been solved for them.
    table->stages.push_back(std::move(solve));
    table->stages.push_back(std::move(inverse));
    return true;
}

}  // namespace

int icc_read_profile_bytes(const unsigned char* data, std::int64_t size, int choice, icc_table* table) {
    if (!data || !table || size < 132) {
        std::fputs("ERROR: Reading error: the ICC profile is shorter than its header\n", stderr);
        return 1;
    }
    const std::string kind = profile_kind(data);
    const std::int64_t count = be32(data + 128);
    if (count < 0 || 132 + count * 12 > size) {
        std::fprintf(stderr, "ERROR: Reading error: the ICC profile (%s): its tag table lies past its end\n",
                     kind.c_str());
        return 1;
    }
    // The first "B2A0" and, after it, a "B2A2".
    std::int64_t b2a0 = -1, b2a2 = -1;
    for (std::int64_t i = 0; i < count; i++) {
        const unsigned char* e = data + 132 + i * 12;
        if (b2a0 < 0 && std::memcmp(e, "B2A0", 4) == 0)
            b2a0 = i;
        else if (b2a0 >= 0 && b2a2 < 0 && std::memcmp(e, "B2A2", 4) == 0)
            b2a2 = i;
    }
    // A `choice` of 1 takes B2A2 and any other value B2A0. There is no fallback: a profile with
    // B2A0 but no B2A2 is refused for choice 1.
    const std::int64_t entry = choice == 1 ? b2a2 : b2a0;
    const char* tag = choice == 1 ? "B2A2" : "B2A0";
    table->stages.clear();
    table->kind = ICC_TABLE;
    Refusal why;
    bool ok = false;
    try {
        // This comes before the test of `entry`, so a profile without B2A0 takes the matrix or
        // grey way whatever the choice.
        if (b2a0 < 0) {  // no table: the matrix and curves, or the grey curve
            tag = "matrix/TRC or grey";
            ok = read_shaper(data, size, count, table, &why);
        } else if (entry < 0) {
            why.set("it has no such table");
        } else {
            const unsigned char* e = data + 132 + entry * 12;
            ok = read_table(data, size, be32(e + 4), be32(e + 8), table, &why);
        }
    } catch (const std::bad_alloc&) {
        why.set("no memory for its table");
    }
    if (!ok) {
        // A reader may have added stages before it failed or ran out of memory; the caller gets an
        // empty list rather than part of a chain.
        table->stages.clear();
        std::fprintf(stderr, "ERROR: Reading error: ICC profile %s (%s): %s\n", tag, kind.c_str(), why.text);
        return 1;
    }
    return 0;
}

int icc_read_profile(const char* path, int choice, icc_table* table) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fputs("ERROR: Couldn't open ICC48.icc\n", stderr);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    bool failed = false;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        // fread answers 0 at the end of the file and on an error alike; ferror after the loop
        // tells them apart.
        if (got == 0) break;
        // A profile larger than 64 MiB is not one of ours.
        if (data.size() + got > (std::size_t(64) << 20)) {
            failed = true;
            break;
        }
        try {
            data.insert(data.end(), chunk, chunk + got);
        } catch (...) {
            // The file is closed on this path too, since it returns without reaching the fclose
            // after the loop.
            std::fputs("ERROR: Memory error", stderr);
            std::fclose(f);
            return 1;
        }
    }
    if (std::ferror(f)) failed = true;
    std::fclose(f);
    if (failed) {
        std::fputs("ERROR: Reading error\n", stderr);
        return 1;
    }
    // An empty file gets here with a size of 0 and is refused as shorter than its header.
    return icc_read_profile_bytes(data.data(), static_cast<std::int64_t>(data.size()), choice, table);
}

void icc_srgb_to_xyz(int r, int g, int b, float* xyz) {
    float c[3] = {r / 255.0f, g / 255.0f, b / 255.0f};
    for (float& v : c) {
        // Undoes the sRGB curve, a line near black and a power above, to get linear light, then
        // scales to 0..100.
        v = v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
        v *= 100.0f;
    }
    // The rows add up to the D50 white that ICC profiles connect through: 255, 255, 255 gives
    // about 96.46, 100.07, 82.50.
    xyz[0] = 0.436129f * c[0] + 0.385371f * c[1] + 0.143083f * c[2];
    xyz[1] = 0.222605f * c[0] + 0.717416f * c[1] + 0.060696f * c[2];
    xyz[2] = 0.013926f * c[0] + 0.097134f * c[1] + 0.713943f * c[2];
}

void icc_xyz_to_lab(float x, float y, float z, float* lab) {
    const float fx = cube_root(x / 96.422f), fy = cube_root(y / 100.0f), fz = cube_root(z / 82.521f);
    // White comes out with Y slightly over 100, so L would be about 100.03; the limit brings it
    // back to 100. Only upper limits are set here, and the functions that take the Lab values
    // clamp the lower ends.
    lab[0] = std::min(116.0f * fy - 16.0f, 100.0f);
    lab[1] = std::min(500.0f * (fx - fy), 128.0f);
    lab[2] = std::min(200.0f * (fy - fz), 128.0f);
}

// L is stretched from 0..100 to 0..255, while a and b are shifted by 128. Fractions are cut off: L
// = 50 gives 127.5 and so 127.
void icc_lab_bytes(const float* lab, int* l_byte, int* a_byte, int* b_byte) {
    // Clamped, not wrapped: a of 128 or more stays at the far end of the grid.
    *l_byte = clamp_byte(lab[0] * 255.0f / 100.0f);
    *a_byte = clamp_byte(lab[1] + 128.0f);
    *b_byte = clamp_byte(lab[2] + 128.0f);
}

void icc_lab_to_device_lab(const icc_table* table, const float* lab, int* out1, int* out2, int* out3) {
    // The upper limit for a and b is just under 127 + 255/256, the largest value the 16-bit v2
    // encoding can hold; it keeps the encoded value below from passing 1.
    const float L = std::clamp(lab[0], 0.0f, 100.0f), a = std::clamp(lab[1], -128.0f, 127.996f),
                b = std::clamp(lab[2], -128.0f, 127.996f);
    float v[3];
    if (table->v2_lab) {
        // In this encoding L = 100 is 0xFF00 (65280) and not 0xFFFF, so white enters the table at
        // about 0.9961. Using the other encoding for a lut16 would shift every colour.
        v[0] = L * 65280.0f / (100.0f * 65535.0f);
        v[1] = (a + 128.0f) * 256.0f / 65535.0f;
        v[2] = (b + 128.0f) * 256.0f / 65535.0f;
    } else {
        v[0] = L / 100.0f;
        // Neutral a = 0 is 128 / 255, about 0.502. Values above 127 come out slightly over 1 and
        // are clamped by curve_at and grid_at.
        v[1] = (a + 128.0f) / 255.0f;
        v[2] = (b + 128.0f) / 255.0f;
    }
    for (const icc_stage& st : table->stages) {
        // A second array is needed because matrix and grid outputs depend on all three inputs, so
        // `v` must stay whole until the stage is done.
        float w[3];
        if (st.kind == 0) {
            for (int k = 0; k < 3; k++) w[k] = curve_at(st.curves[k], v[k]);
        } else if (st.kind == 1) {
            for (int k = 0; k < 3; k++)
                w[k] = st.matrix[3 * k] * v[0] + st.matrix[3 * k + 1] * v[1] + st.matrix[3 * k + 2] * v[2] +
                       st.matrix[9 + k];
        } else {
            grid_at(st, v, w);
        }
        for (int k = 0; k < 3; k++) v[k] = w[k];
    }
    *out1 = round_byte(v[0]);
    *out2 = round_byte(v[1]);
    *out3 = round_byte(v[2]);
}

void icc_lab_to_device(const icc_table* table, int l_byte, int a_byte, int b_byte, int* out1, int* out2,
                       int* out3) {
    // The reverse of icc_lab_bytes, apart from the fractions lost there: 255 is L = 100 and 128 is
    // a neutral a or b.
    const float lab[3] = {static_cast<float>(std::clamp(l_byte, 0, 255)) * 100.0f / 255.0f,
                          static_cast<float>(std::clamp(a_byte, 0, 255) - 128),
                          static_cast<float>(std::clamp(b_byte, 0, 255) - 128)};
    icc_lab_to_device_lab(table, lab, out1, out2, out3);
}

void icc_xyz_to_device(const icc_table* table, const float* xyz, int* out1, int* out2, int* out3) {
    // XYZ comes in on a scale where white has Y = 100; the stages from read_shaper work on 0..1.
    float v[3] = {xyz[0] / 100.0f, xyz[1] / 100.0f, xyz[2] / 100.0f};
    if (table->kind != ICC_MATRIX) {
        float g = v[1];
        if (table->kind == ICC_GREY_LAB) {
            float lab[3];
            icc_xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
            g = lab[0] / 100.0f;
        }
        const int grey =
            table->stages.empty() ? round_byte(g) : round_byte(curve_at(table->stages[0].curves[0], g));
        *out1 = *out2 = *out3 = grey;
        return;
    }
    for (const icc_stage& st : table->stages) {
        float w[3];
        // No offsets are added, unlike in icc_lab_to_device_lab: read_shaper sets only the nine
        // factors of this matrix.
        for (int k = 0; k < 3; k++)
            w[k] = st.kind == 1
                       ? st.matrix[3 * k] * v[0] + st.matrix[3 * k + 1] * v[1] + st.matrix[3 * k + 2] * v[2]
                       : curve_at(st.curves[k], v[k]);
        for (int k = 0; k < 3; k++) v[k] = w[k];
    }
    *out1 = round_byte(v[0]);
    *out2 = round_byte(v[1]);
    *out3 = round_byte(v[2]);
}

void swr_rgb_to_device(int r, int g, int b, int* out1, int* out2, int* out3) {
    if (!g_profile) {
        *out1 = r, *out2 = g, *out3 = b;
        return;
    }
    float xyz[3], lab[3];
    icc_srgb_to_xyz(r, g, b, xyz);
    // Profiles without a B2A table are driven from XYZ and skip the step through Lab, except that
    // a grey Lab profile computes L inside icc_xyz_to_device.
    if (g_profile->kind != ICC_TABLE) {
        icc_xyz_to_device(g_profile, xyz, out1, out2, out3);
        return;
    }
    icc_xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    icc_lab_to_device_lab(g_profile, lab, out1, out2, out3);
}

void swr_convert_color(std::int32_t* colour) {
    if (!g_profile || !colour) return;
    const std::uint32_t c = static_cast<std::uint32_t>(*colour);
    // White, whatever its low byte, is left as it is, so it stays exactly white even where the
    // profile would give it a tint.
    if (c >= 0xFFFFFF00u) return;
    int o1, o2, o3;
    // The shifts are done on the unsigned copy, as a signed colour with red of 128 or more would
    // bring sign bits down. 0x80402000 splits into 128, 64 and 32; the low byte of the result is
    // 0.
    swr_rgb_to_device(c >> 24, c >> 16 & 0xFF, c >> 8 & 0xFF, &o1, &o2, &o3);
    *colour =
        static_cast<std::int32_t>(std::uint32_t(o1) << 24 | std::uint32_t(o2) << 16 | std::uint32_t(o3) << 8);
}

namespace {
// Only stored and handed back here: swr_load_profile does not look at it and returns 1 for an
// unreadable profile either way.
bool g_profile_optional = false;
}  // namespace

void swr_set_profile_optional(bool on) {
    g_profile_optional = on;
}

bool swr_profile_optional() {
    return g_profile_optional;
}

bool swr_profile_loaded() {
    return g_profile != nullptr;
}

void swr_free_profile() {
    delete g_profile;
    // Cleared so that a second call does nothing and conversions pass colours through instead of
    // using the deleted table.
    g_profile = nullptr;
}

int swr_load_profile(const char* path) {
    // The old table goes first, so after a failed load, or one without a path, no profile is in
    // force rather than the previous one.
    swr_free_profile();
    // No path is a valid request for no profile, hence 0 and not an error.
    if (!path || !path[0]) return 0;
    auto* table = new (std::nothrow) icc_table;
    if (!table) {
        std::fputs("ERROR: Memory error", stderr);
        return 1;
    }
    if (icc_read_profile(path, 0, table) != 0) {
        delete table;
        return 1;
    }
    // Set only once the table has been read in full, and before the step below, since
    // swr_convert_color works through this pointer.
    g_profile = table;
    // The open page's colours start as black through the profile.
    if (swr_page.page_open == kSwrPageOpen) {
        // Black need not be 0 on the device side, so it is converted once and given to all three
        // page colours, replacing what they held.
        std::int32_t black = 0;
        swr_convert_color(&black);
        swr_page.line_colour = swr_page.fill_colour = swr_page.aux_colour = black;
    }
    return 0;
}
