/*
 * Runs queued jobs on worker threads, with one mutex over the queue, the thread map and the
 * counters. workCv_ wakes workers for work or a stop, roomCv_ wakes producers when the queue
 * shrinks, and doneCv_ wakes waiters when work finishes or a thread leaves. A leaving worker
 * cannot join itself, so it moves its handle into finished_, and a later call joins it. shutdown
 * drains the queue, then resets the pool so initThreadPool can run again.
 */
#include "platform/threads/KqThreadPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "platform/log/EvLMDebug.h"

KqThreadPool::~KqThreadPool() { shutdown(); }

bool KqThreadPool::initThreadPool(const std::string& name, int idleTimeoutSeconds, int initialThreads,
                                  int maxThreads, int minThreads, size_t maxQueued) {
    std::lock_guard<std::mutex> l(mu_);
    // A running pool refuses a second start.
    if (started_ || stopping_ || maxThreads < 1 || maxQueued == 0) return false;
    name_ = name;
    idleTimeoutSeconds_ = std::max(idleTimeoutSeconds, 0);
    maxThreads_ = static_cast<size_t>(maxThreads);
    // E.g. initial 10, max 4, min -2 gives a minimum of 0 and 4 initial threads. Initial 0 with
    // min 2 gives 2.
    minThreads_ = std::clamp<size_t>(static_cast<size_t>(std::max(minThreads, 0)), 0, maxThreads_);
    size_t initial = std::clamp<size_t>(static_cast<size_t>(std::max(initialThreads, 0)), minThreads_, maxThreads_);
    maxQueued_ = maxQueued;
    started_ = true;
    for (size_t i = 0; i < initial; ++i) spawnLocked();
    // The pool starts even if only some spawns worked. Only when every spawn fails does it stay
    // stopped.
    if (threads_.empty() && initial > 0) {
        started_ = false;
        return false;
    }
    return true;
}

void KqThreadPool::spawnLocked() {
    try {
        // A failed thread start is logged, not thrown. The id is taken before the move, because a
        // moved-from thread has no id.
        std::thread t([this] { worker(); });
        auto id = t.get_id();
        threads_.emplace(id, std::move(t));
    } catch (const std::system_error& e) {
        EvLMDebug().Error("KqThreadPool::spawn", "pool %s cannot start a thread: %s", name_.c_str(), e.what());
    }
}

void KqThreadPool::reapLocked() {
    for (auto& t : finished_) t.join();
    finished_.clear();
}

int KqThreadPool::doWork(KqThreadFunction fn, void* arg) {
    if (!fn) return -1;
    // Checked before wrapping, because the wrapping lambda is never empty.
    return doWork([fn, arg] { fn(arg); });
}

int KqThreadPool::doWork(KqThreadIntFunction fn, void* arg) {
    if (!fn) return -1;
    return doWork([fn, arg] { fn(arg); });
}

int KqThreadPool::doWork(std::function<void()> job) {
    if (!job) return -1;
    std::lock_guard<std::mutex> l(mu_);
    reapLocked();
    if (!started_ || stopping_ || queue_.size() >= maxQueued_) return -1;
    queue_.push_back(std::move(job));
    // Adds a thread only when queued jobs outnumber idle ones, e.g. 2 idle and a queue of 3, and
    // only below maxThreads.
    if (idle_ < queue_.size() && threads_.size() < maxThreads_) spawnLocked();
    // With no thread at all the job could never run, so it is taken back.
    if (threads_.empty()) {
        queue_.pop_back();
        return -1;
    }
    workCv_.notify_one();
    return 0;
}

void KqThreadPool::worker() {
    kqSetThreadName(name_.c_str());
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
        // Counted as idle while waiting, so doWork can tell whether a waiting thread will take new
        // work.
        ++idle_;
        bool timedOut = false;
        auto ready = [this] { return !queue_.empty() || stopping_; };
        if (idleTimeoutSeconds_ > 0)
            timedOut = !workCv_.wait_for(l, std::chrono::seconds(idleTimeoutSeconds_), ready);
        else
            workCv_.wait(l, ready);
        --idle_;
        if (queue_.empty()) {
            // stopping_ is checked only when the queue is empty, so shutdown runs every queued job
            // first. With a time-out of 0 threads never retire.
            if (stopping_ || (timedOut && threads_.size() > minThreads_)) break;
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        roomCv_.notify_all();
        // Unlocked while the job runs, so other workers and producers go on. A thrown exception is
        // logged and the thread lives on.
        l.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            EvLMDebug().Error("KqThreadPool::worker", "work of pool %s failed: %s", name_.c_str(), e.what());
        } catch (...) {
            EvLMDebug().Error("KqThreadPool::worker", "work of pool %s failed", name_.c_str());
        }
        l.lock();
        --running_;
        if (running_ == 0 && queue_.empty()) doneCv_.notify_all();
    }
    // Hand this thread's handle to whoever joins next; shutdown waits for the map to empty.
    auto it = threads_.find(std::this_thread::get_id());
    if (it != threads_.end()) {
        // Moves its own handle out, because a thread cannot join itself. The next reapLocked joins
        // it.
        finished_.push_back(std::move(it->second));
        threads_.erase(it);
    }
    doneCv_.notify_all();
    roomCv_.notify_all();
}

bool KqThreadPool::waitForRoom(size_t maxWaiting) {
    maxWaiting = std::max<size_t>(maxWaiting, 1);
    std::unique_lock<std::mutex> l(mu_);
    // A maxWaiting of 0 is raised to 1. The wait also ends when the pool can no longer make
    // progress, and the return value tells these cases apart.
    roomCv_.wait(l, [&] { return queue_.size() < maxWaiting || !started_ || stopping_ || threads_.empty(); });
    return queue_.size() < maxWaiting && started_ && !stopping_ && !threads_.empty();
}

void KqThreadPool::shutdown() {
    std::unique_lock<std::mutex> l(mu_);
    if (!started_) {
        reapLocked();
        return;
    }
    stopping_ = true;
    workCv_.notify_all();
    roomCv_.notify_all();
    doneCv_.wait(l, [this] { return threads_.empty(); });
    reapLocked();
    started_ = false;
    stopping_ = false;
}

void KqThreadPool::waitIdle() {
    std::unique_lock<std::mutex> l(mu_);
    // Also returns when no thread is left, since queued work would otherwise keep it waiting
    // forever.
    doneCv_.wait(l, [this] { return (queue_.empty() && running_ == 0) || threads_.empty(); });
}

bool KqThreadPool::isStarted() const {
    std::lock_guard<std::mutex> l(mu_);
    return started_ && !stopping_;
}

size_t KqThreadPool::threadCount() const {
    std::lock_guard<std::mutex> l(mu_);
    return threads_.size();
}

size_t KqThreadPool::pendingCount() const {
    std::lock_guard<std::mutex> l(mu_);
    return queue_.size();
}
