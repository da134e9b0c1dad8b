// The XML element of every markup class (`XmlExchange`) and the markup XML
// file as a whole.
#include "markups/xml/markup_xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "markups/archive/markup_exceptions.h"
#include "markups/archive/markup_limits.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/xml/xml_file.h"

namespace {

// The read under way: where its skipped elements are told, and whether the
// pictures are only checked (a file looked at before it is replaced), not
// stored.
struct ReadScope {
    std::vector<std::string>* skipped = nullptr;
    bool check_only = false;
};
thread_local ReadScope g_read;

// A refused element: the reason goes to the message log and to the read's
// list of skipped elements.
bool refuse(const char* element, const std::string& reason) {
    log_report(100, "Markup file: a \"%s\" element is skipped: %s\n", element, reason.c_str());
    if (g_read.skipped) g_read.skipped->push_back(std::string(element) + ": " + reason);
    return false;
}

void write_font(XMLNode* node, const MarkupLogFont& font, std::int32_t points, std::int32_t index) {
    node->SetWideAttribute("fontname", font.Face());
    node->SetInt("weight", font.weight);
    node->SetUnsigned("italic", font.italic);
    node->SetInt("fontpts", points);
    node->SetInt("fontix", index);
}

void read_font(XMLNode* node, MarkupLogFont* font, std::int32_t* points, std::int32_t* index) {
    // At most 31 characters and a terminator are kept. A short name of bytes below 0x80 (as
    // XmlWiden widens it, byte by byte) is widened here, without a text made for it.
    const std::string_view face = node->AttributeView("fontname");
    char16_t wide[64];
    bool plain = face.size() <= std::size(wide);
    for (std::size_t i = 0; plain && i < face.size(); ++i) {
        plain = static_cast<unsigned char>(face[i]) < 0x80;
        wide[i] = static_cast<char16_t>(face[i]);
    }
    if (plain)
        font->SetFace(std::u16string_view(wide, face.size()));
    else
        font->SetFace(XmlWiden(face));
    font->weight = XmlAtol(node->AttributeView("weight"));
    font->italic = static_cast<std::uint8_t>(XmlAtoul(node->AttributeView("italic")));
    *points = MarkupReadFontSize(XmlAtol(node->AttributeView("fontpts")));
    *index = XmlAtol(node->AttributeView("fontix"));
}

// The pieces of a comma-separated list ("" has none).
std::size_t list_pieces(std::string_view value) {
    if (value.empty()) return 0;
    // The commas of eight bytes at a time: after the xor a comma's byte is 0, and the sum of
    // its low seven bits with 0x7f, or its own top bit, is the only way its top bit stays clear.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow = 0x7f7f7f7f7f7f7f7fu;
    std::size_t n = 1, i = 0;
    for (; i + 8 <= value.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, value.data() + i, sizeof w);
        w ^= kOnes * static_cast<unsigned char>(',');
        const std::uint64_t commas = ~(((w & kLow) + kLow) | w | kLow) >> 7;  // 1 in each comma's byte
        n += static_cast<std::size_t>((commas * kOnes) >> 56);
    }
    for (; i < value.size(); ++i) n += value[i] == ',';
    return n;
}

// The bytes of a picture file, for its "bits".
std::vector<std::uint8_t> read_picture(const std::u16string& file_name) {
    const std::string path = cvt_to_utf8(file_name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};  // a picture whose file is gone is written empty; the save names it
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int e = errno;
            ::close(fd);
            throw MarkupFileException("the picture file \"" + path +
                                      "\" cannot be read: " + std::strerror(e));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buf, buf + got);
        // Its hex digits must fit in a file the reader takes.
        if (bytes.size() > XMLParser::kMaxFileSize / 2) {
            ::close(fd);
            throw MarkupFileException("the picture file \"" + path + "\" is too large for a markup XML file");
        }
    }
    ::close(fd);
    return bytes;
}

// The bytes of a picture read into a new file of the host's private
// temporary folder; its path, or empty (with the reason) when none can be had.
std::u16string store_picture(MarkupHost* host, const std::vector<std::uint8_t>& bytes, std::string* reason) {
    const std::u16string made = host ? host->MakeTempFileName(u"Clp", u"emf") : std::u16string();
    if (made.empty()) {
        *reason = "no temporary file for the picture";
        return {};
    }
    const std::string path = cvt_to_utf8(made);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *reason = "the temporary file \"" + path + "\" cannot be opened: " + std::strerror(errno);
        return {};
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *reason = "the temporary file \"" + path + "\" cannot be written: " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return {};
        }
        done += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) {
        *reason = "the temporary file \"" + path + "\" cannot be written";
        ::unlink(path.c_str());
        return {};
    }
    return made;
}

}  // namespace

