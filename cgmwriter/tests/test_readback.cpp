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
    ASSERT_EQ(begin_picture(c, wide ? static_cast<const void*>(u"Bild \u00FC") : "pic"), 0);
    EXPECT_EQ(vdc_extent(c, 0, 0, 1000, 1000), 0);
    EXPECT_EQ(line_width_specification_mode(c, 0), 0);
    EXPECT_EQ(background_color(c, 255, 255, 255, 255), 0);
    ASSERT_EQ(begin_picture_body(c), 0);
    EXPECT_EQ(clip_rectangle(c, 10, 10, 990, 990), 0);
    EXPECT_EQ(line_type(c, 2), 0);
    EXPECT_EQ(line_width(c, 4), 0);
    EXPECT_EQ(line_color(c, 2, 255, 0, 0, 255), 0);
    EXPECT_EQ(fill_color(c, 3, 0, 255, 0, 255), 0);
    EXPECT_EQ(edge_visibility(c, 1), 0);
    EXPECT_EQ(interior_style(c, 1), 0);
    EXPECT_EQ(character_height(c, 40), 0);
    EXPECT_EQ(text_color(c, 4, 0, 0, 255, 255), 0);
    EXPECT_EQ(text_alignment(c, 1, 4, 0, 0), 0);
    EXPECT_EQ(character_orientation(c, 0, 100, 100, 0), 0);
    const auto points = [&](std::initializer_list<double> v) {
        static std::vector<unsigned char> storage;
        storage.assign(v.size() * 8, 0);
        std::size_t i = 0;
        for (double d : v) {
            if (c->number_type == CGMLIB_INT32) {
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
        writer_test::Reports reports;
        Writer w(set.version, set.profile, set.options, set.number_type);
        set.descriptor(w.c);
        const bool direct = std::string(set.name) == "direct colour";
        if (!direct) {
            draw_sample(w.c);
        } else {
            ASSERT_EQ(begin_picture(w.c, "pic"), 0);
            EXPECT_EQ(vdc_extent(w.c, 0, 0, 1000, 1000), 0);
            EXPECT_EQ(color_selection_mode(w.c, 1), 0);
            ASSERT_EQ(begin_picture_body(w.c), 0);
            EXPECT_EQ(line_color(w.c, 0, 255, 0, 0, 255), 0);
            const double pts[6] = {100, 100, 500, 900, 900, 100};
            EXPECT_EQ(polyline(w.c, 3, pts), 0);
            EXPECT_EQ(end_picture(w.c), 0);
        }
        const Bytes data = w.finish();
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
            EXPECT_EQ(trace, reference);
        }
    }
}

}  // namespace

namespace {

const reader_test::Element* find(const std::vector<reader_test::Element>& els, int cls, int id, int nth = 0) {
    for (const auto& e : els)
        if (e.cls == cls && e.id == id && nth-- == 0) return &e;
    return nullptr;
}

// A record over an element's parameters for the decoders.
struct Params {
    Bytes bytes;
    dara_item item{};
    dara_item* ptr = &item;
    explicit Params(const reader_test::Element& e) : bytes(e.params) {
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
        int vdc_kind, vdc_form, vdc_w1, vdc_w2, vdc_int_bits, real_form, real_w1, real_w2;
        double x1, y1, x2, y2, factor;
    };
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
        EXPECT_EQ(vdc_extent(w.c, k.x1, k.y1, k.x2, k.y2), 0);
        ASSERT_EQ(begin_picture_body(w.c), 0);
        if (k.vdc_kind == 1) {
            EXPECT_EQ(vdc_real_precision(w.c, k.vdc_form, k.vdc_w1, k.vdc_w2), 0);
        }
        if (k.vdc_int_bits != 16) {
            EXPECT_EQ(vdc_integer_precision(w.c, k.vdc_int_bits), 0);
        }
        EXPECT_EQ(rectangle(w.c, k.x1, k.y1, k.x2, k.y2), 0);
        EXPECT_EQ(character_expansion_factor(w.c, k.factor), 0);
        int status = 0;
        const auto els = writer_test::elements(w.finish(), &status);
        dara_reset_ds();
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
        p.item.cursor += k.skip;
        p.item.remaining -= k.skip;
        char16_t out[200] = {};
        // Names carry the designation only on BEGIN METAFILE; the others are
        // read as UTF-16 by the coding in force.
        int coding = k.cls == 0 && k.id == 1 ? DARA_CODING_UNKNOWN : DARA_CODING_UTF16BE;
        EXPECT_EQ(dara_d_s(&p.ptr, out, 199, &coding), 0);
        EXPECT_EQ(std::u16string(out), k.text) << k.cls << "/" << k.id;
    }
}

}  // namespace
