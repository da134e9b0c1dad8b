// The control object: construction, the persistent properties, the browser
// connection, status texts, teardown and the members it answers itself.
#include "control/object/qelvon_ctrl.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>

#include <cmath>
#include <filesystem>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/version_texts.h"
#include "control/ui/qelvon_bars.h"
#include "control/object/qelvon_exports.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/object/qelvon_members.h"
#include "control/document/qelvon_structures.h"
#include "control/view/qelvon_view_rules.h"
#include "control/render/app_structures.h"
#include "markups/editor/markup_tool.h"
#include "markups/editor/undo_manager.h"
#include "platform/com/com_ids.h"
#include "platform/spool/spool.h"
#include "platform/ui/ui_message.h"

namespace {

// The property-exchange version 1.0.
constexpr std::int32_t kPropExchangeVersion = 0x00010000;
// The control flag the control adds to the base flags.
constexpr std::uint32_t kCanOptimizeDraw = 0x04;

// Widens each byte by itself, going through unsigned char so that a byte above 0x7F becomes U+0080
// to U+00FF and is not sign-extended. The text must be non-null and end in a zero.
std::u16string narrow_to_u16(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

// Adapts LoadFile, where 0 is success, to the true-on-success form that DoPropExchange expects of
// a loader. It is the loader used while none has been set.
bool load_file(CQelvonCtrl* control, const std::u16string& path, std::u16string* failure) {
    return control->LoadFile(path, failure) == 0;
}

// Shared by all controls in the process; null selects load_file.
QelvonFileLoader g_loader = nullptr;
// Borrowed, not owned: the caller's vector must stay alive until the trace is set to another one
// or to null, which turns recording off.
std::vector<std::string>* g_teardown_trace = nullptr;

void teardown_step(const char* step) {
    if (g_teardown_trace) g_teardown_trace->push_back(step);
}

// The sink on a hosting browser's events: forwards them to its control.
class QelvonBrowserSink final : public com_dispatch, private com_refcount {
public:
    // The back pointer holds no reference, so the sink does not keep its control alive. The
    // control must call forget_control before it lets go of the sink.
    explicit QelvonBrowserSink(CQelvonCtrl* control) : control_(control) {}
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid& iid, void** out) override {
        if (!out) return COM_E_POINTER;
        if (iid == IID_com_unknown || iid == IID_com_dispatch) {
            *out = static_cast<com_dispatch*>(this);
            // The pointer handed out carries its own reference, which the caller has to release.
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args& args, com_variant*, com_error_info*,
                      std::size_t*) override {
        // The browser may hold the sink longer than the control does. After forget_control an
        // event is still answered with success but goes nowhere.
        if (control_) control_->OnBrowserEvent(dispid, args);
        return COM_S_OK;
    }
    const com_member_table& members() const override {
        static const com_member_table table = {u"DWebBrowserEvents2", {}};
        return table;
    }
    void forget_control() { control_ = nullptr; }

private:
    CQelvonCtrl* control_;
};

// Fills in the error record and returns the same status, so that call_member can end with this
// call for whatever it does not answer.
com_result not_built(const com_member& member, com_error_info* error) {
    error->status = COM_E_NOTIMPL;
    error->source = u"Qelvon";
    error->description = std::u16string(member.name) + u" is not built yet.";
    return COM_E_NOTIMPL;
}

}  // namespace

void qelvon_set_teardown_trace(std::vector<std::string>* trace) {
    g_teardown_trace = trace;
}

void qelvon_set_file_loader(QelvonFileLoader loader) {
    g_loader = loader;
}

// The build text is filled in by the CQelvonCtrl constructor, so this relies on a control having
// been constructed first.
std::u16string qelvon_version_info() {
    return u"Dunmerra Log Viewer " + qelvon_app().version_build_text;
}

// ---- The window ----

QelvonWindow::QelvonWindow(CQelvonCtrl* control, QWidget* parent) : QWidget(parent), control_(control) {
    setObjectName(QStringLiteral("QelvonControl"));
    // Qt does not clear the background before a paint with this attribute, so the painting has to
    // cover the whole exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a mouse button is held down.
    setMouseTracking(true);
    // The filter is how the control learns that its parent closes or changes size; Qt does not
    // send those events to a child.
    if (parent) parent->installEventFilter(this);
}

// Watches the parent and passes the event on to the base class, so the parent still handles its
// own close and resize.
bool QelvonWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && control_ && watched == parentWidget())
        control_->OnShowWindow(false, 1);
    if (event->type() == QEvent::Resize && control_ && watched == parentWidget()) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // The control follows its parent only if it filled the parent exactly before the resize.
        // When the parent grows from 800x600 to 1000x700, a control at 0,0 with 800x600 becomes
        // 1000x700, while one placed at 10,10 stays as the host put it.
        if (geometry() == QRect(QPoint(0, 0), resize->oldSize()))
            control_->set_rect({0, 0, resize->size().width(), resize->size().height()});
    }
    return QWidget::eventFilter(watched, event);
}

