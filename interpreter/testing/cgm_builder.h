// A small writer of binary CGM fixtures for tests: parameters are appended
// big-endian in the widths the test names, and elements get their command
// headers (short form up to 30 bytes, long form with partitions beyond) and
// the pad byte after an odd parameter list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CgmParams {
public:
    CgmParams& u8(unsigned v);
    CgmParams& u16(unsigned v);
    CgmParams& i16(int v);
    CgmParams& u32(std::uint32_t v);
    CgmParams& i32(std::int32_t v);
    CgmParams& fixed32(double v);  // 16.16 fixed point real
    CgmParams& float32(double v);
    CgmParams& float64(double v);
    CgmParams& str(const std::string& s);   // length byte (255 + 16-bit length beyond 254) and bytes
    CgmParams& native_i32(std::int32_t v);  // the host's own order (private class 10)
    CgmParams& bytes(const std::vector<std::uint8_t>& b);
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

class CgmBuilder {
public:
    // One element; a parameter list above 30 bytes takes the long form, cut
    // into partitions of at most `partition` bytes (made even).
    CgmBuilder& element(int cls, int id, const CgmParams& params = {}, std::size_t partition = 32766);
    CgmBuilder& raw(const std::vector<std::uint8_t>& bytes);
    CgmBuilder& begin_metafile(const std::string& name = "test");
    CgmBuilder& end_metafile();
    CgmBuilder& begin_picture(const std::string& name = "p1");
    CgmBuilder& begin_picture_body();
    CgmBuilder& end_picture();
    const std::vector<std::uint8_t>& bytes() const { return out_; }
    // The encoding of one element on its own.
    static std::vector<std::uint8_t> encode(int cls, int id, const std::vector<std::uint8_t>& params,
                                            std::size_t partition = 32766);

private:
    std::vector<std::uint8_t> out_;
};
