/*
 * Keeps a local SQLite database of monitored files, their read progress per monitor policy,
 * component properties and an IP geolocation cache. Each public method opens the connection lazily
 * through open(), which finds the path in the platform settings when none was given, switches to
 * WAL and creates the schema. Methods that write several statements wrap them in a savepoint
 * (beginAtomic/endAtomic), so they are all-or-nothing both alone and inside a transaction opened
 * with beginTransaction. A scan fills a staging table and mergeFrom reconciles it into
 * LM_ClientFiles by path and file identifier. Readers record pending positions, which are later
 * promoted to last-known-good positions or reset back to them.
 */
#include "platform/localdb/LMDBInterface.h"

#include <fnmatch.h>
#include <sqlite3.h>

#include <ctime>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/localdb/SqliteStatement.h"
#include "platform/log/EvLMDebug.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

// createSchema runs these in order. IF NOT EXISTS makes reopening an existing file change nothing.
// The unique indexes are what the ON CONFLICT upserts below rely on: by path, by file and policy,
// by component key, and by IP address.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS LM_ClientFiles(fileId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "fileReferenceNumber INTEGER, filePath TEXT, lastModifiedTime INTEGER, referenceCount INTEGER, "
    "isUNC INTEGER, uncRoot TEXT)",
    "CREATE UNIQUE INDEX IF NOT EXISTS LM_ClientFiles_path ON LM_ClientFiles(filePath)",
    "CREATE INDEX IF NOT EXISTS LM_ClientFiles_frn ON LM_ClientFiles(fileReferenceNumber)",
    "CREATE TABLE IF NOT EXISTS LM_ClientFilesForScan(fileId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "fileReferenceNumber INTEGER, filePath TEXT, lastModifiedTime INTEGER, referenceCount INTEGER, "
    "isUNC INTEGER, uncRoot TEXT)",
    "CREATE TABLE IF NOT EXISTS LM_ClientFilesForScanUNC(fileId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "fileReferenceNumber INTEGER, filePath TEXT, lastModifiedTime INTEGER, createdTime INTEGER, "
    "offSet INTEGER, isUNC INTEGER, uncRoot TEXT)",
    "CREATE TABLE IF NOT EXISTS LM_ClientFilesProp(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "monitorPolicyId INTEGER, fileId INTEGER, lastOffset INTEGER, lastLineNum INTEGER, "
    "lastProcessedTime INTEGER, content TEXT)",
    "CREATE UNIQUE INDEX IF NOT EXISTS LM_ClientFilesProp_file ON LM_ClientFilesProp(fileId, monitorPolicyId)",
    "CREATE TABLE IF NOT EXISTS LM_ClientComponentProp(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "componentId INTEGER, componentType INTEGER, attrName TEXT, attrValue TEXT)",
    "CREATE UNIQUE INDEX IF NOT EXISTS LM_ClientComponentProp_key "
    "ON LM_ClientComponentProp(componentId, componentType, attrName)",
    "CREATE TABLE IF NOT EXISTS LM_ClientIPGeoLocation(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ipAddress TEXT, latitude TEXT, longitude TEXT, countryCode TEXT, state TEXT, lastAccessedTime INTEGER)",
    "CREATE UNIQUE INDEX IF NOT EXISTS LM_ClientIPGeoLocation_ip ON LM_ClientIPGeoLocation(ipAddress)",
    "CREATE TABLE IF NOT EXISTS LM_ClientRunningStatus(policyId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "state INTEGER, filesProcessed INTEGER, lastAccessedTime INTEGER)",
    // The fingerprint of a file's first bytes, which tells a file from another that got its
    // identifier (inode) after it.
    "CREATE TABLE IF NOT EXISTS LM_ClientFilesHead(fileId INTEGER PRIMARY KEY, headLength INTEGER NOT NULL, "
    "headHash INTEGER NOT NULL)",
    // Positions a reader has reached but the index has not confirmed yet.
    "CREATE TABLE IF NOT EXISTS LM_ClientFilesPendingProp(fileId INTEGER NOT NULL, "
    "monitorPolicyId INTEGER NOT NULL, pendingOffset INTEGER, pendingLineNum INTEGER, "
    "PRIMARY KEY(fileId, monitorPolicyId))",
};

// Seconds since the epoch; every time column in these tables uses this unit.
long long now() { return static_cast<long long>(std::time(nullptr)); }

std::string withoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Whether a registered file lies under a content path (a file, a folder or a wildcard path).
bool covers(const std::string& contentPath, const std::string& file) {
    std::string p = withoutTrailingSlash(contentPath);
    // An empty content path covers nothing.
    if (p.empty()) return false;
    if (file == p) return true;
    if (file.size() > p.size() && file.compare(0, p.size(), p) == 0 && (file[p.size()] == '/' || p == "/"))
        return true;
    return p.find_first_of("*?[") != std::string::npos && ::fnmatch(p.c_str(), file.c_str(), 0) == 0;
}

// One row of a scan table, read once per distinct path.
struct ScanRow {
    std::string path;
    long long frn;
    long long modified;
    int isUNC;
    std::string uncRoot;
};

struct ClientRow {
    int id;
    std::string path;
    long long frn;
    // Set when a scan row takes this registered row, so that each registered row is matched to at
    // most one scan row.
    bool claimed = false;
};

}

