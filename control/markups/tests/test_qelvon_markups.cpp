// The control's markup wiring: the mouse forwarded in markup mode, the tool
// commands with their undo, the counts, the view's undo records, the crop's
// question, teardown and Delete all.
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "control/document/qelvon_structures.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/object/qelvon_app.h"
#include "control/object/qelvon_ctrl.h"
#include "control/render/app_structures.h"
#include "control/testing/qelvon_test_env.h"
#include "interpreter/testing/cgm_builder.h"
#include "markups/editor/markup_tool.h"
#include "markups/editor/undo_manager.h"
#include "platform/com/com_dispatch.h"
#include "platform/ui/ui_message.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_qelvon_markups {

namespace {

// A drawing of the repository's own: the markups need one, not a particular one.
const std::string kCgm = (std::string(LUMBREL_SAMPLES_DIR) + "/shapes.cgm");

class QelvonMarkupsTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
        qelvon_app().automatic_markup_files = 0;
        ui_set_backend(&ui);
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        top = std::make_unique<QWidget>();
        top->resize(400, 300);
        c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, 400, 300});
        top->show();
        doc = dir.file("doc.cgm");
        std::filesystem::copy_file(kCgm, doc);
        com_args args{com_variant::string(cvt_to_utf16(doc))};
        com_error_info e;
        ASSERT_EQ(com_invoke_by_name(c.get(), u"FileName", DISPATCH_PROPERTYPUT, args, nullptr, &e),
                  COM_S_OK);
        c->PaintWindow({0, 0, 400, 300});
    }
    void TearDown() override {
        c.reset();
        top.reset();
        ui_set_backend(nullptr);
        QelvonTest::TearDown();
    }
    com_variant call(const char16_t* name, com_args args = {}, int kind = DISPATCH_METHOD) {
        com_variant v;
        com_error_info e;
        com_invoke_by_name(c.get(), name, kind, args, &v, &e);
        return v;
    }
    int number() { return call(u"NumberMarkups", {}, DISPATCH_PROPERTYGET).as_i4(); }
    void markup(int tool) { call(u"Markup", {com_variant::i4(tool)}); }
    void edit(int action) { call(u"Edit", {com_variant::i4(action)}); }
    // A left-button drag in the control's window, as the mouse sends it.
    void drag(QPoint a, QPoint b) {
        QWidget* w = reinterpret_cast<QWidget*>(c->window());
        auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 5; ++i)
            send(QEvent::MouseMove, a + (b - a) * i / 5, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    }
    // A copy area (kind 0) or print section (kind 1) over the middle of the picture.
    void add_area(int kind) {
        ASSERT_TRUE(c->m_pMarkupTool);
        const QelvonBox& e = c->m_extent;
        auto r = std::make_unique<CMarkupSelRectObj>(MarkupPoint{static_cast<float>((e.x1 * 3 + e.x2) / 4),
                                                                 static_cast<float>((e.y1 * 3 + e.y2) / 4)});
        r->x1 = static_cast<float>((e.x1 + e.x2 * 3) / 4);
        r->y1 = static_cast<float>((e.y1 + e.y2 * 3) / 4);
        r->kind = kind;
        c->m_pMarkupTool->markups.push_back(std::move(r));
    }

    // A second control on the same document, as the next start opens it.
    void open_again() {
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, 400, 300});
        call(u"FileName", {com_variant::string(cvt_to_utf16(doc))}, DISPATCH_PROPERTYPUT);
        c->PaintWindow({0, 0, 400, 300});
    }

    // The next open with automatic markup files, answering `answer` to what it asks.
    void open_again_automatic(int answer) {
        ui.texts.clear();
        if (answer) ui.answers.push_back(answer);
        qelvon_app().automatic_markup_files = 1;
        open_again();
        qelvon_app().automatic_markup_files = 0;
    }

    ui_scripted_backend ui;
    com_ptr<CQelvonCtrl> c;
    std::unique_ptr<QWidget> top;
    std::string doc;
};

}  // namespace

