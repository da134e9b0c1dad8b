// Markup file names, and the save and restore of markup files.
#include "markups/files/markup_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/xml/markup_xml.h"
#include "markups/xml/xml_file.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"

namespace fs = std::filesystem;

// ---- names ----

namespace {

// While set, CurrentMarkupFileIdentity answers this fixed user and time instead of asking the
// system, which makes the dated and user-named files predictable.
std::optional<MarkupFileIdentity> g_identity;

// Compares exact characters, so ".MRK" does not end with ".mrk". The size test must come first:
// without it the unsigned subtraction would wrap for a text shorter than `end`.
bool ends_with(const std::u16string& s, std::u16string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Fixed-width fields give exactly the 20 characters is_date_form accepts for a four-digit year. A
// tm holding year 124, month 0, day 5 and 09:03:07 gives " 2024-01-05 09;03;07": tm_year counts
// from 1900 and tm_mon from 0. A change here must be made in is_date_form too, or saved files are
// no longer found.
std::u16string date_form(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %4.4d-%2.2d-%2.2d %2.2d;%2.2d;%2.2d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return cvt_to_utf16(buf);
}

// " dddd-dd-dd dd;dd;dd"
bool is_date_form(std::u16string_view s) {
    // A '0' here stands for any digit and the other characters must match as they are. Only the
    // shape is tested, not the ranges, so " 2024-99-99 99;99;99" passes as well.
    static const char16_t form[] = u" 0000-00-00 00;00;00";
    if (s.size() != 20) return false;
    for (std::size_t i = 0; i < 20; ++i) {
        if (form[i] == u'0') {
            if (s[i] < u'0' || s[i] > u'9') return false;
        } else if (s[i] != form[i]) {
            return false;
        }
    }
    return true;
}

// Accepts both separators, and the later one wins: "a\b/c.pdf" gives 3. Answers npos when the path
// has neither.
std::size_t last_separator(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/'), back = path.rfind(u'\\');
    // npos is the largest size_t, so std::max would prefer a missing separator to a real one. The
    // two tests take that case out before the maximum is formed.
    if (slash == std::u16string::npos) return back;
    if (back == std::u16string::npos) return slash;
    return std::max(slash, back);
}

}  // namespace

// Answers the login name and the local time of the call. When the user has no entry or the lookup
// fails, `user` stays empty and file names simply carry no user part. Each call reads the clock
// again, so a caller that builds several names must reuse one answer.
MarkupFileIdentity CurrentMarkupFileIdentity() {
    if (g_identity) return *g_identity;
    MarkupFileIdentity who;
    // getpwuid_r puts the strings that `pw` points to in this buffer, so it must live until
    // pw_name has been copied.
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    // A zero return alone is not enough: getpwuid_r also answers 0, with `found` null, when no
    // entry matches the user id.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
        std::string name = found->pw_name;
        if (name.size() > 512) name.resize(512);
        who.user = cvt_to_utf16(name);
    }
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &who.time);
    return who;
}

// Copies the identity, so the caller's object need not outlive the call. Null brings back the real
// user and clock.
void SetMarkupFileIdentityForTests(const MarkupFileIdentity* identity) {
    if (identity)
        g_identity = *identity;
    else
        g_identity.reset();
}

// The answer ends with a separator or is empty, so callers append a file name directly.
// "/d/plan.pdf" with the subfolder "marks" gives "/d/marks/"; "plan.pdf" without a subfolder gives
// an empty text.
std::u16string MarkupFolder(const std::u16string& document, const std::u16string& subfolder) {
    const std::size_t sep = last_separator(document);
    // A document without a folder: its markup files lie in the current folder.
    std::u16string folder = sep == std::u16string::npos ? std::u16string() : document.substr(0, sep + 1);
    if (!subfolder.empty()) folder += subfolder + u"/";
    return folder;
}

