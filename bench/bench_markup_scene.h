// The markups' benchmark scene: 1,000 markups of mixed classes (lines and
// arrows, rectangles and ellipses, polylines of 50 vertices, turned two-line
// texts, symbols) spread over a 1600 x 1200 page of the fake markup host.
// Shared by lumbrel_markup_bench and lumbrel_markup_pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"
#include "platform/gdi/gdi.h"

namespace bench_markups {

// Builds one repeatable population of markups for drawing and hit testing. The constructor sets
// the host's view, then makes kCount objects in a single loop: remainders of the index pick the
// class and its styles, while a seeded generator supplies places and sizes. The five classes come
// interleaved, 200 of each, and code using the scene walks the vector itself, passing the member
// host to the markups' calls.
inline constexpr int kWidth = 1600, kHeight = 1200, kCount = 1000;

// The picture (0, 0) .. (400, 300) on the client: 4 pixels a unit, 1 mm a unit.
// `seed` draws other places and sizes; `all_line_types` gives the markups the
// line types in turn (solid, dashes, dots, waves, zig-zags) instead of solid.
struct Scene {
    FakeMarkupHost host{kWidth, kHeight};
    std::vector<std::unique_ptr<CMarkupObj>> markups;  // oldest first
    int lines = 0, rects = 0, polys = 0, texts = 0, symbols = 0;

    explicit Scene(unsigned seed = 1234, bool all_line_types = false) {
        host.SetView(0, 0, 400, 300);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> x(10, 390), y(10, 290), d(-30, 30), unit(0, 1);
        auto symbol_bits = [] {
            auto b = std::make_unique<MarkupBitmap>();
            b->width = b->height = 32;
            b->bits_per_pixel = 24;
            b->row_bytes = 96;
            for (int r = 0; r < 32; ++r)
                for (int c = 0; c < 32; ++c) {
                    // Squares of 8 pixels, green where the two block indices add to an even
                    // number, else white: column 0 of row 0 is green, column 8 white.
                    const bool on = (r / 8 + c / 8) % 2 == 0;
                    b->bits.insert(b->bits.end(),
                                   {std::uint8_t(on ? 0 : 255), 255, std::uint8_t(on ? 0 : 255)});
                }
            return b;
        };
        for (int i = 0; i < kCount; ++i) {
            // Each draw from rng moves the sequence on, so adding or dropping one in a case below
            // changes the markups made after it.
            const float ax = x(rng), ay = y(rng);
            std::unique_ptr<CMarkupObj> m;
            switch (i % 5) {
                case 0: {
                    auto r = std::make_unique<CMarkupRectObj>();
                    r->shape = i % 2 ? CMarkupRectObj::kArrow : CMarkupRectObj::kLine;
                    // i is a multiple of 5 here, so this gives 0 to the lines (even i) and 5 to
                    // the arrows (odd i).
                    r->arrow_type = i % 10;
                    r->x1 = ax + d(rng);
                    r->y1 = ay + d(rng);
                    m = std::move(r);
                    ++lines;
                    break;
                }
                case 1: {
                    auto r = std::make_unique<CMarkupRectObj>();
                    r->shape = i % 2 ? CMarkupRectObj::kRectangle : CMarkupRectObj::kEllipse;
                    r->x1 = ax + d(rng);
                    r->y1 = ay + d(rng);
                    if (i % 3 == 0)
                        r->fill_flags = kFillOn | kFillTranslucent, r->fill_color = gdi_rgb(255, 255, 0);
                    m = std::move(r);
                    ++rects;
                    break;
                }
                case 2: {
                    auto p = std::make_unique<CMarkupPolyObj>();
                    float px = ax, py = ay;
                    for (int k = 0; k < 50; ++k) {
                        p->AddPoint({px, py});
                        // Steps of 2 to 4 units make the 49 sides span 98 to 196 across, so a
                        // polyline begun near the right edge runs out of the view.
                        px += 2 + 2 * unit(rng);
                        py += 4 * unit(rng) - 2;
                    }
                    p->arrow_type = 4;
                    m = std::move(p);
                    ++polys;
                    break;
                }
                case 3: {
                    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{ax, ay},
                                                              u"Inspect valve\r\nsee sheet 4");
                    t->font_size = 10;
                    t->rotation = static_cast<float>((i * 37) % 360);
                    t->background = i % 2;
                    t->flags = 1;
                    t->connecting_line = i % 3;
                    t->arrow_point = {ax + d(rng), ay + d(rng)};
                    m = std::move(t);
                    ++texts;
                    break;
                }
                default: {
                    auto s = std::make_unique<CMarkupSymbolObj>(MarkupPoint{ax, ay}, symbol_bits());
                    // 8 units at 4 pixels a unit make 32 pixels, the bitmap's own size.
                    s->x1 = ax + 8;
                    s->y1 = ay + 8;
                    s->transparent = i % 2;
                    // True for i = 4, 24, 44 and so on, all even, so no tiled symbol is also
                    // transparent.
                    s->tiled = i % 4 == 0;
                    m = std::move(s);
                    ++symbols;
                    break;
                }
            }
            // Polylines took their start from AddPoint and texts from the constructor; the
            // default-constructed lines and rectangles get their first corner only here.
            if (i % 5 != 2 && i % 5 != 3) {
                m->x0 = ax;
                m->y0 = ay;
            }
            m->line_width = 1 + i % 5;
            // The quotient advances once per round of five, so each class meets all seven types: i
            // = 0 to 4 give 0, 5 to 9 give 1, and 35 starts over.
            if (all_line_types) m->line_type = (i / 5) % 7;
            m->line_color = gdi_rgb(i * 7 % 256, i * 13 % 256, i * 29 % 256);
            markups.push_back(std::move(m));
        }
    }
};

}  // namespace bench_markups
