// The writer's files read back with our reader: record order, header totals,
// decoded fields, the handle table and the bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>

#include "platform/emf/tests/emf_sample.h"
#include "tests/support/tmpdir.h"

namespace {

// The records hold pointers to their bytes, not the bytes themselves, so the reader and the data
// it was opened on must outlive the returned list.
std::vector<EmfRecord> read_all(EmfReader* rd) {
    std::vector<EmfRecord> out;
    EmfRecord r;
    int st;
    while ((st = emf_reader_next(rd, &r)) == 1) out.push_back(r);
    EXPECT_EQ(st, 0) << rd->message;
    return out;
}

// nth counts from 0. The result points into recs, which must stay alive and unchanged while it is
// used. Tests that dereference it at once rely on the picture holding such a record.
const EmfRecord* find(const std::vector<EmfRecord>& recs, std::uint32_t type, int nth = 0) {
    for (const EmfRecord& r : recs)
        if (r.type == type && nth-- == 0) return &r;
    return nullptr;
}

TEST(EmfRoundTrip, SamplePictureReadsBackRecordByRecord) {
    SamplePicture s;
    fill_sample(&s);
    std::uint64_t size = 0;
    const std::uint8_t* data = emf_writer_data(s.writer, &size);
    ASSERT_NE(data, nullptr);

    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, data, size), EMF_OK) << rd.message;
    std::vector<EmfRecord> recs = read_all(&rd);
    std::vector<std::uint32_t> types;
    for (const EmfRecord& r : recs) types.push_back(r.type);
    // Compares the whole sequence, so a record that is missing, extra or out of order fails, not
    // just a wrong total.
    EXPECT_EQ(types, s.types);

    // Header totals.
    const EmfHeader& h = rd.header;
    EXPECT_EQ(h.signature, kEmfSignature);
    EXPECT_EQ(h.version, kEmfVersion);
    EXPECT_EQ(h.bytes, size);
    EXPECT_EQ(h.records, recs.size());
    EXPECT_EQ(h.handles, 6);  // five objects at indices 1..5, and index 0
    EXPECT_EQ(h.device_pixels.cx, 1000);
    EXPECT_EQ(h.device_millimetres.cy, 200);
    EXPECT_TRUE(h.has_extension2);
    EXPECT_EQ(h.device_micrometres.cx, 250000);
    // The length is given because the text holds zeros that would end it early: 7 letters, a zero,
    // 6 letters and a zero make 15.
    EXPECT_EQ(h.description, std::u16string(u"lumbrel\0sample\0", 15));
    // Bounds: the window is drawn at half size; the far polyline reaches x 35000.
    EmfRect wb = emf_writer_bounds(s.writer);
    EXPECT_EQ(std::memcmp(&h.bounds, &wb, sizeof wb), 0);
    EXPECT_LE(h.bounds.left, 0);
    // The far polyline has a point at x 70000 logical, which is 35000 at half size.
    EXPECT_GE(h.bounds.right, 35000);
    EXPECT_EQ(h.bounds.bottom, 926);  // the bit block at y 1850..1852 logical
    // Frame: bounds scaled by 0.25 mm per pixel, in 0.01 mm.
    EXPECT_NEAR(h.frame.right, h.bounds.right * 25, 25);
    // 250 mm over 1000 pixels is 0.25 mm, or 25 units of 0.01 mm, per pixel. The bottom at 926
    // thus gives about 23150, and the tolerance is one pixel.
    EXPECT_NEAR(h.frame.bottom, h.bounds.bottom * 25, 25);

    std::map<std::uint32_t, int> per_type;
    for (const EmfRecord& r : recs) {
        ++per_type[r.type];
        std::string why;
        EXPECT_EQ(emf_check_record(r, &why), EMF_OK) << emf_record_name(r.type) << ": " << why;
    }
    EXPECT_EQ(per_type[EMF_SELECTOBJECT], 11);
    // One deletion for each of the five objects the picture creates.
    EXPECT_EQ(per_type[EMF_DELETEOBJECT], 5);
}

