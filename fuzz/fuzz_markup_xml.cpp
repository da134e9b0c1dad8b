// The markup XML reader against the fake markup host: the input is a ".xmk"
// file in the scratch folder, read by the editor's LoadXml into its list (pictures into files of
// a scratch subfolder); what was read is written back as XML, read again and
// written once more, which must give the same bytes when no picture is in
// the list and no text holds "<" or ">" (the form escapes neither, and the
// reader's element scan is blind to quotes, so such a text may end or open
// elements when read again); then each markup's bounds, hotspot outline and
// clone run on a small view. The file is also read from its whole tree, which
// must give what the read element by element gave.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/dara_cvt.h"
#include "fuzz/fuzz_support.h"
#include "markups/editor/markup_tool.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"
#include "markups/xml/markup_xml.h"
#include "markups/xml/xml_file.h"

namespace {

std::string folder() {
    static const std::string f = [] {
        const std::string base = fuzz_scratch_folder();
        if (base.empty()) return std::string();
        const std::string sub = base + "/markup_pictures";
        std::error_code ec;
        std::filesystem::create_directories(sub, ec);
        return ec ? std::string() : sub;
    }();
    return f;
}

void empty_folder(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e.path(), ec);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_angle(const std::u16string& s) {
    return s.find_first_of(u"<>") != std::u16string::npos;
}

// A picture (its file is a new one at each read), or a text the form cannot carry whole.
bool unstable(const MarkupList& list) {
    for (const auto& m : list) {
        if (!m) continue;
        if (m->GetRuntimeClass()->id == MarkupClassId::Picture) return true;
        if (const CMarkupHyperlinkObj* l = m->hyperlink.get())
            for (const std::u16string* s : {&l->link_target, &l->fragment_behaviour, &l->title,
                                            &l->viewer_behaviour, &l->name, &l->screen_tip})
                if (has_angle(*s)) return true;
        if (m->GetRuntimeClass()->id == MarkupClassId::Text) {
            const auto& t = static_cast<const CMarkupTextObj&>(*m);
            if (has_angle(t.text) || has_angle(t.font.Face())) return true;
        }
        if (m->GetRuntimeClass()->id == MarkupClassId::Measurement) {
            const auto& e = static_cast<const CMarkupMeasurementObj&>(*m);
            if (has_angle(e.label) || has_angle(e.font.Face())) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::string in = fuzz_write_scratch("in.xmk", data, size);
    if (in.empty()) return 0;
    const std::string dir = folder();
    const std::string base = fuzz_scratch_folder();
    {
        FakeMarkupHost host(64, 48, dir);
        host.geometry.scale = 0.5;
        // Through the editor's LoadXml, which lets no exception out.
        CMarkupTool tool(&host);
        const bool read = tool.LoadXml(host, cvt_to_utf16(in)) == 0;
        MarkupList& list = tool.markups;
        if (read) {
            const std::u16string once = cvt_to_utf16(base + "/once.xmk"),
                                 twice = cvt_to_utf16(base + "/twice.xmk");
            try {
                WriteMarkupXmlFile(once, list, &host);
                MarkupList again;
                const int status = ReadMarkupXmlFile(once, again, &host);
                if (status != 0 && !unstable(list)) {
                    std::fprintf(stderr, "fuzz_markup_xml: a list written back is no markup file\n");
                    std::abort();
                }
                WriteMarkupXmlFile(twice, again, &host);
                if (!unstable(list) && contents(cvt_to_utf8(once)) != contents(cvt_to_utf8(twice))) {
                    std::fprintf(stderr, "fuzz_markup_xml: a list written back reads as another list\n");
                    std::abort();
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "fuzz_markup_xml: a list read cannot be written back: %s\n", e.what());
                std::abort();
            }
        }
        // Read as the parse completes each element, and from the file's whole tree: the same.
        int streamed = -1, whole = -1;
        std::size_t streamed_count = 0, whole_count = 0;
        try {
            MarkupList l;
            streamed = ReadMarkupXmlFile(cvt_to_utf16(in), l, &host);
            streamed_count = l.size();
        } catch (const std::exception&) {
        }
        try {
            XMLParser parser(cvt_to_utf16(in));
            parser.ReadFile();
            MarkupList l;
            whole = ReadMarkupXml(parser.Root(), l, &host);
            whole_count = l.size();
        } catch (const std::exception&) {
        }
        if (streamed != whole || streamed_count != whole_count) {
            std::fprintf(stderr, "fuzz_markup_xml: the file read element by element is another list\n");
            std::abort();
        }
        for (const auto& m : list) {
            m->GetBoundingRect(host);
            int kind = 0;
            m->GetHotspotPoints(host, &kind);
            m->Clone();
        }
    }
    empty_folder(dir);
    return 0;
}
