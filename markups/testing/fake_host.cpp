// The fake markup host.
#include "markups/testing/fake_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/dara_cvt.h"

// Plays the part of the control in markup tests. Coordinates go through the shared view
// conversions on one geometry record, while requests such as loading a file or repainting are only
// recorded in public members. Drawing uses a real raster context, made on first use, lent by
// GetClientDC and handed back by ReleaseClientDC, and these calls must pair up. The picture window
// starts with the same numbers as the client area's size in pixels.
FakeMarkupHost::FakeMarkupHost(int width, int height, std::string temp_folder)
    : temp_folder_(std::move(temp_folder)) {
    if (!temp_folder_.empty() && temp_folder_.back() != '/') temp_folder_ += '/';
    geometry.width = width;
    geometry.height = height;
    geometry.client_height = height;
    SetView(0, 0, width, height);
}

FakeMarkupHost::~FakeMarkupHost() {
    if (window_) gdi_delete_dc(window_);
}

void FakeMarkupHost::SetView(double left, double bottom, double right, double top) {
    // In both arrays the order is right, top, left, bottom, unlike that of the parameters.
    geometry.percent = 0;
    geometry.view[0] = right;
    geometry.view[1] = top;
    geometry.view[2] = left;
    geometry.view[3] = bottom;
    geometry.extent[0] = right;
    geometry.extent[1] = top;
    geometry.extent[2] = left;
    geometry.extent[3] = bottom;
}

void FakeMarkupHost::VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const {
    MarkupViewPointsToClient(geometry, points, count, out);
}

gdi_point FakeMarkupHost::VdcToClient(float x, float y) const {
    // The leading :: is needed because the member of the same name hides the free function.
    const QelvonClientPoint p = ::VdcToClient(geometry, x, y);
    return {p.x, p.y};
}

MarkupPoint FakeMarkupHost::ClientToVdc(gdi_point p) const {
    MarkupPoint v;
    ::ClientToVdc(geometry, p.x, p.y, &v.x, &v.y);
    return v;
}

int FakeMarkupHost::MmLengthToPixels(float millimetres) const {
    return ::MmLengthToPixels(geometry, millimetres);
}

// Rectangles are kept in call order and not merged; the erase flag is dropped.
void FakeMarkupHost::InvalidateRect(const gdi_rect& rect, bool) {
    invalidated.push_back(rect);
}

gdi_rect FakeMarkupHost::ClientRect() const {
    return {0, 0, geometry.width, geometry.height};
}

gdi_dc* FakeMarkupHost::WindowContext() {
    // At least 1 by 1, so an empty client area still gets a surface.
    const int w = std::max(1, geometry.width), h = std::max(1, geometry.height);
    // A changed size deletes the old context and its drawing, so resize only while no client
    // context is lent out.
    if (window_ && (w != window_w_ || h != window_h_)) {
        gdi_delete_dc(window_);
        window_ = nullptr;
    }
    if (!window_) {
        const gdi_surface_desc desc{w, h, 96, 96, 0, 0};
        window_ = gdi_create_image_dc(&desc);
        if (!window_) return nullptr;
        window_w_ = w;
        window_h_ = h;
        const gdi_rect all{0, 0, w, h};
        gdi_fill_rect(window_, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    }
    return window_;
}

gdi_dc* FakeMarkupHost::GetClientDC() {
    gdi_dc* dc = WindowContext();
    // Each loan saves the state, and a failed save lends nothing and leaves the count alone.
    if (!dc || gdi_save_dc(dc) == 0) return nullptr;
    ++client_dcs;
    return dc;
}

void FakeMarkupHost::ReleaseClientDC(gdi_dc* dc) {
    // A null or foreign context is ignored. Otherwise the latest saved state is restored, so
    // nested loans unwind last to first, and client_dcs is back at 0 once all are returned.
    if (!dc || dc != window_) return;
    --client_dcs;
    gdi_restore_dc(dc, -1);
}

std::u16string FakeMarkupHost::MakeTempFileName(const std::u16string& prefix,
                                                const std::u16string& extension) {
    if (temp_folder_.empty()) return {};
    // Shared by all hosts of the process and raised on each attempt, so names differ even within
    // one second: m_1000_0.bmp, then m_1000_1.bmp.
    static unsigned counter = 0;
    const unsigned long seconds = static_cast<unsigned long>(std::time(nullptr)) % 4294967295u;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string name = temp_folder_ + cvt_to_utf8(prefix) + "_" + std::to_string(seconds) + "_" +
                                 std::to_string(counter++) + "." + cvt_to_utf8(extension);
        // O_EXCL makes the check and the creation one step, so the returned name belongs to a new,
        // empty file that already exists.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return cvt_to_utf16(name);
        }
        // Only a name already taken is worth another try; other errors would repeat, so they end
        // with an empty name.
        if (errno != EEXIST) return {};
    }
    return {};
}