TEST(EmfRoundTrip, FieldsDecodeAsWritten) {
    SamplePicture s;
    fill_sample(&s);
    std::uint64_t size = 0;
    const std::uint8_t* data = emf_writer_data(s.writer, &size);
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, data, size), EMF_OK);
    std::vector<EmfRecord> recs = read_all(&rd);

    EmfPoly poly;
    ASSERT_EQ(emf_get_poly(*find(recs, EMF_POLYLINE16), &poly), EMF_OK);
    ASSERT_EQ(poly.points.size(), 4u);
    EXPECT_EQ(poly.points[1].x, 400);
    EXPECT_EQ(poly.points[1].y, 1100);
    ASSERT_EQ(emf_get_poly(*find(recs, EMF_POLYLINE), &poly), EMF_OK);
    // 70000 doesn't fit a signed 16-bit coordinate, so this polyline is stored as EMF_POLYLINE
    // while the one above fits the 16-bit record.
    EXPECT_EQ(poly.points[1].x, 70000);

    EmfPolyPoly pp;
    ASSERT_EQ(emf_get_poly_poly(*find(recs, EMF_POLYPOLYGON16), &pp), EMF_OK);
    // The points of all figures stand in one list, cut up by the counts: 3 and 3 make six points,
    // and index 5 is the last of the second figure.
    EXPECT_EQ(pp.counts, (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(pp.points[5].x, 900);

    EmfBoxRecord box;
    ASSERT_EQ(emf_get_box(*find(recs, EMF_PIE), &box), EMF_OK);
    EXPECT_EQ(box.box.right, 500);
    EXPECT_EQ(box.end.x, 300);

    EmfPenRecord pen;
    ASSERT_EQ(emf_get_pen(*find(recs, EMF_EXTCREATEPEN), &pen), EMF_OK);
    EXPECT_EQ(pen.index, 2u);
    // The low four bits of the style hold the dash kind; the pen type and the caps and joins sit
    // in higher bits, so they are masked off.
    EXPECT_EQ(pen.style & 0xF, EMF_PS_USERSTYLE);
    EXPECT_EQ(pen.style_entries, (std::vector<std::uint32_t>{40, 20, 10, 20}));
    ASSERT_EQ(emf_get_pen(*find(recs, EMF_CREATEPEN), &pen), EMF_OK);
    EXPECT_EQ(pen.width, 10u);
    EXPECT_EQ(pen.color, emf_rgb(255, 0, 0));

    EmfBrushRecord brush;
    ASSERT_EQ(emf_get_brush(*find(recs, EMF_CREATEDIBPATTERNBRUSHPT), &brush), EMF_OK);
    ASSERT_TRUE(brush.dib.present);
    EXPECT_EQ(brush.dib.bit_count, 1);
    EXPECT_EQ(brush.dib.color_count, 2u);
    // Bitmap rows are padded to 4 bytes, even at one bit per pixel. The 32 bytes compared below
    // are therefore 8 rows.
    EXPECT_EQ(brush.dib.stride, 4u);
    EXPECT_EQ(std::memcmp(brush.dib.bits, s.pattern_bits.data(), 32), 0);

    EmfFontRecord font;
    ASSERT_EQ(emf_get_font(*find(recs, EMF_EXTCREATEFONTINDIRECTW), &font), EMF_OK);
    // A negative height asks for the height of the characters, a positive one for that of the
    // whole cell, so the sign has to survive the trip.
    EXPECT_EQ(font.font.height, -120);
    EXPECT_EQ(std::u16string(font.font.face_name), u"Liberation Sans");
    EXPECT_EQ(font.full_name, u"Liberation Sans");

    EmfTextRecord text;
    ASSERT_EQ(emf_get_text(*find(recs, EMF_EXTTEXTOUTW), &text), EMF_OK);
    EXPECT_EQ(text.text, u"Hello EMF");
    EXPECT_EQ(text.reference.y, 1700);
    // One advance for each of the 9 characters of the text; index 5 is the space.
    ASSERT_EQ(text.dx.size(), 9u);
    EXPECT_EQ(text.dx[5], 35);

    EmfBltRecord blt;
    ASSERT_EQ(emf_get_blt(*find(recs, EMF_STRETCHDIBITS), &blt), EMF_OK);
    EXPECT_EQ(blt.cx_dest, 400);
    EXPECT_EQ(blt.cx_src, 4);
    // The meaning of value depends on the record: a raster operation here, the blend function for
    // EMF_ALPHABLEND and the transparent colour for EMF_TRANSPARENTBLT.
    EXPECT_EQ(blt.value, EMF_SRCCOPY);
    EXPECT_EQ(blt.dib.width, 4);
    EXPECT_EQ(blt.dib.bit_count, 24);
    EXPECT_EQ(blt.dib.bits_size, 24u);
    // Rows run from the bottom up and pixels are stored blue, green, red, so byte 2 is the red of
    // the first pixel in the bottom row.
    EXPECT_EQ(blt.dib.bits[2], 255);  // bottom-left pixel red
    ASSERT_EQ(emf_get_blt(*find(recs, EMF_ALPHABLEND), &blt), EMF_OK);
    // The constant alpha is the third byte of the blend function; 128 is about half opaque.
    EXPECT_EQ((blt.value >> 16) & 0xFF, 128u);
    ASSERT_EQ(emf_get_blt(*find(recs, EMF_TRANSPARENTBLT), &blt), EMF_OK);
    EXPECT_EQ(blt.value, emf_rgb(255, 0, 0));
    ASSERT_EQ(emf_get_blt(*find(recs, EMF_BITBLT), &blt), EMF_OK);
    EXPECT_EQ(blt.cx_src, 4);

    EmfPlgBltRecord plg;
    ASSERT_EQ(emf_get_plg_blt(*find(recs, EMF_PLGBLT), &plg), EMF_OK);
    EXPECT_EQ(plg.points[0].x, 1100);
    EXPECT_EQ(plg.points[1].y, 1650);
    EXPECT_EQ(plg.points[2].x, 1150);
    EXPECT_EQ(plg.points[2].y, 1800);
    EXPECT_EQ(plg.cx_src, 4);
    EXPECT_EQ(plg.cy_src, 2);
    EXPECT_EQ(plg.bk_color, emf_rgb(1, 2, 3));
    EXPECT_EQ(plg.usage, EMF_DIB_RGB_COLORS);
    EXPECT_EQ(plg.xform_src.m11, 1.0f);
    EXPECT_EQ(plg.dib.width, 4);
    EXPECT_EQ(plg.dib.height, 2);
    EXPECT_EQ(plg.dib.bit_count, 24);
    ASSERT_EQ(plg.dib.bits_size, 24u);
    // A row takes 4 x 3 = 12 bytes, so byte 12 starts the second row from the bottom, and the 1
    // picks the green of its first pixel.
    EXPECT_EQ(plg.dib.bits[12 + 1], 255);  // top row green
    EXPECT_FALSE(plg.mask.present);
    // The bounds hold the four corners at half size: (550, 800) to (725, 925).
    EXPECT_EQ(plg.bounds.left, 550);
    EXPECT_EQ(plg.bounds.top, 800);
    EXPECT_EQ(plg.bounds.right, 725);
    // The record stores three corners, and the fourth is the second plus the third less the first.
    // Its y is 1650 + 1800 - 1600 = 1850, which is 925 at half size.
    EXPECT_EQ(plg.bounds.bottom, 925);
    // The two kinds of block transfer have separate accessors, and each refuses the record of the
    // other.
    EXPECT_EQ(emf_get_blt(*find(recs, EMF_PLGBLT), &blt), EMF_ERR_TYPE);
    EXPECT_EQ(emf_get_plg_blt(*find(recs, EMF_BITBLT), &plg), EMF_ERR_TYPE);

    EmfRegionRecord rgn;
    ASSERT_EQ(emf_get_clip_region(*find(recs, EMF_EXTSELECTCLIPRGN), &rgn), EMF_OK);
    EXPECT_EQ(rgn.mode, EMF_RGN_AND);
    ASSERT_EQ(rgn.boxes.size(), 2u);
    EXPECT_EQ(rgn.bounds.right, 800);
    ASSERT_EQ(emf_get_clip_region(*find(recs, EMF_EXTSELECTCLIPRGN, 1), &rgn), EMF_OK);
    // A copy with no boxes removes the clip, unlike a copy of one empty box, which would leave
    // nothing visible.
    EXPECT_EQ(rgn.mode, EMF_RGN_COPY);
    EXPECT_TRUE(rgn.boxes.empty());

    EmfCommentRecord comment;
    ASSERT_EQ(emf_get_comment(*find(recs, EMF_GDICOMMENT), &comment), EMF_OK);
    EXPECT_EQ(comment.identifier, kSampleCommentId);
    // 4 bytes of identifier come first, then 14 characters and the closing zero. That zero is what
    // lets the next check read the data as a C string.
    ASSERT_EQ(comment.size, 4u + 15u);
    EXPECT_STREQ(reinterpret_cast<const char*>(comment.data + 4), "cell array 2x2");

    std::uint32_t value = 0;
    ASSERT_EQ(emf_get_value(*find(recs, EMF_RESTOREDC), &value), EMF_OK);
    // The accessor hands out raw 32 bits, so a signed field has to be cast back. -1 stands for the
    // most recently saved state.
    EXPECT_EQ(static_cast<std::int32_t>(value), -1);
    // The tenth of the eleven selections takes a stock object, whose value carries the stock flag
    // and is no index into the handle table.
    ASSERT_EQ(emf_get_value(*find(recs, EMF_SELECTOBJECT, 9), &value), EMF_OK);
    EXPECT_EQ(value, EMF_WHITE_BRUSH);
    EmfPoint pt;
    ASSERT_EQ(emf_get_point(*find(recs, EMF_SETVIEWPORTEXTEX), &pt), EMF_OK);
    EXPECT_EQ(pt.x, 500);
    EmfXform xf;
    std::uint32_t mode = 0;
    ASSERT_EQ(emf_get_xform(*find(recs, EMF_MODIFYWORLDTRANSFORM), &xf, &mode), EMF_OK);
    EXPECT_EQ(mode, EMF_MWT_IDENTITY);
    EmfRect rect;
    ASSERT_EQ(emf_get_rect(*find(recs, EMF_STROKEANDFILLPATH), &rect), EMF_OK);
    EXPECT_LE(rect.left, 600);  // the triangle at x 1200..1500 logical, half size on the device
    // Inequalities, because the stroke may widen the box beyond 600..750 by its pen.
    EXPECT_GE(rect.right, 750);

    // An accessor refuses another record type.
    EXPECT_EQ(emf_get_text(*find(recs, EMF_POLYLINE16), &text), EMF_ERR_TYPE);
    EXPECT_EQ(emf_get_poly(*find(recs, EMF_EXTTEXTOUTW), &poly), EMF_ERR_TYPE);
}

TEST(EmfRoundTrip, SavedFileOpensFromDisk) {
    TestDir dir;
    SamplePicture s;
    fill_sample(&s);
    std::string path = dir.file("sample.emf");
    ASSERT_EQ(emf_writer_save(s.writer, path.c_str()), EMF_OK);
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_file(&rd, path.c_str()), EMF_OK) << rd.message;
    EXPECT_EQ(emf_reader_walk(&rd), static_cast<std::int64_t>(s.types.size()));
    // Closed first, so that the same reader can be opened again on another path.
    emf_reader_close(&rd);
    EXPECT_EQ(emf_reader_open_file(&rd, dir.file("missing.emf").c_str()), EMF_ERR_IO);
    EXPECT_NE(rd.message.find("missing.emf"), std::string::npos);
}

