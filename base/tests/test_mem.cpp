/*
 * Checks an allocator that keeps its live blocks in a list, with a size, a place of origin and a
 * reference count for each, and text helpers for comparing, copying and duplicating. A free drops
 * one reference and sets the caller's variable to null; a variable left as it was shows a refusal.
 * The list and the counters belong to the whole process, so fixture tests compare them with values
 * taken earlier or pick out their own blocks. The first initialisation can be seen just once in a
 * process and is therefore tested in a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"

namespace {

// Holds the latest log message alone; tests clear it before a call whose message they check.
std::string g_last;
int capture(int, const char* text) {
    g_last = text;
    return 0;
}

class MemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each fixture test, which is harmless because a repeated initialisation
        // changes nothing.
        Dara_mem_init();
        g_last.clear();
        log_set_hook(&capture);
    }
    void TearDown() override { log_set_hook(nullptr); }
};

TEST_F(MemTest, ZeroSizedBlockIsValidAndZeroFilled) {
    auto before = Dara_mem_stats();
    auto* z = static_cast<char*>(DARA_ALOC(0));
    ASSERT_NE(z, nullptr);
    auto* p = static_cast<unsigned char*>(DARA_ALOC(37));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 37; i++) EXPECT_EQ(p[i], 0);
    // The block of size zero counts as live too, hence two more.
    EXPECT_EQ(Dara_mem_stats().live_blocks, before.live_blocks + 2);
    DARA_FREE(z);
    DARA_FREE(p);
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Dara_mem_stats().live_blocks, before.live_blocks);
    EXPECT_EQ(Dara_mem_stats().words_in_use, before.words_in_use);
}

// The live blocks are listed with where they were taken and their sizes.
TEST_F(MemTest, LiveBlocksAreListedWithTheirPlaceAndSize) {
    struct Seen {
        int line;
        std::size_t size;
    };
    auto list = [] {
        std::vector<Seen> seen;
        Dara_mem_each_live(
            [](const char* file, int line, std::size_t size, void* context) {
                // Other blocks may be live in this process; the made-up file name picks out the
                // two taken here.
                if (file && std::strcmp(file, "here.c") == 0)
                    static_cast<std::vector<Seen>*>(context)->push_back({line, size});
            },
            &seen);
        // Sorting by line keeps the checks independent of the order in which the blocks are
        // listed.
        std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.line < b.line; });
        return seen;
    };
    void* a = Dara_aloc("here.c", 7, 24);
    void* b = Dara_aloc("here.c", 9, 3);
    const std::vector<Seen> both = list();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].line, 7);
    EXPECT_EQ(both[0].size, 24u);
    EXPECT_EQ(both[1].line, 9);
    EXPECT_EQ(both[1].size, 3u);
    DARA_FREE(a);
    const std::vector<Seen> one = list();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].line, 9);
    DARA_FREE(b);
    EXPECT_TRUE(list().empty());
}

TEST_F(MemTest, ReferencesNeedAsManyFrees) {
    void* a = DARA_ALOC(16);
    void* older = DARA_ALOC(8);  // a block behind it in the list stays linked
    // The same pointer comes back and the count rises by one: 1 + 2 = 3, so two frees leave 1 and
    // the third releases the block.
    ASSERT_EQ(Dara_addref(a), a);
    ASSERT_EQ(Dara_addref(a), a);
    EXPECT_EQ(Dara_refcount(a), 3);
    // Each free needs a variable of its own, since it is set to null while a is still used for the
    // counts.
    void* copy1 = a;
    void* copy2 = a;
    DARA_FREE(copy1);
    DARA_FREE(copy2);
    EXPECT_EQ(copy1, nullptr);
    EXPECT_EQ(Dara_refcount(a), 1);
    void* last = a;
    DARA_FREE(last);
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(Dara_refcount(a), -1);  // gone from the list
    EXPECT_EQ(Dara_refcount(older), 1);
    DARA_FREE(older);
}

TEST_F(MemTest, DamagedUnknownAndFreedBlocksAreLeftAlone) {
    auto* p = static_cast<unsigned char*>(DARA_ALOC(8));
    // The data ends at p[7], so p[8] is the first byte behind it. XOR with 0xFF flips all its
    // bits, and the same step further down restores it, after which the block is accepted again.
    p[8] ^= 0xFF;  // overrun into the trailer guard
    void* q = p;
    DARA_FREE(q);
    EXPECT_EQ(q, p);  // refused: the caller's pointer stays
    EXPECT_EQ(Dara_addref(p), nullptr);
    p[8] ^= 0xFF;
    EXPECT_EQ(Dara_addref(p), p);
    DARA_FREE(q);
    DARA_FREE(q);

    int local = 0;
    void* foreign = &local;
    DARA_FREE(foreign);
    EXPECT_EQ(foreign, &local);

    void* r = DARA_ALOC(4);
    void* stale = r;
    DARA_FREE(r);
    // Taken after the first free, so an equal count afterwards shows that the second did not count
    // down again.
    auto live = Dara_mem_stats().live_blocks;
    DARA_FREE(stale);  // double free: not in the list, nothing happens
    EXPECT_EQ(Dara_mem_stats().live_blocks, live);
}

TEST_F(MemTest, AddrefOfUnknownPointerIsRefusedAndLogged) {
    // A live block's neighbour: a foreign pointer with intact-looking guards in
    // front of it must still be refused without reading through it.
    void* r = DARA_ALOC(4);
    void* stale = r;
    DARA_FREE(r);
    int local = 0;
    std::uint64_t words[16] = {};
    // A block already released, a variable that never was a block, and an address with 64 bytes of
    // readable zeros in front of it.
    void* cases[] = {stale, &local, &words[8]};
    for (void* p : cases) {
        // Cleared in each round so that the message of the round before cannot pass for this one.
        g_last.clear();
        EXPECT_EQ(Dara_addref(p), nullptr);
        EXPECT_EQ(g_last, "Fatal:  addref ptr not in list! #");
    }
}

TEST_F(MemTest, ReallocKeepsSmallShrinksInPlace) {
    auto* p = static_cast<char*>(DARA_ALOC(100));
    std::memset(p, 'x', 100);
    // Sizes are compared in 4-byte words: 92 bytes make 23, and with 2 to spare that is within the
    // 25 of the block. The 93 bytes asked for next make 24, and 24 + 2 = 26 is beyond it.
    EXPECT_EQ(DARA_RALOC(p, 92), p);  // 25 words >= 23 + 2
    auto* grown = static_cast<char*>(DARA_RALOC(p, 93));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 'x');
    // Byte 92 lies just past the 92 bytes of the shrink, so it shows that the old contents were
    // kept in full.
    EXPECT_EQ(grown[92], 'x');
    auto* big = static_cast<char*>(DARA_RALOC(grown, 1 << 20));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[50], 'x');
    EXPECT_EQ(Dara_refcount(big), 1);
    DARA_FREE(big);
    EXPECT_EQ(big, nullptr);

    int local;
    EXPECT_EQ(DARA_RALOC(&local, 10), nullptr);
    EXPECT_NE(g_last.find("org raloc ptr not in list!"), std::string::npos);

    // With null as the old block this is a plain allocation.
    void* fresh = DARA_RALOC(nullptr, 10);
    ASSERT_NE(fresh, nullptr);
    DARA_FREE(fresh);
}

TEST_F(MemTest, ReallocOfSharedBlockIsRefused) {
    void* p = DARA_ALOC(10);
    Dara_addref(p);
    // Moving a block with a second holder would leave that holder a dead pointer, so the call is
    // refused and both references stay.
    EXPECT_EQ(DARA_RALOC(p, 4000), nullptr);
    EXPECT_EQ(Dara_refcount(p), 2);
    void* a = p;
    DARA_FREE(a);
    DARA_FREE(p);
}

TEST_F(MemTest, ImageSizesAreCheckedIn64Bits) {
    std::int64_t plane = 0;
    void* img = Dara_aloc_image(__FILE__, __LINE__, 3, 10, 1, 16, 4, &plane);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(plane, 3 * 2);  // 10 bits round to one 16-bit word per row
    DARA_FREE(img);
    img = Dara_aloc_image(__FILE__, __LINE__, 5, 33, 1, 32, 1, &plane);
    // 33 bits round up to two 32-bit words, or 8 bytes a row, and 5 rows take 40 bytes.
    EXPECT_EQ(plane, 5 * 8);
    DARA_FREE(img);

    g_last.clear();
    // 2^40 * 2^40 * 8 bits is 2^83, too much for 64 bits; the overflow must be noticed, not
    // wrapped into a small size that could be allocated.
    EXPECT_EQ(Dara_aloc_image(__FILE__, __LINE__, 1LL << 40, 1LL << 40, 8, 32, 1, &plane), nullptr);
    EXPECT_EQ(g_last, "Fatal:  Could not malloc image buffer!");
}

// The first initialisation of a process: runs in a fresh child process, where
// nothing has initialised the allocator yet. Exits 0 when all is as expected.
void first_init_in_fresh_process() {
    int failures = 0;
    // Failures are printed and counted here because the parent process judges by the exit code.
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "not so: %s\n", what);
            failures++;
        }
    };
    void* earlier = DARA_ALOC(100);  // still live at the initialisation
    // Taken and released at once to lift the peak above what is live; otherwise the reset of the
    // peak could not be seen.
    void* gone = DARA_ALOC(4000);
    DARA_FREE(gone);
    const std::size_t earlier_words = Dara_mem_stats().words_in_use;

    Dara_mem_init();
    DaraMemStats s = Dara_mem_stats();
    check(s.live_blocks == 1 && s.words_in_use == earlier_words, "a live block stays tracked and counted");
    check(s.peak_words == earlier_words, "the peak starts again from what is live");
    check(Dara_refcount(earlier) == 1, "a live block stays in the list");
    DARA_FREE(earlier);
    check(earlier == nullptr, "a block made before the initialisation can be released");
    s = Dara_mem_stats();
    check(s.live_blocks == 0 && s.words_in_use == 0, "the counters come back to zero");

    // Lifts the peak again while nothing stays live, so a second reset would show as a drop to
    // zero.
    void* later = DARA_ALOC(4000);
    DARA_FREE(later);
    const std::size_t peak = Dara_mem_stats().peak_words;
    Dara_mem_init();  // every later call does nothing
    check(Dara_mem_stats().peak_words == peak, "a second initialisation changes nothing");
    std::exit(failures ? 1 : 0);
}

TEST(MemInit, FirstCallResetsTheCountersAndKeepsLiveBlocks) {
    // A forked child would inherit an allocator that earlier tests may have initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    EXPECT_EXIT(first_init_in_fresh_process(), ::testing::ExitedWithCode(0), "");
}

TEST(MemText, CompareAndBoundedCopies) {
    EXPECT_EQ(dara_strcmp(nullptr, nullptr), 0);
    // A null text compares like an empty one: 0 - 'b' here and 'a' - 0 in the next line.
    EXPECT_EQ(dara_strcmp(nullptr, "b"), -'b');
    EXPECT_EQ(dara_strcmp("a", nullptr), 'a');
    EXPECT_EQ(dara_strcmp("WIN", "WIN"), 0);
    EXPECT_LT(dara_strcmp("RAS", "WIN"), 0);
    // As a signed character 0xC0 is -64, below 'A' at 65; unsigned it would be 192 and above.
    EXPECT_LT(dara_strcmp("\xC0", "A"), 0);  // signed characters

    // A text that does not fit is refused and the target keeps what it held.
    struct Copy {
        const char* source;
        // Counts the terminator: "abc" needs 4 and fits in 4, "abcd" needs 5 and is refused.
        std::size_t capacity;
        bool copied;
        const char* after;
    } copies[] = {
        {"abc", 4, true, "abc"}, {"abcd", 4, false, "old"}, {"abcdef", 4, false, "old"},
        {nullptr, 4, true, ""},  {"", 1, true, ""},         {"a", 1, false, "old"},
    };
    for (const auto& c : copies) {
        char target[8] = "old";
        char* r = dara_strcpy(target, c.capacity, c.source);
        EXPECT_EQ(r, c.copied ? target : nullptr) << c.source << " " << c.capacity;
        EXPECT_STREQ(target, c.after) << c.source << " " << c.capacity;

        std::u16string wsource;
        // Widens the same ASCII text, so that one table serves both the narrow and the wide copy.
        if (c.source) wsource.assign(c.source, c.source + std::strlen(c.source));
        char16_t wtarget[8] = u"old";
        char16_t* wr = dara_wcscpy(wtarget, c.capacity, c.source ? wsource.c_str() : nullptr);
        EXPECT_EQ(wr, c.copied ? wtarget : nullptr) << c.source << " " << c.capacity;
        EXPECT_EQ(std::string(wtarget, wtarget + std::u16string(wtarget).size()), c.after);
    }
    char untouched[4] = "old";
    // Capacity zero has no room even for a terminator, so nothing may be written.
    EXPECT_EQ(dara_strcpy(untouched, 0, "x"), nullptr);
    EXPECT_STREQ(untouched, "old");
    EXPECT_EQ(dara_strcpy(nullptr, 4, "x"), nullptr);

    char* d = DARA_STRDUP("hello");
    EXPECT_STREQ(d, "hello");
    DARA_FREE(d);
    char16_t* wd = DARA_WCSDUP(u"h\u00e9");
    EXPECT_EQ(std::u16string(wd), u"h\u00e9");
    DARA_FREE(wd);
    EXPECT_EQ(DARA_STRDUP(nullptr), nullptr);
}

}  // namespace
