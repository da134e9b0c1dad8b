// The undo history and the editor's Undo: the 100-group limit, groups read
// in the order they were added, deleted markups put back at their places,
// changed markups restored by their own class, view records, and the
// ownership of markups between the list and the history.
#include <gtest/gtest.h>

#include "markups/archive/markup_archive.h"
#include "markups/objects/markup_text.h"
#include "markups/tests/editor_script.h"

using EditorUndo = EditorFixture;

// CheckPoint opens a group and AddRecord appends to it. Undoing takes three steps in this order:
// BeginUndo reports the newest group's record count, PopRecord hands out its records from the
// oldest on, and DropNewestGroup removes the group so that the next BeginUndo reaches the one
// before. The markups live on the stack, so the history must not take ownership of the objects
// named by kAdded records.
TEST(UndoManager, GroupsAreReadInTheOrderTheirRecordsWereAdded) {
    CUndoManager u;
    CMarkupObj a, b, c;
    u.CheckPoint();
    u.AddRecord(CUndoObj::kAdded, 0, &a);
    u.AddRecord(CUndoObj::kAdded, 0, &b);
    u.CheckPoint();
    u.AddRecord(CUndoObj::kAdded, 0, &c);
    EXPECT_EQ(u.BeginUndo(), 1);
    // BeginUndo leaves the group in place, so the count is still 2 until DropNewestGroup.
    EXPECT_EQ(u.GroupCount(), 2);
    EXPECT_EQ(u.PopRecord(nullptr, nullptr)->Object(), &c);
    // Popping past the last record gives null and does not run on into the older group.
    EXPECT_EQ(u.PopRecord(nullptr, nullptr), nullptr);
    u.DropNewestGroup();
    EXPECT_EQ(u.BeginUndo(), 2);
    EXPECT_EQ(u.PopRecord(nullptr, nullptr)->Object(), &a);
    EXPECT_EQ(u.PopRecord(nullptr, nullptr)->Object(), &b);
    u.DropNewestGroup();
    EXPECT_EQ(u.BeginUndo(), 0);
    EXPECT_EQ(u.RecordCount(), 0u);
}

TEST(UndoManager, KeepsTheHundredNewestGroupsAndDropsMarkupRecordsOnly) {
    CUndoManager u;
    CMarkupObj m;
    for (int i = 0; i < 150; ++i) {
        u.CheckPoint();
        u.AddRecord(CUndoObj::kAdded, 0, &m);
        // Odd passes put a second, view record into their group, so the groups differ in what is
        // left of them once the markup records go.
        if (i % 2) u.AddRecord(CUndoObj::kView, 0, nullptr);
    }
    // A checkpoint with no records after it must not push an older group out. The groups kept are
    // passes 50 to 149: 100 markup records plus 50 view records on the odd passes, which makes the
    // 150 below.
    u.CheckPoint();
    EXPECT_EQ(u.GroupCount(), 100);
    EXPECT_EQ(u.RecordCount(), 150u);
    u.DropMarkupRecords();
    EXPECT_EQ(u.GroupCount(), 50);  // the groups left without records went
    EXPECT_EQ(u.RecordCount(), 50u);
    std::int32_t kind = 0;
    // The newest group came from pass 149 and held two records. Only its view record is left, so
    // the count is 1.
    ASSERT_EQ(u.BeginUndo(), 1);
    u.PopRecord(&kind, nullptr);
    EXPECT_EQ(kind, CUndoObj::kView);
}

// Writes one record to memory and reads it into a fresh one, to show that the kind and the cloned
// markup, with the fields of its own class, survive the trip.
TEST(UndoManager, RecordsOfAddedAndChangedMarkupsArchive) {
    CMarkupRectObj m(MarkupPoint{1, 2});
    m.shape = CMarkupRectObj::kEllipse;
    CUndoManager u;
    CUndoObj* r = u.AddRecord(CUndoObj::kChanged, 0, &m);
    std::vector<std::uint8_t> bytes;
    MarkupMemorySink sink(&bytes);
    MarkupArchive out(&sink, nullptr);
    r->Serialize(out);
    MarkupMemorySource source(bytes.data(), bytes.size());
    MarkupArchive in(&source, nullptr);
    std::unique_ptr<CUndoObj> back = CUndoObj::CreateObject();
    // A new record starts with kind 0, so the kind checked after Serialize can only have come from
    // the archive.
    EXPECT_EQ(back->kind, 0);
    back->Serialize(in);
    EXPECT_EQ(back->kind, CUndoObj::kChanged);
    ASSERT_NE(back->clone, nullptr);
    ASSERT_NE(back->Object(), nullptr);
    EXPECT_EQ(static_cast<CMarkupRectObj*>(back->Object())->shape, CMarkupRectObj::kEllipse);
    EXPECT_FLOAT_EQ(back->clone->y0, 2);
    // Reading must consume exactly the bytes that writing produced; a remainder would mean the two
    // directions disagree on the layout.
    EXPECT_EQ(source.Remaining(), 0u);
}