TEST(EmfWriter, HandleTableReusesTheLowestFreeIndex) {
    EmfWriter* w = emf_writer_create(nullptr);
    // Handles start at 1; index 0 of the table is reserved for the metafile itself.
    EXPECT_EQ(emf_create_brush(w, EMF_BS_SOLID, 0, 0), 1);
    EXPECT_EQ(emf_create_pen(w, EMF_PS_DASH, 1, 0), 2);
    EXPECT_EQ(emf_create_brush(w, EMF_BS_HATCHED, 0, EMF_HS_CROSS), 3);
    EXPECT_EQ(emf_delete_object(w, 2), EMF_OK);
    // Index 2 was freed just before, so it is given out again instead of 4.
    EXPECT_EQ(emf_create_brush(w, EMF_BS_NULL, 0, 0), 2);
    std::uint32_t before = emf_writer_record_count(w);
    EXPECT_EQ(emf_delete_object(w, 7), EMF_ERR_HANDLE);
    EXPECT_EQ(emf_select_object(w, 0), EMF_ERR_HANDLE);
    // Stock objects are numbered 0 to 19 with a gap at 9, so this tests the gap and the next call
    // the first number past the end.
    EXPECT_EQ(emf_select_object(w, EMF_STOCK | 9), EMF_ERR_HANDLE);
    EXPECT_EQ(emf_select_object(w, EMF_STOCK | 20), EMF_ERR_HANDLE);
    EXPECT_EQ(emf_delete_object(w, EMF_BLACK_PEN), EMF_ERR_HANDLE);
    EXPECT_EQ(emf_writer_record_count(w), before);  // refusals write nothing
    EXPECT_EQ(emf_select_object(w, EMF_DC_PEN), EMF_OK);
    ASSERT_EQ(emf_writer_finish(w), EMF_OK);
    std::uint64_t size;
    const std::uint8_t* data = emf_writer_data(w, &size);
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, data, size), EMF_OK);
    // Three objects at most exist at once, plus index 0. The four creations don't count, because
    // one of them reused an index.
    EXPECT_EQ(rd.header.handles, 4);
    // The header, four creations, one deletion, one selection and the end of file.
    EXPECT_EQ(emf_reader_walk(&rd), 8);
    emf_writer_destroy(w);
}

