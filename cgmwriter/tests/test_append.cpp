// Append mode: what the output holds around the caller's elements, what the
// opening reports, and that neither the source nor an existing output is
// ever harmed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"
#include "interpreter/testing/cgm_builder.h"

using writer_test::Writer;

namespace {

void save(const std::string& path, const Bytes& data) {
    // The stream is closed on leaving the function, so the file is complete on disk before the
    // writer opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Offsets just after the header word of each END PICTURE of a binary metafile.
std::vector<std::size_t> end_pictures(const Bytes& d) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at + 2 <= d.size()) {
        // A header word holds 4 bits of class, 7 of element id and 5 of length. 00 A0 is class 0,
        // id 5, length 0: END PICTURE in short form.
        const int word = d[at] << 8 | d[at + 1];
        const int cls = word >> 12, id = (word >> 5) & 0x7F, len = word & 0x1F;
        // Taken before the length is looked at, so for a long-form END PICTURE the partition word
        // that follows belongs to the tail that the tests compare.
        if (cls == 0 && id == 5) out.push_back(at + 2);
        at += 2;
        if (len < 31) {
            // Parameters are padded to a whole word: a length of 5 moves on by 6 bytes.
            at += static_cast<std::size_t>(len + (len & 1));
        } else {
            bool more = true;
            std::size_t sum = 0;
            // A length of 31 announces partitions. The top bit of each partition word says that
            // another follows, and the pad byte comes after the last one when the sum of all
            // lengths is odd. A damaged length may carry the offset past the end, which ends both
            // loops.
            while (more && at + 2 <= d.size()) {
                more = d[at] & 0x80;
                const std::size_t n = static_cast<std::size_t>((d[at] & 0x7F) << 8 | d[at + 1]);
                sum += n;
                at += 2 + n + (!more && (sum & 1) ? 1 : 0);
            }
        }
    }
    return out;
}

// Three pictures written by the writer: END PICTURE in long form.
Bytes three_pictures(int options = 0, const char* profile = "None") {
    Writer w(4, profile, options);
    // Bit 0 of the options makes the writer take names as UTF-16, so begin_picture has to be given
    // the matching kind of pointer.
    const bool wide = options & 1;
    for (int i = 0; i < 3; ++i) {
        const std::u16string n16 = u"Bild " + std::u16string(1, static_cast<char16_t>(u'1' + i));
        const std::string n8 = "pic " + std::to_string(i + 1);
        EXPECT_EQ(begin_picture(w.c, wide ? static_cast<const void*>(n16.c_str()) : n8.c_str()), 0);
        // Each picture gets its own width of 1,000, 2,000 or 3,000, so the extent that an opening
        // reports tells which picture it found.
        EXPECT_EQ(vdc_extent(w.c, 0, 0, 1000 * (i + 1), 500), 0);
        EXPECT_EQ(begin_picture_body(w.c), 0);
        EXPECT_EQ(rectangle(w.c, 10, 10, 100 + i, 100), 0);
        EXPECT_EQ(end_picture(w.c), 0);
    }
    return w.finish();
}

struct Appended {
    // Both statuses start at -1, which is not success: a close that was not reached cannot pass
    // for a good one.
    int status = -1;
    int close_status = -1;
    double extent[4] = {0, 0, 0, 0};
    int vdc_type = -1;
    int precision[2] = {0, 0};
    int charset = 0;
    double scale = 0;
    Bytes out;
};

struct Options {
    int picture = 1;
    // The version counts only together with set_version. Below, a null description or extent means
    // that the source's own is kept.
    int set_version = 0, version = 0;
    const char16_t* description = nullptr;
    const double* extent = nullptr;
    int number_type = CGMLIB_FLOAT64;
    int context_version = 4;
};

// Appends one rectangle (or what `body` writes) to a picture of `source`.
template <class Body>
Appended append(const Bytes& source, const Options& o, Body body) {
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    save(in, source);
    Appended a;
    cgmlib_context* c = gen_lib_init(o.context_version, "None", 0);
    // The flags for the description and the extent follow from the pointers being set, so a test
    // asks for a replacement by filling in the option.
    a.status = open_metafile_for_append_ex(c, in.c_str(), out.c_str(), o.picture, a.extent, &a.vdc_type,
                                           a.precision, &a.charset, o.set_version, o.version,
                                           o.description != nullptr, o.description, 0, 0, nullptr,
                                           o.extent != nullptr, o.extent, &a.scale, o.number_type);
    if (a.status == 0) {
        // The body and the close run only after a good opening; after a refusal close_status keeps
        // its -1.
        body(c);
        a.close_status = close_metafile_for_append(c);
    }
    // The context is freed before the output is read, so that whatever it still holds open or
    // buffered is finished with.
    gen_lib_free(c);
    a.out = writer_test::file_bytes(out);
    // Nothing is left beside the output.
    int files = 0;
    // Counts whatever lies in the folder beside the source. One entry is expected if there is an
    // output and none if there is not, so a forgotten temporary shows up as one too many.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path() != in;
    EXPECT_EQ(files, a.out.empty() && !std::filesystem::exists(out) ? 0 : 1);
    // Checked on each call, so every test that goes through this helper also proves that the
    // source was not changed.
    EXPECT_EQ(writer_test::file_bytes(in), source);
    return a;
}

