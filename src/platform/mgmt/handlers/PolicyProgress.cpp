// What the engine reports while and after it indexes a policy: indexed bytes, and the progress
// of a run with the state of each uploaded file.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/KQUploadSources.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/handlers/CloudNodes.h"
#include "platform/mgmt/handlers/PolicyProperties.h"

namespace LMMgmt {
namespace {

// Records the driver's last error, rolls back and yields kDatabaseError. Callers therefore return
// it directly on any database failure inside their transaction, including a failed begin() or
// commit().
int dbError(KQManagementDB& db, std::string& error, const char* what) {
    error = std::string(what) + ": " + db.lastError();
    db.rollback();
    return kDatabaseError;
}

// LMSetIterationSize: adds the bytes a client indexed to the policy's total.
int setIterationSize(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& rep = *input.as<LogMonitoring::LMSetIterationSize>();
    // The has_ checks make 0 a valid count, while a negative count is refused. Because of this,
    // indexed_bytes_total only grows.
    if (!rep.has_monitoringPolicyId() || !rep.has_bytesIndexed() || rep.bytesIndexed() < 0) {
        error = "the report needs a policy id and a byte count of at least 0";
        return kBadRequest;
    }
    const int64_t policyId = rep.monitoringPolicyId();
    // A report without a client is stored under client id 0.
    const int64_t clientId = rep.client() ? rep.client()->clientId() : 0;
    // The existence check, the report row and the total update share one transaction. A failure
    // after the insert therefore leaves neither the row nor the added bytes.
    if (!db.begin()) return dbError(db, error, "cannot start a transaction");
    // The transaction is rolled back here before checkPolicy's code and error text are passed on
    // unchanged.
    if (int r = checkPolicy(db, static_cast<uint64_t>(policyId), error); r != kOk) {
        db.rollback();
        return r;
    }
    // Each report is also kept as its own row with a UTC timestamp in ISO 8601 form, beside the
    // running total on the policy.
    KQSqlStatement ins(db.handle(), "INSERT INTO indexed_size_reports(policy_id, client_id, bytes, reported_at) "
                                    "VALUES(?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
    ins.bind(1, policyId).bind(2, clientId).bind(3, rep.bytesIndexed());
    KQSqlStatement upd(db.handle(), "UPDATE policies SET indexed_bytes_total = indexed_bytes_total + ?, "
                                    "last_size_report_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = ?");
    // For example, a total of 1000 and a report of 250 leave indexed_bytes_total at 1250 and add
    // one report row holding 250.
    upd.bind(1, rep.bytesIndexed()).bind(2, policyId);
    // The || short-circuits, so the update is skipped when the insert fails. Either failure rolls
    // back through dbError.
    if (!ins.run() || !upd.run()) return dbError(db, error, "cannot store the report");
    if (!db.commit()) return dbError(db, error, "cannot commit");
    // A stored report is answered with an empty answer.
    answer.clear();
    return kOk;
}

// Upserts one file row keyed by (policy_id, request_id). A new row takes every bound value. An
// existing row keeps its local path when ?3 is empty, and keeps its state and result code unless
// the file message carries them (?7, ?8). It always adds ?6 to bytes_indexed, so reports of 100
// and then 40 for one request id leave 140.
bool storeFile(KQManagementDB& db, int64_t policyId, const LogMonitoring::LogMonitoringODPFileUploadInfo& f) {
    KQSqlStatement q(db.handle(),
                     "INSERT INTO policy_files(policy_id, request_id, local_path, state, result_code, bytes_indexed, "
                     "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) "
                     "ON CONFLICT(policy_id, request_id) DO UPDATE SET "
                     "local_path = CASE WHEN ?3 = '' THEN local_path ELSE ?3 END, "
                     "state = CASE WHEN ?7 THEN ?4 ELSE state END, "
                     "result_code = CASE WHEN ?8 THEN ?5 ELSE result_code END, "
                     "bytes_indexed = bytes_indexed + ?6, updated_at = excluded.updated_at");
    q.bind(1, policyId).bind(2, f.uploadRequestId()).bind(3, f.localPath()).bind(4, f.state());
    q.bind(5, f.resultCode()).bind(6, f.bytesIndexed());
    // The has_ flags are bound as 0 or 1 so the SQL CASE can test them. Unset fields still bind
    // their default values to ?4 and ?5: an update ignores them, but a first insert stores them.
    q.bind(7, static_cast<int64_t>(f.has_state())).bind(8, static_cast<int64_t>(f.has_resultCode()));
    return q.run();
}

// UpdateMonitoringPolicyProps: stores the run's progress and the state of its files, and answers
// with the index engine nodes of the policy's cloud (a reply without a node list when the policy
// has no cloud).
int updatePolicyProgress(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& rep = *input.as<LogMonitoring::UpdateMonitoringPolicyProps>();
    // Without a policy id nothing can be stored, so the whole report is refused.
    if (!rep.monitoringPolicy() || !rep.monitoringPolicy()->has_monitoringPolicyId()) {
        error = "the report names no monitoring policy";
        return kBadRequest;
    }
    const int64_t policyId = rep.monitoringPolicy()->monitoringPolicyId();
    // Every file is checked before the transaction starts. A single entry without an upload
    // request id therefore rejects the whole report without writing anything.
    for (size_t i = 0; i < rep.uploadedFiles_size(); ++i) {
        if (rep.uploadedFiles(i).uploadRequestId().empty()) {
            error = "uploaded file " + std::to_string(i) + " has no upload request id";
            return kBadRequest;
        }
    }
    if (!db.begin()) return dbError(db, error, "cannot start a transaction");
    if (int r = checkPolicy(db, static_cast<uint64_t>(policyId), error); r != kOk) {
        db.rollback();
        return r;
    }
    // Progress is optional. Within it, each column is replaced only when its field is present (?2,
    // ?4, ?6), while last_progress_at is stamped on every progress report.
    if (const auto* p = rep.progress()) {
        KQSqlStatement q(db.handle(), "UPDATE policies SET "
                                      "state = CASE WHEN ?2 THEN ?3 ELSE state END, "
                                      "last_indexed_id = CASE WHEN ?4 THEN ?5 ELSE last_indexed_id END, "
                                      "indexed_size = CASE WHEN ?6 THEN ?7 ELSE indexed_size END, "
                                      "last_progress_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = ?1");
        q.bind(1, policyId);
        q.bind(2, static_cast<int64_t>(p->has_state())).bind(3, p->state());
        q.bind(4, static_cast<int64_t>(p->has_lastIndexedId())).bind(5, p->lastIndexedId());
        q.bind(6, static_cast<int64_t>(p->has_indexedSize())).bind(7, p->indexedSize());
        if (!q.run()) return dbError(db, error, "cannot store the progress");
    }
    // Files are stored after the progress row, in report order. A failure on any file also rolls
    // back the progress just written.
    for (size_t i = 0; i < rep.uploadedFiles_size(); ++i)
        if (!storeFile(db, policyId, rep.uploadedFiles(i))) return dbError(db, error, "cannot store a file state");
    // A final report ends its files' runs, whatever state it left them in: a host that starts later
    // must not take them for runs it was killed in.
    if (rep.progress() && rep.progress()->has_state() && rep.progress()->state() != 2) {
        std::vector<std::string> ended;
        for (size_t i = 0; i < rep.uploadedFiles_size(); ++i) ended.push_back(rep.uploadedFiles(i).uploadRequestId());
        if (!KQUploadSources::endRuns(db, policyId, ended)) return dbError(db, error, "cannot end the upload runs");
    }

    // nodes stays a default reply when the policy has no cloud property or an empty one. That
    // default is what gets serialized then.
    LogMonitoring::GetCloudClientInfoListResp nodes;
    std::string cloud;
    // The property lookup's error text goes here and is dropped: a policy without a cloud is not a
    // failure for this handler.
    std::string ignored;
    if (readPolicyProperty(db, static_cast<uint64_t>(policyId), kCloudIdProperty, cloud, ignored) == kOk &&
        !cloud.empty()) {
        // The property is stored as text. strtoll reads its leading decimal digits and gives 0
        // when there are none.
        int r = loadCloudNodes(db, std::strtoll(cloud.c_str(), nullptr, 10), nodes, error);
        if (r == kDatabaseError) return dbError(db, error, "cannot read the cloud");
        // Any code other than kOk or kDatabaseError resets nodes to a default reply, so whatever
        // loadCloudNodes may have filled is not sent.
        if (r != kOk) nodes = LogMonitoring::GetCloudClientInfoListResp(); // a stale cloud id: no nodes
    }
    // The commit comes after the cloud read, so a database error there still rolls back the stored
    // progress and file states.
    if (!db.commit()) return dbError(db, error, "cannot commit");
    return nodes.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

const HandlerRegistrar kIterationSize(kRequest, LogMonitoring::LMSetIterationSize::tagID(), "LMSetIterationSize",
                                      &setIterationSize);
// Unlike the size report, the progress report is registered as kProcedure.
const HandlerRegistrar kProgress(kProcedure, LogMonitoring::UpdateMonitoringPolicyProps::tagID(),
                                 "UpdateMonitoringPolicyProps", &updatePolicyProgress);

} // namespace
} // namespace LMMgmt
