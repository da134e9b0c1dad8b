// The vector backend's own PDF page content, and its splice into cairo's document.
#include "platform/gdi/gdi_vector_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>
#include <zlib.h>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace gdi_vector_pdf {

namespace {

// Channels of markers are whole steps of 16 bits: cairo takes colours that agree in 16 bits for one.
// No 8-bit colour has this red (a multiple of 257 steps).
constexpr int kMarkerRed = 8091;
// Green counts the stream id modulo 50000 and blue the rest, both from 6554 up, so id 50001 gives
// 6555 and 6555. Blue runs out at 65535, which leaves room for ids up to 2949099999, still within
// 32 bits.
constexpr int kMarkerFirst = 6554, kMarkerSteps = 50000;

// Rounds to a whole count of the last decimal and prints from integers, so no locale or exponent
// can come in. For 12.05 at 3 decimals n is 12050: the whole part is 12 and frac 50, which is cut
// to 5 with two digits left and written as ".05".
void put_number(std::string* text, double v, int decimals) {
    static constexpr long long kUnit[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};
    decimals = std::clamp(decimals, 0, 9);
    const long long unit = kUnit[decimals];
    char buf[40];
    char* p = buf;
    double scaled = std::nearbyint(v * static_cast<double>(unit));
    // The negated comparison also turns a NaN into 0. Below 9e15 a double still holds every whole
    // number exactly, so the cast and the divisions lose nothing.
    if (!(std::fabs(scaled) < 9e15)) scaled = 0;  // far beyond any page; cut before it could overflow
    auto n = static_cast<long long>(scaled);
    // The sign is taken from the rounded integer, so -0.0004 at 3 decimals gives "0" and not "-0".
    if (n < 0) {
        *p++ = '-';
        n = -n;
    }
    p = std::to_chars(p, buf + sizeof buf, n / unit).ptr;
    long long frac = n % unit;
    if (frac != 0) {
        *p++ = '.';
        int digits = decimals;
        // Ends because frac is not 0 here; each zero dropped shortens the digits to be written by
        // one.
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        char* end = p + digits;
        // Filled from the right over exactly `digits` places, so zeros straight after the point
        // are kept.
        for (char* q = end; q > p;) {
            *--q = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p = end;
    }
    text->append(buf, p);
}

}  // namespace

std::string number_text(double v, int decimals) {
    std::string s;
    put_number(&s, v, decimals);
    return s;
}

Content::Content(int decimals) : decimals_(std::clamp(decimals, 0, 6)) {}

void Content::number(double v) {
    put_number(&text_, v, decimals_);
    text_ += ' ';
}

void Content::op(std::string_view word) {
    text_.append(word);
    text_ += '\n';
}

void Content::rgb(int r, int g, int b, bool stroke) {
    // A channel as a fraction, to the four decimals that name each of 256 steps.
    for (int c : {r, g, b}) {
        put_number(&text_, c / 255.0, 4);
        text_ += ' ';
    }
    op(stroke ? "RG" : "rg");
}

// Examples: 1 unit to the point gives 3 decimals, 10 units give 2, and 600 dpi pixels (8.33 units)
// give log10(120) = 2.08, rounded up to 3. The 1e-9 keeps a rounding error in the logarithm from
// lifting an exact 3 to 4. A scale that is zero, negative or not finite gets 3.
int decimals_for(double units_per_point) {
    if (!(units_per_point > 0) || !std::isfinite(units_per_point)) return 3;
    return std::clamp(static_cast<int>(std::ceil(std::log10(1000 / units_per_point) - 1e-9)), 0, 6);
}

void marker_colour(std::uint32_t id, double* r, double* g, double* b) {
    *r = kMarkerRed / 65535.0;
    *g = (kMarkerFirst + id % kMarkerSteps) / 65535.0;
    *b = (kMarkerFirst + id / kMarkerSteps) / 65535.0;
}

// A plotted surface's content deflates to a tenth more than at zlib's default level, in a
// quarter of its time.
constexpr int kLevel = 4;

// Leaves the context's operator, source and fill rule changed and its path empty; a caller that
// needs them must save them. The fill has to stay a plain colour followed by one path and a
// nonzero or even-odd fill, since that is the sequence MarkerFilter looks for.
void marker_fill(cairo_t* cr, std::uint32_t id, double l, double t, double r, double b) {
    double red, green, blue;
    marker_colour(id, &red, &green, &blue);
    cairo_new_path(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, red, green, blue);
    // A corner cut off: cairo takes a rectangle over the whole page for a paint, which it cannot
    // write inside the page's structure tag.
    cairo_move_to(cr, l + 0.05, t);
    cairo_line_to(cr, r, t);
    cairo_line_to(cr, r, b);
    cairo_line_to(cr, l, b);
    cairo_line_to(cr, l, t + 0.05);
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

// An empty result means failure: even empty input deflates to a few bytes of header and checksum.
// StreamStore::add relies on this.
std::string deflated(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), kLevel) != Z_OK)
        return std::string();
    out.resize(size);
    return out;
}

