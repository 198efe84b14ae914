#include "MergePolicy.h"

#include <algorithm>
#include <numeric>

namespace lmindexd::seg {

uint32_t mergeTier(uint64_t liveDocs, const MergePolicyConfig& config) {
    // A factor below 2 would never leave a tier; treat it as 2 rather than loop forever.
    const uint64_t factor = std::max<uint64_t>(config.factor, 2);
    uint32_t tier = 0;
    for (uint64_t bound = std::max<uint64_t>(config.floorDocs, 1); liveDocs >= bound; ++tier) {
        if (bound > UINT64_MAX / factor) return tier + 1;
        bound *= factor;
    }
    return tier;
}

MergeChoice pickMerge(const std::vector<uint64_t>& liveDocs, const MergePolicyConfig& config) {
    for (size_t i = 0; i < liveDocs.size(); ++i) {
        if (liveDocs[i] == 0) return {i, 1};
    }
    const size_t n = std::max<size_t>(config.segmentsPerMerge, 2);  // a merge of one would only copy
    if (liveDocs.size() < n) return {};
    std::vector<uint32_t> tiers(liveDocs.size());
    for (size_t i = 0; i < liveDocs.size(); ++i) tiers[i] = mergeTier(liveDocs[i], config);
    MergeChoice best;
    uint32_t bestTier = 0;
    for (size_t first = 0; first + n <= liveDocs.size(); ++first) {
        const auto begin = tiers.begin() + static_cast<std::ptrdiff_t>(first);
        const bool oneTier = std::all_of(begin, begin + static_cast<std::ptrdiff_t>(n), [&](uint32_t t) { return t == *begin; });
        if (!oneTier || (best.count > 0 && *begin >= bestTier)) continue;
        const auto docs = liveDocs.begin() + static_cast<std::ptrdiff_t>(first);
        // Summed with a cap so that absurd counts cannot wrap around below the maximum.
        const uint64_t total = std::accumulate(docs, docs + static_cast<std::ptrdiff_t>(n), uint64_t{0},
                                               [](uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; });
        if (total > config.maxMergedDocs) continue;
        best = {first, n};
        bestTier = *begin;
    }
    return best;
}

}
