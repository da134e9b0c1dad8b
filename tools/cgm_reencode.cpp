// The re-encoding of cgmconv reencode: a binary metafile read with our reader
// and decoders and written again through the CGM writer, element by element,
// with the source's precisions, modes and string codings. Elements without a
// writer are copied as their bytes through the writer's output; the run stops
// with a message at a refused element. Metafiles joined end to end
// (gnuplot's pages) are each written so, one after another.
#include "tools/cgm_reencode.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "cgmwriter/cgmlib_internal.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_decode_util.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_item.h"
#include "interpreter/reader/dara_reader.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::FILE* g_messages = nullptr;  // where the messages of the run go (none when null)

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
    if (!g_messages) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(g_messages, format, args);
    va_end(args);
}

using Counts = ReencodeCounts;

// A string argument in the form the writer takes for its option.
struct Str {
    std::string bytes;
    std::u16string wide;
    bool utf16 = false;
    const void* arg() const { return utf16 ? static_cast<const void*>(wide.c_str()) : bytes.c_str(); }
};

class Reencoder {
public:
    Reencoder(cgmlib_context* c, bool names16, bool text16) : c_(c), names16_(names16), text16_(text16) {}

    // Writes one element; false (with a message) when the writer refused it.
    bool element(unsigned char* at, long total, int cls, int id, long length, dara_item* item);
    Counts counts;

private:
    cgmlib_context* c_;
    bool names16_, text16_;
    dara_ds_t& ds_ = dara_ds;

    std::vector<int> ints(dara_item** it, int n, int bits, bool is_signed = true) {
        std::vector<int> v(static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) (is_signed ? dara_d_i(it, v.data(), n, bits) : dara_d_ui(it, v.data(), n, bits));
        return v;
    }
    int e(dara_item** it) {
        int v = 0;
        dara_d_e(it, &v, 1, 0);
        return v;
    }
    int ix(dara_item** it) { return ints(it, 1, ds_.idx_prec)[0]; }
    int in(dara_item** it) { return ints(it, 1, ds_.int_prec)[0]; }
    double r(dara_item** it) {
        double v = 0;
        dara_d_r(it, &v, 1, ds_);
        return v;
    }
    std::vector<double> vdc(dara_item** it, int n) {
        std::vector<double> v(static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) dara_d_vdc(it, v.data(), n, ds_);
        return v;
    }
    // index, red, green, blue
    std::vector<int> colour(dara_item** it) {
        int v[4] = {};
        dara_d_co(it, v, 1, ds_);
        if (ds_.color_mode == 1) return {0, v[0], v[1], v[2]};
        return {v[0], 0, 0, 0};
    }
    std::string raw_string(dara_item** it) {
        int n = 0;
        std::string s;
        if (!dara_d_ui(it, &n, 1, 8)) return s;
        bool more = false;
        if (n == 255) {
            int w = 0;
            dara_d_ui(it, &w, 1, 16);
            n = w & 0x7FFF;
            more = (w & 0x8000) != 0;
        }
        for (;;) {
            std::vector<int> b = ints(it, n, 8, false);
            for (int x : b) s.push_back(static_cast<char>(x));
            if (!more) break;
            int w = 0;
            if (!dara_d_ui(it, &w, 1, 16)) break;
            n = w & 0x7FFF;
            more = (w & 0x8000) != 0;
        }
        return s;
    }
    Str string(dara_item** it, bool text_string, bool drop_designation = false) {
        Str s;
        s.bytes = raw_string(it);
        s.utf16 = text_string ? text16_ : names16_;
        if (s.utf16) {
            std::size_t from = 0;
            if (drop_designation && s.bytes.compare(0, 4, "\x1B\x25\x2F\x4C") == 0) from = 4;
            for (std::size_t i = from; i + 1 < s.bytes.size(); i += 2)
                s.wide.push_back(static_cast<char16_t>((static_cast<unsigned char>(s.bytes[i]) << 8) |
                                                       static_cast<unsigned char>(s.bytes[i + 1])));
        }
        return s;
    }
    bool copy(unsigned char* at, long total) {
        unsigned char pad = 0;
        bool ok = cgmlib_write(c_, at, total) == 0;
        if (ok && (total & 1)) ok = cgmlib_write(c_, &pad, 1) == 0;
        ++counts.copied;
        if (!ok) say("cgmconv: writing a copied element failed\n");
        return ok;
    }
    void apply_mode(int cls, int id, dara_item** it);
    bool done(int status, int cls, int id);
    bool cells(unsigned char* at, long total, dara_item** it);
    bool structure_attribute(unsigned char* at, long total, dara_item** it);
};

