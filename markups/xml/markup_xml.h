// The markup XML file (".xmk"): one top-level element "markups" holding one
// element a markup in list order ("Rect", "Poly", "Text", "Symbol",
// "Picture", "Measurement"; selection rectangles have no XML form), each
// with its common attributes, its own attributes and, for a markup with a
// hyperlink, a child "Hyperlink". The element of each class is written and
// read by its `XmlExchange` (markup_xml.cpp).
#pragma once

#include <string>
#include <vector>

#include "markups/archive/markup_list.h"
#include "markups/xml/xml_node.h"

class XMLParser;

// Adds the "markups" element of the list to `root`.
void FillMarkupXml(XMLNode& root, const MarkupList& list, MarkupHost* host);
// Writes the list as a markup XML file at `path` (the file is created or
// truncated). Throws std::exception (std::runtime_error, MarkupException,
// std::bad_alloc) when it cannot be written whole.
void WriteMarkupXmlFile(const std::u16string& path, const MarkupList& list, MarkupHost* host);
// The same into an open file descriptor (it stays open).
void WriteMarkupXmlFile(int descriptor, const MarkupList& list, MarkupHost* host);

// Appends the markups of a parsed file to `list`: 0 when the first top-level
// element is "markups", else 1 (nothing appended). Elements of other names
// are skipped, and so are elements whose sizes do not agree with their data
// or whose picture cannot be stored (with a log line); `skipped`, when
// given, gets one line for each ("markup 2, Picture: the reason").
int ReadMarkupXml(XMLNode& root, MarkupList& list, MarkupHost* host,
                  std::vector<std::string>* skipped = nullptr);
// Reads a markup XML file as above; throws std::runtime_error when the file
// cannot be opened or read, or exceeds the reader's size limit.
int ReadMarkupXmlFile(const std::u16string& path, MarkupList& list, MarkupHost* host);
// The same from a parser opened on the file: each markup is read as the
// parse completes its element, and the element dropped.
int ReadMarkupXmlFile(XMLParser& parser, MarkupList& list, MarkupHost* host,
                      std::vector<std::string>* skipped = nullptr);
// Reads a markup XML file as a restore would, without keeping its markups or
// storing its pictures: 0 when the restore would take it (`skipped` gets
// what a restore would leave out), 1 when its first element is not
// "markups"; throws as ReadMarkupXmlFile does.
int CheckMarkupXmlFile(const std::u16string& path, MarkupHost* host, std::vector<std::string>* skipped);
