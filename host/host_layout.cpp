// The main frame's layout: Landscape and Portrait Tile, Cascade, Lock window
// functions, Add Guide and the colour options kept in step (timer 997).
#include "host/host_layout.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMdiArea>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "base/dara_log.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_composite.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_qelvon.h"
#include "platform/ui/ui_message.h"

std::vector<host_rect> host_tile_rects(int width, int height, int windows, bool landscape) {
    std::vector<host_rect> out;
    if (windows <= 0 || width <= 0 || height <= 0) return out;
    const int a = (landscape ? height : width) / windows;
    for (int i = 0; i < windows; ++i) {
        if (landscape)
            out.push_back({0, i * a, width, i * a + a});
        else
            out.push_back({i * a, 0, i * a + a, height});
    }
    return out;
}

float host_next_guide_position(const std::vector<float>& positions) {
    if (positions.empty()) return 0.5f;
    const float p = positions.back();
    return p + (1.0f - p) * 0.5f;
}

bool CMainFrame::OnLayoutCommand(int id) {
    switch (id) {
        case ID_LANDSCAPE_TILE:
            OnTile(true);
            return true;
        case ID_PORTRAIT_TILE:
            OnTile(false);
            return true;
        case ID_WINDOW_CASCADE:
            OnCascade();
            return true;
        case ID_LOCK_WINDOWS:
            OnLockWindowFunctions();
            return true;
        case ID_ADD_GUIDE:
            OnAddGuide();
            return true;
        case ID_GUIDE_SETTINGS:
            OnGuideSettings();
            return true;
        default:
            return false;
    }
}

void CMainFrame::OnTile(bool landscape) {
    mdi_->cascadeSubWindows();
    const int frame = mdi_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 1;
    const QSize area = mdi_->viewport()->size();
    // The file windows, then the composite window, one row (column) each.
    int windows = composite_frame ? 1 : 0;
    for (const VIEWINFO& v : view_list) windows += v.frame != nullptr;
    const std::vector<host_rect> rects =
        host_tile_rects(area.width() - frame, area.height() - frame, windows, landscape);
    std::size_t i = 0;
    for (VIEWINFO& v : view_list) {
        if (!v.frame || i >= rects.size()) continue;
        const host_rect& r = rects[i++];
        v.frame->showNormal();
        v.frame->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (!v.view) continue;
        const int mode = static_cast<int>(app_->orientation);
        if (landscape && mode == 0) v.view->rotation = host_rotate_left(v.view->rotation);
        if (!landscape && mode == 1) v.view->rotation = host_rotate_right(v.view->rotation);
        try {
            if (v.view->control().exists()) v.view->control().SetPictureRotation(v.view->rotation);
        } catch (const qelvon_call_error& e) {
            log_report(1, "lumbrelpro: %s\n", e.what());
        }
    }
    if (composite_frame && i < rects.size()) {
        const host_rect& r = rects[i];
        composite_frame->showNormal();
        composite_frame->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    app_->orientation = landscape ? 1 : 0;
    layout_mode = landscape ? 1 : 0;
    tiled_ = true;
    if (composite_view) {
        composite_view->RecalcSizes();
        composite_view->viewport()->update();
    }
}

void CMainFrame::OnCascade() {
    mdi_->cascadeSubWindows();
    for (VIEWINFO& v : view_list) {
        try {
            if (v.view && v.view->control().exists()) v.view->control().SetMapping(1);
        } catch (const qelvon_call_error& e) {
            log_report(1, "lumbrelpro: %s\n", e.what());
        }
    }
    layout_mode = 2;
    tiled_ = true;
}

void CMainFrame::Retile() {
    int windows = 0;
    for (const VIEWINFO& v : view_list) windows += v.frame != nullptr;
    if (!tiled_ || windows == 0) return;
    if (app_->orientation == 1)
        OnTile(true);
    else if (app_->orientation == 0)
        OnTile(false);
    else
        OnCascade();
}

void CMainFrame::OnLockWindowFunctions() {
    lock = !lock;
    for (VIEWINFO& v : view_list) {
        if (!v.view || !v.view->control().exists()) continue;
        try {
            v.view->scroll_x = v.view->control().GetScrollPos(0);
            v.view->scroll_y = v.view->control().GetScrollPos(1);
        } catch (const qelvon_call_error& e) {
            log_report(1, "lumbrelpro: %s\n", e.what());
        }
    }
}

void CMainFrame::OnAddGuide() {
    std::vector<float> positions;
    for (const GUIDE& g : guide_list) positions.push_back(g.position);
    GUIDE g;
    g.position = host_next_guide_position(positions);
    g.line_type = guide_line_type;
    g.color = guide_color;
    guide_list.push_back(g);
    RefreshAllViews();
}

void CMainFrame::OnColourTimer() {
    if (view_list.empty() || !view_list.front().view || !view_list.front().view->control().exists()) return;
    try {
        CQelvon1& first = view_list.front().view->control();
        const long mono = first.GetOption(2), media = first.GetOption(1), conv = first.GetOption(0);
        if (static_cast<std::uint32_t>(mono) == app_->mono &&
            static_cast<std::uint32_t>(media) == app_->media_color &&
            static_cast<std::uint32_t>(conv) == app_->color_conv)
            return;
        app_->mono = static_cast<std::uint32_t>(mono);
        app_->media_color = static_cast<std::uint32_t>(media);
        app_->color_conv = static_cast<std::uint32_t>(conv);
        for (VIEWINFO& v : view_list) {
            if (!v.view || !v.view->control().exists()) continue;
            CQelvon1& c = v.view->control();
            c.SetOption(2, mono);
            c.SetOption(1, media);
            c.SetOption(0, conv);
            v.frame->hide();
            v.frame->show();
            c.Refresh();
        }
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
    }
}

void CMainFrame::StartColourTimer() {
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("ColourTimer997"));
    QObject::connect(timer, &QTimer::timeout, this, [this] { OnColourTimer(); });
    timer->start(150);
}

