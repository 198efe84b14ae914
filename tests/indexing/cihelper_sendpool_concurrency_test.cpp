/*
 * Tests the pooled send path of LMCIHelper against a fake engine host, with an OffsetBook database
 * holding each file's offsets. Each test points the helper at the host, switches it to the thread
 * pool, then queues documents with addToDocList and sendDatatoCI, which returns 0 as soon as a
 * batch is queued. Results are checked after the helper is destroyed or after
 * waitForQueuedBatches, or by polling indexStatus when a send fails. The tests cover per-file
 * offset advances, rollback and refusal after a failed send, and how far a file advances when a
 * later batch of the same file is lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "indexing/LMCIHelper.h"
#include "indexing/LMSendTestSupport.h"

using namespace LogMonitoring;
using lmtest::FakeEngineHost;

namespace {

// Takes csIndexStatus before reading, so a poll from the test thread is serialized with any other
// holder of that lock.
int32_t statusOf(LMCIHelper& h) {
    KqCSLock lock(csIndexStatus);
    return h.indexStatus;
}

// Turns on the pooled path with three workers and gives the helper the book's database, where the
// queued work records offsets.
void usePool(LMCIHelper& h, LMDBInterface* db) {
    h.useThreadPool = true;
    h.threadPoolSize = 3;
    h.setDBInterface(db);
}

// Six batches, each owning one new file whose size is 100 times its number plus one; file 2, for
// example, is expected to end at 300.
TEST(SendPool, EachQueuedBatchAdvancesTheOffsetsOfItsOwnFiles) {
    lmtest::TempDir dir("lmpool");
    lmtest::useSendRegistry(dir);
    FakeEngineHost host(lmtest::kSendSecret, FakeEngineHost::replyWith(1, "<int name=\"status\">0</int>"));
    ASSERT_TRUE(host.start());
    lmtest::OffsetBook book(dir);
    std::vector<int> files;
    {
        LMCIHelper h;
        lmtest::pointAt(h, host.mangledName());
        usePool(h, book.db());
        for (int batch = 0; batch < 6; ++batch) {
            int file = book.addFile("/l/" + std::to_string(batch) + ".log", 100 * (batch + 1));
            files.push_back(file);
            h.batchFileIds = {file};
            h.currentDoc = "<doc>" + std::to_string(batch) + "</doc>";
            h.addToDocList();
            // A return of 0 means only that the batch was queued, not that the host accepted it.
            EXPECT_EQ(0, h.sendDatatoCI(false, false)) << "queued";
            EXPECT_TRUE(h.batchFileIds.empty()) << "the work item took the file ids";
            // Clears the list so the next batch carries only its own document.
            h.clearDocList();
        }
    } // the helper waits for its queued sends
    EXPECT_EQ(6u, host.received().size());
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(100 * static_cast<long long>(i + 1), book.lastKnownGood(files[i])) << "file " << i;
}

// Every reply from the host is -1 with "Failed to index", and the two nodes both start available.
TEST(SendPool, AFailedSendRollsBackAndRefusesEverySendAfterIt) {
    lmtest::TempDir dir("lmpool");
    lmtest::useSendRegistry(dir);
    FakeEngineHost host(lmtest::kSendSecret, FakeEngineHost::replyWith(-1, "Failed to index"));
    ASSERT_TRUE(host.start());
    lmtest::OffsetBook book(dir);
    int file = book.addFile("/l/a.log", 700);

    LMCIHelper h;
    lmtest::pointAt(h, host.mangledName());
    usePool(h, book.db());
    cloudClientInfoV2 node;
    node.set_clientId(1);
    node.set_hostName("n");
    node.set_basePort("1");
    node.set_networkHostName(host.mangledName());
    node.set_availability(1);
    h.nodeList = {node, node};
    h.batchFileIds = {file};
    h.currentDoc = "<doc>a</doc>";
    h.addToDocList();
    EXPECT_EQ(0, h.sendDatatoCI(false, false)) << "the sender only learns of the failure later";

    // The failure is recorded by a worker, so the test polls indexStatus for up to ten seconds in
    // 10 ms steps.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (statusOf(h) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(0, statusOf(h));
    EXPECT_EQ(0, book.pending(file)) << "the worker rolled the file back";

    size_t seen = host.received().size();
    // With the status at 0 the next send returns -1 and the host's request count stays the same;
    // every node is also marked unavailable.
    EXPECT_EQ(-1, h.sendDatatoCI(false, true));
    EXPECT_EQ(seen, host.received().size()) << "every attempt is refused before it leaves";
    for (const auto& n : h.nodeList) EXPECT_EQ(0, n.availability());
}

// Batches of one file queued one after the other: the first is taken only after the second has
// recorded how far it reads, and the second is lost. The file's last-known-good position is where
// the first batch ends, not where the second does, so a later run reads the second's records again.
TEST(SendPool, ABatchTakenAfterTheNextWasQueuedAdvancesOnlyToItsOwnEnd) {
    lmtest::TempDir dir("lmpool");
    lmtest::useSendRegistry(dir);
    // Counts requests so that only the first one is slowed by a second and succeeds; every later
    // request gets the failure reply.
    std::atomic<int> requests{0};
    FakeEngineHost host(lmtest::kSendSecret, [&](const CNMessageBase& m) {
        const bool first = requests.fetch_add(1) == 0;
        if (first) std::this_thread::sleep_for(std::chrono::seconds(1));
        return FakeEngineHost::replyWith(first ? 1 : -1, first ? "<int name=\"status\">0</int>" : "Failed to index")(m);
    });
    ASSERT_TRUE(host.start());
    lmtest::OffsetBook book(dir);
    const int file = book.addFile("/l/a.log", 100);
    {
        LMCIHelper h;
        lmtest::pointAt(h, host.mangledName());
        usePool(h, book.db());
        // A single worker makes the two batches run one after the other, in queue order.
        h.threadPoolSize = 1;
        for (int batch = 0; batch < 2; ++batch) {
            // What the reader records before each send: how far the batch reads.
            ASSERT_EQ(0, book.db()->setPendingOffsets(1, file, 100 * (batch + 1), 10 * (batch + 1)));
            h.batchFileIds = {file};
            h.currentDoc = "<doc>" + std::to_string(batch) + "</doc>";
            h.addToDocList();
            EXPECT_EQ(0, h.sendDatatoCI(false, false)) << "queued";
            h.clearDocList();
        }
        // Waits here so that both requests have finished before the book is read.
        h.waitForQueuedBatches();
    }
    EXPECT_EQ(2, requests.load());
    EXPECT_EQ(100, book.lastKnownGood(file)) << "the lost batch's records count as indexed";
    EXPECT_EQ(100, book.pending(file));
}

} // namespace
