// The markup dialogs on Qt Widgets.
#include "markups/dialogs/markup_qt_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/ui/ui_message.h"

namespace {

QString qs(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

std::u16string u16(const QString& s) {
    return s.toStdU16String();
}

// Takes the colour with red in the lowest byte: 0x0000FF is red and 0xFF0000 is blue. The top byte
// is ignored.
QColor qcolor(std::uint32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Gives the widget its object name and hands it back with its own type, so that the call can wrap
// the construction. The names are the numbers by which the controls can be found again, so they
// should be unique within a dialog.
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Adds the closing buttons, named "1" and "2". The connection to QDialog::accept is a virtual
// call, so OK runs the accept of the derived dialog where there is one, and that one can keep the
// dialog open by returning early.
void ok_cancel(QDialog* dialog, QBoxLayout* layout) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);
}

void start_dialog(QDialog* d, const char* name, int template_id, const char* caption) {
    d->setObjectName(QString::fromLatin1(name));
    // A dynamic property, so the number can be read from the dialog without knowing its class.
    d->setProperty("template", template_id);
    d->setWindowTitle(QString::fromLatin1(caption));
}

// The platform's refusal of a value: a message, the field selected, the dialog stays.
bool refuse(QLineEdit* edit, const std::u16string& text) {
    // The answer is false on purpose, so a reader can refuse and fail in a single return
    // statement.
    ui_message_box(text, u"", UI_MB_OK);
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
    return false;
}

// A whole number of the edit within [lo, hi]; false (refused) otherwise.
bool read_int(QLineEdit* edit, int lo, int hi, std::int32_t* out) {
    // Blanks around the number are accepted. For 1 to 20, " 7 " gives 7, while an empty field,
    // "7.5" and "21" are refused, and the target then keeps its value.
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (!ok || v < lo || v > hi)
        return refuse(edit, cvt_to_utf16("Please enter an integer between " + std::to_string(lo) + " and " +
                                         std::to_string(hi) + "."));
    *out = v;
    return true;
}

// The counterpart of read_int for fractions, with both bounds included. The conversion follows the
// C locale, so the decimal sign is a point whatever the user's language.
bool read_real(QLineEdit* edit, double lo, double hi, double* out) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    // The finiteness test is not covered by the range: a NaN compares false with both bounds and
    // would slip through them.
    if (!ok || !std::isfinite(v) || v < lo || v > hi) {
        char text[96];
        std::snprintf(text, sizeof text, "Please enter a number between %g and %g.", lo, hi);
        return refuse(edit, cvt_to_utf16(text));
    }
    *out = v;
    return true;
}

QString real_text(double v) {
    // Ten significant digits without trailing zeros: 0.5 shows as "0.5" and a third as
    // "0.3333333333". A value that has more digits therefore comes back rounded when the dialog is
    // accepted. The decimal point matches what read_real expects.
    return QString::number(v, 'g', 10);
}

// Pairs a line edit, which holds the number that counts, with a spin box that serves for its
// arrows. The two are kept in step by the connections below, and accept reads the edit, not the
// spin box.
MarkupIntField int_field(QWidget* parent, const char* edit_name, const char* spin_name, int lo, int hi,
                         int value) {
    MarkupIntField f;
    f.edit = named(new QLineEdit(QString::number(value), parent), edit_name);
    f.spin = named(new QSpinBox(parent), spin_name);
    f.spin->setRange(lo, hi);
    // Set before the connections exist, so the clamped start does not overwrite the edit. A value
    // of 0 in a range of 1 to 20 still shows as 0 while the arrows start from 1.
    f.spin->setValue(std::clamp(value, lo, hi));
    f.spin->setFixedWidth(18 + f.spin->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    QObject::connect(f.spin, &QSpinBox::valueChanged, f.edit,
                     [edit = f.edit](int v) { edit->setText(QString::number(v)); });
    // A typed number moves the arrows' value too, so that they step from it
    // (from the range's nearest end when it lies beyond; the field keeps
    // what was typed until the arrows are used).
    QObject::connect(f.edit, &QLineEdit::textEdited, f.spin, [spin = f.spin](const QString& text) {
        // Parsing in 64 bits lets a number such as 99999999999 be clamped to the range's end
        // instead of failing. Text that is no number leaves the arrows' value alone.
        bool ok = false;
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (!ok) return;
        // Without the blocker, the spin box would report its new value and the first connection
        // would rewrite the field while the user types: 50 in a range of 1 to 20 would turn into
        // 20 at once.
        const QSignalBlocker quiet(spin);
        spin->setValue(static_cast<int>(std::clamp<qlonglong>(v, spin->minimum(), spin->maximum())));
    });
    return f;
}

// The layout has no parent yet; it gets its owner when the caller adds it to another layout. The
// widgets already have the parent they were created with.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    auto* l = new QHBoxLayout();
    for (QWidget* w : widgets) l->addWidget(w);
    return l;
}

// Takes row's layout and puts the caption in front, so the widgets keep their order behind it.
QHBoxLayout* labelled(QWidget* parent, const char* label, std::initializer_list<QWidget*> widgets) {
    QHBoxLayout* l = row(widgets);
    l->insertWidget(0, new QLabel(QString::fromLatin1(label), parent));
    return l;
}

// A picture of a toggle (bold, italic) or justification button: drawn in
// code, the pressed state on a darker face.
QIcon toggle_icon(const QString& letter, bool bold, bool italic) {
    QPixmap p(20, 18);
    p.fill(Qt::transparent);
    QPainter g(&p);
    QFont f = g.font();
    f.setBold(bold);
    f.setItalic(italic);
    f.setPixelSize(13);
    g.setFont(f);
    g.drawText(QRect(0, 0, 20, 18), Qt::AlignCenter, letter);
    return QIcon(p);
}

QIcon justify_icon(int justification) {
    QPixmap p(20, 18);
    p.fill(Qt::transparent);
    QPainter g(&p);
    const int widths[4] = {14, 10, 14, 8};
    for (int i = 0; i < 4; ++i) {
        const int w = widths[i];
        const int x = justification == 0 ? 3 : justification == 1 ? (20 - w) / 2 : 17 - w;
        g.drawLine(x, 3 + 4 * i, x + w, 3 + 4 * i);
    }
    return QIcon(p);
}

