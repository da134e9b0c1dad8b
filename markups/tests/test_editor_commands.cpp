// The editor's commands on the fake host with a scripted dialog service:
// the clipboard, deletion, texts and stamps, the formation top, the double
// click's dialogs and hyperlinks with their hotspots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/archive/markup_list.h"
#include "markups/markup_clipboard.h"
#include "markups/markup_dialog_rules.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/scripted_dialogs.h"
#include "markups/tests/editor_script.h"
#include "platform/emf/emf_reader.h"
#include "platform/ui/ui_message.h"
#include "tests/support/tmpdir.h"

namespace {

struct CommandFixture : EditorFixture {
    ScriptedMarkupDialogs dialogs;
    void SetUp() override { host.dialogs = &dialogs; }

    // The top-left corner of a markup in client pixels.
    gdi_point TopLeft(const CMarkupObj* m) {
        const gdi_point a = host.VdcToClient(m->x0, m->y0), b = host.VdcToClient(m->x1, m->y1);
        return {std::min(a.x, b.x), std::min(a.y, b.y)};
    }
};

// markupdump's listing of a file of bytes.
std::string Dump(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string out;
    FILE* p = popen((std::string(LUMBREL_MARKUPDUMP) + " '" + path + "' 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(CommandFixture, CopyAndThreePastes) {
    CMarkupObj* a = AddRect({100, 100}, {200, 150});
    CMarkupObj* b = AddRect({300, 120}, {340, 200});
    CMarkupObj* c = AddRect({50, 400}, {80, 420}, CMarkupRectObj::kLine);
    EXPECT_EQ(tool->Copy(host), 0);  // nothing selected
    for (CMarkupObj* m : {a, b, c}) tool->Select(host, m);
    ASSERT_EQ(tool->Copy(host), 1);

    // The clipboard carries exactly the archive of the three markups.
    ASSERT_TRUE(host.ClipboardHas(kMarkupClipboardMime));
    MarkupList copied;
    const std::vector<std::uint8_t> bytes = host.ClipboardData(kMarkupClipboardMime);
    ReadMarkupBytes(bytes.data(), bytes.size(), copied, &host);
    ASSERT_EQ(copied.size(), 3u);
    MarkupList originals;
    for (CMarkupObj* m : {a, b, c}) originals.push_back(m->Clone());
    EXPECT_EQ(WriteMarkupBytes(copied, &host), bytes);
    EXPECT_EQ(WriteMarkupBytes(originals, &host), bytes);
    TestDir dir;
    const std::string listing = Dump(dir.file("clipboard.mrk"), bytes);
    EXPECT_EQ(listing.rfind("3 markups\n", 0), 0u) << listing;
    EXPECT_EQ(listing, Dump(dir.file("originals.mrk"), WriteMarkupBytes(originals, &host)));

    for (int paste = 1; paste <= 3; ++paste) {
        tool->Paste(host);
        ASSERT_EQ(tool->markups.size(), 3u + 3u * paste);
        ASSERT_EQ(tool->selection.size(), 3u);
        // Each paste 5 mm further right and 5 mm further down, the three kept together.
        for (int i = 0; i < 3; ++i) {
            const CMarkupObj* o = tool->markups[i].get();
            const CMarkupObj* p = tool->selection[i];
            EXPECT_EQ(p, tool->markups[3 * paste + i].get());
            EXPECT_FLOAT_EQ(p->x0, o->x0 + 5.0f * paste);
            EXPECT_FLOAT_EQ(p->y0, o->y0 - 5.0f * paste);
            EXPECT_FLOAT_EQ(p->x1, o->x1 + 5.0f * paste);
        }
    }
    EXPECT_EQ(tool->modified, 1);
    EXPECT_EQ(NewestGroup(), 3);  // one paste, one group of three added-records
}

TEST_F(CommandFixture, PasteIntoAnotherEditor) {
    CMarkupObj* a = AddRect({300, 300}, {400, 350});
    CMarkupObj* b = AddRect({420, 310}, {440, 330});
    tool->Select(host, a);
    tool->Select(host, b);
    ASSERT_EQ(tool->Copy(host), 1);

    FakeMarkupHost other(1000, 800);
    other.clipboard = &host.own_clipboard;  // one clipboard for the process
    CMarkupTool second(&other);
    second.Paste(other);
    ASSERT_EQ(second.markups.size(), 2u);
    // No copy anchor here: the first markup's top-left lands 20 pixels from
    // the client corner, plus the running 5 mm (5 pixels).
    EXPECT_EQ(TopLeft(second.markups[0].get()).x, 25);
    EXPECT_EQ(TopLeft(second.markups[0].get()).y, 25);
    EXPECT_EQ(TopLeft(second.markups[1].get()).x - TopLeft(second.markups[0].get()).x, 120);
    second.Paste(other);
    EXPECT_EQ(TopLeft(second.markups[2].get()).x, 30);
}

TEST_F(CommandFixture, DamagedPayloadAddsNothing) {
    CMarkupObj* a = AddRect({100, 100}, {200, 150});
    CMarkupObj* b = AddRect({300, 100}, {400, 150});
    tool->Select(host, a);
    tool->Select(host, b);
    ASSERT_EQ(tool->Copy(host), 1);
    const std::vector<std::uint8_t> good = host.ClipboardData(kMarkupClipboardMime);

    // Cut inside the second markup: the first, already read, is not kept either.
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 6);
    host.own_clipboard[kMarkupClipboardMime] = cut;
    tool->Select(host, a);
    tool->Paste(host);
    EXPECT_EQ(tool->markups.size(), 2u);
    EXPECT_TRUE(tool->selection.empty());

    // A null entry is refused.
    std::vector<std::uint8_t> with_null = {1, 0, 0, 0, 0, 0};
    host.own_clipboard[kMarkupClipboardMime] = with_null;
    tool->Paste(host);
    EXPECT_EQ(tool->markups.size(), 2u);

    // A payload longer than its archive (a block grown 4096 at a time): the rest is ignored.
    std::vector<std::uint8_t> padded = good;
    padded.resize(4096, 0xCD);
    host.own_clipboard[kMarkupClipboardMime] = padded;
    tool->Paste(host);
    EXPECT_EQ(tool->markups.size(), 4u);
}

TEST_F(CommandFixture, CutThenUndo) {
    CMarkupObj* a = AddRect({100, 100}, {200, 150});
    CMarkupObj* b = AddRect({300, 100}, {400, 150});
    AddRect({500, 100}, {600, 150});
    tool->Select(host, a);
    tool->Select(host, b);
    tool->Cut(host);
    EXPECT_EQ(tool->markups.size(), 1u);
    EXPECT_TRUE(tool->selection.empty());
    ASSERT_TRUE(host.ClipboardHas(kMarkupClipboardMime));
    tool->Undo(host);
    ASSERT_EQ(tool->markups.size(), 3u);
    EXPECT_EQ(tool->markups[0].get(), a);
    EXPECT_EQ(tool->markups[1].get(), b);
    // The cut markups paste back too.
    tool->Paste(host);
    EXPECT_EQ(tool->markups.size(), 5u);
}

TEST_F(CommandFixture, StampText) {
    struct Case {
        int date, time;
        const char16_t* text;
    } cases[] = {
        {1, 1, u"Approved 07/03/2009 14:05:09"},
        {1, 0, u"Approved 07/03/2009"},
        {0, 1, u"Approved 14:05:09"},
        {0, 0, u"Approved"},
    };
    host.settings.stamp_font.height = 32;  // 24 points at 96 dpi
    for (const Case& c : cases) {
        dialogs.stamp = [&](MarkupTextStampValues& v, std::u16string&) {
            EXPECT_EQ(v.size, u"24");
            v.stamp = u"Approved";
            v.size = u"18";
            v.date = c.date;
            v.time = c.time;
            v.outline = 1;
            return true;
        };
        ASSERT_EQ(tool->NewTextStamp(host), 1);
        auto* t = dynamic_cast<CMarkupTextObj*>(tool->pending.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->text, c.text);
        EXPECT_EQ(t->flags, 1 | c.date * 2 | c.time * 4);
        EXPECT_EQ(t->font_size, 18);
        EXPECT_GT(t->x1, t->x0);
        EXPECT_LT(t->y1, t->y0);
        EXPECT_EQ(host.settings.stamp_font.height, 24);  // 18 points at 96 dpi
        host.settings.stamp_font.height = 32;
    }
    EXPECT_EQ(CMarkupTool::current_stamp, u"Approved");
    // Cancelled: no pending text.
    dialogs.stamp = nullptr;
    tool->pending.reset();
    EXPECT_EQ(tool->NewTextStamp(host), 0);
    EXPECT_EQ(tool->pending, nullptr);
}

TEST_F(CommandFixture, TextMargin) {
    const float half = 12 / 72.0f * 25.4f * 0.5f;  // 12 points at 1 mm a unit
    struct Case {
        int background, outline;
        float margin;
    } cases[] = {{0, 0, 0.0f}, {1, 0, half}, {0, 1, half}, {1, 1, half}};
    for (const Case& c : cases) {
        dialogs.text = [&](MarkupTextValues& v) {
            v.text = u"Casing shoe";
            v.size = u"12";
            v.background = c.background;
            v.outline = c.outline;
            return true;
        };
        ASSERT_EQ(tool->NewText(host), 1);
        auto* t = static_cast<CMarkupTextObj*>(tool->pending.get());
        EXPECT_NEAR(t->margin, c.margin, 1e-4);
        const MarkupExtent e = t->MeasureOnClient(host);
        EXPECT_NEAR(t->x1 - t->x0, e.width + 2 * c.margin, 1e-3);
        EXPECT_NEAR(t->y0 - t->y1, e.height + 2 * c.margin, 1e-3);
        EXPECT_EQ(host.settings.text_background, c.background);
    }
    // A size that is no number keeps the size the text had.
    dialogs.text = [](MarkupTextValues& v) {
        v.size = u"big";
        return true;
    };
    ASSERT_EQ(tool->EditText(host, static_cast<CMarkupTextObj*>(tool->pending.get())), 1);
    EXPECT_EQ(static_cast<CMarkupTextObj*>(tool->pending.get())->font_size, 12);
    EXPECT_EQ(host.settings.text_size, 12);
    // An empty text leaves nothing pending.
    dialogs.text = [](MarkupTextValues& v) {
        v.text.clear();
        return true;
    };
    tool->pending.reset();
    EXPECT_EQ(tool->NewText(host), 0);
    EXPECT_EQ(tool->pending, nullptr);
}

// The text dialog shows and takes a text's rotation as the screen shows it:
// a typed 30 turns the text 30 degrees counter-clockwise on the screen and a
// handle dragged to 10 degrees counter-clockwise shows 10, whichever way the
// picture's y axis runs.
TEST_F(CommandFixture, TypedRotationTurnsAsTheScreenShowsIt) {
    for (const bool y_down : {false, true}) {
        SCOPED_TRACE(y_down ? "y down" : "y up");
        // 10 pixels a unit: the text's baseline is long enough on the screen to measure its angle.
        FakeMarkupHost h(1000, 800);
        if (y_down)
            h.SetView(0, 80, 100, 0);
        else
            h.SetView(0, 0, 100, 80);
        h.dialogs = &dialogs;
        CMarkupTool t(&h);
        double shown = -1;
        dialogs.text = [&](MarkupTextValues& v) {
            shown = v.rotation;
            v.text = u"Casing shoe";
            v.rotation = 30;
            return true;
        };
        ASSERT_EQ(t.NewText(h), 1);
        MarkupToolMode = kToolText;
        RunScript(t, h, {{Ev::Down, 500, 400}, {Ev::Up, 500, 400}});
        ASSERT_EQ(t.markups.size(), 1u);
        auto* text = static_cast<CMarkupTextObj*>(t.markups[0].get());
        // The screen angle of the text's baseline, from its anchor corner along the text.
        auto screen_angle = [&] {
            MarkupPoint c[4];
            text->GetAnchorPoint(h, text->MeasureOnClient(h), c, nullptr);
            const gdi_point a = h.VdcToClient(c[0].x, c[0].y), b = h.VdcToClient(c[1].x, c[1].y);
            double d =
                std::atan2(static_cast<double>(a.y) - b.y, static_cast<double>(b.x) - a.x) * 180 / M_PI;
            return d < 0 ? d + 360 : d;
        };
        EXPECT_NEAR(screen_angle(), 30, 1);
        dialogs.text = [&](MarkupTextValues& v) {
            shown = v.rotation;
            return true;
        };
        ASSERT_EQ(t.EditText(h, text), 1);
        EXPECT_NEAR(shown, 30, 1e-3);
        EXPECT_NEAR(screen_angle(), 30, 1);
        // The rotation handle dragged to 10 degrees counter-clockwise on the screen.
        const gdi_point a = h.VdcToClient(text->x0, text->y0);
        const double r = 10 * M_PI / 180;
        text->DragHandle(h, nullptr, 5, a,
                         {a.x + static_cast<int>(std::lround(400 * std::cos(r))),
                          a.y - static_cast<int>(std::lround(400 * std::sin(r)))},
                         0);
        EXPECT_NEAR(screen_angle(), 10, 1);
        ASSERT_EQ(t.EditText(h, text), 1);
        EXPECT_NEAR(shown, 10, 0.5);
        EXPECT_NEAR(screen_angle(), 10, 1);
    }
}

TEST_F(CommandFixture, FormationTop) {
    host.settings.text_size = 12;
    host.settings.line_width = 2;
    dialogs.formation_top = [](MarkupFormationTopValues& v) {
        v.name = u"Brent";
        v.measured_depth = u"2450";
        v.vertical_depth = u"2301";
        return true;
    };
    host.undo->CheckPoint();
    ASSERT_TRUE(tool->NewFormationTop(host));
    ASSERT_EQ(tool->markups.size(), 4u);
    const float h = 12 / 72.0f * 25.4f;
    const auto* line = tool->markups[0].get();
    const auto* name = static_cast<CMarkupTextObj*>(tool->markups[1].get());
    const auto* md = static_cast<CMarkupTextObj*>(tool->markups[2].get());
    const auto* tvd = static_cast<CMarkupTextObj*>(tool->markups[3].get());
    EXPECT_EQ(line->GetRuntimeClass()->id, MarkupClassId::Rect);
    EXPECT_FLOAT_EQ(line->x0, 0);
    EXPECT_FLOAT_EQ(line->x1, 1000);
    EXPECT_FLOAT_EQ(line->y0, 400);
    EXPECT_EQ(line->line_color, 255u);
    EXPECT_EQ(line->line_width, 6);
    EXPECT_EQ(name->text, u"Brent");
    EXPECT_EQ(md->text, u"MD 2450 ft");
    EXPECT_EQ(tvd->text, u"TVD 2301 ft");
    EXPECT_NEAR(name->x0, h, 1e-3);
    EXPECT_NEAR(name->y0, 400 + h, 1e-3);
    EXPECT_NEAR(tvd->x0, 500, 1e-3);
    EXPECT_NEAR(md->x0, 500 + h * 11 * 0.8, 1e-3);
    EXPECT_EQ(line->fill_flags, 12u);
    EXPECT_EQ(name->fill_flags, 4u);
    EXPECT_EQ(md->fill_flags, 4u);
    EXPECT_EQ(tvd->fill_flags, 20u);
    EXPECT_EQ(tool->pending_group, line);
    EXPECT_EQ(NewestGroup(), 4);  // the four added-records in one group
    dialogs.formation_top = nullptr;
    EXPECT_FALSE(tool->NewFormationTop(host));
    EXPECT_EQ(tool->markups.size(), 4u);
}

TEST_F(CommandFixture, DoubleClickDispatch) {
    CMarkupObj* linked = AddRect({100, 100}, {200, 150});
    linked->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    CMarkupObj* rect = AddRect({300, 100}, {400, 150});
    CMarkupObj* line = AddRect({500, 100}, {600, 150}, CMarkupRectObj::kLine);
    struct Case {
        CMarkupObj* m;
        const char* dialog;
    } cases[] = {{linked, "CHyperlinkPropertiesDlg"}, {rect, "CLineFillAttrDlg"}, {line, "CLineAttrDlg"}};
    for (const Case& c : cases) {
        tool->ClearSelection(host);
        tool->Select(host, c.m);
        dialogs.calls.clear();
        tool->OnLButtonDblClk(host, 0, {0, 0});
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0], c.dialog);
        EXPECT_EQ(NewestGroup(), 1);  // the changed-record, even when cancelled
    }
    // Line and fill: fill flags from the two checks, the group bits cleared.
    rect->fill_flags = kFillOn | 4 | 8;
    dialogs.line_fill = [](MarkupLineFillAttrValues& v) {
        EXPECT_EQ(v.fill, 1);
        v.fill = 0;
        v.translucent = 1;
        v.line_width = 7;
        return true;
    };
    tool->EditLineFillAttributes(host, rect);
    EXPECT_EQ(rect->fill_flags, 2u);
    EXPECT_EQ(rect->line_width, 7);
    EXPECT_EQ(host.settings.fill_flags, 2u);
    EXPECT_EQ(host.settings.line_width, 7);
}

