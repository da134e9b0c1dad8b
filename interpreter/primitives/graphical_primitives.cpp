// Graphical primitives (class 4): the dispatcher, the GDP lookup, the
// extent that an open segment records, and the helpers the primitive
// handlers share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_prim.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"

dara_prim_buffer_t dara_prim_buffer;
int dara_text_continuation = 0;

namespace {

// Case-sensitive substring search that tries the byte string at each position of the 16-bit text.
// Null text, or a null or empty word, gives false, so callers can pass description() unchecked.
bool contains(const char16_t* text, const char* word) {
    if (!text || !word || !word[0]) return false;
    for (const char16_t* p = text; *p; p++) {
        const char16_t* a = p;
        const char* b = word;
        while (*a && *b && *a == static_cast<unsigned char>(*b)) a++, b++;
        if (!*b) return true;
    }
    return false;
}

const char16_t* description() {
    return dara_cur_attr ? dara_cur_attr->description : nullptr;
}

// Carries the integer itself in the pointer value for a slot's argument; the result must be
// converted back, not dereferenced.
void* id_arg(int id) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
}

// GENERALIZED DRAWING PRIMITIVE: the device's handler for the identifier,
// else its primitive_element slot with the cursor after the identifier.
int gdp(dara_item* item, int length, dara_primitive* rec) {
    cgmState* st = dara_cur_state;
    // The decoder takes the address of an item pointer, so it gets a local copy and the lines
    // below still use the caller's item.
    dara_item* cursor = item;
    int id = 0;
    if (!dara_d_i(&cursor, &id, 1, dara_ds.int_prec)) return DARA_ST_REFUSED;
    dara_gdp_request request = {st->segment_highlight, 0, dara_cur_attr ? dara_cur_attr->drawing_mode : 3};
    dara_prim_gdp g = {};
    // The handler works on a copy of the bounds so far. They are written back after it returns, so
    // a handler that leaves them alone changes nothing in rec.
    g.track_extent = rec->track_extent;
    g.xmin = rec->xmin, g.ymin = rec->ymin, g.xmax = rec->xmax, g.ymax = rec->ymax;
    g.id = id;
    // int_prec is in bits: with 16-bit integers the identifier takes 2 bytes, so a length of 10
    // leaves 8.
    g.bytes_left = length - dara_ds.int_prec / 8;
    g.data = item ? item->cursor : nullptr;
    g.clear_text = item ? item->encoding == DARA_CLEAR_TEXT : 0;
    g.item = item;
    dara_slot_fn handler = nullptr;
    // Negative identifiers have a table of their own; 0 is looked up with the positive ones.
    if (dara_cur_desc)
        handler = dara_id_lookup(id < 0 ? &dara_cur_desc->gdp_negative : &dara_cur_desc->gdp_positive, id);
    // Without a handler the slot gets this element's own id, 10, and the item instead of a record.
    // The bounds in rec are not copied back on this path.
    if (!handler) return dara_call_slot(DARA_SLOT_PRIMITIVE_ELEMENT, id_arg(10), item);
    const int status = handler(st->device_handle, &request, &g);
    rec->xmin = g.xmin, rec->ymin = g.ymin, rec->xmax = g.xmax, rec->ymax = g.ymax;
    return status;
}

// The element's extent, cut to the device clip box, into the words the
// element manager points extent tracking at (xmin, xmax, ymin, ymax).
void store_extent(const cgmState* st, const dara_primitive& rec) {
    const int* cb = st->clip_box;
    // The clip box may hold its corners in either order, so each axis is sorted before comparing.
    const int cx0 = std::min(cb[0], cb[2]), cx1 = std::max(cb[0], cb[2]);
    const int cy0 = std::min(cb[1], cb[3]), cy1 = std::max(cb[1], cb[3]);
    // The comparisons are strict, so an element that just touches the box is still stored. One
    // wholly outside returns early and leaves the target words as they were.
    if (rec.ymax < cy0 || rec.ymin > cy1 || rec.xmax < cx0 || rec.xmin > cx1) return;
    int x0 = std::max(rec.xmin, cx0), y0 = std::max(rec.ymin, cy0);
    int x1 = std::min(rec.xmax, cx1), y1 = std::min(rec.ymax, cy1);
    // A stored extent always spans at least one unit on each axis. The lower bound moves down
    // unless it is 0, then the upper moves up: 5..5 becomes 4..5, and 0..0 becomes 0..1.
    if (x0 == x1) {
        if (x0 != 0)
            x0--;
        else
            x1++;
    }
    if (y0 == y1) {
        if (y0 != 0)
            y0--;
        else
            y1++;
    }
    // Precondition: extent_target points at four writable ints, as it is used here without a null
    // test.
    int* out = st->extent_target;
    out[0] = x0;
    out[1] = x1;
    out[2] = y0;
    out[3] = y1;
}

}  // namespace

