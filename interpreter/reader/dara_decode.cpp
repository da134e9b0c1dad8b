// Parameter decoders for integers, enumerations, reals, VDC values, colours,
// widths and hexadecimal data, in the binary and the clear-text encoding.
#include "interpreter/reader/dara_decode.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/dara_log.h"
#include "interpreter/reader/dara_decode_util.h"

namespace {

// Decodes CGM element parameters into integers, doubles, colours and bytes, advancing a dara_item
// cursor as it reads. The public decoders branch on the item's encoding, to partition-aware binary
// readers or to clear-text scanners. Binary integers first try one run inside the current
// partition and otherwise go value by value across partition headers. When a number or keyword
// cannot be read, the output is zeroed, the item is driven to its end and null is returned, so
// later reads from it find nothing. Direct colours also pass through a remap table kept in
// file-level state, with an index built on demand.
const dara_remap_entry* g_remap = nullptr;
// Kept in step with g_remap by dara_set_color_remap: a null table goes with a count of 0. The
// table is held by pointer, not copied, so it must outlive its use here.
long g_remap_count = 0;
int g_remap_paused = 0;  // the depth of dara_pause_color_remap's pauses

// Where each colour of the remap table is first met, made at the first look-up after the table
// is set: a colour is found at once whatever the table's length (a file may give 65,536 entries,
// and a cell array a colour a cell). Without memory for it, the table is searched in order.
struct RemapKey {
    int r, g, b;
    bool operator==(const RemapKey& o) const { return r == o.r && g == o.g && b == o.b; }
};
// Mixes the components one after another, so that the same three numbers in another order hash
// differently. The casts to 32 bits keep a negative component from spreading its sign over the
// upper half, and the last fold brings the high bits down to where a short std::size_t or a bucket
// mask still sees them.
struct RemapKeyHash {
    std::size_t operator()(const RemapKey& k) const {
        std::uint64_t h = static_cast<std::uint32_t>(k.r) * 0x9E3779B97F4A7C15ull;
        h = (h ^ static_cast<std::uint32_t>(k.g) ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
        h = (h ^ static_cast<std::uint32_t>(k.b) ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};
// Maps a source colour to its entry number in g_remap, not to the replacement. The `from` colours
// are therefore fixed once this is built: after changing them, dara_set_color_remap must be called
// again to drop the index.
std::unordered_map<RemapKey, long, RemapKeyHash> g_remap_index;
// Stays false after a failed build, so the next look-up tries to build the index again.
bool g_remap_indexed = false;

// The colours the table lacks that the log has named since it was set: each is named once (a cell
// array gives a colour a cell, and the log opens its file for every line), and only so many.
constexpr std::size_t kMissingNamed = 256;
std::unordered_set<RemapKey, RemapKeyHash> g_remap_missing;

void report_missing(const int* c) {
    // The set stops growing at kMissingNamed + 1 colours. The 257th insertion is what triggers the
    // closing message below, and from then on this line returns at once, so that message appears
    // once per table.
    if (g_remap_missing.size() > kMissingNamed) return;
    try {
        // A failed insertion means the colour was already named.
        if (!g_remap_missing.insert(RemapKey{c[0], c[1], c[2]}).second) return;
    } catch (const std::bad_alloc&) {
        // Without memory to remember the colour, it goes unreported rather than being logged again
        // for each cell that has it.
        return;
    }
    if (g_remap_missing.size() <= kMissingNamed)
        log_report(100, "Missing remap value for color(%d,%d,%d)\n", c[0], c[1], c[2]);
    else
        log_report(100, "Missing remap values for more colors are not reported\n");
}

bool remap_indexed() {
    if (g_remap_indexed) return true;
    try {
        g_remap_index.clear();
        // Reserving up front avoids rehashing while a long table is loaded, and makes a shortage
        // of memory likely to show before the loop starts.
        g_remap_index.reserve(static_cast<std::size_t>(g_remap_count));
        for (long e = 0; e < g_remap_count; ++e) {
            const dara_remap_entry& r = g_remap[e];
            // emplace leaves an existing key alone, so a duplicate source colour resolves to its
            // lowest entry, the same answer the in-order search in remap_entry_of gives.
            g_remap_index.emplace(RemapKey{r.from[0], r.from[1], r.from[2]}, e);  // the first stays
        }
        g_remap_indexed = true;
    } catch (const std::bad_alloc&) {
        // Swapping with an empty map gives the partly built index's memory back, which clear()
        // need not do, and leaves no half-filled index behind.
        std::unordered_map<RemapKey, long, RemapKeyHash>().swap(g_remap_index);
    }
    return g_remap_indexed;
}

// The first entry of the table for the colour, or -1.
long remap_entry_of(const int* c) {
    if (remap_indexed()) {
        const auto found = g_remap_index.find(RemapKey{c[0], c[1], c[2]});
        return found == g_remap_index.end() ? -1 : found->second;
    }
    for (long e = 0; e < g_remap_count; ++e) {
        const dara_remap_entry& r = g_remap[e];
        if (r.from[0] == c[0] && r.from[1] == c[1] && r.from[2] == c[2]) return e;
    }
    return -1;
}

// --- binary --------------------------------------------------------------------

// Reads a big-endian value of `bytes` bytes (1 to 8).
bool take_value(dara_item* it, int bytes, std::uint64_t* value) {
    // The bytes go to a local buffer first, so *value is untouched when the data ends in the
    // middle of a value, although the bytes read by then are consumed.
    unsigned char b[8];
    if (!dara_take(it, b, bytes)) return false;
    std::uint64_t v = 0;
    // Shifting builds the number independently of the host's byte order: the bytes 01 02 give
    // 0x0102, or 258.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[i];
    *value = v;
    return true;
}

bool integer_width(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The next `need` bytes when they all lie in the current partition (the
// usual case): their address, with the record advanced past them. Null, with
// nothing consumed, when they do not (the caller takes the byte-wise path).
const unsigned char* take_run(dara_item* it, std::int64_t need) {
    // Both bounds are needed: `remaining` may still claim more bytes than the buffer holds,
    // because the clamp in dara_step_partition may not have run yet for this partition.
    if (need <= 0 || it->remaining < need || it->end - it->cursor < need) return nullptr;
    const unsigned char* p = it->cursor;
    it->cursor += need;
    it->remaining -= static_cast<long>(need);
    return p;
}

// `count` big-endian integers of B bytes from p, sign-extended when asked.
template <int B, typename T>
void convert_run(const unsigned char* p, T* out, int count, bool is_signed) {
    for (int n = 0; n < count; ++n, p += B) {
        std::uint32_t u = 0;
        for (int k = 0; k < B; ++k) u = (u << 8) | p[k];
        // Fills the bits above the value with ones when its top bit is set: for two bytes, 0xFFFE
        // becomes 0xFFFFFFFE, which is -2. The B < 4 test comes first because four bytes already
        // fill the word and a shift by 32 would be undefined.
        if (B < 4 && is_signed && (u & (1u << (B * 8 - 1)))) u |= ~((1u << (B * 8)) - 1);
        // Going through int32 makes signed values come out negative for a double output as well.
        // An unsigned 32-bit value keeps its bit pattern in an int, so 0xFFFFFFFF is stored as -1.
        out[n] = static_cast<T>(static_cast<std::int32_t>(u));
    }
}

template <typename T>
bool convert_in_partition(dara_item* it, T* out, int count, int bytes, bool is_signed) {
    // The product is formed in 64 bits, so a large count cannot overflow before take_run compares
    // it with what is left.
    const unsigned char* p = take_run(it, static_cast<std::int64_t>(count) * bytes);
    if (!p) return false;
    // Choosing the width once, outside the loop, gives each instance of convert_run a fixed byte
    // count. The default case stands for four bytes and relies on callers having checked the width
    // with integer_width.
    switch (bytes) {
        case 1:
            convert_run<1>(p, out, count, is_signed);
            break;
        case 2:
            convert_run<2>(p, out, count, is_signed);
            break;
        case 3:
            convert_run<3>(p, out, count, is_signed);
            break;
        default:
            convert_run<4>(p, out, count, is_signed);
            break;
    }
    return true;
}

// Expects a width that integer_width accepts. On null, some values may already be written and some
// bytes consumed; decode_integers passes that on to fail, which zeroes the output and exhausts the
// item.
int* binary_integers(dara_item* it, int* out, int count, int bits, bool is_signed) {
    int bytes = bits / 8;
    // take_run consumes nothing when it refuses, so the loop below starts from the first value.
    // That loop serves runs that cross a partition boundary, since dara_take steps over the
    // headers.
    if (convert_in_partition(it, out, count, bytes, is_signed)) return out;
    for (int n = 0; n < count; ++n) {
        std::uint64_t v;
        if (!take_value(it, bytes, &v)) return nullptr;
        std::uint32_t u = static_cast<std::uint32_t>(v);
        if (is_signed && bits < 32 && (u & (1u << (bits - 1)))) u |= ~((1u << bits) - 1);
        out[n] = static_cast<int>(u);
    }
    return out;
}

// Builds the value from its sign, exponent and fraction fields instead of reinterpreting the bits,
// so that exponent 255 can be treated in two ways. For example, 0x41200000 has exponent 130 and
// fraction 0.25, giving 1.25 * 2^3 = 10.
double decode_single(std::uint32_t u, bool extent_255_special) {
    int sign = (u >> 31) & 1;
    int exponent = (u >> 23) & 0xFF;
    double fraction = static_cast<double>(u & 0x7FFFFF) / 8388608.0;
    double v;
    // Exponent 0 has no implied leading 1, so it covers zero and the subnormal numbers. Exponent
    // 255 gives infinity or, for a NaN pattern, 1.0 when it is special; otherwise it is scaled
    // like an ordinary exponent, which a double can hold.
    if (exponent == 0)
        v = std::ldexp(fraction, -126);
    else if (exponent == 255 && extent_255_special)
        v = fraction == 0.0 ? HUGE_VAL : 1.0;
    else
        v = std::ldexp(1.0 + fraction, exponent - 127);
    return sign ? -v : v;
}

// Binary reals of one precision; false for an unsupported one (nothing read).
int binary_reals(dara_item* it, double* out, int count, bool floating, int whole, int frac, bool vdc) {
    // Three results are told apart: -1 for an unsupported precision with nothing read, 0 when the
    // data ends early, and 1 when `count` values are written. decode_reals exhausts the item for 0
    // but leaves it as it stands for -1.
    if (!dara_real_prec_ok(floating ? 0 : 1, whole, frac)) return -1;
    bool f32 = floating && whole == 9 && frac == 23;
    bool f64 = floating && whole == 12 && frac == 52;
    bool x16 = !floating && whole == 16 && frac == 16;
    for (int n = 0; n < count; ++n) {
        std::uint64_t v;
        if (f32) {
            if (!take_value(it, 4, &v)) return 0;
            // VDC values turn off the special meaning of exponent 255, so they stay finite here.
            out[n] = decode_single(static_cast<std::uint32_t>(v), !vdc);
        } else if (f64) {
            if (!take_value(it, 8, &v)) return 0;
            double d;
            // v already holds the number as an integer in host order, so copying its bits gives
            // the double without a byte swap.
            std::memcpy(&d, &v, sizeof d);
            // A NaN becomes 1.0, in line with decode_single; an infinity is passed through.
            out[n] = std::isnan(d) ? 1.0 : d;
        } else if (x16) {
            if (!take_value(it, 4, &v)) return 0;
            // The 32 bits are one signed count of 1/65536 steps: 0xFFFF8000 is -32768, hence -0.5.
            out[n] = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))) / 65536.0;
        } else {
            // What remains is the 32.32 form, the last pair dara_real_prec_ok accepts. The whole
            // part is signed and the fraction is added as unsigned, so -1.5 is stored as -2
            // followed by 0x80000000: -2 + 0.5.
            std::uint64_t f;
            if (!take_value(it, 4, &v) || !take_value(it, 4, &f)) return 0;
            out[n] = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))) +
                     static_cast<double>(f) / 4294967296.0;
        }
    }
    return 1;
}

