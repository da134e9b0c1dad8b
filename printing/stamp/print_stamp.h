// Print stamps: the two stamp files in the per-user settings folder
// ("printstamp.cfg" for printing through the printer, "ripstamp.cfg" for
// continuous printing), their default contents, the expansion of their
// &-codes, and opening the one that applies in a text editor.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr const char* kStampSettingsFolder = "Tavrin Rovik GT";
constexpr const char* kPrintStampFile = "printstamp.cfg";
constexpr const char* kRipStampFile = "ripstamp.cfg";
// The default contents, written only when a file does not exist.
constexpr const char* kPrintStampDefault = "File: &f  Date: &d  Time: &t  User: &u\n";  // 39 bytes
constexpr const char* kRipStampDefault = "User: &u\n";                                  // 9 bytes

enum print_stamp_align { PRINT_STAMP_LEFT = 0, PRINT_STAMP_CENTRE = 1, PRINT_STAMP_RIGHT = 2 };

enum print_stamp_status : int {
    PRINT_STAMP_OK = 0,
    PRINT_STAMP_NO_FOLDER = 1,  // the settings folder cannot be had or made
    PRINT_STAMP_NO_FILE = 2,    // the stamp file cannot be opened
    PRINT_STAMP_NO_EDITOR = 3,  // the editor could not be started
};

// What the codes stand for on one page.
struct print_stamp_context {
    std::u16string file;  // &f: the document's path
    // &d and &t: the local date and time; left out when has_date is false
    // (the system date reads as zero).
    bool has_date = false;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::u16string user;  // &u
    int page = 1;         // &p (1 for continuous printing)
};

// The context's date and time and user name from the system now.
void print_stamp_now(print_stamp_context* context);

// Expands the codes of a stamp text (UTF-8): &f &d &t &u &p are replaced,
// &l &c &r set the alignment (the last one wins) and give nothing, & with any
// other character gives that character. Line feeds are kept. An empty
// result means no stamp. `alignment` (may be null) receives the alignment.
std::u16string PrintStampExpand(const std::string& text, const print_stamp_context& context, int* alignment);

// The folder of the stamp files (made when `create` is set) and the path of
// the file that applies.
int print_stamp_folder(bool create, std::string* folder);
int print_stamp_path(bool continuous, std::string* path);

// Creates the two stamp files with their default contents where they do not
// exist (exclusive create, mode 0600); existing files are left untouched.
int print_stamp_create_defaults();

// Opens a stamp file for reading: only a regular file, opened without
// waiting (a named pipe or a device in its place would block a print for
// ever); null for anything else or when it cannot be opened.
std::FILE* print_stamp_open(const std::string& path);

// Reads the stamp file that applies (at most 1 MB; each 1024-byte chunk is
// taken up to its first zero byte) and expands it.
int print_stamp_read(bool continuous, const print_stamp_context& context, std::u16string* text,
                     int* alignment);

// The editor's argument vector for a file: $VISUAL, else $EDITOR, split at
// blanks, with the path as one more argument; empty when neither is set.
std::vector<std::string> print_stamp_editor_argv(const std::string& path);

// "Edit": creates the missing stamp files, then opens the one that applies in
// the editor (print_stamp_editor_argv, else the desktop's opener). On failure
// `error` holds the reason.
int print_stamp_edit(bool continuous, std::string* error);
