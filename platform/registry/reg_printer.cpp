// Per-printer settings over the registry store.
#include "platform/registry/reg_printer.h"

#include <cstring>
#include <vector>

namespace {

// Reads and writes settings in keys below one base key, which all functions here share through
// this buffer. reg_set_base_key has to come first: while the buffer is empty, the getters and
// setters answer REG_ERR_PATH_NOT_FOUND. Each of them joins base and subkey with key_path, opens
// that key and works on a single value. The getters put the default into the result before
// anything can fail and then leave the reading to reg_query_or_default.
char16_t g_base_key[kRegBaseKeyCapacity];

// Null counts as empty, so callers may pass it on unchecked.
std::size_t length(const char16_t* s) {
    std::size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Base key, "\" unless the subkey begins with one, subkey; cut to 1023
// characters. An empty answer when no base key is set.
std::u16string key_path(const char16_t* subkey) {
    std::u16string path(g_base_key);
    if (subkey && subkey[0]) {
        // With the base "Software\App", both "Laser" and "\Laser" give "Software\App\Laser".
        if (subkey[0] != u'\\') path += u'\\';
        path += subkey;
    }
    // The cut comes before the loop below, because it can itself leave a '\' at the end.
    if (path.size() > kRegKeyPathCapacity - 1) path.resize(kRegKeyPathCapacity - 1);
    while (!path.empty() && path.back() == u'\\') path.pop_back();
    return path;
}

// Writes a terminated string into `result` of `size` bytes, cut to fit.
void copy_string(char16_t* result, std::size_t size, const char16_t* text) {
    // `size` is in bytes: 5 bytes give room for 2 units, one character and the terminator.
    std::size_t room = size / 2;
    if (!result || room == 0) return;
    std::size_t n = std::min(length(text), room - 1);
    if (n) std::memcpy(result, text, n * 2);
    result[n] = 0;
}

}  // namespace

void reg_set_base_key(const char16_t* key) {
    std::size_t n = std::min(length(key), kRegBaseKeyCapacity - 1);
    if (n) std::memcpy(g_base_key, key, n * 2);
    g_base_key[n] = 0;
}

const char16_t* reg_base_key() {
    return g_base_key;
}

// "\" separates keys, so a printer name holding it would otherwise spread over nested keys:
// \\server\laser becomes ",,server,laser".
std::u16string reg_printer_subkey(const char16_t* printer) {
    std::u16string out(printer ? printer : u"");
    for (char16_t& c : out)
        if (c == u'\\') c = u',';
    return out;
}

int reg_query_or_default(std::size_t size, void* result, const void* def, RegKey& key, const char16_t* name,
                         std::uint32_t type, int create) {
    if (type != REG_TYPE_SZ && type != REG_TYPE_DWORD) return REG_ERR_BAD_TYPE;
    std::vector<std::uint8_t> data;
    // The stored type is not asked for; the bytes are taken as the type the caller wants.
    int status = key.query(name ? name : u"", nullptr, &data);
    if (type == REG_TYPE_SZ) {
        // The text must fit with a terminator: its own, or one added after it.
        std::size_t n = data.size();
        bool terminated = n >= 2 && n % 2 == 0 && data[n - 1] == 0 && data[n - 2] == 0;
        // Without a terminator, two zero bytes are added, and one more after an odd length to
        // complete the last unit: 3 bytes need room for 6.
        if (status == REG_OK && !(terminated ? n <= size : n + 2 + n % 2 <= size)) status = REG_ERR_MORE_DATA;
        if (status == REG_OK) {
            if (n) std::memcpy(result, data.data(), n);
            if (!terminated) std::memset(static_cast<std::uint8_t*>(result) + n, 0, 2 + n % 2);
            return REG_OK;
        }
    } else {
        // Data shorter than 4 bytes is accepted and overwrites only the first bytes of `result`.
        if (status == REG_OK && data.size() > std::min<std::size_t>(size, 4)) status = REG_ERR_MORE_DATA;
        if (status == REG_OK) {
            if (!data.empty()) std::memcpy(result, data.data(), data.size());
            return REG_OK;
        }
    }
    // Any failure leads here, too little room included, so `create` also replaces a stored value
    // that does not fit. The answer is then the status of that write.
    if (type == REG_TYPE_SZ) {
        copy_string(static_cast<char16_t*>(result), size, static_cast<const char16_t*>(def));
        if (create) return key.set_string(name, static_cast<const char16_t*>(def));
    } else {
        std::uint32_t value = 0;
        // Copied by bytes, so `def` need not be aligned, but it must point to 4 readable bytes.
        std::memcpy(&value, def, 4);
        if (size >= 4) std::memcpy(result, &value, 4);
        if (create) return key.set_dword(name, value);
    }
    return status;
}

int reg_get_dword(reg_root root, const char16_t* subkey, const char16_t* name, std::uint32_t* result,
                  std::uint32_t def, int create) {
    if (result) *result = def;
    if (!g_base_key[0]) return REG_ERR_PATH_NOT_FOUND;
    if (!result || !name) return REG_ERR_INVALID_PARAM;
    RegKey key;
    int status = key.open(root, key_path(subkey), false);
    // Only a missing key is created; other failures to open are returned with the default in
    // place.
    if (status == REG_ERR_NOT_FOUND && create) status = key.open(root, key_path(subkey), true);
    if (status != REG_OK) return status;
    return reg_query_or_default(4, result, &def, key, name, REG_TYPE_DWORD, create);
}

int reg_get_string(reg_root root, const char16_t* subkey, const char16_t* name, char16_t* result,
                   std::size_t size, const char16_t* def, int create) {
    copy_string(result, size, def ? def : u"");
    if (!g_base_key[0]) return REG_ERR_PATH_NOT_FOUND;
    if (!result || !name || size < 2) return REG_ERR_INVALID_PARAM;
    RegKey key;
    int status = key.open(root, key_path(subkey), false);
    if (status != REG_OK) return status;
    return reg_query_or_default(size, result, def ? def : u"", key, name, REG_TYPE_SZ, create);
}

int reg_set_dword(reg_root root, const char16_t* subkey, const char16_t* name, std::uint32_t value) {
    if (!g_base_key[0]) return REG_ERR_PATH_NOT_FOUND;
    if (!name) return REG_ERR_INVALID_PARAM;
    RegKey key;
    int status = key.open(root, key_path(subkey), true);
    return status != REG_OK ? status : key.set_dword(name, value);
}

int reg_set_string(reg_root root, const char16_t* subkey, const char16_t* name, const char16_t* text) {
    if (!g_base_key[0]) return REG_ERR_PATH_NOT_FOUND;
    if (!name) return REG_ERR_INVALID_PARAM;
    RegKey key;
    // Opens without creating, unlike reg_set_dword, so the text is stored only where the key
    // exists already.
    int status = key.open(root, key_path(subkey), false);
    return status != REG_OK ? status : key.set_string(name, text ? text : u"");
}
