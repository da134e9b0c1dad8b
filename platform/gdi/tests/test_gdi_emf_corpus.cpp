// Real EMF files from other writers played onto raster contexts: every good
// file plays to its end and draws, the damaged ones stop with a message. The
// sanitizer build checks that nothing is read or written out of bounds.
// Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

namespace fs = std::filesystem;

namespace {

// The corpus folder: LUMBREL_CORPUS_DIR in the environment, else the build's default.
const fs::path kEmfCorpus = [] {
    const char* dir = std::getenv("LUMBREL_CORPUS_DIR");
    return fs::path(dir && *dir ? dir : LUMBREL_CORPUS_DIR) / "emf";
}();

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".emf") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A white raster context covering the picture's bounds from the origin (at most 1200 pixels a side:
// the player draws one picture unit on one pixel, and what falls outside is clipped).
gdi_dc* canvas_for(const EmfHeader& h) {
    const int w = std::clamp(h.bounds.right + 1, 16, 1200), ht = std::clamp(h.bounds.bottom + 1, 16, 1200);
    gdi_surface_desc d{w, ht, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

int ink(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu) != 0xFFFFFFu) ++n;
    return n;
}

// Every good file plays to its end and gives the context its state back. One that holds records
// besides comments and whose bounds meet the canvas draws there (the player places the picture's
// device units on the context's pixels: pictures above or left of the origin, or farther than the
// canvas reaches, draw outside it; an EMF+ file without its fallback records draws nothing).
TEST(EmfPlayerCorpus, GoodFilesPlayToTheirEnd) {
    std::vector<fs::path> files = files_in(kEmfCorpus / "libemf2svg");
    for (const fs::path& p : files_in(kEmfCorpus / "libuemf")) files.push_back(p);
    if (files.empty()) GTEST_SKIP() << "no EMF corpus at " << kEmfCorpus;
    const int base = gdi_live_objects();
    int expected_to_draw = 0;
    for (const fs::path& p : files) {
        EmfReader rd;
        ASSERT_EQ(emf_reader_open_file(&rd, p.c_str()), EMF_OK) << p << ": " << rd.message;
        const EmfHeader h = rd.header;
        int drawing = 0;
        EmfRecord r;
        while (emf_reader_next(&rd, &r) == 1)
            if (r.type != EMF_HEADER && r.type != EMF_EOF && r.type != EMF_GDICOMMENT) ++drawing;
        emf_reader_close(&rd);
        gdi_dc* dc = canvas_for(h);
        ASSERT_NE(dc, nullptr) << p;
        const int w = gdi_get_device_caps(dc, GDI_CAP_HORZRES), ht = gdi_get_device_caps(dc, GDI_CAP_VERTRES);
        gdi_set_map_mode(dc, GDI_MM_LOMETRIC);
        std::string message;
        EXPECT_EQ(gdi_play_enh_metafile_file(dc, p.c_str(), &message), 1) << p << ": " << message;
        EXPECT_EQ(gdi_get_map_mode(dc), GDI_MM_LOMETRIC) << p;  // the context's state given back
        // The bounds overlap the canvas by more than a few pixels each way.
        const bool meets = std::min(h.bounds.right, w) - std::max(h.bounds.left, 0) > 8 &&
                           std::min(h.bounds.bottom, ht) - std::max(h.bounds.top, 0) > 8;
        if (drawing > 0 && meets) {
            ++expected_to_draw;
            EXPECT_GT(ink(dc), 0) << p;
        }
        gdi_delete_dc(dc);
        EXPECT_EQ(gdi_live_objects(), base) << p;
    }
    EXPECT_GE(expected_to_draw, 6);
}

TEST(EmfPlayerCorpus, DamagedFilesStopWithAMessage) {
    const std::vector<fs::path> files = files_in(kEmfCorpus / "libemf2svg" / "corrupted");
    if (files.empty())
        GTEST_SKIP() << "missing the corpus folder " << kEmfCorpus / "libemf2svg" / "corrupted";
    const int base = gdi_live_objects();
    for (const fs::path& p : files) {
        gdi_surface_desc d{800, 600, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        std::string message;
        EXPECT_EQ(gdi_play_enh_metafile_file(dc, p.c_str(), &message), 0) << p;
        EXPECT_NE(message.find("record"), std::string::npos) << p << ": " << message;
        gdi_delete_dc(dc);
    }
    EXPECT_EQ(gdi_live_objects(), base);
}

// Each corpus picture placed onto a box of a canvas draws inside that box (a pixel of slack for
// pens on the bounds' edge).
TEST(EmfPlayerCorpus, PlacedPicturesLandInTheirBox) {
    std::vector<fs::path> files = files_in(kEmfCorpus / "libemf2svg");
    for (const fs::path& p : files_in(kEmfCorpus / "libuemf")) files.push_back(p);
    if (files.empty()) GTEST_SKIP() << "no EMF corpus at " << kEmfCorpus;
    int drawn = 0;
    for (const fs::path& p : files) {
        gdi_surface_desc d{400, 300, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        const gdi_rect to{120, 80, 280, 200};
        std::string message;
        EXPECT_EQ(gdi_play_enh_metafile_file(dc, p.c_str(), &message, &to), 1) << p << ": " << message;
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        int inside = 0, outside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if ((px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu) == 0xFFFFFFu) continue;
                if (x >= to.left - 2 && x <= to.right + 1 && y >= to.top - 2 && y <= to.bottom + 1)
                    ++inside;
                else
                    ++outside;
            }
        EXPECT_EQ(outside, 0) << p;
        drawn += inside > 0;
        gdi_delete_dc(dc);
    }
    EXPECT_GE(drawn, 6);
}

}  // namespace
