#pragma once
// Helpers of the global monitoring tests: a management database whose policies carry a web-service
// login, and a scripted global monitoring web service on 127.0.0.1 that counts what it was asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "indexing/LMHttpPeer.h"
#include "platform/messages/catalogue/Catalogue.h"
#include "platform/messages/pstring.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/util/Base64.h"
#include "support/TestSupport.h"

namespace lmtest {

// A management database (the process's registry points at it) with policies 31 to 39, named
// "global 31" and so on.
class GlobalPolicies {
public:
    static constexpr int kFirst = 31, kLast = 39;

    GlobalPolicies() {
        writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = GlobalTest\nsManagementDB = " +
                                                 dir_.file("management.db") + "\nnManagementDBBusyMs = 2000\n");
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
        EXPECT_EQ(0, db_.open());
        KQMgmtAdmin admin(db_);
        int64_t id = 0;
        EXPECT_EQ(0, admin.addTemplate("tpl", 2, "<LogMonitoring_TemplateXML/>", 11, id, err_)) << err_;
        for (int p = kFirst; p <= kLast; ++p) {
            KQMgmtAdmin::Policy policy;
            policy.id = p;
            policy.name = "global " + std::to_string(p);
            policy.templates = {"tpl"};
            EXPECT_EQ(0, admin.addPolicy(policy, id, err_)) << err_;
        }
    }

    // The stored login of `policy`: the user name, and the password in the form stored (nullopt:
    // no password property at all).
    void setLogin(int policy, const std::string& user, const std::optional<std::string>& storedPassword) {
        KQMgmtAdmin admin(db_);
        const std::string name = "global " + std::to_string(policy);
        ASSERT_EQ(0, admin.setPolicyProperty(name, "Global Monitoring User Name", user, 0, err_)) << err_;
        if (storedPassword) {
            ASSERT_EQ(0, admin.setPolicyProperty(name, "Global Monitoring Password", *storedPassword, 0, err_)) << err_;
        }
    }
    void setLoginPlain(int policy, const std::string& user, const std::string& plain) {
        setLogin(policy, user, KQPassword::encrypt(plain));
    }

    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_{"lmglobal"};
    KQManagementDB db_;
    std::string err_;
};

// A global monitoring web service whose answers a test scripts. Logins with `user` and
// `password` get tokens "token-1", "token-2", ...; other logins get `refusal`. Document posts
// carrying the latest token are accepted unless the test asks for refusals or an empty answer.
class ScriptedWebService {
public:
    std::string user = "ops";
    std::string password = "pa55:word!";
    std::string refusal = "Login failed";
    // The next this many document posts are refused with `deniedText`, whatever their token.
    std::atomic<int> denyPosts{0};
    std::string deniedText = "Access is denied";
    std::atomic<bool> emptyPostAnswer{false};
    // How long a login takes.
    std::chrono::milliseconds loginDelay{0};

    std::atomic<int> logins{0}, posts{0};

    explicit ScriptedWebService(size_t workers = 4)
        : peer_([this](const httplib::Request& q, httplib::Response& r) { serve(q, r); }, workers) {}

    std::string url() const { return peer_.url("/ws/"); }
    const HttpPeer& peer() const { return peer_; }
    std::string lastToken() const {
        std::lock_guard<std::mutex> l(mu_);
        return token_;
    }

private:
    void serve(const httplib::Request& q, httplib::Response& r) {
        if (q.path == "/ws/Login") return login(q, r);
        if (q.path == "/ws/logmonitoring/ProcessMonitoringData") return post(q, r);
        r.status = 404;
    }
    void login(const httplib::Request& q, httplib::Response& r) {
        ++logins;
        if (loginDelay.count() > 0) std::this_thread::sleep_for(loginDelay);
        PelmContentIndexing::CheckCredentialReq req;
        std::string plain;
        const bool ok = req.unserialize(q.body) == 0 && req.userName() == user && req.has_password() &&
                        Base64::decode(req.password(), plain) && plain == password;
        if (!ok) {
            r.set_content(refusal, "text/plain");
            return;
        }
        PelmContentIndexing::CheckCredentialResp resp;
        {
            std::lock_guard<std::mutex> l(mu_);
            token_ = "token-" + std::to_string(++issued_);
            resp.set_token(token_);
        }
        std::string out;
        resp.serialize(out);
        r.set_content(out, "application/xml");
    }
    void post(const httplib::Request& q, httplib::Response& r) {
        ++posts;
        if (denyPosts.load() > 0) {
            --denyPosts;
            r.status = 401;
            r.set_content(deniedText, "text/plain");
            return;
        }
        if (emptyPostAnswer.load()) return;
        if (q.get_header_value("Cookie2") != lastToken()) {
            r.status = 401;
            r.set_content("Access denied", "text/plain");
            return;
        }
        r.set_content("<LogMonitoring_LMAddDocumentsToCIResp><errorCode>1</errorCode></LogMonitoring_LMAddDocumentsToCIResp>",
                      "application/xml");
    }

    mutable std::mutex mu_;
    std::string token_;
    int issued_ = 0;
    HttpPeer peer_;
};

// A global batch of one bucket for `policy`, to the web service at `url`.
inline LogMonitoring::LMAddDocumentsToGlobalCIReq globalBatch(int policy, const std::string& url, bool gateway) {
    LogMonitoring::LMAddDocumentBucketsToCIReq buckets;
    buckets.set_clientId(3);
    buckets.set_monitoringPolicyId(70);
    buckets.set_engineUrl(url);
    LogMonitoring::LMDataBucket& b = buckets.add_buckets();
    b.set_bucketTime(1614902400);
    b.set_documents("<doc><field name=\"contentid\">g1</field></doc>");
    b.set_documentCount(1);
    b.set_indexFlag(1);
    LogMonitoring::LMAddDocumentsToGlobalCIReq req;
    req.set_internetGateway(gateway ? 1 : 0);
    req.set_cloudPolicyId(policy);
    req.set_bucketRequest(buckets);
    return req;
}

} // namespace lmtest
