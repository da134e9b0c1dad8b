/*
 * Deletes one picture from a metafile with cgm_scan_delete_picture and compares the copy with the
 * pieces that should remain, mostly byte for byte. The fixture writes the source, runs the
 * deletion into a second file, and the test reads that file back. Hand-made binary and clear-text
 * metafiles come first, including joined, damaged and cut ones. The tests behind them take real
 * metafiles from a corpus folder, gnuplot and GNU plotutils, and are skipped where these are
 * missing. There the expected counts and offsets come from the element reader or the header
 * decoder, not from the deletion itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "interpreter/scan/cgm_scan.h"
#include "interpreter/scan/tests/scan_support.h"

using namespace scan_test;
using reader_test::concat;
using reader_test::long_element;
using reader_test::pattern;
using reader_test::short_element;

namespace {

// The member dir has to be declared before in and out, because their initialisers ask it for
// paths. Each run() rewrites the source and leaves the copy in out, so read the copy before the
// next run.
class DeleteTest : public ::testing::Test {
protected:
    TestDir dir;
    std::string in = dir.file("in.cgm");
    std::string out = dir.file("out.cgm");
    int run(const Bytes& data, int n) {
        write_file(in, data);
        return cgm_scan_delete_picture(in.c_str(), out.c_str(), n);
    }
    int run(const std::string& text, int n) { return run(Bytes(text.begin(), text.end()), n); }
};

// --- binary ----------------------------------------------------------------------

struct BinaryMetafile {
    // The pieces of a metafile, so that an expected copy can be put together from them. The same
    // between stands in both gaps; without the middle picture it therefore appears twice in a row.
    Bytes head, pic[3], between, tail;
    Bytes all() const { return concat({head, pic[0], between, pic[1], between, pic[2], tail}); }
};

// The three pictures differ in name, extent and data, so a copy with the wrong one left out cannot
// compare equal. The parameter lists of 3, 4 and 5 bytes give elements with and without a pad
// byte, and the partitioned ones check that a deletion steps over all parts of an element.
BinaryMetafile three_pictures() {
    BinaryMetafile m;
    m.head = concat({begin_mf("three"), Enc(1, 2).s("desc"), Enc(1, 13).s("F1").s("F2")});
    for (int k = 0; k < 3; ++k) {
        m.pic[k] = concat({begin_pic("p" + std::to_string(k + 1)), Enc(2, 6).vdc({0, 0, 100.0 * (k + 1), 50}),
                           begin_body(),
                           // two partitions of even lengths, then an odd last partition with its pad byte
                           long_element(4, 1, {pattern(8, k), pattern(6, k + 1)}),
                           long_element(4, 7, {pattern(4, k), pattern(3, k)}),
                           short_element(4, 4, pattern(static_cast<std::size_t>(3 + k), k)),  // padded
                           Bytes{0, 0},                                                       // a bare no-op
                           end_pic()});
    }
    // A no-op with two parameter bytes. It belongs to neither picture and has to survive the
    // deletion of its neighbours.
    m.between = short_element(0, 0, {1, 2});
    m.tail = end_mf();
    return m;
}

TEST_F(DeleteTest, BinaryMiddlePictureIsLeftOut) {
    BinaryMetafile m = three_pictures();
    ASSERT_EQ(run(m.all(), 2), CGM_DELETE_OK);
    Bytes copy = read_file(out);
    EXPECT_EQ(copy, concat({m.head, m.pic[0], m.between, m.between, m.pic[2], m.tail}));

    // The reader sees the original's elements without picture 2's.
    int status_in, status_out;
    auto before = elements_of(m.all(), &status_in);
    auto after = elements_of(copy, &status_out);
    EXPECT_EQ(status_in, 0);
    EXPECT_EQ(status_out, 0);
    // Finds the second BEGIN PICTURE (class 0, element 3) and the first END PICTURE (class 0,
    // element 5) from there on. Zero can mean not yet found for last, because the element at index
    // 0 is BEGIN METAFILE.
    std::size_t first = 0, last = 0;
    int seen = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (before[k].cls == 0 && before[k].id == 3 && ++seen == 2) first = k;
        if (seen == 2 && before[k].cls == 0 && before[k].id == 5 && last == 0) last = k;
    }
    // The end of an erase range is exclusive, so the 1 takes END PICTURE out as well.
    before.erase(before.begin() + static_cast<long>(first), before.begin() + static_cast<long>(last) + 1);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k) {
        EXPECT_EQ(after[k].cls, before[k].cls);
        EXPECT_EQ(after[k].id, before[k].id);
        EXPECT_EQ(after[k].params, before[k].params);
    }
    EXPECT_EQ(count_pictures(after), 2);
}

TEST_F(DeleteTest, BinaryResults) {
    BinaryMetafile m = three_pictures();
    Bytes one = concat({m.head, m.pic[0], m.tail});
    struct Case {
        const char* what;
        Bytes data;
        int n;
        int result;
        Bytes copy;
    };
    // A copy is written even when nothing is deleted: a number out of range gives the whole file
    // back, including bytes behind END METAFILE. Deleting the only picture also goes through, and
    // its own result code tells that none is left. A binary file that stops between two elements
    // without END METAFILE is still accepted.
    const Case cases[] = {
        {"first", m.all(), 1, CGM_DELETE_OK,
         concat({m.head, m.between, m.pic[1], m.between, m.pic[2], m.tail})},
        {"last", m.all(), 3, CGM_DELETE_OK,
         concat({m.head, m.pic[0], m.between, m.pic[1], m.between, m.tail})},
        {"beyond the count", m.all(), 4, CGM_DELETE_NO_PICTURE, m.all()},
        {"zero", m.all(), 0, CGM_DELETE_NO_PICTURE, m.all()},
        {"the only picture", one, 1, CGM_DELETE_LAST_PICTURE, concat({m.head, m.tail})},
        {"bytes behind END METAFILE", concat({one, Bytes{0, 0, 0}}), 2, CGM_DELETE_NO_PICTURE,
         concat({one, Bytes{0, 0, 0}})},
        {"no END METAFILE", concat({m.head, m.pic[0], m.pic[1]}), 1, CGM_DELETE_OK,
         concat({m.head, m.pic[1]})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.data, c.n), c.result);
        EXPECT_EQ(read_file(out), c.copy);
    }
}

// Metafiles joined end to end: the pictures of all of them count, one after
// the other.
TEST_F(DeleteTest, BinaryJoinedMetafiles) {
    BinaryMetafile m = three_pictures();
    Bytes first = concat({m.head, m.pic[0], m.tail});
    Bytes second = concat({begin_mf("second"), m.pic[1], m.between, m.pic[2], m.tail});
    struct Case {
        int n;
        int result;
        Bytes copy;
    };
    // Number 1 is the only picture of the first metafile, yet the result is CGM_DELETE_OK, since
    // the joined one still has pictures. The emptied metafile keeps its head and its END METAFILE.
    // Number 2 is the first picture behind the second BEGIN METAFILE.
    const Case cases[] = {
        {1, CGM_DELETE_OK, concat({m.head, m.tail, second})},
        {2, CGM_DELETE_OK, concat({first, begin_mf("second"), m.between, m.pic[2], m.tail})},
        {3, CGM_DELETE_OK, concat({first, begin_mf("second"), m.pic[1], m.between, m.tail})},
        {4, CGM_DELETE_NO_PICTURE, concat({first, second})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(run(concat({first, second}), c.n), c.result);
        EXPECT_EQ(read_file(out), c.copy);
    }
    // A picture that END METAFILE closes ends there; the next metafile stays.
    Bytes open_picture = concat({m.head, begin_pic("open"), begin_body(), m.tail});
    EXPECT_EQ(run(concat({open_picture, second}), 1), CGM_DELETE_OK);
    EXPECT_EQ(read_file(out), concat({m.head, m.tail, second}));
}

TEST_F(DeleteTest, BinaryCutAnywhere) {
    BinaryMetafile m = three_pictures();
    Bytes all = m.all();
    // Offsets at which an element ends.
    std::vector<std::size_t> ends;
    {
        // Walks the headers to learn where each element ends, counting the pad byte behind an odd
        // total. The end of a bare no-op is not recorded, so a cut right behind one is expected to
        // fail like a cut inside an element. Offset 0 is not recorded either: an empty file is a
        // failed read.
        std::size_t pos = 0;
        while (pos < all.size()) {
            long total;
            int cls, id;
            long length;
            if (all[pos] == 0 && all[pos + 1] == 0) {
                pos += 2;  // a bare no-op belongs to the element behind it
                continue;
            }
            ASSERT_NE(dara_decode_header(all.data() + pos, static_cast<long>(all.size() - pos), &total, &cls,
                                         &id, &length),
                      nullptr);
            pos += static_cast<std::size_t>(total + (total & 1));
            ends.push_back(pos);
        }
    }
    for (std::size_t cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        int rc = run(Bytes(all.begin(), all.begin() + static_cast<long>(cut)), 2);
        bool whole = std::find(ends.begin(), ends.end(), cut) != ends.end();
        if (cut == 1)
            EXPECT_EQ(rc, CGM_DELETE_NO_BEGMF);  // one zero byte is not a binary header
        else if (whole)
            EXPECT_TRUE(rc == CGM_DELETE_OK || rc == CGM_DELETE_NO_PICTURE) << rc;
        else
            EXPECT_EQ(rc, CGM_DELETE_READ_FAILED);
        // What was written is a prefix of the full copy.
        Bytes full = concat({m.head, m.pic[0], m.between, m.between, m.pic[2], m.tail});
        Bytes got = read_file(out);
        if (rc == CGM_DELETE_READ_FAILED) {
            ASSERT_LE(got.size(), full.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
        }
    }
}

// --- clear text --------------------------------------------------------------------

const std::string kHead =
    "BEGMF 'three; ENDPIC';\r\n"
    "MFDESC \"quote \"\" ; BEGPIC\";\r\n"
    "% a comment; ENDPIC; BEGPIC %\r\n"
    "MFVERSION 1;  \t";
// Each picture hides its end in another way. In the second one the doubled quotes make a single
// string with the content ENDPIC;"ENDPIC"; so none of these words ends the picture. END_PIC and
// BEG$PIC are the plain keywords with an ignored character inside, and a blank may stand before
// the terminator. Line ends are mixed, because the copy has to keep them as they are.
const std::string kPic[3] = {
    "BEGPIC 'one';\r\nBEGPICBODY;\r\nTEXT 0 0 final \"a;ENDPIC;b\";\r\nENDPIC;\r\n",
    "BEGPIC 'two'/\r\nBEGPICBODY;\r\nTEXT 0 0 final 'it''s; ENDPIC; x';\r\n"
    "TEXT 0 0 final \"ENDPIC;\"\"ENDPIC\"\";\"; % ENDPIC; %\r\nEND_PIC;\r\n",
    "BEG$PIC 'three';\nBEGPICBODY;\nLINE 0 0 1 1 ;\nENDPIC ;\n",
};
// The empty line at the end belongs to the gap and stays when a neighbouring picture goes.
const std::string kBetween = "MESSAGE 0 'between';\n\n";
const std::string kTail = "ENDMF;";  // no line end behind it

std::string clear_text() {
    return kHead + kPic[0] + kBetween + kPic[1] + kBetween + kPic[2] + kTail;
}

TEST_F(DeleteTest, ClearTextStringsCommentsAndKeywordsDoNotCut) {
    struct Case {
        int n;
        int result;
        std::string copy;
    };
    // The line end directly behind ENDPIC goes with its picture. The blanks behind MFVERSION at
    // the end of the head stay, even when picture 1 is deleted.
    const Case cases[] = {
        {1, CGM_DELETE_OK, kHead + kBetween + kPic[1] + kBetween + kPic[2] + kTail},
        {2, CGM_DELETE_OK, kHead + kPic[0] + kBetween + kBetween + kPic[2] + kTail},
        {3, CGM_DELETE_OK, kHead + kPic[0] + kBetween + kPic[1] + kBetween + kTail},
        {4, CGM_DELETE_NO_PICTURE, clear_text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(run(clear_text(), c.n), c.result);
        EXPECT_EQ(read_text(out), c.copy);
    }
}

// Comments and blank text between pictures are not part of either picture.
TEST_F(DeleteTest, ClearTextBetweenPicturesStays) {
    const std::string head = "BEGMF 'x';\n";
    const std::string pic[3] = {
        "BEGPIC 'one';\nBEGPICBODY;\nENDPIC;\n",
        "BEGPIC 'two';\nBEGPICBODY;\n% inside %\nLINE 0 0 1 1;\nENDPIC;\n",
        "BEGPIC 'three';\nBEGPICBODY;\nENDPIC; ",
    };
    // A gap begins with its comment. The blank or line end in front of it, right behind ENDPIC and
    // its semicolon, is part of the picture: the third picture ends in a blank, which is missing
    // from the third copy.
    const std::string gap[3] = {"% drawn by hand; BEGPIC %\n \t\n", "% last page %\r\n", "% end % "};
    const std::string tail = "ENDMF;\n";
    const std::string all = head + pic[0] + gap[0] + pic[1] + gap[1] + pic[2] + gap[2] + tail;
    const std::string copies[3] = {
        head + gap[0] + pic[1] + gap[1] + pic[2] + gap[2] + tail,
        head + pic[0] + gap[0] + gap[1] + pic[2] + gap[2] + tail,
        head + pic[0] + gap[0] + pic[1] + gap[1] + gap[2] + tail,
    };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(run(all, n), CGM_DELETE_OK);
        EXPECT_EQ(read_text(out), copies[n - 1]);
    }
}

TEST_F(DeleteTest, ClearTextResults) {
    const std::string one = "BEGMF 'x';\nBEGPIC 'p';\nBEGPICBODY;\nENDPIC;\nENDMF;\n";
    struct Case {
        const char* what;
        std::string data;
        int n;
        int result;
        std::string copy;
    };
    // Clear text needs its ENDMF, so here a file without one fails, where a binary file may stop
    // between elements. After a failure the copy holds the whole elements before the trouble,
    // without the picture to be deleted. A BEGPIC behind ENDMF counts only if a new BEGMF comes
    // first. Text that does not start with BEGMF writes nothing.
    const Case cases[] = {
        {"the only picture", one, 1, CGM_DELETE_LAST_PICTURE, "BEGMF 'x';\nENDMF;\n"},
        {"text behind ENDMF", one + "junk", 1, CGM_DELETE_LAST_PICTURE, "BEGMF 'x';\nENDMF;\njunk"},
        {"elements behind ENDMF", one + "BEGPIC 'q'; ENDPIC;\n", 2, CGM_DELETE_NO_PICTURE,
         one + "BEGPIC 'q'; ENDPIC;\n"},
        // Metafiles joined end to end: the pictures count on.
        {"a joined metafile", one + "% next %\nBEGMF 'y';\nBEGPIC 'q';\nBEGPICBODY;\nENDPIC;\nENDMF;\n", 2,
         CGM_DELETE_OK, one + "% next %\nBEGMF 'y';\nENDMF;\n"},
        {"a joined metafile cut short", one + "BEGMF 'y';\nBEGPIC 'q';\n", 2, CGM_DELETE_READ_FAILED,
         one + "BEGMF 'y';\n"},
        {"no ENDMF", "BEGMF 'x';\nBEGPIC 'p';\nENDPIC;\n", 1, CGM_DELETE_READ_FAILED, "BEGMF 'x';\n"},
        {"ENDMF without terminator", "BEGMF 'x';\nENDMF", 1, CGM_DELETE_READ_FAILED, "BEGMF 'x';\n"},
        {"open string", "BEGMF 'x';\nBEGPIC 'p;ENDPIC;ENDMF;", 1, CGM_DELETE_READ_FAILED, "BEGMF 'x';\n"},
        {"not BEGMF first", "LINE 0 0 1 1;\nBEGMF 'x';\nENDMF;\n", 1, CGM_DELETE_NO_BEGMF, ""},
        {"foreign text", "Hello, world\n", 1, CGM_DELETE_NO_BEGMF, ""},
        {"empty", "", 1, CGM_DELETE_READ_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.data, c.n), c.result);
        EXPECT_EQ(read_text(out), c.copy);
    }
}

TEST_F(DeleteTest, ClearTextLongElementsAndCuts) {
    // An element far larger than any read chunk is copied whole.
    std::string big = "POLYLINE";
    // The numbers 0 to 29999, each with a blank in front, make an element of about 169,000
    // characters.
    for (int k = 0; k < 30000; ++k) big += " " + std::to_string(k);
    big += ";\n";
    std::string text =
        "BEGMF 'x';\nBEGPIC 'a';\nBEGPICBODY;\n" + big + "ENDPIC;\nBEGPIC 'b';\nENDPIC;\nENDMF;\n";
    EXPECT_EQ(run(text, 2), CGM_DELETE_OK);
    EXPECT_EQ(read_text(out), "BEGMF 'x';\nBEGPIC 'a';\nBEGPICBODY;\n" + big + "ENDPIC;\nENDMF;\n");

    std::string small = clear_text();
    // The cuts all lie before ENDMF, so none of these texts is complete; the shortest do not even
    // hold a whole BEGMF, hence the two possible results.
    for (std::size_t cut = 0; cut + kTail.size() < small.size(); ++cut) {
        SCOPED_TRACE(cut);
        int rc = run(small.substr(0, cut), 2);
        EXPECT_TRUE(rc == CGM_DELETE_READ_FAILED || rc == CGM_DELETE_NO_BEGMF) << rc;
    }
}

TEST_F(DeleteTest, FilesThatCannotBeOpened) {
    // A missing source and a destination that cannot be created have different results, so a
    // caller can tell which of the two paths is at fault.
    EXPECT_EQ(cgm_scan_delete_picture(dir.file("missing.cgm").c_str(), out.c_str(), 1), CGM_DELETE_NO_SOURCE);
    write_file(in, std::string("BEGMF 'x';\nENDMF;\n"));
    EXPECT_EQ(cgm_scan_delete_picture(in.c_str(), dir.file("no/such/folder/out.cgm").c_str(), 1),
              CGM_DELETE_NO_DESTINATION);
    // The source itself is never the destination: it stays whole.
    EXPECT_EQ(cgm_scan_delete_picture(in.c_str(), in.c_str(), 1), CGM_DELETE_NO_DESTINATION);
    // Opening the source for writing would empty it before it was read; the unchanged text shows
    // that the refusal comes first.
    EXPECT_EQ(read_text(in), "BEGMF 'x';\nENDMF;\n");
}

// --- real files ----------------------------------------------------------------------

// Every metafile under the folder: the scan's picture count agrees with the
// reader's, and deleting a picture leaves one less.
void check_folder(const std::filesystem::path& folder, int expected_total_minimum) {
    // The copies of all files share one out.cgm in a separate directory, so the folder itself is
    // only read.
    TestDir dir;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".cgm" && ext != ".CGM") continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        Bytes data = read_file(entry.path().string());
        int status;
        auto elements = elements_of(data, &status);
        ASSERT_EQ(status, 0);
        int pictures = count_pictures(elements);
        EXPECT_GE(pictures, 1);

        // A new capture for each file keeps the picture count logged for one metafile from
        // answering for the next.
        reader_test::LogCapture log;
        ScanStrings strings;
        double extent[4];
        int found = 0, mode = 0, encoding = -1;
        double mm = 0;
        EXPECT_EQ(cgm_scan_file(entry.path().c_str(), 1, extent, &found, &mode, &mm, &strings.description,
                                strings.fonts, &strings.font_count, &encoding),
                  CGM_SCAN_OK);
        EXPECT_GT(mm, 0.0);
        // No file is expected to have 100,000 pictures, so the scan runs to the end and logs its
        // count. The null pointers also check that all outputs behind the extent can be left out.
        EXPECT_EQ(cgm_scan_file(entry.path().c_str(), 100000, extent, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
                  CGM_SCAN_OK);
        // The word in front of the number matters: without it a count of 3 would also match a
        // logged 13.
        EXPECT_TRUE(log.saw("there are only " + std::to_string(pictures) + " pictures"));

        std::string out = dir.file("out.cgm");
        int rc = cgm_scan_delete_picture(entry.path().c_str(), out.c_str(), 1);
        EXPECT_EQ(rc, pictures == 1 ? CGM_DELETE_LAST_PICTURE : CGM_DELETE_OK);
        auto after = elements_of(read_file(out), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count_pictures(after), pictures - 1);
    }
    // Without this an empty folder, or one without metafiles, would pass with nothing checked.
    EXPECT_GE(files, expected_total_minimum);
}

TEST(DeleteRealFiles, Corpus) {
    const char* given = std::getenv("LUMBREL_CORPUS_DIR");
    // An environment variable that is unset or empty falls back to the folder given at compile
    // time.
    std::filesystem::path corpus = given && *given ? given : LUMBREL_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "missing the corpus folder " << corpus;
    check_folder(corpus, 1);
}

// A binary file's elements: class, id, and where each begins and ends.
struct Header {
    // The end includes the pad byte of an odd element, so it is also the begin of the next one.
    int cls, id;
    std::size_t begin, end;
};
// Finds the elements from their headers alone, which keeps the offsets independent of the code
// under test. If a header cannot be decoded the walk stops early, and the check of pos against the
// data size then fails the calling test.
std::vector<Header> binary_elements(const Bytes& data) {
    std::vector<Header> out;
    std::size_t pos = 0;
    while (data.size() - pos >= 2) {
        long total, length;
        int cls, id;
        unsigned char* element = const_cast<unsigned char*>(data.data()) + pos;
        if (!dara_decode_header(element, static_cast<long>(data.size() - pos), &total, &cls, &id, &length))
            break;
        std::size_t next = pos + static_cast<std::size_t>(total + (total & 1));
        out.push_back({cls, id, pos, next});
        pos = next;
    }
    EXPECT_EQ(pos, data.size());
    return out;
}

// gnuplot writes each page of a plot as a metafile of its own, the metafiles
// joined end to end in one file.
TEST(DeleteRealFiles, GnuplotPages) {
    // The shell's command -v returns a non-zero status when the program is not found, which skips
    // the test instead of failing it.
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot not installed";
    TestDir dir;
    std::string cgm = dir.file("pages.cgm");
    std::string cmd = "gnuplot -e \"set terminal cgm; set output '" + cgm +
                      "'; plot sin(x); plot cos(x); plot x\" >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes data = read_file(cgm);

    // Three metafiles of one picture each: where each picture begins and ends.
    int metafiles = 0;
    std::vector<std::size_t> begin_picture, after_picture;
    for (const Header& h : binary_elements(data)) {
        // Class 0 holds the delimiters: element 1 is BEGIN METAFILE, 3 is BEGIN PICTURE and 5 is
        // END PICTURE.
        if (h.cls == 0 && h.id == 1) ++metafiles;
        if (h.cls == 0 && h.id == 3) begin_picture.push_back(h.begin);
        if (h.cls == 0 && h.id == 5) after_picture.push_back(h.end);
    }
    ASSERT_EQ(metafiles, 3);
    ASSERT_EQ(begin_picture.size(), 3u);
    ASSERT_EQ(after_picture.size(), 3u);

    std::string out = dir.file("out.cgm");
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // Each metafile has a single picture, but the file has three, so none of the deletions
        // reports the last picture.
        EXPECT_EQ(cgm_scan_delete_picture(cgm.c_str(), out.c_str(), n), CGM_DELETE_OK);
        // The expected copy is the file with exactly the bytes from BEGIN PICTURE to the end of
        // END PICTURE taken out. The metafile around them stays, now without a picture.
        Bytes expected(data.begin(), data.begin() + static_cast<long>(begin_picture[n - 1]));
        expected.insert(expected.end(), data.begin() + static_cast<long>(after_picture[n - 1]), data.end());
        EXPECT_EQ(read_file(out), expected);
    }
    EXPECT_EQ(cgm_scan_delete_picture(cgm.c_str(), out.c_str(), 4), CGM_DELETE_NO_PICTURE);
    EXPECT_EQ(read_file(out), data);
}

// Metafiles of three pictures written by GNU plotutils, in both encodings.
TEST(DeleteRealFiles, Plotutils) {
    if (std::system("command -v graph >/dev/null 2>&1 && command -v plot >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "plotutils not installed";
    TestDir dir;
    std::string data = dir.file("d.txt");
    write_file(data, std::string("0 0\n1 1\n2 0\n3 5\n"));
    std::string meta = dir.file("a.meta");
    // Draws the small data set once into a GNU metafile, which plot then turns into CGM below.
    ASSERT_EQ(std::system(("graph -T meta '" + data + "' > '" + meta + "'").c_str()), 0);
    for (const char* encoding : {"binary", "clear_text"}) {
        SCOPED_TRACE(encoding);
        // graph itself writes one picture.
        std::string single = dir.file("single.cgm");
        ASSERT_EQ(std::system((std::string("CGM_ENCODING=") + encoding + " graph -T cgm '" + data + "' > '" +
                               single + "'")
                                  .c_str()),
                  0);
        std::string copy = dir.file("single-out.cgm");
        EXPECT_EQ(cgm_scan_delete_picture(single.c_str(), copy.c_str(), 1), CGM_DELETE_LAST_PICTURE);
        // Number 2 does not exist, so this run replaces the emptied copy by a full one, which the
        // next line compares with the source.
        EXPECT_EQ(cgm_scan_delete_picture(single.c_str(), copy.c_str(), 2), CGM_DELETE_NO_PICTURE);
        EXPECT_EQ(read_file(copy), read_file(single));

        std::string cgm = dir.file(std::string("p-") + encoding + ".cgm");
        // The same metafile is given three times, and plot writes one picture for each, which
        // makes a file of three pictures in the chosen encoding.
        std::string cmd = std::string("CGM_ENCODING=") + encoding + " plot -T cgm '" + meta + "' '" + meta +
                          "' '" + meta + "' > '" + cgm + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        reader_test::LogCapture log;
        int enc = -1, found = 0, mode = 0;
        double extent[4], mm = 0;
        // The strings, the fonts and their count are left out with null pointers; the other
        // outputs still have to be filled.
        EXPECT_EQ(cgm_scan_file(cgm.c_str(), 2, extent, &found, &mode, &mm, nullptr, nullptr, nullptr, &enc),
                  CGM_SCAN_OK);
        EXPECT_EQ(enc, std::string(encoding) == "binary" ? 0 : 1);
        // The second picture carries its own VDC EXTENT and SCALING MODE or gets them from the
        // defaults; either way both flags are set.
        EXPECT_EQ(found, 1);
        EXPECT_EQ(mode, 1);
        // Picture 9 does not exist, so the scan goes through the whole file and logs how many
        // pictures there are.
        EXPECT_EQ(cgm_scan_file(cgm.c_str(), 9, extent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
                  CGM_SCAN_OK);
        EXPECT_TRUE(log.saw("there are only 3 pictures"));
        std::string out = dir.file("out.cgm");
        EXPECT_EQ(cgm_scan_delete_picture(cgm.c_str(), out.c_str(), 2), CGM_DELETE_OK);
        int status;
        auto before = elements_of(read_file(cgm), &status);
        auto after = elements_of(read_file(out), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count_pictures(after), 2);
        EXPECT_LT(after.size(), before.size());
    }
}

}  // namespace
