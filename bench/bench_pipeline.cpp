/*
 * Feeds a metafile from memory or from a file through three paths of growing depth: reading
 * elements, decoding their parameters, and passing them to the element manager with a null device.
 * A caller first sets a source, which selects the read function kept in g_read, and then starts a
 * run, which pulls elements until END METAFILE or a nonzero reader status. Source position,
 * decoding state and the current control block are globals, so runs cannot overlap. A run uses up
 * its source, which therefore has to be set again before the next one.
 */
#include "bench/bench_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_reader.h"

namespace {

// --- data sources ------------------------------------------------------------------

const std::uint8_t* g_mem_data = nullptr;
std::size_t g_mem_size = 0, g_mem_pos = 0, g_mem_chunk = 65536;

// Hands out pointers into the caller's block without copying. With 100,000 bytes and chunks of
// 65,536 the calls give 65,536, then 34,464, then null with length 0, which marks the end.
void memory_read(const unsigned char** chunk, long* length) {
    std::size_t n = std::min(g_mem_chunk, g_mem_size - g_mem_pos);
    *chunk = n ? g_mem_data + g_mem_pos : nullptr;
    *length = static_cast<long>(n);
    g_mem_pos += n;
}

int g_fd = -1;
std::vector<unsigned char> g_file_buffer;

// The chunk points into g_file_buffer, which the next call overwrites, so a chunk is valid just
// until then. A read interrupted by a signal is repeated; end of file leaves the null chunk and
// zero length set at the top.
void file_read(const unsigned char** chunk, long* length) {
    *chunk = nullptr;
    *length = 0;
    if (g_fd < 0) return;
    ssize_t got;
    do {
        got = ::read(g_fd, g_file_buffer.data(), g_file_buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;
    *chunk = g_file_buffer.data();
    *length = static_cast<long>(got);
}

dara_read_fn g_read = &memory_read;

// Resets the reader but does not rewind the source: g_mem_pos and the file offset stay where the
// last run left them.
dara_source_state fresh_source() {
    dara_reader_reset();
    return dara_source_state{g_read, nullptr, 0, 0};
}

// --- the null device -------------------------------------------------------------

int g_handle_word;
int null_slot(void*, void*, void*) {
    return 0;
}
int null_open(void*, void*, void* record) {
    static_cast<dara_open_request*>(record)->handle = &g_handle_word;
    return 0;
}

dara_wdt null_wdt() {
    dara_wdt w = {};
    w.name = "NULL";
    w.category = 2;
    // The surface is 8.5 by 11 inches in metres, the same page that Instance sets up below.
    w.surface_width_m = 0.2159;
    w.surface_height_m = 0.2794;
    w.transform_flag = 1;
    w.line_bundle_table_size = w.marker_bundle_table_size = 20;
    w.text_bundle_table_size = w.fill_bundle_table_size = 20;
    w.pattern_table_size = 16;
    w.colour_table_size = 256;
    for (int& word : w.segment_policy) word = 1;
    return w;
}
const dara_wdt g_null_wdt = null_wdt();

dara_device_desc null_desc() {
    dara_device_desc d = {};
    d.name = "NULL";
    d.wdt = &g_null_wdt;
    // Fills the whole table first, so that no slot is left null, and then replaces the open slot.
    // In the other order the loop would wipe out null_open.
    for (auto& slot : d.slots) slot = &null_slot;
    d.slots[DARA_SLOT_OPEN] = &null_open;
    return d;
}
const dara_device_desc g_null_desc = null_desc();

// --- decoding every element ------------------------------------------------------

struct Decoder {
    std::vector<double> reals = std::vector<double>(1024);
    std::vector<int> ints = std::vector<int>(1024);
    char16_t text[256];
    // Counted in integers: a chain of floating-point additions through memory
    // would cost the harness more than some of the decoders it measures.
    long values = 0;
    std::int64_t sum = 0;

    // The buffer grows but never shrinks, so after the largest element no more allocation happens.
    // A pointer from an earlier call is invalid once a later call has to grow the vector.
    double* r(std::size_t n) {
        if (reals.size() < n) reals.resize(n);
        return reals.data();
    }
    int* i(std::size_t n) {
        if (ints.size() < n) ints.resize(n);
        return ints.data();
    }
    [[gnu::always_inline]] bool vdc(dara_item* it, int n) {
        double* out = dara_d_vdc(&it, r(static_cast<std::size_t>(n)), n, dara_ds);
        if (!out) return false;
        values += n;
        // Reading one decoded value ties the result to the checksum; the test on n keeps an empty
        // list from indexing out[-1].
        if (n > 0) sum += static_cast<std::int64_t>(out[n - 1]);
        return true;
    }
    bool integers(dara_item* it, int n, int bits) {
        int* out = dara_d_i(&it, i(static_cast<std::size_t>(n)), n, bits);
        if (!out) return false;
        values += n;
        if (n > 0) sum += out[0];
        return true;
    }
    bool e(dara_item* it, int n) {
        // A count of zero or less still asks for a buffer of one, because a negative count
        // converted to size_t would become a huge size.
        int* out = dara_d_e(&it, i(static_cast<std::size_t>(n > 0 ? n : 1)), n, 0);
        if (!out) return false;
        values += n;
        return true;
    }
    bool co(dara_item* it, int n) {
        // Reserves four ints per colour, so a colour with up to four components fits.
        int* out = dara_d_co(&it, i(static_cast<std::size_t>(n) * 4), n, dara_ds);
        if (!out) return false;
        values += n;
        if (n > 0) sum += out[0];
        return true;
    }
    bool real(dara_item* it, int n) {
        double* out = dara_d_r(&it, r(static_cast<std::size_t>(n)), n, dara_ds);
        if (!out) return false;
        values += n;
        return true;
    }
    bool s(dara_item* it) {
        int coding = DARA_CODING_BYTE;
        // Success is a return of 0 here, whereas the other decoders return a pointer and report
        // failure with null. The limit of 255 leaves one unit of the buffer spare.
        if (dara_d_s(&it, text, 255, &coding) != 0) return false;
        values += 1;
        return true;
    }
    // Every byte as an unsigned 8-bit value (binary) or every word (clear text).
    bool rest(dara_item* it, long length) {
        if (it->encoding == DARA_CLEAR_TEXT) return it->count <= 0 || e(it, static_cast<int>(it->count));
        return length <= 0 ||
               dara_d_ui(&it, i(static_cast<std::size_t>(length)), static_cast<int>(length), 8);
    }

    // Points: in binary as many as the length holds, in clear text the values counted.
    int point_values(dara_item* it, long length) const {
        if (it->encoding == DARA_CLEAR_TEXT) return static_cast<int>(it->count);
        // The result counts coordinates, not points: 400 bytes of 16-bit integer VDC give 200
        // values, which make 100 points. An integer VDC type takes its width from the integer
        // precision, the other types from vdc_bytes.
        int bytes = dara_ds.vdc_type == 0 ? dara_ds.vdc_int_prec / 8 : dara_ds.vdc_bytes;
        if (bytes == 2) return static_cast<int>(length >> 1);  // the usual 16-bit VDC, without a division
        return bytes > 0 ? static_cast<int>(length / bytes) : 0;
    }

    // Other widths are ignored and the old precision stays in force, so a bad value in the
    // metafile cannot bring in a width that the byte arithmetic does not handle. Colour precision
    // has no byte field to update and passes null.
    void set_prec(int bits, int* prec, int* bytes) {
        if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
            *prec = bits;
            if (bytes) *bytes = bits / 8;
        }
    }

    // Decodes one element and returns false if its parameters fail. Class and id are joined into
    // one key, so VDC EXTENT, class 2 and id 6, is case 206. Elements that set modes or precisions
    // also update dara_ds in binary, because the elements after them are decoded by it.
    bool element(int cls, int id, long length, dara_item* it) {
        const bool binary = it->encoding == DARA_BINARY;
        // Points at the same buffer that integers and e fill, so v[0] holds the decoded value
        // after they return. This works because the vector starts with 1,024 entries and these
        // small requests never make it grow.
        int* v = i(8);
        switch (cls * 100 + id) {
            case 1:    // BEGIN METAFILE
            case 3:    // BEGIN PICTURE
            case 102:  // METAFILE DESCRIPTION
            case 113:  // FONT LIST (first name)
                return length == 0 || s(it);
            case 103:  // VDC TYPE
                if (!e(it, 1)) return false;
                if (binary) dara_ds.vdc_type = v[0];
                return true;
            case 104:  // INTEGER PRECISION
            case 106:  // INDEX PRECISION
            case 107:  // COLOUR PRECISION
            case 108:  // COLOUR INDEX PRECISION
            case 301:  // VDC INTEGER PRECISION
                if (!binary) return rest(it, length);
                // The new value is read with the integer precision in force before this element;
                // the updates below take effect from the next element on.
                if (!integers(it, 1, dara_ds.int_prec)) return false;
                if (id == 4 && cls == 1) set_prec(v[0], &dara_ds.int_prec, &dara_ds.int_bytes);
                if (id == 6 && cls == 1) set_prec(v[0], &dara_ds.idx_prec, &dara_ds.idx_bytes);
                if (id == 7 && cls == 1) set_prec(v[0], &dara_ds.col_prec, nullptr);
                if (id == 8 && cls == 1) set_prec(v[0], &dara_ds.cix_prec, &dara_ds.cix_bytes);
                if (cls == 3) set_prec(v[0], &dara_ds.vdc_int_prec, &dara_ds.vdc_bytes);
                return true;
            case 105:  // REAL PRECISION
                if (!binary) return rest(it, length);
                if (!integers(it, 3, dara_ds.int_prec)) return false;
                // The three values are stored together or not at all, so dara_ds never holds a mix
                // of an old and a new real format.
                if (dara_real_prec_ok(v[0], v[1], v[2])) {
                    dara_ds.real_form = v[0];
                    dara_ds.real_whole = v[1];
                    dara_ds.real_frac = v[2];
                }
                return true;
            case 202:  // COLOUR SELECTION MODE
                if (!e(it, 1)) return false;
                if (binary && (v[0] == 0 || v[0] == 1)) dara_ds.color_mode = v[0];
                return true;
            case 203:  // LINE WIDTH, MARKER SIZE, EDGE WIDTH SPECIFICATION MODE
            case 204:
            case 205:
                if (!e(it, 1)) return false;
                if (binary && v[0] >= 0 && v[0] <= 3)
                    (id == 3 ? dara_ds.lw_mode : id == 4 ? dara_ds.ms_mode : dara_ds.ew_mode) = v[0];
                return true;
            case 206:  // VDC EXTENT
            case 305:  // CLIP RECTANGLE
                return vdc(it, 4);
            case 401:  // POLYLINE
            case 402:  // DISJOINT POLYLINE
            case 403:  // POLYMARKER
            case 407:  // POLYGON
                return vdc(it, point_values(it, length));
            case 404:  // TEXT
                return vdc(it, 2) && e(it, 1) && s(it);
            case 503:  // LINE WIDTH
                return dara_d_lw(&it, r(1), 1, dara_ds) != nullptr;
            case 528:  // EDGE WIDTH
                return dara_d_ew(&it, r(1), 1, dara_ds) != nullptr;
            case 507:  // MARKER SIZE
                return dara_d_ms(&it, r(1), 1, dara_ds) != nullptr;
            case 504:  // LINE, MARKER, TEXT, FILL, EDGE COLOUR
            case 508:
            case 514:
            case 523:
            case 529:
                return co(it, 1);
            case 502:  // LINE TYPE, MARKER TYPE, TEXT FONT INDEX, HATCH INDEX, EDGE TYPE
            case 506:
            case 510:
            case 524:
            case 527:
                return integers(it, 1, dara_ds.idx_prec);
            case 522:  // INTERIOR STYLE, EDGE VISIBILITY
            case 530:
                return e(it, 1);
            case 515:  // CHARACTER HEIGHT
                return vdc(it, 1);
            case 516:  // CHARACTER ORIENTATION
                return vdc(it, 4);
            case 534: {  // COLOUR TABLE: a start index, then direct colours
                if (!binary) return rest(it, length);
                if (!dara_d_ui(&it, v, 1, dara_ds.cix_prec)) return false;
                long left = length - dara_ds.cix_bytes;
                // Takes three components per colour. With 8-bit indexes and colours, 769 bytes
                // leave 768 after the start index and give 256 colours. A table without colours
                // counts as decoded.
                int colours = static_cast<int>(left / (3 * (dara_ds.col_prec / 8)));
                return colours <= 0 ||
                       dara_d_cd(&it, i(static_cast<std::size_t>(colours) * 3), colours, dara_ds.col_prec, 3);
            }
            default:
                return rest(it, length);
        }
    }
};

// --- the front door's part of the run -------------------------------------------

struct Instance {
    // Sets a 300 dpi letter page, 8.5 by 11 inches making 2,550 by 3,300 dots. The control block
    // points at members of this same object, so an Instance must not be copied or moved, and
    // dara_current_ctrl allows one at a time.
    Instance() {
        model.res_horizontal = model.res_vertical = 300;
        model.horizontal_extent = 2550;
        model.vertical_extent = 3300;
        global.one = 1;
        global.minus_one = -1;
        ctrl.model = &model;
        ctrl.callbacks = &callbacks;
        ctrl.global = &global;
        ctrl.device_name = name;
        ctrl.page_width = 8.5;
        ctrl.page_height = 11;
        ctrl.page_unit = DARA_UNIT_INCHES;
        ctrl.drawing_mode = 3;
        ctrl.background_flag = 1;
        dara_current_ctrl = &ctrl;
    }
    ~Instance() {
        // A run that stops on a read error can leave the metafile open. END METAFILE is then sent
        // while the control block is still current, which is why the global is cleared afterwards.
        if (global.metafile_open) dara_man(&ctrl, 0, 2, 0, nullptr);
        dara_current_ctrl = nullptr;
    }
    char name[5] = "NULL";
    modelInfo model = {};
    callBacks callbacks = {};
    cgmGlobal global = {};
    DARaCtrl ctrl = {};
};

}  // namespace

// Keeps the pointer and not a copy, so the data must outlive the run. A chunk of 0 hands out the
// whole block at once.
void bench_memory_source(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    g_mem_data = data;
    g_mem_size = size;
    g_mem_pos = 0;
    g_mem_chunk = chunk ? chunk : size;
    g_read = &memory_read;
}

bool bench_file_source(const char* path, std::size_t chunk) {
    bench_file_source_close();
    g_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (g_fd < 0) return false;
    // A chunk of 0 means 65,536 bytes, and a larger request is cut to 1 MB: asking for 4 MB gives
    // a buffer of 1,048,576.
    g_file_buffer.assign(std::min<std::size_t>(chunk ? chunk : 65536, 1u << 20), 0);
    g_read = &file_read;
    return true;
}

void bench_file_source_close() {
    if (g_fd >= 0) ::close(g_fd);
    // Resetting the descriptor makes a second close harmless and makes file_read report the end at
    // once.
    g_fd = -1;
}

// Copies the read function selected at this moment, so the source has to be set before this call.
dataSource bench_data_source() {
    return dataSource{nullptr, g_read};
}

void bench_null_device_register() {
    dara_device_table_add(&g_null_desc);
}

PipelineResult bench_read_only() {
    PipelineResult r{};
    dara_source_state src = fresh_source();
    int cls, id;
    long length;
    dara_item* item;
    while ((r.status = get_cgm_item(&src, &cls, &id, &length, &item)) == 0) {
        ++r.elements;
        // Adds up the parameter lengths, so the same metafile should give the same checksum
        // whatever the chunk size.
        r.checksum += static_cast<double>(length);
        // Leaves the loop without another read, which keeps the status at 0 for a complete
        // metafile.
        if (cls == 0 && id == 2) break;
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    return r;
}

PipelineResult bench_read_decode() {
    PipelineResult r{};
    Decoder d;  // local, so that its counters can stay in registers
    // Precisions and modes set by an earlier metafile would otherwise carry over and make this one
    // decode wrongly.
    dara_reset_ds();
    dara_source_state src = fresh_source();
    int cls, id;
    long length;
    dara_item* item;
    while ((r.status = get_cgm_item(&src, &cls, &id, &length, &item)) == 0) {
        ++r.elements;
        // The count goes up at every failure, but class and id are recorded just for the first;
        // decoding then goes on with the next element.
        if (!d.element(cls, id, length, item) && r.failures++ == 0)
            r.first_failure[0] = cls, r.first_failure[1] = id;
        if (cls == 0 && id == 2) break;
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    r.decoded = d.values;
    r.checksum = static_cast<double>(d.sum);
    return r;
}

PipelineResult bench_manager() {
    PipelineResult r{};
    dara_reset_ds();
    dara_source_state src = fresh_source();
    Instance inst;
    int cls, id;
    long length;
    dara_item* item;
    while ((r.status = get_cgm_item(&src, &cls, &id, &length, &item)) == 0) {
        ++r.elements;
        // The front door keeps BEGIN PICTURE to itself and keeps the picture state.
        if (cls == 0 && id == 3) {
            inst.global.picture_state = DARA_PS_PICTURE;
            continue;
        }
        // The state changes before the manager sees BEGIN PICTURE BODY, but after it has handled
        // END PICTURE further down, so both elements are processed in the body state.
        if (cls == 0 && id == 4) inst.global.picture_state = DARA_PS_BODY;
        // The manager takes an int, so a longer length is clamped instead of being cut to its low
        // bits.
        int status = dara_man(&inst.ctrl, cls, id, static_cast<int>(std::min<long>(length, INT32_MAX)), item);
        // A refusal does not stop the run. The first one is kept with its status, so the caller
        // can tell which element the manager turned down and why.
        if (status != 0 && r.refused++ == 0) {
            r.first_failure[0] = cls;
            r.first_failure[1] = id;
            r.first_failure[2] = status;
        }
        if (cls == 0 && id == 5) inst.global.picture_state = DARA_PS_BETWEEN;
        if (cls == 0 && id == 2) break;
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    return r;
}