// ---- base and hyperlink ----

bool CMarkupObj::XmlExchange(XMLNode* node, bool write, MarkupHost*) {
    float position[4] = {x0, y0, x1, y1};
    if (write) {
        node->SetUnsigned("lcolor", line_color);
        node->SetInt("lwidth", line_width);
        node->SetFloatList("pos", position, 4);
        node->SetUnsigned("fcolor", fill_color);
        node->SetInt("fill", static_cast<std::int32_t>(fill_flags));
        node->SetInt("atype", arrow_type);
        node->SetInt("ltype", line_type);
        if (hyperlink) {
            XMLNode* link = node->AddChild(std::make_unique<XMLNode>("Hyperlink"));
            link->SetWideAttribute("linkname", hyperlink->link_target);
            link->SetWideAttribute("linkbehavior", hyperlink->fragment_behaviour);
            link->SetWideAttribute("linktitle", hyperlink->title);
            link->SetWideAttribute("viewerbehavior", hyperlink->viewer_behaviour);
            link->SetWideAttribute("name", hyperlink->name);
            link->SetWideAttribute("screentip", hyperlink->screen_tip);
        }
        return true;
    }
    line_color = XmlAtoul(node->AttributeView("lcolor"));
    line_width = XmlAtol(node->AttributeView("lwidth"));
    node->GetFloatList("pos", position, 4);
    x0 = position[0];
    y0 = position[1];
    x1 = position[2];
    y1 = position[3];
    fill_color = XmlAtoul(node->AttributeView("fcolor"));
    fill_flags = static_cast<std::uint32_t>(XmlAtol(node->AttributeView("fill")));
    arrow_type = XmlAtol(node->AttributeView("atype"));
    line_type = MarkupReadLineType(XmlAtol(node->AttributeView("ltype")));
    // The element's next child is the hyperlink, whatever its name.
    if (XMLNode* child = node->NextChild()) {
        auto link = std::make_unique<CMarkupHyperlinkObj>();
        link->link_target = child->GetWideAttribute("linkname");
        link->fragment_behaviour = child->GetWideAttribute("linkbehavior");
        link->title = child->GetWideAttribute("linktitle");
        link->viewer_behaviour = child->GetWideAttribute("viewerbehavior");
        link->name = child->GetWideAttribute("name");
        link->screen_tip = child->GetWideAttribute("screentip");
        hyperlink = std::move(link);
    }
    return true;
}

// ---- lines and rectangles, polylines, selection rectangles ----

bool CMarkupRectObj::XmlExchange(XMLNode* node, bool write, MarkupHost* host) {
    if (write) node->name = "Rect";
    CMarkupObj::XmlExchange(node, write, host);
    if (write)
        node->SetInt("shape", shape);
    else
        shape = XmlAtol(node->AttributeView("shape"));
    return true;
}

bool CMarkupPolyObj::XmlExchange(XMLNode* node, bool write, MarkupHost* host) {
    if (write) {
        node->name = "Poly";
        CMarkupObj::XmlExchange(node, write, host);
        const std::int32_t n = std::max(0, std::min(count, capacity()));
        node->SetInt("shape", closed);
        node->SetInt("npts", n);
        std::vector<float> xy(static_cast<std::size_t>(n) * 2);
        for (std::int32_t i = 0; i < n; ++i) {
            xy[2 * static_cast<std::size_t>(i)] = vertices[static_cast<std::size_t>(i)].x;
            xy[2 * static_cast<std::size_t>(i) + 1] = vertices[static_cast<std::size_t>(i)].y;
        }
        node->SetFloatList("pts", xy.data(), 2 * n);
        return true;
    }
    CMarkupObj::XmlExchange(node, write, host);
    const std::int32_t n = XmlAtol(node->AttributeView("npts"));
    const std::size_t pieces = list_pieces(node->attributes.Get("pts"));
    if (n < 0) return refuse("Poly", "a vertex count of " + std::to_string(n));
    if (pieces < 2 * static_cast<std::uint64_t>(n))
        return refuse("Poly", "\"pts\" holds fewer than the " + std::to_string(n) + " vertices of \"npts\"");
    MarkupLimits::CheckVertices(static_cast<std::uint64_t>(n));
    closed = XmlAtol(node->AttributeView("shape"));
    std::vector<float> xy(2 * static_cast<std::size_t>(n));
    node->GetFloatList("pts", xy.data(), 2 * n);
    std::vector<MarkupPoint> v(static_cast<std::size_t>(n));  // the capacity is the count
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {xy[2 * i], xy[2 * i + 1]};
    vertices = std::move(v);
    count = n;
    if (count > 0) UpdateBounds();  // the position is the vertices' bounds
    return true;
}

