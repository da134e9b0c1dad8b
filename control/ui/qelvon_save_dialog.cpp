/*
 * Holds the state of a Save As choice (type, extension, name, compression, resolution, monochrome)
 * in CSaveAsDlg and lays Qt widgets over it further down. OnInitDialog has to run first, because
 * OnTypeChange does nothing before it. After that the widgets' signals call the handlers, and the
 * panel is refilled from the object when a handler may have changed its lists or switches. The two
 * run functions prefer an installed replacement over the Qt dialogs, and the outcome of a save is
 * read from the same CSaveAsDlg.
 */
#include "control/ui/qelvon_save_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>

#include "base/dara_cvt.h"
#include "base/dara_log.h"

namespace {

QelvonSaveDialogFn g_save_dialog = nullptr;
QelvonMultiPageFn g_multipage = nullptr;

// Cuts at each bar, so "A|*.a|B|*.b||" gives four parts. Text after the last bar is dropped, which
// means that the final item needs a closing bar to count.
std::vector<std::u16string> split_filter(const std::u16string& filter) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find(u'|', start);
        if (bar == std::u16string::npos) break;
        if (bar == start) break;  // "||" ends the list
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

// Searches from the end, so the last of several equal items is found; -1 means none.
int find_last(const std::vector<std::u16string>& items, const std::u16string& text) {
    for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i)
        if (items[static_cast<std::size_t>(i)] == text) return i;
    return -1;
}

}  // namespace

CSaveAsDlg::CSaveAsDlg(std::u16string def_ext, std::u16string file_name, std::u16string filter,
                       int filter_index)
    : m_strDefExt(std::move(def_ext)),
      m_strFilter(std::move(filter)),
      m_nFilterIndex(filter_index),
      m_strFileName(std::move(file_name)) {}

std::vector<std::u16string> CSaveAsDlg::FilterTexts() const {
    std::vector<std::u16string> parts = split_filter(m_strFilter), texts;
    // Texts sit at the even positions and patterns at the odd ones. A text without a pattern makes
    // the two lists differ in length, which qt_save_dialog allows for.
    for (std::size_t i = 0; i < parts.size(); i += 2) texts.push_back(parts[i]);
    return texts;
}

std::vector<std::u16string> CSaveAsDlg::FilterPatterns() const {
    std::vector<std::u16string> parts = split_filter(m_strFilter), patterns;
    for (std::size_t i = 1; i < parts.size(); i += 2) patterns.push_back(parts[i]);
    return patterns;
}

void CSaveAsDlg::OnInitDialog() {
    m_compressionItems.clear();
    // The first entry and the compression value have to agree, because selection 0 is set below:
    // Group4 goes with 4, and Deflate, which otherwise comes first, with 32946.
    if (m_bMonoDefault) {
        m_compressionItems.push_back(u"Group4");
        m_nCompression = 4;
    } else {
        m_nCompression = 32946;
    }
    for (const char16_t* t : {u"Deflate", u"LZW", u"None", u"Packbits"}) m_compressionItems.push_back(t);
    m_compressionSel = 0;
    m_resolutionItems = {u"75", u"150", u"300"};
    // Must follow the filling of the list: a resolution other than the three standard ones is
    // appended to it.
    SelectResolution(m_nDpi);
    m_compressionEnabled = m_resolutionEnabled = m_monoEnabled = false;
    // The options open only when a single page is saved, and not for types 1 (CGM) and 3 (FAX).
    // Compression also needs the "tif" extension, so type 6 gets the resolution alone.
    if (!m_bWholeFile && (m_nFilterIndex == 2 || m_nFilterIndex >= 4)) {
        m_resolutionEnabled = true;
        m_compressionEnabled = m_strDefExt == u"tif";
        m_monoEnabled = m_nFilterIndex == 2 || m_nFilterIndex == 4;
    }
    m_bInitDone = 1;
}

