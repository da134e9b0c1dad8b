// The archive record of every markup class, field by field.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "base/dara_cvt.h"
#include "markups/archive/markup_archive.h"
#include "markups/archive/markup_limits.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

namespace {

using Cause = MarkupArchiveException::Cause;

// The 92-byte LOGFONTW form: five int32, eight bytes, 32 UTF-16 units.
void write_font(MarkupArchive& ar, const MarkupLogFont& f) {
    // Keeps the bit pattern of a signed value: a height of -12 goes out as 0xFFFFFFF4, and
    // read_font takes it back with ReadI32.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    ar.WriteU32s({u(f.height), u(f.width), u(f.escapement), u(f.orientation), u(f.weight)});
    const std::uint8_t bytes[8] = {f.italic,        f.underline,      f.strike_out, f.char_set,
                                   f.out_precision, f.clip_precision, f.quality,    f.pitch_and_family};
    ar.WriteBytes(bytes, 8);
    // The size is taken from the array itself. With 32 units the record comes to 5 * 4 + 8 + 32 *
    // 2 = 92 bytes, the figure read_font asks for.
    ar.WriteUnits(f.face, sizeof f.face / sizeof f.face[0]);
}

// Reads the fields in the order write_font stores them; a change to one must be made in the other.
// The whole record is asked for at once, so a record cut short is noticed before the font is
// partly overwritten.
void read_font(MarkupArchive& ar, MarkupLogFont* f) {
    ar.Need(92, "a font record");
    f->height = ar.ReadI32();
    f->width = ar.ReadI32();
    f->escapement = ar.ReadI32();
    f->orientation = ar.ReadI32();
    f->weight = ar.ReadI32();
    std::uint8_t b[8];
    ar.ReadBytes(b, 8);
    f->italic = b[0];
    f->underline = b[1];
    f->strike_out = b[2];
    f->char_set = b[3];
    f->out_precision = b[4];
    f->clip_precision = b[5];
    f->quality = b[6];
    f->pitch_and_family = b[7];
    for (char16_t& c : f->face) c = static_cast<char16_t>(ar.ReadU16());
}

}  // namespace

// A symbol bitmap the header describes: sound depth, planes and sizes, and
// rows at least the word-aligned row and at most 4 bytes a pixel.
const char* MarkupBitmapFault(std::int64_t width, std::int64_t height, std::int64_t row_bytes,
                              std::int64_t planes, std::int64_t bpp) {
    // Answers the name of the first unusable property, for use in a message, or nullptr when the
    // bitmap is usable. Both directions rely on it: storing decides with it whether a bitmap can
    // be described, and loading refuses what it faults.
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return "bits per pixel";
    if (planes != 1) return "planes";
    if (width < 1 || width > 32768) return "width";
    if (height < 1 || height > 32768) return "height";
    // Rounds a row up to whole 16-bit words. Ten pixels at 1 bit give (10 + 15) / 16 * 2 = 2
    // bytes, and three pixels at 24 bits give 87 / 16 * 2 = 10 bytes, with 12 as the upper limit.
    // The 64-bit parameters keep these products from overflowing.
    const std::int64_t aligned = (width * bpp + 15) / 16 * 2;
    if (row_bytes < aligned || row_bytes > width * 4) return "row length";
    return nullptr;
}

// ---- base and hyperlink ----

void CMarkupObj::Serialize(MarkupArchive& ar) {
    if (ar.IsStoring()) {
        const auto f = MarkupArchive::F32Bits;
        // Colours, width and coordinates form one run of six words, the floats as their bit
        // patterns. The hyperlink object sits between this run and the four words after it, so the
        // two runs cannot be merged.
        ar.WriteU32s({line_color, static_cast<std::uint32_t>(line_width), f(x0), f(y0), f(x1), f(y1)});
        ar.WriteObject(hyperlink.get());
        ar.WriteU32s({fill_color, fill_flags, static_cast<std::uint32_t>(arrow_type),
                      static_cast<std::uint32_t>(line_type)});
        return;
    }
    line_color = ar.ReadU32();
    line_width = ar.ReadI32();
    x0 = ar.ReadF32();
    y0 = ar.ReadF32();
    x1 = ar.ReadF32();
    y1 = ar.ReadF32();
    // The cast on the next line has no check of its own and relies on Expect::Hyperlink to let
    // through nothing but a hyperlink or null. Ownership passes straight from one pointer to the
    // other.
    std::unique_ptr<MarkupSerializable> link = ar.ReadObject(MarkupArchive::Expect::Hyperlink);
    hyperlink.reset(static_cast<CMarkupHyperlinkObj*>(link.release()));
    fill_color = ar.ReadU32();
    fill_flags = ar.ReadU32();
    arrow_type = ar.ReadI32();
    // The stored line type goes through MarkupReadLineType before it is kept, whereas the arrow
    // type is kept as read.
    line_type = MarkupReadLineType(ar.ReadI32());
}

