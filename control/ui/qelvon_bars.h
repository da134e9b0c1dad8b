// The control's bars: the view toolbar (docked in the control's window or in
// the floating window all controls of the process share), the page bar of a
// multi-page TIFF with its picture-number box, and the navigator. The rules
// are plain functions so that they can be checked without windows.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "control/object/qelvon_app.h"
#include "platform/ui/ui_pictures.h"

class CQelvonCtrl;
class QToolBar;

// One position of the view toolbar (command 0: a separator).
struct QelvonToolbarButton {
    int command;
    const char16_t* docked;    // the tooltip of the docked toolbar
    const char16_t* floating;  // the tooltip of the floating toolbar
};
inline constexpr int kQelvonToolbarButtons = 37;
extern const QelvonToolbarButton kQelvonToolbar[kQelvonToolbarButtons];

// The commands of the toolbar, the page bar and the floating window.
enum : int {
    ID_ZOOM_MODE = 32769,
    ID_PAN_MODE = 32770,
    ID_SHOW_HIDE_TOOLBAR = 32771,
    ID_HIDE_FLOATING = 32778,
    ID_SCALE_FIT = 32799,
    ID_SCALE_100 = 32800,
    ID_SHOW_HOTSPOTS = 32801,
    ID_ZOOM_IN = 32805,
    ID_ZOOM_OUT = 32806,
    ID_SCALE_WIDTH = 32840,
    ID_SCALE_HEIGHT = 32850,
    ID_FLOAT_DOCK = 32858,
    ID_CROP = 32859,
    ID_PREV_PICTURE = 32870,
    ID_NEXT_PICTURE = 32871,
    ID_GOTO_PAGE = 32874,
};

// The picture of a toolbar or page bar button (none for an unknown command).
ui_picture qelvon_button_picture(int id);

// The docked tooltip of a command: its text up to the first newline (none
// for id 0). The floating one: the text between the first and the next
// newline; false when no text has the id.
bool qelvon_docked_tooltip(int id, std::u16string* text);
bool qelvon_floating_tooltip(int id, std::u16string* text);
// The commands a toolbar button runs now (the others wait for printing and
// are shown disabled).
bool qelvon_toolbar_command_available(int id);
// The markup tool a toolbar button chooses (-1: none).
int qelvon_toolbar_markup_tool(int id);
// The commands left after removing the `ConfigToolbar` list (empty for
// "all"), in toolbar order, separators as 0.
std::vector<int> qelvon_toolbar_commands(const std::u16string& config);

// The page bar's rules. A typed number: the page to go to, or 0 when the
// text is no number from 1 to 999 (and, for a TIFF, not above the count).
std::int32_t qelvon_typed_page(const std::u16string& text, bool tiff, std::int32_t count);
std::int32_t qelvon_next_page(std::int32_t page, bool tiff, std::int32_t count);
std::int32_t qelvon_prev_page(std::int32_t page, bool tiff, std::int32_t count);

// An unplaced floating window: centred over the main window's client area
// (screen pixels), 40 pixels above its top, its top raised to 0 when it
// would be negative.
QelvonRect qelvon_floating_place(const QelvonRect& main_client, int width, int height);

// The navigator's arithmetic. The view rectangle in thumbnail pixels of a
// w x h thumbnail, from the picture extent and the view (x1, y1, x2, y2).
QelvonRect qelvon_navigator_view_rect(int w, int h, const double extent[4], const double view[4]);
// Whether (x, y) hits the view rectangle moved right by `left`, widened to 5
// pixels in each direction in which it is narrower.
bool qelvon_navigator_hit(const QelvonRect& view, int left, int x, int y);
// The pan of a drag of (dx, dy) thumbnail pixels: false when both are 2 or
// less; else the control's pan in client pixels.
bool qelvon_navigator_pan(int dx, int dy, double picture_w, double picture_h, int thumb_w, int thumb_h,
                          std::int32_t* px, std::int32_t* py);

// The floating toolbar window, one a process, owned by the module; its
// commands go to the control that last had the focus.
class CMiniFrame final : public QWidget {
public:
    explicit CMiniFrame(CQelvonCtrl* control);
    ~CMiniFrame() override;
    CQelvonCtrl* control() const { return control_; }
    // The control becomes the current one (and a user of the window).
    void SetControl(CQelvonCtrl* control);
    // A control goes: the window works for another user, or for none.
    void DropControl(CQelvonCtrl* control);
    QToolBar* toolbar() const { return toolbar_; }
    // Closed by its close box: gone until the toolbar floats again.
    bool closed() const { return closed_; }
    void Reopen() { closed_ = false; }
    // Runs a command of its toolbar on the current control.
    void OnCommand(int id);

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QToolBar* toolbar_ = nullptr;
    CQelvonCtrl* control_ = nullptr;
    std::vector<CQelvonCtrl*> users_;
    bool closed_ = false;
};

// The process's floating window, or null.
CMiniFrame* qelvon_floating_frame();

// The picture-number box of the page bar.
class CPageNumberEdit final : public QLineEdit {
public:
    CPageNumberEdit(CQelvonCtrl* control, QWidget* parent);
    int keys() const { return keys_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CQelvonCtrl* control_;
    int keys_ = 0;  // key presses since the box last lost the focus
};

// The navigator: the whole picture with a red rectangle around the view;
// dragging the rectangle pans the control.
class CNavigatorDlg final : public QDialog {
public:
    CNavigatorDlg(CQelvonCtrl* control, QWidget* parent);
    ~CNavigatorDlg() override;
    void SetThumbnail(QImage image);
    const QImage& thumbnail() const { return thumbnail_; }
    void UpdateViewRect();
    QRect ThumbnailRect() const;
    bool HitTest(int x, int y) const;
    const QelvonRect& view_rect() const { return view_; }
    void Render();
    // Escape or the close box: the window goes and the control forgets it.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage thumbnail_;
    QelvonRect window_{};
    QelvonRect view_{};
    CQelvonCtrl* control_;
    QPoint start_, last_;
    bool dragging_ = false;
    // Qt has no end-of-move event: the thumbnail is made again a moment
    // after the last move or resize.
    QTimer settle_;
};
