// The XML node, writer and parser of markup files: value forms, the written
// bytes, the reader's quirks and its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/dara_cvt.h"
#include "markups/xml/xml_file.h"
#include "markups/xml/xml_node.h"
#include "tests/support/tmpdir.h"

namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the nodes as top-level elements of a file and answers its bytes.
std::string written(std::vector<std::unique_ptr<XMLNode>> nodes) {
    TestDir dir;
    const std::string path = dir.file("out.xmk");
    XMLWriter writer(cvt_to_utf16(path));
    for (auto& n : nodes) writer.Root().AddChild(std::move(n));
    writer.Write();
    writer.Close();
    return read_bytes(path);
}

// The root of a parsed file holding the bytes.
std::unique_ptr<XMLParser> parsed(const TestDir& dir, const std::string& bytes) {
    const std::string path = dir.file("in.xmk");
    write_bytes(path, bytes);
    auto parser = std::make_unique<XMLParser>(cvt_to_utf16(path));
    parser->ReadFile();
    return parser;
}

}  // namespace

// A float is read as strtod reads it in the C locale, whatever its form: the
// plain decimal numbers a writer writes (read without strtod) and the others.
TEST(XmlNode, FloatsReadAsStrtodReadsThem) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "3",
                                      "-2.5",
                                      ".5",
                                      "-.5",
                                      "5.",
                                      "1e-005",
                                      "1.23457e+006",
                                      "1.5e+038",
                                      "3.5e+038",
                                      "-3.5e+038",
                                      "1e-50",
                                      "1e999",
                                      "-1e999",
                                      "0.30000000000000004",
                                      "16777217",
                                      "1.00000005960464477539",
                                      " 7",
                                      "+7",
                                      "0x1p4",
                                      "inf",
                                      "-nan",
                                      "1e",
                                      "1e+",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "0.0000000000000000000000123",
                                      "734.217e-22",
                                      "734.217e-23",
                                      "4e22",
                                      "4E23",
                                      "-1.17549e-038",
                                      "1e+0005",
                                      "1.2.3",
                                      "1-2",
                                      "-",
                                      ".",
                                      "",
                                      "e5",
                                      "12abc",
                                      "--1",
                                      "1E5",
                                      "7.006492321624085e-046"};
    std::uint32_t seed = 99;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double v =
            std::ldexp(static_cast<double>(seed % 100000) - 50000, static_cast<int>(seed >> 27) - 16);
        char buf[64];
        std::snprintf(buf, sizeof buf, i % 2 ? "%.*g" : "%.*e", 1 + static_cast<int>(seed >> 28), v);
        texts.push_back(buf);
    }
    for (const std::string& t : texts) {
        const double d = std::strtod(t.c_str(), nullptr);
        float want = static_cast<float>(d);
        if (d > std::numeric_limits<float>::max()) want = std::numeric_limits<float>::infinity();
        if (d < -std::numeric_limits<float>::max()) want = -std::numeric_limits<float>::infinity();
        const float got = XmlAtof(t);
        if (std::isnan(d)) {
            EXPECT_TRUE(std::isnan(got)) << t;
            continue;
        }
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " against " << want;
    }
}

