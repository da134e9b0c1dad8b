// The output layer's calls: begin and end of the output and of each page, the
// band write, and the release of the driver and the layer's own blocks.
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "base/noop_ok.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_bands.h"
#include "raster/swr_state.h"

namespace {

// Formats whose drivers handle their own files.
bool opens_own_files(const swr_output_ctx* ctx) {
    long f = ctx && ctx->model ? ctx->model->format : -1;
    return f == kRdoFormatRefused || f == kRdoFormatImage;
}

struct StatusText {
    int code;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {RDO_OK, "success"},
    {RDO_NO_MEMORY, "out of memory"},
    {RDO_PARAMS_REJECTED, "parameters rejected by the driver"},
    {RDO_NO_DATA, "no output record"},
    {RDO_NO_DRIVER, "no driver for the output format"},
    {RDO_OPEN_FAILED, "output file not opened"},
    {RDO_BEGIN_FAILED, "begin raster failed"},
    {RDO_WRITE_FAILED, "write failed"},
    {RDO_END_FAILED, "end raster failed"},
    {RDO_FREE_FAILED, "driver release failed"},
    {RDO_VTEC_RECORD, "a Versatec record cannot be written"},
    {RDO_NO_WRITER, "image type without a writer"},
    {RDO_BAD_COLOUR_SPACE, "colour space not valid for the image format"},
    {RDO_DEFLATE_FAILED, "the deflate stream failed"},
    {RDO_TOO_LARGE, "image larger than its format allows"},
    {RDO_PAGE_NOT_DRAWN, "the page could not be drawn whole (see the message above)"},
    {RDO_READ_FAILED, "the image's pixels could not be read from the file"},
};

// The system's reason for the output's failure on this thread, and its
// text (plain arrays: nothing to destroy at the thread's end).
thread_local int t_system_error = 0;
thread_local char t_system_text[128];

}  // namespace

bool rdo_status_is_the_systems(int status) {
    return t_system_error != 0 &&
           (status == RDO_OPEN_FAILED || status == RDO_WRITE_FAILED || status == RDO_END_FAILED);
}

int rdo_system_error() {
    return t_system_error;
}

void rdo_note_system_error(int error) {
    if (error != 0) t_system_error = error;
}

const char* rdo_status_text(int status) {
    if (rdo_status_is_the_systems(status)) {
        // The system's words, as a sentence's part: "no space left on device".
        const char* text = strerror_r(t_system_error, t_system_text, sizeof t_system_text);
        if (text != t_system_text) std::snprintf(t_system_text, sizeof t_system_text, "%s", text);
        t_system_text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t_system_text[0])));
        return t_system_text;
    }
    for (const StatusText& s : kStatusTexts)
        if (s.code == status) return s.text;
    return "unknown status";
}

void rdo_note_page_file(rdo_data* o, const char* path) {
    if (!o) return;
    if (o->page_file) DARA_FREE(o->page_file);
    o->page_file = path && *path ? DARA_STRDUP(path) : nullptr;
    output_note_before(&o->page_note, o->page_file);
}

void rdo_page_file_opened(rdo_data* o) {
    if (o && o->page_file) output_note_opened(&o->page_note, o->page_file);
}

bool rdo_remove_page_file(rdo_data* o) {
    return o && o->page_file && output_remove_made(&o->page_note, o->page_file);
}

int rdo_noop(swr_output_ctx* ctx, rdo_data* o) {
    return noop_ok(ctx, o, nullptr);
}

int rdo_free_driver_data(swr_output_ctx*, rdo_data* o) {
    if (o && o->driver_data) DARA_FREE(o->driver_data);
    return 0;
}

int rdo_put(rdo_data* o, const void* data, std::int64_t length) {
    if (length <= 0) return 0;
    if (mwrite(o->output_file, data, length) == length) return 0;
    rdo_note_system_error(errno);
    return RDO_WRITE_FAILED;
}

int rdo_close_output(int handle) {
    if (mclose(handle) == 0) return 0;
    rdo_note_system_error(errno);
    return -1;
}