QelvonWindow::~QelvonWindow() {
    // Also reached when Qt deletes the window together with its parent. OnDestroy then clears the
    // control's pointer, so that the control does not use a window that is gone.
    if (control_) control_->OnDestroy();
}

// ---- Construction and teardown ----

CQelvonCtrl::CQelvonCtrl() {
    qelvon_module_start();
    CQelvonApp& app = qelvon_app();
    qelvon_trace("CQelvonCtrl constructor\n");
    if (app.ToolbarDocked == 0) ++app.floating_toolbar_users;
    app.version_text = u"v" + narrow_to_u16(get_version_number());
    app.version_build_text = u"v" + narrow_to_u16(get_version_string());
    app.build_date_text = narrow_to_u16(get_build_date());
    // The initial values (see the member initialisers) that come from the
    // settings.
    m_fRotation = app.Rotation;
    m_nMapping = app.ScaleOption;
    // The screen's logical dots per inch.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // With no GUI application or no primary screen, m_dpi keeps its initial values, and the
        // page size below is computed from those.
        if (QScreen* screen = gui->primaryScreen()) {
            m_dpi[0] = static_cast<std::int32_t>(screen->logicalDotsPerInchX());
            m_dpi[1] = static_cast<std::int32_t>(screen->logicalDotsPerInchY());
        }
    }
    app.paper_width = 8.0;
    app.paper_height = 10.5;
    // The page is 8 by 10.5 inches in pixels: at 96 dots per inch that gives 768 by 1008.
    m_sizePage.cx = static_cast<std::int32_t>(m_dpi[0] * 8.0);
    m_sizePage.cy = static_cast<std::int32_t>(m_dpi[1] * 10.5);
    // The printer and its paper are asked for when a print needs them
    // (FindPrinter): viewing never waits on the print system. A wait on it
    // gives up when the program is asked to end.
    spool_set_cancel_check([]() -> int { return ui_end_requested() ? 1 : 0; });
    // Measurement calibration.
    const QelvonMarkupSettings& ms = app.MarkupSettings;
    std::u16string unit;
    // The array's size bounds the loop as well as the zero, since a unit name may fill the array
    // with no zero after it.
    for (std::size_t i = 0; i < std::size(ms.picture_unit) && ms.picture_unit[i]; ++i)
        unit += ms.picture_unit[i];
    // A unit name that is not in the table leaves the factor of the table's first unit in force.
    double factor = kQelvonUnits[0].millimetres;
    for (const QelvonUnit& u : kQelvonUnits)
        if (unit == u.name) {
            factor = u.millimetres;
            break;
        }
    // The picture length is first brought to millimetres. With a factor of 10, a real length of 50
    // and a picture length of 5, the scale is 50 / (10 * 5) = 1.
    m_dMeasureScale = ms.calibration_real / (factor * ms.calibration_picture);
    m_pAppStructures = new CAppStructures();
    m_pStructureSite = new QelvonStructureSite(this);
    m_pUndo = new CUndoManager();
    // The site has to exist before this call, because the structures are given it here. Destroy
    // deletes them in the opposite order, structures first.
    m_pAppStructures->Reset(m_pStructureSite);
    ++app.controls_created;
    qelvon_trace("CQelvonCtrl constructor complete\n");
}

