// Retention, space checks and purges with real processes: ten days of a policy's records in its
// day cores of lm-indexd, a retention of seven days, a time range asked to be kept, a purge, and a
// space check while the index engine is down.
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/IntegrationSupport.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQRetentionAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQRegistryStore.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kRecordsPerDay = 40;
constexpr int kDays = 10;

// kRecordsPerDay access-log records at noon of each of the last kDays days (1 = yesterday).
std::string tenDays(time_t now, const std::string& path) {
    std::string s;
    for (int d = 1; d <= kDays; ++d) {
        // now - now % 86400 is midnight UTC today; d = 1 gives yesterday at 12:00 UTC, and records
        // i = 0..39 fall at 12:00:00..12:00:39, all inside that one UTC day.
        const time_t noon = now - d * 86400 - now % 86400 + 12 * 3600;
        for (int i = 0; i < kRecordsPerDay; ++i)
            s += lmtest::accessLogStamp(noon + i) + " 10.0.0.7 GET " + path + "/" + std::to_string(d) + "/" +
                 std::to_string(i) + " 200 512 40 curl/8.4.0 user=u1\n";
    }
    return s;
}

class RetentionTest : public ::testing::Test {
protected:
    // Each test starts from a fresh stack with two policies, 21 and 22, each holding 400 documents
    // (10 days of 40 records), so one test's purges or retention changes never carry into another.
    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        ASSERT_EQ(0, ctl({"template", "add", std::string(LM_SOURCE_DIR) + "/examples/access-log.template.xml", "--name",
                          "access", "--id", "100"}));
        for (const char* p : {"21", "22"})
            ASSERT_EQ(0, ctl({"policy", "add", std::string("p") + p, "--template", "access", "--type", "4", "--cloud",
                              "main", "--id", p, "--property", "age ci data after days=3650"}));
        ASSERT_EQ(0, ctl({"node", "set-property", "enginehost", "analyticsPort", std::to_string(stack_.indexdPort())}));
        // Taken once and reused by every test, so the days the records were stamped with and the
        // day cores the tests check are worked out from the same instant.
        now_ = std::time(nullptr);
        upload("p21", "a.log", tenDays(now_, "/a"));
        upload("p22", "b.log", tenDays(now_, "/b"));
        // 10 days times 40 records gives 400; checking this here means a later count can only
        // differ because of retention or purge.
        ASSERT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_21_"));
        ASSERT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_22_"));
    }

    int ctl(const std::vector<std::string>& args) {
        lmtest::CtlResult r = stack_.lmctl(args);
        // ADD_FAILURE does not stop the test; the exit code is returned so callers can wrap it in
        // ASSERT_EQ and stop there.
        if (r.exitCode != 0) ADD_FAILURE() << "lmctl " << args[0] << ": " << r.output;
        return r.exitCode;
    }

    void upload(const std::string& policy, const std::string& name, const std::string& text) {
        const std::string file = stack_.dir().file(name);
        lmtest::writeFile(file, text);
        // --wait with a time-out makes the upload finish before the next step, so the counts that
        // follow are already settled.
        ASSERT_EQ(0, ctl({"upload", policy, file, "--wait", "--timeout", "120"}));
    }

    // The cores lm-indexd serves.
    std::set<std::string> cores() const {
        std::set<std::string> out;
        nlohmann::json j =
            nlohmann::json::parse(stack_.httpGet("/solr/admin/cores?action=STATUS&wt=json"), nullptr, false);
        // The parse is called with exceptions off, so a bad or empty reply gives an empty set; the
        // checks against it then fail instead of throwing.
        if (j.is_discarded() || !j.contains("status")) return out;
        for (const auto& c : j["status"].items()) out.insert(c.key());
        return out;
    }

    // The cores the management database knows for the policy.
    std::set<std::string> knownCores(int policy) const {
        std::set<std::string> out;
        KQManagementDB db;
        // An empty set on a failed open makes every kept day's check fail, not pass.
        if (db.open() != 0) return out;
        KQSqlStatement q(db.handle(), "SELECT core_name FROM policy_cores WHERE policy_id = ?");
        q.bind(1, static_cast<int64_t>(policy));
        while (q.step()) out.insert(q.getText(0));
        return out;
    }

    // Opens one management database on first use and keeps it in db_ for the rest of the test;
    // EXPECT is used because the function must still return a reference.
    KQManagementDB& admin() {
        if (!db_) {
            db_ = std::make_unique<KQManagementDB>();
            EXPECT_EQ(0, db_->open());
        }
        return *db_;
    }

    // A space-check period of 3600 seconds keeps the host's own timed pass from running during a
    // test, so only the explicit space-check commands remove anything; the timer test shortens it
    // itself.
    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl,
                                .hostLogLevel = 2,
                                .registryValues = {{"Host", "nSpaceCheckSeconds", "3600"},
                                                   {"Host", "nMonitorIntervalSeconds", "3600"}}}};
    std::unique_ptr<KQManagementDB> db_;
    time_t now_ = 0;
};

