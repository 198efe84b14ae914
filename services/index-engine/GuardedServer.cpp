#include "GuardedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lmindexd {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stopping server is noticed by idle connections.
constexpr std::chrono::milliseconds kSlice{100};
// Request line and headers together; the library bounds each line but not their number.
constexpr size_t kMaxHeaderBytes = 1024 * 1024;
// Chunk sizes, extensions and trailers on top of a body's payload.
constexpr size_t kFramingRoom = 1024 * 1024;
// After a refused body the reply is sent and the connection is drained a little before it is
// closed: closing with unread input resets it, and the reset can destroy the reply in flight.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr size_t kLingerBytes = 16 * 1024 * 1024;

std::string addressText(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return text;
}

std::string peerAddress(int fd, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        port = 0;
        return "";
    }
    return addressText(a, port);
}

// One connection's socket, read through a small buffer (the library reads request lines byte by
// byte). Reads have the deadline of the part of the request being read (headers, then body);
// writes the deadline of the reply, which starts with its first byte.
class DeadlineStream final : public httplib::Stream {
public:
    enum class Phase { Headers, Body };

    DeadlineStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

    // A new request may come: its request line and headers are due by the header deadline.
    void expectRequest() {
        phase_ = Phase::Headers;
        readDeadline_ = Clock::now() + limits_.headerTimeout;
        received_ = 0;
        overLimit_ = false;
        replying_ = false;
    }
    void headersRead() {
        phase_ = Phase::Body;
        readDeadline_ = Clock::now() + limits_.bodyTimeout;
        received_ = 0;
        // A "100 Continue" may have been written already; the reply proper has its own time.
        replying_ = false;
    }
    bool overLimit() const { return overLimit_; }

    // Discards input for a short while so that the peer can read the reply before the close.
    void linger() {
        ::shutdown(fd_, SHUT_WR);
        readDeadline_ = Clock::now() + kLingerTime;
        for (size_t drained = 0; drained < kLingerBytes && waitFor(POLLIN, readDeadline_);) {
            const ssize_t n = retry([&] { return ::recv(fd_, buf_, sizeof buf_, 0); });
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    }
    // Waits for the first byte of a request, at most `idle` and never past the header deadline;
    // false when none comes or the server stops.
    bool awaitRequest(std::chrono::milliseconds idle, const std::atomic<socket_t>& listener) const {
        if (pos_ < len_) return true;
        const auto until = std::min(readDeadline_, Clock::now() + idle);
        while (listener != INVALID_SOCKET) {
            const auto now = Clock::now();
            if (now >= until) return false;
            const auto slice = std::min<Clock::duration>(until - now, kSlice);
            const int r = pollFor(POLLIN, slice);
            if (r != 0) return r > 0;
        }
        return false;
    }

    bool is_readable() const override { return pos_ < len_ || waitFor(POLLIN, readDeadline_); }
    bool is_writable() const override {
        return waitFor(POLLOUT, replying_ ? writeDeadline_ : Clock::now() + limits_.sendTimeout);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= len_) {
            if (!withinBudget() || !waitFor(POLLIN, readDeadline_)) return -1;
            const ssize_t n = retry([&] { return ::recv(fd_, buf_, sizeof buf_, 0); });
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<size_t>(n);
            received_ += len_;
        }
        const size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buf_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!replying_) {
            replying_ = true;
            writeDeadline_ = Clock::now() + limits_.sendTimeout;
        }
        if (!waitFor(POLLOUT, writeDeadline_)) return -1;
        return retry([&] { return ::send(fd_, ptr, size, MSG_NOSIGNAL); });
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peerAddress(fd_, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = 0;
        ip.clear();
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = addressText(a, port);
    }
    socket_t socket() const override { return fd_; }

private:
    template <class F>
    static ssize_t retry(F io) {
        ssize_t n;
        do {
            n = io();
        } while (n < 0 && errno == EINTR);
        return n;
    }

    bool withinBudget() {
        if (phase_ == Phase::Headers) return received_ <= kMaxHeaderBytes;
        if (phase_ == Phase::Body && received_ > limits_.maxBodyBytes + kFramingRoom) {
            overLimit_ = true;
            return false;
        }
        return true;
    }

    // 1 ready (or failed: the next call reports it), 0 nothing within `wait`, -1 error.
    int pollFor(short events, Clock::duration wait) const {
        pollfd p{fd_, events, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 0)));
        if (r < 0) return errno == EINTR ? 0 : -1;
        return r;
    }

    // Ready before the deadline.
    bool waitFor(short events, Clock::time_point deadline) const {
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline) return false;
            const int r = pollFor(events, deadline - now);
            if (r != 0) return r > 0;
        }
    }

    int fd_;
    const ConnectionLimits& limits_;
    Phase phase_ = Phase::Headers;
    Clock::time_point readDeadline_ = Clock::now();
    Clock::time_point writeDeadline_ = Clock::now();
    bool replying_ = false;
    size_t received_ = 0;  // bytes taken from the socket in this phase
    bool overLimit_ = false;
    char buf_[16 * 1024];
    size_t pos_ = 0, len_ = 0;
};

// The pre-routing handler runs on the worker thread that drives the connection, right after the
// headers are read; this is how it finds that connection's stream.
thread_local DeadlineStream* tCurrent = nullptr;

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits) : limits_(limits) {
    const size_t workers = std::max<size_t>(limits_.workers, 1);
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // A reply leaves in more than one write (headers, then body); with Nagle's algorithm the second
    // waits for the client's delayed acknowledgement, about 40 ms on every kept-alive request.
    set_tcp_nodelay(true);
    set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        if (tCurrent) tCurrent->headersRead();
        return HandlerResponse::Unhandled;
    });
}

bool GuardedServer::widenBacklog() {
    // listen() again on a listening socket only changes its backlog.
    const socket_t listener = svr_sock_;
    return listener != INVALID_SOCKET && ::listen(listener, SOMAXCONN) == 0;
}

bool GuardedServer::bodyLimitHit() { return tCurrent && tCurrent->overLimit(); }

bool GuardedServer::admit(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t& n = perClient_[peer];
    if (n >= limits_.maxPerClient) {
        if (n == 0) perClient_.erase(peer);
        return false;
    }
    ++n;
    return true;
}

void GuardedServer::release(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = perClient_.find(peer);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

// Replaces the library's loop over the requests of one connection (same keep-alive rules: at
// most keep_alive_max_count_ requests, an idle wait of keep_alive_timeout_sec_ between them).
bool GuardedServer::process_and_close_socket(socket_t sock) {
    int port = 0;
    const std::string peer = peerAddress(sock, port);
    if (!admit(peer)) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    bool ok = false;
    {
        DeadlineStream strm(sock, limits_);
        tCurrent = &strm;
        const std::chrono::milliseconds idle = std::chrono::seconds(keep_alive_timeout_sec_);
        for (size_t left = keep_alive_max_count_; left > 0; --left) {
            strm.expectRequest();
            if (!strm.awaitRequest(idle, svr_sock_)) break;
            bool closed = false;
            ok = process_request(strm, left == 1, closed, nullptr);
            if (strm.overLimit()) {
                // The rest of the body is still coming: it must not be read as requests.
                strm.linger();
                break;
            }
            if (!ok || closed) break;
        }
        tCurrent = nullptr;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    release(peer);
    return ok;
}

}
