// FONT LIST and CHARACTER SET LIST as the descriptor elements need them:
// names and character sets are stored in the attribute state list. These are
// weak definitions; the text family's own (with the font substitution file)
// take their place when it is linked in.
#include <algorithm>
#include <vector>

#include "interpreter/dara_attr.h"
#include "interpreter/dara_descr.h"
#include "interpreter/dara_handlers.h"
#include "interpreter/dara_mem.h"

namespace {

// min_bytes counts only for binary input; clear text goes by the parameters left.
bool more_parameters(const dara_item* item, long min_bytes) {
    if (!item || !item->cursor) return false;
    if (item->encoding == DARA_CLEAR_TEXT) return item->count > 0;
    return dara_descr::data_left(item) >= min_bytes;
}

}  // namespace

__attribute__((weak)) int dara_fontlist(dara_item* item, int length) {
    (void)length;
    dara_attr_state* a = dara_cur_attr;
    if (!a) return DARA_ST_NOT_OPEN;
    // Every slot is freed, not just the first font_count, so a new list replaces the old one
    // whole.
    for (char16_t*& name : a->font_names) DARA_FREE(name);
    a->font_count = 0;
    std::vector<char16_t> buffer(513);
    int n = 0;
    while (n < DARA_MAX_FONTS && more_parameters(item, 1)) {
        dara_item* it = item;
        const int status = dara_d_s(&it, buffer.data(), 512, &dara_ds.str_coding);
        // These two statuses end the list with nothing stored; another nonzero status still keeps
        // its name and then stops the loop.
        if (status == -1 || status == -2) break;
        a->font_names[n] = DARA_WCSDUP(buffer.data());
        if (!a->font_names[n]) break;
        n++;
        if (status != 0) break;
    }
    // Counts only the names stored, so a list cut short stays usable and still returns 0.
    a->font_count = n;
    return 0;
}

__attribute__((weak)) int dara_charsetlist(dara_item* item, int length, dara_charset* table, int* coding) {
    (void)length;
    if (!table) return 0;
    // Type -1 marks an entry not in use, which the character set index elements then treat as byte
    // coded.
    for (int i = 0; i < 8; i++) {
        DARA_FREE(table[i].designation);
        table[i].type = -1;
        table[i].coding = 0;
    }
    std::vector<char16_t> buffer(257);
    for (int n = 0; n < 8 && more_parameters(item, 2); n++) {
        int type = 0;
        if (!dara_descr::read_enum(item, &type)) break;
        if (!more_parameters(item, 1)) break;
        dara_item* it = item;
        const int status = dara_d_s(&it, buffer.data(), 256, coding);
        if (status == -1 || status == -2) break;
        dara_charset& e = table[n];
        // A type outside 0 to 4 is stored as 0, so 7 becomes 0.
        e.type = type >= 0 && type <= 4 ? type : 0;
        e.designation = DARA_WCSDUP(buffer.data());
        e.coding = 1;
        if (e.type == 4 && e.designation && e.designation[0]) {
            std::size_t len = 0;
            while (e.designation[len]) len++;
            const char16_t last = e.designation[len - 1];
            if (last == u'L' || last == u'E') e.coding = 3;
            if (last == u'I') e.coding = 2;
        }
        if (status != 0) break;
    }
    return 0;
}
