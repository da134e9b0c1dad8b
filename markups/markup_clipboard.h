// The clipboard types of the markups, named once for the control and the
// desktop program: the private format of copied markups (the MIME type under
// which the clipboard carries exactly their archive bytes) and the two names
// under which an enhanced metafile arrives.
#pragma once

inline constexpr const char* kMarkupClipboardMime = "application/x-rovik";
inline constexpr const char* kMarkupEmfMimeTypes[2] = {"image/x-emf", "image/emf"};
