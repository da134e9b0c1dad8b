// Segments, application structures and class 9. Not built yet: every
// function refuses with -1 and a warning, and no segment exists.
#include "base/dara_log.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"

namespace {
int not_yet(const char* what) {
    log_report(100, "%s: segments and application structures are not available\n", what);
    return DARA_ST_REFUSED;
}
}  // namespace

int dara_c09(dara_item*, int, int) {
    return not_yet("dara_c09");
}
int dara_seg_open(dara_item*, int) {
    return not_yet("dara_seg_open");
}
int dara_seg_close() {
    return not_yet("dara_seg_close");
}
int dara_seg_delete(int) {
    return not_yet("dara_seg_delete");
}
int dara_seg_delete_all() {
    return not_yet("dara_seg_delete_all");
}
int dara_seg_rename(int, int) {
    return not_yet("dara_seg_rename");
}
dara_segment* dara_seg_find(int) {
    return nullptr;
}
int dara_seg_replay_range(DARaCtrl*, dara_segment*, int, int) {
    return not_yet("dara_seg_replay_range");
}
int dara_seg_replay_all(DARaCtrl*) {
    return not_yet("dara_seg_replay_all");
}
int dara_seg_set_attr(dara_item*, int, int) {
    return not_yet("dara_seg_set_attr");
}
int dara_begin_aps(dara_item*, int) {
    return not_yet("dara_begin_aps");
}
int dara_begin_aps_body(dara_item*, int) {
    return not_yet("dara_begin_aps_body");
}
int dara_end_aps(dara_item*, int) {
    return not_yet("dara_end_aps");
}
