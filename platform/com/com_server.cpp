/*
 * Gives a component library its own path for registration and a factory that makes its objects.
 */
#include "platform/com/com_server.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

std::string com_module_path(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0]) return {};
    char resolved[PATH_MAX];
    // Resolves links and relative parts, since com_register_class accepts only absolute paths.
    if (!realpath(info.dli_fname, resolved)) return {};
    return resolved;
}

com_result com_simple_factory::query_interface(const com_guid& iid, void** out) {
    if (!out) return COM_E_POINTER;
    if (iid == IID_com_unknown || iid == IID_com_class_factory) {
        *out = static_cast<com_class_factory*>(this);
        add_ref();
        return COM_S_OK;
    }
    *out = nullptr;
    return COM_E_NOINTERFACE;
}

com_result com_simple_factory::create_instance(com_unknown* outer, const com_guid& iid, void** out) {
    if (!out) return COM_E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!create_) {
        if (refused_) refused_();
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    com_unknown* object = create_();
    if (!object) return COM_E_OUTOFMEMORY;
    // The query takes the caller's reference and release drops the one from creation, so a refused
    // interface leaves no object behind.
    com_result r = object->query_interface(iid, out);
    object->release();
    return r;
}

// Each lock needs one matching unlock, because both move the same module-wide count.
com_result com_simple_factory::lock_server(bool lock) {
    if (lock)
        ++com_module_count();
    else
        --com_module_count();
    return COM_S_OK;
}
