/*
 * Writes small parameter files into a temporary folder, reads them with param_file_read and checks
 * the records and log messages that come out. The fixture holds one PrintParamSet: its base record
 * takes the settings outside picture sections, and its pictures array takes a record per [picture]
 * header, or a single one when the file has no sections. A log hook collects the messages in
 * g_messages, where the tests look for reported line numbers. Clearing the set between two reads
 * is left to the tests, as read() does no reset. The last test covers the search for the parameter
 * file that belongs to a .cgm path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/dara_log.h"
#include "interpreter/params/param_file.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_param_file {

namespace {

// Lives outside the fixture because the log hook is a plain function and has no object to store
// into; SetUp empties it for the next test.
std::vector<std::string> g_messages;
int record_message(int, const char* text) {
    g_messages.push_back(text);
    return 0;
}

// Gives a null text a visible form, so that a text never set and an empty one compare as different
// and a failed check can print either.
std::u16string wide(const char16_t* text) {
    return text ? std::u16string(text) : u"<null>";
}
std::string text(const char* t) {
    return t ? std::string(t) : "<null>";
}

// A UTF-16 file of the given text (ASCII and the two-byte forms of UTF-8 are
// enough here), with its byte-order mark.
std::string utf16(const std::u16string& content, bool big_endian) {
    // The mark is U+FEFF in the byte order of the text that follows. U+010A, for example, becomes
    // 01 0A in big-endian order and 0A 01 in little-endian order.
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : content) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

class ParamFileTest : public ::testing::Test {
protected:
    // The hook goes in before a test body runs. param_file_init_record covers one record, so the
    // picture array and its count are set to empty by hand; TearDown relies on both.
    void SetUp() override {
        g_messages.clear();
        log_set_hook(&record_message);
        param_file_init_record(&set.base);
        set.pictures = nullptr;
        set.count = 0;
    }
    // Runs after tests that have released the pictures themselves as well, so a second release of
    // an empty set has to be harmless.
    void TearDown() override {
        param_file_release_pictures(&set);
        param_file_release_record(&set.base);
        log_set_hook(nullptr);
    }
    // The stream is a temporary that is flushed and closed at the end of its statement, so the
    // file is complete before its path is returned. Inserting a std::string writes its full
    // length, including the zero bytes that UTF-16 text contains.
    std::string write(const std::string& content, const std::string& name = "plan.cgmp") {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Uses the same file name each time, so a second call in one test replaces the first file
    // while the set keeps what was read before.
    int read(const std::string& content) { return param_file_read(write(content).c_str(), &set); }
    bool logged(const std::string& text) const {
        for (const auto& m : g_messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    TestDir dir;
    PrintParamSet set;
};

}  // namespace

// Settings go to the base record, and one picture record is then made from it, with the default
// picture number 1. The last message of a read is the bare Info line.
TEST_F(ParamFileTest, FileWithoutSectionsGivesOnePictureRecord) {
    EXPECT_EQ(read("lwm = 0.5\n"), PARAM_OK);
    EXPECT_FLOAT_EQ(set.base.line_width_min, 0.5f);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.pictures[0]->picture_number, 1);
    EXPECT_FLOAT_EQ(set.pictures[0]->line_width_min, 0.5f);
    EXPECT_EQ(g_messages.back(), "Info:   \n");
}

// A picture record starts as a copy of the base and takes the keys below its own header: rotate
// reaches the picture and leaves the base at 0. The title after the colon is stored in lower case.
TEST_F(ParamFileTest, SectionsGiveBaseAndPictureRecords) {
    EXPECT_EQ(read("[cgm]\nplotter = \"HP 750\"\n[picture 2:Title]\nrotate=90\n"), PARAM_OK);
    EXPECT_EQ(wide(set.base.plotter), u"HP 750");
    EXPECT_FLOAT_EQ(set.base.rotation, 0.0f);
    ASSERT_EQ(set.count, 1);
    const PrintParamRecord& p = *set.pictures[0];
    EXPECT_EQ(p.picture_number, 2);
    EXPECT_EQ(text(p.picture_name), "title");
    EXPECT_FLOAT_EQ(p.rotation, 90.0f);
    EXPECT_EQ(wide(p.plotter), u"HP 750");
    EXPECT_NE(p.plotter, set.base.plotter) << "each record owns its texts";
}

// Picture 4 copies lwm 1 and a.prn, then replaces the output by b.prn. [pictures] leads back to
// the base, so lwm 2 and c.prn change the base and the later picture 5, but not picture 4.
TEST_F(ParamFileTest, PictureRecordIsTheBaseAsItStoodAtItsHeader) {
    EXPECT_EQ(read("[cgm]\nlwm=1\noutput=a.prn\n[picture 4]\noutput=b.prn\n[pictures]\nlwm=2\noutput=c.prn\n"
                   "[picture 5]\n"),
              PARAM_OK);
    ASSERT_EQ(set.count, 2);
    EXPECT_FLOAT_EQ(set.pictures[0]->line_width_min, 1.0f);
    EXPECT_EQ(text(set.pictures[0]->output), "b.prn");
    EXPECT_EQ(set.pictures[1]->picture_number, 5);
    EXPECT_FLOAT_EQ(set.pictures[1]->line_width_min, 2.0f);
    EXPECT_EQ(text(set.pictures[1]->output), "c.prn");
    EXPECT_EQ(text(set.base.output), "c.prn");
    EXPECT_FLOAT_EQ(set.base.line_width_min, 2.0f);
}

// A header must match exactly: one blank behind [cgm] is enough to refuse it. A known header in
// the wrong place gives PARAM_ERR_READ, an unreadable one PARAM_ERR_HEADER. Either ends the
// reading but keeps the records made so far, so [section] between pictures 1 and 2 leaves a count
// of 1. Numbers may be negative and go up to 2147483647; one more is refused.
TEST_F(ParamFileTest, Headers) {
    struct Case {
        const char* content;
        int result;
        int count;
        int number;  // of the last picture record
        const char* name;
    } cases[] = {
        {"[CGM]\nlwm=1\n", PARAM_OK, 0, 0, nullptr},
        {"[cgm]\n[pictures]\n", PARAM_OK, 0, 0, nullptr},
        {"[cgm] \n", PARAM_ERR_HEADER, 0, 0, nullptr},
        {"[pictures]\n[pictures]\n[picture 1]\n", PARAM_ERR_READ, 0, 0, nullptr},
        {"[cgm]\n[picture 1]\n[cgm]\n", PARAM_ERR_READ, 1, 1, nullptr},
        {"[picture 3]\n", PARAM_OK, 1, 3, nullptr},
        {"[Picture3:Name X]\n", PARAM_OK, 1, 3, "name"},
        {"[picture 7: Sheet-A]\n", PARAM_OK, 1, 7, "sheet-a"},
        {"[picture 2:]\n", PARAM_OK, 1, 2, nullptr},
        {"[picture -2]\n", PARAM_OK, 1, -2, nullptr},
        {"[picture 2147483647]\n", PARAM_OK, 1, 2147483647, nullptr},
        {"[picture 2147483648]\n", PARAM_ERR_HEADER, 0, 0, nullptr},
        {"[picture x]\n", PARAM_ERR_HEADER, 0, 0, nullptr},
        {"[picture 1]\n[section]\n[picture 2]\n", PARAM_ERR_HEADER, 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The base record is carried over from case to case, which does no harm here: lwm is the
        // one key set in the table and it isn't checked.
        param_file_release_pictures(&set);
        EXPECT_EQ(read(c.content), c.result);
        ASSERT_EQ(set.count, c.count);
        // With a count of 0 there is no last record, and the index below would be -1.
        if (c.count) {
            EXPECT_EQ(set.pictures[c.count - 1]->picture_number, c.number);
            EXPECT_EQ(text(set.pictures[c.count - 1]->picture_name), c.name ? c.name : "<null>");
        }
    }
}

TEST_F(ParamFileTest, RefusedLinesAreReportedAndReadingGoesOn) {
    EXPECT_EQ(read("[cgm]\nrotate(90)\n\n# note\n   \nlwm = 2\n"), PARAM_OK);
    EXPECT_FLOAT_EQ(set.base.line_width_min, 2.0f);
    EXPECT_TRUE(logged("Couldn't parse line 2 of parameter file!\n"));
    EXPECT_TRUE(logged("Ignoring unknown keyword in parameter file: line 2: rotate(90)\n"));
    EXPECT_TRUE(logged("Syntax error in parameter file: line 2: rotate(90)\n"));
    EXPECT_TRUE(logged("Couldn't parse line 5 of parameter file!\n"));
    EXPECT_FALSE(logged("line 3"));
    EXPECT_FALSE(logged("line 4"));
}

// The file opens with a comment, so it is taken as one without sections. [cgm] is then just a line
// that can't be parsed, and lwm lands in the base from which the single picture record is made.
TEST_F(ParamFileTest, FirstLineDecidesWhetherThereAreSections) {
    EXPECT_EQ(read("# settings\n[cgm]\nlwm = 3\n"), PARAM_OK);
    EXPECT_TRUE(logged("Syntax error in parameter file: line 2: [cgm]\n"));
    EXPECT_FLOAT_EQ(set.base.line_width_min, 3.0f);
    EXPECT_EQ(set.count, 1);
}

// The number is corrected in the base as well as in the picture record made from it.
TEST_F(ParamFileTest, PictureNumberZeroBecomesOneWithoutSections) {
    EXPECT_EQ(read("picture = 0\n"), PARAM_OK);
    EXPECT_EQ(set.base.picture_number, 1);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.pictures[0]->picture_number, 1);
}

// The null text is the sign to look at, since PARAM_OK is returned for refused lines too.
TEST_F(ParamFileTest, LabelIsIgnoredWhenTheCallerSetItAlready) {
    set.base.label_on = 1;
    EXPECT_EQ(read("label = Sheet\n"), PARAM_OK);
    EXPECT_EQ(set.base.label_text, nullptr);
}

// Covers a setting and a header as the final line, because both must be handled at the end of the
// file without waiting for a line feed.
TEST_F(ParamFileTest, LastLineWithoutLineEndIsRead) {
    EXPECT_EQ(read("rotate = 45\r\nlwm = 0.5"), PARAM_OK);
    EXPECT_FLOAT_EQ(set.base.rotation, 45.0f);
    EXPECT_FLOAT_EQ(set.base.line_width_min, 0.5f);
    param_file_release_pictures(&set);
    // Initialising without a release loses nothing here, as the two keys read above are numbers
    // and own no memory.
    param_file_init_record(&set.base);
    EXPECT_EQ(read("[picture 6]"), PARAM_OK);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.pictures[0]->picture_number, 6);
}

// An empty file still yields the default picture record, unlike a missing one, which yields none.
TEST_F(ParamFileTest, EmptyFileHasNoSections) {
    EXPECT_EQ(read(""), PARAM_OK);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.pictures[0]->picture_number, 1);
}

// A long line is read in pieces of 1,022 bytes of the file, each taken and
// counted as a line: a key line that begins at a piece boundary is read, and a
// refused line further on reports the number of pieces before it.
TEST_F(ParamFileTest, LongLinesAreReadInCountedPieces) {
    const std::string comment = "#" + std::string(kParamPieceBytes - 1, 'x');  // exactly one piece
    struct Case {
        const char* what;
        std::string content;
        const char* output;  // expected text of "output"
        const char* work;    // expected text of "lstwrk"
        int refused_line;    // the number reported for the line "bad"
    };
    const Case cases[] = {
        {"a line of one piece", "output=" + std::string(kParamPieceBytes - 8, 'a') + "\nbad\n", nullptr,
         nullptr, 2},
        {"a key line behind a full piece", comment + "lstwrk=w\nbad\n", nullptr, "w", 3},
        {"a value cut by the piece", "output=" + std::string(kParamPieceBytes - 7, 'a') + "lstwrk=w\nbad\n",
         nullptr, "w", 3},
        {"three pieces", comment + comment + "lstwrk=v\r\nbad\r\n", nullptr, "v", 4},
        {"the line end alone in the next piece", comment + "\nlstwrk=u\nbad", nullptr, "u", 4},
        {"CR LF split by the piece", "#" + std::string(kParamPieceBytes - 2, 'x') + "\r\nlstwrk=t\nbad\n",
         nullptr, "t", 4},
        {"the UTF-8 mark counts in the first piece",
         "\xEF\xBB\xBF#" + std::string(kParamPieceBytes - 4, 'x') + "lstwrk=s\nbad\n", nullptr, "s", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        param_file_release_pictures(&set);
        param_file_release_record(&set.base);
        // Must follow the release: initialising sets the text pointers to null, and the texts of
        // the case before would be lost.
        param_file_init_record(&set.base);
        g_messages.clear();
        EXPECT_EQ(read(c.content), PARAM_OK);
        EXPECT_EQ(text(set.base.work_list_file), c.work ? c.work : "<null>");
        EXPECT_TRUE(
            logged("Syntax error in parameter file: line " + std::to_string(c.refused_line) + ": bad\n"))
            << g_messages.size();
    }
    // The first case: a value that fills a piece.
    param_file_release_record(&set.base);
    param_file_init_record(&set.base);
    EXPECT_EQ(read(cases[0].content), PARAM_OK);
    // All 1,014 characters arrive, so a full piece costs the value nothing.
    EXPECT_EQ(text(set.base.output), std::string(kParamPieceBytes - 8, 'a'));
    // The third: the value ends where the piece does.
    param_file_release_record(&set.base);
    param_file_init_record(&set.base);
    EXPECT_EQ(read(cases[2].content), PARAM_OK);
    // The value stops after 1,015 characters and doesn't run on into "lstwrk=w", which the next
    // piece starts with.
    EXPECT_EQ(text(set.base.output), std::string(kParamPieceBytes - 7, 'a'));
}

TEST_F(ParamFileTest, EncodingsGiveTheSameRecords) {
    // U+010A has 0x0A as one of its bytes: UTF-16 text is split into lines
    // only after it is decoded.
    const std::u16string content =
        u"[cgm]\r\nuser_name = \"Zo\u00EB \u010A\"\r\nbgc = (1, 0.5, 0)\r\n[picture 2:Title]\r\nrotate=90\r\n"
        u"output = out.prn";
    // The same text as above in UTF-8: C3 AB is U+00EB and C4 8A is U+010A. The two literals have
    // to be changed together, or the cases no longer describe the same file.
    const std::string utf8 =
        "[cgm]\r\nuser_name = \"Zo\xC3\xAB \xC4\x8A\"\r\nbgc = (1, 0.5, 0)\r\n"
        "[picture 2:Title]\r\nrotate=90\r\noutput = out.prn";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"8-bit", utf8},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16LE", utf16(content, false)},
        {"UTF-16BE", utf16(content, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        param_file_release_pictures(&set);
        param_file_release_record(&set.base);
        param_file_init_record(&set.base);
        g_messages.clear();
        ASSERT_EQ(read(c.bytes), PARAM_OK);
        EXPECT_EQ(wide(set.base.user_name), u"Zo\u00EB \u010A");
        // The parts are scaled to 255 and rounded: 1 gives FF, 0.5 gives 127.5 and so 80, 0 gives
        // 00. The lowest byte stays zero.
        EXPECT_EQ(set.base.background_color, 0xFF800000u);
        ASSERT_EQ(set.count, 1);
        EXPECT_EQ(set.pictures[0]->picture_number, 2);
        EXPECT_EQ(text(set.pictures[0]->picture_name), "title");
        EXPECT_FLOAT_EQ(set.pictures[0]->rotation, 90.0f);
        EXPECT_EQ(text(set.pictures[0]->output), "out.prn");
        EXPECT_EQ(wide(set.pictures[0]->user_name), u"Zo\u00EB \u010A");
        // A read without refused lines logs just its closing message, so a stray mark or a badly
        // split line would show up here as extra messages.
        EXPECT_EQ(g_messages.size(), 1u) << g_messages.front();
    }
}

// UTF-16 pieces are 1,022 bytes of the file too: 511 code units, 510 in the
// first piece behind the byte-order mark.
TEST_F(ParamFileTest, Utf16OddLengthAndLongLines) {
    // 510 units are 1,020 bytes, and the mark's 2 bytes fill up the piece. In UTF-8 this text
    // would take 1,019 bytes, so a reader that measured after conversion would swallow the start
    // of "lwm".
    const std::u16string first = u"#" + std::u16string(509, u'\u00E9');
    // 511 units make 1,022 bytes with no mark in front. The line count is then: first piece 1, lwm
    // 2, this piece 3, rotate 4, bad 5.
    const std::u16string piece = u"#" + std::u16string(510, u'\u00E9');
    std::u16string content = first + u"lwm = 4\n" + piece + u"rotate = 9\nbad\n";
    // The extra byte is half a code unit at the end of the file; reading must still succeed.
    std::string bytes = utf16(content, false) + "\x01";
    EXPECT_EQ(read(bytes), PARAM_OK);
    EXPECT_FLOAT_EQ(set.base.line_width_min, 4.0f);
    EXPECT_FLOAT_EQ(set.base.rotation, 9.0f);
    EXPECT_TRUE(logged("Syntax error in parameter file: line 5: bad\n"));
}

// A missing file counts as having no settings and is no error, whether the file itself or a folder
// on its way is absent. Nothing is logged and no default picture record is made.
TEST_F(ParamFileTest, MissingOrNullPathReadsNothing) {
    EXPECT_EQ(param_file_read(nullptr, &set), PARAM_OK);
    EXPECT_EQ(param_file_read(dir.file("absent.cgmp").c_str(), &set), PARAM_OK);
    EXPECT_EQ(param_file_read(dir.file("absent/dir/x.cgmp").c_str(), &set), PARAM_OK);
    EXPECT_EQ(set.count, 0);
    EXPECT_TRUE(g_messages.empty());
}

// The path exists, so it can't pass as missing. Opening a pipe for reading normally blocks until a
// writer comes, and none ever does here: a reader that opened it that way would hang the test.
TEST_F(ParamFileTest, NotARegularFileIsAnError) {
    std::filesystem::create_directory(dir.file("folder.cgmp"));
    EXPECT_EQ(param_file_read(dir.file("folder.cgmp").c_str(), &set), PARAM_ERR_READ);
    EXPECT_TRUE(logged("Error accessing parameter file at " + dir.file("folder.cgmp") + "\n"));
    ASSERT_EQ(mkfifo(dir.file("pipe.cgmp").c_str(), 0600), 0);
    EXPECT_EQ(param_file_read(dir.file("pipe.cgmp").c_str(), &set), PARAM_ERR_READ)
        << "never waits on a pipe";
    EXPECT_EQ(set.count, 0);
}

// A file that is there but can't be opened must be told apart from an absent one, which gives
// PARAM_OK.
TEST_F(ParamFileTest, UnreadableFileIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "file modes do not bind the superuser";
    std::string locked = write("lwm = 1\n", "locked.cgmp");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(param_file_read(locked.c_str(), &set), PARAM_ERR_READ);
    EXPECT_TRUE(logged("Error accessing parameter file at " + locked + "\n"));
}

// Sets every text key in the base, so that both picture records have to copy all of them. Picture
// 1 then replaces its plotter, which must free its own copy and leave the P of the base and of
// picture 2 alone.
TEST_F(ParamFileTest, ReleasingTheSetFreesEveryTextOnce) {
    // Run under AddressSanitizer: shared strings would be freed twice here.
    EXPECT_EQ(read("[cgm]\nplotter=P\njob_name=J\nuser_name=U\nlabel=L\noutput=o\nlstfonts=f\nlstwrk=w\n"
                   "color_map=c\nlepat_tbl=l\n[picture 1:one]\nplotter=Q\n[picture 2:two]\n"),
              PARAM_OK);
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(wide(set.pictures[0]->plotter), u"Q");
    EXPECT_EQ(wide(set.pictures[1]->plotter), u"P");
    EXPECT_EQ(wide(set.pictures[1]->label_text), u"L");
    EXPECT_EQ(text(set.pictures[1]->line_pattern_file), "l");
    param_file_release_pictures(&set);
    // TearDown releases the pictures again, so the pointer and the count have to be reset here,
    // not just the memory freed.
    EXPECT_EQ(set.pictures, nullptr);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(wide(set.base.plotter), u"P");
}

// 0 means found and 1 not found. For plan.cgm the name with a p added, plan.cgmp, wins over
// plan.cgp, which swaps the extension; the steps below add the files in reverse order of
// preference to show this.
TEST(ParamFileCgmPath, NameRule) {
    TestDir dir;
    // Makes the parent folders first, since opening a file for writing doesn't create them.
    auto touch = [&](const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        std::ofstream(dir.file(name)) << "lwm=1\n";
    };
    std::string path;
    touch("plan.cgm");
    EXPECT_EQ(param_file_cgm_path(dir.file("plan.cgm").c_str(), &path), 1);
    touch("plan.cgp");
    EXPECT_EQ(param_file_cgm_path(dir.file("plan.cgm").c_str(), &path), 0);
    EXPECT_EQ(path, dir.file("plan.cgp"));
    touch("plan.cgmp");
    EXPECT_EQ(param_file_cgm_path(dir.file("plan.cgm").c_str(), &path), 0);
    EXPECT_EQ(path, dir.file("plan.cgmp"));

    // The '.' must be in the file name, not in a folder name.
    touch("my.cgp");
    // A search for the last '.' in the whole path would cut at "my." and wrongly find my.cgp. The
    // path string also has to stay as it was when nothing is found.
    touch("my.dir/plan");
    path = "untouched";
    EXPECT_EQ(param_file_cgm_path(dir.file("my.dir/plan").c_str(), &path), 1);
    EXPECT_EQ(path, "untouched");
    touch("a.b/plan.x.cgp");
    // The last '.' of the name counts, so "plan.x" is kept and just "cgm" is exchanged.
    EXPECT_EQ(param_file_cgm_path(dir.file("a.b/plan.x.cgm").c_str(), &path), 0);
    EXPECT_EQ(path, dir.file("a.b/plan.x.cgp"));
    touch("a.b/planp");
    // Adding the p needs no extension, so this form also works for a name without a '.', even
    // inside a folder that has one.
    EXPECT_EQ(param_file_cgm_path(dir.file("a.b/plan").c_str(), &path), 0);
    EXPECT_EQ(path, dir.file("a.b/planp"));
    EXPECT_EQ(param_file_cgm_path(nullptr, &path), 1);
    EXPECT_EQ(param_file_cgm_path("", &path), 1);
}

}  // namespace test_param_file
