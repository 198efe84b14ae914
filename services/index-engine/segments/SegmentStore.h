#pragma once
// The documents of one core as segments: what is committed, how an update request changes it,
// and the views searches read.
//
// Writing: `apply` takes one update request's adds and deletes in order. The documents added
// become one new segment (more when a delete by query comes between adds, since the query must
// see them); a delete, or a later copy of a contentid, marks the old copy deleted in its
// segment's LiveDocs. All of it is written in one SQLite transaction that commits before `apply`
// returns: new segments with their rows in the segment list, changed deletions, and segments left
// without a live document removed. Only then does the new view replace the old, so a search never
// sees what a kill could still take back, and a request that fails changes nothing.
//
// Reading: `view()` gives the committed state as an immutable value. A search holds its view as
// long as it needs it: later requests publish new views and never change one handed out, and the
// segments a view names stay readable while any view holds them. A committed segment of a core
// file does not hold its stored documents, terms, postings or contentids: it reads them from the
// file (SegmentFileReader.h). So a segment that leaves the list (merged, or left without a live
// document) keeps its rows until nothing holds it; the next write removes them, and an open
// removes what a stopped process left.
//
// Document numbers outside the store (`docNumber`): the segment's id in the high 32 bits and the
// local number in the low ones. A number stays valid while its segment is part of the core; a
// merge gives its documents new numbers, as a new copy of a document gets a new number.
//
// Merging takes three steps, so that the long one holds no lock: `planMerge` picks a run of
// consecutive segments (MergePolicy.h) and takes them as they are; `runMerge` merges those inputs
// on any thread while requests go on; `finishMerge` marks in the merged segment what requests
// deleted meanwhile, then writes it in the run's place and removes the inputs in one transaction.
// One merge at a time per store.
//
// Threads: `open`, `apply`, `planMerge` and `finishMerge` under the owner's write lock (the
// connection is borrowed and not thread-safe); `runMerge` on any thread without it; `view` from
// any thread at any time. Errors are SQLite failures, a
// listed segment that is missing or damaged, and a query that cannot be evaluated, each with a
// reason.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "ContentIdFilter.h"
#include "ContentIdLookup.h"
#include "LiveDocs.h"
#include "SegmentFileReader.h"
#include "Segment.h"
#include "SegmentCodec.h"
#include "SolrQuery.h"
#include "UpdateRequest.h"

struct sqlite3;

namespace lmindexd::seg {

struct StoreSegment {
    int64_t id = 0;
    int64_t ord = 0;
    std::shared_ptr<const Segment> segment;
    std::shared_ptr<const ContentIdLookup> ids;  // over `segment`
    LiveDocs live;
};

// The segments of a committed state, in document order.
struct StoreView {
    std::vector<StoreSegment> segments;
    uint64_t liveCount() const;
};

constexpr int64_t docNumber(int64_t segmentId, uint32_t local) {
    return static_cast<int64_t>((static_cast<uint64_t>(segmentId) << 32) | local);
}
constexpr int64_t segmentIdOf(int64_t doc) { return static_cast<int64_t>(static_cast<uint64_t>(doc) >> 32); }
constexpr uint32_t localOf(int64_t doc) { return static_cast<uint32_t>(static_cast<uint64_t>(doc) & 0xFFFFFFFFu); }

// One merge from plan to finish.
struct MergeJob {
    std::vector<StoreSegment> inputs;  // as they were when planned
    Segment merged;
    std::vector<std::vector<uint32_t>> docMap;
    std::vector<SegmentBlob> blobs;
};

class SegmentStore {
public:
    explicit SegmentStore(sqlite3* db) : db_(db), view_(std::make_shared<StoreView>()) {}

    // Creates the tables when missing, removes segments no list row names (a merge stopped before
    // its swap) and loads every listed segment with its deletions.
    bool open(std::string& error);

    std::shared_ptr<const StoreView> view() const;

    // `deleteQueries` are the parsed queries of the request's delete-by-query commands, in order;
    // the documents of added commands are moved from. Commit and optimize commands are ignored.
    bool apply(std::vector<UpdateCommand>& commands, const std::vector<const QueryNode*>& deleteQueries,
               int64_t nowMs, std::string& error);

    // False when no merge is due.
    bool planMerge(MergeJob& job) const;
    // `stop`, when set, ends it early with a failure.
    static bool runMerge(MergeJob& job, std::string& error, const std::atomic<bool>* stop = nullptr);
    bool finishMerge(MergeJob& job, std::string& error);

private:
    struct Change;  // what one request builds before it commits

    // A segment that left the list; its rows go once nothing holds it.
    struct Retired {
        int64_t id;
        std::weak_ptr<const Segment> segment;
    };

    bool loadListed(std::string& error);
    // Inside the caller's transaction: removes the rows of retired segments nothing holds any
    // more and names them in `removed`, to be forgotten once the transaction commits.
    bool removeReleasedRetired(std::vector<int64_t>& removed, std::string& error);
    void forgetRetired(const std::vector<int64_t>& removed);
    // A committed segment reads its stored documents, terms, postings and contentids from the file
    // from now on.
    void releaseToFile(Segment& segment, int64_t id) const;
    bool removeUnlisted(const std::vector<int64_t>& listed, std::string& error);
    bool commitChange(Change& change, std::string& error);
    // `grown`, when set, replaces the filter: it holds the ids of every segment the view keeps.
    void publish(Change& change, std::optional<ContentIdFilter>& grown);
    // Makes `filter` hold every contentid of the segments, with room to grow.
    static bool fillFilter(const std::vector<const Segment*>& segments, ContentIdFilter& filter, std::string& error);
    static bool addToFilter(const Segment& segment, ContentIdFilter& filter, std::string& error);
    void publishMerge(const MergeJob& job, std::shared_ptr<const Segment> merged,
                      std::shared_ptr<const ContentIdLookup> ids, LiveDocs live, int64_t id);

    sqlite3* db_;
    std::shared_ptr<SegmentFileReader> reader_;  // null for a database without a file
    std::vector<Retired> retired_;               // under the owner's write lock
    // Every contentid of the listed segments (and of some that left): a new id skips the
    // segments' lookups. Under the owner's write lock, like everything that changes the view.
    ContentIdFilter filter_;
    mutable std::mutex viewMu_;
    std::shared_ptr<const StoreView> view_;
    int64_t nextId_ = 1;
    int64_t nextOrd_ = 1;
};

}
