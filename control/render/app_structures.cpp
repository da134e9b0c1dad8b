// The application-structure store: filled by the structure callbacks of a
// drawing run, served to the mouse (hover, click, links) and drawn as
// hotspot outlines and highlights.
#include "control/render/app_structures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "interpreter/front/dara_front.h"
#include "platform/shell/shell_open.h"

namespace {

CAppStructures* g_pAppStructures = nullptr;

constexpr gdi_color kOutline = gdi_rgb(255, 0, 0);
constexpr gdi_color kHighlight = gdi_rgb(0, 255, 255);
constexpr gdi_color kTipFill = gdi_rgb(255, 255, 200);
constexpr int kPointsLimit = 1 << 22;  // points of one shape

std::u16string text_of(const char16_t* t) {
    return t ? std::u16string(t) : std::u16string();
}

std::u16string lower(std::u16string s) {
    for (char16_t& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c = static_cast<char16_t>(c + 32);
    }
    return s;
}

std::int32_t clamp_int(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -1e9, 1e9));
}

// Even-odd test of a closed polygon at the point (pixel centres).
bool inside_alternate(const std::vector<gdi_point>& pts, double x, double y) {
    bool in = false;
    const std::size_t n = pts.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// The ellipse of a centre and points whose largest distances are the radii.
void ellipse_box(const std::vector<gdi_point>& p, gdi_rect* box) {
    std::int64_t rx = 0, ry = 0;
    for (std::size_t i = 1; i < p.size(); i++) {
        rx = std::max<std::int64_t>(rx, std::llabs(std::int64_t{p[i].x} - p[0].x));
        ry = std::max<std::int64_t>(ry, std::llabs(std::int64_t{p[i].y} - p[0].y));
    }
    box->left = clamp_int(static_cast<double>(p[0].x - rx));
    box->right = clamp_int(static_cast<double>(p[0].x + rx));
    box->top = clamp_int(static_cast<double>(p[0].y - ry));
    box->bottom = clamp_int(static_cast<double>(p[0].y + ry));
}

// A Bezier path flattened to a closed polygon (16 steps per curve).
std::vector<gdi_point> flatten_bezier(const std::vector<gdi_point>& p) {
    std::vector<gdi_point> out;
    if (p.empty()) return out;
    out.push_back(p[0]);
    for (std::size_t i = 0; i + 3 < p.size(); i += 3) {
        const gdi_point a = p[i], b = p[i + 1], c = p[i + 2], d = p[i + 3];
        for (int k = 1; k <= 16; k++) {
            const double t = k / 16.0, u = 1 - t;
            const double x = u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x;
            const double y = u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y;
            out.push_back(gdi_point{clamp_int(std::lround(x)), clamp_int(std::lround(y))});
        }
    }
    return out;
}

// The number of runs a shape of n points has (one for each kShapeRun segments).
std::size_t run_count(std::size_t n) {
    return n < 2 ? 0 : (n - 2) / kShapeRun + 1;
}

// Whether the runs are those of the points.
bool indexed(const std::vector<gdi_point>& p, const std::vector<gdi_rect>& runs) {
    return !runs.empty() && runs.size() == run_count(p.size());
}

// The boxes of the points' runs.
void make_runs(const std::vector<gdi_point>& p, std::vector<gdi_rect>& runs) {
    runs.reserve(run_count(p.size()));
    for (std::size_t from = 0; from + 1 < p.size(); from += kShapeRun) {
        const std::size_t to = std::min(from + kShapeRun, p.size() - 1);
        gdi_rect box{p[from].x, p[from].y, p[from].x, p[from].y};
        for (std::size_t i = from + 1; i <= to; i++) {
            box.left = std::min(box.left, p[i].x);
            box.right = std::max(box.right, p[i].x);
            box.top = std::min(box.top, p[i].y);
            box.bottom = std::max(box.bottom, p[i].y);
        }
        runs.push_back(box);
    }
}

// Whether the polyline's segments from..to (points from..to) hold the point.
bool segments_hit(const std::vector<gdi_point>& p, std::size_t from, std::size_t to, int x, int y) {
    for (std::size_t i = from; i < to; i++) {
        // The segment's box grown by the tolerance, in 64 bits: the points may lie at the ends of the
        // int range.
        const std::int64_t l = std::int64_t{std::min(p[i].x, p[i + 1].x)} - 5,
                           r = std::int64_t{std::max(p[i].x, p[i + 1].x)} + 5;
        const std::int64_t t = std::int64_t{std::min(p[i].y, p[i + 1].y)} - 5,
                           b = std::int64_t{std::max(p[i].y, p[i + 1].y)} + 5;
        if (x >= l && x <= r && y >= t && y <= b &&
            HitTestSegment(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, x, y, 10))
            return true;
    }
    return false;
}

bool polyline_hit(const std::vector<gdi_point>& p, const std::vector<gdi_rect>& runs, int x, int y) {
    if (!indexed(p, runs)) return segments_hit(p, 0, p.size() < 2 ? 0 : p.size() - 1, x, y);
    for (std::size_t k = 0; k < runs.size(); k++) {
        const gdi_rect& box = runs[k];
        if (x < std::int64_t{box.left} - 5 || x > std::int64_t{box.right} + 5 ||
            y < std::int64_t{box.top} - 5 || y > std::int64_t{box.bottom} + 5)
            continue;
        const std::size_t from = k * kShapeRun;
        if (segments_hit(p, from, std::min(from + kShapeRun, p.size() - 1), x, y)) return true;
    }
    return false;
}

// Even-odd test of a closed polygon with runs: a run whose points all lie
// above or below the point's row, or left of it, crosses nothing to its right.
bool polygon_hit(const std::vector<gdi_point>& p, const std::vector<gdi_rect>& runs, double x, double y) {
    if (!indexed(p, runs)) return inside_alternate(p, x, y);
    bool in = false;
    auto edge = [&](std::size_t i, std::size_t j) {
        const double xi = p[i].x, yi = p[i].y, xj = p[j].x, yj = p[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    };
    edge(p.size() - 1, 0);
    for (std::size_t k = 0; k < runs.size(); k++) {
        const gdi_rect& box = runs[k];
        if (y < box.top || y >= box.bottom || x >= box.right) continue;
        const std::size_t from = k * kShapeRun, to = std::min(from + kShapeRun, p.size() - 1);
        for (std::size_t i = from; i < to; i++) edge(i, i + 1);
    }
    return in;
}

// The number of points flatten_bezier makes of a path of n points.
std::size_t flat_count(std::size_t n) {
    return n == 0 ? 0 : 1 + 16 * ((n - 1) / 3);
}

bool shape_hit(const CGrShape& s, int x, int y) {
    const std::vector<gdi_point>& p = s.points;
    switch (s.kind) {
        case APS_SHAPE_POLYLINE:
            return polyline_hit(p, s.runs, x, y);
        case APS_SHAPE_RECTANGLE: {
            if (p.size() != 2) return false;
            const int l = std::min(p[0].x, p[1].x), r = std::max(p[0].x, p[1].x);
            const int t = std::min(p[0].y, p[1].y), b = std::max(p[0].y, p[1].y);
            return x >= l && x < r && y >= t && y < b;
        }
        case APS_SHAPE_ELLIPSE: {
            if (p.size() != 3) return false;
            gdi_rect box;
            ellipse_box(p, &box);
            const double rx = (box.right - box.left) / 2.0, ry = (box.bottom - box.top) / 2.0;
            if (!(rx > 0) || !(ry > 0)) return false;
            const double cx = box.left + rx, cy = box.top + ry;
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            return dx * dx + dy * dy <= 1.0;
        }
        case APS_SHAPE_BEZIER:
            if (p.size() < 3) return false;
            if (!s.flat.empty() && s.flat.size() == flat_count(p.size()))
                return polygon_hit(s.flat, s.runs, x + 0.5, y + 0.5);
            return inside_alternate(flatten_bezier(p), x + 0.5, y + 0.5);
        case APS_SHAPE_POLYGON:
            return p.size() > 2 && polygon_hit(p, s.runs, x + 0.5, y + 0.5);
        default:
            return false;
    }
}

void draw_shape(gdi_dc* dc, const CGrShape& s) {
    const std::vector<gdi_point>& p = s.points;
    if (p.empty()) return;
    const int n = static_cast<int>(std::min<std::size_t>(p.size(), kPointsLimit));
    switch (s.kind) {
        case APS_SHAPE_RECTANGLE:
            if (n >= 2) gdi_rectangle(dc, p[0].x, p[0].y, p[1].x, p[1].y);
            break;
        case APS_SHAPE_ELLIPSE: {
            if (n < 2) break;
            gdi_rect box;
            ellipse_box(p, &box);
            gdi_ellipse(dc, box.left, box.top, box.right, box.bottom);
            break;
        }
        case APS_SHAPE_BEZIER:
            gdi_poly_bezier(dc, p.data(), n - (n - 1) % 3);
            break;
        case APS_SHAPE_POLYLINE:
            gdi_polyline(dc, p.data(), n);
            break;
        default:
            gdi_polygon(dc, p.data(), n);
            break;
    }
}

// Split at '\n'.
std::vector<std::u16string> lines_of(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(u'\n', from);
        lines.push_back(text.substr(from, at == std::u16string::npos ? std::u16string::npos : at - from));
        if (at == std::u16string::npos) break;
        from = at + 1;
    }
    return lines;
}

gdi_obj tip_font(gdi_dc* dc) {
    FntLogFont lf{};
    const int dpi = std::max(1, gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY));
    lf.height = -static_cast<std::int32_t>(std::lround(10.0 * dpi / 72.0));
    const char16_t face[] = u"Arial";
    std::memcpy(lf.face_name, face, sizeof face);
    return gdi_create_font(&lf);
}

