// The print spooler over libcups.
#include "platform/spool/spool.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <dlfcn.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// Once used, libcups must stay loaded even when the module that linked it (the
// viewer control, loaded and unloaded by its hosts) goes: it keeps per-thread
// state under a key whose destructor is its own code, and it starts gnutls,
// which it never stops. Unmapped, the first would run unmapped code when a
// thread that printed ends, and both would lose what they hold.
void keep_cups_loaded() {
    static const bool kept = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&cupsSetServer), &info) || !info.dli_fname) return false;
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)kept;
}

// Each call looks up the server again (CUPS_SERVER may have changed).
void fresh_server() {
    keep_cups_loaded();
    cupsSetServer(nullptr);
}

int g_timeout_ms = 10000;
int (*g_cancel_check)() = nullptr;

// The server as it is configured: its socket's path, or its host and port.
std::string server_address() {
    const char* host = cupsServer();
    if (!host) return "the local print server";
    if (host[0] == '/') return host;
    return std::string(host) + ":" + std::to_string(ippPort());
}

std::string last_error(const char* fallback) {
    const char* text = cupsLastErrorString();
    if (text && *text) return text;
    return fallback;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// One connection to the print server, every wait of it bounded: a server
// that accepts and never answers (stopped, hung, black-holed) fails the
// request after the timeout, and a request in progress gives up at once
// when the cancel check says so. Each request starts the clock again.
class server_link {
public:
    server_link() = default;
    server_link(const server_link&) = delete;
    server_link& operator=(const server_link&) = delete;
    ~server_link() {
        if (http_) httpClose(http_);
    }

    int open(std::string* error) {
        fresh_server();
        where_ = server_address();
        restart();
        connect_cancel_ = g_cancel_check && g_cancel_check() ? 1 : 0;
        const auto started = std::chrono::steady_clock::now();
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, g_timeout_ms,
                             &connect_cancel_);
        if (!http_) {
            // A connection that took the whole timeout was never answered (a
            // black-holed address); a refused one fails at once.
            connect_timed_out_ = connect_cancel_ != 0 || std::chrono::steady_clock::now() - started >=
                                                             std::chrono::milliseconds(g_timeout_ms);
            set_error(error,
                      connect_cancel_
                          ? std::string("the print was stopped")
                          : "the print system cannot be reached (no print server answers at " + where_ + ")");
            return connect_cancel_ ? SPOOL_ERR_CANCELLED : SPOOL_ERR_UNAVAILABLE;
        }
        // The callback is asked every quarter second while an answer is due.
        httpSetTimeout(http_, 0.25, &server_link::keep_waiting, this);
        return SPOOL_OK;
    }

    // The clock of the next request. A server that let one request time out
    // is not waited for again on this connection.
    void restart() { deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeout_ms); }

    // After a failed request: whether the server failed to answer (or the
    // wait was stopped), with the text that says so; otherwise the status
    // `otherwise` with the print system's own text.
    int failure(int otherwise, const char* fallback, std::string* error) const {
        if (cancelled_) {
            set_error(error, "the print was stopped");
            return SPOOL_ERR_CANCELLED;
        }
        if (timed_out_ || (http_ && httpError(http_) != 0)) {
            set_error(
                error,
                "the print system does not answer (the print server at " + where_ + " gave no answer" +
                    (timed_out_ ? " within " + std::to_string((g_timeout_ms + 999) / 1000) + " s)" : ")"));
            return SPOOL_ERR_UNAVAILABLE;
        }
        const ipp_status_t s = cupsLastError();
        if (s == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || s == IPP_STATUS_ERROR_INTERNAL) {
            set_error(error, last_error("the print system cannot be reached") + " (" + where_ + ")");
            return SPOOL_ERR_UNAVAILABLE;
        }
        set_error(error, last_error(fallback));
        return otherwise;
    }

    http_t* http() const { return http_; }
    // Whether the last wait ended without the server's answer (the timeout
    // or the cancel check).
    bool no_answer() const { return timed_out_ || cancelled_ || connect_timed_out_; }

