/*
 * Keeps per-policy retention data for lmctl in four tables keyed by policy id (policy_retention,
 * policy_dump_locations, policy_reindex_requests, policy_reindexed_intervals) and reads
 * policy_cores. Each method checks its arguments, resolves the policy through
 * KQMgmtAdmin::findPolicy and then runs a single statement. The setters are upserts on policy_id,
 * so a repeated call replaces the earlier value. No method opens a transaction of its own.
 */
#include "platform/mgmt/KQRetentionAdmin.h"

#include <cerrno>
#include <cstdlib>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"

using namespace LMMgmt;

namespace {

// Accepts only digits from the first character on, so "-1", "+5" and " 5" are refused. Overflow is
// refused through errno, and trailing text through end: "42" gives 42, "42x" is refused.
bool policyIdText(const std::string& text, int64_t& id) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    id = n;
    return true;
}

// The engine removes the policy's folder below this location; a relative path would depend on
// the engine's working folder and ".." on where links lead.
bool validDumpLocation(const std::string& location, std::string& error) {
    if (location.empty() || location[0] != '/') {
        error = "dump location [" + location + "] is not absolute";
        return false;
    }
    // Splits the path at each '/' and compares every part with ".." exactly. "/data/../x" is
    // refused, while "/data/..x" and "/data/x.." pass. The loop ends once begin moves past the end
    // of the text, so a trailing empty part is checked too and passes.
    size_t begin = 0;
    while (begin <= location.size()) {
        size_t end = location.find('/', begin);
        if (end == std::string::npos) end = location.size();
        if (location.compare(begin, end - begin, "..") == 0) {
            error = "dump location [" + location + "] has a \"..\" part";
            return false;
        }
        begin = end + 1;
    }
    return true;
}

} // namespace

int KQRetentionAdmin::dbFailure(const std::string& what, std::string& error) {
    error = "cannot " + what + ": " + db_.lastError();
    return kDatabaseError;
}

int KQRetentionAdmin::resolve(const std::string& policy, int64_t& id, std::string& name, std::string& error) {
    KQMgmtAdmin::PolicyRef ref;
    if (int r = KQMgmtAdmin(db_).findPolicy(policy, ref, error); r != kOk) return r;
    id = ref.id;
    name = ref.name;
    return kOk;
}

int KQRetentionAdmin::setRetention(const std::string& policy, int64_t days, bool removeAll, std::string& error) {
    // The arguments are checked before the policy lookup, so a bad request never touches the
    // database.
    if (days < 0) {
        error = "a retention needs 0 or more days";
        return kBadRequest;
    }
    if (removeAll && days == 0) {
        error = "removing all of a policy's data needs a retention of at least 1 day: the engine leaves a policy "
                "with 0 days alone";
        return kBadRequest;
    }
    int64_t id = 0;
    std::string name;
    if (int r = resolve(policy, id, name, error); r != kOk) return r;
    KQSqlStatement q(db_.handle(), "INSERT INTO policy_retention(policy_id, days, mode) VALUES(?, ?, ?) "
                                   "ON CONFLICT(policy_id) DO UPDATE SET days = excluded.days, mode = excluded.mode");
    // Only the two mode constants are ever written: 3 when removeAll is set, else 0.
    q.bind(1, id).bind(2, days).bind(3, removeAll ? kModeRemoveAll : kModeKeepDays);
    return q.run() ? kOk : dbFailure("set the retention of policy " + name, error);
}

int KQRetentionAdmin::getRetention(const std::string& policy, Retention& out, std::string& error) {
    out = Retention();
    // resolve fills policyId and policyName directly, so the later messages can name the policy.
    if (int r = resolve(policy, out.policyId, out.policyName, error); r != kOk) return r;
    KQSqlStatement q(db_.handle(), "SELECT days, mode FROM policy_retention WHERE policy_id = ?");
    q.bind(1, out.policyId);
    // With no retention row, isSet stays false and days and mode stay 0. Likewise dumpLocation
    // stays empty when no location row exists.
    if (q.step()) {
        out.isSet = true;
        out.days = q.getInt(0);
        out.mode = q.getInt(1);
    }
    if (q.failed()) return dbFailure("read the retention of policy " + out.policyName, error);
    KQSqlStatement dump(db_.handle(), "SELECT location FROM policy_dump_locations WHERE policy_id = ?");
    dump.bind(1, out.policyId);
    if (dump.step()) out.dumpLocation = dump.getText(0);
    if (dump.failed()) return dbFailure("read the dump location of policy " + out.policyName, error);
    KQSqlStatement ranges(db_.handle(), "SELECT start_time, end_time FROM policy_reindex_requests WHERE policy_id = ? "
                                        "ORDER BY start_time, end_time, rowid");
    ranges.bind(1, out.policyId);
    while (ranges.step()) out.reIndexIntervals.push_back({ranges.getInt(0), ranges.getInt(1)});
    if (ranges.failed()) return dbFailure("read the re-index requests of policy " + out.policyName, error);
    return kOk;
}

