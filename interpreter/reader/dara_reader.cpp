// The element reader: binary command-header framing (short and long form,
// partitions, padding), the clear-text tokenizer, and the decoding of a binary
// element held in memory.
#include "interpreter/reader/dara_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"

dara_item dara_reader_item{nullptr, 0, 0, -1, 0, nullptr};

namespace {

constexpr long kBlock = 32768;

struct ReaderState {
    unsigned char* buffer = nullptr;  // element buffer (tracked block)
    long capacity = 0;
    // Leading bytes of the buffer that may hold something other than zero:
    // a clear-text element clears only these instead of the whole buffer.
    long dirty = 0;
};
ReaderState g_reader;
dara_item g_header_item{};
int g_message_level = 200;  // of the messages about the data read

// --- bytes from the source ---------------------------------------------------

// Makes a byte available at the source's position, asking the read function
// for the next chunk when the current one is used up. False at the end of data.
bool ensure_chunk(dara_source_state* src) {
    if (src->chunk && src->position < src->length) return true;
    if (!src->read) return false;
    src->chunk = nullptr;
    src->length = 0;
    src->read(&src->chunk, &src->length);
    src->position = 0;
    if (!src->chunk || src->length <= 0) {
        src->chunk = nullptr;
        src->length = 0;
        return false;
    }
    return true;
}

inline int next_byte(dara_source_state* src) {
    if (src->chunk && src->position < src->length) return src->chunk[src->position++];
    if (!ensure_chunk(src)) return -1;
    return src->chunk[src->position++];
}

int peek_byte(dara_source_state* src) {
    if (!ensure_chunk(src)) return -1;
    return src->chunk[src->position];
}

// --- the element buffer ------------------------------------------------------

bool allocate_buffer() {
    if (g_reader.buffer) return true;
    g_reader.buffer = static_cast<unsigned char*>(DARA_ALOC(kBlock));
    if (!g_reader.buffer) return false;
    g_reader.capacity = kBlock;
    g_reader.dirty = 0;  // the allocator hands out zeroed blocks
    return true;
}

// Grows the buffer to at least `needed` bytes: rounded up to whole blocks and
// one block more. The old buffer stays on failure, reported at `level`.
bool grow_buffer(std::int64_t needed, int level) {
    if (needed <= g_reader.capacity) return true;
    std::int64_t blocks = (needed + kBlock - 1) / kBlock + 1;
    if (blocks > INT64_MAX / kBlock) return false;
    std::int64_t size = blocks * kBlock;
    auto* grown = static_cast<unsigned char*>(DARA_RALOC(g_reader.buffer, static_cast<std::size_t>(size)));
    if (!grown) {
        log_report(level, "Memory allocation failed in get_cgm_item");
        return false;
    }
    g_reader.buffer = grown;
    g_reader.capacity = static_cast<long>(size);
    g_reader.dirty = g_reader.capacity;
    return true;
}

// --- binary ------------------------------------------------------------------

// Takes `count` bytes: straight from the current chunk when it holds them
// all (the usual case), else across chunks through dara_read_bytes. Returns
// count, or -1 when the data end first.
inline long take_bytes(dara_source_state* src, unsigned char* target, long count) {
    if (src->chunk && count >= 0 && src->length - src->position >= count) {
        const unsigned char* from = src->chunk + src->position;
        if (count <= 32) {
            for (long k = 0; k < count; ++k) target[k] = from[k];
        } else {
            std::memcpy(target, from, static_cast<std::size_t>(count));
        }
        src->position += count;
        return count;
    }
    return dara_read_bytes(src, target, count);
}

// Reads one binary element whose first header byte(s) may already be known.
int read_binary(dara_source_state* src, int* cls, int* id, long* length, const unsigned char* known_header) {
    g_reader.dirty = g_reader.capacity;
    unsigned char h[2];
    for (;;) {
        if (known_header) {
            h[0] = known_header[0];
            h[1] = known_header[1];
            known_header = nullptr;
        } else if (take_bytes(src, h, 2) != 2) {
            log_report(g_message_level, "CGM Syntax error, code 1");
            return DARA_READ_ERROR;
        }
        if (h[0] != 0 || h[1] != 0) break;  // 0x0000: a bare no-op, skipped
    }
    int c = h[0] >> 4;
    int i = ((h[0] & 0x0F) << 3) | (h[1] >> 5);
    long len = h[1] & 0x1F;
    bool more = false;
    if (len == 31) {
        unsigned char w[2];
        if (take_bytes(src, w, 2) != 2) {
            log_report(g_message_level, "CGM Syntax error, code 2");
            return DARA_READ_ERROR;
        }
        len = ((w[0] & 0x7F) << 8) | w[1];
        more = (w[0] & 0x80) != 0;
    }
    long first = len + ((!more && (len & 1)) ? 1 : 0);
    if (first > 0) {
        long got = take_bytes(src, g_reader.buffer, first);
        if (got != first) {
            log_report(g_message_level, "CGM Syntax error, code 3 (%ld)", got);
            return DARA_READ_ERROR;
        }
    }
    std::int64_t total = len;
    while (more) {
        unsigned char w[2];
        if (take_bytes(src, w, 2) != 2) {
            log_report(g_message_level, "CGM Syntax error, code 4");
            return DARA_READ_ERROR;
        }
        long part = ((w[0] & 0x7F) << 8) | w[1];
        more = (w[0] & 0x80) != 0;
        std::int64_t gathered = total;
        total += part;
        if (!grow_buffer(total + 2, g_message_level)) return DARA_READ_NO_MEMORY;
        long want = part + ((!more && (total & 1)) ? 1 : 0);
        if (want > 0) {
            long got = take_bytes(src, g_reader.buffer + gathered, want);
            if (got != want) {
                log_report(g_message_level, "CGM Syntax error, code 3 (%ld)", got);
                return DARA_READ_ERROR;
            }
        }
    }
    dara_item& it = dara_reader_item;
    it.cursor = g_reader.buffer;
    it.remaining = static_cast<long>(total);
    it.more = 0;
    it.encoding = DARA_BINARY;
    it.count = 0;
    it.end = g_reader.buffer + total;
    *cls = c;
    *id = i;
    *length = static_cast<long>(total);
    return DARA_READ_OK;
}

// --- clear text ----------------------------------------------------------------

bool is_alnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
int to_upper(int c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

enum CtState { kStart, kKeyword, kParams, kSingle, kDouble, kAfterSingle, kAfterDouble, kComment };

// Appends characters to the element buffer, keeping room for the terminator.
struct CtText {
    long length = 0;
    bool failed = false;
    bool put(int c) {
        if (length + 1 >= g_reader.capacity) {
            long old = g_reader.capacity;
            if (!grow_buffer(static_cast<std::int64_t>(old) + 1, 200)) {
                failed = true;
                return false;
            }
            std::memset(g_reader.buffer + old, 0, static_cast<std::size_t>(g_reader.capacity - old));
        }
        g_reader.buffer[length++] = static_cast<unsigned char>(c);
        if (g_reader.dirty < length) g_reader.dirty = length;
        return true;
    }
};

// What the parameter state does with each byte: letters and digits start or
// continue a value, white space and ',' separate values, other bytes are only
// copied; the rest ('$', '_', '%', quotes, terminators) need the full state
// machine.
enum : unsigned char { kByteStop, kByteAlnum, kByteSeparator, kBytePlain };
struct ParamClasses {
    unsigned char of[256];
    constexpr ParamClasses() : of() {
        for (int c = 0; c < 256; ++c) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool sep = c == ' ' || (c >= '\t' && c <= '\r') || c == ',';
            const bool stop =
                c == '$' || c == '_' || c == '%' || c == '\'' || c == '"' || c == '/' || c == ';';
            of[c] = alnum ? kByteAlnum : sep ? kByteSeparator : stop ? kByteStop : kBytePlain;
        }
    }
};
constexpr ParamClasses kParamClasses;

// The parameter state over a run of ordinary bytes of the current chunk, as
// many as the element buffer has room for (the byte-by-byte loop grows it),
// counted in one pass as the byte-by-byte loop counts them, then copied in
// one piece. A function of its own on a 64-byte boundary: its loop, run once
// a character, keeps one place in the cache lines however the code before it
// grows or shrinks (placed across a line it cost the clear-text reader 12%).
[[gnu::noinline, gnu::aligned(64)]] void scan_params(dara_source_state* src, CtText& text, long* count,
                                                     bool* separator) {
    if (!src->chunk || src->position >= src->length) return;
    const long room = g_reader.capacity - 1 - text.length;
    if (room <= 0) return;
    const unsigned char* p = src->chunk + src->position;
    const unsigned char* e = p + std::min(room, src->length - src->position);
    long n = *count;
    bool apart = *separator;
    const unsigned char* q = p;
    for (; q < e; ++q) {
        const unsigned char k = kParamClasses.of[*q];
        if (k == kByteStop) break;
        if (k == kByteAlnum) {
            n += apart;
            apart = false;
        } else if (k == kByteSeparator) {
            apart = true;
        }
    }
    if (q > p) std::memcpy(g_reader.buffer + text.length, p, static_cast<std::size_t>(q - p));
    text.length += q - p;
    if (g_reader.dirty < text.length) g_reader.dirty = text.length;
    src->position += q - p;
    *count = n;
    *separator = apart;
}

void fill_ct_record(long length) {
    dara_item& it = dara_reader_item;
    it.cursor = g_reader.buffer;
    it.remaining = length;
    it.more = 0;
    it.encoding = DARA_CLEAR_TEXT;
    it.end = g_reader.buffer + length;
}

}  // namespace