// A list is read piece by piece as XmlAtof reads each piece between its commas: plain decimals
// straight from the list, the rest (spaces, signs, bad values, empty pieces) as XmlAtof reads them
// alone, wherever they stand; a short list leaves the values after it as they were. The writer's
// own form of the vertices of a long walk over a page, as the worst accepted file holds them, is
// read bit for bit as strtod reads it.
TEST(XmlNode, ListPiecesAreReadAsEachPieceAlone) {
    const std::vector<std::string> pieces = {
        "0",        "-2.5", " 7",      "+7",    "1e",   "1e+",   "12abc",   "",
        "1.2.3",    "4E23", "1e+0005", "inf",   "-nan", "0x1p4", "1234.57", "1.5e+038",
        "3.5e+038", "--1",  "7 ",      "1e-50", "5.",   "-.5",   "1-2",     "12345678901234567890"};
    const auto join = [](const std::vector<std::string>& parts) {
        std::string s;
        for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "," : "") + parts[i];
        return s;
    };
    const auto same = [](float a, float b) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    std::vector<std::vector<std::string>> lists = {pieces, {"1", "2", ""}, {"", "1"}, {"3"}, {"1", "2 "}};
    // Each odd piece at every place of a list of plain numbers.
    for (const std::string& odd : pieces) {
        for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{11}}) {
            std::vector<std::string> list(12, "-1.25e+002");
            list[at] = odd;
            lists.push_back(list);
        }
    }
    // The writer's form of a walk's vertices.
    std::uint32_t seed = 77;
    std::vector<std::string> walk;
    float x = 700, y = 500;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x = std::clamp(x + (static_cast<float>(seed >> 8) / 16777216.0f * 6 - 3), 0.0f, 1600.0f);
        seed = seed * 1664525u + 1013904223u;
        y = std::clamp(y + (static_cast<float>(seed >> 8) / 16777216.0f * 6 - 3), 0.0f, 1200.0f);
        walk.push_back(XmlFloatText(x));
        walk.push_back(XmlFloatText(y));
    }
    lists.push_back(walk);
    // Decimals of 1 to 10 digits with the point at every place, with and without a sign and an
    // exponent: a list of them all, and each at the end of a list.
    std::vector<std::string> decimals;
    for (std::size_t n = 1; n <= 10; ++n)
        for (std::size_t point = 0; point <= n + 1; ++point)
            for (const char* sign : {"", "-"})
                for (const char* exponent : {"", "e+002", "E-3"}) {
                    std::string digits = std::string("9081726354").substr(0, n);
                    if (point <= n) digits.insert(point, ".");
                    decimals.push_back(sign + digits + exponent);
                    lists.push_back({"1", decimals.back()});
                }
    lists.push_back(decimals);
    std::vector<std::string> odd_pieces;
    for (std::size_t i = 0; i < 40000; ++i) odd_pieces.push_back(pieces[i % pieces.size()]);
    lists.push_back(odd_pieces);
    std::vector<std::string> long_and_odd(30000, "-1.25e+002");
    for (std::size_t i = 0; i < long_and_odd.size(); i += 997) long_and_odd[i] = pieces[i % pieces.size()];
    long_and_odd.back() = "";
    lists.push_back(long_and_odd);
    for (const auto& list : lists) {
        const std::string text = join(list);
        SCOPED_TRACE(text.substr(0, 80));
        for (std::size_t n : {list.size(), list.size() + 2, list.size() / 2}) {
            XMLNode node;
            node.SetAttribute("l", text);
            std::vector<float> got(n, 42.0f);
            node.GetFloatList("l", got.data(), static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i) {
                const float want = i < list.size() ? XmlAtof(list[i]) : 42.0f;
                ASSERT_TRUE(same(got[i], want)) << i << ": \"" << (i < list.size() ? list[i] : "") << "\" "
                                                << got[i] << " against " << want;
            }
        }
    }
    walk.insert(walk.end(), decimals.begin(), decimals.end());
    for (const std::string& t : walk) {
        const float want = static_cast<float>(std::strtod(t.c_str(), nullptr));
        const float got = XmlAtof(t);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t;
    }
}

