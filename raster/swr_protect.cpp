// Protection regions: up to 32 polygons that either allow drawing only inside
// them (clip regions) or forbid it there (shields), combined into the band's
// protection mask, which the span writers consult.
#include <cstdlib>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "raster/swr_bands.h"
#include "raster/swr_display_list.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_state.h"

namespace {

// These are the values held in `protect_indicator`, one less than the indicator a caller passes: 2
// is stored as 1 (clip), 3 as 2 (shield). A slot holding 0 takes no part in the mask.
constexpr int kStateClip = 1;
constexpr int kStateShield = 2;

// Nulling the pointer after the free makes a repeated call harmless and tells the next rebuild to
// allocate a fresh mask.
void drop_mask() {
    swr_page_state& s = swr_page;
    if (s.protect_mask) DARA_FREE(s.protect_mask);
    s.protect_mask = nullptr;
    gpc_free_polygon(&s.protect_combined);
}

// The total vertex count of the contour sizes, or -1 when a size is negative
// or the sum does not fit.
std::int64_t total_vertices(std::int32_t contours, const std::int32_t* sizes) {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < contours; ++k) {
        if (sizes[k] < 0) return -1;
        total += sizes[k];
        // Callers double the total because each vertex is two integers. The largest accepted
        // total, 1073741823, doubles to 2147483646, which still fits in 32 bits. Testing inside
        // the loop also keeps the running sum small.
        if (total > INT32_MAX / 2) return -1;
    }
    return total;
}

// Fills every contour of `region` into the mask target with `colour`.
void fill_region(const swr_span_target& t, const swr_fill_window& w, const gpc_polygon& region,
                 std::uint32_t colour) {
    // Contours of up to 256 vertices use these stack arrays and larger ones go to the heap. One
    // pair serves all contours because each is filled before the next is converted.
    std::int32_t fixed_rows[256], fixed_cols[256];
    for (int k = 0; k < region.num_contours; ++k) {
        const gpc_vertex_list& c = region.contour[k];
        if (c.num_vertices < 1) continue;
        std::int32_t* rows = fixed_rows;
        std::int32_t* cols = fixed_cols;
        const std::size_t bytes = static_cast<std::size_t>(c.num_vertices) * sizeof(std::int32_t);
        if (c.num_vertices > 256) {
            rows = static_cast<std::int32_t*>(Dara_aloc("swr_protection_region.c", __LINE__, bytes));
            cols = rows ? static_cast<std::int32_t*>(Dara_aloc("swr_protection_region.c", __LINE__, bytes))
                        : nullptr;
            // `cols` is also null when `rows` failed, so this one test covers both allocations.
            // Only this contour is skipped; the loop goes on with the next.
            if (!cols) {
                if (rows) DARA_FREE(rows);
                log_report(100, "malloc failure in 'swr_protection_region'\n");
                continue;
            }
        }
        for (int i = 0; i < c.num_vertices; ++i) {
            // Vertices are whole pixels; x holds the row, y the column.
            rows[i] = static_cast<std::int32_t>(c.vertex[i].x);
            cols[i] = static_cast<std::int32_t>(c.vertex[i].y);
        }
        // The fill takes the index of each polygon's last vertex, not a count: a contour of 4
        // vertices gives 3. Each contour is passed as a polygon of its own, separate from the
        // region's others.
        const std::int32_t ends[1] = {c.num_vertices - 1};
        swr_target_polygon_fill(t, w, rows, cols, ends, 1, colour, false, nullptr);
        if (rows != fixed_rows) {
            DARA_FREE(rows);
            DARA_FREE(cols);
        }
    }
}

}  // namespace

