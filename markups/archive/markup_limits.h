// What one markup file may hold: as much as a person draws, so that the
// restore that runs by itself when a document opens, and the first drawing
// after it, stay quick for any file accepted. Both readers of markup files
// refuse a file beyond these bounds as a whole, and the file saves refuse a
// list beyond them (it would not be read back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "markups/archive/markup_exceptions.h"

class CMarkupObj;

constexpr std::size_t kMarkupMaxCount = 10000;       // markups in one list
constexpr std::size_t kMarkupMaxTextLength = 4000;   // characters of a text, a label or a hyperlink string
constexpr std::size_t kMarkupMaxVertices = 10000;    // vertices of one polyline or polygon
constexpr std::size_t kMarkupMaxTotalText = 200000;  // characters of all texts and labels (drawn) in one list
constexpr std::size_t kMarkupMaxTotalStrings =
    1000000;  // characters of all strings (hyperlinks too) in one list
constexpr std::size_t kMarkupMaxTotalVertices = 500000;  // vertices of all figures in one list

// A list beyond the bounds.
class MarkupLimitException : public MarkupException {
public:
    using MarkupException::MarkupException;
};

// Counts a list markup by markup; each Add throws MarkupLimitException with
// the reason once a bound is passed.
class MarkupLimits {
public:
    // One more markup of the list (its texts and vertices counted).
    void Add(const CMarkupObj& markup);
    // Checked before the data is read: a count of markups, of characters of
    // one string, of vertices of one figure.
    static void CheckCount(std::uint64_t markups);
    static void CheckText(std::uint64_t characters);
    static void CheckVertices(std::uint64_t vertices);

private:
    void AddText(std::size_t characters, bool drawn);
    std::size_t markups_ = 0, text_ = 0, strings_ = 0, vertices_ = 0;
};
