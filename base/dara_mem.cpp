#include "base/dara_mem.h"

#include <cstdlib>
#include <cstring>

#include "base/dara_log.h"

namespace {

constexpr std::uint32_t kHeaderGuard = 0xA5A55A5Au;
constexpr std::uint32_t kTrailerGuard = 0x5A5AA5A5u;
constexpr std::uint32_t kPoison = 0xDEADBEEFu;
constexpr int kMaxRefs = 1024;

// Lies directly before the caller's data; the header guard is its last word.
struct BlockHeader {
    std::uint64_t pad0;  // unused: keeps the header at its size
    std::size_t size;
    std::int32_t references;
    std::int32_t line;
    const char* file;
    std::uint64_t pad;  // keeps the data 16-byte aligned
    std::uint32_t pad2;
    std::uint32_t guard;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "data must stay aligned");

// The live blocks: an open-addressing set of their headers (linear probing,
// at most half full), so that a pointer is known to be one of ours before
// anything is read through it, in constant time however many blocks live.
struct LiveSet {
    BlockHeader** slots = nullptr;
    std::size_t mask = 0;  // capacity - 1; capacity is a power of two
    std::size_t count = 0;
};

struct MemState {
    LiveSet live;
    bool initialised = false;
    std::size_t words_in_use = 0;
    std::size_t live_blocks = 0;
    std::size_t peak_words = 0;
    // The list goes with the image that holds it: at the process's end, or
    // when a library carrying the allocator is unloaded, after which nothing
    // could reach it. A block still live keeps it (and the list stays usable
    // for a release that comes later).
    ~MemState() {
        if (live.count != 0) return;
        std::free(live.slots);
        live = LiveSet{};
    }
};
MemState g_mem;

std::size_t slot_of(std::uintptr_t header, std::size_t mask) {
    return static_cast<std::size_t>(((header >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

// Doubles the set (or makes its first 1024 slots); false when memory is short.
bool live_grow() {
    LiveSet& set = g_mem.live;
    std::size_t capacity = set.slots ? (set.mask + 1) * 2 : 1024;
    if (capacity > SIZE_MAX / sizeof(BlockHeader*)) return false;
    auto** slots = static_cast<BlockHeader**>(std::calloc(capacity, sizeof(BlockHeader*)));
    if (!slots) return false;
    const std::size_t mask = capacity - 1;
    if (set.slots) {
        for (std::size_t i = 0; i <= set.mask; ++i) {
            BlockHeader* h = set.slots[i];
            if (!h) continue;
            std::size_t k = slot_of(reinterpret_cast<std::uintptr_t>(h), mask);
            while (slots[k]) k = (k + 1) & mask;
            slots[k] = h;
        }
        std::free(set.slots);
    }
    set.slots = slots;
    set.mask = mask;
    return true;
}

// Room for one more block: false when the set cannot grow.
bool live_reserve() {
    const LiveSet& set = g_mem.live;
    if (set.slots && (set.count + 1) * 2 <= set.mask + 1) return true;
    return live_grow();
}

// Adds a header (room was reserved).
void live_insert(BlockHeader* h) {
    LiveSet& set = g_mem.live;
    std::size_t k = slot_of(reinterpret_cast<std::uintptr_t>(h), set.mask);
    while (set.slots[k]) k = (k + 1) & set.mask;
    set.slots[k] = h;
    set.count++;
}

// The slot holding the header, or SIZE_MAX when it is not live. Only
// addresses are compared: nothing is read through a pointer that is not ours.
std::size_t live_find(std::uintptr_t header) {
    const LiveSet& set = g_mem.live;
    if (!set.slots) return SIZE_MAX;
    std::size_t k = slot_of(header, set.mask);
    while (BlockHeader* h = set.slots[k]) {
        if (reinterpret_cast<std::uintptr_t>(h) == header) return k;
        k = (k + 1) & set.mask;
    }
    return SIZE_MAX;
}

// Takes the header out of slot k, moving later members of its run back so
// that every member stays reachable from its home slot.
void live_erase(std::size_t k) {
    LiveSet& set = g_mem.live;
    set.slots[k] = nullptr;
    set.count--;
    std::size_t hole = k;
    for (std::size_t j = (k + 1) & set.mask; BlockHeader* h = set.slots[j]; j = (j + 1) & set.mask) {
        std::size_t home = slot_of(reinterpret_cast<std::uintptr_t>(h), set.mask);
        // Move h into the hole unless its home lies cyclically in (hole, j].
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        set.slots[hole] = h;
        set.slots[j] = nullptr;
        hole = j;
    }
}

std::size_t rounded(std::size_t size) {
    return (size + 3) / 4 * 4;
}
std::size_t block_words(std::size_t size) {
    return (sizeof(BlockHeader) + rounded(size) + 4) / 4;
}
bool total_bytes(std::size_t size, std::size_t* out) {
    if (size > SIZE_MAX - sizeof(BlockHeader) - 8) return false;
    *out = sizeof(BlockHeader) + rounded(size) + 4;
    return true;
}

char* data_of(BlockHeader* h) {
    return reinterpret_cast<char*>(h) + sizeof(BlockHeader);
}

std::uint32_t trailer(BlockHeader* h) {
    std::uint32_t t;
    std::memcpy(&t, data_of(h) + rounded(h->size), 4);
    return t;
}
void set_trailer(BlockHeader* h, std::uint32_t value) {
    std::memcpy(data_of(h) + rounded(h->size), &value, 4);
}
bool intact(BlockHeader* h) {
    return h->guard == kHeaderGuard && trailer(h) == kTrailerGuard && h->references >= 1 &&
           h->references <= kMaxRefs;
}

// Finds a live block by its data address; *slot gets its place in the set.
BlockHeader* find_block(const void* data, std::size_t* slot) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(data);
    if (address < sizeof(BlockHeader)) return nullptr;
    const std::size_t k = live_find(address - sizeof(BlockHeader));
    if (k == SIZE_MAX) return nullptr;
    if (slot) *slot = k;
    return g_mem.live.slots[k];
}

void count_in(std::size_t size) {
    g_mem.words_in_use += block_words(size);
    g_mem.live_blocks++;
    if (g_mem.words_in_use > g_mem.peak_words) g_mem.peak_words = g_mem.words_in_use;
}
void count_out(std::size_t size) {
    g_mem.words_in_use -= block_words(size);
    g_mem.live_blocks--;
}

void stamp(BlockHeader* h, const char* file, int line, std::size_t size) {
    h->pad0 = 0;
    h->size = size;
    h->references = 1;
    h->file = file;
    h->line = line;
    h->pad = 0;
    h->pad2 = 0;
    h->guard = kHeaderGuard;
    set_trailer(h, kTrailerGuard);
}

long g_fail_skip = 0;
long g_fail_count = 0;

// The test hook's verdict on the next allocation.
bool refused_by_hook() {
    if (g_fail_count <= 0) return false;
    if (g_fail_skip > 0) {
        g_fail_skip--;
        return false;
    }
    g_fail_count--;
    return true;
}

void* new_block(const char* file, int line, std::size_t size, bool zero) {
    if (refused_by_hook()) return nullptr;
    std::size_t bytes;
    if (!total_bytes(size, &bytes)) return nullptr;
    if (!live_reserve()) return nullptr;
    auto* h = static_cast<BlockHeader*>(zero ? std::calloc(1, bytes) : std::malloc(bytes));
    if (!h) return nullptr;
    stamp(h, file, line, size);
    live_insert(h);
    count_in(size);
    return data_of(h);
}

}  // namespace

// The first call empties the list and zeroes the counters; every later call
// does nothing. Blocks that are already live (made before the first call) are
// not dropped: forgotten, they could never be released. They stay in the list
// and in the counters, and the peak starts again from them.
void Dara_mem_init() {
    if (g_mem.initialised) return;
    if (g_mem.live.count == 0) {
        std::free(g_mem.live.slots);
        g_mem.live = LiveSet{};
        g_mem.words_in_use = 0;
        g_mem.live_blocks = 0;
    }
    g_mem.peak_words = g_mem.words_in_use;
    g_mem.initialised = true;
}

void Dara_mem_fail_after(long skip, long failures) {
    g_fail_skip = skip > 0 ? skip : 0;
    g_fail_count = failures > 0 ? failures : 0;
}

void* Dara_aloc(const char* file, int line, std::size_t size) {
    return new_block(file, line, size, true);
}

void* Dara_aloc_image(const char* file, int line, std::int64_t rows, std::int64_t width,
                      std::int64_t bits_per_pixel, std::int64_t align_bits, std::int64_t planes,
                      std::int64_t* plane_bytes) {
    std::int64_t bits, units, row_bytes, plane, total;
    bool ok = rows >= 0 && width >= 0 && bits_per_pixel >= 0 && planes >= 0 && align_bits >= 8 &&
              align_bits % 8 == 0 && !__builtin_mul_overflow(width, bits_per_pixel, &bits) &&
              !__builtin_add_overflow(bits, align_bits - 1, &units) &&
              !__builtin_mul_overflow(units / align_bits, align_bits / 8, &row_bytes) &&
              !__builtin_mul_overflow(rows, row_bytes, &plane) &&
              !__builtin_mul_overflow(plane, planes, &total) && static_cast<std::uint64_t>(total) <= SIZE_MAX;
    void* p = nullptr;
    if (ok) {
        if (plane_bytes) *plane_bytes = plane;
        p = Dara_aloc(file, line, static_cast<std::size_t>(total));
    }
    if (!p) log_report(300, "Could not malloc image buffer!");
    return p;
}

void* Dara_raloc(const char* file, int line, void* ptr, std::size_t size) {
    if (!ptr) return new_block(file, line, size, false);
    std::size_t slot = 0;
    BlockHeader* h = find_block(ptr, &slot);
    if (!h) {
        log_report(300, "org raloc ptr not in list! #");
        return nullptr;
    }
    if (h->references > 1) {
        // Moving a block that others still hold would leave them a dangling pointer.
        log_report(300, "raloc of a shared block refused (%d references)\n", h->references);
        return nullptr;
    }
    if ((h->size + 3) / 4 >= (size + 3) / 4 + 2) {
        h->file = file;
        h->line = line;
        return ptr;
    }
    std::size_t bytes;
    if (!total_bytes(size, &bytes)) return nullptr;
    std::size_t old_size = h->size;
    auto* nh = static_cast<BlockHeader*>(std::realloc(h, bytes));
    if (!nh) return nullptr;
    if (nh != h) {  // moved: the set holds the new address (no growth needed)
        live_erase(slot);
        live_insert(nh);
    }
    count_out(old_size);
    stamp(nh, file, line, size);
    count_in(size);
    return data_of(nh);
}

// Looked up like Dara_free and Dara_raloc, so that a freed or foreign pointer
// is refused before anything is read through it.
void* Dara_addref(void* ptr) {
    if (!ptr) return nullptr;
    BlockHeader* h = find_block(ptr, nullptr);
    if (!h) {
        log_report(300, "addref ptr not in list! #");
        return nullptr;
    }
    if (!intact(h)) return nullptr;
    h->references++;
    return ptr;
}

void Dara_free(void** pptr) {
    if (!pptr || !*pptr) return;
    std::size_t slot = 0;
    BlockHeader* h = find_block(*pptr, &slot);
    if (!h || !intact(h)) return;
    if (h->references > 1) {
        h->references--;
        *pptr = nullptr;
        return;
    }
    // Out of the live set first, then poison and release.
    live_erase(slot);
    count_out(h->size);
    set_trailer(h, kPoison);
    h->pad0 = 0;
    h->size = 1;
    h->references = 2;
    h->file = reinterpret_cast<const char*>(3);
    h->line = 4;
    h->guard = 5;
    std::free(h);
    *pptr = nullptr;
}

char* Dara_strdup(const char* file, int line, const char* text) {
    if (!text) return nullptr;
    std::size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(Dara_aloc(file, line, n));
    if (p) std::memcpy(p, text, n);
    return p;
}

char16_t* Dara_wcsdup(const char* file, int line, const char16_t* text) {
    if (!text) return nullptr;
    std::size_t n = 0;
    while (text[n]) n++;
    n++;
    auto* p = static_cast<char16_t*>(Dara_aloc(file, line, n * sizeof(char16_t)));
    if (p) std::memcpy(p, text, n * sizeof(char16_t));
    return p;
}

int dara_strcmp(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return static_cast<signed char>(*a) - static_cast<signed char>(*b);
}

namespace {

// Copies the source with its terminator when both fit in `capacity` units;
// otherwise the target stays as it was and the answer is null.
template <typename C>
C* bounded_copy(C* target, std::size_t capacity, const C* source) {
    if (!target || capacity == 0) return nullptr;
    std::size_t n = 0;
    if (source)
        while (source[n]) {
            if (n + 1 >= capacity) return nullptr;
            n++;
        }
    if (n) std::memcpy(target, source, n * sizeof(C));
    target[n] = 0;
    return target;
}

}  // namespace

char* dara_strcpy(char* target, std::size_t capacity, const char* source) {
    return bounded_copy(target, capacity, source);
}

char16_t* dara_wcscpy(char16_t* target, std::size_t capacity, const char16_t* source) {
    return bounded_copy(target, capacity, source);
}

DaraMemStats Dara_mem_stats() {
    return {g_mem.words_in_use, g_mem.live_blocks, g_mem.peak_words};
}

void Dara_mem_each_live(void (*fn)(const char* file, int line, std::size_t size, void* context),
                        void* context) {
    if (!fn || !g_mem.live.slots) return;
    for (std::size_t i = 0; i <= g_mem.live.mask; ++i)
        if (const BlockHeader* h = g_mem.live.slots[i]) fn(h->file, h->line, h->size, context);
}

int Dara_refcount(const void* ptr) {
    BlockHeader* h = ptr ? find_block(ptr, nullptr) : nullptr;
    return h ? h->references : -1;
}
