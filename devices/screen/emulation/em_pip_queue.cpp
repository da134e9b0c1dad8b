// The trace queue: the traces of an open trace group wait in a scratch file
// until the group is drawn. The file is made exclusively (mode 0600) in the
// per-user private temporary folder and unlinked as soon as it is open, so
// nothing of it outlives the process. Each id has a node (insertion order);
// a fetched record stays cached in its node, and a fetch evicts the cached
// record three ids away, so a walk in either direction keeps at most three
// besides the current one in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/manager/dara_handlers.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"

namespace {

// One queued id. Nodes are taken from the tracked allocator in blocks, so a
// group of many traces costs a few dozen bytes a trace; the records
// themselves lie in the file.
struct Node {
    int id;
    int cached;           // index of its record in the cache, -1 when none
    std::int64_t offset;  // of the record in the file
    std::int64_t size;    // bytes the record takes there
    Node* next;           // insertion order
    std::uint64_t seq;    // place in that order
};
constexpr std::size_t kBlockNodes = 1024;

// A fetched record kept with its node (a handful while a group is drawn).
struct Cached {
    Node* node;
    em_pip_trace_rec record;
};

enum class Queue { kClosed, kOpen, kFailed };

Queue g_state = Queue::kClosed;
int g_fd = -1;
std::int64_t g_end = 0;  // end of the file
Node* g_head = nullptr;
Node* g_tail = nullptr;
std::vector<Node*>& blocks() {
    static std::vector<Node*> v;
    return v;
}
std::size_t g_used = kBlockNodes;  // nodes taken from the last block
std::vector<Cached>& cache() {
    static std::vector<Cached> v;
    return v;
}
std::uint64_t g_seq = 0;
// Ids stored in the order 0, 1, 2, ... (the ones a group uses) are found by
// position; any other id through a map.
std::vector<Node*>& dense() {
    static std::vector<Node*> v;
    return v;
}
std::unordered_map<int, Node*>& sparse() {
    static std::unordered_map<int, Node*> m;
    return m;
}
Node* find(int id) {
    if (id >= 0 && static_cast<std::size_t>(id) < dense().size() && dense()[static_cast<std::size_t>(id)])
        return dense()[static_cast<std::size_t>(id)];
    if (sparse().empty()) return nullptr;
    auto it = sparse().find(id);
    return it == sparse().end() ? nullptr : it->second;
}
bool remember(int id, Node* n) {
    try {
        if (id >= 0 && static_cast<std::size_t>(id) < dense().size())
            dense()[static_cast<std::size_t>(id)] = n;
        else if (id >= 0 && static_cast<std::size_t>(id) == dense().size() && n)
            dense().push_back(n);
        else if (n)
            sparse()[id] = n;
        else
            sparse().erase(id);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
// A fresh node; null when no block can be had.
Node* take_node() {
    if (g_used == kBlockNodes) {
        auto* block = static_cast<Node*>(Dara_aloc("em_pip_queue", __LINE__, kBlockNodes * sizeof(Node)));
        if (!block) return nullptr;
        try {
            blocks().push_back(block);
        } catch (const std::bad_alloc&) {
            DARA_FREE(block);
            return nullptr;
        }
        g_used = 0;
    }
    return &blocks().back()[g_used++];
}
void give_back_last_node() {
    if (g_used > 0) g_used--;
}
std::string& directory() {
    static std::string d;
    return d;
}

constexpr std::int64_t kHeaderBytes = 60;  // the record's fields without its three pointers

void release_arrays(em_pip_trace_rec* t) {
    DARA_FREE(t->samples);
    DARA_FREE(t->fill_colours);
    DARA_FREE(t->density_colours);
    t->samples = nullptr;
    t->fill_colours = nullptr;
    t->density_colours = nullptr;
    t->sample_count = t->fill_colour_count = t->density_colour_count = 0;
}

void evict(Node* n) {
    if (!n || n->cached < 0) return;
    auto& c = cache();
    const auto k = static_cast<std::size_t>(n->cached);
    release_arrays(&c[k].record);
    if (k + 1 != c.size()) {
        c[k] = c.back();
        c[k].node->cached = static_cast<int>(k);
    }
    c.pop_back();
    n->cached = -1;
}

void put32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void put_int(std::vector<unsigned char>& b, int v) {
    put32(b, static_cast<std::uint32_t>(v));
}
void put_float(std::vector<unsigned char>& b, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put32(b, u);
}
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
int get_int(const unsigned char* p) {
    return static_cast<int>(get32(p));
}
float get_float(const unsigned char* p) {
    const std::uint32_t u = get32(p);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

int count_of(int n, const void* array) {
    return n > 0 && array ? std::min(n, EM_PIP_MAX_VALUES) : 0;
}

// The record, field by field, little-endian.
std::vector<unsigned char> encode(const em_pip_trace_rec& t) {
    const int ns = count_of(t.sample_count, t.samples);
    const int nf = count_of(t.fill_colour_count, t.fill_colours);
    const int nd = count_of(t.density_colour_count, t.density_colours);
    std::vector<unsigned char> b;
    b.reserve(static_cast<std::size_t>(kHeaderBytes) + 4u * (static_cast<std::size_t>(ns) + nf + nd));
    put_int(b, t.group_id);
    for (float v : {t.position_x, t.position_y, t.m, t.amplitude_step_x, t.sample_step_x, t.origin_x,
                    t.amplitude_step_y, t.sample_step_y, t.origin_y})
        put_float(b, v);
    put_int(b, ns);
    put_int(b, t.fill_colour_mode);
    put_int(b, nf);
    put_int(b, t.density_colour_mode);
    put_int(b, nd);
    for (int i = 0; i < ns; i++) put_float(b, t.samples[i]);
    for (int i = 0; i < nf; i++) put_int(b, t.fill_colours[i]);
    for (int i = 0; i < nd; i++) put_int(b, t.density_colours[i]);
    return b;
}

bool write_at(std::int64_t offset, const std::vector<unsigned char>& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = pwrite(g_fd, b.data() + done, b.size() - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool read_at(std::int64_t offset, void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(g_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// The scratch file: an unnamed file that nothing outlives the process.
bool open_file() {
    const int fd = shell_scratch_file();
    if (fd < 0) return false;
    g_fd = fd;
    g_end = 0;
    return true;
}

// An array of `count` values read from the file; a count below 1 gives none.
template <typename T>
bool read_array(std::int64_t* offset, int count, T** out, int* out_count) {
    *out = nullptr;
    if (count < 1) {
        *out_count = 0;
        return true;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * 4u;
    std::vector<unsigned char> raw(bytes);
    if (!read_at(*offset, raw.data(), bytes)) return false;
    *offset += static_cast<std::int64_t>(bytes);
    auto* a = static_cast<T*>(Dara_aloc("em_pip_queue", __LINE__, bytes));
    if (!a) {
        log_report(100, "malloc failure!\n");
        *out_count = 0;
        return true;
    }
    for (int i = 0; i < count; i++) {
        if constexpr (sizeof(T) == 4 && std::is_same_v<T, float>)
            a[i] = get_float(raw.data() + 4 * i);
        else
            a[i] = static_cast<T>(get_int(raw.data() + 4 * i));
    }
    *out = a;
    *out_count = count;
    return true;
}

int store(int id, const em_pip_trace_rec* t) {
    Node* n = find(id);
    const std::vector<unsigned char> bytes = encode(*t);
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (n) {
        // A rewrite: in place when the record fits, else at the end; the
        // cached copy of the old record is dropped either way.
        evict(n);
        const std::int64_t at = size <= n->size ? n->offset : g_end;
        if (!write_at(at, bytes)) return -1;
        if (at == g_end) {
            g_end += size;
            n->size = size;
        }
        n->offset = at;
        return 0;
    }
    Node* node = take_node();
    if (!node || !remember(id, node)) {
        if (node) give_back_last_node();
        log_report(100, "malloc failure!\n");
        return -1;
    }
    if (!write_at(g_end, bytes)) {
        remember(id, nullptr);
        give_back_last_node();
        return -1;
    }
    *node = Node{id, -1, g_end, size, nullptr, g_seq++};
    g_end += size;
    if (g_tail)
        g_tail->next = node;
    else
        g_head = node;
    g_tail = node;
    return 0;
}

int fetch(int id, em_pip_trace_rec* out) {
    Node* n = find(id);
    if (!n) return -1;
    if (n->cached >= 0) {
        *out = cache()[static_cast<std::size_t>(n->cached)].record;
        return 0;
    }
    // Evicts the cached record three ids away, the one first in the list
    // when both are.
    Node* victim = nullptr;
    for (int other : {id - 3, id + 3}) {
        Node* o = id > INT_MIN + 3 && id < INT_MAX - 3 ? find(other) : nullptr;
        if (o && o->cached >= 0 && (!victim || o->seq < victim->seq)) victim = o;
    }
    evict(victim);
    unsigned char h[kHeaderBytes];
    if (n->offset < 0 || n->offset + kHeaderBytes > g_end) {
        log_report(100, "lseek failure!\n");
        return -1;
    }
    if (!read_at(n->offset, h, sizeof h)) {
        log_report(100, "read failure!\n");
        return -1;
    }
    em_pip_trace_rec t{};
    t.group_id = get_int(h);
    float* fields[] = {&t.position_x,       &t.position_y,    &t.m,
                       &t.amplitude_step_x, &t.sample_step_x, &t.origin_x,
                       &t.amplitude_step_y, &t.sample_step_y, &t.origin_y};
    for (int k = 0; k < 9; k++) *fields[k] = get_float(h + 4 + 4 * k);
    const int ns = get_int(h + 40), fm = get_int(h + 44), nf = get_int(h + 48), dm = get_int(h + 52),
              nd = get_int(h + 56);
    // The counts read back must fit the limits and the file.
    const std::int64_t need =
        kHeaderBytes + 4 * (static_cast<std::int64_t>(std::max(ns, 0)) + std::max(nf, 0) + std::max(nd, 0));
    if (ns > EM_PIP_MAX_VALUES || nf > EM_PIP_MAX_VALUES || nd > EM_PIP_MAX_VALUES ||
        n->offset + need > g_end) {
        log_report(100, "read failure!\n");
        return -1;
    }
    t.fill_colour_mode = fm;
    t.density_colour_mode = dm;
    std::int64_t at = n->offset + kHeaderBytes;
    if (!read_array(&at, ns, &t.samples, &t.sample_count) ||
        !read_array(&at, nf, &t.fill_colours, &t.fill_colour_count) ||
        !read_array(&at, nd, &t.density_colours, &t.density_colour_count)) {
        log_report(100, "read failure!\n");
        release_arrays(&t);
        return -1;
    }
    try {
        cache().push_back(Cached{n, t});
    } catch (const std::bad_alloc&) {
        release_arrays(&t);
        return -1;
    }
    n->cached = static_cast<int>(cache().size() - 1);
    *out = t;
    return 0;
}

void close_queue() {
    for (Cached& c : cache()) release_arrays(&c.record);
    cache().clear();
    for (Node* block : blocks()) DARA_FREE(block);
    blocks().clear();
    g_used = kBlockNodes;
    g_head = g_tail = nullptr;
    dense().clear();
    sparse().clear();
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    g_end = 0;
    em_pip_queued = 0;
}

}  // namespace

void em_pip_queue_dir(const char* dir) {
    directory() = dir ? dir : "";
    em_pip_defaults_set = 0;
}

const char* em_pip_queue_dir_given() {
    return directory().c_str();
}

void em_pip_queue_reset() {
    close_queue();
    g_state = Queue::kClosed;
}

int em_pip_queue(int operation, int id, em_pip_trace_rec* t) {
    if (operation == EM_PIP_CLOSE) {
        close_queue();
        if (g_state == Queue::kOpen) g_state = Queue::kClosed;
        return 0;
    }
    if (g_state == Queue::kClosed && operation == EM_PIP_STORE)
        g_state = open_file() ? Queue::kOpen : Queue::kFailed;
    if (g_state != Queue::kOpen || !t) return -1;
    if (operation == EM_PIP_STORE) return store(id, t);
    if (operation == EM_PIP_FETCH) return fetch(id, t);
    return -1;
}

int em_pip_queue_release(em_pip_trace_rec* t) {
    if (!t) return 0;
    if (g_state == Queue::kOpen) {
        for (const Cached& entry : cache()) {
            const em_pip_trace_rec& c = entry.record;
            if (c.samples == t->samples && c.fill_colours == t->fill_colours &&
                c.density_colours == t->density_colours && c.sample_count == t->sample_count &&
                c.fill_colour_count == t->fill_colour_count &&
                c.density_colour_count == t->density_colour_count && c.group_id == t->group_id &&
                c.m == t->m && c.origin_x == t->origin_x && c.origin_y == t->origin_y) {
                t->samples = nullptr;
                t->fill_colours = nullptr;
                t->density_colours = nullptr;
                t->sample_count = t->fill_colour_count = t->density_colour_count = 0;
                return 1;
            }
        }
    }
    release_arrays(t);
    return 0;
}
