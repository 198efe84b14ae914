/*
 * Builds a Bloom filter over a segment's contentids once, then answers each lookup from the filter
 * before falling back to the segment's own search.
 */
#include "ContentIdLookup.h"

#include <functional>

namespace lmindexd::seg {

uint64_t ContentIdLookup::hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::shared_ptr<const ContentIdLookup> ContentIdLookup::make(std::shared_ptr<const Segment> segment,
                                                             std::string& error) {
    // The constructor is private, so `new` is used here instead of make_shared.
    std::shared_ptr<ContentIdLookup> lookup(new ContentIdLookup(std::move(segment)));
    const ContentIdList& ids = lookup->segment_->contentIds();
    // The filter is sized for exactly the segment's id count.
    lookup->filter_.reset(ids.size());
    ContentIdList::Reader r(ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!r.seek(i, error)) return nullptr;
        lookup->filter_.add(hashOf(r.id()));
    }
    return lookup;
}

bool ContentIdLookup::find(std::string_view id, uint64_t hash, int64_t& doc, std::string& error) const {
    doc = -1;
    // When the filter rules the id out, this returns true with doc -1 and never touches the
    // segment.
    return !filter_.mayContain(hash) || segment_->findContentId(id, doc, error);
}

}
