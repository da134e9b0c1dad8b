// The reader refuses damaged files with a status and a message that names the
// record, and never reads outside the data (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/emf/tests/emf_sample.h"

namespace {

// The bytes are copied out because the writer they come from belongs to a local picture.
std::vector<std::uint8_t> sample_bytes() {
    SamplePicture s;
    fill_sample(&s);
    std::uint64_t size = 0;
    const std::uint8_t* data = emf_writer_data(s.writer, &size);
    return std::vector<std::uint8_t>(data, data + size);
}

// Offset of the nth record of a type in a good file.
std::uint64_t offset_of(const std::vector<std::uint8_t>& file, std::uint32_t type, int nth = 0) {
    // Walks the file from the start on each call, so the file must be sound at least up to the
    // wanted record. nth counts from 0, and it is lowered only on records of the right type
    // because the type test stands first.
    EmfReader rd;
    EXPECT_EQ(emf_reader_open_memory(&rd, file.data(), file.size()), EMF_OK);
    EmfRecord r;
    while (emf_reader_next(&rd, &r) == 1)
        if (r.type == type && nth-- == 0) return r.offset;
    // The failure is recorded but the caller goes on with offset 0, which is the header record.
    ADD_FAILURE() << "no " << emf_record_name(type);
    return 0;
}

// Writes little-endian, as EMF stores its numbers: 300 (0x12C) becomes 2C 01 00 00. Nothing checks
// the range, so at + 4 must not exceed the size of the file.
void put32(std::vector<std::uint8_t>& f, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(EmfReader, RefusesDamagedFiles) {
    // Stays undamaged: the cases look up their offsets here and write to a copy, so an earlier
    // write in the same case can't upset a later lookup.
    const std::vector<std::uint8_t> good = sample_bytes();
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        int expect;
        const char* in_message;
    };
    // Offsets count from the start of a record: type at 0, size at 4, then its fields. Cases that
    // name a bare offset hit the header at the start of the file. Several values sit near the
    // 32-bit limit so that a sum done in 32 bits would wrap and look small: the text offset
    // 0xFFFFFFF0 plus the 18 bytes of "Hello EMF" gives 2. The "needs 24" case comes from 4 pixels
    // of 3 bytes in 2 rows. Object index 6 is the first one outside a table of 6 handles.
    const Case cases[] = {
        {"record size not a multiple of 4",
         [&](auto& f) { put32(f, offset_of(good, EMF_RECTANGLE) + 4, 22); }, EMF_ERR_RECORD_SIZE,
         "EMR_RECTANGLE"},
        {"record size below 8", [&](auto& f) { put32(f, offset_of(good, EMF_ELLIPSE) + 4, 4); },
         EMF_ERR_RECORD_SIZE, "below 8"},
        {"record size past the end", [&](auto& f) { put32(f, offset_of(good, EMF_ELLIPSE) + 4, 0x7FFFFFF0); },
         EMF_ERR_TRUNCATED, "run past the end"},
        {"bad signature", [](auto& f) { put32(f, 40, 0x12345678); }, EMF_ERR_HEADER, "signature"},
        {"first record not a header", [](auto& f) { put32(f, 0, EMF_EOF); }, EMF_ERR_HEADER, "first record"},
        {"header size past the file", [](auto& f) { put32(f, 4, 0x10000); }, EMF_ERR_HEADER, "header record"},
        {"description past the header", [](auto& f) { put32(f, 60, 5000); }, EMF_ERR_HEADER, "description"},
        {"byte count beyond the file",
         [](auto& f) { put32(f, 48, static_cast<std::uint32_t>(f.size() + 4)); }, EMF_ERR_TRUNCATED,
         "header says"},
        {"byte count cuts off the end-of-file record",
         [](auto& f) { put32(f, 48, static_cast<std::uint32_t>(f.size() - 20)); }, EMF_ERR_NO_EOF,
         "without an end-of-file"},
        {"point count beyond the record",
         [&](auto& f) { put32(f, offset_of(good, EMF_POLYLINE16) + 24, 0x95000005u); }, EMF_ERR_FIELD,
         "EMR_POLYLINE16"},
        {"figure sizes that do not add up",
         [&](auto& f) { put32(f, offset_of(good, EMF_POLYPOLYGON16) + 32, 2); }, EMF_ERR_FIELD, "add up"},
        {"text string offset outside",
         [&](auto& f) { put32(f, offset_of(good, EMF_EXTTEXTOUTW) + 48, 0xFFFFFFF0u); }, EMF_ERR_FIELD,
         "text string"},
        {"text advances outside",
         [&](auto& f) { put32(f, offset_of(good, EMF_EXTTEXTOUTW) + 72, 0x7FFFFFF0u); }, EMF_ERR_FIELD,
         "text advances"},
        {"bitmap bits outside",
         [&](auto& f) { put32(f, offset_of(good, EMF_STRETCHDIBITS) + 56, 0xFFFFFFFCu); }, EMF_ERR_FIELD,
         "bitmap bits"},
        {"bitmap bits too few for its rows",
         [&](auto& f) { put32(f, offset_of(good, EMF_STRETCHDIBITS) + 60, 12); }, EMF_ERR_FIELD, "needs 24"},
        {"bitmap width beyond its bits",
         [&](auto& f) { put32(f, offset_of(good, EMF_BITBLT) + 100 + 4, 0x40000000); }, EMF_ERR_FIELD,
         "bitmap of"},
        {"parallelogram bits outside",
         [&](auto& f) { put32(f, offset_of(good, EMF_PLGBLT) + 104, 0xFFFFFFF0u); }, EMF_ERR_FIELD,
         "bitmap bits"},
        {"parallelogram bitmap info inside the fixed fields",
         [&](auto& f) { put32(f, offset_of(good, EMF_PLGBLT) + 96, 100); }, EMF_ERR_FIELD, "bitmap info"},
        {"parallelogram without its bitmap", [&](auto& f) { put32(f, offset_of(good, EMF_PLGBLT) + 100, 0); },
         EMF_ERR_FIELD, "without a source"},
        {"parallelogram mask outside",
         [&](auto& f) {
             // The sample has no mask, so offset and size are both written. Offset 140 is the
             // first byte after the fixed fields; it is the size 0x1000 that runs past the record.
             put32(f, offset_of(good, EMF_PLGBLT) + 124, 140);
             put32(f, offset_of(good, EMF_PLGBLT) + 128, 0x1000);
         },
         EMF_ERR_FIELD, "bitmap info"},
        {"parallelogram record cut below its fixed fields",
         [&](auto& f) {
             std::uint64_t at = offset_of(good, EMF_PLGBLT);
             // The fixed fields take 140 bytes. 136 is still a multiple of 4 and above 8, so the
             // framing is accepted and the refusal has to come from the check of this record type.
             put32(f, at + 4, 136);
             put32(f, at + 136, EMF_ABORTPATH);  // the rest becomes a run of small records
             put32(f, at + 140, 8);
         },
         EMF_ERR_FIELD, "parallelogram"},
        {"bitmap info overlapping the fixed fields",
         [&](auto& f) { put32(f, offset_of(good, EMF_ALPHABLEND) + 84, 20); }, EMF_ERR_FIELD, "bitmap info"},
        {"colour table beyond the info",
         [&](auto& f) { put32(f, offset_of(good, EMF_CREATEDIBPATTERNBRUSHPT) + 20, 40); }, EMF_ERR_FIELD,
         "colour table"},
        {"dash entries beyond the record",
         [&](auto& f) { put32(f, offset_of(good, EMF_EXTCREATEPEN) + 48, 1000); }, EMF_ERR_FIELD, "dash"},
        {"comment size beyond the record",
         [&](auto& f) { put32(f, offset_of(good, EMF_GDICOMMENT) + 8, 0xFFFFFFFFu); }, EMF_ERR_FIELD,
         "comment"},
        {"region boxes beyond the record",
         [&](auto& f) { put32(f, offset_of(good, EMF_EXTSELECTCLIPRGN) + 16 + 8, 300); }, EMF_ERR_FIELD,
         "region"},
        {"font record cut short",
         [&](auto& f) {
             std::uint64_t at = offset_of(good, EMF_EXTCREATEFONTINDIRECTW);
             // 12 bytes hold just type, size and object index. The remainder is dressed as one
             // record of 320 bytes; 12 + 320 = 332, so the next real record keeps its place.
             put32(f, at + 4, 12);
             put32(f, at + 12, EMF_ABORTPATH);  // the rest becomes a run of small records
             put32(f, at + 16, 332 - 12);
         },
         EMF_ERR_FIELD, "font"},
        {"object index beyond the handle table",
         [&](auto& f) { put32(f, offset_of(good, EMF_CREATEPEN) + 8, 6); }, EMF_ERR_FIELD, "handle table"},
        {"selected index beyond the handle table",
         [&](auto& f) { put32(f, offset_of(good, EMF_SELECTOBJECT) + 8, 77); }, EMF_ERR_FIELD,
         "handle table"},
        {"second header", [&](auto& f) { put32(f, offset_of(good, EMF_SAVEDC), EMF_HEADER); }, EMF_ERR_FIELD,
         "second header"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so damage doesn't add up from one case to the next.
        std::vector<std::uint8_t> f = good;
        c.damage(f);
        EmfReader rd;
        int st = emf_reader_open_memory(&rd, f.data(), f.size());
        // The header cases are refused by the open itself. Cases in later records pass it, and
        // their status comes from the walk.
        if (st == EMF_OK) {
            st = static_cast<int>(emf_reader_walk(&rd));
            // A failed walk keeps answering its status.
            EmfRecord r;
            EXPECT_EQ(emf_reader_next(&rd, &r), st) << c.name;
        }
        EXPECT_EQ(st, c.expect) << c.name << ": " << rd.message;
        // Many cases share EMF_ERR_FIELD, so the fragment of the message is what shows that the
        // intended check refused the file.
        EXPECT_NE(rd.message.find(c.in_message), std::string::npos) << c.name << ": " << rd.message;
    }
}

TEST(EmfReader, EveryTruncationIsRefusedCleanly) {
    const std::vector<std::uint8_t> good = sample_bytes();
    // Starts with no bytes at all. Each shorter copy still carries the full byte count in its
    // header, if it reaches that far, so none of them can pass as a complete file.
    for (std::size_t n = 0; n < good.size(); n += 4) {
        // An exact copy on the heap, so reading one byte too far is caught.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        cut.shrink_to_fit();
        EmfReader rd;
        int st = emf_reader_open_memory(&rd, cut.data(), cut.size());
        if (st == EMF_OK) st = static_cast<int>(emf_reader_walk(&rd));
        EXPECT_LT(st, 0) << n;
        EXPECT_FALSE(rd.message.empty()) << n;
    }
    // With the header's byte count lowered to match, the walk finds no end.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + 400);
    put32(cut, 48, 400);
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, cut.data(), cut.size()), EMF_OK);
    std::int64_t st = emf_reader_walk(&rd);
    // Which status comes depends on where byte 400 falls: on a record boundary the records simply
    // run out, inside a record that record is cut.
    EXPECT_TRUE(st == EMF_ERR_NO_EOF || st == EMF_ERR_TRUNCATED) << rd.message;
}

