#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log/EvLMDebug.h"

// One timed job of the host (the alert pass, ...): runs on a thread of its own, once at start and
// then every interval, until stopped. A run is never cut short: stop() waits for the run in
// progress, then joins. Runs of one job never overlap.
//
// start() and stop() are called by the thread that owns the timer; the job runs on the timer's
// thread. The job must not throw (the engine's entry points catch everything).
class LMHostTimer {
public:
    LMHostTimer() = default;
    ~LMHostTimer() { stop(); }
    LMHostTimer(const LMHostTimer&) = delete;
    LMHostTimer& operator=(const LMHostTimer&) = delete;

    void start(std::string name, std::chrono::milliseconds interval, std::function<void()> job);
    void stop();
    // Runs finished so far.
    unsigned long runs() const;

private:
    void loop();

    EvLMDebug log_;
    std::string name_;
    std::chrono::milliseconds interval_{0};
    std::function<void()> job_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    unsigned long runs_ = 0;
    std::thread thread_;
};
