// An interpreter instance opened through the front door on the recording
// device (300 dpi, 8.5 x 11 inches), with callbacks that log what they are
// given and answer what the test sets. The merged trace holds the device's
// slot lines and the callbacks' lines ("> ...") in the order they happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/testing/cgm_builder.h"
#include "interpreter/testing/rec_device.h"

struct FrontAnswers {
    std::vector<int> body;  // per picture (the last one repeats); empty: 1
    int end_picture = DARA_CB_FINISH_PAGE;
    int end_metafile = 0;
    int progress = 0;
    long abort_at = -1;  // the abort hook answers 1 from this call on
    int notify_end = 0;
    std::function<void(pictureInfo*)> on_body;
};

class FrontTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the instance with `params` (already filled by SetUp).
    DARaCtrl* open();
    int run(const std::vector<std::uint8_t>& bytes);
    int run(const std::string& clear_text);
    int close();
    // The merged trace, keeping only lines that begin with one of the prefixes
    // (all lines when none are given).
    std::vector<std::string> trace(const std::vector<std::string>& prefixes = {}) const;
    static std::vector<std::string>& messages();
    // Messages that contain `part`.
    std::vector<std::string> messages_with(const std::string& part) const;

    DARaParams params{};
    DARaCtrl* ctrl = nullptr;
    std::size_t live = 0;
};

extern FrontAnswers g_answers;
// Copies the slot lines logged so far into the merged trace.
void front_flush();
void front_log(const std::string& line);
