// The archive's byte streams, plain values, strings and object tags.
#include "markups/archive/markup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/objects/markup_obj.h"

namespace {

constexpr std::uint16_t kNullTag = 0;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
constexpr std::uint32_t kBigClassTag = 0x80000000u;
constexpr std::size_t kMaxClassName = 64;  // names are below this many bytes

// The characters of Windows-1252's bytes 0x80 to 0x9F (the five it leaves
// undefined stand for themselves, as the system's conversion maps them).
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

}  // namespace

char16_t MarkupCp1252ToWide(unsigned char c) {
    return c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

// ---- byte streams ----

void MarkupMemorySource::Read(void* out, std::size_t n) {
    if (n > size_ - pos_)
        MarkupArchive::Fail(MarkupArchiveException::EndOfFile, "the data ends inside a field");
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
}

void MarkupMemorySink::Write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_->insert(out_->end(), p, p + n);
}

MarkupFileSource::MarkupFileSource(const std::string& path) {
    // Opened without waiting (a FIFO would wait for a writer) and read only
    // when it is a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw MarkupFileException("\"" + path + "\" cannot be opened: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MarkupFileException("\"" + path + "\" is not a regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        ::close(fd);
        throw MarkupFileException("\"" + path + "\" cannot be opened: " + std::strerror(errno));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

MarkupFileSource::~MarkupFileSource() {
    if (file_) std::fclose(file_);
}

void MarkupFileSource::Read(void* out, std::size_t n) {
    if (n > Remaining())
        MarkupArchive::Fail(MarkupArchiveException::EndOfFile, "the file ends inside a field");
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n) {
        if (pos_ == have_) {
            have_ = std::fread(buffer_, 1, sizeof buffer_, file_);
            pos_ = 0;
            if (have_ == 0)
                MarkupArchive::Fail(MarkupArchiveException::EndOfFile, "the file ends inside a field");
        }
        const std::size_t take = std::min(n, have_ - pos_);
        std::memcpy(dst, buffer_ + pos_, take);
        dst += take;
        pos_ += take;
        n -= take;
        consumed_ += take;
    }
}

MarkupFileSink::MarkupFileSink(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw MarkupFileException("\"" + path + "\" cannot be created: " + std::strerror(errno));
}

MarkupFileSink::MarkupFileSink(int descriptor, const std::string& name) : path_(name) {
    const int fd = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        throw MarkupFileException("\"" + name + "\" cannot be written: " + std::strerror(e));
    }
}

MarkupFileSink::~MarkupFileSink() {
    if (file_) std::fclose(file_);
}

void MarkupFileSink::Write(const void* data, std::size_t n) {
    if (!file_) throw MarkupFileException("\"" + path_ + "\" is closed");
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n) {
        if (have_ == sizeof buffer_) Flush();
        const std::size_t take = std::min(n, sizeof buffer_ - have_);
        std::memcpy(buffer_ + have_, p, take);
        have_ += take;
        p += take;
        n -= take;
    }
}

void MarkupFileSink::Flush() {
    if (!file_) return;
    if (have_ && std::fwrite(buffer_, 1, have_, file_) != have_)
        throw MarkupFileException("\"" + path_ + "\" cannot be written: " + std::strerror(errno));
    have_ = 0;
}

void MarkupFileSink::Close() {
    Flush();
    if (file_) {
        const int r = std::fclose(file_);
        file_ = nullptr;
        if (r != 0) throw MarkupFileException("\"" + path_ + "\" cannot be written: " + std::strerror(errno));
    }
}

// ---- the archive ----

MarkupArchive::MarkupArchive(MarkupByteSink* sink, MarkupHost* host) : sink_(sink), host_(host) {}
MarkupArchive::MarkupArchive(MarkupByteSource* source, MarkupHost* host) : source_(source), host_(host) {}

void MarkupArchive::Fail(MarkupArchiveException::Cause cause, const std::string& reason) {
    throw MarkupArchiveException(cause, reason);
}

void MarkupArchive::CheckStoring() const {
    if (!sink_) Fail(MarkupArchiveException::WrongMode, "a storing call on a loading archive");
}

