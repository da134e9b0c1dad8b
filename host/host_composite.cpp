// The composite window and its export.
#include "host/host_composite.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/shell/shell_save_target.h"
#include "control/tiffview/tiff_quantize.h"
#include "converter/vexline.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_frame.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/shell/shell_temp.h"
#include "platform/ui/ui_message.h"

namespace {

// Process-wide band limit in pixels, shared by all writers; zero or less means band_limit()
// derives one from the screen.
std::int64_t g_band_limit = 0;
// When set, this stands in for the Save As dialog in OnFileSaveAs().
CCompositeView::save_chooser g_chooser = nullptr;

// The seconds of the clock as the names' unique part.
std::string seconds_text() {
    return std::to_string(static_cast<std::uint64_t>(std::time(nullptr)) % 4294967295u);
}

// A new empty file "<private temporary folder>/<prefix><seconds>_XXXXXX<suffix>",
// created exclusively (mode 0600); the open descriptor in *fd when asked.
std::string make_temp_file(const char* prefix, const char* suffix, int* fd_out = nullptr) {
    std::string folder;
    if (shell_private_temp_folder(&folder) != 0 || folder.empty()) return {};
    if (folder.back() != '/') folder += '/';
    std::string pattern = folder + prefix + seconds_text() + "_XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps rewrites the XXXXXX in place, so it needs a writable, zero-terminated buffer, and
    // it takes the suffix length to find where the six characters end.
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) return {};
    if (fd_out)
        *fd_out = fd;
    else
        ::close(fd);
    return name.data();
}

// The largest band in pixels: four times the primary screen's area, for example 4 * 1920 * 1080 =
// 8,294,400. With no screen, 1024 x 768 is used, which gives 3,145,728.
std::int64_t band_limit() {
    if (g_band_limit > 0) return g_band_limit;
    std::int64_t w = 1024, h = 768;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        w = std::max<std::int64_t>(1, s->size().width());
        h = std::max<std::int64_t>(1, s->size().height());
    }
    return 4 * w * h;
}

bool extension_is_cgm(const std::string& path) {
    const std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.cgm/file" has no extension. SaveTo()
    // writes whatever is not CGM as a TIFF.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "cgm";
}

}  // namespace

// ---- pictures and layout ----

double composite_description_scale(const std::u16string& description) {
    // The first 512 characters: an empty or named first string, then the picture's name.
    const std::u16string text = description.substr(0, 512);
    const std::size_t first = text.find(u'\0');
    if (first == std::u16string::npos) return 0;
    std::u16string second = text.substr(first + 1);
    const std::size_t end = second.find(u'\0');
    if (end != std::u16string::npos) second.resize(end);
    const std::string narrow = cvt_to_utf8(second);
    char word[64] = {};
    double value = 0;
    // The width 63 leaves room for the terminating zero in word[64]; both the word and the number
    // must be read.
    if (std::sscanf(narrow.c_str(), "%63s %lf", word, &value) != 2) return 0;
    if (std::strcmp(word, "scale") != 0 || !std::isfinite(value) || value <= 0) return 0;
    return value;
}

// Treats the scale as millimetres per unit: at 25.4 mm to the inch, a scale of 0.1 gives 254 dpi.
// The negated comparison also catches NaN, and a scale so tiny that the division overflows falls
// back to 96 as well.
double composite_resolution(double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) return 96.0;
    const double dpi = 25.4 / scale;
    return std::isfinite(dpi) && dpi > 0 ? dpi : 96.0;
}

// Reads only the header's data, not the drawing records. On failure *out is left untouched, so
// callers simply drop the picture.
bool composite_read_picture(const std::string& path, composite_picture* out) {
    EmfReader reader;
    const int st = emf_reader_open_file(&reader, path.c_str());
    // The header is copied out before the reader is closed, and the close runs whether or not the
    // open succeeded; only then is the status looked at.
    const EmfHeader h = reader.header;
    emf_reader_close(&reader);
    if (st != EMF_OK) return false;
    // The bounds are inclusive, hence the + 1: left 0 and right 799 make a width of 800. The
    // 64-bit arithmetic keeps extreme bounds from overflowing before the range check.
    const std::int64_t w = std::int64_t{h.bounds.right} - h.bounds.left + 1,
                       ht = std::int64_t{h.bounds.bottom} - h.bounds.top + 1;
    if (w <= 0 || ht <= 0 || w > INT32_MAX || ht > INT32_MAX) return false;
    out->path = path;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(ht);
    out->scale = composite_description_scale(h.description);
    return true;
}

