// Batches of global policies forwarded to a global monitoring web service, the logins behind them
// and the token states they go through. The web service is a scripted HTTP peer on 127.0.0.1; the
// management database that holds the logins is real.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlobalTestSupport.h"
#include "dispatch/global/LMGlobalDocuments.h"
#include "dispatch/global/LMGlobalLogin.h"
#include "platform/log/EvLMDebug.h"
#include "platform/util/Base64.h"

using namespace LogMonitoring;

namespace {

class GlobalDocumentsTest : public ::testing::Test {
protected:
    bool login(int policy, bool force, bool gateway = false) {
        return doLogin(poster_, log_, policy, tokens_, ws_.url(), globalPolicyLockName(policy), gateway, force);
    }
    LMAddDocumentsToGlobalCIResp forward(int policy, bool gateway = false) {
        return forwardGlobalDocuments(poster_, log_, tokens_, lmtest::globalBatch(policy, ws_.url(), gateway));
    }
    // The bodies of the login requests the service received.
    std::vector<std::string> loginBodies() const {
        std::vector<std::string> out;
        for (const auto& r : ws_.peer().requests())
            if (r.path == "/ws/Login") out.push_back(r.body);
        return out;
    }

    lmtest::GlobalPolicies policies_;
    lmtest::ScriptedWebService ws_;
    AuthTokenMap tokens_;
    LMCIHelper poster_;
    EvLMDebug log_;
    EvLogCapture capture_;
};

TEST_F(GlobalDocumentsTest, ATokenIsFreshAfterItsLoginConfirmedByItsFirstPostAndRenewedWhenForced) {
    policies_.setLoginPlain(31, ws_.user, ws_.password);
    EXPECT_EQ(0, tokens_.state(31));

    ASSERT_TRUE(login(31, false));
    EXPECT_EQ(kGlobalTokenFresh, tokens_.state(31));
    EXPECT_EQ("token-1", poster_.authToken);

    auto resp = forward(31);
    EXPECT_EQ(1, resp.errorCode()) << resp.response();
    EXPECT_EQ(kGlobalTokenConfirmed, tokens_.state(31));
    EXPECT_EQ(1, ws_.logins.load()) << "a usable token is used, not replaced";

    // A call that found no token, and got the policy's lock only after another call's post had
    // confirmed one, takes that token instead of logging in again.
    LMCIHelper late;
    ASSERT_TRUE(doLogin(late, log_, 31, tokens_, ws_.url(), globalPolicyLockName(31), false, false));
    EXPECT_EQ(1, ws_.logins.load());
    EXPECT_EQ("token-1", late.authToken);
    EXPECT_EQ(kGlobalTokenConfirmed, tokens_.state(31));

    // A forced login (the confirmed token was refused) logs in again.
    ASSERT_TRUE(login(31, true));
    EXPECT_EQ(2, ws_.logins.load());
    EXPECT_EQ(kGlobalTokenFresh, tokens_.state(31));
    EXPECT_EQ("token-2", poster_.authToken);

    // Another call refused with the old token finds the fresh one and takes it as it is.
    LMCIHelper other;
    other.authToken = "token-1";
    ASSERT_TRUE(doLogin(other, log_, 31, tokens_, ws_.url(), globalPolicyLockName(31), false, true));
    EXPECT_EQ(2, ws_.logins.load());
    EXPECT_EQ("token-2", other.authToken);

    // A call refused with the fresh token itself needs another login.
    ASSERT_TRUE(login(31, true));
    EXPECT_EQ(3, ws_.logins.load());
    EXPECT_EQ("token-3", poster_.authToken);
    EXPECT_EQ(kGlobalTokenFresh, tokens_.state(31));
}

// A refusal of the token is answered by exactly one forced login and one repeated post, through
// the HTTP client and through the gateway; a second refusal is a failure passed on with its text.
TEST_F(GlobalDocumentsTest, ARefusedTokenIsRenewedOnceAndTheBatchPostedOnceMore) {
    struct Case {
        const char* deniedText;
        int refusals;
        bool gateway;
        int result;
        const char* response; // contained in the reply's text
    };
    const Case cases[] = {
        {"Access is denied", 1, false, 1, "LMAddDocumentsToCIResp"},
        {"Access denied", 1, false, 1, "LMAddDocumentsToCIResp"},
        {"Access Denied", 1, true, 1, "LMAddDocumentsToCIResp"},
        {"Access is denied", 2, false, 0, "Access is denied"},
        {"Access is denied", 2, true, 0, "Access is denied"},
    };
    int policy = lmtest::GlobalPolicies::kFirst;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deniedText) + " x" + std::to_string(c.refusals) + (c.gateway ? " gateway" : ""));
        policies_.setLoginPlain(policy, ws_.user, ws_.password);
        ws_.logins = 0;
        ws_.posts = 0;
        ws_.deniedText = c.deniedText;
        ws_.denyPosts = c.refusals;
        capture_.clear();

        auto resp = forward(policy, c.gateway);
        EXPECT_EQ(c.result, resp.errorCode());
        EXPECT_NE(std::string::npos, resp.response().find(c.response)) << resp.response();
        EXPECT_EQ(2, ws_.logins.load()) << "the first login and one forced login";
        EXPECT_EQ(2, ws_.posts.load()) << "the batch and one repeated post";
        EXPECT_EQ(c.result == 0, capture_.contains("", "Failed to index data using global policy."));
        ++policy;
    }
}

