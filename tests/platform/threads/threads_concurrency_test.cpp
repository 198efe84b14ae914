/*
 * Tests the threading primitives. It checks the thread pool's start, queueing, back-pressure,
 * shrinking, survival after thrown exceptions, and size checks. It also covers detached and
 * joinable threads, auto- and manual-reset events, named locks shared across objects, and a
 * reentrant critical section. Most pool tests hold one worker busy on an event so that queue
 * states can be observed before releasing it. Events that queued work waits on are declared before
 * the pool, so they outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/threads/KqCriticalSection.h"
#include "platform/threads/KqEvent.h"
#include "platform/threads/KqThread.h"
#include "platform/threads/KqThreadPool.h"
#include "platform/threads/MDLock.h"

using namespace std::chrono_literals;

namespace {
// Counter for the plain function-pointer forms. Each test that checks it resets it first.
std::atomic<int> gCalls{0};
void* countCall(void*) {
    gCalls++;
    return nullptr;
}
}

TEST(ThreadPool, RunsQueuedWorkOnItsOwnThreads) {
    KqThreadPool pool;
    // doWork returns 0 when the work is queued and -1 when it is refused.
    EXPECT_EQ(pool.doWork([] {}), -1) << "not started";
    // The third to fifth arguments are the initial, maximum and minimum thread counts, so this
    // pool starts with 2 threads.
    ASSERT_TRUE(pool.initThreadPool("TestPool", 300, 2, 4, 1));
    EXPECT_FALSE(pool.initThreadPool("TestPool", 300, 2, 4, 1)) << "started once";
    EXPECT_EQ(pool.threadCount(), 2u);

    std::mutex mu;
    std::set<std::thread::id> ids;
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(pool.doWork([&] {
            {
                std::lock_guard<std::mutex> l(mu);
                ids.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(100us);
            done++;
        }),
                  0);
    }
    gCalls = 0;
    ASSERT_EQ(pool.doWork(&countCall, nullptr), 0);
    // shutdown lets all queued work finish before returning, which is why done reads 200
    // afterwards.
    pool.shutdown();
    EXPECT_EQ(done.load(), 200);
    EXPECT_EQ(gCalls.load(), 1);
    // No work ran on the caller's thread, and at most 4 distinct threads ran it, the maximum given
    // at start.
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(ids.size(), 4u);
    EXPECT_GE(ids.size(), 1u);
    EXPECT_EQ(pool.threadCount(), 0u);
    EXPECT_EQ(pool.doWork([] {}), -1) << "stopped";
}

TEST(ThreadPool, RefusesWorkWhenFull) {
    // Manual-reset events, declared before the pool so they are destroyed after it.
    KqEvent release(true), started(true); // outlive the pool, whose work waits on them
    KqThreadPool pool;
    // The sixth argument caps the queue at 2 items, with a single thread.
    ASSERT_TRUE(pool.initThreadPool("FullPool", 300, 1, 1, 1, 2));
    ASSERT_EQ(pool.doWork([&] {
        started.set();
        release.wait(-1);
    }),
              0);
    ASSERT_TRUE(started.wait(5000));
    EXPECT_EQ(pool.doWork([] {}), 0);
    EXPECT_EQ(pool.doWork([] {}), 0);
    // The only worker is blocked, so the two queued items fill the queue and the third is refused.
    // An empty function or null pointer is refused too.
    EXPECT_EQ(pool.doWork([] {}), -1) << "queue holds two";
    EXPECT_EQ(pool.doWork(std::function<void()>()), -1);
    EXPECT_EQ(pool.doWork(static_cast<KqThreadFunction>(nullptr), nullptr), -1);
    release.set();
}

// A producer that waits for room runs at most one item ahead of a busy worker, and is let go as
// soon as the worker takes the waiting item, or when the pool stops.
TEST(ThreadPool, AProducerWaitsForRoomInsteadOfRunningAhead) {
    KqEvent release(true), started(true);
    KqThreadPool pool;
    ASSERT_TRUE(pool.initThreadPool("RoomPool", 300, 1, 1, 1));
    ASSERT_EQ(pool.doWork([&] {
        started.set();
        release.wait(-1);
    }),
              0);
    ASSERT_TRUE(started.wait(5000));
    // waitForRoom(1) returns at once while no item is queued. With one item queued, the producer
    // blocks until the worker frees up and takes it.
    EXPECT_TRUE(pool.waitForRoom(1)) << "nothing waits yet";
    ASSERT_EQ(pool.doWork([] {}), 0);
    std::atomic<bool> roomFound{false};
    std::thread producer([&] { roomFound = pool.waitForRoom(1); });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(roomFound) << "one item waits for the busy worker";
    release.set();
    producer.join();
    EXPECT_TRUE(roomFound);

    KqThreadPool stopping;
    ASSERT_TRUE(stopping.initThreadPool("RoomPoolStop", 300, 1, 1, 1));
    KqEvent hold(true), holding(true);
    ASSERT_EQ(stopping.doWork([&] {
        holding.set();
        hold.wait(-1);
    }),
              0);
    ASSERT_TRUE(holding.wait(5000));
    ASSERT_EQ(stopping.doWork([] {}), 0);
    // The waiter must get false when shutdown starts while its item is still queued.
    std::thread waiter([&] { EXPECT_FALSE(stopping.waitForRoom(1)); });
    std::thread stopper([&] { stopping.shutdown(); });
    for (int i = 0; i < 500 && stopping.isStarted(); ++i) std::this_thread::sleep_for(10ms);
    // isStarted turns false before the held work ends. hold.set() then lets that work return so
    // the shutdown can complete.
    EXPECT_FALSE(stopping.isStarted()) << "the pool stops while its item still waits";
    hold.set();
    stopper.join();
    waiter.join();
    EXPECT_FALSE(KqThreadPool().waitForRoom(1)) << "a pool not started has no room";
}

TEST(ThreadPool, IdleThreadsAboveTheMinimumEnd) {
    KqThreadPool pool;
    // Three threads above a minimum of 1. The second argument of 1, against 300 elsewhere, lets
    // the idle extras end within the 10 s the test waits.
    ASSERT_TRUE(pool.initThreadPool("IdlePool", 1, 3, 3, 1));
    EXPECT_EQ(pool.threadCount(), 3u);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.threadCount() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.threadCount(), 1u);
    std::atomic<bool> ran{false};
    ASSERT_EQ(pool.doWork([&] { ran = true; }), 0);
    pool.shutdown();
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, WorkThatThrowsDoesNotKillThePool) {
    KqThreadPool pool;
    ASSERT_TRUE(pool.initThreadPool("ThrowPool", 300, 1, 1, 1));
    // The exception must not end the single worker, so the next item still runs.
    ASSERT_EQ(pool.doWork([] { throw std::runtime_error("boom"); }), 0);
    std::atomic<bool> ran{false};
    ASSERT_EQ(pool.doWork([&] { ran = true; }), 0);
    pool.shutdown();
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, RejectsBadSizes) {
    KqThreadPool pool;
    // A maximum of 0 threads is rejected.
    EXPECT_FALSE(pool.initThreadPool("Bad", 300, 1, 0, 0));
    EXPECT_TRUE(pool.initThreadPool("Clamped", 300, 4, 2, 5)); // initial and minimum clamp to 2
    EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(Threads, DetachedThreadsRun) {
    gCalls = 0;
    // createThread returns non-zero on success and 0 for a null function.
    ASSERT_NE(KqThread::createThread(&countCall, nullptr), 0);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (gCalls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(gCalls.load(), 1);
    EXPECT_EQ(KqThread::createThread(static_cast<KqThreadFunction>(nullptr), nullptr), 0);

    KqThread t;
    std::atomic<int> n{0};
    ASSERT_NE(t.start([&] { n = 5; }), 0);
    // A second start is refused while the first thread has not been joined.
    EXPECT_EQ(t.start([] {}), 0) << "one thread at a time";
    t.join();
    EXPECT_EQ(n.load(), 5);
}

TEST(Events, TimedWaitAndResetModes) {
    KqEvent autoReset;
    auto t0 = std::chrono::steady_clock::now();
    // A default KqEvent resets automatically. The 45 ms bound leaves 5 ms of slack against the 50
    // ms wait.
    EXPECT_FALSE(autoReset.wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    autoReset.set();
    EXPECT_TRUE(autoReset.wait(0));
    EXPECT_FALSE(autoReset.wait(0)) << "auto-reset lets one wait through";

    KqEvent manual(true);
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        manual.set();
    });
    // A manual event stays set across waits until reset() clears it.
    EXPECT_TRUE(manual.wait(5000));
    EXPECT_TRUE(manual.wait(0));
    manual.reset();
    EXPECT_FALSE(manual.wait(0));
    setter.join();
}

TEST(Locks, NamedLocksExcludeAcrossObjectsAndTimeOut) {
    MDLock a("LockMonitoringPolicyId_7");
    MDLock b("LockMonitoringPolicyId_7");
    MDLock other("LockMonitoringPolicyId_8");
    // set returns 1 when it takes the lock and 0 on time-out. Locks with the same name exclude
    // each other across objects, locks with different names do not, and a second set on the holder
    // fails too.
    ASSERT_EQ(a.set(1000), 1);
    EXPECT_EQ(a.set(10), 0) << "not re-entrant";
    EXPECT_EQ(other.set(10), 1);
    std::atomic<int> got{-1};
    std::thread t([&] { got = b.set(30); });
    t.join();
    EXPECT_EQ(got.load(), 0);
    // The waiter takes the lock once a.unset() runs about 20 ms in, well before its 5000 limit.
    std::thread waiter([&] { got = b.set(5000); });
    std::this_thread::sleep_for(20ms);
    a.unset();
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    b.unset();
}

TEST(Locks, CriticalSectionIsReentrantAndExclusive) {
    KqCriticalSectionH cs;
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            // The thread that already holds cs takes it again. Two threads doing 10000 increments
            // each must end at 20000, so no increment is lost.
            KqCSLock outer(cs);
            KqCSLock inner(cs);
            ++counter;
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 20000);
}