CQelvonCtrl::~CQelvonCtrl() {
    Destroy();
}

// DeferWhileRunning adds a reference of its own, so the count goes from 1 to 2 and the release
// below brings it back to 1. The deferred action drops that one after the run, and the control is
// destroyed then instead of under the running code.
std::uint32_t CQelvonCtrl::release() {
    // The run on the stack still uses the control: the last reference goes
    // once the run has returned.
    if (m_nRunDepth > 0 && ref_count() == 1) DeferWhileRunning([] {});
    return release_impl();
}

// Returns true when the action has been queued for the end of the run, and false when nothing is
// running and the caller must do the work at once. A caller that ignores false loses the action.
bool CQelvonCtrl::DeferWhileRunning(std::function<void()> action) {
    if (m_nRunDepth <= 0 || !ui_run_in_progress()) return false;
    // Held until the action has run, so the control outlives the wait even if the host releases it
    // in the meantime.
    add_ref_impl();
    log_report(1, "a command waits for the end of the drawing run");
    ui_defer_while_running(nullptr, [this, action = std::move(action)] {
        action();
        release_impl();
    });
    return true;
}

com_unknown* CQelvonCtrl::CreateObject() {
    // The cast picks the same base that query_interface returns for IID_com_unknown, so the object
    // has one identity pointer however it is obtained.
    return static_cast<com_dispatch*>(new CQelvonCtrl());
}

void CQelvonCtrl::AskSaveAs(const std::u16string& text, const std::u16string& caption, std::int32_t types) {
    // Any answer but Yes, including a closed box, goes on without saving.
    if (ui_message_box(text, caption, UI_MB_YESNO) != UI_IDYES) return;
    SaveAs(true, true, types);
}

// Asks in a fixed order: cropped file, modified file, markups. No answer stops the teardown. It
// has to run while the document is still open, since the file name and the markups it looks at
// belong to that document.
void CQelvonCtrl::AskBeforeClosing() {
    if (!m_strCroppedFile.empty()) {
        teardown_step("crop");
        AskSaveAs(u"[202]: Would you like to save your cropped file?", u"Save Cropped File", -1);
    }
    if (!m_strModifiedFrom.empty()) {
        teardown_step("modified");
        AskSaveAs(u"[203]: Would you like to save your modified CGM file?", u"Save Modifed CGM File", 0);
    }
    // Modified markups: saved beside the document without asking when the
    // markup files are automatic, else on Yes. With no document there is
    // nothing to keep them beside: the user is asked, and names the file.
    if (MarkupsChanged()) {
        teardown_step("markups");
        if (m_strFileName.empty()) {
            if (ui_message_box(u"[204]: Would you like to save your markups?", u"Save Markups",
                               UI_MB_YESNO) == UI_IDYES)
                OnSaveMarkups();
        } else if (qelvon_app().automatic_markup_files) {
            // Nothing is let go unsaved: a folder that takes no file keeps
            // them in the private folder.
            if (SaveMarkupsBeside().empty()) KeepMarkupsPrivately();
        } else if (ui_message_box(u"[204]: Would you like to save your markups?", u"Save Markups",
                                  UI_MB_YESNO) == UI_IDYES) {
            SaveMarkupsBeside();
        }
    }
}

