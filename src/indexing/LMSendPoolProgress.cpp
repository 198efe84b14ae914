/*
 * Keeps queued batches in a map ordered by ticket and releases their positions only as an unbroken
 * run of taken batches starting at the oldest ticket. Within one release, the positions are merged
 * per (policy, file), so each file is reported once with the position of its latest queued batch.
 */
#include "indexing/LMSendPoolProgress.h"

namespace LogMonitoring {

uint64_t LMSendPoolProgress::queued(std::vector<LMFilePosition> positions) {
    std::lock_guard<std::mutex> lock(mu_);
    // Tickets only grow, so the map's order is the order in which batches were queued.
    const uint64_t ticket = next_++;
    inFlight_[ticket] = Batch{std::move(positions), false};
    return ticket;
}

void LMSendPoolProgress::taken(uint64_t ticket, const Advance& advance) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = inFlight_.find(ticket);
    // A ticket no longer in the map, because it was drained, lost or cleared by reset, is ignored.
    if (it == inFlight_.end()) return;
    it->second.taken = true;
    // After a loss, batches are still marked taken, but none drains until reset clears them all.
    if (lostOne_) return;
    // The taken batches from the oldest on; a later batch's position of a file replaces an
    // earlier one's.
    std::map<std::pair<long long, int>, LMFilePosition> newest;
    // With tickets 3, 4 and 5 in flight, taking 4 first drains nothing because 3 heads the map and
    // is not taken. Taking 3 then drains 3 and 4, and 5 stays.
    while (!inFlight_.empty() && inFlight_.begin()->second.taken) {
        for (const LMFilePosition& p : inFlight_.begin()->second.positions) newest[{p.policyId, p.fileId}] = p;
        inFlight_.erase(inFlight_.begin());
    }
    // Nothing drained means the oldest batch is still pending, so advance is not called.
    if (newest.empty()) return;
    std::vector<LMFilePosition> positions;
    positions.reserve(newest.size());
    for (const auto& [key, p] : newest) positions.push_back(p);
    advance(positions);
}

void LMSendPoolProgress::lost(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_.erase(ticket);
    lostOne_ = true;
}

void LMSendPoolProgress::reset() {
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_.clear();
    lostOne_ = false;
}

} // namespace LogMonitoring
