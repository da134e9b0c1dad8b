// The control's dispatch map and event map. A member's DISPID is its
// position counted from 1, except the three stock members at the end.
#include "control/object/qelvon_members.h"

namespace {

// These short names keep a table row on one line. A property row gives its value type in the
// fourth column and its index types in the braces: Option (26) is a VT_I4 that takes one VT_I4
// index, while PictureNum (1) has empty braces and takes none.
constexpr com_member_kind P = COM_MEMBER_PROPERTY;
// A method row uses the fourth column for its result, VT_EMPTY when there is none, and the braces
// for its arguments in order: PrintAt (18) takes a VT_BOOL, a VT_R4 and a VT_I4 and answers a
// VT_BOOL.
constexpr com_member_kind M = COM_MEMBER_METHOD;
// The kind is what separates events from members, because their DISPIDs overlap: 1 is both
// PictureNum and OnMouseOverObject, and 13 is both HighlightObject and OnPreScroll. A search by
// DISPID has to compare the kind as well, or it meets the member row first and takes it for the
// event.
constexpr com_member_kind E = COM_MEMBER_EVENT;
// Marks a read-only property in the optional last column. Rows that leave it out take the field's
// default, so a new read-only property needs RO written out: ZoomFactor (36) has it,
// PictureRotation (10) does not.
constexpr bool RO = true;

}  // namespace

