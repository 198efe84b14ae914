// The trim of freed memory waits for updates to pause: never while a large request runs, once
// after the last one, and again only after the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "IdleTrimmer.h"

using lmindexd::IdleTrimmer;
using namespace std::chrono_literals;

namespace {

template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(IdleTrimmer, TrimsOnceAfterTheLastRequestAndNeverWhileOneRuns) {
    std::atomic<int> trims{0};
    std::atomic<int> running{0};
    std::atomic<bool> trimmedWhileRunning{false};
    IdleTrimmer trimmer(20ms, [&] {
        if (running.load() > 0) trimmedWhileRunning = true;
        ++trims;
    });
    auto enter = [&] { ++running; trimmer.enter(); };
    auto leave = [&] { trimmer.leave(); --running; };

    // Two overlapping requests: the first one's end leaves the second running.
    enter();
    enter();
    leave();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(trims.load(), 0) << "trimmed while a request was running";
    leave();
    ASSERT_TRUE(eventually([&] { return trims.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(trims.load(), 1) << "a pause is trimmed once";

    enter();
    leave();
    ASSERT_TRUE(eventually([&] { return trims.load() == 2; }));
    EXPECT_FALSE(trimmedWhileRunning.load());
}

TEST(IdleTrimmer, StopsWithoutWaitingForATrimNotYetDue) {
    std::atomic<int> trims{0};
    const auto started = std::chrono::steady_clock::now();
    {
        IdleTrimmer trimmer(std::chrono::hours(1), [&] { ++trims; });
        trimmer.enter();
        trimmer.leave();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(trims.load(), 0);
}
