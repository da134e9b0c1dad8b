// The message log: one process-wide sink for messages with a level. A message
// goes to a caller's hook when one is installed, else to the log file, which is
// opened and closed for every message, else to the standard error stream.
#pragma once

#include <cstddef>

using log_hook_fn = int (*)(int level, const char* text);

void log_report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes a ready text as it stands (it is not read as a format).
void log_report_text(int level, const char* text);
// Installs the hook; null, or log_report itself, removes it.
void log_set_hook(log_hook_fn hook);
void log_set_hook(void (*report)(int, const char*, ...));
void log_set_hook(std::nullptr_t);
// Both setters clear the append flag. Null empties the name (messages go to the
// standard error stream). A name of more than 511 bytes is refused: the old
// name and flag stay and the call answers 0; otherwise 1.
int log_set_file(const char* name);
int log_set_file_w(const char16_t* name);
void log_set_append(int flag);

// The current log file name (empty: standard error stream), for tests.
const char* log_file_name();

constexpr std::size_t kLogNameCapacity = 512;
constexpr std::size_t kLogHookTextLimit = 1015;
