/*
 * Implements SegmentCore on a SQLite connection and a SegmentStore. Opening sets up the
 * connection, converts an older layout, creates the store and starts a merge thread. Writes go
 * through the store under `writeMu_` and then set `mergeDue_` under `mergeMu_` to wake that
 * thread. Searches take an immutable view from the store and match it into per-segment documents.
 * They then page in document order, page by a numeric column, or load and sort every match.
 * `close` stops the merger before releasing the store and the connection, so the merger never uses
 * a released store.
 */
#include "SegmentCore.h"

#include <sqlite3.h>

#include <algorithm>

#include "CoreConversion.h"
#include "CoreTables.h"
#include "SegmentList.h"
#include "SegmentTable.h"
#include "ViewSearch.h"
#include "platform/log/EvLMDebug.h"

namespace lmindexd::seg {
namespace {

// A sort the columns answer: one numeric or date field whose values are always numbers (the
// fixed names that also take other text sort those by their text, which only stored documents
// hold).
bool columnSort(const std::vector<SortKey>& sort) {
    // Sorts with more than one key always go through stored documents.
    if (sort.size() != 1) return false;
    const FieldType t = fieldTypeFor(sort[0].field);
    // A numeric kind alone is not enough: a field whose type is not strict can hold text values,
    // so it falls to the stored-document sort.
    return t.strictType && (t.kind == FieldKind::Long || t.kind == FieldKind::Double || t.kind == FieldKind::Date);
}

// A linear scan over the view's segments; null when the view has no segment of that id, and `load`
// then skips the number.
const StoreSegment* segmentOf(const StoreView& view, int64_t doc) {
    const int64_t id = segmentIdOf(doc);
    for (const StoreSegment& s : view.segments)
        if (s.id == id) return &s;
    return nullptr;
}

// The documents of these numbers in this order; a number no longer live is left out.
bool load(const StoreView& view, const std::vector<int64_t>& docs, std::vector<IndexDocument>& out,
          std::string& error) {
    // A failed load stops with the error; documents already appended stay in `out`.
    for (int64_t doc : docs) {
        const StoreSegment* s = segmentOf(view, doc);
        if (!s || !s->live.isLive(localOf(doc))) continue;
        IndexDocument d;
        if (!s->segment->loadDocument(localOf(doc), d, error)) return false;
        out.push_back(std::move(d));
    }
    return true;
}

// A value without its fraction; out-of-range values stop at the ends of the range, not a number
// is 0.
int64_t truncated(double v) {
    // `v == v` is false only for NaN.
    if (!(v == v)) return 0;
    // 9223372036854775807.0 rounds to 2^63 as a double, so `>=` catches every value the cast would
    // overflow; -2^63 is exact and equals INT64_MIN.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Every match in document order, for sorts only stored values can decide.
std::vector<int64_t> allInOrder(const StoreView& view, const std::vector<SegmentMatches>& matches) {
    // Every match is one page starting at 0.
    return pageInOrder(view, matches, 0, static_cast<size_t>(countMatches(matches)));
}

}  // namespace

SegmentCore::~SegmentCore() { close(); }

// Returns kOk at once when no conversion is needed; otherwise converts from the old tables through
// a SegmentTable on their handle.
int SegmentCore::convertOlderLayout(const std::string& path, std::string& error) {
    bool needed = false;
    if (!CoreConversion::needed(db_, needed, error)) return kServerError;
    if (!needed) return kOk;
    CoreTables old;
    if (!old.open(path, error)) return kServerError;
    SegmentTable table(old.handle());
    std::vector<int64_t> ids;
    if (!table.open(error) || !table.committed(ids, error)) return kServerError;
    // New segment ids continue after the last committed one: ids ending in 7 start at 8, and no
    // ids start at 1.
    int64_t nextId = ids.empty() ? 1 : ids.back() + 1;
    bool done = false;
    if (!CoreConversion().run(old, table, nextId, done, error)) return kServerError;
    return kOk;
}

int SegmentCore::open(const std::string& path, std::string& error) {
    close();
    // NOMUTEX means SQLite itself does not serialize use of this connection.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // The failed open may still leave a handle, which `close` releases.
        error = sqliteError(db_, "cannot open " + path);
        close();
        return kServerError;
    }
    // Waits up to 5000 ms for a lock held by another connection before failing with busy.
    sqlite3_busy_timeout(db_, 5000);
    // As the tables' connection: a committed request survives the death of the process.
    if (!execSql(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=FILE;", error)) {
        close();
        return kServerError;
    }
    // Any nonzero status is a failure.
    if (int rc = convertOlderLayout(path, error)) {
        error = "core file " + path + " cannot be converted: " + error;
        close();
        return rc;
    }
    store_ = std::make_unique<SegmentStore>(db_);
    if (!store_->open(error)) {
        close();
        return kServerError;
    }
    // Resets the flags, since an earlier `close` left them set.
    stopping_ = false;
    stopMerge_ = false;
    mergeDue_ = true;  // a core may open with segments a stopped merge left unmerged
    // The thread starts only after the store exists, so the merger never sees a null store.
    merger_ = std::thread([this] { mergeLoop(); });
    return kOk;
}

void SegmentCore::stopMerging() {
    {
        std::lock_guard<std::mutex> lock(mergeMu_);
        // Setting the flag under `mergeMu_` means a merger about to wait cannot miss it; the
        // atomic `stopMerge_` reaches a merge already running without the lock.
        stopping_ = true;
    }
    stopMerge_ = true;
    mergeWake_.notify_all();
    // With no thread running, `joinable` is false, so `close` may call this more than once.
    if (merger_.joinable()) merger_.join();
}

void SegmentCore::mergeLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mergeMu_);
            mergeWake_.wait(lock, [this] { return mergeDue_ || stopping_; });
            if (stopping_) return;
            // Cleared before merging, so a write made during the merge sets it again and brings
            // another round.
            mergeDue_ = false;
        }
        // Keeps merging while plans are found, checking for a stop between merges.
        while (mergeOnce()) {
            std::lock_guard<std::mutex> lock(mergeMu_);
            if (stopping_) return;
        }
    }
}

