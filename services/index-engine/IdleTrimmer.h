#pragma once
// Hands the memory that large update requests freed back to the system once updates pause.
//
// glibc keeps freed memory in its arenas, and a few batches of several MiB leave hundreds of MiB
// there. Trimming right after every batch gives it back, but the next batch then faults every
// page in again: during a steady upload that was a sixth of the engine's CPU. So the trim waits
// until no large request is running and none has finished for `quiet`.
//
// Calling order: `enter` when a large request starts, `leave` when it is done (every `enter` has
// its `leave`), from any thread. The trimming thread starts with the first `leave` and stops in
// the destructor, which does not wait for a trim that is not yet due. The trim runs on that
// thread and starts only while no large request runs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lmindexd {

class IdleTrimmer {
public:
    using Trim = std::function<void()>;
    static constexpr std::chrono::milliseconds kDefaultQuiet{1000};

    // `trim` defaults to malloc_trim(0).
    explicit IdleTrimmer(std::chrono::milliseconds quiet = kDefaultQuiet, Trim trim = {});
    ~IdleTrimmer();
    IdleTrimmer(const IdleTrimmer&) = delete;
    IdleTrimmer& operator=(const IdleTrimmer&) = delete;

    void enter();
    void leave();

private:
    using Clock = std::chrono::steady_clock;
    void run();
    // Under mu_: true once a trim is due now.
    bool dueNow(Clock::time_point now) const { return due_ && running_ == 0 && now - lastLeft_ >= quiet_; }

    const std::chrono::milliseconds quiet_;
    const Trim trim_;
    std::mutex mu_;
    std::condition_variable wake_;
    int running_ = 0;
    bool due_ = false;
    bool stopping_ = false;
    Clock::time_point lastLeft_{};
    std::thread thread_;
};

}
