// What the LED page printer drivers share (ISys TL1290, ISys ColorLED,
// NeuraLog Laser Color): the OKI job header, the page start, the PackBits
// plane rows and the drivers' own page breaks.
#pragma once

#include <string>

#include "printing/rdo/rdo_driver_util.h"

enum class RdoLed { Tl1290, ColorLed, NeuraLog };

// Colour type 0 or 3, else the driver's message and -2; the compression becomes 1.
int rdo_led_verify(swr_output_ctx* ctx, const char* device);
// Reserves the PackBits buffer for the band's width. 0 or -1.
int rdo_led_reserve(swr_output_ctx* ctx, rdo_data* o);
// The OKI job line ("@PJL OKISECURE PASSWORD=… PERMANENT=…") and the job name
// line of TL1290 and ColorLED.
int rdo_led_oki_job(swr_output_ctx* ctx, rdo_data* o);
// The rows of a band: PackBits plane rows ESC*b2m…V/W, the three blank plane
// rows for grey, and the page breaks of each driver.
int rdo_led_write(swr_output_ctx* ctx, rdo_data* o, RdoLed kind);

int rdo_isys_tl1290_begin_page(swr_output_ctx* ctx, rdo_data* o);
int rdo_isys_tl1290_end_raster(swr_output_ctx* ctx, rdo_data* o);
int rdo_neuralasercolor_begin_page(swr_output_ctx* ctx, rdo_data* o);
int rdo_neuralasercolor_end_page(swr_output_ctx* ctx, rdo_data* o);
// The user's login name from the password database (empty when unknown).
std::string rdo_login_name();
