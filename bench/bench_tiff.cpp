// The TIFF page view on a long bilevel log: a 5,000 x 60,000 pixel Group 4
// scan (grid lines, a curve and scattered marks), written with libtiff when
// the benchmark starts. Open and the first fitted paint; then, with the page
// loaded, a 1,200 x 900 paint at 1:1 and a fitted one; libtiff's own decoding
// of the page for comparison.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/tiffview/tiff_view.h"

namespace {

constexpr int kWidth = 5000, kHeight = 60000, kTargetW = 1200, kTargetH = 900;

struct ScanFile {
    std::string folder, path;
    ScanFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumbrel-tiffbench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        folder = tmpl;
        path = folder + "/log.tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        if (!t) return;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 256);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<std::uint8_t> row((kWidth + 7) / 8);
        auto set = [&](int x) {
            if (x >= 0 && x < kWidth) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        };
        for (int y = 0; y < kHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            if (y % 50 == 0)
                for (int x = 0; x < kWidth; ++x) set(x);
            for (int x = 0; x < kWidth; x += 500) set(x);
            const int c = static_cast<int>(2500 + 2000 * std::sin(y / 700.0) * std::cos(y / 3100.0));
            for (int x = c - 2; x <= c + 2; ++x) set(x);
            // The product wraps to 32 bits, as the marks have always been placed.
            if ((y * 7919) % 13 == 0) set(static_cast<int>(static_cast<std::uint32_t>(y) * 104729u) % kWidth);
            TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
        }
        TIFFClose(t);
    }
    ~ScanFile() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

const ScanFile& scan() {
    static ScanFile f;
    return f;
}

// The whole page fitted into the target, centred: the view is wider than the page.
void fitted_view(double view[4]) {
    const double scale = double(kTargetH) / kHeight;
    const double span = kTargetW / scale;
    view[0] = kWidth / 2.0 + span / 2;
    view[1] = kHeight;
    view[2] = kWidth / 2.0 - span / 2;
    view[3] = 0;
}

gdi_dc* target_dc() {
    gdi_surface_desc d{kTargetW, kTargetH, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

void BM_TiffDecode(benchmark::State& state) {
    std::vector<std::uint8_t> row((kWidth + 7) / 8);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(scan().path.c_str(), "r");
        for (int y = 0; y < kHeight; ++y) TIFFReadScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
        TIFFClose(t);
    }
}
BENCHMARK(BM_TiffDecode)->Unit(benchmark::kMillisecond);

void BM_TiffOpenAndFittedPaint(benchmark::State& state) {
    const gdi_rect box{0, 0, kTargetW, kTargetH};
    double view[4];
    fitted_view(view);
    for (auto _ : state) {
        double scale = 0;
        CTiffView tv(96, &scale, false);
        gdi_dc* dc = target_dc();
        tv.Open(0, scan().path);
        tv.Draw(scan().path, dc, 0, view, box, box, 1, false);
        gdi_delete_dc(dc);
    }
}
BENCHMARK(BM_TiffOpenAndFittedPaint)->Unit(benchmark::kMillisecond);

// Paints of a loaded page: 0 at 1:1 in the middle of the page, 1 fitted.
void BM_TiffPaint(benchmark::State& state) {
    double scale = 0;
    CTiffView tv(96, &scale, false);
    tv.Open(0, scan().path);
    gdi_dc* dc = target_dc();
    const gdi_rect box{0, 0, kTargetW, kTargetH};
    double view[4] = {2500 + kTargetW / 2.0, 30000 + kTargetH / 2.0, 2500 - kTargetW / 2.0,
                      30000 - kTargetH / 2.0};
    if (state.range(0) == 1) fitted_view(view);
    for (auto _ : state) tv.Draw(scan().path, dc, 0, view, box, box, 1, false);
    gdi_delete_dc(dc);
}
BENCHMARK(BM_TiffPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