// Truncates toward zero and saturates at the int limits, because casting an out-of-range double to
// int is undefined: -2.7 gives -2 and 1e12 gives the largest int.
int dara_trunc(double v) {
    // NaN is the one value unequal to itself. It must be caught first, since it fails both range
    // tests below and would reach the cast.
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Picks the line width from the bundle table when the aspect flag is set, else from the individual
// attribute. An unusable bundle entry also falls back to the individual width, and no attribute
// state gives 0.
double dara_prim_line_width_value() {
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    if (!a) return 0;
    if (a->asf[DARA_ASF_LINE_WIDTH] && st) {
        const int i = a->line_bundle_index;
        const auto& t = st->line_bundles;
        // Bundle indices start at 1, so index 3 reads element 2. The index is checked against the
        // count before the undefined flags are read with it, and a missing mode table counts as
        // mode 1.
        if (i >= 1 && i <= t.count && t.entries && t.undefined && !t.undefined[i - 1])
            return dara_width_to_device(t.entries[i - 1].width, t.given_modes ? t.given_modes[i - 1] : 1);
    }
    return a->line_width;
}

// True only if every condition holds at once; an open figure or a width above 0.01 is enough to
// keep the line. The description is searched last, after the cheaper tests have passed.
bool dara_prim_producer_hides(const dara_line_attr& line) {
    const cgmState* st = dara_cur_state;
    return st && st->aps_state == 2 && !dara_prim_figure_open() && dara_prim_line_width_value() <= 0.01 &&
           line.colour == 0xFFFFFF00u && contains(description(), "IsoDraw");
}

int dara_prim_redirected() {
    return dara_cur_attr ? dara_cur_attr->figure_redirect : 0;
}

int dara_prim_figure_open() {
    return dara_cur_attr ? dara_cur_attr->figure_open : 0;
}

// Returns 0 when there is no device or no name, and also for an empty name, whose first character
// is the terminator.
char dara_prim_device_initial() {
    return dara_cur_desc && dara_cur_desc->name ? dara_cur_desc->name[0] : 0;
}

bool dara_prim_detail::dara_prim_pip_wait() {
    return contains(description(), DARA_PIP_PRODUCER);
}

void dara_prim_detail::dara_prim_store_extent(const cgmState* st, const dara_primitive& rec) {
    store_extent(st, rec);
}

// Runs each class 4 element in three steps: prim_begin prepares rec, one handler draws and updates
// it, and prim_end turns rec and the handler's status into the result.
int dara_c04(dara_item* item, int id, int length) {
    cgmState* st = dara_cur_state;
    dara_primitive rec;
    int status = 0;
    // When prim_begin declines, its status is the answer and prim_end is not run.
    if (!dara_prim_detail::prim_begin(st, id, &rec, &status)) return status;
    // Handlers can count on a length of zero or more.
    if (length < 0) length = 0;
    switch (id) {
        case 1:
            status = dara_polyline(item, length, &rec);
            break;
        case 2:
            status = dara_disjoint_polyline(item, length, &rec);
            break;
        case 3:
            status = dara_polymarker(item, length, &rec);
            break;
        // The three text elements share a handler, which tells them apart by id and is given the
        // item without the length.
        case 4:
        case 5:
        case 6:
            status = dara_text(dara_current_ctrl, item, id, &rec);
            break;
        case 7:
            status = dara_fill_area(item, length, &rec);
            break;
        case 8:
            status = dara_polygon_set(item, length, &rec);
            break;
        case 9:
            status = dara_cell_array_element(item, &rec);
            break;
        case 10:
            status = gdp(item, length, &rec);
            break;
        case 11:
            status = dara_rectangle(item, length, &rec);
            break;
        case 12:
            status = dara_circle(item, length, &rec);
            break;
        case 13:
        case 14:
        case 15:
        case 16:
        // Id 20 belongs with 13 to 16, not with the ellipse ids 17 to 19 that lie between them.
        case 20:
            status = dara_circular_arc(item, length, id, &rec);
            break;
        case 17:
        case 18:
        case 19:
            status = dara_ellipse(item, length, id, &rec);
            break;
        case 21:
            status = dara_connecting_edge(item, length, &rec);
            break;
        case 22:
            status = dara_hyperbolic_arc(item, length, &rec);
            break;
        case 23:
            status = dara_parabolic_arc(item, length, &rec);
            break;
        case 24:
            status = dara_nubspline(item, length, &rec);
            break;
        case 25:
            status = dara_nurbspline(item, length, &rec);
            break;
        case 26:
            status = dara_polybezier(item, length, &rec);
            break;
        case 27:
            status = dara_polysymbol(item, length, &rec);
            break;
        case 28:
        case 29:
            status = dara_tile(item, id, length, &rec);
            break;
        // Ids without a case go to the device's general slot with the id as argument and rec as
        // record.
        default:
            status = dara_call_slot(DARA_SLOT_PRIMITIVE_ELEMENT, id_arg(id), &rec);
            break;
    }
    // Reached for failing handlers too, so whatever prim_begin set up is always passed on to
    // prim_end.
    return dara_prim_detail::prim_end(st, rec, status);
}