TEST_F(EditorUndo, AHundredAndOneActionsLeaveTheFirstOut) {
    MarkupToolMode = kToolLine;
    for (int i = 0; i < 101; ++i) {
        // Set before each drag, so that every pass draws a line whatever the previous drag left in
        // the global mode.
        MarkupToolMode = kToolLine;
        Run(Drag({{10 + i, 10}, {10 + i, 300}}));
    }
    ASSERT_EQ(tool->markups.size(), 101u);
    CMarkupObj* first = tool->markups[0].get();
    // Here i is the list size expected after the undo: the first pass goes from 101 to 100, the
    // last from 2 to 1.
    for (int i = 100; i >= 1; --i) {
        CMarkupObj* newest = tool->markups.back().get();
        tool->Undo(host);
        ASSERT_EQ(tool->markups.size(), static_cast<std::size_t>(i));
        EXPECT_NE(tool->markups.back().get(), newest);
    }
    // The first line's group was pushed out by the 101st, so no undo can reach it and the line
    // stays.
    EXPECT_EQ(tool->markups[0].get(), first);
    host.invalidated.clear();
    tool->Undo(host);  // nothing left to undo
    EXPECT_EQ(tool->markups.size(), 1u);
    EXPECT_TRUE(host.invalidated.empty());
}

TEST_F(EditorUndo, APasteOfThreeIsUndoneAsOne) {
    CMarkupObj* a = AddRect({10, 10}, {20, 20});
    CMarkupObj* b = AddRect({30, 10}, {40, 20});
    host.undo->CheckPoint();  // a paste: one group, one added-record a markup
    for (int i = 0; i < 3; ++i) {
        // AddMarkup records the add but opens no group of its own, which is why the single
        // checkpoint above joins all three.
        auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{100.0f * i, 100});
        tool->AddMarkup(host, std::move(m));
    }
    tool->Undo(host);
    EXPECT_EQ(List(), (std::vector<CMarkupObj*>{a, b}));
}

// Places are recorded against the full list, before either removal. With markups 1 and 3 gone the
// list is 0, 2, 4; putting 3 back first at index 3 would give 0, 2, 4, 3 and then 0, 1, 2, 4, 3.
// Undo must therefore not depend on the order of selection, and both orders are tried.
TEST_F(EditorUndo, DeletedMarkupsGoBackToTheirPlacesInEitherOrder) {
    for (bool reverse : {false, true}) {
        FakeMarkupHost h(1000, 800);
        CMarkupTool t(&h);
        std::vector<CMarkupObj*> all;
        for (int i = 0; i < 5; ++i)
            all.push_back(t.AddMarkup(h, std::make_unique<CMarkupRectObj>(MarkupPoint{10.0f * i, 0})));
        if (reverse) {
            t.Select(h, all[3]);
            t.Select(h, all[1]);
        } else {
            t.Select(h, all[1]);
            t.Select(h, all[3]);
        }
        // Delete the selection as the delete command does.
        t.RecordSelectionUndo(h, 2);
        // A copy, so that the loop stays valid if RemoveMarkup changes the selection.
        const std::vector<CMarkupObj*> doomed = t.selection;
        for (CMarkupObj* m : doomed) EXPECT_EQ(t.RemoveMarkup(h, m), nullptr);  // the records hold them
        ASSERT_EQ(t.markups.size(), 3u);
        t.Undo(h);
        std::vector<CMarkupObj*> now;
        for (const auto& m : t.markups) now.push_back(m.get());
        EXPECT_EQ(now, all) << (reverse ? "reverse" : "list order");
    }
}

