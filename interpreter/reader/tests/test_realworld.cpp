// Metafiles written by other programs: GNU plotutils in both encodings (made
// here when `graph` is installed) and the sample files of the shared corpus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/testing/reader_support.h"
#include "tests/support/tmpdir.h"

using namespace reader_test;
namespace fs = std::filesystem;

namespace {

// One element with the parameter values the walker decoded.
struct Decoded {
    int cls = 0, id = 0;
    std::vector<double> numbers;
    std::vector<std::u16string> strings;
};

// Tells the loops over open-ended lists whether to decode another entry. In binary, data may
// continue in a further partition even when none remains in the current one.
bool has_more(const dara_item* it) {
    if (it->encoding == DARA_BINARY) return it->remaining > 0 || it->more;
    // Clear text: a letter or digit, or a quoted string, lies ahead.
    int quotes = 0;
    // Separators and signs are passed over, since they do not make a parameter by themselves: for
    // " , -5" the answer comes from the 5.
    for (const unsigned char* p = it->cursor; p < it->end && *p; ++p) {
        if ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) return true;
        // It takes two quotes to make a string, so a single one left at the cursor does not count,
        // while the empty string '' does.
        if ((*p == '\'' || *p == '"') && ++quotes == 2) return true;
    }
    return false;
}

// Decodes the parameters of the elements a plot is made of, keeping the
// encoding descriptor up to date as the descriptor elements go by (the
// precisions only in binary: clear text gives them as ranges).
class Walker {
public:
    // Set by the first decoder that fails and not cleared again, so one bad element marks the
    // whole file. The list loops also test it: a failed decode need not move the item, and without
    // the test they might not end.
    bool failed = false;

