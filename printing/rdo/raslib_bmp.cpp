// The BMP writer: "BM", the 40-byte information header, the palette as
// B, G, R, 0, then the rows. Uncompressed rows go out as they come (top-down,
// negative height); run-length (BI_RLE8) rows are kept and written bottom-up
// with a positive height at finish, as the format requires of compressed
// bitmaps, and the sizes are patched then.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "printing/rdo/raslib_writers.h"

namespace {

// Writes one image to a BMP file, a row at a time. bmp_open works out the padded row size and puts
// the header and palette in the file, bmp_row then takes the rows from the top down, and
// bmp_finish or bmp_discard ends the job and frees the state. The functions share a BmpState,
// which owns the open file. Plain rows reach the file at once; run-length rows gather in memory
// until bmp_finish, the first point where their order and total size can be settled.
constexpr long kHeaderBytes = 54;  // 14 of the file header and 40 of the information header

struct BmpState {
    std::FILE* file = nullptr;
    int palette_bytes = 0;
    long image_size = 0;
    int width = 0;
    int bits_per_pixel = 0;
    int row_bytes = 0;  // without padding
    int padding = 0;
    bool rle = false;
    bool failed = false;
    std::vector<unsigned char> row;
    std::vector<unsigned char> encoded;   // the run-length rows, in the order handed over
    std::vector<std::size_t> row_starts;  // where each encoded row begins
};

void put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
// Low byte first whatever the host's byte order, as BMP wants: 54 is stored as the bytes 54, 0, 0,
// 0.
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Accepts a null state and one whose file is already closed, so the failure paths, bmp_finish and
// bmp_discard can share it.
void release(BmpState* s) {
    if (!s) return;
    if (s->file) std::fclose(s->file);
    delete s;
}

// On failure *state stays null and what was acquired is released here, so the caller has nothing
// to clean up.
int bmp_open(const raslib_out_image* im, void** state) {
    *state = nullptr;
    if (im->width < 1 || im->height < 1) return -7;
    std::FILE* f = std::fopen(im->path, "wb");
    if (!f) return -5;
    auto* s = new (std::nothrow) BmpState;
    if (!s) {
        std::fclose(f);
        return -1;
    }
    s->file = f;
    s->width = im->width;
    int bpp = im->bits * im->samples;
    // Pixels of 15 bits take two whole bytes, so both the row size and the header must count 16.
    if (bpp == 15) bpp = 16;
    s->bits_per_pixel = bpp;
    // 64-bit arithmetic keeps a wide image from overflowing before the size check. With 24 bits
    // and a width of 5, a row is 15 bytes, padded to 16, which leaves 1 byte of padding.
    const std::int64_t row_bytes = (static_cast<std::int64_t>(bpp) * im->width + 7) / 8;
    const std::int64_t padded = (row_bytes + 3) / 4 * 4;
    const std::int64_t image_size = padded * im->height;
    const int entries = im->palette ? im->palette_size : 0;
    // The narrowing casts below rely on this limit: sizes are kept in int and long, and the file
    // total must fit in 31 bits.
    if (image_size + kHeaderBytes + 4 * entries > 0x7FFFFFFF) {
        release(s);
        return -7;
    }
    s->row_bytes = static_cast<int>(row_bytes);
    s->padding = static_cast<int>(padded - row_bytes);
    s->image_size = static_cast<long>(image_size);
    s->palette_bytes = 4 * entries;
    // Run-length coding is used for 8-bit pixels only; code 1 with another depth is written
    // uncompressed.
    s->rle = im->code == 1 && bpp == 8;
    try {
        s->row.resize(static_cast<std::size_t>(padded));
    } catch (const std::bad_alloc&) {
        release(s);
        return -1;
    }
    // Fields not set below, such as the resolution at offsets 38 and 42, stay zero.
    unsigned char h[kHeaderBytes] = {};
    h[0] = 'B';
    h[1] = 'M';
    // For a run-length image this size and the one at offset 34 are those of the unpacked rows,
    // and bmp_finish overwrites both.
    put32(h + 2, static_cast<std::uint32_t>(kHeaderBytes + s->palette_bytes + s->image_size));
    put32(h + 10, static_cast<std::uint32_t>(kHeaderBytes + s->palette_bytes));
    put32(h + 14, 40);
    put32(h + 18, static_cast<std::uint32_t>(im->width));
    // Compressed bitmaps must be bottom-up; the uncompressed ones are top-down.
    put32(h + 22, static_cast<std::uint32_t>(s->rle ? im->height : -im->height));
    put16(h + 26, 1);
    put16(h + 28, static_cast<unsigned>(bpp));
    put32(h + 30, s->rle ? 1 : 0);
    put32(h + 34, static_cast<std::uint32_t>(s->image_size));
    put32(h + 46, static_cast<std::uint32_t>(entries));
    put32(h + 50, static_cast<std::uint32_t>(entries));
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    for (int i = 0; ok && i < entries; ++i) {
        const unsigned char q[4] = {im->palette[3 * i + 2], im->palette[3 * i + 1], im->palette[3 * i], 0};
        ok = std::fwrite(q, 1, 4, f) == 4;
    }
    if (!ok) {
        release(s);
        return -7;
    }
    *state = s;
    return 0;
}

int bmp_row(void* state, const unsigned char* row) {
    auto* s = static_cast<BmpState*>(state);
    if (!s || !s->file) return -7;
    if (s->rle) {
        try {
            // Noted before the row adds a byte: bmp_finish takes the next start, or the end of the
            // buffer, as the end of this row.
            s->row_starts.push_back(s->encoded.size());
            int x = 0;
            while (x < s->width) {
                // The count has to fit in one byte, so long runs are split: 300 equal pixels of
                // colour c become 255, c, 45, c.
                int n = 1;
                while (x + n < s->width && n < 255 && row[x + n] == row[x]) ++n;
                s->encoded.push_back(static_cast<unsigned char>(n));
                s->encoded.push_back(row[x]);
                x += n;
            }
            // The pair 0, 0 marks the end of a line. The last row has it too, ahead of the
            // end-of-bitmap pair.
            s->encoded.push_back(0);
            s->encoded.push_back(0);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        return 0;
    }
    // The work is done on a copy because the exchange of red and blue must not alter the caller's
    // row.
    std::memcpy(s->row.data(), row, static_cast<std::size_t>(s->row_bytes));
    if (s->bits_per_pixel == 24)
        for (int x = 0; x < s->width; ++x) std::swap(s->row[3 * x], s->row[3 * x + 2]);
    std::memset(s->row.data() + s->row_bytes, 0, static_cast<std::size_t>(s->padding));
    const std::size_t n = static_cast<std::size_t>(s->row_bytes + s->padding);
    if (std::fwrite(s->row.data(), 1, n, s->file) != n) {
        // Remembered so that bmp_finish reports failure even if the caller goes on with further
        // rows.
        s->failed = true;
        return -7;
    }
    return 0;
}

int bmp_finish(void* state) {
    auto* s = static_cast<BmpState*>(state);
    if (!s) return -7;
    bool ok = !s->failed;
    if (s->rle) {
        // Rows bottom-up, then the end of the bitmap.
        std::size_t total = 0;
        // The test comes before the decrement, so the unsigned index reaches 0 and stops without
        // wrapping. Three rows are written as 2, 1, 0.
        for (std::size_t i = s->row_starts.size(); ok && i-- > 0;) {
            const std::size_t begin = s->row_starts[i];
            const std::size_t end = i + 1 < s->row_starts.size() ? s->row_starts[i + 1] : s->encoded.size();
            ok = std::fwrite(s->encoded.data() + begin, 1, end - begin, s->file) == end - begin;
            total += end - begin;
        }
        const unsigned char eob[2] = {0, 1};
        ok = ok && std::fwrite(eob, 1, 2, s->file) == 2;
        total += 2;
        unsigned char v[4];
        put32(v, static_cast<std::uint32_t>(kHeaderBytes + s->palette_bytes + static_cast<long>(total)));
        // Offset 2 holds the size of the whole file and offset 34 that of the image data, end mark
        // included.
        ok = ok && std::fseek(s->file, 2, SEEK_SET) == 0 && std::fwrite(v, 1, 4, s->file) == 4;
        put32(v, static_cast<std::uint32_t>(total));
        ok = ok && std::fseek(s->file, 34, SEEK_SET) == 0 && std::fwrite(v, 1, 4, s->file) == 4;
    }
    if (std::ferror(s->file)) ok = false;
    // fclose flushes what is still buffered, so a full disk may show only here. The pointer is
    // then cleared to keep release from closing the file again.
    if (std::fclose(s->file) != 0) ok = false;
    s->file = nullptr;
    release(s);
    return ok ? 0 : -7;
}

void bmp_discard(void* state) {
    release(static_cast<BmpState*>(state));
}

}  // namespace

const raslib_writer_ops raslib_bmp_writer = {"BMP", bmp_open, bmp_row, bmp_finish, bmp_discard};

const raslib_writer raslib_writer_bmp = {RASLIB_TYPE_BMP,
                                         RASLIB_BMP,
                                         "BMP",
                                         raslib_writer_slots<&raslib_bmp_writer>::open,
                                         raslib_writer_slots<&raslib_bmp_writer>::write_row,
                                         raslib_writer_slots<&raslib_bmp_writer>::finish,
                                         raslib_writer_slots<&raslib_bmp_writer>::release};
