// The dual-mode halftone: a band drawn in 32-bit pixels turned into the bit
// planes of the requested colour type by serpentine error diffusion with
// jittered weights, the error of the band's last row carried to the next
// band. The jitter draws from the renderer's own generator, seeded at every
// page open, so a page's bits never depend on what else ran in the process.
#pragma once

#include <cstdint>

// Bytes a column of the error row that carries the diffusion from a band's
// last row into the next band (the page's error_rows hold width times this).
constexpr int kSwrCarryBytes = 32;

// Turns the current 32-bit band into the page's planes (dual mode). 0, or -1
// when the page is not in dual mode or has no buffers.
int swr_halftone();

// The renderer's generator: seeded at page open, 15 bits a draw.
void swr_random_seed(std::uint32_t seed);
int swr_random();