LMDBInterface::LMDBInterface() = default;
LMDBInterface::LMDBInterface(std::string path) : path_(std::move(path)) {}
// A copy takes only the path and the busy time-out. It never shares the other object's connection
// or open transaction, so it opens its own on first use.
LMDBInterface::LMDBInterface(const LMDBInterface& other)
    : path_(other.path_), busyTimeoutMs_(other.busyTimeoutMs_) {}
LMDBInterface::~LMDBInterface() {
    if (db_) {
        // A transaction still open at destruction is rolled back, never committed.
        if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

// Logs the failure and maps it into this class's range. The message comes from the connection when
// one is open, otherwise from the code itself. Example: SQLITE_BUSY (5) gives kErrorBase + 5; the
// low byte keeps only the primary code.
int LMDBInterface::fail(const char* op, int rc, const char* what) {
    const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    EvLMDebug().Error(op, "%s failed on local database [%s]: %s (%d)", what, path_.c_str(), msg, rc);
    return kErrorBase + (rc & 0xff);
}

// Both a failed prepare and a failed run are logged with the SQL text as context.
int LMDBInterface::exec(const char* op, const char* sql) {
    SqliteStatement st(db_, sql);
    if (st.prepared() != SQLITE_OK) return fail(op, st.prepared(), sql);
    int rc = st.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, sql);
}

// Open is idempotent, and every public method goes through it, so connect() is optional. A failed
// settings lookup leaves path_ empty, so the next call tries the lookup again.
int LMDBInterface::open(const char* op) {
    if (db_) return 0;
    if (path_.empty()) {
        KQPlatformInfo info;
        if (!info.getString(KQPlatformInfo::kPlatformSection, "sLocalDB", path_) || path_.empty()) {
            path_.clear();
            EvLMDebug().Error(op, "no local database configured (Platform\\sLocalDB)");
            return kErrorBase;
        }
    }
    // NOMUTEX means SQLite does not serialise calls on this connection, so one object must not be
    // used by two threads at once.
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        int code = fail(op, rc, "open");
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here too.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return code;
    }
    // Lock waits last up to busyTimeoutMs_ before SQLITE_BUSY. With extended result codes off,
    // every rc seen by fail() is a primary code.
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    sqlite3_extended_result_codes(db_, 0);
    // WAL lets other connections keep reading while this one writes.
    int r = exec(op, "PRAGMA journal_mode=WAL");
    if (r == 0) r = exec(op, "PRAGMA foreign_keys=OFF");
    if (r == 0) r = createSchema(op);
    // Any failed setup step closes the connection, so the next call starts the whole open again.
    if (r != 0) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    return r;
}

int LMDBInterface::createSchema(const char* op) {
    // All or nothing, so that a second process opening the file at the same time sees either no
    // tables or all of them.
    int r = exec(op, "BEGIN IMMEDIATE");
    if (r != 0) return r;
    for (const char* sql : kSchema) {
        r = exec(op, sql);
        if (r != 0) {
            // Any failing statement rolls back all of them, so no partial schema is committed.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return r;
        }
    }
    return exec(op, "COMMIT");
}

int LMDBInterface::connect() { return open("LMDBInterface::connect"); }

int LMDBInterface::disconnect() {
    if (!db_) return 0;
    // The flag is cleared with the rollback, so a later reconnect starts with no transaction open.
    if (inTransaction_) {
        EvLMDebug().Error("LMDBInterface::disconnect", "open transaction rolled back on disconnect");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
    }
    int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    return rc == SQLITE_OK ? 0 : kErrorBase + rc;
}

int LMDBInterface::beginTransaction() {
    const char* op = "LMDBInterface::beginTransaction";
    if (int r = open(op)) return r;
    // Explicit transactions do not nest; a second begin is refused and the first stays open.
    if (inTransaction_) {
        EvLMDebug().Error(op, "a transaction is already open");
        return kErrorBase + SQLITE_MISUSE;
    }
    // IMMEDIATE takes the write lock now: a busy database fails here, not halfway through.
    int r = exec(op, "BEGIN IMMEDIATE");
    if (r == 0) inTransaction_ = true;
    return r;
}

int LMDBInterface::endTransaction() {
    const char* op = "LMDBInterface::endTransaction";
    if (!db_ || !inTransaction_) {
        EvLMDebug().Error(op, "no open transaction");
        return kErrorBase + SQLITE_MISUSE;
    }
    int r = exec(op, "COMMIT");
    // If COMMIT fails the flag stays set, so the caller can still call rollBackTransaction.
    if (r == 0) inTransaction_ = false;
    return r;
}

int LMDBInterface::rollBackTransaction() {
    const char* op = "LMDBInterface::rollBackTransaction";
    if (!db_ || !inTransaction_) {
        EvLMDebug().Error(op, "no open transaction");
        return kErrorBase + SQLITE_MISUSE;
    }
    inTransaction_ = false;
    if (sqlite3_get_autocommit(db_)) return 0; // SQLite already rolled it back after an error
    return exec(op, "ROLLBACK");
}

// A savepoint works both ways: inside an explicit transaction it nests, and outside it starts a
// transaction of its own that RELEASE commits.
int LMDBInterface::beginAtomic(const char* op) {
    if (int r = open(op)) return r;
    return exec(op, "SAVEPOINT lmdb_op");
}

