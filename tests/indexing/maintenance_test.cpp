// The space check, core unloading and policy data removal against index engine stand-ins that
// record every request and refuse the ones the test names; the management server is a real
// database (its core report and policy lookups are not served here and fail as unknown requests).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <list>
#include <string>
#include <tuple>
#include <vector>

#include "LMHttpPeer.h"
#include "indexing/LMCIHelper.h"
#include "indexing/LMCoreNames.h"
#include "indexing/maintenance/LMMaintenance.h"
#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/AppAutoDeleteMonitoringPolicy.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;
namespace fs = std::filesystem;

namespace {

// The status inside responseHeader is 0 on success and 500 with an error message on refusal; a
// refusal is also sent with HTTP status 500.
const char* kOk = "<response><lst name=\"responseHeader\"><int name=\"status\">0</int></lst></response>";
const char* kRefused = "<response><lst name=\"responseHeader\"><int name=\"status\">500</int></lst>"
                       "<lst name=\"error\"><str name=\"msg\">boom</str></lst></response>";

// timegm reads the fields as UTC, so the dates below do not depend on the machine's time zone.
// Unset fields stay zero from the value-initialised tm.
time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Noon on 2021-03-10. The cutoff seven days earlier, noon on 2021-03-03, is passed straight to
// retentionVerdict by the tests that bypass kNow.
const time_t kNow = utc(2021, 3, 10, 12);
const time_t kCutoff7 = utc(2021, 3, 3, 12); // retention 7 at kNow

TMMsg::LMRequestedReIndexTimeInterval interval(time_t start, time_t end) {
    TMMsg::LMRequestedReIndexTimeInterval i;
    i.set_startTime(start);
    i.set_endTime(end);
    return i;
}

// Builds a policy with its retention days and mode. The tests use mode 0 with days, and mode 3 for
// policies whose data all goes, as the expectations below show. Cores and intervals are added in
// the given order, which is also the order they are unloaded in below.
LMPolicyAndRetention policy(int64_t id, int64_t days, int64_t mode, const std::vector<std::string>& cores,
                            const LMReIndexIntervals& intervals = {}) {
    LMPolicyAndRetention p;
    p.set_monitoringPolicyId(id);
    p.set_retentionDays(days);
    p.set_retentionMode(mode);
    for (const std::string& c : cores) p.add_cores().set_coreName(c);
    for (const auto& i : intervals) p.add_reIndexIntervals(i);
    return p;
}

// An engine stand-in: answers kOk, except kRefused to a request whose target contains one of the
// texts in `refuse`, and an empty reply (no answer for the client) to one containing `silent`.
class Engine {
public:
    Engine() : peer_([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }) {}
    void refuse(const std::string& text) {
        std::lock_guard<std::mutex> l(mu_);
        refuse_.insert(text);
    }
    void silence(const std::string& text) {
        std::lock_guard<std::mutex> l(mu_);
        silent_.insert(text);
    }
    // Targets are path plus query, in arrival order, for every request the peer recorded,
    // including refused and silent ones.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : peer_.requests()) out.push_back(r.target);
        return out;
    }
    // The decoded stream.body and commit parameters of each request, as the engine reads them.
    std::vector<std::string> streamBodies() const {
        std::lock_guard<std::mutex> l(mu_);
        return bodies_;
    }
    const lmtest::HttpPeer& peer() const { return peer_; }
    // base() is for calls that take a URL; port() alone is for calls that take host and port
    // separately.
    std::string port() const { return std::to_string(peer_.port()); }
    std::string base() const { return "http://127.0.0.1:" + port(); }

private:
    // The body and commit are recorded before silence or refusal is decided, so refused requests
    // appear in streamBodies too. Silence is checked first and wins over refusal; a silent request
    // returns with no content set. The lock guards the sets and bodies_, which are touched both
    // from the peer's handler and from the test.
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> l(mu_);
        if (req.has_param("stream.body"))
            bodies_.push_back(req.get_param_value("stream.body") + "|commit=" + req.get_param_value("commit"));
        for (const auto& t : silent_)
            if (req.target.find(t) != std::string::npos) return;
        for (const auto& t : refuse_)
            if (req.target.find(t) != std::string::npos) {
                res.status = 500;
                res.set_content(kRefused, "application/xml");
                return;
            }
        res.set_content(kOk, "application/xml");
    }

    // Mutable so that the const streamBodies can lock it.
    mutable std::mutex mu_;
    std::set<std::string> refuse_, silent_;
    std::vector<std::string> bodies_;
    // Declared last, so the mutex, sets and bodies_ exist before the server can call answer, and
    // the peer is destroyed before them.
    lmtest::HttpPeer peer_;
};

