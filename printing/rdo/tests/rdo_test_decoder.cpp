// The test decoder of the printer and plotter streams (see rdo_test_decoder.h).
#include "printing/rdo/tests/rdo_test_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rdo_test {

// Counts by kind only; the second half of an event, the number of rows finished when it was
// recorded, plays no part here.
std::size_t Decoded::count_events(char kind) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [kind](const auto& e) { return e.first == kind; }));
}

// Needs the exact spelling the decoder stored, for example "*b3M" for PCL, where the final letter
// has been put in upper case.
bool Decoded::has_command(const std::string& command) const {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// ---- Inverse codecs ----------------------------------------------------------

bool unpack_rle_bytes(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width) {
    // The row is cleared to its full width first, so input that ends early leaves zeros on the
    // right and still counts as a good row.
    row.assign(width, 0);
    if (n % 2) return false;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        // The first byte of a pair is the run length less one: 02 FF writes three bytes of FF. A
        // run reaching past the width is refused before anything is written.
        const std::size_t count = std::size_t{p[i]} + 1;
        if (o + count > width) return false;
        std::memset(row.data() + o, p[i + 1], count);
        o += count;
    }
    return true;
}

// Decodes until the row is full or the input ends and reports in `used` how far it read, for
// streams that do not say how long a packed row is. It returns true for a row that came out short,
// so callers check the size themselves. The input 02 AA BB CC FE 11 gives AA BB CC 11 11 11 with
// `used` at 6.
bool unpack_packbits_count(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width,
                           std::size_t& used) {
    row.clear();
    std::size_t i = 0;
    while (i < n && row.size() < width) {
        const int h = static_cast<std::int8_t>(p[i++]);
        if (h >= 0) {
            const std::size_t k = static_cast<std::size_t>(h) + 1;
            if (i + k > n || row.size() + k > width) return false;
            row.insert(row.end(), p + i, p + i + k);
            i += k;
        } else if (h != -128) {
            // A negative header repeats the next byte 1 - h times, so FE, which is -2, gives three
            // copies.
            const std::size_t k = static_cast<std::size_t>(1 - h);
            if (i >= n || row.size() + k > width) return false;
            row.insert(row.end(), k, p[i++]);
        }
    }
    used = i;
    return true;
}

// The strict form for rows whose packed length is known: bytes left over after the row is full
// make it fail, while a short row is filled up with zeros.
bool unpack_packbits(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width) {
    std::size_t used = 0;
    if (!unpack_packbits_count(p, n, row, width, used) || used != n) return false;
    row.resize(width, 0);
    return true;
}

// Patches `seed` in place with the bytes that changed since the row before. It can fail after some
// bytes are already patched, so pcl_data hands it a copy of the stored seed row and keeps the
// result only on success.
bool apply_delta_row(const std::uint8_t* p, std::size_t n, Bytes& seed) {
    std::size_t i = 0, pos = 0;
    while (i < n) {
        const std::uint8_t command = p[i++];
        // The top three bits hold the byte count less one and the low five the distance from the
        // end of the last patch: 45 means skip 5 bytes, then replace 3.
        const std::size_t count = (command >> 5) + 1;
        std::size_t offset = command & 31;
        // An offset of 31 says that more offset bytes follow, and a byte of 255 says that yet
        // another does: 1F FF 03 skips 31 + 255 + 3 = 289 bytes. A distance of exactly 31
        // therefore still needs a closing 00.
        if (offset == 31) {
            for (;;) {
                if (i >= n) return false;
                const std::uint8_t b = p[i++];
                offset += b;
                if (b != 255) break;
            }
        }
        pos += offset;
        if (i + count > n || pos + count > seed.size()) return false;
        std::memcpy(seed.data() + pos, p + i, count);
        i += count;
        pos += count;
    }
    return true;
}

// Each item is a command byte, three colour bytes and, for long repeats, extra count bytes after
// the colour. Pixels not covered by the input come out as zeros, but more pixels than the row
// holds is an error.
bool unpack_colour_runs(const std::uint8_t* p, std::size_t n, Bytes& rgb, std::size_t pixels) {
    rgb.clear();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t command = p[i++];
        if (i + 3 > n) return false;
        // The colour travels shifted right by one bit, so it is shifted back here and the lowest
        // bit of blue comes out as 0: 7F FF FF becomes FF FF FE.
        const std::uint32_t c = (std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2]) << 1;
        i += 3;
        std::size_t count = 1;
        if (command & 0x80) {
            // The count starts at one for the pixel itself and the repeats are added to it.
            // Command 82 gives 3 repeats, so 4 pixels; command 87 followed by FF 02 after the
            // colour gives 8 + 255 + 2 = 265 repeats, so 266 pixels.
            std::size_t repeats = (command & 7) + 1;
            if ((command & 7) == 7) {
                for (;;) {
                    if (i >= n) return false;
                    const std::uint8_t b = p[i++];
                    repeats += b;
                    if (b != 255) break;
                }
            }
            count += repeats;
        } else if (command != 0 && command != 8) {
            return false;
        }
        if (rgb.size() / 3 + count > pixels) return false;
        for (std::size_t k = 0; k < count; ++k) {
            rgb.push_back(static_cast<std::uint8_t>(c >> 16));
            rgb.push_back(static_cast<std::uint8_t>(c >> 8));
            rgb.push_back(static_cast<std::uint8_t>(c));
        }
    }
    rgb.resize(pixels * 3, 0);
    return true;
}

