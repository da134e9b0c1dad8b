// The markups of the document in the desktop program, as a user makes them
// with the mouse: every change counts at every close, and a page change or a
// restore lets changed markups go only on the user's word.
#include <QElapsedTimer>
#include <QMouseEvent>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/dara_cvt.h"
#include "host/host_app.h"
#include "host/host_bars.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_loader.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_host_markups {

namespace {

namespace fs = std::filesystem;

const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HostMarkupsTest : public HostTest {
protected:
    void TearDown() override {
        app.reset();
        com_unload_libraries();
        HostTest::TearDown();
    }
    // doc.cgm (three pictures) open and drawn.
    CFennickView* open() {
        if (!fs::exists(doc)) fs::copy_file(kSamples + "lines.cgm", doc);
        app.reset();
        host_options o;
        o.program_folder = std::string(LUMBREL_BIN_DIR) + "/";
        app = std::make_unique<CFennickApp>(o);
        if (!app->InitInstance({doc}, dir.path().string())) return nullptr;
        app->main_frame()->show();
        CFennickView* view = app->document()->view;
        QElapsedTimer t;
        t.start();
        while (!view->first_draw_done() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return view->first_draw_done() ? view : nullptr;
    }
    void exit_app() {
        app->ExitInstance();
        app.reset();
    }
    // The left button pressed at `a`, moved to `b` in ten steps, released.
    static void drag(CFennickView* view, QPoint a, QPoint b) {
        QWidget* w = view->control().window();
        auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 10; ++i)
            send(QEvent::MouseMove, a + (b - a) * i / 10, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
    }
    // A rectangle drawn with the Rectangle tool.
    void draw_rectangle(CFennickView* view, QPoint a, QPoint b) {
        app->main_frame()->OnCommand(ID_MARKUP_RECTANGLE);
        drag(view, a, b);
    }
    std::string doc = dir.file("doc.cgm"), xmk = dir.file("doc.xmk");
    std::unique_ptr<CFennickApp> app;
};

}  // namespace

// doc.xmk holds one rectangle; Markup > Select and a drag move it. Every way
// the program ends with it (Exit answered Yes, a signal's close, the
// session's end) saves the moved rectangle.
TEST_F(HostMarkupsTest, AMoveWithTheSelectToolIsSavedAtEveryClose) {
    {
        CFennickView* view = open();
        ASSERT_TRUE(view);
        draw_rectangle(view, {100, 100}, {300, 250});
        ASSERT_EQ(view->control().GetNumberMarkups(), 1);
        ASSERT_TRUE(view->control().SaveMarkups(2));
        exit_app();
    }
    const std::string before = read_bytes(xmk);
    ASSERT_EQ(count_of(before, "<Rect"), 1);
    const struct {
        const char* name;
        std::function<void(CFennickApp*)> end;
    } cases[] = {
        {"Exit",
         [this](CFennickApp* a) {
             boxes.answers.push_back(UI_IDYES);
             boxes.save_answers.push_back({{cvt_to_utf16(xmk)}, 1});
             EXPECT_TRUE(a->main_frame()->close());
         }},
        {"a signal's close",
         [this](CFennickApp* a) {
             a->closing_unattended = true;
             boxes.answers.push_back(UI_IDYES);
             EXPECT_TRUE(a->main_frame()->close());
             EXPECT_TRUE(boxes.save_requests.empty());
         }},
        {"the session's end",
         [this](CFennickApp* a) {
             EXPECT_TRUE(a->document()->SaveForSessionEnd());
             EXPECT_TRUE(boxes.save_requests.empty());
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::ofstream(xmk, std::ios::binary) << before;
        CFennickView* view = open();
        ASSERT_TRUE(view);
        ASSERT_EQ(view->control().GetNumberMarkups(), 1);  // restored
        EXPECT_FALSE(app->document()->MarkupsChanged());
        app->main_frame()->OnCommand(ID_MARKUP_SELECT);
        drag(view, {150, 100}, {150, 100});  // selects it
        drag(view, {150, 100}, {150, 250});  // moves it 150 pixels down
        ASSERT_TRUE(view->control().GetMarkupsModified());
        boxes.texts.clear();
        boxes.answers.clear();
        boxes.save_requests.clear();
        k.end(app.get());
        const std::string after = read_bytes(xmk);
        EXPECT_EQ(count_of(after, "<Rect"), 1);
        std::string told;
        for (const std::u16string& t : boxes.texts) told += cvt_to_utf8(t) + "\n";
        for (const auto& e : fs::directory_iterator(dir.path())) told += e.path().filename().string() + "\n";
        EXPECT_NE(after, before) << "the moved rectangle was not saved\n" << told;
        exit_app();
    }
}

// A page change and a restore over changed markups ask first: Cancel stays,
// Yes saves; each page's markups are saved under the page's own name and
// shown again on that page, also at the next open.
TEST_F(HostMarkupsTest, APageChangeAndARestoreAskAndEachPageKeepsItsMarkups) {
    const std::string page2 = dir.file("doc (page 2).xmk");
    {
        CFennickView* view = open();
        ASSERT_TRUE(view);
        CQelvon1& c = view->control();
        CPageDialog* pages = app->main_frame()->status_plus->page_bar();
        draw_rectangle(view, {100, 100}, {300, 250});
        ASSERT_EQ(c.GetNumberMarkups(), 1);
        // Cancel: the page and its markups stay.
        boxes.texts.clear();
        boxes.answers.push_back(UI_IDCANCEL);
        pages->GoToPicture(view, 2);
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_NE(boxes.texts[0].find(u"[132]"), std::u16string::npos) << cvt_to_utf8(boxes.texts[0]);
        EXPECT_EQ(c.GetPictureNum(), 1);
        EXPECT_EQ(c.GetNumberMarkups(), 1);
        // A restore over them asks too; Cancel keeps them.
        boxes.texts.clear();
        boxes.answers.push_back(UI_IDCANCEL);
        app->main_frame()->OnCommand(ID_RESTORE_MARKUPS);
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_NE(boxes.texts[0].find(u"[204]"), std::u16string::npos) << cvt_to_utf8(boxes.texts[0]);
        EXPECT_EQ(c.GetNumberMarkups(), 1);
        // Yes: saved through the dialog, then page 2 with none.
        boxes.answers.push_back(UI_IDYES);
        boxes.save_answers.push_back({{cvt_to_utf16(xmk)}, 1});
        pages->GoToPicture(view, 2);
        EXPECT_EQ(c.GetPictureNum(), 2);
        EXPECT_EQ(c.GetNumberMarkups(), 0);
        EXPECT_EQ(count_of(read_bytes(xmk), "<Rect"), 1);
        // Two on page 2, saved under its name when page 1 is shown again.
        draw_rectangle(view, {400, 300}, {500, 400});
        draw_rectangle(view, {420, 320}, {480, 380});
        ASSERT_EQ(c.GetNumberMarkups(), 2);
        boxes.save_requests.clear();
        boxes.answers.push_back(UI_IDYES);
        boxes.save_answers.push_back({{cvt_to_utf16(page2)}, 1});
        pages->GoToPicture(view, 1);
        ASSERT_FALSE(boxes.save_requests.empty());
        EXPECT_EQ(boxes.save_requests[0].file_name, cvt_to_utf16(dir.file("doc (page 2)")));
        EXPECT_EQ(c.GetPictureNum(), 1);
        EXPECT_EQ(c.GetNumberMarkups(), 1);
        boxes.texts.clear();
        pages->GoToPicture(view, 2);  // nothing changed: nothing asked
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(c.GetNumberMarkups(), 2);
        exit_app();
    }
    EXPECT_EQ(count_of(read_bytes(page2), "<Rect"), 2);
    // The next open shows page 1's markup on page 1, page 2's on page 2.
    CFennickView* view = open();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->control().GetNumberMarkups(), 1);
    app->main_frame()->status_plus->page_bar()->GoToPicture(view, 2);
    EXPECT_EQ(view->control().GetNumberMarkups(), 2);
    exit_app();
}

// A signal's close when the document's folder was renamed away: the markups
// go to the control's private folder, the program ends, and the next open of
// the document offers them back, naming where they were kept.
TEST_F(HostMarkupsTest, ASignalsCloseKeepsWhatTheFolderCannotTakeAndTheNextOpenOffersIt) {
    const std::string folder = dir.file("docs");
    fs::create_directory(folder);
    doc = folder + "/doc.cgm";
    CFennickView* view = open();
    ASSERT_TRUE(view);
    draw_rectangle(view, {100, 100}, {300, 250});
    ASSERT_EQ(view->control().GetNumberMarkups(), 1);
    fs::rename(folder, folder + "-away");
    boxes.texts.clear();
    boxes.answers.push_back(UI_IDYES);
    app->closing_unattended = true;
    EXPECT_TRUE(app->main_frame()->close());
    exit_app();
    fs::rename(folder + "-away", folder);
    EXPECT_FALSE(fs::exists(folder + "/doc.xmk"));
    std::u16string kept;
    for (const std::u16string& t : boxes.texts)
        if (const std::size_t at = t.find(u"They were kept in\n\n"); at != std::u16string::npos)
            kept = t.substr(at + 19, t.find(u"\n", at + 19) - at - 19);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(fs::exists(cvt_to_utf8(kept)));
    boxes.texts.clear();
    boxes.answers.push_back(UI_IDYES);
    view = open();
    ASSERT_TRUE(view);
    bool named = false;
    for (const std::u16string& t : boxes.texts) named = named || t.find(kept) != std::u16string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(view->control().GetNumberMarkups(), 1);
    EXPECT_FALSE(fs::exists(cvt_to_utf8(kept)));
    boxes.answers.assign(4, UI_IDNO);
    exit_app();
}

}  // namespace test_host_markups
