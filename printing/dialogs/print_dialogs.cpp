// The print dialogs as Qt Widgets dialogs.
#include "printing/dialogs/print_dialogs.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <functional>

#include "base/dara_cvt.h"
#include "platform/registry/reg_store.h"
#include "platform/shell/shell_start.h"
#include "platform/ui/ui_message.h"

namespace {

// The length is passed along with the pointer, so the conversion does not depend on a terminating
// zero.
QString q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
// QString holds UTF-16 units, so the cast only changes the unit's type and no conversion takes
// place. The characters are copied, which lets the result outlive the QString it came from.
std::u16string u(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

// Sets the control's number as its object name and returns the same pointer, so a widget can be
// created, named and stored in one expression. The names are more than labels: sync() turns the
// names of the preview pictures back into numbers to choose the one to show.
template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The layout sketches: pages across and down, portrait or landscape sheets.
QPixmap layout_sketch(int across, int down, bool landscape) {
    // The sheet sizes are chosen so that two by two still fits the 64 pixel square. Landscape
    // sheets across start at 4 and 4 + 28 = 32, and the second ends at 58; portrait sheets down
    // give the same numbers. A larger grid would run out of the picture.
    QPixmap pm(64, 64);
    pm.fill(Qt::white);
    QPainter p(&pm);
    const int sw = landscape ? 26 : 18, sh = landscape ? 18 : 26;
    for (int i = 0; i < across; ++i)
        for (int j = 0; j < down; ++j) {
            const QRect r(4 + i * (sw + 2), 4 + j * (sh + 2), sw, sh);
            p.fillRect(r, QColor(235, 235, 235));
            p.drawRect(r);
        }
    return pm;
}

// The arrows of a spin control beside a text box that shows the value: a
// step up or down is handed on, and the control shows no number of its own.
class SpinArrows final : public QAbstractSpinBox {
public:
    // The control takes no focus, so a click on an arrow leaves the focus in the text box beside
    // it. That box may then hold typed text which has not been reported as finished, and the
    // callback has to read it for itself.
    explicit SpinArrows(std::function<void(int)> on_step) : on_step_(std::move(on_step)) {
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        lineEdit()->setReadOnly(true);
        lineEdit()->clear();
        setFocusPolicy(Qt::NoFocus);
    }
    // Qt passes a positive count for up and a negative one for down. The callback is tested first
    // because calling an empty std::function throws. The line is cleared again afterwards so that
    // no number appears beside the arrows.
    void stepBy(int steps) override {
        if (on_step_) on_step_(steps);
        lineEdit()->clear();
    }

protected:
    // Both arrows stay on whatever the value is: this control knows neither value nor range, so
    // any limit has to be applied by the code that receives the step.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    std::function<void(int)> on_step_;
};

}  // namespace

// ---- CSelPntrLang ----

CSelPntrLang::CSelPntrLang(int kind, int device_index, QWidget* parent)
    : QDialog(parent), index_(device_index) {
    setObjectName(QStringLiteral("CSelPntrLang"));
    setProperty("template", 714);
    setWindowTitle(q(SelPntrLangLogic::caption()));
    // The logic object is needed only while the dialog is built, for the message and the first
    // row. What runs later uses its static functions and the list's current row, so it can be a
    // local.
    SelPntrLangLogic logic(kind, device_index);
    auto* layout = new QVBoxLayout(this);
    auto* text = named(new QLabel(q(logic.message())), "678");
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* group = new QGroupBox(QStringLiteral("Printer Language "));
    auto* gl = new QVBoxLayout(group);
    list_ = named(new QComboBox, "783");
    for (const std::u16string& n : SelPntrLangLogic::names()) list_->addItem(q(n));
    list_->setCurrentIndex(logic.initial_row());
    gl->addWidget(list_);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout;
    ok_ = named(new QPushButton(QStringLiteral("OK")), "1");
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel")), "2");
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QComboBox::currentIndexChanged, this, [this] { update_ok(); });
    // The first row was set before the signal was connected, so the state of the OK button has to
    // be worked out once by hand here.
    update_ok();
}

// The OK button follows the row: the logic decides which rows count as an answer, and the same
// test guards accept().
void CSelPntrLang::update_ok() {
    ok_->setEnabled(SelPntrLangLogic::ok_enabled(list_->currentIndex()));
}

// The row is tested again because accept() is a virtual slot that can be called without a click on
// the OK button. index_ changes only here, so a cancelled dialog still reports the index it was
// opened with.
void CSelPntrLang::accept() {
    if (!SelPntrLangLogic::ok_enabled(list_->currentIndex())) return;
    index_ = SelPntrLangLogic::index_of_row(list_->currentIndex());
    QDialog::accept();
}

// Returns true only when the dialog was accepted, and only then writes *index. A null index is
// allowed: the dialog then starts from -1 and the choice is dropped, though the result still tells
// whether one was made.
bool run_select_printer_language(int kind, int* index, QWidget* parent) {
    CSelPntrLang dialog(kind, index ? *index : -1, parent);
    if (ui_run_dialog(&dialog) != QDialog::Accepted) return false;
    if (index) *index = dialog.device_index();
    return true;
}

// ---- CPIDialog ----

