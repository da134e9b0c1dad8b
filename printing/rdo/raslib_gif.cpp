// The GIF writer (giflib 5): the palette as global and local colour map, one
// image, not interlaced; every row goes in as one palette index a pixel.
#include <gif_lib.h>

#include <cstring>
#include <new>
#include <vector>

#include "printing/rdo/raslib_writers.h"

namespace {

// Writes a palette image to a GIF file through giflib. gif_open checks the layout, opens the file
// and writes the screen and image descriptions; gif_row unpacks each row to one byte a pixel in
// the shared line buffer and hands it to giflib; gif_finish closes the file and reports the
// result, while gif_discard closes it without one. Either of the last two frees the state.
struct GifState {
    GifFileType* gif = nullptr;
    int width = 0;
    int bits = 0;
    std::vector<GifPixelType> line;
};

void release(GifState* s) {
    if (!s) return;
    if (s->gif) {
        int err = 0;
        EGifCloseFile(s->gif, &err);
    }
    delete s;
}

int gif_open(const raslib_out_image* im, void** state) {
    *state = nullptr;
    // GIF stores widths and heights in 16 bits, hence the limit of 65535.
    if (im->width < 1 || im->height < 1 || im->width > 65535 || im->height > 65535) return -7;
    if (!im->palette || im->palette_size < 2 || im->samples != 1 ||
        (im->bits != 1 && im->bits != 4 && im->bits != 8))
        return -7;
    auto* s = new (std::nothrow) GifState;
    if (!s) return -1;
    s->width = im->width;
    s->bits = im->bits;
    try {
        s->line.resize(static_cast<std::size_t>(im->width));
    } catch (const std::bad_alloc&) {
        delete s;
        return -1;
    }
    int err = 0;
    // The false argument turns off the test for an existing file, so such a file is overwritten.
    s->gif = EGifOpenFileName(im->path, false, &err);
    if (!s->gif) {
        delete s;
        return -5;
    }
    // A colour map has a power of two entries: 2, 16 or 256.
    ColorMapObject* map = GifMakeMapObject(im->palette_size, nullptr);
    // giflib also returns null when the entry count is not a power of two, so a palette of 10
    // colours ends here with -1.
    if (!map) {
        release(s);
        return -1;
    }
    for (int i = 0; i < im->palette_size; ++i) {
        map->Colors[i].Red = im->palette[3 * i];
        map->Colors[i].Green = im->palette[3 * i + 1];
        map->Colors[i].Blue = im->palette[3 * i + 2];
    }
    const bool ok = EGifPutScreenDesc(s->gif, im->width, im->height, im->bits, 0, map) == GIF_OK &&
                    EGifPutImageDesc(s->gif, 0, 0, im->width, im->height, false, map) == GIF_OK;
    // giflib keeps copies of its own for the screen and the image, so the map is freed here
    // whether or not the calls worked.
    GifFreeMapObject(map);
    if (!ok) {
        release(s);
        return -7;
    }
    *state = s;
    return 0;
}

int gif_row(void* state, const unsigned char* row) {
    auto* s = static_cast<GifState*>(state);
    if (!s || !s->gif) return -7;
    // The leftmost pixel is in the highest bits. At 1 bit, pixel 10 is bit 5 of byte 1; at 4 bits,
    // pixel 3 is the low half of byte 1.
    for (int x = 0; x < s->width; ++x) {
        unsigned v;
        if (s->bits == 1)
            v = (row[x >> 3] >> (7 - (x & 7))) & 1;
        else if (s->bits == 4)
            v = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
        else
            v = row[x];
        s->line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(v);
    }
    return EGifPutLine(s->gif, s->line.data(), s->width) == GIF_OK ? 0 : -7;
}

int gif_finish(void* state) {
    auto* s = static_cast<GifState*>(state);
    if (!s) return -7;
    int err = 0;
    // Closing writes the GIF trailer, so a write error can still appear here. The handle is not
    // used again.
    const int rc = EGifCloseFile(s->gif, &err) == GIF_OK ? 0 : -7;
    s->gif = nullptr;
    delete s;
    return rc;
}

void gif_discard(void* state) {
    release(static_cast<GifState*>(state));
}

}  // namespace

const raslib_writer_ops raslib_gif_writer = {"GIF", gif_open, gif_row, gif_finish, gif_discard};

const raslib_writer raslib_writer_gif = {RASLIB_TYPE_GIF,
                                         RASLIB_GIF,
                                         "GIF",
                                         raslib_writer_slots<&raslib_gif_writer>::open,
                                         raslib_writer_slots<&raslib_gif_writer>::write_row,
                                         raslib_writer_slots<&raslib_gif_writer>::finish,
                                         raslib_writer_slots<&raslib_gif_writer>::release};
