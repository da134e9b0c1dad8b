// The PDF writer of the image-file driver: not part of this build yet.
// Until it is, the image type is refused by verify with -13.
#include "printing/rdo/raslib.h"

const raslib_writer raslib_writer_pdf = {RASLIB_TYPE_PDF, RASLIB_PDF, "PDF",  nullptr,
                                         nullptr,         nullptr,    nullptr};
