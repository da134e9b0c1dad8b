// qelvonhost: a test host that loads components by ProgID through the
// component layer, lists and registers them, and drives one object from the
// command line. Options run in command-line order:
//   --register LIB | --unregister LIB   registration of a component library
//   --list                              registered classes
//   --members PROGID                    the member table of a class
//   --progid PROGID                     creates the object the later options drive
//   --events                            prints each event of the object as it is fired
//   --answer yes|no                     answer to message boxes (default yes); each is printed
//   --file PATH[,TYPE]                  answer to file dialogs: the path and the 1-based file type
//                                       (without: file dialogs are cancelled); each is printed
//   --overwrite yes|no                  answer to a file dialog's question whether to replace a
//                                       file that exists (default no: the dialog is cancelled)
//   --get Name[(index)]  --set Name=value  --call 'Name(args)'
//   --size WxH                          the control in an offscreen top-level window of that client size
//   --props FILE                        properties loaded from Name=TYPE:value lines (else the reset state)
//   --save-props                        the saved property bag, printed in the same form
//   --grab out.png                      a PNG of the control's window
//   --move X,Y  --click X,Y  --drag X1,Y1,X2,Y2  --wheel DELTA[,ctrl]  --key NAME
//   --rclick X,Y[,COMMAND]              right click: the menu is printed, the command picked
//                                       mouse and key input sent to the control's window
// Files that followed links name are opened in the same control (the host's
// document opener); the pending fragment of the link then applies.
// A control is initialised (properties loaded or reset) and activated at the
// first option that uses it after --progid, --props, --size and --events.
// Values: 12 (I4), 1.5 (R8), true/false (BOOL), "text" or bare text (BSTR),
// & (an out value, printed after the call). A failed call prints its status
// and description and makes the exit status 1.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "platform/com/com_control.h"
#include "platform/com/com_dispatch.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_loader.h"
#include "platform/com/com_registration.h"
#include "tools/qelvonhost/host_values.h"

