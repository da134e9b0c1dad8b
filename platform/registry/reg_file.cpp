// The store's file format, one item a line, UTF-8:
//   # lumbrel registry 1
//   K "Software\Maker\Product\Settings"
//   V "Toolbar" dword 00000001
//   V "TextStampStrings" sz "first\nsecond"
//   V "MarkupSettings" hex 3 0300000000ff...
// Quoted texts escape '\', '"' and control characters; a string value that is
// not plain text (odd length, no terminator, an unpaired surrogate, an inner
// 0) is written as bytes with its type.
#include "platform/registry/reg_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/shell/shell_folders.h"

namespace reg_internal {
namespace {

// Loads the store's text into memory, lets a caller alter it there and writes the whole text back.
// update_store runs the cycle: it takes the lock, has read_store hand the text to parse, applies
// the change and puts what serialize makes of it into a new file that is renamed over the old one.
// Keys are found by folded path and values by folded name, so case does not matter while the
// written spelling stays. Syntax changes have to be made in parse_value and write_value together,
// since one reads what the other writes.
constexpr std::size_t kMaxStoreBytes = 64u << 20;
constexpr char kHeader[] = "# lumbrel registry 1";

// Called by update_store between closing the new file and renaming it; null means no call.
void (*g_before_rename)() = nullptr;

// Lower-cases one UTF-16 unit without asking the locale, so lookups and the order of keys do not
// depend on user settings. Units outside the ranges below pass unchanged, and one unit gives one
// unit, so folding keeps the length.
char16_t fold_unit(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // 0xD7 is the multiplication sign: it sits among the capitals but has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    // 0x3A2 is unassigned; adding 32 would turn it into 0x3C2, the final sigma.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    // These capitals have their small letters 80 places on, not 32: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    return c;
}

// Text as UTF-8 with escapes: strings may hold any UTF-16 unit except an
// unpaired surrogate (the caller writes those as bytes).
std::string quote(std::u16string_view text) {
    std::string utf8 = cvt_to_utf8(text);
    std::string out = "\"";
    // The unsigned type matters: where char is signed, bytes from 0x80 up would count as below
    // 0x20 and be escaped. As it is they go out raw, so letters outside ASCII stay readable in the
    // file.
    for (unsigned char c : utf8) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            // A carriage return becomes \x0d. No line break may go out raw, because parse cuts the
            // text at '\n' before it looks at quotes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Gives 0 to 15, or -1, which callers must test before they combine two digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checks that each lead byte has its continuation bytes. unquote needs this because \x escapes can
// put any byte into the text.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes that must follow; 9 marks a byte that cannot start a
        // sequence.
        std::size_t n = c < 0x80             ? 0
                        : (c & 0xE0) == 0xC0 ? 1
                        : (c & 0xF0) == 0xE0 ? 2
                        : (c & 0xF8) == 0xF0 ? 3
                                             : 9;
        // Tested before the loop reads ahead: with 0xE2 as the last byte but one, n is 2 and only
        // one byte is left, so the text is refused.
        if (n == 9 || n > s.size() - i - 1) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Reads a quoted text at `pos`; moves `pos` past it.
bool unquote(std::string_view line, std::size_t& pos, std::u16string* out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    std::string bytes;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            // Leaves `pos` just after the closing quote, so that callers can compare it with the
            // line's length and refuse trailing text.
            ++pos;
            if (!valid_utf8(bytes)) return false;
            *out = cvt_to_utf16(bytes);
            return true;
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++pos >= line.size()) return false;
        c = line[pos];
        if (c == '\\' || c == '"') {
            bytes += c;
        } else if (c == 'n') {
            bytes += '\n';
        } else if (c == 'x') {
            // `pos` is on the 'x' here; both digits must still lie inside the line.
            if (pos + 2 >= line.size()) return false;
            int hi = hex_digit(line[pos + 1]), lo = hex_digit(line[pos + 2]);
            if (hi < 0 || lo < 0) return false;
            bytes += static_cast<char>(hi * 16 + lo);
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

// Skips spaces, then takes everything up to the next space or the end; false when nothing is left.
// Afterwards `pos` equals the line's length only if the word was the last thing on the line.
bool word(std::string_view line, std::size_t& pos, std::string_view* out) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    *out = line.substr(start, pos - start);
    return pos > start;
}

// Demands at least one space, where word accepts none. parse_value calls it after the name, so a
// kind that touches the closing quote is refused.
bool skip_space(std::string_view line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != ' ') return false;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    return true;
}

// A string value as plain text, when it is one.
bool plain_string(const std::vector<std::uint8_t>& data, std::u16string* text) {
    // The shortest text accepted is the two-byte terminator alone, which gives an empty string.
    if (data.size() < 2 || data.size() % 2) return false;
    std::size_t n = data.size() / 2;
    text->clear();
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        // The last unit decides: it must be the terminator, and a 0 met earlier is refused on the
        // next line, since the text would otherwise seem to end there.
        if (i + 1 == n) return u == 0;
        if (u == 0) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The second half of a pair has to come before the terminator. With n = 2 and a high
            // surrogate at 0, only the last unit is left, so the value is not plain text.
            if (i + 2 >= n) return false;
            char16_t v = static_cast<char16_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (v < 0xDC00 || v > 0xDFFF) return false;
            *text += u;
            *text += v;
            ++i;
            continue;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        *text += u;
    }
    return false;
}

// Refuses empty parts: a leading, trailing or doubled '\' would have make_key add a key for a part
// without a name.
bool valid_path(std::u16string_view path) {
    if (path.empty() || path.front() == u'\\' || path.back() == u'\\') return false;
    return path.find(u"\\\\") == std::u16string_view::npos;
}

// Fills `record` from a value line. The caller has checked the "V " at the start, hence position
// 2. On false the record may be half filled and must be dropped, as parse does.
bool parse_value(std::string_view line, reg_value_record* record) {
    std::size_t pos = 2;
    if (!unquote(line, pos, &record->name) || !skip_space(line, pos)) return false;
    std::string_view kind;
    if (!word(line, pos, &kind)) return false;
    if (kind == "dword") {
        std::string_view digits;
        if (!word(line, pos, &digits) || digits.size() != 8 || pos != line.size()) return false;
        std::uint32_t v = 0;
        for (char c : digits) {
            int d = hex_digit(c);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        record->type = REG_TYPE_DWORD;
        // Stored low byte first whatever the machine's own order: "0000012a" is 298 and gives 2a
        // 01 00 00.
        record->data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        return true;
    }
    if (kind == "sz") {
        std::u16string text;
        if (!skip_space(line, pos) || !unquote(line, pos, &text) || pos != line.size()) return false;
        record->type = REG_TYPE_SZ;
        record->data.clear();
        for (char16_t u : text) {
            record->data.push_back(static_cast<std::uint8_t>(u));
            record->data.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        // The quoted text carries no terminator, because plain_string leaves it out; it is put
        // back so that the stored bytes are the same after a write and a read.
        record->data.push_back(0);
        record->data.push_back(0);
        return true;
    }
    if (kind == "hex") {
        std::string_view type_word, bytes;
        // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range
        // test below sees the true number.
        if (!word(line, pos, &type_word) || type_word.size() > 10) return false;
        std::uint64_t type = 0;
        for (char c : type_word) {
            if (c < '0' || c > '9') return false;
            type = type * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (type > 0xFFFFFFFFu) return false;
        // The bytes may be absent: "hex 3" alone is an empty value of type 3, the form write_value
        // gives it.
        if (pos < line.size() && !word(line, pos, &bytes)) return false;
        if (pos != line.size() || bytes.size() % 2) return false;
        record->type = static_cast<std::uint32_t>(type);
        record->data.clear();
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            int hi = hex_digit(bytes[i]), lo = hex_digit(bytes[i + 1]);
            if (hi < 0 || lo < 0) return false;
            record->data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        return true;
    }
    return false;
}

std::string dir_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// write may take only a part of the text or be interrupted by a signal, so the loop goes on from
// `done` until everything is out.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// New files are only made while the lock is held: any found by the holder
// was left by a writer that died before its rename.
void remove_stale(const std::string& path) {
    const std::string folder = dir_of(path);
    // Matches the names update_store gives its new files: for a store named "reg" the prefix is
    // "reg.new-", which leaves "reg" and "reg.lock" alone.
    const std::string prefix = path.substr(folder.size() + 1) + ".new-";
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ::unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
}

}  // namespace

// The one form in which paths and names are compared. The map's keys and the `after` of kept lines
// hold it too, so a change here affects lookup, file order and the placing of kept lines at once.
std::u16string fold(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = fold_unit(c);
    return out;
}

// Visits each level from the top and adds those that are missing: for a\b\c it looks up a, a\b and
// a\b\c. A key that exists keeps its first spelling. The reference survives later additions,
// because std::map does not move its nodes; parse relies on that for its current key.
Key& make_key(Store& store, std::u16string_view path) {
    std::size_t pos = 0;
    Key* key = nullptr;
    while (true) {
        std::size_t next = path.find(u'\\', pos);
        std::u16string_view prefix = path.substr(0, next);
        auto [it, added] = store.keys.try_emplace(fold(prefix));
        if (added) it->second.path = std::u16string(prefix);
        key = &it->second;
        if (next == std::u16string_view::npos) break;
        pos = next + 1;
    }
    return *key;
}

const Key* find_key(const Store& store, std::u16string_view path) {
    auto it = store.keys.find(fold(path));
    return it == store.keys.end() ? nullptr : &it->second;
}

// Compares folded names one by one. The pointer leads into the key's vector, so adding or removing
// values can make it invalid.
reg_value_record* find_value(Key& key, std::u16string_view name) {
    std::u16string folded = fold(name);
    for (auto& v : key.values)
        if (fold(v.name) == folded) return &v;
    return nullptr;
}

const reg_value_record* find_value(const Key& key, std::u16string_view name) {
    // The cast only lets both overloads share one search, which alters nothing.
    return find_value(const_cast<Key&>(key), name);
}

// Goes through the lines once, with `current` as the key that takes the values. A key that appears
// twice is merged into one, and a repeated value replaces the earlier one in its old position.
Store parse(const std::string& text) {
    Store store;
    Key* current = nullptr;
    // Set below a damaged key line, so that the values under it are kept without a report for
    // each.
    bool key_damaged = false;
    // Where the next unparsed line goes: after this key (store level) or
    // after this value of the current key.
    KeptLine store_place, key_place;
    std::size_t start = 0, number = 0;
    auto keep = [&](std::string_view line) {
        KeptLine kept = current ? key_place : store_place;
        kept.text = std::string(line);
        (current ? current->kept : store.kept).push_back(std::move(kept));
    };
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line end; `start` then passes the end of the text and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        // The header is dropped because serialize writes its own, and empty lines are not kept.
        if (line.empty() || line == kHeader) continue;
        if (line[0] == '#') {
            keep(line);
            continue;
        }
        if (line.size() > 2 && line.substr(0, 2) == "K ") {
            std::size_t pos = 2;
            std::u16string path;
            if (unquote(line, pos, &path) && pos == line.size() && valid_path(path)) {
                current = &make_key(store, path);
                store_place.at_start = false;
                store_place.after = fold(path);
                // Lines that follow directly belong before this key's first value.
                key_place = KeptLine{};
                key_damaged = false;
            } else {
                log_report(1, "registry: line %zu is damaged and skipped with the values under it", number);
                // Values under a damaged key line must not fall to the key before it, so there is
                // no current key until the next good one.
                current = nullptr;
                key_damaged = true;
                keep(line);
            }
            continue;
        }
        reg_value_record record;
        if (line.size() > 2 && line.substr(0, 2) == "V " && parse_value(line, &record)) {
            if (!current) {
                if (!key_damaged) log_report(1, "registry: line %zu holds a value outside any key", number);
                keep(line);
                continue;
            }
            key_place.at_start = false;
            // Taken before the record is moved away below.
            key_place.after = fold(record.name);
            if (reg_value_record* old = find_value(*current, record.name))
                *old = std::move(record);
            else
                current->values.push_back(std::move(record));
            continue;
        }
        log_report(1, "registry: line %zu is damaged and skipped", number);
        keep(line);
    }
    return store;
}

namespace {

// Picks the most readable form that gives back the same type and bytes, with hex for the rest. A
// REG_TYPE_DWORD value of only two bytes 01 02, for example, goes out as hex with its type number
// and 0102.
void write_value(std::string& out, const reg_value_record& v) {
    out += "V " + quote(v.name) + " ";
    std::u16string text;
    if (v.type == REG_TYPE_DWORD && v.data.size() == 4) {
        char buf[16];
        // The top byte is widened first, because shifting it as an int could reach the sign bit.
        std::uint32_t n =
            v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<std::uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword %08x", n);
        out += buf;
    } else if (v.type == REG_TYPE_SZ && plain_string(v.data, &text)) {
        out += "sz " + quote(text);
    } else {
        out += "hex " + std::to_string(v.type);
        // The space is written only when bytes follow; parse_value refuses a line that ends in a
        // space here.
        if (!v.data.empty()) out += ' ';
        static const char digits[] = "0123456789abcdef";
        for (std::uint8_t b : v.data) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    out += '\n';
}

// A key's values with its kept lines among them: each after the value it
// followed; those whose value is gone at the end of the key.
void write_key(std::string& out, const Key& key) {
    out += "K " + quote(key.path) + "\n";
    std::vector<std::u16string> names;
    names.reserve(key.values.size());
    for (const auto& v : key.values) names.push_back(fold(v.name));
    // Kept lines by the number of values before them.
    std::vector<std::vector<const std::string*>> after(key.values.size() + 1);
    // With the values A and B, a line kept at the start gets slot 0, one that followed A slot 1,
    // and one that followed a deleted C slot 2, the end.
    for (const auto& kept : key.kept) {
        std::size_t slot = 0;
        if (!kept.at_start) {
            slot = key.values.size();
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == kept.after) {
                    slot = i + 1;
                    break;
                }
        }
        after[slot].push_back(&kept.text);
    }
    // Runs one step past the values: slot 0 comes before the first value and slot i after value i
    // - 1.
    for (std::size_t i = 0; i <= key.values.size(); ++i) {
        if (i) write_value(out, key.values[i - 1]);
        for (const std::string* line : after[i]) {
            out += *line;
            out += '\n';
        }
    }
}

}  // namespace

// Keys in the order of their folded paths; a kept line that followed a key
// (or the place where a deleted key sorted) goes before the next key.
std::string serialize(const Store& store) {
    std::string out = kHeader;
    out += '\n';
    std::vector<const KeptLine*> kept;
    kept.reserve(store.kept.size());
    for (const auto& line : store.kept) kept.push_back(&line);
    // Lines with the same place compare equal, and the stable sort leaves them in the order parse
    // found them, so a damaged key line stays above its values.
    std::stable_sort(kept.begin(), kept.end(), [](const KeptLine* a, const KeptLine* b) {
        if (a->at_start || b->at_start) return a->at_start && !b->at_start;
        return a->after < b->after;
    });
    std::size_t next = 0;
    // Writes the kept lines due before the given key, or all that remain when it is null. `next`
    // carries over between calls, so no line is written twice.
    auto flush_kept = [&](const std::u16string* before) {
        for (; next < kept.size(); ++next) {
            // A line that followed key "b" waits while "b" itself is next, since "b" is not less
            // than "b"; it goes out before the following key, and so after b's values.
            if (before && !kept[next]->at_start && !(kept[next]->after < *before)) break;
            out += kept[next]->text;
            out += '\n';
        }
    };
    for (const auto& [folded, key] : store.keys) {
        flush_kept(&folded);
        write_key(out, key);
    }
    flush_kept(nullptr);
    return out;
}

int read_store(const std::string& path, Store* store) {
    *store = Store{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as an empty store. Any other failure is reported, so that
    // update_store does not write an empty store over one it could not read.
    if (fd < 0) return errno == ENOENT ? REG_OK : REG_ERR_BADDB;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxStoreBytes) {
        ::close(fd);
        log_report(1, "registry: the store is not a readable file of at most %zu bytes", kMaxStoreBytes);
        return REG_ERR_BADDB;
    }
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return REG_ERR_BADDB;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading, since the file may have grown after fstat.
        if (text.size() > kMaxStoreBytes) {
            ::close(fd);
            return REG_ERR_BADDB;
        }
    }
    ::close(fd);
    *store = parse(text);
    return REG_OK;
}

int update_store(const std::function<int(Store&)>& change, Store* result) {
    std::string path;
    if (reg_store_path(&path) != REG_OK) return REG_ERR_ACCESS;
    // The folder comes first, because the lock file lies in it.
    if (shell_make_folders(dir_of(path)) != SHELL_OK) return REG_ERR_ACCESS;
    // The lock has a file of its own because the rename replaces the store: a lock on the old
    // store file would not hold back a process that opens the new one.
    std::string lock_path = path + ".lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return REG_ERR_ACCESS;
    while (flock(lock_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lock_fd);
            return REG_ERR_ACCESS;
        }
    }
    remove_stale(path);
    Store store;
    int status = read_store(path, &store);
    // A change that leaves the store as it is on disk (a start that registers
    // what is registered already) writes nothing: no new file, no sync.
    std::string before;
    struct stat file {};
    // read_store answers REG_OK for a missing file too. This tells the cases apart, so a first
    // update creates the file even when the change did nothing.
    const bool existed = status == REG_OK && ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    // Compared in serialized form rather than with the raw text, so empty lines or another spacing
    // on disk do not cause a write.
    if (existed) before = serialize(store);
    if (status == REG_OK) status = change(store);
    if (status == REG_OK) {
        std::string text = serialize(store);
        if (existed && text == before) {
            if (result) *result = std::move(store);
            flock(lock_fd, LOCK_UN);
            ::close(lock_fd);
            return REG_OK;
        }
        static unsigned counter = 0;
        std::string temp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
            // O_EXCL refuses a name that is already there; the loop then tries the next number,
            // while any other error ends it.
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            status = REG_ERR_ACCESS;
        } else {
            // The data must reach the disk before the rename, or a crash could leave the store's
            // name on an incomplete file.
            bool ok = write_all(fd, text) && fsync(fd) == 0;
            // close stands first so that the descriptor is released even when writing failed.
            ok = ::close(fd) == 0 && ok;
            if (ok && g_before_rename) g_before_rename();
            // The rename swaps the files in one step, so read_store, which takes no lock, sees
            // either the whole old store or the whole new one.
            if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
                ::unlink(temp.c_str());
                status = REG_ERR_IO;
            }
        }
    }
    if (status == REG_OK && result) *result = std::move(store);
    // Released only after the rename, so the next holder reads this change and does not overwrite
    // it.
    flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    return status;
}

// The hook runs while the lock is held: calling update_store from inside it would wait for ever.
// Null removes it.
void set_before_rename(void (*hook)()) {
    g_before_rename = hook;
}

}  // namespace reg_internal
