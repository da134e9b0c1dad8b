// Control elements (class 3).
#include "base/be_numbers.h"
#include "cgmwriter/cgmlib_internal.h"

namespace {

// Selection mode 0 or 1, else the colour cannot be encoded.
int colour_mode_check(const cgmlib_context* c) {
    return c->encoding.selection_mode == 0 || c->encoding.selection_mode == 1 ? 0 : CGMLIB_PARAMETER;
}

// Only warns, so the element is still written with whatever widths were given. Form 1 passes
// silently with 16 and 16, form 0 with 9 and 23; any other form warns whatever its widths.
void real_precision_checks(cgmlib_context* c, const char* source, int form, int first, int second) {
    cgmlib_warn(c, source,
                form == 1   ? !(first == 16 && second == 16)
                : form == 0 ? !(first == 9 && second == 23)
                            : true);
}

}  // namespace

// The key a colour writer compares: the index in indexed mode, the three
// components in direct mode.
void cgmlib_colour_key(const cgmlib_context* c, const int* colour, double key[3]) {
    // The -1 fillers give indexed colours a key of the same three values, so a change in red,
    // green or blue alone still compares equal in indexed mode. Colour {5, 10, 20, 30} gives 5,
    // -1, -1 when indexed and 10, 20, 30 when direct.
    if (c->encoding.selection_mode == 1) {
        for (int i = 0; i < 3; ++i) key[i] = colour[1 + i];
    } else {
        key[0] = colour[0];
        key[1] = key[2] = -1;
    }
}

// `colour` holds index, red, green, blue in that order. `slot` must be a real cache slot, since
// the short path indexes the flags and the cache with it unchecked.
int cgmlib_colour_element(cgmlib_context* c, const char* source, int code, int cls, int id, int slot,
                          const int* colour) {
    if (!c) return CGMLIB_NO_MEMORY;
    // The key of cgmlib_colour_key, computed here into registers: filled
    // through memory by a call and read back at once it stalled every colour.
    const bool direct = c->encoding.selection_mode == 1;
    const double k0 = direct ? colour[1] : colour[0];
    const double k1 = direct ? colour[2] : -1;
    const double k2 = direct ? colour[3] : -1;
    const int bits = direct ? c->encoding.color_bits : c->encoding.color_index_bits;
    // The usual case, taking the general steps below without their
    // generality: an admitted element in a valid mode at a byte width, with
    // the buffer reserved. Anything else goes the general way, which
    // answers the same for these.
    if ((direct || c->encoding.selection_mode == 0) &&
        (bits == 8 || bits == 16 || bits == 24 || bits == 32) && c->buffer && c->buffer_units >= 100 &&
        cgmlib_check_element(c, code) == 0) {
        if (c->picture_flags[slot] && c->cache[slot][0] == k0 && c->cache[slot][1] == k1 &&
            c->cache[slot][2] == k2)
            return cgmlib_report_status(c, source, CGMLIB_REDUNDANT);
        // Built in the output stream's room when it has some, else in the
        // element buffer; an overflow (reported before the write) always
        // takes the element buffer.
        unsigned char* room = cgmlib_stream_room(c, 32);
        // The longest element built here is 4 header bytes plus three 4-byte components, 16 bytes,
        // so more than 32 free bytes always suffice. Asking for the room may drain the output
        // buffer; if that fails the element buffer is used.
        unsigned char* b = room ? room : c->buffer;
        // Class sits in the top four bits, the id in the next seven, and 31 in the low five says
        // that the length follows in its own word. Class 3, id 3 gives 12288 + 96 + 31 = 0x307F.
        const unsigned header = static_cast<unsigned>(cls) * 4096u + static_cast<unsigned>(id) * 32u + 31u;
        const int bytes = bits / 8, n = direct ? 3 : 1;
        b[0] = static_cast<unsigned char>(header >> 8);
        b[1] = static_cast<unsigned char>(header & 0xFF);
        b[2] = 0;
        b[3] = static_cast<unsigned char>(n * bytes);
        // Shifted in 64 bits because a 32-bit shift by 32 would be undefined. At 32 bits no value
        // can exceed the maximum.
        const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
        const int* values = direct ? colour + 1 : colour;
        long overflow = 0;
        for (int k = 0; k < n; ++k) {
            // A negative component turns into a large unsigned value, so -1 counts as an overflow
            // at 8, 16 or 24 bits but not at 32. An overflowing value is still stored: 300 at one
            // byte becomes 44.
            const auto v = static_cast<std::uint32_t>(values[k]);
            if (v > max) ++overflow;
            if (bytes == 1)
                b[4 + k] = static_cast<unsigned char>(v);
            else
                be_store(b + 4 + k * bytes, v, bytes);
        }
        if (room && overflow == 0) {
            // Elements end on an even byte, yet the length word leaves the filler out. Three 8-bit
            // components give length 3, a filler at b[7] and an advance of 8 bytes.
            const int length = n * bytes;
            if (length & 1) b[4 + length] = 0;  // the filler byte
            cgmlib_stream_advance(c, 4 + length + (length & 1));
            cgmlib_written_directly(c);
            c->cache[slot][0] = k0;
            c->cache[slot][1] = k1;
            c->cache[slot][2] = k2;
            c->picture_flags[slot] = 1;
            return 0;
        }
        // Nothing was advanced, so the bytes in the room are simply abandoned. The rebuild is
        // needed because cgmlib_finish measures and sends the element from c->buffer.
        if (room) {
            // Built again in the element buffer.
            b = c->buffer;
            b[0] = static_cast<unsigned char>(header >> 8);
            b[1] = static_cast<unsigned char>(header & 0xFF);
            b[2] = 0;
            b[3] = static_cast<unsigned char>(n * bytes);
            for (int k = 0; k < n; ++k)
                be_store(b + 4 + k * bytes, static_cast<std::uint32_t>(values[k]), bytes);
        }
        // This path skips cgmlib_start, so it must reset the element state itself; a flag left
        // over from an earlier element would make cgmlib_finish fail this one. A nonzero overflow
        // count makes cgmlib_end report CGMLIB_OVERFLOW and then write anyway.
        c->overflow_count = overflow;
        c->partition_write_failed = 0;
        c->encode_failed = 0;
        c->spilled = 0;
        const int status = cgmlib_end(c, source, b + 2);
        // The key is remembered only after a successful write, so repeating a failed call is not
        // answered as redundant.
        if (status == 0) {
            c->cache[slot][0] = k0;
            c->cache[slot][1] = k1;
            c->cache[slot][2] = k2;
            c->picture_flags[slot] = 1;
        }
        return cgmlib_report_status(c, source, status);
    }
    // A refused element also arrives here: the short path discards the refusal, and cgmlib_element
    // checks again and reports it.
    return cgmlib_element(
        c, source, code, cls, id, 100, slot, {k0, k1, k2}, true, [&] { return colour_mode_check(c); },
        [&](unsigned char** part) { return cgmlib_e_co(c, colour, part); });
}

