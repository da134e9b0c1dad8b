// The PostScript driver through the output layer, on bands made in the test:
// its DSC header and page set-up, the encoded data, and Ghostscript's
// picture of the file against the band's pixels for every compression and
// colour type.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/tests/outside_readers.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_rdo_ps {

using printtest::have;
using printtest::read_file;
using printtest::Rgb;

namespace {

// Messages caught by hook() while a test has it installed. The vector is shared by the whole
// program run, so a test must clear it before it looks for a message of its own.
std::vector<std::string> g_said;
int hook(int, const char* text) {
    g_said.emplace_back(text);
    return 0;
}

// A page of width x length pixels handed over in bands of `band_rows` rows.
struct PsJob {
    modelInfo model{};
    swr_band_desc desc{};
    swr_output_ctx ctx{};
    rdo_data o{};
    int width, length;
    std::vector<std::uint32_t> pixels;  // the page, 32-bit model
    std::vector<std::uint16_t> plane;   // the page, plane 0

    // Builds a white page at 100 pixels per inch in both forms, 32-bit pixels and a 1-bit plane;
    // raster_model later decides which of them a band shows. Tests may still change model
    // afterwards, because ctx holds a pointer to it and the driver first sees it in run().
    PsJob(int format, int colour_type, int raster_model, int compression, int w, int h)
        : width(w), length(h) {
        std::memset(&model, 0, sizeof model);
        model.format = format;
        model.res_across = 100;
        model.res_along = 100;
        model.max_length = 2000;
        model.max_width = 2000;
        model.colour_type = colour_type;
        model.raster_model = raster_model;
        model.compression = compression;
        // With -1 in both settings the page program has no translate step; a value of 0 or more
        // brings one in, as the placement test shows.
        model.setting11 = -1;
        model.setting12 = -1;
        desc.page_width = w;
        desc.page_length = h;
        // Rows are padded to whole 16-bit words: 40 pixels need 5 bytes but take (40 + 15) / 16 =
        // 3 words, which is 6 bytes.
        desc.words_per_row = (w + 15) / 16;
        desc.raster_model = raster_model;
        pixels.assign(static_cast<std::size_t>(w) * h, 0xFFFFFF00u);
        plane.assign(static_cast<std::size_t>(desc.words_per_row) * h, 0);
        // ctx points into this same object, so a copied PsJob would still refer to the model and
        // desc of the first one.
        ctx = {nullptr, nullptr, &model, &desc};
    }
    // Runs after a failed job too, so whatever the output layer holds in o is given back even when
    // run() stopped half-way.
    ~PsJob() { rdo_free_memory(&ctx, &o); }
    // Makes desc describe `rows` rows starting at page row `first`. Just one of band32 and
    // planes[0] is set, and the other is null. The plane offset counts words, not bytes, because
    // plane holds 16-bit elements.
    void band(int first, int rows) {
        desc.rows = rows;
        desc.band32 =
            model.raster_model == 0 ? pixels.data() + static_cast<std::size_t>(first) * width : nullptr;
        desc.planes[0] = model.raster_model == 1
                             ? plane.data() + static_cast<std::size_t>(first) * desc.words_per_row
                             : nullptr;
    }
    // Takes the whole page through the output layer in its fixed order: begin raster, begin page,
    // the writes, end page, end raster. The first status that is not 0 stops the job and is
    // returned, and the later calls are skipped.
    int run(const std::string& path, int band_rows) {
        o.output_path = DARA_STRDUP(path.c_str());
        o.pages_expected = 1;
        // The first band is described before rdo_begin_raster, so desc already has valid rows and
        // pointers when the driver starts.
        band(0, std::min(band_rows, length));
        int s = rdo_begin_raster(&ctx, &o);
        if (s == 0) s = rdo_begin_page(&ctx, &o);
        for (int first = 0; first < length && s == 0; first += band_rows) {
            // The last band is cut to what is left: 45 rows in bands of 16 go out as 16, 16 and
            // 13.
            band(first, std::min(band_rows, length - first));
            s = rdo_write(&ctx, &o);
        }
        if (s == 0) s = rdo_end_page(&ctx, &o);
        if (s == 0) s = rdo_end_raster(&ctx, &o);
        return s;
    }
    // Sets one pixel of the plane, which prints black. The row is addressed as bytes, with the
    // leftmost pixel in the top bit, so the layout is the same on any byte order: x = 10 gives
    // byte 1, mask 0x80 >> 2 = 0x20.
    void set_bit(int x, int y) {
        auto* bytes =
            reinterpret_cast<unsigned char*>(plane.data() + static_cast<std::size_t>(y) * desc.words_per_row);
        bytes[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
    }
};

// Splits at newlines and drops them. A newline at the very end adds no empty last element, so a
// file's last line can be compared directly.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

bool has_line(const std::vector<std::string>& ls, const std::string& l) {
    return std::find(ls.begin(), ls.end(), l) != ls.end();
}

}  // namespace

TEST(RdoPs, VerifyRefusesColourTypeAndCompression) {
    log_set_hook(hook);
    struct Case {
        int colour_type, compression;
        const char* message;
    };
    for (const Case& c : {Case{2, 0, "Illegal color type for PS (2)\n"},
                          Case{4, 2, "Illegal compression type for PS (2)\n"}}) {
        // Without this, a message left by the case before could satisfy the search below.
        g_said.clear();
        PsJob job(3, c.colour_type, 0, c.compression, 8, 8);
        ASSERT_EQ(rdo_init_jumptable(&job.ctx, &job.o), 0);
        // verify_params is called straight from the driver's table, so no page is begun and no
        // file is written; rdo_init_jumptable must have filled the table first.
        EXPECT_EQ(job.o.table->verify_params(&job.ctx, &job.o), -2);
        bool found = false;
        for (const auto& m : g_said) found = found || m.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.message;
    }
    // Takes the hook out again, so that later tests do not add to g_said.
    log_set_hook(nullptr);
}

TEST(RdoPs, HeaderPageSetUpAndHexRunLengthRow) {
    TestDir dir;
    // One row of 40 one-bit pixels is exactly 5 bytes of data. The row's sixth byte in memory is
    // only word padding and must not show up in the encoded data.
    PsJob job(19, 0, 1, 1, 40, 1);
    auto* bytes = reinterpret_cast<unsigned char*>(job.plane.data());
    const unsigned char row[5] = {1, 2, 2, 2, 3};
    std::memcpy(bytes, row, 5);
    const std::string f = dir.file("one.ps");
    ASSERT_EQ(job.run(f, 1), 0);
    const auto ls = lines(read_file(f));
    // Guards the fixed indexes below and the begin() + 10 in the last comparison.
    ASSERT_GT(ls.size(), 10u);
    EXPECT_EQ(ls[0], "%!PS-Adobe-3.0");
    EXPECT_EQ(ls[1], "%%Title: TVR Raster");
    EXPECT_EQ(ls[2], "%%Creator: Tavrin Software Technology");
    EXPECT_EQ(ls[3].rfind("%%CreationDate: ", 0), 0u);
    EXPECT_EQ(ls[4], "%%Pages: 1");
    // 40 pixels are 40 x 72 / 100 = 28.8 points, rounded up to 29; the single row is 0.72 points,
    // rounded up to 1.
    EXPECT_EQ(ls[5], "%%BoundingBox: 0 0 29 1");
    EXPECT_EQ(ls[6], "%%EndComments");
    EXPECT_EQ(ls[7], "/pix_inch { 72 mul 100 div } def");
    EXPECT_EQ(ls[8], "/PLT { scale image } bind def");
    EXPECT_EQ(ls[9], "%%EndProlog");
    // The data decodes by hand: 00 01 is one literal byte 1, FE 02 repeats the byte 2 for 257 -
    // 254 = 3 times, 00 03 is one literal 3, 80 ends the run-length data and > ends the hex.
    // Decode [1 0] makes set bits black, and the negative ImageMatrix entry puts the first row at
    // the top.
    const std::vector<std::string> page = {
        "%%Page: 1",
        "/DeviceGray setcolorspace",
        "<<",
        "  /ImageType 1",
        "  /Width 40 /Height 1",
        "  /BitsPerComponent 1",
        "  /Decode [1 0]",
        "  /ImageMatrix [ 40 0 0 -1 0 1 ]",
        "  /DataSource currentfile /ASCIIHexDecode filter /RunLengthDecode filter",
        ">>",
        "40 pix_inch 1 pix_inch",
        "PLT",
        "0001FE020003",
        "80>",
        "showpage",
        "%%EOF%%"};
    EXPECT_EQ(std::vector<std::string>(ls.begin() + 10, ls.end()), page);
}

TEST(RdoPs, PlacementTranslatesThePage) {
    TestDir dir;
    PsJob job(3, 4, 0, 3, 100, 50);
    job.model.setting11 = 10;
    job.model.setting12 = 20;
    const std::string f = dir.file("placed.ps");
    ASSERT_EQ(job.run(f, 50), 0);
    const auto ls = lines(read_file(f));
    // Lmax 2000, R 100: floor(7.2), floor((2000 - 50 + 20) x 0.72), ceil(79.2), ceil(2020 x 0.72).
    EXPECT_TRUE(has_line(ls, "%%BoundingBox: 7 1418 80 1455"));
    EXPECT_TRUE(has_line(ls, "/PLT { translate scale image } bind def"));
    // 1970 is the 2000 - 50 + 20 of the bounding box, still in pixels, since pix_inch turns it
    // into points only when the page is run.
    EXPECT_TRUE(has_line(ls, "10 pix_inch 1970 pix_inch"));
    EXPECT_TRUE(has_line(ls, "/DeviceRGB setcolorspace"));
    EXPECT_TRUE(has_line(ls, "  /DataSource currentfile /ASCIIHexDecode filter /FlateDecode filter"));
    // Offsets 0 without a maximum length: the page is its own length, so
    // the image stays on the page.
    PsJob zero(3, 4, 0, 3, 100, 50);
    // Zero is a real offset, unlike -1, so the translate operands are still written, here as 0 and
    // 0.
    zero.model.setting11 = zero.model.setting12 = 0;
    zero.model.max_length = 0;
    const std::string z = dir.file("zero.ps");
    ASSERT_EQ(zero.run(z, 50), 0);
    const auto zl = lines(read_file(z));
    EXPECT_TRUE(has_line(zl, "%%BoundingBox: 0 0 72 36"));
    EXPECT_TRUE(has_line(zl, "0 pix_inch 0 pix_inch"));
}

// Ghostscript draws every compression and colour type with the band's pixels:
// exactly for 1 bit, within one level for 8 bits.
TEST(RdoPs, GhostscriptDrawsTheBandsPixels) {
    if (!have("gs")) GTEST_SKIP() << "Ghostscript not installed";
    TestDir dir;
    struct Case {
        int format, colour_type, raster_model;
    };
    // Neither size is a round one: 61 pixels leave a partly filled last byte in a 1-bit row, and
    // 45 rows leave a short last band.
    const int w = 61, h = 45;
    for (Case c : {Case{3, 4, 0}, Case{19, 0, 1}, Case{3, 0, 0}})
        for (int compression : {0, 1, 3}) {
            SCOPED_TRACE("colour type " + std::to_string(c.colour_type) + " model " +
                         std::to_string(c.raster_model) + " compression " + std::to_string(compression));
            PsJob job(c.format, c.colour_type, c.raster_model, compression, w, h);
            Rgb want;
            want.width = w, want.height = h;
            want.px.resize(static_cast<std::size_t>(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned char* e = want.px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                    if (c.raster_model == 1) {
                        // A checkerboard of 4 x 3 blocks with the diagonal from the top left laid
                        // over it; a mirrored or shifted picture would not match it.
                        const bool black = ((x / 4 + y / 3) % 2) == 0 || x == y;
                        if (black) job.set_bit(x, y);
                        e[0] = e[1] = e[2] = black ? 0 : 255;
                    } else {
                        // Red grows along the row to 240 and green down the page to 220, while
                        // blue wraps at 256, so neighbouring bytes differ and swapped channels
                        // show.
                        const unsigned r = (x * 4) & 255, g = (y * 5) & 255, b = (x * y) & 255;
                        job.pixels[static_cast<std::size_t>(y) * w + x] = r << 24 | g << 16 | b << 8;
                        if (c.colour_type == 4) {
                            e[0] = static_cast<unsigned char>(r), e[1] = static_cast<unsigned char>(g),
                            e[2] = static_cast<unsigned char>(b);
                        } else {
                            // Grey is the weighted sum in thousandths, with 500 added to round: r
                            // = 240 with g and b at 0 gives (71760 + 500) / 1000 = 72.
                            e[0] = e[1] = e[2] =
                                static_cast<unsigned char>((299 * r + 587 * g + 114 * b + 500) / 1000);
                        }
                    }
                }
            const std::string f = dir.file("p.ps");
            ASSERT_EQ(job.run(f, 16), 0);
            const std::string text = read_file(f);
            for (const auto& l : lines(text)) EXPECT_LE(l.size(), 80u);
            EXPECT_EQ(text.substr(text.size() - 8), "%%EOF%%\n");
            bool ok = false;
            // Ghostscript draws at 100 pixels per inch, the resolution set in the model, so one
            // image pixel covers one device pixel and the two can be compared directly.
            const Rgb got = printtest::parse_pnm(printtest::run(
                "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r100 -sOutputFile=- '" + f + "'", &ok));
            ASSERT_TRUE(ok);
            // The page is the bounding box; the image is at its lower left.
            ASSERT_GE(got.width, w);
            ASSERT_GE(got.height, h);
            const int tol = c.raster_model == 1 ? 0 : 1;
            // Picture rows count from the top while the image stands on the bottom edge, so any
            // extra page height lies above it and has to be skipped.
            const int top = got.height - h;
            // Ends all the loops at the first wrong pixel, giving one failure per case instead of
            // thousands.
            bool same = true;
            for (int y = 0; y < h && same; ++y)
                for (int x = 0; x < w && same; ++x)
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(got.at(x, y + top)[k] - want.at(x, y)[k]) > tol) {
                            ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got.at(x, y + top)[k])
                                          << " want " << int(want.at(x, y)[k]);
                            same = false;
                            break;
                        }
        }
}

}  // namespace test_rdo_ps