// --- clear text ------------------------------------------------------------------

constexpr bool ct_digit(int c) {
    return c >= '0' && c <= '9';
}

// One clear-text integer. False when the text has no further value.
bool ct_integer(dara_item* it, bool is_signed, int* out) {
    bool negative = false;
    // Separators are passed over up to the first letter or digit, and a '-' met on the way makes
    // the number negative even if other separators follow it.
    while (!dara_ct_at_end(it) && !dara_is_alnum(*it->cursor)) {
        if (*it->cursor == '-') negative = true;
        ++it->cursor;
    }
    if (dara_ct_at_end(it)) return false;
    std::string base_text, digits;
    bool based = false;
    // Characters before a '#' go to base_text and those after it to digits: "16#1F" gives "16" and
    // "1F", read below as 31. Without a '#', base_text is itself the decimal number. A second '#'
    // ends the value.
    while (!dara_ct_at_end(it)) {
        int c = *it->cursor;
        if (dara_is_alnum(c)) {
            (based ? digits : base_text) += static_cast<char>(c);
        } else if (c == '#' && !based) {
            based = true;
        } else {
            break;
        }
        ++it->cursor;
    }
    // Consuming the terminator lets the next call start on fresh text; the end of the text is left
    // in place so that later calls still see it.
    if (!dara_ct_at_end(it)) ++it->cursor;  // the character that ended the value

    std::uint64_t magnitude = 0;
    // The largest unsigned 32-bit value. The magnitude is held at kCap + 1 once it passes this, so
    // further digits cannot overflow 64 bits and the excess still shows when the result is clamped
    // below.
    const std::uint64_t kCap = 0xFFFFFFFFull;
    if (!based) {
        for (char c : base_text) {
            // A letter in a number without a base ends its digits, so "12AB" reads as 12 although
            // the whole word has been consumed.
            if (!ct_digit(c)) break;
            magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
            if (magnitude > kCap) magnitude = kCap + 1;
        }
    } else {
        long base = 0;
        for (char c : base_text) {
            if (!ct_digit(c)) break;
            base = base * 10 + (c - '0');
            // The cap keeps a long run of digits from overflowing while leaving the base clearly
            // out of range for the test below.
            if (base > 1000) base = 1000;
        }
        // The base is brought to the nearer limit and decoding goes on: 1 becomes 2 and 20 becomes
        // 16. The later dara_digit_check and multiplication therefore work with a base from 2 to
        // 16.
        if (base < 2 || base > 16) {
            long shifted = base < 2 ? 2 : 16;
            log_report(
                100,
                "CGM Syntax Error: Base value \"%d\" for based integer \"%s#%s\" is invalid!\n\tShifting "
                "base to \"%d\".\n",
                static_cast<int>(base), base_text.c_str(), digits.c_str(), static_cast<int>(shifted));
            base = shifted;
        }
        for (char ch : digits) {
            int c = ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
            // Letters beyond F count as 0. A digit too large for the base is then replaced by
            // dara_digit_check, so "8#19" is read as 1 * 8 + 7 = 15.
            int d = (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (ct_digit(c) ? c - '0' : 0);
            d = dara_digit_check(static_cast<int>(base), d);
            magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            if (magnitude > kCap) magnitude = kCap + 1;
        }
    }
    // Signed values saturate at the limits of int. The sign is applied in 64 bits, where INT_MIN's
    // magnitude still fits.
    if (is_signed) {
        std::int64_t v = static_cast<std::int64_t>(magnitude);
        if (negative) v = -v;
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        *out = static_cast<int>(v);
    } else {
        // The unsigned branch ignores a '-' and saturates at 4294967295. The result is returned as
        // a bit pattern, so a caller must cast values above INT_MAX back to unsigned.
        if (magnitude > kCap) magnitude = kCap;
        *out = static_cast<int>(static_cast<std::uint32_t>(magnitude));
    }
    return true;
}

// The cursor stands at the end of the text (limit or NUL); the same test as
// dara_ct_at_end, kept here where the clear-text loops can inline it.
inline bool at_end(const dara_item* it) {
    return it->cursor >= it->end || *it->cursor == 0;
}

// One clear-text real of any length, through a text copy: 1 decoded, 0 no
// further value, -1 syntax error (logged).
int ct_real_text(dara_item* it, double* out) {
    // Takes the same grammar as ct_real but keeps digits in strings, so length is no limit.
    // ct_real comes here with the cursor set back to the start of the number.
    auto starts_number = [](int c) {
        return ct_digit(c) || c == '.' || c == 'E' || c == 'e' || c == '-' || c == '+';
    };
    while (!dara_ct_at_end(it) && !starts_number(*it->cursor)) ++it->cursor;
    if (dara_ct_at_end(it)) return 0;
    std::string mantissa, exponent;
    bool mantissa_negative = false, exponent_negative = false;
    bool in_exponent = false, point = false, mantissa_digits = false;
    while (!dara_ct_at_end(it)) {
        int c = *it->cursor++;
        // A '+' is dropped wherever it stands, so it does not end the number.
        if (c == '+') continue;
        if (ct_digit(c)) {
            if (in_exponent) {
                exponent += static_cast<char>(c);
            } else {
                mantissa += static_cast<char>(c);
                mantissa_digits = true;
            }
        } else if (c == '.') {
            if (in_exponent || point) {
                log_report(100,
                           "CGM Syntax Error: Real number encoded with decimal point in the wrong place!\n");
                return -1;
            }
            point = true;
            mantissa += '.';
        } else if ((c == 'E' || c == 'e') && !in_exponent) {
            in_exponent = true;
        } else if (c == '-') {
            // A '-' must come before the digits of its part: after the 'E' it negates the
            // exponent, before the mantissa's digits it negates the number. Once a digit of that
            // part has been read it is an error.
            if (in_exponent ? !exponent.empty() : mantissa_digits) {
                log_report(100,
                           "CGM Syntax Error: Real number encoded with decimal point in the wrong place!\n");
                return -1;
            }
            (in_exponent ? exponent_negative : mantissa_negative) = true;
        } else {
            break;  // the character that ends the number is consumed
        }
    }
    // Keeps "5E" from being taken as 5: an 'E' requires at least one exponent digit.
    if (in_exponent && exponent.empty()) {
        log_report(100, "CGM Syntax Error: Scaled Real Number has no exponent value!\n");
        return -1;
    }
    // The power of ten is applied by the conversion itself: one step, however
    // large the exponent, and saturating at the largest finite value.
    std::size_t lead = exponent.find_first_not_of('0');
    // Leading zeros are removed first, so the length test below measures the exponent's size:
    // "0000003" is 3, not a seven-digit number.
    exponent = lead == std::string::npos ? "0" : exponent.substr(lead);
    if (exponent.size() > 6) exponent = "999999";
    std::string text =
        (mantissa_digits ? mantissa : std::string("0")) + "e" + (exponent_negative ? "-" : "") + exponent;
    double v = std::strtod(text.c_str(), nullptr);
    if (std::isinf(v)) v = DBL_MAX;
    *out = mantissa_negative ? -v : v;
    return 1;
}

// The powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Bytes passed over before a number: all but its first characters and the
// NUL that ends the text.
struct SkippedBytes {
    // The NUL entry stays false, because the loop that fills the table starts at 1. The skipping
    // loops rely on that to stop at the end of the text without a separate test.
    bool of[256];
    constexpr SkippedBytes() : of() {
        for (int c = 1; c < 256; ++c)
            of[c] = !(ct_digit(c) || c == '.' || c == 'E' || c == 'e' || c == '-' || c == '+');
    }
};
constexpr SkippedBytes kSkippedBytes;

// The common clear-text real, an optional '-', digits and at most one point,
// ended by a byte that cannot continue a number (or the end of the text),
// read in one pass from *at (a byte before `end`): true with the value in
// *out and *at moved past the ending byte, as ct_real would. Anything else
// (an exponent, a '+', more than 15 significant digits, more than 40
// characters) answers false and leaves *at where it was.
[[gnu::always_inline]] inline bool ct_real_plain(const unsigned char** at, const unsigned char* end,
                                                 double* out) {
    // Works on a copy of the pointer, so that refusing a number costs nothing: the slower reader
    // starts again at the same byte.
    const unsigned char* p = *at;
    const bool negative = *p == '-';
    if (negative) ++p;
    const unsigned char* const first = p;
    // For "12.50" the digits gather to 1250 with fraction 2, and 1250 / 100 gives 12.5. A very
    // long run of digits may wrap this counter, but the test for more than 15 significant digits
    // then discards the result.
    std::uint64_t digits = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10u) digits = digits * 10 + (*p++ - '0');
    const unsigned char* const whole_end = p;
    long fraction = 0;
    const bool point = p < end && *p == '.';
    if (point) {
        const unsigned char* const fraction_start = ++p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10u) digits = digits * 10 + (*p++ - '0');
        fraction = p - fraction_start;
    }
    const long count = (whole_end - first) + fraction;
    // A sign or point without digits is left to the full reader. The limit of 22 fraction digits
    // keeps the index inside kExactPow10.
    if (count == 0 || count + point > 40 || fraction > 22) return false;
    if (count > 15) {
        // Significant digits: those from the first one that is not zero.
        const unsigned char* q = first;
        while (q < p && (*q == '0' || *q == '.')) ++q;
        // The point is taken off the length when it lies between the first nonzero digit and p.
        // "0.0000000000000001" has 17 digits but 1 significant one and passes; "1234567890.123456"
        // has 16 and is refused.
        const long significant = (p - q) - (point && q < whole_end ? 1 : 0);
        if (significant > 15) return false;
    }
    if (p < end) {
        // No digit stands here: the byte ends the number and is consumed
        // unless it would continue it ('.', 'E', 'e', '-', '+': not plain) or
        // is the NUL that ends the text.
        const int c = *p;
        // A terminator such as a space or comma is passed over; a NUL is accepted but left in
        // place, so the following read sees the end of the text.
        if (kSkippedBytes.of[c])
            ++p;
        else if (c != 0)
            return false;
    }
    *at = p;
    // At most 15 significant digits: `digits` and the power of ten are exact,
    // and a whole number needs no division.
    const double d = static_cast<double>(digits);
    const double v = digits == 0 ? 0.0 : fraction == 0 ? d : d / kExactPow10[fraction];
    *out = negative ? -v : v;
    return true;
}

