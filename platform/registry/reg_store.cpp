// Open keys over snapshots of the store; every change goes through the locked
// read-change-write cycle of reg_file.cpp.
#include "platform/registry/reg_store.h"

#include <cstring>

#include "platform/registry/reg_file.h"
#include "platform/shell/shell_folders.h"

using namespace reg_internal;

namespace reg_internal {
void set_before_rename(void (*hook)());
}

namespace {

constexpr std::u16string_view kClasses = u"Software\\Classes";

// Turns a root and a relative path into a path from HKEY_CURRENT_USER: under the classes root,
// My.Thing\CLSID becomes Software\Classes\My.Thing\CLSID. An empty path there names
// Software\Classes itself; under the user root it stays empty and valid_path refuses it.
std::u16string full_path(reg_root root, std::u16string_view path) {
    if (root != REG_ROOT_CLASSES) return std::u16string(path);
    std::u16string out(kClasses);
    if (!path.empty()) {
        out += u'\\';
        out += path;
    }
    return out;
}

// Takes the full path, so \A under the classes root is caught too: it gives Software\Classes\\A
// with its double separator. The empty test comes first because front() and back() are undefined
// on an empty view.
bool valid_path(std::u16string_view path) {
    if (path.empty() || path.front() == u'\\' || path.back() == u'\\') return false;
    return path.find(u"\\\\") == std::u16string_view::npos;
}

// The cast holds because open and change put only a Store behind the const void pointer. The
// pointer must not be null, so the readers test open_ first.
const Store& store_of(const std::shared_ptr<const void>& p) {
    return *static_cast<const Store*>(p.get());
}

}  // namespace

int reg_store_path(std::string* path) {
    std::string config;
    if (shell_folder_path(SHELL_FOLDER_CONFIG, 0, &config) != SHELL_OK) return REG_ERR_ACCESS;
    *path = config + "/lumbrel/registry";
    return REG_OK;
}

void reg_set_before_rename_hook(void (*hook)()) {
    reg_internal::set_before_rename(hook);
}

RegKey::RegKey(RegKey&& other) noexcept
    : path_(std::move(other.path_)), open_(other.open_), snapshot_(std::move(other.snapshot_)) {
    // The moved-from key has lost its snapshot and must read as closed, or its next query would
    // dereference null.
    other.open_ = false;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    path_ = std::move(other.path_);
    open_ = other.open_;
    snapshot_ = std::move(other.snapshot_);
    other.open_ = false;
    return *this;
}

void RegKey::close() {
    path_.clear();
    open_ = false;
    snapshot_.reset();
}

// Closes first, so a failed open leaves the key closed even if it was open before. An existing key
// is only read; a missing one goes through update_store, and only when create is set. The members
// are set after the last status check.
int RegKey::open(reg_root root, std::u16string_view path, bool create) {
    close();
    std::u16string full = full_path(root, path);
    if (!valid_path(full)) return REG_ERR_INVALID_PARAM;
    auto store = std::make_shared<Store>();
    std::string file;
    if (reg_store_path(&file) != REG_OK) return REG_ERR_ACCESS;
    int status = read_store(file, store.get());
    if (status != REG_OK) return status;
    if (!find_key(*store, full)) {
        if (!create) return REG_ERR_NOT_FOUND;
        status = update_store(
            [&](Store& s) {
                make_key(s, full);
                return static_cast<int>(REG_OK);
            },
            store.get());
        if (status != REG_OK) return status;
    }
    // Keeps the spelling found in the store, not the caller's. After a creation this relies on
    // update_store having put the changed store into *store.
    path_ = find_key(*store, full)->path;
    open_ = true;
    snapshot_ = std::move(store);
    return REG_OK;
}

// Finds the key by path on each call, because change replaces the snapshot and a kept Key pointer
// would dangle. Both outputs may be null, which makes the call a test for presence.
int RegKey::query(std::u16string_view name, std::uint32_t* type, std::vector<std::uint8_t>* data) const {
    if (!open_) return REG_ERR_INVALID_PARAM;
    const Key* key = find_key(store_of(snapshot_), path_);
    const reg_value_record* v = key ? find_value(*key, name) : nullptr;
    if (!v) return REG_ERR_NOT_FOUND;
    if (type) *type = v->type;
    if (data) *data = v->data;
    return REG_OK;
}

// A null buffer asks for the length only. The room is read before *size is overwritten: a 16-byte
// value with *size 15 gives REG_ERR_MORE_DATA and *size 16. A null size counts as no room.
int RegKey::query(std::u16string_view name, std::uint32_t* type, void* buffer, std::size_t* size) const {
    std::vector<std::uint8_t> data;
    int status = query(name, type, &data);
    if (status != REG_OK) return status;
    std::size_t room = size ? *size : 0;
    if (size) *size = data.size();
    if (!buffer) return REG_OK;
    if (data.size() > room) return REG_ERR_MORE_DATA;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return REG_OK;
}

int RegKey::query_dword(std::u16string_view name, std::uint32_t* value) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    int status = query(name, &type, &data);
    if (status != REG_OK) return status;
    // The length test keeps data[3] in range for the joining below, which takes the low byte first
    // on any host.
    if (type != REG_TYPE_DWORD || data.size() != 4) return REG_ERR_BAD_TYPE;
    *value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    return REG_OK;
}

