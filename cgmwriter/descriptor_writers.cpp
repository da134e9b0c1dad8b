// Metafile descriptor elements (class 1).
#include <vector>

#include "cgmwriter/cgmlib_internal.h"

namespace {

// One precision value at the current integer precision.
int precision_element(cgmlib_context* c, const char* source, int code, int id, int bits, bool warn) {
    // The check answers 0 even when it warns, so an unusual width does not fail here. The value
    // itself goes out at the integer precision in force before the caller stores anything new.
    return cgmlib_element(
        c, source, code, 1, id, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            cgmlib_warn(c, source, warn);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_int(c, &bits, part, 1); });
}

// Converts a list of strings by the names option; false when one cannot fit
// a partition.
bool convert_list(cgmlib_context* c, int count, const void* const* list, std::vector<std::string>* out,
                  long* bytes) {
    *bytes = 0;
    // A null list stands for count null strings, each passed through the conversion. The byte
    // total leaves out the count bytes in front of each string, so callers add an allowance for
    // them.
    for (int i = 0; i < count; ++i) {
        out->push_back(cgmlib_convert_string(c, list ? list[i] : nullptr, c->names_utf16_active ? 1 : 0));
        // Stops at the first string that is too long and leaves the list partly filled. The
        // callers then answer CGMLIB_PARAMETER instead of writing it.
        if (static_cast<long>(out->back().size()) > CGMLIB_STRING_MAX) return false;
        *bytes += static_cast<long>(out->back().size());
    }
    return true;
}

long put_string(cgmlib_context* c, const std::string& s, unsigned char** part) {
    return cgmlib_e_string(c, reinterpret_cast<const unsigned char*>(s.data()), part,
                           static_cast<long>(s.size()));
}

// Bytes are taken as units although a unit holds two bytes, which leaves ample slack. Three names
// of 40 bytes in all, asked for as 40 + 6 with 128 extra, give 174 units or 348 bytes. Above the
// cap, room_for sends partitions out as the buffer fills.
int units_for(long bytes, long extra) {
    const long u = bytes + extra;
    return u > CGMLIB_BUFFER_CAP ? CGMLIB_BUFFER_CAP : static_cast<int>(u);
}

}  // namespace

int metafile_version(cgmlib_context* c, int version) {
    const char* source = "source\\metafile_version";
    return cgmlib_element(
        c, source, CGMLIB_E_METAFILE_VERSION, 1, 1, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            cgmlib_warn(c, source, c->profile == CGMLIB_PIP_I && version != 1);
            // A context made for version 3 that announces version 1 gets a CGMLIB_VERSION report,
            // but the check still answers 0. c->version keeps the value given to gen_lib_init.
            if (version < c->version) cgmlib_report_status(c, source, CGMLIB_VERSION);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_int(c, &version, part, 1); });
}

int metafile_description(cgmlib_context* c, const void* text) {
    const char* source = "source\\metafile_description";
    // The text is converted before cgmlib_element is called because its length sets the buffer
    // size. That reads the context early, hence the null test here.
    const std::string s = c ? cgmlib_convert_string(c, text, c->names_utf16_active ? 1 : 0) : std::string();
    return cgmlib_element(
        c, source, CGMLIB_E_METAFILE_DESCRIPTION, 1, 2, 100 + cgmlib_string_units(s.size()), CGMLIB_NO_CACHE,
        {}, false, [&] { return static_cast<long>(s.size()) > CGMLIB_STRING_MAX ? CGMLIB_PARAMETER : 0; },
        [&](unsigned char** part) { return put_string(c, s, part); });
}

