// Global monitoring through real processes: a real lm-host runs the dispatcher for the test's
// sessions and talks to a real lm-globalws, the global monitoring web service of the project. The
// policies' logins are set with lmctl, the password from a file.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/IntegrationSupport.h"
#include "platform/messages/catalogue/Catalogue.h"
#include "support/LoopbackHttp.h"

using namespace LogMonitoring;

namespace {

const char* const kPassword = "Gl0bal pass:word";
constexpr int kPolicy = 61;      // logs in with the right password
constexpr int kWrongPolicy = 62; // with a wrong one

std::string doc(const std::string& id) { return "<doc><field name=\"contentid\">" + id + "</field></doc>"; }

class GlobalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        const std::string tpl = stack_.dir().file("tpl.xml");
        lmtest::writeFile(tpl, "<LogMonitoring_TemplateXML><customSeparator>,</customSeparator></LogMonitoring_TemplateXML>");
        ASSERT_EQ(0, stack_.lmctl({"template", "add", tpl, "--name", "words", "--id", "50"}).exitCode);
        const std::string right = stack_.dir().file("right.txt"), wrong = stack_.dir().file("wrong.txt");
        lmtest::writeFile(right, std::string(kPassword) + "\n");
        lmtest::writeFile(wrong, "not the password\n");
        for (auto [id, file] : {std::pair{kPolicy, right}, std::pair{kWrongPolicy, wrong}}) {
            const std::string name = "global" + std::to_string(id);
            auto r = stack_.lmctl({"policy", "add", name, "--template", "words", "--id", std::to_string(id)});
            ASSERT_EQ(0, r.exitCode) << r.output;
            r = stack_.lmctl({"policy", "set-global", name, "--user", "ops", "--password-file", file});
            ASSERT_EQ(0, r.exitCode) << r.output;
            EXPECT_EQ(std::string::npos, r.output.find(kPassword));
        }
        ASSERT_TRUE(ws_.start({LM_GLOBALWS_BIN, "--port", "0", "--user", "ops", "--password-file", right, "--user-id",
                               "42", "--policy", "501:web errors", "--policy", "502:audit"}));
        const std::string line = ws_.waitForLine("listening on", std::chrono::seconds(15));
        ASSERT_FALSE(line.empty()) << ws_.output();
        wsUrl_ = line.substr(line.find("http://"));
        while (!wsUrl_.empty() && (wsUrl_.back() == '\n' || wsUrl_.back() == '\r')) wsUrl_.pop_back();
        ASSERT_TRUE(stack_.attach(c_)) << stack_.why();
    }
    void TearDown() override {
        if (c_.IsConnected()) {
            bool aborted = false;
            c_.Disconnect(10, aborted);
        }
        if (ws_.running()) {
            ws_.signal(SIGTERM);
            if (ws_.wait(std::chrono::seconds(10)) == -1) ws_.signal(SIGKILL), ws_.wait(std::chrono::seconds(5));
        }
    }

    std::unique_ptr<CNMessageBase> ask(const CNMessageBase& m) {
        bool aborted = false;
        if (c_.SendXMLMessage(m, 0, 30, aborted).IsError()) return nullptr;
        std::unique_ptr<CNMessageBase> got;
        if (c_.ReceiveXMLMessage(got, 120, aborted).IsError()) return nullptr;
        return got;
    }
    // Result code and text of a global batch of `docs` documents for `policy`; -9 without a reply.
    std::pair<int64_t, std::string> sendBatch(int policy, int docs, bool gateway) {
        LMAddDocumentBucketsToCIReq buckets;
        buckets.set_clientId(3);
        buckets.set_monitoringPolicyId(501);
        buckets.set_engineUrl(wsUrl_);
        LMDataBucket& b = buckets.add_buckets();
        std::string text;
        for (int i = 0; i < docs; ++i) text += doc("d" + std::to_string(sent_++));
        b.set_bucketTime(1614902400);
        b.set_documents(text);
        b.set_documentCount(docs);
        b.set_indexFlag(1);
        LMAddDocumentsToGlobalCIReq req;
        req.set_internetGateway(gateway ? 1 : 0);
        req.set_cloudPolicyId(policy);
        req.set_bucketRequest(buckets);
        auto reply = ask(req);
        const auto* r = reply ? reply->as<LMAddDocumentsToGlobalCIResp>() : nullptr;
        if (r == nullptr) return {-9, ""};
        return {r->errorCode(), r->response()};
    }
    nlohmann::json stats() const {
        return nlohmann::json::parse(lmtest::httpRequest("GET", wsUrl_ + "test/stats").body, nullptr, false);
    }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl, .startIndexd = false}};
    lmtest::ChildProcess ws_;
    std::string wsUrl_;
    CKqNetwork c_;
    int sent_ = 0;
};

// Batches reach the web service with a token; a token the service let expire is renewed once and
// the batch is taken, counted once.
TEST_F(GlobalTest, BatchesTravelWithATokenThatIsRenewedOnceWhenItExpires) {
    struct Step {
        int docs;
        bool expireFirst;
        bool gateway;
        long logins, refused, documents; // the service's counts after the step
    };
    const Step steps[] = {
        {2, false, false, 1, 0, 2},
        {1, false, false, 1, 0, 3}, // the token is reused
        {3, true, false, 2, 1, 6},  // refused once, renewed once, posted once more
        {4, true, true, 3, 2, 10},  // the same through the internet gateway
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("step with " + std::to_string(s.docs) + " documents");
        if (s.expireFirst) {
            ASSERT_EQ(200, lmtest::httpRequest("POST", wsUrl_ + "test/expire", "x").status);
        }
        auto [result, text] = sendBatch(kPolicy, s.docs, s.gateway);
        EXPECT_EQ(1, result) << text;
        EXPECT_NE(std::string::npos, text.find("LMAddDocumentsToCIResp")) << text;
        const nlohmann::json st = stats();
        ASSERT_FALSE(st.is_discarded());
        EXPECT_EQ(s.logins, st["logins"].get<long>());
        EXPECT_EQ(s.refused, st["refused"].get<long>());
        EXPECT_EQ(s.documents, st["documents"].get<long>());
    }
    EXPECT_EQ(std::string::npos, stack_.hostLog().find(kPassword));
}

