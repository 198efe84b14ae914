/*
 * Stores one core's documents in a SQLite file. Each document is a blob in docs made of (field id,
 * length, bytes) triples with varint numbers. The fields table gives ids to names, cached in
 * byName_ and byId_, and each field's type comes from its name. Exact-string values go to terms,
 * numbers and dates to nums, and text fields to a contentless FTS5 table per field. Adds queue
 * terms and nums rows in pending_; flushIndexRows() writes them at commit and before
 * collectDocs(), numericValues() and deleteDocument(). Callers run begin(), then adds or deletes,
 * then commit() or rollback().
 */
#include "CoreTables.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "DateMath.h"

namespace lmindexd {
namespace {

// Writes seven bits per byte, low bits first, with the high bit marking that more bytes follow:
// 300 becomes 0xAC then 0x02.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reads what putVarint wrote and advances `p`: 0xAC 0x02 gives 44 + 2·128 = 300. It fails on input
// that ends mid-number or runs past ten bytes.
bool getVarint(const unsigned char*& p, const unsigned char* end, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p >= end) return false;
        const unsigned char b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Both index tables are WITHOUT ROWID with the value inside the primary key. A lookup by field and
// value, or a walk over one field's values in order, follows that key directly.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS fields(fid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS docs(doc INTEGER PRIMARY KEY, contentid TEXT NOT NULL UNIQUE, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS terms(fid INTEGER NOT NULL, term TEXT NOT NULL, doc INTEGER NOT NULL,"
    " PRIMARY KEY(fid, term, doc)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS nums(fid INTEGER NOT NULL, val NUMERIC NOT NULL, doc INTEGER NOT NULL,"
    " PRIMARY KEY(fid, val, doc)) WITHOUT ROWID;";

}  // namespace

const char* const kUniqueKeyField = "contentid";

// fid 3 gives "x3", the FTS5 table of that text field.
std::string textTableName(int64_t fid) {
    std::string name = "x";
    name += std::to_string(fid);
    return name;
}

std::string sqliteError(sqlite3* db, const std::string& what) {
    return what + ": " + (db ? sqlite3_errmsg(db) : "no database");
}

CoreTables::~CoreTables() { close(); }

// Closes any previous handle first, so calling open() again releases its cached statements and
// field caches.
bool CoreTables::open(const std::string& path, std::string& error) {
    close();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = sqliteError(db_, "cannot open " + path);
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    // WAL with NORMAL sync: a committed transaction survives the death of the process; only a
    // power loss may take the last ones back.
    // Memory: a page cache of at most 32 MiB per core (and less when all of SQLite nears the
    // process-wide soft heap limit); temporary data in files, since VACUUM copies the whole
    // database into a temporary one and would otherwise hold it in memory.
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768;"
              "PRAGMA temp_store=FILE;", error) ||
        !exec(kSchema, error) || !loadFields(error)) {
        close();
        return false;
    }
    return true;
}

// Statements are finalised before sqlite3_close, which refuses to close a handle that still has
// open statements.
void CoreTables::close() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    byId_.clear();
    byName_.clear();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool execSql(sqlite3* db, const char* sql, std::string& error) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = std::string("SQL failed: ") + (msg ? msg : "unknown error");
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool CoreTables::exec(const char* sql, std::string& error) { return execSql(db_, sql, error); }

// IMMEDIATE takes the write lock at once, so a second writer waits out the busy timeout at BEGIN
// rather than failing midway.
bool CoreTables::begin(std::string& error) { return exec("BEGIN IMMEDIATE", error); }
// Queued index rows are written inside the transaction before it commits. If that fails, COMMIT is
// not run and the transaction stays open for rollback().
bool CoreTables::commit(std::string& error) { return flushIndexRows(error) && exec("COMMIT", error); }

