// The output of a raster copy: one TIFF (also the bilevel FAX kind), PNG or
// JPEG file, opened for a size and a pixel format and written row by row
// from one row buffer. No drawing happens here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF;

// The format numbers Save As, its dialog and the copies share.
// PDF and SVG are drawn onto a vector page (qelvon_copy_vector), not written here.
enum CopyFormat : int {
    kCopyCgm = 1,
    kCopyTiff = 2,
    kCopyFax = 3,
    kCopyPng = 4,
    kCopyJpeg = 5,
    kCopyPdf = 6,
    kCopySvg = 7
};

// TIFF compression codes the copies use.
enum : int {
    kCompressNone = 1,
    kCompressGroup4 = 4,
    kCompressLzw = 5,
    kCompressPackBits = 32773,
    kCompressDeflate = 32946
};

struct RasterColor {
    int red = 0, green = 0, blue = 0;  // 0 to 255
};

// Bytes of one row of `width` pixels of `bits` bits, padded to 4 bytes; -1
// when it does not fit a row buffer (checked 64-bit arithmetic).
std::int64_t raster_row_bytes(std::int64_t width, int bits);

class CRasterOutput {
public:
    CRasterOutput();
    ~CRasterOutput();  // closes whatever is open (its file stays for the caller to remove)
    CRasterOutput(const CRasterOutput&) = delete;
    CRasterOutput& operator=(const CRasterOutput&) = delete;

    // The pixel format, set before opening: bits per sample, samples per
    // pixel, palette (empty: none).
    int m_nBitsPerSample = 8;
    int m_nSamples = 3;
    std::vector<RasterColor> m_pColors;
    // For a 1-bit TIFF without a palette: the photometric interpretation to
    // write (the shown page's); -1 writes RGB.
    int m_nPagePhotometric = -1;

    // Each answers true when the file is open for W x H pixels; false (the
    // file closed, the reason in LastError) otherwise. `OpenJpeg` shows its
    // limit messages itself.
    bool OpenTiff(const std::string& path, double xres, double yres, int compression, std::uint32_t width,
                  std::uint32_t height);
    bool OpenPng(const std::string& path, std::uint32_t width, std::uint32_t height);
    bool OpenJpeg(const std::string& path, double xres, double yres, std::uint32_t width,
                  std::uint32_t height);

    // The row buffer: RowBytes() bytes, rows in the band bitmap's order
    // (1-bit pixels from the high-order bit; RGB bytes red, green, blue).
    std::uint8_t* Row() { return m_pRow.data(); }
    std::size_t RowBytes() const { return m_pRow.size(); }

    // Writes the row buffer as row `row`. false when the row could not be
    // written; a format outside 2 to 5 writes nothing and answers true.
    bool WriteRow(int format, std::uint32_t row);
    // Finishes the file of `format` (CloseTiff, FreeBuffers, CloseJpeg).
    // false when its end could not be written.
    bool Close(int format);
    bool CloseTiff();
    bool FreeBuffers();
    bool CloseJpeg();

    const std::string& LastError() const { return m_error; }
    // The compression OpenTiff chose (after mapping -1 and 4).
    int TiffCompression() const { return m_compression; }

private:
    struct Png;
    struct Jpeg;
    bool AllocRow(std::uint32_t width);

    std::vector<std::uint8_t> m_pRow;
    std::FILE* m_fp = nullptr;
    std::unique_ptr<Png> m_png;
    TIFF* m_tif = nullptr;
    std::unique_ptr<Jpeg> m_jpeg;
    std::uint32_t m_width = 0, m_height = 0;
    int m_compression = 0;
    std::string m_error;
};
