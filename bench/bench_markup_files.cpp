// Markup files: saving 10,000 markups (texts, polylines of 50 vertices, a few
// 64 x 64 symbols) as XML, and the automatic restore of that file when its
// document is opened (the search beside the document, the read, the list
// replaced). The restore should take at most twice as long as the save.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "base/dara_cvt.h"
#include "markups/files/markup_files.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"

namespace {

constexpr int kMarkups = 10000, kSymbols = 8;

struct Folder {
    std::string path;
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "markup-bench-XXXXXX").string();
        if (mkdtemp(t.data())) path = t;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

struct Markups {
    Folder folder;
    FakeMarkupHost host{1600, 1200, folder.path};
    MarkupList list;
    std::int32_t modified = 0;
    MarkupFileEditor editor;
    std::u16string document = cvt_to_utf16(folder.path + "/well.cgm");

    Markups() {
        editor.markups = &list;
        editor.modified = &modified;
        editor.replace_list = [this](MarkupList&& l) { list = std::move(l); };
        std::mt19937 rng(53);
        std::uniform_real_distribution<float> x(0, 1500), y(0, 1100), d(-40, 40);
        for (int i = 0; i < kMarkups; ++i) {
            const MarkupPoint at{x(rng), y(rng)};
            if (i < kSymbols) {
                auto b = std::make_unique<MarkupBitmap>();
                b->width = b->height = 64, b->bits_per_pixel = 32, b->row_bytes = 256;
                b->bits.resize(64 * 256);
                for (auto& v : b->bits) v = static_cast<std::uint8_t>(rng());
                list.push_back(std::make_unique<CMarkupSymbolObj>(at, std::move(b)));
            } else if (i % 2) {
                auto t = std::make_unique<CMarkupTextObj>(
                    at, u"Formation top " + cvt_to_utf16(std::to_string(i)) + u"\r\nGamma ray 85 API");
                t->font.SetFace(u"DejaVu Sans");
                list.push_back(std::move(t));
            } else {
                auto p = std::make_unique<CMarkupPolyObj>(at);
                MarkupPoint v = at;
                for (int k = 0; k < 50; ++k) {
                    v = {v.x + d(rng), v.y + d(rng)};
                    p->AddPoint(v);
                }
                list.push_back(std::move(p));
            }
        }
    }
};

void MarkupSaveXmlBench(benchmark::State& state) {
    Markups m;
    const std::u16string path = cvt_to_utf16(m.folder.path + "/well.xmk");
    for (auto _ : state) {
        if (MarkupSaveXml(m.host, m.editor, path) != 0) state.SkipWithError("the save failed");
    }
    state.counters["markups"] = static_cast<double>(m.list.size());
}
BENCHMARK(MarkupSaveXmlBench)->Unit(benchmark::kMillisecond);

void MarkupRestoreXmlBench(benchmark::State& state) {
    Markups m;
    const std::u16string path = cvt_to_utf16(m.folder.path + "/well.xmk");
    if (MarkupSaveXml(m.host, m.editor, path) != 0) state.SkipWithError("the save failed");
    for (auto _ : state) {
        if (MarkupRestoreMarkups(m.host, m.editor, m.document, false) != 0 || m.list.size() != kMarkups)
            state.SkipWithError("the restore failed");
    }
    state.counters["markups"] = static_cast<double>(m.list.size());
}
BENCHMARK(MarkupRestoreXmlBench)->Unit(benchmark::kMillisecond);

}  // namespace

