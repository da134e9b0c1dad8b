// WebCGM fragments: the picture and the object a link or a host asks for
// ("pictid(p2).id(motor,view_context)", "pictseqno(3)", "sheet1.valve4").
#pragma once

#include <cstdint>
#include <string>

// Picture selector kinds.
enum : std::int32_t {
    QELVON_PICTSEL_NONE = 0,
    QELVON_PICTSEL_ID = 1,     // by picture id or name
    QELVON_PICTSEL_SEQNO = 2,  // by sequence number
};
// Object selector kinds.
enum : std::int32_t {
    QELVON_OBJSEL_NONE = 0,
    QELVON_OBJSEL_ID = 3,
    QELVON_OBJSEL_NAME = 4,
};
// Object behaviours (bits).
enum : std::int32_t {
    QELVON_BEHAVIOUR_VIEW_CONTEXT = 1,
    QELVON_BEHAVIOUR_HIGHLIGHT = 2,
    QELVON_BEHAVIOUR_HIGHLIGHT_ALL = 4,
};

struct PictureSelector {
    std::int32_t kind = QELVON_PICTSEL_NONE;
    std::u16string value;   // the id, name or number as text
    std::u16string value2;  // a second argument of the picture part (a link behaviour)
};

struct ObjectSelector {
    std::int32_t kind = QELVON_OBJSEL_NONE;
    std::u16string id;  // lower-case
    std::int32_t behaviour = 0;
};

// Fills both selectors from a fragment (the text after '#'). The fragment
// is read in lower case; both selectors are cleared first. A first argument
// ends at the first ',' or ')': a picture part whose first argument ends at
// ')' ends there (an object part may follow), and only one that ends at ','
// has a second argument.
void ParseFragment(const std::u16string& fragment, PictureSelector* picture, ObjectSelector* object);

// The picture a drawing or find run is to take for a selector: 0 with *name
// set for a picture id, the number of a sequence-number part, or `current`
// when the selector names no picture (no picture part, or an empty one).
std::int32_t qelvon_selected_picture(const PictureSelector& picture, std::int32_t current,
                                     std::u16string* name);
