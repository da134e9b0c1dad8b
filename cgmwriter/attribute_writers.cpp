// Attribute elements (class 5).
#include <vector>

#include "base/be_numbers.h"

#include "cgmwriter/cgmlib_internal.h"

namespace {

// A cached element of one index (IX) or enumeration (E).
int one_int(cgmlib_context* c, const char* source, int code, int id, int slot, int value, bool enumeration,
            bool warn) {
    // The int is widened to double because cgmlib_element takes its comparison values as doubles,
    // and a 32-bit int fits in one exactly. The callbacks capture by reference, so they are only
    // usable while this call is running.
    return cgmlib_element(
        c, source, code, 5, id, 100, slot, {double(value)}, false,
        [&] {
            // The caller has already decided whether the value is out of range. This check only
            // passes that flag on and returns 0, so a doubtful value is warned about and not
            // refused.
            cgmlib_warn(c, source, warn);
            return 0;
        },
        [&](unsigned char** part) {
            return enumeration ? cgmlib_e_enum(c, &value, part, 1) : cgmlib_e_index(c, &value, part, 1);
        });
}

// Same path as one_int for a single real. The caller works out warn, since the limits depend on
// the profile and differ per element.
int one_real(cgmlib_context* c, const char* source, int code, int id, int slot, double value, bool warn) {
    return cgmlib_element(
        c, source, code, 5, id, 100, slot, {value}, false,
        [&] {
            cgmlib_warn(c, source, warn);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_real(c, &value, part, 1); });
}

// The length of the list sets how many coordinates are encoded: 1 for a height, 2 for a reference
// point, 4 for an orientation. The list's storage belongs to the caller's expression, so v must
// not be kept after this returns.
int vdcs(cgmlib_context* c, const char* source, int code, int id, int slot, std::initializer_list<double> v,
         bool warn) {
    return cgmlib_element(
        c, source, code, 5, id, 100, slot, v, true,
        [&] {
            cgmlib_warn(c, source, warn);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_vdc_d(c, v.begin(), part, static_cast<int>(v.size())); });
}

// Unlike the helpers above, this one refuses bad input: a negative width gives CGMLIB_PARAMETER,
// while zero is accepted. The mode comes from the caller because lines and edges have separate
// width modes.
int width(cgmlib_context* c, const char* source, int code, int id, int slot, double value, int mode) {
    return cgmlib_element(
        c, source, code, 5, id, 100, slot, {value}, false, [&] { return value < 0 ? CGMLIB_PARAMETER : 0; },
        [&](unsigned char** part) { return cgmlib_e_width(c, &value, part, 1, mode); });
}

int two_index(cgmlib_context* c, const char* source, int code, int id, int slot, int a, int b, bool warn) {
    // cgmlib_e_index reads a run of ints through a pointer, so the pair is placed in one array in
    // output order, a before b.
    const int v[2] = {a, b};
    return cgmlib_element(
        c, source, code, 5, id, 100, slot, {double(a), double(b)}, false,
        [&] {
            cgmlib_warn(c, source, warn);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_index(c, v, part, 2); });
}

// Both limits are inside the range: outside(6, 1, 6) is false and outside(7, 1, 6) is true.
bool outside(int v, int low, int high) {
    return v < low || v > high;
}

}  // namespace

int line_type(cgmlib_context* c, int type) {
    return one_int(c, "source\\line_type", CGMLIB_E_LINE_TYPE, 2, CGMLIB_C_LINE_TYPE, type, false, false);
}

int line_width(cgmlib_context* c, double w) {
    // The null test has to come first because the width mode is read from c while the arguments
    // are being built. Functions here that read nothing from c pass it on untested.
    if (!c) return CGMLIB_NO_MEMORY;
    return width(c, "source\\line_width", CGMLIB_E_LINE_WIDTH, 3, CGMLIB_C_LINE_WIDTH, w,
                 c->encoding.line_width_mode);
}

