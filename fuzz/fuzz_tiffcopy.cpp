// The document copies of a TIFF file of the input's bytes, into the scratch
// folder: the page-by-page copy Save As makes of a multi-page TIFF (a
// one-page file is copied byte for byte), then the CGM copies of pages 1 and
// 2 (PIP tile arrays). Pages of more than 64 MB of samples (16 million pixels
// of four bytes, or fewer pixels of many samples) are left to the unit tests:
// their copies are slow when whole and ask for large buffers, which the
// fuzzer's malloc limit would report. No descriptor may stay open.
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/save/copies/copy_file.h"
#include "control/save/copies/copy_to_cgm.h"
#include "fuzz/fuzz_support.h"
#include "platform/ui/ui_message.h"

namespace {

// The bytes of samples of the file's largest page, or -1 when it does not open.
double largest_page(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return -1;
    double most = 0;
    int pages = 0;
    do {
        std::uint32_t w = 0, h = 0;
        std::uint16_t samples = 1, bits = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        // At least four bytes a pixel: a page is drawn and copied in 32-bit colour too.
        most = std::max(most, double(w) * h * std::max(4.0, samples * std::max<int>(bits, 8) / 8.0));
    } while (++pages < 8 && TIFFReadDirectory(tif));
    TIFFClose(tif);
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || size == 0) return 0;
    fuzz_quiet_log();
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    static ui_scripted_backend ui;
    ui_set_backend(&ui);
    ui.texts.clear();
    const std::string path = fuzz_write_scratch("document.tif", data, size);
    if (path.empty()) return 0;
    const double bytes = largest_page(path);
    if (bytes < 0 || bytes > double(std::int64_t{64} << 20)) return 0;
    const int descriptors = fuzz_lowest_free_descriptor();
    const std::string work = fuzz_write_scratch("copy.tif", data, 0);
    if (!work.empty()) CopyFileForSave(path, work, work, true);
    for (int page = 1; page <= 2; ++page) {
        CgmCopyPage p;
        p.extent[0] = 1000;
        p.extent[1] = 800;
        p.scale = 0.254;
        p.page = page;
        CCopyToCgm copy;
        copy.Write(p, path, false, fuzz_scratch_folder() + "/copy.cgm");
    }
    fuzz_expect_same(static_cast<std::size_t>(descriptors),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()), "lowest free descriptor",
                     "the TIFF copies");
    return 0;
}
