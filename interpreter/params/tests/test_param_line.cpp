/*
 * Feeds single lines to param_file_parse_line and checks what they do to a PrintParamRecord. Most
 * of it is a table: the lines of a row run in order on one fresh record, and the last one is
 * judged by its result and by a check of the fields, or by a byte comparison when it must be
 * refused. Further tests cover the rewritten line buffer, the default values, the message for an
 * unsupported keyword and independence from the locale. The parser works inside the buffer it is
 * given, so a test passes it a writable copy.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/params/param_file.h"

namespace {

using Check = std::function<void(const PrintParamRecord&)>;

// A row starts from the defaults, so a check may also rely on fields that its lines don't mention.
// A result of 0 means the line was accepted, 1 that it was refused.
struct LineCase {
    std::vector<const char*> lines;  // all but the last prepare the record
    int label_allowed;
    int result;
    Check check;  // null: the last line must leave the record as it was
};

// Makes null differ from an empty text, which matters for rows such as "output" and "output =".
std::u16string wide(const char16_t* text) {
    return text ? std::u16string(text) : u"<null>";
}
std::string text(const char* t) {
    return t ? std::string(t) : "<null>";
}

std::vector<LineCase> cases() {
    using R = const PrintParamRecord&;
    // Some rows need their numbers explained. "rotate = 1,5" reads 1 and ignores the rest from the
    // comma on. rot180 adds to the rotation, so two of them give 360. "alpha = 300" keeps the low
    // byte, 300 - 256 = 44. "picture = 70000" is refused, although a [picture] header takes far
    // larger numbers. Blanks outside quotes vanish, so Night run becomes Nightrun. "output ="
    // stores an empty text, while "output" alone resets it to null.
    return {
        {{"lwm = 0.5"}, 1, 0, [](R r) { EXPECT_FLOAT_EQ(r.line_width_min, 0.5f); }},
        {{"rotate = 90"}, 1, 0, [](R r) { EXPECT_FLOAT_EQ(r.rotation, 90.0f); }},
        {{"  ROTATE\t= -2.5e1 "}, 1, 0, [](R r) { EXPECT_FLOAT_EQ(r.rotation, -25.0f); }},
        {{"rotate = 1,5"}, 1, 0, [](R r) { EXPECT_FLOAT_EQ(r.rotation, 1.0f); }},
        {{"tsmax=.5"}, 1, 0, [](R r) { EXPECT_FLOAT_EQ(r.text_size_max, 0.5f); }},
        {{"rotate(90)"}, 1, 1, nullptr},
        {{"rotate = nan"}, 1, 1, nullptr},
        {{"lwmax = 1e50"}, 1, 1, nullptr},
        {{"rotate ="}, 1, 1, nullptr},
        {{"rotate"}, 1, 1, nullptr},
        {{"   \t "}, 1, 1, nullptr},
        {{"unknown = 1"}, 1, 1, nullptr},
        {{"=5"}, 1, 1, nullptr},
        {{"rot180", "rot180"}, 1, 0, [](R r) { EXPECT_FLOAT_EQ(r.rotation, 360.0f); }},
        {{"bgc = (1, 0.5, 0)"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.background_color_given, 1);
             // Red, green and blue fill the bytes from the top and the lowest byte stays 0. 0.5 *
             // 255 = 127.5 rounds to 0x80.
             EXPECT_EQ(r.background_color, 0xFF800000u);
         }},
        {{"bgc(0, 0, 1)"}, 1, 0, [](R r) { EXPECT_EQ(r.background_color, 0x0000FF00u); }},
        {{"fgc = (2, -1, 0.25)"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.foreground_color_given, 1);
             // Values outside 0 to 1 are clamped, not refused: 2 becomes FF and -1 becomes 00.
             // 0.25 * 255 = 63.75 rounds to 0x40.
             EXPECT_EQ(r.foreground_color, 0xFF004000u);
         }},
        {{"mediacolor=(0.2,0.4,0.6)"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.media_color_given, 1);
             // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, which is 33, 66 and 99 in hexadecimal.
             EXPECT_EQ(r.media_color, 0x33669900u);
         }},
        {{"bgc = (1, 0.5)"}, 1, 1, nullptr},
        {{"fgc = 1"}, 1, 1, nullptr},
        {{"draw_mode = Transparent"}, 1, 0, [](R r) { EXPECT_EQ(r.draw_mode, PARAM_DRAW_TRANSPARENT); }},
        {{"draw_mode = transparent", "draw_mode = opaque"},
         1,
         0,
         [](R r) { EXPECT_EQ(r.draw_mode, PARAM_DRAW_OPAQUE); }},
        {{"draw_mode ="}, 1, 1, nullptr},
        {{"draw_mode"}, 1, 1, nullptr},
        {{"window = (0.1, 0.1, 0.9, 0.9, p)"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.window_unit, PARAM_WINDOW_FRACTION);
             // The number is read as a float and then widened, and 0.1f as a double isn't equal to
             // 0.1. The expected values take the same way so that an exact comparison holds.
             EXPECT_EQ(r.window_x1, double{0.1f});
             EXPECT_EQ(r.window_y1, double{0.1f});
             EXPECT_EQ(r.window_x2, double{0.9f});
             EXPECT_EQ(r.window_y2, double{0.9f});
         }},
        {{"window = (0, 0, 2, 1, p)"}, 1, 1, nullptr},
        {{"window = (0.1, 0.1, 0.9, 0.9, p)", "window = (0, 0, 1, 1, x)"}, 1, 1, nullptr},
        {{"window = (0.1, 0.1, 0.9, 0.9, p)", "window = (-5, 0, 20, 10, V)"},
         1,
         0,
         [](R r) {
             // The second line replaces unit and corners together, and the unit letter may be
             // upper case. Corners of -5 and 20 are fine in this unit, whereas a 2 with the unit p
             // is refused.
             EXPECT_EQ(r.window_unit, PARAM_WINDOW_VDC);
             EXPECT_EQ(r.window_x1, -5.0);
             EXPECT_EQ(r.window_x2, 20.0);
             EXPECT_EQ(r.window_y2, 10.0);
         }},
        {{"window = (0.1, 0.1, 0.9, 0.9, p)", "vdc_extent = (0, 1, 100, 50)"},
         1,
         0,
         [](R r) {
             // vdc_extent writes to the same fields as window and takes no unit letter, so it has
             // to replace the fraction unit of the earlier line itself.
             EXPECT_EQ(r.window_unit, PARAM_WINDOW_VDC);
             EXPECT_EQ(r.window_y1, 1.0);
             EXPECT_EQ(r.window_x2, 100.0);
             EXPECT_EQ(r.window_y2, 50.0);
         }},
        {{"vdc_extent = (0, 1, 100)"}, 1, 1, nullptr},
        {{"viewport = (1, 2, 3, 4, M)"},
         1,
         0,
         [](R r) {
             // Four different corners, so that two swapped fields would be noticed.
             EXPECT_EQ(r.viewport_unit, PARAM_UNIT_MILLIMETRES);
             EXPECT_EQ(r.viewport_x1, 1.0);
             EXPECT_EQ(r.viewport_y1, 2.0);
             EXPECT_EQ(r.viewport_x2, 3.0);
             EXPECT_EQ(r.viewport_y2, 4.0);
         }},
        {{"viewport = (0, 0, 1, 1, p)"},
         1,
         0,
         [](R r) { EXPECT_EQ(r.viewport_unit, PARAM_UNIT_PAGE_FRACTION); }},
        {{"viewport = (1, 2, 3, 4, z)"}, 1, 1, nullptr},
        {{"viewport = (1, 2, 3, 4, d)", "vdc_viewport = (5, 6, 7, 8)"},
         1,
         0,
         [](R r) {
             // vdc_viewport has no unit letter either; the unit is still inches after it, as the d
             // of the first line gave.
             EXPECT_EQ(r.viewport_unit, PARAM_UNIT_INCHES);
             EXPECT_EQ(r.viewport_x1, 5.0);
             EXPECT_EQ(r.viewport_y2, 8.0);
         }},
        {{"display = (8.5, 11, i)"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.display_width, 8.5);
             EXPECT_EQ(r.display_height, 11.0);
             // Inches are written i here but d in viewport.
             EXPECT_EQ(r.display_unit, PARAM_UNIT_INCHES);
         }},
        {{"display = (8.5, 11, q)"}, 1, 1, nullptr},
        {{"abstract_max = (100, 200, D)"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.abstract_max_width, 100);
             EXPECT_EQ(r.abstract_max_height, 200);
             // The letter d stands for dots with this keyword, though viewport reads it as inches.
             // Each keyword has its own set of letters.
             EXPECT_EQ(r.abstract_max_unit, PARAM_UNIT_DOTS);
         }},
        {{"abstract_max = (1, 2, x)"}, 1, 1, nullptr},
        {{"abstract_max = (1, 2)"}, 1, 1, nullptr},
        {{"color_gamma = (1, 2, 3)", "color_corr = (0.5, 0.7)"},
         1,
         0,
         [](R r) {
             // color_corr puts its two numbers into the first and fourth value and clears the two
             // between. The 2 and 3 left by color_gamma would otherwise mix with the new setting.
             EXPECT_FLOAT_EQ(r.color_value1, 0.5f);
             EXPECT_FLOAT_EQ(r.color_value2, 0.0f);
             EXPECT_FLOAT_EQ(r.color_value3, 0.0f);
             EXPECT_FLOAT_EQ(r.color_value4, 0.7f);
             EXPECT_EQ(r.ink_limit, 0);
         }},
        {{"color_gamma = (1, 2, 3)"},
         1,
         0,
         [](R r) {
             EXPECT_FLOAT_EQ(r.color_value1, 1.0f);
             EXPECT_FLOAT_EQ(r.color_value2, 2.0f);
             EXPECT_FLOAT_EQ(r.color_value3, 3.0f);
         }},
        {{"inksat = (0.3, 250)"},
         1,
         0,
         [](R r) {
             // The first number shares its field with the second one of color_corr, so the later
             // of the two lines wins. Both numbers are required.
             EXPECT_FLOAT_EQ(r.color_value4, 0.3f);
             EXPECT_EQ(r.ink_limit, 250);
         }},
        {{"inksat = (0.3)"}, 1, 1, nullptr},
        {{"alpha = 300"}, 1, 0, [](R r) { EXPECT_EQ(r.alpha, 44); }},
        {{"alpha = x"}, 1, 1, nullptr},
        {{"picture = 5"}, 1, 0, [](R r) { EXPECT_EQ(r.picture_number, 5); }},
        {{"picture = 70000"}, 1, 1, nullptr},
        {{"labpos = 99999999999"}, 1, 1, nullptr},
        {{"labdir = -90", "labpos = +3"},
         1,
         0,
         [](R r) {
             // Whole numbers may carry either sign.
             EXPECT_EQ(r.label_direction, -90);
             EXPECT_EQ(r.label_position, 3);
         }},
        {{"paneling = 0", "pclpage = 26", "colorconvert = 1", "separate_pages = 1", "restxtyp = 2",
          "traceopt = 3", "fontmapopt = 2"},
         1,
         0,
         [](R r) {
             // Seven keywords on one record with values that differ from the defaults where these
             // are tested, so a line that wrote to a neighbour's field would be noticed.
             EXPECT_EQ(r.paneling, 0);
             EXPECT_EQ(r.pcl_page_code, 26);
             EXPECT_EQ(r.color_conversion, 1);
             EXPECT_EQ(r.separate_pages, 1);
             EXPECT_EQ(r.text_type, 2);
             EXPECT_EQ(r.trace_option, 3);
             EXPECT_EQ(r.font_mapping_option, 2);
         }},
        {{"lwmax = 3", "lwmult = 2", "lwnominal = 0.25", "mitre_limit = 4", "msm = 1.5",
          "color_intensity = 0.8"},
         1,
         0,
         [](R r) {
             // The numbers are all different, which shows that no two keywords share a field.
             EXPECT_FLOAT_EQ(r.line_width_max, 3.0f);
             EXPECT_FLOAT_EQ(r.line_width_multiplier, 2.0f);
             EXPECT_FLOAT_EQ(r.nominal_line_width, 0.25f);
             EXPECT_FLOAT_EQ(r.mitre_limit, 4.0f);
             EXPECT_FLOAT_EQ(r.marker_size_multiplier, 1.5f);
             EXPECT_FLOAT_EQ(r.color_intensity, 0.8f);
         }},
        {{"cutlines", "diffuse = whatever", "mono_enh", "change_rgb(1)", "hold"},
         1,
         0,
         [](R r) {
             // For these switches the keyword is enough: whatever follows it, such as "= whatever"
             // or "(1)", is accepted and ignored.
             EXPECT_EQ(r.cut_lines, 1);
             EXPECT_EQ(r.diffuse, 1);
             EXPECT_EQ(r.mono_enhancement, 1);
             EXPECT_EQ(r.change_rgb, 1);
             EXPECT_EQ(r.hold_or_flush, PARAM_HOLD);
         }},
        {{"hold", "flush"}, 1, 0, [](R r) { EXPECT_EQ(r.hold_or_flush, PARAM_FLUSH); }},
        {{"plotter = \"HP 750\""}, 1, 0, [](R r) { EXPECT_EQ(wide(r.plotter), u"HP 750"); }},
        {{"job_name = Night run"}, 1, 0, [](R r) { EXPECT_EQ(wide(r.job_name), u"Nightrun"); }},
        {{"user_name = \"Zo\xC3\xAB\""}, 1, 0, [](R r) { EXPECT_EQ(wide(r.user_name), u"Zo\u00EB"); }},
        {{"output = \"/tmp/a b.prn\""}, 1, 0, [](R r) { EXPECT_EQ(text(r.output), "/tmp/a b.prn"); }},
        {{"output = x", "output ="}, 1, 0, [](R r) { EXPECT_EQ(text(r.output), ""); }},
        {{"output = x", "output"}, 1, 0, [](R r) { EXPECT_EQ(r.output, nullptr); }},
        {{"color_map = \"\""}, 1, 0, [](R r) { EXPECT_EQ(text(r.color_map_file), ""); }},
        {{"lepat_tbl = \"lp.cfg", "lstfonts = fonts.lst\"", "lstwrk(w)"},
         1,
         0,
         [](R r) {
             // A quote missing at one end does no harm; the one that is there is dropped. Without
             // an '=' the text begins right behind the keyword, so the brackets of "lstwrk(w)"
             // stay in it.
             EXPECT_EQ(text(r.line_pattern_file), "lp.cfg");
             EXPECT_EQ(text(r.font_list_file), "fonts.lst");
             EXPECT_EQ(text(r.work_list_file), "(w)");
         }},
        {{"label = Sheet"},
         1,
         0,
         [](R r) {
             EXPECT_EQ(r.label_on, 1);
             EXPECT_EQ(wide(r.label_text), u"Sheet");
         }},
        {{"label"},
         1,
         0,
         [](R r) {
             // The keyword alone switches the label on and leaves it without a text of its own.
             EXPECT_EQ(r.label_on, 1);
             EXPECT_EQ(r.label_text, nullptr);
         }},
        {{"label = Sheet"},
         0,
         0,
         [](R r) {
             // When labels aren't allowed the line still returns 0 but changes nothing, so the
             // caller doesn't report it as an error.
             EXPECT_EQ(r.label_on, 0);
             EXPECT_EQ(r.label_text, nullptr);
         }},
        {{"define_pattern = (1,2,3)"}, 1, 0, [](R r) { EXPECT_EQ(r.draw_mode, PARAM_DRAW_OPAQUE); }},
    };
}

}  // namespace

TEST(ParamLine, Table) {
    for (const LineCase& c : cases()) {
        // A copy, because the parser changes the line in place and the table holds string
        // literals, which must not be written to.
        std::string last = c.lines.back();
        SCOPED_TRACE(last);
        PrintParamRecord r;
        param_file_init_record(&r);
        // Written as k + 1 < size so that the last line is left out without subtracting from an
        // unsigned size.
        for (std::size_t k = 0; k + 1 < c.lines.size(); k++) {
            std::string prep = c.lines[k];
            // Stops the test at once when a preparing line fails, since the check of the last line
            // would then rest on a wrong record.
            ASSERT_EQ(param_file_parse_line(prep.data(), &r, c.label_allowed), 0) << prep;
        }
        // Refused lines change no byte of the record (text pointers included).
        unsigned char before[sizeof r];
        // Taken after the preparing lines, so a refused line is compared with what they set and
        // not with the defaults. That is how a half-stored window with a bad unit letter would be
        // caught.
        std::memcpy(before, &r, sizeof r);
        // Runs for accepted and refused rows alike; the fields are looked at afterwards.
        EXPECT_EQ(param_file_parse_line(last.data(), &r, c.label_allowed), c.result);
        if (c.check)
            c.check(r);
        else
            EXPECT_EQ(std::memcmp(before, &r, sizeof r), 0) << "a refused line changed the record";
        param_file_release_record(&r);
    }
}

// Blanks go except inside quotes, and the keyword is lower-cased up to the '=' or '('. The quoted
// HP 750 keeps its blank and capitals. A line that has no such sign, or that begins with '=', ends
// up in lower case as a whole.
TEST(ParamLine, LineIsLeftCompactedWithItsKeywordLowerCased) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Rotate = 90 ", "rotate=90"},   {"PLOTTER = \"HP 750\" ", "plotter=\"HP 750\""},
        {"BGC ( 1, 0, 0 )", "bgc(1,0,0)"}, {"Unknown Word", "unknownword"},
        {"=Value X", "=valuex"},
    };
    for (const auto& c : cases) {
        PrintParamRecord r;
        param_file_init_record(&r);
        std::string line = c.in;
        param_file_parse_line(line.data(), &r, 1);
        // The std::string still has its old length after the line has shrunk, so the comparison
        // uses the C string, which ends at the new terminator.
        EXPECT_STREQ(line.c_str(), c.out);
        // Needed for the plotter row, which leaves an allocated text in the record.
        param_file_release_record(&r);
    }
}

TEST(ParamLine, Defaults) {
    PrintParamRecord r;
    // Fills the record with a pattern that isn't zero, so that a field the initialiser forgot
    // can't pass as 0 or null by luck.
    std::memset(&r, 0x5A, sizeof r);
    param_file_init_record(&r);
    EXPECT_EQ(r.font_list_file, nullptr);
    EXPECT_EQ(r.label_text, nullptr);
    EXPECT_EQ(r.picture_name, nullptr);
    EXPECT_EQ(r.line_pattern_file, nullptr);
    EXPECT_EQ(r.label_on, 0);
    EXPECT_EQ(r.background_color, 0u);
    // White in the same layout as the parsed colours: three full colour bytes above a zero byte.
    EXPECT_EQ(r.foreground_color, 0xFFFFFF00u);
    EXPECT_EQ(r.picture_number, 1);
    // Compared with the bare number, as are paneling and hold_or_flush below, so that changing the
    // value of a constant doesn't go unnoticed.
    EXPECT_EQ(r.draw_mode, 3);
    EXPECT_EQ(r.paneling, 1);
    EXPECT_EQ(r.reserved_one, 1);
    EXPECT_EQ(r.reserved_zero, 0);
    EXPECT_FLOAT_EQ(r.line_width_min, 0.0f);
    // Differs from the 0 of the minimum: a negative default can be told apart from a width of 0
    // set by a line.
    EXPECT_FLOAT_EQ(r.line_width_max, -1.0f);
    EXPECT_FLOAT_EQ(r.line_width_multiplier, 1.0f);
    EXPECT_FLOAT_EQ(r.marker_size_multiplier, 1.0f);
    EXPECT_FLOAT_EQ(r.color_value1, 100.0f);
    EXPECT_FLOAT_EQ(r.color_value4, 0.0f);
    EXPECT_EQ(r.window_unit, 0);
    EXPECT_EQ(r.viewport_x2, 0.0);
    EXPECT_EQ(r.hold_or_flush, 8);
    EXPECT_EQ(r.alpha, 0);
    EXPECT_FLOAT_EQ(r.mitre_limit, 0.0f);
}

TEST(ParamLine, DefinePatternIsReportedAndAccepted) {
    // Static, because a lambda used as a plain function pointer can't capture a local variable. It
    // therefore outlives the test and is cleared first, in case the test is run repeatedly.
    static std::vector<std::string> seen;
    seen.clear();
    log_set_hook([](int level, const char* t) {
        seen.push_back(std::to_string(level) + " " + t);
        return 0;
    });
    PrintParamRecord r;
    param_file_init_record(&r);
    std::string line = "define_pattern";
    EXPECT_EQ(param_file_parse_line(line.data(), &r, 1), 0);
    // Taken out before the checks, since a failing ASSERT leaves the function and would leave the
    // hook in place for later tests.
    log_set_hook(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    // The text handed to the hook already has its "Warn:" prefix; the 100 in front is the level,
    // added by the lambda above.
    EXPECT_EQ(seen[0], "100 Warn:   User defined dithers are not supported.\n");
}

TEST(ParamLine, NumbersDoNotFollowTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the pointer
    // refers to.
    std::string saved = old ? old : "C";
    bool switched = false;
    // Systems spell the same locale in different ways, so the first name that can be set is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    PrintParamRecord r;
    param_file_init_record(&r);
    // Under a decimal comma the C library's own number functions would stop at the '.' and give 1.
    std::string line = "lwm = 1.5";
    int result = param_file_parse_line(line.data(), &r, 1);
    // Put back before the results are checked, so that neither the checks nor later tests run
    // under the borrowed locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(result, 0);
    EXPECT_FLOAT_EQ(r.line_width_min, 1.5f);
    // Comes last so that the value is checked in any case; the skip says that no comma locale was
    // in force and the result proves little.
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
}
