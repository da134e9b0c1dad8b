// The test host's reading of values and calls from the command line.
#pragma once

#include <string>

#include "platform/com/com_dispatch.h"

// 12 -> I4, 1.5 or 1e3 -> R8, true/false -> BOOL, "text" -> BSTR (a backslash
// takes the next character as it stands), & -> an out value, anything else ->
// BSTR as it stands.
com_variant parse_value(const std::string& text);

struct host_call {
    std::string name;
    com_args args;
};
// "Name", "Name()", "Name(1, \"a, b\", &)".
bool parse_call(const std::string& text, host_call* call, std::string* error);

// Property-bag text: one "Name=TYPE:value" line each (TYPE I2, I4, R4, R8,
// BOOL or BSTR; blank lines and lines starting with '#' are skipped). False
// with the line number and what is wrong for a bad line.
struct host_property {
    std::u16string name;
    com_variant value;
};
bool parse_property_line(const std::string& line, host_property* property, std::string* error);
// The same form for a value ("I4:12", "BSTR:text").
std::string format_property_value(const com_variant& value);
