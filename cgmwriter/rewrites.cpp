// In-place rewrites: the FONT LIST into a block reserved for it, and the last
// VDC EXTENT and SCALING MODE written.
#include <vector>

#include "cgmwriter/cgmlib_internal.h"

namespace {

// Flushes and takes the position (2 on failure), then moves to `target` (12).
int go_to(cgmlib_context* c, std::int64_t target, std::int64_t* back) {
    // The flush comes before ftello, so that the position taken counts everything written so far.
    // Without it, bytes still waiting would be put out after the seek, on top of the element at
    // the target.
    if (cgmlib_flush(c) != 0) return CGMLIB_WRITE;
    *back = ftello(c->output);
    if (*back < 0) return CGMLIB_WRITE;
    if (fseeko(c->output, static_cast<off_t>(target), SEEK_SET) != 0) return CGMLIB_SEEK;
    return 0;
}

int come_back(cgmlib_context* c, std::int64_t back) {
    // The rewritten element has to leave the buffer while the stream still stands at its old
    // place; seeking back first would put it at the end of the file instead.
    if (cgmlib_flush(c) != 0) return CGMLIB_WRITE;
    return fseeko(c->output, static_cast<off_t>(back), SEEK_SET) != 0 ? CGMLIB_SEEK : 0;
}

// Writes the element built in the buffer at `target` and returns to the end.
int write_at(cgmlib_context* c, std::int64_t target, unsigned char* part) {
    std::int64_t back = 0;
    // Each step runs only if the one before it answered 0, and the first failure's code goes to
    // the caller.
    int status = go_to(c, target, &back);
    if (status == 0) status = cgmlib_finish(c, part);
    if (status == 0) status = come_back(c, back);
    return status;
}

// The library counts an element in 16-bit words; doubling gives bytes, the unit in which the size
// of the reserved block is kept.
long element_bytes(const cgmlib_context* c, const unsigned char* part) {
    return 2L * cgmlib_element_words(c->buffer, part);
}

}  // namespace

int write_block_for_font_list(cgmlib_context* c, int size) {
    const char* source = "source\\write_block_for_font_list";
    if (!c) return CGMLIB_NO_MEMORY;
    if (c->output_borrowed || !c->output) return cgmlib_report_status(c, source, CGMLIB_WRITE);
    // Flushed first, so that the position below is exactly where the zeros begin.
    if (cgmlib_flush(c) != 0) return cgmlib_report_status(c, source, CGMLIB_WRITE);
    const std::int64_t position = ftello(c->output);
    if (position < 0) return cgmlib_report_status(c, source, CGMLIB_WRITE);
    // The size is held to 2,048 to 32,768 bytes: a request for 100 reserves 2,048, one for 40,000
    // reserves 32,768.
    if (size < 2048) size = 2048;
    if (size > 32768) size = 32768;
    // A zero word is a no-op element in the binary encoding, so a reader passes over the block as
    // long as it is unused, and over what the FONT LIST leaves of it.
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(size), 0);
    // A block that was not written whole is no block: the FONT LIST must not
    // land on bytes that were never there.
    if (cgmlib_write(c, zeros.data(), size) != 0 || cgmlib_flush(c) != 0)
        return cgmlib_report_status(c, source, CGMLIB_WRITE);
    // Set after the whole block is out: a size of 0 is how rewrite_font_list knows that there is
    // no block.
    c->font_list_block_position = position;
    c->font_list_block_size = size;
    return 0;
}

