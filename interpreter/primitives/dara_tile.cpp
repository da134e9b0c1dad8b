// Tile arrays: BEGIN TILE ARRAY declares the grid, each BITONAL TILE or TILE
// supplies the compressed cells of the next tile, END TILE ARRAY closes it.
// A tile is placed on the grid, its cells decoded by the row of the codec
// table for its compression type, and drawn through slot 15 as a raster, or
// through slot 14 as one rectangle when it has one colour. A tile that does
// not decode costs that tile only: it is drawn black and the reason logged.
#include "interpreter/primitives/dara_tile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/primitives/dara_cell.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_decode_util.h"

using namespace dara_prim_detail;

dara_tile_state dara_tile_array;

namespace {

// Rasters of this many cells go to a device named "RAS" in blocks.
constexpr std::int64_t kRasBlockCells = 4194304;
// A padded row is refused beyond this many cells.
constexpr std::int64_t kMaxRowCells = std::int64_t(1) << 24;

// Frees a tracked block when it goes out of scope.
struct tracked_block {
    void* p = nullptr;
    ~tracked_block() {
        if (p) DARA_FREE(p);
    }
};

bool device_is(const char* name) {
    return dara_cur_desc && dara_cur_desc->name && std::strcmp(dara_cur_desc->name, name) == 0;
}

std::uint32_t packed_direct(const std::uint32_t comp[3]) {
    int in[3], out[3];
    for (int k = 0; k < 3; k++) in[k] = static_cast<int>(std::min<std::uint32_t>(comp[k], INT32_MAX));
    dara_color_extent(in, out);
    const std::uint32_t packed = (static_cast<std::uint32_t>(out[0] & 0xFF) << 24) |
                                 (static_cast<std::uint32_t>(out[1] & 0xFF) << 16) |
                                 (static_cast<std::uint32_t>(out[2] & 0xFF) << 8);
    return dara_attr_color(0, packed, 1, DARA_COLOUR_FOREGROUND);
}

std::uint32_t packed_rgb8(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return dara_attr_color(0, (r & 0xFF) << 24 | (g & 0xFF) << 16 | (b & 0xFF) << 8, 1,
                           DARA_COLOUR_FOREGROUND);
}

std::uint32_t indexed(int index) {
    return dara_attr_color(index, 0, 0, DARA_COLOUR_FOREGROUND);
}

// A colour as dara_d_co delivered it, under the current colour selection mode.
std::uint32_t resolve_colour(const int* co) {
    if (dara_ds.color_mode == 1) {
        const std::uint32_t comp[3] = {static_cast<std::uint32_t>(std::max(co[0], 0)),
                                       static_cast<std::uint32_t>(std::max(co[1], 0)),
                                       static_cast<std::uint32_t>(std::max(co[2], 0))};
        return packed_direct(comp);
    }
    return indexed(co[0]);
}

// Unit vectors of the cell path direction and of the line progression.
void directions(int path, int line, double u[2], double v[2]) {
    static const double kUnit[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    u[0] = kUnit[path & 3][0], u[1] = kUnit[path & 3][1];
    if (line == 0)
        v[0] = -u[1], v[1] = u[0];  // +90 degrees
    else
        v[0] = u[1], v[1] = -u[0];  // -90 degrees
}

// Clear text: steps over one quoted string (doubled quotes inside), giving its contents.
bool skip_quoted(dara_item* it, std::string* contents) {
    unsigned char* end = dara_limit(it);
    unsigned char* p = it->cursor;
    while (p < end && *p && (*p == ' ' || *p == ',' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
    if (p >= end || (*p != '"' && *p != '\'')) return false;
    const unsigned char quote = *p++;
    for (; p < end && *p; p++) {
        if (*p == quote) {
            if (p + 1 < end && p[1] == quote) {
                contents->push_back(static_cast<char>(quote));
                p++;
                continue;
            }
            it->cursor = p + 1;
            if (it->count > 0) it->count--;
            dara_ct_sync(it);
            return true;
        }
        contents->push_back(static_cast<char>(*p));
    }
    return false;
}

// The run count precision from a structured data record's first member.
int run_count_bits(const unsigned char* data, std::int64_t length, bool clear_text) {
    std::vector<unsigned char> copy(data, data + length);
    if (clear_text) {
        copy.insert(copy.begin(), '"');
        copy.push_back('"');
    }
    if (copy.empty()) return 0;
    dara_item it;
    dara_item_init(&it, copy.data(), static_cast<long>(copy.size()),
                   clear_text ? DARA_CLEAR_TEXT : DARA_BINARY);
    dara_item* cur = &it;
    int value = 0, max = 1;
    void* out = &value;
    if (dara_d_sdr(&cur, &max, &out, DARA_REP_INT) < 1) return 0;
    return value;
}

// The corners of a tile in device units: A the start, C the end of the first
// row, B the far corner, D the end of the first column.
struct tile_corners {
    dara_point a, b, c, d;
    Box box() const {
        Box x;
        x.add(a.x, a.y), x.add(b.x, b.y), x.add(c.x, c.y), x.add(d.x, d.y);
        return x;
    }
};

// Tiles of up to this many cells are decoded whatever their data hold, as
// long as the cells that an array's decoded tiles left unfilled stay within
// it too: many small tiles without their data cost no more than one.
constexpr std::int64_t kWorkFloorCells = std::int64_t(1) << 20;

// The most cells that `length` bytes of compressed cells (and `record` bytes
// of method-specific parameters) can fill, for the codec's densest coding:
// a fax row takes at least one bit, a run-length run its count and its cell,
// a baseline JPEG block of 64 cells at least two bits, deflated PNG data
// expand at most 1,032 times to at least one bit a cell.
std::int64_t fillable_cells(const dara_tile_job& job, std::int64_t length, std::int64_t record) {
    constexpr std::int64_t kMany = std::int64_t(1) << 62;
    length = std::clamp<std::int64_t>(length, 0, std::int64_t(1) << 40);
    record = std::clamp<std::int64_t>(record, 0, std::int64_t(1) << 40);
    switch (job.type) {
        case 2:
        case 3:
        case 4:
            return (length * 8 + 1) * std::max(job.row_cells, 1);
        case 5:
            return length * 8 / std::max(job.bits * job.comps, 1) + std::max(job.row_cells, 1);
        case 6: {
            if (job.run_bits <= 0 || job.run_bits > 32 || job.run_bits % 8) return kMany;
            const std::int64_t run_bytes = job.run_bits / 8 + std::max((job.bits * job.comps + 7) / 8, 1);
            return (length / run_bytes + 1) * ((std::int64_t(1) << job.run_bits) - 1);
        }
        case 7:
            return (length + 1) * 256 + 16 * std::int64_t(std::max(job.cells, 1));
        case 9:
            return (length + record + 1) * 1032 * 8;
        default:
            return kMany;
    }
}

// One rectangle of one colour through slot 14.
int draw_one_colour(const tile_corners& k, std::uint32_t colour) {
    dara_fill_attr fa;
    dara_attr_fill(&fa);
    fa.interior_style = 1;
    fa.edge_visible = 0;
    fa.fill_colour = colour;
    dara_point pts[5] = {k.a, k.c, k.b, k.d, k.a};
    dara_primitive p = {};
    p.points = pts;
    p.count = 5;
    const int status = ok100(dara_call_slot(DARA_SLOT_FILL_AREA, &fa, &p));
    DARA_FREE(fa.pattern_colours);
    return status;
}

}  // namespace

void dara_tile_array_reset() {
    if (dara_tile_array.raster) DARA_FREE(dara_tile_array.raster);
    std::memset(&dara_tile_array, 0, sizeof dara_tile_array);
}

int dara_begin_tile_array(dara_item* item, int) {
    dara_tile_state& t = dara_tile_array;
    dara_tile_array_reset();
    const dara_ds_t& ds = dara_ds;
    dara_item* cur = item;
    double pos[2] = {0, 0}, size[2] = {0, 0};
    int path = 0, line = 0, n[4] = {0, 0, 0, 0}, o[4] = {0, 0, 0, 0};
    if (!cur || !dara_d_vdc(&cur, pos, 2, ds) || !dara_d_e(&cur, &path, 1, 0) ||
        !dara_d_e(&cur, &line, 1, DARA_ENUM_TILE_DIRECTION) || !dara_d_i(&cur, n, 4, ds.int_prec) ||
        !dara_d_r(&cur, size, 2, ds) || !dara_d_i(&cur, o, 4, ds.int_prec)) {
        log_report(200, "dara_begin_tile_array: the parameters do not decode; its tiles are ignored\n");
        return 0;
    }
    const char* why = nullptr;
    const std::int64_t span_path = std::int64_t(n[0]) * n[2], span_line = std::int64_t(n[1]) * n[3];
    if (path < 0 || path > 3 || line < 0 || line > 1)
        why = "a direction is out of range";
    else if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0 || n[3] <= 0)
        why = "tile and cell counts must be above 0";
    else if (!std::isfinite(size[0]) || !std::isfinite(size[1]) || size[0] <= 0 || size[1] <= 0)
        why = "cell sizes must be finite and above 0";
    else if (o[0] < 0 || o[1] < 0 || o[2] <= 0 || o[3] <= 0)
        why = "offsets must be 0 or more and image sizes above 0";
    else if (span_path > INT32_MAX || span_line > INT32_MAX ||
             std::int64_t(n[2]) * n[3] > DARA_TILE_MAX_CELLS)
        why = "the tiles are too large";
    else if (std::int64_t(o[0]) + o[2] > span_path || std::int64_t(o[1]) + o[3] > span_line)
        why = "the image does not lie within its tiles";
    else if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]))
        why = "the position is not finite";
    if (why) {
        log_report(200, "dara_begin_tile_array: tile array refused (%s); its tiles are ignored\n", why);
        return 0;
    }
    t.position[0] = pos[0], t.position[1] = pos[1];
    t.path_direction = path, t.line_direction = line;
    t.tiles_path = n[0], t.tiles_line = n[1];
    t.cells_path = n[2], t.cells_line = n[3];
    t.cell_size_path = size[0], t.cell_size_line = size[1];
    t.offset_path = o[0], t.offset_line = o[1];
    t.image_path = o[2], t.image_line = o[3];
    t.trailing_path = static_cast<int>(span_path - o[0] - o[2]);
    t.trailing_line = static_cast<int>(span_line - o[1] - o[3]);
    t.current_path = t.current_line = 0;
    t.open = 1;
    return 0;
}

