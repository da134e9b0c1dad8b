// The print spooler over libcups.
#include "platform/spool/spool.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <dlfcn.h>

#include <cstdio>

#include <algorithm>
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

std::string last_error(const char* fallback) {
    const char* text = cupsLastErrorString();
    if (text && *text) return text;
    return fallback;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

struct dests_deleter {
    int count;
    void operator()(cups_dest_t* d) const { cupsFreeDests(count, d); }
};

struct dest_holder {
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    ~dest_holder() {
        if (info) cupsFreeDestInfo(info);
        if (dest) cupsFreeDests(1, dest);
    }
};

const char* option(const cups_dest_t* d, const char* name) {
    return cupsGetOption(name, d->num_options, d->options);
}

// Whether the print server answers a connection at all: libcups reports a
// server that is not running as a destination it does not know.
bool server_reachable() {
    http_t* http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    if (!http) return false;
    httpClose(http);
    return true;
}

int open_dest(const std::string& name, dest_holder* h, std::string* error) {
    fresh_server();
    h->dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (!h->dest) {
        const ipp_status_t s = cupsLastError();
        if (s == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || s == IPP_STATUS_ERROR_INTERNAL) {
            set_error(error, last_error("the print system cannot be reached"));
            return SPOOL_ERR_UNAVAILABLE;
        }
        if (!server_reachable()) {
            set_error(error, std::string("the print system cannot be reached (no print server answers at ") +
                                 cupsServer() + ")");
            return SPOOL_ERR_UNAVAILABLE;
        }
        set_error(error, "the printer or class does not exist: " + name);
        return SPOOL_ERR_NO_PRINTER;
    }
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
    dest_holder d;
    http_t* http = nullptr;
    int id = 0;
    bool started = false;
    ~spool_job() {
        if (http) httpClose(http);
    }
};

int spool_printer_names(std::vector<std::string>* names, std::string* error) {
    if (!names) return SPOOL_ERR_ARGS;
    names->clear();
    fresh_server();
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::unique_ptr<cups_dest_t, dests_deleter> hold(dests, dests_deleter{n});
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        set_error(error, last_error("the print system cannot be reached"));
        return SPOOL_ERR_UNAVAILABLE;
    }
    for (int i = 0; i < n; ++i)
        if (!dests[i].instance) names->push_back(dests[i].name);
    return SPOOL_OK;
}

int spool_default_printer(std::string* name, std::string* error) {
    if (!name) return SPOOL_ERR_ARGS;
    name->clear();
    fresh_server();
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::unique_ptr<cups_dest_t, dests_deleter> hold(dests, dests_deleter{n});
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        set_error(error, last_error("the print system cannot be reached"));
        return SPOOL_ERR_UNAVAILABLE;
    }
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
    dest_holder h;
    if (int rc = open_dest(name, &h, error); rc != SPOOL_OK) return rc;
    const cups_dest_t* d = h.dest;
    info->name = d->name;
    std::string default_name;
    info->is_default = spool_default_printer(&default_name) == SPOOL_OK && default_name == info->name;
    if (const char* v = option(d, "printer-make-and-model")) info->make_and_model = v;
    if (const char* v = option(d, "device-uri")) info->device_uri = v;
    if (const char* v = option(d, "printer-info")) info->info = v;
    if (const char* v = option(d, "printer-location")) info->location = v;
    if (const char* v = option(d, "printer-state")) info->state = std::atoi(v);
    if (const char* v = option(d, "printer-type")) {
        const unsigned long type = std::strtoul(v, nullptr, 10);
        info->color = (type & CUPS_PRINTER_COLOR) != 0;
    }

    h.info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, h.dest);
    if (!h.info) return SPOOL_OK;  // no capabilities told: a raw queue
    const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, h.dest, h.info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count && i < 4096; ++i) {
        cups_size_t size{};
        if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, h.dest, h.info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            continue;
        spool_paper p;
        p.media = size.media;
        const char* shown =
            cupsLocalizeDestMedia(CUPS_HTTP_DEFAULT, h.dest, h.info, CUPS_MEDIA_FLAGS_DEFAULT, &size);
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
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, h.dest, h.info, CUPS_MEDIA_FLAGS_DEFAULT, &def)) {
        for (std::size_t i = 0; i < info->papers.size(); ++i)
            if (info->papers[i].media == def.media) {
                info->default_paper = static_cast<int>(i);
                break;
            }
        if (info->default_paper < 0 && !info->papers.empty()) info->default_paper = 0;
    }
    ipp_attribute_t* res = cupsFindDestDefault(CUPS_HTTP_DEFAULT, h.dest, h.info, "printer-resolution");
    if (!res) res = cupsFindDestSupported(CUPS_HTTP_DEFAULT, h.dest, h.info, "printer-resolution");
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

