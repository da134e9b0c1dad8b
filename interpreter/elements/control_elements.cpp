// Control elements (class 3): VDC precisions, auxiliary colour and
// transparency, the clip rectangle and indicator with the clip update that
// hands the device clip box to the device, clipping modes, regions,
// primitive contexts, protection regions, text path mode, mitre limit and the
// transparent cell colour. Also the value checks these elements share with
// the attribute elements.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/elements/dara_descr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"

using namespace dara_descr;

namespace {

// The table attached to the current state wins over the global one. The result can still be null,
// so the caller has to test it.
const dara_wdt* current_wdt() {
    if (dara_cur_state && dara_cur_state->wdt) return dara_cur_state->wdt;
    return dara_cur_wdt;
}

// Tells dara_update_clip whether the clip box may go to the device now: a picture body must be in
// progress and the device open. Otherwise the box is only stored.
bool body_open() {
    const DARaCtrl* ctrl = dara_current_ctrl;
    return ctrl && ctrl->global && ctrl->global->picture_state == DARA_PS_BODY && ctrl->global->device_open;
}

// NaN fails the comparison with itself and becomes 0. Other values are limited before the cast,
// because converting a double outside the int range is undefined.
int clamp_to_int(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

int vdc_integer_precision(dara_item* item) {
    int bits = 0;
    if (!read_precision(item, &bits)) return DARA_ST_REFUSED;
    auto ok = [](int b) { return b == 16 || b == 24 || b == 32; };
    if (!ok(bits)) {
        // A count that is not accepted is tried again from its upper 16 bits, so 0x00200000 gives
        // 32. The unsigned cast keeps the shift from filling with sign bits.
        bits = static_cast<int>(static_cast<unsigned>(bits) >> 16);
        if (!ok(bits)) return DARA_ST_REFUSED;
    }
    dara_ds.vdc_int_prec = bits;
    // The byte width in use follows only while VDCs are integers. With real VDCs the precision is
    // just stored, and vdc_type works out the width from it when the type changes.
    if (dara_ds.vdc_type == 0) dara_ds.vdc_bytes = bits / 8;
    return 0;
}

// Checked like REAL PRECISION: a pair the decoders cannot read is refused and
// the precision in force kept, so that later VDC values still decode.
int vdc_real_precision(dara_item* item) {
    // Clear text is not read at all and takes these defaults, 9 + 23 bits or 4 bytes. Binary data
    // replace them below.
    int form = 0, whole = 9, frac = 23;
    if (item->encoding != DARA_CLEAR_TEXT) {
        int bits[2] = {0, 0};
        if (!read_enum(item, &form)) return DARA_ST_REFUSED;
        dara_item* it = item;
        if (!dara_d_i(&it, bits, 2, dara_ds.int_prec)) return DARA_ST_REFUSED;
        if (!dara_real_prec_ok(form, bits[0], bits[1])) return DARA_ST_BAD_PRECISION;
        whole = bits[0];
        frac = bits[1];
    }
    // Stored only after both reads and the check have passed, so a refused element leaves the
    // three fields consistent with each other.
    dara_ds.vdc_real_form = form;
    dara_ds.vdc_real_whole = whole;
    dara_ds.vdc_real_frac = frac;
    if (dara_ds.vdc_type == 1) dara_ds.vdc_bytes = (whole + frac) / 8;
    return 0;
}

int colour(dara_item* item, dara_color* record) {
    int v[4] = {};
    dara_item* it = item;
    if (!dara_d_co(&it, v, 1, dara_ds)) return DARA_ST_REFUSED;
    dara_color_set(v, record);
    return 0;
}

// A decoded value other than 0 or 1 is stored as 0 rather than refused. If decoding fails, the
// target keeps its old value.
int flag01(dara_item* item, int* target) {
    int v = 0;
    if (!read_enum(item, &v)) return DARA_ST_REFUSED;
    *target = v == 0 || v == 1 ? v : 0;
    return 0;
}

int clip_rectangle(dara_item* item, cgmState* st) {
    em_pip_flush(st->device_handle, nullptr, nullptr);
    // Decoded into a local first, so that a rectangle cut short cannot leave vdc_clip half
    // changed. The corners may come in either order, since dara_update_clip sorts them after
    // mapping.
    double v[4];
    if (!read_vdc(item, v, 4)) return DARA_ST_REFUSED;
    std::memcpy(st->vdc_clip, v, sizeof v);
    return dara_update_clip(0);
}

int clip_indicator(dara_item* item, dara_attr_state* a) {
    int v = 0;
    if (!read_enum(item, &v)) return DARA_ST_REFUSED;
    // A repeated value ends here, so the clip box is neither worked out nor sent to the device
    // again.
    if (v == a->clip_indicator) return 0;
    a->clip_indicator = v;
    return dara_update_clip(0);
}

// Keeps the mode in two places, the decoding settings and the interpreter state, which have to
// stay equal. Neither is touched when the value does not decode.
int clipping_mode(dara_item* item, int* ds_field, int* state_field) {
    int v = 0;
    if (!read_enum(item, &v)) return DARA_ST_REFUSED;
    *ds_field = v;
    *state_field = v;
    return 0;
}

// The context name as text, kept in the attribute state list.
int context_name(dara_item* item, char16_t** target) {
    int name = 0;
    if (!read_int(item, &name)) return DARA_ST_REFUSED;
    const std::string digits = std::to_string(name);
    // One char16_t for each character of the decimal text, a minus sign included, plus the
    // terminator: -5 needs three.
    auto* text = static_cast<char16_t*>(DARA_ALOC(sizeof(char16_t) * (digits.size() + 1)));
    if (!text) return DARA_ST_NO_MEMORY;
    for (std::size_t i = 0; i < digits.size(); i++) text[i] = static_cast<char16_t>(digits[i]);
    text[digits.size()] = 0;
    // The old name is released only once the new one is complete, so running out of memory leaves
    // the earlier name in place.
    DARA_FREE(*target);
    *target = text;
    return 0;
}

int protection_region_indicator(dara_item* item, dara_attr_state* a) {
    int index = 1, indicator = 1;
    if (!read_index(item, &index) || !read_index(item, &indicator)) return DARA_ST_REFUSED;
    // An index outside 1 to 32 is kept as 1, so 40 is stored as 1.
    a->protection_index = index >= 1 && index <= 32 ? index : 1;
    a->protection_indicator = dara_valid_region_indicator(indicator);
    return dara_protection_indicator(index, indicator);
}

}  // namespace

int dara_valid_region_indicator(int value) {
    return value >= 1 && value <= 3 ? value : 1;
}

// With no device table, or a table that counts 0 models, the requested model is accepted as it is.
// A negative count or a missing list gives 1, and so does a model that is not in the list.
int dara_valid_color_model(int model) {
    const dara_wdt* w = current_wdt();
    if (!w || w->colour_model_count == 0) return model;
    if (w->colour_model_count < 0 || !w->colour_models) return 1;
    for (int i = 0; i < w->colour_model_count; i++)
        if (w->colour_models[i] == model) return model;
    return 1;
}

// Works out the device clip box, stores it in the state and, in an open picture body, sends it.
// The box is the device limits, or the VDC clip rectangle cut to those limits when the clip
// indicator is 1. The caller value only travels along in the record.
int dara_update_clip(int caller) {
    cgmState* st = dara_cur_state;
    if (!st) return 0;
    const int* lim = st->clip_limits;
    double box[4] = {static_cast<double>(lim[0]), static_cast<double>(lim[1]), static_cast<double>(lim[2]),
                     static_cast<double>(lim[3])};
    if (dara_cur_attr && dara_cur_attr->clip_indicator == 1) {
        double x1, y1, x2, y2;
        dara_vdc_to_device(st->vdc_clip[0], st->vdc_clip[1], &x1, &y1);
        dara_vdc_to_device(st->vdc_clip[2], st->vdc_clip[3], &x2, &y2);
        // Mapping to the device can mirror an axis, hence min and max. The half unit widens the
        // box on each side: x corners 10.2 and 50.7 give 9.7 to 51.2, which the rounding below
        // turns into 9 to 52.
        box[0] = std::min(x1, x2) - 0.5;
        box[1] = std::min(y1, y2) - 0.5;
        box[2] = std::max(x1, x2) + 0.5;
        box[3] = std::max(y1, y2) + 0.5;
        // The limits may run in either direction, but std::clamp needs its lower bound first.
        const double lx0 = std::min(lim[0], lim[2]), lx1 = std::max(lim[0], lim[2]);
        const double ly0 = std::min(lim[1], lim[3]), ly1 = std::max(lim[1], lim[3]);
        for (int i = 0; i < 4; i++) {
            const bool y = i & 1;
            // Odd positions are y values. A NaN would pass through std::clamp unchanged, so it is
            // replaced by the lower limit beforehand.
            const double v = box[i] == box[i] ? box[i] : (y ? ly0 : lx0);
            box[i] = std::clamp(v, y ? ly0 : lx0, y ? ly1 : lx1);
        }
    }
    dara_clip_record rec = {clamp_to_int(std::floor(box[0])), clamp_to_int(std::floor(box[1])),
                            clamp_to_int(std::ceil(box[2])), clamp_to_int(std::ceil(box[3])), caller};
    st->clip_box[0] = rec.xmin;
    st->clip_box[1] = rec.ymin;
    st->clip_box[2] = rec.xmax;
    st->clip_box[3] = rec.ymax;
    if (!body_open()) return 0;
    int zero = 0;
    return dara_call_slot(DARA_SLOT_CLIP_RECTANGLE, &zero, &rec);
}

int dara_set_device_clip(double xmin, double ymin, double xmax, double ymax, int caller) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    st->clip_limits[0] = clamp_to_int(std::floor(xmin));
    st->clip_limits[1] = clamp_to_int(std::floor(ymin));
    st->clip_limits[2] = clamp_to_int(std::ceil(xmax));
    st->clip_limits[3] = clamp_to_int(std::ceil(ymax));
    dara_attr_state* a = dara_cur_attr;
    const int kept = a ? a->clip_indicator : 0;
    // With the indicator off, dara_update_clip takes the new limits themselves as the box instead
    // of cutting the VDC rectangle to them. The indicator is put back afterwards whatever the
    // status.
    if (a) a->clip_indicator = 0;
    const int status = dara_update_clip(caller);
    if (a) a->clip_indicator = kept;
    return status;
}

