// The whole-file copy of Save As: a CGM document, or a TIFF document of one
// page in any compression but old-style JPEG, is copied byte for byte; any
// other TIFF is copied page by page through libtiff with its tags, its
// compression and the Software "Tavrin Software Technology" (old-style JPEG
// pages are written anew: one sample LZW, three samples JPEG in RGB).
#pragma once

#include <string>

// What became of a copy.
enum FileCopyStatus {
    kFileCopyWhole = 0,
    kFileCopyNotOpened = 1,    // a file did not open; "Unable to open %s" (caption "Save As") was shown
    kFileCopyReadFailed = 2,   // the document could not be read or copied whole (nothing shown)
    kFileCopyWriteFailed = 3,  // the copy could not be written (nothing shown)
};

// Copies `source` into `work` (a file the caller made and saves from);
// `shown` names the destination in messages. Answers kFileCopyWhole when the
// copy is whole; after any failure or an early stop, the status that says
// which step failed. Only an open failure is shown here; the others are
// logged, and the caller says what they mean for the user.
int CopyFileForSave(const std::string& source, const std::string& work, const std::string& shown,
                    bool tiff_document);
