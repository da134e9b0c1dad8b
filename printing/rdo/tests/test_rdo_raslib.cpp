// The image-file driver through the output layer, on bands made in the test;
// the files are read back with libpng and by Debian's readers when installed.
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/raslib.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_rdo_raslib {

namespace {

// Log messages caught by capture() for said() to search. The fixture empties it before each test,
// and the verify test also empties it before each refused case.
std::vector<std::string> g_said;
int capture(int, const char* t) {
    g_said.emplace_back(t);
    return 0;
}
bool said(const std::string& text) {
    for (const auto& m : g_said)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// Asks the shell whether the program is on the path. Tests use it to leave out only the checks
// that need an outside reader.
bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a reader on a file; its output, and whether it exited 0.
bool run(const std::string& cmd, std::string* out = nullptr) {
    // Standard error is joined to the output, so a reader's complaints end up in the text that a
    // failing check prints.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    int rc = pclose(p);
    if (out) *out = text;
    // Only a normal exit with status 0 counts as success; ending by a signal does not.
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// One image-file job over bands that it owns itself. ctx points at the model and desc beside it,
// so an ImageJob must not be copied. Tests may change model, desc and the pixels between
// construction and run().
struct ImageJob {
    modelInfo model{};
    swr_band_desc desc{};
    swr_output_ctx ctx{};
    rdo_data o{};
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint16_t> plane;

    ImageJob(int type, int colour_space, int compression, int width, int rows) {
        std::memset(&model, 0, sizeof model);
        model.format = 23;
        // For this format the file type travels in page_code and the colour space in quality, so
        // the constructor's arguments land in fields whose names say something else.
        model.page_code = type;
        model.quality = colour_space;
        model.compression = compression;
        model.res_along = model.res_across = 100;
        // Only the exact bilevel value chooses the 1-bit plane. A paletted space such as
        // RASLIB_CS_16 still takes 32-bit pixels, and the driver reduces the colours.
        bool bilevel = colour_space == RASLIB_CS_BILEVEL;
        model.colour_type = bilevel ? 0 : 4;
        model.raster_model = bilevel ? 1 : 0;
        desc.page_width = width;
        desc.page_length = rows;
        desc.rows = rows;
        desc.words_per_row = (width + 15) / 16;
        pixels.assign(static_cast<std::size_t>(width) * rows, 0xFFFFFF00u);
        plane.assign(static_cast<std::size_t>(desc.words_per_row) * rows, 0);
        desc.band32 = bilevel ? nullptr : pixels.data();
        desc.planes[0] = bilevel ? plane.data() : nullptr;
        ctx = {nullptr, nullptr, &model, &desc};
    }
    ~ImageJob() { rdo_free_memory(&ctx, &o); }
    // Sends the same picture `pages` times, each page as two bands, and returns the first status
    // that is not 0. A break leaves that status in s, so rdo_end_raster is not called after a
    // failure.
    int run(const std::string& path, int pages = 1) {
        o.output_path = DARA_STRDUP(path.c_str());
        o.pages_expected = pages;
        int s = rdo_begin_raster(&ctx, &o);
        for (int p = 0; p < pages && s == 0; p++) {
            if ((s = rdo_begin_page(&ctx, &o)) != 0) break;
            // Two bands of the page.
            desc.rows = desc.page_length / 2;
            if ((s = rdo_write(&ctx, &o)) != 0) break;
            // The second band takes the odd row: a page of 7 rows goes out as 3 and 4.
            desc.rows = desc.page_length - desc.page_length / 2;
            // Moves on to the lower half. The tests for null keep the unused source null, so the
            // driver sees the same kind of band both times.
            desc.band32 = desc.band32 ? pixels.data() + (desc.page_length / 2) * desc.page_width : nullptr;
            if (desc.planes[0]) desc.planes[0] = plane.data() + (desc.page_length / 2) * desc.words_per_row;
            s = rdo_write(&ctx, &o);
            // Pointers and row count go back to the whole page before the page is ended; otherwise
            // a second page would start from the lower half and run past the buffer.
            desc.band32 = desc.band32 ? pixels.data() : nullptr;
            desc.planes[0] = desc.planes[0] ? plane.data() : nullptr;
            desc.rows = desc.page_length;
            if (s == 0) s = rdo_end_page(&ctx, &o);
        }
        if (s == 0) s = rdo_end_raster(&ctx, &o);
        return s;
    }
};

// Four colours in quarters of the page.
void four_colours(ImageJob& job) {
    // Values are red, green, blue from the top byte down, with the low byte unused. The index is
    // two for the lower half plus one for the right half: in a 40 x 30 page, pixel (39, 29) gives
    // (58 / 30) x 2 + 78 / 40 = 3, the colour 0x102030.
    const std::uint32_t colours[4] = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x10203000u};
    for (int y = 0; y < job.desc.page_length; y++)
        for (int x = 0; x < job.desc.page_width; x++)
            job.pixels[y * job.desc.page_width + x] =
                colours[(y * 2 / job.desc.page_length) * 2 + x * 2 / job.desc.page_width];
}

// What read_png() found. The starting values show what was absent: res_x stays 0 and palette stays
// empty when the file has no such chunk.
struct PngRead {
    int width = 0, height = 0, colour_type = -1, depth = 0;
    std::vector<png_color> palette;
    png_uint_32 res_x = 0;
    std::vector<std::vector<unsigned char>> rows;
};

bool read_png(const std::string& path, PngRead* r) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so a damaged file closes cleanly and
    // returns false instead of ending the test program.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    r->width = static_cast<int>(png_get_image_width(png, info));
    r->height = static_cast<int>(png_get_image_height(png, info));
    r->colour_type = png_get_color_type(png, info);
    r->depth = png_get_bit_depth(png, info);
    png_colorp pal;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n)) r->palette.assign(pal, pal + n);
    int unit;
    png_uint_32 ry;
    png_get_pHYs(png, info, &r->res_x, &ry, &unit);
    // No conversion is asked of libpng, so rows stay packed as in the file: at 4 bits a pixel,
    // each byte holds two palette indexes.
    r->rows.assign(r->height, std::vector<unsigned char>(png_get_rowbytes(png, info)));
    for (auto& row : r->rows) png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Gives each test a folder of its own, an empty message list and the log hook, which is taken out
// again afterwards even when an assertion ended the test early.
class RdoRaslib : public ::testing::Test {
protected:
    void SetUp() override {
        g_said.clear();
        log_set_hook(&capture);
    }
    void TearDown() override { log_set_hook(nullptr); }
    TestDir dir;
};

TEST_F(RdoRaslib, RgbPngWithItsResolution) {
    ImageJob job(RASLIB_TYPE_PNG, RASLIB_CS_RGB24, 0, 40, 30);
    four_colours(job);
    std::string path = dir.file("rgb.png");
    ASSERT_EQ(job.run(path), 0);
    PngRead r;
    ASSERT_TRUE(read_png(path, &r));
    EXPECT_EQ(r.width, 40);
    EXPECT_EQ(r.height, 30);
    EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_RGB);
    // PNG stores pixels per metre: 100 per inch / 0.0254 = 3937.
    EXPECT_EQ(r.res_x, 3937u);
    EXPECT_EQ(r.rows[0][0], 0xFF);
    // The last pixel of the last row lies in the fourth quarter, 0x102030; three bytes a pixel put
    // its red at 39 x 3 and its blue two bytes later.
    EXPECT_EQ(r.rows[29][39 * 3], 0x10);
    EXPECT_EQ(r.rows[29][39 * 3 + 2], 0x30);
    // The libpng checks above have already run, so a missing program skips only the second
    // opinion.
    if (!have("pngcheck")) GTEST_SKIP() << "pngcheck is not installed";
    std::string out;
    EXPECT_TRUE(run("pngcheck -v " + path, &out)) << out;
}

