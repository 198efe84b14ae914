// The positions pooled batches advance their files to: only those of batches taken with every
// batch queued before them, the newest per file, and nothing after a lost batch until a reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexing/LMSendPoolProgress.h"

using LogMonitoring::LMSendPoolProgress;

namespace {

LMFilePosition at(int file, long long offset) { return {1, file, offset, offset / 10}; }

// "file:offset" of each advance, in order.
struct Advances {
    std::vector<std::string> seen;
    // Returns a callback that appends one string per advance, joining its positions with a blank;
    // an advance of file 7 at 200 and file 8 at 50 is recorded as "7:200 8:50".
    LMSendPoolProgress::Advance record() {
        return [this](const std::vector<LMFilePosition>& ps) {
            std::string s;
            for (const LMFilePosition& p : ps) s += (s.empty() ? "" : " ") + std::to_string(p.fileId) + ":" + std::to_string(p.offset);
            seen.push_back(s);
        };
    }
};

}  // namespace

TEST(SendPoolProgress, AdvancesOnlyOverAnUnbrokenRunOfTakenBatches) {
    LMSendPoolProgress progress;
    Advances a;
    const uint64_t first = progress.queued({at(7, 100)});
    const uint64_t second = progress.queued({at(7, 200), at(8, 50)});
    const uint64_t third = progress.queued({at(8, 90)});
    // The second batch is taken while the first is still queued, so it must wait and the callback
    // is not called.
    progress.taken(second, a.record());
    EXPECT_TRUE(a.seen.empty()) << "a batch queued earlier is still on its way";
    // Taking the first batch closes the gap, so the first two batches advance together in one
    // call, keeping only the newest position per file: 7:200 replaces 7:100.
    progress.taken(first, a.record());
    // The third batch directly follows a run that has already advanced, so it advances on its own.
    progress.taken(third, a.record());
    EXPECT_EQ(a.seen, (std::vector<std::string>{"7:200 8:50", "8:90"}));
}

TEST(SendPoolProgress, NothingAdvancesAfterALostBatchUntilReset) {
    LMSendPoolProgress progress;
    Advances a;
    const uint64_t first = progress.queued({at(7, 100)});
    const uint64_t second = progress.queued({at(7, 200)});
    progress.taken(first, a.record());
    // After the loss, later batches stop advancing even when taken; the first had already
    // advanced, so its 7:100 stays recorded.
    progress.lost(second);
    const uint64_t third = progress.queued({at(7, 300)});
    progress.taken(third, a.record());
    EXPECT_EQ(a.seen, (std::vector<std::string>{"7:100"}));

    // After reset, a fresh batch advances again, even to a position below the 7:300 of the batch
    // that never advanced.
    progress.reset();
    progress.taken(progress.queued({at(7, 150)}), a.record());
    EXPECT_EQ(a.seen, (std::vector<std::string>{"7:100", "7:150"}));
}

TEST(SendPoolProgress, ABatchTakenBeforeAnEarlierOneIsLostNeverAdvances) {
    LMSendPoolProgress progress;
    Advances a;
    const uint64_t first = progress.queued({at(7, 100)});
    const uint64_t second = progress.queued({at(7, 200)});
    progress.taken(second, a.record());
    // The second batch waited on the first, so losing the first means the second never advances.
    progress.lost(first);
    EXPECT_TRUE(a.seen.empty());
}
