// The vector backend's own PDF page content, and its splice into cairo's document.
#include "platform/gdi/gdi_vector_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace gdi_vector_pdf {

namespace {

// Channels of markers are whole steps of 16 bits: cairo takes colours that agree in 16 bits for one.
// No 8-bit colour has this red (a multiple of 257 steps).
constexpr int kMarkerRed = 8091;
constexpr int kMarkerFirst = 6554, kMarkerSteps = 50000;

}  // namespace

Content::Content(int decimals) : decimals_(std::clamp(decimals, 0, 6)) {}

void Content::number(double v) {
    put(v, decimals_);
}

void Content::put(double v, int decimals) {
    static constexpr long long kUnit[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const long long unit = kUnit[decimals];
    char buf[40];
    char* p = buf;
    double scaled = std::nearbyint(v * static_cast<double>(unit));
    if (!(std::fabs(scaled) < 9e15)) scaled = 0;  // far beyond any page; cut before it could overflow
    auto n = static_cast<long long>(scaled);
    if (n < 0) {
        *p++ = '-';
        n = -n;
    }
    p = std::to_chars(p, buf + sizeof buf, n / unit).ptr;
    long long frac = n % unit;
    if (frac != 0) {
        *p++ = '.';
        int digits = decimals;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        char* end = p + digits;
        for (char* q = end; q > p;) {
            *--q = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p = end;
    }
    *p++ = ' ';
    text_.append(buf, p);
}

void Content::op(std::string_view word) {
    text_.append(word);
    text_ += '\n';
}

void Content::rgb(int r, int g, int b, bool stroke) {
    // A channel as a fraction, to the four decimals that name each of 256 steps.
    for (int c : {r, g, b}) put(c / 255.0, 4);
    op(stroke ? "RG" : "rg");
}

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

std::string deflated(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), kLevel) != Z_OK)
        return std::string();
    out.resize(size);
    return out;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c) {
    return is_space(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

// A reader of the file's syntax: whitespace and comments, integers, words, dictionaries.
struct Cursor {
    std::string_view s;
    std::size_t at = 0;

    bool end() const { return at >= s.size(); }
    void skip() {
        while (at < s.size()) {
            if (is_space(s[at])) {
                ++at;
            } else if (s[at] == '%') {
                while (at < s.size() && s[at] != '\n' && s[at] != '\r') ++at;
            } else {
                break;
            }
        }
    }
    bool integer(std::uint64_t* v) {
        skip();
        const char* b = s.data() + at;
        const char* e = s.data() + s.size();
        auto [p, ec] = std::from_chars(b, e, *v);
        if (ec != std::errc() || p == b) return false;
        at += static_cast<std::size_t>(p - b);
        return true;
    }
    bool word(std::string_view w) {
        skip();
        if (s.substr(at, w.size()) != w) return false;
        if (at + w.size() < s.size() && !is_delimiter(s[at + w.size()]) && !is_delimiter(w.back()))
            return false;
        at += w.size();
        return true;
    }
    // From "<<" to past its ">>"; the dictionary's text, or false.
    bool dictionary(std::string_view* text) {
        skip();
        const std::size_t begin = at;
        if (s.substr(at, 2) != "<<") return false;
        int depth = 0;
        while (at < s.size()) {
            const char c = s[at];
            if (c == '<' && at + 1 < s.size() && s[at + 1] == '<') {
                ++depth;
                at += 2;
            } else if (c == '>' && at + 1 < s.size() && s[at + 1] == '>') {
                at += 2;
                if (--depth == 0) {
                    *text = s.substr(begin, at - begin);
                    return true;
                }
            } else if (c == '(') {  // a string, with nested brackets and escapes
                int nest = 0;
                for (; at < s.size(); ++at) {
                    if (s[at] == '\\') {
                        ++at;
                    } else if (s[at] == '(') {
                        ++nest;
                    } else if (s[at] == ')' && --nest == 0) {
                        ++at;
                        break;
                    }
                }
            } else if (c == '<') {  // a hexadecimal string
                while (at < s.size() && s[at] != '>') ++at;
                ++at;
            } else if (c == '%') {
                while (at < s.size() && s[at] != '\n' && s[at] != '\r') ++at;
            } else {
                ++at;
            }
        }
        return false;
    }
};

// Where key `key` of a dictionary's text begins its value (after the key and spaces), or npos.
// Only keys at the dictionary's own level count.
std::size_t value_of(std::string_view dict, std::string_view key) {
    int depth = 0;
    for (std::size_t i = 0; i < dict.size(); ++i) {
        const char c = dict[i];
        if (c == '<' && i + 1 < dict.size() && dict[i + 1] == '<') {
            ++depth;
            ++i;
        } else if (c == '>' && i + 1 < dict.size() && dict[i + 1] == '>') {
            --depth;
            ++i;
        } else if (c == '(') {
            int nest = 0;
            for (; i < dict.size(); ++i) {
                if (dict[i] == '\\')
                    ++i;
                else if (dict[i] == '(')
                    ++nest;
                else if (dict[i] == ')' && --nest == 0)
                    break;
            }
        } else if (c == '%') {
            while (i < dict.size() && dict[i] != '\n' && dict[i] != '\r') ++i;
        } else if (c == '/' && depth == 1 && dict.substr(i, key.size()) == key &&
                   (i + key.size() >= dict.size() || is_delimiter(dict[i + key.size()]))) {
            Cursor k{dict, i + key.size()};
            k.skip();
            return k.at;
        }
    }
    return std::string_view::npos;
}

// An indirect reference "N G R" at `at`: its object number, and where it ends.
bool reference_at(std::string_view text, std::size_t at, std::uint64_t* number, std::size_t* end) {
    Cursor c{text, at};
    std::uint64_t gen = 0;
    if (!c.integer(number) || !c.integer(&gen) || !c.word("R")) return false;
    *end = c.at;
    return true;
}

struct Object {
    std::uint64_t offset = 0;
    bool used = false;
    std::string entry;  // a free entry as the table had it
};

struct File {
    std::string_view pdf;
    std::uint64_t xref = 0;
    std::vector<Object> objects;
    std::string root, info, id;  // the trailer's values, as written

    // The object's text from its "N G obj" to past its dictionary: the dictionary, and where the
    // object's value begins. False when it has none.
    bool dictionary_of(std::uint64_t n, std::string_view* dict, std::size_t* dict_begin,
                       std::size_t* after) const {
        if (n >= objects.size() || !objects[n].used || objects[n].offset >= pdf.size()) return false;
        Cursor c{pdf, static_cast<std::size_t>(objects[n].offset)};
        std::uint64_t num = 0, gen = 0;
        if (!c.integer(&num) || num != n || !c.integer(&gen) || !c.word("obj")) return false;
        c.skip();
        *dict_begin = c.at;
        if (!c.dictionary(dict)) return false;
        *after = c.at;
        return true;
    }
    // Where "endobj" ends, from `at`.
    std::size_t end_of_object(std::size_t at) const {
        const std::size_t e = pdf.find("endobj", at);
        return e == std::string_view::npos ? e : e + 6;
    }
};

bool read_file(std::string_view pdf, File* f, std::string* error) {
    f->pdf = pdf;
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string_view::npos) return *error = "no cross-reference table", false;
    Cursor c{pdf, sx + 9};
    if (!c.integer(&f->xref) || f->xref >= pdf.size()) return *error = "no cross-reference table", false;
    c = Cursor{pdf, static_cast<std::size_t>(f->xref)};
    if (!c.word("xref")) return *error = "the cross-reference table is not a table", false;
    while (!c.word("trailer")) {
        std::uint64_t first = 0, count = 0;
        if (!c.integer(&first) || !c.integer(&count) || first + count > (1u << 22))
            return *error = "a cross-reference section is out of range", false;
        if (f->objects.size() < first + count) f->objects.resize(first + count);
        for (std::uint64_t k = first; k < first + count; ++k) {
            std::uint64_t off = 0, gen = 0;
            if (!c.integer(&off) || !c.integer(&gen)) return *error = "a cross-reference entry is cut", false;
            c.skip();
            if (c.end()) return *error = "a cross-reference entry is cut", false;
            const char type = c.s[c.at++];
            Object& o = f->objects[k];
            o.used = type == 'n';
            o.offset = off;
            if (!o.used) {
                char entry[32];
                std::snprintf(entry, sizeof entry, "%010llu %05llu f \n",
                              static_cast<unsigned long long>(off), static_cast<unsigned long long>(gen));
                o.entry = entry;
            }
        }
    }
    std::string_view trailer;
    if (!c.dictionary(&trailer)) return *error = "the trailer is cut", false;
    if (value_of(trailer, "/Prev") != std::string_view::npos ||
        value_of(trailer, "/XRefStm") != std::string_view::npos)
        return *error = "the document has been updated", false;
    // A value as written: a reference, or an array (the document's identifier).
    auto value_text = [&](std::string_view key, std::string* out) {
        const std::size_t v = value_of(trailer, key);
        if (v == std::string_view::npos) return;
        std::size_t e = v;
        std::uint64_t n = 0;
        if (trailer[v] == '[') {
            e = trailer.find(']', v);
            if (e != std::string_view::npos) *out = std::string(trailer.substr(v, e + 1 - v));
        } else if (reference_at(trailer, v, &n, &e)) {
            *out = std::string(trailer.substr(v, e - v));
        }
    };
    value_text("/Root", &f->root);
    value_text("/Info", &f->info);
    value_text("/ID", &f->id);
    if (f->root.empty()) return *error = "the trailer names no catalogue", false;
    return true;
}

// A content stream's data, inflated.
bool stream_of(const File& f, std::uint64_t n, std::string* content, std::size_t* span_begin,
               std::size_t* span_end, std::string* error) {
    std::string_view dict;
    std::size_t dict_begin = 0, after = 0;
    if (!f.dictionary_of(n, &dict, &dict_begin, &after))
        return *error = "a page's content is not a stream", false;
    std::uint64_t length = 0;
    const std::size_t lv = value_of(dict, "/Length");
    if (lv == std::string_view::npos) return *error = "a content stream has no length", false;
    std::uint64_t ref = 0;
    std::size_t ref_end = 0;
    if (reference_at(dict, lv, &ref, &ref_end)) {
        if (ref >= f.objects.size() || !f.objects[ref].used || f.objects[ref].offset >= f.pdf.size())
            return *error = "a content stream has no length", false;
        Cursor c{f.pdf, static_cast<std::size_t>(f.objects[ref].offset)};
        std::uint64_t num = 0, gen = 0;
        if (!c.integer(&num) || !c.integer(&gen) || !c.word("obj") || !c.integer(&length))
            return *error = "a content stream's length is not a number", false;
    } else {
        Cursor c{dict, lv};
        if (!c.integer(&length)) return *error = "a content stream's length is not a number", false;
    }
    const std::size_t fv = value_of(dict, "/Filter");
    const bool flate = fv != std::string_view::npos && dict.substr(fv, 12) == "/FlateDecode";
    if (fv != std::string_view::npos && !flate)
        return *error = "a content stream has a filter other than Flate", false;
    Cursor c{f.pdf, after};
    if (!c.word("stream")) return *error = "a content stream is cut", false;
    std::size_t data = c.at;
    if (f.pdf.substr(data, 2) == "\r\n")
        data += 2;
    else if (f.pdf.substr(data, 1) == "\n")
        data += 1;
    else
        return *error = "a content stream is cut", false;
    if (length > f.pdf.size() - data) return *error = "a content stream is cut", false;
    const std::string_view raw = f.pdf.substr(data, static_cast<std::size_t>(length));
    *span_begin = static_cast<std::size_t>(f.objects[n].offset);
    *span_end = f.end_of_object(data + static_cast<std::size_t>(length));
    if (*span_end == std::string_view::npos) return *error = "a content stream is cut", false;
    if (!flate) {
        *content = std::string(raw);
        return true;
    }
    content->clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return *error = "out of memory", false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        content->append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return *error = "a content stream does not inflate", false;
    return true;
}

// A marker fill in a page's content: the text from its path to past its fill operator is replaced.
struct Mark {
    std::size_t begin, end;
    std::uint32_t id;
};

// The next token of content text from `at`: its span (empty at the end).
std::string_view token(std::string_view s, std::size_t* at) {
    std::size_t i = *at;
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    if (j < s.size() && s[j] == '/') ++j;
    while (j < s.size() && !is_delimiter(s[j])) ++j;
    *at = j;
    return s.substr(i, j - i);
}

bool is_number(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')) return false;
    return true;
}

bool find_marks(std::string_view s, std::vector<Mark>* marks, std::string* error) {
    char red[16];
    std::snprintf(red, sizeof red, "%f", kMarkerRed / 65535.0);
    const std::string_view r(red);
    for (std::size_t at = s.find(r); at != std::string_view::npos; at = s.find(r, at + 1)) {
        if ((at > 0 && !is_space(s[at - 1])) || (at + r.size() < s.size() && !is_space(s[at + r.size()])))
            continue;
        std::size_t p = at + r.size();
        const std::string_view g = token(s, &p), b = token(s, &p), op = token(s, &p);
        if (!is_number(g) || !is_number(b) || op != "rg") continue;
        const auto gi = std::llround(std::strtod(std::string(g).c_str(), nullptr) * 65535);
        const auto bi = std::llround(std::strtod(std::string(b).c_str(), nullptr) * 65535);
        if (gi < kMarkerFirst || gi >= kMarkerFirst + kMarkerSteps || bi < kMarkerFirst || bi > 65535)
            return *error = "a marker's colour is out of range", false;
        const auto id = static_cast<std::uint32_t>((bi - kMarkerFirst) * kMarkerSteps + (gi - kMarkerFirst));
        // A change of alpha may follow the colour; then the marker's path and its fill.
        std::size_t path = p;
        std::size_t q = p;
        std::string_view t = token(s, &q);
        while (!t.empty() && t[0] == '/') {
            if (token(s, &q) != "gs")
                return *error = "a marker's colour is followed by an unknown operator", false;
            path = q;
            t = token(s, &q);
        }
        int operands = 0;
        for (;; t = token(s, &q)) {
            if (t.empty()) return *error = "a marker's fill is cut", false;
            if (is_number(t)) {
                ++operands;
            } else if (t == "m" || t == "l" || t == "re" || t == "h" || t == "c") {
                operands = 0;
            } else if ((t == "f" || t == "f*") && operands == 0) {
                break;
            } else {
                return *error = "a marker's path holds an unknown operator", false;
            }
        }
        marks->push_back(Mark{path, q, id});
        at = q - 1;
    }
    return true;
}

void append_stream(std::string* out, std::uint64_t n, std::string_view deflated_data) {
    char head[96];
    std::snprintf(head, sizeof head, "%llu 0 obj\n<< /Length %zu\n   /Filter /FlateDecode\n>>\nstream\n",
                  static_cast<unsigned long long>(n), deflated_data.size());
    out->append(head);
    out->append(deflated_data);
    out->append("\nendstream\nendobj\n");
}

}  // namespace

