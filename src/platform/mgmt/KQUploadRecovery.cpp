/*
 * Cleans up, when an engine host starts, the upload runs that an earlier host of the same client
 * left unfinished. endInterruptedRuns opens the management database and calls endRuns. In one
 * transaction, endRuns marks each still in-progress file of those runs failed, ends the runs and
 * frees policies that have nothing left running. Only after that commits does removeFolders delete
 * the staged folders of the client's finished runs and then forget their upload_runs rows. Both
 * passes select only runs entered before hostStartMs, so runs lmctl enters for the new host are
 * left alone. A database error in the first pass fails the call; errors while removing folders are
 * only logged.
 */
#include "platform/mgmt/KQUploadRecovery.h"

#include <filesystem>
#include <set>
#include <vector>

#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/KQUploadSources.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/registry/KQPlatformInfo.h"

namespace KQUploadRecovery {
namespace {

// Operation name under which both passes log.
constexpr const char* kOp = "KQUploadRecovery::endInterruptedRuns";

// One selected row: the policy_files key of a run and the path of its staged copy, filled by
// runsOf from columns 0, 1 and 2.
struct Run {
    int64_t policyId = 0;
    std::string requestId, localPath;
};

// Every caller returns this value at once, so the rollback here is what undoes an open
// transaction; error carries the database's own message after what.
int dbFailure(KQManagementDB& db, const char* what, std::string& error) {
    error = std::string(what) + ": " + db.lastError();
    db.rollback();
    return LMMgmt::kDatabaseError;
}

// Both queries bind the client as ?1 and the start time as ?2, and select policy_id, request_id
// and local_path in that order. failed tells a read error apart from an empty result, because both
// end the loop with no rows.
std::vector<Run> runsOf(KQManagementDB& db, const char* sql, int64_t clientId, int64_t hostStartMs, bool& failed) {
    std::vector<Run> runs;
    KQSqlStatement q(db.handle(), sql);
    q.bind(1, clientId).bind(2, hostStartMs);
    while (q.step()) runs.push_back({q.getInt(0), q.getText(1), q.getText(2)});
    failed = q.failed();
    return runs;
}

int endRuns(KQManagementDB& db, int64_t clientId, int64_t hostStartMs, Outcome& outcome, std::string& error) {
    EvLMDebug log;
    if (!db.begin()) return dbFailure(db, "cannot start a transaction", error);
    bool failed = false;
    const std::vector<Run> runs =
        runsOf(db,
               "SELECT f.policy_id, f.request_id, f.local_path FROM upload_runs r JOIN policy_files f "
               "USING(policy_id, request_id) WHERE r.client_id = ?1 AND r.ended = 0 AND f.state = 2 "
               "AND r.started_at < ?2 ORDER BY f.policy_id, f.request_id",
               clientId, hostStartMs, failed);
    // A failed read aborts before anything was changed.
    if (failed) return dbFailure(db, "cannot read upload_runs", error);
    std::set<int64_t> policies;
    for (const Run& run : runs) {
        // The state = 2 guard changes only a file still in progress. The run is marked ended in
        // the same transaction, so a later start finds neither again.
        KQSqlStatement file(db.handle(), "UPDATE policy_files SET state = ?3, result_code = ?4, "
                                         "updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') "
                                         "WHERE policy_id = ?1 AND request_id = ?2 AND state = 2");
        file.bind(1, run.policyId).bind(2, run.requestId).bind(3, kStateFailed).bind(4, kResultReadAgain);
        KQSqlStatement ended(db.handle(), "UPDATE upload_runs SET ended = 1 WHERE policy_id = ? AND request_id = ?");
        ended.bind(1, run.policyId).bind(2, run.requestId);
        // Any failure rolls back every file and run already changed in this pass, so no run is
        // ended half way.
        if (!file.run() || !ended.run()) return dbFailure(db, "cannot end an upload run", error);
        log.Error(kOp, "upload request %s of policy %lld ([%s]) ended failed with result %lld: the engine host stopped "
                       "during the run",
                  run.requestId.c_str(), static_cast<long long>(run.policyId), run.localPath.c_str(),
                  static_cast<long long>(kResultReadAgain));
        // Collected in a set, so each policy is checked once however many of its files were ended.
        policies.insert(run.policyId);
    }
    // A policy stays busy while a run of another client still goes on.
    for (int64_t policy : policies) {
        // The policy goes back to state 0 only if it is still in state 2 and no unended run of any
        // client still has an in-progress file. Example: client 5's run is ended here while client
        // 9 still runs a file of the same policy, so the policy stays busy.
        KQSqlStatement q(db.handle(), "UPDATE policies SET state = 0 WHERE id = ?1 AND state = 2 AND NOT EXISTS ("
                                      "SELECT 1 FROM upload_runs r JOIN policy_files f USING(policy_id, request_id) "
                                      "WHERE r.policy_id = ?1 AND r.ended = 0 AND f.state = 2)");
        q.bind(1, policy);
        if (!q.run()) return dbFailure(db, "cannot reset the policy's state", error);
    }
    if (!db.commit()) return dbFailure(db, "cannot commit", error);
    // Set only after the commit, so a failed pass reports zero; it counts the selected file rows.
    outcome.runsEnded = runs.size();
    return LMMgmt::kOk;
}

// The staged folder of a run, when it is one lmctl made: directly inside the staging folder and
// named after the request. Anything else is left alone.
std::string ownFolder(const Run& run, std::string& why) {
    namespace fs = std::filesystem;
    const std::string folder = KQUploadSources::stagedFolderOf(run.localPath, why);
    if (folder.empty()) return {};
    std::string staging;
    std::error_code ec;
    KQPlatformInfo().getUploadStagingDir(staging);
    const fs::path root = fs::canonical(staging, ec);
    // stagedFolderOf returns a resolved folder, so its parent can be compared with the resolved
    // root directly. Example: staging /data/st and local path /data/st/r42/app.log give
    // /data/st/r42, which is removed only if the request id is r42. /data/st/r42/sub/app.log has
    // parent /data/st/r42 and is refused.
    if (ec || fs::path(folder).parent_path() != root || fs::path(folder).filename() != run.requestId) {
        why = "it is not the request's own folder in the upload staging folder";
        return {};
    }
    return folder;
}

void removeFolders(KQManagementDB& db, int64_t clientId, int64_t hostStartMs, Outcome& outcome) {
    namespace fs = std::filesystem;
    EvLMDebug log;
    bool failed = false;
    // Runs of this client that are over: their final report came, or their files are done.
    const std::vector<Run> runs =
        runsOf(db,
               "SELECT f.policy_id, f.request_id, f.local_path FROM upload_runs r JOIN policy_files f "
               "USING(policy_id, request_id) WHERE r.client_id = ?1 AND (r.ended = 1 OR f.state <> 2) "
               "AND r.started_at < ?2",
               clientId, hostStartMs, failed);
    // Folder removal is best effort: a read error is logged and the call still succeeds.
    if (failed) {
        log.Error(kOp, "cannot read upload_runs: %s", db.lastError().c_str());
        return;
    }
    for (const Run& run : runs) {
        std::error_code ec;
        const fs::path parent = fs::path(run.localPath).parent_path();
        // A parent that is already gone, and whose existence check did not itself fail, needs no
        // removal; the run's row is still deleted below.
        bool gone = !fs::exists(parent, ec) && !ec;
        if (!gone) {
            std::string why;
            const std::string folder = ownFolder(run, why);
            if (folder.empty()) {
                log.DebugLvl(kOp, 0, "Keeping folder of [%s]: %s", run.localPath.c_str(), why.c_str());
                // The continue skips the DELETE, so a refused or failed folder keeps its row and
                // is looked at again on the next start.
                continue;
            }
            fs::remove_all(folder, ec);
            if (ec) {
                log.Error(kOp, "cannot remove staged folder [%s]: %s", folder.c_str(), ec.message().c_str());
                continue;
            }
            ++outcome.foldersRemoved;
            log.DebugLvl(kOp, 0, "removed staged folder [%s] of upload request %s", folder.c_str(),
                         run.requestId.c_str());
        }
        // Nothing of the run is left to look after.
        KQSqlStatement q(db.handle(), "DELETE FROM upload_runs WHERE policy_id = ? AND request_id = ?");
        q.bind(1, run.policyId).bind(2, run.requestId);
        // A failed delete is only logged; the row turns up again in the next start's query.
        if (!q.run()) log.Error(kOp, "cannot forget upload run %s: %s", run.requestId.c_str(), db.lastError().c_str());
    }
}

} // namespace

int endInterruptedRuns(int64_t clientId, int64_t hostStartMs, Outcome& outcome, std::string& error) {
    // Reset first so that a failed call never reports counts from an earlier one.
    outcome = Outcome();
    KQManagementDB db;
    if (db.open() != 0) {
        error = "management database unavailable: " + db.lastError();
        return LMMgmt::kDatabaseError;
    }
    if (int r = endRuns(db, clientId, hostStartMs, outcome, error); r != LMMgmt::kOk) return r;
    // Reached only after endRuns committed, so the runs it just ended are among the finished runs
    // whose folders are removed here.
    removeFolders(db, clientId, hostStartMs, outcome);
    return LMMgmt::kOk;
}

} // namespace KQUploadRecovery