// The exact target of one plain-core delete: a percent-encoded delete query for the policy's data
// older than the given days, then commit=true and a trailing %20. For example, plainDelete(0, 5,
// 7) gives /solr/kqcorelm0/update with MonitoringPolicyId:5%20AND%20timestamp:[*%20TO%20NOW-7DAY]
// inside stream.body.
std::string plainDelete(int core, int64_t policyId, int64_t days) {
    return "/solr/kqcorelm" + std::to_string(core) +
           "/update?stream.body=%3Cdelete%3E%3Cquery%3EMonitoringPolicyId:" + std::to_string(policyId) +
           "%20AND%20timestamp:[*%20TO%20NOW-" + std::to_string(days) +
           "DAY]%20%3C/query%3E%3C/delete%3E&commit=true%20";
}

// Unloads the core and asks the engine to delete its index and data folder as well.
std::string unload(const std::string& core) {
    return "/solr/admin/cores?action=UNLOAD&core=" + core + "&deleteIndex=true&deleteDataDir=true";
}

// A registry and a management database of the test's own, this machine being client "engine1"
// on 127.0.0.1 with its analytics engine at `analyticsPort`.
class MaintenanceTest : public ::testing::Test {
protected:
    // The registry, which names mgmt.db as the management database, is written before that
    // database is opened. This machine is then registered under 9, the same number the space
    // checks below pass.
    void SetUp() override {
        writeRegistry("");
        KQManagementDB db;
        ASSERT_EQ(0, db.open());
        int64_t id = 0;
        ASSERT_EQ(0, KQMgmtAdmin(db).addClient({9, "engine1", "", "127.0.0.1", 8400}, id, err_)) << err_;
    }
    // extra is appended after the Analytics section so a test can add sections. useRegistryFile
    // makes later platform lookups read this file, and the analytics port points at engine_.
    void writeRegistry(const std::string& extra) {
        lmtest::writeFile(dir_.file("registry.ini"),
                          "[Platform]\nsInstanceName = MaintenanceTest\nsManagementDB = " + dir_.file("mgmt.db") +
                              "\nsHomeDir = " + dir_.path() + "\nsPhysicalMachine = engine1\n[Analytics]\nanalyticsPort = " +
                              engine_.port() + "\n" + extra);
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    }

    lmtest::TempDir dir_{"lmmaintenance"};
    Engine engine_;
    std::string err_;
};