void CMarkupHyperlinkObj::Serialize(MarkupArchive& ar) {
    // One table of pointers drives both loops, so the strings are written and read in the same
    // order. Reordering the entries changes the file format.
    std::u16string* strings[7] = {
        &link_target, &fragment_object, &fragment_behaviour, &title, &viewer_behaviour, &name, &screen_tip};
    if (ar.IsStoring()) {
        for (std::u16string* s : strings) ar.WriteString(*s);
        for (std::int32_t v : values) ar.WriteI32(v);  // two blocks of 8 bytes
        return;
    }
    for (std::u16string* s : strings) *s = ar.ReadString();
    ar.Need(16, "the hyperlink's two 8-byte blocks");
    for (std::int32_t& v : values) v = ar.ReadI32();
    // The record has no place for these two, so they are reset on loading; otherwise an object
    // loaded a second time would keep values from its former link.
    grobject_id.clear();
    hotspot = nullptr;
}

// ---- lines and rectangles, polylines, selection rectangles ----

void CMarkupRectObj::Serialize(MarkupArchive& ar) {
    // The common part comes first in the record, in both directions. The classes below do the
    // same, and their own fields follow directly after it.
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring())
        ar.WriteU16(static_cast<std::uint16_t>(shape));
    else
        shape = ar.ReadU16();
}

// Stores the vertex count, the coordinates as x, y pairs and the closed flag after the common
// part. Loading builds the vertices aside, then replaces the old ones and recomputes the position
// from them.
void CMarkupPolyObj::Serialize(MarkupArchive& ar) {
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteI32(count);
        // x, y of each vertex in turn, a few dozen floats at a time.
        float xy[64];
        // Sends at most 32 vertices at a time: 70 vertices go out as 64, 64 and 12 floats. With no
        // vertices the loop is not entered and the closed flag follows the count directly.
        for (int i = 0; i < count;) {
            std::size_t k = 0;
            for (; k < 64 && i < count; ++i, k += 2) xy[k] = vertices[i].x, xy[k + 1] = vertices[i].y;
            ar.WriteF32s(xy, k);
        }
        ar.WriteU16(static_cast<std::uint16_t>(closed));
        return;
    }
    // A vertex takes 8 bytes, so the largest accepted count, 0x1FFFFFFF, stands for 0xFFFFFFF8
    // bytes, which still fits in 32 bits. The negative test also makes the unsigned casts below
    // meaningful.
    const std::int32_t n = ar.ReadI32();
    if (n < 0 || n >= 0x20000000)
        MarkupArchive::Fail(Cause::Generic, "a vertex count of " + std::to_string(n));
    if (ar.Bounded()) MarkupLimits::CheckVertices(static_cast<std::uint64_t>(n));
    // The claimed size is put to the archive before the vector is allocated, so that a large count
    // in a short file does not first cost the memory.
    ar.Need(std::uint64_t{8} * static_cast<std::uint64_t>(n), "the vertices");
    std::vector<MarkupPoint> v(static_cast<std::size_t>(n));
    for (MarkupPoint& p : v) {
        p.x = ar.ReadF32();
        p.y = ar.ReadF32();
    }
    // The members change after the last vertex has been read. If a read throws before that, the
    // old vertices and the old count still belong together.
    vertices = std::move(v);
    count = n;
    closed = ar.ReadU16();
    // The position is the vertices' bounds, whatever the record says, so
    // that hit tests find the figure where it is drawn.
    if (count > 0) UpdateBounds();
}

void CMarkupSelRectObj::Serialize(MarkupArchive& ar) {
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteI32(kind);
        ar.WriteI32(clicks);
    } else {
        kind = ar.ReadI32();
        clicks = ar.ReadI32();
    }
}

// ---- symbols and pictures ----