void CoreTables::rollback() {
    pending_.clear();
    std::string ignored;
    // sqlite3_get_autocommit is nonzero when no transaction is open, as after a failed BEGIN or a
    // finished COMMIT; ROLLBACK is then skipped.
    if (db_ && !sqlite3_get_autocommit(db_)) exec("ROLLBACK", ignored);
    // Field rows created in the failed transaction are gone; forget them too.
    byId_.clear();
    byName_.clear();
    loadFields(ignored);
}

// Statements are cached by their SQL text for the life of the handle. A cached one is reset and
// its bindings cleared before it is handed out, so two uses of the same SQL cannot overlap.
sqlite3_stmt* CoreTables::statement(const std::string& sql, std::string& error) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        error = sqliteError(db_, "cannot prepare statement");
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

// Types are not stored; each is worked out again from the name with fieldTypeFor. byId_ points
// into byName_, whose std::map nodes keep those pointers valid across later inserts, and the two
// maps are always cleared together.
bool CoreTables::loadFields(std::string& error) {
    sqlite3_stmt* st = statement("SELECT fid, name FROM fields", error);
    if (!st) return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Field f;
        f.fid = sqlite3_column_int64(st, 0);
        f.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        f.type = fieldTypeFor(f.name);
        auto [it, ok] = byName_.emplace(f.name, f);
        byId_[f.fid] = &it->second;
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot read fields");
        return false;
    }
    return true;
}

const CoreTables::Field* CoreTables::field(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &it->second;
}

const CoreTables::Field* CoreTables::field(int64_t fid) const {
    auto it = byId_.find(fid);
    return it == byId_.end() ? nullptr : it->second;
}

// A new field gets the row id SQLite assigns as its fid. A text field also gets its FTS5 table,
// which is contentless so the text is kept only in docs, and whose unicode61 tokeniser keeps
// diacritics distinct. The caches are filled only after both steps succeed.
const CoreTables::Field* CoreTables::ensureField(const std::string& name, std::string& error) {
    if (const Field* f = field(name)) return f;
    sqlite3_stmt* st = statement("INSERT INTO fields(name) VALUES(?1)", error);
    if (!st) return nullptr;
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
        error = sqliteError(db_, "cannot add field " + name);
        sqlite3_reset(st);
        return nullptr;
    }
    sqlite3_reset(st);
    Field f{sqlite3_last_insert_rowid(db_), name, fieldTypeFor(name)};
    if (f.type.kind == FieldKind::Text) {
        std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS ";
        sql += textTableName(f.fid);
        sql += " USING fts5(v, content='', columnsize=0, tokenize='unicode61 remove_diacritics 0')";
        if (!exec(sql.c_str(), error)) return nullptr;
    }
    auto [it, ok] = byName_.emplace(name, f);
    byId_[f.fid] = &it->second;
    return &it->second;
}

// An empty document and a failure both give an empty string, so callers test `error`, which must
// be empty on entry.
std::string CoreTables::encode(const IndexDocument& doc, std::string& error) {
    std::string out;
    for (const auto& [name, value] : doc.fields) {
        const Field* f = ensureField(name, error);
        if (!f) return {};
        putVarint(out, static_cast<uint64_t>(f->fid));
        putVarint(out, value.size());
        out += value;
    }
    return out;
}

bool CoreTables::decode(const void* data, size_t size, IndexDocument& out) const {
    out.fields.clear();
    const auto* p = static_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    while (p < end) {
        uint64_t fid, len;
        // The length is checked against what is left, so a damaged blob fails instead of reading
        // past its end. An unknown field id fails too.
        if (!getVarint(p, end, fid) || !getVarint(p, end, len) || len > static_cast<uint64_t>(end - p)) return false;
        const Field* f = field(static_cast<int64_t>(fid));
        if (!f) return false;
        out.fields.emplace_back(f->name, std::string(reinterpret_cast<const char*>(p), len));
        p += len;
    }
    return true;
}

