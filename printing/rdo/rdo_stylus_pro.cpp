// The Epson Stylus Pro driver (format id 12): the ESC/P2 rows of the ESC i form
// wrapped in a remote-mode job set-up with the media settings; every page is a
// job of its own.
#include "base/dara_log.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_epson.h"

namespace {

// Media settings m1 to m6 of option word 5 = 2 or 3, by option word 0.
constexpr std::uint8_t kMedia6[15][6] = {
    {0x02, 0x00, 0x6D, 0x1A, 0x02, 0x01}, {0x00, 0x06, 0x81, 0x33, 0x02, 0x00},
    {0x00, 0x06, 0x7D, 0x33, 0x02, 0x00}, {0x04, 0x00, 0xC8, 0x33, 0x02, 0x02},
    {0x04, 0x00, 0x7C, 0x33, 0x03, 0x03}, {0x04, 0x00, 0x77, 0x33, 0x03, 0x03},
    {0x04, 0x00, 0x78, 0x33, 0x03, 0x03}, {0x04, 0x00, 0x74, 0x33, 0x03, 0x03},
    {0x00, 0x00, 0x68, 0x33, 0x02, 0x02}, {0x00, 0x00, 0x69, 0x33, 0x02, 0x02},
    {0x00, 0x00, 0xC9, 0x33, 0x02, 0x02}, {0x00, 0x06, 0x65, 0x33, 0x02, 0x02},
    {0x00, 0x00, 0xCD, 0x33, 0x02, 0x01}, {0x00, 0x00, 0x88, 0x33, 0x02, 0x02},
    {0x00, 0x00, 0x64, 0x33, 0x02, 0x0D},
};
// m3, m4 and m6 of option word 5 = 1 and 0, by option word 0.
constexpr std::uint8_t kMedia3[2][9][3] = {
    {{0x69, 0x1A, 0x01},
     {0x00, 0x00, 0x02},
     {0x00, 0x00, 0x02},
     {0x7D, 0x00, 0x02},
     {0x7C, 0x00, 0x02},
     {0x63, 0x00, 0x03},
     {0x6B, 0x00, 0x01},
     {0x6F, 0x15, 0x01},
     {0x68, 0x1A, 0x02}},
    {{0x6B, 0x1A, 0x01},
     {0x00, 0x00, 0x02},
     {0x67, 0x00, 0x02},
     {0x80, 0x00, 0x02},
     {0x83, 0x00, 0x02},
     {0x00, 0x00, 0x03},
     {0x6D, 0x00, 0x01},
     {0x70, 0x15, 0x01},
     {0x6F, 0x1A, 0x02}},
};

// put_header sends m[0] to m[4] in SN records and m[5] in the PH record.
struct Media {
    std::uint8_t m[6];  // m1 to m6
};

// The media settings of option words 5 and 0. The three-byte tables leave m1,
// m2 and m5 to the plain paper values (00, 00, 02); a row beyond the table in
// use falls back to row 0.
Media media_of(const modelInfo* m, bool warn) {
    const std::int32_t kind = rdo_option(m, 5);
    std::int32_t row = rdo_option(m, 0);
    Media media{{0x00, 0x00, 0x00, 0x00, 0x02, 0x00}};
    // Kinds 2 and 3 share the fifteen-row table and kinds 0 and 1 have nine rows each. Any other
    // kind gives 0 rows and keeps the plain defaults above.
    const int rows = kind == 2 || kind == 3 ? 15 : kind == 0 || kind == 1 ? 9 : 0;
    if (rows == 0) return media;
    // The limit depends on the kind: row 12 is valid for kind 2 but falls back to row 0 for kind
    // 1. Only the first header of a job asks for the warning, so it is not repeated for later
    // pages.
    if (row < 0 || row >= rows) {
        if (warn) log_report(100, "Media type %d not valid for Epson Stylus Pro!  Media type 0 used.\n", row);
        row = 0;
    }
    if (rows == 15) {
        for (int k = 0; k < 6; ++k) media.m[k] = kMedia6[row][k];
    } else {
        // The kind is the index itself, so kind 0 reads the first block of the table. Kind 1 with
        // row 7 gives m3 = 70, m4 = 15 and m6 = 01 in hex.
        const std::uint8_t* t = kMedia3[kind][row];
        media.m[2] = t[0], media.m[3] = t[1], media.m[5] = t[2];
    }
    return media;
}

// Stores v low byte first: 14400 becomes 40 38 00 00. With mask set the top byte keeps its lower
// five bits, so values from 0x20000000 up are cut.
void le32(std::uint8_t* p, std::uint32_t v, bool mask) {
    p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16), p[3] = static_cast<std::uint8_t>(v >> 24);
    if (mask) p[3] &= 0x1F;
}

