// The metafile opened on a device (the interpreter state and its tables),
// the device open at each picture body, the picture background, and the end
// of a picture and of the metafile.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"

namespace {

// The writable copy of the current device's slots (figures and paths point
// the current table elsewhere while they are open).
dara_slot_fn g_slot_table[DARA_SLOT_COUNT];
// Stands in for a descriptor without a wdt, so st->wdt is never null. Its table sizes are all 0,
// and build_tables then allocates nothing.
const dara_wdt g_empty_wdt = {};

// The count is set only once all three arrays exist, so a failed table reads as empty while the
// arrays it did get stay in place for free_bundles. A size of 0 or less is a valid empty table,
// not a failure. Every entry starts as undefined.
template <typename Entry>
bool alloc_bundles(dara_bundle_table<Entry>* table, int size) {
    table->count = 0;
    if (size <= 0) return true;
    table->undefined = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(size)));
    table->entries = static_cast<Entry*>(DARA_ALOC(sizeof(Entry) * static_cast<std::size_t>(size)));
    table->given_modes = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(size)));
    if (!table->undefined || !table->entries || !table->given_modes) return false;
    table->count = size;
    for (int i = 0; i < size; i++) {
        table->undefined[i] = 1;
        table->given_modes[i] = 1;  // scale factors
    }
    return true;
}

template <typename Entry>
void free_bundles(dara_bundle_table<Entry>* table) {
    DARA_FREE(table->undefined);
    DARA_FREE(table->entries);
    DARA_FREE(table->given_modes);
    table->count = 0;
}

// Null means either an unusable definition or a failed allocation; build_tables tells the two
// apart. The product is taken in 64 bits, so 65536 by 65536 cells gives 4294967296 and is turned
// down instead of wrapping to 0.
std::uint32_t* copy_cells(const std::uint32_t* cells, int width, int height) {
    std::int64_t n = static_cast<std::int64_t>(width) * height;
    if (!cells || width < 1 || height < 1 || n > (INT32_MAX / 4)) return nullptr;
    auto* copy = static_cast<std::uint32_t*>(DARA_ALOC(static_cast<std::size_t>(n) * 4));
    if (copy) std::memcpy(copy, cells, static_cast<std::size_t>(n) * 4);
    return copy;
}

// The device size from the model record, and the geometry of a fresh page:
// VDC extent, device viewport, the working viewport made square on the
// shorter side, and the device clip limits.
void reset_geometry(cgmState* st, const modelInfo* m) {
    // Extent over resolution gives inches, and an inch is 254 tenths of a millimetre: 2550 dots at
    // 300 per inch are 8.5 inches, or 2159. A missing model or a resolution of 0 leaves the size
    // at 0 and avoids the division.
    float wt = 0, ht = 0;
    if (m && m->res_horizontal > 0)
        wt = static_cast<float>(m->horizontal_extent) / static_cast<float>(m->res_horizontal) * 254.0f;
    if (m && m->res_vertical > 0)
        ht = static_cast<float>(m->vertical_extent) / static_cast<float>(m->res_vertical) * 254.0f;
    st->device_width_tenths = wt;
    st->device_height_tenths = ht;
    // Kind 0 measures the device in dots, every other kind in whole tenths of a millimetre. The
    // page above is 2550 wide in the first case and 2159 in the second.
    if (st->wdt->coordinate_kind == 0) {
        st->device_width = m ? static_cast<int>(std::clamp<long>(m->horizontal_extent, 0, INT32_MAX)) : 0;
        st->device_height = m ? static_cast<int>(std::clamp<long>(m->vertical_extent, 0, INT32_MAX)) : 0;
    } else {
        st->device_width = static_cast<int>(std::max(wt, 0.0f));
        st->device_height = static_cast<int>(std::max(ht, 0.0f));
    }
    const double extent[4] = {0, 0, 32767, 32767};
    std::memcpy(st->vdc_extent, extent, sizeof extent);
    std::memcpy(st->window, extent, sizeof extent);
    const double viewport[4] = {0, 0, wt, ht};
    std::memcpy(st->device_viewport, viewport, sizeof viewport);
    // The device viewport keeps the full page while the working one has its longer side cut down:
    // a page of 2159 by 2794 gives a working viewport of 2159 by 2159.
    std::memcpy(st->viewport, viewport, sizeof viewport);
    if (wt > ht)
        st->viewport[2] = ht;
    else if (ht > wt)
        st->viewport[3] = wt;
    st->clip_limits[0] = 0;
    st->clip_limits[1] = 0;
    // The limits are inclusive, so a width of 2550 ends at 2549. A width of 0 gives -1, which lies
    // below the lower limit and leaves no room.
    st->clip_limits[2] = st->device_width - 1;
    st->clip_limits[3] = st->device_height - 1;
    std::memcpy(st->clip_box, st->clip_limits, sizeof st->clip_limits);
}

