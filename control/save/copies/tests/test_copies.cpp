// The copy writers: numbered names, raster sizes and
// bands, the three raster outputs read back with their libraries, and the
// whole-file copy.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/dara_cvt.h"
#include "control/save/copies/copy_file.h"
#include "control/save/copies/copy_names.h"
#include "control/save/copies/copy_to_cgm.h"
#include "control/save/copies/raster_output.h"
#include "control/save/copies/raster_plan.h"
#include "interpreter/reader/dara_reader.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"
#include "tests/support/huge_row_tiff.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Returns the file's bytes unchanged, thanks to binary mode. A file that cannot be opened gives an
// empty string rather than an error, so a comparison of two slurped files says nothing unless one
// is known to hold data.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates the file or replaces what it held. The stream is a temporary, so it is flushed and
// closed at the end of the statement and the next line can already read the bytes.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Installs its own backend for the length of a scope, so that messages are collected in
// backend.texts for the tests to count and search. The destructor puts nullptr back, because the
// backend dies with this object and the UI layer must not keep its address.
struct ScriptedUi {
    ui_scripted_backend backend;
    ScriptedUi() { ui_set_backend(&backend); }
    ~ScriptedUi() { ui_set_backend(nullptr); }
};

// Holds a write fault for one scope. The reset sits in the destructor so that a failed ASSERT,
// which returns from the test early, cannot leave the fault set for later tests.
struct FaultGuard {
    explicit FaultGuard(SaveFault f) { save_set_fault(f); }
    ~FaultGuard() { save_set_fault(SaveFault::kNone); }
};

