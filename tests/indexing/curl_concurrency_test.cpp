// Many clients starting at the same moment on different threads: the process-wide libcurl
// initialisation happens once and every request gets its own reply.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "indexing/LMCurl.h"
#include "indexing/LMHttpPeer.h"

namespace {

using LogMonitoring::LMCurl;

// Eight threads are released together by the latch, so their first LMCurl objects are built and
// initialised at the same moment rather than one after another.
TEST(LMCurlConcurrency, ThreadsInitialiseAndRequestAtOnce) {
    // Each reply starts with "echo:" followed by the request body, so each thread can tell its own
    // reply from any other thread's.
    lmtest::HttpPeer peer([](const httplib::Request& req, httplib::Response& res) {
        res.set_content("echo:" + req.body, "text/plain");
    }, 1);
    ASSERT_TRUE(peer.running());

    constexpr int kThreads = 8;
    constexpr int kRequests = 6;
    // The latch counts to kThreads: no thread passes arrive_and_wait until all eight have arrived.
    std::latch start(kThreads);
    std::atomic<int> good{0};
    std::atomic<int> probes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRequests; ++i) {
                LMCurl curl;
                // Any failed step skips the request without counting it, so a failure anywhere
                // shows up as good ending below 48 rather than as a crash.
                if (!curl.initialize()) continue;
                std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                if (!curl.createForm(peer.url("/update").c_str(), "Content-Type: text/plain", "")) continue;
                if (!curl.postSimple(body, true, false) || !curl.submitForm()) continue;
                curl.freeHttpHeaders();
                uint64_t length = 0;
                if (curl.readHttpResponse(length) == "echo:" + body) ++good;
            }
            // The probe uses a fresh client after the loop, so it also runs alongside other
            // threads' posts.
            LMCurl probe;
            if (probe.isServerUp(peer.url("/"))) ++probes;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kRequests);
    EXPECT_EQ(probes.load(), kThreads);
    // Each thread makes six posts and one probe, so the peer must have seen 8 × 7 = 56 requests.
    EXPECT_EQ(peer.requestCount(), static_cast<size_t>(kThreads * (kRequests + 1)));
}

}
