// The front door onto the vector backend: the input, in either encoding, run
// as cgmrender runs it onto vector pages (every picture a page of one PDF;
// the first picture an SVG and an EPS file), from a file in the scratch folder,
// with the hotspot objects collected so that the links they carry reach the
// pages, in the text mode the first byte chooses. Each PDF written must parse
// (qpdf reads every object and decodes every stream without a warning) and
// its link annotations may only open web and mail addresses or places in the
// document, written with URI characters alone; the SVG may hold no script
// address.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "fuzz/fuzz_pdf_check.h"
#include "fuzz/fuzz_support.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "tools/render_core.h"

namespace {

void check_pdf(const std::string& path) {
    std::string why;
    if (!fuzz_pdf_sound(path, &why)) {
        std::fprintf(stderr, "fuzz_vector: %s\n", why.c_str());
        std::abort();
    }
}

void check_svg(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find("href=\"javascript:") != std::string::npos) {
        std::fprintf(stderr, "fuzz_vector: a script address in the SVG\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    if (fuzz_scratch_folder().empty()) {
        std::fprintf(stderr, "fuzz_vector: no scratch folder in the private temporary folder\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int objects = gdi_live_objects();
    const std::string input = fuzz_write_scratch("input.cgm", data, size);
    if (input.empty()) std::abort();  // the scratch folder went away
    const std::string& folder = fuzz_scratch_folder();
    for (int format : {GDI_VECTOR_PDF, GDI_VECTOR_SVG, GDI_VECTOR_EPS}) {
        render_options options;
        options.quiet = true;
        options.longer_side = 160;
        options.text_mode = size > 0 ? data[0] % 3 : 0;
        options.implicit_regions = size > 1 && (data[1] & 1);
        options.vector = format;
        options.first_picture_only = format != GDI_VECTOR_PDF;
        options.pattern = folder + (format == GDI_VECTOR_PDF   ? "/out.pdf"
                                    : format == GDI_VECTOR_SVG ? "/out.svg"
                                                               : "/out.eps");
        std::remove(options.pattern.c_str());
        std::vector<render_page> pages;
        std::string error;
        render_metafile(input.c_str(), options, &pages, &error);
        fuzz_quiet_log();  // the run's instance removed the hook
        bool written = false;
        for (const render_page& p : pages) written = written || p.written;
        if (!written) continue;
        if (format == GDI_VECTOR_PDF) check_pdf(options.pattern);
        if (format == GDI_VECTOR_SVG) check_svg(options.pattern);
    }
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "vector pages");
    fuzz_expect_same(static_cast<std::size_t>(objects), static_cast<std::size_t>(gdi_live_objects()),
                     "drawing objects", "vector pages");
    return 0;
}