TEST_F(RetentionTest, AgedDayCoresGoWithTheirFilesRequestedOnesStayNewerDocumentsAllKept) {
    std::string error;
    // Noon of the oldest day, asked to be kept: its day core stays, and so does the next day's,
    // which the range reaches within a day.
    const time_t oldestNoon = now_ - kDays * 86400 - now_ % 86400 + 12 * 3600;
    // The range runs from 11:00 to 13:00 UTC on day 10, the oldest day; addReIndexInterval returns
    // 0 on success and fills error otherwise.
    ASSERT_EQ(0, KQRetentionAdmin(admin()).addReIndexInterval("p21", oldestNoon - 3600, oldestNoon + 3600, error))
        << error;
    ASSERT_EQ(0, ctl({"policy", "set-retention", "p21", "7"}));
    ASSERT_EQ(0, ctl({"space-check"}));

    const std::set<std::string> served = cores();
    for (int d = 1; d <= kDays; ++d) {
        const std::string core = lmtest::dayCoreOf(21, now_ - d * 86400);
        // With a retention of 7, days 1..7 are kept, and days 9 and 10 are kept for the requested
        // range, so day 8 alone goes; for example, d = 8 expects the core to be absent from
        // lm-indexd, from disk and from policy_cores.
        const bool kept = d <= 7 || d >= 9;
        EXPECT_EQ(kept, served.count(core) == 1) << core;
        EXPECT_EQ(kept, fs::exists(stack_.dir().file("indexd/" + core))) << core;
        EXPECT_EQ(kept, knownCores(21).count(core) == 1) << core;
    }
    // Nine kept cores times 40 records is 360.
    EXPECT_EQ(9 * kRecordsPerDay, stack_.countIn("kqcorelm_21_"));
    EXPECT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_22_")) << "another policy's cores are not touched";
    // Each newer document is still there.
    for (int d = 1; d <= 7; ++d)
        EXPECT_EQ(kRecordsPerDay, stack_.selectCount(lmtest::dayCoreOf(21, now_ - d * 86400), "*:*")) << d;

    // A second pass changes nothing.
    ASSERT_EQ(0, ctl({"space-check"}));
    EXPECT_EQ(9 * kRecordsPerDay, stack_.countIn("kqcorelm_21_"));

    // The cores as lmctl lists them: the kept ones, each with its documents.
    lmtest::CtlResult listed = stack_.lmctl({"cores", "p21"});
    ASSERT_EQ(0, listed.exitCode) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find(lmtest::dayCoreOf(21, now_ - 86400))) << listed.output;
    // Day 8's core was removed, so lmctl must not list it.
    EXPECT_EQ(std::string::npos, listed.output.find(lmtest::dayCoreOf(21, now_ - 8 * 86400))) << listed.output;
    EXPECT_EQ(std::string::npos, listed.output.find("kqcorelm_22_")) << listed.output;

    // Removing all of a policy's data takes every core, requested or not.
    ASSERT_EQ(0, ctl({"policy", "set-retention", "p21", "7", "--remove-all"}));
    ASSERT_EQ(0, ctl({"space-check"}));
    EXPECT_EQ(0, stack_.countIn("kqcorelm_21_"));
    EXPECT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_22_"));
}