Appended append(const Bytes& source, const Options& o = {}) {
    return append(source, o, [](cgmlib_context* c) { EXPECT_EQ(rectangle(c, 1, 2, 3, 4), 0); });
}

// The tail of `out` equal to the source after its END PICTURE number `n` (from 1).
void expect_same_after(const Bytes& source, const Bytes& out, int n) {
    const auto ends = end_pictures(source);
    // An assertion that fails here leaves this helper, not the test that called it.
    ASSERT_GE(ends.size(), static_cast<std::size_t>(n));
    // The tail starts behind the header word of END PICTURE, since the writer puts its own in
    // place of that word and copies what follows.
    const Bytes tail(source.begin() + static_cast<long>(ends[n - 1]), source.end());
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(Bytes(out.end() - static_cast<long>(tail.size()), out.end()), tail);
}

std::string picture_names(const Bytes& data) {
    int status = 0;
    std::string names;
    // Class 0, id 3 is BEGIN PICTURE. The raw parameters are joined, length byte and encoding
    // included, so two equal results mean the same names in the same bytes and the same order.
    for (const auto& e : writer_test::elements(data, &status))
        if (e.cls == 0 && e.id == 3) names += std::string(e.params.begin(), e.params.end()) + "|";
    return names;
}

TEST(Append, PicturesAfterTheOneAppendedToAreTheSourcesBytes) {
    const Bytes source = three_pictures();
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        Options o;
        o.picture = n;
        const Appended a = append(source, o);
        ASSERT_EQ(a.status, 0);
        EXPECT_EQ(a.close_status, 0);
        expect_same_after(source, a.out, n);
        // Our END PICTURE, then the source's partition word 00 00 (a no-op).
        const Bytes tail(source.begin() + static_cast<long>(end_pictures(source)[n - 1]), source.end());
        // The tail is the source's, so the four bytes before it are the END PICTURE that the
        // append wrote: 00 BF is class 0, id 5 with length 31 (long form), and 00 00 an empty
        // partition.
        const std::size_t at = a.out.size() - tail.size();
        EXPECT_EQ(Bytes(a.out.begin() + static_cast<long>(at) - 4, a.out.begin() + static_cast<long>(at) + 2),
                  (Bytes{0x00, 0xBF, 0x00, 0x00, 0x00, 0x00}));
        // The source's widths are 1,000 times the picture number, so this shows that the extent
        // comes from the chosen picture and not from the first.
        EXPECT_EQ(a.extent[2], 1000.0 * n);
        EXPECT_EQ(a.vdc_type, 0);
        EXPECT_EQ(a.precision[0], 16);
        // Every picture still reads, with one rectangle more.
        int status = -1;
        const std::string trace = writer_test::trace(a.out, &status);
        EXPECT_EQ(status, 0);
        std::size_t rects = 0;
        for (std::size_t p = trace.find("rectangle"); p != std::string::npos;
             p = trace.find("rectangle", p + 1))
            ++rects;
        // Three rectangles of the source and the appended one.
        EXPECT_GE(rects, 4u);
        EXPECT_EQ(picture_names(a.out), picture_names(source));
    }
}