int line_color(cgmlib_context* c, int index, int red, int green, int blue, int) {
    // Index first, then red, green and blue: this is the layout cgmlib_colour_element is given by
    // each colour setter here. Both forms are always handed over, and the unnamed last parameter
    // is ignored.
    const int colour[4] = {index, red, green, blue};
    return cgmlib_colour_element(c, "source\\line_color", CGMLIB_E_LINE_COLOR, 5, 4, CGMLIB_C_LINE_COLOR,
                                 colour);
}

int line_color_rgb(cgmlib_context* c, int index, int red, int green, int blue) {
    // The 255 only fills the ignored last parameter, so this gives the same result as calling
    // line_color with any other value there.
    return line_color(c, index, red, green, blue, 255);
}

int font_index(cgmlib_context* c, int index) {
    return one_int(c, "source\\font_index", CGMLIB_E_FONT_INDEX, 10, CGMLIB_C_FONT_INDEX, index, false,
                   false);
}

int character_expansion_factor(cgmlib_context* c, double factor) {
    if (!c) return CGMLIB_NO_MEMORY;
    // Under CGMLIB_PIP only a negative factor is warned about; every other profile warns outside
    // 0.1 to 10. A factor of 0.05 is therefore silent under CGMLIB_PIP and warned about elsewhere.
    const bool warn = c->profile == CGMLIB_PIP ? factor < 0 : (factor < 0.1 || factor > 10);
    return one_real(c, "source\\character_expansion_factor", CGMLIB_E_EXPANSION, 12, CGMLIB_C_EXPANSION,
                    factor, warn);
}

int character_spacing(cgmlib_context* c, double spacing) {
    if (!c) return CGMLIB_NO_MEMORY;
    // The limits -1 and 5 are themselves accepted, and CGMLIB_PIP has no limit here.
    const bool warn = c->profile != CGMLIB_PIP && (spacing < -1 || spacing > 5);
    return one_real(c, "source\\character_spacing", CGMLIB_E_SPACING, 13, CGMLIB_C_SPACING, spacing, warn);
}

int text_color(cgmlib_context* c, int index, int red, int green, int blue, int) {
    const int colour[4] = {index, red, green, blue};
    return cgmlib_colour_element(c, "source\\text_color", CGMLIB_E_TEXT_COLOR, 5, 14, CGMLIB_C_TEXT_COLOR,
                                 colour);
}

int text_color_rgb(cgmlib_context* c, int index, int red, int green, int blue) {
    return text_color(c, index, red, green, blue, 255);
}

int character_height(cgmlib_context* c, double height) {
    if (!c) return CGMLIB_NO_MEMORY;
    // Only these two profiles set a minimum. A height of 0.5 raises the warning there but is not
    // refused by the check in vdcs.
    const bool warn = (c->profile == CGMLIB_CALS || c->profile == CGMLIB_PIP) && height < 1;
    return vdcs(c, "source\\character_height", CGMLIB_E_CHARACTER_HEIGHT, 15, CGMLIB_C_CHARACTER_HEIGHT,
                {height}, warn);
}

int character_orientation(cgmlib_context* c, double up_x, double up_y, double base_x, double base_y) {
    return vdcs(c, "source\\character_orientation", CGMLIB_E_ORIENTATION, 16, CGMLIB_C_ORIENTATION,
                {up_x, up_y, base_x, base_y}, false);
}

int text_path(cgmlib_context* c, int path) {
    return one_int(c, "source\\text_path", CGMLIB_E_TEXT_PATH, 17, CGMLIB_C_TEXT_PATH, path, true, false);
}

int text_alignment(cgmlib_context* c, int horizontal, int vertical, float continuous_h, float continuous_v) {
    const int e[2] = {horizontal, vertical};
    // The floats are widened to double because cgmlib_e_real reads doubles. The same widened
    // values go into the comparison list.
    const double r[2] = {continuous_h, continuous_v};
    return cgmlib_element(c, "source\\text_alignment", CGMLIB_E_TEXT_ALIGNMENT, 5, 18, 100,
                          CGMLIB_C_TEXT_ALIGNMENT, {double(horizontal), double(vertical), r[0], r[1]}, false,
                          cgmlib_no_checks(), [&](unsigned char** part) {
                              // Both encoders write through the same part pointer, so the call
                              // order is the order in the element: the two enumerations, then the
                              // two reals.
                              cgmlib_e_enum(c, e, part, 2);
                              return cgmlib_e_real(c, r, part, 2);
                          });
}

