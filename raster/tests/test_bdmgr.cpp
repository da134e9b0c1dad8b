#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "base/dara_log.h"
#include "raster/swr_bdmgr.h"
#include "raster/tests/raster_support.h"
#include "tests/support/tmpdir.h"

namespace {

using rastertest::g_log;
using rastertest::log_capture;
using rastertest::logged;

class BandDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        log_set_hook(&log_capture);
        swr_bdmgr_close();
    }
    void TearDown() override {
        swr_bdmgr_close();
        log_set_hook(nullptr);
        // The directory is a temporary: nothing of it stays in the folder.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    int create(int bands) {
        int fields = 5, band_count = bands, key = 0;
        return swr_bdmgr(dir.path().c_str(), name, &fields, &band_count, &key);
    }
    int reopen() {
        int fields = 0, band_count = 0, key = -1;
        int rc = swr_bdmgr(nullptr, nullptr, &fields, &band_count, &key);
        if (rc == 0) {
            EXPECT_EQ(fields, 5);
            EXPECT_EQ(key, 0);
            reopened_bands = band_count;
        }
        return rc;
    }
    static int add(int band, int type, int length, std::int64_t offset) {
        const std::int32_t r[5] = {band, type, length, static_cast<std::int32_t>(offset >> 32),
                                   static_cast<std::int32_t>(offset & 0xFFFFFFFF)};
        return swr_bdmgr_add(r);
    }
    // The band's records by their offsets, walked forward (start 1) or backward (start -1).
    static std::vector<std::int64_t> walk(int band, int start) {
        std::vector<std::int64_t> got;
        std::int32_t r[5];
        int rc = swr_bdmgr_next(band, r, start);
        while (rc == 0) {
            EXPECT_EQ(r[0], band);
            got.push_back(
                static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(r[3])) << 32 |
                                          static_cast<std::uint32_t>(r[4])));
            rc = swr_bdmgr_next(band, r, 0);
        }
        EXPECT_EQ(rc, -1);
        return got;
    }
    TestDir dir;
    char name[480] = {};
    int reopened_bands = -1;
};

TEST_F(BandDirectory, CreatesAnUnlinkedFileWithItsNameInTheBlock) {
    ASSERT_EQ(create(3), 1);
    EXPECT_TRUE(swr_bdmgr_is_open());
    std::string n = name;
    std::string folder = dir.path().string() + "/";
    ASSERT_EQ(n.compare(0, folder.size(), folder), 0) << n;
    std::string base = n.substr(folder.size());
    ASSERT_GT(base.size(), 9u);
    EXPECT_EQ(base.substr(0, 2), "SW");
    EXPECT_TRUE(std::all_of(base.begin() + 2, base.begin() + 8, ::isdigit)) << base;
    EXPECT_EQ(base[8], '.');
    EXPECT_FALSE(std::filesystem::exists(n));
}

TEST_F(BandDirectory, TheHeaderIsLittleEndianWords) {
    ASSERT_EQ(create(7), 1);
    ASSERT_EQ(add(4, 6, 12, 0x100000020LL), 0);
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    std::FILE* f = swr_bdmgr_stream();
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> h(kSwrBdmgrHeaderBytes + kSwrBdmgrPageBytes);
    ASSERT_EQ(std::fread(h.data(), 1, h.size(), f), h.size());
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 |
                                          static_cast<std::uint32_t>(h[at + 3]) << 24);
    };
    EXPECT_EQ(word(0), 1u);   // records
    EXPECT_EQ(word(56), 5u);  // fields
    EXPECT_EQ(word(60), 7u);  // bands
    EXPECT_EQ(word(64), 1u);  // slots used
    EXPECT_EQ(word(68), 0u);  // key field
    EXPECT_EQ(word(72), 0xFEDCBA00u);
    EXPECT_EQ(word(76), 0u);               // slot 0: first record 0
    EXPECT_EQ(word(76 + 4), 0xFFFFFFFFu);  // slot 1: none
    EXPECT_EQ(word(76 + 4 * 4096), 0u);    // last record of slot 0
    EXPECT_EQ(word(76 + 8 * 4096), 4u);    // slot 0 is band 4
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[4]), 26),
              std::string(reinterpret_cast<char*>(&h[30]), 26));
    const std::size_t r = kSwrBdmgrHeaderBytes;
    const std::uint32_t expect[7] = {4, 6, 12, 1, 0x20, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int i = 0; i < 7; i++) EXPECT_EQ(word(r + 4 * i), expect[i]) << i;
    // The rest of the page holds no records: every word is -1.
    for (std::size_t at = r + 7 * 4; at < h.size(); at += 4) ASSERT_EQ(word(at), 0xFFFFFFFFu) << at;
}