// Appends to `row` without clearing it, because decode_oyo feeds it one item at a time and the row
// grows over several calls. Every item starts with BA and an opcode: 01 for a single byte, 03 for
// a literal stretch, 04 for a run.
bool unpack_oyo(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width) {
    std::size_t i = 0;
    while (i < n && row.size() < width) {
        if (i + 2 > n || p[i] != 0xBA) return false;
        const std::uint8_t op = p[i + 1];
        i += 2;
        if (op == 0x01) {
            if (i >= n) return false;
            // BA opens a command, so as a data byte it has to be doubled: BA 01 BA BA adds one
            // byte of BA, and a lone BA is refused.
            if (p[i] == 0xBA) {
                if (i + 1 >= n || p[i + 1] != 0xBA) return false;
                ++i;
            }
            row.push_back(p[i++]);
        } else if (op == 0x03 || op == 0x04) {
            if (i + 2 > n) return false;
            // The count is stored low byte first and less one: BA 04 02 00 FF is a run of three FF
            // bytes.
            const std::size_t count = (std::size_t{p[i]} | std::size_t{p[i + 1]} << 8) + 1;
            i += 2;
            if (row.size() + count > width) return false;
            if (op == 0x03) {
                if (i + count > n) return false;
                row.insert(row.end(), p + i, p + i + count);
                i += count;
            } else {
                if (i >= n) return false;
                row.insert(row.end(), count, p[i++]);
            }
        } else {
            return false;
        }
    }
    // Input left over once the row is full is an error, so an item must fit what is left of the
    // row exactly or fall short of it.
    return i == n;
}

// Reads one row that has no length of its own: it goes on until exactly `width` bytes are out and
// tells the caller in `used` where the next row begins. An item that would cross the end of the
// row is an error, so runs cannot span rows.
bool unpack_ccrf(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width, std::size_t& used) {
    row.clear();
    std::size_t i = 0;
    while (row.size() < width) {
        if (i >= n) return false;
        const std::uint8_t c = p[i++];
        std::size_t count;
        if (c == 0) {
            // A leading 00 announces a long run, and the top bit of the next byte has to be set.
            // That bit is also what decode_ccrf uses to tell a row from a command, which has 00
            // followed by a byte below 80.
            if (i + 3 > n || !(p[i] & 0x80)) return false;
            // Fifteen bits of count, high byte first: 00 81 2C FF is 300 bytes of FF.
            count = (std::size_t{p[i]} & 0x7F) << 8 | p[i + 1];
            i += 2;
            if (row.size() + count > width) return false;
            row.insert(row.end(), count, p[i++]);
        } else if (c < 0x80) {
            if (i >= n || row.size() + c > width) return false;
            row.insert(row.end(), c, p[i++]);
        } else {
            // Values from 80 up introduce literal bytes: 83 copies the next three.
            count = c - 0x80;
            if (i + count > n || row.size() + count > width) return false;
            row.insert(row.end(), p + i, p + i + count);
            i += count;
        }
    }
    used = i;
    return true;
}

// Works in 16-bit words, with the sign of the control word choosing the kind of item: FFFE (-2)
// stands for two zero words, and 0003 is followed by three literal words. The row must come out at
// exactly `words` words; it is not padded.
bool unpack_vtec(const std::uint16_t* p, std::size_t n, std::vector<std::uint16_t>& row, std::size_t words) {
    row.clear();
    std::size_t i = 0;
    while (i < n) {
        const std::int16_t w = static_cast<std::int16_t>(p[i++]);
        if (w < 0) {
            // Widened to int before the sign is changed, since 8000 (-32768) has no positive
            // counterpart in 16 bits.
            const std::size_t k = static_cast<std::size_t>(-static_cast<int>(w));
            if (row.size() + k > words) return false;
            row.insert(row.end(), k, 0);
        } else {
            const std::size_t k = static_cast<std::size_t>(w);
            // A control word of zero would make no progress in the row, so it is treated as an
            // error.
            if (w == 0 || i + k > n || row.size() + k > words) return false;
            row.insert(row.end(), p + i, p + i + k);
            i += k;
        }
    }
    return row.size() == words;
}

