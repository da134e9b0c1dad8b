/*
 * Records component classes, member tables and categories as keys under REG_ROOT_CLASSES, and
 * reads them back. Writing puts links in both directions: the ProgID key names the class id, and
 * the class key names the ProgID and the library path. Lookup follows them in steps,
 * com_clsid_from_progid giving the id and com_library_of_class the path. The functions share no
 * state but the store, and a registration that fails part way leaves the keys it has already
 * written.
 */
#include "platform/com/com_registration.h"

#include "base/dara_cvt.h"
#include "platform/registry/reg_store.h"

namespace {

std::u16string class_key(const com_guid& clsid) {
    return u"CLSID\\" + com_guid_to_string(clsid);
}

// Opening with true creates the key when it is missing. Either step failing gives the same code,
// so callers cannot tell which it was.
com_result write_default(std::u16string_view path, std::u16string_view text) {
    RegKey key;
    if (key.open(REG_ROOT_CLASSES, path, true) != REG_OK) return REGDB_E_WRITEREGDB;
    return key.set_string(u"", text) == REG_OK ? COM_S_OK : REGDB_E_WRITEREGDB;
}

// A relative path would depend on the working directory or the search path of the host that loads
// the library later.
bool is_absolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

}  // namespace

com_result com_register_class(const com_class_record& r, const std::string& library) {
    // The type name is required because it becomes the default text of both the class key and the
    // ProgID key.
    if (!is_absolute(library) || !r.type_name) return COM_E_INVALIDARG;
    const std::u16string path = cvt_to_utf16(library);
    const std::u16string id = com_guid_to_string(r.clsid);
    const std::u16string key = class_key(r.clsid);
    com_result result = COM_S_OK;
    // Remembers the latest failure and never goes back to success, so the remaining records are
    // still written after one write fails.
    auto keep = [&](com_result x) {
        if (com_failed(x)) result = x;
    };
    keep(write_default(key, r.type_name));
    {
        // Path and threading model are values of one key, so it is opened once; the chain stops at
        // the first step that fails.
        RegKey server;
        if (server.open(REG_ROOT_CLASSES, key + u"\\InprocServer32", true) != REG_OK ||
            server.set_string(u"", path) != REG_OK ||
            (r.threading && server.set_string(u"ThreadingModel", r.threading) != REG_OK))
            keep(REGDB_E_WRITEREGDB);
    }
    // The link is stored twice: com_list_classes reads the ProgID under the class key,
    // com_clsid_from_progid reads the class id under the ProgID.
    if (r.progid) {
        keep(write_default(key + u"\\ProgID", r.progid));
        keep(write_default(r.progid, r.type_name));
        keep(write_default(std::u16string(r.progid) + u"\\CLSID", id));
    }
    if (r.misc_status) {
        keep(write_default(key + u"\\MiscStatus", u"0"));
        keep(write_default(key + u"\\MiscStatus\\1", cvt_to_utf16(std::to_string(r.misc_status))));
    }
    // Zero is a valid index, so only negative values mean none. Library /opt/a.so with index 3 is
    // stored as "/opt/a.so, 3".
    if (r.toolbox_bitmap >= 0)
        keep(write_default(key + u"\\ToolboxBitmap32",
                           path + u", " + cvt_to_utf16(std::to_string(r.toolbox_bitmap))));
    // The fallback "1.0" is the same one com_register_member_table uses, so the class points at
    // the version key that was written there.
    if (r.member_table) {
        keep(write_default(key + u"\\TypeLib", com_guid_to_string(*r.member_table)));
        keep(write_default(key + u"\\Version", r.version ? r.version : u"1.0"));
    }
    if (r.control) keep(write_default(key + u"\\Control", u""));
    return result;
}

com_result com_unregister_class(const com_guid& clsid, const char16_t* progid) {
    com_result result = COM_S_OK;
    // A key that is already gone counts as success, which lets a class be unregistered twice.
    int s = reg_delete_tree(REG_ROOT_CLASSES, class_key(clsid));
    if (s != REG_OK && s != REG_ERR_NOT_FOUND) result = REGDB_E_WRITEREGDB;
    if (progid && progid[0]) {
        com_guid recorded;
        // The ProgID may have been taken over by another class since; it is deleted only while it
        // still leads to this one. The check reads the ProgID's own key, so it works after the
        // class key has gone.
        if (com_clsid_from_progid(progid, &recorded) == COM_S_OK && recorded == clsid) {
            s = reg_delete_tree(REG_ROOT_CLASSES, progid);
            if (s != REG_OK && s != REG_ERR_NOT_FOUND) result = REGDB_E_WRITEREGDB;
        }
    }
    return result;
}

