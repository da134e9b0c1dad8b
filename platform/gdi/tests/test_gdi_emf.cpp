// The enhanced-metafile backend and the EMF player: a picture drawn into a
// metafile context is read back with our reader (record types, counts, the
// comment's payload), played onto a raster context and compared with the same
// calls drawn directly, and converted by libemf2svg's converter when installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/emf/emf_reader.h"
#include "platform/emf/emf_writer.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"
#include "tests/support/peak_memory.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_gdi_emf {

namespace fs = std::filesystem;

namespace {

const gdi_color kRed = gdi_rgb(255, 0, 0);
const gdi_color kGreen = gdi_rgb(0, 255, 0);
const gdi_color kBlue = gdi_rgb(0, 0, 255);
const char kCommentText[] = "lumbrel private comment";
constexpr int kWidth = 240, kHeight = 180;

void use(gdi_dc* dc, gdi_obj o) {
    ASSERT_NE(o, 0u);
    ASSERT_NE(gdi_select_object(dc, o), 0u);
    gdi_delete_object(o);  // lives while selected
}

// A memory context holding a 6 x 4 picture: a red left half and a green (the colour key) right half.
gdi_dc* keyed_source(gdi_dc* like) {
    gdi_dc* mem = gdi_create_compatible_dc(like);
    gdi_obj bm = gdi_create_compatible_bitmap(like, 6, 4);
    gdi_select_object(mem, bm);
    gdi_delete_object(bm);
    gdi_obj red = gdi_create_solid_brush(kRed), green = gdi_create_solid_brush(kGreen);
    gdi_obj none = gdi_create_pen(GDI_PS_NULL, 0, 0);
    gdi_obj old_pen = gdi_select_object(mem, none);
    gdi_obj old_brush = gdi_select_object(mem, red);
    gdi_rectangle(mem, 0, 0, 4, 5);  // a null pen fills the box less its right and bottom edge
    gdi_select_object(mem, green);
    gdi_rectangle(mem, 3, 0, 7, 5);
    gdi_select_object(mem, old_pen);
    gdi_select_object(mem, old_brush);
    gdi_delete_object(red);
    gdi_delete_object(green);
    gdi_delete_object(none);
    return mem;
}

// The test picture, drawn the same way on any context.
void draw_picture(gdi_dc* dc) {
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 480, 360, nullptr);
    gdi_set_viewport_ext(dc, kWidth, kHeight, nullptr);

    // Lines with the default pen and a cosmetic dashed one.
    gdi_move_to(dc, 10, 10, nullptr);
    gdi_line_to(dc, 200, 30);
    use(dc, gdi_create_pen(GDI_PS_DASH, 0, kBlue));
    const gdi_point zig[] = {{10, 40}, {60, 70}, {110, 40}, {160, 70}};
    gdi_polyline(dc, zig, 4);

    // A dashed geometric pen with flat caps.
    const std::uint32_t dashes[] = {24, 12};
    gdi_pen_desc pd{GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_MITER, 8, kRed, dashes, 2};
    use(dc, gdi_ext_create_pen(&pd));
    const gdi_point path_pts[] = {{20, 100}, {220, 100}, {220, 160}};
    gdi_polyline(dc, path_pts, 3);

    // A hatched rectangle on a yellow background and a pattern-brush polygon.
    use(dc, gdi_create_pen(GDI_PS_SOLID, 2, 0));
    gdi_set_bk_color(dc, gdi_rgb(255, 255, 0));
    use(dc, gdi_create_hatch_brush(GDI_HS_DIAGCROSS, kBlue));
    gdi_rectangle(dc, 250, 10, 350, 90);
    std::uint8_t pattern_bits[8 * 4];  // 8 x 8, 1 bit: rows padded to 4 bytes
    for (int r = 0; r < 8; ++r) {
        std::memset(pattern_bits + 4 * r, 0, 4);
        pattern_bits[4 * r] = static_cast<std::uint8_t>(r < 4 ? 0xF0 : 0x0F);
    }
    const gdi_rgbquad two[2] = {{255, 255, 255, 0}, {0, 128, 0, 0}};
    gdi_bitmap_info pinfo{8, 8, 1, two, 2};
    gdi_obj pattern = gdi_create_dib(&pinfo, pattern_bits);
    use(dc, gdi_create_pattern_brush(pattern));
    gdi_delete_object(pattern);
    const gdi_point tri[] = {{370, 10}, {470, 90}, {370, 90}};
    gdi_polygon(dc, tri, 3);

    // An ellipse and an arc.
    use(dc, gdi_create_solid_brush(gdi_rgb(200, 100, 50)));
    gdi_ellipse(dc, 20, 180, 140, 260);
    gdi_set_arc_direction(dc, GDI_AD_CLOCKWISE);
    gdi_arc(dc, 150, 180, 260, 260, 260, 220, 150, 220);

    // A fill limited to a clip path.
    gdi_save_dc(dc);
    gdi_begin_path(dc);
    const gdi_point diamond[] = {{370, 120}, {460, 180}, {370, 240}, {280, 180}};
    gdi_polygon(dc, diamond, 4);
    gdi_end_path(dc);
    gdi_select_clip_path(dc, GDI_RGN_AND);
    use(dc, gdi_create_solid_brush(gdi_rgb(0, 160, 160)));
    gdi_rectangle(dc, 270, 110, 470, 180);
    gdi_restore_dc(dc, -1);

