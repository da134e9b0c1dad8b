#include <atomic>
#include <cstdio>

#include "platform/com/com_base.h"

std::u16string com_guid_to_string(const com_guid& id) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.d1, id.d2, id.d3,
                  id.d4[0], id.d4[1], id.d4[2], id.d4[3], id.d4[4], id.d4[5], id.d4[6], id.d4[7]);
    return std::u16string(buf, buf + 38);
}

bool com_guid_from_string(std::u16string_view text, com_guid* id) {
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
    std::uint8_t bytes[16];
    std::size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (text[pos] != u'-') return false;
            ++pos;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char16_t c = text[pos++];
            int d = c >= u'0' && c <= u'9'   ? c - u'0'
                    : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        bytes[i] = static_cast<std::uint8_t>(v);
    }
    if (pos != 37) return false;
    id->d1 = static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    id->d2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    id->d3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) id->d4[i] = bytes[8 + i];
    return true;
}

std::atomic<long>& com_module_count() {
    static std::atomic<long> count{0};
    return count;
}