int vdc_type(cgmlib_context* c, int type) {
    const int status = cgmlib_element(c, "source\\vdc_type", CGMLIB_E_VDC_TYPE, 1, 3, 100, CGMLIB_NO_CACHE,
                                      {}, false, cgmlib_no_checks(),
                                      [&](unsigned char** part) { return cgmlib_e_enum(c, &type, part, 1); });
    // The encoding changes only after the element succeeded, so later coordinates are encoded in
    // the form the metafile really announced. vdc_bytes has to be derived again, since integer and
    // real coordinates have separate widths.
    if (status == 0) {
        cgmlib_encoding& e = c->encoding;
        e.vdc_kind = type;
        e.vdc_bytes = type == 1 ? cgmlib_real_bytes(e.vdc_real_widths[0], e.vdc_real_widths[1])
                                : e.vdc_integer_bits / 8;
    }
    return status;
}

int integer_precision(cgmlib_context* c, int bits) {
    // The warning condition is evaluated before cgmlib_element is entered, so it needs its own
    // test for a null context. The other precision functions do the same.
    const int status = precision_element(c, "source\\integer_precision", CGMLIB_E_INTEGER_PRECISION, 4, bits,
                                         c && c->profile != CGMLIB_MODEL && bits != 16);
    if (status == 0) {
        // Storing the width after writing matters: changing from 16 to 32 bits sends the value 32
        // as two bytes, 00 20, and the integers that follow as four bytes.
        c->encoding.integer_bits = bits;
        c->encoding.integer_bytes = bits / 8;
    }
    return status;
}

int real_precision(cgmlib_context* c, int form, int first, int second) {
    const char* source = "source\\real_precision";
    const int status = cgmlib_element(
        c, source, CGMLIB_E_REAL_PRECISION, 1, 5, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            // Under a known profile the expected forms are fixed point 16 and 16, or floating
            // point 9 and 23. Others, such as floating point 12 and 52, draw a warning but are
            // still stored, and cgmlib_e_real can write that pair.
            if (c->profile != CGMLIB_PROFILE_OTHER)
                cgmlib_warn(c, source,
                            form == 1   ? !(first == 16 && second == 16)
                            : form == 0 ? !(first == 9 && second == 23)
                                        : true);
            return 0;
        },
        [&](unsigned char** part) {
            // The form is an enumeration and takes 16 bits, while the two widths follow the
            // current integer precision.
            cgmlib_e_enum(c, &form, part, 1);
            const int widths[2] = {first, second};
            return cgmlib_e_int(c, widths, part, 2);
        });
    if (status == 0) {
        c->encoding.real_form = form;
        c->encoding.real_widths[0] = first;
        c->encoding.real_widths[1] = second;
    }
    return status;
}

int index_precision(cgmlib_context* c, int bits) {
    const int status = precision_element(c, "source\\index_precision", CGMLIB_E_INDEX_PRECISION, 6, bits,
                                         c && c->profile != CGMLIB_MODEL && bits != 16);
    if (status == 0) {
        c->encoding.index_bits = bits;
        c->encoding.index_bytes = bits / 8;
    }
    return status;
}

int color_precision(cgmlib_context* c, int bits) {
    const int status = precision_element(c, "source\\color_precision", CGMLIB_E_COLOR_PRECISION, 7, bits,
                                         c && c->profile != CGMLIB_PROFILE_OTHER && bits != 8 && bits != 16);
    if (status == 0) {
        c->encoding.color_bits = bits;
        // A direct colour has three components, so 16 bits give 6 bytes.
        c->encoding.direct_color_bytes = bits / 8 * 3;
    }
    return status;
}

int color_index_precision(cgmlib_context* c, int bits) {
    const int status = precision_element(c, "source\\color_index_precision", CGMLIB_E_COLOR_INDEX_PRECISION,
                                         8, bits, c && c->profile != CGMLIB_MODEL && bits != 8 && bits != 16);
    if (status == 0) {
        // Maximum colour indexes and indexed colours written after this use the new width through
        // cgmlib_e_ci, so a larger width has to be set before indexes that need it.
        c->encoding.color_index_bits = bits;
        c->encoding.color_index_bytes = bits / 8;
    }
    return status;
}

