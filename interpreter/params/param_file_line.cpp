// Key lines of print parameter files and the keyword table.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "interpreter/params/param_file.h"

namespace {

// Turns one key line into a change of one print parameter record. param_file_parse_line squeezes
// the line in place, splits it into keyword and value, and runs the handler that the table holds
// for that keyword. A handler reads numbers through Scan or texts through unquoted and stores them
// only when the whole form has matched, so a refused line leaves the record as it was. Lines build
// on what earlier lines set: some handlers reset or add to fields that others fill, so their order
// matters.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads a value the way the C runtime scans a "(%f,%f,%c)"-style form: each
// step must match where the previous one stopped, and whatever follows the
// last step is ignored. Numbers are read independently of the locale; a
// number out of its type's range, or not finite, does not match.
class Scan {
public:
    // Null, the value of a keyword without '=' or '(', is read as empty text, so a handler that
    // needs a number refuses the line without a test of its own.
    explicit Scan(const char* text) : p_(text ? text : "") {}

    // Once a step fails, ok_ stays false and the later steps do nothing. A chain of steps can
    // therefore be written in one go and tested once with ok at its end.
    Scan& lit(char c) {
        if (ok_ && *p_ == c)
            p_++;
        else
            ok_ = false;
        return *this;
    }
    // Finds the extent of the number by hand first, so that words such as "inf" and "nan", which
    // from_chars would accept, never reach it. `out` is written only on a match.
    Scan& f(float& out) {
        if (!ok_) return *this;
        const char* q = p_;
        if (*q == '+' || *q == '-') q++;
        const char* digits = q;
        while (is_digit(*q)) q++;
        bool any = q > digits;
        if (*q == '.') {
            q++;
            while (is_digit(*q)) any = true, q++;
        }
        // Digits on one side of the point are enough: "5." and ".5" match, "." alone does not.
        if (!any) return fail();
        // An exponent counts only with at least one digit. In "2e,5" the number ends as 2, and the
        // next step then meets the 'e'.
        if (*q == 'e' || *q == 'E') {
            const char* e = q + 1;
            if (*e == '+' || *e == '-') e++;
            if (is_digit(*e)) {
                while (is_digit(*e)) e++;
                q = e;
            }
        }
        // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it to
        // read.
        const char* from = *p_ == '+' ? p_ + 1 : p_;
        float value = 0;
        auto [end, ec] = std::from_chars(from, q, value);
        // Conversion must use exactly the characters found above. A value such as 1e99, too large
        // for float, is reported through ec and refused.
        if (ec != std::errc() || end != q || !std::isfinite(value)) return fail();
        out = value;
        p_ = q;
        return *this;
    }
    // A signed decimal integer that must lie in [lo, hi].
    Scan& i(int64_t& out, int64_t lo, int64_t hi) {
        if (!ok_) return *this;
        const char* q = p_;
        if (*q == '+' || *q == '-') q++;
        const char* digits = q;
        while (is_digit(*q)) q++;
        if (q == digits) return fail();
        const char* from = *p_ == '+' ? p_ + 1 : p_;
        int64_t value = 0;
        auto [end, ec] = std::from_chars(from, q, value);
        // Digits beyond the range of int64_t are caught through ec, smaller excesses by the
        // comparison with lo and hi.
        if (ec != std::errc() || end != q || value < lo || value > hi) return fail();
        out = value;
        p_ = q;
        return *this;
    }
    Scan& l(int32_t& out) { return narrow<int32_t>(out); }
    Scan& h(int16_t& out) { return narrow<int16_t>(out); }
    // One character of any kind, lower-cased.
    Scan& c(char& out) {
        // The ending zero is not a character here, so p_ never moves past the end of the text.
        if (ok_ && *p_) {
            out = lower(*p_++);
        } else {
            ok_ = false;
        }
        return *this;
    }
    bool ok() const { return ok_; }

private:
    template <typename T>
    Scan& narrow(T& out) {
        int64_t v = 0;
        i(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        // `out` keeps its old content on a failure. For h the range is that of int16_t: 32767
        // matches, 32768 does not.
        if (ok_) out = static_cast<T>(v);
        return *this;
    }
    Scan& fail() {
        ok_ = false;
        return *this;
    }
    const char* p_;
    bool ok_ = true;
};

// The value points into the line buffer that is being parsed, so a handler must copy any text it
// wants to keep.
struct Line {
    const char* value;  // null: the keyword came without '=' or '('
    int label_allowed;
};

using Apply = int (*)(PrintParamRecord& r, const Line& line);

// The keyword is compared exactly with the lower-cased text of the line, so it must be written in
// lower case here.
struct KeyRow {
    const char* keyword;
    Apply apply;
};

// A fraction clamped to 0..1 becomes one 8-bit component.
uint32_t component(float fraction) {
    float f = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
    // Adding a half rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5,
    // which is cut to 255.
    return static_cast<uint32_t>(f * 255.0f + 0.5f) & 0xFF;
}

// The form is "(r,g,b" with fractions; what follows the third number is not looked at. (1,0.5,0)
// becomes 0xFF800000, with the low byte left at 0. `given` records that a colour was named, which
// black could not show by its value.
int set_color(const char* value, int32_t& given, uint32_t& color) {
    float r, g, b;
    if (!Scan(value).lit('(').f(r).lit(',').f(g).lit(',').f(b).ok()) return 1;
    given = 1;
    color = component(r) << 24 | component(g) << 16 | component(b) << 8;
    return 0;
}

// The number must start the value, so "lwm=2" is taken, while "lwm(2)" hands over "(2)" and is
// refused.
int set_float(const char* value, float& field) {
    float v;
    if (!Scan(value).f(v).ok()) return 1;
    field = v;
    return 0;
}

int set_long(const char* value, int32_t& field) {
    int32_t v;
    if (!Scan(value).l(v).ok()) return 1;
    field = v;
    return 0;
}

// The field is 32 bits wide, but the accepted range is that of 16 bits: "picture=40000" is
// refused.
int set_short(const char* value, int32_t& field) {
    int16_t v;
    if (!Scan(value).h(v).ok()) return 1;
    field = v;
    return 0;
}

// The value without one leading and one trailing double quote.
std::string_view unquoted(const char* value) {
    // Each quote is removed on its own, so a text with only one of them loses that one. The view
    // still points into the line.
    std::string_view v(value);
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

// A keyword without a value clears the field to null, while "output=" stores an empty text.
int set_text(const char* value, char*& field) {
    char* copy = nullptr;
    if (value) {
        std::string_view v = unquoted(value);
        copy = static_cast<char*>(std::malloc(v.size() + 1));
        // The new block is made before the old one is freed, so the field keeps its text when
        // memory runs out.
        if (!copy) return 1;
        std::memcpy(copy, v.data(), v.size());
        copy[v.size()] = 0;
    }
    std::free(field);
    field = copy;
    return 0;
}

int set_wide(const char* value, char16_t*& field) {
    char16_t* copy = nullptr;
    if (value) {
        // The view may stop before a closing quote and has no ending zero there. The string
        // supplies the one that the conversion needs.
        std::string text(unquoted(value));
        copy = cvt_utf8_to_utf16(text.c_str());
        if (!copy) return 1;
    }
    // The old text is released only after the conversion has succeeded.
    std::free(field);
    field = copy;
    return 0;
}

// d dots, i inches, m millimetres; -1 for another letter.
int32_t size_unit(char letter) {
    switch (letter) {
        case 'd':
            return PARAM_UNIT_DOTS;
        case 'i':
            return PARAM_UNIT_INCHES;
        case 'm':
            return PARAM_UNIT_MILLIMETRES;
        default:
            return -1;
    }
}

bool fraction(float v) {
    return v >= 0.0f && v <= 1.0f;
}

// The keywords and what each sets.
const KeyRow kKeywords[] = {
    {"abstract_max",
     [](PrintParamRecord& r, const Line& l) {
         int32_t w, h;
         char unit;
         // Only the first letter of the unit is read, so "(10,20,MM)" and "(10,20,m)" mean the
         // same.
         if (!Scan(l.value).lit('(').l(w).lit(',').l(h).lit(',').c(unit).ok()) return 1;
         int32_t u = size_unit(unit);
         if (u < 0) return 1;
         r.abstract_max_width = w, r.abstract_max_height = h, r.abstract_max_unit = u;
         return 0;
     }},
    {"alpha",
     [](PrintParamRecord& r, const Line& l) {
         int32_t v;
         if (!Scan(l.value).l(v).ok()) return 1;
         // Only the low eight bits are kept: 256 becomes 0, 300 becomes 44 and -1 becomes 255.
         r.alpha = static_cast<uint8_t>(v & 0xFF);
         return 0;
     }},
    {"bgc", [](PrintParamRecord& r,
               const Line& l) { return set_color(l.value, r.background_color_given, r.background_color); }},
    {"change_rgb", [](PrintParamRecord& r, const Line&) { return r.change_rgb = 1, 0; }},
    {"colorconvert",
     [](PrintParamRecord& r, const Line& l) { return set_long(l.value, r.color_conversion); }},
    {"color_corr",
     [](PrintParamRecord& r, const Line& l) {
         float a, b;
         if (!Scan(l.value).lit('(').f(a).lit(',').f(b).ok()) return 1;
         r.color_value1 = a, r.color_value4 = b;
         // This keyword also resets what color_gamma and inksat have set. Either of them takes
         // effect only on a line after color_corr.
         r.color_value2 = r.color_value3 = 0.0f;
         r.ink_limit = 0;
         return 0;
     }},
    {"color_gamma",
     [](PrintParamRecord& r, const Line& l) {
         float a, b, c;
         if (!Scan(l.value).lit('(').f(a).lit(',').f(b).lit(',').f(c).ok()) return 1;
         // color_value4 and ink_limit are left alone, so a preceding color_corr or inksat keeps
         // those two.
         r.color_value1 = a, r.color_value2 = b, r.color_value3 = c;
         return 0;
     }},
    {"color_intensity",
     [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.color_intensity); }},
    {"color_map", [](PrintParamRecord& r, const Line& l) { return set_text(l.value, r.color_map_file); }},
    {"cutlines", [](PrintParamRecord& r, const Line&) { return r.cut_lines = 1, 0; }},
    {"define_pattern",
     [](PrintParamRecord&, const Line&) {
         // The line is answered with 0, so the reader does not also log it as a syntax error.
         log_report(100, "User defined dithers are not supported.\n");
         return 0;
     }},
    {"diffuse", [](PrintParamRecord& r, const Line&) { return r.diffuse = 1, 0; }},
    {"display",
     [](PrintParamRecord& r, const Line& l) {
         float w, h;
         char unit;
         if (!Scan(l.value).lit('(').f(w).lit(',').f(h).lit(',').c(unit).ok()) return 1;
         int32_t u = size_unit(unit);
         if (u < 0) return 1;
         // The numbers are read as float and widened to the double fields here.
         r.display_width = w, r.display_height = h, r.display_unit = u;
         return 0;
     }},
    {"draw_mode",
     [](PrintParamRecord& r, const Line& l) {
         // A missing or empty value is refused; any other word than "transparent" selects opaque
         // drawing.
         if (!l.value || !l.value[0]) return 1;
         std::string_view v(l.value), want("transparent");
         bool same = v.size() == want.size();
         // The sizes are compared first, so the loop never reads beyond the end of either text.
         for (std::size_t k = 0; same && k < v.size(); k++) same = lower(v[k]) == want[k];
         r.draw_mode = same ? PARAM_DRAW_TRANSPARENT : PARAM_DRAW_OPAQUE;
         return 0;
     }},
    {"fgc", [](PrintParamRecord& r,
               const Line& l) { return set_color(l.value, r.foreground_color_given, r.foreground_color); }},
    {"flush", [](PrintParamRecord& r, const Line&) { return r.hold_or_flush = PARAM_FLUSH, 0; }},
    {"fontmapopt",
     [](PrintParamRecord& r, const Line& l) { return set_short(l.value, r.font_mapping_option); }},
    {"hold", [](PrintParamRecord& r, const Line&) { return r.hold_or_flush = PARAM_HOLD, 0; }},
    {"job_name", [](PrintParamRecord& r, const Line& l) { return set_wide(l.value, r.job_name); }},
    {"label",
     [](PrintParamRecord& r, const Line& l) {
         // A label that may not be set is passed over with 0, so no syntax error is logged for it.
         if (!l.label_allowed) return 0;
         if (set_wide(l.value, r.label_text)) return 1;
         // Switched on only after the text is stored. The keyword alone, without a value, also
         // switches the label on and leaves its text null.
         r.label_on = 1;
         return 0;
     }},
    {"labpos", [](PrintParamRecord& r, const Line& l) { return set_long(l.value, r.label_position); }},
    {"labdir", [](PrintParamRecord& r, const Line& l) { return set_long(l.value, r.label_direction); }},
    {"lepat_tbl", [](PrintParamRecord& r, const Line& l) { return set_text(l.value, r.line_pattern_file); }},
    {"lstfonts", [](PrintParamRecord& r, const Line& l) { return set_text(l.value, r.font_list_file); }},
    {"lstwrk", [](PrintParamRecord& r, const Line& l) { return set_text(l.value, r.work_list_file); }},
    {"lwm", [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.line_width_min); }},
    {"lwmax", [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.line_width_max); }},
    {"lwmult",
     [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.line_width_multiplier); }},
    {"lwnominal",
     [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.nominal_line_width); }},
    {"mediacolor", [](PrintParamRecord& r,
                      const Line& l) { return set_color(l.value, r.media_color_given, r.media_color); }},
    {"mitre_limit", [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.mitre_limit); }},
    {"mono_enh", [](PrintParamRecord& r, const Line&) { return r.mono_enhancement = 1, 0; }},
    {"msm", [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.marker_size_multiplier); }},
    {"output", [](PrintParamRecord& r, const Line& l) { return set_text(l.value, r.output); }},
    {"paneling", [](PrintParamRecord& r, const Line& l) { return set_long(l.value, r.paneling); }},
    {"pclpage", [](PrintParamRecord& r, const Line& l) { return set_long(l.value, r.pcl_page_code); }},
    {"picture", [](PrintParamRecord& r, const Line& l) { return set_short(l.value, r.picture_number); }},
    {"plotter", [](PrintParamRecord& r, const Line& l) { return set_wide(l.value, r.plotter); }},
    {"restxtyp", [](PrintParamRecord& r, const Line& l) { return set_short(l.value, r.text_type); }},
    {"rotate", [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.rotation); }},
    {"separate_pages",
     [](PrintParamRecord& r, const Line& l) { return set_short(l.value, r.separate_pages); }},
    {"traceopt", [](PrintParamRecord& r, const Line& l) { return set_short(l.value, r.trace_option); }},
    {"tsmax", [](PrintParamRecord& r, const Line& l) { return set_float(l.value, r.text_size_max); }},
    {"user_name", [](PrintParamRecord& r, const Line& l) { return set_wide(l.value, r.user_name); }},
    {"vdc_extent",
     [](PrintParamRecord& r, const Line& l) {
         float x1, y1, x2, y2;
         // The corners come as x1, y1, x2, y2, while the record keeps both x fields before both y
         // fields. The effect is that of "window" with the unit 'v'.
         if (!Scan(l.value).lit('(').f(x1).lit(',').f(y1).lit(',').f(x2).lit(',').f(y2).ok()) return 1;
         r.window_x1 = x1, r.window_y1 = y1, r.window_x2 = x2, r.window_y2 = y2;
         r.window_unit = PARAM_WINDOW_VDC;
         return 0;
     }},
    {"vdc_viewport",
     [](PrintParamRecord& r, const Line& l) {
         float x1, y1, x2, y2;
         // The same four numbers as vdc_extent, but without a unit letter; the unit becomes
         // inches.
         if (!Scan(l.value).lit('(').f(x1).lit(',').f(y1).lit(',').f(x2).lit(',').f(y2).ok()) return 1;
         r.viewport_x1 = x1, r.viewport_y1 = y1, r.viewport_x2 = x2, r.viewport_y2 = y2;
         r.viewport_unit = PARAM_UNIT_INCHES;
         return 0;
     }},
    {"window",
     [](PrintParamRecord& r, const Line& l) {
         float x1, y1, x2, y2;
         char unit;
         if (!Scan(l.value).lit('(').f(x1).lit(',').f(y1).lit(',').f(x2).lit(',').f(y2).lit(',').c(unit).ok())
             return 1;
         int32_t u = unit == 'v' ? PARAM_WINDOW_VDC : unit == 'p' ? PARAM_WINDOW_FRACTION : -1;
         if (u < 0) return 1;
         // In page fractions all four numbers must lie in 0..1, ends included, or the line is
         // refused. With 'v' any finite numbers are taken.
         if (u == PARAM_WINDOW_FRACTION && !(fraction(x1) && fraction(y1) && fraction(x2) && fraction(y2)))
             return 1;
         r.window_unit = u;
         r.window_x1 = x1, r.window_y1 = y1, r.window_x2 = x2, r.window_y2 = y2;
         return 0;
     }},
    {"viewport",
     [](PrintParamRecord& r, const Line& l) {
         float x1, y1, x2, y2;
         char unit;
         if (!Scan(l.value).lit('(').f(x1).lit(',').f(y1).lit(',').f(x2).lit(',').f(y2).lit(',').c(unit).ok())
             return 1;
         // 'p' is tested here because size_unit knows only the three units of length and would
         // answer -1 for it.
         int32_t u = unit == 'p' ? PARAM_UNIT_PAGE_FRACTION : size_unit(unit);
         if (u < 0) return 1;
         r.viewport_unit = u;
         r.viewport_x1 = x1, r.viewport_y1 = y1, r.viewport_x2 = x2, r.viewport_y2 = y2;
         return 0;
     }},
    {"rot180", [](PrintParamRecord& r, const Line&) { return r.rotation += 180.0f, 0; }},
    {"inksat",
     [](PrintParamRecord& r, const Line& l) {
         float v;
         int32_t limit;
         if (!Scan(l.value).lit('(').f(v).lit(',').l(limit).ok()) return 1;
         // These two fields are also written by color_corr, so the later line of the two wins.
         r.color_value4 = v, r.ink_limit = limit;
         return 0;
     }},
};

