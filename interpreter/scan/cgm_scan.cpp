// The quick metafile scan: descriptor, picture count, and the wanted
// picture's VDC extent, scaling mode and millimetre scale.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/scan/cgm_scan.h"
#include "interpreter/scan/cgm_scan_source.h"

namespace {

constexpr long kDefaultsCapacity = 2048;

// Scan state, set anew by every scan.
struct ScanState {
    dara_ds_t ds{};                             // the scan's encoding descriptor
    unsigned char defaults[kDefaultsCapacity];  // binary defaults replacement bodies
    long defaults_fill = 0;
    bool defaults_seen = false;
    int scaling_word = 0;           // set by SCALING MODE
    double scale_factor = 0.0;      // metric scale factor
    double picture_extent[4] = {};  // VDC EXTENT of the wanted picture
    bool picture_extent_found = false;
    double defaults_extent[4] = {};  // VDC EXTENT before the first picture
    int encoding = DARA_BINARY;
};
ScanState g;

bool is(int cls, int id, int c, int i) {
    return cls == c && id == i;
}

// Sets the scan's descriptor to the start values of the encoding descriptor,
// leaving the interpreter's own descriptor as it was.
void cgm_scan_init_descriptor() {
    dara_ds_t saved = dara_ds;
    dara_reset_ds();
    g.ds = dara_ds;
    dara_ds = saved;
}

// One precision value: binary the bit count as an integer of the integer
// precision, clear text the bits that the first value of the range needs.
bool read_precision(dara_item* it, int* bits) {
    dara_item* p = it;
    if (it->encoding == DARA_CLEAR_TEXT) {
        double v;
        const int prec[2] = {12, 52};
        if (!dara_d_r_float(&p, &v, 1, prec)) return false;
        *bits = dara_prec_bits(v);
        return true;
    }
    return dara_d_i(&p, bits, 1, g.ds.int_prec) != nullptr;
}

// VDC bytes of a real VDC precision: (whole + fraction bits) / 8, summed in 64
// bits and kept within int, since VDC REAL PRECISION stores any pair.
int real_vdc_bytes(int whole, int frac) {
    std::int64_t bytes = (static_cast<std::int64_t>(whole) + frac) / 8;
    return static_cast<int>(std::clamp<std::int64_t>(bytes, INT32_MIN, INT32_MAX));
}

bool valid_bits(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A real precision: clear text floating point 9/23 whatever the element holds;
// binary the form and two integers. False when it cannot be read.
bool read_real_precision(dara_item* it, int* form, int* whole, int* frac) {
    if (it->encoding == DARA_CLEAR_TEXT) {
        *form = 0;
        *whole = 9;
        *frac = 23;
        return true;
    }
    dara_item* p = it;
    int values[2];
    if (!dara_d_e(&p, form, 1, 0)) return false;
    if (!dara_d_i(&p, values, 2, g.ds.int_prec)) return false;
    *whole = values[0];
    *frac = values[1];
    return true;
}

// The metric scale factor: in binary always a 32-bit IEEE float, whatever the
// real precision (as the interpreter reads it); an infinite or undefined
// factor becomes 1.0.
double read_scale_factor(dara_item* it) {
    static const int single[2] = {9, 23};
    dara_item* p = it;
    double f = 0.0;
    if (!dara_d_r_float(&p, &f, 1, single)) return 0.0;
    if (!std::isfinite(f)) f = 1.0;
    return f;
}

// String coding from the metafile name of BEGIN METAFILE: a length byte (255
// announcing a 16-bit length), then ESC % / L gives UTF-16, ESC % / I UTF-8,
// anything else one byte per character. The same bytes are looked at in clear
// text, where they are the start of the parameter text.
void coding_from_name(dara_item* it) {
    const unsigned char* b = it->cursor;
    long avail = it->remaining;
    if (!b || avail < 1) return;
    long length = b[0];
    long skip = 1;
    if (length == 255) {
        if (avail < 3) return;
        length = ((b[1] << 8) | b[2]) & 0x7FFF;
        skip = 3;
    }
    if (length <= 3) return;
    int coding = DARA_CODING_BYTE;
    if (avail >= skip + 4 && b[skip] == 0x1B && b[skip + 1] == '%' && b[skip + 2] == '/') {
        if (b[skip + 3] == 'L') coding = DARA_CODING_UTF16BE;
        if (b[skip + 3] == 'I') coding = DARA_CODING_UTF8;
    }
    g.ds.str_coding = coding;
}

// Applies one descriptor element to the scan state. 0, or 1 for an unusable
// precision or type.
int cgm_scan_decode_param(int cls, int id, dara_item* it, double* defaults_extent) {
    if (!it) return 0;
    dara_item* p = it;
    if (is(cls, id, 0, 1)) {
        coding_from_name(it);
    } else if (is(cls, id, 1, 3)) {  // VDC TYPE
        int type = -1;
        if (!dara_d_e(&p, &type, 1, 0)) return 1;
        if (type == 0) {
            g.ds.vdc_type = 0;
            g.ds.vdc_bytes = g.ds.vdc_int_prec / 8;
        } else if (type == 1) {
            g.ds.vdc_type = 1;
            g.ds.vdc_bytes = real_vdc_bytes(g.ds.vdc_real_whole, g.ds.vdc_real_frac);
        } else {
            return 1;
        }
    } else if (is(cls, id, 1, 4) || is(cls, id, 1, 6) || is(cls, id, 1, 7) || is(cls, id, 1, 8)) {
        int bits = 0;
        if (!read_precision(it, &bits) || !valid_bits(bits)) return 1;
        switch (id) {
            case 4:
                g.ds.int_prec = bits;
                g.ds.int_bytes = bits / 8;
                break;
            case 6:
                g.ds.idx_prec = bits;
                g.ds.idx_bytes = bits / 8;
                break;
            case 7:
                g.ds.col_prec = bits;
                g.ds.dc_bytes = bits / 8 * 3;
                break;
            default:
                g.ds.cix_prec = bits;
                g.ds.cix_bytes = bits / 8;
                break;
        }
    } else if (is(cls, id, 1, 5)) {  // REAL PRECISION
        int form, whole, frac;
        if (!read_real_precision(it, &form, &whole, &frac) || !dara_real_prec_ok(form, whole, frac)) return 1;
        g.ds.real_form = form;
        g.ds.real_whole = whole;
        g.ds.real_frac = frac;
        g.ds.real_bytes = (whole + frac) / 8;
    } else if (is(cls, id, 2, 1)) {  // SCALING MODE
        int mode = 0;
        if (dara_d_e(&p, &mode, 1, 0)) {
            g.scaling_word = mode;
            if (mode != 0) g.scale_factor = read_scale_factor(it);
        }
    } else if (is(cls, id, 2, 6)) {  // VDC EXTENT
        double v[4];
        if (defaults_extent && dara_d_vdc(&p, v, 4, g.ds))
            for (int i = 0; i < 4; ++i) defaults_extent[i] = v[i];
    } else if (is(cls, id, 3, 1)) {  // VDC INTEGER PRECISION
        int bits = 0;
        if (!read_precision(it, &bits)) return 1;
        if (bits != 16 && bits != 24 && bits != 32) {
            bits >>= 16;
            if (bits != 16 && bits != 24 && bits != 32) return 1;
        }
        g.ds.vdc_int_prec = bits;
        if (g.ds.vdc_type == 0) g.ds.vdc_bytes = bits / 8;
    } else if (is(cls, id, 3, 2)) {  // VDC REAL PRECISION
        // Stored as it comes, as the interpreter draws such a metafile. A pair
        // the decoders do not know makes them refuse real VDC values (the
        // extent then stays unset); they never read with it.
        int form, whole, frac;
        if (read_real_precision(it, &form, &whole, &frac)) {
            g.ds.vdc_real_form = form;
            g.ds.vdc_real_whole = whole;
            g.ds.vdc_real_frac = frac;
            if (g.ds.vdc_type == 1) g.ds.vdc_bytes = real_vdc_bytes(whole, frac);
        }
    }
    return 0;
}

// Applies every binary element held in the bytes, results ignored. An element
// is padded to an even length; one cut short ends the walk.
void cgm_scan_binary_elements(unsigned char* bytes, long length, double* defaults_extent) {
    long offset = 0;
    while (length - offset >= 2) {
        long total = 0, plen = 0;
        int cls = 0, id = 0;
        dara_item* it = dara_decode_header(bytes + offset, length - offset, &total, &cls, &id, &plen);
        if (!it || total <= 0) break;
        dara_item copy = *it;
        cgm_scan_decode_param(cls, id, &copy, defaults_extent);
        offset += total + (total & 1);
    }
}

// --- reading ------------------------------------------------------------------

cgm_file_source g_src;

// The next element. In clear text the end of the data, or an element that the
// end of the data cuts short, reads as END METAFILE. 0 or -1.
int scan_read(int* cls, int* id, long* length, dara_item** item) {
    int rc = get_cgm_item(&g_src.state, cls, id, length, item);
    if (g_src.failed) return -1;
    if ((*item)->encoding == DARA_CLEAR_TEXT && ((rc == DARA_READ_ERROR && !g_src.state.chunk) ||
                                                 (rc == DARA_READ_OK && !cgm_source_terminated(&g_src)))) {
        *cls = 0;
        *id = 2;
        *length = 0;
        return 0;
    }
    return rc == DARA_READ_OK ? 0 : -1;
}

// True when the element has parameter data left (clear text: anything but
// separators).
bool params_left(const dara_item* it) {
    if (it->encoding != DARA_CLEAR_TEXT) return it->remaining > 0 || it->more;
    const unsigned char* end = it->end ? it->end : it->cursor + it->remaining;
    for (const unsigned char* c = it->cursor; c && c < end && *c; ++c)
        if (*c != ' ' && *c != ',' && !(*c >= '\t' && *c <= '\r')) return true;
    return false;
}

// Decodes the next string parameter into a malloc'ed block of 4 bytes per
// character and 4 more. *block is null when the block cannot be allocated (or,
// with keep_empty false, when the string is empty); the string is stepped over
// in every case. False when no string could be decoded.
bool decode_string(dara_item** item, bool keep_empty, char16_t** block) {
    *block = nullptr;
    long bytes = dara_sulen(*item);
    if (bytes < 0) return false;
    std::int64_t chars = dara_char_count(bytes, g.ds.str_coding);
    std::int64_t units = 2 * chars + 2;
    char16_t* out = nullptr;
    if ((bytes > 0 || keep_empty) && units <= 0x3FFFFFFF)
        out = static_cast<char16_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(char16_t)));
    char16_t skip[2];
    unsigned char* before = (*item)->cursor;
    int rc = out ? dara_d_s(item, out, static_cast<int>(units - 1), &g.ds.str_coding)
                 : dara_d_s(item, skip, 1, &g.ds.str_coding);
    if (rc == -1 || rc == -2 || (rc != 0 && (*item)->cursor == before)) {
        std::free(out);
        return false;
    }
    *block = out;
    return true;
}

