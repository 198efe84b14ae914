#include "ContentIdLookup.h"

#include <functional>

namespace lmindexd::seg {

uint64_t ContentIdLookup::hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

ContentIdLookup::ContentIdLookup(std::shared_ptr<const Segment> segment) : segment_(std::move(segment)) {
    const ContentIdList& ids = segment_->contentIds();
    filter_.reset(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) filter_.add(hashOf(ids.id(i)));
}

int64_t ContentIdLookup::find(std::string_view id, uint64_t hash) const {
    return filter_.mayContain(hash) ? segment_->contentIds().find(id) : -1;
}

}