TEST_F(CommandFixture, HyperlinksAndHotspots) {
    CMarkupObj* m = AddRect({100, 100}, {200, 150});
    host.document_path = u"/data/plots/a.cgm";
    tool->Select(host, m);
    dialogs.hyperlink = [](MarkupHyperlinkValues& v) {
        EXPECT_EQ(v.id, u"hotspot1");
        EXPECT_EQ(v.name, u"name1");
        EXPECT_EQ(v.document_path, u"/data/plots/a.cgm");
        v.url = u"plan.CGM";
        v.fragment_object = u"valve";
        v.fragment_behaviour = u"view_context";
        v.screen_tip = u"Plan";
        return true;
    };
    tool->NewHyperlink(host);
    ASSERT_NE(m->hyperlink, nullptr);
    EXPECT_TRUE(tool->selection.empty());
    ASSERT_EQ(host.hotspots.size(), 1u);
    const MarkupHotspot& spot = *host.hotspots[0];
    EXPECT_EQ(m->hyperlink->hotspot, &spot);
    ASSERT_EQ(spot.links.size(), 1u);
    EXPECT_EQ(spot.links[0].address, u"plan.CGM#name(valve,view_context)");
    EXPECT_EQ(spot.links[0].behaviour, u"_blank");
    EXPECT_EQ(spot.tip, u"Plan");
    ASSERT_EQ(spot.shapes.size(), 1u);
    EXPECT_FALSE(spot.shapes[0].points.empty());

    // A new hyperlink replaces the old one, whose hotspot leaves the store.
    tool->Select(host, m);
    dialogs.hyperlink = [](MarkupHyperlinkValues& v) {
        EXPECT_EQ(v.id, u"hotspot2");
        v.url = u"page.html";
        v.fragment_object = u"valve";
        return true;
    };
    tool->NewHyperlink(host);
    ASSERT_EQ(host.hotspots.size(), 1u);
    EXPECT_EQ(host.hotspots[0]->links[0].address, u"page.html");
    EXPECT_EQ(m->hyperlink->hotspot, host.hotspots[0].get());

    // Editing stores the strings back and refreshes the hotspot.
    dialogs.hyperlink = [](MarkupHyperlinkValues& v) {
        v.url = u"other.cgm";
        v.viewer_behaviour = u"_replace";
        v.screen_tip = u"Other";
        return true;
    };
    tool->EditHyperlink(host, m->hyperlink.get());
    EXPECT_EQ(m->hyperlink->link_target, u"other.cgm");
    EXPECT_EQ(host.hotspots[0]->links[0].address, u"other.cgm");
    EXPECT_EQ(host.hotspots[0]->links[0].behaviour, u"_replace");
    EXPECT_EQ(host.hotspots[0]->tip, u"Other");

    // After a drawing run refilled the store: one hotspot a hyperlinked markup.
    host.hotspots.clear();
    AddRect({300, 300}, {350, 350});
    tool->MakeAllHotspots(host);
    EXPECT_EQ(host.hotspots.size(), 1u);
}