// ---------------------------------------------------------------------------------

void dara_reader_reset() {
    if (g_reader.buffer) DARA_FREE(g_reader.buffer);
    g_reader.buffer = nullptr;
    g_reader.capacity = 0;
    g_reader.dirty = 0;
    dara_reader_item = dara_item{nullptr, 0, 0, -1, 0, nullptr};
}

int dara_reader_message_level(int level) {
    int previous = g_message_level;
    g_message_level = level;
    return previous;
}

void dara_reader_swap(dara_reader_state* other) {
    if (!other) return;
    dara_reader_state mine{g_reader.buffer, g_reader.capacity, dara_reader_item};
    g_reader.buffer = other->buffer;
    g_reader.capacity = other->capacity;
    dara_reader_item = other->item;
    g_reader.dirty = g_reader.capacity;  // what the swapped-in buffer holds is not known
    *other = mine;
}

long dara_read_bytes(dara_source_state* source, unsigned char* target, long count) {
    if (count <= 0) return 0;
    if (!source || !target) return -1;
    long done = 0;
    while (done < count) {
        if (!ensure_chunk(source)) return -1;
        long avail = source->length - source->position;
        long take = count - done < avail ? count - done : avail;
        std::memcpy(target + done, source->chunk + source->position, static_cast<std::size_t>(take));
        source->position += take;
        done += take;
    }
    return count;
}