// The mouse reaches the editor only in markup mode: a drag with the
// rectangle tool makes a markup there, and zooms in the zoom mode.
TEST_F(QelvonMarkupsTest, MouseForwardedInMarkupModeOnly) {
    ASSERT_NE(c->m_pMarkupTool, nullptr);  // made with the window and kept by the load
    const struct {
        int mode;  // 0: Markup(4), else ZoomPanMode
        int markups;
    } cases[] = {{1, 0}, {2, 0}, {0, 1}};
    int expected = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        if (k.mode == 0)
            markup(4);
        else
            call(u"ZoomPanMode", {com_variant::i4(k.mode)}, DISPATCH_PROPERTYPUT);
        drag({150, 100}, {250, 180});
        expected += k.markups;
        EXPECT_EQ(number(), expected);
    }
    EXPECT_EQ(c->m_nMouseMode, 3);
    // The right button in a drawing tool ends it (no menu); in select mode the menu comes.
    markup(4);
    const std::size_t menus = ui.menus.size();
    QWidget* w = reinterpret_cast<QWidget*>(c->window());
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(50, 50), QPointF(w->mapToGlobal(QPoint(50, 50))),
                   Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
    EXPECT_EQ(ui.menus.size(), menus);
    EXPECT_EQ(MarkupToolMode, 1);
    QApplication::sendEvent(w, &up);
    ASSERT_EQ(ui.menus.size(), menus + 1);
}

// Three markups and a copy area count four; the copy tool takes the areas
// off (one undo step), the print-section tool the first copy area.
// The control's host converts a figure's vertices together as it converts each alone, at each
// turn, zoomed in (a view window within the picture) and in a copy's fixed output.
TEST_F(QelvonMarkupsTest, HostConvertsManyPointsAsEachAlone) {
    ASSERT_TRUE(c->m_pMarkupHost);
    const MarkupHost& host = *c->m_pMarkupHost;
    const QelvonBox e = c->m_extent;
    std::vector<MarkupPoint> points;
    for (int i = -2; i <= 12; ++i)
        for (int j = -2; j <= 12; ++j)
            points.push_back({static_cast<float>(e.x2 + (e.x1 - e.x2) * i / 10.0 + 0.37 * j),
                              static_cast<float>(e.y2 + (e.y1 - e.y2) * j / 10.0 - 0.21 * i)});
    const QelvonBox views[] = {{1, 1, 0, 0}, {0.6, 0.7, 0.35, 0.2}};
    for (const QelvonBox& view : views)
        for (float rotation : {0.0f, 90.0f, 180.0f, 270.0f})
            for (int offscreen : {0, 1}) {
                SCOPED_TRACE(testing::Message() << view.x2 << " " << rotation << " " << offscreen);
                c->m_view = view;
                c->m_fRotation = rotation;
                c->m_bOffscreen = offscreen;
                std::vector<gdi_point> many(points.size());
                host.VdcToClientPoints(points.data(), points.size(), many.data());
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const gdi_point one = host.VdcToClient(points[i].x, points[i].y);
                    ASSERT_EQ(many[i].x, one.x) << i;
                    ASSERT_EQ(many[i].y, one.y) << i;
                }
            }
    c->m_view = views[0];
    c->m_fRotation = 0;
    c->m_bOffscreen = 0;
}

TEST_F(QelvonMarkupsTest, CountsAndSelectionToolsWithUndo) {
    markup(4);
    drag({100, 100}, {150, 150});
    markup(4);
    drag({160, 100}, {200, 150});
    markup(2);
    drag({210, 100}, {260, 150});
    add_area(0);
    EXPECT_EQ(number(), 4);
    std::int32_t count = 0;
    EXPECT_EQ(c->CountMarkups(&count), 0);
    EXPECT_EQ(count, 3);
    markup(8);
    EXPECT_EQ(number(), 3);
    EXPECT_EQ(c->CountMarkups(&count), -1);
    edit(13);
    EXPECT_EQ(c->CountMarkups(&count), 0);
    markup(9);
    EXPECT_EQ(c->CountMarkups(&count), -1);
    EXPECT_EQ(count, 3);
    add_area(1);
    add_area(1);
    EXPECT_EQ(c->CountMarkups(&count), 2);
    EXPECT_EQ(count, 3);
}

