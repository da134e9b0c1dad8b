// Print Main Window: the frame's client area as the screen shows it, fitted
// onto one printed page.
#pragma once

#include "host/host_rules.h"

// Where a client area of `width` x `height` pixels lands on a printable page
// of `page_width` x `page_height` device pixels: the side that fills more of
// the page spans it whole and the other is scaled alike and centred (halves
// truncated). An empty rectangle when either size is empty.
host_rect host_print_fit_rect(int width, int height, int page_width, int page_height);