// The DISPIDs are written out in the rows and again in QelvonDispid and QelvonEventId, and nothing
// here compares the two, so a changed number must be changed in both: FileName is 48 here and in
// DISPID_FileName. Hosts may keep a number instead of a name, so existing rows must hold on to
// theirs. A new member takes the next free number, 54, and goes just before ReadyState, which
// keeps position and DISPID equal.
const com_member_table& qelvon_member_table() {
    static const com_member_table table = {u"_DQelvon",
                                           {
                                               {u"PictureNum", 1, P, VT_I4, {}},
                                               {u"CgmPath", 2, P, VT_BSTR, {}},
                                               {u"Viewport", 3, P, VT_BSTR, {}},
                                               {u"NumberObjects", 4, P, VT_I4, {}, RO},
                                               {u"ToolbarMode", 5, P, VT_I4, {}, RO},
                                               {u"NumberMarkups", 6, P, VT_I4, {}},
                                               {u"LineColor", 7, P, VT_I4, {}},
                                               {u"TextColor", 8, P, VT_I4, {}},
                                               {u"PrintScale", 9, P, VT_I4, {}},
                                               {u"PictureRotation", 10, P, VT_R4, {}},
                                               {u"PrintSetup", 11, M, VT_BOOL, {}},
                                               {u"SaveMarkups", 12, M, VT_BOOL, {VT_I4}},
                                               {u"HighlightObject", 13, M, VT_BOOL, {VT_BSTR}},
                                               {u"Zoom", 14, M, VT_EMPTY, {VT_BSTR}},
                                               {u"Page", 15, M, VT_EMPTY, {VT_BSTR}},
                                               {u"ShowHideToolbar", 16, M, VT_EMPTY, {}},
                                               {u"Markup", 17, M, VT_EMPTY, {VT_I4}},
                                               {u"PrintAt", 18, M, VT_BOOL, {VT_BOOL, VT_R4, VT_I4}},
                                               {u"CopyTo", 19, M, VT_BSTR, {VT_I4}},
                                               {u"Edit", 20, M, VT_EMPTY, {VT_I4}},
                                               {u"FileSaveAs", 21, M, VT_BSTR, {VT_BOOL, VT_BOOL, VT_I4}},
                                               {u"Print", 22, M, VT_EMPTY, {}},
                                               {u"ScrollTo", 23, M, VT_I4, {VT_I4, VT_I4}},
                                               {u"Dialogs", 24, M, VT_BOOL, {VT_I4}},
                                               {u"ResetDefaults", 25, M, VT_EMPTY, {}},
                                               {u"Option", 26, P, VT_I4, {VT_I4}},
                                               {u"HAlign", 27, P, VT_I4, {}},
                                               {u"VAlign", 28, P, VT_I4, {}},
                                               {u"Mapping", 29, P, VT_I4, {}},
                                               {u"ZoomPanMode", 30, P, VT_I4, {}},
                                               {u"ObjectId", 31, P, VT_BSTR, {VT_I4}, RO},
                                               {u"ConfigToolbar", 32, P, VT_BSTR, {}},
                                               {u"ConfigMenu", 33, P, VT_BSTR, {}},
                                               {u"ConfigMarkups", 34, P, VT_BOOL, {}},
                                               {u"ScrollPos", 35, P, VT_I4, {VT_I4}, RO},
                                               {u"ZoomFactor", 36, P, VT_R4, {}, RO},
                                               {u"PictureSize", 37, P, VT_BSTR, {}, RO},
                                               {u"VersionInfo", 38, P, VT_BSTR, {}, RO},
                                               {u"PictureName", 39, P, VT_BSTR, {}, RO},
                                               {u"DeletePicture", 40, M, VT_I4, {VT_I4}},
                                               {u"ClearAllHighlight", 41, M, VT_EMPTY, {}},
                                               {u"ObjectNameById", 42, P, VT_BSTR, {VT_BSTR}, RO},
                                               {u"FillColor", 43, P, VT_I4, {}},
                                               {u"LineWidth", 44, P, VT_I4, {}},
                                               {u"LineType", 45, P, VT_I4, {}},
                                               {u"TextSize", 46, P, VT_I4, {}},
                                               {u"SaveMarkupsToFile", 47, M, VT_EMPTY, {VT_I4, VT_BSTR}},
                                               {u"FileName", 48, P, VT_BSTR, {}},
                                               {u"PictureExtent", 49, P, VT_BSTR, {}, RO},
                                               {u"Vdc", 50, P, VT_BSTR, {VT_I4, VT_I4}, RO},
                                               {u"Client", 51, P, VT_BSTR, {VT_R8, VT_R8}, RO},
                                               {u"NumberPictures", 52, P, VT_I4, {}, RO},
                                               {u"MarkupsModified", 53, P, VT_BOOL, {}, RO},
                                               {u"ReadyState", -525, P, VT_I4, {}, RO},
                                               {u"Refresh", -550, M, VT_EMPTY, {}},
                                               {u"About", -552, M, VT_EMPTY, {}},
                                               // The second name of -552 (the name containers read).
                                               {u"AboutBox", -552, M, VT_EMPTY, {}},
                                               // Events.
                                               {u"OnMouseOverObject", 1, E, VT_EMPTY, {VT_BSTR, VT_BSTR}},
                                               {u"OnClickObject", 2, E, VT_EMPTY, {VT_BSTR, VT_BSTR}},
                                               {u"OnUserZoom", 3, E, VT_EMPTY, {VT_BSTR}},
                                               {u"OnUserPage", 4, E, VT_EMPTY, {VT_BSTR}},
                                               {u"OnUserPan", 5, E, VT_EMPTY, {}},
                                               {u"OnUserScroll", 6, E, VT_EMPTY, {VT_I4, VT_I4}},
                                               {u"OnBeginDraw", 7, E, VT_EMPTY, {}},
                                               {u"OnEndDraw", 8, E, VT_EMPTY, {}},
                                               {u"OnLButtonDown", 9, E, VT_EMPTY, {VT_I4, VT_I4}},
                                               {u"OnLButtonUp", 10, E, VT_EMPTY, {VT_I4, VT_I4}},
                                               {u"OnMouseMove", 11, E, VT_EMPTY, {VT_I4, VT_I4}},
                                               {u"OnKeyUp", 12, E, VT_EMPTY, {VT_I2, VT_I2}},
                                               {u"OnPreScroll", 13, E, VT_EMPTY, {VT_I4, VT_I4}},
                                               {u"ReadyStateChange", -609, E, VT_EMPTY, {VT_I4}},
                                           }};
    // The table is built once, on the first call, and C++ makes that first call thread-safe; later
    // calls return the same constant object, so callers can keep the reference. It holds 57 member
    // rows and then 14 event rows. kQelvonMemberCount is 56 because About and AboutBox share -552,
    // so that constant counts distinct DISPIDs and is one less than the index of the first event
    // row.
    return table;
}
