// The input of one interpreter run: the caller's data source and the
// interpreter's copy of it, through which the element reader takes its bytes.
#pragma once

// Hands out the next chunk of input by setting *chunk and *length. A null
// chunk or a length of 0 or less ends the data. The chunk must stay valid
// until the next call.
using dara_read_fn = void (*)(const unsigned char** chunk, long* length);

// What the caller gives to each run.
struct dataSource {
    void* handle;       // the caller's own word, passed back to the callbacks
    dara_read_fn read;  // hands out the input chunk by chunk
};

// The interpreter's copy of the source: the read function and where it stands
// in the current chunk. A zeroed record with the read function set is a fresh
// source; the reader asks for the first chunk when it needs it.
struct dara_source_state {
    dara_read_fn read;
    const unsigned char* chunk;  // current chunk, or null before the first read
    long length;                 // bytes in the current chunk
    long position;               // next byte to take from the chunk
};
