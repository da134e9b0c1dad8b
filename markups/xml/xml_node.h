// The element tree of the markup XML form: `XMLNode` (an 8-bit name, its
// attributes in byte order of their names, owned children), the number and
// text forms of attribute values, and the 8-bit text conversions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An element's attributes: (name, value) pairs kept in the byte order of
// their names in one vector, each name once; a name looked up with [] that is
// missing is added with an empty value. Files hold their attributes in name
// order, so a name read after the last one goes on the end. The cursor of
// NextAttribute stays on its pair when a name is added before it.
class XmlAttributes {
public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;

    std::string& operator[](std::string_view name) { return items_[Place(name)].second; }
    const std::string* Find(std::string_view name) const {
        const auto it = LowerBound(name);
        return it != items_.end() && it->first == name ? &it->second : nullptr;
    }
    std::size_t count(std::string_view name) const { return Find(name) ? 1 : 0; }
    void reserve(std::size_t n) { items_.reserve(n); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // The pair at the cursor, advancing it; null at the end.
    const value_type* Next() { return cursor_ < items_.size() ? &items_[cursor_++] : nullptr; }
    void ResetCursor() { cursor_ = 0; }

private:
    const_iterator LowerBound(std::string_view name) const {
        return std::lower_bound(items_.begin(), items_.end(), name,
                                [](const value_type& a, std::string_view b) { return a.first < b; });
    }
    // The index of the name, added when missing.
    std::size_t Place(std::string_view name) {
        if (items_.empty() || items_.back().first < name) {
            if (items_.capacity() == 0) items_.reserve(8);
            items_.emplace_back(std::string(name), std::string());
            if (items_.size() - 1 <= cursor_) ++cursor_;
            return items_.size() - 1;
        }
        const auto it = LowerBound(name);
        const std::size_t i = static_cast<std::size_t>(it - items_.begin());
        if (it != items_.end() && it->first == name) return i;
        items_.emplace(it, std::string(name), std::string());
        if (i <= cursor_) ++cursor_;
        return i;
    }

    std::vector<value_type> items_;
    std::size_t cursor_ = 0;
};

class XMLNode {
public:
    XMLNode() = default;
    explicit XMLNode(std::string node_name) : name(std::move(node_name)) {}
    ~XMLNode();  // children first, without recursing once per level
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // ---- attributes ----
    void SetAttribute(const std::string& attribute, std::string value) {
        attributes[attribute] = std::move(value);
    }
    void SetInt(const std::string& attribute, std::int32_t value);
    void SetUnsigned(const std::string& attribute, std::uint32_t value);
    // Six significant digits in the classic locale, the exponent with at
    // least three digits: 0.1, 3, -2.5, 1.23457e+006, 1e-005.
    void SetFloat(const std::string& attribute, float value);
    // n values as SetFloat writes them, joined by "," without spaces.
    void SetFloatList(const std::string& attribute, const float* values, int n);
    // A wide text in the file's 8-bit form (XmlNarrow).
    void SetWideAttribute(const std::string& attribute, std::u16string_view value);

    // A copy of the value; "" when missing (the name is then added with an empty value).
    std::string GetAttribute(const std::string& attribute);
    // The value widened (XmlWiden); empty when missing.
    std::u16string GetWideAttribute(const std::string& attribute);
    // Splits the value at "," and converts up to n pieces with atof into
    // values[0..]; elements without a piece keep what they held.
    void GetFloatList(const std::string& attribute, float* values, int n);
    // The pair at the attribute cursor, advancing it; an empty pair at the end.
    std::pair<std::string, std::string> NextAttribute();
    void ResetAttributeCursor();

    // ---- children ----
    // Appends a child (owned from now on) and resets the child cursor.
    XMLNode* AddChild(std::unique_ptr<XMLNode> child);
    // The child at the cursor, advancing it; null at the end, the cursor then back at 0.
    XMLNode* NextChild();

    std::string name;
    XmlAttributes attributes;  // ordered by the bytes of the names
    std::vector<std::unique_ptr<XMLNode>> children;
    std::int32_t child_cursor = 0;

private:
    bool cursor_set_ = false;
};

// ---- value forms ----
// atol: leading white space, a sign, decimal digits, 0 when there are none;
// saturated at the int32 range.
std::int32_t XmlAtol(std::string_view text);
// An unsigned value written by SetUnsigned (or any int32) back to its 32 bits.
std::uint32_t XmlAtoul(std::string_view text);
// atof in the classic locale, as a float: 0 when there is no number; beyond
// the float range it becomes an infinity.
float XmlAtof(std::string_view text);
// The float form of SetFloat.
std::string XmlFloatText(float value);

// Texts: a text whose characters are all below 256 is written one byte a
// character; any other in UTF-8. A value that is valid UTF-8 and holds a
// byte of 0x80 or more is read as UTF-8, any other byte by byte.
std::string XmlNarrow(std::u16string_view text);
std::u16string XmlWiden(std::string_view text);

// Two lowercase hexadecimal digits a byte; and back, either case, answering
// false (and `out` untouched) unless `text` is exactly 2 x `count` hex digits.
std::string XmlHex(const std::uint8_t* data, std::size_t size);
bool XmlUnhex(std::string_view text, std::size_t count, std::vector<std::uint8_t>* out);
