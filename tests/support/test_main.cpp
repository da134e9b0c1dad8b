// The main of the test programs.
//
// The code under test logs its warnings (a hostile file's records, a missing
// font) to the log's default file, "myfile.log" in the working folder, which
// for a test is the build folder: the program sends them to the standard
// error stream instead, where CTest keeps them with the test's output. The
// log's own tests keep the default (DEFAULT_LOG in the top CMakeLists).
//
// The programs whose text tests see only the private font configuration
// (PRIVATE_FONTS) are compiled with LUMBREL_TEST_PRIVATE_FONTS: CTest hands
// them the configuration through FONTCONFIG_FILE; run by hand without it, a
// program takes the one the build wrote (`LUMBREL_TEST_FONTS_CONF` in its
// `.paths` file) before anything asks fontconfig for a face. A value already
// set is kept: "fonts.conf" runs the tests against the machine's own
// configuration.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/dara_log.h"
#include "tests/support/test_paths.h"

int main(int argc, char** argv) {
#ifdef LUMBREL_TEST_PRIVATE_FONTS
    const char* set = std::getenv("FONTCONFIG_FILE");
    if (!set || !*set) {
        const char* conf = lumbrel_test_path("LUMBREL_TEST_FONTS_CONF");
        if (*conf) setenv("FONTCONFIG_FILE", conf, 1);
    }
#endif
#ifndef LUMBREL_TEST_DEFAULT_LOG
    log_set_file(nullptr);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
