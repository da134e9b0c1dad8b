// The metafile defaults replacement: the bodies of METAFILE DEFAULTS
// REPLACEMENT kept for the run, replayed at every BEGIN PICTURE together with
// the resets of the picture descriptor and the attributes to their defaults.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/dara_log.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_run.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/reader/dara_reader.h"

namespace {

// Separators and terminators count as blank, so a search for the next clear-text element steps
// over what is left of the one before.
bool is_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == ';' || c == '/' || c == ',' || c == 0;
}

// The full size of a stored binary element (headers included, pad excluded),
// or -1 when its header or data reach beyond `available`.
long binary_size(const unsigned char* e, long available) {
    if (available < 2) return -1;
    long len = e[1] & 0x1F;
    // A length field of 31 marks the long form; a smaller value is the data length itself, so 5
    // gives a size of 7.
    if (len != 31) return 2 + len <= available ? 2 + len : -1;
    long pos = 2;
    for (;;) {
        if (available - pos < 2) return -1;
        // Each part starts with a two-byte word: the top bit says that another part follows, the
        // other 15 bits give the length. Parts of 4 and 3 bytes give 2 + (2 + 4) + (2 + 3) = 13.
        const long part = ((e[pos] & 0x7F) << 8) | e[pos + 1];
        const bool more = (e[pos] & 0x80) != 0;
        pos += 2;
        if (part > available - pos) return -1;
        pos += part;
        if (!more) return pos;
    }
}

// Walks the stored elements; `visit` gets each one. Returns 0, or 301 when a
// clear-text element could not be held.
template <typename Visit>
int walk(const unsigned char* store, long held, int clear_text, Visit visit) {
    // Both encodings end up in the same call of `visit`, which cannot stop the walk. Data that
    // cannot be read ends it early but still returns 0, so the elements before it keep their
    // effect.
    long pos = 0;
    while (pos < held) {
        int cls = 0, id = 0;
        long length = 0;
        dara_item* item = nullptr;
        if (clear_text) {
            int status = 0;
            const long next = dara_ct_defaults_item(store, held, pos, &cls, &id, &length, &item, &status);
            if (status != 0) return status;
            // dara_ct_defaults_item returns 0 at the end or on unreadable text. Without this test
            // the loop would start again from the beginning.
            if (next <= pos) break;
            pos = next;
            if (cls == 1 && id == 12) continue;  // BEGMFDEFAULTS / ENDMFDEFAULTS
        } else {
            const long size = binary_size(store + pos, held - pos);
            if (size < 0) {
                log_report(100, "error during defaults replacements (%ld)\n",
                           static_cast<long>(DARA_ST_REFUSED));
                break;
            }
            long total = 0;
            item =
                dara_decode_header(const_cast<unsigned char*>(store + pos), size, &total, &cls, &id, &length);
            // Binary elements start at even offsets: one of 7 bytes is followed by a pad byte and
            // the next begins 8 further on. dara_store_defaults pads each body to match.
            pos += size + (size & 1);
            if (!item) break;
        }
        visit(cls, id, length, item);
    }
    return 0;
}

bool decode4(dara_item* item, double out[4]) {
    // Decoding moves the cursor, so it works on a copy and the manager can still read the item
    // from its start.
    dara_item copy = *item;
    dara_item* p = &copy;
    return dara_d_vdc(&p, out, 4, dara_ds) != nullptr;
}

