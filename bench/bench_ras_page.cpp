// One page drawn by "RAS" into a PackBits TIFF (see bench_ras_page.h).
#include "bench/bench_ras_page.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mfile.h"
#include "devices/raster/ras_device.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_compress.h"
#include "raster/swr_state.h"

namespace {

int quiet_log(int, const char*) {
    return 0;
}

// TIFFTAG_ROWSPERSTRIP and the strip arithmetic in end_strip and put_row both take this value, so
// the file's layout and its tag change together.
constexpr int kStripRows = 64;

// The TIFF's bytes go to the file through a buffer of 64 KiB: libtiff seeks
// to the file's end and writes for every strip of 64 rows (two system calls
// a strip), which here are a move of the place and a copy.
struct BufferedFile {
    int fd = -1;
    unsigned char bytes[65536];
    std::size_t held = 0;   // bytes held, from file offset `at` on
    std::uint64_t at = 0;   // where the held bytes go
    std::uint64_t pos = 0;  // libtiff's place in the file
    // The file's end as libtiff sees it, counting bytes still held here; the file on disk may be
    // shorter until the next flush.
    std::uint64_t size = 0;
    bool failed = false;  // a write or the close failed
};
BufferedFile g_file;

bool write_all(int fd, const unsigned char* p, std::size_t n, std::uint64_t at) {
    return fd_write_at(fd, p, static_cast<std::int64_t>(n), static_cast<std::int64_t>(at));
}
// On success the buffer is empty and `at` stands just past what was written, so a write that
// follows on directly needs no other bookkeeping. On failure the held bytes stay, and `failed`
// keeps the error until the next open_tiff.
bool file_flush(BufferedFile& f) {
    if (f.held > 0 && !write_all(f.fd, f.bytes, f.held, f.at)) {
        f.failed = true;
        return false;
    }
    f.at += f.held;
    f.held = 0;
    return true;
}
tmsize_t file_write(thandle_t h, void* data, tmsize_t n) {
    auto& f = *static_cast<BufferedFile*>(h);
    const auto bytes = static_cast<std::size_t>(n);
    if (n < 0) return -1;
    // Held bytes are one unbroken run, so a write that does not start at its end, or does not fit,
    // sends the run out first. With 100 bytes held from offset 0, a write at 100 is appended,
    // while one at 4 flushes and starts a new run at 4.
    if (f.pos != f.at + f.held || f.held + bytes > sizeof f.bytes) {
        if (!file_flush(f)) return -1;
        f.at = f.pos;
    }
    // A block larger than the buffer goes straight to the file. The test above has already flushed
    // in that case, so nothing held is overtaken.
    if (bytes > sizeof f.bytes) {
        if (!write_all(f.fd, static_cast<const unsigned char*>(data), bytes, f.pos)) {
            f.failed = true;
            return -1;
        }
        f.at = f.pos + bytes;
    } else {
        std::memcpy(f.bytes + f.held, data, bytes);
        f.held += bytes;
    }
    f.pos += bytes;
    f.size = std::max(f.size, f.pos);
    return n;
}
// The flush comes first because pread sees only what has reached the file. A short read moves
// `pos` by what was got, and 0 at the file's end leaves it alone.
tmsize_t file_read(thandle_t h, void* data, tmsize_t n) {
    auto& f = *static_cast<BufferedFile*>(h);
    if (n < 0 || !file_flush(f)) return -1;
    const ssize_t got = pread(f.fd, data, static_cast<std::size_t>(n), static_cast<off_t>(f.pos));
    if (got > 0) f.pos += static_cast<std::uint64_t>(got);
    return got;
}
// Only the place moves, without a system call; file_write notices the jump by comparing `pos` with
// the end of the held run. A negative offset arrives as a large unsigned value and wraps round to
// the right sum.
toff_t file_seek(thandle_t h, toff_t offset, int whence) {
    auto& f = *static_cast<BufferedFile*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? f.pos : whence == SEEK_END ? f.size : 0;
    f.pos = base + offset;
    return f.pos;
}
// The descriptor is closed even when the flush fails. TIFFClose returns nothing, so `failed` is
// how bench_ras_page learns of an error here.
int file_close(thandle_t h) {
    auto& f = *static_cast<BufferedFile*>(h);
    const bool ok = file_flush(f);
    const int closed = close(f.fd);
    f.fd = -1;
    if (!ok || closed != 0) f.failed = true;
    return f.failed ? -1 : 0;
}
toff_t file_size(thandle_t h) {
    return static_cast<BufferedFile*>(h)->size;
}
// Returning 0 tells libtiff that the file cannot be mapped, so it reads through file_read.
int file_map(thandle_t, void**, toff_t*) {
    return 0;
}
void file_unmap(thandle_t, void*, toff_t) {}

TIFF* open_tiff(const char* name) {
    BufferedFile& f = g_file;
    f.fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0) return nullptr;
    f.held = 0;
    f.at = f.pos = f.size = 0;
    f.failed = false;
    TIFF* t = TIFFClientOpen(name, "w", &f, file_read, file_write, file_seek, file_close, file_size, file_map,
                             file_unmap);
    // libtiff does not call the close callback when the open fails, so the descriptor is released
    // here.
    if (!t) {
        close(f.fd);
        f.fd = -1;
    }
    return t;
}