private:
    static int keep_waiting(http_t*, void* data) {
        auto* self = static_cast<server_link*>(data);
        if (g_cancel_check && g_cancel_check()) {
            self->cancelled_ = true;
            return 0;
        }
        if (self->timed_out_ || std::chrono::steady_clock::now() >= self->deadline_) {
            self->timed_out_ = true;
            return 0;
        }
        return 1;
    }

    http_t* http_ = nullptr;
    std::string where_;
    std::chrono::steady_clock::time_point deadline_{};
    bool timed_out_ = false, cancelled_ = false, connect_timed_out_ = false;
    int connect_cancel_ = 0;
};

struct dests_deleter {
    int count;
    void operator()(cups_dest_t* d) const { cupsFreeDests(count, d); }
};

struct dest_holder {
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    bool is_default = false;
    ~dest_holder() {
        if (info) cupsFreeDestInfo(info);
        if (dest) cupsFreeDests(1, dest);
    }
};

const char* option(const cups_dest_t* d, const char* name) {
    return cupsGetOption(name, d->num_options, d->options);
}

// The server's destinations over `link`. An empty list is a success when
// the server answered.
int list_dests(server_link& link, cups_dest_t** dests, int* count, std::string* error) {
    link.restart();
    *dests = nullptr;
    *count = cupsGetDests2(link.http(), dests);
    if (*count == 0 && (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || httpError(link.http()) != 0)) {
        if (*dests) cupsFreeDests(0, *dests);
        *dests = nullptr;
        return link.failure(SPOOL_ERR_UNAVAILABLE, "the print system cannot be reached", error);
    }
    return SPOOL_OK;
}

// The named destination, picked from the server's list (asking for one
// destination by name falls back on a search that waits on the server
// without any bound).
int open_dest(server_link& link, const std::string& name, dest_holder* h, std::string* error) {
    cups_dest_t* dests = nullptr;
    int n = 0;
    if (int rc = list_dests(link, &dests, &n, error); rc != SPOOL_OK) return rc;
    std::unique_ptr<cups_dest_t, dests_deleter> hold(dests, dests_deleter{n});
    cups_dest_t* found = cupsGetDest(name.c_str(), nullptr, n, dests);
    if (!found) {
        set_error(error, "the printer or class does not exist: " + name);
        return SPOOL_ERR_NO_PRINTER;
    }
    h->is_default = found->is_default != 0;
    cups_dest_t* copy = nullptr;
    if (cupsCopyDest(found, 0, &copy) != 1 || !copy) {
        set_error(error, "out of memory");
        return SPOOL_ERR_UNAVAILABLE;
    }
    h->dest = copy;
    return SPOOL_OK;
}

// The platform's paper size numbers of the common sizes, by the media's
// width and length in hundredths of a millimetre (within 1 mm).
int paper_code(int width, int length) {
    struct known {
        int code, w, l;
    };
    static const known table[] = {
        {1, 21590, 27940},    // letter
        {3, 27940, 43180},    // tabloid
        {5, 21590, 35560},    // legal
        {7, 18415, 26670},    // executive
        {8, 29700, 42000},    // A3
        {9, 21000, 29700},    // A4
        {11, 14800, 21000},   // A5
        {12, 25000, 35300},   // B4 (JIS 257 x 364 is 12 too on the original; ISO B4 here)
        {13, 18200, 25700},   // B5 (JIS)
        {24, 43180, 55880},   // ANSI C
        {25, 55880, 86360},   // ANSI D
        {26, 86360, 111760},  // ANSI E
        {66, 42000, 59400},   // A2
    };
    for (const known& k : table)
        if (std::abs(k.w - width) <= 100 && std::abs(k.l - length) <= 100) return k.code;
    return 0;
}

int tenths(int hundredths) {
    return (hundredths + 5) / 10;
}

}  // namespace

struct spool_job {
    server_link link;
    dest_holder d;
    int id = 0;
    bool started = false;
};

void spool_set_timeout(int milliseconds) {
    g_timeout_ms = std::max(1, milliseconds);
}

void spool_set_cancel_check(int (*check)()) {
    g_cancel_check = check;
}

bool spool_server_silent(std::string* why) {
    server_link link;
    std::string error;
    if (link.open(&error) != SPOOL_OK) {
        if (!link.no_answer()) return false;
        set_error(why, error);
        return true;
    }
    cups_dest_t* dests = nullptr;
    int n = 0;
    if (list_dests(link, &dests, &n, &error) != SPOOL_OK) {
        if (!link.no_answer()) return false;
        set_error(why, error);
        return true;
    }
    cupsFreeDests(n, dests);
    return false;
}

