// String parameters: binary short and long (partitioned) strings in their
// codings, clear-text quoted strings, and string lengths.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_decode_util.h"

namespace {

// Reads the bytes of a binary string; `first_segment` gets the length of its
// first segment. False when the string runs past the element (the bytes that
// were there are kept).
bool binary_string_bytes(dara_item* it, std::vector<unsigned char>* bytes, long* first_segment) {
    unsigned char len;
    *first_segment = 0;
    if (!dara_take(it, &len, 1)) return false;
    auto append = [&](long n) {
        long left = dara_data_left(it);
        if (n > left) {  // take what is there, then report the cut
            std::size_t at = bytes->size();
            bytes->resize(at + static_cast<std::size_t>(left));
            dara_take(it, bytes->data() + at, left);
            return false;
        }
        std::size_t at = bytes->size();
        bytes->resize(at + static_cast<std::size_t>(n));
        return dara_take(it, bytes->data() + at, n);
    };
    if (len < 255) {
        *first_segment = len;
        return append(len);
    }
    bool first = true;
    for (;;) {
        unsigned char h[2];
        if (!dara_take(it, h, 2)) return false;
        long n = ((h[0] & 0x7F) << 8) | h[1];
        if (first) *first_segment = n;
        first = false;
        if (!append(n)) return false;
        if (!(h[0] & 0x80)) return true;
    }
}

// Stores UTF-16 units up to the limit; counts what was stored.
struct Units {
    char16_t* out;
    long max;
    long n = 0;
    void put(char32_t u) {
        if (n < max) out[n++] = static_cast<char16_t>(u);
    }
    void put_code_point(char32_t cp) {
        if (cp > 0xFFFF) {
            if (n + 2 > max) {
                n = max;  // no half pair
                return;
            }
            put(0xD800 | (((cp - 0x10000) >> 10) & 0x3FF));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
};

void decode_utf8(const unsigned char* s, std::size_t len, Units* u) {
    std::size_t i = 0;
    while (i < len) {
        unsigned b = s[i];
        if (b < 0x80) {
            u->put(b);
            ++i;
            continue;
        }
        int follow;
        char32_t cp;
        if ((b & 0xE0) == 0xC0) {
            follow = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            follow = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            follow = 3;
            cp = b & 0x07;
        } else if ((b & 0xFC) == 0xF8 || (b & 0xFE) == 0xFC) {
            // 5- and 6-byte forms do not exist in UTF-8: one replacement
            // character for the lead byte and its continuation bytes.
            ++i;
            while (i < len && (s[i] & 0xC0) == 0x80) ++i;
            u->put(0xFFFD);
            continue;
        } else {
            ++i;  // a stray continuation byte or 0xFE/0xFF: skipped
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < follow && j < len && (s[j] & 0xC0) == 0x80) {
            cp = (cp << 6) | (s[j] & 0x3F);
            ++j;
            ++got;
        }
        i = j;
        if (got < follow || cp > 0x10FFFF)
            u->put(0xFFFD);
        else
            u->put_code_point(cp);
    }
}

void clear_text_string(dara_item* it, std::vector<unsigned char>* bytes, bool* closed, bool* found) {
    *closed = *found = false;
    while (!dara_ct_at_end(it) && *it->cursor != '\'' && *it->cursor != '"') ++it->cursor;
    if (dara_ct_at_end(it)) return;
    *found = true;
    unsigned char quote = *it->cursor++;
    while (!dara_ct_at_end(it)) {
        unsigned char c = *it->cursor++;
        if (c == quote) {
            if (!dara_ct_at_end(it) && *it->cursor == quote) {
                bytes->push_back(quote);
                ++it->cursor;
                continue;
            }
            *closed = true;
            if (!dara_ct_at_end(it)) ++it->cursor;  // the character behind the string
            return;
        }
        bytes->push_back(c);
    }
}

}  // namespace

int dara_d_s(dara_item** item, char16_t* out, int max_chars, int* coding) {
    dara_item* it = dara_entry(item);
    if (!it) {
        log_report(100, "dara_d_s: dara_ds is NULL.\n");
        if (out && max_chars > 0) out[0] = 0;
        return -1;
    }
    if (!out) return -1;
    long max = max_chars <= 0 ? 32767 : max_chars;
    out[0] = 0;
    int local_coding = DARA_CODING_BYTE;
    if (!coding) coding = &local_coding;
    if (*coding < DARA_CODING_UNKNOWN || *coding > 4) return -2;

    std::vector<unsigned char> bytes;
    int status = 0;
    std::size_t start = 0;
    int use = *coding;
    if (it->encoding == DARA_CLEAR_TEXT) {
        bool closed, found;
        clear_text_string(it, &bytes, &closed, &found);
        if (!closed) status = -3;
        if (found) it->count = it->count > 0 ? it->count - 1 : 0;
        dara_ct_sync(it);
        if (use != DARA_CODING_RAW) use = DARA_CODING_BYTE;  // clear text: one byte, one character
    } else {
        long first = 0;
        if (!binary_string_bytes(it, &bytes, &first)) {
            status = -3;
            dara_exhaust(it);
        }
        if (*coding == DARA_CODING_UNKNOWN) {
            *coding = DARA_CODING_BYTE;
            if (first >= 4 && bytes.size() >= 4 && bytes[0] == 0x1B && bytes[1] == 0x25 && bytes[2] == 0x2F) {
                if (bytes[3] == 0x4C) *coding = DARA_CODING_UTF16BE;
                if (bytes[3] == 0x49) *coding = DARA_CODING_UTF8;
                if (*coding != DARA_CODING_BYTE) start = 4;
            }
            use = *coding;
        }
    }
    const unsigned char* s = bytes.data() + start;
    std::size_t len = bytes.size() - start;
    if (use == DARA_CODING_RAW) {
        std::size_t room = static_cast<std::size_t>(max) * 2;
        std::size_t n = len < room ? len : room;
        if (n) std::memcpy(out, s, n);
        out[(n + 1) / 2] = 0;  // a zero unit behind the copied bytes
        if (n & 1) reinterpret_cast<unsigned char*>(out)[n] = 0;
        return status;
    }
    Units u{out, max};
    if (use == DARA_CODING_UTF8) {
        decode_utf8(s, len, &u);
    } else if (use == DARA_CODING_UTF16BE) {
        for (std::size_t i = 0; i + 1 < len; i += 2) u.put(static_cast<char32_t>((s[i] << 8) | s[i + 1]));
    } else {
        for (std::size_t i = 0; i < len; ++i) u.put(s[i]);
    }
    out[u.n] = 0;
    return status;
}

long dara_sulen(dara_item* item) {
    if (!item || !item->cursor) {
        log_report(100, "dara_sulen: dara_ds is NULL.\n");
        return -1;
    }
    dara_item copy = *item;
    dara_item* p = &copy;
    dara_item* it = dara_entry(&p);
    if (it->encoding == DARA_CLEAR_TEXT) {
        std::vector<unsigned char> bytes;
        bool closed, found;
        clear_text_string(it, &bytes, &closed, &found);
        return static_cast<long>(bytes.size());
    }
    std::vector<unsigned char> bytes;
    long first;
    binary_string_bytes(it, &bytes, &first);
    return static_cast<long>(bytes.size());
}

long dara_char_count(long bytes, int coding) {
    return coding == DARA_CODING_UTF16BE ? bytes / 2 : bytes;
}