TEST_F(RdoRaslib, SixteenColoursOfFourGiveWhiteBeyondTheFourth) {
    ImageJob job(RASLIB_TYPE_PNG, RASLIB_CS_16 | RASLIB_CS_RGB24, 0, 32, 16);
    four_colours(job);
    std::string path = dir.file("p16.png");
    ASSERT_EQ(job.run(path), 0);
    PngRead r;
    ASSERT_TRUE(read_png(path, &r));
    EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(r.depth, 4);
    ASSERT_EQ(r.palette.size(), 16u);
    // The order of the palette is not promised, so the first four entries are sorted before they
    // are compared with the ascending list.
    std::vector<std::uint32_t> found;
    for (int k = 0; k < 4; k++)
        found.push_back((r.palette[k].red << 16) | (r.palette[k].green << 8) | r.palette[k].blue);
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> want = {0x0000FF, 0x00FF00, 0x102030, 0xFF0000};
    EXPECT_EQ(found, want);
    for (int k = 4; k < 16; k++)
        EXPECT_TRUE(r.palette[k].red == 255 && r.palette[k].green == 255 && r.palette[k].blue == 255) << k;
    // The first pixel is red, the last of the last row 0x102030.
    png_color first = r.palette[r.rows[0][0] >> 4];
    EXPECT_EQ(first.red, 255);
    EXPECT_EQ(first.green, 0);
    // 32 pixels at 4 bits make 16 bytes, with the left pixel of each pair in the high half; the
    // last pixel is therefore the low half of byte 15.
    png_color last = r.palette[r.rows[15][15] & 0x0F];
    EXPECT_EQ(last.red, 0x10);
    EXPECT_EQ(last.blue, 0x30);
}