// Random damage: every record the walk hands out decodes without reading
// outside the data; the walk ends with 0 or a status and a message.
TEST(EmfReader, RandomDamageNeverReadsOutside) {
    const std::vector<std::uint8_t> good = sample_bytes();
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::uint32_t seed = 12345;
    // The generator steps modulo 2^32, and its low bits repeat after short periods. Dropping 8 of
    // them matters because the callers take remainders by 2, 4 and 8.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> f = good;
        int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) {
            std::size_t at = next() % f.size();
            // Half of the changes put in a whole new byte, the others flip a single bit, which
            // gives values close to the good ones.
            if (next() % 2)
                f[at] = static_cast<std::uint8_t>(next());
            else
                f[at] ^= static_cast<std::uint8_t>(1u << (next() % 8));
        }
        f.shrink_to_fit();
        EmfReader rd;
        int st = emf_reader_open_memory(&rd, f.data(), f.size());
        EmfRecord r;
        while (st == EMF_OK && (st = emf_reader_next(&rd, &r)) == 1) {
            // The loop condition tests for EMF_OK, so the 1 for a record is turned back; otherwise
            // the walk would stop after its first record. An end of 0 or a negative status is left
            // as it is.
            st = EMF_OK;
            EmfPoly poly;
            EmfPolyPoly pp;
            EmfPenRecord pen;
            EmfBrushRecord brush;
            EmfFontRecord font;
            EmfTextRecord text;
            EmfBltRecord blt;
            EmfRegionRecord rgn;
            EmfCommentRecord comment;
            EmfPlgBltRecord plg;
            // Every accessor on every record: the wrong ones answer EMF_ERR_TYPE.
            int results[] = {emf_get_poly(r, &poly),       emf_get_poly_poly(r, &pp),
                             emf_get_pen(r, &pen),         emf_get_brush(r, &brush),
                             emf_get_font(r, &font),       emf_get_text(r, &text),
                             emf_get_blt(r, &blt),         emf_get_clip_region(r, &rgn),
                             emf_get_comment(r, &comment), emf_get_plg_blt(r, &plg)};
            // The walk has already checked the record, so EMF_ERR_FIELD here would mean that walk
            // and accessor disagree about what is valid.
            for (int res : results) EXPECT_TRUE(res == EMF_OK || res == EMF_ERR_TYPE) << res;
            if (r.type == EMF_EOF) break;
        }
        if (st < 0) {
            ++refused;
            EXPECT_FALSE(rd.message.empty());
        }
    }
    // Many changes land in pixels or coordinates and leave a valid file, so only a modest share
    // must be refused. The bound shows that the damage does reach the checks.
    EXPECT_GT(refused, 100);
}