inline bool ct_real_plain(dara_item* it, double* out) {
    const unsigned char* p = it->cursor;
    // The cursor is stored back only on success, as ct_real needs it at the number's first
    // character if it has to read on.
    if (!ct_real_plain(&p, it->end, out)) return false;
    it->cursor = const_cast<unsigned char*>(p);
    return true;
}

inline void skip_to_number(dara_item* it) {
    while (it->cursor < it->end && kSkippedBytes.of[*it->cursor]) ++it->cursor;
}

// One clear-text real: 1 decoded, 0 no further value, -1 syntax error (logged).
// The digits are collected on the stack; a number of up to 15 significant
// digits with a power of ten within 22 is converted exactly by one
// multiplication or division (the same value the C library gives), any other
// goes through strtod.
int ct_real(dara_item* it, double* out) {
    skip_to_number(it);
    if (at_end(it)) return 0;
    if (ct_real_plain(it, out)) return 1;
    // The mantissa's digits with at most one point, and the exponent's digits
    // without their leading zeros; digits beyond what a double can tell apart
    // are kept counted, not stored.
    // A mantissa longer than kKeep characters is read again by ct_real_text.
    constexpr int kKeep = 40;
    // Taken before the sign, so that ct_real_text, when a long mantissa sends the cursor back
    // here, reads the whole number again including its '-'.
    unsigned char* start = it->cursor;
    char mantissa[kKeep];
    int mantissa_len = 0;
    long exponent = 0;  // capped at 999999, as before
    bool exponent_seen_digit = false;
    bool mantissa_negative = false, exponent_negative = false;
    bool in_exponent = false, point = false, mantissa_digits = false;
    while (!at_end(it)) {
        int c = *it->cursor++;
        if (c == '+') continue;
        if (ct_digit(c)) {
            if (in_exponent) {
                exponent_seen_digit = true;
                exponent = exponent * 10 + (c - '0');
                // Capping at each digit keeps the exponent from overflowing, and 999999 is already
                // far outside the range of a double.
                if (exponent > 999999) exponent = 999999;
            } else {
                // The buffer is full and another digit follows. What has been gathered is dropped
                // and the number is read again as strings, so no digit is lost.
                if (mantissa_len == kKeep) {
                    it->cursor = start;
                    return ct_real_text(it, out);
                }
                mantissa[mantissa_len++] = static_cast<char>(c);
                mantissa_digits = true;
            }
        } else if (c == '.') {
            if (in_exponent || point) {
                log_report(100,
                           "CGM Syntax Error: Real number encoded with decimal point in the wrong place!\n");
                return -1;
            }
            point = true;
            if (mantissa_len == kKeep) {
                it->cursor = start;
                return ct_real_text(it, out);
            }
            mantissa[mantissa_len++] = '.';
        } else if ((c == 'E' || c == 'e') && !in_exponent) {
            in_exponent = true;
        } else if (c == '-') {
            if (in_exponent ? exponent_seen_digit : mantissa_digits) {
                log_report(100,
                           "CGM Syntax Error: Real number encoded with decimal point in the wrong place!\n");
                return -1;
            }
            (in_exponent ? exponent_negative : mantissa_negative) = true;
        } else {
            break;  // the character that ends the number is consumed
        }
    }
    // The flag is needed because an exponent of 0 is legal: "5E0" is 5, while "5E" is an error.
    if (in_exponent && !exponent_seen_digit) {
        log_report(100, "CGM Syntax Error: Scaled Real Number has no exponent value!\n");
        return -1;
    }
    double v = 0;
    bool done = false;
    if (!mantissa_digits) {
        done = true;  // "0e..." is 0
    } else {
        // Exact fast path: the digits as an integer, then one scaling.
        std::uint64_t digits = 0;
        int significant = 0, fraction = 0;
        bool after_point = false;
        for (int k = 0; k < mantissa_len; ++k) {
            char c = mantissa[k];
            if (c == '.') {
                after_point = true;
                continue;
            }
            // Leading zeros do not count as significant, but those after the point still count
            // towards the fraction.
            if (digits != 0 || c != '0') ++significant;
            digits = digits * 10 + static_cast<unsigned>(c - '0');
            if (after_point) ++fraction;
            // At the 16th significant digit the fast path is given up. The digits and fraction are
            // incomplete from here on, which does no harm because the test below refuses them.
            if (significant > 15) break;
        }
        // Digits after the point lower the power of ten: "1.5E3" gives digits 15 and power 3 - 1 =
        // 2, so 15 * 100 = 1500; "25E-4" gives power -4, so 25 / 10000 = 0.0025.
        long power = (exponent_negative ? -exponent : exponent) - fraction;
        static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        // Zero is accepted whatever its exponent, since the power is not used for it. Otherwise
        // the bounds on power also keep the index inside kPow10.
        if (significant <= 15 && (digits == 0 || (power >= -22 && power <= 22))) {
            double d = static_cast<double>(digits);
            v = digits == 0 ? 0.0 : power >= 0 ? d * kPow10[power] : d / kPow10[-power];
            done = true;
        }
    }
    if (!done) {
        // The power of ten is applied by the conversion itself: one step,
        // however large the exponent, and saturating at the largest finite value.
        std::string text(mantissa, static_cast<std::size_t>(mantissa_len));
        text += "e";
        if (exponent_negative) text += "-";
        text += std::to_string(exponent);
        v = std::strtod(text.c_str(), nullptr);
    }
    // strtod answers infinity on overflow; the sign is added after the clamp, so both directions
    // saturate alike.
    if (std::isinf(v)) v = DBL_MAX;
    *out = mantissa_negative ? -v : v;
    return 1;
}

