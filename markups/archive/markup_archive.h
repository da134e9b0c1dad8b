// The markup archive: the object archive format in which markup lists travel
// in ".mrk" files and over the clipboard. Little-endian words, int32 and
// float32; strings in the class library's string form; objects as a null
// tag, a back-reference, or a class (new-class tag with schema and name, or a
// reference to an earlier class entry) followed by the object's record. One
// identifier counter numbers classes and objects from 1.
//
// Reading checks every count and length against the bytes left before it
// allocates, and throws MarkupArchiveException with a reason on anything it
// cannot accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "markups/archive/markup_exceptions.h"

// A byte of the archive's 8-bit strings as its Windows-1252 character.
char16_t MarkupCp1252ToWide(unsigned char c);

class MarkupHost;
class MarkupSerializable;
struct MarkupRuntimeClass;

// ---- byte streams ----
class MarkupByteSource {
public:
    virtual ~MarkupByteSource() = default;
    // Reads exactly n bytes or throws MarkupArchiveException (EndOfFile).
    virtual void Read(void* out, std::size_t n) = 0;
    // The bytes still to come.
    virtual std::uint64_t Remaining() const = 0;
};

class MarkupByteSink {
public:
    virtual ~MarkupByteSink() = default;
    virtual void Write(const void* data, std::size_t n) = 0;  // throws MarkupFileException on failure
    virtual void Flush() {}
};