// Edits four markups of different classes through their pointers after one changed-record each was
// taken, then expects a single Undo to restore them in place: the same pointers are read
// afterwards.
TEST_F(EditorUndo, ChangesAreUndoneByEachClassOwnAssignment) {
    // A symbol's transparent flag and a measurement's label stay with the base's copy.
    auto s = std::make_unique<CMarkupSymbolObj>(MarkupPoint{100, 100}, std::make_unique<MarkupBitmap>());
    s->x1 = 140;
    s->y1 = 60;
    CMarkupSymbolObj* symbol = static_cast<CMarkupSymbolObj*>(tool->AddMarkup(host, std::move(s)));
    auto me = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{200, 200});
    me->label = u"1.00 mm";
    me->label_height = 5;
    CMarkupMeasurementObj* meas = static_cast<CMarkupMeasurementObj*>(tool->AddMarkup(host, std::move(me)));
    auto te = std::make_unique<CMarkupTextObj>(MarkupPoint{300, 300}, u"text");
    CMarkupTextObj* text = static_cast<CMarkupTextObj*>(tool->AddMarkup(host, std::move(te)));
    auto se = std::make_unique<CMarkupSelRectObj>(MarkupPoint{400, 400});
    CMarkupSelRectObj* sel = static_cast<CMarkupSelRectObj*>(tool->AddMarkup(host, std::move(se)));

    for (CMarkupObj* m : std::vector<CMarkupObj*>{symbol, meas, text, sel}) tool->Select(host, m);
    // This must come before the edits, since the records keep the state found at the time of the
    // call. It opens its own group, so the undo below leaves the four adds alone.
    tool->RecordSelectionUndo(host, 3);  // an edit by double click
    symbol->transparent = 1;
    symbol->x0 = 120;
    meas->label = u"9.00 mm";
    meas->label_height = 7;
    text->text = u"changed";
    text->font_size = 30;
    sel->kind = CMarkupSelRectObj::kPrintSection;
    sel->clicks = 2;
    tool->Undo(host);
    EXPECT_EQ(symbol->transparent, 0);
    EXPECT_FLOAT_EQ(symbol->x0, 100);
    EXPECT_NE(symbol->bitmap, nullptr);  // the bitmap stays
    EXPECT_EQ(meas->label, u"1.00 mm");
    EXPECT_FLOAT_EQ(meas->label_height, 5);
    EXPECT_EQ(text->text, u"text");
    // The size 12, like the copy-area kind and the zero clicks below, was never set by this test;
    // it is what the object was constructed with.
    EXPECT_EQ(text->font_size, 12);
    EXPECT_EQ(sel->kind, CMarkupSelRectObj::kCopyArea);
    EXPECT_EQ(sel->clicks, 0);
}

TEST_F(EditorUndo, AZoomRecordRestoresTheViewWithoutReload) {
    const MarkupViewRecord before = host.ViewRecord();
    host.undo->CheckPoint();
    // The view record is handed over to the history, while the local copy stays behind for the
    // comparisons.
    host.undo->AddRecord(CUndoObj::kView, 0, nullptr, std::make_unique<MarkupViewRecord>(before));
    host.SetView(100, 100, 200, 200);
    host.view_record.zoom = 4;
    host.view_record.mapping = 2;
    tool->Undo(host);
    const MarkupViewRecord now = host.ViewRecord();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(now.window[i], before.window[i]) << i;
    EXPECT_EQ(now.zoom, before.zoom);
    EXPECT_EQ(now.mapping, before.mapping);
    EXPECT_TRUE(host.loaded.empty());
    EXPECT_TRUE(host.redraw);
    EXPECT_EQ(host.scroll_updates, 1);
    EXPECT_FALSE(host.invalidated.empty());
}