    // A stretched 24-bit bitmap (bottom-up, 3 x 2: a blue row under a red-green row).
    std::uint8_t dib[2][12] = {{255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0},
                               {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0}};
    gdi_bitmap_info info{3, 2, 24, nullptr, 0};
    gdi_stretch_dib_bits(dc, 20, 280, 120, 60, 0, 0, 3, 2, dib, &info, GDI_SRCCOPY);

    // A transparent blit and a blend of the keyed picture.
    gdi_dc* src = keyed_source(dc);
    gdi_transparent_blt(dc, 160, 280, 120, 60, src, 0, 0, 6, 4, kGreen);
    gdi_alpha_blend(dc, 300, 280, 120, 60, src, 0, 0, 6, 4, gdi_blend_function{GDI_AC_SRC_OVER, 0, 128, 0});
    gdi_delete_dc(src);

    // Text with a font of its own.
    FntLogFont lf{};
    lf.height = -40;
    lf.weight = 700;
    const char16_t face[] = u"DejaVu Sans";
    std::copy(std::begin(face), std::end(face), lf.face_name);
    gdi_obj font = gdi_create_font(&lf);
    gdi_obj old_font = gdi_select_object(dc, font);
    gdi_set_text_color(dc, gdi_rgb(128, 0, 128));
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    gdi_ext_text_out(dc, 20, 300 - 10, 0, nullptr, u"EMF", 3, nullptr);
    gdi_select_object(dc, old_font);
    gdi_delete_object(font);

    gdi_comment(dc, sizeof kCommentText, kCommentText);
    gdi_set_pixel(dc, 470, 350, kRed);
}

