// The TIFF page view: one open TIFF file shown page by page. It reads the
// tags of the current page, loads the page image into one buffer of padded
// rows (1, 2, 4, 8 bits with a palette, or 24 bits blue, green, red), turns
// it by quarter turns, and paints the part of the page a view window selects
// onto any drawing context of the platform's facade. Pages too large for
// memory are read region by region at each paint (file mode).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

typedef struct tiff TIFF;
class CQuantize;

// The settings that steer the view, as the control's module keeps them.
struct TiffViewSettings {
    int TiffViewMode = 0;      // 1: start in file mode
    int TiffQuantize = 0;      // 1: show a single 24-bit page through a computed palette
    int TiffScrollingOpt = 0;  // 1: the caller asks for the fast flag while scrolling live
    int TiffEnhMono = 0;       // 1: keep thin black lines when shrinking
    int ColorConv = 2;         // 1: show the page in inverted colours
};

// A message for the user ("[265]: Rovik: Tiff PLANARCONFIG_SEPARATE not
// supported"); the control shows it in a message box.
using TiffMessageFn = std::function<void(const std::string& text)>;

// The tags of one page.
struct TiffPageInfo {
    std::uint32_t width = 0;   // ImageWidth, pixels
    std::uint32_t height = 0;  // ImageLength, pixels
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerPixel = 0;
    std::uint16_t planarConfig = 0;
    std::uint16_t photometric = 0;
    std::uint16_t resolutionUnit = 0;
    float xResolution = 0, yResolution = 0;  // pixels per unit; a guess when outside 1 to 600
    std::vector<std::uint32_t> palette;      // colours 0x00BBGGRR (red in the low byte)
    int paletteEntries = 0;                  // 0 for pages shown without a palette
    bool tiled = false;
    int tileWidth = 0, tileLength = 0;  // 0 for strip pages
    bool pageFlag = false;              // NewSubfileType has bit value 2
    int pageCount = 0;                  // directories in the file, set by Open
    bool resolutionGuessed = false;
    std::string software;          // Software, at most 255 characters
    std::string imageDescription;  // ImageDescription (a copy)
    std::string documentName;      // DocumentName (a copy)
    std::uint16_t compression = 0;
    std::uint16_t sampleFormat = 1;
};

// The resolution (pixels per inch) a page of this pixel width was most likely
// scanned at.
void GuessTiffResolution(int pixel_width, float* resolution);

class CTiffView {
public:
    // `scale` receives each page's size of one pixel in millimetres; `dpi` is
    // the screen's pixels per inch for pages without a resolution unit.
    CTiffView(int dpi, double* scale, bool file_mode, const TiffViewSettings& settings = {},
              TiffMessageFn message = nullptr);
    virtual ~CTiffView();
    CTiffView(const CTiffView&) = delete;
    CTiffView& operator=(const CTiffView&) = delete;

    // Opens the file (UTF-8 path) at a rotation of 0, 90, 180 or 270 degrees
    // and reads page 1. 1 success, 0 failure (also for a page 1 whose pixels
    // are missing or damaged, when the page is loaded whole at the open).
    int Open(float rotation, const std::string& path);
    // Reads the tags of `page` (from 1) into `info`, from `tif` or, when null,
    // from the file opened anew. 1 success, 0 failure (with a message for a
    // layout the view cannot show).
    int ReadDirectory(TIFF* tif, int page, TiffPageInfo* info);
    // Loads page columns left to right - 1 and rows top to bottom - 1 (all
    // four 0: the whole page), every step-th row, turned for 90 and 270
    // degrees. 0 success, 1 failure: no memory, or pixels that could not be
    // read (a strip or tile past the end of the file, a damaged one; told
    // through the message function once per page), never a page drawn blank.
    int LoadImage(const std::string& path, int left, int top, int right, int bottom, int step, float rotation,
                  int page);
    // Paints the part of the page that the view window (page pixels, x1, y1,
    // x2, y2 with y growing upward from the bottom row) selects into the
    // target rectangle of `dc`, clipped to `clip` when it differs.
    void Draw(const std::string& path, gdi_dc* dc, float rotation, const double view[4],
              const gdi_rect& target, const gdi_rect& clip, int page, bool fast);
    // Closes the file and frees the image; the next Draw or LoadImage opens it again.
    void Close();
    // After the file was replaced: opens it again and reads the tags of
    // `page` (page 1 when the file has fewer) and the page count into the
    // view's own record; the image is loaded at the next Draw. 1 success, 0
    // failure (the view stays closed).
    int ReadPageAgain(int page);

