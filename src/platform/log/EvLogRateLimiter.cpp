/*
 * Limits lines per cause. log counts each cause's written and suppressed lines in a map under one
 * mutex. writeSummary reports a cause and resets it when its window is over, and it is called from
 * log on the cause's next line or from flush.
 */
#include "platform/log/EvLogRateLimiter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

EvLogRateLimiter::EvLogRateLimiter(size_t linesPerInterval, std::chrono::milliseconds interval)
    : lines_(linesPerInterval), interval_(interval) {}

void EvLogRateLimiter::configure(size_t linesPerInterval, std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> l(mu_);
    lines_ = linesPerInterval;
    interval_ = interval;
}

void EvLogRateLimiter::Error(const char* cause, const char* operation, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(cause, operation, EvLMDebug::kErrorLevel, format, args);
    va_end(args);
}

void EvLogRateLimiter::DebugLvl(const char* cause, const char* operation, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(cause, operation, level, format, args);
    va_end(args);
}

void EvLogRateLimiter::log(const char* cause, const char* operation, int level, const char* format, va_list args) {
    // A line that would not be written anyway must not use up the cause's allowance.
    if (!EvLMDebug::enabled(level)) return;
    std::string text = EvLMDebug::formatText(format, args);
    std::lock_guard<std::mutex> l(mu_);
    Clock::time_point now = now_();
    Cause& c = causes_[cause];
    if (c.written == 0 && c.suppressed == 0) c.windowStart = now;
    else if (now - c.windowStart >= interval_) writeSummary(c, now);
    // A limit of 0 lets every line through.
    if (lines_ == 0 || c.written < lines_) {
        ++c.written;
        log_.DebugLvl(operation, level, "%s", text.c_str());
        return;
    }
    // Lower levels are the more urgent ones; the summary must pass wherever its worst line would.
    c.level = c.suppressed == 0 ? level : std::min(c.level, level);
    ++c.suppressed;
    c.operation = operation ? operation : "";
    c.last = std::move(text);
}

void EvLogRateLimiter::writeSummary(Cause& c, Clock::time_point now) {
    if (c.suppressed > 0)
        log_.DebugLvl(c.operation.c_str(), c.level, "%zu similar lines suppressed, the last: %s", c.suppressed,
                      c.last.c_str());
    c.windowStart = now;
    c.written = 0;
    c.suppressed = 0;
    c.last.clear();
}

void EvLogRateLimiter::flush(bool all) {
    std::lock_guard<std::mutex> l(mu_);
    Clock::time_point now = now_();
    for (auto& [name, c] : causes_)
        if (c.suppressed > 0 && (all || now - c.windowStart >= interval_)) writeSummary(c, now);
}