gdi_dc* raster(gdi_color* = nullptr) {
    gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

std::vector<std::uint8_t> record_picture(gdi_dc* reference, const char* path = nullptr) {
    gdi_dc* emf = gdi_create_enh_metafile(reference, path, nullptr, u"lumbrel\0test\0", 14);
    EXPECT_NE(emf, nullptr);
    if (!emf) return {};
    draw_picture(emf);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
    return bytes;
}

std::map<std::uint32_t, int> record_counts(const std::vector<std::uint8_t>& bytes,
                                           std::vector<EmfRecord>* all) {
    std::map<std::uint32_t, int> n;
    EmfReader reader;
    EXPECT_EQ(emf_reader_open_memory(&reader, bytes.data(), bytes.size()), EMF_OK) << reader.message;
    EmfRecord rec;
    int st;
    while ((st = emf_reader_next(&reader, &rec)) == 1) {
        ++n[rec.type];
        if (all) all->push_back(rec);
    }
    EXPECT_EQ(st, 0) << reader.message;
    emf_reader_close(&reader);
    return n;
}

TEST(EmfBackend, IsAMetafileContext) {
    gdi_dc* ref = raster();
    gdi_dc* emf = gdi_create_enh_metafile(ref, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    EXPECT_TRUE(gdi_is_metafile(emf));
    EXPECT_EQ(gdi_dc_object_type(emf), GDI_OBJ_ENHMETADC);
    EXPECT_EQ(gdi_get_device_caps(emf, GDI_CAP_HORZRES), kWidth);
    EXPECT_EQ(gdi_get_device_caps(emf, GDI_CAP_LOGPIXELSY), 96);
    EXPECT_EQ(gdi_dc_pixels(emf, nullptr, nullptr, nullptr), nullptr);
    EXPECT_FALSE(gdi_is_metafile(ref));
    EXPECT_EQ(gdi_close_enh_metafile(ref, nullptr), 0);  // not a metafile context
    EXPECT_EQ(gdi_delete_dc(emf), 1);                    // thrown away unwritten
    gdi_delete_dc(ref);
}

TEST(EmfBackend, RecordsReadBackWithOurReader) {
    const int base = gdi_live_objects();
    gdi_dc* ref = raster();
    const std::vector<std::uint8_t> bytes = record_picture(ref);
    gdi_delete_dc(ref);
    EXPECT_EQ(gdi_live_objects(), base);
    ASSERT_FALSE(bytes.empty());

    std::vector<EmfRecord> recs;
    std::map<std::uint32_t, int> n = record_counts(bytes, &recs);
    EmfHeader h;
    ASSERT_EQ(emf_get_header(recs.front(), &h), EMF_OK);
    EXPECT_EQ(h.device_pixels.cx, kWidth);
    EXPECT_EQ(h.device_pixels.cy, kHeight);
    EXPECT_EQ(h.device_millimetres.cx, 64);  // 240 pixels at 96 dpi
    EXPECT_EQ(h.description, std::u16string(u"lumbrel\0test\0", 14));
    EXPECT_EQ(h.records, recs.size());

    const std::pair<std::uint32_t, int> expected[] = {
        {EMF_HEADER, 1},
        {EMF_SETMAPMODE, 1},
        {EMF_SETWINDOWEXTEX, 1},
        {EMF_SETVIEWPORTEXTEX, 1},
        {EMF_MOVETOEX, 1},
        {EMF_LINETO, 1},
        {EMF_CREATEPEN, 2},
        {EMF_EXTCREATEPEN, 1},
        {EMF_POLYLINE16, 2},
        {EMF_SETBKCOLOR, 1},
        {EMF_CREATEBRUSHINDIRECT, 3},
        {EMF_CREATEDIBPATTERNBRUSHPT, 1},
        {EMF_RECTANGLE, 2},
        {EMF_POLYGON16, 2},
        {EMF_ELLIPSE, 1},
        {EMF_SETARCDIRECTION, 1},
        {EMF_ARC, 1},
        {EMF_SAVEDC, 1},
        {EMF_BEGINPATH, 1},
        {EMF_ENDPATH, 1},
        {EMF_SELECTCLIPPATH, 1},
        {EMF_RESTOREDC, 1},
        {EMF_STRETCHDIBITS, 1},
        {EMF_TRANSPARENTBLT, 1},
        {EMF_ALPHABLEND, 1},
        {EMF_GDICOMMENT, 1},
        {EMF_SETPIXELV, 1},
        {EMF_EXTCREATEFONTINDIRECTW, 1},
        {EMF_EXTTEXTOUTW, 1},
        {EMF_SETTEXTCOLOR, 1},
        {EMF_SETBKMODE, 1},
        {EMF_EOF, 1},
    };
    for (const auto& [type, count] : expected) EXPECT_EQ(n[type], count) << emf_record_name(type);
    // Every object written is deleted again: seven pens and brushes and a font, the handle table
    // reused.
    EXPECT_EQ(n[EMF_DELETEOBJECT], 8);
    EXPECT_EQ(n[EMF_SELECTOBJECT], 8);
    EXPECT_LE(h.handles, 4);

    for (const EmfRecord& r : recs) {
        if (r.type == EMF_GDICOMMENT) {
            EmfCommentRecord c;
            ASSERT_EQ(emf_get_comment(r, &c), EMF_OK);
            ASSERT_EQ(c.size, sizeof kCommentText);
            EXPECT_EQ(std::memcmp(c.data, kCommentText, c.size), 0);
        }
        if (r.type == EMF_TRANSPARENTBLT) {
            EmfBltRecord b;
            ASSERT_EQ(emf_get_blt(r, &b), EMF_OK);
            EXPECT_EQ(b.value, kGreen);
            EXPECT_EQ(b.cx_src, 6);  // the source box in the source's pixels
            EXPECT_EQ(b.dib.width, 6);
            EXPECT_EQ(b.cx_dest, 120);  // the destination box in logical units
        }
        if (r.type == EMF_EXTTEXTOUTW) {
            EmfTextRecord tx;
            ASSERT_EQ(emf_get_text(r, &tx), EMF_OK);
            EXPECT_EQ(tx.text, u"EMF");
            EXPECT_EQ(tx.reference.x, 20);
            ASSERT_EQ(tx.dx.size(), 3u);
            EXPECT_GT(tx.dx[0], 20);  // a bold capital of an em of 40 logical units
            EXPECT_LT(tx.dx[0], 40);
        }
        if (r.type == EMF_EXTCREATEPEN) {
            EmfPenRecord p;
            ASSERT_EQ(emf_get_pen(r, &p), EMF_OK);
            EXPECT_EQ(p.style, EMF_PS_GEOMETRIC | EMF_PS_USERSTYLE | EMF_PS_ENDCAP_FLAT | EMF_PS_JOIN_MITER);
            EXPECT_EQ(p.width, 8u);
            EXPECT_EQ(p.style_entries, (std::vector<std::uint32_t>{24, 12}));
        }
    }
}

TEST(EmfBackend, ObjectIsDeletedInTheFileWhenTheFacadeObjectDies) {
    gdi_dc* emf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    gdi_obj a = gdi_create_solid_brush(kRed), b = gdi_create_solid_brush(kBlue);
    gdi_select_object(emf, a);
    gdi_select_object(emf, b);
    gdi_delete_object(a);  // no longer selected: dies now
    gdi_rectangle(emf, 0, 0, 10, 10);
    gdi_obj c = gdi_create_solid_brush(kGreen);
    gdi_select_object(emf, c);  // takes the freed index
    gdi_delete_object(b);
    gdi_delete_object(c);  // still selected: lives until close
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);

    std::vector<EmfRecord> recs;
    record_counts(bytes, &recs);
    std::vector<std::string> seen;
    for (const EmfRecord& r : recs) {
        std::uint32_t v = 0;
        if (r.type == EMF_CREATEBRUSHINDIRECT) {
            EmfBrushRecord br;
            emf_get_brush(r, &br);
            seen.push_back("create " + std::to_string(br.index));
        } else if (r.type == EMF_SELECTOBJECT || r.type == EMF_DELETEOBJECT) {
            emf_get_value(r, &v);
            seen.push_back((r.type == EMF_SELECTOBJECT ? "select " : "delete ") + std::to_string(v));
        } else if (r.type == EMF_RECTANGLE) {
            seen.push_back("rectangle");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"create 1", "select 1", "create 2", "select 2", "delete 1",
                                              "rectangle", "create 1", "select 1", "delete 2", "delete 1"}));
}

TEST(EmfBackend, FileAndMemoryTargetsHoldTheSameBytes) {
    TestDir dir;
    gdi_dc* ref = raster();
    const std::string path = dir.file("picture.emf");
    const std::vector<std::uint8_t> in_memory = record_picture(ref);
    const std::vector<std::uint8_t> from_file_call = record_picture(ref, path.c_str());
    gdi_delete_dc(ref);
    std::ifstream f(path, std::ios::binary);
    const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(f)),
                                            std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, in_memory);
    EXPECT_EQ(from_file_call, in_memory);
    // An unwritable path: the picture is lost and closing says so.
    gdi_dc* emf =
        gdi_create_enh_metafile(nullptr, dir.file("no/such/folder.emf").c_str(), nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(gdi_close_enh_metafile(emf, nullptr), 0);
}

