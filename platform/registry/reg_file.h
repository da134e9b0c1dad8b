// The registry store's file: parsing and writing its lines, and the locked
// read-change-write cycle. Internal to platform/registry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/registry/reg_store.h"

namespace reg_internal {

// A line the parser could not take (damaged, or a comment), kept as it was so
// that writing the store again loses nothing a user or a later version could
// still want. It stays where it was: after the value or key named by `after`
// (folded), or at the start when `at_start` is set.
struct KeptLine {
    bool at_start = true;
    std::u16string after;
    std::string text;  // without its line end
};

struct Key {
    std::u16string path;  // as written
    std::vector<reg_value_record> values;
    std::vector<KeptLine> kept;  // unparsed lines among the values
};

// Keys by their folded path.
struct Store {
    std::map<std::u16string, Key> keys;
    // Unparsed lines outside any key: those before the first key, and each
    // damaged key line with the lines under it, after the key that preceded it.
    std::vector<KeptLine> kept;
};

std::u16string fold(std::u16string_view text);

// Parses the file's text; damaged lines are logged and kept aside, and
// serialize() writes them again in their place.
Store parse(const std::string& text);
std::string serialize(const Store& store);

// Reads the store at `path`: a missing file is an empty store.
int read_store(const std::string& path, Store* store);

// Locks the store, reads it afresh, lets `change` alter it (its status ends
// the cycle without writing when not REG_OK) and writes it back atomically.
// `result` receives the store as written.
int update_store(const std::function<int(Store&)>& change, Store* result);

// Adds the key and its missing parents; answers the key.
Key& make_key(Store& store, std::u16string_view path);
const Key* find_key(const Store& store, std::u16string_view path);
reg_value_record* find_value(Key& key, std::u16string_view name);
const reg_value_record* find_value(const Key& key, std::u16string_view name);

}  // namespace reg_internal