// Synthetic attribute elements of the reset table.
struct Sender {
    DARaCtrl* ctrl;
    void ix(int id, int value) { ints(id, &value, 1, dara_ds.idx_prec); }
    void ix2(int id, int a, int b) {
        const int v[2] = {a, b};
        ints(id, v, 2, dara_ds.idx_prec);
    }
    void e(int id, int value) { ints(id, &value, 1, 16); }
    // The value is encoded and sent as a class 5 element, so a reset takes the same route as an
    // attribute in the metafile. `bits` has to be the precision the reader expects for that
    // parameter.
    void ints(int id, const int* v, int n, int bits) {
        dara_ebuf buf = {};
        int rc = dara_e_begin(&buf, 5, id);
        if (rc == 0) rc = dara_e_i(v, &buf, n, bits);
        dara_send_built(ctrl, &buf, rc);
    }
    // A colour attribute back to its default: index 1 (the foreground) in
    // indexed mode, black of the colour value extent in direct mode.
    void colour(int id) {
        unsigned v[4] = {1, 0, 0, 0};
        if (dara_ds.color_mode == 1)
            for (int k = 0; k < 3; k++) v[k] = static_cast<unsigned>(std::max(0.0f, dara_ds.cve_black[k]));
        dara_ebuf buf = {};
        int rc = dara_e_begin(&buf, 5, id);
        if (rc == 0) rc = dara_e_co(v, &buf, 1, dara_ds);
        dara_send_built(ctrl, &buf, rc);
    }
    // Reals and VDC values in single precision.
    template <typename Enc>
    void reals(int id, const double* v, int n, Enc enc) {
        // The descriptor must stay in single precision until the element has been sent, or it
        // would be decoded in another format than it was encoded in. Only then is it restored.
        dara_ds_float32();
        dara_ebuf buf = {};
        int rc = dara_e_begin(&buf, 5, id);
        if (rc == 0) rc = enc(v, &buf, n, dara_ds);
        dara_send_built(ctrl, &buf, rc);
        dara_ds_restore();
    }
    void real(int id, double v) { reals(id, &v, 1, dara_e_r); }
    void vdc(int id, const double* v, int n) { reals(id, v, n, dara_e_vdc); }
    // In mode 0 the size is a VDC value, in the other modes a plain real, and the two are encoded
    // differently.
    void width(int id, double v, int mode) { reals(id, &v, 1, mode == 0 ? dara_e_vdc : dara_e_r); }
};

// Sends an element only for an attribute that differs from its default, which spares most pictures
// a long series of elements. The extent must be final by now, since several defaults are derived
// from it.
void reset_attributes(DARaCtrl* ctrl, const double extent[4]) {
    dara_attr_state* a = dara_cur_attr;
    cgmState* st = dara_cur_state;
    if (!a) return;
    const double dx = std::fabs(extent[2] - extent[0]), dy = std::fabs(extent[3] - extent[1]);
    // The default character height is a hundredth of the shorter side: 327.67 for a square extent
    // of 32767.
    const double eh = std::min(dx, dy) / 100;
    double w = dx, e = dy;
    // Larger extents are scaled down in proportion so that both values fit 16-bit integers: 65534
    // by 32767 becomes 32767 by 16383.5.
    if (w > 32767 || e > 32767) {
        const double k = 32767 / std::max(w, e);
        w *= k;
        e *= k;
    }
    double marker = 8.0;
    if (st && st->device_height_tenths > 0)
        marker = std::max(8.0, 1.5 * st->device_height / (st->device_height_tenths / 10.0));
    // The tolerance hides the rounding of values kept as floats. It grows with the default: about
    // 0.033 at 32767, one millionth at 1 or below.
    auto ne = [](double x, double y) { return std::fabs(x - y) > 1e-6 * std::max(1.0, std::fabs(y)); };

    Sender s{ctrl};
    if (a->line_bundle_index != 1) s.ix(1, 1);
    if (a->line_type != 1) s.ix(2, 1);
    if (ne(a->raw_line_width, 1.0)) s.width(3, 1.0, dara_ds.lw_mode);
    if (a->line_colour.index != 1) s.colour(4);
    if (a->marker_bundle_index != 1) s.ix(5, 1);
    if (a->marker_type != 3) s.ix(6, 3);
    if (ne(a->raw_marker_size, 8.0)) s.width(7, marker, dara_ds.ms_mode);
    if (a->marker_colour.index != 1) s.colour(8);
    if (a->text_bundle_index != 1) s.ix(9, 1);
    if (a->text_font != 1) s.ix(10, 1);
    if (a->text_precision != 0) s.e(11, 0);
    if (ne(a->char_expansion, 1.0)) s.real(12, 1.0);
    if (ne(a->char_spacing, 0.0)) s.real(13, 0.0);
    if (a->text_colour.index != 1) s.colour(14);
    if (ne(a->char_height, eh)) s.vdc(15, &eh, 1);
    const float* o = a->char_orientation;
    if (ne(o[0], 0) || ne(o[1], e) || ne(o[2], e) || ne(o[3], 0)) {
        const double v[4] = {0, e, e, 0};
        s.vdc(16, v, 4);
    }
    if (a->text_path != 0) s.e(17, 0);
    if (a->text_halign != 0 || a->text_valign != 0) {
        // This element mixes two enumerations with two reals, which neither `ints` nor `reals` can
        // write, so it is built by hand under the same single-precision rule.
        dara_ds_float32();
        dara_ebuf buf = {};
        const int ev[2] = {0, 0};
        const double rv[2] = {0, 0};
        int rc = dara_e_begin(&buf, 5, 18);
        if (rc == 0) rc = dara_e_i(ev, &buf, 2, 16);
        if (rc == 0) rc = dara_e_r(rv, &buf, 2, dara_ds);
        dara_send_built(ctrl, &buf, rc);
        dara_ds_restore();
    }
    if (a->charset_index != 1) s.ix(19, 1);
    if (a->alt_charset_index != 1) s.ix(20, 1);
    if (a->fill_bundle_index != 1) s.ix(21, 1);
    if (a->interior_style != 0) s.e(22, 0);
    if (a->fill_colour.index != 1) s.colour(23);
    if (a->hatch_index != 1) s.ix(24, 1);
    if (a->pattern_index != 1) s.ix(25, 1);
    if (a->edge_bundle_index != 1) s.ix(26, 1);
    if (a->edge_type != 1) s.ix(27, 1);
    if (ne(a->raw_edge_width, 1.0)) s.width(28, 1.0, dara_ds.ew_mode);
    if (a->edge_colour.index != 1) s.colour(29);
    if (a->edge_visibility != 0) s.e(30, 0);
    if (ne(a->fill_reference[0], extent[0]) || ne(a->fill_reference[1], extent[1])) s.vdc(31, extent, 2);
    if (ne(a->raw_pattern_size[2], w) || ne(a->raw_pattern_size[1], e)) {
        const double v[4] = {0, e, w, 0};
        s.vdc(33, v, 4);
    }
    // These flags are cleared directly in the list, without an element.
    for (int& flag : a->asf) flag = 0;
    if (a->line_cap != 3 || a->line_dash_cap != 3) s.ix2(37, 3, 3);
    if (a->line_join != 3) s.ix(38, 3);
    if (a->line_continuation != 1) s.ix(39, 1);
    if (a->line_initial_offset != 0) s.real(40, 0.0);
    if (a->restricted_text_type != dara_default_restricted_text_type)
        s.ix(42, dara_default_restricted_text_type);
    if (a->edge_cap != 1 || a->edge_dash_cap != 1) s.ix2(44, 1, 1);
    if (a->edge_join != 1) s.ix(45, 1);
    if (a->edge_continuation != 1) s.ix(46, 1);
    if (ne(a->edge_initial_offset, 0.0)) s.real(47, 0.0);
    if (a->symbol_colour.index != 1) s.colour(49);
}

}  // namespace

