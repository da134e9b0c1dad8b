// The property page opened offscreen for a control: loaded, edited, applied.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "control/object/qelvon_ctrl.h"
#include "control/ui/qelvon_proppage.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/com/com_control.h"
#include "platform/ui/ui_message.h"

using QelvonPropPageTest = QelvonTest;

// Edits stay in the page until Apply, which writes them to the control, carries on past a refused
// property and returns false if there was one.
TEST_F(QelvonPropPageTest, LoadedEditedAppliedChangesTheControl) {
    qelvon_module_start();
    com_ptr<CQelvonCtrl> c(new CQelvonCtrl(), false);
    c->init_new();
    // Set before the page is built, so that it has values other than its own defaults to load.
    c->m_nPicture = 3;
    c->m_nHAlign = 0;
    QelvonPropPage page(c.get());
    page.show();
    EXPECT_EQ(page.windowTitle(), QStringLiteral("General"));
    auto* picture = page.findChild<QSpinBox*>(QStringLiteral("PictureNumber"));
    auto* halign = page.findChild<QSpinBox*>(QStringLiteral("Halign"));
    auto* valign = page.findChild<QSpinBox*>(QStringLiteral("Valign"));
    auto* fit = page.findChild<QCheckBox*>(QStringLiteral("Mapping"));
    auto* menu = page.findChild<QLineEdit*>(QStringLiteral("Menu"));
    ASSERT_TRUE(picture && halign && valign && fit && menu &&
                page.findChild<QLineEdit*>(QStringLiteral("Toolbar")));
    EXPECT_EQ(picture->value(), 3);
    EXPECT_EQ(halign->value(), 0);
    // Not set by the test: 1 is what init_new leaves.
    EXPECT_EQ(valign->value(), 1);
    EXPECT_FALSE(fit->isChecked());
    picture->setValue(5);
    halign->setValue(2);
    valign->setValue(0);
    menu->setText(QStringLiteral("0,2"));  // kept in the page only
    EXPECT_TRUE(page.Apply());
    EXPECT_EQ(c->m_nPicture, 5);
    EXPECT_EQ(c->m_nHAlign, 2);
    EXPECT_EQ(c->m_nVAlign, 0);
    // The menu text typed above must not reach the control.
    EXPECT_EQ(c->m_strConfigMenu, u"");
    EXPECT_TRUE(c->is_dirty());

    // A property the control refuses is told to the user; the rest still go.
    ui_scripted_backend ui;
    // Needed only from here on, to catch the refusal message. ui is a local, so the pointer is
    // cleared again before it goes out of scope.
    ui_set_backend(&ui);
    auto* path = page.findChild<QLineEdit*>(QStringLiteral("CgmPath"));
    ASSERT_TRUE(path);
    path->setText(QStringLiteral("/no/such/file.cgm"));
    fit->setChecked(true);
    valign->setValue(2);
    EXPECT_FALSE(page.Apply());
    ui_set_backend(nullptr);
    // The mapping change arrived although CgmPath was refused in the same Apply.
    EXPECT_EQ(c->m_nMapping, 1);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0].rfind(u"General: CgmPath: ", 0), 0u);
}

namespace {

// Counts the property changes a control tells.
class ChangeSink final : public com_property_notify_sink, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        // No interface is handed out; the sink is passed on by its typed pointer.
        return COM_E_NOINTERFACE;
    }
    com_result on_changed(std::int32_t dispid) override {
        // Ids are kept in order and with repeats, so a property told twice would show.
        changed.push_back(dispid);
        return COM_S_OK;
    }
    com_result on_request_edit(std::int32_t) override { return COM_S_OK; }
    std::vector<std::int32_t> changed;
};

}  // namespace

TEST_F(QelvonPropPageTest, ThePageObjectEditsItsControlInTheHostsWindow) {
    qelvon_module_start();
    com_ptr<CQelvonCtrl> c(new CQelvonCtrl(), false);
    c->init_new();
    com_ptr<com_property_notify_source> source;
    ASSERT_EQ(c->query_interface(IID_com_property_notify_source, source.put()), COM_S_OK);
    com_ptr<ChangeSink> sink(new ChangeSink(), false);
    std::uint32_t cookie = 0;
    // The cookie identifies this connection and is needed to end it below.
    ASSERT_EQ(source->advise_property_notify(sink.get(), &cookie), COM_S_OK);

    com_ptr<com_unknown> made(qelvon_create_prop_page(), false);
    com_ptr<com_property_page> page;
    ASSERT_EQ(made->query_interface(IID_com_property_page, page.put()), COM_S_OK);
    EXPECT_EQ(page->activate(0, {0, 0, 300, 200}), COM_E_FAIL);  // no object yet
    // The host passes plain com_unknown pointers; the cast names com_dispatch as the base to reach
    // it through.
    com_unknown* objects[] = {static_cast<com_dispatch*>(c.get())};
    ASSERT_EQ(page->set_objects(objects, 1), COM_S_OK);
    QWidget host;
    // The host's address is the window handle, and window() returns the page's own widget in the
    // same form.
    ASSERT_EQ(page->activate(reinterpret_cast<std::uintptr_t>(&host), {0, 0, 300, 200}), COM_S_OK);
    auto* window = reinterpret_cast<QWidget*>(page->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), &host);
    // Loading the values into the fields must not count as an edit.
    EXPECT_FALSE(page->is_dirty());
    window->findChild<QSpinBox*>(QStringLiteral("PictureNumber"))->setValue(4);
    EXPECT_TRUE(page->is_dirty());
    EXPECT_EQ(page->apply(), COM_S_OK);
    EXPECT_FALSE(page->is_dirty());
    EXPECT_EQ(c->m_nPicture, 4);
    // The PictureNum put told the change.
    EXPECT_EQ(sink->changed, std::vector<std::int32_t>{1});
    // The page lets go of its window before host is destroyed; host is declared later than page
    // and so dies first.
    EXPECT_EQ(page->deactivate(), COM_S_OK);
    EXPECT_EQ(page->window(), 0u);
    EXPECT_EQ(source->unadvise_property_notify(cookie), COM_S_OK);
    // A cookie is good for one removal; the second try finds no connection.
    EXPECT_EQ(source->unadvise_property_notify(cookie), CONNECT_E_NOCONNECTION);
}
