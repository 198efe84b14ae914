/*
 * Classifies a registered file from a fresh look at its path and names each outcome for log lines.
 */
#include "pipeline/monitor/LMFileChange.h"

namespace LogMonitoring {

LMFileChange decideFileChange(long long registeredIdentity, uint64_t lastOffset, const LMFileObservation& now) {
    if (!now.exists || now.identity != registeredIdentity) return LMFileChange::Departed;
    // Checked before the head, so a shorter file with other first bytes counts as truncated, not
    // replaced.
    if (now.size < lastOffset) return LMFileChange::Truncated;
    if (!now.headMatches) return LMFileChange::Replaced;
    return LMFileChange::Same;
}

const char* fileChangeName(LMFileChange change) {
    switch (change) {
    case LMFileChange::Same: return "unchanged";
    case LMFileChange::Truncated: return "truncated";
    case LMFileChange::Replaced: return "replaced";
    case LMFileChange::Departed: return "gone from its path";
    }
    return "?";
}

}
