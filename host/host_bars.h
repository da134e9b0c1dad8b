// The rules of the main frame's small bars that need no window: the file
// bar's name order, folder scan, position and step; and the bars themselves:
// the file bar, the page bar, the zoom box and the status bar holding them.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QToolButton>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui_pictures.h"

// The file bar's name order: walked together, digit runs on both sides
// compare as numbers of any length (leading zeros skipped, then length, then
// digits), other code units by value; a name that is a prefix of the other
// comes first. Negative, 0 or positive.
int host_compare_file_names(const std::u16string& a, const std::u16string& b);

// The lower-cased names of the folder's entries (directories included) whose
// extension (after the last '.') is one of `extensions`, in name order.
// False when the folder cannot be listed.
bool host_scan_folder(const std::string& folder, const std::vector<std::string>& extensions,
                      std::vector<std::u16string>* names);

// The label of the file bar: "k/n" with the name's 1-based position, or
// n + 1 over n for a name not in the list.
std::u16string host_file_position(const std::vector<std::u16string>& names, const std::u16string& name);

// The index of the next (or previous) name after `name`; none at the ends
// (no wrap) or for a name not in the list.
std::optional<std::size_t> host_step_file(const std::vector<std::u16string>& names,
                                          const std::u16string& name, bool next);

// The picture of a command's toolbar button (none for a command without one).
ui_picture host_button_picture(int id);

// ---- The widgets ----

class CMainFrame;
class CFennickView;

// The next/previous-file bar: steps through the viewable files of the
// current file's folder.
class CFileNextPrevDlg final : public QWidget {
public:
    CFileNextPrevDlg(CMainFrame* frame, QWidget* parent);
    void SetFolder(const std::string& path);
    void SetCurrentFile(const std::string& path);
    // Previous (false) or next (true) file; nothing at the ends.
    void Step(bool next);
    QString label() const { return label_->text(); }
    const std::vector<std::u16string>& files() const { return files_; }

private:
    CMainFrame* frame_;
    QLabel* label_;
    std::vector<std::u16string> files_;
};

// The page bar: the current picture and the count, First, Previous, Next,
// Last, a typed number and Delete Current Picture.
class CPageDialog final : public QWidget {
public:
    CPageDialog(CMainFrame* frame, QWidget* parent);
    void SetPageInfo(long number, long count, const std::u16string& name);
    void GoToPicture(CFennickView* view, long n);
    // The buttons: 1034 First, 1031 Previous, 1032 Next, 1035 Last, 1033 Delete.
    void OnButton(int id);
    QLineEdit* edit() const { return edit_; }
    QToolButton* delete_button() const { return delete_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CMainFrame* frame_;
    QLineEdit* edit_;
    QToolButton* delete_;
    std::u16string typed_;
    int keys_ = 0;
    long number_ = 1;
};

// The zoom box of the toolbar: a chosen or typed percentage zooms the view.
class CZoomSelect final : public QComboBox {
public:
    explicit CZoomSelect(CMainFrame* frame, QWidget* parent);
    void Apply(const QString& text);

private:
    CMainFrame* frame_;
};

// The status bar with the page bar and the file bar.
class CStatusPlus final : public QStatusBar {
public:
    explicit CStatusPlus(CMainFrame* frame);
    CPageDialog* page_bar() const { return page_; }
    CFileNextPrevDlg* file_bar() const { return files_; }

private:
    CPageDialog* page_;
    CFileNextPrevDlg* files_;
};
