// A host for markup tests and tools: a view over the shared view geometry
// (geometry/view_coords.h, the control's own conversions), a raster client
// context for measuring, a status line, invalidations and hotspots kept for
// inspection, and temporary files in a folder of the caller's choosing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geometry/view_coords.h"
#include "markups/editor/undo_manager.h"
#include "markups/markup_host.h"
#include "markups/objects/markup_symbol.h"

class FakeMarkupHost : public MarkupHost {
public:
    // A client area of width x height pixels showing the picture window
    // (left, bottom) .. (right, top), y up, at 1 mm a unit; temporary files
    // go to `temp_folder` (with or without a trailing '/'; empty: none can be made).
    FakeMarkupHost(int width = 200, int height = 100, std::string temp_folder = {});
    ~FakeMarkupHost() override;

    // Sets the view window (right, top, left, bottom) and the extent to the same.
    void SetView(double left, double bottom, double right, double top);

    gdi_point VdcToClient(float x, float y) const override;
    void VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const override;
    MarkupPoint ClientToVdc(gdi_point p) const override;
    int MmLengthToPixels(float millimetres) const override;
    void InvalidateRect(const gdi_rect& rect, bool erase) override;
    gdi_rect ClientRect() const override;
    gdi_dc* GetClientDC() override;
    void ReleaseClientDC(gdi_dc* dc) override;
    void SetStatusText(const std::u16string& text) override { status = text; }
    void SetCursor(MarkupCursor c) override { cursor = c; }
    MarkupCursor Cursor() const override { return cursor; }
    bool HasModuleCursor(MarkupCursor) const override { return true; }
    void ShowRestoreMessage(const std::u16string& text) override { restore_message = text; }
    std::u16string MakeTempFileName(const std::u16string& prefix, const std::u16string& extension) override;
    std::u16string GetTempDirectory() override;
    std::u16string ModuleDirectory() const override { return module_directory; }
    bool LoadFile(const std::u16string& path) override;
    void SetPictureNumber(int n) override { picture_number = n; }
    void UpdateScrollBars() override { ++scroll_updates; }
    void CloseTiffView() override { tiff_view = false; }
    MarkupHotspot* AppendHotspot(std::unique_ptr<MarkupHotspot> hotspot) override;
    std::unique_ptr<MarkupHotspot> RemoveHotspot(MarkupHotspot* hotspot) override;
    int MouseMode() const override { return mouse_mode; }
    float ViewRotation() const override { return geometry.rotation; }
    double MmPerUnit() const override { return geometry.scale; }
    void Extent(double out[4]) const override;
    bool FixedOutput() const override { return geometry.offscreen != 0; }
    gdi_size FixedOutputSize() const override { return fixed_size; }
    double MeasurementFactor() const override { return measurement_factor; }
    CUndoManager* UndoHistory() override { return undo.get(); }
    std::u16string DocumentPath() const override { return document_path; }
    void SetDocumentPath(const std::u16string& p) override { document_path = p; }
    std::u16string CurrentFileName() const override { return current_file; }
    void SetCurrentFileName(const std::u16string& p) override { current_file = p; }
    std::u16string OriginalFileName() const override { return original_file; }
    void SetOriginalFileName(const std::u16string& p) override { original_file = p; }
    std::vector<std::u16string> TempWorkingFiles() const override { return temp_files; }
    void SetTempWorkingFiles(const std::vector<std::u16string>& f) override { temp_files = f; }
    MarkupViewRecord ViewRecord() const override;
    void SetViewRecord(const MarkupViewRecord& r) override;
    int PictureNumber() const override { return picture_number; }
    bool RedrawNeeded() const override { return redraw; }
    void SetRedrawNeeded(bool r) override { redraw = r; }
    int ScreenDpiY() const override { return 96; }
    bool HasTiffView() const override { return tiff_view; }
    std::u16string Description() const override { return description; }
    std::vector<std::u16string> FontNames() const override { return font_names; }
    MarkupSettings& Settings() override { return settings; }
    std::u16string& UserStamps() override { return user_stamps; }
    bool SetClipboardData(const std::string& mime_type, const std::vector<std::uint8_t>& bytes) override;
    bool ClipboardHas(const std::string& mime_type) const override;
    std::vector<std::uint8_t> ClipboardData(const std::string& mime_type) const override;
    MarkupLocalTime LocalTime() const override { return local_time; }
    // "MM/DD/YYYY".
    std::u16string ShortDate(const MarkupLocalTime& time) const override;
    MarkupDialogService* Dialogs() override { return dialogs; }
    void BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, bool tiled, int index,
                           bool transparent) override;

    // The window's raster context, kept between GetClientDC calls as the
    // control keeps its window context: what the editor drew in XOR stays on
    // it. Made (white) on first use; null until then.
    gdi_dc* WindowContext();

    // ---- the state, open to the tests ----
    std::unique_ptr<CUndoManager> undo = std::make_unique<CUndoManager>();
    QelvonViewGeometry geometry;
    int mouse_mode = 3;
    double measurement_factor = 1;
    gdi_size fixed_size{0, 0};
    MarkupCursor cursor = MarkupCursor::Arrow;
    std::u16string status, restore_message, module_directory, document_path, current_file, original_file;
    std::u16string description, user_stamps;
    std::vector<std::u16string> temp_files, font_names, loaded;
    std::vector<gdi_rect> invalidated;
    std::vector<std::unique_ptr<MarkupHotspot>> hotspots;
    MarkupSettings settings;
    int picture_number = 1, scroll_updates = 0, client_dcs = 0;
    bool redraw = false, tiff_view = false;
    MarkupViewRecord view_record;
    // The clipboard: data by MIME type (null: a clipboard shared by several
    // fake hosts, as two controls of one process share the system's).
    std::map<std::string, std::vector<std::uint8_t>> own_clipboard;
    std::map<std::string, std::vector<std::uint8_t>>* clipboard = &own_clipboard;
    bool clipboard_refuses = false;  // SetClipboardData fails
    MarkupLocalTime local_time{2009, 7, 3, 14, 5, 9};
    MarkupDialogService* dialogs = nullptr;
    struct SymbolPick {
        std::unique_ptr<MarkupBitmap> bitmap;
        bool tiled = false;
        int index = 0;
        bool transparent = false;
    };
    std::vector<SymbolPick> symbol_picks;

private:
    std::string temp_folder_;
    gdi_dc* window_ = nullptr;
    int window_w_ = 0, window_h_ = 0;
};
