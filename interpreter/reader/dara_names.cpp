// Names of the elements and texts of the status codes, for messages.
#include <cstdio>

#include "interpreter/reader/dara_reader.h"

namespace {

constexpr const char* kClass0Names[] = {
    "UNKNOWN CLASS 0 ELEMENT",
    "BEGIN METAFILE",
    "END METAFILE",
    "BEGIN PICTURE",
    "BEGIN PICTURE BODY",
    "END PICTURE",
    "BEGIN SEGMENT",
    "END SEGMENT",
    "BEGIN FIGURE",
    "END FIGURE",
    "UNUSED CLASS 1 ELEMENT",
    "UNUSED CLASS 1 ELEMENT",
    "UNUSED CLASS 1 ELEMENT",
    "BEGIN PROTECTION REGION",
    "END PROTECTION REGION",
    "BEGIN COMPOUND LINE",
    "END COMPOUND LINE",
    "BEGIN COMPOUND TEXT PATH",
    "END COMPOUND TEXT PATH",
    "BEGIN TILE ARRAY",
    "END TILE ARRAY",
};
constexpr const char* kClass1Names[] = {
    "UNKNOWN CLASS 1 ELEMENT",
    "METAFILE VERSION",
    "METAFILE DESCRIPTION",
    "VDC TYPE",
    "INTEGER PRECISION",
    "REAL PRECISION",
    "INDEX PRECISION",
    "COLOUR PRECISION",
    "COLOUR INDEX PRECISION",
    "MAXIMUM COLOUR INDEX",
    "COLOUR VALUE EXTENT",
    "METAFILE ELEMENT LIST",
    "METAFILE DEFAULTS REPLACEMENT",
    "FONT LIST",
    "CHARACTER SET LIST",
    "CHARACTER CODING ANNOUNCER",
    "NAME PRECISION",
    "MAXIMUM VDC EXTENT",
    "SEGMENT PRIORITY EXTENT",
    "COLOUR MODEL",
    "COLOUR CALIBRATION",
    "FONT PROPERITES",
    "GLYPH MAPPING",
    "SYMBOL LIBRARY LIST",
};
constexpr const char* kClass2Names[] = {
    "UNKNOWN CLASS 2 ELEMENT",
    "SCALING MODE",
    "COLOUR SELECTION MODE",
    "LINE WIDTH SPECIFICATION MODE",
    "MARKER SIZE SPECIFICATION MODE",
    "EDGE WIDTH SPECIFICATION MODE",
    "VDC EXTENT",
    "BACKGROUND COLOUR",
    "DEVICE VIEWPORT",
    "DEVICE VIEWPORT SPECIFICATION MODE",
    "DEVICE VIEWPORT MAPPING",
    "LINE REPRESENTATION",
    "MARKER REPRESENTATION",
    "TEXT REPRESENTATION",
    "FILL REPRESENTATION",
    "EDGE REPRESENTATION",
    "INTERIOR STYLE SPECIFICATION MODE",
    "LINE AND EDGE TYPE DEFINITION",
    "HATCH STYLE DEFINITION",
    "GEOMETRIC PATTERN DEFINITION",
};
constexpr const char* kClass3Names[] = {
    "UNKNOWN CLASS 3 ELEMENT",
    "VDC INTEGER PRECISION",
    "VDC REAL PRECISION",
    "AUXILIARY COLOUR",
    "TRANSPARENCY",
    "CLIP RECTANGLE",
    "CLIP INDICATOR",
    "LINE CLIPPING MODE",
    "MARKER CLIPPING MODE",
    "EDGE CLIPPING MODE",
    "NEW REGION",
    "SAVE PRIMITIVE CONTEXT",
    "RESTORE PRIMITIVE CONTEXT",
    "UNUSED CLASS 3 ELEMENT",
    "UNUSED CLASS 3 ELEMENT",
    "UNUSED CLASS 3 ELEMENT",
    "UNUSED CLASS 3 ELEMENT",
    "PROTECTION REGION INDICATOR",
    "GENERALIZED TEXT PATH MODE",
    "MITRE LIMIT",
    "TRANSPARENT CELL COLOUR",
};
constexpr const char* kClass4Names[] = {
    "UNKNOWN CLASS 4 ELEMENT",
    "POLYLINE",
    "DISJOINT POLYLINE",
    "POLYMARKER",
    "TEXT",
    "RESTRICTED TEXT",
    "APPEND TEXT",
    "POLYGON",
    "POLYGON SET",
    "CELL ARRAY",
    "GENERALIZED DRAWING PRIMITIVE",
    "RECTANGLE",
    "CIRCLE",
    "CIRCULAR ARC 3-POINT",
    "CIRCULAR ARC 3-POINT CLOSED",
    "CIRCULAR ARC ARC-CENTRE",
    "CIRCULAR ARC ARC-CENTRE CLOSE",
    "ELLIPSE",
    "ELLIPTICAL ARC",
    "ELLIPTICAL ARC CLOSE",
    "CIRCULAR ARC CENTRE REVERSED",
    "CONNECTING EDGE",
    "HYPERBOLIC ARC",
    "PARABOLIC ARC",
    "NON-UNIFORM B-SPLINE",
    "NON-UNIFORM RATIONAL B-SPLINE",
    "POLYBEZIER",
    "POLYSYMBOL",
    "BITONAL TILE",
    "TILE",
};
constexpr const char* kClass5Names[] = {
    "UNKNOWN CLASS 5 ELEMENT",
    "LINE BUNDLE INDEX",
    "LINE TYPE",
    "LINE WIDTH",
    "LINE COLOUR",
    "MARKER BUNDLE INDEX",
    "MARKER TYPE",
    "MARKER SIZE",
    "MARKER COLOUR",
    "TEXT BUNDLE INDEX",
    "TEXT FONT INDEX",
    "TEXT PRECISION",
    "CHARACTER EXPANSION FACTOR",
    "CHARACTER SPACING",
    "TEXT COLOUR",
    "CHARACTER HEIGHT",
    "CHARACTER ORIENTATION",
    "TEXT PATH",
    "TEXT ALIGNMENT",
    "CHARACTER SET INDEX",
    "ALTERNATE CHARACTER SET INDEX",
    "FILL BUNDLE INDEX",
    "INTERIOR STYLE",
    "FILL COLOUR",
    "HATCH INDEX",
    "PATTERN INDEX",
    "EDGE BUNDLE INDEX",
    "EDGE TYPE",
    "EDGE WIDTH",
    "EDGE COLOUR",
    "EDGE VISIBILITY",
    "FILL REFERENCE POINT",
    "PATTERN TABLE",
    "PATTERN SIZE",
    "COLOUR TABLE",
    "ASPECT SOURCE FLAGS",
    "PICK IDENTIFIER",
    "LINE CAP",
    "LINE JOIN",
    "LINE TYPE CONTINUATION",
    "LINE TYPE INITIAL OFFSET",
    "TEXT SCORE TYPE",
    "RESTRICTED TEXT TYPE",
    "INTERPOLATED INTERIOR",
    "EDGE CAP",
    "EDGE JOIN",
    "EDGE TYPE CONTINUATION",
    "EDGE TYPE INITIAL OFFSET",
    "SYMBOL LIBRARY INDEX",
    "SYMBOL COLOUR",
    "SYMBOL SIZE",
    "SYMBOL ORIENTATION",
};
constexpr const char* kClass6Names[] = {
    "UNKNOWN CLASS 6 ELEMENT",
    "ESCAPE",
};
constexpr const char* kClass7Names[] = {
    "UNKNOWN CLASS 7 ELEMENT",
    "MESSAGE",
    "APPLICATION DATA",
};
constexpr const char* kClass8Names[] = {
    "UNKNOWN CLASS 8 ELEMENT", "COPY SEGMENT",         "INHERITANCE FILTER",       "CLIP INHERITANCE",
    "SEGMENT TRANSFORMATION",  "SEGMENT HIGHLIGHTING", "SEGMENT DISPLAY PRIORITY", "SEGMENT PICK PRIORITY",
};

struct NameList {
    const char* const* names;
    int count;
};

constexpr NameList kNames[] = {
    {kClass0Names, sizeof(kClass0Names) / sizeof(kClass0Names[0])},
    {kClass1Names, sizeof(kClass1Names) / sizeof(kClass1Names[0])},
    {kClass2Names, sizeof(kClass2Names) / sizeof(kClass2Names[0])},
    {kClass3Names, sizeof(kClass3Names) / sizeof(kClass3Names[0])},
    {kClass4Names, sizeof(kClass4Names) / sizeof(kClass4Names[0])},
    {kClass5Names, sizeof(kClass5Names) / sizeof(kClass5Names[0])},
    {kClass6Names, sizeof(kClass6Names) / sizeof(kClass6Names[0])},
    {kClass7Names, sizeof(kClass7Names) / sizeof(kClass7Names[0])},
    {kClass8Names, sizeof(kClass8Names) / sizeof(kClass8Names[0])},
};

struct ErrorText {
    long code;
    const char* text;
};

constexpr ErrorText kErrors[] = {
    {0, "NO_ERROR"},
    {1, "improper state: should be GKCL"},
    {2, "improper state: should be GKOP"},
    {3, "improper state: should be WSAC"},
    {4, "improper state: should be SGOP"},
    {5, "improper state: should be WSAC or SGOP"},
    {6, "improper state: should be WSOP or WSAC"},
    {7, "improper state: should be WSOP, WSAC, or SGOP"},
    {8, "improper state: should be GKOP, WSOP, WSAC, or SGOP "},
    {9, "figure is already open"},
    {10, "figure is not open"},
    {20, "specified workstation identifier is invalid"},
    {21, "specified connection identifier is invalid"},
    {22, "specified workstation type is invalid"},
    {23, "specified workstation type does not exist"},
    {24, "specified workstation is open"},
    {25, "specified workstation is not open"},
    {26, "specified workstation cannot be opened"},
    {27, "workstation independent segment storage is not open"},
    {28, "workstation independent segment storage is already open"},
    {29, "specified workstation is active"},
    {30, "specified workstation is not active"},
    {32, "specified workstation is not of category mo"},
    {33, "specified workstation is of category mi"},
    {34, "specified workstation is not of category mi"},
    {35, "specified workstation is of category input"},
    {36, "specified workstation is workstation independent segment storage"},
    {38, "specified workstation is neither of category input nor of category outin"},
    {50, "transformation number is invalid"},
    {51, "rectangle definition is invalid"},
    {52, "viewport is not within the normalized device coordinate unit square"},
    {53, "workstation window is not within the normalized device coordinate unit square"},
    {54, "workstation viewport is not within the display space"},
    {60, "polyline index is invalid"},
    {63, "linetype is less than or equal to zero"},
    {65, "linewidth scale factor less than zero"},
    {66, "polymarker index is invalid"},
    {69, "marker type is less than or equal to zero"},
    {72, "text index is invalid"},
    {75, "text font is equal to zero"},
    {77, "character expansion factor is less than or equal to zero"},
    {78, "character height is less than or equal to zero"},
    {79, "length of character up vector is zero"},
    {80, "fill area index is invalid"},
    {84, "style (pattern or hatch) index is less than or equal to zero"},
    {87, "pattern size value is not positive"},
    {91, "dimensions of color array are invalid"},
    {92, "color index is less than zero"},
    {93, "color index is invalid"},
    {96, "color is outside range zero to one inclusive"},
    {100, "number of points is invalid"},
    {101, "invalid code in string"},
    {102, "GDP identifier is invalid"},
    {103, "content of GDP data record is invalid"},
    {104, "unable to generate the specified GDP"},
    {120, "specified segment name is invalid"},
    {121, "specified segment name is already in use"},
    {122, "specified segment does not exist"},
    {124, "specified segment does not exist in WISS"},
    {160, "item type is not allowed for user items"},
    {161, "item length is invalid"},
    {162, "no item is left in CGM input"},
    {163, "metafile item is invalid"},
    {165, "content of item data record is invalid for the specified item type"},
    {166, "maximum item data record length is invalid"},
    {167, "user item cannot be interpreted"},
    {168, "specified function is not supported in this level of CGM"},
    {180, "specified function is not supported"},
    {182, "contents of escape data record are invalid"},
    {300, "storage overflow has occurred in CGM"},
    {301, "out of memory: an element needs more storage than can be had"},
    {302, "input/output error has occurred while reading"},
    {303, "input/output error has occurred while writing"},
    {304, "input/output error has occurred while sending data to a workstation"},
    {305, "input/output error has occurred while receiving data from a workstation"},
    {306, "input/output error has occurred during program library management"},
    {307, "input/output error has occurred while reading workstation description table"},
    {308, "arithmetic error has occurred"},
};

char g_unknown_error[64];

}  // namespace

void dara_element_name(int cls, int id, const char** name) {
    if (!name) return;
    if (cls < 0 || cls >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
        *name = "See ANSI/ISO Standard, bad class value";
        return;
    }
    const NameList& list = kNames[cls];
    *name = (id > 0 && id < list.count) ? list.names[id] : list.names[0];
}

void dara_error_text(long code, const char** text) {
    if (!text) return;
    for (const ErrorText& e : kErrors) {
        if (e.code == code) {
            *text = e.text;
            return;
        }
    }
    std::snprintf(g_unknown_error, sizeof g_unknown_error, "error %ld unknown - see ANSI/ISO standard", code);
    *text = g_unknown_error;
}
