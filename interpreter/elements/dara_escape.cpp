// The interpreter's own escapes: rendering parameters of the current picture
// (line width limits and scale, marker size scale, character height cap,
// rotation, level tables, colour overrides, drawing mode, alpha, fill rule,
// transparent cell colour, restricted text type, trace drawing level).
//
// Data formats: an SDR value is the first value of the first member of the
// data read as a structured data record; 16-bit values are signed, least
// significant byte first, one behind the other (in clear text: the integers
// of the quoted text); a percentage p stands for p / 100.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/reader/dara_reader.h"

namespace {

constexpr int kBad = DARA_ST_BAD_ESCAPE_DATA;

// A private, writable copy of the data to decode from (the structured data
// record decoder writes into clear text as it goes). Clear text gets its
// opening quote back in front, so that it reads as the quoted record it was.
struct DataCopy {
    std::vector<unsigned char> bytes;
    dara_item item = {};
    DataCopy(const dara_escape_record* rec, bool requote) {
        const std::size_t lead = rec->clear_text && requote ? 1 : 0;
        const std::size_t n = rec->data && rec->length > 0 ? static_cast<std::size_t>(rec->length) : 0;
        bytes.assign(lead + n + 1, 0);
        if (n > 0) std::memcpy(bytes.data() + lead, rec->data, n);
        if (lead) {
            bytes[0] = '"';
            for (std::size_t i = n; i > 0; i--)
                if (rec->data[i - 1] == '\'' || rec->data[i - 1] == '"') {
                    bytes[0] = static_cast<unsigned char>(rec->data[i - 1]);
                    break;
                }
        }
        dara_item_init(&item, bytes.data(), static_cast<long>(bytes.size() - 1),
                       rec->clear_text ? DARA_CLEAR_TEXT : DARA_BINARY);
    }
};

// The first value of the first member of the data as a structured data
// record, as an int or a double; false when there is none.
bool sdr_int(const dara_escape_record* rec, int* out, dara_item** rest = nullptr, DataCopy* keep = nullptr) {
    DataCopy local(rec, true);
    DataCopy& copy = keep ? *keep : local;
    if (rec->length <= 0) return false;
    dara_item* it = &copy.item;
    int value[3] = {0, 0, 0};
    int max = 1;
    void* target = value;
    int type = 0;
    if (dara_d_sdr_member(&it, &max, &target, DARA_REP_INT, &type) < 1 || max < 1) return false;
    *out = value[0];
    if (rest) *rest = it;
    return true;
}

bool sdr_real(const dara_escape_record* rec, double* out) {
    if (rec->length <= 0) return false;
    DataCopy copy(rec, true);
    dara_item* it = &copy.item;
    double value[3] = {0, 0, 0};
    int max = 1;
    void* target = value;
    if (dara_d_sdr(&it, &max, &target, DARA_REP_F64) < 1 || max < 1) return false;
    *out = value[0];
    return true;
}

// `count` signed 16-bit values; false when the data hold fewer.
bool shorts(const dara_escape_record* rec, int* out, int count) {
    if (!rec->data || rec->length <= 0) return false;
    if (!rec->clear_text) {
        if (rec->length < 2 * count) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(rec->data);
        for (int i = 0; i < count; i++)
            out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
        return true;
    }
    DataCopy copy(rec, false);
    dara_item* it = &copy.item;
    if (!dara_d_i(&it, out, count, 32)) return false;
    for (int i = 0; i < count; i++) out[i] = static_cast<std::int16_t>(out[i]);
    return true;
}

// Escape -15: level tables for the exponent e, the same for red, green and
// blue; each position holds the smallest output level that reaches it.
void build_levels(cgmState* st, double e) {
    int table[256];
    int next = 0;
    for (int j = 0; j < 256 && next < 256; j++) {
        // The small allowance keeps exact powers (e = 1) from truncating
        // one level short.
        const double v = std::min(std::trunc(std::pow(j / 255.0, e) * 255.0 + 1e-9), 255.0);
        while (next <= v && next < 256) table[next++] = j;
    }
    while (next < 256) table[next++] = 255;
    table[0] = 0;
    table[255] = 255;
    for (auto& level : st->levels) std::memcpy(level, table, sizeof table);
}

// Escapes -102 and -104: colour table entry 0 (background) or 1
// (foreground) is set to an override colour through a COLOUR TABLE element
// of our own, read without the colour remap, and held there for the rest of
// the picture.
int override_colour(int entry, const int values[3]) {
    cgmState* st = dara_cur_state;
    for (int k = 0; k < 3; k++) st->forced_colour[entry][k] = std::clamp(values[k], 0, 255);
    // The override is on while the element is read, so that the colour is
    // taken as given whatever the colour value extent of the metafile.
    st->forced_colour_flag[entry] = 1;

    const dara_ds_t ds = dara_ds;
    dara_ebuf buf = {};
    const unsigned index = static_cast<unsigned>(entry);
    const unsigned rgb[3] = {static_cast<unsigned>(st->forced_colour[entry][0]),
                             static_cast<unsigned>(st->forced_colour[entry][1]),
                             static_cast<unsigned>(st->forced_colour[entry][2])};
    int status = dara_e_begin(&buf, 5, 34);
    if (status == DARA_ENC_OK) status = dara_e_ui(&index, &buf, 1, ds.cix_prec);
    if (status == DARA_ENC_OK) status = dara_e_ui(rgb, &buf, 3, ds.col_prec);
    if (status != DARA_ENC_OK) {
        dara_e_free(&buf);
        return status == DARA_ENC_NO_MEMORY ? DARA_ST_NO_MEMORY : kBad;
    }
    long total = 0, length = 0;
    int cls = 0, id = 0;
    dara_item* item = dara_decode_header(buf.data, buf.length, &total, &cls, &id, &length);

    DARaCtrl* ctrl = dara_current_ctrl;
    int remap_count = 0;
    if (ctrl) {
        remap_count = ctrl->remap_count;
        ctrl->remap_count = 0;
    }
    {
        struct Paused {
            Paused() { dara_pause_color_remap(1); }
            ~Paused() { dara_pause_color_remap(0); }
            Paused(const Paused&) = delete;
            Paused& operator=(const Paused&) = delete;
        } paused;
        status = item ? dara_c05(item, 34, static_cast<int>(length)) : kBad;
    }
    if (ctrl) ctrl->remap_count = remap_count;
    dara_e_free(&buf);
    return status;
}

// Drawing mode of escape -2999 (colour blending).
int blending_mode(int b) {
    switch (b) {
        case 2:
            return 7;
        case 3:
            return 1;
        case 4:
            return 6;
        default:
            return 3;
    }
}

bool known(int id) {
    switch (id) {
        case 12:
        case 22:
        case 45:
        case 46:
        case -15:
        case -100:
        case -101:
        case -102:
        case -103:
        case -104:
        case -106:
        case -107:
        case -108:
        case -109:
        case -110:
        case -2999:
        case -4128:
        case -20134:
        case -22592:
            return true;
        default:
            return false;
    }
}

}  // namespace

