// Where a program finds the data files that come with it. The folders are
// worked out from where the running program or library lies, never from
// where it was built, so that an installed tree works wherever it was put
// (`cmake --install` to any prefix, a package unpacked anywhere) and the
// build tree works the same way:
//
//   PREFIX/bin/                  the tools, and the lumbrelpro link
//   PREFIX/lib/lumbrel/          lumbrelpro and libqelvondun.so
//   PREFIX/share/lumbrel/fonts/  the stroke fonts
//   build/bin/, build/tools/     the programs of the build tree
//   build/fonts/                 the build's stroke fonts
#pragma once

#include <string>

// The folder of the running program (`/proc/self/exe`, links resolved),
// without a trailing '/'; empty when it cannot be read.
std::string dara_program_folder();

// The stroke-font folder for a program or library that lies in `folder`: the
// first of `folder/../share/lumbrel/fonts`, `folder/../../share/lumbrel/fonts`
// and `folder/../fonts` that is a folder, without "." and ".." parts. Empty
// when none is, when `folder` is empty or not absolute, or when the folder
// found holds a ';' (font paths are ';'-separated lists).
std::string dara_stroke_font_folder(const std::string& folder);
