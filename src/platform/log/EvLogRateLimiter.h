#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "platform/log/EvLMDebug.h"

// Keeps one cause of repeated log lines from flooding the log: of the lines a caller writes under
// one cause, at most `lines` per interval reach the log; the rest are counted, and one summary line
// ("N similar lines suppressed, the last: ...") is written when the cause's interval is over, at
// the cause's next line or at the next flush(), whichever comes first. The summary carries the
// highest-priority level of what it stands for, so failures stay visible even when suppressed.
//
// A cause is a short name chosen by the caller ("refused", "timed out"); causes are few and fixed,
// since the table of them is never pruned. Thread-safe.
class EvLogRateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();

    explicit EvLogRateLimiter(size_t linesPerInterval = 10,
                              std::chrono::milliseconds interval = std::chrono::seconds(10));
    EvLogRateLimiter(const EvLogRateLimiter&) = delete;
    EvLogRateLimiter& operator=(const EvLogRateLimiter&) = delete;

    // Changes the limits of causes seen from now on; 0 lines suppresses nothing.
    void configure(size_t linesPerInterval, std::chrono::milliseconds interval);

    void Error(const char* cause, const char* operation, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void DebugLvl(const char* cause, const char* operation, int level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // Writes the summaries of causes whose interval is over; `all` writes every outstanding one
    // at once (before the process stops, so that nothing counted is lost).
    void flush(bool all = false);

    // Tests replace the clock to step through intervals without waiting.
    void setClock(NowFunction now) {
        std::lock_guard<std::mutex> l(mu_);
        now_ = now;
    }

private:
    struct Cause {
        Clock::time_point windowStart;
        size_t written = 0;
        size_t suppressed = 0;
        int level = 0; // of the summary: the most urgent suppressed line
        std::string operation;
        std::string last;
    };

    void log(const char* cause, const char* operation, int level, const char* format, va_list args);
    void writeSummary(Cause& c, Clock::time_point now);

    EvLMDebug log_;
    std::mutex mu_;
    size_t lines_;
    std::chrono::milliseconds interval_;
    NowFunction now_ = &Clock::now;
    std::map<std::string, Cause> causes_;
};
