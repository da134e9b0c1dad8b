// Scripted mouse gestures for the editor tests: a 1000 x 800 client area on
// the fake host, and a runner of press, move, release, double-click and
// right-button steps with their key flags.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "markups/editor/markup_tool.h"
#include "markups/testing/fake_host.h"

enum class Ev { Down, Move, Up, DblClk, Right };

struct Step {
    Ev ev;
    int x, y;
    unsigned flags = 0;
};

constexpr unsigned L = kMarkupKeyLButton;
constexpr unsigned S = kMarkupKeyShift;

// Runs the steps; answers the right button's result of the last Right step (-1 without one).
inline int RunScript(CMarkupTool& tool, MarkupHost& host, const std::vector<Step>& steps) {
    int right = -1;
    for (const Step& s : steps) {
        const gdi_point p{s.x, s.y};
        switch (s.ev) {
            case Ev::Down:
                tool.OnLButtonDown(host, s.flags | L, p);
                break;
            case Ev::Move:
                tool.OnMouseMove(host, s.flags, p);
                break;
            case Ev::Up:
                tool.OnLButtonUp(host, s.flags, p);
                break;
            case Ev::DblClk:
                tool.OnLButtonDblClk(host, s.flags | L, p);
                break;
            case Ev::Right:
                right = tool.OnRButtonDown(host, s.flags, p);
                break;
        }
    }
    return right;
}

// A press, moves with the button held and the release at the last point.
inline std::vector<Step> Drag(std::initializer_list<gdi_point> points, unsigned flags = 0) {
    std::vector<Step> steps;
    const gdi_point* p = points.begin();
    steps.push_back({Ev::Down, p->x, p->y, flags});
    for (++p; p != points.end(); ++p) steps.push_back({Ev::Move, p->x, p->y, flags | L});
    const gdi_point last = *(points.end() - 1);
    steps.push_back({Ev::Up, last.x, last.y, flags});
    return steps;
}

// A click: press and release at one point.
inline std::vector<Step> Click(int x, int y, unsigned flags = 0) {
    return {{Ev::Down, x, y, flags}, {Ev::Up, x, y, flags}};
}

struct EditorFixture : ::testing::Test {
    // 1000 x 800 pixels showing (0, 0) .. (1000, 800): a unit a pixel, y up, 1 mm a unit.
    FakeMarkupHost host{1000, 800};
    std::unique_ptr<CMarkupTool> tool = std::make_unique<CMarkupTool>(&host);

    void TearDown() override { tool.reset(); }

    int Run(const std::vector<Step>& steps) { return RunScript(*tool, host, steps); }

    // A filled rectangle markup between two client points, added through the editor.
    CMarkupObj* AddRect(gdi_point a, gdi_point b, int shape = CMarkupRectObj::kRectangle) {
        auto r = std::make_unique<CMarkupRectObj>(host.ClientToVdc(a));
        const MarkupPoint v = host.ClientToVdc(b);
        r->x1 = v.x;
        r->y1 = v.y;
        r->shape = shape;
        r->fill_flags = kFillOn;
        r->NormalizeRect();
        host.undo->CheckPoint();
        return tool->AddMarkup(host, std::move(r));
    }

    // The size of the newest group, closed first.
    int NewestGroup() {
        host.undo->CloseGroup();
        return host.undo->GroupSizes().empty() ? 0 : host.undo->GroupSizes().back();
    }

    std::vector<CMarkupObj*> List() const {
        std::vector<CMarkupObj*> out;
        for (const auto& m : tool->markups) out.push_back(m.get());
        return out;
    }
};
