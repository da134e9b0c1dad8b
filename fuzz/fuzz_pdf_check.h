// A written PDF read back through qpdf's library, in a unit of its own: qpdf's
// headers are compiled as C++17 (clang 14 with the C++20 library refuses
// them).
#pragma once

#include <string>

// Whether the PDF at `path` parses (every object read and every stream decoded, no warning) and its
// link annotations only hold URI actions to http, https, mailto or "#" addresses written in URI
// characters; else false with the reason.
bool fuzz_pdf_sound(const std::string& path, std::string* why);
