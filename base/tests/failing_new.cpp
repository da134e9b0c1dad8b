// Replaces the global operator new and delete of the test program with malloc
// and free, and lets a test make new fail on request. Every plain, array,
// sized and nothrow form is replaced so that allocation and release always
// pair up (also under AddressSanitizer).
#include "base/tests/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
bool g_new_fails = false;
std::atomic<long> g_allocations_left{-1};  // below 0: no count

// Whether this allocation is the one a count set by set_new_fails_after ends at.
bool counted_out() {
    long left = g_allocations_left.load(std::memory_order_relaxed);
    while (left >= 0)
        if (g_allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 0;
    return false;
}

void* allocate(std::size_t size) {
    if (g_new_fails || counted_out()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* allocate_nothrow(std::size_t size) noexcept {
    if (g_new_fails || counted_out()) return nullptr;
    return std::malloc(size ? size : 1);
}
}  // namespace

void set_new_fails(bool fail) {
    g_new_fails = fail;
}

long set_new_fails_after(long allocations) {
    return g_allocations_left.exchange(allocations, std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_nothrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