// The first matching entry wins and the search stops there, so a mapped colour is not mapped again
// by a later entry. A colour without an entry is kept as it is.
void remap(const DARaCtrl* ctrl, int rgb[3]) {
    if (!ctrl || !ctrl->remap_table) return;
    for (int i = 0; i < ctrl->remap_count; i++) {
        const dara_remap_entry& e = ctrl->remap_table[i];
        if (e.from[0] == rgb[0] && e.from[1] == rgb[1] && e.from[2] == rgb[2]) {
            for (int k = 0; k < 3; k++) rgb[k] = std::clamp(e.to[k], 0, 255);
            return;
        }
    }
}

// Fills the state's tables from the device's defaults. False leaves them partly built, and the
// caller must then pass the state to dara_free_state, which copes with that.
bool build_tables(cgmState* st, const dara_wdt* w, const DARaCtrl* ctrl) {
    if (!alloc_bundles(&st->line_bundles, w->line_bundle_table_size)) return false;
    // Defaults beyond the allocated size are dropped: 20 bundles for a table of 5 fill 5. When
    // there are fewer defaults than places, the rest stay marked undefined.
    int n = w->line_bundles ? std::min(w->line_bundle_count, st->line_bundles.count) : 0;
    for (int i = 0; i < n; i++) {
        const dara_line_bundle& p = w->line_bundles[i];
        st->line_bundles.entries[i] = {p.type, p.width, {p.colour.index, 0, 0}};
        st->line_bundles.undefined[i] = 0;
    }
    if (!alloc_bundles(&st->marker_bundles, w->marker_bundle_table_size)) return false;
    n = w->marker_bundles ? std::min(w->marker_bundle_count, st->marker_bundles.count) : 0;
    for (int i = 0; i < n; i++) {
        const dara_marker_bundle& p = w->marker_bundles[i];
        st->marker_bundles.entries[i] = {p.type, p.size, {p.colour.index, 0, 0}};
        st->marker_bundles.undefined[i] = 0;
    }
    if (!alloc_bundles(&st->text_bundles, w->text_bundle_table_size)) return false;
    n = w->text_bundles ? std::min(w->text_bundle_count, st->text_bundles.count) : 0;
    for (int i = 0; i < n; i++) {
        const dara_text_bundle& p = w->text_bundles[i];
        st->text_bundles.entries[i] = {p.font, p.precision, p.expansion, p.spacing, {p.colour.index, 0, 0}};
        st->text_bundles.undefined[i] = 0;
    }
    if (!alloc_bundles(&st->fill_bundles, w->fill_bundle_table_size)) return false;
    n = w->fill_bundles ? std::min(w->fill_bundle_count, st->fill_bundles.count) : 0;
    for (int i = 0; i < n; i++) {
        const dara_fill_bundle& p = w->fill_bundles[i];
        // The fill colour keeps its packed value as well as its index; the other bundle colours,
        // the edge colour included, take the index only.
        st->fill_bundles.entries[i] = {p.style,
                                       {p.fill_colour.index, p.fill_colour.packed, 0},
                                       p.hatch,
                                       p.pattern,
                                       p.edge_type,
                                       p.edge_width,
                                       {p.edge_colour.index, 0, 0}};
        st->fill_bundles.undefined[i] = 0;
    }

    const int psize = std::max(w->pattern_table_size, 0);
    if (psize > 0) {
        st->pattern_indices = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(psize)));
        st->patterns =
            static_cast<dara_pattern*>(DARA_ALOC(sizeof(dara_pattern) * static_cast<std::size_t>(psize)));
        if (!st->pattern_indices || !st->patterns) return false;
        st->pattern_table_size = psize;
        // -1 marks a position without cells. dara_free_state frees cells only where the index is 0
        // or more, so an index must not be set before its pattern holds a valid pointer or null.
        for (int i = 0; i < psize; i++) st->pattern_indices[i] = -1;
        n = w->patterns ? std::min(w->pattern_count, psize) : 0;
        for (int i = 0; i < n; i++) {
            const dara_pattern_def& p = w->patterns[i];
            std::uint32_t* cells = copy_cells(p.colours, p.columns, p.rows);
            if (!cells) {
                // A definition that has cells and a size but could not be copied, for want of
                // memory or because it is too large, fails the whole open. An empty one is merely
                // skipped and its position stays at -1.
                if (p.colours && p.columns > 0 && p.rows > 0) return false;
                continue;
            }
            // Positions count from 0 and pattern indices from 1, so the first default pattern gets
            // index 1.
            st->pattern_indices[i] = i + 1;
            st->patterns[i] = {p.columns, p.rows, cells, 0};
        }
    }

    const int csize = std::max(w->colour_table_size, 0);
    if (csize > 0) {
        st->colour_undefined = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(csize)));
        st->colours = static_cast<int(*)[3]>(DARA_ALOC(sizeof(int[3]) * static_cast<std::size_t>(csize)));
        if (!st->colour_undefined || !st->colours) return false;
        st->colour_table_size = csize;
        n = w->colours ? std::min(w->colour_count, csize) : 0;
        for (int i = 0; i < n; i++) {
            int rgb[3] = {w->colours[i][0], w->colours[i][1], w->colours[i][2]};
            // Remapped before it is stored, so the background and the forced colours that
            // dara_open copies from this table are remapped too.
            remap(ctrl, rgb);
            std::memcpy(st->colours[i], rgb, sizeof rgb);
        }
        // The highest index that was given a colour, not the table size: 8 colours in a table of
        // 256 give 7. Without any colour it is 0.
        st->max_colour_index = std::max(n - 1, 0);
    }
    return true;
}

