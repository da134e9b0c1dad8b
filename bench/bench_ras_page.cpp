// One page drawn by "RAS" into a PackBits TIFF (see bench_ras_page.h).
#include "bench/bench_ras_page.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "devices/raster/ras_device.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_state.h"

namespace {

int quiet_log(int, const char*) {
    return 0;
}

TIFF* g_tiff = nullptr;
int g_row = 0;
std::vector<unsigned char> g_line;

int write_band(void* context) {
    const auto* ctx = static_cast<const swr_output_ctx*>(context);
    const swr_band_desc* d = ctx->desc;
    if (d->band_count != 0 && swr_page.next_replay_band == 0) return 1;  // replay the bands
    if (!g_tiff) return -1;
    for (int r = 0; r < d->rows; r++) {
        const unsigned char* line;
        if (d->raster_model == SWR_MODEL_PLANES) {
            line =
                reinterpret_cast<const unsigned char*>(d->planes[0]) + std::size_t(r) * d->words_per_row * 2;
        } else {
            const std::uint32_t* px = d->band32 + std::size_t(r) * d->page_width;
            for (int c = 0; c < d->page_width; c++) {
                g_line[3 * c] = static_cast<unsigned char>(px[c] >> 24);
                g_line[3 * c + 1] = static_cast<unsigned char>(px[c] >> 16);
                g_line[3 * c + 2] = static_cast<unsigned char>(px[c] >> 8);
            }
            line = g_line.data();
        }
        if (TIFFWriteScanline(g_tiff, const_cast<unsigned char*>(line), static_cast<std::uint32_t>(g_row++),
                              0) < 0)
            return -1;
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

int bench_ras_page(const dataSource* source, int length, int width, int dpi, int ct, const char* tif,
                   const char* folder, bool turn, int (*output)(void*)) {
    ras_init_device();
    if (tif) {
        g_tiff = TIFFOpen(tif, "w");
        if (!g_tiff) return 2;
        TIFFSetField(g_tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(g_tiff, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(g_tiff, TIFFTAG_BITSPERSAMPLE, ct == 0 ? 1 : 8);
        TIFFSetField(g_tiff, TIFFTAG_SAMPLESPERPIXEL, ct == 0 ? 1 : 3);
        TIFFSetField(g_tiff, TIFFTAG_PHOTOMETRIC, ct == 0 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
        TIFFSetField(g_tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(g_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(g_tiff, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(g_tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(g_tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(g_tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        g_line.assign(std::size_t(width) * 3, 255);
    }
    g_row = 0;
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
        if (dara_fini(ctrl) != 0 && status == 0) status = 3;
    }
    if (g_tiff) {
        TIFFClose(g_tiff);
        g_tiff = nullptr;
        if (g_row != length) status = 4;
    }
    return status;
}
