// The markup dialogs as Qt Widgets dialogs: the seven property dialogs, the
// measurement settings, the symbols palette and the dialog service that the
// control hands to the markup editor. Controls carry their number as object
// name ("111", "132" ...), the dialogs their class name, so that scripts of
// the UI seam and tests find them. Modal dialogs run through ui_run_dialog.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPushButton>

#include <cstdint>
#include <string>
#include <vector>

#include "markups/markup_dialog_rules.h"
#include "markups/markup_dialogs.h"
#include "markups/objects/markup_symbol.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;
class QToolButton;

// The line type pictures (7) and the arrow type pictures (5), 64 x 15 pixels,
// black on white; a null image for an index outside the strip.
QImage MarkupLineTypePicture(int index);
QImage MarkupArrowTypePicture(int index);

// A push button showing a colour (0x00BBGGRR); a click opens the colour
// dialog on it and, on OK, takes and shows the chosen colour. `framed`: a
// white frame, a black one inside it and the colour inside that (the text
// dialogs), else the colour fills the button's face.
class MarkupColorButton final : public QPushButton {
public:
    MarkupColorButton(const char* object_name, std::uint32_t colour, bool framed, QWidget* parent);
    std::uint32_t colour() const { return colour_; }
    void setColour(std::uint32_t colour);

private:
    void paintEvent(QPaintEvent* event) override;
    std::uint32_t colour_;
    bool framed_;
};

// An integer edit with its spin arrows beside it (the edit's number and the
// spin's name), read and checked on OK.
struct MarkupIntField {
    QLineEdit* edit = nullptr;
    QSpinBox* spin = nullptr;
};

class CLineAttrDlg final : public QDialog {
public:
    CLineAttrDlg(const MarkupLineAttrValues& values, QWidget* parent);
    MarkupLineAttrValues values() const { return v_; }
    void accept() override;

private:
    MarkupLineAttrValues v_;
    MarkupColorButton* colour_;
    MarkupIntField width_;
    QComboBox* types_;
    QComboBox* arrows_;
};

class CLineFillAttrDlg final : public QDialog {
public:
    CLineFillAttrDlg(const MarkupLineFillAttrValues& values, QWidget* parent);
    MarkupLineFillAttrValues values() const { return v_; }
    void accept() override;

private:
    MarkupLineFillAttrValues v_;
    MarkupIntField width_;
    MarkupColorButton* line_colour_;
    MarkupColorButton* fill_colour_;
    QCheckBox* fill_;
    QCheckBox* translucent_;
};

class CTextDlg final : public QDialog {
public:
    CTextDlg(const MarkupTextValues& values, QWidget* parent);
    MarkupTextValues values() const { return v_; }
    void accept() override;

private:
    void ShowToggles();
    MarkupTextValues v_;
    QPlainTextEdit* text_;
    QComboBox* faces_;
    QComboBox* sizes_;
    QToolButton* bold_;
    QToolButton* italic_;
    QToolButton* justify_[3];
    MarkupColorButton* text_colour_;
    QLineEdit* rotation_;
    QCheckBox* outline_;
    QCheckBox* rectangle_;
    QCheckBox* circle_;
    QCheckBox* background_;
    MarkupColorButton* background_colour_;
    QCheckBox* line_only_;
    QCheckBox* arrow_;
    MarkupIntField width_;
    MarkupColorButton* line_colour_;
};

class CTextStampDlg final : public QDialog {
public:
    // `user_stamps`: the newline-separated stamps the user entered; a typed
    // stamp is appended to it on OK.
    CTextStampDlg(const MarkupTextStampValues& values, std::u16string* user_stamps, QWidget* parent);
    MarkupTextStampValues values() const { return v_; }
    void accept() override;

private:
    MarkupTextStampValues v_;
    std::u16string* user_stamps_;
    QComboBox* stamps_;
    QComboBox* faces_;
    QComboBox* sizes_;
    QToolButton* bold_;
    QToolButton* italic_;
    QCheckBox* outline_;
    QCheckBox* date_;
    QCheckBox* time_;
    MarkupColorButton* text_colour_;
    QCheckBox* background_;
    MarkupColorButton* background_colour_;
};

class CSymbolAttrDlg final : public QDialog {
public:
    CSymbolAttrDlg(const MarkupSymbolAttrValues& values, QWidget* parent);
    MarkupSymbolAttrValues values() const;

private:
    QCheckBox* transparent_;
};