struct Outputs {
    char16_t** description;
    char16_t** fonts;
    int* font_count;
};

// Applies one element of the descriptor phase (other than BEGIN PICTURE and
// END METAFILE). False when the scan fails.
bool descriptor_element(int cls, int id, long length, dara_item* it, const Outputs& out);

// The body of a clear-text defaults replacement, which the reader hands out as
// one text up to and including ENDMFDEFAULTS: its elements one by one.
struct TextInput {
    const unsigned char* data = nullptr;
    long length = 0;
    bool given = false;
};
TextInput g_text;
void text_read(const unsigned char** chunk, long* length) {
    *chunk = g_text.given ? nullptr : g_text.data;
    *length = g_text.given ? 0 : g_text.length;
    g_text.given = true;
}

bool defaults_text(const dara_item* it, long length, const Outputs& out) {
    std::vector<unsigned char> body(it->cursor, it->cursor + length);
    if (body.empty()) return true;
    g_text = TextInput{body.data(), static_cast<long>(body.size()), false};
    dara_source_state text{text_read, nullptr, 0, 0};
    for (;;) {
        int cls, id;
        long len;
        dara_item* item = nullptr;
        if (get_cgm_item(&text, &cls, &id, &len, &item) != DARA_READ_OK) break;
        if (is(cls, id, 1, 12) || is(cls, id, 0, 2)) break;  // ENDMFDEFAULTS
        if (!descriptor_element(cls, id, len, item, out)) return false;
    }
    return true;
}

