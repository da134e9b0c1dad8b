// The kept spans of geometric pens' strokes (gdi_span_memo in gdi.h).
//
// A drawing's strokes are kept in two lists, each with its keys and rows in
// one array: those of the drawing under way and those of the one before,
// looked up through a table of their keys' hashes. A stroke met again is
// copied from the drawing before into this one; a new one is written into
// this one as it is scan converted. When the next drawing starts, this one
// becomes the one before and the lists of the one before are written over:
// in a steady run of drawings nothing is allocated.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gdi/gdi_internal.h"

namespace {

struct Entry {
    std::uint64_t hash;
    std::size_t key_at, key_size;    // in the drawing's keys
    std::size_t rows_at, rows_size;  // in the drawing's rows
    unsigned flag;
};

struct Drawing {
    std::vector<Entry> entries;
    std::vector<std::uint64_t> keys;
    std::vector<int> rows;  // the first `used` written, the rest room (written over, never cut)
    std::size_t used = 0;
    std::size_t bytes() const {
        return entries.size() * sizeof(Entry) + keys.size() * sizeof(std::uint64_t) + used * sizeof(int);
    }
    void clear() {
        entries.clear();
        keys.clear();
        used = 0;
    }
    // Room for `more` ints after the used ones, growing by doublings up to `most` ints (may throw
    // std::bad_alloc).
    int* room(std::size_t more, std::size_t most) {
        if (rows.size() - used < more)
            rows.resize(std::max(used + more, std::min(std::max(2 * rows.size(), std::size_t{4096}), most)));
        return rows.data() + used;
    }
};

std::uint64_t hash_of(const std::uint64_t* key, std::size_t n) {
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ n;
    for (std::size_t i = 0; i < n; ++i) {
        h = (h ^ key[i]) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 29;
    }
    return h;
}

}  // namespace

struct gdi_span_memo {
    Drawing now, before;
    std::vector<std::uint32_t> slots;  // the drawing before's entries by hash: index + 1, 0 for none
    std::size_t max_bytes = 0, hits = 0;
    std::size_t key_at = 0;  // where the key being written starts in now.keys
    std::uint64_t key_hash = 0;
    bool full = false;  // this drawing keeps no more strokes
};

gdi_span_memo* gdi_create_span_memo(std::size_t max_bytes) {
    auto* memo = new (std::nothrow) gdi_span_memo;
    if (memo) memo->max_bytes = max_bytes;
    return memo;
}

void gdi_delete_span_memo(gdi_span_memo* memo) {
    delete memo;
}

void gdi_set_span_memo(gdi_dc* dc, gdi_span_memo* memo) {
    if (gdi_impl::valid(dc)) dc->span_memo = memo;
}

void gdi_span_memo_next_drawing(gdi_span_memo* memo) {
    if (!memo) return;
    std::swap(memo->now, memo->before);
    memo->now.clear();
    memo->full = false;
    const std::size_t n = memo->before.entries.size();
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    try {
        memo->slots.assign(size, 0);
    } catch (const std::bad_alloc&) {
        memo->slots.clear();
        memo->before.clear();
        return;
    }
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t s = memo->before.entries[i].hash & mask;
        while (memo->slots[s] != 0) s = (s + 1) & mask;
        memo->slots[s] = static_cast<std::uint32_t>(i + 1);
    }
}

std::size_t gdi_span_memo_hits(const gdi_span_memo* memo) {
    return memo ? memo->hits : 0;
}

std::size_t gdi_span_memo_bytes(const gdi_span_memo* memo) {
    if (!memo) return 0;
    std::size_t held = memo->slots.capacity() * sizeof(std::uint32_t);
    for (const Drawing* d : {&memo->now, &memo->before})
        held += d->entries.capacity() * sizeof(Entry) + d->keys.capacity() * sizeof(std::uint64_t) +
                d->rows.capacity() * sizeof(int);
    return held;
}

