// The library's four entry points, its two class factories and their
// registration records. Every entry point starts the module first.
#include "control/object/qelvon_exports.h"

#include "base/dara_log.h"
#include "control/object/qelvon_app.h"
#include "control/object/qelvon_ctrl.h"
#include "control/ui/qelvon_proppage.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_registration.h"
#include "platform/com/com_server.h"
#include "platform/ui/ui_message.h"

namespace {

// The library id and the "1.0" here must match what qelvon_register passes to
// com_register_member_table, because they tie the control class to that table.
const com_class_record kControlRecord = {
    CLSID_Qelvon, kQelvonProgId, kQelvonTypeName, u"Apartment", kQelvonMiscStatus, 1, &LIBID_QelvonLib,
    u"1.0",       true};
// The page has no members of its own to publish, so its library id and version are null and its
// status bits are 0.
const com_class_record kPageRecord = {CLSID_QelvonPropPage,
                                      kQelvonPageProgId,
                                      kQelvonPageTypeName,
                                      u"Apartment",
                                      0,
                                      -1,
                                      nullptr,
                                      nullptr,
                                      false};

}  // namespace

// Steps run in order and the first failure returns at once, leaving earlier registrations in
// place. A failed member table answers SELFREG_E_TYPELIB, a failed class SELFREG_E_CLASS.
com_result qelvon_register(const std::string& library) {
    if (library.empty()) {
        ui_message_box(u"Unable to register Qelvon");
        return SELFREG_E_CLASS;
    }
    if (com_failed(com_register_member_table(LIBID_QelvonLib, u"1.0", u"QELVONLib", library)))
        return SELFREG_E_TYPELIB;
    if (com_failed(com_register_class(kControlRecord, library))) return SELFREG_E_CLASS;
    if (com_failed(com_register_class(kPageRecord, library))) return SELFREG_E_CLASS;
    // Hosts outside the category rule still count as fully registered.
    if (!qelvon_registers_categories(qelvon_app().host_path())) return COM_S_OK;
    bool ok =
        !com_failed(com_create_category(CATID_SafeForScripting, u"Controls that are safely scriptable"));
    // The call stands left of "&& ok" so that it runs even after an earlier failure. If the first
    // category fails, the other three calls are still made and the answer is SELFREG_E_CLASS.
    ok = !com_failed(com_create_category(CATID_SafeForInitializing,
                                         u"Controls safely initializable from persistent data")) &&
         ok;
    ok = !com_failed(com_register_class_in_category(CLSID_Qelvon, CATID_SafeForScripting)) && ok;
    ok = !com_failed(com_register_class_in_category(CLSID_Qelvon, CATID_SafeForInitializing)) && ok;
    return ok ? COM_S_OK : SELFREG_E_CLASS;
}

// Stops at the first failure, so the entries after it stay registered.
com_result qelvon_unregister() {
    if (com_failed(com_unregister_member_table(LIBID_QelvonLib, u"1.0"))) return SELFREG_E_TYPELIB;
    if (com_failed(com_unregister_class(CLSID_Qelvon, kQelvonProgId))) return SELFREG_E_CLASS;
    if (com_failed(com_unregister_class(CLSID_QelvonPropPage, kQelvonPageProgId))) return SELFREG_E_CLASS;
    return COM_S_OK;
}

com_result qelvon_get_class_object(const com_guid* clsid, const com_guid* iid, void** out) {
    // Checked before the first write, since the next statement clears *out so that a refused class
    // leaves the caller a null pointer.
    if (!clsid || !iid || !out) return COM_E_POINTER;
    *out = nullptr;
    com_simple_factory* factory = nullptr;
    if (*clsid == CLSID_Qelvon)
        factory = new com_simple_factory(&CQelvonCtrl::CreateObject);
    else if (*clsid == CLSID_QelvonPropPage)
        factory = new com_simple_factory(&qelvon_create_prop_page);
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    // On success the caller holds its own reference, so the release below drops only the one from
    // new. On failure that release frees the factory.
    com_result r = factory->query_interface(*iid, out);
    factory->release();
    return r;
}

COM_EXPORT com_result DllRegisterServer() {
    qelvon_module_start();
    // The address of a function inside this library finds the library's own path, not that of the
    // host program.
    return qelvon_register(com_module_path(reinterpret_cast<const void*>(&qelvon_register)));
}

COM_EXPORT com_result DllUnregisterServer() {
    qelvon_module_start();
    return qelvon_unregister();
}

COM_EXPORT com_result DllGetClassObject(const com_guid* clsid, const com_guid* iid, void** out) {
    qelvon_module_start();
    return qelvon_get_class_object(clsid, iid, out);
}

// Answers from the module count alone and, unlike the other three, does not call
// qelvon_module_start.
COM_EXPORT com_result DllCanUnloadNow() {
    return com_module_count() == 0 ? COM_S_OK : COM_S_FALSE;
}