// A TIFF of `pages` pages, each width x height 8-bit grey with its page number in every pixel.
void write_grey_tiff(const std::string& path, int pages, std::uint32_t width, std::uint32_t height,
                     int compression) {
    // The ASSERTs here return from this helper only; a test that calls it carries on after a
    // failure.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    std::vector<std::uint8_t> row(width);
    // The tags are set again in each pass because TIFFWriteDirectory closes the page and starts
    // the next one with none of them.
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        // The resolution differs by page, 100 for page 0 and 102 for page 2, so a reader can tell
        // which page it has and whether the page kept its own tags.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f + p);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f + p);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "plan");
        for (std::uint32_t y = 0; y < height; ++y) {
            // The value depends on both page and row: row 29 of page 2 holds 2 * 40 + 29 % 7 = 81.
            // It fits a byte up to page 6, where the largest value is 246.
            std::fill(row.begin(), row.end(), static_cast<std::uint8_t>(p * 40 + y % 7));
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

}  // namespace

// ---- names ----

TEST(CopyNames, MakeTileFileName) {
    // The third case expects plan_3.cgm although plan_1.cgm is free: a number counts as taken
    // whatever extension the file has, and an empty extension keeps that of the path. The fourth
    // cuts the folder at a backslash and the name at its last dot, so a.b.c becomes a.b.
    struct Case {
        std::vector<const char*> present;
        const char16_t* path;
        const char16_t* extension;
        const char16_t* expected;
    } cases[] = {
        {{}, u"/data/plan.cgm", u"tif", u"plan_1.tif"},
        {{"plan_1.tif"}, u"/data/plan.cgm", u"tif", u"plan_2.tif"},
        {{"plan_1.tif", "plan_2.cgm"}, u"plan.cgm", u"", u"plan_3.cgm"},
        {{"a.b_1.png"}, u"C:\\x\\a.b.c", u"png", u"a.b_2.png"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, since files left from an earlier case would move the next
        // free number.
        TestDir dir;
        for (const char* name : c.present) spit(dir.file(name), "x");
        // Starts as the opposite of the expected answer, so the check also proves that the call
        // writes the flag.
        bool all = true;
        EXPECT_EQ(MakeTileFileName(c.path, c.extension, cvt_to_utf16(dir.path().string()), &all), c.expected);
        EXPECT_FALSE(all);
    }
    TestDir full;
    // With the numbers 1 to 999 all taken the call still returns a name, z_999.jpg, which belongs
    // to an existing file. The flag is what tells a caller that using the name would overwrite
    // something.
    for (int n = 1; n <= 999; ++n) spit(full.file("z_" + std::to_string(n) + ".jpg"), "");
    bool all = false;
    EXPECT_EQ(MakeTileFileName(u"z.cgm", u"jpg", cvt_to_utf16(full.path().string()), &all), u"z_999.jpg");
    EXPECT_TRUE(all);
}

// ---- sizes and bands ----

TEST(RasterPlan, Sizes) {
    // The expected sizes are the whole part of the exact size plus one, not the nearest pixel: 210
    // mm at 300 dpi is 2480.3 and gives 2481, and the capped FAX width of 8.5 * 200 = 1700 gives
    // 1701. The FAX height shrinks with the width, 1700 * 210 / 297 = 1202.02, giving 1203.
    struct Case {
        double width, height, scale;
        int dpi;
        bool tiff;
        int format;
        float rotation;
        std::int64_t w, h;
    } cases[] = {
        {297, 210, 1, 300, false, kCopyTiff, 0, 3508, 2481},
        {297, 210, 1, 300, false, kCopyTiff, 90, 2481, 3508},
        {297, 210, 1, 200, false, kCopyFax, 0, 1701, 1203},  // 8.5 inches wide
        {100, 50, 1, 200, false, kCopyFax, 0, 788, 394},     // narrower: unchanged
        {639.5, 479, 0.2, -1, true, kCopyTiff, 0, 640, 480},
    };
    for (const Case& c : cases) {
        RasterSizeIn in;
        in.width = c.width;
        in.height = c.height;
        in.scale = c.scale;
        in.dpi = c.dpi;
        in.tiff = c.tiff;
        in.format = c.format;
        in.rotation = c.rotation;
        // Set for each case, though with dpi -1 the TIFF case takes its pixels straight from the
        // extent: 639.5 gives 640. Worked out from 0.2 mm a unit at 150 dpi, the width would be
        // about 755 instead.
        in.pageXres = in.pageYres = 150;
        RasterSize s;
        ASSERT_TRUE(raster_copy_size(in, &s));
        EXPECT_EQ(s.width, c.w);
        EXPECT_EQ(s.height, c.h);
    }
    // Only the width is out of range: 1e12 mm at 300 dpi is about 1.2e13 pixels, far past 2^31 -
    // 1, while the height of 1 mm comes to some 11 pixels. One bad side is enough to refuse the
    // size.
    RasterSizeIn huge;
    huge.width = 1e12;
    huge.height = 1;
    huge.dpi = 300;
    RasterSize s;
    EXPECT_FALSE(raster_copy_size(huge, &s));
}

TEST(RasterPlan, BandsHalveUnderTheBudget) {
    // The whole copy takes 100 * 10 = 1000 bytes, well under the budget of 1 MiB, so it stays one
    // band.
    EXPECT_EQ(raster_band_rows(100, 10, 1 << 20), 100);
    EXPECT_EQ(raster_band_rows(100, 10, 1000), 51);  // 1000 bytes reached: halve once
    EXPECT_EQ(raster_band_rows(100, 10, 200), 14);   // 100 -> 51 -> 26 -> 14 (140 bytes)
    // Halving by rows / 2 + 1 settles at 2, since 2 / 2 + 1 is 2 again, and two rows of 10 bytes
    // still pass a budget of 5. The search must therefore stop there by a rule of its own and fall
    // to one row, or it would never end.
    EXPECT_EQ(raster_band_rows(100, 10, 5), 1);      // never below one row
}

// ---- raster outputs ----

// Print sections keep the copy's width and stack in the direction the
// rotation gives; heights follow each section's shape.
TEST(RasterPlan, PrintSectionsStack) {
    // With 200 pixels across, the 100 x 50 section gets 50 / (100 / 200) = 100 pixels along. The
    // negative height counts by its size and gives 50. The last section has no width, so it gets
    // no pixels instead of a division by zero.
    const std::vector<std::pair<double, double>> sizes = {{100, 50}, {200, -50}, {100, 25.25}, {0, 10}};
    // In the reversed directions the first section ends at the full length and the others go down
    // from it: 201 - 100 = 101, 101 - 50 = 51, 51 - 51 = 0. The empty section then shares position
    // 0 with the third.
    struct Case {
        float rotation;
        std::vector<std::int64_t> at;  // y (0, 180) or x (90, 270) of each section
    } cases[] = {
        {0, {0, 100, 150, 201}}, {180, {101, 51, 0, 0}}, {90, {0, 100, 150, 201}}, {270, {101, 51, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rotation);
        std::int64_t length = 0;
        const std::vector<SectionBox> boxes = print_section_layout(sizes, 200, k.rotation, &length);
        ASSERT_EQ(boxes.size(), 4u);
        EXPECT_EQ(length, 201);  // 100 + 50 + 51 (50.5 rounded up) + 0
        // At 90 and 270 the sections stack along x, so x and width take the part that y and height
        // play otherwise.
        const bool turned = k.rotation == 90 || k.rotation == 270;
        const std::int64_t along[] = {100, 50, 51, 0};
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(turned ? boxes[i].x : boxes[i].y, k.at[i]) << i;
            EXPECT_EQ(turned ? boxes[i].width : boxes[i].height, along[i]) << i;
            // The section with no pixels along the stack still reports the full 200 across it.
            EXPECT_EQ(turned ? boxes[i].height : boxes[i].width, 200) << i;
        }
    }
}

TEST(RasterOutput, TiffTagsAndPhotometric) {
    TestDir dir;
    // A compression of -1 leaves the choice to the writer: LZW for colour and CCITT Group 4 for
    // one bit. For one-bit data the palette order decides the photometric tag, white first giving
    // min-is-white and black first min-is-black. The three-colour palette at 8 bits is stored as a
    // real colour map.
    struct Case {
        int bits, samples;
        std::vector<RasterColor> palette;
        int compression, expect_compression, expect_photometric;
    } cases[] = {
        {8, 3, {}, -1, COMPRESSION_LZW, PHOTOMETRIC_RGB},
        {8, 3, {}, kCompressDeflate, COMPRESSION_DEFLATE, PHOTOMETRIC_RGB},
        {1, 1, {{255, 255, 255}, {0, 0, 0}}, -1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
        {1, 1, {{0, 0, 0}, {255, 255, 255}}, kCompressPackBits, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK},
        {8,
         1,
         {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
         kCompressNone,
         COMPRESSION_NONE,
         PHOTOMETRIC_PALETTE},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("out.tif");
        {
            CRasterOutput out;
            // Depth, samples and palette are fields and not arguments of the open call, so they
            // are set before it; the tags checked below follow from them.
            out.m_nBitsPerSample = c.bits;
            out.m_nSamples = c.samples;
            out.m_pColors = c.palette;
            ASSERT_TRUE(out.OpenTiff(path, 150, 150, c.compression, 20, 3000));
            for (std::uint32_t r = 0; r < 3000; ++r) {
                // Rows alternate between all clear and all set bytes. Row 2999 is odd, so the last
                // row is 0xFF, which the read back below relies on.
                std::fill(out.Row(), out.Row() + out.RowBytes(), static_cast<std::uint8_t>(r & 1 ? 0xFF : 0));
                ASSERT_TRUE(out.WriteRow(kCopyTiff, r));
            }
            // Closing can fail on its own, so its result is checked as well as that of each row.
            ASSERT_TRUE(out.Close(kCopyTiff));
        }
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint16_t compression = 0, photometric = 0;
        std::uint32_t rps = 0;
        float xres = 0;
        // libtiff returns a pointer into the handle's own memory for text tags, so the string has
        // to be compared before TIFFClose.
        char* software = nullptr;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_SOFTWARE, &software);
        EXPECT_EQ(compression, c.expect_compression);
        EXPECT_EQ(photometric, c.expect_photometric);
        // The image has 3000 rows so that it spans three strips, 1024 + 1024 + 952, and the writer
        // has to cross strip borders.
        EXPECT_EQ(rps, 1024u);
        EXPECT_FLOAT_EQ(xres, 150);
        EXPECT_STREQ(software, "Dunmerra");
        if (photometric == PHOTOMETRIC_PALETTE) {
            std::uint16_t *r, *g, *b;
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b));
            // TIFF colour maps hold 16-bit values. Multiplying by 257 spreads a byte over the full
            // range, 255 becoming 65535, so the 40 of the second colour is stored as 10280. The
            // three arrays belong to the handle and go away with it.
            EXPECT_EQ(r[1], 40 * 257);
            EXPECT_EQ(b[2], 90 * 257);
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
        // The rows are read in order because compressed strips decode from their start. Reading
        // them all also proves that each strip decodes, and leaves the last row in the buffer.
        for (std::uint32_t r = 0; r < 3000; ++r) ASSERT_EQ(TIFFReadScanline(t, row.data(), r, 0), 1);
        EXPECT_EQ(row[0], 0xFF);  // the last row
        TIFFClose(t);
    }
}

TEST(RasterOutput, MonochromePngHasTwoPaletteEntriesWhiteFirst) {
    TestDir dir;
    const std::string path = dir.file("out.png");
    {
        CRasterOutput out;
        out.m_nBitsPerSample = 1;
        out.m_nSamples = 1;
        out.m_pColors = {{255, 255, 255}, {0, 0, 0}};
        ASSERT_TRUE(out.OpenPng(path, 10, 4));
        for (std::uint32_t r = 0; r < 4; ++r) {
            // The top bit is the leftmost pixel, and a set bit selects palette entry 1, which is
            // black here.
            out.Row()[0] = r == 2 ? 0x80 : 0;  // one black pixel at (0, 2)
            ASSERT_TRUE(out.WriteRow(kCopyPng, r));
        }
        ASSERT_TRUE(out.Close(kCopyPng));
    }
    png_image image{};
    // The simplified libpng reader refuses an image whose version field is not set, so this comes
    // before the first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 10u);
    EXPECT_EQ(image.colormap_entries, 2u);
    // The output format is chosen after the header is read and before the buffer is sized, because
    // PNG_IMAGE_SIZE works from it: one grey byte a pixel makes 10 * 4 = 40 bytes.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    EXPECT_EQ(px[0], 255);
    // Rows are packed without padding at 10 bytes each, so index 20 is the first pixel of row 2,
    // the one set to black above.
    EXPECT_EQ(px[2 * 10], 0);
    // Its header says 1 bit, palette.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // The pixels above were already converted to grey, so the stored depth is taken from the raw
    // header: 8 signature bytes, 8 of chunk length and type, and 8 of width and height put the
    // depth at offset 24.
    unsigned char head[26];
    ASSERT_EQ(std::fread(head, 1, 26, f), 26u);
    std::fclose(f);
    EXPECT_EQ(head[24], 1);  // bit depth
    EXPECT_EQ(head[25], 3);  // colour type: palette
}

TEST(RasterOutput, JpegDensityAndLimits) {
    TestDir dir;
    const std::string path = dir.file("out.jpg");
    {
        CRasterOutput out;
        // JFIF stores the density as a whole number. The fraction is dropped, not rounded, so
        // 150.7 is read back as 150.
        ASSERT_TRUE(out.OpenJpeg(path, 150.7, 150.7, 16, 8));
        for (std::uint32_t r = 0; r < 8; ++r) {
            // The step of 3 sets the first byte of each pixel, the red one, in the writer's
            // default layout.
            for (std::size_t i = 0; i < out.RowBytes(); i += 3) out.Row()[i] = 200;
            ASSERT_TRUE(out.WriteRow(kCopyJpeg, r));
        }
        ASSERT_TRUE(out.Close(kCopyJpeg));
    }
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before the decompressor is created, since creating it
    // can already report an error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    EXPECT_EQ(d.image_width, 16u);
    EXPECT_EQ(d.density_unit, 1);
    EXPECT_EQ(d.X_density, 150);
    // Only the header was read, so the decompressor is destroyed without finishing. The library
    // does not close a stdio source; that is left to the fclose after it.
    jpeg_destroy_decompress(&d);
    std::fclose(f);

    // From here on messages are recorded, so the count below covers the refused width alone.
    ScriptedUi ui;
    const std::string wide = dir.file("wide.jpg");
    CRasterOutput out;
    // libjpeg accepts at most 65500 pixels a side, so 65501 is the first width to be refused. The
    // refusal comes before the file is created, and no empty file is left behind.
    EXPECT_FALSE(out.OpenJpeg(wide, 300, 300, 65501, 10));
    EXPECT_FALSE(fs::exists(wide));
    ASSERT_EQ(ui.backend.texts.size(), 1u);
    EXPECT_NE(ui.backend.texts[0].find(u"[706]: Destination image width exceeds JPEG limitations"),
              std::u16string::npos);
    // Too few rows: the end cannot be written and says so.
    CRasterOutput short_out;
    ASSERT_TRUE(short_out.OpenJpeg(dir.file("short.jpg"), 96, 96, 8, 8));
    // One row of the eight announced is accepted without complaint. The shortfall shows only when
    // the file is ended, which is why a caller must check Close and not just the rows.
    EXPECT_TRUE(short_out.WriteRow(kCopyJpeg, 0));
    EXPECT_FALSE(short_out.Close(kCopyJpeg));
}

// ---- the whole-file copy ----

TEST(CopyFileForSave, MultiPageTiffCopiedPageByPage) {
    TestDir dir;
    const std::string source = dir.file("three.tif");
    write_grey_tiff(source, 3, 40, 30, COMPRESSION_LZW);
    const std::string work = dir.file("copy.tif");
    // The destination exists as an empty file before the copy starts, as in the other tests of
    // this function.
    spit(work, "");
    ASSERT_EQ(CopyFileForSave(source, work, work, true), 0);
    TIFF* t = TIFFOpen(work.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), 3);
    for (int p = 0; p < 3; ++p) {
        ASSERT_TRUE(TIFFSetDirectory(t, static_cast<tdir_t>(p)));
        std::uint16_t compression = 0;
        float xres = 0;
        char *software = nullptr, *name = nullptr;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_SOFTWARE, &software);
        TIFFGetField(t, TIFFTAG_DOCUMENTNAME, &name);
        EXPECT_EQ(compression, COMPRESSION_LZW);
        // Page p carries 100 + p, so this fails if pages are swapped, repeated or given the first
        // page's tags.
        EXPECT_FLOAT_EQ(xres, 100.0f + p);
        // The source pages carry no software tag; the text comes from the copy, while the document
        // name on the next line is carried over.
        EXPECT_STREQ(software, "Tavrin Software Technology");
        EXPECT_STREQ(name, "plan");
        std::vector<std::uint8_t> row(40);
        for (std::uint32_t r = 0; r < 30; ++r) ASSERT_EQ(TIFFReadScanline(t, row.data(), r, 0), 1);
        // After the loop the buffer holds row 29, so the pages give 1, 41 and 81.
        EXPECT_EQ(row[5], p * 40 + 29 % 7);
    }
    TIFFClose(t);
}

