// The context and the metafile and picture delimiters.
#include <cstdlib>
#include <cstring>
#include <new>

#include "cgmwriter/cgmlib_internal.h"

namespace {

// The position in this table sets the profile number: gen_lib_init stores index + 1, so "CALS" at
// index 2 becomes profile 3. The order must match the profile constants, and the search loop there
// repeats the count of 7.
const char* const kProfiles[] = {"None", "Model", "CALS", "PIP/I", "PIP", "ATA", "WebCGM"};

// A name string for BEGIN METAFILE or BEGIN PICTURE: with UTF-16 names the
// metafile name carries the ISO 2022 designation of UTF-16 in front.
std::string name_bytes(cgmlib_context* c, const void* name, bool designation) {
    std::string s = cgmlib_convert_string(c, name, c->names_utf16_active ? 1 : 0);
    // The four bytes become part of the name, so begin_metafile's check against CGMLIB_STRING_MAX
    // counts them too. The explicit length keeps the insertion independent of a terminator.
    if (designation && c->names_utf16_active) s.insert(0, "\x1B\x25\x2F\x4C", 4);
    return s;
}

int named_element(cgmlib_context* c, int cls, int id, const std::string& name, int base_units) {
    int units = base_units;
    // base_units is a floor: a short name gets the plain size, a long one its own size plus 16
    // units of slack. A unit is two bytes, so the 100 units of begin_picture are 200 bytes.
    const int need = cgmlib_string_units(name.size()) + 16;
    if (need > units) units = need;
    if (cgmlib_reserve(c, units) != 0) return CGMLIB_NO_MEMORY;
    unsigned char* part = cgmlib_start(c, cls, id);
    // The encoder receives the address of part because it may move the partition, either by
    // growing the buffer or by sending a full partition out. cgmlib_finish has to get the updated
    // pointer.
    cgmlib_e_string(c, reinterpret_cast<const unsigned char*>(name.data()), &part,
                    static_cast<long>(name.size()));
    return cgmlib_finish(c, part);
}

}  // namespace

// Both gen_lib_init and begin_metafile call this, so precisions set in one metafile do not leak
// into the next. The byte counts must agree with the bit widths, as with 16-bit integers and 2
// integer bytes, or 8-bit colours and 3 bytes for a direct colour.
void cgmlib_default_encoding(cgmlib_encoding* e) {
    *e = cgmlib_encoding{};
    e->color_index_bits = 8;
    e->color_bits = 8;
    e->index_bits = 16;
    e->integer_bits = 16;
    // Form 1 selects fixed point in cgmlib_e_real and form 0 floating point. With widths 16 and 16
    // a real takes four bytes.
    e->real_form = 1;
    e->real_widths[0] = e->real_widths[1] = 16;
    e->vdc_kind = 0;
    e->vdc_integer_bits = 16;
    e->vdc_real_form = 1;
    e->vdc_real_widths[0] = e->vdc_real_widths[1] = 16;
    e->selection_mode = 0;
    // Mode 0 makes cgmlib_e_width write a VDC value, any other mode a real. Widths and marker
    // sizes therefore start out as reals.
    e->line_width_mode = e->marker_size_mode = e->edge_width_mode = 1;
    e->interior_style_mode = 0;
    e->color_index_bytes = 1;
    e->direct_color_bytes = 3;
    e->index_bytes = 2;
    e->integer_bytes = 2;
    e->vdc_bytes = 2;
    for (int i = 0; i < 4; ++i) e->color_value_extent_max[i] = 255.0f;
    // The encoders multiply VDC values by this factor, so the zero left by the reset above would
    // turn every coordinate into 0.
    e->vdc_scale = 1.0;
    e->color_model = 1;
}

void cgmlib_clear_picture_flags(cgmlib_context* c) {
    for (int& f : c->picture_flags) f = 0;
    c->line_width_mode_written = 0;
    c->edge_width_mode_written = 0;
    // CLIP INDICATOR compares with the value last written in this picture,
    // which starts at the default (on).
    c->cache[CGMLIB_C_CLIP_INDICATOR][0] = 1;
}