// The declaration is dropped only when the text starts with "<?xml" and has a closing "?>", and
// only up to the first one; every apostrophe then becomes a blank. An unclosed declaration, one
// after a leading blank, and empty text are left unchanged.
TEST(CoreStatusText, DeclarationGoesAndApostrophesTurnToBlanks) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"<?xml version='1.0'?><response a='x'/>", "<response a= x />"},
        {"<?xml a?>b?>c", "b?>c"},
        {"<?xml without an end", "<?xml without an end"},
        {" <?xml?><r/>", " <?xml?><r/>"},
        {"<r n='1'/>", "<r n= 1 />"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        cleanCoreStatusXML(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}

// Day cores are named year_month_day, week cores W<week>_<year>, and month cores M<month>_<year>.
// The cutoff day's core is KeepRequested even with no intervals. The day before survives only
// through an interval: one starting at 3 March 00:00 or ending at 1 March 00:00 counts, one a
// second further does not, and one with no end set never does.
TEST(CoreRetention, VerdictsAtTheTenthOfMarch2021WithSevenDays) {
    struct Case {
        std::string core;
        LMReIndexIntervals intervals;
        LMCoreVerdict verdict;
    };
    const LMCoreVerdict keep = LMCoreVerdict::Keep, requested = LMCoreVerdict::KeepRequested,
                        gone = LMCoreVerdict::Unload;
    // 2020-12-20 (week 50) to 2021-01-10 (week 1): spans the year boundary.
    const LMReIndexIntervals yearEnd = {interval(utc(2020, 12, 20), utc(2021, 1, 10))};
    // Week and month cores from the cutoff's period onward, and later years, are kept. Earlier
    // ones go unless requested. The year-end interval saves week 51 of 2020, week 0 of 2021 and
    // month 12 of 2020, but not week 49, week 2 or month 11. An interval on 25 to 26 February
    // saves week 8 but not week 7.
    const std::vector<Case> cases = {
        // day cores: the cutoff's day stays, the day before goes unless an interval is within a day
        {"kqcorelm_5_2021_3_3", {}, requested},
        {"kqcorelm_5_2021_3_2", {}, gone},
        {"kqcorelm_5_2021_3_2", {interval(utc(2021, 3, 3), utc(2021, 3, 4))}, requested},
        {"kqcorelm_5_2021_3_2", {interval(utc(2021, 3, 3, 0, 0, 1), utc(2021, 3, 4))}, gone},
        {"kqcorelm_5_2021_3_2", {interval(utc(2021, 2, 20), utc(2021, 3, 1))}, requested},
        {"kqcorelm_5_2021_3_2", {interval(utc(2021, 2, 20), utc(2021, 2, 28, 23, 59, 59))}, gone},
        {"kqcorelm_5_2021_3_2", {[] {
             // An interval with only its start time set.
             TMMsg::LMRequestedReIndexTimeInterval open;
             open.set_startTime(utc(2021, 3, 2));
             return open;
         }()},
         gone},
        {"kqcorelm__5__2021_3_3", {}, requested}, // empty pieces are skipped
        {"kqcorelm_5_2021_3", {}, gone},
        // week cores: the cutoff (a Wednesday) is in week 9
        {"kqcorelm_5_W9_2021", {}, keep},
        {"kqcorelm_5_W10_2021", {}, keep},
        {"kqcorelm_5_W8_2021", {}, gone},
        {"kqcorelm_5_W8_2021", {interval(utc(2021, 2, 25), utc(2021, 2, 26))}, requested},
        {"kqcorelm_5_W7_2021", {interval(utc(2021, 2, 25), utc(2021, 2, 26))}, gone},
        {"kqcorelm_5_W51_2020", yearEnd, requested},
        {"kqcorelm_5_W0_2021", yearEnd, requested},
        {"kqcorelm_5_W49_2020", yearEnd, gone},
        {"kqcorelm_5_W2_2021", yearEnd, gone},
        {"kqcorelm_5_W40_2022", {}, keep},
        // month cores
        {"kqcorelm_5_M3_2021", {}, keep},
        {"kqcorelm_5_M2_2021", {}, gone},
        {"kqcorelm_5_M12_2020", yearEnd, requested},
        {"kqcorelm_5_M11_2020", yearEnd, gone},
        // a name that cannot be dated is left alone
        {"kqcorelm_5_Wx_2021", {}, keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.core);
        EXPECT_EQ(c.verdict, retentionVerdict(c.intervals, c.core, 7, kCutoff7));
    }
    // Data that all goes keeps no core, requested or not.
    EXPECT_EQ(gone, retentionVerdict(yearEnd, "kqcorelm_5_W10_2021", 0, kNow));
    EXPECT_EQ(gone, retentionVerdict(yearEnd, "kqcorelm_5_2021_3_10", 0, kNow));
}

// A slot counts as requested only when an interval covers that slot in that year. The interval
// from 20 December 2020 to 10 January 2021 matches week 52 of 2020 and week 1 of 2021, but not
// week 51 of 2021 or week 1 of 2020, which matching the number alone would accept. No intervals
// means no request.
TEST(CoreRetention, RequestedSlotsCompareYearAndSlotTogether) {
    const LMReIndexIntervals yearEnd = {interval(utc(2020, 12, 20), utc(2021, 1, 10))};
    EXPECT_TRUE(isCoreRequestedByAnyUser(yearEnd, kLMFactorWeek, 2020, 52));
    EXPECT_TRUE(isCoreRequestedByAnyUser(yearEnd, kLMFactorWeek, 2021, 1));
    EXPECT_FALSE(isCoreRequestedByAnyUser(yearEnd, kLMFactorWeek, 2021, 51));
    EXPECT_FALSE(isCoreRequestedByAnyUser(yearEnd, kLMFactorWeek, 2020, 1));
    EXPECT_TRUE(isCoreRequestedByAnyUser(yearEnd, kLMFactorMonth, 2021, 1));
    EXPECT_FALSE(isCoreRequestedByAnyUser({}, kLMFactorMonth, 2021, 1));
}

// Policy 5 keeps its cutoff day and week 9, keeps week 8 as requested, and unloads 2 March and
// week 7; its empty core name is only logged. Policy 6, with zero days and mode 0, keeps even a
// 2001 core. Policy 7 in mode 3 loses its current week, and policy 8 has no core list. The
// returned list and the targets follow policy order, then core order.
TEST_F(MaintenanceTest, ExpiredCoresAreUnloadedAndTheRestStay) {
    EvLogCapture capture;
    engine_.refuse("W7_2021"); // the engine answers, with an error: still counts as unloaded
    const LMPolicyAndRetention keeps = policy(5, 7, 0,
                                              {"kqcorelm_5_2021_3_3", "kqcorelm_5_2021_3_2", "kqcorelm_5_W9_2021",
                                               "kqcorelm_5_W8_2021", "kqcorelm_5_W7_2021", ""},
                                              {interval(utc(2021, 2, 25), utc(2021, 2, 26))});
    const LMPolicyAndRetention forever = policy(6, 0, 0, {"kqcorelm_6_W1_2001"});
    const LMPolicyAndRetention allGoes = policy(7, 7, 3, {"kqcorelm_7_W10_2021"});
    const LMPolicyAndRetention noCores = policy(8, 7, 0, {});
    const std::list<std::string> unloaded =
        unloadExpiredCores(engine_.base(), {&keeps, &forever, &allGoes, &noCores}, kNow);
    EXPECT_EQ((std::list<std::string>{"kqcorelm_5_2021_3_2", "kqcorelm_5_W7_2021", "kqcorelm_7_W10_2021"}),
              unloaded);
    EXPECT_EQ((std::vector<std::string>{unload("kqcorelm_5_2021_3_2"), unload("kqcorelm_5_W7_2021"),
                                        unload("kqcorelm_7_W10_2021")}),
              engine_.targets());
    for (const auto& r : engine_.peer().requests()) EXPECT_NE(std::string::npos, r.header("Content-Type").find("xml"));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "core [kqcorelm_5_W8_2021] is requested.So not unloading the core"));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "CoreName not set for policyId = [5]"));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "coreInfoList is not set for policyId = [8]"));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "successfuly unloaded core [kqcorelm_7_W10_2021]"));
}