TEST_F(BandDirectory, WalkResults) {
    ASSERT_EQ(create(10), 1);
    for (int i = 0; i < 5; i++) ASSERT_EQ(add(2, 1, 4, i * 4), 0);
    ASSERT_EQ(add(3, 1, 4, 100), 0);
    std::int32_t r[5];
    struct Case {
        const char* what;
        int band, start, expect;
    };
    const Case cases[] = {
        {"continuing a band never started", 2, 0, -3}, {"a band without records", 5, 1, -2},
        {"a band beyond the slots", 5000, 1, -2},      {"a band with records", 2, 1, 0},
        {"continuing another band", 3, 0, -3},
    };
    for (const Case& c : cases) EXPECT_EQ(swr_bdmgr_next(c.band, r, c.start), c.expect) << c.what;
    EXPECT_EQ(walk(2, 1), (std::vector<std::int64_t>{0, 4, 8, 12, 16}));
    EXPECT_EQ(walk(2, -1), (std::vector<std::int64_t>{16, 12, 8, 4, 0}));
    EXPECT_EQ(walk(3, -5), (std::vector<std::int64_t>{100}));
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    // Between flush and reopen the directory refuses.
    EXPECT_EQ(swr_bdmgr_next(2, r, 1), -5);
    EXPECT_EQ(add(2, 1, 4, 0), -2);
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(reopened_bands, 10);
    EXPECT_EQ(walk(2, 1), (std::vector<std::int64_t>{0, 4, 8, 12, 16}));
    swr_bdmgr_close();
    EXPECT_EQ(swr_bdmgr_next(2, r, 1), -5);
    EXPECT_EQ(add(2, 1, 4, 0), -2);
}

// The 1,025th record begins page 1 in the other buffer; record 1,000 of the
// same band is linked in page 0, which is written only when its buffer is
// needed again (here: at the flush).
TEST_F(BandDirectory, SecondPageBeginsInTheOtherBuffer) {
    ASSERT_EQ(create(2), 1);
    const swr_bdmgr_counts before = swr_bdmgr_get_counts();
    for (int i = 0; i < 1025; i++) ASSERT_EQ(add(i == 1000 || i == 1024 ? 1 : 0, 1, 4, i), 0);
    swr_bdmgr_counts after = swr_bdmgr_get_counts();
    EXPECT_EQ(after.page_writes - before.page_writes, 0);
    EXPECT_EQ(after.page_reads - before.page_reads, 0);
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    after = swr_bdmgr_get_counts();
    EXPECT_EQ(after.page_writes - before.page_writes, 2);
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(walk(1, 1), (std::vector<std::int64_t>{1000, 1024}));
    EXPECT_EQ(walk(1, -1), (std::vector<std::int64_t>{1024, 1000}));
    EXPECT_EQ(walk(0, 1).size(), 1023u);
}