QToolButton* toggle_button(QWidget* parent, const char* name, const QIcon& icon, bool on) {
    auto* b = named(new QToolButton(parent), name);
    b->setCheckable(true);
    b->setChecked(on);
    b->setIcon(icon);
    b->setIconSize(QSize(20, 18));
    return b;
}

// The TrueType families of the screen, without vertical faces ("@...").
QStringList screen_faces() {
    QStringList out;
    for (const QString& f : QFontDatabase::families())
        if (!f.startsWith(QLatin1Char('@')) && QFontDatabase::isScalable(f)) out << f;
    return out;
}

void fill_combo(QComboBox* box, const std::vector<std::u16string>& items) {
    for (const std::u16string& s : items) box->addItem(qs(s));
}

// The size list: the standard sizes and the size appended when unknown, that one selected.
void fill_sizes(QComboBox* box, const std::u16string& size) {
    // The list function reports through the pointer which entry stands for the size, so the box
    // need not search for it.
    int selected = 0;
    fill_combo(box, MarkupSizeList(size, &selected));
    box->setCurrentIndex(selected);
}

// The face list starts at its first entry, then at the face when it is there.
void select_face(QComboBox* box, const std::u16string& face) {
    if (box->count() > 0) box->setCurrentIndex(0);
    const int i = box->findText(qs(face), Qt::MatchExactly);
    if (i >= 0) box->setCurrentIndex(i);
}

// Draws one sample of 64 by 15 pixels for a line type or an arrow type. The drawing is done on a
// colour canvas and then reduced to a black and white image, pixel by pixel.
QImage strip_picture(int index, bool arrows) {
    QImage img(64, 15, QImage::Format_Mono);
    img.setColor(0, qRgb(255, 255, 255));
    img.setColor(1, qRgb(0, 0, 0));
    img.fill(0);
    QImage canvas(64, 15, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter g(&canvas);
    QPen pen(Qt::black, 1);
    const int y = 7;
    if (!arrows) {
        // Dash lengths count in pen widths; with a pen of 1, {6, 3} is six pixels drawn and three
        // left out. The empty first entry is the solid line, which sets no pattern.
        const QVector<qreal> dashes[5] = {{}, {6, 3}, {1, 2}, {6, 2, 1, 2}, {6, 2, 1, 2, 1, 2}};
        if (index <= 4) {
            if (index > 0) pen.setDashPattern(dashes[index]);
            g.setPen(pen);
            g.drawLine(4, y, 59, y);
        } else if (index == 5) {  // wavy
            g.setPen(pen);
            g.setRenderHint(QPainter::Antialiasing, false);
            QPainterPath path(QPointF(4, y));
            // Five waves of 12 pixels, starting at 4, 16, 28, 40 and 52. Each has one arch upwards
            // and one downwards and ends on the middle line, where the next begins.
            for (int x = 4; x < 58; x += 12) {
                path.cubicTo(x + 3, y - 5, x + 3, y - 5, x + 6, y);
                path.cubicTo(x + 9, y + 5, x + 9, y + 5, x + 12, y);
            }
            g.drawPath(path);
        } else {  // zig-zag
            g.setPen(pen);
            QPolygon zig;
            // Fifteen points, 4 pixels apart from 4 to 60, alternate between heights 11 and 3.
            for (int i = 0, x = 4; x <= 60; ++i, x += 4) zig << QPoint(x, i % 2 ? y - 4 : y + 4);
            g.drawPolyline(zig);
        }
    } else {
        g.setPen(pen);
        g.drawLine(6, y, 57, y);
        // Draws an arrowhead whose tip lies on the line. The direction is 1 for pointing right and
        // -1 for left, and the base lies 7 pixels behind: a tip at 58 has its base at 51, a tip at
        // 5 pointing left has it at 12.
        auto head = [&](int tip, int dir, bool closed) {
            QPolygon p;
            p << QPoint(tip, y) << QPoint(tip - dir * 7, y - 4) << QPoint(tip - dir * 7, y + 4);
            if (closed) {
                g.setBrush(Qt::black);
                g.drawPolygon(p);
                g.setBrush(Qt::NoBrush);
            } else {
                g.drawLine(p[0], p[1]);
                g.drawLine(p[0], p[2]);
            }
        };
        // 0 none, 1 at the end, 2 at the start, 3 at both, 4 open V at the end.
        if (index == 1 || index == 3) head(58, 1, true);
        if (index == 2 || index == 3) head(5, -1, true);
        if (index == 4) head(58, 1, false);
    }
    // Painting has to be finished before the canvas is read back.
    g.end();
    // Pixels darker than mid grey become colour index 1, black; the rest stay at index 0, the
    // white the image was filled with.
    for (int yy = 0; yy < 15; ++yy)
        for (int xx = 0; xx < 64; ++xx)
            if (qGray(canvas.pixel(xx, yy)) < 128) img.setPixel(xx, yy, 1);
    return img;
}

// A type list of pictures: one empty item a picture, each showing it.
QComboBox* picture_list(QWidget* parent, const char* name, int count, bool arrows, int selected) {
    auto* box = named(new QComboBox(parent), name);
    box->setIconSize(QSize(64, 15));
    for (int i = 0; i < count; ++i)
        box->addItem(QIcon(QPixmap::fromImage(strip_picture(i, arrows))), QString());
    // An unknown type selects nothing. The -1 must be set explicitly, because the box selects its
    // first entry by itself when it is filled.
    box->setCurrentIndex(selected >= 0 && selected < count ? selected : -1);
    return box;
}

}  // namespace

// Answers a null image for an index outside 0 to 6, the seven line types offered by the Line
// Attributes dialog.
QImage MarkupLineTypePicture(int index) {
    return index >= 0 && index <= 6 ? strip_picture(index, false) : QImage();
}

// The same for arrows, with 0 to 4 as the valid range.
QImage MarkupArrowTypePicture(int index) {
    return index >= 0 && index <= 4 ? strip_picture(index, true) : QImage();
}

// ---- colour buttons ----

MarkupColorButton::MarkupColorButton(const char* object_name, std::uint32_t colour, bool framed,
                                     QWidget* parent)
    : QPushButton(parent), colour_(colour), framed_(framed) {
    setObjectName(QString::fromLatin1(object_name));
    setMinimumSize(40, 22);
    connect(this, &QPushButton::clicked, this, [this] {
        // The chooser works on a copy, so the button keeps its colour when the user cancels.
        std::uint32_t c = colour_;
        if (ui_choose_color(&c)) setColour(c);
    });
}

