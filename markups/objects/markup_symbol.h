// Bitmap symbols (CMarkupSymbolObj), pasted pictures (CMarkupPictureObj) and
// the editor's selection rectangles (CMarkupSelRectObj).
#pragma once

#include <cstdint>
#include <vector>

#include "markups/objects/markup_obj.h"

// A symbol's bitmap as the platform's device-dependent bitmaps describe it:
// rows top first, each `row_bytes` long.
struct MarkupBitmap {
    std::int32_t type = 0;
    std::int32_t width = 0, height = 0;  // pixels, rows
    std::int32_t row_bytes = 0;
    std::uint16_t planes = 1;
    std::uint16_t bits_per_pixel = 1;  // 1, 4, 8, 16, 24 or 32
    std::vector<std::uint8_t> bits;    // height x row_bytes

    bool operator==(const MarkupBitmap&) const = default;
};

class CMarkupSymbolObj : public CMarkupObj {
public:
    CMarkupSymbolObj() = default;
    CMarkupSymbolObj(MarkupPoint at, std::unique_ptr<MarkupBitmap> bitmap);
    // Common fields, transparent, tiled and index; the bitmap stays.
    CMarkupSymbolObj& operator=(const CMarkupSymbolObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;  // with its own copy of the bits
    int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer) override;
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;
    bool HitTest(MarkupHost& host, gdi_point p) override;
    std::vector<gdi_point> GetHotspotPoints(MarkupHost& host, int* kind) override;
    void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                    unsigned keys) override;
    void MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) override;

    std::int32_t transparent = 0;  // white pixels are not drawn
    std::int32_t tiled = 0;
    std::int32_t index = 0;
    std::unique_ptr<MarkupBitmap> bitmap;

    // The image last drawn on a raster context: the bitmap's pixels at the
    // view's quarter turn, in a memory context, with the bitmap they came
    // from; drawn from again while the bitmap and the turn stay the same
    // (markup_symbol_draw.cpp). Not copied with the markup.
    struct Image;
    struct ImageDeleter {
        void operator()(Image* image) const;
    };
    mutable std::unique_ptr<Image, ImageDeleter> drawn_image;
};

// The bytes the symbols' kept images hold together (counted as they are kept; at most 16 MB).
std::size_t MarkupSymbolImagesBytes();

// A picture file the markups made (a picture read from a markup file or the
// clipboard, an enhanced metafile pasted): removed from the disk when the
// last markup showing it (copies in the undo history included) is destroyed,
// so that nothing is left behind when a markup goes or the editor closes.
class MarkupPictureFile {
public:
    explicit MarkupPictureFile(std::u16string path) : path_(std::move(path)) {}
    ~MarkupPictureFile();
    MarkupPictureFile(const MarkupPictureFile&) = delete;
    MarkupPictureFile& operator=(const MarkupPictureFile&) = delete;
    const std::u16string& path() const { return path_; }

private:
    std::u16string path_;
};

// Removes picture files of the markups ("Clp_*.emf") older than
// `max_age_seconds` from `folder`: files left by a session that ended
// without closing its editor.
void MarkupRemoveStalePictureFiles(const std::u16string& folder, long max_age_seconds);

class CMarkupPictureObj : public CMarkupObj {
public:
    CMarkupPictureObj() = default;
    CMarkupPictureObj& operator=(const CMarkupPictureObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;
    int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer) override;
    // A file that cannot be read as a whole picture leaves the white rectangle.
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;

    // Makes `path` the picture's file, owned by the markups (see MarkupPictureFile).
    void OwnFile(const std::u16string& path);

    // The enhanced-metafile file holding the picture.
    std::u16string file_name;
    // Set when the markups made the file: shared by the copies of the markup.
    std::shared_ptr<MarkupPictureFile> owned_file;
};

class CMarkupSelRectObj : public CMarkupObj {
public:
    enum : int { kCopyArea = 0, kPrintSection = 1 };
    CMarkupSelRectObj() = default;
    explicit CMarkupSelRectObj(MarkupPoint at);
    CMarkupSelRectObj& operator=(const CMarkupSelRectObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;
    // XOR drawing, never on a printer: drawn twice it leaves the pixels as they were.
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;
    gdi_point GetHandlePoint(MarkupHost& host, int n) override;
    int GetHandleCount() const override;  // 2 for a print section, 4 for a copy area
    MarkupCursor GetHandleCursor(int n) const override;
    bool HitTest(MarkupHost& host, gdi_point p) override;  // the symbol's
    void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                    unsigned keys) override;
    void MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) override;

    std::int32_t clicks = 0;
    std::int32_t kind = kCopyArea;
};

// Why a symbol bitmap of these sizes cannot be used (a word naming the
// fault), or null: 1, 4, 8, 16, 24 or 32 bits a pixel, one plane, width and
// height 1 to 32,768, rows at least word-aligned and at most 4 bytes a pixel.
const char* MarkupBitmapFault(std::int64_t width, std::int64_t height, std::int64_t row_bytes,
                              std::int64_t planes, std::int64_t bpp);

// The inflated-rectangle hit test of symbols and selection rectangles.
bool MarkupRectHit(MarkupHost& host, const CMarkupObj& m, gdi_point p);

// The whole file of a picture markup when it holds a readable enhanced
// metafile, every record checked.
bool MarkupReadWholePicture(const std::u16string& name, std::vector<std::uint8_t>* bytes);

// A symbol bitmap as a device-independent bitmap the drawing context takes:
// rows top first (a negative height), padded to 4 bytes at every depth, 16-bit
// rows widened to 24 bits, and a palette for 1 bit (black, white), 4 bits
// (the 16 standard colours) and 8 bits (a grey ramp).
struct MarkupDib {
    int width = 0, height = 0, bit_count = 0;
    std::int64_t row_bytes = 0;
    std::vector<std::uint8_t> bits;
    std::vector<gdi_rgbquad> palette;
};
// False for a bitmap that cannot be described (no size, an unknown depth,
// rows shorter than its pixels or bits missing).
bool MarkupBitmapToDib(const MarkupBitmap& bitmap, MarkupDib* out);