// No answer at all leaves the core out of the returned list, unlike the refusal in the previous
// test, which still counted.
TEST_F(MaintenanceTest, UnloadWithoutAnAnswerIsLoggedAndNotCounted) {
    EvLogCapture capture;
    const LMPolicyAndRetention p = policy(5, 7, 0, {"kqcorelm_5_W1_2020"});
    const std::string closed = "http://127.0.0.1:" + std::to_string(lmtest::freeLoopbackPort());
    EXPECT_TRUE(unloadExpiredCores(closed, {&p}, kNow).empty());
    EXPECT_TRUE(capture.contains("LMSpaceCheck", -1, "Failed to unload core [kqcorelm_5_W1_2020]"));
}

// unLoadLmCores unloads every core it is given, in list order, without judging retention.
TEST_F(MaintenanceTest, UnLoadLmCoresSendsTheExactUnloadRequests) {
    EvLogCapture capture;
    std::list<CoreInfo> cores(2);
    cores.front().set_coreName("kqcorelm_5_W8_2021");
    cores.back().set_coreName("kqcorelm_5_2021_3_2");
    unLoadLmCores(engine_.base(), cores, 9);
    EXPECT_EQ((std::vector<std::string>{unload("kqcorelm_5_W8_2021"), unload("kqcorelm_5_2021_3_2")}),
              engine_.targets());
    EXPECT_TRUE(capture.contains("unLoadLmCores", "Successfully unLoaded core kqcorelm_5_2021_3_2 for serverUrl [" +
                                                      engine_.base() + "]"));
    // The report of what went carries both cores.
    EXPECT_TRUE(capture.contains("updateCoreInfoToDb", "kqcorelm_5_W8_2021"));

    // Cleared so that only the second run's lines count; when no core went, updateCoreInfoToDb
    // logs no input.
    capture.clear();
    const std::string closed = "http://127.0.0.1:" + std::to_string(lmtest::freeLoopbackPort());
    unLoadLmCores(closed, cores, 9);
    EXPECT_TRUE(capture.contains("unLoadLmCores", -1, "Failed to unLoad core kqcorelm_5_W8_2021 for serverUrl [" +
                                                          closed + "]"));
    EXPECT_FALSE(capture.contains("updateCoreInfoToDb", "Input xml"));
}

// Each policy with data to delete gets one delete per plain core, kqcorelm0 to kqcorelm3, policy
// by policy. Policy 6 deletes with NOW-0DAY and policy 7 sends nothing. The query travels in the
// URL; the post body is a single blank and the content type is not XML. streamBodies index 0 is
// policy 5 at core 0, and index 4 is policy 6 at core 0.
TEST_F(MaintenanceTest, PlainCoreDeletesCarryEachPolicysRetention) {
    LMGetListOfPolicyAssociatedToCloudClientResp assigned;
    assigned.add_policies(policy(5, 7, 0, {}));
    assigned.add_policies(policy(6, 7, 3, {})); // all of its data goes
    assigned.add_policies(policy(7, 0, 0, {})); // keeps everything
    ASSERT_EQ(0, deleteExpiredPlainCoreData("127.0.0.1", engine_.port(), assigned));
    std::vector<std::string> expected;
    for (int64_t id : {5, 6})
        for (int n = 0; n < 4; ++n) expected.push_back(plainDelete(n, id, id == 5 ? 7 : 0));
    EXPECT_EQ(expected, engine_.targets());
    ASSERT_EQ(8u, engine_.streamBodies().size());
    EXPECT_EQ("<delete><query>MonitoringPolicyId:5 AND timestamp:[* TO NOW-7DAY] </query></delete>|commit=true ",
              engine_.streamBodies()[0]);
    EXPECT_EQ("<delete><query>MonitoringPolicyId:6 AND timestamp:[* TO NOW-0DAY] </query></delete>|commit=true ",
              engine_.streamBodies()[4]);
    for (const auto& r : engine_.peer().requests()) {
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ(std::string::npos, r.header("Content-Type").find("xml"));
        EXPECT_EQ(" ", r.body);
    }
}

// A fresh Engine per case keeps the targets apart, and its port is passed directly. Whether core 1
// refuses or gives no answer, the call fails and nothing after policy 5's core 1 is asked; the two
// cases log different messages.
TEST_F(MaintenanceTest, FirstFailedPlainCoreDeleteStopsTheRest) {
    struct Case {
        bool refused;
        const char* log;
    };
    for (const Case& c : {Case{true, "solr hander responded with error response"},
                          Case{false, "Analytics Engine is not avaliable."}}) {
        Engine engine;
        if (c.refused) engine.refuse("kqcorelm1/");
        else engine.silence("kqcorelm1/");
        EvLogCapture capture;
        LMGetListOfPolicyAssociatedToCloudClientResp assigned;
        assigned.add_policies(policy(5, 7, 0, {}));
        assigned.add_policies(policy(6, 7, 0, {}));
        EXPECT_NE(0, deleteExpiredPlainCoreData("127.0.0.1", engine.port(), assigned));
        EXPECT_EQ((std::vector<std::string>{plainDelete(0, 5, 7), plainDelete(1, 5, 7)}), engine.targets());
        EXPECT_TRUE(capture.contains("LMSpaceCheck", -1, c.log));
    }
}

