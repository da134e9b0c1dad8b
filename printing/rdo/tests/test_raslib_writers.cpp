// The PDF, GIF, CALS and BMP writers: their structure against the format
// definitions, and their files read back by independent readers (qpdf,
// poppler, giflib's tools, ImageMagick) with the pixels that went in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/raslib_writers.h"
#include "printing/rdo/rdo.h"
#include "printing/rdo/tests/outside_readers.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

using printtest::have;
using printtest::read_file;
using printtest::Rgb;
using printtest::run;

namespace {

// Feeds small generated pictures to the writers and compares the files with expected bytes and
// with what outside programs read back. make_picture builds the rows in the writer's pixel layout
// together with the RGB values a reader must return, write_image takes them through a writer's
// open, row and finish calls, and same_pixels compares the result. Tests or parts of tests that
// need an outside tool are skipped when it is missing. DriverJob works one level higher: it hands
// the image-file driver a page in two bands, and the resulting file is read back in the same way.
enum Space { kBilevel, kPal16, kPal256, kRgb15, kRgb24 };

// Indexed by the enum value, so the names must stay in the order of Space.
const char* space_name(Space s) {
    static const char* names[] = {"bilevel", "16 colours", "256 colours", "15-bit", "24-bit"};
    return names[s];
}

// A test picture in one pixel format, with the colours a reader must give back.
struct Picture {
    // bits counts bits per sample; 5 marks packed pixels whose three samples share two bytes.
    int width = 0, height = 0, bits = 0, samples = 0;
    std::vector<unsigned char> palette;
    std::vector<std::vector<unsigned char>> rows;  // as the writer takes them
    Rgb expect;
};

// Builds every row twice, once packed for the writer and once as the RGB triples expected back.
// bmp matters only for the 15-bit format: it selects 5-5-5 with the low byte first instead of
// 5-6-5 with the high byte first.
Picture make_picture(Space space, int width, int height, bool bmp = false) {
    Picture p;
    p.width = width;
    p.height = height;
    p.expect.width = width;
    p.expect.height = height;
    p.expect.px.resize(static_cast<std::size_t>(width) * height * 3);
    p.samples = space >= kRgb15 ? 3 : 1;
    p.bits = space == kBilevel ? 1 : space == kPal16 ? 4 : space == kRgb15 ? 5 : 8;
    const int entries = space == kBilevel ? 2 : space == kPal16 ? 16 : space == kPal256 ? 256 : 0;
    for (int i = 0; i < entries; ++i) {
        if (space == kBilevel) {
            // Index 0 is white and 1 is black, so a set bit means black in bilevel rows.
            const unsigned char v = i == 0 ? 255 : 0;
            p.palette.insert(p.palette.end(), {v, v, v});
        } else {
            // With 16 entries the red step is 255 / 15 = 17, so entry 1 is (17, 238, 37). Red
            // rises with every entry, so no two are alike and a wrong index shows up as a wrong
            // colour.
            p.palette.insert(p.palette.end(), {static_cast<unsigned char>(i * 255 / (entries - 1)),
                                               static_cast<unsigned char>(255 - i * 255 / (entries - 1)),
                                               static_cast<unsigned char>((i * 37) & 255)});
        }
    }
    // Rounded up to whole bytes: 37 pixels of 4 bits are 148 bits, which take 19 bytes. The spare
    // bits at the end stay zero.
    const std::size_t row_bytes =
        (static_cast<std::size_t>(width) * p.samples * (p.bits == 5 ? 16 / 3.0 : p.bits) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::vector<unsigned char> row(p.bits == 5 ? 2u * width : row_bytes, 0);
        for (int x = 0; x < width; ++x) {
            unsigned char* e = p.expect.px.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            if (entries) {
                // The bilevel picture is a checker of cells three pixels wide and two high. The
                // palette pictures shift by five entries from row to row, so neighbouring rows
                // differ and a misplaced row is noticed.
                const int index = space == kBilevel ? ((x / 3 + y / 2) % 2) : (x + 5 * y) % entries;
                // The leftmost pixel sits in the highest bit: x = 10 goes to byte 1, shifted left
                // by 5. With 4 bits the even pixel takes the high half of the byte.
                if (p.bits == 1) row[x >> 3] |= static_cast<unsigned char>(index << (7 - (x & 7)));
                if (p.bits == 4) row[x >> 1] |= static_cast<unsigned char>(x & 1 ? index : index << 4);
                if (p.bits == 8) row[x] = static_cast<unsigned char>(index);
                std::memcpy(e, &p.palette[3 * index], 3);
            } else if (p.bits == 8) {
                // Smooth ramps, which JPEG and a smoothing reader change little. Past 43 columns
                // or 26 rows a channel would wrap at 256 and leave a hard edge, so the 24-bit test
                // pictures are kept smaller than that.
                const unsigned char c[3] = {static_cast<unsigned char>(x * 6),
                                            static_cast<unsigned char>(y * 10),
                                            static_cast<unsigned char>((x + y) * 3)};
                std::memcpy(&row[3 * x], c, 3);
                std::memcpy(e, c, 3);
            } else {
                const unsigned r = (x * 3) & 31, g = (y * 5) & 63, b = (x + y) & 31;
                if (bmp) {
                    const unsigned g5 = g >> 1;
                    // At x = 1, y = 1 the channels are r = 3, g = 5, b = 2; green loses its lowest
                    // bit and becomes 2, so v is 0x0C42 and the row holds 42 0C.
                    const unsigned v = (r << 10) | (g5 << 5) | b;
                    row[2 * x] = static_cast<unsigned char>(v),
                            row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
                    e[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
                    e[1] = static_cast<unsigned char>((g5 << 3) | (g5 >> 2));
                    e[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
                } else {
                    const unsigned v = (r << 11) | (g << 5) | b;
                    row[2 * x] = static_cast<unsigned char>(v >> 8),
                            row[2 * x + 1] = static_cast<unsigned char>(v);
                    // The top bits are repeated below so that full scale is reached: 31 becomes
                    // 248 | 7 = 255, where a plain shift would stop at 248.
                    e[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
                    e[1] = static_cast<unsigned char>((g << 2) | (g >> 4));
                    e[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
                }
            }
        }
        p.rows.push_back(row);
    }
    return p;
}

// Runs one whole file through a writer and returns the first nonzero code. After a failed open
// neither discard nor finish is called; after a failed row the state goes to discard, otherwise to
// finish, so it is ended once. The image record points into p and path, which must outlive the
// calls.
int write_image(const raslib_writer_ops& w, const Picture& p, const std::string& path, int code, int flag = 0,
                int resolution = 72, int quality = 100) {
    raslib_out_image im{};
    im.path = path.c_str();
    im.width = p.width;
    im.height = p.height;
    im.bits = p.bits;
    im.samples = p.samples;
    im.resolution = resolution;
    im.palette = p.palette.empty() ? nullptr : p.palette.data();
    im.palette_size = static_cast<int>(p.palette.size() / 3);
    im.code = code;
    im.pdf_flag = flag;
    im.quality = quality;
    void* state = nullptr;
    int rc = w.open(&im, &state);
    if (rc != 0) return rc;
    for (const auto& row : p.rows) {
        rc = w.row(state, row.data());
        if (rc != 0) {
            w.discard(state);
            return rc;
        }
    }
    return w.finish(state);
}

// Pixels equal within a tolerance; the first difference is reported.
::testing::AssertionResult same_pixels(const Rgb& got, const Rgb& want, int tolerance) {
    // The size is checked first because the loops index got by the wanted width and height.
    if (got.width != want.width || got.height != want.height)
        return ::testing::AssertionFailure()
               << "size " << got.width << "x" << got.height << ", want " << want.width << "x" << want.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(got.at(x, y)[c] - want.at(x, y)[c]) > tolerance)
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " channel " << c << ": " << int(got.at(x, y)[c])
                           << ", want " << int(want.at(x, y)[c]);
    return ::testing::AssertionSuccess();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// ---- PDF ----

TEST(PdfWriter, StringEscapes) {
    // Parentheses and the backslash get a backslash in front; the newline and the byte above 7F
    // become three octal digits, 012 and 351 (0xE9).
    EXPECT_EQ(raslib_pdf_string("a(b)"), "(a\\(b\\))");
    EXPECT_EQ(raslib_pdf_string("\xE9"), "(\\351)");
    EXPECT_EQ(raslib_pdf_string("a\\b\n"), "(a\\\\b\\012)");
}

TEST(PdfWriter, ObjectsOfBilevelAndPaletteFiles) {
    TestDir dir;
    raslib_pdf_seed_id(1234);
    const std::string bi = dir.file("bi.pdf"), pal = dir.file("pal.pdf");
    ASSERT_EQ(write_image(raslib_pdf_writer, make_picture(kBilevel, 20, 10), bi, 1), 0);
    ASSERT_EQ(write_image(raslib_pdf_writer, make_picture(kPal256, 20, 10), pal, 1), 0);
    const std::string b = read_file(bi), p = read_file(pal);
    EXPECT_EQ(b.rfind("%PDF-1.1 \r%\xE2\xE3\xCF\xD3\r\n", 0), 0u);
    // A bilevel file has eight objects, and its xref table nine entries because the free entry 0
    // is counted. The palette file has one more: object 7 holds the 768 palette bytes (256 * 3),
    // and the image is object 8.
    EXPECT_EQ(count(b, " 0 obj\r"), 8);
    // Decode [ 1 0 ] inverts DeviceGray, where 0 is black, so that set bits come out black as in
    // make_picture.
    EXPECT_NE(b.find("/ColorSpace /DeviceGray \r/Decode [ 1 0 ]\r"), std::string::npos);
    EXPECT_NE(b.find("/ProcSet [ /ImageB ]"), std::string::npos);
    EXPECT_NE(b.find("xref\r0 9 \r0000000000 65535 f\r\n"), std::string::npos);
    EXPECT_EQ(count(p, " 0 obj\r"), 9);
    EXPECT_NE(p.find("7 0 obj\r<< \r/Length 768\r"), std::string::npos);
    EXPECT_NE(p.find("[ /Indexed /DeviceRGB \r255 7 0 R ]"), std::string::npos);
    EXPECT_NE(p.find("/XObject <<\r/Im1 8 0 R >>"), std::string::npos);
    EXPECT_NE(b.find("/Kids [ 4 0 R ] \r/Count 1"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 6), "%%EOF\r");
    // The identifier follows the seed.
    raslib_pdf_seed_id(1234);
    // bi.pdf was the first file written after the earlier seed, and this one is the first after
    // the same seed, so their identifiers must match.
    const std::string again = dir.file("again.pdf");
    ASSERT_EQ(write_image(raslib_pdf_writer, make_picture(kBilevel, 20, 10), again, 1), 0);
    const auto id = [](const std::string& t) { return t.substr(t.find("/ID[<"), 72); };
    EXPECT_EQ(id(read_file(again)), id(b));
}

TEST(PdfWriter, FilterEntries) {
    TestDir dir;
    struct Case {
        int code, flag;
        const char* filter;  // null: no filter entry
    };
    // Flag 0 wraps the data in hex, and that filter is named first because a reader undoes filters
    // in the order listed; its DecodeParms slot is null to keep the two arrays in step. Flag 1
    // leaves the hex filter out. K is -1 for Group 4 and 0 for one-dimensional Group 3.
    const Case cases[] = {
        {1, 1, nullptr},
        {1, 0, "/Filter /ASCIIHexDecode  >>"},
        {2, 1, "/Filter /RunLengthDecode  >>"},
        {2, 0, "/Filter [/ASCIIHexDecode /RunLengthDecode]  >>"},
        {4, 0,
         "/Filter [/ASCIIHexDecode /CCITTFaxDecode] /DecodeParms [null << /K -1 /Columns 20 /Rows 10 "
         "/BlackIs1 true >>]\r"},
        {3, 1, "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 20 /Rows 10 /BlackIs1 true >>\r"},
    };
    for (const Case& c : cases) {
        const std::string f = dir.file("f.pdf");
        ASSERT_EQ(write_image(raslib_pdf_writer, make_picture(kBilevel, 20, 10), f, c.code, c.flag), 0);
        const std::string t = read_file(f);
        if (c.filter)
            EXPECT_NE(t.find(c.filter), std::string::npos) << c.code << "/" << c.flag;
        else
            EXPECT_EQ(t.find("/Filter"), std::string::npos);
    }
}

// Every code over the pixel formats it serves: qpdf finds the file sound,
// pdfimages names the filter, bits and colour space, and poppler draws the
// pixels that went in (JPEG within a tolerance).
TEST(PdfWriter, ReadersAgreeOverEveryCode) {
    if (!have("qpdf") || !have("pdfimages") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or poppler-utils not installed";
    TestDir dir;
    struct Case {
        Space space;
        int code;
        const char* enc;    // pdfimages' "enc" column
        const char* color;  // and "color"
        int bpc;
        int tolerance;
    };
    const Case cases[] = {
        {kBilevel, 1, "image", "gray", 1, 0}, {kBilevel, 2, "image", "gray", 1, 0},
        {kBilevel, 3, "ccitt", "gray", 1, 0}, {kBilevel, 4, "ccitt", "gray", 1, 0},
        {kBilevel, 5, "image", "gray", 1, 0}, {kPal16, 2, "image", "index", 4, 0},
        {kPal256, 1, "image", "index", 8, 0}, {kPal256, 5, "image", "index", 8, 0},
        {kRgb15, 1, "image", "rgb", 8, 0},    {kRgb24, 2, "image", "rgb", 8, 0},
        {kRgb24, 5, "image", "rgb", 8, 0},    {kRgb24, 7, "jpeg", "rgb", 8, 40},
    };
    for (const Case& c : cases)
        for (int flag : {0, 1}) {
            SCOPED_TRACE(std::string(space_name(c.space)) + " code " + std::to_string(c.code) + " flag " +
                         std::to_string(flag));
            // The default resolution of 72 makes one pixel one PDF unit, so the renderings at 72
            // below must come out at 40 by 24 pixels.
            const Picture pic = make_picture(c.space, 40, 24);
            const std::string f = dir.file("c.pdf");
            ASSERT_EQ(write_image(raslib_pdf_writer, pic, f, c.code, flag), 0);
            bool ok = false;
            const std::string check = run("qpdf --check '" + f + "'", &ok);
            EXPECT_TRUE(ok) << check;
            const std::string list = run("pdfimages -list '" + f + "'", &ok);
            ASSERT_TRUE(ok);
            // Takes the last line of the listing: the search starts just before the final newline,
            // which would otherwise be the match.
            const std::string row = list.substr(list.rfind("\n", list.size() - 2) + 1);
            std::stringstream ss(row);
            std::string page, num, type, w, h, color, comp, bpc, enc;
            ss >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc;
            EXPECT_EQ(w + "x" + h, "40x24");
            EXPECT_EQ(color, c.color);
            EXPECT_EQ(bpc, std::to_string(c.bpc));
            EXPECT_EQ(enc, c.enc);
            // Ghostscript draws the page's pixels exactly. Poppler smooths
            // images even at their own resolution (1-bit edges come out grey,
            // colour ramps drift by a few levels), so its picture is held to a
            // looser tolerance on the smooth 24-bit picture only.
            if (have("gs")) {
                const Rgb got = printtest::parse_pnm(run(
                    "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=- '" + f + "'", &ok));
                EXPECT_TRUE(same_pixels(got, pic.expect, c.tolerance)) << "Ghostscript";
            }
            if (c.space == kRgb24) {
                const Rgb got = printtest::parse_pnm(run("pdftoppm -r 72 '" + f + "'", &ok));
                EXPECT_TRUE(same_pixels(got, pic.expect, std::max(c.tolerance, 12))) << "poppler";
            }
        }
}

// ---- GIF ----

TEST(GifWriter, ReadersSeeThePalettePixels) {
    if (!have("giftext") || !have("convert")) GTEST_SKIP() << "giflib-tools or ImageMagick not installed";
    TestDir dir;
    for (Space s : {kBilevel, kPal16, kPal256}) {
        SCOPED_TRACE(space_name(s));
        // 37 pixels leave the last byte of the 1-bit and 4-bit rows partly unused, so a writer
        // that encoded the padding as pixels would be caught.
        const Picture pic = make_picture(s, 37, 19);
        const std::string f = dir.file("g.gif");
        ASSERT_EQ(write_image(raslib_gif_writer, pic, f, 0), 0);
        bool ok = false;
        const std::string text = run("giftext '" + f + "'", &ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(text.find("Width = 37, Height = 19"), std::string::npos) << text;
        EXPECT_TRUE(same_pixels(printtest::magick_read(f), pic.expect, 0));
    }
}

// ---- CALS ----

TEST(CalsWriter, HeaderRecordsAndGroup4Image) {
    TestDir dir;
    Picture big = make_picture(kBilevel, 2000, 1000);
    const std::string f = dir.file("big.cal");
    ASSERT_EQ(write_image(raslib_cals_writer, big, f, 0, 0, 200), 0);
    const std::string t = read_file(f);
    ASSERT_GT(t.size(), 2048u);
    // The header is 16 records of 128 bytes, 2048 in all, with the image data behind it.
    const auto record = [&](int i) { return t.substr(128 * i, 128); };
    EXPECT_EQ(record(8).rfind(std::string("rpelcnt: 002000,001000\0 ", 24), 0), 0u);
    EXPECT_EQ(record(9).rfind(std::string("rdensty: 0200\0", 14), 0), 0u);
    EXPECT_EQ(record(7).rfind("rorient: 000,270", 0), 0u);
    EXPECT_EQ(record(15), std::string(128, ' '));
    // A path longer than the record holds is cut to fit.
    const std::string long_dir = dir.file(std::string(150, 'd'));
    std::filesystem::create_directory(long_dir);
    const std::string lf = long_dir + "/x.cal";
    ASSERT_EQ(write_image(raslib_cals_writer, make_picture(kBilevel, 16, 4), lf, 0), 0);
    const std::string lt = read_file(lf);
    EXPECT_EQ(lt.substr(4 * 128, 8), "srcgph: ");
    EXPECT_EQ(lt[5 * 128 - 1], '\0');
    EXPECT_EQ(lt.substr(5 * 128, 8), "doccls: ");
    if (!have("convert")) GTEST_SKIP() << "ImageMagick not installed";
    const Picture pic = make_picture(kBilevel, 64, 20);
    const std::string small = dir.file("small.cal");
    ASSERT_EQ(write_image(raslib_cals_writer, pic, small, 0, 0, 200), 0);
    EXPECT_TRUE(same_pixels(printtest::magick_read(small), pic.expect, 0));
}

// ---- BMP ----

TEST(BmpWriter, RunLengthRowsAndBgrOrder) {
    TestDir dir;
    Picture flat;
    flat.width = 300;
    flat.height = 2;
    flat.bits = 8;
    flat.samples = 1;
    flat.palette.assign(256 * 3, 0);
    flat.rows = {std::vector<unsigned char>(300, 7), std::vector<unsigned char>(300, 9)};
    const std::string f = dir.file("rle.bmp");
    ASSERT_EQ(write_image(raslib_bmp_writer, flat, f, 1), 0);
    const std::string t = read_file(f);
    // File header 14, info header 40, then 256 palette entries of four bytes: the pixels start at
    // 1078.
    const std::size_t data = 54 + 1024;
    // Bottom-up: the second row first; positive height, BI_RLE8, sizes patched.
    const std::string want = std::string("\xFF\x09\x2D\x09\x00\x00\xFF\x07\x2D\x07\x00\x00\x00\x01", 14);
    // A run holds at most 255 pixels, so 300 are written as 255 + 45 (FF and 2D). 00 00 ends a row
    // and 00 01 the bitmap, which makes 14 bytes.
    EXPECT_EQ(t.substr(data), want);
    EXPECT_EQ(t[22], 2);
    EXPECT_EQ(t[30], 1);
    // The file size is 1078 + 14 = 1092, stored as 44 04; the casts keep a byte above 7F from
    // turning negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(t[2]) | static_cast<unsigned char>(t[3]) << 8,
              static_cast<int>(data + 14));
    EXPECT_EQ(t[34], 14);

    Picture rgb;
    rgb.width = 1;
    rgb.height = 1;
    rgb.bits = 8;
    rgb.samples = 3;
    rgb.rows = {{10, 20, 30}};
    const std::string g = dir.file("rgb.bmp");
    ASSERT_EQ(write_image(raslib_bmp_writer, rgb, g, 0), 0);
    // Blue comes first, and a zero byte pads the 3-byte row to a multiple of four.
    EXPECT_EQ(read_file(g).substr(54), std::string("\x1E\x14\x0A\x00", 4));
}

TEST(BmpWriter, ImageMagickReadsEveryLayout) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick not installed";
    TestDir dir;
    struct Case {
        Space space;
        int code;
    };
    for (Case c : {Case{kBilevel, 0}, Case{kPal16, 0}, Case{kPal256, 0}, Case{kPal256, 1}, Case{kRgb15, 0},
                   Case{kRgb24, 0}, Case{kRgb24, 1}}) {
        SCOPED_TRACE(std::string(space_name(c.space)) + " code " + std::to_string(c.code));
        // 33 pixels take 5, 17, 33, 66 or 99 bytes depending on the format, none a multiple of
        // four, so each uncompressed layout needs row padding.
        const Picture pic = make_picture(c.space, 33, 17, true);
        const std::string f = dir.file("b.bmp");
        ASSERT_EQ(write_image(raslib_bmp_writer, pic, f, c.code), 0);
        EXPECT_TRUE(same_pixels(printtest::magick_read(f), pic.expect, 0));
    }
}

TEST(PdfWriter, CodingsRefuseImagesTheyCannotEncode) {
    TestDir dir;
    struct Case {
        Space space;
        int code;
    };
    for (Case c : {Case{kRgb24, 3}, Case{kPal256, 4}, Case{kBilevel, 7}, Case{kPal16, 7}}) {
        const std::string f = dir.file("r.pdf");
        // -14 is the refusal, and no file may be left behind. Codings 3 and 4 are fax codings,
        // which hold bilevel pictures only; code 7 is JPEG, which has no 1-bit or 4-bit palette
        // form.
        EXPECT_EQ(write_image(raslib_pdf_writer, make_picture(c.space, 8, 2), f, c.code), -14) << c.code;
        EXPECT_FALSE(std::filesystem::exists(f));
    }
}

TEST(Writers, UnwritableFileIsReported) {
    for (const raslib_writer_ops* w : {&raslib_pdf_writer, &raslib_bmp_writer, &raslib_cals_writer}) {
        SCOPED_TRACE(w->name);
        EXPECT_EQ(write_image(*w, make_picture(kBilevel, 8, 2), "/nonexistent-folder/x", 1), -5);
    }
    // A full device: the body is not all written, and finish says so.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const raslib_writer_ops* w : {&raslib_pdf_writer, &raslib_bmp_writer, &raslib_cals_writer}) {
        SCOPED_TRACE(w->name);
        // /dev/full opens normally and fails the writes with a full-disk error, so this reaches
        // the write failure, -7, and not the open failure, -5, tested above.
        const int rc = write_image(*w, make_picture(kBilevel, 8, 2), "/dev/full", 1);
        EXPECT_EQ(rc, -7);
    }
}

// ---- Through the image-file driver ----

namespace {

// A page of four colours in quarters (or a bilevel checker), handed to the
// image-file driver (format 23) in two bands.
struct DriverJob {
    modelInfo model{};
    swr_band_desc desc{};
    // ctx points at model and desc in this same object, so a job must not be copied or moved.
    swr_output_ctx ctx{};
    rdo_data o{};
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint16_t> plane;
    Rgb expect;
    DriverJob(int type, int colour_space, int compression, int w, int h) {
        std::memset(&model, 0, sizeof model);
        model.format = 23;
        model.page_code = type;
        model.quality = colour_space;
        model.compression = compression;
        model.res_along = model.res_across = 72;
        const bool bilevel = colour_space == 0x02;
        model.colour_type = bilevel ? 0 : 4;
        model.raster_model = bilevel ? 1 : 0;
        desc.page_width = w;
        desc.page_length = h;
        desc.words_per_row = (w + 15) / 16;
        pixels.assign(static_cast<std::size_t>(w) * h, 0);
        plane.assign(static_cast<std::size_t>(desc.words_per_row) * h, 0);
        expect.width = w, expect.height = h;
        expect.px.resize(static_cast<std::size_t>(w) * h * 3);
        // Pixels carry red, green and blue from the top byte down, the low byte zero. The quarters
        // are red and green above, blue and (16, 32, 48) below; the last has three different
        // channels, so a swapped order shows.
        const std::uint32_t colours[4] = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x10203000u};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* e = expect.px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                if (bilevel) {
                    const bool black = ((x / 2 + y) % 3) == 0;
                    // Addressing the words as bytes puts the leftmost eight pixels in the first
                    // byte whatever the machine's word order; x = 10 sets bit 0x20 of byte 1.
                    if (black)
                        reinterpret_cast<unsigned char*>(plane.data() + y * desc.words_per_row)[x >> 3] |=
                            static_cast<unsigned char>(0x80 >> (x & 7));
                    e[0] = e[1] = e[2] = black ? 0 : 255;
                } else {
                    const std::uint32_t c = colours[(y * 2 / h) * 2 + x * 2 / w];
                    pixels[static_cast<std::size_t>(y) * w + x] = c;
                    e[0] = static_cast<unsigned char>(c >> 24), e[1] = static_cast<unsigned char>(c >> 16),
                    e[2] = static_cast<unsigned char>(c >> 8);
                }
            }
        ctx = {nullptr, nullptr, &model, &desc};
    }
    ~DriverJob() { rdo_free_memory(&ctx, &o); }
    // Points desc at the job's own buffers, starting at row first. raster_model decides which of
    // the two pointers is set; the other is cleared, so the driver sees a single source.
    void band(int first, int rows) {
        desc.rows = rows;
        desc.band32 = model.raster_model == 0
                          ? pixels.data() + static_cast<std::size_t>(first) * desc.page_width
                          : nullptr;
        desc.planes[0] = model.raster_model == 1
                             ? plane.data() + static_cast<std::size_t>(first) * desc.words_per_row
                             : nullptr;
    }
    int run(const std::string& path) {
        o.output_path = DARA_STRDUP(path.c_str());
        o.pages_expected = 1;
        const int half = desc.page_length / 2;
        band(0, half);
        // The first band is already in desc when the raster begins. Each later step runs only
        // while the status is 0, so the first failure skips the rest and is the value returned.
        // With an odd height the second band has the extra row.
        int s = rdo_begin_raster(&ctx, &o);
        if (s == 0) s = rdo_begin_page(&ctx, &o);
        if (s == 0) s = rdo_write(&ctx, &o);
        band(half, desc.page_length - half);
        if (s == 0) s = rdo_write(&ctx, &o);
        if (s == 0) s = rdo_end_page(&ctx, &o);
        if (s == 0) s = rdo_end_raster(&ctx, &o);
        return s;
    }
};

}  // namespace

TEST(ImageDriverWriters, GifPdfCalsAndBmpPagesReadBack) {
    if (!have("convert") || !have("gs")) GTEST_SKIP() << "ImageMagick or Ghostscript not installed";
    TestDir dir;
    struct Case {
        int type, colour_space, compression;
        const char* file;
    };
    const Case cases[] = {
        {1, 0x02, 0, "a.gif"},  {1, 0x04, 0, "b.gif"},  {1, 0x08, 1, "c.gif"},  {4, 0x02, 4, "d.pdf"},
        {4, 0x08, 12, "e.pdf"}, {4, 0x40, 1, "f.pdf"},  {4, 0x20, 0, "g.pdf"},  {6, 0x02, 0, "h.cal"},
        {11, 0x02, 0, "i.bmp"}, {11, 0x08, 1, "j.bmp"}, {11, 0x40, 0, "k.bmp"}, {11, 0x20, 0, "l.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With 22 rows the bands split at row 11, the same row where the colour quarters change,
        // so a lost or swapped band gives wrong colours.
        DriverJob job(c.type, c.colour_space, c.compression, 40, 22);
        const std::string f = dir.file(c.file);
        ASSERT_EQ(job.run(f), 0);
        bool ok = false;
        const Rgb got =
            c.type == 4
                ? printtest::parse_pnm(printtest::run(
                      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=- '" + f + "'", &ok))
                : printtest::magick_read(f);
        // 15-bit pixels keep the top five bits of each channel.
        EXPECT_TRUE(same_pixels(got, job.expect, c.colour_space == 0x20 ? 8 : 0));
    }
}