// The pixels of a raster context as 0x00BBGGRR colours.
std::vector<gdi_color> pixels(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    std::vector<gdi_color> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = px[static_cast<std::size_t>(y) * stride + x];
            out.push_back(gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
        }
    return out;
}

TEST(EmfPlayer, PlayedPictureMatchesTheDirectRendering) {
    const int base = gdi_live_objects();
    gdi_dc* direct = raster();
    draw_picture(direct);
    const std::vector<std::uint8_t> bytes = record_picture(direct);
    gdi_dc* played = raster();
    gdi_set_map_mode(played, GDI_MM_LOMETRIC);  // the player starts from the defaults ...
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
    EXPECT_EQ(gdi_get_map_mode(played), GDI_MM_LOMETRIC);  // ... and gives the context its state back

    const std::vector<gdi_color> a = pixels(direct), b = pixels(played);
    ASSERT_EQ(a.size(), b.size());
    int differ = 0, drawn = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != gdi_rgb(255, 255, 255)) ++drawn;
        const int d = std::max({std::abs(int(gdi_red(a[i])) - int(gdi_red(b[i]))),
                                std::abs(int(gdi_green(a[i])) - int(gdi_green(b[i]))),
                                std::abs(int(gdi_blue(a[i])) - int(gdi_blue(b[i])))});
        if (d > 8) ++differ;
    }
    EXPECT_GT(drawn, 5000);
    EXPECT_LE(differ, static_cast<int>(a.size() / 200)) << differ << " pixels differ";
    // Probes: the clip-path fill, the keyed blit's two halves, the blend, the pixel.
    auto at = [&](const std::vector<gdi_color>& p, int x, int y) {
        return p[static_cast<std::size_t>(y) * kWidth + x];
    };
    for (const auto* p : {&a, &b}) {
        EXPECT_EQ(at(*p, 185, 75), gdi_rgb(0, 160, 160));
        EXPECT_EQ(at(*p, 90, 150), kRed);                     // the keyed source's red half
        EXPECT_EQ(at(*p, 130, 150), gdi_rgb(255, 255, 255));  // its green half left out
        EXPECT_EQ(at(*p, 160, 150), gdi_rgb(255, 127, 127));  // half red over white
        EXPECT_EQ(at(*p, 235, 175), kRed);
    }
    gdi_delete_dc(direct);
    gdi_delete_dc(played);
    EXPECT_EQ(gdi_live_objects(), base);
}

// A source box far larger than the source (a small file may ask for one) is recorded sampled onto
// the destination's pixels, not cut out whole (6,000 x 6,000 pixels, 144 MB), by the blits and the
// parallelogram blit: the file stays small, and the transparent and blended blits play back with
// the pixels the direct drawing gives.
TEST(EmfBackend, AHugeSourceBoxIsRecordedAtTheDestinationsSize) {
    gdi_dc* direct = raster();
    gdi_dc* src = keyed_source(direct);
    const auto draw = [src](gdi_dc* dc) {
        // Destination pixel (i, j) samples box column 150 i + 75 and row 200 j + 100.
        gdi_transparent_blt(dc, 0, 0, 40, 30, src, -75, -100, 6000, 6000, kGreen);
        gdi_alpha_blend(dc, 50, 0, 40, 30, src, -75, -100, 6000, 6000,
                        gdi_blend_function{GDI_AC_SRC_OVER, 0, 200, 0});
        gdi_stretch_blt(dc, 100, 0, 40, 30, src, -75, -100, 6000, 6000, GDI_SRCCOPY);
        const gdi_point corners[3] = {{150, 0}, {190, 0}, {150, 30}};
        gdi_plg_blt(dc, corners, src, -75, -100, 6000, 6000);
    };
    draw(direct);
    gdi_dc* emf = gdi_create_enh_metafile(direct, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    const bool peak_known = reset_peak_resident() && peak_resident_kib() >= 0;
    const long before = peak_resident_kib();
    draw(emf);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
    if (peak_known) {
        EXPECT_LT(peak_resident_kib() - before, 32L * 1024) << "KiB";
    }
    EXPECT_LT(bytes.size(), 64u * 1024);
    EXPECT_EQ(record_counts(bytes, nullptr)[EMF_TRANSPARENTBLT], 1);
    EXPECT_EQ(record_counts(bytes, nullptr)[EMF_PLGBLT], 1);
    gdi_dc* played = raster();
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
    const std::vector<gdi_color> a = pixels(direct), b = pixels(played);
    // The transparent and blended blits pixel for pixel; the red there.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 90; ++x)
            EXPECT_EQ(b[static_cast<std::size_t>(y) * kWidth + x],
                      a[static_cast<std::size_t>(y) * kWidth + x])
                << x << "," << y;
    EXPECT_EQ(a[0], kRed);
    gdi_delete_dc(src);
    gdi_delete_dc(direct);
    gdi_delete_dc(played);
}

// A parallelogram blit goes into the file as EMR_PLGBLT with its logical corners and the source box
// cut out of the source, and plays back as the direct rendering draws it.
TEST(EmfBackend, PlgBltIsRecordedAndPlaysBack) {
    const int base = gdi_live_objects();
    gdi_dc* direct = raster();
    gdi_dc* emf = gdi_create_enh_metafile(direct, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    const gdi_point corners[3] = {{40, 40}, {300, 100}, {100, 330}};
    for (gdi_dc* dc : {direct, emf}) {
        gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
        gdi_set_window_ext(dc, 480, 360, nullptr);
        gdi_set_viewport_ext(dc, kWidth, kHeight, nullptr);
        gdi_dc* src = keyed_source(dc);
        EXPECT_EQ(gdi_plg_blt(dc, corners, src, 1, 0, 4, 4), 1);
        gdi_delete_dc(src);
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);

    std::vector<EmfRecord> recs;
    std::map<std::uint32_t, int> n = record_counts(bytes, &recs);
    ASSERT_EQ(n[EMF_PLGBLT], 1);
    for (const EmfRecord& r : recs) {
        if (r.type != EMF_PLGBLT) continue;
        EmfPlgBltRecord p;
        ASSERT_EQ(emf_get_plg_blt(r, &p), EMF_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.points[i].x, corners[i].x) << i;
            EXPECT_EQ(p.points[i].y, corners[i].y) << i;
        }
        EXPECT_EQ(p.x_src, 0);  // the bitmap is the source box itself
        EXPECT_EQ(p.cx_src, 4);
        EXPECT_EQ(p.cy_src, 4);
        ASSERT_EQ(p.dib.width, 4);
        ASSERT_EQ(p.dib.height, 4);  // bottom-up
        ASSERT_EQ(p.dib.bit_count, 24);
        const std::uint8_t* top = p.dib.bits + p.dib.stride * 3;
        EXPECT_EQ(top[2], 255);  // source columns 1 and 2 red ...
        EXPECT_EQ(top[3 * 1 + 2], 255);
        EXPECT_EQ(top[3 * 2 + 1], 255);  // ... 3 and 4 green
        EXPECT_EQ(top[3 * 3 + 1], 255);
        // The device bounds hold the fourth corner (360, 390) at half size.
        EXPECT_EQ(p.bounds.left, 20);
        EXPECT_EQ(p.bounds.top, 20);
        EXPECT_EQ(p.bounds.right, 180);
        EXPECT_EQ(p.bounds.bottom, 195);
    }

    gdi_dc* played = raster();
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
    const std::vector<gdi_color> a = pixels(direct), b = pixels(played);
    int drawn = 0, differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != gdi_rgb(255, 255, 255)) ++drawn;
        if (a[i] != b[i]) ++differ;
    }
    EXPECT_GT(drawn, 5000);
    EXPECT_EQ(differ, 0);
    gdi_delete_dc(direct);
    gdi_delete_dc(played);
    EXPECT_EQ(gdi_live_objects(), base);
}

