#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include "platform/ui/ui_message.h"

TEST(UiMessage, ScriptedBackendAnswersAndRecords) {
    ui_scripted_backend scripted;
    scripted.answers = {UI_IDNO};
    ui_set_backend(&scripted);
    EXPECT_EQ(ui_message_box(u"Save?", u"Viewer", UI_MB_YESNO), UI_IDNO);
    EXPECT_EQ(ui_message_box(u"Again?", u"", UI_MB_YESNO), UI_IDYES);
    EXPECT_EQ(ui_message_box(u"Done"), UI_IDOK);
    ui_set_backend(nullptr);
    EXPECT_EQ(scripted.texts, (std::vector<std::u16string>{u"Viewer: Save?", u"Again?", u"Done"}));
}

TEST(UiMessage, QtBackendShowsABox) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QString seen;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                seen = box->text();
                box->button(QMessageBox::No)->click();
            }
        }
    });
    EXPECT_EQ(ui_message_box(u"Keep the markups?", u"Viewer", UI_MB_YESNO), UI_IDNO);
    EXPECT_EQ(seen, "Keep the markups?");

    // A menu: the chosen item's command comes back; an item of command 0 is shown disabled.
    QStringList texts;
    bool first_enabled = true;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) texts << a->text();
        first_enabled = menu->actions().value(0)->isEnabled();
        menu->setActiveAction(menu->actions().value(2));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
    });
    EXPECT_EQ(ui_track_menu({{u"Tip", 0}, {u"One", 32751}, {u"Two", 32752}}, 10, 10), 32752);
    EXPECT_EQ(texts, (QStringList{"Tip", "One", "Two"}));
    EXPECT_FALSE(first_enabled);
}

TEST(UiMessage, ScriptedMenusAnswerAndRecord) {
    ui_scripted_backend scripted;
    scripted.menu_answers = {32752};
    ui_set_backend(&scripted);
    EXPECT_EQ(ui_track_menu({{u"Tip", 0}, {u"Two", 32752}}, 0, 0), 32752);
    EXPECT_EQ(ui_track_menu({{u"Tip", 0}}, 0, 0), 0);
    ui_set_backend(nullptr);
    ASSERT_EQ(scripted.menus.size(), 2u);
    EXPECT_EQ(scripted.menus[0][1].text, u"Two");
}

TEST(UiMessage, QtBackendWithoutApplicationAnswersDefault) {
    EXPECT_EQ(ui_message_box(u"nobody sees this", u"", UI_MB_OKCANCEL), UI_IDOK);
}

TEST(UiMessage, OpenFileDialog) {
    // Scripted: answers in turn, then cancels; each request is kept.
    ui_scripted_backend scripted;
    ui_set_backend(&scripted);
    scripted.open_answers.push_back({{u"/a.cgm", u"/b.cgm"}, 3});
    ui_open_request request{
        u"Open", u"/data/", u"CGM Files (*.cgm)|*.cgm|TIFF Files (*.tif;*.tiff)|*.tif;*.tiff||", 1, true, {}};
    EXPECT_EQ(ui_open_files(&request), (std::vector<std::u16string>{u"/a.cgm", u"/b.cgm"}));
    EXPECT_EQ(request.filter_index, 3);
    EXPECT_TRUE(ui_open_files(&request).empty());
    ASSERT_EQ(scripted.open_requests.size(), 2u);
    EXPECT_EQ(scripted.open_requests[0].folder, u"/data/");
    ui_set_backend(nullptr);

    // Qt: the dialog shows the filter's entries with blank-separated patterns.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QStringList filters;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                filters = dialog->nameFilters();
                dialog->reject();
            }
    });
    request.filter_index = 2;
    EXPECT_TRUE(ui_open_files(&request).empty());
    EXPECT_EQ(filters, (QStringList{"CGM Files (*.cgm)", "TIFF Files (*.tif *.tiff)"}));
}

