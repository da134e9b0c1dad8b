// CAppendMarkups: the markups of an editor appended to a CGM document's
// picture shown as the layer "markups".
#include "control/save/append/append_markups.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "cgmwriter/cgmlib.h"
#include "markups/editor/markup_tool.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

const char16_t* const kAppendMarker = u"\"Appended by Rovik\"";

namespace {

// The writer statuses that mean nothing was lost.
bool status_ok(int s) {
    return s == CGMLIB_OK || s == CGMLIB_REDUNDANT || s == CGMLIB_PROFILE;
}

// Counts the failed writes of one run (the writer reports every failed
// element here), and the values it could not hold: those it would write cut
// to their low bits.
thread_local int g_failed = 0;
thread_local int g_overflow = 0;
void count_failure(cgmlib_context*, const char*, int status) {
    if (status == CGMLIB_WRITE || status == CGMLIB_NO_MEMORY || status == CGMLIB_SEEK) ++g_failed;
    if (status == CGMLIB_OVERFLOW) ++g_overflow;
}

class HookScope {
public:
    HookScope() : old_(cgmlib_set_error_hook(count_failure)) { g_failed = g_overflow = 0; }
    ~HookScope() { cgmlib_set_error_hook(old_); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    cgmlib_error_hook old_;
};

// A new empty file beside `path` in its folder, made exclusively (0600); its
// path, or empty when none can be made.
std::string exclusive_file_beside(const std::string& path) {
    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

}  // namespace

std::string AppendLayerName() {
    std::string name;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) name = pw->pw_name;
    if (name.empty())
        if (const char* user = std::getenv("USER")) name = user;
    if (name.size() > 512) name.resize(512);
    return name;
}

std::vector<CgmCopyMarkup> CgmCopyMarkupsOf(CMarkupTool& tool, std::vector<CgmCopyBitmap>* bitmaps) {
    std::vector<CgmCopyMarkup> out;
    bitmaps->clear();
    bitmaps->reserve(tool.markups.size());
    for (const auto& m : tool.markups) {
        if (!m) continue;
        CgmCopyMarkup r;
        if (auto* t = dynamic_cast<CMarkupTextObj*>(m.get())) {
            r.kind = CgmCopyMarkup::kText;
            r.face = t->font.Face();
            r.weight = t->font.weight;
            r.italic = t->font.italic != 0;
            r.font_index = &t->font_index;
        } else if (auto* d = dynamic_cast<CMarkupMeasurementObj*>(m.get())) {
            r.kind = CgmCopyMarkup::kText;
            r.face = d->font.Face();
            r.weight = d->font.weight;
            r.italic = d->font.italic != 0;
            r.font_index = &d->font_index;
        } else if (auto* s = dynamic_cast<CMarkupSymbolObj*>(m.get()); s && s->tiled && s->bitmap) {
            r.kind = CgmCopyMarkup::kSymbol;
            r.symbol = s->index;
            CgmCopyBitmap b;
            b.width = s->bitmap->width;
            b.height = s->bitmap->height;
            b.bits_per_pixel = s->bitmap->bits_per_pixel;
            b.row_bytes = s->bitmap->row_bytes;
            b.bits = s->bitmap->bits.data();
            b.size = s->bitmap->bits.size();
            bitmaps->push_back(b);
            r.bitmap = &bitmaps->back();
        } else {
            continue;
        }
        out.push_back(std::move(r));
    }
    return out;
}

CAppendMarkups::~CAppendMarkups() {
    gen_lib_free(context_);
}

int CAppendMarkups::Append(MarkupHost& host, const std::u16string& source, const std::u16string& output,
                           CMarkupTool& tool, std::u16string* message) {
    auto fail = [&](const std::u16string& text) {
        if (message) *message = text;
        log_report(1, "Append markups: %s", cvt_to_utf8(text).c_str());
        return 1;
    };
    if (source.empty() || output.empty()) return fail(u"no document to append the markups to");
    gen_lib_free(std::exchange(context_, nullptr));
    // 1. Version: 4 once there is a markup (application structures).
    const int version = tool.markups.empty() ? 3 : 4;
    // 2. Description: the marker added once.
    const std::u16string description = host.Description();
    const bool new_description = description.find(kAppendMarker) == std::u16string::npos;
    const std::u16string described = description + kAppendMarker;
    // 3. Extent: every markup with half its line width inside, each axis
    // keeping its direction (first corner a, second corner b); the writer
    // holds it to what the source's VDC type holds.
    double e[4];
    host.Extent(e);
    double xa = e[2], ya = e[3], xb = e[0], yb = e[1];
    const double mm = host.MmPerUnit() > 0 ? host.MmPerUnit() : 1.0;
    for (const auto& m : tool.markups) {
        if (!m) continue;
        const double h = m->line_width / 5.0 / mm * 0.5;
        const double xl = std::min(m->x0, m->x1) - h, xh = std::max(m->x0, m->x1) + h;
        const double yl = std::min(m->y0, m->y1) - h, yh = std::max(m->y0, m->y1) + h;
        if (!std::isfinite(xl) || !std::isfinite(xh) || !std::isfinite(yl) || !std::isfinite(yh)) continue;
        if (xb > xa) {
            xa = std::min(xa, xl), xb = std::max(xb, xh);
        } else {
            xa = std::max(xa, xh), xb = std::min(xb, xl);
        }
        if (yb > ya) {
            ya = std::min(ya, yl), yb = std::max(yb, yh);
        } else {
            ya = std::max(ya, yh), yb = std::min(yb, yl);
        }
    }
    double extent[4] = {xa, ya, xb, yb};
    // 4. The output: a new file in the document's folder when the document
    // itself is replaced, renamed over it only after a whole write.
    const std::string source8 = cvt_to_utf8(source);
    const bool in_place = output == source;
    std::string target = cvt_to_utf8(output);
    if (in_place) {
        target = exclusive_file_beside(source8);
        if (target.empty())
            return fail(u"[216]: Unable to write the markups into " + source +
                        u": no file can be made in its folder");
    }
    auto drop_target = [&] {
        if (in_place) ::unlink(target.c_str());
    };
    // 5. The writer.
    context_ = gen_lib_init(version, "PIP", 0);
    if (!context_) {
        drop_target();
        return fail(u"no memory for the CGM writer");
    }
    cgmlib_context* c = context_;
    // 6. Fonts: the document's, then the markups' (at most 256 in all).
    std::vector<std::u16string> fonts = host.FontNames();
    std::vector<CgmCopyBitmap> bitmaps;
    const std::vector<CgmCopyMarkup> copies = CgmCopyMarkupsOf(tool, &bitmaps);
    CCopyToCgm::BuildFontList(copies, &fonts);
    std::vector<const char16_t*> font_names;
    for (const std::u16string& f : fonts) font_names.push_back(f.c_str());
    // 7. Open for appending.
    HookScope hook;
    double found[4] = {};
    int vdc_type = 0, vdc_precision[2] = {}, charset_type = 0;
    double metric = 0;
    // The markups belong to the picture shown.
    const int picture = std::max(1, host.PictureNumber());
    const int opened = open_metafile_for_append_ex(
        c, source8.c_str(), target.c_str(), picture, found, &vdc_type, vdc_precision, &charset_type, 1,
        version, new_description ? 1 : 0, described.c_str(), 1, static_cast<int>(font_names.size()),
        font_names.data(), 1, extent, &metric, CGMLIB_FLOAT32);
    if (opened != CGMLIB_OK) {
        gen_lib_free(std::exchange(context_, nullptr));
        drop_target();
        return fail(u"[216]: Unable to append the markups to " + source + u" (writer status " +
                    cvt_to_utf16(std::to_string(opened)) + u")");
    }
    // The extent as written, held to the source's VDC range. Markups beyond
    // that range are written in the widest VDC precision the profile takes,
    // so that they are clipped at the extent rather than cut to the low bits
    // of a 16-bit value (the source's precision is put back at the close).
    int bad = 0;
    auto check = [&](int s) {
        if (!status_ok(s)) ++bad;
    };
    double low = 0, high = 0;
    if (vdc_value_range(c, &low, &high) == CGMLIB_OK) {
        bool beyond = false;
        for (double& v : extent) {
            beyond = beyond || v < low || v > high;
            v = std::clamp(v, low, high);
        }
        const cgmlib_encoding& e = c->encoding;
        if (beyond && e.vdc_kind == 0 && e.vdc_integer_bits < 32)
            check(vdc_integer_precision(c, 32));
        else if (beyond && e.vdc_kind == 1 && e.vdc_real_form == 1 && e.vdc_real_widths[0] == 16)
            check(vdc_real_precision(c, 0, 9, 23));
    }
    // Texts go out in the form the writer made active at the end of the
    // copied picture (16-bit units under a 16-bit character set).
    const int text16 = c->text_utf16_active || charset_type == 3 ? 1 : 0;
    // 8. Absolute widths, direct colour.
    check(edge_width_specification_mode(c, 0));
    check(line_width_specification_mode(c, 0));
    check(interior_style_specification_mode(c, 0));
    check(color_selection_mode(c, 1));
    // 9. The symbols' patterns.
    CCopyToCgm::WriteSymbolBitmaps(copies, c);
    // 10. The clip rectangle over the whole extent and clipping on, whatever
    // the copied body left in force.
    check(clip_rectangle(c, extent[0], extent[1], extent[2], extent[3]));
    check(clip_indicator(c, 1));
    // 11. The layer.
    // Names in the form the source's strings have (16-bit units in a 16-bit source).
    const CgmWriterString id(c, CgmWriterString::kName, std::u16string_view(u"markups")),
        type(c, CgmWriterString::kName, std::u16string_view(u"layer")),
        layer(c, CgmWriterString::kName, std::string_view(AppendLayerName()));
    check(begin_application_structure(c, id.get(), type.get(), 0));
    check(webcgm_layername(c, layer.get()));
    check(begin_application_structure_body(c));
    if (tool.AppendAllToCgm(host, text16, c) != 0) ++bad;  // a markup that could not be written
    check(end_application_structure(c));
    // 12. The rest of the source; the output replaced only when whole.
    const int closed = close_metafile_for_append(c);
    gen_lib_free(std::exchange(context_, nullptr));
    if (closed != CGMLIB_OK || bad || g_failed || g_overflow) {
        drop_target();
        if (g_overflow)
            return fail(u"[216]: Unable to write the markups into " + output +
                        u": a markup lies beyond what the document's coordinates can hold; the document "
                        u"is unchanged");
        return fail(u"[216]: Unable to write the markups into " + output + u"; the document is unchanged");
    }
    // 13. The new document over the old one.
    if (in_place) {
        std::error_code ec;
        std::filesystem::permissions(target, std::filesystem::status(source8, ec).permissions(), ec);
        if (std::rename(target.c_str(), source8.c_str()) != 0) {
            const int err = errno;
            drop_target();
            return fail(u"[216]: Unable to replace " + source + u" (" + cvt_to_utf16(std::strerror(err)) +
                        u")");
        }
    }
    if (message) message->clear();
    return 0;
}