bool descriptor_element(int cls, int id, long length, dara_item* it, const Outputs& out) {
    dara_item* p = it;
    if (is(cls, id, 1, 2)) {  // METAFILE DESCRIPTION
        if (out.description) {
            char16_t* block = nullptr;
            if (decode_string(&p, false, &block) && block) {
                std::free(*out.description);
                *out.description = block;
            }
        }
    } else if (is(cls, id, 1, 13)) {  // FONT LIST
        if (out.fonts) {
            while (*out.font_count < CGM_SCAN_MAX_FONTS && params_left(p)) {
                char16_t* block = nullptr;
                if (!decode_string(&p, true, &block)) break;
                out.fonts[(*out.font_count)++] = block;
            }
        }
    } else if (is(cls, id, 1, 12)) {  // METAFILE DEFAULTS REPLACEMENT
        g.defaults_seen = true;
        if (it->encoding == DARA_CLEAR_TEXT) return defaults_text(it, length, out);
        if (length > kDefaultsCapacity - g.defaults_fill) {
            log_report(300, " Defaults replacement list exceeds space, count=%d\n", static_cast<int>(length));
        } else if (length > 0) {
            std::memcpy(g.defaults + g.defaults_fill, it->cursor, static_cast<std::size_t>(length));
            g.defaults_fill += length;
        }
    } else if (cgm_scan_decode_param(cls, id, it, g.defaults_extent) == 1) {
        log_report(300, "Format update failed!\n");
        return false;
    }
    return true;
}