TEST(EmfReader, RecordsCheckedOnTheirOwn) {
    // A record handed to an accessor directly, not from a walk.
    std::uint8_t bytes[28] = {};
    // The buffer is zeroed and these values fit in a byte, so setting the lowest byte of each
    // little-endian field is enough. The 28 bytes are 8 of type and size, 16 of bounds and 4 of
    // point count, with no room for a point.
    bytes[0] = EMF_POLYLINE16;
    bytes[4] = 28;
    bytes[24] = 1;  // one point needs 32 bytes
    EmfRecord r{EMF_POLYLINE16, 28, 0, 0, bytes};
    EmfPoly poly;
    EXPECT_EQ(emf_get_poly(r, &poly), EMF_ERR_FIELD);
    std::string why;
    EXPECT_EQ(emf_check_record(r, &why), EMF_ERR_FIELD);
    EXPECT_NE(why.find("1 points"), std::string::npos) << why;
    bytes[24] = 0;
    EXPECT_EQ(emf_get_poly(r, &poly), EMF_OK);
    EXPECT_TRUE(poly.points.empty());
    // The bytes still say 28; the size under test is the one in the struct, and 26 is not a
    // multiple of 4.
    EmfRecord odd{EMF_POLYLINE16, 26, 0, 0, bytes};
    EXPECT_EQ(emf_check_record(odd, &why), EMF_ERR_RECORD_SIZE);
    EXPECT_STREQ(emf_record_name(EMF_POLYLINE16), "EMR_POLYLINE16");
    // 69 is a gap inside the range of known types, 5000 lies far beyond it; both get the same
    // fallback name.
    EXPECT_STREQ(emf_record_name(69), "EMR_UNKNOWN");
    EXPECT_STREQ(emf_record_name(5000), "EMR_UNKNOWN");
}

