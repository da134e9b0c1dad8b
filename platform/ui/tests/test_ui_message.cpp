#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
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
}

TEST(UiMessage, QtBackendWithoutApplicationAnswersDefault) {
    EXPECT_EQ(ui_message_box(u"nobody sees this", u"", UI_MB_OKCANCEL), UI_IDOK);
}
