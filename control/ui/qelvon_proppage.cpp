/*
 * Presents a control's properties as a form and writes edited values back with property calls made
 * by name. Load fills the boxes and remembers what it read; IsDirty and Apply compare the boxes
 * with that memory, so the two must stay in step. A COM page object at the end wraps the dialog
 * for a host: it must be given a control through set_objects before activate can build the dialog,
 * and its dirty check and apply then forward to that dialog.
 */
#include "control/ui/qelvon_proppage.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>

#include "platform/com/com_control.h"
#include "platform/com/com_ids.h"
#include "platform/ui/ui_message.h"

namespace {

QSpinBox* spin(const char* name, int low, int high, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(low, high);
    return box;
}

}  // namespace

QelvonPropPage::QelvonPropPage(com_dispatch* control, QWidget* parent) : QDialog(parent), control_(control) {
    setObjectName(QStringLiteral("QelvonPropPage"));
    setWindowTitle(QStringLiteral("General"));
    auto* form = new QFormLayout();
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("CgmPath"));
    form->addRow(QStringLiteral("&Cgm Path:"), path_);
    // The full int range shows whatever number the control reports. A narrower range would make
    // setValue clamp it, the box would then differ from the value Load remembered, and an
    // untouched page would count as edited.
    picture_ = spin("PictureNumber", INT_MIN, INT_MAX, this);
    auto* picture_row = new QHBoxLayout();
    picture_row->addWidget(picture_);
    picture_row->addWidget(new QLabel(QStringLiteral("1 to N"), this));
    form->addRow(QStringLiteral("Picture Number"), picture_row);
    fit_ = new QCheckBox(QStringLiteral("Fit/Fill"), this);
    fit_->setObjectName(QStringLiteral("Mapping"));
    form->addRow(QStringLiteral("Mapping"), fit_);
    halign_ = spin("Halign", INT_MIN, INT_MAX, this);
    halign_->setToolTip(QStringLiteral("0=Left, 1=Center, 2=Right"));
    form->addRow(QStringLiteral("Horizontal Alignment"), halign_);
    valign_ = spin("Valign", INT_MIN, INT_MAX, this);
    valign_->setToolTip(QStringLiteral("0=Top, 1=Center, 2=Bottom"));
    form->addRow(QStringLiteral("Vertical Alignment"), valign_);
    menu_ = new QLineEdit(this);
    menu_->setObjectName(QStringLiteral("Menu"));
    form->addRow(QStringLiteral("Menu"), menu_);
    toolbar_ = new QLineEdit(this);
    toolbar_->setObjectName(QStringLiteral("Toolbar"));
    form->addRow(QStringLiteral("Toolbar"), toolbar_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QelvonPropPage::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QelvonPropPage::reject);
    // The Apply button does not raise the button box's accepted signal, so it is connected by
    // itself. It writes the values and leaves the dialog open.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Apply(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Load comes last because it writes into the boxes created above.
    Load();
}

QelvonPropPage::~QelvonPropPage() = default;

void QelvonPropPage::Load() {
    // Answers false when there is no control, when the read fails or when the value does not
    // convert to the wanted type. The callers then fall back to a default, so a page without a
    // control still opens.
    auto get = [this](const char16_t* name, std::uint16_t type, com_variant* out) {
        com_args none;
        com_variant v;
        if (!control_ ||
            com_failed(com_invoke_by_name(control_.get(), name, DISPATCH_PROPERTYGET, none, &v, nullptr)))
            return false;
        return !com_failed(com_variant_convert(v, type, out));
    };
    com_variant v;
    loaded_path_ = get(u"CgmPath", VT_BSTR, &v) ? v.as_string() : std::u16string();
    loaded_picture_ = get(u"PictureNum", VT_I4, &v) ? v.as_i4() : 1;
    // Any non-zero Mapping ticks the box. Since Apply compares ticks and not numbers, a Mapping of
    // 3 stays 3 in the control until the user changes the tick.
    loaded_fit_ = get(u"Mapping", VT_I4, &v) && v.as_i4() != 0;
    loaded_halign_ = get(u"HAlign", VT_I4, &v) ? v.as_i4() : 1;
    loaded_valign_ = get(u"VAlign", VT_I4, &v) ? v.as_i4() : 1;
    path_->setText(QString::fromStdU16String(loaded_path_));
    picture_->setValue(loaded_picture_);
    fit_->setChecked(loaded_fit_);
    halign_->setValue(loaded_halign_);
    valign_->setValue(loaded_valign_);
}

