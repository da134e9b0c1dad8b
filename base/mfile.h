// Buffered file layer: every open file gets one 1 MiB block buffer, 64-bit
// positions and UTF-8 path names. Files are named by the layer's own handles;
// "stdin" and "stdout" give the standard streams' descriptors 0 and 1, which
// every call passes straight to the system.
#pragma once

#include <cstdint>

// Added to the open flags: the file is removed from its folder once open and
// disappears when it is closed.
constexpr int MOPEN_TEMPORARY = 0x40000000;

constexpr std::int64_t kMfileBlockSize = 1 << 20;

// Open flags and mode as for open(2). Answers a handle, or -1 (logged).
int mopen(const char* path, int flags, int mode);
int mclose(int handle);
// Answers length, or -1 when a block could not be written.
std::int64_t mwrite(int handle, const void* data, std::int64_t length);
// Answers the bytes delivered (fewer at the end of the file, 0 there), or -1.
std::int64_t mread(int handle, void* buffer, std::int64_t length);
// Reads up to length bytes at the offset without moving the position or the
// block: pending writes reach the file first, then the bytes come straight
// from it (only those asked for). Answers the bytes delivered (fewer at the
// end of the file), or -1; the standard streams answer -1.
std::int64_t mread_at(int handle, std::int64_t offset, void* buffer, std::int64_t length);
// whence 0 from the start, 1 from the position, 2 from the end; -1 for any other
// whence or a target before the start. The standard streams answer 0.
std::int64_t mseek(int handle, std::int32_t offset, int whence);
std::int64_t mseek64(int handle, std::uint32_t offset_low, std::int32_t offset_high, int whence);
std::int64_t mseek_to(int handle, std::int64_t offset, int whence);
std::int64_t mtell64(int handle);
// On a descriptor of the caller's: writes all `length` bytes at `offset` (a
// short write goes on with the rest, an interrupted call is made again);
// false when the system takes no more.
bool fd_write_at(int fd, const void* data, std::int64_t length, std::int64_t offset);
// On a descriptor of the caller's: reads up to `length` bytes at `offset`
// (fewer at the end of the file): the bytes read, or -1.
std::int64_t fd_read_at(int fd, void* buffer, std::int64_t length, std::int64_t offset);
// Writes what is pending and moves to position 0; answers 0, or -1 when the
// pending bytes could not be written or the start of the file not read.
int mrewind(int handle);
