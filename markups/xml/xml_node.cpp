// The element node, the number and text forms of values, hex data.
#include "markups/xml/xml_node.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/dara_cvt.h"

// ---- attributes ----

int XmlAttributes::Compare(const Entry& e, std::string_view name) const {
    // Names mostly differ in their first byte: that is told without a call.
    const char* const a = text_.data() + e.name_at;
    if (e.name_size > 0 && !name.empty() && a[0] != name[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(name[0]) ? -1 : 1;
    return std::string_view(a, e.name_size).compare(name);
}

std::size_t XmlAttributes::LowerBound(std::string_view name) const {
    std::size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (Compare(items_[mid], name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t XmlAttributes::Place(std::string_view name) {
    // Files hold their attributes in name order: a name after the last goes on the end.
    const std::size_t i =
        items_.empty() || Compare(items_.back(), name) < 0 ? items_.size() : LowerBound(name);
    if (i < items_.size() && Compare(items_[i], name) == 0) return i;
    Grown(name.size());
    const Entry e{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(name.size()), 0, 0};
    text_.append(name.data(), name.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), e);
    if (i <= cursor_) ++cursor_;
    return i;
}

void XmlAttributes::Set(std::string_view name, std::string_view value) {
    if (!value.empty() && value.data() >= text_.data() && value.data() < text_.data() + text_.size()) {
        const std::string own(value);  // a piece of our own text outlives no growth of it
        Set(name, own);
        return;
    }
    const std::size_t i = Place(name);
    const auto at = static_cast<std::uint32_t>(text_.size());
    Grown(value.size());
    text_.append(value.data(), value.size());
    items_[i].value_at = at;
    items_[i].value_size = static_cast<std::uint32_t>(value.size());
}

std::uint32_t XmlAttributes::Hold(std::string_view text) {
    const auto at = Grown(0);
    Grown(text.size());
    text_.append(text.data(), text.size());
    return at;
}

void XmlAttributes::Arrange() {
    // Byte by byte, unsigned, the shorter first on a tie (as Compare): names are short.
    const auto before = [text = reinterpret_cast<const unsigned char*>(text_.data())](const Entry& a,
                                                                                      const Entry& b) {
        const unsigned char *x = text + a.name_at, *y = text + b.name_at;
        for (std::uint32_t i = 0, n = std::min(a.name_size, b.name_size); i < n; ++i)
            if (x[i] != y[i]) return x[i] < y[i];
        return a.name_size < b.name_size;
    };
    cursor_ = 0;
    // A file written by us holds each element's names once, in order: nothing to do.
    bool arranged = true;
    for (std::size_t i = 1; i < items_.size() && arranged; ++i) arranged = before(items_[i - 1], items_[i]);
    if (arranged) return;
    std::stable_sort(items_.begin(), items_.end(), before);
    // Of a run of one name the last (the latest read) is kept.
    std::size_t out = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i + 1 < items_.size() && Piece(items_[i].name_at, items_[i].name_size) ==
                                         Piece(items_[i + 1].name_at, items_[i + 1].name_size))
            continue;
        items_[out++] = items_[i];
    }
    items_.resize(out);
    cursor_ = 0;
}

std::uint32_t XmlAttributes::Grown(std::size_t more) const {
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
    if (text_.size() > kMost || more > kMost - text_.size())
        throw std::length_error("XmlAttributes: an element's attributes hold more than 4 GiB of text");
    return static_cast<std::uint32_t>(text_.size() + more);
}

std::string_view XmlAttributes::Find(std::string_view name) {
    // Not where it was found last: a walk comparing lengths (names of one length mostly differ
    // in their first byte: that is told before the compare) finds one sooner than halving the
    // list by its order.
    if (items_.size() <= kFoundMost && !name.empty()) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (Named(items_[i], name)) {
                found_at_[FoundSlot(name)] = static_cast<std::uint32_t>(i);
                return Piece(items_[i].value_at, items_[i].value_size);
            }
    } else if (items_.size() <= kFoundMost && name.empty()) {
        for (const Entry& e : items_)
            if (e.name_size == 0) return Piece(e.value_at, e.value_size);
    }
    const Entry& e = items_[Place(name)];  // a missing name is added
    return Piece(e.value_at, e.value_size);
}

std::size_t XmlAttributes::count(std::string_view name) const {
    const std::size_t i = LowerBound(name);
    return i < items_.size() && Piece(items_[i].name_at, items_[i].name_size) == name ? 1 : 0;
}

bool XmlAttributes::Next(Pair* pair) {
    if (cursor_ >= items_.size()) return false;
    *pair = At(cursor_++);
    return true;
}

void XmlAttributes::CopyFrom(const XmlAttributes& other) {
    if (this == &other) return;
    text_.assign(other.text_);
    items_.assign(other.items_.begin(), other.items_.end());
    cursor_ = other.cursor_;
}

void XmlAttributes::Trim(std::size_t bytes) {
    if (text_.capacity() + items_.capacity() * sizeof(Entry) <= bytes) return;
    std::string().swap(text_);
    std::vector<Entry>().swap(items_);
    cursor_ = 0;
}

// ---- the node ----

XMLNode::~XMLNode() {
    // Deep trees are taken apart level by level on a list of our own, so that
    // destroying one never needs a stack frame per level.
    std::vector<std::unique_ptr<XMLNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<XMLNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& c : node->children) pending.push_back(std::move(c));
        node->children.clear();
    }
}

