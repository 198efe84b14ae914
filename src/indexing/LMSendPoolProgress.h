#pragma once
// How far the batches of the send pool have been taken, in the order they were queued.
//
// A pooled batch is acknowledged on a worker thread, possibly after later batches of the same
// file were read and queued, and possibly after a later batch. So acknowledging one must not make
// the file's current pending position last-known-good (that may already cover a later batch that
// is still on its way, or lost), and a batch taken before an earlier one may not advance anything
// yet. Each batch carries the pending positions of its files as they were when it was queued;
// those become last-known-good once it and every batch queued before it have been taken. After a
// lost batch nothing advances until `reset`.
//
// Calling order: `queued` by the sender for each batch, then exactly one of `taken` or `lost` for
// its ticket, from any thread; `reset` once no batch is in flight. Thread-safe; `advance` runs
// under the object's lock, so positions are written in the order the batches were queued.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/localdb/LMLocalTables.h"

namespace LogMonitoring {

class LMSendPoolProgress {
public:
    using Advance = std::function<void(const std::vector<LMFilePosition>&)>;

    uint64_t queued(std::vector<LMFilePosition> positions);
    // Calls `advance` with the positions that become last-known-good now, when there are any.
    void taken(uint64_t ticket, const Advance& advance);
    void lost(uint64_t ticket);
    void reset();

private:
    struct Batch {
        std::vector<LMFilePosition> positions;
        bool taken = false;
    };

    std::mutex mu_;
    uint64_t next_ = 0;
    std::map<uint64_t, Batch> inFlight_;  // by ticket, the oldest first
    bool lostOne_ = false;
};

} // namespace LogMonitoring