// A picture of many records (a copy of a dense drawing) is written in time
// linear in its size: each record moved the whole file written before it,
// and 20,000 triangles took seconds. They read back whole.
TEST(EmfWriter, ManyRecordsAreWrittenWithoutMovingTheFileEachTime) {
    EmfWriter* w = emf_writer_create(nullptr);
    timespec t0{}, t1{};
    // The processor time of this thread is measured rather than wall time, so other load on the
    // machine counts for little.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (int i = 0; i < 20000; ++i) {
        // 997 and 991 are primes, so the pair of remainders doesn't repeat within 20,000 steps,
        // and all coordinates stay small enough for 16 bits.
        const EmfPoint tri[3] = {{i % 997, i % 991}, {i % 997 + 60, i % 991}, {i % 997 + 30, i % 991 + 50}};
        ASSERT_EQ(emf_polygon(w, tri, 3), EMF_OK);
    }
    ASSERT_EQ(emf_writer_finish(w), EMF_OK);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    // The nanosecond part may be negative when a second boundary was crossed: from 1.9 to 2.1 s it
    // is 1 - 0.8 = 0.2.
    const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    EXPECT_LT(seconds, 0.5);
    std::uint64_t size;
    const std::uint8_t* data = emf_writer_data(w, &size);
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, data, size), EMF_OK);
    EXPECT_EQ(emf_reader_walk(&rd), 20002);  // the header, the triangles, the end of file
    emf_writer_destroy(w);
}