// The rest of an element's data, across partitions.
Bytes rest(dara_item* item) {
    Bytes out;
    const long left = dara_data_left(item);
    if (left <= 0) return out;
    out.resize(static_cast<std::size_t>(left));
    if (!dara_take(item, out.data(), left)) out.clear();
    return out;
}

// Bits of a byte string, most significant first; 0 past the end.
struct BitReader {
    const Bytes& data;
    std::int64_t at = 0;
    bool past = false;
    std::uint32_t take(int bits) {
        std::uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++at) {
            const std::int64_t byte = at >> 3;
            if (byte >= static_cast<std::int64_t>(data.size())) {
                past = true;
                v <<= 1;
                continue;
            }
            v = (v << 1) | ((data[static_cast<std::size_t>(byte)] >> (7 - (at & 7))) & 1u);
        }
        return v;
    }
    void align16() { at = (at + 15) / 16 * 16; }
};

// CELL ARRAY: the cells decoded (packed or run-length, rows on 16-bit
// boundaries) into the writer's caller data, written at the same precision
// and mode.
bool Reencoder::cells(unsigned char* at, long total, dara_item** it) {
    const std::vector<double> corners = vdc(it, 6);
    const std::vector<int> n = ints(it, 3, ds_.int_prec);
    const int mode = e(it);
    const bool direct = ds_.color_mode == 1;
    const int bits = n[2] > 0 ? n[2] : direct ? ds_.col_prec : ds_.cix_prec;
    const int comps = direct ? 3 : 1;
    const std::int64_t values = std::int64_t{n[0]} * n[1] * comps;
    const bool known =
        bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!known || n[0] < 1 || n[1] < 1 || values > (std::int64_t{1} << 26) || ds_.int_prec % 8 != 0 ||
        (mode == 0 && bits < 8))
        return copy(at, total);
    const Bytes data = rest(*it);
    // Packed rows that need more bits than the element holds are copied as they stand, before any
    // cell is decoded (a file may declare millions of cells and hold a few bytes).
    const std::int64_t row_bits = std::int64_t{n[0]} * comps * bits;
    if (mode != 0 && (std::int64_t{n[1]} - 1) * ((row_bits + 15) / 16 * 16) + row_bits >
                         static_cast<std::int64_t>(data.size()) * 8)
        return copy(at, total);
    BitReader in{data};
    std::vector<std::uint32_t> v;
    v.reserve(static_cast<std::size_t>(values));
    for (int r = 0; r < n[1]; ++r) {
        std::int64_t left = 0;
        std::uint32_t run[3] = {0, 0, 0};
        for (int i = 0; i < n[0]; ++i) {
            if (mode == 0 && left <= 0) {
                left = static_cast<std::int32_t>(in.take(ds_.int_prec) << (32 - ds_.int_prec)) >>
                       (32 - ds_.int_prec);
                if (left < 1) return copy(at, total);
                for (int k = 0; k < comps; ++k) run[k] = in.take(bits);
            }
            for (int k = 0; k < comps; ++k) v.push_back(mode == 0 ? run[k] : in.take(bits));
            --left;
        }
        in.align16();
    }
    if (in.past) return copy(at, total);
    Bytes caller;
    if (bits < 8) {
        caller.assign(static_cast<std::size_t>((values * bits + 7) / 8), 0);
        std::int64_t bit = 0;
        for (std::uint32_t x : v)
            for (int b = bits - 1; b >= 0; --b, ++bit)
                if ((x >> b) & 1)
                    caller[static_cast<std::size_t>(bit >> 3)] |=
                        static_cast<unsigned char>(0x80u >> (bit & 7));
    } else {
        const int size = bits == 8 ? 1 : bits == 16 ? 2 : 4;
        caller.resize(static_cast<std::size_t>(values * size));
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (size == 1) caller[i] = static_cast<unsigned char>(v[i]);
            if (size == 2) {
                const auto x = static_cast<std::int16_t>(v[i]);
                std::memcpy(&caller[2 * i], &x, 2);
            }
            if (size == 4) std::memcpy(&caller[4 * i], &v[i], 4);
        }
    }
    return done(cell_array(c_, corners.data(), n[0], n[1], n[2], mode, caller.data()), 4, 9);
}

