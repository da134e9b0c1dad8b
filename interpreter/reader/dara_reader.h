// The element reader: turns the bytes of a data source into one CGM element at
// a time, in the binary or the clear-text encoding (recognised on the first
// element and kept for the run), and hands out a dara_item from which the
// parameter decoders (interpreter/reader/dara_decode.h) read the parameters.
#pragma once

#include "interpreter/reader/dara_item.h"
#include "interpreter/reader/dara_source.h"

// Statuses of the reader.
constexpr int DARA_READ_OK = 0;
constexpr int DARA_READ_ERROR = -1;    // read or framing error, or the data ended
constexpr int DARA_READ_NOT_CGM = -7;  // first element neither binary nor clear-text BEGIN METAFILE
constexpr int DARA_READ_NO_MEMORY = 301;

// Longest clear-text keyword kept (a longer one is cut and reads as unknown).
constexpr int DARA_KEYWORD_MAX = 127;

// Forgets the element buffer (without releasing it), clears the record and
// marks the encoding as not yet recognised. Called when the interpreter starts.
void dara_reader_reset();

// The reader's own state: its element buffer and the record it hands out. A
// caller that reads another file between the interpreter's elements (the
// metafile scan, the picture deletion) swaps in a state of its own, reads, and
// swaps the interpreter's state back. A fresh state is all zero with the
// record's encoding -1 (not yet recognised); its buffer is released with
// get_cgm_item(nullptr, ...) while it is swapped in.
struct dara_reader_state {
    unsigned char* buffer;
    long capacity;
    dara_item item;
};
constexpr dara_reader_state DARA_READER_FRESH{nullptr, 0, {nullptr, 0, 0, -1, 0, nullptr}};
void dara_reader_swap(dara_reader_state* other);

// Sets the level of the reader's messages about the data it reads (a binary
// element cut short, data that end early, a first element that is no BEGIN
// METAFILE, a binary element too large for memory) and returns the level in
// force. 200 for the interpreter; the metafile scan reports at 100 while its
// own state is swapped in.
int dara_reader_message_level(int level);

// Every case of get_cgm_item; get_cgm_item itself takes the usual one inline.
int get_cgm_item_general(dara_source_state* source, int* cls, int* id, long* length, dara_item** item);

// The record the reader hands out.
extern dara_item dara_reader_item;

// Reads the next element: its class, element id and parameter length, and
// points *item at the reader's record (valid until the next call). Returns
// DARA_READ_OK, DARA_READ_ERROR, DARA_READ_NOT_CGM or DARA_READ_NO_MEMORY.
// Clear-text keywords not in the table give class and id -1 with status 0.
// Called with a null source and null outputs it releases the element buffer.
//
// A binary element of one partition that lies whole in the current chunk
// (pad byte included) is read where it stands: the record points into the
// chunk, which stays valid until the next call. The decoders only read a
// binary element. Any other element goes through the reader's element buffer.
namespace dara_reader_detail {
// Hands out the element of `len` parameter bytes behind a header of `head`
// bytes at `p`, whose first word is `word`, taking `size` bytes (pad byte
// included) from the source.
[[gnu::always_inline]] inline int take_in_place(dara_source_state* source, const unsigned char* p,
                                                unsigned word, long head, long len, long size, int* cls,
                                                int* id, long* length, dara_item** item) {
    dara_item& it = dara_reader_item;
    it.cursor = const_cast<unsigned char*>(p + head);
    it.remaining = len;
    it.more = 0;
    it.count = 0;
    it.end = it.cursor + len;
    source->position += size;
    *cls = static_cast<int>(word >> 12);
    *id = static_cast<int>((word >> 5) & 0x7F);
    *length = len;
    if (item) *item = &dara_reader_item;
    return DARA_READ_OK;
}
}  // namespace dara_reader_detail

[[gnu::always_inline]] inline int get_cgm_item(dara_source_state* source, int* cls, int* id, long* length,
                                               dara_item** item) {
    const long avail = source && source->chunk ? source->length - source->position : 0;
    if (dara_reader_item.encoding == DARA_BINARY && avail >= 2 && cls && id && length) {
        const unsigned char* p = source->chunk + source->position;
        // The header word is taken into a register before the record is
        // written (the chunk's bytes could otherwise be read again).
        const unsigned word = (static_cast<unsigned>(p[0]) << 8) | p[1];
        const long len = word & 0x1F;
        if (len != 31) {
            // The short form: a bare no-op word (0x0000) goes the general way.
            const long size = 2 + len + (len & 1);
            if (word != 0 && size <= avail)
                return dara_reader_detail::take_in_place(source, p, word, 2, len, size, cls, id, length,
                                                         item);
        } else if (avail >= 4 && !(p[2] & 0x80)) {
            const long whole = ((p[2] & 0x7F) << 8) | p[3];
            const long size = 4 + whole + (whole & 1);
            if (size <= avail)
                return dara_reader_detail::take_in_place(source, p, word, 4, whole, size, cls, id, length,
                                                         item);
        }
    }
    return get_cgm_item_general(source, cls, id, length, item);
}

// Reads the element behind an END METAFILE, where a further metafile may be
// joined to the one that ended (gnuplot writes the pages of a plot so): in
// binary bare no-op words (0x0000) are stepped over and counted in *skipped
// (bytes), in clear text white space and comments. Returns DARA_READ_OK with
// the element as get_cgm_item hands it out, or DARA_READ_ERROR when the data
// end, cannot be read or end inside the element (clear text: before its
// terminator); the reader reports nothing about such trailing bytes.
int dara_read_after_end(dara_source_state* source, int* cls, int* id, long* length, dara_item** item,
                        long* skipped);

// Copies exactly `count` bytes from the source into `target`, asking for
// further chunks as needed. Returns count (0 for a count of 0), or -1 when the
// data ends first (the bytes already taken stay consumed).
long dara_read_bytes(dara_source_state* source, unsigned char* target, long count);

// Reads one clear-text element into the element buffer (NUL-terminated) and
// sets the record's parameter count. Returns 0, DARA_READ_NO_MEMORY, or
// DARA_READ_ERROR when the data ends before any keyword was collected.
int dara_ct_item(dara_source_state* source, int* cls, int* id, long* length);

// Looks up an upper-case clear-text keyword; -1 and -1 when it is unknown.
void dara_ct_keyword(const char* keyword, int* cls, int* id);

// Decodes the header of a binary element held in memory (`available` bytes
// from `element`), as built by the element encoder (interpreter/reader/dara_encode.h)
// or kept from a metafile. Sets the total length in bytes (headers of every
// partition included, pad byte not), class, id and the parameter length (the
// sum of all partitions), and returns the address of a record of its own
// (valid until the next call) that reads across the partitions. Returns null,
// with the outputs 0, when the header or a partition header lies beyond
// `available`; a partition that is cut short is clipped to what is there.
dara_item* dara_decode_header(unsigned char* element, long available, long* total, int* cls, int* id,
                              long* length);

// The element's name for messages ("POLYLINE"); an id outside the class's
// list gives the class's "UNKNOWN CLASS n ELEMENT", a class outside 0 to 8
// gives "See ANSI/ISO Standard, bad class value".
void dara_element_name(int cls, int id, const char** name);

// The text of an interpreter or device status code; an unknown code gives
// "error <code> unknown - see ANSI/ISO standard" in a static buffer that the
// next such call overwrites.
void dara_error_text(long code, const char** text);
