// The seam for message boxes: text, caption and buttons in, the answer out.
// The Qt backend shows a QMessageBox when a QApplication runs (otherwise it
// logs the text and answers the default); the scripted backend answers as
// told and records the texts, so that no test blocks on a modal box.
#pragma once

#include <deque>
#include <string>
#include <vector>

// Buttons and answers, numbered as the original numbers them.
enum ui_buttons { UI_MB_OK = 0, UI_MB_OKCANCEL = 1, UI_MB_YESNOCANCEL = 3, UI_MB_YESNO = 4 };
enum ui_answer { UI_IDOK = 1, UI_IDCANCEL = 2, UI_IDYES = 6, UI_IDNO = 7 };

class ui_backend {
public:
    virtual ~ui_backend() = default;
    virtual int message_box(const std::u16string& text, const std::u16string& caption, int buttons) = 0;
};

// Shows a message box through the current backend (Qt unless set).
int ui_message_box(const std::u16string& text, const std::u16string& caption = u"", int buttons = UI_MB_OK);
// Null puts the Qt backend back. The caller keeps the backend alive.
void ui_set_backend(ui_backend* backend);

// Answers from its queue (then the first button: OK or YES) and records
// every box as "caption: text".
class ui_scripted_backend final : public ui_backend {
public:
    int message_box(const std::u16string& text, const std::u16string& caption, int buttons) override;
    std::deque<int> answers;
    std::vector<std::u16string> texts;
};
