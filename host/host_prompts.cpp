// The command prompts: one table of texts, read by the menus and the toolbar.
#include "host/host_prompts.h"

#include <QAction>
#include <QString>

#include <algorithm>
#include <iterator>

#include "host/host_commands.h"

namespace {

// Looks up the two-part prompt text of a command in a fixed table and splits it for display. The
// table is ordered by id, so the lookup is a binary search, and the status and tip functions both
// start from that lookup and cut the text at its line breaks. The function that fills in an action
// reads the command id from the action's data, checks that the table knows it, then sets the two
// pieces. Nothing here changes after compile time, so the lookups can be made in any order.
struct prompt {
    int id;
    // Status prompt, line break, tip. An entry without a line break, such as "Tiff Quantize", has
    // a status prompt and no tip.
    const char* text;
};

// Sorted by id.
constexpr prompt kPrompts[] = {
    {ID_PAN_MODE, "Pan mode\nPan mode"},
    {ID_ZOOM_MODE, "Zoom selection mode\nZoom mode"},
    {ID_SCALE_FIT, "Scale picture to fit window\nScale to fit"},
    {ID_LOCK_WINDOWS, "Lock functions eg. scroll, zoom for all windows\nLock window functions"},
    {ID_SCALE_WIDTH, "Scale picture width to fit window\nScale to width"},
    {ID_SCALE_HEIGHT, "Scale picture height to fit window\nScale to height"},
    {ID_SCALE_100, "Scale picture to 100%\nScale to 100%"},
    {ID_ZOOM_IN, "Zoom in\nZoom in"},
    {ID_ZOOM_OUT, "Zoom out\nZoom out"},
    {ID_NEW_COMPOSITE, "Create a new Composite window\nNew Composite window"},
    {ID_MARKUP_SELECT, "Selects markup to move or delete\nSelects markup"},
    {ID_REFRESH, "Refresh\nRefresh"},
    {ID_CROP, "Crop picture to selected area\nCrop picture"},
    {ID_MARKUP_LINE, "Draw Line\nDraw Line"},
    {ID_MARKUP_RECTANGLE, "Draw Rectangle\nDraw Rectangle"},
    {ID_MARKUP_TEXT, "Draw Text\nDraw Text"},
    {ID_MARKUP_ARROW, "Draw Arrow\nDraw Arrow"},
    {ID_MARKUP_ELLIPSE, "Draw Ellipse\nDraw Ellipse"},
    {ID_MARKUP_POLYLINE, "Draw Polyline\nDraw Polyline"},
    {ID_MARKUP_SYMBOLS, "Draw Symbols\nDraw Symbols"},
    {ID_SAVE_MARKUPS, "Save current markups to file\nSave Markup File"},
    {ID_MARKUP_POLYGON, "Draw Filled Polygon\nDraw Polygon"},
    {ID_RESTORE_MARKUPS, "Restore markups from a file\nOpen Markup File"},
    {ID_SELECT_RECTANGLE, "Select rectangular area to copy or print\nSelect rectangle"},
    {ID_SELECT_SECTION, "Select section to copy or print\nSelect section"},
    {ID_DELETE_MARKUPS, "Delete all Markups\nDelete all Markups"},
    {ID_ROTATION_0, "No rotation"},
    {ID_ROTATION_LEFT, "Rotate the view 90 degrees left\nRotate left 90"},
    {ID_ROTATION_180, "Rotate the view 180 degrees\nRotate 180"},
    {ID_ROTATION_RIGHT, "Rotate the view 90 degrees right\nRotate right 90"},
    {ID_ROTATE_LEFT_90, "Rotate left 90 degrees (counter-clockwise)\nRotate left 90"},
    {ID_ROTATE_RIGHT_90, "Rotate right 90 degrees (clockwise)\nRotate right 90"},
    {ID_ZOOM_COMBO, "Zoom factor in percent(select value)\nZoom factor"},
    {ID_COPY_TO_COMPOSITE, "Copy to Composite Window\nCopy to Composite Window"},
    {ID_SHOW_HOTSPOTS, "Show or hide all hotspots\nShow or Hide all hotspots"},
    {ID_COLOR_MANAGEMENT, "Color Management\nColor Management"},
    {ID_MEASUREMENT, "Measurement\nMeasurement"},
    {ID_MEASUREMENT_SETTINGS, "Measurement Settings\nMeasurement Settings"},
    {ID_ADD_GUIDE, "Add Guide Line\nAdd Guide Line\n"},
    {ID_TIFF_QUANTIZE, "Tiff Quantize"},
    {ID_TIFF_DISK_MODE, "Tiff Disk Mode"},
    {ID_TIFF_HIRES_SCROLL, "High resolution Tiff Scrolling Optimization"},
    {ID_HYPERLINK, "Transform selected markup to hyperlink\nTransform markup to hyperlink"},
    {ID_FORMATION_TOP, "Formation top annotation\nFormation top annotation"},
    {ID_GUIDE_SETTINGS, "Guide Settings\nGuide Settings"},
    {ID_RESET_DEFAULTS, "Resets all defaults"},
    {ID_NAVIGATOR, "Navigator Window\nNavigator Window"},
    {ID_FILE_OPEN, "Open file\nOpen"},
    {ID_FILE_CLOSE, "Close file\nClose"},
    {ID_FILE_SAVE, "Save the active document\nSave"},
    {ID_FILE_SAVE_AS, "Save file with a new name\nSave As"},
    {ID_FILE_PRINT, "Print file\nPrint"},
    {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
    {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
    {ID_EDIT_UNDO, "Undo the last action\nUndo"},
    {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_HELP, "Help\nHelp"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
};

// The binary search below misses entries when the order is broken, so a row added in the wrong
// place stops the build. Equal ids would pass this check, and the lookup would then return the
// first of them.
static_assert(std::is_sorted(std::begin(kPrompts), std::end(kPrompts),
                             [](const prompt& a, const prompt& b) { return a.id < b.id; }),
              "the prompt table is sorted by id");

}  // namespace

const char* host_command_prompt(int id) {
    // Finds the first entry whose id is not less than the wanted one, which is the next higher
    // entry when the id is absent.
    const auto* at = std::lower_bound(std::begin(kPrompts), std::end(kPrompts), id,
                                      [](const prompt& p, int want) { return p.id < want; });
    // The end test must come before the id is read, because an id above the last entry gives the
    // end position.
    return at != std::end(kPrompts) && at->id == id ? at->text : nullptr;
}

std::string host_prompt_status(int id) {
    const char* text = host_command_prompt(id);
    if (!text) return {};
    const std::string all(text);
    // Without a line break find returns npos, and substr then takes the whole text.
    return all.substr(0, all.find('\n'));
}

std::string host_prompt_tip(int id) {
    const char* text = host_command_prompt(id);
    if (!text) return {};
    const std::string all(text);
    const std::size_t first = all.find('\n');
    // This return also keeps first + 1 below from wrapping round to 0, which would hand back the
    // status prompt as the tip.
    if (first == std::string::npos) return {};
    const std::size_t next = all.find('\n', first + 1);
    // For "Open file\nOpen" first is 9 and next is npos, so the rest, "Open", is the tip. For "Add
    // Guide Line\nAdd Guide Line\n" first is 14 and next is 29, so 14 characters are taken and the
    // closing line break is left out.
    return all.substr(first + 1, next == std::string::npos ? std::string::npos : next - first - 1);
}

void host_apply_prompt(QAction* action) {
    // An action without data would convert to id 0, so it is turned away before the conversion.
    if (!action || !action->data().isValid()) return;
    const int id = action->data().toInt();
    if (!host_command_prompt(id)) return;
    action->setStatusTip(QString::fromStdString(host_prompt_status(id)));
    const std::string tip = host_prompt_tip(id);
    // A prompt without a tip leaves the action's tooltip alone. Setting an empty one would replace
    // what the action already shows.
    if (!tip.empty()) action->setToolTip(QString::fromStdString(tip));
}
