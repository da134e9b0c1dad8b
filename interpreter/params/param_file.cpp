// Reading print parameter files into print parameter records.
#include "interpreter/params/param_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "base/dara_cvt.h"
#include "base/dara_log.h"

namespace {

// Reads a keyword text file into a base record and a growing array of picture records, and finds
// the file that belongs to a metafile. param_file_read takes line pieces from LineReader, which
// hides the encoding and the line ends. Section headers go through read_header and choose the
// target record; other lines go to param_file_parse_line, which writes into that target.
// append_picture copies the base as it stands at that moment, so base lines count only for
// pictures whose header follows them. The two tables of text members drive both copying and
// releasing.
constexpr char* PrintParamRecord::*kTexts[] = {
    &PrintParamRecord::font_list_file, &PrintParamRecord::work_list_file,
    &PrintParamRecord::output,         &PrintParamRecord::picture_name,
    &PrintParamRecord::color_map_file, &PrintParamRecord::line_pattern_file,
};
// Between them the two tables must name every text pointer of the record. One left out would be
// shared by the plain assignment in copy_record and skipped by param_file_release_record.
constexpr char16_t* PrintParamRecord::*kWideTexts[] = {
    &PrintParamRecord::label_text,
    &PrintParamRecord::plotter,
    &PrintParamRecord::job_name,
    &PrintParamRecord::user_name,
};

// `text` must not be null. The block comes from malloc because param_file_release_record hands it
// to free.
char* dup_text(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// A copy of `from` that owns copies of its texts; false when memory ran out
// (nothing is then left allocated in `to`).
bool copy_record(PrintParamRecord* to, const PrintParamRecord& from) {
    *to = from;
    // The assignment has just copied the source's pointers. They are cleared before anything is
    // duplicated, so that the release after a failed copy frees only blocks made here and not the
    // texts of `from`.
    for (auto field : kTexts) to->*field = nullptr;
    for (auto field : kWideTexts) to->*field = nullptr;
    bool ok = true;
    for (auto field : kTexts)
        if (from.*field && !(to->*field = dup_text(from.*field))) ok = false;
    for (auto field : kWideTexts)
        if (from.*field && !(to->*field = cvt_utf16_dup(from.*field))) ok = false;
    // The loops run on after a failure and leave null where a copy failed, so this one release
    // covers every mixture of copied and missing texts.
    if (!ok) param_file_release_record(to);
    return ok;
}

// Appends a copy of the base record; null when memory ran out.
PrintParamRecord* append_picture(PrintParamSet* set) {
    // At the largest int32_t the count could not be raised without overflow.
    if (set->count < 0 || set->count == std::numeric_limits<int32_t>::max()) return nullptr;
    std::size_t n = static_cast<std::size_t>(set->count) + 1;
    auto* grown = static_cast<PrintParamRecord**>(std::realloc(set->pictures, n * sizeof(PrintParamRecord*)));
    if (!grown) return nullptr;
    // realloc may have moved the array, so the new address is stored before the next step can
    // fail. The spare slot then lies beyond `count`, where param_file_release_pictures does not
    // look.
    set->pictures = grown;
    auto* record = static_cast<PrintParamRecord*>(std::malloc(sizeof(PrintParamRecord)));
    if (!record) return nullptr;
    if (!copy_record(record, set->base)) {
        std::free(record);
        return nullptr;
    }
    // The count rises only once the record is complete, so each slot below `count` holds a record
    // that can be released.
    set->pictures[set->count++] = record;
    return record;
}

// Lines of a parameter file, decoded by its byte-order mark: UTF-8 (the mark
// is dropped), UTF-16 in either order (lines are split on the code unit
// U+000A, then turned into UTF-8), or 8-bit text taken as it stands. A line
// ends at LF or CR LF, or at the end of the file; the line end is removed.
// A line is read in pieces of at most kParamPieceBytes bytes of the file, its
// line end and, in the first piece, the byte-order mark included: a longer
// line goes on in the next piece, which is a line of its own.
class LineReader {
public:
    // Up to three bytes are read to find the mark. Those that are not part of it are kept for get:
    // for FF FE 41 the 41 stays as the low byte of the first code unit.
    explicit LineReader(FILE* file) : file_(file) {
        unsigned char head[3];
        std::size_t n = std::fread(head, 1, 3, file_);
        if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
            wide_ = true, big_endian_ = false, mark_bytes_ = 2;
            keep(head + 2, n - 2);
        } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
            wide_ = true, big_endian_ = true, mark_bytes_ = 2;
            keep(head + 2, n - 2);
        } else if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
            mark_bytes_ = 3;
        } else {
            keep(head, n);
        }
    }

    // The next piece of a line, without its line end; false at the end of the file.
    bool next(std::string& line) {
        line.clear();
        // Only the first piece pays for the mark: 1022 - 3 leaves 1019 bytes after a UTF-8 mark,
        // 1022 - 2 leaves 1020 bytes or 510 code units after a UTF-16 mark. Later pieces get 1022
        // bytes or 511 units.
        const std::size_t budget = kParamPieceBytes - mark_bytes_;
        mark_bytes_ = 0;
        return wide_ ? next_wide(line, budget / 2) : next_bytes(line, budget);
    }

    // next answers false for a read error as well as for the end of the file. This tells them
    // apart and must be asked before the file is closed.
    bool failed() const { return std::ferror(file_) != 0; }