TEST_F(GlobalTest, WrongCredentialsGiveResultZeroAndTheFailureLine) {
    auto [result, text] = sendBatch(kWrongPolicy, 2, false);
    EXPECT_EQ(0, result) << text;
    EXPECT_TRUE(stack_.waitForHostLog("Failed to index data using global policy."));
    EXPECT_TRUE(stack_.waitForHostLog("Failed to update the token for monitoring PolicyId[62]"));
    const nlohmann::json st = stats();
    EXPECT_EQ(1, st["failedLogins"].get<long>());
    EXPECT_EQ(0, st["documents"].get<long>());
}

TEST_F(GlobalTest, ThePolicyListIsFetchedAndTheCallEnds) {
    GetGlobalMonitoringPolicyListReq req;
    req.set_webServiceUrl(wsUrl_);
    KqEntities::UserCredentials& c = req.mutable_credentials();
    c.set_userName("ops");
    c.set_password_plain(kPassword);
    auto reply = ask(req);
    const auto* list = reply ? reply->as<GetMonitoringPolicyResponse>() : nullptr;
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list->error());
    ASSERT_EQ(2u, list->policies_size());
    EXPECT_EQ(501, list->policies(0).monitoringPolicyId());
    EXPECT_EQ("audit", list->policies(1).policyName());
    EXPECT_EQ(42, list->userId());

    // The dispatcher ends the call as on a disconnect: its next message is the disconnect.
    std::unique_ptr<CNMessageBase> next;
    bool aborted = false;
    ASSERT_FALSE(c_.ReceiveXMLMessage(next, 60, aborted).IsError());
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(CKqNetwork::kDisconnectTag, next->getTagID());
    EXPECT_EQ(std::string::npos, stack_.hostLog().find(kPassword));
}

// The client half: a policy whose cloud is a global cloud policy is uploaded the way a user does
// it; this instance's own lm-host is the proxy client. No index engine runs, so every document the
// web service counts came through the proxy, and a login that fails must leave the file failed.
TEST_F(GlobalTest, AnUploadOfAGlobalPolicyReachesTheWebServiceThroughTheProxyClient) {
    struct Case {
        int policy, cloudPolicy;
        const char* passwordFile;
        int lines;
        int exitCode;
        const char* summary;
        long logins, failedLogins, documents; // the service's counts after the case
    };
    const Case cases[] = {
        {31, 71, "right.txt", 25, 0, "done: 1 files indexed, 0 failed, 25 lines read", 1, 0, 25},
        {32, 72, "wrong.txt", 5, 1, "done: 0 files indexed, 1 failed", 1, 1, 25},
    };
    const std::string ownClient = "2"; // lmctl init's client id for this machine
    for (const Case& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        const std::string cloud = "cloud" + std::to_string(c.cloudPolicy);
        auto r = stack_.lmctl({"policy", "add", cloud, "--template", "words", "--id", std::to_string(c.cloudPolicy)});
        ASSERT_EQ(0, r.exitCode) << r.output;
        const std::pair<const char*, std::string> props[] = {
            {"Global Policy Id", "501"},
            {"Global Monitoring Web Service URL", wsUrl_},
            {"Global Monitoring User Id", "42"},
            {"Global Monitoring Proxy Client Id", ownClient},
            {"Global Monitoring Internet Gateway", "0"},
        };
        for (const auto& [name, value] : props) {
            r = stack_.lmctl({"policy", "set-property", cloud, name, value});
            ASSERT_EQ(0, r.exitCode) << r.output;
        }
        r = stack_.lmctl({"policy", "set-global", cloud, "--user", "ops", "--password-file",
                          stack_.dir().file(c.passwordFile)});
        ASSERT_EQ(0, r.exitCode) << r.output;

        const std::string name = "uploads" + std::to_string(c.policy);
        r = stack_.lmctl({"policy", "add", name, "--template", "words", "--type", "4", "--cloud", "main", "--id",
                          std::to_string(c.policy)});
        ASSERT_EQ(0, r.exitCode) << r.output;
        r = stack_.lmctl({"policy", "set-property", name, "Cloud Policy Id", std::to_string(c.cloudPolicy)});
        ASSERT_EQ(0, r.exitCode) << r.output;

        std::string text;
        for (int i = 1; i <= c.lines; ++i) text += std::to_string(i) + ",word" + std::to_string(i) + ",line\n";
        const std::string file = stack_.dir().file(name + ".log");
        lmtest::writeFile(file, text);
        r = stack_.lmctl({"upload", name, file, "--wait", "--timeout", "120"}, std::chrono::seconds(180));
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.summary)) << r.output;

        const nlohmann::json st = stats();
        ASSERT_FALSE(st.is_discarded());
        EXPECT_EQ(c.logins, st["logins"].get<long>());
        EXPECT_EQ(c.failedLogins, st["failedLogins"].get<long>());
        EXPECT_EQ(0, st["refused"].get<long>());
        EXPECT_EQ(c.documents, st["documents"].get<long>());
    }
    EXPECT_EQ(std::string::npos, stack_.hostLog().find(kPassword));
}

} // namespace
