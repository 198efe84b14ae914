/*
 * Keeps a core's documents as immutable segments in the SQLite database and hands readers shared,
 * immutable StoreView snapshots, swapped under viewMu_. Opening loads the listed segments with
 * their deletions, drops table rows the list does not name and fills the contentid filter. A write
 * request gathers its adds and deletions in a Change over the current view; commitChange writes
 * them in one transaction, then publish swaps in the new view. A merge runs in three steps:
 * planMerge picks inputs, runMerge builds the merged segment without the database, and finishMerge
 * carries over deletions made meanwhile, commits and publishes.
 */
#include "SegmentStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "CoreTables.h"
#include "MergePolicy.h"
#include "SegmentMerger.h"
#include "SegmentBuilder.h"
#include "SegmentCodec.h"
#include "SegmentList.h"
#include "SegmentSearcher.h"
#include "SegmentTable.h"

namespace lmindexd::seg {
namespace {

// sqlite3_get_autocommit is zero only inside a transaction, so this is harmless after a BEGIN that
// failed; a failing ROLLBACK is ignored, as the caller already reports the first error.
void rollback(sqlite3* db) {
    std::string ignored;
    if (!sqlite3_get_autocommit(db)) execSql(db, "ROLLBACK", ignored);
}

}  // namespace

uint64_t StoreView::liveCount() const {
    uint64_t n = 0;
    for (const StoreSegment& s : segments) n += s.live.liveCount();
    return n;
}

// ---------------------------------------------------------------- one request's change

struct SegmentStore::Change {
    // A segment built within the request; id and ord stay zero until commitChange numbers it, and
    // stay zero for one whose every document was deleted, which is never written.
    struct Added {
        std::shared_ptr<Segment> segment;
        std::shared_ptr<const ContentIdLookup> ids;
        LiveDocs live;
        int64_t id = 0;
        int64_t ord = 0;
    };

    // Each base segment's deletions are copied so the request can change them without touching the
    // published view; `changed` marks the copies that differ and so must be written.
    Change(std::shared_ptr<const StoreView> from, const ContentIdFilter& committedIds)
        : base(std::move(from)), filter(committedIds) {
        for (const StoreSegment& s : base->segments) live.push_back(s.live);
        changed.assign(live.size(), false);
    }

    // Marks every live copy of a contentid deleted, committed or added by this request.
    bool removeId(const std::string& id, std::string& error) {
        const uint64_t hash = ContentIdLookup::hashOf(id);
        // When the filter rules the hash out, the loop bound is zero and no committed segment is
        // searched; segments added in this request are searched regardless, as the filter holds
        // only ids of the base view.
        const size_t committed = filter.mayContain(hash) ? live.size() : 0;
        int64_t local = -1;
        for (size_t i = 0; i < committed; ++i) {
            if (!base->segments[i].ids->find(id, hash, local, error)) return false;
            // `changed` is set only when remove reports a change.
            if (local >= 0 && live[i].remove(static_cast<uint32_t>(local))) changed[i] = true;
        }
        for (Added& a : added) {
            if (!a.ids->find(id, hash, local, error)) return false;
            // No `changed` flag here: an added segment's deletions are written whole at commit.
            if (local >= 0) a.live.remove(static_cast<uint32_t>(local));
        }
        return true;
    }

    // The documents added so far become a segment of their own.
    bool flush(std::string& error) {
        // With nothing pending no empty segment is made.
        if (builder.size() == 0) return true;
        auto segment = std::make_shared<Segment>();
        if (!builder.build(*segment, error)) return false;
        const uint32_t count = segment->documentCount();
        auto ids = ContentIdLookup::make(segment, error);
        if (!ids) return false;
        // A fresh LiveDocs(count) starts with all documents live; deletions come only from later
        // removeId or deleteMatching calls.
        added.push_back({std::move(segment), std::move(ids), LiveDocs(count)});
        return true;
    }

    bool deleteMatching(const QueryNode& q, int64_t nowMs, std::string& error) {
        // Flushes first so documents added earlier in the request are searched too; each searcher
        // runs without `within`, and `docs` is reused as its output.
        if (!flush(error)) return false;
        std::vector<uint32_t> docs;
        for (size_t i = 0; i < live.size(); ++i) {
            if (!SegmentSearcher(*base->segments[i].segment, nowMs).run(q, docs, error)) return false;
            for (uint32_t d : docs)
                if (live[i].remove(d)) changed[i] = true;
        }
        for (Added& a : added) {
            if (!SegmentSearcher(*a.segment, nowMs).run(q, docs, error)) return false;
            for (uint32_t d : docs) a.live.remove(d);
        }
        return true;
    }

