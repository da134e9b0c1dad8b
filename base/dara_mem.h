// Tracked allocator: every block carries its caller's source position, guard
// words around the caller's data and a reference count. Release checks the
// guards and poisons the block. Also the small text helpers that go with it.
#pragma once

#include <cstddef>
#include <cstdint>

// First call: empties the list and zeroes the counters (blocks already live stay
// tracked, so they can still be released); later calls do nothing.
void Dara_mem_init();

void* Dara_aloc(const char* file, int line, std::size_t size);
// Allocates rows x ceil(width * bpp / align) x (align / 8) bytes per plane for
// `planes` planes; the plane size goes to *plane_bytes. Overflow or a refused
// allocation logs "Could not malloc image buffer!" and gives null.
void* Dara_aloc_image(const char* file, int line, std::int64_t rows, std::int64_t width,
                      std::int64_t bits_per_pixel, std::int64_t align_bits, std::int64_t planes,
                      std::int64_t* plane_bytes);
void* Dara_raloc(const char* file, int line, void* ptr, std::size_t size);
// One more reference to a live block; null when the pointer is not a live block
// (logged) or the block is damaged.
void* Dara_addref(void* ptr);
void Dara_free(void** pptr);  // takes the address of the caller's pointer
char* Dara_strdup(const char* file, int line, const char* text);
char16_t* Dara_wcsdup(const char* file, int line, const char16_t* text);

// Byte comparison as signed characters; a null side counts as empty.
int dara_strcmp(const char* a, const char* b);
// Bounded copies: the source and its terminator are copied when they fit in
// `capacity` units, and the target is the answer. A text that does not fit is
// refused, not cut: the answer is null and the target stays as it was. A null
// source gives an empty target; a null target or a capacity of 0 gives null.
char* dara_strcpy(char* target, std::size_t capacity, const char* source);
char16_t* dara_wcscpy(char16_t* target, std::size_t capacity, const char16_t* source);

// Counters of the allocator, for tests and diagnostics.
struct DaraMemStats {
    std::size_t words_in_use;
    std::size_t live_blocks;
    std::size_t peak_words;
};
DaraMemStats Dara_mem_stats();
// Diagnostics: calls `fn` with the file, line and size each live block was allocated with.
void Dara_mem_each_live(void (*fn)(const char* file, int line, std::size_t size, void* context),
                        void* context);
// Test hook: after `skip` more allocations succeed, the next `failures`
// allocations fail as if the memory were exhausted; 0 failures turns it off.
void Dara_mem_fail_after(long skip, long failures);
// The reference count of a live tracked block, or -1 when the pointer is not one.
int Dara_refcount(const void* ptr);

#define DARA_ALOC(size) Dara_aloc(__FILE__, __LINE__, (size))
#define DARA_RALOC(ptr, size) Dara_raloc(__FILE__, __LINE__, (ptr), (size))
#define DARA_STRDUP(text) Dara_strdup(__FILE__, __LINE__, (text))
#define DARA_WCSDUP(text) Dara_wcsdup(__FILE__, __LINE__, (text))

// Typed release: DARA_FREE(p) sets p to null once its last reference is gone.
template <typename T>
inline void dara_free_ptr(T*& p) {
    void* v = const_cast<void*>(static_cast<const void*>(p));
    Dara_free(&v);
    p = static_cast<T*>(v);
}
#define DARA_FREE(p) dara_free_ptr(p)