TEST_F(RetentionTest, PurgeLeavesNothingOfThePolicyAndTouchesNoOther) {
    std::string error;
    const std::string dumpRoot = stack_.dir().file("dump");
    // A non-empty tree under the policy's folder, so the purge has to remove files and not just an
    // empty folder.
    fs::create_directories(dumpRoot + "/21/2026");
    lmtest::writeFile(dumpRoot + "/21/2026/docList.xml", "<add/>");
    const std::string elsewhere = stack_.dir().file("elsewhere");
    fs::create_directories(elsewhere + "/22");
    ASSERT_EQ(0, KQRetentionAdmin(admin()).setDumpLocation("p21", dumpRoot, error)) << error;
    ASSERT_EQ(0, KQRetentionAdmin(admin()).setDumpLocation("p22", elsewhere, error)) << error;
    ASSERT_EQ(0, ctl({"space-check"})); // the management server learns the cores

    lmtest::CtlResult r = stack_.lmctl({"policy", "purge", "p21"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("no document or core of it is left")) << r.output;
    EXPECT_EQ(0, stack_.countIn("kqcorelm_21_"));
    // rfind with position 0 is a prefix test; it returns 0 only for a name that starts with
    // kqcorelm_21_, so a nonzero result means the core is not policy 21's.
    for (const std::string& c : cores()) EXPECT_NE(0u, c.rfind("kqcorelm_21_", 0)) << c;
    // The purge removes the policy's own folder under its dump root, but it keeps the root itself.
    EXPECT_FALSE(fs::exists(dumpRoot + "/21"));
    EXPECT_TRUE(fs::exists(dumpRoot)) << "the dump root itself stays";
    EXPECT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_22_"));

    // A dump location outside the instance's dump root is never removed.
    r = stack_.lmctl({"policy", "purge", "p22"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(0, stack_.countIn("kqcorelm_22_"));
    // p22's dump location lies outside dumpRoot, so its folder survives while its cores are still
    // emptied.
    EXPECT_TRUE(fs::exists(elsewhere + "/22"));
}

TEST_F(RetentionTest, NothingIsRemovedWhileTheIndexEngineIsDownAndTheNextPassDoesIt) {
    ASSERT_EQ(0, ctl({"policy", "set-retention", "p21", "7"}));
    // SIGKILL gives lm-indexd no chance to shut down cleanly, and the wait makes sure it is gone
    // before the space check runs.
    ASSERT_TRUE(stack_.indexdProcess().signal(SIGKILL));
    ASSERT_NE(-1, stack_.indexdProcess().wait(10s));
    // The check still exits 0 while the engine is down; the count after the restart shows that it
    // removed nothing.
    ASSERT_EQ(0, ctl({"space-check"}));
    ASSERT_TRUE(stack_.restartIndexd()) << stack_.why();
    EXPECT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_21_"));
    ASSERT_EQ(0, ctl({"space-check"}));
    // Once the engine is back, the next pass removes days 8, 9 and 10, leaving 7 × 40 = 280.
    EXPECT_EQ(7 * kRecordsPerDay, stack_.countIn("kqcorelm_21_"));
}

} // namespace

namespace {

TEST_F(RetentionTest, TheHostRunsTheSpaceCheckOnItsTimer) {
    ASSERT_EQ(0, ctl({"policy", "set-retention", "p21", "7"}));
    // The host reads this registry value when it starts, so it is stopped and started again below
    // for the one-second period to apply.
    ASSERT_TRUE(KQRegistryStore(stack_.hostRegistry()).set("Host", "nSpaceCheckSeconds", "1"));
    ASSERT_TRUE(stack_.hostProcess().signal(SIGTERM));
    ASSERT_NE(-1, stack_.hostProcess().wait(30s));
    ASSERT_TRUE(stack_.restartHost()) << stack_.why();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The test polls every 200 ms for up to 60 s, because the timed pass runs in the background
    // and its timing is not fixed.
    while (stack_.countIn("kqcorelm_21_") != 7 * kRecordsPerDay && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(7 * kRecordsPerDay, stack_.countIn("kqcorelm_21_")) << stack_.hostLog();
    EXPECT_EQ(kDays * kRecordsPerDay, stack_.countIn("kqcorelm_22_"));
}

} // namespace
