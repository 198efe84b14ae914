#pragma once
// The HTTP server of the index engine, made so that slow, idle or greedy clients cannot hold up
// the others: every phase of a request has a total deadline (not just a time-out per read), the
// pool has enough workers, and one client address may hold only so many connections at a time.
//
// cpp-httplib gives no hook per connection, but it hands each accepted socket to the virtual
// process_and_close_socket() on a worker thread. This class overrides it and drives the
// connection itself through the protected process_request(), reading and writing through its
// own stream that enforces the deadlines. No private member of the library is touched, so no
// access trick is needed and the library's own socket loop is simply not used.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace lmindexd {

struct ConnectionLimits {
    // Request line and headers, counted from the moment the connection waits for a request (its
    // accept, or the end of the previous reply on a kept-alive connection).
    std::chrono::milliseconds headerTimeout{10000};
    // The whole body, counted from the end of the headers.
    std::chrono::milliseconds bodyTimeout{120000};
    // The whole reply, counted from its first byte.
    std::chrono::milliseconds sendTimeout{120000};
    // Threads serving connections.
    size_t workers = 64;
    // Connections one client address may have open at a time; more are closed at once.
    size_t maxPerClient = 32;
    // Bytes of one request body as they arrive on the wire, whatever its transfer encoding (the
    // library checks only a declared Content-Length; a chunked body or one read to the end of
    // the connection would grow without bound). Chunk framing gets a little room on top.
    size_t maxBodyBytes = 64u * 1024u * 1024u;
};

class GuardedServer : public httplib::Server {
public:
    // Installs the pre-routing handler (it starts the body deadline); users must not replace it.
    explicit GuardedServer(const ConnectionLimits& limits);
    const ConnectionLimits& limits() const { return limits_; }
    // After a bind: the library listens with a backlog of 5, so a burst of connections (a flood,
    // or just many clients at once) fills the queue and further ones wait for SYN retransmits.
    bool widenBacklog();
    // In the error handler: whether the current request failed because its body passed the
    // limit while it streamed (the library then reports a plain 400).
    static bool bodyLimitHit();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool admit(const std::string& peer);
    void release(const std::string& peer);

    ConnectionLimits limits_;
    std::mutex mu_;
    std::map<std::string, size_t> perClient_;
};

}
