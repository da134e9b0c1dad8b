// The control's side of the hotspot objects: hover and click reports, the
// link menu's commands and the automation members that ask the
// application-structure store about its objects.
#include "control/object/qelvon_ctrl.h"
#include "control/document/qelvon_structures.h"
#include "control/view/qelvon_view_rules.h"
#include "control/render/app_structures.h"
#include "geometry/view_coords.h"

bool CQelvonCtrl::HoverObject(QelvonPoint p, std::u16string* id, std::u16string* name) {
    if (!m_pAppStructures) return false;
    const CGrObject* o = m_pAppStructures->TrackHover(m_pStructureSite, {p.x, p.y});
    // The highlight and the tip are drawn on the window's pixels.
    ShowWindowPixels();
    if (!o) return false;
    if (m_pBrowser && !o->links.empty() && !o->links.front().address.empty())
        m_pBrowser->set_status_text(o->links.front().address);
    *id = o->id;
    *name = o->name;
    return true;
}

bool CQelvonCtrl::ClickAt(QelvonPoint p, std::u16string* id, std::u16string* name) {
    if (!m_pAppStructures) return false;
    const CGrObject* o = m_pAppStructures->ClickObject(m_pStructureSite, {p.x, p.y});
    ShowWindowPixels();
    if (!o) return false;
    *id = o->id;
    *name = o->name;
    return true;
}

void CQelvonCtrl::OnLinkMenuCommand(std::int32_t id) {
    if (id < kLinkCommandFirst || id >= kLinkCommandFirst + kLinkCommandCount || !m_pAppStructures) return;
    m_pAppStructures->FollowLink(m_pStructureSite, id - kLinkCommandFirst);
}

std::int32_t CQelvonCtrl::NumberObjects() const {
    return m_pAppStructures ? static_cast<std::int32_t>(m_pAppStructures->m_objects.size()) : 0;
}

std::u16string CQelvonCtrl::ObjectIdAt(std::int32_t position) const {
    if (!m_pAppStructures || position < 0 ||
        static_cast<std::size_t>(position) >= m_pAppStructures->m_objects.size())
        return {};
    const CGrObject* o = m_pAppStructures->m_objects[static_cast<std::size_t>(position)];
    return o ? o->id : std::u16string();
}

std::u16string CQelvonCtrl::ObjectNameById(const std::u16string& id) const {
    if (!m_pAppStructures) return {};
    for (const CGrObject* o : m_pAppStructures->m_objects)
        if (o && o->id == id) return o->name;
    return {};
}

bool CQelvonCtrl::HighlightObject(const std::u16string& id) {
    const std::int32_t before = m_objectSel.kind;
    ParseFragment(id, &m_pictureSel, &m_objectSel);
    if (m_objectSel.kind != QELVON_OBJSEL_NONE && m_pAppStructures && m_dcWindow) {
        m_pAppStructures->HighlightObject(m_pStructureSite, m_objectSel.kind, m_objectSel.id,
                                          m_objectSel.behaviour);
        // Drawn on the window's pixels, which the next paint shows; each run
        // highlights the selected object again while the selector holds it.
        if (m_window) m_window->update();
    }
    if (before != QELVON_OBJSEL_NONE) m_objectSel.kind = QELVON_OBJSEL_NONE;
    return true;
}

void CQelvonCtrl::ClearAllHighlight() {
    m_objectSel.kind = QELVON_OBJSEL_NONE;
}

QelvonPoint CQelvonCtrl::VdcPointToClient(float x, float y) const {
    QelvonPoint p;
    VdcToClient(&p, x, y);
    return p;
}
