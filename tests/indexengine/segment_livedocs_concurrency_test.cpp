// A writer deleting documents and publishing copies of its deletions while readers read and change
// their own copies, as commits hand deletions to queries: no copy may ever see another's changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "segments/LiveDocs.h"

using lmindexd::seg::LiveDocs;

namespace {

// The deleted documents a copy's bits say, counted one by one, against the count it was copied with.
uint32_t countDeleted(const LiveDocs& live) {
    uint32_t n = 0;
    for (uint32_t d = 0; d < live.documentCount(); ++d) n += live.isLive(d) ? 0 : 1;
    return n;
}

}  // namespace

TEST(LiveDocsConcurrency, PublishedCopiesStayFixed) {
    constexpr uint32_t kDocs = 1000;
    constexpr uint32_t kRounds = 200;  // two deletions a round, all below the readers' document
    constexpr uint32_t kReaderDoc = kDocs - 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

    std::mutex m;
    LiveDocs published(kDocs);
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> readersReady{0};
    constexpr int kReaders = 3;

    auto writer = [&] {
        // Rounds are short: started alone, the writer could finish before any reader looks.
        while (readersReady < kReaders && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        LiveDocs current(kDocs);
        for (uint32_t r = 0; r < kRounds && std::chrono::steady_clock::now() < deadline; ++r) {
            if (!current.remove(2 * r) || !current.remove(2 * r + 1)) ++failures;
            {
                std::lock_guard<std::mutex> lock(m);
                published = current;
            }
            std::this_thread::yield();
        }
        if (!current.isLive(kReaderDoc) || countDeleted(current) != current.deletedCount()) ++failures;
        writing = false;
    };
    auto reader = [&] {
        ++readersReady;
        for (int i = 0; i < 5000 && writing && std::chrono::steady_clock::now() < deadline; ++i) {
            LiveDocs snap;
            {
                std::lock_guard<std::mutex> lock(m);
                snap = published;
            }
            const uint32_t deleted = snap.deletedCount();
            // The writer keeps deleting in its own copy: this one must not move.
            if (countDeleted(snap) != deleted || deleted % 2 != 0) ++failures;
            if (!snap.remove(kReaderDoc) || countDeleted(snap) != deleted + 1) ++failures;
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(writer);
    for (int i = 0; i < kReaders; ++i) threads.emplace_back(reader);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(published.isLive(kReaderDoc));
}
