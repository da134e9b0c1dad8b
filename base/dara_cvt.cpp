/*
 * Converts text one code point at a time: next_utf16 and next_utf8 decode, put_utf16 and put_utf8
 * encode, and malformed units turn into U+FFFD between the two. The loops for UTF-8 and UTF-16
 * work on standard strings; the pointer versions wrap them in null_on_throw and hand the finished
 * string to heap_copy, whose block the caller frees. The multibyte directions go through mbrtowc
 * and wcrtomb, where one character that cannot be converted fails the whole call.
 */
#include "base/dara_cvt.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Reads one code point from UTF-16; advances i.
char32_t next_utf16(std::u16string_view s, std::size_t& i) {
    char32_t u = s[i++];
    if (is_high(u)) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is
        // consumed only when it is a low surrogate; otherwise it stays for the next call and is
        // decoded on its own.
        if (i < s.size() && is_low(s[i])) return 0x10000 + ((u - 0xD800) << 10) + (s[i++] - 0xDC00);
        return kReplacement;
    }
    return is_low(u) ? kReplacement : u;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reverses the pair arithmetic of next_utf16: 0x1F600 less 0x10000 is 0xF600, whose upper bits
// 0x3D and lower ten bits 0x200 give D83D DE00.
void put_utf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// Reads one code point from UTF-8; advances i, never past the end. Overlong
// forms, 5- and 6-byte forms and values above U+10FFFF give U+FFFD. Encoded
// surrogates come back as themselves so that a pair written unit by unit joins.
char32_t next_utf8(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra;
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) {
        // min is the smallest value that needs this length. C0 80 decodes to 0, which is below
        // 0x80, so the check after the loop rejects it as overlong.
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; k++) {
        // The offending byte is not consumed, so decoding resumes with it: E2 41 gives U+FFFD and
        // then the letter A.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (c < min || c > 0x10FFFF) return kReplacement;
    return c;
}

// Takes the length in units, not bytes, and adds one unit for the terminator, so the source needs
// none of its own.
template <typename T>
T* heap_copy(const T* data, std::size_t units) {
    auto* p = static_cast<T*>(std::malloc((units + 1) * sizeof(T)));
    if (!p) return nullptr;
    std::memcpy(p, data, units * sizeof(T));
    p[units] = 0;
    return p;
}

bool to_mb(std::u16string_view text, std::string& out) {
    // One shift state serves the whole text, since in a stateful encoding each character's bytes
    // depend on those before it.
    std::mbstate_t st{};
    char buf[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_utf16(text, i);
        std::size_t n = std::wcrtomb(buf, static_cast<wchar_t>(c), &st);
        // The locale has no form for this character. A lone surrogate arrives here as U+FFFD, so
        // it too fails where the locale lacks that character.
        if (n == static_cast<std::size_t>(-1)) return false;
        out.append(buf, n);
    }
    return true;
}

// The boundary of the functions that answer null on failure: the working
// strings inside them may throw when memory is short, and nothing may leave.
template <typename F>
auto null_on_throw(F&& work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

}  // namespace

std::size_t cvt_utf16_len(const char16_t* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) n++;
    return n;
}

std::string cvt_to_utf8(std::u16string_view text) {
    std::string out;
    // Only a first guess: a single unit can need three bytes, and the string grows as required.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) put_utf8(out, next_utf16(text, i));
    return out;
}

std::u16string cvt_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result, because no sequence yields more units than it has bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_utf8(text, i);
        // A surrogate written as its own 3-byte sequence: join a high one with
        // the low one that follows; a lone one is replaced.
        if (is_high(c)) {
            // Looks ahead with a copy of the position. If the next code point is no low surrogate,
            // i stays put and that code point is read again in the next round.
            std::size_t j = i;
            if (j < text.size()) {
                char32_t d = next_utf8(text, j);
                if (is_low(d)) {
                    out += static_cast<char16_t>(c);
                    out += static_cast<char16_t>(d);
                    i = j;
                    continue;
                }
            }
            c = kReplacement;
        } else if (is_low(c)) {
            c = kReplacement;
        }
        put_utf16(out, c);
    }
    return out;
}

