// The JPEG writer of the image-file driver (libjpeg). libjpeg's errors jump
// back to the writer, which answers -7, instead of ending the process.
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>

#include "printing/rdo/raslib.h"

namespace {

// Compresses RGB rows to a JPEG file with libjpeg and keeps its state in the raslib_image itself.
// jpeg_open sets up the compressor and the file, jpeg_write_one compresses the row in img->row,
// and jpeg_finish completes the file. A libjpeg error lands in jpeg_fail, which jumps to the
// setjmp of the function now running; that one drops everything through jpeg_drop. The cast in
// jpeg_fail depends on mgr being the first member.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

struct JpegState {
    jpeg_compress_struct cinfo;
    JpegError err;
    bool created = false;
};

// libjpeg requires that its error_exit does not return, and the jump satisfies that.
void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void jpeg_silent(j_common_ptr, int) {}

// Clears the image's pointers as it frees, so later calls find no state and return
// RDO_WRITE_FAILED, and jpeg_release has nothing left to do.
void jpeg_drop(raslib_image* img) {
    auto* st = static_cast<JpegState*>(img->writer_state);
    if (st) {
        if (st->created) jpeg_destroy_compress(&st->cinfo);
        delete st;
    }
    img->writer_state = nullptr;
    img->jpeg_err = nullptr;
    if (img->out) std::fclose(img->out);
    img->out = nullptr;
}

int jpeg_open(raslib_image* img, const char* path) {
    auto* st = new (std::nothrow) JpegState;
    if (!st) return RDO_NO_MEMORY;
    img->writer_state = st;
    img->jpeg_err = &st->err;
    // The error manager must be in place before jpeg_create_compress, which can itself fail.
    // jpeg_std_error fills in the defaults, so the two replacements come after it.
    st->cinfo.err = jpeg_std_error(&st->err.mgr);
    st->err.mgr.error_exit = jpeg_fail;
    st->err.mgr.emit_message = jpeg_silent;
    // Each entry point sets its own target, because a jump into a function that has returned is
    // undefined.
    if (setjmp(st->err.jump)) {
        jpeg_drop(img);
        return RDO_WRITE_FAILED;
    }
    jpeg_create_compress(&st->cinfo);
    // Set only after creation succeeds; jpeg_drop destroys the compressor only when it is true.
    st->created = true;
    img->out = raslib_open_file(path);
    if (!img->out) {
        jpeg_drop(img);
        return RDO_OPEN_FAILED;
    }
    jpeg_stdio_dest(&st->cinfo, img->out);
    st->cinfo.image_width = static_cast<JDIMENSION>(img->width);
    st->cinfo.image_height = static_cast<JDIMENSION>(img->height);
    st->cinfo.input_components = 3;
    st->cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above, and they would overwrite the
    // quality, density and smoothing if called later.
    jpeg_set_defaults(&st->cinfo);
    jpeg_set_quality(&st->cinfo, img->jpeg_quality, TRUE);
    // Unit 1 means dots per inch.
    st->cinfo.density_unit = 1;
    st->cinfo.X_density = static_cast<UINT16>(img->resolution);
    st->cinfo.Y_density = static_cast<UINT16>(img->resolution);
    st->cinfo.smoothing_factor = img->jpeg_smoothing;
    jpeg_start_compress(&st->cinfo, TRUE);
    return 0;
}

int jpeg_write_one(raslib_image* img) {
    auto* st = static_cast<JpegState*>(img->writer_state);
    if (!st) return RDO_WRITE_FAILED;
    if (setjmp(st->err.jump)) {
        jpeg_drop(img);
        return RDO_WRITE_FAILED;
    }
    JSAMPROW rows[1] = {img->row};
    return jpeg_write_scanlines(&st->cinfo, rows, 1) == 1 ? 0 : RDO_WRITE_FAILED;
}

int jpeg_finish(raslib_image* img) {
    auto* st = static_cast<JpegState*>(img->writer_state);
    if (!st) return RDO_WRITE_FAILED;
    if (setjmp(st->err.jump)) {
        jpeg_drop(img);
        return RDO_WRITE_FAILED;
    }
    // libjpeg raises an error here if fewer rows than image_height were written, which ends in the
    // branch above.
    jpeg_finish_compress(&st->cinfo);
    jpeg_destroy_compress(&st->cinfo);
    st->created = false;
    int closed = std::fclose(img->out);
    img->out = nullptr;
    delete st;
    img->writer_state = nullptr;
    img->jpeg_err = nullptr;
    return closed == 0 ? 0 : RDO_WRITE_FAILED;
}

void jpeg_release(raslib_image* img) {
    if (img->writer_state || img->out) jpeg_drop(img);
}

}  // namespace

const raslib_writer raslib_writer_jpeg = {RASLIB_TYPE_JPEG, RASLIB_JPEG, "JPEG",      jpeg_open,
                                          jpeg_write_one,   jpeg_finish, jpeg_release};