TEST_F(GlobalDocumentsTest, ThroughTheGatewayTheBatchCarriesTheTokenAndTheUserAdmin) {
    policies_.setLoginPlain(32, ws_.user, ws_.password);
    auto resp = forward(32, true);
    ASSERT_EQ(1, resp.errorCode()) << resp.response();
    const auto seen = ws_.peer().requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("/ws/Login", seen[0].path);
    EXPECT_FALSE(seen[0].hasHeader("Cookie2"));
    EXPECT_EQ("/ws/logmonitoring/ProcessMonitoringData", seen[1].path);
    EXPECT_EQ("token-1", seen[1].header("Cookie2"));
    EXPECT_EQ("application/xml", seen[1].header("Content-Type"));
    EXPECT_EQ("Basic " + Base64::encode("admin:"), seen[1].header("Authorization"));
    // The body is the embedded bucket request itself.
    LMAddDocumentBucketsToCIReq body;
    ASSERT_EQ(0, body.unserialize(seen[1].body));
    ASSERT_EQ(1u, body.buckets_size());
    EXPECT_EQ(1, body.buckets(0).documentCount());
}

TEST_F(GlobalDocumentsTest, AnEmptyAnswerToTheBatchIsAFailure) {
    policies_.setLoginPlain(33, ws_.user, ws_.password);
    ws_.emptyPostAnswer = true;
    for (bool gateway : {false, true}) {
        SCOPED_TRACE(gateway ? "gateway" : "HTTP client");
        capture_.clear();
        auto resp = forward(33, gateway);
        EXPECT_EQ(0, resp.errorCode());
        EXPECT_EQ("", resp.response());
        EXPECT_TRUE(capture_.contains("", "Failed to index data using global policy."));
    }
    EXPECT_EQ(2, ws_.posts.load());
}

TEST_F(GlobalDocumentsTest, AFailedLoginIsToldAndLeavesNothingPosted) {
    policies_.setLoginPlain(34, ws_.user, "not it");
    auto resp = forward(34);
    EXPECT_EQ(0, resp.errorCode());
    EXPECT_EQ("", resp.response());
    EXPECT_EQ(0, ws_.posts.load());
    EXPECT_TRUE(capture_.contains("", "Failed to update the token for monitoring PolicyId[34]"));
    EXPECT_EQ(kGlobalTokenNeedsLogin, tokens_.state(34));

    // A policy without a stored user name cannot log in at all.
    capture_.clear();
    EXPECT_FALSE(login(35, false));
    EXPECT_TRUE(capture_.contains("", "Failed to get userName for monitoringPolicyId[35] with retCode ["));
    EXPECT_EQ(1, ws_.logins.load()) << "only the login of policy 34 reached the service";
}