void MarkupArchive::CheckLoading() const {
    if (!source_) Fail(MarkupArchiveException::WrongMode, "a loading call on a storing archive");
}

std::uint64_t MarkupArchive::Remaining() const {
    return source_ ? source_->Remaining() : 0;
}

void MarkupArchive::Need(std::uint64_t n, const char* what) {
    CheckLoading();
    if (n > source_->Remaining())
        Fail(MarkupArchiveException::EndOfFile, std::string(what) + " needs " + std::to_string(n) +
                                                    " bytes, " + std::to_string(source_->Remaining()) +
                                                    " are left");
}

void MarkupArchive::WriteBytes(const void* data, std::size_t n) {
    CheckStoring();
    sink_->Write(data, n);
}

void MarkupArchive::WriteU8(std::uint8_t v) {
    WriteBytes(&v, 1);
}

void MarkupArchive::WriteU16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    WriteBytes(b, 2);
}

void MarkupArchive::WriteU32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    WriteBytes(b, 4);
}

void MarkupArchive::WriteF32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    WriteU32(u);
}

void MarkupArchive::WriteF32s(const float* values, std::size_t n) {
    WriteLittleEndian<4>(values, n, [](float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    });
}

void MarkupArchive::WriteCount(std::uint32_t n) {
    if (n < 0xFFFF) {
        WriteU16(static_cast<std::uint16_t>(n));
    } else {
        WriteU16(0xFFFF);
        WriteU32(n);
    }
}

void MarkupArchive::WriteString(const std::u16string& s) {
    if (s.size() > 0x7FFFFFFF) throw MarkupMemoryException("a string too long for the archive");
    const std::uint32_t n = static_cast<std::uint32_t>(s.size());
    WriteU8(0xFF);
    WriteU16(0xFFFE);
    if (n < 0xFF) {
        WriteU8(static_cast<std::uint8_t>(n));
    } else {
        WriteU8(0xFF);
        if (n < 0xFFFE) {
            WriteU16(static_cast<std::uint16_t>(n));
        } else {
            WriteU16(0xFFFF);
            WriteU32(n);
        }
    }
    WriteUnits(s.data(), s.size());
}

void MarkupArchive::WriteUnits(const char16_t* units, std::size_t n) {
    WriteLittleEndian<2>(units, n, [](char16_t v) { return static_cast<std::uint32_t>(v); });
}

void MarkupArchive::ReadBytes(void* out, std::size_t n) {
    CheckLoading();
    source_->Read(out, n);
}

std::uint8_t MarkupArchive::ReadU8() {
    std::uint8_t v;
    ReadBytes(&v, 1);
    return v;
}

