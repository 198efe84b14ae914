// The list of global policies fetched from a global monitoring web service: the login with the
// request's credentials, the user id, and every way the list can fail, told in the reply's error.
#include <gtest/gtest.h>

#include <string>

#include "dispatch/global/LMGlobalPolicyList.h"
#include "indexing/LMHttpPeer.h"
#include "platform/log/EvLMDebug.h"
#include "platform/util/Base64.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;

namespace {

// The reply's error text for a list that parses but holds no policies; the test compares it in
// full, so its wording must stay exactly as it is.
const char* const kNoPolicies =
    "There is no Global Monitoring policy configured on Cloud or the user do not have permission to use those polices";

// Fails the current test without stopping it if serialize does not return 0, then returns whatever
// was written.
std::string serialized(const CNMessageBase& m) {
    std::string out;
    EXPECT_EQ(0, m.serialize(out));
    return out;
}

// Builds a list answer with ids 101 to 100+count, named "global 1" onward; set_policies_empty
// comes first so that policyList(0) still serializes an empty list.
std::string policyList(int count) {
    GetMonitoringPolicyResponse resp;
    resp.set_policies_empty();
    for (int i = 1; i <= count; ++i) {
        auto& p = resp.add_policies();
        p.set_monitoringPolicyId(100 + i);
        p.set_policyName("global " + std::to_string(i));
    }
    return serialized(resp);
}

// A web service that logs "ops" in with the password "s3cret" and answers the list with `list`.
struct ListService {
    std::string list;
    // A login succeeds only for "ops" with a Base64 password that decodes to "s3cret", and answers
    // the token "tok-7". Every other path first needs that token in Cookie2, else "Access denied".
    // A path matched by no branch gets an empty answer.
    lmtest::HttpPeer peer{[this](const httplib::Request& q, httplib::Response& r) {
        if (q.path == "/ws/Login") {
            PelmContentIndexing::CheckCredentialReq login;
            std::string plain;
            // A password that is not valid Base64 is refused like a wrong one.
            if (login.unserialize(q.body) == 0 && login.userName() == "ops" && Base64::decode(login.password(), plain) &&
                plain == "s3cret") {
                PelmContentIndexing::CheckCredentialResp resp;
                resp.set_token("tok-7");
                r.set_content(serialized(resp), "application/xml");
            } else {
                r.set_content("Invalid user name or password", "text/plain");
            }
        } else if (q.get_header_value("Cookie2") != "tok-7") {
            r.set_content("Access denied", "text/plain");
        } else if (q.path == "/ws/WhoAmI") {
            KqEntities::ProcessingInstructionInfo info;
            info.mutable_user().set_userId(42);
            r.set_content(serialized(info), "application/xml");
        } else if (q.path == "/ws/logmonitoring/GlobalMonitoringPolicyList") {
            r.set_content(list, "application/xml");
        }
    }};
};

// Builds the caller's request for user "ops" with a plain password; the URL is passed through
// unchanged, even when empty.
GetGlobalMonitoringPolicyListReq request(const std::string& url, const std::string& password) {
    GetGlobalMonitoringPolicyListReq req;
    req.set_webServiceUrl(url);
    KqEntities::UserCredentials& c = req.mutable_credentials();
    c.set_userName("ops");
    c.set_password_plain(password);
    return req;
}

TEST(GlobalPolicyList, AnswersThePoliciesOrTellsWhyNotWithErrorCodeOne) {
    struct Case {
        const char* name;
        std::string list;      // the service's answer to the list request
        std::string password;  // sent by the caller
        size_t policies;
        std::string error;     // empty: no error
        int64_t userId;
    };
    // A wrong password leaves userId 0 because the login fails first. Every other case has 42, so
    // WhoAmI is asked before the list and its id is kept even when the list fails.
    const Case cases[] = {
        {"two policies", policyList(2), "s3cret", 2, "", 42},
        {"an empty list", policyList(0), "s3cret", 0, kNoPolicies, 42},
        {"an answer of another kind", "Service temporarily unavailable", "s3cret", 0, "Service temporarily unavailable",
         42},
        {"an empty answer", "", "s3cret", 0, "Empty response from web Server, please check webserver", 42},
        {"a wrong password", policyList(2), "guess", 0, "Invalid user name or password", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListService ws;
        ws.list = c.list;
        EvLMDebug log;
        GetMonitoringPolicyResponse resp = fetchGlobalPolicyList(log, request(ws.peer.url("/ws/"), c.password));
        EXPECT_EQ(c.policies, resp.policies_size());
        EXPECT_EQ(c.userId, resp.userId());
        if (c.error.empty()) {
            EXPECT_EQ(nullptr, resp.error());
            if (c.policies > 0) {
                // 101 is the first id policyList gives (100 + 1).
                EXPECT_EQ(101, resp.policies(0).monitoringPolicyId());
            }
        } else {
            ASSERT_NE(nullptr, resp.error());
            EXPECT_EQ(1, resp.error()->errorCode());
            EXPECT_EQ(c.error, resp.error()->errorMessage());
        }
    }
}

TEST(GlobalPolicyList, LogsInWithTheBase64PasswordAndSendsTheTokenAfterwards) {
    ListService ws;
    ws.list = policyList(1);
    EvLMDebug log;
    GetMonitoringPolicyResponse resp = fetchGlobalPolicyList(log, request(ws.peer.url("/ws/"), "s3cret"));
    ASSERT_EQ(1u, resp.policies_size());
    const auto seen = ws.peer.requests();
    // Exactly three requests, in order: no retry and no second login.
    ASSERT_EQ(3u, seen.size());
    const char* const paths[] = {"/ws/Login", "/ws/WhoAmI", "/ws/logmonitoring/GlobalMonitoringPolicyList"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(paths[i], seen[i].path);
        EXPECT_EQ("application/xml", seen[i].header("Content-Type"));
        // The login goes out without a token; header() gives "" for a header that is absent.
        EXPECT_EQ(i == 0 ? "" : "tok-7", seen[i].header("Cookie2"));
        if (i > 0) {
            // WhoAmI and the list request are both expected to carry this same body.
            EXPECT_EQ("GlobalMonitoringPolicyList", seen[i].body);
        }
    }
    // The plain password must not appear in the login body, only its Base64 form.
    EXPECT_EQ(std::string::npos, seen[0].body.find("s3cret")) << "only the Base64 form is sent";
}

TEST(GlobalPolicyList, AServiceThatCannotBeReachedIsTold) {
    EvLogCapture capture;
    EvLMDebug log;
    // A loopback port that nothing listens on and an empty URL must both end in the same connect
    // error, with no user id.
    const int closed = lmtest::freeLoopbackPort();
    const std::string urls[] = {"http://127.0.0.1:" + std::to_string(closed) + "/ws/", ""};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        GetMonitoringPolicyResponse resp = fetchGlobalPolicyList(log, request(url, "s3cret"));
        ASSERT_NE(nullptr, resp.error());
        EXPECT_EQ(1, resp.error()->errorCode());
        EXPECT_EQ("Not able to connect cloud webServer", resp.error()->errorMessage());
        EXPECT_EQ(0, resp.userId());
    }
    // Besides being put in the reply, the connect failure is also written to the log.
    EXPECT_TRUE(capture.contains("", "Not able to connect cloud webServer"));
}

} // namespace