private:
    void keep(const unsigned char* bytes, std::size_t n) {
        for (std::size_t k = 0; k < n; k++) pending_[pending_count_++] = bytes[k];
    }
    int get() {
        if (pending_pos_ < pending_count_) return pending_[pending_pos_++];
        return std::getc(file_);
    }

    // At most `budget` bytes. A CR that ends a cut piece is the first half of
    // a CR LF line end when an LF follows, which then ends an empty piece.
    bool next_bytes(std::string& line, std::size_t budget) {
        int c = get();
        // Only an end of file before the first byte means there is no line. An end met later still
        // delivers the bytes gathered so far.
        if (c == EOF) return false;
        bool ended = false;
        for (;;) {
            if (c == '\n') {
                ended = true;
                break;
            }
            line.push_back(static_cast<char>(c));
            if (line.size() >= budget) break;
            if ((c = get()) == EOF) break;
        }
        // For 1021 characters followed by CR LF the piece is cut at 1022 bytes with the CR last.
        // peek_byte sees the LF, the CR goes, and the next call answers with an empty line.
        if (!line.empty() && line.back() == '\r' && (ended || peek_byte() == '\n')) line.pop_back();
        cut_at_nul(line);
        return true;
    }

    // At most `budget` code units, as next_bytes.
    bool next_wide(std::string& line, std::size_t budget) {
        std::u16string units;
        char16_t u;
        if (!get_unit(u)) return false;
        bool ended = false;
        for (;;) {
            if (u == u'\n') {
                ended = true;
                break;
            }
            units.push_back(u);
            if (units.size() >= budget) break;
            if (!get_unit(u)) break;
        }
        if (!units.empty() && units.back() == u'\r' && (ended || peek_unit() == u'\n')) units.pop_back();
        line = cvt_to_utf8(units);
        cut_at_nul(line);
        return true;
    }

    // Looks without consuming: a pending byte stays where it is, and a byte from the file is
    // pushed back, one byte being what ungetc guarantees.
    int peek_byte() {
        if (pending_pos_ < pending_count_) return pending_[pending_pos_];
        int c = std::getc(file_);
        if (c != EOF) std::ungetc(c, file_);
        return c;
    }

    // A lone last byte of a UTF-16 file is dropped.
    bool get_unit(char16_t& unit) {
        // A unit seen by peek_unit has already left the file, so it must be handed out before more
        // bytes are read.
        if (peeked_) {
            peeked_ = false;
            unit = peeked_unit_;
            return true;
        }
        int a = get();
        if (a == EOF) return false;
        int b = get();
        if (b == EOF) return false;
        // The bytes 00 41 give U+0041 in big-endian order, as 41 00 do in little-endian order.
        unit = static_cast<char16_t>(big_endian_ ? (a << 8 | b) : (b << 8 | a));
        return true;
    }
    // The result is an int so that the negative EOF differs from every code unit, 0xFFFF included.
    int peek_unit() {
        if (!peeked_ && !get_unit(peeked_unit_)) return EOF;
        peeked_ = true;
        return peeked_unit_;
    }

    // The key line parser stops at the first zero byte, so the string is shortened to the text
    // that the parser sees.
    static void cut_at_nul(std::string& line) {
        std::size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
    }

    FILE* file_;
    bool wide_ = false;
    bool big_endian_ = false;
    std::size_t mark_bytes_ = 0;  // the byte-order mark, counted in the first piece
    unsigned char pending_[3] = {};
    std::size_t pending_count_ = 0;
    std::size_t pending_pos_ = 0;
    // Set while peeked_unit_ holds a unit that get_unit has not yet handed out.
    bool peeked_ = false;
    char16_t peeked_unit_ = 0;
};

