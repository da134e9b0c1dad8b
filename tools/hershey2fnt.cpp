// hershey2fnt SOURCE_FOLDER OUTPUT_FOLDER: turns the Hershey fonts (".jhf"
// files, as Debian's hershey-fonts-data installs them) into the stroke-font
// files of the built-in font alias table.
//
// A .jhf file holds the glyphs of the codes 32 to 127 in order. Each glyph is
// a 5-column number, a 3-column vertex count, the left and right bounds and
// then coordinate pairs, each coordinate a letter offset from 'R', y
// downward; the pair " R" lifts the pen. A glyph may run over several lines.
//
// The glyphs become stroke words ('m' at each pen-down, 'd' for each point
// after it) in glyph units of a tenth of a Hershey unit, x from the glyph's
// left bound, y up from the base line. The base line and the cap height come
// from the 'H' glyph, the bottom and top lines from the extremes of all glyphs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/screen/emulation/em_stroke.h"

namespace {

constexpr int kScale = 10;               // glyph units per Hershey unit
constexpr double kSlant = 0.2125565617;  // tan(12 degrees): obliques made from upright faces

struct jhf_glyph {
    int left = 0, right = 0;
    std::vector<std::vector<std::pair<int, int>>> strokes;  // Hershey units, y down
};

bool read_file(const std::string& path, std::string* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
}

// Parses a .jhf file; false when it holds no glyph.
bool parse_jhf(const std::string& text, std::vector<jhf_glyph>* glyphs) {
    std::size_t at = 0;
    const auto next_char = [&](char* c) {
        while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) at++;
        if (at >= text.size()) return false;
        *c = text[at++];
        return true;
    };
    while (true) {
        while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) at++;
        if (at + 8 > text.size()) break;
        const std::string count_text = text.substr(at + 5, 3);
        at += 8;
        const int count = std::atoi(count_text.c_str());
        if (count < 1) return false;
        jhf_glyph g;
        std::vector<std::pair<int, int>> stroke;
        for (int i = 0; i < count; i++) {
            char a, b;
            if (!next_char(&a) || !next_char(&b)) return false;
            if (i == 0) {
                g.left = a - 'R';
                g.right = b - 'R';
                continue;
            }
            if (a == ' ' && b == 'R') {
                if (!stroke.empty()) g.strokes.push_back(stroke);
                stroke.clear();
                continue;
            }
            stroke.push_back({a - 'R', b - 'R'});
        }
        if (!stroke.empty()) g.strokes.push_back(stroke);
        glyphs->push_back(g);
    }
    return !glyphs->empty();
}

enum shape { PLAIN = 0, SLANTED = 1, FIXED = 2, FIXED_SLANTED = 3 };

struct output_font {
    const char* file;
    const char* source;
    int how;
};

// The built-in alias table's files and the Hershey face each comes from.
const output_font kFonts[] = {
    {"hsimpr.fnt", "rowmans", PLAIN},         {"time.fnt", "timesr", PLAIN},
    {"timei.fnt", "timesi", PLAIN},           {"timeb.fnt", "timesrb", PLAIN},
    {"timebi.fnt", "timesib", PLAIN},         {"helv.fnt", "futural", PLAIN},
    {"helvi.fnt", "futural", SLANTED},        {"helvb.fnt", "futuram", PLAIN},
    {"helvbi.fnt", "futuram", SLANTED},       {"cour.fnt", "rowmans", FIXED},
    {"courb.fnt", "rowmand", FIXED},          {"couri.fnt", "rowmans", FIXED_SLANTED},
    {"courbi.fnt", "rowmand", FIXED_SLANTED}, {"symb.fnt", "greekc", PLAIN},
    {"hcartr.fnt", "rowmans", PLAIN},         {"hcartg.fnt", "greeks", PLAIN},
    {"hsimpg.fnt", "greeks", PLAIN},          {"hsimps.fnt", "scripts", PLAIN},
    {"hcompr.fnt", "timesr", PLAIN},          {"hcompg.fnt", "greekc", PLAIN},
    {"hcomps.fnt", "scriptc", PLAIN},         {"hcompi.fnt", "timesi", PLAIN},
    {"hcompc.fnt", "cyrilc_1", PLAIN},        {"hdupr.fnt", "rowmand", PLAIN},
    {"htripr.fnt", "rowmant", PLAIN},         {"htripi.fnt", "timesib", PLAIN},
    {"hgothg.fnt", "gothgrt", PLAIN},         {"hgothe.fnt", "gothgbt", PLAIN},
    {"hgothi.fnt", "gothitt", PLAIN},         {"ocrb.fnt", "rowmans", FIXED},
    {"mono.fnt", "rowmans", FIXED},
};