// Appends the body to those stored before, so several replacement elements add up. An empty body
// is accepted with 0; one that does not fit returns -1 and leaves the store as it was.
int dara_store_defaults(dara_defaults_store* store, const dara_item* item, long length) {
    if (!store || !item || !item->cursor || length <= 0) return 0;
    const bool text = item->encoding == DARA_CLEAR_TEXT;
    // The stated length may exceed what the item really holds, so the smaller of the two is
    // copied.
    const long have = std::min<long>(length, std::max<long>(item->remaining, 0));
    // A binary body of 7 bytes takes 8, which keeps the next one at an even offset for `walk`.
    // Text needs no padding.
    const long padded = text ? have : have + (have & 1);
    if (store->held + padded > DARA_DEFAULTS_CAPACITY) {
        log_report(100, " Defaults replacement list exceeds space, count=%ld\n", padded);
        return -1;
    }
    std::memcpy(store->bytes + store->held, item->cursor, static_cast<std::size_t>(have));
    if (padded > have) store->bytes[store->held + have] = 0;
    store->held += padded;
    // One clear-text body marks the whole store as clear text, and it stays so until the store is
    // reset.
    if (text) store->clear_text = 1;
    return 0;
}

// Returns the position behind the element, or 0 when there is none or it cannot be read. `status`
// is set to non-zero only when memory runs out, which lets `walk` tell that failure from the end.
long dara_ct_defaults_item(const unsigned char* text, long held, long position, int* cls, int* id,
                           long* length, dara_item** item, int* status) {
    *status = 0;
    long pos = position;
    while (pos < held && is_blank(text[pos])) pos++;
    if (pos >= held) return 0;
    // A temporary source over the stored bytes, with no read function, leaves the run's own source
    // and its position alone.
    dara_source_state source = {nullptr, text, held, pos};
    const int rc = get_cgm_item(&source, cls, id, length, item);
    if (rc == DARA_READ_NO_MEMORY) {
        *status = DARA_ST_NO_MEMORY;
        return 0;
    }
    if (rc != DARA_READ_OK) return 0;
    return source.position;
}

int dara_defaults_element(DARaCtrl* ctrl, int cls, int id, long length, dara_item* item) {
    return dara_man(ctrl, cls, id, static_cast<int>(std::clamp<long>(length, 0, INT32_MAX)), item);
}