TEST_F(EditorUndo, ACropRecordReloadsTheFileAndBringsTheMarkupsBack) {
    const struct {
        // temps holds the temporary files with the newest crop in front. Undoing a crop takes off
        // the front one: crop2, crop1 becomes crop1, and a lone crop1 leaves an empty list.
        std::vector<std::u16string> temps, temps_after;
        std::u16string current, current_after, original_after;
    } cases[] = {
        {{u"/t/crop2.cgm", u"/t/crop1.cgm"}, {u"/t/crop1.cgm"}, u"/t/crop2.cgm", u"", u"/d/a.cgm"},
        {{u"/t/crop1.cgm"}, {}, u"/d/a.cgm", u"/d/a.cgm", u""},
    };
    for (const auto& c : cases) {
        FakeMarkupHost h(1000, 800);
        CMarkupTool t(&h);
        std::vector<CMarkupObj*> all;
        for (int i = 0; i < 3; ++i)
            all.push_back(t.AddMarkup(h, std::make_unique<CMarkupRectObj>(MarkupPoint{10.0f * i, 0})));
        // The crop: a view record naming the document, then every markup taken off.
        auto view = std::make_unique<MarkupViewRecord>(h.ViewRecord());
        // Naming a document is what makes this undo load a file; the zoom record in the test above
        // caused no load.
        view->file_name = u"/d/a.cgm";
        view->picture = 3;
        h.undo->CheckPoint();
        h.undo->AddRecord(CUndoObj::kView, 0, nullptr, std::move(view));
        // The records go in before the markups come off, so that RemoveMarkup leaves ownership
        // with the history and returns null. They share the view record's group, so one Undo
        // restores both the document and the markups.
        for (int i = 0; i < 3; ++i) h.undo->AddRecord(CUndoObj::kDeleted, i, all[i]);
        for (CMarkupObj* m : all) EXPECT_EQ(t.RemoveMarkup(h, m), nullptr);
        h.temp_files = c.temps;
        h.current_file = c.current;
        h.original_file = u"/d/a.cgm";
        // Differs from the record's 3, so the value checked after the undo must come from the
        // record.
        h.picture_number = 1;
        h.tiff_view = true;
        t.Undo(h);
        EXPECT_EQ(h.loaded, (std::vector<std::u16string>{u"/d/a.cgm"}));
        EXPECT_EQ(h.picture_number, 3);
        EXPECT_FALSE(h.tiff_view);
        EXPECT_EQ(h.temp_files, c.temps_after);
        EXPECT_EQ(h.current_file, c.current_after);
        EXPECT_EQ(h.original_file, c.original_after);
        std::vector<CMarkupObj*> now;
        for (const auto& m : t.markups) now.push_back(m.get());
        EXPECT_EQ(now, all);
    }
}

TEST_F(EditorUndo, EmptyHistoryUndoesNothing) {
    AddRect({10, 10}, {20, 20});
    tool->Undo(host);  // the added markup goes
    host.invalidated.clear();
    tool->Undo(host);
    EXPECT_TRUE(host.invalidated.empty());
    // The counter is not cleared between the two undos, so this also shows that undoing an add
    // leaves the scroll state alone.
    EXPECT_EQ(host.scroll_updates, 0);
}

// An added markup's undo takes its own markup off the list: a list changed
// behind the history's back keeps its other markups.
TEST_F(EditorUndo, UndoOfAnAddTakesOffItsOwnMarkup) {
    CMarkupObj* a = AddRect({10, 10}, {20, 20});
    auto restored = std::make_unique<CMarkupRectObj>(MarkupPoint{5, 5});
    CMarkupObj* b = restored.get();
    tool->markups.push_back(std::move(restored));  // as a restored markup file appends
    tool->Select(host, a);
    // The list is a, b and the only record names a. Taking off the last entry instead would remove
    // b, and a would have to leave the selection too.
    tool->Undo(host);
    EXPECT_EQ(List(), (std::vector<CMarkupObj*>{b}));
    EXPECT_TRUE(tool->selection.empty());
    tool->Undo(host);  // nothing more
    EXPECT_EQ(List(), (std::vector<CMarkupObj*>{b}));
}