int dara_end_tile_array() {
    if (dara_tile_array.open) dara_tile_array_reset();
    return 0;
}

int dara_tile(dara_item* item, int id, int, dara_primitive* rec) {
    dara_tile_state& t = dara_tile_array;
    if (!t.open || !dara_cur_state) return 0;
    if (t.current_line >= t.tiles_line) {
        log_report(200, "dara_tile: a tile beyond the array's %d x %d tiles is ignored\n", t.tiles_path,
                   t.tiles_line);
        return 0;
    }
    const int ti = t.current_path, tj = t.current_line;
    const long number = long(tj) * t.tiles_path + ti;
    if (ti + 1 < t.tiles_path) {
        t.current_path++;
    } else {
        t.current_path = 0;
        t.current_line++;
    }

    // The tile's drawn cells: tile-local columns c0..c1 and rows r0..r1.
    const std::int64_t gp = std::int64_t(ti) * t.cells_path, gl = std::int64_t(tj) * t.cells_line;
    const std::int64_t c0 = std::max<std::int64_t>(0, t.offset_path - gp);
    const std::int64_t c1 =
        std::min<std::int64_t>(t.cells_path, std::int64_t(t.offset_path) + t.image_path - gp);
    const std::int64_t r0 = std::max<std::int64_t>(0, t.offset_line - gl);
    const std::int64_t r1 =
        std::min<std::int64_t>(t.cells_line, std::int64_t(t.offset_line) + t.image_line - gl);
    if (c1 <= c0 || r1 <= r0) return 0;  // the tile lies wholly before or after the image

    // Image cell k covers k / cell size to (k + 1) / cell size from the position.
    double u[2], v[2];
    directions(t.path_direction, t.line_direction, u, v);
    const double d0 = double(gp + c0 - t.offset_path) / t.cell_size_path;
    const double d1 = double(gp + c1 - t.offset_path) / t.cell_size_path;
    const double e0 = double(gl + r0 - t.offset_line) / t.cell_size_line;
    const double e1 = double(gl + r1 - t.offset_line) / t.cell_size_line;
    auto at = [&](double d, double e) {
        return round_point(t.position[0] + d * u[0] + e * v[0], t.position[1] + d * u[1] + e * v[1]);
    };
    tile_corners k = {at(d0, e0), at(d1, e1), at(d1, e0), at(d0, e1)};
    const Box box = k.box();
    if (!box.meets(clip_box())) return 0;

    // Parameters.
    const dara_ds_t& ds = dara_ds;
    const bool clear_text = item && item->encoding == DARA_CLEAR_TEXT;
    dara_item* cur = item;
    int type = 0, pad = 0, prec = 0;
    int back[4] = {0, 0, 0, 0}, fore[4] = {0, 0, 0, 0};
    const bool bitonal_tile = id == 28;
    bool ok = cur && dara_d_i(&cur, &type, 1, ds.idx_prec) && dara_d_i(&cur, &pad, 1, ds.int_prec);
    if (ok && bitonal_tile) ok = dara_d_co(&cur, back, 1, ds) && dara_d_co(&cur, fore, 1, ds);
    if (ok && !bitonal_tile) ok = dara_d_i(&cur, &prec, 1, ds.int_prec) != nullptr;
    if (!ok) {
        log_report(200, "dara_tile: tile %ld: the parameters do not decode\n", number);
        return DARA_ST_REFUSED;
    }
    if (clear_text && !bitonal_tile) prec = dara_color_bits(prec);
    const bool direct = ds.color_mode == 1;
    if (!bitonal_tile && prec <= 0) prec = direct ? ds.col_prec : ds.cix_prec;
    merge_extent(rec, box);

    // Null tiles: one colour, no further parameters needed.
    if (type == 0 || type == 1) {
        std::uint32_t colour;
        if (bitonal_tile)
            colour = resolve_colour(type == 0 ? back : fore);
        else
            colour = indexed(type);
        return draw_one_colour(k, colour);
    }
    const dara_tile_codec* codec = dara_tile_codec_find(type);
    if (!codec) {
        log_report(200, "dara_tile: tile %ld: compression type %d is not supported\n", number, type);
        return DARA_ST_TILE_COMPRESSION;
    }

    // The method-specific parameters (a structured data record).
    std::vector<unsigned char> params;
    if (!clear_text) {
        // A length byte, or 255 and 16-bit lengths of segments (bit 15: another segment follows).
        unsigned char head[2] = {0, 0};
        if (dara_data_left(cur) > 0 && (ok = dara_take(cur, head, 1)) && head[0] < 255) {
            params.resize(head[0]);
            ok = dara_take(cur, params.data(), head[0]);
        } else if (ok && head[0] == 255) {
            bool more = true;
            while (ok && more) {
                ok = dara_take(cur, head, 2);
                const long bytes = (long(head[0]) << 8 | head[1]) & 0x7FFF;
                more = (head[0] & 0x80) != 0;
                ok = ok && bytes <= dara_data_left(cur);
                if (ok && bytes > 0) {
                    const std::size_t at = params.size();
                    params.resize(at + static_cast<std::size_t>(bytes));
                    ok = dara_take(cur, params.data() + at, bytes);
                }
            }
        }
    } else {
        std::string text;
        if (skip_quoted(cur, &text)) params.assign(text.begin(), text.end());
    }
    if (!ok) {
        log_report(200, "dara_tile: tile %ld: the method-specific parameters run past the element\n", number);
        return DARA_ST_REFUSED;
    }

    // The compressed cells: the rest of the element, or hexadecimal digit pairs.
    std::vector<unsigned char> gathered;
    const unsigned char* cells = nullptr;
    std::int64_t cells_length = 0;
    if (clear_text) {
        const long left = std::max(0L, dara_data_left(cur));
        gathered.resize(static_cast<std::size_t>(left / 2 + 1));
        gathered.resize(static_cast<std::size_t>(dara_d_hex(&cur, gathered.data(), left / 2 + 1)));
        cells = gathered.data(), cells_length = static_cast<std::int64_t>(gathered.size());
    } else if (cur->more) {
        const long left = std::max(0L, dara_data_left(cur));
        gathered.resize(static_cast<std::size_t>(left));
        if (left > 0 && !dara_take(cur, gathered.data(), left)) gathered.clear();
        cells = gathered.data(), cells_length = static_cast<std::int64_t>(gathered.size());
    } else {
        cells = cur->cursor, cells_length = std::max(0L, dara_data_left(cur));
    }

    // What the decoder is asked for.
    dara_tile_job job = {};
    job.type = type;
    job.cells = t.cells_path;
    job.rows = static_cast<int>(r1);
    job.params = params.data();
    job.params_length = static_cast<std::int64_t>(params.size());
    job.clear_text = clear_text;
    if (bitonal_tile) {
        job.bits = 1, job.comps = 1, job.want = DARA_TILE_WANT_BITS;
    } else if (direct) {
        job.bits = prec, job.comps = 3, job.want = DARA_TILE_WANT_RGB;
    } else {
        job.bits = prec, job.comps = 1, job.want = prec == 1 ? DARA_TILE_WANT_BITS : DARA_TILE_WANT_INDEX;
    }
    if (type == 7)
        job.bits = 8, job.comps = 3, job.want = DARA_TILE_WANT_RGB;  // JPEG cells are direct colour
    if (pad < 0) pad = 0;
    const std::int64_t row_cells =
        pad > 0 ? (std::int64_t(t.cells_path) + pad - 1) / pad * pad : t.cells_path;
    job.row_cells = static_cast<int>(std::min(row_cells, kMaxRowCells));
    if (type == 6)
        job.run_bits = run_count_bits(params.data(), static_cast<std::int64_t>(params.size()), clear_text);

    // A large tile whose data cannot fill it is not decoded, nor is any tile
    // short of data once the array's earlier tiles have left the floor's worth
    // of cells unfilled: the work follows what the data hold, not what the
    // array declares.
    const std::int64_t tile_cells = std::int64_t(job.rows) * std::max(job.row_cells, job.cells);
    const std::int64_t fillable = fillable_cells(job, cells_length, static_cast<std::int64_t>(params.size()));
    const std::int64_t unfilled = tile_cells > fillable ? tile_cells - fillable : 0;
    if (unfilled > 0 && (tile_cells > kWorkFloorCells || t.unbacked + unfilled > kWorkFloorCells)) {
        log_report(200, "dara_tile: tile %ld (%s): %lld bytes cannot fill %d x %d cells, drawn black\n",
                   number, codec->name, static_cast<long long>(cells_length), job.cells, job.rows);
        return draw_one_colour(k, 0);
    }
    t.unbacked += unfilled;

    dara_tile_out out = {};
    int status = 0;
    if (row_cells > kMaxRowCells) {
        out.reason = "the padded row is too long";
        status = -1;
    } else if (type == 5 && !(job.bits == 1 || job.bits == 2 || job.bits == 4 || job.bits == 8 ||
                              job.bits == 16 || job.bits == 24 || job.bits == 32)) {
        out.reason = "the cell precision is not one the reader takes";
        status = -1;
    } else {
        status = codec->decode(job, cells, cells_length, &out);
    }
    tracked_block decoded;
    decoded.p = out.data;
    if (status > 0) return status;
    if (status < 0) {
        log_report(200, "dara_tile: tile %ld (%s) does not decode, drawn black: %s\n", number, codec->name,
                   out.reason ? out.reason : "damaged data");
        return draw_one_colour(k, 0);
    }

    // The drawn cells into the tile raster.
    const int columns = static_cast<int>(c1 - c0), rows = static_cast<int>(r1 - r0);
    const bool bit_raster = job.want == DARA_TILE_WANT_BITS;
    const std::int64_t row_bytes = bit_raster ? dara_cell_bit_row_bytes(columns) : std::int64_t(columns) * 4;
    t.raster = DARA_ALOC(static_cast<std::size_t>(row_bytes * rows));
    if (!t.raster) return DARA_ST_NO_MEMORY;
    t.bitonal = bit_raster;
    tracked_block raster;
    raster.p = t.raster;
    std::memset(raster.p, 0, static_cast<std::size_t>(row_bytes * rows));
    auto* bytes = static_cast<unsigned char*>(raster.p);
    auto* colours = static_cast<std::uint32_t*>(raster.p);

    int report = 1, error = 0;
    const bool byte_samples = out.bits == 8 && out.stride_bits % 8 == 0;
    auto sample = [&](std::int64_t r, std::int64_t c, int s) -> std::uint32_t {
        if (r >= out.rows || c >= out.cells) return 0;
        const std::int64_t bit = r * out.stride_bits + (c * out.samples + s) * out.bits;
        if (byte_samples) return bit / 8 < out.length ? out.data[bit / 8] : 0;
        return dara_cell_array(bit, out.bits, out.data, out.length, &report, &error);
    };
    if (bit_raster) {
        for (std::int64_t r = r0; r < r1; r++) {
            unsigned char* dst = bytes + (r - r0) * row_bytes;
            if (r >= out.rows) continue;
            const std::int64_t have = std::clamp<std::int64_t>(out.cells - c0, 0, columns);
            if (out.bits == 1 && out.samples == 1) {
                dara_bits_set(0, r * out.stride_bits + c0, out.data, dst, have);
            } else {
                for (std::int64_t c = 0; c < have; c++)
                    if (sample(r, c0 + c, 0) & 1u) dst[c / 8] |= static_cast<unsigned char>(0x80u >> (c % 8));
            }
            dara_bits_clear(have, row_bytes * 8 - have, dst);
        }
    } else {
        const int used = out.kind == DARA_TILE_SAMPLES_VALUE  ? job.comps
                         : out.kind == DARA_TILE_SAMPLES_RGB8 ? 3
                                                              : 1;
        const int shift = out.kind != DARA_TILE_SAMPLES_VALUE && out.bits == 16 ? 8 : 0;
        std::uint32_t comp[3] = {0, 0, 0}, last[3] = {0, 0, 0};
        std::uint32_t colour = 0;
        bool have_last = false;
        const bool fast = byte_samples && out.kind != DARA_TILE_SAMPLES_VALUE && out.samples >= used;
        if (fast) {
            // 8-bit samples of the image libraries, read where they stand.
            std::uint32_t last_key = 0;
            for (std::int64_t r = r0; r < r1; r++) {
                std::uint32_t* dst = colours + (r - r0) * columns;
                const unsigned char* row = r < out.rows ? out.data + r * (out.stride_bits / 8) : nullptr;
                for (std::int64_t c = c0; c < c1; c++) {
                    std::uint32_t key = 0;
                    if (row && c < out.cells) {
                        const unsigned char* p = row + c * out.samples;
                        key = used == 3 ? std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]
                                        : std::uint32_t(p[0]) * 0x010101u;
                    }
                    if (!have_last || key != last_key) {
                        colour = packed_rgb8(key >> 16, key >> 8, key);
                        last_key = key;
                        have_last = true;
                    }
                    dst[c - c0] = colour;
                }
            }
        }
        for (std::int64_t r = r0; r < r1 && !fast; r++) {
            std::uint32_t* dst = colours + (r - r0) * columns;
            for (std::int64_t c = c0; c < c1; c++) {
                for (int s = 0; s < used; s++) comp[s] = sample(r, c, s) >> shift;
                if (!have_last || std::memcmp(comp, last, sizeof comp) != 0) {
                    switch (out.kind) {
                        case DARA_TILE_SAMPLES_RGB8:
                            colour = packed_rgb8(comp[0], comp[1], comp[2]);
                            break;
                        case DARA_TILE_SAMPLES_GREY8:
                            colour = packed_rgb8(comp[0], comp[0], comp[0]);
                            break;
                        default:
                            colour =
                                job.comps == 3 ? packed_direct(comp) : indexed(static_cast<int>(comp[0]));
                            break;
                    }
                    std::memcpy(last, comp, sizeof comp);
                    have_last = true;
                }
                dst[c - c0] = colour;
            }
        }
        // A tile of one colour is one rectangle.
        const std::int64_t count = std::int64_t(columns) * rows;
        bool uniform = true;
        for (std::int64_t n = 1; n < count && uniform; n++) uniform = colours[n] == colours[0];
        if (uniform) {
            const int fill_status = draw_one_colour(k, colours[0]);
            t.raster = nullptr;
            return fill_status;
        }
    }

    dara_cell_attr attr;
    dara_attr_cell(&attr);
    if (bit_raster) {
        attr.bitonal = 1;
        attr.colour0 = bitonal_tile ? resolve_colour(back) : indexed(0);
        attr.colour1 = bitonal_tile ? resolve_colour(fore) : indexed(1);
    }
    dara_prim_cell cell = {};
    copy_head(&cell, *rec);
    cell.px = k.a.x, cell.py = k.a.y;
    cell.row_x = Box::sat(std::int64_t(k.c.x) - k.a.x), cell.row_y = Box::sat(std::int64_t(k.c.y) - k.a.y);
    cell.col_x = Box::sat(std::int64_t(k.b.x) - k.c.x), cell.col_y = Box::sat(std::int64_t(k.b.y) - k.c.y);
    cell.columns = columns;
    cell.rows = rows;
    cell.values = raster.p;
    status = dara_cell_array_draw(&attr, &cell, device_is("RAS") ? kRasBlockCells : DARA_CELL_BLOCK_CELLS);
    copy_head(rec, cell);
    t.raster = nullptr;
    t.bitonal = 0;
    return status;
}