bool splice(std::string_view pdf, const std::vector<Stream>& streams, std::string* out, std::string* error) {
    File f;
    if (!read_file(pdf, &f, error)) return false;
    std::map<std::uint32_t, const Stream*> by_id;
    for (const Stream& s : streams) by_id[s.id] = &s;
    std::size_t found = 0;
    struct Replace {
        std::size_t begin, end;
        std::string text;
    };
    std::vector<Replace> replaced;
    std::string added;  // the new objects, from the old table's end
    std::uint64_t next = f.objects.size();
    std::vector<std::pair<std::uint64_t, std::size_t>> added_at;  // object, offset in `added`
    const std::uint64_t old_count = f.objects.size();
    for (std::uint64_t n = 1; n < old_count; ++n) {
        std::string_view dict;
        std::size_t dict_begin = 0, after = 0;
        if (!f.dictionary_of(n, &dict, &dict_begin, &after)) continue;
        const std::size_t type = value_of(dict, "/Type");
        if (type == std::string_view::npos || dict.substr(type, 5) != "/Page" ||
            (type + 5 < dict.size() && !is_delimiter(dict[type + 5])))
            continue;
        const std::size_t cv = value_of(dict, "/Contents");
        std::uint64_t content_n = 0;
        std::size_t cv_end = 0;
        if (cv == std::string_view::npos || !reference_at(dict, cv, &content_n, &cv_end)) continue;
        std::string content;
        std::size_t span_begin = 0, span_end = 0;
        if (!stream_of(f, content_n, &content, &span_begin, &span_end, error)) return false;
        std::vector<Mark> marks;
        if (!find_marks(content, &marks, error)) return false;
        if (marks.empty()) continue;
        // cairo's content cut at the marks (its first part keeps the old stream's number), with the
        // streams between.
        std::string list = "[ " + std::to_string(content_n) + " 0 R";
        std::size_t from = 0;
        std::string first_part;
        for (std::size_t k = 0; k <= marks.size(); ++k) {
            const std::size_t to = k < marks.size() ? marks[k].begin : content.size();
            std::string part = content.substr(from, to - from) + "\n";
            if (k == 0) {
                first_part = std::move(part);
            } else {
                added_at.emplace_back(next, added.size());
                append_stream(&added, next, deflated(part));
                list += " " + std::to_string(next++) + " 0 R";
            }
            if (k == marks.size()) break;
            auto it = by_id.find(marks[k].id);
            if (it == by_id.end()) return *error = "a marker names no stream", false;
            ++found;
            added_at.emplace_back(next, added.size());
            append_stream(&added, next, it->second->deflated);
            list += " " + std::to_string(next++) + " 0 R";
            from = marks[k].end;
        }
        list += " ]";
        // The page with its new list of contents.
        const std::size_t page_begin = static_cast<std::size_t>(f.objects[n].offset);
        const std::size_t page_end = f.end_of_object(after);
        if (page_end == std::string_view::npos) return *error = "a page is cut", false;
        std::string page(pdf.substr(page_begin, dict_begin - page_begin));
        page.append(dict.substr(0, cv));
        page.append(list);
        page.append(dict.substr(cv_end));
        page.append("\nendobj\n");
        replaced.push_back(Replace{page_begin, page_end, std::move(page)});
        std::string stream;
        append_stream(&stream, content_n, deflated(first_part));
        replaced.push_back(Replace{span_begin, span_end, std::move(stream)});
    }
    if (found != streams.size()) return *error = "a marker is missing from the pages", false;
    std::sort(replaced.begin(), replaced.end(),
              [](const Replace& a, const Replace& b) { return a.begin < b.begin; });
    for (std::size_t k = 1; k < replaced.size(); ++k)
        if (replaced[k].begin < replaced[k - 1].end) return *error = "objects overlap", false;
    // The body, objects moved by what was replaced before them.
    out->clear();
    out->reserve(pdf.size() + added.size());
    std::vector<std::pair<std::size_t, std::int64_t>> shift;  // old offset, shift from there on
    std::size_t from = 0;
    std::int64_t delta = 0;
    const std::size_t body_end = static_cast<std::size_t>(f.xref);
    for (const Replace& r : replaced) {
        if (r.end > body_end) return *error = "an object reaches into the table", false;
        out->append(pdf.substr(from, r.begin - from));
        out->append(r.text);
        from = r.end;
        delta += static_cast<std::int64_t>(r.text.size()) - static_cast<std::int64_t>(r.end - r.begin);
        shift.emplace_back(r.end, delta);
    }
    out->append(pdf.substr(from, body_end - from));
    auto moved = [&](std::uint64_t offset) {
        std::int64_t d = 0;
        for (const auto& s : shift)
            if (offset >= s.first) d = s.second;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + d);
    };
    const std::size_t added_base = out->size();
    out->append(added);
    const std::size_t xref = out->size();
    char entry[32];
    std::string table = "xref\n0 " + std::to_string(next) + "\n";
    table.reserve(table.size() + 20 * next);
    for (std::uint64_t n = 0; n < old_count; ++n) {
        const Object& o = f.objects[n];
        if (!o.used) {
            table += o.entry.empty() ? std::string("0000000000 65535 f \n") : o.entry;
            continue;
        }
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(moved(o.offset)));
        table += entry;
    }
    for (const auto& a : added_at) {
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(added_base + a.second));
        table += entry;
    }
    out->append(table);
    out->append("trailer\n<< /Size " + std::to_string(next) + "\n   /Root " + f.root + "\n");
    if (!f.info.empty()) out->append("   /Info " + f.info + "\n");
    if (!f.id.empty()) out->append("   /ID " + f.id + "\n");
    out->append(">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return true;
}

namespace {

cairo_status_t to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

bool probe() {
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(to_string, &pdf, 100, 100);
    cairo_t* cr = cairo_create(surface);
    std::vector<Stream> streams;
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
        streams.push_back(Stream{id, deflated(c.text())});
    };
    cairo_tag_begin(cr, "Figure", "");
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
    marker(kMarkerSteps + 1, 62, 62, 30);  // under the clip
    cairo_restore(cr);
    cairo_tag_end(cr, "Figure");
    cairo_show_page(cr);
    cairo_tag_begin(cr, "Figure", "");
    marker(2, 0, 0, 1);
    cairo_tag_end(cr, "Figure");
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool drawn = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    std::string out, error;
    return drawn && splice(pdf, streams, &out, &error);
}

}  // namespace

bool splice_works() {
    static const bool works = probe();
    return works;
}

}  // namespace gdi_vector_pdf