int dara_builtin_escape(void* device, void* ignored, void* record) {
    (void)device;
    (void)ignored;
    const auto* rec = static_cast<const dara_escape_record*>(record);
    if (!rec) return DARA_ST_NOT_SUPPORTED;
    if (!known(rec->id)) return DARA_ST_NOT_SUPPORTED;
    cgmState* st = dara_cur_state;
    dara_attr_state* a = dara_cur_attr;
    if (!st || !a) return DARA_ST_NOT_OPEN;

    int v[3] = {0, 0, 0};
    int value = 0;
    double real = 0;
    switch (rec->id) {
        case 12:
            return sdr_int(rec, &value) ? 0 : kBad;
        case 22: {
            DataCopy copy(rec, true);
            dara_item* it = nullptr;
            if (!sdr_int(rec, &value, &it, &copy)) return kBad;
            a->transparent_cell_indicator = value;
            int colour[3] = {0, 0, 0};
            int max = 1;
            void* target = colour;
            if (dara_d_sdr_member(&it, &max, &target, DARA_REP_INT, nullptr) < 1 || max < 1) return kBad;
            dara_color_set(colour, &a->transparent_cell_colour);
            return 0;
        }
        case 45:
            if (!sdr_real(rec, &real) || !std::isfinite(real)) return kBad;
            st->alpha = static_cast<float>(real);
            a->drawing_mode = real < 1 ? 17 : 3;
            return 0;
        case 46:
            if (!sdr_int(rec, &value)) return kBad;
            st->fill_rule = value;
            return 0;
        case -15:
            if (!shorts(rec, v, 2)) return 0;
            // A gamma of 0 or below has no level tables: refused, nothing changes.
            if (v[0] <= 0) return kBad;
            build_levels(st, v[0] / 100.0);
            st->darkness_limit = v[1] != 0 ? 1.35f : 0.0f;
            st->include_black = 0;
            return 0;
        case -100:
            if (!shorts(rec, v, 3)) return 0;
            a->drawing_mode = v[2] != 0 ? 3 : 7;
            return 0;
        case -101: {
            if (!rec->data || rec->length <= 0) return kBad;
            DataCopy copy(rec, false);
            dara_item* it = &copy.item;
            if (!dara_d_r(&it, &real, 1, dara_ds) || !std::isfinite(real)) return kBad;
            st->rotation = static_cast<float>(real);
            return 0;
        }
        case -102:
        case -104:
            if (!shorts(rec, v, 3)) return 0;
            return override_colour(rec->id == -102 ? 0 : 1, v);
        case -103:
            if (shorts(rec, v, 1)) st->min_line_width = v[0] / 100.0f;
            return 0;
        case -106:
            if (shorts(rec, v, 1)) st->marker_size_scale = v[0] / 100.0f;
            return 0;
        case -107:
            if (shorts(rec, v, 1)) st->trace_level = static_cast<std::int16_t>(v[0]);
            return 0;
        case -108:
            if (shorts(rec, v, 1)) st->char_height_cap = v[0] / 100.0f;
            return 0;
        case -109:
            if (shorts(rec, v, 1)) st->max_line_width = v[0] / 100.0f;
            return 0;
        case -110:
            if (shorts(rec, v, 1)) st->line_width_scale = v[0] / 100.0f;
            return 0;
        case -2999:
            if (!sdr_int(rec, &value)) return kBad;
            a->drawing_mode = blending_mode(value);
            return 0;
        case -4128:
            if (!sdr_int(rec, &value)) return kBad;
            a->metafile_version = value;
            return 0;
        case -20134: {
            int first = 0;
            if (rec->clear_text)
                shorts(rec, &first, 1);
            else if (rec->data && rec->length > 0)
                first = static_cast<unsigned char>(rec->data[0]);
            a->drawing_mode = first != 0 ? 7 : 3;
            return 0;
        }
        case -22592:
            if (!sdr_int(rec, &value)) return kBad;
            a->restricted_text_type = value;
            return 0;
        default:
            return DARA_ST_NOT_SUPPORTED;
    }
}