TEST_F(BandDirectory, FlushWritesOnlyWhatChanged) {
    ASSERT_EQ(create(2), 1);
    for (int i = 0; i < 10; i++) ASSERT_EQ(add(i % 2, 1, 4, i), 0);
    swr_bdmgr_counts a = swr_bdmgr_get_counts();
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    swr_bdmgr_counts b = swr_bdmgr_get_counts();
    EXPECT_EQ(b.page_writes - a.page_writes, 1);
    EXPECT_EQ(b.header_writes - a.header_writes, 1);
    // Reopened and walked, nothing added: the flush writes nothing.
    ASSERT_EQ(reopen(), 0);
    walk(0, 1);
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    swr_bdmgr_counts c = swr_bdmgr_get_counts();
    EXPECT_EQ(c.page_writes - b.page_writes, 0);
    EXPECT_EQ(c.header_writes - b.header_writes, 0);
    // A record added after a reopen joins the partly filled page without losing its records.
    ASSERT_EQ(reopen(), 0);
    ASSERT_EQ(add(0, 1, 4, 99), 0);
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(walk(0, 1), (std::vector<std::int64_t>{0, 2, 4, 6, 8, 99}));
    EXPECT_EQ(walk(1, 1), (std::vector<std::int64_t>{1, 3, 5, 7, 9}));
}

// 20,000 records over 300 bands in random order, against an in-memory list.
TEST_F(BandDirectory, ModelOfManyBands) {
    ASSERT_EQ(create(300), 1);
    std::mt19937 rng(55);
    std::map<int, std::vector<std::int64_t>> model;
    for (int i = 0; i < 20000; i++) {
        int band = static_cast<int>(rng() % 300);
        std::int64_t offset = (static_cast<std::int64_t>(rng() % 4) << 32) | i;
        ASSERT_EQ(add(band, static_cast<int>(rng() % 20), 8, offset), 0);
        model[band].push_back(offset);
    }
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    ASSERT_EQ(reopen(), 0);
    for (int band = 0; band < 300; band++) {
        auto it = model.find(band);
        if (it == model.end()) {
            std::int32_t r[5];
            EXPECT_EQ(swr_bdmgr_next(band, r, 1), -2);
            continue;
        }
        EXPECT_EQ(walk(band, 1), it->second) << band;
        std::vector<std::int64_t> back(it->second.rbegin(), it->second.rend());
        EXPECT_EQ(walk(band, -1), back) << band;
    }
}

// Runs of one band's records, added and walked at once, give the same lists
// as single records: runs straddling pages, a band's run linked to its last
// record on a page no longer in a buffer (the link written in place), walks
// a run at a time in both directions, before and after flush and reopen.
TEST_F(BandDirectory, RunsEqualSingleRecords) {
    ASSERT_EQ(create(50), 1);
    std::mt19937 rng(56);
    std::map<int, std::vector<std::int64_t>> model;
    std::int64_t offset = 0;
    for (int round = 0; round < 200; round++) {
        const int band = static_cast<int>(rng() % 50);
        const int count = 1 + static_cast<int>(rng() % 700);
        std::vector<std::int32_t> run;
        for (int i = 0; i < count; i++, offset += 12) {
            run.insert(run.end(), {band, 11, 12, static_cast<std::int32_t>(offset >> 32),
                                   static_cast<std::int32_t>(offset & 0xFFFFFFFF)});
            model[band].push_back(offset);
        }
        ASSERT_EQ(swr_bdmgr_add_run(run.data(), count), 0);
        if (round % 5 == 0) {
            ASSERT_EQ(add(band, 11, 12, offset), 0);  // single records between the runs
            model[band].push_back(offset);
            offset += 12;
        }
    }
    EXPECT_GT(swr_bdmgr_get_counts().link_writes, 0);
    const std::int32_t mixed[10] = {1, 11, 12, 0, 0, 2, 11, 12, 0, 0};
    EXPECT_EQ(swr_bdmgr_add_run(mixed, 2), -4);  // a run is of one band
    const auto walk_runs = [](int band, int start) {
        std::vector<std::int64_t> got;
        std::int32_t r[37 * kSwrBdmgrRecordWords];
        int n = swr_bdmgr_next_run(band, r, 37, start);
        while (n > 0) {
            for (int i = 0; i < n; i++) {
                const std::int32_t* w = r + i * kSwrBdmgrRecordWords;
                EXPECT_EQ(w[0], band);
                got.push_back(static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(w[3])) << 32 |
                    static_cast<std::uint32_t>(w[4])));
            }
            n = swr_bdmgr_next_run(band, r, 37, 0);
        }
        EXPECT_EQ(n, -1);
        return got;
    };
    for (int pass = 0; pass < 2; pass++) {
        for (int band = 0; band < 50; band++) {
            auto it = model.find(band);
            if (it == model.end()) continue;
            std::vector<std::int64_t> back(it->second.rbegin(), it->second.rend());
            EXPECT_EQ(walk_runs(band, 1), it->second) << band;
            EXPECT_EQ(walk_runs(band, -1), back) << band;
            EXPECT_EQ(walk(band, 1), it->second) << band;
        }
        ASSERT_EQ(swr_bdmgr_flush(), 0);
        ASSERT_EQ(reopen(), 0);
    }
}

