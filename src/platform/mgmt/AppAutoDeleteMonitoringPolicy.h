#pragma once
#include <cstdint>
#include <string>

// The management server's retention of re-index requests: a request whose interval ended before
// its policy's retention cutoff can no longer be served (the data is gone) and is deleted. A
// policy that keeps everything (0 days) keeps its requests.
//
// Constructed per use, on the caller's thread; works on the focused instance's database.
class AppAutoDeleteMonitoringPolicy {
public:
    // `policyId` limits the run to one policy; 0 runs it for every policy.
    explicit AppAutoDeleteMonitoringPolicy(int64_t policyId) : policyId_(policyId) {}

    // 0 on success; otherwise the database could not be read or written.
    int execute();
    // Same, with `now` as the current time (epoch seconds).
    int execute(int64_t now);
    // The run's result row: error code 0 on success and a message. 0 once execute() has run.
    int fetch(int& errorCode, std::string& errorMessage) const;

private:
    int64_t policyId_;
    bool ran_ = false;
    int errorCode_ = 0;
    std::string message_;
};