namespace {

// With OR IGNORE, the same value twice in one field of a document makes one row instead of a
// constraint failure.
const char* const kInsertTerm = "INSERT OR IGNORE INTO terms(fid, term, doc) VALUES(?1, ?2, ?3)";
const char* const kInsertNum = "INSERT OR IGNORE INTO nums(fid, val, doc) VALUES(?1, ?2, ?3)";

}  // namespace

bool CoreTables::flushIndexRows(std::string& error) {
    if (pending_.empty()) return true;
    // Puts rows in the order of each table's primary key: all term rows first, then by field, then
    // by term or value, then by document. A Long and a Double are compared as doubles.
    std::sort(pending_.begin(), pending_.end(), [](const PendingRow& a, const PendingRow& b) {
        const bool aTerm = a.kind == PendingRow::Term, bTerm = b.kind == PendingRow::Term;
        if (aTerm != bTerm) return aTerm;
        if (a.fid != b.fid) return a.fid < b.fid;
        if (aTerm) {
            if (const int c = a.term.compare(b.term)) return c < 0;
        } else if (a.kind == PendingRow::Long && b.kind == PendingRow::Long) {
            if (a.asLong != b.asLong) return a.asLong < b.asLong;
        } else {
            const double x = a.kind == PendingRow::Long ? static_cast<double>(a.asLong) : a.asDouble;
            const double y = b.kind == PendingRow::Long ? static_cast<double>(b.asLong) : b.asDouble;
            if (x != y) return x < y;
        }
        return a.doc < b.doc;
    });
    sqlite3_stmt* terms = statement(kInsertTerm, error);
    sqlite3_stmt* nums = terms ? statement(kInsertNum, error) : nullptr;
    if (!nums) return false;
    for (const PendingRow& r : pending_) {
        sqlite3_stmt* st = r.kind == PendingRow::Term ? terms : nums;
        // The term text is bound without a copy. That holds because pending_ is cleared only after
        // every row has been stepped, and each statement is reset right after its step.
        if (r.kind == PendingRow::Term)
            sqlite3_bind_text(st, 2, r.term.data(), static_cast<int>(r.term.size()), SQLITE_STATIC);
        else if (r.kind == PendingRow::Long)
            sqlite3_bind_int64(st, 2, r.asLong);
        else
            sqlite3_bind_double(st, 2, r.asDouble);
        sqlite3_bind_int64(st, 1, r.fid);
        sqlite3_bind_int64(st, 3, r.doc);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            error = sqliteError(db_, "cannot write index rows");
            return false;
        }
    }
    pending_.clear();
    return true;
}