// Pages go to the file several at once and a walk going on page by page
// reads several at once: 40 pages of one band's runs, with single records of
// two other bands between them whose links reach back into pages gathered
// but not yet written, or already in the file. The lists are the same
// walked while recording, read straight from the file's words after the
// flush, and walked again after the reopen.
TEST_F(BandDirectory, GatheredPagesKeepTheLists) {
    ASSERT_EQ(create(3), 1);
    std::map<int, std::vector<std::int64_t>> model;
    std::int64_t offset = 0;
    std::vector<std::int32_t> run;
    for (int round = 0; round < 80; round++) {
        run.clear();
        for (int i = 0; i < 500; i++, offset += 4) {
            run.insert(run.end(), {0, 11, 4, 0, static_cast<std::int32_t>(offset)});
            model[0].push_back(offset);
        }
        ASSERT_EQ(swr_bdmgr_add_run(run.data(), 500), 0);
        ASSERT_EQ(add(1, 11, 4, offset), 0);
        model[1].push_back(offset);
        offset += 4;
        if (round % 9 == 0) {
            ASSERT_EQ(add(2, 11, 4, offset), 0);
            model[2].push_back(offset);
            offset += 4;
        }
    }
    for (int band = 0; band < 3; band++) EXPECT_EQ(walk(band, 1), model[band]) << band;
    ASSERT_EQ(swr_bdmgr_flush(), 0);

    // The file's own words: header slots, then each band's chain by its next links.
    const int fd = fileno(swr_bdmgr_stream());
    const auto word = [fd](long at) {
        unsigned char b[4] = {};
        EXPECT_EQ(pread(fd, b, 4, at), 4);
        return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                         static_cast<std::uint32_t>(b[3]) << 24);
    };
    const std::int32_t count = word(0);
    EXPECT_EQ(count, static_cast<std::int32_t>(model[0].size() + model[1].size() + model[2].size()));
    for (int slot = 0; slot < 3; slot++) {
        const int band = word(76 + 4 * (2 * kSwrBdmgrSlots + slot));
        std::vector<std::int64_t> chain;
        std::int32_t previous = -1;
        for (std::int32_t n = word(76 + 4 * slot); n >= 0 && n < count;) {
            const long at = kSwrBdmgrHeaderBytes + static_cast<long>(n) * kSwrBdmgrRecordWords * 4;
            EXPECT_EQ(word(at), band);
            EXPECT_EQ(word(at + 24), previous);
            chain.push_back(word(at + 16));
            previous = n;
            n = word(at + 20);
        }
        EXPECT_EQ(previous, word(76 + 4 * (kSwrBdmgrSlots + slot)));
        EXPECT_EQ(chain, model[band]) << band;
    }

    ASSERT_EQ(reopen(), 0);
    for (int band = 0; band < 3; band++) {
        EXPECT_EQ(walk(band, 1), model[band]) << band;
        std::vector<std::int64_t> back(model[band].rbegin(), model[band].rend());
        EXPECT_EQ(walk(band, -1), back) << band;
    }
}

