// The lists of ConfigToolbar and ConfigMenu: which toolbar buttons or menu
// items to remove, by position in the unchanged toolbar or menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QelvonConfigList {
    bool none = false;  // "all": no toolbar or no menu at all
    // The positions to remove at, in order, each already less the removals
    // before it (so removing them one after the other by position is right).
    std::vector<std::int32_t> removals;
};

// "all" (exactly) gives none; "" removes nothing; else comma-separated
// positions: blanks before a number are skipped, a text that is no number
// counts as 0, and a number too large for an int stops at the int range.
QelvonConfigList qelvon_parse_config_list(const std::u16string& text);
