// The band directory: for every band of a recorded page, the list of its
// records in recording order, each {band, record type, payload length,
// payload offset high, payload offset low}, with the links {next, previous}
// that chain a band's records. A temporary binary file of little-endian
// 32-bit words: a header of counts, two time texts, the magic 0xFEDCBA00 and
// three 4,096-entry slot arrays (first record, last record, band), then pages
// of 1,024 seven-word records, worked through two page buffers. One
// directory per process.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr std::uint32_t kSwrBdmgrMagic = 0xFEDCBA00u;
constexpr int kSwrBdmgrFields = 5;       // the caller's words a record
constexpr int kSwrBdmgrRecordWords = 7;  // with the two links
constexpr int kSwrBdmgrSlots = 4096;
constexpr int kSwrBdmgrPageRecords = 1024;
constexpr int kSwrBdmgrPageBytes = kSwrBdmgrPageRecords * kSwrBdmgrRecordWords * 4;  // 28,672
constexpr int kSwrBdmgrHeaderBytes = 76 + 3 * kSwrBdmgrSlots * 4;                    // 49,228

// When no directory file is open, creates one in `folder` (1), its name going
// to the first 120 bytes of the name block when one is given; when one is open
// (flushed), reopens it (0) and hands fields, band count and key field back.
// -1 file not created, -2 out of memory, -3 not a band directory or a header
// that does not hold together (the file is closed).
int swr_bdmgr(const char* folder, char* name_block, int* fields, int* band_count, int* key_field);
// Adds a record of five words. 0; -2 no directory open; -4 no slot left for a
// new band or a page that could not be read or written (reported at level 300).
int swr_bdmgr_add(const std::int32_t record[kSwrBdmgrFields]);
// Adds `count` records of one band in the order given (count x five words,
// each record's field 0 the band), numbered one after the other: the same
// lists as `count` calls of swr_bdmgr_add, at a fraction of the cost. The
// band's last record, when its page is no longer in a buffer, gets its link
// written in place in the file instead of its page being read back. 0; -2
// no directory open; -4 a band out of range, no slot left, a page or link
// that could not be written.
int swr_bdmgr_add_run(const std::int32_t* records, std::int32_t count);
// The band's next record: start > 0 from its first record, < 0 from its last
// walking backwards, 0 continue. 0; -1 end of the list; -2 the band has no
// records; -3 not started; -4 a page that could not be read or a link out of
// range (reported at level 300); -5 no directory open.
int swr_bdmgr_next(int band, std::int32_t record[kSwrBdmgrFields], int start);
// Up to `max` records of the band's walk at once, seven words each (the five
// fields and the two links), with `start` as for swr_bdmgr_next: the number
// read (at least 1), or the code swr_bdmgr_next would answer for the first.
// An error met after the first record is answered by the next call.
int swr_bdmgr_next_run(int band, std::int32_t* records, int max, int start);
// Writes back the dirty pages and, when records were added, the header;
// rewinds; releases the buffers; the file stays open for reopening. 0, or -1
// when a page or the header could not be written (reported at level 300).
int swr_bdmgr_flush();
// Closes the file (it vanishes) and releases the buffers.
void swr_bdmgr_close();

// Whether a directory file is open (recording, flushed or reopened).
bool swr_bdmgr_is_open();
// The seven words of the record read or added last (for damage reports).
void swr_bdmgr_last_record(std::int32_t out[kSwrBdmgrRecordWords]);

// Counters of page and header writes, for tests.
struct swr_bdmgr_counts {
    long page_writes;
    long page_reads;
    long header_writes;
    long link_writes;  // link words written in place (swr_bdmgr_add_run)
};
swr_bdmgr_counts swr_bdmgr_get_counts();

// The directory's stream (null when none is open), for tests that damage it.
std::FILE* swr_bdmgr_stream();

// The internal steps, for tests: store the work record as the next record;
// point the given record's next link at the record being added; load a record
// into the work record. 0 or -4.
int swr_bdmgr_append();
int swr_bdmgr_link(std::int32_t record_number);
int swr_bdmgr_read(std::int32_t record_number);
