// Prototype: today's SQLite layout of a core, improved in place.
//
// As lm-indexd stores a core now (docs table, one B-tree row per field value per document in
// terms/nums WITHOUT ROWID, a contentless FTS5 table per tokenized field), with two changes: the
// fields that are the same for every record of one file are stored and indexed once per file
// (files, fileterms, filenums) instead of once per document, and a batch's index rows are sorted
// by key before they are inserted. One transaction per batch, WAL, synchronous=NORMAL.
//
// Queries: term clauses are read as sorted doc lists and intersected; the eventTime index (nums)
// is then walked in the sort order until ten matches are found, so only returned documents are read.
//
//   storage_bench_sqlite --dir D [--docs N] [--batch N] [--runs N] [--replace N]
#include <sqlite3.h>

#include <map>
#include <unordered_map>

#include "StorageBenchDocs.h"

using namespace storagebench;

namespace {

// Writes v as a little-endian base-128 varint: seven bits per byte, lowest group first, and the
// high bit set on every byte except the last. For example, 300 becomes 0xAC 0x02, and 0 becomes
// the single byte 0x00.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// The fields table maps names to fids. files keeps each distinct encoded set of per-file fields
// once, because data is UNIQUE. docs keeps the remaining fields as a varint blob. terms, nums,
// fileterms and filenums are keyed (fid, value, owner), so one value's owners sit together in one
// key range. docs_file lets clauseDocs list the documents of a file.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS fields(fid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS files(file INTEGER PRIMARY KEY, data BLOB NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS docs(doc INTEGER PRIMARY KEY, contentid TEXT NOT NULL UNIQUE, file INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS docs_file ON docs(file, doc);"
    "CREATE TABLE IF NOT EXISTS terms(fid INTEGER NOT NULL, term TEXT NOT NULL, doc INTEGER NOT NULL,"
    " PRIMARY KEY(fid, term, doc)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS nums(fid INTEGER NOT NULL, val INTEGER NOT NULL, doc INTEGER NOT NULL,"
    " PRIMARY KEY(fid, val, doc)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS fileterms(fid INTEGER NOT NULL, term TEXT NOT NULL, file INTEGER NOT NULL,"
    " PRIMARY KEY(fid, term, file)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS filenums(fid INTEGER NOT NULL, val INTEGER NOT NULL, file INTEGER NOT NULL,"
    " PRIMARY KEY(fid, val, file)) WITHOUT ROWID;";

// One pending per-document index row, bound for nums when num is set (val used) or for terms
// otherwise (term used). The ordering is table, then fid, then value, then doc, which matches both
// primary keys, so flushRows inserts in key order.
struct Row {
    bool num;
    int64_t fid;
    int64_t val;
    std::string term;
    int64_t doc;
    bool operator<(const Row& o) const {
        if (num != o.num) return num < o.num;
        if (fid != o.fid) return fid < o.fid;
        // Compares only the value field that applies to the row's kind; the other one is left at
        // its default.
        if (num ? val != o.val : term != o.term) return num ? val < o.val : term < o.term;
        return doc < o.doc;
    }
};

// Owns the connection, the prepared-statement cache and in-memory mirrors of the fields and files
// tables. open must succeed before addBatch or search is called.
class Core {
public:
    // Every cached statement is finalized before the close, because sqlite3_close refuses to close
    // a connection that still has unfinalized statements.
    ~Core() {
        for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
        if (db_) sqlite3_close(db_);
    }

    bool open(const std::string& dir, std::string& error) {
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/core.db";
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            error = "cannot open " + path;
            return false;
        }
        // A negative cache_size is in KiB, so -32768 is 32 MiB. loadNames runs last so that a
        // reopened database keeps its existing fids and file ids.
        return exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768; PRAGMA temp_store=FILE;",
                    error) &&
               exec(kSchema, error) && loadNames(error);
    }

    // The whole batch is one write transaction. BEGIN IMMEDIATE takes the write lock up front.
    // Per-document index rows build up in rows_ across all documents and are written sorted just
    // before COMMIT.
    bool addBatch(const std::vector<Doc>& docs, std::string& error) {
        if (!exec("BEGIN IMMEDIATE", error)) return false;
        bool ok = true;
        for (size_t i = 0; ok && i < docs.size(); ++i) ok = addDoc(docs[i], error);
        // Short-circuits, so the rows are flushed only if every document was added, and COMMIT
        // runs only if the flush succeeded.
        ok = ok && flushRows(error) && exec("COMMIT", error);
        if (!ok) {
            std::string ignored;
            exec("ROLLBACK", ignored);
            // The rollback discards files rows inserted in this transaction, so the pending rows
            // and the file-id mirror are dropped with them.
            rows_.clear();
            fileOf_.clear();
        }
        return ok;
    }

    bool checkpoint(std::string& error) { return exec("PRAGMA wal_checkpoint(TRUNCATE)", error); }

    Answer search(const Query& q, std::string& error);

