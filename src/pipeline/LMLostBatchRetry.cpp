/*
 * Implements the lost-batch retry budget. The default constructor reads the budget from the
 * registry; a missing or negative value gives the default, and values are capped at a week. Each
 * pause is the smaller of the next planned pause and what is left of the budget, and the planned
 * pause then doubles up to the cap. A pause counts against the budget only when it runs out fully.
 * With a 2-second budget the pauses are 500, 1000, then 500 ms, and the next call gives up.
 */
#include "pipeline/LMLostBatchRetry.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

namespace {

// The stop flag is checked at least this often during a pause. A pause can run over its end by up
// to one slice.
constexpr int kStopCheckMs = 100;

int budgetFromRegistry() {
    long long seconds = 0;
    if (!KQPlatformInfo().getNumber("EventManager", "nLMBatchRetrySeconds", seconds) || seconds < 0)
        return LMLostBatchRetry::kDefaultBudgetSeconds;
    // The week cap keeps the value within int and the millisecond product small.
    return static_cast<int>(std::min<long long>(seconds, 7 * 24 * 3600));
}

} // namespace

LMLostBatchRetry::LMLostBatchRetry() : LMLostBatchRetry(budgetFromRegistry()) {}

LMLostBatchRetry::LMLostBatchRetry(int budgetSeconds) : budgetMs_(std::max(budgetSeconds, 0) * 1000LL) {}

void LMLostBatchRetry::acknowledged() {
    spentMs_ = 0;
    nextPauseMs_ = kFirstPauseMs;
}

bool LMLostBatchRetry::pauseBeforeRetry(const std::atomic<bool>& stop) {
    if (spentMs_ >= budgetMs_ || stop.load()) return false;
    const long long pause = std::min<long long>(nextPauseMs_, budgetMs_ - spentMs_);
    // The cap keeps the doubling far from int overflow.
    nextPauseMs_ = std::min(nextPauseMs_ * 2, kLongestPauseMs);
    // Counts every pause begun, including one later cut short by a stop.
    ++attempts_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
    while (std::chrono::steady_clock::now() < end) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
    }
    // A pause ended by a stop returns before this line, so it is not charged to the budget.
    spentMs_ += pause;
    return true;
}

} // namespace LogMonitoring