// APPLICATION STRUCTURE ATTRIBUTE: the WebCGM attributes with a writer, from
// their records (anything else is copied).
bool Reencoder::structure_attribute(unsigned char* at, long total, dara_item** it) {
    const Str type = string(it, false);
    std::string keyword;
    if (type.utf16)
        for (char16_t ch : type.wide) keyword.push_back(ch < 128 ? static_cast<char>(ch) : '?');
    else
        keyword = type.bytes;
    const std::string record = raw_string(it);
    // The members, read at the metafile's precisions.
    const int ib = ds_.idx_prec / 8, nb = ds_.int_prec / 8;
    std::size_t pos = 0;
    auto number = [&](int bytes) {
        std::int64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(record[pos + i]);
        if (bytes < 8 && ((v >> (8 * bytes - 1)) & 1)) v -= std::int64_t{1} << (8 * bytes);
        pos += static_cast<std::size_t>(bytes);
        return v;
    };
    auto header = [&](int* kind, int* count) {
        if (ib < 1 || nb < 1 || pos + ib + nb > record.size()) return false;
        *kind = static_cast<int>(number(ib));
        *count = static_cast<int>(number(nb));
        return true;
    };
    std::vector<Str> strings;
    auto names = [&](int want) {
        int kind = 0, count = 0;
        if (!header(&kind, &count) || kind != 14 || count != want) return false;
        for (int i = 0; i < count; ++i) {
            if (pos >= record.size()) return false;
            std::size_t len = static_cast<unsigned char>(record[pos++]);
            if (len == 255) {
                if (pos + 2 > record.size()) return false;
                len = (static_cast<unsigned char>(record[pos]) & 0x7F) << 8 |
                      static_cast<unsigned char>(record[pos + 1]);
                pos += 2;
            }
            if (pos + len > record.size()) return false;
            Str s;
            s.bytes = record.substr(pos, len);
            s.utf16 = names16_;
            for (std::size_t k = 0; s.utf16 && k + 1 < len; k += 2)
                s.wide.push_back(static_cast<char16_t>((static_cast<unsigned char>(s.bytes[k]) << 8) |
                                                       static_cast<unsigned char>(s.bytes[k + 1])));
            pos += len;
            strings.push_back(std::move(s));
        }
        return pos == record.size();
    };
    // VDC values of a member (count values), decoded by the reader.
    auto vdc_member = [&](int count, std::vector<double>* out) {
        Bytes copy(record.begin() + static_cast<long>(pos), record.end());
        copy.push_back(0);
        dara_item sub;
        dara_item_init(&sub, copy.data(), static_cast<long>(record.size() - pos), DARA_BINARY);
        dara_item* cur = &sub;
        out->assign(static_cast<std::size_t>(count), 0.0);
        if (count > 0 && !dara_d_vdc(&cur, out->data(), count, ds_)) return false;
        return dara_data_left(cur) == 0;
    };
    cgmlib_context* c = c_;
    if (keyword == "layername" && names(1)) return done(webcgm_layername(c, strings[0].arg()), 9, 1);
    if (keyword == "screentip" && names(1)) return done(webcgm_tip(c, strings[0].arg()), 9, 1);
    if (keyword == "name" && names(1)) return done(webcgm_name(c, strings[0].arg()), 9, 1);
    if (keyword == "linkuri" && names(3))
        return done(webcgm_link(c, strings[0].arg(), strings[1].arg(), strings[2].arg()), 9, 1);
    int kind = 0, count = 0;
    std::vector<double> v;
    if (keyword == "viewcontext" && header(&kind, &count) && kind == 16 && count == 4 && vdc_member(4, &v))
        return done(webcgm_viewcontext(c, v[0], v[1], v[2], v[3]), 9, 1);
    if (keyword == "region" && header(&kind, &count) && kind == 11 && count == 1) {
        const int region = static_cast<int>(number(ib));
        int points = 0;
        if (header(&kind, &points) && kind == 16 && points >= 0 && points % 2 == 0 && vdc_member(points, &v))
            return done(webcgm_region(c, region, points / 2, v.data()), 9, 1);
    }
    return copy(at, total);
}

bool Reencoder::done(int status, int cls, int id) {
    if (status == CGMLIB_OK || status == CGMLIB_OVERFLOW || status == CGMLIB_PROFILE) {
        ++counts.through;
        return true;
    }
    if (status == CGMLIB_REDUNDANT) {
        ++counts.unchanged;
        return true;
    }
    const char* name = nullptr;
    dara_element_name(cls, id, &name);
    say("cgmconv: %s (class %d, id %d) refused with status %d\n", name ? name : "?", cls, id, status);
    return false;
}