// Rebuilds the whole mask from the stored regions instead of patching it, so a removed or replaced
// region leaves no trace. The mask covers only the rows of the current band, so it has to be
// rebuilt when the band moves.
void swr_protection_region() {
    swr_page_state& s = swr_page;
    if (!swr_page_is_open()) return;
    bool any = false, clip = false;
    for (int i = 0; i < kSwrProtectRegions; ++i) {
        if (s.protect_indicator[i] == kStateClip) any = clip = true;
        if (s.protect_indicator[i] == kStateShield) any = true;
    }
    if (!any) {
        drop_mask();
        return;
    }
    const bool model32 = s.raster_model == SWR_MODEL_32BIT;
    const std::int64_t bytes = model32 ? s.band32_bytes : s.plane_bytes;
    if (bytes <= 0) return;
    // An existing buffer is reused across rebuilds, so its size must still match `bytes` for the
    // current raster model.
    if (!s.protect_mask) {
        s.protect_mask = Dara_aloc("swr_protection_region.c", __LINE__, static_cast<std::size_t>(bytes));
        if (!s.protect_mask) {
            log_report(100, "malloc failure in 'swr_protection_region'\n");
            return;
        }
    }
    // Everything allowed without a clip region, else nothing until the clip
    // regions open it.
    std::memset(s.protect_mask, clip ? 0x00 : (model32 ? 0x01 : 0xFF), static_cast<std::size_t>(bytes));

    // The mask is drawn as a band of its own: the whole band, no mask, mode 3.
    swr_span_target t;
    t.width = s.page_width;
    t.words_per_row = s.words_per_row;
    t.draw_mode = 3;
    t.draw_value = 100;
    static const std::uint16_t kFull[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                            0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    static const std::uint16_t kEmpty[16] = {};
    if (model32) {
        t.band32 = static_cast<std::uint32_t*>(s.protect_mask);
        t.raster_model = 0;
        t.colour_type = 4;
        // Rows follow from the buffer size at four bytes a pixel: 400000 bytes at width 1000 give
        // 100 rows. The width test avoids a division by zero.
        t.rows = s.page_width > 0 ? static_cast<std::int32_t>(bytes / 4 / s.page_width) : 0;
    } else {
        t.planes[0] = static_cast<std::uint16_t*>(s.protect_mask);
        t.raster_model = 1;
        t.colour_type = 0;
        // Here a row is counted in 16-bit words, hence the division by 2 before `words_per_row`.
        t.rows = s.words_per_row > 0 ? static_cast<std::int32_t>(bytes / 2 / s.words_per_row) : 0;
    }
    swr_fill_window w;
    w.band_first_row = s.band_first_row;
    w.first_row = s.band_first_row;
    w.last_row = s.band_last_row;
    w.first_col = 0;
    w.last_col = s.page_width - 1;
    // The order of the passes decides overlaps: a pixel inside both a clip region and a shield is
    // opened first and then closed, so the shield wins.
    for (int pass = 0; pass < 2; ++pass) {
        const int want = pass == 0 ? kStateClip : kStateShield;
        // Clip regions allow drawing, shields (drawn after them) forbid it.
        t.pattern[0] = pass == 0 ? kFull : kEmpty;
        const std::uint32_t colour = pass == 0 ? 0xFFFFFF00u : 0u;
        for (int i = 0; i < kSwrProtectRegions; ++i)
            if (s.protect_indicator[i] == want) fill_region(t, w, s.protect_region[i], colour);
    }
}

// Replaces or clears one region and rebuilds the mask. `vertices` holds row and column pairs,
// contour after contour. Bad arguments give -1 before any stored region is touched.
int swr_set_protection_region(std::int32_t indicator, std::int32_t region, std::int32_t contours,
                              const std::int32_t* sizes, const std::int32_t* vertices) {
    if (!swr_page_is_open()) return -1;
    swr_page_state& s = swr_page;
    if (region >= kSwrProtectRegions) return -1;
    // A negative region names no slot, so it is accepted only with indicator 1, which drops the
    // mask.
    if (region < 0 && indicator != 1) return -1;
    if (contours < 0 || (contours > 0 && (!sizes || !vertices))) return -1;
    const std::int64_t total = contours > 0 ? total_vertices(contours, sizes) : 0;
    if (total < 0) return -1;
    // While `drawing` is 0 the call is only passed to the recorder and the stored regions stay as
    // they are. One triangle is recorded as 3 header values, 1 size and 6 coordinates.
    if (s.drawing == 0) {
        const std::int32_t head[3] = {indicator, region, contours};
        const std::int32_t* parts[3] = {head, sizes, vertices};
        const std::int64_t counts[3] = {3, contours, 2 * total};
        if (swr_record_all(SWR_REC_PROTECT, parts, counts, 3, true) != 0)
            log_report(100, "malloc failure in 'swr_protection_region'\n");
        return 0;
    }
    if (region < 0) {
        // Indicator 1 on no region: the mask goes; the regions stay for the next rebuild.
        drop_mask();
        return 0;
    }
    gpc_free_polygon(&s.protect_region[region]);
    // The slot is marked inactive before the new outline is built, so an allocation failure below
    // cannot leave an active indicator on an empty polygon.
    s.protect_indicator[region] = 0;
    if (indicator != 1) {
        const std::int32_t* v = vertices;
        for (std::int32_t k = 0; k < contours; ++k) {
            // An empty contour owns no coordinates, so skipping it leaves `v` at the start of the
            // next contour's vertices.
            if (sizes[k] == 0) continue;
            gpc_vertex_list list{sizes[k], nullptr};
            {
                list.vertex = static_cast<gpc_vertex*>(
                    std::malloc(sizeof(gpc_vertex) * static_cast<std::size_t>(sizes[k])));
                if (!list.vertex) {
                    log_report(100, "malloc failure in 'swr_protection_region'\n");
                    gpc_free_polygon(&s.protect_region[region]);
                    return -1;
                }
                // `v` is not reset between contours; it moves two integers per vertex through the
                // one shared array.
                for (std::int32_t i = 0; i < sizes[k]; ++i, v += 2)
                    list.vertex[i] = gpc_vertex{double(v[0]), double(v[1])};
            }
            const int r = gpc_add_contour(&s.protect_region[region], &list, 0);
            // `gpc_add_contour` copies the vertices, so the temporary list is freed here whether
            // or not the call succeeded.
            std::free(list.vertex);
            if (r != GPC_OK) {
                log_report(100, "malloc failure in 'swr_protection_region'\n");
                gpc_free_polygon(&s.protect_region[region]);
                return -1;
            }
        }
        // Set only once every contour has been added, and before the rebuild, which selects
        // regions by this value.
        s.protect_indicator[region] = indicator - 1;
    }
    swr_protection_region();
    return 0;
}
