// Entry points that the front door calls in element families built beside it:
// the text layout reset and the descriptor elements' configuration files.
// These weak definitions stand until those families provide their own (the
// linker then takes theirs): no text is pending when nothing lays text out,
// and the configuration files are reported as not read.
#include "interpreter/dara_handlers.h"
#include "interpreter/dara_log.h"

__attribute__((weak)) void dara_text_reset() {}

__attribute__((weak)) int dara_colorremap(const char* path, DARaCtrl*) {
    log_report(100, "colour remap file %s: remap files are not read by this build\n", path ? path : "");
    return 0;
}

__attribute__((weak)) void dara_lepattern_redefine(const char* path, DARaCtrl*, double) {
    log_report(100, "line pattern file %s: line pattern files are not read by this build\n",
               path ? path : "");
}