TEST(EmfWriter, BoundsFollowMappingAndWorldTransform) {
    struct Case {
        const char* name;
        std::uint32_t map_mode;
        EmfSize window_ext, viewport_ext;
        EmfXform world;
        EmfRect expect;  // device bounds of the rectangle (10,20)-(110,220), null pen
    };
    // Anisotropic scales each axis by itself: x 10 * 50/100 = 5, y 20 * 200/100 = 40. Isotropic
    // takes the smaller factor, 0.5, for both, so y 20 becomes 10. Flipped turns 20 and 220 into
    // -20 and -220, and the box is put back in order with the top at -220. World x2 gives 10 * 2 +
    // 5 = 25. Lometric has 0.1 mm * 4 px/mm = 0.4 px per unit, so x 110 becomes 44.
    const Case cases[] = {
        {"text", EMF_MM_TEXT, {1, 1}, {1, 1}, {1, 0, 0, 1, 0, 0}, {10, 20, 110, 220}},
        {"anisotropic", EMF_MM_ANISOTROPIC, {100, 100}, {50, 200}, {1, 0, 0, 1, 0, 0}, {5, 40, 55, 440}},
        {"isotropic", EMF_MM_ISOTROPIC, {100, 100}, {50, 200}, {1, 0, 0, 1, 0, 0}, {5, 10, 55, 110}},
        {"flipped", EMF_MM_ANISOTROPIC, {100, 100}, {100, -100}, {1, 0, 0, 1, 0, 0}, {10, -220, 110, -20}},
        {"world x2", EMF_MM_TEXT, {1, 1}, {1, 1}, {2, 0, 0, 2, 5, 5}, {25, 45, 225, 445}},
        // 0.1 mm units on a 4 px/mm device: y grows upwards.
        {"lometric", EMF_MM_LOMETRIC, {1, 1}, {1, 1}, {1, 0, 0, 1, 0, 0}, {4, -88, 44, -8}},
    };
    for (const Case& c : cases) {
        EmfWriterOptions opt{};
        opt.device_pixels = EmfSize{400, 400};
        opt.device_millimetres = EmfSize{100, 100};
        EmfWriter* w = emf_writer_create(&opt);
        ASSERT_EQ(emf_set_map_mode(w, c.map_mode), EMF_OK);
        // Only these two modes take extents from the caller, and the mode has to be set before
        // them; the other modes have a fixed scale.
        if (c.map_mode == EMF_MM_ISOTROPIC || c.map_mode == EMF_MM_ANISOTROPIC) {
            ASSERT_EQ(emf_set_window_ext(w, c.window_ext.cx, c.window_ext.cy), EMF_OK);
            ASSERT_EQ(emf_set_viewport_ext(w, c.viewport_ext.cx, c.viewport_ext.cy), EMF_OK);
        }
        ASSERT_EQ(emf_set_world_transform(w, &c.world), EMF_OK);
        // The default pen would widen the box, and the expected numbers are those of the bare
        // rectangle.
        ASSERT_EQ(emf_select_object(w, EMF_NULL_PEN), EMF_OK);
        ASSERT_EQ(emf_rectangle(w, EmfRect{10, 20, 110, 220}), EMF_OK);
        // Bounds are kept up to date while drawing, so they can be read without finishing the
        // file.
        EmfRect b = emf_writer_bounds(w);
        EXPECT_EQ(b.left, c.expect.left) << c.name;
        EXPECT_EQ(b.top, c.expect.top) << c.name;
        EXPECT_EQ(b.right, c.expect.right) << c.name;
        EXPECT_EQ(b.bottom, c.expect.bottom) << c.name;
        emf_writer_destroy(w);
    }
}

TEST(EmfWriter, PenWidthWidensTheBoundsAndPathsCountOnlyWhenPainted) {
    EmfWriter* w = emf_writer_create(nullptr);
    int pen = emf_create_pen(w, EMF_PS_SOLID, 10, 0);
    ASSERT_EQ(emf_select_object(w, static_cast<std::uint32_t>(pen)), EMF_OK);
    ASSERT_EQ(emf_begin_path(w), EMF_OK);
    ASSERT_EQ(emf_rectangle(w, EmfRect{100, 100, 200, 200}), EMF_OK);
    ASSERT_EQ(emf_end_path(w), EMF_OK);
    EmfRect b = emf_writer_bounds(w);
    // Left greater than right is how empty bounds are told. The rectangle went into the path and
    // put no ink on the surface.
    EXPECT_GT(b.left, b.right);  // nothing painted yet
    ASSERT_EQ(emf_stroke_path(w), EMF_OK);
    b = emf_writer_bounds(w);
    // Half of the pen's width of 10 lies on each side of the outline: 100 - 5 = 95 and 200 + 5 =
    // 205.
    EXPECT_EQ(b.left, 95);
    EXPECT_EQ(b.bottom, 205);
    emf_writer_destroy(w);
}