TEST_F(RdoRaslib, BilevelPackBitsTiffIsMinIsWhite) {
    ImageJob job(RASLIB_TYPE_TIFF, RASLIB_CS_BILEVEL, 2, 40, 20);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(job.plane.data());
    // Rows are 3 words apart, which is 6 bytes, and 0xF0 sets the first four pixels of each one.
    for (int y = 0; y < 20; y++) bytes[y * job.desc.words_per_row * 2] = 0xF0;
    std::string path = dir.file("bw.tif");
    ASSERT_EQ(job.run(path), 0);
    if (!have("tiffinfo")) GTEST_SKIP() << "tiffinfo is not installed";
    std::string out;
    ASSERT_TRUE(run("tiffinfo " + path, &out)) << out;
    EXPECT_NE(out.find("PackBits"), std::string::npos) << out;
    // A set bit in the band is black, and min-is-white gives a set bit in the file the same
    // meaning, so the picture is not inverted.
    EXPECT_NE(out.find("min-is-white"), std::string::npos) << out;
    EXPECT_TRUE(run("tiff2rgba " + path + " " + dir.file("rgba.tif"), &out)) << out;
}

// A page wider than 8 KiB a row, in two bands: the TIFF keeps many rows in
// each strip, compressed as asked, and libtiff reads back the band pixels
// (15-bit RGB is written to TIFF as 8-bit RGB; bilevel as 1-bit rows, from
// plane rows in output order or from words as drawn; 3,000 pixels: a row of
// 375 bytes in 188 words).
TEST_F(RdoRaslib, TiffStripsHoldManyRowsAndTheBandPixels) {
    // tiff_compression is the value expected in the file's compression tag for the job's own
    // compression word.
    struct Case {
        int colour_space, compression;
        std::uint16_t tiff_compression;
        // False lays the plane's bits down in byte order, true puts them in 16-bit words with the
        // leftmost pixel in the word's top bit.
        bool as_drawn = false;
    } cases[] = {{RASLIB_CS_RGB24, 1, COMPRESSION_LZW},
                 {RASLIB_CS_RGB24, 2, COMPRESSION_PACKBITS},
                 {RASLIB_CS_RGB24, 0, COMPRESSION_NONE},
                 {RASLIB_CS_RGB15, 1, COMPRESSION_LZW},
                 {RASLIB_CS_BILEVEL, 2, COMPRESSION_PACKBITS},
                 {RASLIB_CS_BILEVEL, 4, COMPRESSION_CCITTFAX4},
                 {RASLIB_CS_BILEVEL, 2, COMPRESSION_PACKBITS, true}};
    // An RGB row is 3000 x 3 = 9000 bytes, so a strip limited to 8 KiB could not hold even one
    // row.
    constexpr int kWidth = 3000, kRows = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colour_space) + " " + std::to_string(c.compression) +
                     (c.as_drawn ? " as drawn" : ""));
        ImageJob job(RASLIB_TYPE_TIFF, c.colour_space, c.compression, kWidth, kRows);
        job.desc.words_as_drawn = c.as_drawn ? 1 : 0;
        auto* bytes = reinterpret_cast<unsigned char*>(job.plane.data());
        for (int y = 0; y < kRows; y++)
            for (int x = 0; x < kWidth; x++) {
                const std::uint32_t r = (x * 7 + y) & 0xFF, g = (x / 3 + y * 5) & 0xFF, b = (x ^ y) & 0xFF;
                job.pixels[static_cast<std::size_t>(y) * kWidth + x] = (r << 24) | (g << 16) | (b << 8);
                // A plane bit is set for a third of the pixels, in runs of five that shift from
                // row to row; the check below works out the same condition again.
                if ((x / 5 + y) % 3 != 0) continue;
                // The two layouts differ in memory on a little-endian machine: for pixel 0, the
                // word 0x8000 is stored as the bytes 00 80, while the byte form stores 80 first.
                // The file must come out the same from both.
                if (c.as_drawn)
                    job.plane[static_cast<std::size_t>(y) * job.desc.words_per_row + x / 16] |=
                        static_cast<std::uint16_t>(0x8000u >> (x % 16));
                else
                    bytes[y * job.desc.words_per_row * 2 + x / 8] |= 0x80 >> (x % 8);
            }
        const std::string path = dir.file("strips.tif");
        ASSERT_EQ(job.run(path), 0);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint32_t w = 0, h = 0, rows_per_strip = 0;
        std::uint16_t compression = 0, bits = 0, samples = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        // The Defaulted calls fill in the standard's default when a tag is absent, so the checks
        // do not depend on which tags were written.
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        EXPECT_EQ(w, static_cast<std::uint32_t>(kWidth));
        EXPECT_EQ(h, static_cast<std::uint32_t>(kRows));
        EXPECT_EQ(compression, c.tiff_compression);
        EXPECT_GE(rows_per_strip, 8u);
        // 64 rows with at least 8 in a strip make 8 strips at the most.
        EXPECT_LE(TIFFNumberOfStrips(t), static_cast<std::uint32_t>(kRows / 8));
        const bool bilevel = c.colour_space == RASLIB_CS_BILEVEL;
        EXPECT_EQ(bits, bilevel ? 1 : 8);
        EXPECT_EQ(samples, bilevel ? 1 : 3);
        std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
        // Wrong pixels are counted and checked once, since a case has 192,000 of them.
        long wrong = 0;
        for (int y = 0; y < kRows; y++) {
            // Rows are read from the top in order, because libtiff cannot jump freely about inside
            // a compressed strip.
            ASSERT_EQ(TIFFReadScanline(t, line.data(), static_cast<std::uint32_t>(y), 0), 1) << y;
            for (int x = 0; x < kWidth; x++) {
                if (bilevel) {
                    // The leftmost pixel is the top bit of its byte: x = 10 is read from byte 1,
                    // shifted down by 5.
                    const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
                    wrong += set != ((x / 5 + y) % 3 == 0);
                    continue;
                }
                const std::uint32_t p = job.pixels[static_cast<std::size_t>(y) * kWidth + x];
                wrong += line[x * 3] != (p >> 24) || line[x * 3 + 1] != ((p >> 16) & 0xFF) ||
                         line[x * 3 + 2] != ((p >> 8) & 0xFF);
            }
        }
        EXPECT_EQ(wrong, 0);
        TIFFClose(t);
        // With -D tiffinfo also decodes the image data, so a second program goes through each
        // strip.
        if (have("tiffinfo")) {
            std::string out;
            EXPECT_TRUE(run("tiffinfo -D " + path, &out)) << out;
        }
    }
}

