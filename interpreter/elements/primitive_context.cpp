// The primitive context stack: SAVE PRIMITIVE CONTEXT pushes a snapshot of
// the attribute state list and the clip rectangle, RESTORE PRIMITIVE CONTEXT
// pops the newest one back. The snapshot shares nothing with the live list:
// the blocks the list owns (font names, description, context names, font
// path, character set designations, what figures, paths and protection
// regions gather and the redirect and open words) stay with the live list
// when a snapshot is put back. Segments take snapshots of the same form off
// the stack.
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"

struct dara_saved_context {
    dara_attr_state attrs;
    double clip[4];  // VDC clip rectangle
    dara_saved_context* next;
};

namespace {

void put_back(const dara_saved_context* saved) {
    dara_attr_state* live = dara_cur_attr;
    cgmState* st = dara_cur_state;
    if (!live || !st) return;
    dara_attr_touch();
    dara_attr_state copy = saved->attrs;
    std::memcpy(copy.font_names, live->font_names, sizeof copy.font_names);
    copy.font_count = live->font_count;
    copy.description = live->description;
    copy.save_context_name = live->save_context_name;
    copy.restore_context_name = live->restore_context_name;
    copy.font_path = live->font_path;
    std::memcpy(copy.charsets, live->charsets, sizeof copy.charsets);
    // Figures, paths, regions and the slot redirection belong to the run.
    copy.figure_redirect = live->figure_redirect;
    copy.figure_open = live->figure_open;
    copy.figures = live->figures;
    *live = copy;
    std::memcpy(st->vdc_clip, saved->clip, sizeof st->vdc_clip);
}

}  // namespace

int dara_save_context() {
    cgmState* st = dara_cur_state;
    if (!st || !dara_cur_attr) return DARA_ST_NOT_OPEN;
    auto* saved = static_cast<dara_saved_context*>(DARA_ALOC(sizeof(dara_saved_context)));
    if (!saved) return DARA_ST_NO_MEMORY;
    saved->attrs = *dara_cur_attr;
    std::memcpy(saved->clip, st->vdc_clip, sizeof saved->clip);
    saved->next = st->context_top;
    st->context_top = saved;
    return 0;
}

dara_saved_context* dara_context_snapshot() {
    cgmState* st = dara_cur_state;
    if (!st || !dara_cur_attr) return nullptr;
    auto* saved = static_cast<dara_saved_context*>(DARA_ALOC(sizeof(dara_saved_context)));
    if (!saved) return nullptr;
    saved->attrs = *dara_cur_attr;
    std::memcpy(saved->clip, st->vdc_clip, sizeof saved->clip);
    saved->next = nullptr;
    return saved;
}

bool dara_context_matches(const dara_saved_context* saved) {
    const cgmState* st = dara_cur_state;
    if (!saved || !st || !dara_cur_attr) return false;
    return std::memcmp(&saved->attrs, dara_cur_attr, sizeof saved->attrs) == 0 &&
           std::memcmp(saved->clip, st->vdc_clip, sizeof saved->clip) == 0;
}

void dara_context_free(dara_saved_context* saved) {
    DARA_FREE(saved);
}

int dara_restore_context(dara_saved_context* saved) {
    cgmState* st = dara_cur_state;
    if (!st || !dara_cur_attr) return DARA_ST_NOT_OPEN;
    if (saved) {
        put_back(saved);
        return dara_update_clip(0);
    }
    dara_saved_context* top = st->context_top;
    if (!top) return DARA_ST_REFUSED;
    put_back(top);
    st->context_top = top->next;
    DARA_FREE(top);
    return dara_update_clip(0);
}

void dara_context_release(cgmState* state) {
    if (!state) return;
    while (dara_saved_context* top = state->context_top) {
        state->context_top = top->next;
        DARA_FREE(top);
    }
}
