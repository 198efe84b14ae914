/*
 * Pure functions of alert evaluation: findBurst scans sorted times for a dense span, rateFires
 * compares the counts of two windows, and decideNotification turns whether the condition held into
 * a fire decision plus the memory to keep for the next evaluation.
 */
#include "AlertEvaluation.h"

namespace lmindexd {

Burst findBurst(const std::vector<int64_t>& times, int64_t spanSeconds, int64_t threshold) {
    Burst best;
    if (threshold < 1) threshold = 1;
    // Two pointers: for each first match i, j is one past the last match inside [t_i, t_i + span).
    size_t j = 0;
    // j only moves forward, because in sorted times a later i never ends its span earlier, so the
    // scan is linear. Example: times {10, 20, 70, 75, 80}, span 60, threshold 3: i=0 stops j at 70
    // (count 2); i=1 takes 20, 70 and 75 and stops at 80, since 80 - 20 is not below 60, giving
    // the burst [20, 80) with count 3.
    for (size_t i = 0; i < times.size(); ++i) {
        if (j < i) j = i;
        while (j < times.size() && times[j] - times[i] < spanSeconds) ++j;
        const int64_t count = static_cast<int64_t>(j - i);
        if (count >= threshold) return Burst{true, times[i], times[i] + spanSeconds, count};
        if (count > best.count) best = Burst{false, times[i], times[i] + spanSeconds, count};
    }
    return best;
}

namespace {

// change * 100 >= rate * base, without overflow for any counts and rates.
bool percentAtLeast(int64_t change, int64_t base, int64_t rate) {
    // Example: change 60, base 100, rate 50 gives 6000 >= 5000, so a 60% change meets a 50% rule.
    return static_cast<__int128>(change) * 100 >= static_cast<__int128>(rate) * base;
}

bool changeAtLeast(const RateRule& rule, int64_t from, int64_t to) {
    if (to <= from) return false;
    if (rule.measure == RateMeasure::Absolute) return to - from >= rule.rate;
    // In percent, any rise from zero meets the rule, whatever the rate.
    if (from == 0) return true;
    return percentAtLeast(to - from, from, rule.rate);
}

bool increaseFires(const RateRule& rule, int64_t current, int64_t previous) {
    // minCount is checked on current, the larger side of an increase.
    return current >= rule.minCount && changeAtLeast(rule, previous, current);
}

// A decrease is measured against the previous count, as an increase is: 100 -> 40 is -60%.
bool decreaseFires(const RateRule& rule, int64_t current, int64_t previous) {
    // For a decrease the larger side is previous, so minCount is checked on it.
    if (previous < rule.minCount || current >= previous) return false;
    if (rule.measure == RateMeasure::Absolute) return previous - current >= rule.rate;
    return percentAtLeast(previous - current, previous, rule.rate);
}

}  // namespace

bool rateFires(const RateRule& rule, int64_t current, int64_t previous) {
    switch (rule.criteria) {
    case RateCriteria::Increase: return increaseFires(rule, current, previous);
    case RateCriteria::Decrease: return decreaseFires(rule, current, previous);
    case RateCriteria::Either: return increaseFires(rule, current, previous) || decreaseFires(rule, current, previous);
    }
    // Reached only for a criteria value outside the enum.
    return false;
}

NotifyDecision decideNotification(bool holds, int64_t windowEnd, const NotifyPolicy& policy,
                                  const AlertMemory& previous) {
    NotifyDecision d;
    d.next = previous;
    if (!holds) {
        d.next.pendingSince = -1;
        d.reason = Suppression::BelowThreshold;
        return d;
    }
    // pendingSince is the end of the first holding window of the current run. Example: persist 10
    // minutes with pendingSince 1000: windowEnd 1300 is Pending (300 < 600), while windowEnd 1600
    // passes on.
    if (d.next.pendingSince < 0) d.next.pendingSince = windowEnd;
    if (windowEnd - d.next.pendingSince < policy.persistMinutes * 60) {
        d.reason = Suppression::Pending;
        return d;
    }
    // A muted alert keeps its pendingSince but never updates lastNotified.
    if (!policy.notify) {
        d.reason = Suppression::Muted;
        return d;
    }
    // Example: lastNotified 1600 with repeat 30 minutes suppresses every window ending before
    // 3400; a repeat of 0 never suppresses.
    if (previous.lastNotified >= 0 && windowEnd < previous.lastNotified + policy.repeatMinutes * 60) {
        d.reason = Suppression::RepeatInterval;
        return d;
    }
    d.fire = true;
    d.next.lastNotified = windowEnd;
    return d;
}

const char* suppressionText(Suppression s) {
    switch (s) {
    case Suppression::None: return "fired";
    case Suppression::BelowThreshold: return "below threshold";
    case Suppression::Pending: return "pending";
    case Suppression::RepeatInterval: return "repeat interval";
    case Suppression::Muted: return "muted";
    }
    // Reached only for a value outside the enum.
    return "";
}

}