TEST(XmlNode, FloatsIntsAndListsInTheirWrittenForm) {
    const struct {
        float value;
        const char* text;
    } floats[] = {{0.1f, "0.1"},     {1234567.0f, "1.23457e+006"},   {-2.5f, "-2.5"}, {3.0f, "3"},
                  {1e-5f, "1e-005"}, {123456789.0f, "1.23457e+008"}, {0.0f, "0"},     {100000.0f, "100000"},
                  {1e-4f, "0.0001"}, {1.5e38f, "1.5e+038"},          {2.5f, "2.5"}};
    for (const auto& f : floats) {
        XMLNode n;
        n.SetFloat("v", f.value);
        EXPECT_EQ(n.GetAttribute("v"), f.text) << f.value;
        EXPECT_FLOAT_EQ(XmlAtof(n.GetAttribute("v")), XmlAtof(f.text));
    }
    XMLNode n;
    n.SetInt("i", -42);
    n.SetUnsigned("u", 4294967295u);
    EXPECT_EQ(n.GetAttribute("i"), "-42");
    EXPECT_EQ(n.GetAttribute("u"), "4294967295");
    EXPECT_EQ(XmlAtoul(n.GetAttribute("u")), 4294967295u);
    EXPECT_EQ(XmlAtol(" -7x"), -7);
    EXPECT_EQ(XmlAtol("99999999999"), 2147483647);
    EXPECT_EQ(XmlAtol(""), 0);

    // A missing attribute reads "" and is then in the map.
    EXPECT_EQ(n.GetAttribute("missing"), "");
    EXPECT_EQ(n.attributes.count("missing"), 1u);

    // Up to n pieces; elements without one keep what they held.
    n.SetAttribute("l", "1,2");
    float four[4] = {9, 9, 9, 9};
    n.GetFloatList("l", four, 4);
    EXPECT_EQ(four[0], 1);
    EXPECT_EQ(four[1], 2);
    EXPECT_EQ(four[2], 9);
    EXPECT_EQ(four[3], 9);
    const float three[3] = {0.5f, -1, 1e6f};
    n.SetFloatList("m", three, 3);
    EXPECT_EQ(n.GetAttribute("m"), "0.5,-1,1e+006");

    // The attribute cursor walks the names in byte order.
    XMLNode w;
    w.SetInt("b", 2);
    w.SetInt("B", 1);
    w.SetInt("a", 3);
    EXPECT_EQ(w.NextAttribute().first, "B");
    EXPECT_EQ(w.NextAttribute().first, "a");
    EXPECT_EQ(w.NextAttribute().first, "b");
    EXPECT_EQ(w.NextAttribute().first, "");
}

// A name asked for is found wherever each element holds it, though a name is
// first looked for where it was found last: elements one after another with
// the same names at other places or missing (added, empty), names of one
// length and first byte, the same names again in a second round.
TEST(XmlNode, NamesAskedForElementAfterElementAreFoundWhereEachHoldsThem) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs elements[] = {
        {{"color", "1"}, {"fill", "2"}, {"pos", "3"}, {"str", "4"}},
        {{"atype", "5"}, {"color", "6"}, {"fill", "7"}, {"pos", "8"}, {"str", "9"}},
        {{"pos", "10"}},
        {{"fill", "11"}, {"str", "12"}},
        {{"pa", "13"}, {"pos", "14"}, {"psst", "15"}, {"pxs", "16"}},
        {},
        {{"color", "17"}, {"fill", "18"}, {"pos", "19"}, {"str", "20"}},
    };
    const char* const asked[] = {"pos", "str", "color", "fill", "atype", "pxs", "psst", "pa", "missing"};
    for (int round = 0; round < 2; ++round)
        for (const Pairs& pairs : elements) {
            std::string tag = "<E";
            for (const auto& [name, value] : pairs) tag += " " + name + "=\"" + value + "\"";
            tag += "/>";
            XMLNode node;
            XmlParseTag(node, tag);
            std::size_t missing = 0;
            for (const char* name : asked) {
                std::string want;
                for (const auto& [n, v] : pairs)
                    if (n == name) want = v;
                missing += want.empty();
                EXPECT_EQ(node.AttributeView(name), want) << tag << ": " << name;
            }
            EXPECT_EQ(node.attributes.size(), pairs.size() + missing) << tag;
            for (const char* name : asked) EXPECT_EQ(node.attributes.count(name), 1u) << tag << ": " << name;
        }
}