TEST_F(CommandFixture, PasteMetafile) {
    const std::filesystem::path corpus = std::filesystem::path(LUMBREL_CORPUS_DIR) / "emf";
    const std::string good = (corpus / "libuemf/test_libuemf_ref.emf").string();
    if (!std::filesystem::exists(good)) GTEST_SKIP() << "no corpus at " << corpus;
    TestDir dir;
    FakeMarkupHost h(1000, 800, dir.path().string());
    h.dialogs = &dialogs;
    CMarkupTool editor(&h);
    const std::vector<std::uint8_t> bytes = ReadFile(good);
    EmfReader reader;
    ASSERT_EQ(emf_reader_open_memory(&reader, bytes.data(), bytes.size()), EMF_OK);
    const EmfRect frame = reader.header.frame;
    emf_reader_close(&reader);

    h.own_clipboard["image/emf"] = bytes;
    editor.Paste(h);
    ASSERT_EQ(editor.markups.size(), 1u);
    const CMarkupObj* p = editor.markups[0].get();
    ASSERT_EQ(p->GetRuntimeClass()->id, MarkupClassId::Picture);
    EXPECT_NEAR(p->x1 - p->x0, std::abs(frame.right - frame.left) / 100.0, 1e-3);
    EXPECT_NEAR(p->y1 - p->y0, std::abs(frame.top - frame.bottom) / 100.0, 1e-3);
    EXPECT_NEAR((p->x0 + p->x1) / 2, 500, 1e-3);  // centred on the client area
    EXPECT_NEAR((p->y0 + p->y1) / 2, 400, 1e-3);
    const std::string file = cvt_to_utf8(static_cast<const CMarkupPictureObj*>(p)->file_name);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(editor.selection.size(), 1u);
    EXPECT_TRUE(dialogs.messages.empty());

    // The damaged metafiles of the corpus add nothing and say so.
    for (const auto& e : std::filesystem::directory_iterator(corpus / "libemf2svg/corrupted")) {
        h.own_clipboard.clear();
        h.own_clipboard["image/x-emf"] = ReadFile(e.path().string());
        editor.Paste(h);
    }
    EXPECT_EQ(editor.markups.size(), 1u);
    EXPECT_FALSE(dialogs.messages.empty());
    for (const std::u16string& m : dialogs.messages)
        EXPECT_EQ(m, u"[682]: Unable to Copy Clipboard EMF file, check disk space!");
}