int character_set_index(cgmlib_context* c, int index) {
    if (!c) return CGMLIB_NO_MEMORY;
    // The upper limit depends on the profile: index 4 is fine under CGMLIB_PIP, warned about under
    // CGMLIB_CALS, and not judged under the others.
    const bool warn = (c->profile == CGMLIB_PIP && outside(index, 1, 6)) ||
                      (c->profile == CGMLIB_CALS && outside(index, 1, 2));
    return one_int(c, "source\\character_set_index", CGMLIB_E_CHARACTER_SET_INDEX, 19, CGMLIB_C_CHARACTER_SET,
                   index, false, warn);
}

int alternate_character_set_index(cgmlib_context* c, int index) {
    if (!c) return CGMLIB_NO_MEMORY;
    // Here both profiles share the range 1 to 2, unlike character_set_index, where CGMLIB_PIP goes
    // up to 6.
    const bool warn = (c->profile == CGMLIB_PIP || c->profile == CGMLIB_CALS) && outside(index, 1, 2);
    return one_int(c, "source\\alternate_character_set_index", CGMLIB_E_ALT_CHARACTER_SET, 20,
                   CGMLIB_C_ALT_CHARACTER_SET, index, false, warn);
}

int interior_style(cgmlib_context* c, int style) {
    return one_int(c, "source\\interior_style", CGMLIB_E_INTERIOR_STYLE, 22, CGMLIB_C_INTERIOR_STYLE, style,
                   true, false);
}

int fill_color(cgmlib_context* c, int index, int red, int green, int blue, int) {
    const int colour[4] = {index, red, green, blue};
    return cgmlib_colour_element(c, "source\\fill_color", CGMLIB_E_FILL_COLOR, 5, 23, CGMLIB_C_FILL_COLOR,
                                 colour);
}

int fill_color_rgb(cgmlib_context* c, int index, int red, int green, int blue) {
    return fill_color(c, index, red, green, blue, 255);
}

int hatch_index(cgmlib_context* c, int index) {
    return one_int(c, "source\\hatch_index", CGMLIB_E_HATCH_INDEX, 24, CGMLIB_C_HATCH_INDEX, index, false,
                   false);
}

int pattern_index(cgmlib_context* c, int index) {
    if (!c) return CGMLIB_NO_MEMORY;
    const bool pip = c->profile == CGMLIB_PIP;
    // Version 1 allows 1 to 64 and other versions 1 to 1024. CGMLIB_PIP is tested against both, so
    // the narrower range decides whatever the version. Index 100 warns in version 1 or under
    // CGMLIB_PIP, but not in version 3 under another profile.
    const bool warn = ((pip || c->version == 1) && outside(index, 1, 64)) ||
                      ((pip || c->version != 1) && outside(index, 1, 1024));
    return one_int(c, "source\\pattern_index", CGMLIB_E_PATTERN_INDEX, 25, CGMLIB_NO_CACHE, index, false,
                   warn);
}

int edge_type(cgmlib_context* c, int type) {
    return one_int(c, "source\\edge_type", CGMLIB_E_EDGE_TYPE, 27, CGMLIB_C_EDGE_TYPE, type, false, false);
}

int edge_width(cgmlib_context* c, double w) {
    if (!c) return CGMLIB_NO_MEMORY;
    return width(c, "source\\edge_width", CGMLIB_E_EDGE_WIDTH, 28, CGMLIB_C_EDGE_WIDTH, w,
                 c->encoding.edge_width_mode);
}

