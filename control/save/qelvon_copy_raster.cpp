// The raster copy: the picture is drawn band by band into memory at the
// copy's resolution and each band's rows go to the output file. A
// monochrome copy of a CGM (or of a TIFF page with markups) is made in two
// passes: a 24-bit TIFF beside the output, then its rows reduced to black
// and white.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/output_file.h"
#include "control/object/qelvon_ctrl.h"
#include "control/save/copies/raster_output.h"
#include "control/save/copies/raster_plan.h"
#include "control/save/qelvon_copies.h"
#include "control/tiffview/tiff_view.h"
#include "interpreter/scan/cgm_scan.h"
#include "platform/gdi/gdi_vector.h"
#include "platform/ui/ui_message.h"

namespace {

void (*g_first_pass_hook)(const std::string&) = nullptr;
long long g_band_budget = 0;

constexpr std::int64_t kTiffBandCap = 4194304;

// The absolute view window (right, top, left, bottom).
QelvonBox absolute(const QelvonBox& view, int percent, const QelvonBox& extent) {
    if (!percent) return view;
    const double w = extent.x1 - extent.x2, h = extent.y1 - extent.y2;
    return {extent.x2 + w * view.x1, extent.y2 + h * view.y1, extent.x2 + w * view.x2,
            extent.y2 + h * view.y2};
}

std::int64_t band_budget(bool tiff, bool second_pass) {
    if (g_band_budget > 0) return g_band_budget;
    const std::int64_t free = raster_free_memory();
    std::int64_t budget = second_pass ? free / 2 : free / 16;
    if (tiff && !second_pass) budget = std::min(budget, kTiffBandCap);
    return std::max<std::int64_t>(budget, 1);
}

// Nearer to black than to white.
bool dark(std::uint32_t c) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r * r + g * g + b * b < (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
}

// One row of 32-bit pixels into the output's row: RGB bytes, or 1 bit a
// pixel (palette white first: a set bit is black).
void convert_row(const std::uint32_t* px, std::int64_t width, int bits, std::uint8_t* row,
                 std::size_t row_bytes) {
    std::fill(row, row + row_bytes, 0);
    if (bits == 1) {
        for (std::int64_t x = 0; x < width && static_cast<std::size_t>(x >> 3) < row_bytes; ++x)
            if (dark(px[x])) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        return;
    }
    for (std::int64_t x = 0; x < width && static_cast<std::size_t>(x * 3 + 2) < row_bytes; ++x) {
        row[x * 3] = static_cast<std::uint8_t>(px[x] >> 16);
        row[x * 3 + 1] = static_cast<std::uint8_t>(px[x] >> 8);
        row[x * 3 + 2] = static_cast<std::uint8_t>(px[x]);
    }
}

bool open_output(CRasterOutput& out, int format, const std::string& path, const RasterSize& size,
                 int compression) {
    const auto w = static_cast<std::uint32_t>(size.width), h = static_cast<std::uint32_t>(size.height);
    switch (format) {
        case kCopyTiff:
        case kCopyFax:
            return out.OpenTiff(path, size.xres, size.yres, compression, w, h);
        case kCopyPng:
            return out.OpenPng(path, w, h);
        case kCopyJpeg:
            return out.OpenJpeg(path, size.xres, size.yres, w, h);
        default:
            return false;
    }
}

// A band of the copy: a raster context of 32-bit pixels, or a paletted
// section (the page's own depth and palette) in a memory context, whose
// rows are the output's rows as they are.
struct Band {
    QelvonDcPtr dc;
    gdi_obj section = 0, old = 0;
    const std::uint8_t* bits = nullptr;
    std::int64_t stride = 0;
    Band() = default;
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;
    ~Band() {
        if (section) {
            gdi_select_object(dc.get(), old);
            dc.reset();
            gdi_delete_object(section);
        }
    }
    // Makes the band; false when it cannot be made at this height.
    bool Make(const gdi_surface_desc& desc, int bits_per_pixel, const std::vector<gdi_rgbquad>& palette) {
        if (static_cast<std::int64_t>(desc.width) * desc.height > (std::int64_t{1} << 28)) return false;
        if (palette.empty()) {
            dc.reset(gdi_create_image_dc(&desc));
            return dc != nullptr;
        }
        // The memory context takes the copy's resolution from a context of one pixel.
        const gdi_surface_desc one{1, 1, desc.dpi_x, desc.dpi_y, 0, 0};
        QelvonDcPtr ref(gdi_create_image_dc(&one));
        dc.reset(ref ? gdi_create_compatible_dc(ref.get()) : nullptr);
        if (!dc) return false;
        const gdi_bitmap_info info{desc.width, -desc.height, bits_per_pixel, palette.data(),
                                   static_cast<int>(palette.size())};
        void* raw = nullptr;
        section = gdi_create_dib_section(dc.get(), &info, &raw);
        stride = gdi_dib_row_bytes(desc.width, bits_per_pixel);
        if (!section || !raw || stride <= 0) return false;
        bits = static_cast<const std::uint8_t*>(raw);
        old = gdi_select_object(dc.get(), section);
        const gdi_rect all{0, 0, desc.width, desc.height};
        gdi_fill_rect(dc.get(), &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        return true;
    }
};

// Restores the view, the page size and the offscreen flag of the control.
struct ViewGuard {
    CQelvonCtrl* c;
    QelvonBox view;
    int percent;
    QelvonSize page;
    explicit ViewGuard(CQelvonCtrl* control)
        : c(control), view(control->m_view), percent(control->m_bViewPercent), page(control->m_sizePage) {}
    ~ViewGuard() {
        c->m_view = view;
        c->m_bViewPercent = percent;
        c->m_sizePage = page;
        c->m_bOffscreen = 0;
    }
};

// What a copy's size is worked out from: the box of the picture (picture units) at `scale`
// millimetres a unit, the resolution, the TIFF page's own resolution and the view's turn.
RasterSizeIn copy_size_in(const CQelvonCtrl* c, bool tiff, const QelvonBox& box, double scale, int dpi,
                          int format) {
    RasterSizeIn in;
    in.width = box.x1 - box.x2;
    in.height = box.y1 - box.y2;
    in.scale = scale;
    in.dpi = dpi;
    in.tiff = tiff;
    if (tiff) {
        in.pageXres = c->m_pTiffView->PageInfo().xResolution;
        in.pageYres = c->m_pTiffView->PageInfo().yResolution;
    }
    in.format = format;
    in.rotation = c->m_fRotation;
    return in;
}

// The second pass: the rows of the 24-bit first pass reduced to black and
// white. false when a row could not be written (or read).
bool second_pass(CRasterOutput& out, int format, const std::string& first, std::int64_t height,
                 bool* reopened) {
    TIFF* in = TIFFOpen(first.c_str(), "r");
    *reopened = in != nullptr;
    if (!in) return false;
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 0, bps = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    const tmsize_t line = TIFFScanlineSize(in);
    bool ok = static_cast<std::int64_t>(h) == height && spp == 3 && bps == 8 &&
              line >= static_cast<tmsize_t>(w) * 3;
    std::vector<std::uint8_t> rgb(ok ? static_cast<std::size_t>(line) : 0);
    std::vector<std::uint32_t> px(ok ? w : 0);
    for (std::uint32_t r = 0; ok && r < h; ++r) {
        ok = TIFFReadScanline(in, rgb.data(), r, 0) == 1;
        for (std::uint32_t x = 0; ok && x < w; ++x)
            px[x] = (std::uint32_t{rgb[x * 3]} << 16) | (std::uint32_t{rgb[x * 3 + 1]} << 8) | rgb[x * 3 + 2];
        if (ok) {
            convert_row(px.data(), w, 1, out.Row(), out.RowBytes());
            ok = out.WriteRow(format, r);
        }
    }
    TIFFClose(in);
    return ok;
}

}  // namespace

void qelvon_set_first_pass_hook(void (*hook)(const std::string&)) {
    g_first_pass_hook = hook;
}
void qelvon_set_band_budget(long long bytes) {
    g_band_budget = bytes;
}

bool CCopyToRaster::Render(CQelvonCtrl* c, bool tiff, bool whole, const std::string& output, int format,
                           int dpi, int compression, void* markup_tool, int markups, bool mono) {
    // The markups are drawn over each band when the copy carries them.
    const bool with_markups = markup_tool != nullptr && markups > 0;
    if (format < kCopyTiff || format > kCopyJpeg) return true;
    if (tiff && !c->m_pTiffView) return true;
    // 1. The extent to copy: the picture, the first copy area, the print
    // sections one below the other (as wide as the last), or the view.
    const std::vector<QelvonBox> areas = whole ? std::vector<QelvonBox>{} : qelvon_selection_rects(c, 0);
    const std::vector<QelvonBox> sections =
        whole || !areas.empty() ? std::vector<QelvonBox>{} : qelvon_selection_rects(c, 1);
    QelvonBox view = whole            ? c->m_extent
                     : !areas.empty() ? areas.front()
                                      : absolute(c->m_view, c->m_bViewPercent, c->m_extent);
    if (!sections.empty()) {
        double height = 0;
        for (const QelvonBox& b : sections) height += std::fabs(b.y1 - b.y2);
        view = sections.back();
        view.y2 = view.y1 - (view.y1 >= view.y2 ? height : -height);
    }
    const RasterSizeIn in =
        copy_size_in(c, tiff, view, c->m_dScale, format == kCopyFax && dpi < 0 ? 200 : dpi, format);
    RasterSize size;
    if (!raster_copy_size(in, &size) || !(in.width != 0) || !(in.height != 0)) {
        log_report(1, "Render: the copy has no usable size");
        return true;
    }
    const std::int64_t W = size.width, H = size.height;
    // 4. The pixel format: 24-bit RGB, or 1 bit (white first) for a
    // monochrome copy, made in two passes when a CGM or markups are drawn.
    // A TIFF page of 1, 4 or 8 bits with a palette copied as it is keeps its
    // depth and palette, drawn into a paletted band.
    const bool two_pass = mono && format != kCopyJpeg && (!tiff || markups > 0);
    const bool one_bit = mono && format != kCopyJpeg && !two_pass;
    CRasterOutput out;
    auto set_format = [&](bool bilevel) {
        out.m_nBitsPerSample = bilevel ? 1 : 8;
        out.m_nSamples = bilevel ? 1 : 3;
        out.m_pColors.clear();
        if (bilevel) out.m_pColors = {{255, 255, 255}, {0, 0, 0}};
    };
    set_format(one_bit);
    std::vector<gdi_rgbquad> band_palette;
    if (tiff && !mono && markups <= 0 && format != kCopyJpeg) {
        const TiffPageInfo& page = c->m_pTiffView->PageInfo();
        const int bits = page.bitsPerSample;
        const bool depth = page.samplesPerPixel == 1 && (bits == 1 || bits == 4 || bits == 8);
        if (depth && page.paletteEntries > 0 && page.paletteEntries <= (1 << bits) &&
            page.palette.size() == static_cast<std::size_t>(page.paletteEntries)) {
            out.m_nBitsPerSample = bits;
            out.m_nSamples = 1;
            out.m_pColors.clear();
            for (std::uint32_t colour : page.palette) {
                const RasterColor rc{static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                                     static_cast<int>((colour >> 16) & 0xFF)};
                out.m_pColors.push_back(rc);
                band_palette.push_back(gdi_rgbquad{static_cast<std::uint8_t>(rc.blue),
                                                   static_cast<std::uint8_t>(rc.green),
                                                   static_cast<std::uint8_t>(rc.red), 0});
            }
            // A palette of one colour still gives a 1-bit band two entries.
            if (bits == 1 && band_palette.size() < 2) {
                out.m_pColors.push_back(out.m_pColors.front());
                band_palette.push_back(band_palette.front());
            }
        }
    }
    // 5. The output (the first-pass file for two passes, made here and so
    // the only file the copy removes: a name already taken is not written).
    const std::string first = output + "tmp";
    output_note first_made;
    if (two_pass) {
        const int fd = output_open(first.c_str(), O_WRONLY | O_TRUNC, 0600, &first_made);
        if (fd >= 0) ::close(fd);
        if (!first_made.made) {
            log_report(1, "Render: %s cannot be made\n", first.c_str());
            return true;
        }
    }
    const int pass_format = two_pass ? kCopyTiff : format;
    const std::string pass_path = two_pass ? first : output;
    if (!open_output(out, pass_format, pass_path, size, two_pass ? kCompressLzw : compression)) {
        log_report(1, "Render: %s cannot be opened: %s", pass_path.c_str(), out.LastError().c_str());
        if (two_pass) output_remove_made(&first_made, first.c_str());
        return true;
    }
    // 6-8. The bands.
    ViewGuard guard(c);
    c->m_bOffscreen = 1;
    c->m_view = view;
    c->m_bViewPercent = 0;
    // The parts of the copy: one filling it, or the print sections each at
    // its place (rows or columns past the copy's size are left out).
    struct Part {
        QelvonBox view;
        SectionBox box;
    };
    std::vector<Part> parts;
    if (sections.empty()) {
        parts.push_back({view, {0, 0, W, H}});
    } else {
        const bool turned = c->m_fRotation == 90 || c->m_fRotation == 270;
        std::vector<std::pair<double, double>> sizes;
        for (const QelvonBox& b : sections) sizes.emplace_back(b.x1 - b.x2, b.y1 - b.y2);
        const std::vector<SectionBox> boxes =
            print_section_layout(sizes, turned ? H : W, c->m_fRotation, nullptr);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].width > 0 && boxes[i].height > 0) parts.push_back({sections[i], boxes[i]});
    }
    const std::int64_t row_bytes = static_cast<std::int64_t>(out.RowBytes());
    // The band holds 32-bit pixels while it is drawn.
    std::int64_t band =
        raster_band_rows(H, std::max<std::int64_t>(row_bytes, W * 4), band_budget(tiff, false));
    bool failed = false;
    std::int64_t r = 0;
    while (r < H && !failed) {
        const std::int64_t rows = std::min(band, H - r);
        const gdi_surface_desc desc{static_cast<int>(W),
                                    static_cast<int>(rows),
                                    static_cast<int>(size.xres),
                                    static_cast<int>(size.yres),
                                    0,
                                    0};
        Band b;
        if (!b.Make(desc, out.m_nBitsPerSample * out.m_nSamples, band_palette)) {
            if (rows > 1) {
                band = rows / 2 + 1 < rows ? rows / 2 + 1 : 1;
                continue;
            }
            log_report(1, "Render: no band of %lld rows can be made", static_cast<long long>(rows));
            failed = true;
            break;
        }
        gdi_dc* dc = b.dc.get();
        bool busy = false;
        if (parts.size() == 1 && parts.front().box.width == W && parts.front().box.height == H) {
            // The whole copy's rectangle placed so that the band shows its
            // rows: every band draws with the one mapping of the whole copy.
            c->m_sizePage = {static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)};
            const gdi_rect whole_box{0, static_cast<int>(-r), static_cast<int>(W), static_cast<int>(H - r)};
            const gdi_rect band_box{0, 0, static_cast<int>(W), static_cast<int>(rows)};
            const int drawn =
                tiff ? c->DrawTiff(dc, whole_box, band_box) : c->DrawCgm(dc, whole_box, band_box, false);
            busy = drawn < 0;
            if (!busy && with_markups) c->DrawMarkups(dc, 0, static_cast<int>(-r), false);
        } else {
            // Print sections: the band starts white, and each section that
            // reaches it is drawn in its own place, clipped to it.
            gdi_bit_blt(dc, 0, 0, static_cast<int>(W), static_cast<int>(rows), nullptr, 0, 0, GDI_WHITENESS);
            for (const Part& p : parts) {
                if (p.box.y >= r + rows || p.box.y + p.box.height <= r) continue;
                const gdi_rect box{static_cast<int>(p.box.x), static_cast<int>(p.box.y - r),
                                   static_cast<int>(p.box.x + p.box.width),
                                   static_cast<int>(p.box.y + p.box.height - r)};
                const gdi_rect part{box.left, std::max(box.top, 0), box.right,
                                    std::min(box.bottom, static_cast<int>(rows))};
                c->m_view = p.view;
                c->m_sizePage = {static_cast<std::int32_t>(p.box.width),
                                 static_cast<std::int32_t>(p.box.height)};
                const int level = gdi_save_dc(dc);
                if (const gdi_obj rgn = gdi_create_rect_rgn(part.left, part.top, part.right, part.bottom)) {
                    gdi_select_clip_rgn(dc, rgn);
                    gdi_set_meta_rgn(dc);
                    gdi_delete_object(rgn);
                }
                const int drawn = tiff ? c->DrawTiff(dc, box, part) : c->DrawCgm(dc, box, part, false);
                busy = drawn < 0;
                if (!busy && with_markups) c->DrawMarkups(dc, box.left, box.top, false);
                if (level) gdi_restore_dc(dc, level);
                if (busy) break;
            }
        }
        if (busy) {
            log_report(1, "Render: the interpreter is busy");
            failed = true;
            break;
        }
        if (b.bits) {
            // The section's rows, top-down, in the output's layout.
            const std::size_t n = std::min(out.RowBytes(), static_cast<std::size_t>(b.stride));
            for (std::int64_t i = 0; i < rows && !failed; ++i, ++r) {
                std::fill(out.Row(), out.Row() + out.RowBytes(), 0);
                std::copy_n(b.bits + i * b.stride, n, out.Row());
                if (!out.WriteRow(pass_format, static_cast<std::uint32_t>(r))) failed = true;
            }
            continue;
        }
        int pw = 0, ph = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &pw, &ph, &stride);
        if (!px || pw != W || ph != rows) {
            failed = true;
            break;
        }
        for (std::int64_t i = 0; i < rows && !failed; ++i, ++r) {
            convert_row(px + i * stride, W, out.m_nBitsPerSample * out.m_nSamples, out.Row(), out.RowBytes());
            if (!out.WriteRow(pass_format, static_cast<std::uint32_t>(r))) failed = true;
        }
    }
    if (!out.Close(pass_format)) failed = true;
    // 9. The second pass.
    if (two_pass) {
        if (!failed) {
            if (g_first_pass_hook) g_first_pass_hook(first);
            set_format(true);
            if (!open_output(out, format, output, size, compression)) {
                failed = true;
            } else {
                bool reopened = false;
                if (!second_pass(out, format, first, H, &reopened)) failed = true;
                if (!out.Close(format)) failed = true;
                if (!reopened) ui_message_box(u"[278] Invalid Tiff file", u"Error", UI_MB_OK);
            }
        }
        output_remove_made(&first_made, first.c_str());
    }
    return failed;
}

