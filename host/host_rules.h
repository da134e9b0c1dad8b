// The desktop program's rules that need no window: the command line, the
// stored window placement, the registration test, the texts of zoom, title
// and File Open's extension list, rotation steps and the guides' geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Command line -------------------------------------------------------

// What the command line asks of the start, as the platform's parser numbers it.
enum host_shell_command { HOST_CMD_NEW = 0, HOST_CMD_OPEN = 1, HOST_CMD_PRINT = 2, HOST_CMD_PRINT_TO = 3 };

// The "/s" text: paper length, paper width and copies in the printer's
// units, then three texts. `valid` when all six fields were there.
struct host_printer_settings {
    bool valid = false;
    int paper_length = 0, paper_width = 0, copies = 0;
    std::string text1, text2, text3;
};
constexpr std::size_t kHostSettingsTextLimit = 1023;  // the whole "/s" text
constexpr std::size_t kHostSettingsFieldLimit = 255;  // each of its texts

struct host_command_line {
    host_shell_command command = HOST_CMD_NEW;
    std::string file;                   // absolute; empty: none named
    std::string printer, driver, port;  // of "/pt"
    bool print_setup = false;           // "/pr" with a print command
    bool stay_here = false;             // "/only" with "/pr"
    bool has_settings = false;          // "/s" with open, print or print-to
    std::string settings_text;          // the text after "/s" (may be empty)
    host_printer_settings settings;     // that text, parsed
    std::vector<std::string> ignored;   // switches that mean nothing here
};

// Switches are whole arguments, '/' or '-' and a name without case: p, pt
// (then printer, driver and port), pr, only, s (then its text), and the
// embedding, automation, register and DDE switches, which are ignored. Any
// other argument is a file; the first one is taken, made absolute against
// `cwd`.
host_command_line host_parse_command_line(const std::vector<std::string>& args, const std::string& cwd);
// Reads "%d,%d,%d,%s,%s,%s" into bounded fields.
host_printer_settings host_parse_printer_settings(std::string_view text);
// What a print of the command line asks of the control: the "/pt" printer
// (for that print only), and from a "/s" text that parsed its copies and its
// paper length and width (tenths of a millimetre; values below 1 ask nothing).
struct host_ticket_values {
    std::u16string printer;
    int copies = 0;
    int paper_width = 0, paper_length = 0;
};
host_ticket_values host_print_ticket_values(const host_command_line& cl);

// ---- Window placement ------------------------------------------------------

// The 44-byte placement record: length, flags, show state, minimised and
// maximised positions and the normal rectangle, little-endian.
struct host_placement {
    std::uint32_t length = 0, flags = 0, show = 0;
    std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
constexpr std::uint32_t kHostPlacementSize = 44;
constexpr std::uint32_t kHostShowNormal = 1, kHostShowMinimized = 2, kHostShowMaximized = 3;

std::vector<std::uint8_t> host_placement_bytes(const host_placement& p);
// Only 44 bytes with the length word 44, a known show state and a normal
// rectangle of 1 to 65535 pixels each way are taken.
std::optional<host_placement> host_placement_from_bytes(const std::vector<std::uint8_t>& bytes);

// ---- Registration of the control -------------------------------------------

// What the start found of the control's registration.
struct host_registration_state {
    bool class_resolved = false;  // the ProgID gave a class id
    bool key_readable = false;    // its InprocServer32 key could be opened
    std::string library;          // the recorded path (empty when unreadable)
    bool library_exists = false;  // the recorded path names an existing file
};
// The control file beside the program.
constexpr const char* kHostControlFile = "libqelvondun.so";
// True when the control must be registered from `program_folder` (which ends
// in '/'): the class is unknown, or the recorded library is empty, missing,
// in another folder or another file.
bool host_registration_needed(const host_registration_state& s, const std::string& program_folder);

// ---- Texts ---------------------------------------------------------------------

// ZoomFactor * 100 with three decimals, trailing zeros and point dropped, and
// "%": 2 gives "200%", 0.333 "33.3%". Empty for a value that is not finite.
std::string host_zoom_text(double factor);
// The title for picture `num` of `count`: with more than one picture the
// document title cut at the first " - " after its last '.' and
// "%s - page %d of %d"; with one, the title unchanged.
std::u16string host_page_title(const std::u16string& title, long num, long count);
// Rotation steps of 90 degrees: left adds, right subtracts, kept in 0..359.
float host_rotate_left(float degrees);
float host_rotate_right(float degrees);
// File Open's filter and the extensions of its entry `index` (1-based).
extern const char* const kHostOpenFilter;
std::vector<std::string> host_filter_extensions(std::string_view filter, int index);

// ---- Guides ------------------------------------------------------------------------

struct host_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
// The line of a guide at fraction `f`: vertical in landscape (layout mode 1),
// else horizontal, one pixel thick, across the client area.
host_rect host_guide_rect(float f, int layout_mode, int width, int height);
// The first guide whose line grown by 4 pixels holds (x, y); -1 for none.
int host_guide_pick(const std::vector<float>& positions, int layout_mode, int width, int height, int x,
                    int y);
