// The XML writer and parser of markup files.
#include "markups/xml/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
    if (buffer_.capacity() < room) {
        // A large file's text, written whole at once: in large pages.
        std::vector<char>().swap(buffer_);
        buffer_.reserve(room);
        advise_huge_pages(buffer_.data(), room);
    }
    buffer_.assign(room, '\0');
    std::size_t used = 0;
    for (;;) {
        if (buffer_.size() - used < 1024) buffer_.resize(buffer_.size() + 4096);
        const std::size_t want = buffer_.size() - used;
        const std::size_t got = std::fread(buffer_.data() + used, 1, want, file_);
        used += got;
        if (used > kMaxFileSize) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            throw too_large();
        }
        if (got < want) {
            if (std::ferror(file_)) {
                buffer_.clear();
                throw std::runtime_error(std::string("XMLParser: Unable to read XML File: ") +
                                         std::strerror(errno));
            }
            if (std::feof(file_)) break;
        }
    }
    std::fclose(file_);
    file_ = nullptr;
    // CR LF read as LF, as a text-mode read gives it: the runs between CRs moved down whole.
    char* const bytes = buffer_.data();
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
    Parse(std::string_view(buffer_.data(), out), sink);
    std::vector<char>().swap(buffer_);
}

void XMLParser::Parse(std::string_view text, XmlElementSink* sink) {
    XmlParseInto(root_, text, sink);
}

namespace {

struct TagLists {
    XmlAttributes gathered;
    std::string attribute, value;
    XmlElementSink* sink = nullptr;
    const XMLNode* streamed = nullptr;  // the element whose complete children go to the sink
};

// XmlParseTag into `into`, with names and values gathered in `attribute` and `value`.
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

void parse_tag(std::string& name, XmlAttributes& into, std::string_view tag, std::string& attribute,
               std::string& value) {
    enum { Before, Name, AttributeName, Value } state = Before;
    attribute.clear();
    value.clear();
    std::size_t i = 0;
    const std::size_t n = tag.size();
    while (i < n) {
        const char c = tag[i];
        switch (state) {
            case Before:
                if (c == '>') return;
                if (c == '<') state = Name;
                ++i;
                break;
            case Name:
                if (is_white(c)) {
                    if (!name.empty()) state = AttributeName;
                } else if (c == '/' || c == '>') {
                    return;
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
                    attribute.clear();  // white space after a name discards it
                } else if (c == '=') {
                    state = Value;
                } else if (c == '/' || c == '>') {
                    return;
                } else {
                    const std::size_t run = run_end(tag, i, kSlashOrClose | kEquals);
                    attribute.append(tag.data() + i, run - i);
                    i = run;
                    break;
                }
                ++i;
                break;
            case Value:
                if (c == '"') {  // a quoted value
                    ++i;
                    const std::size_t quote = tag.find('"', i);
                    if (quote != std::string_view::npos && (quote + 1 >= n || tag[quote + 1] != '"')) {
                        // One run and no doubled quote (as most values): gathered from where it lies.
                        into.Gather(attribute, tag.substr(i, quote - i));
                        i = quote + 1;
                        attribute.clear();
                        state = AttributeName;
                        break;
                    }
                    for (;;) {
                        if (i >= n) return;  // still open at the end: not stored
                        if (tag[i] == '"') {
                            if (i + 1 < n && tag[i + 1] == '"') {
                                value += '"';
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        // The run up to the next quote (or the end) at once.
                        const std::size_t quote = tag.find('"', i);
                        const std::size_t run = quote == std::string_view::npos ? n : quote;
                        value.append(tag.data() + i, run - i);
                        i = run;
                    }
                    into.Gather(attribute, value);
                    attribute.clear();
                    value.clear();
                    state = AttributeName;
                    break;
                }
                {  // unquoted: up to white space, "/" or ">"
                    const std::size_t run = run_end(tag, i, kSlashOrClose);
                    value.append(tag.data() + i, run - i);
                    i = run;
                    if (i >= n) {
                        into.Gather(attribute, value);
                        return;
                    }
                }
                into.Gather(attribute, value);
                attribute.clear();
                value.clear();
                if (tag[i] == '/' || tag[i] == '>') return;
                ++i;
                state = AttributeName;
                break;
        }
    }
}

// The pairs of a tag are gathered in lists kept from one element to the next
// of a parse and then copied into blocks just their size.
void parse_tag_into(XMLNode& node, std::string_view tag, TagLists* lists) {
    lists->gathered.CopyFrom(node.attributes);
    parse_tag(node.name, lists->gathered, tag, lists->attribute, lists->value);
    lists->gathered.Arrange();
    node.attributes.CopyFrom(lists->gathered);
    // Beyond this a hostile element's room is given back (a figure of the most vertices, about
    // 200 KB of text, keeps it from one figure to the next).
    constexpr std::size_t kKept = std::size_t{1} << 20;
    lists->gathered.Trim(kKept);
    if (lists->attribute.capacity() > kKept) std::string().swap(lists->attribute);
    if (lists->value.capacity() > kKept) std::string().swap(lists->value);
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

// A child of the streamed element just completed (the parent's last) goes to the sink and
// is dropped: the next one is made in the memory it leaves.
void hand_over(XMLNode& parent, TagLists* lists) {
    if (&parent != lists->streamed) return;
    lists->sink->Element(*parent.children.back());
    parent.children.pop_back();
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
                parse_tag_into(*child, text.substr(tag_start, pos + 1 - tag_start), lists);
                hand_over(parent, lists);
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
            parse_tag_into(*child, text.substr(tag_start, close + 1 - tag_start), lists);
            hand_over(parent, lists);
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
    parse_tag_into(node, tag, &lists);
}
