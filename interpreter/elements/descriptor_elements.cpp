// Metafile descriptor elements (class 1): precisions, VDC type, description
// and the restricted text type its profile names imply, colour value extent,
// element list, character coding, maximum VDC extent and colour model; and
// the helpers the three descriptor and control families share.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/elements/dara_descr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"

namespace dara_descr {

// The decoder receives the address of a local pointer, so the caller's own pointer stays put. The
// reading position is kept in the item, which is why successive calls on one item give successive
// values.
bool read_int(dara_item* item, int* out) {
    dara_item* it = item;
    return dara_d_i(&it, out, 1, dara_ds.int_prec) != nullptr;
}

bool read_index(dara_item* item, int* out) {
    dara_item* it = item;
    return dara_d_i(&it, out, 1, dara_ds.idx_prec) != nullptr;
}

bool read_enum(dara_item* item, int* out, int context) {
    dara_item* it = item;
    return dara_d_e(&it, out, 1, context) != nullptr;
}

bool read_real(dara_item* item, double* out) {
    dara_item* it = item;
    return dara_d_r(&it, out, 1, dara_ds) != nullptr;
}

bool read_vdc(dara_item* item, double* out, int count) {
    dara_item* it = item;
    return dara_d_vdc(&it, out, count, dara_ds) != nullptr;
}

// Binary counts are decoded with the integer precision still in force, so an INTEGER PRECISION
// element is itself read with the old one. For clear text only the first value of the range is
// used.
bool read_precision(dara_item* item, int* bits) {
    if (!item) return false;
    if (item->encoding == DARA_CLEAR_TEXT) {
        // Clear text gives a range (or a largest value); its first value says
        // how many bits the values need.
        static const int any_real[2] = {12, 52};
        dara_item* it = item;
        double first = 0;
        if (!dara_d_r_float(&it, &first, 1, any_real)) return false;
        *bits = dara_prec_bits(first);
        return true;
    }
    return read_int(item, bits);
}

// The list for precision(). VDC INTEGER PRECISION has its own, which leaves out 8.
bool valid_precision(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

namespace {
// Pauses the colour remap while it lives (the table and what was worked out of it stay: a file may
// give a background colour a picture, and the table 65,536 entries).
struct RemapOff {
    // Tied to scope so that the remap resumes on whichever path the function returns.
    RemapOff() { dara_pause_color_remap(1); }
    ~RemapOff() { dara_pause_color_remap(0); }
    // A copy would run the destructor a second time and resume the remap too early.
    RemapOff(const RemapOff&) = delete;
    RemapOff& operator=(const RemapOff&) = delete;
};
}  // namespace

// The output must have room for count times dara_ds.color_comps values.
bool read_direct_unmapped(dara_item* item, int* out, int count) {
    RemapOff off;
    dara_item* it = item;
    return dara_d_cd(&it, out, count, dara_ds.col_prec, dara_ds.color_comps) != nullptr;
}

// Takes the smaller of the item's own count and the distance to its end: 10 remaining with the end
// 6 bytes ahead gives 6. A negative count or a missing cursor gives 0.
long data_left(const dara_item* item) {
    if (!item || !item->cursor) return 0;
    long left = std::max<long>(item->remaining, 0);
    if (item->end && item->end >= item->cursor) left = std::min<long>(left, item->end - item->cursor);
    return left;
}

// The id travels in the pointer argument as a plain number, so the receiving slot must convert it
// back and not dereference it.
int to_device(int slot, int id, dara_item* item) {
    return dara_call_slot(slot, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), item);
}

}  // namespace dara_descr

using namespace dara_descr;