// Keeps the three colour bytes and drops the top one, then asks for a repaint so that the button
// shows the new colour.
void MarkupColorButton::setColour(std::uint32_t colour) {
    colour_ = colour & 0x00FFFFFF;
    update();
}

void MarkupColorButton::paintEvent(QPaintEvent* event) {
    // The button's normal face is painted first and the colour field is laid over it, 4 pixels in
    // from the edge.
    QPushButton::paintEvent(event);
    QPainter g(this);
    QRect r = rect().adjusted(4, 4, -4, -4);
    // The frame is two nested fills, a white ring and a black one of a pixel each; the colour then
    // starts 2 pixels further in.
    if (framed_) {
        g.fillRect(r, Qt::white);
        g.fillRect(r.adjusted(1, 1, -1, -1), Qt::black);
        r = r.adjusted(2, 2, -2, -2);
    }
    g.fillRect(r, qcolor(colour_));
}

// ---- Line Attributes ----

CLineAttrDlg::CLineAttrDlg(const MarkupLineAttrValues& values, QWidget* parent)
    : QDialog(parent), v_(values) {
    // The dialog works on its own copy of the values. The two type lists update that copy as they
    // change, while the colour and the width are collected in accept.
    start_dialog(this, "CLineAttrDlg", 316, "Line Attributes");
    auto* layout = new QVBoxLayout(this);
    colour_ = new MarkupColorButton("132", v_.line_color, false, this);
    width_ = int_field(this, "111", "116", 1, 20, v_.line_width);
    types_ = picture_list(this, "711", 7, false, v_.line_type);
    arrows_ = picture_list(this, "712", 5, true, v_.arrow_type);
    layout->addLayout(labelled(this, "Color:", {colour_}));
    layout->addLayout(labelled(this, "Width", {width_.edit, width_.spin}));
    layout->addLayout(labelled(this, "Type", {types_}));
    layout->addLayout(labelled(this, "Arrow Type", {arrows_}));
    // Connected after the lists are filled and preselected, so building the dialog does not write
    // to the values.
    connect(types_, &QComboBox::currentIndexChanged, this, [this](int i) { v_.line_type = i; });
    connect(arrows_, &QComboBox::currentIndexChanged, this, [this](int i) { v_.arrow_type = i; });
    ok_cancel(this, layout);
}

// An unusable width ends the function before QDialog::accept, which leaves the dialog open with
// the field selected.
void CLineAttrDlg::accept() {
    if (!read_int(width_.edit, 1, 20, &v_.line_width)) return;
    v_.line_color = colour_->colour();
    v_.line_type = types_->currentIndex();
    v_.arrow_type = arrows_->currentIndex();
    QDialog::accept();
}

// ---- Line/Fill Attributes ----

CLineFillAttrDlg::CLineFillAttrDlg(const MarkupLineFillAttrValues& values, QWidget* parent)
    : QDialog(parent), v_(values) {
    start_dialog(this, "CLineFillAttrDlg", 180, "Line/Fill Attributes");
    auto* layout = new QVBoxLayout(this);
    auto* line = new QGroupBox(QStringLiteral("Line"), this);
    auto* ll = new QVBoxLayout(line);
    // The fields get the group box as their parent, as does the layout that holds them; the
    // dialog's own layout receives the two finished groups.
    width_ = int_field(line, "111", "116", 1, 20, v_.line_width);
    line_colour_ = new MarkupColorButton("132", v_.line_color, false, line);
    ll->addLayout(labelled(line, "Width", {width_.edit, width_.spin}));
    ll->addLayout(labelled(line, "Color:", {line_colour_}));
    auto* fill = new QGroupBox(QStringLiteral("Fill"), this);
    auto* fl = new QVBoxLayout(fill);
    fill_ = named(new QCheckBox(QStringLiteral("On"), fill), "163");
    fill_->setChecked(v_.fill != 0);
    fill_colour_ = new MarkupColorButton("162", v_.fill_color, false, fill);
    translucent_ = named(new QCheckBox(QStringLiteral("Translucent"), fill), "165");
    translucent_->setChecked(v_.translucent != 0);
    fl->addLayout(row({fill_, fill_colour_}));
    fl->addWidget(translucent_);
    layout->addWidget(line);
    layout->addWidget(fill);
    ok_cancel(this, layout);
}

// Nothing here is tracked while the dialog is open, so the whole set of values is collected at
// this point, behind the check of the width.
void CLineFillAttrDlg::accept() {
    if (!read_int(width_.edit, 1, 20, &v_.line_width)) return;
    v_.line_color = line_colour_->colour();
    v_.fill_color = fill_colour_->colour();
    // The check boxes give the flags as 0 or 1, whatever nonzero number came in.
    v_.fill = fill_->isChecked();
    v_.translucent = translucent_->isChecked();
    QDialog::accept();
}

// ---- Text ----

