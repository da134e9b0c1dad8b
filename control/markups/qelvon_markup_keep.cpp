// Copies of a document's markups in the control's private folder: the
// recovery copy of changed markups (a crash loses no more than a few
// seconds of work), the markups a close that could not ask kept there when
// the document's folder took no file, and their offer at the next open.
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/object/qelvon_app.h"
#include "control/object/qelvon_ctrl.h"
#include "markups/editor/markup_tool.h"
#include "markups/files/markup_files.h"
#include "platform/ui/ui_message.h"

namespace fs = std::filesystem;

namespace {

// The recovery copy waits this long after a change, so that a drag or a
// run of edits writes it once.
constexpr int kRecoveryDelayMs = 3000;

// The document's key in the private folder: FNV-1a of its absolute path.
std::string document_key(const std::u16string& document) {
    std::string path = cvt_to_utf8(document);
    std::error_code ec;
    const fs::path absolute = fs::weakly_canonical(path, ec);
    if (!ec) path = absolute.string();
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

bool process_gone(long pid) {
    return pid > 0 && pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

}  // namespace

std::u16string CQelvonCtrl::KeptMarkupsPath(const std::u16string& kind, long pid) const {
    if (m_strFileName.empty()) return {};
    const std::u16string folder = GetTempDirectory();
    if (folder.empty()) return {};
    const int page = m_pMarkupTool ? m_pMarkupTool->markup_page : std::max(1, m_nPicture);
    std::string name = cvt_to_utf8(kind) + " " + document_key(m_strFileName) + " p" + std::to_string(page);
    if (pid > 0) name += " " + std::to_string(pid);
    return folder + cvt_to_utf16(name + ".xmk");
}

void CQelvonCtrl::NoteMarkupChange() {
    if (!m_window || m_bConfigMarkups) return;
    if (!m_recoveryTimer) {
        // A child of the window: it goes with it, never firing into a
        // library unloaded since.
        m_recoveryTimer = new QTimer(m_window.data());
        m_recoveryTimer->setSingleShot(true);
        m_recoveryTimer->setInterval(kRecoveryDelayMs);
        QObject::connect(m_recoveryTimer.data(), &QTimer::timeout, m_window.data(),
                         [this] { KeepMarkupRecovery(); });
    }
    if (!m_recoveryTimer->isActive()) m_recoveryTimer->start();
}

void CQelvonCtrl::KeepMarkupRecovery() {
    const std::u16string path = MarkupsChanged() ? KeptMarkupsPath(u"Recovery", ::getpid()) : u"";
    // A copy of another page, or of markups saved or let go since, goes.
    if (!m_strRecoveryFile.empty() && m_strRecoveryFile != path) DropMarkupRecovery();
    if (path.empty()) return;
    std::string reason;
    if (WriteMarkupXmlSafely(path, m_pMarkupTool->markups, m_pMarkupHost, &reason, SaveLinks::kReplace))
        m_strRecoveryFile = path;
    else
        log_report(1, "the recovery copy of the markups \"%s\" cannot be written: %s",
                   cvt_to_utf8(path).c_str(), reason.c_str());
}

void CQelvonCtrl::DropMarkupRecovery() {
    if (!m_strRecoveryFile.empty()) ::unlink(cvt_to_utf8(m_strRecoveryFile).c_str());
    m_strRecoveryFile.clear();
}

std::u16string CQelvonCtrl::KeepMarkupsPrivately() {
    if (!m_pMarkupTool || m_pMarkupTool->markups.empty()) return {};
    const std::u16string path = KeptMarkupsPath(u"Kept", 0);
    std::string reason;
    if (path.empty() ||
        !WriteMarkupXmlSafely(path, m_pMarkupTool->markups, m_pMarkupHost, &reason, SaveLinks::kReplace)) {
        log_report(1, "the markups cannot be kept in the private folder either: %s", reason.c_str());
        return {};
    }
    m_pMarkupTool->modified = 0;
    DropMarkupRecovery();
    ui_message_box(u"The markups could not be saved beside\n\n" + m_strFileName +
                       u"\n\nThey were kept in\n\n" + path +
                       u"\n\nand are offered at the next open of the document.",
                   u"Save Markups", UI_MB_OK);
    return path;
}

void CQelvonCtrl::OfferKeptMarkups() {
    if (!m_pMarkupTool || m_strFileName.empty()) return;
    const std::u16string kept = KeptMarkupsPath(u"Kept", 0);
    const std::u16string recovery = KeptMarkupsPath(u"Recovery", 0);
    if (kept.empty()) return;
    // The recovery copies of processes that ended without saving; the newest is offered.
    const fs::path folder = fs::path(cvt_to_utf8(kept)).parent_path();
    const std::string prefix = fs::path(cvt_to_utf8(recovery)).stem().string() + " ";
    std::vector<std::pair<fs::file_time_type, std::u16string>> left;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".xmk") != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - 4 - prefix.size());
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            !process_gone(std::stol(digits)))
            continue;
        std::error_code tec;
        left.push_back({fs::last_write_time(it->path(), tec), cvt_to_utf16(it->path().string())});
    }
    std::sort(left.begin(), left.end());
    auto offer = [&](const std::u16string& path, const std::u16string& why) {
        return ui_message_box(u"Markups of\n\n" + m_strFileName + u"\n\n" + why + u"\n\n" + path +
                                  u"\n\nWould you like to restore them?",
                              u"Restore Markups", UI_MB_YESNO) == UI_IDYES &&
               m_pMarkupTool->RestoreMarkupFile(*m_pMarkupHost, path) == 0;
    };
    std::error_code kec;
    if (fs::is_regular_file(cvt_to_utf8(kept), kec) &&
        offer(kept, u"could not be saved beside it when the program had to end; they were kept in"))
        ::unlink(cvt_to_utf8(kept).c_str());
    if (!left.empty())
        offer(left.back().second,
              u"were changed when the program ended without saving them; a copy was kept in");
    // Offered once: the copies of ended processes go, whatever the answer.
    for (const auto& [time, path] : left) ::unlink(cvt_to_utf8(path).c_str());
    if (MarkupsChanged()) NoteMarkupChange();
}
