// Drawing of symbols, pictures and selection rectangles.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/dara_cvt.h"
#include "markups/objects/markup_drawing.h"
#include "markups/objects/markup_symbol.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi_dib_turn.h"
#include "platform/gdi/gdi_emf.h"

namespace {

// The 16 standard colours of 4-bit bitmaps, in their customary order.
constexpr std::uint32_t kStandard16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                           0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                           0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};  // 0xRRGGBB

gdi_rgbquad quad(std::uint32_t rrggbb) {
    return {static_cast<std::uint8_t>(rrggbb & 0xFF), static_cast<std::uint8_t>((rrggbb >> 8) & 0xFF),
            static_cast<std::uint8_t>((rrggbb >> 16) & 0xFF), 0};
}

// The view rotation as 0, 90, 180 or 270.
int quarter(float degrees) {
    if (!std::isfinite(degrees)) return 0;
    long q = std::lround(std::fmod(degrees, 360.0f));
    if (q < 0) q += 360;
    return q == 90 || q == 180 || q == 270 ? static_cast<int>(q) : 0;
}

// A memory context holding a bitmap of its own, freed with it.
struct MemoryBitmap {
    gdi_dc* dc = nullptr;
    gdi_obj bitmap = 0, old = 0;
    MemoryBitmap(gdi_dc* target, int w, int h) {
        dc = gdi_create_compatible_dc(target);
        bitmap = dc ? gdi_create_compatible_bitmap(target, w, h) : 0;
        old = bitmap ? gdi_select_object(dc, bitmap) : 0;
    }
    ~MemoryBitmap() {
        if (old) gdi_select_object(dc, old);
        if (bitmap) gdi_delete_object(bitmap);
        if (dc) gdi_delete_dc(dc);
    }
    bool ok() const { return old != 0; }
};

bool frame_rect(gdi_dc* dc, const gdi_rect& r, gdi_obj pen) {
    MarkupDcObjects objs(dc);
    if (!objs.Select(pen) || !objs.Select(gdi_create_hollow_brush())) return false;
    return gdi_rectangle(dc, r.left, r.top, r.right, r.bottom) != 0;
}

// The client rectangle of a markup; false when a corner is out of range.
bool client_rect(MarkupHost& host, const CMarkupObj& m, gdi_rect* r) {
    gdi_point a, b;
    if (!MarkupToClient(host, m.x0, m.y0, &a) || !MarkupToClient(host, m.x1, m.y1, &b)) return false;
    *r = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    return true;
}

}  // namespace

// The whole file when it holds a readable enhanced metafile, every record checked.
bool MarkupReadWholePicture(const std::u16string& name, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(cvt_to_utf8(name), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > (std::streamoff{1} << 30)) return false;
    in.seekg(0);
    bytes->resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) return false;
    EmfReader reader;
    bool ok = emf_reader_open_memory(&reader, bytes->data(), bytes->size()) == EMF_OK &&
              emf_reader_walk(&reader) >= 0;
    emf_reader_close(&reader);
    return ok;
}

bool MarkupBitmapToDib(const MarkupBitmap& b, MarkupDib* out) {
    const int bpp = b.bits_per_pixel;
    if (b.width <= 0 || b.height <= 0 || b.planes != 1) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    const std::int64_t w = b.width, h = b.height;
    const std::int64_t used = (w * bpp + 7) / 8;
    if (b.row_bytes < used ||
        static_cast<std::int64_t>(b.row_bytes) * h > static_cast<std::int64_t>(b.bits.size()))
        return false;
    const int depth = bpp == 16 ? 24 : bpp;  // 5-5-5 rows widened to 24 bits
    const std::int64_t row = (w * depth + 31) / 32 * 4;
    if (row * h > (std::int64_t{1} << 28)) return false;
    out->width = b.width;
    out->height = b.height;
    out->bit_count = depth;
    out->row_bytes = row;
    // Every row moved to the padded length, whatever the depth.
    out->bits.assign(static_cast<std::size_t>(row * h), 0);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* s = b.bits.data() + y * b.row_bytes;
        std::uint8_t* d = out->bits.data() + y * row;
        if (bpp == 16) {
            for (std::int64_t x = 0; x < w; ++x) {
                const unsigned v = s[2 * x] | (unsigned{s[2 * x + 1]} << 8);
                const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, bl = v & 31;
                d[3 * x] = static_cast<std::uint8_t>((bl << 3) | (bl >> 2));
                d[3 * x + 1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
                d[3 * x + 2] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
            }
        } else {
            std::copy(s, s + used, d);
        }
    }
    out->palette.clear();
    if (bpp == 1) {
        out->palette = {quad(0x000000), quad(0xFFFFFF)};
    } else if (bpp == 4) {
        for (std::uint32_t c : kStandard16) out->palette.push_back(quad(c));
    } else if (bpp == 8) {
        for (std::uint32_t i = 0; i < 256; ++i) out->palette.push_back(quad(i * 0x010101u));
    }
    return true;
}

