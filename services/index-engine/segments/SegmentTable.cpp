/*
 * Keeps each segment as blob rows of one table keyed by segment id, blob kind and chunk, and
 * treats a segment as present only once its Meta row exists. `write` inserts every other blob
 * first and the Meta row last, so a write cut short leaves rows without a Meta row. `open` deletes
 * those rows, and `loadBlobs`, `load` and `committed` only count ids that have one. Every
 * statement runs on the borrowed connection inside whatever transaction the caller has open.
 */
#include "SegmentTable.h"

#include <sqlite3.h>

#include "CoreTables.h"
#include "platform/localdb/SqliteStatement.h"

namespace lmindexd::seg {
namespace {

// The Meta kind is bound as a parameter by `open` and `committed`, the two queries that decide
// which ids count as segments.
const int kMetaKind = static_cast<int>(SegmentBlobKind::Meta);

// Runs a statement taking only the segment id; DONE is success.
bool runWithId(sqlite3* db, const char* sql, int64_t id, const char* what, std::string& error) {
    // Used by `remove`: a DELETE matching no rows still steps to DONE, so removing an absent id
    // succeeds.
    SqliteStatement st(db, sql);
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db, what);
        return false;
    }
    sqlite3_bind_int64(st.handle(), 1, id);
    if (sqlite3_step(st.handle()) != SQLITE_DONE) {
        error = sqliteError(db, what);
        return false;
    }
    return true;
}

// One prepared statement is shared by every row of a segment. Resetting it before binding lets it
// step again after its previous DONE.
bool insertBlob(sqlite3_stmt* st, int64_t id, const SegmentBlob& b) {
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int(st, 2, static_cast<int>(b.kind));
    sqlite3_bind_int64(st, 3, b.chunk);
    // SQLITE_STATIC does not copy the bytes, so `b.data` must stay alive while the statement uses
    // it. In `write` the caller's `blobs` outlive the statement.
    sqlite3_bind_blob64(st, 4, b.data.data(), b.data.size(), SQLITE_STATIC);
    return sqlite3_step(st) == SQLITE_DONE;
}

}  // namespace

bool SegmentTable::open(std::string& error) {
    const char* sql =
        "CREATE TABLE IF NOT EXISTS seg(id INTEGER, kind INTEGER, chunk INTEGER, data BLOB, "
        "PRIMARY KEY(id, kind, chunk)) WITHOUT ROWID";
    if (!execSql(db_, sql, error)) return false;
    // The subquery collects the ids that have a Meta row and every other row goes. For example,
    // segment 7 with posting rows but no Meta row loses all of them.
    SqliteStatement st(db_, "DELETE FROM seg WHERE id NOT IN (SELECT id FROM seg WHERE kind=?1)");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db_, "cannot remove unfinished segments");
        return false;
    }
    sqlite3_bind_int(st.handle(), 1, kMetaKind);
    if (sqlite3_step(st.handle()) != SQLITE_DONE) {
        error = sqliteError(db_, "cannot remove unfinished segments");
        return false;
    }
    return true;
}

bool SegmentTable::write(int64_t id, const std::vector<SegmentBlob>& blobs, std::string& error) {
    SqliteStatement st(db_, "INSERT INTO seg(id, kind, chunk, data) VALUES(?1, ?2, ?3, ?4)");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db_, "cannot write segment");
        return false;
    }
    // The Meta blob is held back and inserted after the loop.
    const SegmentBlob* meta = nullptr;
    for (const SegmentBlob& b : blobs) {
        if (b.kind == SegmentBlobKind::Meta) {
            // Rows already inserted stay until the caller rolls back. Having no Meta row, they
            // would also be removed by the next `open`.
            if (meta) {
                error = "segment " + std::to_string(id) + " has two meta blobs";
                return false;
            }
            meta = &b;
        } else if (!insertBlob(st.handle(), id, b)) {
            error = sqliteError(db_, "cannot write segment " + std::to_string(id));
            return false;
        }
    }
    if (!meta) {
        error = "segment " + std::to_string(id) + " has no meta blob";
        return false;
    }
    // Inserting Meta last makes the segment exist only once all its other rows are in.
    if (!insertBlob(st.handle(), id, *meta)) {
        error = sqliteError(db_, "cannot commit segment " + std::to_string(id));
        return false;
    }
    return true;
}

bool SegmentTable::loadBlobs(int64_t id, std::vector<SegmentBlob>& out, std::string& error) {
    out.clear();
    // Rows come back in primary key order within the id, so the decoder sees each kind's chunks in
    // ascending order.
    SqliteStatement st(db_, "SELECT kind, chunk, data FROM seg WHERE id=?1 ORDER BY kind, chunk");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db_, "cannot read segment");
        return false;
    }
    sqlite3_bind_int64(st.handle(), 1, id);
    bool haveMeta = false;
    int rc;
    while ((rc = sqlite3_step(st.handle())) == SQLITE_ROW) {
        SegmentBlob b;
        b.kind = static_cast<SegmentBlobKind>(sqlite3_column_int(st.handle(), 0));
        b.chunk = sqlite3_column_int64(st.handle(), 1);
        const void* data = sqlite3_column_blob(st.handle(), 2);
        const int size = sqlite3_column_bytes(st.handle(), 2);
        // A NULL or zero-length column leaves `data` empty rather than reading through a null
        // pointer.
        if (data && size > 0) b.data.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        haveMeta = haveMeta || b.kind == SegmentBlobKind::Meta;
        out.push_back(std::move(b));
    }
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot read segment " + std::to_string(id));
        return false;
    }
    // Rows without a Meta row belong to an unfinished segment, so they are reported as no segment
    // at all.
    if (!haveMeta) {
        error = "no segment " + std::to_string(id);
        return false;
    }
    return true;
}

bool SegmentTable::load(int64_t id, Segment& out, std::string& error) {
    std::vector<SegmentBlob> blobs;
    if (!loadBlobs(id, blobs, error)) return false;
    // The codec's reason is kept and prefixed with the segment id.
    if (!SegmentCodec::read(blobs, out, error)) {
        error = "segment " + std::to_string(id) + ": " + error;
        return false;
    }
    return true;
}

bool SegmentTable::remove(int64_t id, std::string& error) {
    return runWithId(db_, "DELETE FROM seg WHERE id=?1", id, "cannot remove segment", error);
}

bool SegmentTable::committed(std::vector<int64_t>& ids, std::string& error) {
    ids.clear();
    // `write` refuses a second Meta blob, so each segment it wrote is listed once, in ascending
    // id.
    SqliteStatement st(db_, "SELECT id FROM seg WHERE kind=?1 ORDER BY id");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db_, "cannot list segments");
        return false;
    }
    sqlite3_bind_int(st.handle(), 1, kMetaKind);
    int rc;
    while ((rc = sqlite3_step(st.handle())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st.handle(), 0));
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot list segments");
        return false;
    }
    return true;
}

}
