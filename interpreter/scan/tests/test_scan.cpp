/*
 * Builds small metafiles in memory, in the binary and the clear-text encoding, and checks what
 * cgm_scan_file and cgm_scan_picture_places report about them. A test joins encoded elements or
 * text, has the fixture write them to a file, scans that file and compares result code, extent,
 * scale, strings, byte offsets and log messages. The encoders work from a decoder state, so a test
 * that changes a precision or the VDC type must put the matching descriptor elements into the file
 * as well. A LogCapture has to exist before the scan whose messages are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "interpreter/reader/dara_decode.h"
#include "interpreter/scan/cgm_scan.h"
#include "interpreter/scan/tests/scan_support.h"

using namespace scan_test;
using reader_test::concat;
using reader_test::LogCapture;
using reader_test::short_element;

namespace {

// Receives the outputs of one cgm_scan_file call. The start values -99 and -1 differ from the
// results the tests expect, so an output that the scan leaves unwritten shows up in the
// comparison.
struct Scan {
    int result = -99;
    double extent[4] = {-1, -1, -1, -1};
    int found = 0;
    int mode = 0;
    double mm = -1;
    int encoding = -1;
    ScanStrings strings;
};

// Passes a pointer for each output, so the scan has to fill them all. Pictures count from 1: with
// three pictures in the file, 2 asks for the middle one.
void scan(const std::string& path, int picture, Scan* s) {
    s->result =
        cgm_scan_file(path.c_str(), picture, s->extent, &s->found, &s->mode, &s->mm, &s->strings.description,
                      s->strings.fonts, &s->strings.font_count, &s->encoding);
}

// Compares the corners in the order x1, y1, x2, y2. EXPECT_DOUBLE_EQ allows only a few units in
// the last place, so test extents should be numbers that the encoded precision holds exactly.
void expect_extent(const Scan& s, double x1, double y1, double x2, double y2) {
    EXPECT_DOUBLE_EQ(s.extent[0], x1);
    EXPECT_DOUBLE_EQ(s.extent[1], y1);
    EXPECT_DOUBLE_EQ(s.extent[2], x2);
    EXPECT_DOUBLE_EQ(s.extent[3], y2);
}

// A picture with an optional VDC EXTENT and SCALING MODE in front of its body.
Bytes picture(const std::string& name, const Bytes& descriptor) {
    // The descriptor has to stand before BEGIN PICTURE BODY, because the scan stops there. With an
    // empty descriptor the picture has no extent of its own, and the scan falls back to the
    // metafile's defaults or to the extent of the VDC type. The one body element is a polyline
    // from (1,2) to (3,4).
    return concat({begin_pic(name), descriptor, begin_body(), short_element(4, 1, {0, 1, 0, 2, 0, 3, 0, 4}),
                   end_pic()});
}

// The start state with real VDC in fixed point of 9 whole and 23 fraction bits.
dara_ds_t real_vdc_ds() {
    // Form 0 with the pair 9 and 23 is the 32-bit floating format. An extent encoded with this
    // state reads back correctly only in a file whose descriptor says the same, with VDC TYPE 1
    // and VDC REAL PRECISION 0, 9, 23.
    dara_ds_t ds = start_ds();
    ds.vdc_type = 1;
    ds.vdc_real_form = 0;
    ds.vdc_real_whole = 9;
    ds.vdc_real_frac = 23;
    return ds;
}

// Encodes a VDC EXTENT element. The state must match the precisions in force where the element
// will stand in the file; the default fits a metafile that changes none of them.
Bytes extent_of(std::initializer_list<double> v, dara_ds_t ds = start_ds()) {
    return Enc(2, 6, ds).vdc(v);
}

// Both file() overloads write the same m.cgm in the test's own directory and return its path. A
// later call replaces the content, so scan a file before the next one is made.
class ScanTest : public ::testing::Test {
protected:
    TestDir dir;
    std::string file(const Bytes& data) {
        std::string path = dir.file("m.cgm");
        write_file(path, data);
        return path;
    }
    std::string file(const std::string& text) { return file(Bytes(text.begin(), text.end())); }
};

// --- binary ----------------------------------------------------------------------

TEST_F(ScanTest, BinaryThreePicturesDescriptionAndFonts) {
    // The wanted picture is the middle one, so taking the first or the last extent by mistake
    // would fail. The empty second font name checks that such a name keeps its place in the list.
    Bytes mf =
        concat({begin_mf(), Enc(1, 2).s("a plan"), Enc(1, 13).s("Helvetica").s("").s("Courier"),
                picture("one", extent_of({0, 0, 100, 100})), picture("two", extent_of({-5, -6, 700, 800})),
                picture("three", extent_of({1, 2, 3, 4})), end_mf()});
    Scan s;
    scan(file(mf), 2, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    EXPECT_EQ(s.encoding, 0);
    EXPECT_EQ(s.found, 1);
    expect_extent(s, -5, -6, 700, 800);
    EXPECT_EQ(s.mode, 0);
    // The default scale is 203.2 divided by the largest absolute coordinate of the extent. For -5
    // -6 700 800 that is 800, not the height of 806.
    EXPECT_DOUBLE_EQ(s.mm, 203.2 / 800);
    EXPECT_EQ(u16(s.strings.description), u"a plan");
    ASSERT_EQ(s.strings.font_count, 3);
    EXPECT_EQ(u16(s.strings.fonts[0]), u"Helvetica");
    // An empty name has to arrive as an empty string, not as a null pointer, so that the index of
    // Courier stays 2.
    ASSERT_NE(s.strings.fonts[1], nullptr);
    EXPECT_EQ(u16(s.strings.fonts[1]), u"");
    EXPECT_EQ(u16(s.strings.fonts[2]), u"Courier");
}

// Covers how extent and scale fall back. The found flag tells that a VDC EXTENT was there, even
// one of all zeros whose values are then replaced by 0 0 32767 32767 for integer VDC or 0 0 1 1
// for real VDC. In the same way mode is 1 as soon as a SCALING MODE was read, also for the
// abstract kind.
TEST_F(ScanTest, ExtentAndScaleCases) {
    const dara_ds_t real_ds = real_vdc_ds();
    // VDC TYPE real, then VDC REAL PRECISION as 32-bit floating: the descriptor that makes extents
    // encoded with real_ds readable.
    Bytes real_vdc = concat({Enc(1, 3).i({1}), Enc(3, 2).i({0}).i({9, 23})});
    struct Case {
        const char* what;
        Bytes descriptor;
        Bytes picture_descriptor;
        int found, mode;
        double extent[4];
        double mm;
    };
    // A metric factor is read as a 32-bit float, hence the cast of 0.1. The factor 0.00001 is not
    // used: the scale becomes 203.2 / 10000 = 0.02032, as if none were given. An infinite factor
    // gives 1.0 and not the 20.32 that its extent of 10 would yield. For the abstract extent -300
    // 0 200 100 the divisor is 300, the largest absolute coordinate, and not the width of 500.
    const Case cases[] = {
        {"no extent, integer VDC", {}, {}, 0, 0, {0, 0, 32767, 32767}, 203.2 / 32767},
        {"zero extent, real VDC", real_vdc, extent_of({0, 0, 0, 0}, real_ds), 1, 0, {0, 0, 1, 1}, 203.2},
        {"zero extent, integer VDC", {}, extent_of({0, 0, 0, 0}), 1, 0, {0, 0, 32767, 32767}, 203.2 / 32767},
        {"no extent, real VDC", real_vdc, {}, 0, 0, {0, 0, 1, 1}, 203.2},
        {"metric 0.1",
         {},
         concat({extent_of({0, 0, 10000, 8000}), Enc(2, 1).i({1}).f(0.1)}),
         1,
         1,
         {0, 0, 10000, 8000},
         static_cast<float>(0.1)},
        {"metric 0.00001",
         {},
         concat({extent_of({0, 0, 10000, 8000}), Enc(2, 1).i({1}).f(0.00001)}),
         1,
         1,
         {0, 0, 10000, 8000},
         203.2 / 10000},
        {"abstract",
         {},
         concat({extent_of({-300, 0, 200, 100}), Enc(2, 1).i({0})}),
         1,
         1,
         {-300, 0, 200, 100},
         203.2 / 300},
        {"metric 0.5 under 64-bit reals: the factor is still a 32-bit float",
         Enc(1, 5).i({0}).i({12, 52}),
         concat({extent_of({0, 0, 10000, 8000}), Enc(2, 1).i({1}).f(0.5)}),
         1,
         1,
         {0, 0, 10000, 8000},
         0.5},
        {"infinite factor",
         {},
         concat({extent_of({0, 0, 10, 10}), Enc(2, 1).i({1}).f(INFINITY)}),
         1,
         1,
         {0, 0, 10, 10},
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan s;
        // The case's descriptor goes in front of the picture, so that its types and precisions are
        // in force when the extent is decoded.
        scan(file(concat({begin_mf(), c.descriptor, picture("p", c.picture_descriptor), end_mf()})), 1, &s);
        EXPECT_EQ(s.result, CGM_SCAN_OK);
        EXPECT_EQ(s.found, c.found);
        EXPECT_EQ(s.mode, c.mode);
        expect_extent(s, c.extent[0], c.extent[1], c.extent[2], c.extent[3]);
        EXPECT_NEAR(s.mm, c.mm, 1e-12);
    }
}

// Asking for picture 5 of 3 is not an error. The result stays OK, the log gives the real count,
// and the outputs fall back to the defaults instead of keeping the last picture's 0 0 9 9.
TEST_F(ScanTest, FewerPicturesThanWanted) {
    Bytes mf = concat({begin_mf(), picture("1", extent_of({0, 0, 5, 5})), picture("2", {}),
                       picture("3", extent_of({0, 0, 9, 9})), end_mf()});
    LogCapture log;
    Scan s;
    scan(file(mf), 5, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    EXPECT_TRUE(log.saw("there are only 3 pictures in the cgm file"));
    EXPECT_EQ(s.found, 0);
    EXPECT_EQ(s.mode, 0);
    expect_extent(s, 0, 0, 32767, 32767);
}

TEST_F(ScanTest, DefaultsReplacementBodies) {
    // 1,500 bytes: a VDC EXTENT and a no-op of filler; then 600 bytes that do not fit.
    Bytes extent = extent_of({10, 20, 30, 40});
    // The 4 taken off is the header word and the length word of a long-form element, so extent and
    // filler together make exactly 1,500 bytes.
    Bytes filler1 = Enc(0, 0).raw(Bytes(1500 - extent.size() - 4, 7));
    Bytes body1 = concat({extent, filler1});
    ASSERT_EQ(body1.size(), 1500u);
    Bytes extent2 = extent_of({1, 1, 2, 2});
    Bytes body2 = concat({extent2, Enc(0, 0).raw(Bytes(600 - extent2.size() - 4, 9))});
    ASSERT_EQ(body2.size(), 600u);
    Bytes mf = concat({begin_mf(), Enc(1, 12).raw(body1), Enc(1, 12).raw(body2), picture("p", {}), end_mf()});
    LogCapture log;
    Scan s;
    scan(file(mf), 1, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    // The count in the message is the size of the refused body alone, not the sum of 2,100. The
    // refused body is dropped whole: its extent 1 1 2 2 stands at the front, yet it must not
    // replace the one from the first body.
    EXPECT_TRUE(log.saw(" Defaults replacement list exceeds space, count=600"));
    // An extent that comes from the defaults replacement counts as found, though the picture
    // itself has none.
    EXPECT_EQ(s.found, 1);
    expect_extent(s, 10, 20, 30, 40);
}

// Feeds precision and type elements to the scan, valid and invalid. A value that is refused ends
// the scan with CGM_SCAN_BAD_DATA, while an accepted one shows by the scale that the extent was
// still decoded properly.
TEST_F(ScanTest, PrecisionElements) {
    struct Case {
        const char* what;
        Bytes descriptor;
        int result;
        double mm;  // when the scan succeeds
    };
    // State for the elements that follow INTEGER PRECISION 32: integers take four bytes, while VDC
    // stay at 16 bits.
    dara_ds_t ds32 = start_ds();
    ds32.int_prec = 32;
    ds32.vdc_int_prec = 16;
    // The value 16 << 16 written as a 32-bit integer is the bytes 00 10 00 00. The scan has to
    // take 16 from the first two of them: only with 16-bit VDC does the extent 0 0 100 50 read
    // back and give 203.2 / 100. That case brings its own picture in front of the common one, so
    // picture 1 is its own.
    const Case cases[] = {
        {"real fixed 16/32 refused", Enc(1, 5).i({1}).i({16, 32}), CGM_SCAN_BAD_DATA, 0},
        {"VDC real fixed 32/32 taken", Enc(3, 2).i({1}).i({32, 32}), CGM_SCAN_OK, 203.2 / 32767},
        {"VDC integer 16 << 16 with integer precision 32",
         concat({Enc(1, 4).i({32}), Enc(3, 1, ds32).i({16 << 16}, 32),
                 picture("p", extent_of({0, 0, 100, 50}, ds32))}),
         CGM_SCAN_OK, 203.2 / 100},
        {"VDC integer 8 refused", Enc(3, 1).i({8}), CGM_SCAN_BAD_DATA, 0},
        {"integer precision 12 refused", Enc(1, 4).i({12}), CGM_SCAN_BAD_DATA, 0},
        {"VDC type 2 refused", Enc(1, 3).i({2}), CGM_SCAN_BAD_DATA, 0},
        {"colour precision 16 taken", Enc(1, 7).i({16}), CGM_SCAN_OK, 203.2 / 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Scan s;
        scan(file(concat({begin_mf(), c.descriptor, picture("q", {}), end_mf()})), 1, &s);
        EXPECT_EQ(s.result, c.result);
        if (c.result == CGM_SCAN_OK) {
            EXPECT_NEAR(s.mm, c.mm, 1e-9);
        } else {
            // Both messages belong to a refusal: the first names the failed element update, the
            // second the end of the whole scan. The extent still holds the integer default and not
            // the start values of -1.
            EXPECT_TRUE(log.saw("Format update failed!"));
            EXPECT_TRUE(log.saw("Error while parsing the cgm file"));
            expect_extent(s, 0, 0, 32767, 32767);
        }
    }
}

// VDC REAL PRECISION is stored whatever pair it holds, as the interpreter
// takes such a metafile; real VDC of a pair the decoders do not know is not
// read, so the picture's extent stays unset.
TEST_F(ScanTest, VdcRealPrecisionIsStoredUnchecked) {
    const Bytes real_type = Enc(1, 3).i({1});
    // Sixteen bytes are the size of four 32-bit values. Decoded as IEEE floats each would be about
    // 12.08, so a scan that read them in spite of the unknown pair would set the found flag.
    const Bytes raw_extent = Enc(2, 6).raw(Bytes(16, 0x41));
    struct Case {
        const char* what;
        Bytes descriptor;
        Bytes picture_descriptor;
        int found;
        double x2;
        double mm;
    };
    // The precision element comes before the VDC type in some cases and behind it in others, since
    // either order can bring an unknown pair together with real VDC. The largest and lowest bit
    // counts need INTEGER PRECISION 32 to be written at all, and adding such a pair in a 32-bit
    // int would overflow. With integer VDC the pair does not matter and the extent 0 0 400 200 is
    // read as usual.
    const Case cases[] = {
        {"floating 10/20, integer VDC", Enc(3, 2).i({0}).i({10, 20}), extent_of({0, 0, 400, 200}), 1, 400,
         203.2 / 400},
        {"floating 10/20, real VDC", concat({real_type, Enc(3, 2).i({0}).i({10, 20})}), raw_extent, 0, 1,
         203.2},
        {"form 7", concat({Enc(3, 2).i({7}).i({32, 32}), real_type}), raw_extent, 0, 1, 203.2},
        {"largest bit counts, then real VDC",
         concat({Enc(1, 4).i({32}), Enc(3, 2).i({1}).i({INT32_MAX, INT32_MAX}, 32), real_type}), raw_extent,
         0, 1, 203.2},
        {"real VDC, then lowest bit counts",
         concat({Enc(1, 4).i({32}), real_type, Enc(3, 2).i({0}).i({INT32_MIN, INT32_MIN}, 32)}), raw_extent,
         0, 1, 203.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Scan s;
        scan(file(concat({begin_mf(), c.descriptor, picture("p", c.picture_descriptor), end_mf()})), 1, &s);
        EXPECT_EQ(s.result, CGM_SCAN_OK);
        // The same message marks a refused element in PrecisionElements; here it must be missing,
        // because storing the pair is not a failure.
        EXPECT_FALSE(log.saw("Format update failed!"));
        EXPECT_EQ(s.found, c.found);
        // An x2 of 1 stands for the default extent of real VDC, whose y2 is 1 too; the remaining
        // case has the extent 400 by 200.
        expect_extent(s, 0, 0, c.x2, c.x2 == 1 ? 1 : 200);
        EXPECT_NEAR(s.mm, c.mm, 1e-12);
    }
}

// Of 300 names the first 256 stay and the others are dropped without failing the scan. Each name
// carries its index, so font255 in the last slot shows that no name was skipped or moved.
TEST_F(ScanTest, FontListKeepsAtMost256Names) {
    Enc fonts(1, 13);
    for (int k = 0; k < 300; ++k) fonts.s("font" + std::to_string(k));
    Scan s;
    scan(file(concat({begin_mf(), fonts.bytes(), picture("p", {}), end_mf()})), 1, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    ASSERT_EQ(s.strings.font_count, 256);
    EXPECT_EQ(u16(s.strings.fonts[255]), u"font255");
}

TEST_F(ScanTest, Utf16StringsAnnouncedByTheMetafileName) {
    // The escape sequence at the front of the metafile name switches the later strings to UTF-16
    // with the high byte first: the bytes 04 1F are U+041F. The description is built from
    // iterators because its zero bytes would end a C string.
    std::string name = "\x1b%/Lxy";
    Bytes utf16 = {0x00, 'P', 0x04, 0x1F, 0x00, '!'};  // "P", Cyrillic Pe, "!"
    Bytes mf = concat(
        {begin_mf(name), Enc(1, 2).s(std::string(utf16.begin(), utf16.end())), picture("p", {}), end_mf()});
    Scan s;
    scan(file(mf), 1, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    EXPECT_EQ(u16(s.strings.description), u"P\u041F!");
}

TEST_F(ScanTest, RefusedFiles) {
    LogCapture log;
    Scan s;
    scan(dir.file("missing.cgm"), 1, &s);
    EXPECT_EQ(s.result, CGM_SCAN_NO_FILE);
    EXPECT_TRUE(log.saw("Failed to open the cgm file"));

    struct Case {
        std::string data;
        int result;
    };
    // The single zero byte is too short for a binary header word, so it is no metafile at all. The
    // bytes 00 20 are a full header of class 0, element 1 and length 0: a BEGIN METAFILE is
    // recognised, but without its name the data are bad. Strings with a zero byte need the
    // explicit length, or they would come out empty.
    const Case cases[] = {
        {"0 BEGMF 'x';", CGM_SCAN_ZERO_BLANK},
        {"", CGM_SCAN_NOT_CGM},
        {"x", CGM_SCAN_NOT_CGM},
        {std::string("\0", 1), CGM_SCAN_NOT_CGM},
        {"LINE 1 2 3 4;\nBEGMF 'x';", CGM_SCAN_NOT_CGM},
        {"Hello, world\n", CGM_SCAN_NOT_CGM},
        {"BEGMF 'x'", CGM_SCAN_NOT_CGM},  // the data end inside the first element
        {std::string("\x00\x20", 2), CGM_SCAN_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Scan t;
        scan(file(c.data), 1, &t);
        EXPECT_EQ(t.result, c.result);
    }
}

// Cuts below two bytes leave no header word and give CGM_SCAN_NOT_CGM. From there up to the end of
// BEGIN PICTURE BODY each cut is bad data, also one that falls exactly between two elements,
// because the wanted picture was not reached.
TEST_F(ScanTest, EveryCutOfABinaryFileIsRefusedCleanly) {
    // The scan stops at the picture's BEGIN PICTURE BODY: a cut behind it is not seen.
    Bytes head =
        concat({begin_mf(), Enc(1, 2).s("d"), Enc(1, 13).s("F"), Enc(1, 12).raw(extent_of({1, 2, 3, 4})),
                begin_pic("a"), extent_of({0, 0, 5, 5}), begin_body()});
    Bytes mf = concat({head, end_pic(), end_mf()});
    for (std::size_t cut = 0; cut < mf.size(); ++cut) {
        SCOPED_TRACE(cut);
        Scan s;
        scan(file(Bytes(mf.begin(), mf.begin() + static_cast<long>(cut))), 1, &s);
        int expected = cut < 2 ? CGM_SCAN_NOT_CGM : cut < head.size() ? CGM_SCAN_BAD_DATA : CGM_SCAN_OK;
        EXPECT_EQ(s.result, expected);
        // A file recognised as binary leaves a usable extent and a positive scale in the outputs
        // even when the scan fails.
        if (expected != CGM_SCAN_NOT_CGM) {
            EXPECT_NE(s.extent[2], 0.0);
            EXPECT_GT(s.mm, 0.0);
        }
    }
}

TEST_F(ScanTest, ALengthFieldBeyondTheDataIsRefused) {
    // The word 10 5F is class 1, element 2 with the length 31, which means that a length word
    // follows. 7F FF then announces 32,767 bytes in a last partition, but only two are there.
    Bytes mf = concat({begin_mf(), Bytes{0x10, 0x5F, 0x7F, 0xFF, 'a', 'b'}});  // 32,767 bytes announced
    LogCapture log;
    Scan s;
    scan(file(mf), 1, &s);
    EXPECT_EQ(s.result, CGM_SCAN_BAD_DATA);
    // The scan's reader reports the framing error as a warning (level 100)...
    EXPECT_TRUE(log.saw("Warn:   CGM Syntax error, code 3"));
    // This check has to come before the interpreter's reader runs below, since that one logs its
    // Severe message into the same capture.
    EXPECT_FALSE(log.saw("Severe: "));

    // ... and leaves the interpreter's reader at its own level.
    dara_source_state src = reader_test::fresh_source(mf, 64);
    int cls, id;
    long length;
    dara_item* item;
    // The BEGIN METAFILE in front is whole, so the first call succeeds and only the second one
    // meets the length that cannot be filled.
    EXPECT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_OK);
    EXPECT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), DARA_READ_ERROR);
    EXPECT_TRUE(log.saw("Severe: CGM Syntax error, code 3"));
    reader_test::release_reader();
}

// --- clear text --------------------------------------------------------------------

const char* kClearText =
    "BEGMF 'plan';\n"
    "MFVERSION 1;\n"
    "MFDESC \"a \"\"quoted\"\" plan; two\";\n"
    "VDCTYPE real;\n"
    "FONTLIST 'Times', \"Arial\", 'Fo''o';\n"
    "% a comment; with ENDMF %\n"
    "BEGMFDEFAULTS;\n"
    "  VDCEXT 0 0 2.5 1.5;\n"
    "ENDMFDEFAULTS;\n"
    "BEGPIC 'one';\n"
    "BEGPICBODY;\n"
    "ENDPIC;\n"
    "BEG_PIC 'two'/\n"
    "SCALEMODE METRIC 0.1;\n"
    "VDCEXT 0 0 400 300;\n"
    "BEGPICBODY;\n"
    "TEXT 1 1 final 'ENDPIC; BEGPIC';\n"
    "ENDPIC;\n"
    "ENDMF;\n";

// Picture 1 has no extent of its own and takes 0 0 2.5 1.5 from the defaults block, which gives
// 203.2 / 2.5 = 81.28. Picture 2 sets its own extent and a metric factor, and the text in its body
// quotes ENDPIC and BEGPIC, which must not count. BEG_PIC is the same keyword as BEGPIC, and a
// slash ends an element as a semicolon does.
TEST_F(ScanTest, ClearTextPictures) {
    struct Case {
        int picture;
        int found, mode;
        double extent[4];
        double mm;
    };
    const Case cases[] = {
        {1, 1, 0, {0, 0, 2.5, 1.5}, 203.2 / 2.5},
        {2, 1, 1, {0, 0, 400, 300}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        Scan s;
        scan(file(std::string(kClearText)), c.picture, &s);
        EXPECT_EQ(s.result, CGM_SCAN_OK);
        EXPECT_EQ(s.encoding, 1);
        EXPECT_EQ(s.found, c.found);
        EXPECT_EQ(s.mode, c.mode);
        expect_extent(s, c.extent[0], c.extent[1], c.extent[2], c.extent[3]);
        // The factor 0.1 is expected as a double here; the binary cases expect it rounded to a
        // 32-bit float.
        EXPECT_NEAR(s.mm, c.mm, 1e-12);
        // A doubled quote inside a string stands for one quote character, and the semicolon inside
        // the quotes does not end the element.
        EXPECT_EQ(u16(s.strings.description), u"a \"quoted\" plan; two");
        ASSERT_EQ(s.strings.font_count, 3);
        EXPECT_EQ(u16(s.strings.fonts[0]), u"Times");
        EXPECT_EQ(u16(s.strings.fonts[1]), u"Arial");
        EXPECT_EQ(u16(s.strings.fonts[2]), u"Fo'o");
    }
    LogCapture log;
    Scan s;
    // The count of 2 shows that the keywords quoted in strings and comments were not taken for
    // elements.
    scan(file(std::string(kClearText)), 3, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    EXPECT_TRUE(log.saw("there are only 2 pictures in the cgm file"));
}

// Unlike in a binary file, running out of clear text is no error: it ends the metafile where it
// stands. Only the first element has to be whole. It is 13 characters long, so a cut at 12 is
// refused and one at 13 is accepted.
TEST_F(ScanTest, ClearTextCutAnywhereEndsTheMetafile) {
    std::string text = kClearText;
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        SCOPED_TRACE(cut);
        Scan s;
        scan(file(text.substr(0, cut)), 2, &s);
        bool has_begmf = cut >= std::string("BEGMF 'plan';").size();
        EXPECT_EQ(s.result, has_begmf ? CGM_SCAN_OK : CGM_SCAN_NOT_CGM);
    }
}

// Clear text gives precisions as value ranges, not as bit counts. The range -128 127 fits in 8
// bits and is refused for VDC integers, as the bit count 8 is in the binary encoding; -32768 32767
// is accepted.
TEST_F(ScanTest, ClearTextPrecisions) {
    struct Case {
        const char* descriptor;
        int result;
    };
    const Case cases[] = {
        {"INTEGERPREC -2147483648 2147483647;", CGM_SCAN_OK}, {"VDCINTEGERPREC -32768 32767;", CGM_SCAN_OK},
        {"VDCINTEGERPREC -128 127;", CGM_SCAN_BAD_DATA},      {"REALPREC -511 511 7;", CGM_SCAN_OK},
        {"VDCREALPREC -32767.0 32767.0 4;", CGM_SCAN_OK},     {"VDCTYPE unknown;", CGM_SCAN_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        Scan s;
        scan(file(std::string("BEGMF 'x';\n") + c.descriptor +
                  "\nBEGPIC 'p';\nBEGPICBODY;\nENDPIC;\nENDMF;\n"),
             1, &s);
        EXPECT_EQ(s.result, c.result);
    }
}

// --- shared pieces ---------------------------------------------------------------

TEST(ScanShared, PrecisionHelpers) {
    // The arguments are form, whole bits and fraction bits. Floating form 0 goes with 9/23 or
    // 12/52 and fixed form 1 with 16/16 or 32/32; a pair taken from the other form is refused, and
    // so is an unknown form.
    EXPECT_TRUE(dara_real_prec_ok(0, 9, 23));
    EXPECT_TRUE(dara_real_prec_ok(0, 12, 52));
    EXPECT_TRUE(dara_real_prec_ok(1, 16, 16));
    EXPECT_TRUE(dara_real_prec_ok(1, 32, 32));
    EXPECT_FALSE(dara_real_prec_ok(1, 16, 32));
    EXPECT_FALSE(dara_real_prec_ok(0, 16, 16));
    EXPECT_FALSE(dara_real_prec_ok(2, 9, 23));
    // The result comes in steps of 8 bits and depends on the size of the number, whatever its
    // sign: -256 still gives 8, 257 gives 16 and 65537 already needs 24.
    EXPECT_EQ(dara_prec_bits(-256), 8);
    EXPECT_EQ(dara_prec_bits(257), 16);
    EXPECT_EQ(dara_prec_bits(-32768), 16);
    EXPECT_EQ(dara_prec_bits(65537), 24);
    EXPECT_EQ(dara_prec_bits(2147483647.0), 32);
}

// A scan between two elements of the interpreter's own reading leaves that
// reading where it was.
TEST(ScanShared, TheInterpretersReaderIsLeftAlone) {
    TestDir dir;
    std::string path = dir.file("s.cgm");
    write_file(path, concat({begin_mf(), picture("p", {}), end_mf()}));
    std::string text = "BEGMF 'i';\nMFVERSION 3;\nENDMF;\n";
    dara_source_state src = reader_test::fresh_source(text, 5);
    int cls, id;
    long length;
    dara_item* item;
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), 0);
    EXPECT_EQ(cls, 0);
    Scan s;
    // The scan reads a binary file while the other reading is in the middle of clear text. State
    // shared between the two would show in the next item as a wrong encoding or a wrong position.
    scan(path, 1, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    EXPECT_EQ(s.encoding, 0);
    ASSERT_EQ(get_cgm_item(&src, &cls, &id, &length, &item), 0);
    // Class 1, element 1 is the MFVERSION directly behind BEGMF, so no element was lost or read
    // twice.
    EXPECT_EQ(item->encoding, DARA_CLEAR_TEXT);
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(id, 1);
    reader_test::release_reader();
}

}  // namespace

// --- picture places --------------------------------------------------------------

TEST_F(ScanTest, PicturePlacesOfBinaryFiles) {
    // The pieces are kept apart so that the expected offsets can be summed from their sizes: h is
    // the end of the descriptor, and h + o the end of the first picture.
    const Bytes head = concat({begin_mf(), Enc(1, 2).s("d")});
    const Bytes one = picture("one", extent_of({0, 0, 100, 100}));
    const Bytes two = picture("two", {});
    const Bytes three = picture("three", extent_of({1, 2, 3, 4}));
    const Bytes noop = short_element(0, 0, {});
    const long long h = static_cast<long long>(head.size());
    const long long o = static_cast<long long>(one.size()), t = static_cast<long long>(two.size());
    struct Case {
        const char* what;
        Bytes data;
        std::vector<long long> begins;
        bool complete;
        long ended;
    };
    // A walk that cannot place all pictures still returns CGM_SCAN_OK and keeps the places it has;
    // complete is then false and ended_pictures 0. The no-op word is taken with the picture behind
    // it, so that picture begins at h + o, where the no-op stands.
    const Case cases[] = {
        {"three pictures", concat({head, one, two, three, end_mf()}), {h, h + o, h + o + t}, true, 3},
        // The reader takes a bare no-op word with the element behind it.
        {"a no-op between pictures", concat({head, one, noop, two, end_mf()}), {h, h + o}, true, 2},
        {"no picture", concat({head, end_mf()}), {}, true, 0},
        {"no END METAFILE", concat({head, one, two}), {h, h + o}, false, 0},
        // A descriptor element between pictures: the pictures after it are not placed.
        {"a descriptor element between", concat({head, one, Enc(1, 2).s("x"), two, end_mf()}), {h}, false, 0},
        {"BEGIN PICTURE inside a picture", concat({head, begin_pic("a"), one, end_mf()}), {h}, false, 0},
        {"a cut element", concat({head, one, Bytes{0x10, 0x5F, 0x7F, 0xFF, 'a'}}), {h}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cgm_picture_places places;
        // The entry put in beforehand must be gone afterwards: the call replaces the list and does
        // not append to it.
        places.pictures.push_back({99, 0, 0});
        ASSERT_EQ(cgm_scan_picture_places(file(c.data).c_str(), &places), CGM_SCAN_OK);
        std::vector<long long> begins;
        for (const cgm_picture_place& p : places.pictures) begins.push_back(p.begin);
        EXPECT_EQ(begins, c.begins);
        EXPECT_EQ(places.complete, c.complete);
        EXPECT_EQ(places.ended_pictures, c.ended);
        if (!begins.empty()) {
            EXPECT_EQ(places.header_end, h);
        }
    }
    cgm_picture_places places;
    EXPECT_EQ(cgm_scan_picture_places(dir.file("missing.cgm").c_str(), &places), CGM_SCAN_NO_FILE);
    EXPECT_EQ(cgm_scan_picture_places(file(std::string("Hello, world\n")).c_str(), &places),
              CGM_SCAN_NOT_CGM);
    EXPECT_EQ(cgm_scan_picture_places(file(Bytes{}).c_str(), &places), CGM_SCAN_NOT_CGM);
}

TEST_F(ScanTest, PicturePlacesOfClearText) {
    // A picture begins at its keyword; comments and blanks in front of it
    // belong to the space between pictures.
    const std::string head = "BEGMF 'x'; MFVERSION 1;\n";
    const std::string one = "BEGPIC 'a'; BEGPICBODY; LINE (0,0) (1,1); ENDPIC;\n";
    const std::string gap = "% between %\n  ";
    const std::string text = head + one + gap + "BEGPIC 'b'; BEGPICBODY; ENDPIC;\nENDMF;\n";
    cgm_picture_places places;
    ASSERT_EQ(cgm_scan_picture_places(file(text).c_str(), &places), CGM_SCAN_OK);
    ASSERT_EQ(places.pictures.size(), 2u);
    // The header runs up to the first BEGPIC, so the line end behind MFVERSION still belongs to
    // it.
    EXPECT_EQ(places.header_end, static_cast<long long>(head.size()));
    EXPECT_EQ(places.pictures[0].begin, static_cast<long long>(head.size()));
    EXPECT_EQ(places.pictures[1].begin, static_cast<long long>(head.size() + one.size() + gap.size()));
    EXPECT_TRUE(places.complete);
    EXPECT_EQ(places.ended_pictures, 2);
}

// --- metafiles joined end to end ----------------------------------------------------

// gnuplot writes each page of a plot as a complete metafile, the metafiles one
// after the other: the scan counts on into the joined metafile, whose own
// descriptor (here real VDC) decodes its pictures, and the defaults extent of
// the first does not reach it. The description stays the first metafile's.
TEST_F(ScanTest, JoinedMetafilesCountOnWithTheirOwnDescriptor) {
    const dara_ds_t real_ds = real_vdc_ds();
    const Bytes first = concat({begin_mf("one"), Enc(1, 2).s("first"),
                                Enc(1, 12).raw(extent_of({0, 0, 100, 100})), picture("a", {}), end_mf()});
    const Bytes second =
        concat({begin_mf("two"), Enc(1, 2).s("second"), Enc(1, 3).i({1}), Enc(3, 2).i({0}).i({9, 23}),
                picture("b", extent_of({0, 0, 2, 1}, real_ds)), picture("c", {}), end_mf()});
    // The four zero bytes are two bare no-op words, which may stand between joined metafiles
    // without ending the count.
    const std::string path = file(concat({first, Bytes{0, 0, 0, 0}, second}));
    struct Case {
        int picture, found;
        double extent[4];
    };
    // Picture 1 takes the first metafile's defaults extent. Picture 2 decodes as 0 0 2 1 only if
    // the real VDC of the second descriptor is in force. Picture 3 has no extent and must get 0 0
    // 1 1, the default of real VDC, instead of the 0 0 100 100 left from the first metafile.
    const Case cases[] = {
        {1, 1, {0, 0, 100, 100}},
        {2, 1, {0, 0, 2, 1}},
        {3, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        LogCapture log;
        Scan s;
        scan(path, c.picture, &s);
        EXPECT_EQ(s.result, CGM_SCAN_OK);
        EXPECT_EQ(s.found, c.found);
        expect_extent(s, c.extent[0], c.extent[1], c.extent[2], c.extent[3]);
        EXPECT_EQ(u16(s.strings.description), u"first");
        EXPECT_FALSE(log.saw("there are only"));
    }
    LogCapture log;
    Scan s;
    scan(path, 4, &s);
    EXPECT_EQ(s.result, CGM_SCAN_OK);
    EXPECT_TRUE(log.saw("there are only 3 pictures in the cgm file"));
}

// Anything else behind an END METAFILE ends the count there, quietly.
TEST_F(ScanTest, GarbageBehindEndMetafileEndsTheCount) {
    // Among the tails, 00 27 is the header of a BEGIN METAFILE that announces 7 bytes but has only
    // one, and the last tail is a BEGIN PICTURE without a metafile around it. Neither may count as
    // a further picture or log an error.
    const Bytes one = concat({begin_mf(), picture("a", extent_of({0, 0, 5, 5})), end_mf()});
    for (const Bytes& tail :
         {Bytes{0xFF, 0xFE, 0x01}, Bytes{0, 0, 0}, Bytes{0x00, 0x27, 'x'}, begin_pic("b")}) {
        LogCapture log;
        Scan s;
        scan(file(concat({one, tail})), 2, &s);
        EXPECT_EQ(s.result, CGM_SCAN_OK);
        EXPECT_TRUE(log.saw("there are only 1 pictures in the cgm file"));
        EXPECT_FALSE(log.saw("Syntax"));
        EXPECT_FALSE(log.saw("Error"));
    }
}

// Each picture of joined metafiles is placed with its own metafile's
// descriptor; a picture that its metafile leaves open ends the placing.
TEST_F(ScanTest, PicturePlacesOfJoinedMetafiles) {
    const Bytes head = concat({begin_mf("one"), Enc(1, 2).s("d")});
    const Bytes head2 = concat({begin_mf("two"), Enc(1, 2).s("e"), Enc(1, 7).i({16})});
    const Bytes one = picture("a", {}), two = picture("b", {}), three = picture("c", {});
    const Bytes gap = {0, 0, 0x00, 0x02, 'n', 'o'};  // a bare no-op word and a no-op element
    const Bytes first = concat({head, one, two, end_mf()});
    const long long b2 = static_cast<long long>(first.size() + gap.size());
    const long long h = static_cast<long long>(head.size()), o = static_cast<long long>(one.size());
    const long long h2 = static_cast<long long>(head2.size());
    cgm_picture_places places;
    ASSERT_EQ(cgm_scan_picture_places(file(concat({first, gap, head2, three, end_mf()})).c_str(), &places),
              CGM_SCAN_OK);
    ASSERT_EQ(places.pictures.size(), 3u);
    EXPECT_TRUE(places.complete);
    EXPECT_EQ(places.ended_pictures, 3);
    EXPECT_EQ(places.header_end, h);
    // Each row holds begin, header_begin and header_end. Both pictures of the first metafile share
    // the header from 0 to h. The header of the third begins at b2, behind the gap, so the no-ops
    // between the metafiles are not part of it.
    const long long expected[3][3] = {{h, 0, h}, {h + o, 0, h}, {b2 + h2, b2, b2 + h2}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(places.pictures[i].begin, expected[i][0]) << i;
        EXPECT_EQ(places.pictures[i].header_begin, expected[i][1]) << i;
        EXPECT_EQ(places.pictures[i].header_end, expected[i][2]) << i;
    }
    // Garbage behind the END METAFILE: the walk ends there, complete.
    ASSERT_EQ(cgm_scan_picture_places(file(concat({first, Bytes{0xFF, 0xFE, 0x01}})).c_str(), &places),
              CGM_SCAN_OK);
    EXPECT_EQ(places.pictures.size(), 2u);
    EXPECT_TRUE(places.complete);
    EXPECT_EQ(places.ended_pictures, 2);
    // A picture left open at the END METAFILE would read on into the next.
    const Bytes open_picture = concat({head, begin_pic("x"), begin_body(), end_mf()});
    ASSERT_EQ(cgm_scan_picture_places(file(concat({open_picture, head2, three, end_mf()})).c_str(), &places),
              CGM_SCAN_OK);
    EXPECT_FALSE(places.complete);
    // Clear text: the next BEGMF after the ENDMF.
    const std::string text1 = "BEGMF 'x'; BEGPIC 'a'; BEGPICBODY; ENDPIC; ENDMF;\n  % gap %\n";
    const std::string text2 = "BEGMF 'y'; MFVERSION 1; BEGPIC 'b'; BEGPICBODY; ENDPIC; ENDMF;\n";
    ASSERT_EQ(cgm_scan_picture_places(file(text1 + text2).c_str(), &places), CGM_SCAN_OK);
    ASSERT_EQ(places.pictures.size(), 2u);
    EXPECT_TRUE(places.complete);
    // The second header begins at its BEGMF: the blanks and the comment behind the first ENDMF are
    // counted with the first text.
    EXPECT_EQ(places.pictures[1].header_begin, static_cast<long long>(text1.size()));
    EXPECT_EQ(places.pictures[1].header_end, static_cast<long long>(text1.size() + text2.find("BEGPIC")));
}