CPIDialog::CPIDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CPIDialog"));
    setProperty("template", 190);
    setWindowTitle(QStringLiteral("Dialog"));
    auto* layout = new QVBoxLayout(this);
    auto* t1 =
        named(new QLabel(QStringLiteral(
                  "You have both Brenvale and Oskadeluser installed on this machine.  It is a little unusual "
                  "to have both products installed at the same time on one machine.  Perhaps you need to "
                  "remove one of the products.")),
              "128");
    t1->setWordWrap(true);
    auto* t2 =
        named(new QLabel(QStringLiteral("If you are not sure which product to use, please contact Tavrin "
                                        "Software Technology support.  To continue select the appropiate "
                                        "button.")),
              "129");
    t2->setWordWrap(true);
    t2->setAlignment(Qt::AlignCenter);
    layout->addWidget(t1);
    layout->addWidget(t2);
    auto* buttons = new QHBoxLayout;
    auto* first = named(new QPushButton(QStringLiteral("Brenvale")), "130");
    auto* second = named(new QPushButton(QStringLiteral("Oskadel User")), "131");
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel")), "2");
    buttons->addWidget(first);
    buttons->addWidget(second);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The buttons end the dialog with their own control numbers instead of Accepted or Rejected,
    // and SubmitPlot compares the result with 130 and 131. Closing the window yields Qt's
    // Rejected, 0, which SubmitPlot handles like Cancel's 2.
    connect(first, &QPushButton::clicked, this, [this] { done(130); });
    connect(second, &QPushButton::clicked, this, [this] { done(131); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

// ---- CPlotInterface ----

namespace {

// Looks up a program's registered path for the current user. An empty result stands for every
// failure alike: no key, no readable value, or a value above 259 characters. SubmitPlot takes
// empty to mean that the program is not installed.
std::u16string app_path(const char16_t* program) {
    RegKey key;
    const std::u16string path =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::u16string(program);
    if (key.open(REG_ROOT_CURRENT_USER, path, false) != REG_OK) return {};
    std::u16string value;
    if (key.query_string(u"", &value) != REG_OK || value.size() > 259) return {};
    return value;
}

}  // namespace

// Finds the two plotting programs, asks which to use when both are there, and starts the one that
// remains with the plot's path. It returns nothing to the caller: a missing program or a failed
// start is reported in a message box, and a cancelled question ends it silently.
void CPlotInterface::SubmitPlot(const std::u16string& path) {
    std::u16string brenvale = app_path(u"Kestrom.exe");
    std::u16string oskadel = app_path(u"PcOskadelUser.exe");
    // The answer is applied by emptying the path of the program that was not chosen. After this
    // block at most one path is filled, which the choice of program further down relies on.
    if (!brenvale.empty() && !oskadel.empty()) {
        CPIDialog dialog(QApplication::activeWindow());
        const int answer = ui_run_dialog(&dialog);
        if (answer == 130)
            oskadel.clear();
        else if (answer == 131)
            brenvale.clear();
        else
            return;
    }
    if (brenvale.empty() && oskadel.empty()) {
        ui_message_box(
            u"[254]: Could not find either Brenvale or Oskadeluser from Tavrin CGM Software on this "
            u"machine.  These are interfaces to both forms of the Tavrin plotting software.  If you need "
            u"them, please contact Tavrin Software Technology support.  Simply installing the software "
            u"should fix this problem.",
            u"Info", UI_MB_OK);
        return;
    }
    // At least one path is filled here, since the case of two empty ones has returned above. The
    // paths are UTF-16 while the start call takes UTF-8, so both the program and its argument are
    // converted.
    const std::string program = cvt_to_utf8(brenvale.empty() ? oskadel : brenvale);
    std::string error;
    if (shell_start({program, "-c", cvt_to_utf8(path)}, &error) != SHELL_START_DONE)
        ui_message_box(u"The plotting program could not be started: " + cvt_to_utf16(error), u"Info",
                       UI_MB_OK);
}

// ---- CMinimalPrintDlg ----

int CMinimalPrintDlg::DoModal(QPrinter* printer) {
    // The results are 1 for OK and 2 for cancel. A missing printer gives 2 as well, so a caller
    // cannot tell it from a cancelled dialog.
    if (!printer) return 2;
    ui_print_request request;
    request.page_numbers = true;
    request.selection = false;
    request.print_to_file = false;
    request.min_page = 1;
    // A page count of 0 or less still gives the valid range 1 to 1. The printer is preset to the
    // whole range and one copy before the dialog opens.
    request.max_page = std::max(1, page_count);
    printer->setFromTo(1, request.max_page);
    printer->setCopyCount(1);
    // The dialog works on a local copy of the stamp choice. It is written back only after OK, so
    // cancelling leaves print_stamp as it was.
    int stamp = print_stamp;
    request.stamp = &stamp;
    if (!ui_print_dialog(printer, request)) return 2;
    print_stamp = stamp;
    return 1;
}

// ---- CRipProperties ----

CRipProperties::CRipProperties(const rip_values& values, const std::vector<spool_paper>& papers, int lock,
                               const std::u16string& printer, QWidget* parent)
    : QDialog(parent), logic_(values, papers, lock), printer_(printer) {
    // The constructor works in a fixed order: create the widgets, let the logic set itself up,
    // show its values, then connect the signals. Filling the widgets before the connections exist
    // keeps the setup from reaching the handlers as if the user had made the changes.
    setObjectName(QStringLiteral("CRipProperties"));
    setProperty("template", 322);
    setWindowTitle(QStringLiteral("Tavrin Continuous Print"));
    auto* layout = new QVBoxLayout(this);
    auto* colour_row = new QHBoxLayout;
    colour_ = named(new QRadioButton(QStringLiteral("Color")), "325");
    mono_ = named(new QRadioButton(QStringLiteral("Black && White")), "324");
    colour_row->addWidget(colour_);
    colour_row->addWidget(mono_);
    layout->addLayout(colour_row);
    auto* grid = new QGridLayout;
    // The four rows are red gamma, green, blue and lightness. The same order is used by the number
    // tables of the handlers below and by the value arrays in show_values(), so a change of order
    // has to be made in all of them.
    const char* slider_names[4] = {"340", "345", "347", "339"};
    const char* text_names[4] = {"341", "349", "351", "342"};
    const char* labels[4] = {"Gamma red", "green", "blue", "Lightness"};
    for (int i = 0; i < 4; ++i) {
        sliders_[i] = named(new QSlider(Qt::Horizontal), slider_names[i]);
        // Row 3, the lightness, runs from 1 to 300 and the three gamma rows from 1 to 900. A
        // QSlider clamps what it is given: a lightness of 400 would be shown at 300.
        sliders_[i]->setRange(1, i == 3 ? 300 : 900);
        texts_[i] = named(new QLineEdit, text_names[i]);
        grid->addWidget(new QLabel(QString::fromLatin1(labels[i])), i, 0);
        grid->addWidget(sliders_[i], i, 1);
        grid->addWidget(texts_[i], i, 2);
    }
    layout->addLayout(grid);
    lock_ = named(new QCheckBox(QStringLiteral("Lock")), "361");
    dither_ = named(new QCheckBox(QStringLiteral("Diffused Dither:")), "360");
    layout->addWidget(lock_);
    layout->addWidget(dither_);
    auto* cut_group = named(new QGroupBox(QStringLiteral("Cutline && Label")), "cutline_group");
    auto* cl = new QVBoxLayout(cut_group);
    cutline_ = named(new QCheckBox(QStringLiteral("Cutline")), "329");
    label_ = named(new QCheckBox(QStringLiteral("Label")), "330");
    label_text_ = named(new QLineEdit, "331");
    cl->addWidget(cutline_);
    cl->addWidget(label_);
    cl->addWidget(label_text_);
    // Hiding the group box hides the cut line and label controls inside it. They are still
    // created, filled and connected, because show_values() and take_values() use them without
    // asking whether they are visible.
    cut_group->setVisible(false);  // hidden in the template
    cut_group->setEnabled(false);
    layout->addWidget(cut_group);
    auto* media_group = new QGroupBox(QStringLiteral("Media Width based on Available Sizes"));
    auto* ml = new QHBoxLayout(media_group);
    media_ = named(new QComboBox, "352");
    // The box is editable because the media width may be typed as well as picked. The two ways
    // have separate handlers further down.
    media_->setEditable(true);
    ml->addWidget(new QLabel(QStringLiteral("Width:")));
    ml->addWidget(media_);
    layout->addWidget(media_group);
    auto* font_group = new QGroupBox(QStringLiteral("Font Rendering Method"));
    auto* fl = new QVBoxLayout(font_group);
    own_fonts_ = named(new QCheckBox(QStringLiteral("Use Tavrin Fonts")), "362");
    fl->addWidget(own_fonts_);
    layout->addWidget(font_group);
    auto* ink_row = new QHBoxLayout;
    ink_ = named(new QLineEdit, "781");
    // The up arrow raises the value: a negative delta in the original's terms.
    spin_ = named(new SpinArrows([this](int steps) {
                      // The typed ink text is taken first, so the step starts from what the box
                      // shows and not from the last value the logic was given. show_values() then
                      // writes the new text back into the box.
                      if (syncing_ || steps == 0) return;
                      logic_.OnKillFocusInkSaturation(u(ink_->text()));
                      logic_.OnDeltaPosInkSaturation(steps > 0 ? -1 : 1);
                      show_values();
                  }),
                  "757");
    // The width is set to the height of the size hint, which leaves a narrow control with little
    // more than its arrows.
    spin_->setFixedWidth(spin_->sizeHint().height());
    black_ = named(new QCheckBox(QStringLiteral("include black: ")), "782");
    ink_row->addWidget(new QLabel(QStringLiteral("Ink Saturation:")));
    ink_row->addWidget(ink_);
    ink_row->addWidget(spin_);
    ink_row->addWidget(black_);
    layout->addLayout(ink_row);
    auto* buttons = new QHBoxLayout;
    auto* ok = named(new QPushButton(QStringLiteral("OK")), "1");
    auto* reset = named(new QPushButton(QStringLiteral("Reset")), "6");
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel")), "2");
    auto* advanced = named(new QPushButton(QStringLiteral("Advanced")), "343");
    for (QPushButton* b : {ok, reset, cancel, advanced}) buttons->addWidget(b);
    layout->addLayout(buttons);

    for (const std::u16string& n : logic_.media_names) media_->addItem(q(n));
    logic_.OnInitDialog();
    // A width passed in with the values wins. Only when there is none is the printer's stored
    // "CustomWidth" read, with a default that depends on the device index. This runs after
    // OnInitDialog() and before show_values(), so the box opens with the final text.
    if (logic_.v.width_text.empty())
        logic_.v.width_text = printer_key(printer_).string(
            u"CustomWidth", device_default_width(logic_.v.device_index), 511, true);
    show_values();

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The widgets are not read before the reset, so choices the logic has not been given yet are
    // dropped, and show_values() then puts the reset values on screen.
    connect(reset, &QPushButton::clicked, this, [this] {
        logic_.OnReset();
        show_values();
    });
    // The widget states go into the logic before the second dialog opens; otherwise show_values()
    // would afterwards put back the older check marks and texts. The device index is taken over
    // whichever way that dialog was closed.
    connect(advanced, &QPushButton::clicked, this, [this] {
        take_values();
        CAdvRipProperities adv(printer_, logic_.v.device_index, this);
        ui_run_dialog(&adv);
        logic_.OnAdvancedResult(adv.device_index());
        show_values();
    });
    for (int i = 0; i < 4; ++i) {
        static const int bars[4] = {340, 345, 347, 339};
        static const int boxes[4] = {341, 349, 351, 342};
        const int bar = bars[i], box = boxes[i];
        // valueChanged also fires when show_values() moves a slider. The syncing_ test stops that
        // echo, which would otherwise enter the logic and show_values() again from within the
        // refresh.
        connect(sliders_[i], &QSlider::valueChanged, this, [this, bar](int v) {
            if (syncing_) return;
            take_values();
            logic_.OnHScroll(bar, CRipPropertiesLogic::THUMB, v);
            show_values();
        });
        // textEdited is sent for the user's typing and not for setText(), so no syncing_ test is
        // needed. The box number tells the logic which of the four values the text belongs to.
        connect(texts_[i], &QLineEdit::textEdited, this, [this, box](const QString& t) {
            take_values();
            logic_.OnChangeText(box, u(t));
            show_values();
        });
    }
    // The lock's new state is passed on explicitly, after take_values() has stored the other
    // controls. The logic may change the coupled gamma values, hence the full refresh.
    connect(lock_, &QCheckBox::clicked, this, [this](bool on) {
        take_values();
        logic_.OnLock(on);
        show_values();
    });
    connect(cutline_, &QCheckBox::clicked, this, [this](bool on) {
        logic_.OnCutline(on);
        show_values();
    });
    connect(label_, &QCheckBox::clicked, this, [this](bool on) {
        logic_.OnLabel(on);
        show_values();
    });
    connect(media_, &QComboBox::activated, this, [this](int row) {
        logic_.OnSelChangeWidth(row);
        show_values();
    });
    // Choosing a row changes the edit text too, so this signal comes for picked entries as well as
    // typed ones. A text found in the list is therefore left to the activated handler, and only
    // other texts go to the logic as typed widths.
    connect(media_, &QComboBox::editTextChanged, this, [this](const QString& t) {
        if (!syncing_ && media_->findText(t) < 0) logic_.OnEditChangeWidth(u(t));
    });
    connect(ink_, &QLineEdit::editingFinished, this,
            [this] { logic_.OnKillFocusInkSaturation(u(ink_->text())); });
}

// Copies the logic's state into the widgets, the reverse of take_values(). syncing_ stays set for
// the whole copy so that the handlers testing it ignore the signals set off here. An early return
// added in between would leave those handlers switched off.
void CRipProperties::show_values() {
    syncing_ = true;
    colour_->setChecked(logic_.v.colour != 0);
    mono_->setChecked(logic_.v.colour == 0);
    colour_->setEnabled(logic_.colour_enabled);
    const int values[4] = {logic_.v.gamma, logic_.v.gamma1, logic_.v.gamma2, logic_.v.lightness};
    const std::u16string* texts[4] = {&logic_.gamma_text, &logic_.green_text, &logic_.blue_text,
                                      &logic_.lightness_text};
    for (int i = 0; i < 4; ++i) {
        sliders_[i]->setValue(values[i]);
        // The text is set only when it differs, because setText() moves the caret to the end.
        // Without the test, someone typing in the middle of a number would lose their place after
        // one key.
        if (texts_[i]->text() != q(*texts[i])) texts_[i]->setText(q(*texts[i]));
    }
    lock_->setChecked(logic_.lock != 0);
    dither_->setChecked(logic_.v.dither != 0);
    cutline_->setChecked(logic_.v.cutline != 0);
    label_->setChecked(logic_.v.label != 0);
    label_->setEnabled(logic_.label_enabled);
    label_text_->setText(q(logic_.v.label_text));
    label_text_->setEnabled(logic_.label_text_enabled);
    own_fonts_->setChecked(logic_.v.use_own_fonts != 0);
    black_->setChecked(logic_.v.include_black != 0);
    ink_->setText(q(logic_.ink_text));
    // A width text has priority over the list selection, so a typed width stays visible through a
    // refresh. Without one the selected row is shown, provided the list has that many rows.
    if (!logic_.v.width_text.empty())
        media_->setEditText(q(logic_.v.width_text));
    else if (logic_.media_selection < media_->count())
        media_->setCurrentIndex(logic_.media_selection);
    syncing_ = false;
}

// Reads only the controls whose changes are not passed on as they happen, plus the lock and the
// ink text. Gamma, lightness and media width are missing on purpose: their handlers have already
// given them to the logic, and their widgets may show a clamped or half typed value.
void CRipProperties::take_values() {
    logic_.v.colour = colour_->isChecked() ? 1 : 0;
    logic_.v.dither = dither_->isChecked() ? 1 : 0;
    logic_.v.use_own_fonts = own_fonts_->isChecked() ? 1 : 0;
    logic_.v.include_black = black_->isChecked() ? 1 : 0;
    logic_.v.label_text = u(label_text_->text());
    logic_.lock = lock_->isChecked() ? 1 : 0;
    logic_.OnKillFocusInkSaturation(u(ink_->text()));
}

void CRipProperties::accept() {
    take_values();
    logic_.OnKillFocusInkSaturation(u(ink_->text()));
    // A media width that cannot be a roll's keeps the dialog open.
    if (const std::u16string refused = logic_.width_refused(); !refused.empty()) {
        ui_message_box(refused, u"Info", UI_MB_OK);
        return;
    }
    // A note returned by OnOK() is only shown; the dialog closes all the same. This differs from a
    // refused width above, which returns before anything is handed to OnOK().
    if (const std::u16string note = logic_.OnOK(printer_key(printer_)); !note.empty())
        ui_message_box(note, u"Info", UI_MB_OK);
    QDialog::accept();
}

// ---- CAdvRipProperities ----

CAdvRipProperities::CAdvRipProperities(const std::u16string& printer, int device_index, QWidget* parent)
    : QDialog(parent), logic_(printer_key(printer), device_index) {
    setObjectName(QStringLiteral("CAdvRipProperities"));
    setProperty("template", 337);
    setWindowTitle(QStringLiteral("Tavrin Continuous Print Advanced Options"));
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox;
    layout->addWidget(group_);
    // A layout created with a widget as its parent installs itself there, so the pointer need not
    // be kept. fill() gets it back through group_->layout(), and its static_cast depends on this
    // being a QGridLayout.
    new QGridLayout(group_);
    auto* change = named(new QPushButton(QStringLiteral("Change Printer Language")), "679");
    layout->addWidget(change);
    auto* buttons = new QHBoxLayout;
    auto* ok = named(new QPushButton(QStringLiteral("OK")), "1");
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel")), "2");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The logic decides whether and with which kind to ask and receives the question as a
    // callback, so it needs no widgets itself. The fields are rebuilt afterwards because another
    // language can bring another family of options.
    connect(change, &QPushButton::clicked, this, [this] {
        logic_.OnChangePrinterLanguage(
            [this](int kind, int* index) { return run_select_printer_language(kind, index, this); });
        fill();
    });
    logic_.OnInitDialog();
    fill();
}

// Rebuilds the option fields from the logic's current family and values. Deleting a widget also
// takes it out of its layout, so the same grid can be filled again. Without a family the group is
// hidden and fields_ stays empty.
void CAdvRipProperities::fill() {
    auto* grid = static_cast<QGridLayout*>(group_->layout());
    for (QWidget* w : fields_) delete w;
    fields_.clear();
    group_->setVisible(logic_.has_family);
    if (!logic_.has_family) return;
    auto* box = static_cast<QGroupBox*>(group_);
    box->setTitle(q(logic_.family.caption));
    box->setObjectName(QString::number(logic_.family.group_id));
    for (std::size_t i = 0; i < logic_.family.options.size(); ++i) {
        const adv_option& o = logic_.family.options[i];
        auto* label = new QLabel(q(o.label));
        QWidget* field = nullptr;
        // An option without items is free text and gets an edit box filled from texts[i]; one with
        // items gets a list set from values[i]. accept() tells the two apart by the widget's type
        // and writes back to the same array.
        if (o.items.empty()) {
            auto* edit = new QLineEdit(q(logic_.texts[i]));
            edit->setMaxLength(o.max_chars);
            if (o.secret) edit->setEchoMode(QLineEdit::Password);  // the PIN is shown masked
            field = edit;
        } else {
            auto* list = new QComboBox;
            for (const std::u16string& item : o.items) list->addItem(q(item));
            list->setCurrentIndex(logic_.values[i]);
            field = list;
        }
        field->setObjectName(QString::number(o.label_id));
        // Hidden options get their widgets too. This keeps fields_ in step with the options, and
        // their values pass through accept() unchanged.
        label->setVisible(!o.hidden);
        field->setVisible(!o.hidden);
        grid->addWidget(label, static_cast<int>(i), 0);
        grid->addWidget(field, static_cast<int>(i), 1);
        // The label and the field are stored as a pair, so option i has its label at 2i and its
        // field at 2i + 1; option 3, for example, has its field at 7. accept() finds the fields by
        // this rule.
        fields_.push_back(label);
        fields_.push_back(field);
    }
}

// Reads the fields back into the logic before its OnOK() runs, since the logic sees no edits until
// then. Cancel does not pass here, so what was typed in the fields is dropped.
void CAdvRipProperities::accept() {
    for (std::size_t i = 0; i < logic_.family.options.size(); ++i) {
        QWidget* field = fields_[i * 2 + 1];
        if (auto* list = qobject_cast<QComboBox*>(field))
            logic_.values[i] = list->currentIndex();
        else if (auto* edit = qobject_cast<QLineEdit*>(field))
            logic_.texts[i] = u(edit->text());
    }
    logic_.OnOK();
    QDialog::accept();
}

// ---- CMyPrintDialog ----

// The language dialog of the model identification, shown over the print dialog.
class CMyPrintDialog::model_backend : public print_printer_backend {
public:
    // Keeps a reference to the caller's backend and a plain pointer to the dialog and owns
    // neither, so both have to outlive it. The printer queries are forwarded; only the language
    // question and the repaint are handled here.
    model_backend(print_printer_backend& inner, CMyPrintDialog* owner) : inner_(inner), owner_(owner) {}
    int printer_names(std::vector<std::string>* names) override { return inner_.printer_names(names); }
    int printer_info(const std::u16string& p, spool_printer* info) override {
        return inner_.printer_info(p, info);
    }
    bool driver_name(const std::u16string& p, std::string* driver) override {
        return inner_.driver_name(p, driver);
    }
    bool select_language(int kind, int* index) override {
        return run_select_printer_language(kind, index, owner_);
    }
    // update() only schedules a repaint, so the windows are redrawn once control is back in the
    // event loop. The dialog may have no parent, hence the test.
    void repaint() override {
        owner_->update();
        if (owner_->parentWidget()) owner_->parentWidget()->update();
    }

private:
    print_printer_backend& inner_;
    CMyPrintDialog* owner_;
};

// logic_ keeps a reference to *model_, so model_ has to be constructed first and live at least as
// long. Through it, the logic's language question is shown over this dialog. Only the widgets are
// created here; init() lists the printers and fills in the values, and DoModal() does not call it.
CMyPrintDialog::CMyPrintDialog(print_printer_backend& backend, print_viewer_settings& settings,
                               print_picture picture, QWidget* parent)
    : QDialog(parent),
      model_(std::make_unique<model_backend>(backend, this)),
      logic_(*model_, settings, std::move(picture)) {
    setObjectName(QStringLiteral("CMyPrintDialog"));
    setProperty("template", 309);
    setWindowTitle(QStringLiteral("Print"));
    build();
}

// The destructor is defined in this file because model_ owns a model_backend, whose full
// definition is known only here.
CMyPrintDialog::~CMyPrintDialog() = default;

void CMyPrintDialog::build() {
    auto* layout = new QVBoxLayout(this);
    auto* printer_group = new QGroupBox(QStringLiteral("Printer"));
    auto* pg = new QGridLayout(printer_group);
    printers_ = named(new QComboBox, "1139");
    printer_properties_ = named(new QPushButton(QStringLiteral("&Properties")), "1025");
    status_ = named(new QLabel, "status");
    type_ = named(new QLabel, "type");
    where_ = named(new QLabel, "where");
    comment_ = named(new QLabel, "comment");
    pg->addWidget(new QLabel(QStringLiteral("Name:")), 0, 0);
    pg->addWidget(printers_, 0, 1);
    pg->addWidget(printer_properties_, 0, 2);
    const char* captions[4] = {"Status:", "Type:", "Where:", "Comment:"};
    QLabel* details[4] = {status_, type_, where_, comment_};
    for (int i = 0; i < 4; ++i) {
        pg->addWidget(new QLabel(QString::fromLatin1(captions[i])), i + 1, 0);
        pg->addWidget(details[i], i + 1, 1, 1, 2);
    }
    copies_ = named(new QSpinBox, "1154");
    copies_->setRange(1, 9999);
    collate_ = named(new QCheckBox(QStringLiteral("C&ollate")), "1041");
    pg->addWidget(new QLabel(QStringLiteral("Number of copies:")), 5, 0);
    pg->addWidget(copies_, 5, 1);
    pg->addWidget(collate_, 5, 2);
    layout->addWidget(printer_group);

    auto* rip = named(
        new QGroupBox(QStringLiteral("Continuous Printing (RIP) for large format and roll feed printers")),
        "724");
    auto* rl = new QHBoxLayout(rip);
    enable_ = named(new QCheckBox(QStringLiteral("Enable")), "283");
    rip_properties_ = named(new QPushButton(QStringLiteral("Properties")), "319");
    rl->addWidget(enable_);
    rl->addWidget(rip_properties_);
    layout->addWidget(rip);

    auto* row = new QHBoxLayout;
    stamp_ = named(new QCheckBox(QStringLiteral("Print stamp ")), "728");
    edit_ = named(new QPushButton(QStringLiteral("Edit")), "734");
    form_feed_ = named(new QCheckBox(QStringLiteral("Form feed at end")), "377");
    cut_lines_ = named(new QCheckBox(QStringLiteral("Cut Lines")), "381");
    // This is only the state before the first refresh, as with the two print area buttons below.
    // sync() later sets it from the logic's enables.
    cut_lines_->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{stamp_, edit_, form_feed_, cut_lines_})
        row->addWidget(w);
    layout->addLayout(row);

    auto* area = named(new QGroupBox(QStringLiteral("Print Area")), "754");
    auto* al = new QHBoxLayout(area);
    whole_ = named(new QRadioButton(QStringLiteral("Whole picture")), "156");
    window_ = named(new QRadioButton(QStringLiteral("Window")), "158");
    selected_ = named(new QRadioButton(QStringLiteral("Selected area")), "159");
    window_->setEnabled(false);
    selected_->setEnabled(false);
    for (QRadioButton* b : {whole_, window_, selected_}) al->addWidget(b);
    layout->addWidget(area);

    auto* scale_group = named(new QGroupBox(QStringLiteral("Print Scale")), "755");
    auto* sg = new QGridLayout(scale_group);
    scale_ = named(new QComboBox, "154");
    scale_label_ = named(new QLabel(QStringLiteral("Custom")), "174");
    custom_ = named(new QLineEdit, "172");
    aspect_ = named(new QCheckBox(QStringLiteral("Maintain Aspect")), "743");
    size_across_ = named(new QLineEdit, "736");
    panels_across_ = named(new QLineEdit, "738");
    size_down_ = named(new QLineEdit, "739");
    panels_down_ = named(new QLineEdit, "740");
    // The panel counts are results of the layout and not input, so they can be selected and copied
    // but not typed over.
    panels_across_->setReadOnly(true);
    panels_down_->setReadOnly(true);
    inches_ = named(new QRadioButton(QStringLiteral("Inches")), "741");
    mm_ = named(new QRadioButton(QStringLiteral("Millimeters")), "742");
    auto* units = new QWidget;
    auto* ul = new QHBoxLayout(units);
    ul->addWidget(inches_);
    ul->addWidget(mm_);
    sg->addWidget(scale_, 0, 0, 1, 3);
    sg->addWidget(scale_label_, 1, 0);
    sg->addWidget(custom_, 1, 1);
    sg->addWidget(aspect_, 1, 2);
    sg->addWidget(new QLabel(QStringLiteral("Size:")), 2, 0);
    sg->addWidget(size_across_, 2, 1);
    sg->addWidget(new QLabel(QStringLiteral("Panels:")), 2, 2);
    sg->addWidget(panels_across_, 2, 3);
    sg->addWidget(new QLabel(QStringLiteral("Size:")), 3, 0);
    sg->addWidget(size_down_, 3, 1);
    sg->addWidget(new QLabel(QStringLiteral("Panels:")), 3, 2);
    sg->addWidget(panels_down_, 3, 3);
    sg->addWidget(units, 4, 0, 1, 4);
    layout->addWidget(scale_group);

    auto* orientation = new QHBoxLayout;
    portrait_ = named(new QRadioButton(QStringLiteral("Portrait")), "1232");
    landscape_ = named(new QRadioButton(QStringLiteral("Landscape")), "1234");
    orientation->addWidget(portrait_);
    orientation->addWidget(landscape_);
    // The preview pictures, all at one place: exactly one is shown.
    auto* pictures = new QWidget;
    auto* pl = new QHBoxLayout(pictures);
    static const char* ids[8] = {"744", "745", "748", "749", "746", "747", "720", "718"};
    // Each entry gives pages across, pages down and 1 for landscape, in the order of the ids
    // above. Entry 5, for example, is {1, 2, 1}: picture 747 with two landscape sheets, one below
    // the other.
    static const int shape[8][3] = {{1, 1, 0}, {1, 1, 1}, {2, 1, 0}, {2, 1, 1},
                                    {1, 2, 0}, {1, 2, 1}, {2, 2, 0}, {2, 2, 1}};
    for (int i = 0; i < 8; ++i) {
        previews_[i] = named(new QLabel, ids[i]);
        previews_[i]->setPixmap(layout_sketch(shape[i][0], shape[i][1], shape[i][2] != 0));
        // All eight start hidden, and sync() shows the one whose name equals the logic's
        // preview_id.
        previews_[i]->setVisible(false);
        pl->addWidget(previews_[i]);
    }
    orientation->addWidget(pictures);
    layout->addLayout(orientation);

    // Separate groups: the radio buttons of each row exclude only each other.
    auto* area_buttons = new QButtonGroup(this);
    area_buttons->addButton(whole_);
    area_buttons->addButton(window_);
    area_buttons->addButton(selected_);
    auto* unit_buttons = new QButtonGroup(this);
    unit_buttons->addButton(inches_);
    unit_buttons->addButton(mm_);
    auto* orientation_buttons = new QButtonGroup(this);
    orientation_buttons->addButton(portrait_);
    orientation_buttons->addButton(landscape_);

    auto* buttons = new QHBoxLayout;
    auto* ok = named(new QPushButton(QStringLiteral("OK")), "1");
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel")), "2");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Printer changes refresh through the list's signal.
    connect(printers_, &QComboBox::currentIndexChanged, this, [this](int row) { on_printer_changed(row); });
    connect(printer_properties_, &QPushButton::clicked, this, [this] {
        // The page set-up of the chosen printer: paper and orientation come back.
        QPrinter printer(QPrinter::ScreenResolution);
        printer.setPrinterName(q(logic_.current_device()));
        printer.setPageOrientation(logic_.devmode.orientation == 2 ? QPageLayout::Landscape
                                                                   : QPageLayout::Portrait);
        QPageSetupDialog setup(&printer, this);
        if (ui_run_dialog(&setup) == QDialog::Accepted) {
            // The devmode holds 2 for landscape and 1 for portrait, while the logic's own portrait
            // member is a flag of 0 or 1.
            logic_.devmode.orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1;
            const QSizeF mm = printer.pageLayout().pageSize().size(QPageSize::Millimeter);
            // The devmode keeps paper sizes in tenths of a millimetre. Adding 0.5 rounds to the
            // nearest tenth where the cast alone would cut off: 210 by 297 mm becomes 2100 and
            // 2970, and a product of 2158.9999 becomes 2159 instead of 2158.
            logic_.devmode.paper_width = static_cast<int>(mm.width() * 10 + 0.5);
            logic_.devmode.paper_length = static_cast<int>(mm.height() * 10 + 0.5);
        }
        logic_.UpdatePrinterSettings(false);
        sync();
    });
    // The buttons here use clicked, which Qt sends for the user's action and not for setChecked().
    // sync() can therefore set the check marks without calling these handlers. The usual pattern
    // is to change the logic first and then call sync(), since one choice can alter other
    // controls.
    connect(enable_, &QCheckBox::clicked, this, [this](bool on) {
        logic_.OnEnableContinuousPrint(on);
        sync();
    });
    connect(rip_properties_, &QPushButton::clicked, this, [this] { on_properties(); });
    connect(stamp_, &QCheckBox::clicked, this, [this] {
        logic_.OnPrintStamp();
        sync();
    });
    connect(edit_, &QPushButton::clicked, this, [this] { logic_.OnEditStamp(); });
    // This handler and the next flip the logic's flag and do not pass on the check mark. Box and
    // flag have to start out equal, which sync() sees to by setting the check marks from the
    // flags.
    connect(form_feed_, &QCheckBox::clicked, this, [this] { logic_.OnFormFeedAtEnd(); });
    connect(cut_lines_, &QCheckBox::clicked, this, [this] { logic_.OnCutLines(); });
    connect(aspect_, &QCheckBox::clicked, this, [this](bool on) { logic_.maintain_aspect = on ? 1 : 0; });
    connect(whole_, &QRadioButton::clicked, this, [this] {
        logic_.OnArea(0);
        sync();
    });
    connect(window_, &QRadioButton::clicked, this, [this] {
        logic_.OnArea(1);
        sync();
    });
    connect(selected_, &QRadioButton::clicked, this, [this] {
        logic_.OnArea(2);
        sync();
    });
    connect(inches_, &QRadioButton::clicked, this, [this] {
        logic_.OnInches();
        sync();
    });
    connect(mm_, &QRadioButton::clicked, this, [this] {
        logic_.OnMillimeters();
        sync();
    });
    connect(portrait_, &QRadioButton::clicked, this, [this] {
        logic_.OnPortrait();
        sync();
    });
    connect(landscape_, &QRadioButton::clicked, this, [this] {
        logic_.OnLandscape();
        sync();
    });
    // sync() empties and refills this list, which changes its current index. activated is sent
    // only for a choice by the user, so the refill does not come back as a new scale.
    connect(scale_, &QComboBox::activated, this, [this](int entry) {
        logic_.OnScale(entry);
        sync();
    });
    // Keeps the logic's text up to date with each key. sync() writes that text into the box, so
    // without this a refresh set off by another control would wipe out what was typed.
    connect(custom_, &QLineEdit::textEdited, this,
            [this](const QString& t) { logic_.custom_scale_text = u(t); });
    connect(custom_, &QLineEdit::editingFinished, this, [this] {
        // sync() can disable this box, and a box that loses the focus that way can report the end
        // of editing. The test keeps that from being handled in the middle of a refresh.
        if (syncing_) return;
        logic_.OnKillFocusCustomScale(u(custom_->text()));
        sync();
    });
    connect(size_across_, &QLineEdit::textEdited, this,
            [this](const QString& t) { on_size_edited(true, t); });
    connect(size_down_, &QLineEdit::textEdited, this, [this](const QString& t) { on_size_edited(false, t); });
    // One handler serves both boxes and hands over both texts, so the logic gets the complete size
    // whichever box was left.
    for (QLineEdit* box : {size_across_, size_down_})
        connect(box, &QLineEdit::editingFinished, this, [this] {
            if (syncing_) return;
            logic_.OnKillFocusSize(u(size_across_->text()), u(size_down_->text()));
            sync();
        });
}

// Has to run before the dialog is shown. Adding the first printer to the empty list selects it,
// which would start a printer change, so syncing_ is set while the list is filled. OnInitDialog()
// then works out the values, and sync() selects the logic's printer in the list.
void CMyPrintDialog::init() {
    syncing_ = true;
    printers_->clear();
    for (const std::u16string& p : logic_.printers()) printers_->addItem(q(p));
    syncing_ = false;
    logic_.OnInitDialog();
    sync();
}

// Emptying the list reports row -1, and sync() changes the selection itself. Neither is a choice
// by the user, so both are ignored.
void CMyPrintDialog::on_printer_changed(int row) {
    if (syncing_ || row < 0) return;
    logic_.select_printer(u(printers_->itemText(row)));
    sync();
}

// When the query fails the labels keep their present texts. A printer without a location shows its
// device address instead, and a state other than stopped or processing is shown as ready.
void CMyPrintDialog::show_printer_details() {
    spool_printer info;
    if (model_->printer_info(logic_.current_device(), &info) != SPOOL_OK) return;
    status_->setText(info.state == SPOOL_STATE_STOPPED      ? QStringLiteral("Paused")
                     : info.state == SPOOL_STATE_PROCESSING ? QStringLiteral("Printing")
                                                            : QStringLiteral("Ready"));
    type_->setText(QString::fromStdString(info.make_and_model));
    where_->setText(QString::fromStdString(info.location.empty() ? info.device_uri : info.location));
    comment_->setText(QString::fromStdString(info.info));
}

void CMyPrintDialog::on_size_edited(bool across, const QString& text) {
    QLineEdit* box = across ? size_across_ : size_down_;
    QString& last = across ? last_across_ : last_down_;
    // The caret is read before anything else because setText() moves it to the end. Both paths
    // below put it back where the user was typing.
    const int caret = box->cursorPosition();
    if (!logic_.OnChangeSize(across, u(text))) {
        QApplication::beep();
        box->setText(last);
        // The refused character stood just before the caret, so the caret goes back by one. With
        // "12" in the box and an x typed after the 1, the caret is at 2; the text returns to "12"
        // and the caret to 1. The lower bound keeps it from going negative.
        box->setCursorPosition(std::max(0, caret - 1));
        sync();
        return;
    }
    last = text;
    sync();
    box->setCursorPosition(caret);
}

void CMyPrintDialog::on_properties() {
    spool_printer info;
    model_->printer_info(logic_.current_device(), &info);
    const rip_values in = logic_.properties_in();
    // The lock starts on when the three gamma values are equal: 100, 100, 100 opens locked and
    // 100, 120, 100 unlocked. The lock is derived from the values, as rip_values has no member for
    // it.
    CRipProperties properties(in, info.papers, in.gamma1 == in.gamma && in.gamma2 == in.gamma,
                              logic_.printer_name, this);
    // The results go back to the logic only after OK; the refresh that follows runs in both cases.
    if (ui_run_dialog(&properties) == QDialog::Accepted) logic_.properties_ok(properties.values());
    sync();
}

// Copies the logic's whole state into the widgets; it takes no input from them except last_across_
// and last_down_. syncing_ covers the whole copy, so a handler that reacts to programmatic changes
// has to test it, and this function must not be left before the flag is cleared.
void CMyPrintDialog::sync() {
    syncing_ = true;
    const int row = printers_->findText(q(logic_.current_device()));
    // A device that is not in the list leaves the selection as it is, since row -1 would empty the
    // box.
    if (row >= 0) printers_->setCurrentIndex(row);
    show_printer_details();
    copies_->setValue(logic_.copies);
    collate_->setChecked(logic_.collate != 0);
    const print_dialog_enables& e = logic_.enables;
    printer_properties_->setEnabled(e.properties_1025);
    collate_->setEnabled(e.collate_1041);
    enable_->setChecked(logic_.continuous != 0);
    rip_properties_->setEnabled(e.rip_properties_319);
    stamp_->setText(q(logic_.stamp_check_text));
    stamp_->setChecked(logic_.print_stamp != 0);
    stamp_->setEnabled(e.stamp_728);
    edit_->setEnabled(e.edit_734);
    form_feed_->setChecked(logic_.form_feed_at_end != 0);
    form_feed_->setEnabled(e.form_feed_377);
    cut_lines_->setChecked(logic_.cut_lines != 0);
    cut_lines_->setEnabled(e.cut_lines_381);
    window_->setEnabled(e.window_158);
    selected_->setEnabled(e.selected_159);
    // The logic starts with area -1, which is shown as the whole picture, just like 0.
    whole_->setChecked(logic_.area <= 0);
    window_->setChecked(logic_.area == 1);
    selected_->setChecked(logic_.area == 2);
    // The list is rebuilt at each refresh because its length changes: it has seven entries, or
    // eight with "User Input". The index can be set only after the entries are there.
    scale_->clear();
    for (const std::u16string& s : logic_.scale_entries) scale_->addItem(q(s));
    scale_->setCurrentIndex(logic_.scale_index);
    scale_label_->setText(q(logic_.scale_label));
    custom_->setText(q(logic_.custom_scale_text));
    // Scale mode 9 keeps the box disabled even when the logic's enables would allow typing.
    custom_->setEnabled(e.custom_172 && logic_.scale_mode != 9);
    aspect_->setChecked(logic_.maintain_aspect != 0);
    // The box being typed in is left alone while its text already matches the logic's, because
    // setText() would move the caret. If the logic has changed the value, the new text is shown
    // despite the focus.
    if (!size_across_->hasFocus() || size_across_->text() != q(logic_.size_across_text))
        size_across_->setText(q(logic_.size_across_text));
    if (!size_down_->hasFocus() || size_down_->text() != q(logic_.size_down_text))
        size_down_->setText(q(logic_.size_down_text));
    // Taken from the boxes after the update, so a refused keystroke later returns to the text that
    // is on screen now, even if it was calculated and not typed.
    last_across_ = size_across_->text();
    last_down_ = size_down_->text();
    panels_across_->setText(q(logic_.panels_across_text));
    panels_down_->setText(q(logic_.panels_down_text));
    inches_->setChecked(logic_.units != 0);
    mm_->setChecked(logic_.units == 0);
    portrait_->setChecked(logic_.portrait != 0);
    landscape_->setChecked(logic_.portrait == 0);
    for (QLabel* p : previews_) p->setVisible(p->objectName().toInt() == logic_.preview_id);
    syncing_ = false;
}

void CMyPrintDialog::accept() {
    // The number of copies and the collate mark have no handlers of their own, so this is where
    // they reach the logic. They have to be stored before OnOK() runs.
    logic_.copies = copies_->value();
    logic_.collate = collate_->isChecked() ? 1 : 0;
    if (!logic_.OnOK()) return;  // message 441; the dialog stays
    QDialog::accept();
}

// Returns 1 for OK and 2 for any other way of closing, the same values as
// CMinimalPrintDlg::DoModal().
int CMyPrintDialog::DoModal() {
    return ui_run_dialog(this) == QDialog::Accepted ? 1 : 2;
}
