// The bounds of a markup list read from outside.
#include "markups/archive/markup_limits.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "markups/markup_host.h"

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

namespace {

[[noreturn]] void beyond(const std::string& what, std::uint64_t value, std::size_t bound) {
    throw MarkupLimitException(what + " (" + std::to_string(value) + ") passes the bound of " +
                               std::to_string(bound) + " a markup file may hold");
}

[[noreturn]] void beyond_page(const std::string& what, const char* measure, double value, double bound) {
    std::ostringstream o;
    o.precision(1);
    o << std::fixed << what << " (" << value << " times the picture's " << measure
      << ") passes the bound of ";
    o.precision(0);
    o << bound << " a markup file may hold";
    throw MarkupLimitException(o.str());
}

// A sum at a bound may differ from it in the last bits.
bool within(double value, double bound) {
    return value <= bound * (1 + 1e-9);
}

// A side between two points of floats: no square of a difference of floats leaves a double's
// range, so the plain root does (within its last bit, far inside the bounds' allowance) what
// hypot's guards against overflow do at several times the cost.
double length(double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

MarkupLimits::MarkupLimits(const MarkupHost* host) {
    if (!host) return;
    double e[4] = {0, 0, 0, 0};
    host->Extent(e);
    const double w = std::fabs(e[0] - e[2]), h = std::fabs(e[1] - e[3]);
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return;
    diagonal_ = std::hypot(w, h);
    area_ = w * h;
    const double mm = host->MmPerUnit();
    if (std::isfinite(mm) && mm > 0) units_per_mm_ = 1 / mm;
}

void MarkupLimits::AddDrawn(double outline, double area) {
    if (diagonal_ <= 0) return;
    // Non-finite sizes (coordinates of inf or nan) are beyond any bound.
    outline_ += std::isfinite(outline) ? outline / diagonal_ : HUGE_VAL;
    covered_ += std::isfinite(area) ? area / area_ : HUGE_VAL;
}

void MarkupLimits::AddLines(const CMarkupObj& m, double length, double area) {
    // The pen's width in picture units (fifths of a millimetre), and the
    // band wavy (3 mm) and zig-zag (2 mm) lines sweep around their course.
    const double band = m.line_type == 5 ? 3.0 : m.line_type == 6 ? 2.0 : 0.0;
    const double width = (std::max(0, m.line_width) / 5.0 + band) * units_per_mm_;
    AddDrawn(length, area + length * width);
}

bool MarkupHoldLineWidth(CMarkupObj& m) {
    if (m.line_width <= kMarkupMaxLineWidth) return false;
    m.line_width = kMarkupMaxLineWidth;
    return true;
}

void MarkupLimits::AddGlyphs(std::size_t characters, double points) {
    // A character's cell: as wide as high at most, its height the text's size.
    const double side = std::fabs(points) * 25.4 / 72 * units_per_mm_;
    AddDrawn(0, static_cast<double>(characters) * side * side);
}

void MarkupLimits::Finish() const {
    if (!within(outline_, kMarkupMaxOutlineDiagonals))
        beyond_page("the outlines of all figures", "diagonal", outline_, kMarkupMaxOutlineDiagonals);
    if (!within(covered_, kMarkupMaxCoveredPictures))
        beyond_page("the area all figures cover", "area", covered_, kMarkupMaxCoveredPictures);
}

void MarkupLimits::CheckCount(std::uint64_t markups) {
    if (markups > kMarkupMaxCount) beyond("the number of markups", markups, kMarkupMaxCount);
}

void MarkupLimits::CheckText(std::uint64_t characters) {
    if (characters > kMarkupMaxTextLength) beyond("the length of a text", characters, kMarkupMaxTextLength);
}

void MarkupLimits::CheckVertices(std::uint64_t vertices) {
    if (vertices > kMarkupMaxVertices) beyond("the vertices of a figure", vertices, kMarkupMaxVertices);
}

void MarkupLimits::AddText(std::size_t characters, bool drawn) {
    CheckText(characters);
    strings_ += characters;
    if (strings_ > kMarkupMaxTotalStrings)
        beyond("the characters of all strings", strings_, kMarkupMaxTotalStrings);
    if (!drawn) return;
    text_ += characters;
    if (text_ > kMarkupMaxTotalText) beyond("the characters of all texts", text_, kMarkupMaxTotalText);
}

void MarkupLimits::Add(const CMarkupObj& m) {
    CheckCount(++markups_);
    if (const CMarkupHyperlinkObj* l = m.hyperlink.get())
        for (const std::u16string* s : {&l->link_target, &l->fragment_object, &l->fragment_behaviour,
                                        &l->title, &l->viewer_behaviour, &l->name, &l->screen_tip})
            AddText(s->size(), false);
    // The kinds are apart: a text is none of the others (whose casts it would pay for each).
    if (const auto* t = dynamic_cast<const CMarkupTextObj*>(&m)) {
        AddText(t->text.size(), true);
        AddGlyphs(t->text.size(), t->font_size);
        return;
    }
    const double w = std::fabs(static_cast<double>(m.x1) - m.x0),
                 h = std::fabs(static_cast<double>(m.y1) - m.y0);
    const bool filled = (m.fill_flags & 1) != 0;
    if (const auto* d = dynamic_cast<const CMarkupMeasurementObj*>(&m)) {
        AddText(d->label.size(), true);
        AddGlyphs(d->label.size(), d->font_size);
        // The dimension line and the two lines out to it.
        AddLines(m, std::hypot(w, h) + 2 * std::fabs(static_cast<double>(d->label_height)), 0);
        return;
    }
    if (const auto* p = dynamic_cast<const CMarkupPolyObj*>(&m)) {
        const std::size_t n = static_cast<std::size_t>(std::max(0, std::min(p->count, p->capacity())));
        CheckVertices(n);
        // The sides drawn, and the box of the vertices a fill scans.
        const MarkupPoint* const v = p->vertices.data();
        double sides = 0, left = 0, right = 0, bottom = 0, top = 0;
        if (n > 0) left = right = v[0].x, bottom = top = v[0].y;
        for (std::size_t i = 1; i < n; ++i) {
            const MarkupPoint& q = v[i];
            sides += length(v[i - 1].x, v[i - 1].y, q.x, q.y);
            left = std::min<double>(left, q.x), right = std::max<double>(right, q.x);
            bottom = std::min<double>(bottom, q.y), top = std::max<double>(top, q.y);
        }
        if (n > 2 && (p->closed || filled)) sides += length(v[n - 1].x, v[n - 1].y, v[0].x, v[0].y);
        AddLines(m, sides, filled ? (right - left) * (top - bottom) : 0);
        vertices_ += n;
        if (vertices_ > kMarkupMaxTotalVertices)
            beyond("the vertices of all figures", vertices_, kMarkupMaxTotalVertices);
    } else if (const auto* r = dynamic_cast<const CMarkupRectObj*>(&m)) {
        if (r->shape == CMarkupRectObj::kRectangle || r->shape == CMarkupRectObj::kEllipse)
            AddLines(m, 2 * (w + h), filled ? w * h : 0);  // an ellipse's perimeter is less than its box's
        else
            AddLines(m, std::hypot(w, h), 0);
    } else if (dynamic_cast<const CMarkupSymbolObj*>(&m) || dynamic_cast<const CMarkupPictureObj*>(&m)) {
        AddDrawn(2 * (w + h), w * h);  // stretched over their rectangle
    }
}