namespace {

std::string u8(std::u16string_view s) {
    return cvt_to_utf8(s);
}

void print_failure(const char* what, com_result r, const std::string& detail) {
    std::printf("error: %s: 0x%08X %s%s%s\n", what, static_cast<unsigned>(r), com_result_text(r),
                detail.empty() ? "" : ": ", detail.c_str());
}

// Prints each event by its name in the object's member table.
class EventPrinter final : public com_dispatch, private com_refcount {
public:
    explicit EventPrinter(const com_member_table* table) : table_(table) {}
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid& iid, void** out) override {
        if (iid == IID_com_unknown || iid == IID_com_dispatch) {
            *out = static_cast<com_dispatch*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args& args, com_variant*, com_error_info*,
                      std::size_t*) override {
        std::string name = "#" + std::to_string(dispid);
        for (const auto& m : table_->members)
            if (m.kind == COM_MEMBER_EVENT && m.dispid == dispid) name = u8(m.name);
        std::printf("event %s(", name.c_str());
        for (std::size_t i = 0; i < args.size(); ++i)
            std::printf("%s%s", i ? ", " : "", com_variant_describe(args[i]).c_str());
        std::printf(")\n");
        std::fflush(stdout);
        return COM_S_OK;
    }
    const com_member_table& members() const override { return *table_; }

private:
    const com_member_table* table_;
};

void print_members(const com_member_table& t) {
    std::printf("interface %s\n", u8(t.interface_name).c_str());
    for (const auto& m : t.members) {
        const char* kind = m.kind == COM_MEMBER_PROPERTY ? "property"
                           : m.kind == COM_MEMBER_METHOD ? "method"
                                                         : "event";
        std::printf("  %-8s %-24s dispid %-5d %s(", kind, u8(m.name).c_str(), m.dispid,
                    com_vartype_name(m.type));
        for (std::size_t i = 0; i < m.params.size(); ++i)
            std::printf("%s%s", i ? ", " : "", com_vartype_name(m.params[i]));
        std::printf(")%s\n", m.read_only ? " read-only" : "");
    }
}

// A question a file dialog asks itself (whether to replace a file that
// exists) is a message box whose parent is the dialog.
bool asked_by_file_dialog(QWidget* w) {
    return qobject_cast<QMessageBox*>(w) && qobject_cast<QFileDialog*>(w->parentWidget());
}

// The windows whose answer is on its way. An answer is given from the event
// loop's next turn, never from the timer's slot that found the window: an
// answer that raises a window of its own (a dialog's OK refused with a
// message box) runs that window's event loop where it was given, and Qt
// fires no timer again while that timer's slot runs.
std::vector<QPointer<QWidget>> g_answering;
bool being_answered(QWidget* w) {
    g_answering.erase(std::remove(g_answering.begin(), g_answering.end(), nullptr), g_answering.end());
    return std::find(g_answering.begin(), g_answering.end(), w) != g_answering.end();
}
void answer_later(QWidget* w, std::function<void()> answer) {
    g_answering.emplace_back(w);
    QPointer<QWidget> guard(w);
    QMetaObject::invokeMethod(
        w,
        [guard, answer = std::move(answer)] {
            answer();
            g_answering.erase(std::remove(g_answering.begin(), g_answering.end(), guard), g_answering.end());
        },
        Qt::QueuedConnection);
}

// Answers the message boxes that come up (a library's own or ours) and
// prints their texts; a file dialog's own question is answered with the dialog.
void answer_boxes(bool yes) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || asked_by_file_dialog(w) || being_answered(w)) continue;
        std::printf("message: %s\n", box->text().toUtf8().constData());
        std::fflush(stdout);
        const std::vector<QMessageBox::StandardButton> order =
            yes ? std::vector<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::Ok}
                : std::vector<QMessageBox::StandardButton>{QMessageBox::No, QMessageBox::Cancel,
                                                           QMessageBox::Ok};
        QAbstractButton* button = nullptr;
        for (auto b : order)
            if (!button) button = box->button(b);
        QPointer<QAbstractButton> press(button);
        answer_later(box, [box, press] {
            if (press)
                press->click();
            else
                box->reject();
        });
    }
}

// Answers the file dialogs that come up: the path and the file type given
// with --file, or Cancel. The dialog takes the answer after this returns, so
// that a question it asks then (whether to replace a file that exists) is
// answered here too: Yes or No as --overwrite says. A dialog still up after
// its answer (the file was not to be replaced) is cancelled.
std::string g_file_answer;
int g_file_type = 0;
bool g_overwrite = false;
QPointer<QFileDialog> g_answered;
bool g_accepting = false;
void answer_file_dialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (asked_by_file_dialog(w) && w->isVisible()) {
            auto* box = static_cast<QMessageBox*>(w);
            std::printf("file dialog asks: %s\n", box->text().toUtf8().constData());
            std::fflush(stdout);
            QAbstractButton* button = box->button(g_overwrite ? QMessageBox::Yes : QMessageBox::No);
            if (button)
                button->click();
            else
                box->reject();
        }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        if (dialog == g_answered) {
            if (g_accepting) continue;  // its question is being answered
            std::printf("file dialog: still up after its answer, cancelled\n");
            std::fflush(stdout);
            dialog->reject();
            continue;
        }
        std::printf("file dialog: %s\n", dialog->windowTitle().toUtf8().constData());
        std::fflush(stdout);
        if (g_file_answer.empty()) {
            dialog->reject();
            continue;
        }
        const QStringList types = dialog->nameFilters();
        if (g_file_type >= 1 && g_file_type <= types.size()) dialog->selectNameFilter(types[g_file_type - 1]);
        // The name box takes the answer as typed: selecting a file leaves the
        // box as it is while the box has the focus, which the dialog gives it
        // once its window is active (sooner or later, as the machine goes).
        dialog->selectFile(QString::fromStdString(g_file_answer));
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(g_file_answer));
        g_answered = dialog;
        g_accepting = true;
        QMetaObject::invokeMethod(
            dialog,
            [dialog] {
                static_cast<QDialog*>(dialog)->accept();  // public in the base
                g_accepting = false;
            },
            Qt::QueuedConnection);
    }
}

