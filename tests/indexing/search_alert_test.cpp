// The alert pass against an index engine stand-in that records every alert request and answers
// as the test says; rules are put into the process's cache directly, so that each field can be
// set or left unset exactly.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "LMHttpPeer.h"
#include "indexing/alerts/LMAlertEntryPoints.h"
#include "indexing/alerts/LMAlertParamsURL.h"
#include "indexing/alerts/LMAlertRuleCache.h"
#include "indexing/alerts/LMSearchAlertRule.h"
#include "platform/events/EvEvent.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/AppMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/util/UrlEncoding.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;

namespace {

// Drives processLMSearchRuleAt against a local HTTP peer. The peer answers core listings from
// cores_, records the parameters of every other request, and answers quiet, firing or with status
// 500 as answer_ says. Each fixture test resets the process-wide rule cache under lmAlertCheck and
// writes a registry. It then lets a pass load rules or fills the cache itself through loadCache
// and rule, runs pass, and checks the recorded requests, the log, the cached window start and the
// management database rows. The free tests check URL encoding, parameter order and response status
// parsing without running a pass.
constexpr time_t kNow = 1765600000; // 2025-12-13T04:26:40Z
constexpr uint64_t kClient = 4;

// What the engine stand-in answers to an alert request.
enum class Answer { Quiet, Fires, Status500 };

// A serialised result list as the handler puts it, escaped into `<str name="results">`.
std::string firingAnswer(int64_t alertId) {
    // The list names the requested alert and carries results containing &, < and >, so the alert
    // stored in the database shows whether those characters survive the round trip.
    App::QueryResultsContainerList list;
    list.set_alertId(alertId);
    list.set_totalCount(2);
    auto& rec = list.add_containers();
    rec.set_name("doc-1");
    rec.set_resultCount(1);
    rec.set_results("GET /a?x=1&y=<2> 500");
    std::string xml;
    list.serialize(xml);
    std::string escaped;
    // Each character is escaped exactly once in a single pass, so the & written for a < is never
    // escaped again, and unescaping the str element yields xml unchanged.
    for (char c : xml) {
        if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    return "<?xml version=\"1.0\"?><response><lst name=\"responseHeader\"><int name=\"status\">0</int></lst>"
           "<str name=\"results\">" + escaped + "</str></response>";
}

class SearchAlertPass : public ::testing::Test {
protected:
    // Every test starts from a registry with only platform settings and a cache as after start: a
    // sync pending and no rules loaded.
    void SetUp() override {
        writeRegistry("");
        resetCache();
    }
    // The cache globals outlive the fixture, so they are reset after each test too, and no loaded
    // rules leak into the next test.
    void TearDown() override { resetCache(); }

    void writeRegistry(const std::string& extra) {
        lmtest::writeFile(dir_.file("registry.ini"),
                          "[Platform]\nsInstanceName = AlertPassTest\nsManagementDB = " + dir_.file("mgmt.db") +
                              "\nsPhysicalMachine = engine1\n[]\nsPhysicalNodeName = node-7\n" + extra);
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    }

    static void resetCache() {
        // Written under lmAlertCheck so no other thread sees a half-reset cache.
        KqCSLock lock(lmAlertCheck);
        syncAlertInfo = true;
        searchAlertRulesInitilized = false;
        alerRulesArePresent = true;
        searchListResp = SearchListResp();
        getCloudClientInfoListResp = GetCloudClientInfoListResp();
    }

    // The cache as a load would leave it: these rules, the stand-in as the only engine.
    void loadCache(const std::vector<SearchInfo>& rules, int engines = 1) {
        KqCSLock lock(lmAlertCheck);
        searchListResp = SearchListResp();
        for (const SearchInfo& r : rules) searchListResp.add_searchInfos(r);
        getCloudClientInfoListResp = GetCloudClientInfoListResp();
        for (int i = 0; i < engines; ++i) {
            auto& e = getCloudClientInfoListResp.add_cloudClients();
            e.set_hostName(i == 0 ? "127.0.0.1" : "localhost");
            e.set_basePort(std::to_string(peer_.port()));
        }
        searchAlertRulesInitilized = true;
        syncAlertInfo = false;
    }

    static LMAlertInfo alert(int64_t id, int64_t lastProcessed) {
        // lastProcessed becomes the window start that the pass sends as alertProcessStartTime.
        LMAlertInfo a;
        a.mutable_alertEntity().set_alertId(id);
        a.set_lastProcessedTime(lastProcessed);
        return a;
    }

    // A rule over policy 12 whose creator sees `capabilities` (administrator when `admin`).
    static SearchInfo rule(const std::vector<LMAlertInfo>& alerts, const std::string& query = "q=status_if%3A500",
                           bool admin = false, std::vector<int64_t> capabilities = {12}) {
        SearchURLInfo info;
        // The query and alerts are serialized into searchUrlInfo. The creator's admin level and
        // policy ids are serialized into securityInfo.
        info.set_searchQuery(query);
        info.set_alerts_empty();
        for (const LMAlertInfo& a : alerts) info.add_alerts(a);
        GetMonitoringPoliciesListResp security;
        security.set_adminLevel(admin ? 1 : 0);
        security.set_policies_empty();
        for (int64_t p : capabilities) security.add_policies().set_monitoringPolicyId(p);
        SearchInfo r;
        std::string xml;
        info.serialize(xml);
        r.set_searchUrlInfo(xml);
        security.serialize(xml);
        r.set_securityInfo(xml);
        return r;
    }

    int pass(time_t now = kNow) {
        // A fixed now makes every window bound a known offset from kNow; kClient is passed as it
        // stands.
        return processLMSearchRuleAt("kqcorelm0", "http://127.0.0.1:" + std::to_string(peer_.port()) + "/solr",
                                     kClient, now);
    }

    std::vector<httplib::Params> alertRequests() const {
        // Copies under mu_ because the peer's handler appends on its own thread.
        std::lock_guard<std::mutex> l(mu_);
        return alertRequests_;
    }
    static std::string param(const httplib::Params& p, const std::string& name) {
        // Returning "<unset>" for an absent name tells a missing parameter apart from one sent
        // empty.
        auto it = p.find(name);
        return it == p.end() ? "<unset>" : it->second;
    }
    // The last processed time of the first alert of the first cached rule.
    static int64_t cachedWindowStart() {
        // Parses the cached SearchURLInfo again under lmAlertCheck, so it reads what the pass
        // wrote back into the cache, not the rule the test built.
        KqCSLock lock(lmAlertCheck);
        SearchURLInfo info;
        info.unserialize(searchListResp.searchInfos(0).searchUrlInfo());
        return info.alerts(0).lastProcessedTime();
    }
    int64_t countRows(const char* table) {
        KQManagementDB db;
        // -1 when the database cannot be opened or the count yields no row, so a failure never
        // reads as an empty table.
        if (db.open() != 0) return -1;
        KQSqlStatement q(db.handle(), std::string("SELECT count(*) FROM ") + table);
        return q.step() ? q.getInt(0) : -1;
    }

    lmtest::TempDir dir_{"lmalertpass"};
    Answer answer_ = Answer::Quiet;
    std::string cores_ = R"({"response":["kqcorelm0","kqcorelm_12_2025_12_13","kqcorelm_13_2025_12_13"]})";
    mutable std::mutex mu_;
    std::vector<httplib::Params> alertRequests_;
    // Declared last, so every member its handler uses is constructed before it and destroyed after
    // it. Core listings are not recorded, so alertRequests_ holds only alert requests.
    lmtest::HttpPeer peer_{[this](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/solr/api/admin/cores") {
            res.set_content(cores_, "application/json");
            return;
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            alertRequests_.push_back(req.params);
        }
        if (answer_ == Answer::Status500) {
            res.status = 500;
            res.set_content("<response><lst name=\"responseHeader\"><int name=\"status\">500</int></lst></response>",
                            "application/xml");
        } else if (answer_ == Answer::Fires) {
            // Echoes the request's alertId into the firing list, so the raised results name their
            // alert.
            res.set_content(firingAnswer(std::stoll(req.get_param_value("alertId"))), "application/xml");
        } else {
            res.set_content("<response><lst name=\"responseHeader\"><int name=\"status\">0</int></lst></response>",
                            "application/xml");
        }
    }};
};

TEST_F(SearchAlertPass, FirstPassAfterStartOnlyLoadsTheRules) {
    // The registry says rules are available and a sync is pending, so the pass only loads the
    // rules: no alert request is sent, and the flags show loaded rules with no sync left.
    writeRegistry("[EventManager]\nnLMSearchAlertRulesAvailable = 1\n");
    EvLogCapture capture;
    EXPECT_EQ(0, pass());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "Resync search based alert rules"));
    EXPECT_TRUE(alertRequests().empty());
    KqCSLock lock(lmAlertCheck);
    EXPECT_TRUE(searchAlertRulesInitilized);
    EXPECT_FALSE(syncAlertInfo);
}