// Writes one property and, on failure, shows a box with the property's name and the reason. Needs
// a non-null control_, which Apply checks beforehand.
bool QelvonPropPage::put(const char16_t* name, com_variant value) {
    com_args args{std::move(value)};
    com_error_info error;
    com_result r = com_invoke_by_name(control_.get(), name, DISPATCH_PROPERTYPUT, args, nullptr, &error);
    if (!com_failed(r)) return true;
    std::u16string text = std::u16string(name) + u": ";
    // Only an exception result brings its own description; other failures are named from the
    // result code.
    if (r == DISP_E_EXCEPTION) {
        text += error.description;
    } else {
        // Widens byte by byte, which is right only for ASCII text.
        for (const char* p = com_result_text(r); *p; ++p) text += static_cast<char16_t>(*p);
    }
    ui_message_box(text, u"General", UI_MB_OK);
    return false;
}

bool QelvonPropPage::Apply() {
    if (!control_) return false;
    bool ok = true;
    const std::u16string path = path_->text().toStdU16String();
    // put stands before "&& ok" so that it runs even after an earlier refusal. With the operands
    // swapped, one failure would skip the remaining properties.
    if (path != loaded_path_) ok = put(u"CgmPath", com_variant::string(path)) && ok;
    if (picture_->value() != loaded_picture_)
        ok = put(u"PictureNum", com_variant::i4(picture_->value())) && ok;
    if (fit_->isChecked() != loaded_fit_)
        ok = put(u"Mapping", com_variant::i4(fit_->isChecked() ? 1 : 0)) && ok;
    if (halign_->value() != loaded_halign_) ok = put(u"HAlign", com_variant::i4(halign_->value())) && ok;
    if (valign_->value() != loaded_valign_) ok = put(u"VAlign", com_variant::i4(valign_->value())) && ok;
    // Reading back makes the boxes show what the control really holds, so a refused value is
    // replaced by the current one, and the page is no longer dirty.
    Load();
    return ok;
}

bool QelvonPropPage::IsDirty() const {
    return path_->text().toStdU16String() != loaded_path_ || picture_->value() != loaded_picture_ ||
           fit_->isChecked() != loaded_fit_ || halign_->value() != loaded_halign_ ||
           valign_->value() != loaded_valign_;
}

void QelvonPropPage::accept() {
    // A refused value keeps the dialog open.
    if (Apply()) QDialog::accept();
}

namespace {

// Adapts the dialog to a host's page interface. It keeps the control between activations, while
// the dialog exists only from activate to deactivate.
class QelvonPropPageObject final : public com_property_page, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    ~QelvonPropPageObject() { deactivate(); }

    com_result query_interface(const com_guid& iid, void** out) override {
        if (!out) return COM_E_POINTER;
        if (iid == IID_com_unknown || iid == IID_com_property_page) {
            *out = static_cast<com_property_page*>(this);
            // The caller receives its own reference and has to release it.
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    std::u16string title() override { return u"General"; }
    com_result set_objects(com_unknown* const* objects, std::size_t count) override {
        // The old control is dropped first, so a call with a count of 0 just lets go of it. Only
        // the first object of the list is used.
        object_.reset();
        if (count == 0) return COM_S_OK;
        if (!objects || !objects[0]) return COM_E_POINTER;
        return objects[0]->query_interface(IID_com_dispatch, reinterpret_cast<void**>(object_.put()));
    }
    com_result activate(std::uintptr_t parent, const com_rect& rect) override {
        if (!object_) return COM_E_FAIL;
        // Removes a page left from an earlier activate, so at most one exists.
        deactivate();
        page_ = new QelvonPropPage(object_.get(), reinterpret_cast<QWidget*>(parent));
        // A QDialog is a window of its own even when it has a parent; the Widget flag embeds it in
        // the host's window.
        if (parent) page_->setWindowFlags(Qt::Widget);
        page_->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        page_->show();
        return COM_S_OK;
    }
    com_result deactivate() override {
        // The QPointer turns null when the page dies, also when the host's window destroys it as
        // its child. Deleting here is then harmless, and so is a second call.
        delete page_.data();
        return COM_S_OK;
    }
    std::uintptr_t window() override {
        return reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(page_.data()));
    }
    bool is_dirty() override { return page_ && page_->IsDirty(); }
    com_result apply() override {
        // With no page there is nothing to write, which counts as success.
        if (!page_) return COM_S_OK;
        return page_->Apply() ? COM_S_OK : COM_E_FAIL;
    }

private:
    com_ptr<com_dispatch> object_;
    QPointer<QelvonPropPage> page_;
};

}  // namespace

com_unknown* qelvon_create_prop_page() {
    return static_cast<com_property_page*>(new QelvonPropPageObject());
}
