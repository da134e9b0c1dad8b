// Files the writer makes, read back by our reader and drawn through the front
// door onto the recording device, across precision sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"

using writer_test::Writer;

namespace {

// One row per way of encoding numbers. The last three members have defaults, so a row gives only
// the name, the caller's number type and the descriptor calls unless it needs a profile.
struct PrecisionSet {
    const char* name;
    int number_type;
    std::function<void(cgmlib_context*)> descriptor;  // in the metafile descriptor
    const char* profile = "None";
    int options = 0;
    int version = 4;
};

// One picture through every kind of writer; VDC values in the caller number type.
void draw_sample(cgmlib_context* c) {
    const bool wide = c->names_utf16_active;
    // ASSERT inside this helper returns from the helper only; the calling test goes on with
    // whatever has been written.
    ASSERT_EQ(begin_picture(c, wide ? static_cast<const void*>(u"Bild \u00FC") : "pic"), 0);
    EXPECT_EQ(vdc_extent(c, 0, 0, 1000, 1000), 0);
    // Mode 0 is absolute, so the width 4 below is a length in VDC units.
    EXPECT_EQ(line_width_specification_mode(c, 0), 0);
    EXPECT_EQ(background_color(c, 255, 255, 255, 255), 0);
    ASSERT_EQ(begin_picture_body(c), 0);
    EXPECT_EQ(clip_rectangle(c, 10, 10, 990, 990), 0);
    EXPECT_EQ(line_type(c, 2), 0);
    EXPECT_EQ(line_width(c, 4), 0);
    // Colour calls take both an index and RGB values. With indexed colour in force only the index
    // reaches the file.
    EXPECT_EQ(line_color(c, 2, 255, 0, 0, 255), 0);
    EXPECT_EQ(fill_color(c, 3, 0, 255, 0, 255), 0);
    EXPECT_EQ(edge_visibility(c, 1), 0);
    EXPECT_EQ(interior_style(c, 1), 0);
    EXPECT_EQ(character_height(c, 40), 0);
    EXPECT_EQ(text_color(c, 4, 0, 0, 255, 255), 0);
    EXPECT_EQ(text_alignment(c, 1, 4, 0, 0), 0);
    EXPECT_EQ(character_orientation(c, 0, 100, 100, 0), 0);
    // Lays the coordinates out in the caller number type of the context, because the writer reads
    // the untyped pointer by that type.
    const auto points = [&](std::initializer_list<double> v) {
        // Static so that the pointer is still valid after the lambda returns. The next call
        // overwrites the buffer, so only one list can be in use at a time.
        static std::vector<unsigned char> storage;
        storage.assign(v.size() * 8, 0);
        std::size_t i = 0;
        for (double d : v) {
            if (c->number_type == CGMLIB_INT32) {
                // The sample's coordinates are whole numbers, so the cast loses nothing and all
                // number types describe the same points.
                const std::int32_t x = static_cast<std::int32_t>(d);
                std::memcpy(storage.data() + 4 * i, &x, 4);
            } else if (c->number_type == CGMLIB_FLOAT32) {
                const float x = static_cast<float>(d);
                std::memcpy(storage.data() + 4 * i, &x, 4);
            } else {
                std::memcpy(storage.data() + 8 * i, &d, 8);
            }
            ++i;
        }
        return static_cast<const void*>(storage.data());
    };
    EXPECT_EQ(polyline(c, 3, points({100, 100, 500, 900, 900, 100})), 0);
    EXPECT_EQ(polygon(c, 4, points({200, 200, 400, 200, 400, 400, 200, 400})), 0);
    EXPECT_EQ(rectangle(c, 600, 600, 800, 700), 0);
    EXPECT_EQ(circle(c, 500, 500, 100), 0);
    EXPECT_EQ(ellipse(c, points({300, 700, 400, 700, 300, 750})), 0);
    EXPECT_EQ(text(c, 100, 950, 1, wide ? static_cast<const void*>(u"Gr\u00FC\u00DFe") : "Hello"), 0);
    EXPECT_EQ(end_picture(c), 0);
}

// The first set's trace becomes the reference, and later sets that draw the same text must give an
// identical one, so the encoding of the numbers may not show in the drawing.
TEST(ReadBack, EveryPrecisionSetDrawsTheSameSample) {
    const PrecisionSet sets[] = {
        {"16-bit integer VDC", CGMLIB_INT32, [](cgmlib_context*) {}},
        {"32-bit integer VDC, 32-bit integers", CGMLIB_INT32,
         [](cgmlib_context* c) {
             EXPECT_EQ(integer_precision(c, 32), 0);
             EXPECT_EQ(mdr_vdc_integer_precision(c, 32), 0);
         }},
        {"real VDC 32", CGMLIB_FLOAT32,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 0, 9, 23), 0);
         }},
        {"real VDC 64", CGMLIB_FLOAT64,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 0, 12, 52), 0);
         }},
        {"fixed 32/32 reals", CGMLIB_FLOAT64,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 1, 32, 32), 0);
         }},
        {"direct colour", CGMLIB_FLOAT64, [](cgmlib_context*) {}},
        {"UTF-16 names under WebCGM", CGMLIB_FLOAT64, [](cgmlib_context*) {}, "WebCGM", 3},
    };
    std::string reference;
    for (const PrecisionSet& set : sets) {
        SCOPED_TRACE(set.name);
        // Made before the writer so that reports raised while the context is created are seen too.
        writer_test::Reports reports;
        Writer w(set.version, set.profile, set.options, set.number_type);
        set.descriptor(w.c);
        // The branch hangs on the row's name; changing the text there without changing it here
        // would send the row through the indexed sample.
        const bool direct = std::string(set.name) == "direct colour";
        if (!direct) {
            draw_sample(w.c);
        } else {
            ASSERT_EQ(begin_picture(w.c, "pic"), 0);
            EXPECT_EQ(vdc_extent(w.c, 0, 0, 1000, 1000), 0);
            // A shorter picture of its own: colour goes out as RGB, so its trace is searched for
            // 255 and not compared with the reference.
            EXPECT_EQ(color_selection_mode(w.c, 1), 0);
            ASSERT_EQ(begin_picture_body(w.c), 0);
            EXPECT_EQ(line_color(w.c, 0, 255, 0, 0, 255), 0);
            const double pts[6] = {100, 100, 500, 900, 900, 100};
            EXPECT_EQ(polyline(w.c, 3, pts), 0);
            EXPECT_EQ(end_picture(w.c), 0);
        }
        const Bytes data = w.finish();
        // A profile report is accepted under "None" only; anything else, such as an overflow,
        // fails the set.
        for (const auto& r : writer_test::g_reports)
            EXPECT_TRUE(r.second == CGMLIB_PROFILE && std::string(set.profile) == "None")
                << r.first << " " << r.second;
        int status = -1;
        auto els = writer_test::elements(data, &status);
        ASSERT_FALSE(els.empty());
        EXPECT_EQ(els.back().cls, 0);
        EXPECT_EQ(els.back().id, 2);  // END METAFILE read as the last element
        const std::string trace = writer_test::trace(data, &status);
        EXPECT_EQ(status, 0) << trace;
        if (direct) {
            EXPECT_NE(trace.find("255"), std::string::npos) << trace;
            continue;
        }
        if (reference.empty()) {
            reference = trace;
        } else if (set.options == 0) {
            // The UTF-16 set has other strings in it, so its trace cannot match and is checked
            // only for its status.
            EXPECT_EQ(trace, reference);
        }
    }
}

}  // namespace

