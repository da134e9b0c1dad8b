// The XML writer and parser of markup files.
#include "markups/xml/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/dara_cvt.h"
#include "base/huge_pages.h"

// ---- writer ----

XMLWriter::XMLWriter(const std::u16string& file_name) {
    Open(file_name);
}

XMLWriter::XMLWriter(int descriptor) {
    const int fd = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("XMLWriter: Unable to open XML File!");
    }
}

XMLWriter::~XMLWriter() {
    if (file_) std::fclose(file_);
}

void XMLWriter::Open(const std::u16string& file_name) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    pending_.clear();
    written_ = 0;
    file_name_ = file_name;
    file_ = std::fopen(cvt_to_utf8(file_name).c_str(), "wbe");
    if (!file_) throw std::runtime_error("XMLWriter: Unable to open XML File!");
}

void XMLWriter::Put(std::string_view text) {
    for (char c : text) {
        if (c == '\n') pending_ += '\r';
        pending_ += c;
    }
    if (pending_.size() >= 65536) Flush();
}

void XMLWriter::Flush() {
    if (!file_) throw std::runtime_error("XMLWriter: the XML File is not open");
    // No file is written that the parser would refuse to read.
    written_ += pending_.size();
    if (written_ > XMLParser::kMaxFileSize)
        throw std::runtime_error("XMLWriter: the markups need more than " +
                                 std::to_string(XMLParser::kMaxFileSize >> 20) +
                                 " MiB, more than a markup file may hold");
    if (!pending_.empty() && std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size())
        throw std::runtime_error(std::string("XMLWriter: Unable to write XML File: ") + std::strerror(errno));
    pending_.clear();
}

void XMLWriter::WriteElement(const XMLNode& top) {
    // Depth first with a list of our own: (node, next child).
    std::vector<std::pair<const XMLNode*, std::size_t>> stack;
    auto start = [&](const XMLNode& node) {
        Put("<");
        Put(node.name);
        for (const auto& [name, value] : node.attributes) {
            if (name.empty()) break;
            std::string v;
            v.reserve(value.size());
            for (char c : value) {
                v += c;
                if (c == '"') v += '"';
            }
            Put(" ");
            Put(name);
            Put("=\"");
            Put(v);
            Put("\"");
        }
        if (node.children.empty()) {
            Put("/>\n");
            return false;
        }
        Put(">\n");
        return true;
    };
    if (!start(top)) return;
    stack.emplace_back(&top, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->children.size()) {
            const XMLNode& child = *node->children[next++];
            if (start(child)) stack.emplace_back(&child, 0);
            continue;
        }
        Put("</");
        Put(node->name);
        Put(">\n");
        stack.pop_back();
    }
}

void XMLWriter::Write() {
    for (const auto& child : root_.children) WriteElement(*child);
    Flush();
}

void XMLWriter::Close() {
    if (!file_) return;
    Flush();
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) throw std::runtime_error("XMLWriter: Unable to write XML File");
}

// ---- parser ----

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char kOpenFailure[] = "XMLParser: Unable to open XML File";

}  // namespace