// Whether the address names its own place: a scheme ("http:", "mailto:"),
// "\\" or "://" within its first characters, a drive ("c:\"), or a root '/'.
bool absolute_address(const std::u16string& a) {
    const std::u16string head = a.substr(0, 10);
    if (head.find(u":\\\\") != std::u16string::npos || head.find(u"://") != std::u16string::npos) return true;
    if (a.size() >= 3 && a[1] == u':' && a[2] == u'\\') return true;
    if (!a.empty() && a[0] == u'/') return true;
    // A scheme of two or more letters, digits, '+', '-' or '.' before a colon.
    std::size_t i = 0;
    while (i < a.size() &&
           ((a[i] >= u'a' && a[i] <= u'z') || (a[i] >= u'A' && a[i] <= u'Z') ||
            (i > 0 && ((a[i] >= u'0' && a[i] <= u'9') || a[i] == u'+' || a[i] == u'-' || a[i] == u'.'))))
        i++;
    return i >= 2 && i < a.size() && a[i] == u':';
}

}  // namespace

// ---------------------------------------------------------------------------

CGrObject::CGrObject() {
    links.reserve(10);
    shapes.reserve(10);
}

int CAppStructuresSite::open_address(const std::u16string& address) {
    return shell_open(cvt_to_utf8(address)) == SHELL_OPEN_DONE ? 0 : 1;
}