int KQRetentionAdmin::setDumpLocation(const std::string& policy, const std::string& location, std::string& error) {
    if (!validDumpLocation(location, error)) return kBadRequest;
    int64_t id = 0;
    std::string name;
    if (int r = resolve(policy, id, name, error); r != kOk) return r;
    KQSqlStatement q(db_.handle(), "INSERT INTO policy_dump_locations(policy_id, location) VALUES(?, ?) "
                                   "ON CONFLICT(policy_id) DO UPDATE SET location = excluded.location");
    q.bind(1, id).bind(2, location);
    return q.run() ? kOk : dbFailure("set the dump location of policy " + name, error);
}

int KQRetentionAdmin::clearDumpLocation(const std::string& policy, std::string& error) {
    int64_t id = 0;
    std::string name;
    if (int r = resolve(policy, id, name, error); r != kOk) return r;
    KQSqlStatement q(db_.handle(), "DELETE FROM policy_dump_locations WHERE policy_id = ?");
    q.bind(1, id);
    return q.run() ? kOk : dbFailure("clear the dump location of policy " + name, error);
}

int KQRetentionAdmin::addReIndexInterval(const std::string& policy, int64_t start, int64_t end, std::string& error) {
    // Reversed or negative ranges are refused here. An interval is stored as given, without being
    // merged with intervals already requested.
    if (start < 0 || start > end) {
        error = "a re-index interval needs 0 <= start <= end, not " + std::to_string(start) + " to " +
                std::to_string(end);
        return kBadRequest;
    }
    int64_t id = 0;
    std::string name;
    if (int r = resolve(policy, id, name, error); r != kOk) return r;
    KQSqlStatement q(db_.handle(), "INSERT INTO policy_reindex_requests(policy_id, start_time, end_time) "
                                   "VALUES(?, ?, ?)");
    q.bind(1, id).bind(2, start).bind(3, end);
    return q.run() ? kOk : dbFailure("add a re-index interval to policy " + name, error);
}

int KQRetentionAdmin::listReIndexed(const std::string& policy, std::vector<Interval>& out, std::string& error) {
    out.clear();
    int64_t id = 0;
    std::string name;
    if (int r = resolve(policy, id, name, error); r != kOk) return r;
    // rowid breaks ties between equal ranges, so the order is stable from one call to the next.
    KQSqlStatement q(db_.handle(), "SELECT start_time, end_time FROM policy_reindexed_intervals WHERE policy_id = ? "
                                   "ORDER BY start_time, end_time, rowid");
    q.bind(1, id);
    while (q.step()) out.push_back({q.getInt(0), q.getInt(1)});
    return q.failed() ? dbFailure("read the re-indexed intervals of policy " + name, error) : kOk;
}

int KQRetentionAdmin::listCores(const std::string& policy, std::vector<Core>& cores, std::string& error) {
    cores.clear();
    int64_t id = 0;
    if (!policy.empty()) {
        std::string name;
        int r = resolve(policy, id, name, error);
        // The cores of a deleted policy are still on the engines; its id finds them.
        if (r == kNotFound && policyIdText(policy, id)) r = kOk;
        if (r != kOk) return r;
        error.clear();
    }
    // The first parameter switches the filter off: a bound 0 makes "? = 0" true for every row, so
    // an empty policy lists all cores. A bound 1 restricts the rows to the resolved id. The LEFT
    // JOIN keeps cores whose client is gone, with an empty name.
    KQSqlStatement q(db_.handle(), "SELECT pc.client_id, COALESCE(c.name, ''), pc.core_name, pc.policy_id, "
                                   "COALESCE(pc.first_seen, ''), COALESCE(pc.last_seen, '') FROM policy_cores pc "
                                   "LEFT JOIN clients c ON c.id = pc.client_id "
                                   "WHERE ? = 0 OR pc.policy_id = ? ORDER BY pc.client_id, pc.core_name");
    q.bind(1, static_cast<int64_t>(policy.empty() ? 0 : 1)).bind(2, id);
    while (q.step()) {
        Core c;
        c.clientId = q.getInt(0);
        c.clientName = q.getText(1);
        c.coreName = q.getText(2);
        c.policyId = q.getInt(3);
        c.firstSeen = q.getText(4);
        c.lastSeen = q.getText(5);
        cores.push_back(std::move(c));
    }
    return q.failed() ? dbFailure("read the known cores", error) : kOk;
}