int spool_printer_names(std::vector<std::string>* names, std::string* error) {
    if (!names) return SPOOL_ERR_ARGS;
    names->clear();
    server_link link;
    if (int rc = link.open(error); rc != SPOOL_OK) return rc;
    cups_dest_t* dests = nullptr;
    int n = 0;
    if (int rc = list_dests(link, &dests, &n, error); rc != SPOOL_OK) return rc;
    std::unique_ptr<cups_dest_t, dests_deleter> hold(dests, dests_deleter{n});
    for (int i = 0; i < n; ++i)
        if (!dests[i].instance) names->push_back(dests[i].name);
    return SPOOL_OK;
}

int spool_default_printer(std::string* name, std::string* error) {
    if (!name) return SPOOL_ERR_ARGS;
    name->clear();
    server_link link;
    if (int rc = link.open(error); rc != SPOOL_OK) return rc;
    cups_dest_t* dests = nullptr;
    int n = 0;
    if (int rc = list_dests(link, &dests, &n, error); rc != SPOOL_OK) return rc;
    std::unique_ptr<cups_dest_t, dests_deleter> hold(dests, dests_deleter{n});
    for (int i = 0; i < n; ++i)
        if (dests[i].is_default) {
            *name = dests[i].name;
            return SPOOL_OK;
        }
    set_error(error, "no default printer");
    return SPOOL_ERR_NO_PRINTER;
}

bool spool_port_is_file(const std::string& device_uri) {
    return device_uri == "file:/dev/null";
}