com_result com_register_member_table(const com_guid& id, const char16_t* version, const char16_t* name,
                                     const std::string& library) {
    if (!is_absolute(library)) return COM_E_INVALIDARG;
    std::u16string key = u"TypeLib\\" + com_guid_to_string(id) + u"\\" + (version ? version : u"1.0");
    com_result r = write_default(key, name ? name : u"");
    if (com_failed(r)) return r;
    return write_default(key + u"\\0\\linux", cvt_to_utf16(library));
}

com_result com_unregister_member_table(const com_guid& id, const char16_t* version) {
    std::u16string lib = u"TypeLib\\" + com_guid_to_string(id);
    int s = reg_delete_tree(REG_ROOT_CLASSES, lib + u"\\" + (version ? version : u"1.0"));
    if (s == REG_ERR_NOT_FOUND) return COM_S_OK;
    if (s != REG_OK) return SELFREG_E_TYPELIB;
    // The id's key goes with its last version.
    RegKey key;
    std::vector<std::u16string> versions;
    if (key.open(REG_ROOT_CLASSES, lib, false) == REG_OK && key.subkeys(&versions) == REG_OK &&
        versions.empty()) {
        // The handle is closed before the key it refers to is deleted. Failing to remove the
        // emptied key does not fail the call, since the version itself is gone.
        key.close();
        reg_delete_tree(REG_ROOT_CLASSES, lib);
    }
    return COM_S_OK;
}

com_result com_create_category(const com_guid& category, std::u16string_view description) {
    RegKey key;
    if (key.open(REG_ROOT_CLASSES, u"Component Categories\\" + com_guid_to_string(category), true) != REG_OK)
        return REGDB_E_WRITEREGDB;
    // The cut counts UTF-16 units; a shorter description is kept whole.
    std::u16string text(description.substr(0, 127));
    return key.set_string(u"409", text) == REG_OK ? COM_S_OK : REGDB_E_WRITEREGDB;
}

com_result com_register_class_in_category(const com_guid& clsid, const com_guid& category) {
    RegKey key;
    // Creating the key is all there is to do: its presence marks the class as a member of the
    // category.
    if (key.open(REG_ROOT_CLASSES,
                 class_key(clsid) + u"\\Implemented Categories\\" + com_guid_to_string(category),
                 true) != REG_OK)
        return REGDB_E_WRITEREGDB;
    return COM_S_OK;
}

com_result com_clsid_from_progid(std::u16string_view progid, com_guid* clsid) {
    if (progid.empty()) return CO_E_CLASSSTRING;
    if (progid.front() == u'{') return com_guid_from_string(progid, clsid) ? COM_S_OK : CO_E_CLASSSTRING;
    RegKey key;
    std::u16string text;
    // A backslash would turn the name into a path to some deeper key, so it is refused before the
    // store is opened.
    if (progid.find(u'\\') != std::u16string_view::npos ||
        key.open(REG_ROOT_CLASSES, std::u16string(progid) + u"\\CLSID", false) != REG_OK ||
        key.query_string(u"", &text) != REG_OK || !com_guid_from_string(text, clsid))
        return CO_E_CLASSSTRING;
    return COM_S_OK;
}

com_result com_library_of_class(const com_guid& clsid, std::string* library) {
    RegKey key;
    std::u16string text;
    // An empty path is treated like a missing one, and *library is left as it was on failure.
    if (key.open(REG_ROOT_CLASSES, class_key(clsid) + u"\\InprocServer32", false) != REG_OK ||
        key.query_string(u"", &text) != REG_OK || text.empty())
        return REGDB_E_CLASSNOTREG;
    *library = cvt_to_utf8(text);
    return COM_S_OK;
}

com_result com_list_classes(std::vector<com_registered_class>* classes) {
    classes->clear();
    RegKey root;
    std::vector<std::u16string> ids;
    // With no CLSID key nothing is registered yet, which is an empty list and not an error.
    if (root.open(REG_ROOT_CLASSES, u"CLSID", false) != REG_OK) return COM_S_OK;
    root.subkeys(&ids);
    for (const auto& text : ids) {
        com_registered_class c;
        // Keys that are not class ids, and classes without a library path, are left out; a missing
        // type name or ProgID only leaves its field empty.
        if (!com_guid_from_string(text, &c.clsid)) continue;
        if (com_library_of_class(c.clsid, &c.library) != COM_S_OK) continue;
        RegKey k;
        if (k.open(REG_ROOT_CLASSES, u"CLSID\\" + text, false) == REG_OK) k.query_string(u"", &c.type_name);
        if (k.open(REG_ROOT_CLASSES, u"CLSID\\" + text + u"\\ProgID", false) == REG_OK)
            k.query_string(u"", &c.progid);
        classes->push_back(std::move(c));
    }
    return COM_S_OK;
}
