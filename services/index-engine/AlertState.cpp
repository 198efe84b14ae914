/*
 * Keeps each alert's pending-since and last-notified times as one row, keyed by alert id, in a
 * SQLite file. open() must succeed before load() or store() can work; without a handle, their
 * prepare step fails. Every call takes mu_, and each query prepares its own statement and
 * finalises it before returning. The handle is opened without SQLite's own locking, since mu_
 * already serialises every use of it.
 */
#include "AlertState.h"

#include <sqlite3.h>

namespace lmindexd {
namespace {

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS alert_state(alert_id INTEGER PRIMARY KEY, pending_since INTEGER NOT NULL,"
    " last_notified INTEGER NOT NULL)";

// Without a handle, because open() failed or close() ran, the reason reads "not open".
std::string failure(sqlite3* db, const std::string& what) {
    return "alert state: " + what + ": " + (db ? sqlite3_errmsg(db) : "not open");
}

// The statement is finalised by the caller.
sqlite3_stmt* prepare(sqlite3* db, const char* sql, std::string& error) {
    sqlite3_stmt* st = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = failure(db, "cannot prepare");
        return nullptr;
    }
    return st;
}

}  // namespace

AlertState::~AlertState() { close(); }

bool AlertState::open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = failure(db_, "cannot open " + path);
        // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed
        // here.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    char* msg = nullptr;
    // FULL sync: a notification the state records must not come back after a crash.
    const std::string sql = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; ") + kSchema;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        error = "alert state: " + std::string(msg ? msg : "cannot create table");
        sqlite3_free(msg);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

void AlertState::close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// A missing row is not an error: `out` keeps the defaults and true is returned. Only a step result
// other than a row or done fails.
bool AlertState::load(int64_t alertId, AlertMemory& out, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_stmt* st = prepare(db_, "SELECT pending_since, last_notified FROM alert_state WHERE alert_id=?1", error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, alertId);
    out = AlertMemory{};
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        out.pendingSince = sqlite3_column_int64(st, 0);
        out.lastNotified = sqlite3_column_int64(st, 1);
    } else if (rc != SQLITE_DONE) {
        error = failure(db_, "cannot read");
    }
    sqlite3_finalize(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool AlertState::store(int64_t alertId, const AlertMemory& memory, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    // INSERT OR REPLACE on the alert_id primary key keeps one row per alert and overwrites both
    // times together.
    sqlite3_stmt* st = prepare(
        db_, "INSERT OR REPLACE INTO alert_state(alert_id, pending_since, last_notified) VALUES(?1, ?2, ?3)", error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, alertId);
    sqlite3_bind_int64(st, 2, memory.pendingSince);
    sqlite3_bind_int64(st, 3, memory.lastNotified);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) error = failure(db_, "cannot write");
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

}