// With partitioned cores on and optimisation enabled in the registry, one check runs in this
// order: a core status get, the unload of the expired week 8 core (week 9 stays), the four plain
// deletes, then an optimize on each plain core.
TEST_F(MaintenanceTest, SpaceCheckStepsAfterTheManagementAnswer) {
    writeRegistry("[EventManager]\nnEnableOptmizeLMSolrCores = 1\n");
    LMGetListOfPolicyAssociatedToCloudClientResp assigned;
    assigned.add_policies(policy(5, 7, 0, {"kqcorelm_5_W8_2021", "kqcorelm_5_W9_2021"}));
    auto& e = assigned.mutable_indexEngine();
    e.set_hostName("127.0.0.1");
    e.set_basePort(engine_.port());
    EvLogCapture capture;
    ASSERT_EQ(0, spaceCheckForEngine(9, assigned, true, kNow));
    std::vector<std::string> expected = {"/solr/admin/cores?action=STATUS&wt=xml", unload("kqcorelm_5_W8_2021")};
    for (int n = 0; n < 4; ++n) expected.push_back(plainDelete(n, 5, 7));
    for (int n = 0; n < 4; ++n) expected.push_back("/solr/kqcorelm" + std::to_string(n) + "/update?optimize=true");
    EXPECT_EQ(expected, engine_.targets());
    EXPECT_EQ("GET", engine_.peer().requests()[0].method);
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "Exiting LM space check"));

    // Partitioned cores off, and a refused delete: no status, no unload, no optimisation.
    Engine refusing;
    refusing.refuse("kqcorelm0/");
    e.set_basePort(refusing.port());
    // A refused plain delete still leaves the check returning 0.
    EXPECT_EQ(0, spaceCheckForEngine(9, assigned, false, kNow));
    EXPECT_EQ((std::vector<std::string>{plainDelete(0, 5, 7)}), refusing.targets());
}

// Each missing piece ends the check with a non-zero result: first no host, then no port, then an
// engine whose status cannot be read. Nothing is deleted and engine_ receives no request.
TEST_F(MaintenanceTest, SpaceCheckEndsWithoutAnEngineOrItsStatus) {
    EvLogCapture capture;
    LMGetListOfPolicyAssociatedToCloudClientResp assigned;
    assigned.add_policies(policy(5, 7, 0, {"kqcorelm_5_W8_2021"}));
    EXPECT_NE(0, spaceCheckForEngine(9, assigned, true, kNow));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "Engine's host name is not set. returning"));
    assigned.mutable_indexEngine().set_hostName("127.0.0.1");
    EXPECT_NE(0, spaceCheckForEngine(9, assigned, true, kNow));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "Engine's base port is not set. returning"));
    assigned.mutable_indexEngine().set_basePort(std::to_string(lmtest::freeLoopbackPort()));
    EXPECT_NE(0, spaceCheckForEngine(9, assigned, true, kNow));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", -1, "Failed to get status for serverUrl ["));
    EXPECT_FALSE(capture.contains("LMSpaceCheck", "delete query"));
    EXPECT_FALSE(capture.contains("LMSpaceCheck", "Exiting LM space check"));
    EXPECT_TRUE(engine_.targets().empty());
}

// The registry is replaced by one with nPlatformType set and no analytics section. runSpaceCheck
// then calls the retention procedure and logs its error code before entering the LM space check.
TEST_F(MaintenanceTest, TheManagementServerRunsItsRetentionProcedureFirst) {
    lmtest::writeFile(dir_.file("registry.ini"),
                      "[Platform]\nsInstanceName = MaintenanceTest\nnPlatformType = 1\nsManagementDB = " +
                          dir_.file("mgmt.db") + "\n");
    KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    EvLogCapture capture;
    runSpaceCheck(9, kNow);
    EXPECT_TRUE(capture.contains("LMSpaceCheck", 100, "AppAutoDeleteMonitoring stored procedure called with errorCode [0]"));
    EXPECT_TRUE(capture.contains("LMSpaceCheck", "Entering LM space check"));
}