int edge_color(cgmlib_context* c, int index, int red, int green, int blue, int) {
    const int colour[4] = {index, red, green, blue};
    return cgmlib_colour_element(c, "source\\edge_color", CGMLIB_E_EDGE_COLOR, 5, 29, CGMLIB_C_EDGE_COLOR,
                                 colour);
}

int edge_color_rgb(cgmlib_context* c, int index, int red, int green, int blue) {
    return edge_color(c, index, red, green, blue, 255);
}

int edge_visibility(cgmlib_context* c, int on) {
    // The value is encoded as an enumeration exactly as given and is not reduced to 0 or 1 first.
    return cgmlib_element(c, "source\\edge_visibility", CGMLIB_E_EDGE_VISIBILITY, 5, 30, 100,
                          CGMLIB_C_EDGE_VISIBILITY, {double(on)}, false, cgmlib_no_checks(),
                          [&](unsigned char** part) { return cgmlib_e_enum(c, &on, part, 1); });
}

int fill_reference_point(cgmlib_context* c, double x, double y) {
    return vdcs(c, "source\\fill_reference_point", CGMLIB_E_FILL_REFERENCE, 31, CGMLIB_C_FILL_REFERENCE,
                {x, y}, false);
}

int pattern_table(cgmlib_context* c, int index, int nx, int ny, const int* colors) {
    const char* source = "source\\pattern_table";
    if (!c) return CGMLIB_NO_MEMORY;
    const bool direct = c->encoding.selection_mode == 1;
    // The value -1 marks a dimension outside 1 to 65535. The size estimate must cope with it,
    // because it is worked out before the check callback gets to refuse the call.
    const long cells = nx > 0 && ny > 0 && nx <= 65535 && ny <= 65535 ? static_cast<long>(nx) * ny : -1;
    // A direct colour takes three components per cell, an indexed one a single index.
    const long per_cell = direct ? 3L * c->encoding.direct_color_bytes : c->encoding.color_index_bytes;
    // Room for the cells, the three integers (nx, ny and the colour precision), the table index
    // and 128 spare bytes. With 16 by 16 one-byte indices and two-byte integers and index this is
    // 256 + 6 + 2 + 128 = 392. Bad dimensions get just 128. The request below is capped at
    // CGMLIB_BUFFER_CAP.
    const long units =
        cells > 0 ? cells * per_cell + 3L * c->encoding.integer_bytes + c->encoding.index_bytes + 128 : 128;
    return cgmlib_element(
        c, source, CGMLIB_E_PATTERN_TABLE, 5, 32,
        units > CGMLIB_BUFFER_CAP ? CGMLIB_BUFFER_CAP : static_cast<int>(units), CGMLIB_NO_CACHE, {}, false,
        [&] {
            // A negative cell count covers every bad value of nx and ny, so they need no tests of
            // their own here.
            if (cells < 0 || !colors) return CGMLIB_PARAMETER;
            // The flag direct treats every mode but 1 as indexed, so other modes have to be
            // refused here before anything is encoded.
            if (c->encoding.selection_mode != 0 && c->encoding.selection_mode != 1) return CGMLIB_PARAMETER;
            const int p = c->profile;
            // These two profiles expect a square of side 8, 16 or 32, so 8 by 16 is warned about.
            // The size limits of all the profiles only warn and never refuse.
            if (p == CGMLIB_MODEL || p == CGMLIB_ATA)
                cgmlib_warn(c, source, (nx != 8 && nx != 16 && nx != 32) || ny != nx);
            else if (p == CGMLIB_PIP)
                cgmlib_warn(c, source, outside(nx, 1, 128) || outside(ny, 1, 128));
            else if (p == CGMLIB_CALS)
                cgmlib_warn(c, source, outside(nx, 1, 16) || outside(ny, 1, 16));
            return 0;
        },
        [&](unsigned char** part) {
            cgmlib_e_index(c, &index, part, 1);
            // The third integer is the colour precision in bits and must match the encoder chosen
            // below: colour bits for direct, index bits for indexed.
            const int dims[3] = {nx, ny, direct ? c->encoding.color_bits : c->encoding.color_index_bits};
            cgmlib_e_int(c, dims, part, 3);
            // cgmlib_e_cd counts whole colours, as color_table shows by passing 1 for three ints.
            // In direct mode colors must therefore hold 3 * nx * ny ints, in indexed mode nx * ny.
            return direct ? cgmlib_e_cd(c, colors, part, static_cast<int>(cells))
                          : cgmlib_e_ci(c, colors, part, static_cast<int>(cells));
        });
}