int vdc_integer_precision(cgmlib_context* c, int bits) {
    const char* source = "source\\vdc_integer_precision";
    const int status = cgmlib_element(
        c, source, CGMLIB_E_VDC_INTEGER_PRECISION, 3, 1, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            cgmlib_warn(c, source, c->profile != CGMLIB_MODEL && bits != 16 && bits != 32);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_int(c, &bits, part, 1); });
    // The new width takes effect only once its element is written, keeping the encoder in step
    // with the output. The byte size follows only while VDCs are integers: 16 bits make it 2.
    if (status == 0) {
        c->encoding.vdc_integer_bits = bits;
        if (c->encoding.vdc_kind == 0) c->encoding.vdc_bytes = bits / 8;
    }
    return status;
}

int vdc_real_precision(cgmlib_context* c, int form, int first, int second) {
    const char* source = "source\\vdc_real_precision";
    const int status = cgmlib_element(
        c, source, CGMLIB_E_VDC_REAL_PRECISION, 3, 2, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            if (c->profile != CGMLIB_MODEL) real_precision_checks(c, source, form, first, second);
            return 0;
        },
        [&](unsigned char** part) {
            // The form goes first, then the two widths.
            cgmlib_e_enum(c, &form, part, 1);
            const int widths[2] = {first, second};
            return cgmlib_e_int(c, widths, part, 2);
        });
    if (status == 0) {
        cgmlib_encoding& e = c->encoding;
        e.vdc_real_form = form;
        e.vdc_real_widths[0] = first;
        e.vdc_real_widths[1] = second;
        // Widths 9 and 23 add up to 32 bits, so 4 bytes; with integer VDCs the size stays
        // untouched until the kind changes.
        if (e.vdc_kind == 1) e.vdc_bytes = cgmlib_real_bytes(first, second);
    }
    return status;
}

// The unnamed last argument is ignored, so the 255 passed by auxiliary_color_rgb has no effect.
int auxiliary_color(cgmlib_context* c, int index, int red, int green, int blue, int) {
    const int colour[4] = {index, red, green, blue};
    return cgmlib_colour_element(c, "source\\auxiliary_color", CGMLIB_E_AUXILIARY_COLOR, 3, 3,
                                 CGMLIB_C_AUXILIARY_COLOR, colour);
}

int auxiliary_color_rgb(cgmlib_context* c, int index, int red, int green, int blue) {
    return auxiliary_color(c, index, red, green, blue, 255);
}

// The reservation comes before the comparison, so even a redundant call can fail with
// CGMLIB_NO_MEMORY.
int transparency(cgmlib_context* c, int on) {
    return cgmlib_element(c, "source\\transparency", CGMLIB_E_TRANSPARENCY, 3, 4, 100, CGMLIB_C_TRANSPARENCY,
                          {double(on)}, true, cgmlib_no_checks(),
                          [&](unsigned char** part) { return cgmlib_e_enum(c, &on, part, 1); });
}

