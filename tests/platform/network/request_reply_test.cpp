/*
 * Tests exchangeOnSession against a real loopback listener. Each test starts a server thread
 * through serve, which handshakes each accepted connection and runs a body on it, while the test
 * thread exchanges SessionEcho messages over one CKqNetwork session. The checks cover the returned
 * KqRequestReply, which stage failed, whether the session stays usable, the count of accepted
 * connections and the log lines written under the operation name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/network/SessionTestMessages.h"
#include "platform/network/SessionTestServer.h"
#include "platform/log/EvLMDebug.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/CKqNetworkListener.h"
#include "platform/network/KqRequestReply.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace {

const char* kSecret = "secret-of-the-request-reply-tests";
const char* kOp = "RequestReplyTest";
constexpr int kSeconds = 10;

class RequestReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry holds the same secret the server side passes to serveHandshaken; it must be
        // selected before any exchange runs.
        lmtest::writeFile(dir_.file("registry.ini"), std::string("[Platform]\nsInstanceName = RequestReplyTest\n"
                                                                 "sSharedSecret = ") +
                                                         kSecret + "\n");
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
        // Port 0 lets the system choose a free port, read back through listener_.port().
        ASSERT_FALSE(listener_.listen("127.0.0.1", 0).IsError());
        target_ = {CKqNetwork::MangleHostName("127.0.0.1", listener_.port()), KqRemoteModuleDescriptor::lmciUtil(),
                   "requester", kSeconds};
    }
    // Joining here keeps a test that fails early from destroying a still-joinable thread, which
    // would terminate the process.
    void TearDown() override { join(); }

    // Accepts `connections` sessions one after the other and runs `body` on each after its handshake.
    void serve(int connections, std::function<void(CKqNetwork&)> body) {
        // The thread stops at the first connection that is not accepted or fails its handshake, so
        // later connections are not served.
        server_ = std::thread([this, connections, body] {
            for (int n = 0; n < connections; ++n) {
                lmtest::HelloSeen hello;
                if (!lmtest::serveHandshaken(listener_, kSecret, kSeconds, hello, [&](CKqNetwork& s) {
                        // Counted only after a successful handshake, so accepted_ equals the
                        // sessions actually opened.
                        ++accepted_;
                        body(s);
                    }))
                    return;
            }
        });
    }
    void join() {
        if (server_.joinable()) server_.join();
    }

    // Answers every message with itself until the peer goes.
    static void echo(CKqNetwork& s) { lmtest::echoSession(s, kSeconds, 100); }
    // Reads one message and goes away without answering.
    static void readAndClose(CKqNetwork& s) {
        // Returns without answering; the server's session ends when serveHandshaken returns.
        bool aborted = false;
        std::unique_ptr<CNMessageBase> m;
        s.ReceiveXMLMessage(m, kSeconds, aborted);
    }

    static LMTest::SessionEcho message(int seq) {
        LMTest::SessionEcho m;
        m.set_seq(seq);
        // Characters special to XML check that the body survives the round trip.
        m.set_body("payload <&>");
        return m;
    }
    // A null op is the silent case, which writes no log lines.
    KqRequestReply exchange(CKqNetwork& session, int seq, const char* op = kOp) {
        bool aborted = false;
        return exchangeOnSession(session, target_, message(seq), kSeconds, kSeconds, aborted, op, "test host");
    }

    lmtest::TempDir dir_{"lmrequestreply"};
    CKqNetworkListener listener_;
    KqExchangeTarget target_;
    std::thread server_;
    std::atomic<int> accepted_{0};
};

TEST_F(RequestReplyTest, ReplyComesBackAndAGoodSessionIsReusedWithoutAttaching) {
    serve(1, echo);
    EvLogCapture log;
    CKqNetwork session;
    // Two exchanges on one session; a single accepted connection and a single attach log line
    // prove it was reused.
    for (int seq = 1; seq <= 2; ++seq) {
        SCOPED_TRACE(seq);
        KqRequestReply r = exchange(session, seq);
        ASSERT_TRUE(r.ok()) << r.error.AsString();
        EXPECT_EQ(KqRequestReply::Failed::None, r.failed);
        ASSERT_NE(nullptr, r.reply);
        auto* echoed = r.reply->as<LMTest::SessionEcho>();
        ASSERT_NE(nullptr, echoed);
        EXPECT_EQ(seq, echoed->seq());
        EXPECT_EQ("payload <&>", echoed->body());
        EXPECT_TRUE(session.IsConnectionGood());
    }
    bool aborted = false;
    EXPECT_FALSE(session.Disconnect(kSeconds, aborted).IsError());
    join();
    EXPECT_EQ(1, accepted_.load());
    EXPECT_TRUE(log.contains(kOp, 10, "trying to attach to test host"));
    EXPECT_TRUE(log.contains(kOp, 10, "XML Object sent to test host"));
    size_t attaches = 0;
    for (const EvLogLine& l : log.lines())
        attaches += l.operation == kOp && l.text.find("trying to attach") != std::string::npos;
    EXPECT_EQ(1u, attaches);
}

// Nobody listens: the attach fails, with or without log lines of the exchange.
TEST_F(RequestReplyTest, AttachWithoutAListenerFails) {
    // A free port that nobody listens on, so the attach must fail.
    target_.mangledHost = CKqNetwork::MangleHostName("127.0.0.1", lmtest::freeLoopbackPort());
    for (const char* op : {kOp, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(op ? op : "silent");
        EvLogCapture log;
        CKqNetwork session;
        KqRequestReply r = exchange(session, 1, op);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(KqRequestReply::Failed::Attach, r.failed);
        EXPECT_EQ(CKqNetwork::kConnectFailed, r.error.GetErrorCode());
        EXPECT_EQ(nullptr, r.reply);
        EXPECT_FALSE(session.IsConnected());
        // The attach failure is logged only when an operation name is given.
        EXPECT_EQ(op != nullptr, log.contains("", "attach failed with Error"));
    }
}

// The peer reads the request and goes away: the receive fails, the session is given up, and the
// next exchange attaches again.
TEST_F(RequestReplyTest, PeerClosingAfterReadingFailsTheReceiveAndBreaksTheSession) {
    int connection = 0;
    // The counter is touched only by the server thread; the first connection reads and closes, the
    // second echoes.
    serve(2, [&connection](CKqNetwork& s) {
        if (connection++ == 0) readAndClose(s);
        else echo(s);
    });
    EvLogCapture log;
    CKqNetwork session;
    KqRequestReply r = exchange(session, 1);
    EXPECT_EQ(KqRequestReply::Failed::Receive, r.failed);
    EXPECT_EQ(CKqNetwork::kPeerClosed, r.error.GetErrorCode()) << r.error.AsString();
    EXPECT_EQ(nullptr, r.reply);
    EXPECT_FALSE(session.IsConnectionGood());
    EXPECT_TRUE(log.contains(kOp, "receiveObject failed with Error"));

    // The broken session is attached again, which opens the second connection the server accepts.
    r = exchange(session, 2);
    ASSERT_TRUE(r.ok()) << r.error.AsString();
    EXPECT_EQ(2, r.reply->as<LMTest::SessionEcho>()->seq());
    bool aborted = false;
    session.Disconnect(kSeconds, aborted);
    join();
    EXPECT_EQ(2, accepted_.load());
}

} // namespace