TEST_F(RdoRaslib, PalettedTiffAndJpeg) {
    {
        // The braces end each job before its file is read, so everything it held has been released
        // by then.
        ImageJob job(RASLIB_TYPE_TIFF, RASLIB_CS_256, 1, 24, 12);
        four_colours(job);
        ASSERT_EQ(job.run(dir.file("p.tif")), 0);
    }
    {
        // For JPEG the compression word is no method code: 90 is accepted here, and 101 is refused
        // in the verify test.
        ImageJob job(RASLIB_TYPE_JPEG, RASLIB_CS_RGB24, 90, 24, 12);
        four_colours(job);
        ASSERT_EQ(job.run(dir.file("c.jpg")), 0);
    }
    std::string out;
    if (have("tiffinfo")) {
        ASSERT_TRUE(run("tiffinfo " + dir.file("p.tif"), &out)) << out;
        EXPECT_NE(out.find("palette"), std::string::npos) << out;
        EXPECT_NE(out.find("LZW"), std::string::npos) << out;
    }
    if (!have("djpeg")) GTEST_SKIP() << "djpeg is not installed";
    EXPECT_TRUE(run("djpeg -outfile " + dir.file("c.ppm") + " " + dir.file("c.jpg"), &out)) << out;
}

TEST_F(RdoRaslib, EachPageIsItsOwnFile) {
    ImageJob job(RASLIB_TYPE_PNG, RASLIB_CS_RGB24, 0, 8, 6);
    ASSERT_EQ(job.run(dir.file("page.png"), 2), 0);
    for (int p = 1; p <= 2; p++) {
        PngRead r;
        // With two pages expected, the number goes in before the extension, counting from 1:
        // page.png becomes page_1.png and page_2.png. The one-page tests find their file under the
        // very name they gave.
        ASSERT_TRUE(read_png(dir.file("page_" + std::to_string(p) + ".png"), &r)) << p;
        EXPECT_EQ(r.height, 6);
    }
}

