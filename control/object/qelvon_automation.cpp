// The members of the automation interface that the control object does not
// answer in qelvon_ctrl.cpp: the view, the option words, the markup
// defaults, the picture's figures, paging, zooming and scrolling by name,
// deleting a picture and the defaults. Bad arguments are refused silently;
// work that other parts of the control do not offer yet logs a line and
// answers the member's nothing-done result.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/object/qelvon_members.h"
#include "control/view/qelvon_view_rules.h"
#include "interpreter/scan/cgm_scan.h"
#include "markups/editor/markup_tool.h"
#include "platform/registry/reg_printer.h"
#include "platform/registry/reg_store.h"

namespace {

enum : std::int32_t {
    ID_Viewport = 3,
    ID_NumberObjects = 4,
    ID_ToolbarMode = 5,
    ID_NumberMarkups = 6,
    ID_LineColor = 7,
    ID_TextColor = 8,
    ID_PrintScale = 9,
    ID_PictureRotation = 10,
    ID_PrintSetup = 11,
    ID_SaveMarkups = 12,
    ID_HighlightObject = 13,
    ID_Zoom = 14,
    ID_Page = 15,
    ID_ShowHideToolbar = 16,
    ID_Markup = 17,
    ID_PrintAt = 18,
    ID_CopyTo = 19,
    ID_Edit = 20,
    ID_FileSaveAs = 21,
    ID_Print = 22,
    ID_ScrollTo = 23,
    ID_Dialogs = 24,
    ID_ResetDefaults = 25,
    ID_Option = 26,
    ID_Mapping = 29,
    ID_ObjectId = 31,
    ID_ConfigToolbar = 32,
    ID_ScrollPos = 35,
    ID_ZoomFactor = 36,
    ID_PictureSize = 37,
    ID_DeletePicture = 40,
    ID_ClearAllHighlight = 41,
    ID_ObjectNameById = 42,
    ID_FillColor = 43,
    ID_LineWidth = 44,
    ID_LineType = 45,
    ID_TextSize = 46,
    ID_SaveMarkupsToFile = 47,
    ID_PictureExtent = 49,
    ID_Vdc = 50,
    ID_Client = 51,
    ID_MarkupsModified = 53,
    ID_About = -552,
};

std::u16string ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A number as "%lf" writes it (six decimals), whatever the process locale.
std::string fixed6(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

std::u16string joined(std::initializer_list<double> values, const char* tail = "") {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ' ';
        out += fixed6(v);
    }
    return ascii(out + tail);
}

// Reads a number at `*p` as scanf's "%f" does (blanks, sign, digits),
// without the locale; false when there is none.
template <typename T>
bool read_number(const std::string& text, std::size_t* p, T* value) {
    std::size_t i = *p;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    T v{};
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (r.ec != std::errc()) return false;
    *value = v;
    *p = static_cast<std::size_t>(r.ptr - text.data());
    return true;
}

// The per-printer print scale as the print dialogs store it, to the value
// automation answers.
std::int32_t print_scale_answer(std::uint32_t stored) {
    static const std::int32_t kMap[] = {0, 1, 6, 3, 4, 5, 8};
    return stored < std::size(kMap) ? kMap[stored] : 0;
}

// The option word of an index, or null for an index the table does not have.
std::int32_t* option_word(CQelvonApp& app, std::int32_t index) {
    switch (index) {
        case 0:
            return &app.ColorConv;
        case 1:
            return &app.MediaColor;
        case 2:
            return &app.Mono;
        case 3:
            return &app.screen_text_mode;
        case 4:
            return &app.screen_flags;
        case 5:
            return &app.ShowHotspots;
        case 6:
            return &app.option6_word;
        case 7:
            return &app.TiffViewMode;
        case 8:
            return &app.TiffScrollingOpt;
        case 9:
            return &app.TiffQuantize;
        case 11:
            return &app.ImplicitRegions;
        case 12:
            return &app.TiffEnhMono;
        default:
            return nullptr;
    }
}

}  // namespace

// ---- The view as text ----

std::u16string CQelvonCtrl::GetViewport() const {
    return joined({m_view.x1, m_view.y1, m_view.x2, m_view.y2}, m_bViewPercent ? " %" : " ");
}

