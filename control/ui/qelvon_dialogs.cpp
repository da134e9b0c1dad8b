// The viewer's small dialogs and their rules.
#include "control/ui/qelvon_dialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "control/object/qelvon_app.h"
#include "platform/shell/shell_open.h"

namespace {

QString qs(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

std::string utf8(const std::u16string& s) {
    return QString::fromStdU16String(s).toStdString();
}

// printf into a string of any length.
template <typename... A>
std::string format(const char* fmt, A... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

QDialogButtonBox* ok_cancel(QDialog* dialog, bool cancel) {
    auto* box = new QDialogButtonBox(
        cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    if (cancel) box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

constexpr const char16_t* kNotice = u"  Tavrin Software Technology";

}  // namespace

// ---- About ----

std::u16string qelvon_about_caption() {
    const CQelvonApp& app = qelvon_app();
    return u"Dunmerra Log Viewer " + app.version_text + kNotice + u" " + app.build_date_text;
}

QelvonAboutDialog::QelvonAboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(qs(qelvon_about_caption()));
    auto* layout = new QVBoxLayout(this);
    auto* bitmap = new QLabel(this);
    bitmap->setObjectName(QStringLiteral("AboutBitmap"));
    const QString file = qs(qelvon_app().GetModuleDirectory()) + QStringLiteral("/about.bmp");
    QPixmap picture;
    if (QFileInfo(file).isFile() && picture.load(file, "BMP")) bitmap->setPixmap(picture);
    layout->addWidget(bitmap);
    auto* buttons = new QHBoxLayout();
    auto* info = new QPushButton(QStringLiteral("Product Information"), this);
    info->setObjectName(QStringLiteral("ProductInformation"));
    connect(info, &QPushButton::clicked, this, [] { shell_open(kQelvonMakerAddress); });
    buttons->addWidget(info);
    buttons->addWidget(ok_cancel(this, false));
    layout->addLayout(buttons);
}

// ---- Color Management ----

QelvonColorChoice qelvon_color_start(int convert, int media, int mono, bool tiff) {
    QelvonColorChoice c;
    c.convert = convert >= 0 && convert <= 3 ? convert : 0;
    if (tiff && c.convert > 1) c.convert = 0;
    c.media = media >= 0 && media <= 2 ? media : 0;
    c.mono = mono >= 0 && mono <= 2 ? mono : 0;
    c.tiff = tiff;
    qelvon_color_settle(&c);
    return c;
}

void qelvon_color_settle(QelvonColorChoice* choice) {
    if (choice->mono == 2) choice->media = 2;
}

QelvonColorEnabled qelvon_color_enabled(const QelvonColorChoice& choice) {
    QelvonColorEnabled e;
    if (choice.mono == 2) {
        e.convert.fill(false);
        e.media.fill(false);
    }
    if (choice.tiff) {
        e.convert[2] = e.convert[3] = false;
        e.media.fill(false);
    }
    return e;
}

QelvonColorDialog::QelvonColorDialog(const QelvonColorChoice& start, QWidget* parent)
    : QDialog(parent), choice_(start) {
    setObjectName(QStringLiteral("ColorManagement"));
    setWindowTitle(QStringLiteral("Color Management"));
    auto* layout = new QVBoxLayout(this);
    auto group = [&](const char* title, std::initializer_list<const char*> texts, const char* name,
                     QRadioButton** out) {
        auto* box = new QGroupBox(QString::fromUtf8(title), this);
        auto* inner = new QVBoxLayout(box);
        auto* buttons = new QButtonGroup(box);
        int i = 0;
        for (const char* text : texts) {
            auto* b = new QRadioButton(QString::fromUtf8(text), box);
            b->setObjectName(QString::fromUtf8(name) + QString::number(i));
            buttons->addButton(b, i);
            inner->addWidget(b);
            out[i++] = b;
        }
        layout->addWidget(box);
        return buttons;
    };
    QButtonGroup* mono =
        group("Monochrome:", {"Default", "Grayscale", "Optimize for B&&W Printing"}, "Mono", mono_.data());
    QButtonGroup* media = group("Media Color:", {"Default", "Black", "White"}, "Media", media_.data());
    QButtonGroup* convert = group("Convert:",
                                  {"None", "Reverse Video", "Reverse Video if background is black",
                                   "Reverse black and white parts of Video"},
                                  "Convert", convert_.data());
    connect(mono, &QButtonGroup::idClicked, this, [this](int id) {
        choice_.mono = id;
        qelvon_color_settle(&choice_);
        Update();
    });
    connect(media, &QButtonGroup::idClicked, this, [this](int id) { choice_.media = id; });
    connect(convert, &QButtonGroup::idClicked, this, [this](int id) { choice_.convert = id; });
    auto* buttons = ok_cancel(this, true);
    QPushButton* apply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::ApplyRole);
    apply->setObjectName(QStringLiteral("Apply"));
    apply->setEnabled(false);
    apply->hide();
    layout->addWidget(buttons);
    Update();
}

void QelvonColorDialog::Update() {
    const QelvonColorEnabled e = qelvon_color_enabled(choice_);
    for (int i = 0; i < 4; ++i) {
        convert_[i]->setChecked(choice_.convert == i);
        convert_[i]->setEnabled(e.convert[i]);
    }
    for (int i = 0; i < 3; ++i) {
        media_[i]->setChecked(choice_.media == i);
        media_[i]->setEnabled(e.media[i]);
        mono_[i]->setChecked(choice_.mono == i);
    }
}

QelvonColorChoice QelvonColorDialog::choice() const {
    return choice_;
}

// ---- Layers ----

std::vector<std::u16string> qelvon_layer_states(const std::vector<LAYERINFO>& layers,
                                                const std::vector<LAYERVIS>& vis) {
    std::vector<std::u16string> out;
    out.reserve(layers.size());
    for (const LAYERINFO& layer : layers) {
        bool off = false;
        for (const LAYERVIS& v : vis)
            if (v.name == layer.name && v.visible == 0) off = true;
        out.push_back(off ? u"Off" : u"On");
    }
    return out;
}

void qelvon_apply_layer_states(const std::vector<LAYERINFO>& layers,
                               const std::vector<std::u16string>& states, std::vector<LAYERVIS>* vis) {
    for (std::size_t i = 0; i < layers.size() && i < states.size(); ++i) {
        const int flag = states[i] == u"On" ? 1 : 0;
        bool found = false;
        for (LAYERVIS& v : *vis)
            if (v.name == layers[i].name) {
                v.visible = flag;
                found = true;
                break;
            }
        if (!found) vis->push_back({layers[i].name, flag});
    }
}

QelvonLayersDialog::QelvonLayersDialog(const std::vector<LAYERINFO>& layers, const std::vector<LAYERVIS>& vis,
                                       QWidget* parent)
    : QDialog(parent), list_(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("Layers"));
    setWindowTitle(QStringLiteral("Layers"));
    list_->setObjectName(QStringLiteral("LayerList"));
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels(
        {QStringLiteral("Visible"), QStringLiteral("Name"), QStringLiteral("Description")});
    list_->setColumnWidth(0, 45);
    list_->setColumnWidth(1, 100);
    list_->setColumnWidth(2, 200);
    const std::vector<std::u16string> states = qelvon_layer_states(layers, vis);
    for (std::size_t i = 0; i < layers.size(); ++i)
        new QTreeWidgetItem(list_, {qs(states[i]), qs(layers[i].name), qs(layers[i].description)});
    connect(list_, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* item, int) {
        item->setText(0,
                      item->text(0) == QStringLiteral("On") ? QStringLiteral("Off") : QStringLiteral("On"));
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(ok_cancel(this, true));
    resize(380, 260);
}

std::vector<std::u16string> QelvonLayersDialog::states() const {
    std::vector<std::u16string> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        out.push_back(list_->topLevelItem(i)->text(0).toStdU16String());
    return out;
}

// ---- The message window ----

CMessage::CMessage(QWidget* parent, const std::u16string& text)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), text_(new QLabel(this)) {
    setObjectName(QStringLiteral("MessageWindow"));
    text_->setObjectName(QStringLiteral("MessageText"));
    text_->setFrameStyle(QFrame::Box | QFrame::Plain);
    text_->setText(qs(text));
    text_->setWordWrap(true);
    text_->setMargin(8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    resize(400, 52);
    show();
}

// ---- Picture number ----

bool qelvon_parse_picture_number(const std::u16string& text, std::int32_t* out) {
    std::string s;
    for (char16_t c : text) {
        if (c > 0x7F) return false;
        s += static_cast<char>(c);
    }
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const auto last = s.find_last_not_of(" \t");
    const char* b = s.data() + first;
    const char* e = s.data() + last + 1;
    if (*b == '+') ++b;
    std::int32_t v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    *out = v;
    return true;
}

QelvonPictureNumberDialog::QelvonPictureNumberDialog(std::int32_t picture, QWidget* parent)
    : QDialog(parent), edit_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("PictureNumberDialog"));
    setWindowTitle(QStringLiteral("Select picture number"));
    edit_->setObjectName(QStringLiteral("PictureNumber"));
    edit_->setValidator(new QIntValidator(edit_));
    edit_->setText(QString::number(picture));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Picture number"), this));
    row->addWidget(edit_);
    layout->addLayout(row);
    layout->addWidget(ok_cancel(this, true));
}