CTextDlg::CTextDlg(const MarkupTextValues& values, QWidget* parent) : QDialog(parent), v_(values) {
    // Face, bold, italic, justification, callout shape and connecting line are written to the
    // dialog's values as the user changes them. The text, size, colours, rotation, outline,
    // background and line width wait for accept.
    start_dialog(this, "CTextDlg", 199, "Text");
    auto* layout = new QVBoxLayout(this);
    text_ = named(new QPlainTextEdit(qs(v_.text), this), "176");
    layout->addWidget(text_);

    faces_ = named(new QComboBox(this), "149");
    faces_->addItems(screen_faces());
    // A face the screen does not list (fontconfig draws it with a substitute)
    // stays the text's face rather than turning into the list's first.
    if (!v_.face.empty() && faces_->findText(qs(v_.face), Qt::MatchExactly) < 0)
        faces_->insertItem(0, qs(v_.face));
    select_face(faces_, v_.face);
    // The list's choice is taken over here because the change handler is connected later. With no
    // face given, this makes the first listed face the text's face, in agreement with what the box
    // shows.
    if (faces_->currentIndex() >= 0) v_.face = u16(faces_->currentText());
    sizes_ = named(new QComboBox(this), "191");
    // Sizes outside the list can be typed; accept takes the text of the box, not its index.
    sizes_->setEditable(true);
    fill_sizes(sizes_, v_.size);
    layout->addLayout(labelled(this, "Font Name:", {faces_}));
    layout->addLayout(labelled(this, "Size:", {sizes_}));
    connect(faces_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) v_.face = u16(faces_->itemText(i));
    });

    bold_ = toggle_button(this, "195", toggle_icon(QStringLiteral("B"), true, false), v_.bold);
    italic_ = toggle_button(this, "192", toggle_icon(QStringLiteral("I"), false, true), v_.italic);
    connect(bold_, &QToolButton::toggled, this, [this](bool on) { v_.bold = on; });
    connect(italic_, &QToolButton::toggled, this, [this](bool on) { v_.italic = on; });
    const char* justify_names[3] = {"197", "194", "200"};
    auto* justify = new QButtonGroup(this);
    // The button ids are the justification values themselves, 0 left, 1 centre and 2 right, so the
    // click handler can store the id directly. A value outside these leaves the three buttons
    // unpressed.
    for (int i = 0; i < 3; ++i) {
        justify_[i] = toggle_button(this, justify_names[i], justify_icon(i), v_.justification == i);
        justify->addButton(justify_[i], i);
    }
    justify->setExclusive(true);
    // The signal comes from clicks of the user, not from the setChecked calls made while building.
    connect(justify, &QButtonGroup::idClicked, this, [this](int id) { v_.justification = id; });
    layout->addLayout(row({bold_, italic_, justify_[0], justify_[1], justify_[2]}));

    text_colour_ = new MarkupColorButton("198", v_.text_color, true, this);
    rotation_ = named(new QLineEdit(real_text(v_.rotation), this), "710");
    outline_ = named(new QCheckBox(QStringLiteral("Outline"), this), "112");
    outline_->setChecked(v_.outline != 0);
    layout->addLayout(labelled(this, "Color:", {text_colour_}));
    layout->addLayout(labelled(this, "Rotation", {rotation_}));
    layout->addWidget(outline_);

    auto* shape = new QGroupBox(QStringLiteral("Callout Shape"), this);
    rectangle_ = named(new QCheckBox(QStringLiteral("Rectangle"), shape), "113");
    circle_ = named(new QCheckBox(QStringLiteral("Circle"), shape), "115");
    auto* sl = new QHBoxLayout(shape);
    sl->addWidget(rectangle_);
    sl->addWidget(circle_);
    // The handlers use clicked, not toggled: ShowToggles calls setChecked, which would emit
    // toggled again and run the handlers a second time. The rule for the pair is applied to the
    // values, and the boxes are then set from them.
    connect(rectangle_, &QCheckBox::clicked, this, [this] {
        MarkupToggleShape(0, &v_.rectangle, &v_.circle);
        ShowToggles();
    });
    connect(circle_, &QCheckBox::clicked, this, [this] {
        MarkupToggleShape(1, &v_.rectangle, &v_.circle);
        ShowToggles();
    });
    layout->addWidget(shape);

    auto* back = new QGroupBox(QStringLiteral("Background"), this);
    background_ = named(new QCheckBox(QStringLiteral("On"), back), "114");
    background_->setChecked(v_.background != 0);
    background_colour_ = new MarkupColorButton("147", v_.background_color, true, back);
    auto* bl = new QHBoxLayout(back);
    bl->addWidget(background_);
    bl->addWidget(background_colour_);
    layout->addWidget(back);

    auto* conn = new QGroupBox(QStringLiteral("Connecting line"), this);
    line_only_ = named(new QCheckBox(QStringLiteral("Line only"), conn), "167");
    arrow_ = named(new QCheckBox(QStringLiteral("Arrow"), conn), "168");
    auto* cl = new QHBoxLayout(conn);
    cl->addWidget(line_only_);
    cl->addWidget(arrow_);
    // Here the new state of the box is passed along with its number, 1 for the plain line and 2
    // for the arrow. Both boxes are refreshed afterwards, since a change to one may alter the
    // other.
    connect(line_only_, &QCheckBox::clicked, this, [this](bool on) {
        MarkupSetConnector(1, on, &v_.line_only, &v_.arrow);
        ShowToggles();
    });
    connect(arrow_, &QCheckBox::clicked, this, [this](bool on) {
        MarkupSetConnector(2, on, &v_.line_only, &v_.arrow);
        ShowToggles();
    });
    layout->addWidget(conn);

    width_ = int_field(this, "111", "116", 1, 20, v_.line_width);
    line_colour_ = new MarkupColorButton("132", v_.line_color, true, this);
    layout->addLayout(labelled(this, "Line Width", {width_.edit, width_.spin}));
    layout->addLayout(labelled(this, "Line Color:", {line_colour_}));
    // The shape and connector boxes are created without a state, so this call gives them their
    // first one.
    ShowToggles();
    ok_cancel(this, layout);
}

// Brings the four linked boxes in line with the values. The values lead and the boxes follow, so a
// handler changes the values first and then calls this.
void CTextDlg::ShowToggles() {
    rectangle_->setChecked(v_.rectangle != 0);
    circle_->setChecked(v_.circle != 0);
    line_only_->setChecked(v_.line_only != 0);
    arrow_->setChecked(v_.arrow != 0);
}

void CTextDlg::accept() {
    // Rotation goes into a local first because the width may still be refused after it. Both
    // checks come before the other fields are collected, so a refusal leaves those as they were.
    double rotation = 0;
    if (!read_real(rotation_, 0, 360, &rotation)) return;
    if (!read_int(width_.edit, 1, 20, &v_.line_width)) return;
    v_.rotation = rotation;
    // The text is taken as plain text, with line breaks as newline characters.
    v_.text = u16(text_->toPlainText());
    v_.size = u16(sizes_->currentText());
    v_.text_color = text_colour_->colour();
    v_.outline = outline_->isChecked();
    v_.background = background_->isChecked();
    v_.background_color = background_colour_->colour();
    v_.line_color = line_colour_->colour();
    QDialog::accept();
}

// ---- Text Stamp ----

