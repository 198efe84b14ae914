#include "ContentIdLookup.h"

#include <algorithm>
#include <functional>

namespace lmindexd::seg {
namespace {

uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

ContentIdLookup::ContentIdLookup(std::shared_ptr<const Segment> segment)
    : segment_(std::move(segment)), ids_(segment_->contentIds()) {
    entries_.reserve(ids_.size());
    for (size_t i = 0; i < ids_.size(); ++i) entries_.push_back({hashOf(ids_.id(i)), static_cast<uint32_t>(i)});
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : a.index < b.index; });
}

int64_t ContentIdLookup::find(std::string_view id) const {
    const uint64_t h = hashOf(id);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), h, [](const Entry& e, uint64_t v) { return e.hash < v; });
    for (; it != entries_.end() && it->hash == h; ++it)
        if (ids_.id(it->index) == id) return ids_.doc(it->index);
    return -1;
}

}