int dara_ct_item(dara_source_state* source, int* cls, int* id, long* length) {
    int dummy_cls, dummy_id;
    long dummy_len;
    if (!cls) cls = &dummy_cls;
    if (!id) id = &dummy_id;
    if (!length) length = &dummy_len;
    *cls = -1;
    *id = -1;
    *length = 0;
    if (!allocate_buffer()) {
        log_report(300, "Memory allocation failed in cgmint()");
        return DARA_READ_NO_MEMORY;
    }
    long used = g_reader.dirty < g_reader.capacity ? g_reader.dirty : g_reader.capacity;
    if (used > 0) std::memset(g_reader.buffer, 0, static_cast<std::size_t>(used));
    g_reader.dirty = 0;

    char keyword[DARA_KEYWORD_MAX + 1] = {};
    int kwlen = 0;
    bool kw_cut = false;
    CtText text;
    CtState state = kStart, back = kStart;
    bool separator = false;
    long count = 0;
    bool ended = false;  // a terminator closed the element

    auto keyword_char = [&](int c) {
        if (kwlen < DARA_KEYWORD_MAX)
            keyword[kwlen++] = static_cast<char>(to_upper(c));
        else
            kw_cut = true;
    };

    while (!ended && !text.failed) {
        if (state == kParams) scan_params(source, text, &count, &separator);
        int c = next_byte(source);
        if (c < 0) break;
        bool alnum = is_alnum(c);
        bool ignorable = c == '$' || c == '_';
        bool term = c == '/' || c == ';';
        bool sep = is_space(c) || c == ',';
        switch (state) {
            case kStart:
                if (alnum) {
                    keyword_char(c);
                    state = kKeyword;
                } else if (c == '%') {
                    back = kStart;
                    state = kComment;
                }
                break;
            case kKeyword:
                if (alnum) {
                    keyword_char(c);
                } else if (ignorable) {
                } else if (c == '%') {
                    back = kParams;
                    state = kComment;
                } else if (c == '\'' || c == '"') {
                    text.put(c);
                    ++count;
                    state = c == '\'' ? kSingle : kDouble;
                } else if (term) {
                    ended = true;
                } else {  // whitespace, ',' or any other character: dropped
                    separator = true;
                    state = kParams;
                }
                break;
            case kParams:
                if (alnum) {
                    if (separator) {
                        ++count;
                        separator = false;
                    }
                    text.put(c);
                } else if (ignorable) {
                } else if (c == '%') {
                    back = kParams;
                    state = kComment;
                } else if (c == '\'' || c == '"') {
                    text.put(c);
                    ++count;
                    state = c == '\'' ? kSingle : kDouble;
                } else if (term) {
                    ended = true;
                } else {
                    if (sep) separator = true;
                    text.put(c);
                }
                break;
            case kSingle:
            case kDouble:
                text.put(c);
                if (c == (state == kSingle ? '\'' : '"'))
                    state = state == kSingle ? kAfterSingle : kAfterDouble;
                break;
            case kAfterSingle:
            case kAfterDouble: {
                int own = state == kAfterSingle ? '\'' : '"';
                if (alnum) {
                    text.put(c);
                } else if (ignorable) {
                } else if (c == '%') {
                    back = kParams;
                    state = kComment;
                } else if (term) {
                    ended = true;
                } else if (c == own) {  // doubled quote: the string goes on
                    text.put(c);
                    state = own == '\'' ? kSingle : kDouble;
                } else {
                    if (sep) separator = true;
                    text.put(c);
                    state = kParams;
                }
                break;
            }
            case kComment:
                if (c == '%') {
                    state = back;
                    if (back == kParams) {
                        text.put(' ');
                        separator = true;
                    }
                }
                break;
        }
    }
    if (text.failed) return DARA_READ_NO_MEMORY;
    if (kwlen == 0) return DARA_READ_ERROR;  // the data ended before another element

    keyword[kwlen] = 0;
    if (kw_cut)
        *cls = *id = -1;
    else
        dara_ct_keyword(keyword, cls, id);

    // The body of a defaults replacement is kept as raw text, letters outside
    // strings in upper case, up to and including the terminator behind the
    // ENDMFDEFAULTS keyword, for the interpreter to replay. Strings and comments
    // are followed, so a quoted "ENDMFDEFAULTS" or ';' does not end the body,
    // and the keyword may be written with '_' or '$' like any other.
    if (!kw_cut && std::strcmp(keyword, "BEGMFDEFAULTS") == 0) {
        static const char kEnd[] = "ENDMFDEFAULTS";
        const int kEndLen = sizeof(kEnd) - 1;
        char word[sizeof(kEnd)] = {};
        int word_len = 0;  // -1: the current word is longer than the keyword
        bool seen_end = false;
        int quote = 0;
        bool comment = false;
        for (;;) {
            int c = next_byte(source);
            if (c < 0) break;
            bool outside = !quote && !comment;
            if (!text.put(outside ? to_upper(c) : c)) return DARA_READ_NO_MEMORY;
            if (quote) {
                if (c == quote) quote = 0;  // a doubled quote reopens at once
                continue;
            }
            if (comment) {
                if (c == '%') comment = false;
                continue;
            }
            if (is_alnum(c)) {
                if (word_len >= 0 && word_len < kEndLen)
                    word[word_len++] = static_cast<char>(to_upper(c));
                else
                    word_len = -1;
                continue;
            }
            if (c == '$' || c == '_') continue;
            if (word_len == kEndLen && std::memcmp(word, kEnd, kEndLen) == 0) seen_end = true;
            word_len = 0;
            if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '%') {
                comment = true;
            } else if ((c == ';' || c == '/') && seen_end) {
                break;
            }
        }
    }
    g_reader.buffer[text.length] = 0;
    dara_reader_item.count = count;
    *length = text.length;
    return DARA_READ_OK;
}