std::u16string QelvonPictureNumberDialog::text() const {
    return edit_->text().toStdU16String();
}

// ---- Picture Properties ----

std::u16string qelvon_picture_properties_text(const QelvonPictureFacts& f) {
    const double width = std::fabs(f.x1 - f.x2) * f.scale;
    const double height = std::fabs(f.y1 - f.y2) * f.scale;
    const std::string file = utf8(f.file_name);
    std::string text;
    if (!f.tiff) {
        text = format(
            "File name: %s\nType: CGM\n\n\nWidth: %1.2f mm  %1.2f inches\nHeight: %1.2f mm  %1.2f "
            "inches\n\n\n"
            "Vdc Extents (vdc): %f, %f \t%f, %f\n\nScale factor (mm/vdc): %f\n\nDescription:\n\t%s",
            file.c_str(), width, width / 25.4, height, height / 25.4, f.x2, f.y2, f.x1, f.y1, f.scale,
            utf8(f.description).c_str());
    } else {
        const TiffPageInfo& i = f.info;
        const char* guessed = i.resolutionGuessed ? "(defaulted)" : "";
        text = format(
            "File name: %s\ntype: TIFF\n\n\nWidth: %d pixels  %f inches\nHeight %d pixels  %f inches\n\n\n"
            "X Resolution: %f %s\nY Resolution: %f %s\n%s\n\nBits per pixel: %d\nSoftware=%s",
            file.c_str(), static_cast<int>(i.width), width / 25.4, static_cast<int>(i.height), height / 25.4,
            static_cast<double>(i.xResolution), guessed, static_cast<double>(i.yResolution), guessed,
            i.tiled ? "Tiled" : "", int{i.bitsPerSample} * int{i.samplesPerPixel}, i.software.c_str());
    }
    return QString::fromStdString(text).toStdU16String();
}

QelvonPropertiesDialog::QelvonPropertiesDialog(const std::u16string& text, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("PictureProperties"));
    setWindowTitle(QStringLiteral("Picture Properties"));
    auto* label = new QLabel(qs(text), this);
    label->setObjectName(QStringLiteral("PropertiesText"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(ok_cancel(this, false));
}