// On success the savepoint is released; if even that fails, it falls through to the rollback. On
// failure, ROLLBACK TO undoes everything since the savepoint and RELEASE removes it. Callers pass
// the code from fail(), so the error is logged before the rollback, and that same code is
// returned.
int LMDBInterface::endAtomic(const char* op, int rc) {
    if (rc == 0) {
        int r = exec(op, "RELEASE lmdb_op");
        if (r == 0) return 0;
        rc = r;
    }
    sqlite3_exec(db_, "ROLLBACK TO lmdb_op", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE lmdb_op", nullptr, nullptr, nullptr);
    return rc;
}

// --- scan tables ---

int LMDBInterface::cleanClientTableForScan() {
    // Empties the staging table before a new scan fills it again.
    const char* op = "LMDBInterface::cleanClientTableForScan";
    if (int r = open(op)) return r;
    return exec(op, "DELETE FROM LM_ClientFilesForScan");
}

// path is taken by reference but only read. Each staged row starts with reference count 1.
int LMDBInterface::insertFileInClientFileScanTable(std::string& path, long long fileReferenceNumber,
                                                   std::string uncRoot, int isUNC, long long lastValue) {
    const char* op = "LMDBInterface::insertFileInClientFileScanTable";
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientFilesForScan(fileReferenceNumber, filePath, lastModifiedTime, "
                       "referenceCount, isUNC, uncRoot) VALUES(?, ?, ?, 1, ?, ?)");
    if (st.prepared() != SQLITE_OK) return fail(op, st.prepared(), "prepare");
    st.bind(1, fileReferenceNumber).bind(2, path).bind(3, lastValue).bind(4, isUNC).bind(5, uncRoot);
    int rc = st.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, "insert");
}

// filerContent selects the UNC staging table. empty is written only when the query succeeds.
int LMDBInterface::isFilesScanTableEmpty(bool& empty, bool filerContent) {
    const char* op = "LMDBInterface::isFilesScanTableEmpty";
    if (int r = open(op)) return r;
    SqliteStatement st(db_, filerContent ? "SELECT EXISTS(SELECT 1 FROM LM_ClientFilesForScanUNC)"
                                         : "SELECT EXISTS(SELECT 1 FROM LM_ClientFilesForScan)");
    int rc = st.step();
    if (rc != SQLITE_ROW) return fail(op, rc, "select");
    // EXISTS yields 1 or 0, so the table is empty exactly when it yields 0.
    empty = st.i64(0) == 0;
    return 0;
}

// The first two variants match files by path and identifier; the Windows-events variant matches by
// path alone.
int LMDBInterface::merge() { return mergeFrom("LMDBInterface::merge", "LM_ClientFilesForScan", true); }
int LMDBInterface::mergeForFillerContent() {
    return mergeFrom("LMDBInterface::mergeForFillerContent", "LM_ClientFilesForScanUNC", true);
}
int LMDBInterface::mergeForWindowsEvents() {
    return mergeFrom("LMDBInterface::mergeForWindowsEvents", "LM_ClientFilesForScan", false);
}

// Rows that depend on the file go first and its LM_ClientFiles row last. Foreign keys are off, so
// nothing removes dependent rows automatically. Callers run this inside a savepoint, so a failure
// partway through is undone.
int LMDBInterface::forgetFile(const char* op, int fileId) {
    static const char* const kForget[] = {
        "DELETE FROM LM_ClientFilesProp WHERE fileId = ?",
        "DELETE FROM LM_ClientFilesPendingProp WHERE fileId = ?",
        "DELETE FROM LM_ClientFilesHead WHERE fileId = ?",
        "DELETE FROM LM_ClientFiles WHERE fileId = ?",
    };
    for (const char* sql : kForget) {
        SqliteStatement st(db_, sql);
        st.bind(1, fileId);
        int rc = st.run();
        if (rc != SQLITE_OK) return fail(op, rc, sql);
    }
    return 0;
}

