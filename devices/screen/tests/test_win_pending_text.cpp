// A FONT LIST or CHARACTER SET LIST that replaces the lists while a text waits
// for the APPEND TEXT that completes it, run through the front door onto "WIN"
// drawing into a small bitmap (files found by fuzzing the screen device). The
// waiting piece is drawn with the font and character set it was made with,
// the appended piece with the new ones. The facade's trace shows the fonts
// the device asked for, whichever faces are installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/tests/win_file_run.h"
#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"

namespace {

constexpr int kSize = 200;

// One text output and the fonts made since the one before it.
struct Output {
    std::string line;
    std::vector<std::string> fonts;
};

class WinPendingText : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        ASSERT_EQ(win_init_device(), 0);
        live_ = Dara_mem_stats().live_blocks;
        objects_ = gdi_live_objects();
        gdi_trace_clear();
        gdi_trace_enable(true);
    }
    void TearDown() override {
        gdi_trace_enable(false);
        gdi_trace_clear();
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_);
        EXPECT_EQ(gdi_live_objects(), objects_);
    }

    // Runs a file of tests/data onto "WIN" and answers the text outputs.
    std::vector<Output> run(const std::string& name) {
        gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        EXPECT_NE(dc, nullptr);
        EXPECT_EQ(win_file_run::run(win_file_run::data_file(name), dc, kSize), 0);
        gdi_delete_dc(dc);

        std::vector<Output> out;
        std::vector<std::string> fonts;
        for (const std::string& l : gdi_trace_lines()) {
            if (l.rfind("create_font ", 0) == 0) fonts.push_back(l);
            if (l.rfind("ext_text_out", 0) == 0) {
                out.push_back({l, fonts});
                fonts.clear();
            }
        }
        return out;
    }

    std::size_t live_ = 0;
    int objects_ = 0;
};

bool has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

// The piece, the character set of the font it is drawn with, and a face the
// device asks for before drawing it.
struct PieceCase {
    const char* text;
    const char* charset;
    const char* face;
};

void expect_pieces(const std::vector<Output>& out, const std::vector<PieceCase>& want) {
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        const Output& o = out[i];
        EXPECT_TRUE(has(o.line, std::string("\"") + want[i].text + "\"")) << o.line;
        ASSERT_FALSE(o.fonts.empty());
        // The last font made before the output is the one it is drawn with.
        EXPECT_TRUE(has(o.fonts.back(), std::string("charset=") + want[i].charset)) << o.fonts.back();
        bool asked = false;
        for (const std::string& f : o.fonts) asked |= has(f, std::string("face=\"") + want[i].face + "\"");
        EXPECT_TRUE(asked) << want[i].face;
    }
}

TEST_F(WinPendingText, CharacterSetListBeforeTheAppendedText) {
    // "B" of the 94-character sets is ANSI (0); "A" of them has no set of its own (1).
    expect_pieces(run("charset_pending.cgm"), {{"Hello", "0", "Arial"}, {" world", "1", "Arial"}});
}

TEST_F(WinPendingText, FontListBeforeTheAppendedText) {
    // Replaced by another list, then by an empty one (a font without a name is
    // Arial); without a character set list every text has the default set (1).
    expect_pieces(run("fontlist_pending.cgm"), {{"Hello", "1", "Courier New"},
                                                {" world", "1", "Times New Roman"},
                                                {"Hello", "1", "Courier New"},
                                                {" world", "1", "Arial"}});
}

}  // namespace