// Takes the control apart in dependency order. The questions come first, while there is still
// something to save, and the host's connections go last, so an event fired by an earlier step can
// still reach its sinks.
void CQelvonCtrl::Destroy() {
    CQelvonApp& app = qelvon_app();
    qelvon_trace("CQelvonCtrl::Destroy\n");
    ReleaseToolbars();
    AskBeforeClosing();
    // The exchange sets the member to null before the object is deleted, so code called during the
    // deletion finds null instead of a half-destroyed object. The same pattern is used for the
    // other owned objects below.
    delete std::exchange(m_pNavigator, nullptr);
    // The document (and its markup editor) is closed before the history the
    // editor shares goes.
    CloseDocument();
    DeleteMarkupTool();
    teardown_step("document");
    delete std::exchange(m_pMarkupHost, nullptr);
    delete std::exchange(m_pAppStructures, nullptr);
    delete std::exchange(m_pStructureSite, nullptr);
    delete std::exchange(m_pUndo, nullptr);
    m_bmpScreen.reset();
    m_keptInWindow = false;
    teardown_step("history");
    // The constructor reads its starting rotation and mapping from these two settings, so the next
    // control created begins with the ones this control ended with.
    app.Rotation = m_fRotation;
    app.ScaleOption = m_nMapping;
    m_pszPictureName.clear();
    if (m_pBrowserSink) {
        // Unadvising needs the browser pointer, so it comes before the reset below. A cookie of 0
        // means there is no connection to end.
        if (m_pBrowser && m_browserCookie) m_pBrowser->unadvise(m_browserCookie);
        m_browserCookie = 0;
        // The release gives up only the control's own reference. If the browser still holds the
        // sink, the cleared back pointer keeps a late event from reaching a deleted control.
        static_cast<QelvonBrowserSink*>(m_pBrowserSink)->forget_control();
        std::exchange(m_pBrowserSink, nullptr)->release();
    }
    m_pBrowser.reset();
    m_pContainerBrowser.reset();
    m_site.reset();
    if (m_window) {
        QelvonWindow* w = m_window;
        // Cleared before the deletion, so the calls that hiding and deleting the window set off
        // already see a control without a window.
        m_window = nullptr;
        // Suspends drawing, so that nothing is painted from the document and structures deleted
        // above.
        m_bBusy = 1;
        w->hide();
        // Takes the window out of the host's widget tree, so the parent no longer counts it among
        // the children it deletes.
        w->setParent(nullptr);
        delete w;
    }
    connections_.clear();
    notifications_.clear();
}

// ---- Interfaces ----

com_result CQelvonCtrl::query_interface(const com_guid& iid, void** out) {
    // The control has several COM base classes, each at its own address, so each interface needs
    // its own cast. A plain cast of this to void would hand out the wrong table.
    if (!out) return COM_E_POINTER;
    if (iid == IID_com_unknown || iid == IID_com_dispatch || iid == DIID_DQelvon)
        *out = static_cast<com_dispatch*>(this);
    else if (iid == IID_com_event_source)
        *out = static_cast<com_event_source*>(this);
    else if (iid == IID_com_control)
        *out = static_cast<com_control*>(this);
    else if (iid == IID_com_property_notify_source)
        *out = static_cast<com_property_notify_source*>(this);
    else {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    // One reference is added for whichever interface was found; the failing branch has already
    // returned with a null pointer.
    add_ref();
    return COM_S_OK;
}

const com_member_table& CQelvonCtrl::members() const {
    return qelvon_member_table();
}

// Event sinks and property-change sinks are kept in two separate lists, each with its own cookies.
// A cookie from here must be given back to unadvise, not to unadvise_property_notify.
com_result CQelvonCtrl::advise(com_dispatch* sink, std::uint32_t* cookie) {
    return connections_.advise(sink, cookie);
}

com_result CQelvonCtrl::unadvise(std::uint32_t cookie) {
    return connections_.unadvise(cookie);
}

com_result CQelvonCtrl::advise_property_notify(com_property_notify_sink* sink, std::uint32_t* cookie) {
    return notifications_.advise(sink, cookie);
}

com_result CQelvonCtrl::unadvise_property_notify(std::uint32_t cookie) {
    return notifications_.unadvise(cookie);
}

void CQelvonCtrl::FireEvent(std::int32_t dispid, com_args args) {
    connections_.fire(dispid, std::move(args));
}

void CQelvonCtrl::FireClickObject(const std::u16string& id, const std::u16string& name) {
    // The order of the arguments is part of the event's contract with the host: the id first, then
    // the name.
    FireEvent(EVENT_OnClickObject, {com_variant::string(id), com_variant::string(name)});
}

// Only stores the number. Setting the PictureNum member also marks the control modified, shows the
// TIFF page and notifies the property sinks.
std::int32_t CQelvonCtrl::SetPictureNumber(std::int32_t picture) {
    m_nPicture = picture;
    return picture;
}

void CQelvonCtrl::SetStatusText(const std::u16string& text) {
    // A hosting browser takes the text alone; the window's status bar and caption are then left
    // untouched.
    if (m_pBrowser) {
        m_pBrowser->set_status_text(text);
        return;
    }
    // The host's status bar shows it, so that the main window keeps its own
    // caption; a host without a status bar shows it as the caption.
    if (!m_window) return;
    QWidget* top = m_window->window();
    auto* main = qobject_cast<QMainWindow*>(top);
    // The bar is searched for because QMainWindow::statusBar() would create one where none exists.
    // In a main window only direct children count, so a status bar nested inside some other panel
    // is not taken by mistake.
    QStatusBar* bar = main ? main->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)
                           : top->findChild<QStatusBar*>();
    if (bar)
        bar->showMessage(QString::fromStdU16String(text));
    else
        top->setWindowTitle(QString::fromStdU16String(text));
}

