// The TIFF writer of the image-file driver: not part of this build yet.
// Until it is, the image type is refused by verify with -13.
#include "printing/rdo/raslib.h"

const raslib_writer raslib_writer_tiff = {RASLIB_TYPE_TIFF, RASLIB_TIFF, "TIFF", nullptr,
                                          nullptr,          nullptr,     nullptr};
