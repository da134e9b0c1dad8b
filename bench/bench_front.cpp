/*
 * Takes one metafile source from dara_init through dara_interpret to dara_fini on a letter page
 * and returns a status with the number of pictures ended. The entry points differ only in the
 * parameters they set before calling run, which does the work. A screen page is opened once and
 * can serve many runs, since its raster context and host block outlive each of them. The picture
 * count is a file-level variable, so runs must not overlap.
 */
#include "bench/bench_front.h"

#include <cstdint>

#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/testing/letter_page.h"
#include "platform/gdi/gdi.h"

namespace {

// Kept outside FrontResult because count_page isn't handed the result; run zeroes it first and
// copies it out at the end.
long g_pages = 0;

int draw_every_picture(pictureInfo*) {
    return DARA_CB_DRAW;
}
int count_page(endInfo*) {
    ++g_pages;
    return 0;
}

// A 300 dpi letter page (2550 x 3300 dots), as a printer or a page preview opens it.
void letter_page(DARaParams* p, const char* device) {
    dara_letter_page_params(p, device);
    p->callbacks.beginPictureBody = draw_every_picture;
    p->callbacks.endPicture = count_page;
    p->callbacks.abortTest = dara_no_abort;
}

FrontResult run(DARaParams* params, const dataSource* source) {
    FrontResult r{};
    g_pages = 0;
    DARaCtrl* ctrl = dara_init(params);
    if (!ctrl) {
        r.status = -100;
        return r;
    }
    r.status = dara_interpret(ctrl, source);
    int closed = dara_fini(ctrl);
    // A dara_fini code of 25 counts as success, and an interpreter error wins over it: 0 then 25
    // gives 0, 0 then 3 gives 3, 7 then 25 stays 7.
    if (r.status == 0) r.status = closed == 25 ? 0 : closed;
    r.pages = g_pages;
    return r;
}

}  // namespace

FrontResult bench_front_null(const dataSource* source) {
    DARaParams params;
    letter_page(&params, "NULL");
    return run(&params, source);
}

struct ScreenPage {
    gdi_dc* dc = nullptr;
    win_host host{};
};

ScreenPage* bench_screen_page_open() {
    win_init_device();
    auto* page = new ScreenPage;
    gdi_surface_desc d{2550, 3300, 300, 300, 0, 0};
    page->dc = gdi_create_image_dc(&d);
    if (!page->dc) {
        delete page;
        return nullptr;
    }
    page->host.target = page->dc;
    return page;
}

void bench_screen_page_close(ScreenPage* page) {
    if (!page) return;
    if (page->dc) gdi_delete_dc(page->dc);
    delete page;
}

FrontResult bench_front_screen(ScreenPage* page, const dataSource* source) {
    return bench_front_screen_on(page, source, "WIN");
}

FrontResult bench_front_screen_on(ScreenPage* page, const dataSource* source, const char* device) {
    DARaParams params;
    letter_page(&params, device);
    params.model.win_host = &page->host;
    return run(&params, source);
}

FrontResult bench_front_screen_text(ScreenPage* page, const dataSource* source, int text_mode,
                                    const char* font_path) {
    DARaParams params;
    letter_page(&params, "WIN");
    page->host.text_mode = text_mode;
    params.model.win_host = &page->host;
    params.font_path = font_path;
    const FrontResult r = run(&params, source);
    // The host block belongs to the page, so the mode is put back for the next run on it.
    page->host.text_mode = 0;
    return r;
}

// Each step mixes the pixel into the running value before multiplying, so the order of pixels
// matters. Without a page or pixels the start value comes back.
unsigned long long bench_screen_page_checksum(ScreenPage* page) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = page ? gdi_dc_pixels(page->dc, &w, &h, &stride) : nullptr;
    unsigned long long sum = 1469598103934665603ull;
    for (int y = 0; px && y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum = (sum ^ px[static_cast<std::size_t>(y) * stride + x]) * 1099511628211ull;
    return sum;
}
