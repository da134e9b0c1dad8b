// What every tool does with the output it is given, as a user runs it: a
// write that fails (a link to /dev/full) leaves the name as it was, a device
// that takes the bytes (/dev/null) is written, and a TIFF the product does
// not decode or whose pixels are damaged is refused by name, writing nothing.
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tiff_tag_patch.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Runs a command; its exit status and both streams.
int run(const std::string& cmd, std::string* out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    const int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// Replaces every "OUT" of a command line.
std::string with_output(std::string cmd, const std::string& out) {
    for (std::size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, quoted(out));
    return cmd;
}

// An 8-bit grey TIFF in one strip, through libtiff: pixel (x, y) is x * y,
// or black when `plain`.
void write_grey_tiff(const std::string& path, int compression, std::uint32_t width = 32,
                     std::uint32_t length = 32, bool plain = false) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, length);
    std::vector<unsigned char> row(width, 0);
    for (std::uint32_t y = 0; y < length; ++y) {
        if (!plain)
            for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<unsigned char>(x * y);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
}

class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.file("one.cgm")) << "BEGMF 'o'; MFVERSION 1; BEGPIC 'p'; VDCEXT (0,0) (100,100); "
                                              "BEGPICBODY; LINE (0,0) (100,100); ENDPIC; ENDMF;\n";
        write_grey_tiff(dir.file("grey.tif"), COMPRESSION_LZW);
    }
    TestDir dir;
};

