#pragma once
// Which segments of a core to merge next: a pure function of their live document counts, oldest
// first, so it can be asked after every commit and tested without a core.
//
// The rule:
//   - Only a run of consecutive segments is ever merged: the merged segment takes the run's place,
//     so the order of the segments still says which copy of a contentid is the later one.
//   - A segment without live documents is picked first, alone: merging it yields an empty
//     segment, which the caller drops instead of writing.
//   - Segments fall into size tiers by live documents: tier 0 below `floorDocs`, then tier k for
//     floorDocs * factor^(k-1) <= count < floorDocs * factor^k.
//   - A merge takes `segmentsPerMerge` (at least 2) consecutive segments of one tier. Among the runs that
//     qualify, the lowest tier wins (cheap merges that remove the most segments per document
//     copied), then the oldest run.
//   - A run whose documents total more than `maxMergedDocs` is never merged, so no merge copies
//     more than that and big segments stop growing.
// Counts are live documents, so a segment that lost many documents drops to a lower tier and is
// merged, and its deleted documents reclaimed, with smaller ones.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmindexd::seg {

struct MergePolicyConfig {
    size_t segmentsPerMerge = 10;
    uint64_t floorDocs = 1000;
    uint64_t factor = 10;
    uint64_t maxMergedDocs = 5'000'000;
};

struct MergeChoice {
    size_t first = 0;  // index of the oldest segment of the run
    size_t count = 0;  // 0: nothing to merge
    bool operator==(const MergeChoice&) const = default;
};

// The size tier of a segment of `liveDocs` documents.
uint32_t mergeTier(uint64_t liveDocs, const MergePolicyConfig& config = {});
MergeChoice pickMerge(const std::vector<uint64_t>& liveDocs, const MergePolicyConfig& config = {});

}
