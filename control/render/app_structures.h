// The application-structure store: the layers and hotspot objects that a
// drawing run reports (WebCGM layers, graphic objects and paragraphs with
// their names, tips, links, view contexts and hit shapes), and what the mouse
// does with them: hover with highlight and screen tip, click, link menu,
// links followed, objects highlighted, hotspot outlines.
//
// No Qt here: what the store needs of its control (the view, the window's
// pixels, the settings, the menu, the document and the openers) comes through
// CAppStructuresSite, which the control implements over itself and a tool or a
// test over a raster context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/segment_hit.h"
#include "geometry/view_coords.h"
#include "platform/gdi/gdi.h"

struct apsInfo;

// Hit shape kinds.
enum : int {
    APS_SHAPE_RECTANGLE = 1,  // two corner points
    APS_SHAPE_ELLIPSE = 2,    // centre, then points whose largest distances are the radii
    APS_SHAPE_POLYGON = 3,    // closed polygon or text box
    APS_SHAPE_BEZIER = 4,     // start point and three points per curve
    APS_SHAPE_POLYLINE = 5,
};

// The link menu's commands: 32751 + index, the first 16 links.
constexpr int kLinkCommandFirst = 32751;
constexpr int kLinkCommandCount = 16;

struct CGrLink {
    std::u16string address, title, behaviour;
};

struct CGrShape {
    int kind = 0;
    std::vector<gdi_point> points;  // client pixels
    std::vector<float> vdc;         // a region's VDC pairs until the body converts them
    bool pending = false;           // still in VDC
    // A long polyline's or polygon's points (a long Bezier path's polygon, kept
    // in `flat`) in runs of kShapeRun segments, each run's box (left, top,
    // right, bottom), so that a hit test passes over the runs that cannot hold
    // the point. Made by IndexShape once the points are final; a shape without
    // them (or whose points changed count) is tested segment by segment.
    std::vector<gdi_rect> runs;
    std::vector<gdi_point> flat;  // a long Bezier path flattened, 16 steps a curve
};

constexpr std::size_t kShapeRun = 64;
// Makes the shape's runs (none for a short shape or another kind).
void IndexShape(CGrShape& shape);

class CGrObject {
public:
    CGrObject();
    virtual ~CGrObject() = default;

    int inheritance = 0;
    std::u16string type;  // "grobject" or "para"
    std::u16string id;
    std::u16string name;
    std::u16string content;
    std::vector<CGrLink> links;
    std::vector<CGrShape> shapes;
    std::u16string screen_tip;
    float view_context[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 (VDC)
    bool has_view_context = false;         // a view context arrived
    bool highlighted = false;              // drawn highlighted by HighlightObject
};

struct APSSTATE {
    int type = 0;  // 0 other structure, 1 graphic object or paragraph, 2 layer
    std::u16string name;
};
struct LAYERINFO {
    std::u16string name, description;
};
struct LAYERVIS {
    std::u16string name;
    int visible = 1;
};

struct QelvonMenuItem {
    std::u16string text;
    int command = 0;  // 0: not choosable
};

// What the store needs of its control.
class CAppStructuresSite {
public:
    virtual ~CAppStructuresSite() = default;
    // The view of this moment (conversions).
    virtual QelvonViewGeometry view_geometry() = 0;
    // The run's extent-out array (right, top, left, bottom).
    virtual void run_extent(double extent[4]) = 0;
    // The window's pixels to draw on; null when there is nothing to draw on.
    virtual gdi_dc* client_dc() = 0;
    virtual void release_client_dc(gdi_dc*) {}
    virtual int show_hotspots() = 0;
    virtual int implicit_regions() = 0;
    // The object selector: kind 0 none, 3 by id, 4 by name; id lower-case;
    // behaviour bits 1 view_context, 2 highlight, 4 highlight_all.
    virtual void object_selector(long* kind, std::u16string* id, long* behaviour) {
        *kind = 0;
        id->clear();
        *behaviour = 0;
    }
    // The link cursor (cursor resource 155) on the window.
    virtual void set_link_cursor() {}
    // Shows a menu at the client point; answers the chosen command or 0.
    virtual int track_menu(const std::vector<QelvonMenuItem>&, int /*x*/, int /*y*/) { return 0; }
    // The document path and the hosting page's address (empty outside a browser).
    virtual std::u16string document_path() = 0;
    virtual std::u16string page_url() { return std::u16string(); }
    // The current view goes to the view history; the address becomes the pending link.
    virtual void remember_view(const std::u16string& /*address*/) {}
    // Navigates the hosting browser; false when there is none.
    virtual bool navigate(const std::u16string& /*address*/, const std::u16string& /*frame*/) {
        return false;
    }
    // Opens the address outside a browser: the host's document opener when it
    // has one, else the platform's "open in its program". Answers 0 when it
    // was handed on.
    virtual int open_address(const std::u16string& address);
};

class CAppStructures {
public:
    explicit CAppStructures(CAppStructuresSite* site = nullptr);
    virtual ~CAppStructures();
    CAppStructures(const CAppStructures&) = delete;
    CAppStructures& operator=(const CAppStructures&) = delete;

