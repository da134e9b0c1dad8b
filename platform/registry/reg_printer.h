// Per-printer settings of the print paths: values in a subkey of the viewer's
// settings key named after the printer ("\" in the name becomes ","), under
// HKEY_CURRENT_USER. Every function answers a store status (0 success); the
// readers leave the stored value or the default in the result whatever they
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/reg_store.h"

constexpr std::size_t kRegBaseKeyCapacity = 260;   // characters with the terminator
constexpr std::size_t kRegKeyPathCapacity = 1024;  // characters with the terminator

// Sets the base key (cut to 259 characters); null or empty means "not set".
void reg_set_base_key(const char16_t* key);
const char16_t* reg_base_key();

// The subkey of a printer: every "\" replaced by ",".
std::u16string reg_printer_subkey(const char16_t* printer);

// result := def; REG_ERR_PATH_NOT_FOUND without a base key. With `create` a
// missing printer key is made and a missing or unreadable value is written
// with the default. At most 4 bytes are read, whatever the stored type.
int reg_get_dword(reg_root root, const char16_t* subkey, const char16_t* name, std::uint32_t* result,
                  std::uint32_t def, int create);
// result := def (cut to the room); a stored text is taken only when it fits
// `size` bytes with its terminator (one is added when it has none). A missing key is not created.
int reg_get_string(reg_root root, const char16_t* subkey, const char16_t* name, char16_t* result,
                   std::size_t size, const char16_t* def, int create);
// Reads `name` of an open key into `result` (at most `size` bytes); on failure
// the default of the given type (REG_TYPE_SZ or REG_TYPE_DWORD, else 1804) is
// put in its place and, with `create`, written.
int reg_query_or_default(std::size_t size, void* result, const void* def, RegKey& key, const char16_t* name,
                         std::uint32_t type, int create);
// Creates the whole key path when it is missing.
int reg_set_dword(reg_root root, const char16_t* subkey, const char16_t* name, std::uint32_t value);
// Does not create a missing key.
int reg_set_string(reg_root root, const char16_t* subkey, const char16_t* name, const char16_t* text);
