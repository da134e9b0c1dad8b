// The version texts of the control, the desktop program and the converter:
// 8-bit texts, the last two in static buffers written anew at every call.
#pragma once

// The compiler's date of this build, "Mmm dd yyyy" (day padded with a blank).
const char* get_build_date();
// The version number, "10.0.1".
const char* get_version_number();
// The version number, " build " and the build number: "10.0.1 build 10463".
const char* get_version_string();
