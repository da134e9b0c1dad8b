// A small HTTP server for tests: listens on 127.0.0.1 at a port the kernel
// picks, answers GET requests from a fixed table on a thread of its own, and
// stops when it is destroyed. Each route answers with raw bytes (status line,
// headers and body as the test writes them) and may then stall (keep the
// connection open and send nothing), send without end, or drip a byte at a
// time, until the server stops or the client goes; an endless body ends by
// itself after 256 MiB and a drip after 30 seconds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    struct Route {
        std::string response;  // sent as it stands
        bool stall = false;    // after the response, send nothing and keep the connection
        bool endless = false;  // after the response, send 64 KiB blocks of 'x' without end
        int drip_ms = 0;       // after the response, send one 'x' every drip_ms milliseconds
    };
    // A 200 response without a length whose body never ends, or drips.
    static Route endless_response() {
        return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, true, 0};
    }
    static Route drip_response(int ms) {
        return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, false, ms};
    }

    explicit TestHttpServer(std::map<std::string, Route> routes) : routes_(std::move(routes)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 8) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~TestHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The paths requested so far, in order.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A whole response with a body.
    static Route ok_response(const std::string& body, const std::string& type = "application/octet-stream") {
        return {"HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                false};
    }
    static Route status_response(int status, const std::string& reason) {
        return {"HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                false};
    }
    static Route redirect(const std::string& location) {
        return {"HTTP/1.1 302 Found\r\nLocation: " + location +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                false};
    }

private:
    // Waits up to `ms` for the descriptor to be readable; false when stopping.
    bool wait_readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void serve() {
        while (!stop_) {
            if (!wait_readable(listen_fd_, 50)) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            ::close(fd);
        }
    }

    void handle(int fd) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stop_) {
            if (!wait_readable(fd, 50)) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
        // "GET /path HTTP/1.1"
        const std::size_t sp1 = request.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) return;
        const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(path);
        }
        const auto it = routes_.find(path);
        const Route route = it != routes_.end() ? it->second : status_response(404, "Not Found");
        std::size_t sent = 0;
        while (sent < route.response.size()) {
            const ssize_t n =
                ::send(fd, route.response.data() + sent, route.response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        if (route.endless) {
            const std::string block(64 * 1024, 'x');
            std::size_t total = 0;
            while (!stop_ && total < (std::size_t{256} << 20)) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                if (n <= 0) return;
                total += static_cast<std::size_t>(n);
            }
            return;
        }
        if (route.drip_ms > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!stop_ && std::chrono::steady_clock::now() < end) {
                if (wait_readable(fd, route.drip_ms) && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
                if (::send(fd, "x", 1, MSG_NOSIGNAL) <= 0) return;
            }
            return;
        }
        if (!route.stall) return;
        // Keep the connection open, silent, until the client goes or the
        // server stops.
        while (!stop_) {
            if (wait_readable(fd, 50) && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }

    std::map<std::string, Route> routes_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};
