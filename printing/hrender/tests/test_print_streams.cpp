// Every printer and plotter driver through the whole print run, as cgmprint
// prints: a picture on a page that is not square, at a resolution across the
// paper unlike the one along it. The stream each driver writes is read back
// into pixels and compared with the PNG file of the same print, and what the
// stream announces (resolutions, raster width, page length) is compared with
// the sizes of that page.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interpreter/front/dara_front.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/tests/rdo_stream_reader.h"
#include "tests/support/tmpdir.h"

namespace {

using rdo_test::Bytes;

// 1.5 inches along x (the paper feed) by 1 inch across y, in tenths of a
// millimetre: a bar over the first third, a strip along one edge and a small
// square, so that a picture turned, mirrored or cut shows.
const char* const kPicture =
    "BEGMF 'streams'; MFVERSION 1; BEGPIC 'p1'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; "
    "VDCEXT (0,0) (381,254); BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; "
    "RECT (0,0) (127,254); RECT (190,0) (381,64); RECT (300,180) (350,230); ENDPIC; ENDMF;\n";

std::string g_said;
int capture(int, const char* text) {
    g_said += text;
    return 0;
}

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB
};

bool read_png(const std::string& path, Png* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    out->width = static_cast<int>(png_get_image_width(png, info));
    out->height = static_cast<int>(png_get_image_height(png, info));
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    out->rgb.clear();
    for (int y = 0; y < out->height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < out->width; ++x) {
            const unsigned char* p = row.data() + 3 * static_cast<std::size_t>(x);
            out->rgb.push_back(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::string shown(const Bytes& b) {
    std::string s;
    char hex[5];
    for (std::uint8_t c : b) {
        if (c >= 0x20 && c < 0x7F) {
            s.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            s += hex;
        }
    }
    return s;
}

// The sizes of the page that a driver announces from: A and G the resolutions
// across and along, W the page's width across and L its length along, in pixels.
struct Sizes {
    long A, G, W, L;
};

std::string f(const char* format, long a, long b = 0) {
    char s[96];
    std::snprintf(s, sizeof s, format, a, b);
    return s;
}

// The PCL3GUI configure-raster-data block: the resolution along, then across.
Bytes configure(const Sizes& s) {
    return Bytes{0x1B,
                 0x2A,
                 0x67,
                 0x31,
                 0x32,
                 0x57,
                 0x06,
                 0x1F,
                 0x00,
                 0x01,
                 static_cast<std::uint8_t>(s.G >> 8),
                 static_cast<std::uint8_t>(s.G),
                 static_cast<std::uint8_t>(s.A >> 8),
                 static_cast<std::uint8_t>(s.A),
                 0x0A,
                 0x01,
                 0x20,
                 0x01};
}

Bytes hp_plot_size(const Sizes& s, const char* end) {
    return text(f("PS%ld,%ld", (s.L + 200) * 1016 / s.G + 1, s.W * 1016 / s.G + 1) + end);
}

struct Case {
    const char* name;
    int format, colour_type, model_number;
    long across, along;
    std::vector<Bytes> (*announced)(const Sizes& s);
};

const Case kCases[] = {
    {"rtl", 0, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("@PJL SET RESOLUTION=%ld\r\n", s.G)), hp_plot_size(s, ";"),
                 text(f("\x1B*r%ldS", s.W)), text(f("\x1B*t%ldR", s.G))};
     }},
    {"rtl 16", 16, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("\x1B*t%ldR", s.G)), hp_plot_size(s, ";")};
     }},
    {"rtl colour", 22, 4, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("\x1B*r%ldT\x1B*r%ldS", s.L, s.W)),
                 text(f("\x1B*t%ldV\x1B*t%ldH", s.L * 720 / s.G, s.W * 720 / s.A)),
                 text(f("\x1B*t%ldR", s.G))};
     }},
    {"rtl650", 14, 2, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {hp_plot_size(s, "\x1B"), text(f("\x1B*t%ldR\x1B*r%ldS", s.G, s.W))};
     }},
    {"rtlx00", 13, 4, 502, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> { return {text(f("\x1B&u%ldD", s.G)) + configure(s)}; }},
    {"pcl", 1, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("\x1B*r%ldS", s.W)), text(f("\x1B*t%ldR", s.G))};
     }},
    {"pcl 17", 17, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> { return {text(f("\x1B*t%ldR", s.G))}; }},
    {"pcl 18", 18, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> { return {text(f("\x1B*t%ldR", s.G))}; }},
    {"isys ij1800", 24, 4, -1, 150, 300,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("@PJL SET PAPERLENGTH = %ld \n", static_cast<long>(s.L / 300.0 * 720 + 282)))};
     }},
    {"isys lite", 21, 4, 0, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text("\x1B*o0M"), text(f("\x1B&u%ldD\x1B*r%ldS", s.G, s.W)), configure(s)};
     }},
    {"isys thermal", 10, 0, 0, 100, 203, [](const Sizes&) -> std::vector<Bytes> { return {}; }},
    {"isys tl1290", 26, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("@PJL SET OKIXDIMENSIONDPI=%ld\n", s.A * 129 / 10)),
                 text(f("\x1B*t%ldR\x1B*r-4U\x1B*r%ldS", s.G, s.A * 129 / 10))};
     }},
    {"isys colorled", 11, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("@PJL SET RESOLUTION=%ld\n", s.G)),
                 text(f("\x1B*t%ldR\x1B*r-4U\x1B*r%ldS", s.G, s.G * 17 / 2))};
     }},
    {"neuralog", 25, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {text(f("@PJL SET RESOLUTION=%ld\n", s.G)), text(f("\x1B*t%ldR\x1B*r-4U", s.G)),
                 text(f("\x1B*r%ldS\x1B*r1A", s.W))};
     }},
    {"escp2", 9, 0, 0, 360, 720,
     [](const Sizes& s) -> std::vector<Bytes> {
         const auto u = static_cast<std::uint8_t>(3600 / s.G);
         return {Bytes{0x1B, 0x28, 0x55, 0x01, 0x00, u},
                 Bytes{0x1B, 0x2E, 0x01, u, u, 0x01, static_cast<std::uint8_t>(s.W),
                       static_cast<std::uint8_t>(s.W >> 8)}};
     }},
    {"escp2 20", 20, 0, 0, 360, 720,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {Bytes{0x1B, 0x28, 0x55, 0x01, 0x00, static_cast<std::uint8_t>(3600 / s.G)}};
     }},
    {"stylus pro", 12, 0, 0, 360, 720,
     [](const Sizes& s) -> std::vector<Bytes> {
         const long t = s.G * 21 / 90;
         const auto p = static_cast<std::uint8_t>(1440 / s.G);
         return {Bytes{0x1B, 0x28, 0x55, 0x05, 0x00, p, p, p, 0xA0, 0x05},
                 Bytes{0x1B, 0x28, 0x43, 0x04, 0x00} + le32(static_cast<std::uint32_t>(s.L / 2)),
                 Bytes{0x1B, 0x28, 0x53, 0x08, 0x00} + le32(static_cast<std::uint32_t>(s.W + t)) +
                     le32(static_cast<std::uint32_t>(s.L / 2))};
     }},
    {"oyo", 7, 0, -1, 200, 400,
     [](const Sizes&) -> std::vector<Bytes> {
         return {Bytes{0x9B, 0x46, 0x00, 0x02, 0x00, 0x01}};
     }},
    {"oyo 6000", 15, 0, -1, 300, 600,
     [](const Sizes&) -> std::vector<Bytes> {
         return {Bytes{0x9B, 0x46, 0x00, 0x02, 0x00, 0x01}};
     }},
    {"calcomp", 6, 0, 2, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> { return {text(f("RESOLUTION(%ld)\n", s.G))}; }},
    {"printrex", 4, 0, -1, 300, 600, [](const Sizes&) -> std::vector<Bytes> { return {}; }},
    {"versatec", 2, 0, -1, 300, 600,
     [](const Sizes& s) -> std::vector<Bytes> {
         return {Bytes{0x4B, 0x83, 0x0E, 0x00, 0xFF, 0xFF, 0x00, 0x00} +
                 le32(static_cast<std::uint32_t>(s.L)) + le32(static_cast<std::uint32_t>(s.W)) +
                 le32(static_cast<std::uint32_t>(s.G)) + le32(static_cast<std::uint32_t>(s.W)) + le32(0)};
     }},
};

