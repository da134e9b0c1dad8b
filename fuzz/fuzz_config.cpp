// The readers of the font and configuration files the product takes from
// outside, on the input written to files in the scratch folder. The first
// byte's remainder by 5 chooses the reader, the rest of the bytes is the file:
//   0  a stroke font (".fnt") through loadfnt; when it loads, each of its
//      glyph codes (and one code it lacks) is drawn as a text of its own in
//      that font through the front door onto "WIN" in stroke text, in the text
//      path the first byte's quotient by 5 chooses
//   1  the font alias table ("alias.fnt" on the font path) through em_mapfnts,
//      then a few names and the first rows' and the last row's own names
//      looked up
//   2  the font substitution file ("font_subs.cfg" on the font path), read by
//      a FONT LIST through the front door, whose names are looked up in it
//   3  the TrueType font list's cache file, read by em_ttf_cache_read, then a
//      few names and every entry's own name looked up; when the first byte's
//      quotient by 5 is odd, the time of writing is now and put in front
//   4  the colour remap file (up to the first zero byte) and the line pattern
//      file (after it), read by the front door for a picture of lines of
//      every line type in direct colours
// No tracked block, drawing object, descriptor or file may stay behind.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_stroke.h"
#include "devices/screen/emulation/em_ttf.h"
#include "devices/screen/win_device.h"
#include "fuzz/fuzz_front_door.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int kPixels = 200;
constexpr int kDpi = 96;

std::string g_fonts;  // the font path: alias table, stroke font, substitutions
std::string g_cache;  // the cache folder (XDG_CACHE_HOME)

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "==fuzz== fuzz_config: %s\n", what);
    std::abort();
}

