// Numbered page files.
#include <string>

#include "printing/rdo/rdo.h"

std::string rdo_page_path(const char* path, long page) {
    std::string p = path ? path : "";
    std::size_t name = p.find_last_of('/');
    name = name == std::string::npos ? 0 : name + 1;
    std::size_t dot = p.find_last_of('.');
    std::string suffix = "_" + std::to_string(page);
    // The dot must lie in the file name: out/a.pnm with page 2 gives out/a_2.pnm, but v1.2/page
    // gives v1.2/page_2.
    if (dot == std::string::npos || dot < name) return p + suffix;
    return p.substr(0, dot) + suffix + p.substr(dot);
}