// After DeleteAll no record names a freed markup (ASan checks the accesses).
TEST_F(EditorUndo, DeleteAllDropsTheMarkupRecordsButKeepsViewRecords) {
    host.settings.fill_flags = kFillOn;
    MarkupToolMode = kToolRectangle;
    Run(Drag({{100, 100}, {200, 200}}));
    Run(Drag({{150, 150}, {180, 190}}));  // a move of the selected rectangle
    ASSERT_EQ(tool->selection.size(), 1u);
    host.undo->CheckPoint();
    host.undo->AddRecord(CUndoObj::kView, 0, nullptr, std::make_unique<MarkupViewRecord>(host.ViewRecord()));
    tool->RecordSelectionUndo(host, 2);
    // Ownership moves to the delete record here, so DeleteAll has to free this markup through the
    // history and not through the list.
    tool->RemoveMarkup(host, tool->selection.front());
    tool->DeleteAll();
    EXPECT_TRUE(tool->markups.empty());
    EXPECT_EQ(host.undo->RecordCount(), 1u);  // the view record
    // One undo uses up the view record and the other three find nothing, hence the single scroll
    // update below.
    for (int i = 0; i < 4; ++i) tool->Undo(host);
    EXPECT_TRUE(tool->markups.empty());
    EXPECT_EQ(host.scroll_updates, 1);
}

// A deleted markup whose group falls off the history, or is still held at
// teardown, is freed with its record (ASan's leak check).
TEST_F(EditorUndo, DeletedMarkupsAreFreedWithTheirRecords) {
    CMarkupObj* a = AddRect({10, 10}, {20, 20});
    AddRect({30, 10}, {40, 20});
    tool->Select(host, a);
    tool->RecordSelectionUndo(host, 2);
    EXPECT_EQ(tool->RemoveMarkup(host, a), nullptr);
    // Each AddRect makes a group of its own, so 120 of them push the delete group past the limit
    // and free its markup. The pointer a must not be used from here on.
    for (int i = 0; i < 120; ++i) AddRect({50, 50}, {60, 60});
    host.undo->CheckPoint();
    EXPECT_EQ(host.undo->GroupCount(), 100);
    // The second delete stays in the history until the end of the test.
    tool->Select(host, tool->markups[0].get());
    tool->RecordSelectionUndo(host, 2);
    EXPECT_EQ(tool->RemoveMarkup(host, tool->selection.front()), nullptr);
    // A markup taken off without a record comes back to the caller.
    std::unique_ptr<CMarkupObj> mine = tool->RemoveMarkup(host, tool->markups[0].get());
    EXPECT_NE(mine, nullptr);
}

TEST_F(EditorUndo, GetSelRectsSelectedFirstElseAllTopFirst) {
    for (bool y_up : {true, false}) {
        FakeMarkupHost h(1000, 800);
        if (!y_up) h.SetView(0, 800, 1000, 0);  // y runs down
        CMarkupTool t(&h);
        // Three copy areas in list order middle, top, bottom of the screen.
        std::vector<CMarkupSelRectObj*> r;
        for (int top : {300, 100, 500}) {
            // Corners are given in client pixels and converted, so the areas sit at the same
            // screen positions in both y directions. The sort has to follow the screen, not the
            // sign of y.
            auto s = std::make_unique<CMarkupSelRectObj>(h.ClientToVdc({100, top}));
            const MarkupPoint b = h.ClientToVdc({200, top + 100});
            s->x1 = b.x;
            s->y1 = b.y;
            // Needed because the second corner, lower on the screen, has the smaller y when y runs
            // up.
            s->NormalizeRect();
            r.push_back(static_cast<CMarkupSelRectObj*>(t.AddMarkup(h, std::move(s))));
        }
        auto print = std::make_unique<CMarkupSelRectObj>(MarkupPoint{0, 0});
        print->kind = CMarkupSelRectObj::kPrintSection;
        t.AddMarkup(h, std::move(print));
        // The tops are 300, 100 and 500 in list order, so top first gives r[1], r[0], r[2]. The
        // print section is of the other kind and stays out.
        EXPECT_EQ(t.GetSelRects(h, 0), (std::vector<CMarkupSelRectObj*>{r[1], r[0], r[2]})) << y_up;
        t.Select(h, r[2]);
        EXPECT_EQ(t.GetSelRects(h, 0), (std::vector<CMarkupSelRectObj*>{r[2]})) << y_up;
        // The selected copy area does not count when kind 1 is asked for, so the unselected print
        // section is still returned.
        EXPECT_EQ(t.GetSelRects(h, 1).size(), 1u);
        t.ClearSelection(h);
        t.DeleteAll();
        EXPECT_TRUE(t.GetSelRects(h, 0).empty());
    }
}
