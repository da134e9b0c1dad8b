// A small picture that touches every kind of record the writer makes, for the
// round-trip tests and the outside-reader test.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/emf/emf_reader.h"
#include "platform/emf/emf_writer.h"

// Identifier of the private comment in the sample.
constexpr std::uint32_t kSampleCommentId = 0x4C424D52;

// Owns the writer it holds: the destructor destroys it, so a copy would leave two owners of one
// pointer. The pixel and colour vectors sit here because the EmfDib descriptions built in
// fill_sample point into them.
struct SamplePicture {
    EmfWriter* writer = nullptr;
    std::vector<std::uint32_t> types;  // the record types, in order, as written
    std::vector<std::uint8_t> pattern_bits, image_bits;
    std::vector<std::uint32_t> palette;
    ~SamplePicture() { emf_writer_destroy(writer); }
};

// Makes the calls in a fixed order and logs the record type each should leave, so a test can
// compare the list with the file. It expects a fresh SamplePicture, as the writer pointer is
// overwritten and the types are appended to. On return the writer is already finished.
inline void fill_sample(SamplePicture* s) {
    static const char16_t kDescription[] = u"lumbrel\0sample\0";
    EmfWriterOptions opt{};
    opt.device_pixels = EmfSize{1000, 800};
    opt.device_millimetres = EmfSize{250, 200};
    opt.description = kDescription;
    // Counts 7 + 1 + 6 + 1 units, so the NUL between the names and the closing one are both
    // included.
    opt.description_length = 15;
    s->writer = emf_writer_create(&opt);
    EmfWriter* w = s->writer;
    auto& t = s->types;
    // One check serves both kinds of answer, since object indices are positive and only errors are
    // negative. EXPECT_GE does not stop the run, and the type is logged even for a refused call,
    // which writes nothing; from there on the list runs one entry ahead of the file.
    auto add = [&](int status, std::uint32_t type) {
        EXPECT_GE(status, 0) << emf_record_name(type) << ": " << emf_status_text(status);
        t.push_back(type);
    };
    // The header has no call of its own but counts as a record, so it is logged by hand.
    t.push_back(EMF_HEADER);

    // The extents only take effect in a scalable mode, so the mode comes first. 1000 logical units
    // then map to 500 pixels: x = 600 lands on pixel 300.
    add(emf_set_map_mode(w, EMF_MM_ANISOTROPIC), EMF_SETMAPMODE);
    add(emf_set_window_org(w, 0, 0), EMF_SETWINDOWORGEX);
    add(emf_set_window_ext(w, 1000, 1000), EMF_SETWINDOWEXTEX);
    add(emf_set_viewport_org(w, 0, 0), EMF_SETVIEWPORTORGEX);
    add(emf_set_viewport_ext(w, 500, 500), EMF_SETVIEWPORTEXTEX);
    EmfXform ident{1, 0, 0, 1, 0, 0};
    add(emf_set_world_transform(w, &ident), EMF_SETWORLDTRANSFORM);
    add(emf_modify_world_transform(w, nullptr, EMF_MWT_IDENTITY), EMF_MODIFYWORLDTRANSFORM);

    add(emf_set_bk_mode(w, EMF_TRANSPARENT), EMF_SETBKMODE);
    add(emf_set_bk_color(w, emf_rgb(255, 255, 255)), EMF_SETBKCOLOR);
    add(emf_set_text_color(w, emf_rgb(0, 0, 128)), EMF_SETTEXTCOLOR);
    add(emf_set_rop2(w, 13), EMF_SETROP2);
    add(emf_set_poly_fill_mode(w, EMF_WINDING), EMF_SETPOLYFILLMODE);
    add(emf_set_arc_direction(w, EMF_AD_COUNTERCLOCKWISE), EMF_SETARCDIRECTION);
    add(emf_set_text_align(w, 24), EMF_SETTEXTALIGN);
    add(emf_set_stretch_blt_mode(w, EMF_STRETCH_DELETESCANS), EMF_SETSTRETCHBLTMODE);
    add(emf_set_miter_limit(w, 10), EMF_SETMITERLIMIT);

    int red_pen = emf_create_pen(w, EMF_PS_SOLID, 10, emf_rgb(255, 0, 0));
    add(red_pen, EMF_CREATEPEN);
    std::uint32_t dashes[] = {40, 20, 10, 20};
    int dash_pen = emf_ext_create_pen(w, EMF_PS_GEOMETRIC | EMF_PS_USERSTYLE | EMF_PS_ENDCAP_FLAT, 6,
                                      EMF_BS_SOLID, emf_rgb(0, 128, 0), 0, dashes, 4);
    add(dash_pen, EMF_EXTCREATEPEN);
    int blue = emf_create_brush(w, EMF_BS_SOLID, emf_rgb(0, 0, 255), 0);
    add(blue, EMF_CREATEBRUSHINDIRECT);
    // Eight one-bit pixels fill one byte, padded to 4 bytes a row, hence 32 in all. The
    // alternating bytes shift every other row by one pixel, giving a checkerboard.
    s->pattern_bits.assign(8 * 4, 0);
    for (int i = 0; i < 8; ++i) s->pattern_bits[i * 4] = static_cast<std::uint8_t>(i % 2 ? 0xAA : 0x55);
    s->palette = {0x00000000, 0x00FFFFFF};
    EmfDib pattern{8, 8, 1, EMF_BI_RGB, 0, 0, s->palette.data(), 2, s->pattern_bits.data(), 32};
    int hatch = emf_create_dib_pattern_brush(w, &pattern, EMF_DIB_RGB_COLORS);
    add(hatch, EMF_CREATEDIBPATTERNBRUSHPT);
    EmfLogFont lf{};
    lf.height = -120;
    lf.weight = 400;
    const char16_t face[] = u"Liberation Sans";
    // The copy stops before the NUL; the zeroed structure supplies the terminator.
    for (int i = 0; face[i]; ++i) lf.face_name[i] = face[i];
    int font = emf_create_font(w, &lf);
    add(font, EMF_EXTCREATEFONTINDIRECTW);

    add(emf_select_object(w, static_cast<std::uint32_t>(red_pen)), EMF_SELECTOBJECT);
    add(emf_select_object(w, static_cast<std::uint32_t>(blue)), EMF_SELECTOBJECT);
    add(emf_rectangle(w, EmfRect{100, 100, 600, 400}), EMF_RECTANGLE);
    add(emf_ellipse(w, EmfRect{700, 100, 1100, 400}), EMF_ELLIPSE);
    add(emf_select_object(w, static_cast<std::uint32_t>(hatch)), EMF_SELECTOBJECT);
    // The box's centre is (300, 700), so the radials point right and up; counter-clockwise, that
    // is the upper right quarter.
    add(emf_pie(w, EmfRect{100, 500, 500, 900}, EmfPoint{500, 700}, EmfPoint{300, 500}), EMF_PIE);
    add(emf_chord(w, EmfRect{600, 500, 1000, 900}, EmfPoint{1000, 700}, EmfPoint{600, 700}), EMF_CHORD);
    add(emf_select_object(w, EMF_NULL_BRUSH), EMF_SELECTOBJECT);
    add(emf_arc(w, EmfRect{1100, 500, 1500, 900}, EmfPoint{1500, 700}, EmfPoint{1100, 700}), EMF_ARC);
    add(emf_select_object(w, static_cast<std::uint32_t>(dash_pen)), EMF_SELECTOBJECT);
    EmfPoint line[] = {{100, 1000}, {400, 1100}, {700, 1000}, {1000, 1100}};
    add(emf_polyline(w, line, 4), EMF_POLYLINE16);
    // 70000 does not fit in 16 bits, and one such point is enough to force the 32-bit record.
    EmfPoint far_line[] = {{0, 0}, {70000, 10}};
    add(emf_polyline(w, far_line, 2), EMF_POLYLINE);
    add(emf_move_to(w, 100, 1200), EMF_MOVETOEX);
    add(emf_line_to(w, 1000, 1200), EMF_LINETO);
    EmfPoint bez[] = {{1100, 1000}, {1200, 900}, {1300, 1300}, {1400, 1000}};
    add(emf_poly_bezier(w, bez, 4), EMF_POLYBEZIER16);
    // Only three points, because the curve starts at the current position. That is still (1000,
    // 1200) from the line above, as the Bezier before it does not move it.
    add(emf_poly_bezier_to(w, bez + 1, 3), EMF_POLYBEZIERTO16);
    add(emf_select_object(w, EMF_BLACK_PEN), EMF_SELECTOBJECT);
    add(emf_select_object(w, static_cast<std::uint32_t>(blue)), EMF_SELECTOBJECT);
    EmfPoint tri[] = {{100, 1300}, {400, 1300}, {250, 1500}};
    add(emf_polygon(w, tri, 3), EMF_POLYGON16);
    EmfPoint two[] = {{500, 1300}, {700, 1300}, {600, 1500}, {800, 1300}, {1000, 1300}, {900, 1500}};
    std::uint32_t counts[] = {3, 3};
    add(emf_poly_polygon(w, two, counts, 2), EMF_POLYPOLYGON16);
    add(emf_poly_polyline(w, two, counts, 2), EMF_POLYPOLYLINE16);

    // Saved before the clip is narrowed, so that the restore below undoes all of the clipping.
    add(emf_save_dc(w), EMF_SAVEDC);
    add(emf_intersect_clip_rect(w, EmfRect{0, 0, 1500, 1500}), EMF_INTERSECTCLIPRECT);
    // These are device pixels, unlike the logical rectangle above, whose 1500 units are 750
    // pixels.
    EmfRect boxes[] = {{0, 0, 400, 400}, {400, 0, 800, 300}};
    add(emf_ext_select_clip_rgn(w, boxes, 2, EMF_RGN_AND), EMF_EXTSELECTCLIPRGN);
    add(emf_begin_path(w), EMF_BEGINPATH);
    // This triangle covers device rows 650 to 775, below both clip boxes, so its records are
    // written but nothing of it shows.
    add(emf_move_to(w, 1200, 1300), EMF_MOVETOEX);
    add(emf_line_to(w, 1500, 1300), EMF_LINETO);
    add(emf_line_to(w, 1350, 1550), EMF_LINETO);
    add(emf_close_figure(w), EMF_CLOSEFIGURE);
    add(emf_end_path(w), EMF_ENDPATH);
    add(emf_stroke_and_fill_path(w), EMF_STROKEANDFILLPATH);
    add(emf_begin_path(w), EMF_BEGINPATH);
    // Inside the bracket the rectangle joins the path instead of being drawn; the path must be
    // ended before it can become a clip.
    add(emf_rectangle(w, EmfRect{0, 0, 1600, 1600}), EMF_RECTANGLE);
    add(emf_end_path(w), EMF_ENDPATH);
    add(emf_select_clip_path(w, EMF_RGN_AND), EMF_SELECTCLIPPATH);
    add(emf_restore_dc(w, -1), EMF_RESTOREDC);
    add(emf_ext_select_clip_rgn(w, nullptr, 0, EMF_RGN_COPY), EMF_EXTSELECTCLIPRGN);

    add(emf_select_object(w, static_cast<std::uint32_t>(font)), EMF_SELECTOBJECT);
    const char16_t text[] = u"Hello EMF";
    // One advance for each of the nine characters, the narrower 35 being the space; the text is
    // 595 units wide.
    std::int32_t dx[9] = {70, 70, 70, 70, 70, 35, 70, 70, 70};
    add(emf_ext_text_out_w(w, 100, 1700, 0, nullptr, text, 9, dx), EMF_EXTTEXTOUTW);

    // A 4 x 2 image at 24 bits: rows of 12 bytes, bottom-up.
    s->image_bits.assign(2 * 12, 0);
    for (int x = 0; x < 4; ++x) {
        // Pixels are stored blue, green, red, so offset 2 is red and offset 1 is green.
        s->image_bits[x * 3 + 2] = 255;       // bottom row red
        s->image_bits[12 + x * 3 + 1] = 255;  // top row green
    }
    EmfDib img{4, 2, 24, EMF_BI_RGB, 3780, 3780, nullptr, 0, s->image_bits.data(), 24};
    EmfBlt b{1100, 1600, 400, 200, 0, 0, 4, 2};
    add(emf_stretch_dibits(w, b, &img, EMF_DIB_RGB_COLORS, EMF_SRCCOPY), EMF_STRETCHDIBITS);
    EmfBlt b2{1100, 1850, 4, 2, 0, 0, 4, 2};
    add(emf_bit_blt(w, b2, &img, EMF_DIB_RGB_COLORS, EMF_SRCCOPY, 0), EMF_BITBLT);
    // The image has no alpha channel, so the alpha format is 0 and the constant 128 of 255 blends
    // it at about half strength.
    add(emf_alpha_blend(w, b, &img, EMF_DIB_RGB_COLORS, emf_blend_function(128, 0)), EMF_ALPHABLEND);
    // Red is the bottom row's colour, so only the green top row is painted.
    add(emf_transparent_blt(w, b, &img, EMF_DIB_RGB_COLORS, emf_rgb(255, 0, 0)), EMF_TRANSPARENTBLT);
    // Three corners fix the shape; the fourth follows as (1450, 1850).
    const EmfPoint plg[3] = {{1100, 1600}, {1400, 1650}, {1150, 1800}};
    add(emf_plg_blt(w, plg, 0, 0, 4, 2, &img, EMF_DIB_RGB_COLORS, emf_rgb(1, 2, 3)), EMF_PLGBLT);

    const char payload[] = "cell array 2x2";
    // sizeof counts the closing NUL, so the payload is 15 bytes after the identifier.
    add(emf_comment_private(w, kSampleCommentId, payload, sizeof payload), EMF_GDICOMMENT);

    // Stock objects replace the created pen, brush and font first, because GDI does not delete an
    // object that is still selected.
    add(emf_select_object(w, EMF_BLACK_PEN), EMF_SELECTOBJECT);
    add(emf_select_object(w, EMF_WHITE_BRUSH), EMF_SELECTOBJECT);
    add(emf_select_object(w, EMF_SYSTEM_FONT), EMF_SELECTOBJECT);
    for (int ih : {red_pen, dash_pen, blue, hatch, font})
        add(emf_delete_object(w, static_cast<std::uint32_t>(ih)), EMF_DELETEOBJECT);
    // Has to come last, since drawing calls are refused once the writer is finished.
    add(emf_writer_finish(w), EMF_EOF);
}