void XMLNode::SetInt(const std::string& attribute, std::int32_t value) {
    attributes.Set(attribute, std::to_string(value));
}

void XMLNode::SetUnsigned(const std::string& attribute, std::uint32_t value) {
    attributes.Set(attribute, std::to_string(value));
}

void XMLNode::SetFloat(const std::string& attribute, float value) {
    attributes.Set(attribute, XmlFloatText(value));
}

void XMLNode::SetFloatList(const std::string& attribute, const float* values, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        s += XmlFloatText(values[i]);
    }
    attributes.Set(attribute, s);
}

void XMLNode::SetWideAttribute(const std::string& attribute, std::u16string_view value) {
    attributes.Set(attribute, XmlNarrow(value));
}

std::string XMLNode::GetAttribute(std::string_view attribute) {
    return std::string(attributes.Get(attribute));
}

std::u16string XMLNode::GetWideAttribute(std::string_view attribute) {
    return XmlWiden(attributes.Get(attribute));
}

namespace {
[[gnu::always_inline]] inline const char* scan_short_decimal(const char* p, const char* end, double* out);
}  // namespace

void XMLNode::GetFloatList(std::string_view attribute, float* values, int n) {
    const std::string_view value = attributes.Get(attribute);
    if (value.empty()) return;
    // Each piece between commas is read as XmlAtof reads it: a plain decimal straight from the
    // list (the number ends at its comma), anything else by XmlAtof over the piece.
    const char* p = value.data();
    const char* const end = p + value.size();
    for (int i = 0; i < n; ++i) {
        double d = 0;
        const char* stop = scan_short_decimal(p, end, &d);
        if (stop && (stop == end || *stop == ',')) {
            values[i] = static_cast<float>(d);
        } else {
            stop = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
            if (!stop) stop = end;
            values[i] = XmlAtof(std::string_view(p, static_cast<std::size_t>(stop - p)));
        }
        if (stop == end) return;
        p = stop + 1;
    }
}

std::pair<std::string, std::string> XMLNode::NextAttribute() {
    if (!cursor_set_) ResetAttributeCursor();
    XmlAttributes::Pair pair;
    if (!attributes.Next(&pair)) return {};
    return {std::string(pair.first), std::string(pair.second)};
}

void XMLNode::ResetAttributeCursor() {
    attributes.ResetCursor();
    cursor_set_ = true;
}

XMLNode* XMLNode::AddChild(std::unique_ptr<XMLNode> child) {
    children.push_back(std::move(child));
    child_cursor = 0;
    return children.back().get();
}

XMLNode* XMLNode::NextChild() {
    if (child_cursor >= 0 && static_cast<std::size_t>(child_cursor) < children.size())
        return children[static_cast<std::size_t>(child_cursor++)].get();
    child_cursor = 0;
    return nullptr;
}

// ---- value forms ----

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t XmlAtol(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > std::int64_t{1} << 40) v = std::int64_t{1} << 40;  // saturated below
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::uint32_t XmlAtoul(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > std::int64_t{1} << 40) v = std::int64_t{1} << 40;
    }
    if (negative) v = -v;
    // The 32 bits of what was written; beyond them the nearest end.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::uint32_t>(v);
}