// Works in two passes. The first applies everything but attributes, then a missing extent, clip
// and clip indicator are filled in and the attributes reset; the second applies the attribute
// defaults. With a single pass the resets would overwrite the attributes the metafile asked for.
int dara_replay_defaults(DARaCtrl* ctrl, long held, const unsigned char* store, int clear_text,
                         double extent[4], double clip[4], int* scaling_mode, double* metric_scale) {
    bool have_extent = false, have_clip = false, have_indicator = false;
    held = std::clamp<long>(held, 0, DARA_DEFAULTS_CAPACITY);
    int status = walk(store, held, clear_text, [&](int cls, int id, long length, dara_item* item) {
        // Attributes follow the resets below. Delimiters are no defaults: a BEGIN PICTURE BODY
        // replayed from here would open the device behind the picture's back.
        if (cls == 5 || cls == 0) return;
        if (cls == 2 && id == 1) {
            dara_item copy = *item;
            dara_item* p = &copy;
            int mode = 0;
            double factor = 1.0;
            dara_d_scaling(&p, &mode, &factor);
            *scaling_mode = mode;
            *metric_scale = factor;
            dara_ds.scaling_mode = mode;
            dara_ds.scale_factor = factor;
        } else if (cls == 2 && id == 6) {
            // The decoding stands before the `||` so that it runs for every extent element: the
            // last one wins, and a bad one does not undo the flag.
            have_extent = decode4(item, extent) || have_extent;
        } else if (cls == 3 && id == 5) {
            have_clip = decode4(item, clip) || have_clip;
        } else if (cls == 3 && id == 6) {
            have_indicator = true;
        }
        const int s = dara_defaults_element(ctrl, cls, id, length, item);
        // Refused elements and status 7 pass without a message. Other failures are logged, and the
        // replay goes on in each case.
        if (s != 0 && s != DARA_ST_REFUSED && s != 7)
            log_report(100, "error during defaults replacements (%ld)\n", static_cast<long>(s));
    });
    if (status != 0) return status;

    cgmState* st = dara_cur_state;
    if (!have_extent) {
        // Real VDC run from 0 to 1, integer VDC from 0 to 32767.
        const double top = dara_ds.vdc_type == 1 ? 1.0 : 32767.0;
        const double def[4] = {0, 0, top, top};
        std::memcpy(extent, def, sizeof def);
        // The caller's array is filled in any case, but an element is sent only when the current
        // state holds something else.
        if (st && std::memcmp(st->vdc_extent, def, sizeof def) != 0) {
            dara_ds_float64();
            dara_ebuf buf = {};
            int rc = dara_e_begin(&buf, 2, 6);
            if (rc == 0) rc = dara_e_vdc(extent, &buf, 4, dara_ds);
            dara_send_built(ctrl, &buf, rc);
            dara_ds_restore();
        }
    }
    // Without a clip of its own the picture is clipped to its extent, so this must follow the
    // extent step. The caller's `clip` is not filled here and keeps the zeros begin_picture gave
    // it.
    if (!have_clip && st && std::memcmp(st->vdc_clip, st->vdc_extent, sizeof st->vdc_clip) != 0) {
        dara_ds_float64();
        dara_ebuf buf = {};
        int rc = dara_e_begin(&buf, 3, 5);
        if (rc == 0) rc = dara_e_vdc(extent, &buf, 4, dara_ds);
        dara_send_built(ctrl, &buf, rc);
        dara_ds_restore();
    }
    // Clipping is on by default, but an earlier picture or dara_draw_stamp may have left it off.
    if (!have_indicator && dara_cur_attr && dara_cur_attr->clip_indicator == 0) {
        dara_ebuf buf = {};
        const int on = 1;
        int rc = dara_e_begin(&buf, 3, 6);
        if (rc == 0) rc = dara_e_i(&on, &buf, 1, 16);
        dara_send_built(ctrl, &buf, rc);
    }
    reset_attributes(ctrl, extent);

    // The stored bytes are read again from the start, now for the attributes alone, with the
    // descriptor and extent settled.
    return walk(store, held, clear_text, [&](int cls, int id, long length, dara_item* item) {
        if (cls != 5) return;
        const int s = dara_defaults_element(ctrl, cls, id, length, item);
        if (s != 0 && s != DARA_ST_REFUSED && s != 7)
            log_report(100, "error processing defaults replacements (%ld)\n", static_cast<long>(s));
    });
}
