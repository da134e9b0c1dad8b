// The markup list in its archive form: the element count, then each markup
// written as an object. Loading appends what it reads to the list's end; a
// failure throws MarkupArchiveException (or the file and memory exceptions)
// and leaves the markups read before it on the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "markups/archive/markup_archive.h"
#include "markups/objects/markup_obj.h"

// The editor's list; an element may be null (a null tag read from an archive).
using MarkupList = std::vector<std::unique_ptr<CMarkupObj>>;

// Writes or reads the list, by the archive's direction.
void SerializeMarkupList(MarkupArchive& ar, MarkupList& list);

// The list as the bytes of a ".mrk" file (or the clipboard), and back;
// `bounded` reads the bytes as a file is read (ReadMarkupFile): a list beyond
// the bounds of markups/archive/markup_limits.h is refused.
std::vector<std::uint8_t> WriteMarkupBytes(const MarkupList& list, MarkupHost* host);
void ReadMarkupBytes(const std::uint8_t* data, std::size_t size, MarkupList& list, MarkupHost* host,
                     bool bounded = false);
// Throws MarkupLimitException when the list passes the bounds a markup
// file may hold (markups/archive/markup_limits.h), its drawn size measured
// on the host's picture when a host is given.
void CheckMarkupListLimits(const MarkupList& list, const MarkupHost* host = nullptr);
// A ".mrk" file, through a buffer of 4096 bytes. Paths are UTF-8. A list
// beyond the bounds is refused before anything is written.
void WriteMarkupFile(const std::string& path, const MarkupList& list, MarkupHost* host);
// The same into an open file descriptor (it stays open); `name` names it in messages.
void WriteMarkupFile(int descriptor, const std::string& name, const MarkupList& list, MarkupHost* host);
void ReadMarkupFile(const std::string& path, MarkupList& list, MarkupHost* host);
