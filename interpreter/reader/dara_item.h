// The element record: where the parameter decoders read the parameters of the
// current element. The element reader hands one out with every element; the
// decoders read from it and advance it.
#pragma once

constexpr int DARA_BINARY = 0;
constexpr int DARA_CLEAR_TEXT = 1;

struct dara_item {
    unsigned char* cursor;  // next parameter byte (binary) or character (clear text)
    long remaining;         // bytes left in the current partition (clear text: characters left)
    int more;               // non-zero: when remaining reaches 0, a 2-byte partition header
                            // follows at the cursor (bit 15 further partitions, bits 0-14 the
                            // next partition's length); the reader's own records carry 0
    int encoding;           // DARA_BINARY, DARA_CLEAR_TEXT, or -1 before the first element
    long count;             // clear text: parameters counted and not yet consumed
    unsigned char* end;     // hard limit: no decoder reads at or beyond it
};

// Points a record at a parameter list held in memory: `length` bytes from
// `data`, one partition, in the given encoding. Clear-text decoders stop at the
// end or at a NUL, whichever comes first. The parameter count starts at 0.
void dara_item_init(dara_item* item, unsigned char* data, long length, int encoding);