TEST_F(SearchAlertPass, WindowEndsTheDelayBeforeNow) {
    // No delay key, a pass every 5 minutes: windows end 15 minutes before now. An alert's own
    // delay counts only above 5 minutes.
    writeRegistry("[QMachineMaint]\nnTimer_LogMonitoringAlertRule = 5\n");
    LMAlertInfo plain = alert(1, kNow - 3600), six = alert(2, kNow - 3600), five = alert(3, kNow - 3600);
    six.set_delayMinutes(6);
    five.set_delayMinutes(5);
    loadCache({rule({plain, six, five})});
    EvLogCapture capture;
    EXPECT_EQ(0, pass());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "LM Alert Reg Key is not set"));
    auto seen = alertRequests();
    ASSERT_EQ(3u, seen.size());
    // Worked example: timer 5 with no delay key gives 5 + 10 = 15 minutes, so kNow - 900. Alert
    // two's 6 minutes are above 5 and give kNow - 360. Alert three's 5 minutes are not, so it
    // keeps kNow - 900.
    EXPECT_EQ(std::to_string(kNow - 900), param(seen[0], "alertProcessEndTime"));
    EXPECT_EQ(std::to_string(kNow - 360), param(seen[1], "alertProcessEndTime"));
    EXPECT_EQ(std::to_string(kNow - 900), param(seen[2], "alertProcessEndTime"));
    EXPECT_EQ(std::to_string(kNow - 3600), param(seen[0], "alertProcessStartTime"));

    // Without either key the delay is 5 + 10 minutes too; the delay key wins when set.
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 2\n");
    loadCache({rule({alert(1, kNow - 3600)})});
    EXPECT_EQ(0, pass());
    // The 2-minute delay key sets the end to kNow - 120 directly, with nothing added.
    EXPECT_EQ(std::to_string(kNow - 120), param(alertRequests().back(), "alertProcessEndTime"));
}