// Step 5: the descriptor of a metafile, from its BEGIN METAFILE (the current
// element) up to its first BEGIN PICTURE or END METAFILE, which is current on
// return. False when the scan fails.
bool descriptor_phase(int* cls, int* id, long* length, dara_item** it, const Outputs& out) {
    for (;;) {
        if (is(*cls, *id, 0, 3)) {
            if (g.defaults_fill > 0) cgm_scan_binary_elements(g.defaults, g.defaults_fill, g.defaults_extent);
            return true;
        }
        if (is(*cls, *id, 0, 2)) return true;
        if (!descriptor_element(*cls, *id, *length, *it, out)) return false;
        if (scan_read(cls, id, length, it) != 0) {
            log_report(300, "Error code 1 while parsing the cgm file\n");
            return false;
        }
    }
}

// Behind an END METAFILE a further metafile may follow, after no-op padding
// (gnuplot writes the pages of a plot as metafiles joined end to end): as the
// interpreter does, the count goes on into it, its own descriptor read from
// the defaults (the description and font names stay those of the first).
// True with the element that ends its descriptor current; false when
// anything else follows (*failed set when its descriptor cannot be used).
bool joined_metafile(int* cls, int* id, long* length, dara_item** it, bool* failed) {
    for (;;) {
        long skipped = 0;
        if (dara_read_after_end(&g_src.state, cls, id, length, it, &skipped) != DARA_READ_OK || g_src.failed)
            return false;
        if (is(*cls, *id, 0, 0)) continue;
        if (!is(*cls, *id, 0, 1)) return false;
        cgm_scan_init_descriptor();
        g.defaults_fill = 0;
        g.defaults_seen = false;
        g.scaling_word = 0;
        g.scale_factor = 0.0;
        for (double& v : g.defaults_extent) v = 0.0;
        int no_count = 0;
        if (!descriptor_phase(cls, id, length, it, Outputs{nullptr, nullptr, &no_count})) {
            *failed = true;
            return false;
        }
        return true;
    }
}

}  // namespace

