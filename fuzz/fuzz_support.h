// What the fuzz targets share: a message log that drops everything, input
// handed to the interpreter from memory chunk by chunk, a scratch folder for
// the readers that take a path, and the check that an iteration gives back
// every block of the tracked allocator it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interpreter/reader/dara_source.h"

// The largest input a target takes (libFuzzer's -max_len should not exceed it).
constexpr std::size_t kFuzzMaxInput = 256 * 1024;

// A message log hook that drops the message.
int fuzz_drop_message(int level, const char* text);
// Sends the message log to the dropping hook and, should a caller remove the
// hook, to the null device rather than to a file in the current folder.
void fuzz_quiet_log();

// Hands `data` to the interpreter in chunks of `chunk` bytes (the last one
// shorter) through fuzz_data_source(); the bytes must stay valid for the run.
void fuzz_memory_source(const std::uint8_t* data, std::size_t size, std::size_t chunk);
dataSource fuzz_data_source();
// A chunk length of 64 to 1087 bytes taken from the input's bytes, so that
// elements cross chunk borders at places that change with the input and the
// same input always gets the same chunks.
std::size_t fuzz_chunk_length(const std::uint8_t* data, std::size_t size);

// The process's scratch folder: a folder of its own inside the private
// temporary folder ("fuzz-PID-XXXXXX"), made at first use and removed with what
// it holds when the process exits; those of processes that are gone (ended by
// a finding) are removed when the next one is made. Empty when it cannot be made.
const std::string& fuzz_scratch_folder();
// Writes the bytes to the file `name` in the scratch folder (created or
// truncated). The file's path, or empty when it could not be written.
std::string fuzz_write_scratch(const char* name, const std::uint8_t* data, std::size_t size);
// The files and folders in the scratch folder, at any depth (one left behind raises it).
std::size_t fuzz_files_in_scratch();

// The lowest file descriptor not in use (a descriptor left open raises it).
int fuzz_lowest_free_descriptor();

// The tracked allocator's live blocks.
std::size_t fuzz_tracked_blocks();
// Reports and stops the process (a finding) when `now` differs from `before`:
// `what` names the count, `target` the work that left it changed.
void fuzz_expect_same(std::size_t before, std::size_t now, const char* what, const char* target);
