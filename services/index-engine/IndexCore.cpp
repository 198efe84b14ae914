/*
 * Serves one index core, kept either as segments (seg::SegmentCore) or as SQLite tables
 * (CoreTables). The request methods take mu_ and answer kNotFound when the core is not open. They
 * hand the work to the segments when those exist and otherwise run it over the tables. Updates are
 * checked and their delete queries parsed before the lock is taken. A search matches its query and
 * filters into a DocSet, then pages through it or sorts it, loading documents from the tables.
 */
#include "IndexCore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "DateMath.h"
#include "FieldType.h"
#include "QueryExecutor.h"
#include "segments/SegmentCore.h"

namespace lmindexd {
namespace {

// Every added document must carry this field, non-empty; the tables store a document under its
// value.
const std::string kUniqueKey = "contentid";

// Returns a copy without leading and trailing whitespace; an all-blank text gives "".
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Returns 0 when stat fails, so a missing "-wal" file adds nothing. With `mtimeMs`, raises it to
// the file's modification time in milliseconds: tv_sec 10 and tv_nsec 2500000 give 10002.
int64_t fileSize(const std::string& path, int64_t* mtimeMs = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (mtimeMs) *mtimeMs = std::max<int64_t>(*mtimeMs, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 +
                                                            st.st_mtim.tv_nsec / 1000000);
    return static_cast<int64_t>(st.st_size);
}

// Whether a core file holds segments; a file that does not exist or cannot be read holds none.
bool holdsSegments(const std::string& path) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The seg_list table is what marks a file as holding segments. The handle is closed even
        // when the open failed.
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='seg_list'", -1, &st,
                               nullptr) == SQLITE_OK)
            found = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