// What the clip leaves out is not in the bounds: a page drawn whole through
// a clip box (as a copy of an area draws it) has the box's bounds; the meta
// region holds under a later clip of its own; a restore gives back the
// earlier clip; a clip of nothing leaves nothing drawn.
TEST(EmfWriter, BoundsAreWhatTheClipLeaves) {
    EmfWriter* w = emf_writer_create(nullptr);
    const EmfRect area{30, 40, 270, 180};  // right and bottom left out
    ASSERT_EQ(emf_ext_select_clip_rgn(w, &area, 1, EMF_RGN_COPY), EMF_OK);
    // Moves the current clip into the meta region. The copy of the page below replaces the clip
    // but can't reach past the area.
    ASSERT_EQ(emf_set_meta_rgn(w), EMF_OK);
    const EmfRect page{0, 0, 1000, 800};
    ASSERT_EQ(emf_ext_select_clip_rgn(w, &page, 1, EMF_RGN_COPY), EMF_OK);
    ASSERT_EQ(emf_save_dc(w), EMF_OK);
    const EmfRect corner{0, 0, 100, 100};
    // Made after the save, so the restore below takes it away again.
    ASSERT_EQ(emf_ext_select_clip_rgn(w, &corner, 1, EMF_RGN_AND), EMF_OK);
    ASSERT_EQ(emf_rectangle(w, EmfRect{0, 0, 1000, 800}), EMF_OK);
    EmfRect b = emf_writer_bounds(w);
    EXPECT_EQ(b.left, 30);
    EXPECT_EQ(b.top, 40);
    // The corner ends at 100, and that edge is left out, so the last pixel is 99. Left and top
    // come from the area, which starts further in.
    EXPECT_EQ(b.right, 99);
    EXPECT_EQ(b.bottom, 99);
    ASSERT_EQ(emf_restore_dc(w, -1), EMF_OK);
    ASSERT_EQ(emf_rectangle(w, EmfRect{-500, -500, 2000, 2000}), EMF_OK);
    // Bounds only grow within a picture. With the corner clip gone, the second rectangle extends
    // them to the edge of the area, 270 - 1 and 180 - 1.
    b = emf_writer_bounds(w);
    EXPECT_EQ(b.left, 30);
    EXPECT_EQ(b.top, 40);
    EXPECT_EQ(b.right, 269);
    EXPECT_EQ(b.bottom, 179);
    emf_writer_destroy(w);

    w = emf_writer_create(nullptr);
    const EmfRect nothing{0, 0, 0, 0};
    // One box without size is still a region, an empty one, and so clips everything away.
    ASSERT_EQ(emf_ext_select_clip_rgn(w, &nothing, 1, EMF_RGN_COPY), EMF_OK);
    ASSERT_EQ(emf_rectangle(w, EmfRect{10, 10, 20, 20}), EMF_OK);
    b = emf_writer_bounds(w);
    EXPECT_GT(b.left, b.right);
    ASSERT_EQ(emf_ext_select_clip_rgn(w, nullptr, 0, EMF_RGN_COPY), EMF_OK);  // the whole surface again
    ASSERT_EQ(emf_rectangle(w, EmfRect{10, 10, 20, 20}), EMF_OK);
    b = emf_writer_bounds(w);
    EXPECT_LE(b.left, 10);
    EXPECT_GE(b.right, 19);
    emf_writer_destroy(w);
}

TEST(EmfWriter, RefusesCallsThatDoNotFit) {
    EmfWriter* w = emf_writer_create(nullptr);
    EmfPoint p[5] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    std::uint8_t bits[4] = {};
    // An 8-bit bitmap looks its colours up in a table, and none is given here.
    EmfDib short_dib{4, 4, 8, EMF_BI_RGB, 0, 0, nullptr, 0, bits, 4};
    std::uint32_t c[] = {1};
    EmfBlt blt{0, 0, 4, 4, 0, 0, 4, 4};
    // One more than the 16 dash entries a pen may have.
    std::uint32_t too_many[17] = {};
    // All factors are zero, so the determinant is zero and the transform can't be inverted.
    EmfXform singular{0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        int status;
        int expect;
    };
    // The calls are made while the table is built, in the order of its rows and on one writer, so
    // a refused call must leave the state as it was for the rows after it. A bezier takes a start
    // and then three points per curve, 1 + 3n, so 5 don't fit; the -to form starts at the current
    // position and takes 3n, so 4 don't.
    const Case cases[] = {
        {"bezier of 5 points", emf_poly_bezier(w, p, 5), EMF_ERR_ARG},
        {"bezier-to of 4 points", emf_poly_bezier_to(w, p, 4), EMF_ERR_ARG},
        {"polyline of 1 point", emf_polyline(w, p, 1), EMF_ERR_ARG},
        {"null points", emf_polygon(w, nullptr, 3), EMF_ERR_ARG},
        {"figure of 1 point", emf_poly_polyline(w, p, c, 1), EMF_ERR_ARG},
        {"8-bit bitmap without colours", emf_stretch_dibits(w, blt, &short_dib, 0, EMF_SRCCOPY), EMF_ERR_ARG},
        {"restore never saved", emf_restore_dc(w, -1), EMF_ERR_ARG},
        {"restore level 0", emf_restore_dc(w, 0), EMF_ERR_ARG},
        {"stroke without path", emf_stroke_path(w), EMF_ERR_STATE},
        {"clip path without path", emf_select_clip_path(w, EMF_RGN_COPY), EMF_ERR_STATE},
        {"end path without begin", emf_end_path(w), EMF_ERR_STATE},
        {"map mode 9", emf_set_map_mode(w, 9), EMF_ERR_ARG},
        {"window extent 0", emf_set_window_ext(w, 0, 5), EMF_ERR_ARG},
        {"singular transform", emf_set_world_transform(w, &singular), EMF_ERR_ARG},
        {"17 dash entries",
         emf_ext_create_pen(w, EMF_PS_USERSTYLE | EMF_PS_GEOMETRIC, 1, EMF_BS_SOLID, 0, 0, too_many, 17),
         EMF_ERR_ARG},
        {"dashes without user style", emf_ext_create_pen(w, EMF_PS_SOLID, 1, EMF_BS_SOLID, 0, 0, c, 1),
         EMF_ERR_ARG},
        {"empty region with AND", emf_ext_select_clip_rgn(w, nullptr, 0, EMF_RGN_AND), EMF_ERR_ARG},
        {"rop2 of 17", emf_set_rop2(w, 17), EMF_ERR_ARG},
        {"null writer", emf_rectangle(nullptr, EmfRect{0, 0, 1, 1}), EMF_ERR_ARG},
    };
    for (const Case& cs : cases) EXPECT_EQ(cs.status, cs.expect) << cs.name;
    // The header is there from creation, so a count of 1 proves that no refused call left a record
    // behind.
    EXPECT_EQ(emf_writer_record_count(w), 1u);  // only the header
    ASSERT_EQ(emf_writer_finish(w), EMF_OK);
    EXPECT_EQ(emf_rectangle(w, EmfRect{0, 0, 1, 1}), EMF_ERR_STATE);
    // Finishing twice is allowed and adds nothing: the count below stays at header and end of
    // file.
    EXPECT_EQ(emf_writer_finish(w), EMF_OK);
    EXPECT_EQ(emf_writer_record_count(w), 2u);
    emf_writer_destroy(w);
}

}  // namespace