short clamp16(double v) {
    const long r = std::lround(v);
    return static_cast<short>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// Converts the parsed glyphs into a font and writes it; 0 or 1.
int convert(const std::vector<jhf_glyph>& glyphs, int how, const std::string& out) {
    // Base line and cap height from 'H' (code 72, glyph 40), else the extremes.
    int base = 9, cap_top = -12;
    if (glyphs.size() > 40 && !glyphs[40].strokes.empty()) {
        base = -1000, cap_top = 1000;
        for (const auto& s : glyphs[40].strokes)
            for (const auto& p : s) base = std::max(base, p.second), cap_top = std::min(cap_top, p.second);
    }
    int fixed = 0;
    if (how & FIXED) fixed = (glyphs.size() > 40 ? glyphs[40].right - glyphs[40].left : 22) * kScale;
    const double slant = (how & SLANTED) ? kSlant : 0;

    std::vector<em_glyph> recs;
    std::vector<short> words;
    int bottom = 0, top = 0, widest = 0;
    for (std::size_t i = 0; i < glyphs.size() && i < 224; i++) {
        const jhf_glyph& g = glyphs[i];
        const int width = (g.right - g.left) * kScale;
        const int advance = fixed ? fixed : width;
        const double shift = fixed ? (fixed - width) / 2.0 : 0;
        em_glyph r = {};
        r.code = static_cast<unsigned char>(32 + i);
        r.advance = static_cast<short>(advance);
        r.first_word = static_cast<int>(words.size());
        recs.push_back(r);
        widest = std::max(widest, advance);
        for (const auto& s : g.strokes) {
            for (std::size_t k = 0; k < s.size(); k++) {
                const double y = (base - s[k].second) * kScale;
                const double x = (s[k].first - g.left) * kScale + shift + y * slant;
                words.push_back(static_cast<short>(k == 0 ? EM_OP_MOVE : EM_OP_DRAW));
                words.push_back(clamp16(x));
                words.push_back(clamp16(y));
                bottom = std::min(bottom, static_cast<int>(std::lround(y)));
                top = std::max(top, static_cast<int>(std::lround(y)));
            }
        }
    }
    em_font f = {};
    f.glyph_count = static_cast<int>(recs.size());
    f.word_count = static_cast<int>(words.size());
    f.flags = EM_FNT_STROKE_FLAG;
    f.cell_left = 0;
    f.bottom_line = static_cast<short>(bottom);
    f.cell_right = static_cast<short>(widest);
    f.top_line = static_cast<short>(top);
    f.cap_height = static_cast<short>((base - cap_top) * kScale);
    f.pitch_top = static_cast<short>(top);
    f.pitch_bottom = static_cast<short>(bottom);
    f.glyphs = recs.data();
    f.words = words.data();
    return em_fnt_write(out.c_str(), &f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hershey2fnt SOURCE_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string src = argv[1], dst = argv[2];
    int failed = 0;
    for (const output_font& o : kFonts) {
        std::string text;
        std::vector<jhf_glyph> glyphs;
        const std::string in = src + "/" + o.source + ".jhf";
        if (!read_file(in, &text) || !parse_jhf(text, &glyphs)) {
            std::fprintf(stderr, "hershey2fnt: cannot read %s\n", in.c_str());
            failed = 1;
            continue;
        }
        const std::string out = dst + "/" + o.file;
        if (convert(glyphs, o.how, out) != 0) {
            std::fprintf(stderr, "hershey2fnt: cannot write %s\n", out.c_str());
            failed = 1;
        }
    }
    return failed;
}