class MarkupMemorySource : public MarkupByteSource {
public:
    MarkupMemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void Read(void* out, std::size_t n) override;
    std::uint64_t Remaining() const override { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class MarkupMemorySink : public MarkupByteSink {
public:
    explicit MarkupMemorySink(std::vector<std::uint8_t>* out) : out_(out) {}
    void Write(const void* data, std::size_t n) override;

private:
    std::vector<std::uint8_t>* out_;
};

// Files are read and written through a buffer of 4096 bytes.
constexpr std::size_t kMarkupFileBuffer = 4096;

class MarkupFileSource : public MarkupByteSource {
public:
    // Throws MarkupFileException when the file cannot be opened or is not a regular file.
    explicit MarkupFileSource(const std::string& path);
    ~MarkupFileSource() override;
    MarkupFileSource(const MarkupFileSource&) = delete;
    MarkupFileSource& operator=(const MarkupFileSource&) = delete;
    void Read(void* out, std::size_t n) override;
    std::uint64_t Remaining() const override { return size_ - consumed_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0, consumed_ = 0;
    std::uint8_t buffer_[kMarkupFileBuffer];
    std::size_t have_ = 0, pos_ = 0;
};

class MarkupFileSink : public MarkupByteSink {
public:
    // Creates or truncates the file; throws MarkupFileException when it cannot.
    explicit MarkupFileSink(const std::string& path);
    // Writes to an open file (a copy of the descriptor, which stays open);
    // `name` names it in messages.
    MarkupFileSink(int descriptor, const std::string& name);
    ~MarkupFileSink() override;
    MarkupFileSink(const MarkupFileSink&) = delete;
    MarkupFileSink& operator=(const MarkupFileSink&) = delete;
    void Write(const void* data, std::size_t n) override;
    // Writes what is buffered and closes the file; throws MarkupFileException on failure.
    void Flush() override;
    void Close();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::uint8_t buffer_[kMarkupFileBuffer];
    std::size_t have_ = 0;
};

// ---- the archive ----
class MarkupArchive {
public:
    // A storing archive over a sink, or a loading archive over a source. The
    // host gives picture markups their temporary files when they are read.
    MarkupArchive(MarkupByteSink* sink, MarkupHost* host);
    MarkupArchive(MarkupByteSource* source, MarkupHost* host);

    bool IsStoring() const { return sink_ != nullptr; }
    bool IsLoading() const { return source_ != nullptr; }
    MarkupHost* Host() const { return host_; }
    // A loading archive over a markup file is held to the bounds a markup
    // file may hold (markups/archive/markup_limits.h); memory (the
    // clipboard) is not.
    void SetBounded(bool bounded) { bounded_ = bounded; }
    bool Bounded() const { return bounded_; }
    std::uint64_t Remaining() const;  // loading: the bytes still to come

    // ---- plain values ----
    void WriteU8(std::uint8_t v);
    void WriteU16(std::uint16_t v);
    void WriteU32(std::uint32_t v);
    void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
    void WriteF32(float v);
    void WriteBytes(const void* data, std::size_t n);
    // UTF-16 units, each as WriteU16 writes it, a few dozen at a time.
    void WriteUnits(const char16_t* units, std::size_t n);
    // Floats, each as WriteF32 writes it, a few dozen at a time (a figure's vertices).
    void WriteF32s(const float* values, std::size_t n);
    // Words, each as WriteU32 writes it, in one write (a record's fixed fields; F32Bits gives a
    // float's word as WriteF32 writes it).
    void WriteU32s(std::initializer_list<std::uint32_t> words) {
        WriteLittleEndian<4>(words.begin(), words.size(), [](std::uint32_t v) { return v; });
    }
    static std::uint32_t F32Bits(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }
    // The string form: Unicode marker, the length in one of three forms, UTF-16LE units.
    void WriteString(const std::u16string& s);
    // A count: a word, or 0xFFFF and a uint32 from 65,535 on.
    void WriteCount(std::uint32_t n);

    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }
    float ReadF32();
    void ReadBytes(void* out, std::size_t n);
    // Reads the Unicode form and the 8-bit form (widened); the length is
    // checked against the bytes left before anything is allocated.
    std::u16string ReadString();
    std::uint32_t ReadCount();
    // Throws unless n bytes are still to come (n computed in 64 bits by the caller).
    void Need(std::uint64_t n, const char* what);

    // ---- objects ----
    // Null tag, back-reference, or class and record.
    void WriteObject(const MarkupSerializable* object);
    // What an object field may hold when read.
    enum class Expect {
        ListElement,  // null, or a new object of one of the eight markup classes
        Hyperlink,    // null, or a new hyperlink object
    };
    // Reads one object; null for the null tag. Back-references are refused,
    // so that no object is owned twice.
    std::unique_ptr<MarkupSerializable> ReadObject(Expect expect);

    [[noreturn]] static void Fail(MarkupArchiveException::Cause cause, const std::string& reason);

private:
    // Values of `Size` bytes, little-endian, a few dozen at a time: bits(value) gives each one's.
    template <std::size_t Size, typename T, typename Bits>
    void WriteLittleEndian(const T* values, std::size_t n, Bits bits) {
        constexpr std::size_t kValues = 64;
        std::uint8_t b[Size * kValues];
        while (n > 0) {
            const std::size_t k = n < kValues ? n : kValues;
            for (std::size_t i = 0; i < k; ++i) {
                const std::uint32_t v = bits(values[i]);
                for (std::size_t j = 0; j < Size; ++j)
                    b[Size * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
            }
            WriteBytes(b, Size * k);
            values += k;
            n -= k;
        }
    }
    void CheckStoring() const;
    void CheckLoading() const;
    void WriteClass(const MarkupRuntimeClass* cls);
    const MarkupRuntimeClass* ReadClass(std::uint16_t tag);

    MarkupByteSink* sink_ = nullptr;
    MarkupByteSource* source_ = nullptr;
    bool bounded_ = false;
    MarkupHost* host_ = nullptr;
    std::uint32_t next_index_ = 1;  // 0 is the null tag
    // Storing: the entries written so far.
    std::map<const void*, std::uint32_t> written_objects_;
    std::map<const MarkupRuntimeClass*, std::uint32_t> written_classes_;
    // Loading: the class of each entry (null for an object entry).
    std::vector<const MarkupRuntimeClass*> read_entries_;
};