// Places the pictures end to end without gaps, each scaled to the common extent across the row
// with its aspect ratio kept. In landscape with extent 600, an 800 x 400 picture takes x 0 to 1200
// and a 300 x 600 one follows from 1200 to 1500. There is one box per picture, in the same order.
std::vector<host_rect> composite_layout(const std::vector<composite_picture>& pictures, int extent,
                                        bool landscape) {
    std::vector<host_rect> out;
    std::int64_t at = 0;
    for (const composite_picture& p : pictures) {
        const std::int64_t along = landscape ? std::int64_t{p.width} * extent / std::max(1, p.height)
                                             : std::int64_t{p.height} * extent / std::max(1, p.width);
        // Positions are capped at INT32_MAX so that the casts below stay in range; pictures past
        // the cap get empty boxes, which DrawPictures() skips.
        const std::int64_t next = std::min<std::int64_t>(at + along, INT32_MAX);
        const int a = static_cast<int>(at), b = static_cast<int>(next);
        out.push_back(landscape ? host_rect{a, 0, b, extent} : host_rect{0, a, extent, b});
        at = next;
    }
    return out;
}

// Shared by painting, TIFF bands and CGM recording. The offsets shift the whole layout, so a
// caller sees a window onto it: a scroll position on screen, the band's start in an export.
// Headers are read again on each call, so the files must stay in place while they are listed.
void DrawPictures(gdi_dc* dc, const std::vector<std::string>& paths, int extent, bool landscape, int offset_x,
                  int offset_y) {
    std::vector<composite_picture> pictures;
    for (const std::string& p : paths) {
        composite_picture c;
        // Unreadable files are dropped before the layout, so they take up no space and index i
        // means the same picture in both vectors.
        if (composite_read_picture(p, &c)) pictures.push_back(c);
    }
    const std::vector<host_rect> boxes = composite_layout(pictures, extent, landscape);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const host_rect& r = boxes[i];
        if (r.right <= r.left || r.bottom <= r.top) continue;
        const gdi_rect to{r.left - offset_x, r.top - offset_y, r.right - offset_x, r.bottom - offset_y};
        gdi_select_clip_rgn(dc, 0);
        std::string message;
        // A picture that fails to play is only logged; its box keeps its place and the remaining
        // pictures are still drawn.
        if (!gdi_play_enh_metafile_file(dc, pictures[i].path.c_str(), &message, &to))
            log_report(1, "lumbrelpro: composite picture %s: %s\n", pictures[i].path.c_str(),
                       message.c_str());
    }
}

// ---- the raster export ----

RasterWriter::~RasterWriter() {
    Close();
}

void RasterWriter::set_band_limit(std::int64_t pixels) {
    g_band_limit = pixels;
}

// Opens an 8-bit RGB, LZW-compressed file whose interleaved samples match the three bytes per
// pixel of row. An earlier file is closed first, so one writer can be used again.
bool RasterWriter::OpenTiff(const std::string& path, float x_resolution, float y_resolution, int width,
                            int height) {
    Close();
    if (width <= 0 || height <= 0) return false;
    tif_ = TIFFOpen(path.c_str(), "w");
    if (!tif_) return false;
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif_, TIFFTAG_XRESOLUTION, x_resolution);
    TIFFSetField(tif_, TIFFTAG_YRESOLUTION, y_resolution);
    TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The default strip size is worked out from the length of a scanline, so width, sample count,
    // bit depth and planar layout must be set before this call.
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
    row.assign(static_cast<std::size_t>(width) * 3, 0xFF);
    return true;
}

// Rows have to be written in ascending order, because libtiff cannot go back to an earlier row
// within a compressed strip. Without an open file the result is false.
bool RasterWriter::WriteRow(int number) {
    return tif_ && TIFFWriteScanline(tif_, row.data(), static_cast<std::uint32_t>(number), 0) == 1;
}

bool RasterWriter::Close() {
    if (!tif_) return true;
    // TIFFClose returns nothing, so the flush before it is what reports a failure to write the
    // last buffered data.
    const bool ok = TIFFFlush(tif_) == 1;
    TIFFClose(tif_);
    tif_ = nullptr;
    row.clear();
    return ok;
}