TEST(EmfPlayer, DamagedFileStopsWithAMessage) {
    gdi_dc* ref = raster();
    std::vector<std::uint8_t> bytes = record_picture(ref);
    ASSERT_GT(bytes.size(), 400u);
    // Cut inside a record, the header still counting the whole file.
    std::vector<std::uint8_t> cut(bytes.begin(),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 2));
    std::string message;
    EXPECT_EQ(gdi_play_enh_metafile(ref, cut.data(), cut.size(), &message), 0);
    EXPECT_FALSE(message.empty());
    // A record whose size runs past the end.
    std::vector<std::uint8_t> bad = bytes;
    const std::uint32_t header_size = bad[4] | (bad[5] << 8);
    bad[header_size + 4] = 0xF0;
    bad[header_size + 5] = 0xFF;
    EXPECT_EQ(gdi_play_enh_metafile(ref, bad.data(), bad.size(), &message), 0);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(gdi_play_enh_metafile(ref, bytes.data(), 10, &message), 0);
    gdi_delete_dc(ref);
}

// A world transform that is not a finite number is refused, so no point drawn
// after it becomes one; a file found by fuzzing sets such a transform before a
// polygon and plays to its end.
TEST(EmfPlayer, TransformThatIsNotANumberIsRefused) {
    gdi_dc* dc = raster();
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const gdi_xform bad[] = {
        {1, 0, 0, 1, nan, 0}, {1, 0, 0, 1, 0, inf}, {nan, 0, 0, 1, 0, 0}, {inf, 0, 0, 1, 0, 0}};
    for (const gdi_xform& x : bad) EXPECT_EQ(gdi_set_world_transform(dc, &x), 0);
    const gdi_xform good{2, 0, 0, 2, 5, 5};
    EXPECT_EQ(gdi_set_world_transform(dc, &good), 1);
    gdi_delete_dc(dc);

    gdi_surface_desc d{200, 200, 96, 96, 0, 0};
    dc = gdi_create_image_dc(&d);
    std::string message;
    gdi_play_enh_metafile_file(
        dc, (std::string(LUMBREL_SOURCE_DIR) + "/platform/gdi/tests/data/world_transform_nan.emf").c_str(),
        &message);
    // An ellipse whose box the transform makes huge: its outline is cut into a bounded number of
    // pieces (the sanitizer build checks the conversion).
    gdi_play_enh_metafile_file(
        dc, (std::string(LUMBREL_SOURCE_DIR) + "/platform/gdi/tests/data/ellipse_huge_box.emf").c_str(),
        &message);
    gdi_delete_dc(dc);
}

std::string find_tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