// Closes the file on the early returns of param_file_read; a null pointer means it is already
// closed.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Only ASCII letters change, so the bytes of longer UTF-8 characters in a picture name pass
// through unharmed.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class Header { Cgm, Pictures, Picture, Unknown };

// A lower-cased section header: "[cgm]", "[pictures]", "[picture N]" or
// "[picture N:name]" (blanks before N optional; the name ends at the first
// blank and loses one trailing ']').
Header read_header(const std::string& line, int32_t* number, std::string* name) {
    if (line == "[cgm]") return Header::Cgm;
    if (line == "[pictures]") return Header::Pictures;
    static constexpr std::string_view kPicture = "[picture";
    if (line.compare(0, kPicture.size(), kPicture) != 0) return Header::Unknown;
    std::size_t p = kPicture.size();
    while (p < line.size() && is_blank(line[p])) p++;
    std::size_t start = p;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) p++;
    std::size_t digits = p;
    int64_t value = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
        value = value * 10 + (line[p] - '0');
        // Tested after each digit, so the next multiplication cannot overflow int64_t. 2147483648
        // itself is let through for the sign: with '-' it fits int32_t, without it the test below
        // refuses it.
        if (value > int64_t{1} << 31) return Header::Unknown;
        p++;
    }
    if (p == digits) return Header::Unknown;
    if (line[start] == '-') value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return Header::Unknown;
    *number = static_cast<int32_t>(value);
    name->clear();
    if (p < line.size() && line[p] == ':') {
        p++;
        while (p < line.size() && is_blank(line[p])) p++;
        // For "[picture 2:title]" the name runs to the end as "title]" and then loses the bracket.
        // A name with a blank, as in "2:my title]", ends as "my".
        std::size_t end = p;
        while (end < line.size() && !is_blank(line[end])) end++;
        *name = line.substr(p, end - p);
        if (!name->empty() && name->back() == ']') name->pop_back();
    }
    return Header::Picture;
}

bool readable_file(const char* path) {
    // Only a regular file counts, so a directory of that name is not taken for a parameter file.
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

}  // namespace

void param_file_init_record(PrintParamRecord* r) {
    if (!r) return;
    *r = PrintParamRecord{};
    // The fields not named from here on keep the zero or null of the assignment above.
    r->foreground_color = 0xFFFFFF00u;
    r->picture_number = 1;
    r->draw_mode = PARAM_DRAW_OPAQUE;
    r->paneling = 1;
    r->reserved_one = 1;
    r->line_width_max = -1.0f;
    r->line_width_multiplier = 1.0f;
    r->marker_size_multiplier = 1.0f;
    r->color_value1 = 100.0f;
    r->hold_or_flush = PARAM_FLUSH;
}

void param_file_release_record(PrintParamRecord* record) {
    if (!record) return;
    for (auto field : kTexts) {
        std::free(record->*field);
        // Null after free makes a second release harmless and lets the record be filled again.
        record->*field = nullptr;
    }
    for (auto field : kWideTexts) {
        std::free(record->*field);
        record->*field = nullptr;
    }
}

void param_file_release_pictures(PrintParamSet* set) {
    if (!set) return;
    for (int32_t k = 0; set->pictures && k < set->count; k++) {
        param_file_release_record(set->pictures[k]);
        std::free(set->pictures[k]);
    }
    std::free(set->pictures);
    set->pictures = nullptr;
    set->count = 0;
}