void CMarkupSymbolObj::Serialize(MarkupArchive& ar) {
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteI32(tiled);
        ar.WriteI32(transparent);
        ar.WriteI32(index);
        // A bitmap is described when its header passes the same check as on loading and its bits
        // are exactly height times row length. Otherwise the header would promise a different
        // number of bytes than follows, and the rest of the archive would be read out of step.
        const MarkupBitmap* b = bitmap.get();
        const bool describable =
            b && !MarkupBitmapFault(b->width, b->height, b->row_bytes, b->planes, b->bits_per_pixel) &&
            b->bits.size() == static_cast<std::size_t>(std::int64_t{b->height} * b->row_bytes);
        if (!describable) {
            // The 24 bytes match the full header: four 32-bit fields, two 16-bit fields and one
            // 32-bit word, 16 + 4 + 4. The loading branch takes this form to mean no bitmap.
            const std::uint8_t zero[24] = {};
            ar.WriteBytes(zero, 24);
            return;
        }
        ar.WriteI32(b->type);
        ar.WriteI32(b->width);
        ar.WriteI32(b->height);
        ar.WriteI32(b->row_bytes);
        ar.WriteU16(b->planes);
        ar.WriteU16(b->bits_per_pixel);
        ar.WriteU32(0);  // the pointer member of the platform's record: no meaning in the file
        ar.WriteBytes(b->bits.data(), b->bits.size());
        return;
    }
    tiled = ar.ReadI32();
    transparent = ar.ReadI32();
    index = MarkupReadIndex(ar.ReadI32());
    ar.Need(24, "the symbol's bitmap header");
    // The bitmap is built apart from the member, so a failure part way leaves the present bitmap
    // in place.
    auto b = std::make_unique<MarkupBitmap>();
    b->type = ar.ReadI32();
    b->width = ar.ReadI32();
    b->height = ar.ReadI32();
    b->row_bytes = ar.ReadI32();
    b->planes = ar.ReadU16();
    b->bits_per_pixel = ar.ReadU16();
    // Steps over the pointer word; its value is dropped, but it must be consumed for the bits to
    // start at the right place.
    ar.ReadU32();
    // This test has to come before the fault check, which would refuse zero bits per pixel and
    // with it each symbol saved without a bitmap.
    if (b->type == 0 && b->width == 0 && b->height == 0 && b->row_bytes == 0 && b->planes == 0 &&
        b->bits_per_pixel == 0) {
        bitmap.reset();  // written when the bitmap could not be described: no bits follow
        return;
    }
    // The sizes must pass before they are multiplied: a negative height would turn into a huge
    // unsigned number below.
    if (const char* fault =
            MarkupBitmapFault(b->width, b->height, b->row_bytes, b->planes, b->bits_per_pixel))
        MarkupArchive::Fail(Cause::Generic, std::string("a symbol bitmap with an unusable ") + fault + " (" +
                                                std::to_string(b->width) + " x " + std::to_string(b->height) +
                                                ", " + std::to_string(b->bits_per_pixel) + " bits, " +
                                                std::to_string(b->row_bytes) + " bytes a row, " +
                                                std::to_string(b->planes) + " planes)");
    // 64 bits are needed here: 32768 rows of 131072 bytes, the largest the check admits, make
    // 4294967296, one more than 32 bits hold.
    const std::uint64_t length = std::uint64_t(b->height) * std::uint64_t(b->row_bytes);
    ar.Need(length, "the symbol's bits");
    b->bits.resize(static_cast<std::size_t>(length));
    ar.ReadBytes(b->bits.data(), b->bits.size());
    bitmap = std::move(b);
}

