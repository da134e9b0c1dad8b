// The kept drawing of the markup list (see markup_layer.h).
#include "markups/editor/markup_layer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/huge_pages.h"
#include "markups/archive/markup_exceptions.h"
#include "markups/archive/markup_list.h"
#include "markups/editor/markup_tool.h"
#include "markups/markup_host.h"
#include "markups/objects/markup_obj.h"

namespace {

// Takes the list's bytes as a save writes them and compares them with the
// bytes kept, as they come: no second copy of them is made (its fresh pages
// cost more than the comparing).
class SameBytesSink : public MarkupByteSink {
public:
    explicit SameBytesSink(const std::vector<std::uint8_t>& kept) : kept_(kept) {}
    void Write(const void* data, std::size_t n) override {
        if (!same_) return;
        same_ = n <= kept_.size() - at_ && (n == 0 || std::memcmp(kept_.data() + at_, data, n) == 0);
        at_ += n;
    }
    bool Same() const { return same_ && at_ == kept_.size(); }

private:
    const std::vector<std::uint8_t>& kept_;
    std::size_t at_ = 0;
    bool same_ = true;
};

}  // namespace

namespace {

// The spans of one drawing's wide lines at most (a thousand markups keep about two megabytes);
// the memo holds those of two drawings.
constexpr std::size_t kMemoBytes = std::size_t{16} << 20;

}  // namespace

bool MarkupLayer::View::operator==(const View& o) const {
    for (int i = 0; i < 3; ++i)
        if (p[i].x != o.p[i].x || p[i].y != o.p[i].y) return false;
    return rotation == o.rotation && view_rotation == o.view_rotation && mm_per_unit == o.mm_per_unit &&
           factor == o.factor && mm_pixels == o.mm_pixels && dpi == o.dpi;
}

MarkupLayer::View MarkupLayer::ViewOf(MarkupHost& host) {
    View v{};
    v.p[0] = host.VdcToClient(0, 0);
    v.p[1] = host.VdcToClient(1000, 0);
    v.p[2] = host.VdcToClient(0, 1000);
    v.rotation = host.EffectiveRotation();
    v.view_rotation = host.ViewRotation();
    v.mm_per_unit = host.MmPerUnit();
    v.factor = host.MeasurementFactor();
    v.mm_pixels = host.MmLengthToPixels(1000);
    v.dpi = host.ScreenDpiY();
    return v;
}

MarkupLayer::~MarkupLayer() {
    Forget();
}

void MarkupLayer::Forget() {
    if (drawn_) gdi_delete_dc(drawn_);
    drawn_ = nullptr;
    gdi_delete_span_memo(memo_);
    memo_ = nullptr;
    std::vector<std::uint32_t>().swap(picture_);
    std::vector<std::uint8_t>().swap(markups_);
    valid_ = false;
}

// The list's bytes, as a markup file or the clipboard holds them; false when they cannot be had.
bool MarkupLayer::Bytes(CMarkupTool& tool, MarkupHost& host, std::vector<std::uint8_t>& out) {
    out.clear();
    try {
        // Room for a few hundred bytes a markup and a figure's vertices at once: grown a doubling
        // at a time, the bytes of 10,000 texts touched twice their size in fresh pages. Room not
        // written costs no page.
        constexpr std::size_t kBytesAMarkup = 256;
        std::size_t room = tool.markups.size() * kBytesAMarkup;
        // A figure told by its class record (a look-up, where a cast searches the class tree).
        for (const auto& m : tool.markups)
            if (m && m->GetRuntimeClass()->id == MarkupClassId::Poly)
                room += std::size_t{8} *
                        static_cast<std::size_t>(std::max(0, static_cast<const CMarkupPolyObj&>(*m).count));
        out.reserve(std::max(out.capacity(), room));
        MarkupMemorySink sink(&out);
        MarkupArchive ar(&sink, &host);
        SerializeMarkupList(ar, tool.markups);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const MarkupException&) {
        return false;
    }
    return true;
}

bool MarkupLayer::SameBytes(CMarkupTool& tool, MarkupHost& host) const {
    try {
        SameBytesSink sink(markups_);
        MarkupArchive ar(&sink, &host);
        SerializeMarkupList(ar, tool.markups);
        return sink.Same();
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const MarkupException&) {
        return false;
    }
}

bool MarkupLayer::Draw(CMarkupTool& tool, MarkupHost& host, gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = dc ? gdi_dc_pixels(dc, &w, &h, &stride) : nullptr;
    if (!px || w <= 0 || h <= 0 || stride != w) {
        Forget();
        tool.Draw(host, dc, true);
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const View view = ViewOf(host);
    bool same = valid_ && w == width_ && h == height_ && view == view_ && picture_.size() == count &&
                SameBytes(tool, host) && std::memcmp(picture_.data(), px, count * sizeof *px) == 0;
    if (same) same = gdi_bit_blt(dc, 0, 0, w, h, drawn_, 0, 0, GDI_SRCCOPY) != 0;
    if (!same) {
        valid_ = false;
        bool keep = true;
        try {
            if (picture_.capacity() < count) {
                // A page's pixels, copied whole at once: in large pages.
                std::vector<std::uint32_t>().swap(picture_);
                picture_.reserve(count);
                advise_huge_pages(picture_.data(), count * sizeof *px);
            }
            picture_.assign(px, px + count);
        } catch (const std::bad_alloc&) {
            keep = false;
        }
        // The lines met in the drawing before and drawn again the same are painted from their spans.
        // While the view moves drawing after drawing (a pan, the notches of a zoom) no line is met
        // again: those drawings keep nothing, and the first at a view after a still one keeps them
        // for the edits that may follow. The first drawing of all keeps nothing either.
        const bool moved = !(memo_seen_ && view == memo_view_ && w == memo_width_ && h == memo_height_);
        const bool keep_spans = !(moved && memo_moved_);
        if (keep_spans) {
            if (!memo_) memo_ = gdi_create_span_memo(kMemoBytes);
            gdi_span_memo_next_drawing(memo_);
            gdi_set_span_memo(dc, memo_);
        }
        memo_seen_ = true, memo_moved_ = moved, memo_view_ = view, memo_width_ = w, memo_height_ = h;
        {
            struct Detach {  // the memo is taken off the context however the drawing ends
                gdi_dc* dc;
                ~Detach() { gdi_set_span_memo(dc, nullptr); }
            } detach{dc};
            tool.DrawList(host, dc, true);
        }
        // The bytes as the drawing leaves them: a text's first drawing settles the box it keeps.
        keep = keep && Bytes(tool, host, markups_);
        if (keep && drawn_) {
            int dw = 0, dh = 0;
            if (!gdi_dc_pixels(drawn_, &dw, &dh, nullptr) || dw != w || dh != h) {
                gdi_delete_dc(drawn_);
                drawn_ = nullptr;
            }
        }
        // The first drawing at a size is kept in a context made as a copy of it (not painted
        // white first only to be copied over); the drawings after it are copied into that one.
        bool copied = false;
        if (keep && !drawn_) copied = (drawn_ = gdi_create_image_dc_copy(dc)) != nullptr;
        if (keep && drawn_ && (copied || gdi_bit_blt(drawn_, 0, 0, w, h, dc, 0, 0, GDI_SRCCOPY))) {
            view_ = view;
            width_ = w, height_ = h;
            valid_ = true;
        } else {
            Forget();
        }
    }
    tool.DrawOverList(host, dc, true);
    return same;
}
