// The control's hotspot store and drawing runs: a run into the window fills
// the store and stops at an Esc typed into the control's window (and only
// there), a run under a held lock is busy, copies collect into no store, the
// link menu goes through the UI seam, links go to the host's document opener
// or the platform's opener, and the conversions follow the window.
// The device's records before Qt, whose "slots" keyword would read their field.
#include "devices/screen/win_device.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_lock.h"
#include "control/document/qelvon_structures.h"
#include "control/render/app_structures.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/com/com_control.h"
#include "platform/shell/shell_open.h"
#include "platform/ui/ui_message.h"

namespace {

const std::string kBike =
    std::string(LUMBREL_CORPUS_DIR) + "/s1000d-bike/ICN-S1000DBIKE-AAA-DA00000-0-U8025-00504-A-04-1.CGM";

class Opener final : public com_client_site, public com_document_opener, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result query_service(const com_guid& service, const com_guid& iid, void** out) override {
        *out = nullptr;
        if (!offer || service != SID_com_document_opener || iid != IID_com_document_opener)
            return COM_E_NOINTERFACE;
        add_ref();
        *out = static_cast<com_document_opener*>(this);
        return COM_S_OK;
    }
    com_result open_document(const std::u16string& address) override {
        opened.push_back(address);
        return COM_S_OK;
    }
    bool offer = true;
    std::vector<std::u16string> opened;
};

class QelvonStructuresTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
    }
    com_ptr<CQelvonCtrl> make() {
        com_ptr<CQelvonCtrl> c(new CQelvonCtrl(), false);
        c->init_new();
        return c;
    }
};

struct WindowRun {
    gdi_dc* dc = nullptr;
    win_host host{};
    RenderParams params{};
    long count = 0;
    WindowRun() {
        const gdi_surface_desc desc{200, 200, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&desc);
        host.target = dc;
        host.interactive = 1;
        params.host = &host;
        params.relative = 1;
        params.window_right = params.window_top = 1;
        params.h_align = params.v_align = 1;
        params.background = 1;
        params.zoom = 1;
        params.picture_count_out = &count;
    }
    ~WindowRun() {
        gdi_delete_dc(dc);
        std::free(const_cast<char16_t*>(params.picture_name));
    }
};

TEST_F(QelvonStructuresTest, AWindowRunFillsTheStoreAndEscInTheWindowStopsIt) {
    if (!std::filesystem::exists(kBike)) GTEST_SKIP() << "missing the corpus file " << kBike;
    auto c = make();
    QWidget top;
    top.resize(200, 200);
    top.show();
    ASSERT_EQ(c->activate(reinterpret_cast<std::uintptr_t>(&top), {0, 0, 200, 200}), COM_S_OK);
    c->m_strFileName = std::u16string(kBike.begin(), kBike.end());
    const int size[2] = {200, 200}, dpi[2] = {96, 96};
    {
        WindowRun r;
        c->m_pAppStructures->Reset(c->m_pStructureSite);
        EXPECT_EQ(qelvon_render_run(c.get(), true, size, dpi, &r.params), RENDER_OK);
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(c->m_pAppStructures->m_objects.size(), 6u);
        EXPECT_EQ(CAppStructures::Current(), nullptr);  // current only during the run
    }
    {  // A copy collects into no store.
        WindowRun r;
        c->m_pAppStructures->Reset(c->m_pStructureSite);
        EXPECT_EQ(qelvon_render_run(c.get(), false, size, dpi, &r.params), RENDER_OK);
        EXPECT_TRUE(c->m_pAppStructures->m_objects.empty());
    }
    QWidget other;
    other.show();
    for (QWidget* target : {static_cast<QWidget*>(&other), reinterpret_cast<QWidget*>(c->window())}) {
        static QWidget* s_target;
        s_target = target;
        WindowRun r;
        // Esc reaches a window while the run reports its progress (the run
        // dispatches nothing itself, so the key is sent, not posted).
        r.params.progress = [](int) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(s_target, &esc);
        };
        const int rc = qelvon_render_run(c.get(), true, size, dpi, &r.params);
        EXPECT_EQ(rc, target == &other ? RENDER_OK : RENDER_ENDED_EARLY);
    }
    {  // A run dispatches nothing: a timer due during it fires after it, and
       // the paint it asks for then runs.
        static CQelvonCtrl* s_control;
        static int s_nested;
        s_control = c.get();
        s_nested = -100;
        WindowRun r;
        r.params.progress = [](int) {
            if (s_nested != -100) return;
            s_nested = -99;
            QTimer::singleShot(0, [] {
                WindowRun inner;
                const int sz[2] = {10, 10}, dp[2] = {96, 96};
                s_nested = qelvon_render_run(s_control, true, sz, dp, &inner.params);
            });
        };
        EXPECT_EQ(qelvon_render_run(c.get(), true, size, dpi, &r.params), RENDER_OK);
        EXPECT_EQ(s_nested, -99);
        QCoreApplication::processEvents();
        EXPECT_EQ(s_nested, RENDER_OK);
    }
    // A run reached while this thread holds the lock is busy.
    {
        QelvonRunGuard held;
        ASSERT_FALSE(held.busy());
        WindowRun r;
        EXPECT_EQ(qelvon_render_run(c.get(), true, size, dpi, &r.params), RENDER_BUSY);
    }
    c->close();
}

