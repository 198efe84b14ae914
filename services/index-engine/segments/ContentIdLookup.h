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
// Made once from an immutable segment, which it keeps alive, then only read: any number of
// threads may use it. Its ids are read through the segment's list, held or released, so making
// one and looking an id up can fail with the reason (a released list that cannot be read back).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ContentIdFilter.h"
#include "Segment.h"

namespace lmindexd::seg {

class ContentIdLookup {
public:
    // Null with a reason when the segment's ids cannot be read.
    static std::shared_ptr<const ContentIdLookup> make(std::shared_ptr<const Segment> segment, std::string& error);

    // The hash the filters are keyed by.
    static uint64_t hashOf(std::string_view id);
    // The local document of `id`, or -1, in `doc`; `hash` is hashOf(id), worked out once by
    // callers that ask several segments.
    bool find(std::string_view id, uint64_t hash, int64_t& doc, std::string& error) const;
    uint64_t memoryBytes() const { return filter_.memoryBytes(); }

private:
    explicit ContentIdLookup(std::shared_ptr<const Segment> segment) : segment_(std::move(segment)) {}

    std::shared_ptr<const Segment> segment_;
    ContentIdFilter filter_;
};

}
