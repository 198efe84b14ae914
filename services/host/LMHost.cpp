#include "LMHost.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/registry/KQPlatformInfo.h"
#include "platform/threads/KqThread.h"

namespace {

long long numberOr(const KQPlatformInfo& info, const char* section, const char* key, long long fallback) {
    long long v = 0;
    return info.getNumber(section, key, v) && v > 0 ? v : fallback;
}

constexpr size_t kFrameHead = 4;
// The handshake starts only once the whole hello is buffered, so it reads without waiting and
// writes one short answer to an empty socket buffer; this bounds it should the peer stall anyway.
constexpr int kBufferedHandshakeSeconds = 2;
// Accepts per round of the loop, so that a burst of connects cannot starve the pending hellos.
constexpr int kAcceptsPerRound = 64;
constexpr int kMaxWaitMs = 200;

// poll() reports a pending connection readable only once this many bytes are buffered, so that a
// peer trickling its hello does not wake the loop for every segment.
void setReceiveLowWater(int fd, size_t bytes) {
    int v = static_cast<int>(bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof v);
}

std::string addressOf(const std::string& mangled) {
    std::string host, why;
    int port = 0;
    if (CKqNetwork::DemangleHostNameToComps(mangled, host, port, 0, why).IsError()) return mangled;
    return host;
}

struct HandshakeContext {
    LMHost* host;
    bool full = false; // refused because every session slot is taken
};

} // namespace

LMHost::~LMHost() {
    listener_.close();
    stopTimedJobs();
    pending_.clear();
    for (Session& s : sessions_) {
        s.connection->Abort();
        if (s.thread.joinable()) s.thread.join();
    }
}

int LMHost::open(std::string& why) {
    KQPlatformInfo info;
    int port = 0;
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nRemoteModulePort", port) || port <= 0 || port > 65535) {
        why = "no valid nRemoteModulePort in section Platform";
        return 1;
    }
    if (!info.getString(KQPlatformInfo::kPlatformSection, "sSharedSecret", secret_) || secret_.empty()) {
        why = "no sSharedSecret in section Platform; run lmctl init first";
        return 1;
    }
    std::string bind;
    info.getString(KQPlatformInfo::kPlatformSection, "sBindAddress", bind);
    handshakeTimeout_ = static_cast<int>(numberOr(info, kSection, "nHandshakeTimeout", 10));
    shutdownWait_ = static_cast<int>(numberOr(info, kSection, "nShutdownWaitSeconds", 30));
    maxSessions_ = static_cast<size_t>(numberOr(info, kSection, "nMaxSessions", 256));
    maxPending_ = static_cast<size_t>(numberOr(info, kSection, "nMaxPendingHandshakes", 64));
    maxPendingPerAddress_ = static_cast<size_t>(numberOr(info, kSection, "nMaxPendingPerAddress", 0));
    repeated_.configure(static_cast<size_t>(numberOr(info, kSection, "nRepeatedLogLines", 10)),
                        std::chrono::seconds(numberOr(info, kSection, "nRepeatedLogSeconds", 10)));
    modules_.loadFromRegistry();
    CZuError e = listener_.listen(bind.empty() ? "127.0.0.1" : bind, port);
    if (e.IsError()) {
        why = e.AsString();
        return 1;
    }
    startTimedJobs();
    return 0;
}

void LMHost::startTimedJobs() {
    startMonitoring();
    startMaintenance();
    std::string why;
    auto pass = reinterpret_cast<void (*)()>(modules_.engineFunction("processLogMonitoringAlertRule", why));
    if (!pass) {
        log_.Error("LMHost::startTimedJobs", "no alert passes: %s", why.c_str());
        return;
    }
    KQPlatformInfo info;
    long long seconds = 0;
    std::chrono::milliseconds interval;
    if (info.getNumber(kSection, "nAlertPassSeconds", seconds) && seconds > 0) {
        interval = std::chrono::seconds(seconds);
    } else {
        long long minutes = info.getNumberOrDefault("QMachineMaint", "nTimer_LogMonitoringAlertRule");
        // A year at most: a larger value is a mistake, not a wish to never run.
        interval = std::chrono::minutes(minutes > 0 ? std::min(minutes, 525600LL) : 5);
    }
    alertTimer_.start("alert pass", interval, pass);
}