namespace {

// The reading position that the decoders share with their helpers. It holds references to the
// stream and to the result, so both must outlive it. `at` counts from the current position and
// does not check the range, so `has` must be asked first.
struct Cursor {
    const Bytes& s;
    std::size_t i = 0;
    Decoded& d;
    // Only the first error is kept, because later ones are often its consequences. It clears d.ok,
    // which ends the decoders' main loops, and returns false so that helpers can write `return
    // c.fail(...)`.
    bool fail(const char* what) {
        if (d.ok) {
            d.ok = false;
            d.error = std::string(what) + " at offset " + std::to_string(i);
        }
        return false;
    }
    bool has(std::size_t k) const { return i + k <= s.size(); }
    std::uint8_t at(std::size_t k) const { return s[i + k]; }
};

// Stores the number of finished rows with the event, which places it between rows. A row still
// being collected is not counted, so a decoder that wants it before the event has to commit it
// first.
void event(Decoded& d, char kind) {
    d.events.emplace_back(kind, d.rows.size());
}

std::size_t plane_bytes(int width_px) {
    return static_cast<std::size_t>(width_px + 7) / 8;
}

// Reads a line up to '\n' (dropping '\r'), or up to an escape that follows it
// directly (a PJL line may run into the language it enters).
std::string read_line(Cursor& c, bool stop_at_escape = false) {
    std::string line;
    while (c.i < c.s.size() && c.s[c.i] != '\n') {
        // Returns without consuming the escape, so the main loop sees it as the start of the next
        // sequence.
        if (stop_at_escape && c.s[c.i] == 0x1B) return line;
        if (c.s[c.i] != '\r') line.push_back(static_cast<char>(c.s[c.i]));
        ++c.i;
    }
    // Steps over the newline. A last line without one is returned as it stands.
    if (c.i < c.s.size()) ++c.i;
    return line;
}

bool starts_with(const Cursor& c, const char* text) {
    const std::size_t k = std::strlen(text);
    return c.has(k) && std::memcmp(c.s.data() + c.i, text, k) == 0;
}

// ---- PCL ------------------------------------------------------------------------

struct PclState {
    // What has to survive between the escapes of one PCL stream: the compression method, the
    // previous row of each plane for delta rows, and the parts of the row being collected. `last`
    // is used only by colour runs, where an empty transfer repeats the whole row.
    PclRows kind = PclRows::Planes;
    int width_px = 0;
    int mode = 0;
    std::vector<Bytes> seeds;  // per plane (or the one 24-bit row)
    Row pending;
    Row last;
};

// Handles the payload of one raster transfer. Colour runs make a complete row per transfer; the
// other kinds add one part to `pending`, and the part's index selects its seed row. `last_part` is
// true for the W command and false for V, so a four-plane row arrives as V, V, V, W.
bool pcl_data(Cursor& c, PclState& st, const std::uint8_t* p, std::size_t n, bool last_part) {
    Decoded& d = c.d;
    const std::size_t part = st.pending.parts.size();
    if (st.kind == PclRows::ColourRuns) {
        Row row;
        if (n == 0) {
            if (st.last.parts.empty()) return c.fail("repeat row without a row before");
            row = st.last;
        } else {
            Bytes rgb;
            if (!unpack_colour_runs(p, n, rgb, static_cast<std::size_t>(st.width_px)))
                return c.fail("bad colour runs");
            row.parts.push_back(std::move(rgb));
            row.tags.push_back(0);
        }
        d.rows.push_back(row);
        st.last = std::move(row);
        return true;
    }
    const std::size_t width =
        st.kind == PclRows::Rgb24 ? static_cast<std::size_t>(st.width_px) * 3 : plane_bytes(st.width_px);
    // A plane seen for the first time gets a blank seed, so a delta row at the start of the raster
    // is a patch on zeros.
    if (st.seeds.size() <= part) st.seeds.resize(part + 1, Bytes(width, 0));
    Bytes row;
    switch (st.mode) {
        case 0:
            if (n > width) return c.fail("raw row longer than the width");
            row.assign(p, p + n);
            row.resize(width, 0);
            break;
        case 1:
            if (!unpack_rle_bytes(p, n, row, width)) return c.fail("bad method 1 row");
            break;
        case 2:
            // A row may run past the width with zeros (the blank plane rows of
            // the LED printers): the printer drops them; anything else is a fault.
            if (!unpack_packbits(p, n, row, width + 128 * n + 1)) return c.fail("bad method 2 row");
            // Two packed bytes yield at most 128, so the enlarged limit is out of reach and the
            // whole payload gets decoded. Whatever lies beyond the real width is then checked here
            // and cut off below.
            if (std::any_of(row.begin() + static_cast<std::ptrdiff_t>(width), row.end(),
                            [](std::uint8_t b) { return b != 0; }))
                return c.fail("method 2 row longer than the width");
            row.resize(width);
            break;
        case 3:
            // Working on a copy leaves the stored seed as it was if the patch fails. An empty
            // payload changes nothing, so it repeats the previous row of this plane.
            row = st.seeds[part];
            if (!apply_delta_row(p, n, row)) return c.fail("bad method 3 row");
            break;
        default:
            return c.fail("unknown compression method");
    }
    // The seed is renewed after every method, not only after delta rows, so the driver may switch
    // to method 3 right after a raw or packed row.
    st.seeds[part] = row;
    st.pending.parts.push_back(std::move(row));
    st.pending.tags.push_back(static_cast<int>(part));
    if (last_part) {
        d.rows.push_back(std::move(st.pending));
        st.pending = Row{};
    }
    return true;
}

// One escape sequence at c.i (the ESC).
bool pcl_escape(Cursor& c, PclState& st) {
    Decoded& d = c.d;
    if (!c.has(2)) return c.fail("escape cut short");
    const std::uint8_t first = c.at(1);
    // A character outside 21 to 2F ends the sequence at once, as in ESC E. Those inside it open a
    // sequence with parameters, which the rest of the method reads.
    if (first < 0x21 || first > 0x2F) {
        c.i += 2;
        d.commands.push_back(std::string(1, static_cast<char>(first)));
        if (first == 'E') {
            event(d, 'E');
            // A reset ends the relation to earlier rows, so the next delta row starts from blank
            // seeds again.
            st.seeds.clear();
        }
        return true;
    }
    c.i += 2;
    std::string group;
    if (first != '%' && c.has(1) && c.at(0) >= 0x60 && c.at(0) <= 0x7E)
        group.push_back(static_cast<char>(c.s[c.i++]));
    const std::string prefix = std::string(1, static_cast<char>(first)) + group;
    // Each turn reads one value and its letter. A lower-case letter means that another pair
    // follows under the same prefix, so ESC *b3m40W is recorded as "*b3M" and "*b40W", just as if
    // they had been sent separately.
    for (;;) {
        std::string value;
        // The test against 0 is needed because strchr also finds the terminating zero of its
        // string, which would take a 00 byte for part of a number.
        while (c.has(1) && (std::strchr("+-.0123456789", c.at(0)) != nullptr) && c.at(0) != 0)
            value.push_back(static_cast<char>(c.s[c.i++]));
        if (!c.has(1)) return c.fail("escape cut short");
        const std::uint8_t param = c.s[c.i++];
        if (param < 0x40 || param > 0x7E) return c.fail("bad escape parameter");
        const bool more = param >= 0x60;
        const char upper = static_cast<char>(more ? param - 0x20 : param);
        d.commands.push_back(prefix + value + upper);
        const long v = value.empty() ? 0 : std::strtol(value.c_str(), nullptr, 10);
        // W is followed by as many raw bytes as its value says under any prefix, V only under *b.
        // Missing one of these would make the raster bytes be read as escapes.
        const bool binary = upper == 'W' || (prefix == "*b" && upper == 'V');
        if (binary) {
            if (v < 0 || !c.has(static_cast<std::size_t>(v))) return c.fail("binary data cut short");
            const std::uint8_t* p = c.s.data() + c.i;
            c.i += static_cast<std::size_t>(v);
            if (prefix == "*b") {
                // The payload is kept as sent, before decoding, so a test can look at the packed
                // bytes themselves.
                d.payloads.emplace_back(p, p + v);
                if (!pcl_data(c, st, p, static_cast<std::size_t>(v), upper == 'W')) return false;
            }
        } else if (prefix == "*b" && upper == 'M') {
            st.mode = static_cast<int>(v);
        } else if (prefix == "*r" && upper == 'A') {
            event(d, 'A');
        } else if (prefix == "*r" && (upper == 'C' || upper == 'B')) {
            // Both ways of ending raster graphics are recorded as the same event.
            event(d, 'C');
        } else if (prefix == "%" && upper == 'X') {
            event(d, 'U');
        }
        if (!more) return true;
    }
}

}  // namespace