TEST(UiMessage, FontDialog) {
    // Scripted: the answer comes from the queue, the font asked about is kept.
    ui_scripted_backend scripted;
    ui_set_backend(&scripted);
    FntLogFont font{};
    font.height = -16;
    font.face_name[0] = u'X';
    std::uint32_t colour = 0xFF;
    EXPECT_FALSE(ui_choose_font(&font, &colour));
    FntLogFont answer{};
    answer.height = -20;
    answer.weight = 700;
    scripted.font_answers.push_back({answer, 0x00FF00});
    EXPECT_TRUE(ui_choose_font(&font, &colour));
    EXPECT_EQ(font.weight, 700);
    EXPECT_EQ(colour, 0x00FF00u);
    ASSERT_EQ(scripted.font_requests.size(), 2u);
    EXPECT_EQ(scripted.font_requests[0].face_name[0], u'X');
    ui_set_backend(nullptr);

    // Qt: a QFontDialog starts from the font and gives back the one chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QStringList families = QFontDatabase::families();
    if (families.isEmpty()) GTEST_SKIP() << "no fonts installed";
    const QString family = families.front();
    int start_pixels = 0;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFontDialog*>(w)) {
                start_pixels = dialog->currentFont().pixelSize() + dialog->currentFont().pointSize();
                QFont f(family);
                f.setPixelSize(30);
                dialog->setCurrentFont(f);
                dialog->accept();
            }
    });
    font = FntLogFont{};
    font.height = -16;
    const std::u16string face = u"Liberation Sans";
    std::copy(face.begin(), face.end(), font.face_name);
    ASSERT_TRUE(ui_choose_font(&font, &colour));
    EXPECT_NE(start_pixels, 0);
    EXPECT_FALSE(QString::fromStdU16String(font.face_name).isEmpty());
    EXPECT_LT(font.height, -20);  // 30 pixels, as the dialog's point sizes allow
    EXPECT_GT(font.height, -40);
    EXPECT_EQ(colour, 0x00FF00u);  // Qt's dialog has no colour: it stays
}

TEST(UiMessage, SaveFileDialog) {
    // Scripted: answers in turn, then cancels; each request is kept.
    ui_scripted_backend scripted;
    ui_set_backend(&scripted);
    scripted.save_answers.push_back({{u"/docs/well.mrk"}, 1});
    ui_save_request request{u"", u"/docs/well.xmk", u"xmk", u"XML Markup Files (*.xmk)|*.xmk||", 1, true};
    EXPECT_EQ(ui_save_file(&request), u"/docs/well.mrk");
    EXPECT_TRUE(ui_save_file(&request).empty());
    ASSERT_EQ(scripted.save_requests.size(), 2u);
    EXPECT_EQ(scripted.save_requests[0].file_name, u"/docs/well.xmk");
    EXPECT_EQ(scripted.save_requests[0].default_extension, u"xmk");
    ui_set_backend(nullptr);

    // Qt: a save dialog in the proposed name's folder, asking before it
    // replaces a file, answered as the test host answers it (the name typed
    // without an extension gets the default one).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QString folder = QDir::tempPath();
    QStringList filters;
    QString object, directory;
    bool confirms = false, saves = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                filters = dialog->nameFilters();
                object = dialog->objectName();
                directory = dialog->directory().absolutePath();
                confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
                saves = dialog->acceptMode() == QFileDialog::AcceptSave;
                dialog->selectFile("answer-of-ui-test");
                static_cast<QDialog*>(dialog)->accept();  // public in the base
            }
    });
    ui_save_request qt{u"Save Markups",
                       (folder + "/well.xmk").toStdU16String(),
                       u"xmk",
                       u"XML Markup Files (*.xmk)|*.xmk||",
                       1,
                       true};
    const std::u16string chosen = ui_save_file(&qt);
    EXPECT_EQ(object, "QelvonSaveFileDialog");
    EXPECT_EQ(filters, (QStringList{"XML Markup Files (*.xmk)"}));
    EXPECT_EQ(directory, QDir(folder).absolutePath());
    EXPECT_TRUE(confirms);
    EXPECT_TRUE(saves);
    EXPECT_EQ(QString::fromStdU16String(chosen), QDir(folder).absoluteFilePath("answer-of-ui-test.xmk"));
    EXPECT_EQ(qt.filter_index, 1);
}

