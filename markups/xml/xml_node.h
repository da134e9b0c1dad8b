// The element tree of the markup XML form: `XMLNode` (an 8-bit name, its
// attributes in byte order of their names, owned children), the number and
// text forms of attribute values, and the 8-bit text conversions.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An element's attributes: (name, value) pairs in the byte order of their
// names, each name once. Names and values lie in one text, each pair naming
// its pieces by place, so that an element costs two blocks of memory however
// many attributes it has; a tag read from a file is held there whole and its
// pairs name their pieces where they lie in it. A value set again is added
// anew and the pair points at it. The cursor of Next stays on its pair when a
// name is added before it.
class XmlAttributes {
public:
    using Pair = std::pair<std::string_view, std::string_view>;

    class const_iterator {
    public:
        const_iterator(const XmlAttributes* owner, std::size_t i) : owner_(owner), i_(i) {}
        Pair operator*() const { return owner_->At(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const XmlAttributes* owner_;
        std::size_t i_;
    };

    // Adds the name or replaces its value.
    void Set(std::string_view name, std::string_view value);
    // Adds `text` to the end of the attributes' text and answers where it
    // starts in it: the pairs read from it are then gathered by place, not copied.
    std::uint32_t Hold(std::string_view text);
    // Adds a pair, in the order it is read, whose name and value lie in the
    // text at those places (pieces of what Hold added); the name's place in
    // the order is found later by Arrange: an element's many attributes cost a
    // sort, not an insertion each.
    void GatherPlaced(std::uint32_t name_at, std::uint32_t name_size, std::uint32_t value_at,
                      std::uint32_t value_size) {
        items_.push_back(Entry{name_at, name_size, value_at, value_size});
    }
    // Empties the attributes, keeping the blocks.
    void Clear() {
        text_.clear();
        items_.clear();
        cursor_ = 0;
    }
    // Puts the gathered pairs in name order; of pairs of one name the last
    // gathered stays. The cursor goes to the first pair.
    void Arrange();
    // The value; a missing name is added with an empty value. A name is tried first where it was
    // found last: an element of a markup file holds a few dozen names, each asked for once, at the
    // same places as the element before it of its kind.
    std::string_view Get(std::string_view name) {
        if (items_.size() <= kFoundMost && !name.empty()) {
            const std::uint32_t i = found_at_[FoundSlot(name)];
            if (i < items_.size() && Named(items_[i], name))
                return Piece(items_[i].value_at, items_[i].value_size);
        }
        return Find(name);
    }
    std::size_t count(std::string_view name) const;
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Pair At(std::size_t i) const {
        const Entry& e = items_[i];
        return {Piece(e.name_at, e.name_size), Piece(e.value_at, e.value_size)};
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, items_.size()}; }

    // The pair at the cursor, advancing it; false at the end.
    bool Next(Pair* pair);
    void ResetCursor() { cursor_ = 0; }

    // Takes the pairs and the cursor of `other`, in blocks just large enough
    // (what was held before is dropped).
    void CopyFrom(const XmlAttributes& other);
    // Exchanges the pairs, the cursors and the blocks with `other`.
    void Swap(XmlAttributes& other) noexcept {
        text_.swap(other.text_);
        items_.swap(other.items_);
        std::swap(cursor_, other.cursor_);
    }
    // Gives back the memory when it holds more than `bytes`.
    void Trim(std::size_t bytes);

private:
    // Places in the text, which stays under 4 GiB (a file is read only up to
    // 40 MiB): half the room of size_t places for an element of many pairs.
    struct Entry {
        std::uint32_t name_at, name_size, value_at, value_size;
    };
    // The text's size once `more` bytes are added; throws std::length_error beyond 4 GiB.
    std::uint32_t Grown(std::size_t more) const;
    std::string_view Piece(std::size_t at, std::size_t size) const {
        return std::string_view(text_).substr(at, size);
    }
    // <0, 0 or >0 as the entry's name sorts before, as or after `name` (bytes unsigned).
    int Compare(const Entry& e, std::string_view name) const;
    std::size_t LowerBound(std::string_view name) const;
    // Get's walk and search, when the name is not where it was found last.
    std::string_view Find(std::string_view name);
    // Whether the entry's name is `name` (not empty): short names are compared by a word or two
    // that may overlap.
    bool Named(const Entry& e, std::string_view name) const {
        const std::size_t n = name.size();
        const char* const a = text_.data() + e.name_at;
        const char* const b = name.data();
        if (e.name_size != n || a[0] != b[0]) return false;
        if (n < 4) return a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];  // with a[0], every byte
        if (n <= 8) {
            std::uint32_t a0, a1, b0, b1;
            std::memcpy(&a0, a, 4), std::memcpy(&a1, a + n - 4, 4);
            std::memcpy(&b0, b, 4), std::memcpy(&b1, b + n - 4, 4);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        if (n > 8 && n <= 16) {
            std::uint64_t a0, a1, b0, b1;
            std::memcpy(&a0, a, 8), std::memcpy(&a1, a + n - 8, 8);
            std::memcpy(&b0, b, 8), std::memcpy(&b1, b + n - 8, 8);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        return std::memcmp(a, b, n) == 0;
    }
    // Where each name asked for was found last, a slot a name (names sharing a slot in turn),
    // in elements of at most kFoundMost pairs. The slot, from the name's length and three of its
    // bytes, is one of its own for every name a markup element holds (and is worked out as the
    // program is built where the name is the reader's own text).
    static constexpr std::size_t kFoundMost = 64;
    static constexpr std::size_t kFoundSlots = 128;
    static std::size_t FoundSlot(std::string_view name) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(name[i]));
        };
        return (name.size() * 23 + byte(0) * 14 + byte(name.size() - 1) + byte(name.size() / 2) * 3) %
               kFoundSlots;
    }
    static inline thread_local std::uint32_t found_at_[kFoundSlots] = {};
    std::size_t Place(std::string_view name);  // its index, added when missing

    std::string text_;
    std::vector<Entry> items_;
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
    void SetAttribute(const std::string& attribute, const std::string& value) {
        attributes.Set(attribute, value);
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
    std::string GetAttribute(std::string_view attribute);
    // The value where the node keeps it, as GetAttribute gives it; good until the attributes change.
    std::string_view AttributeView(std::string_view attribute) { return attributes.Get(attribute); }
    // The value widened (XmlWiden); empty when missing.
    std::u16string GetWideAttribute(std::string_view attribute);
    // Splits the value at "," and converts up to n pieces with atof into
    // values[0..]; elements without a piece keep what they held.
    void GetFloatList(std::string_view attribute, float* values, int n);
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
// character, unless those bytes are valid UTF-8 holding a byte of 0x80 or
// more; any other in UTF-8. A value that is valid UTF-8 and holds a byte of
// 0x80 or more is read as UTF-8, any other byte by byte: what is written
// reads back as it was.
std::string XmlNarrow(std::u16string_view text);
std::u16string XmlWiden(std::string_view text);

// Two lowercase hexadecimal digits a byte; and back, either case, answering
// false (and `out` untouched) unless `text` is exactly 2 x `count` hex digits.
std::string XmlHex(const std::uint8_t* data, std::size_t size);
bool XmlUnhex(std::string_view text, std::size_t count, std::vector<std::uint8_t>* out);