// A zoom is undone by Undo: the view comes back.
TEST_F(QelvonMarkupsTest, ViewChangesAreUndone) {
    const QelvonBox before = c->m_view;
    const int percent = c->m_bViewPercent;
    c->ZoomIn();
    EXPECT_FALSE(c->m_view.x1 == before.x1 && c->m_view.y1 == before.y1 && c->m_view.x2 == before.x2);
    edit(13);
    EXPECT_EQ(c->m_bViewPercent, percent);
    EXPECT_DOUBLE_EQ(c->m_view.x1, before.x1);
    EXPECT_DOUBLE_EQ(c->m_view.y2, before.y2);
}

// Delete all takes every markup off in one undo group: Undo brings them back.
TEST_F(QelvonMarkupsTest, DeleteAllIsUndone) {
    markup(4);
    drag({100, 100}, {150, 150});
    markup(3);
    drag({160, 100}, {200, 150});
    ASSERT_EQ(number(), 2);
    call(u"SaveMarkups", {com_variant::i4(-1)});
    EXPECT_EQ(number(), 0);
    edit(13);
    EXPECT_EQ(number(), 2);
    // NumberMarkups put frees them and the history's markup records.
    call(u"NumberMarkups", {com_variant::i4(0)}, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(number(), 0);
    edit(13);
    EXPECT_EQ(number(), 0);
}

// The crop with markups asks first; Cancel leaves the document and the markups.
TEST_F(QelvonMarkupsTest, CropAsksAboutMarkups) {
    markup(4);
    drag({100, 100}, {150, 150});
    add_area(0);
    const std::u16string file = c->m_strFileName;
    ui.answers = {UI_IDCANCEL};
    EXPECT_EQ(c->CropToSelection(), 0);
    ASSERT_FALSE(ui.texts.empty());
    EXPECT_NE(ui.texts.back().find(u"[223]"), std::u16string::npos);
    EXPECT_EQ(c->m_strFileName, file);
    EXPECT_EQ(number(), 2);
    // No: the crop is made without the markups, which Undo brings back with the document.
    ui.answers = {UI_IDNO};
    EXPECT_EQ(c->CropToSelection(), 1);
    EXPECT_NE(c->m_strFileName, file);
    EXPECT_EQ(number(), 0);
    edit(13);
    EXPECT_EQ(c->m_strFileName, file);
    EXPECT_EQ(number(), 2);
}

// Teardown asks about modified markups after the crop and modified-file
// questions and before the document closes.
TEST_F(QelvonMarkupsTest, TeardownAsksAboutMarkups) {
    markup(4);
    drag({100, 100}, {150, 150});
    std::vector<std::string> steps;
    ui.answers = {UI_IDNO};
    qelvon_set_teardown_trace(&steps);
    c.reset();
    qelvon_set_teardown_trace(nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"markups", "document", "history"}));
    ASSERT_FALSE(ui.texts.empty());
    EXPECT_NE(ui.texts.back().find(u"[204]"), std::u16string::npos);
}

