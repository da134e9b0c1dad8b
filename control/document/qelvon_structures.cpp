// The control's site of the hotspot store, Esc in the control's window and
// the control's drawing runs.
#include "control/document/qelvon_structures.h"

#include <QCursor>
#include <QKeyEvent>
#include <QWidget>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/install_paths.h"
#include "control/object/qelvon_app.h"
#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_lock.h"
#include "geometry/view_coords.h"
#include "platform/com/com_control.h"
#include "platform/ui/ui_message.h"

// ---- Esc ----

void QelvonEscapeWatch::watch(QWidget* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    pressed_ = false;
    if (window) window->installEventFilter(this);
}

bool QelvonEscapeWatch::take() {
    const bool was = pressed_;
    pressed_ = false;
    return was;
}

bool QelvonEscapeWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        pressed_ = true;
    return false;
}

int qelvon_escape_probe(void* context) {
    auto* control = static_cast<CQelvonCtrl*>(context);
    if (!control || !control->m_pStructureSite) return 0;
    QelvonEscapeWatch& watch = control->m_pStructureSite->escape;
    watch.watch(control->m_window);
    // Nothing is dispatched here: input, timers, socket notices and deferred
    // deletions wait until the run is over (any of them may close the
    // document or destroy this control, whose run is on the stack, and a
    // paint reached from here would start inside this one). Esc is seen when
    // it was sent to the window, or when the window system says the key is
    // down while the control's top-level window is the active one.
    bool pressed = watch.take();
    if (!pressed && control->m_window && control->m_window->isActiveWindow()) pressed = ui_escape_key_down();
    return pressed ? 1 : 0;
}

// ---- the site ----

QelvonStructureSite::QelvonStructureSite(CQelvonCtrl* control) : control_(control) {}

void QelvonStructureSite::set_object_selector(long kind, const std::u16string& id, long behaviour) {
    sel_kind_ = kind;
    sel_id_ = id;
    sel_behaviour_ = behaviour;
}

QelvonViewGeometry QelvonStructureSite::view_geometry() {
    return control_->ViewGeometry();
}

void QelvonStructureSite::run_extent(double extent[4]) {
    if (live_extent_) {
        for (int i = 0; i < 4; ++i) extent[i] = live_extent_[i];
        return;
    }
    const QelvonBox& e = control_->m_runExtent;
    extent[0] = e.x1;
    extent[1] = e.y1;
    extent[2] = e.x2;
    extent[3] = e.y2;
}

gdi_dc* QelvonStructureSite::client_dc() {
    // What is drawn here goes over the window's pixels: a kept picture that
    // shares them is copied out first.
    if (surface_) control_->TakeKeptPicture();
    return surface_;
}

void QelvonStructureSite::release_client_dc(gdi_dc*) {
    // A drawing within a paint is shown by that paint.
    if (control_->m_window && !control_->m_bInPaint) control_->m_window->update();
}

int QelvonStructureSite::show_hotspots() {
    return qelvon_app().ShowHotspots;
}

int QelvonStructureSite::implicit_regions() {
    return qelvon_app().ImplicitRegions;
}

void QelvonStructureSite::object_selector(long* kind, std::u16string* id, long* behaviour) {
    *kind = sel_kind_;
    *id = sel_id_;
    *behaviour = sel_behaviour_;
}

void QelvonStructureSite::set_link_cursor() {
    if (control_->m_window) control_->m_window->setCursor(Qt::PointingHandCursor);
}

int QelvonStructureSite::track_menu(const std::vector<QelvonMenuItem>& items, int x, int y) {
    std::vector<ui_menu_item> menu;
    menu.reserve(items.size());
    for (const QelvonMenuItem& i : items) menu.push_back(ui_menu_item{i.text, i.command});
    QPoint at(x, y);
    if (control_->m_window) at = control_->m_window->mapToGlobal(at);
    return ui_track_menu(menu, at.x(), at.y());
}

std::u16string QelvonStructureSite::document_path() {
    return control_->m_strFileName;
}

std::u16string QelvonStructureSite::page_url() {
    return control_->m_szPageUrl;
}

void QelvonStructureSite::remember_view(const std::u16string& address) {
    VIEWINFO v;
    v.x1 = control_->m_view.x1;
    v.y1 = control_->m_view.y1;
    v.x2 = control_->m_view.x2;
    v.y2 = control_->m_view.y2;
    v.percent = control_->m_bViewPercent;
    v.mapping = control_->m_nMapping;
    v.zoom = control_->m_dZoom;
    v.file_name = control_->m_strFileName;
    v.picture = control_->m_nPicture;
    qelvon_app().RememberView(v);
    qelvon_app().g_strPendingLink = address;
}

