// The composite window: snapshots of pictures (clip metafiles of the file
// windows' controls, metafiles pasted from the clipboard) laid side by side
// (landscape) or stacked (portrait), with Undo, Paste and Save As to CGM
// (through the metafile converter) or to an RGB TIFF written in bands.
#pragma once

#include <QAbstractScrollArea>
#include <QMdiSubWindow>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_rules.h"

struct gdi_dc;
class CMainFrame;
typedef struct tiff TIFF;

// One picture file as the layout sees it: the size of its header's bounds
// (inclusive, device units) and the scale of its description ("scale %f"
// after an empty first string; 0 when there is none).
struct composite_picture {
    std::string path;
    int width = 0, height = 0;
    double scale = 0;
};
// Reads the header; false for a file that is missing or not a readable EMF.
bool composite_read_picture(const std::string& path, composite_picture* out);
// The scale of a description: the word "scale" and a number in the second
// string, looked for within the first 512 characters only; 0 when absent.
double composite_description_scale(const std::u16string& description);
// The resolution of an export (dots per inch): 25.4 / scale, 96 without a
// usable scale.
double composite_resolution(double scale);
// The boxes the pictures are drawn into: landscape, each scaled to `extent`
// high and placed after the one before; portrait, each scaled to `extent`
// wide and placed below. Widths (heights) are truncated.
std::vector<host_rect> composite_layout(const std::vector<composite_picture>& pictures, int extent,
                                        bool landscape);

// Draws the pictures' files into `dc`, laid as composite_layout does and moved by
// (-offset_x, -offset_y); unreadable files are passed over.
void DrawPictures(gdi_dc* dc, const std::vector<std::string>& paths, int extent, bool landscape, int offset_x,
                  int offset_y);

// The composite's RGB TIFF, drawn in bands.
class RasterWriter {
public:
    RasterWriter() = default;
    ~RasterWriter();
    RasterWriter(const RasterWriter&) = delete;
    RasterWriter& operator=(const RasterWriter&) = delete;

    // Writes the pictures to `path` (through the save helper: the file is
    // replaced only when it is whole). 1 on success; 0 with `reason` when the
    // TIFF cannot be opened or written, or no band can be made.
    int ExportComposite(const std::vector<std::string>& pictures, const std::string& path, bool landscape,
                        std::string* reason);
    // Opens an LZW RGB TIFF of 8 bits a sample at the resolutions (per inch).
    bool OpenTiff(const std::string& path, float x_resolution, float y_resolution, int width, int height);
    bool WriteRow(int row);
    bool Close();
    std::vector<std::uint8_t> row;  // the row to write: RGB triples

    // Test seam: the largest band in pixels (0: four screens).
    static void set_band_limit(std::int64_t pixels);

private:
    TIFF* tif_ = nullptr;
};

// The scrolling view of the composite window.
class CCompositeView : public QAbstractScrollArea {
public:
    CCompositeView(CMainFrame* frame, QWidget* parent);
    ~CCompositeView() override;  // deletes the window's picture files

    void AddPicture(const std::string& path);
    void OnEditUndo();
    void OnEditPaste();
    void OnFileSaveAs();
    // Saves to `path`: CGM when its extension is "cgm" in any case, else TIFF.
    bool SaveTo(const std::string& path);
    void RecalcSizes();
    bool landscape() const;
    const std::vector<std::string>& pictures() const { return pictures_; }
    std::string save_path;

    // Test seam: the save dialog's answer (empty: cancelled).
    using save_chooser = std::u16string (*)(const std::u16string& default_name);
    static void set_save_chooser(save_chooser chooser);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CMainFrame* frame_;
    std::vector<std::string> pictures_;
    std::vector<int> undo_;
    std::vector<std::string> owned_;  // every file the window was given, undone ones too
    bool sizing_ = false;
};

// The composite window's frame: an MDI child titled "Composite".
class CCompositeFrame : public QMdiSubWindow {
public:
    explicit CCompositeFrame(CMainFrame* main);
    ~CCompositeFrame() override;
    CCompositeView* view() const { return view_; }

private:
    CMainFrame* main_;
    CCompositeView* view_;
};
