// Replaces the global operator new and delete of the test program with malloc
// and free, and lets a test make new fail on request. Every plain, array,
// sized and nothrow form is replaced so that allocation and release always
// pair up (also under AddressSanitizer).
#include "base/tests/failing_new.h"

#include <cstdlib>
#include <new>

namespace {
bool g_new_fails = false;

void* allocate(std::size_t size) {
    if (g_new_fails) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* allocate_nothrow(std::size_t size) noexcept {
    if (g_new_fails) return nullptr;
    return std::malloc(size ? size : 1);
}
}  // namespace

void set_new_fails(bool fail) {
    g_new_fails = fail;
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
