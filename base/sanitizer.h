// Whether the build runs under the address sanitizer: GCC's macro, or clang's
// feature test. LUMBREL_ADDRESS_SANITIZER is 1 or 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LUMBREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMBREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef LUMBREL_ADDRESS_SANITIZER
#define LUMBREL_ADDRESS_SANITIZER 0
#endif