namespace {

// The writer calls of the records the converter reads with their own
// accessors, read back field by field.
TEST(EmfRoundTrip, ShapesRegionsPalettesBitmapsAndGradientsReadBack) {
    EmfWriterOptions o{};
    o.device_pixels = {400, 400};
    o.device_millimetres = {100, 100};
    EmfWriter* w = emf_writer_create(&o);
    ASSERT_EQ(emf_round_rect(w, {10, 20, 110, 80}, 16, 12), EMF_OK);
    ASSERT_EQ(emf_arc_to(w, {0, 0, 100, 100}, {100, 50}, {50, 0}), EMF_OK);
    ASSERT_EQ(emf_angle_arc(w, {200, 200}, 50, 30.0f, 120.0f), EMF_OK);
    // true scales the viewport extent, as the record type looked up below shows. The next call has
    // a zero denominator and is refused.
    ASSERT_EQ(emf_scale_extent(w, true, 2, 3, -4, 5), EMF_OK);
    EXPECT_EQ(emf_scale_extent(w, false, 1, 0, 1, 1), EMF_ERR_ARG);
    const std::uint32_t entries[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    const int pal = emf_create_palette(w, entries, 3);
    ASSERT_GT(pal, 0);
    ASSERT_EQ(emf_select_palette(w, static_cast<std::uint32_t>(pal)), EMF_OK);
    const EmfRect boxes[2] = {{0, 0, 10, 10}, {10, 0, 20, 10}};
    ASSERT_EQ(emf_region_paint(w, EMF_FRAMERGN, boxes, 2, EMF_BLACK_BRUSH, 2, 3), EMF_OK);
    ASSERT_EQ(emf_region_paint(w, EMF_PAINTRGN, boxes, 1, 0, 0, 0), EMF_OK);
    ASSERT_EQ(emf_offset_clip_rgn(w, 5, -6), EMF_OK);
    ASSERT_EQ(emf_set_meta_rgn(w), EMF_OK);
    const EmfPoint pts[3] = {{1, 2}, {3, 4}, {70000, 6}};
    // The closing flag is combined with the kind of its point, so a reader has to mask it before
    // comparing kinds.
    const std::uint8_t kinds[3] = {EMF_PT_MOVETO, EMF_PT_LINETO, EMF_PT_LINETO | EMF_PT_CLOSEFIGURE};
    ASSERT_EQ(emf_poly_draw(w, pts, kinds, 3), EMF_OK);
    // Colour channels have 16 bits, with the usual 8-bit value in the high byte: 0xFF00 is full
    // strength.
    const EmfGradientVertex v[3] = {
        {0, 0, 0xFF00, 0, 0, 0}, {10, 10, 0, 0xFF00, 0, 0}, {0, 10, 0, 0, 0xFF00, 0}};
    const std::uint32_t tri[3] = {0, 1, 2};
    ASSERT_EQ(emf_gradient_fill(w, v, 3, tri, 1, 2), EMF_OK);
    // Three vertices allow the indices 0 to 2, so 3 is the first one refused.
    const std::uint32_t bad[3] = {0, 1, 3};
    EXPECT_EQ(emf_gradient_fill(w, v, 3, bad, 1, 2), EMF_ERR_ARG);
    std::uint8_t bits[4] = {1, 2, 3, 0};
    // One 24-bit pixel takes 3 bytes, padded to a row of 4.
    const EmfDib dib{1, 1, 24, 0, 0, 0, nullptr, 0, bits, 4};
    ASSERT_EQ(emf_set_dibits_to_device(w, 7, 8, 0, 0, 1, 1, &dib, EMF_DIB_RGB_COLORS), EMF_OK);
    ASSERT_EQ(emf_writer_finish(w), EMF_OK);
    std::uint64_t size = 0;
    const std::uint8_t* data = emf_writer_data(w, &size);
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, data, size), EMF_OK) << rd.message;
    const std::vector<EmfRecord> recs = read_all(&rd);

