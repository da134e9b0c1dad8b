// The control's side of the hotspot store and of the drawing run: the site
// through which the store reaches the control (view, window pixels,
// settings, menu, document, openers), Esc noticed in the control's own
// window, and the run for the control's outputs under the interpreter lock.
#pragma once

#include <QObject>
#include <QPointer>

#include <string>

#include "control/render/app_structures.h"
#include "control/render/render_run.h"

class CQelvonCtrl;
class QWidget;

// Notes an Esc key press delivered to the watched window.
class QelvonEscapeWatch final : public QObject {
public:
    void watch(QWidget* window);
    // Answers whether an Esc arrived since the last question, and forgets it.
    bool take();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    bool pressed_ = false;
};

class QelvonStructureSite final : public CAppStructuresSite {
public:
    explicit QelvonStructureSite(CQelvonCtrl* control);

    // The window's pixels the hover, the tip and the outlines draw on: the
    // drawing code hands its kept picture here (null: nothing to draw on).
    // A drawing on it asks the window to repaint.
    void set_surface(gdi_dc* surface) { surface_ = surface; }
    // The object a fragment or HighlightObject asks for (kind 0 none, 3 id,
    // 4 name; id lower-case; behaviour bits 1 view_context, 2 highlight,
    // 4 highlight_all).
    void set_object_selector(long kind, const std::u16string& id, long behaviour);

    QelvonViewGeometry view_geometry() override;
    void run_extent(double extent[4]) override;
    gdi_dc* client_dc() override;
    void release_client_dc(gdi_dc*) override;
    int show_hotspots() override;
    int implicit_regions() override;
    void object_selector(long* kind, std::u16string* id, long* behaviour) override;
    void set_link_cursor() override;
    int track_menu(const std::vector<QelvonMenuItem>& items, int x, int y) override;
    std::u16string document_path() override;
    std::u16string page_url() override;
    void remember_view(const std::u16string& address) override;
    bool navigate(const std::u16string& address, const std::u16string& frame) override;
    int open_address(const std::u16string& address) override;

    QelvonEscapeWatch escape;

    // The extent-out array of the run under way (right, top, left, bottom),
    // which the store reads while the run reports; null between runs (the
    // last run's extent then).
    void set_live_extent(const double* extent) { live_extent_ = extent; }

private:
    CQelvonCtrl* control_;
    const double* live_extent_ = nullptr;
    gdi_dc* surface_ = nullptr;
    long sel_kind_ = 0, sel_behaviour_ = 0;
    std::u16string sel_id_;
};

// Answers whether Esc reached the control's own window, or is down while its
// top-level window is active (the run's escape probe; the context is the
// control). Dispatches no event.
int qelvon_escape_probe(void* control);

// Answered when the interpreter lock is held by this thread already.
constexpr int RENDER_BUSY = 4;

// One run of the control's document under the interpreter lock: into the
// control's window (`window`: the store is current just before the run and
// none after it, Esc ends it) or into a copy, a print or the navigator (no
// store). Fonts: the module folder and the installed fonts; the log and the
// work files in the temporary folder; "colormap.crm" from the module folder.
int qelvon_render_run(CQelvonCtrl* control, bool window, const int size[2], const int dpi[2],
                      RenderParams* params);
// The run that looks for a fragment's view-context object at a load: into
// the control's store, as a window run collects, but drawing nothing and
// without the Esc test.
int qelvon_render_find_run(CQelvonCtrl* control, const int size[2], const int dpi[2], RenderParams* params);

// The drawing run the control's runs call (render_run_w's form).
using QelvonRenderRunFn = int (*)(const char16_t* file, const char16_t* work_folder,
                                  const char16_t* font_path, const int size[2], const int dpi[2],
                                  render_structure_fn structure_notify, RenderParams* params);
// Test seam: the run the control calls; null puts render_run_w back.
void qelvon_set_render_run(QelvonRenderRunFn run);
