#include "ContentIdLookup.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace lmindexd::seg {
uint64_t ContentIdLookup::hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

ContentIdLookup::ContentIdLookup(std::shared_ptr<const Segment> segment)
    : segment_(std::move(segment)), ids_(segment_->contentIds()) {
    // Between a third and two thirds full: a missing id (most lookups) ends at a free slot soon.
    slots_.resize(std::bit_ceil(std::max<uint64_t>(ids_.size() + ids_.size() / 2, 2)));
    mask_ = slots_.size() - 1;
    for (size_t i = 0; i < ids_.size(); ++i) {
        const uint64_t h = hashOf(ids_.id(i));
        uint64_t at = h & mask_;
        while (slots_[at].place != 0) at = (at + 1) & mask_;
        slots_[at] = {static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(i + 1)};
    }
}

int64_t ContentIdLookup::find(std::string_view id, uint64_t h) const {
    const auto fragment = static_cast<uint32_t>(h >> 32);
    for (uint64_t at = h & mask_;; at = (at + 1) & mask_) {
        const Slot& s = slots_[at];
        if (s.place == 0) return -1;
        if (s.fragment == fragment && ids_.id(s.place - 1) == id) return ids_.doc(s.place - 1);
    }
}

}
