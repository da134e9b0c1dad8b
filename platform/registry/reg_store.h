// The per-user registry store: keys under HKEY_CURRENT_USER (and its
// Software\Classes) holding typed values, kept in one file under the user's
// configuration folder ($XDG_CONFIG_HOME/lumbrel/registry).
//
// Key and value names are compared without case and kept as written. Every
// change takes an advisory lock on a companion file, reads the store afresh,
// applies the change, writes a new file created exclusively beside the store
// and renames it over the store: a crash leaves the old or the new file whole,
// and two processes changing different keys keep both changes. A damaged line
// of the file is skipped with a log line; what it held reads as missing, and
// the line is written again as it was when the store is next written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Statuses, with the numbers the original's callers test.
enum reg_status {
    REG_OK = 0,
    REG_ERR_NOT_FOUND = 2,        // key or value missing
    REG_ERR_PATH_NOT_FOUND = 3,   // no base key set (per-printer settings)
    REG_ERR_ACCESS = 5,           // the store or its folder cannot be written
    REG_ERR_INVALID_PARAM = 87,   // empty or malformed name or path
    REG_ERR_MORE_DATA = 234,      // the value is longer than the caller's room
    REG_ERR_NO_MORE_ITEMS = 259,  // listing past the end
    REG_ERR_BADDB = 1009,         // the store cannot be read at all
    REG_ERR_IO = 1016,            // writing the new store failed
    REG_ERR_BAD_TYPE = 1804,      // a value type the caller cannot handle
};

// Value types, as the original numbers them.
enum reg_type : std::uint32_t {
    REG_TYPE_NONE = 0,
    REG_TYPE_SZ = 1,      // UTF-16LE text with its terminating 0
    REG_TYPE_BINARY = 3,  // bytes of exact length
    REG_TYPE_DWORD = 4,   // 32-bit little-endian number
};

// The two roots: HKEY_CURRENT_USER and HKEY_CURRENT_USER\Software\Classes.
enum reg_root {
    REG_ROOT_CURRENT_USER = 0,
    REG_ROOT_CLASSES = 1,
};

// Where the store lives: $XDG_CONFIG_HOME/lumbrel/registry. Answers REG_OK or
// REG_ERR_ACCESS when there is no configuration folder.
int reg_store_path(std::string* path);

// Test seam: called after the new store is written and flushed, before it is
// renamed over the old one.
void reg_set_before_rename_hook(void (*hook)());

struct reg_value_record {
    std::u16string name;  // as written
    std::uint32_t type = REG_TYPE_NONE;
    std::vector<std::uint8_t> data;
};

// One open key: the store as it was read when the key was opened (and as this
// key has changed it since). Reads answer from that snapshot; each change is
// written to the store at once.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() = default;
    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens `path` ("A\B\C", relative to the root); with `create` the key and
    // its missing parents are made. REG_ERR_NOT_FOUND when it is missing.
    int open(reg_root root, std::u16string_view path, bool create);
    bool is_open() const { return open_; }
    void close();

    // Reads a value: its type and all of its bytes.
    int query(std::u16string_view name, std::uint32_t* type, std::vector<std::uint8_t>* data) const;
    // Reads into a caller's buffer of `*size` bytes; `*size` becomes the
    // value's length. REG_ERR_MORE_DATA when the buffer is short (nothing copied).
    int query(std::u16string_view name, std::uint32_t* type, void* buffer, std::size_t* size) const;
    // Typed readers: REG_ERR_BAD_TYPE when the stored type or length differs.
    int query_dword(std::u16string_view name, std::uint32_t* value) const;
    // A string value without its terminator (cut at the first 0 unit).
    int query_string(std::u16string_view name, std::u16string* value) const;

    int set(std::u16string_view name, std::uint32_t type, const void* data, std::size_t size);
    int set_dword(std::u16string_view name, std::uint32_t value);
    // Stored with its terminating 0.
    int set_string(std::u16string_view name, std::u16string_view value);
    int set_binary(std::u16string_view name, const void* data, std::size_t size);
    int delete_value(std::u16string_view name);
    // Writes several values in one change of the store: all or none.
    int set_many(const std::vector<reg_value_record>& records);

    // Names of the subkeys and of the values, as written, in stored order.
    int subkeys(std::vector<std::u16string>* names) const;
    int values(std::vector<reg_value_record>* records) const;

    // The key's path from HKEY_CURRENT_USER, as written.
    const std::u16string& path() const { return path_; }

private:
    std::u16string path_;  // full path from HKEY_CURRENT_USER
    bool open_ = false;
    std::shared_ptr<const void> snapshot_;
    int change(const std::vector<reg_value_record>& records, const std::u16string* deleted);
};

// Deletes a key with all of its subkeys and values. REG_ERR_NOT_FOUND when missing.
int reg_delete_tree(reg_root root, std::u16string_view path);

// Whether the key exists.
bool reg_key_exists(reg_root root, std::u16string_view path);
