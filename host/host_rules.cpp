// The desktop program's rules that need no window.
#include "host/host_rules.h"

#include "base/dara_cvt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Holds the program's decisions as plain functions over their arguments, with no window and no
// stored state. One group reads the command line: it recognises switches, makes the file path
// absolute, parses the printer settings and turns them into the values for a print ticket. Another
// converts a window placement to bytes and back, checking what it reads. The rest decide whether
// the control needs registering, format zoom and title texts, step the rotation, read extensions
// from a filter and place or hit-test guide lines.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The switch name of `arg` ("/PR" and "-pr" give "pr"), or empty.
std::string switch_name(const std::string& arg) {
    static const char* const kNames[] = {"p",         "pt",       "pr",          "only",
                                         "s",         "dde",      "automation",  "embedding",
                                         "regserver", "register", "unregserver", "unregister"};
    // A leading slash also begins an absolute path, so the name must be in the list as well: "/p"
    // is a switch, while "/data/a.cgm" gives an empty name and is taken as a file.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return {};
    std::string name = lower(std::string_view(arg).substr(1));
    for (const char* k : kNames)
        if (name == k) return name;
    return {};
}

std::string absolute_path(const std::string& file, const std::string& cwd) {
    // With cwd "/w", "a.cgm" becomes "/w/a.cgm". Dot segments are not resolved.
    if (file.empty() || file[0] == '/' || cwd.empty()) return file;
    return cwd.back() == '/' ? cwd + file : cwd + "/" + file;
}

// Reads the lowest byte first. The caller must make sure that four bytes exist at the position.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put32(std::vector<std::uint8_t>* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string folder_of(const std::string& path) {
    // The trailing slash is kept, so "/a/b.so" gives "/a/". Folders compared with this result need
    // it too.
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

host_printer_settings host_parse_printer_settings(std::string_view text) {
    // valid stays false on each early return. Some numbers may already be filled in by then, so
    // callers have to test valid before using them.
    host_printer_settings s;
    if (text.size() > kHostSettingsTextLimit) return s;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at the first five commas and no further. The sixth part takes the rest with its
    // commas, so "2970,2100,2,a,b,c,d" ends in "c,d".
    while (parts.size() < 5) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) break;
        parts.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    parts.emplace_back(text.substr(start));
    if (parts.size() != 6) return s;
    // The text gives the paper length before the width.
    int* numbers[] = {&s.paper_length, &s.paper_width, &s.copies};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = parts[static_cast<std::size_t>(i)];
        if (p.empty() || p.size() > 10) return s;
        char* end = nullptr;
        long v = std::strtol(p.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
        // refused.
        if (*end != 0 || v < -2147483647L || v > 2147483647L) return s;
        *numbers[i] = static_cast<int>(v);
    }
    for (int i = 3; i < 6; ++i)
        if (parts[static_cast<std::size_t>(i)].size() > kHostSettingsFieldLimit) return s;
    s.text1 = parts[3], s.text2 = parts[4], s.text3 = parts[5];
    s.valid = true;
    return s;
}

host_ticket_values host_print_ticket_values(const host_command_line& cl) {
    host_ticket_values t;
    if (cl.command != HOST_CMD_PRINT && cl.command != HOST_CMD_PRINT_TO) return t;
    if (cl.command == HOST_CMD_PRINT_TO) t.printer = cvt_to_utf16(cl.printer);
    if (cl.has_settings && cl.settings.valid) {
        // 0 means that no number of copies is asked for, and negative numbers are brought to it.
        t.copies = std::max(0, cl.settings.copies);
        // The paper size is taken as a pair. One side alone would describe no sheet, so both stay
        // at their defaults.
        if (cl.settings.paper_width > 0 && cl.settings.paper_length > 0) {
            t.paper_width = cl.settings.paper_width;
            t.paper_length = cl.settings.paper_length;
        }
    }
    return t;
}

