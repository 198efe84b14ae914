#pragma once
// Finds the document of a contentid in one segment by a hash of the id: a sorted array of
// (hash, position in the segment's contentid list), searched with integer compares, and the id
// itself compared only for the one or two entries whose hash matches. Every added document asks
// every segment whether it holds an earlier copy, so this lookup is on the ingest path; the
// segment's own sorted list compares strings that mostly share a long prefix.
//
// Built once from an immutable segment, which it keeps alive, then only read: any number of
// threads may use it.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Segment.h"

namespace lmindexd::seg {

class ContentIdLookup {
public:
    explicit ContentIdLookup(std::shared_ptr<const Segment> segment);

    // The local document of `id`, or -1.
    int64_t find(std::string_view id) const;
    uint64_t memoryBytes() const { return entries_.capacity() * sizeof(Entry); }

private:
    struct Entry {
        uint64_t hash;
        uint32_t index;  // into the segment's contentIds()
    };

    std::shared_ptr<const Segment> segment_;
    const ContentIdList& ids_;
    std::vector<Entry> entries_;
};

}