void CQelvonCtrl::SetViewport(const std::u16string& text) {
    const std::string narrow = cvt_to_utf8(text);
    float v[4];
    std::size_t p = 0;
    int n = 0;
    // A number that is not finite ends the numbers (as text that is none).
    while (n < 4 && read_number(narrow, &p, &v[n]) && std::isfinite(v[n])) ++n;
    // The x values in the extent's direction, the y values likewise; parts
    // the text lacks are left as they are.
    if (n >= 3) {
        const double lo = std::min(v[0], v[2]), hi = std::max(v[0], v[2]);
        m_view.x1 = m_extent.x1 > m_extent.x2 ? hi : lo;
        m_view.x2 = m_extent.x1 > m_extent.x2 ? lo : hi;
    }
    if (n == 4) {
        const double lo = std::min(v[1], v[3]), hi = std::max(v[1], v[3]);
        m_view.y1 = m_extent.y1 > m_extent.y2 ? hi : lo;
        m_view.y2 = m_extent.y1 > m_extent.y2 ? lo : hi;
        // Only the first character of the word counts.
        while (p < narrow.size() && std::isspace(static_cast<unsigned char>(narrow[p]))) ++p;
        if (p < narrow.size()) m_bViewPercent = narrow[p] == '%' ? 1 : 0;
    }
    // The new view is drawn (an invalidation alone would show the kept picture).
    Redraw();
    m_bModified = true;
}

// ---- Zoom, page and scroll by name ----

void CQelvonCtrl::Zoom(const std::u16string& updown) {
    const ViewChangeScope view_only(this);
    RecordViewChange(u"", 0);
    const QelvonPreviewAnchor before = PreviewAnchor();
    const double old = m_dZoom;
    if (updown == u"up") {
        m_dZoom *= 2;
    } else if (updown == u"down") {
        m_dZoom /= 2;
    } else {
        const std::string narrow = cvt_to_utf8(updown);
        std::size_t p = 0;
        double percent;
        if (read_number(narrow, &p, &percent)) {
            const double z = percent / 100;
            m_dZoom = (z <= 0 || z > 100 || !std::isfinite(z)) ? 1.0 : z;
        }
    }
    const QelvonSize client = ClientRectSize();
    double centre[2];
    ClientPointToVdc(client.cx / 2, client.cy / 2, &centre[0], &centre[1]);
    if (!ApplyView(false, centre))
        m_dZoom = old;
    else
        ShowScaledPreview(before);
    Redraw();
}

void CQelvonCtrl::Page(const std::u16string& dir) {
    const QelvonSize client = ClientRectSize();
    static const struct {
        const char16_t* word;
        int direction;
        bool edge;
    } kWords[] = {
        {u"left", QELVON_PAGE_LEFT, false},    {u"right", QELVON_PAGE_RIGHT, false},
        {u"up", QELVON_PAGE_UP, false},        {u"down", QELVON_PAGE_DOWN, false},
        {u"leftedge", QELVON_PAGE_LEFT, true}, {u"rightedge", QELVON_PAGE_RIGHT, true},
        {u"top", QELVON_PAGE_UP, true},        {u"bottom", QELVON_PAGE_DOWN, true},
    };
    for (const auto& w : kWords)
        if (dir == w.word) {
            PageView(w.direction, w.edge ? 0 : (w.direction < 2 ? client.cx : client.cy), w.edge);
            return;
        }
}

std::int32_t CQelvonCtrl::ScrollTo(std::int32_t flag, std::int32_t pos) {
    m_bThumbTracking = (flag >> 1) & 1;
    const bool vertical = flag & 1;
    QelvonScrollInfo bar = vertical ? m_vScrollInfo : m_hScrollInfo;
    const std::int32_t max_before = bar.max;
    if (vertical) {
        const std::int32_t offset = qelvon_clamp_int(static_cast<double>(m_nScrollY) - pos);
        m_nScrollY = pos;
        ScrollViewBy(0, offset);
    } else {
        const std::int32_t offset = qelvon_clamp_int(static_cast<double>(pos) - m_nScrollX);
        m_nScrollX = pos;
        ScrollViewBy(offset, 0);
    }
    bar.pos = pos;
    SetScrollBar(vertical, bar, true);
    return max_before;
}