TIFF* g_tiff = nullptr;
// Rows put into the TIFF so far, which also gives the strip number and, at the end, the check that
// the page is complete.
int g_row = 0;
std::vector<unsigned char> g_line;
// The strip being made: its rows' PackBits one after another (libtiff's bytes,
// rdo_packbits_tiff), written whole when its last row is in.
std::vector<std::uint8_t> g_strip;
std::size_t g_strip_bytes = 0;

bool end_strip() {
    if (g_strip_bytes == 0) return true;
    // `g_row` already counts the strip's last row, hence the 1 taken off: after 64 rows this is
    // strip 0. A page of 3,300 rows fills 51 strips, and its last 36 rows go out as strip 3299 /
    // 64 = 51.
    const auto strip = static_cast<std::uint32_t>((g_row - 1) / kStripRows);
    const bool ok = TIFFWriteRawStrip(g_tiff, strip, g_strip.data(), static_cast<tmsize_t>(g_strip_bytes)) ==
                    static_cast<tmsize_t>(g_strip_bytes);
    g_strip_bytes = 0;
    return ok;
}

bool put_row(const unsigned char* line, std::size_t bytes) {
    // Room is made for the worst case before packing, since a row that does not compress grows.
    // The vector keeps its size between strips, so later strips seldom allocate. Each row is
    // packed on its own, as TIFF's PackBits requires.
    const std::size_t room = rdo_packbits_tiff_max(bytes);
    if (g_strip.size() < g_strip_bytes + room) g_strip.resize(g_strip_bytes + room);
    g_strip_bytes += static_cast<std::size_t>(
        rdo_packbits_tiff(g_strip.data() + g_strip_bytes, line, static_cast<int>(bytes)));
    if (++g_row % kStripRows != 0) return true;
    return end_strip();
}

// Returns 1 to ask for the bands to be replayed, 0 when the band is written and -1 on failure.
// Rows are appended in the order they come, so the bands must arrive from the top of the page
// down.
int write_band(void* context) {
    const auto* ctx = static_cast<const swr_output_ctx*>(context);
    const swr_band_desc* d = ctx->desc;
    if (d->band_count != 0 && swr_page.next_replay_band == 0) return 1;  // replay the bands
    if (!g_tiff) return -1;
    const auto row_bytes = static_cast<std::size_t>(TIFFScanlineSize64(g_tiff));
    for (int r = 0; r < d->rows; r++) {
        const unsigned char* line;
        if (d->raster_model == SWR_MODEL_PLANES) {
            // A row of the plane is `words_per_row` words of two bytes, which may be longer than
            // the TIFF's row; only `row_bytes` of it are packed, 1,350 for a width of 10,800.
            line =
                reinterpret_cast<const unsigned char*>(d->planes[0]) + std::size_t(r) * d->words_per_row * 2;
            if (d->words_as_drawn) {
                // The row's bytes ordered as it is copied, as the print's image-file driver does.
                swr_copy_plane_row_in_output_order(g_line.data(), line, static_cast<std::int64_t>(row_bytes));
                line = g_line.data();
            }
        } else {
            const std::uint32_t* px = d->band32 + std::size_t(r) * d->page_width;
            for (int c = 0; c < d->page_width; c++) {
                // Red is in the top byte of the pixel and the lowest byte is dropped: 0x11223344
                // becomes 11 22 33.
                g_line[3 * c] = static_cast<unsigned char>(px[c] >> 24);
                g_line[3 * c + 1] = static_cast<unsigned char>(px[c] >> 16);
                g_line[3 * c + 2] = static_cast<unsigned char>(px[c] >> 8);
            }
            line = g_line.data();
        }
        const bool put = put_row(line, row_bytes);
        swr_band_row_done(r);  // read for the last time: cleared for the next band while in the cache
        if (!put) return -1;
    }
    return 0;
}

