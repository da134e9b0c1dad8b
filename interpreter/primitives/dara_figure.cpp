// Figures, compound elements and protection regions. Not built yet: the
// delimiters refuse with -1 and a warning; no figure is ever open.
#include "base/dara_log.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"

namespace {
int not_yet(const char* what) {
    log_report(100, "%s: figures, compound elements and protection regions are not available\n", what);
    return DARA_ST_REFUSED;
}
}  // namespace

int dara_begin_figure() {
    return not_yet("dara_begin_figure");
}
int dara_end_figure() {
    return not_yet("dara_end_figure");
}
int dara_end_open_figure() {
    return 0;
}
int dara_begin_protection_region(int) {
    return not_yet("dara_begin_protection_region");
}
int dara_end_protection_region() {
    return not_yet("dara_end_protection_region");
}
int dara_begin_compound_line() {
    return not_yet("dara_begin_compound_line");
}
int dara_end_compound_line() {
    return not_yet("dara_end_compound_line");
}
int dara_begin_compound_text_path() {
    return not_yet("dara_begin_compound_text_path");
}
int dara_end_compound_text_path() {
    return not_yet("dara_end_compound_text_path");
}
int dara_new_region() {
    return 10;  // no figure is open
}
// PROTECTION REGION INDICATOR (region 1 to 32 from the control element
// handler, the indicator as read). No region is built yet, so there is
// nothing to switch: a valid indicator (1 off, 2 clip, 3 shield) is accepted
// and does nothing; any other indicator is refused with 100.
int dara_protection_indicator(int index, int indicator) {
    if (index < 1 || index > 32) return 75;
    if (indicator < 1 || indicator > 3) return 100;
    return 0;
}
