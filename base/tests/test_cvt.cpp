/*
 * Checks the text conversions between UTF-8, UTF-16 and the locale's multibyte form against fixed
 * expected strings. Tables cover well-formed and broken input, and further tests cover output
 * limits, refused memory and the locale. Results that come as heap blocks are released with free,
 * mostly through Heap, while the bounded forms write into the test's own arrays and answer that
 * array or null.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/dara_cvt.h"
#include "base/tests/failing_new.h"

namespace {

// Owns one converted string for the length of a scope, so it is freed even when an ASSERT leaves
// the test early. A copy would free the block twice.
template <typename T>
struct Heap {
    T* p;
    explicit Heap(T* q) : p(q) {}
    ~Heap() { std::free(p); }
};

// Each broken surrogate becomes U+FFFD, EF BF BD in UTF-8, and the text after it is kept.
TEST(Cvt, Utf16ToUtf8Table) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"A", "A"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                  // a pair is one 4-byte sequence
        {std::u16string(1, 0xD800) + u"x", "\xEF\xBF\xBDx"},  // lone high surrogate
        {std::u16string(1, 0xDC00), "\xEF\xBF\xBD"},          // lone low surrogate
        {u"", ""},
    };
    for (const auto& c : cases) {
        Heap<char> r(cvt_utf16_to_utf8(c.in.c_str()));
        ASSERT_NE(r.p, nullptr);
        EXPECT_EQ(std::string(r.p), c.out);
    }
}

// The split pair decodes to D83D and DE00, which join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
// The 5-byte form gives one U+FFFD for each byte, while the overlong form and the value above the
// limit give one for the whole sequence.
TEST(Cvt, Utf8ToUtf16Table) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xC3\xA9", u"\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},                  // a pair written unit by unit
        {"\xED\xA0\xBD", u"\ufffd"},                                  // lone encoded surrogate
        {"\x80x", u"\ufffdx"},                                        // stray continuation
        {"a\xE2\x82", u"a\ufffd"},                                    // cut short at the terminator
        {"\xF8\x88\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd\ufffd"},  // 5-byte form
        {"\xF4\x90\x80\x80", u"\ufffd"},                              // above U+10FFFF
        {"\xC0\xAF", u"\ufffd"},                                      // overlong
    };
    for (const auto& c : cases) {
        Heap<char16_t> r(cvt_utf8_to_utf16(c.in.c_str()));
        ASSERT_NE(r.p, nullptr);
        EXPECT_EQ(std::u16string(r.p), c.out) << c.in;
    }
}

TEST(Cvt, SwapDupAndBoundedForms) {
    Heap<char16_t> s(cvt_utf16_swap(u"\u0102\u00ff"));
    EXPECT_EQ(std::u16string(s.p), u"\u0201\uff00");
    Heap<char16_t> d(cvt_utf16_dup(u"abc"));
    EXPECT_EQ(std::u16string(d.p), u"abc");

    char small[4] = "old";
    // The euro sign takes 3 bytes, so with '!' and the terminator 5 are needed and 4 are there:
    // the old text must stay. The next call needs 2 + 1 + 1 = 4 and just fits.
    EXPECT_EQ(cvt_utf16_to_utf8_into(small, sizeof small, u"\u20ac!"), nullptr);
    EXPECT_STREQ(small, "old");
    EXPECT_EQ(cvt_utf16_to_utf8_into(small, sizeof small, u"\u00e9!"), small);
    EXPECT_STREQ(small, "\xC3\xA9!");

    char16_t wide[6] = u"ab";
    EXPECT_EQ(cvt_wcscat_mb(wide, 6, "cd"), wide);
    EXPECT_EQ(std::u16string(wide), u"abcd");
    // "abcd" and its terminator fill 5 of the 6 units; two more letters would need 7, so nothing
    // may be appended.
    EXPECT_EQ(cvt_wcscat_mb(wide, 6, "ef"), nullptr);
    EXPECT_EQ(std::u16string(wide), u"abcd");
}

// Texts long enough that the working strings leave their inline storage.
TEST(Cvt, RefusedAllocationGivesNullNotAnException) {
    const std::string narrow(40, 'n');
    const std::u16string wide(40, u'w');
    // Holds 0x7700 units, which read as 'w' once their bytes are swapped.
    const std::u16string swapped(40, static_cast<char16_t>(u'w' << 8));
    // Both arrays have room for the 40 letters, so a null below comes from the refused allocation
    // and not from the size.
    char into[64] = "old";
    char16_t cat[64] = u"old";
    struct Case {
        const char* name;
        std::function<void*()> call;
        bool owned;  // the result is a heap block to release
    } cases[] = {
        {"mb_to_wide", [&] { return static_cast<void*>(cvt_mb_to_wide(narrow.c_str())); }, true},
        {"wide_to_mb", [&] { return static_cast<void*>(cvt_wide_to_mb(wide.c_str())); }, true},
        {"utf16_to_utf8", [&] { return static_cast<void*>(cvt_utf16_to_utf8(wide.c_str())); }, true},
        {"utf8_to_utf16", [&] { return static_cast<void*>(cvt_utf8_to_utf16(narrow.c_str())); }, true},
        {"swapped_to_mb", [&] { return static_cast<void*>(cvt_utf16_swapped_to_mb(swapped.c_str())); }, true},
        {"utf16_to_mb", [&] { return static_cast<void*>(cvt_utf16_to_mb(wide.c_str())); }, true},
        {"to_utf8_into",
         [&] { return static_cast<void*>(cvt_utf16_to_utf8_into(into, sizeof into, wide.c_str())); }, false},
        {"wcscat_mb", [&] { return static_cast<void*>(cvt_wcscat_mb(cat, 64, narrow.c_str())); }, false},
    };
    for (const auto& c : cases) {
        void* r = nullptr;
        {
            // Only the call runs while new fails; the checks stay outside this scope because the
            // test library allocates too.
            FailingNew failing;
            r = c.call();
        }
        EXPECT_EQ(r, nullptr) << c.name;
        if (c.owned) std::free(r);
    }
    EXPECT_STREQ(into, "old");
    EXPECT_EQ(std::u16string(cat), u"old");
    for (const auto& c : cases) {  // and each works when memory is there
        void* r = c.call();
        EXPECT_NE(r, nullptr) << c.name;
        if (c.owned) std::free(r);
    }
}

TEST(Cvt, MultibyteFollowsTheLocale) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    Heap<char16_t> w(cvt_mb_to_wide("x\xC3\xA9\xF0\x9F\x98\x80"));
    ASSERT_NE(w.p, nullptr);
    EXPECT_EQ(std::u16string(w.p), u"x\u00e9\U0001F600");
    Heap<char> m(cvt_wide_to_mb(w.p));
    EXPECT_STREQ(m.p, "x\xC3\xA9\xF0\x9F\x98\x80");
    // The byte FF occurs in no UTF-8 text, so the whole conversion is refused, with no U+FFFD put
    // in as in the UTF-8 table.
    EXPECT_EQ(cvt_mb_to_wide("\xFF"), nullptr);

    Heap<char16_t> be(cvt_utf16_swap(u"h\u00e9"));
    Heap<char> fromBe(cvt_utf16_swapped_to_mb(be.p));
    EXPECT_STREQ(fromBe.p, "h\xC3\xA9");
    Heap<char> fromLe(cvt_utf16_to_mb(u"h\u00e9"));
    EXPECT_STREQ(fromLe.p, "h\xC3\xA9");

    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(cvt_wide_to_mb(u"\u20ac"), nullptr);  // not representable
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