// Goes through the stream byte by byte outside escapes: PJL lines are collected, printable
// characters go to the text, a form feed becomes an event, and other bytes are passed over. The
// result of pcl_escape can be ignored because a failure clears d.ok, which the loop tests.
Decoded decode_pcl(const Bytes& stream, PclRows kind, int width_px) {
    Decoded d;
    Cursor c{stream, 0, d};
    PclState st;
    st.kind = kind;
    st.width_px = width_px;
    while (c.i < stream.size() && d.ok) {
        const std::uint8_t b = stream[c.i];
        if (b == 0x1B) {
            pcl_escape(c, st);
        } else if (starts_with(c, "@PJL")) {
            d.lines.push_back(read_line(c, true));
        } else {
            if (b == 0x0C) event(d, 'F');
            if (b >= 0x20 && b < 0x7F) d.text.push_back(static_cast<char>(b));
            ++c.i;
        }
    }
    return d;
}

// ---- Epson ------------------------------------------------------------------------

Decoded decode_escp2(const Bytes& stream, int width_px) {
    Decoded d;
    Cursor c{stream, 0, d};
    Row pending;
    int colour = 0;
    // Rows carry no end mark of their own here: parts pile up in `pending` until a paper movement,
    // a reset or the end of the stream closes the row. With nothing pending it does nothing, so
    // several movements in a row add no empty rows.
    auto commit = [&] {
        if (!pending.parts.empty()) d.rows.push_back(std::move(pending));
        pending = Row{};
    };
    // Reads one part at the current position, unpacks it and files it under the current colour.
    // The caller must have moved past the command header first.
    auto take_row = [&](int compression, std::size_t bytes) -> bool {
        Bytes row;
        if (compression == 0) {
            if (!c.has(bytes)) return c.fail("row cut short");
            row.assign(stream.begin() + static_cast<std::ptrdiff_t>(c.i),
                       stream.begin() + static_cast<std::ptrdiff_t>(c.i + bytes));
            c.i += bytes;
        } else if (compression == 1) {
            std::size_t used = 0;
            // The packed length is not part of the command, so the rest of the stream is offered
            // and the decoder stops when the row is full; `used` then says how far to move.
            if (!unpack_packbits_count(stream.data() + c.i, stream.size() - c.i, row, bytes, used) ||
                row.size() != bytes)
                return c.fail("bad PackBits row");
            d.payloads.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(c.i),
                                    stream.begin() + static_cast<std::ptrdiff_t>(c.i + used));
            c.i += used;
        } else {
            return c.fail("unknown compression");
        }
        if (bytes != plane_bytes(width_px)) return c.fail("row width differs");
        pending.parts.push_back(std::move(row));
        pending.tags.push_back(colour);
        return true;
    };
    while (c.i < stream.size() && d.ok) {
        const std::uint8_t b = stream[c.i];
        if (b != 0x1B) {
            if (b == 0x0C) event(d, 'F');
            ++c.i;
            continue;
        }
        if (!c.has(2)) {
            c.fail("escape cut short");
            break;
        }
        const std::uint8_t op = c.at(1);
        if (op == '@') {
            // The row is closed before the event is recorded, so that the event's row count
            // includes it.
            commit();
            event(d, 'E');
            d.commands.push_back("@");
            c.i += 2;
        } else if (op == 0x00) {
            if (!c.has(4)) {
                c.fail("escape cut short");
                break;
            }
            d.commands.push_back("exit-remote");
            c.i += 4;
        } else if (op == 0x01) {
            c.i += 2;
            // Two text lines follow this escape and both are taken here, since the main loop would
            // drop them as plain bytes.
            std::string line = read_line(c);
            d.lines.push_back(line);
            d.lines.push_back(read_line(c));
        } else if (op == '(') {
            if (!c.has(5)) {
                c.fail("escape cut short");
                break;
            }
            const char x = static_cast<char>(c.at(2));
            // The length is stored low byte first: 04 00 announces four bytes of parameters.
            const std::size_t n = c.at(3) | std::size_t{c.at(4)} << 8;
            c.i += 5;
            if (!c.has(n)) {
                c.fail("escape data cut short");
                break;
            }
            d.commands.push_back(std::string("(") + x);
            if (x == 'v') {
                commit();
                std::uint32_t v = 0;
                // Puts together up to four bytes, low byte first. A movement of one row is the
                // ordinary step between rows and leaves no event; any other distance is recorded,
                // so that skipped blank rows can be seen.
                for (std::size_t k = 0; k < n && k < 4; ++k) v |= std::uint32_t{c.at(k)} << (8 * k);
                if (v != 1) event(d, 'v');
                c.i += n;
            } else if (x == 'R') {
                c.i += n;
                event(d, 'R');
                // Remote-mode commands: two letters, a 16-bit length, the data; up to ESC 00 00 00.
                while (c.has(4) && c.at(0) != 0x1B) {
                    const std::size_t k = c.at(2) | std::size_t{c.at(3)} << 8;
                    d.commands.push_back(std::string(1, static_cast<char>(c.at(0))) +
                                         static_cast<char>(c.at(1)));
                    c.i += 4;
                    if (!c.has(k)) {
                        c.fail("remote command cut short");
                        break;
                    }
                    c.i += k;
                }
            } else {
                c.i += n;
            }
        } else if (op == '$') {
            c.i += 4;
        } else if (op == 'r' || op == 'U') {
            if (!c.has(3)) {
                c.fail("escape cut short");
                break;
            }
            // Sets the colour for the ESC . rows that follow; ESC i rows carry their own.
            if (op == 'r') colour = c.at(2);
            d.commands.push_back(std::string(1, static_cast<char>(op)));
            c.i += 3;
        } else if (op == '.') {
            if (!c.has(8)) {
                c.fail("raster command cut short");
                break;
            }
            const int compression = c.at(2);
            const std::size_t rows = c.at(5);
            const std::size_t dots = c.at(6) | std::size_t{c.at(7)} << 8;
            c.i += 8;
            if (rows != 1) {
                c.fail("raster command of more than one row");
                break;
            }
            // The width in this command is in dots, unlike that of ESC i, which is in bytes, so it
            // is compared with the pixel width itself.
            if (dots != static_cast<std::size_t>(width_px)) {
                c.fail("raster width differs");
                break;
            }
            // A failure needs no handling at this point, because it clears d.ok and the loop ends.
            take_row(compression, plane_bytes(width_px));
        } else if (op == 'i') {
            if (!c.has(9)) {
                c.fail("raster command cut short");
                break;
            }
            colour = c.at(2);
            const int compression = c.at(3);
            // Here the width is given in bytes; take_row compares it with the bytes a row of the
            // page needs, which is 13 for 100 pixels.
            const std::size_t bytes = c.at(5) | std::size_t{c.at(6)} << 8;
            const std::size_t rows = c.at(7) | std::size_t{c.at(8)} << 8;
            c.i += 9;
            if (rows != 1) {
                c.fail("raster command of more than one row");
                break;
            }
            if (!take_row(compression, bytes)) break;
            if (!c.has(1) || c.at(0) != 0x0D) c.fail("row not ended by CR");
            ++c.i;
        } else {
            c.fail("unknown escape");
        }
    }
    // The last row has no movement after it when the stream ends there, so it is closed here.
    commit();
    return d;
}

