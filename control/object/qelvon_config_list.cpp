// The one parser of the ConfigToolbar and ConfigMenu lists.
#include "control/object/qelvon_config_list.h"

#include <limits>

// Turns a ConfigToolbar or ConfigMenu text into removal positions in one pass, one entry per
// comma-separated part. An empty part such as the middle of "3,,5" counts as 0, while a trailing
// comma adds no entry.
QelvonConfigList qelvon_parse_config_list(const std::u16string& text) {
    QelvonConfigList list;
    if (text == u"all") {
        list.none = true;
        return list;
    }
    std::size_t i = 0;
    std::int64_t removed = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
        std::int64_t value = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            // Digits stop counting once the value passes the int range, so the 64-bit value cannot
            // overflow on a long number.
            if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[i] - u'0');
            ++i;
        }
        if (negative) value = -value;
        // "3,5,6" becomes 3, 4, 4: each earlier removal has moved the later items down by one.
        const std::int64_t at = value - removed;
        const std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        const std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        list.removals.push_back(static_cast<std::int32_t>(at < lo ? lo : at > hi ? hi : at));
        ++removed;
        // The rest of this entry up to the next comma.
        while (i < text.size() && text[i] != u',') ++i;
        if (i < text.size()) ++i;
    }
    return list;
}