TEST(UiMessage, PrintDialog) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Scripted: an answer makes the printer write a PDF file on the asked
    // page; with none left the dialog is cancelled. The requests are kept.
    ui_scripted_backend scripted;
    ui_set_backend(&scripted);
    scripted.print_answers.push_back({"out.pdf", 210.0, 297.0});
    QPrinter printer(QPrinter::HighResolution);
    EXPECT_TRUE(ui_print_dialog(&printer, {false, false, false}));
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(printer.outputFileName(), QStringLiteral("out.pdf"));
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_FALSE(ui_print_dialog(&printer));
    ASSERT_EQ(scripted.print_requests.size(), 2u);
    EXPECT_FALSE(scripted.print_requests[0].print_to_file);
    ui_set_backend(nullptr);

    // Qt: the dialog offers no print-to-file box, no page numbers and no
    // selection unless asked; cancelling it answers false.
    QAbstractPrintDialog::PrintDialogOptions seen;
    bool found = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QPrintDialog*>(w)) {
                found = true;
                seen = dialog->options();
                dialog->reject();
            }
    });
    EXPECT_FALSE(ui_print_dialog(&printer));
    EXPECT_TRUE(found);
    EXPECT_FALSE(seen.testFlag(QAbstractPrintDialog::PrintToFile));
    EXPECT_FALSE(seen.testFlag(QAbstractPrintDialog::PrintPageRange));
    EXPECT_FALSE(seen.testFlag(QAbstractPrintDialog::PrintSelection));

    // The "Print Stamp" box shows beside the dialog's buttons, covering
    // none of them ("Options >>" among them).
    int stamp = 1;
    bool checked = false;
    QStringList covered;
    found = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QPrintDialog*>(w)) {
                auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("728"));
                if (box) {
                    found = box->isVisible();
                    checked = box->isChecked();
                    const QRect mine(box->mapTo(dialog, QPoint(0, 0)), box->size());
                    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                        if (b != box && b->isVisible() &&
                            mine.intersects(QRect(b->mapTo(dialog, QPoint(0, 0)), b->size())))
                            covered << b->text();
                }
                dialog->reject();
            }
    });
    ui_print_request with_stamp;
    with_stamp.stamp = &stamp;
    EXPECT_FALSE(ui_print_dialog(&printer, with_stamp));
    EXPECT_TRUE(found);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(covered.isEmpty()) << covered.join(QStringLiteral(", ")).toStdString();
}

// A command deferred while a drawing run is under way is called from the
// event loop once no run is, also when a loop runs inside the run (a modal
// box), and not at all when its context went first.
TEST(UiMessage, CommandsWaitForTheEndOfTheRuns) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    EXPECT_FALSE(ui_run_in_progress());
    int calls = 0;
    EXPECT_FALSE(ui_defer_while_running(nullptr, [&] { ++calls; }));
    EXPECT_EQ(calls, 0);  // the caller goes on itself
    bool dropped_called = false;
    {
        ui_run_scope outer;
        {
            ui_run_scope inner;
            EXPECT_TRUE(ui_run_in_progress());
            EXPECT_TRUE(ui_defer_while_running(nullptr, [&] { ++calls; }));
            auto* context = new QObject;
            EXPECT_TRUE(ui_defer_while_running(context, [&] { dropped_called = true; }));
            delete context;
            // A loop inside the run delivers the timers: the command still waits.
            QEventLoop loop;
            QTimer::singleShot(40, &loop, &QEventLoop::quit);
            loop.exec();
            EXPECT_EQ(calls, 0);
        }
        EXPECT_TRUE(ui_run_in_progress());
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 0);
    }
    EXPECT_FALSE(ui_run_in_progress());
    QElapsedTimer t;
    t.start();
    while (calls == 0 && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(dropped_called);
    // Without a key map to read (offscreen) Esc is never down.
    EXPECT_FALSE(ui_escape_key_down());
}