CTextStampDlg::CTextStampDlg(const MarkupTextStampValues& values, std::u16string* user_stamps,
                             QWidget* parent)
    : QDialog(parent), v_(values), user_stamps_(user_stamps) {
    start_dialog(this, "CTextStampDlg", 311, "Text Stamp");
    // The dialog distinguishes a stamp chosen from the list from text typed by hand and keeps the
    // two in separate fields, which are handed on together when OK is pressed.
    auto* layout = new QVBoxLayout(this);
    stamps_ = named(new QComboBox(this), "152");
    stamps_->setEditable(true);
    // Pressing Enter in the box must not add the typed text to its list.
    stamps_->setInsertPolicy(QComboBox::NoInsert);
    fill_combo(stamps_, MarkupStampList(user_stamps_ ? *user_stamps_ : std::u16string()));
    // Without a given stamp the first entry is chosen and recorded. A stamp the list lacks leaves
    // the index at -1 and is shown as edit text instead.
    if (v_.stamp.empty()) {
        stamps_->setCurrentIndex(0);
        v_.stamp = u16(stamps_->itemText(0));
    } else {
        const int i = stamps_->findText(qs(v_.stamp), Qt::MatchExactly);
        stamps_->setCurrentIndex(i);
        if (i < 0) stamps_->setEditText(qs(v_.stamp));
    }
    // Nothing has been typed yet. From here on the field holds text the user entered, until an
    // entry is picked again.
    v_.typed.clear();
    // The activated signal also comes when the current entry is picked once more, so doing that
    // discards typed text as well.
    connect(stamps_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0) v_.stamp = u16(stamps_->itemText(i));
        v_.typed.clear();
    });
    // This signal reports edits by the user; text set by the program, as above, does not count as
    // typed.
    connect(stamps_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { v_.typed = u16(text); });
    layout->addWidget(stamps_);

    faces_ = named(new QComboBox(this), "149");
    fill_combo(faces_, MarkupStampFaces());
    faces_->setCurrentIndex(0);
    // The dialog starts at the first stamp face whatever face came in, and the value is set to
    // match the box because the handler is connected afterwards. The list must not be empty for
    // front to be valid.
    v_.face = MarkupStampFaces().front();
    connect(faces_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) v_.face = u16(faces_->itemText(i));
    });
    sizes_ = named(new QComboBox(this), "191");
    sizes_->setEditable(true);
    fill_sizes(sizes_, v_.size);
    layout->addLayout(labelled(this, "Font:", {faces_}));
    layout->addLayout(labelled(this, "Size:", {sizes_}));
    bold_ = toggle_button(this, "195", toggle_icon(QStringLiteral("B"), true, false), v_.bold);
    italic_ = toggle_button(this, "192", toggle_icon(QStringLiteral("I"), false, true), v_.italic);
    connect(bold_, &QToolButton::toggled, this, [this](bool on) { v_.bold = on; });
    connect(italic_, &QToolButton::toggled, this, [this](bool on) { v_.italic = on; });
    layout->addLayout(row({bold_, italic_}));

    outline_ = named(new QCheckBox(QStringLiteral("Outline"), this), "171");
    date_ = named(new QCheckBox(QStringLiteral("Date"), this), "153");
    time_ = named(new QCheckBox(QStringLiteral("Time"), this), "157");
    outline_->setChecked(v_.outline != 0);
    date_->setChecked(v_.date != 0);
    time_->setChecked(v_.time != 0);
    layout->addLayout(row({outline_, date_, time_}));
    text_colour_ = new MarkupColorButton("198", v_.text_color, true, this);
    layout->addLayout(labelled(this, "Text Color:", {text_colour_}));
    auto* back = new QGroupBox(QStringLiteral("Background"), this);
    background_ = named(new QCheckBox(QStringLiteral("On"), back), "173");
    background_->setChecked(v_.background != 0);
    background_colour_ = new MarkupColorButton("147", v_.background_color, true, back);
    auto* bl = new QHBoxLayout(back);
    bl->addWidget(background_);
    bl->addWidget(background_colour_);
    layout->addWidget(back);
    ok_cancel(this, layout);
}

// Collects the fields that are not tracked live and then hands the complete values to
// MarkupStampDialogOk, so that call has to stay behind the assignments. There are no numeric
// checks; the size is taken as the text stands.
void CTextStampDlg::accept() {
    v_.size = u16(sizes_->currentText());
    v_.outline = outline_->isChecked();
    v_.date = date_->isChecked();
    v_.time = time_->isChecked();
    v_.text_color = text_colour_->colour();
    v_.background = background_->isChecked();
    v_.background_color = background_colour_->colour();
    // Takes the place of the user's stamp list when the caller gave none; what is written to it
    // ends with this function.
    std::u16string scratch;
    MarkupStampDialogOk(v_, user_stamps_ ? *user_stamps_ : scratch);
    QDialog::accept();
}

// ---- Symbol Attributes ----

CSymbolAttrDlg::CSymbolAttrDlg(const MarkupSymbolAttrValues& values, QWidget* parent) : QDialog(parent) {
    start_dialog(this, "CSymbolAttrDlg", 306, "Symbol Atrributes");
    auto* layout = new QVBoxLayout(this);
    transparent_ = named(new QCheckBox(QStringLiteral("Transparent"), this), "150");
    transparent_->setChecked(values.transparent != 0);
    layout->addWidget(transparent_);
    ok_cancel(this, layout);
}

// Reads the check box directly instead of keeping a copy of the values. The box lives as long as
// the dialog, so this works after the dialog has closed.
MarkupSymbolAttrValues CSymbolAttrDlg::values() const {
    MarkupSymbolAttrValues v;
    v.transparent = transparent_->isChecked();
    return v;
}

// ---- Hyperlink Properties ----