std::string write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) finding("a file could not be written in the scratch folder");
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) finding("a file could not be written in the scratch folder");
    return path;
}
std::string write_file(const std::string& path, const std::string& text) {
    return write_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// ---- the front door onto "WIN" ----

int draw(pictureInfo*) {
    return DARA_CB_DRAW;
}
int finish_page(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}

struct FrontFiles {
    const char* font_path = nullptr;
    const char* colour_remap_file = nullptr;
    const char* line_pattern_file = nullptr;
};

// Runs the metafile into a white 200 x 200 bitmap, stroke text when `stroke`.
void run_front(const std::vector<std::uint8_t>& metafile, bool stroke, const FrontFiles& files) {
    const gdi_surface_desc desc{kPixels, kPixels, kDpi, kDpi, 0, 0};
    gdi_dc* bitmap = gdi_create_image_dc(&desc);
    if (!bitmap) return;
    win_host host{};
    host.target = bitmap;
    host.text_mode = stroke ? 1 : 0;

    DARaParams params;
    dara_init_params(&params);
    params.device_name = "WIN";
    params.model.win_host = &host;
    params.model.res_horizontal = params.model.res_vertical = kDpi;
    params.model.horizontal_extent = params.model.vertical_extent = kPixels;
    params.requested_width = params.requested_height = kPixels;
    params.requested_unit = DARA_UNIT_DOTS;
    params.font_path = files.font_path;
    params.colour_remap_file = files.colour_remap_file;
    params.line_pattern_file = files.line_pattern_file;
    params.callbacks.beginPictureBody = draw;
    params.callbacks.endPicture = finish_page;
    params.callbacks.endMetafile = finish_page;

    fuzz_interpret(&params, metafile.data(), metafile.size(), metafile.size());
    gdi_delete_dc(bitmap);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// A binary metafile written element by element (16-bit integers, indexes and
// enumerations; VDC extent 0 to 32767).
class BinaryCgm {
public:
    BinaryCgm& element(int cls, int id) {
        finish();
        cls_ = cls;
        id_ = id;
        params_.clear();
        return *this;
    }
    BinaryCgm& i16(int v) {
        params_.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        params_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        return *this;
    }
    BinaryCgm& str(const std::string& s) {
        params_.push_back(static_cast<std::uint8_t>(s.size()));  // under 255 bytes
        params_.insert(params_.end(), s.begin(), s.end());
        return *this;
    }
    std::vector<std::uint8_t> data() {
        finish();
        return out_;
    }

private:
    void finish() {
        if (cls_ < 0) return;
        const std::size_t n = params_.size();
        const int head = cls_ << 12 | id_ << 5;
        if (n < 31) {
            put16(head | static_cast<int>(n));
        } else {
            put16(head | 31);
            put16(static_cast<int>(n));
        }
        out_.insert(out_.end(), params_.begin(), params_.end());
        if (n & 1) out_.push_back(0);
        cls_ = -1;
    }
    void put16(int v) {
        out_.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    int cls_ = -1, id_ = 0;
    std::vector<std::uint8_t> params_, out_;
};

// ---- the readers ----

void stroke_font(const std::uint8_t* data, std::size_t size, int choice) {
    const std::string font = write_file(g_fonts + "/fuzz.fnt", data, size);
    em_alias_row row = {};
    const int status = loadfnt(&row, font.c_str());
    if (status != 0 && row.font.glyphs) finding("a font that did not load kept its glyphs");
    // The codes a text can hold (a zero ends it, a carriage return breaks
    // the line), each once, and one the font lacks, which draws glyph 0.
    bool present[256] = {};
    std::string codes;
    for (int i = 0; status == 0 && i < row.font.glyph_count; i++) {
        const unsigned char c = row.font.glyphs[i].code;
        if (present[c]) continue;
        present[c] = true;
        if (c != 0 && c != 13) codes.push_back(static_cast<char>(c));
    }
    for (int c = 1; status == 0 && c < 256; c++)
        if (!present[c] && c != 13) {
            codes.push_back(static_cast<char>(c));
            break;
        }
    em_font_free(&row.font);
    if (status == 0) {
        write_file(g_fonts + "/alias.fnt", "dummy.fnt bold italic\nfuzz.fnt Fuzz Font\n");
        BinaryCgm cgm;
        cgm.element(0, 1).str("font");        // BEGIN METAFILE
        cgm.element(1, 1).i16(1);             // METAFILE VERSION
        cgm.element(1, 13).str("Fuzz Font");  // FONT LIST
        cgm.element(0, 3).str("glyphs");      // BEGIN PICTURE
        cgm.element(0, 4);                    // BEGIN PICTURE BODY
        cgm.element(5, 10).i16(1);            // TEXT FONT INDEX
        cgm.element(5, 15).i16(2000);         // CHARACTER HEIGHT
        cgm.element(5, 17).i16(choice % 4);   // TEXT PATH
        for (char c : codes)                  // TEXT, final
            cgm.element(4, 4).i16(16384).i16(16384).i16(1).str(std::string(1, c));
        cgm.element(0, 5);  // END PICTURE
        cgm.element(0, 2);  // END METAFILE
        FrontFiles files;
        files.font_path = g_fonts.c_str();
        run_front(cgm.data(), true, files);
        std::remove((g_fonts + "/alias.fnt").c_str());
    }
    std::remove(font.c_str());
}

void alias_table(const std::uint8_t* data, std::size_t size) {
    const std::string file = write_file(g_fonts + "/alias.fnt", data, size);
    em_mapfnts_reset();
    static const char16_t* const kNames[] = {u"Times-Roman", u"Helvetica Bold", u"NBS HERSHEY:SIMPLEX_ROMAN",
                                             u"bold italic", u"x"};
    for (const char16_t* name : kNames) {
        const int row = em_mapfnts(g_fonts.c_str(), name);
        if (row < 0 || row > em_alias_table_last()) finding("a name mapped outside the alias table");
    }
    // The first rows' and the last row's own names (every row's would take
    // the square of a long table's length).
    const int last = em_alias_table_last();
    for (int i = 1; i <= last; i = i < 16 || i == last ? i + 1 : last) {
        const em_alias_row* r = em_alias_table_row(i);
        if (!r || !r->font_name || !r->file_name) finding("an alias row without its names");
        std::u16string name;
        for (const char* p = r->font_name; *p; p++) name.push_back(static_cast<unsigned char>(*p));
        const int found = em_mapfnts(g_fonts.c_str(), name.c_str());
        if (found < 0 || found > last) finding("a name mapped outside the alias table");
    }
    em_mapfnts_reset();
    std::remove(file.c_str());
}

void substitutions(const std::uint8_t* data, std::size_t size) {
    const std::string file = write_file(g_fonts + "/font_subs.cfg", data, size);
    const std::string text =
        "BEGMF 'subs'; MFVERSION 1;"
        "FONTLIST 'Arial', 'Helvetica-Bold', 'Times New Roman', 'Courier', 'Symbol', 'Name', 'a';"
        "FONTLIST 'Liberation Sans:bold', 'Helvetica';"
        "ENDMF;";
    FrontFiles files;
    files.font_path = g_fonts.c_str();
    run_front(bytes_of(text), false, files);
    std::remove(file.c_str());
}

void font_cache(const std::uint8_t* data, std::size_t size, int choice) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (choice % 2) {
        const std::string now = std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            std::string wide;
            for (char c : now) wide += {c, '\0'};
            bytes.insert(2, wide);
        } else {
            bytes.insert(0, now);
        }
    }
    const std::string file = write_file(g_cache + "/" + EM_TTF_CACHE_FILE, bytes);
    if (em_ttf_cache_path() != file) finding("the font cache is not in the scratch folder");
    int rebuild = 0;
    const int status = em_ttf_cache_read(&rebuild);
    if (status != EM_TTF_CACHE_OK && (rebuild != 1 || em_ttf_font_count() != 0))
        finding("a refused font cache left entries or asked for no rebuild");
    for (const char16_t* name : {u"Arial", u"Liberation Sans", u"DejaVu Sans Bold", u""}) {
        const int i = em_ttf_find_entry(name, 4);
        if (i < -1 || i >= em_ttf_font_count()) finding("a font list entry out of the list");
    }
    const int n = em_ttf_font_count();
    for (int i = 0; i < n; i++) {
        const em_ttf_font* e = em_ttf_font_at(i);
        if (!e || e->family.empty()) finding("a font list entry without its name");
        const int found = em_ttf_find_entry(e->family.c_str(), 0);
        if (found < -1 || found >= n) finding("a font list entry out of the list");
    }
    em_ttf_font_list_clear();
    std::remove(file.c_str());
}

void remap_and_patterns(const std::uint8_t* data, std::size_t size) {
    std::size_t cut = 0;
    while (cut < size && data[cut] != 0) cut++;
    const std::string remap = write_file(fuzz_scratch_folder() + "/color_map.cfg", data, cut);
    const std::string pattern = write_file(fuzz_scratch_folder() + "/line_pattern.cfg",
                                           data + std::min(cut + 1, size), size - std::min(cut + 1, size));
    std::string text =
        "BEGMF 'lines'; MFVERSION 1; BEGPIC 'p'; COLRMODE DIRECT; BACKCOLR 255 255 255; BEGPICBODY;"
        "LINEWIDTH 3;";
    static const char* const kColours[] = {"255 0 0", "0 0 255", "0 0 0", "255 255 255", "1 2 3"};
    int k = 0;
    for (int type = -32; type <= 15; type++) {
        if (type == 0) continue;
        const int y = 1000 + 600 * k;
        text += "LINETYPE " + std::to_string(type) + "; LINECOLR " + kColours[k % 5] + "; LINE (1000," +
                std::to_string(y) + ") (31000," + std::to_string(y + 300) + ");";
        k++;
    }
    text += "ENDPIC; ENDMF;";
    FrontFiles files;
    files.colour_remap_file = remap.c_str();
    files.line_pattern_file = pattern.c_str();
    run_front(bytes_of(text), false, files);
    std::remove(remap.c_str());
    std::remove(pattern.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    win_init_device();
    const std::string& scratch = fuzz_scratch_folder();
    if (scratch.empty()) {
        std::fprintf(stderr, "fuzz_config: no scratch folder in the private temporary folder\n");
        std::exit(1);
    }
    g_fonts = scratch + "/fonts";
    g_cache = scratch + "/cache";
    if (mkdir(g_fonts.c_str(), 0700) != 0 || mkdir(g_cache.c_str(), 0700) != 0) {
        std::fprintf(stderr, "fuzz_config: no folders in the scratch folder\n");
        std::exit(1);
    }
    setenv("XDG_CACHE_HOME", g_cache.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    if (size == 0) return 0;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int objects = gdi_live_objects();
    const int descriptor = fuzz_lowest_free_descriptor();
    const std::size_t files = fuzz_files_in_scratch();

    const int choice = data[0] / 5;
    switch (data[0] % 5) {
        case 0:
            stroke_font(data + 1, size - 1, choice);
            break;
        case 1:
            alias_table(data + 1, size - 1);
            break;
        case 2:
            substitutions(data + 1, size - 1);
            break;
        case 3:
            font_cache(data + 1, size - 1, choice);
            break;
        default:
            remap_and_patterns(data + 1, size - 1);
            break;
    }

    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "configuration readers");
    fuzz_expect_same(static_cast<std::size_t>(objects), static_cast<std::size_t>(gdi_live_objects()),
                     "drawing objects", "configuration readers");
    fuzz_expect_same(static_cast<std::size_t>(descriptor),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()),
                     "as the lowest free file descriptor", "configuration readers");
    if (fuzz_files_in_scratch() != files) finding("a file stayed behind");
    return 0;
}
