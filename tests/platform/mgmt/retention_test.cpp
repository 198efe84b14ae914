/*
 * Tests how the management layer records index cores and answers index engines about the
 * retention, re-index intervals and dump locations of their policies. Each helper serializes a
 * request, passes it to LogMonitor or App_ExecuteSP and turns the answer into small flat structs
 * (Policy, ClientAnswer, Holding, Engines) that a single EXPECT_EQ can compare. The fixture builds
 * one database with three clients, two clouds, their nodes, a template and three policies. Each
 * test then changes settings through KQRetentionAdmin or sends core reports, and reads the stored
 * rows back through listCores.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/messages/catalogue/MaintenanceMessages.h"
#include "platform/messages/catalogue/NodeMessages.h"
#include "platform/mgmt/App_ExecuteSP.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQRetentionAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"
#include "MgmtTestFixture.h"

using namespace LogMonitoring;
using Names = std::vector<std::string>;

namespace {

// Template XML handed to addTemplate in SetUp; the tests only need a valid template for the
// policies to hang on.
const char* kTemplate = "<LogMonitoring_TemplateXML><customSeparator>,</customSeparator></LogMonitoring_TemplateXML>";

// An index engine's STATUS answer as the engine hands it on: no declaration, no single quotes.
std::string statusXml(const Names& cores) {
    // Builds a status answer with one lst per core, named by the core, with an instanceDir under
    // /x/ and three documents; names go in unescaped, and an empty list gives an empty status
    // list, a well-formed report with no cores.
    std::string xml = "<response><lst name=\"responseHeader\"><int name=\"status\">0</int></lst>"
                      "<lst name=\"initFailures\"/><lst name=\"status\">";
    // Each core name appears twice: as the lst's name attribute and as its name string.
    for (const std::string& c : cores)
        xml += "<lst name=\"" + c + "\"><str name=\"name\">" + c + "</str><str name=\"instanceDir\">/x/" + c +
               "</str><lst name=\"index\"><int name=\"numDocs\">3</int></lst></lst>";
    return xml + "</lst></response>";
}

// One policy of an answer, flattened.
struct Policy {
    // Monitoring policy id of the answer entry.
    int64_t id = 0;
    // For example, 30 days in mode 0 reads "30/0".
    std::string retention; // "days/mode", or "-" when neither is set
    // Core names in the order the answer lists them.
    Names cores;
    // Re-index intervals as (start, end) pairs in answer order.
    std::vector<std::pair<int64_t, int64_t>> intervals;
    // Defaulted equality lets whole vectors of policies be compared in one EXPECT_EQ.
    bool operator==(const Policy&) const = default;
};

// Lets gtest print a Policy when a comparison fails, as "id retention [cores ] {start-end }".
std::ostream& operator<<(std::ostream& os, const Policy& p) {
    os << p.id << " " << p.retention << " [";
    for (const auto& c : p.cores) os << c << " ";
    os << "] {";
    for (const auto& [s, e] : p.intervals) os << s << "-" << e << " ";
    return os << "}";
}

// Walks the answer's policies in order and copies id, retention, cores and intervals, so a test
// can compare the whole answer at once.
std::vector<Policy> flatten(const LMGetListOfPolicyAssociatedToCloudClientResp& resp) {
    std::vector<Policy> out;
    for (size_t i = 0; i < resp.policies_size(); ++i) {
        const LMPolicyAndRetention& r = resp.policies(i);
        Policy p;
        p.id = r.monitoringPolicyId();
        // Days and mode must come together; if only one were present, the "-" or "days/mode" text
        // would hide the missing half.
        EXPECT_EQ(r.has_retentionDays(), r.has_retentionMode()) << "policy " << p.id;
        p.retention = r.has_retentionDays()
                          ? std::to_string(r.retentionDays()) + "/" + std::to_string(r.retentionMode())
                          : "-";
        for (size_t c = 0; c < r.cores_size(); ++c) p.cores.push_back(r.cores(c).coreName());
        for (size_t c = 0; c < r.reIndexIntervals_size(); ++c)
            p.intervals.emplace_back(r.reIndexIntervals(c).startTime(), r.reIndexIntervals(c).endTime());
        out.push_back(std::move(p));
    }
    return out;
}

// Result of one call plus its decoded answer; engine and policies stay empty when the call failed
// or the answer did not parse.
struct ClientAnswer {
    // Always overwritten by decodeClientAnswer with the handler's result.
    int result = -1;
    std::string engine; // "client host:port", empty when absent
    std::vector<Policy> policies;
};

// A nonzero result returns with only the code, because the text is then not an answer. An answer
// that does not parse records a test failure and keeps result 0 with no policies.
ClientAnswer decodeClientAnswer(int result, const std::string& text) {
    ClientAnswer a;
    a.result = result;
    if (result != 0) return a;
    LMGetListOfPolicyAssociatedToCloudClientResp resp;
    if (resp.unserialize(text) != 0) {
        ADD_FAILURE() << "not an answer: " << text;
        return a;
    }
    if (const auto* e = resp.indexEngine())
        a.engine = std::to_string(e->clientId()) + " " + e->hostName() + ":" + e->basePort();
    a.policies = flatten(resp);
    return a;
}

// Asks which policies an engine (by client id) must act on. The same string carries the request in
// and, since it is decoded afterwards, the answer out.
ClientAnswer policiesOf(int64_t clientId) {
    LMGetListOfPolicyAssociatedToCloudClientReq req;
    req.set_clientId(clientId);
    std::string text;
    EXPECT_EQ(0, req.serialize(text));
    int r = LogMonitor().getClinetsUnderLMCloud(2, LMGetListOfPolicyAssociatedToCloudClientReq::tagID(), text);
    return decodeClientAnswer(r, text);
}

// Sends an LMupdateCoreInfo through the stored-procedure entry point; the answer comes back in out
// and is decoded like a policy answer.
ClientAnswer updateCores(const LMupdateCoreInfo& req) {
    std::string in, out;
    EXPECT_EQ(0, req.serialize(in));
    int r = App_ExecuteSP().executeGetStoredProcedure(LMupdateCoreInfo::tagID(), in, out, nullptr);
    return decodeClientAnswer(r, out);
}

// Operation 1 carries a whole status XML for the client, which the tests treat as the full set of
// its current cores.
ClientAnswer reportStatus(int64_t clientId, const std::string& xml) {
    LMupdateCoreInfo req;
    req.set_operation(1);
    req.mutable_client().set_clientId(clientId);
    req.set_coreStatusXml(xml);
    return updateCores(req);
}

// Operation 2 names cores one by one as unloaded from this client.
ClientAnswer reportUnloaded(int64_t clientId, const Names& cores) {
    LMupdateCoreInfo req;
    req.set_operation(2);
    req.mutable_client().set_clientId(clientId);
    for (const auto& c : cores) req.add_cores().set_coreName(c);
    return updateCores(req);
}

// What GetCloudAndMonitoringPolicyListReq says: per engine "client host:port", per policy its
// cores and dump location ("-" when none).
struct Holding {
    Names cores;
    std::string dump;
    bool operator==(const Holding&) const = default;
};
using Engines = std::map<std::string, std::map<int64_t, Holding>>;

// Returns the handler's code when it is nonzero, -1 when the answer does not parse, and otherwise
// 0 after rebuilding engines. Engines is cleared only on success, so a failed call leaves the
// previous map in place.
int coreList(const std::vector<uint64_t>& ids, Engines& engines) {
    GetCloudAndMonitoringPolicyListReq req;
    req.mutable_policyInfo().set_monitoringPolicyIds(ids);
    std::string text;
    EXPECT_EQ(0, req.serialize(text));
    int r = LogMonitor().getClinetsUnderLMCloud(2, GetCloudAndMonitoringPolicyListReq::tagID(), text);
    if (r != 0) return r;
    GetCloudClientInfoListResp resp;
    if (resp.unserialize(text) != 0) {
        ADD_FAILURE() << "not an answer: " << text;
        return -1;
    }
    EXPECT_EQ(0, resp.errorCode());
    engines.clear();
    for (size_t i = 0; i < resp.cloudClients_size(); ++i) {
        const cloudClientInfo& c = resp.cloudClients(i);
        // The engine's key is created before its policy list is checked, so an engine with no list
        // still appears with an empty map.
        auto& policies = engines[std::to_string(c.clientId()) + " " + c.hostName() + ":" + c.basePort()];
        EXPECT_TRUE(c.has_policyList());
        if (!c.policyList()) continue;
        for (size_t p = 0; p < c.policyList()->policies_size(); ++p) {
            const MonitoringPolicyResp& m = c.policyList()->policies(p);
            Holding h;
            for (size_t k = 0; k < m.cores_size(); ++k) h.cores.push_back(m.cores(k).coreName());
            // A missing dump location reads "-", which is how a deleted policy shows up below.
            h.dump = m.has_dumpLocation() ? m.dumpLocation() : "-";
            // A policy listed twice under one engine keeps its last entry.
            policies[m.monitoringPolicyId()] = h;
        }
    }
    return 0;
}

// Engines A (client 7) and B (client 8) serve cloud "one" (5); B also serves cloud "two" (6),
// entered first and under another address. Client 9 serves no cloud. Policy 21 indexes into
// "one", 22 into "two", 23 nowhere.
class RetentionTest : public ::testing::Test {
protected:
    // openManagementDB reports failures through gtest assertions, which cannot stop SetUp
    // themselves, so the fatal check returns here. The node of cloud "two" is added before those
    // of "one", so the first test can show that engine B's address comes from the lowest cloud id
    // and not from the first node entered.
    void SetUp() override {
        mgmttest::openManagementDB(dir_, "Retention", db_);
        if (HasFatalFailure()) return;
        KQMgmtAdmin admin(db_);
        std::string err;
        int64_t id = 0;
        ASSERT_EQ(0, admin.addClient({7, "engineA", "", "127.0.0.1", 9001}, id, err)) << err;
        ASSERT_EQ(0, admin.addClient({8, "engineB", "", "127.0.0.1", 9002}, id, err)) << err;
        ASSERT_EQ(0, admin.addClient({9, "loner", "", "127.0.0.1", 9003}, id, err)) << err;
        ASSERT_EQ(0, admin.addCloud("one", 5, id, err)) << err;
        ASSERT_EQ(0, admin.addCloud("two", 6, id, err)) << err;
        ASSERT_EQ(0, admin.addNode("two", "engineB", "idx-b2", 8985, 900, err)) << err;
        ASSERT_EQ(0, admin.addNode("one", "engineA", "idx-a", 8983, 100, err)) << err;
        ASSERT_EQ(0, admin.addNode("one", "engineB", "idx-b", 8984, 500, err)) << err;
        ASSERT_EQ(0, admin.addTemplate("tpl", 0, kTemplate, 11, id, err)) << err;
        // Policy 23 gets no cloud, so no engine ever receives it.
        mgmttest::addPolicies(admin, "tpl", {{21, "one"}, {22, "two"}, {23, ""}});
    }

    // "client core policy" per row of policy_cores.
    Names rows() {
        // An empty filter lists every policy_cores row; each row becomes for example "7
        // kqcorelm_21_W50_2026 21".
        Names out;
        std::vector<KQRetentionAdmin::Core> cores;
        std::string err;
        EXPECT_EQ(0, KQRetentionAdmin(db_).listCores("", cores, err)) << err;
        for (const auto& c : cores)
            out.push_back(std::to_string(c.clientId) + " " + c.coreName + " " + std::to_string(c.policyId));
        return out;
    }

    // Runs raw SQL past the admin layer; the tests use it to backdate timestamps and to delete a
    // policy row directly.
    void exec(const std::string& sql) {
        KQSqlStatement q(db_.handle(), sql);
        ASSERT_TRUE(q.run()) << db_.lastError();
    }

    // dir_ is declared before db_, so the database is closed before its temporary directory is
    // destroyed.
    lmtest::TempDir dir_{"lmretention"};
    KQManagementDB db_;
};

TEST_F(RetentionTest, ClientGetsThePoliciesOfEveryCloudItServesWithRetentionOnlyWhereSet) {
    // Retention only on 21; 22 stays unset so the answer's "-" case shows.
    KQRetentionAdmin admin(db_);
    std::string err;
    ASSERT_EQ(0, admin.setRetention("p21", 30, false, err)) << err;
    // Intervals are added out of order; the answer lists them by start time, 1000-2000 before
    // 5000-6000.
    ASSERT_EQ(0, admin.addReIndexInterval("p21", 5000, 6000, err)) << err;
    ASSERT_EQ(0, admin.addReIndexInterval("p21", 1000, 2000, err)) << err;

    // B serves both clouds, so it gets 21 and 22. No core has been reported yet, so both core
    // lists are empty.
    ClientAnswer b = policiesOf(8);
    ASSERT_EQ(0, b.result);
    EXPECT_EQ("8 idx-b:8984", b.engine); // the node of the lowest cloud id, not the first entered
    EXPECT_EQ((std::vector<Policy>{{21, "30/0", {}, {{1000, 2000}, {5000, 6000}}}, {22, "-", {}, {}}}), b.policies);

    // A serves only cloud "one", so only 21.
    ClientAnswer a = policiesOf(7);
    ASSERT_EQ(0, a.result);
    EXPECT_EQ("7 idx-a:8983", a.engine);
    EXPECT_EQ((std::vector<Policy>{{21, "30/0", {}, {{1000, 2000}, {5000, 6000}}}}), a.policies);

    // Removing everything is mode 3; a retention of 0 days is a row as well, and says "keep".
    ASSERT_EQ(0, admin.setRetention("p21", 2, true, err)) << err;
    // A 0-day keep retention is stored and answered as "0/0", not as unset.
    ASSERT_EQ(0, admin.setRetention("p22", 0, false, err)) << err;
    b = policiesOf(8);
    ASSERT_EQ(0, b.result);
    ASSERT_EQ(2u, b.policies.size());
    EXPECT_EQ("2/3", b.policies[0].retention);
    EXPECT_EQ("0/0", b.policies[1].retention);

    // Client 9 exists but is no node of any cloud, and 99 does not exist; both get kNotFound.
    for (int64_t notANode : {9, 99}) {
        SCOPED_TRACE(notANode);
        EXPECT_EQ(LMMgmt::kNotFound, policiesOf(notANode).result);
    }
}

TEST_F(RetentionTest, StatusReportAddsKeepsAndDropsPartitionedCoresOfThatClientOnly) {
    std::string err;
    // Keep mode with 7 days reads "7/0" in the answers below.
    ASSERT_EQ(0, KQRetentionAdmin(db_).setRetention("p21", 7, false, err)) << err;
    ASSERT_EQ(0, KQRetentionAdmin(db_).addReIndexInterval("p21", 100, 200, err)) << err;
    // The number after the kqcorelm_ prefix ties a core to a policy: 21 and 22 here, both of which
    // B serves, so both appear with their cores.
    ClientAnswer b = reportStatus(8, statusXml({"kqcorelm_21_2026_12_13", "kqcorelm_22_M12_2026"}));
    ASSERT_EQ(0, b.result);
    EXPECT_EQ((std::vector<Policy>{{21, "7/0", {"kqcorelm_21_2026_12_13"}, {{100, 200}}},
                                   {22, "-", {"kqcorelm_22_M12_2026"}, {}}}),
              b.policies);

    // Plain cores and names that are not partitioned cores of a policy are no rows; a core of a
    // policy the client does not serve (22) or of an unknown one (99) is a row but no answer.
    ClientAnswer a = reportStatus(7, statusXml({"kqcorelm_21_W50_2026", "kqcorelm0", "kqcorelm3",
                                                "kqcorelm_21_2026_12_13", "othercore", "kqcorelm_x_1", "kqcorelm_21_",
                                                "kqcorelm_21", "kqcorelm_21_a?b", "kqcorelm_22_M12_2026",
                                                "kqcorelm_99_2026_1_1"}));
    // Of these eleven names, only four have the kqcorelm_<policy>_<suffix> shape the rows accept;
    // plain cores, names without a number or suffix, and the name with "?" are dropped.
    ASSERT_EQ(0, a.result);
    EXPECT_EQ("7 idx-a:8983", a.engine);
    // Cores are listed by name, not in report order: 2026_12_13 comes before W50_2026 even though
    // W50 was reported first.
    EXPECT_EQ((std::vector<Policy>{{21, "7/0", {"kqcorelm_21_2026_12_13", "kqcorelm_21_W50_2026"}, {{100, 200}}}}),
              a.policies);
    // The rows keep client 7's cores of 22 and 99 even though its answer leaves them out, and B's
    // rows from the first report are untouched.
    EXPECT_EQ((Names{"7 kqcorelm_21_2026_12_13 21", "7 kqcorelm_21_W50_2026 21", "7 kqcorelm_22_M12_2026 22",
                     "7 kqcorelm_99_2026_1_1 99", "8 kqcorelm_21_2026_12_13 21", "8 kqcorelm_22_M12_2026 22"}),
              rows());

    // The next report: one core gone, one new, one kept (its first sighting stays).
    exec("UPDATE policy_cores SET first_seen = '2020-01-01T00:00:00Z', last_seen = '2020-01-01T00:00:00Z'");
    // After backdating every row, A's report drops 2026_12_13 and its 22 and 99 cores, keeps W50
    // and adds 2026_12_14.
    a = reportStatus(7, statusXml({"kqcorelm_21_W50_2026", "kqcorelm_21_2026_12_14"}));
    ASSERT_EQ(0, a.result);
    EXPECT_EQ((std::vector<Policy>{{21, "7/0", {"kqcorelm_21_2026_12_14", "kqcorelm_21_W50_2026"}, {{100, 200}}}}),
              a.policies);
    std::vector<KQRetentionAdmin::Core> cores;
    ASSERT_EQ(0, KQRetentionAdmin(db_).listCores("", cores, err)) << err;
    std::map<std::string, KQRetentionAdmin::Core> byRow;
    // Keys are "client core", so each row can be checked on its own.
    for (const auto& c : cores) byRow[std::to_string(c.clientId) + " " + c.coreName] = c;
    ASSERT_EQ((Names{"7 kqcorelm_21_2026_12_14", "7 kqcorelm_21_W50_2026", "8 kqcorelm_21_2026_12_13",
                     "8 kqcorelm_22_M12_2026"}),
              [&] {
                  Names keys;
                  for (const auto& [k, c] : byRow) keys.push_back(k);
                  return keys;
              }());
    EXPECT_EQ("engineA", byRow["7 kqcorelm_21_W50_2026"].clientName);
    // A kept core keeps its first sighting and only its last sighting moves forward.
    EXPECT_EQ("2020-01-01T00:00:00Z", byRow["7 kqcorelm_21_W50_2026"].firstSeen);
    EXPECT_NE("2020-01-01T00:00:00Z", byRow["7 kqcorelm_21_W50_2026"].lastSeen);
    // A new core gets a fresh first sighting.
    EXPECT_NE("2020-01-01T00:00:00Z", byRow["7 kqcorelm_21_2026_12_14"].firstSeen);
    EXPECT_EQ("2020-01-01T00:00:00Z", byRow["8 kqcorelm_21_2026_12_13"].lastSeen); // B reported nothing new

    // An engine without cores left has no rows and no policies to act on.
    a = reportStatus(7, statusXml({"kqcorelm1"}));
    // A report with only a plain core removes all of client 7's rows, and its answer is empty.
    ASSERT_EQ(0, a.result);
    EXPECT_TRUE(a.policies.empty());
    EXPECT_EQ((Names{"8 kqcorelm_21_2026_12_13 21", "8 kqcorelm_22_M12_2026 22"}), rows());
}

TEST_F(RetentionTest, UnloadedCoresAreForgottenForTheReportingClientOnly) {
    // Both engines hold 2026_1_1, so the unload below must remove it only for client 7.
    ASSERT_EQ(0, reportStatus(7, statusXml({"kqcorelm_21_2026_1_1", "kqcorelm_21_2026_1_2"})).result);
    ASSERT_EQ(0, reportStatus(8, statusXml({"kqcorelm_21_2026_1_1"})).result);
    // A name never seen is ignored, and the call still succeeds.
    ClientAnswer r = reportUnloaded(7, {"kqcorelm_21_2026_1_1", "kqcorelm_never_seen"});
    ASSERT_EQ(0, r.result);
    // The unload answer carries no policies, even though client 7 still holds a core of 21.
    EXPECT_TRUE(r.policies.empty());
    EXPECT_EQ((Names{"7 kqcorelm_21_2026_1_2 21", "8 kqcorelm_21_2026_1_1 21"}), rows());
}

TEST_F(RetentionTest, BrokenReportsAreRefusedAndChangeNothing) {
    ASSERT_EQ(0, reportStatus(7, statusXml({"kqcorelm_21_2026_1_1"})).result);
    // Taken once, then compared after every refused case, so a partial change by any earlier case
    // would also show.
    const Names before = rows();
    struct Case {
        const char* what;
        int64_t operation; // 0: none
        int64_t client;    // 0: no client entity
        std::string xml;
        int expected;
    };
    // The name-too-long case carries a 312-character name. The unknown client is kNotFound; every
    // other case is kBadRequest.
    const Case cases[] = {
        {"not XML", 1, 7, "<response><lst name=\"status\"><lst", LMMgmt::kBadRequest},
        {"empty text", 1, 7, "", LMMgmt::kBadRequest},
        {"no status list", 1, 7, "<response><lst name=\"responseHeader\"/></response>", LMMgmt::kBadRequest},
        {"another root", 1, 7, "<answer><lst name=\"status\"/></answer>", LMMgmt::kBadRequest},
        {"a core without name", 1, 7,
         "<response><lst name=\"status\"><lst name=\"a\"><int name=\"uptime\">1</int></lst></lst></response>",
         LMMgmt::kBadRequest},
        {"a name too long", 1, 7, statusXml({"kqcorelm_21_" + std::string(300, '1')}), LMMgmt::kBadRequest},
        {"no operation", 0, 7, statusXml({}), LMMgmt::kBadRequest},
        {"unknown operation", 3, 7, statusXml({}), LMMgmt::kBadRequest},
        {"no client", 1, 0, statusXml({}), LMMgmt::kBadRequest},
        {"unknown client", 1, 99, statusXml({}), LMMgmt::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LMupdateCoreInfo req;
        // Unset fields are left out of the request, not sent as zero.
        if (c.operation) req.set_operation(c.operation);
        if (c.client) req.mutable_client().set_clientId(c.client);
        // The empty-text case still sends an empty status string, because its operation is 1.
        if (c.operation != 0 || !c.xml.empty()) req.set_coreStatusXml(c.xml);
        EXPECT_EQ(c.expected, updateCores(req).result);
        EXPECT_EQ(before, rows());
    }
}

TEST_F(RetentionTest, CoreListNamesEveryEngineOfThePolicyAndStillAnswersForADeletedOne) {
    KQRetentionAdmin admin(db_);
    std::string err;
    // Dump locations are set per policy and repeated for each engine in the core list.
    ASSERT_EQ(0, admin.setDumpLocation("p21", "/srv/dump", err)) << err;
    ASSERT_EQ(0, admin.setDumpLocation("p22", "/srv/dump22", err)) << err;
    ASSERT_EQ(0, reportStatus(7, statusXml({"kqcorelm_21_2026_1_2", "kqcorelm_21_2026_1_1"})).result);
    ASSERT_EQ(0, reportStatus(8, statusXml({"kqcorelm_22_M1_2026"})).result);
    // The loner served cloud "two" once; its core outlived its node.
    ASSERT_EQ(0, reportStatus(9, statusXml({"kqcorelm_22_M2_2026"})).result);

    // B is a node of 21's cloud without cores of it yet.
    Engines engines;
    // A holds both cores of 21, sorted by name. B is a node of cloud "one", so it is listed with
    // an empty core list. Client 9 holds nothing of 21 and is no node, so it is absent.
    ASSERT_EQ(0, coreList({21}, engines));
    EXPECT_EQ((Engines{{"7 idx-a:8983", {{21, {{"kqcorelm_21_2026_1_1", "kqcorelm_21_2026_1_2"}, "/srv/dump"}}}},
                       {"8 idx-b:8984", {{21, {{}, "/srv/dump"}}}}}),
              engines);

    // Every asked policy appears under every engine that holds any of them.
    ASSERT_EQ(0, coreList({22, 21, 22}, engines));
    EXPECT_EQ((Engines{{"7 idx-a:8983", {{21, {{"kqcorelm_21_2026_1_1", "kqcorelm_21_2026_1_2"}, "/srv/dump"}},
                                         {22, {{}, "/srv/dump22"}}}},
                       {"8 idx-b:8984", {{21, {{}, "/srv/dump"}}, {22, {{"kqcorelm_22_M1_2026"}, "/srv/dump22"}}}},
                       {"9 :", {{21, {{}, "/srv/dump"}}, {22, {{"kqcorelm_22_M2_2026"}, "/srv/dump22"}}}}}),
              engines);

    // Deleting the policy row directly leaves its cores behind.
    exec("DELETE FROM policies WHERE id = 22");
    ASSERT_EQ(0, coreList({22}, engines));
    // Only the engines still holding cores of 22 remain, and the dump location is gone with the
    // policy row.
    EXPECT_EQ((Engines{{"8 idx-b:8984", {{22, {{"kqcorelm_22_M1_2026"}, "-"}}}},
                       {"9 :", {{22, {{"kqcorelm_22_M2_2026"}, "-"}}}}}),
              engines);
    std::vector<KQRetentionAdmin::Core> cores;
    // The core rows of the deleted policy can still be listed by its id.
    ASSERT_EQ(0, admin.listCores("22", cores, err)) << err;
    EXPECT_EQ(2u, cores.size());

    // An empty id list is a valid request answered with no engines, and the earlier contents are
    // cleared.
    ASSERT_EQ(0, coreList({}, engines));
    EXPECT_TRUE(engines.empty());
    std::string text;
    // A request without policyInfo at all is refused, unlike the empty id list above.
    ASSERT_EQ(0, GetCloudAndMonitoringPolicyListReq().serialize(text));
    EXPECT_EQ(LMMgmt::kBadRequest,
              LogMonitor().getClinetsUnderLMCloud(2, GetCloudAndMonitoringPolicyListReq::tagID(), text));
}

TEST_F(RetentionTest, AdminKeepsWhatIsValidAndRefusesTheRest) {
    KQRetentionAdmin admin(db_);
    std::string err;
    KQRetentionAdmin::Retention r;
    // A fresh policy has neither retention nor dump location.
    ASSERT_EQ(0, admin.getRetention("p21", r, err)) << err;
    EXPECT_FALSE(r.isSet);
    EXPECT_FALSE(r.dumpLocation);

    ASSERT_EQ(0, admin.setRetention("21", 14, false, err)) << err; // by id
    ASSERT_EQ(0, admin.setDumpLocation("p21", "/srv/dump", err)) << err;
    // An interval may start and end at the same time.
    ASSERT_EQ(0, admin.addReIndexInterval("p21", 10, 10, err)) << err;
    ASSERT_EQ(0, admin.getRetention("p21", r, err)) << err;
    EXPECT_EQ(21, r.policyId);
    EXPECT_EQ("p21", r.policyName);
    EXPECT_TRUE(r.isSet);
    EXPECT_EQ(14, r.days);
    // Passing false for the flag stores keep mode.
    EXPECT_EQ(KQRetentionAdmin::kModeKeepDays, r.mode);
    EXPECT_EQ(std::optional<std::string>("/srv/dump"), r.dumpLocation);
    EXPECT_EQ((std::vector<KQRetentionAdmin::Interval>{{10, 10}}), r.reIndexIntervals);

    ASSERT_EQ(0, admin.clearDumpLocation("p21", err)) << err;
    // Clearing an already cleared dump location still succeeds.
    ASSERT_EQ(0, admin.clearDumpLocation("p21", err)) << err;
    ASSERT_EQ(0, admin.getRetention("p21", r, err)) << err;
    EXPECT_FALSE(r.dumpLocation);

    struct Case {
        const char* what;
        std::function<int(std::string&)> call;
        int expected;
    };
    // Each refused call must return its code and fill the error text; together they prove that
    // invalid days, modes, paths, intervals and unknown names change nothing.
    const Case cases[] = {
        {"negative days", [&](auto& e) { return admin.setRetention("p21", -1, false, e); }, LMMgmt::kBadRequest},
        {"remove all with 0 days", [&](auto& e) { return admin.setRetention("p21", 0, true, e); },
         LMMgmt::kBadRequest},
        {"unknown policy", [&](auto& e) { return admin.setRetention("nope", 3, false, e); }, LMMgmt::kNotFound},
        {"relative dump location", [&](auto& e) { return admin.setDumpLocation("p21", "srv/dump", e); },
         LMMgmt::kBadRequest},
        {"dump location climbing out", [&](auto& e) { return admin.setDumpLocation("p21", "/srv/../etc", e); },
         LMMgmt::kBadRequest},
        {"dump location ending in ..", [&](auto& e) { return admin.setDumpLocation("p21", "/srv/..", e); },
         LMMgmt::kBadRequest},
        {"interval ending before it starts", [&](auto& e) { return admin.addReIndexInterval("p21", 20, 19, e); },
         LMMgmt::kBadRequest},
        {"interval before 1970", [&](auto& e) { return admin.addReIndexInterval("p21", -5, 19, e); },
         LMMgmt::kBadRequest},
        {"interval of an unknown policy", [&](auto& e) { return admin.addReIndexInterval("nope", 1, 2, e); },
         LMMgmt::kNotFound},
        {"cores of an unknown name", [&](auto& e) {
             std::vector<KQRetentionAdmin::Core> cores;
             return admin.listCores("nope", cores, e);
         },
         LMMgmt::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string e;
        EXPECT_EQ(c.expected, c.call(e));
        EXPECT_FALSE(e.empty());
    }
    // After all refusals the earlier settings are intact: 14 days, keep mode, no dump location,
    // one interval.
    ASSERT_EQ(0, admin.getRetention("p21", r, err)) << err;
    EXPECT_EQ(14, r.days);
    EXPECT_EQ(KQRetentionAdmin::kModeKeepDays, r.mode);
    EXPECT_FALSE(r.dumpLocation);
    EXPECT_EQ((std::vector<KQRetentionAdmin::Interval>{{10, 10}}), r.reIndexIntervals);
}

} // namespace
