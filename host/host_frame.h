// The main frame (a QMainWindow around a QMdiArea) and the child frame of a
// file window: menus 123 and 135, accelerators, the placement kept at size
// changes and close, the view list, the guides, the lock flag and the
// temporary files to delete at the end.
#pragma once

#include <QMainWindow>
#include <QMdiSubWindow>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMdiArea;
class QMenu;
class CFennickView;
class CFennickApp;
class CCompositeFrame;
class CCompositeView;
class CStatusPlus;
class CZoomSelect;
class QToolBar;

struct GUIDE {
    int line_type = 0;               // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot
    std::uint32_t color = 0xFF0000;  // 0x00BBGGRR
    float position = 0.5f;           // fraction of the client width (landscape) or height
};

class CChildFrame;
struct VIEWINFO {
    CChildFrame* frame = nullptr;
    CFennickView* view = nullptr;
};

class CChildFrame : public QMdiSubWindow {
public:
    explicit CChildFrame(class CMainFrame* main);
    ~CChildFrame() override;

protected:
    // Closing by the user asks about changed markups.
    void closeEvent(QCloseEvent* event) override;

private:
    class CMainFrame* main_;
};

class CMainFrame : public QMainWindow {
public:
    explicit CMainFrame(CFennickApp* app);
    ~CMainFrame() override;

    QMdiArea* mdi() const { return mdi_; }
    CFennickApp* app() const { return app_; }
    // The toolbar with the zoom box and the status bar with the page and
    // file bars (host_bars.cpp); the bars follow the active view.
    void CreateBars();
    void UpdateBars();
    // Tiling, Cascade, Lock window functions, Add Guide and the colour
    // options kept in step (host_layout.cpp); false for another command.
    bool OnLayoutCommand(int id);
    void OnTile(bool landscape);
    void OnCascade();
    void Retile();
    void OnLockWindowFunctions();
    void OnAddGuide();
    void OnGuideSettings();
    void OnColourTimer();
    void StartColourTimer();
    // Print Main Window (host_print.cpp): the client area on one page.
    void OnPrintMainWindow();
    CStatusPlus* status_plus = nullptr;
    CZoomSelect* zoom_box = nullptr;
    // Carries out a menu, toolbar or accelerator command.
    void OnCommand(int id);
    // Brings every action's enabled state and check mark up to date.
    void UpdateCommands();
    // The same for the toolbar's buttons alone (run while the program waits).
    void UpdateToolbarCommands();
    // Menu 135 while a file is open, else menu 123.
    void ShowDocumentMenu(bool open);
    void RebuildRecentMenu();
    QAction* action(int id) const;
    // The commands of the menus, in id order.
    std::vector<int> commands() const;
    void RefreshAllViews();
    void DeleteTempFiles();
    // The composite window: shown, or made when there is none (New Composite
    // window, Copy to Composite); laid with the file windows when there are any.
    void ShowCompositeWindow();
    // Paste, Undo and Save As while the composite window is the active one;
    // false for another command or window.
    bool OnCompositeCommand(int id);
    // The frame's placement as the 44-byte record's fields.
    void StorePlacement();
    void ApplyPlacement();
    bool placed() const { return placed_; }

    std::list<VIEWINFO> view_list;
    std::vector<GUIDE> guide_list;
    std::vector<std::string> temp_files;
    CCompositeFrame* composite_frame = nullptr;  // set and cleared by the composite window
    CCompositeView* composite_view = nullptr;
    bool lock = false;
    int layout_mode = 0;
    std::uint32_t guide_color = 0xFF0000;
    int guide_line_type = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateCommand(int id, QAction* act);
    QMenu* build_menu(int resource);
    CFennickApp* app_;
    QMdiArea* mdi_;
    std::map<int, QAction*> actions_;
    QMenu* menu_none_ = nullptr;  // 123
    QMenu* menu_doc_ = nullptr;   // 135
    std::vector<QMenu*> recent_menus_;
    bool placed_ = false;
    QToolBar* toolbar_ = nullptr;
    std::string bars_path_;
    bool tiled_ = false;  // a layout command ran: size changes lay the windows again
    QSize last_size_;
};