// ---- Pictures and defaults ----

std::int32_t CQelvonCtrl::DeletePicture(std::int32_t n) {
    // The file a run reads is replaced once the run has returned; nothing is
    // deleted now.
    if (DeferWhileRunning([this, n] { DeletePicture(n); })) return 0;
    if (n < 1 || m_bTiff || m_nPictures <= 1 || n > m_nPictures || m_strFileName.empty()) return 0;
    // Deleting the picture shown takes its markups off with it.
    const bool shown = n == m_nPicture;
    const std::u16string copy = MakeTempFileName(u"tmp", u"cgm");
    if (copy.empty()) {
        log_report(1, "DeletePicture: no temporary file for the copy");
        return 0;
    }
    m_tempFiles.push_back(copy);
    const int r = cgm_scan_delete_picture(cvt_to_utf8(m_strFileName).c_str(), cvt_to_utf8(copy).c_str(), n);
    std::int32_t answer = 0;
    if (r == CGM_DELETE_OK || r == CGM_DELETE_LAST_PICTURE) {
        if (m_strModifiedFrom.empty()) m_strModifiedFrom = m_strFileName;
        RecordViewChange(m_strFileName, m_nPicture);
        // Each markup recorded as deleted in the same undo step, so Undo
        // brings back the picture and its markups together; the editor's
        // modified flag is cleared (nothing left to save beside the copy).
        if (shown) TakeOffAllMarkups();
        m_strFileName = copy;
        // The picture shown stays shown; when it was the one deleted, the
        // one before it (or the new first) is shown.
        if (m_nPicture > n || (m_nPicture == n && n > 1)) --m_nPicture;
        if (r == CGM_DELETE_LAST_PICTURE) m_nPicture = 0;
        answer = n;
    } else if (r == CGM_DELETE_NO_PICTURE) {
        m_nPicture = 0;
    } else {
        log_report(1, "DeletePicture: picture %d of \"%s\" could not be deleted (%d)", n,
                   cvt_to_utf8(m_strFileName).c_str(), r);
        return 0;
    }
    m_bBusy = 0;
    Redraw();
    m_bModified = true;
    return answer;
}

void qelvon_delete_printer_settings(const std::u16string& printer) {
    // Without a printer there is no subkey (and the settings key stays).
    if (printer.empty()) return;
    const std::u16string& settings = qelvon_app().registry_key();
    RegKey key;
    if (key.open(REG_ROOT_CURRENT_USER, settings, false) != REG_OK) return;
    key.close();
    reg_delete_tree(REG_ROOT_CURRENT_USER, settings + u"\\" + reg_printer_subkey(printer.c_str()));
}

void CQelvonCtrl::ResetDefaults() {
    CQelvonApp& app = qelvon_app();
    app.SetDefaultSettings();
    qelvon_delete_printer_settings(app.DefaultPrinterName);
}

// ---- The member handlers ----

