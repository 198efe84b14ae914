/*
 * Runs four client sessions, each echoing 100 messages through its own server thread, alongside a
 * fifth session whose blocked receive is aborted from another thread. An acceptor thread takes
 * five connections and starts one handshaking echo server per connection. served counts servers
 * that got a goodbye, good counts clients that disconnected cleanly, and both must equal the
 * client count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/network/SessionTestMessages.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/CKqNetworkListener.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace {

// Several sessions at once, each with its own server thread, and an abort that races a blocked
// receive: every exchange completes and the aborted receive returns.
TEST(SessionConcurrency, ParallelSessionsAndARacingAbort) {
    lmtest::TempDir dir("lmsessconc");
    lmtest::writeFile(dir.file("registry.ini"), "[Platform]\nsInstanceName = Conc\nsSharedSecret = conc-secret\n");
    KQPlatformInfo::useRegistryFile(dir.file("registry.ini"));
    CKqNetworkListener listener;
    ASSERT_FALSE(listener.listen("127.0.0.1", 0).IsError());
    const std::string host = CKqNetwork::MangleHostName("127.0.0.1", listener.port());
    constexpr int kClients = 4, kRounds = 100;

    std::atomic<int> served{0};
    std::thread acceptor([&] {
        std::vector<std::thread> servers;
        // One more than kClients, because the aborted session also connects.
        while (static_cast<int>(servers.size()) < kClients + 1) {
            CZuError err;
            int fd = listener.accept(100, err);
            // accept waits 100 ms and may come back empty; the loop simply tries again.
            if (fd < 0) continue;
            servers.emplace_back([fd, &served] {
                CKqNetwork s(fd);
                KqRemoteModuleDescriptor module;
                std::string peer;
                bool probe = false;
                if (s.AcceptHandshake("conc-secret", 5, module, peer, probe).IsError()) return;
                for (;;) {
                    bool aborted = false;
                    std::unique_ptr<CNMessageBase> m;
                    if (s.ReceiveXMLMessage(m, 10, aborted).IsError()) return;
                    if (m->getTagID() == CKqNetwork::kDisconnectTag) {
                        s.ReplyDisconnect(10, aborted);
                        // Counted only on a goodbye, so the server of the aborted session, which
                        // never gets one, is not counted.
                        ++served;
                        return;
                    }
                    if (s.SendXMLMessage(*m, 0, 10, aborted).IsError()) return;
                }
            });
        }
        for (auto& t : servers) t.join();
    });

    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            CKqNetwork s;
            bool aborted = false;
            if (s.Attach_RemoteDLL(host, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 10, aborted).IsError()) return;
            for (int i = 0; i < kRounds; ++i) {
                LMTest::SessionEcho m;
                // Unique per client and round, for example client 2 round 7 is 2007, so a reply
                // from another session fails the check.
                m.set_seq(c * 1000 + i);
                std::unique_ptr<CNMessageBase> got;
                if (s.SendXMLMessage(m, 0, 10, aborted).IsError() || s.ReceiveXMLMessage(got, 10, aborted).IsError())
                    return;
                // A mismatch returns without disconnecting, leaving good below kClients.
                if (got->as<LMTest::SessionEcho>()->seq() != c * 1000 + i) return;
            }
            if (!s.Disconnect(10, aborted).IsError()) ++good;
        });
    }

    CKqNetwork waiting;
    bool aborted = false;
    ASSERT_FALSE(waiting.Attach_RemoteDLL(host, KqRemoteModuleDescriptor::lmciUtil(), nullptr, 10, aborted).IsError());
    std::thread stopper([&] {
        // Gives the receive below time to block before Abort is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waiting.Abort();
    });
    std::unique_ptr<CNMessageBase> none;
    // The 30-second timeout is far beyond the 50 ms delay, so the expected kAborted can only come
    // from Abort.
    EXPECT_EQ(CKqNetwork::kAborted, waiting.ReceiveXMLMessage(none, 30, aborted).GetErrorCode());
    stopper.join();
    // Closing lets that session's server thread leave its receive, at the latest after its
    // 10-second timeout, so the acceptor can join it.
    waiting.Close();

    for (auto& t : clients) t.join();
    acceptor.join();
    EXPECT_EQ(kClients, good.load());
    EXPECT_EQ(kClients, served.load());
}

} // namespace
