// The management server's own records indexed through policies of type 5, with real processes:
// lm-indexd, lm-host (raising a search alert and, while the index engine is down, the critical
// event), lmctl (whose administrative actions fill the audit trail) and bulk events raised through
// the platform's event API. 2,500 events go in three runs of 1,000 ids, each record once; a later
// run indexes only what is new; the suite's event log document reads the pending events with
// their texts.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationSupport.h"
#include "documents/QuilmarEvent.h"
#include "documents/QuilmarEventLogDocument.h"
#include "platform/events/EvEvent.h"
#include "platform/log/EvLMDebug.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t kEventsPolicy = 20;
constexpr int64_t kAuditPolicy = 21;
constexpr int64_t kAlertsPolicy = 22;
constexpr int64_t kEventTotal = 2500;
constexpr uint32_t kEngineDownEvent = 0x4A0004CB;

std::string accessLine(time_t t, int status, const std::string& path) {
    return lmtest::accessLogStamp(t) + " 10.0.0.7 GET " + path + " " + std::to_string(status) +
           " 512 40 curl/8.4.0 user=u1\n";
}

std::string urlEncoded(const std::string& s) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '*') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

class DataSets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.start()) << stack_.why(); }

    lmtest::CtlResult ctl(const std::vector<std::string>& args, std::chrono::seconds timeout = 300s) {
        lmtest::CtlResult r = stack_.lmctl(args, timeout);
        if (r.exitCode != 0) ADD_FAILURE() << "lmctl " << args[0] << ": " << r.output;
        return r;
    }

    int64_t count(const std::string& sql) const {
        KQManagementDB db;
        if (db.open() != 0) return -1;
        KQSqlStatement q(db.handle(), sql);
        return q.step() ? q.getInt(0) : -1;
    }


    // The content ids of the records of `policy` whose documents match `query`, over every core; a
    // content id met twice is counted in `doubled`.
    std::set<std::string> contentIds(int64_t policy, const std::string& query, int& doubled) {
        std::set<std::string> ids;
        doubled = 0;
        nlohmann::json status =
            nlohmann::json::parse(stack_.httpGet("/solr/admin/cores?action=STATUS&wt=json"), nullptr, false);
        if (status.is_discarded() || !status.contains("status")) return ids;
        const std::string fq = "MonitoringPolicyId:" + std::to_string(policy);
        for (const auto& core : status["status"].items()) {
            const std::string body = stack_.httpGet("/solr/" + core.key() + "/select?q=" + urlEncoded(query) +
                                                    "&fq=" + urlEncoded(fq) + "&fl=contentid&rows=10000&wt=json");
            nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
            if (j.is_discarded() || !j.contains("response")) continue;
            for (const auto& d : j["response"]["docs"]) {
                const std::string id = d.value("contentid", std::string());
                // A record too long for one field also gets a companion document ("..._big"); it is
                // the same record.
                if (id.size() > 4 && id.compare(id.size() - 4, 4, "_big") == 0) continue;
                if (!ids.insert(id).second) ++doubled;
            }
        }
        return ids;
    }
    size_t documents(int64_t policy, const std::string& query) {
        int doubled = 0;
        return contentIds(policy, query, doubled).size();
    }
    // One document of the policy, as the index engine answers it, for failure messages.
    std::string sample(int64_t policy) {
        nlohmann::json status =
            nlohmann::json::parse(stack_.httpGet("/solr/admin/cores?action=STATUS&wt=json"), nullptr, false);
        std::string out;
        if (status.is_discarded() || !status.contains("status")) return out;
        for (const auto& core : status["status"].items())
            out += core.key() + ": " +
                   stack_.httpGet("/solr/" + core.key() + "/select?q=*:*&rows=1&wt=json&fq=" +
                                  urlEncoded("MonitoringPolicyId:" + std::to_string(policy))) +
                   "\n";
        return out;
    }

    // A search alert raised by lm-host from an uploaded log, then the critical event it raises
    // while the index engine is down.
    void raiseAlertAndCriticalEvent() {
        ctl({"template", "add", std::string(LM_SOURCE_DIR) + "/examples/access-log.template.xml", "--name", "access",
             "--id", "100"});
        ctl({"policy", "add", "access", "--template", "access", "--type", "4", "--cloud", "main", "--id", "12",
             "--property", "age ci data after days=3650"});
        ctl({"node", "set-property", "enginehost", "analyticsPort", std::to_string(stack_.indexdPort())});
        const time_t now = std::time(nullptr);
        std::string log;
        for (int i = 0; i < 25; ++i) log += accessLine(now - 1800 + i * 4, 503, "/checkout/" + std::to_string(i));
        const std::string file = stack_.dir().file("access.log");
        lmtest::writeFile(file, log);
        ctl({"upload", "access", file, "--wait", "--timeout", "120"});
        ctl({"alert", "add", "checkout-errors", "--policy", "access", "--query", "status_if:[500 TO 599]", "--count",
             "20", "--minutes", "5", "--from", std::to_string(now - 3600)});
        ASSERT_TRUE(lmtest::waitFor([&] { return count("SELECT count(*) FROM alerts") >= 1; }, 60s)) << stack_.hostLog();

        stack_.indexdProcess().signal(SIGTERM);
        stack_.indexdProcess().wait(10s);
        const std::string critical = "SELECT count(*) FROM events WHERE severity = 2 AND event_id = " +
                                     std::to_string(kEngineDownEvent);
        ASSERT_TRUE(lmtest::waitFor([&] { return count(critical) >= 1; }, 60s)) << stack_.hostLog();
        ASSERT_TRUE(stack_.restartIndexd()) << stack_.why();
        ctl({"alert", "remove", "checkout-errors"}); // no more passes, so no more events of its own
    }

    // Events through the platform's event API, up to `total` in the table.
    void raiseEventsUpTo(int64_t total) {
        // Thousands of events: their log lines would drown the test's output.
        const int threshold = EvLMDebug::threshold();
        EvLMDebug::setThreshold(0);
        struct Restore {
            int level;
            ~Restore() { EvLMDebug::setThreshold(level); }
        } restore{threshold};
        EvEvent ev;
        ev.setSubsystem("bulk");
        for (int64_t n = count("SELECT count(*) FROM events"); n >= 0 && n < total; ++n) {
            ev.setJobId(n + 1);
            ASSERT_EQ(0, ev.raise(EvEvent::kInformation, kEngineDownEvent, {"bulk-" + std::to_string(n + 1)}));
        }
    }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl,
                                .registryValues = {{"Host", "nAlertPassSeconds", "1"},
                                                   {"QMachineMaint", "nTimer_LMAlertDelayTime", "0"}}}};
};

