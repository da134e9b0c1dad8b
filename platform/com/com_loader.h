// Loading component libraries and creating objects by ProgID or class id.
//
// A library is loaded with dlopen from the absolute path its registration
// recorded, and must export the four entry points:
//   com_result DllRegisterServer();
//   com_result DllUnregisterServer();
//   com_result DllGetClassObject(const com_guid* clsid, const com_guid* iid, void** out);
//   com_result DllCanUnloadNow();   // COM_S_OK when nothing of it is in use
// Loaded libraries stay loaded until com_free_unused_libraries or
// com_unload_libraries; hosts call the latter before they take their GUI down,
// so that each library ends its module while the GUI is there.
#pragma once

#include <string>

#include "platform/com/com_base.h"

using com_register_fn = com_result (*)();
using com_get_class_object_fn = com_result (*)(const com_guid*, const com_guid*, void**);
using com_can_unload_fn = com_result (*)();

// Creates an object of the class that `name` names (a ProgID or a braced
// class id) and asks it for `iid`. On failure `error` (when given) says why in
// words: an unknown ProgID, a missing or unloadable library, missing exports,
// a refused class.
com_result com_create_instance(std::u16string_view name, const com_guid& iid, void** out, std::string* error);

// The class factory of a registered class, loading its library.
com_result com_get_class_object(const com_guid& clsid, const com_guid& iid, void** out, std::string* error);

// Loads the library at `path` (absolute) and calls its DllRegisterServer or
// DllUnregisterServer. The library stays loaded.
com_result com_register_library(const std::string& path, bool unregister, std::string* error);

// Unloads every library whose DllCanUnloadNow answers COM_S_OK.
void com_free_unused_libraries();
// Unloads every library (objects of theirs still held are the caller's fault).
void com_unload_libraries();
