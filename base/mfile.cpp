/*
 * Keeps one block buffer per open file and turns reads, writes and seeks by handle into positioned
 * system calls. A handle picks a Slot in g_slots; its block and pos give the file position, valid
 * bounds the bytes that can be read from the buffer, and the dirty range bounds those still owed
 * to the file. Since load overwrites the buffer, pending bytes must be flushed before it, and
 * mclose does the last flush. The table and its slots have no lock, so threads must not use them
 * at the same time.
 */
#include "base/mfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/dara_log.h"

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kFirstHandle = 3;  // 0 to 2 are the standard streams
// With handles starting at 3, the highest one is 4098.
constexpr std::size_t kMaxSlots = 4096;

// A dirty range that is not empty lies within the first valid bytes. pos may lie past valid after
// a seek; the next mread or mwrite settles that.
struct Slot {
    int fd = -1;
    std::unique_ptr<unsigned char[]> buffer;
    std::int64_t block = 0;                   // the block the buffer stands for
    std::int64_t pos = 0;                     // position inside the block
    std::int64_t valid = 0;                   // bytes of the buffer that hold file content or written data
    std::int64_t dirty_lo = 0, dirty_hi = 0;  // bytes not yet written to the file
    bool dirty() const { return dirty_hi > dirty_lo; }
};

std::vector<std::unique_ptr<Slot>> g_slots;

// Null for a handle below 3, past the table or already closed. The pointer holds until mclose
// frees the slot.
Slot* slot_of(int handle) {
    if (handle < kFirstHandle) return nullptr;
    std::size_t i = static_cast<std::size_t>(handle - kFirstHandle);
    return i < g_slots.size() ? g_slots[i].get() : nullptr;
}

bool is_std(int handle) {
    return handle == kStdin || handle == kStdout;
}

bool flush(Slot& s) {
    if (!s.dirty()) return true;
    bool ok = fd_write_at(s.fd, s.buffer.get() + s.dirty_lo, s.dirty_hi - s.dirty_lo,
                          s.block * kMfileBlockSize + s.dirty_lo);
    // Cleared even when the write failed, so a later flush answers true: the caller must act on
    // the first false.
    s.dirty_lo = s.dirty_hi = 0;
    return ok;
}