TEST_F(RdoRaslib, VerifyRefusesWithItsMessages) {
    // Each refusal is checked by its status and by part of its message; a null message means that
    // only the status is checked. Width 65501 is one more than libjpeg's limit of 65500.
    // Compression 4 is refused for RGB TIFF here, although the strip test writes bilevel pages
    // with it.
    struct Case {
        int type, colour_space, compression, width;
        int status;
        const char* message;
    } cases[] = {
        {RASLIB_TYPE_JPEG, RASLIB_CS_RGB24, 90, 65501, RDO_TOO_LARGE,
         "exceeds the limits for this image format"},
        {RASLIB_TYPE_JPEG, RASLIB_CS_RGB24, 101, 10, RDO_PARAMS_REJECTED,
         "101 is not a valid type of JPEG output"},
        {RASLIB_TYPE_JPEG, RASLIB_CS_16, 90, 10, RDO_BAD_COLOUR_SPACE,
         "4 is not a valid colorspace in JPEG outputs."},
        {RASLIB_TYPE_PNG, RASLIB_CS_RGB24, 7, 10, RDO_PARAMS_REJECTED, "7 is not a valid type of PNG output"},
        {RASLIB_TYPE_TIFF, RASLIB_CS_RGB24, 4, 10, RDO_PARAMS_REJECTED,
         "4 is not a valid type of TIFF output"},
        {5, RASLIB_CS_RGB24, 0, 10, RDO_NO_WRITER, "Unknown output format requested: image!"},
        {RASLIB_TYPE_PNG, 0x01, 0, 10, RDO_BAD_COLOUR_SPACE, nullptr},
    };
    for (const Case& c : cases) {
        g_said.clear();
        ImageJob job(c.type, c.colour_space, c.compression, c.width, 2);
        // Holds this case to the 32-bit form, whatever the constructor chose for the colour space.
        if (c.colour_space == 0x01) job.model.raster_model = 0;
        ASSERT_EQ(rdo_init_jumptable(&job.ctx, &job.o), 0);
        EXPECT_EQ(job.o.table->verify_params(&job.ctx, &job.o), c.status) << c.type << " " << c.compression;
        if (c.message) {
            EXPECT_TRUE(said(c.message)) << c.message;
        }
    }
    ImageJob png(RASLIB_TYPE_PNG, RASLIB_CS_RGB24, 15, 10, 2);
    ASSERT_EQ(rdo_init_jumptable(&png.ctx, &png.o), 0);
    EXPECT_EQ(png.o.table->verify_params(&png.ctx, &png.o), 0);
    // Checking also rewrites the job: an accepted word of 15 is 19 in the model afterwards, so
    // code that reads compression after the check sees the changed value.
    EXPECT_EQ(png.model.compression, 19);
    // PDF: a compression word of 12 sets the option flag and selects code 5.
    ImageJob pdf(RASLIB_TYPE_PDF, RASLIB_CS_RGB24, 12, 10, 2);
    ASSERT_EQ(rdo_init_jumptable(&pdf.ctx, &pdf.o), 0);
    EXPECT_EQ(pdf.o.table->verify_params(&pdf.ctx, &pdf.o), 0);
    // verify_params leaves the driver's own image record in driver_data, which is where the split
    // of the compression word can be seen.
    const auto* img = static_cast<const raslib_image*>(pdf.o.driver_data);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->pdf_flag, 1);
    EXPECT_EQ(img->code, 5);
}