CAppStructures::CAppStructures(CAppStructuresSite* site) : m_pCtrl(site) {}

CAppStructures::~CAppStructures() {
    if (g_pAppStructures == this) g_pAppStructures = nullptr;
    DeleteSaved();
    for (CGrObject* o : m_objects) delete o;
}

void CAppStructures::SetCurrent(CAppStructures* store) {
    g_pAppStructures = store;
}

CAppStructures* CAppStructures::Current() {
    return g_pAppStructures;
}

void CAppStructures::DeleteSaved() {
    if (m_bmpSaved) {
        gdi_obj bitmap = gdi_get_current_object(m_bmpSaved, GDI_OBJ_BITMAP);
        gdi_delete_dc(m_bmpSaved);
        if (bitmap) gdi_delete_object(bitmap);
        m_bmpSaved = nullptr;
    }
}

void CAppStructures::Reset(CAppStructuresSite* site) {
    if (site) m_pCtrl = site;
    DeleteSaved();
    std::fill(std::begin(m_foundBox), std::end(m_foundBox), 0.0f);
    m_bFound = false;
    m_rcSaved = gdi_rect{0, 0, 0, 0};
    m_pTip = m_pHover = m_pCurrent = nullptr;
    for (CGrObject* o : m_objects) delete o;
    m_objects.clear();
    m_layers.clear();
    m_apsStack.clear();
    m_bMenuOpen = false;
}