int maximum_color_index(cgmlib_context* c, int index) {
    const char* source = "source\\maximum_color_index";
    return cgmlib_element(
        c, source, CGMLIB_E_MAXIMUM_COLOR_INDEX, 1, 9, 100, CGMLIB_NO_CACHE, {}, false,
        [&] {
            // The limit is 4096 for PIP and 255 for the other profiles. Independently of this
            // warning, the index must fit the colour index precision: 300 at 8 bits counts as an
            // overflow and is stored as 44.
            cgmlib_warn(c, source, c->profile == CGMLIB_PIP ? index > 4096 : index > 255);
            return 0;
        },
        [&](unsigned char** part) { return cgmlib_e_ci(c, &index, part, 1); });
}

int color_value_extent(cgmlib_context* c, int min_r, int min_g, int min_b, int min_a, int max_r, int max_g,
                       int max_b, int max_a) {
    // The minimum triple goes out before the maximum triple, each at the direct colour precision.
    // The alpha limits are not part of the element and are kept only in the encoding below.
    const int rgb[6] = {min_r, min_g, min_b, max_r, max_g, max_b};
    const int status = cgmlib_element(c, "source\\color_value_extent", CGMLIB_E_COLOR_VALUE_EXTENT, 1, 10,
                                      100, CGMLIB_NO_CACHE, {}, false, cgmlib_no_checks(),
                                      [&](unsigned char** part) { return cgmlib_e_cd(c, rgb, part, 2); });
    if (status == 0) {
        const int mins[4] = {min_r, min_g, min_b, min_a}, maxs[4] = {max_r, max_g, max_b, max_a};
        for (int i = 0; i < 4; ++i) {
            c->encoding.color_value_extent_min[i] = static_cast<float>(mins[i]);
            c->encoding.color_value_extent_max[i] = static_cast<float>(maxs[i]);
        }
    }
    return status;
}

int color_value_extent_rgb(cgmlib_context* c, int min_r, int min_g, int min_b, int max_r, int max_g,
                           int max_b) {
    // Without alpha arguments the alpha range becomes 0 to 255, the same as the defaults.
    return color_value_extent(c, min_r, min_g, min_b, 0, max_r, max_g, max_b, 255);
}

int metafile_element_list(cgmlib_context* c, int count, const int* pairs) {
    const char* source = "source\\metafile_element_list";
    return cgmlib_element(
        c, source, CGMLIB_E_ELEMENT_LIST, 1, 11, 100, CGMLIB_NO_CACHE, {}, false,
        [&] { return count < 0 || (count > 0 && !pairs) ? CGMLIB_PARAMETER : 0; },
        [&](unsigned char** part) {
            cgmlib_e_int(c, &count, part, 1);
            // Each entry is a pair, so count 3 writes six values at the index precision: 12 bytes
            // at 16 bits, after the count itself. With count 0 the pairs pointer is not read and
            // may be null.
            return count > 0 ? cgmlib_e_index(c, pairs, part, 2 * count) : 0;
        });
}

int mdr_vdc_integer_precision(cgmlib_context* c, int bits) {
    const int status =
        cgmlib_element(c, "source\\mdr_vdc_integer_precision", CGMLIB_E_DEFAULTS_REPLACEMENT, 1, 12, 100,
                       CGMLIB_NO_CACHE, {}, false, cgmlib_no_checks(), [&](unsigned char** part) {
                           // The parameter of this element is itself a complete element, header
                           // included. 0x3020 is class 3 and element 1 with a length of zero, and
                           // the length is added: two-byte integers give 0x3022, followed by the
                           // width in two bytes. The header is written through the enumeration
                           // encoder because it needs 16 bits at any integer precision.
                           const int header = 0x3020 + c->encoding.integer_bytes;
                           cgmlib_e_enum(c, &header, part, 1);
                           return cgmlib_e_int(c, &bits, part, 1);
                       });
    if (status == 0) {
        c->encoding.vdc_integer_bits = bits;
        c->encoding.vdc_bytes = bits / 8;
    }
    return status;
}

