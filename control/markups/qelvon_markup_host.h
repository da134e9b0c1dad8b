// The viewer control as its markup editor sees it: the view conversions,
// the window's pixels for feedback, invalidation, the hotspot store, the
// document fields, the undo history, the markup defaults of the module, the
// system clipboard and the Qt markup dialogs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "markups/markup_host.h"

class CQelvonCtrl;
class CGrObject;
class MarkupQtDialogs;
struct QelvonMarkupSettings;

// The module's stored markup defaults and the record the markups take.
void qelvon_markup_settings_to(const QelvonMarkupSettings& from, MarkupSettings* to);
void qelvon_markup_settings_from(const MarkupSettings& from, QelvonMarkupSettings* to);

class QelvonMarkupHost final : public MarkupHost {
public:
    explicit QelvonMarkupHost(CQelvonCtrl* control);
    ~QelvonMarkupHost() override;
    QelvonMarkupHost(const QelvonMarkupHost&) = delete;
    QelvonMarkupHost& operator=(const QelvonMarkupHost&) = delete;

    // The module's markup defaults into the record the editor reads, and the
    // editor's changes back; the control brackets every call into its editor.
    void PullSettings();
    void PushSettings();
    // The store was emptied (a new drawing): the hotspots it held are gone
    // from it; the records stay alive until the document closes, since the
    // markups may still name them.
    void ForgetHotspots();
    // The document closed: every hotspot record goes.
    void DropHotspots();

    // ---- MarkupHost ----
    gdi_point VdcToClient(float x, float y) const override;
    void VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const override;
    MarkupPoint ClientToVdc(gdi_point p) const override;
    int MmLengthToPixels(float millimetres) const override;
    void InvalidateRect(const gdi_rect& rect, bool erase) override;
    gdi_rect ClientRect() const override;
    gdi_dc* GetClientDC() override;
    void ReleaseClientDC(gdi_dc* dc) override;
    void SetStatusText(const std::u16string& text) override;
    void SetCursor(MarkupCursor cursor) override;
    MarkupCursor Cursor() const override { return cursor_; }
    bool HasModuleCursor(MarkupCursor cursor) const override;
    void ShowRestoreMessage(const std::u16string& text) override;
    std::u16string MakeTempFileName(const std::u16string& prefix, const std::u16string& extension) override;
    std::u16string GetTempDirectory() override;
    std::u16string ModuleDirectory() const override;
    bool LoadFile(const std::u16string& path) override;
    void SetPictureNumber(int number) override;
    void UpdateScrollBars() override;
    void CloseTiffView() override;
    MarkupHotspot* AppendHotspot(std::unique_ptr<MarkupHotspot> hotspot) override;
    std::unique_ptr<MarkupHotspot> RemoveHotspot(MarkupHotspot* hotspot) override;
    bool RenewHotspot(MarkupHotspot* hotspot, MarkupHotspot contents) override;
    // The hotspot records held (one for each hyperlinked markup drawn).
    std::size_t HotspotRecords() const { return hotspots_.size(); }
    int MouseMode() const override;
    float ViewRotation() const override;
    double MmPerUnit() const override;
    void Extent(double out[4]) const override;
    bool FixedOutput() const override;
    gdi_size FixedOutputSize() const override;
    double MeasurementFactor() const override;
    CUndoManager* UndoHistory() override;
    std::u16string DocumentPath() const override;
    void SetDocumentPath(const std::u16string& path) override;
    std::u16string CurrentFileName() const override;
    void SetCurrentFileName(const std::u16string& name) override;
    std::u16string OriginalFileName() const override;
    void SetOriginalFileName(const std::u16string& name) override;
    std::vector<std::u16string> TempWorkingFiles() const override;
    void SetTempWorkingFiles(const std::vector<std::u16string>& files) override;
    MarkupViewRecord ViewRecord() const override;
    void SetViewRecord(const MarkupViewRecord& record) override;
    int PictureNumber() const override;
    bool RedrawNeeded() const override;
    void SetRedrawNeeded(bool needed) override;
    int ScreenDpiY() const override;
    bool HasTiffView() const override;
    std::u16string Description() const override;
    std::vector<std::u16string> FontNames() const override;
    MarkupSettings& Settings() override { return settings_; }
    std::u16string& UserStamps() override { return stamps_; }
    bool SetClipboardData(const std::string& mime_type, const std::vector<std::uint8_t>& bytes) override;
    bool ClipboardHas(const std::string& mime_type) const override;
    std::vector<std::uint8_t> ClipboardData(const std::string& mime_type) const override;
    MarkupLocalTime LocalTime() const override;
    std::u16string ShortDate(const MarkupLocalTime& time) const override;
    MarkupDialogService* Dialogs() override;
    void BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, bool tiled, int index,
                           bool transparent) override;

private:
    CQelvonCtrl* control_;
    MarkupSettings settings_;
    std::u16string stamps_;
    MarkupCursor cursor_ = MarkupCursor::Arrow;
    std::unique_ptr<MarkupQtDialogs> dialogs_;
    // The store's object made of a record (none without a store).
    CGrObject* AddToStore(const MarkupHotspot& hotspot);
    // Each hotspot record the editor handed over, with the store's object
    // made of it (null once the store was emptied). A redraw renews a
    // markup's record in place, so there is one record a markup.
    std::map<const MarkupHotspot*, std::pair<std::unique_ptr<MarkupHotspot>, CGrObject*>> hotspots_;
    int client_dc_depth_ = 0;
    gdi_dc* measuring_ = nullptr;  // owned: measuring without window pixels
};