void CAppStructures::SetLayerVisible(const std::u16string& name, int visible) {
    for (LAYERVIS& v : m_layerVis)
        if (v.name == name) {
            v.visible = visible;
            return;
        }
    m_layerVis.push_back(LAYERVIS{name, visible});
}

void CAppStructures::AddObject(CGrObject* object) {
    if (!object) return;
    m_objects.push_back(object);
    m_pCurrent = object;
}

void CAppStructures::RemoveObject(CGrObject* object) {
    const auto at = std::find(m_objects.begin(), m_objects.end(), object);
    if (at == m_objects.end()) return;
    m_objects.erase(at);
    if (m_pCurrent == object) m_pCurrent = m_objects.empty() ? nullptr : m_objects.back();
    if (m_pHover == object) m_pHover = nullptr;
    if (m_pTip == object) m_pTip = nullptr;
}

void IndexShape(CGrShape& shape) {
    shape.runs.clear();
    shape.flat.clear();
    const std::vector<gdi_point>& p = shape.points;
    if (shape.kind == APS_SHAPE_BEZIER && flat_count(p.size()) > 2 * kShapeRun) {
        shape.flat = flatten_bezier(p);
        make_runs(shape.flat, shape.runs);
    } else if ((shape.kind == APS_SHAPE_POLYLINE || shape.kind == APS_SHAPE_POLYGON) &&
               p.size() > 2 * kShapeRun) {
        make_runs(p, shape.runs);
    }
}

void CAppStructures::ConvertShapes(CGrObject* object) {
    if (!m_pCtrl) return;
    const QelvonViewGeometry g = m_pCtrl->view_geometry();
    for (CGrShape& s : object->shapes) {
        if (!s.pending) continue;
        s.points.clear();
        s.points.reserve(s.vdc.size() / 2);
        for (std::size_t i = 0; i + 1 < s.vdc.size(); i += 2) {
            const QelvonClientPoint p = VdcToClient(g, s.vdc[i], s.vdc[i + 1]);
            s.points.push_back(gdi_point{p.x, p.y});
        }
        s.vdc.clear();
        s.vdc.shrink_to_fit();
        s.pending = false;
        IndexShape(s);
    }
}