    // Decodes one element into d. The helpers work through p, the address of the local it, so that
    // each decoder carries on where the one before stopped and has_more and dara_sulen see the
    // current position.
    void element(int cls, int id, dara_item* it, Decoded* d) {
        dara_item** p = &it;
        bool binary = it->encoding == DARA_BINARY;
        dara_ds_t& ds = dara_ds;
        auto ints = [&](int n, int bits) {
            // The vector has n entries even when decoding fails, so callers may index the result
            // without a check.
            std::vector<int> v(static_cast<std::size_t>(n));
            if (!dara_d_i(p, v.data(), n, bits)) failed = true;
            return v;
        };
        auto keep_ints = [&](int n, int bits) {
            for (int v : ints(n, bits)) d->numbers.push_back(v);
        };
        auto keep_enums = [&](int n, int context) {
            // -99 marks entries that the decoder did not fill; 0 would look like a real
            // enumeration value.
            std::vector<int> v(static_cast<std::size_t>(n), -99);
            if (!dara_d_e(p, v.data(), n, context)) failed = true;
            for (int x : v) d->numbers.push_back(x);
            return v;
        };
        auto keep_doubles = [&](double* (*fn)(dara_item**, double*, int, const dara_ds_t&), int n) {
            std::vector<double> v(static_cast<std::size_t>(n));
            if (!fn(p, v.data(), n, ds)) failed = true;
            d->numbers.insert(d->numbers.end(), v.begin(), v.end());
        };
        auto keep_colours = [&](int n) {
            // Room for three components per colour. Places that an indexed colour leaves unused
            // stay 0 and are kept as well, so both encodings record the same number of values.
            std::vector<int> v(static_cast<std::size_t>(n) * 3);
            if (!dara_d_co(p, v.data(), n, ds)) failed = true;
            for (int x : v) d->numbers.push_back(x);
        };
        auto keep_string = [&](int* coding) {
            // The length has to be asked for before decoding, which moves the item past the
            // string. One unit more holds the closing zero, at which the copy into strings stops.
            long len = dara_sulen(it);
            std::vector<char16_t> s(static_cast<std::size_t>(len > 0 ? len : 0) + 1);
            if (dara_d_s(p, s.data(), static_cast<int>(len > 0 ? len : 1), coding) != 0) failed = true;
            d->strings.emplace_back(s.data());
        };
        auto one = [&](int v) { return v; };

        // Class and id form one key, so class 4, id 11 is 411. An unknown clear text keyword, -1
        // and -1, gives -101 and falls to the default.
        switch (cls * 100 + id) {
            case 1:    // BEGIN METAFILE
            case 3:    // BEGIN PICTURE
            case 102:  // METAFILE DESCRIPTION
                // The string coding is unknown at the start of a metafile; later strings carry on
                // with the coding that ds holds by then.
                ds.str_coding = cls == 0 && id == 1 ? DARA_CODING_UNKNOWN : ds.str_coding;
                keep_string(&ds.str_coding);
                break;
            case 113:  // FONT LIST
                while (!failed && has_more(it)) keep_string(&ds.str_coding);
                break;
            case 101:  // METAFILE VERSION
                keep_ints(1, ds.int_prec);
                break;
            case 103:  // VDC TYPE
                // Read in both encodings, because the setting decides how the VDC decoders treat
                // the coordinates that follow.
                ds.vdc_type = keep_enums(1, 0)[0];
                break;
            case 104:  // INTEGER PRECISION
                // The new precision is itself written in the old one, so it is read with the
                // current ds.int_prec before that is replaced. Precision values are not put into
                // numbers: clear text gives ranges in their place, and a comparison of the two
                // encodings would fail on them.
                if (binary) ds.int_prec = ints(1, ds.int_prec)[0];
                break;
            case 105:  // REAL PRECISION
                if (binary) {
                    // The form is an enumeration of 16 bits whatever the integer precision; the
                    // two widths behind it are ordinary integers and follow ds.int_prec.
                    ds.real_form = ints(1, 16)[0];
                    std::vector<int> v = ints(2, ds.int_prec);
                    ds.real_whole = v[0];
                    ds.real_frac = v[1];
                }
                break;
            case 106:  // INDEX PRECISION
                if (binary) ds.idx_prec = ints(1, ds.int_prec)[0];
                break;
            case 107:  // COLOUR PRECISION
                if (binary) ds.col_prec = ints(1, ds.int_prec)[0];
                break;
            case 108:  // COLOUR INDEX PRECISION
                if (binary) ds.cix_prec = ints(1, ds.int_prec)[0];
                break;
            case 301:  // VDC INTEGER PRECISION
                if (binary) ds.vdc_int_prec = ints(1, ds.int_prec)[0];
                break;
            case 302:  // VDC REAL PRECISION
                if (binary) {
                    ds.vdc_real_form = ints(1, 16)[0];
                    std::vector<int> v = ints(2, ds.int_prec);
                    ds.vdc_real_whole = v[0];
                    ds.vdc_real_frac = v[1];
                }
                break;
            case 110: {  // COLOUR VALUE EXTENT
                std::vector<int> v(6);
                if (!dara_d_cd(p, v.data(), 2, ds.col_prec, 3)) failed = true;
                for (int x : v) d->numbers.push_back(x);
                break;
            }
            case 114:  // CHARACTER SET LIST
                while (!failed && has_more(it)) {
                    keep_enums(1, 0);
                    keep_string(&ds.str_coding);
                }
                break;
            case 115:  // CHARACTER CODING ANNOUNCER
                keep_enums(1, 0);
                break;
            case 121:  // FONT PROPERTIES: property, priority, structured record
                while (!failed && has_more(it)) {
                    keep_ints(1, ds.idx_prec);
                    keep_ints(1, ds.int_prec);
                    // Binary puts a string-like length before the record: one byte, or 255
                    // followed by a 16-bit word. It has to be stepped over, because the member
                    // decoder starts at the member itself.
                    if (binary) {
                        int prefix = 0;
                        dara_d_ui(p, &prefix, 1, 8);
                        if (prefix == 255) dara_d_ui(p, &prefix, 1, 16);
                    }
                    int type, max = 0;
                    void* out = nullptr;
                    // The member decoder sets max to the number of values and out to a block that
                    // the caller must free. Types 13 and 14 give zero-terminated text; the others
                    // are read as doubles because of DARA_REP_F64.
                    int n = dara_d_sdr_member(p, &max, &out, DARA_REP_F64, &type);
                    d->numbers.push_back(type);
                    if (n <= 0) failed = true;
                    if (out && (type == 13 || type == 14)) {
                        d->strings.emplace_back(static_cast<char16_t*>(out));
                    } else if (out) {
                        // Type 3 has three doubles to a value, so two values make six numbers.
                        for (int i = 0; i < max * (type == 3 ? 3 : 1); ++i)
                            d->numbers.push_back(static_cast<double*>(out)[i]);
                    }
                    if (out) DARA_FREE(out);
                }
                break;
            case 201:  // SCALING MODE: the factor is always a single-precision float
                keep_enums(1, 0);
                {
                    const int single[2] = {9, 23};
                    double f = 0;
                    if (!dara_d_r_float(p, &f, 1, single)) failed = true;
                    d->numbers.push_back(f);
                }
                break;
            case 202:  // COLOUR SELECTION MODE
                ds.color_mode = keep_enums(1, 0)[0];
                break;
            case 203:
                // This mode and the two after it are stored because dara_d_lw, dara_d_ms and
                // dara_d_ew are handed ds when the widths and sizes are read.
                ds.lw_mode = keep_enums(1, 0)[0];
                break;
            case 204:
                ds.ms_mode = keep_enums(1, 0)[0];
                break;
            case 205:
                ds.ew_mode = keep_enums(1, 0)[0];
                break;
            case 206:  // VDC EXTENT
                keep_doubles(dara_d_vdc, 4);
                break;
            case 207:  // BACKGROUND COLOUR: always direct
            {
                std::vector<int> v(3);
                if (!dara_d_cd(p, v.data(), 1, ds.col_prec, 3)) failed = true;
                for (int x : v) d->numbers.push_back(x);
                break;
            }
            case 319:  // MITRE LIMIT
                keep_doubles(dara_d_r, 1);
                break;
            // Points are taken in pairs of coordinates until the element is used up, so an odd
            // coordinate at the end counts as a failure.
            case 401:  // POLYLINE
            case 403:  // POLYMARKER
            case 407:  // POLYGON
                while (!failed && has_more(it)) keep_doubles(dara_d_vdc, 2);
                break;
            case 411:  // RECTANGLE
                keep_doubles(dara_d_vdc, 4);
                break;
            case 405:  // RESTRICTED TEXT
                keep_doubles(dara_d_vdc, 4);
                keep_enums(1, 0);
                // Text strings keep their coding in text_coding, apart from the str_coding of
                // names and descriptions.
                keep_string(&ds.text_coding);
                break;
            case 502:  // LINE TYPE
            case 506:  // MARKER TYPE
            case 510:  // TEXT FONT INDEX
            case 519:  // CHARACTER SET INDEX
            case 527:  // EDGE TYPE
            case 538:  // LINE JOIN
            case 545:  // EDGE JOIN
            case 542:  // RESTRICTED TEXT TYPE
                keep_ints(1, ds.idx_prec);
                break;
            case 537:  // LINE CAP
            case 544:  // EDGE CAP
                keep_ints(2, ds.idx_prec);
                break;
            case 503:
                keep_doubles(dara_d_lw, 1);
                break;
            case 507:
                keep_doubles(dara_d_ms, 1);
                break;
            case 528:
                keep_doubles(dara_d_ew, 1);
                break;
            case 504:  // colours of lines, markers, text, fills, edges
            case 508:
            case 514:
            case 523:
            case 529:
                keep_colours(1);
                break;
            case 515:  // CHARACTER HEIGHT
                keep_doubles(dara_d_vdc, 1);
                break;
            case 516:  // CHARACTER ORIENTATION
                keep_doubles(dara_d_vdc, 4);
                break;
            case 511:  // TEXT PRECISION
            case 522:  // INTERIOR STYLE
            case 530:  // EDGE VISIBILITY
                keep_enums(one(1), 0);
                break;
            case 518:  // TEXT ALIGNMENT
                keep_enums(2, DARA_ENUM_TEXT_ALIGN);
                keep_doubles(dara_d_r, 2);
                break;
            // Other elements are accepted undecoded and kept with empty lists, so a clean result
            // says nothing about their parameters.
            default:
                break;
        }
    }
};