class PrintStreams : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(dir.file("pic.cgm"), std::ios::binary) << kPicture; }
    // Prints the picture as cgmprint does, on a device 2 inches wide and
    // 3 inches long at the given resolutions, turned by `rotation` degrees;
    // the picture takes one page.
    int print(int format, int colour_type, int model_number, long across, long along, float rotation,
              const std::string& out, long length_in = 3) {
        hrender_request q;
        q.rotation = rotation;
        q.format = format;
        q.colour_type = colour_type;
        q.model_number = model_number;
        q.res_across = static_cast<std::int32_t>(across);
        q.res_along = static_cast<std::int32_t>(along);
        q.max_width = static_cast<std::int32_t>(2 * across);
        q.max_length = static_cast<std::int32_t>(length_in * along);
        hrender_options options;
        options.separate_pages = 1;
        g_said.clear();
        return hrender_print_files(dir.file("pic.cgm").c_str(), dir.file(out).c_str(), dir.path().c_str(), "",
                                   0.1, &q, 1, 1.0, 1.0, nullptr, 0, nullptr, nullptr, capture, &options);
    }
    // One driver: its stream against the PNG of the same print.
    void check(const Case& c, float rotation);
    TestDir dir;
};

TEST_F(PrintStreams, EveryDriverPrintsThePngsPixelsAndAnnouncesItsPage) {
    for (const Case& c : kCases)
        for (float rotation : {0.0f, 90.0f, 270.0f}) check(c, rotation);
}