int CAppStructures::OnStructure(apsInfo* info) {
    if (!info) return 0;
    CGrObject* last = m_objects.empty() ? nullptr : m_objects.back();
    switch (info->code) {
        case -1: {
            const std::u16string type = lower(text_of(info->word2.type_text));
            if (type == u"grobject" || type == u"para") {
                auto* o = new CGrObject;
                o->id = text_of(info->word1.id_text);
                o->type = type;
                o->inheritance = static_cast<int>(info->word3.inherit);
                AddObject(o);
                m_apsStack.push_back(
                    APSSTATE{1, m_apsStack.empty() ? std::u16string() : m_apsStack.back().name});
            } else if (type == u"layer") {
                m_layers.push_back(LAYERINFO{});
                m_apsStack.push_back(APSSTATE{2, std::u16string()});
            } else {
                m_apsStack.push_back(APSSTATE{0, std::u16string()});
            }
            return 0;
        }
        case 1: {
            if (!m_pCurrent) return 0;
            CGrShape s;
            s.kind = static_cast<int>(info->region_type);
            const long n = info->vdc_points ? std::clamp<long>(info->point_count, 0, kPointsLimit) : 0;
            s.vdc.assign(info->vdc_points, info->vdc_points + 2 * n);
            s.pending = true;
            m_pCurrent->shapes.push_back(std::move(s));
            return 0;
        }
        case 2:
            if (last) {
                std::memcpy(last->view_context, info->view, sizeof last->view_context);
                last->has_view_context = true;
            }
            return 0;
        case 3:
            if (last)
                last->links.push_back(
                    CGrLink{text_of(info->text[0]), text_of(info->text[1]), text_of(info->text[2])});
            return 0;
        case 4:
        case 5:
            if (!m_apsStack.empty() && m_apsStack.back().type == 2 && !m_layers.empty()) {
                if (info->code == 4) {
                    m_apsStack.back().name = text_of(info->text[0]);
                    m_layers.back().name = text_of(info->text[0]);
                } else {
                    m_layers.back().description = text_of(info->text[0]);
                }
            }
            return 0;
        case 6:
        case 7:
        case 8:
            if (last) {
                std::u16string& field = info->code == 6   ? last->screen_tip
                                        : info->code == 7 ? last->name
                                                          : last->content;
                field = text_of(info->text[0]);
            }
            return 0;
        case -2: {
            const std::u16string top = m_apsStack.empty() ? std::u16string() : m_apsStack.back().name;
            long visible = 1;
            for (const LAYERVIS& v : m_layerVis)
                if (v.name == top) {
                    visible = v.visible;
                    break;
                }
            info->word2.object_id = visible;
            if (!m_pCurrent || m_apsStack.empty() || m_apsStack.back().type != 1) return 0;
            CGrObject* o = m_pCurrent;
            if (o->shapes.empty() && m_pCtrl && m_pCtrl->implicit_regions())
                info->word1.geometry_hook = AppStructurePointsCallback;
            long kind = 0, behaviour = 0;
            std::u16string wanted;
            if (m_pCtrl) m_pCtrl->object_selector(&kind, &wanted, &behaviour);
            if ((behaviour & 1) && kind != 0 && lower(kind == 4 ? o->name : o->id) == wanted) {
                info->window_flag = 0;
                const float* v = o->view_context;
                if (!m_bFound && o->has_view_context && v[0] != v[2] && v[1] != v[3]) {
                    double ext[4] = {1, 1, 0, 0};
                    m_pCtrl->run_extent(ext);
                    const bool x_up = ext[0] > ext[2], y_up = ext[1] > ext[3];
                    m_foundBox[0] = x_up ? std::min(v[0], v[2]) : std::max(v[0], v[2]);
                    m_foundBox[2] = x_up ? std::max(v[0], v[2]) : std::min(v[0], v[2]);
                    m_foundBox[1] = y_up ? std::min(v[1], v[3]) : std::max(v[1], v[3]);
                    m_foundBox[3] = y_up ? std::max(v[1], v[3]) : std::min(v[1], v[3]);
                    m_bFound = true;
                }
            }
            ConvertShapes(o);
            return 0;
        }
        case -3:
            if (!m_apsStack.empty()) m_apsStack.pop_back();
            return 0;
        default:
            return 0;
    }
}

int CAppStructures::OnPoints(int kind, const int* points, int count) {
    if (m_objects.empty() || !points || count <= 0 || !m_pCtrl) return 0;
    const QelvonViewGeometry g = m_pCtrl->view_geometry();
    CGrShape s;
    s.kind = kind;
    const int n = std::min(count, kPointsLimit);
    s.points.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
        gdi_point p;
        DevicePointToClient(g, points[2 * i], points[2 * i + 1], &p.x, &p.y);
        s.points.push_back(p);
    }
    IndexShape(s);
    m_objects.back()->shapes.push_back(std::move(s));
    return 0;
}