bool SegmentCore::mergeOnce() {
    MergeJob job;
    {
        std::lock_guard<std::mutex> lock(writeMu_);
        // The plan and the commit take the write lock; `runMerge` runs without it, so requests go
        // on meanwhile.
        if (!store_->planMerge(job)) return false;
    }
    std::string error;
    const bool merged = SegmentStore::runMerge(job, error, &stopMerge_);
    std::lock_guard<std::mutex> lock(writeMu_);
    if (!merged || !store_->finishMerge(job, error)) {
        // A merge cut short by a stop also fails, so failures are logged only when no stop was
        // asked for.
        if (!stopMerge_) EvLMDebug().Error("SegmentCore::mergeOnce", "merge failed: %s", error.c_str());
        return false;
    }
    return true;
}

void SegmentCore::close() {
    // The merger must be stopped before the store it uses is reset.
    stopMerging();
    std::lock_guard<std::mutex> lock(writeMu_);
    store_.reset();
    if (db_) {
        std::string ignored;
        // Folds the write-ahead log into the main file and truncates it before closing.
        execSql(db_, "PRAGMA wal_checkpoint(TRUNCATE)", ignored);
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

int SegmentCore::apply(std::vector<UpdateCommand>& commands, const std::vector<const QueryNode*>& deleteQueries,
                       int64_t nowMs, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(writeMu_);
        if (!store_->apply(commands, deleteQueries, nowMs, error)) return kServerError;
    }
    {
        std::lock_guard<std::mutex> lock(mergeMu_);
        // Set only after a successful write.
        mergeDue_ = true;
    }
    mergeWake_.notify_one();
    return kOk;
}

int SegmentCore::optimize(std::string& error) {
    std::lock_guard<std::mutex> lock(writeMu_);
    // VACUUM rebuilds the file; the checkpoint then empties the log VACUUM wrote into.
    return execSql(db_, "VACUUM", error) && execSql(db_, "PRAGMA wal_checkpoint(TRUNCATE)", error) ? kOk
                                                                                                     : kServerError;
}

int SegmentCore::search(const SearchRequest& request, SearchResult& result, std::string& error) {
    result = SearchResult{};
    const auto view = store_->view();
    std::vector<SegmentMatches> matches;
    if (!matchView(*view, *request.query, request.filters, request.nowMs, matches, error)) return kBadRequest;
    result.numFound = static_cast<int64_t>(countMatches(matches));
    // A start at or past the match count, or zero rows, returns only numFound.
    if (request.start >= static_cast<size_t>(result.numFound) || request.rows == 0) return kOk;
    std::vector<int64_t> page;
    if (request.sort.empty()) {
        page = pageInOrder(*view, matches, request.start, request.rows);
    } else if (columnSort(request.sort)) {
        const SortKey& key = request.sort[0];
        // Fetches the first start + rows in field order, then drops the first `start`: start 20
        // and rows 10 fetch 30 and keep the last 10; `min` covers fewer than `start` coming back.
        if (!pageInFieldOrder(*view, matches, key.field, key.descending, request.start + request.rows, page, error))
            return kServerError;
        page.erase(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(std::min(request.start, page.size())));
    } else {
        // Loads every match and stable-sorts it, so ties keep document order; the cost grows with
        // all matches, not with the page.
        std::vector<IndexDocument> all;
        if (!load(*view, allInOrder(*view, matches), all, error)) return kServerError;
        std::stable_sort(all.begin(), all.end(), [&](const IndexDocument& a, const IndexDocument& b) {
            return documentLess(request.sort, a, b);
        });
        const size_t end = std::min(all.size(), request.start + request.rows);
        for (size_t i = request.start; i < end; ++i) result.docs.push_back(std::move(all[i]));
        return kOk;
    }
    return load(*view, page, result.docs, error) ? kOk : kServerError;
}

int SegmentCore::fieldHits(const SearchRequest& request, const std::string& field, std::vector<FieldHit>& out,
                           std::string& error, size_t newest) {
    const auto view = store_->view();
    std::vector<SegmentMatches> matches;
    if (!matchView(*view, *request.query, request.filters, request.nowMs, matches, error)) return kBadRequest;
    // Ascending by value, equal values in document order; the newest are the same order read
    // from its end, as an index read backwards gives them. Values compare before their fractions
    // are dropped, and a long double holds every integer of a column exactly.
    struct Keyed {
        long double key;
        FieldHit hit;
    };
    std::vector<Keyed> hits;
    for (const SegmentMatches& m : matches) {
        const StoreSegment& s = view->segments[m.segment];
        const NumericColumn* column = s.segment->column(field);
        if (!column) continue;
        for (uint32_t local : m.docs) {
            const int64_t doc = docNumber(s.id, local);
            if (column->type() == NumericColumn::Type::Long) {
                for (int64_t v : column->longs(local)) hits.push_back({static_cast<long double>(v), {v, doc}});
            } else {
                // Keyed by the full double, so values equal once truncated still order by their
                // fractions.
                for (double v : column->doubles(local)) hits.push_back({v, {truncated(v), doc}});
            }
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    // With `newest` 0, every hit is returned in ascending order; otherwise the last `newest` are
    // returned from the end: keys 1, 2, 3 with newest 2 give 3, then 2.
    const size_t count = newest == 0 ? hits.size() : std::min(newest, hits.size());
    for (size_t n = 0; n < count; ++n) out.push_back(newest == 0 ? hits[n].hit : hits[hits.size() - 1 - n].hit);
    return kOk;
}

int SegmentCore::loadDocuments(const std::vector<int64_t>& docs, std::vector<IndexDocument>& out,
                               std::string& error) {
    return load(*store_->view(), docs, out, error) ? kOk : kServerError;
}

int64_t SegmentCore::documentCount() const { return static_cast<int64_t>(store_->view()->liveCount()); }


}
