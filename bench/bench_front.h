// Whole runs through the front door (dara_init, dara_interpret, dara_fini) on
// a 300 dpi letter page: onto the null device, and drawn by the screen device
// "WIN" into a page-sized raster context.
#pragma once

#include "interpreter/reader/dara_source.h"

struct FrontResult {
    int status;  // of dara_interpret, else of dara_fini when that failed (0: all went well)
    long pages;  // pictures ended
};

FrontResult bench_front_null(const dataSource* source);

struct ScreenPage;  // the page's raster context and the device's host block
ScreenPage* bench_screen_page_open();
void bench_screen_page_close(ScreenPage* page);
FrontResult bench_front_screen(ScreenPage* page, const dataSource* source);
// The same on another device that opens on the page's host block (a copy of
// "WIN" with other slots, registered by the caller).
FrontResult bench_front_screen_on(ScreenPage* page, const dataSource* source, const char* device);
// ... on "WIN" with the host's text mode (1: stroke fonts) and a font path.
FrontResult bench_front_screen_text(ScreenPage* page, const dataSource* source, int text_mode,
                                    const char* font_path);
// A checksum of the page's pixels (to compare drawings between builds).
unsigned long long bench_screen_page_checksum(ScreenPage* page);
