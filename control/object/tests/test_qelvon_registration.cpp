/*
 * Tests registration from both sides: through the built library, loaded and driven by the
 * platform's loader, and through the exported functions called directly. Registering writes the
 * class, property page and type library keys, plus the safety categories when the host path names
 * no product; the tests read those keys back from the store. Objects are then created by ProgID,
 * and unregistering must remove the control's own keys. The last tests cover a missing library
 * path, unknown classes and a store that cannot be written.
 */
#include "control/object/qelvon_exports.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/com/com_control.h"
#include "platform/com/com_dispatch.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_loader.h"
#include "platform/com/com_registration.h"
#include "platform/registry/reg_store.h"
#include "platform/ui/ui_message.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Widens byte by byte, which is right for ASCII paths only.
std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Reads one value below the classes root, by default the key's unnamed one. A missing key or value
// gives an empty string, so a check against real text fails in both cases.
std::u16string value_of(const std::u16string& path, const char16_t* name = u"") {
    RegKey k;
    std::u16string v;
    if (k.open(REG_ROOT_CLASSES, path, false) == REG_OK) k.query_string(name, &v);
    return v;
}

const std::u16string kClass = u"CLSID\\" + com_guid_to_string(CLSID_Qelvon);
const std::u16string kPage = u"CLSID\\" + com_guid_to_string(CLSID_QelvonPropPage);
const std::u16string kLib = u"TypeLib\\" + com_guid_to_string(LIBID_QelvonLib);

class QelvonRegistration : public QelvonTest {
protected:
    void TearDown() override {
        // Runs after the test body has returned, so its smart pointers have already released the
        // objects whose code lives in the library. Unloading any earlier would leave them without
        // code.
        com_unload_libraries();
        QelvonTest::TearDown();
    }
};

}  // namespace

TEST_F(QelvonRegistration, LibraryRegistersListsAndUnregisters) {
    char real[PATH_MAX];
    // Registration records the path it is given, so the absolute form is used here and compared
    // later with what the class list reports.
    ASSERT_NE(realpath(QELVON_LIBRARY, real), nullptr);
    std::string error;
    ASSERT_EQ(com_register_library(real, false, &error), COM_S_OK) << error;
    std::vector<com_registered_class> classes;
    ASSERT_EQ(com_list_classes(&classes), COM_S_OK);
    ASSERT_EQ(classes.size(), 2u);
    std::vector<std::u16string> progids = {classes[0].progid, classes[1].progid};
    // The listing order is not part of what is tested, so the names are sorted before they are
    // compared.
    std::sort(progids.begin(), progids.end());
    EXPECT_EQ(progids, (std::vector<std::u16string>{u"Tavrin CGM Viewer Control.PropPage",
                                                    u"Tavrin Viewer Control for Dunmerra"}));
    for (const auto& c : classes) EXPECT_EQ(c.library, real);
    EXPECT_EQ(value_of(kClass), u"Tavrin Viewer Control for Dunmerra");
    EXPECT_EQ(value_of(kPage), u"Tavrin CGM Viewer Property Page");
    EXPECT_EQ(value_of(kClass + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(value_of(kPage + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    // Decimal text of 0x20191, the value misc_status() returns on a live control.
    EXPECT_EQ(value_of(kClass + u"\\MiscStatus\\1"), u"131473");
    EXPECT_EQ(value_of(kClass + u"\\ToolboxBitmap32"), wide(real) + u", 1");
    EXPECT_EQ(value_of(kClass + u"\\TypeLib"), com_guid_to_string(LIBID_QelvonLib));
    EXPECT_EQ(value_of(kClass + u"\\Version"), u"1.0");
    EXPECT_EQ(value_of(kLib + u"\\1.0"), u"QELVONLib");
    EXPECT_EQ(value_of(u"Tavrin Viewer Control for Dunmerra\\CLSID"), com_guid_to_string(CLSID_Qelvon));
    // This program's path names no product: the categories are recorded.
    EXPECT_EQ(value_of(u"Component Categories\\" + com_guid_to_string(CATID_SafeForScripting), u"409"),
              u"Controls that are safely scriptable");
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CLASSES, kClass + u"\\Implemented Categories\\" +
                                                     com_guid_to_string(CATID_SafeForInitializing)));

    // The control and its property page are created by their ProgIDs.
    com_ptr<com_dispatch> control;
    EXPECT_EQ(com_create_instance(kQelvonProgId, IID_com_dispatch, control.put(), &error), COM_S_OK) << error;
    EXPECT_EQ(control->members().interface_name, std::u16string(u"_DQelvon"));
    control.reset();
    com_ptr<com_property_page> page;
    EXPECT_EQ(com_create_instance(kQelvonPageProgId, IID_com_property_page, page.put(), &error), COM_S_OK)
        << error;
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), u"General");
    page.reset();
    // The property page class can be created, but it does not offer the dispatch interface, so
    // asking for that must fail.
    EXPECT_EQ(com_create_instance(kQelvonPageProgId, IID_com_dispatch, control.put(), &error),
              COM_E_NOINTERFACE);

    // The second argument turns the same call into unregistration.
    ASSERT_EQ(com_register_library(real, true, &error), COM_S_OK) << error;
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, kClass));
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, kPage));
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, u"Tavrin Viewer Control for Dunmerra"));
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, kLib));
    // The category key stays behind on purpose of the check: other controls can belong to the same
    // category, so it is not this control's to remove.
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CLASSES,
                               u"Component Categories\\" + com_guid_to_string(CATID_SafeForScripting)));
    classes.clear();
    ASSERT_EQ(com_list_classes(&classes), COM_S_OK);
    EXPECT_TRUE(classes.empty());
}