// Deleting the picture shown takes its markups off in the deletion's undo
// step (the editor then has nothing to save); Undo brings back the document
// and the markups together. Deleting another picture leaves them.
TEST_F(QelvonMarkupsTest, DeletePictureTakesItsMarkupsWithUndo) {
    CgmBuilder b;
    b.begin_metafile("three");
    for (int n = 1; n <= 3; ++n) {
        b.begin_picture("p" + std::to_string(n));
        b.begin_picture_body();
        b.element(4, 1, CgmParams().i16(100).i16(100).i16(30000).i16(30000));
        b.end_picture();
    }
    b.end_metafile();
    const std::string three = dir.file("three.cgm");
    {
        std::ofstream out(three, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.bytes().data()),
                  static_cast<std::streamsize>(b.bytes().size()));
    }
    call(u"FileName", {com_variant::string(cvt_to_utf16(three))}, DISPATCH_PROPERTYPUT);
    c->PaintWindow({0, 0, 400, 300});
    ASSERT_EQ(c->m_nPictures, 3);
    ASSERT_EQ(c->m_nPicture, 1);
    markup(4);
    drag({100, 100}, {150, 150});
    markup(2);
    drag({160, 100}, {200, 150});
    ASSERT_EQ(number(), 2);
    ASSERT_NE(c->m_pMarkupTool->modified, 0);
    call(u"DeletePicture", {com_variant::i4(3)});
    EXPECT_EQ(number(), 2);
    const std::u16string before = c->m_strFileName;
    EXPECT_EQ(call(u"DeletePicture", {com_variant::i4(1)}).as_i4(), 1);
    EXPECT_NE(c->m_strFileName, before);
    EXPECT_EQ(number(), 0);
    EXPECT_EQ(c->m_pMarkupTool->modified, 0);
    edit(13);
    EXPECT_EQ(c->m_strFileName, before);
    EXPECT_EQ(number(), 2);
    // Closing: the document and the markups are not saved.
    c->m_strModifiedFrom.clear();
    ui.answers = {UI_IDNO, UI_IDNO};
}

// A hyperlinked markup keeps one hotspot record however often the picture
// is drawn again, and the hit test finds it where the markup is, and only
// there, after every drawing.
TEST_F(QelvonMarkupsTest, HotspotRecordsStayOneAMarkupAcrossRedraws) {
    markup(4);
    drag({100, 100}, {200, 180});
    ASSERT_EQ(number(), 1);
    auto link = std::make_unique<CMarkupHyperlinkObj>();
    link->link_target = u"http://example.com/a";
    link->name = u"spot";
    link->screen_tip = u"tip";
    c->m_pMarkupTool->markups.front()->hyperlink = std::move(link);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        c->m_bDirty = 1;
        c->PaintWindow({0, 0, 400, 300});
        EXPECT_EQ(c->m_pMarkupHost->HotspotRecords(), 1u);
        const CGrObject* inside = c->m_pAppStructures->TrackHover(c->m_pStructureSite, {150, 140});
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(inside->name, u"spot");
        EXPECT_EQ(c->m_pAppStructures->TrackHover(c->m_pStructureSite, {350, 260}), nullptr);
    }
    // A second hyperlinked markup has a record of its own.
    markup(4);
    drag({250, 100}, {300, 150});
    auto second = std::make_unique<CMarkupHyperlinkObj>();
    second->link_target = u"http://example.com/b";
    second->name = u"other";
    c->m_pMarkupTool->markups.back()->hyperlink = std::move(second);
    for (int i = 0; i < 3; ++i) {
        c->m_bDirty = 1;
        c->PaintWindow({0, 0, 400, 300});
        EXPECT_EQ(c->m_pMarkupHost->HotspotRecords(), 2u);
    }
    const CGrObject* other = c->m_pAppStructures->TrackHover(c->m_pStructureSite, {275, 125});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name, u"other");
}

// With automatic markup files the markups are saved beside the document
// when the control closes, without asking, and the next open restores them.
TEST_F(QelvonMarkupsTest, AutomaticMarkupFilesSavedAtCloseRestoredAtOpen) {
    qelvon_app().automatic_markup_files = 1;
    markup(4);
    drag({100, 100}, {150, 150});
    ASSERT_EQ(number(), 1);
    const std::size_t asked = ui.texts.size();
    c.reset();
    EXPECT_EQ(ui.texts.size(), asked);
    const std::string beside = doc.substr(0, doc.rfind('.')) + ".xmk";
    ASSERT_TRUE(std::filesystem::exists(beside));
    open_again();
    EXPECT_EQ(number(), 1);
    qelvon_app().automatic_markup_files = 0;
}

