#pragma once
// The decisions of alert processing, apart from any search or storage so that each can be checked
// on its own. Times are seconds since 1970; counts are matches of the rule's query.
#include <cstdint>
#include <string>
#include <vector>

namespace lmindexd {

// The first span [t, t + spanSeconds) that holds at least `threshold` of the (sorted) times, t
// being a time in the list: sliding, not fixed buckets. `found` says whether there is one; `count`
// is the number of times in it. Without one, `count` is the most any span holds, for diagnosis.
struct Burst {
    bool found = false;
    int64_t start = 0;
    int64_t end = 0;  // exclusive
    int64_t count = 0;
};
Burst findBurst(const std::vector<int64_t>& sortedTimes, int64_t spanSeconds, int64_t threshold);

// Rate of change of the count of a window (current) against the window of the same length just
// before it (previous).
enum class RateCriteria { Increase = 0, Decrease = 1, Either = 2 };
enum class RateMeasure { Percent = 0, Absolute = 1 };
struct RateRule {
    RateCriteria criteria = RateCriteria::Increase;
    RateMeasure measure = RateMeasure::Percent;
    int64_t rate = 0;       // at least this much change, in percent or in matches
    int64_t minCount = 1;   // the larger side of the change must hold at least this many matches
};
// Whether the change from `previous` to `current` satisfies the rule. An increase from 0 is an
// unbounded increase in percent.
bool rateFires(const RateRule& rule, int64_t current, int64_t previous);

// What the server remembers of one alert between evaluations; -1 means never.
struct AlertMemory {
    int64_t pendingSince = -1;  // window end of the first evaluation of the current run that held
    int64_t lastNotified = -1;  // window end of the last evaluation that fired
};
struct NotifyPolicy {
    int64_t persistMinutes = 0;
    int64_t repeatMinutes = 0;
    bool notify = true;
};
enum class Suppression { None, BelowThreshold, Pending, RepeatInterval, Muted };
struct NotifyDecision {
    bool fire = false;
    Suppression reason = Suppression::None;
    AlertMemory next;
};
// Applies persist, repeat and mute to one evaluation whose window ends at `windowEnd`.
NotifyDecision decideNotification(bool conditionHolds, int64_t windowEnd, const NotifyPolicy& policy,
                                  const AlertMemory& previous);
// "fired", "below threshold", "pending", "repeat interval", "muted".
const char* suppressionText(Suppression s);

}
