// The viewer's drawing run with the hotspot store: the input, in either
// encoding, is drawn by render_run into a white 200 x 200 pixel bitmap with
// every picture chosen, the application structures collected (objects
// without a region take a shape per primitive), then the objects are
// outlined, hovered with their tips and clicked (links refused or recorded,
// never opened).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/dara_mem.h"
#include "control/render/app_structures.h"
#include "control/render/render_run.h"
#include "devices/screen/win_device.h"
#include "fuzz/fuzz_support.h"
#include "platform/gdi/gdi.h"
#include "platform/shell/shell_open.h"

namespace {

constexpr int kPixels = 200;

struct Site final : CAppStructuresSite {
    gdi_dc* dc = nullptr;
    double window[4] = {1, 1, 0, 0};
    double extent[4] = {1, 1, 0, 0};
    QelvonViewGeometry view_geometry() override {
        QelvonViewGeometry g;
        for (int i = 0; i < 4; i++) g.view[i] = window[i];
        g.width = g.height = g.client_height = kPixels;
        return g;
    }
    void run_extent(double e[4]) override {
        for (int i = 0; i < 4; i++) e[i] = extent[i];
    }
    gdi_dc* client_dc() override { return dc; }
    int show_hotspots() override { return 0; }
    int implicit_regions() override { return 1; }
    void object_selector(long* kind, std::u16string* id, long* behaviour) override {
        *kind = 4;
        id->assign(1, u'a');  // (a literal assigned trips a false -Wrestrict of g++ 12)
        *behaviour = 1;
    }
    int track_menu(const std::vector<QelvonMenuItem>& items, int, int) override {
        return items.size() > 1 ? items[1].command : 0;
    }
    std::u16string document_path() override { return u"/fuzz/doc.cgm"; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    win_init_device();
    shell_set_open_recorder([](const std::string&, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::string path = fuzz_write_scratch("render.cgm", data, size);
    if (path.empty()) return 0;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int objects = gdi_live_objects();
    // Not the file descriptors: the faces a text or a tip box opens stay in
    // the font cache for the process.

    const gdi_surface_desc desc{kPixels, kPixels, 96, 96, 0, 0};
    Site site;
    site.dc = gdi_create_image_dc(&desc);
    if (!site.dc) return 0;
    win_host host{};
    host.target = site.dc;
    RenderParams params{};
    params.host = &host;
    params.relative = 1;
    params.window_right = params.window_top = 1;
    params.h_align = params.v_align = 1;
    params.background = 1;
    params.zoom = 1;
    params.extent_out = site.extent;
    params.window_out = site.window;
    params.message = fuzz_drop_message;
    const int sizes[2] = {kPixels, kPixels}, dpi[2] = {96, 96};
    {
        CAppStructures store(&site);
        CAppStructures::SetCurrent(&store);
        render_run(path.c_str(), nullptr, "", sizes, dpi, AppStructureCallback, &params);
        CAppStructures::SetCurrent(nullptr);
        store.DrawAllObjects(&site);
        for (int y = 0; y < kPixels; y += 25)
            for (int x = 0; x < kPixels; x += 25) {
                store.TrackHover(&site, gdi_point{x, y});
                store.ClickObject(&site, gdi_point{x, y});
            }
        store.HighlightObject(&site, 3, u"a", 4);
    }
    fuzz_quiet_log();
    std::free(const_cast<char16_t*>(params.picture_name));
    gdi_delete_dc(site.dc);
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "drawing run");
    fuzz_expect_same(static_cast<std::size_t>(objects), static_cast<std::size_t>(gdi_live_objects()),
                     "drawing objects", "drawing run");
    return 0;
}
