/*
 * Four threads each make their own copy of one LMDBInterface and work on the offsets of one file
 * apiece. Each thread runs 50 rounds of setting a pending position, then alternately committing it
 * or rolling it back. Any non-zero return is counted as a failure. After the threads join, the
 * original object must read each file's final committed state, which shows that contended writes
 * neither failed nor were lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/localdb/LMDBInterface.h"
#include "support/TestSupport.h"

// Send workers each take a copy of the session's database; their writes wait for each other
// instead of failing, and none is lost.
TEST(DBConcurrency, CopiesOnSeveralThreadsWriteTheSameFile) {
    lmtest::TempDir dir("lmdbconc");
    LMDBInterface db(dir.file("local.db"));
    const int threads = 4, perThread = 50;
    std::vector<int> ids;
    for (int t = 0; t < threads; ++t) {
        std::string p = "/l/f" + std::to_string(t) + ".log";
        ASSERT_EQ(db.insertNewFile(p, 1, 100 + t, 0), 0);
        FileNameAndFRN r;
        ASSERT_TRUE(db.doesThisFileExistInDB(p, r));
        ids.push_back(r.fileId);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each worker uses its own copy. The shared original is only read again after every
            // thread has joined.
            LMDBInterface mine(db);
            for (int i = 1; i <= perThread; ++i) {
                if (mine.setPendingOffsets(1, ids[t], i * 10, i) != 0) ++failures;
                // Odd rounds commit the pending position and even rounds reset it, so commits and
                // rollbacks from the four threads interleave on one file.
                if (i % 2 ? mine.updateLastKnownGoodOffsets({ids[t]}) : mine.resetToLastKnownGoodOffsets({ids[t]}))
                    ++failures;
            }
            // The last write is always committed, so the expected end state is known whatever the
            // interleaving was.
            if (mine.setPendingOffsets(1, ids[t], 7777, 77) || mine.updateLastKnownGoodOffsets({ids[t]})) ++failures;
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    for (int id : ids) {
        LMFileOffsets off;
        ASSERT_EQ(db.getFileOffsets(1, id, off), 0);
        // lastOffset is 7777 only because the final update committed it. pendingLineNum 77 comes
        // from the same final setPendingOffsets.
        EXPECT_EQ(off.lastOffset, 7777);
        EXPECT_EQ(off.pendingLineNum, 77);
    }
}