TEST(Append, ShortFormEndPictureAndFixtures) {
    // A hand-made source: short-form END PICTURE (00 A0), a defaults
    // replacement holding a VDC EXTENT, a picture without its own extent.
    CgmParams extent;
    // Encoded apart, since a defaults replacement carries whole elements as its parameters.
    extent.i16(0).i16(0).i16(640).i16(480);
    const Bytes inner = CgmBuilder::encode(2, 6, extent.data());
    CgmBuilder b;
    b.begin_metafile("fix").element(1, 1, CgmParams().i16(2)).element(1, 12, CgmParams().bytes(inner));
    for (int i = 0; i < 2; ++i)
        b.begin_picture("p" + std::to_string(i))
            .begin_picture_body()
            .element(4, 11, CgmParams().i16(1).i16(1).i16(5).i16(5))
            .end_picture();
    b.end_metafile();
    const Bytes source = b.bytes();
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        Options o;
        o.picture = n;
        const Appended a = append(source, o);
        ASSERT_EQ(a.status, 0);
        expect_same_after(source, a.out, n);
        // The defaults' extent is reported for pictures without one.
        EXPECT_EQ(a.extent[2], 640);
        EXPECT_EQ(a.extent[3], 480);
        // The output version 1 (no METAFILE VERSION above 2 written): no restricted text type.
        int status = 0;
        int rtt = 0;
        // Class 5, id 42 is RESTRICTED TEXT TYPE.
        for (const auto& e : writer_test::elements(a.out, &status)) rtt += e.cls == 5 && e.id == 42;
        EXPECT_EQ(rtt, 0);
    }
    // Appended as version 4: RESTRICTED TEXT TYPE 3 after every BEGIN PICTURE BODY up to the picture.
    Options v4;
    // Picture 2 is chosen so that a picture before it is rewritten too: both bodies lie on the way
    // to the appended place, which makes the two elements expected below.
    v4.picture = 2;
    v4.set_version = 1;
    v4.version = 4;
    const Appended a = append(source, v4);
    ASSERT_EQ(a.status, 0);
    int status = 0, rtt = 0, version = 0;
    for (const auto& e : writer_test::elements(a.out, &status)) {
        if (e.cls == 5 && e.id == 42) {
            ++rtt;
            EXPECT_EQ(e.params, (Bytes{0, 3}));
        }
        // The low byte of the 16-bit version. The source says 2, so a 4 can only come from the
        // replacement.
        if (e.cls == 1 && e.id == 1) version = e.params[1];
    }
    EXPECT_EQ(rtt, 2);
    EXPECT_EQ(version, 4);
}

TEST(Append, AnInnerDefaultsElementPastTheBlockEndsTheReplay) {
    // A VDC EXTENT announcing 8 bytes with 4 there: the replay ends with a
    // report, nothing beyond the block is read, the picture opens.
    CgmBuilder b;
    // 20 C8 is class 2, id 6 with length 8, a VDC EXTENT, but the block ends after 4 of its bytes.
    b.begin_metafile("dr").element(1, 12, CgmParams().bytes({0x20, 0xC8, 0, 0, 0, 0}));
    b.begin_picture().begin_picture_body().end_picture().end_metafile();
    // Stands before the append so that what the opening reports is collected.
    writer_test::Reports reports;
    const Appended a = append(b.bytes());
    ASSERT_EQ(a.status, 0);
    EXPECT_TRUE(reports.saw(CGMLIB_DAMAGED));
    EXPECT_EQ(a.extent[2], 32767);  // the integer VDC default
    expect_same_after(b.bytes(), a.out, 1);
}

// A metafile whose defaults block holds a BEGIN PICTURE: 24 bytes.
const Bytes kPictureInTheDefaults = {
    0x00, 0x21, 0x00, 0x00,              // BEGIN METAFILE ""
    0x10, 0x22, 0x00, 0x01,              // METAFILE VERSION 1
    0x11, 0x84, 0x00, 0x61, 0x00, 0x00,  // METAFILE DEFAULTS REPLACEMENT { BEGIN PICTURE "" }
    0x00, 0x61, 0x00, 0x00,              // BEGIN PICTURE ""
    0x00, 0x80,                          // BEGIN PICTURE BODY
    0x00, 0xA0,                          // END PICTURE
    0x00, 0x40,                          // END METAFILE
};

