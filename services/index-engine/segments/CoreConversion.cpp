/*
 * Moves documents from the older SQLite layout into segments, in runs. Each run reads the marker
 * of the last converted document, then scans onward into a SegmentBuilder, up to docsPerSegment_
 * documents. It then writes the segment, its place in SegmentList and the new marker in one
 * transaction on `old`'s connection. `run` repeats this until a run finds nothing left, then drops
 * the old tables and the marker in one more transaction.
 */
#include "CoreConversion.h"

#include <sqlite3.h>

#include <vector>

#include "Segment.h"
#include "SegmentBuilder.h"
#include "SegmentCodec.h"
#include "SegmentList.h"
#include "platform/localdb/SqliteStatement.h"

namespace lmindexd::seg {
namespace {

bool tableExists(sqlite3* db, const char* name, bool& out, std::string& error) {
    // The table name is bound as ?1 instead of being pasted into the SQL.
    SqliteStatement st(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db, "cannot read the schema");
        return false;
    }
    // SQLITE_STATIC means `name` must stay valid until the statement is done, which holds because
    // the step below runs within this call.
    sqlite3_bind_text(st.handle(), 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(st.handle());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = sqliteError(db, "cannot read the schema");
        return false;
    }
    // A row means the table exists; SQLITE_DONE means it does not.
    out = rc == SQLITE_ROW;
    return true;
}

// The number of the last document converted, or INT64_MIN before the first run.
bool readMarker(sqlite3* db, int64_t& upto, std::string& error) {
    // Creating the table when it is missing lets the first run read zero rows instead of failing.
    if (!execSql(db, "CREATE TABLE IF NOT EXISTS seg_conversion(upto INTEGER NOT NULL)", error)) return false;
    SqliteStatement st(db, "SELECT upto FROM seg_conversion");
    const int rc = (st.prepared() == SQLITE_OK) ? sqlite3_step(st.handle()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = sqliteError(db, "cannot read the conversion marker");
        return false;
    }
    // With no row, INT64_MIN is used, which is below every document number, so the scan starts at
    // the first document.
    upto = rc == SQLITE_ROW ? sqlite3_column_int64(st.handle(), 0) : INT64_MIN;
    return true;
}

bool writeMarker(sqlite3* db, int64_t upto, std::string& error) {
    // The table keeps a single row, replaced by a delete and then an insert inside the caller's
    // transaction.
    SqliteStatement clear(db, "DELETE FROM seg_conversion");
    SqliteStatement st(db, "INSERT INTO seg_conversion(upto) VALUES(?1)");
    if (clear.prepared() != SQLITE_OK || st.prepared() != SQLITE_OK || sqlite3_step(clear.handle()) != SQLITE_DONE) {
        error = sqliteError(db, "cannot write the conversion marker");
        return false;
    }
    sqlite3_bind_int64(st.handle(), 1, upto);
    if (sqlite3_step(st.handle()) != SQLITE_DONE) {
        error = sqliteError(db, "cannot write the conversion marker");
        return false;
    }
    return true;
}

// The full-text tables of the older layout: virtual tables named "x" and a field number.
bool textTables(sqlite3* db, std::vector<std::string>& out, std::string& error) {
    // Only virtual tables are considered. The name filter keeps, for example, "x12", but rejects
    // "x" alone and "xa1".
    SqliteStatement st(db, "SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%'");
    if (st.prepared() != SQLITE_OK) {
        error = sqliteError(db, "cannot read the schema");
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st.handle())) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 0));
        if (name.size() > 1 && name[0] == 'x' && name.find_first_not_of("0123456789", 1) == std::string::npos)
            out.push_back(name);
    }
    if (rc != SQLITE_DONE) {
        error = sqliteError(db, "cannot read the schema");
        return false;
    }
    return true;
}

}  // namespace

bool CoreConversion::needed(sqlite3* db, bool& out, std::string& error) {
    // The presence of the old `docs` table alone decides whether conversion is needed.
    return tableExists(db, "docs", out, error);
}

bool CoreConversion::convertRun(CoreTables& old, SegmentTable& table, int64_t segmentId, size_t& converted,
                                std::string& error) {
    converted = 0;
    int64_t upto = 0;
    if (!readMarker(old.handle(), upto, error)) return false;
    SegmentBuilder builder;
    int64_t last = upto, refused = 0;
    std::string addError;
    const bool scanned = old.scanDocuments(
        [&](int64_t doc, const IndexDocument& d) {
            if (!builder.add(d, addError)) {
                refused = doc;
                return false;
            }
            last = doc;
            // The scan stops when the run is full. With 50000 per run, the 50000th document
            // returns false and is the run's last.
            return ++converted < docsPerSegment_;
        },
        error, upto);
    if (!scanned) return false;
    // The builder refused a document. Nothing has been written and the marker is unchanged, so the
    // next open stops at the same document.
    if (!addError.empty()) {
        error = "document " + std::to_string(refused) + " cannot be converted: " + addError;
        return false;
    }
    // Nothing is left after the marker. No segment and no transaction are made, and `run` takes
    // this as the signal to drop the old layout.
    if (converted == 0) return true;
    Segment segment;
    // The segment is built before the transaction begins, so a failure here leaves the file
    // untouched.
    if (!builder.build(segment, error)) return false;
    if (!old.begin(error)) return false;
    SegmentList list(old.handle());
    // The segment id is also used as its place in the list. The blob, the list entry and the
    // marker commit together or roll back together, so the marker never runs ahead of a written
    // segment.
    if (!table.write(segmentId, SegmentCodec::write(segment), error) || !list.add(segmentId, segmentId, error) ||
        !writeMarker(old.handle(), last, error) || !old.commit(error)) {
        old.rollback();
        return false;
    }
    return true;
}

bool CoreConversion::dropOldLayout(CoreTables& old, std::string& error) {
    std::vector<std::string> tables;
    if (!textTables(old.handle(), tables, error)) return false;
    // The fixed tables of the old layout are added, including the marker table, so a finished
    // conversion leaves no marker behind.
    for (const char* name : {"terms", "nums", "docs", "fields", "seg_conversion"}) tables.push_back(name);
    if (!old.begin(error)) return false;
    for (const std::string& name : tables) {
        // Each name is quoted as an identifier. Names come either from the schema query or from
        // the fixed list above.
        const std::string sql = "DROP TABLE IF EXISTS \"" + name + "\"";
        if (!old.exec(sql.c_str(), error)) {
            old.rollback();
            return false;
        }
    }
    if (!old.commit(error)) {
        old.rollback();
        return false;
    }
    return true;
}

bool CoreConversion::run(CoreTables& old, SegmentTable& table, int64_t& nextSegmentId, bool& done,
                         std::string& error, size_t maxRuns) {
    done = false;
    // The segment list is opened before any run, so a failure here stops the conversion before
    // anything is written.
    if (!SegmentList(old.handle()).open(error)) return false;
    // maxRuns 0 means no limit. For example, 120000 documents at 50000 per run make runs of 50000,
    // 50000 and 20000, and a fourth run finds none and drops the old layout.
    for (size_t runs = 0; maxRuns == 0 || runs < maxRuns; ++runs) {
        size_t converted = 0;
        if (!convertRun(old, table, nextSegmentId, converted, error)) return false;
        if (converted == 0) {
            if (!dropOldLayout(old, error)) return false;
            done = true;
            return true;
        }
        // The id advances only after a run has committed, so `nextSegmentId` ends past every id
        // used.
        ++nextSegmentId;
    }
    return true;
}

}
