// The recording device "REC", a test instrument: every one of its 45 slots
// logs one line (slot name and a summary of its argument and record) and
// answers the status it was told (0 unless told otherwise). Register it with
// dara_device_table_add(rec_device()) and open the interpreter on "REC".
#pragma once

#include <string>
#include <vector>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"

const dara_device_desc* rec_device();
// Its capability record: a small table in the shape of the screen device's
// (dots, transform flag 1, 8 predefined colours, 5 line, marker and fill
// bundles, 2 text bundles, 2 patterns). Tests may change it between metafiles.
dara_wdt* rec_wdt();
void rec_wdt_reset();

// Clears the trace and the answers.
void rec_reset();
// The status a slot answers from now on.
void rec_answer(int slot, int status);
const std::vector<std::string>& rec_trace();
// The trace lines joined, each ended by a line feed.
std::string rec_trace_text();
// The argument and record of the last call of a slot.
void* rec_last_argument(int slot);
void* rec_last_record(int slot);
// The handle the open slot hands out.
void* rec_handle();

// Summaries of the attribute records, as the trace shows them.
std::string rec_format_line(const dara_line_attr& a);
std::string rec_format_marker(const dara_marker_attr& a);
std::string rec_format_fill(const dara_fill_attr& a);
std::string rec_format_text(const dara_text_attr& a);
std::string rec_format_symbol(const dara_symbol_attr& a);
std::string rec_format_cell(const dara_cell_attr& a);
std::string rec_format_points(const dara_primitive& p);