TEST(Append, ADelimiterInTheDefaultsBlockIsPassedOverAndTheReplayNeverRestarts) {
    ASSERT_EQ(kPictureInTheDefaults.size(), 24u);
    // In a child with a time and a size limit, so a replay that restarts
    // fails the test instead of hanging it.
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    save(in, kPictureInTheDefaults);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The alarm's signal ends the child after 20 seconds; the parent then sees that it did not
        // exit by itself.
        alarm(20);
        // With the signal ignored, a write past the size limit fails with an error that the writer
        // can return, instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1 MiB, far more than a 24-byte source needs, but soon reached by a replay that goes
        // round and round.
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        writer_test::Reports reports;
        cgmlib_context* c = gen_lib_init(4, "None", 0);
        int status = open_metafile_for_append(c, in.c_str(), out.c_str(), 1, nullptr, nullptr, nullptr,
                                              nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
        if (status == 0) status = rectangle(c, 1, 2, 3, 4);
        if (status == 0) status = close_metafile_for_append(c);
        gen_lib_free(c);
        // The exit code carries the result to the parent: 0 is good, 1 a failed call, 2 a run
        // without the expected report. _exit skips the exit handlers and destructors that the
        // child shares with its parent, such as that of the test folder.
        _exit(status != 0 ? 1 : reports.saw(CGMLIB_DAMAGED) ? 0 : 2);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the opening did not end";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // One picture, the source's bytes after its END PICTURE, the rectangle inside.
    expect_same_after(kPictureInTheDefaults, writer_test::file_bytes(out), 1);
    // Counted over the whole output: a BEGIN PICTURE taken out of the defaults block as an element
    // of its own would make two pictures.
    int status = 0, pictures = 0, rectangles = 0;
    for (const auto& e : writer_test::elements(writer_test::file_bytes(out), &status)) {
        pictures += e.cls == 0 && e.id == 3;
        rectangles += e.cls == 4 && e.id == 11;
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(rectangles, 1);
    EXPECT_EQ(writer_test::file_bytes(in), kPictureInTheDefaults);
    // The source and the output, and no temporary beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(Append, TheMetricFactorIsDecodedAtEachOpeningsOwnPrecision) {
    // A double factor under REAL PRECISION (0, 12, 52), then a source at the
    // start precision with a single one.
    CgmBuilder b;
    // Class 1, id 5 is REAL PRECISION; this one makes each real 8 bytes long, the size of the
    // factor below.
    b.begin_metafile("m").element(1, 5, CgmParams().i16(0).i16(12).i16(52));
    b.begin_picture().element(2, 1, CgmParams().i16(1).float64(0.25)).begin_picture_body().end_picture();
    b.end_metafile();
    Writer w;
    EXPECT_EQ(begin_picture(w.c, "p"), 0);
    EXPECT_EQ(scaling_mode(w.c, 1, 0.5), 0);
    EXPECT_EQ(begin_picture_body(w.c), 0);
    const Bytes single = w.finish();
    // The order matters: the double-precision source is opened first, so a precision left over
    // from it would spoil the 4-byte factor of the second.
    EXPECT_EQ(append(b.bytes()).scale, 0.25);
    EXPECT_EQ(append(single).scale, 0.5);
}

TEST(Append, AVdcRealPrecisionTheStandardHasNotIsPassedOver) {
    // Widths whose sum leaves the int range, then real VDC: the extent is
    // read at the precision in force before (fixed 16/16).
    CgmBuilder b;
    // INTEGER PRECISION 32 comes first so that the widths below can be given as 32-bit integers at
    // all.
    b.begin_metafile("m").element(1, 4, CgmParams().i16(32));
    b.element(3, 2, CgmParams().i16(1).i32(1229870149).i32(1195725392)).element(1, 3, CgmParams().i16(1));
    b.begin_picture()
        .element(2, 6, CgmParams().fixed32(0).fixed32(0).fixed32(100).fixed32(50))
        .begin_picture_body()
        .end_picture();
    b.end_metafile();
    const Appended a = append(b.bytes());
    EXPECT_EQ(a.status, 0);
    // Read as fixed point with 16 bits of whole part and 16 of fraction, the corner is 100 by 50;
    // at other widths the parameters would be split in other places.
    EXPECT_EQ(a.extent[2], 100);
    EXPECT_EQ(a.extent[3], 50);
}

TEST(Append, ReplacementsAndTheOutParameters) {
    const Bytes source = three_pictures();
    Options o;
    o.picture = 2;
    o.description = u"new description";
    // Differs from the extents of all three source pictures, so a replacement cannot be mistaken
    // for an original.
    const double extent[4] = {0, 0, 4000, 3000};
    o.extent = extent;
    const Appended a = append(source, o);
    ASSERT_EQ(a.status, 0);
    int status = 0;
    std::string descriptions;
    std::vector<Bytes> extents;
    for (const auto& e : writer_test::elements(a.out, &status)) {
        // The first parameter byte is the string's length and is left out.
        if (e.cls == 1 && e.id == 2) descriptions += std::string(e.params.begin() + 1, e.params.end());
        if (e.cls == 2 && e.id == 6) extents.push_back(e.params);
    }
    EXPECT_EQ(descriptions, "new description");
    // The first picture's extent replaced; the out-parameter is the source's.
    ASSERT_GE(extents.size(), 3u);
    // 4,000 is 0x0FA0 and 3,000 is 0x0BB8.
    EXPECT_EQ(extents[0], (Bytes{0, 0, 0, 0, 0x0F, 0xA0, 0x0B, 0xB8}));
    // The replacement does not show in the out-parameter: the second source picture is 2,000 wide,
    // not 4,000.
    EXPECT_EQ(a.extent[2], 2000);
}

// A replacement extent beyond what the source's 16-bit integer VDC holds is
// held to that range (cut to its low bits, a corner of 32,781 became -32,755
// and the page drew nothing).
TEST(Append, AReplacementExtentIsHeldToTheSourcesVdcRange) {
    const Bytes source = three_pictures();
    Options o;
    // The first three values fit 16 signed bits, the last does not, so one element shows both the
    // plain and the held values.
    const double extent[4] = {-163, -163, 26837, 32781.5};
    o.extent = extent;
    writer_test::Reports reports;
    const Appended a = append(source, o);
    ASSERT_EQ(a.status, 0);
    // The value is held to the range before it is encoded, so the encoder finds nothing that does
    // not fit.
    EXPECT_FALSE(reports.saw(CGMLIB_OVERFLOW));
    int status = 0;
    std::vector<Bytes> extents;
    for (const auto& e : writer_test::elements(a.out, &status))
        if (e.cls == 2 && e.id == 6) extents.push_back(e.params);
    ASSERT_GE(extents.size(), 1u);
    // -163 is FF 5D and 26,837 is 68 D5; 32,781.5 stops at 32,767, which is 7F FF.
    EXPECT_EQ(extents[0], (Bytes{0xFF, 0x5D, 0xFF, 0x5D, 0x68, 0xD5, 0x7F, 0xFF}));
}

TEST(Append, NamesInUtf16AndStructuresLeftOpen) {
    // A UTF-16 source: the rewritten BEGIN PICTURE keeps the UTF-16 name.
    const Bytes wide = three_pictures(1, "WebCGM");
    Options o;
    o.picture = 1;
    const Appended a = append(wide, o, [](cgmlib_context* c) {
        // The context was made without the UTF-16 option, so the flag can only have been taken
        // over from the source.
        EXPECT_EQ(c->names_utf16_active, 1);
        EXPECT_EQ(webcgm_layername(c, u"Ebene"), 0);
    });
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(picture_names(a.out), picture_names(wide));
    EXPECT_EQ(a.charset, 1);
    // A UTF-8 source: the picture name keeps its bytes, a replaced description
    // is written in UTF-8.
    CgmBuilder u;
    // The escape sequence at the head of the metafile name announces UTF-8; the name itself is
    // "mf". The picture name has a two-byte character, so a conversion on the way would change its
    // bytes.
    u.begin_metafile("\x1B%/Imf")
        .begin_picture("p\xC3\xBC")
        .begin_picture_body()
        .end_picture()
        .end_metafile();
    Options d;
    // The last character lies beyond 16 bits and is held as a surrogate pair, which has to be
    // joined before it can become one four-byte UTF-8 sequence.
    d.description = u"Gr\u00FC\u00DFe \U0001F600";
    const Appended utf8 = append(u.bytes(), d);
    ASSERT_EQ(utf8.status, 0);
    EXPECT_EQ(picture_names(utf8.out), picture_names(u.bytes()));
    int s8 = 0;
    std::string description;
    for (const auto& e : writer_test::elements(utf8.out, &s8))
        if (e.cls == 1 && e.id == 2) description.assign(e.params.begin() + 1, e.params.end());
    // The expected literal is split because a hex escape takes in every hex digit after it: the
    // letter e would otherwise become part of \x9F.
    EXPECT_EQ(description,
              "Gr\xC3\xBC\xC3\x9F"
              "e \xF0\x9F\x98\x80");
    // A picture that ends in an open figure and an unfinished text.
    CgmBuilder b;
    b.begin_metafile("open").element(1, 1, CgmParams().i16(3)).begin_picture().begin_picture_body();
    // Class 0, id 8 opens a figure, and the 0 before the string marks the text as not final;
    // neither is ended before END PICTURE.
    b.element(0, 8)
        .element(4, 4, CgmParams().i16(10).i16(10).i16(0).str("unfinished"))
        .end_picture()
        .end_metafile();
    writer_test::Reports reports;
    const Appended open = append(b.bytes(), {}, [](cgmlib_context* c) {
        // By the time the caller's elements come, the opening has already closed both structures,
        // so a rectangle is allowed again.
        EXPECT_EQ(c->in_figure, 0);
        EXPECT_EQ(c->in_unfinished_text, 0);
        EXPECT_EQ(rectangle(c, 0, 0, 5, 5), 0);
    });
    ASSERT_EQ(open.status, 0);
    EXPECT_TRUE(reports.saw(CGMLIB_STATE));
    int status = 0;
    std::vector<int> codes;
    // Class and id in one number: 404 is TEXT, 9 END FIGURE, 406 APPEND TEXT, 411 RECTANGLE and 5
    // END PICTURE.
    for (const auto& e : writer_test::elements(open.out, &status)) codes.push_back(e.cls * 100 + e.id);
    // ... TEXT, END FIGURE, APPEND TEXT, the rectangle, END PICTURE.
    const std::vector<int> tail = {404, 9, 406, 411, 5};
    ASSERT_GE(codes.size(), tail.size() + 1);
    // The last code is END METAFILE, so the five before it are compared.
    EXPECT_EQ(std::vector<int>(codes.end() - 6, codes.end() - 1), tail);
}

TEST(Append, TheEncodingIsPutBackBeforeTheEndPicture) {
    const Bytes source = three_pictures();
    const Appended a = append(source, {}, [](cgmlib_context* c) {
        // The source selects colors by index. The body switches to direct color and leaves it so,
        // and the closing has to undo that.
        EXPECT_EQ(color_selection_mode(c, 1), 0);
        EXPECT_EQ(line_color_rgb(c, 0, 255, 0, 0), 0);
    });
    ASSERT_EQ(a.status, 0);
    int status = 0;
    std::vector<int> codes;
    Bytes last_mode;
    for (const auto& e : writer_test::elements(a.out, &status)) {
        codes.push_back(e.cls * 100 + e.id);
        // Overwritten at each COLOUR SELECTION MODE, so the last one in the file remains; 0 is
        // indexed color.
        if (e.cls == 2 && e.id == 2) last_mode = e.params;
    }
    EXPECT_EQ(last_mode, (Bytes{0, 0}));
}

TEST(Append, RefusalsLeaveEverythingAsItWas) {
    const Bytes source = three_pictures();
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm"), link = dir.file("link.cgm");
    save(in, source);
    // Three bytes that are no metafile: a touched output shows at once.
    const Bytes old = {'o', 'l', 'd'};
    save(out, old);
    std::filesystem::create_symlink(in, link);
    // The clear-text source lies in the same folder, so the entries counted at the end are four:
    // the source, the output, the link and this one.
    const std::string text = dir.file("text.cgm");
    std::ofstream(text) << "BEGMF 'clear';\nENDMF;\n";
    // Each case has its own status. Naming the source as the output is tried in three ways,
    // through the same path, a symbolic link and a relative path, so comparing the names as text
    // would not be enough.
    struct Case {
        const char* what;
        std::string source, output;
        int picture;
        int status;
    } const cases[] = {
        {"fewer pictures than asked", in, out, 4, CGMLIB_NOT_FOUND},
        {"picture 0", in, out, 0, CGMLIB_NOT_FOUND},
        {"the same path", in, in, 1, CGMLIB_FONT_BLOCK},
        {"the same file through a symbolic link", link, in, 1, CGMLIB_FONT_BLOCK},
        {"the same file through a relative path", in, "./" + std::filesystem::relative(in).string(), 1,
         CGMLIB_FONT_BLOCK},
        {"no source", dir.file("none.cgm"), out, 1, CGMLIB_SOURCE},
        {"clear text", text, out, 1, CGMLIB_DAMAGED},
        {"no output folder", in, dir.file("no/such/out.cgm"), 1, CGMLIB_WRITE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        cgmlib_context* c = gen_lib_init(4, "None", 0);
        double extent[4];
        EXPECT_EQ(
            open_metafile_for_append(c, k.source.c_str(), k.output.c_str(), k.picture, extent, nullptr,
                                     nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
            k.status);
        // A refused opening leaves no append to close, and the close says so instead of finishing
        // something half done.
        EXPECT_EQ(close_metafile_for_append(c), CGMLIB_STATE);
        gen_lib_free(c);
        EXPECT_EQ(writer_test::file_bytes(out), old);
        EXPECT_EQ(writer_test::file_bytes(in), source);
    }
    // Only the three files of the set-up are there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
    // gen_lib_free without a close leaves no temporary and the output as it was.
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    // Opened with success this time, so that there is an append in progress to be abandoned.
    EXPECT_EQ(open_metafile_for_append(c, in.c_str(), out.c_str(), 2, nullptr, nullptr, nullptr, nullptr, 0,
                                       0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
              0);
    // The temporary has no name while the append is open (a hidden one
    // where the file system has no unnamed files).
    const auto open_count = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    EXPECT_TRUE(open_count == 4 || open_count == 5) << open_count;
    gen_lib_free(c);
    // Freeing the context gives up the temporary in either form, so the count is back at the four
    // entries of the set-up.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
    EXPECT_EQ(writer_test::file_bytes(out), old);
}

TEST(Append, CutSourcesAreRefusedAndCreateNoOutput) {
    const Bytes source = three_pictures();
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    const Bytes old = {'o', 'l', 'd'};
    save(out, old);
    const auto ends = end_pictures(source);
    // The step is odd, so the cuts fall on odd and even offsets alike: between elements, inside
    // headers and inside parameters.
    for (std::size_t cut = 97; cut < source.size(); cut += 97) {
        SCOPED_TRACE(cut);
        const Bytes part(source.begin(), source.begin() + static_cast<long>(cut));
        save(in, part);
        cgmlib_context* c = gen_lib_init(4, "None", 0);
        const int status =
            open_metafile_for_append(c, in.c_str(), out.c_str(), 3, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                     0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
        // Cut before the third END PICTURE: damaged or not found, never opened.
        if (cut < ends[2]) {
            // Either answer is right, depending on whether the cut falls inside an element or
            // between two.
            EXPECT_TRUE(status == CGMLIB_DAMAGED || status == CGMLIB_NOT_FOUND) << status;
        } else {
            // From here on the header word of the third END PICTURE is there. What follows it is
            // not needed to find the place, so the opening succeeds even when END METAFILE is cut
            // off.
            EXPECT_EQ(status, 0);
            rectangle(c, 0, 0, 1, 1);
            EXPECT_EQ(close_metafile_for_append(c), 0);
        }
        gen_lib_free(c);
        // After a good append the output has rightly been replaced, so the old bytes are expected
        // only after a refusal.
        if (status != 0) {
            EXPECT_EQ(writer_test::file_bytes(out), old);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
        // Puts the old output back for the next round, since a good append has replaced it.
        save(out, old);
    }
}

TEST(Append, AWriteThatFailsHalfWayLeavesTheOutput) {
    // A file size limit makes writes fail beyond a few kilobytes; in a child
    // process, so the limit stays there.
    const std::string big(20000, 'd');
    // Larger than each step between the limits below. The source holds this string three times, as
    // the description and as the text of two pictures, and so is over 60,000 bytes long.
    Writer w;
    EXPECT_EQ(metafile_description(w.c, big.c_str()), 0);
    // Built in a lambda called on the spot, so that the source can be constant.
    const Bytes source = [&] {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(begin_picture(w.c, "p"), 0);
            EXPECT_EQ(begin_picture_body(w.c), 0);
            EXPECT_EQ(text(w.c, 0, 0, 1, big.c_str()), 0);
            EXPECT_EQ(end_picture(w.c), 0);
        }
        return w.finish();
    }();
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    save(in, source);
    const Bytes old = {'o', 'l', 'd'};
    save(out, old);
    // The limits fall into different parts of the output: 4,096 into the description, 30,000 into
    // the first picture's text, and 50,000 into the second picture, which lies after the appended
    // place.
    for (rlim_t limit : {4096, 30000, 50000}) {
        SCOPED_TRACE(limit);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Ignored so that the write returns an error; otherwise the signal would end the child
            // before the writer could clean up.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
            cgmlib_context* c = gen_lib_init(4, "None", 0);
            int status =
                open_metafile_for_append(c, in.c_str(), out.c_str(), 1, nullptr, nullptr, nullptr, nullptr, 0,
                                         0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
            // The failure may come from the opening or from the close, depending on the limit;
            // both lead to the same exit code.
            if (status == 0) status = close_metafile_for_append(c);
            gen_lib_free(c);
            _exit(status == 0 ? 0 : 1);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 1);
        EXPECT_EQ(writer_test::file_bytes(out), old);
        EXPECT_EQ(writer_test::file_bytes(in), source);
        // The source and the old output: the temporary of the failed append is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
}

TEST(Append, StandardInputAndOutputAreUsedAndNeverClosed) {
    const Bytes source = three_pictures();
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    save(in, source);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The streams are redirected in a child, so the test program keeps its own input and
        // output.
        std::freopen(in.c_str(), "rb", stdin);
        std::freopen(out.c_str(), "wb", stdout);
        cgmlib_context* c = gen_lib_init(4, "None", 0);
        // The names "stdin" and "stdout" stand for the streams themselves, not for files called
        // so.
        int status = open_metafile_for_append(c, "stdin", "stdout", 2, nullptr, nullptr, nullptr, nullptr, 0,
                                              0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
        if (status == 0) status = close_metafile_for_append(c);
        gen_lib_free(c);
        // Both streams are still open.
        const bool open = std::fputs("END", stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdin);
        // Text is written to the output after the context is freed, which fails if the writer has
        // closed the stream.
        _exit(status == 0 && open ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    Bytes got = writer_test::file_bytes(out);
    ASSERT_GE(got.size(), 3u);
    // The child's own three bytes end the output, which shows that they went to the same stream
    // behind a complete metafile. They are taken off before the comparison with the source.
    EXPECT_EQ(Bytes(got.end() - 3, got.end()), (Bytes{'E', 'N', 'D'}));
    got.resize(got.size() - 3);
    expect_same_after(source, got, 2);
}

TEST(Append, AnUnwritableFolderLeavesNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not apply";
    const Bytes source = three_pictures();
    TestDir dir;
    const std::string in = dir.file("in.cgm");
    save(in, source);
    std::filesystem::create_directory(dir.path() / "ro");
    const std::string out = dir.file("ro/out.cgm");
    // Read and enter, but not write: the folder is found, but no file can be created in it.
    chmod(dir.file("ro").c_str(), 0500);
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    EXPECT_EQ(open_metafile_for_append(c, in.c_str(), out.c_str(), 1, nullptr, nullptr, nullptr, nullptr, 0,
                                       0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
              CGMLIB_WRITE);
    gen_lib_free(c);
    // The rights are given back so that the folder can be removed with the rest of the test
    // folder.
    chmod(dir.file("ro").c_str(), 0700);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "ro"));
}

TEST(Append, AnExistingOutputKeepsItsMode) {
    const Bytes source = three_pictures();
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    save(in, source);
    save(out, {'x'});
    // A mode that a new file does not get under the usual umask, where it would be 0644, so it can
    // only come from the old output.
    chmod(out.c_str(), 0640);
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    ASSERT_EQ(open_metafile_for_append(c, in.c_str(), out.c_str(), 1, nullptr, nullptr, nullptr, nullptr, 0,
                                       0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(close_metafile_for_append(c), 0);
    gen_lib_free(c);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The append writes a new file and puts it in the place of the old one, so the mode has to be
    // carried over expressly.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Our END PICTURE in long form in place of the header word of the source's, whose partition word stays.
    EXPECT_EQ(writer_test::file_bytes(out).size(), source.size() + 2);
}

// An append killed before its close leaves nothing beside the output, not
// even a hidden temporary; the next one works as ever.
TEST(Append, AnInterruptedAppendLeavesNoTemporary) {
    const Bytes source = three_pictures();
    TestDir dir;
    const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
    save(in, source);
    const Bytes old = {'o', 'l', 'd'};
    save(out, old);
    // The first picture leaves much of the source still to be copied at the close, the last one
    // almost nothing.
    for (int picture : {1, 3}) {
        SCOPED_TRACE(picture);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            cgmlib_context* c = gen_lib_init(4, "None", 0);
            if (open_metafile_for_append(c, in.c_str(), out.c_str(), picture, nullptr, nullptr, nullptr,
                                         nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr) != 0)
                _exit(1);
            rectangle(c, 1, 2, 3, 4);
            // This signal cannot be caught, so no clean-up of the writer runs; the folder stays
            // tidy only if the temporary vanishes with its process.
            std::raise(SIGKILL);
            _exit(2);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // A child whose opening failed exits with 1 and is caught here, so the checks below cannot
        // pass without an append having been under way.
        ASSERT_TRUE(WIFSIGNALED(wstatus));
        EXPECT_EQ(writer_test::file_bytes(out), old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
    const Appended a = append(source);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.close_status, 0);
}

// Real sources: the corpus and what gnuplot and plotutils write, when there.
TEST(Append, RealSources) {
    std::vector<std::string> sources;
    // The environment variable wins over the folder set when the test was built.
    const char* corpus = std::getenv("LUMBREL_CORPUS_DIR");
    const std::string dir = corpus ? corpus : LUMBREL_CORPUS_DIR;
    // With an error code, a folder that is not there answers false instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".cgm" || ext == ".CGM") sources.push_back(e.path().string());
        }
    TestDir tmp;
    // The shell looks for the program first, so a machine without it just has fewer sources.
    if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
        const std::string g = tmp.file("g.cgm");
        const std::string cmd =
            "gnuplot -e \"set terminal cgm; set output '" + g + "'; plot sin(x)\" 2>/dev/null";
        if (std::system(cmd.c_str()) == 0) sources.push_back(g);
    }
    if (std::system("command -v graph >/dev/null 2>&1") == 0) {
        const std::string g = tmp.file("graph.cgm");
        const std::string cmd = "seq 0 10 | graph -T cgm >" + g + " 2>/dev/null";
        if (std::system(cmd.c_str()) == 0) sources.push_back(g);
    }
    // Skipped rather than passed, so that a run without sources is not taken for a good one.
    if (sources.empty()) GTEST_SKIP() << "missing the corpus (" << dir << "), gnuplot and plotutils's graph";
    int appended = 0;
    for (const std::string& path : sources) {
        SCOPED_TRACE(path);
        const Bytes source = writer_test::file_bytes(path);
        // A binary metafile begins with BEGIN METAFILE, class 0 and id 1. Clear text starts with a
        // letter: "B" is 0x42, whose upper four bits are 4 and not 0.
        if (source.size() < 2 || (source[0] >> 4) != 0 || (((source[0] << 8 | source[1]) >> 5) & 0x7F) != 1)
            continue;  // clear text
        const Appended a = append(source, {});
        if (a.status == CGMLIB_NOT_FOUND) continue;  // no picture
        ASSERT_EQ(a.status, 0);
        EXPECT_EQ(a.close_status, 0);
        // With the default options the first picture is the one appended to, so everything behind
        // its END PICTURE has to be the source's.
        expect_same_after(source, a.out, 1);
        int status = -1;
        writer_test::trace(a.out, &status);
        EXPECT_EQ(status, 0);
        ++appended;
    }
    // Files without a picture and clear text are passed over above, so this makes sure that at
    // least one append was really tested.
    EXPECT_GT(appended, 0);
}

}  // namespace