// Compares two values of a field by its kind; 0 when equal.
int compareValues(FieldKind kind, const std::string& a, const std::string& b) {
    // Numbers and dates compare by value. Dates go through parseIsoDate to epoch milliseconds, and
    // longs and doubles go through parseDouble, so "10" sorts after "9" as a Long but before it as
    // bytes.
    if (kind == FieldKind::Long || kind == FieldKind::Double || kind == FieldKind::Date) {
        double x = 0, y = 0;
        int64_t mx = 0, my = 0;
        bool okx, oky;
        if (kind == FieldKind::Date) {
            okx = parseIsoDate(a, mx);
            oky = parseIsoDate(b, my);
            x = static_cast<double>(mx);
            y = static_cast<double>(my);
        } else {
            okx = parseDouble(a, x);
            oky = parseDouble(b, y);
        }
        if (okx && oky) return x < y ? -1 : (x > y ? 1 : 0);
        // When only one side parses, the parsed one comes first. When neither parses, or the kind
        // is String or Text, the bytes decide.
        if (okx != oky) return okx ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

// Splits on commas and trims each part. The field runs to the first blank or tab, and the
// direction must be asc or desc in any case. A part with no direction is refused, since "" is not
// "asc". Empty parts are skipped: "a asc,,b desc" gives two keys. Keys are appended to `out`.
bool parseSort(const std::string& text, std::vector<SortKey>& out, std::string& error) {
    size_t pos = 0;
    // Using <= lets the last part, which has no comma after it, be read. For "x desc" the part
    // ends at 6, then pos becomes 7 and the loop stops.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string part = trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (part.empty()) continue;
        const size_t space = part.find_first_of(" \t");
        SortKey key;
        key.field = part.substr(0, space);
        std::string dir = space == std::string::npos ? "" : trim(part.substr(space));
        for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (dir == "desc") key.descending = true;
        else if (dir != "asc") {
            error = "Can't determine a Sort Order (asc or desc) in sort '" + part + "'";
            return false;
        }
        // "score" is accepted as a key but never sorts.
        if (key.field != "score") out.push_back(key);
    }
    return true;
}

// Keys are tried in order and the first that differs decides. Equal documents give false, so the
// stable sort in search keeps their match order. Each key's kind comes from its field name.
bool documentLess(const std::vector<SortKey>& keys, const IndexDocument& a, const IndexDocument& b) {
    for (const SortKey& k : keys) {
        const std::string* va = a.value(k.field);
        const std::string* vb = b.value(k.field);
        if (!va && !vb) continue;
        if (!va || !vb) return va != nullptr;  // missing values last, whatever the direction
        const int c = compareValues(fieldTypeFor(k.field).kind, *va, *vb);
        if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    return false;
}

IndexCore::IndexCore(std::string name, std::string folder, CoreStorage storage)
    : name_(std::move(name)), folder_(std::move(folder)), storage_(storage) {}

IndexCore::~IndexCore() { close(); }

// The segment core is kept only after its open succeeds, so a failed open leaves the core
// unopened. The nonzero code and `error` come back to the caller.
int IndexCore::open(std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (storage_ == CoreStorage::Tables) return openTablesLocked(error);
    auto segments = std::make_unique<seg::SegmentCore>();
    if (int rc = segments->open(databasePath(), error)) return rc;
    segments_ = std::move(segments);
    return kOk;
}

int IndexCore::openTablesLocked(std::string& error) {
    // The tables would start empty beside the segments and hide every document.
    if (holdsSegments(databasePath())) {
        error = "core " + name_ + " is kept as segments: lm-indexd must run with --storage segments to open it";
        return kServerError;
    }
    return tables_.open(databasePath(), error) ? kOk : kServerError;
}

// The TRUNCATE checkpoint writes the WAL into the main file before closing. closed_ then makes
// isOpenLocked report false.
void IndexCore::close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (segments_) segments_->close();
    if (tables_.isOpen()) {
        std::string ignored;
        tables_.exec("PRAGMA wal_checkpoint(TRUNCATE)", ignored);
    }
    tables_.close();
    closed_ = true;
}

// Requires a non-empty contentid. Then each field whose type is strict must parse as its kind, and
// the other fields pass as they are. The first failure returns kBadRequest, naming the document,
// the field and the value. For example, "eventTime" = "10:20:30:0Z" fails parseIsoDate.
int IndexCore::checkDocument(const IndexDocument& doc, FieldTypeMemo& types, std::string& error) const {
    const std::string* id = doc.value(kUniqueKey);
    if (!id || id->empty()) {
        error = "Document is missing mandatory uniqueKey field: " + kUniqueKey;
        return kBadRequest;
    }
    for (size_t i = 0; i < doc.fields.size(); ++i) {
        const auto& [name, value] = doc.fields[i];
        const FieldType t = types.at(i, name);
        if (!t.strictType) continue;
        int64_t l;
        double d;
        const bool ok = t.kind == FieldKind::Long ? parseLong(value, l)
                        : t.kind == FieldKind::Double ? parseDouble(value, d)
                        : t.kind == FieldKind::Date ? parseIsoDate(value, l) : true;
        if (!ok) {
            error = "ERROR: [doc=" + *id + "] Error adding field '" + name + "'='" + value + "'";
            return kBadRequest;
        }
    }
    return kOk;
}

// First pass, without the lock: it checks every add, gives an add without "timestamp" the current
// time (which is why `commands` is not const), and parses each delete query and checks its dates.
// Any refusal returns before anything is written. Second pass: the segments get the whole batch.
// The tables run every command in one transaction, and the first failure rolls all of it back with
// kServerError.
int IndexCore::apply(std::vector<UpdateCommand>& commands, int64_t nowMs, std::string& error) {
    // Everything that can be refused is checked before the transaction starts.
    QueryParser parser;
    std::vector<std::unique_ptr<QueryNode>> deleteQueries;
    const std::string now = formatIsoDate(nowMs);
    FieldTypeMemo types;
    for (UpdateCommand& c : commands) {
        if (c.type == UpdateCommand::Type::Add) {
            if (int rc = checkDocument(c.doc, types, error)) return rc;
            if (!c.doc.value("timestamp")) c.doc.fields.emplace_back("timestamp", now);
        } else if (c.type == UpdateCommand::Type::DeleteByQuery) {
            auto q = parser.parse(c.text, error);
            if (!q || !checkQueryDates(*q, nowMs, error)) return kBadRequest;
            deleteQueries.push_back(std::move(q));
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!isOpenLocked()) {
        error = "core " + name_ + " is unloaded";
        return kNotFound;
    }
    if (segments_) {
        std::vector<const QueryNode*> queries;
        for (const auto& q : deleteQueries) queries.push_back(q.get());
        // The parsed queries are listed in the order of the DeleteByQuery commands they came from.
        return segments_->apply(commands, queries, nowMs, error);
    }
    if (!tables_.begin(error)) return kServerError;
    // Walks deleteQueries in step with the DeleteByQuery commands, since both follow the command
    // order.
    size_t queryIndex = 0;
    for (const UpdateCommand& c : commands) {
        bool ok = true;
        switch (c.type) {
        case UpdateCommand::Type::Add:
            // checkDocument guaranteed contentid is present, so the dereference holds.
            ok = tables_.addDocument(*c.doc.value(kUniqueKey), c.doc, error);
            break;
        case UpdateCommand::Type::DeleteById: {
            const int64_t doc = tables_.findDocument(c.text, error);
            // A negative doc means no such id: deleting it succeeds without change. A non-empty
            // error means the lookup itself failed.
            ok = error.empty() && (doc < 0 || tables_.deleteDocument(doc, error));
            break;
        }
        case UpdateCommand::Type::DeleteByQuery: {
            QueryExecutor exec(tables_, nowMs);
            DocSet docs;
            ok = exec.run(*deleteQueries[queryIndex++], docs, error);
            for (size_t i = 0; ok && i < docs.size(); ++i) ok = tables_.deleteDocument(docs[i], error);
            break;
        }
        case UpdateCommand::Type::Commit:
        // These change nothing inside a batch; the transaction is committed at the end either way.
        case UpdateCommand::Type::Optimize: break;
        }
        if (!ok) {
            tables_.rollback();
            return kServerError;
        }
    }
    if (!tables_.commit(error)) {
        tables_.rollback();
        return kServerError;
    }
    return kOk;
}

int IndexCore::optimize(std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!isOpenLocked()) {
        error = "core " + name_ + " is unloaded";
        return kNotFound;
    }
    if (segments_) return segments_->optimize(error);
    // Merge the text indexes' segments, then rebuild the file without its free pages.
    if (!tables_.begin(error)) return kServerError;
    std::vector<int64_t> textFields;
    if (!tables_.collectDocs("SELECT fid FROM fields", nullptr, textFields, error)) {
        tables_.rollback();
        return kServerError;
    }
    for (int64_t fid : textFields) {
        const CoreTables::Field* f = tables_.field(fid);
        if (!f || f->type.kind != FieldKind::Text) continue;
        const std::string t = textTableName(fid);
        if (!tables_.exec(("INSERT INTO " + t + "(" + t + ") VALUES('optimize')").c_str(), error)) {
            tables_.rollback();
            return kServerError;
        }
    }
    if (!tables_.commit(error)) {
        tables_.rollback();
        return kServerError;
    }
    // VACUUM runs after the commit because SQLite refuses it inside a transaction.
    if (!tables_.exec("VACUUM", error) || !tables_.exec("PRAGMA wal_checkpoint(TRUNCATE)", error)) {
        return kServerError;
    }
    return kOk;
}

int IndexCore::search(const SearchRequest& request, SearchResult& result, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!isOpenLocked()) {
        error = "core " + name_ + " is unloaded";
        return kNotFound;
    }
    if (segments_) return segments_->search(request, result, error);
    result = SearchResult{};
    // The fast path needs a MatchAll query with no filters, and no sort.
    const bool matchAll = request.query->type == QueryNode::Type::MatchAll && request.filters.empty();
    if (matchAll && request.sort.empty()) {
        // Count without listing every document.
        result.numFound = tables_.countDocuments(error);
        if (result.numFound < 0) return kServerError;
        std::vector<int64_t> page;
        if (request.rows > 0 &&
            !tables_.collectDocs("SELECT doc FROM docs ORDER BY doc LIMIT ?1 OFFSET ?2", [&](sqlite3_stmt* st) {
                sqlite3_bind_int64(st, 1, static_cast<int64_t>(request.rows));
                sqlite3_bind_int64(st, 2, static_cast<int64_t>(request.start));
            }, page, error)) {
            return kServerError;
        }
        for (int64_t doc : page) {
            result.docs.emplace_back();
            if (!tables_.loadDocument(doc, result.docs.back(), error)) return kServerError;
        }
        return kOk;
    }
    DocSet docs;
    if (int rc = matchLocked(request, docs, error)) return rc;
    result.numFound = static_cast<int64_t>(docs.size());
    // If start is past the matches or rows is 0, only numFound is set. With 25 matches, start 20
    // and rows 10, the page below is docs 20..24.
    if (request.start >= docs.size() || request.rows == 0) return kOk;
    if (request.sort.empty()) {
        const size_t end = std::min(docs.size(), request.start + request.rows);
        for (size_t i = request.start; i < end; ++i) {
            result.docs.emplace_back();
            if (!tables_.loadDocument(docs[i], result.docs.back(), error)) return kServerError;
        }
        return kOk;
    }
    // Every match is loaded before sorting, so the cost grows with numFound, not with rows.
    std::vector<IndexDocument> all(docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        if (!tables_.loadDocument(docs[i], all[i], error)) return kServerError;
    }
    std::stable_sort(all.begin(), all.end(),
                     [&](const IndexDocument& a, const IndexDocument& b) { return documentLess(request.sort, a, b); });
    const size_t end = std::min(all.size(), request.start + request.rows);
    for (size_t i = request.start; i < end; ++i) result.docs.push_back(std::move(all[i]));
    return kOk;
}

