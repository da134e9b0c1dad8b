/*
 * Turns command-line text and property-bag lines into typed variants, and a variant back into
 * text. parse_call cuts a call into a member name and raw argument pieces and hands each piece to
 * parse_value, which picks the type from the spelling. parse_property_line takes the type from the
 * line itself and refuses text that does not fit it; format_property_value writes the same
 * TYPE:value form. The parsers that can fail return false and set the error text, while
 * parse_value falls back to a string.
 */
#include "tools/qelvonhost/host_values.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/dara_cvt.h"

namespace {

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

com_variant parse_value(const std::string& raw) {
    const std::string text = trim(raw);
    // The null target is a placeholder: Host::invoke puts a variant of its own there before the
    // call.
    if (text == "&") return com_variant::out(nullptr);
    if (text == "true") return com_variant::boolean(true);
    if (text == "false") return com_variant::boolean(false);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            // The bound leaves out the closing quote, so a backslash just before it stays as text.
            if (text[i] == '\\' && i + 2 < text.size()) ++i;
            out += text[i];
        }
        return com_variant::string(cvt_to_utf16(out));
    }
    // Empty text must not reach strtoll, which would stop at the terminator at once and pass for
    // I4 0.
    if (!text.empty()) {
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(text.c_str(), &end, 10);
        if (*end == 0 && errno == 0 && n >= INT32_MIN && n <= INT32_MAX)
            return com_variant::i4(static_cast<std::int32_t>(n));
        // Whole numbers beyond 32 bits land here too: 3000000000 becomes an R8.
        double d = std::strtod(text.c_str(), &end);
        if (*end == 0) return com_variant::r8(d);
    }
    return com_variant::string(cvt_to_utf16(text));
}

bool parse_call(const std::string& raw, host_call* call, std::string* error) {
    const std::string text = trim(raw);
    std::size_t open = text.find('(');
    call->args.clear();
    call->name = trim(text.substr(0, open));
    if (call->name.empty()) {
        *error = "no member name";
        return false;
    }
    if (open == std::string::npos) return true;
    if (text.back() != ')') {
        *error = "the argument list is not closed";
        return false;
    }
    // The check for ')' keeps this length from wrapping: "F(1)" has size 4 and open 1, which
    // leaves 1 character.
    const std::string inside = text.substr(open + 1, text.size() - open - 2);
    // Without this, "Name()" would pass one empty string as an argument.
    if (trim(inside).empty()) return true;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        char c = inside[i];
        if (quoted && c == '\\' && i + 1 < inside.size()) {
            // The backslash is kept because parse_value resolves the escape; here it only stops \"
            // from ending the quoted text.
            current += c;
            current += inside[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            call->args.push_back(parse_value(current));
            current.clear();
            continue;
        }
        current += c;
    }
    // Arguments before the unclosed one are already in call->args when this fails.
    if (quoted) {
        *error = "a quoted text is not closed";
        return false;
    }
    call->args.push_back(parse_value(current));
    return true;
}

bool parse_property_line(const std::string& line, host_property* property, std::string* error) {
    const std::size_t eq = line.find('=');
    // Searching after '=' lets the value hold further colons: in "Width=I4:12" eq is 5, colon 8
    // and the type "I4".
    const std::size_t colon = eq == std::string::npos ? eq : line.find(':', eq + 1);
    if (eq == 0 || colon == std::string::npos) {
        *error = "give Name=TYPE:value";
        return false;
    }
    const std::string type = line.substr(eq + 1, colon - eq - 1);
    const std::string text = line.substr(colon + 1);
    property->name = cvt_to_utf16(line.substr(0, eq));
    if (type == "BSTR") {
        // Taken as it stands, without trimming or unquoting.
        property->value = com_variant::string(cvt_to_utf16(text));
        return true;
    }
    if (type == "BOOL") {
        if (text != "true" && text != "false") {
            *error = "BOOL takes true or false";
            return false;
        }
        property->value = com_variant::boolean(text == "true");
        return true;
    }
    char* end = nullptr;
    // The conversions set errno on a range error but do not clear an old one.
    errno = 0;
    if (type == "I2" || type == "I4") {
        long long v = std::strtoll(text.c_str(), &end, 10);
        const long long lo = type == "I2" ? -32768 : INT32_MIN, hi = type == "I2" ? 32767 : INT32_MAX;
        if (text.empty() || *end || errno || v < lo || v > hi) {
            *error = "not a whole number of type " + type;
            return false;
        }
        property->value = type == "I2" ? com_variant::i2(static_cast<std::int16_t>(v))
                                       : com_variant::i4(static_cast<std::int32_t>(v));
        return true;
    }
    if (type == "R4" || type == "R8") {
        double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || errno) {
            *error = "not a number";
            return false;
        }
        property->value = type == "R4" ? com_variant::r4(static_cast<float>(v)) : com_variant::r8(v);
        return true;
    }
    *error = "unknown type " + type;
    return false;
}

std::string format_property_value(const com_variant& value) {
    char buf[64];
    switch (value.type()) {
        case VT_BSTR:
            return "BSTR:" + cvt_to_utf8(value.as_string());
        case VT_BOOL:
            return std::string("BOOL:") + (value.as_bool() ? "true" : "false");
        case VT_I2:
            return "I2:" + std::to_string(value.as_i2());
        case VT_I4:
            return "I4:" + std::to_string(value.as_i4());
        case VT_R4:
            // Nine digits bring a float back exactly, as 17 do for a double; 0.1 prints as
            // 0.100000001.
            std::snprintf(buf, sizeof buf, "R4:%.9g", static_cast<double>(value.as_r4()));
            return buf;
        case VT_R8:
            std::snprintf(buf, sizeof buf, "R8:%.17g", value.as_r8());
            return buf;
        default:
            return std::string(com_vartype_name(value.type())) + ":";
    }
}