TEST(XmlNode, ChildCursorHandsOutEachChildThenStartsAgain) {
    XMLNode n;
    XMLNode* a = n.AddChild(std::make_unique<XMLNode>("a"));
    XMLNode* b = n.AddChild(std::make_unique<XMLNode>("b"));
    EXPECT_EQ(n.NextChild(), a);
    EXPECT_EQ(n.NextChild(), b);
    EXPECT_EQ(n.NextChild(), nullptr);
    EXPECT_EQ(n.NextChild(), a);
}

TEST(XmlNode, TextsAreWrittenByteForByteBelow256ElseInUtf8AndReadBackAsTheyWere) {
    const struct {
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {u"plain", "plain"},
        {u"caf\u00e9", "caf\xe9"},              // one byte a character
        {u"\u0394 = 5", "\xce\x94 = 5"},        // beyond 255: UTF-8
        {u"\u00c3\u00a9", "\xc3\x83\xc2\xa9"},  // its bytes would read back as UTF-8 (U+00E9): UTF-8
        {u"\u00d8\u00bd\"", "\xc3\x98\xc2\xbd\""},
        {u"\u00d8 \u00bd", "\xd8 \xbd"},  // bytes that are no UTF-8: one a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XmlNarrow(c.wide), c.narrow);
        EXPECT_EQ(XmlWiden(XmlNarrow(c.wide)), c.wide);
    }
    EXPECT_EQ(XmlWiden("caf\xe9"), u"caf\u00e9");
    EXPECT_EQ(XmlWiden("\xce\x94 = 5"), u"\u0394 = 5");
    EXPECT_EQ(XmlWiden("\xc3\xa9"), u"\u00e9");                  // valid UTF-8 wins
    EXPECT_EQ(XmlWiden("\xc3("), u"\u00c3(");                    // not UTF-8: byte by byte
    EXPECT_EQ(XmlWiden("\xed\xa0\x80"), u"\u00ed\u00a0\u0080");  // a surrogate is no UTF-8
}

TEST(XmlWriter, WritesElementsLineByLineWithCrLf) {
    const struct {
        const char* what;
        std::function<std::unique_ptr<XMLNode>()> make;
        std::string bytes;
    } cases[] = {
        {"empty node", [] { return std::make_unique<XMLNode>("name"); }, "<name/>\r\n"},
        {"attributes in byte order, quotes doubled",
         [] {
             auto n = std::make_unique<XMLNode>("Rect");
             n->SetAttribute("shape", "1");
             n->SetAttribute("atype", "say \"hi\"");
             n->SetAttribute("Z", "<&>");
             return n;
         },
         "<Rect Z=\"<&>\" atype=\"say \"\"hi\"\"\" shape=\"1\"/>\r\n"},
        {"a line break in a value",
         [] {
             auto n = std::make_unique<XMLNode>("Text");
             n->SetAttribute("str", "a\r\nb");
             return n;
         },
         "<Text str=\"a\r\r\nb\"/>\r\n"},
        {"children and an end tag",
         [] {
             auto n = std::make_unique<XMLNode>("markups");
             n->AddChild(std::make_unique<XMLNode>("Rect"))->AddChild(std::make_unique<XMLNode>("Hyperlink"));
             return n;
         },
         "<markups>\r\n<Rect>\r\n<Hyperlink/>\r\n</Rect>\r\n</markups>\r\n"},
        {"the walk stops at an empty name",
         [] {
             auto n = std::make_unique<XMLNode>("x");
             n->SetAttribute("", "e");
             n->SetAttribute("a", "1");
             return n;
         },
         "<x/>\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<XMLNode>> nodes;
        nodes.push_back(c.make());
        EXPECT_EQ(written(std::move(nodes)), c.bytes) << c.what;
    }
}

TEST(XmlWriter, OpenFailureThrowsItsText) {
    try {
        XMLWriter w(u"/nonexistent-folder/x.xmk");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XMLWriter: Unable to open XML File!");
    }
    for (const char16_t* path : {u"/nonexistent-folder/x.xmk", u"/"}) {
        try {
            XMLParser p(path);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "XMLParser: Unable to open XML File");
        }
    }
}

