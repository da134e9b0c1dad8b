// A CUPS server of the test's own: its server root, spool, cache, state and
// log folders in a temporary folder, listening on a free loopback port, no
// authentication; CUPS_SERVER points at it while the object lives. Queues are
// added with lpadmin: raw ones, or with a small PPD whose make and model is
// the driver name under test. A raw queue's device may be a socket listener
// of the test (`ByteListener`), which receives exactly the bytes of a job.
// Where cupsd or lpadmin is missing or the server does not start, `ok()` is
// false and `reason()` says why, so the tests skip.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

extern char** environ;

namespace private_cupsd_detail {

// A free port on 127.0.0.1 (bound and released at once).
inline int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

inline bool can_connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Runs a program to its end with its output sent to `log`; answers its exit status (-1: not started).
inline int run(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace private_cupsd_detail

// Collects every byte sent to a loopback port (the device of a raw queue:
// socket://127.0.0.1:PORT), one connection after another.
class ByteListener {
public:
    ByteListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ByteListener() {
        stop_ = true;
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    ByteListener(const ByteListener&) = delete;
    ByteListener& operator=(const ByteListener&) = delete;
    int port() const { return port_; }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    // The connections closed so far (one a job).
    int jobs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    // Waits (at most `seconds`) until `count` connections have closed; answers
    // their bytes. The scheduler hands a job to its backend within a second on
    // a quiet machine; the bound is for a machine loaded by parallel tests.
    std::string wait_for_jobs(int count, int seconds = 60) { return wait_for_jobs_after(0, count, seconds); }
    // Waits (at most `seconds`) until `count` connections have closed after
    // the first `after`; answers the bytes of those connections only, so that
    // what an earlier test of the same program sent does not count.
    std::string wait_for_jobs_after(int after, int count, int seconds = 60) {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return closed_ >= after + count; });
        const std::size_t from = after > 0 && after <= closed_ ? ends_[after - 1] : 0;
        const std::size_t to = std::min(closed_, after + count) > 0 ? ends_[std::min(closed_, after + count) - 1]
                                                                    : 0;
        return to > from ? bytes_.substr(from, to - from) : std::string();
    }
    // The bytes of the one job that `send` gives this listener.
    std::string next_job(const std::function<void()>& send, int seconds = 60) {
        const int before = jobs();
        send();
        return wait_for_jobs_after(before, 1, seconds);
    }

private:
    void serve() {
        while (!stop_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[65536];
            for (;;) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> lock(mutex_);
                bytes_.append(buf, static_cast<std::size_t>(n));
            }
            close(c);
            std::lock_guard<std::mutex> lock(mutex_);
            ++closed_;
            ends_.push_back(bytes_.size());
            closed_cv_.notify_all();
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string bytes_;
    int closed_ = 0;
    std::vector<std::size_t> ends_;  // bytes_'s size as each connection closed
    std::condition_variable closed_cv_;
};

// A print server that takes connections and never answers, as a stopped or
// hung cupsd looks: the kernel completes each connection, nothing is read
// and nothing is sent. CUPS_SERVER points at it while the object lives.
class SilentPrintServer {
public:
    SilentPrintServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        server_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        env_ = std::make_unique<ScopedEnv>("CUPS_SERVER", server_);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard<std::mutex> lock(mutex_);
                held_.push_back(c);
            }
        });
    }
    ~SilentPrintServer() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        for (int c : held_) close(c);
    }
    SilentPrintServer(const SilentPrintServer&) = delete;
    SilentPrintServer& operator=(const SilentPrintServer&) = delete;
    bool ok() const { return !server_.empty(); }
    std::string server() const { return server_; }
    // The connections taken so far.
    int connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(held_.size());
    }

private:
    int fd_ = -1;
    std::string server_;
    std::unique_ptr<ScopedEnv> env_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> held_;
};