// Reads both sides into memory, then matches in three passes and writes in one more, all in one
// savepoint. Example: registered row 1 is "/a" with identifier 10, and the scan has "/b" with 10
// and "/a" with 20. Pass 1 leaves "/a" unmatched, since 10 differs from 20. Pass 2 gives row 1 to
// "/b" as a rename. Pass 3 skips "/a", since row 1 is claimed. The writes move row 1 to "/b" and
// insert "/a" as a new file.
int LMDBInterface::mergeFrom(const char* op, const char* table, bool byIdentity) {
    if (int r = beginAtomic(op)) return r;
    std::vector<ScanRow> scan;
    std::unordered_map<std::string, long long> scanFrn; // first row of each path wins
    {
        std::string sql = std::string("SELECT filePath, fileReferenceNumber, lastModifiedTime, isUNC, uncRoot FROM ") +
                          table + " WHERE filePath IS NOT NULL ORDER BY fileId";
        SqliteStatement st(db_, sql.c_str());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            ScanRow r{st.text(0), st.i64(1), st.i64(2), static_cast<int>(st.i64(3)), st.text(4)};
            if (scanFrn.emplace(r.path, r.frn).second) scan.push_back(std::move(r));
        }
        // endAtomic rolls the savepoint back and returns the logged code.
        if (rc != SQLITE_DONE) return endAtomic(op, fail(op, rc, "read scan table"));
    }
    std::vector<ClientRow> client;
    std::unordered_map<std::string, size_t> byPath;
    std::unordered_multimap<long long, size_t> byFrn;
    {
        // Rows without a path are left out of matching. The identifier index is a multimap because
        // several rows can share one, identifier 0 for example.
        SqliteStatement st(db_, "SELECT fileId, filePath, fileReferenceNumber FROM LM_ClientFiles WHERE filePath IS NOT NULL");
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) client.push_back({static_cast<int>(st.i64(0)), st.text(1), st.i64(2)});
        if (rc != SQLITE_DONE) return endAtomic(op, fail(op, rc, "read client files"));
        for (size_t i = 0; i < client.size(); ++i) {
            byPath.emplace(client[i].path, i);
            byFrn.emplace(client[i].frn, i);
        }
    }

    // 1. Same path, same file (or an identifier that is not known on one side).
    std::vector<int> matched(scan.size(), -1);
    for (size_t s = 0; s < scan.size(); ++s) {
        auto it = byPath.find(scan[s].path);
        if (it == byPath.end()) continue;
        ClientRow& c = client[it->second];
        // An identifier of 0 on either side counts as unknown and does not block a match by path.
        // Without identity, the path alone decides.
        if (!byIdentity || c.frn == scan[s].frn || scan[s].frn == 0 || c.frn == 0) {
            c.claimed = true;
            matched[s] = static_cast<int>(it->second);
        }
    }
    // 2. Renames: a known identifier under a new path, where the old row was not matched above.
    std::vector<std::pair<size_t, size_t>> moves; // scan row, client row
    if (byIdentity) {
        for (size_t s = 0; s < scan.size(); ++s) {
            // A scan row already matched by path, or one with no identifier, cannot be a rename.
            if (matched[s] >= 0 || scan[s].frn == 0) continue;
            auto range = byFrn.equal_range(scan[s].frn);
            for (auto it = range.first; it != range.second; ++it) {
                ClientRow& c = client[it->second];
                if (c.claimed) continue;
                c.claimed = true;
                matched[s] = static_cast<int>(it->second);
                moves.emplace_back(s, it->second);
                break;
            }
        }
    }
    int rc = 0;
    // 3. Rows whose path is taken by another file and that were not found elsewhere are gone.
    for (size_t s = 0; s < scan.size() && rc == 0; ++s) {
        auto it = byPath.find(scan[s].path);
        if (it == byPath.end() || client[it->second].claimed) continue;
        EvLMDebug().DebugLvl(op, 5, "file [%s] was replaced; its old record is forgotten", scan[s].path.c_str());
        rc = forgetFile(op, client[it->second].id);
        client[it->second].claimed = true;
    }
    // Moved rows first give up their paths, so that a chain of renames never collides.
    for (auto& [s, c] : moves) {
        if (rc) break;
        SqliteStatement st(db_, "UPDATE LM_ClientFiles SET filePath = NULL WHERE fileId = ?");
        st.bind(1, client[c].id);
        if ((rc = st.run()) != SQLITE_OK) rc = fail(op, rc, "release path");
    }
    {
        SqliteStatement upd(db_,
                            "UPDATE LM_ClientFiles SET filePath = ?, fileReferenceNumber = ?, isUNC = ?, uncRoot = ? "
                            "WHERE fileId = ?");
        SqliteStatement ins(db_,
                            "INSERT INTO LM_ClientFiles(fileReferenceNumber, filePath, lastModifiedTime, referenceCount, "
                            "isUNC, uncRoot) VALUES(?, ?, ?, 1, ?, ?)");
        for (size_t s = 0; s < scan.size() && rc == 0; ++s) {
            const ScanRow& r = scan[s];
            int e;
            if (matched[s] >= 0) {
                const ClientRow& c = client[static_cast<size_t>(matched[s])];
                // An unchanged row is not written. A scan identifier of 0 keeps the stored one, as
                // the binding below also does.
                if (c.path == r.path && (c.frn == r.frn || r.frn == 0)) continue;
                upd.reset();
                upd.bind(1, r.path).bind(2, r.frn ? r.frn : c.frn).bind(3, r.isUNC).bind(4, r.uncRoot).bind(5, c.id);
                if (c.path != r.path)
                    EvLMDebug().DebugLvl(op, 5, "file [%s] was renamed to [%s]", c.path.c_str(), r.path.c_str());
                e = upd.run();
            } else {
                // A new file gets the scan's modification time. No progress row is created here;
                // insertNewFile does that per policy.
                ins.reset();
                ins.bind(1, r.frn).bind(2, r.path).bind(3, r.modified).bind(4, r.isUNC).bind(5, r.uncRoot);
                e = ins.run();
            }
            if (e != SQLITE_OK) rc = fail(op, e, "write client file");
        }
    }
    return endAtomic(op, rc);
}

