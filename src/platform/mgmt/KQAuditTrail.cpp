/*
 * Defines the audit_trail table and writes one row per audit entry. Each row is stamped with the
 * vestry identity read from the platform settings at the moment it is recorded. record returns 0
 * on success, or 1 with the database error in error.
 */
#include "platform/mgmt/KQAuditTrail.h"

#include <ctime>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

// ---- schema: audit_trail, version 1 ---------------------------------------------------------
const KQMgmtSchemaPart kAuditTrailV1("audit_trail", 1, R"SQL(
CREATE TABLE audit_trail(
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    level TEXT NOT NULL,
    vestry_id INTEGER NOT NULL,
    vestry_name TEXT NOT NULL,
    user_id INTEGER NOT NULL,
    user_name TEXT NOT NULL,
    operation TEXT NOT NULL,
    details TEXT NOT NULL);
)SQL");
// ---- end of audit_trail, version 1 ----------------------------------------------------------

constexpr int64_t kDefaultVestryId = 1;

}

namespace KQAuditTrail {

// An id of 0 or below falls back to 1. The name is the configured sVestryName when set and
// non-empty, else the client name, else the physical machine name.
void currentVestry(int64_t& id, std::string& name) {
    KQPlatformInfo info;
    id = info.getNumberOrDefault(KQPlatformInfo::kPlatformSection, "nVestryId");
    if (id <= 0) id = kDefaultVestryId;
    if (info.getString(KQPlatformInfo::kPlatformSection, "sVestryName", name) && !name.empty()) return;
    name = info.getOrvexerClientName();
    if (name.empty()) name = info.getPhysicalMachine();
}

// The vestry is looked up again on every call, so a change to the platform settings shows in the
// next entry.
int record(KQManagementDB& db, const Entry& entry, std::string& error) {
    int64_t vestryId = 0;
    std::string vestryName;
    currentVestry(vestryId, vestryName);
    KQSqlStatement q(db.handle(), "INSERT INTO audit_trail(at, level, vestry_id, vestry_name, user_id, user_name, "
                                  "operation, details) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    // An entry time of 0 or below is replaced with the current epoch seconds.
    q.bind(1, entry.time > 0 ? entry.time : static_cast<int64_t>(std::time(nullptr)))
        .bind(2, entry.level)
        .bind(3, vestryId)
        .bind(4, vestryName)
        .bind(5, entry.userId)
        .bind(6, entry.user)
        .bind(7, entry.operation)
        .bind(8, entry.details);
    if (!q.run()) {
        error = "cannot record the audit entry: " + db.lastError();
        return 1;
    }
    return 0;
}

}
