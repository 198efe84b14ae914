// Search alerts with real processes: lm-indexd, lm-host running its alert passes every second,
// and lmctl adding the rule. A burst of server errors in an uploaded log raises exactly one
// alert whose description carries the burst's records; quiet windows raise nothing; an index
// engine that is down raises the critical event and loses no window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "IntegrationSupport.h"
#include "platform/messages/catalogue/AppMessages.h"

using namespace std::chrono_literals;

namespace {

std::string accessLine(time_t t, int status, const std::string& path) {
    return lmtest::accessLogStamp(t) + " 10.0.0.7 GET " + path + " " + std::to_string(status) +
           " 512 40 curl/8.4.0 user=u1\n";
}

class SearchAlerts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        ASSERT_EQ(0, ctl({"template", "add", std::string(LM_SOURCE_DIR) + "/examples/access-log.template.xml", "--name",
                          "access", "--id", "100"}));
        ASSERT_EQ(0, ctl({"policy", "add", "access", "--template", "access", "--type", "4", "--cloud", "main", "--id",
                          "12", "--property", "age ci data after days=3650"}));
        ASSERT_EQ(0, ctl({"node", "set-property", "enginehost", "analyticsPort",
                          std::to_string(stack_.indexdPort())}));
    }

    int ctl(const std::vector<std::string>& args) {
        lmtest::CtlResult r = stack_.lmctl(args);
        if (r.exitCode != 0) ADD_FAILURE() << "lmctl " << args[0] << ": " << r.output;
        return r.exitCode;
    }

    void upload(const std::string& name, const std::string& text) {
        const std::string file = stack_.dir().file(name);
        lmtest::writeFile(file, text);
        ASSERT_EQ(0, ctl({"upload", "access", file, "--wait", "--timeout", "120"}));
    }

    // The raised alerts' descriptions, oldest first.
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        KQManagementDB db;
        if (db.open() != 0) return out;
        KQSqlStatement q(db.handle(), "SELECT description FROM alerts WHERE category = 65 AND type = 75 ORDER BY id");
        while (q.step()) out.push_back(q.getText(0));
        return out;
    }
    int64_t criticalEvents() const {
        KQManagementDB db;
        if (db.open() != 0) return -1;
        KQSqlStatement q(db.handle(), "SELECT count(*) FROM events WHERE event_id = 1241515211 AND severity = 2");
        return q.step() ? q.getInt(0) : -1;
    }
    int64_t windowStart() const {
        KQManagementDB db;
        if (db.open() != 0) return -1;
        KQSqlStatement q(db.handle(), "SELECT last_processed_time FROM rule_alerts");
        return q.step() ? q.getInt(0) : -1;
    }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl,
                                .registryValues = {{"Host", "nAlertPassSeconds", "1"},
                                                   {"QMachineMaint", "nTimer_LMAlertDelayTime", "0"}}}};
};

TEST_F(SearchAlerts, BurstRaisesOneAlertWithItsRecordsAndAnOutageLosesNothing) {
    const time_t now = std::time(nullptr);
    const time_t from = now - 3600;
    // An hour of quiet traffic with a burst of 25 server errors within two minutes half an hour ago.
    std::string log;
    for (time_t t = from + 60; t < now - 120; t += 60) log += accessLine(t, 200, "/page");
    for (int i = 0; i < 25; ++i) log += accessLine(now - 1800 + i * 4, 503, "/checkout/" + std::to_string(i));
    upload("access.log", log);

    ASSERT_EQ(0, ctl({"alert", "add", "checkout-errors", "--policy", "access", "--query", "status_if:[500 TO 599]",
                      "--count", "20", "--minutes", "5", "--columns", "status_if,path_sf", "--context", "1",
                      "--from", std::to_string(from)}));
    ASSERT_TRUE(lmtest::waitFor([&] { return !alerts().empty(); }, 30s)) << stack_.hostLog();
    // Later passes ask again from where the raised alert ended and find nothing new.
    ASSERT_TRUE(stack_.waitForHostLog("solr handler returned no results")) << stack_.hostLog();
    std::this_thread::sleep_for(3s);
    const auto raised = alerts();
    ASSERT_EQ(1u, raised.size());
    App::QueryResultsContainerList list;
    ASSERT_EQ(0, list.unserialize(raised[0]));
    EXPECT_EQ(25, list.totalCount());
    EXPECT_GE(list.burstCount(), 20);
    ASSERT_GE(list.containers_size(), 20u);
    for (size_t i = 0; i < list.containers_size(); ++i) {
        const App::QueryResultsContainer& rec = list.containers(i);
        EXPECT_NE(std::string::npos, rec.results().find(" 503 ")) << rec.results();
        EXPECT_NE(std::string::npos, rec.results().find("/checkout/")) << rec.results();
    }
    EXPECT_GT(windowStart(), from);
    EXPECT_EQ(0, criticalEvents());

    // The index engine goes away: every pass raises the critical event and keeps the window.
    const int64_t before = windowStart();
    stack_.indexdProcess().signal(SIGTERM);
    stack_.indexdProcess().wait(10s);
    ASSERT_TRUE(lmtest::waitFor([&] { return criticalEvents() >= 1; }, 30s)) << stack_.hostLog();
    const time_t downAt = std::time(nullptr);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(before, windowStart());
    ASSERT_TRUE(stack_.restartIndexd()) << stack_.why();

    // Errors logged while it was down arrive once it is back; their window was never given up.
    std::string late;
    for (int i = 0; i < 22; ++i) late += accessLine(downAt - 1 + (i % 2), 500, "/late/" + std::to_string(i));
    upload("late.log", late);
    ASSERT_TRUE(lmtest::waitFor([&] { return alerts().size() == 2; }, 30s)) << stack_.hostLog();
    ASSERT_EQ(0, list.unserialize(alerts()[1]));
    EXPECT_EQ(22, list.totalCount());
    ASSERT_GT(list.containers_size(), 0u);
    EXPECT_NE(std::string::npos, list.containers(0).results().find("/late/"));
}

} // namespace