TEST_F(SearchAlertPass, WindowEndingBeforeItsStartIsNotAsked) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 15\n");
    // Worked example: a delay of 15 puts the end at kNow - 900, before the start at kNow - 60, so
    // the alert is skipped with a log line.
    loadCache({rule({alert(9, kNow - 60)})});
    EvLogCapture capture;
    EXPECT_EQ(0, pass());
    EXPECT_TRUE(alertRequests().empty());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "StartTime is less than endTime ,So not processing the alert for alertId[9]"));
}

TEST_F(SearchAlertPass, PlainCoresOfTwoEnginesGiveEightShards) {
    writeRegistry("[EventManager]\nbEnableLmscalability = 0\n[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    loadCache({rule({alert(1, kNow - 600)})}, 2);
    EXPECT_EQ(0, pass());
    ASSERT_EQ(1u, alertRequests().size());
    const std::string shards = param(alertRequests()[0], "shards");
    const std::string port = std::to_string(peer_.port());
    // With scalability off, each engine contributes kqcorelm0 to kqcorelm3, so two engines give
    // eight host:port/solr/core entries, each ending in a comma.
    std::string expected;
    for (const char* host : {"127.0.0.1", "localhost"})
        for (int n = 0; n < 4; ++n) expected += std::string(host) + ":" + port + "/solr/kqcorelm" + std::to_string(n) + ",";
    EXPECT_EQ(expected, shards);
}

TEST_F(SearchAlertPass, PartitionedShardsAreThoseOfTheAlertsPoliciesCoveringTheWindow) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    LMAlertInfo own = alert(1, kNow - 600), all = alert(2, kNow - 600);
    own.add_associatedPolicyIds(12);
    // Scalability is left unset, so shards come from the core listing. Alert one, tied to policy
    // 12, gets only that policy's core. Alert two, tied to none, gets the cores of both policies,
    // and kqcorelm0 is in neither list. The admin rule sends isAdmin=true.
    loadCache({rule({own, all}, "q=*:*", true)});
    EXPECT_EQ(0, pass());
    auto seen = alertRequests();
    ASSERT_EQ(2u, seen.size());
    const std::string base = "127.0.0.1:" + std::to_string(peer_.port()) + "/solr/";
    EXPECT_EQ(base + "kqcorelm_12_2025_12_13,", param(seen[0], "shards"));
    EXPECT_EQ(base + "kqcorelm_12_2025_12_13," + base + "kqcorelm_13_2025_12_13,", param(seen[1], "shards"));
    EXPECT_EQ("true", param(seen[0], "isAdmin"));
}

