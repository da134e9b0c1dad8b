// The markup host of the render tool and the drawing of a markup file's markups.
#include "tools/render_markups.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/archive/markup_list.h"
#include "markups/objects/markup_obj.h"

RenderMarkupHost::RenderMarkupHost() = default;

// The files go before the folder, since rmdir removes only an empty directory. Both lists hold
// only what this host made itself, so nothing else in the temporary directory is touched.
RenderMarkupHost::~RenderMarkupHost() {
    if (client_) gdi_delete_dc(client_);
    for (const std::string& f : files_) ::unlink(f.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

void RenderMarkupHost::VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const {
    MarkupViewPointsToClient(geometry, points, count, out);
}

// The leading :: reaches the free conversion function. Without it the name would find this member,
// which takes no geometry.
gdi_point RenderMarkupHost::VdcToClient(float x, float y) const {
    const QelvonClientPoint p = ::VdcToClient(geometry, x, y);
    return {p.x, p.y};
}

MarkupPoint RenderMarkupHost::ClientToVdc(gdi_point p) const {
    MarkupPoint v;
    ::ClientToVdc(geometry, p.x, p.y, &v.x, &v.y);
    return v;
}

int RenderMarkupHost::MmLengthToPixels(float millimetres) const {
    return ::MmLengthToPixels(geometry, millimetres);
}

// The context is made once and kept until the destructor deletes it. ReleaseClientDC does nothing,
// so a caller never owns what it gets here.
gdi_dc* RenderMarkupHost::GetClientDC() {
    // Measuring and paths only: a small raster context of the page's resolution.
    if (!client_) {
        const gdi_surface_desc d{16, 16, 96, 96, 0, 0};
        client_ = gdi_create_image_dc(&d);
    }
    return client_;
}

void RenderMarkupHost::Extent(double out[4]) const {
    std::copy(geometry.extent, geometry.extent + 4, out);
}

std::u16string RenderMarkupHost::GetTempDirectory() {
    if (folder_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cgmrender-markups-XXXXXX";
        // mkdtemp replaces the X's inside the string's own buffer, so the pattern must be a
        // writable local. folder_ is set only after success: a failed call returns an empty string
        // and the next call tries again.
        if (!::mkdtemp(pattern.data())) return {};
        folder_ = pattern;
    }
    return cvt_to_utf16(folder_ + "/");
}

std::u16string RenderMarkupHost::MakeTempFileName(const std::u16string& prefix,
                                                  const std::u16string& extension) {
    // Called for its effect: it makes the folder, so that folder_ can be used below.
    if (GetTempDirectory().empty()) return {};
    for (int n = 0; n < 1000; ++n) {
        // With two files already made, prefix "img" and extension "png", the first name tried is
        // "img_2_0.png"; if that is taken, "img_2_1.png" follows.
        const std::string name = folder_ + "/" + cvt_to_utf8(prefix) + "_" + std::to_string(files_.size()) +
                                 "_" + std::to_string(n) + "." + cvt_to_utf8(extension);
        // O_EXCL makes the open fail on an existing name, so an earlier file is never reused. Only
        // EEXIST moves on to the next n; any other error would repeat for each name and ends the
        // search.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            files_.push_back(name);
            return cvt_to_utf16(name);
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

bool render_read_markups(const std::string& path, RenderMarkupHost& host,
                         std::vector<std::unique_ptr<CMarkupObj>>* out, std::string* error) {
    MarkupList list;
    try {
        ReadMarkupFile(path, list, &host);
    } catch (const std::exception& e) {
        if (error) *error = path + ": " + e.what();
        return false;
    }
    // Cleared only once the whole file has been read, so a refused file leaves the caller's list
    // as it was. Null entries are dropped, which lets the later loops dereference each markup
    // without a test.
    out->clear();
    for (auto& m : list)
        if (m) out->push_back(std::move(m));
    return true;
}

bool render_check_markups(const std::string& path, const double extent[4], RenderMarkupHost& host,
                          const std::vector<std::unique_ptr<CMarkupObj>>& markups, std::string* error) {
    // The extent stays in the host's geometry after the call, where Extent() reports it.
    std::copy(extent, extent + 4, host.geometry.extent);
    try {
        MarkupLimits limits(&host);
        for (const auto& m : markups) limits.Add(*m);
        limits.Finish();  // what the whole list draws, measured on the picture
    } catch (const std::exception& e) {
        if (error) *error = path + ": " + e.what();
        return false;
    }
    return true;
}

void render_draw_markups(gdi_dc* page, RenderMarkupHost& host,
                         const std::vector<std::unique_ptr<CMarkupObj>>& markups) {
    if (!page) return;
    // Over the finished picture in plain client pixels, as a window's paint
    // context takes them: no clip, mapping or transform the run left behind.
    const int level = gdi_save_dc(page);
    gdi_select_clip_rgn(page, 0);
    gdi_set_map_mode(page, GDI_MM_TEXT);
    gdi_set_window_org(page, 0, 0, nullptr);
    gdi_set_viewport_org(page, 0, 0, nullptr);
    // The transform is reset while the mode is still advanced. GDI takes a world transform only in
    // that mode, and goes back to compatible mode only from the identity.
    if (gdi_get_graphics_mode(page) == GDI_GM_ADVANCED) {
        const gdi_xform identity{1, 0, 0, 1, 0, 0};
        gdi_set_world_transform(page, &identity);
        gdi_set_graphics_mode(page, GDI_GM_COMPATIBLE);
    }
    gdi_set_rop2(page, GDI_R2_COPYPEN);
    for (const auto& m : markups) m->Draw(host, page, false);
    // A level of 0 means the save failed, and there is then nothing to restore to.
    if (level) gdi_restore_dc(page, level);
}