// Records the end of a clear-text decode: values consumed, characters left.
void ct_done(dara_item* it, int values) {
    // Clamped at 0, so reading more values than the item's count does not leave it negative.
    it->count -= values;
    if (it->count < 0) it->count = 0;
    dara_ct_sync(it);
}

struct EnumKeyword {
    const char* name;
    int value;
};
// Meanings that hold unless kContextEnums overrides them. Words are in capitals without
// separators, because dara_d_e folds case and ends a word at the first character that is neither
// letter nor digit.
constexpr EnumKeyword kEnums[] = {
    {"ABS", 0},
    {"SCALED", 1},
    {"FRACTIONAL", 2},
    {"MM", 3},
    {"FRACTION", 0},
    {"PHYDEVCOORD", 2},
    {"INTEGER", 0},
    {"REAL", 1},
    {"STD94", 0},
    {"STD96", 1},
    {"STD94MULTIBYTE", 2},
    {"STD96MULTIBYTE", 3},
    {"COMPLETECODE", 4},
    {"BASIC7BIT", 0},
    {"BASIC8BIT", 1},
    {"EXTD7BIT", 2},
    {"EXTD8BIT", 3},
    {"UI8", 0},
    {"UI16", 1},
    {"UI32", 2},
    {"ABSTRACT", 0},
    {"METRIC", 1},
    {"INDEXED", 0},
    {"DIRECT", 1},
    {"NOTFORCED", 0},
    {"FORCED", 1},
    {"NORMHORIZ", 0},
    {"NORMVERT", 0},
    {"CONTHORIZ", 4},
    {"CONTVERT", 6},
    {"UP", 2},
    {"DOWN", 3},
    {"LEFT", 0},
    {"CTR", 1},
    {"RIGHT", 2},
    {"BOTTOM", 0},
    {"TOP", 2},
    {"CAP", 2},
    {"HALF", 3},
    {"BASE", 4},
    {"STRING", 0},
    {"CHAR", 1},
    {"STROKE", 2},
    {"HOLLOW", 0},
    {"SOLID", 1},
    {"PAT", 2},
    {"HATCH", 3},
    {"EMPTY", 4},
    {"GEOPAT", 5},
    {"INTERP", 6},
    {"PARALLEL", 0},
    {"CROSSHATCH", 1},
    {"OFF", 0},
    {"ON", 1},
    {"LOCUS", 0},
    {"SHAPE", 1},
    {"LOCUSTHENSHAPE", 2},
    {"NONAXIS", 1},
    {"AXIS", 2},
    {"NOTFINAL", 0},
    {"FINAL", 1},
    {"INVIS", 0},
    {"VIS", 1},
    {"CLOSEINVIS", 2},
    {"CLOSEVIS", 3},
    {"PIE", 0},
    {"CHORD", 1},
    {"LINETYPE", 0},
    {"LINEWIDTH", 1},
    {"LINECOLR", 2},
    {"MARKERTYPE", 3},
    {"MARKERSIZE", 4},
    {"MARKERCOLR", 5},
    {"TEXTFONTINDEX", 6},
    {"TEXTPREC", 7},
    {"CHAREXPAN", 8},
    {"CHARSPACE", 9},
    {"TEXTCOLR", 10},
    {"INTSTYLE", 11},
    {"FILLCOLR", 12},
    {"HATCHINDEX", 13},
    {"PATINDEX", 14},
    {"EDGETYPE", 15},
    {"EDGEWIDTH", 16},
    {"EDGECOLR", 17},
    {"ALL", 18},
    {"ALLLINE", 19},
    {"ALLMARKER", 20},
    {"ALLTEXT", 21},
    {"ALLFILL", 22},
    {"ALLEDGE", 23},
    {"INDIV", 0},
    {"BUNDLED", 1},
    {"HEIGHT", 0},
    {"WIDTH", 1},
    {"BOTH", 2},
    {"NOACTION", 0},
    {"ACTION", 1},
    {"NO", 0},
    {"YES", 1},
    {"STLIST", 0},
    {"APS", 1},
    {"SEG", 1},
    {"INTERSECTION", 1},
    {"NORMAL", 0},
    {"HIGHLIGHTED", 1},
    {"0", 0},
    {"90", 1},
    {"180", 2},
    {"270", 3},
};