// A control showing no document has nothing to keep its markups beside: at
// its close it asks, whatever the automatic markup files say, and a Yes
// gives the save dialog. No file is written into the current folder, where a
// markup file named after no document (".xmk") would be read back by the
// next control without one.
TEST_F(QelvonMarkupsTest, AControlWithoutADocumentAsksWhereItsMarkupsGo) {
    const std::filesystem::path cwd = dir.file("cwd");
    std::filesystem::create_directories(cwd);
    struct InFolder {
        std::filesystem::path was = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
        ~InFolder() { std::filesystem::current_path(was); }
    } in_cwd(cwd);
    const std::string named = dir.file("named.xmk");
    for (const int automatic : {1, 0})
        for (const int answer : {UI_IDYES, UI_IDNO}) {
            SCOPED_TRACE(::testing::Message() << "automatic " << automatic << ", answer " << answer);
            qelvon_app().automatic_markup_files = automatic;
            QWidget window;  // outlives the control, whatever ends the case
            window.resize(400, 300);
            auto bare = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
            bare->init_new();
            bare->activate(reinterpret_cast<std::uintptr_t>(&window), {0, 0, 400, 300});
            window.show();
            bare->PaintWindow({0, 0, 400, 300});
            std::swap(c, bare);  // the fixture's helpers act on `c`
            markup(4);
            drag({100, 100}, {150, 150});
            const int drawn = number();
            std::swap(c, bare);
            ASSERT_EQ(drawn, 1);
            ui.texts.clear();
            ui.save_requests.clear();
            ui.answers.push_back(answer);
            ui.save_answers.push_back({{cvt_to_utf16(named)}, 1});
            bare.reset();
            EXPECT_TRUE(std::filesystem::is_empty(cwd));
            ASSERT_FALSE(ui.texts.empty());  // the question, then the save dialog on Yes
            EXPECT_NE(ui.texts[0].find(u"Would you like to save your markups?"), std::u16string::npos);
            EXPECT_EQ(ui.save_requests.size(), answer == UI_IDYES ? 1u : 0u);
            EXPECT_EQ(std::filesystem::exists(named), answer == UI_IDYES);
            std::filesystem::remove(named);
            ui.answers.clear();
            ui.save_answers.clear();
        }
    qelvon_app().automatic_markup_files = 0;
}

namespace {

// The id of a process that has ended.
long ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

bool offered(const ui_scripted_backend& ui) {
    for (const std::u16string& t : ui.texts)
        if (t.find(u"Would you like to restore them?") != std::u16string::npos) return true;
    return false;
}

}  // namespace

