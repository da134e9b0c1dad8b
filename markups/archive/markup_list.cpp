// The markup list's archive form and its file and memory entry points.
#include "markups/archive/markup_list.h"

#include <limits>
#include <new>

#include "markups/archive/markup_limits.h"

namespace {

// One body serves both directions, so the stored order and the order read back stay side by side:
// a 32-bit count, then the objects. Reading appends to whatever the list already holds, so a
// caller who wants just the archive's markups passes an empty list.
void serialize(MarkupArchive& ar, MarkupList& list) {
    if (ar.IsStoring()) {
        // The count field has 32 bits. Without this test the cast below would cut a larger size
        // down and the archive would announce fewer objects than follow.
        if (list.size() > std::numeric_limits<std::uint32_t>::max())
            throw MarkupMemoryException("too many markups for the archive");
        ar.WriteCount(static_cast<std::uint32_t>(list.size()));
        for (const auto& m : list) ar.WriteObject(m.get());
        return;
    }
    const std::uint32_t count = ar.ReadCount();
    // The cap on a bounded read comes before the loop, so a wild count is turned away before an
    // element is built. The product below is formed in 64 bits: a count of 4294967295 asks for
    // 8589934590 bytes instead of wrapping.
    if (ar.Bounded()) MarkupLimits::CheckCount(count);
    // Every element takes at least a 2-byte tag.
    ar.Need(std::uint64_t{2} * count, "the markup list");
    MarkupLimits limits(ar.Host());
    for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<MarkupSerializable> o = ar.ReadObject(MarkupArchive::Expect::ListElement);
        // ReadObject answers only markup classes here.
        list.emplace_back();  // room first, so that the object stays owned if it cannot be had
        list.back().reset(static_cast<CMarkupObj*>(o.release()));
        if (list.back()) MarkupHoldLineWidth(*list.back());  // as wide as the editor draws at most
        if (ar.Bounded() && list.back()) limits.Add(*list.back());
    }
    if (ar.Bounded()) limits.Finish();
}

}  // namespace

void SerializeMarkupList(MarkupArchive& ar, MarkupList& list) {
    // Running out of memory in either direction reaches the caller as the archive's own memory
    // exception; other exceptions pass through unchanged.
    try {
        serialize(ar, list);
    } catch (const std::bad_alloc&) {
        throw MarkupMemoryException("no memory for the markups");
    }
}

std::vector<std::uint8_t> WriteMarkupBytes(const MarkupList& list, MarkupHost* host) {
    std::vector<std::uint8_t> out;
    MarkupMemorySink sink(&out);
    MarkupArchive ar(&sink, host);
    // The cast is needed because one function does both jobs. The sink makes this a storing
    // archive, and that branch leaves the list's elements in place.
    SerializeMarkupList(ar, const_cast<MarkupList&>(list));
    return out;
}

void ReadMarkupBytes(const std::uint8_t* data, std::size_t size, MarkupList& list, MarkupHost* host,
                     bool bounded) {
    MarkupMemorySource source(data, size);
    MarkupArchive ar(&source, host);
    ar.SetBounded(bounded);
    SerializeMarkupList(ar, list);
}

void CheckMarkupListLimits(const MarkupList& list, const MarkupHost* host) {
    MarkupLimits limits(host);
    // Null elements are legal in the list and add nothing to the totals.
    for (const auto& m : list)
        if (m) limits.Add(*m);
    limits.Finish();
}

void WriteMarkupFile(const std::string& path, const MarkupList& list, MarkupHost* host) {
    // The check comes before the sink is built, so a refused list throws before the target is
    // touched.
    CheckMarkupListLimits(list, host);
    MarkupFileSink sink(path);
    MarkupArchive ar(&sink, host);
    SerializeMarkupList(ar, const_cast<MarkupList&>(list));
    sink.Close();
}

void WriteMarkupFile(int descriptor, const std::string& name, const MarkupList& list, MarkupHost* host) {
    CheckMarkupListLimits(list, host);
    MarkupFileSink sink(descriptor, name);
    MarkupArchive ar(&sink, host);
    SerializeMarkupList(ar, const_cast<MarkupList&>(list));
    sink.Close();
}

void ReadMarkupFile(const std::string& path, MarkupList& list, MarkupHost* host) {
    MarkupFileSource source(path);
    MarkupArchive ar(&source, host);
    ar.SetBounded(true);
    SerializeMarkupList(ar, list);
}