CHyperlinkPropertiesDlg::CHyperlinkPropertiesDlg(const MarkupHyperlinkValues& values, QWidget* parent)
    : QDialog(parent), v_(values) {
    start_dialog(this, "CHyperlinkPropertiesDlg", 280, "Hyperlink Properties");
    auto* layout = new QVBoxLayout(this);
    id_ = named(new QLineEdit(qs(v_.id), this), "141");
    name_ = named(new QLineEdit(qs(v_.name), this), "140");
    layout->addLayout(labelled(this, "Id", {id_}));
    layout->addLayout(labelled(this, "Name", {name_}));
    auto* link = new QGroupBox(QStringLiteral("Link"), this);
    auto* ll = new QVBoxLayout(link);
    url_ = named(new QLineEdit(qs(v_.url), link), "137");
    auto* browse = named(new QPushButton(QStringLiteral("Browse"), link), "143");
    behaviour_ = named(new QComboBox(link), "145");
    for (const char16_t* t : kMarkupBehaviourTexts) behaviour_->addItem(qs(t));
    // The stored behaviour is mapped to a list position here, and MarkupBehaviourAt maps the
    // position back in the handler and in Take.
    behaviour_->setCurrentIndex(MarkupBehaviourIndex(v_.viewer_behaviour));
    ll->addLayout(labelled(link, "URL:", {url_, browse}));
    ll->addLayout(labelled(link, "Viewer Behavior", {behaviour_}));
    layout->addWidget(link);
    tip_ = named(new QLineEdit(qs(v_.screen_tip), this), "142");
    layout->addLayout(labelled(this, "Screentip", {tip_}));
    connect(behaviour_, &QComboBox::currentIndexChanged, this,
            [this](int i) { v_.viewer_behaviour = MarkupBehaviourAt(i); });
    // Leaving the URL field or pressing Enter in it settles the screen tip. Take must run first:
    // it saves a tip the user has just typed, which the setText at the end would otherwise replace
    // with an older one.
    connect(url_, &QLineEdit::editingFinished, this, [this] {
        Take();
        MarkupHyperlinkSettleTip(v_);
        tip_->setText(qs(v_.screen_tip));
    });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    ok_cancel(this, layout);
}

// Copies all the fields into the values. The handlers that work on the link as a whole call it
// first, because the edits are not tracked one by one.
void CHyperlinkPropertiesDlg::Take() {
    v_.id = u16(id_->text());
    v_.name = u16(name_->text());
    v_.url = u16(url_->text());
    v_.screen_tip = u16(tip_->text());
    v_.viewer_behaviour = MarkupBehaviourAt(behaviour_->currentIndex());
}

// Settles the tip once more, since the URL may have been set by Browse, which does not count as
// finishing an edit. Nothing is refused here, so OK closes the dialog.
void CHyperlinkPropertiesDlg::accept() {
    Take();
    MarkupHyperlinkSettleTip(v_);
    tip_->setText(qs(v_.screen_tip));
    QDialog::accept();
}

void CHyperlinkPropertiesDlg::OnBrowse() {
    ui_open_request request;
    request.caption = u"Link";
    // The filter is a chain of caption and pattern pairs parted by bars and closed by two of them;
    // a semicolon separates patterns within one entry.
    request.filter =
        u"Computer Graphic Metafile (*.cgm)| *.cgm|Graphic Interchange Format (*.gif)| *.gif|HTML "
        u"(*.htm,*.html)| *.htm;*.html|Joint Photographic Experts Group (*.jpg)| *.jpg|All Files (*.*)|*.*||";
    const std::vector<std::u16string> files = ui_open_files(&request);
    // No file chosen leaves the URL as it is.
    if (files.empty()) return;
    url_->setText(qs(MarkupBrowseLink(v_.document_path, files.front())));
    // Setting the text from code clears the field's modified mark, so it is put back to count like
    // typing.
    url_->setModified(true);
}

// ---- Formation Top ----

CFormationTopDlg::CFormationTopDlg(const MarkupFormationTopValues& values, QWidget* parent)
    : QDialog(parent) {
    start_dialog(this, "CFormationTopDlg", 376, "Formation Top Properties");
    auto* layout = new QVBoxLayout(this);
    name_ = named(new QLineEdit(qs(values.name), this), "619");
    md_ = named(new QLineEdit(qs(values.measured_depth), this), "620");
    tvd_ = named(new QLineEdit(qs(values.vertical_depth), this), "621");
    layout->addLayout(labelled(this, "Formation name:", {name_}));
    layout->addLayout(labelled(this, "Measured depth:", {md_}));
    layout->addLayout(labelled(this, "True vertical depth:", {tvd_}));
    ok_cancel(this, layout);
}

// The texts are returned as typed, without a check that the depths are numbers. The order in the
// braces must follow the order of the members in the structure.
MarkupFormationTopValues CFormationTopDlg::values() const {
    return {u16(name_->text()), u16(md_->text()), u16(tvd_->text())};
}

// ---- Measurement Settings ----

CMeasurementSettings::CMeasurementSettings(const MarkupMeasurementValues& values, QWidget* parent)
    : QDialog(parent), v_(values) {
    start_dialog(this, "CMeasurementSettings", 378, "Measurement Settings");
    auto* layout = new QVBoxLayout(this);
    first_ = named(new QLineEdit(real_text(v_.first_value), this), "656");
    first_unit_ = named(new QComboBox(this), "655");
    fill_combo(first_unit_, MarkupFirstUnits());
    // A unit that the list lacks gives -1, which leaves the box with nothing selected instead of
    // pointing to a wrong unit.
    first_unit_->setCurrentIndex(first_unit_->findText(qs(v_.first_unit), Qt::MatchExactly));
    second_ = named(new QLineEdit(real_text(v_.second_value), this), "658");
    second_unit_ = named(new QComboBox(this), "657");
    fill_combo(second_unit_, MarkupSecondUnits());
    second_unit_->setCurrentIndex(second_unit_->findText(qs(v_.second_unit), Qt::MatchExactly));
    auto* equals = new QLabel(QStringLiteral("="), this);
    layout->addLayout(labelled(this, "Scale:", {first_, first_unit_, equals, second_, second_unit_}));
    arrowheads_ = named(new QCheckBox(QStringLiteral("Arrowheads"), this), "660");
    arrowheads_->setChecked(v_.arrowheads != 0);
    angle_ = named(new QCheckBox(QStringLiteral("Show Angle"), this), "661");
    angle_->setChecked(v_.show_angle != 0);
    layout->addLayout(row({arrowheads_, angle_}));
    // Decimal places run from 0 to 10; accept repeats the same bounds, and a change has to be made
    // in both places.
    precision_ = int_field(this, "726", "725", 0, 10, v_.precision);
    layout->addLayout(labelled(this, "Precision (decimal points):", {precision_.edit, precision_.spin}));
    ok_cancel(this, layout);
}

void CMeasurementSettings::accept() {
    // Works on a copy that replaces the values after the last check, so a refused field leaves the
    // former settings whole.
    MarkupMeasurementValues v = v_;
    if (!read_real(first_, 0, 1000, &v.first_value)) return;
    // The reader includes its lower bound and lets 0 pass, but the first value must be above 0, so
    // zero gets a refusal with its own text.
    if (!(v.first_value > 0)) {
        refuse(first_, u"Please enter a number above 0 and up to 1000.");
        return;
    }
    if (!read_real(second_, 0, 1000, &v.second_value)) return;
    if (!read_int(precision_.edit, 0, 10, &v.precision)) return;
    v.first_unit = u16(first_unit_->currentText());
    v.second_unit = u16(second_unit_->currentText());
    v.arrowheads = arrowheads_->isChecked();
    v.show_angle = angle_->isChecked();
    // The factor is derived from the values just read, so it has to come after the first unit has
    // been taken from its box.
    v.factor = MarkupMeasurementFactor(v.first_value, v.first_unit, v.second_value);
    v_ = v;
    QDialog::accept();
}