// A file that cannot be opened gives an empty result, not an error. The stream buffer iterators
// copy each byte, blanks and line ends included.
Bytes slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a whole metafile; every element must read and decode.
std::vector<Decoded> walk(const Bytes& data, std::size_t chunk, bool* clean) {
    // The walker writes into the global dara_ds, so it starts from the defaults here and is reset
    // again at the end.
    dara_reset_ds();
    dara_source_state src = fresh_source(data, chunk);
    std::vector<Decoded> out;
    Walker walker;
    *clean = false;
    for (;;) {
        Decoded d;
        long len;
        dara_item* item;
        int rc = get_cgm_item(&src, &d.cls, &d.id, &len, &item);
        if (rc != 0) break;
        walker.element(d.cls, d.id, item, &d);
        out.push_back(std::move(d));
        // Clean can become true only at END METAFILE. A file that breaks off earlier leaves the
        // loop through the status and stays unclean, even if all its elements decoded.
        if (out.back().cls == 0 && out.back().id == 2) {
            *clean = !walker.failed;
            break;
        }
    }
    release_reader();
    dara_reset_ds();
    return out;
}

std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end of the string so that an empty last entry is tried too; an
    // empty entry gives the bare name, looked up in the current directory. After the last entry
    // start is dirs.size() + 1, which ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// Runs plotutils' graph on `input`, writing CGM in the given encoding.