// With checked false the caller takes over the responsibility for the element being allowed at
// this point. The status is reported once, at the end, whichever step produced it.
int cgmlib_empty_element(cgmlib_context* c, int code, int cls, int id, const char* source, bool checked) {
    int status = checked ? cgmlib_check_element(c, code) : 0;
    if (status == 0) {
        if (cgmlib_reserve(c, 100) != 0) {
            status = CGMLIB_NO_MEMORY;
        } else {
            unsigned char* part = cgmlib_start(c, cls, id);
            status = cgmlib_finish(c, part);
        }
    }
    return cgmlib_report_status(c, source, status);
}

cgmlib_context* gen_lib_init(int version, const char* profile, int string_options) {
    // Zeroed memory gives null pointers for the buffers, the output and the append source, which
    // gen_lib_free relies on when a context is freed before any metafile was begun. The matching
    // release is std::free.
    auto* c = static_cast<cgmlib_context*>(std::calloc(1, sizeof(cgmlib_context)));
    if (!c) {
        cgmlib_report_status(nullptr, "source\\gen_lib_init", CGMLIB_NO_MEMORY);
        return nullptr;
    }
    c->webcgm_alpha = 1.0f;
    c->output_borrowed = 1;
    c->append_source_borrowed = 1;
    c->version = version;
    c->cache[CGMLIB_C_CLIP_INDICATOR][0] = 1;
    cgmlib_default_encoding(&c->encoding);
    c->profile = CGMLIB_PROFILE_OTHER;
    // A null or unknown profile name leaves CGMLIB_PROFILE_OTHER in place. That is reported below,
    // but the caller still gets a usable context.
    for (int i = 0; profile && i < 7; ++i)
        if (std::strcmp(profile, kProfiles[i]) == 0) {
            c->profile = i + 1;
            break;
        }
    if (c->profile == CGMLIB_PROFILE_OTHER || c->profile == CGMLIB_PIP_I)
        cgmlib_report_status(c, "source\\gen_lib_init", CGMLIB_PROFILE);
    // Bit 0 asks for UTF-16 names and bit 1 for UTF-16 text, so 3 asks for both. Options outside
    // WebCGM version 3 or later are reported, yet stay set.
    c->utf16_names = string_options & 1;
    c->utf16_text = (string_options >> 1) & 1;
    if (string_options != 0 && (!profile || std::strcmp(profile, "WebCGM") != 0 || version < 3))
        cgmlib_report_status(c, "source\\gen_lib_init", CGMLIB_PROFILE);
    return c;
}

int begin_metafile(cgmlib_context* c, const char* path, const void* name) {
    const char* source = "source\\begin_metafile";
    if (!c) return CGMLIB_NO_MEMORY;
    cgmlib_default_encoding(&c->encoding);
    // The state follows the delimiters: 2 after BEGIN METAFILE, 5 after BEGIN PICTURE, 6 after
    // BEGIN PICTURE BODY, 1 after END PICTURE and 0 after END METAFILE.
    c->state = 2;
    c->in_figure = c->in_unfinished_text = c->in_protection_region = 0;
    c->in_compound_line = c->in_compound_text_path = c->in_tile_array = 0;
    // A metafile still open from an earlier call is completed first: gathered bytes must reach the
    // old stream before it is closed and out_used is reset. A borrowed stream such as stdout is
    // left open.
    if (c->output) cgmlib_drain(c);
    if (c->output && !c->output_borrowed) std::fclose(c->output);
    c->output = nullptr;
    c->output_borrowed = 1;
    c->out_used = 0;
    if (path && std::strcmp(path, "stdout") == 0) {
        c->output = stdout;
    } else {
        c->output = path ? std::fopen(path, "wb") : nullptr;
        if (!c->output) return cgmlib_report_status(c, source, CGMLIB_WRITE);
        c->output_borrowed = 0;
    }
    // Elements are small: they gather in a buffer of our own (without one,
    // if memory is short, they go to the stream one by one).
    cgmlib_set_output_buffer(c, CGMLIB_OUTPUT_BUFFER);
    c->vdc_extent_position = c->scaling_mode_position = 0;
    c->font_list_block_position = c->font_list_block_size = 0;
    c->names_utf16_active = c->utf16_names;
    c->text_utf16_active = c->utf16_text;
    // The stream is already open here. If the name turns out too long, it stays in c->output until
    // the next begin_metafile or gen_lib_free closes it.
    const std::string bytes = name_bytes(c, name, true);
    if (static_cast<long>(bytes.size()) > CGMLIB_STRING_MAX)
        return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    return cgmlib_report_status(c, source, named_element(c, 0, 1, bytes, 1536));
}