// ---- Symbols ----

namespace {
// The single palette of the process, or null while there is none. Open sets it and the destructor
// clears it.
CSymbolsDlg* g_palette = nullptr;
}

// Creates the palette on the first call and brings the existing one to the front afterwards. The
// host is renewed on each call, but the parent counts just for the call that creates the palette.
CSymbolsDlg* CSymbolsDlg::Open(MarkupHost* host, QWidget* parent) {
    if (!g_palette) g_palette = new CSymbolsDlg(host, parent);
    g_palette->SetHost(host);
    g_palette->show();
    g_palette->raise();
    return g_palette;
}

CSymbolsDlg* CSymbolsDlg::Instance() {
    return g_palette;
}

// With no palette open the pointer is null, and deleting null does nothing.
void CSymbolsDlg::ClosePalette() {
    delete g_palette;  // the destructor forgets it
}

CSymbolsDlg::CSymbolsDlg(MarkupHost* host, QWidget* parent) : QDialog(parent), host_(host) {
    start_dialog(this, "CSymbolsDlg", 285, "Symbols");
    // The palette stays open beside the editor, so clicks on symbols act at once through the host
    // and there is no OK or Cancel.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    list_ = named(new QListWidget(this), "169");
    list_->setViewMode(QListView::IconMode);
    list_->setIconSize(QSize(48, 48));
    // A cell is 40 pixels higher than the picture, which leaves room for the label below it.
    list_->setGridSize(QSize(64, 88));
    list_->setMovement(QListView::Static);
    list_->setResizeMode(QListView::Adjust);
    layout->addWidget(list_);
    transparent_ = named(new QCheckBox(QStringLiteral("Transparent"), this), "150");
    transparent_->setChecked(true);
    layout->addWidget(transparent_);
    // The row number is all that ties an item to its symbol; OnClickSymbol looks the file up by
    // it.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item) OnClickSymbol(list_->row(item));
    });
    Fill();
}

// This also runs when the parent widget deletes the palette, so Instance does not hand out a dead
// pointer and the next Open builds a new one.
CSymbolsDlg::~CSymbolsDlg() {
    if (g_palette == this) g_palette = nullptr;
}

