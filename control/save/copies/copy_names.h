// File names of copies: the numbered default name of Save As and CopyTo.
#pragma once

#include <string>

// "<base>_<n>.<extension>" for the first n from 1 to 999 whose file does not
// exist in `folder` (empty: the current folder), base being the file name of
// `path` without its folder and extension. With an empty extension a number
// is skipped when its ".tif" or its ".cgm" file exists, and the name ends in
// ".cgm". The answer carries no folder. When all 999 are taken it is the last
// candidate and *all_taken is set (a save without a prompt must not use it).
std::u16string MakeTileFileName(const std::u16string& path, const std::u16string& extension,
                                const std::u16string& folder = {}, bool* all_taken = nullptr);

// The extension of a path (after its last '.', not across a folder), as it stands.
std::u16string copy_extension(const std::u16string& path);