// The two vectors are sizes by the interior style specification mode: VDC in
// absolute mode, reals otherwise (as readers take them).
int pattern_size(cgmlib_context* c, double height_x, double height_y, double width_x, double width_y) {
    if (!c) return CGMLIB_NO_MEMORY;
    const double v[4] = {height_x, height_y, width_x, width_y};
    return cgmlib_element(c, "source\\pattern_size", CGMLIB_E_PATTERN_SIZE, 5, 33, 100, CGMLIB_C_PATTERN_SIZE,
                          {height_x, height_y, width_x, width_y}, true, cgmlib_no_checks(),
                          [&](unsigned char** part) {
                              const int mode = c->encoding.interior_style_mode;
                              return mode == 0 ? cgmlib_e_vdc_d(c, v, part, 4) : cgmlib_e_real(c, v, part, 4);
                          });
}

int color_table(cgmlib_context* c, int start, int red, int green, int blue, int) {
    // The colour is written in direct form whatever the selection mode, since this element is what
    // gives an index its colour. One call sets one entry. The comparison list includes start, so
    // the same colour for entries 5 and 6 counts as two different values.
    const int rgb[3] = {red, green, blue};
    return cgmlib_element(c, "source\\color_table", CGMLIB_E_COLOR_TABLE, 5, 34, 100, CGMLIB_C_COLOR_TABLE,
                          {double(start), double(red), double(green), double(blue)}, false,
                          cgmlib_no_checks(), [&](unsigned char** part) {
                              cgmlib_e_ci(c, &start, part, 1);
                              return cgmlib_e_cd(c, rgb, part, 1);
                          });
}

int color_table_rgb(cgmlib_context* c, int start, int red, int green, int blue) {
    return color_table(c, start, red, green, blue, 255);
}

int line_cap(cgmlib_context* c, int cap, int dash_cap) {
    if (!c) return CGMLIB_NO_MEMORY;
    // The dash cap is only judged under CGMLIB_CALS, while cap is judged under every profile. A
    // dash cap of 4 thus warns there and nowhere else, whereas edge_cap warns about it always.
    const bool warn =
        c->profile == CGMLIB_CALS ? outside(cap, 1, 5) || outside(dash_cap, 1, 3) : outside(cap, 1, 5);
    return two_index(c, "source\\line_cap", CGMLIB_E_LINE_CAP, 37, CGMLIB_C_LINE_CAP, cap, dash_cap, warn);
}

int line_join(cgmlib_context* c, int join) {
    return one_int(c, "source\\line_join", CGMLIB_E_LINE_JOIN, 38, CGMLIB_C_LINE_JOIN, join, false,
                   outside(join, 1, 4));
}

