// The decisions of alert processing: sliding bursts, rate of change, persist / repeat / mute.
#include <gtest/gtest.h>

#include "AlertEvaluation.h"

namespace {

using namespace lmindexd;

// Each case lists match times, a span length in seconds, a threshold and the expected burst. A
// span starting at a match covers [start, start + span), so with a span of 600, 1599 falls inside
// the span of 1000 but 1600 does not.
TEST(AlertEvaluation, BurstSpansAreHalfOpenAndSlide) {
    struct Case {
        const char* what;
        std::vector<int64_t> times;
        int64_t span, threshold;
        bool found;
        // When found is false, start and count describe the fullest span seen. For example, 100
        // and 130 lie within one 60-second span, giving start 100 and count 2.
        int64_t start, count;
    };
    const std::vector<Case> cases{
        {"M-1s apart share a span", {1000, 1599}, 600, 2, true, 1000, 2},
        {"exactly M apart do not", {1000, 1600}, 600, 2, false, 1000, 1},
        {"sliding finds a burst across a fixed bucket edge", {1590, 1610, 1620}, 60, 3, true, 1590, 3},
        {"the earliest span that reaches the count is reported", {0, 10, 500, 505, 510, 900, 905}, 60, 2, true, 0, 2},
        {"the span holds every match inside it", {0, 1, 2, 3, 100}, 60, 2, true, 0, 4},
        {"the most any span holds when none reaches", {0, 100, 130, 400}, 60, 3, false, 100, 2},
        {"no matches", {}, 60, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Burst b = findBurst(c.times, c.span, c.threshold);
        EXPECT_EQ(b.found, c.found) << c.what;
        EXPECT_EQ(b.count, c.count) << c.what;
        // With count 0 there is no span to check, so start and end are skipped. Otherwise end must
        // be exactly start plus span.
        if (c.count > 0) {
            EXPECT_EQ(b.start, c.start) << c.what;
            EXPECT_EQ(b.end, c.start + c.span) << c.what;
        }
    }
}

// A percent change is measured against previous: 20 against 10 is +100% and 19 against 10 is +90%.
// Per the cases, minCount is a floor on current for increases and on previous for decreases. A
// rise from 0 fires at any rate, and 0 to 0 never fires.
TEST(AlertEvaluation, RateOfChange) {
    using C = RateCriteria;
    using M = RateMeasure;
    struct Case {
        const char* what;
        C criteria;
        M measure;
        int64_t rate, minCount, current, previous;
        bool fires;
    };
    // In the huge cases, current is 2^62-1 and previous is 2^61-1, a change of just over +100%.
    // The difference 2^61 times 100 would not fit in int64, so these cases require the comparison
    // to survive counts that large.
    const std::vector<Case> cases{
        {"+100% reaches 100%", C::Increase, M::Percent, 100, 1, 20, 10, true},
        {"+90% does not reach 100%", C::Increase, M::Percent, 100, 1, 19, 10, false},
        {"an increase from nothing is unbounded", C::Increase, M::Percent, 1000000, 1, 1, 0, true},
        {"nothing to nothing is no change", C::Increase, M::Percent, 0, 0, 0, 0, false},
        {"the floor applies to the current count", C::Increase, M::Percent, 10, 5, 4, 0, false},
        {"a decrease is not an increase", C::Increase, M::Percent, 10, 1, 5, 10, false},
        {"-50% reaches 50%", C::Decrease, M::Percent, 50, 1, 5, 10, true},
        {"-40% does not reach 50%", C::Decrease, M::Percent, 50, 1, 6, 10, false},
        {"the floor applies to the previous count", C::Decrease, M::Percent, 50, 11, 0, 10, false},
        {"an increase is not a decrease", C::Decrease, M::Percent, 0, 1, 20, 10, false},
        {"either: an increase", C::Either, M::Absolute, 5, 1, 15, 10, true},
        {"either: a decrease", C::Either, M::Absolute, 5, 1, 5, 10, true},
        {"either: too small a change", C::Either, M::Absolute, 5, 1, 14, 10, false},
        {"absolute from nothing counts the matches", C::Increase, M::Absolute, 3, 1, 2, 0, false},
        {"huge counts: just over +100%", C::Increase, M::Percent, 100, 1, INT64_MAX / 2, INT64_MAX / 4, true},
        {"huge counts: not +101%", C::Increase, M::Percent, 101, 1, INT64_MAX / 2, INT64_MAX / 4, false},
    };
    for (const Case& c : cases) {
        // Aggregate order: criteria, measure, rate, minCount.
        const RateRule rule{c.criteria, c.measure, c.rate, c.minCount};
        EXPECT_EQ(rateFires(rule, c.current, c.previous), c.fires) << c.what;
    }
}

// Runs evaluations in order (window end, whether the condition held) and collects the reasons.
std::vector<std::string> run(const NotifyPolicy& policy, const std::vector<std::pair<int64_t, bool>>& steps) {
    // Memory starts empty and each decision's next memory is fed to the following step. That
    // carries the pending run and the last notification from one evaluation to the next.
    AlertMemory memory;
    std::vector<std::string> out;
    for (const auto& [end, holds] : steps) {
        const NotifyDecision d = decideNotification(holds, end, policy, memory);
        // A decision fires exactly when it carries no suppression reason.
        EXPECT_EQ(d.fire, d.reason == Suppression::None);
        out.push_back(suppressionText(d.reason));
        memory = d.next;
    }
    return out;
}

// A NotifyPolicy here is persist minutes, repeat minutes and whether to notify. With persist 10,
// the run that starts at 600 is 599 s old at 1199 and still pending; at 1200 it reaches 600 s and
// fires. With repeat 30, 1799 s after the last notification is suppressed and 1800 s fires. In the
// last case, 360 is 300 s after 60, so persist 5 is met and the reason turns from pending to
// muted.
TEST(AlertEvaluation, PersistRepeatAndMute) {
    struct Case {
        const char* what;
        NotifyPolicy policy;
        std::vector<std::pair<int64_t, bool>> steps;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases{
        {"no persist, no repeat: every evaluation that holds fires", {0, 0, true},
         {{60, true}, {120, true}, {180, false}, {240, true}},
         {"fired", "fired", "below threshold", "fired"}},
        {"persist 10 min fires once the run has lasted 10 min", {10, 0, true},
         {{600, true}, {900, true}, {1199, true}, {1200, true}, {1500, true}},
         {"pending", "pending", "pending", "fired", "fired"}},
        {"a miss restarts the persist run", {10, 0, true},
         {{600, true}, {900, false}, {1200, true}, {1500, true}, {1800, true}},
         {"pending", "below threshold", "pending", "pending", "fired"}},
        {"repeat 30 min suppresses until 30 min after the last notification", {0, 30, true},
         {{1000, true}, {1000 + 1799, true}, {1000 + 1800, true}, {1000 + 1900, true}},
         {"fired", "repeat interval", "fired", "repeat interval"}},
        {"a miss does not end the repeat interval", {0, 30, true},
         {{1000, true}, {1300, false}, {1600, true}},
         {"fired", "below threshold", "repeat interval"}},
        {"muted is tracked, never notified", {0, 0, false},
         {{60, true}, {120, false}, {180, true}},
         {"muted", "below threshold", "muted"}},
        {"persist comes before mute", {5, 0, false}, {{60, true}, {360, true}}, {"pending", "muted"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.policy, c.steps), c.reasons) << c.what;
}

// -1 marks an unset field. pendingSince keeps the start of the current run of holding evaluations,
// and lastNotified keeps the window end that fired. A miss clears pendingSince but keeps
// lastNotified, which is why a repeat interval outlives a miss.
TEST(AlertEvaluation, MemoryRecordsTheRunAndTheNotification) {
    const NotifyPolicy policy{10, 0, true};
    NotifyDecision d = decideNotification(true, 600, policy, AlertMemory{});
    EXPECT_EQ(d.next.pendingSince, 600);
    EXPECT_EQ(d.next.lastNotified, -1);
    d = decideNotification(true, 1200, policy, d.next);
    EXPECT_TRUE(d.fire);
    EXPECT_EQ(d.next.pendingSince, 600);
    EXPECT_EQ(d.next.lastNotified, 1200);
    d = decideNotification(false, 1800, policy, d.next);
    EXPECT_EQ(d.next.pendingSince, -1);
    EXPECT_EQ(d.next.lastNotified, 1200);
}

}
