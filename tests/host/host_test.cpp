/*
 * Starts the host binary as a child process with a registry written for each test, then drives it
 * over loopback through CKqNetwork sessions and hand-built TCP frames, checking the answers, the
 * host's log output and the counts of its open files and threads read from /proc. HostTest::SetUp
 * writes the registry (port, shared secret, frame limit, a Host section taken from hostSettings_,
 * and three remote module entries backed by the test echo library), starts the host and waits for
 * its listening line before any test body runs. Derived fixtures change hostSettings_ in their
 * constructors, which run before SetUp, to tighten handshake caps and log rate limits. Two tests
 * need no host: the log rate limiter is run against a fake clock, and the host's refusal to start
 * is checked with registries that lack required settings.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/network/SessionTestMessages.h"
#include "platform/log/EvLogRateLimiter.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/HandshakeMessages.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using steady_clock_point = std::chrono::steady_clock::time_point;

namespace {

// Written into the registry and into every hand-built hello; a hello is accepted only when its
// secret matches this value.
const char* kSecret = "host-test-secret";
// Both descriptors name the same module; the registry maps each entry name to its own symbol in
// the echo library.
const KqRemoteModuleDescriptor kEcho("sTestEcho", "sTestEchoEntry");
const KqRemoteModuleDescriptor kSlowEcho("sTestEcho", "sTestSlowEchoEntry");

std::string echoModulePath() { return std::string(LM_BINARY_DIR) + "/lib/liblm_test_echo_module.so"; }

// Counts the names in `dir` that do not start with a dot, so "." and ".." are skipped; an
// unreadable directory counts as 0. Used on /proc/<pid>/fd and /proc/<pid>/task to count the
// host's open files and threads.
size_t countEntries(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = lmtest::freeLoopbackPort();
        // sMissing points at a symbol the echo library does not export, so attaching to it must be
        // refused rather than crash the host.
        std::string reg = "[Platform]\nsInstanceName = HostTest\nsSharedSecret = " + std::string(kSecret) +
                          "\nnRemoteModulePort = " + std::to_string(port_) +
                          "\nnMaxFrameBytes = 1048576\n"
                          "[Host]\n" + hostSettings_ +
                          "[RemoteModules]\n"
                          "sTestEcho/sTestEchoEntry.library = " + echoModulePath() + "\n"
                          "sTestEcho/sTestEchoEntry.symbol = LMTestEchoEntry\n"
                          "sTestEcho/sTestSlowEchoEntry.library = " + echoModulePath() + "\n"
                          "sTestEcho/sTestSlowEchoEntry.symbol = LMTestSlowEchoEntry\n"
                          "sTestEcho/sMissing.library = " + echoModulePath() + "\n"
                          "sTestEcho/sMissing.symbol = LMNoSuchEntry\n";
        lmtest::writeFile(registry(), reg);
        // Points this test process at the same registry file the host reads.
        KQPlatformInfo::useRegistryFile(registry());
        ASSERT_TRUE(host_.start({LM_HOST_BIN, "--registry", registry()}));
        std::string line = host_.waitForLine("listening on", 10s);
        // Comparing the whole line proves the host took its port from this registry, not from a
        // default.
        ASSERT_EQ("listening on 127.0.0.1:" + std::to_string(port_), line) << host_.output();
        // Sessions reach the host through this name, built from its address and port.
        mangled_ = CKqNetwork::MangleHostName("127.0.0.1", port_);
    }

    std::string registry() const { return dir_.file("registry.ini"); }
    // Section Host of the registry; fixtures of their own set it in their constructor.
    std::string hostSettings_ = "nHandshakeTimeout = 1\nnShutdownWaitSeconds = 2\n";
    std::string proc(const char* what) const { return "/proc/" + std::to_string(host_.pid()) + "/" + what; }

    // Sends `n` messages and checks that each comes back unchanged.
    static void exchange(CKqNetwork& c, int n, const std::string& tag) {
        for (int i = 0; i < n; ++i) {
            LMTest::SessionEcho m;
            m.set_seq(i);
            m.set_body(tag + std::to_string(i));
            bool aborted = false;
            ASSERT_FALSE(c.SendXMLMessage(m, 0, 10, aborted).IsError());
            std::unique_ptr<CNMessageBase> got;
            CZuError e = c.ReceiveXMLMessage(got, 10, aborted);
            ASSERT_FALSE(e.IsError()) << e.AsString();
            // A null result means the host answered with some other message type.
            auto* echo = got->as<LMTest::SessionEcho>();
            ASSERT_NE(nullptr, echo);
            EXPECT_EQ(i, echo->seq());
            EXPECT_EQ(m.body(), echo->body());
        }
    }

    // A plain TCP connection to the host, from `source` (of 127.0.0.0/8) when given.
    int rawConnect(const char* source = nullptr) const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from)) << source;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    // A 4-byte big-endian length followed by the payload. The declared length may differ from the
    // payload, so that a frame can claim more than is sent: frame("", 1u << 30) announces a
    // gigabyte and sends no body.
    static std::string frame(const std::string& payload, uint32_t declared) {
        uint32_t be = htonl(declared);
        return std::string(reinterpret_cast<const char*>(&be), 4) + payload;
    }
    static std::string helloFrame(const KqRemoteModuleDescriptor& module, const std::string& client) {
        KqSession::Hello h;
        h.set_moduleName(module.moduleName);
        h.set_entryName(module.entryName);
        h.set_clientName(client);
        h.set_secret(kSecret);
        h.set_protocolVersion(CKqNetwork::kProtocolVersion);
        std::string text;
        EXPECT_EQ(0, h.serialize(text));
        return frame(text, static_cast<uint32_t>(text.size()));
    }
    // The result of the host's answer to a hello sent on a raw connection; -1 when none came.
    static int64_t answerTo(int fd, const std::string& hello) {
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) return -1;
        auto readExactly = [fd](std::string& into, size_t n) {
            into.resize(n);
            for (size_t got = 0; got < n;) {
                ssize_t r = ::recv(fd, into.data() + got, n - got, 0);
                if (r <= 0) return false;
                got += static_cast<size_t>(r);
            }
            return true;
        };
        std::string head, body;
        if (!readExactly(head, 4)) return -1;
        uint32_t len = 0;
        std::memcpy(&len, head.data(), 4);
        if (ntohl(len) > 65536 || !readExactly(body, ntohl(len))) return -1;
        std::unique_ptr<CNMessageBase> m = XMLDecoder::decode(body);
        auto* accept = m ? m->as<KqSession::Accept>() : nullptr;
        return accept ? accept->result() : -1;
    }
    // Whether the host closed the raw connection (reads until EOF, skipping any answer frame).
    static bool closedByHost(int fd) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

    // The host's open files and threads when idle, after one whole session, so that whatever the
    // runtime starts lazily is counted.
    void measureIdle(size_t& fds, size_t& threads) {
        bool aborted = false;
        {
            CKqNetwork warm;
            ASSERT_FALSE(warm.Attach_RemoteDLL(mangled_, kEcho, "warm", 120, aborted).IsError());
            exchange(warm, 1, "warm");
            ASSERT_FALSE(warm.Disconnect(120, aborted).IsError());
        }
        // Taking the minimum of 20 samples 50 ms apart keeps a thread or file that exists only
        // briefly from raising the baseline.
        fds = SIZE_MAX;
        threads = SIZE_MAX;
        for (int i = 0; i < 20; ++i) {
            fds = std::min(fds, countEntries(proc("fd")));
            threads = std::min(threads, countEntries(proc("task")));
            std::this_thread::sleep_for(50ms);
        }
    }

    // Waits until the host's open files and threads fall back to what they were.
    void expectBackTo(size_t fds, size_t threads) {
        // Polls for up to 10 seconds, since the host releases a session's thread and socket some
        // time after the peer is gone.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline &&
               (countEntries(proc("fd")) > fds || countEntries(proc("task")) > threads))
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(fds, countEntries(proc("fd")));
        EXPECT_EQ(threads, countEntries(proc("task")));
    }

    lmtest::TempDir dir_{"lmhost"};
    lmtest::ChildProcess host_;
    int port_ = 0;
    std::string mangled_;
};

TEST_F(HostTest, ServesTwoClientsAtOnce) {
    std::atomic<int> done{0};
    // An ASSERT failure returns from this lambda before the increment, so done reaches 2 only when
    // both clients finished all 200 exchanges.
    auto client = [&](const std::string& name) {
        CKqNetwork c;
        bool aborted = false;
        CZuError e = c.Attach_RemoteDLL(mangled_, kEcho, name.c_str(), 120, aborted);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        exchange(c, 200, name);
        ASSERT_FALSE(c.Disconnect(120, aborted).IsError());
        ++done;
    };
    std::thread a(client, "clientA"), b(client, "clientB");
    a.join();
    b.join();
    EXPECT_EQ(2, done.load());
    // Waiting for a line that never comes serves as a 300 ms pause.
    host_.waitForLine("no such line", 300ms); // lets the host's log catch up
    EXPECT_NE(std::string::npos, host_.output().find("client clientA attached to sTestEcho/sTestEchoEntry"));
    EXPECT_NE(std::string::npos, host_.output().find("client clientB attached to sTestEcho/sTestEchoEntry"));

    CKqNetwork probe;
    bool aborted = false;
    // A plain port attach, without a module descriptor, must also be served by the host.
    EXPECT_FALSE(probe.Attach_RemotePort("127.0.0.1", port_, "prober", 45, aborted).IsError());
    EXPECT_FALSE(probe.Disconnect(45, aborted).IsError());
}

// Every bad peer ends its own session with a log line; a session that was open before keeps
// working, and the host holds no more files or threads afterwards than before.
TEST_F(HostTest, BadPeersEndOnlyTheirOwnSessionAndLeakNothing) {
    bool aborted = false;
    size_t fds = SIZE_MAX, threads = SIZE_MAX;
    ASSERT_NO_FATAL_FAILURE(measureIdle(fds, threads));

    CKqNetwork good;
    ASSERT_FALSE(good.Attach_RemoteDLL(mangled_, kEcho, "steady", 120, aborted).IsError());
    exchange(good, 3, "before");

    KqSession::Hello wrong;
    wrong.set_moduleName(kEcho.moduleName);
    wrong.set_entryName(kEcho.entryName);
    // Everything but the secret matches a real hello, so the rejection can only come from the
    // secret check.
    wrong.set_secret("not the secret");
    std::string wrongText;
    ASSERT_EQ(0, wrong.serialize(wrongText));

    struct Raw {
        const char* name;
        std::string bytes;
        bool closeWrite;
        const char* logged;
    };
    // closeWrite half-closes the socket after sending, so the host sees end of input. The
    // truncated frame declares 500 bytes and sends only its 17, so the host hits that end in the
    // middle of a frame; silence sends nothing and relies on the one-second nHandshakeTimeout of
    // the default settings; the 1 GiB declaration is far over the registry's nMaxFrameBytes of
    // 1048576.
    const Raw raws[] = {
        {"garbage", frame("\x01\x02 not xml \xff", 11), true, "not a session hello"},
        {"wrong secret", frame(wrongText, static_cast<uint32_t>(wrongText.size())), false, "wrong shared secret"},
        {"hello over the limit", frame("", 1u << 30), false, "above the limit"},
        {"truncated frame", frame("<KqSession_Hello>", 500), true, "in the middle of a frame"},
        {"silence", "", false, "timed out"},
    };
    for (const Raw& r : raws) {
        SCOPED_TRACE(r.name);
        int fd = rawConnect();
        if (!r.bytes.empty()) {
            ASSERT_EQ(static_cast<ssize_t>(r.bytes.size()), ::send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL));
        }
        if (r.closeWrite) ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(closedByHost(fd));
        ::close(fd);
        EXPECT_FALSE(host_.waitForLine(r.logged, 5s).empty()) << host_.output();
    }

    struct Refused {
        KqRemoteModuleDescriptor module;
        const char* logged;
    };
    const Refused refused[] = {
        {KqRemoteModuleDescriptor("sNoSuchModule", "sNoEntry"), "no module serves sNoSuchModule/sNoEntry"},
        {KqRemoteModuleDescriptor("sTestEcho", "sMissing"), "symbol LMNoSuchEntry not found"},
    };
    for (const Refused& r : refused) {
        CKqNetwork c;
        CZuError e = c.Attach_RemoteDLL(mangled_, r.module, "lost", 120, aborted);
        // A refusal must reach the client as kRefused with the host's reason in the message, and
        // also appear in the host's log.
        EXPECT_EQ(CKqNetwork::kRefused, e.GetErrorCode());
        EXPECT_NE(std::string::npos, e.AsString().find(r.logged)) << e.AsString();
        EXPECT_FALSE(host_.waitForLine(r.logged, 5s).empty());
    }

    // A frame above the host's limit once the session is attached ends that session.
    {
        CKqNetwork big;
        ASSERT_FALSE(big.Attach_RemoteDLL(mangled_, kEcho, "big", 120, aborted).IsError());
        // The body is 2 MiB, twice the host's 1 MiB limit; the client's own limit is raised to 8
        // MiB so that it sends the message at all.
        big.setMaxFrameBytes(8u << 20);
        LMTest::SessionEcho m;
        m.set_body(std::string(2u << 20, 'x'));
        big.SendXMLMessage(m, 0, 10, aborted); // the host may close before it has read everything
        std::unique_ptr<CNMessageBase> got;
        EXPECT_TRUE(big.ReceiveXMLMessage(got, 10, aborted).IsError());
        EXPECT_FALSE(host_.waitForLine("above the limit", 5s).empty());
    }

    // The session attached before all the bad peers must still answer, and the host must return to
    // its idle counts.
    exchange(good, 3, "after");
    EXPECT_FALSE(good.Disconnect(120, aborted).IsError());
    expectBackTo(fds, threads);
}

TEST_F(HostTest, StopsOnSigtermLettingARunningCallFinish) {
    CKqNetwork c;
    bool aborted = false;
    ASSERT_FALSE(c.Attach_RemoteDLL(mangled_, kSlowEcho, "slow", 120, aborted).IsError());
    LMTest::SessionEcho m;
    m.set_body("in flight");
    ASSERT_FALSE(c.SendXMLMessage(m, 0, 10, aborted).IsError());
    // The pause lets the message reach the slow entry before the signal, so the call is in flight
    // while the host stops.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(host_.signal(SIGTERM));

    std::unique_ptr<CNMessageBase> got;
    CZuError e = c.ReceiveXMLMessage(got, 10, aborted);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    EXPECT_EQ("in flight", got->as<LMTest::SessionEcho>()->body());

    // No new sessions once stopping.
    std::this_thread::sleep_for(300ms);
    CKqNetwork late;
    EXPECT_TRUE(late.Attach_RemoteDLL(mangled_, kEcho, "late", 5, aborted).IsError());

    // The idle session outlives the shutdown wait: the host aborts it and exits 0.
    int status = host_.wait(15s);
    ASSERT_TRUE(WIFEXITED(status)) << host_.output();
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, host_.output().find("aborting 1 sessions still open"));
    EXPECT_TRUE(c.ReceiveXMLMessage(got, 5, aborted).IsError());
}

// Two instances on one machine: the mangled names carry their ports, so each session reaches the
// host it names.
TEST_F(HostTest, MangledNamesReachSeveralHostsOnOneMachine) {
    const int otherPort = lmtest::freeLoopbackPort();
    std::string reg = lmtest::readFile(registry());
    // Both replacements keep the registry otherwise identical: "sInstanceName = HostTest" is 24
    // characters, and "HostTwo " keeps that length. The port text is 20 characters of key plus its
    // digits, e.g. 25 for port 40123.
    reg.replace(reg.find("sInstanceName = HostTest"), 24, "sInstanceName = HostTwo ");
    reg.replace(reg.find("nRemoteModulePort = " + std::to_string(port_)), 20 + std::to_string(port_).size(),
                "nRemoteModulePort = " + std::to_string(otherPort));
    lmtest::writeFile(dir_.file("second.ini"), reg);
    lmtest::ChildProcess second;
    ASSERT_TRUE(second.start({LM_HOST_BIN, "--registry", dir_.file("second.ini")}));
    ASSERT_FALSE(second.waitForLine("listening on 127.0.0.1:" + std::to_string(otherPort), 10s).empty());

    for (auto [name, mangled] : {std::pair<std::string, std::string>{"toFirst", mangled_},
                                 {"toSecond", CKqNetwork::MangleHostName("127.0.0.1", otherPort)}}) {
        CKqNetwork c;
        bool aborted = false;
        ASSERT_FALSE(c.Attach_RemoteDLL(mangled, kEcho, name.c_str(), 120, aborted).IsError()) << mangled;
        exchange(c, 2, name);
        EXPECT_FALSE(c.Disconnect(120, aborted).IsError());
    }
    EXPECT_FALSE(host_.waitForLine("client toFirst attached", 5s).empty());
    EXPECT_FALSE(second.waitForLine("client toSecond attached", 5s).empty());
    // Neither host's log may mention the client meant for the other, so each session reached only
    // the host its mangled name carries.
    EXPECT_EQ(std::string::npos, host_.output().find("toSecond"));
    EXPECT_EQ(std::string::npos, second.output().find("toFirst"));
}

// The engine's descriptor is known without configuration: the host loads liblogmonitoring.so,
// runs its dispatcher for the session, and the dispatcher answers the disconnect.
TEST_F(HostTest, EngineDescriptorLoadsTheEngineLibrary) {
    CKqNetwork c;
    bool aborted = false;
    // No registry entry names this descriptor; the attach succeeds only if the host knows it
    // without configuration.
    CZuError e = c.Attach_RemoteDLL(mangled_, KqRemoteModuleDescriptor::lmciUtil(), "engine user", 120, aborted);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    e = c.Disconnect(30, aborted);
    EXPECT_FALSE(e.IsError()) << e.AsString();
}

// Connections that never send their hello, more than every cap: held open for the whole test.
class HostFloodTest : public HostTest {
protected:
    HostFloodTest() {
        // A 60 second handshake timeout keeps silent connections pending for the whole test; at
        // most 16 may be pending per address, and each cause may log 5 lines per second.
        hostSettings_ = "nHandshakeTimeout = 60\nnShutdownWaitSeconds = 2\nnMaxPendingPerAddress = 16\n"
                        "nRepeatedLogLines = 5\nnRepeatedLogSeconds = 1\n";
    }
    void TearDown() override {
        for (int fd : idle_) ::close(fd);
    }
    void openIdle(size_t n, const char* source = nullptr) {
        for (size_t i = 0; i < n; ++i) idle_.push_back(rawConnect(source));
    }
    std::vector<int> idle_;
};

// A good client gets its session and its answers while a flood of silent connections is open; so
// do peers of another address that connected before the flood, and the flood leaves a few log
// lines and a summary rather than a line per connection.
TEST_F(HostFloodTest, GoodClientsAreServedWhileSilentConnectionsFloodTheHost) {
    std::vector<int> early = {rawConnect("127.0.0.2"), rawConnect("127.0.0.2")};
    openIdle(300);

    CKqNetwork good;
    bool aborted = false;
    CZuError e = good.Attach_RemoteDLL(mangled_, kEcho, "patient", 10, aborted);
    ASSERT_FALSE(e.IsError()) << e.AsString() << host_.output();
    exchange(good, 3, "flood");
    for (int fd : early) {
        EXPECT_EQ(0, answerTo(fd, helloFrame(kEcho, "early")));
        ::close(fd);
    }
    EXPECT_FALSE(good.Disconnect(10, aborted).IsError());

    for (int fd : idle_) ::close(fd);
    idle_.clear();
    EXPECT_FALSE(host_.waitForLine("similar lines suppressed", 5s).empty()) << host_.output();
    // Another pause, 1.5 seconds, for the closed flood's log lines and the rate limiter's summary
    // to be written.
    host_.waitForLine("no such line", 1500ms); // the closed flood's lines and their summary
    const std::string& log = host_.output();
    EXPECT_NE(std::string::npos, log.find("the oldest makes room"));
    // 300 silent connections must leave fewer than 60 lines in the whole log.
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << log;
}

class HostIdleTest : public HostTest {
protected:
    HostIdleTest() {
        // 100 silent connections against a cap of 32 pending handshakes: 68 are closed at once and
        // the rest after their two seconds.
        hostSettings_ = "nHandshakeTimeout = 2\nnShutdownWaitSeconds = 2\nnMaxPendingHandshakes = 32\n"
                        "nRepeatedLogLines = 5\nnRepeatedLogSeconds = 1\n";
    }
};

// Connections waiting for their hello hold no thread of the host; those beyond the cap are closed
// at once, the rest when their time is up, and the host holds nothing of them afterwards.
TEST_F(HostIdleTest, SilentConnectionsHoldNoThreadAndTimeOut) {
    size_t fds = SIZE_MAX, threads = SIZE_MAX;
    ASSERT_NO_FATAL_FAILURE(measureIdle(fds, threads));
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(rawConnect());

    // Sampling for half a second; the highest thread count must equal the idle baseline, so no
    // pending handshake got a thread.
    size_t mostThreads = 0;
    for (int i = 0; i < 10; ++i) {
        mostThreads = std::max(mostThreads, countEntries(proc("task")));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(threads, mostThreads);

    for (int fd : idle) {
        // The 2 second handshake timeout is shorter than rawConnect's 5 second receive timeout, so
        // every connection should be seen closed.
        EXPECT_TRUE(closedByHost(fd));
        ::close(fd);
    }
    EXPECT_FALSE(host_.waitForLine("timed out", 5s).empty()) << host_.output();
    EXPECT_NE(std::string::npos, host_.output().find("the oldest makes room"));
    expectBackTo(fds, threads);
}

// The fake clock the rate limiter reads through setClock; tests move it by hand.
steady_clock_point gNow;
steady_clock_point fakeNow() { return gNow; }

// Each cause has its own allowance per interval; what is held back is reported in one line at the
// level of its most urgent line, once the interval is over.
TEST(LogRateLimiter, WritesTheFirstLinesOfEachCauseAndSummarisesTheRest) {
    EvLogCapture capture;
    EvLogRateLimiter limiter(2, 10s);
    limiter.setClock(&fakeNow);
    gNow = steady_clock_point(1h);
    auto written = [&] {
        std::vector<std::string> texts;
        for (const EvLogLine& l : capture.lines()) texts.push_back(std::to_string(l.level) + " " + l.text);
        capture.clear();
        return texts;
    };
    using Lines = std::vector<std::string>;

    for (int i = 0; i < 5; ++i) limiter.DebugLvl("chatty", "op", 0, "line %d", i);
    limiter.Error("chatty", "op", "failure");
    limiter.Error("other", "op", "other failure");
    limiter.flush();
    EXPECT_EQ((Lines{"0 line 0", "0 line 1", "-1 other failure"}), written());

    gNow += 10s;
    limiter.flush();
    // The interval is over, so chatty's summary comes out, at the error's level -1 because that
    // was its most urgent held line.
    EXPECT_EQ((Lines{"-1 4 similar lines suppressed, the last: failure"}), written());

    limiter.DebugLvl("chatty", "op", 0, "line again");
    for (int i = 0; i < 3; ++i) limiter.DebugLvl("other", "op", 0, "other %d", i);
    // A new interval for both causes: chatty writes its line, other writes two lines and holds
    // "other 2".
    EXPECT_EQ((Lines{"0 line again", "0 other 0", "0 other 1"}), written());
    // The cause's next line after its interval brings the summary too, without a flush.
    gNow += 10s;
    limiter.DebugLvl("other", "op", 0, "other later");
    EXPECT_EQ((Lines{"0 1 similar lines suppressed, the last: other 2", "0 other later"}), written());
}

TEST(HostStart, RefusesToStartWithoutItsSettings) {
    lmtest::TempDir dir("lmhoststart");
    struct Case {
        const char* name;
        std::string registry;
        const char* message;
    };
    // For "no registry file" the path is never written, so the host starts with a registry that
    // does not exist.
    const Case cases[] = {
        {"no registry file", "", "not found"},
        {"no port", "[Platform]\nsSharedSecret = x\n", "nRemoteModulePort"},
        {"no secret", "[Platform]\nnRemoteModulePort = " + std::to_string(lmtest::freeLoopbackPort()) + "\n",
         "sSharedSecret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".ini");
        if (!c.registry.empty()) lmtest::writeFile(path, c.registry);
        lmtest::ChildProcess p;
        ASSERT_TRUE(p.start({LM_HOST_BIN, "--registry", path}));
        int status = p.wait(10s);
        ASSERT_TRUE(WIFEXITED(status));
        // Each case must end with a non-zero exit status and an output naming what is missing.
        EXPECT_NE(0, WEXITSTATUS(status));
        EXPECT_NE(std::string::npos, p.output().find(c.message)) << p.output();
    }
}

} // namespace