int get_cgm_item_general(dara_source_state* source, int* cls, int* id, long* length, dara_item** item) {
    if (!source) {
        if (cls || id || length || item) return DARA_READ_ERROR;
        if (g_reader.buffer) DARA_FREE(g_reader.buffer);
        g_reader.buffer = nullptr;
        g_reader.capacity = 0;
        g_reader.dirty = 0;
        return DARA_READ_OK;
    }
    int dummy_cls, dummy_id;
    long dummy_len;
    if (!cls) cls = &dummy_cls;
    if (!id) id = &dummy_id;
    if (!length) length = &dummy_len;
    if (item) *item = &dara_reader_item;
    if (!allocate_buffer()) {
        log_report(300, "Memory allocation failed in cgmint()");
        return DARA_READ_NO_MEMORY;
    }
    if (!ensure_chunk(source)) {
        log_report(g_message_level, "CGM File Read Error!\n");
        return DARA_READ_ERROR;
    }

    if (dara_reader_item.encoding < 0) {
        // A binary metafile starts with the BEGIN METAFILE header 0x0020..0x003F.
        if (peek_byte(source) == 0x00) {
            next_byte(source);  // a NUL is ignored before a clear-text keyword as well
            int second = peek_byte(source);
            if (second >= 0 && (second & 0xE0) == 0x20) {
                next_byte(source);
                dara_reader_item.encoding = DARA_BINARY;
                const unsigned char header[2] = {0x00, static_cast<unsigned char>(second)};
                return read_binary(source, cls, id, length, header);
            }
        }
        int rc = dara_ct_item(source, cls, id, length);
        if (rc == DARA_READ_NO_MEMORY) return rc;
        if (rc != DARA_READ_OK || *cls != 0 || *id != 1) {
            log_report(g_message_level,
                       "CGM Syntax error, Begin Metafile missing or Not Binary or Cleartext Encoding");
            return DARA_READ_NOT_CGM;
        }
        fill_ct_record(*length);
        return DARA_READ_OK;
    }
    if (dara_reader_item.encoding == DARA_CLEAR_TEXT) {
        int rc = dara_ct_item(source, cls, id, length);
        if (rc == DARA_READ_ERROR) log_report(g_message_level, "CGM File Read Error!\n");
        if (rc != DARA_READ_OK) return rc;
        fill_ct_record(*length);
        return DARA_READ_OK;
    }
    return read_binary(source, cls, id, length, nullptr);
}

