/*
 * Tests the management server's answer when an engine host asks which monitoring policies it
 * follows. The fixture builds two hosts, one cloud with one index node, a template and five
 * policies. It then gives each policy content paths, a subfolder flag and a following host through
 * KQMonitoringAdmin. fetch serializes a request for one client id, hands it to LogMonitor and
 * flattens the reply into Seen records keyed by policy id, so tests compare plain values. Later
 * tests edit paths, flags and followers through the admin and fetch again; one test checks glob
 * splitting on its own.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MonitoringMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQMonitoringAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"
#include "MgmtTestFixture.h"

using namespace LogMonitoring;
using Path = KQMonitoringAdmin::ContentPath;

namespace {

// Template body given to addTemplate; only its separator element is filled in.
const char* kTemplate = "<LogMonitoring_TemplateXML><customSeparator>,</customSeparator></LogMonitoring_TemplateXML>";

// What a host learns about one policy, flattened for comparison.
struct Seen {
    // -1 means "not reported": type stays -1 unless the policy lists exactly one monitoring type.
    int64_t type = -1;
    std::string templateName;
    std::vector<std::string> nodes; // "host:port"
    std::vector<Path> paths;
    // -1 when the reply carries no includeSubfolders flag, otherwise the flag as 0 or 1.
    int64_t subfolders = -1;
    size_t uploadedFiles = 0;
};

struct Answer {
    // result is the handler's return code; errorCode and policies are filled only when it is 0.
    int result = -1;
    int64_t errorCode = -1;
    std::map<int64_t, Seen> policies; // by id
};

Answer fetch(int64_t clientId) {
    LMGetMonitoredPoliciesReq req;
    req.set_clientId(clientId);
    std::string text;
    EXPECT_EQ(0, req.serialize(text));
    Answer a;
    // The same string carries the request in and the reply out, which is why text is unserialized
    // next.
    a.result = LogMonitor().getClinetsUnderLMCloud(2, LMGetMonitoredPoliciesReq::tagID(), text);
    // On a non-zero result errorCode stays -1 and policies stays empty.
    if (a.result != 0) return a;
    LMGetMonitoredPoliciesResp resp;
    if (resp.unserialize(text) != 0) {
        ADD_FAILURE() << "not an answer: " << text;
        return a;
    }
    a.errorCode = resp.has_errorCode() ? resp.errorCode() : -1;
    for (size_t i = 0; i < resp.policies_size(); ++i) {
        const LMMonitoredPolicy& p = resp.policies(i);
        // A policy lacking any of the three parts is reported and skipped rather than
        // dereferenced.
        if (!p.policy() || !p.policy()->monitoringPolicy() || !p.policy()->indexDestination()) {
            ADD_FAILURE() << "a policy without its description: " << text;
            continue;
        }
        const auto& mp = *p.policy()->monitoringPolicy();
        Seen s;
        // With zero or several monitoring types, type is left at -1.
        if (mp.monitoringTypes().size() == 1) s.type = mp.monitoringTypes()[0];
        if (mp.templates_size() > 0 && mp.templates(0).templateEntity())
            s.templateName = mp.templates(0).templateEntity()->templateName();
        const auto& dest = *p.policy()->indexDestination();
        for (size_t n = 0; n < dest.nodes_size(); ++n)
            s.nodes.push_back(dest.nodes(n).hostName() + ":" + dest.nodes(n).basePort());
        for (size_t c = 0; c < p.contentPaths_size(); ++c)
            s.paths.push_back({p.contentPaths(c).path(), p.contentPaths(c).fileFilter()});
        s.subfolders = p.has_includeSubfolders() ? p.includeSubfolders() : -1;
        s.uploadedFiles = p.policy()->uploadedFiles_size();
        // std::map keeps ids ascending, which the id list check in the first test relies on; a
        // repeated id keeps the last copy.
        a.policies[mp.monitoringPolicyId()] = s;
    }
    return a;
}

// Engine host 7 follows "web" (21, type 0, with subfolders), "sys" (22, type 9), "nocloud" (23:
// no cloud, so nothing can be indexed for it) and "nopaths" (25: no content paths); host 8
// follows "other" (24).
class MonitoredPoliciesTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgmttest::openManagementDB(dir_, "Monitored", db_);
        // openManagementDB reports failures through gtest; returning here keeps the steps below
        // off an unopened database.
        if (HasFatalFailure()) return;
        KQMgmtAdmin admin(db_);
        std::string err;
        int64_t id = 0;
        // id is only an output slot; each add overwrites it and nothing reads it.
        ASSERT_EQ(0, admin.addClient({7, "engineA", "", "127.0.0.1", 9001}, id, err)) << err;
        ASSERT_EQ(0, admin.addClient({8, "engineB", "", "127.0.0.1", 9002}, id, err)) << err;
        ASSERT_EQ(0, admin.addCloud("one", 5, id, err)) << err;
        ASSERT_EQ(0, admin.addNode("one", "engineA", "idx-a", 8983, 100, err)) << err;
        ASSERT_EQ(0, admin.addTemplate("tpl", 0, kTemplate, 11, id, err)) << err;
        struct P {
            int64_t id;
            const char* name;
            int64_t type;
            const char* cloud;
        };
        // Policy 23 gets an empty cloud name, which is what keeps it out of every answer later.
        for (const P& p : {P{21, "web", 0, "one"}, P{22, "sys", 9, "one"}, P{23, "nocloud", 2, ""},
                           P{24, "other", 0, "one"}, P{25, "nopaths", 0, "one"}}) {
            KQMgmtAdmin::Policy pol;
            pol.id = p.id;
            pol.name = p.name;
            pol.type = p.type;
            pol.templates = {"tpl"};
            pol.cloud = p.cloud;
            ASSERT_EQ(0, admin.addPolicy(pol, id, err)) << err;
        }
        KQMonitoringAdmin m(db_);
        // Arguments are the content paths, the subfolder flag and the following client id; "web"
        // gets a folder with a filter and a single file with an empty filter.
        ASSERT_EQ(0, m.configure("web", {{{"/var/log/app", "*.log"}, {"/srv/one.log", ""}}, true, 7}, err)) << err;
        ASSERT_EQ(0, m.configure("sys", {{{"/var/log/sys", ""}}, false, 7}, err)) << err;
        ASSERT_EQ(0, m.configure("nocloud", {{{"/var/log/nc", "*"}}, false, 7}, err)) << err;
        ASSERT_EQ(0, m.configure("other", {{{"/var/log/other", "*.txt"}}, false, 8}, err)) << err;
        // An empty path list; the first test expects this policy to be missing from host 7's
        // answer.
        ASSERT_EQ(0, m.configure("nopaths", {{}, false, 7}, err)) << err;
    }

    // Declared before db_, so db_ is destroyed first.
    lmtest::TempDir dir_{"lmmonitored"};
    KQManagementDB db_;
};

// Host 7 receives only 21 and 22, 23 is logged with its reason and 25 is simply absent. Host 8
// sees only 24, and an unknown client gets success with an empty list.
TEST_F(MonitoredPoliciesTest, HostGetsItsIndexablePoliciesWithPathsAndTheRestIsLeftOutWithAReason) {
    EvLogCapture capture;
    Answer a = fetch(7);
    ASSERT_EQ(0, a.result);
    EXPECT_EQ(0, a.errorCode);
    // Collects the keys in map order, so the check also proves no other policy came back.
    ASSERT_EQ((std::vector<int64_t>{21, 22}), [&] {
        std::vector<int64_t> ids;
        for (const auto& [id, s] : a.policies) ids.push_back(id);
        return ids;
    }());
    const Seen& web = a.policies[21];
    EXPECT_EQ(0, web.type);
    EXPECT_EQ("tpl", web.templateName);
    EXPECT_EQ((std::vector<std::string>{"idx-a:8983"}), web.nodes);
    EXPECT_EQ((std::vector<Path>{{"/var/log/app", "*.log"}, {"/srv/one.log", ""}}), web.paths);
    EXPECT_EQ(1, web.subfolders);
    EXPECT_EQ(0u, web.uploadedFiles);
    const Seen& sys = a.policies[22];
    EXPECT_EQ(9, sys.type);
    EXPECT_EQ((std::vector<Path>{{"/var/log/sys", ""}}), sys.paths);
    EXPECT_EQ(0, sys.subfolders);
    EXPECT_TRUE(capture.contains("", "policy nocloud (id 23) is left out")) << "no line names the policy";
    EXPECT_TRUE(capture.contains("", "has no cloud"));

    Answer other = fetch(8);
    ASSERT_EQ(0, other.result);
    EXPECT_EQ(1u, other.policies.size());
    EXPECT_EQ(1u, other.policies.count(24));

    // An unknown client id is not an error: result and errorCode are both 0.
    Answer none = fetch(99);
    EXPECT_EQ(0, none.result);
    EXPECT_EQ(0, none.errorCode);
    EXPECT_TRUE(none.policies.empty());
}

TEST_F(MonitoredPoliciesTest, EditsReplaceAllOrNothingAndFollowThePolicy) {
    KQMonitoringAdmin m(db_);
    std::string err;
    // A bad path among good ones changes nothing.
    EXPECT_EQ(LMMgmt::kBadRequest, m.setContentPaths("web", {{"/new", "*.log"}, {"relative", ""}}, err));
    EXPECT_NE(std::string::npos, err.find("not absolute")) << err;
    EXPECT_EQ(2u, fetch(7).policies[21].paths.size());

    // The policy can be named by its id string as well as by its name.
    ASSERT_EQ(0, m.setContentPaths("21", {{"/new", "*.txt"}}, err)) << err;
    ASSERT_EQ(0, m.setIncludeSubfolders("web", false, err)) << err;
    Seen web = fetch(7).policies[21];
    EXPECT_EQ((std::vector<Path>{{"/new", "*.txt"}}), web.paths);
    EXPECT_EQ(0, web.subfolders);

    // Host 8 is added before host 7 is removed, so the policy moves from one host's answer to the
    // other's.
    ASSERT_EQ(0, m.addMonitoringClient("web", 8, err)) << err;
    ASSERT_EQ(0, m.removeMonitoringClient("web", 7, err)) << err;
    EXPECT_EQ(0u, fetch(7).policies.count(21));
    EXPECT_EQ(1u, fetch(8).policies.count(21));
    // Unknown client 99 and unknown policy "ghost" both give kNotFound.
    EXPECT_EQ(LMMgmt::kNotFound, m.addMonitoringClient("web", 99, err));
    EXPECT_EQ(LMMgmt::kNotFound, m.setContentPaths("ghost", {{"/x", ""}}, err));

    // Deletes the policy row directly; the loop then checks that none of the three dependent
    // tables keeps rows for id 21.
    KQSqlStatement drop(db_.handle(), "DELETE FROM policies WHERE id = 21");
    ASSERT_TRUE(drop.run());
    for (const char* table : {"policy_content_paths", "policy_scan_options", "policy_monitoring_clients"}) {
        KQSqlStatement q(db_.handle(), std::string("SELECT COUNT(*) FROM ") + table + " WHERE policy_id = 21");
        ASSERT_TRUE(q.step()) << table;
        EXPECT_EQ(0, q.getInt(0)) << table;
    }
}

// A wildcard in the last segment becomes the filter and the folder before it the path. A path
// without wildcards is kept whole with an empty filter, and a trailing slash is dropped. Relative,
// empty or wildcard-in-folder globs give kBadRequest.
TEST(MonitoringGlob, SplitsIntoFolderAndFilter) {
    struct Case {
        const char* glob;
        int result;
        const char* path;
        const char* filter;
    };
    const Case cases[] = {
        {"/var/log/app/*.log", 0, "/var/log/app", "*.log"},
        {"/var/log/app/access-?.[0-9]", 0, "/var/log/app", "access-?.[0-9]"},
        {"/*.log", 0, "/", "*.log"},
        {"/var/log/app/one.log", 0, "/var/log/app/one.log", ""},
        {"/var/log/app/", 0, "/var/log/app", ""},
        {"var/log/*.log", LMMgmt::kBadRequest, "", ""},
        {"", LMMgmt::kBadRequest, "", ""},
        {"/var/*/app/x.log", LMMgmt::kBadRequest, "", ""},
        {"/var/log?/*.log", LMMgmt::kBadRequest, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glob);
        Path p;
        std::string err;
        ASSERT_EQ(c.result, KQMonitoringAdmin::parseGlob(c.glob, p, err)) << err;
        // Every rejection must come with a message.
        if (c.result != 0) {
            EXPECT_FALSE(err.empty());
            continue;
        }
        EXPECT_EQ(c.path, p.path);
        EXPECT_EQ(c.filter, p.fileFilter);
    }
}

} // namespace
