#pragma once
// Merges consecutive segments of a core into one, keeping exactly their live documents.
//
// The inputs come oldest first, each with its LiveDocs. The merged segment numbers the documents
// it keeps in input order, then local order, and holds exactly what SegmentBuilder would build
// from those documents added in that order: the same field table, dictionaries, columns, stored
// blocks and contentids. A contentid live in two inputs keeps only the copy of the later input,
// as a later batch's copy replaces an earlier one.
//
// It streams rather than re-indexing: the term dictionaries of the inputs are walked in merged
// term order and their postings renumbered through an old->new document map, columns are copied
// through the same map, and each input's stored block is decompressed once and its documents
// re-encoded with the merged field numbers.
//
// Inputs are read only and never changed, so queries may keep reading them during a merge, from
// any thread. The merged segment is new and belongs to the caller. One merge uses one thread and
// no shared state, so merges of different cores may run at once. Errors, with a reason: a stored
// block, stored document or postings list that cannot be read back, a LiveDocs whose size is not
// its segment's, a document without a contentid, inputs that disagree about a field's column
// type, more than 2^32-1 documents in all.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "LiveDocs.h"
#include "Segment.h"

namespace lmindexd::seg {

struct MergeInput {
    const Segment* segment = nullptr;
    const LiveDocs* live = nullptr;  // null: every document is live
};

class SegmentMerger {
public:
    // A document of an input that the merged segment does not keep (deleted or replaced).
    static constexpr uint32_t kDropped = UINT32_MAX;

    // `docMap`, when given, receives per input the merged number of each of its documents, or
    // kDropped: deletions made in the inputs while the merge ran can be carried over with it.
    // `stop`, when given and set, ends the merge early with a failure (a core closing does not
    // wait for a merge of millions of documents). On failure `out` is unusable.
    static bool merge(const std::vector<MergeInput>& inputs, Segment& out, std::string& error,
                      std::vector<std::vector<uint32_t>>* docMap = nullptr, const std::atomic<bool>* stop = nullptr);

private:
    class Run;  // the state of one merge
};

}
