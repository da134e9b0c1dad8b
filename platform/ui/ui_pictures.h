// The 16 x 16 pictures of the toolbar buttons, drawn in code, shared by the
// viewer control's toolbars and the desktop program's toolbar: each program
// maps its own command ids onto these pictures.
#pragma once

class QIcon;
class QImage;

enum ui_picture : int {
    UI_PICTURE_NONE = 0,  // an empty (transparent) picture
    UI_PICTURE_OPEN,
    UI_PICTURE_CLOSE,
    UI_PICTURE_SAVE,
    UI_PICTURE_PRINT,
    UI_PICTURE_SCALE_FIT,
    UI_PICTURE_SCALE_WIDTH,
    UI_PICTURE_SCALE_HEIGHT,
    UI_PICTURE_SCALE_100,
    UI_PICTURE_ZOOM_MODE,
    UI_PICTURE_ZOOM_IN,
    UI_PICTURE_ZOOM_OUT,
    UI_PICTURE_PAN_MODE,
    UI_PICTURE_PREVIOUS,
    UI_PICTURE_NEXT,
    UI_PICTURE_CROP,
    UI_PICTURE_SHOW_HOTSPOTS,
    UI_PICTURE_ROTATE_LEFT,
    UI_PICTURE_ROTATE_RIGHT,
    UI_PICTURE_COPY,
    UI_PICTURE_PASTE,
    UI_PICTURE_UNDO,
    UI_PICTURE_SELECT_RECTANGLE,
    UI_PICTURE_SELECT_SECTION,
    UI_PICTURE_SELECT_MARKUP,
    UI_PICTURE_LINE,
    UI_PICTURE_RECTANGLE,
    UI_PICTURE_TEXT,
    UI_PICTURE_ARROW,
    UI_PICTURE_ELLIPSE,
    UI_PICTURE_POLYGON,
    UI_PICTURE_POLYLINE,
    UI_PICTURE_SYMBOLS,
    UI_PICTURE_MEASUREMENT,
    UI_PICTURE_FORMATION_TOP,
    UI_PICTURE_HYPERLINK,
    UI_PICTURE_PASTE_PICTURE,
    UI_PICTURE_SAVE_MARKUPS,
    UI_PICTURE_RESTORE_MARKUPS,
    UI_PICTURE_COLOR_MANAGEMENT,
    UI_PICTURE_COUNT  // one past the last picture
};

// The picture as a 16 x 16 ARGB image (transparent where nothing is drawn);
// an id outside the list gives an empty picture. Needs a QGuiApplication
// (a few pictures are letters).
QImage ui_button_image(ui_picture picture);
// The same as an icon for a button or an action.
QIcon ui_button_icon(ui_picture picture);
