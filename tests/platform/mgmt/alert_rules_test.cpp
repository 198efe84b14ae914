/*
 * Tests how alert rules stored in the management database reach engine hosts, and how the hosts'
 * reports of processed time are written back. SetUp opens a new database through the shared
 * fixture helper and registers a management client, two engine clients, two clouds with their
 * index nodes, one template and three policies. Rules are added with KQAlertRulesAdmin and then
 * fetched the way an engine asks for them: an LMSearchAlertReq goes through LogMonitor, and fetch
 * decodes the nested reply strings into a Fetched record. Processed-time reports go the other way,
 * as an UpdateLastAlertRulesProcessedTime stored procedure run by App_ExecuteSP.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/AlertMessages.h"
#include "platform/messages/catalogue/NodeMessages.h"
#include "platform/mgmt/App_ExecuteSP.h"
#include "platform/mgmt/KQAlertRulesAdmin.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"
#include "MgmtTestFixture.h"

using namespace LogMonitoring;

namespace {

// Template body with a single customSeparator element; SetUp stores it as "tpl", and every policy
// of the suite uses it.
const char* kTemplate = "<LogMonitoring_TemplateXML><customSeparator>,</customSeparator></LogMonitoring_TemplateXML>";

// Returns null instead of a partly filled message when unserialize reports a nonzero code, so each
// caller checks decoding with a single test.
template <class T> std::unique_ptr<T> parse(const std::string& s) {
    auto m = std::make_unique<T>();
    if (m->unserialize(s) != 0) return nullptr;
    return m;
}

// What an engine host learns from LMSearchAlertReq, decoded the way the engine decodes it.
struct Fetched {
    // Replaced by the request's return code before any early return, so -1 is never what a caller
    // sees.
    int result = -1;
    std::vector<std::string> queries;            // per rule
    std::vector<SearchURLInfo> rules;            // per rule
    // Index i in queries, rules and security always refers to the same rule, because a rule that
    // fails to decode is skipped in all three.
    std::vector<GetMonitoringPoliciesListResp> security;
    std::vector<std::string> engines;            // "client host:port"
};

// Sends the request with 2 as the first argument, the id the fixture gives the management client.
// The reply arrives as two serialized lists, and each search entry holds two more serialized
// messages, so decoding goes three levels deep. When a step fails it records a gtest failure and
// returns what it has collected, so callers check result and the vector sizes.
Fetched fetch(int64_t clientId) {
    Fetched f;
    LMSearchAlertReq req;
    req.set_clientId(clientId);
    std::string text;
    EXPECT_EQ(0, req.serialize(text));
    // text is both input and output: on success the call overwrites it with the serialized reply.
    f.result = LogMonitor().getClinetsUnderLMCloud(2, LMSearchAlertReq::tagID(), text);
    if (f.result != 0) return f;
    auto resp = parse<LMSearchAlertResp>(text);
    // The reply must carry both lists; a reply without either one counts as a failure even when
    // the call returned 0.
    if (!resp || !resp->has_searchListRespString() || !resp->has_cloudClientInfoListRespString()) {
        ADD_FAILURE() << "not an answer with both lists: " << text;
        return f;
    }
    auto list = parse<SearchListResp>(resp->searchListRespString());
    auto engines = parse<GetCloudClientInfoListResp>(resp->cloudClientInfoListRespString());
    if (!list || !engines) {
        ADD_FAILURE() << "lists do not decode: " << text;
        return f;
    }
    for (size_t i = 0; i < list->searchInfos_size(); ++i) {
        auto url = parse<SearchURLInfo>(list->searchInfos(i).searchUrlInfo());
        auto sec = parse<GetMonitoringPoliciesListResp>(list->searchInfos(i).securityInfo());
        if (!url || !sec) {
            ADD_FAILURE() << "a rule does not decode";
            continue;
        }
        f.queries.push_back(url->searchQuery());
        f.rules.push_back(*url);
        f.security.push_back(*sec);
    }
    for (size_t i = 0; i < engines->cloudClients_size(); ++i) {
        const auto& c = engines->cloudClients(i);
        // The host and port are those of the index node, not of the client's own address: client 7
        // with node idx-a on 8983 gives "7 idx-a:8983". basePort is already a string, so it is
        // appended without conversion.
        f.engines.push_back(std::to_string(c.clientId()) + " " + c.hostName() + ":" + c.basePort());
    }
    return f;
}

// Puts one (alertId, processedTime) entry per pair into a single report and runs it as a stored
// procedure. Only the return code is passed back; the output text is discarded.
int reportProcessed(const std::vector<std::pair<int64_t, int64_t>>& times) {
    UpdateLastAlertRulesProcessedTime req;
    for (const auto& [id, t] : times) {
        auto& p = req.add_processedTimes();
        p.set_alertId(id);
        p.set_processedTime(t);
    }
    std::string in, out;
    EXPECT_EQ(0, req.serialize(in));
    return App_ExecuteSP().executeGetStoredProcedure(UpdateLastAlertRulesProcessedTime::tagID(), in, out, nullptr);
}

// Engines A (client 7) and B (client 8) serve cloud "one"; B alone serves cloud "two" with the same
// index engine. Policy 21 indexes into "one", 22 into "two", 23 nowhere.
class AlertRulesTest : public ::testing::Test {
protected:
    // Engine B (client 8) is registered before engine A (client 7). A rule that goes to A
    // therefore cannot owe that to insertion order alone.
    void SetUp() override {
        mgmttest::openManagementDB(dir_, "AlertRules", db_);
        // An ASSERT inside the helper only returns from the helper, so SetUp checks here and stops
        // before it works on a database that did not open.
        if (HasFatalFailure()) return;
        KQMgmtAdmin admin(db_);
        std::string err;
        int64_t id = 0;
        ASSERT_EQ(0, admin.addClient({2, "mgmt", "", "127.0.0.1", 8403}, id, err)) << err;
        ASSERT_EQ(0, admin.addClient({8, "engineB", "", "127.0.0.1", 9002}, id, err)) << err;
        ASSERT_EQ(0, admin.addClient({7, "engineA", "", "127.0.0.1", 9001}, id, err)) << err;
        // The second argument is the cloud id: "one" gets 5 and "two" gets 6.
        ASSERT_EQ(0, admin.addCloud("one", 5, id, err)) << err;
        ASSERT_EQ(0, admin.addCloud("two", 6, id, err)) << err;
        // B has more free space, so it comes first among the nodes: the evaluator is still A.
        ASSERT_EQ(0, admin.addNode("one", "engineA", "idx-a", 8983, 100, err)) << err;
        // On cloud "one", B's node reports 500 of free space against 100 for A's node.
        ASSERT_EQ(0, admin.addNode("one", "engineB", "idx-b", 8984, 500, err)) << err;
        ASSERT_EQ(0, admin.addNode("two", "engineB", "idx-b", 8984, 500, err)) << err;
        ASSERT_EQ(0, admin.addTemplate("tpl", 0, kTemplate, 11, id, err)) << err;
        // Adds policies p21 (cloud "one"), p22 (cloud "two") and p23, which has no cloud and so
        // indexes nowhere.
        mgmttest::addPolicies(admin, "tpl", {{21, "one"}, {22, "two"}, {23, ""}});
    }

    // A rule whose query is its name, with the given policies and alerts.
    KQAlertRulesAdmin::Rule addRule(const std::string& name, const std::vector<std::string>& policies,
                                    std::vector<KQAlertRulesAdmin::Alert> alerts, int64_t adminLevel = 0) {
        KQAlertRulesAdmin::Rule r;
        r.name = name;
        r.query = "q=" + name;
        r.creator = "tester";
        r.creatorAdminLevel = adminLevel;
        r.alerts = std::move(alerts);
        std::string err;
        // r is returned after this call, and the tests compare the alert ids they read from it
        // with those the engine receives. Those ids are therefore whatever addRule leaves in r.
        EXPECT_EQ(0, KQAlertRulesAdmin(db_).addRule(r, policies, err)) << err;
        return r;
    }

    // A type-0 alert with only a count threshold and a start time set; every other field stays
    // unset.
    static KQAlertRulesAdmin::Alert countAlert(int64_t n, int64_t start = 1000) {
        KQAlertRulesAdmin::Alert a;
        a.type = 0;
        a.thisManyTimes = n;
        a.lastProcessedTime = start;
        return a;
    }

    // db_ is declared after dir_, so db_ is destroyed first, before the folder object that holds
    // its file.
    lmtest::TempDir dir_{"lmalertrules"};
    KQManagementDB db_;
};

// The engine reads which fields are present: an unset field must come back unset, and a field set
// to 0 must come back set (persist 0 fires at once, an unset persist waits 5 minutes).
TEST_F(AlertRulesTest, UnsetFieldsStayUnsetAndZeroesStaySet) {
    // Only the start time is set, so every optional field in the table below must come back unset
    // for this alert.
    KQAlertRulesAdmin::Alert bare;
    bare.lastProcessedTime = 1700000000;
    KQAlertRulesAdmin::Alert full;
    full.type = 3;
    full.thisManyTimes = 4;
    // These four fields are set to 0 on purpose: withinMinutes, rateCriteria, persistInterval and
    // linesBelow must arrive as present, not as absent.
    full.withinMinutes = 0;
    full.rate = 50;
    full.rateCriteria = 0;
    full.aggregateOp = 1;
    full.persistInterval = 0;
    full.repeatInterval = 15;
    full.notifyCondition = 1;
    full.linesAbove = 2;
    full.linesBelow = 0;
    full.addColumnsInEmail = 1;
    full.columns = "status_if,path";
    full.timeZone = "Europe/Berlin";
    full.delayMinutes = 6;
    full.additionalInfo = "call ops";
    full.lastProcessedTime = 1700000123;
    // p21 is in cloud "one", whose lowest client is 7, so client 7 is the one that fetches this
    // rule.
    auto rule = addRule("presence", {"p21", "p22"}, {bare, full});

    Fetched f = fetch(7);
    ASSERT_EQ(0, f.result);
    ASSERT_EQ(1u, f.rules.size());
    const SearchURLInfo& url = f.rules[0];
    EXPECT_EQ("q=presence", url.searchQuery());
    // Neither field is ever given, so an unset field in the request must stay unset in the reply.
    EXPECT_FALSE(url.has_alternateQuery());
    EXPECT_FALSE(url.has_searchKind());
    ASSERT_EQ(2u, url.alerts_size());

    struct Field {
        const char* name;
        std::function<bool(const LMAlertInfo&)> has;
        std::function<std::string(const LMAlertInfo&)> value;
        std::string expected; // of the full alert
    };
    auto n = [](int64_t v) { return std::to_string(v); };
    const Field fields[] = {
        {"alertType", [](auto& a) { return a.has_alertType(); }, [&](auto& a) { return n(a.alertType()); }, "3"},
        {"thisManyTimes", [](auto& a) { return a.has_thisManyTimes(); }, [&](auto& a) { return n(a.thisManyTimes()); },
         "4"},
        {"withinTheseManyMinutes", [](auto& a) { return a.has_withinTheseManyMinutes(); },
         [&](auto& a) { return n(a.withinTheseManyMinutes()); }, "0"},
        {"rateOfChange", [](auto& a) { return a.has_rateOfChange(); },
         [&](auto& a) {
             const auto* r = a.rateOfChange();
             // The has-flag of rateCriteria is printed before its value, so a criteria of 0 that
             // is present reads "10". For rate 50 and aggregate operator 1 this gives "50/10/1".
             return n(r->rate()) + "/" + n(r->has_rateCriteria()) + n(r->rateCriteria()) + "/" + n(r->aggregateOperator());
         },
         "50/10/1"},
        {"alertConfig", [](auto& a) { return a.has_alertConfig(); },
         [&](auto& a) {
             const auto* c = a.alertConfig();
             // A persist interval of 0 that is present reads "10". With repeat 15 and notify
             // condition 1 the string is "10/15/1".
             return n(c->has_persistInterval()) + n(c->persistInterval()) + "/" + n(c->repeatInterval()) + "/" +
                    n(c->notifyCondition());
         },
         "10/15/1"},
        {"linesAbove", [](auto& a) { return a.has_linesAboveMatchedLine(); },
         [&](auto& a) { return n(a.linesAboveMatchedLine()); }, "2"},
        {"linesBelow", [](auto& a) { return a.has_linesBelowMatchedLine(); },
         [&](auto& a) { return n(a.linesBelowMatchedLine()); }, "0"},
        {"addColumnsInEmail", [](auto& a) { return a.has_addColumnsInEmail(); },
         [&](auto& a) { return n(a.addColumnsInEmail()); }, "1"},
        {"colsToDisplay", [](auto& a) { return a.has_colsToDisplay(); }, [](auto& a) { return a.colsToDisplay(); },
         "status_if,path"},
        {"timeZoneInfo", [](auto& a) { return a.has_timeZoneInfo(); }, [](auto& a) { return a.timeZoneInfo(); },
         "Europe/Berlin"},
        {"delayMinutes", [](auto& a) { return a.has_delayMinutes(); }, [&](auto& a) { return n(a.delayMinutes()); },
         "6"},
        {"additionalInfo", [](auto& a) { return a.has_additionalInfo(); }, [](auto& a) { return a.additionalInfo(); },
         "call ops"},
    };
    // For every field, the bare alert (index 0) must lack it and the full alert (index 1) must
    // carry it with the expected value.
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_FALSE(field.has(url.alerts(0)));
        ASSERT_TRUE(field.has(url.alerts(1)));
        EXPECT_EQ(field.expected, field.value(url.alerts(1)));
    }
    // Always present: the alert's id, where its next window starts and the rule's policies.
    for (size_t i = 0; i < 2; ++i) {
        const LMAlertInfo& a = url.alerts(i);
        ASSERT_TRUE(a.has_alertEntity());
        EXPECT_EQ(rule.alerts[i].id, a.alertEntity()->alertId());
        ASSERT_TRUE(a.has_lastProcessedTime());
        EXPECT_EQ(rule.alerts[i].lastProcessedTime, a.lastProcessedTime());
        // The policy ids appear in the order given to addRule, on every alert of the rule.
        EXPECT_EQ((std::vector<int32_t>{21, 22}), a.associatedPolicyIds());
    }
    // The security part carries the rule creator's admin level (0 here) and the same two policies,
    // in the same order.
    EXPECT_EQ(0, f.security[0].adminLevel());
    ASSERT_EQ(2u, f.security[0].policies_size());
    EXPECT_EQ(21, f.security[0].policies(0).monitoringPolicyId());
    EXPECT_EQ(22, f.security[0].policies(1).monitoringPolicyId());
}

// Each rule goes to exactly one client, so that no alert is raised twice: the lowest client of the
// cloud of its first policy. Its engines are listed once each, however many clouds they serve.
TEST_F(AlertRulesTest, EachRuleGoesToOneClientWithItsEnginesListedOnce) {
    addRule("cloudOne", {"p21"}, {countAlert(1)});
    addRule("cloudTwo", {"p22"}, {countAlert(1)});
    // The policies are listed as p22 then p21, yet the rule is expected at client 7. p21, which
    // has the lower id and was added first, decides the client rather than the order given here.
    addRule("bothFirstIsOne", {"p22", "p21"}, {countAlert(1)});
    // No policies, created at admin level 1: the rule is expected at client 7 along with the rules
    // of cloud "one".
    addRule("everyPolicy", {}, {countAlert(1)}, 1);
    // p23 has no cloud, so no client receives this rule, and a log line records that it is not
    // evaluated.
    addRule("nowhere", {"p23"}, {countAlert(1)});
    // A rule whose alerts are gone evaluates nothing.
    addRule("noAlerts", {"p21"}, {countAlert(1)});
    // Deletes the rule's alert rows directly, leaving a rule with no alerts. No client's list is
    // expected to contain it.
    KQSqlStatement drop(db_.handle(), "DELETE FROM rule_alerts WHERE rule_id = (SELECT id FROM alert_rules "
                                      "WHERE name = 'noAlerts')");
    ASSERT_TRUE(drop.run());

    struct Case {
        int64_t client;
        std::set<std::string> queries;
        std::set<std::string> engines;
    };
    // Client 7's rules reach cloud "one" (A and B) and cloud "two" (B), yet B is expected once.
    // Client 8 gets only the cloud "two" rule. Client 2 serves no cloud and gets nothing.
    const Case cases[] = {
        {7, {"q=cloudOne", "q=bothFirstIsOne", "q=everyPolicy"}, {"7 idx-a:8983", "8 idx-b:8984"}},
        {8, {"q=cloudTwo"}, {"8 idx-b:8984"}},
        {2, {}, {}},
    };
    EvLogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE("client " + std::to_string(c.client));
        Fetched f = fetch(c.client);
        ASSERT_EQ(0, f.result);
        EXPECT_EQ(c.queries, std::set<std::string>(f.queries.begin(), f.queries.end()));
        // The set comparison above would hide a repeated entry, so the raw counts are compared as
        // well.
        EXPECT_EQ(f.queries.size(), c.queries.size()) << "a rule sent twice";
        EXPECT_EQ(c.engines, std::set<std::string>(f.engines.begin(), f.engines.end()));
        EXPECT_EQ(f.engines.size(), c.engines.size()) << "an engine listed twice";
    }
    EXPECT_TRUE(capture.contains("LMSearchAlertReq", -1, "alert rule nowhere is not evaluated"));
    // The administrator's rule carries no policy list: the engine searches every policy.
    Fetched seven = fetch(7);
    for (size_t i = 0; i < seven.rules.size(); ++i) {
        if (seven.queries[i] != "q=everyPolicy") continue;
        // The rule has no policies, so associatedPolicyIds is absent, not an empty list.
        EXPECT_FALSE(seven.rules[i].alerts(0).has_associatedPolicyIds());
        EXPECT_EQ(1, seven.security[i].adminLevel());
        EXPECT_EQ(0u, seven.security[i].policies_size());
    }

    // This request sets no clientId, so the handler cannot tell who is asking and answers
    // kBadRequest.
    LMSearchAlertReq anonymous;
    std::string text;
    ASSERT_EQ(0, anonymous.serialize(text));
    EXPECT_EQ(LMMgmt::kBadRequest, LogMonitor().getClinetsUnderLMCloud(2, LMSearchAlertReq::tagID(), text));
}

// Reports of passes may arrive out of order: a processed time never moves backwards, and an alert
// that is gone (its rule removed meanwhile) does not fail the others of the report.
TEST_F(AlertRulesTest, ProcessedTimeOnlyMovesForwardAndUnknownAlertsAreSkipped) {
    // Two alerts on one rule, both starting at processed time 1000.
    auto rule = addRule("times", {"p21"}, {countAlert(1, 1000), countAlert(2, 1000)});
    const int64_t a = rule.alerts[0].id, b = rule.alerts[1].id;
    EvLogCapture capture;
    // Alert a moves to 2000 and b to 1500. 9999 matches no alert: it is logged and skipped, and
    // the report still returns 0.
    EXPECT_EQ(0, reportProcessed({{a, 2000}, {b, 1500}, {9999, 5000}}));
    EXPECT_TRUE(capture.contains("UpdateLastAlertRulesProcessedTime", -1, "alert 9999 is unknown"));
    // 1800 is earlier than a's stored 2000, so a keeps 2000; 2500 is later than b's 1500, so b
    // moves to 2500.
    EXPECT_EQ(0, reportProcessed({{a, 1800}, {b, 2500}}));

    Fetched f = fetch(7);
    ASSERT_EQ(1u, f.rules.size());
    std::map<int64_t, int64_t> times;
    for (size_t i = 0; i < f.rules[0].alerts_size(); ++i)
        times[f.rules[0].alerts(i).alertEntity()->alertId()] = f.rules[0].alerts(i).lastProcessedTime();
    EXPECT_EQ((std::map<int64_t, int64_t>{{a, 2000}, {b, 2500}}), times);
}

} // namespace
