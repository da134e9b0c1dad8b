// Links on vector pages: each PDF link lies over its area on the page at any
// resolution and page size (a polygon's as quadrilaterals), read back from the
// file; addresses of any bytes come out as one address a reader may follow, or
// not at all.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "tests/support/pdf_links.h"
#include "tests/support/tmpdir.h"
#include "tests/support/vector_readback.h"

namespace vector_links_test {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Something drawn on the page, as every page of a picture has.
void draw_ground(gdi_dc* page) {
    const gdi_rect all{0, 0, 640, 480};
    gdi_fill_rect(page, &all, gdi_get_stock_object(GDI_GRAY_BRUSH));
}

const gdi_point kBox[4] = {{40, 30}, {200, 30}, {200, 120}, {40, 120}};
const gdi_point kTriangle[3] = {{300, 50}, {600, 50}, {300, 400}};

TEST(VectorLinks, LieOverTheirAreasAtEveryResolution) {
    if (!vector_readback::have("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    struct Case {
        int dpi;
        double width_pt, height_pt;  // 0: the pixels at the resolution
    };
    // A page of 640 x 480 pixels at three resolutions, and laid onto a page of 200 x 150 mm.
    const Case cases[] = {{72, 0, 0}, {96, 0, 0}, {300, 0, 0}, {96, 200 / 25.4 * 72, 150 / 25.4 * 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        SCOPED_TRACE(c.width_pt);
        TestDir dir;
        const std::string file = dir.file("links.pdf");
        std::string error;
        gdi_vector_doc* doc = gdi_vector_open(GDI_VECTOR_PDF, file.c_str(), &error);
        ASSERT_NE(doc, nullptr) << error;
        const gdi_surface_desc desc{640, 480, c.dpi, c.dpi, 0, 0};
        gdi_dc* page = gdi_vector_begin_page(doc, &desc, c.width_pt, c.height_pt, &error);
        ASSERT_NE(page, nullptr) << error;
        draw_ground(page);
        EXPECT_EQ(gdi_vector_link(page, kBox, 4, "https://example.org/box", ""), 1);
        EXPECT_EQ(gdi_vector_link(page, kTriangle, 3, "https://example.org/triangle", ""), 1);
        EXPECT_EQ(gdi_vector_end_page(page), 1);
        ASSERT_EQ(gdi_vector_close(doc, &error), 1) << error;

        const double kx = c.width_pt > 0 ? c.width_pt / 640 : 72.0 / c.dpi;
        const double ky = c.height_pt > 0 ? c.height_pt / 480 : 72.0 / c.dpi;
        const double page_height = 480 * ky;
        // A device pixel's point (x, y) in the page's points from its bottom left.
        auto px = [&](double x) { return x * kx; };
        auto py = [&](double y) { return page_height - y * ky; };
        const std::vector<pdf_links::Link> links = pdf_links::read(file);
        ASSERT_EQ(links.size(), 2u);
        for (const pdf_links::Link& l : links) {
            if (l.uri == "https://example.org/box") {
                // The box's pixels, to a point.
                EXPECT_NEAR(l.rect[0], px(40), 1);
                EXPECT_NEAR(l.rect[2], px(201), 1);
                EXPECT_NEAR(l.rect[1], py(121), 1);
                EXPECT_NEAR(l.rect[3], py(30), 1);
            } else {
                EXPECT_EQ(l.uri, "https://example.org/triangle");
                EXPECT_NEAR(l.rect[0], px(300), 1);
                EXPECT_NEAR(l.rect[2], px(601), 1);
                EXPECT_NEAR(l.rect[1], py(401), 1);
                EXPECT_NEAR(l.rect[3], py(50), 1);
                EXPECT_FALSE(l.quads.empty());
                // Clicks inside the triangle, near its corners too, are on the link; one in its box
                // across the slanted edge is not.
                for (const gdi_point& in :
                     {gdi_point{320, 70}, gdi_point{560, 60}, gdi_point{310, 370}, gdi_point{440, 200}})
                    EXPECT_TRUE(pdf_links::contains(l, px(in.x), py(in.y))) << in.x << "," << in.y;
                for (const gdi_point& out : {gdi_point{560, 360}, gdi_point{480, 250}})
                    EXPECT_FALSE(pdf_links::contains(l, px(out.x), py(out.y))) << out.x << "," << out.y;
            }
        }
    }
}

// Addresses as a metafile may hold them, and what the files keep of each: the address with every
// byte that is not a URI character percent-encoded, or nothing.
struct Address {
    const char* given;
    const char* kept;  // empty: not written
};
const Address kAddresses[] = {
    {"https://example.org/a) /S /JavaScript /JS (app.alert(1)",
     "https://example.org/a%29%20/S%20/JavaScript%20/JS%20%28app.alert%281%29"},
    {"https://example.org/a)b(c\\d", "https://example.org/a%29b%28c%5Cd"},
    {"HTTP://example.org/x>\n<y\"z'", "HTTP://example.org/x%3E%0A%3Cy%22z'"},
    {"https://example.org/%41%zz\xc3\xa9", "https://example.org/%41%25zz%C3%A9"},
    {"mailto:someone@example.org", "mailto:someone@example.org"},
    {"#picture2", "#picture2"},
    {"javascript:alert(1)", ""},
    {" javascript:alert(1)", ""},
    {"JavaScript:alert(1)", ""},
    {"file:///etc/passwd", ""},
    {"drawing.cgm#part", ""},
    {"data:text/html,<b>x</b>", ""},
};

TEST(VectorLinks, AddressesAreWrittenEscapedOrNotAtAll) {
    TestDir dir;
    for (int format : {GDI_VECTOR_PDF, GDI_VECTOR_SVG}) {
        const std::string file = dir.file(format == GDI_VECTOR_PDF ? "hostile.pdf" : "hostile.svg");
        std::string error;
        gdi_vector_doc* doc = gdi_vector_open(format, file.c_str(), &error);
        ASSERT_NE(doc, nullptr) << error;
        const gdi_surface_desc desc{640, 480, 96, 96, 0, 0};
        gdi_dc* page = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
        ASSERT_NE(page, nullptr) << error;
        draw_ground(page);
        int y = 0;
        for (const Address& a : kAddresses) {
            const gdi_point area[4] = {{10, y}, {100, y}, {100, y + 20}, {10, y + 20}};
            EXPECT_EQ(gdi_vector_link(page, area, 4, a.given, "a \"title\" <b>"), *a.kept ? 1 : 0) << a.given;
            y += 30;
        }
        EXPECT_EQ(gdi_vector_end_page(page), 1);
        ASSERT_EQ(gdi_vector_close(doc, &error), 1) << error;
        const std::string bytes = file_text(file);
        if (format == GDI_VECTOR_SVG) {
            EXPECT_EQ(bytes.find("javascript:"), std::string::npos);
            EXPECT_EQ(bytes.find("JavaScript:"), std::string::npos);
            for (const Address& a : kAddresses) {
                if (*a.kept) {
                    EXPECT_NE(bytes.find(std::string("xlink:href=\"") + a.kept), std::string::npos) << a.kept;
                }
            }
            if (vector_readback::have("xmllint")) {
                EXPECT_EQ(
                    std::system(
                        ("xmllint --noout " + vector_readback::shell_quoted(file) + " 2>/dev/null").c_str()),
                    0);
            }
            continue;
        }
        // The words of the hostile address are inside its string, not actions of their own.
        EXPECT_EQ(bytes.find("/S /JavaScript"), std::string::npos);
        EXPECT_EQ(bytes.find("/JS ("), std::string::npos);
        if (vector_readback::have("qpdf")) {
            // Sound as written: no warning, nothing repaired.
            const std::string check = vector_readback::output_of(
                "qpdf --check " + vector_readback::shell_quoted(file) + " 2>&1; echo exit $?");
            EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
            EXPECT_NE(check.find("exit 0"), std::string::npos) << check;
            std::vector<std::string> uris;
            for (const pdf_links::Link& l : pdf_links::read(file)) uris.push_back(l.uri);
            std::vector<std::string> expected;
            for (const Address& a : kAddresses)
                if (*a.kept) expected.push_back(a.kept);
            std::sort(uris.begin(), uris.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(uris, expected);
        }
        if (vector_readback::have("pdfinfo")) {
            const std::string listed =
                vector_readback::output_of("pdfinfo -url " + vector_readback::shell_quoted(file));
            int count = 0;
            for (const Address& a : kAddresses)
                if (*a.kept) {
                    EXPECT_NE(listed.find(a.kept), std::string::npos) << a.kept << "\n" << listed;
                    ++count;
                }
            int lines = 0;
            for (char ch : listed) lines += ch == '\n';
            EXPECT_EQ(lines, count + 1) << listed;  // a heading, then a line a link
        }
    }
}

}  // namespace vector_links_test
