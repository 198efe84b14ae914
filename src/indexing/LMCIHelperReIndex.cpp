// The index helper's part in re-indexing from the dump store: the requested intervals it sends
// with its buckets, and a re-index request over a time range.
#include <string>

#include "indexing/LMCIHelper.h"
#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/messages/catalogue/MaintenanceMessages.h"
#include "platform/mgmt/LogMonitor.h"

namespace LogMonitoring {

namespace {
constexpr int kPolicyEntity = 2;
}

// Asks the log monitor for the policy's re-index intervals and keeps the first range's intervals
// in reIndexIntervals, which populateDocumentBucketReq copies into each bucket request; any
// failure or empty answer leaves the earlier list in place.
void LMCIHelper::setRequestedTimeInterval(uint64_t policyId) {
    const char* op = "LMCIHelper::setRequestedTimeInterval";
    GetReIndexTimeRangeReq request;
    request.add_monitoringPolicyIds(static_cast<int32_t>(policyId));
    std::string text;
    // `text` carries the serialized request in and the monitor's reply out.
    if (request.serialize(text) != 0 ||
        LogMonitor().getIndexedTimeInterval(kPolicyEntity, GetReIndexTimeRangeReq::tagID(), text) != 0) {
        DebugLvl(op, 1, "Failed to get reIndex time range ");
        return;
    }
    reIndexTimeRangeResp answer;
    if (answer.unserialize(text) != 0) {
        DebugLvl(op, 1, "Failed to get reIndex time range ");
        return;
    }
    if (answer.ranges_size() == 0 || !answer.ranges(0).has_intervals()) return;
    const reIndexTimeRangeInfo& info = answer.ranges(0);
    std::list<TMMsg::LMRequestedReIndexTimeInterval> intervals;
    for (size_t i = 0; i < info.intervals_size(); ++i) intervals.push_back(info.intervals(i));
    // The list is swapped in only after every interval is copied, so a partial answer never
    // replaces it.
    reIndexIntervals = std::move(intervals);
}

const std::list<TMMsg::LMRequestedReIndexTimeInterval>& LMCIHelper::getRequestedTimeIntervals() const {
    return reIndexIntervals;
}

// Re-indexes [start, end] piece by piece from the dump store; the pieces may be narrowed by the
// already re-indexed intervals, and when getValidReIndexTimeRange returns true nothing is
// re-indexed.
int LMCIHelper::reIndexDataReq(time_t start, time_t end, int unused, uint64_t policyId, uint64_t clientId,
                               int userId, int callerValue,
                               const std::list<TMMsg::LMRequestedReIndexTimeInterval>& reIndexed,
                               uint64_t& parsedLines, const std::function<void(const LMReIndexDay&)>& progress) {
    const char* op = "LMCIHelper::reIndexDataReq";
    reIndexTimeIntervalList pieces = {{start, end}};
    bool available = false;
    if (!reIndexed.empty()) available = getValidReIndexTimeRange(populateReIndexedTimeRangeData(reIndexed), pieces);
    long long softCommitSetting = 0;
    KQPlatformInfo().getNumber("EventManager", "nEnableSoftCommit", softCommitSetting);
    // Only a setting of exactly 1 enables soft commit; `softCommitSetting` starts at 0.
    const bool softCommit = softCommitSetting == 1;
    DebugLvl(op, 1, "Softcommit is %s", softCommit ? "Enabled" : "disabled");
    int result = 0;
    if (!available) {
        for (const auto& [from, to] : pieces) {
            result = reIndexDumpedData(unused, clientId, policyId, engineUrl, from, to, timeFactor, subClientId,
                                       dumpLocation, softCommit, parsedLines, progress);
            // The first failing piece ends the request, so the range is not recorded; earlier
            // pieces stay re-indexed.
            if (result == -1) return result;
        }
    }
    // The recorded range is widened by kLMSecondsPerDay on each side; the result is the last
    // piece's, or 0 when none ran.
    updateReIndexedTimeIntervalToDb(policyId, userId, callerValue, {{start - kLMSecondsPerDay, end + kLMSecondsPerDay}});
    return result;
}

} // namespace LogMonitoring
