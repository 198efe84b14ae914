#pragma once
// Follows the live files of the policies a client monitors: each pass registers the files under
// the policies' content paths in the local client database (LMScan::ScanPhase) and reads what was
// appended to each since its last-known-good position into the policy's index engine.
//
// A file is known by its identity (inode) and the fingerprint of its first bytes, and keeps its
// id in the local database for as long as it is the same file; the id is the file part of its
// records' content ids, so a record read twice replaces its first copy and never doubles it.
//   - Renamed or rotated (the path shows another identity or nothing): the file is looked for by
//     its identity in its folder and followed under its new name, from where it was, until it is
//     read to its end and the scans no longer list it. A file reachable only through the
//     descriptor held for it (deleted, or moved out of its folder) is read to its end at once.
//   - Truncated in place (copytruncate): a copy in the same folder with the same first bytes
//     carries the records after the saved position, and is read on under the old id; the
//     truncated file gets a new id and is read from its start, so its records get content ids
//     of their own and never replace the documents of the records before the truncation.
//   - Same identity, other first bytes (inode reuse): a new file, with a new id, from its start.
// A file's descriptor is held between passes (up to Settings::maxHeldFiles), so that what was
// written to it just before it was renamed or deleted can still be read.
//
// The end of a growing file: only whole lines are read, and a record is complete only when the
// next one starts, so the last record is held back while the file grew within the last
// Settings::flushSeconds; once it has not grown for that long, everything is read.
//
// Runs never overlap: one monitor is used by one thread, and reads one file at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LMExport.h"
#include "pipeline/monitor/LMFileChange.h"
#include "pipeline/monitor/LMFileHead.h"
#include "platform/localdb/LMDBInterface.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MonitoringMessages.h"

namespace LogMonitoring {

class LogMonitoringContentIndexing;

class LM_EXPORT LMFileMonitor {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        double flushSeconds = 5;
        size_t maxHeldFiles = 512;
        // The instance number of the scans' list files.
        int scanInstance = 7001;
    };

    LMFileMonitor(LMDBInterface db, Settings settings);
    ~LMFileMonitor();
    LMFileMonitor(const LMFileMonitor&) = delete;
    LMFileMonitor& operator=(const LMFileMonitor&) = delete;

    // One pass over the policies of the client; `stop` ends it at the next record.
    void pass(uint64_t clientId, const std::string& clientName, const std::vector<LMMonitoredPolicy>& policies,
              const std::atomic<bool>& stop);
    // Descriptors held now (tests).
    size_t heldFiles() const { return held_.size(); }

    // The end of the last whole line in [from, size) of the open file: the offset just after its
    // line feed, or `from` when there is none. `utf16` is 0, or 2 / 3 for UTF-16 little / big
    // endian with a byte-order mark of `bom` bytes.
    static uint64_t lastLineEnd(int fd, uint64_t from, uint64_t size, int utf16 = 0, uint64_t bom = 0);

private:
    // A file's descriptor and how it grew, kept between passes.
    struct Held {
        int fd = -1;
        long long identity = 0;
        uint64_t lastSize = 0;
        Clock::time_point lastGrowth{};
        // The inputs of the last run; the same inputs again read nothing new.
        uint64_t runFrom = ~uint64_t{0}, runEnd = 0;
        bool runHold = false;
    };
    struct PolicyPass;

    void followPolicy(PolicyPass& pp);
    void settle(PolicyPass& pp, const LMPolicyFile& f);
    LMFileObservation observe(const LMPolicyFile& f);
    void renew(PolicyPass& pp, const LMPolicyFile& f, const LMFileObservation& now, LMFileChange change);
    void depart(PolicyPass& pp, const LMPolicyFile& f);
    void readWhatTheScanLetGo(PolicyPass& pp, const std::vector<LMPolicyFile>& before,
                              const std::vector<LMPolicyFile>& after);
    bool findCopy(const LMPolicyFile& f, long long liveIdentity, std::string& path, long long& identity);
    bool scanPolicy(PolicyPass& pp, std::set<int>& listed);
    void readFile(PolicyPass& pp, const LMPolicyFile& f, bool toTheEnd);
    void extendHead(const LMPolicyFile& f, int fd, uint64_t size);
    void letGoIfDone(PolicyPass& pp, const LMPolicyFile& f);
    void forget(const LMPolicyFile& f, const char* why);
    LogMonitoringContentIndexing* session(PolicyPass& pp);

    // The held descriptor of the file when it still has the file's identity, else null.
    Held* heldFor(int fileId, long long identity);
    // A descriptor of the file: the held one, or the path opened and checked to be the file
    // (held from now on while there is room). -1 when the path shows another file or nothing.
    int openFile(const LMPolicyFile& f, bool& temporary);
    void release(int fileId);
    void releaseUnknown(const std::set<int>& known);

    EvLMDebug log_;
    LMDBInterface db_;
    Settings settings_;
    std::map<int, Held> held_;
};

}
