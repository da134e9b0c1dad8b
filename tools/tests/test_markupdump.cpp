// markupdump on the golden markup files and on a hostile one, as a user runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& file, int* status) {
    const std::string cmd = std::string(LUMBREL_MARKUPDUMP) + " '" + file + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string data(const std::string& name) {
    return std::string(LUMBREL_SOURCE_DIR) + "/markups/tests/data/" + name;
}

}  // namespace

TEST(MarkupDump, ListsTheMarkupsOfAFile) {
    int status = -1;
    std::string out = run(data("arrow.mrk"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        out,
        "1 markups\n1 CMarkupRectObj (0, 0)-(10, 5) line #FF0000 width 1 fill #000000 flags 0 arrow 2 type 0 "
        "shape 0\n");
    out = run(data("two_rectangles.mrk"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("link \"doc.cgm\" object \"part7\" title \"Part 7\" name \"link1\" tip \"Open\""),
              std::string::npos)
        << out;
    out = run(data("all_classes.mrk"), &status);
    EXPECT_EQ(status, 0);
    for (const char* want : {"CMarkupPolyObj", "vertices 13 open", "symbol 8x8 1 bits", "symbol none",
                             "text \"line one\\r\\nline two\"", "label \"1.00 inches\"", "kind 1 clicks 2"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    out = run(data("two_pictures.mrk"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("picture 13 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("picture 6 bytes"), std::string::npos) << out;
}

TEST(MarkupDump, SaysWhyAFileWasRefused) {
    int status = -1;
    std::string out = run(data("hostile/vertex_count_minus_1.mrk"), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("refused: a vertex count of -1"), std::string::npos) << out;
    out = run(data("hostile/link_back_reference.mrk"), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("refused: a back-reference in the hyperlink field"), std::string::npos) << out;
    out = run("/nonexistent/x.mrk", &status);
    EXPECT_EQ(status, 2);
}

TEST(MarkupDump, ListsAnXmlMarkupFile) {
    int status = -1;
    std::string out = run(data("all_classes.xmk"), &status);
    EXPECT_EQ(status, 0);
    for (const char* want :
         {"6 markups", "1 CMarkupRectObj (1.5, 2.25)-(10, -4)", "shape 2",
          "link \"http://example.org/log.cgm\"", "vertices 2 closed", "symbol 3x2 8 bits", "picture 14 bytes",
          "text \"Top \\\"A\\\"\\r\\nsecond line \xce\x94\"", "label \"1.00 inches\"", "height 2.5"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    // Skipped elements are named; a file that is no markup file is refused.
    out = run(data("hostile_xml/npts_negative.xmk"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("\"Poly\" element is skipped: a vertex count of -1"), std::string::npos) << out;
    EXPECT_NE(out.find("0 markups"), std::string::npos) << out;
    out = run(data("arrow.mrk").substr(0, data("arrow.mrk").size() - 4) + ".XMK", &status);
    EXPECT_EQ(status, 2) << out;
}