bool IndexCore::isOpenLocked() const { return !closed_ && (segments_ || tables_.isOpen()); }

int IndexCore::checkOpenLocked(std::string& error) const {
    if (!isOpenLocked()) {
        error = "core " + name_ + " is unloaded";
        return kNotFound;
    }
    return kOk;
}

// Runs the query, then narrows the result by each filter in turn. set_intersection needs both
// DocSets in ascending order. A query that fails to run is reported as kBadRequest.
int IndexCore::matchLocked(const SearchRequest& request, DocSet& docs, std::string& error) {
    QueryExecutor exec(tables_, request.nowMs);
    if (!exec.run(*request.query, docs, error)) return kBadRequest;
    for (const QueryNode* f : request.filters) {
        DocSet r;
        if (!exec.run(*f, r, error)) return kBadRequest;
        DocSet both;
        std::set_intersection(docs.begin(), docs.end(), r.begin(), r.end(), std::back_inserter(both));
        docs.swap(both);
    }
    return kOk;
}

// Streams the field's numeric values and keeps those of matched documents. The binary search
// relies on sorted docs. Values are cut to int64. With `newest` > 0, the callback stops the stream
// after that many hits. An unknown field or no matches gives kOk with nothing added.
int IndexCore::fieldHits(const SearchRequest& request, const std::string& field, std::vector<FieldHit>& out,
                         std::string& error, size_t newest) {
    std::lock_guard<std::mutex> lock(mu_);
    if (int rc = checkOpenLocked(error)) return rc;
    if (segments_) return segments_->fieldHits(request, field, out, error, newest);
    DocSet docs;
    if (int rc = matchLocked(request, docs, error)) return rc;
    const CoreTables::Field* f = tables_.field(field);
    if (docs.empty() || !f) return kOk;
    const bool ok = tables_.numericValues(f->fid, newest > 0, [&](int64_t doc, double value) {
        if (std::binary_search(docs.begin(), docs.end(), doc)) out.push_back({static_cast<int64_t>(value), doc});
        return newest == 0 || out.size() < newest;
    }, error);
    return ok ? kOk : kServerError;
}

// Ids that are not found are skipped, so `out` may be shorter than `docs`. The order follows
// `docs`.
int IndexCore::loadDocuments(const std::vector<int64_t>& docs, std::vector<IndexDocument>& out,
                             std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (int rc = checkOpenLocked(error)) return rc;
    if (segments_) return segments_->loadDocuments(docs, out, error);
    for (int64_t doc : docs) {
        IndexDocument d;
        bool found = false;
        if (!tables_.loadExisting(doc, d, found, error)) return kServerError;
        if (found) out.push_back(std::move(d));
    }
    return kOk;
}

int IndexCore::status(Status& out, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!isOpenLocked()) {
        error = "core " + name_ + " is unloaded";
        return kNotFound;
    }
    out.numDocs = segments_ ? segments_->documentCount() : tables_.countDocuments(error);
    if (out.numDocs < 0) return kServerError;
    const std::string db = databasePath();
    out.lastModifiedMs = 0;
    // The size is the main file plus its WAL, and lastModifiedMs is the later of their
    // modification times.
    out.sizeInBytes = fileSize(db, &out.lastModifiedMs) + fileSize(db + "-wal", &out.lastModifiedMs);
    return kOk;
}

}