// ---- OYO --------------------------------------------------------------------------

Decoded decode_oyo(const Bytes& stream, int width_px) {
    Decoded d;
    Cursor c{stream, 0, d};
    const std::size_t n = plane_bytes(width_px);
    Bytes row;
    bool in_band = false;
    // Fills the row up with zeros before storing it, so a row that was cut off after its last
    // mark, or that is wholly blank, comes out at full width.
    auto commit = [&] {
        row.resize(n, 0);
        d.rows.push_back(Row{{row}, {0}});
        row.clear();
    };
    while (c.i < stream.size() && d.ok) {
        if (!c.has(2)) {
            c.fail("command cut short");
            break;
        }
        const std::uint8_t a = c.at(0), op = c.at(1);
        if (a == 0x9B) {
            if (!c.has(4)) {
                c.fail("command cut short");
                break;
            }
            // The length of the data after a 9B command is stored high byte first, the opposite of
            // the counts inside row data.
            const std::size_t k = std::size_t{c.at(2)} << 8 | c.at(3);
            if (!c.has(4 + k)) {
                c.fail("command data cut short");
                break;
            }
            std::string name = "9B";
            static const char* hex = "0123456789ABCDEF";
            // The command is recorded as hexadecimal text with its opcode, both length bytes and
            // its data, so 9B 41 00 01 05 would read "9B 41 00 01 05".
            for (std::size_t j = 1; j < 4 + k; ++j) {
                name += ' ';
                name += hex[c.at(j) >> 4];
                name += hex[c.at(j) & 15];
            }
            d.commands.push_back(name);
            c.i += 4 + k;
            continue;
        }
        if (a != 0xBA) {
            c.fail("not a command");
            break;
        }
        if (op == 0x64 || op == 0x50 || op == 0x51) {
            // These marks may only stand between rows; a row partly filled at this point was
            // neither completed nor ended.
            if (!row.empty()) c.fail("row left open");
            event(d, op == 0x64 ? 'd' : op == 0x50 ? 'P' : 'B');
            in_band = op == 0x51 ? true : in_band;
            c.i += 2;
        } else if (op == 0x60) {
            // An explicit row end closes a short row, and with no data before it gives a blank
            // row.
            commit();
            c.i += 2;
        } else {
            if (!in_band) {
                c.fail("row data outside a band");
                break;
            }
            // One item: find its length, then decode it into the row.
            std::size_t k;
            if (op == 0x01) {
                // A doubled BA makes the item one byte longer, which has to be known before the
                // item is handed over as a whole.
                k = c.has(3) && c.at(2) == 0xBA ? 4 : 3;
            } else if (op == 0x03 || op == 0x04) {
                if (!c.has(4)) {
                    c.fail("item cut short");
                    break;
                }
                // The count is stored less one. A literal item is its four header bytes plus the
                // data, so BA 03 01 00 with two data bytes is 6 long; a run is 5 whatever its
                // count.
                const std::size_t count = (c.at(2) | std::size_t{c.at(3)} << 8) + 1;
                k = op == 0x03 ? 4 + count : 5;
            } else {
                c.fail("unknown command");
                break;
            }
            if (!c.has(k) || !unpack_oyo(stream.data() + c.i, k, row, n)) {
                c.fail("bad row item");
                break;
            }
            c.i += k;
            // A full row closes itself, unless an explicit row end comes next. That mark does the
            // closing then, and committing here as well would add a blank row.
            if (row.size() == n && !(c.has(2) && c.at(0) == 0xBA && c.at(1) == 0x60)) commit();
        }
    }
    if (!row.empty()) c.fail("row left open at the end");
    return d;
}

