// markupdump FILE: lists the markups of a markup file, ".mrk" (archive) or
// ".xmk" (XML, any case of the extension), one a line (class, position,
// colours, width, types, text, hyperlink, symbol size, picture length), or
// the reason the file was refused. Elements of an XML file that were skipped
// are named on the standard error stream.
// Exit status: 0 read whole, 1 refused (the markups read before the fault are
// listed first; an XML file that is no markup file), 2 usage or a file that
// cannot be opened or read.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "markups/archive/markup_list.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"
#include "markups/xml/markup_xml.h"

namespace {

// Quoted UTF-8 with control characters escaped.
std::string quoted(const std::u16string& s) {
    std::string out = "\"";
    for (char c : cvt_to_utf8(s)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += "?";
        else
            out += c;
    }
    return out + "\"";
}

// Colours are stored as 0x00BBGGRR; they are listed as #RRGGBB.
std::string colour(std::uint32_t c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
    return b;
}

std::string number(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string describe(const CMarkupObj& m) {
    std::string s = m.GetRuntimeClass()->name;
    s += " (" + number(m.x0) + ", " + number(m.y0) + ")-(" + number(m.x1) + ", " + number(m.y1) + ")";
    s += " line " + colour(m.line_color) + " width " + std::to_string(m.line_width);
    s += " fill " + colour(m.fill_color) + " flags " + std::to_string(m.fill_flags);
    s += " arrow " + std::to_string(m.arrow_type) + " type " + std::to_string(m.line_type);
    switch (m.GetRuntimeClass()->id) {
        case MarkupClassId::Rect:
            s += " shape " + std::to_string(static_cast<const CMarkupRectObj&>(m).shape);
            break;
        case MarkupClassId::Poly: {
            const auto& p = static_cast<const CMarkupPolyObj&>(m);
            s += " vertices " + std::to_string(p.count) + (p.closed ? " closed" : " open");
            break;
        }
        case MarkupClassId::SelRect: {
            const auto& r = static_cast<const CMarkupSelRectObj&>(m);
            s += " kind " + std::to_string(r.kind) + " clicks " + std::to_string(r.clicks);
            break;
        }
        case MarkupClassId::Symbol: {
            const auto& y = static_cast<const CMarkupSymbolObj&>(m);
            s += " index " + std::to_string(y.index) + (y.tiled ? " tiled" : "") +
                 (y.transparent ? " transparent" : "");
            if (y.bitmap)
                s += " symbol " + std::to_string(y.bitmap->width) + "x" + std::to_string(y.bitmap->height) +
                     " " + std::to_string(y.bitmap->bits_per_pixel) + " bits";
            else
                s += " symbol none";
            break;
        }
        case MarkupClassId::Picture: {
            std::error_code ec;
            const auto size = std::filesystem::file_size(
                cvt_to_utf8(static_cast<const CMarkupPictureObj&>(m).file_name), ec);
            s += " picture " + std::to_string(ec ? 0 : size) + " bytes";
            break;
        }
        case MarkupClassId::Text: {
            const auto& t = static_cast<const CMarkupTextObj&>(m);
            s += " text " + quoted(t.text) + " colour " + colour(t.text_color) + " font " +
                 quoted(t.font.Face()) + " " + std::to_string(t.font_size) + " pt rotation " +
                 number(t.rotation);
            break;
        }
        case MarkupClassId::Measurement: {
            const auto& e = static_cast<const CMarkupMeasurementObj&>(m);
            s += " label " + quoted(e.label) + " colour " + colour(e.label_color) + " height " +
                 number(e.label_height);
            break;
        }
        default:
            break;
    }
    if (const CMarkupHyperlinkObj* l = m.hyperlink.get())
        s += " link " + quoted(l->link_target) + " object " + quoted(l->fragment_object) + " title " +
             quoted(l->title) + " name " + quoted(l->name) + " tip " + quoted(l->screen_tip);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: markupdump FILE.mrk|FILE.xmk\n");
        return 2;
    }
    // Pictures are read into files of a private folder, removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "markupdump-XXXXXX").string();
    if (!mkdtemp(folder.data())) folder.clear();
    int status = 0;
    {
        FakeMarkupHost host(1000, 1000, folder);
        MarkupList list;
        std::string refused;
        const std::string path = argv[1];
        std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        log_set_file(nullptr);  // skipped elements are named on the standard error stream
        try {
            if (extension == ".xmk") {
                if (ReadMarkupXmlFile(cvt_to_utf16(path), list, &host) != 0) {
                    refused = "the first element is not \"markups\": not a markup file";
                    status = 1;
                }
            } else {
                ReadMarkupFile(path, list, &host);
            }
        } catch (const MarkupFileException& e) {
            std::fprintf(stderr, "markupdump: %s\n", e.what());
            status = 2;
        } catch (const MarkupException& e) {
            refused = e.what();
            status = 1;
        } catch (const std::runtime_error& e) {  // the XML file cannot be opened or read
            std::fprintf(stderr, "markupdump: %s\n", e.what());
            status = 2;
        }
        if (status != 2) {
            std::printf("%zu markups\n", list.size());
            for (std::size_t i = 0; i < list.size(); ++i)
                std::printf("%zu %s\n", i + 1, list[i] ? describe(*list[i]).c_str() : "null");
            if (status == 1) std::printf("refused: %s\n", refused.c_str());
        }
    }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return status;
}
