// The vector backend's own writing of PDF page content. cairo writes the
// document; the many solid and hatched fills and hairlines a plotted surface
// gathers into batches are written here instead, a great deal faster, as
// streams of their own. cairo draws a small marker fill in each one's place (a
// colour no drawing uses, naming the stream); each stream goes to a scratch
// file as soon as it is made, so what a document holds in memory does not grow
// with its pages. Once cairo has finished the file, `splice` (on qpdf) puts
// each stream where its marker was, as a form the page draws there, with the
// document's hatch patterns, one pattern object for each, shared by every
// stream; the result is read back before it is handed on.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace gdi_vector_pdf {

// A number as the document's files write it: at most `decimals` decimals (0 to 9), no trailing
// zeros, no exponent, no minus zero, a point whatever the process's locale.
std::string number_text(double v, int decimals);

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

// The streams of a document's pages, deflated, each written to an unnamed scratch file when it is
// made.
class StreamStore {
public:
    struct Entry {
        std::uint32_t id;  // the marker's
        int page;          // 0 the first
        std::uint64_t offset, length;
    };
    StreamStore() = default;
    ~StreamStore();
    StreamStore(const StreamStore&) = delete;
    StreamStore& operator=(const StreamStore&) = delete;
    // Keeps `content` (operators) as stream `id` of page `page`. False, with `error`, when the scratch
    // file cannot take it.
    bool add(std::uint32_t id, int page, std::string_view content, std::string* error);
    const std::vector<Entry>& entries() const { return entries_; }
    // The deflated bytes of an entry.
    bool read(const Entry& e, std::string* out) const;

private:
    std::FILE* file_ = nullptr;
    std::uint64_t end_ = 0;
    std::vector<Entry> entries_;
};

// A tiling pattern of the document: a cell of `width` x `height` device pixels drawn by `cell`
// (content operators in pixels, y down), or, when `rgb` is not empty, the cell's pixels as an image
// (8-bit channels, rows from the top; `alpha`: one byte a pixel, 0 or 255, empty when every pixel is
// opaque), repeated from device pixel (0, 0) on pages of `kx` x `ky` points to the pixel.
struct Pattern {
    std::string cell;
    int width = 8, height = 8;
    double kx = 1, ky = 1;
    std::string rgb, alpha;
};

// The name by which the page's own streams paint pattern `index`.
std::string pattern_name(std::size_t index);

// The document cairo wrote (the file `in` from its start, or `in_memory` when `in` is null) with
// every stream of `store` drawn where its marker is and the patterns its streams use, written to
// `out` (from its start) or, when it is null, into *out_memory, and read back: the pages, each
// stream's marker replaced once, each stream whole. False, with `error`, for a document it cannot
// read, a marker missing or a result that does not read back.
bool splice(std::FILE* in, std::string_view in_memory, const StreamStore& store,
            const std::vector<Pattern>& patterns, std::FILE* out, std::string* out_memory,
            std::string* error);

// Whether this cairo's pages can be spliced: a small document with markers on two pages, under a
// clip and between text, drawn and spliced once per process (the reason it cannot in *why).
bool splice_works(std::string* why = nullptr);

// For tests: the trial answers that this cairo's pages cannot be spliced, for `why` (empty: the
// trial's own answer again).
void set_splice_refused(const std::string& why);

}  // namespace gdi_vector_pdf
