// Baseline JPEG tiles through the JPEG library, read from memory. The library
// leaves by longjmp on errors: the functions between setjmp and the library
// calls hold no C++ objects with destructors, and the row buffer belongs to
// the library's own pool, so that destroying the decompressor frees it all.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "base/dara_log.h"
#include "interpreter/primitives/dara_tile.h"

namespace {

constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
// Images of more pixels than this are refused (a tile is far smaller).
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 26;

struct jpeg_error_state {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

}  // namespace

// Library messages go to the message log.
static void dara_jpeg_output_message(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    log_report(200, "dara_decomp: %s\n", text);
}

// An error: the message to the log, then back to dara_decomp, which answers 1.
void dara_jpeg_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<jpeg_error_state*>(cinfo->err)->back, 1);
}

static void dara_jpeg_init_source(j_decompress_ptr) {}
static void dara_jpeg_term_source(j_decompress_ptr) {}

// The data are all in memory: asked for more, the source warns of the
// premature end and supplies an end-of-image marker.
boolean dara_jpeg_fill_input(j_decompress_ptr cinfo) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void dara_jpeg_skip_input(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<std::size_t>(count) > src->bytes_in_buffer) {
        dara_jpeg_fill_input(cinfo);
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

int dara_decomp(int width, int rows, int bits, int components, const unsigned char* data, std::int64_t length,
                unsigned char* output, std::int64_t* output_length) {
    if (output_length) *output_length = 0;
    if (width <= 0 || rows <= 0 || bits != 8 || (components != 1 && components != 3) || !data ||
        length <= 0 || !output)
        return 1;
    jpeg_decompress_struct cinfo;
    jpeg_error_state jerr;
    jpeg_source_mgr source;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = dara_jpeg_error_exit;
    jerr.pub.output_message = dara_jpeg_output_message;
    if (setjmp(jerr.back)) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    source.next_input_byte = data;
    source.bytes_in_buffer = static_cast<std::size_t>(length);
    source.init_source = dara_jpeg_init_source;
    source.fill_input_buffer = dara_jpeg_fill_input;
    source.skip_input_data = dara_jpeg_skip_input;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = dara_jpeg_term_source;
    cinfo.src = &source;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        std::int64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    cinfo.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != components) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    const std::size_t image_row = std::size_t(cinfo.output_width) * components;
    const std::size_t tile_row = std::size_t(width) * components;
    const std::size_t copy = image_row < tile_row ? image_row : tile_row;
    JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(image_row), 1);
    int row = 0;
    while (row < rows && cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, line, 1) != 1) break;
        std::memcpy(output + std::size_t(row) * tile_row, line[0], copy);
        row++;
        if (output_length) *output_length += static_cast<std::int64_t>(tile_row);
    }
    // Rows beyond the tile are not read; the rest of the image is dropped.
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int dara_tile_decode_jpeg(const dara_tile_job& job, const unsigned char* data, std::int64_t length,
                          dara_tile_out* out) {
    const std::int64_t stride = std::int64_t(job.cells) * 3 * 8;
    if (!dara_tile_out_alloc(out, stride, job.rows)) return DARA_ST_NO_MEMORY;
    out->cells = job.cells;
    out->bits = 8;
    out->samples = 3;
    out->kind = DARA_TILE_SAMPLES_RGB8;
    std::int64_t written = 0;
    if (dara_decomp(job.cells, job.rows, 8, 3, data, length, out->data, &written) != 0) {
        out->reason = "the JPEG data do not decode";
        return -1;
    }
    return 0;
}
