#include "base/version_texts.h"

#include <cstring>

namespace {

char g_version_number[32];
char g_version_string[64];

}  // namespace

const char* get_build_date() {
    return __DATE__;
}

const char* get_version_number() {
    std::strncpy(g_version_number, LUMBREL_VERSION_NUMBER, sizeof g_version_number - 1);
    g_version_number[sizeof g_version_number - 1] = '\0';
    return g_version_number;
}

const char* get_version_string() {
    std::strncpy(g_version_string, LUMBREL_VERSION_NUMBER, sizeof g_version_string - 1);
    g_version_string[sizeof g_version_string - 1] = '\0';
    std::strncat(g_version_string, " build ", sizeof g_version_string - 1 - std::strlen(g_version_string));
    std::strncat(g_version_string, LUMBREL_BUILD_NUMBER,
                 sizeof g_version_string - 1 - std::strlen(g_version_string));
    return g_version_string;
}