namespace gdi_impl {

namespace {

// Runs `f`, giving up the stroke being written when memory runs out.
template <typename F>
bool growing(gdi_span_memo* memo, F&& f) {
    try {
        f();
        return true;
    } catch (const std::bad_alloc&) {
        memo->full = true;
        return false;
    }
}

}  // namespace

void memo_key_start(gdi_span_memo* memo, const std::uint64_t* words, std::size_t count) {
    Drawing& d = memo->now;
    memo->key_at = d.entries.empty() ? 0 : d.entries.back().key_at + d.entries.back().key_size;
    growing(memo, [&] {
        d.keys.resize(memo->key_at + count);
        if (count > 0) std::memcpy(d.keys.data() + memo->key_at, words, count * sizeof *words);
    });
}

void memo_key_add_dashes(gdi_span_memo* memo, const std::vector<double>& dashes) {
    std::vector<std::uint64_t>& key = memo->now.keys;
    growing(memo, [&] {
        for (double d : dashes) key.push_back(std::bit_cast<std::uint64_t>(d));
    });
}

void memo_key_add_shape(gdi_span_memo* memo, const Shape& shape) {
    std::vector<std::uint64_t>& key = memo->now.keys;
    growing(memo, [&] {
        key.push_back(shape.figures.size());
        for (const gdi_geom::Figure& f : shape.figures) {
            key.push_back(f.points.size() << 1 | (f.closed ? 1 : 0));
            const std::size_t at = key.size();
            key.resize(at + 2 * f.points.size());
            if (!f.points.empty())
                std::memcpy(&key[at], f.points.data(), f.points.size() * sizeof(gdi_geom::DPoint));
        }
    });
}

bool memo_find(gdi_span_memo* memo, unsigned* flag, const int** rows, std::size_t* count) {
    Drawing& now = memo->now;
    const std::uint64_t* key = now.keys.data() + memo->key_at;
    const std::size_t n = now.keys.size() - memo->key_at;
    memo->key_hash = hash_of(key, n);
    if (memo->slots.empty() || memo->full) return false;  // full: memory ran out, the key may be cut short
    const Drawing& before = memo->before;
    const std::size_t mask = memo->slots.size() - 1;
    for (std::size_t s = memo->key_hash & mask; memo->slots[s] != 0; s = (s + 1) & mask) {
        const Entry& e = before.entries[memo->slots[s] - 1];
        if (e.hash != memo->key_hash || e.key_size != n ||
            std::memcmp(before.keys.data() + e.key_at, key, n * sizeof *key) != 0)
            continue;
        ++memo->hits;
        *flag = e.flag;
        // Kept on into this drawing, when there is room.
        const std::size_t rows_at = now.used;
        if (!memo->full && now.bytes() + e.rows_size * sizeof(int) + sizeof(Entry) <= memo->max_bytes &&
            growing(memo, [&] {
                std::memcpy(now.room(e.rows_size, memo->max_bytes / sizeof(int)),
                            before.rows.data() + e.rows_at, e.rows_size * sizeof(int));
                now.entries.push_back(Entry{memo->key_hash, memo->key_at, n, rows_at, e.rows_size, e.flag});
                now.used += e.rows_size;
            })) {
            *rows = now.rows.data() + rows_at;
        } else {
            *rows = before.rows.data() + e.rows_at;
        }
        *count = e.rows_size;
        return true;
    }
    return false;
}

void memo_replay(const int* rows, std::size_t count, gdi_geom::RowSink row, void* context) {
    const int* at = rows;
    const int* const end = rows + count;
    while (at < end) {
        const int y = at[0];
        const auto n = static_cast<std::size_t>(at[1]);
        row(context, y, at + 2, n);
        at += 2 + n;
    }
}

MemoRecorder memo_recorder(gdi_span_memo* memo, gdi_geom::RowSink row, void* context) {
    const std::size_t room = memo->max_bytes > memo->now.bytes() ? memo->max_bytes - memo->now.bytes() : 0;
    const std::size_t at = memo->now.used, limit = room / sizeof(int);
    return MemoRecorder{row,       context, memo, at, limit, std::min(at + limit, memo->now.rows.size()),
                        memo->full};
}

namespace {

// memo_record_row when the stroke outgrows its limit or the memo's room: more room, or the stroke not kept.
[[gnu::noinline]] void record_row_slowly(MemoRecorder& r, int y, const int* spans, std::size_t count) {
    Drawing& now = r.memo->now;
    const std::size_t need = 2 + count;
    if (now.used - r.rows_at + need > r.limit || !growing(r.memo, [&] {
            int* const out = now.room(need, r.memo->max_bytes / sizeof(int));
            out[0] = y;
            out[1] = static_cast<int>(count);
            std::memcpy(out + 2, spans, count * sizeof *spans);
            now.used += need;
        })) {
        r.over = true;
        now.used = r.rows_at;
    }
}

}  // namespace

void memo_record_row(void* recorder, int y, const int* spans, std::size_t count) {
    auto& r = *static_cast<MemoRecorder*>(recorder);
    if (!r.over) {
        Drawing& now = r.memo->now;
        const std::size_t used = now.used, need = 2 + count;
        if (used + need <= r.end) {  // the usual row: within the stroke's limit, and the room is there
            int* const out = now.rows.data() + used;
            out[0] = y;
            out[1] = static_cast<int>(count);
            for (std::size_t i = 0; i < count; ++i) out[2 + i] = spans[i];
            now.used = used + need;
        } else {
            record_row_slowly(r, y, spans, count);
            r.end = std::min(r.rows_at + r.limit, now.rows.size());
        }
    }
    r.row(r.context, y, spans, count);
}

void memo_keep(gdi_span_memo* memo, MemoRecorder& recorder, unsigned flag) {
    Drawing& now = memo->now;
    const std::size_t key_size = now.keys.size() - memo->key_at;
    if (recorder.over || memo->full || !growing(memo, [&] {
            now.entries.push_back(Entry{memo->key_hash, memo->key_at, key_size, recorder.rows_at,
                                        now.used - recorder.rows_at, flag});
        })) {
        now.used = recorder.rows_at;
        now.keys.resize(memo->key_at);
    }
}

}  // namespace gdi_impl
