// The CALS type 1 writer of the image-file driver: not part of this build yet.
// Until it is, the image type is refused by verify with -13.
#include "printing/rdo/raslib.h"

const raslib_writer raslib_writer_cals = {RASLIB_TYPE_CALS, RASLIB_CALS, "CALS type 1", nullptr,
                                          nullptr,          nullptr,     nullptr};
