// Making markups permanent in a CGM document: the picture the document shows
// is reopened through the CGM writer's append mode and every markup of an
// editor is written after its body as one application-structure layer
// "markups" (named after the user), so that any CGM reader shows them.
#pragma once

#include <string>
#include <vector>

#include "control/save/copies/copy_to_cgm.h"

class CMarkupTool;
class MarkupHost;
struct cgmlib_context;

// The marker the metafile description carries once markups were appended.
extern const char16_t* const kAppendMarker;  // "\"Appended by Rovik\""

// What the CGM copies read of the editor's markups: the fonts of the text
// and measurement markups (their font indices are written through the
// records) and the symbols' bitmaps. `bitmaps` holds the bitmap views the
// records point to.
std::vector<CgmCopyMarkup> CgmCopyMarkupsOf(CMarkupTool& tool, std::vector<CgmCopyBitmap>* bitmaps);

class CAppendMarkups {
public:
    CAppendMarkups() = default;
    virtual ~CAppendMarkups();
    CAppendMarkups(const CAppendMarkups&) = delete;
    CAppendMarkups& operator=(const CAppendMarkups&) = delete;

    // Writes `output` (UTF-16 paths) as a copy of the CGM `source` with the
    // markups of `tool` made permanent in the picture the
    // host shows (`PictureNumber`). With `output` the same
    // path as `source` the new document is written to a file made
    // exclusively in the document's folder and renamed over the document
    // only when every element and the close succeeded. 0 written; 1 when
    // nothing was (the source cannot be appended to, a write failed), with
    // a message in `*message`; the source (and any earlier output) stay as
    // they were.
    int Append(MarkupHost& host, const std::u16string& source, const std::u16string& output,
               CMarkupTool& tool, std::u16string* message = nullptr);

private:
    cgmlib_context* context_ = nullptr;
};

// The logged-on user's name as 8-bit text (at most 512 bytes), empty when none can be had.
std::string AppendLayerName();
