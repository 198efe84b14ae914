/*
 * Exercises KqInternetGateway, a libcurl client, against a local peer that records every request.
 * A gateway first goes through prepared(): initialize, unsecured, base URL, proxy off. Then come
 * connect(), optional headers and doPostOperation(), whose path is resolved against the base URL
 * and whose reply status is read afterwards with lastHttpStatus(). The tests pin how statuses map
 * to return codes, that a cancel check cuts a post short, and which arguments, reply sizes and
 * unreachable servers are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LMHttpPeer.h"
#include "platform/gateway/KqInternetGateway.h"
#include "support/TestSupport.h"

using LIBCURL::KqInternetGateway;

namespace {

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value,
// so a failed step is reported and the test goes on. initialize must come first, since connect on
// an uninitialized gateway is refused.
KqInternetGateway& prepared(KqInternetGateway& g, const std::string& base) {
    EXPECT_EQ(0, g.initialize(KqInternetGateway::kProtocolHttpLibcurl, 0));
    EXPECT_EQ(0, g.setSecured(false));
    EXPECT_EQ(0, g.setURL(base));
    EXPECT_EQ(0, g.DisableProxy());
    return g;
}

// Every reply echoes the path and body, so each case can show that the reply text reached the
// caller, refused ones included.
TEST(InternetGateway, PostsRelativeToTheBaseUrlAndHandsBackTheReplyOfAnyRefusal) {
    lmtest::HttpPeer peer([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/solr/bad/LMUpdateHandler") res.status = 400;
        if (req.path == "/solr/broken/LMUpdateHandler") res.status = 500;
        res.set_content("answer for " + req.path + " body " + req.body, "text/plain");
    });
    KqInternetGateway g;
    prepared(g, "127.0.0.1:" + std::to_string(peer.port()) + "/solr/"); // scheme and slash are added/dropped
    ASSERT_EQ(0, g.connect());
    ASSERT_EQ(0, g.addHeader("Content-Type", "application/xml;charset=utf-8"));
    struct Case {
        std::string path;
        int rc;
        long status;
    };
    // A 400 comes back as 0 with the status available to the caller. A 500 gives kServerError but
    // still fills the response.
    const Case cases[] = {
        {"/kqcorelm0/LMUpdateHandler?softCommit=true", 0, 200},
        {"bad/LMUpdateHandler?", 0, 400},     // the engine's answer about the request: the caller judges it
        {"/broken/LMUpdateHandler?", KqInternetGateway::kServerError, 500},
        {peer.url("/solr/kqcorelm1/LMUpdateHandler?"), 0, 200}, // a whole URL goes where it says
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string response;
        EXPECT_EQ(c.rc, g.doPostOperation(c.path, "<add> </add>", response));
        EXPECT_EQ(c.status, g.lastHttpStatus());
        EXPECT_NE(std::string::npos, response.find(" body <add> </add>")) << response;
    }
    // Only the first, second and fourth paths are checked. The Content-Type added once before the
    // loop is checked on the first post.
    auto seen = peer.requests();
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ("/solr/kqcorelm0/LMUpdateHandler", seen[0].path);
    EXPECT_EQ("/solr/bad/LMUpdateHandler", seen[1].path);
    EXPECT_EQ("/solr/kqcorelm1/LMUpdateHandler", seen[3].path);
    EXPECT_EQ("application/xml;charset=utf-8", seen[0].header("Content-Type"));
}

// A post whose owner gives up (its session is being aborted) ends within about a second, not when
// the slow server answers.
TEST(InternetGateway, ACancelledPostEndsWithoutWaitingForTheServer) {
    // The handler holds its reply for up to 150 × 100 ms = 15 s unless released. The 10 s bound in
    // the last check is below that, so passing means the post ended on cancellation.
    std::atomic<bool> release{false};
    lmtest::HttpPeer peer([&release](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 150 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content("late", "text/plain");
    });
    KqInternetGateway g;
    prepared(g, "127.0.0.1:" + std::to_string(peer.port()) + "/solr/");
    std::atomic<bool> cancel{false};
    // The gateway consults this check while the post is in flight; the thread below flips it after
    // 300 ms.
    g.setCancelCheck([&cancel] { return cancel.load(); });
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::string response;
    EXPECT_NE(0, g.doPostOperation("/kqcorelm0/LMUpdateHandler?", "<add> </add>", response));
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    // Set only after timing and joining, so the handler stops waiting and the peer can finish the
    // request.
    release = true;
    EXPECT_TRUE(response.empty());
    EXPECT_LT(took, std::chrono::seconds(10)) << "the post waited for the server instead of being cancelled";
}

// The two other protocol and option pairs tried are refused as unsupported. A header name with a
// blank and a value or user name containing CR LF are rejected before anything is sent, and the
// loop below confirms no request carried the extra header.
TEST(InternetGateway, RefusesWhatItCannotDoSafely) {
    lmtest::HttpPeer peer([](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4096, 'x'), "text/plain");
    });
    KqInternetGateway g;
    EXPECT_EQ(KqInternetGateway::kNotInitialized, g.connect());
    EXPECT_EQ(KqInternetGateway::kUnsupported, g.initialize(1, 0));
    EXPECT_EQ(KqInternetGateway::kUnsupported, g.initialize(3, 1));
    prepared(g, peer.url("/solr"));
    EXPECT_EQ(KqInternetGateway::kBadArgument, g.addHeader("Cookie2", "token\r\nX-Injected: yes"));
    EXPECT_EQ(KqInternetGateway::kBadArgument, g.addHeader("Bad Name", "v"));
    // The URL user name goes into the authorisation header: it cannot carry a password or a line.
    EXPECT_EQ(KqInternetGateway::kBadArgument, g.setURLUserName("admin:secret"));
    EXPECT_EQ(KqInternetGateway::kBadArgument, g.setURLUserName("admin\r\nX-Injected: yes"));

    std::string response;
    // The 4096-byte reply exceeds a 1024 limit, so the call returns kReplyTooLarge with an empty
    // response; with 8192 the same reply comes through whole.
    g.setMaxReplyBytes(1024);
    EXPECT_EQ(KqInternetGateway::kReplyTooLarge, g.doPostOperation("/x", "b", response));
    EXPECT_TRUE(response.empty());
    g.setMaxReplyBytes(8192);
    EXPECT_EQ(0, g.doPostOperation("/x", "b", response));
    EXPECT_EQ(4096u, response.size());
    for (const auto& r : peer.requests()) EXPECT_FALSE(r.hasHeader("X-Injected"));

    KqInternetGateway dead;
    // A base given with its scheme is accepted too. Nothing listens on this port, so both connect
    // and post report kConnectFailed and the error text is set.
    prepared(dead, "http://127.0.0.1:" + std::to_string(lmtest::freeLoopbackPort()) + "/solr");
    EXPECT_EQ(KqInternetGateway::kConnectFailed, dead.connect());
    EXPECT_FALSE(dead.getLastError().empty());
    EXPECT_EQ(KqInternetGateway::kConnectFailed, dead.doPostOperation("/x", "b", response));
}

} // namespace
