// Which partitioned cores of a policy fall out of retention. Core names carry their calendar
// slot in UTC (LMCoreNames.h), so every comparison here is made in UTC too.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "indexing/LMCoreNames.h"
#include "indexing/maintenance/LMMaintenance.h"

namespace LogMonitoring {

namespace {

constexpr time_t kDaySeconds = 86400;
constexpr int64_t kRemoveAllMode = 3;

// The first `limit` non-empty pieces of `text` between underscores.
std::vector<std::string> namePieces(const std::string& text, size_t limit) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from <= text.size() && pieces.size() < limit) {
        size_t to = text.find('_', from);
        if (to == std::string::npos) to = text.size();
        if (to > from) pieces.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return pieces;
}

bool isWholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

time_t utcDayStart(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return timegm(&t);
}

bool hasBothEnds(const TMMsg::LMRequestedReIndexTimeInterval& interval) {
    return interval.has_startTime() && interval.has_endTime();
}

// The (year, slot) a week or month core is named after: the year follows the last "_", the slot
// lies between the factor's letter and that "_". False for a name of another form.
bool slotOfCore(const std::string& coreName, int factor, int& year, int& part) {
    const size_t marker = coreName.find(factor == kLMFactorWeek ? "_W" : "_M");
    const size_t last = coreName.rfind('_');
    if (marker == std::string::npos || last == std::string::npos || last < marker + 3) return false;
    const std::string partText = coreName.substr(marker + 2, last - marker - 2);
    const std::string yearText = coreName.substr(last + 1);
    if (!isWholeNumber(partText) || !isWholeNumber(yearText)) return false;
    part = std::atoi(partText.c_str());
    year = std::atoi(yearText.c_str());
    return true;
}

} // namespace

void cleanCoreStatusXML(std::string& xml) {
    if (xml.rfind("<?xml", 0) == 0) {
        const size_t end = xml.find("?>");
        if (end != std::string::npos) xml.erase(0, end + 2);
    }
    for (char& c : xml)
        if (c == '\'') c = ' ';
}

bool isDayWiseCoreRequestedByAnyUser(const LMReIndexIntervals& intervals, const std::string& coreName,
                                     time_t cutoff) {
    // kqcorelm, policy, year, month, day
    const std::vector<std::string> pieces = namePieces(coreName, 5);
    if (pieces.size() < 5) return false;
    const time_t dayStart =
        utcDayStart(std::atoi(pieces[2].c_str()), std::atoi(pieces[3].c_str()), std::atoi(pieces[4].c_str()));
    if (dayStart + kDaySeconds >= cutoff) return true;
    for (const auto& interval : intervals) {
        if (!hasBothEnds(interval)) continue;
        if (interval.startTime() - kDaySeconds <= dayStart && dayStart <= interval.endTime() + kDaySeconds)
            return true;
    }
    return false;
}

bool isCoreRequestedByAnyUser(const LMReIndexIntervals& intervals, int factor, int year, int part) {
    const std::pair<int, int> core{year, part};
    for (const auto& interval : intervals) {
        if (!hasBothEnds(interval)) continue;
        std::pair<int, int> from{0, 0}, to{0, 0};
        getFactorParts(static_cast<time_t>(interval.startTime()), factor, from.first, from.second);
        getFactorParts(static_cast<time_t>(interval.endTime()), factor, to.first, to.second);
        // Pairs, not year and slot apart: an interval from week 50 to week 2 of the next year
        // holds week 51 although 51 > 2.
        if (from <= core && core <= to) return true;
    }
    return false;
}

int64_t retentionDaysOf(const LMPolicyAndRetention& policy) {
    return policy.retentionMode() == kRemoveAllMode ? 0 : policy.retentionDays();
}

LMCoreVerdict retentionVerdict(const LMReIndexIntervals& intervals, const std::string& coreName, int64_t days,
                               time_t cutoff) {
    if (days == 0) return LMCoreVerdict::Unload;
    const int factor = getFactorForCoreName(coreName);
    if (factor == kLMFactorDay)
        return isDayWiseCoreRequestedByAnyUser(intervals, coreName, cutoff) ? LMCoreVerdict::KeepRequested
                                                                            : LMCoreVerdict::Unload;
    int year = 0, part = 0;
    // A name this pass cannot date is not unloaded: the unload deletes the core's files.
    if (!slotOfCore(coreName, factor, year, part)) return LMCoreVerdict::Keep;
    int cutoffYear = 0, cutoffPart = 0;
    getFactorParts(cutoff, factor, cutoffYear, cutoffPart);
    if (std::pair(year, part) >= std::pair(cutoffYear, cutoffPart)) return LMCoreVerdict::Keep;
    if (!intervals.empty() && isCoreRequestedByAnyUser(intervals, factor, year, part))
        return LMCoreVerdict::KeepRequested;
    return LMCoreVerdict::Unload;
}

} // namespace LogMonitoring