void CSaveAsDlg::OnTypeChange(const std::u16string& type_text) {
    if (!m_bInitDone) return;
    // The type number comes from the exact text, not from the entry's position in the filter, and
    // the rest of the class tests these numbers. A text that is not listed counts as type 5, the
    // "jpg" case.
    if (type_text == u"CGM Files (*.cgm)")
        m_nFilterIndex = 1;
    else if (type_text == u"TIFF Files (*.tif;*.tiff)")
        m_nFilterIndex = 2;
    else if (type_text == u"PNG Files (*.png)")
        m_nFilterIndex = 4;
    else if (type_text == u"FAX Files (*.tif)")
        m_nFilterIndex = 3;
    else if (type_text == u"PDF document (*.pdf)")
        m_nFilterIndex = 6;
    else if (type_text == u"SVG drawing (*.svg)")
        m_nFilterIndex = 7;
    else
        m_nFilterIndex = 5;
    // Sets monochrome through OnMonochrome so that the Group4 entry follows the flag. As that call
    // toggles, the flag is first set to the opposite: for on = true it becomes 0 and the toggle
    // makes it 1.
    auto switch_mono = [&](bool on) {
        if (!!m_bMono != on) {
            m_bMono = on ? 0 : 1;  // OnMonochrome toggles
            OnMonochrome();
        }
    };
    switch (m_nFilterIndex) {
        case 1:
            m_strDefExt = u"cgm";
            m_compressionEnabled = m_resolutionEnabled = m_monoEnabled = false;
            break;
        case 2:
            m_strDefExt = u"tif";
            switch_mono(false);
            m_compressionEnabled = m_resolutionEnabled = m_monoEnabled = true;
            SelectResolution(m_nDpi);
            break;
        case 3:
            m_strDefExt = u"tif";
            switch_mono(true);
            m_compressionEnabled = m_resolutionEnabled = m_monoEnabled = false;
            // FAX has fixed options, so the boxes are disabled and the values set here.
            // SelectResolution moves only the list's selection, hence the separate assignment to
            // m_nDpi.
            m_nCompression = 4;
            SelectResolution(200);
            m_nDpi = 200;
            break;
        case 4:
            m_strDefExt = u"png";
            switch_mono(false);
            m_compressionEnabled = false;
            m_resolutionEnabled = m_monoEnabled = true;
            break;
        case 6:
        case 7:
            // A vector page: the resolution is the drawing's pixel grid (its images, its thinnest lines).
            m_strDefExt = m_nFilterIndex == 6 ? u"pdf" : u"svg";
            switch_mono(false);
            m_compressionEnabled = m_monoEnabled = false;
            m_resolutionEnabled = true;
            break;
        default:
            m_strDefExt = u"jpg";
            switch_mono(false);
            m_compressionEnabled = m_monoEnabled = false;
            m_resolutionEnabled = true;
            break;
    }
    // Shows Group4 as the selected compression once switch_mono has made sure that the entry is in
    // the list.
    if ((m_nFilterIndex == 2 || m_nFilterIndex == 3) && m_bMono) {
        const int at = find_last(m_compressionItems, u"Group4");
        if (at >= 0) m_compressionSel = at;
    }
    // Replaces the extension. A dot counts only after the last slash, so with type 6 "plot.cgm"
    // becomes "plot.pdf", while "a.b/plot" keeps its folder name and becomes "a.b/plot.pdf".
    const std::size_t dot = m_strFileName.rfind(u'.');
    const std::size_t slash = m_strFileName.find_last_of(u"\\/");
    std::u16string stem = m_strFileName;
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) stem.erase(dot);
    m_strFileName = stem + u"." + m_strDefExt;
}

void CSaveAsDlg::OnSelchangeResolution(const std::u16string& text) {
    const std::string narrow = cvt_to_utf8(text);
    char* end = nullptr;
    // Takes the leading number, so "150 dpi" gives 150. Text without a number, zero, negative
    // values and values above 100000 leave the old resolution. The box is editable, so this runs
    // while the user is still typing and sees 3, 30 and 300 in turn.
    const long v = std::strtol(narrow.c_str(), &end, 10);
    if (end != narrow.c_str() && v > 0 && v <= 100000) m_nDpi = static_cast<int>(v);
}

// Deflate has no branch of its own: it takes the final 32946 together with any unknown text.
void CSaveAsDlg::OnSelchangeCompression(const std::u16string& text) {
    if (text == u"Group4")
        m_nCompression = 4;
    else if (text == u"LZW")
        m_nCompression = 5;
    else if (text == u"None")
        m_nCompression = 1;
    else if (text == u"Packbits")
        m_nCompression = 32773;
    else
        m_nCompression = 32946;
    const int at = find_last(m_compressionItems, text);
    if (at >= 0) m_compressionSel = at;
}