// Adding queues terms and nums rows in pending_ but writes text at once, while removing deletes
// every row straight away. Values of one text field are joined with newlines into a single FTS5
// row per document. A contentless FTS5 table deletes a row only when given the same text again,
// which is why deletion first reloads the stored document. `error` must be empty on entry, since
// it is tested to spot a failed statement().
bool CoreTables::writeIndexRows(int64_t doc, const IndexDocument& d, bool remove, std::string& error) {
    const char* termSql = "DELETE FROM terms WHERE fid=?1 AND term=?2 AND doc=?3";
    const char* numSql = "DELETE FROM nums WHERE fid=?1 AND val=?2 AND doc=?3";
    std::map<int64_t, std::string> texts;  // tokenized fields, values of one field joined
    for (const auto& [name, value] : d.fields) {
        const Field* f = field(name);
        if (!f) {
            error = "unknown field " + name;
            return false;
        }
        // The unique key has its own index in the document table.
        if (name == kUniqueKeyField) continue;
        sqlite3_stmt* st = nullptr;
        int64_t asLong = 0;
        double asDouble = 0;
        int64_t asDate = 0;
        switch (f->type.kind) {
        case FieldKind::Text: {
            std::string& t = texts[f->fid];
            if (!t.empty()) t += '\n';
            t += value;
            continue;
        }
        // A value that does not parse as its numeric or date type leaves `st` null, so it is
        // indexed or removed as an exact term instead.
        case FieldKind::Long:
            if (parseLong(value, asLong)) {
                if (!remove) {
                    pending_.push_back({PendingRow::Long, f->fid, asLong, 0, {}, doc});
                    continue;
                }
                st = statement(numSql, error);
                if (st) sqlite3_bind_int64(st, 2, asLong);
            }
            break;
        case FieldKind::Double:
            if (parseDouble(value, asDouble)) {
                if (!remove) {
                    pending_.push_back({PendingRow::Double, f->fid, 0, asDouble, {}, doc});
                    continue;
                }
                st = statement(numSql, error);
                if (st) sqlite3_bind_double(st, 2, asDouble);
            }
            break;
        case FieldKind::Date:
            if (parseIsoDate(value, asDate)) {
                if (!remove) {
                    // Dates go into nums as epoch milliseconds, alongside the Long values.
                    pending_.push_back({PendingRow::Long, f->fid, asDate, 0, {}, doc});
                    continue;
                }
                st = statement(numSql, error);
                if (st) sqlite3_bind_int64(st, 2, asDate);
            }
            break;
        case FieldKind::String: break;
        }
        if (!error.empty()) return false;
        if (!st && !remove) {
            pending_.push_back({PendingRow::Term, f->fid, 0, 0, value, doc});
            continue;
        }
        if (!st) {
            if (!error.empty()) return false;
            st = statement(termSql, error);
            if (!st) return false;
            sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        }
        sqlite3_bind_int64(st, 1, f->fid);
        sqlite3_bind_int64(st, 3, doc);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            error = sqliteError(db_, "cannot write index rows");
            return false;
        }
    }
    for (const auto& [fid, text] : texts) {
        const std::string table = textTableName(fid);
        const std::string sql = remove ? "INSERT INTO " + table + "(" + table + ", rowid, v) VALUES('delete', ?1, ?2)"
                                       : "INSERT INTO " + table + "(rowid, v) VALUES(?1, ?2)";
        sqlite3_stmt* st = statement(sql, error);
        if (!st) return false;
        sqlite3_bind_int64(st, 1, doc);
        sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            error = sqliteError(db_, "cannot write text index");
            return false;
        }
    }
    return true;
}

// Returns -1 both when no document has this contentid and on failure; only `error` tells the two
// apart.
int64_t CoreTables::findDocument(const std::string& contentid, std::string& error) {
    sqlite3_stmt* st = statement("SELECT doc FROM docs WHERE contentid=?1", error);
    if (!st) return -1;
    sqlite3_bind_text(st, 1, contentid.data(), static_cast<int>(contentid.size()), SQLITE_STATIC);
    int64_t doc = -1;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) doc = sqlite3_column_int64(st, 0);
    else if (rc != SQLITE_DONE) error = sqliteError(db_, "cannot look up document");
    sqlite3_reset(st);
    return doc;
}

// A missing document fails here, whereas loadExisting() reports it through `found` and succeeds.
bool CoreTables::loadDocument(int64_t doc, IndexDocument& out, std::string& error) {
    sqlite3_stmt* st = statement("SELECT data FROM docs WHERE doc=?1", error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, doc);
    bool ok = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        ok = decode(sqlite3_column_blob(st, 0), static_cast<size_t>(sqlite3_column_bytes(st, 0)), out);
        if (!ok) error = "stored document " + std::to_string(doc) + " is damaged";
    } else {
        error = "no document " + std::to_string(doc);
    }
    sqlite3_reset(st);
    return ok;
}

bool CoreTables::loadExisting(int64_t doc, IndexDocument& out, bool& found, std::string& error) {
    sqlite3_stmt* st = statement("SELECT data FROM docs WHERE doc=?1", error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, doc);
    const int rc = sqlite3_step(st);
    found = rc == SQLITE_ROW;
    bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok) error = sqliteError(db_, "cannot load document");
    if (found && !decode(sqlite3_column_blob(st, 0), static_cast<size_t>(sqlite3_column_bytes(st, 0)), out)) {
        error = "stored document " + std::to_string(doc) + " is damaged";
        ok = false;
    }
    sqlite3_reset(st);
    return ok;
}

