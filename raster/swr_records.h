// The replay's dispatch table: one row per band record type, with the
// routine that carries the record out and its name for reports. A type whose
// row has no handler (or a type beyond the table) is reported as damage and
// passed over.
#pragma once

#include <cstdint>

#include "raster/swr_bands.h"

// One record as the replay hands it to its row's handler. The payload lies in
// the band work buffer; `words` holds length / 4 whole words (a record of
// 16-bit halves is read through swr_record_half).
struct swr_record {
    int type;
    int band;
    std::int32_t length;         // payload bytes
    const std::int32_t* words;   // the payload as 32-bit words
    std::int64_t word_count;     // length / 4
    const unsigned char* bytes;  // the payload as bytes (native order)
    modelInfo* model;
    callBacks* callbacks;
    void* user_data;
};

// A handler's answer for a record whose counts do not fit its payload: the
// replay reports it like a record of an unknown type and goes on. Every
// handler checks the counts it reads against word_count before it uses them.
constexpr int SWR_RECORD_DAMAGED = -100;

// The payload's 16-bit half i (native order, sign-extended); 0 beyond the payload.
inline std::int32_t swr_record_half(const swr_record* r, std::int64_t i) {
    if (i < 0 || 2 * i + 2 > r->length) return 0;
    std::int16_t h;
    __builtin_memcpy(&h, r->bytes + 2 * i, 2);
    return h;
}

using swr_record_fn = int (*)(const swr_record* record);

struct swr_record_row {
    const char* name;
    swr_record_fn handler;  // null: the type is not replayed (reported as damage)
};

// Indexed by record type, 0 to SWR_REC_TYPES - 1.
extern swr_record_row swr_record_table[SWR_REC_TYPES];

// Puts a handler into a type's row and answers the one it held (tests use it
// to watch the replay through a record type nothing else writes).
swr_record_fn swr_set_record_handler(int type, swr_record_fn handler);

// The rows' handlers of this file. Type 0 answers the hand-off's result and
// ends the band.
int swr_rec_end_band(const swr_record* record);
// Type 20 (in swr_bands.cpp): carries out the page's definitions made before
// it that the band has not yet carried out, then takes the settings it holds.
int swr_rec_settings(const swr_record* record);
int swr_rec_ignored(const swr_record* record);