TEST_F(DataSets, OwnRecordsAreIndexedInChunksOnceAndThenOnlyWhatIsNew) {
    raiseAlertAndCriticalEvent();
    if (HasFatalFailure()) return;
    for (const auto& [name, set, id] : {std::tuple{"events", "events", kEventsPolicy},
                                        std::tuple{"audit", "audit", kAuditPolicy},
                                        std::tuple{"alerts", "alerts", kAlertsPolicy}})
        ctl({"policy", "add", name, "--data-set", set, "--cloud", "main", "--id", std::to_string(id)});
    raiseEventsUpTo(kEventTotal);
    ASSERT_EQ(kEventTotal, count("SELECT count(*) FROM events"));
    ASSERT_EQ(kEventTotal, count("SELECT max(id) FROM events"));

    lmtest::CtlResult run = ctl({"index-data-set", "events", "--timeout", "600"}, 700s);
    for (const char* line : {"chunk 1: ids after 0 up to 1000, last indexed id 1000",
                             "chunk 2: ids after 1000 up to 2000, last indexed id 2000",
                             "chunk 3: ids after 2000 up to 3000, last indexed id 2500",
                             "chunk 4: ids after 2500 up to 3500, last indexed id 2500"})
        EXPECT_NE(std::string::npos, run.output.find(line)) << line << "\n" << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("chunk 5")) << run.output;
    for (const char* chunk : {"[0] to [1000]", "[1000] to [2000]", "[2000] to [3000]"})
        EXPECT_NE(std::string::npos, stack_.hostLog().find(std::string("Completed CI for chunk ") + chunk)) << chunk;

    int doubled = 0;
    EXPECT_EQ(static_cast<size_t>(kEventTotal), contentIds(kEventsPolicy, "*:*", doubled).size())
        << sample(kEventsPolicy);
    EXPECT_EQ(0, doubled);
    // Searchable by what the events say.
    EXPECT_EQ(1u, documents(kEventsPolicy, "LogLine:\"bulk-1234\"")) << sample(kEventsPolicy);
    EXPECT_GE(documents(kEventsPolicy, "LogLine:Critical"), 1u) << sample(kEventsPolicy);
    EXPECT_EQ(static_cast<int64_t>(documents(kEventsPolicy, "LogLine:Critical")),
              count("SELECT count(*) FROM events WHERE severity = 2"));

    // A second run indexes only the new events.
    raiseEventsUpTo(kEventTotal + 7);
    run = ctl({"index-data-set", "events"}, 300s);
    EXPECT_NE(std::string::npos, run.output.find("last indexed id 2507")) << run.output;
    EXPECT_NE(std::string::npos, stack_.hostLog().find("Completed CI for chunk [2500] to [3500]"));
    EXPECT_EQ(static_cast<size_t>(kEventTotal + 7), contentIds(kEventsPolicy, "*:*", doubled).size());
    EXPECT_EQ(1u, documents(kEventsPolicy, "LogLine:\"bulk-2507\""));
    EXPECT_EQ(kEventTotal + 7, stack_.policyValue(kEventsPolicy, "last_indexed_id"));

    // The audit trail holds lmctl's own administrative actions, who did them and what they were;
    // commands that only read leave no entry.
    ctl({"show"});
    ctl({"alert", "list"});
    // The run's own entry is written once it has ended: it is for the next run.
    const int64_t audited = count("SELECT count(*) FROM audit_trail");
    ctl({"index-data-set", "audit"});
    EXPECT_EQ(audited + 1, count("SELECT count(*) FROM audit_trail"));
    EXPECT_GE(audited, 10);
    EXPECT_EQ(static_cast<size_t>(audited), documents(kAuditPolicy, "*:*")) << sample(kAuditPolicy);
    EXPECT_GE(documents(kAuditPolicy, "LogLine:\"alert add\""), 1u) << sample(kAuditPolicy);
    EXPECT_EQ(0, count("SELECT count(*) FROM audit_trail WHERE operation IN ('show', 'alert list')"));
    EXPECT_EQ(1, count("SELECT count(*) FROM audit_trail WHERE operation = 'policy add' AND details LIKE "
                       "'lmctl policy add events --data-set events %' AND user_name <> ''"));

    // Alerts carry their own columns: searchable by field.
    ctl({"index-data-set", "alerts"});
    const int64_t alerts = count("SELECT count(*) FROM alerts");
    EXPECT_EQ(static_cast<size_t>(alerts), documents(kAlertsPolicy, "*:*")) << sample(kAlertsPolicy);
    EXPECT_EQ(static_cast<size_t>(alerts), documents(kAlertsPolicy, "alertname_sf:\"Search alert\""))
        << sample(kAlertsPolicy);

    // The suite's event log document reads the pending events with their texts.
    LogMonitoring::QuilmarEventLogDocument doc(1033, 0);
    doc.setOffset(2501);
    doc.openDocument();
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<LogMonitoring::LMDocumentRow> row(doc.read());
        if (!row) break;
        texts.push_back(dynamic_cast<LogMonitoring::QuilmarEvent&>(*row).getDescriptonW());
    }
    ASSERT_EQ(7u, texts.size());
    EXPECT_EQ("Some index engines are down or not reachable (reported by bulk-2501).", texts[0]);
}

}