std::uint32_t CQelvonCtrl::misc_status() {
    return kQelvonMiscStatus;
}

std::uint32_t CQelvonCtrl::control_flags() {
    return kCanOptimizeDraw;
}

std::vector<com_guid> CQelvonCtrl::property_pages() {
    return {CLSID_QelvonPropPage};
}

// ---- Reset state and persistent properties ----

com_result CQelvonCtrl::init_new() {
    OnResetState();
    return COM_S_OK;
}

void CQelvonCtrl::OnResetState() {
    // The reset exchange has no values and no defaults: the properties keep
    // their initial values.
    m_bBusy = 0;
    m_strConfigMenu.clear();
    // "all" is the list value for no toolbar at all, so a fresh control has none until the host or
    // a stored property says otherwise.
    m_strConfigToolbar = u"all";
}

com_result CQelvonCtrl::load(com_property_bag* bag) {
    if (!bag) return COM_E_POINTER;
    return DoPropExchange(bag, true);
}

com_result CQelvonCtrl::save(com_property_bag* bag, bool clear_dirty) {
    if (!bag) return COM_E_POINTER;
    com_result r = DoPropExchange(bag, false);
    // The modified mark stays when the caller does not ask to clear it, for example when it is
    // saving a copy.
    if (!com_failed(r) && clear_dirty) m_bModified = false;
    return r;
}

namespace {

// Exchanges one value: a load takes it only when present and convertible.
com_result px(com_property_bag* bag, bool loading, const char16_t* name, std::int32_t* value) {
    // One function serves both directions, so a property's name is written once and cannot differ
    // between load and save.
    if (!loading) return bag->write(name, com_variant::i4(*value));
    com_variant v, typed;
    // A missing or unconvertible value leaves the caller's variable as it was, so whatever it held
    // before the call acts as the default. COM_S_FALSE is a success code and does not count as a
    // failure.
    if (com_failed(bag->read(name, &v)) || com_failed(com_variant_convert(v, VT_I4, &typed)))
        return COM_S_FALSE;
    *value = typed.as_i4();
    return COM_S_OK;
}

com_result px(com_property_bag* bag, bool loading, const char16_t* name, std::u16string* value) {
    if (!loading) return bag->write(name, com_variant::string(*value));
    com_variant v;
    // Unlike the number version this converts nothing: a stored value that is not a string is
    // treated as missing.
    if (com_failed(bag->read(name, &v)) || v.type() != VT_BSTR) return COM_S_FALSE;
    *value = v.as_string();
    return COM_S_OK;
}

}  // namespace

