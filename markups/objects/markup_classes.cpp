// The run-time class records of the markup family: names, schema 0 and
// creation by name, as the archive finds them.
#include <array>
#include <string_view>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

namespace {

// Each instantiation gives the table a plain function pointer that default-constructs its class
// with new. The raw pointer passes ownership to the caller.
template <class T>
MarkupSerializable* make() {
    return new T();
}

// Row order is fixed: the GetRuntimeClass methods below answer rows by number, so a row inserted
// or moved here must be matched there, or objects report another class's record. Only the
// hyperlink's row ends in false.
const MarkupRuntimeClass kClasses[] = {
    {"CMarkupObj", 0, MarkupClassId::Obj, &make<CMarkupObj>, true},
    {"CMarkupRectObj", 0, MarkupClassId::Rect, &make<CMarkupRectObj>, true},
    {"CMarkupPolyObj", 0, MarkupClassId::Poly, &make<CMarkupPolyObj>, true},
    {"CMarkupSymbolObj", 0, MarkupClassId::Symbol, &make<CMarkupSymbolObj>, true},
    {"CMarkupSelRectObj", 0, MarkupClassId::SelRect, &make<CMarkupSelRectObj>, true},
    {"CMarkupPictureObj", 0, MarkupClassId::Picture, &make<CMarkupPictureObj>, true},
    {"CMarkupTextObj", 0, MarkupClassId::Text, &make<CMarkupTextObj>, true},
    {"CMarkupMeasurementObj", 0, MarkupClassId::Measurement, &make<CMarkupMeasurementObj>, true},
    {"CMarkupHyperlinkObj", 0, MarkupClassId::Hyperlink, &make<CMarkupHyperlinkObj>, false},
};

}  // namespace

const MarkupRuntimeClass* FindMarkupClass(std::string_view name) {
    // The comparison is exact and case-sensitive; an unknown or empty name runs through the table
    // and gives null, which callers must expect.
    for (const MarkupRuntimeClass& c : kClasses)
        if (name == c.name) return &c;
    return nullptr;
}

const MarkupRuntimeClass* MarkupClassOf(MarkupClassId id) {
    for (const MarkupRuntimeClass& c : kClasses)
        if (c.id == id) return &c;
    return nullptr;
}

const std::vector<const MarkupRuntimeClass*>& MarkupClasses() {
    // Built once, on the first call, in table order. The pointers stay valid because the table has
    // static storage, and they equal those the lookups and GetRuntimeClass answer, so records can
    // be compared by address.
    static const std::vector<const MarkupRuntimeClass*> all = [] {
        std::vector<const MarkupRuntimeClass*> v;
        for (const MarkupRuntimeClass& c : kClasses) v.push_back(&c);
        return v;
    }();
    return all;
}

// Row 8 is the table's last; this index and those of the methods below count from 0.
const MarkupRuntimeClass* CMarkupHyperlinkObj::GetRuntimeClass() const {
    return &kClasses[8];
}
const MarkupRuntimeClass* CMarkupObj::GetRuntimeClass() const {
    return &kClasses[0];
}
const MarkupRuntimeClass* CMarkupRectObj::GetRuntimeClass() const {
    return &kClasses[1];
}
const MarkupRuntimeClass* CMarkupPolyObj::GetRuntimeClass() const {
    return &kClasses[2];
}
const MarkupRuntimeClass* CMarkupSymbolObj::GetRuntimeClass() const {
    return &kClasses[3];
}
const MarkupRuntimeClass* CMarkupSelRectObj::GetRuntimeClass() const {
    return &kClasses[4];
}
const MarkupRuntimeClass* CMarkupPictureObj::GetRuntimeClass() const {
    return &kClasses[5];
}
const MarkupRuntimeClass* CMarkupTextObj::GetRuntimeClass() const {
    return &kClasses[6];
}
const MarkupRuntimeClass* CMarkupMeasurementObj::GetRuntimeClass() const {
    return &kClasses[7];
}