// A record of sound type and size whose contents fail the checks can be
// stepped over and the walk goes on to the end; damage to the framing
// cannot be.
TEST(EmfReader, DamagedContentsCanBePassedOver) {
    const std::vector<std::uint8_t> good = sample_bytes();
    EmfReader whole;
    ASSERT_EQ(emf_reader_open_memory(&whole, good.data(), good.size()), EMF_OK);
    const std::int64_t records = emf_reader_walk(&whole);
    ASSERT_GT(records, 2);
    std::vector<std::uint8_t> f = good;
    const std::uint64_t at = offset_of(f, EMF_POLYLINE16);
    put32(f, at + 24, 0x7FFFFFFF);  // more points than the record holds
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, f.data(), f.size()), EMF_OK);
    EmfRecord r;
    std::int64_t seen = 0, passed = 0;
    int st;
    // Runs on past negative statuses, unlike the other walks here, so that the body can step over
    // the damaged record.
    while ((st = emf_reader_next(&rd, &r)) != 0) {
        if (st < 0) {
            EXPECT_EQ(rd.damaged_type, static_cast<std::uint32_t>(EMF_POLYLINE16));
            // This must be fatal: the reader repeats its status until the record is passed over,
            // so going on after a refusal would loop forever.
            ASSERT_EQ(emf_reader_pass_over(&rd), 1) << rd.message;
            ++passed;
            continue;
        }
        ++seen;
    }
    EXPECT_EQ(passed, 1);
    // The record passed over is never handed out, so the walk sees one fewer than the undamaged
    // file holds.
    EXPECT_EQ(seen, records - 1);
    // A size past the end: nothing to step over.
    f = good;
    put32(f, offset_of(f, EMF_ELLIPSE) + 4, 0x7FFFFFF0);
    ASSERT_EQ(emf_reader_open_memory(&rd, f.data(), f.size()), EMF_OK);
    while ((st = emf_reader_next(&rd, &r)) == 1) {
    }
    EXPECT_LT(st, 0);
    // With a size that can't be believed there is no telling where the next record starts, so the
    // reader stays at its error and repeats the same status.
    EXPECT_EQ(emf_reader_pass_over(&rd), 0);
    EXPECT_EQ(emf_reader_next(&rd, &r), st);
}

TEST(EmfReader, UnknownRecordTypesAreWalkedOver) {
    std::vector<std::uint8_t> f = sample_bytes();
    // Only the type is overwritten. The size behind it stays, and that is all the walk needs to
    // find the next record.
    put32(f, offset_of(f, EMF_SAVEDC), 300);  // an 8-byte record of a type we do not know
    EmfReader rd;
    ASSERT_EQ(emf_reader_open_memory(&rd, f.data(), f.size()), EMF_OK);
    EXPECT_GT(emf_reader_walk(&rd), 0) << rd.message;
}

}  // namespace