TEST(EmfBackend, Emf2svgConvertsTheRecordedPicture) {
    const std::string tool = find_tool("emf2svg-conv");
    if (tool.empty()) GTEST_SKIP() << "emf2svg-conv not installed (Debian package emf2svg)";
    TestDir dir;
    const std::string emf = dir.file("picture.emf"), svg = dir.file("picture.svg");
    gdi_dc* ref = raster();
    record_picture(ref, emf.c_str());
    gdi_delete_dc(ref);
    const std::string command =
        "'" + tool + "' -i '" + emf + "' -o '" + svg + "' > '" + dir.file("log.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(svg);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("<svg"), std::string::npos);
    EXPECT_NE(s.find("</svg>"), std::string::npos);
    // The converted shapes sit where the raster rendering puts them (device pixels, the picture's
    // bounds moved to the origin): the ellipse, the dashed wide pen, the clipped fill and its
    // clip path, the stretched bitmap.
    const std::string expected[] = {
        R"(<ellipse cx="40.0000" cy="110.0000" rx="30.0000" ry="20.0000"  fill="#C86432")",
        R"(M 10.0000,50.0000 L 110.0000,50.0000 L 110.0000,80.0000 " stroke="#FF0000" stroke-width="8.0000")",
        R"(<clipPath id=)",
        R"(<path d="M 185.0000,60.0000 L 230.0000,90.0000 L 185.0000,120.0000 L 140.0000,90.0000 Z" />)",
        R"(<rect x="135.0000" y="55.0000" width="100.0000" height="35.0000"  fill="#00A0A0")",
        R"(<image width="60.0000" height="30.0000" x="10.0000" y="140.0000")",
    };
    for (const std::string& e : expected) EXPECT_NE(s.find(e), std::string::npos) << e << "\n" << s;
}

// A picture in its own scaled mapping: a red box over the left half and a line of text in the right.
std::vector<std::uint8_t> placed_picture() {
    gdi_dc* emf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_NE(emf, nullptr);
    if (!emf) return {};
    gdi_set_map_mode(emf, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(emf, 1000, 1000, nullptr);
    gdi_set_viewport_ext(emf, 100, 100, nullptr);
    const gdi_obj red = gdi_create_solid_brush(kRed);
    const gdi_obj old_brush = gdi_select_object(emf, red);
    gdi_select_object(emf, gdi_create_pen(GDI_PS_NULL, 0, 0));
    gdi_rectangle(emf, 0, 0, 1001, 501);  // device 0..99 x 0..49 with the null pen's 1-pixel shrink
    gdi_select_object(emf, old_brush);
    gdi_delete_object(red);
    FntLogFont lf{};
    lf.height = -300;
    const char16_t face[] = u"Liberation Sans";
    std::copy(std::begin(face), std::end(face), lf.face_name);
    const gdi_obj font = gdi_create_font(&lf);
    gdi_select_object(emf, font);
    gdi_set_bk_mode(emf, GDI_TRANSPARENT);
    gdi_set_text_color(emf, kBlue);
    gdi_ext_text_out(emf, 1100, 50, 0, nullptr, u"HH", 2, nullptr);
    gdi_delete_object(font);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
    return bytes;
}

// The picture's bounds stretched onto a box: the box lands where asked, text included; the
// context's own mapping is given back.
TEST(EmfPlayer, PlacementStretchesTheBoundsOntoTheBox) {
    const std::vector<std::uint8_t> bytes = placed_picture();
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, bytes.data(), bytes.size()), EMF_OK);
    const EmfRect b = rd.header.bounds;
    emf_reader_close(&rd);
    ASSERT_GT(b.right, 110);  // the box and the text
    gdi_surface_desc d{500, 400, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    gdi_set_viewport_org(dc, 7, 9, nullptr);
    // Twice the size, from (100, 50).
    const double k = 2.0;
    const gdi_rect to{100, 50, 100 + static_cast<int>((b.right - b.left + 1) * k),
                      50 + static_cast<int>((b.bottom - b.top + 1) * k)};
    // Picture device (x, y) lands on the context at ...
    const auto px = [&](int x) { return static_cast<int>(100 + (x - b.left) * k); };
    const auto py = [&](int y) { return static_cast<int>(50 + (y - b.top) * k); };
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(dc, bytes.data(), bytes.size(), &message, &to), 1) << message;
    gdi_point org{};
    gdi_get_viewport_org(dc, &org);
    EXPECT_EQ(org.x, 7);
    const std::vector<gdi_color> ink = pixels(dc);
    auto at = [&](int x, int y) { return ink[static_cast<std::size_t>(y) * 500 + x]; };
    // The red box: picture device 0..99 x 0..49, twice as large.
    EXPECT_EQ(at(px(0) + 3, py(0) + 3), kRed);
    EXPECT_EQ(at(px(100) - 3, py(50) - 3), kRed);
    EXPECT_EQ(at(px(0) - 3, py(25)), gdi_rgb(255, 255, 255));
    EXPECT_EQ(at(px(50), py(50) + 3), gdi_rgb(255, 255, 255));
    EXPECT_EQ(at(px(100) + 3, py(25)), gdi_rgb(255, 255, 255));
    // Text: blue ink right of the box, inside the placed bounds, none outside them.
    int blue = 0, outside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) {
            if (at(x, y) == gdi_rgb(255, 255, 255)) continue;
            const bool in = x >= to.left - 1 && x <= to.right && y >= to.top - 1 && y <= to.bottom;
            if (!in) ++outside;
            if (at(x, y) == kBlue && x > px(100)) ++blue;
        }
    EXPECT_GT(blue, 50);
    EXPECT_EQ(outside, 0);
    gdi_delete_dc(dc);
}

