// The markup archive reader, from memory, against the fake markup host: the
// input is read as a markup file is read, within the bounds a file may hold
// (measured on the host's picture), as a markup list (pictures into files of
// a scratch folder);
// what was read is written back, read again and written once more, which must
// give the same bytes when no picture is in the list; then, for a list read
// whole (a refused file ends the input), every markup's handles, bounds,
// hotspot outline, clone, drags and move run on a small view, and every markup
// is drawn (plain and outline, in markup mode, on a raster context, turned by
// 90 and 180 degrees, and on a printer's recording context).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "markups/archive/markup_list.h"
#include "markups/testing/fake_host.h"

namespace {

std::string folder() {
    static const std::string f = [] {
        const std::string base = fuzz_scratch_folder();
        if (base.empty()) return std::string();
        const std::string sub = base + "/markups";
        std::error_code ec;
        std::filesystem::create_directories(sub, ec);
        return ec ? std::string() : sub;
    }();
    return f;
}

void empty_folder(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e.path(), ec);
}

bool has_picture(const MarkupList& list) {
    for (const auto& m : list)
        if (m && m->GetRuntimeClass()->id == MarkupClassId::Picture) return true;
    return false;
}

void exercise(FakeMarkupHost& host, CMarkupObj& m) {
    const int handles = m.GetHandleCount();
    for (int n = 0; n <= std::min(handles, 8) + 1; ++n) {
        m.GetHandlePoint(host, n);
        m.GetHandleRect(host, n);
        m.GetHandleCursor(n);
    }
    m.GetBoundingRect(host);
    int kind = 0;
    m.GetHotspotPoints(host, &kind);
    m.HitTest(host, {10, 10});
    m.IsOpenShape();
    m.Invalidate(host);
    const gdi_surface_desc raster{64, 48, 96, 96, 0, 0}, printer{64, 48, 96, 96, 0, 1};
    if (gdi_dc* dc = gdi_create_image_dc(&raster)) {
        for (float turn : {0.0f, 90.0f, 180.0f}) {
            host.geometry.rotation = turn;
            m.Draw(host, dc, false);
            m.Draw(host, dc, true);
            m.HitTest(host, {30, 20});
        }
        host.geometry.rotation = 0;
        gdi_delete_dc(dc);
    }
    if (gdi_dc* dc = gdi_create_recording_dc(&printer)) {
        m.Draw(host, dc, false);
        gdi_delete_dc(dc);
    }
    std::unique_ptr<CMarkupObj> c = m.Clone();
    for (int n = 1; n <= 6; ++n)
        c->DragHandle(host, nullptr, n, {5, 5}, {9, 12}, n == 2 ? kMarkupKeyShift : 0);
    c->MoveBy(host, nullptr, 1.5f, -2.5f);
    if (m.GetRuntimeClass()->id == MarkupClassId::Rect) {
        CMarkupRectObj::MakeWavyLine(host, m.x0, m.y0, m.x1, m.y1);
        CMarkupRectObj::MakeZigZagLine(host, m.x0, m.y0, m.x1, m.y1);
        CMarkupObj::MakeArrowhead(CMarkupObj::GetArrowFill(m.arrow_type), m.x0, m.y0, m.x1, m.y1,
                                  m.line_width);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const int objects = gdi_live_objects();
    const std::string dir = folder();
    {
        FakeMarkupHost host(64, 48, dir);
        host.geometry.scale = 0.5;
        MarkupList list;
        bool whole = true;
        try {
            ReadMarkupBytes(data, size, list, &host, true);
        } catch (const MarkupException&) {
            whole = false;
        }
        if (whole) {
            try {
                const std::vector<std::uint8_t> once = WriteMarkupBytes(list, &host);
                MarkupList again;
                ReadMarkupBytes(once.data(), once.size(), again, &host);
                const std::vector<std::uint8_t> twice = WriteMarkupBytes(again, &host);
                if (!has_picture(list) && once != twice) {
                    std::fprintf(stderr, "fuzz_markup_archive: a list written back reads as another list\n");
                    std::abort();
                }
            } catch (const MarkupException& e) {
                std::fprintf(stderr, "fuzz_markup_archive: a list read whole cannot be written back: %s\n",
                             e.what());
                std::abort();
            }
        }
        // A refused file ends the input, as it ends a restore: what was read
        // before the refusal is never drawn.
        if (whole)
            for (const auto& m : list)
                if (m) exercise(host, *m);
    }
    empty_folder(dir);
    fuzz_expect_same(static_cast<std::size_t>(objects), static_cast<std::size_t>(gdi_live_objects()),
                     "drawing objects", "markup archive");
    return 0;
}