// Example: component 7 has content paths "/var/log/" and "/opt/app", and paths is {"/var/log"}.
// "/opt/app" is removed, and "/opt/app/x.log" is forgotten unless a remaining path of any
// component still covers it. Trailing slashes are ignored on both sides. An empty paths list
// removes every content path of the component.
int LMDBInterface::deleteOldContent(unsigned componentId, std::vector<std::string> paths) {
    const char* op = "LMDBInterface::deleteOldContent";
    if (int r = beginAtomic(op)) return r;
    std::set<std::string> keep;
    for (auto& p : paths) keep.insert(withoutTrailingSlash(p));
    std::vector<std::pair<long long, std::string>> removed;
    std::vector<std::string> remaining;
    {
        SqliteStatement st(db_, "SELECT id, componentId, attrName FROM LM_ClientComponentProp WHERE componentType = ?");
        st.bind(1, static_cast<long long>(ComponentTypeContentPath));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            std::string name = st.text(2);
            // The content paths of other components, and the kept ones of this component, all go
            // into remaining.
            if (static_cast<unsigned>(st.i64(1)) == componentId && !keep.count(withoutTrailingSlash(name)))
                removed.emplace_back(st.i64(0), name);
            else
                remaining.push_back(name);
        }
        if (rc != SQLITE_DONE) return endAtomic(op, fail(op, rc, "read content paths"));
    }
    int rc = 0;
    if (!removed.empty()) {
        std::vector<std::pair<int, std::string>> files;
        {
            SqliteStatement st(db_, "SELECT fileId, filePath FROM LM_ClientFiles WHERE filePath IS NOT NULL");
            int e;
            while ((e = st.step()) == SQLITE_ROW) files.emplace_back(static_cast<int>(st.i64(0)), st.text(1));
            if (e != SQLITE_DONE) rc = fail(op, e, "read client files");
        }
        for (auto& [id, file] : files) {
            if (rc) break;
            bool under = false;
            for (auto& r : removed) under = under || covers(r.second, file);
            if (!under) continue;
            // A file under a removed path survives only if a remaining path still covers it.
            bool stillCovered = false;
            for (auto& p : remaining) stillCovered = stillCovered || covers(p, file);
            if (!stillCovered) rc = forgetFile(op, id);
        }
        // The content path rows are deleted only after the files they covered are handled, all in
        // the same savepoint.
        SqliteStatement del(db_, "DELETE FROM LM_ClientComponentProp WHERE id = ?");
        for (auto& r : removed) {
            if (rc) break;
            del.reset();
            del.bind(1, r.first);
            int e = del.run();
            if (e != SQLITE_OK) rc = fail(op, e, "delete content path");
            else EvLMDebug().DebugLvl(op, 5, "content [%s] of component %u forgotten", r.second.c_str(), componentId);
        }
    }
    return endAtomic(op, rc);
}

// --- component properties ---

int LMDBInterface::getClientComponentProp(unsigned componentId, ComponentType type, std::string attrName,
                                          std::string& attrValue) {
    // Returns 1 when no row matches, leaving attrValue untouched, and 0 with the value when one
    // does.
    const char* op = "LMDBInterface::getClientComponentProp";
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "SELECT attrValue FROM LM_ClientComponentProp WHERE componentId = ? AND componentType = ? "
                       "AND attrName = ?");
    st.bind(1, static_cast<long long>(componentId)).bind(2, static_cast<long long>(type)).bind(3, attrName);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) return fail(op, rc, "select");
    attrValue = st.text(0);
    return 0;
}

// The unique index on (componentId, componentType, attrName) turns a second write of the same key
// into an update.
int LMDBInterface::updateClientComponentProp(unsigned componentId, ComponentType type, std::string attrName,
                                             std::string attrValue) {
    const char* op = "LMDBInterface::updateClientComponentProp";
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientComponentProp(componentId, componentType, attrName, attrValue) "
                       "VALUES(?, ?, ?, ?) ON CONFLICT(componentId, componentType, attrName) "
                       "DO UPDATE SET attrValue = excluded.attrValue");
    st.bind(1, static_cast<long long>(componentId)).bind(2, static_cast<long long>(type)).bind(3, attrName).bind(4, attrValue);
    int rc = st.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, "upsert");
}

// --- registered files ---

bool LMDBInterface::doesThisFileExistInDB(std::string path, FileNameAndFRN& record) {
    // False covers both a missing row and a failed query, which is logged. record is filled only
    // when a row is found.
    const char* op = "LMDBInterface::doesThisFileExistInDB";
    if (open(op)) return false;
    SqliteStatement st(db_,
                       "SELECT fileId, filePath, fileReferenceNumber, lastModifiedTime FROM LM_ClientFiles "
                       "WHERE filePath = ?");
    st.bind(1, path);
    int rc = st.step();
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) {
        fail(op, rc, "select");
        return false;
    }
    record.fileId = static_cast<int>(st.i64(0));
    record.fileName = st.text(1);
    record.fileReferenceNumber = st.i64(2);
    record.lastModifiedTime = st.i64(3);
    return true;
}

// A path already registered keeps its row, identifier and time (DO NOTHING). The progress insert
// finds fileId by path, so it works for a new row and an existing one alike. It starts the policy
// at offset 0 unless that policy already has progress for the file. Both inserts share one
// savepoint.
int LMDBInterface::insertNewFile(std::string& path, unsigned policyId, long long fileReferenceNumber,
                                 long long createdTime) {
    const char* op = "LMDBInterface::insertNewFile";
    if (int r = beginAtomic(op)) return r;
    int rc = 0;
    {
        SqliteStatement ins(db_,
                            "INSERT INTO LM_ClientFiles(fileReferenceNumber, filePath, lastModifiedTime, referenceCount, "
                            "isUNC, uncRoot) VALUES(?, ?, ?, 1, 0, '') ON CONFLICT(filePath) DO NOTHING");
        ins.bind(1, fileReferenceNumber).bind(2, path).bind(3, createdTime);
        int e = ins.run();
        if (e != SQLITE_OK) rc = fail(op, e, "insert file");
    }
    if (rc == 0) {
        SqliteStatement prop(db_,
                             "INSERT INTO LM_ClientFilesProp(monitorPolicyId, fileId, lastOffset, lastLineNum, "
                             "lastProcessedTime, content) SELECT ?, fileId, 0, 0, 0, '' FROM LM_ClientFiles "
                             "WHERE filePath = ? ON CONFLICT(fileId, monitorPolicyId) DO NOTHING");
        prop.bind(1, static_cast<long long>(policyId)).bind(2, path);
        int e = prop.run();
        if (e != SQLITE_OK) rc = fail(op, e, "insert progress");
    }
    return endAtomic(op, rc);
}

