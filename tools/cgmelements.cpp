// cgmelements FILE: prints every element of a CGM file (binary or clear text),
// one line each: class, element id, name and parameter length. Ends with 0
// after END METAFILE, 1 when the file cannot be read or an element cannot.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/reader/dara_reader.h"

namespace {

std::vector<unsigned char> g_data;
bool g_given = false;

void read_whole(const unsigned char** chunk, long* length) {
    if (g_given) {
        *chunk = nullptr;
        *length = 0;
        return;
    }
    g_given = true;
    *chunk = g_data.data();
    *length = static_cast<long>(g_data.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cgmelements FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cgmelements: cannot open %s\n", argv[1]);
        return 1;
    }
    g_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    log_set_file(nullptr);  // messages to the standard error stream

    dara_reader_reset();
    dara_source_state source{read_whole, nullptr, 0, 0};
    int status = 0;
    long elements = 0;
    for (;;) {
        int cls, id;
        long length;
        dara_item* item;
        status = get_cgm_item(&source, &cls, &id, &length, &item);
        if (status != DARA_READ_OK) break;
        const char* name;
        dara_element_name(cls, id, &name);
        std::printf("%2d %3d  %-40s %ld\n", cls, id, cls < 0 ? "(unknown keyword)" : name, length);
        ++elements;
        if (cls == 0 && id == 2) break;  // END METAFILE
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status != DARA_READ_OK) {
        const char* text;
        dara_error_text(status, &text);
        std::fprintf(stderr, "cgmelements: stopped after %ld elements: status %d (%s)\n", elements, status,
                     text);
        return 1;
    }
    return 0;
}