int clip_rectangle(cgmlib_context* c, double x1, double y1, double x2, double y2) {
    const char* source = "source\\clip_rectangle";
    const double v[4] = {x1, y1, x2, y2};
    if (!c) return CGMLIB_NO_MEMORY;
    int status = cgmlib_check_element(c, CGMLIB_E_CLIP_RECTANGLE);
    if (status != 0) return cgmlib_report_status(c, source, status);
    // A rectangle without width or height only draws a warning, and it does so even when the call
    // then turns out redundant.
    cgmlib_warn(c, source, x1 == x2 || y1 == y2);
    // Corners are compared exactly and in order: 0, 0, 10, 10 and 10, 10, 0, 0 count as different
    // rectangles.
    if (c->extent[0] == x1 && c->extent[1] == y1 && c->extent[2] == x2 && c->extent[3] == y2)
        return cgmlib_report_status(c, source, CGMLIB_REDUNDANT);
    status = cgmlib_element(c, source, CGMLIB_E_CLIP_RECTANGLE, 3, 5, 100, CGMLIB_NO_CACHE, {}, false,
                            cgmlib_no_checks(),
                            [&](unsigned char** part) { return cgmlib_e_vdc_d(c, v, part, 4); });
    // Stored only once written, so that a retry after a failed write writes it.
    if (status == 0)
        for (int i = 0; i < 4; ++i) c->extent[i] = v[i];
    return status;
}

int clip_indicator(cgmlib_context* c, int on) {
    const char* source = "source\\clip_indicator";
    if (!c) return CGMLIB_NO_MEMORY;
    int status = cgmlib_check_element(c, CGMLIB_E_CLIP_INDICATOR);
    if (status != 0) return cgmlib_report_status(c, source, status);
    if (cgmlib_reserve(c, 100) != 0) return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    // Compared with the value last written in this picture (on at BEGIN PICTURE).
    if (c->cache[CGMLIB_C_CLIP_INDICATOR][0] == on) return cgmlib_report_status(c, source, CGMLIB_REDUNDANT);
    // Passed without a cache slot because cgmlib_cache_equal finds nothing equal until the picture
    // flag is set, whereas the comparison above must also hold before the first write.
    status = cgmlib_element(c, source, CGMLIB_E_CLIP_INDICATOR, 3, 6, 100, CGMLIB_NO_CACHE, {}, false,
                            cgmlib_no_checks(),
                            [&](unsigned char** part) { return cgmlib_e_enum(c, &on, part, 1); });
    if (status == 0) {
        c->cache[CGMLIB_C_CLIP_INDICATOR][0] = on;
        c->picture_flags[CGMLIB_C_CLIP_INDICATOR] = 1;
    }
    return status;
}

int new_region(cgmlib_context* c) {
    if (!c) return CGMLIB_NO_MEMORY;
    return cgmlib_empty_element(c, CGMLIB_E_NEW_REGION, 3, 10, "source\\new_region");
}

// Nothing is cached, so repeating the same pair writes it again. The CALS profile gets a warning,
// not a refusal.
int protection_region_indicator(cgmlib_context* c, int region, int indicator) {
    const char* source = "source\\protection_region_indicator";
    const int v[2] = {region, indicator};
    return cgmlib_element(
        c, source, CGMLIB_E_PROTECTION_INDICATOR, 3, 17, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            cgmlib_warn(c, source, c->profile == CGMLIB_CALS);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_index(c, v, part, 2); });
}

// The limit is compared exactly, and a NaN never equals the cached value, so it is never treated
// as redundant.
int mitre_limit(cgmlib_context* c, double limit) {
    return cgmlib_element(c, "source\\mitre_limit", CGMLIB_E_MITRE_LIMIT, 3, 19, 100, CGMLIB_C_MITRE_LIMIT,
                          {limit}, false, cgmlib_no_checks(),
                          [&](unsigned char** part) { return cgmlib_e_real(c, &limit, part, 1); });
}

int transparent_cell_color(cgmlib_context* c, int indicator, int index, int red, int green, int blue, int) {
    if (!c) return CGMLIB_NO_MEMORY;
    const int colour[4] = {index, red, green, blue};
    double key[3];
    // Reads the selection mode from the context, hence the null check before it, ahead of the one
    // in cgmlib_element.
    cgmlib_colour_key(c, colour, key);
    return cgmlib_element(
        c, "source\\transparent_cell_color", CGMLIB_E_TRANSPARENT_CELL_COLOR, 3, 20, 100,
        CGMLIB_C_TRANSPARENT_CELL_COLOR, {double(indicator), key[0], key[1], key[2]}, false,
        [&] { return colour_mode_check(c); },
        [&](unsigned char** part) {
            // The indicator precedes the colour, both here and in the key. Indicator 1 with index
            // 5 in indexed mode is cached as 1, 5, -1, -1, so changing either one writes the
            // element again.
            cgmlib_e_enum(c, &indicator, part, 1);
            return cgmlib_e_co(c, colour, part);
        });
}

int transparent_cell_color_rgb(cgmlib_context* c, int indicator, int index, int red, int green, int blue) {
    return transparent_cell_color(c, indicator, index, red, green, blue, 255);
}