// A 300 x 100 picture of 8 bits a pixel over a colour ramp of 256 entries, and the source boxes
// the bitmap records are tried with: inside it, across its edges, past it and mirrored.
struct RampBitmap {
    static constexpr int kW = 300, kH = 100;
    std::vector<std::uint32_t> table = std::vector<std::uint32_t>(256);  // as a file stores it
    std::vector<gdi_rgbquad> palette = std::vector<gdi_rgbquad>(256);
    std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(std::size_t{kW} * kH);  // rows padded already
    RampBitmap() {
        for (int i = 0; i < 256; ++i) {
            const auto b = static_cast<std::uint8_t>(i), g = static_cast<std::uint8_t>(255 - i),
                       r = static_cast<std::uint8_t>(i * 3);
            table[static_cast<std::size_t>(i)] =
                std::uint32_t{b} | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16);
            palette[static_cast<std::size_t>(i)] = {b, g, r, 0};
        }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                bits[static_cast<std::size_t>(y) * kW + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    }
};
struct SourceBox {
    int sx, sy, sw, sh;
};
constexpr SourceBox kBoxes[] = {
    {10, 20, 30, 15}, {290, 90, 20, 20}, {-5, -5, 12, 12}, {3000, 10, 5, 5}, {40, 30, -20, 10}};

