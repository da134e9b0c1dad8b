// Test helpers for the metafile scan and the picture deletion: binary
// elements built with the element encoder, files in a private folder, and the
// element reader's view of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/testing/reader_support.h"
#include "tests/support/tmpdir.h"

namespace scan_test {

// The encoding descriptor's start values, without touching the interpreter's.
inline dara_ds_t start_ds() {
    // dara_reset_ds works on the global descriptor, so its value is saved, the start values are
    // copied out, and the saved value is put back.
    dara_ds_t saved = dara_ds;
    dara_reset_ds();
    dara_ds_t start = dara_ds;
    dara_ds = saved;
    return start;
}

// One binary element built with the encoder (long form), padded to even length.
class Enc {
public:
    // The descriptor matters only to vdc(); the other writers take their precision as arguments or
    // use a fixed one. The encoder's buffer lives until the destructor frees it.
    Enc(int cls, int id, dara_ds_t ds = start_ds()) : ds_(ds) { dara_e_begin(&buf_, cls, id); }
    ~Enc() { dara_e_free(&buf_); }
    Enc& i(std::initializer_list<int> values, int bits = 16) {
        std::vector<int> v(values);
        EXPECT_EQ(dara_e_i(v.data(), &buf_, static_cast<int>(v.size()), bits), DARA_ENC_OK);
        return *this;
    }
    // The default widths, 9 and 23, make a 32-bit real.
    Enc& f(double value, int exponent = 9, int fraction = 23) {
        const int prec[2] = {exponent, fraction};
        EXPECT_EQ(dara_e_r_float(&value, &buf_, 1, prec), DARA_ENC_OK);
        return *this;
    }
    // Encodes by the descriptor given to the constructor, so a test whose metafile changes the VDC
    // type or precision must pass a matching one.
    Enc& vdc(std::initializer_list<double> values) {
        std::vector<double> v(values);
        EXPECT_EQ(dara_e_vdc(v.data(), &buf_, static_cast<int>(v.size()), ds_), DARA_ENC_OK);
        return *this;
    }
    Enc& s(const std::string& text) {
        EXPECT_EQ(dara_e_s(reinterpret_cast<const unsigned char*>(text.data()), &buf_,
                           static_cast<long>(text.size())),
                  DARA_ENC_OK);
        return *this;
    }
    // Writes each byte as an 8-bit unsigned integer, for parameter data the other writers do not
    // build; empty input adds nothing and skips the encoder call.
    Enc& raw(const Bytes& bytes) {
        std::vector<unsigned> v(bytes.begin(), bytes.end());
        if (!v.empty()) {
            EXPECT_EQ(dara_e_ui(v.data(), &buf_, static_cast<int>(v.size()), 8), DARA_ENC_OK);
        }
        return *this;
    }
    // Pads the returned copy only: 7 encoded bytes come back as 8 while buf_ keeps 7, so writing
    // may go on after a call.
    Bytes bytes() const {
        Bytes b(buf_.data, buf_.data + buf_.length);
        if (b.size() & 1) b.push_back(0);
        return b;
    }
    // Lets a chain such as Enc(0, 1).s(name) be returned as Bytes; the bytes are copied out before
    // the temporary frees its buffer.
    operator Bytes() const { return bytes(); }

private:
    dara_ds_t ds_;
    dara_ebuf buf_{};
};

inline Bytes begin_mf(const std::string& name = "t") {
    return Enc(0, 1).s(name);
}
inline Bytes end_mf() {
    return reader_test::short_element(0, 2, {});
}
inline Bytes begin_pic(const std::string& name) {
    return Enc(0, 3).s(name);
}
inline Bytes begin_body() {
    return reader_test::short_element(0, 4, {});
}
inline Bytes end_pic() {
    return reader_test::short_element(0, 5, {});
}

// Binary mode keeps CR and LF bytes as given, which matters where copies are compared byte for
// byte.
inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
inline void write_file(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}
// A file that cannot be opened gives an empty result, the same as an empty file.
inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string read_text(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The elements of a metafile as the element reader reads them, up to and
// including END METAFILE.
inline std::vector<reader_test::Element> elements_of(const Bytes& data, int* status) {
    dara_source_state src = reader_test::fresh_source(data, 4096);
    std::vector<reader_test::Element> all = reader_test::read_all(&src, status);
    reader_test::release_reader();
    // Cuts the list behind the first END METAFILE and sets the status to 0, so whatever read_all
    // met after it does not count. Without an END METAFILE the list stays whole and the status is
    // the one read_all gave.
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (all[k].cls == 0 && all[k].id == 2) {
            all.resize(k + 1);
            *status = 0;
            break;
        }
    }
    return all;
}

inline int count_pictures(const std::vector<reader_test::Element>& elements) {
    int n = 0;
    // The comparison adds 1 for each BEGIN PICTURE and 0 for other elements, whether or not the
    // picture is ever ended.
    for (const auto& e : elements) n += e.cls == 0 && e.id == 3;
    return n;
}

// Releases what a scan handed out.
struct ScanStrings {
    char16_t* description = nullptr;
    // As many entries as CGM_SCAN_MAX_FONTS, the least the scan asks for.
    char16_t* fonts[256] = {};
    int font_count = 0;
    ~ScanStrings() {
        std::free(description);
        // Goes through the whole array instead of stopping at font_count; unused entries are null,
        // which free ignores.
        for (char16_t*& f : fonts) std::free(f);
    }
};

// Maps null to an empty string, so a comparison cannot tell a missing string from an empty one;
// check the pointer itself where that matters.
inline std::u16string u16(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

}  // namespace scan_test
