/*
 * Produces compressed images in memory and wraps them as tile element parameters. A PNG goes from
 * tile_png through tile_png_split, whose two halves are the record and cells that bitonal_tile and
 * colour_tile take; JPEG and fax data can be passed as cells directly. The fax encoder works
 * through a scratch file, while the other two write to memory. The parameter builders only append
 * fields, so the order of their calls is the layout of the element.
 */
#include "interpreter/testing/tile_codecs.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>

namespace {

// libpng calls this many times for one image; the pointer given to png_set_write_fn leads back to
// the output vector.
void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Memory needs no flushing, but a null callback would make libpng fall back on its own stdio
// flush.
void png_flush_nothing(png_structp) {}

// PNG stores lengths with the high byte first: 00 00 00 0D is 13.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

Bytes tile_png(int width, int height, int colour, int depth, const Bytes& rows, int filters, bool interlaced,
               const Bytes& palette_rgb) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, and the caller then gets an empty
    // result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_write_bytes, png_flush_nothing);
    png_set_IHDR(png, info, width, height, depth, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> pal(palette_rgb.size() / 3);
        for (std::size_t i = 0; i < pal.size(); i++)
            pal[i] = {palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    }
    if (filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    // Colour types 2, 4 and 6 have 3, 2 and 4 samples per pixel; grey (0) and palette (3) have
    // one.
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // Rounds up to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2 bytes.
    const std::size_t row_bytes = (std::size_t(width) * channels * depth + 7) / 8;
    // With Adam7 this returns 7, and every pass is given all the full rows; libpng picks the
    // pixels that belong to the pass.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int p = 0; p < passes; p++)
        for (int y = 0; y < height; y++)
            png_write_row(png, const_cast<png_bytep>(rows.data() + y * row_bytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes tile_jpeg(int width, int height, const Bytes& rgb, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before. They also reset the
    // quantisation tables, so the quality has to come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(c.next_scanline) * width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // libjpeg allocated the buffer and settles its address and size when compression finishes, so
    // it is copied after that and freed here.
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

Bytes tile_fax(int width, int height, const Bytes& bits, int compression, std::uint32_t t4_options,
               const std::string& scratch_file) {
    TIFF* t = TIFFOpen(scratch_file.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The tag belongs to the Group 3 codec, so libtiff knows it only once that compression has
    // been set.
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, t4_options);
    // Puts the whole image into strip 0, the only one read back below.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    const std::size_t row_bytes = (std::size_t(width) + 7) / 8;
    for (int y = 0; y < height; y++)
        TIFFWriteScanline(t, const_cast<std::uint8_t*>(bits.data() + y * row_bytes), y, 0);
    TIFFClose(t);
    // Closing wrote the strip out; the file is opened again to fetch its bytes still compressed.
    t = TIFFOpen(scratch_file.c_str(), "r");
    if (!t) return {};
    const tmsize_t n = static_cast<tmsize_t>(TIFFRawStripSize(t, 0));
    Bytes out(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0 && TIFFReadRawStrip(t, 0, out.data(), n) != n) out.clear();
    TIFFClose(t);
    std::remove(scratch_file.c_str());
    return out;
}

PngTile tile_png_split(const Bytes& png) {
    PngTile t;
    // Skips the 8-byte PNG signature, which goes into neither half.
    std::size_t at = 8;
    bool image = false;
    while (at + 12 <= png.size()) {
        const std::uint32_t n = be32(png.data() + at);
        // A chunk is its data plus 12 bytes for length, type and checksum, so an IHDR with 13 data
        // bytes occupies 25.
        const std::size_t whole = 12 + n;
        // Once set, the flag stays set, so whatever follows the first IDAT, IEND included, goes to
        // the cells.
        if (!image && std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) image = true;
        if (image) {
            t.cells.insert(t.cells.end(), png.begin() + at, png.begin() + at + whole);
        } else {
            CgmParams m;
            m.i16(18).i16(static_cast<int>(whole));  // unsigned 8-bit values, their count
            t.record.insert(t.record.end(), m.data().begin(), m.data().end());
            t.record.insert(t.record.end(), png.begin() + at, png.begin() + at + whole);
            // The count above leaves the pad out: an IHDR member is 4 + 25 bytes plus 1 pad, 30 in
            // all, and the next member starts at an even offset.
            if (whole & 1) t.record.push_back(0);
        }
        at += whole;
    }
    return t;
}

CgmParams tile_array(int x, int y, int path, int line, int tiles_path, int tiles_line, int cells_path,
                     int cells_line, double size_path, double size_line, int off_path, int off_line,
                     int image_path, int image_line) {
    CgmParams p;
    p.i16(x).i16(y).i16(path).i16(line).i16(tiles_path).i16(tiles_line).i16(cells_path).i16(cells_line);
    p.fixed32(size_path).fixed32(size_line).i16(off_path).i16(off_line).i16(image_path).i16(image_line);
    return p;
}

namespace {
// A length up to 254 takes one byte; from 255 on, the byte 255 announces a 16-bit length, so 300
// is written FF 01 2C. The cells get no length and run to the end of the parameters.
void record_and_cells(CgmParams& p, const Bytes& record, const Bytes& cells) {
    if (record.size() < 255) {
        p.u8(static_cast<unsigned>(record.size()));
    } else {
        p.u8(255).u16(static_cast<unsigned>(record.size()));
    }
    p.bytes(record).bytes(cells);
}
}  // namespace

CgmParams bitonal_tile(int type, int padding, int background, int foreground, const Bytes& record,
                       const Bytes& cells) {
    CgmParams p;
    p.i16(type).i16(padding).u8(background).u8(foreground);
    record_and_cells(p, record, cells);
    return p;
}

CgmParams colour_tile(int type, int padding, int precision, const Bytes& record, const Bytes& cells) {
    CgmParams p;
    p.i16(type).i16(padding).i16(precision);
    record_and_cells(p, record, cells);
    return p;
}
