#include "platform/com/com_loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_registration.h"

namespace {

struct loaded_library {
    void* handle = nullptr;
    com_register_fn reg = nullptr;
    com_register_fn unreg = nullptr;
    com_get_class_object_fn get_class_object = nullptr;
    com_can_unload_fn can_unload = nullptr;
};

std::mutex g_mutex;
std::map<std::string, loaded_library>& libraries() {
    static std::map<std::string, loaded_library> table;
    return table;
}

void say(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

com_result load(const std::string& path, loaded_library* out, std::string* error) {
    if (path.empty() || path[0] != '/') {
        say(error, "the library path \"" + path + "\" is not absolute");
        return CO_E_DLLNOTFOUND;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = libraries().find(path);
    if (it != libraries().end()) {
        *out = it->second;
        return COM_S_OK;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        say(error, "the library \"" + path + "\" cannot be loaded: " + (why ? why : "unknown reason"));
        return CO_E_DLLNOTFOUND;
    }
    loaded_library lib;
    lib.handle = handle;
    lib.reg = reinterpret_cast<com_register_fn>(dlsym(handle, "DllRegisterServer"));
    lib.unreg = reinterpret_cast<com_register_fn>(dlsym(handle, "DllUnregisterServer"));
    lib.get_class_object = reinterpret_cast<com_get_class_object_fn>(dlsym(handle, "DllGetClassObject"));
    lib.can_unload = reinterpret_cast<com_can_unload_fn>(dlsym(handle, "DllCanUnloadNow"));
    if (!lib.reg || !lib.unreg || !lib.get_class_object || !lib.can_unload) {
        dlclose(handle);
        say(error, "the library \"" + path +
                       "\" lacks the component entry points (DllRegisterServer, DllUnregisterServer, "
                       "DllGetClassObject, DllCanUnloadNow)");
        return CO_E_ERRORINDLL;
    }
    libraries()[path] = lib;
    *out = lib;
    return COM_S_OK;
}

}  // namespace

com_result com_get_class_object(const com_guid& clsid, const com_guid& iid, void** out, std::string* error) {
    if (!out) return COM_E_POINTER;
    *out = nullptr;
    std::string path;
    if (com_library_of_class(clsid, &path) != COM_S_OK) {
        say(error, "the class " + cvt_to_utf8(com_guid_to_string(clsid)) + " is not registered");
        return REGDB_E_CLASSNOTREG;
    }
    loaded_library lib;
    com_result r = load(path, &lib, error);
    if (com_failed(r)) return r;
    r = lib.get_class_object(&clsid, &iid, out);
    if (com_failed(r))
        say(error, "the library \"" + path + "\" has no class object for " +
                       cvt_to_utf8(com_guid_to_string(clsid)) + ": " + com_result_text(r));
    return r;
}

com_result com_create_instance(std::u16string_view name, const com_guid& iid, void** out,
                               std::string* error) {
    if (!out) return COM_E_POINTER;
    *out = nullptr;
    com_guid clsid;
    if (com_clsid_from_progid(name, &clsid) != COM_S_OK) {
        say(error, "\"" + cvt_to_utf8(name) + "\" is not a registered ProgID");
        return CO_E_CLASSSTRING;
    }
    com_ptr<com_class_factory> factory;
    com_result r = com_get_class_object(clsid, IID_com_class_factory, factory.put(), error);
    if (com_failed(r)) return r;
    r = factory->create_instance(nullptr, iid, out);
    if (com_failed(r))
        say(error,
            "the class \"" + cvt_to_utf8(name) + "\" refused to create an object: " + com_result_text(r));
    return r;
}

com_result com_register_library(const std::string& path, bool unregister, std::string* error) {
    loaded_library lib;
    com_result r = load(path, &lib, error);
    if (com_failed(r)) return r;
    r = unregister ? lib.unreg() : lib.reg();
    if (com_failed(r))
        say(error, std::string(unregister ? "unregistering" : "registering") + " \"" + path +
                       "\" failed: " + com_result_text(r));
    return r;
}

void com_free_unused_libraries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = libraries().begin(); it != libraries().end();) {
        if (it->second.can_unload() == COM_S_OK) {
            dlclose(it->second.handle);
            it = libraries().erase(it);
        } else {
            ++it;
        }
    }
}

void com_unload_libraries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [path, lib] : libraries()) {
        if (lib.can_unload() != COM_S_OK)
            log_report(1, "component library %s unloaded while in use", path.c_str());
        dlclose(lib.handle);
    }
    libraries().clear();
}