TEST(XmlParser, ValuesComeBackAsWritten) {
    TestDir dir;
    const std::string path = dir.file("rt.xmk");
    {
        XMLWriter w(cvt_to_utf16(path));
        XMLNode* n = w.Root().AddChild(std::make_unique<XMLNode>("Text"));
        n->SetAttribute("quote", "one \" here");
        n->SetAttribute("str", "line\r\nnext");
        n->SetAttribute("lt", "a < b > c & d");
        n->SetAttribute("cr", "\ra\rb\r\r");  // CRs with no LF after them stay
        w.Write();
        w.Close();
    }
    XMLParser p(cvt_to_utf16(path));
    p.ReadFile();
    XMLNode* n = p.Root().NextChild();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, "Text");
    EXPECT_EQ(n->GetAttribute("quote"), "one \" here");
    EXPECT_EQ(n->GetAttribute("str"), "line\r\nnext");
    EXPECT_EQ(n->GetAttribute("lt"), "a < b > c & d");
    EXPECT_EQ(n->GetAttribute("cr"), "\ra\rb\r\r");
}

// With a sink, the children of the first top-level element go to it one by
// one as each is complete (its attributes and children read) and are dropped
// from the tree; an element the text cuts short stays there, and so does the
// content of a first element the sink does not take.
TEST(XmlParser, ASinkTakesTheFirstElementsChildrenOneByOne) {
    struct Sink : XmlElementSink {
        XMLNode* root = nullptr;
        std::vector<std::string> seen;
        bool Takes(std::string_view name) const override { return name == "markups"; }
        void Element(XMLNode& e) override {
            // Only the element handed over is in the tree.
            EXPECT_EQ(root->children.at(0)->children.size(), 1u);
            std::string line = e.name + " " + e.GetAttribute("k");
            for (const auto& c : e.children) line += " <" + c->name + " " + c->GetAttribute("k") + ">";
            seen.push_back(line);
        }
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> seen;
        std::size_t left;  // children of the first element left in the tree
    };
    const Case cases[] = {
        {"empty elements, one with content, one cut short",
         "<markups>\n<A k=\"1\"/>\n<B k=\"2\">\n<Link k=\"3\"/>\n</B>\n<C k=\"x>y\"/>\n<D k=\"4\"",
         {"A 1", "B 2 <Link 3>", "C x>y"},
         1},
        {"another first element", "<other><A k=\"1\"/></other>", {}, 1},
        {"the elements after the first are kept",
         "<markups><A k=\"1\"/></markups><markups><B/></markups>",
         {"A 1"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLNode root("Root");
        Sink sink;
        sink.root = &root;
        XmlParseInto(root, c.bytes, &sink);
        EXPECT_EQ(sink.seen, c.seen);
        ASSERT_FALSE(root.children.empty());
        EXPECT_EQ(root.children[0]->children.size(), c.left);
    }
}

// Empty elements as the writer writes them are read in one pass; every element, of that form or
// near it, must come out as a tag read alone by XmlParseTag gives it (the same name and pairs),
// in the tree and handed to a sink alike.
TEST(XmlParser, EmptyElementsReadAsTheirTagAlone) {
    const auto describe = [](XMLNode& n) {
        std::string d = n.name + "|";
        for (const auto& [name, value] : n.attributes)
            d += std::string(name) + "=" + std::string(value) + "|";
        return d + std::to_string(n.children.size());
    };
    struct Sink : XmlElementSink {
        std::function<std::string(XMLNode&)> describe;
        std::vector<std::string> seen;
        bool Takes(std::string_view name) const override { return name == "markups"; }
        void Element(XMLNode& e) override {
            seen.push_back(describe(e));
            e.GetAttribute("asked");  // a name asked for is added, in the element handed over only
            e.name += "!";
        }
    };
    // Pieces of a tag: names, separators, values (quotes balanced) and ends.
    const char* const names[] = {"Text", "T", "a=b", "T\"x\"", "T<"};
    const char* const seps[] = {" ", " ", " ", "  ", "\n", "\t", ""};
    const char* const keys[] = {"a", "b", "pos", "a", "zz", "", "k\"q\"", "k<", "k/", "=", "a b"};
    const char* const values[] = {"=\"1\"",  "=\"x y\"", "=\"\"", "=\"q\"\"r\"", "=5", "=\"</>\"", "=\"/>\"",
                                  "= \"2\"", "=\"3\" ",  "",      "=\"a\"b\""};
    const char* const ends[] = {"/>", "/>", "/>", " />", "/ >"};
    std::mt19937 rng(5);
    const auto pick = [&rng](const auto& list) {
        return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)];
    };
    std::size_t compared = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string tag = std::string("<") + (rng() % 4 ? "Text" : pick(names));
        const int pairs = static_cast<int>(rng() % 5);
        for (int k = 0; k < pairs; ++k) {
            // Mostly the written form, now and then another piece.
            tag += rng() % 3 ? " " : pick(seps);
            tag += rng() % 3 ? pick(keys) : (k % 2 ? "b" : "a");
            tag += rng() % 3 ? "=\"v" + std::to_string(k) + "\"" : std::string(pick(values));
        }
        tag += rng() % 3 ? "/>" : pick(ends);
        XMLNode alone;
        XmlParseTag(alone, tag);
        const std::string want = describe(alone);
        XMLNode root("Root");
        XmlParseInto(root, tag);
        Sink sink;
        sink.describe = describe;
        XMLNode streamed_root("Root");
        XmlParseInto(streamed_root, "<markups>" + tag + tag + "</markups>", &sink);
        // Compared where the element scan (the first ">" outside quoted runs) ends the element at
        // the tag's end.
        std::size_t close = 1;
        while (close < tag.size() && tag[close] != '>')
            close = tag[close] == '"' ? std::min(tag.find('"', close + 1), tag.size() - 1) + 1 : close + 1;
        if (close + 1 != tag.size() || tag[close - 1] != '/') continue;
        ASSERT_EQ(root.children.size(), 1u) << tag;
        ASSERT_EQ(sink.seen.size(), 2u) << tag;
        ++compared;
        EXPECT_EQ(describe(*root.children[0]), want) << tag;
        EXPECT_EQ(sink.seen[0], want) << tag;
        EXPECT_EQ(sink.seen[1], want) << tag;
    }
    EXPECT_GT(compared, 3000u);
    // A "/" apart from its ">" ends no element: what follows is its content.
    for (const char* text : {"<A k=\"1\"/ ><B/></A>", "<A k=\"1\" /x><B/></A>", "<A/\n><B/></A>"}) {
        XMLNode root("Root");
        XmlParseInto(root, text);
        ASSERT_EQ(root.children.size(), 1u) << text;
        EXPECT_EQ(root.children[0]->children.size(), 1u) << text;
    }
}