std::uint16_t MarkupArchive::ReadU16() {
    std::uint8_t b[2];
    ReadBytes(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t MarkupArchive::ReadU32() {
    std::uint8_t b[4];
    ReadBytes(b, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

float MarkupArchive::ReadF32() {
    const std::uint32_t u = ReadU32();
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

std::uint32_t MarkupArchive::ReadCount() {
    const std::uint16_t w = ReadU16();
    return w != 0xFFFF ? w : ReadU32();
}

std::u16string MarkupArchive::ReadString() {
    bool wide = false;
    std::uint64_t length = ReadU8();
    if (length == 0xFF) {
        std::uint16_t w = ReadU16();
        if (w == 0xFFFE) {
            // The Unicode marker: the length starts over.
            wide = true;
            length = ReadU8();
            if (length == 0xFF) {
                w = ReadU16();
                length = w < 0xFFFF ? w : ReadU32();
            }
        } else {
            length = w < 0xFFFF ? w : ReadU32();
        }
    }
    if (bounded_) MarkupLimits::CheckText(length);
    Need(length * (wide ? 2 : 1), "a string");
    std::u16string out;
    if (wide) {
        out.resize(static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(ReadU16());
        return out;
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (length) ReadBytes(bytes.data(), bytes.size());
    // The 8-bit form: the code page such files were written in (Windows-1252),
    // whatever this process's locale, so that a file reads the same everywhere.
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.push_back(MarkupCp1252ToWide(c));
    return out;
}

// ---- objects ----

void MarkupArchive::WriteClass(const MarkupRuntimeClass* cls) {
    const auto it = written_classes_.find(cls);
    if (it != written_classes_.end()) {
        if (it->second < kBigObjectTag) {
            WriteU16(static_cast<std::uint16_t>(kClassTag | it->second));
        } else {
            WriteU16(kBigObjectTag);
            WriteU32(kBigClassTag | it->second);
        }
        return;
    }
    const std::size_t len = std::strlen(cls->name);
    WriteU16(kNewClassTag);
    WriteU16(cls->schema);
    WriteU16(static_cast<std::uint16_t>(len));
    WriteBytes(cls->name, len);
    written_classes_[cls] = next_index_++;
}

void MarkupArchive::WriteObject(const MarkupSerializable* object) {
    CheckStoring();
    if (!object) {
        WriteU16(kNullTag);
        return;
    }
    // Looked up and entered at once; a new object's index is the one after its class's entry.
    const auto [it, fresh] = written_objects_.try_emplace(object, 0);
    if (!fresh) {
        if (it->second < kBigObjectTag) {
            WriteU16(static_cast<std::uint16_t>(it->second));
        } else {
            WriteU16(kBigObjectTag);
            WriteU32(it->second);
        }
        return;
    }
    try {
        WriteClass(object->GetRuntimeClass());
    } catch (...) {
        written_objects_.erase(it);  // not written
        throw;
    }
    it->second = next_index_++;
    // Serialize does not change a storing object.
    const_cast<MarkupSerializable*>(object)->Serialize(*this);
}

const MarkupRuntimeClass* MarkupArchive::ReadClass(std::uint16_t tag) {
    if (tag == kNewClassTag) {
        const std::uint16_t schema = ReadU16();
        const std::uint16_t len = ReadU16();
        if (len >= kMaxClassName)
            Fail(MarkupArchiveException::BadClass, "a class name of " + std::to_string(len) + " bytes");
        Need(len, "a class name");
        std::string name(len, '\0');
        ReadBytes(name.data(), len);
        const MarkupRuntimeClass* cls = FindMarkupClass(name);
        if (!cls) Fail(MarkupArchiveException::BadClass, "the unknown class \"" + name + "\"");
        if (schema != cls->schema)
            Fail(MarkupArchiveException::BadSchema,
                 "schema " + std::to_string(schema) + " of class \"" + name + "\"");
        read_entries_.push_back(cls);
        ++next_index_;
        return cls;
    }
    std::uint32_t ob = 0;
    if (tag == kBigObjectTag)
        ob = ReadU32();
    else
        ob = (static_cast<std::uint32_t>(tag & kClassTag) << 16) | (tag & ~kClassTag);
    if (!(ob & kBigClassTag)) return nullptr;  // an object reference (or the null tag)
    const std::uint32_t index = ob & ~kBigClassTag;
    if (index == 0 || index > read_entries_.size() || !read_entries_[index - 1])
        Fail(MarkupArchiveException::BadIndex, "the class reference " + hex(ob) + " names no class entry");
    return read_entries_[index - 1];
}

std::unique_ptr<MarkupSerializable> MarkupArchive::ReadObject(Expect expect) {
    CheckLoading();
    const std::uint16_t tag = ReadU16();
    if (tag == kNullTag) return nullptr;
    const MarkupRuntimeClass* cls = ReadClass(tag);
    const char* where = expect == Expect::Hyperlink ? "the hyperlink field" : "the markup list";
    if (!cls) Fail(MarkupArchiveException::BadIndex, std::string("a back-reference in ") + where);
    const bool allowed = expect == Expect::Hyperlink ? cls->id == MarkupClassId::Hyperlink : cls->is_markup;
    if (!allowed)
        Fail(MarkupArchiveException::BadClass,
             std::string("an object of class \"") + cls->name + "\" in " + where);
    std::unique_ptr<MarkupSerializable> object(cls->create());
    if (!object) throw MarkupMemoryException("no memory for a markup");
    read_entries_.push_back(nullptr);
    ++next_index_;
    object->Serialize(*this);
    return object;
}
