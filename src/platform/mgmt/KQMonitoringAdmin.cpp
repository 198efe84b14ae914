/*
 * Stores what each policy monitors in three tables keyed by policy id: policy_content_paths (one
 * row per path, ordered by position), policy_scan_options (the subfolder flag) and
 * policy_monitoring_clients (policy and client pairs). The public edits each resolve the policy
 * through KQMgmtAdmin::findPolicy and then run their private writers inside one transaction opened
 * by edit, so a failing step rolls back the steps before it. Reads go through load, which get and
 * listForClient share. parseGlob and toGlob convert between the text a user types and a
 * ContentPath, and need no database.
 */
#include "platform/mgmt/KQMonitoringAdmin.h"

#include <cerrno>
#include <cstdlib>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"

using namespace LMMgmt;

namespace {

// The characters the file scanner's patterns (fnmatch) treat as wildcards.
bool hasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// A content path as the scanner can take it: absolute, no wildcard in the folder, a filter that
// stays inside the folder.
bool validContentPath(const KQMonitoringAdmin::ContentPath& p, std::string& error) {
    // The same checks as parseGlob, repeated here because writePaths also takes ContentPath values
    // built without parseGlob.
    if (p.path.empty() || p.path[0] != '/') {
        error = "content path [" + p.path + "] is not absolute";
        return false;
    }
    if (hasWildcard(p.path)) {
        error = "content path [" + p.path + "] has a wildcard in a folder part; wildcards go in the last part only";
        return false;
    }
    // A filter is matched against file names in the one folder, so a '/' would point it into
    // another folder.
    if (p.fileFilter.find('/') != std::string::npos) {
        error = "file filter [" + p.fileFilter + "] of [" + p.path + "] names a folder";
        return false;
    }
    return true;
}

} // namespace

int KQMonitoringAdmin::parseGlob(const std::string& glob, ContentPath& out, std::string& error) {
    // Checked before the split: with no leading '/', find_last_of below could return npos.
    if (glob.empty() || glob[0] != '/') {
        error = "path [" + glob + "] is not absolute";
        return kBadRequest;
    }
    std::string path = glob;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes were stripped above, so "/var/log/" gives the last part "log", not an empty
    // one. A lone "/" stays as it is and yields the path "/" with no filter.
    const size_t slash = path.find_last_of('/');
    std::string last = path.substr(slash + 1);
    ContentPath p;
    if (hasWildcard(last)) {
        p.path = slash == 0 ? "/" : path.substr(0, slash);
        p.fileFilter = last;
    } else {
        p.path = path;
    }
    if (hasWildcard(p.path)) {
        error = "path [" + glob + "] has a wildcard in a folder part; wildcards go in the last part only";
        return kBadRequest;
    }
    out = std::move(p);
    return kOk;
}

std::string KQMonitoringAdmin::toGlob(const ContentPath& p) {
    if (p.fileFilter.empty()) return p.path;
    return p.path + (p.path.back() == '/' ? "" : "/") + p.fileFilter;
}

int KQMonitoringAdmin::dbFailure(const std::string& what, std::string& error) {
    // Reads the connection's last error, so it has to be called right after the statement that
    // failed, before any other statement runs.
    error = "cannot " + what + ": " + db_.lastError();
    return kDatabaseError;
}

int KQMonitoringAdmin::findClient(const std::string& nameOrId, int64_t& id, std::string& error) {
    KQSqlStatement byName(db_.handle(), "SELECT id FROM clients WHERE name = ?");
    byName.bind(1, nameOrId);
    if (byName.step()) {
        id = byName.getInt(0);
        return kOk;
    }
    // A step that found no row and a step that failed both return false; only failed() tells them
    // apart.
    if (byName.failed()) return dbFailure("read clients", error);
    char* end = nullptr;
    errno = 0;
    // errno is cleared first so that ERANGE from an out-of-range number can be told from an
    // earlier value. The text counts as an id only when strtoll consumed all of it: "12" is looked
    // up as 12, "12a" is not looked up.
    long long n = nameOrId.empty() ? 0 : std::strtoll(nameOrId.c_str(), &end, 10);
    if (!nameOrId.empty() && errno == 0 && end && *end == '\0') {
        KQSqlStatement byId(db_.handle(), "SELECT id FROM clients WHERE id = ?");
        byId.bind(1, static_cast<int64_t>(n));
        if (byId.step()) {
            id = byId.getInt(0);
            return kOk;
        }
        if (byId.failed()) return dbFailure("read clients", error);
    }
    // Reached both when the text is not a number and when it is a number that no client has.
    error = "no client named [" + nameOrId + "] and none with that id";
    return kNotFound;
}

