#pragma once
// What became of a registered file since it was last read, decided from what its path shows now.
#include <cstdint>

#include "LMExport.h"

namespace LogMonitoring {

enum class LMFileChange {
    Same,      // the same file, at the position reached or grown since
    Truncated, // same identity, fewer bytes than were read: rewritten in place (copytruncate)
    Replaced,  // same identity, other first bytes: a new file that got the old one's inode, or
               // one truncated and written past the old position between two looks
    Departed,  // the path is gone or shows another identity: renamed, rotated or deleted
};

// What is at a registered file's path now.
struct LMFileObservation {
    bool exists = false;
    long long identity = 0; // inode
    uint64_t size = 0;
    bool headMatches = true; // the first bytes hash as the registered fingerprint (true without one)
};

LM_EXPORT LMFileChange decideFileChange(long long registeredIdentity, uint64_t lastOffset,
                                        const LMFileObservation& now);
LM_EXPORT const char* fileChangeName(LMFileChange change);

}