class PrivateCupsd {
public:
    PrivateCupsd() {
        namespace fs = std::filesystem;
        if (!fs::exists("/usr/sbin/cupsd")) {
            reason_ = "cupsd is not installed (Debian package cups-daemon)";
            return;
        }
        if (!fs::exists("/usr/sbin/lpadmin")) {
            reason_ = "lpadmin is not installed (Debian package cups-client)";
            return;
        }
        if (dir_.path().empty()) {
            reason_ = "no temporary folder";
            return;
        }
        root_ = dir_.path().string();
        for (const char* sub : {"spool", "cache", "state", "log", "ppd", "spool/tmp"})
            fs::create_directories(dir_.path() / sub);
        // cupsd refuses a server root that others cannot read.
        chmod(root_.c_str(), 0755);
        for (const char* sub : {"spool", "spool/tmp"}) chmod((dir_.path() / sub).c_str(), 01777);
        port_ = private_cupsd_detail::free_port();
        {
            std::ofstream c(root_ + "/cupsd.conf");
            c << "Listen 127.0.0.1:" << port_ << "\nLogLevel warn\nDefaultAuthType None\nBrowsing Off\n"
              << "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
              << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
            std::ofstream f(root_ + "/cups-files.conf");
            f << "ServerRoot " << root_ << "\nRequestRoot " << root_ << "/spool\nTempDir " << root_
              << "/spool/tmp\nCacheDir " << root_ << "/cache\nStateDir " << root_ << "/state\nErrorLog "
              << root_ << "/log/error_log\nAccessLog " << root_ << "/log/access_log\nPageLog " << root_
              << "/log/page_log\nFileDevice Yes\n";
        }
        std::error_code ec;
        fs::copy_file("/usr/share/cups/mime/mime.types", root_ + "/mime.types", ec);
        fs::copy_file("/usr/share/cups/mime/mime.convs", root_ + "/mime.convs", ec);

        const std::string conf = root_ + "/cupsd.conf", files = root_ + "/cups-files.conf";
        std::vector<char*> args = {const_cast<char*>("/usr/sbin/cupsd"),
                                   const_cast<char*>("-f"),
                                   const_cast<char*>("-c"),
                                   const_cast<char*>(conf.c_str()),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>(files.c_str()),
                                   nullptr};
        const std::string log = root_ + "/log/cupsd.out";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = 0;
            reason_ = "cupsd could not be started";
            return;
        }
        for (int i = 0; i < 1000 && !private_cupsd_detail::can_connect(port_); ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                reason_ = "cupsd ended at once (see its error log)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!private_cupsd_detail::can_connect(port_)) {
            reason_ = "cupsd does not answer on its port";
            return;
        }
        env_server_ = std::make_unique<ScopedEnv>("CUPS_SERVER", server());
        // No user's lpoptions (a default printer of the user's own) comes in.
        env_home_ = std::make_unique<ScopedEnv>("HOME", root_);
        ok_ = true;
    }
    ~PrivateCupsd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 500; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& root() const { return root_; }

    // A queue on `device_uri`; with a make and model, a small PPD (Letter, A4
    // and A0, 300 dpi) names it so, else the queue is raw. Answers success.
    // With `raw_only`, the PPD takes raw streams only (as a plotter's queue
    // does): the server refuses every other document format.
    bool add_queue(const std::string& name, const std::string& device_uri,
                   const std::string& make_and_model = {}, const std::string& info = {},
                   bool raw_only = false) {
        if (!ok_) return false;
        std::vector<std::string> argv = {"/usr/sbin/lpadmin", "-h", server(), "-p", name, "-E", "-v",
                                         device_uri};
        if (!make_and_model.empty()) {
            const std::string ppd = root_ + "/" + name + ".ppd";
            write_ppd(ppd, make_and_model);
            if (raw_only)
                std::ofstream(ppd, std::ios::app) << "*cupsFilter: \"application/vnd.cups-raw 0 -\"\n";
            argv.push_back("-P");
            argv.push_back(ppd);
        }
        if (!info.empty()) {
            argv.push_back("-D");
            argv.push_back(info);
        }
        return private_cupsd_detail::run(argv, root_ + "/log/lpadmin.out") == 0;
    }
    // The jobs this server was given, printed or not (-1 when it cannot say);
    // with `queues` (comma-separated), those of these queues only. Unlike a
    // listener's count, no other server's job can come into it.
    int job_count(const std::string& queues = {}) {
        if (!ok_) return -1;
        const std::string out = root_ + "/log/lpstat.out";
        std::filesystem::remove(out);
        std::vector<std::string> argv = {"/usr/bin/lpstat", "-h", server(), "-W", "all", "-o"};
        if (!queues.empty()) argv.push_back(queues);
        if (private_cupsd_detail::run(argv, out) != 0) return -1;
        std::ifstream in(out);
        int lines = 0;
        for (std::string line; std::getline(in, line);) lines += !line.empty();
        return lines;
    }
    // The queue stops accepting jobs (cupsreject): the server refuses them.
    bool reject(const std::string& name) {
        return ok_ && private_cupsd_detail::run({"/usr/sbin/cupsreject", "-h", server(), name},
                                                root_ + "/log/lpadmin.out") == 0;
    }
    bool set_default(const std::string& name) {
        return ok_ && private_cupsd_detail::run({"/usr/sbin/lpadmin", "-h", server(), "-d", name},
                                                root_ + "/log/lpadmin.out") == 0;
    }

private:
    static void write_ppd(const std::string& path, const std::string& model) {
        std::ofstream p(path);
        p << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: "
             "English\n"
          << "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n"
          << "*Product: \"(" << model << ")\"\n*ModelName: \"" << model << "\"\n*ShortNickName: \"" << model
          << "\"\n*NickName: \"" << model << "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
          << "*ColorDevice: True\n*DefaultColorSpace: RGB\n*TTRasterizer: Type42\n"
          // No supply levels asked over SNMP: the socket backend would wait for them.
          << "*cupsSNMPSupplies: False\n"
          << "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
          << "*DefaultPageSize: A4\n*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
          << "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
          << "*PageSize A0/A0: \"<</PageSize[2384 3370]>>setpagedevice\"\n*CloseUI: *PageSize\n"
          << "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: "
             "A4\n"
          << "*PageRegion Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
          << "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
          << "*PageRegion A0/A0: \"<</PageSize[2384 3370]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
          << "*DefaultImageableArea: A4\n*ImageableArea Letter: \"18 36 594 756\"\n"
          << "*ImageableArea A4: \"18 36 577 806\"\n*ImageableArea A0: \"18 36 2366 3334\"\n"
          << "*DefaultPaperDimension: A4\n*PaperDimension Letter: \"612 792\"\n*PaperDimension A4: \"595 "
             "842\"\n"
          << "*PaperDimension A0: \"2384 3370\"\n"
          << "*OpenUI *Resolution/Resolution: PickOne\n*OrderDependency: 10 AnySetup *Resolution\n"
          << "*DefaultResolution: 300dpi\n*Resolution 300dpi/300 DPI: \"<</HWResolution[300 "
             "300]>>setpagedevice\"\n"
          << "*CloseUI: *Resolution\n";
    }

    TestDir dir_;
    std::string root_;
    std::string reason_;
    int port_ = 0;
    pid_t pid_ = 0;
    bool ok_ = false;
    std::unique_ptr<ScopedEnv> env_server_, env_home_;
};
