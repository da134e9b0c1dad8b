// Picture descriptor elements (class 2): scaling and specification modes,
// VDC extent, background colour, device viewport and its mode and mapping,
// bundle representations, line type, hatch style and geometric pattern
// definitions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/elements/dara_descr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"

using namespace dara_descr;

namespace {

// SCALING MODE: the front door decodes it the same way for the picture size.
int scaling_mode(dara_item* item) {
    // Mode and factor are decoded into locals first, so a refused element leaves both fields of
    // dara_ds as they were.
    int mode = 0;
    double factor = 1.0;
    dara_item* it = item;
    if (!dara_d_scaling(&it, &mode, &factor)) return DARA_ST_REFUSED;
    dara_ds.scaling_mode = mode;
    dara_ds.scale_factor = factor;
    return 0;
}

// LINE WIDTH, MARKER SIZE, EDGE WIDTH and INTERIOR STYLE SPECIFICATION MODE.
int specification_mode(dara_item* item, int* ds_field, int* state_field) {
    // One value goes to two places: the dara_ds copy steers later decoding (line_type_definition
    // sizes its repeat length by lw_mode), the other is kept in the state. Neither changes when
    // the read fails.
    int mode = 0;
    if (!read_enum(item, &mode)) return DARA_ST_REFUSED;
    *ds_field = mode;
    *state_field = mode;
    return 0;
}

int vdc_extent(dara_item* item, cgmState* st) {
    // The flush comes before the extent is read or replaced, so it runs under the old transform,
    // and it happens even when the element is then refused.
    em_pip_flush(st->device_handle, nullptr, nullptr);
    double v[4];
    if (!read_vdc(item, v, 4)) return DARA_ST_REFUSED;
    std::memcpy(st->vdc_extent, v, sizeof v);
    // The order matters: the clip rectangle is copied from st->window only after the transform has
    // been updated for the new extent. The copy discards whatever clip rectangle was set before,
    // and dara_update_clip comes last because it follows both changes.
    dara_update_transform();
    std::memcpy(st->vdc_clip, st->window, sizeof st->vdc_clip);
    dara_transform_matrix();
    return dara_update_clip(0);
}

int background_colour(dara_item* item, cgmState* st) {
    int v[4] = {};
    if (!read_direct_unmapped(item, v, 1)) return DARA_ST_REFUSED;
    // Tested after the read, so a malformed element is refused even when the background is forced;
    // a well-formed one is accepted and ignored.
    if (st->background_forced) return 0;
    int rgb[3];
    dara_color_extent(v, rgb);
    std::memcpy(st->background, rgb, sizeof rgb);
    return 0;
}

int device_viewport(dara_item* item, cgmState* st, const dara_attr_state* a) {
    // As in vdc_extent, flushed before the viewport changes, whatever the read then yields.
    em_pip_flush(st->device_handle, nullptr, nullptr);
    double v[4];
    dara_item* it = item;
    if (!dara_d_r(&it, v, 4, dara_ds)) return DARA_ST_REFUSED;
    // Two corner points (x1, y1) and (x2, y2), as metafiles write them.
    double vp[4] = {v[0], v[1], v[2], v[3]};
    bool store = true;
    // Modes 0 and 1 both end in tenths of a millimetre, mode 2 keeps the values as given. In mode
    // 0 the input is a fraction of the device size: 0.5 on a device 2000 tenths wide is stored as
    // 1000.
    switch (a->viewport_mode) {
        case 0:
            vp[0] *= st->device_width_tenths;
            vp[2] *= st->device_width_tenths;
            vp[1] *= st->device_height_tenths;
            vp[3] *= st->device_height_tenths;
            break;
        case 1: {  // millimetres times the metric scale, kept in tenths of a millimetre
            double scale = a->viewport_metric_scale;
            // Written as a negated comparison so that NaN is caught along with zero and negative
            // scales; infinity needs the second test. With a usable scale of 2, 50 mm becomes 50 *
            // 10 * 2 = 1000 tenths.
            if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
            for (double& value : vp) value *= 10.0 * scale;
            break;
        }
        case 2:
            break;
        default:
            // An unknown mode keeps the previous viewport, yet transform and clip are still
            // recomputed and the element is not refused.
            store = false;
            break;
    }
    if (store) std::memcpy(st->device_viewport, vp, sizeof vp);
    dara_update_transform();
    return dara_update_clip(0);
}

int viewport_specification_mode(dara_item* item, cgmState* st, dara_attr_state* a) {
    int mode = 0;
    if (!read_enum(item, &mode, DARA_ENUM_VIEWPORT_MODE)) return DARA_ST_REFUSED;
    // Only mode 1 carries a metric scale here. If it can't be read, the earlier scale stays and
    // the mode change still goes through.
    if (mode == 1) {
        double scale = 1;
        if (read_real(item, &scale)) a->viewport_metric_scale = static_cast<float>(scale);
    }
    // Device units per tenth of a millimetre, across and down. A size that is not positive gives a
    // factor of 1, which leaves the numbers unchanged.
    const double f = st->device_width_tenths > 0 ? st->device_width / st->device_width_tenths : 1.0;
    const double g = st->device_height_tenths > 0 ? st->device_height / st->device_height_tenths : 1.0;
    const int old = a->viewport_mode;
    // Stored boxes need converting only when the change crosses between mode 2 and the others,
    // since modes 0 and 1 share one unit. The zero tests protect the division below. With 1000
    // units on 2000 tenths, f is 0.5: an x of 200 tenths becomes 100 units, and going back 100 /
    // 0.5 gives 200.
    if ((old == 2) != (mode == 2) && f != 0 && g != 0) {
        const bool to_units = mode == 2;
        for (double* box : {st->device_viewport, st->viewport})
            for (int i = 0; i < 4; i++) {
                // Boxes are laid out x, y, x, y, so odd positions take the vertical factor.
                const double k = (i & 1) ? g : f;
                box[i] = to_units ? box[i] * k : box[i] / k;
            }
    }
    a->viewport_mode = mode;
    return 0;
}

int viewport_mapping(dara_item* item, dara_attr_state* a) {
    // The three values are stored together after a successful decode; a refused element changes
    // none of them.
    int v[3] = {a->viewport_isotropy, a->viewport_halign, a->viewport_valign};
    dara_item* it = item;
    if (!dara_d_e(&it, v, 3, 0)) return DARA_ST_REFUSED;
    a->viewport_isotropy = v[0];
    a->viewport_halign = v[1];
    a->viewport_valign = v[2];
    return 0;
}

// The bundle entry of the element's index, cleared of its undefined-flag;
// null (status -1) when the index is outside the table. Widths and sizes are
// kept as given, with their specification mode; the attribute records
// convert them to device units when a primitive takes them.
template <typename Entry>
Entry* bundle_entry(dara_item* item, dara_bundle_table<Entry>& table, int* was_undefined = nullptr) {
    int index = 0;
    if (!read_index(item, &index)) return nullptr;
    // Indices in the metafile count from 1, table positions from 0: index 1 selects entry 0, while
    // index 0 gives -1 and is rejected.
    const long k = static_cast<long>(index) - 1;
    if (k < 0 || k >= table.count || !table.entries || !table.undefined || !table.given_modes) return nullptr;
    // The old flag has to be handed out before it is cleared; edge_representation relies on it to
    // tell a fresh entry from a defined one.
    if (was_undefined) *was_undefined = table.undefined[k];
    table.undefined[k] = 0;
    return &table.entries[k];
}

int read_colour(dara_item* item, dara_color* record) {
    int v[4] = {};
    dara_item* it = item;
    if (!dara_d_co(&it, v, 1, dara_ds)) return DARA_ST_REFUSED;
    dara_color_set(v, record);
    return 0;
}

// Parameters are taken in element order from the shared item: bundle index, line type, width,
// colour. Type and width are stored only when both decode; a colour that then fails makes the
// status a refusal but leaves them stored.
int line_representation(dara_item* item, cgmState* st) {
    dara_line_bundle* e = bundle_entry(item, st->line_bundles);
    if (!e) return DARA_ST_REFUSED;
    int type = 1;
    double width = 1;
    dara_item* it = item;
    if (!read_index(item, &type) || !dara_d_lw(&it, &width, 1, dara_ds)) return DARA_ST_REFUSED;
    e->type = dara_check_line_type(type);
    e->width = static_cast<float>(width);
    // Subtracting the table start turns the entry pointer back into its position, so the mode
    // lands beside its entry: bundle index 3 writes given_modes[2]. Without it a later change of
    // the mode would alter the meaning of this width.
    st->line_bundles.given_modes[e - st->line_bundles.entries] = dara_ds.lw_mode;
    return read_colour(item, &e->colour);
}

int marker_representation(dara_item* item, cgmState* st) {
    dara_marker_bundle* e = bundle_entry(item, st->marker_bundles);
    if (!e) return DARA_ST_REFUSED;
    int type = 3;
    double size = 1;
    dara_item* it = item;
    if (!read_index(item, &type) || !dara_d_ms(&it, &size, 1, dara_ds)) return DARA_ST_REFUSED;
    e->type = dara_check_marker_type(type);
    e->size = static_cast<float>(size);
    st->marker_bundles.given_modes[e - st->marker_bundles.entries] = dara_ds.ms_mode;
    return read_colour(item, &e->colour);
}

int text_representation(dara_item* item, cgmState* st) {
    dara_text_bundle* e = bundle_entry(item, st->text_bundles);
    if (!e) return DARA_ST_REFUSED;
    int font = 1, prec = 0;
    double expansion = 1, spacing = 0;
    // The short-circuit chain keeps the reads in element order, and the entry is written only
    // after all four succeed.
    if (!read_index(item, &font) || !read_enum(item, &prec) || !read_real(item, &expansion) ||
        !read_real(item, &spacing))
        return DARA_ST_REFUSED;
    e->font = font;
    e->precision = prec;
    e->expansion = static_cast<float>(expansion);
    e->spacing = static_cast<float>(spacing);
    return read_colour(item, &e->colour);
}

int fill_representation(dara_item* item, cgmState* st) {
    dara_fill_bundle* e = bundle_entry(item, st->fill_bundles);
    if (!e) return DARA_ST_REFUSED;
    int style = 0;
    if (!read_enum(item, &style)) return DARA_ST_REFUSED;
    // Fill words are stored as they are read, so a failure at the colour or the hatch index leaves
    // the earlier ones in place.
    e->style = dara_valid_interior_style(style);
    int status = read_colour(item, &e->fill_colour);
    if (status != 0) return status;
    int hatch = 1;
    if (!read_index(item, &hatch)) return DARA_ST_REFUSED;
    e->hatch = dara_check_hatch_index(hatch);
    return 0;
}

// The edge words of a bundle live in the fill bundle entry that the edge
// bundle index selects; an entry that was not defined gets the fill defaults.
int edge_representation(dara_item* item, cgmState* st) {
    int was_undefined = 0;
    dara_fill_bundle* e = bundle_entry(item, st->fill_bundles, &was_undefined);
    if (!e) return DARA_ST_REFUSED;
    // bundle_entry has just marked the entry as defined, so the fill words must hold usable values
    // even though this element sets only the edge words. An entry already defined keeps its fill
    // words.
    if (was_undefined) {
        e->style = 0;
        e->fill_colour = {1, 0, 0};
        e->hatch = 1;
        e->pattern = 1;
    }
    int type = 1;
    double width = 1;
    dara_item* it = item;
    if (!read_index(item, &type) || !dara_d_ew(&it, &width, 1, dara_ds)) return DARA_ST_REFUSED;
    e->edge_type = dara_check_line_type(type);
    e->edge_width = static_cast<float>(width);
    st->fill_bundles.given_modes[e - st->fill_bundles.entries] = dara_ds.ew_mode;
    return read_colour(item, &e->edge_colour);
}

int line_type_definition(dara_item* item, int length, cgmState* st) {
    int type = 0;
    if (!read_index(item, &type)) return DARA_ST_REFUSED;
    // User-defined line types must have negative numbers, and at most 32 are kept. The check on a
    // negative count guards the array index below.
    if (type >= 0 || st->line_type_def_count >= 32 || st->line_type_def_count < 0)
        return DARA_ST_LINE_TYPE_DEF;
    const int n = st->line_type_def_count;
    st->line_type_defs[n] = type;
    // Records of defined types start at position 16 of line_types: the first definition uses slot
    // 16, the last possible one slot 47.
    const int slot = n + 16;
    dara_line_type_record* rec = st->line_types[slot];
    // A record already present in the slot is reused, so the memory is allocated once per slot;
    // the memset below clears what an earlier definition left.
    if (!rec) {
        rec = static_cast<dara_line_type_record*>(DARA_ALOC(sizeof(dara_line_type_record)));
        if (!rec) return DARA_ST_NO_MEMORY;
        st->line_types[slot] = rec;
    }
    std::memset(rec, 0, sizeof *rec);
    double repeat = 0;
    dara_item* it = item;
    if (!dara_d_lw(&it, &repeat, 1, dara_ds)) return DARA_ST_REFUSED;
    rec->cycle_scale = static_cast<float>(repeat);

    long count;
    if (item->encoding == DARA_CLEAR_TEXT) {
        count = item->count;
    } else {
        // The binary element has no explicit count, so it follows from the length less the repeat
        // length and the index. With length 12 and 2 bytes for each of repeat, index and integer,
        // (12 - 2 - 2) / 2 gives 4 elements.
        const long repeat_bytes = dara_ds.lw_mode == 0 ? dara_ds.vdc_bytes : dara_ds.real_bytes;
        count = dara_ds.int_bytes > 0 ? (length - repeat_bytes - dara_ds.idx_bytes) / dara_ds.int_bytes : 0;
        // Never more than the element holds.
        if (dara_ds.int_bytes > 0) count = std::min(count, data_left(item) / dara_ds.int_bytes);
    }
    count = std::max(count, 0L);
    int status = 0;
    // Surplus elements are dropped, but the definition is still registered with its first 64 and
    // the status reports the cut.
    if (count > 64) {
        count = 64;
        status = DARA_ST_LINE_TYPE_DEF;
    }
    if (count > 0) {
        it = item;
        if (!dara_d_i(&it, rec->elements, static_cast<int>(count), dara_ds.int_prec)) count = 0;
    }
    rec->count = static_cast<int>(count);
    long total = 0;
    for (int i = 0; i < rec->count; i++) total += rec->elements[i];
    // Summed in a long and clamped, so a large sum is held at the int limit where long is wider
    // than int.
    rec->total = static_cast<int>(std::clamp<long>(total, INT32_MIN, INT32_MAX));
    // The count rises only here. After an earlier return the type number already written lies
    // beyond the count, and the next definition overwrites it.
    st->line_type_def_count = n + 1;
    return status;
}

int hatch_style_definition(dara_item* item, cgmState* st) {
    int index = 0;
    if (!read_index(item, &index)) return DARA_ST_REFUSED;
    if (st->hatch_def_count >= 32 || st->hatch_def_count < 0) return DARA_ST_HATCH_DEF;
    int status = 0;
    // Hatch definitions need negative indices too, but unlike a line type a bad one is not turned
    // away: it is registered as -1 and the status tells the caller.
    if (index >= 0) {
        index = -1;
        status = DARA_ST_HATCH_DEF;
    }
    const int n = st->hatch_def_count;
    st->hatch_defs[n] = index;
    dara_hatch_record* rec = st->hatches[n];
    if (!rec) {
        rec = static_cast<dara_hatch_record*>(DARA_ALOC(sizeof(dara_hatch_record)));
        if (!rec) return DARA_ST_NO_MEMORY;
        st->hatches[n] = rec;
    }
    std::memset(rec, 0, sizeof *rec);
    int style = 0;
    if (!read_enum(item, &style)) return DARA_ST_REFUSED;
    rec->style = style;
    double geometry[5];
    dara_item* it = item;
    // Interior style mode 0 reads the geometry as VDC values, other modes as plain reals. Four
    // numbers form the two direction vectors, the fifth the duty cycle.
    const bool ok = dara_ds.is_mode == 0 ? dara_d_vdc(&it, geometry, 5, dara_ds) != nullptr
                                         : dara_d_r(&it, geometry, 5, dara_ds) != nullptr;
    if (!ok) return DARA_ST_REFUSED;
    for (int i = 0; i < 4; i++) rec->direction[i] = static_cast<float>(geometry[i]);
    rec->duty_cycle = static_cast<float>(geometry[4]);
    int lines = 0;
    if (!read_int(item, &lines)) return DARA_ST_REFUSED;
    // More than 16 gaps are cut to 16 with an error status, and a negative count becomes 0. If the
    // gaps fail to decode, the style is still registered, with no lines.
    if (lines > 16) {
        lines = 16;
        status = DARA_ST_HATCH_DEF;
    }
    lines = std::max(lines, 0);
    if (lines > 0) {
        it = item;
        if (!dara_d_i(&it, rec->gaps, lines, dara_ds.int_prec)) lines = 0;
    }
    rec->lines = lines;
    long total = 0;
    for (int i = 0; i < lines; i++) total += rec->gaps[i];
    rec->total = static_cast<int>(std::clamp<long>(total, INT32_MIN, INT32_MAX));
    // Advanced last, as with line types, so an unfinished definition is not counted and its slot
    // is used again.
    st->hatch_def_count = n + 1;
    return status;
}

int geometric_pattern_definition(dara_item* item, cgmState* st, dara_attr_state* a) {
    int index = 0, segment = 0;
    if (!read_index(item, &index)) return DARA_ST_REFUSED;
    // Stored before the rest is decoded, so the index stays set even if the segment or the corners
    // are refused.
    a->geometric_pattern_index = index;
    if (!read_int(item, &segment)) return DARA_ST_REFUSED;
    if (segment < 0) return DARA_ST_BAD_PRECISION;
    double v[4];
    if (!read_vdc(item, v, 4)) return DARA_ST_REFUSED;
    for (int i = 0; i < 4; i++) st->pattern_corners[i] = static_cast<float>(v[i]);
    return dara_update_clip(0);
}

}  // namespace

