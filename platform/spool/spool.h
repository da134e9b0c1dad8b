// The print spooler over CUPS (libcups): the printers (destinations) and the
// default one, what each is (make and model, device, state, papers,
// resolution, printable area) and raw jobs. No Qt. Names are UTF-8.
//
// The server is the one libcups finds: CUPS_SERVER, else the user's and the
// system's client.conf, else the local one. It is looked up again at every
// call, so a test may point CUPS_SERVER at a server of its own.
//
// Every call makes its own connection, and no wait of it is unbounded: a
// server that takes no connection, or takes one and never answers (stopped,
// hung), fails the call after the timeout with SPOOL_ERR_UNAVAILABLE and a
// text that names the server as configured ("127.0.0.1:631").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

enum spool_status : int {
    SPOOL_OK = 0,
    SPOOL_ERR_ARGS = 1,         // a missing name, pointer or job
    SPOOL_ERR_NO_PRINTER = 2,   // the print system knows no such printer
    SPOOL_ERR_UNAVAILABLE = 3,  // the print system cannot be reached or answered with an error
    SPOOL_ERR_JOB = 4,          // a job could not be created, written or finished
    SPOOL_ERR_CANCELLED = 5,    // the cancel check stopped a request that was waiting
    SPOOL_ERR_FORMAT = 6,       // the printer takes no documents of the format given (a raw-only queue)
};

// The printer states, numbered as IPP numbers them.
enum spool_state : int { SPOOL_STATE_IDLE = 3, SPOOL_STATE_PROCESSING = 4, SPOOL_STATE_STOPPED = 5 };

// One paper (media size) a printer offers: the name shown to the user (at
// most 64 characters), a code (the platform's paper size numbers for the
// common sizes: 1 letter, 5 legal, 8 A3, 9 A4, 11 A5, ...; 256 onwards for the
// others, by their place in the printer's list), and the size in tenths of a
// millimetre.
struct spool_paper {
    std::string name;
    std::string media;  // the print system's own name ("iso_a4_210x297mm")
    int code = 0;
    int width = 0, length = 0;  // tenths of a millimetre
    // The printable area's margins, tenths of a millimetre.
    int left = 0, bottom = 0, right = 0, top = 0;
};

struct spool_printer {
    std::string name;
    std::string make_and_model;  // the driver name; empty when the printer reports none
    std::string device_uri;      // the port: "socket://host:9100", "file:/dev/null" ...
    std::string info, location;  // comment and where
    int state = SPOOL_STATE_IDLE;
    bool is_default = false;
    bool color = false;
    std::vector<spool_paper> papers;
    int default_paper = -1;                  // index into papers, -1 when none
    int x_resolution = 0, y_resolution = 0;  // the default resolution in dots per inch, 0 when not told
};

// The longest wait for a connection and for each answer of the print
// server; 10 s unless set (tests set a shorter one).
void spool_set_timeout(int milliseconds);
// A function asked (on the calling thread) while a call waits on the print
// server; when it answers non-zero the call gives up with
// SPOOL_ERR_CANCELLED. Null (the default) asks nothing. The program sets
// one that tells whether it was asked to end.
void spool_set_cancel_check(int (*check)());

// Whether the print server takes connections and gives no answer in time
// (stopped, hung) or the wait was stopped: true then, with the text that
// says so. A server that answers, refuses the connection or is not there
// answers false. Qt's print support (its print dialogs and printers) waits
// on such a server without a bound: ask this before making one.
bool spool_server_silent(std::string* why = nullptr);
// The names of the printers, in the print system's order. `error` (may be
// null) receives the print system's text on failure.
int spool_printer_names(std::vector<std::string>* names, std::string* error = nullptr);
// The default printer's name; SPOOL_ERR_NO_PRINTER (and an empty name) when there is none.
int spool_default_printer(std::string* name, std::string* error = nullptr);
// What the named printer is. The papers, default paper and resolution come
// from the printer's capabilities; a raw queue has none and leaves them empty.
int spool_printer_info(const std::string& name, spool_printer* info, std::string* error = nullptr);
// The colour profile of a printer: the file its PPD names as "cupsICCProfile"
// (the first one). SPOOL_OK with the path, or another status with an empty
// path when the printer has no PPD, the PPD names none or it cannot be read.
int spool_printer_colour_profile(const std::string& name, std::string* path, std::string* error = nullptr);
// The quoted value of the first "*cupsICCProfile" line of a PPD's text;
// empty when there is none.
std::string spool_ppd_colour_profile(std::FILE* ppd);
// True when a printer's device is the stand-in for the original's "FILE:"
// port: the file device that keeps nothing, "file:/dev/null".
bool spool_port_is_file(const std::string& device_uri);

// A raw job: the bytes reach the printer's device as they are, without filters.
struct spool_job;
// Creates the job and starts its one document. On failure *job is null and
// `error` holds the print system's text.
int spool_job_start(const std::string& printer, const std::string& title, spool_job** job,
                    std::string* error = nullptr);
// Sends a block of the document.
int spool_job_write(spool_job* job, const void* data, std::size_t size, std::string* error = nullptr);
// Ends the document and releases the job; with `cancel` the job is cancelled
// instead. The job is released in either case. `job_id` (may be null) receives
// the print system's number of the job.
int spool_job_finish(spool_job* job, bool cancel = false, int* job_id = nullptr,
                     std::string* error = nullptr);
// A file's bytes as the document of a raw job, read and sent in blocks.
int spool_send_file(const std::string& printer, const std::string& title, const std::string& path,
                    std::string* error = nullptr);
// A file as the one document of a job in `format` ("application/pdf"),
// with the job's options (name and value: "copies", "media", ...). A
// printer that lists the formats it takes and not this one fails the call
// with SPOOL_ERR_FORMAT before any job is made; one that does not accept
// jobs fails it with the print system's words ("Destination ... is not
// accepting jobs"). A job whose document the print system refuses is
// cancelled.
using spool_options = std::vector<std::pair<std::string, std::string>>;
int spool_print_file(const std::string& printer, const std::string& title, const std::string& path,
                     const std::string& format, const spool_options& options, std::string* error = nullptr);
// The whole document in one call.
int spool_raw_job(const std::string& printer, const std::string& title, const void* data, std::size_t size,
                  std::string* error = nullptr);
