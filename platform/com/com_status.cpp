// The texts of the component layer's results: one table.
#include "platform/com/com_base.h"

namespace {

// Pairs a code with a string literal, so the text lives as long as the program or library that
// holds it.
struct result_text {
    com_result code;
    const char* text;
};

// The order has no meaning as long as each code appears once, because the search stops at the
// first match. The text for SELFREG_E_TYPELIB names two causes, so the code alone does not tell
// them apart.
constexpr result_text kTexts[] = {
    {COM_S_OK, "success"},
    {COM_S_FALSE, "success (false)"},
    {COM_E_NOTIMPL, "not implemented"},
    {COM_E_NOINTERFACE, "no such interface"},
    {COM_E_POINTER, "invalid pointer"},
    {COM_E_FAIL, "unspecified failure"},
    {COM_E_OUTOFMEMORY, "out of memory"},
    {COM_E_INVALIDARG, "invalid argument"},
    {COM_E_ACCESSDENIED, "access denied"},
    {CLASS_E_NOAGGREGATION, "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "the class is not available"},
    {REGDB_E_CLASSNOTREG, "the class is not registered"},
    {REGDB_E_WRITEREGDB, "the registration could not be written"},
    {CO_E_CLASSSTRING, "unknown ProgID or invalid class id"},
    {CO_E_DLLNOTFOUND, "the library is missing or cannot be loaded"},
    {CO_E_ERRORINDLL, "the library lacks the component entry points"},
    {SELFREG_E_TYPELIB, "the member table could not be (un)registered, or no such connection"},
    {SELFREG_E_CLASS, "a class could not be (un)registered"},
    {DISP_E_UNKNOWNINTERFACE, "unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "member not found"},
    {DISP_E_PARAMNOTFOUND, "parameter not found"},
    {DISP_E_TYPEMISMATCH, "type mismatch"},
    {DISP_E_UNKNOWNNAME, "unknown name"},
    {DISP_E_BADVARTYPE, "bad variant type"},
    {DISP_E_EXCEPTION, "the member raised an error"},
    {DISP_E_OVERFLOW, "out of present range"},
    {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
    {CTL_E_SETNOTSUPPORTED, "the property is read-only"},
};

}  // namespace

// Never answers null, and the caller must not free the text.
const char* com_result_text(com_result r) {
    for (const auto& t : kTexts)
        if (t.code == r) return t.text;
    // A code without an entry still gets an answer: com_failed decides which of the two general
    // words fits.
    return com_failed(r) ? "failure" : "success";
}
