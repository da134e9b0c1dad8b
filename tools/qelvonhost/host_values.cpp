#include "tools/qelvonhost/host_values.h"

#include <cerrno>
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
    if (text == "&") return com_variant::out(nullptr);
    if (text == "true") return com_variant::boolean(true);
    if (text == "false") return com_variant::boolean(false);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            if (text[i] == '\\' && i + 2 < text.size()) ++i;
            out += text[i];
        }
        return com_variant::string(cvt_to_utf16(out));
    }
    if (!text.empty()) {
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(text.c_str(), &end, 10);
        if (*end == 0 && errno == 0 && n >= INT32_MIN && n <= INT32_MAX)
            return com_variant::i4(static_cast<std::int32_t>(n));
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
    const std::string inside = text.substr(open + 1, text.size() - open - 2);
    if (trim(inside).empty()) return true;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        char c = inside[i];
        if (quoted && c == '\\' && i + 1 < inside.size()) {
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
    if (quoted) {
        *error = "a quoted text is not closed";
        return false;
    }
    call->args.push_back(parse_value(current));
    return true;
}