// Seconds of section "Host", fractions allowed; `fallback` when unset or not a positive number.
std::chrono::milliseconds LMHost::hostInterval(const char* key, double fallback) {
    double seconds = fallback;
    const int found = KQPlatformInfo().getSeconds(kSection, key, seconds);
    if (found < 0 || (found > 0 && seconds <= 0)) {
        log_.Error("LMHost::startTimedJobs", "%s/%s is not a number of seconds above 0 and up to a day; %g is used",
                   kSection, key, fallback);
        seconds = fallback;
    }
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(seconds * 1000)));
}

void LMHost::startMonitoring() {
    std::string why;
    auto pass = reinterpret_cast<void (*)()>(modules_.engineFunction("LMMonitorContentPass", why));
    monitorStop_ = reinterpret_cast<void (*)()>(modules_.engineFunction("LMMonitorStop", why));
    if (!pass || !monitorStop_) {
        log_.Error("LMHost::startTimedJobs", "no monitoring of live files: %s", why.c_str());
        monitorStop_ = nullptr;
        return;
    }
    monitorTimer_.start("monitoring pass", hostInterval("nMonitorIntervalSeconds", 10), pass);
}

// The space check of this client's index engine: every "nSpaceCheckMinutes" (60), or every
// "nSpaceCheckSeconds" when that is set (tests and trials).
void LMHost::startMaintenance() {
    std::string why;
    auto check = reinterpret_cast<void (*)(unsigned long)>(modules_.engineFunction("LMSpaceCheck", why));
    if (!check) {
        log_.Error("LMHost::startTimedJobs", "no space checks: %s", why.c_str());
        return;
    }
    KQPlatformInfo info;
    long long clientId = 0;
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0) {
        log_.Error("LMHost::startTimedJobs", "no space checks: Platform/nClientId is not set");
        return;
    }
    long long seconds = 0, minutes = 0;
    std::chrono::milliseconds interval = std::chrono::minutes(60);
    if (info.getNumber(kSection, "nSpaceCheckSeconds", seconds) && seconds > 0)
        interval = std::chrono::seconds(std::min(seconds, 86400LL));
    else if (info.getNumber(kSection, "nSpaceCheckMinutes", minutes) && minutes > 0)
        interval = std::chrono::minutes(std::min(minutes, 525600LL));
    const auto id = static_cast<unsigned long>(clientId);
    maintenanceTimer_.start("space check", interval, [check, id] { check(id); });
}

void LMHost::stopTimedJobs() {
    // A pass stops at its next record; the timer then joins it.
    if (monitorStop_) monitorStop_();
    monitorTimer_.stop();
    maintenanceTimer_.stop();
    alertTimer_.stop();
}

int LMHost::run(const volatile std::atomic<bool>& stop) {
    log_.DebugLvl("LMHost::run", 0, "serving remote modules on %s",
                  CKqNetwork::MangleHostName(address(), port()).c_str());
    while (!stop) {
        waitForEvents();
        // Pending connections first: polled_ describes pending_ as it was before this round's
        // accepts add to it and drop from it.
        advancePending(polled_);
        if (polled_[0].revents != 0) acceptPending();
        expirePending();
        reapFinished();
        repeated_.flush();
    }
    return shutdown();
}

void LMHost::waitForEvents() {
    polled_.clear();
    polled_.push_back({listener_.fd(), POLLIN, 0});
    auto now = Clock::now();
    auto wait = std::chrono::milliseconds(kMaxWaitMs);
    for (const Pending& p : pending_) {
        polled_.push_back({p.fd, static_cast<short>(POLLIN | POLLRDHUP), 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now);
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    if (::poll(polled_.data(), polled_.size(), static_cast<int>(wait.count())) < 0)
        for (pollfd& p : polled_) p.revents = 0; // EINTR: nothing is known, look again next round
}

void LMHost::acceptPending() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        CZuError err;
        int fd = listener_.accept(0, err);
        if (fd >= 0) {
            admit(fd);
            continue;
        }
        if (err.IsError()) {
            repeated_.Error("accept failed", "LMHost::run", "accept failed: %s", err.AsString().c_str());
            // Out of files, most likely: the listener stays readable, so pause rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
}

void LMHost::admit(int fd) {
    auto connection = std::make_shared<CKqNetwork>(fd);
    std::string address = addressOf(connection->peerName());
    setReceiveLowWater(fd, kFrameHead);
    size_t fromAddress = 0;
    if (maxPendingPerAddress_ > 0)
        fromAddress = static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(),
                                                        [&](const Pending& p) { return p.address == address; }));
    if (maxPendingPerAddress_ > 0 && fromAddress >= maxPendingPerAddress_)
        dropOldest(address, " from this address");
    else if (pending_.size() >= maxPending_)
        dropOldest({}, "");
    pending_.push_back({connection, fd, address, Clock::now() + std::chrono::seconds(handshakeTimeout_)});
}