    std::shared_ptr<const StoreView> base;
    const ContentIdFilter& filter;  // holds every contentid of `base`
    std::vector<LiveDocs> live;  // per segment of the base view
    std::vector<bool> changed;
    std::vector<Added> added;
    SegmentBuilder builder;
};

// ---------------------------------------------------------------- opening

bool SegmentStore::removeUnlisted(const std::vector<int64_t>& listed, std::string& error) {
    // Raises nextId_ past every committed id before anything is removed, unlisted ones included,
    // so a later segment never takes an id still in the table even when the removal below fails;
    // all removals share one transaction.
    SegmentTable table(db_);
    std::vector<int64_t> committed;
    if (!table.committed(committed, error)) return false;
    const std::unordered_set<int64_t> keep(listed.begin(), listed.end());
    std::vector<int64_t> unlisted;
    for (int64_t id : committed)
        if (!keep.count(id)) unlisted.push_back(id);
    for (int64_t id : committed) nextId_ = std::max(nextId_, id + 1);
    if (unlisted.empty()) return true;
    if (!execSql(db_, "BEGIN IMMEDIATE", error)) return false;
    for (int64_t id : unlisted) {
        if (!table.remove(id, error)) {
            rollback(db_);
            return false;
        }
    }
    if (!execSql(db_, "COMMIT", error)) {
        rollback(db_);
        return false;
    }
    return true;
}

// A list row without stored deletions leaves the segment fully live. Errors name the segment id.
// The view is published only after the filter is filled, so a failure leaves the previous view in
// place.
bool SegmentStore::loadListed(std::string& error) {
    SegmentList list(db_);
    std::vector<SegmentListRow> rows;
    if (!list.load(rows, error)) return false;
    std::vector<int64_t> ids;
    for (const SegmentListRow& r : rows) ids.push_back(r.id);
    if (!removeUnlisted(ids, error)) return false;
    auto view = std::make_shared<StoreView>();
    SegmentTable table(db_);
    for (const SegmentListRow& r : rows) {
        auto segment = std::make_shared<Segment>();
        if (!table.load(r.id, *segment, error)) {
            error = "segment " + std::to_string(r.id) + " of the core cannot be read: " + error;
            return false;
        }
        LiveDocs live(segment->documentCount());
        if (r.live && !LiveDocs::decode(*r.live, segment->documentCount(), live, error)) {
            error = "the deletions of segment " + std::to_string(r.id) + " cannot be read: " + error;
            return false;
        }
        auto ids = ContentIdLookup::make(segment, error);
        if (!ids) return false;
        // Release happens after the lookup is built, which may read the contentids.
        releaseToFile(*segment, r.id);
        view->segments.push_back({r.id, r.ord, std::move(segment), std::move(ids), std::move(live)});
        nextId_ = std::max(nextId_, r.id + 1);
        nextOrd_ = std::max(nextOrd_, r.ord + 1);
    }
    std::vector<const Segment*> segments;
    for (const StoreSegment& s : view->segments) segments.push_back(s.segment.get());
    if (!fillFilter(segments, filter_, error)) return false;
    std::lock_guard<std::mutex> lock(viewMu_);
    view_ = std::move(view);
    return true;
}

// Capacity is twice the documents, deleted ones included, and at least 4096: 3000 documents give
// max(6000, 4096) = 6000.
bool SegmentStore::fillFilter(const std::vector<const Segment*>& segments, ContentIdFilter& filter,
                              std::string& error) {
    constexpr uint64_t kLeastCapacity = 4096;
    uint64_t ids = 0;
    for (const Segment* s : segments) ids += s->documentCount();
    filter.reset(std::max(2 * ids, kLeastCapacity));
    for (const Segment* s : segments)
        if (!addToFilter(*s, filter, error)) return false;
    return true;
}

bool SegmentStore::addToFilter(const Segment& segment, ContentIdFilter& filter, std::string& error) {
    const ContentIdList& list = segment.contentIds();
    ContentIdList::Reader r(list);
    // Each contentid is read by seeking the reader to its index; the first read failure stops the
    // fill with its reason.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!r.seek(i, error)) return false;
        filter.add(ContentIdLookup::hashOf(r.id()));
    }
    return true;
}