// fetch before execute fails. With both tables absent, execute still succeeds and reports code 0
// with "nothing to do". With the tables present, a request is deleted only when its end time is
// older than its policy's days. Policy 1 (7 days) loses the request from 8 days ago and keeps the
// one from 6 days ago. Policy 2 (0 days) keeps a 100-day-old request, and so does policy 3, which
// has no retention row.
TEST_F(MaintenanceTest, RetentionProcedureDeletesRequestsPastTheirPolicysCutoff) {
    const int64_t day = 86400, now = kNow;
    {
        KQManagementDB db;
        ASSERT_EQ(0, db.open());
        // Whatever the schema brings, this test starts without the tables.
        ASSERT_TRUE(KQSqlStatement(db.handle(), "DROP TABLE IF EXISTS policy_reindex_requests").run());
        ASSERT_TRUE(KQSqlStatement(db.handle(), "DROP TABLE IF EXISTS policy_retention").run());
    }
    AppAutoDeleteMonitoringPolicy none(0);
    int code = -1;
    std::string message;
    EXPECT_NE(0, none.fetch(code, message));
    ASSERT_EQ(0, none.execute(now));
    ASSERT_EQ(0, none.fetch(code, message));
    EXPECT_EQ(0, code);
    EXPECT_EQ("nothing to do", message);

    KQManagementDB db;
    ASSERT_EQ(0, db.open());
    ASSERT_TRUE(KQSqlStatement(db.handle(), "CREATE TABLE policy_retention(policy_id INTEGER, days INTEGER, mode INTEGER)").run());
    ASSERT_TRUE(KQSqlStatement(db.handle(),
                               "CREATE TABLE policy_reindex_requests(policy_id INTEGER, start_time INTEGER, end_time INTEGER)")
                    .run());
    for (auto [p, days] : std::vector<std::pair<int64_t, int64_t>>{{1, 7}, {2, 0}})
        ASSERT_TRUE(KQSqlStatement(db.handle(), "INSERT INTO policy_retention VALUES(?, ?, 0)").bind(1, p).bind(2, days).run());
    // policy, end time; whether the request stays
    const std::vector<std::tuple<int64_t, int64_t, bool>> rows = {
        {1, now - 8 * day, false}, {1, now - 6 * day, true}, {2, now - 100 * day, true}, {3, now - 100 * day, true}};
    for (const auto& [p, end, stays] : rows)
        ASSERT_TRUE(KQSqlStatement(db.handle(), "INSERT INTO policy_reindex_requests VALUES(?, 0, ?)")
                        .bind(1, p)
                        .bind(2, end)
                        .run());
    AppAutoDeleteMonitoringPolicy run(0);
    ASSERT_EQ(0, run.execute(now));
    ASSERT_EQ(0, run.fetch(code, message));
    EXPECT_EQ(0, code);
    for (const auto& [p, end, stays] : rows) {
        KQSqlStatement q(db.handle(), "SELECT COUNT(*) FROM policy_reindex_requests WHERE policy_id = ? AND end_time = ?");
        q.bind(1, p).bind(2, end);
        ASSERT_TRUE(q.step());
        EXPECT_EQ(stays ? 1 : 0, q.getInt(0)) << "policy " << p;
    }
}

// Adds two index clients and a cloud, with one node pointing at engine_ and one at second_, so a
// cloud delete reaches both engines.
class CloudDelete : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        KQManagementDB db;
        ASSERT_EQ(0, db.open());
        KQMgmtAdmin admin(db);
        int64_t id = 0;
        ASSERT_EQ(0, admin.addClient({20, "idx-a", "", "127.0.0.1", 8401}, id, err_)) << err_;
        ASSERT_EQ(0, admin.addClient({21, "idx-b", "", "127.0.0.1", 8402}, id, err_)) << err_;
        ASSERT_EQ(0, admin.addCloud("cloud", 3, id, err_)) << err_;
        ASSERT_EQ(0, admin.addNode("cloud", "idx-a", "127.0.0.1", engine_.peer().port(), 10, err_)) << err_;
        ASSERT_EQ(0, admin.addNode("cloud", "idx-b", "127.0.0.1", second_.peer().port(), 20, err_)) << err_;
    }
    Engine second_;
};

// Each engine of cloud 3 gets one delete at /solr/update, and the results are ORed, so success
// from both gives 1. With 0 days the query drops the timestamp clause. Afterwards the helper holds
// the cloud's two clients.
TEST_F(CloudDelete, EveryEngineOfTheCloudIsAskedAndTheResultsAreOred) {
    EvLogCapture capture;
    LMCIHelper helper;
    EXPECT_EQ(1, helper.DeleteMonitoringPolicyDataFromCloud(12, 3, 30));
    // libcurl refuses the request's trailing blank; it goes percent-encoded.
    const std::string aged = "/solr/update?stream.body=%3Cdelete%3E%3Cquery%3EMonitoringPolicyId:12%20AND%20timestamp:"
                             "[*%20TO%20NOW-30DAY]%20%3C/query%3E%3C/delete%3E&commit=true%20%20";
    EXPECT_EQ(std::vector<std::string>{aged}, engine_.targets());
    EXPECT_EQ(std::vector<std::string>{aged}, second_.targets());
    const auto sent = engine_.peer().requests().at(0);
    // The body is just the two blanks; the delete itself travels in the URL.
    EXPECT_EQ("  ", sent.body);
    EXPECT_EQ(std::string::npos, sent.header("Content-Type").find("xml"));
    EXPECT_EQ(2u, helper.getCloudClientList().size());

    EXPECT_EQ(1, helper.DeleteMonitoringPolicyDataFromCloud(12, 3, 0));
    const std::string all = "/solr/update?stream.body=%3Cdelete%3E%3Cquery%3EMonitoringPolicyId:12%3C/query%3E"
                            "%3C/delete%3E&commit=true%20%20";
    EXPECT_EQ(all, engine_.targets().back());

    second_.refuse("/solr/update");
    EXPECT_EQ(1, helper.DeleteMonitoringPolicyDataFromCloud(12, 3, 0)); // 1 | 0
    EXPECT_TRUE(capture.contains("", -1, "solr hander responded with error response"));
    engine_.silence("/solr/update");
    EXPECT_EQ(-1, helper.DeleteMonitoringPolicyDataFromCloud(12, 3, 0)); // -1 | 0: every bit set
}