// The encoding effects of an element inside METAFILE DEFAULTS REPLACEMENT.
void Reencoder::apply_mode(int cls, int id, dara_item** it) {
    cgmlib_encoding& en = c_->encoding;
    if (cls == 3 && id == 1) {
        const int bits = in(it);
        ds_.vdc_int_prec = en.vdc_integer_bits = bits;
        if (en.vdc_kind == 0) ds_.vdc_bytes = en.vdc_bytes = bits / 8;
    } else if (cls == 3 && id == 2) {
        const int form = e(it);
        const std::vector<int> w = ints(it, 2, ds_.int_prec);
        ds_.vdc_real_form = en.vdc_real_form = form;
        ds_.vdc_real_whole = en.vdc_real_widths[0] = w[0];
        ds_.vdc_real_frac = en.vdc_real_widths[1] = w[1];
    } else if (cls == 2 && id == 2) {
        ds_.color_mode = en.selection_mode = e(it);
    } else if (cls == 2 && id == 3) {
        ds_.lw_mode = en.line_width_mode = e(it);
    } else if (cls == 2 && id == 4) {
        ds_.ms_mode = en.marker_size_mode = e(it);
    } else if (cls == 2 && id == 5) {
        ds_.ew_mode = en.edge_width_mode = e(it);
    } else if (cls == 2 && id == 16) {
        ds_.is_mode = en.interior_style_mode = e(it);
    }
}