namespace {

// nth counts from 0 among matching elements; it is lowered only when class and id match, because
// && stops early. The pointer leads into els and holds only as long as that vector is kept
// unchanged.
const reader_test::Element* find(const std::vector<reader_test::Element>& els, int cls, int id, int nth = 0) {
    for (const auto& e : els)
        if (e.cls == cls && e.id == id && nth-- == 0) return &e;
    return nullptr;
}

// A record over an element's parameters for the decoders.
struct Params {
    Bytes bytes;
    dara_item item{};
    // The decoders take a pointer to a record pointer. It points at this object's own item, so a
    // copied Params would still refer to the first one.
    dara_item* ptr = &item;
    explicit Params(const reader_test::Element& e) : bytes(e.params) {
        // Eight zero bytes of slack follow the data, while remaining and end still stop at the
        // real length. The resize may move the buffer, so it comes before the pointers are taken.
        bytes.resize(bytes.size() + 8, 0);
        item.cursor = bytes.data();
        item.remaining = static_cast<long>(e.params.size());
        item.end = bytes.data() + e.params.size();
        item.encoding = DARA_BINARY;
    }
};

TEST(ReadBack, DecodesToTheValuesWritten) {
    struct Case {
        const char* name;
        // Kind 0 is integer VDC and 1 real. Form 0 is floating point and 1 fixed, with the two
        // widths as 9/23 or 12/52, or as whole and fraction bits.
        int vdc_kind, vdc_form, vdc_w1, vdc_w2, vdc_int_bits, real_form, real_w1, real_w2;
        double x1, y1, x2, y2, factor;
    };
    // The values suit the form under test: -70000 needs more than 16 bits, -1.0 / 3 uses the full
    // precision of a double, and 3.0625 is exactly 3 + 4096/65536 in fixed point.
    const Case cases[] = {
        {"16-bit integer VDC", 0, 1, 16, 16, 16, 1, 16, 16, -7, 3, 32000, 1000, 1.5},
        {"32-bit integer VDC", 0, 1, 16, 16, 32, 1, 16, 16, -70000, 3, 2000000, 1000, 2.25},
        {"real VDC 32", 1, 0, 9, 23, 16, 0, 9, 23, -1.5, 0.25, 1e6, 3.75, 0.125},
        {"real VDC 64", 1, 0, 12, 52, 16, 0, 12, 52, -1.0 / 3, 1e-9, 1e12, 3.75, 1.0 / 7},
        {"fixed 32/32", 1, 1, 32, 32, 16, 1, 32, 32, -1.25, 0.5, 100000.75, -2.0, 3.0625},
        {"fixed 16/16", 1, 1, 16, 16, 16, 1, 16, 16, -1.25, 0.5, 1000.75, -2.0, 3.0625},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Writer w(4, "None", 0, CGMLIB_FLOAT64);
        EXPECT_EQ(vdc_type(w.c, k.vdc_kind), 0);
        EXPECT_EQ(real_precision(w.c, k.real_form, k.real_w1, k.real_w2), 0);
        ASSERT_EQ(begin_picture(w.c, "p"), 0);
        // No VDC precision has been written yet, so 2000000 in the second row does not fit here.
        // The call still answers 0, and the extent is not among the elements decoded below.
        EXPECT_EQ(vdc_extent(w.c, k.x1, k.y1, k.x2, k.y2), 0);
        ASSERT_EQ(begin_picture_body(w.c), 0);
        if (k.vdc_kind == 1) {
            EXPECT_EQ(vdc_real_precision(w.c, k.vdc_form, k.vdc_w1, k.vdc_w2), 0);
        }
        // 16 bits is the width in force at the start, so those rows write no precision element.
        if (k.vdc_int_bits != 16) {
            EXPECT_EQ(vdc_integer_precision(w.c, k.vdc_int_bits), 0);
        }
        EXPECT_EQ(rectangle(w.c, k.x1, k.y1, k.x2, k.y2), 0);
        EXPECT_EQ(character_expansion_factor(w.c, k.factor), 0);
        int status = 0;
        const auto els = writer_test::elements(w.finish(), &status);
        dara_reset_ds();
        // A copy, so the row's settings do not touch the global state. They must repeat what was
        // written above, since the bytes alone do not tell their form.
        dara_ds_t ds = dara_ds;
        ds.vdc_type = k.vdc_kind;
        ds.vdc_int_prec = k.vdc_int_bits;
        ds.vdc_real_form = k.vdc_form;
        ds.vdc_real_whole = k.vdc_w1;
        ds.vdc_real_frac = k.vdc_w2;
        ds.real_form = k.real_form;
        ds.real_whole = k.real_w1;
        ds.real_frac = k.real_w2;
        const reader_test::Element* rect = find(els, 4, 11);
        const reader_test::Element* cef = find(els, 5, 12);
        ASSERT_TRUE(rect && cef);
        Params p(*rect), q(*cef);
        double v[4] = {}, f = 0;
        dara_d_vdc(&p.ptr, v, 4, ds);
        dara_d_r(&q.ptr, &f, 1, ds);
        const double want[4] = {k.x1, k.y1, k.x2, k.y2};
        // A value stored in 32 bits comes back as the nearest float, so the expectation is
        // narrowed the same way.
        const bool single = k.vdc_w1 == 9 && k.vdc_kind == 1;
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(v[i], single ? static_cast<float>(want[i]) : want[i]) << i;
        EXPECT_DOUBLE_EQ(f, k.real_w1 == 9 ? static_cast<float>(k.factor) : k.factor);
    }
}

TEST(ReadBack, Utf16NamesAndTextsSurvive) {
    Writer w(4, "WebCGM", 3, CGMLIB_FLOAT64);
    EXPECT_EQ(metafile_description(w.c, u"Beschreibung \u00E4\u4E2D"), 0);
    const void* fonts[2] = {u"Helvetica", u"\u5B8B\u4F53"};
    EXPECT_EQ(font_list(w.c, 2, fonts), 0);
    ASSERT_EQ(begin_picture(w.c, u"Bild \u00FC"), 0);
    ASSERT_EQ(begin_picture_body(w.c), 0);
    EXPECT_EQ(text(w.c, 1, 2, 1, u"Gr\u00FC\u00DFe \u4E2D"), 0);
    int status = 0;
    const auto els = writer_test::elements(w.finish(), &status);
    struct Case {
        int cls, id, nth;
        long skip;  // bytes before the string
        std::u16string text;
    };
    // "mf" is the name the Writer gives its metafile. In TEXT the string comes after x and y at 2
    // bytes each and a 2-byte final flag, 6 bytes in all.
    const Case cases[] = {
        {0, 1, 0, 0, u"mf"},
        {1, 2, 0, 0, u"Beschreibung \u00E4\u4E2D"},
        {0, 3, 0, 0, u"Bild \u00FC"},
        {4, 4, 0, 2 * 2 + 2, u"Gr\u00FC\u00DFe \u4E2D"},
    };
    for (const Case& k : cases) {
        const reader_test::Element* e = find(els, k.cls, k.id, k.nth);
        ASSERT_NE(e, nullptr);
        Params p(*e);
        // Both have to move together, or the decoder would count on more bytes than are left
        // before the end.
        p.item.cursor += k.skip;
        p.item.remaining -= k.skip;
        // Zeroed, with one unit more than the limit of 199 passed below, so the string stays
        // terminated.
        char16_t out[200] = {};
        // Names carry the designation only on BEGIN METAFILE; the others are
        // read as UTF-16 by the coding in force.
        int coding = k.cls == 0 && k.id == 1 ? DARA_CODING_UNKNOWN : DARA_CODING_UTF16BE;
        EXPECT_EQ(dara_d_s(&p.ptr, out, 199, &coding), 0);
        EXPECT_EQ(std::u16string(out), k.text) << k.cls << "/" << k.id;
    }
}

}  // namespace