int dara_read_after_end(dara_source_state* source, int* cls, int* id, long* length, dara_item** item,
                        long* skipped) {
    int dummy_cls, dummy_id;
    long dummy_len, dummy_skipped;
    if (!cls) cls = &dummy_cls;
    if (!id) id = &dummy_id;
    if (!length) length = &dummy_len;
    if (!skipped) skipped = &dummy_skipped;
    *skipped = 0;
    if (item) *item = &dara_reader_item;
    if (!source || dara_reader_item.encoding < 0) return DARA_READ_ERROR;
    const int level = dara_reader_message_level(-1);
    int rc = DARA_READ_ERROR;
    if (dara_reader_item.encoding == DARA_CLEAR_TEXT) {
        if (ensure_chunk(source)) rc = dara_ct_item(source, cls, id, length);
        // The element must end with its terminator: one the data cut short is
        // no element.
        const bool terminated =
            source->chunk && source->position > 0 &&
            (source->chunk[source->position - 1] == ';' || source->chunk[source->position - 1] == '/');
        if (rc == DARA_READ_OK && !terminated) rc = DARA_READ_ERROR;
        if (rc == DARA_READ_OK) fill_ct_record(*length);
    } else if (allocate_buffer()) {
        // Bare no-op words, then the element's header (whose first byte may be
        // a zero of its own: it is handed to the binary reader as known).
        for (;;) {
            const int first = peek_byte(source);
            if (first < 0) break;
            if (first != 0) {
                rc = read_binary(source, cls, id, length, nullptr);
                break;
            }
            next_byte(source);
            const int second = peek_byte(source);
            if (second < 0) break;
            next_byte(source);
            if (second == 0) {
                *skipped += 2;
                continue;
            }
            const unsigned char header[2] = {0x00, static_cast<unsigned char>(second)};
            rc = read_binary(source, cls, id, length, header);
            break;
        }
    }
    dara_reader_message_level(level);
    return rc;
}