int text_score_type(cgmlib_context* c, int count, const int* types, const int* indicators) {
    const char* source = "source\\text_score_type";
    if (!c) return CGMLIB_NO_MEMORY;
    // The cache holds the count and up to four pairs; a longer list is never
    // taken as unchanged.
    double key[CGMLIB_CACHE_VALUES] = {double(count)};
    // Null arrays are allowed for an empty list only. Bad input is not cacheable, which keeps the
    // loop below from reading through a null pointer and leaves the refusal to the check callback.
    const bool cacheable = count >= 0 && count <= 4 && (count == 0 || (types && indicators));
    for (int i = 0; cacheable && i < count; ++i) {
        key[1 + 2 * i] = types[i];
        key[2 + 2 * i] = indicators[i];
    }
    // The repeat test comes after cgmlib_check_element, so a list is reported as redundant only
    // where the element passes that check. Otherwise the call goes on to cgmlib_element for its
    // status.
    if (cacheable && cgmlib_check_element(c, CGMLIB_E_TEXT_SCORE_TYPE) == 0 &&
        cgmlib_cache_equal(c, CGMLIB_C_TEXT_SCORE, key, CGMLIB_CACHE_VALUES))
        return cgmlib_report_status(c, source, CGMLIB_REDUNDANT);
    // Four bytes are reserved per pair plus 32, so three pairs ask for 44. CGMLIB_NO_CACHE is
    // passed because this function looks after the CGMLIB_C_TEXT_SCORE slot itself.
    const int status = cgmlib_element(
        c, source, CGMLIB_E_TEXT_SCORE_TYPE, 5, 41, count > 0 && count < 8000 ? 4 * count + 32 : 32,
        CGMLIB_NO_CACHE, {}, false,
        [&] {
            if (count < 0 || (count > 0 && (!types || !indicators))) return CGMLIB_PARAMETER;
            // CGMLIB_CALS warns about this element whatever it holds. The next test is separate,
            // and it also warns about an empty list, which is still accepted.
            cgmlib_warn(c, source, c->profile == CGMLIB_CALS);
            cgmlib_warn(c, source, outside(count, 1, 4));
            return 0;
        },
        [&](unsigned char** part) {
            // Types and indicators arrive as two arrays but are written in turn, type then
            // indicator for each pair.
            for (int i = 0; i < count; ++i) {
                cgmlib_e_index(c, &types[i], part, 1);
                cgmlib_e_enum(c, &indicators[i], part, 1);
            }
            return 0L;
        });
    // The slot changes only after success, so a failed call is not remembered and can be repeated.
    // After an uncacheable list, the key of an earlier short list no longer matches the output, so
    // the slot's flag is cleared instead. Writing A, then five pairs, then A again must output the
    // second A.
    if (status == 0) {
        if (cacheable)
            cgmlib_cache_store(c, CGMLIB_C_TEXT_SCORE, key, CGMLIB_CACHE_VALUES);
        else
            c->picture_flags[CGMLIB_C_TEXT_SCORE] = 0;
    }
    return status;
}

int restricted_text_type(cgmlib_context* c, int type) {
    return one_int(c, "source\\restricted_text_type", CGMLIB_E_RESTRICTED_TEXT_TYPE, 42,
                   CGMLIB_C_RESTRICTED_TEXT_TYPE, type, false, outside(type, 1, 6));
}