int AppStructureCallback(apsInfo* info, void*) {
    return g_pAppStructures ? g_pAppStructures->OnStructure(info) : 0;
}

int AppStructurePointsCallback(int kind, const int* points, int count) {
    return g_pAppStructures ? g_pAppStructures->OnPoints(kind, points, count) : 0;
}

// ---- hits ----

bool CAppStructures::HitTestObject(const CGrObject* object, CAppStructuresSite*, int x, int y) const {
    if (!object) return false;
    for (const CGrShape& s : object->shapes)
        if (!s.pending && shape_hit(s, x, y)) return true;
    return false;
}

// ---- drawing ----

void CAppStructures::DrawObject(CGrObject* object, CAppStructuresSite* site, bool highlight) {
    if (!object || !site) return;
    gdi_dc* dc = site->client_dc();
    if (!dc) return;
    const int level = gdi_save_dc(dc);
    gdi_pen_desc pen{GDI_PEN_GEOMETRIC,
                     GDI_PS_SOLID,
                     GDI_CAP_ROUND,
                     GDI_JOIN_ROUND,
                     4,
                     highlight ? kHighlight : kOutline,
                     nullptr,
                     0};
    const gdi_obj p = gdi_ext_create_pen(&pen);
    const gdi_obj b = gdi_create_hollow_brush();
    gdi_select_object(dc, p);
    gdi_select_object(dc, b);
    gdi_set_rop2(dc, highlight ? GDI_R2_XORPEN : GDI_R2_COPYPEN);
    for (const CGrShape& s : object->shapes)
        if (!s.pending) draw_shape(dc, s);
    gdi_restore_dc(dc, level);
    gdi_delete_object(p);
    gdi_delete_object(b);
    site->release_client_dc(dc);
}

void CAppStructures::DrawAllObjects(CAppStructuresSite* site) {
    for (CGrObject* o : m_objects) DrawObject(o, site, false);
}

void CAppStructures::RestoreSavedBits(CAppStructuresSite* site) {
    const gdi_rect r = m_rcSaved;
    if ((r.left | r.top | r.right | r.bottom) != 0 && m_bmpSaved && site) {
        if (gdi_dc* dc = site->client_dc()) {
            gdi_bit_blt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, m_bmpSaved, 0, 0, GDI_SRCCOPY);
            site->release_client_dc(dc);
        }
    }
    m_rcSaved = gdi_rect{0, 0, 0, 0};
    m_pTip = nullptr;
}

int MeasureMultilineText(gdi_dc* dc, const std::u16string& text, gdi_size* out) {
    const std::vector<std::u16string> lines = lines_of(text);
    gdi_size most{0, 0};
    for (const std::u16string& l : lines) {
        gdi_size s{0, 0};
        if (dc)
            gdi_get_text_extent(dc, l.c_str(),
                                static_cast<int>(std::min<std::size_t>(l.size(), GDI_MAX_TEXT)), nullptr, &s);
        most.cx = std::max(most.cx, s.cx);
        most.cy = std::max(most.cy, s.cy);
    }
    if (out) *out = most;
    return static_cast<int>(lines.size());
}

// The hover highlight is an XOR, so an object already drawn highlighted by
// HighlightObject gets none: a second XOR would take its highlight away.
void CAppStructures::Unhover(CAppStructuresSite* site) {
    if (m_pHover && !m_pHover->highlighted && site && !site->show_hotspots())
        DrawObject(m_pHover, site, true);
    RestoreSavedBits(site);
    m_pHover = nullptr;
}

