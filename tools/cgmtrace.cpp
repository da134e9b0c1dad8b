// cgmtrace [--border] [--stamp TEXT] FILE: runs a metafile (binary or clear
// text) through the interpreter onto the recording device "REC" (a 300 dpi,
// 8.5 x 11 inch page) and prints what happens, one line per call: device slot
// calls as the recording device logs them, callbacks with their records
// (lines beginning with "> "), and the interpreter's messages ("# ").
// Every picture is drawn and finished on a page of its own. Ends with 0 when
// the run ended normally, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/rec_device.h"

namespace {

// read_whole hands out a pointer into this vector, not a copy, so its contents must stay unchanged
// while the interpreter runs.
std::vector<unsigned char> g_data;
bool g_given = false;
// Index of the first trace entry not yet printed. It is kept across calls so that each flush
// resumes where the last one stopped and no entry is printed twice.
std::size_t g_printed = 0;

// The interpreter's data source: the first call delivers the whole file as one chunk, and later
// calls give a null pointer with length 0. An empty file has length 0 from the first call on.
void read_whole(const unsigned char** chunk, long* length) {
    *chunk = g_given ? nullptr : g_data.data();
    *length = g_given ? 0 : static_cast<long>(g_data.size());
    // Set last, because both selections above test it; set earlier, the first call would already
    // hand over nothing.
    g_given = true;
}

// Prints the slot calls logged since the last look.
void flush() {
    const std::vector<std::string>& trace = rec_trace();
    for (; g_printed < trace.size(); g_printed++) std::printf("%s\n", trace[g_printed].c_str());
}

// A null pointer prints as a bare null, so it stays distinct from an empty string, which prints as
// a pair of quotes.
std::string utf8(const char16_t* text) {
    return text ? "\"" + cvt_to_utf8(text) + "\"" : "null";
}

// Both x values come before both y values, so a box from (0, 0) to (10, 5) prints as (0 10 0 5).
std::string box(const dara_box& b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "(%g %g %g %g)", b.x1, b.x2, b.y1, b.y2);
    return buf;
}

int begin_body(pictureInfo* p) {
    // Each callback flushes before it prints its own line, which keeps slot calls logged earlier
    // above it in the output.
    flush();
    std::printf(
        "> beginPictureBody picture=%ld id=%s scaling=%d/%g window=%s clip=%s viewport=%s unit=%d "
        "stamp=%d kept=%d request=%gx%g/%d -> 1\n",
        p->picture_number, utf8(p->picture_id).c_str(), p->scaling_mode, p->metric_scale,
        box(p->window_box).c_str(), box(p->clip_box).c_str(), box(p->viewport_box).c_str(), p->viewport_unit,
        p->stamp_flag, p->page_kept_open, p->requested_width, p->requested_height, p->requested_unit);
    // The "-> 1" in the line above is fixed text, not taken from this value; a change to the
    // result has to be made in both places. The same holds for the other callbacks that print an
    // arrow.
    return DARA_CB_DRAW;
}

int end_picture(endInfo* e) {
    flush();
    std::printf("> endPicture run=%ld picture=%ld -> 8\n", e->run_count, e->picture_number);
    return DARA_CB_FINISH_PAGE;
}

int end_metafile(endInfo* e) {
    flush();
    std::printf("> endMetafile run=%ld pictures=%ld -> 0\n", e->run_count, e->picture_number);
    return 0;
}

