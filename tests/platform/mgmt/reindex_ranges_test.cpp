// The management server's side of re-indexing: the requested intervals of policies, the record of
// re-indexed ranges, and the dump store settings a processing request carries.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/messages/catalogue/MaintenanceMessages.h"
#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/mgmt/App_ExecuteSP.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQRetentionAdmin.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"
#include "MgmtTestFixture.h"

using namespace LogMonitoring;
using Intervals = std::vector<std::pair<int64_t, int64_t>>;

namespace {

// Same template body as the monitored-policies tests; only its separator is set.
const char* kTemplate = "<LogMonitoring_TemplateXML><customSeparator>,</customSeparator></LogMonitoring_TemplateXML>";

// Keeps the intervals in the order the message holds them, so comparisons also check order.
Intervals flatten(const reIndexTimeRangeInfo& info) {
    Intervals out;
    for (size_t i = 0; i < info.intervals_size(); ++i)
        out.emplace_back(info.intervals(i).startTime(), info.intervals(i).endTime());
    return out;
}

class ReIndexRangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgmttest::openManagementDB(dir_, "ReIndexRanges", db_);
        if (HasFatalFailure()) return;
        KQMgmtAdmin admin(db_);
        int64_t id = 0;
        ASSERT_EQ(0, admin.addClient({7, "engineA", "", "127.0.0.1", 9001}, id, err_)) << err_;
        ASSERT_EQ(0, admin.addCloud("one", 5, id, err_)) << err_;
        ASSERT_EQ(0, admin.addNode("one", "engineA", "idx-a", 8983, 100, err_)) << err_;
        ASSERT_EQ(0, admin.addTemplate("tpl", 0, kTemplate, 11, id, err_)) << err_;
        // Policies 21 and 22 use template tpl; tests below name them as "p21", "p22" and "22".
        mgmttest::addPolicies(admin, "tpl", {{21, "one"}, {22, "one"}});
    }

    // Serializes the ids, and the handler writes its reply back into the same string. resp is read
    // only on a 0 result, so after a failure it holds whatever it held before.
    int askRequested(const std::vector<int32_t>& ids, reIndexTimeRangeResp& resp) {
        GetReIndexTimeRangeReq req;
        req.set_monitoringPolicyIds(ids);
        std::string text;
        EXPECT_EQ(0, req.serialize(text));
        const int rc = LogMonitor().getIndexedTimeInterval(2, GetReIndexTimeRangeReq::tagID(), text);
        if (rc == 0) {
            EXPECT_EQ(0, resp.unserialize(text)) << text;
        }
        return rc;
    }

    // Builds one record of re-indexed ranges; the user defaults to 4 and callerValue is always 9.
    int record(int64_t policy, const Intervals& intervals, int64_t user = 4) {
        reIndexTimeRangeInfo info;
        info.set_monitoringPolicyId(policy);
        info.set_userId(user);
        info.set_callerValue(9);
        info.set_intervals_empty();
        for (auto [s, e] : intervals) {
            auto& i = info.add_intervals();
            i.set_startTime(s);
            i.set_endTime(e);
        }
        std::string xml, out;
        EXPECT_EQ(0, info.serialize(xml));
        // Goes through the stored-procedure dispatch by message tag; the output text is discarded
        // and only the code is returned.
        return App_ExecuteSP().executeGetStoredProcedure(reIndexTimeRangeInfo::tagID(), xml, out, nullptr);
    }

    // Reads the recorded ranges straight from the retention admin, bypassing the message handler.
    Intervals reIndexed(const std::string& policy) {
        std::vector<KQRetentionAdmin::Interval> rows;
        EXPECT_EQ(0, KQRetentionAdmin(db_).listReIndexed(policy, rows, err_)) << err_;
        Intervals out;
        for (const auto& r : rows) out.emplace_back(r.start, r.end);
        return out;
    }

    lmtest::TempDir dir_{"lmreindexranges"};
    KQManagementDB db_;
    std::string err_;
};