int LMDBInterface::getClientFiles(std::vector<LM_ClientFiles_t2>& files) {
    const char* op = "LMDBInterface::getClientFiles";
    // files is cleared only once the database is open; rows with a NULL path are left out.
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "SELECT fileId, fileReferenceNumber, filePath, lastModifiedTime, referenceCount, isUNC, uncRoot "
                       "FROM LM_ClientFiles WHERE filePath IS NOT NULL ORDER BY fileId");
    files.clear();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        LM_ClientFiles_t2 f;
        f.fileId = static_cast<int>(st.i64(0));
        f.fileReferenceNumber = st.i64(1);
        f.filePath = st.text(2);
        f.lastModifiedTime = st.i64(3);
        f.referenceCount = st.i64(4);
        f.isUNC = static_cast<int>(st.i64(5));
        f.uncRoot = st.text(6);
        files.push_back(std::move(f));
    }
    return rc == SQLITE_DONE ? 0 : fail(op, rc, "select");
}

int LMDBInterface::getScannedFiles(std::vector<FileNameAndFRN>& files) {
    const char* op = "LMDBInterface::getScannedFiles";
    if (int r = open(op)) return r;
    // Matched by path. DISTINCT keeps a file listed once even when the staging table holds its
    // path twice.
    SqliteStatement st(db_,
                       "SELECT DISTINCT c.fileId, c.filePath, c.fileReferenceNumber, c.lastModifiedTime "
                       "FROM LM_ClientFiles c JOIN LM_ClientFilesForScan s ON s.filePath = c.filePath "
                       "ORDER BY c.fileId");
    files.clear();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        files.push_back({static_cast<int>(st.i64(0)), st.text(1), st.i64(2), st.i64(3)});
    return rc == SQLITE_DONE ? 0 : fail(op, rc, "select");
}

int LMDBInterface::getPolicyFiles(unsigned policyId, std::vector<LMPolicyFile>& files) {
    const char* op = "LMDBInterface::getPolicyFiles";
    if (int r = open(op)) return r;
    // The LEFT JOIN keeps files that have no fingerprint yet; they come back with length 0 and
    // hash 0.
    SqliteStatement st(db_,
                       "SELECT c.fileId, c.filePath, c.fileReferenceNumber, p.lastOffset, p.lastLineNum, "
                       "p.lastProcessedTime, COALESCE(h.headLength, 0), COALESCE(h.headHash, 0) "
                       "FROM LM_ClientFilesProp p JOIN LM_ClientFiles c ON c.fileId = p.fileId "
                       "LEFT JOIN LM_ClientFilesHead h ON h.fileId = c.fileId "
                       "WHERE p.monitorPolicyId = ? ORDER BY c.fileId");
    st.bind(1, static_cast<long long>(policyId));
    files.clear();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        LMPolicyFile f;
        f.fileId = static_cast<int>(st.i64(0));
        f.filePath = st.text(1);
        f.fileReferenceNumber = st.i64(2);
        f.lastOffset = st.i64(3);
        f.lastLineNum = st.i64(4);
        f.lastProcessedTime = st.i64(5);
        f.headLength = st.i64(6);
        f.headHash = st.i64(7);
        files.push_back(std::move(f));
    }
    return rc == SQLITE_DONE ? 0 : fail(op, rc, "select");
}

// Upserts by fileId without checking that the file is registered.
int LMDBInterface::setFileHead(int fileId, long long length, long long hash) {
    const char* op = "LMDBInterface::setFileHead";
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientFilesHead(fileId, headLength, headHash) VALUES(?, ?, ?) "
                       "ON CONFLICT(fileId) DO UPDATE SET headLength = excluded.headLength, headHash = excluded.headHash");
    st.bind(1, fileId).bind(2, length).bind(3, hash);
    int rc = st.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, "upsert");
}

// Example: moving file 4 to "/x" while file 9 holds "/x" first forgets file 9 with its progress,
// pending positions and fingerprint, because the unique path index would refuse the update. Both
// steps share one savepoint.
int LMDBInterface::moveFile(int fileId, const std::string& path, long long fileReferenceNumber) {
    const char* op = "LMDBInterface::moveFile";
    if (int r = beginAtomic(op)) return r;
    int rc = 0;
    {
        SqliteStatement other(db_, "SELECT fileId FROM LM_ClientFiles WHERE filePath = ? AND fileId <> ?");
        other.bind(1, path).bind(2, fileId);
        int e = other.step();
        if (e == SQLITE_ROW) rc = forgetFile(op, static_cast<int>(other.i64(0)));
        else if (e != SQLITE_DONE) rc = fail(op, e, "select");
    }
    if (rc == 0) {
        SqliteStatement st(db_, "UPDATE LM_ClientFiles SET filePath = ?, fileReferenceNumber = ? WHERE fileId = ?");
        st.bind(1, path).bind(2, fileReferenceNumber).bind(3, fileId);
        int e = st.run();
        if (e != SQLITE_OK) rc = fail(op, e, "update");
    }
    return endAtomic(op, rc);
}