bool QelvonStructureSite::navigate(const std::u16string& address, const std::u16string&) {
    // The browser takes no target frame on this system.
    if (!control_->m_pContainerBrowser) return false;
    control_->m_pContainerBrowser->navigate(address);
    return true;
}

int QelvonStructureSite::open_address(const std::u16string& address) {
    if (control_->m_site) {
        com_ptr<com_document_opener> opener;
        if (!com_failed(control_->m_site->query_service(SID_com_document_opener, IID_com_document_opener,
                                                        reinterpret_cast<void**>(opener.put()))) &&
            opener && opener->open_document(address) == COM_S_OK)
            return 0;
    }
    return CAppStructuresSite::open_address(address);
}

// ---- the control's runs ----

namespace {

// The least time between two questions to the window system during a run.
constexpr std::int32_t kEscapeIntervalMs = 10;

QelvonRenderRunFn g_run = nullptr;

// Counts a run of the control on the application's thread while it is on the stack.
class QelvonRunDepth {
public:
    explicit QelvonRunDepth(CQelvonCtrl* control) : control_(ui_run_in_progress() ? control : nullptr) {
        if (control_) ++control_->m_nRunDepth;
    }
    ~QelvonRunDepth() {
        if (control_) --control_->m_nRunDepth;
    }
    QelvonRunDepth(const QelvonRunDepth&) = delete;
    QelvonRunDepth& operator=(const QelvonRunDepth&) = delete;

private:
    CQelvonCtrl* control_;
};

// One run into the control's store (or none), under the interpreter lock;
// the store reads the run's own extent while it reports.
int run_locked(CQelvonCtrl* control, bool store, const int size[2], const int dpi[2], RenderParams* params) {
    QelvonRunGuard guard;
    if (guard.busy()) return RENDER_BUSY;
    // Commands that would close, replace or destroy the document wait for
    // the end of the run (see CQelvonCtrl::DeferWhileRunning).
    const ui_run_scope running;
    const QelvonRunDepth depth(control);
    const std::u16string module = qelvon_app().GetModuleDirectory();
    const std::u16string work = GetTempDirectory();
    const std::string colour_maps = cvt_to_utf8(module);
    // The fonts: the module folder, then the stroke fonts installed with the
    // control (or the build's), then the installed system fonts.
    std::u16string fonts = module;
    if (const std::string stroke = dara_stroke_font_folder(colour_maps); !stroke.empty())
        fonts += u";" + cvt_to_utf16(stroke);
    if (!params->colour_map_folder) params->colour_map_folder = colour_maps.c_str();
    double extent[4] = {};
    if (!params->extent_out) params->extent_out = extent;
    CAppStructures::SetCurrent(store ? control->m_pAppStructures : nullptr);
    if (store && control->m_pStructureSite) control->m_pStructureSite->set_live_extent(params->extent_out);
    const int rc = (g_run ? g_run : &render_run_w)(control->m_strFileName.c_str(),
                                                   work.empty() ? nullptr : work.c_str(), fonts.c_str(), size,
                                                   dpi, store ? AppStructureCallback : nullptr, params);
    CAppStructures::SetCurrent(nullptr);
    if (control->m_pStructureSite) control->m_pStructureSite->set_live_extent(nullptr);
    if (params->colour_map_folder == colour_maps.c_str()) params->colour_map_folder = nullptr;
    if (params->extent_out == extent) params->extent_out = nullptr;
    return rc;
}

}  // namespace

void qelvon_set_render_run(QelvonRenderRunFn run) {
    g_run = run;
}

int qelvon_render_find_run(CQelvonCtrl* control, const int size[2], const int dpi[2], RenderParams* params) {
    if (!control || !params) return RENDER_NOT_OPENED;
    params->no_draw = 1;
    return run_locked(control, true, size, dpi, params);
}

int qelvon_render_run(CQelvonCtrl* control, bool window, const int size[2], const int dpi[2],
                      RenderParams* params) {
    if (!control || !params) return RENDER_NOT_OPENED;
    if (window) {
        params->escape_probe = qelvon_escape_probe;
        params->escape_context = control;
        // Asking the window system costs a round trip: often enough for a
        // press of Esc to be seen at once, not at every fiftieth element.
        if (params->escape_interval_ms == 0) params->escape_interval_ms = kEscapeIntervalMs;
    }
    return run_locked(control, window, size, dpi, params);
}
