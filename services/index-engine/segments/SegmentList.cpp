/*
 * Stores and reads the seg_list rows through the borrowed connection. `open` creates the table,
 * `add` lists a segment with a null `live`, `setLive` writes its deletions, `remove` unlists it,
 * and `load` returns every row. Each call builds its own statement, so only `open` must come
 * first.
 */
#include "SegmentList.h"

#include <sqlite3.h>

#include "CoreTables.h"
#include "platform/localdb/SqliteStatement.h"

namespace lmindexd::seg {

bool SegmentList::open(std::string& error) {
    return execSql(db_, "CREATE TABLE IF NOT EXISTS seg_list(id INTEGER PRIMARY KEY, ord INTEGER NOT NULL, live BLOB)",
                   error);
}

bool SegmentList::add(int64_t id, int64_t ord, std::string& error) {
    // Only `id` and `ord` are written, so `live` starts null. A duplicate id breaks the primary
    // key and fails with a reason.
    SqliteStatement st(db_, "INSERT INTO seg_list(id, ord) VALUES(?1, ?2)");
    if (st.prepared() == SQLITE_OK) {
        sqlite3_bind_int64(st.handle(), 1, id);
        sqlite3_bind_int64(st.handle(), 2, ord);
    }
    if (st.prepared() != SQLITE_OK || sqlite3_step(st.handle()) != SQLITE_DONE) {
        error = sqliteError(db_, "cannot list segment " + std::to_string(id));
        return false;
    }
    return true;
}

bool SegmentList::setLive(int64_t id, const std::string& blob, std::string& error) {
    SqliteStatement st(db_, "UPDATE seg_list SET live=?2 WHERE id=?1");
    if (st.prepared() == SQLITE_OK) {
        sqlite3_bind_int64(st.handle(), 1, id);
        sqlite3_bind_blob64(st.handle(), 2, blob.data(), blob.size(), SQLITE_STATIC);
    }
    if (st.prepared() != SQLITE_OK || sqlite3_step(st.handle()) != SQLITE_DONE) {
        error = sqliteError(db_, "cannot write the deletions of segment " + std::to_string(id));
        return false;
    }
    // An UPDATE of an unlisted id still finishes with SQLITE_DONE, so the changed-row count is
    // what catches it. For example, setLive(7, …) with no row 7 fails with "segment 7 is not
    // listed".
    if (sqlite3_changes(db_) != 1) {
        error = "segment " + std::to_string(id) + " is not listed";
        return false;
    }
    return true;
}

bool SegmentList::remove(int64_t id, std::string& error) {
    // Removing an id that is not listed is not an error, because the DELETE simply changes no row.
    SqliteStatement st(db_, "DELETE FROM seg_list WHERE id=?1");
    if (st.prepared() == SQLITE_OK) sqlite3_bind_int64(st.handle(), 1, id);
    if (st.prepared() != SQLITE_OK || sqlite3_step(st.handle()) != SQLITE_DONE) {
        error = sqliteError(db_, "cannot unlist segment " + std::to_string(id));
        return false;
    }
    return true;
}

bool SegmentList::load(std::vector<SegmentListRow>& out, std::string& error) {
    out.clear();
    // `id` breaks ties between equal `ord` values, so the order is always the same.
    SqliteStatement st(db_, "SELECT id, ord, live FROM seg_list ORDER BY ord, id");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db_, "cannot read the segment list");
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st.handle())) == SQLITE_ROW) {
        SegmentListRow row;
        row.id = sqlite3_column_int64(st.handle(), 0);
        row.ord = sqlite3_column_int64(st.handle(), 1);
        // A null `live` stays none. A zero-length blob can come back as a null pointer, so it
        // becomes an empty string, not none.
        if (sqlite3_column_type(st.handle(), 2) != SQLITE_NULL) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(st.handle(), 2));
            row.live = std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(st.handle(), 2)));
        }
        out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot read the segment list");
        return false;
    }
    return true;
}

}