// The picture itself lives in a file, and the record carries its name, length and content. Storing
// copies the file into the archive; loading writes the content to a new temporary file and makes
// that one the markup's file.
void CMarkupPictureObj::Serialize(MarkupArchive& ar) {
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring()) {
        const std::string path = cvt_to_utf8(file_name);
        // O_NONBLOCK keeps the open from waiting for a writer if the name leads to a pipe, and
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // A picture whose file is gone is written empty (the others are
            // saved); the save names it.
            ar.WriteString(file_name);
            ar.WriteI32(0);
            return;
        }
        // The content is gathered in full first, because its length stands before it in the
        // record.
        std::vector<std::uint8_t> bytes;
        std::uint8_t buf[kMarkupFileBuffer];
        for (;;) {
            const ssize_t got = ::read(fd, buf, sizeof buf);
            // A signal can interrupt the read before data arrives; that is no failure, so the read
            // is tried again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // The error number is saved first, since close may change errno before the message
                // is put together.
                const int e = errno;
                ::close(fd);
                throw MarkupFileException("the picture file \"" + path +
                                          "\" cannot be read: " + std::strerror(e));
            }
            if (got == 0) break;
            bytes.insert(bytes.end(), buf, buf + got);
            // The length field is a signed 32-bit number, so 2147483647 bytes is the most it can
            // state. Testing after each block stops the loop at most one block past that.
            if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
                ::close(fd);
                throw MarkupFileException("the picture file \"" + path + "\" is too large for the archive");
            }
        }
        ::close(fd);
        ar.WriteString(file_name);
        ar.WriteI32(static_cast<std::int32_t>(bytes.size()));
        ar.WriteBytes(bytes.data(), bytes.size());
        return;
    }
    // The name has to be read to reach the length behind it, though the new file does not use it.
    const std::u16string named = ar.ReadString();
    const std::int32_t length = ar.ReadI32();
    // Cast to unsigned, a length of -1 would become an enormous request.
    if (length < 0) MarkupArchive::Fail(Cause::Generic, "a picture length of " + std::to_string(length));
    ar.Need(static_cast<std::uint64_t>(length), "the picture's bytes");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length) ar.ReadBytes(bytes.data(), bytes.size());
    // Each picture read gets a file of its own, created exclusively in the
    // control's private temporary folder; the file the record names is left alone.
    MarkupHost* host = ar.Host();
    // Loading a picture needs a host to name the file; with no host, or an empty answer, the load
    // fails with a file exception.
    const std::u16string made = host ? host->MakeTempFileName(u"Clp", u"emf") : std::u16string();
    if (made.empty()) throw MarkupFileException("no temporary file for a picture");
    const std::string path = cvt_to_utf8(made);
    // There is no O_CREAT, so the file must already exist once MakeTempFileName returns.
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw MarkupFileException("the picture file \"" + path +
                                  "\" cannot be opened: " + std::strerror(errno));
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped: after
    // 4096 of 10000 bytes the next call offers 5904. A result of zero counts as failure, which
    // keeps the loop from spinning.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw MarkupFileException("the picture file \"" + path +
                                      "\" cannot be written: " + std::strerror(e));
        }
        done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write as late as close, so its result is tested too and
    // the incomplete file is removed.
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        throw MarkupFileException("the picture file \"" + path + "\" cannot be written");
    }
    (void)named;    // the file the record names is left alone
    OwnFile(made);  // removed with the last markup showing it
}

// ---- text and measurement ----

void CMarkupTextObj::Serialize(MarkupArchive& ar) {
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring()) {
        const auto f = MarkupArchive::F32Bits;
        const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
        // The word written as 0 keeps its place in the record; the loading branch reads it and
        // drops it.
        ar.WriteU32s(
            {f(arrow_point.x), f(arrow_point.y), 0 /* reserved */, u(background), u(connection_side)});
        write_font(ar, font);
        ar.WriteI32(font_index);
        ar.WriteString(text);
        ar.WriteU32s(
            {u(connecting_line), text_color, u(flags), u(text_shape), f(margin), u(font_size), f(rotation)});
        return;
    }
    arrow_point.x = ar.ReadF32();
    arrow_point.y = ar.ReadF32();
    ar.ReadI32();
    background = ar.ReadI32();
    connection_side = ar.ReadI32();
    // The font sits in the middle of the record, between the connection side and the font index,
    // so read_font must be called exactly here.
    read_font(ar, &font);
    font_index = ar.ReadI32();
    text = ar.ReadString();
    connecting_line = ar.ReadI32();
    text_color = ar.ReadU32();
    flags = ar.ReadI32();
    text_shape = ar.ReadI32();
    margin = ar.ReadF32();
    // Font sizes from a file go through MarkupReadFontSize here and in the measurement record,
    // while the other numbers are taken as they stand.
    font_size = MarkupReadFontSize(ar.ReadI32());
    rotation = ar.ReadF32();
}

// The font is followed by its size and then its index. The text record has the index right behind
// the font and the size near its end, so the two layouts cannot share one routine beyond the font
// itself.
void CMarkupMeasurementObj::Serialize(MarkupArchive& ar) {
    CMarkupObj::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteI32(arrowheads);
        write_font(ar, font);
        ar.WriteI32(font_size);
        ar.WriteI32(font_index);
        ar.WriteF32(label_height);
        ar.WriteString(label);
        ar.WriteU32(label_color);
        return;
    }
    arrowheads = ar.ReadI32();
    read_font(ar, &font);
    font_size = MarkupReadFontSize(ar.ReadI32());
    font_index = ar.ReadI32();
    label_height = ar.ReadF32();
    label = ar.ReadString();
    label_color = ar.ReadU32();
}