// Toggles the flag and keeps the list in line with it: Group4 is offered while monochrome is on
// and removed when it goes off. switch_mono relies on this being a toggle.
void CSaveAsDlg::OnMonochrome() {
    m_bMono = m_bMono ? 0 : 1;
    const int at = find_last(m_compressionItems, u"Group4");
    if (m_bMono) {
        // The check avoids a second Group4 when OnInitDialog has already put one at the top.
        if (at < 0) m_compressionItems.push_back(u"Group4");
    } else if (at >= 0) {
        m_compressionItems.erase(m_compressionItems.begin() + at);
        // The list has just become one shorter, so an index past its end is pulled back.
        if (m_compressionSel >= static_cast<int>(m_compressionItems.size()))
            m_compressionSel = static_cast<int>(m_compressionItems.size()) - 1;
        if (m_compressionSel == at) m_compressionSel = 0;
    }
}

// Selects the entry for dpi, adding it if needed: 200 is appended after 300 and gets index 3, and
// a second call finds it there. m_nDpi is left unchanged.
void CSaveAsDlg::SelectResolution(int dpi) {
    const std::u16string text = cvt_to_utf16(std::to_string(dpi));
    const int at = find_last(m_resolutionItems, text);
    if (at >= 0) {
        m_resolutionSel = at;
        return;
    }
    m_resolutionItems.push_back(text);
    m_resolutionSel = static_cast<int>(m_resolutionItems.size()) - 1;
}

// ---- the widgets ----

