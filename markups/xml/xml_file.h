// The markup XML file: `XMLWriter` writes the children of its root node,
// `XMLParser` reads a file into the children of its root node. The dialect:
// elements with attributes and child elements, no declaration, comments,
// character data or entity references; the only escape is a doubled double
// quote inside a value. Lines end in CR LF on every platform (the form is
// the file's): each LF written becomes CR LF, and CR LF is read as LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "markups/archive/markup_limits.h"
#include "markups/xml/xml_node.h"

class XMLWriter {
public:
    // Makes the root "Root" and opens the file (Open).
    explicit XMLWriter(const std::u16string& file_name);
    // Writes to an open file (a copy of the descriptor, which stays open);
    // throws like Open when it cannot.
    explicit XMLWriter(int descriptor);
    ~XMLWriter();
    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // Closes an open file first, then creates or truncates the file; throws
    // std::runtime_error "XMLWriter: Unable to open XML File!" when it cannot.
    void Open(const std::u16string& file_name);
    // Writes every child of the root in order (never the root itself);
    // throws std::runtime_error when the file does not take the bytes or
    // would grow beyond what XMLParser reads (kMaxFileSize).
    void Write();
    // Writes what is buffered and closes the file; throws on failure.
    void Close();

    XMLNode& Root() { return root_; }

private:
    void WriteElement(const XMLNode& node);
    void Put(std::string_view text);  // every LF as CR LF
    void Flush();

    std::u16string file_name_;
    std::FILE* file_ = nullptr;
    std::string pending_;
    std::uint64_t written_ = 0;
    XMLNode root_{"Root"};
};

// Takes the elements of the first top-level element's content one by one as
// the parse completes each (its attributes and children read); the parser
// then drops it, so that a large file is never held as a whole tree.
class XmlElementSink {
public:
    virtual ~XmlElementSink() = default;
    // Whether the children of a first top-level element of this name are taken.
    virtual bool Takes(std::string_view name) const = 0;
    virtual void Element(XMLNode& element) = 0;
};

class XMLParser {
public:
    // Files above this size are refused (a markup file of 10,000 markups with
    // symbols stays far below it).
    static constexpr std::uint64_t kMaxFileSize = std::uint64_t{40} << 20;
    // Elements nested deeper than this end the parse where they start.
    static constexpr int kMaxDepth = 64;
    // A file of more elements is refused (std::runtime_error): a markup file
    // holds at most kMarkupMaxCount markups, each with at most one hyperlink.
    static constexpr std::size_t kMaxElements = 2 * kMarkupMaxCount + 16;

    // Opens the file and makes the root "Root"; throws std::runtime_error
    // "XMLParser: Unable to open XML File" when the file cannot be opened or
    // is not a regular file.
    explicit XMLParser(const std::u16string& file_name);
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Reads the whole file (CR LF read as LF) and parses it into the root;
    // throws std::runtime_error when it cannot be read or exceeds kMaxFileSize.
    // With a sink, the first top-level element's complete children go to it
    // instead of into the tree (one left incomplete at the end stays there).
    void ReadFile(XmlElementSink* sink = nullptr);
    // Parses bytes already in memory into the root, as ReadFile does after reading.
    void Parse(std::string_view text, XmlElementSink* sink = nullptr);

    XMLNode& Root() { return root_; }

private:
    XMLParser() = default;
    friend void XmlParseInto(XMLNode& parent, std::string_view text, XmlElementSink* sink);

    std::u16string file_name_;
    std::FILE* file_ = nullptr;
    XMLNode root_{"Root"};
};

// Parses the text into the children of `parent` (the rules of XMLParser;
// the sink as XMLParser::ReadFile takes it).
void XmlParseInto(XMLNode& parent, std::string_view text, XmlElementSink* sink = nullptr);
// Fills a node's name and attributes from the text of its start tag.
void XmlParseTag(XMLNode& node, std::string_view tag);