class CHyperlinkPropertiesDlg final : public QDialog {
public:
    CHyperlinkPropertiesDlg(const MarkupHyperlinkValues& values, QWidget* parent);
    MarkupHyperlinkValues values() const { return v_; }
    void accept() override;
    // Browse: the open-file dialog; the chosen file becomes the URL.
    void OnBrowse();

private:
    void Take();  // the controls' texts into the values
    MarkupHyperlinkValues v_;
    QLineEdit* id_;
    QLineEdit* name_;
    QLineEdit* url_;
    QComboBox* behaviour_;
    QLineEdit* tip_;
};

class CFormationTopDlg final : public QDialog {
public:
    CFormationTopDlg(const MarkupFormationTopValues& values, QWidget* parent);
    MarkupFormationTopValues values() const;

private:
    QLineEdit* name_;
    QLineEdit* md_;
    QLineEdit* tvd_;
};

class CMeasurementSettings final : public QDialog {
public:
    CMeasurementSettings(const MarkupMeasurementValues& values, QWidget* parent);
    MarkupMeasurementValues values() const { return v_; }
    // Checks the ranges (a refusal keeps the dialog open) and computes the factor.
    void accept() override;

private:
    MarkupMeasurementValues v_;
    QLineEdit* first_;
    QComboBox* first_unit_;
    QLineEdit* second_;
    QComboBox* second_unit_;
    QCheckBox* arrowheads_;
    QCheckBox* angle_;
    MarkupIntField precision_;
};

// The symbols palette: a modeless window, one a process, listing the
// bitmaps and icons of the "Symbols" folder beside the control's library. A
// click hands the picked symbol to the host (`BeginSymbolMarkup`).
class CSymbolsDlg final : public QDialog {
public:
    // The palette of the process, made (and shown) when there is none; it
    // calls back `host`, which must outlive it or close it.
    static CSymbolsDlg* Open(MarkupHost* host, QWidget* parent);
    static CSymbolsDlg* Instance();
    // Closes and destroys the palette of the process, if any.
    static void ClosePalette();
    ~CSymbolsDlg() override;

    void SetHost(MarkupHost* host) { host_ = host; }
    // The symbol of list item `item` handed to the host; false when there is
    // none (a missing folder also shows message 273).
    bool OnClickSymbol(int item);
    // The symbol bitmap made from a file: an icon drawn on white 32 x 32 and
    // stretched to 32 x 30, a bitmap as it is; 32 bits a pixel (B, G, R, 0),
    // rows top first. Null when the file cannot be read.
    static std::unique_ptr<MarkupBitmap> LoadSymbol(const MarkupSymbolFile& file);

private:
    CSymbolsDlg(MarkupHost* host, QWidget* parent);
    void Fill();
    MarkupHost* host_;
    QListWidget* list_;
    QCheckBox* transparent_;
};

// The clipboard, the clock and the short date as the control's markup host
// gives them: the system clipboard (QClipboard) with data by MIME type, the
// local time, and the date in the system locale's short format.
bool MarkupQtSetClipboard(const std::string& mime_type, const std::vector<std::uint8_t>& bytes);
bool MarkupQtClipboardHas(const std::string& mime_type);
std::vector<std::uint8_t> MarkupQtClipboardData(const std::string& mime_type);
MarkupLocalTime MarkupQtLocalTime();
std::u16string MarkupQtShortDate(const MarkupLocalTime& time);

// The dialog service of the control: each dialog runs modally through the UI
// seam with `parent` as its parent.
class MarkupQtDialogs final : public MarkupDialogService {
public:
    explicit MarkupQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    bool LineAttributes(MarkupLineAttrValues& values) override;
    bool LineFillAttributes(MarkupLineFillAttrValues& values) override;
    bool Text(MarkupTextValues& values) override;
    bool TextStamp(MarkupTextStampValues& values, std::u16string& user_stamps) override;
    bool SymbolAttributes(MarkupSymbolAttrValues& values) override;
    bool Hyperlink(MarkupHyperlinkValues& values) override;
    bool FormationTop(MarkupFormationTopValues& values) override;
    bool MeasurementSettings(MarkupMeasurementValues& values) override;
    bool ChooseFont(MarkupLogFont& font, std::uint32_t& color) override;
    void Message(const std::u16string& text, const std::u16string& caption) override;

private:
    QWidget* parent_;
};