void LMHost::dropOldest(const std::string& address, const char* scope) {
    auto candidate = [&](const Pending& p) { return address.empty() || p.address == address; };
    // A connection whose hello has begun to arrive may be a good client accepted in the same burst
    // as the flood; the oldest silent one goes first.
    auto silent = [&](const Pending& p) {
        int buffered = 0;
        return candidate(p) && ::ioctl(p.fd, FIONREAD, &buffered) == 0 && buffered == 0;
    };
    auto it = std::find_if(pending_.begin(), pending_.end(), silent);
    if (it == pending_.end()) it = std::find_if(pending_.begin(), pending_.end(), candidate);
    if (it == pending_.end()) return;
    size_t waiting = address.empty() ? pending_.size() : maxPendingPerAddress_;
    repeated_.Error("pending full", "LMHost::admit",
                    "connection from %s closed: %zu connections%s wait for their hello already; the oldest "
                    "makes room",
                    it->connection->peerName().c_str(), waiting, scope);
    pending_.erase(it);
}

void LMHost::advancePending(const std::vector<pollfd>& polled) {
    std::vector<Pending> waiting;
    waiting.reserve(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
        short revents = i + 1 < polled.size() ? polled[i + 1].revents : 0;
        if (revents != 0 && helloArrived(pending_[i], revents)) handshake(pending_[i]);
        else waiting.push_back(std::move(pending_[i]));
    }
    pending_.swap(waiting);
}

bool LMHost::helloArrived(const Pending& p, short revents) {
    // The peer closed, reset or broke the connection: the handshake reads what there is and
    // reports why it is not a session.
    if (revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
    int buffered = 0;
    unsigned char head[kFrameHead];
    if (::ioctl(p.fd, FIONREAD, &buffered) != 0) return true;
    if (buffered < static_cast<int>(kFrameHead)) return false;
    if (::recv(p.fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof head)) return true;
    uint32_t length = 0;
    std::memcpy(&length, head, sizeof head);
    length = ntohl(length);
    if (length > CKqNetwork::kHelloFrameLimit) return true; // refused by the handshake without reading on
    size_t whole = kFrameHead + length;
    if (static_cast<size_t>(buffered) >= whole) return true;
    setReceiveLowWater(p.fd, whole);
    return false;
}

std::string LMHost::resolveModule(const KqRemoteModuleDescriptor& module, void* context) {
    auto& ctx = *static_cast<HandshakeContext*>(context);
    size_t open = ctx.host->runningCount();
    if (open >= ctx.host->maxSessions_) {
        ctx.full = true;
        return std::to_string(open) + " sessions are open already";
    }
    std::string why;
    if (!ctx.host->modules_.resolve(module, why)) return why;
    return {};
}

void LMHost::handshake(Pending& p) {
    CKqNetwork& c = *p.connection;
    // Sessions read frame by frame; a low-water mark left from the wait would stall them.
    setReceiveLowWater(p.fd, 1);
    KqRemoteModuleDescriptor module;
    std::string peer;
    bool probe = false;
    HandshakeContext ctx{this};
    CZuError e = c.AcceptHandshake(secret_, kBufferedHandshakeSeconds, module, peer, probe, &LMHost::resolveModule, &ctx);
    if (e.IsError()) {
        std::string cause = ctx.full ? "sessions full" : "refused " + std::to_string(e.GetErrorCode());
        repeated_.Error(cause.c_str(), "LMHost::handshake", "connection from %s refused: %s", c.peerName().c_str(),
                        e.AsString().c_str());
        return;
    }
    // A probe is not asked through the resolver; it takes a session slot for its disconnect.
    if (probe && runningCount() >= maxSessions_) {
        repeated_.Error("sessions full", "LMHost::handshake", "probe from %s closed: %zu sessions are open already",
                        c.peerName().c_str(), runningCount());
        return;
    }
    startSession(p.connection, probe, module, peer);
}

void LMHost::expirePending() {
    auto now = Clock::now();
    auto late = [&](const Pending& p) {
        if (p.deadline > now) return false;
        repeated_.Error("hello timed out", "LMHost::run", "connection from %s closed: no hello within %d seconds (timed out)",
                        p.connection->peerName().c_str(), handshakeTimeout_);
        return true;
    };
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), late), pending_.end());
}