// ---- symbols ----

namespace {

// A symbol's bitmap no larger than this (its bits and its pixels in a memory
// context together) keeps the image it was drawn from, while the images all
// symbols keep stay within kKeptImagesBytes (10,000 symbols of a list could
// otherwise keep gigabytes); kImageBytes is what an image holds besides.
constexpr std::size_t kKeptImageBytes = std::size_t{256} << 10;
constexpr std::size_t kKeptImagesBytes = std::size_t{16} << 20;
constexpr std::size_t kImageBytes = 2048;
std::atomic<std::size_t> g_kept_images_bytes{0};

}  // namespace

struct CMarkupSymbolObj::Image {
    MarkupBitmap bitmap;  // as it was when the image was made
    int turn = 0;
    int width = 0, height = 0;
    std::unique_ptr<MemoryBitmap> pixels;
    std::size_t kept_bytes = 0;  // counted in g_kept_images_bytes while it is kept
};

std::size_t MarkupSymbolImagesBytes() {
    return g_kept_images_bytes.load(std::memory_order_relaxed);
}

void CMarkupSymbolObj::ImageDeleter::operator()(Image* image) const {
    if (image) g_kept_images_bytes.fetch_sub(image->kept_bytes, std::memory_order_relaxed);
    delete image;
}

namespace {

// The bitmap's pixels at the quarter turn `turn` in a memory context compatible with `dc`; null when
// they cannot be had.
std::unique_ptr<CMarkupSymbolObj::Image> symbol_image(gdi_dc* dc, const MarkupBitmap& bitmap, int turn) {
    MarkupDib dib;
    if (!MarkupBitmapToDib(bitmap, &dib)) return nullptr;
    int bw = dib.width, bh = dib.height;
    const std::uint8_t* bits = dib.bits.data();
    std::unique_ptr<std::uint8_t, decltype(&std::free)> turned(nullptr, &std::free);
    if (turn == 90 || turn == 270) {
        turned.reset(RotateDib90(bw, bh, dib.bit_count, bits, false));
        if (!turned) return nullptr;
        std::swap(bw, bh);
        bits = turned.get();
    }
    const gdi_bitmap_info info{bw, -bh, dib.bit_count, dib.palette.empty() ? nullptr : dib.palette.data(),
                               static_cast<int>(dib.palette.size())};
    auto image = std::make_unique<CMarkupSymbolObj::Image>();
    image->turn = turn;
    image->width = bw;
    image->height = bh;
    image->pixels = std::make_unique<MemoryBitmap>(dc, bw, bh);
    if (!image->pixels->ok()) return nullptr;
    // A half turn reads the rows from the far corner: mirrored across both ways.
    const bool half = turn == 180 || turn == 270;
    const int copied =
        half ? gdi_stretch_dib_bits(image->pixels->dc, 0, 0, bw, bh, bw, bh, -bw, -bh, bits, &info,
                                    GDI_SRCCOPY)
             : gdi_stretch_dib_bits(image->pixels->dc, 0, 0, bw, bh, 0, 0, bw, bh, bits, &info, GDI_SRCCOPY);
    if (!copied) return nullptr;
    return image;
}

// The symbol's image on the client rectangle: stretched or tiled, white keyed out when transparent.
// On a raster context the image drawn last is drawn from again while the bitmap and the turn stay the
// same (the same pixels: those of the same bits at the same turn).
bool draw_symbol_image(MarkupHost& host, gdi_dc* dc, const CMarkupSymbolObj& s, const gdi_rect& r) {
    if (!s.bitmap) return false;
    const int turn = quarter(host.EffectiveRotation());
    const std::int64_t rw = std::int64_t{r.right} - r.left, rh = std::int64_t{r.bottom} - r.top;
    if (rw <= 0 || rh <= 0) return false;
    const bool raster = gdi_dc_has_pixels(dc);
    std::unique_ptr<CMarkupSymbolObj::Image> fresh;
    const CMarkupSymbolObj::Image* image = s.drawn_image.get();
    if (!raster || !image || image->turn != turn || image->bitmap != *s.bitmap) {
        fresh = symbol_image(dc, *s.bitmap, turn);
        if (!fresh) return false;
        image = fresh.get();
        // The kept image no longer matches the bitmap or the turn: it goes now,
        // whether or not this one is kept in its place.
        if (raster) s.drawn_image.reset();
    }
    const int bw = image->width, bh = image->height;
    gdi_dc* const mem = image->pixels->dc;
    const int old_mode = gdi_set_stretch_blt_mode(dc, GDI_COLORONCOLOR);
    bool ok = true;
    auto put = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int sw, int sh) {
        if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
        const int X = static_cast<int>(x), Y = static_cast<int>(y), W = static_cast<int>(w),
                  H = static_cast<int>(h);
        ok &= (s.transparent ? gdi_transparent_blt(dc, X, Y, W, H, mem, 0, 0, sw, sh, gdi_rgb(255, 255, 255))
                             : gdi_stretch_blt(dc, X, Y, W, H, mem, 0, 0, sw, sh, GDI_SRCCOPY)) != 0;
    };
    if (ok && !s.tiled) {
        put(r.left, r.top, rw, rh, bw, bh);
    } else if (ok && (turn == 0 || turn == 180)) {
        // Square tiles of the width from the top down; the last one cut.
        // Only the tiles that meet the clip are drawn.
        const std::int64_t t = std::max<std::int64_t>(1, rw);
        const gdi_rect clip = MarkupClipBox(host, dc);
        const bool across = r.left < clip.right && clip.left < r.right;
        const std::int64_t from = std::max<std::int64_t>(0, std::int64_t{clip.top} - r.top) / t * t;
        const std::int64_t end = std::min<std::int64_t>(rh, std::int64_t{clip.bottom} - r.top);
        for (std::int64_t y = from; across && y < end && ok; y += t) {
            const std::int64_t h = std::min(t, rh - y);
            const int rows = h == t ? bh : static_cast<int>(h * bh / t);
            put(r.left, r.top + y, t, h, bw, std::max(1, rows));
        }
    } else if (ok) {
        // Square tiles of the height from the left; the last one cut.
        const std::int64_t t = std::max<std::int64_t>(1, rh);
        const gdi_rect clip = MarkupClipBox(host, dc);
        const bool across = r.top < clip.bottom && clip.top < r.bottom;
        const std::int64_t from = std::max<std::int64_t>(0, std::int64_t{clip.left} - r.left) / t * t;
        const std::int64_t end = std::min<std::int64_t>(rw, std::int64_t{clip.right} - r.left);
        for (std::int64_t x = from; across && x < end && ok; x += t) {
            const std::int64_t w = std::min(t, rw - x);
            const int cols = w == t ? bw : static_cast<int>(w * bw / t);
            put(r.left + x, r.top, w, t, std::max(1, cols), bh);
        }
    }
    if (old_mode) gdi_set_stretch_blt_mode(dc, old_mode);
    const std::size_t bytes =
        s.bitmap->bits.size() + std::size_t{4} * static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    if (fresh && raster && ok && bytes <= kKeptImageBytes) {
        const std::size_t counted = bytes + kImageBytes;
        if (g_kept_images_bytes.fetch_add(counted, std::memory_order_relaxed) + counted <= kKeptImagesBytes) {
            fresh->kept_bytes = counted;
            fresh->bitmap = *s.bitmap;
            s.drawn_image.reset(fresh.release());
        } else {
            g_kept_images_bytes.fetch_sub(counted, std::memory_order_relaxed);
        }
    }
    return ok;
}

}  // namespace