dara_item* dara_decode_header(unsigned char* element, long available, long* total, int* cls, int* id,
                              long* length) {
    long t = 0, l = 0;
    int c = 0, i = 0;
    dara_item* result = nullptr;
    if (element && available >= 2) {
        c = element[0] >> 4;
        i = ((element[0] & 0x0F) << 3) | (element[1] >> 5);
        long len = element[1] & 0x1F;
        dara_item& it = g_header_item;
        it = dara_item{element + 2, 0, 0, DARA_BINARY, 0, nullptr};
        if (len != 31) {
            long have = available - 2 < len ? available - 2 : len;
            it.remaining = have;
            it.end = element + 2 + have;
            t = 2 + have;
            l = have;
            result = &it;
        } else if (available >= 4) {
            long pos = 2;
            bool ok = true;
            bool first = true;
            for (;;) {
                if (available - pos < 2) {
                    ok = false;
                    break;
                }
                long part = ((element[pos] & 0x7F) << 8) | element[pos + 1];
                bool more = (element[pos] & 0x80) != 0;
                pos += 2;
                long have = available - pos < part ? available - pos : part;
                if (first) {
                    it.cursor = element + pos;
                    it.remaining = have;
                    it.more = more ? 1 : 0;
                    first = false;
                }
                pos += have;
                l += have;
                if (!more || have < part) break;
            }
            if (ok) {
                it.end = element + pos;
                t = pos;
                result = &it;
            } else {
                l = 0;
            }
        }
        if (!result) c = i = 0;
    }
    if (total) *total = t;
    if (cls) *cls = c;
    if (id) *id = i;
    if (length) *length = l;
    return result;
}

void dara_item_init(dara_item* item, unsigned char* data, long length, int encoding) {
    if (!item) return;
    if (!data || length < 0) length = 0;
    *item = dara_item{data, length, 0, encoding, 0, data ? data + length : nullptr};
}
