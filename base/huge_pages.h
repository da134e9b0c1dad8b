// Large pages for large blocks: a block of a page's pixels is written whole
// soon after it is taken, and in 4 KB pages that costs thousands of page faults.
#pragma once

#include <cstddef>

// Asks the kernel for large pages over the whole 2 MB blocks inside
// [p, p + bytes), before they are first written (a hint; the kernel may
// decline), and for all the block's pages at once: for a block the caller is
// about to write whole.
void advise_huge_pages(void* p, std::size_t bytes);
