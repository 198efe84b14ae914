// Re-indexing: the ranges users asked to have searchable again (policy_reindex_requests, which the
// engine fetches to send with its buckets) and the ranges an engine has re-indexed from its dump
// store (policy_reindexed_intervals, which a later re-index leaves out).
#include <cstdint>
#include <set>
#include <string>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MaintenanceMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"

namespace LMMgmt {
namespace {

// Version 2 of the retention schema part adds the table of intervals an engine re-indexed. Its
// rows go with their policy through the ON DELETE CASCADE, and user_id and caller_value default to
// 0.
const KQMgmtSchemaPart kRetentionV2("retention", 2, R"SQL(
CREATE TABLE policy_reindexed_intervals(
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    start_time INTEGER NOT NULL,
    end_time INTEGER NOT NULL,
    user_id INTEGER NOT NULL DEFAULT 0,
    caller_value INTEGER NOT NULL DEFAULT 0,
    recorded_at TEXT NOT NULL);
CREATE INDEX policy_reindexed_intervals_by_policy ON policy_reindexed_intervals(policy_id);
)SQL");

// These names serve both as the registered handler names and as the debug categories of the log
// lines below.
constexpr const char* kRequestedOp = "GetReIndexTimeRangeReq";
constexpr const char* kRecordOp = "reIndexTimeRangeInfo";

// Unlike the helper in PolicyProgress.cpp, this one does not roll back. Callers that opened a
// transaction roll back themselves.
int dbError(KQManagementDB& db, const std::string& what, std::string& error) {
    error = "cannot " + what + ": " + db.lastError();
    return kDatabaseError;
}

// Fills one range entry for a policy. Ordering by start, then end, then rowid gives a stable order
// even for duplicate intervals.
int requestedIntervals(KQManagementDB& db, int64_t policyId, LogMonitoring::reIndexTimeRangeInfo& out,
                       std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT start_time, end_time FROM policy_reindex_requests WHERE policy_id = ? "
                                  "ORDER BY start_time, end_time, rowid");
    q.bind(1, policyId);
    out.set_monitoringPolicyId(policyId);
    out.set_intervals_empty(); // present also when empty: the policy has no requests any more
    while (q.step()) {
        auto& i = out.add_intervals();
        i.set_startTime(q.getInt(0));
        i.set_endTime(q.getInt(1));
    }
    return q.failed() ? dbError(db, "read the re-index requests of policy " + std::to_string(policyId), error) : kOk;
}

// GetReIndexTimeRangeReq: per policy asked (once each, in the order asked), the intervals users
// asked to have re-indexed.
int getRequested(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::GetReIndexTimeRangeReq>();
    if (req.monitoringPolicyIds().empty()) {
        error = "the request names no policies";
        return kBadRequest;
    }
    LogMonitoring::reIndexTimeRangeResp resp;
    // The range list is marked present before any policy is added.
    resp.set_ranges_empty();
    std::set<int32_t> seen;
    for (int32_t id : req.monitoringPolicyIds()) {
        // Repeated ids are skipped, so ids [7, 3, 7] yield entries for 7 and then 3.
        if (!seen.insert(id).second) continue;
        // An id without request rows gets an entry with an empty interval list, and so does an id
        // that no policy has. The first read error aborts the whole answer.
        if (int r = requestedIntervals(db, id, resp.add_ranges(), error); r != kOk) return r;
    }
    // seen.size() is the number of distinct policies answered.
    EvLMDebug().DebugLvl(kRequestedOp, 10, "re-index requests of %zu policies", seen.size());
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

// Both an absent policy and a read error return false. failed is how the caller tells the two
// apart.
bool policyExists(KQManagementDB& db, int64_t id, bool& failed) {
    KQSqlStatement q(db.handle(), "SELECT 1 FROM policies WHERE id = ?");
    q.bind(1, id);
    const bool found = q.step();
    failed = q.failed();
    return found;
}

// reIndexTimeRangeInfo: records the intervals an engine re-indexed for a policy.
int recordReIndexed(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& info = *input.as<LogMonitoring::reIndexTimeRangeInfo>();
    // Both the policy id and an interval list must be present.
    if (!info.has_monitoringPolicyId() || !info.has_intervals()) {
        error = "the re-indexed range names no policy or no intervals";
        return kBadRequest;
    }
    const int64_t policyId = info.monitoringPolicyId();
    bool failed = false;
    if (!policyExists(db, policyId, failed)) {
        if (failed) return dbError(db, "read policies", error);
        error = "monitoring policy " + std::to_string(policyId) + " does not exist";
        return kNotFound;
    }
    // All intervals are checked before the transaction, so one bad interval rejects the whole
    // report. An end equal to the start passes: [100, 100] is accepted, while [100, 90] is
    // refused.
    for (size_t i = 0; i < info.intervals_size(); ++i) {
        const auto& interval = info.intervals(i);
        if (!interval.has_startTime() || !interval.has_endTime() || interval.endTime() < interval.startTime()) {
            error = "a re-indexed interval needs a start and an end not before it";
            return kBadRequest;
        }
    }
    if (!db.begin()) return dbError(db, "start recording re-indexed intervals", error);
    KQSqlStatement put(db.handle(), "INSERT INTO policy_reindexed_intervals(policy_id, start_time, end_time, user_id, "
                                    "caller_value, recorded_at) VALUES(?, ?, ?, ?, ?, "
                                    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
    // One prepared statement is reset and rebound for each interval. The message's user id and
    // caller value are repeated on every row.
    for (size_t i = 0; i < info.intervals_size(); ++i) {
        put.reset();
        put.bind(1, policyId)
            .bind(2, info.intervals(i).startTime())
            .bind(3, info.intervals(i).endTime())
            .bind(4, info.userId())
            .bind(5, info.callerValue());
        // The error text is taken before the rollback, which is another database call.
        if (!put.run()) {
            int r = dbError(db, "record a re-indexed interval", error);
            db.rollback();
            return r;
        }
    }
    // As above, the error is read before rollback runs.
    if (!db.commit()) {
        int r = dbError(db, "commit the re-indexed intervals", error);
        db.rollback();
        return r;
    }
    EvLMDebug().DebugLvl(kRecordOp, 10, "policy %lld: %zu re-indexed intervals recorded",
                         static_cast<long long>(policyId), info.intervals_size());
    // A recorded report is answered with an empty answer.
    answer.clear();
    return kOk;
}

const HandlerRegistrar kGetRequested(kRequest, LogMonitoring::GetReIndexTimeRangeReq::tagID(), kRequestedOp,
                                     &getRequested);
// Recording is registered as kGetProcedure, while the lookup is registered as kRequest.
const HandlerRegistrar kRecordReIndexed(kGetProcedure, LogMonitoring::reIndexTimeRangeInfo::tagID(), kRecordOp,
                                        &recordReIndexed);

} // namespace
} // namespace LMMgmt
