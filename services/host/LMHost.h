#pragma once
#include <poll.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LMHostModuleTable.h"
#include "LMHostTimer.h"
#include "platform/log/EvLMDebug.h"
#include "platform/log/EvLogRateLimiter.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/CKqNetworkListener.h"

// The host process of one instance: accepts remote-module sessions on the instance's port, checks
// each peer's handshake and runs the named module's entry on a thread per session.
//
// Connections wait for their hello without a thread of their own: the thread that calls run()
// accepts and polls every pending connection at once, and runs the handshake itself only once the
// whole hello frame has arrived (so the handshake never waits on the peer). Only a peer that
// passed the handshake gets a thread. A thread per pending connection would let anyone who can
// open sockets make the host hold hundreds of threads and all its session slots without knowing
// the secret.
//
// Pending connections have a cap of their own. When it is reached the oldest pending connection
// (the oldest that has sent nothing at all, when there is one) is dropped to make room rather than
// the new one being refused: a flood of silent connections then only pushes out the flood's own
// older connections, while a good client, whose hello follows its connect at once, is past the
// handshake long before it would be the oldest. Refusing new ones instead would lock good clients
// out for as long as the flood is held open. For the same reason the hello time-out needs no
// shorter default: it bounds how long a lone silent connection holds a file, not whether others
// get in. A per-address cap, when set, drops the oldest pending connection of the same peer
// address, so that one noisy address cannot push out the connections of others.
//
// Refusals, drops and time-outs are logged through a rate limiter per cause, so that a flood
// leaves a few lines and a summary of the rest rather than a line per connection.
//
// Settings, section "Platform": nRemoteModulePort (required), sBindAddress, sSharedSecret
// (required). Section "Host": nHandshakeTimeout (seconds a connection has to send its whole hello,
// 10), nShutdownWaitSeconds (how long running calls may go on after a stop request, 30),
// nMaxSessions (sessions served at once after their hello; a hello beyond it is refused with a
// reason, 256), nMaxPendingHandshakes (connections waiting for their hello, 64),
// nMaxPendingPerAddress (of those, from one peer address; 0 = no cap of its own),
// nRepeatedLogLines and nRepeatedLogSeconds (log lines of one cause written per interval, 10 per
// 10 seconds).
//
// Timed jobs: the engine is loaded at open, and its alert pass (processLogMonitoringAlertRule) runs
// on a thread of its own at once and then every "nTimer_LogMonitoringAlertRule" minutes (section
// "QMachineMaint", 5), or every "nAlertPassSeconds" seconds of section "Host" when that is set (for
// tests and trials). The monitoring pass of live files (LMMonitorContentPass) runs on another
// thread every "nMonitorIntervalSeconds" seconds of section "Host" (10; fractions allowed). The
// jobs are stopped when the host stops, before the engine is unloaded: the monitoring pass is
// told to stop at its next record (LMMonitorStop) and then joined. The space check of this
// client's index engine (LMSpaceCheck with Platform/nClientId) runs on a third thread at start and
// then every "nSpaceCheckMinutes" of section "Host" (60), or every "nSpaceCheckSeconds" when that
// is set (tests and trials).
//
// Threads: the caller of run() accepts, waits for hellos, runs handshakes and reaps sessions; one
// thread per session runs its module's entry. The handshake asks the module table whether the
// named module can be served, so the first session of a module loads its library on that thread.
class LMHost {
public:
    static constexpr const char* kSection = "Host";

    LMHost() = default;
    ~LMHost();
    LMHost(const LMHost&) = delete;
    LMHost& operator=(const LMHost&) = delete;

    // Reads the settings and starts listening. 0 on success, else a message in `why`.
    int open(std::string& why);
    const std::string& address() const { return listener_.address(); }
    int port() const { return listener_.port(); }

    // Serves until stop flag becomes true, then shuts down: no new sessions, running calls get
    // the shutdown wait to finish, the rest are aborted. Returns the number of session threads
    // that could not be made to end; with any left, the object must not be destroyed (their
    // threads still use it) and the process should end without running destructors.
    int run(const volatile std::atomic<bool>& stop);

private:
    using Clock = std::chrono::steady_clock;

    struct Session {
        uint64_t id = 0;
        std::shared_ptr<CKqNetwork> connection;
        std::thread thread;
        std::atomic<bool> done{false};
        bool probe = false;
        KqRemoteModuleDescriptor module;
        std::string peer;
    };

    // A connection that has not yet sent its whole hello.
    struct Pending {
        std::shared_ptr<CKqNetwork> connection;
        int fd = -1;          // owned by connection; polled here
        std::string address; // the peer's address without its port
        Clock::time_point deadline;
    };

    void waitForEvents();
    void acceptPending();
    void admit(int fd);
    void dropOldest(const std::string& address, const char* why);
    void advancePending(const std::vector<pollfd>& polled);
    void expirePending();
    bool helloArrived(const Pending& p, short revents);
    void handshake(Pending& p);
    void startSession(std::shared_ptr<CKqNetwork> connection, bool probe, const KqRemoteModuleDescriptor& module,
                      const std::string& peer);
    void serve(Session& s);
    void reapFinished();
    size_t runningCount();
    void startTimedJobs();
    void startMonitoring();
    void startMaintenance();
    void stopTimedJobs();
    std::chrono::milliseconds hostInterval(const char* key, double fallback);
    int shutdown();
    static std::string resolveModule(const KqRemoteModuleDescriptor& module, void* self);

    EvLMDebug log_;
    EvLogRateLimiter repeated_;
    LMHostModuleTable modules_;
    CKqNetworkListener listener_;
    std::string secret_;
    int handshakeTimeout_ = 10;
    int shutdownWait_ = 30;
    size_t maxSessions_ = 256;
    size_t maxPending_ = 64;
    size_t maxPendingPerAddress_ = 0;
    uint64_t nextId_ = 1;
    std::vector<Pending> pending_; // oldest first; used by the run() thread only
    std::vector<pollfd> polled_;   // listener first, then pending_ in order
    std::mutex mu_;
    std::list<Session> sessions_;
    // Declared after modules_: the timed jobs run engine code and end before it is unloaded.
    LMHostTimer alertTimer_;
    LMHostTimer monitorTimer_;
    LMHostTimer maintenanceTimer_;
    void (*monitorStop_)() = nullptr;
};