// Runs the same list of properties for load and save. A save ends after the list; a load goes on
// to open the document, restore its stored view and ask for a repaint.
com_result CQelvonCtrl::DoPropExchange(com_property_bag* bag, bool loading) {
    qelvon_trace("CQelvonCtrl::DoPropExchange\n");
    std::int32_t version = kPropExchangeVersion;
    px(bag, loading, u"_Version", &version);
    // The event is fired only on a real change, so loading again while still in the loading state
    // does not repeat it.
    if (loading && m_lReadyState != COM_READYSTATE_LOADING) {
        m_lReadyState = COM_READYSTATE_LOADING;
        FireEvent(EVENT_ReadyStateChange, {com_variant::i4(COM_READYSTATE_LOADING)});
    }
    std::u16string src;
    // Read into a local first, so that a number which is no known mode never reaches m_nMapping.
    std::int32_t mapping = -1;
    px(bag, loading, u"SRC", &src);
    px(bag, loading, u"CgmPath", &m_strFileName);
    px(bag, loading, u"Picture", &m_nPicture);
    px(bag, loading, u"Mapping", &mapping);
    px(bag, loading, u"Halign", &m_nHAlign);
    px(bag, loading, u"Valign", &m_nVAlign);
    px(bag, loading, u"Toolbar", &m_strConfigToolbar);
    px(bag, loading, u"Menu", &m_strConfigMenu);
    if (!loading) return COM_S_OK;
    // -1: none stored. A scaling mode the viewer does not have leaves the
    // one from the settings.
    if (mapping != -1 && qelvon_known_mapping(mapping))
        m_nMapping = mapping;
    else if (mapping != -1)
        log_report(1, "the stored Mapping %d is not 0 to 3: %d is used", mapping, m_nMapping);
    // Drawing is suspended while the loader replaces the document, and resumes only after the view
    // has been settled.
    m_bBusy = 1;
    std::u16string failure;
    QelvonFileLoader loader = g_loader ? g_loader : &load_file;
    if (!loader(this, src, &failure)) return COM_S_OK;  // reported to nobody; drawing stays suspended
    VIEWINFO view;
    // A view remembered for this file overrides the Mapping just read from the bag, so this has to
    // come after the mapping step.
    if (qelvon_app().FindViewInfo(m_strFileName, &view)) {
        m_view = {view.x1, view.y1, view.x2, view.y2};
        m_bViewPercent = view.percent;
        m_nMapping = view.mapping;
    }
    m_bBusy = 0;
    // The kept pictures are dropped before the repaint is requested; otherwise the paint could
    // show the previous document.
    ForgetViewPictures();
    m_bDirty = 1;  // a new document: the kept picture is not of it
    if (m_window) m_window->update();
    return COM_S_OK;
}

// ---- Activation ----

com_result CQelvonCtrl::activate(std::uintptr_t parent, const com_rect& rect) {
    // Activating a control that already has a window just moves it, so a second call creates no
    // second window.
    if (m_window) return set_rect(rect);
    // The parent is a QWidget pointer carried as an integer. With 0 there is no parent, and the
    // window becomes a top-level one.
    m_window = new QelvonWindow(this, reinterpret_cast<QWidget*>(parent));
    OnCreate();
    set_rect(rect);
    // Shown last, once it is set up and has its place, so it does not first appear at a default
    // size.
    m_window->show();
    return COM_S_OK;
}

com_result CQelvonCtrl::set_rect(const com_rect& rect) {
    if (!m_window) return COM_E_FAIL;
    // The window's resize gives the control its new size (OnSize).
    m_window->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return COM_S_OK;
}

std::uintptr_t CQelvonCtrl::window() {
    // Gives 0 while there is no window. The cast to QWidget comes first because the integer is
    // meant to be turned back into a QWidget pointer, as activate does with its parent.
    return reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(m_window.data()));
}

