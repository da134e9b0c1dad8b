// The EMF reader and player, from memory: the reader walks the input's
// records and every typed accessor decodes each record it takes; then the
// player draws the input onto a white 200 x 200 pixel bitmap at 96 dpi.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

namespace {

constexpr int kPixels = 200;
constexpr int kDpi = 96;

// Every accessor on one record: each decodes the types it knows and refuses the others.
void decode(const EmfRecord& r) {
    EmfHeader header;
    emf_get_header(r, &header);
    EmfPoly poly;
    emf_get_poly(r, &poly);
    EmfPolyPoly poly_poly;
    emf_get_poly_poly(r, &poly_poly);
    EmfBoxRecord box;
    emf_get_box(r, &box);
    EmfPoint point;
    emf_get_point(r, &point);
    std::uint32_t value = 0;
    emf_get_value(r, &value);
    EmfRect rect;
    emf_get_rect(r, &rect);
    EmfXform xform;
    emf_get_xform(r, &xform, &value);
    EmfPenRecord pen;
    emf_get_pen(r, &pen);
    EmfBrushRecord brush;
    emf_get_brush(r, &brush);
    EmfFontRecord font;
    emf_get_font(r, &font);
    EmfTextRecord text;
    emf_get_text(r, &text);
    EmfBltRecord blt;
    emf_get_blt(r, &blt);
    EmfPlgBltRecord plg;
    emf_get_plg_blt(r, &plg);
    EmfRegionRecord region;
    emf_get_clip_region(r, &region);
    EmfCommentRecord comment;
    emf_get_comment(r, &comment);
    EmfEofRecord eof;
    emf_get_eof(r, &eof);
    std::string why;
    emf_check_record(r, &why);
    emf_record_name(r.type);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const int objects = gdi_live_objects();

    EmfReader reader;
    if (emf_reader_open_memory(&reader, data, size) == EMF_OK) {
        EmfRecord record;
        while (emf_reader_next(&reader, &record) == 1) decode(record);
    }
    emf_reader_close(&reader);

    const gdi_surface_desc desc{kPixels, kPixels, kDpi, kDpi, 0, 0};
    if (gdi_dc* bitmap = gdi_create_image_dc(&desc)) {
        std::string message;
        gdi_play_enh_metafile(bitmap, data, size, &message);
        gdi_delete_dc(bitmap);
    }
    fuzz_expect_same(static_cast<std::size_t>(objects), static_cast<std::size_t>(gdi_live_objects()),
                     "drawing objects", "EMF player");
    return 0;
}
