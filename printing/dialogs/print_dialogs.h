// The print dialogs as Qt Widgets dialogs over their logic classes: the
// print dialog (CMyPrintDialog), the reduced print dialog (CMinimalPrintDlg,
// through platform/ui's print dialog), the printer language dialog
// (CSelPntrLang), the continuous-print properties (CRipProperties) and
// advanced options (CAdvRipProperities), and the plot program choice
// (CPIDialog). Controls carry their number as object name ("283", "154" ...),
// the dialogs their class name, so that scripts of the UI seam and tests find
// them. Modal dialogs run through ui_run_dialog.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "printing/dialogs/print_dialog_logic.h"
#include "printing/dialogs/rip_properties_logic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;
class QAbstractSpinBox;
class QSpinBox;

// ---- The printer language (template 714) ----
class CSelPntrLang final : public QDialog {
public:
    CSelPntrLang(int kind, int device_index, QWidget* parent);
    int device_index() const { return index_; }
    void accept() override;

private:
    void update_ok();
    int index_;
    QComboBox* list_;
    QPushButton* ok_;
};
// Runs the language dialog: true on OK with *index the chosen device index.
bool run_select_printer_language(int kind, int* index, QWidget* parent);

// ---- The plot program choice (template 190): 130 Brenvale, 131 Oskadel User, 2 Cancel ----
class CPIDialog final : public QDialog {
public:
    explicit CPIDialog(QWidget* parent);
};

// ---- Continuous-print properties (template 322) ----
class CRipProperties final : public QDialog {
public:
    CRipProperties(const rip_values& values, const std::vector<spool_paper>& papers, int lock,
                   const std::u16string& printer, QWidget* parent);
    const rip_values& values() const { return logic_.v; }
    void accept() override;

private:
    void show_values();
    void take_values();
    CRipPropertiesLogic logic_;
    std::u16string printer_;
    bool syncing_ = false;
    QRadioButton *colour_, *mono_;
    QSlider* sliders_[4];
    QLineEdit* texts_[4];
    QCheckBox *lock_, *dither_, *cutline_, *label_, *own_fonts_, *black_;
    QLineEdit *label_text_, *ink_;
    QComboBox* media_;
    QAbstractSpinBox* spin_;  // arrows only: the ink box shows the value
};

// ---- Advanced options (template 337) ----
class CAdvRipProperities final : public QDialog {
public:
    CAdvRipProperities(const std::u16string& printer, int device_index, QWidget* parent);
    int device_index() const { return logic_.device_index; }
    void accept() override;

private:
    void fill();
    CAdvRipProperitiesLogic logic_;
    QWidget* group_ = nullptr;
    std::vector<QWidget*> fields_;
};

// ---- The print dialog (template 309) ----
class CMyPrintDialog final : public QDialog {
public:
    CMyPrintDialog(print_printer_backend& backend, print_viewer_settings& settings, print_picture picture,
                   QWidget* parent);
    ~CMyPrintDialog() override;
    CMyPrintDialogLogic& logic() { return logic_; }
    // OnInitDialog: call after the presets, before running.
    void init();
    void accept() override;
    // Runs through ui_run_dialog: 1 OK, else 2.
    int DoModal();

private:
    class model_backend;
    void build();
    void sync();
    void on_size_edited(bool across, const QString& text);
    void on_properties();
    void on_printer_changed(int row);
    void show_printer_details();

    std::unique_ptr<model_backend> model_;
    CMyPrintDialogLogic logic_;
    bool syncing_ = false;
    QComboBox *printers_, *scale_;
    QLabel *status_, *type_, *where_, *comment_, *scale_label_;
    QSpinBox* copies_;
    QCheckBox *collate_, *enable_, *stamp_, *form_feed_, *cut_lines_, *aspect_;
    QPushButton *printer_properties_, *rip_properties_, *edit_;
    QRadioButton *whole_, *window_, *selected_, *inches_, *mm_, *portrait_, *landscape_;
    QLineEdit *custom_, *size_across_, *panels_across_, *size_down_, *panels_down_;
    QString last_across_, last_down_;
    QLabel* previews_[8];
};

// ---- The reduced print dialog ----
class CMinimalPrintDlg {
public:
    int print_stamp = 0;
    int page_count = 1;
    // The platform's print dialog with page range 1..n, copies, collate,
    // no selection, print-to-file hidden and the "Print Stamp" box; the stamp
    // is taken only on OK. Answers 1 (OK) or 2.
    int DoModal(QPrinter* printer);
    void OnPrintStamp() { print_stamp = !print_stamp; }
};

// ---- Plot submit ----
class CPlotInterface {
public:
    virtual ~CPlotInterface() = default;
    // Hands the document to Brenvale or Oskadel User: both registered, the
    // user chooses (CPIDialog); neither, message 252; one, it is started
    // with "-c" and the path (a message when it cannot start).
    void SubmitPlot(const std::u16string& path);
};
