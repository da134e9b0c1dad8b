// Helpers of the writer's tests: a recording error hook, files read back
// whole, their elements through our reader and their drawing through the
// front door onto the recording device "REC".
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cgmwriter/cgmlib.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_cell.h"
#include "interpreter/testing/letter_page.h"
#include "interpreter/testing/reader_support.h"
#include "interpreter/testing/rec_device.h"
#include "tests/support/tmpdir.h"

namespace writer_test {

inline std::vector<std::pair<std::string, int>> g_reports;

inline void record(cgmlib_context*, const char* source, int status) {
    g_reports.emplace_back(source ? source : "", status);
}

// Records the reports of the writers while it lives.
struct Reports {
    Reports() {
        g_reports.clear();
        cgmlib_set_error_hook(record);
    }
    ~Reports() { cgmlib_set_error_hook(nullptr); }
    bool saw(int status) const {
        for (const auto& r : g_reports)
            if (r.second == status) return true;
        return false;
    }
    void clear() { g_reports.clear(); }
};

inline Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<reader_test::Element> elements(const Bytes& data, int* status) {
    dara_source_state src = reader_test::fresh_source(data, 4096);
    auto out = reader_test::read_all(&src, status);
    reader_test::release_reader();
    return out;
}

// A context writing to a file of a private folder, in a picture body after
// `prologue` ran in the metafile descriptor.
struct Writer {
    TestDir dir;
    std::string path = dir.file("out.cgm");
    cgmlib_context* c = nullptr;
    explicit Writer(int version = 4, const char* profile = "None", int options = 0,
                    int number_type = CGMLIB_FLOAT64) {
        c = gen_lib_init(version, profile, options);
        EXPECT_EQ(begin_metafile_ex(c, path.c_str(), options & 1 ? static_cast<const void*>(u"mf") : "mf",
                                    number_type),
                  0);
    }
    ~Writer() { gen_lib_free(c); }
    void picture() {
        ASSERT_EQ(begin_picture(c, c->names_utf16_active ? static_cast<const void*>(u"p1") : "p1"), 0);
        ASSERT_EQ(begin_picture_body(c), 0);
    }
    Bytes finish() {
        if (c->state == 6) {
            EXPECT_EQ(end_picture(c), 0);
        }
        EXPECT_EQ(end_metafile(c), 0);
        return file_bytes(path);
    }
    // The bytes written so far (flushed).
    Bytes so_far() {
        cgmlib_flush(c);
        return file_bytes(path);
    }
};

namespace detail {
inline Bytes g_data;
inline bool g_given = false;
inline void read_whole(const unsigned char** chunk, long* length) {
    *chunk = g_given ? nullptr : g_data.data();
    *length = g_given ? 0 : static_cast<long>(g_data.size());
    g_given = true;
}
inline int body(pictureInfo*) {
    return DARA_CB_DRAW;
}
inline int end_picture_cb(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}
}  // namespace detail

// What slot 15 (cell_array) got, each raster as colours row after row (a
// bit raster as its two colours).
struct CellCall {
    int columns = 0, rows = 0;
    int px = 0, py = 0, row_x = 0, row_y = 0, col_x = 0, col_y = 0;
    bool bitonal = false;
    std::vector<std::uint32_t> colours;
};
inline std::vector<CellCall> g_cell_calls;

namespace detail {
inline int capture_cells(void* h, void* arg, void* record) {
    const auto* rec = static_cast<const dara_prim_cell*>(record);
    const auto* attr = static_cast<const dara_cell_attr*>(arg);
    CellCall call;
    call.columns = rec->columns, call.rows = rec->rows;
    call.px = rec->px, call.py = rec->py, call.row_x = rec->row_x, call.row_y = rec->row_y;
    call.col_x = rec->col_x, call.col_y = rec->col_y;
    call.bitonal = attr->bitonal != 0;
    const std::int64_t n = std::int64_t(rec->columns) * rec->rows;
    if (attr->bitonal) {
        const auto* b = static_cast<const std::uint8_t*>(rec->values);
        const std::int64_t stride = dara_cell_bit_row_bytes(rec->columns);
        for (int r = 0; r < rec->rows; ++r)
            for (int col = 0; col < rec->columns; ++col)
                call.colours.push_back((b[r * stride + col / 8] >> (7 - col % 8)) & 1 ? attr->colour1
                                                                                      : attr->colour0);
    } else {
        const auto* v = static_cast<const std::uint32_t*>(rec->values);
        call.colours.assign(v, v + n);
    }
    g_cell_calls.push_back(std::move(call));
    return rec_device()->slots[DARA_SLOT_CELL_ARRAY](h, arg, record);
}
}  // namespace detail

// A copy of "REC" named "CEL" whose cell_array slot keeps what it got.
inline dara_device_desc* cell_device() {
    static dara_device_desc d;
    d = *rec_device();
    d.name = "CEL";
    d.slots[DARA_SLOT_CELL_ARRAY] = detail::capture_cells;
    return &d;
}

// The device trace of a metafile run through the front door onto "REC" (or
// the device named); the run's status goes to *status.
inline std::string trace(const Bytes& data, int* status, const char* device = "REC") {
    detail::g_data = data;
    detail::g_given = false;
    dara_device_table_add(rec_device());
    dara_device_table_add(cell_device());
    g_cell_calls.clear();
    rec_reset();
    DARaParams params;
    dara_letter_page_params(&params, device);
    params.callbacks.beginPictureBody = detail::body;
    params.callbacks.endPicture = detail::end_picture_cb;
    DARaCtrl* ctrl = dara_init(&params);
    if (!ctrl) {
        *status = -1;
        return "";
    }
    dataSource source = {nullptr, detail::read_whole};
    *status = dara_interpret(ctrl, &source);
    const int closed = dara_fini(ctrl);
    if (*status == 0) *status = closed;
    return rec_trace_text();
}

}  // namespace writer_test
