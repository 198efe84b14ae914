/*
 * Runs one job repeatedly on a thread of its own: start installs the job and launches loop, which
 * runs it, counts the run, then sleeps on the condition variable until the interval has passed or
 * stop sets stopping_ and wakes it.
 */
#include "LMHostTimer.h"

void LMHostTimer::start(std::string name, std::chrono::milliseconds interval, std::function<void()> job) {
    // Any earlier thread is joined first, because loop reads name_, interval_ and job_ without the
    // lock.
    stop();
    name_ = std::move(name);
    interval_ = interval;
    job_ = std::move(job);
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = false;
    }
    log_.DebugLvl("LMHostTimer::start", 1, "%s every %lld ms", name_.c_str(), static_cast<long long>(interval_.count()));
    thread_ = std::thread([this] { loop(); });
}

void LMHostTimer::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    log_.DebugLvl("LMHostTimer::stop", 1, "%s stopped after %lu runs", name_.c_str(), runs());
}

unsigned long LMHostTimer::runs() const {
    std::lock_guard<std::mutex> l(mu_);
    return runs_;
}

void LMHostTimer::loop() {
    std::unique_lock<std::mutex> l(mu_);
    while (!stopping_) {
        // The lock is released while the job runs, so stop() and runs() are not held up by a long
        // run.
        l.unlock();
        job_();
        l.lock();
        ++runs_;
        // The next run is an interval after this one ended, so a slow run is never followed at
        // once by another.
        wake_.wait_for(l, interval_, [this] { return stopping_; });
    }
}
