// Rule syncs arrive on session threads while the alert thread runs its passes: the cache's flags
// and lists are only touched under their lock, and every sync is followed by a reload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "indexing/LMHttpPeer.h"
#include "indexing/alerts/LMAlertEntryPoints.h"
#include "indexing/alerts/LMAlertRuleCache.h"
#include "indexing/alerts/LMSearchAlertRule.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;

namespace {

// Runs forty alert passes on one thread while a second thread issues rule syncs until the passes
// end, both against a local HTTP peer that answers every request with status 0. Once both threads
// have joined, one more sync and one more pass must return 0. The cache, read under lmAlertCheck,
// must then show syncAlertInfo cleared and searchAlertRulesInitilized set.
TEST(SearchAlertConcurrency, RuleSyncsDuringPassesAlwaysLeadToAReload) {
    lmtest::TempDir dir("lmalertconc");
    lmtest::writeFile(dir.file("registry.ini"), "[Platform]\nsInstanceName = AlertConcurrency\nsManagementDB = " +
                                                    dir.file("mgmt.db") + "\n[EventManager]\nbEnableLmscalability = 0\n");
    KQPlatformInfo::useRegistryFile(dir.file("registry.ini"));
    lmtest::HttpPeer peer([](const httplib::Request&, httplib::Response& res) {
        res.set_content("<response><int name=\"status\">0</int></response>", "application/xml");
    }, 1);
    ASSERT_TRUE(peer.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port()) + "/solr";

    // Atomic because the sync thread reads it while the pass thread writes it, so the syncs stop
    // once the passes are done.
    std::atomic<bool> passing{true};
    std::thread passes([&] {
        for (int i = 0; i < 40; ++i) processLMSearchRuleAt("kqcorelm0", base, 1, 1765600000);
        passing = false;
    });
    std::thread syncs([&] {
        for (int i = 0; i < 40 && passing; ++i) {
            LMAlertRuleSync();
            std::this_thread::yield();
        }
    });
    passes.join();
    syncs.join();

    // This final sync leaves a reload pending however the two threads interleaved, so the last
    // pass has to load the rules and clear the flag.
    LMAlertRuleSync();
    EXPECT_EQ(0, processLMSearchRuleAt("kqcorelm0", base, 1, 1765600000));
    KqCSLock lock(lmAlertCheck);
    EXPECT_FALSE(syncAlertInfo);
    EXPECT_TRUE(searchAlertRulesInitilized);
}

} // namespace
