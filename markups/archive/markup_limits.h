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
class MarkupHost;

constexpr std::size_t kMarkupMaxCount = 10000;       // markups in one list
constexpr std::size_t kMarkupMaxTextLength = 4000;   // characters of a text, a label or a hyperlink string
constexpr std::size_t kMarkupMaxVertices = 10000;    // vertices of one polyline or polygon
constexpr std::size_t kMarkupMaxTotalText = 200000;  // characters of all texts and labels (drawn) in one list
constexpr std::size_t kMarkupMaxTotalStrings =
    1000000;  // characters of all strings (hyperlinks too) in one list
constexpr std::size_t kMarkupMaxTotalVertices = 500000;  // vertices of all figures in one list

// What a list may draw, measured on the picture its markups live on (so the
// same whatever the zoom). Drawing costs what is drawn, not what is counted:
// 50 polylines of 10,000 sides that each cross the page take a minute and
// more. The outlines: all sides of polylines and polygons, perimeters of
// rectangles and ellipses, lengths of lines, arrows and measurements (with
// their two extension lines), added up, at most 2,000 times the picture's
// diagonal (two thousand strokes across the whole picture, far beyond what a
// hand draws). The covered area: filled rectangles, ellipses and polygons
// (their bounding boxes), symbols and pictures stretched over their
// rectangles, the characters of texts and measurement labels (each a square
// cell as high as the text's size, as it is drawn in any turn), and every
// outline's length times its pen's width (wavy and zig-zag lines with the
// 3 and 2 mm bands their waves sweep besides), added up, at most 100 times
// the picture's area. At
// these bounds the restore and first drawing of the worst such file stay under
// a second on a quiet machine and nearly always beside a whole build
// (bench/README.md), but for the most texts at the largest size, each turned
// at its own angle, when a build shares the viewer's own session (up to about
// 2 s).
constexpr double kMarkupMaxOutlineDiagonals = 2000;
constexpr double kMarkupMaxCoveredPictures = 100;
// The widest pen the editor draws (fifths of a millimetre, its dialogs'
// range 1 to 20): a wider width read from a file is held to it.
constexpr std::int32_t kMarkupMaxLineWidth = 20;
// Holds the markup's line width to kMarkupMaxLineWidth; true when it was wider.
bool MarkupHoldLineWidth(CMarkupObj& markup);

// A list beyond the bounds.
class MarkupLimitException : public MarkupException {
public:
    using MarkupException::MarkupException;
};

// Counts a list markup by markup; each Add throws MarkupLimitException with
// the reason once a bound on counts is passed, and Finish, after the last
// markup, once what the whole list draws passes its bounds (the message
// gives the list's totals).
class MarkupLimits {
public:
    // With a host, the drawn size is measured against its picture extent;
    // without one (or with an extent of no size) only the counts are bounded.
    explicit MarkupLimits(const MarkupHost* host = nullptr);
    // One more markup of the list (its texts and vertices counted).
    void Add(const CMarkupObj& markup);
    // After the last markup: the outlines and the covered area of the list.
    void Finish() const;
    // Checked before the data is read: a count of markups, of characters of
    // one string, of vertices of one figure.
    static void CheckCount(std::uint64_t markups);
    static void CheckText(std::uint64_t characters);
    static void CheckVertices(std::uint64_t vertices);

private:
    void AddText(std::size_t characters, bool drawn);
    void AddDrawn(double outline, double area);
    // An outline of `length` drawn with the markup's pen and line type.
    void AddLines(const CMarkupObj& markup, double length, double area);
    void AddGlyphs(std::size_t characters, double points);
    std::size_t markups_ = 0, text_ = 0, strings_ = 0, vertices_ = 0;
    double diagonal_ = 0, area_ = 0;  // of the picture; 0 when not measured
    double units_per_mm_ = 1;         // picture units a millimetre
    double outline_ = 0, covered_ = 0;
};
