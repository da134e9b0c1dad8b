// The virtual assignment: each class copies through its own operator= when
// the other markup is of the same class, the base's otherwise.
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

namespace {
template <class T>
void assign(T& to, const CMarkupObj& from) {
    if (from.GetRuntimeClass() == to.GetRuntimeClass())
        to = static_cast<const T&>(from);
    else
        to.CMarkupObj::operator=(from);
}
}  // namespace

void CMarkupObj::Assign(const CMarkupObj& other) {
    *this = other;
}
void CMarkupRectObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
void CMarkupPolyObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
void CMarkupTextObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
void CMarkupMeasurementObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
void CMarkupSymbolObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
void CMarkupPictureObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
void CMarkupSelRectObj::Assign(const CMarkupObj& other) {
    assign(*this, other);
}