// Reads the buffer's block from the file; answers the bytes read or -1. A
// descriptor opened for writing only reads nothing.
std::int64_t load(Slot& s) {
    std::int64_t got = 0;
    while (got < kMfileBlockSize) {
        ssize_t n = pread(s.fd, s.buffer.get() + got, static_cast<std::size_t>(kMfileBlockSize - got),
                          s.block * kMfileBlockSize + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The descriptor is not open for reading: the block counts as empty, so that seeks and
            // writes still work on it.
            if (errno == EBADF) break;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    s.valid = got;
    return got;
}

std::int64_t std_read(int fd, void* buffer, std::int64_t length) {
    std::int64_t got = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < length) {
        ssize_t n = read(fd, p + got, static_cast<std::size_t>(length - got));
        if (n < 0 && errno == EINTR) continue;
        // Bytes already taken from a stream cannot be read again, so they are reported in place of
        // the error.
        if (n < 0) return got ? got : -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

int mopen(const char* path, int flags, int mode) {
    if (!path) return -1;
    if (std::strcmp(path, "stdin") == 0) return kStdin;
    if (std::strcmp(path, "stdout") == 0) return kStdout;
    bool temporary = (flags & MOPEN_TEMPORARY) != 0;
    // This bit belongs to this layer and must not reach open.
    flags &= ~MOPEN_TEMPORARY;
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd < 0) {
        log_report(100, "unable to open %s\n", path);
        return -1;
    }
    // Only the name goes: the data stays reachable through the descriptor until it is closed.
    if (temporary) unlink(path);
    // The first closed slot is used again, so a handle kept after mclose may come to name another
    // file.
    std::size_t index = 0;
    while (index < g_slots.size() && g_slots[index]) index++;
    if (index >= kMaxSlots) {
        close(fd);
        return -1;
    }
    // Allocated without exceptions, so that a refusal can close the descriptor and answer -1.
    auto slot = std::unique_ptr<Slot>(new (std::nothrow) Slot);
    if (slot) slot->buffer.reset(new (std::nothrow) unsigned char[kMfileBlockSize]());
    if (!slot || !slot->buffer) {
        close(fd);
        return -1;
    }
    slot->fd = fd;
    if (index == g_slots.size())
        g_slots.push_back(std::move(slot));
    else
        g_slots[index] = std::move(slot);
    return static_cast<int>(index) + kFirstHandle;
}

int mclose(int handle) {
    if (is_std(handle)) return 0;
    Slot* s = slot_of(handle);
    if (!s) return -1;
    // Pending bytes must go out while the descriptor is open. It is closed and the slot freed even
    // when they fail, and the answer is then -1.
    bool ok = flush(*s);
    int rc = close(s->fd);
    g_slots[static_cast<std::size_t>(handle - kFirstHandle)].reset();
    return ok ? rc : -1;
}

std::int64_t mwrite(int handle, const void* data, std::int64_t length) {
    if (length < 0) return -1;
    if (handle == kStdout || handle == kStdin || handle == 2) {
        auto* p = static_cast<const unsigned char*>(data);
        std::int64_t left = length;
        while (left > 0) {
            ssize_t n = write(handle, p, static_cast<std::size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            p += n;
            left -= n;
        }
        return length;
    }
    Slot* s = slot_of(handle);
    if (!s) return -1;
    auto* p = static_cast<const unsigned char*>(data);
    std::int64_t left = length;
    // With pos at 1048570 and 10 bytes to write, the first turn copies 6, flushes and steps to the
    // next block, and the second copies 4 at its start. A pos of 1048576, as mread leaves it at
    // the end of a full block, gives a turn of 0 bytes that only steps on.
    while (left > 0) {
        if (s->pos > s->valid) {
            // The buffer does not hold this part of the block (a seek inside
            // it went past what was written or read): take the block from the
            // file first, so that no stale buffer bytes become pending; what
            // lies behind the end of the file reads as zeros.
            if (!flush(*s)) return -1;
            if (load(*s) < 0) return -1;
            if (s->pos > s->valid) {
                std::memset(s->buffer.get() + s->valid, 0, static_cast<std::size_t>(s->pos - s->valid));
                s->valid = s->pos;
            }
        }
        std::int64_t n = std::min(left, kMfileBlockSize - s->pos);
        std::memcpy(s->buffer.get() + s->pos, p, static_cast<std::size_t>(n));
        // An empty range is first moved to pos, or its old bounds would pull in bytes nobody
        // wrote. The range then grows to cover both writes; a gap between them is written too,
        // which is right because pos was not past valid and the gap holds the block's own bytes.
        if (!s->dirty()) s->dirty_lo = s->dirty_hi = s->pos;
        s->dirty_lo = std::min(s->dirty_lo, s->pos);
        s->pos += n;
        s->dirty_hi = std::max(s->dirty_hi, s->pos);
        s->valid = std::max(s->valid, s->pos);
        p += n;
        left -= n;
        if (s->pos == kMfileBlockSize) {
            if (!flush(*s)) return -1;
            s->block++;
            s->pos = 0;
            // The buffer still holds the previous block's bytes; none of them may be read as the
            // new block's.
            s->valid = 0;
        }
    }
    return length;
}

std::int64_t mread(int handle, void* buffer, std::int64_t length) {
    if (length < 0) return -1;
    if (is_std(handle)) return std_read(handle, buffer, length);
    Slot* s = slot_of(handle);
    if (!s) return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t copied = 0;
    while (copied < length) {
        // Nothing left in the buffer at pos. The flush must come before load, which would
        // overwrite the pending bytes.
        if (s->pos >= s->valid) {
            if (!flush(*s)) return -1;
            if (s->pos >= kMfileBlockSize) {
                s->block++;
                s->pos = 0;
            }
            // Load the block the position lies in; more may have reached the file.
            std::int64_t n = load(*s);
            if (n < 0) return -1;
            // The file ends at or before pos: what was copied so far is the answer, perhaps 0.
            if (s->pos >= n) break;
        }
        std::int64_t n = std::min(length - copied, s->valid - s->pos);
        std::memcpy(out + copied, s->buffer.get() + s->pos, static_cast<std::size_t>(n));
        s->pos += n;
        copied += n;
    }
    return copied;
}

std::int64_t mread_at(int handle, std::int64_t offset, void* buffer, std::int64_t length) {
    if (length < 0 || offset < 0 || is_std(handle)) return -1;
    Slot* s = slot_of(handle);
    // The read below goes past the buffer, so without this flush it would miss bytes still pending
    // there.
    if (!s || !flush(*s)) return -1;
    return fd_read_at(s->fd, buffer, length, offset);
}

bool fd_write_at(int fd, const void* data, std::int64_t length, std::int64_t offset) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = pwrite(fd, p, static_cast<std::size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure too, or the loop could turn forever.
        if (n <= 0) return false;
        p += n;
        length -= n;
        offset += n;
    }
    return true;
}

std::int64_t fd_read_at(int fd, void* buffer, std::int64_t length, std::int64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t got = 0;
    while (got < length) {
        const ssize_t n =
            pread(fd, out + got, static_cast<std::size_t>(length - got), static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // Unlike std_read, an error drops the count of bytes already read; the caller can ask
        // again at the same offset.
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

std::int64_t mseek_to(int handle, std::int64_t offset, int whence) {
    if (is_std(handle)) return 0;
    Slot* s = slot_of(handle);
    if (!s) return -1;
    std::int64_t base;
    switch (whence) {
        case 0:
            base = 0;
            break;
        case 1:
            base = s->block * kMfileBlockSize + s->pos;
            break;
        case 2: {
            struct stat st;
            if (fstat(s->fd, &st) != 0) return -1;
            base = st.st_size;
            // The file's size does not yet count pending bytes: with 100 bytes on disk and block 0
            // dirty up to 300, the end is 300.
            if (s->dirty()) base = std::max<std::int64_t>(base, s->block * kMfileBlockSize + s->dirty_hi);
            break;
        }
        default:
            return -1;
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    // Offset 3000000 gives block 2 and pos 902848. Within the current block only pos moves, and
    // the buffer with its pending bytes stays; another block needs a flush and a load.
    std::int64_t block = target / kMfileBlockSize;
    if (block != s->block) {
        if (!flush(*s)) return -1;
        s->block = block;
        if (load(*s) < 0) return -1;
    }
    s->pos = target % kMfileBlockSize;
    return target;
}

std::int64_t mseek(int handle, std::int32_t offset, int whence) {
    return mseek_to(handle, offset, whence);
}

std::int64_t mseek64(int handle, std::uint32_t offset_low, std::int32_t offset_high, int whence) {
    // High 1 with low 0 gives 4294967296; high -1 with low 0xFFFFFFFF gives -1. The low half is
    // unsigned, so its top bit does not spread into the high half.
    std::int64_t offset = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset_high)) << 32) | offset_low);
    return mseek_to(handle, offset, whence);
}

std::int64_t mtell64(int handle) {
    Slot* s = slot_of(handle);
    // A standard stream or an unknown handle has no slot and answers 0, the same as a file at its
    // start.
    return s ? s->block * kMfileBlockSize + s->pos : 0;
}

int mrewind(int handle) {
    Slot* s = slot_of(handle);
    if (!s) return 0;
    // The pending bytes are written first: a failed write is not tried
    // again, so the second move to the start below would hide it.
    const bool written = flush(*s);
    if (!written || (mseek_to(handle, 0, 0) != 0 && mseek_to(handle, 0, 0) != 0)) {
        std::fprintf(stderr, "Function mrewind() failed to mseek64() to the beginning of file id: %ld: %s\n",
                     static_cast<long>(handle), std::strerror(errno));
        // The pending bytes did not reach the file, or the start could not
        // be read: a caller that went on to read would get wrong data.
        return -1;
    }
    return 0;
}