struct ContextKeyword {
    int context;
    const char* name;
    int value;
};
// Words whose value depends on the parameter being read. "RIGHT" is 2 in the general table, but 0
// for a text path and 3 for a text alignment.
constexpr ContextKeyword kContextEnums[] = {
    {DARA_ENUM_VIEWPORT_MODE, "MM", 1},  {DARA_ENUM_TEXT_PATH, "LEFT", 1},
    {DARA_ENUM_TEXT_PATH, "RIGHT", 0},   {DARA_ENUM_TEXT_ALIGN, "LEFT", 1},
    {DARA_ENUM_TEXT_ALIGN, "CTR", 2},    {DARA_ENUM_TEXT_ALIGN, "RIGHT", 3},
    {DARA_ENUM_TEXT_ALIGN, "TOP", 1},    {DARA_ENUM_TEXT_ALIGN, "BOTTOM", 5},
    {DARA_ENUM_TILE_DIRECTION, "90", 0}, {DARA_ENUM_TILE_DIRECTION, "270", 1},
};

bool enum_value(const std::string& word, int context, int* value) {
    // The context table has to be searched first, or the general entry for the same word would
    // hide it.
    for (const ContextKeyword& k : kContextEnums) {
        if (k.context == context && word == k.name) {
            *value = k.value;
            return true;
        }
    }
    for (const EnumKeyword& k : kEnums) {
        if (word == k.name) {
            *value = k.value;
            return true;
        }
    }
    // An unknown word leaves *value alone, and dara_d_e does not act on this result, so whatever
    // the caller put in the output remains as the value.
    return false;
}