namespace {

int metafile_version(dara_item* item, dara_attr_state* a) {
    int version = 0;
    if (!read_int(item, &version)) return DARA_ST_REFUSED;
    // An unknown version is only reported. It is still stored and processing goes on.
    if (version < 1 || version > 4)
        log_report(100,
                   "\n\tWARNING! The metafile being processed is a version %ld metafile\n"
                   "\t and may contain elements not supported by this interpreter.\n\n",
                   static_cast<long>(version));
    a->metafile_version = version;
    return 0;
}

// The restricted text type that the profile named in a description implies;
// -1 when it names none.
int profile_text_type(const std::string& text) {
    // The search is case-sensitive and the first match wins, so the order of the tests matters: a
    // text with both WebCGM and PIP gives 2. PIP alone gives 3, but together with PDS2CGM it gives
    // 2.
    auto has = [&](const char* word) { return text.find(word) != std::string::npos; };
    if (has("ATA GRAPHICS.GREXCHANGE") || has("WebCGM")) return 2;
    if (has("IsoDraw")) return 2;
    if (has("PIP")) return has("PDS2CGM") ? 2 : 3;
    return -1;
}

int metafile_description(dara_item* item, dara_attr_state* a) {
    DARA_FREE(a->description);
    if (!item->cursor) return 0;
    const long bytes = dara_sulen(item);
    // The string length comes in bytes and is converted to characters under the current string
    // coding. An empty string ends here with success, and a long one is cut to 32767 characters.
    const long length = bytes > 0 ? dara_char_count(bytes, dara_ds.str_coding) : 0;
    if (length <= 0) return 0;
    const long chars = std::min<long>(length, 32767);
    auto* text = static_cast<char16_t*>(DARA_ALOC(sizeof(char16_t) * static_cast<std::size_t>(chars + 1)));
    if (!text) return DARA_ST_NO_MEMORY;
    dara_item* it = item;
    dara_d_s(&it, text, static_cast<int>(chars), &dara_ds.str_coding);
    text[chars] = 0;
    a->description = text;

    // The profile counts only for versions below 3 and while no text type is set. The version must
    // therefore have been read before the description to have its effect here.
    if (a->metafile_version < 3 && a->restricted_text_type == -1) {
        std::string low;
        // Keeps the low byte of each character, enough for finding the plain ASCII profile words.
        for (const char16_t* p = text; *p; ++p) low.push_back(static_cast<char>(*p & 0xFF));
        const int type = profile_text_type(low);
        a->restricted_text_type = type;
        // Only a named profile changes what the pictures start with; without
        // one they keep the metafile's default.
        if (type != -1) dara_default_restricted_text_type = type;
    }
    return 0;
}

// Selects which stored precision sets the VDC byte width: integers take vdc_int_prec / 8, reals
// the sum of both parts, so 9 + 23 gives 4. Another type is refused and leaves both fields alone.
int vdc_type(dara_item* item) {
    int type = -1;
    if (!read_enum(item, &type)) return DARA_ST_REFUSED;
    if (type == 0) {
        dara_ds.vdc_type = 0;
        dara_ds.vdc_bytes = dara_ds.vdc_int_prec / 8;
    } else if (type == 1) {
        dara_ds.vdc_type = 1;
        dara_ds.vdc_bytes = (dara_ds.vdc_real_whole + dara_ds.vdc_real_frac) / 8;
    } else {
        return DARA_ST_BAD_PRECISION;
    }
    return 0;
}

// INTEGER, INDEX, COLOUR, COLOUR INDEX and NAME PRECISION: the bit count is
// checked, then stored with its byte width (null target: checked only).
int precision(dara_item* item, int* bits_out, int* bytes_out, int bytes_per_bit8) {
    int bits = 0;
    if (!read_precision(item, &bits)) return DARA_ST_REFUSED;
    // Checked before anything is stored, because later elements are decoded with these fields.
    if (!valid_precision(bits)) return DARA_ST_BAD_PRECISION;
    if (bits_out) *bits_out = bits;
    // bytes_per_bit8 is the number of components in one value. A colour precision of 16 with
    // factor 3 gives 16 / 8 * 3 = 6 bytes for a direct colour, while an index of 16 bits takes 2.
    if (bytes_out) *bytes_out = bits / 8 * bytes_per_bit8;
    return 0;
}

int real_precision(dara_item* item) {
    if (item && item->encoding == DARA_CLEAR_TEXT) {
        // Clear text reals are read as text whatever the range says.
        dara_ds.real_form = 0;
        dara_ds.real_whole = 9;
        dara_ds.real_frac = 23;
        dara_ds.real_bytes = 4;
        return 0;
    }
    int form = -1;
    int bits[2] = {0, 0};
    if (!read_enum(item, &form)) return DARA_ST_REFUSED;
    dara_item* it = item;
    // The two part widths follow the form in the data and are read with the integer precision in
    // force, so the form has to be read first.
    if (!dara_d_i(&it, bits, 2, dara_ds.int_prec)) return DARA_ST_REFUSED;
    if (!dara_real_prec_ok(form, bits[0], bits[1])) return DARA_ST_BAD_PRECISION;
    dara_ds.real_form = form;
    dara_ds.real_whole = bits[0];
    dara_ds.real_frac = bits[1];
    dara_ds.real_bytes = (bits[0] + bits[1]) / 8;
    return 0;
}

int colour_value_extent(dara_item* item) {
    const int comps = std::clamp(dara_ds.color_comps, 3, 4);
    // Room for two colours of four components. With four, the minimum is in values 0 to 3 and the
    // maximum in 4 to 7, and the fourth component of each is not kept.
    int values[8] = {};
    if (!read_direct_unmapped(item, values, 2)) return DARA_ST_REFUSED;
    // The maximum follows the minimum's components.
    const int* low = values;
    const int* high = values + comps;
    for (int c = 0; c < 3; c++) {
        dara_ds.cve_black[c] = static_cast<float>(low[c]);
        dara_ds.cve_white[c] = static_cast<float>(high[c]);
    }
    return 0;
}

// Compares whole names without regard to case: version3 matches, VERSION does not. The table must
// stay in capitals, because only the name is converted.
bool names_alternate_set(const std::string& name) {
    static const char* const sets[] = {"DRAWINGPLUS", "VERSION2", "VERSION2GKSM",
                                       "VERSION3",    "VERSION4", "ALTCHARSETINDEX"};
    for (const char* s : sets) {
        if (name.size() != std::strlen(s)) continue;
        bool same = true;
        // The cast matters because toupper is undefined for negative char values other than EOF.
        for (std::size_t i = 0; i < name.size() && same; i++)
            same = std::toupper(static_cast<unsigned char>(name[i])) == s[i];
        if (same) return true;
    }
    return false;
}

int metafile_element_list(dara_item* item, dara_attr_state* a) {
    bool found = false;
    // The bound on the number of strings ends the loop even if the reading position stops moving.
    if (item->encoding == DARA_CLEAR_TEXT) {
        // Names of element sets, one string or several, blank-separated.
        for (int guard = 0; guard < 4096 && item->cursor; guard++) {
            const long bytes = dara_sulen(item);
            if (bytes <= 0) break;
            // Zero-filled and one character longer than the decoder may write, so the scan below
            // meets a terminator, which also closes the last word.
            std::u16string text(static_cast<std::size_t>(std::min<long>(bytes, 32767)) + 1, u'\0');
            dara_item* it = item;
            // A copy, so that a change of coding inside this string does not reach dara_ds.
            int coding = dara_ds.str_coding;
            const int st = dara_d_s(&it, text.data(), static_cast<int>(text.size() - 1), &coding);
            std::string word;
            for (char16_t c : text) {
                if (c == 0 || c == u' ' || c == u'\t' || c == u',') {
                    if (!word.empty() && names_alternate_set(word)) found = true;
                    word.clear();
                    if (c == 0) break;
                } else {
                    word.push_back(static_cast<char>(c & 0xFF));
                }
            }
            // Tested after the scan, so words decoded before the failure still count.
            if (st != 0) break;
        }
    } else {
        int count = 0;
        // A missing, zero or negative count is accepted as an empty list, and the flag stays as it
        // was.
        if (!read_int(item, &count) || count <= 0) return 0;
        // The count comes from the data and may be too large, so the loop also ends when fewer
        // than 4 bytes are left.
        for (int n = 0; n < count && data_left(item) >= 4; n++) {
            int pair[2];
            dara_item* it = item;
            if (!dara_d_i(&it, pair, 2, dara_ds.idx_prec)) break;
            // Any one listed pair is enough. The pair (-1, 3), for example, is not among them.
            if ((pair[0] == -1 &&
                 (pair[1] == 1 || pair[1] == 2 || pair[1] == 4 || pair[1] == 5 || pair[1] == 6)) ||
                (pair[0] == 5 && pair[1] == 20))
                found = true;
        }
    }
    // An announcer of 1 to 3 takes precedence whichever element comes first: here it keeps the
    // flag from being set, and coding_announcer clears a flag set earlier.
    if (found && a->char_coding_announcer == 0) a->alt_set_flag = 1;
    return 0;
}

int coding_announcer(dara_item* item, dara_attr_state* a) {
    int value = 0;
    if (!read_enum(item, &value)) return DARA_ST_REFUSED;
    a->char_coding_announcer = value >= 0 && value <= 3 ? value : 0;
    if (value != 0) a->alt_set_flag = 0;
    return 0;
}

// Relies on dara_c01 having checked the current state. The four values are decoded in full before
// either extent changes.
int maximum_vdc_extent(dara_item* item) {
    cgmState* st = dara_cur_state;
    em_pip_flush(st->device_handle, nullptr, nullptr);
    double v[4];
    if (!read_vdc(item, v, 4)) return DARA_ST_REFUSED;
    for (int i = 0; i < 4; i++) {
        st->vdc_extent[i] = static_cast<float>(v[i]);
        st->max_vdc_extent[i] = st->vdc_extent[i];
    }
    // The order of these steps matters. The clip rectangle is taken from the window after the
    // transform update, and dara_update_clip comes last because it maps that rectangle to device
    // units.
    dara_update_transform();
    std::memcpy(st->vdc_clip, st->window, sizeof st->vdc_clip);
    dara_transform_matrix();
    return dara_update_clip(0);
}

// The pair is checked but not kept: a negative first value is refused, others are accepted without
// effect.
int segment_priority_extent(dara_item* item) {
    int v[2];
    dara_item* it = item;
    if (!dara_d_i(&it, v, 2, dara_ds.int_prec)) return DARA_ST_REFUSED;
    return v[0] < 0 ? DARA_ST_BAD_PRECISION : 0;
}

int colour_model(dara_item* item, dara_attr_state* a) {
    int model = 1;
    if (!read_index(item, &model)) return DARA_ST_REFUSED;
    // The model is first matched against those the device offers, so the stored one can differ
    // from the one read. The component count follows the stored model: 6 gives four components,
    // others three.
    model = dara_valid_color_model(model);
    a->colour_model = model;
    dara_ds.color_comps = model == 6 ? 4 : 3;
    return 0;
}

}  // namespace

