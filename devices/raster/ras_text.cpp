// Text of "RAS": TrueType glyphs through the emulation (drawn as cell arrays
// and fills), the stroke fonts when the text mode asks for them or when
// TrueType fails.
#include "base/dara_log.h"
#include "devices/raster/ras_internal.h"
#include "devices/screen/emulation/em_stroke.h"
#include "devices/screen/emulation/em_ttf.h"

namespace {

using text_fn = int (*)(void*, void*, void*);

int text_with_fallback(void* device, void* argument, void* record, text_fn truetype, text_fn stroke) {
    auto* s = static_cast<ras_state*>(device);
    if (!s) return DARA_ST_REFUSED;
    if (s->text_mode == 1) return stroke(device, argument, record);
    if (truetype(device, argument, record) == 0) return 0;
    s->font_failures++;
    if (s->font_failures <= kRasFontWarnings)
        log_report(100, "Error accessing OpenType fonts, defaulting to ISO Latin fonts.\n");
    if (s->font_failures == kRasFontWarnings)
        log_report(100, "The above message appears 10 times, it will not be displayed again.\n");
    return stroke(device, argument, record);
}

}  // namespace

int ras_text(void* device, void* argument, void* record) {
    return text_with_fallback(device, argument, record, em_ttf_text, em_stroke);
}

int ras_text_extent(void* device, void* argument, void* record) {
    return text_with_fallback(device, argument, record, em_ttf_text_extent, em_stroke_text_extent);
}