bool SegmentStore::open(std::string& error) {
    if (!SegmentTable(db_).open(error) || !SegmentList(db_).open(error)) return false;
    // Only a database with a file name gets a reader; otherwise releaseToFile does nothing and
    // segments keep their data in memory.
    const char* file = sqlite3_db_filename(db_, "main");
    if (file && *file) {
        reader_ = std::make_shared<SegmentFileReader>();
        if (!reader_->open(file, error)) return false;
    }
    return loadListed(error);
}

// Hands the segment's stored blocks, terms, postings and contentids over to sources that read them
// from the file by segment id, so the id must already be the one the table holds.
void SegmentStore::releaseToFile(Segment& segment, int64_t id) const {
    if (!reader_) return;
    segment.releaseStored(reader_->source(id));
    segment.releaseTerms(reader_->chunkSource(id, SegmentBlobKind::Terms),
                         reader_->chunkSource(id, SegmentBlobKind::Postings));
    segment.releaseContentIds(reader_->chunkSource(id, SegmentBlobKind::ContentIds));
}

// Removes the rows of retired segments no snapshot still holds (the weak pointer has expired); it
// runs inside the caller's transaction, so retired_ is trimmed by forgetRetired only after the
// commit succeeds.
bool SegmentStore::removeReleasedRetired(std::vector<int64_t>& removed, std::string& error) {
    SegmentTable table(db_);
    for (const Retired& r : retired_) {
        if (!r.segment.expired()) continue;
        if (!table.remove(r.id, error)) return false;
        removed.push_back(r.id);
    }
    return true;
}

void SegmentStore::forgetRetired(const std::vector<int64_t>& removed) {
    const std::unordered_set<int64_t> gone(removed.begin(), removed.end());
    std::erase_if(retired_, [&](const Retired& r) { return gone.count(r.id) > 0; });
}

// The lock guards only the pointer; the snapshot returned stays valid however long the caller
// holds it.
std::shared_ptr<const StoreView> SegmentStore::view() const {
    std::lock_guard<std::mutex> lock(viewMu_);
    return view_;
}

// ---------------------------------------------------------------- writing

bool SegmentStore::apply(std::vector<UpdateCommand>& commands, const std::vector<const QueryNode*>& deleteQueries,
                         int64_t nowMs, std::string& error) {
    // The change starts from one snapshot; the filter it is given matches that snapshot, as
    // filter_ is replaced only in publish.
    Change change(view(), filter_);
    size_t queryIndex = 0;
    bool any = false;
    for (UpdateCommand& c : commands) {
        switch (c.type) {
        case UpdateCommand::Type::Add: {
            const std::string* id = c.doc.value(kUniqueKeyField);
            if (!id) {
                error = std::string("document has no ") + kUniqueKeyField;
                return false;
            }
            // removeId runs before the add, so the new document replaces every earlier copy in the
            // base view and in segments flushed earlier in this request.
            if (!change.removeId(*id, error) || !change.builder.add(std::move(c.doc), error)) return false;
            any = true;
            break;
        }
        case UpdateCommand::Type::DeleteById:
            // A copy added earlier in this request is deleted like a committed one.
            if (change.builder.contains(c.text) && !change.flush(error)) return false;
            if (!change.removeId(c.text, error)) return false;
            any = true;
            break;
        case UpdateCommand::Type::DeleteByQuery:
            // Parsed queries are consumed in order, one per delete by query; a missing one fails
            // the whole request before anything is written.
            if (queryIndex >= deleteQueries.size() || !deleteQueries[queryIndex]) {
                error = "a delete by query without its parsed query";
                return false;
            }
            if (!change.deleteMatching(*deleteQueries[queryIndex++], nowMs, error)) return false;
            any = true;
            break;
        case UpdateCommand::Type::Commit:
        // Commit and Optimize change nothing here.
        case UpdateCommand::Type::Optimize: break;
        }
    }
    // A request with no add or delete writes and publishes nothing.
    if (!any) return true;
    if (!change.flush(error)) return false;
    // A filter that would fill beyond what it was sized for is made again, larger, from the ids of
    // the segments the request leaves; before the commit, as it reads them and may fail.
    uint64_t addedIds = 0;
    for (const Change::Added& a : change.added)
        if (a.live.liveCount() > 0) addedIds += a.segment->documentCount();
    std::optional<ContentIdFilter> grown;
    // For example a filter of capacity 6000 holding 5500 ids, with 600 surviving added documents,
    // gives 6100 > 6000 and is made again from the segments that keep a live document.
    if (filter_.count() + addedIds > filter_.capacity()) {
        std::vector<const Segment*> kept;
        for (size_t i = 0; i < change.live.size(); ++i)
            if (change.live[i].liveCount() > 0) kept.push_back(change.base->segments[i].segment.get());
        for (const Change::Added& a : change.added)
            if (a.live.liveCount() > 0) kept.push_back(a.segment.get());
        if (!fillFilter(kept, grown.emplace(), error)) return false;
    }
    // When the commit fails, filter_ and the view stay as they were and `grown` is discarded.
    if (!commitChange(change, error)) return false;
    publish(change, grown);
    return true;
}