TEST_F(QelvonRegistration, ProductHostsGetNoCategories) {
    // The host path decides about the categories, so it is set and InitInstance run before
    // registering.
    qelvon_set_host_path(u"/opt/Corvane/bin/host");
    qelvon_app().InitInstance();
    EXPECT_EQ(qelvon_register("/opt/lib/libqelvondun.so"), COM_S_OK);
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CLASSES, kClass));
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, kClass + u"\\Implemented Categories"));
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, u"Component Categories"));
}

TEST_F(QelvonRegistration, WithoutItsOwnPathRegistrationSaysSo) {
    // Catches the message registration shows, so the test can compare its text and no window
    // opens.
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    EXPECT_EQ(qelvon_register(""), SELFREG_E_CLASS);
    ui_set_backend(nullptr);
    EXPECT_EQ(ui.texts, std::vector<std::u16string>{u"Unable to register Qelvon"});
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, kClass));
}

TEST_F(QelvonRegistration, FactoriesForBothClassesOnly) {
    com_ptr<com_class_factory> f;
    EXPECT_EQ(
        qelvon_get_class_object(&CLSID_Qelvon, &IID_com_class_factory, reinterpret_cast<void**>(f.put())),
        COM_S_OK);
    com_ptr<com_dispatch> o;
    EXPECT_EQ(f->create_instance(nullptr, IID_com_dispatch, o.put()), COM_S_OK);
    o.reset();
    EXPECT_EQ(qelvon_get_class_object(&CLSID_QelvonPropPage, &IID_com_class_factory, f.put()), COM_S_OK);
    // A well-formed identifier that names a library and not a class gives "class not available"; a
    // known class asked for the wrong interface, below, gives "no interface".
    EXPECT_EQ(qelvon_get_class_object(&LIBID_QelvonLib, &IID_com_class_factory, f.put()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(qelvon_get_class_object(&CLSID_Qelvon, &IID_com_dispatch, f.put()), COM_E_NOINTERFACE);
}

TEST_F(QelvonRegistration, UnwritableStoreGivesTheRegistrationResults) {
    std::filesystem::create_directories(dir.file("config"));
    // A plain file sits where the store needs a folder, so nothing can be written. Both calls then
    // report the type library error, and unregistering works again once the file is gone.
    std::ofstream(dir.file("config/lumbrel")) << "not a folder";
    EXPECT_EQ(qelvon_register("/opt/lib/libqelvondun.so"), SELFREG_E_TYPELIB);
    EXPECT_EQ(qelvon_unregister(), SELFREG_E_TYPELIB);
    std::filesystem::remove(dir.file("config/lumbrel"));
    EXPECT_EQ(qelvon_unregister(), COM_S_OK);  // nothing registered: nothing to remove
}
