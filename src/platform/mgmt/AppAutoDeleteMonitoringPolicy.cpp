/*
 * Deletes the re-index requests whose interval ended before their policy's retention cutoff.
 * execute opens the management database and returns 0 with "nothing to do" when the retention
 * tables are missing. Otherwise it runs one DELETE. fetch hands back the code and message, but
 * only after a run that got this far.
 */
#include "platform/mgmt/AppAutoDeleteMonitoringPolicy.h"

#include <ctime>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"

namespace {

// The retention tables come with their own schema part; a database without them has nothing to
// delete yet.
bool haveRetentionTables(KQManagementDB& db) {
    // Counts how many of the two named tables exist; only both present (2) allows the delete.
    KQSqlStatement q(db.handle(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                  "('policy_reindex_requests', 'policy_retention')");
    return q.step() && q.getInt(0) == 2;
}

} // namespace

int AppAutoDeleteMonitoringPolicy::execute() { return execute(static_cast<int64_t>(time(nullptr))); }

int AppAutoDeleteMonitoringPolicy::execute(int64_t now) {
    // Reset first so that a run that fails to open or write the database leaves fetch returning
    // -1.
    ran_ = false;
    KQManagementDB db;
    if (db.open() != 0) return -1;
    errorCode_ = 0;
    if (!haveRetentionTables(db)) {
        message_ = "nothing to do";
        ran_ = true;
        return 0;
    }
    // ?1 = 0 matches every policy, and r.days > 0 skips policies that keep everything. With now
    // 1,000,000 and 7 days, the cutoff is 1,000,000 - 604,800 = 395,200, so a request ending at
    // 395,199 is deleted.
    KQSqlStatement q(db.handle(),
                     "DELETE FROM policy_reindex_requests WHERE (?1 = 0 OR policy_id = ?1) AND EXISTS "
                     "(SELECT 1 FROM policy_retention r WHERE r.policy_id = policy_reindex_requests.policy_id "
                     "AND r.days > 0 AND policy_reindex_requests.end_time < ?2 - r.days * 86400)");
    q.bind(1, policyId_).bind(2, now);
    if (!q.ok() || !q.run()) return -1;
    message_ = "expired re-index requests deleted";
    ran_ = true;
    return 0;
}

int AppAutoDeleteMonitoringPolicy::fetch(int& errorCode, std::string& errorMessage) const {
    if (!ran_) return -1;
    errorCode = errorCode_;
    errorMessage = message_;
    return 0;
}