// The common ending of a failed decode: `values` outputs are zeroed, including those already
// decoded, so no partial result is left. Exhausting the item makes later reads fail instead of
// resuming at a wrong position.
template <typename T>
T* fail(dara_item* it, T* out, long values) {
    for (long i = 0; i < values; ++i) out[i] = T{};
    dara_exhaust(it);
    return nullptr;
}

}  // namespace

// --- shared helpers (interpreter/reader/dara_decode_util.h) ------------------------------

unsigned char* dara_limit(const dara_item* it) {
    return it->end;
}

// Makes sure `remaining` counts at least one readable byte, moving on to the next partition when
// the current one is used up. False means that no data is left.
bool dara_step_partition(dara_item* it) {
    unsigned char* limit = dara_limit(it);
    // Holds `remaining` to the bytes really in the buffer, so that a length too large for it
    // cannot lead dara_take past the end.
    if (it->remaining > limit - it->cursor) it->remaining = static_cast<long>(limit - it->cursor);
    // A loop rather than a single step, because a partition may have length 0 and be followed by
    // another.
    while (it->remaining <= 0) {
        if (!it->more || it->end - it->cursor < 2) return false;
        // The header is a big-endian word: the top bit tells whether another partition follows and
        // the low 15 bits give the length. 0x8004 means 4 bytes with more to come, 0x0002 means a
        // last partition of 2 bytes.
        unsigned w = (static_cast<unsigned>(it->cursor[0]) << 8) | it->cursor[1];
        it->cursor += 2;
        it->more = (w & 0x8000) != 0;
        long part = static_cast<long>(w & 0x7FFF);
        long left = static_cast<long>(it->end - it->cursor);
        it->remaining = part < left ? part : left;
    }
    return true;
}

bool dara_take(dara_item* it, unsigned char* target, long count) {
    while (count > 0) {
        if (!dara_step_partition(it)) return false;
        // Copies as much as the current partition offers, then goes round again for the rest. On
        // failure, part of the target may be filled and those bytes are consumed.
        long n = count < it->remaining ? count : it->remaining;
        std::memcpy(target, it->cursor, static_cast<std::size_t>(n));
        target += n;
        it->cursor += n;
        it->remaining -= n;
        count -= n;
    }
    return true;
}

long dara_data_left(const dara_item* item) {
    if (!item || !item->cursor || !item->end) return 0;
    // Counting is done on a copy, because dara_step_partition moves the cursor and changes the
    // partition state; the caller's item stays where it was.
    dara_item it = *item;
    if (it.encoding == DARA_CLEAR_TEXT) {
        unsigned char* limit = dara_limit(&it);
        long n = 0;
        while (it.cursor + n < limit && it.cursor[n]) ++n;
        return n;
    }
    long total = 0;
    while (dara_step_partition(&it)) {
        // Partition headers are not part of the total, since dara_step_partition has already moved
        // past them.
        total += it.remaining;
        it.cursor += it.remaining;
        it.remaining = 0;
    }
    return total;
}

void dara_exhaust(dara_item* it) {
    unsigned char* limit = dara_limit(it);
    // With the cursor at the limit, clear-text reads see the end of the text; with `remaining` and
    // `more` at 0, dara_step_partition answers false for binary ones.
    it->cursor = limit;
    it->remaining = 0;
    it->more = 0;
    it->count = 0;
}

bool dara_is_alnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool dara_ct_at_end(const dara_item* it) {
    return it->cursor >= dara_limit(it) || *it->cursor == 0;
}

void dara_ct_sync(dara_item* it) {
    unsigned char* limit = dara_limit(it);
    // Clear text has no partitions, so `remaining` is simply the distance to the limit. It must be
    // refreshed after clear-text reading, which moves the cursor without counting.
    it->remaining = it->cursor < limit ? static_cast<long>(limit - it->cursor) : 0;
}

// --- integers ------------------------------------------------------------------------

static int* decode_integers(dara_item** item, int* out, int count, int bits, bool is_signed) {
    dara_item* it = dara_entry(item);
    if (!it || !out) return nullptr;
    // A count of zero or less is a success that reads nothing, not an error.
    if (count <= 0) return out;
    if (it->encoding == DARA_CLEAR_TEXT) {
        for (int n = 0; n < count; ++n)
            if (!ct_integer(it, is_signed, &out[n])) return fail(it, out, count);
        ct_done(it, count);
        return out;
    }
    // `bits` matters to the binary encoding alone. An unsupported width answers null without
    // consuming or zeroing anything, unlike the failure on the next line.
    if (!integer_width(bits)) return nullptr;
    if (!binary_integers(it, out, count, bits, is_signed)) return fail(it, out, count);
    return out;
}

int* dara_d_ui_general(dara_item** item, int* out, int count, int bits) {
    return decode_integers(item, out, count, bits, false);
}

int* dara_d_i_general(dara_item** item, int* out, int count, int bits) {
    return decode_integers(item, out, count, bits, true);
}

int* dara_d_cd(dara_item** item, int* out, int count, int bits, int components) {
    // The division tests for overflow before count * components is formed. `out` must have room
    // for that many integers.
    if (components < 1 || count < 0 || count > INT_MAX / components) return nullptr;
    int values = count * components;
    if (!dara_d_ui(item, out, values, bits)) return nullptr;
    // Remapping needs three components to compare. With more than three, the loop replaces the
    // first three and leaves the rest of the colour as decoded.
    if (g_remap && g_remap_count > 0 && g_remap_paused == 0 && components >= 3) {
        for (int n = 0; n < values; n += components) {
            int* c = out + n;
            // Each colour is looked up once, so a replacement that is itself a source colour in
            // the table is not mapped again. A colour without an entry keeps its value and is
            // reported.
            const long e = remap_entry_of(c);
            if (e >= 0) {
                const dara_remap_entry& r = g_remap[e];
                c[0] = r.to[0];
                c[1] = r.to[1];
                c[2] = r.to[2];
            } else {
                report_missing(c);
            }
        }
    }
    return out;
}

void dara_set_color_remap(const dara_remap_entry* table, long count) {
    // An empty or null table switches remapping off by setting both variables to their empty
    // state. The pause depth is not changed by a new table.
    g_remap = count > 0 ? table : nullptr;
    g_remap_count = table && count > 0 ? count : 0;
    // The index and the list of named colours belong to the previous table. Were the index kept,
    // look-ups could return entry numbers that do not fit the new one.
    g_remap_indexed = false;
    std::unordered_map<RemapKey, long, RemapKeyHash>().swap(g_remap_index);
    std::unordered_set<RemapKey, RemapKeyHash>().swap(g_remap_missing);
}