// Collects the switches first and combines them after the loop, so "/only /pr /p" means the same
// as "/p /pr /only".
host_command_line host_parse_command_line(const std::vector<std::string>& args, const std::string& cwd) {
    host_command_line cl;
    bool pr = false, only = false, s = false;
    std::string settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string name = switch_name(a);
        // Advances the loop index, so the values of a switch are not read again as files or
        // switches. It takes whatever follows, even a switch, and gives an empty text at the end
        // of the arguments.
        auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (name.empty()) {
            // The first file wins; later ones are passed over.
            if (cl.file.empty() && !a.empty()) cl.file = absolute_path(a, cwd);
        } else if (name == "p") {
            cl.command = HOST_CMD_PRINT;
        } else if (name == "pt") {
            cl.command = HOST_CMD_PRINT_TO;
            cl.printer = next();
            cl.driver = next();
            cl.port = next();
        } else if (name == "pr") {
            pr = true;
        } else if (name == "only") {
            only = true;
        } else if (name == "s") {
            s = true;
            settings = next();
        } else {
            cl.ignored.push_back(a);
        }
    }
    // A file alone means open. A print command already chosen is kept.
    if (cl.command == HOST_CMD_NEW && !cl.file.empty()) cl.command = HOST_CMD_OPEN;
    bool printing = cl.command == HOST_CMD_PRINT || cl.command == HOST_CMD_PRINT_TO;
    cl.print_setup = printing && pr;
    // The only switch has an effect solely together with pr on a print command.
    cl.stay_here = cl.print_setup && only;
    if (s && cl.command != HOST_CMD_NEW) {
        cl.has_settings = true;
        // Cut to the limit first, because the parser refuses a longer text outright.
        if (settings.size() > kHostSettingsTextLimit) settings.resize(kHostSettingsTextLimit);
        cl.settings_text = settings;
        cl.settings = host_parse_printer_settings(settings);
    }
    return cl;
}

std::vector<std::uint8_t> host_placement_bytes(const host_placement& p) {
    std::vector<std::uint8_t> b;
    b.reserve(kHostPlacementSize);
    // Three unsigned values and eight signed ones make 44 bytes. The order here must match the
    // offsets read back below.
    for (std::uint32_t v : {p.length, p.flags, p.show}) put32(&b, v);
    for (std::int32_t v : {p.min_x, p.min_y, p.max_x, p.max_y, p.left, p.top, p.right, p.bottom})
        put32(&b, static_cast<std::uint32_t>(v));
    return b;
}

std::optional<host_placement> host_placement_from_bytes(const std::vector<std::uint8_t>& b) {
    // The size is checked before the first read, and || keeps get32 from running on a short
    // buffer.
    if (b.size() != kHostPlacementSize || get32(b, 0) != kHostPlacementSize) return std::nullopt;
    host_placement p;
    p.length = get32(b, 0), p.flags = get32(b, 4), p.show = get32(b, 8);
    std::int32_t* fields[] = {&p.min_x, &p.min_y, &p.max_x, &p.max_y, &p.left, &p.top, &p.right, &p.bottom};
    // The signed fields start after the three 4-byte values, at offsets 12, 16 and so on up to 40.
    for (std::size_t i = 0; i < 8; ++i) *fields[i] = static_cast<std::int32_t>(get32(b, 12 + 4 * i));
    if (p.show != kHostShowNormal && p.show != kHostShowMinimized && p.show != kHostShowMaximized)
        return std::nullopt;
    // Widened to 64 bits before subtracting: a right edge of 2147483647 with a left edge of -1
    // would overflow 32 bits.
    std::int64_t w = std::int64_t{p.right} - p.left, h = std::int64_t{p.bottom} - p.top;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return std::nullopt;
    return p;
}

bool host_registration_needed(const host_registration_state& s, const std::string& program_folder) {
    if (!s.class_resolved) return true;
    // When the class resolves but its key cannot be read, there is nothing to compare, and the
    // existing registration is left as it is.
    if (!s.key_readable) return false;
    if (s.library.empty() || !s.library_exists) return true;
    // Compared as plain text, so program_folder must end in a slash.
    if (folder_of(s.library) != program_folder) return true;
    return s.library.substr(folder_of(s.library).size()) != kHostControlFile;
}

