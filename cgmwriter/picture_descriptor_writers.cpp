// Picture descriptor elements (class 2).
#include "cgmwriter/cgmlib_internal.h"

namespace {

// The output position at which the next element starts, after a flush; -1
// when it cannot be taken.
std::int64_t output_position(cgmlib_context* c) {
    if (!c->output || cgmlib_flush(c) != 0) return -1;
    return static_cast<std::int64_t>(ftello(c->output));
}

int mode_element(cgmlib_context* c, const char* source, int code, int id, int mode, int slot_flag) {
    return cgmlib_element(
        c, source, code, 2, id, 100, CGMLIB_NO_CACHE, {}, false,
        [&] { return slot_flag ? CGMLIB_REDUNDANT : 0; },
        [&](unsigned char** part) { return cgmlib_e_enum(c, &mode, part, 1); });
}

}  // namespace

// The factor of SCALING MODE: always an IEEE single, whatever the real
// precision, as every reader of ours (the interpreter, the scan) takes it; a
// double under real widths 12 and 52 would be read as two floats.
long cgmlib_scaling_parameters(cgmlib_context* c, int mode, double factor, unsigned char** part) {
    cgmlib_e_enum(c, &mode, part, 1);
    const int single[2] = {9, 23};
    const int saved = c->vdc_conversion;
    c->vdc_conversion = 0;
    const long r = cgmlib_e_float(c, &factor, part, 1, single);
    c->vdc_conversion = saved;
    return r;
}

int scaling_mode(cgmlib_context* c, int mode, double factor) {
    std::int64_t position = 0;
    const int status = cgmlib_element(
        c, "source\\scaling_mode", CGMLIB_E_SCALING_MODE, 2, 1, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            position = output_position(c);
            return position < 0 ? CGMLIB_WRITE : 0;
        },
        [&](unsigned char** part) {
            const long r = cgmlib_scaling_parameters(c, mode, factor, part);
            c->scaling_mode_length = 4 + (((*part)[0] & 0x7F) << 8 | (*part)[1]);
            return r;
        });
    if (status == 0) c->scaling_mode_position = position;
    return status;
}

int color_selection_mode(cgmlib_context* c, int mode) {
    const int status =
        mode_element(c, "source\\color_selection_mode", CGMLIB_E_COLOR_SELECTION_MODE, 2, mode, 0);
    if (status == 0) {
        c->encoding.selection_mode = mode;
        // Colours compare by index or by components after a mode change.
        for (int slot : {CGMLIB_C_LINE_COLOR, CGMLIB_C_TEXT_COLOR, CGMLIB_C_FILL_COLOR, CGMLIB_C_EDGE_COLOR,
                         CGMLIB_C_AUXILIARY_COLOR, CGMLIB_C_TRANSPARENT_CELL_COLOR})
            c->picture_flags[slot] = 0;
    }
    return status;
}

int line_width_specification_mode(cgmlib_context* c, int mode) {
    const int status =
        mode_element(c, "source\\line_width_specification_mode", CGMLIB_E_LINE_WIDTH_MODE, 3, mode,
                     c && c->line_width_mode_written && c->encoding.line_width_mode == mode);
    if (status == 0) {
        c->encoding.line_width_mode = mode;
        c->line_width_mode_written = 1;
        c->picture_flags[CGMLIB_C_LINE_WIDTH] = 0;
    }
    return status;
}

int marker_size_specification_mode(cgmlib_context* c, int mode) {
    const int status =
        mode_element(c, "source\\marker_size_specification_mode", CGMLIB_E_MARKER_SIZE_MODE, 4, mode, 0);
    if (status == 0) c->encoding.marker_size_mode = mode;
    return status;
}

int edge_width_specification_mode(cgmlib_context* c, int mode) {
    const int status =
        mode_element(c, "source\\edge_width_specification_mode", CGMLIB_E_EDGE_WIDTH_MODE, 5, mode,
                     c && c->edge_width_mode_written && c->encoding.edge_width_mode == mode);
    if (status == 0) {
        c->encoding.edge_width_mode = mode;
        c->edge_width_mode_written = 1;
        c->picture_flags[CGMLIB_C_EDGE_WIDTH] = 0;
    }
    return status;
}

int vdc_extent(cgmlib_context* c, double x1, double y1, double x2, double y2) {
    const char* source = "source\\vdc_extent";
    const double v[4] = {x1, y1, x2, y2};
    std::int64_t position = 0;
    const int status = cgmlib_element(
        c, source, CGMLIB_E_VDC_EXTENT, 2, 6, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            cgmlib_warn(c, source, c->profile != CGMLIB_PIP && (x1 == x2 || y1 == y2));
            position = output_position(c);
            return position < 0 ? CGMLIB_WRITE : 0;
        },
        [&](unsigned char** part) {
            const long r = cgmlib_e_vdc_d(c, v, part, 4);
            c->vdc_extent_length = 4 + (((*part)[0] & 0x7F) << 8 | (*part)[1]);
            return r;
        });
    if (status == 0) {
        c->vdc_extent_position = position;
        for (int i = 0; i < 4; ++i) c->extent[i] = v[i];
    }
    return status;
}

int background_color(cgmlib_context* c, int red, int green, int blue, int) {
    const int rgb[3] = {red, green, blue};
    return cgmlib_element(c, "source\\background_color", CGMLIB_E_BACKGROUND_COLOR, 2, 7, 100,
                          CGMLIB_NO_CACHE, {}, false, cgmlib_no_checks(),
                          [&](unsigned char** part) { return cgmlib_e_cd(c, rgb, part, 1); });
}

int background_color_rgb(cgmlib_context* c, int red, int green, int blue) {
    return background_color(c, red, green, blue, 255);
}

int interior_style_specification_mode(cgmlib_context* c, int mode) {
    const int status = mode_element(c, "source\\interior_style_specification_mode",
                                    CGMLIB_E_INTERIOR_STYLE_MODE, 16, mode, 0);
    if (status == 0) {
        c->encoding.interior_style_mode = mode;
        c->picture_flags[CGMLIB_C_INTERIOR_STYLE] = 0;
    }
    return status;
}

int line_edge_type_definition(cgmlib_context* c, int line_type, double repeat_length, int count,
                              const int* dashes) {
    const char* source = "source\\line_edge_type_definition";
    return cgmlib_element(
        c, source, CGMLIB_E_LINE_EDGE_TYPE_DEFINITION, 2, 17,
        100 + (count > 0 && count < 16000 ? 2 * count : 0), CGMLIB_NO_CACHE, {}, false,
        [&] {
            if (count < 0 || (count > 0 && !dashes)) return CGMLIB_PARAMETER;
            cgmlib_warn(c, source, c->profile == CGMLIB_CALS);
            return 0;
        },
        [&](unsigned char** part) {
            cgmlib_e_index(c, &line_type, part, 1);
            cgmlib_e_width(c, &repeat_length, part, 1, c->encoding.line_width_mode);
            return count > 0 ? cgmlib_e_int(c, dashes, part, count) : 0;
        });
}
