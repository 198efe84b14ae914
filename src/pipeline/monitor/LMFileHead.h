#pragma once
// The fingerprint of a monitored file: a hash of its first bytes. The inode tells where a file's
// data lives, not which file it is: a file deleted while nobody held it open leaves its inode to
// the next file created, and copytruncate gives a file new contents under the same inode. The
// first bytes of a log (its first record, with its time) tell those apart.
//
// The hash is FNV-1a over the first min(size, kHeadBytes) bytes; it is stored in the local
// database, so it never changes between builds. A file shorter than kHeadBytes when first seen
// has a shorter fingerprint, taken again over more bytes as the file grows.
#include <cstdint>

#include "LMExport.h"

namespace LogMonitoring {

struct LMFileHead {
    uint64_t length = 0; // bytes hashed; 0: no fingerprint yet
    uint64_t hash = 0;
};

class LM_EXPORT LMFileHeadReader {
public:
    static constexpr uint64_t kHeadBytes = 1024;

    static uint64_t hashOf(const char* data, uint64_t length);
    // The hash of the first `length` bytes of the open file; false when the file has fewer bytes
    // or cannot be read.
    static bool hashFirstBytes(int fd, uint64_t length, uint64_t& hash);
    // The fingerprint over min(size, kHeadBytes) bytes; false when the file cannot be read.
    static bool take(int fd, uint64_t size, LMFileHead& head);
};

}
