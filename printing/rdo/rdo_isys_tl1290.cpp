// The ISys TL1290 driver (format id 26), and what it shares with ISys ColorLED
// and NeuraLog: an OKI PJL job with its variables block, PCL with KCMY planes
// in PackBits rows, cut into 8.5-inch pages by the driver.
#include "base/dara_log.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_led.h"

namespace {

// Length limits for the header texts. The PIN limit is also the exact length a PIN must have to be
// accepted.
constexpr std::size_t kJobNameChars = 24;
constexpr std::size_t kPinChars = 4;

// The OKI variables of TL1290 before and after its two values.
constexpr const char* kOkiHead =
    "@PJL RDYMSG DISPLAY = \"\"\n"
    "@PJL SET OKISUPERLONGPRINT=RIP\n"
    "@PJL SET OKISUPERLONGMODE=NORMAL\n"
    "@PJL SET OKISUPERLONGPRINTSTARTPOSITION=0\n"
    "@PJL SET OKISUPERLONGCUTPOSITION=0\n"
    "@PJL SET OKIPAGEENDWHITEMARGIN=0\n"
    "@PJL SET OKISUPERLONGNUMCONNECTEDPAGE=1\n"
    "@PJL SET OKIPAGECUT=ON\n"
    "@PJL SET OKIPAGECUTEVERYNPAGES=0\n"
    "@PJL SET OKIPAPERSIZECHECK=ENABLE\n"
    "@PJL SET OKICUPAPERSIZECHECK=ENABLE\n"
    "@PJL SET MANUALFEED=OFF\n"
    "@PJL SET OKIUNITOFMEASURE=INCH\n"
    "@PJL SET OKIXDIMENSIONINCH=%f\n"
    "@PJL SET OKIYDIMENSIONINCH=8.5\n"
    "@PJL SET OKIXDIMENSIONDPI=%ld\n"
    "@PJL SET OKIYDIMENSIONDPI=2550\n";
constexpr const char* kOkiTail =
    "@PJL SET INTRAY1SIZE=CONTINUOUSFORM\n"
    "@PJL SET MEDIASRCMANUAL=2\n"
    "@PJL SET MEDIASRCINTRAY1=4\n"
    "@PJL SET MEDIASRCINTRAY2=1\n"
    "@PJL SET MEDIASRCINTRAY3=5\n"
    "@PJL SET MEDIASRCINTRAY4=6\n"
    "@PJL SET MEDIASRCINTRAY5=20\n"
    "@PJL SET MEDIASRCINTRAY6=21\n"
    "@PJL SET MEDIASRCINTRAY7=22\n"
    "@PJL SET OKIRESOLUTION=X600Y600LEVEL2\n"
    "@PJL SET LPARM:PCL OKIPRINTMARGIN=INCH1D8\n"
    "@PJL SET OKITONERSAVEMODE=OFF\n"
    "@PJL SET OUTBIN=UPPER\n"
    "@PJL SET OKISTAPLER=OFF\n"
    "@PJL SET OKISADDLESTITCH=OFF\n"
    "@PJL SET OKIPUNCH=OFF\n"
    "@PJL SET OKIAUTOTRAYSWITCH=ON\n"
    "@PJL SET RENDERMODE=COLOR\n"
    "@PJL SET LPARM:PCL OKICOLORSCREEN=NORMAL\n"
    "@PJL SET OKICOLORROUTE=ASIC\n"
    "@PJL SET OKIBKGENERATEMODE=IMAGE1GRAPHIC2\n"
    "@PJL SET OKITEXTBKGENERATEMODE=AUTO\n"
    "@PJL SET LPARM:PCL OKITRUEBLACK=OFF\n"
    "@PJL SET LPARM:PCL OKIGRAPHICTRUEBLACK=ON\n"
    "@PJL SET LPARM:PCL OKITEXTTRUEBLACK=ON\n"
    "@PJL SET LPARM:PCL OKIPENWIDTHADJUST=ON\n"
    "@PJL ENTER LANGUAGE=PCL";

// The blank plane rows of grey pages: ESC*b2m…V/W with a PackBits row of zeros.
constexpr std::uint8_t kBlank300[13] = {0x1B, 0x2A, 0x62, 0x32, 0x6D, 0x36, 0x56,
                                        0x81, 0x00, 0x81, 0x00, 0xC2, 0x00};
constexpr std::uint8_t kBlankOther[18] = {0x1B, 0x2A, 0x62, 0x32, 0x6D, 0x31, 0x30, 0x56, 0x81,
                                          0x00, 0x81, 0x00, 0x81, 0x00, 0x81, 0x00, 0x83, 0x00};

// Completes a grey row. The caller has sent plane 0 with V, and this adds two blank planes with V
// and a third with W, which ends the row, so the printer gets four planes as in colour.
int put_blank_rows(rdo_data* o, long along) {
    const bool at300 = along == 300;
    std::uint8_t row[18];
    const std::size_t size = at300 ? sizeof kBlank300 : sizeof kBlankOther;
    std::memcpy(row, at300 ? kBlank300 : kBlankOther, size);
    // Index of the command's final letter: 6 after a one-digit byte count, 7 after a two-digit
    // one. Only the local copy is patched, and it must be as large as the longer constant.
    const std::size_t letter = at300 ? 6 : 7;
    RDO_TRY(rdo_put(o, row, static_cast<std::int64_t>(size)));
    RDO_TRY(rdo_put(o, row, static_cast<std::int64_t>(size)));
    row[letter] = 'W';
    return rdo_put(o, row, static_cast<std::int64_t>(size));
}

// Rows on a page before the driver starts the next one.
long page_rows(const modelInfo* m, RdoLed kind) {
    const long along = m->res_along;
    // Multiplying before dividing keeps the fraction in whole-number arithmetic. At 300 dpi the
    // results are 2550, 3300 and 3072 rows.
    switch (kind) {
        case RdoLed::Tl1290:
            return along * 17 / 2;  // trunc(along x 8.5)
        case RdoLed::ColorLed:
            return along * 11;
        case RdoLed::NeuraLog:
            return along * 1024 / 100;  // trunc(along x 10.24)
    }
    // Zero means no page breaks; rdo_led_write tests for it.
    return 0;
}

}  // namespace