bool qelvon_copy_vector(CQelvonCtrl* c, bool tiff, const std::string& output, int format, int dpi,
                        void* markup_tool, int markups) {
    if (format != kCopyPdf && format != kCopySvg) return true;
    if (tiff && !c->m_pTiffView) return true;
    // The pictures: a PDF of a metafile holds every picture as a page, an SVG drawing the one shown.
    // Each is the whole picture, whatever part of it the view shows.
    const std::int32_t shown = c->m_nPicture;
    std::vector<std::int32_t> pictures{shown};
    if (format == kCopyPdf && !tiff && c->m_nPictures > 1) {
        pictures.clear();
        for (std::int32_t n = 1; n <= c->m_nPictures; ++n) pictures.push_back(n);
    }
    std::string why;
    gdi_vector_doc* doc =
        gdi_vector_open(format == kCopyPdf ? GDI_VECTOR_PDF : GDI_VECTOR_SVG, output.c_str(), &why);
    if (!doc) {
        log_report(1, "Render: %s: %s", output.c_str(), why.c_str());
        return true;
    }
    ViewGuard guard(c);
    const QelvonBox saved_extent = c->m_extent;
    const double saved_scale = c->m_dScale;
    const PictureSelector saved_selection = c->m_pictureSel;
    // What a drawing run tells the view of the picture it drew.
    const std::u16string saved_name = c->m_pszPictureName;
    const QelvonBox saved_run_extent = c->m_runExtent, saved_run_window = c->m_runWindow;
    const std::int32_t saved_count = c->m_nPictures;
    const std::string path = cvt_to_utf8(c->m_strFileName);
    bool failed = false;
    for (const std::int32_t n : pictures) {
        // The picture's extent and scale: those of the view's document for the one shown, else
        // the picture's own; a metric picture's page is its size.
        QelvonBox extent = saved_extent;
        double scale = saved_scale;
        int scaling = 0;
        if (!tiff) {
            double scanned[4] = {};
            int found = 0;
            double mm = 0;
            if (cgm_scan_file(path.c_str(), n, scanned, &found, &scaling, &mm, nullptr, nullptr, nullptr,
                              nullptr) != 0 ||
                !found) {
                if (n != shown) continue;
                scaling = 0;
            } else if (n != shown) {
                extent = {scanned[2], scanned[3], scanned[0], scanned[1]};
                scale = mm;
            }
        }
        const RasterSizeIn in = copy_size_in(c, tiff, extent, scale, dpi, kCopyPng);
        RasterSize size;
        if (!raster_copy_size(in, &size) || !(in.width != 0) || !(in.height != 0) || size.width > (1 << 16) ||
            size.height > (1 << 16)) {
            log_report(1, "Render: picture %d has no usable size", static_cast<int>(n));
            failed = true;
            break;
        }
        const gdi_surface_desc desc{static_cast<int>(size.width),
                                    static_cast<int>(size.height),
                                    std::max(1, static_cast<int>(size.xres)),
                                    std::max(1, static_cast<int>(size.yres)),
                                    0,
                                    0};
        // A metric picture's page in points, exactly (its pixels are rounded).
        double width_pt = 0, height_pt = 0;
        if (scaling == 1 && !tiff) {
            width_pt = std::fabs(in.width) * scale / 25.4 * 72;
            height_pt = std::fabs(in.height) * scale / 25.4 * 72;
            const long turn = std::lround(in.rotation) % 360;
            if (turn == 90 || turn == 270 || turn == -90 || turn == -270) std::swap(width_pt, height_pt);
        }
        gdi_dc* dc = gdi_vector_begin_page(doc, &desc, width_pt, height_pt, &why);
        if (!dc) {
            log_report(1, "Render: %s: %s", output.c_str(), why.c_str());
            failed = true;
            break;
        }
        c->m_nPicture = n;
        c->m_extent = extent;
        c->m_dScale = scale;
        if (n != shown) c->m_pictureSel = PictureSelector{};
        c->m_bOffscreen = 1;
        c->m_view = extent;
        c->m_bViewPercent = 0;
        c->m_sizePage = {static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
        const gdi_rect box{0, 0, desc.width, desc.height};
        const int drawn = tiff ? c->DrawTiff(dc, box, box) : c->DrawCgm(dc, box, box, false);
        c->m_nPicture = shown;
        c->m_extent = saved_extent;
        c->m_dScale = saved_scale;
        c->m_pictureSel = saved_selection;
        if (n != shown) {
            c->m_pszPictureName = saved_name;
            c->m_runExtent = saved_run_extent;
            c->m_runWindow = saved_run_window;
            c->m_nPictures = saved_count;
        }
        failed = drawn < 0;
        if (failed) log_report(1, "Render: the interpreter is busy");
        // The markups lie on the picture shown.
        if (!failed && markup_tool && markups > 0 && n == shown) c->DrawMarkups(dc, 0, 0, false);
        if (!gdi_vector_end_page(dc)) failed = true;
        if (failed) break;
    }
    const std::string note = gdi_vector_note(doc);
    if (!note.empty()) log_report(1, "Render: %s: %s", output.c_str(), note.c_str());
    if (!gdi_vector_close(doc, &why)) {
        log_report(1, "Render: %s", why.c_str());
        failed = true;
    }
    return failed;
}
