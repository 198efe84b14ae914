#pragma once
// How long a run keeps sending again what a lost batch held. A batch is lost when the engine host
// cannot be reached, the index engine behind it is down or refuses the documents; the run then
// goes back to the last batch the index engine acknowledged and reads from there again after a
// pause. Pauses grow from half a second, doubling, to at most 30 seconds; the run gives up once
// the pauses since the last acknowledged batch reach the budget, registry
// "EventManager"/"nLMBatchRetrySeconds" (300 by default; 0 gives up at the first loss).
//
// One object per document read, used by the reading thread only. A stop request ends a pause
// early and makes it report giving up.
#include <atomic>

#include "LMExport.h"

namespace LogMonitoring {

class LM_EXPORT LMLostBatchRetry {
public:
    static constexpr int kDefaultBudgetSeconds = 300;
    static constexpr int kFirstPauseMs = 500;
    static constexpr int kLongestPauseMs = 30000;

    // The budget from the registry.
    LMLostBatchRetry();
    explicit LMLostBatchRetry(int budgetSeconds);

    // A batch was acknowledged: the budget is whole again and pauses start short.
    void acknowledged();
    // Pauses before the next attempt. True to try again; false when the budget is spent or
    // `stop` became true.
    bool pauseBeforeRetry(const std::atomic<bool>& stop);
    int attempts() const { return attempts_; }

private:
    long long budgetMs_;
    long long spentMs_ = 0;
    int nextPauseMs_ = kFirstPauseMs;
    int attempts_ = 0;
};

} // namespace LogMonitoring