// Intervals added as 500–900 then 100–200 come back sorted by start. Policy 21, asked twice, is
// answered once, and ranges follow the order of first appearance. An empty id list is rejected.
TEST_F(ReIndexRangesTest, RequestedIntervalsArePerPolicyAskedOnceEachAndPresentWhenEmpty) {
    KQRetentionAdmin admin(db_);
    ASSERT_EQ(0, admin.addReIndexInterval("p21", 500, 900, err_)) << err_;
    ASSERT_EQ(0, admin.addReIndexInterval("p21", 100, 200, err_)) << err_;
    reIndexTimeRangeResp resp;
    // Three ids with 21 repeated yield exactly two ranges.
    ASSERT_EQ(0, askRequested({21, 22, 21}, resp));
    ASSERT_EQ(2u, resp.ranges_size());
    EXPECT_EQ(21, resp.ranges(0).monitoringPolicyId());
    EXPECT_EQ((Intervals{{100, 200}, {500, 900}}), flatten(resp.ranges(0)));
    EXPECT_EQ(22, resp.ranges(1).monitoringPolicyId());
    // Present and empty: a sender drops requests that were withdrawn.
    EXPECT_TRUE(resp.ranges(1).has_intervals());
    EXPECT_EQ(0u, resp.ranges(1).intervals_size());

    // No ids at all gives kBadRequest.
    EXPECT_EQ(LMMgmt::kBadRequest, askRequested({}, resp));
}

// One invalid interval, with end before start, rejects the whole record, including any valid
// interval beside it. A single instant such as 70–70 is accepted, and an unknown policy gives
// kNotFound.
TEST_F(ReIndexRangesTest, ReIndexedRangesAreRecordedForExistingPoliciesOnly) {
    struct Case {
        const char* what;
        int64_t policy;
        Intervals intervals;
        int result;
    };
    const std::vector<Case> cases = {
        {"one interval", 21, {{1000, 2000}}, LMMgmt::kOk},
        {"two at once", 21, {{50, 60}, {3000, 4000}}, LMMgmt::kOk},
        {"a single instant", 22, {{70, 70}}, LMMgmt::kOk},
        {"end before start", 21, {{10, 5}}, LMMgmt::kBadRequest},
        {"a valid one beside an invalid one", 21, {{1, 2}, {10, 5}}, LMMgmt::kBadRequest},
        {"no such policy", 99, {{1, 2}}, LMMgmt::kNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, record(c.policy, c.intervals)) << c.what;
    // Only accepted calls are stored, sorted by start: 1–2 from the mixed call is absent.
    EXPECT_EQ((Intervals{{50, 60}, {1000, 2000}, {3000, 4000}}), reIndexed("p21"));
    EXPECT_EQ((Intervals{{70, 70}}), reIndexed("22"));
    // Not a requested interval: retention and the requests the engine is sent are unchanged.
    reIndexTimeRangeResp resp;
    // A recorded range is not a requested one: policy 21 still has no requested intervals.
    ASSERT_EQ(0, askRequested({21}, resp));
    EXPECT_EQ(0u, resp.ranges(0).intervals_size());
}

// p21's explicit location wins. For p22 a home dir alone gives home/dump, sDumpRoot gives that
// root, and with neither no location is sent. Only p21 carries its requested 100–200 interval.
TEST_F(ReIndexRangesTest, ProcessingRequestsCarryTheDumpStoreSettings) {
    KQRetentionAdmin retention(db_);
    ASSERT_EQ(0, retention.setDumpLocation("p21", dir_.file("store21"), err_)) << err_;
    ASSERT_EQ(0, retention.addReIndexInterval("p21", 100, 200, err_)) << err_;
    struct Case {
        const char* policy;
        std::string registryExtra;
        std::string location; // empty: none sent
        Intervals intervals;
    };
    const std::vector<Case> cases = {
        {"p21", "", dir_.file("store21"), {{100, 200}}},
        {"p22", "sHomeDir = " + dir_.path() + "\n", dir_.file("dump"), {}},
        {"p22", "sHomeDir = " + dir_.path() + "\nsDumpRoot = /srv/dumps\n", "/srv/dumps", {}},
        {"p22", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + c.registryExtra);
        // The registry file is rewritten for each case and made current before the request is
        // built.
        lmtest::writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = ReIndexRanges\nsManagementDB = " +
                                                         dir_.file("management.db") + "\n" + c.registryExtra);
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
        MonitoringPolicyProcessingRequest request;
        ASSERT_EQ(0, KQMgmtAdmin(db_).buildProcessingRequest(c.policy, {}, 2, "me", request, err_)) << err_;
        const MonitoringPolicy& mp = *request.policies(0).monitoringPolicy();
        EXPECT_TRUE(mp.has_subClientId());
        EXPECT_EQ(0, mp.subClientId());
        // The dump location field is present exactly when a location is expected.
        EXPECT_EQ(!c.location.empty(), mp.has_dumpLocation());
        EXPECT_EQ(c.location, mp.dumpLocation());
        Intervals got;
        for (size_t i = 0; i < mp.reIndexIntervals_size(); ++i)
            got.emplace_back(mp.reIndexIntervals(i).startTime(), mp.reIndexIntervals(i).endTime());
        EXPECT_EQ(c.intervals, got);
    }
}

} // namespace
