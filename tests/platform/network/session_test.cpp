/*
 * Runs the framed session class end to end over loopback. SetUp writes a registry holding the
 * shared secret and a frame limit, then starts a listener on a port the system picks. In each
 * fixture test, serveOne runs the accepting side on `server_` while the test body acts as the
 * client. The server thread copies what its handshake saw into the fixture fields, and the test
 * reads them only after joining that thread. Raw socket helpers send bytes outside the protocol to
 * show how the accepting side ends a bad handshake, and the last tests need no connection at all.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/network/SessionTestMessages.h"
#include "platform/network/SessionTestServer.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/CKqNetworkListener.h"
#include "platform/network/HandshakeMessages.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace {

// Written into the registry in SetUp and passed by serveOne as the server's default secret, so
// both ends agree unless a test hands serveOne a different one.
const char* kSecret = "s3cret-of-the-installation";

class SessionTest : public ::testing::Test {
protected:
    // The registry file is installed before anything else, because the session tests below depend
    // on the values it holds.
    void SetUp() override {
        // 33554432 is 32 × 1048576, which is 32 MiB. That leaves room for the 14 MiB body and its
        // framing in CarriesAMessageOfFourteenMebibytes.
        lmtest::writeFile(dir_.file("registry.ini"),
                          std::string("[Platform]\nsInstanceName = SessionTest\nsSharedSecret = ") + kSecret +
                              "\nnMaxFrameBytes = 33554432\n");
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
        // Port 0 lets the system choose a free port, and listener_.port() reports it afterwards.
        // MangleHostName then folds host and port into the single string that Attach_RemoteDLL
        // takes.
        ASSERT_FALSE(listener_.listen("127.0.0.1", 0).IsError());
        host_ = CKqNetwork::MangleHostName("127.0.0.1", listener_.port());
    }
    void TearDown() override {
        // A test that fails before its own join would otherwise destroy a joinable std::thread,
        // which calls std::terminate and ends the whole run.
        if (server_.joinable()) server_.join();
    }

    // Accepts one connection, runs the handshake and then `body` with the session.
    template <class Body> void serveOne(Body body, const std::string& secret = kSecret) {
        // body and secret are captured by value because the thread outlives this call. The fields
        // below are written on the server thread, and server_.join() orders those writes before
        // any read by the test.
        server_ = std::thread([this, body, secret] {
            lmtest::HelloSeen seen;
            lmtest::serveHandshaken(listener_, secret, 5, seen, body);
            handshake_ = seen.handshake;
            module_ = seen.module;
            peer_ = seen.peer;
            probe_ = seen.probe;
        });
    }

    // Echoes until the peer disconnects or the session fails.
    static void echo(CKqNetwork& s) { lmtest::echoSession(s, 10); }

    // A plain socket to the listener, for peers that do not follow the protocol.
    int rawConnect() {
        // SOCK_CLOEXEC keeps this descriptor out of any child process the binary starts.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(listener_.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        return fd;
    }
    static void rawSend(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would kill the test process.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // The header is the length as a 4-byte big-endian integer. For example, frameHeader(9) yields
    // the bytes 00 00 00 09, followed in the garbage case by exactly 9 payload bytes.
    static std::string frameHeader(uint32_t len) {
        uint32_t be = htonl(len);
        return std::string(reinterpret_cast<const char*>(&be), 4);
    }

    lmtest::TempDir dir_{"lmsession"};
    CKqNetworkListener listener_;
    std::string host_;
    std::thread server_;
    // These fields are filled only by the server thread in serveOne and are valid only after
    // server_ has been joined.
    CZuError handshake_;
    KqRemoteModuleDescriptor module_;
    std::string peer_;
    bool probe_ = false;
};

TEST_F(SessionTest, EchoesMessagesAndDisconnectsCleanly) {
    serveOne(echo);
    CKqNetwork c;
    // Starts as true so that the next check proves a successful Attach_RemoteDLL clears it.
    bool aborted = true;
    ASSERT_FALSE(c.Attach_RemoteDLL(host_, KqRemoteModuleDescriptor::lmciUtil(), "clientA", 120, aborted).IsError());
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(c.IsConnected());
    EXPECT_TRUE(c.IsConnectionGood());
    for (int i = 0; i < 3; ++i) {
        LMTest::SessionEcho m;
        m.set_seq(i);
        // The bodies are 0, 1000 and 2000 bytes long, plus characters that XML must escape, so the
        // echo also checks that escaping round-trips.
        m.set_body(std::string(1000 * i, 'x') + "<&>\"'");
        ASSERT_FALSE(c.SendXMLMessage(m, 0, -1, aborted).IsError());
        CNMessageBase* got = nullptr;
        // This overload hands out a raw pointer that the caller owns. It is wrapped at once so it
        // is freed even when an assertion below returns early.
        ASSERT_FALSE(c.ReceiveXMLMessage(nullptr, got, nullptr, 0, 10, aborted).IsError());
        std::unique_ptr<CNMessageBase> owned(got);
        auto* e = got->as<LMTest::SessionEcho>();
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(i, e->seq());
        EXPECT_EQ(m.body(), e->body());
    }
    ASSERT_FALSE(c.Disconnect(120, aborted).IsError());
    EXPECT_FALSE(c.IsConnected());
    server_.join();
    EXPECT_FALSE(handshake_.IsError());
    // The descriptor the server saw must match what KqRemoteModuleDescriptor::lmciUtil() names:
    // module, entry and number.
    EXPECT_STREQ("sLMCIUTIL", module_.moduleName);
    EXPECT_STREQ("sLMCIUTILENTRY", module_.entryName);
    EXPECT_EQ(1, module_.number);
    EXPECT_EQ("clientA", peer_);
    EXPECT_FALSE(probe_);
}

TEST_F(SessionTest, CarriesAMessageOfFourteenMebibytes) {
    serveOne(echo);
    CKqNetwork c;
    bool aborted = false;
    ASSERT_FALSE(c.Attach_RemoteDLL(host_, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 120, aborted).IsError());
    LMTest::SessionEcho m;
    // 14u << 20 is 14680064 bytes.
    std::string body(14u << 20, 'a');
    // Every 4093rd byte gets a letter taken from its offset, so a body with chunks dropped,
    // repeated or reordered no longer compares equal.
    for (size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
    m.set_body(body);
    ASSERT_FALSE(c.SendXMLMessage(m, 0, -1, aborted).IsError());
    std::unique_ptr<CNMessageBase> got;
    ASSERT_FALSE(c.ReceiveXMLMessage(got, 60, aborted).IsError());
    ASSERT_NE(nullptr, got->as<LMTest::SessionEcho>());
    EXPECT_TRUE(got->as<LMTest::SessionEcho>()->body() == body);
    c.Disconnect(120, aborted);
}

TEST_F(SessionTest, WrongSecretIsRefusedOnBothSides) {
    serveOne(echo, "another secret");
    CKqNetwork c;
    bool aborted = false;
    CZuError e = c.Attach_RemoteDLL(host_, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 120, aborted);
    // Both ends report kRefused. The client's error text also names the cause.
    EXPECT_EQ(CKqNetwork::kRefused, e.GetErrorCode());
    EXPECT_NE(std::string::npos, e.AsString().find("wrong shared secret"));
    EXPECT_FALSE(c.IsConnected());
    server_.join();
    EXPECT_EQ(CKqNetwork::kRefused, handshake_.GetErrorCode());
}

TEST_F(SessionTest, ProbeReachesAListeningClient) {
    serveOne(echo);
    CKqNetwork c;
    bool aborted = false;
    // The peer name "probe" makes the accepting side report a probe rather than a module attach,
    // as probe_ shows after the join.
    ASSERT_FALSE(c.Attach_RemotePort("127.0.0.1", listener_.port(), "probe", 45, aborted).IsError());
    EXPECT_FALSE(c.Disconnect(45, aborted).IsError());
    server_.join();
    EXPECT_TRUE(probe_);

    CKqNetwork nobody;
    // The port comes from lmtest::freeLoopbackPort() and nothing listens on it, so the connect
    // itself fails with kConnectFailed.
    int closedPort = lmtest::freeLoopbackPort();
    CZuError e = nobody.Attach_RemotePort("127.0.0.1", closedPort, "probe", 45, aborted);
    EXPECT_EQ(CKqNetwork::kConnectFailed, e.GetErrorCode());
    EXPECT_FALSE(nobody.IsConnected());
}

// Bad peers, seen from the accepting side: every one ends with an error on that session only.
TEST_F(SessionTest, BadPeersEndTheHandshakeWithAnError) {
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
    };
    // The expected result for each case: a complete frame that is not XML gives kBadMessage. A
    // header one byte over kHelloFrameLimit gives kFrameTooLarge with no body sent. A header
    // promising 100 bytes followed by only 14 before end of stream gives kPeerClosed, as does a
    // connection closed at once. "keep open" sends nothing and never half-closes, so the server
    // runs out of time.
    const Case cases[] = {
        {"garbage", frameHeader(9) + "not xml!!", CKqNetwork::kBadMessage},
        {"oversized hello", frameHeader(CKqNetwork::kHelloFrameLimit + 1), CKqNetwork::kFrameTooLarge},
        {"truncated frame", frameHeader(100) + "<KqSession_Hel", CKqNetwork::kPeerClosed},
        {"closed at once", "", CKqNetwork::kPeerClosed},
        {"silence", "keep open", CKqNetwork::kTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuError result;
        // The server thread starts before rawConnect, and `result` is read only after t.join().
        std::thread t([&] {
            lmtest::HelloSeen seen;
            lmtest::serveHandshaken(listener_, kSecret, 1, seen, [](CKqNetwork&) {});
            result = seen.handshake;
        });
        int fd = rawConnect();
        // "keep open" is a sentinel: it neither sends nor shuts down writing, so the peer stays
        // silent but connected.
        if (c.bytes != "keep open") {
            if (!c.bytes.empty()) rawSend(fd, c.bytes);
            ::shutdown(fd, SHUT_WR);
        }
        // Joined before close, so in the silence case the socket stays open until the server has
        // given up on its own.
        t.join();
        ::close(fd);
        EXPECT_EQ(c.expected, result.GetErrorCode()) << result.AsString();
    }
}

// The server lowers its own limit to 4096. The client first refuses the 10000-byte body under a
// limit of 1000 without writing anything, so its connection stays good. After raising its limit to
// 1 MiB it sends the body, and the server rejects it with kFrameTooLarge and marks its session
// bad.
TEST_F(SessionTest, FrameLimitHoldsInBothDirections) {
    std::atomic<int> serverResult{0};
    serveOne([&](CKqNetwork& s) {
        s.setMaxFrameBytes(4096);
        bool aborted = false;
        std::unique_ptr<CNMessageBase> m;
        serverResult = s.ReceiveXMLMessage(m, 10, aborted).GetErrorCode();
        EXPECT_FALSE(s.IsConnectionGood());
    });
    CKqNetwork c;
    bool aborted = false;
    ASSERT_FALSE(c.Attach_RemoteDLL(host_, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 120, aborted).IsError());
    LMTest::SessionEcho big;
    big.set_body(std::string(10000, 'b'));
    c.setMaxFrameBytes(1000);
    EXPECT_EQ(CKqNetwork::kFrameTooLarge, c.SendXMLMessage(big, 0, 10, aborted).GetErrorCode());
    EXPECT_TRUE(c.IsConnectionGood()); // refused before anything was written
    c.setMaxFrameBytes(1u << 20);
    EXPECT_FALSE(c.SendXMLMessage(big, 0, 10, aborted).IsError());
    server_.join();
    // serverResult is atomic because the server thread writes it, although the join above also
    // orders that write.
    EXPECT_EQ(CKqNetwork::kFrameTooLarge, serverResult.load());
}

TEST_F(SessionTest, ReceiveTimesOutOrIsAbortedFromAnotherThread) {
    std::atomic<bool> release{false};
    serveOne([&](CKqNetwork&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    CKqNetwork c;
    bool aborted = false;
    ASSERT_FALSE(c.Attach_RemoteDLL(host_, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 120, aborted).IsError());
    std::unique_ptr<CNMessageBase> m;
    // The timeout of 1 returns kTimedOut, sets aborted, and leaves m null. No frame had started,
    // so the stream stays usable.
    CZuError e = c.ReceiveXMLMessage(m, 1, aborted);
    EXPECT_EQ(CKqNetwork::kTimedOut, e.GetErrorCode());
    EXPECT_TRUE(aborted);
    EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(c.IsConnectionGood()); // a time-out between frames leaves the stream usable

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Abort from another thread ends a receive that has no time limit (-1). Unlike a time-out,
        // it leaves the connection not good.
        c.Abort();
    });
    e = c.ReceiveXMLMessage(m, -1, aborted);
    stopper.join();
    EXPECT_EQ(CKqNetwork::kAborted, e.GetErrorCode());
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(c.IsConnectionGood());
    // Lets the server body return, so its thread ends and TearDown's join can finish.
    release = true;
}

TEST_F(SessionTest, AFrameOfAnUnknownClassIsAnErrorButKeepsTheSession) {
    serveOne([](CKqNetwork& s) {
        bool aborted = false;
        // The frame is well formed, but no message class answers to its root element.
        s.sendFrame("<Nobody_Knows><x>1</x></Nobody_Knows>", 10, aborted);
        LMTest::SessionEcho m;
        m.set_seq(7);
        s.SendXMLMessage(m, 0, 10, aborted);
        echo(s);
    });
    CKqNetwork c;
    bool aborted = false;
    ASSERT_FALSE(c.Attach_RemoteDLL(host_, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 120, aborted).IsError());
    std::unique_ptr<CNMessageBase> got;
    // The unknown class gives kBadMessage and no object, but the frame was read whole, so the next
    // frame (seq 7) is still readable.
    EXPECT_EQ(CKqNetwork::kBadMessage, c.ReceiveXMLMessage(got, 10, aborted).GetErrorCode());
    EXPECT_EQ(nullptr, got);
    EXPECT_TRUE(c.IsConnectionGood());
    ASSERT_FALSE(c.ReceiveXMLMessage(got, 10, aborted).IsError());
    EXPECT_EQ(7, got->as<LMTest::SessionEcho>()->seq());
    EXPECT_FALSE(c.Disconnect(120, aborted).IsError());
}

TEST(SessionHostNames, DemangleSplitsHostAndPort) {
    struct Case {
        const char* mangled;
        int sessionPort;
        bool ok;
        const char* host;
        int port;
    };
    // Each case lists the input, the default port, whether parsing succeeds, and the expected host
    // and port. A port in the string wins over sessionPort. sessionPort is used when the string
    // has no port, and a default of 0 makes a bare host fail. IPv6 needs brackets, so "::1:8403"
    // and an unclosed "[::1" fail. Ports 0 and 70000 fail, and so does ":8403" with no host.
    const Case cases[] = {
        {"engine1:8403", 0, true, "engine1", 8403},
        {"127.0.0.1:9000", 7000, true, "127.0.0.1", 9000},
        {"engine1", 7000, true, "engine1", 7000},
        {"[::1]:8403", 0, true, "::1", 8403},
        {"[::1]", 5, true, "::1", 5},
        {"engine1", 0, false, "", 0},
        {":8403", 0, false, "", 0},
        {"engine1:0", 0, false, "", 0},
        {"engine1:70000", 0, false, "", 0},
        {"engine1:84x3", 0, false, "", 0},
        {"::1:8403", 0, false, "", 0},
        {"[::1", 0, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mangled);
        std::string host, last;
        int port = -1;
        CZuError e = CKqNetwork::DemangleHostNameToComps(c.mangled, host, port, c.sessionPort, last);
        EXPECT_EQ(c.ok, !e.IsError());
        if (c.ok) {
            EXPECT_EQ(c.host, host);
            EXPECT_EQ(c.port, port);
        } else {
            // On failure, `last` must carry a description of the error.
            EXPECT_FALSE(last.empty());
        }
    }
    std::string host, last;
    int port = 0;
    // Round trip: the mangled form of the IPv6 address "fe80::1" must demangle back to the same
    // host and port.
    ASSERT_FALSE(CKqNetwork::DemangleHostNameToComps(CKqNetwork::MangleHostName("fe80::1", 81), host, port, 0, last)
                     .IsError());
    EXPECT_EQ("fe80::1", host);
    EXPECT_EQ(81, port);
}

TEST(SessionUnconnected, OperationsFailWithoutAConnection) {
    CKqNetwork c;
    bool aborted = false;
    LMTest::SessionEcho m;
    // Send, receive and disconnect all answer kNotConnected on a session that never attached.
    EXPECT_EQ(CKqNetwork::kNotConnected, c.SendXMLMessage(m, 0, 1, aborted).GetErrorCode());
    std::unique_ptr<CNMessageBase> got;
    EXPECT_EQ(CKqNetwork::kNotConnected, c.ReceiveXMLMessage(got, 1, aborted).GetErrorCode());
    EXPECT_EQ(CKqNetwork::kNotConnected, c.Disconnect(1, aborted).GetErrorCode());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_FALSE(c.IsConnectionGood());
}

} // namespace
