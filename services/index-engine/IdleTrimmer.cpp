/*
 * Runs a background thread that calls the trim once large requests pause. `enter` and `leave` keep
 * the count of running requests under mu_. `leave` also marks a trim as due, stamps the time and
 * wakes the thread. The thread trims only when nothing runs and `quiet` has passed since the last
 * `leave`.
 */
#include "IdleTrimmer.h"

#include <malloc.h>

namespace lmindexd {

IdleTrimmer::IdleTrimmer(std::chrono::milliseconds quiet, Trim trim)
    : quiet_(quiet), trim_(trim ? std::move(trim) : Trim([] { malloc_trim(0); })) {}

IdleTrimmer::~IdleTrimmer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void IdleTrimmer::enter() {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
}

void IdleTrimmer::leave() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        --running_;
        due_ = true;
        lastLeft_ = Clock::now();
        // The thread is created under mu_, so only one `leave` can start it; later calls just wake
        // it.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void IdleTrimmer::run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        if (!due_ || running_ > 0) {
            wake_.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!dueNow(now)) {
            // A later `leave` may have moved lastLeft_ during this wait, so the loop checks dueNow
            // again instead of trimming on wake-up.
            wake_.wait_until(lock, lastLeft_ + quiet_);
            continue;
        }
        due_ = false;
        // Requests may start meanwhile; a trim beside them only costs them faults, never data.
        lock.unlock();
        trim_();
        lock.lock();
    }
}

}