bool run_graph(const std::string& graph, const char* encoding, const std::string& input,
               const std::string& output) {
    pid_t pid = fork();
    if (pid < 0) return false;
    // The child sends its standard output to the file, since graph writes the metafile there, and
    // sets the encoding in its own environment, leaving the test process unchanged.
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stream buffers inherited from the test process, which
        // would otherwise run or be written twice. The parent sees 127 as a failure.
        if (fd < 0) _exit(127);
        dup2(fd, 1);
        close(fd);
        setenv("CGM_ENCODING", encoding, 1);
        // The label holds both kinds of quotes, so the clear text string needs its quotes handled
        // correctly to match the binary one. The closing null is cast because a variadic call does
        // not convert it to a pointer.
        execl(graph.c_str(), "graph", "-T", "cgm", "-C", "-m", "2", "-S", "3", "-L", "Hi \"there\" it's",
              input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RealWorld, PlotutilsBinaryAndClearTextAgree) {
    std::string graph = find_program("graph");
    if (graph.empty()) GTEST_SKIP() << "GNU plotutils (graph) is not installed";
    TestDir dir;
    {
        // The inner block closes the file, and so flushes it, before graph reads it.
        std::ofstream data(dir.file("data.txt"));
        // 18 points, from "-3.75 10" for i = -5 to "9 27" for i = 12.
        for (int i = -5; i <= 12; ++i) data << i * 0.75 << ' ' << (i * i - 3 * i) / 4.0 << '\n';
    }
    ASSERT_TRUE(run_graph(graph, "binary", dir.file("data.txt"), dir.file("b.cgm")));
    ASSERT_TRUE(run_graph(graph, "clear_text", dir.file("data.txt"), dir.file("c.cgm")));
    bool clean_b, clean_c;
    std::vector<Decoded> b = walk(slurp(dir.file("b.cgm")), 1, &clean_b);
    std::vector<Decoded> c = walk(slurp(dir.file("c.cgm")), 3, &clean_c);
    EXPECT_TRUE(clean_b);
    EXPECT_TRUE(clean_c);
    ASSERT_EQ(b.size(), c.size());
    ASSERT_GT(b.size(), 50u);
    std::size_t numbers = 0, strings = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char* name;
        dara_element_name(b[i].cls, b[i].id, &name);
        SCOPED_TRACE(testing::Message() << "element " << i << " " << name);
        ASSERT_EQ(b[i].cls, c[i].cls);
        ASSERT_EQ(b[i].id, c[i].id);
        ASSERT_EQ(b[i].numbers.size(), c[i].numbers.size());
        // The encodings round differently, so values may differ by 0.0001 plus a millionth of
        // their size, about 0.0011 at 1,000. The size check above keeps the index valid in both
        // lists.
        for (std::size_t k = 0; k < b[i].numbers.size(); ++k)
            EXPECT_NEAR(b[i].numbers[k], c[i].numbers[k], 1e-4 + 1e-6 * std::fabs(c[i].numbers[k])) << k;
        EXPECT_EQ(b[i].strings, c[i].strings);
        numbers += b[i].numbers.size();
        strings += b[i].strings.size();
    }
    // Lower bounds on what was compared, so that the test cannot pass on elements with empty
    // lists.
    EXPECT_GT(numbers, 200u);
    EXPECT_GT(strings, 10u);
}