TEST_F(CommandFixture, TextFontAndSymbolAttributes) {
    dialogs.font = [](MarkupLogFont& f, std::uint32_t& c) {
        f.SetFace(u"Courier New");
        c = 0x00FF00;
        return true;
    };
    host.settings.text_size = 14;
    tool->ChooseTextFont(host);
    EXPECT_EQ(host.settings.text_font.Face(), u"Courier New");
    EXPECT_EQ(host.settings.text_color, 0x00FF00u);
    EXPECT_EQ(host.settings.text_size, 14);

    auto sym = std::make_unique<CMarkupSymbolObj>(MarkupPoint{10, 10}, std::make_unique<MarkupBitmap>());
    CMarkupObj* s = tool->AddMarkup(host, std::move(sym));
    dialogs.symbol = [](MarkupSymbolAttrValues& v) {
        v.transparent = 1;
        return true;
    };
    tool->Select(host, s);
    tool->OnLButtonDblClk(host, 0, {0, 0});
    EXPECT_EQ(static_cast<CMarkupSymbolObj*>(s)->transparent, 1);
}

// Measurement settings: 1 cm = 10 meters gives the factor 1, and with
// precision 0 a measured 25 mm of picture reads "25 meters".
TEST_F(CommandFixture, MeasurementSettingsFactorAndLabel) {
    MarkupMeasurementValues v = MarkupMeasurementFromSettings(host.settings);
    v.first_value = 1;
    v.first_unit = u"cm";
    v.second_value = 10;
    v.second_unit = u"meters";
    v.precision = 0;
    MarkupMeasurementToSettings(v, &host.settings);
    host.measurement_factor = MarkupMeasurementFromSettings(host.settings).factor;
    EXPECT_DOUBLE_EQ(host.measurement_factor, 1.0);
    CMarkupMeasurementObj m(MarkupPoint{100, 100});
    m.x1 = 115;
    m.y1 = 120;
    m.UpdateLabel(host);
    EXPECT_EQ(m.label, u"25 meters");
    // A stored first value of 0 keeps the factor at 1.
    host.settings.first_value = 0;
    EXPECT_DOUBLE_EQ(MarkupMeasurementFromSettings(host.settings).factor, 1.0);
}