int rdo_open_output(const char* path) {
    if (!path || !*path) return -1;
    const int handle = mopen(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (handle < 0) rdo_note_system_error(errno);
    return handle;
}

int rdo_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    t_system_error = 0;
    if (!o) {
        log_report(300, "The rdo_data struct is not initialized!\n");
        return RDO_NO_DATA;
    }
    if (!o->table && rdo_init_jumptable(ctx, o) != 0) return RDO_NO_DRIVER;
    if (int refused = o->table->verify_params(ctx, o); refused != 0) {
        log_report(300, "The model information does not agree with\n");
        log_report(300, "the output format's capabilities!\n");
        // A driver's own refusal code (an image too large, a colour space it
        // cannot write) is handed on, so that the caller can tell which.
        return refused < 0 ? refused : RDO_PARAMS_REJECTED;
    }
    if (!o->job_name) o->job_name = DARA_WCSDUP(u"TVR Raster");
    if (!o->user_name) o->user_name = DARA_WCSDUP(u"Tavrin");
    if (!opens_own_files(ctx)) {
        rdo_note_page_file(o, o->output_path);
        int handle = rdo_open_output(o->output_path);
        if (handle < 0) return RDO_OPEN_FAILED;
        o->output_file = handle;
        rdo_page_file_opened(o);
    }
    if (o->table->begin_raster(ctx, o) != 0) {
        log_report(300, "Begin_raster failed!\n");
        // The output file stays open until end raster or release would close
        // it; nothing else closes it on this path, so it is closed here.
        if (!opens_own_files(ctx)) {
            mclose(o->output_file);
            o->output_file = -1;
        }
        return RDO_BEGIN_FAILED;
    }
    o->raster_open = 1;
    o->rows_on_sheet = 0;
    return RDO_OK;
}

int rdo_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    if (!o) return RDO_NO_DATA;
    if (!o->table) return RDO_NO_DRIVER;
    // A driver with files of its own names the page's file when it opens it.
    if (opens_own_files(ctx)) rdo_note_page_file(o, nullptr);
    int status = o->table->begin_page(ctx, o);
    if (status == 0) o->page_open = 1;
    return status;
}

int rdo_write(swr_output_ctx* ctx, rdo_data* o) {
    if (!o) return RDO_NO_DATA;
    if (!o->table) return RDO_NO_DRIVER;
    return o->table->write(ctx, o);
}

int rdo_scan_bands(swr_output_ctx* ctx, rdo_data* o) {
    if (!o || !o->scan_first || !ctx || !ctx->desc || ctx->desc->band_count == 0) return 0;
    o->band_replay = 2;
    int result = 0;
    for (int band = 0; band < ctx->desc->band_count && result >= 0; band++)
        result = swr_output_bands(band, ctx->model, ctx->callbacks, ctx->user_data);
    o->band_replay = 0;
    if (result < 0) return result;
    return swr_restart_replay() == 0 ? 0 : -1;
}

int rdo_end_page(swr_output_ctx* ctx, rdo_data* o) {
    if (!o) return RDO_NO_DATA;
    if (!o->table) return RDO_NO_DRIVER;
    int status = o->table->end_page(ctx, o);
    if (status == 0) o->page_open = 0;
    o->pages_done++;
    return status;
}

int rdo_end_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (!o) return RDO_NO_DATA;
    if (!o->table) return RDO_NO_DRIVER;
    int status = o->table->end_raster(ctx, o);
    // The output file is closed whether or not the driver could finish it.
    if (o->raster_open && !opens_own_files(ctx)) {
        if (rdo_close_output(o->output_file) != 0 && status == 0) status = RDO_WRITE_FAILED;
        o->output_file = -1;
    }
    o->raster_open = 0;
    return status != 0 ? RDO_END_FAILED : RDO_OK;
}

int rdo_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    if (!o) return 0;
    int result = 0;
    if (o->table && o->table->free_memory(ctx, o) != 0) result = RDO_FREE_FAILED;
    // An output left open by a failure on the way is closed here.
    if (o->raster_open && !opens_own_files(ctx)) {
        mclose(o->output_file);
        o->output_file = -1;
    }
    o->raster_open = 0;
    o->page_open = 0;
    if (o->output_path) DARA_FREE(o->output_path);
    if (o->page_file) DARA_FREE(o->page_file);
    if (o->temp_folder) DARA_FREE(o->temp_folder);
    if (o->table) DARA_FREE(o->table);
    if (o->job_name) DARA_FREE(o->job_name);
    if (o->user_name) DARA_FREE(o->user_name);
    if (o->option_job_name) DARA_FREE(o->option_job_name);
    if (o->option_pin) DARA_FREE(o->option_pin);
    if (o->option_default_pin) DARA_FREE(o->option_default_pin);
    return result;
}
