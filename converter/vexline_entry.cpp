// The converter's entry, state, header and end-of-file records and its log.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "base/version_texts.h"
#include "converter/vexline_state.h"
#include "platform/shell/shell_folders.h"

// Turns an enhanced metafile into a CGM, one record at a time. vexline_convert pulls records from
// the reader and hands them to vexline_record_proc, which sends the header to header_record, the
// end to eof_record and the rest to vexline_draw_record. They share g_vex, a single state for the
// process, so vexline_convert runs under g_lock. The CGM grows in a temporary beside the output
// path and replaces that path only after eof_record has filled in what the header could not know:
// fonts, line types and, by option, the scale. A failure while the CGM is open goes through
// abandon, which removes the temporary.
VexState g_vex;

namespace {

// vexline_convert holds this for its whole run. It is not recursive, so a caller inside this unit
// must release it before calling vexline_convert.
std::mutex g_lock;
// Outlives vexline_cleanup, so the reason and the notes can still be read after a conversion ends.
// It is emptied when the next one starts.
VexlineFailure g_failure;
std::FILE* g_log = nullptr;
// Set at the first attempt to open the log, so a folder that cannot be used is tried once and not
// again for each message. close_log clears it.
bool g_log_tried = false;
// Null means the system time; now() is the one place that chooses.
std::int64_t (*g_clock)() = nullptr;

// The closing quote is part of the text: it ends the quoted item that header_record opens with
// 'Source:.
constexpr const char* kNotice = "(c) the Lumbrel authors'";

struct Profile {
    const char* word;
    const char* description;
};
// Indexed by the profile option. Entry 0 also serves option values outside 1 to 8, and
// header_record tests the same numbers when it picks character sets, so the order must not change.
const Profile kProfiles[9] = {
    {"Model", "'ProfileId:Model''ColourClass:Colour'"},
    {"PIP", "'ProfileId:PIP/II/2''ColourClass:Colour''Extension:Basic'"},
    {"PIP", "'ProfileId:PIP/II/2''ColourClass:Colour''Extension:Extended/Seismic'"},
    {"ATA", "'ProfileId:ATA Grexchange''ProfileEd:2.6''ColourClass:Colour'"},
    {"WebCGM", "'ProfileId:WebCGM''ProfileEd:2.0''ColourClass:Colour'"},
    {"ATA", "'ProfileId:ATA IGexchange''ProfileEd:2.5''ColourClass:Colour'"},
    {"CALS", "'ProfileId:CALS''ColourClass:Colour'"},
    {"ATA", "'ProfileId:SAE''ProfileEd:J2008''ColourClass:Colour'"},
    {"S1000D", "'ProfileId:S1000D''ProfileEd:2.3''ColourClass:Colour'"},
};

// Added in this order by header_record, which makes them font indices 1 to 31; a name first met
// while drawing then gets 32 or higher.
const char* const kDefaultFonts[31] = {"Helvetica",
                                       "Helvetica_Oblique",
                                       "Helvetica_Bold",
                                       "Helvetica_Bold_Oblique",
                                       "Times_Roman",
                                       "Times_Italic",
                                       "Times_Bold",
                                       "Times_Bold_Italic",
                                       "Courier",
                                       "Courier_Italic",
                                       "Courier_Bold",
                                       "Courier_Bold_Italic",
                                       "Symbol",
                                       "PIPMonoSansSerif",
                                       "OcrB",
                                       "HersheySimplex_Roman",
                                       "HersheyDuplex_Roman",
                                       "HersheyComplex_Roman",
                                       "HersheyCartographic_Greek",
                                       "HersheyCartographic_Roman",
                                       "HersheyComplex_Cyrillic",
                                       "HersheyComplex_Greek",
                                       "HersheyComplex_Italic",
                                       "HersheyComplex_Script",
                                       "HersheyGothic_English",
                                       "HersheyGothic_Italian",
                                       "HersheyGothic_German",
                                       "HersheySimplex_Greek",
                                       "HersheySimplex_Script",
                                       "HersheyTriplex_Roman",
                                       "HersheyTriplex_Italic"};

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string utf8_to_utf16(const std::string& s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4. A stray continuation byte gives 0 and, like a sequence cut off by the end of the
        // string, costs one byte.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            ++i;
        } else {
            // Keeps the payload bits of the lead byte; the loop then adds six for each further
            // byte. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
            cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            bool ok = true;
            for (int k = 1; k < len; ++k) {
                unsigned char t = static_cast<unsigned char>(s[i + k]);
                if ((t & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (t & 0x3F);
            }
            if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
            // After a bad continuation byte only the lead is skipped, so the bytes behind it are
            // read afresh: C3 41 gives U+FFFD and then "A". A well-formed sequence for a surrogate
            // or a value above 0x10FFFF is skipped whole.
            i += ok ? len : 1;
        }
        // Values beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A name or attribute string in the coding the writer's string options ask:
// 16-bit (decoded from UTF-8) with option bit 2, else 8-bit.
struct NameCopy {
    std::string narrow;
    std::u16string wide;
    bool is_wide = false;
    // The pointer leads into this object's own string, so it holds only while the object lives and
    // stays where it is.
    const void* get() const { return is_wide ? static_cast<const void*>(wide.c_str()) : narrow.c_str(); }
};

// Reads the option bits from g_vex, so header_record must have stored the options first. Called
// inside an argument list, the copy lives until that call returns, which is long enough for the
// writer to be handed its pointer.
NameCopy vexline_name_copy(const std::string& text) {
    NameCopy n;
    n.is_wide = (g_vex.opts.option_bits & VEXLINE_OPT_UTF16_NAMES) != 0;
    if (n.is_wide)
        n.wide = utf8_to_utf16(text);
    else
        n.narrow = text;
    return n;
}

std::int64_t now() {
    return g_clock ? g_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

std::string date_text() {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = static_cast<std::time_t>(now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // The day is padded with a space and not a zero: 5 March 2024 gives 'Date:2024-Mar- 5'. The
    // date is in local time.
    std::snprintf(buf, sizeof buf, "'Date:%04d-%s-%2d'", tm.tm_year + 1900, months[tm.tm_mon % 12],
                  tm.tm_mday);
    return buf;
}

void close_log() {
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    // Lets the next message try to open the log again.
    g_log_tried = false;
}

// Removes the temporary the CGM was written to (the output path is not touched).
void drop_temporary() {
    // Both fields are reset once used, so a second call does nothing, and a call after a
    // successful commit, which clears the path, cannot unlink the finished output.
    if (g_vex.temp_fd >= 0) ::close(g_vex.temp_fd);
    g_vex.temp_fd = -1;
    if (!g_vex.temp_path.empty()) ::unlink(g_vex.temp_path.c_str());
    g_vex.temp_path.clear();
}

// Abandons: keeps the reason, ends the writer context, removes the temporary.
int abandon(const std::string& why) {
    // The reason is stored before anything is torn down, since the steps below reset the state it
    // describes. The result is 0 in every case, so callers can return this call directly.
    g_failure.record = g_vex.record;
    g_failure.type = g_vex.type;
    g_failure.message = why;
    if (g_vex.c) {
        std::FILE* out = g_vex.c->output;
        // The stream is closed here unless it is borrowed. The context is then marked as holding
        // no stream of its own before gen_lib_free sees it, so the same stream is not closed
        // twice.
        if (out && !g_vex.c->output_borrowed) std::fclose(out);
        g_vex.c->output = nullptr;
        g_vex.c->output_borrowed = 1;
        gen_lib_free(g_vex.c);
        g_vex.c = nullptr;
    }
    drop_temporary();
    std::string line =
        std::string("conversion abandoned at ") + emf_record_name(g_vex.type) + ": " + g_failure.message;
    // Logged while g_vex.record still holds the failing record, because vexline_log prints that
    // number on the line.
    vexline_log(line.c_str());
    vexline_cleanup();
    // Zero makes vexline_record_proc turn away further records until a header starts a new
    // metafile.
    g_vex.record = 0;
    return 0;
}

// A temporary created exclusively (mode 0600) beside the output path, for
// the writer; false when none can be made.
bool open_temporary(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    // The temporary must share the output's directory, because rename cannot move a file to
    // another file system. For "out/a.cgm" the pattern is "out/.a.cgm.XXXXXX"; a target without a
    // slash uses the current directory.
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = dir + "." + base + ".XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) return false;
    g_vex.temp_fd = fd;
    g_vex.temp_path = buf.data();
    return true;
}

// The writer's stream is the temporary's file (not one put in its place).
bool same_file(std::FILE* out) {
    struct stat a, b;
    // The writer is given a path while temp_fd stays open from mkstemp. Equal device and inode
    // numbers show that both lead to one file; a null stream or a failed fstat counts as
    // different.
    return out && ::fstat(g_vex.temp_fd, &a) == 0 && ::fstat(::fileno(out), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary, complete, takes the output path's place with the mode a
// new file gets (or the old file's mode). False when it cannot.
bool commit_temporary() {
    // No temporary was made when the output is "stdout", so there is nothing to move.
    if (g_vex.temp_path.empty()) return true;
    mode_t mode;
    struct stat st;
    if (::stat(g_vex.opts.output_path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask tells the old mask only by setting a new one, so it is set to 0 and put back at
        // once. With a mask of 022 a new file gets 0644 in place of the temporary's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // The data and the mode are settled before the rename, so the output path does not come to
    // name a file that is still being written.
    bool ok = ::fsync(g_vex.temp_fd) == 0 && ::fchmod(g_vex.temp_fd, mode) == 0;
    // The close stands first in the expression so that it runs even when fsync or fchmod failed.
    // The descriptor is then forgotten, which keeps drop_temporary from closing it again.
    ok = ::close(g_vex.temp_fd) == 0 && ok;
    g_vex.temp_fd = -1;
    if (ok && ::rename(g_vex.temp_path.c_str(), g_vex.opts.output_path.c_str()) != 0) ok = false;
    // After a failure the path is kept, so that the abandon call that follows in eof_record can
    // remove the temporary.
    if (ok) g_vex.temp_path.clear();
    return ok;
}

int header_record(const EmfRecord& rec, const VexlineOptions* options) {
    // Set before the first check so that a refusal here is reported as record 1.
    g_vex.record = 1;
    EmfHeader h;
    if (emf_get_header(rec, &h) != EMF_OK || h.signature != kEmfSignature)
        return abandon("the first record is not an enhanced-metafile header");
    // Clears what an earlier conversion left behind. It must come before the assignments below,
    // since it empties the object and palette tables and resets the drawing state.
    vexline_cleanup();
    g_vex.record = 1;
    g_vex.type = EMF_HEADER;
    g_vex.opts = *options;
    g_vex.opts.version4 = g_vex.opts.version4 ? 1 : 0;
    g_vex.objects.assign(kVexObjects, VexObject{});
    g_vex.palettes.assign(kVexPalettes, VexPalette{});
    g_vex.ds = VexDrawingState{};
    g_vex.ds.bounds = h.bounds;
    g_vex.ds.frame = h.frame;
    g_vex.ds.device_pixels = h.device_pixels;
    g_vex.ds.device_mm = h.device_millimetres;
    g_vex.drawn = VexBox{};
    g_vex.drawn_any = false;
    g_vex.cache = VexCache{};
    g_vex.comment = VexCommentValues{};
    if (!vexline_reference_open())
        vexline_log("the reference context cannot be made: text is measured by its height");
    // unit_x and unit_y are hundredths of a millimetre per device pixel. A device of 320 mm across
    // 1280 pixels gives 25. By option, or when a size is zero or negative and could not be divided
    // by, 96 pixels to the inch is used: 2540 / 96, about 26.46.
    if (g_vex.opts.screen_resolution || h.device_pixels.cx <= 0 || h.device_pixels.cy <= 0 ||
        h.device_millimetres.cx <= 0 || h.device_millimetres.cy <= 0) {
        g_vex.unit_x = g_vex.unit_y = 2540.0f / 96.0f;
    } else {
        g_vex.unit_x =
            static_cast<float>(h.device_millimetres.cx) * 100.0f / static_cast<float>(h.device_pixels.cx);
        g_vex.unit_y =
            static_cast<float>(h.device_millimetres.cy) * 100.0f / static_cast<float>(h.device_pixels.cy);
    }
    vexline_log(g_vex.opts.screen_resolution ? "reference device: the screen stand-in (96 dpi), by option"
                                             : "reference device: the screen stand-in (96 dpi)");

    const int profile = g_vex.opts.profile >= 1 && g_vex.opts.profile <= 8 ? g_vex.opts.profile : 0;
    const int bits = g_vex.opts.option_bits;
    std::string description = kProfiles[profile].description;
    description += "'Source:" + g_vex.opts.source + " generated by Vexline v" + vexline_version_text() + " " +
                   kNotice + date_text();

    // Option bits 2 and 3 reach the writer as a number from 0 to 3; option bits of 12 give 3.
    cgmlib_context* c = gen_lib_init(4, kProfiles[profile].word, (bits >> 2) & 3);
    if (!c) return abandon("out of memory");
    g_vex.c = c;
    {
        // The CGM goes to a temporary beside the output ("stdout" as it is).
        const std::string& target = g_vex.opts.output_path;
        const bool to_stdout = target == "stdout";
        if (!to_stdout && !open_temporary(target)) return abandon("the output cannot be opened: " + target);
        NameCopy name = vexline_name_copy(target);
        // The temporary's path is where the bytes go, while the name passed along is the real
        // target, so the temporary's name is not the one offered for the metafile.
        if (begin_metafile_ex(c, to_stdout ? "stdout" : g_vex.temp_path.c_str(), name.get(), CGMLIB_INT32) !=
                CGMLIB_OK ||
            (!to_stdout && !same_file(c->output))) {
            return abandon("the output cannot be opened: " + target);
        }
    }
    metafile_version(c, g_vex.opts.version4 ? 4 : 3);
    metafile_description(c, vexline_name_copy(description).get());
    // Has to agree with the version written above: 5 goes with version 3 and 6 with version 4.
    const int list[2] = {-1, g_vex.opts.version4 ? 6 : 5};
    metafile_element_list(c, 1, list);
    character_coding_announcer(c, 1);
    // The fonts in use are known only at the end, so a block of fixed size is set aside here and
    // eof_record rewrites it. It is twice as large for 16-bit names.
    if (write_block_for_font_list(c, (bits & VEXLINE_OPT_UTF16_NAMES) ? 4096 : 2048) != CGMLIB_OK)
        return abandon("the font-list block cannot be written");
    if (!(bits & VEXLINE_OPT_OWN_FONT_NAMES))
        for (const char* f : kDefaultFonts) vexline_add_font(utf8_to_utf16(f));

    // Pairs of set type and designation. A set's index is its place in this list counted from 1,
    // so entries may be added at the end but not moved.
    std::vector<std::pair<int, const char*>> sets = {{0, "B"}, {1, "A"}};
    if (profile == 1 || profile == 2) {
        for (const char* d : {"/0", "*:", "&:", "/1"}) sets.emplace_back(0, d);
        if (profile == 2) sets.emplace_back(4, "/:");
        if (bits & VEXLINE_OPT_UTF16_TEXT) sets.emplace_back(4, "/L");
    } else if (profile == 4) {
        for (const char* d : {"*:", "&:"}) sets.emplace_back(0, d);
        sets.emplace_back(4, "/I");
        sets.emplace_back(4, "/L");
    } else if (profile == 6) {
        if (bits & VEXLINE_OPT_UTF16_TEXT) sets.emplace_back(4, "/L");
    } else {
        for (const char* d : {"*:", "&:"}) sets.emplace_back(0, d);
        if (bits & VEXLINE_OPT_UTF16_TEXT) sets.emplace_back(4, "/L");
    }
    {
        // The pointers are taken in a second pass, after the last name is stored: a growing vector
        // moves its elements, and pointers into short strings would be left behind.
        std::vector<NameCopy> names;
        std::vector<int> types;
        for (auto& s : sets) {
            types.push_back(s.first);
            names.push_back(vexline_name_copy(s.second));
        }
        std::vector<const void*> ptrs;
        for (auto& n : names) ptrs.push_back(n.get());
        character_set_list(c, static_cast<int>(sets.size()), types.data(), ptrs.data());
    }

    // The y axis is turned over, as in vexline_to_vdc, and the corners are then put in ascending
    // order. A frame from top 0 to bottom 21000 becomes y from -21000 to 0.
    VexBox& e = g_vex.extent;
    e.x1 = h.frame.left;
    e.x2 = h.frame.right;
    e.y1 = -static_cast<double>(h.frame.top);
    e.y2 = -static_cast<double>(h.frame.bottom);
    if (e.x1 > e.x2) std::swap(e.x1, e.x2);
    if (e.y1 > e.y2) std::swap(e.y1, e.y2);

    mdr_vdc_integer_precision(c, 32);
    real_precision(c, 0, 9, 23);
    color_value_extent_rgb(c, 0, 0, 0, 255, 255, 255);
    color_index_precision(c, 16);
    maximum_color_index(c, 4095);
    // The same limits round_away clamps to, so a converted point cannot lie outside the declared
    // extent.
    maximum_vdc_extent(c, -2147483647.0, -2147483647.0, 2147483647.0, 2147483647.0);

    if (begin_picture(c, vexline_name_copy("").get()) != CGMLIB_OK) return abandon("BEGIN PICTURE failed");
    // One coordinate unit is 0.01 mm, matching unit_x and unit_y. eof_record may replace the
    // factor.
    scaling_mode(c, 1, 0.01);
    vdc_extent(c, e.x1, e.y1, e.x2, e.y2);
    color_selection_mode(c, 1);
    // Red is the lowest byte: 0x00FF8000 is red 0, green 128 and blue 255.
    const std::uint32_t bg = g_vex.opts.background;
    background_color_rgb(c, static_cast<std::int8_t>(bg & 0xFF), static_cast<std::int8_t>((bg >> 8) & 0xFF),
                         static_cast<std::int8_t>((bg >> 16) & 0xFF));
    line_width_specification_mode(c, 0);
    marker_size_specification_mode(c, 0);
    edge_width_specification_mode(c, 0);
    interior_style_specification_mode(c, 0);

    // The descriptor reserve: 2,048 no-op elements, overwritten at the end by
    // the line type definitions.
    if (!c->output || cgmlib_flush(c) != 0) return abandon("the output cannot be written");
    // Taken after the flush, so it counts the elements already written, and before the picture
    // body begins, so the definitions put here later stay in the picture descriptor. An output
    // without a position, such as a pipe, ends the conversion on the next test.
    g_vex.reserve_position = ftello(c->output);
    static const unsigned char zeros[4096] = {};
    if (g_vex.reserve_position < 0 || std::fwrite(zeros, 1, sizeof zeros, c->output) != sizeof zeros)
        return abandon("the descriptor reserve cannot be written");

    if (begin_picture_body(c) != CGMLIB_OK) return abandon("BEGIN PICTURE BODY failed");
    clip_indicator(c, 1);
    clip_rectangle(c, e.x1, e.y1, e.x2, e.y2);
    // Keeps the state in step with the two clip elements just written.
    g_vex.clip_on = 1;
    g_vex.clip_rect = e;
    g_vex.protection = 0;
    g_vex.clip_result = 0;
    text_alignment(c, 1, 1, 0.0f, 0.0f);
    line_cap(c, 2, 2);
    line_join(c, 4);
    mitre_limit(c, 5.0);
    line_color(c, 0, 0, 0, 0, 0);
    edge_color(c, 0, 0, 0, 0, 0);
    fill_color(c, 0, 0, 0, 0, 0);
    text_color(c, 0, 0, 0, 0, 0);
    font_index(c, 1);
    if (bits & VEXLINE_OPT_UTF16_TEXT) {
        alternate_character_set_index(c, 2);
        // Selects the last set in the list. With 16-bit text that is "/L" in each branch above,
        // index 5 for profile 0, so a set added after it would be selected by mistake.
        character_set_index(c, static_cast<int>(sets.size()));
    }
    vexline_reset_cache();
    return 1;
}

// The order matters: values left open by header_record are rewritten first, the writer is closed
// next, and only then is the temporary moved to the output path.
int eof_record() {
    cgmlib_context* c = g_vex.c;
    if (!c) return abandon("no metafile is open");
    if (g_vex.opts.metric) {
        const double w = g_vex.drawn.x2 - g_vex.drawn.x1;
        // A width of zero would divide by zero below, and without drawing the box holds no extent,
        // so the original scale stays.
        if (g_vex.drawn_any && w > 0) {
            // The frame width in millimetres divided by the drawn width, so that what was drawn
            // fills the frame's width. A frame of 20000 and a drawn width of 16000 give 200 /
            // 16000 = 0.0125 mm a unit.
            const double factor =
                (static_cast<double>(g_vex.ds.frame.right) - g_vex.ds.frame.left) / 100.0 / w;
            rewrite_scaling_mode(c, 1, factor);
            rewrite_vdc_extent(c, g_vex.drawn.x1, g_vex.drawn.y1, g_vex.drawn.x2, g_vex.drawn.y2);
        } else {
            vexline_log("metric rescale skipped: nothing was drawn");
        }
    }
    // Goes back to the reserve, writes the definitions over its no-ops, and returns to the end.
    // No-ops that are not overwritten stay in the file.
    if (!g_vex.line_types.empty()) {
        if (cgmlib_flush(c) != 0) return abandon("the output cannot be flushed");
        const std::int64_t end = ftello(c->output);
        if (end < 0) return abandon("the output position cannot be read");
        if (fseeko(c->output, g_vex.reserve_position, SEEK_SET) != 0)
            return abandon("the output cannot be repositioned to the reserve");
        const int saved_state = c->state;
        // Set only while the definitions go out; each way out of this block puts the saved state
        // back, including the two that abandon.
        c->state = 5;
        for (std::size_t n = 0; n < g_vex.line_types.size(); ++n) {
            const VexLineType& lt = g_vex.line_types[n];
            std::vector<int> el(lt.entries.begin(), lt.entries.end());
            // Line types are numbered downwards from -1 by their place in the table: the first is
            // -1, the second -2.
            line_edge_type_definition(c, -static_cast<int>(n + 1), lt.cycle, static_cast<int>(el.size()),
                                      el.data());
        }
        // Needed before the position is read, or definitions still held by the writer would escape
        // the size test below.
        cgmlib_flush(c);
        const std::int64_t at = ftello(c->output);
        // Measured after writing, so an overrun has already gone over the elements behind the
        // reserve; abandoning then discards the whole temporary. Exactly 4096 bytes is refused as
        // well.
        if (at < 0 || at - g_vex.reserve_position >= 4096) {
            c->state = saved_state;
            return abandon("the line type definitions do not fit the descriptor reserve");
        }
        // Without this the closing elements would be written over the picture body.
        if (fseeko(c->output, end, SEEK_SET) != 0) {
            c->state = saved_state;
            return abandon("the output cannot be repositioned to its end");
        }
        c->state = saved_state;
    }
    if (!g_vex.fonts.empty()) {
        std::vector<NameCopy> names;
        for (const auto& f : g_vex.fonts) {
            NameCopy n;
            n.is_wide = (g_vex.opts.option_bits & VEXLINE_OPT_UTF16_NAMES) != 0;
            if (n.is_wide) {
                n.wide = f;
            } else {
                // One byte a character, as readers take 8-bit names; a name
                // with a character beyond U+00FF cannot be said and is empty.
                for (char16_t ch : f) {
                    if (ch > 0xFF) {
                        n.narrow.clear();
                        break;
                    }
                    n.narrow.push_back(static_cast<char>(ch));
                }
            }
            // A name that could not be said is stored too, as an empty one: leaving it out would
            // shift the indices of the fonts behind it, which the text already written refers to.
            names.push_back(std::move(n));
        }
        std::vector<const void*> ptrs;
        for (auto& n : names) ptrs.push_back(n.get());
        // The names that fit the font-list block: the first ones, as many as it holds.
        int kept = static_cast<int>(ptrs.size());
        // The whole list is tried first; the search below runs only when the writer reports that
        // the block is full.
        int st = rewrite_font_list(c, kept, ptrs.data());
        if (st == CGMLIB_FONT_BLOCK) {
            // The most names that fit, found by halving, then written.
            int lo = 0, hi = kept - 1;
            while (lo < hi) {
                // Rounded up, so that lo always advances when two candidates are left; rounded
                // down, the loop would not end. With 40 names of which 36 fit, it tries 20, 30,
                // 35, 37 and 36.
                const int mid = lo + (hi - lo + 1) / 2;
                if (rewrite_font_list(c, mid, ptrs.data()) == CGMLIB_OK)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            kept = lo;
            // The last trial may have been one that did not fit, so the chosen count is written
            // once more.
            st = rewrite_font_list(c, kept, ptrs.data());
        }
        if (st != CGMLIB_OK) return abandon("the font list cannot be written");
        if (kept < static_cast<int>(ptrs.size()))
            vexline_note("the font list holds the first " + std::to_string(kept) + " of " +
                         std::to_string(ptrs.size()) + " font names (its block is full): text in the other " +
                         std::to_string(ptrs.size() - static_cast<std::size_t>(kept)) +
                         " fonts is shown in a reader's default font");
    }
    // Must come before vexline_cleanup, which sets the count back to zero.
    if (g_vex.narrowed > 0)
        vexline_note(std::to_string(g_vex.narrowed) + (g_vex.narrowed == 1 ? " character" : " characters") +
                     " beyond U+00FF written as their low byte (text option 8 keeps them)");
    end_picture(c);
    const int st = end_metafile(c);
    gen_lib_free(c);
    // Cleared before the status is looked at, so that abandon does not free the context a second
    // time.
    g_vex.c = nullptr;
    if (st != CGMLIB_OK) {
        g_vex.type = EMF_EOF;
        return abandon("the metafile cannot be completed");
    }
    if (!commit_temporary()) {
        g_vex.type = EMF_EOF;
        return abandon("the output cannot be written: " + g_vex.opts.output_path);
    }
    vexline_cleanup();
    close_log();
    return 1;
}

// The reader's message without its own record number (counted from 0; the
// converter counts from 1 and reports its number beside the message).
std::string reason_of(const EmfReader& reader) {
    const std::string& m = reader.message;
    // With next_index 4, "record 4 (X) too short" becomes "too short". A message that does not
    // open with this number is returned whole.
    const std::string head = "record " + std::to_string(reader.next_index) + " ";
    if (m.compare(0, head.size(), head) != 0) return m;
    std::size_t at = head.size();
    if (at < m.size() && m[at] == '(') {
        const std::size_t close = m.find(") ", at);
        if (close != std::string::npos) at = close + 2;
    }
    return m.substr(at);
}

// A failed conversion says that a file at the output path is as it was.
void left_as_it_was(const std::string& target) {
    struct stat st;
    // Says nothing when no file exists at the path. The claim holds because the output path is
    // changed only by the rename in commit_temporary, the last step that can fail. The message
    // must already be set, as text is added to it.
    if (target.empty() || target == "stdout" || ::stat(target.c_str(), &st) != 0) return;
    g_failure.message += "; the file at the output path is left as it was";
    vexline_log(("conversion failed: " + target + " is left as it was").c_str());
}

// Records whose damaged contents cost only themselves: bitmaps and text.
bool passed_over_when_damaged(std::uint32_t type) {
    // A type that is not listed ends the conversion when it is damaged, so adding one means
    // accepting a picture without that record.
    switch (type) {
        case EMF_BITBLT:
        case EMF_STRETCHBLT:
        case EMF_MASKBLT:
        case EMF_PLGBLT:
        case EMF_SETDIBITSTODEVICE:
        case EMF_STRETCHDIBITS:
        case EMF_ALPHABLEND:
        case EMF_TRANSPARENTBLT:
        case EMF_GRADIENTFILL:
        case EMF_EXTTEXTOUTA:
        case EMF_EXTTEXTOUTW:
        case EMF_POLYTEXTOUTA:
        case EMF_POLYTEXTOUTW:
        case EMF_SMALLTEXTOUT:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* vexline_version_text() {
    return get_version_string();
}

void vexline_set_clock(std::int64_t (*clock)()) {
    // Passing null goes back to the system time. A fixed clock makes the date in the description
    // repeatable.
    g_clock = clock;
}

VexlineFailure vexline_last_failure() {
    // Returned by value, so the caller's copy is untouched by the next conversion. The notes in it
    // can be filled after a success too.
    return g_failure;
}

void vexline_log(const char* message) {
    // Opened at the first message and appended to. When the folder or the file cannot be had,
    // messages are dropped without disturbing the conversion.
    if (!g_log && !g_log_tried) {
        g_log_tried = true;
        std::string folder;
        if (shell_folder_path(SHELL_FOLDER_APPDATA, 1, &folder) == SHELL_OK)
            g_log = std::fopen((folder + "/vexline.log").c_str(), "a");
    }
    // The record number follows the message: a failure in the header ends in "  1".
    if (g_log) std::fprintf(g_log, "%s  %llu\n", message, static_cast<unsigned long long>(g_vex.record));
}

void vexline_note(const std::string& line) {
    vexline_log(line.c_str());
    g_failure.notes.push_back(line);
}

// Used before a metafile, after one and when one is abandoned. It leaves the writer context, the
// options, the record number and the temporary alone, so the callers must deal with those.
void vexline_cleanup() {
    g_vex.objects.clear();
    g_vex.palettes.clear();
    g_vex.saved.clear();
    g_vex.fonts.clear();
    g_vex.patterns.clear();
    g_vex.pattern_count = 0;
    g_vex.line_types.clear();
    vexline_reference_close();
    g_vex.ds = VexDrawingState{};
    g_vex.comment = VexCommentValues{};
    // The flags and counters go back so that the next conversion reports its own cases afresh.
    g_vex.text_logged = false;
    g_vex.line_types_full_logged = false;
    g_vex.line_type_bytes = 0;
    g_vex.narrowed = 0;
    g_vex.nonfinite_logged = false;
}

// Returns 1 to go on and 0 to stop. Index 0 counts as a header whatever its type, so that a file
// starting with another record is refused here.
int vexline_record_proc(const EmfRecord& rec, const VexlineOptions* options) {
    if (rec.index == 0 || rec.type == EMF_HEADER) {
        g_vex.type = rec.type;
        if (rec.type != EMF_HEADER) {
            g_vex.record = 1;
            return abandon("the first record is not an enhanced-metafile header");
        }
        return header_record(rec, options);
    }
    // After an abandoned or finished metafile the record is turned away quietly, which keeps the
    // first failure's reason from being replaced.
    if (!g_vex.c || g_vex.record == 0) return 0;
    ++g_vex.record;
    g_vex.type = rec.type;
    if (rec.type == EMF_EOF) return eof_record();
    // Emptied so that a failure without a reason of its own gets the general text and not one left
    // by an earlier record.
    g_vex.failure.clear();
    if (!vexline_draw_record(rec)) return abandon(g_vex.failure.empty() ? "a record failed" : g_vex.failure);
    return 1;
}

int vexline_convert(const void* data, std::uint64_t size, const VexlineOptions& options) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failure = VexlineFailure{};
    g_vex.record = 0;
    g_vex.type = 0;
    EmfReader reader;
    int st = emf_reader_open_memory(&reader, data, size);
    if (st != EMF_OK) {
        g_failure.message = reader.message.empty() ? "not an enhanced metafile" : reader.message;
        std::string line = "conversion refused: " + g_failure.message;
        vexline_log(line.c_str());
        emf_reader_close(&reader);
        left_as_it_was(options.output_path);
        close_log();
        return 0;
    }
    int result = 1;
    for (;;) {
        EmfRecord rec;
        // Zero is the end of the records, a negative value is a damaged record, and a positive one
        // is a record to convert.
        st = emf_reader_next(&reader, &rec);
        if (st == 0) break;
        if (st < 0) {
            // The damaged record: the reader stops in front of it.
            g_vex.type = 0;
            // A record starts with a 4-byte type and a 4-byte size, so at least 8 bytes must
            // remain. The type is put together low byte first: 54 00 00 00 is 84.
            if (reader.data && reader.pos + 8 <= reader.size) {
                const std::uint8_t* p = reader.data + reader.pos;
                g_vex.type = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                             (static_cast<std::uint32_t>(p[2]) << 16) |
                             (static_cast<std::uint32_t>(p[3]) << 24);
            }
            const std::string why = reason_of(reader);
            // Without an open metafile there is no writer or temporary to give up, so the reader's
            // message is kept as it stands.
            if (g_vex.c) {
                // vexline_record_proc does not see this record, so it is counted here; otherwise
                // the numbers reported for later records would be one too low.
                ++g_vex.record;
                // A bitmap or text record whose contents do not hold together
                // costs that record only.
                if (passed_over_when_damaged(reader.damaged_type) && emf_reader_pass_over(&reader)) {
                    const std::string line =
                        std::string(emf_record_name(g_vex.type)) + " passed over: " + why;
                    vexline_note(line);
                    continue;
                }
                result = abandon(why);
            } else {
                g_failure.message = reader.message;
                result = 0;
            }
            break;
        }
        if (!vexline_record_proc(rec, &options)) {
            result = 0;
            break;
        }
    }
    // eof_record clears the context when it succeeds, so one that is still there means no end
    // record came.
    if (result && g_vex.c) {
        g_vex.type = 0;
        result = abandon("the records end without an end-of-file record");
    }
    emf_reader_close(&reader);
    if (!result) left_as_it_was(options.output_path);
    // Comes after left_as_it_was, which writes to the log and would open it again.
    close_log();
    return result;
}

int vexline_convert_file(const char* emf_path, const VexlineOptions& options) {
    std::FILE* f = std::fopen(emf_path, "rb");
    if (!f) {
        // Held only in this branch, since vexline_convert takes the lock itself on the normal way.
        std::lock_guard<std::mutex> guard(g_lock);
        g_failure = VexlineFailure{};
        g_failure.message = std::string("cannot open ") + emf_path;
        left_as_it_was(options.output_path);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    // The whole file is in memory by now. An empty one arrives with size 0 and is left for the
    // reader to judge.
    return vexline_convert(bytes.data(), bytes.size(), options);
}

// ---- coordinates ----

static std::int32_t round_away(double v) {
    // True only for a value that is not a number. It has to be caught first, because such a value
    // would pass both limits below and reach the cast.
    if (v != v) {
        // A transform or mapping that overflows: the point is taken as 0.
        if (!g_vex.nonfinite_logged) vexline_note("coordinates that are not numbers were taken as 0");
        g_vex.nonfinite_logged = true;
        return 0;
    }
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Infinities are brought to the
    // limits below, as a cast outside the 32-bit range is undefined.
    double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    if (r > 2147483647.0) r = 2147483647.0;
    if (r < -2147483647.0) r = -2147483647.0;
    return static_cast<std::int32_t>(r);
}

// Works in place on count points stored as x, y pairs: world transform, window to viewport, then
// pixels to hundredths of a millimetre with y turned over. With no transform, origins at 0, a
// window of 1000 on a viewport of 500 and a unit of 25, the point 200, 200 becomes 2500, -2500. A
// window extent of zero is taken as 1.
void vexline_to_vdc(std::int32_t* p, int count) {
    const VexDrawingState& d = g_vex.ds;
    const float wx = d.win_ext_x ? static_cast<float>(d.win_ext_x) : 1.0f;
    const float wy = d.win_ext_y ? static_cast<float>(d.win_ext_y) : 1.0f;
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(p[2 * i]), y = static_cast<float>(p[2 * i + 1]);
        const float x1 = d.m11 * x + d.m21 * y + d.dx;
        const float y1 = d.m12 * x + d.m22 * y + d.dy;
        const float x2 = (x1 - static_cast<float>(d.win_org_x)) * static_cast<float>(d.vp_ext_x) / wx +
                         static_cast<float>(d.vp_org_x);
        const float y2 = (y1 - static_cast<float>(d.win_org_y)) * static_cast<float>(d.vp_ext_y) / wy +
                         static_cast<float>(d.vp_org_y);
        p[2 * i] = round_away(static_cast<double>(x2 * g_vex.unit_x));
        p[2 * i + 1] = round_away(-static_cast<double>(y2 * g_vex.unit_y));
    }
}

// The world transform and the origins play no part here. In mapping mode 1 an axis is scaled by
// its extents unless its window extent is zero. The count comes first, unlike in vexline_to_vdc.
void vexline_device_to_vdc(int count, std::int32_t* p) {
    const VexDrawingState& d = g_vex.ds;
    for (int i = 0; i < count; ++i) {
        float x = static_cast<float>(p[2 * i]), y = static_cast<float>(p[2 * i + 1]);
        if (d.map_mode == 1) {
            if (d.win_ext_x) x *= static_cast<float>(d.vp_ext_x) / static_cast<float>(d.win_ext_x);
            if (d.win_ext_y) y *= static_cast<float>(d.vp_ext_y) / static_cast<float>(d.win_ext_y);
        }
        p[2 * i] = round_away(static_cast<double>(x * g_vex.unit_x));
        p[2 * i + 1] = round_away(-static_cast<double>(y * g_vex.unit_y));
    }
}

// Gives the size of one logical unit in hundredths of a millimetre. The fixed modes follow from
// their units: a tenth of a millimetre is 10, a hundredth of an inch 25.4, and a twip 2540 / 1440,
// about 1.7639.
void vexline_unit_size(float* x, float* y) {
    const VexDrawingState& d = g_vex.ds;
    switch (d.map_mode) {
        case 2:
            *x = *y = 10.0f;
            break;
        case 3:
            *x = *y = 1.0f;
            break;
        case 4:
            *x = *y = 25.4f;
            break;
        case 5:
            *x = *y = 2.54f;
            break;
        case 6:
            *x = *y = 1.7638888f;
            break;
        case 7:
        // Here the unit depends on the current extents, so the result must be asked for again
        // after they change. A window extent of zero counts as 1.
        case 8:
            *x = g_vex.unit_x * static_cast<float>(d.vp_ext_x) /
                 static_cast<float>(d.win_ext_x ? d.win_ext_x : 1);
            *y = std::fabs(g_vex.unit_y * static_cast<float>(d.vp_ext_y) /
                           static_cast<float>(d.win_ext_y ? d.win_ext_y : 1));
            break;
        default:
            *x = g_vex.unit_x;
            *y = g_vex.unit_y;
            break;
    }
}

int vexline_logical_y_down() {
    const VexDrawingState& d = g_vex.ds;
    // Only the sign matters: a window of 1000 on a viewport of -1000 with m22 of 1 gives -1, so y
    // runs upwards and the result is 0. A ratio of zero counts as downwards.
    const float r = static_cast<float>(d.win_ext_y) / static_cast<float>(d.vp_ext_y ? d.vp_ext_y : 1) * d.m22;
    return r >= 0 ? 1 : 0;
}

// Returns an index counted from 1, the same one for a name seen before. Names are only added at
// the end, because indices given out earlier must still match the list that eof_record writes.
int vexline_add_font(const std::u16string& name) {
    for (std::size_t i = 0; i < g_vex.fonts.size(); ++i)
        if (g_vex.fonts[i] == name) return static_cast<int>(i + 1);
    g_vex.fonts.push_back(name);
    return static_cast<int>(g_vex.fonts.size());
}

void vexline_set_color_selection(cgmlib_context* c, int mode) {
    // Brought to 0 or 1 first, so that the comparison with the cached value also works for other
    // nonzero arguments.
    mode = mode ? 1 : 0;
    if (g_vex.cache.selection == mode) return;
    color_selection_mode(c, mode);
    g_vex.cache.selection = mode;
}

void vexline_set_transparent_cell(cgmlib_context* c, int indicator, int index, const int* rgb) {
    // Only the indicator is remembered, and the element is written at each call, since the index
    // or colour may differ while the indicator does not. With indicator 0 both are ignored; a null
    // rgb means black.
    g_vex.cache.transparent_cell = indicator;
    if (!indicator) {
        transparent_cell_color_rgb(c, 0, 0, 0, 0, 0);
        return;
    }
    transparent_cell_color_rgb(c, indicator, index, rgb ? rgb[0] : 0, rgb ? rgb[1] : 0, rgb ? rgb[2] : 0);
}

int vexline_text_size(const char* text) {
    const std::size_t n = std::strlen(text);
    // Size in bytes with the terminator: "abc" takes 4 bytes, or 8 when 16-bit text is asked for.
    // The text must not be null.
    return static_cast<int>((g_vex.opts.option_bits & VEXLINE_OPT_UTF16_TEXT) ? 2 * n + 2 : n + 1);
}