// ---- CalComp ----------------------------------------------------------------------

Decoded decode_ccrf(const Bytes& stream, int width_px, int planes, bool compressed) {
    Decoded d;
    Cursor c{stream, 0, d};
    // Row sizes are in whole bytes per plane, and the planes of a row lie one after another: 100
    // pixels in four planes make 13 bytes a plane and 52 a row.
    const std::size_t n = plane_bytes(width_px);
    const std::size_t row_bytes = n * static_cast<std::size_t>(planes);
    auto add_row = [&](const std::uint8_t* p) {
        Row r;
        for (int k = 0; k < planes; ++k) {
            r.parts.emplace_back(p + static_cast<std::size_t>(k) * n,
                                 p + static_cast<std::size_t>(k + 1) * n);
            r.tags.push_back(k);
        }
        d.rows.push_back(std::move(r));
    };
    while (c.i < stream.size() && d.ok) {
        if (starts_with(c, "&&&&")) {
            event(d, 'H');
            for (;;) {
                // Without this check a header lacking its last line would loop for ever, as
                // read_line returns empty lines at the end of the stream.
                if (c.i >= stream.size()) {
                    c.fail("text header without its end");
                    break;
                }
                d.lines.push_back(read_line(c));
                if (d.lines.back() == "^^^^END OF FILE") break;
            }
            if (!c.has(1) || c.at(0) != 0x02) c.fail("no start byte after the text header");
            ++c.i;
            continue;
        }
        // Commands begin with 00 and a byte below 80. An encoded row can also begin with 00, but
        // then the next byte has its top bit set, so the two cannot be confused.
        if (c.has(2) && c.at(0) == 0x00 && c.at(1) < 0x80) {
            const std::uint8_t op = c.at(1);
            if (op == 0x06 || op == 0x0A || op == 0x08) {
                // Leaving the loop with bytes unread is how a command that is cut short is
                // reported: the check after the loop turns it into an error.
                if (!c.has(3)) break;
                d.commands.push_back("op" + std::to_string(op) + "=" + std::to_string(c.at(2)));
                c.i += 3;
            } else if (op == 0x04) {
                if (!c.has(4)) break;
                d.commands.push_back("width=" + std::to_string(std::size_t{c.at(2)} << 8 | c.at(3)));
                c.i += 4;
            } else if (op == 0x03) {
                if (!c.has(4) || c.at(2) != 0 || c.at(3) != 0) {
                    c.fail("page end cut short");
                    break;
                }
                event(d, 'P');
                c.i += 4;
            } else if (op == 0x0B) {
                if (!c.has(6)) break;
                // The record length takes four bytes, high byte first, and includes the type byte,
                // which is why a length of zero is refused.
                const std::size_t k = std::size_t{c.at(2)} << 24 | std::size_t{c.at(3)} << 16 |
                                      std::size_t{c.at(4)} << 8 | c.at(5);
                c.i += 6;
                if (!c.has(k) || k == 0) {
                    c.fail("record cut short");
                    break;
                }
                if (c.at(0) == 0x01) {
                    // After the type byte, a record of type 1 must hold whole rows: with 52 bytes
                    // a row, a length of 105 gives two rows.
                    if ((k - 1) % row_bytes != 0) {
                        c.fail("raw record not whole rows");
                        break;
                    }
                    for (std::size_t r = 0; r < (k - 1) / row_bytes; ++r)
                        add_row(stream.data() + c.i + 1 + r * row_bytes);
                } else {
                    // Records of other types are kept as text, one decimal number a byte, and
                    // produce no rows.
                    std::string name = "record";
                    for (std::size_t j = 0; j < k; ++j) name += " " + std::to_string(c.at(j));
                    d.commands.push_back(name);
                }
                c.i += k;
            } else {
                c.fail("unknown command");
            }
            continue;
        }
        if (!compressed) {
            c.fail("data outside a record");
            break;
        }
        Bytes row;
        std::size_t used = 0;
        // Planes are encoded together as one row, so a run may go from one plane into the next;
        // add_row splits them again afterwards.
        if (!unpack_ccrf(stream.data() + c.i, stream.size() - c.i, row, row_bytes, used)) {
            c.fail("bad encoded row");
            break;
        }
        add_row(row.data());
        c.i += used;
    }
    if (c.i < stream.size() && d.ok) c.fail("trailing bytes");
    return d;
}