bool CMarkupSymbolObj::Draw(MarkupHost& host, gdi_dc* dc, bool outline) {
    gdi_rect r;
    if (!dc || !client_rect(host, *this, &r)) return false;
    if (outline) return frame_rect(dc, r, MarkupDottedPen(1, line_color));
    const bool drawn = draw_symbol_image(host, dc, *this, r);
    if (hyperlink && MarkupLinkShown(host, dc)) frame_rect(dc, r, MarkupLinkPen());
    return drawn;
}

// ---- pictures ----

bool CMarkupPictureObj::Draw(MarkupHost& host, gdi_dc* dc, bool outline) {
    gdi_rect r;
    if (!dc || !client_rect(host, *this, &r)) return false;
    // A hyperlinked picture is drawn in every mode, as a symbol is; its red
    // frame shows over it in markup mode only.
    const bool link_frame = !outline && hyperlink && MarkupLinkShown(host, dc);
    if (outline || file_name.empty()) {
        // No picture to draw: the frame is all there is, the link's only in markup mode.
        if (!outline && hyperlink && !link_frame) return false;
        return frame_rect(dc, r, link_frame ? MarkupLinkPen() : MarkupDottedPen(1, line_color));
    }
    const gdi_obj white = gdi_get_stock_object(GDI_WHITE_BRUSH);
    if (!gdi_fill_rect(dc, &r, white)) return false;
    std::vector<std::uint8_t> bytes;
    if (MarkupReadWholePicture(file_name, &bytes)) {  // else the white rectangle stays
        // Turned with the view, as symbols are: a turn of 90 degrees shows
        // the picture's top along the rectangle's left edge.
        std::string message;
        gdi_play_enh_metafile(dc, bytes.data(), bytes.size(), &message, &r,
                              quarter(host.EffectiveRotation()) / 90);
    }
    if (link_frame) frame_rect(dc, r, MarkupLinkPen());
    return true;
}

