// Text conversions between multibyte (the C runtime's current locale), UTF-8
// and UTF-16 (char16_t, machine order). Results are blocks of the C runtime
// heap that the caller releases with free(); a refused allocation or text that
// cannot be converted gives null.
#pragma once

#include <cstddef>
#include <string>

char16_t* cvt_mb_to_wide(const char* text);
char* cvt_wide_to_mb(const char16_t* text);
// Surrogate pairs become one 4-byte sequence; a lone surrogate becomes U+FFFD.
char* cvt_utf16_to_utf8(const char16_t* text);
// 4-byte sequences become surrogate pairs; malformed input becomes U+FFFD.
char16_t* cvt_utf8_to_utf16(const char* text);
char16_t* cvt_utf16_swap(const char16_t* text);
char16_t* cvt_utf16_dup(const char16_t* text);
char* cvt_utf16_swapped_to_mb(const char16_t* text);
char* cvt_utf16_to_mb(const char16_t* text);
// Bounded: when the result and its terminator do not fit in `capacity` bytes
// (or the conversion fails) the target is untouched and the answer is null.
char* cvt_utf16_to_utf8_into(char* target, std::size_t capacity, const char16_t* text);
// Appends the widened text to the wide target of `capacity` units; null and
// the target untouched when it does not fit or cannot be converted.
char16_t* cvt_wcscat_mb(char16_t* target, std::size_t capacity, const char* text);

std::size_t cvt_utf16_len(const char16_t* text);

// The same conversions on standard strings, for C++ callers.
std::string cvt_to_utf8(std::u16string_view text);
std::u16string cvt_to_utf16(std::string_view text);