// Red goes in the top byte and the lowest byte stays 0: 255, 128, 0 becomes 0xFF800000.
// dara_picture_background takes colours apart with the same shifts.
std::uint32_t pack(const int rgb[3]) {
    return (static_cast<std::uint32_t>(rgb[0] & 0xFF) << 24) |
           (static_cast<std::uint32_t>(rgb[1] & 0xFF) << 16) |
           (static_cast<std::uint32_t>(rgb[2] & 0xFF) << 8);
}

}  // namespace

void dara_free_state(cgmState* st) {
    if (!st) return;
    free_bundles(&st->line_bundles);
    free_bundles(&st->marker_bundles);
    free_bundles(&st->text_bundles);
    free_bundles(&st->fill_bundles);
    for (auto& record : st->line_types) DARA_FREE(record);
    for (auto& record : st->hatches) DARA_FREE(record);
    // Only a position that has an index holds cells: the rest of the table
    // (tens of thousands of entries, most never written) is not touched.
    if (st->patterns && st->pattern_indices)
        for (int i = 0; i < st->pattern_table_size; i++)
            if (st->pattern_indices[i] >= 0) DARA_FREE(st->patterns[i].colours);
    DARA_FREE(st->patterns);
    DARA_FREE(st->pattern_indices);
    DARA_FREE(st->colours);
    DARA_FREE(st->colour_undefined);
    dara_seg_release(st);
    dara_context_release(st);
    // Cleared only when it points to this very state, so freeing one instance's state leaves
    // another's current.
    if (dara_cur_state == st) dara_cur_state = nullptr;
    DARA_FREE(st);
}

