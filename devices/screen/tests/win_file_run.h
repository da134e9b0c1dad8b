// Runs a metafile through the front door onto "WIN", drawing into a square
// bitmap context of `size` pixels at 96 dpi, every picture drawn and every
// page finished. For tests that run whole files of tests/data.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"

namespace win_file_run {

inline std::vector<unsigned char>& input() {
    static std::vector<unsigned char> bytes;
    return bytes;
}
inline bool& given() {
    static bool g = false;
    return g;
}

// A file of devices/screen/tests/data.
inline std::vector<unsigned char> data_file(const std::string& name) {
    std::ifstream in(std::string(LUMBREL_SOURCE_DIR) + "/devices/screen/tests/data/" + name,
                     std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// Answers dara_interpret's status (or -1000 when the instance could not be
// opened); the context keeps what was drawn.
inline int run(const std::vector<unsigned char>& bytes, gdi_dc* dc, int size) {
    input() = bytes;
    given() = false;
    win_host host{};
    host.target = dc;
    DARaParams params;
    dara_init_params(&params);
    params.device_name = "WIN";
    params.model.win_host = &host;
    params.model.res_horizontal = params.model.res_vertical = 96;
    params.model.horizontal_extent = params.model.vertical_extent = size;
    params.requested_width = params.requested_height = size;
    params.requested_unit = DARA_UNIT_DOTS;
    params.callbacks.beginPictureBody = [](pictureInfo*) { return DARA_CB_DRAW; };
    params.callbacks.endPicture = [](endInfo*) { return DARA_CB_FINISH_PAGE; };
    DARaCtrl* ctrl = dara_init(&params);
    if (!ctrl) return -1000;
    dataSource source = {nullptr, [](const unsigned char** chunk, long* length) {
                             *chunk = given() ? nullptr : input().data();
                             *length = given() ? 0 : static_cast<long>(input().size());
                             given() = true;
                         }};
    const int status = dara_interpret(ctrl, &source);
    EXPECT_EQ(dara_fini(ctrl), 0);
    return status;
}

}  // namespace win_file_run