com_result CQelvonCtrl::close() {
    // The window may be the one whose paint runs the picture.
    if (DeferWhileRunning([this] { close(); })) return COM_S_OK;
    if (m_window) {
        QelvonWindow* w = m_window;
        m_window = nullptr;
        delete w;  // OnDestroy suspends drawing
        m_bBusy = 1;
    }
    return COM_S_OK;
}

// Called from the window's destructor, whether the control or the host's widget tree deletes it.
// The control itself lives on and can be activated again.
void CQelvonCtrl::OnDestroy() {
    m_bBusy = 1;
    // The navigator is a window of the control's window and goes with it.
    delete std::exchange(m_pNavigator, nullptr);
    m_window = nullptr;
}

// ---- The browser connection ----

com_result CQelvonCtrl::set_client_site(com_client_site* site) {
    m_site = com_ptr<com_client_site>(site);
    OnSetClientSite();
    return COM_S_OK;
}

void CQelvonCtrl::OnSetClientSite() {
    if (!m_site) return;
    m_pBrowser.reset();
    m_pContainerBrowser.reset();
    // A failed query leaves the pointer null, which the rest of the code reads as having no
    // browser; SetStatusText then turns to the host's window.
    if (com_failed(m_site->query_service(SID_com_browser, IID_com_browser,
                                         reinterpret_cast<void**>(m_pBrowser.put()))))
        m_pBrowser.reset();
    if (m_pBrowser) {
        // Set to 0 beforehand, so no fragment value of an earlier page remains if the browser does
        // not supply one.
        m_varFragment = com_variant::i4(0);
        m_pBrowser->get_property(u"_webCGMFragmentURL", &m_varFragment);
        // The kept address is cut to its first 1024 characters.
        m_szPageUrl = m_pBrowser->page_address().substr(0, 1024);
        if (m_pBrowserSink) {
            // A sink left from an earlier site is detached first, so that it cannot forward events
            // alongside the new one.
            static_cast<QelvonBrowserSink*>(m_pBrowserSink)->forget_control();
            std::exchange(m_pBrowserSink, nullptr)->release();
        }
        m_pBrowserSink = new QelvonBrowserSink(this);
        // A cookie of 0 records that there is no connection, and the places that unadvise test for
        // it.
        if (com_failed(m_pBrowser->advise(m_pBrowserSink, &m_browserCookie))) m_browserCookie = 0;
    }
    // The container's browser is the same service: this system has one site.
    if (com_failed(m_site->query_service(SID_com_browser, IID_com_browser,
                                         reinterpret_cast<void**>(m_pContainerBrowser.put()))))
        m_pContainerBrowser.reset();
}

void CQelvonCtrl::OnBrowserEvent(std::int32_t dispid, const com_args& args) {
    if (dispid == COM_BROWSER_QUIT) {
        // The connection is ended when the browser quits, and the zeroed cookie keeps Destroy from
        // ending it a second time. The sink object itself stays until Destroy or a new site
        // replaces it.
        if (m_pBrowser && m_browserCookie) m_pBrowser->unadvise(m_browserCookie);
        m_browserCookie = 0;
    } else if (dispid == COM_BROWSER_WINDOW_STATE_CHANGED && !args.empty()) {
        com_variant flags;
        // The toolbar is shown only when the value is exactly 3. Another number, or an argument
        // that does not convert, hides it.
        bool three = !com_failed(com_variant_convert(args[0], VT_I4, &flags)) && flags.as_i4() == 3;
        ShowToolbarWindow(three);
    }
}

void CQelvonCtrl::ShowToolbarWindow(bool show) {
    // The wanted state is recorded before the frame is touched, so code called from there already
    // sees the new value.
    m_toolbarWindowShown = show ? 1 : 0;
    if (show)
        ShowToolbarFrame();
    else
        HideToolbarFrame();
}

// ---- Members ----