int spool_printer_info(const std::string& name, spool_printer* info, std::string* error) {
    if (!info || name.empty()) return SPOOL_ERR_ARGS;
    *info = spool_printer{};
    server_link link;
    if (int rc = link.open(error); rc != SPOOL_OK) return rc;
    dest_holder h;
    if (int rc = open_dest(link, name, &h, error); rc != SPOOL_OK) return rc;
    const cups_dest_t* d = h.dest;
    info->name = d->name;
    info->is_default = h.is_default;
    if (const char* v = option(d, "printer-make-and-model")) info->make_and_model = v;
    if (const char* v = option(d, "device-uri")) info->device_uri = v;
    if (const char* v = option(d, "printer-info")) info->info = v;
    if (const char* v = option(d, "printer-location")) info->location = v;
    if (const char* v = option(d, "printer-state")) info->state = std::atoi(v);
    if (const char* v = option(d, "printer-type")) {
        const unsigned long type = std::strtoul(v, nullptr, 10);
        info->color = (type & CUPS_PRINTER_COLOR) != 0;
    }

    link.restart();
    http_t* http = link.http();
    h.info = cupsCopyDestInfo(http, h.dest);
    if (!h.info) {
        // A raw queue tells no capabilities; a server that stopped answering
        // is a failure.
        std::string why;
        const int rc = link.failure(SPOOL_OK, "", &why);
        if (rc == SPOOL_OK) return SPOOL_OK;
        set_error(error, why);
        *info = spool_printer{};
        return rc;
    }
    const int count = cupsGetDestMediaCount(http, h.dest, h.info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count && i < 4096; ++i) {
        cups_size_t size{};
        if (!cupsGetDestMediaByIndex(http, h.dest, h.info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) continue;
        spool_paper p;
        p.media = size.media;
        const char* shown = cupsLocalizeDestMedia(http, h.dest, h.info, CUPS_MEDIA_FLAGS_DEFAULT, &size);
        p.name = shown && *shown ? shown : size.media;
        if (p.name.size() > 64) p.name.resize(64);
        p.width = tenths(size.width);
        p.length = tenths(size.length);
        p.left = tenths(size.left);
        p.bottom = tenths(size.bottom);
        p.right = tenths(size.right);
        p.top = tenths(size.top);
        p.code = paper_code(size.width, size.length);
        if (p.code == 0) p.code = 256 + i;
        info->papers.push_back(std::move(p));
    }
    cups_size_t def{};
    if (cupsGetDestMediaDefault(http, h.dest, h.info, CUPS_MEDIA_FLAGS_DEFAULT, &def)) {
        for (std::size_t i = 0; i < info->papers.size(); ++i)
            if (info->papers[i].media == def.media) {
                info->default_paper = static_cast<int>(i);
                break;
            }
        if (info->default_paper < 0 && !info->papers.empty()) info->default_paper = 0;
    }
    ipp_attribute_t* res = cupsFindDestDefault(http, h.dest, h.info, "printer-resolution");
    if (!res) res = cupsFindDestSupported(http, h.dest, h.info, "printer-resolution");
    if (res && ippGetValueTag(res) == IPP_TAG_RESOLUTION) {
        ipp_res_t units{};
        int y = 0;
        int x = ippGetResolution(res, 0, &y, &units);
        if (units == IPP_RES_PER_CM) {
            x = static_cast<int>(x * 2.54 + 0.5);
            y = static_cast<int>(y * 2.54 + 0.5);
        }
        info->x_resolution = std::max(0, x);
        info->y_resolution = std::max(0, y);
    }
    return SPOOL_OK;
}

namespace {

// The formats a printer lists as taken, comma-separated; empty when it lists none.
std::string formats_taken(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
    ipp_attribute_t* a = cupsFindDestSupported(http, dest, info, "document-format");
    std::string list;
    for (int i = 0, n = a ? ippGetCount(a) : 0; i < n; ++i)
        if (const char* f = ippGetString(a, i, nullptr)) list += (list.empty() ? "" : ", ") + std::string(f);
    return list;
}

// Creates a job of one document in `format` with the job's options and
// starts the document.
int start_job(const std::string& printer, const std::string& title, const char* format,
              const spool_options& options, spool_job** job, std::string* error) {
    if (!job) return SPOOL_ERR_ARGS;
    *job = nullptr;
    if (printer.empty()) {
        set_error(error, "no printer named");
        return SPOOL_ERR_ARGS;
    }
    auto j = std::make_unique<spool_job>();
    // The connection of the server itself (the destination's own address may
    // name the host by a name the server alone knows).
    if (int rc = j->link.open(error); rc != SPOOL_OK) return rc;
    if (int rc = open_dest(j->link, printer, &j->d, error); rc != SPOOL_OK) return rc;
    http_t* http = j->link.http();
    j->link.restart();
    j->d.info = cupsCopyDestInfo(http, j->d.dest);
    if (!j->d.info)
        return j->link.failure(SPOOL_ERR_UNAVAILABLE, "the printer's capabilities cannot be had", error);
    // A document the printer cannot take makes no job (the server would
    // create one and cancel it when the document came).
    if (std::strcmp(format, CUPS_FORMAT_RAW) != 0) {
        const std::string taken = formats_taken(http, j->d.dest, j->d.info);
        if (!taken.empty() &&
            !cupsCheckDestSupported(http, j->d.dest, j->d.info, "document-format", format)) {
            set_error(error, "the printer \"" + printer + "\" takes no " + format +
                                 " documents (document-format-not-supported); it takes " + taken);
            return SPOOL_ERR_FORMAT;
        }
    }
    int count = 0;
    cups_option_t* opts = nullptr;
    for (const auto& [name, value] : options)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &opts);
    const char* name = title.empty() ? "lumbrel" : title.c_str();
    j->link.restart();
    const ipp_status_t created = cupsCreateDestJob(http, j->d.dest, j->d.info, &j->id, name, count, opts);
    cupsFreeOptions(count, opts);
    if (created != IPP_STATUS_OK) return j->link.failure(SPOOL_ERR_JOB, "the job cannot be created", error);
    j->link.restart();
    if (cupsStartDestDocument(http, j->d.dest, j->d.info, j->id, name, format, 0, nullptr, 1) !=
        HTTP_STATUS_CONTINUE) {
        const int rc = j->link.failure(SPOOL_ERR_JOB, "the document cannot be started", error);
        j->link.restart();
        cupsCancelDestJob(http, j->d.dest, j->id);
        return rc;
    }
    j->started = true;
    *job = j.release();
    return SPOOL_OK;
}

// A file's bytes as the document of a job, read and sent in blocks.
int send_file(const std::string& printer, const std::string& title, const std::string& path,
              const char* format, const spool_options& options, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_error(error, "cannot read " + path);
        return SPOOL_ERR_ARGS;
    }
    spool_job* job = nullptr;
    int rc = start_job(printer, title, format, options, &job, error);
    if (rc == SPOOL_OK) {
        std::vector<char> block(1u << 16);
        std::size_t n = 0;
        while (rc == SPOOL_OK && (n = std::fread(block.data(), 1, block.size(), f)) > 0)
            rc = spool_job_write(job, block.data(), n, error);
        if (rc == SPOOL_OK && std::ferror(f)) {
            set_error(error, "cannot read " + path);
            rc = SPOOL_ERR_ARGS;
        }
        if (rc == SPOOL_OK)
            rc = spool_job_finish(job, false, nullptr, error);
        else
            spool_job_finish(job, true);
    }
    std::fclose(f);
    return rc;
}

}  // namespace

