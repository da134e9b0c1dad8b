// The viewer's small dialogs: About, Color Management, Layers, the modeless
// message window, the picture number and Picture Properties. Their rules are
// plain functions; the dialogs are Qt dialogs with object names, run through
// the UI seam (ui_run_dialog).
#pragma once

#include <QDialog>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "control/render/app_structures.h"
#include "control/tiffview/tiff_view.h"

class QLabel;
class QRadioButton;
class QTreeWidget;

// The address the web-site command and "Product Information" open.
inline constexpr const char* kQelvonMakerAddress = "https://www.tavrin-software.example/";

// ---- About ----

// "Dunmerra Log Viewer " + version text + notice + " " + build date.
std::u16string qelvon_about_caption();

class QelvonAboutDialog final : public QDialog {
public:
    explicit QelvonAboutDialog(QWidget* parent);
};

// ---- Color Management ----

struct QelvonColorChoice {
    int convert = 0;  // 0 none, 1 reverse video, 2 if background black, 3 black and white parts
    int media = 0;    // 0 default, 1 black, 2 white
    int mono = 0;     // 0 default, 1 grayscale, 2 optimise for black and white printing
    bool tiff = false;
};
struct QelvonColorEnabled {
    std::array<bool, 4> convert{true, true, true, true};
    std::array<bool, 3> media{true, true, true};
};
// The dialog's start from the settings: a TIFF shows a convert above 1 as none.
QelvonColorChoice qelvon_color_start(int convert, int media, int mono, bool tiff);
// Monochrome 2 forces media White.
void qelvon_color_settle(QelvonColorChoice* choice);
QelvonColorEnabled qelvon_color_enabled(const QelvonColorChoice& choice);

class QelvonColorDialog final : public QDialog {
public:
    QelvonColorDialog(const QelvonColorChoice& start, QWidget* parent);
    QelvonColorChoice choice() const;

private:
    void Update();
    QelvonColorChoice choice_;
    std::array<QRadioButton*, 4> convert_{};
    std::array<QRadioButton*, 3> media_{};
    std::array<QRadioButton*, 3> mono_{};
};

// ---- Layers ----

// Column 0 of each layer's row: "Off" when a visibility record of exactly its
// name has the flag 0, else "On".
std::vector<std::u16string> qelvon_layer_states(const std::vector<LAYERINFO>& layers,
                                                const std::vector<LAYERVIS>& vis);
// OK: each row's state goes to the visibility record of its name (the first
// one), or to a new record appended when there is none.
void qelvon_apply_layer_states(const std::vector<LAYERINFO>& layers,
                               const std::vector<std::u16string>& states, std::vector<LAYERVIS>* vis);

class QelvonLayersDialog final : public QDialog {
public:
    QelvonLayersDialog(const std::vector<LAYERINFO>& layers, const std::vector<LAYERVIS>& vis,
                       QWidget* parent);
    std::vector<std::u16string> states() const;

private:
    QTreeWidget* list_;
};

// ---- The message window ----

// A modeless bordered window showing a text, made and shown at once; its
// creator deletes it.
class CMessage final : public QWidget {
public:
    CMessage(QWidget* parent, const std::u16string& text);

private:
    QLabel* text_;
};

// ---- Picture number ----

// A whole number within the int range, blanks around it allowed.
bool qelvon_parse_picture_number(const std::u16string& text, std::int32_t* out);

class QelvonPictureNumberDialog final : public QDialog {
public:
    QelvonPictureNumberDialog(std::int32_t picture, QWidget* parent);
    std::u16string text() const;

private:
    class QLineEdit* edit_;
};

// ---- Picture Properties ----

struct QelvonPictureFacts {
    std::u16string file_name, description;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double scale = 1.0;  // millimetres per VDC unit
    bool tiff = false;
    TiffPageInfo info;
};
std::u16string qelvon_picture_properties_text(const QelvonPictureFacts& facts);

class QelvonPropertiesDialog final : public QDialog {
public:
    QelvonPropertiesDialog(const std::u16string& text, QWidget* parent);
};