// Prints the pop-up menus that come up, item by item ("-" disabled, "*"
// checked, submenus indented), and picks the command given with --rclick (an
// item of the menu itself, not of a submenu), or closes the menu.
int g_menu_pick = 0;
void print_menu(QMenu* menu, int depth, QAction** pick) {
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        std::printf("menu: %*s%s%s%s\n", depth * 2, "", a->text().toUtf8().constData(),
                    a->isEnabled() ? "" : " -", a->isChecked() ? " *" : "");
        if (a->menu()) print_menu(a->menu(), depth + 1, pick);
        if (g_menu_pick && a->data().toInt() == g_menu_pick && a->isEnabled()) *pick = a;
    }
}
void answer_menus() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (!menu || !menu->isVisible() || qobject_cast<QMenu*>(menu->parentWidget()) || being_answered(w))
            continue;
        QAction* pick = nullptr;
        print_menu(menu, 0, &pick);
        std::fflush(stdout);
        QPointer<QAction> chosen(pick && menu->actions().contains(pick) ? pick : nullptr);
        answer_later(menu, [menu, chosen] {
            if (chosen && menu->actions().contains(chosen)) {
                // Chosen as a hand would: highlighted, then Return.
                menu->setActiveAction(chosen);
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &press);
            } else {
                menu->close();
            }
        });
    }
}

// Shows the other dialogs that come up (their object name, caption and
// texts) and confirms them. A dialog still up after its confirmation (it
// refused it: a choice it needs was not made) is cancelled, as file dialogs
// are.
std::vector<QPointer<QDialog>> g_confirmed;  // confirmed, and up since
void answer_dialogs() {
    // A dialog that went away is answered anew when it comes up again.
    g_confirmed.erase(std::remove_if(g_confirmed.begin(), g_confirmed.end(),
                                     [](const QPointer<QDialog>& d) { return !d || !d->isVisible(); }),
                      g_confirmed.end());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || !dialog->isVisible() || qobject_cast<QFileDialog*>(w) ||
            qobject_cast<QMessageBox*>(w) || being_answered(w))
            continue;
        if (std::find(g_confirmed.begin(), g_confirmed.end(), dialog) != g_confirmed.end()) {
            std::printf("dialog: %s: still up after its confirmation, cancelled\n",
                        dialog->objectName().toUtf8().constData());
            std::fflush(stdout);
            answer_later(dialog, [dialog] { dialog->reject(); });
            continue;
        }
        g_confirmed.push_back(dialog);
        std::printf("dialog: %s: %s\n", dialog->objectName().toUtf8().constData(),
                    dialog->windowTitle().toUtf8().constData());
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (!label->text().isEmpty()) std::printf("%s\n", label->text().toUtf8().constData());
        std::fflush(stdout);
        answer_later(dialog, [dialog] { dialog->accept(); });
    }
}

