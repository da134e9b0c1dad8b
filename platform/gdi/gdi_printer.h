// Printing stand-in: what the output devices ask about a printer by name.
#pragma once

#include <cstddef>

// The driver name of the named printer (its make and model as the print system reports it), written
// terminated and cut to `capacity` units. Answers 1, or 0 with an empty `driver` when the name is
// null or empty, the printer is unknown, or it reports no driver name.
int gdi_printer_driver_name(const char16_t* printer, char16_t* driver, std::size_t capacity);

// The name of the system's default printer, written terminated and cut to `capacity` units. Answers 1,
// or 0 with an empty `name` when there is none.
int gdi_default_printer_name(char16_t* name, std::size_t capacity);