// The list on screen is always one a markup file holds: the markup or the
// paste that would take it past a bound is refused when it is added, with a
// message, and the list still saves.
TEST_F(CommandFixture, TheMarkupPastTheBoundIsRefusedWhenAdded) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    CMarkupObj* a = AddRect({100, 100}, {110, 110});
    CMarkupObj* b = AddRect({120, 100}, {130, 110});
    while (tool->markups.size() + 1 < kMarkupMaxCount) tool->markups.push_back(a->Clone());
    tool->Select(host, a);
    tool->Select(host, b);
    ASSERT_EQ(tool->Copy(host), 1);
    // Two pasted onto 9,999: refused whole.
    tool->Paste(host);
    EXPECT_EQ(tool->markups.size(), kMarkupMaxCount - 1);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(u"The markups are not pasted"), std::u16string::npos)
        << cvt_to_utf8(ui.texts[0]);
    // The 10,000th is drawn; the 10,001st is refused and never selected.
    MarkupToolMode = kToolRectangle;
    Run(Drag({{200, 200}, {260, 230}}));
    EXPECT_EQ(tool->markups.size(), kMarkupMaxCount);
    MarkupToolMode = kToolRectangle;
    Run(Drag({{300, 200}, {360, 230}}));
    EXPECT_EQ(tool->markups.size(), kMarkupMaxCount);
    ASSERT_EQ(ui.texts.size(), 2u);
    EXPECT_NE(ui.texts[1].find(u"The markup is not added"), std::u16string::npos) << cvt_to_utf8(ui.texts[1]);
    for (const CMarkupObj* m : tool->selection) EXPECT_GE(tool->IndexOf(m), 0);
    EXPECT_NO_THROW(WriteMarkupBytes(tool->markups, &host));
    ui_set_backend(nullptr);
}