// ---- Printrex ---------------------------------------------------------------------

Decoded decode_printrex(const Bytes& stream, int width_px, int device_row) {
    Decoded d;
    Cursor c{stream, 0, d};
    const std::size_t n = plane_bytes(width_px);
    Row pending;
    while (c.i < stream.size() && d.ok) {
        const std::uint8_t b = c.at(0);
        if (b == 0x0C) {
            event(d, 'F');
            ++c.i;
            continue;
        }
        if (b != 0x1B || !c.has(2)) {
            c.fail("not a command");
            break;
        }
        const std::uint8_t op = c.at(1);
        // Records a command of `k` bytes as decimal numbers after the leading 1B and moves past
        // it. The caller checks that the bytes are there.
        auto name = [&](std::size_t k) {
            std::string s = "1B";
            for (std::size_t j = 1; j < k; ++j) s += " " + std::to_string(c.at(j));
            d.commands.push_back(s);
            c.i += k;
        };
        if (op == 0x3C || op == 0x2A || op == 0x3E || op == 0x2B) {
            name(2);
        } else if (op == 0x54 || op == 0x53 || op == 0x4F || op == 0x4E) {
            if (!c.has(3)) break;
            name(3);
        } else if (op == 0x4A) {
            if (!c.has(4)) break;
            name(4);
        } else if (op == 0x5F && c.has(3) && c.at(2) == 0x45) {
            // A band may not begin while a colour row still waits for its cyan part.
            if (!pending.parts.empty()) c.fail("colour row left open");
            event(d, 'B');
            c.i += 3;
        } else if (op == 0x5F && c.has(7) && c.at(2) == 0x5A) {
            const char plane = static_cast<char>(c.at(3));
            const std::size_t k = std::size_t{c.at(4)} << 8 | c.at(5);
            c.i += 6;
            // A colour record has a fixed length of 2560 bytes, one byte a pixel, with the image
            // starting 35 bytes in, so pages wider than 2525 pixels do not fit.
            if (k != 2560 || !c.has(k) || 35 + static_cast<std::size_t>(width_px) > k) {
                c.fail("bad colour record");
                break;
            }
            for (std::size_t j = 0; j < 35; ++j)
                if (c.at(j) != 0) c.fail("colour record margin not zero");
            pending.parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(c.i + 35),
                                       stream.begin() + static_cast<std::ptrdiff_t>(c.i + 35 + width_px));
            pending.tags.push_back(plane);
            c.i += k;
            // Cyan is the last part of a row, so it is what closes it. The tags keep the plane
            // letters in the order they came.
            if (plane == 'C') {
                d.rows.push_back(std::move(pending));
                pending = Row{};
            }
        } else if (op == 0x5F && c.has(7) && c.at(2) == 0x52) {
            const std::size_t k = std::size_t{c.at(5)} << 8 | c.at(6);
            c.i += 7;
            if (!c.has(k)) {
                c.fail("row cut short");
                break;
            }
            Bytes row;
            std::size_t j = 0;
            while (j < k) {
                // The row is sent in pieces, each headed by its length less one: 02 AA BB CC is a
                // piece of three bytes. One piece holds at most 256 bytes, so longer rows need
                // several.
                const std::size_t piece = std::size_t{c.at(j)} + 1;
                if (j + 1 + piece > k) break;
                row.insert(row.end(), stream.begin() + static_cast<std::ptrdiff_t>(c.i + j + 1),
                           stream.begin() + static_cast<std::ptrdiff_t>(c.i + j + 1 + piece));
                j += 1 + piece;
            }
            // A piece that runs past the record leaves `j` short of the end, so one test catches
            // both broken pieces and a wrong total.
            if (j != k || row.size() != n) {
                c.fail("bad row pieces");
                break;
            }
            d.rows.push_back(Row{{row}, {0}});
            c.i += k;
        } else if (op == 0x5A && c.has(4) && c.at(2) == 0x01 && c.at(3) == 0x00) {
            // These rows are sent at the device's width whatever the page's: 100 pixels need 13
            // bytes, but with a device row of 108 the stream holds 108. A wider page takes its own
            // length.
            const std::size_t k = std::max(n, static_cast<std::size_t>(device_row));
            c.i += 4;
            if (!c.has(k)) {
                c.fail("row cut short");
                break;
            }
            // The filling to the right of the page has to be blank, or it would print outside the
            // image.
            for (std::size_t j = n; j < k; ++j)
                if (c.at(j) != 0) c.fail("row padding not zero");
            d.rows.push_back(Row{{Bytes(stream.begin() + static_cast<std::ptrdiff_t>(c.i),
                                        stream.begin() + static_cast<std::ptrdiff_t>(c.i + n))},
                                 {0}});
            c.i += k;
        } else {
            c.fail("unknown command");
        }
    }
    return d;
}