// Only the last extension goes and only pages above 1 are named: "/d/plan.v2.pdf" gives "plan.v2"
// for page 1 and "plan.v2 (page 3)" for page 3. The folder is cut off before the dot is searched,
// so a dot in a folder name does no harm.
std::u16string MarkupDocumentStem(const std::u16string& document, std::int32_t page) {
    const std::size_t sep = last_separator(document);
    std::u16string name = sep == std::u16string::npos ? document : document.substr(sep + 1);
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    if (page > 1) name += u" (page " + cvt_to_utf16(std::to_string(page)) + u")";
    return name;
}

// The answer has no extension; the caller adds ".xmk". The order of stem, user, date is the one
// IsMarkupFileOf takes apart again, so the two must change together. With both options, user "ann"
// and "/d/plan.pdf", the name is "/d/planann 2024-01-05 09;03;07".
std::u16string MarkupSaveName(const std::u16string& document, const std::u16string& subfolder,
                              std::int32_t options, const MarkupFileIdentity& who, std::int32_t page) {
    std::u16string name = MarkupFolder(document, subfolder) + MarkupDocumentStem(document, page);
    if (options & kMarkupNameUser) name += who.user;
    if (options & kMarkupNameDate) name += date_form(who.time);
    return name;
}

// Accepts four forms between the stem and ".xmk": nothing, a date, the user, or the user and a
// date. For the stem "plan", the file "plan (page 2).xmk" leaves " (page 2)", which is none of
// these unless it happens to be the user's name; this keeps the files of other pages apart.
bool IsMarkupFileOf(const std::u16string& file_name, const std::u16string& stem, const std::u16string& user) {
    // Makes room for the stem and the four characters of the extension, so that the subtractions
    // below cannot wrap.
    if (file_name.size() < stem.size() + 4) return false;
    std::u16string extension = file_name.substr(file_name.size() - 4);
    for (char16_t& c : extension)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (extension != u".xmk" || file_name.compare(0, stem.size(), stem) != 0) return false;
    std::u16string_view rest(file_name);
    rest = rest.substr(stem.size(), file_name.size() - 4 - stem.size());
    // A name without a user part counts for whoever asks, since no user is named in it.
    if (rest.empty() || is_date_form(rest)) return true;
    if (user.empty() || rest.substr(0, user.size()) != user) return false;
    rest.remove_prefix(user.size());
    return rest.empty() || is_date_form(rest);
}

