#pragma once
// Finds the document of a contentid in one segment. Every added document asks the segments
// whether one holds an earlier copy, so this is on the ingest path, and nearly every answer is
// no: a Bloom filter over the segment's ids (ContentIdFilter, about two bytes per id) says so at
// the cost of one cache line; only an id it may hold (a real copy, or about 0.5% of the others)
// is looked up in the segment's sorted list.
//
// (A hash table of the ids' positions did the same at about 19 bytes per id, held for as long as
// the core is open; a replacement is rare next to a new id, so the list's binary search is cheap
// enough where it is still needed.)
//
// Built once from an immutable segment, which it keeps alive, then only read: any number of
// threads may use it.
#include <cstdint>
#include <memory>
#include <string_view>

#include "ContentIdFilter.h"
#include "Segment.h"

namespace lmindexd::seg {

class ContentIdLookup {
public:
    explicit ContentIdLookup(std::shared_ptr<const Segment> segment);

    // The hash the filters are keyed by.
    static uint64_t hashOf(std::string_view id);
    // The local document of `id`, or -1.
    int64_t find(std::string_view id) const { return find(id, hashOf(id)); }
    // The same with the id's hash already worked out, for callers that ask several segments.
    int64_t find(std::string_view id, uint64_t hash) const;
    uint64_t memoryBytes() const { return filter_.memoryBytes(); }

private:
    std::shared_ptr<const Segment> segment_;
    ContentIdFilter filter_;
};

}
