// Append mode: copies a binary metafile element by element, byte for byte,
// up to the END PICTURE of the requested picture, following what it declares
// so that the caller's elements are encoded as the source expects; the
// closing copies the rest of the source as it stands. The output is written
// to a temporary file in its folder (unnamed where the file system allows it)
// and linked in and renamed over it only by a successful close, so the source
// and an existing output are never harmed and an interrupted append leaves
// nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cgmwriter/cgmlib_internal.h"

struct cgmlib_append_state {
    std::string target;    // the output path (empty for the standard output)
    std::string temp;      // the temporary beside it, renamed over it by the close
    std::string folder;    // the output's folder, with its slash ("" for the working folder)
    bool unnamed = false;  // the temporary has no name until the close links it in
    mode_t mode = 0644;    // the mode the output gets
    bool opened = false;   // the opening reached its picture: the close may copy and rename
};

namespace {

const char* const kOpen = "source\\open_metafile_for_append";
const char* const kClose = "source\\close_metafile_for_append";

// Most bytes a tracked element's parameters keep (the rest still goes to the
// output); the defaults block's limit.
constexpr std::size_t kTrackedMax = 1 << 20;
constexpr std::size_t kDefaultsMax = 16 << 20;

struct CharacterSet {
    int type = -1;
    int string_type = 1;
};

// The reading state of one opening.
struct Reading {
    cgmlib_context* c;
    std::FILE* source;
    int pictures_to_go;
    bool pending_version, pending_description, pending_fonts, pending_extent;
    int output_version;
    int source_version = 1;
    int restricted_text = 3;
    int string_type = 0;  // 0 until the first string is decoded
    CharacterSet sets[8];
    std::vector<unsigned char> defaults;
    long replay = -1;
    double extent[4] = {0, 0, 0, 0};
    bool have_extent = false;
    int charset_string_type = 1;
    int factor_widths[2] = {9, 23};  // the decoding precision of the metric scale factor
    double* metric_scale;
    // The caller's replacements.
    int version;
    const char16_t* description;
    int font_count;
    const char16_t* const* fonts;
    const double* new_extent;
    bool damaged = false;
};

// ---- parameter decoding over one element's bytes ----
struct Params {
    const unsigned char* p;
    std::size_t n;
    std::size_t at = 0;
    bool ok = true;
    bool has(std::size_t k) {
        if (at + k > n) ok = false;
        return ok;
    }
    std::int64_t sint(int bits) {
        const int bytes = bits / 8;
        if (bytes < 1 || bytes > 4 || !has(static_cast<std::size_t>(bytes))) return ok = false, 0;
        std::int64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | p[at++];
        if ((v >> (bits - 1)) & 1) v -= std::int64_t{1} << bits;
        return v;
    }
    std::uint32_t uint(int bits) {
        const int bytes = bits / 8;
        if (bytes < 1 || bytes > 4 || !has(static_cast<std::size_t>(bytes))) return ok = false, 0;
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | p[at++];
        return v;
    }
    int e() { return static_cast<int>(sint(16)); }
    double floating(const int* widths) {
        if (widths[0] == 12) {
            if (!has(8)) return 0;
            std::uint64_t u = 0;
            for (int i = 0; i < 8; ++i) u = (u << 8) | p[at++];
            double d;
            std::memcpy(&d, &u, 8);
            return d;
        }
        const std::uint32_t u = uint(32);
        float f;
        std::memcpy(&f, &u, 4);
        if (std::isnan(f)) return 1.0;
        return f;
    }
    double real(int form, const int* widths) {
        if (form == 0) return floating(widths);
        if (widths[0] == 32) {
            const std::int64_t whole = sint(32);
            const std::uint32_t fraction = uint(32);
            return static_cast<double>(whole) + fraction / 4294967296.0;
        }
        return static_cast<double>(sint(32)) / 65536.0;
    }
    double vdc(const cgmlib_encoding& e) {
        if (e.vdc_kind == 0) return static_cast<double>(sint(e.vdc_integer_bits));
        return real(e.vdc_real_form, e.vdc_real_widths);
    }
    // The bytes of a string (its parts joined).
    std::string bytes() {
        std::string s;
        if (!has(1)) return s;
        std::size_t count = p[at++];
        bool more = false;
        if (count == 255) {
            if (!has(2)) return s;
            count = (p[at] & 0x7F) << 8 | p[at + 1];
            more = (p[at] & 0x80) != 0;
            at += 2;
        }
        for (;;) {
            if (!has(count)) return s;
            s.append(reinterpret_cast<const char*>(p + at), count);
            at += count;
            if (!more) break;
            if (!has(2)) return s;
            count = (p[at] & 0x7F) << 8 | p[at + 1];
            more = (p[at] & 0x80) != 0;
            at += 2;
        }
        return s;
    }
};

// A string in 16-bit units by the string type of the opening (decided by the
// first string decoded).
std::u16string cgmlib_d_s(Reading* r, const std::string& s) {
    std::size_t from = 0;
    if (r->string_type == 0) {
        if (s.size() > 3 && s.compare(0, 4, "\x1B\x25\x2F\x4C") == 0)
            r->string_type = 3;
        else if (s.size() > 3 && s.compare(0, 4, "\x1B\x25\x2F\x49") == 0)
            r->string_type = 2;
        else
            r->string_type = 1;
    }
    if (r->string_type != 1 && s.size() > 3 &&
        (s.compare(0, 4, "\x1B\x25\x2F\x4C") == 0 || s.compare(0, 4, "\x1B\x25\x2F\x49") == 0))
        from = 4;
    std::u16string out;
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (r->string_type == 3) {
        for (std::size_t i = from; i + 1 < n; i += 2)
            out.push_back(static_cast<char16_t>(b[i] << 8 | b[i + 1]));
    } else if (r->string_type == 2) {
        std::size_t i = from;
        while (i < n) {
            const unsigned lead = b[i];
            int extra = lead < 0x80                    ? 0
                        : lead >= 0xC0 && lead <= 0xDF ? 1
                        : lead >= 0xE0 && lead <= 0xEF ? 2
                        : lead >= 0xF0 && lead <= 0xF7 ? 3
                        : lead >= 0xF8 && lead <= 0xFB ? 4
                        : lead >= 0xFC && lead <= 0xFD ? 5
                                                       : -1;
            if (extra < 0) {
                ++i;
                continue;
            }
            std::uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
            ++i;
            for (int k = 0; k < extra && i < n; ++k, ++i) cp = (cp << 6) | (b[i] & 0x3F);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
        }
    } else {
        for (std::size_t i = from; i < n; ++i) out.push_back(b[i]);
    }
    return out;
}

// A caller's 16-bit string in the source's form: as it is for string type 3,
// UTF-8 for type 2 (a low-byte copy would spoil every character beyond
// ASCII), an 8-bit copy for type 1.
struct Converted {
    std::string narrow;
    std::u16string wide;
    const void* arg(const Reading* r) const {
        return r->string_type == 3 ? static_cast<const void*>(wide.c_str()) : narrow.c_str();
    }
};
Converted convert(const char16_t* s, int string_type) {
    Converted c;
    for (; s && *s; ++s) c.wide.push_back(*s);
    for (std::size_t i = 0; i < c.wide.size(); ++i) {
        std::uint32_t cp = c.wide[i];
        if (string_type != 2) {
            c.narrow.push_back(static_cast<char>(cp & 0xFF));
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < c.wide.size() && c.wide[i + 1] >= 0xDC00 &&
            c.wide[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (c.wide[++i] - 0xDC00);
        if (cp < 0x80) {
            c.narrow.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            c.narrow.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            c.narrow.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            c.narrow.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            c.narrow.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            c.narrow.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            c.narrow.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            c.narrow.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            c.narrow.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            c.narrow.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return c;
}

bool precision_bits(std::int64_t b) {
    return b == 8 || b == 16 || b == 24 || b == 32;
}

// The real precisions of the standard: IEEE single and double, fixed 16/16 and 32/32.
bool real_precision_known(int form, std::int64_t w0, std::int64_t w1) {
    return (form == 0 && ((w0 == 9 && w1 == 23) || (w0 == 12 && w1 == 52))) ||
           (form == 1 && ((w0 == 16 && w1 == 16) || (w0 == 32 && w1 == 32)));
}

void write_replacements(Reading* r) {
    cgmlib_context* c = r->c;
    if (r->pending_version) metafile_version(c, r->output_version);
    if (r->pending_description) {
        const Converted d = convert(r->description, r->string_type);
        metafile_description(c, d.arg(r));
    }
    if (r->pending_fonts) {
        std::vector<Converted> names;
        for (int i = 0; i < r->font_count; ++i)
            names.push_back(convert(r->fonts ? r->fonts[i] : nullptr, r->string_type));
        std::vector<const void*> args;
        for (const Converted& n : names) args.push_back(n.arg(r));
        font_list(c, r->font_count, args.data());
    }
    r->pending_version = r->pending_description = r->pending_fonts = false;
}

// What a tracked element changes; `p` holds its parameters.
void track(Reading* r, int cls, int id, Params p) {
    cgmlib_context* c = r->c;
    cgmlib_encoding& e = c->encoding;
    const int k = cls * 100 + id;
    switch (k) {
        case 1: {
            c->state = 2;
            cgmlib_d_s(r, p.bytes());
            c->names_utf16_active = r->string_type == 3;
            c->text_utf16_active = c->names_utf16_active;
            break;
        }
        case 2:
            c->state = 0;
            break;
        case 3: {
            const std::string raw = p.bytes();
            const std::u16string name = cgmlib_d_s(r, raw);
            write_replacements(r);
            // The name in the source's form: its own bytes, or its 16-bit units.
            begin_picture(c, r->string_type == 3 ? static_cast<const void*>(name.c_str()) : raw.c_str());
            c->state = 5;
            if (!r->defaults.empty() && r->replay < 0) r->replay = 0;
            break;
        }
        case 4: {
            if (r->pending_extent) {
                // The replacement is held to what the source's VDC type
                // holds: a corner beyond it would be cut to its low bits.
                double v[4];
                std::memcpy(v, r->new_extent, sizeof v);
                double low = 0, high = 0;
                if (vdc_value_range(c, &low, &high) == CGMLIB_OK)
                    for (double& x : v) x = std::isnan(x) ? x : std::clamp(x, low, high);
                const int saved = c->number_type;
                c->number_type = CGMLIB_FLOAT64;
                vdc_extent(c, v[0], v[1], v[2], v[3]);
                c->number_type = saved;
                r->pending_extent = false;
            }
            begin_picture_body(c);
            c->state = 6;
            if (r->output_version > 2 && r->source_version < 3) restricted_text_type(c, r->restricted_text);
            break;
        }
        case 5:
            c->state = 1;
            break;
        case 6:
            c->state = c->state == 2 ? 4 : 7;
            break;
        case 7:
            c->state = c->state == 4 ? 2 : 6;
            break;
        case 8:
        case 9:
            c->in_figure = k == 8;
            break;
        case 13:
        case 14:
            c->in_protection_region = k == 13;
            break;
        case 15:
        case 16:
            c->in_compound_line = k == 15;
            break;
        case 17:
        case 18:
            c->in_compound_text_path = k == 17;
            break;
        case 19:
        case 20:
            c->in_tile_array = k == 19;
            break;
        case 101: {
            const std::int64_t v = p.sint(e.integer_bits);
            if (!p.ok) break;
            r->source_version = static_cast<int>(v);
            if (r->pending_version) {
                metafile_version(c, r->output_version);
                r->pending_version = false;
            } else {
                r->output_version = r->source_version;
            }
            break;
        }
        case 102: {
            const std::u16string d = cgmlib_d_s(r, p.bytes());
            const std::u16string ata = u"ATA GRAPHICS.GREXCHANGE", intercap = u"InterCAP";
            if (d.find(ata) != std::u16string::npos) r->restricted_text = 2;
            if (d.find(intercap) != std::u16string::npos) r->restricted_text = 1;
            if (r->pending_description) {
                const Converted cd = convert(r->description, r->string_type);
                metafile_description(c, cd.arg(r));
                r->pending_description = false;
            }
            break;
        }
        case 103: {
            const int t = p.e();
            if (!p.ok) break;
            if (t == 0) e.vdc_kind = 0, e.vdc_bytes = e.vdc_integer_bits / 8;
            if (t == 1)
                e.vdc_kind = 1, e.vdc_bytes = cgmlib_real_bytes(e.vdc_real_widths[0], e.vdc_real_widths[1]);
            break;
        }
        case 104: {
            const std::int64_t b = p.sint(e.integer_bits);
            if (p.ok && precision_bits(b))
                e.integer_bits = static_cast<int>(b), e.integer_bytes = e.integer_bits / 8;
            break;
        }
        case 105: {
            const int form = p.e();
            const std::int64_t w0 = p.sint(e.integer_bits), w1 = p.sint(e.integer_bits);
            if (!p.ok) break;
            if (real_precision_known(form, w0, w1)) {
                e.real_form = form;
                e.real_widths[0] = static_cast<int>(w0), e.real_widths[1] = static_cast<int>(w1);
                if (form == 0) r->factor_widths[0] = e.real_widths[0], r->factor_widths[1] = e.real_widths[1];
            }
            break;
        }
        case 106: {
            const std::int64_t b = p.sint(e.integer_bits);
            if (p.ok && precision_bits(b))
                e.index_bits = static_cast<int>(b), e.index_bytes = e.index_bits / 8;
            break;
        }
        case 107: {
            const std::int64_t b = p.sint(e.integer_bits);
            if (p.ok && precision_bits(b))
                e.color_bits = static_cast<int>(b), e.direct_color_bytes = e.color_bits / 8 * 3;
            break;
        }
        case 108: {
            const std::int64_t b = p.sint(e.integer_bits);
            if (p.ok && precision_bits(b))
                e.color_index_bits = static_cast<int>(b), e.color_index_bytes = e.color_index_bits / 8;
            break;
        }
        case 110: {
            std::uint32_t v[6];
            for (auto& x : v) x = p.uint(e.color_bits);
            if (!p.ok) break;
            for (int i = 0; i < 3; ++i) {
                e.color_value_extent_min[i] = static_cast<float>(v[i]);
                e.color_value_extent_max[i] = static_cast<float>(v[3 + i]);
            }
            break;
        }
        case 114: {
            for (CharacterSet& s : r->sets) s = CharacterSet{};
            int filled = 0;
            while (p.n - p.at >= 2 && filled < 8) {
                int type = p.e();
                const std::u16string designation = cgmlib_d_s(r, p.bytes());
                if (!p.ok) break;
                if (type < 0 || type > 4) type = 0;
                CharacterSet& s = r->sets[filled++];
                s.type = type;
                s.string_type = 1;
                if (type == 4 && !designation.empty()) {
                    const char16_t last = designation.back();
                    if (last == u'L' || last == u'E') s.string_type = 3;
                    if (last == u'I') s.string_type = 2;
                }
            }
            break;
        }
        case 201: {
            const int mode = p.e();
            const double factor = p.floating(r->factor_widths);
            if (p.ok && mode == 1 && r->metric_scale) *r->metric_scale = factor;
            break;
        }
        case 202:
        case 203:
        case 204:
        case 205: {
            const int m = p.e();
            if (!p.ok) break;
            if (k == 202) e.selection_mode = m;
            if (k == 203) e.line_width_mode = m;
            if (k == 204) e.marker_size_mode = m;
            if (k == 205) e.edge_width_mode = m;
            break;
        }
        case 206: {
            double v[4];
            for (double& x : v) x = p.vdc(e);
            if (!p.ok) break;
            std::memcpy(r->extent, v, sizeof v);
            r->have_extent = true;
            break;
        }
        case 301: {
            const std::int64_t b = p.sint(e.integer_bits);
            if (p.ok && (b == 16 || b == 24 || b == 32)) {
                e.vdc_integer_bits = static_cast<int>(b);
                if (e.vdc_kind == 0) e.vdc_bytes = e.vdc_integer_bits / 8;
            }
            break;
        }
        case 302: {
            const int form = p.e();
            const std::int64_t w0 = p.sint(e.integer_bits), w1 = p.sint(e.integer_bits);
            // Any other precision is passed over, as for REAL PRECISION.
            if (!p.ok || !real_precision_known(form, w0, w1)) break;
            e.vdc_real_form = form;
            e.vdc_real_widths[0] = static_cast<int>(w0), e.vdc_real_widths[1] = static_cast<int>(w1);
            if (e.vdc_kind == 1) e.vdc_bytes = static_cast<int>((w0 + w1) / 8);
            break;
        }
        case 305: {
            // The clip rectangle the copied body set: what a later
            // clip_rectangle is compared with.
            double v[4];
            for (double& x : v) x = p.vdc(e);
            if (p.ok) std::memcpy(c->extent, v, sizeof v);
            break;
        }
        case 306: {
            const int on = p.e();
            if (p.ok) c->cache[CGMLIB_C_CLIP_INDICATOR][0] = on;
            break;
        }
        case 404:
        case 405:
        case 406: {
            for (int i = 0; i < (k == 404 ? 2 : k == 405 ? 4 : 0); ++i) p.vdc(e);
            const int final_flag = p.e();
            if (p.ok) c->in_unfinished_text = final_flag == 0;
            break;
        }
        case 519: {
            const std::int64_t index = p.sint(e.index_bits);
            if (p.ok && index >= 1 && index <= 8 && r->sets[index - 1].type >= 0) {
                r->charset_string_type = r->sets[index - 1].string_type;
                c->text_utf16_active = r->charset_string_type == 3;
            }
            break;
        }
        default:
            break;
    }
}

bool tracked(int cls, int id) {
    const int k = cls * 100 + id;
    switch (k) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 101:
        case 102:
        case 103:
        case 104:
        case 105:
        case 106:
        case 107:
        case 108:
        case 110:
        case 114:
        case 201:
        case 202:
        case 203:
        case 204:
        case 205:
        case 206:
        case 301:
        case 302:
        case 305:
        case 306:
        case 404:
        case 405:
        case 406:
        case 519:
            return true;
        default:
            return false;
    }
}

// Reads n bytes from the defaults block while replaying, else from the source.
// 1 when read, 0 at a clean end (nothing there), -1 when the data end early.
int take(Reading* r, unsigned char* out, std::size_t n, bool from_block) {
    if (from_block) {
        if (r->replay < 0 || static_cast<std::size_t>(r->replay) + n > r->defaults.size()) return -1;
        std::memcpy(out, r->defaults.data() + r->replay, n);
        r->replay += static_cast<long>(n);
        return 1;
    }
    const std::size_t got = n ? std::fread(out, 1, n, r->source) : 0;
    if (got == n) return 1;
    return got == 0 ? 0 : -1;
}

bool put(cgmlib_context* c, const unsigned char* bytes, std::size_t n) {
    return n == 0 || cgmlib_write(c, bytes, static_cast<long>(n)) == 0;
}

enum class Stop { picture, source_ended, damaged, write_failed };

// Reads elements until the requested END PICTURE.
Stop read_elements(Reading* r) {
    cgmlib_context* c = r->c;
    std::vector<unsigned char> partition(32768 + 2);
    std::vector<unsigned char> params;
    for (;;) {
        bool from_block = r->replay >= 0;
        if (from_block && static_cast<std::size_t>(r->replay) >= r->defaults.size()) {
            r->replay = -1;
            from_block = false;
        }
        unsigned char head[2];
        const int got = take(r, head, 2, from_block);
        if (got == 0) return Stop::source_ended;
        if (got < 0) {
            if (from_block) {
                cgmlib_report_status(c, kOpen, CGMLIB_DAMAGED);
                r->replay = -1;
                continue;
            }
            return Stop::damaged;
        }
        const int word = head[0] << 8 | head[1];
        const int cls = word >> 12, id = (word >> 5) & 0x7F, len = word & 0x1F;
        bool copy = !from_block;
        if ((cls == 0 && (id == 3 || id == 4)) || (cls == 1 && id == 1 && r->pending_version) ||
            (cls == 1 && id == 2 && r->pending_description) || (cls == 1 && id == 13 && r->pending_fonts) ||
            (cls == 2 && id == 6 && r->pending_extent))
            copy = false;
        if (cls == 0 && id == 5 && !from_block && --r->pictures_to_go < 1) return Stop::picture;
        if (copy && !put(c, head, 2)) return Stop::write_failed;
        // A delimiter inside the defaults block is no default: it is passed over
        // with a report, so a BEGIN PICTURE there can never start the replay again.
        const bool delimiter_in_block = from_block && cls == 0;
        if (delimiter_in_block) cgmlib_report_status(c, kOpen, CGMLIB_DAMAGED);
        const bool track_it = !delimiter_in_block && (tracked(cls, id) || (cls == 1 && id == 12));
        params.clear();
        bool failed = false;
        // The parameters: short form, or partitions each with its word.
        std::size_t sum = 0;
        bool more = true, long_form = len == 31;
        std::size_t count = static_cast<std::size_t>(len);
        while (more && !failed) {
            if (long_form) {
                unsigned char pw[2];
                if (take(r, pw, 2, from_block) != 1) {
                    failed = true;
                    break;
                }
                if (copy && !put(c, pw, 2)) return Stop::write_failed;
                more = (pw[0] & 0x80) != 0;
                count = static_cast<std::size_t>((pw[0] & 0x7F) << 8 | pw[1]);
            } else {
                more = false;
            }
            sum += count;
            const std::size_t filler = !more && (sum & 1) ? 1 : 0;
            if (take(r, partition.data(), count + filler, from_block) != 1) {
                failed = true;
                break;
            }
            if (cls == 1 && id == 12 && !from_block) {
                if (r->defaults.size() + count + filler > kDefaultsMax) return Stop::damaged;
                r->defaults.insert(r->defaults.end(), partition.begin(), partition.begin() + count + filler);
            } else if (track_it && params.size() < kTrackedMax) {
                params.insert(params.end(), partition.begin(),
                              partition.begin() + std::min(count, kTrackedMax - params.size()));
            }
            if (copy && !put(c, partition.data(), count + filler)) return Stop::write_failed;
        }
        if (failed) {
            if (!from_block) return Stop::damaged;
            // An inner element runs past the collected block: the replay ends there.
            cgmlib_report_status(c, kOpen, CGMLIB_DAMAGED);
            r->replay = -1;
            continue;
        }
        if (track_it && !(cls == 1 && id == 12)) {
            params.push_back(0);
            track(r, cls, id, Params{params.data(), params.size() - 1});
        }
    }
}

// Closes, at the stop, what the source left open in the picture.
void close_structures(cgmlib_context* c) {
    auto direct = [&](int& flag, int cls, int id) {
        if (!flag) return;
        cgmlib_report_status(c, kOpen, CGMLIB_STATE);
        const unsigned header = static_cast<unsigned>(cls) * 4096u + static_cast<unsigned>(id) * 32u + 31u;
        const unsigned char bytes[4] = {static_cast<unsigned char>(header >> 8),
                                        static_cast<unsigned char>(header & 0xFF), 0, 0};
        if (cgmlib_write(c, bytes, 4) != 0) cgmlib_report_status(c, kOpen, CGMLIB_WRITE);
        flag = 0;
    };
    direct(c->in_figure, 0, 9);
    if (c->in_unfinished_text) {
        cgmlib_report_status(c, kOpen, CGMLIB_STATE);
        // APPEND TEXT, final, with an empty string.
        const unsigned char bytes[6] = {0x40, 0xC3, 0x00, 0x01, 0x00, 0x00};
        if (cgmlib_write(c, bytes, 6) != 0) cgmlib_report_status(c, kOpen, CGMLIB_WRITE);
        c->in_unfinished_text = 0;
    }
    direct(c->in_protection_region, 0, 14);
    direct(c->in_compound_line, 0, 16);
    direct(c->in_compound_text_path, 0, 18);
    direct(c->in_tile_array, 0, 20);
}

// Forgets the append files: closes what is owned and removes the temporary.
void drop_files(cgmlib_context* c, bool remove_temp) {
    if (c->append_source && !c->append_source_borrowed) std::fclose(c->append_source);
    c->append_source = nullptr;
    c->append_source_borrowed = 1;
    // What a borrowed output was given stays given; an owned one is dropped.
    if (c->output && c->output_borrowed) cgmlib_drain(c);
    c->out_used = 0;
    if (c->output && !c->output_borrowed) std::fclose(c->output);
    c->output = nullptr;
    c->output_borrowed = 1;
    if (c->append && remove_temp && !c->append->temp.empty()) ::unlink(c->append->temp.c_str());
    delete c->append;
    c->append = nullptr;
}

// An unnamed file in `folder` (O_TMPFILE), so that nothing stays behind when
// the process ends before the close; -1 where the file system has none, or
// where it could not be linked in by name later.
int unnamed_temporary(const std::string& folder) {
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    (void)folder;
    return -1;
#endif
}

// Gives the unnamed temporary `fd` a fresh hidden name beside the target
// (the name goes to *name); false when it cannot be linked.
bool link_temporary(int fd, const std::string& folder, const std::string& base, std::string* name) {
    const std::string from = "/proc/self/fd/" + std::to_string(fd);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761ul ^
                         static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(name));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ul + 1442695040888963407ul + static_cast<unsigned long>(attempt);
            suffix += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        *name = folder + "." + base + "." + suffix;
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    name->clear();
    return false;
}

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A binary metafile begins with BEGIN METAFILE (class 0, id 1); the file is
// read again from its start.
bool binary_start(std::FILE* f) {
    unsigned char head[2];
    const bool two = std::fread(head, 1, 2, f) == 2;
    if (std::fseek(f, 0, SEEK_SET) != 0 || !two) return false;
    const int word = head[0] << 8 | head[1];
    return (word >> 12) == 0 && ((word >> 5) & 0x7F) == 1;
}

}  // namespace

void cgmlib_append_release(cgmlib_context* c) {
    if (c && c->append) drop_files(c, true);
}

int open_metafile_for_append(cgmlib_context* c, const char* source_path, const char* output_path, int picture,
                             double* extent, int* vdc_type_out, int* vdc_precision, int* charset_string_type,
                             int set_version, int version, int set_description, const char16_t* description,
                             int set_fonts, int font_count, const char16_t* const* fonts, int set_extent,
                             const double* new_extent, double* metric_scale) {
    if (!c) return CGMLIB_NO_MEMORY;
    if (c->append) drop_files(c, true);
    cgmlib_default_encoding(&c->encoding);
    c->state = 0;
    c->in_figure = c->in_unfinished_text = c->in_protection_region = 0;
    c->in_compound_line = c->in_compound_text_path = c->in_tile_array = 0;
    if (!source_path || !output_path || source_path == output_path ||
        std::strcmp(source_path, output_path) == 0 || same_file(source_path, output_path))
        return cgmlib_report_status(c, kOpen, CGMLIB_FONT_BLOCK);
    if ((set_fonts && (font_count < 0 || (font_count > 0 && !fonts))) || (set_extent && !new_extent) ||
        (set_description && !description))
        return cgmlib_report_status(c, kOpen, CGMLIB_PARAMETER);
    // The source.
    std::FILE* source = nullptr;
    const bool from_stdin = std::strcmp(source_path, "stdin") == 0;
    source = from_stdin ? stdin : std::fopen(source_path, "rb");
    if (!source) return cgmlib_report_status(c, kOpen, CGMLIB_SOURCE);
    c->append_source = source;
    c->append_source_borrowed = from_stdin ? 1 : 0;
    c->append = new (std::nothrow) cgmlib_append_state;
    if (!c->append) {
        drop_files(c, false);
        return cgmlib_report_status(c, kOpen, CGMLIB_NO_MEMORY);
    }
    // Anything but binary CGM is refused before anything is written.
    if (!from_stdin && !binary_start(source)) {
        drop_files(c, false);
        return cgmlib_report_status(c, kOpen, CGMLIB_DAMAGED);
    }
    // The output: a temporary created exclusively beside the output path, or
    // the standard output as it is.
    if (std::strcmp(output_path, "stdout") == 0) {
        c->output = stdout;
        c->output_borrowed = 1;
    } else {
        const std::string target = output_path;
        const std::size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? std::string() : dir;
        c->append->folder = folder;
        // Unnamed where the file system allows it, so that an interrupted
        // append leaves nothing; else a hidden name created exclusively.
        int fd = unnamed_temporary(folder);
        if (fd >= 0) {
            c->append->unnamed = true;
        } else {
            std::string temp = folder + "." + base + ".XXXXXX";
            std::vector<char> name(temp.begin(), temp.end());
            name.push_back(0);
            fd = ::mkstemp(name.data());
            if (fd < 0) {
                drop_files(c, false);
                return cgmlib_report_status(c, kOpen, CGMLIB_WRITE);
            }
            c->append->temp = name.data();
        }
        c->append->target = target;
        struct stat st;
        if (::stat(output_path, &st) == 0) {
            c->append->mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            c->append->mode = 0666 & ~mask;
        }
        c->output = ::fdopen(fd, "wb");
        if (!c->output) {
            ::close(fd);
            drop_files(c, true);
            return cgmlib_report_status(c, kOpen, CGMLIB_WRITE);
        }
        c->output_borrowed = 0;
    }
    c->out_used = 0;
    cgmlib_set_output_buffer(c, CGMLIB_OUTPUT_BUFFER);
    c->vdc_extent_position = c->scaling_mode_position = 0;
    if (cgmlib_reserve(c, 1536) != 0) {
        drop_files(c, true);
        return cgmlib_report_status(c, kOpen, CGMLIB_NO_MEMORY);
    }
    Reading r{};
    r.c = c;
    r.source = source;
    r.pictures_to_go = picture;
    r.pending_version = set_version != 0;
    r.pending_description = set_description != 0;
    r.pending_fonts = set_fonts != 0;
    r.pending_extent = set_extent != 0;
    r.output_version = set_version ? version : 1;
    r.version = version;
    r.description = description;
    r.font_count = font_count;
    r.fonts = fonts;
    r.new_extent = new_extent;
    r.metric_scale = metric_scale;
    Stop stop;
    try {
        stop = picture < 1 ? Stop::source_ended : read_elements(&r);
    } catch (const std::bad_alloc&) {
        drop_files(c, true);
        return cgmlib_report_status(c, kOpen, CGMLIB_NO_MEMORY);
    }
    if (stop != Stop::picture) {
        // Fewer pictures than asked, damaged data or a failed write: no output.
        drop_files(c, true);
        c->state = 0;
        const int status = stop == Stop::source_ended ? CGMLIB_NOT_FOUND
                           : stop == Stop::damaged    ? CGMLIB_DAMAGED
                                                      : CGMLIB_WRITE;
        return cgmlib_report_status(c, kOpen, status);
    }
    close_structures(c);
    const cgmlib_encoding& e = c->encoding;
    if (extent) {
        if (r.have_extent) {
            std::memcpy(extent, r.extent, sizeof r.extent);
        } else {
            const double top = e.vdc_kind == 1 ? 1.0 : 32767.0;
            extent[0] = extent[1] = 0;
            extent[2] = extent[3] = top;
        }
    }
    if (vdc_type_out) *vdc_type_out = e.vdc_kind;
    if (vdc_precision) {
        if (e.vdc_kind == 0) {
            vdc_precision[0] = e.vdc_integer_bits;
        } else {
            vdc_precision[0] = e.vdc_real_widths[0];
            vdc_precision[1] = e.vdc_real_widths[1];
        }
    }
    if (charset_string_type) *charset_string_type = r.charset_string_type;
    c->saved_encoding = c->encoding;
    c->append->opened = true;
    return 0;
}

int open_metafile_for_append_ex(cgmlib_context* c, const char* source_path, const char* output_path,
                                int picture, double* extent, int* vdc_type_out, int* vdc_precision,
                                int* charset_string_type, int set_version, int version, int set_description,
                                const char16_t* description, int set_fonts, int font_count,
                                const char16_t* const* fonts, int set_extent, const double* new_extent,
                                double* metric_scale, int number_type) {
    const int status =
        open_metafile_for_append(c, source_path, output_path, picture, extent, vdc_type_out, vdc_precision,
                                 charset_string_type, set_version, version, set_description, description,
                                 set_fonts, font_count, fonts, set_extent, new_extent, metric_scale);
    if (c) c->number_type = number_type;
    return status;
}

int close_metafile_for_append(cgmlib_context* c) {
    if (!c) return CGMLIB_NO_MEMORY;
    if (!c->append || !c->append->opened || !c->append_source)
        return cgmlib_report_status(c, kClose, CGMLIB_STATE);
    // The source's precisions and modes back in force.
    const cgmlib_encoding s = c->saved_encoding;
    cgmlib_encoding& e = c->encoding;
    if (e.color_index_bits != s.color_index_bits) color_index_precision(c, s.color_index_bits);
    if (e.color_bits != s.color_bits) color_precision(c, s.color_bits);
    if (e.index_bits != s.index_bits) index_precision(c, s.index_bits);
    if (e.integer_bits != s.integer_bits) integer_precision(c, s.integer_bits);
    if (e.real_form != s.real_form || e.real_widths[0] != s.real_widths[0] ||
        e.real_widths[1] != s.real_widths[1])
        real_precision(c, s.real_form, s.real_widths[0], s.real_widths[1]);
    if (e.vdc_kind != s.vdc_kind) vdc_type(c, s.vdc_kind);
    if (e.vdc_integer_bits != s.vdc_integer_bits) vdc_integer_precision(c, s.vdc_integer_bits);
    if (e.vdc_real_form != s.vdc_real_form || e.vdc_real_widths[0] != s.vdc_real_widths[0] ||
        e.vdc_real_widths[1] != s.vdc_real_widths[1])
        vdc_real_precision(c, s.vdc_real_form, s.vdc_real_widths[0], s.vdc_real_widths[1]);
    if (e.selection_mode != s.selection_mode) color_selection_mode(c, s.selection_mode);
    if (e.line_width_mode != s.line_width_mode) line_width_specification_mode(c, s.line_width_mode);
    if (e.marker_size_mode != s.marker_size_mode) marker_size_specification_mode(c, s.marker_size_mode);
    if (e.edge_width_mode != s.edge_width_mode) edge_width_specification_mode(c, s.edge_width_mode);
    // END PICTURE as the stop's own, whatever the caller left open.
    c->in_figure = c->in_unfinished_text = c->in_protection_region = 0;
    c->in_compound_line = c->in_compound_text_path = c->in_tile_array = 0;
    int status = end_picture(c) == 0 ? 0 : CGMLIB_WRITE;
    // The rest of the source as it stands.
    std::vector<unsigned char> block(32768);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), c->append_source);
        if (got == 0) break;
        if (cgmlib_write(c, block.data(), static_cast<long>(got)) != 0) {
            cgmlib_report_status(c, kClose, CGMLIB_WRITE);
            status = CGMLIB_WRITE;
        }
    }
    if (std::ferror(c->append_source)) status = CGMLIB_WRITE;
    c->state = 1;
    if (c->output_borrowed) {
        if (cgmlib_flush(c) != 0) status = CGMLIB_WRITE;
        drop_files(c, false);
        return cgmlib_report_status(c, kClose, status);
    }
    // Flushed, synchronised and renamed over the output only when all was
    // written; an unnamed temporary gets its hidden name just before.
    if (cgmlib_flush(c) != 0 || ::fsync(::fileno(c->output)) != 0 ||
        ::fchmod(::fileno(c->output), c->append->mode) != 0)
        status = CGMLIB_WRITE;
    if (status == 0 && c->append->unnamed) {
        const std::string& target = c->append->target;
        const std::size_t slash = target.rfind('/');
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        if (!link_temporary(::fileno(c->output), c->append->folder, base, &c->append->temp))
            status = CGMLIB_WRITE;
    }
    const int closed = std::fclose(c->output);
    c->output = nullptr;
    c->output_borrowed = 1;
    if (closed != 0) status = CGMLIB_WRITE;
    if (status == 0 && ::rename(c->append->temp.c_str(), c->append->target.c_str()) != 0)
        status = CGMLIB_WRITE;
    if (status == 0) c->append->temp.clear();
    drop_files(c, status != 0);
    return cgmlib_report_status(c, kClose, status);
}
