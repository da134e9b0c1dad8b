// Large pages for large blocks: a block of a page's pixels is written whole
// soon after it is taken, and in 4 KB pages that costs thousands of page faults.
#pragma once

#include <cstddef>

// Asks the kernel for large pages over the whole 2 MB blocks inside
// [p, p + bytes), before they are first written (a hint; the kernel may
// decline), and for all the block's pages at once: for a block the caller is
// about to write whole.
void advise_huge_pages(void* p, std::size_t bytes);

// A block of `bytes` mapped on its own, aligned to 2 MB and advised as large
// pages over its length rounded up to 2 MB, so that the first touch of each
// 2 MB part makes one large page instead of 512 small ones (each a fault; the
// untouched parts take no memory): for buffers of a megabyte or more that are
// used whole. nullptr when no memory is left. Released by huge_block_free
// with the same `bytes`.
void* huge_block_alloc(std::size_t bytes);
void huge_block_free(void* p, std::size_t bytes);