// Chooses the device by name and builds the interpreter state, but does not open the device:
// dara_open_dev does that at each picture body. The new state is handed back through
// dara_cur_state, where begin_metafile picks it up.
int dara_open(DARaCtrl* ctrl, const dara_device_desc** desc_out) {
    dara_attr_touch();
    const dara_device_desc* desc = dara_find_device(ctrl ? ctrl->device_name : nullptr);
    if (!desc) return DARA_ST_NO_DEVICE;
    dara_cur_desc = desc;
    if (desc_out) *desc_out = desc;
    std::memcpy(g_slot_table, desc->slots, sizeof g_slot_table);
    dara_cur_slots = g_slot_table;
    const dara_wdt* w = desc->wdt ? desc->wdt : &g_empty_wdt;
    dara_cur_wdt = w;

    auto* st = static_cast<cgmState*>(DARA_ALOC(sizeof(cgmState)));
    if (!st) return DARA_ST_NO_MEMORY;
    dara_cur_state = st;
    st->wdt = w;
    st->mode_word = 1;
    st->deferral_mode = w->deferral_mode;
    st->regeneration_mode = w->regeneration_mode;
    st->transform_pending = 1;
    st->background_drawn = 1;
    for (int& word : st->eight_words) word = 1;
    st->coordinate_kind_2 = w->coordinate_kind == 2;
    st->line_width_mode = st->marker_size_mode = st->edge_width_mode = 1;
    st->interior_style_mode = 0;

    // The geometry comes first because the matrix and the transform are worked out from the state
    // it fills. The clip rectangle is copied last and so takes the window as those calls leave it.
    reset_geometry(st, ctrl ? ctrl->model : nullptr);
    dara_transform_matrix();
    dara_update_transform();
    std::memcpy(st->vdc_clip, st->window, sizeof st->vdc_clip);

    if (!build_tables(st, w, ctrl)) {
        // This also clears dara_cur_state, so begin_metafile can return the status without freeing
        // anything.
        dara_free_state(st);
        return DARA_ST_NO_MEMORY;
    }
    // Each level maps to itself, so colours pass through unchanged until something alters the
    // levels.
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) st->levels[c][i] = i;
    st->max_line_width = -1.0f;
    st->line_width_scale = 1.0f;
    st->marker_size_scale = 1.0f;
    st->alpha = 1.0f;
    // Takes colours 0 and 1 as far as the table has them; a table of one entry fills only the
    // first. It has to follow build_tables, as does the background below.
    for (int k = 0; k < 2; k++)
        if (st->colour_table_size > k) std::memcpy(st->forced_colour[k], st->colours[k], sizeof(int[3]));
    if (st->colour_table_size > 0) std::memcpy(st->background, st->colours[0], sizeof st->background);
    // Elements 0 and 4 are the diagonal of a two by three matrix; with the rest at 0 this is the
    // identity.
    st->segment_transform[0] = st->segment_transform[4] = 1.0f;
    st->base_object_id = 1;
    st->current_object_id = 1;
    st->resolved_background[0] = st->resolved_background[1] = st->resolved_background[2] = 255;
    return 0;
}

// Opens the device for one page. The page size is brought to dots whatever its unit, the open slot
// is called, and the geometry is then rebuilt for the fresh page.
int dara_open_dev(DARaCtrl* ctrl) {
    dara_attr_touch();
    cgmState* st = dara_cur_state;
    if (!st || !ctrl || !ctrl->global) return DARA_ST_NOT_OPEN;
    const modelInfo* m = ctrl->model;
    const double xres = m ? m->res_horizontal : 0, yres = m ? m->res_vertical : 0;
    double w = ctrl->page_width, h = ctrl->page_height;
    switch (ctrl->page_unit) {
        case DARA_UNIT_INCHES:
            w *= xres, h *= yres;
            break;
        case DARA_UNIT_MM:
            // The resolution is per inch: 210 mm at 300 dots per inch is 210 / 25.4 * 300, about
            // 2480 dots.
            w = w / 25.4 * xres, h = h / 25.4 * yres;
            break;
        case DARA_UNIT_FRACTION:
            w *= m ? m->horizontal_extent : 0, h *= m ? m->vertical_extent : 0;
            break;
        default:
            break;
    }
    if (ctrl->stamp_flag) {
        // The stamp band is in inches and widens the page: the default 0.6 adds 180 dots at 300
        // per inch. The height is raised to at least 5 inches, 1500 dots there.
        w += (ctrl->stamp_band > 0 ? ctrl->stamp_band : 0.6) * xres;
        h = std::max(h, 5 * yres);
    }
    dara_open_request rq = {};
    // This copy lives only as long as the open call, so a device that needs the directory later
    // has to make its own.
    rq.working_dir = ctrl->working_dir ? DARA_STRDUP(ctrl->working_dir) : nullptr;
    rq.page_width = static_cast<float>(w);
    rq.page_height = static_cast<float>(h);
    rq.size_unit = DARA_UNIT_DOTS;
    rq.option_word = ctrl->option_word;
    rq.callbacks = ctrl->callbacks;
    rq.user_data = ctrl->user_data;
    rq.model = ctrl->model;
    std::memcpy(rq.background_bytes, ctrl->background_bytes, 4);
    st->device_handle = nullptr;
    int status = dara_call_slot(DARA_SLOT_OPEN, nullptr, &rq);
    DARA_FREE(rq.working_dir);
    if (status != 0) return status;

    // dara_end_picture calls the close slot only while this is set, so it is raised only after the
    // open slot has succeeded.
    ctrl->global->device_open = 1;
    st->device_handle = rq.handle;
    // Done again for each page, after the open slot has had the model in hand. It also drops any
    // window or viewport the previous picture set.
    reset_geometry(st, m);
    dara_transform_matrix();
    st->transform_pending = 0;
    dara_update_transform();
    std::memcpy(st->vdc_clip, st->window, sizeof st->vdc_clip);
    int zero = 0;
    return dara_call_slot(DARA_SLOT_AFTER_OPEN, &zero, nullptr);
}