// ---- Guide Settings ----

namespace {
host_dialog_runner g_runner = nullptr;
}

void host_set_dialog_runner(host_dialog_runner runner) {
    g_runner = runner;
}

CGuideSettingsDlg::CGuideSettingsDlg(std::uint32_t colour, int line_type, QWidget* parent)
    : QDialog(parent), colour_(colour) {
    setObjectName(QStringLiteral("GuideSettings"));
    setWindowTitle(QStringLiteral("Guide Settings"));
    auto* form = new QFormLayout(this);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("GuideColor"));
    button_->setFixedSize(60, 20);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { OnColor(); });
    form->addRow(QStringLiteral("Color"), button_);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("GuideLineType"));
    for (const char* t : {"Solid", "Dash", "Dot", "Dot Dash", "Dot Dot Dash"})
        combo_->addItem(QString::fromLatin1(t));
    combo_->setCurrentIndex(line_type >= 0 && line_type <= 4 ? line_type : 0);
    form->addRow(QStringLiteral("Line type"), combo_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    paint_button();
}

int CGuideSettingsDlg::line_type() const {
    return combo_->currentIndex() < 0 ? 0 : combo_->currentIndex();
}

void CGuideSettingsDlg::OnColor() {
    std::uint32_t c = colour_;
    if (!ui_choose_color(&c)) return;
    colour_ = c;
    paint_button();
}

void CGuideSettingsDlg::paint_button() {
    const QColor c(colour_ & 0xFF, (colour_ >> 8) & 0xFF, (colour_ >> 16) & 0xFF);
    button_->setStyleSheet(QStringLiteral("background-color: %1").arg(c.name()));
}

void CMainFrame::OnGuideSettings() {
    CGuideSettingsDlg dlg(guide_color, guide_line_type, this);
    const int answer = g_runner ? g_runner(&dlg) : dlg.exec();
    if (answer != QDialog::Accepted) return;
    guide_color = dlg.colour();
    guide_line_type = dlg.line_type();
}