// A few seconds after an edit the changed markups have a recovery copy in
// the private folder; when the process is killed, the next open of the
// document offers them back and restores them on Yes, as changed markups.
TEST_F(QelvonMarkupsTest, AKilledProcesssEditIsOfferedAtTheNextOpen) {
    markup(4);
    drag({100, 100}, {150, 150});
    ASSERT_EQ(number(), 1);
    const std::string copy = cvt_to_utf8(c->KeptMarkupsPath(u"Recovery", ::getpid()));
    ASSERT_FALSE(copy.empty());
    QElapsedTimer t;
    t.start();
    while (!std::filesystem::exists(copy) && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(std::filesystem::exists(copy));
    // As a killed process leaves it: under the id of a process that is gone.
    const std::string left = cvt_to_utf8(c->KeptMarkupsPath(u"Recovery", ended_process()));
    std::filesystem::rename(copy, left);
    c->m_pMarkupTool->modified = 0;  // the kill: nothing asked, nothing saved
    c.reset();
    EXPECT_FALSE(std::filesystem::exists(doc.substr(0, doc.rfind('.')) + ".xmk"));
    open_again_automatic(UI_IDYES);
    EXPECT_TRUE(offered(ui));
    EXPECT_EQ(number(), 1);
    EXPECT_TRUE(call(u"MarkupsModified", {}, DISPATCH_PROPERTYGET).as_bool());
    EXPECT_FALSE(std::filesystem::exists(left));
    // Saved, the copy goes: nothing is offered at the open after.
    ASSERT_TRUE(call(u"SaveMarkups", {com_variant::i4(2)}).as_bool());
    c.reset();
    open_again_automatic(0);
    EXPECT_FALSE(offered(ui));
    EXPECT_EQ(number(), 1);
}

// A save without the dialog that the document's folder cannot take (a
// read-only folder, a dated name past the file name limit, a folder renamed
// away) keeps the markups in the private folder and says where; the
// next open of the document offers them.
TEST_F(QelvonMarkupsTest, MarkupsTheFolderCannotTakeAreKeptAndOfferedAtTheNextOpen) {
    const struct {
        const char* what;
        std::string folder, name;
        std::function<void(const std::string&folder)> spoil, mend;
        bool opens_again;
    } cases[] = {
        {"a read-only folder", dir.file("ro"), "doc.cgm",
         [](const std::string& f) { ::chmod(f.c_str(), 0555); },
         [](const std::string& f) { ::chmod(f.c_str(), 0755); }, true},
        // Another session's file at the usual name: the dated name beside it is 20 bytes more.
        {"a long name", dir.file("long"), std::string(240, 'n') + ".cgm",
         [](const std::string& f) {
             std::ofstream(f + "/" + std::string(240, 'n') + ".xmk") << "<markups>\r\n</markups>\r\n";
         },
         [](const std::string&) {}, true},
        {"a folder renamed away", dir.file("away"), "doc.cgm",
         [](const std::string& f) { std::filesystem::rename(f, f + "-moved"); },
         [](const std::string& f) { std::filesystem::rename(f + "-moved", f); }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (::geteuid() == 0 && k.name == "doc.cgm" && k.opens_again) continue;  // root writes anyway
        std::filesystem::create_directory(k.folder);
        doc = k.folder + "/" + k.name;
        std::filesystem::copy_file(kCgm, doc);
        open_again();
        markup(4);
        drag({100, 100}, {150, 150});
        ASSERT_EQ(number(), 1);
        k.spoil(k.folder);
        ui.texts.clear();
        EXPECT_TRUE(call(u"SaveMarkups", {com_variant::i4(2)}).as_bool());
        k.mend(k.folder);
        const std::string kept = cvt_to_utf8(c->KeptMarkupsPath(u"Kept", 0));
        EXPECT_TRUE(std::filesystem::exists(kept));
        bool named = false;
        for (const std::u16string& t : ui.texts)
            named = named || t.find(cvt_to_utf16(kept)) != std::u16string::npos;
        EXPECT_TRUE(named);
        // The document (and the other session's file) alone: no work file left.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(k.folder), {}),
                  k.name == "doc.cgm" ? 1 : 2);
        EXPECT_FALSE(call(u"MarkupsModified", {}, DISPATCH_PROPERTYGET).as_bool());
        c.reset();
        if (!k.opens_again) {
            std::filesystem::remove(kept);
            continue;
        }
        open_again_automatic(UI_IDYES);
        EXPECT_TRUE(offered(ui));
        EXPECT_EQ(number(), 1);
        EXPECT_FALSE(std::filesystem::exists(kept));
        c->m_pMarkupTool->modified = 0;
    }
}

// The temporary files of a process that ended (a killed one leaves its
// copies) go at the next start; those of live processes and other names stay.
TEST_F(QelvonMarkupsTest, TemporaryFilesOfEndedProcessesGoAtTheNextStart) {
    const std::string folder = cvt_to_utf8(GetTempDirectory());
    ASSERT_FALSE(folder.empty());
    const std::string gone = folder + "Clp_" + std::to_string(ended_process()) + "_1700000000_3.emf";
    const std::string mine = cvt_to_utf8(c->MakeTempFileName(u"Clp", u"emf"));
    const std::string others[] = {folder + "Clp_1700000000_3.emf", folder + "notes_12.txt"};
    std::ofstream(gone) << "picture";
    for (const std::string& f : others) std::ofstream(f) << "kept";
    qelvon_remove_dead_temp_files();
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(mine));
    for (const std::string& f : others) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

}  // namespace test_qelvon_markups