// Scans the symbols folder and adds an item for each file. If the scan finds no folder the user
// gets a message and the list stays empty.
void CSymbolsDlg::Fill() {
    bool found = false;
    const std::vector<MarkupSymbolFile> files =
        MarkupScanSymbols(host_ ? MarkupSymbolsFolder(host_->ModuleDirectory()) : std::string(), &found);
    if (!found) {
        ui_message_box(kMarkupNoSymbolsText, u"", UI_MB_OK);
        return;
    }
    for (const MarkupSymbolFile& f : files) {
        QImage img(QString::fromStdString(f.path));
        // Pictures are fitted into a transparent square and centred: one of 100 by 50 pixels is
        // scaled to 48 by 24 and drawn at 0, 12.
        QPixmap picture(48, 48);
        picture.fill(Qt::transparent);
        if (!img.isNull()) {
            QPixmap p = QPixmap::fromImage(img.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            if (!f.icon) p.setMask(p.createMaskFromColor(Qt::white));  // white is the bitmap's mask colour
            QPainter g(&picture);
            g.drawPixmap((48 - p.width()) / 2, (48 - p.height()) / 2, p);
        } else {
            log_report(100, "symbol %s cannot be read\n", f.path.c_str());
        }
        // The item is added even when the picture could not be read. Leaving it out would shift
        // the later rows against the files and a click would pick the wrong symbol.
        list_->addItem(new QListWidgetItem(QIcon(picture), qs(f.label)));
    }
}

// Turns a symbol file into the archive's bitmap form, 32 bits a pixel in rows from the top down.
// The answer is null when the file cannot be read as a picture.
std::unique_ptr<MarkupBitmap> CSymbolsDlg::LoadSymbol(const MarkupSymbolFile& file) {
    QImage img(QString::fromStdString(file.path));
    if (img.isNull()) return nullptr;
    if (file.icon) {
        // An icon is laid on white, since the bitmap format used here keeps no transparency, and
        // is then squeezed from 32 by 32 to 32 by 30 without smoothing.
        QImage square(32, 32, QImage::Format_RGB32);
        square.fill(Qt::white);
        QPainter g(&square);
        g.drawImage(QRect(0, 0, 32, 32), img);
        g.end();
        img = square.scaled(32, 30, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    img = img.convertToFormat(QImage::Format_RGB32);
    auto b = std::make_unique<MarkupBitmap>();
    b->width = img.width();
    b->height = img.height();
    // Four bytes a pixel leave no padding. This is also the longest row that MarkupBitmapFault
    // accepts, so it fits the archive's rule.
    b->row_bytes = img.width() * 4;
    b->planes = 1;
    b->bits_per_pixel = 32;
    // The size must be exactly rows times row length, because a bitmap whose bits differ from that
    // is stored as if there were none.
    b->bits.resize(static_cast<std::size_t>(b->row_bytes) * b->height);
    for (int y = 0; y < b->height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        // The start of the row is computed from the bitmap's own row length: with 10 pixels a row,
        // row 2 begins at byte 80. The source row comes from the image, whose layout may differ.
        std::uint8_t* out = b->bits.data() + static_cast<std::size_t>(y) * b->row_bytes;
        for (int x = 0; x < b->width; ++x) {
            // Bytes go in the order blue, green, red and a zero. Writing them one at a time makes
            // the order the same on any processor.
            out[4 * x] = static_cast<std::uint8_t>(qBlue(line[x]));
            out[4 * x + 1] = static_cast<std::uint8_t>(qGreen(line[x]));
            out[4 * x + 2] = static_cast<std::uint8_t>(qRed(line[x]));
            out[4 * x + 3] = 0;
        }
    }
    return b;
}

// Scans the folder again, loads the file at the clicked position and hands its bitmap to the host.
// True means that the host was told to begin; the other outcomes, from a bad row to an unreadable
// file, give false.
bool CSymbolsDlg::OnClickSymbol(int item) {
    if (item < 0 || item >= list_->count()) return false;
    bool found = false;
    const std::vector<MarkupSymbolFile> files =
        MarkupScanSymbols(host_ ? MarkupSymbolsFolder(host_->ModuleDirectory()) : std::string(), &found);
    if (!found) {
        ui_message_box(kMarkupNoSymbolsText, u"", UI_MB_OK);
        return false;
    }
    // The folder may have changed since the list was made: the k-th file now.
    if (static_cast<std::size_t>(item) >= files.size()) return false;
    const MarkupSymbolFile& f = files[static_cast<std::size_t>(item)];
    std::unique_ptr<MarkupBitmap> bitmap = LoadSymbol(f);
    if (!bitmap) {
        log_report(100, "symbol %s cannot be read\n", f.path.c_str());
        return false;
    }
    if (!host_) return false;
    // Ownership of the bitmap leaves this function here. The row number goes along as the symbol's
    // index, with the state of the check box at the time of the click.
    host_->BeginSymbolMarkup(std::move(bitmap), f.tiled, item, transparent_->isChecked());
    return true;
}

// ---- the service ----

namespace {

// The common path of the dialogs below: run, and copy the values out if the user accepted. After a
// cancel the caller's values are untouched, so the dialogs may change their own copy freely while
// open. The dialog type has to offer values().
template <typename D, typename V>
bool run(D& dialog, V& values) {
    if (ui_run_dialog(&dialog) != QDialog::Accepted) return false;
    values = dialog.values();
    return true;
}

}  // namespace

bool MarkupQtDialogs::LineAttributes(MarkupLineAttrValues& values) {
    // The dialog is a local object although it has a parent; it is destroyed on return and takes
    // itself off the parent's list of children.
    CLineAttrDlg d(values, parent_);
    return run(d, values);
}

bool MarkupQtDialogs::LineFillAttributes(MarkupLineFillAttrValues& values) {
    CLineFillAttrDlg d(values, parent_);
    return run(d, values);
}

bool MarkupQtDialogs::Text(MarkupTextValues& values) {
    CTextDlg d(values, parent_);
    return run(d, values);
}

bool MarkupQtDialogs::TextStamp(MarkupTextStampValues& values, std::u16string& user_stamps) {
    // The dialog gets a pointer to this copy and writes to it on OK. The caller's list is replaced
    // after acceptance, in the same way as the values.
    std::u16string stamps = user_stamps;
    CTextStampDlg d(values, &stamps, parent_);
    if (!run(d, values)) return false;
    user_stamps = stamps;
    return true;
}

bool MarkupQtDialogs::SymbolAttributes(MarkupSymbolAttrValues& values) {
    CSymbolAttrDlg d(values, parent_);
    return run(d, values);
}

bool MarkupQtDialogs::Hyperlink(MarkupHyperlinkValues& values) {
    CHyperlinkPropertiesDlg d(values, parent_);
    return run(d, values);
}

bool MarkupQtDialogs::FormationTop(MarkupFormationTopValues& values) {
    CFormationTopDlg d(values, parent_);
    return run(d, values);
}

bool MarkupQtDialogs::MeasurementSettings(MarkupMeasurementValues& values) {
    CMeasurementSettings d(values, parent_);
    return run(d, values);
}

// Converts the font to the chooser's form and copies the result back field by field. The
// precision, quality and pitch fields are not copied, so they keep the values they had before.
bool MarkupQtDialogs::ChooseFont(MarkupLogFont& font, std::uint32_t& color) {
    FntLogFont f = font.ToFnt();
    std::uint32_t c = color;
    if (!ui_choose_font(&f, &c)) return false;
    font.height = f.height;
    font.width = f.width;
    font.escapement = f.escapement;
    font.orientation = f.orientation;
    font.weight = f.weight;
    font.italic = f.italic;
    font.underline = f.underline;
    font.strike_out = f.strike_out;
    font.char_set = f.char_set;
    std::copy(std::begin(f.face_name), std::end(f.face_name), font.face);
    // Ends the name within the 32 units of the face even if the chooser filled them all.
    font.face[31] = 0;
    color = c;
    return true;
}

void MarkupQtDialogs::Message(const std::u16string& text, const std::u16string& caption) {
    ui_message_box(text, caption, UI_MB_OK);
}

// ---- clipboard, clock, short date ----

bool MarkupQtSetClipboard(const std::string& mime_type, const std::vector<std::uint8_t>& bytes) {
    // The clipboard belongs to the graphical application object. With no application, or one
    // without a user interface, the cast gives null and the function answers false instead of
    // touching the clipboard.
    QClipboard* clip =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clip) return false;
    auto* data = new QMimeData();
    // The byte array makes its own copy, so the caller's vector may go away while the clipboard
    // still offers the data.
    data->setData(QString::fromStdString(mime_type), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<qsizetype>(bytes.size())));
    clip->setMimeData(data);  // the clipboard owns it
    return true;
}

bool MarkupQtClipboardHas(const std::string& mime_type) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The clipboard may have no data object at all, so the pointer is tested before the format is
    // asked for.
    return data && data->hasFormat(QString::fromStdString(mime_type));
}

// An empty vector stands for several cases alike: no graphical application, nothing on the
// clipboard, the format not present, or data of length zero. MarkupQtClipboardHas tells whether
// the format is there.
std::vector<std::uint8_t> MarkupQtClipboardData(const std::string& mime_type) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return {};
    const QByteArray bytes = data->data(QString::fromStdString(mime_type));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

MarkupLocalTime MarkupQtLocalTime() {
    // The clock is read once and both halves are taken from that reading; two readings around
    // midnight could pair the old date with the new time.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

std::u16string MarkupQtShortDate(const MarkupLocalTime& time) {
    // Just the date part of the time is used. A date that does not exist, such as 30 February,
    // makes an invalid QDate, whose text is empty.
    const QDate d(time.year, time.month, time.day);
    std::u16string text = u16(QLocale::system().toString(d, QLocale::ShortFormat));
    // Holds the text to 512 UTF-16 units, whatever format the system's settings produce.
    if (text.size() > 512) text.resize(512);
    return text;
}
