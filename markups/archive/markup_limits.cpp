// The bounds of a markup list read from outside.
#include "markups/archive/markup_limits.h"

#include <algorithm>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_text.h"

namespace {

[[noreturn]] void beyond(const std::string& what, std::uint64_t value, std::size_t bound) {
    throw MarkupLimitException(what + " (" + std::to_string(value) + ") passes the bound of " +
                               std::to_string(bound) + " a markup file may hold");
}

}  // namespace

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
    if (const auto* t = dynamic_cast<const CMarkupTextObj*>(&m)) AddText(t->text.size(), true);
    if (const auto* d = dynamic_cast<const CMarkupMeasurementObj*>(&m)) AddText(d->label.size(), true);
    if (const auto* p = dynamic_cast<const CMarkupPolyObj*>(&m)) {
        const std::size_t n = static_cast<std::size_t>(std::max(0, std::min(p->count, p->capacity())));
        CheckVertices(n);
        vertices_ += n;
        if (vertices_ > kMarkupMaxTotalVertices)
            beyond("the vertices of all figures", vertices_, kMarkupMaxTotalVertices);
    }
}