// Chooses by the modification time on disk, not by the date in the name, and answers the folder
// and name joined, or an empty text when nothing fits.
std::u16string NewestMarkupFile(const std::u16string& document, const std::u16string& subfolder,
                                const std::u16string& user, std::int32_t page) {
    const std::u16string folder = MarkupFolder(document, subfolder);
    const std::u16string stem = MarkupDocumentStem(document, page);
    std::vector<std::u16string> names;
    std::error_code ec;
    // An empty folder means the current one, which the iterator must be given as ".". With the
    // error_code forms a missing or unreadable folder ends the loop instead of throwing, and the
    // names found so far are still used.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(cvt_to_utf8(folder)), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::u16string name = cvt_to_utf16(it->path().filename().string());
        if (IsMarkupFileOf(name, stem, user)) names.push_back(name);
    }
    // Directory order is arbitrary. Sorted names together with the strict comparison below make
    // the result repeatable: of two files with equal times, the first by name wins.
    std::sort(names.begin(), names.end());
    std::u16string newest;
    timespec newest_time{};
    for (const std::u16string& name : names) {
        struct stat st {};
        const std::u16string path = folder + name;
        // stat follows links, so a link to a regular file counts as a candidate, while folders and
        // files that vanished since the listing are passed over.
        if (::stat(cvt_to_utf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const timespec t = st.st_mtim;
        // The first usable file is taken whatever its time; later ones must be strictly newer,
        // with nanoseconds deciding within one second.
        if (newest.empty() || t.tv_sec > newest_time.tv_sec ||
            (t.tv_sec == newest_time.tv_sec && t.tv_nsec > newest_time.tv_nsec)) {
            newest = path;
            newest_time = t;
        }
    }
    return newest;
}

// Records what stands at the path itself: lstat describes a link, not its target. On failure the
// whole mark is reset, so no values of an earlier file stay behind and Holds answers false.
bool MarkupFileMark::Take(const std::u16string& at) {
    struct stat st {};
    if (at.empty() || ::lstat(cvt_to_utf8(at).c_str(), &st) != 0) {
        *this = MarkupFileMark();
        return false;
    }
    path = at;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
    modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Takes a second mark of the same path and compares. A file put in its place shows by its device
// or inode, one rewritten in place by its size or time. A default mark has an empty path and so
// does not hold.
bool MarkupFileMark::Holds() const {
    MarkupFileMark now;
    return !path.empty() && now.Take(path) && now.device == device && now.inode == inode &&
           now.size == size && now.modified_ns == modified_ns;
}

// ---- writing and reading ----

namespace {

const char16_t kError[] = u"Error";
const char16_t kXmlFilter[] = u"XML Markup Files (*.xmk)|*.xmk||";
const char16_t kRestoreFilter[] = u"Markup Files (*.xmk;*.mrk)|*.xmk;*.mrk| All Files (*.*)|*.*||";

// Runs `writer` on the descriptor that save_through_descriptor supplies. Exceptions are caught
// inside the callback and become a false answer there, so that none passes through the saving
// code; callers see failure only as false with a reason.
bool write_safely(const std::u16string& path, SaveLinks links, std::string* reason,
                  const std::function<void(int fd)>& writer) {
    std::string inner, outer;
    const bool ok = save_through_descriptor(
        cvt_to_utf8(path), links,
        [&](int fd) {
            try {
                writer(fd);
                return true;
            } catch (const std::exception& e) {
                inner = e.what();
            } catch (...) {
                inner = "an unknown failure";
            }
            return false;
        },
        &outer);
    // The writer's own message is preferred, as it tells what went wrong first; `outer` serves
    // when the writer did not throw. On success `reason` is left as it was.
    if (!ok && reason) *reason = inner.empty() ? outer : inner;
    return ok;
}

// The picture markups whose files cannot be opened (they are saved empty),
// one a line by their place in the list and their position on the picture
// (their files are private temporary files, which tell the user nothing);
// empty when every picture can be read.
std::u16string unreadable_pictures(const MarkupList& list) {
    std::u16string names;
    std::size_t place = 0;
    for (const auto& m : list) {
        // Counted before the type test, so the number is the place among all entries, not among
        // the pictures: a picture after two other markups is "markup 3".
        ++place;
        const auto* p = dynamic_cast<const CMarkupPictureObj*>(m.get());
        if (!p) continue;
        // Only tests whether the file opens; nothing is read. O_NONBLOCK keeps the open from
        // waiting when the name turns out to be a pipe without a writer.
        const int fd = ::open(cvt_to_utf8(p->file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        char where[160];
        std::snprintf(where, sizeof where, "markup %zu, the picture at (%g, %g) - (%g, %g)", place,
                      static_cast<double>(p->x0), static_cast<double>(p->y0), static_cast<double>(p->x1),
                      static_cast<double>(p->y1));
        names += (names.empty() ? u"" : u"\n") + cvt_to_utf16(where);
    }
    return names;
}

void show_saved_without(const std::u16string& path, const std::u16string& pictures) {
    // Lets the save paths call this after each success without testing for pictures themselves.
    if (pictures.empty()) return;
    ui_message_box(u"The markups were saved in\n\n" + path +
                       u"\n\nbut these pictures could not be read and are saved empty:\n\n" + pictures,
                   kError, UI_MB_OK);
}

void show_write_failure(const std::u16string& path, const std::string& reason) {
    ui_message_box(u"[241]: Unable to write markup file:\n\n" + path + u"\n\n" + cvt_to_utf16(reason), kError,
                   UI_MB_OK);
}

// A file refused: damaged, or sound but beyond a bound (`reason` names the
// bound it passes, as the refusal of an addition does).
void show_corrupt(const std::u16string& path, const std::string& reason, bool beyond = false) {
    ui_message_box(u"[243]: " + path +
                       (beyond ? u"\nholds more than a markup file may hold, it will be ignored.\n\n"
                               : u"\nis a corrupt markup file, it will be ignored.\n\n") +
                       cvt_to_utf16(reason),
                   kError, UI_MB_OK);
}

// The distinction steers the callers: after CannotOpen the restore dialog may be shown once more,
// while Beyond changes the wording of the message.
enum class ReadResult { Ok, CannotOpen, Refused, Beyond };

// The lines of a restore's skipped elements for a message (at most 20).
std::u16string skipped_lines(const std::vector<std::string>& skipped) {
    std::u16string text;
    // With 25 skipped elements the text has 20 lines and then "and 5 more", which keeps the
    // message box within bounds.
    const std::size_t shown = std::min<std::size_t>(skipped.size(), 20);
    for (std::size_t i = 0; i < shown; ++i) text += cvt_to_utf16(skipped[i]) + u"\n";
    if (skipped.size() > shown)
        text += u"and " + cvt_to_utf16(std::to_string(skipped.size() - shown)) + u" more\n";
    return text;
}

void show_skipped(const std::u16string& path, const std::vector<std::string>& skipped) {
    ui_message_box(u"Some markups in\n\n" + path + u"\n\ncould not be restored as they were written:\n\n" +
                       skipped_lines(skipped) +
                       u"\nThe file is kept as it was: the markups are saved beside it.",
                   u"Restore Markups", UI_MB_OK);
}

// Whether two paths name one file (the same text, or the same file on disk).
bool same_file(const std::u16string& a, const std::u16string& b) {
    // An empty path names no file. This matters for the refused path, which is empty when nothing
    // was refused.
    if (a.empty() || b.empty()) return false;
    // Equal text is enough even when nothing is on disk. Otherwise the disk decides, so two
    // spellings or a link and its target count as one file; an error, such as a missing file,
    // means they differ.
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(cvt_to_utf8(a), cvt_to_utf8(b), ec) && !ec;
}

// Reads a markup file of either form into `list`; the XML form tells the
// elements it skipped.
ReadResult read_markup_file(MarkupHost& ctrl, const std::u16string& path, MarkupList* list,
                            std::string* reason, std::vector<std::string>* skipped) {
    try {
        // The ending alone picks the form, with exact case: "plan.mrk" is read as an archive,
        // "plan.MRK" as XML.
        if (ends_with(path, u".mrk")) {
            try {
                ReadMarkupFile(cvt_to_utf8(path), *list, &ctrl);
            } catch (const MarkupFileException& e) {
                *reason = e.what();
                // Whether entries had already arrived tells the two results apart: an exception
                // with the list still empty counts as a file that could not be opened.
                return list->empty() ? ReadResult::CannotOpen : ReadResult::Refused;
            }
            // One walk: a null entry makes the file unusable; selection
            // rectangles are not restored. (An entry repeated is refused by
            // the archive reader, which takes no back-references.)
            MarkupList kept;
            for (auto& m : *list) {
                if (!m) {
                    *reason = "the list holds an empty entry";
                    // By now earlier entries have been moved out of `list`, so its content is of
                    // no use after a result other than Ok. Callers therefore read into a local
                    // list and drop it.
                    return ReadResult::Refused;
                }
                if (m->GetRuntimeClass()->id == MarkupClassId::SelRect) continue;
                kept.push_back(std::move(m));
            }
            *list = std::move(kept);
            return ReadResult::Ok;
        }
        // The optional lets the parser outlive the inner try. Only an exception from its
        // construction gives CannotOpen; one thrown during the reading below goes to the outer
        // handlers.
        std::optional<XMLParser> parser;
        try {
            parser.emplace(path);
        } catch (const std::exception& e) {
            *reason = e.what();
            return ReadResult::CannotOpen;
        }
        // `skipped` may be null only for archives, which do not use it; the callers that can reach
        // this branch pass a vector.
        if (ReadMarkupXmlFile(*parser, *list, &ctrl, skipped) != 0) {
            *reason = "its first element is not \"markups\"";
            return ReadResult::Refused;
        }
        return ReadResult::Ok;
    } catch (const MarkupLimitException& e) {
        *reason = e.what();
        // This handler has to stand before the one for std::exception, from which the limit
        // exception derives, or Beyond would never be answered.
        return ReadResult::Beyond;
    } catch (const std::exception& e) {
        *reason = e.what();
    } catch (...) {
        *reason = "an unknown failure";
    }
    return ReadResult::Refused;
}

// Whether nothing stands at `path` (no file, no link).
bool nothing_at(const std::u16string& path) {
    struct stat st {};
    // Only ENOENT counts as nothing there. With another error, such as a denied folder, or with a
    // broken link, the answer is false and the automatic save treats the name as taken.
    return ::lstat(cvt_to_utf8(path).c_str(), &st) != 0 && errno == ENOENT;
}

// The file name of a path (after its last "/" or "\").
std::u16string file_name_of(const std::u16string& path) {
    const std::size_t sep = last_separator(path);
    return sep == std::u16string::npos ? path : path.substr(sep + 1);
}

}  // namespace

bool WriteMarkupXmlSafely(const std::u16string& path, const MarkupList& list, MarkupHost* host,
                          std::string* reason, SaveLinks links) {
    return write_safely(path, links, reason, [&](int fd) { WriteMarkupXmlFile(fd, list, host); });
}

bool WriteMarkupArchiveSafely(const std::u16string& path, const MarkupList& list, MarkupHost* host,
                              std::string* reason, SaveLinks links) {
    return write_safely(path, links, reason,
                        [&](int fd) { WriteMarkupFile(fd, cvt_to_utf8(path), list, host); });
}

// ---- the editor's operations ----

int MarkupSaveXml(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& path) {
    // Answers 0 when saved and 1 when not. The modified flag is cleared only after the write
    // succeeded, so a failed save leaves the changes marked as unsaved.
    std::string reason;
    const std::u16string missing = unreadable_pictures(*editor.markups);
    // As every save and restore names the forms: ".mrk" the archive, any other the XML form.
    const bool archive = ends_with(path, u".mrk");
    if (!(archive ? WriteMarkupArchiveSafely(path, *editor.markups, &ctrl, &reason)
                  : WriteMarkupXmlSafely(path, *editor.markups, &ctrl, &reason))) {
        show_write_failure(path, reason);
        return 1;
    }
    *editor.modified = 0;
    show_saved_without(path, missing);
    return 0;
}

// Adds the file's markups behind those already in the editor. They are read into a local list and
// checked first, so a failure on the way leaves the editor's list untouched.
int MarkupLoadXml(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& path) {
    MarkupList read;
    int status = 1;
    if (ends_with(path, u".mrk")) {
        std::string reason;
        const ReadResult result = read_markup_file(ctrl, path, &read, &reason, nullptr);
        if (result != ReadResult::Ok) {
            show_corrupt(path, reason, result == ReadResult::Beyond);
            return 1;
        }
        status = 0;
    } else {
        try {
            status = ReadMarkupXmlFile(path, read, &ctrl);
        } catch (const std::exception& e) {
            // The cast only picks the wording: a limit that was passed is told differently from
            // damage.
            show_corrupt(path, e.what(), dynamic_cast<const MarkupLimitException*>(&e) != nullptr);
            return 1;
        }
    }
    if (status != 0) return 1;
    try {
        // Appended, the list must stay one the save can write.
        MarkupLimits limits(&ctrl);
        // Both lists are counted as one, so a file within the limits by itself can still be
        // refused here when the editor already holds many markups. The casts give the two pointers
        // the one type the braced list needs.
        for (const MarkupList* l :
             {static_cast<const MarkupList*>(editor.markups), static_cast<const MarkupList*>(&read)})
            for (const auto& m : *l)
                if (m) limits.Add(*m);
        limits.Finish();
        // Growing the list is the step that can run out of memory. Done inside the try, it leaves
        // the moves below without a reallocation, so either the whole file is appended or nothing.
        editor.markups->reserve(editor.markups->size() + read.size());
    } catch (const std::exception& e) {
        show_corrupt(path, e.what(), dynamic_cast<const MarkupLimitException*>(&e) != nullptr);
        return 1;
    }
    for (auto& m : read) editor.markups->push_back(std::move(m));
    return 0;
}

// Answers the path written, or an empty text when nothing was saved: no markups, a cancelled
// dialog or a failure. Without the dialog it chooses between the usual name, the session's own
// file and a dated name, and turns to the user only when these do not serve or the write fails.
std::u16string MarkupSaveMarkups(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& document,
                                 bool show_dialog) {
    // An emptied list writes nothing, so a markup file from an earlier save stays on disk.
    if (editor.markups->empty()) return {};
    try {
        const std::u16string folder = MarkupFolder(document, editor.subfolder);
        if (!editor.subfolder.empty()) {
            std::error_code ec;
            const fs::path dir(cvt_to_utf8(folder));
            // create_directory makes one level only: the document's own folder must already exist.
            if (!fs::is_directory(dir, ec) && !fs::create_directory(dir, ec)) {
                ui_message_box(u"[240]: Unable to create markups directory:\n\n" + folder, kError, UI_MB_OK);
                return {};
            }
        }
        const MarkupFileIdentity who = CurrentMarkupFileIdentity();
        // Work files of saves a killed process left, for every markup file of
        // the document (each dated name is a target of its own).
        const std::u16string stem = MarkupDocumentStem(document, editor.page);
        save_remove_stale_work_files(cvt_to_utf8(folder), [&](const std::string& file) {
            return IsMarkupFileOf(cvt_to_utf16(file), stem, who.user);
        });
        // This name and the dated one below come from the same `who`, so they share user and
        // second. With only the user option they are "/d/planann" and "/d/planann 2024-01-05
        // 09;03;07.xmk"; when the date option is already set they are the same file name.
        const std::u16string name =
            MarkupSaveName(document, editor.subfolder, editor.options, who, editor.page);
        const std::u16string beside =
            MarkupSaveName(document, editor.subfolder, editor.options | kMarkupNameDate, who, editor.page) +
            u".xmk";
        ui_save_request request{u"", name, u"xmk", kXmlFilter, 1, true};
        auto is_refused = [&](const std::u16string& p) {
            // Both a null `refused` and an empty text in it mean that no file was refused.
            return editor.refused && same_file(p, *editor.refused);
        };
        // This session's own file, unchanged since it read or wrote it.
        const bool own_held = editor.own && editor.own->Holds() && !is_refused(editor.own->path);
        std::u16string path = name + u".xmk";
        // The file at the usual name is replaced only when nothing stands
        // there or it is this session's own; any other holds markups no one
        // has seen in this session (a file the restore refused, one another
        // program or session wrote): it is kept for the user.
        const bool keep = is_refused(path) || !(nothing_at(path) || (own_held && editor.own->path == path));
        // Names the file that was left alone, for the notice after the save. It stays empty when
        // the user picks the name in a dialog.
        std::u16string kept;
        bool asked = show_dialog;  // the name comes from the dialog
        if (show_dialog) {
            // The dialog proposes the name beside a kept file, as the save without it takes.
            if (keep) request.file_name = beside.substr(0, beside.size() - 4);
            path = ui_save_file(&request);
            // Cancelling leaves the modified flag set, as nothing was written.
            if (path.empty()) return {};
        } else if (keep) {
            kept = path;
            std::error_code ec;
            // The own file is reused only when it lies in this folder under a name of this
            // document, page and user. A dated file written by an earlier save is thus written
            // again instead of a new one being added each time, while a file restored from another
            // folder, or a ".mrk", does not qualify.
            if (own_held && editor.own->path == folder + file_name_of(editor.own->path) &&
                IsMarkupFileOf(file_name_of(editor.own->path), stem, who.user)) {
                // The markups go back to the session's own file beside it.
                path = editor.own->path;
            } else if (is_refused(beside) || fs::exists(fs::symlink_status(cvt_to_utf8(beside), ec))) {
                // The new name beside it is taken too: the user names the file.
                request.caption = u"Save Markups";
                // Cuts off ".xmk", as the proposed name is given without its extension in the
                // first request too.
                request.file_name = beside.substr(0, beside.size() - 4);
                path = ui_save_file(&request);
                if (path.empty()) return {};
                // The name now comes from the user, so the first write may follow a link and no
                // notice about a kept file is due.
                asked = true;
                kept.clear();
            } else {
                // Nothing stood at the dated name, not even a broken link, since symlink_status
                // looks at the link itself.
                path = beside;
            }
        }
        const std::u16string missing = unreadable_pictures(*editor.markups);
        // Two writes at most: when the first fails the user is asked for another name, and when
        // the second fails the save gives up with an empty answer.
        for (int attempt = 0;; ++attempt) {
            std::string reason;
            // Only a name ending exactly in ".mrk" gets the archive form.
            // A name no one chose in a dialog never writes through a link
            // standing there: the link itself is replaced.
            const SaveLinks links = asked || attempt > 0 ? SaveLinks::kFollow : SaveLinks::kReplace;
            // Write failures come back as false rather than as exceptions, which is what lets the
            // loop offer another name instead of ending in the handler below.
            const bool ok = ends_with(path, u".mrk")
                                ? WriteMarkupArchiveSafely(path, *editor.markups, &ctrl, &reason, links)
                                : WriteMarkupXmlSafely(path, *editor.markups, &ctrl, &reason, links);
            if (ok) {
                *editor.modified = 0;
                // Marked after the write, so the mark describes the file as it now stands and the
                // next save recognises it as the session's own. Taken earlier, its size and time
                // would be out of date.
                if (editor.own) editor.own->Take(path);
                show_saved_without(path, missing);
                // After a second attempt the user has chosen the name, so the notice is left out.
                if (!kept.empty() && attempt == 0) {
                    const std::u16string why = is_refused(kept)
                                                   ? u"\n\ncould not be restored and is kept as it was."
                                                   : u"\n\nwas not read in this session (another program or "
                                                     u"session wrote it) and is kept as it was.";
                    ui_message_box(
                        u"The markup file\n\n" + kept + why + u" The markups were saved in\n\n" + path,
                        u"Save Markups", UI_MB_OK);
                }
                // The refused file has just been replaced by one written here, so it no longer
                // needs to be kept. is_refused is true only with a non-null `refused`, which makes
                // the call through the pointer valid.
                if (is_refused(path)) editor.refused->clear();
                return path;
            }
            show_write_failure(path, reason);
            if (attempt == 1) return {};
            request.caption = u"Save Markups";
            request.file_name = path;
            path = ui_save_file(&request);
            if (path.empty()) return {};
        }
    } catch (const std::exception& e) {
        // The path chosen above is out of scope here, so the message names the document.
        show_write_failure(document, e.what());
    }
    return {};
}

// Replaces the editor's list with the file's markups and marks it modified. Unlike
// MarkupRestoreMarkups it records neither a refused file nor the session's own, so a later
// automatic save does not take this file for its own on account of this call.
int MarkupRestoreFile(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& path) {
    try {
        MarkupList read;
        std::string reason;
        std::vector<std::string> skipped;
        if (read_markup_file(ctrl, path, &read, &reason, &skipped) != ReadResult::Ok) {
            show_corrupt(path, reason);
            return 1;
        }
        // Reached only after a successful read; until then the old list stays in place.
        editor.replace_list(std::move(read));
        *editor.modified = 1;
        ctrl.InvalidateRect(ctrl.ClientRect(), true);
        if (!skipped.empty()) show_skipped(path, skipped);
        return 0;
    } catch (const std::exception& e) {
        show_corrupt(path, e.what());
    }
    return 1;
}

// Answers 0 when a file was restored or there was nothing to restore, and 1 when the dialog was
// cancelled or the file could not be used.
int MarkupRestoreMarkups(MarkupHost& ctrl, MarkupFileEditor& editor, const std::u16string& document,
                         bool show_dialog) {
    if (document.empty()) return 0;
    try {
        const MarkupFileIdentity who = CurrentMarkupFileIdentity();
        const std::u16string folder = MarkupFolder(document, editor.subfolder);
        const std::u16string newest = NewestMarkupFile(document, editor.subfolder, who.user, editor.page);
        // Without the dialog, a document that has no markup file is the normal case and not a
        // failure.
        if (newest.empty() && !show_dialog) return 0;
        ui_open_request request;
        request.caption = u"Restore Markups";
        request.folder = folder;
        request.filter = kRestoreFilter;
        request.file_name = folder + MarkupDocumentStem(document, editor.page) + u".xmk";
        auto ask = [&]() -> std::u16string {
            const std::vector<std::u16string> chosen = ui_open_files(&request);
            return chosen.empty() ? std::u16string() : chosen.front();
        };
        std::u16string path = show_dialog ? ask() : newest;
        for (int attempt = 0;; ++attempt) {
            // Only a cancelled dialog leads here, since the path found without one was tested
            // above.
            if (path.empty()) return 1;
            ctrl.ShowRestoreMessage(u" Restoring markups from:\n    " + path);
            // Declared inside the loop so that markups or skipped lines from a failed first
            // attempt cannot mix with the second.
            MarkupList read;
            std::string reason;
            std::vector<std::string> skipped;
            // Taken before the read: a file changed while it was read is no
            // longer the one taken, and the automatic save keeps it.
            MarkupFileMark mark;
            // The answer can be ignored: a failed Take leaves an empty mark, and that does not
            // hold.
            mark.Take(path);
            const ReadResult result = read_markup_file(ctrl, path, &read, &reason, &skipped);
            if (result == ReadResult::Ok) {
                // A file read in part counts as refused: the automatic save
                // keeps it and saves beside it.
                if (editor.refused) *editor.refused = skipped.empty() ? std::u16string() : path;
                // After a full read the next automatic save may write over this file. After a
                // partial one the empty mark and the refused path both make it keep the file and
                // save under another name.
                if (editor.own) *editor.own = skipped.empty() ? mark : MarkupFileMark();
                editor.replace_list(std::move(read));
                ctrl.InvalidateRect(ctrl.ClientRect(), true);
                if (!skipped.empty()) show_skipped(path, skipped);
                return 0;
            }
            std::error_code ec;
            // Recorded only when something stands at the path, a broken link included. A name with
            // nothing behind it has nothing to keep and stays free for the next save.
            if (editor.refused && fs::exists(fs::symlink_status(cvt_to_utf8(path), ec)))
                *editor.refused = path;
            show_corrupt(path, reason, result == ReadResult::Beyond);
            // A file that could not be opened: the dialog once more.
            if (result != ReadResult::CannotOpen || !show_dialog || attempt == 1) return 1;
            path = ask();
        }
    } catch (const std::exception& e) {
        show_corrupt(document, e.what());
    }
    return 1;
}
