// The rules of the markup dialogs that need no window: the lists they show,
// the links the hyperlink dialog makes, the measurement factor and the
// symbols folder. The Qt dialogs (markups/dialogs/) and the editing
// commands share them; tests check them without widgets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markups/markup_clipboard.h"
#include "markups/markup_dialogs.h"

// ---- text dialogs ----
// The size list: "8" to "72".
const std::vector<std::u16string>& MarkupFontSizes();
// The size list for a size text: the standard sizes, and the text appended
// when it is not among them (and not empty); *selected is its index.
std::vector<std::u16string> MarkupSizeList(const std::u16string& size, int* selected);
// The faces of the stamp dialog's font list; the first is where it starts.
const std::vector<std::u16string>& MarkupStampFaces();
// The connecting line: turning "Line only" (1) or "Arrow" (2) on turns the other off.
void MarkupSetConnector(int which, bool on, std::int32_t* line_only, std::int32_t* arrow);
// "Rectangle" (0) or "Circle" (1) clicked: it toggles and the other takes the opposite.
void MarkupToggleShape(int which, std::int32_t* rectangle, std::int32_t* circle);

// ---- stamps ----
// "Approved\nConfidential\nReceived\nReviewed\nRevised".
extern const char16_t* const kMarkupDefaultStamps;
// The lines of a newline-separated list (an empty last line is not one).
std::vector<std::u16string> MarkupSplitLines(std::u16string_view text);
// The stamp list: the default stamps, then the user's.
std::vector<std::u16string> MarkupStampList(const std::u16string& user_stamps);
// OK of the stamp dialog: a typed stamp becomes the chosen one and is appended
// to the user's list (after a newline when the list is not empty).
void MarkupStampDialogOk(MarkupTextStampValues& values, std::u16string& user_stamps);

// ---- hyperlinks ----
// The viewer behaviours and how the list shows them: "_blank" ("new window"),
// "_replace" ("same window").
extern const char16_t* const kMarkupBehaviours[2];
extern const char16_t* const kMarkupBehaviourTexts[2];
// The list index of a behaviour; 0 when it is not in the table.
int MarkupBehaviourIndex(const std::u16string& behaviour);
// The behaviour of a list index; the first for an index outside the table.
std::u16string MarkupBehaviourAt(int index);
// An empty screen tip takes the URL.
void MarkupHyperlinkSettleTip(MarkupHyperlinkValues& values);
// The longest path a link may name (the system's path limit).
constexpr std::size_t kMarkupMaxPath = 4096;
// The link from a document's folder to a chosen file: the file's path
// relative to the folder ("sub/b.cgm", "../other/c.cgm") when both lie below
// the same top folder, else the path as it is; empty when either is shorter
// than 2 or longer than the path limit, or the link would be. '/' separates
// folders; names compare as they stand.
std::u16string MakeLinkText(const std::u16string& folder, const std::u16string& path);
// Browse: the URL for a chosen file from the document path (the link from its
// folder when the path names one, else the chosen path).
std::u16string MarkupBrowseLink(const std::u16string& document_path, const std::u16string& chosen);
// The hotspot address of a link: the target, and "#name(object[,behaviour])"
// when the target ends in "cgm" (any case) and an object is named.
std::u16string MarkupHotspotAddress(const std::u16string& target, const std::u16string& object,
                                    const std::u16string& behaviour);

// ---- measurement ----
struct MarkupUnit {
    const char16_t* name;
    float millimetres;  // millimetres a unit
};
// "mm", "cm", "meters", "km", "inches", "feet", "miles", "cubits", "".
const std::vector<MarkupUnit>& MarkupUnits();
// The first list's units (the table's first seven) and the second's (also "cubits").
std::vector<std::u16string> MarkupFirstUnits();
std::vector<std::u16string> MarkupSecondUnits();
// Millimetres a unit of that name; a name not in the table counts as millimetres.
double MarkupMillimetresPerUnit(std::u16string_view unit);
// User units of the second unit a millimetre of picture: second / (mm per
// first unit x first). A first value that is not above 0 (or a result that
// is no finite number) gives 1, and a log line says so.
double MarkupMeasurementFactor(double first_value, std::u16string_view first_unit, double second_value);
// The dialog's ranges: values 0 to 1000, the first above 0, precision 0 to 10.
// Answers the message for the first value out of range, empty when all fit.
std::u16string MarkupMeasurementCheck(const MarkupMeasurementValues& values);
// The dialog's values from the settings, and the settings from the values.
MarkupMeasurementValues MarkupMeasurementFromSettings(const MarkupSettings& s);
void MarkupMeasurementToSettings(const MarkupMeasurementValues& v, MarkupSettings* s);

// ---- symbols ----
struct MarkupSymbolFile {
    std::string path;      // UTF-8
    std::u16string label;  // the title without a final "-t"
    bool icon = false;     // ".ico" (else ".bmp")
    bool tiled = false;    // a bitmap whose title ends in "-t"
};
// The "Symbols" folder beside the control's library.
std::string MarkupSymbolsFolder(const std::u16string& module_directory);
// The symbol files of a folder: regular files whose names end in ".ico" or
// ".bmp" (as written), in name order. *found is false when the folder cannot
// be read.
std::vector<MarkupSymbolFile> MarkupScanSymbols(const std::string& folder, bool* found);
// "[273]: Unable to find Symbols directory".
extern const char16_t* const kMarkupNoSymbolsText;
