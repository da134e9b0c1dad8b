// Runs a printer or plotter driver through the output layer (see rdo_driver_harness.h).
#include "printing/rdo/tests/rdo_driver_harness.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/tests/rdo_stream_reader.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

namespace rdo_test {

namespace {

// Builds test models and pages, sends them through the output layer into a temporary file, and
// checks the decoded bytes against the pages. run_driver makes the calls in order and leaves
// bytes, messages and the first failure in the DriverRun; round_trip_error then decodes the bytes
// and compares them with rows computed from the same pages. run_bytes_job derives a whole job from
// arbitrary bytes and passes it through both. Log capture goes through the g_messages pointer, so
// only one run can be active at a time.
std::vector<std::string>* g_messages = nullptr;

// Keeps the text and drops the first argument, so messages of all levels land in one list. Outside
// a run g_messages is null and the text is ignored.
int capture(int, const char* text) {
    if (g_messages) g_messages->emplace_back(text);
    return 0;
}

// An empty string becomes a null pointer, so a job never carries an empty but present text.
char16_t* dup16(const std::u16string& s) {
    return s.empty() ? nullptr : DARA_WCSDUP(s.c_str());
}

// Together with plane_last this gives the planes in use: colour type 0 has plane 0 alone, 1 and 2
// have planes 1 to 3, and other values have 0 to 3.
int plane_first(long ct) {
    return ct == 1 || ct == 2 ? 1 : 0;
}
int plane_last(long ct) {
    return ct == 0 ? 0 : 3;
}

}  // namespace

// A substring match, so a test can look for part of a message without its numbers.
bool DriverRun::said(const std::string& text) const {
    for (const auto& m : messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

modelInfo make_model(long format, long colour_type, long raster_model, long compression, long across,
                     long along) {
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    // Bytes of 0xFF read as -1 in a signed option, which keeps an option nobody set apart from one
    // set to 0.
    std::memset(m.options, 0xFF, sizeof m.options);
    m.format = format;
    m.colour_type = colour_type;
    m.raster_model = raster_model;
    m.compression = compression;
    m.res_across = across;
    m.res_along = along;
    m.max_width = 0;
    m.max_length = 0;
    m.page_code = -1;
    m.quality = 0;
    return m;
}

// The same model, size and seed give the same page. The content mixes blank rows, long runs and
// noise, so that run encoders meet both repeats and literals.
Page make_page(const modelInfo& model, int width, int length, unsigned seed) {
    std::mt19937 rng(seed);
    Page p;
    p.width = width;
    p.length = length;
    const std::size_t n = static_cast<std::size_t>(width + 7) / 8;
    if (model.raster_model == 0) {
        p.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(length));
        static const std::uint32_t kColours[] = {0xFFFFFF00u, 0x000000FFu, 0xFF000000u, 0x00FF0000u,
                                                 0x0000FF00u, 0x80808000u, 0x12345600u};
        for (int y = 0; y < length; ++y)
            for (int x = 0; x < width; ++x) {
                // Diagonal patches 7 pixels wide and 5 rows high choose the content: x = 14, y = 5
                // gives band 3, the solid colour kColours[3], while bands 6 to 8 are noise. Noise
                // sets the low byte to 0xFF; the expected rows are built from the upper three
                // bytes.
                std::uint32_t c;
                const int band = (x / 7 + y / 5) % 9;
                if (y % 11 == 10)
                    c = kColours[0];  // blank rows
                else if (band < 6)
                    c = kColours[band % 7];  // runs
                else
                    c = static_cast<std::uint32_t>(rng()) | 0xFF;  // noise
                p.pixels[static_cast<std::size_t>(y) * width + x] = c;
            }
        return p;
    }
    for (int k = plane_first(model.colour_type); k <= plane_last(model.colour_type); ++k) {
        p.planes[k].resize(static_cast<std::size_t>(length));
        for (int y = 0; y < length; ++y) {
            Bytes& row = p.planes[k][y];
            row.assign(n, 0);
            // The row was just zeroed, so skipping it leaves it blank.
            if (y % 13 == 12) continue;  // blank rows
            for (std::size_t i = 0; i < n; ++i) {
                // Including k shifts the pattern from plane to plane, so swapped planes show up as
                // a difference. Byte 10 of row 3 in plane 1 gives (2 + 1 + 1) % 6 = 4, which is
                // noise.
                const int kind = static_cast<int>((i / 5 + y / 3 + k) % 6);
                row[i] = kind < 2    ? 0
                         : kind == 2 ? 0xFF
                         : kind == 3 ? 0xBA
                                     : static_cast<std::uint8_t>(rng());
            }
            // Clears the bits past the right edge, because whole bytes are compared later. A width
            // of 13 leaves 5 pixels in the last byte and a mask of 0xF8.
            if (width % 8) row[n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        }
    }
    return p;
}

// Pass a run whose status is 0: messages and bytes are replaced here, but status and failed_call
// are only written on a first failure. failed_call is 0 for begin_raster, 1 for begin_page, 2 for
// write, 3 for end_page, 4 for end_raster and 5 for free_memory.
void run_driver(DriverRun& run, const std::vector<Page>& pages) {
    TestDir dir;
    const std::string path = dir.file("out.bin");
    run.messages.clear();
    g_messages = &run.messages;
    log_set_hook(&capture);
    rdo_data o{};
    o.output_path = DARA_STRDUP(path.c_str());
    o.job_name = dup16(run.job_name);
    o.user_name = dup16(run.user_name);
    o.option_job_name = dup16(run.option_job_name);
    o.option_pin = dup16(run.option_pin);
    o.option_default_pin = dup16(run.option_default_pin);
    swr_band_desc desc{};
    // The context points at run.model itself, so settings the driver adjusts stay there and
    // round_trip_error decodes with them. It also points at desc, so refilling desc is enough to
    // present a new band.
    swr_output_ctx ctx{nullptr, nullptr, &run.model, &desc};
    const long ct = run.model.colour_type;
    // The first failure is kept, so an error from the clean-up can't hide the one that stopped the
    // job. The return value still tells whether this particular call failed.
    auto fail = [&](int call, int status) {
        if (status != 0 && run.status == 0) {
            run.status = status;
            run.failed_call = call;
        }
        return status != 0;
    };
    std::vector<std::uint32_t> band32;
    std::vector<std::uint16_t> planes[4];
    auto set_desc = [&](const Page& p, int first, int rows) {
        desc.page_length = p.length;
        desc.page_width = p.width;
        // Rows are padded to whole 16-bit words: a width of 17 takes 2 words, or 4 bytes, of which
        // the page supplies 3 and the zero fill the last.
        desc.words_per_row = (p.width + 15) / 16;
        desc.raster_model = static_cast<std::int32_t>(run.model.raster_model);
        desc.colour_type = static_cast<std::int32_t>(ct);
        desc.x_resolution = static_cast<std::int32_t>(run.model.res_across);
        desc.max_width = static_cast<std::int32_t>(run.model.max_width);
        desc.rows = rows;
        desc.band32 = nullptr;
        for (auto& pl : desc.planes) pl = nullptr;
        const std::size_t w = static_cast<std::size_t>(p.width);
        if (run.model.raster_model == 0) {
            // At least one element is allocated, so even an empty band has a valid pointer.
            band32.assign(std::max<std::size_t>(1, w * static_cast<std::size_t>(rows)), 0);
            if (rows > 0)
                std::memcpy(band32.data(), p.pixels.data() + static_cast<std::size_t>(first) * w,
                            w * static_cast<std::size_t>(rows) * 4);
            desc.band32 = band32.data();
            return;
        }
        const std::size_t wpr = static_cast<std::size_t>(desc.words_per_row);
        for (int k = plane_first(ct); k <= plane_last(ct); ++k) {
            planes[k].assign(std::max<std::size_t>(1, wpr * static_cast<std::size_t>(rows)), 0);
            // Copied row by row because page rows are packed to bytes while band rows are padded
            // to words.
            for (int r = 0; r < rows; ++r)
                std::memcpy(
                    reinterpret_cast<std::uint8_t*>(planes[k].data()) + static_cast<std::size_t>(r) * wpr * 2,
                    p.planes[k][static_cast<std::size_t>(first + r)].data(), (w + 7) / 8);
            desc.planes[k] = planes[k].data();
        }
    };
    // begin_raster already sees the first page's size, with no rows, so a driver can size its
    // buffers from it.
    if (!pages.empty()) set_desc(pages[0], 0, 0);
    if (!fail(0, rdo_begin_raster(&ctx, &o))) {
        bool ok = true;
        for (const Page& p : pages) {
            // Pages may differ in size, so the descriptor is refreshed before begin_page reads it.
            set_desc(p, 0, 0);
            if (fail(1, rdo_begin_page(&ctx, &o))) {
                ok = false;
                break;
            }
            if (run.empty_bands) {
                set_desc(p, 0, 0);
                ok = !fail(2, rdo_write(&ctx, &o));
            }
            // The last band takes what is left: 20 rows with band_rows 8 go out as 8, 8 and 4.
            // band_rows must be positive or the loop would not advance.
            for (int first = 0; first < p.length && ok; first += run.band_rows) {
                set_desc(p, first, std::min(run.band_rows, p.length - first));
                ok = !fail(2, rdo_write(&ctx, &o));
            }
            if (!ok || fail(3, rdo_end_page(&ctx, &o))) {
                ok = false;
                break;
            }
        }
        // After a failed page or band the raster isn't ended, so the job goes straight to the
        // clean-up.
        if (ok) fail(4, rdo_end_raster(&ctx, &o));
    }
    // Runs on every path, even when begin_raster failed, to release what the job had built up by
    // then.
    fail(5, rdo_free_memory(&ctx, &o));
    if (o.output_path) DARA_FREE(o.output_path);
    // The hook has to go before the function returns, since g_messages points into the caller's
    // run.
    log_set_hook(nullptr);
    g_messages = nullptr;
    // Read only after the clean-up call, once the output layer is done with the file. If no file
    // was made, bytes ends up empty.
    std::ifstream in(path, std::ios::binary);
    run.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parts follow the order of the list given, and a tag is the position in that list, not the plane
// number: {3, 1} yields tags 0 and 1.
std::vector<Row> expected_planes(const Page& page, const std::vector<int>& planes) {
    std::vector<Row> rows(static_cast<std::size_t>(page.length));
    for (int y = 0; y < page.length; ++y)
        for (std::size_t k = 0; k < planes.size(); ++k) {
            rows[y].parts.push_back(page.planes[planes[k]][y]);
            rows[y].tags.push_back(static_cast<int>(k));
        }
    return rows;
}

std::vector<Row> expected_rgb(const Page& page, bool colour_runs, bool grey) {
    std::vector<Row> rows(static_cast<std::size_t>(page.length));
    for (int y = 0; y < page.length; ++y) {
        Bytes rgb;
        for (int x = 0; x < page.width; ++x) {
            const std::uint32_t px = page.pixels[static_cast<std::size_t>(y) * page.width + x];
            std::uint8_t r = static_cast<std::uint8_t>(px >> 24), g = static_cast<std::uint8_t>(px >> 16),
                         b = static_cast<std::uint8_t>(px >> 8);
            // Grey comes first, so the blue bit is cleared on the final value. With colour_runs a
            // blue of 0x81 is expected as 0x80.
            if (grey) r = g = b = rdo_rle_luminance(px);
            if (colour_runs) b &= 0xFE;
            rgb.insert(rgb.end(), {r, g, b});
        }
        rows[y].parts.push_back(std::move(rgb));
        rows[y].tags.push_back(0);
    }
    return rows;
}

// An empty result means equal. Counts are checked before contents, which keeps the indexing in
// range, and tags are not compared.
std::string compare_rows(const std::vector<Row>& got, const std::vector<Row>& want) {
    if (got.size() != want.size())
        return "rows: got " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
    for (std::size_t r = 0; r < got.size(); ++r) {
        if (got[r].parts.size() != want[r].parts.size())
            return "row " + std::to_string(r) + ": got " + std::to_string(got[r].parts.size()) +
                   " parts, want " + std::to_string(want[r].parts.size());
        for (std::size_t k = 0; k < got[r].parts.size(); ++k)
            if (got[r].parts[k] != want[r].parts[k])
                return "row " + std::to_string(r) + " part " + std::to_string(k) + " differs";
    }
    return {};
}

}  // namespace rdo_test

namespace rdo_test {

namespace {

// Puts the rows of all pages in one list, to match the decoder's result, which is compared as a
// single run of rows.
std::vector<Row> join(const std::vector<Page>& pages,
                      const std::function<std::vector<Row>(const Page&)>& rows_of) {
    std::vector<Row> all;
    for (const Page& p : pages) {
        auto rows = rows_of(p);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

}  // namespace

std::string round_trip_error(const DriverRun& run, const std::vector<Page>& pages) {
    const modelInfo& m = run.model;
    if (pages.empty()) return {};
    // The decoder is given one width for the whole stream, so pages of mixed widths can't be
    // checked.
    const int width = pages[0].width;
    for (const Page& p : pages)
        if (p.width != width) return "pages of different widths";
    const StreamLayout layout = stream_layout(m);
    if (!layout.known) return "no decoder for format " + std::to_string(m.format);
    const Decoded d = read_stream(m, run.bytes, width);
    if (!d.ok) return "decoder: " + d.error;
    if (layout.rgb)
        return compare_rows(d.rows, join(pages, [&](const Page& p) {
                                return expected_rgb(p, layout.blue_even, layout.grey);
                            }));
    if (layout.inverted_rgb)
        return compare_rows(
            d.rows, join(pages, [&](const Page& p) {
                std::vector<Row> rows(static_cast<std::size_t>(p.length));
                for (int y = 0; y < p.length; ++y) {
                    // Gives three parts per row, blue, green, then red, each inverted: pixel
                    // 0x12345600 yields 0xA9, 0xCB and 0xED.
                    for (int shift : {8, 16, 24}) {
                        Bytes b;
                        for (int x = 0; x < p.width; ++x)
                            b.push_back(static_cast<std::uint8_t>(
                                255 -
                                ((p.pixels[static_cast<std::size_t>(y) * p.width + x] >> shift) & 0xFF)));
                        rows[y].parts.push_back(std::move(b));
                    }
                }
                return rows;
            }));
    // Plane rows; parts the driver pads are blank.
    std::vector<int> order;
    // A negative entry marks a part the driver pads. Plane 0 stands in for it so the part exists,
    // and the loop below overwrites it with a blank row.
    for (int k : layout.planes) order.push_back(k < 0 ? 0 : k);
    std::vector<Row> want = join(pages, [&](const Page& p) { return expected_planes(p, order); });
    const Bytes blank(static_cast<std::size_t>(width + 7) / 8, 0);
    for (Row& r : want)
        for (std::size_t k = 0; k < layout.planes.size(); ++k)
            if (layout.planes[k] < 0) r.parts[k] = blank;
    return compare_rows(d.rows, want);
}

}  // namespace rdo_test

namespace rdo_test {

// The same bytes always make the same job. An empty result covers both a clean round trip and a
// job the driver refused; accepted tells them apart.
std::string run_bytes_job(const std::uint8_t* data, std::size_t size, bool* accepted) {
    std::size_t at = 0;
    // Reads 0 once the data runs out, so short or empty input still makes a complete job.
    auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    // Formats 3, 5, 8, 19 and 23 are left out.
    static const long kFormats[] = {0,  1,  2,  4,  6,  7,  9,  10, 11, 12, 13, 14,
                                    15, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27, 28};
    static const long kResolutions[] = {100, 180, 200, 203, 300, 360, 400, 600, 720};
    static const long kModels[] = {0,   1,   2,   3,   4,    500,  501, 502, 503,
                                   650, 600, 605, 699, 6000, 6003, 800, 803, -1};
    const long format = kFormats[byte() % std::size(kFormats)];
    // Covers -1 to 5, and the raster model and compression also reach past their usual values, so
    // drivers' checks on parameters get exercised.
    const long ct = static_cast<long>(byte() % 7) - 1;
    const long rm = static_cast<long>(byte() % 3) - (byte() % 8 == 0 ? 1 : 0);
    const long comp = static_cast<long>(byte() % 5) - 1;
    const long across = kResolutions[byte() % std::size(kResolutions)];
    const long along = byte() % 4 == 0 ? across : kResolutions[byte() % std::size(kResolutions)];
    // Most jobs take a setting each driver accepts, the others anything at all.
    struct Valid {
        long format, ct, rm, comp, across, along, quality;
    };
    static const Valid kValid[] = {
        {0, 0, 1, 1, 100, 200, 1},    {0, 1, 1, 0, 300, 300, 3},    {22, 4, 0, 3, 100, 100, 0},
        {28, 4, 0, 2, 200, 100, 2},   {14, 2, 1, 2, 300, 300, 650}, {1, 3, 1, 1, 300, 300, 0},
        {1, 4, 0, 1, 100, 100, 0},    {1, 4, 0, 2, 100, 100, 0},    {17, 2, 1, 0, 100, 100, 0},
        {13, 0, 0, 1, 300, 600, 502}, {16, 4, 0, 0, 300, 300, 801}, {24, 4, 0, 0, 300, 300, 0},
        {21, 4, 0, 1, 600, 600, 2},   {10, 0, 1, 0, 203, 203, 0},   {26, 0, 1, 0, 600, 600, 0},
        {11, 3, 1, 0, 300, 300, 0},   {25, 0, 1, 0, 300, 300, 0},   {9, 3, 1, 1, 360, 360, 0},
        {20, 0, 1, 0, 180, 180, 0},   {12, 3, 1, 1, 720, 720, 0},   {7, 0, 1, 1, 200, 400, 605},
        {15, 0, 1, 0, 600, 300, 0},   {7, 0, 1, 1, 100, 100, 0},    {6, 0, 1, 0, 100, 100, 4},
        {6, 3, 1, 1, 300, 300, 0},    {4, 0, 1, 0, 100, 100, 0},    {4, 4, 0, 0, 300, 300, 0},
        {2, 0, 1, 1, 100, 100, 0},    {2, 3, 1, 0, 600, 600, 0},
    };
    DriverRun run;
    run.model = make_model(format, ct, rm, comp, across, along);
    run.model.quality = kModels[byte() % std::size(kModels)];
    // Three byte values in four replace the whole model with a row of kValid, including its
    // quality.
    if (byte() % 4 != 0) {
        const Valid& v = kValid[byte() % std::size(kValid)];
        run.model = make_model(v.format, v.ct, v.rm, v.comp, v.across, v.along);
        run.model.quality = v.quality;
    }
    // Taken after the possible replacement, so the pages below are built in the form the final
    // model calls for.
    const long rm_used = run.model.raster_model;
    run.model.page_code = static_cast<long>(byte()) - 1;
    // The remainder keeps its sign, so options range from -7 to 7: byte 0xFB is -5 and stays -5.
    for (int k = 0; k < 9; ++k) rdo_set_option_for_test(run.model, k, static_cast<std::int8_t>(byte()) % 8);
    const int width = 1 + ((byte() << 8 | byte()) % 3000);
    run.model.max_width = byte() % 2 ? width : 0;
    run.model.max_length = byte() % 2 ? 200 : 0;
    const int pages = 1 + byte() % 3;
    // A page may have 0 to 8 rows, so pages without any band occur, and a band may be longer than
    // its page.
    const int length = byte() % 9;
    run.band_rows = 1 + byte() % 8;
    for (std::u16string* text :
         {&run.option_pin, &run.option_default_pin, &run.option_job_name, &run.job_name}) {
        const int n = byte() % 6;
        // Characters run from '0' to 'z', and a length of 0 makes dup16 pass a null pointer.
        for (int k = 0; k < n; ++k) text->push_back(static_cast<char16_t>('0' + byte() % 75));
    }
    // The pages' rows from the rest of the bytes, over and over.
    const std::uint8_t* rest = data + std::min(at, size);
    const std::size_t rest_size = size - std::min(at, size);
    std::size_t next = 0;
    auto fill = [&]() -> std::uint8_t { return rest_size ? rest[next++ % rest_size] : 0; };
    std::vector<Page> list;
    for (int p = 0; p < pages; ++p) {
        Page page;
        page.width = width;
        page.length = length;
        if (rm_used == 0) {
            page.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(length));
            for (auto& px : page.pixels)
                px = std::uint32_t{fill()} << 24 | std::uint32_t{fill()} << 16 | std::uint32_t{fill()} << 8;
        } else {
            const std::size_t n = static_cast<std::size_t>(width + 7) / 8;
            // All four planes are filled whatever the colour type, so any plane a layout names has
            // rows to compare.
            for (int k = 0; k < 4; ++k) {
                page.planes[k].assign(static_cast<std::size_t>(length), Bytes(n));
                for (Bytes& row : page.planes[k]) {
                    for (auto& b : row) b = fill();
                    // Bits past the right edge are cleared as in make_page, since the comparison
                    // covers whole bytes.
                    if (width % 8) row[n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
                }
            }
        }
        list.push_back(std::move(page));
    }
    run_driver(run, list);
    if (accepted) *accepted = run.status == 0;
    // A refused job is no error here, and its partial output is not decoded.
    if (run.status != 0) return {};
    return round_trip_error(run, list);
}

}  // namespace rdo_test
