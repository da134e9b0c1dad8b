// Copies of markups: clones own their hyperlink and bits, the class copies
// carry exactly their fields, and the run-time class records create by name.
#include <gtest/gtest.h>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/tests/markup_test_support.h"

namespace {

// Each call builds a fresh object, so two markups given links never start out sharing one. Only
// elements 0 and 3 of the array are set here; the -4 is read back later to show that assignment
// carries the array as well as the strings.
std::unique_ptr<CMarkupHyperlinkObj> link(const std::u16string& target) {
    auto l = std::make_unique<CMarkupHyperlinkObj>();
    l->link_target = target;
    l->fragment_object = u"obj";
    l->fragment_behaviour = u"view_context";
    l->title = u"T";
    l->viewer_behaviour = u"_self";
    l->grobject_id = u"g1";
    l->name = u"N";
    l->screen_tip = u"tip";
    l->values[0] = 1, l->values[3] = -4;
    return l;
}

}  // namespace

TEST(MarkupCopies, CloneOfAnArrowOwnsItsHyperlink) {
    CMarkupRectObj a({1, 2});
    a.shape = CMarkupRectObj::kArrow, a.arrow_type = 3, a.line_type = 2, a.x1 = 7, a.line_color = 0xFF;
    a.hyperlink = link(u"a.cgm");
    std::unique_ptr<CMarkupObj> c = a.Clone();
    // The class is checked before the fields: a copy made as a plain base object would have no
    // shape or arrow fields to compare.
    ASSERT_EQ(c->GetRuntimeClass(), a.GetRuntimeClass());
    ExpectSameMarkup(a, *c, false);
    ASSERT_TRUE(c->hyperlink);
    EXPECT_NE(c->hyperlink.get(), a.hyperlink.get());
    EXPECT_EQ(c->hyperlink->grobject_id, u"g1");
    // Editing the source after cloning tells a deep copy from a shared one: the clone must still
    // read a.cgm.
    a.hyperlink->link_target = u"changed";
    EXPECT_EQ(c->hyperlink->link_target, u"a.cgm");
    // The base clone is a copy the caller owns, not the object itself.
    CMarkupObj b;
    b.x0 = 3;
    std::unique_ptr<CMarkupObj> bc = b.Clone();
    EXPECT_NE(bc.get(), &b);
    EXPECT_FLOAT_EQ(bc->x0, 3);
}

TEST(MarkupCopies, BaseCopyTakesHyperlinkFieldsOnlyWhenBothHaveOne) {
    CMarkupRectObj with({0, 0}), without({5, 5});
    with.hyperlink = link(u"x.cgm");
    with.line_width = 9;
    // The other has none: this one keeps its own, unchanged.
    with = without;
    ASSERT_TRUE(with.hyperlink);
    EXPECT_EQ(with.hyperlink->link_target, u"x.cgm");
    // Ordinary fields are overwritten whether or not there is a hyperlink to copy: the width goes
    // from 9 to 1 and x0 from 0 to 5.
    EXPECT_EQ(with.line_width, 1);
    EXPECT_FLOAT_EQ(with.x0, 5);
    // This one has none: none is made.
    CMarkupRectObj other({0, 0});
    other.hyperlink = link(u"y.cgm");
    without = other;
    EXPECT_FALSE(without.hyperlink);
    // Both: the fields are copied into this one's object.
    CMarkupHyperlinkObj* kept = with.hyperlink.get();
    with = other;
    EXPECT_EQ(with.hyperlink.get(), kept);
    EXPECT_EQ(with.hyperlink->link_target, u"y.cgm");
    EXPECT_EQ(with.hyperlink->values[3], -4);
}

TEST(MarkupCopies, PolylineCopyFromOneWithoutVerticesKeepsTheArray) {
    CMarkupPolyObj a, empty;
    for (int i = 0; i < 4; ++i) a.AddPoint({static_cast<float>(i), 0});
    // Set on the source without vertices to show that the other fields are still copied when there
    // are no points to take.
    empty.closed = 1;
    a = empty;
    EXPECT_EQ(a.count, 0);
    // The count drops from 4 to 0 while the room for 10 points stays.
    EXPECT_EQ(a.capacity(), 10);
    EXPECT_EQ(a.closed, 1);
    // From one with vertices: exactly those (capacity = count).
    CMarkupPolyObj b;
    for (int i = 0; i < 3; ++i) b.AddPoint({0, static_cast<float>(i)});
    a = b;
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.capacity(), 3);
    std::unique_ptr<CMarkupObj> c = b.Clone();
    ExpectSameMarkup(b, *c, false);
}