TEST(XmlParser, Quirks) {
    struct Case {
        const char* what;
        std::string bytes;
        std::function<void(XMLNode& root)> check;
    };
    const Case cases[] = {
        {"unquoted values", "<n a=5 b=6/>",
         [](XMLNode& r) {
             ASSERT_EQ(r.children.size(), 1u);
             EXPECT_EQ(r.children[0]->name, "n");
             EXPECT_EQ(r.children[0]->GetAttribute("a"), "5");
             EXPECT_EQ(r.children[0]->GetAttribute("b"), "6");
         }},
        {"an end tag of another name closes", "<e k=\"v\">\n  <c/>\n</other>\n<f/>",
         [](XMLNode& r) {
             ASSERT_EQ(r.children.size(), 2u);
             EXPECT_EQ(r.children[0]->name, "e");
             EXPECT_EQ(r.children[0]->GetAttribute("k"), "v");
             ASSERT_EQ(r.children[0]->children.size(), 1u);
             EXPECT_EQ(r.children[0]->children[0]->name, "c");
             EXPECT_EQ(r.children[1]->name, "f");
         }},
        {"text between elements ignored", "text<a/> more text\r\n\t<b/>tail",
         [](XMLNode& r) {
             ASSERT_EQ(r.children.size(), 2u);
             EXPECT_EQ(r.children[0]->name, "a");
             EXPECT_EQ(r.children[1]->name, "b");
         }},
        {"a declaration gives an unnamed first node",
         "<?xml version=\"1.0\"?>\n<markups>\n<Rect/>\n</markups>\n",
         [](XMLNode& r) {
             ASSERT_GE(r.children.size(), 1u);
             EXPECT_EQ(r.children[0]->name, "");
         }},
        {"a value holding \"/>\" or \"> <\" ends nothing", "<a x=\"1\" y=\"p/>q\" z=\"3 >\n<b\"/><c/>",
         [](XMLNode& r) {
             ASSERT_EQ(r.children.size(), 2u);
             EXPECT_EQ(r.children[0]->name, "a");
             EXPECT_EQ(r.children[0]->GetAttribute("x"), "1");
             EXPECT_EQ(r.children[0]->GetAttribute("y"), "p/>q");
             EXPECT_EQ(r.children[0]->GetAttribute("z"), "3 >\n<b");
             EXPECT_TRUE(r.children[0]->children.empty());
             EXPECT_EQ(r.children[1]->name, "c");
         }},
        {"the last duplicate wins; \"\" is a quote", "<a v=\"1\" v=\"say \"\"x\"\"\"/>",
         [](XMLNode& r) { EXPECT_EQ(r.children.at(0)->GetAttribute("v"), "say \"x\""); }},
        {"values with doubled quotes among plain ones", "<a p=\"1\" q=\"x\"\"y\" r=7 s=\"\"\"\" t=\"z\"/>",
         [](XMLNode& r) {
             XMLNode& a = *r.children.at(0);
             EXPECT_EQ(a.GetAttribute("p"), "1");
             EXPECT_EQ(a.GetAttribute("q"), "x\"y");
             EXPECT_EQ(a.GetAttribute("r"), "7");
             EXPECT_EQ(a.GetAttribute("s"), "\"");
             EXPECT_EQ(a.GetAttribute("t"), "z");
             EXPECT_EQ(a.attributes.size(), 5u);
         }},
        {"white space after a name discards it", "<a b c=\"2\"/>",
         [](XMLNode& r) {
             EXPECT_EQ(r.children.at(0)->attributes.count("b"), 0u);
             EXPECT_EQ(r.children.at(0)->GetAttribute("c"), "2");
         }},
        {"an unterminated quoted value leaves its element unclosed", "<a b=\"1\" c=\"open></a>",
         [](XMLNode& r) {
             ASSERT_EQ(r.children.size(), 1u);
             EXPECT_EQ(r.children[0]->name, "");
             EXPECT_EQ(r.children[0]->attributes.count("c"), 0u);
         }},
        {"an element never closed keeps no name", "<a b=\"1\"",
         [](XMLNode& r) {
             ASSERT_EQ(r.children.size(), 1u);
             EXPECT_EQ(r.children[0]->name, "");
         }},
        {"an end tag first ends the parse", "</x><a/>", [](XMLNode& r) { EXPECT_TRUE(r.children.empty()); }},
    };
    TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = parsed(dir, c.bytes);
        c.check(p->Root());
    }
}

