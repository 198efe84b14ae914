// The dump store and re-indexing with real processes: three days of a policy's records posted
// through lm-host into day cores of lm-indexd and dumped on the way, the middle day's core unloaded
// as retention would, and `lmctl reindex` bringing exactly that day's documents back.
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/IntegrationSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPolicy = 31;
// Different on each day, so that a count tells the days apart.
const int kRecords[3] = {23, 31, 17};

std::string dateOf(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

class ReIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        ASSERT_EQ(0, ctl({"template", "add", std::string(LM_SOURCE_DIR) + "/examples/access-log.template.xml", "--name",
                          "access", "--id", "100"}));
        // Ageing far beyond the three days: every bucket is indexed at once (and dumped).
        ASSERT_EQ(0, ctl({"policy", "add", "p31", "--template", "access", "--type", "4", "--cloud", "main", "--id",
                          std::to_string(kPolicy), "--property", "age ci data after days=3650"}));
        const time_t now = std::time(nullptr);
        std::string log;
        for (int d = 0; d < 3; ++d) {
            // Noon of 4, 3 and 2 days ago (UTC).
            days_[d] = now - now % 86400 - (4 - d) * 86400;
            for (int i = 0; i < kRecords[d]; ++i)
                log += lmtest::accessLogStamp(days_[d] + 12 * 3600 + i) + " 10.0.0.7 GET /r/" +
                       std::to_string(d) + "/" + std::to_string(i) + " 200 512 40 curl/8.4.0 user=u1\n";
        }
        const std::string file = stack_.dir().file("access.log");
        lmtest::writeFile(file, log);
        ASSERT_EQ(0, ctl({"upload", "p31", file, "--wait", "--timeout", "120"}));
        for (int d = 0; d < 3; ++d)
            ASSERT_EQ(kRecords[d], stack_.selectCount(lmtest::dayCoreOf(kPolicy, days_[d]), "*:*")) << d;
    }

    int ctl(const std::vector<std::string>& args) {
        lmtest::CtlResult r = stack_.lmctl(args);
        if (r.exitCode != 0) ADD_FAILURE() << "lmctl " << args[0] << ": " << r.output;
        return r.exitCode;
    }

    // Every content id in the policy's cores, with how often it is there.
    std::map<std::string, int> contentIds() const {
        std::map<std::string, int> ids;
        nlohmann::json status =
            nlohmann::json::parse(stack_.httpGet("/solr/admin/cores?action=STATUS&wt=json"), nullptr, false);
        if (status.is_discarded() || !status.contains("status")) return ids;
        for (const auto& core : status["status"].items()) {
            if (core.key().rfind("kqcorelm_" + std::to_string(kPolicy) + "_", 0) != 0) continue;
            nlohmann::json j = nlohmann::json::parse(
                stack_.httpGet("/solr/" + core.key() + "/select?q=*:*&rows=1000&fl=contentid&wt=json"), nullptr, false);
            if (j.is_discarded() || !j.contains("response")) continue;
            for (const auto& doc : j["response"]["docs"]) ++ids[doc["contentid"].get<std::string>()];
        }
        return ids;
    }

    // The documents numberOfDocs.txt counts for a day, over the clients that sent it.
    long dumpedDocuments(time_t day) const {
        struct tm tm {};
        gmtime_r(&day, &tm);
        char week[8];
        std::strftime(week, sizeof week, "%W", &tm);
        const fs::path dir = fs::path(stack_.dir().file("dump")) / std::to_string(kPolicy) /
                             std::to_string(tm.tm_year + 1900) / std::to_string(tm.tm_mon + 1) / week /
                             std::to_string(day - day % 86400);
        long total = 0;
        std::error_code ec;
        for (const auto& client : fs::directory_iterator(dir, ec))
            total += std::stol(lmtest::readFile((client.path() / "numberOfDocs.txt").string()));
        return ec ? -1 : total;
    }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl,
                                .hostLogLevel = 2,
                                .registryValues = {{"Host", "nSpaceCheckSeconds", "3600"},
                                                   {"Host", "nMonitorIntervalSeconds", "3600"}}}};
    time_t days_[3] = {};
};

TEST_F(ReIndexTest, AnUnloadedDayComesBackFromTheDumpStoreOnceAndOnlyOnce) {
    for (int d = 0; d < 3; ++d) EXPECT_EQ(kRecords[d], dumpedDocuments(days_[d])) << d;
    lmtest::CtlResult shown = stack_.lmctl({"dump-store", "p31"});
    ASSERT_EQ(0, shown.exitCode) << shown.output;
    for (int d = 0; d < 3; ++d) EXPECT_NE(std::string::npos, shown.output.find(dateOf(days_[d]))) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find(std::to_string(kRecords[0] + kRecords[1] + kRecords[2])))
        << shown.output;

    const std::map<std::string, int> before = contentIds();
    ASSERT_EQ(static_cast<size_t>(kRecords[0] + kRecords[1] + kRecords[2]), before.size());
    const std::string middle = lmtest::dayCoreOf(kPolicy, days_[1]);
    stack_.httpGet("/solr/admin/cores?action=UNLOAD&core=" + middle + "&deleteIndex=true&deleteDataDir=true");
    ASSERT_EQ(-1, stack_.selectCount(middle, "*:*"));
    ASSERT_EQ(static_cast<size_t>(kRecords[0] + kRecords[2]), contentIds().size());

    lmtest::CtlResult r = stack_.lmctl({"reindex", "p31", "--from", dateOf(days_[1]), "--to", dateOf(days_[1])});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("progress: " + dateOf(days_[1]) + " done")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("done: result 1")) << r.output;
    EXPECT_EQ(kRecords[1], stack_.selectCount(middle, "*:*"));
    EXPECT_EQ(before, contentIds()); // every document back, none twice

    // The same range again: already re-indexed, nothing is posted.
    r = stack_.lmctl({"reindex", "p31", "--from", dateOf(days_[1]), "--to", dateOf(days_[1])});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("nothing was re-indexed")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("progress:")) << r.output;
    EXPECT_EQ(before, contentIds());

    // Dates that are no dates, or a range that ends before it starts, are refused as such.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"reindex", "p31", "--from", "2026-02-30", "--to", "2026-03-01"},
          {"reindex", "p31", "--from", "2026-03-02", "--to", "2026-03-01"},
          {"reindex", "p31", "--to", "2026-03-01"}}) {
        lmtest::CtlResult refused = stack_.lmctl(args);
        EXPECT_EQ(2, refused.exitCode) << refused.output;
    }
}

} // namespace