int param_file_read(const char* path, PrintParamSet* set) {
    if (!path || !set) return PARAM_OK;
    struct stat st {};
    // errno is looked at only after stat has failed. Other failures, such as a directory that may
    // not be searched, go on to the error report below.
    if (stat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return PARAM_OK;
    if (!readable_file(path)) {
        log_report(300, "Error accessing parameter file at %s\n", path);
        return PARAM_ERR_READ;
    }
    FileCloser file{std::fopen(path, "rb")};
    if (!file.file) {
        log_report(300, "Couldn't open parameter file at %s\n", path);
        return PARAM_ERR_READ;
    }

    LineReader reader(file.file);
    // Fixed before the first line is read: a label already switched on by the caller is kept,
    // while several label lines within the file still replace one another.
    const bool label_allowed = set->base.label_on == 0;
    int result = PARAM_OK;
    bool sections = false;
    PrintParamRecord* target = nullptr;
    bool seen_cgm = false, seen_pictures = false;
    std::string line;
    long number = 0;
    while (reader.next(line)) {
        number++;
        if (number == 1) {
            // The first piece alone decides. If it is empty, a comment or a key line, the whole
            // file belongs to the base record, and later lines with '[' are treated as key lines.
            sections = !line.empty() && line[0] == '[';
            if (!sections) target = &set->base;
        }
        if (line.empty() || line[0] == '#') continue;
        if (sections && line[0] == '[') {
            // The whole header is lowered, so a picture name is stored in lower case too.
            for (char& c : line) c = lower(c);
            int32_t picture = 0;
            std::string name;
            Header kind = read_header(line, &picture, &name);
            if (kind == Header::Unknown) {
                result = PARAM_ERR_HEADER;
                break;
            }
            if (kind == Header::Cgm || kind == Header::Pictures) {
                bool& seen = kind == Header::Cgm ? seen_cgm : seen_pictures;
                // "[cgm]" and "[pictures]" may both appear, but each only once, although they
                // write to the same base record.
                if (seen) {
                    result = PARAM_ERR_READ;
                    break;
                }
                seen = true;
                target = &set->base;
                continue;
            }
            PrintParamRecord* made = append_picture(set);
            char* name_copy = nullptr;
            // When the name cannot be copied, the new record is already counted in the set and is
            // freed with it by the caller.
            if (made && !name.empty() && !(name_copy = dup_text(name.c_str()))) made = nullptr;
            if (!made) {
                log_report(300, "Malloc Failure!\n");
                return PARAM_ERR_READ;
            }
            made->picture_number = picture;
            if (name_copy) {
                // The copied base may have brought a name of its own, which is freed before it is
                // replaced.
                std::free(made->picture_name);
                made->picture_name = name_copy;
            }
            target = made;
            continue;
        }
        // The parser rewrites the line in place, so the messages show it without its blanks. A
        // refused line is only logged and does not change the result.
        if (!target || param_file_parse_line(line.data(), target, label_allowed)) {
            log_report(100, "Couldn't parse line %ld of parameter file!\n", number);
            log_report(100, "Ignoring unknown keyword in parameter file: line %d: %s\n",
                       static_cast<int>(number), line.c_str());
            log_report(100, "Syntax error in parameter file: line %d: %s\n", static_cast<int>(number),
                       line.c_str());
        }
    }
    if (result == PARAM_OK && reader.failed()) {
        log_report(300, "Error accessing parameter file at %s\n", path);
        result = PARAM_ERR_READ;
    }
    std::fclose(file.file);
    // Keeps the destructor from closing the file a second time.
    file.file = nullptr;

    if (!sections) {
        // Without sections the base describes the only picture, and a number of 0 becomes 1. The
        // copy is made after all lines are read, so it holds every setting; an empty file gives a
        // picture too.
        if (set->base.picture_number == 0) set->base.picture_number = 1;
        if (!append_picture(set)) {
            log_report(300, "Malloc Failure!\n");
            return PARAM_ERR_READ;
        }
    }
    log_report(0, "\n");
    return result;
}

// `path` is written only on success.
int param_file_cgm_path(const char* metafile, std::string* path) {
    if (!metafile || !metafile[0] || !path) return 1;
    std::string name(metafile);
    if (readable_file((name + "p").c_str())) {
        *path = name + "p";
        return 0;
    }
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "v1.2/plan" has no suffix to replace.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 1;
    std::string other = name.substr(0, dot + 1) + "cgp";
    if (!readable_file(other.c_str())) return 1;
    *path = other;
    return 0;
}