int spool_job_start(const std::string& printer, const std::string& title, spool_job** job,
                    std::string* error) {
    if (!job) return SPOOL_ERR_ARGS;
    *job = nullptr;
    if (printer.empty()) {
        set_error(error, "no printer named");
        return SPOOL_ERR_ARGS;
    }
    auto j = std::make_unique<spool_job>();
    if (int rc = open_dest(printer, &j->d, error); rc != SPOOL_OK) return rc;
    // The connection of the server itself (the destination's own address may
    // name the host by a name the server alone knows).
    j->http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!j->http) {
        set_error(error, last_error("the printer cannot be reached"));
        return SPOOL_ERR_UNAVAILABLE;
    }
    j->d.info = cupsCopyDestInfo(j->http, j->d.dest);
    if (!j->d.info) {
        set_error(error, last_error("the printer's capabilities cannot be had"));
        return SPOOL_ERR_UNAVAILABLE;
    }
    const char* name = title.empty() ? "lumbrel" : title.c_str();
    if (cupsCreateDestJob(j->http, j->d.dest, j->d.info, &j->id, name, 0, nullptr) != IPP_STATUS_OK) {
        set_error(error, last_error("the job cannot be created"));
        return SPOOL_ERR_JOB;
    }
    if (cupsStartDestDocument(j->http, j->d.dest, j->d.info, j->id, name, CUPS_FORMAT_RAW, 0, nullptr, 1) !=
        HTTP_STATUS_CONTINUE) {
        set_error(error, last_error("the document cannot be started"));
        cupsCancelDestJob(j->http, j->d.dest, j->id);
        return SPOOL_ERR_JOB;
    }
    j->started = true;
    *job = j.release();
    return SPOOL_OK;
}

int spool_job_write(spool_job* job, const void* data, std::size_t size, std::string* error) {
    if (!job || !job->started || (!data && size)) return SPOOL_ERR_ARGS;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t part = std::min<std::size_t>(size, 1u << 20);
        if (cupsWriteRequestData(job->http, p, part) != HTTP_STATUS_CONTINUE) {
            set_error(error, last_error("the job's data cannot be sent"));
            return SPOOL_ERR_JOB;
        }
        p += part;
        size -= part;
    }
    return SPOOL_OK;
}

int spool_job_finish(spool_job* job, bool cancel, int* job_id, std::string* error) {
    if (!job) return SPOOL_ERR_ARGS;
    std::unique_ptr<spool_job> hold(job);
    if (job_id) *job_id = job->id;
    if (cancel) {
        cupsFinishDestDocument(job->http, job->d.dest, job->d.info);
        cupsCancelDestJob(job->http, job->d.dest, job->id);
        return SPOOL_OK;
    }
    if (cupsFinishDestDocument(job->http, job->d.dest, job->d.info) != IPP_STATUS_OK) {
        set_error(error, last_error("the document cannot be finished"));
        return SPOOL_ERR_JOB;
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
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_error(error, "cannot read " + path);
        return SPOOL_ERR_ARGS;
    }
    spool_job* job = nullptr;
    int rc = spool_job_start(printer, title, &job, error);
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
    fresh_server();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* ppd = cupsGetPPD2(CUPS_HTTP_DEFAULT, name.c_str());
#pragma GCC diagnostic pop
    if (!ppd) {
        if (error) *error = cupsLastErrorString() ? cupsLastErrorString() : "";
        return SPOOL_ERR_NO_PRINTER;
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