// Writes a whole job header from the model's current settings, so each call picks up the length
// and options as they stand then. The resolution along is used as a divisor and must not be zero.
int put_header(swr_output_ctx* ctx, rdo_data* o, bool warn) {
    const modelInfo* m = ctx->model;
    const Media media = media_of(m, warn);
    const std::uint8_t* mm = media.m;
    static std::uint8_t ones[16384];
    // The static block is filled on first use; its first byte tells whether that has been done.
    if (ones[0] != 0x11) std::memset(ones, 0x11, sizeof ones);
    RDO_TRY(rdo_put(o, ones, sizeof ones));
    static const char kExitPacket[] = "\x00\x00\x00\x1B\x01@EJL 1284.4\n@EJL     \n";
    // The packet contains zero bytes, so its length comes from sizeof less the closing zero;
    // strlen would stop at the first byte. The other literals here are sent the same way.
    RDO_TRY(rdo_put(o, kExitPacket, sizeof kExitPacket - 1));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x40, 0x1B, 0x40}));
    static const char kRemote[] = "\x1B(R\x08\x00\x00REMOTE1";
    RDO_TRY(rdo_put(o, kRemote, sizeof kRemote - 1));
    // Each record is two letters, a length with the low byte first, and that many bytes. JS
    // announces 0x14 = 20: three zeros, sixteen characters and a closing zero. A changed text
    // needs a changed length.
    static const char kJob[] =
        "JS\x14\x00\x00\x00\x00"
        "C:\\colortest.cgm\x00"
        "JU\x07\x00\x00\x00\x00Vilk"
        "IR\x02\x00\x00\x01";
    RDO_TRY(rdo_put(o, kJob, sizeof kJob - 1));
    const std::uint8_t sn[13][2] = {{0x01, mm[0]}, {0x08, 0x00}, {0x02, mm[1]}, {0x0A, 0x00}, {0x04, mm[2]},
                                    {0x05, mm[3]}, {0x03, 0x00}, {0x09, mm[4]}, {0x82, 0x47}, {0x80, 0x01},
                                    {0x81, 0x00},  {0, 0},       {0, 0}};
    for (int k = 0; k < 11; ++k) RDO_TRY(rdo_put_bytes(o, {'S', 'N', 0x03, 0x00, 0x00, sn[k][0], sn[k][1]}));
    // The literals are split on purpose of syntax: A, D, E and F are hex digits, so joining "\x01"
    // and "FP" would draw the F into the escape and change the bytes.
    static const char kSetup[] =
        "EX\x06\x00\x00\x00\x00\x00\x05\x01"
        "FP\x03\x00\x00\x00\x00"
        "DR\x04\x00\x00\x40\x00\x00"
        "DR\x04\x00\x00\x01\x00\x00"
        "EX\x06\x00\x00\x00\x00\x00\x14\x00"
        "AC\x02\x00\x00\x01"
        "AC\x02\x00\x00\x40";
    RDO_TRY(rdo_put(o, kSetup, sizeof kSetup - 1));
    RDO_TRY(rdo_put_bytes(o, {'P', 'H', 0x02, 0x00, 0x00, mm[5]}));
    RDO_TRY(rdo_put_bytes(o, {'P', 'P', 0x03, 0x00, 0x00, 0x03, 0x00}));
    // Leaves remote mode; the ESC commands that follow are ordinary printer commands and would not
    // be understood inside it.
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x00, 0x00, 0x00}));
    const long r = m->res_along;
    // At resolution 720, t is 168: the top margin gets half of it, 84, and the page width grows by
    // all of it. The margin's low byte alone is filled, so t / 2 has to stay below 256.
    const long t = r * 21 / 90;
    const std::uint32_t length = static_cast<std::uint32_t>(m->max_length / 2);
    // The unit is given as a fraction of 1440, sent below as A0 05: resolution 720 gives 2 and 360
    // gives 4.
    const std::uint8_t p = static_cast<std::uint8_t>(1440 / r);
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x47, 0x01, 0x00, 0x01}));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x55, 0x05, 0x00, p, p, p, 0xA0, 0x05}));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x55, static_cast<std::uint8_t>(rdo_option(m, 3))}));
    std::uint8_t c[9] = {0x1B, 0x28, 0x43, 0x04, 0x00};
    le32(c + 5, length, true);
    RDO_TRY(rdo_put(o, c, 9));
    std::uint8_t margins[13] = {0x1B, 0x28, 0x63, 0x08, 0x00, static_cast<std::uint8_t>(t / 2), 0, 0, 0};
    le32(margins + 9, length, true);
    RDO_TRY(rdo_put(o, margins, 13));
    std::uint8_t size[13] = {0x1B, 0x28, 0x53, 0x08, 0x00};
    le32(size + 5, static_cast<std::uint32_t>(m->max_width + t), true);
    le32(size + 9, length, false);
    RDO_TRY(rdo_put(o, size, 13));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x4B, 0x02, 0x00, 0x00, 0x02}));
    if (m->colour_type != 0)
        RDO_TRY(rdo_put_bytes(
            o, {0x1B, 0x28, 0x69, 0x03, 0x00, static_cast<std::uint8_t>(rdo_option(m, 2)), 0, 0}));
    RDO_TRY(
        rdo_put_bytes(o, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, static_cast<std::uint8_t>(rdo_option(m, 4))}));
    // The row spacing follows the same pattern over 14400, sent as 40 38: resolution 720 gives 20.
    const std::uint8_t q = static_cast<std::uint8_t>(14400 / r);
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x44, 0x04, 0x00, 0x40, 0x38, q, q}));
    return rdo_put_bytes(o, {0x1B, 0x28, 0x76, 0x04, 0x00, 0x48, 0x00, 0x00, 0x00});
}