int dara_picture_background(dara_item* item, int caller_id) {
    dara_attr_touch();
    (void)item;
    (void)caller_id;
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    std::uint32_t colour = pack(st->background);
    // A forced background is used as it stands; otherwise the colour goes through the attribute
    // code first.
    if (!st->background_forced) colour = dara_attr_color(0, colour, 1, DARA_COLOUR_BACKGROUND);
    st->resolved_background[0] = static_cast<int>(colour >> 24);
    st->resolved_background[1] = static_cast<int>((colour >> 16) & 0xFF);
    st->resolved_background[2] = static_cast<int>((colour >> 8) & 0xFF);
    st->drawing_started = 0;
    dara_background_arg arg = {colour, dara_cur_attr ? dara_cur_attr->drawing_mode : 3};
    int status = dara_call_slot(DARA_SLOT_BACKGROUND, &arg, nullptr);
    // The transform is brought up to date even when the device refused the background; the status
    // is still returned.
    st->transform_pending = 0;
    dara_update_transform();
    st->background_drawn = 1;
    return status;
}

// Closes the page. Clearing device_open makes a second call harmless: it returns 0 without
// reaching the device.
int dara_end_picture(DARaCtrl* ctrl) {
    dara_text_drop_pending("END PICTURE");
    dara_end_open_figure();  // without an open device it only puts them away
    if (!ctrl || !ctrl->global || !ctrl->global->device_open) return 0;
    void* handle = dara_cur_state ? dara_cur_state->device_handle : nullptr;
    // Flushed while the handle is still valid. dara_end_picture_device has done so already on the
    // usual way, but dara_end_metafile comes here without it.
    em_pip_flush(handle, nullptr, nullptr);
    int status = dara_call_slot(DARA_SLOT_CLOSE, nullptr, nullptr);
    // Cleared whatever the close slot returned, so a failed close is reported once and not tried
    // again.
    ctrl->global->device_open = 0;
    if (dara_cur_state) dara_cur_state->device_handle = nullptr;
    em_mapfnts_reset();
    return status;
}

int dara_end_picture_device() {
    // The flush comes before the slot call so that the pending group reaches the device while the
    // picture is still open.
    em_pip_flush(dara_cur_state ? dara_cur_state->device_handle : nullptr, nullptr, nullptr);
    return dara_call_slot(DARA_SLOT_END_PICTURE, nullptr, nullptr);
}

// The device is closed first because that needs the state's handle; only then are the fonts, the
// state and the attribute list released. cgmGlobal still holds the old pointers on return, and
// end_metafile clears them right after.
int dara_end_metafile(DARaCtrl* ctrl) {
    int status = 0;
    if (ctrl && ctrl->global && ctrl->global->device_open) {
        status = dara_end_picture(ctrl);
        ctrl->pending_stop = status;
    } else {
        // A PIP group begun by an escape outside any picture keeps a copy of
        // the colour table: it ends with the metafile.
        em_pip_flush(nullptr, nullptr, nullptr);
    }
    dara_release_fonts();
    dara_free_state(dara_cur_state);
    dara_cur_state = nullptr;
    dara_attr_list_free(dara_cur_attr);
    dara_cur_attr = nullptr;
    return status;
}
