// Calls of the dispatcher that need a login for the same global policy at the same time: one logs
// in, the others wait for the policy's lock and take the fresh token.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GlobalTestSupport.h"
#include "dispatch/global/LMGlobalDocuments.h"
#include "dispatch/global/LMGlobalLogin.h"

using namespace LogMonitoring;

TEST(GlobalLoginConcurrency, CallsThatNeedALoginForOnePolicyAtOnceLogInOnce) {
    lmtest::GlobalPolicies policies;
    // One worker: the HTTP library is not built for ThreadSanitizer (see LMHttpPeer.h); the
    // callers still run at once, their requests wait in the queue.
    lmtest::ScriptedWebService ws(1);
    ws.loginDelay = std::chrono::milliseconds(300);
    policies.setLoginPlain(39, ws.user, ws.password);
    AuthTokenMap tokens;

    constexpr int kCalls = 3;
    std::vector<int> results(kCalls, -2);
    std::vector<std::string> sentTokens(kCalls);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCalls; ++i) {
        calls.emplace_back([&, i] {
            LMCIHelper poster;
            EvLMDebug log;
            results[i] = static_cast<int>(
                forwardGlobalDocuments(poster, log, tokens, lmtest::globalBatch(39, ws.url(), false)).errorCode());
            sentTokens[i] = poster.authToken;
        });
    }
    for (auto& t : calls) t.join();

    EXPECT_EQ(1, ws.logins.load());
    EXPECT_EQ(kCalls, ws.posts.load());
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(1, results[i]) << "call " << i;
        EXPECT_EQ("token-1", sentTokens[i]) << "call " << i;
    }
    EXPECT_EQ(kGlobalTokenConfirmed, tokens.state(39));
}