TEST_F(SearchAlertPass, CreatorWithoutCapabilitySendsNothingAndKeepsTheWindow) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    answer_ = Answer::Fires;
    // A creator who is not an admin and has no capabilities gets no request, even though the peer
    // would fire, and the start stays at kNow - 600.
    loadCache({rule({alert(5, kNow - 600)}, "q=*:*", false, {})});
    EvLogCapture capture;
    EXPECT_EQ(0, pass());
    EXPECT_TRUE(alertRequests().empty());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "creator of alertRule[5] do not have capability on any policy"));
    EXPECT_EQ(kNow - 600, cachedWindowStart());
}

TEST_F(SearchAlertPass, PolicyCapabilitiesBecomePolicyFilters) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    loadCache({rule({alert(5, kNow - 600)}, "q=*:*", false, {12, 13})});
    EXPECT_EQ(0, pass());
    const auto seen = alertRequests();
    ASSERT_EQ(1u, seen.size());
    auto range = seen[0].equal_range("mpid");
    std::vector<std::string> ids;
    for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
    // Each capability becomes its own mpid parameter in the rule's order, and a request for a
    // non-admin creator carries no isAdmin at all.
    EXPECT_EQ((std::vector<std::string>{"12", "13"}), ids);
    EXPECT_EQ("<unset>", param(seen[0], "isAdmin"));
}

TEST_F(SearchAlertPass, FailingShardsRaiseTheCriticalEventAndNoAlert) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    answer_ = Answer::Status500;
    loadCache({rule({alert(5, kNow - 600)})});
    EvLogCapture capture;
    EXPECT_EQ(0, pass());
    // The 500 answer is asked once and leads to one critical event row whose text names the
    // registry's sPhysicalNodeName. No alert row is written, and the window stays put, so the next
    // pass asks for the same span again.
    EXPECT_EQ(1u, alertRequests().size());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "Some Solr Indexing Engines are down or not reachable."));
    EXPECT_EQ(1, countRows("events"));
    EXPECT_EQ(0, countRows("alerts"));
    EXPECT_EQ(kNow - 600, cachedWindowStart());
    KQManagementDB db;
    ASSERT_EQ(0, db.open());
    KQSqlStatement q(db.handle(), "SELECT event_id, severity, text FROM events");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(0x4A0004CB, q.getInt(0));
    EXPECT_EQ(EvEvent::kCritical, q.getInt(1));
    EXPECT_NE(std::string::npos, q.getText(2).find("node-7"));
}

TEST_F(SearchAlertPass, UnreachableEngineRaisesTheCriticalEventAndEndsThePass) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    loadCache({rule({alert(5, kNow - 600)})});
    {
        KqCSLock lock(lmAlertCheck);
        // Points the only engine at a loopback port with no listener. The pass then returns 1
        // without any alert request, records one event and leaves the window unchanged.
        getCloudClientInfoListResp.mutable_cloudClients(0).set_basePort(std::to_string(lmtest::freeLoopbackPort()));
    }
    EXPECT_EQ(1, pass());
    EXPECT_TRUE(alertRequests().empty());
    EXPECT_EQ(1, countRows("events"));
    EXPECT_EQ(kNow - 600, cachedWindowStart());
}