void CAppStructures::ShowTip(CAppStructuresSite* site, gdi_point pt) {
    gdi_dc* dc = site->client_dc();
    if (!dc) return;
    const int level = gdi_save_dc(dc);
    const gdi_obj font = tip_font(dc);
    gdi_select_object(dc, font);
    gdi_size size{0, 0};
    const std::vector<std::u16string> lines = lines_of(m_pHover->screen_tip);
    const int count = MeasureMultilineText(dc, m_pHover->screen_tip, &size);
    const gdi_rect box{pt.x, pt.y + 20, pt.x + size.cx + 12, pt.y + 22 + count * size.cy};
    // The bits under the box, kept for their return.
    DeleteSaved();
    m_bmpSaved = gdi_create_compatible_dc(dc);
    const int w = box.right - box.left, h = box.bottom - box.top;
    if (m_bmpSaved && w > 0 && h > 0) {
        const gdi_obj bits = gdi_create_compatible_bitmap(dc, w, h);
        gdi_select_object(m_bmpSaved, bits);
        gdi_bit_blt(m_bmpSaved, 0, 0, w, h, dc, box.left, box.top, GDI_SRCCOPY);
        m_rcSaved = box;
        m_pTip = m_pHover;
    }
    if (!m_pHover->highlighted && !site->show_hotspots()) DrawObject(m_pHover, site, true);
    const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 1, gdi_rgb(0, 0, 0));
    const gdi_obj fill = gdi_create_solid_brush(kTipFill);
    gdi_select_object(dc, pen);
    gdi_select_object(dc, fill);
    gdi_set_rop2(dc, GDI_R2_COPYPEN);
    gdi_rectangle(dc, box.left, box.top, box.right, box.bottom);
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
    gdi_set_text_align(dc, GDI_TA_LEFT | GDI_TA_TOP);
    for (std::size_t i = 0; i < lines.size(); i++)
        gdi_ext_text_out(dc, pt.x + 6, pt.y + 21 + static_cast<int>(i) * size.cy, 0, nullptr,
                         lines[i].c_str(),
                         static_cast<int>(std::min<std::size_t>(lines[i].size(), GDI_MAX_TEXT)), nullptr);
    gdi_restore_dc(dc, level);
    gdi_delete_object(font);
    gdi_delete_object(pen);
    gdi_delete_object(fill);
    site->release_client_dc(dc);
}

CGrObject* CAppStructures::TrackHover(CAppStructuresSite* site, gdi_point pt) {
    if (m_pHover && !m_bMenuOpen && !HitTestObject(m_pHover, site, pt.x, pt.y)) Unhover(site);
    CGrObject* hit = nullptr;
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        if (HitTestObject(*it, site, pt.x, pt.y)) {
            hit = *it;
            break;
        }
    if (!hit) return m_pHover;
    if (hit == m_pHover) return hit;
    if (m_pHover) Unhover(site);
    m_pHover = hit;
    if (!hit->screen_tip.empty()) {
        ShowTip(site, pt);
    } else if (!hit->highlighted && site && !site->show_hotspots()) {
        DrawObject(hit, site, true);
    }
    return hit;
}

CGrObject* CAppStructures::ClickObject(CAppStructuresSite* site, gdi_point pt) {
    CGrObject* o = m_pHover;
    if (!o) return nullptr;
    if (!HitTestObject(o, site, pt.x, pt.y)) {
        RestoreSavedBits(site);
        m_pHover = nullptr;
        return nullptr;
    }
    if (o->links.empty()) return o;
    if (o->links.size() == 1) {
        if (site) site->set_link_cursor();
        FollowLink(site, 0);
        m_rcSaved = gdi_rect{0, 0, 0, 0};
        return o;
    }
    RestoreSavedBits(site);
    std::vector<QelvonMenuItem> items;
    items.push_back(QelvonMenuItem{o->screen_tip, 0});
    const int n = static_cast<int>(std::min<std::size_t>(o->links.size(), kLinkCommandCount));
    for (int i = 0; i < n; i++)
        items.push_back(QelvonMenuItem{o->links[static_cast<std::size_t>(i)].title, kLinkCommandFirst + i});
    m_bMenuOpen = true;
    const int chosen = site ? site->track_menu(items, pt.x, pt.y) : 0;
    if (chosen >= kLinkCommandFirst && chosen < kLinkCommandFirst + n)
        FollowLink(site, chosen - kLinkCommandFirst);
    return o;
}