void LMHost::startSession(std::shared_ptr<CKqNetwork> connection, bool probe, const KqRemoteModuleDescriptor& module,
                          const std::string& peer) {
    std::lock_guard<std::mutex> l(mu_);
    Session& s = sessions_.emplace_back();
    s.id = nextId_++;
    s.connection = std::move(connection);
    s.probe = probe;
    s.module = module;
    s.peer = peer;
    s.thread = std::thread([this, &s] { serve(s); });
}

void LMHost::serve(Session& s) {
    kqSetThreadName("lm-session");
    CKqNetwork& c = *s.connection;
    const auto id = static_cast<unsigned long long>(s.id);
    if (s.probe) {
        // A reachability probe: its only further frame is the disconnect.
        bool aborted = false;
        std::unique_ptr<CNMessageBase> m;
        if (!c.ReceiveXMLMessage(m, handshakeTimeout_, aborted).IsError() &&
            m->getTagID() == CKqNetwork::kDisconnectTag)
            c.ReplyDisconnect(handshakeTimeout_, aborted);
        log_.DebugLvl("LMHost::serve", 1, "session %llu: probe from %s", id, s.peer.c_str());
    } else {
        std::string why;
        // Resolved once already during the handshake; the table keeps what it loaded.
        if (KqRemoteModuleEntry entry = modules_.resolve(s.module, why)) {
            log_.DebugLvl("LMHost::serve", 0, "session %llu: client %s attached to %s/%s from %s", id, s.peer.c_str(),
                          s.module.moduleName, s.module.entryName, c.peerName().c_str());
            entry(&c, nullptr);
            log_.DebugLvl("LMHost::serve", 0, "session %llu: ended", id);
        } else {
            log_.Error("LMHost::serve", "session %llu: %s", id, why.c_str());
        }
    }
    c.Close();
    s.done = true;
}

void LMHost::reapFinished() {
    std::list<Session> finished;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), sessions_, it);
            it = next;
        }
    }
    for (Session& s : finished) s.thread.join();
}

size_t LMHost::runningCount() {
    std::lock_guard<std::mutex> l(mu_);
    return sessions_.size();
}

int LMHost::shutdown() {
    listener_.close();
    stopTimedJobs();
    if (!pending_.empty())
        log_.DebugLvl("LMHost::shutdown", 0, "closing %zu connections that sent no hello", pending_.size());
    pending_.clear();
    repeated_.flush(true);
    log_.DebugLvl("LMHost::shutdown", 0, "stopping: %zu sessions open, waiting up to %d seconds", runningCount(),
                  shutdownWait_);
    auto waitUntil = [this](std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            reapFinished();
            if (runningCount() == 0 || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(shutdownWait_));
    if (runningCount() > 0) {
        std::lock_guard<std::mutex> l(mu_);
        log_.Error("LMHost::shutdown", "aborting %zu sessions still open", sessions_.size());
        for (Session& s : sessions_) s.connection->Abort();
    }
    // An aborted session returns from its next network call; a module stuck elsewhere cannot be
    // waited for without end.
    waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    size_t stuck = runningCount();
    if (stuck > 0) log_.Error("LMHost::shutdown", "%zu sessions did not end", stuck);
    return static_cast<int>(stuck);
}