TEST(CopyFileForSave, FailuresSayWhichStepFailed) {
    TestDir dir;
    const std::string one = dir.file("one.tif");
    write_grey_tiff(one, 1, 8, 8, COMPRESSION_NONE);
    const std::string work = dir.file("work");
    spit(work, "");
    // Byte copy of a one-page TIFF: whole.
    ASSERT_EQ(CopyFileForSave(one, work, work, true), 0);
    // A one-page file must come out identical byte for byte, which a copy rewritten page by page
    // would not promise.
    EXPECT_EQ(slurp(work), slurp(one));
    ScriptedUi ui;
    // A short write, in the byte copy and in the page copy of a three-page
    // file (libtiff's writes go through the same writer): a write failure,
    // and no message (the caller gives it).
    const std::string three = dir.file("three.tif");
    write_grey_tiff(three, 3, 64, 64, COMPRESSION_NONE);
    for (const std::string& source : {one, three}) {
        // The guard lives inside the loop body, so the fault is gone before the clean copy that
        // follows.
        FaultGuard fault(SaveFault::kShortWrite);
        EXPECT_EQ(CopyFileForSave(source, work, work, true), kFileCopyWriteFailed) << source;
    }
    // The same destination takes a whole copy after two failed ones, so a failure leaves nothing
    // that blocks the next try.
    ASSERT_EQ(CopyFileForSave(three, work, work, true), kFileCopyWhole);
    EXPECT_TRUE(ui.backend.texts.empty());
    EXPECT_EQ(CopyFileForSave(dir.file("missing.cgm"), work, work, false), kFileCopyNotOpened);
    ASSERT_EQ(ui.backend.texts.size(), 1u);
    EXPECT_NE(ui.backend.texts[0].find(u"Unable to open "), std::u16string::npos);
    // The three-page file with its last directory cut short: a read failure.
    const std::string bytes = slurp(three);
    // libtiff writes the directory of a page after its pixels, so the end of the file belongs to
    // the last page's directory and 40 bytes are enough to damage it.
    spit(three, bytes.substr(0, bytes.size() - 40));
    EXPECT_EQ(CopyFileForSave(three, work, work, true), kFileCopyReadFailed);
    // Still the one message from the file that could not be opened: a read failure adds none of
    // its own.
    EXPECT_EQ(ui.backend.texts.size(), 1u);
}

