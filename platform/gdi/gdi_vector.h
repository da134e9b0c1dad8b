// The vector backend of the drawing-context facade: contexts that draw onto
// the pages of a PDF document, an SVG drawing or an EPS file (through cairo),
// so that what a device draws through the facade reaches the file as paths,
// text and images rather than pixels.
//
// A page context has a surface of device pixels like a raster context (its
// size and resolution from a gdi_surface_desc, the mapping and every pixel
// convention of the facade) laid onto a page of a given size in points. Fills,
// pens, clips and bitmaps become the page's paths and images; text in
// installed faces stays text (selectable and searchable). Raster operations
// that mix with what lies below (XOR, AND, OR, NOT) become the blend modes
// that give the same colours where the pen's or the source's channels are 0
// or 255; a PDF page keeps them as vector blend modes, SVG and EPS pages
// draw such areas as images at the page's resolution. The document counts
// them (gdi_vector_note).
#pragma once

#include <string>

#include "platform/gdi/gdi.h"

enum : int { GDI_VECTOR_PDF = 1, GDI_VECTOR_SVG = 2, GDI_VECTOR_EPS = 3 };

struct gdi_vector_doc;

// A document of `format` to be written at `path` (the file is made when the
// first page begins). Null, with `error`, for an unknown format.
gdi_vector_doc* gdi_vector_open(int format, const char* path, std::string* error);

// The next page of the document: a context of desc->width x desc->height
// device pixels at desc->dpi_x/dpi_y, laid onto a page of width_pt x
// height_pt points (0 for either: the pixels at the resolution). A PDF holds
// any number of pages; an SVG or EPS file one. Null, with `error`, when the
// page cannot be made (a second page of a one-page format, a page still open,
// a file that cannot be written). The context starts transparent; end it with
// gdi_vector_end_page.
gdi_dc* gdi_vector_begin_page(gdi_vector_doc* doc, const gdi_surface_desc* desc, double width_pt,
                              double height_pt, std::string* error);

// A link over an area of the page (a polygon in device pixels): a link
// annotation in a PDF (its rectangle, and for a polygon that is not an upright
// rectangle bands of rectangles as its quadrilaterals, in the page's points),
// an <a> element with the polygon in an SVG; EPS pages keep none. Only http,
// https and mailto addresses and places in the document ("#name") are
// written, every byte that is not a URI character (and quotes, parentheses
// and backslash) percent-encoded; others are left out with a line in the log.
// `title` may be empty. Answers 1 when the page keeps it.
int gdi_vector_link(gdi_dc* page, const gdi_point* polygon, int count, const std::string& uri,
                    const std::string& title);

// Ends the page (the context is deleted). Answers 0 when drawing failed.
int gdi_vector_end_page(gdi_dc* page);

// What the document drew otherwise than as vectors, one line, or empty:
// the count of elements with mixing raster operations and how they were drawn.
std::string gdi_vector_note(const gdi_vector_doc* doc);

// For tests: how many points of gathered solid fills and hairlines a PDF page writes itself, as a
// content stream of its own, rather than through cairo (when the installed cairo's pages allow
// it): 0 always, -1 never, -2 the default, for documents opened after the call.
void gdi_vector_set_own_content(int min_points);

// Finishes and writes the file and frees the document (an open page is ended
// first). Answers 0, with `error`, when it could not be written; a document
// without a page writes nothing and answers 0.
int gdi_vector_close(gdi_vector_doc* doc, std::string* error);
