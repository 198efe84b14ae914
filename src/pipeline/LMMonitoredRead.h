#pragma once
// One run over a monitored file: what to read and, afterwards, where the indexed records end.
#include <cstdint>
#include <string>

namespace LogMonitoring {

struct LMMonitoredRead {
    int fileId = 0;        // the file's id in the local database: the file part of its content ids
    std::string path;      // the name its documents carry
    int fd = -1;           // the file, held open by the caller (it may be renamed or gone by now)
    uint64_t fromOffset = 0; // the last-known-good position
    uint64_t fromLine = 0;
    uint64_t dataEnd = 0;      // nothing at or after this byte is read
    bool holdLastRecord = false; // the file may still grow: its last record may not be complete
    // Results.
    uint64_t endOffset = 0;
    uint64_t endLine = 0;
    bool held = false; // a record was held back at the end
};

}