// Two pages that declare rows of 500 MB and hold no pixels: a read failure,
// found without first filling a buffer of a whole row.
TEST(CopyFileForSave, RowsDeclaredHugeFailWithoutFillingThem) {
    TestDir dir;
    const std::string source = dir.file("huge.tif");
    // Two pages are needed to reach the page-by-page copy, because a one-page TIFF is copied as
    // plain bytes without looking at its rows.
    spit(source, huge_row_tiff(2));
    const std::string work = dir.file("work");
    spit(work, "");
    // The peak never falls, so it is taken just before the call and only the growth is judged. It
    // goes unused under the address sanitizer, whose own memory would distort the figure.
    [[maybe_unused]] const long before = peak_kilobytes();
    EXPECT_EQ(CopyFileForSave(source, work, work, true), kFileCopyReadFailed);
#if !defined(__SANITIZE_ADDRESS__)
    // The limit is 256 MiB expressed in kilobytes. Filling a single 500 MB row would already
    // exceed it.
    EXPECT_LT(peak_kilobytes() - before, 256L * 1024) << "kilobytes more at the peak";
#endif
}

TEST(CopyFileForSave, CorpusFilesCopyWithoutHarm) {
    const fs::path corpus = fs::path(LUMBREL_CORPUS_DIR) / "tiff" / "libtiff";
    // The corpus is optional, so its absence skips the test instead of failing it.
    if (!fs::exists(corpus)) GTEST_SKIP() << "missing the corpus folder " << corpus;
    TestDir dir;
    ScriptedUi ui;
    const std::string work = dir.file("work.tif");
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".tiff") continue;
        const std::string bytes = slurp(entry.path().string());
        // Each file is tried whole, cut to two thirds, cut to one third and as its first 16 bytes,
        // which hold the 8-byte TIFF header and hardly more.
        for (std::size_t keep : {bytes.size(), bytes.size() * 2 / 3, bytes.size() / 3, std::size_t{16}}) {
            const std::string cut = dir.file("cut.tif");
            spit(cut, bytes.substr(0, keep));
            // Emptied before each copy so that nothing from the previous cut remains in the
            // destination.
            spit(work, "");
            const int rc = CopyFileForSave(cut, work, work, true);
            // A cut file may open or not, and may even count as whole. A write failure is the
            // result left out, as the damage is in the source and not in the destination.
            EXPECT_TRUE(rc == kFileCopyWhole || rc == kFileCopyNotOpened || rc == kFileCopyReadFailed);
            // The CGM copy of its first page answers too (a whole file makes a whole copy).
            CCopyToCgm copy;
            CgmCopyPage page;
            page.extent[0] = page.extent[1] = 100;
            const int cgm = copy.Write(page, cut, false, dir.file("cut.cgm"));
            // Only the uncut file has a fixed answer. For a cut one it depends on what was lost,
            // so success and an orderly refusal both pass.
            if (keep == bytes.size())
                EXPECT_EQ(cgm, 0) << entry.path();
            else
                EXPECT_TRUE(cgm == 0 || cgm == 1);
        }
    }
}

