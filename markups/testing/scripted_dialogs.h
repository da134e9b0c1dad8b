// A dialog service for markup tests: each dialog answers through a function
// the test sets (unset: cancelled) and every call is recorded by the
// dialog's class name; messages are kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "markups/markup_dialogs.h"

// Answers the markup code's dialog requests without showing a window. A request first adds its
// name to calls, then hands the caller's values to the matching function, which may change them in
// place and returns true to accept. Messages go to a list of their own. Set the functions before
// running the code under test.
class ScriptedMarkupDialogs : public MarkupDialogService {
public:
    std::function<bool(MarkupLineAttrValues&)> line;
    std::function<bool(MarkupLineFillAttrValues&)> line_fill;
    std::function<bool(MarkupTextValues&)> text;
    std::function<bool(MarkupTextStampValues&, std::u16string&)> stamp;
    std::function<bool(MarkupSymbolAttrValues&)> symbol;
    std::function<bool(MarkupHyperlinkValues&)> hyperlink;
    std::function<bool(MarkupFormationTopValues&)> formation_top;
    std::function<bool(MarkupMeasurementValues&)> measurement;
    std::function<bool(MarkupLogFont&, std::uint32_t&)> font;
    // Holds names in call order, cancelled dialogs included.
    std::vector<std::string> calls;
    std::vector<std::u16string> messages;

    bool LineAttributes(MarkupLineAttrValues& v) override { return Call("CLineAttrDlg", line, v); }
    bool LineFillAttributes(MarkupLineFillAttrValues& v) override {
        return Call("CLineFillAttrDlg", line_fill, v);
    }
    bool Text(MarkupTextValues& v) override { return Call("CTextDlg", text, v); }
    // Two values are passed, so this repeats the steps of Call, which takes one.
    bool TextStamp(MarkupTextStampValues& v, std::u16string& user) override {
        calls.push_back("CTextStampDlg");
        return stamp && stamp(v, user);
    }
    bool SymbolAttributes(MarkupSymbolAttrValues& v) override { return Call("CSymbolAttrDlg", symbol, v); }
    bool Hyperlink(MarkupHyperlinkValues& v) override {
        return Call("CHyperlinkPropertiesDlg", hyperlink, v);
    }
    bool FormationTop(MarkupFormationTopValues& v) override {
        return Call("CFormationTopDlg", formation_top, v);
    }
    bool MeasurementSettings(MarkupMeasurementValues& v) override {
        return Call("CMeasurementSettings", measurement, v);
    }
    bool ChooseFont(MarkupLogFont& f, std::uint32_t& c) override {
        calls.push_back("ChooseFont");
        return font && font(f, c);
    }
    // Keeps the first string only and adds nothing to calls.
    void Message(const std::u16string& text, const std::u16string&) override { messages.push_back(text); }

private:
    template <typename V>
    bool Call(const char* name, const std::function<bool(V&)>& f, V& v) {
        // Recorded before the answer, so a call shows up even if the function is unset or throws.
        calls.push_back(name);
        // Calling an empty std::function throws, so it is tested first and counts as cancelled,
        // with v unchanged.
        return f && f(v);
    }
};