// ---- the scratch store ----

StreamStore::~StreamStore() {
    if (file_) std::fclose(file_);
}

// The entry and the new end are recorded after the last byte is written, so a failed call leaves
// the store as it was and the next one writes over the partial bytes. The page number is not
// checked here but in splice.
bool StreamStore::add(std::uint32_t id, int page, std::string_view content, std::string* error) {
    const std::string data = deflated(content);
    if (data.empty()) return *error = "out of memory", false;
    if (!file_) {
        file_ = std::tmpfile();
        if (!file_) return *error = std::string("no scratch file: ") + std::strerror(errno), false;
    }
    const int fd = ::fileno(file_);
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. The
        // explicit offset leaves the file's own position out of it.
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return *error = std::string("the scratch file: ") + std::strerror(errno), false;
        done += static_cast<std::size_t>(n);
    }
    entries_.push_back(Entry{id, page, end_, data.size()});
    end_ += data.size();
    return true;
}

// Reads at the entry's own offset, so entries can be fetched in any order. A file that ends too
// early counts as a failure rather than as a short result.
bool StreamStore::read(const Entry& e, std::string* out) const {
    out->resize(static_cast<std::size_t>(e.length));
    if (!file_) return e.length == 0;
    std::size_t done = 0;
    while (done < out->size()) {
        const ssize_t n = ::pread(::fileno(file_), out->data() + done, out->size() - done,
                                  static_cast<off_t>(e.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The index is the pattern's place in the vector handed to splice. Streams carry this name in
// their text long before that, so the order of the patterns must not change once a stream has used
// one.
std::string pattern_name(std::size_t index) {
    return "/LbP" + std::to_string(index);
}

namespace {

using Token = QPDFTokenizer::Token;

// The name by which a page draws its stream `id`.
std::string form_name(std::uint32_t id) {
    // The name is a key in the page's resources, so two streams of one page with the same id would
    // replace one another.
    return "/LbS" + std::to_string(id);
}

// The whole token must parse. from_chars does not accept a leading plus, which PDF allows, so it
// is skipped first; and it reads a point as the decimal sign in every locale.
bool number_value(const Token& t, double* v) {
    if (t.getType() != QPDFTokenizer::tt_integer && t.getType() != QPDFTokenizer::tt_real) return false;
    const std::string& s = t.getValue();
    const char* b = s.data();
    if (b != s.data() + s.size() && *b == '+') ++b;
    const auto [p, ec] = std::from_chars(b, s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size();
}

bool is_word(const Token& t, std::string_view w) {
    return t.getType() == QPDFTokenizer::tt_word && t.getValue() == w;
}

// A page's content with the path and fill of each marker (its colour, and a change of alpha after
// it, stay) replaced by the drawing of the marker's stream as a form.
class MarkerFilter : public QPDFObjectHandle::TokenFilter {
public:
    explicit MarkerFilter(std::set<std::uint32_t> ids) : ids_(std::move(ids)) {}
    void handleToken(const Token& t) override { take(t); }
    // A page that ends in the middle of a possible marker still gets its held tokens written.
    void handleEOF() override { release(); }
    const std::set<std::uint32_t>& ids() const { return ids_; }
    std::size_t found = 0;
    bool stray = false;  // a marker of a stream this page does not hold

private:
    // The tokens held and `t` written as they are; the marker's path comes next.
    void pass_held(const Token& t) {
        // Writes the finished colour or alpha change at once, so it stays in the page ahead of the
        // form, and then waits for the path with nothing held.
        held_.push_back(t);
        for (const Token& h : held_) writeToken(h);
        held_.clear();
        state_ = 4;
    }
    void release() {
        // The tokens turned out not to be a marker and go out unchanged, in their order.
        for (const Token& h : held_) writeToken(h);
        held_.clear();
        state_ = 0;
    }
    // A state machine over the tokens. For stream 0, "0.123461 0.100008 0.100008 rg" passes
    // through states 1 to 3 and is written; the path after it is held in state 4, and its "f"
    // drops the path and writes "/LbS0 Do" instead. A token that does not fit sends everything
    // held out as it was.
    void take(const Token& t) {
        // Spaces and comments inside a possible marker are held with the rest, so that a release
        // gives back the same bytes.
        if (state_ != 0 &&
            (t.getType() == QPDFTokenizer::tt_space || t.getType() == QPDFTokenizer::tt_comment)) {
            held_.push_back(t);
            return;
        }
        double v = 0;
        switch (state_) {
            case 0:
                // Any number may start a candidate, a coordinate too; the tokens after it decide.
                // The tolerance is a quarter of a 16-bit step: a red written with six decimals is
                // off by at most 0.03 of a step, while the nearest 8-bit reds, 7967 and 8224, are
                // more than a hundred steps away.
                if (number_value(t, &v) && std::fabs(v * 65535 - kMarkerRed) < 0.25) {
                    held_.push_back(t);
                    state_ = 1;
                } else {
                    writeToken(t);
                }
                return;
            case 1:
            case 2:
                if (!number_value(t, &v)) break;
                // State 1 stores green in channel_[0], state 2 blue in channel_[1]. Rounding to
                // the nearest step undoes the loss from printed decimals.
                channel_[state_ - 1] = std::llround(v * 65535);
                held_.push_back(t);
                ++state_;
                return;
            case 3:  // the colour's operator: the colour stays
                if (!is_word(t, "rg")) break;
                pass_held(t);
                return;
            case 4: {  // changes of alpha, then the path
                // A name is taken here as the operand of "gs", and accepted only before the path
                // has begun; state 5 then insists on the operator and returns to state 4.
                if (t.getType() == QPDFTokenizer::tt_name && path_ == 0) {
                    held_.push_back(t);
                    state_ = 5;
                    return;
                }
                const bool operand =
                    t.getType() == QPDFTokenizer::tt_integer || t.getType() == QPDFTokenizer::tt_real;
                if (operand || is_word(t, "m") || is_word(t, "l") || is_word(t, "re") || is_word(t, "h") ||
                    is_word(t, "c")) {
                    held_.push_back(t);
                    ++path_;
                    return;
                }
                // A fill without any path token before it is no marker. Neither is a colour
                // followed by something else, such as "Q" or a text operator.
                if (!(is_word(t, "f") || is_word(t, "f*")) || path_ == 0) break;
                const long long g = channel_[0], b = channel_[1];
                // The inverse of marker_colour: green 6555 and blue 6555 give 1 * 50000 + 1 =
                // 50001. The range checks come before the lookup, so an id computed from channels
                // out of range is never looked up.
                const auto id =
                    static_cast<std::uint32_t>((b - kMarkerFirst) * kMarkerSteps + (g - kMarkerFirst));
                if (g < kMarkerFirst || g >= kMarkerFirst + kMarkerSteps || b < kMarkerFirst || b > 65535 ||
                    ids_.count(id) == 0) {
                    // The path is written out unchanged, but the flag makes splice reject the
                    // whole result.
                    stray = true;
                    break;
                }
                write("\n" + form_name(id) + " Do\n");
                ++found;
                held_.clear();
                state_ = 0;
                path_ = 0;
                return;
            }
            case 5:
                if (!is_word(t, "gs")) break;
                pass_held(t);
                return;
        }
        // The token that broke the match is looked at again from state 0, where it may start a new
        // candidate. State 0 always returns from the switch, so this recursion goes one level
        // deep.
        path_ = 0;
        release();
        take(t);
    }

    std::set<std::uint32_t> ids_;
    std::vector<Token> held_;
    int state_ = 0;  // 0 outside a marker; 1-3 its colour's operands and operator; 4, 5 its path
    int path_ = 0;   // the path's tokens held
    long long channel_[2] = {0, 0};
};

// Counts the drawings of the named forms in a page's content.
class FormCounter : public QPDFObjectHandle::TokenFilter {
public:
    // Keeps a reference, so the set of names must outlive the counter.
    explicit FormCounter(const std::set<std::string>& names) : names_(names) {}
    void handleToken(const Token& t) override {
        // Spaces and comments do not touch last_, so a name and its "Do" count as neighbours
        // whatever separates them.
        if (t.getType() == QPDFTokenizer::tt_space || t.getType() == QPDFTokenizer::tt_comment) return;
        if (is_word(t, "Do") && names_.count(last_)) ++count;
        last_ = t.getType() == QPDFTokenizer::tt_name ? t.getValue() : std::string();
    }
    std::size_t count = 0;

private:
    const std::set<std::string>& names_;
    std::string last_;
};

QPDFObjectHandle real(double v) {
    // Built from text, so the process's locale has no say in the decimal sign.
    return QPDFObjectHandle::newReal(number_text(v, 6));
}

QPDFObjectHandle box(double x0, double y0, double x1, double y1) {
    return QPDFObjectHandle::newArray({real(x0), real(y0), real(x1), real(y1)});
}

// The input has to stay in place as long as `pdf` is used, since qpdf reads objects when they are
// asked for. The file is not closed here; it remains the caller's.
void open_input(QPDF& pdf, const char* description, std::FILE* in, std::string_view memory) {
    pdf.setSuppressWarnings(true);
    // Without recovery a damaged file throws instead of being rebuilt by guesswork. Suppressed
    // warnings are not printed but are still recorded, which read_back depends on.
    pdf.setAttemptRecovery(false);
    if (in) {
        // Bytes still in the stdio buffer must reach the file before it is read from the start.
        std::fflush(in);
        std::rewind(in);
        pdf.processFile(description, in, false);
    } else {
        pdf.processMemoryFile(description, memory.data(), memory.size());
    }
}

// The spliced document read back: as many pages, each drawing each of its forms once, each form's
// data whole.
bool read_back(std::FILE* out, std::string_view memory, const StreamStore& store, std::size_t pages,
               std::string* error) {
    QPDF back;
    open_input(back, "the spliced document", out, memory);
    std::vector<QPDFPageObjectHelper> got = QPDFPageDocumentHelper(back).getAllPages();
    if (got.size() != pages) return *error = "the spliced document lost pages", false;
    std::vector<std::set<std::string>> names(pages);
    // The page numbers can index directly because splice has already checked them against the same
    // page count.
    for (const StreamStore::Entry& e : store.entries())
        names[static_cast<std::size_t>(e.page)].insert(form_name(e.id));
    Pl_Discard discard;
    for (std::size_t i = 0; i < pages; ++i) {
        if (names[i].empty()) continue;
        FormCounter counter(names[i]);
        // The filtered content is thrown away; the run serves to feed the counter.
        got[i].filterContents(&counter, &discard);
        if (counter.count != names[i].size())
            return *error = "a spliced page does not draw its streams", false;
        QPDFObjectHandle forms = got[i].getAttribute("/Resources", false).getKey("/XObject");
        for (const std::string& n : names[i]) {
            QPDFObjectHandle form = forms.isDictionary() ? forms.getKey(n) : QPDFObjectHandle::newNull();
            // Decoding the data, rather than just finding the object, is what shows damaged
            // deflate data.
            if (!form.isStream() || !form.pipeStreamData(&discard, 0, qpdf_dl_generalized, true))
                return *error = "a spliced stream does not read back", false;
        }
    }
    // Asked last, since reading the contents and streams above can itself add warnings.
    if (back.anyWarnings()) return *error = "the spliced document does not read back cleanly", false;
    return true;
}

}  // namespace

// Adds the patterns and forms to the document as objects, hangs a MarkerFilter on each page that
// has streams, and lets the writer run the filters. Whether the markers matched is therefore known
// only after the write, so on failure `out` or *out_memory may already hold an unusable document.
bool splice(std::FILE* in, std::string_view in_memory, const StreamStore& store,
            const std::vector<Pattern>& patterns, std::FILE* out, std::string* out_memory,
            std::string* error) {
    try {
        QPDF pdf;
        open_input(pdf, "cairo's document", in, in_memory);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        // The resources every stream shares: the document's patterns.
        QPDFObjectHandle shared = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (!patterns.empty()) {
            QPDFObjectHandle named = QPDFObjectHandle::newDictionary();
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                const Pattern& p = patterns[i];
                QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
                std::string cell = p.cell;
                if (!p.rgb.empty()) {
                    // The tile as an image over the cell, its first row at the top (y down).
                    auto image = [&](const std::string& samples, const char* space) {
                        QPDFObjectHandle im = pdf.newStream(samples);
                        QPDFObjectHandle id = im.getDict();
                        id.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                        id.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
                        id.replaceKey("/Width", QPDFObjectHandle::newInteger(p.width));
                        id.replaceKey("/Height", QPDFObjectHandle::newInteger(p.height));
                        id.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
                        id.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                        id.replaceKey("/Interpolate", QPDFObjectHandle::newBool(false));
                        return im;
                    };
                    QPDFObjectHandle im = image(p.rgb, "/DeviceRGB");
                    // The alpha samples become a soft mask of the same size; without them the
                    // image is opaque.
                    if (!p.alpha.empty()) im.getDict().replaceKey("/SMask", image(p.alpha, "/DeviceGray"));
                    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/LbI", im}}));
                    // An image fills the unit square with its first row at y = 1. For an 8 x 8
                    // tile the matrix "8 0 0 -8 0 8" takes y = 1 to 0 and y = 0 to 8, which puts
                    // the first row at the top of a cell whose y runs down.
                    cell = "q " + std::to_string(p.width) + " 0 0 -" + std::to_string(p.height) + " 0 " +
                           std::to_string(p.height) + " cm /LbI Do Q\n";
                }
                QPDFObjectHandle s = pdf.newStream(cell);
                QPDFObjectHandle d = s.getDict();
                d.replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
                d.replaceKey("/PatternType", QPDFObjectHandle::newInteger(1));
                d.replaceKey("/PaintType", QPDFObjectHandle::newInteger(1));
                d.replaceKey("/TilingType", QPDFObjectHandle::newInteger(1));
                d.replaceKey("/BBox", box(0, 0, p.width, p.height));
                d.replaceKey("/XStep", QPDFObjectHandle::newInteger(p.width));
                d.replaceKey("/YStep", QPDFObjectHandle::newInteger(p.height));
                // Takes the cell from pixels to points: at 96 dpi kx is 0.75 and an 8 pixel cell
                // repeats every 6 points. With no offset the tiles line up from the page's origin
                // in all streams.
                d.replaceKey("/Matrix", QPDFObjectHandle::newArray(
                                            {real(p.kx), real(0), real(0), real(p.ky), real(0), real(0)}));
                d.replaceKey("/Resources", resources);
                named.replaceKey(pattern_name(i), s);
            }
            shared.replaceKey("/Pattern", named);
        }
        // Each stream a form drawn by its page.
        std::vector<std::set<std::uint32_t>> ids(pages.size());
        for (const StreamStore::Entry& e : store.entries()) {
            if (e.page < 0 || static_cast<std::size_t>(e.page) >= pages.size())
                return *error = "a page of the streams is missing", false;
            QPDFPageObjectHelper& page = pages[static_cast<std::size_t>(e.page)];
            QPDFObjectHandle form = pdf.newStream();
            form.replaceStreamData(
                [&store, e](Pipeline* p, bool, bool) {
                    std::string data;
                    if (!store.read(e, &data)) return false;
                    p->write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
                    p->finish();
                    return true;
                },
                QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
            // The form's space is the page's where the marker is: points, y down. The page's box is
            // copied as written (qpdf reads numbers by the process's locale).
            QPDFObjectHandle d = form.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            d.replaceKey("/BBox", page.getMediaBox().shallowCopy());
            d.replaceKey("/Resources", shared);
            // Asks for a copy if the dictionary is shared or inherited, so that adding a form here
            // does not change another page's resources.
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                page.getObjectHandle().replaceKey("/Resources", resources);
            }
            QPDFObjectHandle forms = resources.getKey("/XObject");
            if (!forms.isDictionary()) {
                forms = QPDFObjectHandle::newDictionary();
                resources.replaceKey("/XObject", forms);
            }
            forms.replaceKey(form_name(e.id), form);
            ids[static_cast<std::size_t>(e.page)].insert(e.id);
        }
        // Shared with qpdf so that the counts can be read here after the write. Pages without
        // streams keep a null pointer.
        std::vector<std::shared_ptr<MarkerFilter>> filters(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (ids[i].empty()) continue;
            filters[i] = std::make_shared<MarkerFilter>(ids[i]);
            pages[i].addContentTokenFilter(filters[i]);
        }
        // A setting of the whole process, not of this document: it also holds for other deflating
        // done through qpdf afterwards.
        Pl_Flate::setCompressionLevel(kLevel);
        QPDFWriter w(pdf);
        if (out) {
            std::rewind(out);
            // Cut to nothing first, so that a shorter document does not leave the tail of earlier
            // contents behind it.
            if (::ftruncate(::fileno(out), 0) != 0) return *error = std::strerror(errno), false;
            w.setOutputFile("the spliced document", out, false);
        } else {
            w.setOutputMemory();
        }
        // The same document gives the same bytes.
        w.setDeterministicID(true);
        w.write();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!filters[i]) continue;
            if (filters[i]->stray) return *error = "a page holds the marker of another page's stream", false;
            // The count goes wrong both for a marker that cairo left out or wrote in another form
            // and for one that appears twice.
            if (filters[i]->found != filters[i]->ids().size())
                return *error = "a marker is missing from page " + std::to_string(i + 1), false;
        }
        if (out) {
            // Brings a late write error, such as a full disk, to light before the document is read
            // back.
            if (std::fflush(out) != 0) return *error = std::strerror(errno), false;
        } else {
            std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
            out_memory->assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        }
        // With `out` given, out_memory may be null and the file is read; without it out_memory is
        // required.
        return read_back(out, out_memory ? std::string_view(*out_memory) : std::string_view(), store,
                         pages.size(), error);
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

namespace {

cairo_status_t to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Draws the cases a real page brings: an alpha change before a marker, a fill over the whole page,
// text, a clip and a second page. On success *why stays untouched, thus empty.
bool probe(std::string* why) {
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(to_string, &pdf, 100, 100);
    cairo_t* cr = cairo_create(surface);
    StreamStore store;
    int page = 0;
    bool stored = true;
    // Captures `page` by reference, so each stream is stored for the page cairo is on at that
    // moment. After a first failure nothing more is stored, which keeps the first reason in *why.
    auto marker = [&](std::uint32_t id, double x, double y, double size) {
        marker_fill(cr, id, x, y, x + size, y + size);
        Content c(2);
        c.op("q");
        c.rgb(0, 0, 255, false);
        c.number(x);
        c.number(y);
        c.number(10);
        c.number(10);
        c.op("re");
        c.op("f");
        c.op("Q");
        stored = stored && store.add(id, page, c.text(), why);
    };
    cairo_tag_begin(cr, "Figure", "");
    // Half transparent, so that the opaque marker after it can bring a change of alpha between its
    // colour and its path.
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_rectangle(cr, 5, 5, 90, 90);
    cairo_fill(cr);
    marker(0, 0, 0, 100);  // the whole page
    cairo_move_to(cr, 20, 40);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_show_text(cr, "x");
    marker(1, 50, 50, 1);
    cairo_save(cr);
    cairo_rectangle(cr, 60, 60, 20, 20);
    cairo_clip(cr);
    // Id 50001 moves both green and blue off their first step, and the box reaches past the clip,
    // to 92 where the clip ends at 80.
    marker(kMarkerSteps + 1, 62, 62, 30);  // under the clip
    cairo_restore(cr);
    cairo_tag_end(cr, "Figure");
    cairo_show_page(cr);
    // Must follow cairo_show_page and precede the marker, or the stream would be looked for on the
    // first page.
    page = 1;
    cairo_tag_begin(cr, "Figure", "");
    marker(2, 0, 0, 1);
    cairo_tag_end(cr, "Figure");
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes the end of the document into the string, so the status is read after it and
    // before the surface goes away.
    cairo_surface_finish(surface);
    const bool drawn = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!drawn) return *why = "cairo could not draw the trial document", false;
    // The reason is already in *why, from StreamStore::add.
    if (!stored) return false;
    std::string out;
    return splice(nullptr, pdf, store, {}, nullptr, &out, why);
}

}  // namespace

namespace {
std::string g_refused;  // a test's reason for the trial to fail
}  // namespace

void set_splice_refused(const std::string& why) {
    g_refused = why;
}

bool splice_works(std::string* why) {
    // Looked at before the cached answer, so a test can set and lift the refusal without touching
    // the trial's result.
    if (!g_refused.empty()) {
        if (why) *why = g_refused;
        return false;
    }
    static std::string reason;
    // The language runs a static's initialiser once, even with several threads calling, and
    // `reason` is declared first because probe fills it.
    static const bool works = probe(&reason);
    if (why) *why = reason;
    return works;
}

}  // namespace gdi_vector_pdf
