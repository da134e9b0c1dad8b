// The markup dialogs as the editing commands see them: one plain record of
// values a dialog, and the service that shows a dialog on a record and
// answers whether the user confirmed it. The Qt Widgets dialogs of
// markups/dialogs/ implement the service; tests answer it from a script.
// Nothing here depends on Qt.
#pragma once

#include <cstdint>
#include <string>

#include "markups/markup_host.h"

// "Line Attributes": colour, width (1 to 20), line type (0 to 6) and arrow type (0 to 4).
struct MarkupLineAttrValues {
    std::uint32_t line_color = 0;
    std::int32_t line_width = 0;
    std::int32_t line_type = -1;   // -1: nothing selected
    std::int32_t arrow_type = -1;  // -1: nothing selected
};

// "Line/Fill Attributes".
struct MarkupLineFillAttrValues {
    std::uint32_t line_color = 0;
    std::int32_t line_width = 0;
    std::int32_t fill = 0;
    std::uint32_t fill_color = 0;
    std::int32_t translucent = 0;
};

// "Text": a callout's text and looks.
struct MarkupTextValues {
    std::u16string text;
    std::u16string face;
    std::u16string size;  // the size list's text, such as "12"
    std::int32_t bold = 0, italic = 0;
    std::int32_t justification = 0;  // 0 left, 1 centre, 2 right
    std::uint32_t text_color = 0;
    double rotation = 0;  // degrees, 0 to 360
    std::int32_t outline = 0;
    std::int32_t rectangle = 0, circle = 0;  // callout shape
    std::int32_t background = 0;
    std::uint32_t background_color = 0x00FFFFFF;
    std::int32_t line_only = 0, arrow = 0;  // connecting line
    std::int32_t line_width = 2;            // 1 to 20
    std::uint32_t line_color = 0;
};

// "Text Stamp". The stamp list shows the default stamps, then the user's.
struct MarkupTextStampValues {
    std::u16string stamp;  // the chosen stamp (the current stamp text)
    std::u16string typed;  // a stamp typed in the list's edit, empty when none
    std::u16string face;
    std::u16string size;
    std::int32_t bold = 0, italic = 0;
    std::int32_t outline = 0, date = 0, time = 0;
    std::uint32_t text_color = 0;
    std::int32_t background = 0;
    std::uint32_t background_color = 0x00FFFFFF;
};

// "Symbol Atrributes" (the caption as the product has always spelt it).
struct MarkupSymbolAttrValues {
    std::int32_t transparent = 0;
};

// "Hyperlink Properties". The document path and the fragment fields have no
// control: they pass through unchanged.
struct MarkupHyperlinkValues {
    std::u16string id;    // the grobject identifier
    std::u16string name;  // the hotspot's name
    std::u16string url;   // the link target
    std::u16string viewer_behaviour = u"_blank";
    std::u16string screen_tip;
    std::u16string document_path;
    std::u16string fragment_behaviour;
    std::u16string fragment_object;
};

// "Formation Top Properties".
struct MarkupFormationTopValues {
    std::u16string name, measured_depth, vertical_depth;
};

// "Measurement Settings". The factor is computed on OK.
struct MarkupMeasurementValues {
    double first_value = 0, second_value = 0;  // 0 to 1000; the first above 0
    std::u16string first_unit, second_unit;
    std::int32_t arrowheads = 0;
    std::int32_t show_angle = 0;
    std::int32_t precision = 5;  // 0 to 10
    double factor = 1;           // result: second units per millimetre of picture
};

class MarkupDialogService {
public:
    virtual ~MarkupDialogService() = default;
    // Each shows its dialog on the values and answers true for OK, with the
    // values as the user left them; on Cancel the values are as given.
    virtual bool LineAttributes(MarkupLineAttrValues& values) = 0;
    virtual bool LineFillAttributes(MarkupLineFillAttrValues& values) = 0;
    virtual bool Text(MarkupTextValues& values) = 0;
    // `user_stamps` is the newline-separated list of the user's stamps; a
    // stamp typed in the dialog is appended to it on OK.
    virtual bool TextStamp(MarkupTextStampValues& values, std::u16string& user_stamps) = 0;
    virtual bool SymbolAttributes(MarkupSymbolAttrValues& values) = 0;
    virtual bool Hyperlink(MarkupHyperlinkValues& values) = 0;
    virtual bool FormationTop(MarkupFormationTopValues& values) = 0;
    virtual bool MeasurementSettings(MarkupMeasurementValues& values) = 0;
    // The system font dialog (screen fonts, effects) on a font and a colour.
    virtual bool ChooseFont(MarkupLogFont& font, std::uint32_t& color) = 0;
    // A message box with an OK button.
    virtual void Message(const std::u16string& text, const std::u16string& caption) = 0;
};