// Every writer of every tool, given a link to /dev/full: the write fails,
// the tool says so, and the link is still there (a run removes only a regular
// file it made). Given /dev/null, which takes the bytes, the tool succeeds.
TEST_F(Outputs, FailedWritesLeaveLinksAndDevicesAndDevNullTakesTheBytes) {
    if (!fs::exists("/dev/full") || !fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/full or /dev/null";
    const std::string cgm = quoted(dir.file("one.cgm")), tif = quoted(dir.file("grey.tif"));
    const std::string render = LUMBREL_CGMRENDER, print = LUMBREL_CGMPRINT;
    const std::vector<std::string> commands = {
        render + " --size 64 -o OUT " + cgm,
        render + " --raster --size 64 -o OUT " + cgm,
        render + " --format pdf -o OUT " + cgm,
        render + " --format svg -o OUT " + cgm,
        render + " --format eps -o OUT " + cgm,
        print + " " + cgm + " --format tiff --dpi 20 -o OUT",
        print + " " + cgm + " --format png --dpi 20 -o OUT",
        print + " " + cgm + " --format jpeg --dpi 20 -o OUT",
        print + " " + cgm + " --driver pnm --dpi 20 -o OUT",
        print + " " + cgm + " --driver pcl --dpi 20 -o OUT",
        print + " " + tif + " --format tiff --dpi 20 -o OUT",
        print + " " + tif + " --driver pnm --dpi 20 -o OUT",
        std::string(LUMBREL_TIFFRENDER) + " " + tif + " OUT",
    };
    const std::string link = dir.file("full.link");
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        fs::remove(link);
        fs::create_symlink("/dev/full", link);
        std::string said;
        EXPECT_NE(run(with_output(c, link), &said), 0) << said;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << said;
        EXPECT_EQ(run(with_output(c, "/dev/null"), &said), 0) << said;
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// A TIFF whose compression the product does not decode, or whose pixels are
// missing, is refused by the print, the page view's tool and the thumbnailer:
// exit 1, the compression named, no output.
TEST_F(Outputs, UndecodedOrDamagedTiffsAreRefusedWithoutOutput) {
    write_grey_tiff(dir.file("ojpeg.tif"), COMPRESSION_NONE);
    ASSERT_TRUE(tiff_patch_short_tag(dir.file("ojpeg.tif"), TIFFTAG_COMPRESSION, COMPRESSION_OJPEG));
    write_grey_tiff(dir.file("zstd.tif"), COMPRESSION_NONE);
    ASSERT_TRUE(tiff_patch_short_tag(dir.file("zstd.tif"), TIFFTAG_COMPRESSION, COMPRESSION_ZSTD));
    // The LZW strip cut to its first bytes: most rows are missing.
    {
        const std::string whole = dir.file("grey.tif"), cut = dir.file("cut.tif");
        TIFF* t = TIFFOpen(whole.c_str(), "r");
        ASSERT_NE(t, nullptr);
        const std::uint64_t at = TIFFGetStrileOffset(t, 0), n = TIFFGetStrileByteCount(t, 0);
        TIFFClose(t);
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(n, 40u);
        // The strip's bytes after its first 16 are zero: codes LZW cannot decode.
        for (std::uint64_t i = at + 16; i < at + n; ++i) bytes[i] = '\0';
        std::ofstream(cut, std::ios::binary) << bytes;
    }
    struct Case {
        std::string file, said;
    };
    for (const Case& k : {Case{"ojpeg.tif", "OJPEG (6)"}, Case{"zstd.tif", "ZSTD (50000)"},
                          Case{"cut.tif", "could not be read"}}) {
        SCOPED_TRACE(k.file);
        const std::string in = quoted(dir.file(k.file));
        const std::string out = dir.file("out.png");
        for (const std::string& c :
             {std::string(LUMBREL_CGMPRINT) + " " + in + " --driver pnm --dpi 20 -o OUT",
              std::string(LUMBREL_TIFFRENDER) + " " + in + " OUT"}) {
            SCOPED_TRACE(c);
            std::string said;
            EXPECT_EQ(run(with_output(c, out), &said), 1) << said;
            EXPECT_NE(said.find(k.said), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(out));
        }
        std::string said;
        EXPECT_EQ(run(std::string(LUMBREL_THUMBNAILER) + " -s 64 " + in + " " + quoted(out), &said), 1)
            << said;
        EXPECT_FALSE(fs::exists(out)) << said;
    }
}

// A TIFF a few kilobytes long that declares a huge print: a row of a billion
// bytes, or more pages than a print may make, is refused at once with its
// size or its page count, writing nothing.
TEST_F(Outputs, HugeTiffPrintsAreRefusedWithTheirCount) {
    // 10,000,000 x 2 grey pixels of one colour in one Deflate strip, and a
    // page that declares rows of 1,000,000,000 pixels.
    const std::string wide = dir.file("wide.tif");
    write_grey_tiff(wide, COMPRESSION_ADOBE_DEFLATE, 10000000u, 2u, true);
    ASSERT_LT(fs::file_size(wide), 100000u);
    const std::string long_rows = dir.file("rows.tif");
    {
        TIFF* t = TIFFOpen(long_rows.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1000000000u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
        const unsigned char tiny[4] = {0, 0, 0, 0};
        TIFFWriteRawStrip(t, 0, const_cast<unsigned char*>(tiny), 4);
        TIFFWriteDirectory(t);
        TIFFClose(t);
    }
    struct Case {
        std::string file, said;
    };
    for (const Case& k :
         {Case{wide, "The print would take 1369 pages, more than the 1000 a TIFF print may make"},
          Case{long_rows, "TIFF rows of 1000000000 bytes (1000000000 x 2 pixels) cannot be printed"}}) {
        SCOPED_TRACE(k.file);
        const std::string out = dir.file("out.pnm");
        std::string said;
        EXPECT_EQ(
            run(std::string(LUMBREL_CGMPRINT) + " " + quoted(k.file) + " --driver pnm -o " + quoted(out),
                &said),
            1);
        EXPECT_NE(said.find(k.said), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Files planted in the folder a program starts in (a thumbnail service starts
// it in the document's folder) are never read: the font substitutions, the
// stroke fonts' alias table and font files of a "winfontreg" folder there,
// a colour map, line patterns. Seen in the file calls the programs make.
TEST_F(Outputs, PlantedFilesInTheWorkingFolderAreNotRead) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace not installed";
    const std::string work = dir.file("work");
    fs::create_directories(work + "/winfontreg");
    for (const char* f : {"winfontreg/font_subs.cfg", "winfontreg/alias.fnt", "winfontreg/planted.ttf",
                          "font_subs.cfg", "alias.fnt", "colormap.crm", "color_map.cfg", "line_pattern.cfg"})
        std::ofstream(work + "/" + f) << "planted\n";
    std::ofstream(work + "/text.cgm")
        << "BEGMF 't'; MFVERSION 1; FONTLIST 'Helvetica', 'Planted'; BEGPIC 'p'; "
           "VDCEXT (0,0) (100,100); BEGPICBODY; CHARHEIGHT 10; TEXTFONTINDEX 2; "
           "TEXT (10,10) final 'Hello'; ENDPIC; ENDMF;\n";
    const std::string render = LUMBREL_CGMRENDER, out = quoted(dir.file("out.png"));
    for (const std::string& c : {render + " --size 64 -o " + out + " text.cgm",
                                 render + " --text stroke --size 64 -o " + out + " text.cgm",
                                 render + " --text truetype --size 64 -o " + out + " text.cgm",
                                 render + " --raster --text stroke --size 64 -o " + out + " text.cgm",
                                 std::string(LUMBREL_CGMPRINT) + " text.cgm --driver pnm --dpi 20 -o " + out,
                                 std::string(LUMBREL_THUMBNAILER) + " -s 64 text.cgm " + out}) {
        SCOPED_TRACE(c);
        std::string said;
        // LeakSanitizer cannot work under a tracer: a sanitizer build checks leaks elsewhere.
        ASSERT_EQ(run("cd " + quoted(work) + " && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=%file " + c,
                      &said),
                  0)
            << said;
        // Every path the program names relative to the working folder.
        std::string relative;
        for (std::size_t at = 0; (at = said.find("\"", at)) != std::string::npos;) {
            const std::size_t end = said.find('"', at + 1);
            if (end == std::string::npos) break;
            const std::string path = said.substr(at + 1, end - at - 1);
            const std::size_t open = said.rfind('(', at);
            const bool named = open != std::string::npos &&
                               (open + 1 == at || said.compare(open + 1, 10, "AT_FDCWD, ") == 0);
            if (named && !path.empty() && path[0] != '/' && path != "text.cgm") relative += path + "\n";
            at = end + 1;
        }
        EXPECT_EQ(relative, "") << said.substr(0, 4000);
    }
}

}  // namespace
