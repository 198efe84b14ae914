#pragma once
// A core kept as segments (SegmentStore.h): the storage behind IndexCore when lm-indexd runs with
// `--storage segments`. It answers IndexCore's operations with the same results the tables give:
// documents in the order they were added, sorts with missing values last and ties in that order,
// a field's values as hits.
//
// Opening converts a core file of the older layout once (CoreConversion.h) before anything else.
//
// Segments are merged by a thread of the core's own, woken after each request that wrote: the
// merging itself runs without a lock while requests go on, its plan and its commit under the
// lock that also orders the requests' writes (SegmentStore.h). `close` stops a merge under way at
// its next block or field; the inputs stay as they were.
//
// Threads: every call is made under IndexCore's lock; searches read an immutable view and would
// not need it. The connection is owned and opened in `open`. Errors are the IndexCore statuses
// with a reason: 400 for a query that cannot be evaluated, 500 for storage failures.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "IndexCore.h"
#include "SegmentStore.h"

struct sqlite3;

namespace lmindexd::seg {

class SegmentCore {
public:
    SegmentCore() = default;
    ~SegmentCore();
    SegmentCore(const SegmentCore&) = delete;
    SegmentCore& operator=(const SegmentCore&) = delete;

    int open(const std::string& path, std::string& error);
    void close();

    // The request's commands, already checked by IndexCore; `deleteQueries` parsed in order.
    int apply(std::vector<UpdateCommand>& commands, const std::vector<const QueryNode*>& deleteQueries,
              int64_t nowMs, std::string& error);
    int optimize(std::string& error);
    int search(const SearchRequest& request, SearchResult& result, std::string& error);
    int fieldHits(const SearchRequest& request, const std::string& field, std::vector<FieldHit>& out,
                  std::string& error, size_t newest);
    int loadDocuments(const std::vector<int64_t>& docs, std::vector<IndexDocument>& out, std::string& error);
    int64_t documentCount() const;

private:
    int convertOlderLayout(const std::string& path, std::string& error);
    void mergeLoop();
    // One merge when one is due; false when none was or it failed (a failure is logged; the
    // inputs stay as they were and the next request tries again).
    bool mergeOnce();
    void stopMerging();

    sqlite3* db_ = nullptr;
    std::unique_ptr<SegmentStore> store_;
    mutable std::mutex writeMu_;  // the connection and the store's writes
    std::mutex mergeMu_;
    std::condition_variable mergeWake_;
    bool mergeDue_ = false;
    bool stopping_ = false;
    std::atomic<bool> stopMerge_{false};
    std::thread merger_;
};

}
