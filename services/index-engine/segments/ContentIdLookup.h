#pragma once
// Finds the document of a contentid in one segment by a hash of the id: an open-addressing table
// of (hash fragment, position in the segment's contentid list), at most two thirds full, so a
// lookup reads a few neighbouring slots and compares the id itself only where the fragment matches. Every added
// document asks every segment whether it holds an earlier copy, so this lookup is on the ingest
// path; the segment's own sorted list compares strings that mostly share a long prefix.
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

    // The hash the table is keyed by; ContentIdFilter takes the same.
    static uint64_t hashOf(std::string_view id);
    // The local document of `id`, or -1.
    int64_t find(std::string_view id) const { return find(id, hashOf(id)); }
    // The same with the id's hash already worked out, for callers that ask several segments.
    int64_t find(std::string_view id, uint64_t hash) const;
    uint64_t memoryBytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint32_t fragment = 0;  // the hash's high half
        uint32_t place = 0;     // 1 + the id's position in contentIds(); 0 when the slot is free
    };

    std::shared_ptr<const Segment> segment_;
    const ContentIdList& ids_;
    std::vector<Slot> slots_;  // a power of two
    uint64_t mask_ = 0;
};

}