// The number must be changed together with the table; a row added or lost by accident stops the
// build.
static_assert(std::size(kKeywords) == 50);

}  // namespace

// The line must be writable and zero-terminated. For example, `Job_Name = "My Plan"` becomes
// `job_name="My Plan"`, which gives the keyword job_name and the value `"My Plan"` with its
// quotes.
int param_file_parse_line(char* line, PrintParamRecord* record, int label_allowed) {
    if (!line || !record) return 1;
    // Blanks outside double quotes go; the keyword (up to the first '(' or '='
    // after the first character) is lower-cased.
    bool quoted = false;
    bool in_keyword = true;
    std::size_t out = 0;
    // Points to the place where the first separator is written in the shortened line, not to where
    // it stood before.
    char* sep = nullptr;
    // Squeezing in place works because `out` never passes `in`, so no character is overwritten
    // before it has been read.
    for (std::size_t in = 0; line[in]; in++) {
        char c = line[in];
        // The quote itself stays in the line and is taken off later by unquoted. After a quote
        // that is never closed, blanks are kept to the end of the line.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && is_blank(c)) {
            continue;
        }
        // A separator needs at least one character before it. In "=5" the '=' is taken as part of
        // the keyword, which then matches no row.
        if (in_keyword && out > 0 && (c == '(' || c == '=')) in_keyword = false;
        if (!in_keyword && !sep) sep = line + out;
        // Lower-casing ends with the keyword, so file names and label texts keep their case.
        line[out++] = in_keyword ? lower(c) : c;
    }
    line[out] = 0;

    std::string_view keyword = sep ? std::string_view(line, static_cast<std::size_t>(sep - line)) : line;
    Line parsed{nullptr, label_allowed};
    // After '=' the value starts behind it, but a '(' stays part of the value. "display(8,10,i)"
    // and "display=(8,10,i)" thus both give "(8,10,i)", the form the handlers scan. A lone '(' at
    // the end gives an empty value instead of null.
    if (sep) parsed.value = (*sep == '(' && sep[1] == 0) ? sep + 1 : (*sep == '=' ? sep + 1 : sep);

    for (const KeyRow& row : kKeywords)
        if (keyword == row.keyword) return row.apply(*record, parsed) ? 1 : 0;
    // An unknown keyword is refused without a message here; the reader logs it with its line
    // number.
    return 1;
}