std::string host_zoom_text(double factor) {
    double v = factor * 100.0;
    if (!std::isfinite(v)) return {};
    // The largest finite double has 309 digits before the point, which fits with sign and
    // decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string t = buf;
    // Zeros are stripped only behind a decimal point, as "100" would otherwise shrink to "1". A
    // factor of 0.125 gives "12.500" and then "12.5%"; 1 gives "100.000" and then "100%".
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    return t + "%";
}

std::u16string host_page_title(const std::u16string& title, long num, long count) {
    if (count <= 1) return title;
    std::u16string cut = title;
    // Drops an earlier page suffix behind the file extension, so "a.cgm - page 1 of 3" becomes
    // "a.cgm - page 2 of 3" instead of growing. A " - " before the last dot belongs to the name
    // and stays.
    std::size_t dot = cut.rfind(u'.');
    if (dot != std::u16string::npos) {
        std::size_t dash = cut.find(u" - ", dot);
        if (dash != std::u16string::npos) cut.resize(dash);
    }
    char tail[80];
    std::snprintf(tail, sizeof tail, " - page %ld of %ld", num, count);
    for (const char* c = tail; *c; ++c) cut.push_back(static_cast<char16_t>(*c));
    return cut;
}

float host_rotate_left(float degrees) {
    float r = degrees + 90.0f;
    // One step back is enough for angles from 0 up to 360: 270 gives 360 and then 0.
    if (r >= 360.0f) r -= 360.0f;
    return r;
}

float host_rotate_right(float degrees) {
    float r = degrees - 90.0f;
    // 0 gives -90 and then 270.
    if (r < 0.0f) r += 360.0f;
    return r;
}

const char* const kHostOpenFilter =
    "Files (*.cgm;*.tif;*.tiff;*.tifh)|*.cgm;*.tif;*.tiff;*.tifh|CGM Files (*.cgm)|*.cgm|"
    "TIFF Files (*.tif;*.tiff;*.tifh)|*.tif;*.tiff;*.tifh||";

// The index counts from 1. Pieces end at a closing parenthesis, so with the filter above index 2
// selects the piece ending in "CGM Files (*.cgm" and gives "cgm". The tail after the last
// parenthesis has no opening one and gives an empty list.
std::vector<std::string> host_filter_extensions(std::string_view filter, int index) {
    std::vector<std::string> out;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = filter.find(')', start)) != std::string_view::npos; start = at + 1)
        pieces.push_back(filter.substr(start, at - start));
    pieces.push_back(filter.substr(start));
    if (index < 1 || static_cast<std::size_t>(index) > pieces.size()) return out;
    std::string_view piece = pieces[static_cast<std::size_t>(index) - 1];
    std::size_t open = piece.find('(');
    if (open == std::string_view::npos) return out;
    piece = piece.substr(open + 1);
    start = 0;
    while (true) {
        std::size_t semi = piece.find(';', start);
        std::string_view ext = piece.substr(start, semi == std::string_view::npos ? semi : semi - start);
        // Removes the leading "*." and skips entries with nothing behind it.
        if (ext.size() > 2) out.emplace_back(ext.substr(2));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return out;
}

host_rect host_guide_rect(float f, int layout_mode, int width, int height) {
    // A dropped guide may lie outside the window; it stays at its edge.
    if (!std::isfinite(f) || f < 0.0f) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    if (layout_mode == 1) {
        // Adding a half before truncation rounds to the nearest pixel: 0.5 of 101 pixels gives 51,
        // a line from 51 to 52.
        int x = static_cast<int>(f * static_cast<float>(width) + 0.5f);
        return {x, 0, x + 1, height};
    }
    int y = static_cast<int>(f * static_cast<float>(height) + 0.5f);
    return {0, y, width, y + 1};
}

int host_guide_pick(const std::vector<float>& positions, int layout_mode, int width, int height, int x,
                    int y) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
        host_rect r = host_guide_rect(positions[i], layout_mode, width, height);
        // Four pixels are added on each side to make a one-pixel line easy to hit: a line at 100
        // reaches from 96 to 105. Where guides overlap, the earlier one in the list is picked.
        host_rect grown{r.left - 4, r.top - 4, r.right + 4, r.bottom + 4};
        if (grown.contains(x, y)) return static_cast<int>(i);
    }
    return -1;
}