int rdo_led_verify(swr_output_ctx* ctx, const char* device) {
    modelInfo* m = ctx->model;
    if (m->colour_type != 0 && m->colour_type != 3) {
        log_report(300, "Illegal Color Type for %s: %ld\n", device, m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    // Whatever the model asked for, the rows are written as PackBits, so the field is set to
    // match.
    m->compression = 1;
    return 0;
}

int rdo_led_reserve(swr_output_ctx* ctx, rdo_data* o) {
    // The descriptor may be null, and the size is kept at one byte or more so that an empty width
    // still gives a valid reservation.
    const std::size_t n = static_cast<std::size_t>(std::max(ctx->desc ? rdo_plane_bytes(ctx->desc) : 0, 1));
    return rdo_buffers_reserve(o, rdo_packbits_epson_max(n));
}

int rdo_led_oki_job(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const std::int32_t w2 = rdo_option(m, 2), w4 = rdo_option(m, 4), w8 = rdo_option(m, 8);
    // The OKI line is put together from pieces, and the PERMANENT piece carries its line end.
    // Option 2 at 2 with PIN 1234 and option 4 not 1 gives "@PJL OKISECURE PASSWORD=1234
    // PERMANENT=ONCE".
    RDO_TRY(rdo_put_text(o, "@PJL "));
    RDO_TRY(rdo_put_text(o, w2 == 2 ? "OKISECURE " : "OKIPROOF "));
    // The PIN: four keys 1 to 7; anything else sends the default PIN setting.
    const std::string pin = rdo_header_text(o->option_pin, kPinChars, true);
    // The PIN must have exactly four characters, each from 1 to 7: 1237 passes, while 123 and 1280
    // fall through to the default PIN. With no default either, PASSWORD is left out of the line.
    bool valid = pin.size() == kPinChars;
    for (char c : pin) valid = valid && c >= '1' && c <= '7';
    if (valid) {
        RDO_TRY(rdo_putf(o, "PASSWORD=%s ", pin.c_str()));
    } else if (o->option_default_pin && o->option_default_pin[0]) {
        RDO_TRY(rdo_putf(o, "PASSWORD=%s ", rdo_header_text(o->option_default_pin, kPinChars, true).c_str()));
    }
    // The order of the tests matters: option 4 at 1 wins over everything, then a value above 1 in
    // option 8 or a secure job gives ONCE, and the rest get OFF.
    if (w4 == 1)
        RDO_TRY(rdo_put_text(o, "PERMANENT=ON\n"));
    else if (w8 > 1 || w2 == 2)
        RDO_TRY(rdo_put_text(o, "PERMANENT=ONCE\n"));
    else
        RDO_TRY(rdo_put_text(o, "PERMANENT=OFF\n"));
    std::string name = rdo_header_text(o->option_job_name, kJobNameChars, true);
    if (name.empty()) name = "TavrinRIP";
    return rdo_putf(o, "@PJL JOB NAME = \"%s\"\n", name.c_str());
}

int rdo_led_write(swr_output_ctx* ctx, rdo_data* o, RdoLed kind) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    static const int kOrder[4] = {0, 1, 2, 3};
    const int count = m->colour_type == 3 ? 4 : 1;
    if (d->rows <= 0) return 0;
    // All planes are checked before the first row goes out, so a missing one cannot leave a row
    // with only some of its planes.
    for (int k = 0; k < count; ++k)
        if (!d->planes[k]) return RDO_WRITE_FAILED;
    rdo_note_planes(o, d, kOrder, count);
    // Reserved again for each band, because begin_raster may have had no descriptor or a different
    // width. The buffer pointer is fetched only after this.
    if (rdo_led_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    std::uint8_t* out = rdo_buffer(o, 0);
    const int n = rdo_plane_bytes(d);
    const long per_page = page_rows(m, kind);
    for (int r = 0; r < d->rows; ++r) {
        // The count is kept in rdo_data so that a page can span several bands; rdo_begin_raster
        // sets it to zero.
        ++o->rows_on_sheet;
        for (int k = 0; k < count; ++k) {
            const int len = rdo_packbits_epson(out, rdo_plane_row(d, k, r), n);
            // The command announces the packed length, so the row is compressed before its header
            // is written. W marks the fourth plane and ends the row; a grey row stops at plane 0
            // with V and gets its W from put_blank_rows.
            RDO_TRY(rdo_putf(o, "\x1B*b2m%d%c", len, k == 3 ? 'W' : 'V'));
            RDO_TRY(rdo_put(o, out, len));
        }
        if (count == 1) RDO_TRY(put_blank_rows(o, m->res_along));
        // The break comes after the row that fills the page: at 300 dpi TL1290 starts a new page
        // once row 2550 is out.
        if (per_page <= 0 || o->rows_on_sheet < per_page) continue;
        o->rows_on_sheet = 0;
        // NeuraLog needs a form feed and then its raster set-up again. The other two kinds send
        // only the TL1290 page start, with no page end before it.
        if (kind == RdoLed::NeuraLog) {
            RDO_TRY(rdo_neuralasercolor_end_page(ctx, o));
            RDO_TRY(rdo_neuralasercolor_begin_page(ctx, o));
        } else {
            RDO_TRY(rdo_isys_tl1290_begin_page(ctx, o));
        }
    }
    return 0;
}

int rdo_isys_tl1290_verify_params(swr_output_ctx* ctx, rdo_data*) {
    return rdo_led_verify(ctx, "ISys TL1290");
}

int rdo_isys_tl1290_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    if (rdo_led_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    // At 300 across this is 300 x 129 / 10 = 3870. The same value goes into the OKI dimension line
    // and the raster width below, so the two agree.
    const long width = m->res_across * 129 / 10;  // trunc(across x 12.9)
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_led_oki_job(ctx, o));
    // The head is a format string taking a double and then a long, so a literal percent sign added
    // to it would have to be doubled. The tail is sent as plain text.
    RDO_TRY(rdo_putf(o, kOkiHead, 12.9, width));
    RDO_TRY(rdo_put_text(o, kOkiTail));
    RDO_TRY(rdo_put_text(o,
                         "\x1B"
                         "E\x1B*r0F"));
    // The 5 is the number of bytes after the W, "dFold", and must follow any change to that text.
    RDO_TRY(rdo_put_text(o, "\x1B&n5WdFold"));
    RDO_TRY(rdo_put_text(o,
                         "\x1B"
                         "E\x1B&l0L\x1B&l0O\x1B*r0B"));
    RDO_TRY(rdo_putf(o, "\x1B*t%ldR", m->res_along));
    // Declares four KCMY planes for every job, grey included, which is why rdo_led_write must send
    // four planes for each row. Resolution, planes and width all come before the raster start in
    // the last line.
    RDO_TRY(rdo_put_text(o, "\x1B*r-4U"));
    RDO_TRY(rdo_putf(o, "\x1B*r%ldS", width));
    return rdo_put_text(o, "\x1B*r0A");
}

int rdo_isys_tl1290_begin_page(swr_output_ctx*, rdo_data* o) {
    // In PCL a page size command ends the page in progress and resets the margins, so it goes
    // first, and the top margin and cursor position follow it.
    return rdo_put_text(o, "\x1B&l102A\x1B&l0E\x1B&a0R\x1B*p0Y");
}

int rdo_isys_tl1290_write(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_led_write(ctx, o, RdoLed::Tl1290);
}

int rdo_isys_tl1290_end_raster(swr_output_ctx*, rdo_data* o) {
    // Ends the raster and then leaves PCL, which closes the job that begin_raster opened.
    return rdo_put_text(o, "\x1B*rbC\x1B*r0B\x1B%-12345X");
}

namespace {

// End of page is rdo_noop because the page size command in begin_page already finishes the page
// before it.
void fill(rdo_jumptable* t) {
    *t = {rdo_isys_tl1290_begin_raster, rdo_isys_tl1290_begin_page, rdo_isys_tl1290_write,        rdo_noop,
          rdo_isys_tl1290_end_raster,   rdo_free_driver_data,       rdo_isys_tl1290_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_isys_tl1290 = {"ISys TL1290", fill, kRdoOneResolution};