int interpolated_interior(cgmlib_context* c, int style, int n, const void* points, int k,
                          const double* stages, int m, const int* indices, const int* reds, const int* greens,
                          const int* blues, const int*) {
    const char* source = "source\\interpolated_interior";
    if (!c) return CGMLIB_NO_MEMORY;
    const bool direct = c->encoding.selection_mode == 1;
    // Filled by the check callback and read by the encoding callback, so the check has to run
    // first and return 0. It is declared out here to outlive both.
    std::vector<double> sizes;
    // The request allows 16 bytes per pair of sizes plus 128, so n = 2 asks for 160. A negative n
    // or one of 2000 and up asks for the cap; the negative one is then refused by the check.
    return cgmlib_element(
        c, source, CGMLIB_E_INTERPOLATED_INTERIOR, 5, 43,
        n >= 0 && n < 2000 ? 16 * (n + 8) : CGMLIB_BUFFER_CAP, CGMLIB_NO_CACHE, {}, false,
        [&] {
            // A pointer may be null when its count is zero. points holds n pairs, that is 2 * n
            // numbers.
            if (n < 0 || k < 0 || m < 0 || (n > 0 && !points) || (k > 0 && !stages)) return CGMLIB_PARAMETER;
            // Only the arrays of the current selection mode are required: all three components for
            // direct colour, or the indices alone.
            if (m > 0 && (direct ? !(reds && greens && blues) : !indices)) return CGMLIB_PARAMETER;
            if (c->encoding.selection_mode != 0 && c->encoding.selection_mode != 1) return CGMLIB_PARAMETER;
            cgmlib_warn(c, source, c->profile == CGMLIB_ATA || c->profile == CGMLIB_CALS || k > 8);
            // Style 3 needs exactly three colours whatever k is; every other style needs one more
            // than the stages, so k = 2 needs m = 3. This follows the warning, so a call refused
            // here may already have warned.
            if (m != (style == 3 ? 3 : k + 1)) return CGMLIB_PROFILE;
            // Running out of memory becomes a status code, so this exception does not escape
            // through cgmlib_element to the caller.
            try {
                sizes.resize(2 * static_cast<std::size_t>(n));
            } catch (const std::bad_alloc&) {
                return CGMLIB_NO_MEMORY;
            }
            // points is untyped, and c->number_type says how to read it; anything but the two
            // named types is read as double. A caller whose array does not match that setting
            // would have its memory misread. The values are widened because cgmlib_e_width takes
            // doubles.
            for (int i = 0; i < 2 * n; ++i) {
                if (c->number_type == CGMLIB_INT32)
                    sizes[i] = static_cast<const std::int32_t*>(points)[i];
                else if (c->number_type == CGMLIB_FLOAT32)
                    sizes[i] = static_cast<const float*>(points)[i];
                else
                    sizes[i] = static_cast<const double*>(points)[i];
            }
            return 0;
        },
        [&](unsigned char** part) {
            // The call order is the element's layout: style, sizes, stage count, stages, colours.
            // The number of colours is not written, since it follows from style and k by the rule
            // enforced in the check.
            cgmlib_e_index(c, &style, part, 1);
            cgmlib_e_width(c, sizes.data(), part, 2 * n, c->encoding.interior_style_mode);
            cgmlib_e_int(c, &k, part, 1);
            cgmlib_e_real(c, stages, part, k);
            for (int i = 0; i < m; ++i) {
                // The arrays for the other selection mode may be null, as the check does not ask
                // for them, so their places are filled with 0.
                const int colour[4] = {indices ? indices[i] : 0, reds ? reds[i] : 0, greens ? greens[i] : 0,
                                       blues ? blues[i] : 0};
                cgmlib_e_co(c, colour, part);
            }
            return 0L;
        });
}

int interpolated_interior_ex(cgmlib_context* c, int style, int n, const void* points, int k,
                             const double* stages, int m, const int* indices, const int* reds,
                             const int* greens, const int* blues) {
    return interpolated_interior(c, style, n, points, k, stages, m, indices, reds, greens, blues, nullptr);
}

int edge_cap(cgmlib_context* c, int cap, int dash_cap) {
    // Both limits hold for every profile, so c is not read and needs no null test here.
    return two_index(c, "source\\edge_cap", CGMLIB_E_EDGE_CAP, 44, CGMLIB_C_EDGE_CAP, cap, dash_cap,
                     outside(cap, 1, 5) || outside(dash_cap, 1, 3));
}

int edge_join(cgmlib_context* c, int join) {
    return one_int(c, "source\\edge_join", CGMLIB_E_EDGE_JOIN, 45, CGMLIB_C_EDGE_JOIN, join, false,
                   outside(join, 1, 4));
}

int get_color_value_extent(cgmlib_context* c, float red, float green, float blue, int* r, int* g, int* b) {
    if (!c) return CGMLIB_NO_MEMORY;
    const float f[3] = {red, green, blue};
    int* out[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        // Each component is scaled by the width of its own extent. With an extent of 0 to 255, an
        // input of 0.2 gives about 51. Inputs are not limited to 0 to 1 first.
        float range = c->encoding.color_value_extent_max[i] - c->encoding.color_value_extent_min[i];
        // Written as a negated test so that a NaN width falls back to 255 too, along with empty
        // and reversed extents.
        if (!(range > 0)) range = 255;
        // Any output pointer may be null when the caller does not want that component.
        if (out[i]) *out[i] = be_saturate32(static_cast<double>(range) * f[i]);
    }
    return 0;
}