int KQMonitoringAdmin::writePaths(int64_t policyId, const std::vector<ContentPath>& paths, std::string& error) {
    // Every path is checked before the delete, so one bad entry leaves the stored list untouched.
    // An empty list passes and removes all of the policy's paths.
    for (const ContentPath& p : paths)
        if (!validContentPath(p, error)) return kBadRequest;
    KQSqlStatement clear(db_.handle(), "DELETE FROM policy_content_paths WHERE policy_id = ?");
    clear.bind(1, policyId);
    if (!clear.run()) return dbFailure("write content paths", error);
    KQSqlStatement add(db_.handle(), "INSERT INTO policy_content_paths(policy_id, position, path, file_filter) "
                                     "VALUES(?, ?, ?, ?)");
    for (size_t i = 0; i < paths.size(); ++i) {
        add.reset();
        // The loop index is stored as the position, and load orders by it, so the paths come back
        // in the order they were given.
        add.bind(1, policyId).bind(2, static_cast<int64_t>(i)).bind(3, paths[i].path).bind(4, paths[i].fileFilter);
        if (!add.run()) return dbFailure("write content paths", error);
    }
    return kOk;
}

int KQMonitoringAdmin::writeFlag(int64_t policyId, bool include, std::string& error) {
    // An upsert: the first call for a policy inserts its row, later calls only replace the flag.
    KQSqlStatement q(db_.handle(), "INSERT INTO policy_scan_options(policy_id, include_subfolders) VALUES(?, ?) "
                                   "ON CONFLICT(policy_id) DO UPDATE SET include_subfolders = excluded.include_subfolders");
    q.bind(1, policyId).bind(2, static_cast<int64_t>(include ? 1 : 0));
    return q.run() ? kOk : dbFailure("write the subfolder setting", error);
}

int KQMonitoringAdmin::writeClient(int64_t policyId, int64_t clientId, std::string& error) {
    KQSqlStatement known(db_.handle(), "SELECT 1 FROM clients WHERE id = ?");
    known.bind(1, clientId);
    // The client must exist in clients, so a monitoring row never names an unknown id from this
    // method. load still copes with one whose client was removed later.
    if (!known.step()) {
        if (known.failed()) return dbFailure("read clients", error);
        error = "client " + std::to_string(clientId) + " does not exist";
        return kNotFound;
    }
    // On a constraint conflict OR IGNORE skips the row and run still reports success.
    KQSqlStatement q(db_.handle(), "INSERT OR IGNORE INTO policy_monitoring_clients(policy_id, client_id) VALUES(?, ?)");
    q.bind(1, policyId).bind(2, clientId);
    return q.run() ? kOk : dbFailure("write the monitoring client", error);
}

template <class Write> int KQMonitoringAdmin::edit(const std::string& policy, std::string& error, Write write) {
    KQMgmtAdmin::PolicyRef ref;
    // The policy is looked up before the transaction starts, so a missing policy returns kNotFound
    // without opening one.
    if (int r = KQMgmtAdmin(db_).findPolicy(policy, ref, error); r != kOk) return r;
    if (!db_.begin()) return dbFailure("start a transaction", error);
    if (int r = write(ref.id); r != kOk) {
        db_.rollback();
        return r;
    }
    if (!db_.commit()) {
        // The error text is taken before rollback, so it describes the failed commit rather than
        // the rollback.
        int r = dbFailure("commit", error);
        db_.rollback();
        return r;
    }
    return kOk;
}

int KQMonitoringAdmin::configure(const std::string& policy, const Setup& setup, std::string& error) {
    return edit(policy, error, [&](int64_t id) {
        if (int r = writePaths(id, setup.paths, error); r != kOk) return r;
        if (int r = writeFlag(id, setup.includeSubfolders, error); r != kOk) return r;
        // An addClientId of 0 or below skips the client step. Paths, flag and client then commit
        // together or not at all.
        return setup.addClientId > 0 ? writeClient(id, setup.addClientId, error) : kOk;
    });
}