// The profile's limit on the number of fonts.
void cgmlib_font_list_checks(cgmlib_context* c, const char* source, int count) {
    // Model and PIP allow 64 fonts, ATA 256 and CALS 32, so 33 fonts bring a warning under CALS
    // but none under ATA. The count is not cut.
    const int p = c->profile;
    cgmlib_warn(c, source,
                ((p == CGMLIB_MODEL || p == CGMLIB_PIP) && count > 64) || (p == CGMLIB_ATA && count > 256) ||
                    (p == CGMLIB_CALS && count > 32));
}

int font_list(cgmlib_context* c, int count, const void* const* names) {
    const char* source = "source\\font_list";
    std::vector<std::string> list;
    long bytes = 0;
    // The order of the tests matters: convert_list reads the context and must not run without one.
    // The result is kept so that the check below can turn a failure into a status.
    const bool fit = c && count >= 0 && convert_list(c, count, names, &list, &bytes);
    return cgmlib_element(
        c, source, CGMLIB_E_FONT_LIST, 1, 13, units_for(bytes + 2L * count, 128), CGMLIB_NO_CACHE, {}, false,
        [&] {
            if (!fit) return CGMLIB_PARAMETER;
            cgmlib_font_list_checks(c, source, count);
            return 0;
        },
        [&](unsigned char** part) {
            // The strings follow one another without a total, each with its own count in front. A
            // five-byte name takes six bytes. Failures are recorded in the context by the encoder,
            // so the results are not gathered here.
            for (const std::string& s : list) put_string(c, s, part);
            return 0L;
        });
}

int character_set_list(cgmlib_context* c, int count, const int* types, const void* const* designations) {
    const char* source = "source\\character_set_list";
    std::vector<std::string> list;
    long bytes = 0;
    const bool fit =
        c && count >= 0 && (count == 0 || types) && convert_list(c, count, designations, &list, &bytes);
    // The allowance of 6 per entry covers the two bytes of the type and the up to three count
    // bytes of the string.
    return cgmlib_element(
        c, source, CGMLIB_E_CHARACTER_SET_LIST, 1, 14, units_for(bytes + 6L * count, 16), CGMLIB_NO_CACHE, {},
        false, [&] { return fit ? 0 : CGMLIB_PARAMETER; },
        [&](unsigned char** part) {
            for (int i = 0; i < count; ++i) {
                // Type and designation alternate, so the type at index i belongs to the string at
                // index i.
                cgmlib_e_enum(c, &types[i], part, 1);
                put_string(c, list[static_cast<std::size_t>(i)], part);
            }
            return 0L;
        });
}

int character_coding_announcer(cgmlib_context* c, int announcer) {
    return cgmlib_element(c, "source\\character_coding_announcer", CGMLIB_E_CODING_ANNOUNCER, 1, 15, 100,
                          CGMLIB_NO_CACHE, {}, false, cgmlib_no_checks(),
                          [&](unsigned char** part) { return cgmlib_e_enum(c, &announcer, part, 1); });
}

// The corners are written in the VDC type, precision and scale in force now, so vdc_type and the
// VDC precision have to be settled first. cgmlib_e_vdc_d takes the doubles whatever number type
// the caller chose for coordinates.
int maximum_vdc_extent(cgmlib_context* c, double x1, double y1, double x2, double y2) {
    const double v[4] = {x1, y1, x2, y2};
    return cgmlib_element(c, "source\\maximum_vdc_extent", CGMLIB_E_MAXIMUM_VDC_EXTENT, 1, 17, 100,
                          CGMLIB_NO_CACHE, {}, false, cgmlib_no_checks(),
                          [&](unsigned char** part) { return cgmlib_e_vdc_d(c, v, part, 4); });
}
