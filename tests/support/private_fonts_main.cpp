// The main of the test programs whose text tests see only the private font
// configuration (PRIVATE_FONTS in the top CMakeLists). CTest hands them the
// configuration through FONTCONFIG_FILE; run by hand without it, a program
// takes the one the build wrote (`LUMBREL_TEST_FONTS_CONF` in its `.paths`
// file) before anything asks fontconfig for a face. A value already set is
// kept: "fonts.conf" runs the tests against the machine's own configuration.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_paths.h"

int main(int argc, char** argv) {
    const char* set = std::getenv("FONTCONFIG_FILE");
    if (!set || !*set) {
        const char* conf = lumbrel_test_path("LUMBREL_TEST_FONTS_CONF");
        if (*conf) setenv("FONTCONFIG_FILE", conf, 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
