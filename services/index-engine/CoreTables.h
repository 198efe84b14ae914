#pragma once
// The SQLite tables of one core and the statements over them.
//
//   fields(fid, name)                 every field name seen, with the kind its name gives
//   docs(doc, contentid, data)        the stored documents; data holds the fields as sent
//   terms(fid, term, doc)             exact values (strings, and odd values of numeric names),
//                                     except the unique key, which docs already indexes
//   nums(fid, val, doc)               numbers and dates (epoch milliseconds)
//   x<fid>                            one full-text table per tokenized field, rowid = doc
//
// Index rows are derived from the stored document alone, so removing a document derives the
// same rows again and deletes exactly those; no index needs a column by document.
// Not thread-safe: the owning core serialises all use.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "FieldType.h"
#include "UpdateRequest.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lmindexd {

class CoreTables {
public:
    CoreTables() = default;
    ~CoreTables();
    CoreTables(const CoreTables&) = delete;
    CoreTables& operator=(const CoreTables&) = delete;

    bool open(const std::string& path, std::string& error);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    bool begin(std::string& error);
    bool commit(std::string& error);
    void rollback();
    bool exec(const char* sql, std::string& error);

    struct Field {
        int64_t fid;
        std::string name;
        FieldType type;
    };
    // Null when the core has never seen the field.
    const Field* field(const std::string& name) const;
    const Field* field(int64_t fid) const;

    // Adds the document (its contentid already checked), replacing one with the same id.
    bool addDocument(const std::string& contentid, const IndexDocument& doc, std::string& error);
    // Removes a document and its index rows.
    bool deleteDocument(int64_t doc, std::string& error);
    // The document number of a contentid, or -1.
    int64_t findDocument(const std::string& contentid, std::string& error);
    bool loadDocument(int64_t doc, IndexDocument& out, std::string& error);
    // Like loadDocument, but a missing document is not an error: `found` says whether it exists.
    bool loadExisting(int64_t doc, IndexDocument& out, bool& found, std::string& error);
    // Visits the (document, value) rows of a numeric or date field in value order (descending:
    // largest first) until the visitor returns false.
    bool numericValues(int64_t fid, bool descending, const std::function<bool(int64_t doc, double value)>& visit,
                       std::string& error);
    int64_t countDocuments(std::string& error);

    // Runs a query with bound parameters and collects the first column as document numbers.
    using Binder = std::function<void(sqlite3_stmt*)>;
    bool collectDocs(const std::string& sql, const Binder& bind, std::vector<int64_t>& out,
                     std::string& error);
    // Visits the stored documents numbered above `after` (every one by default) in document
    // order; the visitor returns false to stop.
    bool scanDocuments(const std::function<bool(int64_t, const IndexDocument&)>& visit, std::string& error,
                       int64_t after = INT64_MIN);

    sqlite3* handle() const { return db_; }

private:
    sqlite3_stmt* statement(const std::string& sql, std::string& error);
    bool loadFields(std::string& error);
    const Field* ensureField(const std::string& name, std::string& error);
    bool writeIndexRows(int64_t doc, const IndexDocument& doc_, bool remove, std::string& error);
    // Writes the exact-value and numeric index rows of the documents added since the last flush,
    // in key order: rows written at random places of the index B-trees cost a page each, rows in
    // key order share their pages. Every read and delete flushes first, so nothing ever sees the
    // index without them; a rollback drops them.
    bool flushIndexRows(std::string& error);
    std::string encode(const IndexDocument& doc, std::string& error);
    bool decode(const void* data, size_t size, IndexDocument& out) const;

    // An index row of an added document waiting for flushIndexRows.
    struct PendingRow {
        enum Kind : int { Term, Long, Double } kind;
        int64_t fid;
        int64_t asLong;
        double asDouble;
        std::string term;
        int64_t doc;
    };

    sqlite3* db_ = nullptr;
    std::vector<PendingRow> pending_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::unordered_map<std::string, Field> byName_;
    std::unordered_map<int64_t, const Field*> byId_;
};

// The unique key: answered from docs(contentid), not from terms.
extern const char* const kUniqueKeyField;

// The full-text table of a text field: "x" and the field's number, never the field's name.
std::string textTableName(int64_t fid);

// Reports the SQLite error of the handle with some context.
std::string sqliteError(sqlite3* db, const std::string& what);

// Runs SQL without results (one or more statements); false with "SQL failed: " and SQLite's
// message.
bool execSql(sqlite3* db, const char* sql, std::string& error);

}
