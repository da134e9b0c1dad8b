// The CALS type 1 writer: a 2048-byte header of sixteen 128-byte records
// filled with blanks, then the image in CCITT Group 4.
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "printing/rdo/raslib_codec.h"
#include "printing/rdo/raslib_writers.h"

namespace {

// Writes a bilevel image as a CALS file. cals_open puts the whole text header in the file and
// starts a Group 4 encoder; cals_row only feeds that encoder, which collects its output in memory;
// cals_finish fetches the encoded data and appends them after the header. CalsState owns both the
// file and the encoder, and it is gone after cals_finish or cals_discard.
constexpr int kRecord = 128;
constexpr int kRecords = 16;

struct CalsState {
    std::FILE* file = nullptr;
    raslib_codec* codec = nullptr;
};

// raslib_codec_free takes null, so this also serves a state whose encoder was not started.
void release(CalsState* s) {
    if (!s) return;
    raslib_codec_free(s->codec);
    if (s->file) std::fclose(s->file);
    delete s;
}

int cals_open(const raslib_out_image* im, void** state) {
    *state = nullptr;
    // Checked before fopen, so an unsuitable image neither creates nor truncates a file.
    if (im->bits != 1 || im->samples != 1) return -7;
    std::FILE* f = std::fopen(im->path, "wb");
    if (!f) return -5;
    auto* s = new (std::nothrow) CalsState;
    if (!s) {
        std::fclose(f);
        return -1;
    }
    s->file = f;
    unsigned char header[kRecord * kRecords];
    // Blanks remain after each text's zero byte, and the last five of the sixteen records are
    // blank throughout.
    std::memset(header, ' ', sizeof header);
    char texts[11][kRecord];
    std::snprintf(texts[0], kRecord, "srcdocid: NONE");
    std::snprintf(texts[1], kRecord, "dstdocid: NONE");
    std::snprintf(texts[2], kRecord, "txtfilid: NONE");
    std::snprintf(texts[3], kRecord, "figid: NONE");
    // A long path is cut so the record keeps its 128 bytes with the zero byte.
    std::snprintf(texts[4], kRecord, "srcgph: %s", im->path);
    std::snprintf(texts[5], kRecord, "doccls: NONE");
    std::snprintf(texts[6], kRecord, "rtype: 1");
    std::snprintf(texts[7], kRecord, "rorient: 000,270");
    // Zero-padded to six digits each: 1728 by 2200 pixels gives "rpelcnt: 001728,002200".
    std::snprintf(texts[8], kRecord, "rpelcnt: %6.6d,%6.6d", im->width, im->height);
    std::snprintf(texts[9], kRecord, "rdensty: %4.4d", im->resolution);
    std::snprintf(texts[10], kRecord, "notes: CALS type 1 header");
    // Copies the zero byte as well. snprintf has limited each text to 127 characters, so it cannot
    // run into the next record.
    for (int i = 0; i < 11; ++i) std::memcpy(header + i * kRecord, texts[i], std::strlen(texts[i]) + 1);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
        release(s);
        return -7;
    }
    int status = 0;
    // The encoder checks the width and height itself; its status becomes the result of cals_open.
    s->codec = raslib_codec_open(COMPRESSION_CCITTFAX4, im->width, im->height, 1, 1, 0, &status);
    if (!s->codec) {
        release(s);
        return status;
    }
    *state = s;
    return 0;
}

int cals_row(void* state, const unsigned char* row) {
    auto* s = static_cast<CalsState*>(state);
    if (!s || !s->codec) return -7;
    return raslib_codec_row(s->codec, row);
}

int cals_finish(void* state) {
    auto* s = static_cast<CalsState*>(state);
    if (!s) return -7;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    int rc = raslib_codec_finish(s->codec, &data, &size);
    // The data belong to the encoder, so they must be written before release frees it.
    if (rc == 0 && size > 0 && std::fwrite(data, 1, size, s->file) != size) rc = -7;
    if (std::ferror(s->file)) rc = -7;
    if (std::fclose(s->file) != 0) rc = -7;
    // Already closed, whatever fclose returned; release must not close it again.
    s->file = nullptr;
    release(s);
    return rc;
}

void cals_discard(void* state) {
    release(static_cast<CalsState*>(state));
}

}  // namespace

const raslib_writer_ops raslib_cals_writer = {"CALS", cals_open, cals_row, cals_finish, cals_discard};

const raslib_writer raslib_writer_cals = {RASLIB_TYPE_CALS,
                                          RASLIB_CALS,
                                          "CALS",
                                          raslib_writer_slots<&raslib_cals_writer>::open,
                                          raslib_writer_slots<&raslib_cals_writer>::write_row,
                                          raslib_writer_slots<&raslib_cals_writer>::finish,
                                          raslib_writer_slots<&raslib_cals_writer>::release};
