/*
 * Builds a comparable key for a window drawing and holds a few finished drawings under such keys.
 * qelvon_run_inputs gathers the run's settings and the file's stat data into one value, and
 * refuses runs that cannot be told apart by value. keep copies the pixels under that key, giving
 * up the least recently used entries to make room, and find looks a key up. Both advance clock_,
 * whose value stamped on an entry orders the entries by last use.
 */
#include "control/view/qelvon_view_pictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>

#include "base/dara_cvt.h"
#include "control/render/render_run.h"
#include "devices/screen/win_device.h"

// *out is written only on success, by the move at the end, so after false the caller's value is
// unchanged.
bool qelvon_run_inputs(QelvonRunInputs* out, std::uint64_t generation, const std::u16string& file,
                       const int page[2], const int dpi[2], const RenderParams& params,
                       const win_host& host) {
    // Runs that read more than these inputs say are never kept.
    if (!out || file.empty() || params.line_pattern_path || params.progress || params.begin_page ||
        params.end_page || params.message || host.host_clip)
        return false;
    struct stat st {};
    // Only a regular file is accepted, since the size and times of a pipe or device do not tell
    // whether its content changed.
    if (::stat(cvt_to_utf8(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    QelvonRunInputs in;
    in.generation = generation;
    in.file = file;
    in.device = static_cast<std::uint64_t>(st.st_dev);
    in.inode = static_cast<std::uint64_t>(st.st_ino);
    in.bytes = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    in.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The status change time moves on even when a program sets the modification time back after a
    // rewrite, so such a file still misses.
    in.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    in.page = {page[0], page[1], dpi[0], dpi[1]};
    in.numbers = {
        std::bit_cast<std::uint64_t>(params.window_right), std::bit_cast<std::uint64_t>(params.window_top),
        std::bit_cast<std::uint64_t>(params.window_left),  std::bit_cast<std::uint64_t>(params.window_bottom),
        std::bit_cast<std::uint64_t>(params.rotation),     std::bit_cast<std::uint64_t>(params.zoom)};
    // Settings are compared by position. One that affects the drawing needs a slot here and a
    // larger array in the header, or two differing runs would compare equal.
    in.words = {params.fit_mode,
                params.h_align,
                params.v_align,
                params.picture_number,
                params.relative,
                params.background,
                params.colour_conversion,
                params.media_colour,
                params.colour0,
                params.colour1,
                params.custom_media_colour,
                params.colour_mode,
                params.no_draw,
                params.drawing_mode,
                params.picture_option,
                params.pip_step,
                params.picture_option2,
                host.flags,
                host.text_mode,
                host.cell_array_option,
                host.interactive};
    if (params.picture_name) in.picture_name = params.picture_name;
    *out = std::move(in);
    return true;
}

void QelvonViewPictures::keep(const QelvonRunInputs& inputs, const QelvonRunOutputs& outputs, gdi_dc* from,
                              int width, int height) {
    if (!from || width <= 0 || height <= 0) return;
    const std::size_t bytes =
        std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // 4096 x 4096 is exactly 64 MiB and passes. Refusing here, before the eviction below, keeps an
    // oversized drawing from emptying the cache.
    if (bytes > kMostBytes) return;
    // The pixels of the one given up are used again when they have the size.
    QelvonDcPtr pixels;
    // The pixels must be moved out before the erase, which destroys the entry that owns them.
    auto reuse = [&](std::vector<Picture>::iterator it) {
        int w = 0, h = 0, stride = 0;
        if (!pixels && gdi_dc_pixels(it->pixels.get(), &w, &h, &stride) && w == width && h == height)
            pixels = std::move(it->pixels);
        pictures_.erase(it);
    };
    // A picture kept for the same inputs is the same picture.
    if (auto same = std::find_if(pictures_.begin(), pictures_.end(),
                                 [&](const Picture& p) { return p.inputs == inputs; });
        same != pictures_.end()) {
        same->used = ++clock_;
        return;
    }
    // Counts the new picture too, as if it were already kept.
    auto held = [&] {
        std::size_t sum = bytes;
        for (const Picture& p : pictures_) {
            int w = 0, h = 0, stride = 0;
            if (gdi_dc_pixels(p.pixels.get(), &w, &h, &stride))
                sum += std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        }
        return sum;
    };
    // Three 3000 x 2000 pictures would need 72000000 bytes, over the limit of 67108864, so the
    // third pushes out the older of the first two.
    while (!pictures_.empty() && (pictures_.size() >= kMostPictures || held() > kMostBytes))
        reuse(std::min_element(pictures_.begin(), pictures_.end(),
                               [](const Picture& a, const Picture& b) { return a.used < b.used; }));
    if (!pixels) {
        const gdi_surface_desc desc{width,
                                    height,
                                    gdi_get_device_caps(from, GDI_CAP_LOGPIXELSX),
                                    gdi_get_device_caps(from, GDI_CAP_LOGPIXELSY),
                                    0,
                                    0};
        pixels.reset(gdi_create_image_dc(&desc));
    }
    // If this fails nothing is added, but the entries evicted above stay gone.
    if (!pixels || !gdi_bit_blt(pixels.get(), 0, 0, width, height, from, 0, 0, GDI_SRCCOPY)) return;
    pictures_.push_back({inputs, outputs, std::move(pixels), ++clock_});
}

// The result points into pictures_, so it must not be used after a later keep or forget.
const QelvonViewPictures::Picture* QelvonViewPictures::find(const QelvonRunInputs& inputs) {
    for (Picture& p : pictures_)
        if (p.inputs == inputs) {
            p.used = ++clock_;
            return &p;
        }
    return nullptr;
}