// forgetFile itself is not atomic, so it is wrapped in a savepoint here.
int LMDBInterface::forgetRegisteredFile(int fileId) {
    const char* op = "LMDBInterface::forgetRegisteredFile";
    if (int r = beginAtomic(op)) return r;
    return endAtomic(op, forgetFile(op, fileId));
}

// --- progress ---

int LMDBInterface::getFileOffsets(unsigned policyId, int fileId, LMFileOffsets& offsets) {
    const char* op = "LMDBInterface::getFileOffsets";
    if (int r = open(op)) return r;
    SqliteStatement good(db_,
                         "SELECT lastOffset, lastLineNum, lastProcessedTime FROM LM_ClientFilesProp "
                         "WHERE fileId = ? AND monitorPolicyId = ?");
    good.bind(1, fileId).bind(2, static_cast<long long>(policyId));
    int rc = good.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(op, rc, "select");
    bool found = rc == SQLITE_ROW;
    offsets = LMFileOffsets{};
    if (found) {
        offsets.lastOffset = good.i64(0);
        offsets.lastLineNum = good.i64(1);
        offsets.lastProcessedTime = good.i64(2);
    }
    offsets.pendingOffset = offsets.lastOffset;
    offsets.pendingLineNum = offsets.lastLineNum;
    SqliteStatement pend(db_,
                         "SELECT pendingOffset, pendingLineNum FROM LM_ClientFilesPendingProp "
                         "WHERE fileId = ? AND monitorPolicyId = ?");
    pend.bind(1, fileId).bind(2, static_cast<long long>(policyId));
    rc = pend.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(op, rc, "select");
    if (rc == SQLITE_ROW) {
        found = true;
        offsets.pendingOffset = pend.i64(0);
        offsets.pendingLineNum = pend.i64(1);
    }
    return found ? 0 : 1;
}

// Writes only the pending position; the confirmed one changes only through the promote methods
// below.
int LMDBInterface::setPendingOffsets(unsigned policyId, int fileId, long long offset, long long lineNum) {
    const char* op = "LMDBInterface::setPendingOffsets";
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientFilesPendingProp(fileId, monitorPolicyId, pendingOffset, pendingLineNum) "
                       "VALUES(?, ?, ?, ?) ON CONFLICT(fileId, monitorPolicyId) DO UPDATE SET "
                       "pendingOffset = excluded.pendingOffset, pendingLineNum = excluded.pendingLineNum");
    st.bind(1, fileId).bind(2, static_cast<long long>(policyId)).bind(3, offset).bind(4, lineNum);
    int rc = st.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, "upsert");
}

// For each file, the pending position of every policy becomes its confirmed one, all stamped with
// one shared time. A file with no pending rows is left as it is. A missing confirmed row is
// created with empty content. Any failure rolls back every file in the call.
int LMDBInterface::updateLastKnownGoodOffsets(std::vector<int> fileIds) {
    const char* op = "LMDBInterface::updateLastKnownGoodOffsets";
    if (int r = beginAtomic(op)) return r;
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientFilesProp(monitorPolicyId, fileId, lastOffset, lastLineNum, "
                       "lastProcessedTime, content) SELECT monitorPolicyId, fileId, pendingOffset, pendingLineNum, ?, '' "
                       "FROM LM_ClientFilesPendingProp WHERE fileId = ? "
                       "ON CONFLICT(fileId, monitorPolicyId) DO UPDATE SET lastOffset = excluded.lastOffset, "
                       "lastLineNum = excluded.lastLineNum, lastProcessedTime = excluded.lastProcessedTime");
    int rc = 0;
    long long t = now();
    for (int id : fileIds) {
        st.reset();
        st.bind(1, t).bind(2, id);
        int e = st.run();
        if (e != SQLITE_OK) {
            rc = fail(op, e, "advance");
            break;
        }
    }
    return endAtomic(op, rc);
}

int LMDBInterface::getPendingPositions(const std::vector<int>& fileIds, std::vector<LMFilePosition>& positions) {
    const char* op = "LMDBInterface::getPendingPositions";
    // positions is cleared even when the database cannot be opened.
    positions.clear();
    if (int r = open(op)) return r;
    SqliteStatement st(db_,
                       "SELECT monitorPolicyId, pendingOffset, pendingLineNum FROM LM_ClientFilesPendingProp "
                       "WHERE fileId = ?");
    // Positions come out grouped by file, in the order of fileIds, with one entry per policy that
    // has a pending row.
    for (int id : fileIds) {
        st.reset();
        st.bind(1, id);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) positions.push_back({st.i64(0), id, st.i64(1), st.i64(2)});
        if (rc != SQLITE_DONE) return fail(op, rc, "select");
    }
    return 0;
}