std::u16string FakeMarkupHost::GetTempDirectory() {
    return cvt_to_utf16(temp_folder_);
}

bool FakeMarkupHost::LoadFile(const std::u16string& path) {
    // Nothing is read: the path is noted and the load counts as successful.
    loaded.push_back(path);
    return true;
}

MarkupHotspot* FakeMarkupHost::AppendHotspot(std::unique_ptr<MarkupHotspot> hotspot) {
    if (!hotspot) return nullptr;
    hotspots.push_back(std::move(hotspot));
    // The host owns the hotspot; the plain pointer stays valid while the vector grows, because
    // only the owning pointers move.
    return hotspots.back().get();
}

std::unique_ptr<MarkupHotspot> FakeMarkupHost::RemoveHotspot(MarkupHotspot* hotspot) {
    for (auto it = hotspots.begin(); it != hotspots.end(); ++it)
        if (it->get() == hotspot) {
            // Ownership passes back to the caller and the emptied slot is erased. An unknown
            // hotspot gives null.
            std::unique_ptr<MarkupHotspot> out = std::move(*it);
            hotspots.erase(it);
            return out;
        }
    return nullptr;
}

void FakeMarkupHost::Extent(double out[4]) const {
    std::copy(geometry.extent, geometry.extent + 4, out);
}

MarkupViewRecord FakeMarkupHost::ViewRecord() const {
    // The window and mode come from the live geometry, so a SetView made after the record was
    // stored is seen.
    MarkupViewRecord r = view_record;
    std::copy(geometry.view, geometry.view + 4, r.window);
    r.window_mode = geometry.percent;
    return r;
}

void FakeMarkupHost::SetViewRecord(const MarkupViewRecord& r) {
    // Only the view window and mode reach the geometry; the extent keeps its values.
    view_record = r;
    std::copy(r.window, r.window + 4, geometry.view);
    geometry.percent = r.window_mode;
}

bool FakeMarkupHost::SetClipboardData(const std::string& mime_type, const std::vector<std::uint8_t>& bytes) {
    if (clipboard_refuses || !clipboard) return false;
    // Cleared first, so the clipboard holds one type at a time; a refusal above leaves the old
    // data in place.
    clipboard->clear();
    (*clipboard)[mime_type] = bytes;
    return true;
}

bool FakeMarkupHost::ClipboardHas(const std::string& mime_type) const {
    return clipboard && clipboard->count(mime_type) != 0;
}

std::vector<std::uint8_t> FakeMarkupHost::ClipboardData(const std::string& mime_type) const {
    if (!clipboard) return {};
    const auto it = clipboard->find(mime_type);
    // A missing type and empty data both give an empty vector; ClipboardHas tells them apart.
    return it == clipboard->end() ? std::vector<std::uint8_t>{} : it->second;
}

std::u16string FakeMarkupHost::ShortDate(const MarkupLocalTime& t) const {
    char text[32];
    // 3 July 2009 gives 07/03/2009.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", t.month, t.day, t.year);
    return cvt_to_utf16(text);
}

void FakeMarkupHost::BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, bool tiled, int index,
                                       bool transparent) {
    // Takes over the bitmap and keeps the request for inspection; no markup is started.
    symbol_picks.push_back({std::move(bitmap), tiled, index, transparent});
}
