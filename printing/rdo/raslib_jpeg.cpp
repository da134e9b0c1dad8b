// The JPEG writer of the image-file driver: not part of this build yet.
// Until it is, the image type is refused by verify with -13.
#include "printing/rdo/raslib.h"

const raslib_writer raslib_writer_jpeg = {RASLIB_TYPE_JPEG, RASLIB_JPEG, "JPEG", nullptr,
                                          nullptr,          nullptr,     nullptr};
