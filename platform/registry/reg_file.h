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

struct Key {
    std::u16string path;  // as written
    std::vector<reg_value_record> values;
};

// Keys by their folded path.
struct Store {
    std::map<std::u16string, Key> keys;
};

std::u16string fold(std::u16string_view text);

// Parses the file's text; damaged lines are skipped and logged.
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