    EmfBoxRecord box;
    ASSERT_EQ(emf_get_box(*find(recs, EMF_ROUNDRECT), &box), EMF_OK);
    EXPECT_EQ(box.corner.cx, 16);
    EXPECT_EQ(box.corner.cy, 12);
    ASSERT_EQ(emf_get_box(*find(recs, EMF_ARCTO), &box), EMF_OK);
    EXPECT_EQ(box.end.x, 50);
    EmfAngleArc arc;
    ASSERT_EQ(emf_get_angle_arc(*find(recs, EMF_ANGLEARC), &arc), EMF_OK);
    EXPECT_EQ(arc.radius, 50u);
    EXPECT_FLOAT_EQ(arc.sweep, 120.0f);
    EmfScaleExtent sc;
    ASSERT_EQ(emf_get_scale_extent(*find(recs, EMF_SCALEVIEWPORTEXTEX), &sc), EMF_OK);
    EXPECT_EQ(sc.y_num, -4);
    EXPECT_EQ(sc.y_denom, 5);
    EmfPaletteRecord pr;
    ASSERT_EQ(emf_get_palette(*find(recs, EMF_CREATEPALETTE), &pr), EMF_OK);
    EXPECT_EQ(pr.entries, std::vector<std::uint32_t>(entries, entries + 3));
    EmfRegionPaint rg;
    ASSERT_EQ(emf_get_region_paint(*find(recs, EMF_FRAMERGN), &rg), EMF_OK);
    EXPECT_EQ(rg.boxes.size(), 2u);
    EXPECT_EQ(rg.brush, static_cast<std::uint32_t>(EMF_BLACK_BRUSH));
    EXPECT_EQ(rg.height, 3);
    ASSERT_EQ(emf_get_region_paint(*find(recs, EMF_PAINTRGN), &rg), EMF_OK);
    EXPECT_EQ(rg.boxes.size(), 1u);
    EmfPoint off;
    ASSERT_EQ(emf_get_point(*find(recs, EMF_OFFSETCLIPRGN), &off), EMF_OK);
    EXPECT_EQ(off.y, -6);
    // This record has no fields beyond type and size, so its presence is all there is to check.
    EXPECT_TRUE(find(recs, EMF_SETMETARGN));
    EmfPolyDraw pd;
    ASSERT_EQ(emf_get_poly_draw(*find(recs, EMF_POLYDRAW), &pd), EMF_OK);  // 70000 needs 32 bits
    EXPECT_EQ(pd.points[2].x, 70000);
    EXPECT_EQ(pd.types[2], EMF_PT_LINETO | EMF_PT_CLOSEFIGURE);
    EmfGradientRecord g;
    ASSERT_EQ(emf_get_gradient(*find(recs, EMF_GRADIENTFILL), &g), EMF_OK);
    EXPECT_EQ(g.indices, std::vector<std::uint32_t>(tri, tri + 3));
    EXPECT_EQ(g.vertices[1].green, 0xFF00);
    EmfBltRecord b;
    ASSERT_EQ(emf_get_blt(*find(recs, EMF_SETDIBITSTODEVICE), &b), EMF_OK);
    EXPECT_EQ(b.x_dest, 7);
    // The record stores just one size, that of the source; the accessor gives it as the
    // destination size too, as the bits are copied unscaled.
    EXPECT_EQ(b.cx_dest, 1);
    EXPECT_TRUE(b.dib.present);
    emf_reader_close(&rd);
    emf_writer_destroy(w);
}

// A gradient index past the vertices and a POLYDRAW whose kinds run past
// the record are refused by the accessors.
TEST(EmfRoundTrip, DamagedGradientAndPolyDrawAreRefused) {
    // Builds a record from 32-bit words: type and size go in front, then all are written
    // little-endian. The size is worked out before the insertion, so 8 covers the two words in
    // front and 4 * f.size() the fields.
    auto rec = [](std::uint32_t type, std::vector<std::uint32_t> f) {
        std::vector<std::uint8_t> b;
        f.insert(f.begin(), {type, static_cast<std::uint32_t>(8 + 4 * f.size())});
        for (std::uint32_t v : f)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    };
    // The words are four of bounds, 1 vertex, 1 figure, mode 0, the vertex in four words, then the
    // two corner indices 0 and 5. Index 5 has no vertex, though the record is long enough.
    const auto grad = rec(EMF_GRADIENTFILL, {0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 5});
    EmfRecord r{EMF_GRADIENTFILL, static_cast<std::uint32_t>(grad.size()), 0, 1, grad.data()};
    EmfGradientRecord g;
    EXPECT_EQ(emf_get_gradient(r, &g), EMF_ERR_FIELD);
    // After the bounds comes a count of 3, which needs 12 bytes of 16-bit points and 3 of kinds.
    // One word of 4 bytes follows.
    const auto draw = rec(EMF_POLYDRAW16, {0, 0, 1, 1, 3, 0});
    EmfRecord d{EMF_POLYDRAW16, static_cast<std::uint32_t>(draw.size()), 0, 1, draw.data()};
    EmfPolyDraw pd;
    EXPECT_EQ(emf_get_poly_draw(d, &pd), EMF_ERR_FIELD);
}

}  // namespace