TEST(RealWorld, CorpusFilesReadElementByElement) {
    // Beside the project (its usual place), or beside the folder of worktrees.
    fs::path corpus = LUMBREL_CORPUS_DIR;
    if (!fs::is_directory(corpus)) corpus = fs::path(LUMBREL_SOURCE_DIR) / ".." / ".." / "shared" / "corpus";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "missing the corpus folder " << LUMBREL_CORPUS_DIR;
    int files = 0;
    for (const char* folder : {"grexchange", "s1000d-bike", "nist-via-jcgm", "jcgm"}) {
        if (!fs::is_directory(corpus / folder)) continue;
        for (const auto& entry : fs::directory_iterator(corpus / folder)) {
            std::string ext = entry.path().extension().string();
            if (ext != ".cgm" && ext != ".CGM") continue;
            SCOPED_TRACE(entry.path().string());
            Bytes data = slurp(entry.path());
            // One byte at a time, ordinary blocks and the whole file at once must lead to the same
            // outcome.
            for (std::size_t chunk : {std::size_t(1), std::size_t(4096), data.size()}) {
                dara_source_state src = fresh_source(data, chunk);
                int status;
                std::vector<Element> e = read_all(&src, &status);
                EXPECT_EQ(status, DARA_READ_ERROR);  // the data ends after END METAFILE
                ASSERT_GT(e.size(), 2u);
                EXPECT_EQ(e.front().cls, 0);
                EXPECT_EQ(e.front().id, 1);
                EXPECT_EQ(e.back().cls, 0);
                EXPECT_EQ(e.back().id, 2);
                // Class -1 stands for an unknown clear text keyword, so none may occur in these
                // files.
                for (const Element& el : e) EXPECT_GE(el.cls, 0);
            }
            // The parameters of the common elements decode as well.
            bool clean;
            std::vector<Decoded> d = walk(data, 4096, &clean);
            EXPECT_TRUE(clean);
            ++files;
        }
    }
    release_reader();
    // Folders without metafiles lead to a skip, so that a run that checked nothing is not reported
    // as passed.
    if (files == 0) GTEST_SKIP() << "no CGM files in the corpus folder " << corpus;
}

// Cut short or damaged anywhere, a real file gives statuses, never a crash.
TEST(RealWorld, DamagedFilesAreHandled) {
    fs::path file = fs::path(LUMBREL_CORPUS_DIR) / "nist-via-jcgm" / "allelm01.cgm";
    if (!fs::exists(file))
        file = fs::path(LUMBREL_SOURCE_DIR) / ".." / ".." / "shared" / "corpus" / "nist-via-jcgm" /
               "allelm01.cgm";
    if (!fs::exists(file)) GTEST_SKIP() << "missing the corpus file " << file;
    const Bytes data = slurp(file);
    LogCapture quiet;
    bool clean;
    // Steps of 3 make the cuts fall on odd and even offsets in turn, inside header words as well
    // as between them.
    for (std::size_t cut = 0; cut < data.size(); cut += 3)
        walk(Bytes(data.begin(), data.begin() + cut), 64, &clean);
    for (std::size_t at = 0; at < data.size(); ++at) {
        // Each round damages one byte of a new copy, so the damage does not add up. The mask grows
        // with the offset, 0xA5 at 0 and 0xA6 at 1, which flips different bits from byte to byte.
        Bytes damaged = data;
        damaged[at] ^= static_cast<unsigned char>(0xA5 + at);
        walk(damaged, 4096, &clean);
    }
    // The results of the walks are ignored, as damaged files may end anywhere; what counts is that
    // they return and that no allocated block is left after walks broken off midway.
    EXPECT_EQ(Dara_mem_stats().live_blocks, 0u);
}

}  // namespace