// A damaged link met inside a run walk: the records before it come first,
// the error with the next call.
TEST_F(BandDirectory, RunWalkAnswersADamagedLinkAfterItsRecords) {
    ASSERT_EQ(create(2), 1);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(add(0, 1, 4, i), 0);
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    // Record 2's next link points past the records.
    const std::uint32_t bad = 4000;
    ASSERT_EQ(pwrite(fileno(swr_bdmgr_stream()), &bad, 4, kSwrBdmgrHeaderBytes + (2 * 7 + 5) * 4), 4);
    ASSERT_EQ(reopen(), 0);
    std::int32_t r[10 * kSwrBdmgrRecordWords];
    EXPECT_EQ(swr_bdmgr_next_run(0, r, 10, 1), 3);
    EXPECT_EQ(swr_bdmgr_next_run(0, r, 10, 0), -4);
    EXPECT_EQ(swr_bdmgr_next_run(0, r, 10, 0), -1);
    EXPECT_TRUE(logged("swr_bdmgr: band directory link 4000 out of range for band 0\n", 300));
}

// A header or page that does not hold together is refused or ends the walk;
// nothing is read out of bounds.
TEST_F(BandDirectory, DamagedFileIsRefused) {
    struct Damage {
        const char* what;
        long at;
        std::uint32_t value;
        int reopen_result;
    };
    const Damage cases[] = {
        {"wrong magic", 72, 0x12345678u, -3},
        {"record count beyond the pages", 0, 5000, -3},
        {"negative record count", 0, 0x80000000u, -3},
        {"fields not 5", 56, 6, -3},
        {"band count beyond the slots", 60, 5000, -3},
        {"slots used beyond the slots", 64, 4097, -3},
        {"first record out of range", 76, 40, -3},
        {"last record negative", 76 + 4 * 4096, 0xFFFFFFF0u, -3},
        {"slot band out of range", 76 + 8 * 4096, 9999, -3},
        {"slot band twice", 76 + 8 * 4096 + 4, 0, -3},
        {"next link out of range", kSwrBdmgrHeaderBytes + 5 * 4, 77, 0},
        {"next link back to itself", kSwrBdmgrHeaderBytes + 5 * 4, 0, 0},
        {"record of another band", kSwrBdmgrHeaderBytes + 14 * 4, 1, 0},
    };
    for (const Damage& d : cases) {
        swr_bdmgr_close();
        ASSERT_EQ(create(4), 1) << d.what;
        // Band 0: records 0 and 2; band 1: record 1.
        ASSERT_EQ(add(0, 1, 4, 0), 0);
        ASSERT_EQ(add(1, 1, 4, 4), 0);
        ASSERT_EQ(add(0, 1, 4, 8), 0);
        ASSERT_EQ(swr_bdmgr_flush(), 0);
        std::FILE* f = swr_bdmgr_stream();
        ASSERT_NE(f, nullptr);
        unsigned char le[4] = {static_cast<unsigned char>(d.value), static_cast<unsigned char>(d.value >> 8),
                               static_cast<unsigned char>(d.value >> 16),
                               static_cast<unsigned char>(d.value >> 24)};
        ASSERT_EQ(fseek(f, d.at, SEEK_SET), 0);
        ASSERT_EQ(fwrite(le, 1, 4, f), 4u);
        fflush(f);
        g_log.clear();
        ASSERT_EQ(reopen(), d.reopen_result) << d.what;
        if (d.reopen_result < 0) {
            EXPECT_FALSE(swr_bdmgr_is_open()) << d.what;
            continue;
        }
        std::int32_t r[5];
        int rc = swr_bdmgr_next(0, r, 1);
        int steps = 0;
        while (rc == 0 && steps++ < 10) rc = swr_bdmgr_next(0, r, 0);
        EXPECT_EQ(rc, -4) << d.what;
        EXPECT_TRUE(logged("swr_bdmgr:", 300)) << d.what;
    }
}

}  // namespace
