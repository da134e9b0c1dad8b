// The document, its view (which hosts one viewer control) and the view's
// commands, title refresh, events and guides.
#pragma once

#include <QWidget>

#include <string>

#include "host/host_qelvon.h"

class QAction;
class QTimer;
class CFennickView;
class CMainFrame;

class CFennickDoc {
public:
    // Opens `path` for the document: only an existing regular file; a '~*.tif'
    // in the program's temporary folder is recorded for deletion at the end.
    bool OnOpenDocument(const std::string& path);
    // Acts on the document's commands; false when `id` is not one of them.
    bool OnCommand(int id);
    // Asks about changed markups before the document closes.
    bool SaveModified();
    // Whether there are markups changed since they were restored or saved:
    // the control's editor sees every edit; the program's own mark adds the
    // commands it sent.
    bool MarkupsChanged();
    // Before changed markups are let go (a page change): "[132]" asks; Yes
    // saves them through the dialog, No lets them go, Cancel (or a save that
    // did not happen) answers false and everything stays.
    bool KeepChangedMarkups();
    // The desktop session is ending: changed markups are saved beside the
    // document, as a signal's close saves them, with no dialog; the window and
    // its markups stay. True when nothing is left unsaved.
    bool SaveForSessionEnd();
    // The command line's print (57608): 0 when the print was sent, 1 when it
    // was cancelled or failed.
    int OnFilePrintDirect();

    std::string path_name;
    std::u16string title;
    bool modified = false;
    bool not_cgm = false;
    std::u16string saved_file_name;
    CFennickView* view = nullptr;  // the one view
};

class CFennickView : public QWidget {
public:
    CFennickView(CFennickDoc* doc, CMainFrame* frame, QWidget* parent);
    ~CFennickView() override;

    CFennickDoc* document() const { return doc_; }
    CQelvon1& control() { return control_; }

    // Creates the control and hands it the document's file.
    void OnInitialUpdate();
    // A view command; false when `id` is not one of them.
    bool OnCommand(int id);
    // Enables and checks a command's action; false when `id` is not the view's.
    bool OnUpdateCommand(int id, QAction* action);
    void UpdateTitle();
    std::string UpdateZoomText();
    void ApplyZoom(const std::u16string& text);

    // Guides: drawn over the control by an overlay.
    void DrawGuides();
    bool PickGuide(int x, int y);
    void DragGuide(int x, int y);
    void DropGuide();
    void DeleteGuideAtLastPoint();
    int selected_guide() const { return selected_guide_; }
    bool guides_drawn() const { return guides_drawn_; }
    bool first_draw_done() const { return draws_ > 0; }
    // The control refused the file (its text was shown).
    bool open_failed() const { return open_failed_; }

    float rotation = 0.0f;
    int scroll_x = 0, scroll_y = 0;  // taken when the lock was switched on
    bool navigator = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class guide_overlay;
    void on_event(std::int32_t dispid, const com_args& args);
    void OnEndDrawControl();
    void OnPreScrollControl();
    void OnUserScrollControl(long flag, long pos);
    bool OnLButtonDownControl(int x, int y);
    void OnKeyUpControl(int key);
    // Runs `act` on this view's control and, with the lock on, every other's.
    template <class F>
    void locked(F act, bool this_view = true);

    CFennickDoc* doc_;
    CMainFrame* frame_;
    CQelvon1 control_;
    QTimer* title_timer_ = nullptr;
    guide_overlay* overlay_ = nullptr;
    QWidget* drag_bar_ = nullptr;
    bool dragging_ = false;
    int selected_guide_ = 0;  // 1-based; 0 none
    int last_x_ = 0, last_y_ = 0;
    bool guides_drawn_ = false;
    int draws_ = 0;
    bool open_failed_ = false;
};