char16_t* cvt_mb_to_wide(const char* text) {
    if (!text) return nullptr;
    return null_on_throw([text]() -> char16_t* {
        std::mbstate_t st{};
        std::u16string out;
        std::size_t len = std::strlen(text);
        const char* p = text;
        while (len > 0) {
            wchar_t wc;
            std::size_t n = std::mbrtowc(&wc, p, len, &st);
            // Both an invalid sequence (-1) and one cut off by the end of the text (-2) refuse the
            // whole text.
            if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return nullptr;
            if (n == 0) break;
            put_utf16(out, static_cast<char32_t>(wc) > 0x10FFFF ? kReplacement : static_cast<char32_t>(wc));
            p += n;
            len -= n;
        }
        return heap_copy(out.data(), out.size());
    });
}

char* cvt_wide_to_mb(const char16_t* text) {
    if (!text) return nullptr;
    return null_on_throw([text]() -> char* {
        std::string out;
        if (!to_mb(std::u16string_view(text), out)) return nullptr;
        return heap_copy(out.data(), out.size());
    });
}

char* cvt_utf16_to_utf8(const char16_t* text) {
    if (!text) return nullptr;
    return null_on_throw([text] {
        std::string out = cvt_to_utf8(text);
        return heap_copy(out.data(), out.size());
    });
}

char16_t* cvt_utf8_to_utf16(const char* text) {
    if (!text) return nullptr;
    return null_on_throw([text] {
        std::u16string out = cvt_to_utf16(text);
        return heap_copy(out.data(), out.size());
    });
}

char16_t* cvt_utf16_swap(const char16_t* text) {
    if (!text) return nullptr;
    // The terminator is found before swapping, which works in either byte order because only a
    // zero unit swaps to zero.
    std::size_t n = cvt_utf16_len(text);
    char16_t* p = heap_copy(text, n);
    if (p)
        for (std::size_t i = 0; i < n; i++) p[i] = static_cast<char16_t>((p[i] >> 8) | (p[i] << 8));
    return p;
}

char16_t* cvt_utf16_dup(const char16_t* text) {
    if (!text) return nullptr;
    return heap_copy(text, cvt_utf16_len(text));
}

char* cvt_utf16_swapped_to_mb(const char16_t* text) {
    // The swapped copy is temporary: it is freed whether or not the conversion succeeds, and only
    // the multibyte block reaches the caller.
    char16_t* swapped = cvt_utf16_swap(text);
    if (!swapped) return nullptr;
    char* out = cvt_wide_to_mb(swapped);
    std::free(swapped);
    return out;
}

char* cvt_utf16_to_mb(const char16_t* text) {
    return cvt_wide_to_mb(text);
}

char* cvt_utf16_to_utf8_into(char* target, std::size_t capacity, const char16_t* text) {
    if (!target || !text) return nullptr;
    return null_on_throw([&]() -> char* {
        std::string out = cvt_to_utf8(text);
        // The size leaves out the terminator: three bytes of text need a capacity of 4. The check
        // comes before the first write to the target.
        if (out.size() + 1 > capacity) return nullptr;
        std::memcpy(target, out.c_str(), out.size() + 1);
        return target;
    });
}

char16_t* cvt_wcscat_mb(char16_t* target, std::size_t capacity, const char* text) {
    if (!target || !text) return nullptr;
    char16_t* wide = cvt_mb_to_wide(text);
    if (!wide) return nullptr;
    std::size_t have = 0;
    while (have < capacity && target[have]) have++;
    std::size_t add = cvt_utf16_len(wide);
    char16_t* result = nullptr;
    // A target without a terminator inside its capacity stops the scan at have == capacity and is
    // refused. With 8 units and "abc" held, 5 remain, so at most 4 more plus the terminator fit.
    // Testing have first keeps the subtraction from wrapping.
    if (have < capacity && add + 1 <= capacity - have) {
        std::memcpy(target + have, wide, (add + 1) * sizeof(char16_t));
        result = target;
    }
    std::free(wide);
    return result;
}