int cgm_scan_file(const char* path, int picture, double* extent, int* found, int* scaling_mode,
                  double* mm_per_vdc, char16_t** description, char16_t** fonts, int* font_count,
                  int* encoding) {
    double local_extent[4];
    int local_found = 0, local_mode = 0, local_count = 0, local_encoding = 0;
    double local_mm = 0.0;
    if (!extent) extent = local_extent;
    if (!found) found = &local_found;
    if (!scaling_mode) scaling_mode = &local_mode;
    if (!mm_per_vdc) mm_per_vdc = &local_mm;
    if (!font_count) font_count = &local_count;
    if (!encoding) encoding = &local_encoding;
    if (picture < 1) picture = 1;

    // 1. Start values.
    for (int i = 0; i < 4; ++i) extent[i] = 0.0;
    g = ScanState{};
    cgm_scan_init_descriptor();
    if (description) *description = nullptr;
    if (fonts) *font_count = 0;

    // 2. Open.
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        log_report(300, "Failed to open the cgm file");
        return CGM_SCAN_NO_FILE;
    }

    // 3. A file beginning with "0" and a blank is refused before anything else.
    unsigned char head[2] = {0, 0};
    std::size_t got = std::fread(head, 1, 2, file);
    if (got == 2 && head[0] == '0' && head[1] == ' ') {
        std::fclose(file);
        return CGM_SCAN_ZERO_BLANK;
    }
    std::rewind(file);

    // 4. The first element decides the encoding: a binary BEGIN METAFILE
    // header, or a clear-text BEGMF.
    cgm_scan_reader_begin();
    cgm_source_open(&g_src, file, -1);
    int cls = 0, id = 0;
    long length = 0;
    dara_item* it = nullptr;
    int rc = get_cgm_item(&g_src.state, &cls, &id, &length, &it);
    int status = CGM_SCAN_OK;
    bool failed = false;
    if (rc == DARA_READ_NOT_CGM || it->encoding < 0 ||
        (it->encoding == DARA_CLEAR_TEXT && (!cgm_source_terminated(&g_src) || !is(cls, id, 0, 1)))) {
        status = CGM_SCAN_NOT_CGM;
    } else {
        g.encoding = it->encoding;
        *encoding = it->encoding;
        if (rc != DARA_READ_OK || g_src.failed) {
            log_report(300, "Error code 1 while parsing the cgm file\n");
            failed = true;
        }
    }

    Outputs out{description, fonts, font_count};
    int count = 0;
    if (status == CGM_SCAN_OK && !failed) {
        // 5. Descriptor phase, up to the first BEGIN PICTURE or END METAFILE.
        if (!descriptor_phase(&cls, &id, &length, &it, out)) failed = true;
    }
    if (status == CGM_SCAN_OK && !failed) {
        // 6. Count pictures up to the wanted one, on into metafiles joined
        // behind an END METAFILE.
        for (;;) {
            if (is(cls, id, 0, 2)) {
                if (!joined_metafile(&cls, &id, &length, &it, &failed)) {
                    cls = 0;
                    id = 2;
                    break;
                }
                continue;
            }
            bool wanted = false;
            if (is(cls, id, 0, 3)) wanted = ++count == picture;
            if (scan_read(&cls, &id, &length, &it) != 0) {
                log_report(300, "Error code 2 while parsing the cgm file\n");
                failed = true;
                break;
            }
            if (wanted) break;
        }
    }
    if (status == CGM_SCAN_OK && !failed) {
        // 7. The wanted picture's descriptor, up to BEGIN PICTURE BODY.
        g.picture_extent_found = false;
        for (;;) {
            dara_item* p = it;
            if (is(cls, id, 2, 1)) {  // SCALING MODE
                int mode = 0;
                if (dara_d_e(&p, &mode, 1, 0)) {
                    g.scaling_word = mode;
                    g.scale_factor = 0.0;
                    if (mode == 0)
                        g.scaling_word = 1;
                    else
                        g.scale_factor = read_scale_factor(it);
                }
            } else if (is(cls, id, 2, 6)) {  // VDC EXTENT
                double v[4];
                if (dara_d_vdc(&p, v, 4, g.ds)) {
                    if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 0.0) {
                        v[2] = v[3] = g.ds.vdc_type == 0 ? 32767.0 : 1.0;
                    }
                    for (int i = 0; i < 4; ++i) g.picture_extent[i] = v[i];
                    g.picture_extent_found = true;
                }
            } else if (is(cls, id, 0, 4) || is(cls, id, 0, 2)) {
                if (is(cls, id, 0, 4)) {
                    *scaling_mode = g.scaling_word;
                    *mm_per_vdc = g.scale_factor;
                    *found = 0;
                    const double* source = nullptr;
                    if (g.picture_extent_found) {
                        source = g.picture_extent;
                    } else {
                        for (double v : g.defaults_extent)
                            if (v != 0.0) source = g.defaults_extent;
                    }
                    if (source) {
                        for (int i = 0; i < 4; ++i) extent[i] = source[i];
                        *found = 1;
                    }
                }
                if (count < picture) log_report(300, "there are only %d pictures in the cgm file\n", count);
                break;
            } else {
                cgm_scan_decode_param(cls, id, it, nullptr);
            }
            if (scan_read(&cls, &id, &length, &it) != 0) {
                log_report(300, "Error code 3 while parsing the cgm file\n");
                failed = true;
                break;
            }
        }
    }

    // 8. Close and release the reader.
    if (failed) log_report(300, "Error while parsing the cgm file\n");
    cgm_source_close(&g_src);
    cgm_scan_reader_end();
    std::fclose(file);
    if (status != CGM_SCAN_OK) return status;

    // 9. An extent that nothing set.
    if (extent[0] == 0.0 && extent[1] == 0.0 && extent[2] == 0.0 && extent[3] == 0.0)
        extent[2] = extent[3] = g.ds.vdc_type == 1 ? 1.0 : 32767.0;

    // 10. The millimetre scale: the metric factor when it makes at least one
    // extent value a millimetre or more, else 203.2 mm over the largest value.
    *mm_per_vdc = cgm_scan_mm_per_vdc(extent, *scaling_mode, *mm_per_vdc);

    // 11.
    return failed ? CGM_SCAN_BAD_DATA : CGM_SCAN_OK;
}

double cgm_scan_mm_per_vdc(const double extent[4], int scaling_mode, double metric_factor) {
    bool keep = false;
    double largest = 0.0;
    for (int i = 0; i < 4; ++i) {
        double a = std::fabs(extent[i]);
        if (scaling_mode != 0 && std::fabs(metric_factor * extent[i]) >= 1.0) keep = true;
        if (std::isfinite(a) && a > largest) largest = a;
    }
    if (!keep || !std::isfinite(metric_factor)) return 203.2 / (largest > 0.0 ? largest : 1.0);
    return metric_factor;
}
