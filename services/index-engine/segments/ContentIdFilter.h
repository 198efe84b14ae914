#pragma once
// Says quickly that a contentid is in none of a core's segments, so that a new document (nearly
// every document of an upload) need not be looked up in each segment in turn: with one lookup per
// segment, the cost of an added document grew with the number of segments, and so with the core.
//
// A blocked Bloom filter over the ids' 64-bit hashes (ContentIdLookup::hashOf): each id sets six
// bits within one 512-bit block, so a probe reads one cache line. `mayContain` false means the id
// was never added; true means it may have been (about 0.5% of absent ids at the capacity it was
// sized for). Nothing is ever removed: ids of deleted documents only make false positives.
//
// Not thread-safe while ids are added: the core's filter is added to and probed under its owner's
// lock. One that no longer changes (a segment's, ContentIdLookup) may be probed from any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmindexd::seg {

class ContentIdFilter {
public:
    // Empties the filter and sizes it for `capacity` ids.
    void reset(uint64_t capacity);
    void add(uint64_t hash);
    bool mayContain(uint64_t hash) const;

    uint64_t count() const { return count_; }
    uint64_t capacity() const { return capacity_; }
    uint64_t memoryBytes() const { return blocks_.capacity() * sizeof(Block); }

private:
    struct Block {
        uint64_t words[8] = {};
    };
    // The block of a hash; bitOf (ContentIdFilter.cpp) gives the six bits it sets in it.
    std::size_t blockOf(uint64_t hash) const { return static_cast<std::size_t>((hash >> 32) & mask_); }

    std::vector<Block> blocks_;
    uint64_t mask_ = 0;
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
};

}