TEST(XmlParser, DeepNestingEndsTheParseWithoutExhaustingTheStack) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>\n";
    for (int i = 0; i < 100000; ++i) deep += "</a>\n";
    TestDir dir;
    auto p = parsed(dir, deep);
    // Levels up to the limit exist; their ends were never reached, so no name.
    int depth = 0;
    const XMLNode* n = &p->Root();
    while (!n->children.empty()) {
        n = n->children[0].get();
        ++depth;
        EXPECT_EQ(n->name, "");
    }
    EXPECT_EQ(depth, XMLParser::kMaxDepth);

    // 64 levels are read whole.
    std::string ok;
    for (int i = 1; i < XMLParser::kMaxDepth; ++i) ok += "<a>";
    ok += "<leaf/>";
    for (int i = 1; i < XMLParser::kMaxDepth; ++i) ok += "</a>";
    auto q = parsed(dir, ok);
    n = &q->Root();
    for (int i = 1; i <= XMLParser::kMaxDepth; ++i) {
        ASSERT_EQ(n->children.size(), 1u);
        n = n->children[0].get();
        EXPECT_EQ(n->name, i < XMLParser::kMaxDepth ? "a" : "leaf");
    }
}

TEST(XmlParser, FilesBeyondTheSizeLimitAreRefused) {
    TestDir dir;
    const std::string path = dir.file("big.xmk");
    {
        std::ofstream out(path, std::ios::binary);
        out << "<markups>\r\n<Text str=\"";
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; ++i) out << block;  // a 50 MiB value
        out << "\"/>\r\n</markups>\r\n";
    }
    XMLParser p(cvt_to_utf16(path));
    EXPECT_THROW(p.ReadFile(), std::runtime_error);
    EXPECT_TRUE(p.Root().children.empty());
}