// Flushes first, so rows queued in the open transaction are seen. Values arrive ordered by val,
// ascending or descending. A visitor returning false stops the walk and still counts as success.
bool CoreTables::numericValues(int64_t fid, bool descending,
                               const std::function<bool(int64_t doc, double value)>& visit, std::string& error) {
    if (!flushIndexRows(error)) return false;
    sqlite3_stmt* st = statement(descending ? "SELECT doc, val FROM nums WHERE fid=?1 ORDER BY val DESC"
                                            : "SELECT doc, val FROM nums WHERE fid=?1 ORDER BY val",
                                 error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, fid);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!visit(sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1))) {
            rc = SQLITE_DONE;
            break;
        }
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot read values");
        return false;
    }
    return true;
}

// The stored document is read back so that all its index rows, text included, can be removed
// before its docs row goes.
bool CoreTables::deleteDocument(int64_t doc, std::string& error) {
    if (!flushIndexRows(error)) return false;
    IndexDocument old;
    if (!loadDocument(doc, old, error) || !writeIndexRows(doc, old, true, error)) return false;
    sqlite3_stmt* st = statement("DELETE FROM docs WHERE doc=?1", error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, doc);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot delete document");
        return false;
    }
    return true;
}

// Replaces by contentid: a document with the same contentid is deleted along with its index rows.
// The new one is stored under the doc number SQLite assigns, and its index rows are then written
// through writeIndexRows.
bool CoreTables::addDocument(const std::string& contentid, const IndexDocument& doc, std::string& error) {
    const int64_t existing = findDocument(contentid, error);
    if (!error.empty()) return false;
    if (existing >= 0 && !deleteDocument(existing, error)) return false;
    const std::string data = encode(doc, error);
    if (!error.empty()) return false;
    sqlite3_stmt* st = statement("INSERT INTO docs(contentid, data) VALUES(?1, ?2)", error);
    if (!st) return false;
    sqlite3_bind_text(st, 1, contentid.data(), static_cast<int>(contentid.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "cannot store document");
        return false;
    }
    return writeIndexRows(sqlite3_last_insert_rowid(db_), doc, false, error);
}

// Returns -1 with a reason on failure.
int64_t CoreTables::countDocuments(std::string& error) {
    sqlite3_stmt* st = statement("SELECT COUNT(*) FROM docs", error);
    if (!st) return -1;
    int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    else error = sqliteError(db_, "cannot count documents");
    sqlite3_reset(st);
    return n;
}

// When `bind` is set, it binds the statement's parameters. Column 0 of every result row is
// appended to `out` as a document number.
bool CoreTables::collectDocs(const std::string& sql, const Binder& bind, std::vector<int64_t>& out,
                             std::string& error) {
    if (!flushIndexRows(error)) return false;
    sqlite3_stmt* st = statement(sql, error);
    if (!st) return false;
    if (bind) bind(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        error = sqliteError(db_, "query failed");
        return false;
    }
    return true;
}

// Visits documents numbered above `after` in ascending order, decoding each into one reused
// IndexDocument; passing the last number seen resumes the scan. A visitor returning false stops
// the scan as a success. Only docs is read, so queued index rows are not flushed.
bool CoreTables::scanDocuments(const std::function<bool(int64_t, const IndexDocument&)>& visit,
                               std::string& error, int64_t after) {
    sqlite3_stmt* st = statement("SELECT doc, data FROM docs WHERE doc > ?1 ORDER BY doc", error);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, after);
    IndexDocument d;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!decode(sqlite3_column_blob(st, 1), static_cast<size_t>(sqlite3_column_bytes(st, 1)), d)) {
            error = "stored document is damaged";
            sqlite3_reset(st);
            return false;
        }
        if (!visit(sqlite3_column_int64(st, 0), d)) break;
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        error = sqliteError(db_, "scan failed");
        return false;
    }
    return true;
}

}