namespace {

// A plain decimal of at most 19 digits (an optional minus, digits with an
// optional point, an optional exponent of up to three digits) whose digits
// make a whole number of at most 2^53 and whose power of ten lies within
// 10^22 either way: both are exact doubles, so one multiplication or division
// gives the correctly rounded value, the one strtod and from_chars give (the
// form's own vertices, six digits each, are all such numbers). Returns where
// the number ends (at `end` or at the first byte that cannot go on it), or
// null for anything else.
[[gnu::always_inline]] inline const char* scan_short_decimal(const char* p, const char* end, double* out) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    // The digits in one run each side of the point; more than 19 are refused below, whatever
    // they made of m.
    std::uint64_t m = 0;
    unsigned c = 0;
    const char* const whole = p;
    while (p < end && (c = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
        m = m * 10 + c;
        ++p;
    }
    std::ptrdiff_t digits = p - whole, fraction = 0;
    if (p < end && *p == '.') {
        const char* const part = ++p;
        while (p < end && (c = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
            m = m * 10 + c;
            ++p;
        }
        fraction = p - part;
        digits += fraction;
    }
    if (digits == 0 || digits > 19) return nullptr;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        const char* const first = p;
        for (; p < end && static_cast<unsigned>(*p - '0') < 10 && p - first < 3; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == first) return nullptr;
        if (down) exponent = -exponent;
    }
    const int scale = exponent - static_cast<int>(fraction);
    if (m > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return nullptr;
    const double v = static_cast<double>(m);
    const double d = scale < 0 ? v / kTens[-scale] : v * kTens[scale];
    *out = negative ? -d : d;
    return p;
}

// The same for a whole text: false unless the number is all of it.
bool read_short_decimal(const char* p, const char* end, double* out) {
    double d = 0;
    const char* const stop = scan_short_decimal(p, end, &d);
    if (!stop || stop != end) return false;
    *out = d;
    return true;
}

}  // namespace

float XmlAtof(std::string_view text) {
    // A plain decimal number, as the form's writers write one (digits, a point, an exponent), read
    // whole by from_chars without a copy (or by read_short_decimal): the correctly rounded value, as
    // strtod gives it. Anything else (spaces, a plus sign, hexadecimal, infinities, text after the
    // number, a value out of range) goes through strtod.
    double d = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (read_short_decimal(begin, end, &d)) return static_cast<float>(d);  // within a float's range
    const bool plain = !text.empty() && std::all_of(begin, end, [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || (c == '+');
    }) && text.front() != '+';
    const auto read =
        plain ? std::from_chars(begin, end, d) : std::from_chars_result{begin, std::errc::invalid_argument};
    if (read.ec != std::errc() || read.ptr != end) {
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        const std::string s(text);  // strtod needs a terminator
        d = classic ? strtod_l(s.c_str(), nullptr, classic) : std::strtod(s.c_str(), nullptr);
    }
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

std::string XmlFloatText(float value) {
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::general, 6);
    std::string s(buf, r.ptr);
    // The exponent gets at least three digits.
    const std::size_t e = s.find('e');
    if (e != std::string::npos && e + 1 < s.size()) {
        const std::size_t digits = e + 2;  // after the sign
        while (s.size() - digits < 3) s.insert(digits, 1, '0');
    }
    return s;
}

// ---- texts ----

namespace {

// Valid UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF)
// holding at least one byte of 0x80 or more.
bool is_utf8_beyond_ascii(std::string_view s) {
    bool high = false;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        high = true;
        int n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(n) >= s.size()) return false;  // cut short
        for (int k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return high;
}

}  // namespace

// One byte a character where every character is below 256, unless those bytes would read back as
// UTF-8 (D8 BD, "\u00d8\u00bd" a diameter and a half, is the UTF-8 of U+063D): UTF-8 then, as
// for any other text.
std::string XmlNarrow(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 256) return cvt_to_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    if (is_utf8_beyond_ascii(out)) return cvt_to_utf8(text);
    return out;
}

std::u16string XmlWiden(std::string_view text) {
    // Widened byte by byte at once; a text holding a byte of 0x80 or more is looked at again.
    std::u16string out(text.size(), u'\0');
    unsigned high = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        high |= c;
        out[i] = static_cast<char16_t>(c);
    }
    if (high >= 0x80 && is_utf8_beyond_ascii(text)) return cvt_to_utf16(text);
    return out;
}

// ---- hex ----

std::string XmlHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool XmlUnhex(std::string_view text, std::size_t count, std::vector<std::uint8_t>* out) {
    if (count > text.size() / 2 || text.size() != count * 2) return false;
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    *out = std::move(bytes);
    return true;
}