int begin_metafile_ex(cgmlib_context* c, const char* path, const void* name, int number_type) {
    const int status = begin_metafile(c, path, name);
    // begin_metafile leaves number_type alone, so it can be set afterwards, and it is set even
    // when the start failed.
    if (c) c->number_type = number_type;
    return status;
}

int begin_picture(cgmlib_context* c, const void* name) {
    const char* source = "source\\begin_picture";
    int status = cgmlib_check_element(c, CGMLIB_E_BEGIN_PICTURE);
    if (status == 0) {
        const std::string bytes = name_bytes(c, name, false);
        if (static_cast<long>(bytes.size()) > CGMLIB_STRING_MAX) {
            status = CGMLIB_PARAMETER;
        } else {
            status = named_element(c, 0, 3, bytes, 100);
            if (status == 0) {
                // State and picture flags change only once the element is written, so a refused or
                // failed BEGIN PICTURE leaves the current state as it was.
                c->state = 5;
                cgmlib_clear_picture_flags(c);
                // The WebCGM alpha compares within the picture: each starts opaque.
                c->webcgm_alpha = 1.0f;
            }
        }
    }
    return cgmlib_report_status(c, source, status);
}

int begin_picture_body(cgmlib_context* c) {
    const int status =
        cgmlib_empty_element(c, CGMLIB_E_BEGIN_PICTURE_BODY, 0, 4, "source\\begin_picture_body");
    if (status == 0) c->state = 6;
    return status;
}

int end_picture(cgmlib_context* c) {
    const int status = cgmlib_empty_element(c, CGMLIB_E_END_PICTURE, 0, 5, "source\\end_picture");
    if (status == 0) c->state = 1;
    return status;
}

int end_metafile(cgmlib_context* c) {
    const char* source = "source\\end_metafile";
    int status = cgmlib_check_element(c, CGMLIB_E_END_METAFILE);
    if (status == 0) {
        c->state = 0;
        c->in_figure = c->in_unfinished_text = c->in_protection_region = 0;
        c->in_compound_line = c->in_compound_text_path = c->in_tile_array = 0;
        if (cgmlib_reserve(c, 100) != 0) {
            status = CGMLIB_NO_MEMORY;
        } else {
            unsigned char* part = cgmlib_start(c, 0, 2);
            status = cgmlib_finish(c, part);
            if (status == 0 && c->output && cgmlib_flush(c) != 0) status = CGMLIB_WRITE;
            if (status == 0) {
                // fclose can still fail while writing its last bytes, so its result counts. The
                // stream is gone either way, which is why the pointer is cleared even then.
                if (!c->output_borrowed && std::fclose(c->output) != 0) status = CGMLIB_WRITE;
                c->output = nullptr;
                c->output_borrowed = 1;
                cgmlib_release_buffer(c);
            }
        }
    }
    return cgmlib_report_status(c, source, status);
}

int gen_lib_free(cgmlib_context* c) {
    if (!c) return 0;
    cgmlib_release_buffer(c);
    cgmlib_append_release(c);
    if (c->append_source && !c->append_source_borrowed) std::fclose(c->append_source);
    // Draining has to come before fclose, while the stream can still take the gathered bytes, and
    // out_buffer is freed after both.
    if (c->output) cgmlib_drain(c);
    if (c->output && !c->output_borrowed) std::fclose(c->output);
    std::free(c->out_buffer);
    std::free(c);
    return 0;
}
