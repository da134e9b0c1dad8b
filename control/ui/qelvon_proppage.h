// The control's property page "General" (template 182) as a Qt dialog: the
// path, the picture number, "Fit/Fill" and the two alignments are read from
// the control and written back to it on Apply or OK; the menu and toolbar
// texts are kept in the page.
#pragma once

#include <QDialog>

#include <string>

#include "platform/com/com_dispatch.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

class QelvonPropPage final : public QDialog {
public:
    // The page holds a reference on the control while it is open.
    explicit QelvonPropPage(com_dispatch* control, QWidget* parent = nullptr);
    ~QelvonPropPage() override;

    // Reads the control's properties into the boxes.
    void Load();
    // Writes the boxes that changed since Load; answers false (after telling
    // the user) when the control refused one of them.
    bool Apply();
    // Boxes changed since Load.
    bool IsDirty() const;

    void accept() override;

private:
    bool put(const char16_t* name, com_variant value);

    com_ptr<com_dispatch> control_;
    QLineEdit* path_;
    QSpinBox* picture_;
    QCheckBox* fit_;
    QSpinBox* halign_;
    QSpinBox* valign_;
    QLineEdit* menu_;
    QLineEdit* toolbar_;
    std::u16string loaded_path_;
    int loaded_picture_ = 1, loaded_halign_ = 1, loaded_valign_ = 1;
    bool loaded_fit_ = false;
};

// The page's class as the component layer creates it (its factory's
// create): a com_property_page that shows the page inside the host's window
// for the first object it is given.
com_unknown* qelvon_create_prop_page();