// The host's site: it offers its document opener, which opens the files of
// followed links in the same control once the click that followed them is
// over.
class HostSite final : public com_client_site, public com_document_opener, private com_refcount {
public:
    explicit HostSite(com_dispatch** object) : object_(object) {}
    std::uint32_t add_ref() override { return add_ref_impl(); }
    std::uint32_t release() override { return release_impl(); }
    com_result query_interface(const com_guid& iid, void** out) override {
        if (iid == IID_com_unknown) {
            *out = static_cast<com_client_site*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result query_service(const com_guid& service, const com_guid& iid, void** out) override {
        if (service == SID_com_document_opener && iid == IID_com_document_opener) {
            *out = static_cast<com_document_opener*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result open_document(const std::u16string& address) override {
        com_dispatch** object = object_;
        QTimer::singleShot(0, [object, address] {
            if (!*object) return;
            com_args args{com_variant::string(address)};
            com_error_info error;
            com_result r =
                com_invoke_by_name(*object, u"FileName", DISPATCH_PROPERTYPUT, args, nullptr, &error);
            if (r == DISP_E_EXCEPTION)
                print_failure(("open " + u8(address)).c_str(), error.status, u8(error.description));
            else if (com_failed(r))
                print_failure(("open " + u8(address)).c_str(), r, "");
            else
                std::printf("opened %s\n", u8(address).c_str());
            std::fflush(stdout);
        });
        return COM_S_OK;
    }

private:
    com_dispatch** object_;
};

// Reads "X,Y,..." into `n` numbers; false unless exactly that many.
bool read_numbers(const std::string& text, int n, int* out) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        if (i && (at >= text.size() || text[at++] != ',')) return false;
        const char* start = text.c_str() + at;
        char* end = nullptr;
        const long v = std::strtol(start, &end, 10);
        if (end == start || v < INT_MIN / 2 || v > INT_MAX / 2) return false;
        out[i] = static_cast<int>(v);
        at += static_cast<std::size_t>(end - start);
    }
    return at == text.size();
}

// The widget under a point of the control's window (a scroll bar or the
// window itself) and the point in its coordinates.
QWidget* target_at(QWidget* window, QPoint* p) {
    QWidget* child = window->childAt(*p);
    if (!child) return window;
    *p = child->mapFrom(window, *p);
    return child;
}

void send_mouse(QWidget* window, QEvent::Type type, QPoint p, Qt::MouseButton button,
                Qt::MouseButtons buttons, QWidget* grab = nullptr) {
    QWidget* target = grab ? grab : target_at(window, &p);
    if (grab) p = grab->mapFrom(window, p);
    QMouseEvent event(type, QPointF(p), QPointF(target->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Key names: Qt's names ("Left", "PageUp", "F5", "A") and the modifiers.
int key_of(const std::string& name) {
    static const struct {
        const char* name;
        int key;
    } kModifiers[] = {{"Shift", Qt::Key_Shift},
                      {"Control", Qt::Key_Control},
                      {"Ctrl", Qt::Key_Control},
                      {"Alt", Qt::Key_Alt}};
    for (const auto& m : kModifiers)
        if (name == m.name) return m.key;
    const QKeySequence seq =
        QKeySequence::fromString(QString::fromStdString(name), QKeySequence::PortableText);
    return seq.count() == 1 ? seq[0].key() : 0;
}

struct Host {
    com_ptr<com_dispatch> object;
    com_ptr<com_event_source> events;
    std::uint32_t cookie = 0;
    std::string progid;
    // The activation of a control.
    com_ptr<com_control> control;
    std::unique_ptr<QWidget> top;
    std::string props;
    int width = 640, height = 480;
    bool ready = false;
    com_ptr<HostSite> site;
    com_dispatch* opener_target = nullptr;  // the control the opener opens files in

    // The control's window, made ready; null (with a message) when there is none.
    QWidget* input_window(const std::string& what) {
        if (!object || ensure_ready() || !control || !control->window()) {
            std::printf("error: %s: no control window\n", what.c_str());
            return nullptr;
        }
        return reinterpret_cast<QWidget*>(control->window());
    }

    // Loads the properties (or resets) and activates the control once.
    int ensure_ready() {
        if (!object || ready) return 0;
        ready = true;
        if (object->query_interface(IID_com_control, reinterpret_cast<void**>(control.put())) != COM_S_OK)
            return 0;  // not a control: nothing to activate
        opener_target = object.get();
        site = com_ptr<HostSite>(new HostSite(&opener_target), false);
        control->set_client_site(site.get());
        com_result r = COM_S_OK;
        if (props.empty()) {
            r = control->init_new();
        } else {
            std::ifstream in(props);
            if (!in) {
                std::printf("error: --props %s: cannot be read\n", props.c_str());
                return 1;
            }
            com_memory_bag bag;
            std::string line, error;
            for (int n = 1; std::getline(in, line); ++n) {
                if (line.empty() || line[0] == '#') continue;
                host_property p;
                if (!parse_property_line(line, &p, &error)) {
                    std::printf("error: --props %s:%d: %s\n", props.c_str(), n, error.c_str());
                    return 1;
                }
                bag.write(p.name, p.value);
            }
            r = control->load(&bag);
        }
        if (com_failed(r)) {
            print_failure(props.empty() ? "reset" : "--props", r, "");
            return 1;
        }
        top = std::make_unique<QWidget>();
        top->resize(width, height);
        r = control->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, width, height});
        if (com_failed(r)) {
            print_failure("activate", r, "");
            return 1;
        }
        top->show();
        return 0;
    }

    int invoke(const std::string& what, const std::u16string& name, std::uint16_t flags, com_args args) {
        if (!object) {
            std::printf("error: %s: no object (give --progid first)\n", what.c_str());
            return 1;
        }
        if (ensure_ready()) return 1;
        std::vector<std::unique_ptr<com_variant>> outs;
        for (auto& a : args)
            if (a.type() == (VT_BYREF | VT_VARIANT)) {
                outs.push_back(std::make_unique<com_variant>());
                a = com_variant::out(outs.back().get());
            }
        com_variant result;
        com_error_info error;
        com_result r = com_invoke_by_name(object.get(), name, flags, args, &result, &error);
        if (r == DISP_E_EXCEPTION) {
            print_failure(what.c_str(), error.status, u8(error.description));
            return 1;
        }
        if (com_failed(r)) {
            print_failure(what.c_str(), r, "");
            return 1;
        }
        if (flags != DISPATCH_PROPERTYPUT)
            std::printf("%s = %s\n", what.c_str(), com_variant_describe(result).c_str());
        for (std::size_t i = 0; i < outs.size(); ++i)
            std::printf("  out %zu = %s\n", i + 1, com_variant_describe(*outs[i]).c_str());
        std::fflush(stdout);
        return 0;
    }

    void drop() {
        if (object) ensure_ready();
        if (events && cookie) events->unadvise(cookie);
        events.reset();
        opener_target = nullptr;
        if (control) control->close();
        if (control) control->set_client_site(nullptr);
        control.reset();
        site.reset();
        object.reset();
        top.reset();
        ready = false;
        props.clear();
    }
};

std::string absolute(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qelvonhost [--register LIB] [--unregister LIB] [--list] [--members PROGID]\n"
                 "                  [--progid PROGID] [--events] [--answer yes|no] [--file PATH[,TYPE]]\n"
                 "                  [--overwrite yes|no]\n"
                 "                  [--get Name[(index)]] [--set Name=value] [--call 'Name(args)'] ...\n"
                 "                  [--size WxH] [--props FILE] [--save-props] [--grab out.png]\n"
                 "                  [--move X,Y] [--click X,Y] [--drag X1,Y1,X2,Y2] [--wheel DELTA[,ctrl]]\n"
                 "                  [--rclick X,Y[,COMMAND]]\n"
                 "                  [--key NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    bool answer_yes = true;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        answer_boxes(answer_yes);
        answer_file_dialogs();
        answer_menus();
        answer_dialogs();
    });
    boxes.start(20);

    Host host;
    int status = 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        auto next = [&](std::string* value) {
            if (i + 1 >= args.size()) return false;
            *value = args[++i];
            return true;
        };
        std::string value;
        if (opt == "--list") {
            std::vector<com_registered_class> classes;
            com_list_classes(&classes);
            for (const auto& c : classes)
                std::printf("%s\t%s\t%s\t%s\n", u8(c.progid).c_str(), u8(com_guid_to_string(c.clsid)).c_str(),
                            c.library.c_str(), u8(c.type_name).c_str());
        } else if (opt == "--events") {
            if (!host.object ||
                host.object->query_interface(IID_com_event_source, host.events.put()) != COM_S_OK) {
                std::printf("error: --events: the object has no events\n");
                status = 1;
                continue;
            }
            com_ptr<EventPrinter> sink(new EventPrinter(&host.object->members()), false);
            com_result r = host.events->advise(sink.get(), &host.cookie);
            if (com_failed(r)) print_failure("--events", r, ""), status = 1;
        } else if (opt == "--save-props") {
            if (!host.object) {
                std::printf("error: --save-props: no object (give --progid first)\n");
                status = 1;
                continue;
            }
            if (host.ensure_ready() || !host.control) {
                if (!host.control) std::printf("error: --save-props: the object is not a control\n");
                status = 1;
                continue;
            }
            com_memory_bag bag;
            com_result r = host.control->save(&bag, true);
            if (com_failed(r)) {
                print_failure("--save-props", r, "");
                status = 1;
                continue;
            }
            for (const auto& [name, v] : bag.values)
                std::printf("%s=%s\n", u8(name).c_str(), format_property_value(v).c_str());
        } else if (!next(&value)) {
            return usage();
        } else if (opt == "--size") {
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(value.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 ||
                h > 16384) {
                std::printf("error: --size %s: give WxH, each 1 to 16384\n", value.c_str());
                status = 1;
                continue;
            }
            host.width = w, host.height = h;
            if (host.top && host.control) {
                host.top->resize(w, h);
                host.control->set_rect({0, 0, w, h});
            }
        } else if (opt == "--props") {
            if (host.ready) {
                std::printf("error: --props %s: give it before the control is used\n", value.c_str());
                status = 1;
                continue;
            }
            host.props = value;
        } else if (opt == "--grab") {
            if (!host.object || host.ensure_ready() || !host.control || !host.control->window()) {
                std::printf("error: --grab %s: no control window\n", value.c_str());
                status = 1;
                continue;
            }
            QApplication::processEvents();
            QPixmap shot = reinterpret_cast<QWidget*>(host.control->window())->grab();
            if (!shot.save(QString::fromStdString(value), "PNG")) {
                std::printf("error: --grab %s: cannot be written\n", value.c_str());
                status = 1;
                continue;
            }
            std::printf("grabbed %dx%d %s\n", shot.width(), shot.height(), value.c_str());
        } else if (opt == "--rclick") {
            int v[3] = {};
            const bool pick = std::count(value.begin(), value.end(), ',') == 2;
            if (!read_numbers(value, pick ? 3 : 2, v)) {
                std::printf("error: --rclick %s: give X,Y or X,Y,COMMAND\n", value.c_str());
                status = 1;
                continue;
            }
            QWidget* w = host.input_window(opt + " " + value);
            if (!w) {
                status = 1;
                continue;
            }
            g_menu_pick = pick ? v[2] : 0;
            const QPoint a(v[0], v[1]);
            send_mouse(w, QEvent::MouseButtonPress, a, Qt::RightButton, Qt::RightButton);
            send_mouse(w, QEvent::MouseButtonRelease, a, Qt::RightButton, Qt::NoButton);
        } else if (opt == "--move" || opt == "--click" || opt == "--drag") {
            int v[4] = {};
            const int n = opt == "--drag" ? 4 : 2;
            if (!read_numbers(value, n, v)) {
                std::printf("error: %s %s: give %s\n", opt.c_str(), value.c_str(),
                            n == 4 ? "X1,Y1,X2,Y2" : "X,Y");
                status = 1;
                continue;
            }
            QWidget* w = host.input_window(opt + " " + value);
            if (!w) {
                status = 1;
                continue;
            }
            const QPoint a(v[0], v[1]);
            if (opt == "--move") {
                send_mouse(w, QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
            } else if (opt == "--click") {
                // The pointer comes to the point first, as a hand's would.
                send_mouse(w, QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
                QPoint p = a;
                QWidget* target = target_at(w, &p);
                send_mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, target);
                send_mouse(w, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton, target);
            } else {
                // Pressed at the first point, moved there in ten steps, released.
                const QPoint b(v[2], v[3]);
                send_mouse(w, QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
                QPoint p = a;
                QWidget* target = target_at(w, &p);
                send_mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, target);
                for (int i = 1; i <= 10; ++i) {
                    const QPoint m = a + (b - a) * i / 10;
                    send_mouse(w, QEvent::MouseMove, m, Qt::NoButton, Qt::LeftButton, target);
                    QApplication::processEvents();
                }
                send_mouse(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, target);
            }
        } else if (opt == "--wheel") {
            const bool ctrl = value.size() > 5 && value.compare(value.size() - 5, 5, ",ctrl") == 0;
            int delta = 0;
            if (!read_numbers(ctrl ? value.substr(0, value.size() - 5) : value, 1, &delta)) {
                std::printf("error: --wheel %s: give DELTA or DELTA,ctrl\n", value.c_str());
                status = 1;
                continue;
            }
            QWidget* w = host.input_window(opt + " " + value);
            if (!w) {
                status = 1;
                continue;
            }
            const QPointF centre(w->width() / 2.0, w->height() / 2.0);
            QWheelEvent event(centre, w->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                              ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &event);
        } else if (opt == "--key") {
            const int key = key_of(value);
            if (!key) {
                std::printf("error: --key %s: not a key name\n", value.c_str());
                status = 1;
                continue;
            }
            QWidget* w = host.input_window(opt + " " + value);
            if (!w) {
                status = 1;
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(w, &release);
        } else if (opt == "--register" || opt == "--unregister") {
            std::string error;
            com_result r = com_register_library(absolute(value), opt == "--unregister", &error);
            if (com_failed(r))
                print_failure(opt.c_str(), r, error), status = 1;
            else
                std::printf("%s %s\n", opt == "--register" ? "registered" : "unregistered",
                            absolute(value).c_str());
        } else if (opt == "--members" || opt == "--progid") {
            com_ptr<com_dispatch> object;
            std::string error;
            com_result r = com_create_instance(cvt_to_utf16(value), IID_com_dispatch, object.put(), &error);
            if (com_failed(r)) {
                print_failure(opt.c_str(), r, error);
                status = 1;
                continue;
            }
            if (opt == "--members") {
                print_members(object->members());
            } else {
                host.drop();
                host.object = object;
                host.progid = value;
            }
        } else if (opt == "--file") {
            const std::size_t comma = value.rfind(',');
            g_file_answer = value;
            g_file_type = 0;
            if (comma != std::string::npos && comma + 1 < value.size() &&
                value.find_first_not_of("0123456789", comma + 1) == std::string::npos) {
                g_file_answer = value.substr(0, comma);
                g_file_type = std::atoi(value.c_str() + comma + 1);
            }
        } else if (opt == "--answer") {
            if (value != "yes" && value != "no") return usage();
            answer_yes = value == "yes";
        } else if (opt == "--overwrite") {
            if (value != "yes" && value != "no") return usage();
            g_overwrite = value == "yes";
        } else if (opt == "--get" || opt == "--call") {
            host_call call;
            std::string error;
            if (!parse_call(value, &call, &error)) {
                std::printf("error: %s %s: %s\n", opt.c_str(), value.c_str(), error.c_str());
                status = 1;
                continue;
            }
            status |=
                host.invoke(value, cvt_to_utf16(call.name),
                            opt == "--get" ? DISPATCH_PROPERTYGET : DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                            std::move(call.args));
        } else if (opt == "--set") {
            std::size_t eq = value.find('=');
            host_call call;
            std::string error;
            if (eq == std::string::npos || !parse_call(value.substr(0, eq), &call, &error)) {
                std::printf("error: --set %s: give Name=value\n", value.c_str());
                status = 1;
                continue;
            }
            call.args.push_back(parse_value(value.substr(eq + 1)));
            status |= host.invoke(value, cvt_to_utf16(call.name), DISPATCH_PROPERTYPUT, std::move(call.args));
        } else {
            return usage();
        }
        // Pending paints happen after each action, so that the drawing's
        // events and figures follow it.
        QApplication::processEvents();
        std::fflush(stdout);
    }
    host.drop();
    // Libraries end their modules while the GUI is still there.
    com_unload_libraries();
    return status;
}