void CAppStructures::FollowLink(CAppStructuresSite* site, int index) {
    m_bMenuOpen = false;
    CGrObject* o = m_pHover;
    if (!o) return;
    if (o->links.empty() || index < 0 || static_cast<std::size_t>(index) >= o->links.size()) {
        Unhover(site);
        return;
    }
    CGrLink& link = o->links[static_cast<std::size_t>(index)];
    if (link.address.empty()) {
        m_pHover = nullptr;
        return;
    }
    const std::size_t hash = link.address.find(u'#');
    if (link.behaviour.empty() && hash != std::u16string::npos)
        link.behaviour = qelvon_fragment_link_behaviour(link.address.substr(hash + 1));
    std::u16string frame = link.behaviour == u"_replace" ? std::u16string(u"_self") : link.behaviour;
    const std::u16string document = site ? site->document_path() : std::u16string();
    std::u16string address = qelvon_link_address(link.address, document, site ? site->page_url() : u"");
    if (site) site->remember_view(address);
    // The fragment stays pending for the next load; the opener gets the file.
    const std::size_t mark = address.find(u'#');
    const std::size_t dot = address.rfind(u'.');
    std::u16string target = address;
    if (mark != std::u16string::npos && (dot == std::u16string::npos || mark > dot))
        target = address.substr(0, mark);
    if (site && !site->navigate(target, frame)) site->open_address(target);
    m_pHover = nullptr;
}

void CAppStructures::HighlightObject(CAppStructuresSite* site, long kind, const std::u16string& id,
                                     long behaviour) {
    if (!site) return;
    for (CGrObject* o : m_objects) {
        if (lower(kind == 4 ? o->name : o->id) != id) continue;
        // Drawn once: an object highlighted already, or hovered with its
        // hover highlight on, keeps the highlight it shows.
        const bool hover_drawn = o == m_pHover && !site->show_hotspots();
        if (!o->highlighted && !hover_drawn) DrawObject(o, site, true);
        o->highlighted = true;
        if (behaviour != 4) break;
    }
}

// ---- links ----

std::u16string qelvon_fragment_link_behaviour(const std::u16string& fragment) {
    std::u16string f = lower(fragment);
    std::size_t at = f.find(u"pictid");
    std::size_t skip = 6;
    if (at == std::u16string::npos) {
        at = f.find(u"pictseqno");
        skip = 9;
    }
    if (at == std::u16string::npos) return std::u16string();
    std::size_t i = at + skip;
    while (i < f.size() && (f[i] == u' ' || f[i] == u'\t')) i++;
    if (i >= f.size() || f[i] != u'(') return std::u16string();
    // The first argument runs to the first ',' (or ')'); the second to the next ')'.
    const std::size_t comma = f.find(u',', i);
    const std::size_t close = f.find(u')', i);
    if (comma == std::u16string::npos || (close != std::u16string::npos && close < comma))
        return std::u16string();
    std::size_t from = comma + 1;
    const std::size_t end = f.find(u')', from);
    std::u16string second =
        fragment.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
    while (!second.empty() && (second.front() == u' ' || second.front() == u'\t')) second.erase(0, 1);
    while (!second.empty() && (second.back() == u' ' || second.back() == u'\t')) second.pop_back();
    return second;
}

std::u16string qelvon_link_address(const std::u16string& address, const std::u16string& document,
                                   const std::u16string& page_url) {
    std::u16string a = address;
    if (!a.empty() && a[0] == u'#') return document + a;
    if (absolute_address(a)) return a;
    const std::u16string lp = lower(page_url.substr(0, 8));
    std::u16string base =
        (lp.rfind(u"http://", 0) == 0 || lp.rfind(u"https://", 0) == 0) ? page_url : document;
    std::size_t cut = base.rfind(u'/');
    if (cut == std::u16string::npos) cut = base.rfind(u'\\');
    base = cut == std::u16string::npos ? std::u16string() : base.substr(0, cut + 1);
    return base + a;
}