TEST_F(SearchAlertPass, AlertTypeComesFromTheCountAndSpanWhenUnset) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    LMAlertInfo none = alert(1, kNow - 600), counted = alert(2, kNow - 600), typed = alert(3, kNow - 600);
    none.set_thisManyTimes(0);
    none.set_withinTheseManyMinutes(0);
    counted.set_thisManyTimes(3);
    typed.set_alertType(4);
    loadCache({rule({none, counted, typed})});
    EXPECT_EQ(0, pass());
    auto seen = alertRequests();
    ASSERT_EQ(3u, seen.size());
    // Worked example: none has 0 times in 0 minutes and is typed 0. counted has 3 times and is
    // typed 1. typed keeps its explicit 4.
    EXPECT_EQ("0", param(seen[0], "alertType"));
    EXPECT_EQ("1", param(seen[1], "alertType"));
    EXPECT_EQ("3", param(seen[1], "thisManyTimes"));
    EXPECT_EQ("4", param(seen[2], "alertType"));
    // Columns go only with a type that was set.
    EXPECT_EQ("<unset>", param(seen[0], "colsToDisplay"));
}

TEST_F(SearchAlertPass, RaisedAlertCarriesTheResultsAndMovesOnlyItsWindow) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 1\n");
    answer_ = Answer::Fires;
    loadCache({rule({alert(21, kNow - 600)})});
    EXPECT_EQ(0, pass());
    // Worked example: a 1-minute delay gives an end of kNow - 60, and the firing answer moves the
    // cached start from kNow - 600 to that end.
    EXPECT_EQ(kNow - 60, cachedWindowStart());
    KQManagementDB db;
    ASSERT_EQ(0, db.open());
    KQSqlStatement q(db.handle(), "SELECT category, type, description FROM alerts");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(65, q.getInt(0));
    EXPECT_EQ(75, q.getInt(1));
    App::QueryResultsContainerList list;
    // The description holds the serialized result list, which parses back with the &, < and > of
    // the results intact.
    ASSERT_EQ(0, list.unserialize(q.getText(2)));
    EXPECT_EQ(21, list.alertId());
    ASSERT_EQ(1u, list.containers_size());
    EXPECT_EQ("GET /a?x=1&y=<2> 500", list.containers(0).results());

    // A quiet answer in the next pass keeps the new window's start.
    answer_ = Answer::Quiet;
    EXPECT_EQ(0, pass(kNow + 300));
    // Five minutes later the quiet answer leaves the start at kNow - 60, so a window advances only
    // when its alert fires.
    EXPECT_EQ(kNow - 60, cachedWindowStart());
    EXPECT_EQ(std::to_string(kNow - 60), param(alertRequests().back(), "alertProcessStartTime"));
}

TEST_F(SearchAlertPass, UserTextsCannotAddOrHideParameters) {
    writeRegistry("[QMachineMaint]\nnTimer_LMAlertDelayTime = 0\n");
    LMAlertInfo a = alert(1, kNow - 600);
    a.set_alertType(0);
    a.set_additionalInfo("disk & cpu #1 = 100%");
    a.set_colsToDisplay("status_if,url_sf");
    a.set_timeZoneInfo("Europe/Paris +01:00");
    // The query's & splits it into q and fq, while the &, # and % inside the alert's own texts
    // stay within their values.
    loadCache({rule({a}, "q=LogLine:\"GET /cart\" AND status_if:[500 TO 599]&fq=ClientName:web#1")});
    EXPECT_EQ(0, pass());
    const auto seen = alertRequests();
    ASSERT_EQ(1u, seen.size());
    const auto& p = seen[0];
    EXPECT_EQ("LogLine:\"GET /cart\" AND status_if:[500 TO 599]", param(p, "q"));
    EXPECT_EQ("ClientName:web#1", param(p, "fq"));
    EXPECT_EQ("disk & cpu #1 = 100%", param(p, "additionalInfo"));
    EXPECT_EQ("status_if,url_sf", param(p, "colsToDisplay"));
    EXPECT_EQ("Europe/Paris +01:00", param(p, "timeZoneInfo"));
    EXPECT_EQ("1", param(p, "alertId"));
}