int put_trailer(rdo_data* o) {
    // The reset comes first, so remote mode has to be entered anew before the closing records and
    // left again after them.
    static const char kTrailer[] =
        "\x1B@\x1B(R\x08\x00\x00REMOTE1IR\x02\x00\x00\x00LD\x00\x00\x1B\x00\x00\x00";
    return rdo_put(o, kTrailer, sizeof kTrailer - 1);
}

}  // namespace

int rdo_epsonpro_verify_params(swr_output_ctx* ctx, rdo_data*) {
    modelInfo* m = ctx->model;
    RDO_TRY(rdo_epson_check(m, "Stylus Pro"));
    if (rdo_option(m, 0) == -1) rdo_set_option(m, 0, 0);
    const std::int32_t w2 = rdo_option(m, 2);
    // An unset or out-of-range word 2 is chosen by resolution: 720 gives 1, while 360 and below
    // give 0.
    if (w2 < 0 || w2 > 5) rdo_set_option(m, 2, m->res_along > 360 ? 1 : 0);
    if (rdo_option(m, 3) == -1) rdo_set_option(m, 3, 0);
    const std::int32_t w4 = rdo_option(m, 4);
    // Positive values move up by one, so 1 is stored as 2 while 0 stays 0. As the result is
    // written back, a second run on the same model would shift it again.
    if (w4 > 0) rdo_set_option(m, 4, w4 + 1);
    if (w4 < 0) rdo_set_option(m, 4, 0);
    if (rdo_option(m, 5) == -1) rdo_set_option(m, 5, 2);
    return 0;
}

int rdo_epsonpro_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (rdo_epson_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    return put_header(ctx, o, true);
}

int rdo_epsonpro_write(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    static const int kColourOrder[4] = {3, 1, 2, 0};
    static const int kMono[1] = {0};
    const int* order = m->colour_type == 3 ? kColourOrder : kMono;
    const int count = m->colour_type == 3 ? 4 : 1;
    if (d->rows <= 0) return 0;
    // All needed planes are checked before anything is written, so a missing one fails the band
    // without leaving half a row in the output.
    for (int k = 0; k < count; ++k)
        if (!d->planes[order[k]]) return RDO_WRITE_FAILED;
    rdo_note_planes(o, d, order, count);
    if (rdo_epson_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    const int n = rdo_plane_bytes(d);
    for (int r = 0; r < d->rows; ++r) {
        for (int k = 0; k < count; ++k) {
            // The byte count goes low byte first in two bytes: n = 300 is sent as 2C 01, and a row
            // may not exceed 65535 bytes.
            RDO_TRY(rdo_put_bytes(
                o, {0x1B, 0x69, kRdoEpsonColour[order[k]], static_cast<std::uint8_t>(m->compression), 0x01,
                    static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>((n >> 8) & 0xFF), 0x01,
                    0x00}));
            RDO_TRY(rdo_epson_put_row(o, rdo_plane_row(d, order[k], r), n, m->compression));
            // The carriage return goes back to the start of the line without moving down, so the
            // next plane prints over the same row.
            RDO_TRY(rdo_put_bytes(o, {0x0D}));
        }
        // One step down follows only after the last plane of the row.
        RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x76, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    }
    return 0;
}

// Each page's job header announces that page's own length: the header that
// follows a page is written when the next page begins (or the output ends),
// once the length of what it announces is known.
int rdo_epsonpro_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    // The first page already has its header from begin_raster, so nothing is written while
    // pages_done is 0.
    return o->pages_done > 0 ? put_header(ctx, o, false) : 0;
}

int rdo_epsonpro_end_page(swr_output_ctx*, rdo_data* o) {
    return put_trailer(o);
}

int rdo_epsonpro_end_raster(swr_output_ctx* ctx, rdo_data* o) {
    // The last page's trailer is followed by one more header and trailer, which carry the final
    // length. With no finished page, the trailer alone closes the header from begin_raster.
    if (o->pages_done > 0) RDO_TRY(put_header(ctx, o, false));
    return put_trailer(o);
}

namespace {

void fill(rdo_jumptable* t) {
    *t = {rdo_epsonpro_begin_raster, rdo_epsonpro_begin_page,
          rdo_epsonpro_write,        rdo_epsonpro_end_page,
          rdo_epsonpro_end_raster,   rdo_free_driver_data,
          rdo_epsonpro_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_stylus_pro = {"Epson Stylus Pro", fill, kRdoOneResolution};
