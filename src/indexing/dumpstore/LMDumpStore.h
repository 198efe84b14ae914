#pragma once
// The dump store: every time bucket of documents the dispatcher receives is also appended to a
// file below the dump location, so that a time range whose cores were unloaded can be indexed
// again later. Layout below the location:
//
//   <policy>/<year>/<month>/<week>/<bucket time>/<client>/docList.xml        (appended to)
//   <policy>/<year>/<month>/<week>/<bucket time>/<client>/docList_<date>NO_GUID[_n].xml (set aside)
//   <policy>/<year>/<month>/<week>/<bucket time>/<client>/numberOfDocs.txt   (documents dumped)
//
// Calendar parts are those of the bucket time in UTC. Policy and client ids are written by this
// code as numbers, never taken as text from a message, and nothing is written or read outside the
// instance's dump root (Platform/sDumpRoot).
//
// Dumps of one process are serialised (several dispatcher sessions may dump into the same
// directory); re-indexing runs on its caller's thread and keeps no state between calls.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "LMExport.h"
#include "platform/messages/catalogue/TMMsgMessages.h"

namespace LogMonitoring {

// (start, end) in seconds since 1970, both ends included.
using reIndexTimeInterval = std::pair<time_t, time_t>;
using reIndexTimeIntervalList = std::list<reIndexTimeInterval>;

constexpr time_t kLMSecondsPerDay = 86400;

// Called after each day of a re-index: the day, the days done and the days of the range being
// re-indexed, and the running total of documents.
struct LMReIndexDay {
    time_t day = 0;
    int daysDone = 0;
    int daysTotal = 0;
    uint64_t documents = 0;
};
using LMReIndexProgress = std::function<void(const LMReIndexDay&)>;

// ---- writing (LMDumpStoreWrite.cpp) ----

// Kqd/LMMaxFileSizeToSplitInMb in bytes: 15 MiB when missing, 0 or above 4090.
LM_EXPORT uint64_t dumpFileSizeLimit();
// Whether `location` lies inside this instance's dump root (or is the root): both resolved through
// their links, compared by path component. False, with the reason in `why`, also when the instance
// has no dump root or the location climbs with "..".
LM_EXPORT bool isInsideDumpRoot(const std::string& location, std::string& why);
// "<location>/<policy>/<year>/<month>/<week>" of `time` (UTC): the parent of a day's directory.
LM_EXPORT std::string dumpWeekDirectory(const std::string& location, uint64_t policyId, time_t time);
// Appends one bucket's text and a newline to its directory's docList.xml, setting the file aside
// first when it would reach `sizeLimit` bytes, and adds `count` to numberOfDocs.txt. 1 on
// success, -1 on failure (a location outside the dump root included). The factor and the
// subclient id are carried but not used.
LM_EXPORT int dumpLMDataIntoSubclientContent(time_t bucketTime, const std::string& docs, int64_t count,
                                             uint64_t policyId, uint64_t clientId, uint64_t sizeLimit, int factor,
                                             uint64_t subClientId, const std::string& location);
// Adds `count` to the number in `directory`/numberOfDocs.txt (0 when the file is missing).
LM_EXPORT int updateNumberOfDocs(const std::string& directory, int64_t count);
// 0 and `status` filled when the file exists, -1 otherwise.
LM_EXPORT int getStatusOfFile(const std::string& path, struct stat& status);
// The unique part of a set-aside file's name; always "NO_GUID". Returns 1.
LM_EXPORT int CreateGuidForCore(std::string& guid);

// ---- ranges (LMReIndexRange.cpp) ----

LM_EXPORT reIndexTimeIntervalList
populateReIndexedTimeRangeData(const std::list<TMMsg::LMRequestedReIndexTimeInterval>& intervals);
// Takes the already re-indexed intervals out of the pieces in `pieces` (which starts with the one
// range asked for), at day granularity. True when nothing is left to do ("Data already
// available"); otherwise `pieces` holds what is still to be re-indexed, in order.
LM_EXPORT bool getValidReIndexTimeRange(const reIndexTimeIntervalList& reIndexed, reIndexTimeIntervalList& pieces);

// ---- re-indexing (LMReIndexDumpedData.cpp) ----

// Moves `start` forward to the oldest bucket dumped for the policy (to now when there is none).
LM_EXPORT void ValidateStartPeriod(time_t& start, uint64_t policyId, const std::string& location);
// Adds the documents dumped for the day in `dayDirectory` to `parsedLines`.
LM_EXPORT void addNumberOfParsedLines(const std::string& dayDirectory, uint64_t policyId, uint64_t clientId,
                                      uint64_t& parsedLines);
// Posts the dumped buckets of the days from `start` to `end` (widened by a day on each side) to
// the policy's cores of the engine at `url` ("http://host:port/solr") and commits the cores it
// touched. The result of the last post or commit (1 or -1), 0 when nothing was posted, -1 for an
// invalid range or a location outside the dump root. Memory stays within about twice the dump file
// size limit: files are read and posted in pieces of whole documents.
LM_EXPORT int reIndexDumpedData(int unused, uint64_t clientId, uint64_t policyId, const std::string& url,
                                time_t start, time_t end, int factor, uint64_t subClientId,
                                const std::string& location, bool softCommit, uint64_t& parsedLines,
                                const LMReIndexProgress& progress = {});

// ---- recording (LMReIndexRecord.cpp) ----

// Records a re-indexed range of the policy on the management server; 0 on success.
LM_EXPORT int updateReIndexedTimeIntervalToDb(uint64_t policyId, int userId, int callerValue,
                                              const reIndexTimeIntervalList& intervals);

} // namespace LogMonitoring

// Re-indexes the dumped buckets of a policy between `start` and `end` (seconds since 1970) into
// the engine at `engineUrl` ("http://host:port/solr"), leaving out `reIndexedCount` already
// re-indexed intervals (pairs of start and end in `reIndexed`), and records the range. `progress`
// (may be null) is called after each day with `context`. `documents` (may be null) gets the
// documents of the days re-indexed. -1 on failure, 0 when nothing was re-indexed, 1 otherwise.
extern "C" {
typedef void (*LMReIndexProgressFn)(void* context, long long day, int daysDone, int daysTotal,
                                    unsigned long long documents);
LM_EXPORT int LMReIndexTimeRange(unsigned long policyId, unsigned long clientId, int userId, const char* engineUrl,
                                 const char* dumpLocation, int factor, long long start, long long end,
                                 const long long* reIndexed, int reIndexedCount, LMReIndexProgressFn progress,
                                 void* context, unsigned long long* documents);
}
