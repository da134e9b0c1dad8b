// The recording backend: no pixels. Every call has already gone to the call
// trace; drawing succeeds unless a script answers otherwise.
#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {

namespace {

int rec_fill(gdi_dc*, const Shape&, bool, const BrushData&) {
    return 1;
}
int rec_stroke(gdi_dc*, const Shape&, const StrokePen&) {
    return 1;
}
int rec_set_pixel(gdi_dc*, int, int, gdi_color) {
    return 1;
}
int rec_blit(gdi_dc*, const Pixmap&, int, int, std::uint32_t) {
    return 1;
}
int rec_comment(gdi_dc*, std::uint32_t, const void*) {
    return 1;
}
Pixmap* rec_surface(gdi_dc*) {
    return nullptr;
}
int rec_text(gdi_dc*, const TextRun&) {
    return 1;
}
int rec_blend(gdi_dc*, const Pixmap&, int, int, int) {
    return 1;
}

}  // namespace

const Backend kRecordingBackend = {"recording", rec_fill, rec_stroke, rec_set_pixel, rec_blit, rec_comment,
                                   rec_surface, rec_text, rec_blend,  nullptr,       nullptr,  nullptr};

}  // namespace gdi_impl