bool CMarkupSelRectObj::XmlExchange(XMLNode*, bool, MarkupHost*) {
    return true;  // selection rectangles have no XML form
}

// ---- symbols and pictures ----

bool CMarkupSymbolObj::XmlExchange(XMLNode* node, bool write, MarkupHost* host) {
    if (write) {
        node->name = "Symbol";
        CMarkupObj::XmlExchange(node, write, host);
        node->SetInt("tiled", tiled);
        node->SetInt("transparent", transparent);
        node->SetInt("index", index);
        const MarkupBitmap* b = bitmap.get();
        if (b && !MarkupBitmapFault(b->width, b->height, b->row_bytes, b->planes, b->bits_per_pixel) &&
            b->bits.size() == static_cast<std::size_t>(std::int64_t{b->height} * b->row_bytes)) {
            node->SetInt("width", b->width);
            node->SetInt("height", b->height);
            node->SetInt("widthbytes", b->row_bytes);
            node->SetUnsigned("bpp", b->bits_per_pixel);
            node->SetAttribute("bits", XmlHex(b->bits.data(), b->bits.size()));
        }
        return true;
    }
    CMarkupObj::XmlExchange(node, write, host);
    tiled = XmlAtol(node->AttributeView("tiled"));
    transparent = XmlAtol(node->AttributeView("transparent"));
    index = MarkupReadIndex(XmlAtol(node->AttributeView("index")));
    auto b = std::make_unique<MarkupBitmap>();
    b->type = 0;
    b->planes = 1;
    b->width = XmlAtol(node->AttributeView("width"));
    b->height = XmlAtol(node->AttributeView("height"));
    b->row_bytes = XmlAtol(node->AttributeView("widthbytes"));
    const std::uint32_t bpp = XmlAtoul(node->AttributeView("bpp"));
    const std::int64_t length = std::int64_t{b->row_bytes} * b->height;
    if (length <= 0) {
        bitmap.reset();  // no bitmap described
        return true;
    }
    if (const char* fault = MarkupBitmapFault(b->width, b->height, b->row_bytes, 1, bpp))
        return refuse("Symbol", std::string("a bitmap with an unusable ") + fault + " (" +
                                    std::to_string(b->width) + " x " + std::to_string(b->height) + ", " +
                                    std::to_string(bpp) + " bits, " + std::to_string(b->row_bytes) +
                                    " bytes a row)");
    b->bits_per_pixel = static_cast<std::uint16_t>(bpp);
    if (!XmlUnhex(node->AttributeView("bits"), static_cast<std::size_t>(length), &b->bits))
        return refuse("Symbol", "\"bits\" is not " + std::to_string(2 * length) + " hexadecimal digits");
    bitmap = std::move(b);
    return true;
}

bool CMarkupPictureObj::XmlExchange(XMLNode* node, bool write, MarkupHost* host) {
    if (write) {
        node->name = "Picture";
        CMarkupObj::XmlExchange(node, write, host);
        const std::vector<std::uint8_t> bytes = read_picture(file_name);
        node->SetWideAttribute("filename", file_name);
        node->SetInt("len", static_cast<std::int32_t>(bytes.size()));
        node->SetAttribute("bits", XmlHex(bytes.data(), bytes.size()));
        return true;
    }
    CMarkupObj::XmlExchange(node, write, host);
    // The file the element names is neither written nor read: the bytes go
    // to a new file of the host's private temporary folder.
    const std::int32_t length = XmlAtol(node->AttributeView("len"));
    if (length < 0) return refuse("Picture", "a picture length of " + std::to_string(length));
    std::vector<std::uint8_t> bytes;
    if (!XmlUnhex(node->AttributeView("bits"), static_cast<std::size_t>(length), &bytes))
        return refuse("Picture",
                      "\"bits\" is not " + std::to_string(2 * std::int64_t{length}) + " hexadecimal digits");
    if (g_read.check_only) return true;
    std::string reason;
    std::u16string made = store_picture(host, bytes, &reason);
    if (made.empty()) return refuse("Picture", reason);
    OwnFile(made);  // removed with the last markup showing it
    return true;
}

