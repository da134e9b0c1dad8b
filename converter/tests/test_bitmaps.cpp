// The converter's bitmap and gradient records, POLYDRAW, WIDENPATH and the
// blending of ROP2: EMF fixtures made with our EMF writer (and raw records
// for damaged ones), converted, and the CGM read back element by element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <zlib.h>

#include "converter/tests/convert_support.h"
#include "converter/vexline.h"
#include "interpreter/testing/reader_support.h"
#include "platform/emf/emf_comment.h"
#include "platform/emf/emf_writer.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_bitmaps {

using convert_test::be32;
using convert_test::Element;
using convert_test::file_bytes;
using convert_test::make_emf;
using convert_test::notes_with;
using convert_test::options;
using convert_test::put32;
using convert_test::with_records;

namespace {

// Converted with the option bits given.
struct Converted : convert_test::Converted {
    explicit Converted(const Bytes& emf, int bits = 0) : convert_test::Converted(emf, options(bits)) {}
    int count(int cls, int id) const { return static_cast<int>(body(cls, id).size()); }
};

// A bitmap of w x h pixels whose bits the test keeps alive.
struct Dib {
    std::vector<std::uint8_t> bits;
    std::vector<std::uint32_t> table;
    EmfDib dib{};
    Dib(int w, int h, int bpp, std::uint8_t fill = 0x55) {
        const std::size_t stride = (static_cast<std::size_t>(w) * bpp + 31) / 32 * 4;
        bits.assign(stride * static_cast<std::size_t>(std::abs(h)), fill);
        if (bpp <= 8) table = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
        if (bpp == 1) table.resize(2);
        dib = EmfDib{w,
                     h,
                     static_cast<std::uint16_t>(bpp),
                     0,
                     0,
                     0,
                     table.empty() ? nullptr : table.data(),
                     static_cast<std::uint32_t>(table.size()),
                     bits.data(),
                     bits.size()};
    }
};

EmfBlt box(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sw, std::int32_t sh) {
    return EmfBlt{x, y, w, h, 0, 0, sw, sh};
}

enum { kCellArray, kTileArray, kTile, kBitonal, kRect, kPolygon, kInterp, kTransparent, kEscape, kKinds };
int count_of(const Converted& cv, int kind) {
    static const int ids[kKinds][2] = {{4, 9}, {0, 19}, {4, 29}, {4, 28}, {4, 11},
                                       {4, 7}, {5, 43}, {3, 20}, {6, 1}};
    return cv.count(ids[kind][0], ids[kind][1]);
}

TEST(BitmapRecords, ElementsWritten) {
    struct Case {
        const char* what;
        std::function<void(EmfWriter*)> draw;
        int options;
        std::vector<std::pair<int, int>> want;  // kind, count
    };
    const Case cases[] = {
        {"10 x 10 stays CELL ARRAY under option 2",
         [](EmfWriter* w) {
             Dib d(10, 10, 24);
             emf_stretch_dibits(w, box(0, 0, 100, 100, 10, 10), &d.dib, 0, EMF_SRCCOPY);
         },
         VEXLINE_OPT_PNG_TILES,
         {{kCellArray, 1}, {kTileArray, 0}}},
        {"64 x 64 under option 2 as a PNG tile array",
         [](EmfWriter* w) {
             Dib d(64, 64, 24);
             emf_stretch_dibits(w, box(0, 0, 640, 640, 64, 64), &d.dib, 0, EMF_SRCCOPY);
         },
         VEXLINE_OPT_PNG_TILES,
         {{kCellArray, 0}, {kTileArray, 1}, {kTile, 1}}},
        {"64 x 64 without option 2 as CELL ARRAY",
         [](EmfWriter* w) {
             Dib d(64, 64, 24);
             emf_stretch_dibits(w, box(0, 0, 640, 640, 64, 64), &d.dib, 0, EMF_SRCCOPY);
         },
         0,
         {{kCellArray, 1}, {kTileArray, 0}}},
        {"one-bit STRETCHDIBITS as a Group 4 tile array",
         [](EmfWriter* w) {
             Dib d(40, 20, 1);
             emf_stretch_dibits(w, box(0, 0, 400, 200, 40, 20), &d.dib, 0, EMF_SRCCOPY);
         },
         0,
         {{kCellArray, 0}, {kTileArray, 1}, {kBitonal, 1}}},
        {"BITBLT keeping the destination writes nothing",
         [](EmfWriter* w) { emf_bit_blt(w, box(0, 0, 100, 100, 0, 0), nullptr, 0, 0x00AA0029, 0); },
         0,
         {{kRect, 0}, {kCellArray, 0}}},
        {"BITBLT of the brush fills the box",
         [](EmfWriter* w) { emf_bit_blt(w, box(0, 0, 100, 100, 0, 0), nullptr, 0, EMF_PATCOPY, 0); },
         0,
         {{kRect, 1}}},
        {"8-bit BITBLT and SETDIBITSTODEVICE",
         [](EmfWriter* w) {
             Dib d(16, 8, 8, 2);
             emf_bit_blt(w, box(0, 0, 16, 8, 0, 0), &d.dib, 0, EMF_SRCCOPY, 0);
             emf_set_dibits_to_device(w, 100, 100, 0, 0, 16, 8, &d.dib, 0);
         },
         0,
         {{kCellArray, 2}}},
        {"TRANSPARENTBLT turns the transparent cell colour on and off",
         [](EmfWriter* w) {
             Dib d(8, 8, 24);
             emf_transparent_blt(w, box(0, 0, 80, 80, 8, 8), &d.dib, 0, 0x00FFFFFF);
         },
         0,
         {{kCellArray, 1}, {kTransparent, 2}}},
        {"PLGBLT onto a turned parallelogram in bands of CELL ARRAY",
         [](EmfWriter* w) {
             Dib d(20, 20, 24);
             const EmfPoint pts[3] = {{100, 0}, {200, 100}, {0, 100}};
             emf_plg_blt(w, pts, 0, 0, 20, 20, &d.dib, 0, 0);
         },
         0,
         {{kCellArray, 1}}},
        {"GRADIENTFILL rectangles and a triangle",
         [](EmfWriter* w) {
             const EmfGradientVertex v[4] = {{0, 0, 0xFF00, 0, 0, 0},
                                             {100, 100, 0, 0, 0xFF00, 0},
                                             {200, 0, 0, 0xFF00, 0, 0},
                                             {300, 100, 0, 0xFF00, 0, 0}};
             const std::uint32_t rects[4] = {0, 1, 2, 3};
             emf_gradient_fill(w, v, 4, rects, 2, 0);
             const std::uint32_t tri[3] = {0, 1, 2};
             emf_gradient_fill(w, v, 4, tri, 1, 2);
         },
         0,
         {{kRect, 2}, {kPolygon, 1}, {kInterp, 2}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Converted cv(make_emf(k.draw), k.options);
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        for (const auto& [kind, n] : k.want) EXPECT_EQ(count_of(cv, kind), n) << "kind " << kind;
    }
}

// A 2,000 x 10,000 bitmap is written in two bands of 5,000 rows.
TEST(BitmapRecords, LargeBitmapInTwoBands) {
    Converted cv(make_emf([](EmfWriter* w) {
        Dib d(2000, 10000, 8, 1);
        emf_stretch_dibits(w, box(0, 0, 200, 1000, 2000, 10000), &d.dib, 0, EMF_SRCCOPY);
    }));
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    const auto cells = cv.body(4, 9);
    ASSERT_EQ(cells.size(), 2u);
}

// ALPHABLEND with option 128: the WebCGM alpha 128 / 255 before the bitmap, 1.0 after it.
TEST(BitmapRecords, AlphaBlendWritesTheAlpha) {
    Converted cv(make_emf([](EmfWriter* w) {
                     Dib d(8, 8, 24);
                     emf_alpha_blend(w, box(0, 0, 80, 80, 8, 8), &d.dib, 0, emf_blend_function(128, 0));
                 }),
                 VEXLINE_OPT_BLEND_ALPHA);
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    std::vector<double> alphas;
    for (const Element* e : cv.body(6, 1)) {
        // The SDR's last real: a 32-bit float or a 64-bit double, big-endian.
        const Bytes& p = e->params;
        if (p.size() < 8) continue;
        std::uint64_t u = 0;
        for (std::size_t i = p.size() - 8; i < p.size(); ++i) u = u << 8 | p[i];
        double dv;
        std::memcpy(&dv, &u, sizeof dv);
        std::uint32_t f32 = static_cast<std::uint32_t>(u);
        float fv;
        std::memcpy(&fv, &f32, sizeof fv);
        alphas.push_back(std::fabs(dv - 0.5) < 0.5 ? dv : fv);
    }
    ASSERT_EQ(alphas.size(), 2u);
    EXPECT_NEAR(alphas[0], 128.0 / 255, 1e-5);
    EXPECT_NEAR(alphas[1], 1.0, 1e-6);
    EXPECT_EQ(cv.count(4, 9), 1);
}

// STRETCHDIBITS of an 8-bit w x h bitmap (two colours) with the given source
// box, compression and bits.
Bytes stretch_record(std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::int32_t w,
                     std::int32_t h, std::uint32_t compression, const std::vector<std::uint8_t>& bits) {
    Bytes b;
    const std::uint32_t bmi = 40 + 8,
                        padded = static_cast<std::uint32_t>((bits.size() + 3) & ~std::size_t{3});
    put32(&b, EMF_STRETCHDIBITS);
    put32(&b, 80 + bmi + padded);
    for (std::uint32_t v : {0u, 0u, 100u, 100u}) put32(&b, v);
    for (std::int32_t v : {0, 0, sx, sy, sw, sh}) put32(&b, static_cast<std::uint32_t>(v));
    for (std::uint32_t v :
         {80u, bmi, 80u + bmi, static_cast<std::uint32_t>(bits.size()), 0u, 0x00CC0020u, 100u, 100u})
        put32(&b, v);
    for (std::uint32_t v : {40u, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                            1u | (8u << 16), compression, 0u, 0u, 0u, 2u, 0u, 0x0000FFu, 0x00FF00u})
        put32(&b, v);
    b.insert(b.end(), bits.begin(), bits.end());
    b.resize(80 + bmi + padded, 0);
    return b;
}

// Damaged bitmap and gradient records are passed over; the conversion goes on.
TEST(BitmapRecords, HostileRecordsArePassedOver) {
    const Bytes base = make_emf([](EmfWriter*) {});
    const std::vector<std::uint8_t> plain(16, 1);
    struct Case {
        const char* what;
        Bytes rec;
        int cells;
    };
    Bytes bad_gradient;
    put32(&bad_gradient, EMF_GRADIENTFILL);
    put32(&bad_gradient, 36 + 32 + 8);
    for (std::uint32_t v : {0u, 0u, 10u, 10u, 2u, 1u, 0u}) put32(&bad_gradient, v);
    for (std::uint32_t v : {0u, 0u, 0xFF00u, 0u, 10u, 10u, 0u, 0u}) put32(&bad_gradient, v);
    put32(&bad_gradient, 0);
    put32(&bad_gradient, 7);  // no vertex 7
    const Case cases[] = {
        {"a source box inside the bitmap", stretch_record(0, 0, 4, 4, 4, 4, 0, plain), 1},
        {"a source box outside the bitmap", stretch_record(10, 10, 4, 4, 4, 4, 0, plain), 0},
        {"a source box half outside is cut", stretch_record(2, 0, 4, 4, 4, 4, 0, plain), 1},
        {"RLE8 cut in a run", stretch_record(0, 0, 4, 4, 4, 4, 1, {4, 1, 0, 5, 1}), 1},
        {"RLE8 runs past the block", stretch_record(0, 0, 4, 4, 4, 4, 1, {255, 1, 255, 1, 0, 2, 255, 255}),
         1},
        {"RLE8 of a 4-bit bitmap's height", stretch_record(0, 0, 4, 4, 4, -4, 1, {0, 0, 0, 0}), 1},
        {"a gradient vertex index past the vertices", bad_gradient, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Converted cv(with_records(base, {k.rec}));
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        EXPECT_EQ(cv.count(4, 9), k.cells);
    }
}

// POLYDRAW strokes its figures (or adds them to a path), WIDENPATH makes a
// filled path its stroke in the brush colour, ROP2 writes the blending mode.
TEST(DrawingRecords, PolyDrawWidenPathAndRop2) {
    static const EmfPoint pts[6] = {{10, 10}, {100, 10}, {120, 40}, {80, 80}, {10, 90}, {50, 50}};
    static const std::uint8_t kinds[6] = {
        EMF_PT_MOVETO, EMF_PT_LINETO, EMF_PT_BEZIERTO, EMF_PT_BEZIERTO, EMF_PT_BEZIERTO | EMF_PT_CLOSEFIGURE,
        EMF_PT_MOVETO};
    struct Case {
        const char* what;
        std::function<void(EmfWriter*)> draw;
        int polylines, polygons, escapes;
        int points;  // of the first POLYLINE; -1 not checked
    };
    const Case cases[] = {
        {"POLYDRAW outside a path: one closed figure, the lone move left out",
         [](EmfWriter* w) { emf_poly_draw(w, pts, kinds, 6); }, 1, 0, 0, 1 + 1 + 16 + 1},
        {"POLYDRAW with a point type of no kind is passed over",
         [](EmfWriter* w) {
             static const std::uint8_t bad[2] = {EMF_PT_MOVETO, 0x10 | EMF_PT_LINETO};
             emf_poly_draw(w, pts, bad, 2);
         },
         0, 0, 0, -1},
        {"POLYDRAW with a Bezier run cut short is passed over",
         [](EmfWriter* w) {
             static const std::uint8_t cut[3] = {EMF_PT_MOVETO, EMF_PT_BEZIERTO, EMF_PT_BEZIERTO};
             emf_poly_draw(w, pts, cut, 3);
         },
         0, 0, 0, -1},
        {"POLYDRAW in a path, filled",
         [](EmfWriter* w) {
             emf_begin_path(w);
             emf_poly_draw(w, pts, kinds, 5);
             emf_end_path(w);
             emf_fill_path(w);
         },
         0, 1, 0, -1},
        {"a widened path filled is its stroke",
         [](EmfWriter* w) {
             emf_select_object(w, static_cast<std::uint32_t>(emf_create_pen(w, EMF_PS_SOLID, 8, 0)));
             emf_select_object(w, static_cast<std::uint32_t>(emf_create_brush(w, EMF_BS_SOLID, 0x0000FF, 0)));
             emf_begin_path(w);
             emf_poly_draw(w, pts, kinds, 5);
             emf_end_path(w);
             emf_widen_path(w);
             emf_fill_path(w);
         },
         1, 0, 0, 1 + 1 + 16 + 1},
        {"ROP2 xor, copy, copy: two blending modes written",
         [](EmfWriter* w) {
             emf_set_rop2(w, 7);
             emf_set_rop2(w, 13);
             emf_set_rop2(w, 13);
         },
         0, 0, 2, -1},
        {"RESTOREDC writes the restored operation's blending mode",
         [](EmfWriter* w) {
             emf_save_dc(w);
             emf_set_rop2(w, 9);
             emf_restore_dc(w, -1);
         },
         0, 0, 2, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Converted cv(make_emf(k.draw));
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        const auto lines = cv.body(4, 1);
        EXPECT_EQ(static_cast<int>(lines.size()), k.polylines);
        EXPECT_EQ(cv.count(4, 7), k.polygons);
        EXPECT_EQ(cv.count(6, 1), k.escapes);
        // Integer VDC at 32 bits: eight bytes a point.
        if (k.points >= 0 && !lines.empty()) {
            EXPECT_EQ(static_cast<int>(lines[0]->params.size()), 8 * k.points);
        }
    }
}

// OFFSETCLIPRGN moves the clip: the CLIP RECTANGLE moves by the offset and keeps its size.
TEST(DrawingRecords, OffsetClipRegionMovesTheClip) {
    auto clip_of = [](bool offset) {
        Converted cv(make_emf([offset](EmfWriter* w) {
            emf_intersect_clip_rect(w, {0, 0, 100, 100});
            if (offset) emf_offset_clip_rgn(w, 50, 0);
            emf_select_object(w, EMF_BLACK_BRUSH);
            emf_rectangle(w, {0, 0, 300, 300});
        }));
        EXPECT_EQ(cv.result, 1) << vexline_last_failure().message;
        const auto clips = cv.body(3, 5);
        std::vector<std::int32_t> v;
        if (clips.empty() || clips.back()->params.size() < 16) return v;
        const Bytes& p = clips.back()->params;
        for (std::size_t i = 0; i < 16; i += 4)
            v.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(p[i]) << 24) |
                                                  (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]));
        return v;
    };
    const auto still = clip_of(false), moved = clip_of(true);
    ASSERT_EQ(still.size(), 4u);
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_GT(moved[0], still[0]);
    EXPECT_EQ(moved[2] - moved[0], still[2] - still[0]);
    EXPECT_EQ(moved[1], still[1]);
}

// After the compressed-bits comment the next bitmap's bits are zlib data:
// inflated they are drawn; bits that do not inflate pass the record over.
TEST(BitmapRecords, CompressedBitsAreInflated) {
    const std::vector<std::uint8_t> rle = {4, 1, 0, 0, 4, 0, 0, 0, 4, 1, 0, 0, 4, 0, 0, 1};
    std::vector<std::uint8_t> packed(compressBound(rle.size()));
    uLongf n = packed.size();
    ASSERT_EQ(compress(packed.data(), &n, rle.data(), rle.size()), Z_OK);
    packed.resize(n);
    const Bytes base = make_emf([](EmfWriter* w) {
        const std::int32_t code = EMF_COMMENT_COMPRESSED_BITS;
        emf_comment(w, &code, 4);
    });
    Converted good(with_records(base, {stretch_record(0, 0, 4, 4, 4, 4, 1, packed)}));
    ASSERT_EQ(good.result, 1) << vexline_last_failure().message;
    EXPECT_EQ(good.count(4, 9), 1);
    Converted bad(with_records(base, {stretch_record(0, 0, 4, 4, 4, 4, 1, rle)}));
    ASSERT_EQ(bad.result, 1) << vexline_last_failure().message;
    EXPECT_EQ(bad.count(4, 9), 0);
    EXPECT_EQ(notes_with("inflated"), 1);
}

// A bitmap or text record whose contents do not hold together costs that
// record only: it is passed over with a note (and a log line) and the
// bitmap after it is drawn. A bitmap above 2^26 pixels is dropped with a note.
TEST(BitmapRecords, InconsistentRecordsCostThemselves) {
    const Bytes base = make_emf([](EmfWriter*) {});
    const std::vector<std::uint8_t> plain(16, 1);
    const Bytes good = stretch_record(0, 0, 4, 4, 4, 4, 0, plain);
    Bytes outside = good;
    outside[56] = 0xF0;  // the bits' offset far past the record
    Bytes colours = good;
    colours[80 + 32] = 0x2C;  // 300 colours, two in the record
    colours[80 + 33] = 0x01;
    Bytes text = make_emf([](EmfWriter* w) { emf_ext_text_out_w(w, 10, 10, 0, nullptr, u"ab", 2, nullptr); });
    // The text record alone, its character count beyond the record.
    Bytes text_rec;
    for (std::size_t at = 0; at + 8 <= text.size();) {
        const std::uint32_t type = text[at] | text[at + 1] << 8;
        const std::uint32_t size = text[at + 4] | text[at + 5] << 8 | text[at + 6] << 16;
        if (size == 0) break;
        if (type == EMF_EXTTEXTOUTW)
            text_rec.assign(text.begin() + static_cast<long>(at),
                            text.begin() + static_cast<long>(at + size));
        at += size;
    }
    ASSERT_GT(text_rec.size(), 48u);
    text_rec[44] = 0xFF;  // the emrtext's character count
    text_rec[45] = 0xFF;
    struct Case {
        const char* what;
        Bytes rec;
        const char* note;
    };
    const Case cases[] = {
        {"bits outside the record", outside, "EMR_STRETCHDIBITS passed over"},
        {"a negative width", stretch_record(0, 0, 4, 4, -4, 4, 0, plain), "EMR_STRETCHDIBITS passed over"},
        {"colours beyond the record", colours, "EMR_STRETCHDIBITS passed over"},
        {"more than 2^26 pixels", stretch_record(0, 0, 8193, 8193, 8193, 8193, 1, {0, 1}), "too large"},
        {"characters beyond the record", text_rec, "EMR_EXTTEXTOUTW passed over"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Converted cv(with_records(base, {k.rec, good}));
        ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
        EXPECT_EQ(cv.count(4, 9), 1);  // the good bitmap after it
        EXPECT_EQ(notes_with(k.note), 1);
    }
}

// A record whose damage stops the conversion is named once, by the
// converter's record number (the header is record 1).
TEST(BitmapRecords, DamagedRecordIsNamedOnce) {
    const Bytes base = make_emf([](EmfWriter*) {});
    Bytes line;
    put32(&line, EMF_POLYLINE16);
    put32(&line, 32);
    for (std::uint32_t v : {0u, 0u, 10u, 10u, 0x7FFFFFFFu, 0u}) put32(&line, v);
    Converted cv(with_records(base, {line}));
    EXPECT_EQ(cv.result, 0);
    const VexlineFailure f = vexline_last_failure();
    EXPECT_EQ(f.record, 2u);
    EXPECT_EQ(f.type, static_cast<std::uint32_t>(EMF_POLYLINE16));
    EXPECT_FALSE(std::regex_search(f.message, std::regex("record [0-9]"))) << f.message;
}

// Coordinates that overflow the transform become no number: taken as 0
// with one note, never converted as they stand.
TEST(BitmapRecords, CoordinatesThatAreNoNumbers) {
    Converted cv(make_emf([](EmfWriter* w) {
        const EmfXform x{3e38f, 0, 3e38f, 1, 0, 0};
        emf_set_world_transform(w, &x);
        emf_rectangle(w, {10, -10, 20, 20});
        emf_rectangle(w, {30, -30, 40, 40});
    }));
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    EXPECT_EQ(notes_with("not numbers"), 1);
}

// A gradient triangle whose corners lie at both ends of the coordinates' range: its
// interpolation vectors (the sides from the first corner) are held to the range as its
// corners are, not wrapped round.
TEST(BitmapRecords, AGradientTriangleAcrossTheWholeRange) {
    Converted cv(make_emf([](EmfWriter* w) {
        const EmfGradientVertex v[3] = {{-2000000000, 0, 0xFF00, 0, 0, 0},
                                        {2000000000, 0, 0, 0xFF00, 0, 0},
                                        {0, 2000000000, 0, 0, 0xFF00, 0}};
        const std::uint32_t tri[3] = {0, 1, 2};
        emf_gradient_fill(w, v, 3, tri, 1, 2);
    }));
    ASSERT_EQ(cv.result, 1) << vexline_last_failure().message;
    const auto interp = cv.body(5, 43);
    ASSERT_EQ(interp.size(), 1u);
    const auto polygon = cv.body(4, 7);
    ASSERT_EQ(polygon.size(), 1u);
    const Bytes& corners = polygon[0]->params;  // three VDC points
    const Bytes& p = interp[0]->params;         // the style, then the two sides' vectors
    ASSERT_GE(corners.size(), 24u);
    ASSERT_GE(p.size(), 18u);
    for (int i = 0; i < 4; ++i) {
        const std::int64_t side = std::int64_t{be32(corners, 4 * (i + 2))} - be32(corners, 4 * (i % 2));
        const std::int64_t want = std::clamp<std::int64_t>(side, INT32_MIN, INT32_MAX);
        EXPECT_EQ(be32(p, 2 + 4 * i), want) << "vector value " << i;
    }
    // The first side runs the whole width to the right: its vector does too.
    EXPECT_EQ(be32(p, 2), INT32_MAX);
}

}  // namespace

}  // namespace test_bitmaps
