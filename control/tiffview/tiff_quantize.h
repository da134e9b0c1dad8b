// The median-cut quantiser that shows a 24-bit page through a palette of at
// most 256 colours, and the quarter turn of bitmaps held as padded rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/gdi_dib_turn.h"

typedef struct tiff TIFF;

class CQuantize {
public:
    CQuantize(int width, int height);
    virtual ~CQuantize();
    CQuantize(const CQuantize&) = delete;
    CQuantize& operator=(const CQuantize&) = delete;

    // Builds the palette and the inverse map from every row of the page (the
    // handle's current directory, 8-bit red, green, blue rows). 0 success, 1
    // failure (no memory, or a row before three quarters of the page unread).
    int Quantize(TIFF* tif);
    // Reads row `row` of the page into `buffer` (width x 3 bytes); false when
    // it cannot be had.
    using RowReader = std::function<bool(int row, std::uint8_t* buffer)>;
    // The same run on rows handed in by a reader.
    int QuantizeRows(const RowReader& read_row);
    // One palette index per pixel of `count` pixels (the page width when
    // negative); source and destination may be the same buffer. Colours that
    // were not on the page map to 255.
    void MapRow(const std::uint8_t* rgb, std::uint8_t* out, int count = -1) const;

    // The palette: red, green and blue of each of the 256 entries.
    int m_red[256] = {}, m_green[256] = {}, m_blue[256] = {};
    int m_colors = 256;

    // Box records of the splitting: 5-bit channel bounds and the pixel total.
    struct Box {
        Box* next;
        Box* prev;
        int rmin, rmax, gmin, gmax, bmin, bmax;
        std::uint64_t total;
    };
    // An inverse-colour cell: the palette entries that can be nearest to some
    // colour of a 64-wide cube, with their squared-distance lower bounds.
    struct Cell {
        int count = 0;
        int entries[256][2];
    };

    // The steps of the run.
    int BuildHistogram(Box* box, const RowReader& read_row);
    Box* LargestBox();
    void SplitBox(Box* box);
    void ShrinkBox(Box* box);
    Cell* BuildInverseCell(int red, int green, int blue);
    void BuildInverseMap();

    std::int64_t& Histogram(int r, int g, int b) {
        return m_histogram[(static_cast<std::size_t>(r) << 10) | (static_cast<std::size_t>(g) << 5) |
                           static_cast<std::size_t>(b)];
    }

private:
    static void Unlink(Box*& list, Box* box);
    static void PushFront(Box*& list, Box* box);

    // Pixel counts per 5-bit cell; after the run the palette index of each
    // cell, -1 for cells with no pixels.
    std::vector<std::int64_t> m_histogram;
    Box* m_freeBoxes = nullptr;
    Box* m_usedBoxes = nullptr;
    Cell** m_cells = nullptr;
    int m_width, m_height;
};

// A row of `width` pixels: its whole bytes (bits x width / 8, truncated) and
// the padding that completes it to 4 bytes (a partly used byte counted in
// the padding). Together they are gdi_dib_row_bytes; -1 when out of range.
std::int64_t DibRowBytes(int bits_per_pixel, int width);
std::int64_t DibRowPadding(int bits_per_pixel, int width);

// Row bytes of a bitmap row of `width` pixels padded to 4 bytes; -1 when out of range.
std::int64_t PaddedRowBytes(std::int64_t width, int bits_per_pixel);