com_result CQelvonCtrl::call_member(const com_member& member, bool put, com_args& args, com_variant* result,
                                    com_error_info* error) {
    // On a put the new value is the last argument. It is a function so that the arguments are
    // looked at only where a value is needed, because a get may have none.
    auto value = [&]() -> const com_variant& { return args.back(); };
    com_result status = COM_S_OK;
    // Gets the first chance at every member. When it returns true, its status is the final answer
    // and the switch below is not reached.
    if (AutomationMember(member, put, args, result, error, &status)) return status;
    switch (member.dispid) {
        case DISPID_PictureNum:
            if (put) {
                m_nPicture = value().as_i4();
                m_bModified = true;
                // A TIFF shows its new page at once. This and the notification come after the
                // number is stored, so both work with the new value.
                if (m_bTiff) ShowTiffPage();
                notifications_.changed(DISPID_PictureNum);
            } else {
                *result = com_variant::i4(m_nPicture);
            }
            return COM_S_OK;
        case DISPID_HAlign:
        case DISPID_VAlign: {
            // The reference picks the field once, so horizontal and vertical alignment share the
            // same get and put code.
            std::int32_t& field = member.dispid == DISPID_HAlign ? m_nHAlign : m_nVAlign;
            if (put) {
                field = value().as_i4();
                m_bModified = true;
            } else {
                *result = com_variant::i4(field);
            }
            return COM_S_OK;
        }
        case DISPID_ZoomPanMode:
            // Only modes 1 and 2 can be set. Other numbers are ignored without an error, and the
            // mode in force stays.
            if (!put)
                *result = com_variant::i4(m_nMouseMode);
            else if (value().as_i4() == 1 || value().as_i4() == 2)
                m_nMouseMode = value().as_i4();
            return COM_S_OK;
        case DISPID_ConfigMenu:
        case DISPID_ConfigToolbar: {
            std::u16string& field = member.dispid == DISPID_ConfigMenu ? m_strConfigMenu : m_strConfigToolbar;
            if (put) {
                // The text is stored as given, without being parsed or checked here, so a get
                // returns exactly what was put.
                field = value().as_string();
                m_bModified = true;
                if (member.dispid == DISPID_ConfigToolbar)
                    log_report(1, "stand-in: the toolbar is not built yet; ConfigToolbar is stored only");
            } else {
                *result = com_variant::string(field);
            }
            return COM_S_OK;
        }
        case DISPID_ConfigMarkups:
            if (put)
                m_bConfigMarkups = value().as_bool() ? 1 : 0;
            else
                *result = com_variant::boolean(m_bConfigMarkups != 0);
            return COM_S_OK;
        case DISPID_CgmPath:
        case DISPID_FileName:
            // Setting the path or the file name opens that document, and the result of opening it
            // is the result of the put.
            if (put) return OpenDocument(value().as_string(), error);
            *result = com_variant::string(m_strFileName);
            return COM_S_OK;
        case DISPID_PictureName:
            *result = com_variant::string(m_pszPictureName);
            return COM_S_OK;
        case DISPID_Refresh:
            ForgetViewPictures();
            // Lifts the suspension that a failed load leaves behind, so Refresh also lets drawing
            // start again. The kept pictures are dropped first, so the paint has to draw anew.
            m_bBusy = 0;
            m_bDirty = 1;
            if (m_window) m_window->update();
            return COM_S_OK;
        case DISPID_Mapping:
            // Reading is answered here, but a put leaves the switch and ends in the not-built
            // error below. PictureRotation works the same way.
            if (put) break;
            *result = com_variant::i4(m_nMapping);
            return COM_S_OK;
        case DISPID_PictureRotation:
            if (put) break;
            *result = com_variant::r4(m_fRotation);
            return COM_S_OK;
        case DISPID_NumberPictures:
            *result = com_variant::i4(m_nPictures);
            return COM_S_OK;
        case DISPID_VersionInfo:
            *result = com_variant::string(qelvon_version_info());
            return COM_S_OK;
        case DISPID_ReadyState:
            *result = com_variant::i4(m_lReadyState);
            return COM_S_OK;
        default:
            break;
    }
    // Reached by members without a case and by the puts that broke out above; the host gets
    // COM_E_NOTIMPL and a description with the member's name.
    return not_built(member, error);
}
