// Markup files beside the document: their names, and the save and restore
// of a markup list in the XML form (".xmk", the default) or the archive
// form (".mrk"). The editor's SaveMarkups, RestoreMarkups, SaveXml and
// LoadXml are these operations on its list.
//
// A file is written beside its target and renamed over it only when whole
// (platform/shell's save helper), so a failed save leaves the old file as it
// was. A restore reads into a list of its own and replaces the editor's list
// only when the read succeeded. No exception leaves these operations: a
// failure is shown (messages 238, 239, 241) and answered.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "markups/archive/markup_list.h"
#include "platform/shell/shell_save_target.h"

// ---- names ----
// Who saves and when: the login name (at most 512 bytes, empty when unknown)
// and the local time.
struct MarkupFileIdentity {
    std::u16string user;
    std::tm time{};
};
MarkupFileIdentity CurrentMarkupFileIdentity();
// Tests fix the user and the clock (null: the real ones again).
void SetMarkupFileIdentityForTests(const MarkupFileIdentity* identity);

// File-name option bits of the editor.
enum : std::int32_t { kMarkupNameUser = 1, kMarkupNameDate = 2 };

// The document's folder (up to its last "/" or "\"), then the subfolder and
// "/" when one is set; empty for a document path without a folder.
std::u16string MarkupFolder(const std::u16string& document, const std::u16string& subfolder);
// The document's file name without its extension; for a page after the
// first, " (page N)" follows, so that each page keeps its own markup files
// (the first page's names are those of a document of one page).
std::u16string MarkupDocumentStem(const std::u16string& document, std::int32_t page = 1);
// The markup folder, the stem, the user name (option bit 0), the date and
// time " YYYY-MM-DD hh;mm;ss" (option bit 1); without ".xmk".
std::u16string MarkupSaveName(const std::u16string& document, const std::u16string& subfolder,
                              std::int32_t options, const MarkupFileIdentity& who, std::int32_t page = 1);
// Whether a file name (no folder) is one of the document's markup files:
// the stem, then nothing, the user's name, the date form, or both, then
// ".xmk" in any case. Names are compared as they stand.
bool IsMarkupFileOf(const std::u16string& file_name, const std::u16string& stem, const std::u16string& user);
// The newest of the document's markup files in the markup folder (by
// modification time; a later one replaces the chosen one only when strictly
// newer, names taken in byte order); empty when there is none.
std::u16string NewestMarkupFile(const std::u16string& document, const std::u16string& subfolder,
                                const std::u16string& user, std::int32_t page = 1);

// A markup file as this session last read or wrote it: the automatic save
// replaces a file only while it is still that file (the same inode, size and
// modification time), so markups another program or session wrote since are
// never lost.
struct MarkupFileMark {
    std::u16string path;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    // Takes the file now at `path` (a link itself, not its target); false,
    // and the mark emptied, when nothing is there.
    bool Take(const std::u16string& at);
    // Whether the file at `path` is still the one taken.
    bool Holds() const;
};

// ---- save and restore ----
// What the file operations use of an editor.
struct MarkupFileEditor {
    MarkupList* markups = nullptr;
    std::int32_t* modified = nullptr;
    std::int32_t options = 0;
    std::u16string subfolder;
    // Empties the selection and the list and makes `list` the editor's list.
    std::function<void(MarkupList&& list)> replace_list;
    // The markup file the last restore refused (empty when none): a save
    // without the dialog never replaces it.
    std::u16string* refused = nullptr;
    // The markup file this session restored whole or saved last (null: none
    // kept): the only existing file a save without the dialog replaces.
    MarkupFileMark* own = nullptr;
    // The page the markups belong to (1: the first, or the only one).
    std::int32_t page = 1;
};

// Writes the list as a markup XML file at `path`; false with the reason when
// it could not be written whole (the old file then stays). `links` says
// whether a symbolic link at `path` is followed or replaced.
bool WriteMarkupXmlSafely(const std::u16string& path, const MarkupList& list, MarkupHost* host,
                          std::string* reason, SaveLinks links = SaveLinks::kFollow);
// The same for the archive form.
bool WriteMarkupArchiveSafely(const std::u16string& path, const MarkupList& list, MarkupHost* host,
                              std::string* reason, SaveLinks links = SaveLinks::kFollow);

// A name ending exactly in ".mrk" is written and read in the archive form by
// SaveXml and LoadXml too, as by the save and restore beside the document.
// SaveXml: 0 written (the modified flag cleared), 1 failed (message 239).
int MarkupSaveXml(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& path);
// LoadXml: appends the file's markups; 0 when its first element is
// "markups", 1 otherwise or when it cannot be read (message 241, nothing appended).
int MarkupLoadXml(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& path);
// SaveMarkups: the path written, empty when nothing was written. Without
// the dialog, an existing file is replaced only when it is the one this
// session restored or saved and no one changed it since; otherwise (also a
// file the last restore refused) the markups go to the session's own dated
// file or to a new name beside it (the date form), and a message says so.
std::u16string MarkupSaveMarkups(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& document,
                                 bool show_dialog);
// Restores the markups of one file without the dialog (a copy kept
// elsewhere for the document): 0 restored, the list changed since the
// document's own files (modified set); 1 refused (message 241), the list as
// it was.
int MarkupRestoreFile(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& path);
// RestoreMarkups: 0 finished (also with nothing to restore), 1 cancelled or failed.
int MarkupRestoreMarkups(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& document,
                         bool show_dialog);