int RegKey::query_string(std::u16string_view name, std::u16string* value) const {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    int status = query(name, &type, &data);
    if (status != REG_OK) return status;
    if (type != REG_TYPE_SZ) return REG_ERR_BAD_TYPE;
    value->clear();
    // Joins two bytes per unit, low byte first, and ignores an odd last byte: 41 00 00 D8 42 gives
    // 0x0041 and 0xD800. A missing terminator is accepted.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (!u) break;
        *value += u;
    }
    return REG_OK;
}

// The setters and delete_value all end here. The callback edits the Store that update_store hands
// it, not this key's snapshot, so what other processes wrote meanwhile is kept. The snapshot is
// replaced only on success.
int RegKey::change(const std::vector<reg_value_record>& records, const std::u16string* deleted) {
    if (!open_) return REG_ERR_INVALID_PARAM;
    auto store = std::make_shared<Store>();
    const std::u16string path = path_;
    int status = update_store(
        [&](Store& s) {
            Key& key = make_key(s, path);
            if (deleted) {
                reg_value_record* old = find_value(key, *deleted);
                if (!old) return static_cast<int>(REG_ERR_NOT_FOUND);
                key.values.erase(key.values.begin() + (old - key.values.data()));
            }
            for (const auto& record : records) {
                // Only type and data are replaced, so the first spelling of the name stays.
                // Records apply in order: a=1 and then A=2 leave one value a holding 2.
                if (reg_value_record* old = find_value(key, record.name)) {
                    old->type = record.type;
                    old->data = record.data;
                } else {
                    key.values.push_back(record);
                }
            }
            return static_cast<int>(REG_OK);
        },
        store.get());
    if (status == REG_OK) snapshot_ = std::move(store);
    return status;
}

int RegKey::set_many(const std::vector<reg_value_record>& records) {
    return change(records, nullptr);
}

int RegKey::set(std::u16string_view name, std::uint32_t type, const void* data, std::size_t size) {
    if (size && !data) return REG_ERR_INVALID_PARAM;
    reg_value_record record;
    record.name = std::u16string(name);
    record.type = type;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size) record.data.assign(bytes, bytes + size);
    return change({record}, nullptr);
}

int RegKey::set_dword(std::u16string_view name, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    return set(name, REG_TYPE_DWORD, bytes, 4);
}

// Takes 2 bytes per unit plus 2 for the terminator: "1" is stored as 31 00 00 00. A 0 inside the
// text is stored too, but query_string stops there.
int RegKey::set_string(std::u16string_view name, std::u16string_view value) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size() * 2 + 2);
    for (char16_t u : value) {
        bytes.push_back(static_cast<std::uint8_t>(u));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return set(name, REG_TYPE_SZ, bytes.data(), bytes.size());
}

int RegKey::set_binary(std::u16string_view name, const void* data, std::size_t size) {
    return set(name, REG_TYPE_BINARY, data, size);
}

int RegKey::delete_value(std::u16string_view name) {
    // Passed by pointer because null tells change to delete nothing, while an empty name is a name
    // like the others.
    const std::u16string n(name);
    return change({}, &n);
}

int RegKey::subkeys(std::vector<std::u16string>* names) const {
    if (!open_) return REG_ERR_INVALID_PARAM;
    names->clear();
    // Cutting key.path at this length relies on fold keeping the number of units. From Software
    // the prefix is 9 units long: software\maker gives its name, software\maker\product is left
    // out for its further separator.
    std::u16string prefix = fold(path_) + u'\\';
    for (const auto& [folded, key] : store_of(snapshot_).keys) {
        if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0) continue;
        if (folded.find(u'\\', prefix.size()) != std::u16string::npos) continue;
        names->push_back(key.path.substr(prefix.size()));
    }
    return REG_OK;
}

int RegKey::values(std::vector<reg_value_record>* records) const {
    if (!open_) return REG_ERR_INVALID_PARAM;
    const Key* key = find_key(store_of(snapshot_), path_);
    *records = key ? key->values : std::vector<reg_value_record>{};
    return REG_OK;
}

// Removes the key, then the run of map keys that start with its folded path and a separator, so
// Top\Midway survives the deletion of Top\Mid. The scan starts at lower_bound of that prefix, not
// next to the erased key, because a name such as "top\mid 2" sorts between them: a space is below
// the backslash.
int reg_delete_tree(reg_root root, std::u16string_view path) {
    std::u16string full = full_path(root, path);
    if (!valid_path(full)) return REG_ERR_INVALID_PARAM;
    std::u16string folded = fold(full);
    return update_store(
        [&](Store& s) {
            auto it = s.keys.find(folded);
            if (it == s.keys.end()) return static_cast<int>(REG_ERR_NOT_FOUND);
            std::u16string prefix = folded + u'\\';
            s.keys.erase(it);
            for (auto k = s.keys.lower_bound(prefix);
                 k != s.keys.end() && k->first.compare(0, prefix.size(), prefix) == 0;)
                k = s.keys.erase(k);
            return static_cast<int>(REG_OK);
        },
        nullptr);
}

// False means only that the key could not be opened: a bad path or an unreadable store answers
// like a missing key.
bool reg_key_exists(reg_root root, std::u16string_view path) {
    RegKey key;
    return key.open(root, path, false) == REG_OK;
}
