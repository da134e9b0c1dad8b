#include "platform/com/com_control.h"

namespace {

char16_t fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool same_without_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

com_result com_memory_bag::read(std::u16string_view name, com_variant* value) {
    if (!value) return COM_E_POINTER;
    for (const auto& [n, v] : values)
        if (same_without_case(n, name)) {
            *value = v;
            return COM_S_OK;
        }
    return COM_E_INVALIDARG;
}

com_result com_memory_bag::write(std::u16string_view name, const com_variant& value) {
    for (auto& [n, v] : values)
        if (same_without_case(n, name)) {
            v = value;
            return COM_S_OK;
        }
    values.emplace_back(std::u16string(name), value);
    return COM_S_OK;
}