// ---- text and measurement ----

bool CMarkupTextObj::XmlExchange(XMLNode* node, bool write, MarkupHost* host) {
    float arrow[2] = {arrow_point.x, arrow_point.y};
    if (write) {
        node->name = "Text";
        CMarkupObj::XmlExchange(node, write, host);
        node->SetFloatList("arrowpt", arrow, 2);
        node->SetInt("bgfill", background);
        node->SetInt("connpt", connection_side);
        write_font(node, font, font_size, font_index);
        node->SetWideAttribute("str", text);
        node->SetInt("justify", justification);
        node->SetInt("connline", connecting_line);
        node->SetUnsigned("color", text_color);
        node->SetInt("flags", flags);
        node->SetInt("shape", text_shape);
        node->SetFloat("margin", margin);
        node->SetFloat("rotation", rotation);
        return true;
    }
    CMarkupObj::XmlExchange(node, write, host);
    node->GetFloatList("arrowpt", arrow, 2);
    arrow_point = {arrow[0], arrow[1]};
    background = XmlAtol(node->AttributeView("bgfill"));
    connection_side = XmlAtol(node->AttributeView("connpt"));
    read_font(node, &font, &font_size, &font_index);
    text = node->GetWideAttribute("str");
    justification = XmlAtol(node->AttributeView("justify"));
    connecting_line = XmlAtol(node->AttributeView("connline"));
    text_color = XmlAtoul(node->AttributeView("color"));
    flags = XmlAtol(node->AttributeView("flags"));
    text_shape = XmlAtol(node->AttributeView("shape"));
    margin = XmlAtof(node->AttributeView("margin"));
    rotation = XmlAtof(node->AttributeView("rotation"));
    return true;
}

bool CMarkupMeasurementObj::XmlExchange(XMLNode* node, bool write, MarkupHost* host) {
    if (write) {
        node->name = "Measurement";
        CMarkupObj::XmlExchange(node, write, host);
        node->SetInt("arrowhds", arrowheads);
        write_font(node, font, font_size, font_index);
        node->SetFloat("height", label_height);
        node->SetWideAttribute("str", label);
        node->SetUnsigned("color", label_color);
        return true;
    }
    CMarkupObj::XmlExchange(node, write, host);
    arrowheads = XmlAtol(node->AttributeView("arrowhds"));
    read_font(node, &font, &font_size, &font_index);
    label_height = XmlAtof(node->AttributeView("height"));
    label = node->GetWideAttribute("str");
    label_color = XmlAtoul(node->AttributeView("color"));
    return true;
}

// ---- the file ----

void FillMarkupXml(XMLNode& root, const MarkupList& list, MarkupHost* host) {
    XMLNode* markups = root.AddChild(std::make_unique<XMLNode>("markups"));
    for (const auto& m : list) {
        if (!m || m->GetRuntimeClass()->id == MarkupClassId::SelRect ||
            m->GetRuntimeClass()->id == MarkupClassId::Obj)
            continue;  // no XML form
        auto node = std::make_unique<XMLNode>();
        m->XmlExchange(node.get(), true, host);
        markups->AddChild(std::move(node));
    }
}

void WriteMarkupXmlFile(const std::u16string& path, const MarkupList& list, MarkupHost* host) {
    CheckMarkupListLimits(list, host);
    XMLWriter writer(path);
    writer.Root().SetInt("version", 1);  // the root is never written
    FillMarkupXml(writer.Root(), list, host);
    writer.Write();
    writer.Close();
}

void WriteMarkupXmlFile(int descriptor, const MarkupList& list, MarkupHost* host) {
    CheckMarkupListLimits(list, host);
    XMLWriter writer(descriptor);
    writer.Root().SetInt("version", 1);  // the root is never written
    FillMarkupXml(writer.Root(), list, host);
    writer.Write();
    writer.Close();
}

namespace {

// Reads the elements of "markups" one by one, as the parser completes each
// (XMLParser::ReadFile with it as the sink) or from a whole tree (Finish
// reads those still in it). The markups are kept apart and appended to the
// list only when the file's first top-level element proves to be
// "markups"; the first exception an element throws (a bound passed) is kept
// until then too, as a read of the whole tree would only then meet it.
class MarkupXmlReader : public XmlElementSink {
public:
    MarkupXmlReader(MarkupList& list, MarkupHost* host, std::vector<std::string>* skipped)
        : list_(list), host_(host), skipped_(skipped), limits_(host) {}