bool SegmentStore::commitChange(Change& change, std::string& error) {
    SegmentTable table(db_);
    SegmentList list(db_);
    // Ids and ords advance on local copies, stored back only after COMMIT, so a rolled-back
    // request consumes none.
    int64_t nextId = nextId_, nextOrd = nextOrd_;
    if (!execSql(db_, "BEGIN IMMEDIATE", error)) return false;
    std::vector<int64_t> removed;
    bool ok = removeReleasedRetired(removed, error);
    for (size_t i = 0; ok && i < change.live.size(); ++i) {
        if (!change.changed[i]) continue;
        const int64_t id = change.base->segments[i].id;
        // A base segment left with no live document leaves the list; its table row stays until a
        // later transaction finds it released.
        if (change.live[i].liveCount() == 0)
            ok = list.remove(id, error);
        else
            ok = list.setLive(id, change.live[i].encode(), error);
    }
    for (Change::Added& a : change.added) {
        if (!ok) break;
        if (a.live.liveCount() == 0) continue;  // everything it held was deleted in the same request
        a.id = nextId++;
        a.ord = nextOrd++;
        // Deletions are written only when the new segment has some.
        ok = table.write(a.id, SegmentCodec::write(*a.segment), error) && list.add(a.id, a.ord, error) &&
             (a.live.deletedCount() == 0 || list.setLive(a.id, a.live.encode(), error));
    }
    if (!ok || !execSql(db_, "COMMIT", error)) {
        rollback(db_);
        return false;
    }
    nextId_ = nextId;
    nextOrd_ = nextOrd;
    forgetRetired(removed);
    // Emptied base segments are retired only now, after the commit, holding a weak reference to
    // their segment.
    for (size_t i = 0; i < change.live.size(); ++i)
        if (change.changed[i] && change.live[i].liveCount() == 0)
            retired_.push_back({change.base->segments[i].id, change.base->segments[i].segment});
    return true;
}

// Consumes the change: surviving base segments keep their order and deletions move into the new
// view, and surviving added segments follow, in the order their ords were given.
void SegmentStore::publish(Change& change, std::optional<ContentIdFilter>& grown) {
    auto view = std::make_shared<StoreView>();
    for (size_t i = 0; i < change.live.size(); ++i) {
        if (change.live[i].liveCount() == 0) continue;
        const StoreSegment& s = change.base->segments[i];
        view->segments.push_back({s.id, s.ord, s.segment, s.ids, std::move(change.live[i])});
    }
    // The new ids join the filter (they are still held: this cannot fail), unless it was made
    // again with them.
    std::string ignored;
    if (grown) filter_ = std::move(*grown);
    for (Change::Added& a : change.added) {
        if (a.live.liveCount() == 0) continue;
        // The error is ignored, as the comment above explains.
        if (!grown) addToFilter(*a.segment, filter_, ignored);
        releaseToFile(*a.segment, a.id);
        view->segments.push_back({a.id, a.ord, std::move(a.segment), std::move(a.ids), std::move(a.live)});
    }
    std::lock_guard<std::mutex> lock(viewMu_);
    view_ = std::move(view);
}

// ---------------------------------------------------------------- merging

bool SegmentStore::planMerge(MergeJob& job) const {
    const auto current = view();
    std::vector<uint64_t> live;
    for (const StoreSegment& s : current->segments) live.push_back(s.live.liveCount());
    // pickMerge sees the live counts in view order and returns a run of consecutive segments, or a
    // count of zero when nothing should merge.
    const MergeChoice choice = pickMerge(live);
    if (choice.count == 0) return false;
    job = MergeJob{};
    // The job keeps copies of the snapshot's entries, shared segments and deletions as planned, so
    // later requests do not change what is merged.
    job.inputs.assign(current->segments.begin() + static_cast<std::ptrdiff_t>(choice.first),
                      current->segments.begin() + static_cast<std::ptrdiff_t>(choice.first + choice.count));
    return true;
}