int KQMonitoringAdmin::setContentPaths(const std::string& policy, const std::vector<ContentPath>& paths,
                                       std::string& error) {
    return edit(policy, error, [&](int64_t id) { return writePaths(id, paths, error); });
}

int KQMonitoringAdmin::setIncludeSubfolders(const std::string& policy, bool include, std::string& error) {
    return edit(policy, error, [&](int64_t id) { return writeFlag(id, include, error); });
}

int KQMonitoringAdmin::addMonitoringClient(const std::string& policy, int64_t clientId, std::string& error) {
    return edit(policy, error, [&](int64_t id) { return writeClient(id, clientId, error); });
}

int KQMonitoringAdmin::removeMonitoringClient(const std::string& policy, int64_t clientId, std::string& error) {
    return edit(policy, error, [&](int64_t id) {
        KQSqlStatement q(db_.handle(), "DELETE FROM policy_monitoring_clients WHERE policy_id = ? AND client_id = ?");
        q.bind(1, id).bind(2, clientId);
        return q.run() ? kOk : dbFailure("remove the monitoring client", error);
    });
}

int KQMonitoringAdmin::load(int64_t policyId, Monitoring& out, std::string& error) {
    // COALESCE turns a missing scan-options row into 0, so a policy that was never configured
    // reads as not following subfolders.
    KQSqlStatement p(db_.handle(), "SELECT p.name, p.type, COALESCE(o.include_subfolders, 0) FROM policies p "
                                   "LEFT JOIN policy_scan_options o ON o.policy_id = p.id WHERE p.id = ?");
    p.bind(1, policyId);
    if (!p.step()) {
        if (p.failed()) return dbFailure("read policies", error);
        error = "monitoring policy " + std::to_string(policyId) + " does not exist";
        return kNotFound;
    }
    // out is reset only after the policy is found. If a later read fails, out keeps the fields
    // filled so far.
    out = Monitoring();
    out.policyId = policyId;
    out.policyName = p.getText(0);
    out.policyType = p.getInt(1);
    out.includeSubfolders = p.getInt(2) != 0;
    KQSqlStatement paths(db_.handle(), "SELECT path, file_filter FROM policy_content_paths WHERE policy_id = ? "
                                       "ORDER BY position");
    paths.bind(1, policyId);
    while (paths.step()) out.paths.push_back({paths.getText(0), paths.getText(1)});
    if (paths.failed()) return dbFailure("read content paths", error);
    // The LEFT JOIN keeps monitoring rows whose client has since been removed from clients; such a
    // client gets an empty name.
    KQSqlStatement clients(db_.handle(), "SELECT m.client_id, COALESCE(c.name, '') FROM policy_monitoring_clients m "
                                         "LEFT JOIN clients c ON c.id = m.client_id WHERE m.policy_id = ? "
                                         "ORDER BY m.client_id");
    clients.bind(1, policyId);
    while (clients.step()) out.clients.push_back({clients.getInt(0), clients.getText(1)});
    if (clients.failed()) return dbFailure("read monitoring clients", error);
    return kOk;
}

int KQMonitoringAdmin::get(const std::string& policy, Monitoring& out, std::string& error) {
    KQMgmtAdmin::PolicyRef ref;
    if (int r = KQMgmtAdmin(db_).findPolicy(policy, ref, error); r != kOk) return r;
    return load(ref.id, out, error);
}

int KQMonitoringAdmin::listForClient(int64_t clientId, std::vector<Monitoring>& out, std::string& error) {
    // EXISTS drops policies this client is attached to that have no content paths, since they give
    // the scanner nothing to follow.
    KQSqlStatement q(db_.handle(), "SELECT m.policy_id FROM policy_monitoring_clients m WHERE m.client_id = ? "
                                   "AND EXISTS(SELECT 1 FROM policy_content_paths c WHERE c.policy_id = m.policy_id) "
                                   "ORDER BY m.policy_id");
    q.bind(1, clientId);
    std::vector<int64_t> ids;
    while (q.step()) ids.push_back(q.getInt(0));
    // The id query runs to completion before any load, so only one statement steps at a time on
    // the connection.
    if (q.failed()) return dbFailure("read monitoring clients", error);
    out.clear();
    for (int64_t id : ids) {
        Monitoring m;
        // Stops at the first policy that cannot be loaded. out then holds the policies loaded
        // before it.
        if (int r = load(id, m, error); r != kOk) return r;
        out.push_back(std::move(m));
    }
    return kOk;
}
