// Registration records in the store's classes key
// (HKEY_CURRENT_USER, Software, Classes): ProgID -> class id -> absolute library path, the member
// table in place of the type library, component categories as data.
//
//   <ProgID>                      (default) type name
//   <ProgID>\CLSID                (default) {class id}
//   CLSID\{id}                    (default) type name
//   CLSID\{id}\InprocServer32     (default) library path, ThreadingModel
//   CLSID\{id}\ProgID             (default) ProgID
//   CLSID\{id}\MiscStatus\1       (default) misc status in decimal
//   CLSID\{id}\ToolboxBitmap32    (default) "library path, N"
//   CLSID\{id}\TypeLib, Version   member table id, "1.0"
//   CLSID\{id}\Control            (present for controls)
//   TypeLib\{id}\1.0              (default) name; \0\linux library path
//   Component Categories\{cat}    409 description
//   CLSID\{id}\Implemented Categories\{cat}
#pragma once

#include <string>
#include <vector>

#include "platform/com/com_base.h"

struct com_class_record {
    com_guid clsid;
    const char16_t* progid;  // null: none
    const char16_t* type_name;
    const char16_t* threading;     // "Apartment"; null: none
    std::uint32_t misc_status;     // 0: none
    int toolbox_bitmap;            // -1: none
    const com_guid* member_table;  // null: none
    const char16_t* version;       // of the member table, "1.0"
    bool control;
};

// Writes a class's records; `library` is the library's absolute path (UTF-8).
com_result com_register_class(const com_class_record& record, const std::string& library);
// Removes the class key and its ProgID (when it names this class).
com_result com_unregister_class(const com_guid& clsid, const char16_t* progid);
com_result com_register_member_table(const com_guid& id, const char16_t* version, const char16_t* name,
                                     const std::string& library);
com_result com_unregister_member_table(const com_guid& id, const char16_t* version);
// Category with its description cut to 127 characters under locale 409.
com_result com_create_category(const com_guid& category, std::u16string_view description);
com_result com_register_class_in_category(const com_guid& clsid, const com_guid& category);

// CO_E_CLASSSTRING for an unknown ProgID. A braced class id is taken as it stands.
com_result com_clsid_from_progid(std::u16string_view progid, com_guid* clsid);
// REGDB_E_CLASSNOTREG when the class or its library path is not recorded.
com_result com_library_of_class(const com_guid& clsid, std::string* library);

struct com_registered_class {
    com_guid clsid;
    std::u16string progid;
    std::u16string type_name;
    std::string library;
};
// Every class with a library path, in store order.
com_result com_list_classes(std::vector<com_registered_class>* classes);