// Confirms exactly the positions given. Taking them from getPendingPositions beforehand lets a
// caller confirm what was read at that moment, even if the pending positions have moved on since.
// All are written in one savepoint with one shared time.
int LMDBInterface::setLastKnownGoodPositions(const std::vector<LMFilePosition>& positions) {
    const char* op = "LMDBInterface::setLastKnownGoodPositions";
    if (int r = beginAtomic(op)) return r;
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientFilesProp(monitorPolicyId, fileId, lastOffset, lastLineNum, "
                       "lastProcessedTime, content) VALUES(?, ?, ?, ?, ?, '') "
                       "ON CONFLICT(fileId, monitorPolicyId) DO UPDATE SET lastOffset = excluded.lastOffset, "
                       "lastLineNum = excluded.lastLineNum, lastProcessedTime = excluded.lastProcessedTime");
    int rc = 0;
    const long long t = now();
    for (const LMFilePosition& p : positions) {
        st.reset();
        st.bind(1, p.policyId).bind(2, p.fileId).bind(3, p.offset).bind(4, p.lineNum).bind(5, t);
        const int e = st.run();
        if (e != SQLITE_OK) {
            rc = fail(op, e, "advance");
            break;
        }
    }
    return endAtomic(op, rc);
}

// Moves pending positions back to the confirmed ones; with no confirmed row they go to 0. Example:
// pending 500 and confirmed 300 gives pending 300. Only files that have pending rows change.
int LMDBInterface::resetToLastKnownGoodOffsets(std::vector<int> fileIds) {
    const char* op = "LMDBInterface::resetToLastKnownGoodOffsets";
    if (int r = beginAtomic(op)) return r;
    SqliteStatement st(db_,
                       "UPDATE LM_ClientFilesPendingProp SET "
                       "pendingOffset = COALESCE((SELECT p.lastOffset FROM LM_ClientFilesProp p WHERE "
                       "p.fileId = LM_ClientFilesPendingProp.fileId AND "
                       "p.monitorPolicyId = LM_ClientFilesPendingProp.monitorPolicyId), 0), "
                       "pendingLineNum = COALESCE((SELECT p.lastLineNum FROM LM_ClientFilesProp p WHERE "
                       "p.fileId = LM_ClientFilesPendingProp.fileId AND "
                       "p.monitorPolicyId = LM_ClientFilesPendingProp.monitorPolicyId), 0) "
                       "WHERE fileId = ?");
    int rc = 0;
    for (int id : fileIds) {
        st.reset();
        st.bind(1, id);
        int e = st.run();
        if (e != SQLITE_OK) {
            rc = fail(op, e, "roll back");
            break;
        }
    }
    return endAtomic(op, rc);
}

// --- geolocation cache ---

bool LMDBInterface::wasIPCachedRecently(const std::string& ip, const int& days) {
    // Widening days before multiplying keeps the product from overflowing an int: 7 days is 604800
    // seconds. False covers both no row and a failed query.
    const char* op = "LMDBInterface::wasIPCachedRecently";
    if (open(op)) return false;
    SqliteStatement st(db_, "SELECT lastAccessedTime FROM LM_ClientIPGeoLocation WHERE ipAddress = ?");
    st.bind(1, ip);
    int rc = st.step();
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) {
        fail(op, rc, "select");
        return false;
    }
    return now() - st.i64(0) <= static_cast<long long>(days) * 86400;
}

int LMDBInterface::selectGeoIPLocation(const std::string& ip, std::string& latitude, std::string& longitude,
                                       std::string& country, std::string& state) {
    const char* op = "LMDBInterface::selectGeoIPLocation";
    if (int r = open(op)) return r;
    {
        // Returns 1 when the address is not cached, leaving the outputs untouched.
        SqliteStatement st(db_,
                           "SELECT latitude, longitude, countryCode, state FROM LM_ClientIPGeoLocation WHERE ipAddress = ?");
        st.bind(1, ip);
        int rc = st.step();
        if (rc == SQLITE_DONE) return 1;
        if (rc != SQLITE_ROW) return fail(op, rc, "select");
        latitude = st.text(0);
        longitude = st.text(1);
        country = st.text(2);
        state = st.text(3);
    }
    // A lookup also refreshes lastAccessedTime, so it counts as a recent use for
    // wasIPCachedRecently. If this update fails, the outputs are already filled but the error code
    // is returned.
    SqliteStatement touch(db_, "UPDATE LM_ClientIPGeoLocation SET lastAccessedTime = ? WHERE ipAddress = ?");
    touch.bind(1, now()).bind(2, ip);
    int rc = touch.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, "update");
}

int LMDBInterface::insertIPGeoLocation(const std::string& ip, const std::string& country, const std::string& state,
                                       const std::string& latitude, const std::string& longitude) {
    const char* op = "LMDBInterface::insertIPGeoLocation";
    if (int r = open(op)) return r;
    // Values are bound in column order, which differs from the parameter order. A second insert
    // for the same address replaces every field and refreshes the time.
    SqliteStatement st(db_,
                       "INSERT INTO LM_ClientIPGeoLocation(ipAddress, latitude, longitude, countryCode, state, "
                       "lastAccessedTime) VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(ipAddress) DO UPDATE SET "
                       "latitude = excluded.latitude, longitude = excluded.longitude, countryCode = excluded.countryCode, "
                       "state = excluded.state, lastAccessedTime = excluded.lastAccessedTime");
    st.bind(1, ip).bind(2, latitude).bind(3, longitude).bind(4, country).bind(5, state).bind(6, now());
    int rc = st.run();
    return rc == SQLITE_OK ? 0 : fail(op, rc, "upsert");
}
