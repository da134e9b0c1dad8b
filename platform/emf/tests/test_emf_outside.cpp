// Our files in another EMF reader: libemf2svg's converter (Debian package
// emf2svg) turns the sample picture into SVG. Skipped when the tool is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/emf/tests/emf_sample.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

std::string find_tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(EmfOutsideReader, Emf2svgConvertsOurFile) {
    std::string tool = find_tool("emf2svg-conv");
    if (tool.empty()) GTEST_SKIP() << "emf2svg-conv not installed (Debian package emf2svg)";
    TestDir dir;
    SamplePicture s;
    fill_sample(&s);
    std::string emf = dir.file("sample.emf"), svg = dir.file("sample.svg");
    ASSERT_EQ(emf_writer_save(s.writer, emf.c_str()), EMF_OK);
    std::string command =
        "'" + tool + "' -i '" + emf + "' -o '" + svg + "' > '" + dir.file("log.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(svg);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    ASSERT_NE(text.find("<svg"), std::string::npos);
    ASSERT_NE(text.find("</svg>"), std::string::npos);
    // The rectangle and the ellipse at half the logical size, filled blue and
    // outlined red.
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(<rect x="50\.0+" y="50\.0+" width="250\.0+" height="150\.0+"[^>]*fill="#0000FF"[^>]*stroke="#FF0000")")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(<ellipse cx="450\.0+" cy="125\.0+" rx="100\.0+" ry="75\.0+")")));
    // Pie, chord, arc, polylines, Béziers, polygons and the path: paths.
    EXPECT_GE(count(text, "<path"), 12u);
    EXPECT_NE(text.find("M 50.0000,500.0000 L 200.0000,550.0000"), std::string::npos);  // the polyline
    EXPECT_NE(text.find("<clipPath"), std::string::npos);
    // The text with its font and colour, and the bitmaps as images.
    EXPECT_NE(text.find("Hello EMF"), std::string::npos);
    EXPECT_NE(text.find("font-family=\"Liberation Sans\""), std::string::npos);
    EXPECT_NE(text.find("fill=\"#000080\""), std::string::npos);
    EXPECT_GE(count(text, "<image"), 3u);  // the pattern, the stretched and the blitted bitmaps
}

}  // namespace