int dara_c02(dara_item* item, int id, int length) {
    cgmState* st = dara_cur_state;
    dara_attr_state* a = dara_cur_attr;
    if (!st || !a) return DARA_ST_NOT_OPEN;
    dara_item empty;
    // A null item is replaced by an empty binary one, because the functions below dereference the
    // item without testing it.
    if (!item) {
        dara_item_init(&empty, nullptr, 0, DARA_BINARY);
        item = &empty;
    }
    switch (id) {
        case 1:
            return scaling_mode(item);
        case 2: {
            int mode = 0;
            if (!read_enum(item, &mode)) return DARA_ST_REFUSED;
            dara_ds.color_mode = mode;
            return 0;
        }
        case 3:
            return specification_mode(item, &dara_ds.lw_mode, &st->line_width_mode);
        case 4:
            return specification_mode(item, &dara_ds.ms_mode, &st->marker_size_mode);
        case 5:
            return specification_mode(item, &dara_ds.ew_mode, &st->edge_width_mode);
        case 16:
            return specification_mode(item, &dara_ds.is_mode, &st->interior_style_mode);
        case 6:
            return vdc_extent(item, st);
        case 7:
            return background_colour(item, st);
        case 8:
            return device_viewport(item, st, a);
        case 9:
            return viewport_specification_mode(item, st, a);
        case 10:
            return viewport_mapping(item, a);
        case 11:
            return line_representation(item, st);
        case 12:
            return marker_representation(item, st);
        case 13:
            return text_representation(item, st);
        case 14:
            return fill_representation(item, st);
        case 15:
            return edge_representation(item, st);
        case 17:
            return line_type_definition(item, length, st);
        case 18:
            return hatch_style_definition(item, st);
        case 19:
            return geometric_pattern_definition(item, st, a);
        default:
            // Identifiers not handled above go to the device's picture descriptor slot with the
            // item still undecoded.
            return to_device(DARA_SLOT_PICTURE_DESCRIPTOR_ELEMENT, id, item);
    }
}