// The code decides which fields of the record are read: word2 is taken as text for -1 but as a
// number for -2. A code without a branch of its own prints only its number.
int structure(apsInfo* a, void*) {
    flush();
    if (a->code == -1)
        std::printf("> structureNotify code=-1 id=%s type=%s\n", utf8(a->word1.id_text).c_str(),
                    utf8(a->word2.type_text).c_str());
    else if (a->code == -2)
        std::printf("> structureNotify code=-2 base=%ld\n", a->word2.object_id);
    else if (a->code == 1) {
        std::printf("> structureNotify code=1 region type=%ld points=%ld vdc=", a->region_type,
                    a->point_count);
        // Coordinates lie as x, y pairs, so point i is at 2i and 2i + 1 (point 2 at 4 and 5), and
        // both arrays need twice point_count entries.
        for (long i = 0; i < a->point_count; i++)
            std::printf("%s(%g,%g)", i ? "," : "", a->vdc_points[2 * i], a->vdc_points[2 * i + 1]);
        std::printf(" device=");
        for (long i = 0; i < a->point_count; i++)
            std::printf("%s(%d,%d)", i ? "," : "", a->device_points[2 * i], a->device_points[2 * i + 1]);
        std::printf("\n");
    } else if (a->code == 2)
        std::printf("> structureNotify code=2 viewcontext=%g,%g,%g,%g\n", a->view[0], a->view[1], a->view[2],
                    a->view[3]);
    else if (a->code == 3)
        std::printf("> structureNotify code=3 linkuri=%s title=%s behaviour=%s\n", utf8(a->text[0]).c_str(),
                    utf8(a->text[1]).c_str(), utf8(a->text[2]).c_str());
    else if (a->code >= 4 && a->code <= 8)
        std::printf("> structureNotify code=%ld text=%s\n", a->code, utf8(a->text[0]).c_str());
    else
        std::printf("> structureNotify code=%ld\n", a->code);
    return 0;
}

int message(int, const char* text) {
    flush();
    // A null text becomes an empty message. Trailing line ends are stripped, so "x\r\n" prints as
    // "# x" without a blank line after it.
    std::string t = text ? text : "";
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    std::printf("# %s\n", t.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool border = false;
    // Declared here because params.stamp_text points into it, so it has to outlive the
    // interpreter's run.
    std::u16string stamp;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--border") == 0) {
            border = true;
        } else if (std::strcmp(argv[i], "--stamp") == 0 && i + 1 < argc) {
            stamp = cvt_to_utf16(argv[++i]);
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            // Clearing the path sends an unknown option, a second file name or a --stamp without
            // its text to the usage message, even when a file was already named.
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: cgmtrace [--border] [--stamp TEXT] FILE\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cgmtrace: cannot open %s\n", path);
        return 1;
    }
    g_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    // The device is entered in the table before dara_init, as the parameters refer to it only by
    // its name.
    dara_device_table_add(rec_device());
    DARaParams params;
    dara_init_params(&params);
    params.device_name = "REC";
    params.model.res_horizontal = params.model.res_vertical = 300;
    // The extents are the page size times the resolution: 8.5 x 300 = 2550 and 11 x 300 = 3300.
    // Change them together with the resolution and the requested size.
    params.model.horizontal_extent = 2550;
    params.model.vertical_extent = 3300;
    params.requested_width = 8.5;
    params.requested_height = 11;
    params.requested_unit = DARA_UNIT_INCHES;
    params.border_flag = border ? 1 : 0;
    // An empty --stamp text counts as no stamp.
    params.stamp_flag = stamp.empty() ? 0 : 1;
    params.stamp_text = stamp.empty() ? nullptr : stamp.c_str();
    params.callbacks.beginPictureBody = begin_body;
    params.callbacks.endPicture = end_picture;
    params.callbacks.endMetafile = end_metafile;
    params.callbacks.structureNotify = structure;
    params.callbacks.message = message;

    DARaCtrl* ctrl = dara_init(&params);
    if (!ctrl) {
        flush();
        std::fprintf(stderr, "cgmtrace: the interpreter could not be opened\n");
        return 1;
    }
    dataSource source = {nullptr, read_whole};
    const int status = dara_interpret(ctrl, &source);
    // Prints the calls logged after the last callback; the flush after dara_fini does the same for
    // those made while closing.
    flush();
    const int closed = dara_fini(ctrl);
    flush();
    if (status != 0 || closed != 0) {
        const char* text;
        // A failed run takes precedence over a failed close: the closing code is explained only
        // when status is 0, though both numbers are printed.
        dara_error_text(status != 0 ? status : closed, &text);
        std::printf("run ended with status %d (%s), close %d\n", status, text, closed);
        return 1;
    }
    return 0;
}