bool CQelvonCtrl::AutomationMember(const com_member& member, bool put, com_args& args, com_variant* result,
                                   com_error_info* error, com_result* status) {
    *status = COM_S_OK;
    CQelvonApp& app = qelvon_app();
    auto arg = [&](std::size_t i) -> const com_variant& { return args[i]; };
    auto value = [&]() -> const com_variant& { return args.back(); };
    auto answer_string = [&](std::u16string s) { *result = com_variant::string(std::move(s)); };
    try {
        switch (member.dispid) {
            case ID_Viewport:
                if (put)
                    SetViewport(value().as_string());
                else
                    answer_string(GetViewport());
                return true;
            case ID_NumberObjects:
                *result = com_variant::i4(NumberObjects());
                return true;
            case ID_ToolbarMode:
                *result = com_variant::i4(app.Toolbar == 0 ? 0 : app.ToolbarDocked == 1 ? 2 : 1);
                return true;
            case ID_NumberMarkups:
                if (put) {
                    // Every markup freed; the history forgets its markup records.
                    if (m_pMarkupTool) {
                        m_pMarkupTool->DeleteAll();
                        if (m_pMarkupHost) m_pMarkupHost->DropHotspots();
                        m_pMarkupTool->modified = 0;
                        Redraw();
                    }
                } else {
                    std::int32_t count = 0;
                    const std::int32_t kind = CountMarkups(&count);
                    *result = com_variant::i4(m_pMarkupTool ? count + (kind >= 0 ? 1 : 0) : 0);
                }
                return true;
            case ID_LineColor:
            case ID_TextColor:
            case ID_FillColor:
            case ID_LineWidth:
            case ID_LineType:
            case ID_TextSize: {
                QelvonMarkupSettings& ms = app.MarkupSettings;
                std::int32_t* field = nullptr;
                std::uint32_t* colour = nullptr;
                if (member.dispid == ID_LineColor) colour = &ms.line_color;
                if (member.dispid == ID_TextColor) colour = &ms.text_color;
                if (member.dispid == ID_FillColor) colour = &ms.fill_color;
                if (member.dispid == ID_LineWidth) field = &ms.line_width;
                if (member.dispid == ID_LineType) field = &ms.line_type;
                if (member.dispid == ID_TextSize) field = &ms.text_size;
                if (put) {
                    if (colour) *colour = static_cast<std::uint32_t>(value().as_i4());
                    if (field) *field = value().as_i4();
                } else {
                    *result = com_variant::i4(colour ? static_cast<std::int32_t>(*colour) : *field);
                }
                return true;
            }
            case ID_PrintScale:
                if (put) {
                    m_nPrintScale = value().as_i4();
                } else {
                    // The per-printer values live under this control's
                    // settings key, whatever key was set before; a missing
                    // value is stored as 0.
                    reg_set_base_key(app.registry_key().c_str());
                    std::uint32_t stored = 0;
                    reg_get_dword(REG_ROOT_CURRENT_USER,
                                  reg_printer_subkey(app.DefaultPrinterName.c_str()).c_str(), u"PrintScale",
                                  &stored, 0, 1);
                    *result = com_variant::i4(print_scale_answer(stored));
                }
                return true;
            case ID_PictureRotation:
                if (put)
                    SetRotation(value().as_r4());
                else
                    *result = com_variant::r4(m_fRotation);
                return true;
            case ID_Mapping:
                if (put)
                    ApplyMapping(value().as_i4());
                else
                    *result = com_variant::i4(m_nMapping);
                return true;
            case ID_PrintSetup:
                *result = com_variant::boolean(false);
                return true;
            case ID_MarkupsModified:
                // Every change of the markups counts, not only those a host sees.
                *result = com_variant::boolean(MarkupsChanged());
                return true;
            case ID_SaveMarkups:
                // -1 deletes, above 0 saves (2: beside the document, without
                // the dialog) and 0 restores the markups; the answer says
                // whether it was done, so that a close can wait for it.
                *result = com_variant::boolean(EditMarkupFile(arg(0).as_i4()));
                return true;
            case ID_HighlightObject:
                *result = com_variant::boolean(HighlightObject(arg(0).as_string()));
                return true;
            case ID_Zoom:
                Zoom(arg(0).as_string());
                return true;
            case ID_Page:
                Page(arg(0).as_string());
                return true;
            case ID_ShowHideToolbar:
                OnShowHideToolbar();
                return true;
            case ID_Markup:
                SetMarkupTool(arg(0).as_i4());
                return true;
            case ID_PrintAt:
                m_nPrintScale = arg(2).as_i4();
                // With what the host's site asks of the print (its print
                // ticket). TRUE when the print was not sent, also without
                // the dialog, so that a host can tell a failed print.
                *result = com_variant::boolean(PrintForHost(arg(0).as_bool(), arg(1).as_r4()) != 0);
                return true;
            case ID_CopyTo:
                answer_string(CopyTo(arg(0).as_i4()));
                return true;
            case ID_Edit: {
                const std::int32_t action = arg(0).as_i4();
                if (action == 11)
                    CutMarkups();
                else if (action == 12)
                    PasteMarkups();
                else if (action == 13)
                    UndoMarkup();
                else if (action == 15)
                    DeleteSelectedMarkups();
                else if (action == 14)
                    CropToSelection();
                else
                    CopySelectionToClipboard();
                return true;
            }
            case ID_FileSaveAs:
                answer_string(SaveAs(arg(0).as_bool(), arg(1).as_bool(), arg(2).as_i4()));
                return true;
            case ID_Print:
                OnPrintDlg(false, 0.0f);
                return true;
            case ID_ScrollTo:
                *result = com_variant::i4(ScrollTo(arg(0).as_i4(), arg(1).as_i4()));
                return true;
            case ID_Dialogs: {
                const std::int32_t n = arg(0).as_i4();
                bool answer = true;
                switch (n) {
                    case 30:
                        answer = ShowColorManagement() != 0;
                        break;
                    case 31:
                        answer = ShowMeasurementSettings() != 0;
                        break;
                    case 33:
                        ShowPictureProperties();
                        break;
                    case 35:
                        TransformToHyperlink();
                        break;
                    case 36:
                        ShowLayers();
                        break;
                    case 37:
                        ShowNavigator();
                        break;
                    default:
                        break;
                }
                *result = com_variant::boolean(answer);
                return true;
            }
            case ID_ResetDefaults:
                ResetDefaults();
                return true;
            case ID_Option: {
                const std::int32_t index = arg(0).as_i4();
                std::int32_t* word = option_word(app, index);
                if (put) {
                    if (word) *word = value().as_i4();
                    Redraw();
                    m_bModified = true;
                } else {
                    *result = com_variant::i4(word && index != 6 ? *word : 0);
                }
                return true;
            }
            case ID_ObjectId:
                answer_string(ObjectIdAt(arg(0).as_i4()));
                return true;
            case ID_ConfigToolbar:
                if (!put) return false;
                // The toolbar is made again from the new list.
                m_strConfigToolbar = value().as_string();
                m_bModified = true;
                if (m_window) CreateToolbar();
                return true;
            case ID_ScrollPos:
                *result = com_variant::i4(arg(0).as_i4() ? m_nScrollY : m_nScrollX);
                return true;
            case ID_ZoomFactor:
                *result = com_variant::r4(static_cast<float>(m_dZoom));
                return true;
            case ID_PictureSize:
                answer_string(joined({std::fabs(m_extent.x1 - m_extent.x2) * m_dScale,
                                      std::fabs(m_extent.y1 - m_extent.y2) * m_dScale}));
                return true;
            case ID_DeletePicture:
                *result = com_variant::i4(DeletePicture(arg(0).as_i4()));
                return true;
            case ID_ClearAllHighlight:
                ClearAllHighlight();
                Redraw();
                return true;
            case ID_ObjectNameById: {
                const std::u16string& id = arg(0).as_string();
                if (id.empty() && NumberObjects() > 0) {
                    error->status = COM_E_FAIL;
                    *status = COM_E_FAIL;
                    return true;
                }
                answer_string(ObjectNameById(id));
                return true;
            }
            case ID_SaveMarkupsToFile:
                SaveMarkupsToFile(arg(0).as_i4() != 0, arg(1).as_string());
                return true;
            case ID_PictureExtent:
                answer_string(joined({m_extent.x1, m_extent.y1, m_extent.x2, m_extent.y2, m_dScale}));
                return true;
            case ID_Vdc: {
                double x, y;
                ClientPointToVdc(arg(0).as_i4(), arg(1).as_i4(), &x, &y);
                answer_string(joined({x, y}));
                return true;
            }
            case ID_Client: {
                const QelvonPoint p =
                    VdcPointToClient(static_cast<float>(arg(0).as_r8()), static_cast<float>(arg(1).as_r8()));
                answer_string(ascii(std::to_string(p.x) + " " + std::to_string(p.y)));
                return true;
            }
            case ID_About:
                ShowAboutBox();
                return true;
            default:
                return false;
        }
    } catch (const std::bad_alloc&) {
        error->status = COM_E_OUTOFMEMORY;
        *status = COM_E_OUTOFMEMORY;
        return true;
    }
}