// ---- Versatec ---------------------------------------------------------------------

Decoded decode_vtec(const Bytes& stream, int width_px) {
    Decoded d;
    Cursor c{stream, 0, d};
    // Rows are made of 16-bit words, so the width is rounded up to whole words: 20 pixels take 2.
    const std::size_t words = static_cast<std::size_t>(width_px + 15) / 16;
    int planes = 1;
    Row pending;
    while (c.i < stream.size() && d.ok) {
        if (!c.has(4)) {
            c.fail("record cut short");
            break;
        }
        const std::size_t length = c.at(0) | std::size_t{c.at(1)} << 8;
        const std::size_t k = c.at(2) | std::size_t{c.at(3)} << 8;
        // Each record states its size twice, in bytes including the four header bytes and in
        // words: 14 words must go with a length of 32. A mismatch means the reading position is no
        // longer at a record.
        if (length != 2 * k + 4 || !c.has(length)) {
            c.fail("bad record length");
            break;
        }
        std::vector<std::uint16_t> w(k);
        for (std::size_t j = 0; j < k; ++j)
            w[j] = static_cast<std::uint16_t>(c.at(4 + 2 * j) | c.at(5 + 2 * j) << 8);
        c.i += length;
        // A page record is known by its word count and first two words. Read as row data, 834B
        // would be a run of 31925 zero words.
        if (k == 14 && w[0] == 0x834B && w[1] == 0x000E) {
            if (!pending.parts.empty()) c.fail("row left open");
            event(d, 'P');
            // The last double word of the page record decides how many row records make up one row
            // until the next page: 1 gives four, any other value one.
            planes = (w[12] | w[13] << 16) == 1 ? 4 : 1;
            d.commands.push_back("page " + std::to_string(w[4] | w[5] << 16) + " " +
                                 std::to_string(w[6] | w[7] << 16) + " " + std::to_string(w[8] | w[9] << 16) +
                                 " " + std::to_string(w[10] | w[11] << 16) + " " + std::to_string(planes));
            continue;
        }
        std::vector<std::uint16_t> row;
        if (!unpack_vtec(w.data(), k, row, words)) {
            c.fail("bad row record");
            break;
        }
        Bytes bytes(words * 2);
        // The low byte of a word comes first in the row, which restores the byte order the words
        // had in the stream.
        for (std::size_t j = 0; j < words; ++j) {
            bytes[2 * j] = static_cast<std::uint8_t>(row[j]);
            bytes[2 * j + 1] = static_cast<std::uint8_t>(row[j] >> 8);
        }
        // Drops the byte that only fills the last word: 20 pixels come as 4 bytes but need 3.
        bytes.resize(plane_bytes(width_px));
        pending.tags.push_back(static_cast<int>(pending.parts.size()));
        pending.parts.push_back(std::move(bytes));
        // Plane records carry no label, so a row is complete by count alone, and the tags are
        // simply the positions.
        if (static_cast<int>(pending.parts.size()) == planes) {
            d.rows.push_back(std::move(pending));
            pending = Row{};
        }
    }
    // A plane missing from the last row is only noticed here, as no further record follows to
    // complete it.
    if (!pending.parts.empty() && d.ok) c.fail("row left open at the end");
    return d;
}

// ---- ISys Thermal -----------------------------------------------------------------

Decoded decode_thermal(const Bytes& stream, int width_px) {
    Decoded d;
    Cursor c{stream, 0, d};
    const std::size_t n = plane_bytes(width_px);
    // A row in the stream has at least 216 bytes, so narrow pages are filled up: for 100 pixels,
    // 13 bytes of image and 203 of filling. Wider pages use their own length.
    const std::size_t k = std::max<std::size_t>(n, 216);
    // The stream must open with a header of ten bytes, of which only the first is checked; the
    // rest are stepped over.
    if (!c.has(10) || c.at(0) != 0x99) {
        c.fail("no header");
        return d;
    }
    c.i = 10;
    static const std::uint8_t row_head[6] = {0x1B, 0x2A, 0x72, 0x00, 0xD8, 0x01};
    while (c.i < stream.size() && d.ok) {
        if (c.at(0) == 0x0C) {
            event(d, 'F');
            ++c.i;
        } else if (c.at(0) == 0x04) {
            event(d, 'Z');
            // Rows are recognised by comparing the whole six-byte head, so any deviation in it
            // ends up as unknown bytes.
            ++c.i;
        } else if (c.has(6) && std::memcmp(stream.data() + c.i, row_head, 6) == 0) {
            c.i += 6;
            if (!c.has(k)) {
                c.fail("row cut short");
                break;
            }
            // Only the image bytes go into the row, so the filling is checked for zeros here
            // before it is dropped.
            for (std::size_t j = n; j < k; ++j)
                if (c.at(j) != 0) c.fail("row padding not zero");
            d.rows.push_back(Row{{Bytes(stream.begin() + static_cast<std::ptrdiff_t>(c.i),
                                        stream.begin() + static_cast<std::ptrdiff_t>(c.i + n))},
                                 {0}});
            c.i += k;
        } else {
            c.fail("unknown bytes");
        }
    }
    return d;
}

}  // namespace rdo_test
