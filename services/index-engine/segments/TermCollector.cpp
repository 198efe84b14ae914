/*
 * Gives each distinct term of a field a number, records a (term, document) pair the first time a
 * document brings that term, and at `finish` groups the pairs by term and hands the terms to a
 * dictionary in byte order. `idOf` finds or adds a term through the open-addressing table in
 * `slots_`, and `grow` rebuilds that table from the stored hashes. `add` skips most lookups
 * through `lastId_` and skips repeated documents through `lastDoc_`.
 */
#include "TermCollector.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace lmindexd::seg {

void TermCollector::grow() {
    // Doubling from 1024 keeps the size a power of two, so `hash & mask` is a valid slot; the
    // rebuild uses the stored hashes and never rehashes term text.
    std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t id = 0; id < hashes_.size(); ++id) {
        size_t at = hashes_[id] & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        // Stores id + 1 because 0 marks a free slot.
        slots[at] = id + 1;
    }
    slots_.swap(slots);
}

uint32_t TermCollector::idOf(std::string_view t, uint64_t hash) {
    // At most half full, so a probe always ends at a free slot.
    if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        const uint32_t id = slots_[at] - 1;
        // Comparing hashes first avoids most text comparisons on a collision.
        if (hashes_[id] == hash && term(id) == t) return id;
    }
    const auto id = static_cast<uint32_t>(hashes_.size());
    slots_[at] = id + 1;
    text_.append(t);
    // `start_` begins with 0, so pushing the new end gives term `id` the range [start_[id],
    // start_[id+1]).
    start_.push_back(text_.size());
    hashes_.push_back(hash);
    // UINT32_MAX stands for no document yet, so the first `add` of any document passes the repeat
    // check.
    lastDoc_.push_back(UINT32_MAX);
    return id;
}

void TermCollector::add(std::string_view t, uint32_t doc) {
    const uint32_t id =
        lastId_ != UINT32_MAX && term(lastId_) == t ? lastId_ : idOf(t, std::hash<std::string_view>{}(t));
    lastId_ = id;
    // Documents arrive ascending, so a repeat can only be the last document seen: `add("x", 5)`
    // twice records (x, 5) once.
    if (lastDoc_[id] == doc) return;
    lastDoc_[id] = doc;
    pairs_.emplace_back(id, doc);
}

void TermCollector::finish(TermDictionary& dict) {
    const auto terms = static_cast<uint32_t>(hashes_.size());
    // Documents per term, by a counting sort that keeps each term's documents in the order added.
    std::vector<uint32_t> offset(terms + 1, 0);
    for (const auto& [id, doc] : pairs_) ++offset[id + 1];
    // Example: pairs (1,3), (0,2), (1,4) count to [0,1,2], which sums to [0,1,3]; term 0 owns
    // docs[0,1) = 2 and term 1 owns docs[1,3) = 3,4.
    std::partial_sum(offset.begin(), offset.end(), offset.begin());
    std::vector<uint32_t> docs(pairs_.size());
    std::vector<uint32_t> fill(offset.begin(), offset.end() - 1);
    for (const auto& [id, doc] : pairs_) docs[fill[id]++] = doc;
    std::vector<uint32_t> order(terms);
    std::iota(order.begin(), order.end(), 0u);
    // Sorts term numbers rather than texts, so `offset` still indexes by the original number.
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return term(a) < term(b); });
    for (uint32_t id : order)
        dict.append(term(id), std::span<const uint32_t>(docs.data() + offset[id], offset[id + 1] - offset[id]));
    dict.shrinkToFit();
}

}