void PrintStreams::check(const Case& c, float rotation) {
    {
        SCOPED_TRACE(testing::Message()
                     << c.name << " at " << c.across << " x " << c.along << " turned " << rotation);
        // A driver whose stream announces one resolution prints at the
        // larger one on both axes: its stream is compared with the PNG made at it.
        const rdo_driver* row = rdo_driver_for(c.format, c.model_number);
        ASSERT_NE(row, nullptr);
        const bool one = row->resolutions == kRdoOneResolution;
        const long across = one ? std::max(c.across, c.along) : c.across;
        const long along = one ? std::max(c.across, c.along) : c.along;
        const std::string png_name = std::string("png-") + std::to_string(c.format) + ".png";
        ASSERT_EQ(print(23, 0, -1, across, along, rotation, png_name), 0) << g_said;
        Png png;
        ASSERT_TRUE(read_png(dir.file(png_name), &png));
        // The page: 1 inch across and 1.5 inches along, or turned a quarter
        // 1.5 inches across and 1 inch along.
        const bool turned = rotation == 90 || rotation == 270;
        EXPECT_NEAR(png.width, turned ? across * 3 / 2 : across, 1);
        EXPECT_NEAR(png.height, turned ? along : along * 3 / 2, 1);

        const std::string out = std::string("out-") + std::to_string(c.format) + ".bin";
        ASSERT_EQ(print(c.format, c.colour_type, c.model_number, c.across, c.along, rotation, out), 0)
            << g_said;
        const Bytes stream = slurp(dir.file(out));
        ASSERT_FALSE(stream.empty());

        // What the reader needs of the model the run hands the driver.
        modelInfo m{};
        m.format = c.format;
        m.colour_type = c.colour_type;
        m.quality = c.model_number;
        m.res_across = across;
        m.res_along = along;
        m.compression = 0;  // the CalComp rows are sent plain
        const rdo_test::StreamImage img = rdo_test::read_stream_pixels(m, stream, png.width);
        ASSERT_TRUE(img.ok) << img.error;
        ASSERT_EQ(img.rows, png.height);
        int differ = 0, first_x = -1, first_y = -1;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x) {
                const std::uint32_t a = img.at(x, y),
                                    b = png.rgb[static_cast<std::size_t>(y) * png.width + x];
                bool same = true;
                for (int shift : {0, 8, 16}) {
                    const int d =
                        static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
                    if (d > 1 || d < -1) same = false;
                }
                if (!same && differ++ == 0) first_x = x, first_y = y;
            }
        EXPECT_EQ(differ, 0) << "first at column " << first_x << ", row " << first_y;

        const Sizes s{across, along, png.width, png.height};
        const std::string all(stream.begin(), stream.end());
        for (const Bytes& want : c.announced(s))
            EXPECT_NE(all.find(std::string(want.begin(), want.end())), std::string::npos)
                << "not announced: " << shown(want);
    }
}

TEST_F(PrintStreams, ADriverOfOneFixedResolutionRefusesAPairItCannotPrintWithAMessage) {
    // The IJ1800 prints at 300 dpi only: 300 x 600 would be printed at 600.
    EXPECT_EQ(print(24, 4, -1, 300, 600, 0, "refused.bin"), RDO_PARAMS_REJECTED);
    EXPECT_NE(g_said.find("600 DPI not valid for ISys IJ1800"), std::string::npos) << g_said;
}

TEST_F(PrintStreams, EachStylusProPanelAnnouncesItsOwnLength) {
    // The picture's 1.5 inches along on a page 1 inch long at 720 dpi: a
    // panel of 720 rows, then one of the 540 rows left after the 0.25-inch
    // overlap. The job header before each panel gives its length in units of
    // two rows; the one after the last, the last panel's.
    ASSERT_EQ(print(12, 0, 0, 360, 720, 0, "panels.bin", 1), 0) << g_said;
    const Bytes stream = slurp(dir.file("panels.bin"));
    const Bytes page_length{0x1B, 0x28, 0x43, 0x04, 0x00};
    std::vector<long> announced;
    for (auto it = stream.begin();
         (it = std::search(it, stream.end(), page_length.begin(), page_length.end())) != stream.end();) {
        it += static_cast<long>(page_length.size());
        if (stream.end() - it < 4) break;
        announced.push_back(long{it[0]} | long{it[1]} << 8 | long{it[2]} << 16 | long{it[3] & 0x1F} << 24);
    }
    EXPECT_EQ(announced, (std::vector<long>{360, 270, 270}));
}

}  // namespace