// Chooses the handler by element id. Handlers write precisions straight into dara_ds, so each
// takes effect from the next value decoded, which makes the order of elements significant. The
// length serves only the font and character set lists.
int dara_c01(dara_item* item, int id, int length) {
    dara_attr_state* a = dara_cur_attr;
    if (!dara_cur_state || !a) return DARA_ST_NOT_OPEN;
    dara_item empty;
    if (!item) {
        // An empty binary item stands in for a missing one, as the handlers dereference it.
        dara_item_init(&empty, nullptr, 0, DARA_BINARY);
        item = &empty;
    }
    switch (id) {
        case 1:
            return metafile_version(item, a);
        case 2:
            return metafile_description(item, a);
        case 3:
            return vdc_type(item);
        case 4:
            return precision(item, &dara_ds.int_prec, &dara_ds.int_bytes, 1);
        case 5:
            return real_precision(item);
        case 6:
            return precision(item, &dara_ds.idx_prec, &dara_ds.idx_bytes, 1);
        case 7:
            return precision(item, &dara_ds.col_prec, &dara_ds.dc_bytes, 3);
        case 8:
            return precision(item, &dara_ds.cix_prec, &dara_ds.cix_bytes, 1);
        case 9:
            // Accepted without reading its parameters, as is element 12.
            return 0;
        case 10:
            return colour_value_extent(item);
        case 11:
            return metafile_element_list(item, a);
        case 12:
            return 0;
        case 13:
            return dara_fontlist(item, length);
        case 14:
            // The string coding is passed by address, so the character set list can change how
            // later strings are decoded.
            return dara_charsetlist(item, length, a->charsets, &dara_ds.str_coding);
        case 15:
            return coding_announcer(item, a);
        case 16:
            // Names have no stored byte width, hence the null target.
            return precision(item, &dara_ds.name_prec, nullptr, 1);
        case 17:
            return maximum_vdc_extent(item);
        case 18:
            return segment_priority_extent(item);
        case 19:
            return colour_model(item, a);
        default:
            return to_device(DARA_SLOT_METAFILE_DESCRIPTOR_ELEMENT, id, item);
    }
}