// Nothing listens on the third node's port. Its -1 sets every bit of the OR, yet both live engines
// are still asked once each, so a down engine does not stop the others.
TEST_F(CloudDelete, AnEngineThatIsDownSetsEveryBit) {
    KQManagementDB db;
    ASSERT_EQ(0, db.open());
    int64_t id = 0;
    ASSERT_EQ(0, KQMgmtAdmin(db).addClient({22, "idx-c", "", "127.0.0.1", 8403}, id, err_)) << err_;
    ASSERT_EQ(0, KQMgmtAdmin(db).addNode("cloud", "idx-c", "127.0.0.1", lmtest::freeLoopbackPort(), 30, err_)) << err_;
    LMCIHelper helper;
    EXPECT_EQ(-1, helper.DeleteMonitoringPolicyDataFromCloud(12, 3, 30));
    EXPECT_EQ(1u, engine_.targets().size());
    EXPECT_EQ(1u, second_.targets().size());
}

// With partitioned cores enabled, policy removal deletes all of policy 12's data in each plain
// core. A refusal at core 1 ends it after two requests, before any core details are fetched.
TEST_F(MaintenanceTest, PolicyRemovalStopsAtTheFirstFailedPlainCoreDelete) {
    KQGlobalParam::set("bEnableLmscalability", "true");
    engine_.refuse("kqcorelm1/");
    EvLogCapture capture;
    LMCleanCIDataForMP(12, nullptr);
    const std::string first = "/solr/kqcorelm0/update?stream.body=%3Cdelete%3E%3Cquery%3EMonitoringPolicyId:12"
                              "%3C/query%3E%3C/delete%3E&commit=true%20";
    ASSERT_EQ(2u, engine_.targets().size());
    EXPECT_EQ(first, engine_.targets()[0]);
    EXPECT_TRUE(capture.contains("LMCleanCIDataForMP", -1, "solr hander responded with error response"));
    EXPECT_FALSE(capture.contains("LMCleanCIDataForMP", "Fetching core details"));
}

// Without partitioned cores, the four plain deletes end the removal; with them, the core fetch
// follows. The count of 8 targets after the third call shows the second call sent four requests
// and the third, with this machine named "nobody", sent none.
TEST_F(MaintenanceTest, PolicyRemovalWithoutPartitionedCoresEndsAfterThePlainCores) {
    KQGlobalParam::set("bEnableLmscalability", "false");
    EvLogCapture capture;
    LMCleanCIDataForMP(12, nullptr);
    EXPECT_EQ(4u, engine_.targets().size());
    EXPECT_FALSE(capture.contains("LMCleanCIDataForMP", "Fetching core details"));

    KQGlobalParam::set("bEnableLmscalability", "true");
    LMCleanCIDataForMP(12, nullptr);
    EXPECT_TRUE(capture.contains("LMCleanCIDataForMP", "Fetching core details"));

    // No engine address for this machine: nothing is asked.
    lmtest::writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = MaintenanceTest\nsManagementDB = " +
                                                     dir_.file("mgmt.db") + "\nsPhysicalMachine = nobody\n");
    KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    LMCleanCIDataForMP(12, nullptr);
    EXPECT_TRUE(capture.contains("LMCleanCIDataForMP", -1, "Error in fetching hostname , portnumber"));
    EXPECT_EQ(8u, engine_.targets().size());
}

