/*
 * Keeps chunks in a list ordered by use, with a map from key to list position, so neither a hit
 * nor an eviction has to search the list.
 */
#include "ChunkCache.h"

namespace lmindexd::seg {

std::shared_ptr<const std::string> ChunkCache::find(int64_t segment, int kind, size_t chunk) {
    const auto it = byKey_.find({segment, kind, chunk});
    if (it == byKey_.end()) return nullptr;
    // splice moves the hit to the front without invalidating the iterator stored in byKey_.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->bytes;
}

void ChunkCache::put(int64_t segment, int kind, size_t chunk, std::shared_ptr<const std::string> bytes) {
    const Key key{segment, kind, chunk};
    // A duplicate key keeps its old bytes. Because a kept chunk never exceeds the budget, the loop
    // below cannot evict the entry just added.
    if (byKey_.count(key) || bytes->size() > budget_) return;
    bytes_ += bytes->size();
    order_.push_front({key, std::move(bytes)});
    byKey_[key] = order_.begin();
    while (bytes_ > budget_) {
        const Entry& last = order_.back();
        bytes_ -= last.bytes->size();
        byKey_.erase(last.key);
        order_.pop_back();
    }
}

}