void dara_pause_color_remap(int paused) {
    // Pauses nest: after two pauses, remapping resumes at the second release. A release without a
    // pause is ignored, so the depth does not go negative.
    if (paused)
        ++g_remap_paused;
    else if (g_remap_paused > 0)
        --g_remap_paused;
}

void dara_get_color_remap(const dara_remap_entry** table, long* count) {
    // While paused, the table is reported as absent, in agreement with dara_d_cd, which does not
    // apply it then.
    if (table) *table = g_remap_paused ? nullptr : g_remap;
    if (count) *count = g_remap_paused ? 0 : g_remap_count;
}

int* dara_d_e(dara_item** item, int* out, int count, int context) {
    dara_item* it = dara_entry(item);
    if (!it || !out) return nullptr;
    if (it->encoding != DARA_CLEAR_TEXT) return dara_d_i(item, out, count, 16);
    // In clear text a count of zero or less still reads one keyword, so `out` needs room for at
    // least one value.
    if (count <= 0) count = 1;
    for (int n = 0; n < count; ++n) {
        while (!dara_ct_at_end(it) && !dara_is_alnum(*it->cursor)) ++it->cursor;
        if (dara_ct_at_end(it)) return fail(it, out, count);
        std::string word;
        while (!dara_ct_at_end(it) && dara_is_alnum(*it->cursor)) {
            int c = *it->cursor++;
            // Characters beyond 32 are consumed but not stored, so an overlong word takes bounded
            // memory and the cursor still ends up behind it.
            if (word.size() < 32) word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        enum_value(word, context, &out[n]);
    }
    ct_done(it, count);
    return out;
}

// --- reals and VDC -------------------------------------------------------------------

static double* decode_reals(dara_item** item, double* out, int count, bool floating, const int* prec,
                            bool vdc) {
    dara_item* it = dara_entry(item);
    if (!it || !out) return nullptr;
    if (count <= 0) return out;
    if (it->encoding == DARA_CLEAR_TEXT) {
        // The plain form here, with the cursor kept in a register; any other
        // through the full reader.
        const unsigned char* p = it->cursor;
        const unsigned char* const end = it->end;
        for (int n = 0; n < count; ++n) {
            while (p < end && kSkippedBytes.of[*p]) ++p;
            if (p < end && *p != 0 && ct_real_plain(&p, end, &out[n])) continue;
            it->cursor = const_cast<unsigned char*>(p);
            // Both running out of text (0) and a syntax error (-1) fail the whole request,
            // including values that were decoded before.
            if (ct_real(it, &out[n]) != 1) return fail(it, out, count);
            p = it->cursor;
        }
        it->cursor = const_cast<unsigned char*>(p);
        ct_done(it, count);
        return out;
    }
    // Precision applies to the binary encoding alone, which lets dara_d_vdc_general pass null for
    // clear text.
    if (!prec) return nullptr;
    int rc = binary_reals(it, out, count, floating, prec[0], prec[1], vdc);
    if (rc < 0) return nullptr;
    if (rc == 0) return fail(it, out, count);
    return out;
}

double* dara_d_r_float(dara_item** item, double* out, int count, const int* prec) {
    return decode_reals(item, out, count, true, prec, false);
}

double* dara_d_r_fixed(dara_item** item, double* out, int count, const int* prec) {
    return decode_reals(item, out, count, false, prec, false);
}

double* dara_d_r(dara_item** item, double* out, int count, const dara_ds_t& ds) {
    // The form selects the decoder, 0 for floating and 1 for fixed point, and another form answers
    // null in clear text too, before the item is touched.
    const int prec[2] = {ds.real_whole, ds.real_frac};
    if (ds.real_form == 0) return dara_d_r_float(item, out, count, prec);
    if (ds.real_form == 1) return dara_d_r_fixed(item, out, count, prec);
    return nullptr;
}

bool dara_d_scaling(dara_item** item, int* mode, double* factor) {
    int m = 0;
    // False is returned when an output pointer is null or the mode cannot be read. Trouble with
    // the factor is absorbed by the defaults below.
    if (!mode || !factor || !dara_d_e(item, &m, 1, 0)) return false;
    double f = 0.0;
    // The factor is read in mode 1 alone; in another mode the cursor is left just after the
    // keyword. In binary it is taken as a 9/23 floating real whatever precision is in force.
    if (m == 1) {
        static const int single[2] = {9, 23};
        if (!dara_d_r_float(item, &f, 1, single) || !std::isfinite(f)) f = 0.0;
    }
    // A missing, zero or non-finite factor turns the result into mode 0 with factor 1, so a caller
    // can multiply by it, or divide by it, without a special case.
    if (m != 1 || f == 0.0) {
        m = 0;
        f = 1.0;
    }
    *mode = m;
    *factor = f;
    return true;
}

int* dara_d_co_general(dara_item** item, int* out, int count, const dara_ds_t& ds) {
    // Mode 0 reads one index per colour. Mode 1 reads color_comps integers per colour, so `out`
    // must be larger by that factor, and only this path goes through the remap table.
    if (ds.color_mode == 0) return dara_d_ui(item, out, count, ds.cix_prec);
    if (ds.color_mode == 1) return dara_d_cd(item, out, count, ds.col_prec, ds.color_comps);
    return nullptr;
}

double* dara_d_vdc_general(dara_item** item, double* out, int count, const dara_ds_t& ds) {
    dara_item* it = dara_entry(item);
    if (!it || !out) return nullptr;
    // Clear text is read as reals whatever the VDC type, since an integer such as "100" is also a
    // valid real.
    if (it->encoding == DARA_CLEAR_TEXT) return decode_reals(item, out, count, true, nullptr, true);
    if (count <= 0) return out;
    if (ds.vdc_type == 0) {
        if (!integer_width(ds.vdc_int_prec)) return nullptr;
        int bytes = ds.vdc_int_prec / 8;
        // Integers are written straight into the doubles, always as signed values. A 32-bit
        // integer fits a double exactly, so nothing is rounded.
        if (convert_in_partition(it, out, count, bytes, true)) return out;
        for (int n = 0; n < count; ++n) {
            std::uint64_t v;
            // Reached when the values cross a partition boundary; the sign extension below matches
            // that of convert_run.
            if (!take_value(it, bytes, &v)) return fail(it, out, count);
            std::uint32_t u = static_cast<std::uint32_t>(v);
            if (bytes < 4 && (u & (1u << (bytes * 8 - 1)))) u |= ~((1u << (bytes * 8)) - 1);
            out[n] = static_cast<double>(static_cast<std::int32_t>(u));
        }
        return out;
    }
    if (ds.vdc_type != 1 || (ds.vdc_real_form != 0 && ds.vdc_real_form != 1)) return nullptr;
    const int prec[2] = {ds.vdc_real_whole, ds.vdc_real_frac};
    return decode_reals(item, out, count, ds.vdc_real_form == 0, prec, true);
}

static double* decode_width(dara_item** item, double* out, int count, const dara_ds_t& ds, int mode) {
    // Mode 0 means that the width is given in VDC units; in another mode it is a plain real with
    // the precision for reals. The line, marker and edge decoders differ in the mode they pass.
    return mode == 0 ? dara_d_vdc(item, out, count, ds) : dara_d_r(item, out, count, ds);
}

double* dara_d_lw(dara_item** item, double* out, int count, const dara_ds_t& ds) {
    return decode_width(item, out, count, ds, ds.lw_mode);
}
double* dara_d_ms(dara_item** item, double* out, int count, const dara_ds_t& ds) {
    return decode_width(item, out, count, ds, ds.ms_mode);
}
double* dara_d_ew(dara_item** item, double* out, int count, const dara_ds_t& ds) {
    return decode_width(item, out, count, ds, ds.ew_mode);
}

// --- hexadecimal ---------------------------------------------------------------------

long dara_d_hex(dara_item** item, unsigned char* out, long capacity) {
    dara_item* it = dara_entry(item);
    if (!it || !out || capacity <= 0) return 0;
    if (it->encoding != DARA_CLEAR_TEXT) return 0;
    long written = 0;
    // Holds the first digit of a pair until the second arrives; -1 means that none is pending.
    int high = -1;
    while (!dara_ct_at_end(it)) {
        int c = *it->cursor;
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        // Characters that are not hexadecimal digits are skipped, even between the two digits of a
        // byte.
        if (d < 0) {
            ++it->cursor;
            continue;
        }
        if (high < 0) {
            // Room is checked when a pair begins, so both the second digit and the lone last digit
            // after the loop have a place to go. A later call can continue from the digit left
            // here.
            if (written >= capacity) break;  // full: the cursor stays on this digit
            high = d;
        } else {
            out[written++] = static_cast<unsigned char>((high << 4) | d);
            high = -1;
        }
        ++it->cursor;
    }
    // An odd number of digits is completed with a zero: "1A3" gives 0x1A and 0x30.
    if (high >= 0) out[written++] = static_cast<unsigned char>(high << 4);
    dara_ct_sync(it);
    return written;
}

// --- colour value extent and arithmetic helpers -----------------------------------

void dara_color_extent(const int in[3], int out[3]) {
    if (!in || !out) return;
    const dara_ds_t& ds = dara_ds;
    // A white of exactly zero in the three components is taken as not given, and a range of 255 is
    // used above black.
    bool no_white = ds.cve_white[0] == 0.0f && ds.cve_white[1] == 0.0f && ds.cve_white[2] == 0.0f;
    for (int k = 0; k < 3; ++k) {
        double black = ds.cve_black[k];
        // Black maps to 0 and white to 255. With black 0 and white 1023, an input of 512 gives 512
        // / 1023 * 255 = 127.6, cut to 127. A white below black gives a negative range, which
        // turns the scale round.
        double range = no_white ? 255.0 : static_cast<double>(ds.cve_white[k]) - black;
        double offset = static_cast<double>(in[k]) - black;
        int v;
        // With black equal to white there is nothing to scale by, so the component becomes a step:
        // 255 above black, 0 at or below it.
        if (range == 0.0) {
            v = offset > 0.0 ? 255 : 0;
        } else {
            double scaled = std::trunc(offset / range * 255.0);
            v = scaled > 255.0 ? 255 : scaled < 0.0 ? 0 : static_cast<int>(scaled);
            if (std::isnan(scaled)) v = 0;
        }
        out[k] = v;
    }
}

bool dara_real_prec_ok(int form, int whole, int frac) {
    // These pairs and the branches of binary_reals belong together: its final branch treats
    // whatever is left as 32.32, so a new pair here needs a branch there.
    if (form == 0) return (whole == 9 && frac == 23) || (whole == 12 && frac == 52);
    if (form == 1) return (whole == 16 && frac == 16) || (whole == 32 && frac == 32);
    return false;
}

int dara_prec_bits(double value) {
    // The sign is dropped, so the size alone decides. A NaN fails the three comparisons and gets
    // 32.
    double a = std::fabs(value);
    if (a <= 256.0) return 8;
    if (a <= 65536.0) return 16;
    if (a <= 16777216.0) return 24;
    return 32;
}

std::int64_t dara_ipow(std::int64_t base, int exponent) {
    if (exponent < 1) return 1;
    // Bases 0, 1 and -1 are settled here because they do not grow: the loop below would run for
    // the whole exponent, and 0 would be a division by zero.
    if (base == 0 || base == 1) return base;
    if (base == -1) return (exponent & 1) ? -1 : 1;
    bool negative = base < 0 && (exponent & 1);
    // The negation is done in unsigned arithmetic, because INT64_MIN has no positive counterpart
    // in the signed type.
    std::uint64_t magnitude =
        base < 0 ? 0 - static_cast<std::uint64_t>(base) : static_cast<std::uint64_t>(base);
    std::uint64_t result = 1;
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
    for (int i = 0; i < exponent; ++i) {  // at most 63 steps before it saturates
        // Dividing the limit tests the product before it is formed. For 10^19, result is 10^18
        // while limit / 10 is about 9.2 * 10^17, so INT64_MAX is returned. (-2)^63 also stops
        // here, and INT64_MIN is its exact value.
        if (result > limit / magnitude) return negative ? INT64_MIN : INT64_MAX;
        result *= magnitude;
    }
    return negative ? -static_cast<std::int64_t>(result) : static_cast<std::int64_t>(result);
}

double dara_pow10(int n, int negative) {
    // Clamping before the negation below also keeps -n from overflowing for the smallest int. The
    // flag reverses the sign of n: 3 with the flag set gives 0.001.
    if (n > 400) n = 400;  // beyond the range of a double either way
    if (n < -400) n = -400;
    return std::pow(10.0, negative ? -n : n);
}

int dara_digit_check(int base, int digit) {
    // A digit too large for the base is logged and replaced by the largest the base allows, so 9
    // in base 8 becomes 7 and decoding goes on.
    if (digit < base) return digit;
    log_report(
        100,
        "CGM Syntax Error: Digit value %X exceeds allowable values for base %d!\n    Substituting value "
        "%X.\n",
        static_cast<unsigned>(digit), base, static_cast<unsigned>(base - 1));
    return base - 1;
}