// A password that cannot be read is left out of the login; the login still goes out.
TEST_F(GlobalDocumentsTest, ALoginWhosePasswordCannotBeReadHasNoPasswordField) {
    struct Case {
        int policy;
        std::optional<std::string> stored;
        const char* expectedField; // empty: no password element
    };
    const std::string encoded = Base64::encode(ws_.password);
    const Case cases[] = {
        {36, std::nullopt, ""},                                 // no password property
        {37, std::string("{KQP1}%%%not base64"), ""},           // damaged protected form
        {38, KQPassword::encrypt(ws_.password), encoded.c_str()}, // the normal case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        policies_.setLogin(c.policy, ws_.user, c.stored);
        const size_t before = loginBodies().size();
        login(c.policy, false);
        const auto bodies = loginBodies();
        ASSERT_EQ(before + 1, bodies.size());
        PelmContentIndexing::CheckCredentialReq sent;
        ASSERT_EQ(0, sent.unserialize(bodies.back()));
        EXPECT_EQ(ws_.user, sent.userName());
        EXPECT_EQ(*c.expectedField != '\0', sent.has_password());
        if (sent.has_password()) {
            EXPECT_EQ(c.expectedField, sent.password());
        }
    }
    EXPECT_TRUE(capture_.contains("", 100, "Failed to get password for monitoringPolicyId[36] with retCode ["));
}

// Whatever happens, neither the password nor its Base64 form reaches the debug log file, even
// when the service echoes the login request in its refusal.
TEST_F(GlobalDocumentsTest, ThePasswordNeverReachesTheDebugLog) {
    const std::string logFile = policies_.dir().file("debug.log");
    const int threshold = EvLMDebug::threshold();
    ASSERT_TRUE(EvLMDebug::setLogFile(logFile));
    EvLMDebug::setThreshold(100000);

    policies_.setLoginPlain(31, ws_.user, ws_.password);
    EXPECT_EQ(1, forward(31).errorCode());
    ws_.denyPosts = 2;
    EXPECT_EQ(0, forward(31, true).errorCode());
    policies_.setLoginPlain(32, "someone else", ws_.password);
    {
        // A service that repeats the request it refuses.
        lmtest::HttpPeer echoing([](const httplib::Request& q, httplib::Response& r) {
            r.set_content("cannot log in with " + q.body, "text/plain");
        });
        const bool viaGateway[] = {false, true};
        for (bool gateway : viaGateway)
            EXPECT_FALSE(doLogin(poster_, log_, 32, tokens_, echoing.url("/"), globalPolicyLockName(32), gateway, false));
    }

    EvLMDebug::setLogFile("");
    EvLMDebug::setThreshold(threshold);
    const std::string text = lmtest::readFile(logFile);
    ASSERT_NE(std::string::npos, text.find("cannot log in with")) << "the refusal was logged";
    EXPECT_EQ(std::string::npos, text.find(ws_.password));
    EXPECT_EQ(std::string::npos, text.find(Base64::encode(ws_.password)));
}

TEST_F(GlobalDocumentsTest, ARequestWithoutItsBatchOrPolicyIsRefused) {
    LMAddDocumentsToGlobalCIReq noBatch;
    noBatch.set_cloudPolicyId(31);
    LMAddDocumentsToGlobalCIReq noPolicy;
    noPolicy.set_bucketRequest(*lmtest::globalBatch(31, ws_.url(), false).bucketRequest());
    for (const auto* req : {&noBatch, &noPolicy}) {
        auto resp = forwardGlobalDocuments(poster_, log_, tokens_, *req);
        EXPECT_EQ(0, resp.errorCode());
        EXPECT_EQ("Invalid input", resp.response());
    }
    EXPECT_EQ(0u, ws_.peer().requestCount());
}

} // namespace