namespace {

QString qs(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string us(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

// Runs the Qt file dialog with the options panel added. On OK the choices are in dlg; false means
// that no path was chosen.
bool qt_save_dialog(CSaveAsDlg& dlg) {
    if (!qApp) {
        log_report(1, "Save As: no user interface to ask for a file");
        return false;
    }
    QFileDialog fd(QApplication::activeWindow(), qs(dlg.m_strTitle));
    fd.setObjectName("QelvonSaveAsDialog");
    // Qt's own dialog has a grid layout to which the options panel can be added below; the native
    // one offers no layout.
    fd.setOption(QFileDialog::DontUseNativeDialog, true);
    fd.setAcceptMode(QFileDialog::AcceptSave);
    fd.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    const std::vector<std::u16string> texts = dlg.FilterTexts();
    const std::vector<std::u16string> patterns = dlg.FilterPatterns();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QString pat = i < patterns.size() ? qs(patterns[i]) : QString();
        // Turns "*.tif;*.tiff" into the space-separated form Qt uses inside the brackets. The
        // entry still begins with the type's text, and the startsWith tests below depend on that.
        pat.replace(';', ' ');
        filters << qs(texts[i]) + " (" + pat.trimmed() + ")";
    }
    fd.setNameFilters(filters);
    // The index is 1-based, so entry 2 is filters[1]. An index outside the list leaves Qt's own
    // first choice.
    if (dlg.m_nFilterIndex >= 1 && dlg.m_nFilterIndex <= filters.size())
        fd.selectNameFilter(filters[dlg.m_nFilterIndex - 1]);
    // The dialog starts in the folder of the proposed name (made absolute).
    const QFileInfo proposed(qs(dlg.m_strFileName));
    fd.setDirectory(proposed.absolutePath());
    fd.selectFile(proposed.fileName());
    fd.setDefaultSuffix(qs(dlg.m_strDefExt));

    auto* compression = new QComboBox;
    compression->setObjectName("compression");
    auto* resolution = new QComboBox;
    resolution->setObjectName("resolution");
    resolution->setEditable(true);
    auto* mono = new QCheckBox(QStringLiteral("Monochrome"));
    mono->setObjectName("monochrome");
    auto* panel = new QWidget;
    auto* grid = new QGridLayout(panel);
    grid->addWidget(new QLabel(QStringLiteral("Compression")), 0, 0);
    grid->addWidget(compression, 0, 1);
    grid->addWidget(mono, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Resolution (dpi)")), 1, 0);
    grid->addWidget(resolution, 1, 1);
    if (auto* layout = qobject_cast<QGridLayout*>(fd.layout()))
        layout->addWidget(panel, layout->rowCount(), 0, 1, layout->columnCount());
    // Refilling the combo boxes raises their change signals. Without this flag, clearing the
    // compression box would send an empty text to OnSelchangeCompression and reset the value to
    // 32946.
    bool syncing = false;
    auto show = [&] {
        syncing = true;
        compression->clear();
        for (const auto& t : dlg.m_compressionItems) compression->addItem(qs(t));
        compression->setCurrentIndex(dlg.m_compressionSel);
        resolution->clear();
        for (const auto& t : dlg.m_resolutionItems) resolution->addItem(qs(t));
        resolution->setCurrentIndex(dlg.m_resolutionSel);
        compression->setEnabled(dlg.m_compressionEnabled);
        resolution->setEnabled(dlg.m_resolutionEnabled);
        mono->setEnabled(dlg.m_monoEnabled);
        mono->setChecked(dlg.m_bMono != 0);
        syncing = false;
    };
    // Fills the lists that show copies into the widgets, so it has to come first.
    dlg.OnInitDialog();
    show();
    QObject::connect(&fd, &QFileDialog::filterSelected, [&](const QString& f) {
        for (const auto& t : dlg.FilterTexts())
            if (f.startsWith(qs(t))) dlg.OnTypeChange(t);
        show();
        // OnTypeChange has given the name a new extension; this puts it into the name box.
        fd.selectFile(QFileInfo(qs(dlg.m_strFileName)).fileName());
    });
    QObject::connect(compression, &QComboBox::currentTextChanged, [&](const QString& t) {
        if (!syncing) dlg.OnSelchangeCompression(us(t));
    });
    QObject::connect(resolution, &QComboBox::currentTextChanged, [&](const QString& t) {
        if (!syncing) dlg.OnSelchangeResolution(us(t));
    });
    QObject::connect(mono, &QCheckBox::clicked, [&](bool) {
        if (syncing) return;
        dlg.OnMonochrome();
        // The toggle may add or remove Group4, so the whole panel is refilled. The two combo
        // handlers leave the lists alone and need no refill.
        show();
    });
    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return false;
    // A filter chosen without a click (by a program driving the dialog) is taken too.
    const QString chosen = fd.selectedNameFilter();
    const std::vector<std::u16string> types = dlg.FilterTexts();
    // Skips a type whose position already equals the current index. A filter with a single type is
    // left alone too, as there was nothing to choose.
    for (std::size_t i = 0; i < types.size(); ++i)
        if (chosen.startsWith(qs(types[i])) && static_cast<int>(i) + 1 != dlg.m_nFilterIndex &&
            types.size() > 1)
            dlg.OnTypeChange(types[i]);
    dlg.m_strPathName = us(fd.selectedFiles().first());
    return true;
}

int qt_multipage() {
    // With no application there is nobody to ask, and the answer is "Save complete".
    if (!qApp) return 785;
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("File Save"),
        QStringLiteral("Markups not saved on multi page TIFF files. Do you want to\nSave complete file "
                       "without markups or \nsave Current page with markups"),
        QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* complete = box.addButton(QStringLiteral("Save complete"), QMessageBox::AcceptRole);
    QPushButton* page = box.addButton(QStringLiteral("Current page only"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(complete);
    box.exec();
    if (box.clickedButton() == complete) return 785;
    if (box.clickedButton() == page) return 784;
    // Reached for Cancel and for a box closed without an answer.
    return 2;
}

}  // namespace

void qelvon_set_save_dialog(QelvonSaveDialogFn fn) {
    g_save_dialog = fn;
}
void qelvon_set_multipage_dialog(QelvonMultiPageFn fn) {
    g_multipage = fn;
}
bool qelvon_run_save_dialog(CSaveAsDlg& dlg) {
    // The replacement gets the object as it stands: OnInitDialog is called by the Qt version, not
    // here.
    return g_save_dialog ? g_save_dialog(dlg) : qt_save_dialog(dlg);
}
int qelvon_run_multipage_dialog() {
    return g_multipage ? g_multipage() : qt_multipage();
}
