/*
 * Feeds small hand-built metafiles, binary and clear text, to the element reader and checks what
 * comes out: class, id, parameter bytes, parameter count, status and log text. Most inputs run at
 * several chunk sizes, because the result must not depend on where the source breaks the data. The
 * reader keeps its element buffer between calls, so a test starts with fresh_source, pulls
 * elements with get_cgm_item or read_all, and ends with release_reader. The remaining tests call
 * the keyword lookup, the in-memory header decoder and the name and text tables directly, without
 * a source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/dara_mem.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/reader_support.h"

using namespace reader_test;

namespace {

// A chunk of 1 splits each two-byte header word, 3 and 7 make the breaks drift between odd and
// even offsets, and 65536 holds a whole small file at once.
const std::size_t kChunkSizes[] = {1, 2, 3, 7, 65536};

// The parameters are one string: a count byte of 3 and its three characters.
Bytes begin_metafile() {
    return short_element(0, 1, {3, 'a', 'b', 'c'});
}
Bytes end_metafile() {
    return short_element(0, 2, {});
}

// --- binary framing -----------------------------------------------------------

TEST(BinaryReader, ShortFormPaddingAndNoOps) {
    // A no-op without parameters produces no element, while one with parameters comes out as class
    // 0, id 0, so six pieces of input give five elements. 30 is the longest short form because a
    // length field of 31 announces the long form.
    Bytes file = concat({begin_metafile(),                     // 3 bytes + pad
                         {0x00, 0x00},                         // a bare no-op, skipped
                         short_element(0, 0, {1, 2, 3, 4}),    // a no-op with parameters
                         short_element(1, 1, {0x00, 0x04}),    // METAFILE VERSION 4
                         short_element(4, 1, pattern(30, 1)),  // longest short form
                         end_metafile()});
    for (std::size_t chunk : kChunkSizes) {
        SCOPED_TRACE(chunk);
        dara_source_state src = fresh_source(file, chunk);
        int status;
        std::vector<Element> e = read_all(&src, &status);
        EXPECT_EQ(status, DARA_READ_ERROR);  // the data ended after END METAFILE
        ASSERT_EQ(e.size(), 5u);
        EXPECT_EQ(e[0].cls, 0);
        EXPECT_EQ(e[0].id, 1);
        EXPECT_EQ(e[0].params, (Bytes{3, 'a', 'b', 'c'}));
        EXPECT_EQ(e[1].cls, 0);
        EXPECT_EQ(e[1].id, 0);
        EXPECT_EQ(e[1].length, 4);
        EXPECT_EQ(e[2].cls, 1);
        EXPECT_EQ(e[2].params, (Bytes{0, 4}));
        EXPECT_EQ(e[3].params, pattern(30, 1));
        EXPECT_EQ(e[4].cls, 0);
        EXPECT_EQ(e[4].id, 2);
        EXPECT_EQ(e[4].length, 0);
    }
    release_reader();
}

// Whether an element is read where it stands in the chunk or gathered into
// the reader's buffer, the decoders see its parameters and nothing behind
// them: not its pad byte, not the next element's header.
TEST(BinaryReader, DecodersStayInsideTheElementHoweverItWasRead) {
    const Bytes file = concat({begin_metafile(), short_element(5, 23, {0x07}),  // FILL COLOUR 7, padded
                               short_element(4, 7, {0x00, 0x01, 0xFF, 0xFE}),   // 2 VDC
                               long_element(4, 1, {{0x00, 0x05, 0x00, 0x06}}),  // long form, one partition
                               end_metafile()});
    // The decoders take their widths from dara_ds. With the defaults a colour index is one byte
    // and a VDC two, which is what the parameter bytes here are laid out for.
    dara_reset_ds();
    for (std::size_t chunk : kChunkSizes) {
        SCOPED_TRACE(chunk);
        dara_source_state src = fresh_source(file, chunk);
        int cls, id;
        long length;
        dara_item* item;
        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_OK);  // BEGIN METAFILE

        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_OK);
        EXPECT_EQ(cls * 100 + id, 523);
        // Decoders advance the record they are given: each attempt reads a copy.
        dara_item copy = *item;
        dara_item* it = &copy;
        int colour[2] = {-1, -1};
        ASSERT_NE(dara_d_co(&it, colour, 1, dara_ds), nullptr);
        EXPECT_EQ(colour[0], 7);
        EXPECT_EQ(dara_d_ui(&it, colour + 1, 1, 8), nullptr);  // the pad byte is not a parameter

        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_OK);
        EXPECT_EQ(cls * 100 + id, 407);
        double v[3] = {};
        copy = *item;
        it = &copy;
        // Four parameter bytes hold two 16-bit values, so asking for three must fail as a whole.
        // The attempt may have moved the item, hence the new copy before the next one.
        EXPECT_EQ(dara_d_vdc(&it, v, 3, dara_ds), nullptr);  // a third value would be the next header
        copy = *item;
        it = &copy;
        ASSERT_NE(dara_d_vdc(&it, v, 2, dara_ds), nullptr);
        EXPECT_EQ(v[0], 1);
        EXPECT_EQ(v[1], -2);
        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_OK);
        EXPECT_EQ(cls * 100 + id, 401);
        copy = *item;
        it = &copy;
        ASSERT_NE(dara_d_vdc(&it, v, 2, dara_ds), nullptr);
        EXPECT_EQ(v[0], 5);
        EXPECT_EQ(v[1], 6);
        EXPECT_EQ(dara_d_i(&it, colour, 1, 16), nullptr);

        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_OK);
        EXPECT_EQ(cls * 100 + id, 2);
    }
    release_reader();
}

TEST(BinaryReader, LongFormPartitionsAreGathered) {
    struct Case {
        std::vector<std::size_t> parts;
    };
    // 32,767 is the largest length that fits beside the continuation bit of a partition word. {3,
    // 1, 7} has odd lengths in the middle of the element, where no pad follows, and the empty
    // partitions in {0, 9, 0} must neither end the element early nor add bytes.
    const Case cases[] = {{{5}}, {{0}}, {{32767}}, {{32766, 32766, 5}}, {{3, 1, 7}}, {{0, 9, 0}}};
    for (const Case& c : cases) {
        std::vector<Bytes> parts;
        Bytes whole;
        unsigned seed = 0;
        for (std::size_t n : c.parts) {
            // A new seed for each partition gives each its own bytes, so swapped or repeated
            // partitions would show.
            parts.push_back(pattern(n, seed++));
            whole.insert(whole.end(), parts.back().begin(), parts.back().end());
        }
        Bytes file = concat(
            {begin_metafile(), long_element(4, 7, parts), short_element(5, 3, {0, 9}), end_metafile()});
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(100000)}) {
            SCOPED_TRACE(testing::Message() << c.parts.size() << " partitions, chunk " << chunk);
            dara_source_state src = fresh_source(file, chunk);
            int status;
            std::vector<Element> e = read_all(&src, &status);
            ASSERT_EQ(e.size(), 4u);
            EXPECT_EQ(e[1].cls, 4);
            EXPECT_EQ(e[1].id, 7);
            EXPECT_EQ(e[1].length, static_cast<long>(whole.size()));
            EXPECT_EQ(e[1].params, whole);
            EXPECT_EQ(e[2].cls, 5);  // the pad after an odd total was stepped over
            EXPECT_EQ(e[2].params, (Bytes{0, 9}));
        }
    }
    release_reader();
}

TEST(BinaryReader, GrowsTheBufferByWholeBlocks) {
    // 32,766 + 32,766 + 5 = 65,537 bytes, one more than two blocks of 32,768 hold.
    Bytes file =
        concat({begin_metafile(), long_element(4, 1, {pattern(32766, 1), pattern(32766, 2), pattern(5, 3)}),
                end_metafile()});
    dara_source_state src = fresh_source(file, 4096);
    int cls, id;
    long len;
    dara_item* item;
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &item), 0);
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &item), 0);
    EXPECT_EQ(len, 65537);
    // An element gathered by the reader appears as a single run: all bytes remain and no further
    // partition is announced, although the input had three.
    EXPECT_EQ(item->remaining, 65537);
    EXPECT_EQ(item->more, 0);
    EXPECT_EQ(item->encoding, DARA_BINARY);
    EXPECT_EQ(item->end - item->cursor, 65537);
    // The block of the element buffer: 98,304 bytes.
    DaraMemStats stats = Dara_mem_stats();
    // Memory is counted in four-byte words, and 98,304 is 3 x 32,768, the first multiple that
    // holds 65,537 bytes. The figures must be taken before release_reader.
    EXPECT_GE(stats.words_in_use * 4, 98304u);
    release_reader();
}

TEST(BinaryReader, FramingErrorsAreReported) {
    struct Case {
        const char* name;
        Bytes tail;
        const char* message;
    };
    // Each tail stops inside a different part of an element. 0x4025 is class 4, id 1 with 5
    // parameter bytes, of which 4 are there; 0x4023 has its 3 bytes but lacks the pad, which is
    // reported like missing data. 0x403F is the long form, and 0x8002 a partition of 2 bytes with
    // another to follow.
    const Case cases[] = {
        {"header cut", {0x40}, "CGM Syntax error, code 1"},
        {"long-form word cut", {0x40, 0x3F, 0x00}, "CGM Syntax error, code 2"},
        {"data cut", {0x40, 0x25, 1, 2, 3, 4}, "CGM Syntax error, code 3 (-1)"},
        {"pad cut", {0x40, 0x23, 1, 2, 3}, "CGM Syntax error, code 3 (-1)"},
        {"partition header cut", {0x40, 0x3F, 0x80, 0x02, 1, 2, 0x00}, "CGM Syntax error, code 4"},
        {"partition data cut",
         {0x40, 0x3F, 0x80, 0x02, 1, 2, 0x00, 0x04, 9},
         "CGM Syntax error, code 3 (-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy the
        // check. The broken element itself is not delivered: only BEGIN METAFILE counts.
        LogCapture log;
        dara_source_state src = fresh_source(concat({begin_metafile(), c.tail}), 1);
        int status;
        std::vector<Element> e = read_all(&src, &status);
        EXPECT_EQ(e.size(), 1u);
        EXPECT_EQ(status, DARA_READ_ERROR);
        EXPECT_TRUE(log.saw(c.message));
    }
    release_reader();
}

TEST(BinaryReader, EndOfDataAndEmptySource) {
    LogCapture log;
    // A source without a single byte is a read error, unlike one with nothing but blanks, which is
    // reported as not being a CGM.
    dara_source_state src = fresh_source(Bytes{}, 1);
    int cls, id;
    long len;
    dara_item* item;
    EXPECT_EQ(get_cgm_item(&src, &cls, &id, &len, &item), DARA_READ_ERROR);
    EXPECT_TRUE(log.saw("CGM File Read Error!"));
    release_reader();
}

TEST(Reader, RecognisesTheEncodingOnTheFirstElement) {
    struct Case {
        const char* name;
        Bytes data;
        int status;
        int encoding;
    };
    // The first byte alone does not settle the encoding. An empty binary BEGIN METAFILE is 0x00
    // 0x20, a NUL and a blank, while clear text may also start with a NUL; there 0x00 'B' would
    // read as the binary word 0x0042, class 0, id 2. A valid element of either encoding is still
    // refused if it is not BEGIN METAFILE.
    const Case cases[] = {
        {"binary, empty BEGIN METAFILE", concat({short_element(0, 1, {}), end_metafile()}), 0, DARA_BINARY},
        {"binary, long-form BEGIN METAFILE", concat({long_element(0, 1, {{2, 'h', 'i'}}), end_metafile()}), 0,
         DARA_BINARY},
        {"clear text after comments and blank lines",
         Bytes{'%', ' ', 'x', '%', '\n', '\n', 'B', 'E', 'G', 'M', 'F', ';'}, 0, DARA_CLEAR_TEXT},
        {"clear text with a leading NUL", Bytes{0, 'B', 'E', 'G', 'M', 'F', ';'}, 0, DARA_CLEAR_TEXT},
        {"clear text starting with MFVERSION",
         Bytes{'M', 'F', 'V', 'E', 'R', 'S', 'I', 'O', 'N', ' ', '1', ';'}, DARA_READ_NOT_CGM, -1},
        {"binary METAFILE VERSION first", short_element(1, 1, {0, 1}), DARA_READ_NOT_CGM, -1},
        {"nothing but blanks", Bytes{' ', '\n', ' '}, DARA_READ_NOT_CGM, -1},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : kChunkSizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
            LogCapture log;
            dara_source_state src = fresh_source(c.data, chunk);
            int cls, id;
            long len;
            // The item is looked at only after a status of 0, so it starts as null for the refused
            // cases.
            dara_item* item = nullptr;
            int rc = get_cgm_item(&src, &cls, &id, &len, &item);
            EXPECT_EQ(rc, c.status);
            if (rc == 0) {
                EXPECT_EQ(cls, 0);
                EXPECT_EQ(id, 1);
                EXPECT_EQ(item->encoding, c.encoding);
            } else {
                EXPECT_TRUE(
                    log.saw("CGM Syntax error, Begin Metafile missing or Not Binary or Cleartext Encoding"));
            }
        }
    }
    release_reader();
}

// --- clear text ------------------------------------------------------------------

struct CtCase {
    const char* text;  // one element behind "BEGMF 'x';"
    int cls, id;
    // The parameter text as the reader hands it over: without the blanks right behind the keyword
    // and without the closing ';' or '/'.
    const char* params;
    // The number of parameters, not of characters: "(0,0) (10,10)" counts 4, and a quoted string
    // counts 1 even with a doubled quote in it.
    long count;
};

TEST(ClearTextReader, TokenizerTable) {
    // A comment is replaced by one blank, so values on both sides cannot run together: "1 % note %
    // 2" becomes "1   2" with three blanks. Inside a comment ';' and quotes mean nothing, and
    // inside quotes ';' and '%' are plain text. Keywords match in either case and without regard
    // to '_' or '$'; an unknown one gives class and id -1 but still delivers its parameters.
    const CtCase cases[] = {
        {"LINE 0 0 10 10;", 4, 1, "0 0 10 10", 4},
        {"LINE (0,0) (10,10);", 4, 1, "(0,0) (10,10)", 4},
        {"line\t-1,-2\n 3 4 /", 4, 1, "-1,-2\n 3 4 ", 4},
        {"TEXT 0 0 final 'it''s';", 4, 4, "0 0 final 'it''s'", 4},
        {"TEXT 0 0 final \"a;b%c\";", 4, 4, "0 0 final \"a;b%c\"", 4},
        {"MFDESC 'a' % comment; ' % \"b\";", 1, 2, "'a'   \"b\"", 2},
        {"LINE 1 % note % 2;", 4, 1, "1   2", 2},
        {"BEG_MF 'n';", 0, 1, "'n'", 1},
        {"beg$mf;", 0, 1, "", 0},
        {"BegMF;", 0, 1, "", 0},
        {"SYMBOLLIBLIST 'a';", 1, 23, "'a'", 1},
        {"ENDMFDEFAULTS;", 1, 12, "", 0},
        {"INCRLINE 1 2;", 4, 1, "1 2", 2},
        {"FROBNICATE 1 2;", -1, -1, "1 2", 2},
        {"ENDMF;", 0, 2, "", 0},
        {"LINE'a'b;", 4, 1, "'a'b", 1},
    };
    for (const CtCase& c : cases) {
        for (std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << c.text << " chunk " << chunk);
            dara_source_state src = fresh_source(std::string("BEGMF 'x';\n") + c.text, chunk);
            int status;
            std::vector<Element> e = read_all(&src, &status);
            ASSERT_EQ(e.size(), 2u);
            EXPECT_EQ(status, DARA_READ_ERROR);  // no keyword before the end: no empty element
            EXPECT_EQ(e[1].cls, c.cls);
            EXPECT_EQ(e[1].id, c.id);
            EXPECT_EQ(std::string(e[1].params.begin(), e[1].params.end()), c.params);
            EXPECT_EQ(e[1].count, c.count);
        }
    }
    release_reader();
}

TEST(ClearTextReader, DefaultsReplacementBodyIsKeptRaw) {
    dara_source_state src =
        fresh_source("BEGMF 'x'; BEGMFDEFAULTS; LineWidth 2; ENDMFDEFAULTS; LINE 1 2;", 3);
    int status;
    std::vector<Element> e = read_all(&src, &status);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].cls, 1);
    EXPECT_EQ(e[1].id, 12);
    // The body comes as one element, up to and including the end keyword and its terminator, with
    // letters outside quotes and comments made upper case. Unlike ordinary parameters it keeps its
    // leading blank.
    EXPECT_EQ(std::string(e[1].params.begin(), e[1].params.end()), " LINEWIDTH 2; ENDMFDEFAULTS;");
    EXPECT_EQ(e[2].cls, 4);
    release_reader();

    // A quoted or commented end keyword does not end the body; strings keep
    // their case; the keyword may be spelt with '_'.
    struct Case {
        const char* body;
        const char* kept;
    } cases[] = {
        {" CharSetList 1 'ENDMFDEFAULTS;x'; ENDMFDEFAULTS;",
         " CHARSETLIST 1 'ENDMFDEFAULTS;x'; ENDMFDEFAULTS;"},
        {" %endmfdefaults;% FontList \"Helv;\"\"ENDMFDEFAULTS\"; End_MF_Defaults;",
         " %endmfdefaults;% FONTLIST \"Helv;\"\"ENDMFDEFAULTS\"; END_MF_DEFAULTS;"},
        {" LineWidth 2; NOTENDMFDEFAULTS; ENDMFDEFAULTS /",
         " LINEWIDTH 2; NOTENDMFDEFAULTS; ENDMFDEFAULTS /"},
    };
    // Three elements in each case show that the body ended at the right place: one that stopped
    // early would leave its tail to be read as further elements, and one that ran on would swallow
    // the LINE. NOTENDMFDEFAULTS checks that the end keyword must match as a whole word.
    for (const auto& c : cases) {
        std::string input = std::string("BEGMF 'x'; BEGMFDEFAULTS;") + c.body + " LINE 1 2;";
        src = fresh_source(input.c_str(), 5);
        e = read_all(&src, &status);
        ASSERT_EQ(e.size(), 3u) << c.body;
        EXPECT_EQ(std::string(e[1].params.begin(), e[1].params.end()), c.kept);
        EXPECT_EQ(e[2].cls, 4);
        release_reader();
    }
}

TEST(ClearTextReader, LongKeywordIsCutAndUnknown) {
    // The keyword is longer than the reader keeps. It must come out as unknown, not as BEGMF, and
    // the reader must still find its end so that ENDMF follows.
    std::string keyword(300, 'A');
    keyword.replace(0, 5, "BEGMF");  // a known prefix does not make it known
    dara_source_state src = fresh_source("BEGMF;" + keyword + " 1;ENDMF;", 2);
    int status;
    std::vector<Element> e = read_all(&src, &status);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].cls, -1);
    EXPECT_EQ(e[1].id, -1);
    EXPECT_EQ(e[2].cls, 0);
    EXPECT_EQ(e[2].id, 2);
    release_reader();
}

TEST(ClearTextReader, LongElementGrowsAndStaysTerminated) {
    std::string text = "BEGMF;LINE";
    // Each hundred numbers take 10 x 2 + 90 x 3 = 290 characters, so 20,000 of them make about
    // 58,000, more than one block of 32,768.
    for (int i = 0; i < 20000; ++i) text += " " + std::to_string(i % 100);
    text += ";ENDMF;";
    dara_source_state src = fresh_source(text, 4096);
    int cls, id;
    long len;
    dara_item* item;
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &item), 0);
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &item), 0);
    EXPECT_EQ(cls, 4);
    EXPECT_GT(len, 32768);
    EXPECT_EQ(item->count, 20000);
    // The byte behind the text is zero and is not counted in len; strlen then shows that no other
    // zero was left in the text where the buffer grew.
    EXPECT_EQ(item->cursor[len], 0);
    EXPECT_EQ(static_cast<long>(std::strlen(reinterpret_cast<char*>(item->cursor))), len);
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &item), 0);
    EXPECT_EQ(id, 2);
    release_reader();
}

TEST(ClearTextReader, KeywordLookup) {
    struct Case {
        const char* keyword;
        int cls, id;
    };
    // The lookup wants the exact upper-case spelling: "begmf" fails here although the reader
    // accepts it, because the reader folds the keyword first. "LINEX" shows that a known beginning
    // is not enough.
    const Case cases[] = {
        {"BEGMF", 0, 1},           {"ENDAPS", 0, 23},    {"PICDIR", 1, 24},    {"APSDIR", 2, 20},
        {"TRANSPCELLCOLR", 3, 20}, {"TILE", 4, 29},      {"SYMBOLORI", 5, 51}, {"ESCAPE", 6, 1},
        {"APPLDATA", 7, 2},        {"SEGPICKPRI", 8, 7}, {"APSATTR", 9, 1},    {"INCRPOLYGONSET", 4, 8},
        {"begmf", -1, -1},         {"", -1, -1},         {"LINEX", -1, -1}};
    for (const Case& c : cases) {
        // 99 is no valid answer, so a lookup that left either output unset would be noticed, also
        // for unknown keywords, which must give -1.
        int cls = 99, id = 99;
        dara_ct_keyword(c.keyword, &cls, &id);
        EXPECT_EQ(cls, c.cls) << c.keyword;
        EXPECT_EQ(id, c.id) << c.keyword;
    }
}

// --- headers held in memory --------------------------------------------------------

TEST(DecodeHeader, ShortAndLongForms) {
    // 0x2024 is class 2, id 1, length 4. The item's cursor points into the caller's bytes behind
    // the header, so those bytes must outlive the item.
    Bytes short_form = {0x20, 0x24, 1, 2, 3, 4};
    long total, len;
    int cls, id;
    dara_item* it = dara_decode_header(short_form.data(), 6, &total, &cls, &id, &len);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(cls, 2);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(total, 6);
    EXPECT_EQ(it->cursor, short_form.data() + 2);
    EXPECT_EQ(it->remaining, 4);

    Bytes two = long_element(5, 3, {{1, 2, 3}, {4, 5}});
    it = dara_decode_header(two.data(), static_cast<long>(two.size()), &total, &cls, &id, &len);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(cls, 5);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(total, 2 + 2 + 3 + 2 + 2);
    // The partitions are not gathered here, unlike in get_cgm_item: the item covers the 3 bytes of
    // the first one and announces more, while len already gives the sum, 5.
    EXPECT_EQ(it->remaining, 3);
    EXPECT_EQ(it->more, 1);

    // Truncated in memory: refused or clipped, never read beyond.
    EXPECT_EQ(dara_decode_header(two.data(), 1, &total, &cls, &id, &len), nullptr);
    // The second partition word occupies bytes 7 and 8 and its data bytes 9 and 10. A limit of 8
    // cuts the word in half, so there is no result; a limit of 10 leaves one of the two data
    // bytes, and len becomes 3 + 1 = 4.
    EXPECT_EQ(dara_decode_header(two.data(), 3, &total, &cls, &id, &len), nullptr);
    EXPECT_EQ(dara_decode_header(two.data(), 8, &total, &cls, &id, &len), nullptr);  // second header missing
    it = dara_decode_header(two.data(), 10, &total, &cls, &id, &len);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(total, 10);
}

// --- names and texts -------------------------------------------------------------------

TEST(Names, ElementNames) {
    struct Case {
        int cls, id;
        const char* name;
    };
    // Inside a class, an id the table covers without a name is UNUSED, and an id outside the
    // table, negative ones included, is UNKNOWN. Class 9 gets the bad-class text although the
    // keyword lookup knows APSATTR there.
    const Case cases[] = {{0, 1, "BEGIN METAFILE"},
                          {0, 11, "UNUSED CLASS 1 ELEMENT"},
                          {0, 21, "UNKNOWN CLASS 0 ELEMENT"},
                          {1, 21, "FONT PROPERITES"},
                          {1, 24, "UNKNOWN CLASS 1 ELEMENT"},
                          {3, 14, "UNUSED CLASS 3 ELEMENT"},
                          {4, 16, "CIRCULAR ARC ARC-CENTRE CLOSE"},
                          {4, 29, "TILE"},
                          {5, 51, "SYMBOL ORIENTATION"},
                          {5, -3, "UNKNOWN CLASS 5 ELEMENT"},
                          {8, 7, "SEGMENT PICK PRIORITY"},
                          {9, 1, "See ANSI/ISO Standard, bad class value"},
                          {-1, -1, "See ANSI/ISO Standard, bad class value"}};
    for (const Case& c : cases) {
        const char* name = nullptr;
        dara_element_name(c.cls, c.id, &name);
        EXPECT_STREQ(name, c.name) << c.cls << "/" << c.id;
    }
}

TEST(Names, ErrorTexts) {
    struct Case {
        long code;
        const char* text;
    };
    // The texts are compared character by character, so the blank at the end of number 8 counts. A
    // code without a text gets one with its number in it, negative codes too.
    const Case cases[] = {{0, "NO_ERROR"},
                          {8, "improper state: should be GKOP, WSOP, WSAC, or SGOP "},
                          {100, "number of points is invalid"},
                          {180, "specified function is not supported"},
                          {308, "arithmetic error has occurred"},
                          {301, "out of memory: an element needs more storage than can be had"},
                          {309, "error 309 unknown - see ANSI/ISO standard"},
                          {-4, "error -4 unknown - see ANSI/ISO standard"}};
    for (const Case& c : cases) {
        const char* text = nullptr;
        dara_error_text(c.code, &text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
