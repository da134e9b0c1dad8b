// The vector backend's own writing of PDF page content. cairo writes the
// document; the many solid fills and hairlines a plotted surface gathers into
// batches are written here instead, a great deal faster, as streams of their
// own. cairo draws a small marker fill in each one's place (a colour no
// drawing uses, naming the stream), and once cairo has finished the file,
// `splice` puts each stream where its marker was: every page that holds one
// gets an array of content streams (cairo's content cut at the markers, and
// the streams between), the marker fills are gone, and the cross-reference
// table is written anew.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gdi_vector_pdf {

// Content operators and their numbers, at a fixed count of decimals.
class Content {
public:
    explicit Content(int decimals);
    void number(double v);
    void op(std::string_view word);  // an operator, ending its line
    // The fill (or stroke) colour of 8-bit channels.
    void rgb(int r, int g, int b, bool stroke);
    std::string& text() { return text_; }

private:
    void put(double v, int decimals);
    std::string text_;
    int decimals_;
};

// The decimals a page's numbers need in a space of `units_per_point` units to the point (at the
// least), so that a step of the last decimal is at most a thousandth of a point.
int decimals_for(double units_per_point);

// The colour of the marker fill of stream `id`: a red no 8-bit colour gives.
void marker_colour(std::uint32_t id, double* r, double* g, double* b);

// Fills the marker of stream `id` over the box (l, t)-(r, b) of cairo's user space.
void marker_fill(cairo_t* cr, std::uint32_t id, double l, double t, double r, double b);

// Deflated (zlib) at the level the document's own streams take.
std::string deflated(std::string_view data);

struct Stream {
    std::uint32_t id;
    std::string deflated;  // content operators, deflated
};

// The document cairo wrote (`pdf`) with every stream put in place of its marker, into `out`. Every
// stream's marker must be found once; false, with `error`, for any page the splice cannot read.
bool splice(std::string_view pdf, const std::vector<Stream>& streams, std::string* out, std::string* error);

// Whether this cairo's pages can be spliced: a small document with markers on two pages, under a
// clip and between text, drawn and spliced once per process.
bool splice_works();

}  // namespace gdi_vector_pdf
