// The markups of a markup file drawn over the pictures the cgmrender tool
// renders: a small markup host over the view geometry each page was drawn
// with, so that a markup lands on the picture feature it was placed on at
// every rotation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geometry/view_coords.h"
#include "markups/markup_host.h"

class CMarkupObj;

// A markup host over one view: conversions by the view geometry, a client
// context for measuring, pictures read from a markup file kept in a private
// temporary folder that goes with the host. Everything the editor would ask of
// a control (files, hotspots, undo) answers nothing.
class RenderMarkupHost final : public MarkupHost {
public:
    RenderMarkupHost();
    ~RenderMarkupHost() override;
    RenderMarkupHost(const RenderMarkupHost&) = delete;
    RenderMarkupHost& operator=(const RenderMarkupHost&) = delete;

    gdi_point VdcToClient(float x, float y) const override;
    void VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const override;
    MarkupPoint ClientToVdc(gdi_point p) const override;
    int MmLengthToPixels(float millimetres) const override;
    void InvalidateRect(const gdi_rect&, bool) override {}
    gdi_rect ClientRect() const override { return {0, 0, geometry.width, geometry.height}; }
    gdi_dc* GetClientDC() override;
    void ReleaseClientDC(gdi_dc*) override {}
    void SetStatusText(const std::u16string&) override {}
    void SetCursor(MarkupCursor) override {}
    MarkupCursor Cursor() const override { return MarkupCursor::Arrow; }
    bool HasModuleCursor(MarkupCursor) const override { return false; }
    void ShowRestoreMessage(const std::u16string&) override {}
    std::u16string MakeTempFileName(const std::u16string& prefix, const std::u16string& extension) override;
    std::u16string GetTempDirectory() override;
    std::u16string ModuleDirectory() const override { return {}; }
    bool LoadFile(const std::u16string&) override { return false; }
    void SetPictureNumber(int) override {}
    void UpdateScrollBars() override {}
    void CloseTiffView() override {}
    MarkupHotspot* AppendHotspot(std::unique_ptr<MarkupHotspot>) override { return nullptr; }
    std::unique_ptr<MarkupHotspot> RemoveHotspot(MarkupHotspot*) override { return nullptr; }
    int MouseMode() const override { return mouse_mode; }
    float ViewRotation() const override { return geometry.rotation; }
    double MmPerUnit() const override { return geometry.scale; }
    void Extent(double out[4]) const override;
    bool FixedOutput() const override { return geometry.offscreen != 0; }
    gdi_size FixedOutputSize() const override { return {geometry.width, geometry.height}; }
    double MeasurementFactor() const override { return 1; }
    CUndoManager* UndoHistory() override { return nullptr; }
    std::u16string DocumentPath() const override { return {}; }
    void SetDocumentPath(const std::u16string&) override {}
    std::u16string CurrentFileName() const override { return {}; }
    void SetCurrentFileName(const std::u16string&) override {}
    std::u16string OriginalFileName() const override { return {}; }
    void SetOriginalFileName(const std::u16string&) override {}
    std::vector<std::u16string> TempWorkingFiles() const override { return {}; }
    void SetTempWorkingFiles(const std::vector<std::u16string>&) override {}
    MarkupViewRecord ViewRecord() const override { return {}; }
    void SetViewRecord(const MarkupViewRecord&) override {}
    int PictureNumber() const override { return 1; }
    bool RedrawNeeded() const override { return false; }
    void SetRedrawNeeded(bool) override {}
    int ScreenDpiY() const override { return 96; }
    bool HasTiffView() const override { return false; }
    std::u16string Description() const override { return {}; }
    std::vector<std::u16string> FontNames() const override { return {}; }
    MarkupSettings& Settings() override { return settings_; }
    std::u16string& UserStamps() override { return stamps_; }
    // Drawing only: no clipboard, dialogs or symbol placement.
    bool SetClipboardData(const std::string&, const std::vector<std::uint8_t>&) override { return false; }
    bool ClipboardHas(const std::string&) const override { return false; }
    std::vector<std::uint8_t> ClipboardData(const std::string&) const override { return {}; }
    MarkupLocalTime LocalTime() const override { return {}; }
    std::u16string ShortDate(const MarkupLocalTime&) const override { return {}; }
    MarkupDialogService* Dialogs() override { return nullptr; }
    void BeginSymbolMarkup(std::unique_ptr<MarkupBitmap>, bool, int, bool) override {}

    QelvonViewGeometry geometry;  // the page's view
    int mouse_mode = 1;           // 3 draws as the markup editor shows them

private:
    MarkupSettings settings_;
    std::u16string stamps_;
    std::string folder_;  // made on first use
    std::vector<std::string> files_;
    gdi_dc* client_ = nullptr;
};

// The markups of a ".mrk" file, read through `host` (pictures go to its
// temporary folder). False with a one-line reason when the file is refused.
bool render_read_markups(const std::string& path, RenderMarkupHost& host,
                         std::vector<std::unique_ptr<CMarkupObj>>* out, std::string* error);
// The bounds of what the markups may draw, measured on a picture of `extent`
// (its corners in VDC units), as the viewer measures them on the picture it
// shows: false with the one-line reason (after `path`) when they pass them.
bool render_check_markups(const std::string& path, const double extent[4], RenderMarkupHost& host,
                          const std::vector<std::unique_ptr<CMarkupObj>>& markups, std::string* error);
// Draws the markups, in list order, onto the page through the host's view.
void render_draw_markups(gdi_dc* page, RenderMarkupHost& host,
                         const std::vector<std::unique_ptr<CMarkupObj>>& markups);
