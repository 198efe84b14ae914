#pragma once
#include <cstdint>
#include <string>

// What an lm-host does at start about the upload runs a host of its client left behind: a host
// that was killed (or lost its machine) never sent their final reports, so their files would stay
// "in progress" and their policies busy for good.
//
// The host calls it after its listener is open (a second host of the instance fails to bind and
// never gets here) and before it serves a session, so no run of this client can be going on.
namespace KQUploadRecovery {

// The result code of a file whose run the host did not finish: its records may be partly in the
// index; the records of the next upload of the same file replace them.
constexpr int64_t kResultReadAgain = 2;
constexpr int64_t kStateFailed = 4;

struct Outcome {
    size_t runsEnded = 0;      // files set failed
    size_t foldersRemoved = 0; // staged folders of runs that are over
};

// Ends failed (state 4, result 2) every file of a run that lmctl entered before `hostStartMs`
// (unix milliseconds) as sent to `clientId` and that is still in progress, logging why; puts the
// state of their policies back to 0 when no other run of them is going on; then removes the staged
// folders of this client's runs that are over, but only folders directly inside the instance's
// upload staging folder and named after their request (links resolved). Opens the focused
// instance's management database. 0 on success, else an LMMgmt result with `error` set.
int endInterruptedRuns(int64_t clientId, int64_t hostStartMs, Outcome& outcome, std::string& error);

} // namespace KQUploadRecovery