namespace {

// Every writer once, in metafile order; each must answer 0.
void every_writer(cgmlib_context* c, bool direct) {
    // s picks names by the value read here, t picks text strings by the text flag at each call,
    // because names and texts have separate flags.
    const bool wide = c->names_utf16_active;
    const auto s = [&](const char* narrow, const char16_t* w16) {
        return wide ? static_cast<const void*>(w16) : static_cast<const void*>(narrow);
    };
    const auto t = [&](const char* narrow, const char16_t* w16) {
        return c->text_utf16_active ? static_cast<const void*>(w16) : static_cast<const void*>(narrow);
    };
    // Statuses are collected and checked together at the end, so one refused call does not hide
    // the names of others.
    std::vector<std::pair<const char*, int>> r;
    r.emplace_back("metafile_description", metafile_description(c, s("all writers", u"all writers")));
    r.emplace_back("maximum_color_index", maximum_color_index(c, 255));
    r.emplace_back("color_value_extent_rgb", color_value_extent_rgb(c, 0, 0, 0, 255, 255, 255));
    // The 2 counts pairs of class and id, so four ints are needed.
    const int list[4] = {-1, 1, -1, 0};
    r.emplace_back("metafile_element_list", metafile_element_list(c, 2, list));
    const void* fonts[2] = {s("Helvetica", u"Helvetica"), s("Times-Roman", u"Times-Roman")};
    r.emplace_back("font_list", font_list(c, 2, fonts));
    const int types[1] = {0};
    const void* sets[1] = {s("\x1B(B", u"\x1B(B")};
    r.emplace_back("character_set_list", character_set_list(c, 1, types, sets));
    r.emplace_back("character_coding_announcer", character_coding_announcer(c, 0));
    r.emplace_back("maximum_vdc_extent", maximum_vdc_extent(c, 0, 0, 1000, 1000));
    r.emplace_back("begin_picture", begin_picture(c, s("every", u"every")));
    // A metric factor is an IEEE single at every real precision.
    r.emplace_back("scaling_mode", scaling_mode(c, 1, 0.1));
    r.emplace_back("color_selection_mode", color_selection_mode(c, direct ? 1 : 0));
    // Mode 1 is scaled: the widths set later are factors written as reals, where draw_sample uses
    // VDC lengths.
    r.emplace_back("line_width_specification_mode", line_width_specification_mode(c, 1));
    r.emplace_back("marker_size_specification_mode", marker_size_specification_mode(c, 1));
    r.emplace_back("edge_width_specification_mode", edge_width_specification_mode(c, 1));
    r.emplace_back("vdc_extent", vdc_extent(c, 0, 0, 1000, 1000));
    r.emplace_back("background_color_rgb", background_color_rgb(c, 255, 255, 250));
    r.emplace_back("interior_style_specification_mode", interior_style_specification_mode(c, 1));
    const int dashes[2] = {3, 1};
    r.emplace_back("line_edge_type_definition", line_edge_type_definition(c, -1, 10, 2, dashes));
    r.emplace_back("begin_picture_body", begin_picture_body(c));
    r.emplace_back("auxiliary_color_rgb", auxiliary_color_rgb(c, 2, 10, 10, 10));
    r.emplace_back("transparency", transparency(c, 0));
    r.emplace_back("clip_rectangle", clip_rectangle(c, 5, 5, 995, 995));
    r.emplace_back("clip_indicator", clip_indicator(c, 0));
    // Names region 1, the one opened by begin_protection_region further down.
    r.emplace_back("protection_region_indicator", protection_region_indicator(c, 1, 1));
    r.emplace_back("mitre_limit", mitre_limit(c, 4));
    r.emplace_back("transparent_cell_color_rgb", transparent_cell_color_rgb(c, 1, 3, 1, 2, 3));
    // Attributes are each set once from here on, since a repeated value can answer
    // CGMLIB_REDUNDANT and the check at the end wants 0.
    r.emplace_back("line_type", line_type(c, 2));
    r.emplace_back("line_width", line_width(c, 2));
    r.emplace_back("line_color_rgb", line_color_rgb(c, 2, 200, 0, 0));
    r.emplace_back("font_index", font_index(c, 2));
    r.emplace_back("character_expansion_factor", character_expansion_factor(c, 1.25));
    r.emplace_back("character_spacing", character_spacing(c, 0.1));
    r.emplace_back("text_color_rgb", text_color_rgb(c, 3, 0, 0, 200));
    r.emplace_back("character_height", character_height(c, 30));
    r.emplace_back("character_orientation", character_orientation(c, 0, 1, 1, 0));
    r.emplace_back("text_path", text_path(c, 0));
    r.emplace_back("text_alignment", text_alignment(c, 1, 4, 0, 0));
    r.emplace_back("character_set_index", character_set_index(c, 1));
    r.emplace_back("alternate_character_set_index", alternate_character_set_index(c, 1));
    r.emplace_back("interior_style", interior_style(c, 1));
    r.emplace_back("fill_color_rgb", fill_color_rgb(c, 4, 0, 200, 0));
    r.emplace_back("hatch_index", hatch_index(c, 2));
    r.emplace_back("pattern_index", pattern_index(c, 1));
    r.emplace_back("edge_type", edge_type(c, 1));
    r.emplace_back("edge_width", edge_width(c, 1));
    r.emplace_back("edge_color_rgb", edge_color_rgb(c, 1, 0, 0, 0));
    r.emplace_back("edge_visibility", edge_visibility(c, 1));
    r.emplace_back("fill_reference_point", fill_reference_point(c, 0, 0));
    // A 2 by 2 pattern has 4 cells, and a direct cell needs three components, so 12 ints in place
    // of 4.
    std::vector<int> cells(direct ? 3 * 4 : 4, 1);
    r.emplace_back("pattern_table", pattern_table(c, 1, 2, 2, cells.data()));
    r.emplace_back("pattern_size", pattern_size(c, 0, 10, 10, 0));
    r.emplace_back("color_table_rgb", color_table_rgb(c, 5, 10, 20, 30));
    r.emplace_back("line_cap", line_cap(c, 2, 1));
    r.emplace_back("line_join", line_join(c, 2));
    const int score_types[1] = {1}, indicators[1] = {1};
    r.emplace_back("text_score_type", text_score_type(c, 1, score_types, indicators));
    r.emplace_back("restricted_text_type", restricted_text_type(c, 1));
    const double ref[4] = {0, 0, 100, 100};
    // One stage needs two colours, one at each end. Indices and RGB values are both given so that
    // the same call serves indexed and direct colour.
    const double stages[1] = {1};
    const int idx[2] = {1, 2}, red[2] = {0, 255}, green[2] = {0, 0}, blue[2] = {0, 255};
    r.emplace_back("interpolated_interior_ex",
                   interpolated_interior_ex(c, 1, 1, ref, 1, stages, 2, idx, red, green, blue));
    r.emplace_back("edge_cap", edge_cap(c, 2, 1));
    r.emplace_back("edge_join", edge_join(c, 2));
    const double line[6] = {10, 10, 500, 900, 990, 10};
    r.emplace_back("polyline", polyline(c, 3, line));
    const double pairs[8] = {10, 20, 100, 20, 10, 40, 100, 40};
    r.emplace_back("disjoint_polyline", disjoint_polyline(c, 4, pairs));
    r.emplace_back("text", text(c, 100, 950, 1, t("Text", u"Text \u00E9")));
    r.emplace_back("restricted_text", restricted_text(c, 200, 40, 100, 850, 1, t("Boxed", u"Boxed")));
    const double quad[8] = {200, 200, 400, 200, 400, 400, 200, 400};
    r.emplace_back("polygon", polygon(c, 4, quad));
    r.emplace_back("rectangle", rectangle(c, 600, 600, 800, 700));
    r.emplace_back("circle", circle(c, 500, 500, 80));
    const double conj[6] = {300, 700, 380, 700, 300, 740};
    r.emplace_back("ellipse", ellipse(c, conj));
    // The start and end of the arc are direction vectors from the centre, here (1,0) and (0,1).
    r.emplace_back("elliptcal_arc", elliptcal_arc(c, conj, 1, 0, 0, 1));
    r.emplace_back("elliptcal_arc_close", elliptcal_arc_close(c, conj, 1, 0, 0, 1, 1));
    const double bez[8] = {600, 100, 650, 200, 750, 0, 800, 100};
    r.emplace_back("polybezier", polybezier(c, 1, 1, bez));
    // Attributes had to be set before this, since calls such as line_type are refused while a
    // figure is open.
    r.emplace_back("begin_figure", begin_figure(c));
    r.emplace_back("polyline in figure", polyline(c, 2, ref));
    r.emplace_back("connecting_edge", connecting_edge(c));
    r.emplace_back("new_region", new_region(c));
    r.emplace_back("end_figure", end_figure(c));
    r.emplace_back("begin_protection_region", begin_protection_region(c, 1));
    // A rectangle, because text is refused inside a protection region.
    r.emplace_back("rectangle in region", rectangle(c, 10, 10, 20, 20));
    r.emplace_back("end_protection_region", end_protection_region(c));
    r.emplace_back("end_picture", end_picture(c));
    for (const auto& [name, status] : r) EXPECT_EQ(status, 0) << name;
}

// No traces are compared here, as colours and strings differ between sets. Each file must only be
// read to its END METAFILE, draw with status 0 and show the main device calls.
TEST(ReadBack, EveryWriterAtEveryPrecisionSetReadsAndDraws) {
    struct Set {
        const char* name;
        int options;
        const char* profile;
        bool direct;
        std::function<void(cgmlib_context*)> descriptor;
    };
    const Set sets[] = {
        {"16-bit integer VDC, indexed", 0, "None", false, [](cgmlib_context*) {}},
        {"32-bit integers and integer VDC, direct", 0, "None", true,
         [](cgmlib_context* c) {
             EXPECT_EQ(integer_precision(c, 32), 0);
             // Index values have a width of their own, so integer_precision alone would leave them
             // narrow.
             EXPECT_EQ(index_precision(c, 32), 0);
             EXPECT_EQ(mdr_vdc_integer_precision(c, 32), 0);
         }},
        {"real VDC 32", 0, "None", false,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 0, 9, 23), 0);
         }},
        {"real VDC 64, direct", 0, "None", true,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 0, 12, 52), 0);
         }},
        {"fixed 32/32 reals", 0, "None", false,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 1, 32, 32), 0);
         }},
        {"UTF-16 names under WebCGM, 16-bit colours", 3, "WebCGM", true,
         [](cgmlib_context* c) { EXPECT_EQ(color_precision(c, 16), 0); }},
    };
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        Writer w(4, set.profile, set.options, CGMLIB_FLOAT64);
        EXPECT_EQ(metafile_version(w.c, 4), 0);
        set.descriptor(w.c);
        every_writer(w.c, set.direct);
        const Bytes data = w.finish();
        int status = 0;
        const auto els = writer_test::elements(data, &status);
        ASSERT_FALSE(els.empty());
        EXPECT_EQ(els.back().cls, 0);
        EXPECT_EQ(els.back().id, 2);
        const std::string trace = writer_test::trace(data, &status);
        EXPECT_EQ(status, 0) << trace;
        // These are looked up in the device's trace, so they are names of device calls, such as
        // fill_area, and not of elements.
        for (const char* call : {"polyline", "fill_area", "text", "rectangle", "circle", "ellipse"})
            EXPECT_NE(trace.find(call), std::string::npos) << call;
    }
}

}  // namespace
