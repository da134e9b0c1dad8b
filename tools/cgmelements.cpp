// cgmelements FILE: prints every element of a CGM file (binary or clear text),
// one line each: class, element id, name and parameter length. Ends with 0
// after END METAFILE, 1 when the file cannot be read or an element cannot.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/reader/dara_item.h"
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

// The application-structure elements of version 4, which the interpreter's
// name table leaves unnamed, with their leading string parameters (binary
// encoding, first partition): identifier and type, or the attribute's name.
const char* aps_name(int cls, int id, int* strings) {
    *strings = 0;
    if (cls == 0 && id == 21) return *strings = 2, "BEGIN APPLICATION STRUCTURE";
    if (cls == 0 && id == 22) return "BEGIN APPLICATION STRUCTURE BODY";
    if (cls == 0 && id == 23) return "END APPLICATION STRUCTURE";
    if (cls == 9 && id == 1) return *strings = 1, "APPLICATION STRUCTURE ATTRIBUTE";
    return nullptr;
}

std::string leading_strings(const dara_item* item, int count) {
    std::string out;
    if (!item || item->encoding != DARA_BINARY || !item->cursor) return out;
    const unsigned char* p = item->cursor;
    long left = item->remaining;
    for (int i = 0; i < count && left > 0; ++i) {
        long n = *p++;
        --left;
        if (n == 255) {
            if (left < 2) break;
            n = ((p[0] << 8) | p[1]) & 0x7FFF;
            p += 2;
            left -= 2;
        }
        if (n > left) break;
        out += " \"" + std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) + "\"";
        p += n;
        left -= n;
    }
    return out;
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
        int strings = 0;
        if (const char* aps = aps_name(cls, id, &strings)) name = aps;
        std::printf("%2d %3d  %-40s %ld%s\n", cls, id, cls < 0 ? "(unknown keyword)" : name, length,
                    leading_strings(item, strings).c_str());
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