int turned_picture(pictureInfo* info) {
    // Laid as the PostScript page stands: the renderer's rows run down the page.
    info->rotation = 90;
    return DARA_CB_DRAW;
}
int plain_picture(pictureInfo*) {
    return DARA_CB_DRAW;
}
int finish_page(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}
// Without a file: the bands are replayed and dropped.
int drop_band(void* context) {
    const auto* d = static_cast<const swr_output_ctx*>(context)->desc;
    return d->band_count != 0 && swr_page.next_replay_band == 0 ? 1 : 0;
}

}  // namespace

// Returns 0 when drawn, 1 when the interpreter could not be set up, 2 when the TIFF could not be
// opened, 3 when only closing the interpreter failed, 4 when the TIFF is incomplete, and otherwise
// dara_interpret's own status. Pass `tif` or `output`, not both: `output` would take the bands,
// and the TIFF left without rows gives 4.
int bench_ras_page(const dataSource* source, int length, int width, int dpi, int ct, const char* tif,
                   const char* folder, bool turn, int (*output)(void*)) {
    ras_init_device();
    // The TIFF's rows take the plane words as drawn.
    swr_set_planes_as_drawn(tif && !output);
    if (tif) {
        g_tiff = open_tiff(tif);
        if (!g_tiff) return 2;
        TIFFSetField(g_tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(g_tiff, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(g_tiff, TIFFTAG_BITSPERSAMPLE, ct == 0 ? 1 : 8);
        TIFFSetField(g_tiff, TIFFTAG_SAMPLESPERPIXEL, ct == 0 ? 1 : 3);
        TIFFSetField(g_tiff, TIFFTAG_PHOTOMETRIC, ct == 0 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
        TIFFSetField(g_tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(g_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(g_tiff, TIFFTAG_ROWSPERSTRIP, kStripRows);
        TIFFSetField(g_tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(g_tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(g_tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Three bytes a pixel serve both layouts, as a bilevel row needs far fewer.
        g_line.assign(std::size_t(width) * 3, 255);
    }
    // These outlive a call, and a benchmark draws many pages in one process, so each page starts
    // them afresh.
    g_row = 0;
    g_strip_bytes = 0;
    DARaParams p;
    dara_init_params(&p);
    p.device_name = "RAS";
    p.working_dir = folder;
    p.model.format = 1;
    p.model.res_along = p.model.res_across = dpi;
    p.model.max_length = length;
    p.model.max_width = width;
    p.model.colour_type = ct;
    p.model.raster_model = ct == 0 ? SWR_MODEL_PLANES : SWR_MODEL_32BIT;
    p.model.compression = p.model.page_code = 0;
    // Width and height are crossed against the page's own: the plot asks for 14,400 by 10,800
    // dots.
    p.requested_width = length;
    p.requested_height = width;
    p.requested_unit = DARA_UNIT_DOTS;
    p.option_word = 1;
    p.callbacks.beginPictureBody = turn ? turned_picture : plain_picture;
    p.callbacks.endPicture = finish_page;
    p.callbacks.endMetafile = finish_page;
    p.callbacks.rasterOutput = output ? output : tif ? write_band : drop_band;
    p.callbacks.message = quiet_log;
    int status = 1;
    if (DARaCtrl* ctrl = dara_init(&p)) {
        status = dara_interpret(ctrl, source);
        // The interpreter is closed after a failed run too, and an earlier error is kept over one
        // from closing.
        if (dara_fini(ctrl) != 0 && status == 0) status = 3;
    }
    if (g_tiff) {
        // The last strip is usually short and put_row has not written it; it must go out before
        // TIFFClose finishes the file. When the length is a multiple of 64, as with 14,400 rows,
        // nothing is left and this does nothing.
        if (!end_strip()) status = 4;
        TIFFClose(g_tiff);
        // Read only after TIFFClose, whose closing writes and final flush can still fail.
        if (g_file.failed) status = 4;
        g_tiff = nullptr;
        if (g_row != length) status = 4;
    }
    swr_set_planes_as_drawn(0);
    return status;
}