int spool_job_start(const std::string& printer, const std::string& title, spool_job** job,
                    std::string* error) {
    return start_job(printer, title, CUPS_FORMAT_RAW, {}, job, error);
}

int spool_job_write(spool_job* job, const void* data, std::size_t size, std::string* error) {
    if (!job || !job->started || (!data && size)) return SPOOL_ERR_ARGS;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t part = std::min<std::size_t>(size, 1u << 20);
        job->link.restart();
        if (cupsWriteRequestData(job->link.http(), p, part) != HTTP_STATUS_CONTINUE)
            return job->link.failure(SPOOL_ERR_JOB, "the job's data cannot be sent", error);
        p += part;
        size -= part;
    }
    return SPOOL_OK;
}

int spool_job_finish(spool_job* job, bool cancel, int* job_id, std::string* error) {
    if (!job) return SPOOL_ERR_ARGS;
    std::unique_ptr<spool_job> hold(job);
    if (job_id) *job_id = job->id;
    http_t* http = job->link.http();
    job->link.restart();
    if (cancel) {
        cupsFinishDestDocument(http, job->d.dest, job->d.info);
        job->link.restart();
        cupsCancelDestJob(http, job->d.dest, job->id);
        return SPOOL_OK;
    }
    if (cupsFinishDestDocument(http, job->d.dest, job->d.info) != IPP_STATUS_OK) {
        // A document the server refused leaves no job waiting.
        const int rc = job->link.failure(SPOOL_ERR_JOB, "the document cannot be finished", error);
        job->link.restart();
        cupsCancelDestJob(http, job->d.dest, job->id);
        return rc;
    }
    return SPOOL_OK;
}

int spool_raw_job(const std::string& printer, const std::string& title, const void* data, std::size_t size,
                  std::string* error) {
    spool_job* job = nullptr;
    if (int rc = spool_job_start(printer, title, &job, error); rc != SPOOL_OK) return rc;
    if (int rc = spool_job_write(job, data, size, error); rc != SPOOL_OK) {
        spool_job_finish(job, true);
        return rc;
    }
    return spool_job_finish(job, false, nullptr, error);
}

int spool_send_file(const std::string& printer, const std::string& title, const std::string& path,
                    std::string* error) {
    return send_file(printer, title, path, CUPS_FORMAT_RAW, {}, error);
}

int spool_print_file(const std::string& printer, const std::string& title, const std::string& path,
                     const std::string& format, const spool_options& options, std::string* error) {
    if (format.empty()) return SPOOL_ERR_ARGS;
    return send_file(printer, title, path, format.c_str(), options, error);
}

std::string spool_ppd_colour_profile(std::FILE* f) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "*cupsICCProfile", 15) != 0) continue;
        const char* open = std::strchr(line, '"');
        if (!open) continue;
        const char* close = std::strchr(open + 1, '"');
        if (!close || close == open + 1) continue;
        return std::string(open + 1, close);
    }
    return {};
}

int spool_printer_colour_profile(const std::string& name, std::string* path, std::string* error) {
    if (path) path->clear();
    if (!path || name.empty()) return SPOOL_ERR_ARGS;
    server_link link;
    if (int rc = link.open(error); rc != SPOOL_OK) return rc;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* ppd = cupsGetPPD2(link.http(), name.c_str());
#pragma GCC diagnostic pop
    if (!ppd) {
        std::string why;
        const int rc = link.failure(SPOOL_ERR_NO_PRINTER, "", &why);
        if (error) *error = why;
        return rc;
    }
    const std::string file = ppd;
    std::FILE* f = std::fopen(file.c_str(), "r");
    std::string value;
    if (f) {
        value = spool_ppd_colour_profile(f);
        std::fclose(f);
    }
    std::remove(file.c_str());
    if (value.empty()) return SPOOL_ERR_NO_PRINTER;
    *path = value;
    return SPOOL_OK;
}