// ---- selection rectangles ----

bool CMarkupSelRectObj::Draw(MarkupHost& host, gdi_dc* dc, bool) {
    if (!dc || MarkupIsPrinter(dc)) return false;
    gdi_point p0, p1;
    if (!MarkupToClient(host, x0, y0, &p0) || !MarkupToClient(host, x1, y1, &p1)) return false;
    MarkupDcObjects objs(dc);
    if (!objs.Select(MarkupDottedPen(1, line_color))) return false;
    if (clicks > 1) {
        // One dot in every fourth pixel of every fourth row, black on grey, XOR.
        static const std::uint8_t rows[8 * 4] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // A one-bit pattern takes the text colour (black) for its clear bits
        // and the background colour (grey) for its set ones: XORed, only the
        // dots change the picture under the area.
        const gdi_rgbquad colours[2] = {quad(0x000000), quad(0x7F7F7F)};
        const gdi_bitmap_info info{8, -8, 1, colours, 2};
        const gdi_obj pattern = gdi_create_dib(&info, rows);
        const gdi_obj brush = pattern ? gdi_create_pattern_brush(pattern) : 0;
        if (pattern) gdi_delete_object(pattern);
        if (!objs.Select(brush)) return false;
        const gdi_color old_text = gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
        const gdi_color old_bk = gdi_set_bk_color(dc, gdi_rgb(127, 127, 127));
        const int old_rop = gdi_set_rop2(dc, GDI_R2_XORPEN);
        const gdi_rect c = host.ClientRect();
        const gdi_rect r{std::max(std::min(p0.x, p1.x), c.left), std::max(std::min(p0.y, p1.y), c.top),
                         std::min(std::max(p0.x, p1.x), c.right), std::min(std::max(p0.y, p1.y), c.bottom)};
        bool ok = true;
        if (r.left < r.right && r.top < r.bottom)
            ok = gdi_rectangle(dc, r.left, r.top, r.right, r.bottom) != 0;
        if (old_rop) gdi_set_rop2(dc, old_rop);
        gdi_set_bk_color(dc, old_bk);
        gdi_set_text_color(dc, old_text);
        return ok;
    }
    if (kind == kPrintSection) {
        const gdi_point line[2] = {p0, p1};
        return gdi_polyline(dc, line, 2) != 0;
    }
    const gdi_point v[2] = {{p0.x, MarkupClamp(std::int64_t{p0.y} + 10)},
                            {p0.x, MarkupClamp(std::int64_t{p0.y} - 10)}};
    const gdi_point h[2] = {{MarkupClamp(std::int64_t{p0.x} + 10), p0.y},
                            {MarkupClamp(std::int64_t{p0.x} - 10), p0.y}};
    return gdi_polyline(dc, v, 2) != 0 && gdi_polyline(dc, h, 2) != 0;
}