TEST(MarkupCopies, SymbolCloneOwnsItsBits) {
    auto bits = std::make_unique<MarkupBitmap>();
    // The buffer holds row_bytes times height: 2 * 8 = 16 bytes.
    bits->width = 8, bits->height = 8, bits->row_bytes = 2, bits->bits.assign(16, 0x5A);
    CMarkupSymbolObj s({1, 1}, std::move(bits));
    s.index = 7, s.tiled = 1, s.transparent = 1;
    s.hyperlink = link(u"s");
    std::unique_ptr<CMarkupObj> c = s.Clone();
    // The cast is unchecked and relies on Clone returning an object of the source's own class.
    auto& cs = static_cast<CMarkupSymbolObj&>(*c);
    ExpectSameMarkup(s, cs, false);
    ASSERT_TRUE(cs.bitmap);
    EXPECT_NE(cs.bitmap.get(), s.bitmap.get());
    s.bitmap->bits[0] = 0;
    EXPECT_EQ(cs.bitmap->bits[0], 0x5A);
    EXPECT_NE(cs.hyperlink.get(), s.hyperlink.get());
    // The class copy leaves the bitmap alone.
    CMarkupSymbolObj plain;
    // Assignment does less than Clone here: the index arrives, but the target's empty bitmap stays
    // empty.
    plain = s;
    EXPECT_FALSE(plain.bitmap);
    EXPECT_EQ(plain.index, 7);
}

TEST(MarkupCopies, TextMeasurementPictureAndSelectionCopies) {
    CMarkupTextObj t({1, 2}, u"hello");
    EXPECT_EQ(t.font.Face(), u"Arial");
    EXPECT_EQ(t.fill_color, 0x0000FFFFu);  // yellow
    EXPECT_EQ(t.font_size, 12);
    // The size and colour move away from the starting values checked above, so a clone that was
    // merely constructed afresh would not match.
    t.font_size = 30, t.fill_color = 0x123456, t.justification = 2, t.margin = 1.5f, t.rotation = 45;
    std::unique_ptr<CMarkupObj> tc = t.Clone();
    ExpectSameMarkup(t, *tc, false);
    // Without a position and text the face name stays empty, though the fill is the same yellow.
    CMarkupTextObj blank;
    EXPECT_EQ(blank.font.Face(), u"");
    EXPECT_EQ(blank.fill_color, 0x0000FFFFu);

    CMarkupMeasurementObj m({0, 0});
    EXPECT_EQ(m.font.Face(), u"Arial");
    m.label = u"3 mm", m.label_height = -2, m.arrowheads = 1;
    // The temporary clone lives until the end of the full expression, so the reference stays valid
    // throughout the comparison.
    ExpectSameMarkup(m, *m.Clone(), false);

    CMarkupPictureObj p;
    p.file_name = u"/tmp/x.emf";
    ExpectSameMarkup(p, *p.Clone(), false);

    CMarkupSelRectObj r({4, 4});
    r.kind = 1, r.clicks = 2;
    ExpectSameMarkup(r, *r.Clone(), false);
}

TEST(MarkupCopies, RunTimeClassesCreateByName) {
    const char* names[] = {"CMarkupObj",       "CMarkupRectObj",        "CMarkupPolyObj",
                           "CMarkupSymbolObj", "CMarkupSelRectObj",     "CMarkupPictureObj",
                           "CMarkupTextObj",   "CMarkupMeasurementObj", "CMarkupHyperlinkObj"};
    // The list above has nine names, so registering another class fails here until both the list
    // and this number are extended.
    ASSERT_EQ(MarkupClasses().size(), 9u);
    for (const char* n : names) {
        const MarkupRuntimeClass* c = FindMarkupClass(n);
        ASSERT_NE(c, nullptr) << n;
        EXPECT_EQ(c->schema, 0);
        // The record's create returns a raw pointer that the caller must own; the smart pointer
        // deletes it through the base class.
        std::unique_ptr<MarkupSerializable> o(c->create());
        // Classes are compared by the address of their record, so an object must report the very
        // record that the lookup found.
        EXPECT_EQ(o->GetRuntimeClass(), c) << n;
        // Converting to std::string compares characters; two bare pointers would compare
        // addresses. The hyperlink is the one class here that is not a markup.
        EXPECT_EQ(c->is_markup, std::string(n) != "CMarkupHyperlinkObj");
    }
    EXPECT_EQ(FindMarkupClass("CObject"), nullptr);
    // Lookup is case-sensitive, and a name that is not found gives null.
    EXPECT_EQ(FindMarkupClass("cmarkupobj"), nullptr);
}