    // Empties the store for a new interpretation (the layer visibility stays).
    void Reset(CAppStructuresSite* site);
    // The store the callbacks fill: set under the interpreter lock just before
    // a run that paints the window, and back to none after it (null: none).
    static void SetCurrent(CAppStructures* store);
    static CAppStructures* Current();

    CGrObject* TrackHover(CAppStructuresSite* site, gdi_point point);
    CGrObject* ClickObject(CAppStructuresSite* site, gdi_point point);
    void FollowLink(CAppStructuresSite* site, int link);
    void HighlightObject(CAppStructuresSite* site, long kind, const std::u16string& id, long behaviour);
    void AddObject(CGrObject* object);     // the store owns it
    void RemoveObject(CGrObject* object);  // taken out, not deleted (the caller owns it again)
    void DrawObject(CGrObject* object, CAppStructuresSite* site, bool highlight);
    void DrawAllObjects(CAppStructuresSite* site);
    bool HitTestObject(const CGrObject* object, CAppStructuresSite* site, int x, int y) const;
    void RestoreSavedBits(CAppStructuresSite* site);

    // Layer visibility kept across runs (the Layers dialog).
    void SetLayerVisible(const std::u16string& name, int visible);

    // The callbacks' work on this store.
    int OnStructure(apsInfo* info);
    int OnPoints(int kind, const int* points, int count);

    std::vector<APSSTATE> m_apsStack;
    std::vector<LAYERINFO> m_layers;
    std::vector<LAYERVIS> m_layerVis;
    float m_foundBox[4] = {0, 0, 0, 0};  // left, bottom, right, top (VDC)
    bool m_bFound = false;               // a view context was found
    std::vector<CGrObject*> m_objects;
    CGrObject* m_pCurrent = nullptr;
    CGrObject* m_pHover = nullptr;
    gdi_dc* m_bmpSaved = nullptr;  // a memory context holding the bits under the tip box
    CGrObject* m_pTip = nullptr;
    CAppStructuresSite* m_pCtrl = nullptr;
    gdi_rect m_rcSaved{0, 0, 0, 0};
    bool m_bMenuOpen = false;

private:
    void Unhover(CAppStructuresSite* site);
    void ShowTip(CAppStructuresSite* site, gdi_point point);
    void ConvertShapes(CGrObject* object);
    void DeleteSaved();
};

// The interpreter's structure callback and the geometry hook, on the current store.
int AppStructureCallback(apsInfo* info, void* device);
int AppStructurePointsCallback(int kind, const int* points, int count);

// The number of lines (split at '\n'); `out` the widest line and the tallest.
int MeasureMultilineText(gdi_dc* dc, const std::u16string& text, gdi_size* out);

// The behaviour a link takes from its fragment: the second value of the
// fragment's picture part ("pictid" or "pictseqno" with two arguments),
// empty when there is none.
std::u16string qelvon_fragment_link_behaviour(const std::u16string& fragment);
// The address a link opens: a '#'-only address behind the document path, a
// relative one behind the page (http or https) or the document's folder.
std::u16string qelvon_link_address(const std::u16string& address, const std::u16string& document,
                                   const std::u16string& page_url);