bool Reencoder::element(unsigned char* at, long total, int cls, int id, long length, dara_item* item) {
    dara_item** it = &item;
    cgmlib_context* c = c_;
    const int k = cls * 100 + id;
    switch (k) {
        case 1: {  // BEGIN METAFILE: written when the output was opened
            ++counts.through;
            return true;
        }
        case 2:
            return done(end_metafile(c), cls, id);
        case 3: {
            Str s = string(it, false);
            return done(begin_picture(c, s.arg()), cls, id);
        }
        case 4:
            return done(begin_picture_body(c), cls, id);
        case 5:
            return done(end_picture(c), cls, id);
        case 8:
            return done(begin_figure(c), cls, id);
        case 9:
            return done(end_figure(c), cls, id);
        case 13:
            return done(begin_protection_region(c, ix(it)), cls, id);
        case 21: {
            const Str ident = string(it, false), type = string(it, false);
            return done(begin_application_structure(c, ident.arg(), type.arg(), e(it)), cls, id);
        }
        case 22:
            return done(begin_application_structure_body(c), cls, id);
        case 23:
            return done(end_application_structure(c), cls, id);
        case 409:
            return cells(at, total, it);
        case 901:
            return structure_attribute(at, total, it);
        case 14:
            return done(end_protection_region(c), cls, id);
        case 101:
            return done(metafile_version(c, in(it)), cls, id);
        case 102: {
            Str s = string(it, false);
            return done(metafile_description(c, s.arg()), cls, id);
        }
        case 103: {
            const int t = e(it);
            const int st = vdc_type(c, t);
            ds_.vdc_type = t;
            ds_.vdc_bytes = c->encoding.vdc_bytes;
            return done(st, cls, id);
        }
        case 104: {
            const int b = in(it);
            const int st = integer_precision(c, b);
            ds_.int_prec = b;
            ds_.int_bytes = b / 8;
            return done(st, cls, id);
        }
        case 105: {
            const int form = e(it);
            const std::vector<int> w = ints(it, 2, ds_.int_prec);
            const int st = real_precision(c, form, w[0], w[1]);
            ds_.real_form = form;
            ds_.real_whole = w[0];
            ds_.real_frac = w[1];
            ds_.real_bytes = cgmlib_real_bytes(w[0], w[1]);
            return done(st, cls, id);
        }
        case 106: {
            const int b = in(it);
            const int st = index_precision(c, b);
            ds_.idx_prec = b;
            ds_.idx_bytes = b / 8;
            return done(st, cls, id);
        }
        case 107: {
            const int b = in(it);
            const int st = color_precision(c, b);
            ds_.col_prec = b;
            ds_.dc_bytes = b / 8 * 3;
            return done(st, cls, id);
        }
        case 108: {
            const int b = in(it);
            const int st = color_index_precision(c, b);
            ds_.cix_prec = b;
            ds_.cix_bytes = b / 8;
            return done(st, cls, id);
        }
        case 109:
            return done(maximum_color_index(c, ints(it, 1, ds_.cix_prec, false)[0]), cls, id);
        case 110: {
            const std::vector<int> v = ints(it, 6, ds_.col_prec, false);
            const int st = color_value_extent_rgb(c, v[0], v[1], v[2], v[3], v[4], v[5]);
            for (int i = 0; i < 3; ++i) {
                ds_.cve_black[i] = static_cast<float>(v[i]);
                ds_.cve_white[i] = static_cast<float>(v[3 + i]);
            }
            return done(st, cls, id);
        }
        case 111: {
            const int n = in(it);
            if (n < 0 || n > 10000) return copy(at, total);
            const std::vector<int> pairs = ints(it, 2 * n, ds_.idx_prec);
            return done(metafile_element_list(c, n, pairs.data()), cls, id);
        }
        case 112: {  // METAFILE DEFAULTS REPLACEMENT
            long inner_total = 0;
            int icls = 0, iid = 0;
            long ilen = 0;
            // One VDC INTEGER PRECISION has a writer; anything else is copied and applied.
            std::vector<unsigned char> params;
            for (int x : ints(it, static_cast<int>(item->end - item->cursor), 8, false))
                params.push_back(static_cast<unsigned char>(x));
            dara_item* inner = params.size() >= 2
                                   ? dara_decode_header(params.data(), static_cast<long>(params.size()),
                                                        &inner_total, &icls, &iid, &ilen)
                                   : nullptr;
            if (inner && icls == 3 && iid == 1 &&
                inner_total + (inner_total & 1) >= static_cast<long>(params.size()) && ds_.int_prec == 16) {
                const int bits = in(&inner);
                const int st = mdr_vdc_integer_precision(c, bits);
                ds_.vdc_int_prec = bits;
                if (ds_.vdc_type == 0) ds_.vdc_bytes = bits / 8;
                return done(st, cls, id);
            }
            if (!copy(at, total)) return false;
            long off = 0;
            while (off + 2 <= static_cast<long>(params.size())) {
                dara_item* in_item =
                    dara_decode_header(params.data() + off, static_cast<long>(params.size()) - off,
                                       &inner_total, &icls, &iid, &ilen);
                if (!in_item || inner_total <= 0) break;
                apply_mode(icls, iid, &in_item);
                off += inner_total + (inner_total & 1);
            }
            return true;
        }
        case 113: {
            std::vector<Str> names;
            while (item->cursor < item->end || item->more) {
                names.push_back(string(it, false));
                if (item->remaining <= 0 && !item->more) break;
            }
            std::vector<const void*> args;
            for (const Str& s : names) args.push_back(s.arg());
            return done(font_list(c, static_cast<int>(args.size()), args.data()), cls, id);
        }
        case 114: {
            std::vector<int> types;
            std::vector<Str> names;
            while (item->remaining > 0 || item->more) {
                types.push_back(e(it));
                names.push_back(string(it, false));
            }
            std::vector<const void*> args;
            for (const Str& s : names) args.push_back(s.arg());
            return done(character_set_list(c, static_cast<int>(args.size()), types.data(), args.data()), cls,
                        id);
        }
        case 115:
            return done(character_coding_announcer(c, e(it)), cls, id);
        case 117: {
            const std::vector<double> v = vdc(it, 4);
            return done(maximum_vdc_extent(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 201: {
            int mode = 0;
            double factor = 1;
            const int m = e(it);
            if (m == 1) {
                const int single[2] = {9, 23}, wide[2] = {12, 52};
                const bool dbl = item->remaining + (item->more ? 1 : 0) >= 8 && ds_.real_whole == 12;
                dara_d_r_float(it, &factor, 1, dbl ? wide : single);
            }
            mode = m;
            return done(scaling_mode(c, mode, factor), cls, id);
        }
        case 202: {
            const int m = e(it);
            const int st = color_selection_mode(c, m);
            ds_.color_mode = m;
            return done(st, cls, id);
        }
        case 203: {
            const int m = e(it);
            const int st = line_width_specification_mode(c, m);
            ds_.lw_mode = m;
            return done(st, cls, id);
        }
        case 204: {
            const int m = e(it);
            const int st = marker_size_specification_mode(c, m);
            ds_.ms_mode = m;
            return done(st, cls, id);
        }
        case 205: {
            const int m = e(it);
            const int st = edge_width_specification_mode(c, m);
            ds_.ew_mode = m;
            return done(st, cls, id);
        }
        case 206: {
            const std::vector<double> v = vdc(it, 4);
            return done(vdc_extent(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 207: {
            const std::vector<int> v = ints(it, 3, ds_.col_prec, false);
            return done(background_color_rgb(c, v[0], v[1], v[2]), cls, id);
        }
        case 216: {
            const int m = e(it);
            const int st = interior_style_specification_mode(c, m);
            ds_.is_mode = m;
            return done(st, cls, id);
        }
        case 301: {
            const int b = in(it);
            const int st = vdc_integer_precision(c, b);
            ds_.vdc_int_prec = b;
            if (ds_.vdc_type == 0) ds_.vdc_bytes = b / 8;
            return done(st, cls, id);
        }
        case 302: {
            const int form = e(it);
            const std::vector<int> w = ints(it, 2, ds_.int_prec);
            const int st = vdc_real_precision(c, form, w[0], w[1]);
            ds_.vdc_real_form = form;
            ds_.vdc_real_whole = w[0];
            ds_.vdc_real_frac = w[1];
            if (ds_.vdc_type == 1) ds_.vdc_bytes = cgmlib_real_bytes(w[0], w[1]);
            return done(st, cls, id);
        }
        case 303: {
            const std::vector<int> v = colour(it);
            return done(auxiliary_color_rgb(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 304:
            return done(transparency(c, e(it)), cls, id);
        case 305: {
            const std::vector<double> v = vdc(it, 4);
            return done(clip_rectangle(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 306:
            return done(clip_indicator(c, e(it)), cls, id);
        case 310:
            return done(new_region(c), cls, id);
        case 317: {
            const int a = ix(it), b = ix(it);
            return done(protection_region_indicator(c, a, b), cls, id);
        }
        case 319:
            return done(mitre_limit(c, r(it)), cls, id);
        case 320: {
            const int ind = e(it);
            const std::vector<int> v = colour(it);
            return done(transparent_cell_color_rgb(c, ind, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 401:
        case 402:
        case 407: {
            const long bytes = length;
            const int n = ds_.vdc_bytes > 0 ? static_cast<int>(bytes / (2L * ds_.vdc_bytes)) : 0;
            const std::vector<double> v = vdc(it, 2 * n);
            return done(k == 401   ? polyline(c, n, v.data())
                        : k == 402 ? disjoint_polyline(c, n, v.data())
                                   : polygon(c, n, v.data()),
                        cls, id);
        }
        case 404: {
            const std::vector<double> p = vdc(it, 2);
            const int fin = e(it);
            Str s = string(it, true);
            return done(text(c, p[0], p[1], fin, s.arg()), cls, id);
        }
        case 405: {
            const std::vector<double> p = vdc(it, 4);
            const int fin = e(it);
            Str s = string(it, true);
            return done(restricted_text(c, p[0], p[1], p[2], p[3], fin, s.arg()), cls, id);
        }
        case 406: {  // APPEND TEXT: copied; a final one ends the unfinished text
            const int fin = e(it);
            if (!copy(at, total)) return false;
            if (fin == 1) c->in_unfinished_text = 0;
            return true;
        }
        case 411: {
            const std::vector<double> v = vdc(it, 4);
            return done(rectangle(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 412: {
            const std::vector<double> v = vdc(it, 3);
            return done(circle(c, v[0], v[1], v[2]), cls, id);
        }
        case 417:
            return done(ellipse(c, vdc(it, 6).data()), cls, id);
        case 418: {
            const std::vector<double> v = vdc(it, 10);
            return done(elliptcal_arc(c, v.data(), v[6], v[7], v[8], v[9]), cls, id);
        }
        case 419: {
            const std::vector<double> v = vdc(it, 10);
            const int close = e(it);
            return done(elliptcal_arc_close(c, v.data(), v[6], v[7], v[8], v[9], close), cls, id);
        }
        case 421:
            return done(connecting_edge(c), cls, id);
        case 426: {
            const int ind = ix(it);
            const long bytes = length - ds_.idx_prec / 8;
            const int n = ds_.vdc_bytes > 0 ? static_cast<int>(bytes / (2L * ds_.vdc_bytes)) : 0;
            const std::vector<double> v = vdc(it, 2 * n);
            const int curves = ind == 1 ? n / 4 : (n > 0 ? (n - 1) / 3 : 0);
            if ((ind == 1 && n % 4) || (ind == 2 && n > 0 && (n - 1) % 3)) return copy(at, total);
            return done(polybezier(c, ind, curves, v.data()), cls, id);
        }
        case 502:
            return done(line_type(c, ix(it)), cls, id);
        case 503: {
            double w = 0;
            dara_d_lw(it, &w, 1, ds_);
            return done(line_width(c, w), cls, id);
        }
        case 504: {
            const std::vector<int> v = colour(it);
            return done(line_color_rgb(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 510:
            return done(font_index(c, ix(it)), cls, id);
        case 512:
            return done(character_expansion_factor(c, r(it)), cls, id);
        case 513:
            return done(character_spacing(c, r(it)), cls, id);
        case 514: {
            const std::vector<int> v = colour(it);
            return done(text_color_rgb(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 515:
            return done(character_height(c, vdc(it, 1)[0]), cls, id);
        case 516: {
            const std::vector<double> v = vdc(it, 4);
            return done(character_orientation(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 517:
            return done(text_path(c, e(it)), cls, id);
        case 518: {
            const int h = e(it), v = e(it);
            const double ch = r(it), cv = r(it);
            return done(text_alignment(c, h, v, static_cast<float>(ch), static_cast<float>(cv)), cls, id);
        }
        case 519:
            return done(character_set_index(c, ix(it)), cls, id);
        case 520:
            return done(alternate_character_set_index(c, ix(it)), cls, id);
        case 522:
            return done(interior_style(c, e(it)), cls, id);
        case 523: {
            const std::vector<int> v = colour(it);
            return done(fill_color_rgb(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 524:
            return done(hatch_index(c, ix(it)), cls, id);
        case 525:
            return done(pattern_index(c, ix(it)), cls, id);
        case 527:
            return done(edge_type(c, ix(it)), cls, id);
        case 528: {
            double w = 0;
            dara_d_ew(it, &w, 1, ds_);
            return done(edge_width(c, w), cls, id);
        }
        case 529: {
            const std::vector<int> v = colour(it);
            return done(edge_color_rgb(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 530:
            return done(edge_visibility(c, e(it)), cls, id);
        case 531: {
            const std::vector<double> v = vdc(it, 2);
            return done(fill_reference_point(c, v[0], v[1]), cls, id);
        }
        case 533: {  // sizes by the interior style specification mode
            std::vector<double> v(4);
            if (ds_.is_mode == 0)
                v = vdc(it, 4);
            else
                dara_d_r(it, v.data(), 4, ds_);
            return done(pattern_size(c, v[0], v[1], v[2], v[3]), cls, id);
        }
        case 534: {  // COLOUR TABLE: one writer call per colour
            const int start = ints(it, 1, ds_.cix_prec, false)[0];
            const long bytes = length - ds_.cix_prec / 8;
            const int n = ds_.dc_bytes > 0 ? static_cast<int>(bytes / ds_.dc_bytes) : 0;
            const std::vector<int> rgb = ints(it, 3 * n, ds_.col_prec, false);
            for (int i = 0; i < n; ++i)
                if (!done(color_table_rgb(c, start + i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), cls, id))
                    return false;
            return true;
        }
        case 537: {
            const int a = ix(it), b = ix(it);
            return done(line_cap(c, a, b), cls, id);
        }
        case 538:
            return done(line_join(c, ix(it)), cls, id);
        case 542:
            return done(restricted_text_type(c, ix(it)), cls, id);
        case 544: {
            const int a = ix(it), b = ix(it);
            return done(edge_cap(c, a, b), cls, id);
        }
        case 545:
            return done(edge_join(c, ix(it)), cls, id);
        default:
            return copy(at, total);
    }
}

// The bytes an element's header says it takes with its partitions' headers
// (no filler byte), as far as the `available` bytes show them; more than
// `available` when it is cut short.
long declared_total(const unsigned char* at, long available) {
    const long length = at[1] & 0x1F;
    if (length != 31) return 2 + length;
    long pos = 2;
    for (;;) {
        if (available - pos < 2) return available + 1;
        const long part = ((at[pos] & 0x7F) << 8) | at[pos + 1];
        const bool more = (at[pos] & 0x80) != 0;
        pos += 2 + part;
        if (!more || pos > available) return pos;
    }
}

// Writes the metafile that begins at byte `start` of `data` to `out` through
// the writer. *next is the byte after its END METAFILE, or -1 when it has
// none. False, with a message, when it could not be read or written.
bool reencode_one(Bytes& data, long size, long start, const char* source, const char* out,
                  const char* profile, Counts* counts, long* next) {
    *next = -1;
    // The first element: BEGIN METAFILE, whose name decides the string codings.
    long total = 0, length = 0;
    int cls = 0, id = 0;
    dara_item* item = dara_decode_header(data.data() + start, size - start, &total, &cls, &id, &length);
    if (!item || cls != 0 || id != 1) {
        say("cgmconv: %s is no binary metafile\n", source);
        return false;
    }
    std::string name;
    {
        int n = 0;
        dara_d_ui(&item, &n, 1, 8);
        if (n == 255) dara_d_ui(&item, &n, 1, 16), n &= 0x7FFF;
        std::vector<int> b(static_cast<std::size_t>(n));
        if (n > 0) dara_d_ui(&item, b.data(), n, 8);
        for (int x : b) name.push_back(static_cast<char>(x));
    }
    const bool utf16 = name.compare(0, 4, "\x1B\x25\x2F\x4C") == 0;
    // The version: METAFILE VERSION when it follows, else 1.
    int version = 1;
    {
        long t2 = 0, l2 = 0;
        int c2 = 0, i2 = 0;
        const long next = start + total + (total & 1);
        dara_item* v = dara_decode_header(data.data() + next, size - next, &t2, &c2, &i2, &l2);
        if (v && c2 == 1 && i2 == 1) dara_d_i(&v, &version, 1, 16);
    }
    cgmlib_context* c = gen_lib_init(version < 1 ? 1 : version, profile, utf16 ? 3 : 0);
    if (!c) return false;
    std::u16string wide;
    for (std::size_t i = utf16 ? 4 : 0; utf16 && i + 1 < name.size(); i += 2)
        wide.push_back(static_cast<char16_t>((static_cast<unsigned char>(name[i]) << 8) |
                                             static_cast<unsigned char>(name[i + 1])));
    if (begin_metafile_ex(c, out, utf16 ? static_cast<const void*>(wide.c_str()) : name.c_str(),
                          CGMLIB_FLOAT64) != 0) {
        say("cgmconv: cannot write %s\n", out);
        gen_lib_free(c);
        return false;
    }
    dara_reset_ds();
    Reencoder re(c, utf16, utf16);
    long off = start;
    bool ok = true, ended = false;
    while (ok && off + 2 <= size) {
        item = dara_decode_header(data.data() + off, size - off, &total, &cls, &id, &length);
        if (!item || total <= 0) {
            say("cgmconv: the element at byte %ld cannot be read\n", off);
            ok = false;
            break;
        }
        if (total != declared_total(data.data() + off, size - off)) {
            // Its header counts bytes the file does not have: written again or copied, it would
            // take the elements written after it as its own.
            say("cgmconv: the element at byte %ld is cut short by the end of the file\n", off);
            ok = false;
            break;
        }
        if (cls == 0 && id == 0) {  // NO-OP
            off += total + (total & 1);
            continue;
        }
        ok = re.element(data.data() + off, total, cls, id, length, item);
        if (cls == 0 && id == 2) ended = true;
        off += total + (total & 1);
        if (ended) break;
    }
    if (ok && !ended) {
        say("cgmconv: the metafile has no END METAFILE\n");
        ok = end_metafile(c) == 0;
    }
    gen_lib_free(c);
    counts->through += re.counts.through;
    counts->copied += re.counts.copied;
    counts->unchanged += re.counts.unchanged;
    *next = ok && ended ? off : -1;
    return ok;
}

// Where a metafile joined behind the one that ended at `off` begins (after
// no-op elements and bare zero words), or -1 when nothing but those follows
// or what follows is no BEGIN METAFILE (such trailing bytes are left out, as
// the viewer leaves them out).
long joined_metafile_at(Bytes& data, long size, long off) {
    while (off + 2 <= size) {
        long total = 0, length = 0;
        int cls = 0, id = 0;
        dara_item* item = dara_decode_header(data.data() + off, size - off, &total, &cls, &id, &length);
        if (!item || total <= 0) return -1;
        if (cls == 0 && id == 0) {  // a no-op, or a bare zero word
            off += total + (total & 1);
            continue;
        }
        return cls == 0 && id == 1 ? off : -1;
    }
    return -1;
}

// Adds the bytes of `part` to the end of `target`.
bool append_file(const std::string& part, const char* target) {
    std::ifstream in(part, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::app);
    if (in && out) {
        out << in.rdbuf();
        out.flush();
    }
    if (!in || !out) {
        say("cgmconv: cannot write %s\n", target);
        return false;
    }
    return true;
}

}  // namespace

bool cgm_reencode(std::vector<unsigned char> data, const char* source, const char* out, const char* profile,
                  std::FILE* messages, ReencodeCounts* result) {
    g_messages = messages;
    data.resize(data.size() + 4, 0);  // room for a pad byte the last element may lack
    const long size = static_cast<long>(data.size()) - 4;

    Counts counts;
    counts.metafiles = 1;
    long next = 0;
    // A run that stops leaves no partial copy behind, when it made the file.
    output_note note;
    output_note_before(&note, out);
    bool ok = reencode_one(data, size, 0, source, out, profile, &counts, &next);
    output_note_opened(&note, out);
    // Further metafiles joined end to end (gnuplot writes each page of a
    // plot as one): each is written the same way and added to the output, so
    // that no page is lost.
    while (ok && next >= 0) {
        const long after = joined_metafile_at(data, size, next);
        if (after < 0) break;
        const std::filesystem::path target(out);
        std::string part = (target.parent_path().empty() ? std::string(".") : target.parent_path().string()) +
                           "/.cgmconv-XXXXXX";
        const int fd = mkstemp(part.data());
        if (fd < 0) {
            say("cgmconv: cannot make a temporary file beside %s\n", out);
            ok = false;
            break;
        }
        close(fd);
        ok = reencode_one(data, size, after, source, part.c_str(), profile, &counts, &next) &&
             append_file(part, out);
        std::remove(part.c_str());
        ++counts.metafiles;
    }
    if (!ok) output_remove_made(&note, out);
    g_messages = nullptr;
    if (result) *result = counts;
    return ok;
}