// Returns 1 on success and 0 on failure, with the text in *reason when given. The composite is
// drawn in bands so that no bitmap of its full size is needed; a landscape composite is turned a
// quarter, so its length runs down the rows of the TIFF.
int RasterWriter::ExportComposite(const std::vector<std::string>& paths, const std::string& path,
                                  bool landscape, std::string* reason) {
    std::string why;
    auto fail = [&](const std::string& text) {
        if (reason) *reason = text;
        return 0;
    };
    // First pass: the picture that reaches farthest across the band direction sets the
    // common height (width) and the resolution.
    std::vector<composite_picture> pictures;
    const composite_picture* deciding = nullptr;
    for (const std::string& p : paths) {
        composite_picture c;
        if (composite_read_picture(p, &c)) pictures.push_back(c);
    }
    // A separate loop, since deciding points into the vector and a later push_back could move its
    // elements. The strict comparison lets the first of equally large pictures decide.
    for (const composite_picture& c : pictures)
        if (!deciding || (landscape ? c.height > deciding->height : c.width > deciding->width)) deciding = &c;
    if (!deciding) return fail("there is no picture to save");
    const int common = landscape ? deciding->height : deciding->width;
    const float dpi = static_cast<float>(composite_resolution(deciding->scale));
    // Second pass: the composite's size.
    const std::vector<host_rect> boxes = composite_layout(pictures, common, landscape);
    // The vector cannot be empty here: deciding was found, and the layout returns one box per
    // picture.
    const int length = landscape ? boxes.back().right : boxes.back().bottom;
    const int width = landscape ? length : common, height = landscape ? common : length;
    if (width <= 0 || height <= 0) return fail("the composite has no size");
    // The band: halved along the pictures' direction until it fits and can be made.
    int bw = width, bh = height;
    auto halve = [&] { (landscape ? bw : bh) /= 2; };
    while (bw > 0 && bh > 0 && std::int64_t{bw} * bh > band_limit()) halve();
    gdi_dc* band = nullptr;
    while (bw > 0 && bh > 0) {
        // The surface is one pixel larger each way than the band. The copy below takes only bw by
        // bh, so the extra column and row never reach the file.
        gdi_surface_desc d{bw + 1, bh + 1, 96, 96, 0, 0};
        if ((band = gdi_create_image_dc(&d))) break;
        halve();
    }
    if (!band) return fail("no band bitmap can be made");
    // Bands advance along the pictures' direction, and after the turn one band column is one
    // output row, so this is also the number of output rows a full band yields.
    const int band_length = landscape ? bw : bh;
    // A landscape composite of 3000 x 600 becomes an image 600 pixels wide with 3000 rows.
    const int out_w = landscape ? height : width, out_h = landscape ? width : height;
    const bool saved = save_through(
        path,
        [&](const std::string& work) {
            if (!OpenTiff(work, dpi, dpi, out_w, out_h)) {
                why = "the TIFF file cannot be opened";
                return false;
            }
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(bw) * bh * 4);
            int next_row = 0;
            for (int pos = 0; pos < length; pos += band_length) {
                // The last band may be shorter; only its first cur rows are written, and the rest
                // of the bitmap is ignored.
                const int cur = std::min(band_length, length - pos);
                gdi_select_clip_rgn(band, 0);
                const gdi_rect all{0, 0, bw + 1, bh + 1};
                // The same surface serves every band, so it must be whitened again or the previous
                // band would show through wherever no picture covers it.
                gdi_fill_rect(band, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
                DrawPictures(band, paths, common, landscape, landscape ? pos : 0, landscape ? 0 : pos);
                int pw = 0, ph = 0, stride = 0;
                const std::uint32_t* px = gdi_dc_pixels(band, &pw, &ph, &stride);
                if (!px || pw < bw || ph < bh) {
                    why = "the band's pixels cannot be read";
                    return false;
                }
                // stride counts 32-bit pixels and can exceed bw, so the rows are copied one by one
                // into a buffer without gaps, which is the form the code below and the turn work
                // on.
                for (int y = 0; y < bh; ++y)
                    std::memcpy(packed.data() + static_cast<std::size_t>(y) * bw * 4,
                                px + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(bw) * 4);
                const std::uint8_t* rows = packed.data();
                std::uint8_t* turned = nullptr;
                std::int64_t row_stride = std::int64_t{bw} * 4;
                if (landscape) {
                    // Clockwise: the band's columns become the image's rows.
                    turned = RotateDibBy90(bw, bh, 32, packed.data(), 1, false);
                    if (!turned) {
                        why = "no memory is left to turn a band";
                        return false;
                    }
                    rows = turned;
                    // After the turn a row holds bh pixels, so both the stride and the line length
                    // change from bw to bh.
                    row_stride = DibRowBytes(32, bh) + DibRowPadding(32, bh);
                }
                const int line = landscape ? bh : bw;
                for (int r = 0; r < cur && next_row < out_h; ++r) {
                    const std::uint8_t* src = rows + r * row_stride;
                    for (int x = 0; x < line && x < out_w; ++x) {
                        // The pixels lie in memory as blue, green, red and an unused byte, while
                        // the TIFF wants red first, so the outer two are swapped.
                        row[3 * x] = src[4 * x + 2];
                        row[3 * x + 1] = src[4 * x + 1];
                        row[3 * x + 2] = src[4 * x];
                    }
                    if (!WriteRow(next_row++)) {
                        std::free(turned);
                        why = "a row could not be written";
                        return false;
                    }
                }
                // The turned copy belongs to this loop and is released for each band; in portrait
                // it is null, for which free does nothing.
                std::free(turned);
            }
            // Closed inside the callback so that a failed flush still counts as a failed save.
            if (!Close()) {
                why = "the TIFF file could not be completed";
                return false;
            }
            return true;
        },
        &why);
    // Closes a file that a failing callback left open; after a success tif_ is already null and
    // this does nothing.
    Close();
    gdi_delete_dc(band);
    if (!saved) return fail(why.empty() ? "the file could not be saved" : why);
    return 1;
}

