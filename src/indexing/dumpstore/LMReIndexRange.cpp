// Which parts of a requested range still need re-indexing, given what was re-indexed before.
#include <iterator>

#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/log/EvLMDebug.h"

namespace LogMonitoring {

reIndexTimeIntervalList
populateReIndexedTimeRangeData(const std::list<TMMsg::LMRequestedReIndexTimeInterval>& intervals) {
    reIndexTimeIntervalList out;
    for (const auto& i : intervals)
        out.emplace_back(static_cast<time_t>(i.startTime()), static_cast<time_t>(i.endTime()));
    return out;
}

bool getValidReIndexTimeRange(const reIndexTimeIntervalList& reIndexed, reIndexTimeIntervalList& pieces) {
    if (pieces.empty()) return true;
    auto piece = pieces.begin();
    for (const reIndexTimeInterval& done : reIndexed) {
        const auto [is, ie] = done;
        auto& [ps, pe] = *piece;
        if (is <= ps && ps <= ie) {
            if (pe <= ie) {
                // Only this piece is covered; pieces split off before it still need doing.
                piece = pieces.erase(piece);
                if (pieces.empty()) break;
                piece = std::prev(pieces.end());
                continue;
            }
            ps = ie + kLMSecondsPerDay;
        } else if (ps < is && is <= pe && pe <= ie) {
            pe = is - kLMSecondsPerDay;
        } else if (ps < is && pe > ie) {
            pieces.emplace_back(ie + kLMSecondsPerDay, pe);
            pe = is - kLMSecondsPerDay;
            piece = std::prev(pieces.end());
        }
    }
    // A piece cut down to less than nothing (bounds that are not midnights) has nothing to do.
    pieces.remove_if([](const reIndexTimeInterval& p) { return p.second < p.first; });
    if (!pieces.empty()) return false;
    EvLMDebug().DebugLvl("getValidReIndexTimeRange", 1, "Data already available");
    return true;
}

} // namespace LogMonitoring
