#include "tools/render_raster.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "base/output_file.h"
#include "raster/swr_bands.h"
#include "raster/swr_state.h"

namespace {

struct raster_png {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int rows = 0;
    std::int64_t written = 0;
    bool failed = false;
    bool page_failed = false;  // the renderer could not draw the page whole
    std::string name;
    output_note note;  // a failed picture removes only a file made here
};
raster_png g_out;
std::vector<unsigned char> g_row;

void drop() {
    if (g_out.png) png_destroy_write_struct(&g_out.png, &g_out.info);
    if (g_out.file) std::fclose(g_out.file);
    g_out.png = nullptr;
    g_out.info = nullptr;
    g_out.file = nullptr;
}

// Bit c of a plane row in the output byte order (most significant bit leftmost).
inline bool bit(const std::uint16_t* plane, std::int64_t row_bytes, std::int64_t row, std::int64_t c) {
    const auto* b = reinterpret_cast<const unsigned char*>(plane) + row * row_bytes;
    return (b[c / 8] >> (7 - c % 8)) & 1;
}

// One band row as RGB bytes.
void band_row(const swr_band_desc* d, std::int64_t r, unsigned char* out) {
    const std::int64_t width = d->page_width;
    if (d->raster_model == SWR_MODEL_32BIT) {
        const auto* px = reinterpret_cast<const unsigned char*>(d->band32) + r * width * 4;
        for (std::int64_t c = 0; c < width; c++) {
            std::uint32_t w;
            __builtin_memcpy(&w, px + 4 * c, 4);
            out[3 * c] = static_cast<unsigned char>(w >> 24);
            out[3 * c + 1] = static_cast<unsigned char>(w >> 16);
            out[3 * c + 2] = static_cast<unsigned char>(w >> 8);
        }
        return;
    }
    const std::int64_t row_bytes = std::int64_t(d->words_per_row) * 2;
    for (std::int64_t c = 0; c < width; c++) {
        unsigned char rgb[3] = {255, 255, 255};
        switch (d->colour_type) {
            case 0:
                if (d->planes[0] && bit(d->planes[0], row_bytes, r, c)) rgb[0] = rgb[1] = rgb[2] = 0;
                break;
            case 1:
                for (int k = 0; k < 3; k++)
                    if (d->planes[k + 1] && bit(d->planes[k + 1], row_bytes, r, c)) rgb[k] = 0;
                break;
            case 2:
                for (int k = 0; k < 3; k++)
                    rgb[k] = d->planes[k + 1] && bit(d->planes[k + 1], row_bytes, r, c) ? 255 : 0;
                break;
            case 3:
                if (d->planes[0] && bit(d->planes[0], row_bytes, r, c)) {
                    rgb[0] = rgb[1] = rgb[2] = 0;
                } else {
                    for (int k = 0; k < 3; k++)
                        if (d->planes[k + 1] && bit(d->planes[k + 1], row_bytes, r, c)) rgb[k] = 0;
                }
                break;
            default:
                break;
        }
        out[3 * c] = rgb[0];
        out[3 * c + 1] = rgb[1];
        out[3 * c + 2] = rgb[2];
    }
}

bool write_rows(const swr_band_desc* d) {
    if (setjmp(png_jmpbuf(g_out.png))) return false;
    const std::int64_t rows = d->rows;
    for (std::int64_t r = 0; r < rows && g_out.written < g_out.rows; r++) {
        band_row(d, r, g_row.data());
        png_write_row(g_out.png, g_row.data());
        g_out.written++;
    }
    return true;
}

}  // namespace

bool render_raster_begin(const std::string& file, int width, int rows) {
    drop();
    g_out = raster_png{};
    g_out.name = file;
    g_out.width = width;
    g_out.rows = rows;
    g_out.file = output_fopen(file.c_str(), &g_out.note);
    if (!g_out.file) {
        std::fprintf(stderr, "cgmrender: cannot write %s\n", file.c_str());
        return false;
    }
    g_out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    g_out.info = g_out.png ? png_create_info_struct(g_out.png) : nullptr;
    if (!g_out.info) {
        drop();
        output_remove_made(&g_out.note, file.c_str());
        return false;
    }
    if (setjmp(png_jmpbuf(g_out.png))) {
        drop();
        output_remove_made(&g_out.note, file.c_str());
        return false;
    }
    png_init_io(g_out.png, g_out.file);
    png_set_compression_level(g_out.png, 1);
    png_set_IHDR(g_out.png, g_out.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(g_out.png, g_out.info);
    g_row.assign(static_cast<std::size_t>(width) * 3, 255);
    return true;
}

int render_raster_band(void* context) {
    const auto* ctx = static_cast<const swr_output_ctx*>(context);
    if (!ctx || !ctx->desc || !g_out.png || g_out.failed) return -1;
    const swr_band_desc* d = ctx->desc;
    // The first call of a banded page comes before its replay, with no rows
    // drawn yet: bit 0 asks the renderer to replay the bands.
    if (d->band_count != 0 && swr_page.next_replay_band == 0) return 1;
    // A page whose records could not all be kept is given up, not written.
    if (swr_page_failed()) {
        g_out.failed = g_out.page_failed = true;
        return -1;
    }
    if (d->page_width != g_out.width) {
        g_out.failed = true;
        return -1;
    }
    if (!write_rows(d)) {
        g_out.failed = true;
        return -1;
    }
    return 0;
}

bool render_raster_finish() {
    if (!g_out.png) return false;
    volatile bool ok = !g_out.failed && g_out.written == g_out.rows;
    if (ok) {
        if (setjmp(png_jmpbuf(g_out.png)))
            ok = false;
        else
            png_write_end(g_out.png, nullptr);
    }
    if (g_out.png) png_destroy_write_struct(&g_out.png, &g_out.info);
    g_out.png = nullptr;
    g_out.info = nullptr;
    if (g_out.file && std::fclose(g_out.file) != 0) ok = false;
    g_out.file = nullptr;
    // A picture not written whole is removed, when this run made its file.
    if (!ok) output_remove_made(&g_out.note, g_out.name.c_str());
    return ok;
}

bool render_raster_page_failed() {
    return g_out.page_failed;
}

std::int64_t render_raster_rows() {
    return g_out.written;
}