TEST_F(RdoRaslib, DiskFullIsAFailure) {
    // /dev/full opens like a file, but writes to it fail as on a full disk. An error may come up
    // only when buffers are flushed, so run() is judged by its final status. One page is sent, so
    // the path is used without a page number.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // libpng's and libjpeg's write errors come back as statuses.
    ImageJob png(RASLIB_TYPE_PNG, RASLIB_CS_RGB24, 0, 64, 64);
    EXPECT_EQ(png.run("/dev/full"), RDO_WRITE_FAILED);
    ImageJob jpeg(RASLIB_TYPE_JPEG, RASLIB_CS_RGB24, 75, 64, 64);
    EXPECT_EQ(jpeg.run("/dev/full"), RDO_WRITE_FAILED);
    ImageJob tiff(RASLIB_TYPE_TIFF, RASLIB_CS_RGB24, 0, 64, 64);
    EXPECT_NE(tiff.run("/dev/full"), 0);
    // PackBits strips are handed to libtiff whole.
    ImageJob packbits(RASLIB_TYPE_TIFF, RASLIB_CS_RGB24, 2, 64, 64);
    EXPECT_NE(packbits.run("/dev/full"), 0);
}

// With the flag at 1, each channel has five bits, the top bit is clear and the low byte comes
// first: red is 0x7C00, stored as 00 7C. With 0 the result is more than those bytes swapped: red
// fills the top five bits of the first byte, F8 00, and white sets all sixteen bits.
TEST(RaslibPack, Rgb15BothByteOrders) {
    const unsigned char white[3] = {255, 255, 255}, red[3] = {255, 0, 0};
    unsigned char out[2];
    raslib_pack_rgb15(white, 1, 1, out);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x7F);
    raslib_pack_rgb15(white, 1, 0, out);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
    raslib_pack_rgb15(red, 1, 1, out);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x7C);
    raslib_pack_rgb15(red, 1, 0, out);
    EXPECT_EQ(out[0], 0xF8);
    EXPECT_EQ(out[1], 0x00);
}

// Five distinct colours fit into sixteen entries, so none has to be averaged with another and each
// must come back unchanged. The colours are added 10 to 50 times, so their weights differ as well.
TEST(RaslibWu, KnownColoursComeBackExactly) {
    raslib_wu* q = raslib_wu_new();
    ASSERT_NE(q, nullptr);
    const unsigned char colours[5][3] = {
        {0, 0, 0}, {255, 255, 255}, {200, 16, 8}, {8, 120, 248}, {64, 64, 64}};
    for (int k = 0; k < 5; k++)
        for (int n = 0; n < 10 * (k + 1); n++) raslib_wu_add(q, colours[k], 1);
    unsigned char palette[768];
    EXPECT_EQ(raslib_wu_build(q, 16, palette), 5);
    for (int k = 0; k < 5; k++) {
        // Entries are found through raslib_wu_index, as the order in which the quantizer places
        // the colours is not fixed.
        int i = raslib_wu_index(q, colours[k][0], colours[k][1], colours[k][2]);
        EXPECT_EQ(palette[i * 3], colours[k][0]) << k;
        EXPECT_EQ(palette[i * 3 + 1], colours[k][1]) << k;
        EXPECT_EQ(palette[i * 3 + 2], colours[k][2]) << k;
    }
    // Entries beyond the five in use are filled with white.
    for (int k = 5; k < 16; k++) EXPECT_EQ(palette[k * 3], 255);
    raslib_wu_free(q);
}

}  // namespace

}  // namespace test_rdo_raslib