// dumpFolderToRemove returns the resolved root with the policy id appended, or empty text with a
// reason. A location spelled with "..", a policy folder that is a link leading outside, a link
// resolving to the root itself, and a folder that does not exist are all refused; a trailing slash
// is fine. The expectation uses the canonical root because the result follows links.
TEST_F(MaintenanceTest, DumpFoldersAreRemovedOnlyInsideTheDumpRoot) {
    const std::string root = dir_.file("dump");
    const std::string other = dir_.file("other");
    for (const std::string& d : {root + "/5", other + "/5", other + "/6", dir_.file("roots/5")})
        fs::create_directories(d);
    fs::create_directory_symlink(other + "/6", root + "/6");
    fs::create_directories(dir_.file("links"));
    fs::create_directory_symlink(root, dir_.file("links/7"));

    struct Case {
        std::string location;
        int64_t policy;
        const char* why; // empty: removed
    };
    const std::vector<Case> cases = {
        {root, 5, ""},
        {root + "/", 5, ""},
        {other, 5, "not inside the dump root"},
        {root + "/../dump", 5, "\"..\""},
        {root, 6, "not inside the dump root"},              // a link pointing outside
        {dir_.file("links"), 7, "not inside the dump root"}, // a link to the root itself
        {root, 8, "cannot be resolved"},
    };
    const std::string resolvedRoot = fs::canonical(root).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location + " " + std::to_string(c.policy));
        std::string why;
        const std::string folder = dumpFolderToRemove(c.location, c.policy, why);
        if (*c.why == '\0') {
            EXPECT_EQ(resolvedRoot + "/5", folder);
        } else {
            EXPECT_EQ("", folder);
            EXPECT_NE(std::string::npos, why.find(c.why)) << why;
        }
    }
    // The root itself, when it is configured as a policy's folder.
    lmtest::writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = MaintenanceTest\nsDumpRoot = " +
                                                     dir_.file("roots/5") + "\n");
    KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    std::string why;
    // roots/5 resolves to the configured root itself rather than a folder under it, so it is
    // refused.
    EXPECT_EQ("", dumpFolderToRemove(dir_.file("roots"), 5, why));
    EXPECT_NE(std::string::npos, why.find("not inside the dump root")) << why;
}

// Policy 5 at the root has its folder and contents removed and its one core unloaded. Policy 5 at
// another location is kept and logged. Policy 6, whose folder is a link leading outside, keeps
// both the link and its target. That single unload is the only engine request.
TEST_F(MaintenanceTest, PolicyRemovalDeletesOnlyGuardedDumpFolders) {
    const std::string root = dir_.file("dump");
    const std::string other = dir_.file("other");
    fs::create_directories(root + "/5/data");
    fs::create_directories(other + "/5");
    fs::create_directories(other + "/6");
    fs::create_directory_symlink(other + "/6", root + "/6");
    GetCloudClientInfoListResp engines;
    auto& list = engines.add_cloudClients().mutable_policyList();
    auto& inside = list.add_policies();
    inside.set_monitoringPolicyId(5);
    inside.set_dumpLocation(root);
    inside.add_cores().set_coreName("kqcorelm_5_W8_2021");
    auto& outside = list.add_policies();
    outside.set_monitoringPolicyId(5);
    outside.set_dumpLocation(other);
    auto& linked = list.add_policies();
    linked.set_monitoringPolicyId(6);
    linked.set_dumpLocation(root);
    EvLogCapture capture;
    removePolicyCoresAndData("127.0.0.1", engine_.port(), 9, engines);
    EXPECT_FALSE(fs::exists(root + "/5"));
    EXPECT_TRUE(fs::exists(other + "/5"));
    EXPECT_TRUE(fs::exists(other + "/6"));
    EXPECT_TRUE(fs::is_symlink(root + "/6"));
    EXPECT_EQ(std::vector<std::string>{unload("kqcorelm_5_W8_2021")}, engine_.targets());
    EXPECT_TRUE(capture.contains("LMCleanCIDataForMP", "Data under dumplocation [" + fs::canonical(root).string() +
                                                           "/5] is deleted"));
    EXPECT_TRUE(capture.contains("LMCleanCIDataForMP", -1, "Data under dumplocation [" + other + "/5] is kept"));
}

TEST_F(MaintenanceTest, ADumpLocationOfThreeCharactersOrFewerIsNeverDeleted) {
    // Relative locations resolve against the working folder: a folder of the test's own, made the
    // dump root here.
    const fs::path previous = fs::current_path();
    lmtest::TempDir work{"lmdumpcwd"};
    fs::current_path(work.path());
    const fs::path cwd = fs::current_path();
    // "q", one digit from the process id and "z" make a three-character name. The longer name has
    // the same layout and is removed, so only the length spares the short one.
    const std::string shortName = "q" + std::to_string(getpid() % 10) + "z";
    const std::string longName = shortName + "long";
    fs::create_directories(cwd / shortName / "5");
    fs::create_directories(cwd / longName / "5");
    lmtest::writeFile(dir_.file("registry.ini"),
                      "[Platform]\nsInstanceName = MaintenanceTest\nsDumpRoot = " + cwd.string() + "\n");
    KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    GetCloudClientInfoListResp engines;
    auto& list = engines.add_cloudClients().mutable_policyList();
    for (const std::string& location : {shortName, longName}) {
        auto& p = list.add_policies();
        p.set_monitoringPolicyId(5);
        p.set_dumpLocation(location);
    }
    removePolicyCoresAndData("127.0.0.1", engine_.port(), 9, engines);
    // Results are read and the working folder is restored before any expectation is checked, so
    // the process does not stay in the temporary folder.
    const bool shortKept = fs::exists(cwd / shortName / "5");
    const bool longKept = fs::exists(cwd / longName / "5");
    fs::current_path(previous);
    EXPECT_TRUE(shortKept);
    EXPECT_FALSE(longKept);
}

} // namespace
