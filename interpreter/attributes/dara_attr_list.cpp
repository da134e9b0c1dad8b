// The attribute state list: created at BEGIN METAFILE with the standard's
// defaults adapted to the device, freed at END METAFILE with what it owns.
#include <cmath>
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"

namespace {

// Limits a device-adapted default by the device's range and its number of
// available steps; k turns the table's values into device units.
double adapt(double value, double k, double minimum, double maximum, int steps) {
    // A limit of 0 means the device sets none. Limits are multiplied by k before the comparison:
    // with k = 1000, a minimum of 0.002 raises a width of 1 to 2.
    if (minimum != 0 && k * minimum > value) value = k * minimum;
    if (maximum != 0 && k * maximum < value) value = k * maximum;
    if (steps != 0) {
        const double step = (maximum - minimum) / steps;
        // Equal limits give a step of 0 and skip the stepping, which would otherwise divide by it.
        if (step != 0) value = step * std::trunc((value - minimum) / step + 0.5);
    }
    return value;
}

// Mode 0 selects by index, so dara_attr_color looks up entry 1 of the colour table and ignores the
// packed value.
constexpr dara_color kIndex1 = {1, 0, 0};

}  // namespace

// Returns a list the caller owns and frees with dara_attr_list_free, or null with *status set when
// memory runs out. The defaults depend on dara_current_ctrl and dara_cur_state, so both should be
// in place before the call; where either is null, fixed values are used.
dara_attr_state* dara_attr_list(int* status) {
    auto* a = static_cast<dara_attr_state*>(DARA_ALOC(sizeof(dara_attr_state)));
    if (!a) {
        if (status) *status = DARA_ST_NO_MEMORY;
        return nullptr;
    }
    a->line_bundle_index = 1;
    a->line_type = 1;
    a->line_cap = 3;
    a->line_dash_cap = 3;
    a->line_join = 3;
    a->line_continuation = 1;
    a->line_colour = kIndex1;
    a->marker_bundle_index = 1;
    a->marker_type = 3;
    a->marker_colour = kIndex1;
    a->text_bundle_index = 1;
    a->text_precision = 2;
    a->char_expansion = 1.0f;
    a->mitre_limit = 14.0f;
    a->text_colour = kIndex1;
    a->char_height = 1.0f;
    const float orientation[4] = {0, 1, 1, 0};
    std::memcpy(a->char_orientation, orientation, sizeof orientation);
    std::memcpy(a->symbol_orientation, orientation, sizeof orientation);
    std::memcpy(a->raw_symbol_orientation, orientation, sizeof orientation);
    a->viewport_mode = 1;
    a->viewport_metric_scale = 1.0f;
    a->viewport_halign = 1;
    a->viewport_valign = 1;
    a->charset_index = 1;
    a->fill_bundle_index = 1;
    a->hatch_index = 1;
    a->colour_model = 1;
    a->fill_colour = kIndex1;
    a->pattern_size[0] = a->pattern_size[1] = 1.0f;
    a->clip_indicator = 1;
    a->symbol_colour = kIndex1;
    a->edge_bundle_index = 1;
    a->symbol_height = a->symbol_width = 1.0f;
    a->edge_type = 1;
    a->edge_width = 1.0f;
    a->edge_colour = kIndex1;
    a->edge_cap = 1;
    a->edge_join = 1;
    a->edge_continuation = 1;
    const DARaCtrl* ctrl = dara_current_ctrl;
    // Mode 3 is also what header puts in the records when there is no attribute list.
    a->drawing_mode = ctrl ? ctrl->drawing_mode : 3;
    a->transparency = 1;
    a->aux_colour = {0, 0xFFFFFF00u, 0};
    a->metafile_version = 1;
    // dara_check_restricted_text_type yields only 1 to 8, so this start value cannot be mistaken
    // for a checked one.
    a->restricted_text_type = -1;
    if (ctrl && ctrl->font_path) {
        // The list takes its own copy because dara_attr_list_free releases font_path; sharing the
        // control record's string would free it from under that record.
        a->font_path = DARA_STRDUP(ctrl->font_path);
        if (!a->font_path) {
            // At this point the list owns nothing else, so freeing the block alone is enough. An
            // allocation added above this one would have to be released here too.
            DARA_FREE(a);
            if (status) *status = DARA_ST_NO_MEMORY;
            return nullptr;
        }
    }
    a->raw_line_width = a->raw_marker_size = 1.0f;
    a->raw_symbol_height = a->raw_symbol_width = 1.0f;
    a->raw_edge_width = 1.0f;
    // Type -1 means no character set; dara_attr_text starts its charset types at the same value.
    for (dara_charset& c : a->charsets) c.type = -1;
    a->charset_mode = -1;
    a->alt_charset_mode = -1;
    a->interp_style = 1;
    // One stage needs two colours, which is the count build_fill derives as stages plus one.
    a->interp_stage_count = 1;
    a->interp_stages[0] = 1.0;

    // Device-adapted line width and marker size.
    double width = 1.0, marker = 8.0;
    const cgmState* st = dara_cur_state;
    const dara_wdt* w = st ? st->wdt : nullptr;
    if (st && w && st->device_height_tenths > 0) {
        const double k = st->device_height / (st->device_height_tenths / 1000.0);
        width = adapt(1.0, k, w->min_line_width, w->max_line_width, w->line_width_count);
        // With a device_height of 3000 and device_height_tenths of 3000 this is 1.5 * 3000 / 300 =
        // 15. The floor of 8 comes before the device range, so a smaller device maximum still
        // wins.
        marker = 1.5 * st->device_height / (st->device_height_tenths / 10.0);
        if (marker < 8.0) marker = 8.0;
        marker = adapt(marker, k, w->min_marker_size, w->max_marker_size, w->marker_size_count);
    }
    a->line_width = static_cast<float>(width);
    a->marker_size = static_cast<float>(marker);
    if (status) *status = 0;
    return a;
}

void dara_attr_list_free(dara_attr_state* a) {
    if (!a) return;
    for (char16_t*& name : a->font_names) DARA_FREE(name);
    DARA_FREE(a->description);
    DARA_FREE(a->save_context_name);
    DARA_FREE(a->restore_context_name);
    DARA_FREE(a->font_path);
    for (dara_charset& c : a->charsets) DARA_FREE(c.designation);
    // The figure is released while the list still exists, since the call takes the list itself;
    // the block goes last.
    dara_figure_release(a);
    DARA_FREE(a);
}