int rewrite_font_list(cgmlib_context* c, int count, const void* const* names) {
    const char* source = "source\\rewrite_font_list";
    if (!c) return CGMLIB_NO_MEMORY;
    if (c->output_borrowed || !c->output) return cgmlib_report_status(c, source, CGMLIB_WRITE);
    if (c->font_list_block_size == 0) return cgmlib_report_status(c, source, CGMLIB_FONT_BLOCK);
    // A count of 0 with null names is accepted and writes an empty list.
    if (count < 0 || (count > 0 && !names)) return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    cgmlib_font_list_checks(c, source, count);
    std::vector<std::string> list;
    // An upper estimate of the element: 128 bytes to spare, and each name's bytes plus 2 for its
    // length. Three names of 10 bytes need 128 + 3 * 12 = 164.
    long room = 128;
    for (int i = 0; i < count; ++i) {
        // Names are measured after conversion, because the encoding in force decides how many
        // bytes a name takes.
        list.push_back(cgmlib_convert_string(c, names[i], c->names_utf16_active ? 1 : 0));
        room += static_cast<long>(list.back().size()) + 2;
    }
    if (room > c->font_list_block_size) return cgmlib_report_status(c, source, CGMLIB_FONT_BLOCK);
    if (cgmlib_reserve(c, static_cast<int>(room)) != 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    unsigned char* part = cgmlib_start(c, 1, 13);
    for (const std::string& s : list)
        cgmlib_e_string(c, reinterpret_cast<const unsigned char*>(s.data()), &part,
                        static_cast<long>(s.size()));
    // One partition always: the block is at most 32,768 bytes.
    if (part != c->buffer + 2 || element_bytes(c, part) > c->font_list_block_size)
        return cgmlib_report_status(c, source, CGMLIB_FONT_BLOCK);
    return cgmlib_report_status(c, source, write_at(c, c->font_list_block_position, part));
}

int rewrite_vdc_extent(cgmlib_context* c, double x1, double y1, double x2, double y2) {
    const char* source = "source\\rewrite_vdc_extent";
    if (!c) return CGMLIB_NO_MEMORY;
    if (c->output_borrowed || !c->output) return cgmlib_report_status(c, source, CGMLIB_WRITE);
    // Position 0 means that no VDC EXTENT has been written yet; a real one cannot stand there, as
    // a metafile begins with BEGIN METAFILE.
    if (cgmlib_reserve(c, 100) != 0 || c->vdc_extent_position == 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    const double v[4] = {x1, y1, x2, y2};
    // The element is built completely before the file is touched, so that its length can still be
    // compared with the old one's. Four 16-bit coordinates make 8 bytes, and with the 4 bytes of
    // headers 12.
    unsigned char* part = cgmlib_start(c, 2, 6);
    cgmlib_e_vdc_d(c, v, &part, 4);
    // A VDC type or precision changed since: the new element would not take
    // the old one's place.
    if (4 + (((part[0] & 0x7F) << 8) | part[1]) != c->vdc_extent_length)
        return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    // An overflow is reported but does not stop the rewrite; the status returned is that of the
    // write.
    if (c->overflow_count > 0) cgmlib_report_status(c, source, CGMLIB_OVERFLOW);
    return cgmlib_report_status(c, source, write_at(c, c->vdc_extent_position, part));
}

int rewrite_scaling_mode(cgmlib_context* c, int mode, double factor) {
    const char* source = "source\\rewrite_scaling_mode";
    if (!c) return CGMLIB_NO_MEMORY;
    if (c->output_borrowed || !c->output) return cgmlib_report_status(c, source, CGMLIB_WRITE);
    if (cgmlib_reserve(c, 100) != 0 || c->scaling_mode_position == 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    unsigned char* part = cgmlib_start(c, 2, 1);
    cgmlib_scaling_parameters(c, mode, factor, &part);
    // The low 15 bits of the partition word are the parameter length, the top bit being the
    // continuation flag. A 2-byte mode with a 4-byte factor gives 4 + 6 = 10, with an 8-byte
    // factor 14, so a changed real precision is refused here before anything is overwritten.
    if (4 + (((part[0] & 0x7F) << 8) | part[1]) != c->scaling_mode_length)
        return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    if (c->overflow_count > 0) cgmlib_report_status(c, source, CGMLIB_OVERFLOW);
    return cgmlib_report_status(c, source, write_at(c, c->scaling_mode_position, part));
}
