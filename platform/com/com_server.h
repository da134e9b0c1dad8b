// Helpers for the library side: a class factory over a creation function,
// the library's own path, and the export attribute of the four entry points.
#pragma once

#include <string>

#include "platform/com/com_base.h"
#include "platform/com/com_ids.h"

#define COM_EXPORT extern "C" __attribute__((visibility("default")))

// The absolute path of the library that holds `address` (dladdr); empty when
// it cannot be found.
std::string com_module_path(const void* address);

// A factory whose objects come from `create` (answering a new object with one
// reference, or null). A null `create` refuses every object with
// CLASS_E_CLASSNOTAVAILABLE after calling `refused` (when given).
class com_simple_factory final : public com_class_factory, private com_refcount {
public:
    using create_fn = com_unknown* (*)();
    explicit com_simple_factory(create_fn create, void (*refused)() = nullptr)
        : create_(create), refused_(refused) {}
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid& iid, void** out) override;
    com_result create_instance(com_unknown* outer, const com_guid& iid, void** out) override;
    com_result lock_server(bool lock) override;

private:
    create_fn create_;
    void (*refused_)();
};