    static void CopyBitRun(const std::uint8_t* src, std::int64_t src_bit, std::uint8_t* dst,
                           std::int64_t dst_bit, std::int64_t count);
    static int ColormapDepth(int count, const std::uint16_t* red, const std::uint16_t* green,
                             const std::uint16_t* blue);
    int AllocImageBuffer(std::int64_t bytes);
    void FreeImageBuffer();

    // What callers read.
    const TiffPageInfo& PageInfo() const { return m_info; }
    int PageCount() const { return m_info.pageCount; }
    int CurrentPage() const { return m_nCurPage; }
    bool FileMode() const { return m_bFileMode; }
    void SetFileMode(bool on) { m_bFileMode = on; }
    bool ImageLoaded() const { return m_bImageLoaded; }
    bool RotatedCopy() const { return m_bRotated; }
    int BufferBitsPerPixel() const { return m_nBitsPerPixel; }
    int BufferRowBytes() const { return m_nRowBytes; }
    int BufferRows() const { return m_nRows; }
    const std::uint8_t* ImageBuffer() const { return m_pImage; }
    std::int64_t BufferCapacity() const { return m_nCapacity; }
    const CQuantize* Quantizer() const { return m_pQuantize.get(); }
    TiffViewSettings& Settings() { return m_settings; }

private:
    struct Layout;
    TIFF* OpenHandle(const std::string& path);
    bool PageLayout(const TiffPageInfo& info, Layout* out) const;
    void Message(const std::string& text) const;
    // As LoadImage on the open page, also taking every col_step-th column.
    int LoadRegion(int left, int top, int right, int bottom, int step, float rotation, int page,
                   int col_step = 1);
    bool EnsurePage(const std::string& path, int page);
    void PaintBackground(gdi_dc* dc, const gdi_rect& target, bool printer);
    void PaintStraight(gdi_dc* dc, float rotation, const double view[4], const gdi_rect& target, bool printer,
                       bool fast);
    void PaintTurning(gdi_dc* dc, float rotation, const double view[4], const gdi_rect& target, bool printer,
                      bool fast);
    void PaintRegion(gdi_dc* dc, float rotation, const double view[4], const gdi_rect& target, bool printer,
                     int page);
    std::vector<gdi_rgbquad> DrawPalette() const;

    // Members in the order the view keeps them.
    double* m_pScale;
    int m_dpi;
    int m_nCurPage = 0;
    bool m_bImageLoaded = false;
    bool m_bFileMode;
    int m_nBitsPerPixel = 0;
    int m_nRowBytes = 0;
    int m_nRows = 0;
    bool m_bRotated = false;
    bool m_bSystemPages = false;
    bool m_bZeroed = false;  // the image buffer holds only zeros (a block just granted)
    std::int64_t m_nCapacity = 0;
    std::uint8_t* m_pImage = nullptr;
    TIFF* m_tif = nullptr;
    std::unique_ptr<CQuantize> m_pQuantize;
    TiffPageInfo m_info;
    std::string m_path;

    TiffViewSettings m_settings;
    TiffMessageFn m_message;
    // The palette of the loaded image (inverted when ColorConv is 1).
    std::vector<std::uint32_t> m_loadPalette;
    // Buffer width in pixels (columns of the loaded region, or rows of the page when turned).
    int m_nBufferWidth = 0;
    // Set when the last load failed for want of memory.
    bool m_bNoMemory = false;
    // Set when the last load failed because the page's pixels could not be
    // read (a strip or tile missing or damaged); told once per page.
    bool m_bDamaged = false;
    int m_nDamagedPage = 0;
    // The errors libtiff reported on the open handle (counted, never shown).
    int m_nTiffErrors = 0;
    // A page that cannot be shown (its directory or layout refused): only the
    // background is painted for it.
    int m_nReportedPage = 0;
    // The page whose failed paint was last logged (logged once per page).
    int m_nLoggedPage = 0;
    // The quarter turns the buffer was loaded for (0 to 3).
    int m_nLoadedTurn = 0;
};