int dara_c03(dara_item* item, int id) {
    cgmState* st = dara_cur_state;
    dara_attr_state* a = dara_cur_attr;
    if (!st || !a) return DARA_ST_NOT_OPEN;
    dara_item empty;
    // Handlers use the item without a null test, so a missing one is replaced by an empty binary
    // item that lives until this call returns.
    if (!item) {
        dara_item_init(&empty, nullptr, 0, DARA_BINARY);
        item = &empty;
    }
    switch (id) {
        case 1:
            return vdc_integer_precision(item);
        case 2:
            return vdc_real_precision(item);
        case 3:
            return colour(item, &a->aux_colour);
        case 4:
            return flag01(item, &a->transparency);
        case 5:
            return clip_rectangle(item, st);
        case 6:
            return clip_indicator(item, a);
        case 7:
            return clipping_mode(item, &dara_ds.line_clip, &st->line_clip_mode);
        case 8:
            return clipping_mode(item, &dara_ds.marker_clip, &st->marker_clip_mode);
        case 9:
            return clipping_mode(item, &dara_ds.edge_clip, &st->edge_clip_mode);
        case 10:
            dara_new_region();  // outside a figure it does nothing
            return 0;
        case 11: {
            // The context is saved only after its name has been decoded and stored; a failure
            // there is returned instead.
            const int status = context_name(item, &a->save_context_name);
            return status != 0 ? status : dara_save_context();
        }
        case 12: {
            const int status = context_name(item, &a->restore_context_name);
            return status != 0 ? status : dara_restore_context(nullptr);
        }
        case 17:
            return protection_region_indicator(item, a);
        case 18:
            return clipping_mode(item, &dara_ds.gtp_mode, &st->text_path_mode);
        case 19: {
            double limit = 0;
            if (!read_real(item, &limit)) return DARA_ST_REFUSED;
            a->mitre_limit = static_cast<float>(limit);
            return 0;
        }
        case 20: {
            // The flag stands before the colour in the data, so the two reads must keep this
            // order. The flag stays changed if the colour is then refused.
            int status = flag01(item, &a->transparent_cell_indicator);
            return status != 0 ? status : colour(item, &a->transparent_cell_colour);
        }
        default:
            return to_device(DARA_SLOT_CONTROL_ELEMENT, id, item);
    }
}
