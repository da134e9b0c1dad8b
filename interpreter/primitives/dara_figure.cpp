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
int dara_protection_indicator(int index, int indicator) {
    if (static_cast<unsigned>(index) > 31u) return 75;
    // No protection region has a point list yet.
    if (indicator != 1) return 100;
    return 0;
}