// An element's many attributes cost a sort, not an insertion each: 160,000
// attributes in reverse name order read about as quickly as in name order
// (each insertion at the front made it thirteen times slower), and all come
// back in name order, the last of a repeated name winning.
TEST(XmlParser, ManyAttributesInAnyOrderReadQuickly) {
    constexpr int kCount = 160000;
    auto element = [](bool reverse) {
        std::string text = "<markups>\n<Rect x0=\"1\"";
        for (int i = 0; i < kCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, " a%06d=\"%d\"", reverse ? kCount - 1 - i : i, i);
            text += name;
        }
        text += " x0=\"2\"/>\n</markups>\n";
        return text;
    };
    double seconds[2] = {1e9, 1e9};
    for (const bool reverse : {false, true}) {
        const std::string text = element(reverse);
        for (int run = 0; run < 3; ++run) {
            XMLNode root;
            const auto start = std::chrono::steady_clock::now();
            XmlParseInto(root, text);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[reverse] = std::min(seconds[reverse], took.count());
            ASSERT_EQ(root.children.size(), 1u);
            ASSERT_EQ(root.children[0]->children.size(), 1u);
            XMLNode& rect = *root.children[0]->children[0];
            ASSERT_EQ(rect.attributes.size(), static_cast<std::size_t>(kCount) + 1);
            EXPECT_EQ(rect.GetAttribute("x0"), "2");
            EXPECT_EQ(rect.GetAttribute("a000000"), reverse ? std::to_string(kCount - 1) : "0");
            std::string_view previous;
            bool ordered = true;
            for (const auto& [name, value] : rect.attributes) {
                ordered &= previous < name;
                previous = name;
            }
            EXPECT_TRUE(ordered);
        }
    }
    EXPECT_LT(seconds[1], 4 * seconds[0] + 0.05)
        << seconds[0] << " s in name order, " << seconds[1] << " s reversed";
}

// A file larger than the bound is refused by its size: none of it is read.
TEST(XmlParser, AFileBeyondTheBoundIsRefusedUnread) {
    TestDir dir;
    const std::string path = dir.file("sparse.xmk");
    {
        std::ofstream out(path, std::ios::binary);
        out << "<markups>\r\n";
    }
    std::filesystem::resize_file(path, XMLParser::kMaxFileSize + 1);
    auto read_bytes = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = -1;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return -1LL;
    };
    const long long before = read_bytes();
    if (before < 0) GTEST_SKIP() << "no /proc/self/io to count the bytes read";
    XMLParser p(cvt_to_utf16(path));
    try {
        p.ReadFile();
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 40 MiB"), std::string::npos) << e.what();
    }
    EXPECT_LT(read_bytes() - before, 1 << 20);
}
