#pragma once
// What a released sorted list keeps in memory of itself (TermDictionary, ContentIdList): the list
// is cut into blocks of kKeysPerBlock keys kept in a stream on file, and this holds the first key
// of every block with where the block lies in the stream. A search for a key finds its block here
// by binary search, then reads that one block.
//
// Built by `add` per block in order, then `finish`; immutable afterwards, so any number of threads
// may read it at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MonotonicOffsets.h"

namespace lmindexd::seg {

class SparseBlockIndex {
public:
    static constexpr size_t kKeysPerBlock = 32;

    // The next block: its first key and where it starts in the stream.
    void add(std::string_view firstKey, uint64_t at) {
        firstText_.append(firstKey);
        firstStart_.push(firstText_.size());
        blockAt_.push(at);
    }
    // Ends building: `end` is where the last block ends.
    void finish(uint64_t end) {
        blockAt_.push(end);
        firstText_.shrink_to_fit();
        firstStart_.shrinkToFit();
        blockAt_.shrinkToFit();
    }

    size_t blockCount() const { return firstStart_.size() - 1; }
    std::string_view first(size_t b) const {
        return std::string_view(firstText_).substr(firstStart_[b], firstStart_[b + 1] - firstStart_[b]);
    }
    uint64_t blockAt(size_t b) const { return blockAt_[b]; }
    uint64_t blockEnd(size_t b) const { return blockAt_[b + 1]; }

    // The number of blocks whose first key is below `x` (not above it, when `after`): the first
    // key not below x is in the last of them, or is the first key of the next.
    size_t blocksBefore(std::string_view x, bool after) const {
        size_t lo = 0, hi = blockCount();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const int c = first(mid).compare(x);
            if (c < 0 || (after && c == 0)) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    uint64_t memoryBytes() const {
        return firstText_.capacity() + firstStart_.memoryBytes() + blockAt_.memoryBytes();
    }

private:
    std::string firstText_;  // the first key of every block, end to end
    MonotonicOffsets firstStart_ = MonotonicOffsets::startingAt(0);
    MonotonicOffsets blockAt_;  // per block, then the end of the last
};

// The position of the first of `count` sorted keys not below `x` (not above it either, when
// `after`): the number of keys before it. `keyAt(i, key, error)` reads key i, false with a reason
// when it cannot. With `index` (a released list) only the block the answer lies in is read;
// without it (a held list) the binary search runs over all the keys.
template <class KeyAt>
bool lowerBoundOf(size_t count, const SparseBlockIndex* index, std::string_view x, bool after, KeyAt&& keyAt,
                  size_t& out, std::string& error) {
    size_t lo = 0, hi = count;
    if (index) {
        const size_t blocks = index->blocksBefore(x, after);
        if (blocks == 0) {
            out = 0;
            return true;
        }
        // The answer is in the last block that starts before x, or is the next block's first.
        lo = (blocks - 1) * SparseBlockIndex::kKeysPerBlock;
        hi = std::min(count, blocks * SparseBlockIndex::kKeysPerBlock);
    }
    std::string_view key;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (!keyAt(mid, key, error)) return false;
        const int c = key.compare(x);
        if (c < 0 || (after && c == 0)) lo = mid + 1;
        else hi = mid;
    }
    out = lo;
    return true;
}

}