TEST(SearchAlertUrl, EncodingKeepsEscapesAndSeparatorsOfParameters) {
    const struct {
        const char* in;
        const char* parameters;
        const char* value;
    } cases[] = {
        {"q=a%20b&fq=c", "q=a%20b&fq=c", "q%3Da%2520b%26fq%3Dc"},
        {"q=a b#c", "q=a%20b%23c", "q%3Da%20b%23c"},
        {"100%", "100%25", "100%25"},
        {"x=%zz", "x=%25zz", "x%3D%25zz"},
        {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
    };
    // encodeParameters keeps valid %xx escapes and the & and = separators, so %zz and a lone %
    // become %25. encodeValue also escapes separators and the % of escapes, so %20 becomes %2520.
    // UTF-8 bytes come out as uppercase hex.
    for (const auto& c : cases) {
        EXPECT_EQ(c.parameters, UrlEncoding::encodeParameters(c.in)) << c.in;
        EXPECT_EQ(c.value, UrlEncoding::encodeValue(c.in)) << c.in;
    }
}

TEST(SearchAlertUrl, ParametersComeInTheirOrder) {
    SearchURLInfo info;
    info.set_alternateQuery("q=alt");
    LMAlertInfo a;
    a.mutable_alertEntity().set_alertId(3);
    a.set_alertType(4);
    a.set_lastProcessedTime(100);
    a.set_linesAboveMatchedLine(2);
    a.mutable_alertConfig();
    a.mutable_rateOfChange().set_rate(50);
    std::string url;
    // The alternate query replaces q=main, and the window runs from lastProcessedTime 100 to the
    // 200 passed in. Unset fields are sent with default values, so the expected string pins both
    // order and defaults.
    constructAlertParamsURL(info, "h:1/solr/c,", "kqcorelm0", "http://h:1/solr", "q=main", url, 200, a);
    EXPECT_EQ("http://h:1/solr/kqcorelm0/performLMAlertProcessing?q=alt&shards=h:1/solr/c,&thisManyTimes=1"
              "&alertId=3&alertType=4&rate=50&rCriteria=0&aggrOp=0&persistInterval=5&notifyCond=false"
              "&repeatInterval=0&additionalInfo=&timeZoneInfo=&alertProcessStartTime=100&alertProcessEndTime=200"
              "&linesAboveMatchedLine=2&withinTheseManyMinutes=0&baseUrl=http://h:1/solr/kqcorelm0"
              "&tempCore=http://h:1/solr",
              url);
}

TEST(SearchAlertResponse, StatusFiveHundredIsAFailure) {
    // Only a status of exactly 500 counts as failure; 5000 is read as success.
    EXPECT_FALSE(isSearchRuleQueryResponseSuccessful("<lst><int name=\"status\">500</int></lst>"));
    EXPECT_TRUE(isSearchRuleQueryResponseSuccessful("<lst><int name=\"status\">0</int></lst>"));
    EXPECT_TRUE(isSearchRuleQueryResponseSuccessful("<int name=\"status\">5000</int>"));
}

TEST_F(SearchAlertPass, RuleSyncMakesTheNextPassReload) {
    loadCache({rule({alert(1, kNow - 600)})});
    // A sync sets the registry's availability key to 1 and raises syncAlertInfo, so the next pass
    // reloads instead of using the cache just loaded.
    LMAlertRuleSync();
    long long available = 0;
    EXPECT_TRUE(KQPlatformInfo().getNumber("EventManager", "nLMSearchAlertRulesAvailable", available));
    EXPECT_EQ(1, available);
    KqCSLock lock(lmAlertCheck);
    EXPECT_TRUE(syncAlertInfo);
}

TEST_F(SearchAlertPass, NoRulesInTheRegistryStopsAsking) {
    {
        KqCSLock lock(lmAlertCheck);
        syncAlertInfo = false;
    }
    EvLogCapture capture;
    // With no sync pending and no availability key, the first pass logs that no rules are
    // configured and returns 0. The second finds the rules never initialized and returns 1.
    EXPECT_EQ(0, pass());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "No search based alert rules configured"));
    EXPECT_EQ(1, pass());
    EXPECT_TRUE(capture.contains("processLMSearchRule", "search alert rules are not initilized"));
}

} // namespace