// Works only on the job's copies, without the database or a lock; `stop` may end it early. docMap
// records, per input and document, the merged document or kDropped.
bool SegmentStore::runMerge(MergeJob& job, std::string& error, const std::atomic<bool>* stop) {
    std::vector<MergeInput> inputs;
    for (const StoreSegment& s : job.inputs) inputs.push_back({s.segment.get(), &s.live});
    if (!SegmentMerger::merge(inputs, job.merged, error, &job.docMap, stop)) return false;
    if (job.merged.documentCount() > 0) job.blobs = SegmentCodec::write(job.merged);
    return true;
}

bool SegmentStore::finishMerge(MergeJob& job, std::string& error) {
    const auto current = view();
    // Starts fully live, then loses each document live when planned but deleted since: for input
    // i, document 5 deleted after planning removes docMap[i][5] unless it is kDropped; an input no
    // longer in the view loses all its planned-live documents.
    LiveDocs live(job.merged.documentCount());
    // What requests deleted while the merge ran: live when planned, deleted now (or gone with a
    // segment that lost its last document).
    for (size_t i = 0; i < job.inputs.size(); ++i) {
        const StoreSegment& planned = job.inputs[i];
        const StoreSegment* now = nullptr;
        for (const StoreSegment& s : current->segments)
            if (s.id == planned.id) now = &s;
        for (uint32_t d = 0; d < planned.segment->documentCount(); ++d) {
            if (!planned.live.isLive(d) || (now && now->live.isLive(d))) continue;
            const uint32_t merged = job.docMap[i][d];
            if (merged != SegmentMerger::kDropped) live.remove(merged);
        }
    }
    SegmentTable table(db_);
    SegmentList list(db_);
    // The id is taken now but nextId_ advances only after the commit, and only when the merged
    // segment is kept.
    const int64_t id = nextId_;
    const bool keep = live.liveCount() > 0;
    std::shared_ptr<Segment> merged;
    std::shared_ptr<const ContentIdLookup> ids;
    if (keep) {
        merged = std::make_shared<Segment>(std::move(job.merged));
        if (!(ids = ContentIdLookup::make(merged, error))) return false;
    }
    if (!execSql(db_, "BEGIN IMMEDIATE", error)) return false;
    std::vector<int64_t> removed;
    bool ok = removeReleasedRetired(removed, error) &&
              (!keep || (table.write(id, job.blobs, error) && list.add(id, job.inputs.front().ord, error) &&
                         (live.deletedCount() == 0 || list.setLive(id, live.encode(), error))));
    for (size_t i = 0; ok && i < job.inputs.size(); ++i) ok = list.remove(job.inputs[i].id, error);
    if (!ok || !execSql(db_, "COMMIT", error)) {
        rollback(db_);
        return false;
    }
    forgetRetired(removed);
    // Every input is retired, whether or not a merged segment replaces them.
    for (const StoreSegment& s : job.inputs) retired_.push_back({s.id, s.segment});
    if (keep) {
        ++nextId_;
        releaseToFile(*merged, id);
    }
    job.blobs.clear();
    // `merged` is null when no document survived; publishMerge then only drops the inputs.
    publishMerge(job, std::move(merged), std::move(ids), std::move(live), id);
    return true;
}

void SegmentStore::publishMerge(const MergeJob& job, std::shared_ptr<const Segment> merged,
                                std::shared_ptr<const ContentIdLookup> ids, LiveDocs live, int64_t id) {
    // Rebuilds from the current view, not the planned one, so segments published while the merge
    // ran are kept.
    const auto current = view();
    std::unordered_set<int64_t> inputs;
    for (const StoreSegment& s : job.inputs) inputs.insert(s.id);
    auto next = std::make_shared<StoreView>();
    for (const StoreSegment& s : current->segments)
        if (!inputs.count(s.id)) next->segments.push_back(s);
    if (merged) {
        // The merged segment takes the place of the first input: the order of the segments says
        // which copy of a contentid is the later one.
        const int64_t ord = job.inputs.front().ord;
        // lower_bound needs the view ordered by ord, and the insertion keeps that order.
        auto at = std::lower_bound(next->segments.begin(), next->segments.end(), ord,
                                   [](const StoreSegment& s, int64_t o) { return s.ord < o; });
        next->segments.insert(at, StoreSegment{id, ord, std::move(merged), std::move(ids), std::move(live)});
    }
    std::lock_guard<std::mutex> lock(viewMu_);
    view_ = std::move(next);
}

}
