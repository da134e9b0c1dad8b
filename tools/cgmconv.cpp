// cgmconv reencode IN.cgm OUT.cgm [--profile WORD]: reads a binary metafile
// with our reader and decoders and writes it again through the CGM writer,
// element by element, with the source's precisions, modes and string codings.
// Elements without a writer are copied as their bytes through the writer's
// output. Prints how many elements went through writers, were copied, or were
// left out as unchanged; stops with a message at a refused element. Metafiles
// joined end to end (gnuplot's pages) are each written so, one after another.
//
// cgmconv emf IN.emf OUT.cgm [--options N] [--profile P] [--v4] [--metric]
// [--background RRGGBB] [--source TEXT] [--pattern-scale F] [--screen]:
// converts an enhanced metafile, or prints the reason and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cgmwriter/cgmlib.h"
#include "converter/vexline.h"
#include "tools/cgm_reencode.h"

int convert_emf(int argc, char** argv) {
    VexlineOptions o;
    std::vector<const char*> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--options" && more)
            o.option_bits = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
        else if (a == "--profile" && more)
            o.profile = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--v4")
            o.version4 = 1;
        else if (a == "--metric")
            o.metric = 1;
        else if (a == "--background" && more) {
            const unsigned long v = std::strtoul(argv[++i], nullptr, 16);  // RRGGBB
            o.background = static_cast<std::uint32_t>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
        } else if (a == "--source" && more)
            o.source = argv[++i];
        else if (a == "--pattern-scale" && more)
            o.pattern_scale = std::strtof(argv[++i], nullptr);
        else if (a == "--screen")
            o.screen_resolution = 1;
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 2) {
        std::fprintf(stderr,
                     "usage: cgmconv emf IN.emf OUT.cgm [--options N] [--profile P] [--v4] [--metric] "
                     "[--background RRGGBB] [--source TEXT] [--pattern-scale F] [--screen]\n");
        return 2;
    }
    o.output_path = files[1];
    const int converted = vexline_convert_file(files[0], o);
    const VexlineFailure f = vexline_last_failure();
    // What the conversion changed or left out.
    for (const std::string& note : f.notes) std::fprintf(stderr, "cgmconv: %s: %s\n", files[0], note.c_str());
    if (!converted) {
        std::fprintf(stderr, "cgmconv: %s not converted: record %llu (%s): %s\n", files[0],
                     static_cast<unsigned long long>(f.record), emf_record_name(f.type), f.message.c_str());
        return 1;
    }
    return 0;
}

// cgmconv append SRC OUT --picture N --rect X1,Y1,X2,Y2 --layer NAME: a red
// rectangle inside a layer added to picture N through append mode.
int append(int argc, char** argv) {
    int picture = 1;
    double rect[4] = {0, 0, 0, 0};
    bool have_rect = false;
    std::string layer = "markups";
    std::vector<const char*> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--picture" && more)
            picture = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--rect" && more)
            have_rect =
                std::sscanf(argv[++i], "%lf,%lf,%lf,%lf", &rect[0], &rect[1], &rect[2], &rect[3]) == 4;
        else if (a == "--layer" && more)
            layer = argv[++i];
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 2 || !have_rect) {
        std::fprintf(stderr,
                     "usage: cgmconv append SRC.cgm OUT.cgm --picture N --rect X1,Y1,X2,Y2 [--layer NAME]\n");
        return 2;
    }
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    if (!c) return 1;
    double extent[4] = {0, 0, 0, 0}, scale = 0;
    int type = 0, precision[2] = {0, 0}, charset = 0;
    const int opened =
        open_metafile_for_append_ex(c, files[0], files[1], picture, extent, &type, precision, &charset, 0, 0,
                                    0, nullptr, 0, 0, nullptr, 0, nullptr, &scale, CGMLIB_FLOAT64);
    if (opened != 0) {
        std::fprintf(stderr, "cgmconv: %s cannot be appended to (status %d)\n", files[0], opened);
        gen_lib_free(c);
        return 1;
    }
    // Names in the source's form.
    std::u16string wide(layer.begin(), layer.end());
    auto name = [&](const std::string& s, std::u16string* w) {
        w->assign(s.begin(), s.end());
        return c->names_utf16_active ? static_cast<const void*>(w->c_str()) : s.c_str();
    };
    std::u16string id16, type16;
    begin_application_structure(c, name("markup-layer", &id16), name("layer", &type16), 1);
    webcgm_layername(c, name(layer, &wide));
    begin_application_structure_body(c);
    // Red: the colour itself, or the last index of the table set to red.
    if (c->encoding.selection_mode == 1) {
        fill_color_rgb(c, 0, 255, 0, 0);
    } else {
        const int last = c->encoding.color_index_bits >= 8 ? 255 : 1;
        color_table_rgb(c, last, 255, 0, 0);
        fill_color_rgb(c, last, 0, 0, 0);
    }
    interior_style(c, 1);
    edge_visibility(c, 0);
    rectangle(c, rect[0], rect[1], rect[2], rect[3]);
    end_application_structure(c);
    const int closed = close_metafile_for_append(c);
    gen_lib_free(c);
    if (closed != 0) {
        std::fprintf(stderr, "cgmconv: writing %s failed (status %d)\n", files[1], closed);
        return 1;
    }
    std::printf("picture %d: VDC extent %g %g %g %g, VDC type %d\n", picture, extent[0], extent[1], extent[2],
                extent[3], type);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "emf") == 0) return convert_emf(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "append") == 0) return append(argc, argv);
    const char* profile = "None";
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc)
            profile = argv[++i];
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 3 || std::strcmp(files[0], "reencode") != 0) {
        std::fprintf(
            stderr,
            "usage: cgmconv reencode IN.cgm OUT.cgm [--profile WORD] | cgmconv emf IN.emf OUT.cgm "
            "[options] | cgmconv append SRC.cgm OUT.cgm --picture N --rect X1,Y1,X2,Y2 [--layer NAME]\n");
        return 2;
    }
    std::ifstream in(files[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cgmconv: cannot open %s\n", files[1]);
        return 1;
    }
    ReencodeCounts counts;
    const bool ok = cgm_reencode(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}), files[1],
                                 files[2], profile, stderr, &counts);
    std::printf("written through writers %ld, copied %ld, left out as unchanged %ld", counts.through,
                counts.copied, counts.unchanged);
    if (counts.metafiles > 1) std::printf(", metafiles %d", counts.metafiles);
    std::printf("\n");
    return ok ? 0 : 1;
}