    bool Takes(std::string_view name) const override { return name == "markups"; }

    void Element(XMLNode& child) override {
        if (failed_) return;
        try {
            Read(child);
        } catch (...) {
            failed_ = std::current_exception();
        }
    }

    // 0 when the first child of the root is "markups" (its elements still in
    // the tree read, the markups appended), else 1.
    int Finish(XMLNode& root) {
        root.child_cursor = 0;
        XMLNode* markups = root.NextChild();
        if (!markups || markups->name != "markups") return 1;
        markups->child_cursor = 0;
        while (XMLNode* child = markups->NextChild()) Element(*child);
        if (failed_) std::rethrow_exception(failed_);
        limits_.Finish();
        for (auto& m : read_) list_.push_back(std::move(m));
        if (skipped_) skipped_->insert(skipped_->end(), told_.begin(), told_.end());
        return 0;
    }

private:
    void Read(XMLNode& child) {
        ++place_;
        auto at = [this] { return "markup " + std::to_string(place_) + ", "; };
        std::unique_ptr<CMarkupObj> m;
        if (child.name == "Measurement")
            m = std::make_unique<CMarkupMeasurementObj>();
        else if (child.name == "Rect")
            m = std::make_unique<CMarkupRectObj>();
        else if (child.name == "Poly")
            m = std::make_unique<CMarkupPolyObj>();
        else if (child.name == "Picture")
            m = std::make_unique<CMarkupPictureObj>();
        else if (child.name == "Symbol")
            m = std::make_unique<CMarkupSymbolObj>();
        else if (child.name == "Text")
            m = std::make_unique<CMarkupTextObj>();
        if (!m) {  // an element of another name
            if (skipped_) told_.push_back(at() + child.name.substr(0, 64) + ": no markup of this system");
            return;
        }
        // The skipped elements are told with their place among the markups.
        struct Scope {
            std::vector<std::string>* saved;
            explicit Scope(std::vector<std::string>* r) : saved(g_read.skipped) { g_read.skipped = r; }
            ~Scope() { g_read.skipped = saved; }
        };
        bool read = false;
        {
            Scope scope(skipped_ ? &reasons_ : nullptr);
            read = m->XmlExchange(&child, false, host_);
        }
        for (const std::string& r : reasons_) told_.push_back(at() + r);
        reasons_.clear();
        if (!read) return;
        const std::int32_t width = m->line_width;
        if (MarkupHoldLineWidth(*m) && skipped_)
            told_.push_back(at() + child.name.substr(0, 64) + ": its pen width of " + std::to_string(width) +
                            " is held to " + std::to_string(kMarkupMaxLineWidth) +
                            ", the widest the editor draws");
        limits_.Add(*m);  // a list beyond the bounds is refused whole
        read_.push_back(std::move(m));
    }

    MarkupList& list_;
    MarkupHost* host_;
    std::vector<std::string>* skipped_;
    MarkupLimits limits_;
    MarkupList read_;
    std::vector<std::string> told_, reasons_;
    std::size_t place_ = 0;
    std::exception_ptr failed_;
};

}  // namespace

int ReadMarkupXml(XMLNode& root, MarkupList& list, MarkupHost* host, std::vector<std::string>* skipped) {
    MarkupXmlReader reader(list, host, skipped);
    return reader.Finish(root);
}

int ReadMarkupXmlFile(XMLParser& parser, MarkupList& list, MarkupHost* host,
                      std::vector<std::string>* skipped) {
    MarkupXmlReader reader(list, host, skipped);
    parser.ReadFile(&reader);
    return reader.Finish(parser.Root());
}

int ReadMarkupXmlFile(const std::u16string& path, MarkupList& list, MarkupHost* host) {
    XMLParser parser(path);
    return ReadMarkupXmlFile(parser, list, host, nullptr);
}

int CheckMarkupXmlFile(const std::u16string& path, MarkupHost* host, std::vector<std::string>* skipped) {
    struct Scope {
        bool saved = g_read.check_only;
        Scope() { g_read.check_only = true; }
        ~Scope() { g_read.check_only = saved; }
    } scope;
    XMLParser parser(path);
    MarkupList list;
    return ReadMarkupXmlFile(parser, list, host, skipped);
}