// ---- CGM copies of TIFF pages ----

namespace {

// The output of a program run on a file (its standard output), or "" when it failed.
std::string run(const std::string& program, const std::string& args) {
    // Only the program is quoted here; callers put quotes around the paths in their arguments.
    // Error output is discarded so that it cannot mix with the listing.
    const std::string cmd = "'" + program + "' " + args + " 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A non-zero exit status discards whatever was read, so a partial listing is not taken for a
    // good one. An empty result can therefore also mean a program that succeeded and printed
    // nothing.
    return ::pclose(p) == 0 ? out : std::string();
}

}  // namespace

TEST(CopyToCgm, TiffPagesBecomePipMetafilesWithTiles) {
    // Month and day are written without leading zeros: 7 March 2026 becomes 2026-3-7.
    EXPECT_EQ(
        CCopyToCgm::Description(2026, 3, 7),
        "'ProfileId:PIP'ColourClass:Colour''Extension:Basic''Source:Dunmerra Rovik Pro Copyright Tavrin "
        "Software Technology''Creation Date:2026-3-7'");
    TestDir dir;
    // One-bit pages become bitonal tiles with no colour table. Grey and palette pages use tiles
    // with a colour table, and 16-bit RGB pages need none because their tiles hold direct colours.
    struct Case {
        std::string source;
        const char* tile;  // the tile element the page makes
        bool colour_table;
    };
    std::vector<Case> cases;
    const std::string grey = dir.file("grey16.tif");
    {
        TIFF* t = TIFFOpen(grey.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1100);  // two tiles across
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        std::vector<std::uint16_t> row(1100, 40000);
        for (std::uint32_t y = 0; y < 20; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        TIFFClose(t);
    }
    cases.push_back({grey, "TILE", true});
    const fs::path corpus = fs::path(LUMBREL_CORPUS_DIR) / "tiff" / "libtiff";
    // The page built above is tested even when the corpus is absent; the other depths are added
    // only when it is there.
    if (fs::exists(corpus)) {
        cases.push_back({(corpus / "miniswhite-1c-1b.tiff").string(), "BITONAL TILE", false});
        cases.push_back({(corpus / "palette-1c-8b.tiff").string(), "TILE", true});
        cases.push_back({(corpus / "rgb-3c-16b.tiff").string(), "TILE", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TIFF* t = TIFFOpen(c.source.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFClose(t);
        CgmCopyPage page;
        // The extent equals the pixel size, so one picture unit is one pixel.
        page.extent[0] = w;
        page.extent[1] = h;
        page.scale = 0.254;
        const std::string out = dir.file("page.cgm");
        CCopyToCgm copy;
        ASSERT_EQ(copy.Write(page, c.source, false, out), 0);
        const std::string listing = run(CGMELEMENTS, "'" + out + "'");
        ASSERT_FALSE(listing.empty());
        EXPECT_NE(listing.find("BEGIN TILE ARRAY"), std::string::npos) << listing.substr(0, 2000);
        EXPECT_NE(listing.find(c.tile), std::string::npos);
        // Comparing two booleans checks both ways: the table must be there when expected and
        // absent otherwise.
        EXPECT_EQ(listing.find("COLOUR TABLE") != std::string::npos, c.colour_table);
        // It draws.
        const std::string png = dir.file("page.png");
        // A renderer that succeeds may print nothing, so the picture it wrote counts as success
        // too.
        EXPECT_TRUE(run(CGMRENDER, "-o '" + png + "' '" + out + "'") != "" || fs::exists(png));
    }
    // A damaged page: no copy, no crash.
    const std::string cut = dir.file("cut.tif");
    const std::string bytes = slurp(grey);
    // The 44000 bytes of pixels come before the directory, so a third of the file keeps the header
    // but loses the directory it points to.
    spit(cut, bytes.substr(0, bytes.size() / 3));
    CCopyToCgm copy;
    CgmCopyPage page;
    page.extent[0] = page.extent[1] = 10;
    EXPECT_EQ(copy.Write(page, cut, false, dir.file("cut.cgm")), 1);
}

// ---- markups in the CGM copy of a TIFF page ----

// Pages that declare rows of 134 MB (a billion one-bit pixels) or 3 GB (a
// billion RGB pixels) and hold no pixels: no copy, and neither a fill of a
// tile row's bytes nor an allocation that throws out of the copy.
TEST(CopyToCgm, PagesDeclaredHugeAreNotCopied) {
    TestDir dir;
    for (bool rgb : {false, true}) {
        const std::string huge = dir.file("huge.tif");
        // 2^30 pixels take 134217728 bytes a row at one bit and 3221225472 as RGB. The second no
        // longer fits a signed 32-bit number, so the two cases try both a large row and an
        // overflowing one.
        spit(huge, huge_row_tiff(1, 1u << 30, rgb));
        CgmCopyPage page;
        page.extent[0] = 1000;
        page.extent[1] = 1000;
        page.scale = 0.254;
        CCopyToCgm copy;
        [[maybe_unused]] const long before = peak_kilobytes();
        EXPECT_EQ(copy.Write(page, huge, false, dir.file("huge.cgm")), 1) << rgb;
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(peak_kilobytes() - before, 256L * 1024) << "kilobytes more at the peak";
#endif
    }
}

TEST(CopyToCgm, ConvertBitmapDepths) {
    // Two pixels a row, two rows; the second row's pixels swapped.
    const std::vector<std::uint8_t> one = {0x80, 0, 0, 0, 0x40, 0, 0, 0};    // set, clear / clear, set
    // Pixels are little-endian words: 0x00 0xF8 is 0xF800, pure red, and 0xE0 0x07 is 0x07E0, pure
    // green. They widen by shifting alone, so full red gives 31 * 8 = 248 and full green 63 * 4 =
    // 252, not 255.
    const std::vector<std::uint8_t> rgb565 = {0x00, 0xF8, 0xE0, 0x07, 0, 0,  // red, green, pad
                                              0xE0, 0x07, 0x00, 0xF8, 0, 0};
    // Two pixels take 6 bytes and each row is padded to 8, so a converter that ignored the row
    // length would read the second row from the wrong place.
    const std::vector<std::uint8_t> bgr = {0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
    // The fourth byte of each pixel is 9, not zero, to show that it is dropped and does not leak
    // into the result.
    const std::vector<std::uint8_t> bgrx = {0, 0, 255, 9, 0, 255, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9};
    // The result is packed RGB, top row first, with neither padding nor a fourth byte: 2 * 2 * 3 =
    // 12 bytes.
    const std::vector<std::uint8_t> red_green = {255, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0};
    // 1 bit: set bits take 0x00BBGGRR = blue, clear bits red.
    const std::vector<std::uint8_t> blue_red = {0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255};
    struct Case {
        int bpp, row_bytes;
        const std::vector<std::uint8_t>* bits;
        std::vector<std::uint8_t> expect;  // empty: no result
    } cases[] = {
        {1, 4, &one, blue_red},   {16, 6, &rgb565, {248, 0, 0, 0, 252, 0, 0, 252, 0, 248, 0, 0}},
        {24, 8, &bgr, red_green}, {32, 8, &bgrx, red_green},
        {8, 4, &one, {}},                             // no conversion for palette depths
        {4, 4, &one, {}},         {24, 5, &bgr, {}},  // rows shorter than their pixels
        {32, 12, &bgrx, {}},                          // the second row lies beyond the bytes
    };
    for (const Case& c : cases) {
        CgmCopyBitmap b{2, 2, c.bpp, c.row_bytes, c.bits->data(), c.bits->size()};
        EXPECT_EQ(CCopyToCgm::ConvertBitmap(b, 0xFF0000, 0x0000FF), c.expect) << c.bpp << " bits";
    }
    // No pixels at all give an empty result, the same answer as for a depth or row length that
    // cannot be converted.
    CgmCopyBitmap none{2, 2, 24, 8, nullptr, 0};
    EXPECT_TRUE(CCopyToCgm::ConvertBitmap(none, 0, 0).empty());
}

TEST(CopyToCgm, BuildFontListNamesEachFontOnce) {
    int idx[4] = {};
    // The weights sit on both sides of the bold limit: 700 is bold and 699 is not. Weights 700 and
    // 900 produce the same name and so share one entry, and the symbol in between takes no number.
    const CgmCopyMarkup marks[] = {
        {CgmCopyMarkup::kText, u"Arial", 700, true, &idx[0], 0, nullptr},
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 3, nullptr},
        {CgmCopyMarkup::kText, u"Arial", 400, false, &idx[1], 0, nullptr},
        {CgmCopyMarkup::kText, u"Arial", 900, true, &idx[2], 0, nullptr},
        {CgmCopyMarkup::kText, u"Courier", 699, true, &idx[3], 0, nullptr},
    };
    std::vector<std::u16string> table;
    EXPECT_EQ(CCopyToCgm::BuildFontList(marks, &table), 3);
    EXPECT_EQ(table, (std::vector<std::u16string>{u"Arial Bold Italic", u"Arial", u"Courier Italic"}));
    // Numbers start at 1 in order of first use and are written through each markup's pointer.
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 1);
    EXPECT_EQ(idx[3], 3);
    // A full table takes no more names: the others use font 1.
    std::vector<std::u16string> full(CCopyToCgm::kMaxFonts, u"x");
    // Position 5 is font 6. A name already in a full table is still found, as the last check
    // shows, while a new one falls back to font 1.
    full[5] = u"Courier Italic";
    int more = 0;
    const CgmCopyMarkup extra[] = {{CgmCopyMarkup::kText, u"Times", 400, false, &more, 0, nullptr},
                                   {CgmCopyMarkup::kText, u"Courier", 400, true, &idx[3], 0, nullptr}};
    EXPECT_EQ(CCopyToCgm::BuildFontList(extra, &full), static_cast<int>(CCopyToCgm::kMaxFonts));
    EXPECT_EQ(full.size(), CCopyToCgm::kMaxFonts);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(idx[3], 6);
}

namespace {

// The reader asks for data through a plain function without a context argument, so the bytes and
// the given flag have to be globals. They serve one file at a time.
std::string g_cgm;
bool g_cgm_given = false;
// Hands over the whole file in the first call and a null chunk of length 0 afterwards, which marks
// the end. The reader gets a pointer into g_cgm, so the string must stay unchanged while a file is
// being read.
void whole_cgm(const unsigned char** chunk, long* length) {
    *chunk = g_cgm_given ? nullptr : reinterpret_cast<const unsigned char*>(g_cgm.data());
    *length = g_cgm_given ? 0 : static_cast<long>(g_cgm.size());
    g_cgm_given = true;
}

// The parameter bytes of every element of class `cls` and id `id` in a binary metafile.
std::vector<std::vector<std::uint8_t>> elements_of(const std::string& path, int cls, int id) {
    // The new bytes and the cleared flag must be in place before the first read, or the source
    // would report its end at once.
    g_cgm = slurp(path);
    g_cgm_given = false;
    // The reader keeps state between calls, so it is reset before another file is read.
    dara_reader_reset();
    dara_source_state source{whole_cgm, nullptr, 0, 0};
    std::vector<std::vector<std::uint8_t>> out;
    for (;;) {
        int c, i;
        long length;
        dara_item* item;
        // The end of the data and a damaged file both stop the loop the same way. A caller sees
        // only fewer elements, so the tests check the count first.
        if (get_cgm_item(&source, &c, &i, &length, &item) != DARA_READ_OK) break;
        // Elements without parameter bytes are left out of the result. The bytes are copied, so
        // they stay valid after the reader moves on.
        if (c == cls && i == id && item && item->remaining > 0)
            out.emplace_back(item->cursor, item->cursor + item->remaining);
        // Class 0, id 2 is END METAFILE; anything after it is not read.
        if (c == 0 && i == 2) break;
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    return out;
}

// Reads a signed big-endian 16-bit value, so 0xFF 0xFE gives -2. The caller must make sure that
// the byte at + 1 exists.
int be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

TEST(CopyToCgm, SymbolsBecomePatternsAndFontsAFontList) {
    TestDir dir;
    const std::string tif = dir.file("page.tif");
    write_grey_tiff(tif, 1, 40, 30, COMPRESSION_NONE);
    // A 3 x 2 symbol, 1 bit a pixel: top row set, clear, set; bottom row clear, set, clear.
    const std::uint8_t bits[8] = {0xA0, 0, 0, 0, 0x40, 0, 0, 0};
    const CgmCopyBitmap symbol{3, 2, 1, 4, bits, sizeof bits};
    // Claims two rows of 4 bytes but provides 3 bytes, so it cannot be converted.
    const CgmCopyBitmap broken{3, 2, 1, 4, bits, 3};
    int font = 0;
    // Eight markups leave two patterns: 4 and 300 count once each however often they recur, -2
    // gives no valid index, and the broken symbol stops the search so that 8 is never reached.
    const CgmCopyMarkup marks[] = {
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 4, &symbol},
        {CgmCopyMarkup::kText, u"Arial", 700, true, &font, 0, nullptr},
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 4, &symbol},    // the same symbol: once
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 300, &symbol},  // beyond the marks' table
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 300, &symbol},
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, -2, &symbol},  // no pattern index
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 7, &broken},   // ends the symbols
        {CgmCopyMarkup::kSymbol, {}, 400, false, nullptr, 8, &symbol},
    };
    CgmCopyPage page;
    page.extent[0] = 40;
    page.extent[1] = 30;
    const std::string out = dir.file("page.cgm");
    CCopyToCgm copy;
    // The broken symbol costs only the patterns after it; the copy itself still succeeds.
    ASSERT_EQ(copy.Write(page, tif, false, out, marks), 0);
    EXPECT_EQ(font, 1);
    // Class 1, id 13 is the FONT LIST element.
    const auto fonts = elements_of(out, 1, 13);
    ASSERT_EQ(fonts.size(), 1u);
    // A metafile string starts with its length in one byte, here 17, and the characters follow.
    EXPECT_EQ(std::string(fonts[0].begin() + 1, fonts[0].end()).substr(0, fonts[0][0]), "Arial Bold Italic");
    // Class 5, id 32 is the PATTERN TABLE element.
    const auto patterns = elements_of(out, 5, 32);
    ASSERT_EQ(patterns.size(), 2u);
    // A pattern's index is the symbol's number plus one, so 4 becomes 5 and 300 becomes 301.
    const int indexes[2] = {5, 301};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::vector<std::uint8_t>& p = patterns[k];
        // Four 16-bit values make the first 8 bytes, and 3 * 2 cells of three colour bytes make
        // the other 18. The size is checked first because the reads below do not check it.
        ASSERT_GE(p.size(), 8u + 18u);
        EXPECT_EQ(be16(p, 0), indexes[k]);
        EXPECT_EQ(be16(p, 2), 3);  // nx
        EXPECT_EQ(be16(p, 4), 2);  // ny
        EXPECT_EQ(be16(p, 6), 8);  // bits a component
        // Bottom row first, set bits white.
        const int white[6] = {0, 1, 0, 1, 0, 1};
        for (int cell = 0; cell < 6; ++cell)
            for (int comp = 0; comp < 3; ++comp)
                EXPECT_EQ(p[8 + cell * 3 + comp], white[cell] ? 255 : 0) << k << ", cell " << cell;
    }
    // The copy still draws.
    const std::string png = dir.file("page.png");
    EXPECT_TRUE(run(CGMRENDER, "-o '" + png + "' '" + out + "'") != "" || fs::exists(png));
}