XMLParser::XMLParser(const std::u16string& file_name) : file_name_(file_name) {
    // Opened without waiting (a FIFO would wait for a writer) and taken only
    // when it is a regular file.
    const int fd = ::open(cvt_to_utf8(file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(kOpenFailure);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(kOpenFailure);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        ::close(fd);
        throw std::runtime_error(kOpenFailure);
    }
}

XMLParser::~XMLParser() {
    if (file_) std::fclose(file_);
}

void XMLParser::ReadFile(XmlElementSink* sink) {
    if (!file_) throw std::runtime_error(kOpenFailure);
    // Room for the whole file at once when its size is known (a file that
    // grows meanwhile is read on to its end all the same).
    std::size_t room = 4096;
    struct stat st {};
    const auto too_large = [] {
        return std::runtime_error("XMLParser: the XML File is larger than " +
                                  std::to_string(kMaxFileSize >> 20) + " MiB");
    };
    // A file larger than that is refused by its size, before any of it is read.
    if (::fstat(::fileno(file_), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
        throw too_large();
    if (st.st_size > 0)
        room = static_cast<std::size_t>(
                   std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kMaxFileSize)) +
               4096;
    // The file's text, written whole at once: in large pages, and not cleared first (only the
    // bytes read are looked at).
    std::size_t size = room, capacity = room;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    advise_huge_pages(buffer.get(), capacity);
    std::size_t used = 0;
    for (;;) {
        if (size - used < 1024) {
            // A file that grows meanwhile, or one of no known size: read on 4 KB at a time, into
            // room that doubles.
            size += 4096;
            if (size > capacity) {
                capacity = std::max(size, 2 * capacity);
                auto grown = std::make_unique_for_overwrite<char[]>(capacity);
                std::memcpy(grown.get(), buffer.get(), used);
                buffer = std::move(grown);
            }
        }
        const std::size_t want = size - used;
        const std::size_t got = std::fread(buffer.get() + used, 1, want, file_);
        used += got;
        if (used > kMaxFileSize) throw too_large();
        if (got < want) {
            if (std::ferror(file_))
                throw std::runtime_error(std::string("XMLParser: Unable to read XML File: ") +
                                         std::strerror(errno));
            if (std::feof(file_)) break;
        }
    }
    std::fclose(file_);
    file_ = nullptr;
    // CR LF read as LF, as a text-mode read gives it: the runs between CRs moved down whole.
    char* const bytes = buffer.get();
    std::size_t out = 0;
    for (std::size_t i = 0; i < used;) {
        const void* cr = std::memchr(bytes + i, '\r', used - i);
        const std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes) : used;
        if (out != i) std::memmove(bytes + out, bytes + i, stop - i);
        out += stop - i;
        i = stop;
        if (i == used) break;
        if (i + 1 >= used || bytes[i + 1] != '\n') bytes[out++] = '\r';  // a CR alone stays
        ++i;
    }
    Parse(std::string_view(bytes, out), sink);
}

void XMLParser::Parse(std::string_view text, XmlElementSink* sink) {
    XmlParseInto(root_, text, sink);
}

namespace {

// A pair read from a tag: its name and value by place in the tag, or the value by place in
// the values built from doubled quotes.
struct PlacedPair {
    std::uint32_t name_at, name_size, value_at, value_size;
    bool built;
};

struct TagLists {
    XmlAttributes gathered;
    std::vector<PlacedPair> pairs;
    std::string built;  // values with doubled quotes, back to back
    XmlElementSink* sink = nullptr;
    const XMLNode* streamed = nullptr;  // the element whose complete children go to the sink
    // The node a child handed over to the sink is read into, made anew in the same memory for
    // each (null while one is in the tree).
    std::unique_ptr<XMLNode> spare;
};

// Where the run of bytes from `from` ends: at the first white space or byte of
// the classes `stops`, or at the end.
enum : unsigned char { kWhite = 1, kSlashOrClose = 2, kEquals = 4, kElementMark = 8 };
constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> c{};
    for (const char w : {' ', '\t', '\n', '\r', '\v', '\f'}) c[static_cast<unsigned char>(w)] = kWhite;
    c['/'] = c['>'] = kSlashOrClose;
    c['='] = kEquals;
    // The bytes parse_element acts on: a tag's start and end, and a quote.
    c['<'] |= kElementMark, c['>'] |= kElementMark, c['"'] |= kElementMark;
    return c;
}();

std::size_t run_end(std::string_view tag, std::size_t from, unsigned stops) {
    std::size_t i = from;
    while (i < tag.size() && !(kByteClass[static_cast<unsigned char>(tag[i])] & (stops | kWhite))) ++i;
    return i;
}

// Reads the element's name into `name` and its pairs into `pairs` (by place in `tag`, or in
// `built` for a value with doubled quotes); answers how far into `tag` it read (every piece
// lies before it). A name and an unquoted value are each one run of the tag.
std::size_t parse_tag(std::string& name, std::vector<PlacedPair>& pairs, std::string& built,
                      std::string_view tag) {
    enum { Before, Name, AttributeName, Value } state = Before;
    // The name read last (one run; white space after it discards it).
    std::size_t attribute_at = 0, attribute_size = 0;
    const auto place = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
    const auto add = [&](std::size_t at, std::size_t size, bool from_built) {
        pairs.push_back(
            PlacedPair{place(attribute_at), place(attribute_size), place(at), place(size), from_built});
        attribute_size = 0;
    };
    std::size_t i = 0;
    const std::size_t n = tag.size();
    while (i < n) {
        const char c = tag[i];
        switch (state) {
            case Before:
                if (c == '>') return i;
                if (c == '<') state = Name;
                ++i;
                break;
            case Name:
                if (is_white(c)) {
                    if (!name.empty()) state = AttributeName;
                } else if (c == '/' || c == '>') {
                    return i;
                } else {
                    const std::size_t run = run_end(tag, i, kSlashOrClose);
                    name.append(tag.data() + i, run - i);
                    i = run;
                    break;
                }
                ++i;
                break;
            case AttributeName:
                if (is_white(c)) {
                    attribute_size = 0;  // white space after a name discards it
                } else if (c == '=') {
                    state = Value;
                } else if (c == '/' || c == '>') {
                    return i;
                } else {
                    const std::size_t run = run_end(tag, i, kSlashOrClose | kEquals);
                    attribute_at = i, attribute_size = run - i;
                    i = run;
                    // Most pairs are name="value" with no doubled quote, and one blank before the
                    // next: read at once, as the states below read them.
                    if (i + 1 < n && tag[i] == '=' && tag[i + 1] == '"') {
                        const std::size_t quote = tag.find('"', i + 2);
                        if (quote != std::string_view::npos && (quote + 1 >= n || tag[quote + 1] != '"')) {
                            add(i + 2, quote - (i + 2), false);
                            i = quote + 1;
                            if (i < n && tag[i] == ' ') ++i;
                        }
                    }
                    break;
                }
                ++i;
                break;
            case Value:
                if (c == '"') {  // a quoted value
                    ++i;
                    const std::size_t quote = tag.find('"', i);
                    if (quote != std::string_view::npos && (quote + 1 >= n || tag[quote + 1] != '"')) {
                        // One run and no doubled quote (as most values): taken where it lies.
                        add(i, quote - i, false);
                        i = quote + 1;
                        state = AttributeName;
                        break;
                    }
                    const std::size_t value_at = built.size();
                    for (;;) {
                        if (i >= n) {  // still open at the end: not stored
                            built.resize(value_at);
                            return n;
                        }
                        if (tag[i] == '"') {
                            if (i + 1 < n && tag[i + 1] == '"') {
                                built += '"';
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        // The run up to the next quote (or the end) at once.
                        const std::size_t quote = tag.find('"', i);
                        const std::size_t run = quote == std::string_view::npos ? n : quote;
                        built.append(tag.data() + i, run - i);
                        i = run;
                    }
                    add(value_at, built.size() - value_at, true);
                    state = AttributeName;
                    break;
                }
                {  // unquoted: up to white space, "/" or ">"
                    const std::size_t run = run_end(tag, i, kSlashOrClose);
                    add(i, run - i, false);
                    i = run;
                    if (i >= n) return n;
                }
                if (tag[i] == '/' || tag[i] == '>') return i;
                ++i;
                state = AttributeName;
                break;
        }
    }
    return n;
}

// The pairs of a tag are gathered in lists kept from one element to the next of a parse, the
// part of the tag read held whole as their text. An element handed over to the sink (then
// dropped) takes the lists' blocks and gives them back after; any other has its pairs copied
// into blocks just their size.
void parse_tag_into(XMLNode& node, std::string_view tag, TagLists* lists, bool handed_over) {
    XmlAttributes& gathered = lists->gathered;
    gathered.CopyFrom(node.attributes);
    lists->pairs.clear();
    lists->built.clear();
    const std::size_t read = parse_tag(node.name, lists->pairs, lists->built, tag);
    const std::uint32_t at = gathered.Hold(tag.substr(0, read));
    const std::uint32_t built_at = lists->built.empty() ? at : gathered.Hold(lists->built);
    for (const PlacedPair& p : lists->pairs)
        gathered.GatherPlaced(at + p.name_at, p.name_size, (p.built ? built_at : at) + p.value_at,
                              p.value_size);
    gathered.Arrange();
    if (handed_over)
        node.attributes.Swap(gathered);
    else
        node.attributes.CopyFrom(gathered);
    // Beyond this a hostile element's room is given back (a figure of the most vertices, about
    // 200 KB of text, keeps it from one figure to the next).
    constexpr std::size_t kKept = std::size_t{1} << 20;
    gathered.Trim(kKept);
    if (lists->pairs.capacity() * sizeof(PlacedPair) > kKept) std::vector<PlacedPair>().swap(lists->pairs);
    if (lists->built.capacity() > kKept) std::string().swap(lists->built);
}

// The name a start tag gives (as parse_tag reads it): after "<" and any
// white space, up to white space, "/" or ">".
std::string_view tag_name(std::string_view tag) {
    std::size_t i = tag.find('<');
    if (i == std::string_view::npos) return {};
    ++i;
    while (i < tag.size() && is_white(tag[i])) ++i;
    std::size_t end = i;
    while (end < tag.size() && !is_white(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
    return tag.substr(i, end - i);
}

// An empty element as the writer writes it: "<" and a name, each pair one blank and
// name="value" (no doubled quote), then "/>"; names hold no white space, "/", ">", "=", "<" or
// quote. Its pairs are gathered into `gathered` (emptied first) by place from `tag` =
// text[from..), its name's length set, and the place of its "/" answered; 0 for anything else.
// Such an element is read by parse_element and parse_tag exactly so: the scan for its end meets
// no "<", ">" or quote before the first value and skips each value whole, and parse_tag takes the
// same name and pairs and stops at the "/".
std::size_t read_plain_empty(std::string_view text, std::size_t from, XmlAttributes& gathered,
                             std::size_t* name_size) {
    const char* const tag = text.data() + from;
    const char* const end = text.data() + text.size();
    const auto run = [end](const char* p) {
        while (p < end && kByteClass[static_cast<unsigned char>(*p)] == 0) ++p;
        return p;
    };
    const char* p = run(tag + 1);
    if (p == tag + 1) return 0;
    *name_size = static_cast<std::size_t>(p - (tag + 1));
    gathered.Clear();
    const auto place = [tag](const char* q) { return static_cast<std::uint32_t>(q - tag); };
    for (;;) {
        if (p >= end) return 0;
        if (*p == '/') return p + 1 < end && p[1] == '>' ? static_cast<std::size_t>(p - tag) : 0;
        if (*p != ' ') return 0;
        const char* const name = ++p;
        p = run(p);
        if (p == name || end - p < 2 || p[0] != '=' || p[1] != '"') return 0;
        const char* const value = p + 2;
        const char* const quote =
            static_cast<const char*>(std::memchr(value, '"', static_cast<std::size_t>(end - value)));
        if (!quote) return 0;
        gathered.GatherPlaced(place(name), place(p) - place(name), place(value), place(quote) - place(value));
        p = quote + 1;
    }
}

// The child of `parent` whose tag ends now (the parent's last) is read from `tag`; a child of
// the streamed element then goes to the sink and is dropped (the next one is made in the
// memory it leaves), its attributes' blocks given back to the lists.
void complete_child(XMLNode& parent, std::string_view tag, TagLists* lists) {
    XMLNode& child = *parent.children.back();
    const bool handed_over = &parent == lists->streamed;
    parse_tag_into(child, tag, lists, handed_over);
    if (!handed_over) return;
    lists->sink->Element(child);
    lists->gathered.Swap(child.attributes);
    parent.children.pop_back();
    lists->gathered.Trim(std::size_t{1} << 20);
}

// An empty element read_plain_empty gathered (`held`: its tag up to the "/", its name
// `name_size` bytes after the "<") becomes the parent's last child, as complete_child would read
// it; a child of the streamed element is read into the spare node, goes to the sink and is
// dropped again.
void complete_plain(XMLNode& parent, std::string_view held, std::size_t name_size, TagLists* lists) {
    XmlAttributes& gathered = lists->gathered;
    const bool handed_over = &parent == lists->streamed;
    XMLNode* child;
    if (handed_over) {
        if (lists->spare) {
            std::destroy_at(lists->spare.get());
            std::construct_at(lists->spare.get());
        } else {
            lists->spare = std::make_unique<XMLNode>();
        }
        child = parent.AddChild(std::move(lists->spare));
    } else {
        child = parent.AddChild(std::make_unique<XMLNode>());
    }
    child->name.assign(held.data() + 1, name_size);
    gathered.Hold(held);
    gathered.Arrange();
    constexpr std::size_t kKept = std::size_t{1} << 20;
    if (!handed_over) {
        child->attributes.CopyFrom(gathered);
        gathered.Trim(kKept);
        return;
    }
    child->attributes.Swap(gathered);
    gathered.Trim(kKept);
    lists->sink->Element(*child);
    lists->gathered.Swap(child->attributes);
    lists->spare = std::move(parent.children.back());
    parent.children.pop_back();
    lists->gathered.Trim(kKept);
}

// Scans text[pos..) for the content of `parent`; answers where it stopped.
// `stop` is set when the nesting limit ended the parse.
std::size_t parse_element(XMLNode& parent, std::string_view text, std::size_t pos, int depth, bool* stop,
                          std::size_t* elements, TagLists* lists) {
    const std::size_t end = text.size();
    XMLNode* child = nullptr;
    std::size_t tag_start = 0;
    bool in_start_tag = false;  // between the child's "<" and the ">" that ends its start tag
    while (pos < end) {
        // Any other byte changes nothing: a run of them is passed over at once.
        while (!(kByteClass[static_cast<unsigned char>(text[pos])] & kElementMark))
            if (++pos == end) return pos;
        const char c = text[pos];
        const bool end_tag = c == '<' && pos + 1 < end && text[pos + 1] == '/';
        if (!child) {
            if (end_tag) return pos;  // the parent's content ends here
            if (c == '<') {
                if (++*elements > XMLParser::kMaxElements)
                    throw std::runtime_error("XMLParser: the XML File holds more than " +
                                             std::to_string(XMLParser::kMaxElements) + " elements");
                std::size_t name_size = 0;
                if (const std::size_t slash = read_plain_empty(text, pos, lists->gathered, &name_size)) {
                    complete_plain(parent, text.substr(pos, slash), name_size, lists);
                    pos += slash + 2;
                    continue;
                }
                child = parent.AddChild(std::make_unique<XMLNode>());
                tag_start = pos;
                in_start_tag = true;
            }
            ++pos;
            continue;
        }
        if (in_start_tag && c == '"') {
            // A quoted value: "<", ">" and "/" inside it end nothing (a
            // doubled quote is two quoted runs back to back).
            const std::size_t close = text.find('"', pos + 1);
            pos = close == std::string_view::npos ? end : close + 1;
            continue;
        }
        if (c == '>') {
            if (pos > tag_start && text[pos - 1] == '/') {  // an empty element
                complete_child(parent, text.substr(tag_start, pos + 1 - tag_start), lists);
                child = nullptr;
                ++pos;
                continue;
            }
            in_start_tag = false;
            if (lists->sink && depth == 0 && parent.children.size() == 1 &&
                lists->sink->Takes(tag_name(text.substr(tag_start, pos - tag_start))))
                lists->streamed = child;
            std::size_t next = pos + 1;
            while (next < end && is_white(text[next])) ++next;
            if (next < end && text[next] == '<') {
                if (depth + 2 > XMLParser::kMaxDepth) {  // its children would lie deeper
                    *stop = true;
                    return pos;
                }
                pos = parse_element(*child, text, pos + 1, depth + 1, stop, elements, lists);
                if (*stop) return pos;
                continue;
            }
            ++pos;
            continue;
        }
        if (end_tag) {  // the child's end tag, whatever name it gives
            std::size_t close = text.find('>', pos);
            if (close == std::string_view::npos) close = end - 1;
            complete_child(parent, text.substr(tag_start, close + 1 - tag_start), lists);
            child = nullptr;
            pos = close + 1;
            continue;
        }
        ++pos;
    }
    return pos;
}

}  // namespace

void XmlParseInto(XMLNode& parent, std::string_view text, XmlElementSink* sink) {
    bool stop = false;
    std::size_t elements = 0;
    TagLists lists;
    lists.sink = sink;
    parse_element(parent, text, 0, 0, &stop, &elements, &lists);
}

void XmlParseTag(XMLNode& node, std::string_view tag) {
    TagLists lists;
    parse_tag_into(node, tag, &lists, false);
}