TEST_F(QelvonStructuresTest, LinkMenuAndOpeners) {
    auto c = make();
    c->m_strFileName = u"/docs/main.cgm";
    const gdi_surface_desc desc{100, 100, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    c->m_pStructureSite->set_surface(dc);
    CAppStructures& store = *c->m_pAppStructures;
    auto* o = new CGrObject;
    CGrShape s;
    s.kind = APS_SHAPE_RECTANGLE;
    s.points = {{0, 0}, {50, 50}};
    o->shapes.push_back(s);
    o->screen_tip = u"Wheel";
    o->links = {{u"wheel.cgm#name(hub)", u"Hub", u""}, {u"http://example.org/spokes", u"Spokes", u""}};
    store.AddObject(o);

    ui_scripted_backend ui;
    ui.menu_answers = {kLinkCommandFirst + 1, kLinkCommandFirst};
    ui_set_backend(&ui);
    std::vector<std::string> shell;
    shell_set_open_recorder(
        [](const std::string& t, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(t); },
        &shell);
    com_ptr<Opener> site(new Opener(), false);
    c->set_client_site(site.get());

    // Chosen from the menu: the web address goes to the host's opener first.
    site->offer = false;
    store.TrackHover(c->m_pStructureSite, {10, 10});
    EXPECT_EQ(store.ClickObject(c->m_pStructureSite, {10, 10}), o);
    ASSERT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(ui.menus[0][0].text, u"Wheel");
    EXPECT_EQ(ui.menus[0][0].command, 0);
    EXPECT_EQ(ui.menus[0][1].text, u"Hub");
    EXPECT_EQ(shell, (std::vector<std::string>{"http://example.org/spokes"}));
    EXPECT_EQ(qelvon_app().g_strPendingLink, u"http://example.org/spokes");

    // A document link with the host's opener: the fragment stays pending.
    site->offer = true;
    store.TrackHover(c->m_pStructureSite, {10, 10});
    store.ClickObject(c->m_pStructureSite, {10, 10});
    EXPECT_EQ(site->opened, (std::vector<std::u16string>{u"/docs/wheel.cgm"}));
    EXPECT_EQ(qelvon_app().g_strPendingLink, u"/docs/wheel.cgm#name(hub)");
    ASSERT_FALSE(qelvon_app().view_history().empty());
    EXPECT_EQ(qelvon_app().view_history().back().file_name, u"/docs/main.cgm");

    ui_set_backend(nullptr);
    shell_set_open_recorder(nullptr, nullptr);
    c->m_pStructureSite->set_surface(nullptr);
    gdi_delete_dc(dc);
}

TEST_F(QelvonStructuresTest, ConversionsFollowTheWindowAndTheRotation) {
    auto c = make();
    QWidget top;
    top.resize(200, 100);
    top.show();
    ASSERT_EQ(c->activate(reinterpret_cast<std::uintptr_t>(&top), {0, 0, 200, 100}), COM_S_OK);
    c->m_bViewPercent = 0;
    c->m_view = QelvonBox{50, 80, 10, 20};  // right, top, left, bottom
    c->m_fRotation = 90;
    QelvonPoint p;
    c->VdcToClient(&p, 10, 20);  // bottom left
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 100);
    c->VdcToClient(&p, 50, 80);  // top right
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    float x = 0, y = 0;
    c->ClientToVdc(&x, &y, 200, 100);
    EXPECT_FLOAT_EQ(x, 10);
    EXPECT_FLOAT_EQ(y, 20);
    int cx = 0, cy = 0;
    c->DevicePointToClient(&cx, &cy, 7, 30);
    EXPECT_EQ(cx, 7);
    EXPECT_EQ(cy, 70);
    c->m_bOffscreen = 1;  // a copy: its page, no rotation
    c->m_sizePage = {40, 60};
    c->VdcToClient(&p, 50, 80);
    EXPECT_EQ(p.x, 40);
    EXPECT_EQ(p.y, 0);
    c->close();
}

}  // namespace