// ---- the view ----

void CCompositeView::set_save_chooser(save_chooser chooser) {
    g_chooser = chooser;
}

CCompositeView::CCompositeView(CMainFrame* frame, QWidget* parent)
    : QAbstractScrollArea(parent), frame_(frame) {
    setObjectName(QStringLiteral("CompositeView"));
    // paintEvent() covers the whole viewport itself, so a background fill beforehand would be
    // wasted.
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    // The view's own commands, also on its context menu.
    const struct {
        const char* text;
        int id;
    } commands[] = {
        {"Paste\tCtrl+V", ID_EDIT_PASTE}, {"Undo\tCtrl+Z", ID_EDIT_UNDO}, {"Save As...", ID_FILE_SAVE_AS}};
    for (const auto& c : commands) {
        // Only the part before the tab becomes the menu text: "Paste\tCtrl+V" shows as "Paste".
        // The keys themselves are handled in keyPressEvent().
        auto* act = new QAction(QString::fromLatin1(c.text).section('\t', 0, 0), this);
        const int id = c.id;
        QObject::connect(act, &QAction::triggered, this, [this, id] {
            if (id == ID_EDIT_PASTE) OnEditPaste();
            if (id == ID_EDIT_UNDO) OnEditUndo();
            if (id == ID_FILE_SAVE_AS) OnFileSaveAs();
        });
        addAction(act);
    }
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Removes every file the view was ever given, including those whose picture was undone.
CCompositeView::~CCompositeView() {
    for (const std::string& f : owned_) std::remove(f.c_str());
}

// Without a frame or an application the layout is portrait.
bool CCompositeView::landscape() const {
    CFennickApp* app = frame_ ? frame_->app() : nullptr;
    return app && app->orientation == 1;
}

// The view takes over the file at path and deletes it when it is destroyed, so callers must not
// pass a file that has to survive. A path added twice is shown twice but owned once.
void CCompositeView::AddPicture(const std::string& path) {
    pictures_.push_back(path);
    if (std::find(owned_.begin(), owned_.end(), path) == owned_.end()) owned_.push_back(path);
    undo_.push_back(1);
    RecalcSizes();
    viewport()->update();
}

void CCompositeView::OnEditUndo() {
    if (undo_.empty()) return;
    // An entry of 1 stands for an added picture. The entry is popped at the end even when there
    // was no picture to take back.
    if (undo_.back() == 1 && !pictures_.empty()) {
        // The file stays until the window closes.
        pictures_.pop_back();
        RecalcSizes();
        viewport()->update();
    }
    undo_.pop_back();
}

void CCompositeView::OnEditPaste() {
    QClipboard* clip = QGuiApplication::clipboard();
    const QMimeData* data = clip ? clip->mimeData() : nullptr;
    if (!data) return;
    QString type;
    for (const char* t : {"image/x-emf", "image/emf"})
        if (type.isEmpty() && data->hasFormat(QString::fromLatin1(t))) type = QString::fromLatin1(t);
    if (type.isEmpty()) return;  // no enhanced metafile on the clipboard
    const QByteArray bytes = data->data(type);
    // The whole metafile must read: a damaged one is refused before it is kept.
    EmfReader reader;
    bool good = emf_reader_open_memory(&reader, bytes.constData(),
                                       static_cast<std::uint64_t>(bytes.size())) == EMF_OK;
    // Opening alone does not go through all the records; the walk does, and a negative result
    // means a damaged metafile.
    if (good) good = emf_reader_walk(&reader) >= 0;
    emf_reader_close(&reader);
    if (!good) {
        ui_message_box(u"Unable to Open Clipboard EMF file\nplease try again", kHostAppName, UI_MB_OK);
        return;
    }
    int fd = -1;
    const std::string path = make_temp_file("Clp", ".emf", &fd);
    bool written = false;
    if (!path.empty()) {
        written = save_write_all(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // fsync and close stand to the left of && so that they run even after a failed write;
        // otherwise the descriptor would leak.
        written = ::fsync(fd) == 0 && written;
        written = ::close(fd) == 0 && written;
        if (!written) std::remove(path.c_str());
    }
    if (!written) {
        ui_message_box(u"Unable to Copy Clipboard EMF file,\nCheck disk space", kHostAppName, UI_MB_OK);
        return;
    }
    AddPicture(path);
}

void CCompositeView::OnFileSaveAs() {
    const std::u16string default_name = cvt_to_utf16("Comp" + seconds_text());
    std::u16string chosen;
    if (g_chooser) {
        chosen = g_chooser(default_name);
    } else {
        QFileDialog dlg(this, QStringLiteral("Save As"), QString::fromStdU16String(default_name));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("tif"));
        const QStringList filters = {QStringLiteral("Files (*.cgm *.tif *.tiff)"),
                                     QStringLiteral("CGM Files (*.cgm)"),
                                     QStringLiteral("TIFF Files (*.tif *.tiff)")};
        dlg.setNameFilters(filters);
        dlg.selectNameFilter(filters[2]);
        if (ui_run_dialog(&dlg) == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            chosen = dlg.selectedFiles().front().toStdU16String();
    }
    // An empty name means the choice was cancelled; save_path then keeps its earlier value.
    if (chosen.empty()) return;
    save_path = cvt_to_utf8(chosen);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SaveTo(save_path);
    QApplication::restoreOverrideCursor();
}

// The two formats differ in size as well as in type: CGM takes the common extent from the current
// viewport, TIFF from the largest picture. A failure is shown to the user here, so callers need no
// message of their own.
bool CCompositeView::SaveTo(const std::string& path) {
    std::string reason;
    bool ok;
    if (extension_is_cgm(path)) {
        // The pictures as the window lays them, recorded into a metafile and converted.
        const std::string emf_path = make_temp_file("Comp", ".emf");
        gdi_dc* emf = emf_path.empty()
                          ? nullptr
                          : gdi_create_enh_metafile(nullptr, emf_path.c_str(), nullptr, nullptr, 0);
        if (!emf) {
            if (!emf_path.empty()) std::remove(emf_path.c_str());
            ui_message_box(u"[135]: Unable to Create EMF File", kHostAppName, UI_MB_OK);
            return false;
        }
        const QSize client = viewport()->size();
        // The offsets are zero whatever the scroll position, so the whole composite is recorded
        // and not just the visible part.
        DrawPictures(emf, pictures_, landscape() ? client.height() : client.width(), landscape(), 0, 0);
        // The recording must be closed before the conversion, which reads the metafile back by its
        // name.
        ok = gdi_close_enh_metafile(emf, nullptr) != 0;
        if (!ok) reason = "the metafile could not be written";
        if (ok) {
            ok = save_through(
                path,
                [&](const std::string& work) {
                    VexlineOptions o;
                    o.output_path = work;  // UTF-8
                    o.option_bits = VEXLINE_OPT_FONT_OUTLINES;
                    o.metric = 0;
                    o.profile = 4;
                    o.version4 = 1;
                    o.background = 0xFFFFFF;
                    o.source = "Composite";
                    o.pattern_scale = 3.0f;
                    o.screen_resolution = 0;
                    if (vexline_convert_file(emf_path.c_str(), o) != 0) return true;
                    reason = vexline_last_failure().message;
                    return false;
                },
                &reason);
        }
        // The intermediate metafile is removed whether or not the conversion succeeded.
        std::remove(emf_path.c_str());
    } else {
        RasterWriter writer;
        ok = writer.ExportComposite(pictures_, path, landscape(), &reason) != 0;
    }
    if (!ok) {
        ui_message_box(u"Unable to save " + cvt_to_utf16(path) + u": " + cvt_to_utf16(reason), u"Save As",
                       UI_MB_OK);
        return false;
    }
    return true;
}

void CCompositeView::RecalcSizes() {
    // Changing a range can show or hide a scroll bar, which resizes the viewport and leads back
    // here through resizeEvent(); the flag cuts that loop.
    if (sizing_) return;
    sizing_ = true;
    const QSize client = viewport()->size();
    std::vector<composite_picture> pictures;
    for (const std::string& p : pictures_) {
        composite_picture c;
        if (composite_read_picture(p, &c)) pictures.push_back(c);
    }
    const bool land = landscape();
    const std::vector<host_rect> boxes =
        composite_layout(pictures, land ? client.height() : client.width(), land);
    const int total = boxes.empty() ? 0 : (land ? boxes.back().right : boxes.back().bottom);
    // Only the direction the pictures run in can scroll, as the other always fits the viewport. A
    // landscape total of 1500 in a client width of 800 gives a range of 0 to 700.
    horizontalScrollBar()->setRange(0, land ? std::max(0, total - client.width()) : 0);
    verticalScrollBar()->setRange(0, land ? 0 : std::max(0, total - client.height()));
    horizontalScrollBar()->setPageStep(std::max(1, client.width()));
    verticalScrollBar()->setPageStep(std::max(1, client.height()));
    sizing_ = false;
}

void CCompositeView::paintEvent(QPaintEvent*) {
    const QSize client = viewport()->size();
    if (client.isEmpty()) return;
    gdi_surface_desc d{client.width(), client.height(), 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    QPainter painter(viewport());
    if (!dc) {
        painter.fillRect(viewport()->rect(), Qt::white);
        return;
    }
    const bool land = landscape();
    DrawPictures(dc, pictures_, land ? client.height() : client.width(), land, horizontalScrollBar()->value(),
                 verticalScrollBar()->value());
    int w = 0, h = 0, stride = 0;
    if (const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride)) {
        // The QImage only wraps the surface's pixels without copying them, so it must be drawn
        // before gdi_delete_dc() below. Its stride is in bytes, hence the factor 4.
        const QImage image(reinterpret_cast<const uchar*>(px), w, h, static_cast<qsizetype>(stride) * 4,
                           QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
    }
    gdi_delete_dc(dc);
}

void CCompositeView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (!sizing_ && !viewport()->size().isEmpty()) RecalcSizes();
}

void CCompositeView::scrollContentsBy(int, int) {
    // The offsets are read from the scroll bars while painting, so a repaint is all that scrolling
    // needs.
    viewport()->update();
}

void CCompositeView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste))
        OnEditPaste();
    else if (event->matches(QKeySequence::Undo))
        OnEditUndo();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

// ---- the frame ----

CCompositeFrame::CCompositeFrame(CMainFrame* main) : main_(main) {
    // Closing the window deletes the frame, and with it the view and its temporary files.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CompositeFrame"));
    setWindowTitle(QStringLiteral("Composite"));
    view_ = new CCompositeView(main, this);
    setWidget(view_);
    // The main frame holds plain pointers to this window and its view; the destructor takes them
    // back, so the main frame must outlive this one.
    main_->composite_frame = this;
    main_->composite_view = view_;
}

CCompositeFrame::~CCompositeFrame() {
    // The view deletes its files.
    QWidget* view = widget();
    // Detached before the delete so that the frame no longer refers to a view that is gone.
    setWidget(nullptr);
    delete view;
    // The pointers are cleared only if they still name this frame; a composite window registered
    // later keeps its own.
    if (main_->composite_frame == this) {
        main_->composite_frame = nullptr;
        main_->composite_view = nullptr;
    }
}