// An edit is held to the bounds an addition is: a handle drag or a fill that
// would take the list past what a markup file holds is refused with a
// message, the markup stays as it was, and the list still saves.
TEST_F(CommandFixture, TheEditPastTheBoundIsRefused) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    // 99 filled rectangles over the whole picture and two of a quarter each: 99.5 pictures.
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(AddRect({0, 0}, {1000, 800}));
    CMarkupObj* small = AddRect({0, 0}, {500, 400});
    ASSERT_TRUE(small);
    CMarkupObj* other = AddRect({500, 400}, {1000, 800});
    ASSERT_TRUE(other);
    const float before[4] = {small->x0, small->y0, small->x1, small->y1};
    auto unchanged = [&] {
        return small->x0 == before[0] && small->y0 == before[1] && small->x1 == before[2] &&
               small->y1 == before[3];
    };
    // A corner handle of the small one dragged to the far corner of the
    // picture: 100.25 pictures.
    MarkupToolMode = kToolSelect;
    tool->ClearSelection(host);
    tool->Select(host, small);
    int corner = 0;
    for (int h = 1; h <= 8 && !corner; ++h)
        if (small->GetHandlePoint(host, h).x == 500 && small->GetHandlePoint(host, h).y == 400) corner = h;
    ASSERT_NE(corner, 0);
    Run(Drag({{500, 400}, {700, 600}, {999, 799}}));
    EXPECT_TRUE(unchanged());
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(u"The change is not made"), std::u16string::npos) << cvt_to_utf8(ui.texts[0]);
    // A drag that stays within the bound is made.
    Run(Drag({{500, 400}, {550, 450}}));
    EXPECT_FALSE(unchanged());
    EXPECT_EQ(ui.texts.size(), 1u);
    // The other one without its fill, then a half picture more (99.81); its
    // fill turned on again through its dialog would make 100.06.
    other->fill_flags = 0;
    ASSERT_TRUE(AddRect({0, 0}, {1000, 400}));
    dialogs.line_fill = [](MarkupLineFillAttrValues& v) {
        v.fill = true;
        return true;
    };
    tool->EditMarkup(host, other);
    EXPECT_EQ(other->fill_flags & kFillOn, 0u);
    ASSERT_EQ(ui.texts.size(), 2u);
    EXPECT_NE(ui.texts[1].find(u"The change is not made"), std::u16string::npos) << cvt_to_utf8(ui.texts[1]);
    EXPECT_NO_THROW(WriteMarkupBytes(tool->markups, &host));
    ui_set_backend(nullptr);
}