// A bitmap record shows only its source box, and the player decodes that part alone: a small
// record may declare a bitmap of millions of pixels. The pixels are the direct drawing's, for
// bitmaps stored bottom-up and top-down, boxes inside the bitmap, across its edges, past it and
// mirrored; and a box of a few pixels in a bitmap of 16 million takes no room for the bitmap.
TEST(EmfPlayer, BitmapRecordsDecodeTheirSourceBoxAlone) {
    const RampBitmap ramp;
    const std::vector<gdi_rgbquad>& palette = ramp.palette;
    const std::vector<std::uint8_t>& bits = ramp.bits;
    constexpr int kW = RampBitmap::kW, kH = RampBitmap::kH;
    for (const int height : {kH, -kH}) {
        const gdi_bitmap_info info{kW, height, 8, palette.data(), 256};
        for (const auto& b : kBoxes) {
            SCOPED_TRACE(::testing::Message() << (height > 0 ? "bottom-up" : "top-down") << ", box " << b.sx
                                              << "," << b.sy << " " << b.sw << " x " << b.sh);
            gdi_dc* direct = raster();
            gdi_stretch_dib_bits(direct, 10, 10, 90, 60, b.sx, b.sy, b.sw, b.sh, bits.data(), &info,
                                 GDI_SRCCOPY);
            gdi_dc* emf = gdi_create_enh_metafile(direct, nullptr, nullptr, nullptr, 0);
            ASSERT_NE(emf, nullptr);
            gdi_stretch_dib_bits(emf, 10, 10, 90, 60, b.sx, b.sy, b.sw, b.sh, bits.data(), &info,
                                 GDI_SRCCOPY);
            std::vector<std::uint8_t> bytes;
            ASSERT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
            gdi_dc* played = raster();
            std::string message;
            ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
            EXPECT_TRUE(pixels(played) == pixels(direct));
            gdi_delete_dc(direct);
            gdi_delete_dc(played);
        }
    }
    // 4,000 x 4,000 pixels of which 8 x 4 are shown.
    constexpr int kBig = 4000;
    std::vector<std::uint8_t> big(static_cast<std::size_t>(kBig) * kBig, 7);
    const gdi_bitmap_info big_info{kBig, kBig, 8, palette.data(), 256};
    gdi_dc* direct = raster();
    gdi_dc* emf = gdi_create_enh_metafile(direct, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    gdi_stretch_dib_bits(emf, 10, 10, 80, 40, 0, 0, 8, 4, big.data(), &big_info, GDI_SRCCOPY);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
    std::vector<std::uint8_t>().swap(big);
    gdi_dc* played = raster();
    if (reset_peak_resident() && peak_resident_kib() >= 0) {
        const long before = peak_resident_kib();
        std::string message;
        ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
        EXPECT_LT(peak_resident_kib() - before, 16L * 1024) << "KiB";   // the bitmap at 32 bits: 62.5 MB
        EXPECT_EQ(gdi_get_pixel(played, 50, 30), gdi_rgb(21, 248, 7));  // palette entry 7
    }
    gdi_delete_dc(direct);
    gdi_delete_dc(played);
}

// The blits of a bitmap record (the bitmap selected into a context, the box counted from its top
// row) decode the box's part alone too, placed where it lies: StretchBlt, BitBlt, TransparentBlt,
// AlphaBlend and PlgBlt records give the pixels of the same calls made on the whole bitmap, for boxes
// inside it, across its edges, past it and mirrored, and a few pixels of a bitmap of 16 million
// take no room for the bitmap.
TEST(EmfPlayer, BlitRecordsDecodeTheirSourceBoxAlone) {
    const RampBitmap ramp;
    const std::vector<std::uint32_t>& table = ramp.table;
    const std::vector<gdi_rgbquad>& palette = ramp.palette;
    const std::vector<std::uint8_t>& bits = ramp.bits;
    constexpr int kW = RampBitmap::kW, kH = RampBitmap::kH;
    const std::uint32_t kKey = 0x00FF00;  // not among the table's colours: no pixel keyed out
    for (const int height : {kH, -kH}) {
        const EmfDib dib{kW, height, 8, 0, 0, 0, table.data(), 256, bits.data(), bits.size()};
        const gdi_bitmap_info info{kW, height, 8, palette.data(), 256};
        for (const auto& b : kBoxes) {
            for (const std::uint32_t type :
                 {EMF_STRETCHBLT, EMF_BITBLT, EMF_TRANSPARENTBLT, EMF_ALPHABLEND, EMF_PLGBLT}) {
                SCOPED_TRACE(::testing::Message()
                             << (height > 0 ? "bottom-up" : "top-down") << ", " << emf_record_name(type)
                             << ", box " << b.sx << "," << b.sy << " " << b.sw << " x " << b.sh);
                const EmfBlt blt{
                    10,   10,  type == EMF_BITBLT ? b.sw : 90, type == EMF_BITBLT ? b.sh : 60, b.sx, b.sy,
                    b.sw, b.sh};
                EmfWriter* w = emf_writer_create(nullptr);
                ASSERT_NE(w, nullptr);
                if (type == EMF_STRETCHBLT) emf_stretch_blt(w, blt, &dib, EMF_DIB_RGB_COLORS, EMF_SRCCOPY, 0);
                if (type == EMF_BITBLT) emf_bit_blt(w, blt, &dib, EMF_DIB_RGB_COLORS, EMF_SRCCOPY, 0);
                if (type == EMF_TRANSPARENTBLT) emf_transparent_blt(w, blt, &dib, EMF_DIB_RGB_COLORS, kKey);
                if (type == EMF_ALPHABLEND) emf_alpha_blend(w, blt, &dib, EMF_DIB_RGB_COLORS, 200u << 16);
                const EmfPoint corners[3] = {{10, 10}, {100, 25}, {20, 70}};  // a sheared parallelogram
                if (type == EMF_PLGBLT)
                    emf_plg_blt(w, corners, b.sx, b.sy, b.sw, b.sh, &dib, EMF_DIB_RGB_COLORS, 0);
                ASSERT_EQ(emf_writer_finish(w), EMF_OK);
                std::uint64_t size = 0;
                const std::uint8_t* bytes = emf_writer_data(w, &size);
                gdi_dc* played = raster();
                std::string message;
                ASSERT_EQ(gdi_play_enh_metafile(played, bytes, size, &message), 1) << message;
                emf_writer_destroy(w);

                gdi_dc* direct = raster();
                gdi_dc* mem = gdi_create_compatible_dc(direct);
                const gdi_obj bitmap = gdi_create_dib(&info, bits.data());
                gdi_select_object(mem, bitmap);
                if (type == EMF_STRETCHBLT || type == EMF_BITBLT)
                    gdi_stretch_blt(direct, blt.x_dest, blt.y_dest, blt.cx_dest, blt.cy_dest, mem, b.sx, b.sy,
                                    b.sw, b.sh, GDI_SRCCOPY);
                if (type == EMF_TRANSPARENTBLT)
                    gdi_transparent_blt(direct, 10, 10, 90, 60, mem, b.sx, b.sy, b.sw, b.sh, kKey);
                if (type == EMF_ALPHABLEND)
                    gdi_alpha_blend(direct, 10, 10, 90, 60, mem, b.sx, b.sy, b.sw, b.sh,
                                    gdi_blend_function{GDI_AC_SRC_OVER, 0, 200, 0});
                const gdi_point points[3] = {{10, 10}, {100, 25}, {20, 70}};
                if (type == EMF_PLGBLT) gdi_plg_blt(direct, points, mem, b.sx, b.sy, b.sw, b.sh);
                EXPECT_TRUE(pixels(played) == pixels(direct));
                gdi_delete_dc(mem);
                gdi_delete_object(bitmap);
                gdi_delete_dc(direct);
                gdi_delete_dc(played);
            }
        }
    }
    // 4,000 x 4,000 pixels of which 8 x 4 are shown.
    constexpr int kBig = 4000;
    std::vector<std::uint8_t> big(static_cast<std::size_t>(kBig) * kBig, 7);
    const EmfDib big_dib{kBig, kBig, 8, 0, 0, 0, table.data(), 256, big.data(), big.size()};
    EmfWriter* w = emf_writer_create(nullptr);
    ASSERT_NE(w, nullptr);
    emf_stretch_blt(w, EmfBlt{10, 10, 80, 40, 0, 0, 8, 4}, &big_dib, EMF_DIB_RGB_COLORS, EMF_SRCCOPY, 0);
    ASSERT_EQ(emf_writer_finish(w), EMF_OK);
    std::vector<std::uint8_t>().swap(big);
    std::uint64_t size = 0;
    const std::uint8_t* bytes = emf_writer_data(w, &size);
    gdi_dc* played = raster();
    if (reset_peak_resident() && peak_resident_kib() >= 0) {
        const long before = peak_resident_kib();
        std::string message;
        EXPECT_EQ(gdi_play_enh_metafile(played, bytes, size, &message), 1) << message;
        EXPECT_LT(peak_resident_kib() - before, 16L * 1024) << "KiB";   // the bitmap at 32 bits: 62.5 MB
        EXPECT_EQ(gdi_get_pixel(played, 50, 30), gdi_rgb(21, 248, 7));  // table entry 7
    }
    emf_writer_destroy(w);
    gdi_delete_dc(played);
}

}  // namespace

}  // namespace test_gdi_emf
