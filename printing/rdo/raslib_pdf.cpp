// The PDF writer: one page holding one image, PDF 1.1, objects
// 1 catalog, 2 information, 3 pages, 4 page, 5 content, 6 content length,
// (7 palette,) image, image length; the cross-reference table and trailer.
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "printing/rdo/raslib_codec.h"
#include "printing/rdo/raslib_writers.h"
#include "printing/rdo/rdo_ps_encode.h"

namespace {

// Writes a one-page PDF whose page is exactly the size of its image. pdf_open writes the objects
// before the image, the image dictionary and the start of its stream; pdf_row adds each row, or
// passes it to an encoder held in memory; pdf_finish adds the encoded data, the stream length, the
// cross-reference table and the trailer. PdfState carries the running byte offset through it all,
// since the table must give the position of each object. Writing therefore has to go through put
// and its callers.
constexpr int kMaxObjects = 30;

// Shared by the PDFs of the process, so each file draws the next four words. raslib_pdf_seed_id
// sets it to a chosen value and makes the sequence repeatable.
std::uint32_t g_id_state = 0;
bool g_id_seeded = false;

std::uint32_t next_id_word() {
    if (!g_id_seeded) {
        g_id_state = static_cast<std::uint32_t>(std::time(nullptr)) ^ 0x9E3779B9u;
        g_id_seeded = true;
    }
    // xorshift32 over a state that is never zero.
    std::uint32_t x = g_id_state ? g_id_state : 0x6D2B79F5u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_id_state = x;
    return x;
}

// Owns the file, the encoder and the row buffers until release. The members serve pdf_open,
// pdf_row and pdf_finish alike, because the image description is not kept after pdf_open.
struct PdfState {
    std::FILE* file = nullptr;
    long offset = 0;         // running byte offset of the file
    long stream_length = 0;  // image stream bytes
    raslib_codec* codec = nullptr;
    int extra_objects = 0;  // 1 with a palette object
    double width_pt = 0, height_pt = 0;
    int palette_object = 0;
    long xref_offset = 0;
    char id[33] = {};
    long object_offsets[kMaxObjects] = {};
    int objects = 0;
    int colour_space = 0;  // 1 grey (bilevel), 4 RGB, 0x1004 indexed
    // The image as written.
    int width = 0, height = 0, bits = 0, samples = 0;
    int out_row_bytes = 0;  // bytes of the row written
    bool expand15 = false;  // 15-bit rows are written as 8-bit RGB
    bool raw = false;       // the option flag: no hexadecimal digits
    int code = 1;
    bool runlength = false;  // code 2: PDF RunLength rows
    bool failed = false;     // a write was short
    std::vector<unsigned char> row_buf;
    std::vector<unsigned char> enc_buf;
};

// A short write sets failed, which is never cleared, so callers may write many pieces and test
// once. The offset moves on even then, as the file is reported as failed anyway.
void put(PdfState* s, const void* data, std::size_t n) {
    if (n == 0) return;
    if (std::fwrite(data, 1, n, s->file) != n) s->failed = true;
    s->offset += static_cast<long>(n);
}

void puts_(PdfState* s, const char* text) {
    put(s, text, std::strlen(text));
}

void putf(PdfState* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void putf(PdfState* s, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // Text longer than the buffer is cut to 511 bytes, and the offset counts the bytes passed on,
    // not the length vsnprintf wanted.
    if (n > 0) put(s, buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

void begin_object(PdfState* s, int number) {
    // Recorded before the "obj" line is written, since the cross-reference table must point at the
    // object number itself.
    if (number >= 1 && number < kMaxObjects) s->object_offsets[number] = s->offset;
    // Keeps the highest number begun; pdf_finish derives the length object and the size of the
    // table from it.
    if (number > s->objects) s->objects = number;
    putf(s, "%d 0 obj\r", number);
}

// Image data: raw bytes, or two upper-case hexadecimal digits a byte.
void put_data(PdfState* s, const unsigned char* data, std::size_t n) {
    // stream_length counts bytes as they stand in the file: the byte 0x3F adds 1 when raw and 2,
    // as "3F", when hexadecimal.
    if (s->raw) {
        put(s, data, n);
        s->stream_length += static_cast<long>(n);
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        hex[2 * i] = kHex[data[i] >> 4];
        hex[2 * i + 1] = kHex[data[i] & 15];
    }
    put(s, hex.data(), hex.size());
    s->stream_length += static_cast<long>(hex.size());
}

// Local time without a zone, as in D:20240305143000 for half past two on 5 March 2024. tm_year
// counts from 1900 and tm_mon from 0.
void put_date(PdfState* s) {
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char date[80];
    std::snprintf(date, sizeof date, "D:%.4d%.2d%.2d%.2d%.2d%.2d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    puts_(s, raslib_pdf_string(date).c_str());
}

// The encoder is freed along with the file, so data obtained from it must be written before this
// is called.
void release(PdfState* s) {
    if (!s) return;
    raslib_codec_free(s->codec);
    if (s->file) std::fclose(s->file);
    delete s;
}

// Everything up to the first byte of image data is written here. If a step fails, the state is
// released and *state stays null, though a partial file may remain on the disk.
int pdf_open(const raslib_out_image* im, void** state) {
    *state = nullptr;
    if (im->width < 1 || im->height < 1) return -7;
    // The fax codings take bilevel images only, and JPEG 8-bit samples only:
    // refused before the file is made, with a message naming the pair.
    const bool bilevel_image = im->bits == 1 && im->samples == 1;
    if (((im->code == 3 || im->code == 4) && !bilevel_image) || (im->code == 7 && im->bits != 8)) {
        log_report(300, "PDF compression code %d cannot encode %d-bit images with %d samples\n", im->code,
                   im->bits, im->samples);
        return -14;
    }
    std::FILE* f = std::fopen(im->path, "wb");
    if (!f) return -5;
    auto* s = new (std::nothrow) PdfState;
    if (!s) {
        std::fclose(f);
        return -1;
    }
    s->file = f;
    s->width = im->width;
    s->height = im->height;
    // Samples of 5 bits come packed in two bytes a pixel. They are written as 8-bit samples, so
    // the row size, the dictionary and the encoder must all use 8.
    s->expand15 = im->bits == 5;
    s->bits = s->expand15 ? 8 : im->bits;
    s->samples = im->samples;
    // Rounded up to whole bytes: 100 pixels of three 8-bit samples take 300 bytes, 100 bilevel
    // pixels take 13.
    s->out_row_bytes =
        static_cast<int>((static_cast<std::int64_t>(im->width) * s->samples * s->bits + 7) / 8);
    s->raw = im->pdf_flag != 0;
    s->code = im->code;
    // Without a resolution, one pixel becomes one point. At 300 dots an inch, 2550 pixels give 612
    // points, or 8.5 inches.
    const double res = im->resolution > 0 ? im->resolution : 72;
    s->width_pt = im->width / res * 72.0;
    s->height_pt = im->height / res * 72.0;
    // A palette of two entries does not count, so such a 1-bit image is written as plain black and
    // white.
    const bool indexed = im->palette_size > 2 && im->palette;
    const bool bilevel = im->bits == 1 && im->samples == 1 && !indexed;
    s->colour_space = bilevel ? 1 : indexed ? 0x1004 : im->samples == 1 ? 1 : 4;
    s->extra_objects = indexed ? 1 : 0;
    s->palette_object = indexed ? 7 : 0;
    // The palette takes number 7 when there is one and moves the image to 8. The stream length
    // follows the image, as 8 or 9.
    const int image_object = 7 + s->extra_objects;
    try {
        s->row_buf.resize(static_cast<std::size_t>(s->out_row_bytes));
        // Sized for the worst case of one row, so pdf_row can encode without checking for room.
        s->enc_buf.resize(rdo_ps_runlength_bound(static_cast<std::size_t>(s->out_row_bytes)));
    } catch (const std::bad_alloc&) {
        release(s);
        return -1;
    }
    // Four words of eight digits fill the 32 characters. Each call's zero byte is overwritten by
    // the next word, and the last one ends the string.
    for (int i = 0; i < 4; ++i) std::snprintf(s->id + 8 * i, 9, "%08X", next_id_word());

    // Header: the version and a line of bytes above 127, as the format asks.
    puts_(s, "%PDF-1.1 ");
    static const unsigned char kBinaryLine[8] = {0x0D, 0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0D, 0x0A};
    put(s, kBinaryLine, 8);

    begin_object(s, 1);
    puts_(s, "<< \r/Type /Catalog \r/Pages 3 0 R \r>>\rendobj\r");

    begin_object(s, 2);
    puts_(s, "<< \r/CreationDate ");
    put_date(s);
    puts_(s, "\r/ModDate ");
    put_date(s);
    puts_(s, "\r/Producer ");
    puts_(s, raslib_pdf_string("Tavrin Software Technology").c_str());
    puts_(s, "\r>> \rendobj\r");

    // One page a file.
    begin_object(s, 3);
    puts_(s, "<< \r/Type /Pages \r/Kids [ 4 0 R ] \r/Count 1 \r>> \rendobj\r");

    begin_object(s, 4);
    putf(s, "<<\r/Type /Page \r/Parent 3 0 R \r/MediaBox [%.4f %.4f %.4f %.4f] \r", 0.0, 0.0, s->width_pt,
         s->height_pt);
    puts_(s, "/Contents 5 0 R \r/Resources << \r/XObject <<\r");
    putf(s, "/Im1 %d 0 R >>\r/ProcSet [ ", image_object);
    if (s->colour_space == 1) {
        puts_(s, "/ImageB ");
    } else {
        puts_(s, "/ImageC ");
        if (indexed) puts_(s, "/ImageI ");
    }
    puts_(s, "]\r>>\r>>\rendobj\r");

    char content[256];
    // PDF draws an image in a unit square; this matrix stretches it over the whole page.
    const int content_len =
        std::snprintf(content, sizeof content, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%d Do Q\r", "",
                      s->width_pt, 0.0, 0.0, s->height_pt, 0.0, 0.0, 1);
    begin_object(s, 5);
    puts_(s, "<< \r/Length 6 0 R \r >>\rstream\r\n");
    put(s, content, static_cast<std::size_t>(content_len));
    puts_(s, "\rendstream\rendobj\r");
    begin_object(s, 6);
    // The content length is known already, but it is written as object 6 because the stream
    // dictionary refers to it.
    putf(s, "%d\rendobj\r", content_len);

    if (indexed) {
        begin_object(s, 7);
        // Three bytes an entry and no filter, even when the image data are hexadecimal: 256
        // colours make 768 bytes.
        putf(s, "<< \r/Length %d\r >>\rstream\r\n", 3 * im->palette_size);
        put(s, im->palette, static_cast<std::size_t>(3 * im->palette_size));
        puts_(s, "\rendstream\rendobj\r");
    }

    begin_object(s, image_object);
    // The length is a reference to an object not yet written, because it is known only after the
    // last row. The number must agree with objects + 1 in pdf_finish, so no other object may be
    // begun in between.
    putf(s, "<< \r/Length %d 0 R \r/Type /XObject \r/Subtype /Image \r/Name /Im1\r", image_object + 1);
    putf(s, "/Width %d\r/Height %d\r/BitsPerComponent %d\r/ColorSpace ", s->width, s->height, s->bits);
    if (indexed)
        putf(s, "[ /Indexed /DeviceRGB \r%d %d 0 R ]\r", (1 << im->bits) - 1, s->palette_object);
    else if (s->colour_space == 1)
        puts_(s, "/DeviceGray \r");
    else
        puts_(s, "/DeviceRGB \r");
    // In DeviceGray 0 is black. The reversed range makes a 1 bit black, which matches BlackIs1 in
    // the fax parameters.
    if (bilevel) {
        puts_(s, "/Decode [ ");
        for (int i = 0; i < s->samples; ++i) puts_(s, "1 0 ");
        puts_(s, "]\r");
    }
    // The filter entry: the hexadecimal encoding (unless the flag is set) and
    // the encoder, in an array when there are two.
    const char* codec_filter = nullptr;
    // Codes without a case here get no encoder, and their rows are stored as they are.
    switch (s->code) {
        case 2:
            codec_filter = "/RunLengthDecode";
            break;
        case 3:
        case 4:
            codec_filter = "/CCITTFaxDecode";
            break;
        case 5:
            codec_filter = "/LZWDecode";
            break;
        case 7:
            codec_filter = "/DCTDecode";
            break;
        default:
            break;
    }
    char parms[128] = "";
    // K tells the fax decoder the scheme: 0 for one-dimensional Group 3, -1 for Group 4.
    if (s->code == 3 || s->code == 4)
        std::snprintf(parms, sizeof parms, "<< /K %d /Columns %d /Rows %d /BlackIs1 true >>",
                      s->code == 3 ? 0 : -1, s->width, s->height);
    if (!codec_filter) {
        if (!s->raw) puts_(s, "/Filter /ASCIIHexDecode ");
    } else if (s->raw) {
        putf(s, "/Filter %s ", codec_filter);
        if (parms[0]) putf(s, "/DecodeParms %s\r", parms);
    } else {
        // Filters are listed in decoding order, so the hexadecimal one comes first. The null keeps
        // the parameters aligned with the second filter.
        putf(s, "/Filter [/ASCIIHexDecode %s] ", codec_filter);
        if (parms[0]) putf(s, "/DecodeParms [null %s]\r", parms);
    }
    puts_(s, " >>\rstream\r\n");

    // These encoders hold their output back until pdf_finish. Run-length coding needs no encoder
    // object, as it works row by row.
    if (s->code == 3 || s->code == 4 || s->code == 5 || s->code == 7) {
        const int compression = s->code == 3   ? COMPRESSION_CCITTFAX3
                                : s->code == 4 ? COMPRESSION_CCITTFAX4
                                : s->code == 5 ? COMPRESSION_LZW
                                               : COMPRESSION_JPEG;
        int status = 0;
        s->codec =
            raslib_codec_open(compression, s->width, s->height, s->bits, s->samples, im->quality, &status);
        if (!s->codec) {
            release(s);
            return status;
        }
    }
    // One test covers the writes above, thanks to the lasting failed flag.
    if (s->failed) {
        release(s);
        return -7;
    }
    *state = s;
    return 0;
}

int pdf_row(void* state, const unsigned char* row) {
    auto* s = static_cast<PdfState*>(state);
    if (!s) return -7;
    const unsigned char* out = row;
    if (s->expand15) {
        for (int x = 0; x < s->width; ++x) {
            // High byte first, with five bits of red, six of green and five of blue.
            const unsigned v = (static_cast<unsigned>(row[2 * x]) << 8) | row[2 * x + 1];
            const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            // The top bits are repeated at the bottom so that full intensity stays full: 31
            // becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132.
            s->row_buf[3 * x] = static_cast<unsigned char>((r << 3) | (r >> 2));
            s->row_buf[3 * x + 1] = static_cast<unsigned char>((g << 2) | (g >> 4));
            s->row_buf[3 * x + 2] = static_cast<unsigned char>((b << 3) | (b >> 2));
        }
        out = s->row_buf.data();
    }
    const std::size_t n = static_cast<std::size_t>(s->out_row_bytes);
    if (s->codec) {
        if (raslib_codec_row(s->codec, out) != 0) return -7;
    } else if (s->code == 2) {
        // Each row is coded by itself, so no run crosses into the next row.
        const std::size_t k = rdo_ps_runlength(out, n, s->enc_buf.data());
        put_data(s, s->enc_buf.data(), k);
    } else {
        put_data(s, out, n);
    }
    return s->failed ? -7 : 0;
}

int pdf_finish(void* state) {
    auto* s = static_cast<PdfState*>(state);
    if (!s) return -7;
    int rc = 0;
    // A failed encoder does not stop the rest: the remaining objects are still written, the file
    // is closed, and -7 is returned.
    if (s->codec) {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        if (raslib_codec_finish(s->codec, &data, &size) == 0)
            put_data(s, data, size);
        else
            rc = -7;
    } else if (s->code == 2) {
        const unsigned char eod = 128;  // the run-length end of data
        put_data(s, &eod, 1);
    }
    if (!s->raw) put_data(s, reinterpret_cast<const unsigned char*>(">"), 1);
    puts_(s, "\rendstream\rendobj\r");
    // The image is the highest object begun so far, so this is the number its /Length entry
    // already names.
    const int length_object = s->objects + 1;
    begin_object(s, length_object);
    putf(s, "%ld\rendobj\r", s->stream_length);
    // Taken before the table is written, because startxref must give the position of the word
    // "xref".
    s->xref_offset = s->offset;
    // The count includes entry 0, the head of the free list. Entries must be exactly 20 bytes
    // long, since readers find them by position.
    putf(s, "xref\r0 %d \r0000000000 65535 f\r\n", s->objects + 1);
    for (int i = 1; i <= s->objects && i < kMaxObjects; ++i)
        putf(s, "%.10ld 00000 n\r\n", s->object_offsets[i]);
    // Both halves of the ID are equal, as the file is new and has no earlier form.
    putf(s, "trailer\r<<\r/Size %d\r/Root 1 0 R \r/Info 2 0 R \r/ID[<%s><%s>]\r>>\rstartxref\r%ld\r%%%%EOF\r",
         s->objects + 1, s->id, s->id, s->xref_offset);
    if (std::ferror(s->file)) s->failed = true;
    // Closing may reveal a write error that buffering had hidden, so its result counts too.
    const int closed = std::fclose(s->file);
    s->file = nullptr;
    if (closed != 0 || s->failed) rc = -7;
    release(s);
    return rc;
}

void pdf_discard(void* state) {
    release(static_cast<PdfState*>(state));
}

}  // namespace

// Calling this before pdf_open fixes the ID of the next file, and the clock is then not used.
void raslib_pdf_seed_id(std::uint32_t seed) {
    g_id_state = seed;
    g_id_seeded = true;
}

// Builds a PDF literal string in parentheses, using plain ASCII only; null gives "()". Unsigned
// bytes keep values above 127 from turning negative.
std::string raslib_pdf_string(const char* text) {
    std::string out = "(";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        const unsigned c = *p;
        // Three octal digits at all times, so a digit that follows cannot be taken as part of the
        // code: a line feed becomes \012.
        if (c < 0x20 || c >= 0x7F) {
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%.3o", c);
            out += oct;
        } else if (c == '(' || c == ')' || c == '\\') {
            // An unescaped parenthesis could end the string early, and a lone backslash would
            // alter the character after it.
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += ')';
    return out;
}

const raslib_writer_ops raslib_pdf_writer = {"PDF", pdf_open, pdf_row, pdf_finish, pdf_discard};

// The slots are built on the address of the table above, so that table has to remain a named
// object with static storage.
const raslib_writer raslib_writer_pdf = {RASLIB_TYPE_PDF,
                                         RASLIB_PDF,
                                         "PDF",
                                         raslib_writer_slots<&raslib_pdf_writer>::open,
                                         raslib_writer_slots<&raslib_pdf_writer>::write_row,
                                         raslib_writer_slots<&raslib_pdf_writer>::finish,
                                         raslib_writer_slots<&raslib_pdf_writer>::release};
