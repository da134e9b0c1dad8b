// The image-file driver (format 23).
#include "printing/rdo/raslib.h"
#include "printing/rdo/rdo_drivers.h"

const rdo_driver rdo_driver_raslib = {"image files", nullptr};

const raslib_writer* raslib_writer_for(int image_type) {
    static const raslib_writer* const kWriters[] = {
        &raslib_writer_gif,  &raslib_writer_jpeg, &raslib_writer_tiff, &raslib_writer_pdf,
        &raslib_writer_cals, &raslib_writer_png,  &raslib_writer_bmp};
    for (const raslib_writer* w : kWriters)
        if (w->image_type == image_type) return w;
    return nullptr;
}
