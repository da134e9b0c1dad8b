// What the converter's tests share: EMF fixtures made with our EMF writer, raw
// records put into them, and the converted CGM read back element by element.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter/vexline.h"
#include "interpreter/testing/reader_support.h"
#include "platform/emf/emf_writer.h"
#include "tests/support/tmpdir.h"

namespace convert_test {

using reader_test::Element;

// The converter's log goes to a private data folder.
inline const bool g_private_log = [] {
    static TestDir logs;
    setenv("XDG_DATA_HOME", logs.file("").c_str(), 1);
    return true;
}();

// The notes of the last conversion that contain `what`.
inline int notes_with(const std::string& what) {
    int n = 0;
    for (const std::string& s : vexline_last_failure().notes) n += s.find(what) != std::string::npos;
    return n;
}

inline Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The elements of a metafile up to END METAFILE.
inline std::vector<Element> read_elements(const Bytes& data, int* status) {
    dara_source_state src = reader_test::fresh_source(data, 4096);
    auto out = reader_test::read_all(&src, status, 100000, true);
    reader_test::release_reader();
    return out;
}

// An EMF of `pixels` x `pixels` device pixels on `mm` x `mm` millimetres
// (by default 0.1 mm a pixel), built by `draw`.
template <class F>
Bytes make_emf(F draw, std::int32_t pixels = 1000, std::int32_t mm = 100) {
    EmfWriterOptions o{};
    o.device_pixels = {pixels, pixels};
    o.device_millimetres = {mm, mm};
    o.has_frame = true;
    o.frame = {0, 0, mm * 100, mm * 100};
    EmfWriter* w = emf_writer_create(&o);
    draw(w);
    emf_writer_finish(w);
    std::uint64_t size = 0;
    const std::uint8_t* data = emf_writer_data(w, &size);
    Bytes out(data, data + size);
    emf_writer_destroy(w);
    return out;
}

inline std::int32_t be32(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) |
                                     (b[at + 2] << 8) | b[at + 3]);
}

inline void put32(Bytes* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Inserts raw records in front of the end-of-file record and updates the
// header's byte and record counts.
inline Bytes with_records(Bytes emf, const std::vector<Bytes>& records) {
    const std::size_t eof = emf.size() - 20;
    std::uint32_t bytes = 0, count = 0;
    for (const Bytes& r : records) {
        emf.insert(emf.begin() + static_cast<long>(eof + bytes), r.begin(), r.end());
        bytes += static_cast<std::uint32_t>(r.size());
        ++count;
    }
    auto add = [&](std::size_t at, std::uint32_t v) {
        std::uint32_t old =
            emf[at] | emf[at + 1] << 8 | emf[at + 2] << 16 | static_cast<std::uint32_t>(emf[at + 3]) << 24;
        old += v;
        for (int i = 0; i < 4; ++i)
            emf[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(old >> (8 * i));
    };
    add(48, bytes);
    add(52, count);
    return emf;
}

inline VexlineOptions options(int bits, int profile = 0, int version4 = 0) {
    VexlineOptions o;
    o.option_bits = bits;
    o.profile = profile;
    o.version4 = version4;
    return o;
}

// An EMF converted into a file of a temporary folder and read back.
struct Converted {
    TestDir dir;
    std::string path = dir.file("out.cgm");
    int result = 0;
    int status = 0;
    std::vector<Element> els;
    explicit Converted(const Bytes& emf, VexlineOptions o = {}) {
        o.output_path = path;
        result = vexline_convert(emf.data(), emf.size(), o);
        if (std::filesystem::exists(path)) els = read_elements(file_bytes(path), &status);
    }
    std::vector<const Element*> all(int cls, int id) const {
        std::vector<const Element*> out;
        for (const auto& e : els)
            if (e.cls == cls && e.id == id) out.push_back(&e);
        return out;
    }
    // Elements after the picture body begins (the header writes defaults).
    std::vector<const Element*> body(int cls, int id) const {
        std::vector<const Element*> out;
        bool in = false;
        for (const auto& e : els) {
            if (e.cls == 0 && e.id == 4) in = true;
            if (in && e.cls == cls && e.id == id) out.push_back(&e);
        }
        return out;
    }
};

}  // namespace convert_test