private:
    // Runs one or more semicolon-separated statements. On failure the message is prefixed with the
    // first 40 characters of the SQL.
    bool exec(const char* sql, std::string& error) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            error = std::string(sql).substr(0, 40) + ": " + (msg ? msg : "?");
            sqlite3_free(msg);
            return false;
        }
        return true;
    }

    // Statements are cached by their exact SQL text. A cached one is reset and unbound before it
    // is handed back, so callers always bind from scratch. A failed prepare returns nullptr, is
    // not cached, and is left for step or the caller to report.
    sqlite3_stmt* stmt(const std::string& sql) {
        auto it = stmts_.find(sql);
        if (it != stmts_.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return nullptr;
        stmts_.emplace(sql, st);
        return st;
    }

    // Only for statements that return no rows, where SQLITE_DONE means success. The statement is
    // reset every time so it can be reused, and a null statement counts as a failure.
    bool step(sqlite3_stmt* st, std::string& error) {
        const int rc = st ? sqlite3_step(st) : SQLITE_ERROR;
        if (st) sqlite3_reset(st);
        if (rc != SQLITE_DONE) error = std::string("write: ") + sqlite3_errmsg(db_);
        return rc == SQLITE_DONE;
    }

    // Rebuilds fid_ by name and fileOf_ by encoded blob from the database, so fileFor recognises
    // file combinations stored by an earlier run.
    bool loadNames(std::string& error) {
        sqlite3_stmt* st = stmt("SELECT fid, name FROM fields");
        while (st && sqlite3_step(st) == SQLITE_ROW)
            fid_[reinterpret_cast<const char*>(sqlite3_column_text(st, 1))] = sqlite3_column_int64(st, 0);
        if (st) sqlite3_reset(st);
        st = stmt("SELECT file, data FROM files");
        while (st && sqlite3_step(st) == SQLITE_ROW)
            fileOf_[std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)), static_cast<size_t>(sqlite3_column_bytes(st, 1)))] =
                sqlite3_column_int64(st, 0);
        if (st) sqlite3_reset(st);
        if (!st) error = "cannot read fields";
        return st != nullptr;
    }

    // Returns the cached fid, or inserts the name and uses its new rowid. A text-kind field also
    // gets its own contentless FTS5 table x<fid>. Because content is empty, the table keeps no
    // text, so a later delete must supply the original text. Returns -1 with error set on failure.
    int64_t fid(const std::string& name, std::string& error) {
        auto it = fid_.find(name);
        if (it != fid_.end()) return it->second;
        sqlite3_stmt* st = stmt("INSERT INTO fields(name) VALUES(?1)");
        if (st) sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (!step(st, error)) return -1;
        const int64_t id = sqlite3_last_insert_rowid(db_);
        if (kindOf(name) == Kind::Text) {
            const std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS x" + std::to_string(id) +
                                    " USING fts5(v, content='', columnsize=0, tokenize='unicode61 remove_diacritics 0')";
            if (!exec(sql.c_str(), error)) return -1;
        }
        fid_[name] = id;
        return id;
    }

    // Index rows of one value: a term, a number, or (text) nothing here.
    bool indexValue(const Field& f, int64_t id, int64_t owner, bool perFile, std::string& error) {
        const Kind k = kindOf(f.name);
        int64_t v = 0;
        // A Long or Date value that fails to parse falls through to the term path and is indexed
        // as a term.
        if ((k == Kind::Long && parseLong(f.value, v)) || (k == Kind::Date && parseDate(f.value, v))) {
            // Per-document rows are only queued in rows_. Per-file rows are written at once, and
            // INSERT OR IGNORE makes a repeated value harmless.
            if (!perFile) {
                rows_.push_back({true, id, v, {}, owner});
                return true;
            }
            sqlite3_stmt* st = stmt("INSERT OR IGNORE INTO filenums(fid, val, file) VALUES(?1, ?2, ?3)");
            if (st) {
                sqlite3_bind_int64(st, 1, id);
                sqlite3_bind_int64(st, 2, v);
                sqlite3_bind_int64(st, 3, owner);
            }
            return step(st, error);
        }
        if (!perFile) {
            rows_.push_back({false, id, 0, f.value, owner});
            return true;
        }
        sqlite3_stmt* st = stmt("INSERT OR IGNORE INTO fileterms(fid, term, file) VALUES(?1, ?2, ?3)");
        if (st) {
            sqlite3_bind_int64(st, 1, id);
            sqlite3_bind_text(st, 2, f.value.data(), static_cast<int>(f.value.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 3, owner);
        }
        return step(st, error);
    }

    // The file's constant fields, stored and indexed the first time that combination is seen.
    int64_t fileFor(const std::vector<const Field*>& fileFields, std::string& error) {
        std::string data;
        for (const Field* f : fileFields) {
            const int64_t id = fid(f->name, error);
            if (id < 0) return -1;
            putVarint(data, static_cast<uint64_t>(id));
            putVarint(data, f->value.size());
            data += f->value;
        }
        auto it = fileOf_.find(data);
        // The file's index rows are written only here, on first sight of the combination, so later
        // documents of the same file add no file index rows.
        if (it != fileOf_.end()) return it->second;
        sqlite3_stmt* st = stmt("INSERT INTO files(data) VALUES(?1)");
        if (st) sqlite3_bind_blob(st, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        if (!step(st, error)) return -1;
        const int64_t file = sqlite3_last_insert_rowid(db_);
        for (const Field* f : fileFields)
            if (!indexValue(*f, fid_[f->name], file, true, error)) return -1;
        fileOf_[data] = file;
        return file;
    }

    bool removeOld(const std::string& contentid, std::string& error);

    // Splits the fields into contentid, per-file fields and the document's own fields. The old
    // version is removed first, because contentid is UNIQUE and the insert would otherwise fail.
    // The index rows need the new doc id, so they come after the docs insert.
    bool addDoc(const Doc& d, std::string& error) {
        std::vector<const Field*> fileFields, own;
        const Field* id = nullptr;
        for (const Field& f : d.fields) {
            if (f.name == "contentid") id = &f;
            else if (perFileField(f.name)) fileFields.push_back(&f);
            else own.push_back(&f);
        }
        if (!id) {
            error = "document without contentid";
            return false;
        }
        if (!removeOld(id->value, error)) return false;
        const int64_t file = fileFor(fileFields, error);
        if (file < 0) return false;
        std::string data;
        // Values of one text field are joined with newlines into a single FTS5 row per field. The
        // map is keyed by fid, so the join order is the field order in the document, which
        // removeOld reproduces when deleting.
        std::map<int64_t, std::string> texts;
        for (const Field* f : own) {
            const int64_t k = fid(f->name, error);
            if (k < 0) return false;
            putVarint(data, static_cast<uint64_t>(k));
            putVarint(data, f->value.size());
            data += f->value;
        }
        sqlite3_stmt* st = stmt("INSERT INTO docs(contentid, file, data) VALUES(?1, ?2, ?3)");
        if (st) {
            sqlite3_bind_text(st, 1, id->value.data(), static_cast<int>(id->value.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, file);
            sqlite3_bind_blob(st, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        }
        if (!step(st, error)) return false;
        const int64_t doc = sqlite3_last_insert_rowid(db_);
        for (const Field* f : own) {
            if (kindOf(f->name) == Kind::Text) {
                // Text fields are indexed only through FTS5, never in terms or nums.
                std::string& t = texts[fid_[f->name]];
                if (!t.empty()) t += '\n';
                t += f->value;
            } else if (!indexValue(*f, fid_[f->name], doc, false, error)) {
                return false;
            }
        }
        for (const auto& [k, text] : texts) {
            sqlite3_stmt* fts = stmt("INSERT INTO x" + std::to_string(k) + "(rowid, v) VALUES(?1, ?2)");
            if (fts) {
                sqlite3_bind_int64(fts, 1, doc);
                sqlite3_bind_text(fts, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            }
            if (!step(fts, error)) return false;
        }
        return true;
    }

    // Sorting puts the rows in primary-key order before they are inserted. INSERT OR IGNORE drops
    // duplicates, such as the same value given twice in one document.
    bool flushRows(std::string& error) {
        std::sort(rows_.begin(), rows_.end());
        sqlite3_stmt* terms = stmt("INSERT OR IGNORE INTO terms(fid, term, doc) VALUES(?1, ?2, ?3)");
        sqlite3_stmt* nums = stmt("INSERT OR IGNORE INTO nums(fid, val, doc) VALUES(?1, ?2, ?3)");
        for (const Row& r : rows_) {
            sqlite3_stmt* st = r.num ? nums : terms;
            // Stops at a statement that failed to prepare. The return below then reports the
            // failure.
            if (!st) break;
            sqlite3_bind_int64(st, 1, r.fid);
            if (r.num) sqlite3_bind_int64(st, 2, r.val);
            else sqlite3_bind_text(st, 2, r.term.data(), static_cast<int>(r.term.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 3, r.doc);
            if (!step(st, error)) return false;
        }
        rows_.clear();
        return terms && nums;
    }

    // Runs sql with ?1 bound to a. When the statement has a second parameter, ?2 is bound to the
    // term if one is given, and to b otherwise. Column 0 of every row is collected into out, which
    // is cleared first. Returns false if stepping ended with an error.
    bool docsOf(const std::string& sql, int64_t a, const std::string* term, int64_t b, std::vector<int64_t>& out,
                std::string& error) {
        out.clear();
        sqlite3_stmt* st = stmt(sql);
        if (!st) {
            error = "prepare " + sql;
            return false;
        }
        sqlite3_bind_int64(st, 1, a);
        // One-parameter queries, such as the documents of one file, need nothing more bound.
        if (sqlite3_bind_parameter_count(st) < 2) {
        } else if (term) {
            sqlite3_bind_text(st, 2, term->data(), static_cast<int>(term->size()), SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(st, 2, b);
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
        sqlite3_reset(st);
        return rc == SQLITE_DONE;
    }

    bool clauseDocs(const std::string& field, const std::string& value, std::vector<int64_t>& out, bool& all,
                    std::string& error);

    sqlite3* db_ = nullptr;
    // Owns every prepared statement, keyed by its SQL text. They are finalized in the destructor.
    std::unordered_map<std::string, sqlite3_stmt*> stmts_;
    // Mirror of the fields table, by name.
    std::unordered_map<std::string, int64_t> fid_;
    // Encoded per-file blob to file id, mirroring the files table.
    std::unordered_map<std::string, int64_t> fileOf_;
    // Per-document index rows waiting for flushRows.
    std::vector<Row> rows_;
};

// Replacement: the old document's rows go, read back from what it stored.
bool Core::removeOld(const std::string& contentid, std::string& error) {
    // No stored document with this contentid means there is nothing to remove.
    sqlite3_stmt* st = stmt("SELECT doc, data FROM docs WHERE contentid=?1");
    if (!st) return false;
    sqlite3_bind_text(st, 1, contentid.data(), static_cast<int>(contentid.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) {
        sqlite3_reset(st);
        return true;
    }
    const int64_t doc = sqlite3_column_int64(st, 0);
    // The blob is copied before the reset, because the column pointer is not valid once the
    // statement is reset.
    const std::string data(static_cast<const char*>(sqlite3_column_blob(st, 1)), static_cast<size_t>(sqlite3_column_bytes(st, 1)));
    sqlite3_reset(st);
    std::unordered_map<int64_t, std::string> names;
    // Inverts fid_ so that each encoded fid leads back to its name and from there to its kind.
    for (const auto& [n, k] : fid_) names[k] = n;
    std::map<int64_t, std::string> texts;
    size_t p = 0;
    // Decodes one varint at p. Returns false if the data ends before a byte without the high bit,
    // or after ten bytes (shift reaches 64).
    auto var = [&](uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p < data.size(); shift += 7) {
            const unsigned char b = static_cast<unsigned char>(data[p++]);
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    while (p < data.size()) {
        uint64_t k = 0, len = 0;
        // var has already kept p within data.size(), so the subtraction cannot wrap.
        if (!var(k) || !var(len) || len > data.size() - p) {
            error = "damaged document";
            return false;
        }
        const std::string value = data.substr(p, len);
        p += len;
        const std::string& name = names[static_cast<int64_t>(k)];
        const Kind kind = kindOf(name);
        int64_t v = 0;
        sqlite3_stmt* del = nullptr;
        if (kind == Kind::Text) {
            std::string& t = texts[static_cast<int64_t>(k)];
            if (!t.empty()) t += '\n';
            t += value;
            continue;
        }
        // The value is parsed the same way indexValue parsed it, so the delete goes to the same
        // table the row was written to.
        if ((kind == Kind::Long && parseLong(value, v)) || (kind == Kind::Date && parseDate(value, v))) {
            del = stmt("DELETE FROM nums WHERE fid=?1 AND val=?2 AND doc=?3");
            if (del) sqlite3_bind_int64(del, 2, v);
        } else {
            del = stmt("DELETE FROM terms WHERE fid=?1 AND term=?2 AND doc=?3");
            if (del) sqlite3_bind_text(del, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        }
        if (del) {
            sqlite3_bind_int64(del, 1, static_cast<int64_t>(k));
            sqlite3_bind_int64(del, 3, doc);
        }
        if (!step(del, error)) return false;
    }
    // The FTS5 'delete' command removes a row from a contentless table only when given the exact
    // text that was indexed. That text is rebuilt here with the same newline joining that addDoc
    // used. The files rows are kept, since other documents may share them.
    for (const auto& [k, text] : texts) {
        const std::string t = "x" + std::to_string(k);
        sqlite3_stmt* del = stmt("INSERT INTO " + t + "(" + t + ", rowid, v) VALUES('delete', ?1, ?2)");
        if (del) {
            sqlite3_bind_int64(del, 1, doc);
            sqlite3_bind_text(del, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        }
        if (!step(del, error)) return false;
    }
    st = stmt("DELETE FROM docs WHERE doc=?1");
    if (st) sqlite3_bind_int64(st, 1, doc);
    return step(st, error);
}

// Sorted docs matching field:value; `all` when the clause restricts nothing (every file matches).
bool Core::clauseDocs(const std::string& field, const std::string& value, std::vector<int64_t>& out, bool& all,
                      std::string& error) {
    // A field never seen before yields an empty list with all left false, so the whole query
    // matches nothing.
    all = false;
    auto it = fid_.find(field);
    if (it == fid_.end()) {
        out.clear();
        return true;
    }
    const Kind k = kindOf(field);
    int64_t v = 0;
    const bool numeric = (k == Kind::Long && parseLong(value, v)) || (k == Kind::Date && parseDate(value, v));
    if (!perFileField(field))
        return numeric ? docsOf("SELECT doc FROM nums WHERE fid=?1 AND val=?2 ORDER BY doc", it->second, nullptr, v, out, error)
                       : docsOf("SELECT doc FROM terms WHERE fid=?1 AND term=?2", it->second, &value, 0, out, error);
    std::vector<int64_t> files;
    if (!(numeric ? docsOf("SELECT file FROM filenums WHERE fid=?1 AND val=?2", it->second, nullptr, v, files, error)
                  : docsOf("SELECT file FROM fileterms WHERE fid=?1 AND term=?2", it->second, &value, 0, files, error)))
        return false;
    // When every known file matches, the clause narrows nothing, so the caller skips it and out is
    // left as it was.
    if (files.size() == fileOf_.size()) {
        all = true;
        return true;
    }
    out.clear();
    std::vector<int64_t> some;
    for (int64_t f : files) {
        if (!docsOf("SELECT doc FROM docs WHERE file=?1", f, nullptr, 0, some, error)) return false;
        out.insert(out.end(), some.begin(), some.end());
    }
    // The matching files' doc ids interleave, so the concatenated list is sorted. For example,
    // file 1 with {1,3} and file 2 with {2,4} concatenate to 1,3,2,4 and sort to 1,2,3,4.
    std::sort(out.begin(), out.end());
    return true;
}

Answer Core::search(const Query& q, std::string& error) {
    Answer a;
    // With no eventTime field, when is -1, which matches no nums rows, so the count and walk
    // queries find nothing.
    const int64_t when = fid_.count("eventTime") ? fid_["eventTime"] : -1;
    // all stays true while every clause so far has been unrestricted. The first restricting
    // clause's list becomes cand, and each later one is intersected into it.
    bool all = true;
    std::vector<int64_t> cand, list, both;
    for (const auto& [field, value] : q.terms) {
        bool every = false;
        if (!clauseDocs(field, value, list, every, error)) return a;
        if (every) continue;
        if (all) {
            cand.swap(list);
            all = false;
            continue;
        }
        both.clear();
        std::set_intersection(cand.begin(), cand.end(), list.begin(), list.end(), std::back_inserter(both));
        cand.swap(both);
    }
    std::vector<bool> in;
    if (!all) {
        // A bitmap indexed by doc id, with size last id + 1. An empty cand gets a single false
        // slot, so member rejects everything.
        in.assign(cand.empty() ? 1 : static_cast<size_t>(cand.back()) + 1, false);
        for (int64_t d : cand) in[static_cast<size_t>(d)] = true;
    }
    auto member = [&](int64_t d) { return all || (static_cast<size_t>(d) < in.size() && in[static_cast<size_t>(d)]); };
    // An unranged query walks the whole int64 range.
    const int64_t lo = q.ranged ? q.lo : INT64_MIN, hi = q.ranged ? q.hi : INT64_MAX;
    // Count.
    if (all && !q.ranged) {
        sqlite3_stmt* st = stmt("SELECT count(*) FROM docs");
        if (st && sqlite3_step(st) == SQLITE_ROW) a.numFound = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
        if (st) sqlite3_reset(st);
    } else if (all) {
        sqlite3_stmt* st = stmt("SELECT count(*) FROM nums WHERE fid=?1 AND val BETWEEN ?2 AND ?3");
        if (st) {
            sqlite3_bind_int64(st, 1, when);
            sqlite3_bind_int64(st, 2, lo);
            sqlite3_bind_int64(st, 3, hi);
            if (sqlite3_step(st) == SQLITE_ROW) a.numFound = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
            sqlite3_reset(st);
        }
    } else if (!q.ranged) {
        a.numFound = cand.size();
    } else {
        sqlite3_stmt* st = stmt("SELECT doc FROM nums WHERE fid=?1 AND val BETWEEN ?2 AND ?3");
        if (st) {
            sqlite3_bind_int64(st, 1, when);
            sqlite3_bind_int64(st, 2, lo);
            sqlite3_bind_int64(st, 3, hi);
            while (sqlite3_step(st) == SQLITE_ROW) a.numFound += member(sqlite3_column_int64(st, 0));
            sqlite3_reset(st);
        }
    }
    // Top ten: the eventTime index in sort order; equal times in index (doc) order.
    sqlite3_stmt* st = stmt(q.descending ? "SELECT val, doc FROM nums WHERE fid=?1 AND val BETWEEN ?2 AND ?3 ORDER BY val DESC"
                                         : "SELECT val, doc FROM nums WHERE fid=?1 AND val BETWEEN ?2 AND ?3 ORDER BY val");
    if (!st) {
        error = "prepare walk";
        return a;
    }
    sqlite3_bind_int64(st, 1, when);
    sqlite3_bind_int64(st, 2, lo);
    sqlite3_bind_int64(st, 3, hi);
    std::vector<int64_t> top, group;
    int64_t groupVal = 0;
    // Documents with equal times are appended in ascending doc order, until ten are taken.
    auto closeGroup = [&]() {
        std::sort(group.begin(), group.end());
        for (int64_t d : group)
            if (top.size() < 10) top.push_back(d);
        group.clear();
    };
    // The walk stops as soon as ten documents are taken. The group still open when the loop ends
    // is closed after it. For example, descending rows (5,9), (5,2), (4,7) close the group {9,2}
    // as 2,9 when 4 arrives, and the final close adds 7, giving 2,9,7. Documents with no eventTime
    // are never walked, so they are never returned.
    while (top.size() < 10 && sqlite3_step(st) == SQLITE_ROW) {
        const int64_t v = sqlite3_column_int64(st, 0), d = sqlite3_column_int64(st, 1);
        if (!group.empty() && v != groupVal) closeGroup();
        groupVal = v;
        if (member(d)) group.push_back(d);
    }
    sqlite3_reset(st);
    closeGroup();
    // Only the returned documents are read: their own data and their file's.
    sqlite3_stmt* get = stmt("SELECT d.contentid, d.data, f.data FROM docs d JOIN files f ON f.file = d.file WHERE d.doc=?1");
    for (int64_t d : top) {
        if (!get) break;
        sqlite3_reset(get);
        sqlite3_bind_int64(get, 1, d);
        // A doc id with no row in the join is skipped, so ids may hold fewer than top.
        if (sqlite3_step(get) == SQLITE_ROW) a.ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(get, 0)));
        sqlite3_reset(get);
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    Core core;
    std::string error;
    if (!core.open(o.dir, error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return 1;
    }
    std::printf("sqlite %s: %llu docs, batches of %llu, folder %s\n", sqlite3_libversion(),
                static_cast<unsigned long long>(o.docs), static_cast<unsigned long long>(o.batch), o.dir.c_str());
    Generator gen;
    IngestLog log;
    for (uint64_t first = 0; first < o.docs; first += o.batch) {
        const std::vector<Doc> docs = gen.batch(first, std::min(o.batch, o.docs - first));
        // Only the first batch is passed to reportXmlParse.
        if (first == 0) reportXmlParse(docs);
        // Each batch is timed in both wall-clock time and this thread's CPU time.
        const double t = nowMs(), cpu = threadCpuMs();
        if (!core.addBatch(docs, error)) {
            std::fprintf(stderr, "batch at %llu: %s\n", static_cast<unsigned long long>(first), error.c_str());
            return 1;
        }
        log.add(nowMs() - t, threadCpuMs() - cpu, docs.size());
    }
    log.print();
    bool right = true;
    const auto& qs = gen.queries();
    for (size_t k = 0; k < qs.size(); ++k) {
        std::vector<double> times;
        Answer a;
        // Run 0 is untimed, and only the answer from the last run is checked.
        for (int run = 0; run <= o.runs; ++run) {
            const double t = nowMs();
            a = core.search(qs[k], error);
            if (!error.empty()) {
                std::fprintf(stderr, "query: %s\n", error.c_str());
                return 1;
            }
            if (run > 0) times.push_back(nowMs() - t);
        }
        right = reportQuery(qs[k], gen.expected().q[k], a, times) && right;
    }
    if (o.replace > 0) {
        Generator again;
        // A fresh Generator starting at 0 produces the leading batch again. The count check below
        // expects *:* to keep its expected figure, so each added document must have removed its
        // earlier version.
        const std::vector<Doc> docs = again.batch(0, std::min(o.replace, o.docs));
        const double t = nowMs();
        if (!core.addBatch(docs, error)) {
            std::fprintf(stderr, "replace: %s\n", error.c_str());
            return 1;
        }
        const double ms = nowMs() - t;
        // qs[3] is the *:* query.
        const Answer a = core.search(qs[3], error);
        std::printf("replaced %zu documents in %.1f ms: *:* numFound %llu (expected %llu) %s\n", docs.size(), ms,
                    static_cast<unsigned long long>(a.numFound), static_cast<unsigned long long>(gen.expected().q[3].count),
                    a.numFound == gen.expected().q[3].count ? "RIGHT" : "WRONG");
        right = right && a.numFound == gen.expected().q[3].count;
    }
    // Truncating the WAL before diskMb means the disk figure is taken after the log's contents are
    // moved into the database file.
    if (!core.checkpoint(error)) std::fprintf(stderr, "checkpoint: %s\n", error.c_str());
    std::printf("peak RSS %ld MB, on disk %.1f MB\n", peakRssMb(), diskMb(o.dir));
    // The exit code is 2 for bad options, 1 for errors, 3 for a wrong answer and 0 otherwise.
    return right ? 0 : 3;
}
