// Posting dumped buckets of a time range to the policy's cores again.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "indexing/LMCIHelper.h"
#include "indexing/LMCoreNames.h"
#include "indexing/LMIndexPost.h"
#include "indexing/dumpstore/LMDumpFileReader.h"
#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/files/FileHelpers.h"
#include "platform/log/EvLMDebug.h"
#include "scan/LMScan.h"

namespace LogMonitoring {

namespace {

constexpr size_t kLongestListedPath = 4096;
// The file lister's own instance number: its list names are the ones given here.
constexpr int kListerInstance = 0;

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void removeList(const std::string& listFile) {
    if (listFile.empty()) return;
    if (::unlink(listFile.c_str()) != 0)
        EvLMDebug().Error("reIndexDumpedData", "Error in removing file = [%s]", listFile.c_str());
}

// The list's name made unique to this process and call. The lister creates its list exclusively
// and refuses a name that is taken, so two re-indexes of one policy and day at the same time (two
// lmctl runs, two instances on one machine) would otherwise make one of them find no buckets and
// skip the day.
std::string uniqueListName(const std::string& listName) {
    static std::atomic<unsigned long> calls{0};
    return listName + "_" + std::to_string(static_cast<long>(::getpid())) + "_" + std::to_string(++calls);
}

// Lists `folder` with the file lister into "/tmp/<listName>_<pid>_<n>.out", keeps the paths whose
// file name matches `pattern` and deletes the list. False when the folder cannot be listed.
bool listFiles(const std::string& folder, const char* pattern, const std::string& listName,
               std::vector<std::string>& paths) {
    paths.clear();
    // A day without buckets is common; the lister would report each one as a failure.
    if (!CZuPath::IsDirectory(folder)) return false;
    std::string listFile;
    LMScan lister(kListerInstance);
    if (lister.simpleSan(folder, pattern, 0, uniqueListName(listName), listFile, false, false) != 0 ||
        listFile.empty())
        return false;
    FILE* list = std::fopen(listFile.c_str(), "re");
    if (list) {
        char line[kLongestListedPath + 2];
        while (std::fgets(line, sizeof line, list)) {
            size_t n = std::strlen(line);
            if (n == 0 || line[n - 1] != '\n') continue; // too long for any path of the store
            line[--n] = '\0';
            if (n > 0 && ::fnmatch(pattern, baseName(line).c_str(), 0) == 0) paths.emplace_back(line, n);
        }
        std::fclose(list);
    }
    removeList(listFile);
    return list != nullptr;
}

// Set-aside files before the current docList.xml of their directory, older before newer: a
// document dumped twice ends up as its latest copy.
void inDumpOrder(std::vector<std::string>& paths) {
    auto key = [](const std::string& p) {
        struct stat st {};
        const time_t written = getStatusOfFile(p, st) == 0 ? st.st_mtime : 0;
        return std::make_tuple(parentOf(p), baseName(p) == "docList.xml", written, p);
    };
    std::vector<std::pair<decltype(key(std::string())), std::string>> keyed;
    keyed.reserve(paths.size());
    for (auto& p : paths) keyed.emplace_back(key(p), std::move(p));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    paths.clear();
    for (auto& k : keyed) paths.push_back(std::move(k.second));
}

time_t utcMidnight(time_t t) {
    struct tm parts {};
    gmtime_r(&t, &parts);
    return static_cast<time_t>(LMCIHelper().createKeyFordocMap(parts));
}

// Posts one dump file in pieces to `core`; the result of the last post (1 or -1), 0 for an empty
// file.
int postFile(const std::string& path, uint64_t policyId, const std::string& url, const std::string& core,
             bool softCommit, int factor, uint64_t limit) {
    const char* op = "reIndexDumpedData";
    EvLMDebug log;
    LMDumpFileReader reader(path, limit);
    std::string piece, response;
    int result = 0;
    for (;;) {
        const int got = reader.next(piece);
        if (got == 0) break;
        if (got < 0) {
            log.Error(op, "cannot read dump file [%s]: %s", path.c_str(), reader.error().c_str());
            return -1;
        }
        response.clear();
        result = indexToCI(policyId, url, core, softCommit, piece, response, factor, nullptr);
        if (result == -1)
            log.Error(op, "Failed to Index for policyId = [%d] , webserverUrl = [%s] , coreName = [%s]",
                      static_cast<int>(policyId), url.c_str(), core.c_str());
    }
    if (reader.damagedBuckets() > 0)
        log.Error(op, "%d damaged compressed buckets of dump file [%s] were left out: %s", reader.damagedBuckets(),
                  path.c_str(), reader.damage().c_str());
    return result;
}

} // namespace

void ValidateStartPeriod(time_t& start, uint64_t policyId, const std::string& location) {
    const std::string listName =
        "LMDataStoredocList_" + std::to_string(policyId) + "_" + std::to_string(static_cast<long long>(start));
    std::vector<std::string> paths;
    time_t oldest = time(nullptr);
    if (listFiles(location + "/" + std::to_string(policyId), "*.xml", listName, paths)) {
        for (const std::string& p : paths) {
            const std::string bucketDir = baseName(parentOf(parentOf(p)));
            long long bucket = 0;
            const auto [end, ec] = std::from_chars(bucketDir.data(), bucketDir.data() + bucketDir.size(), bucket);
            if (ec == std::errc() && end == bucketDir.data() + bucketDir.size())
                oldest = std::min(oldest, static_cast<time_t>(bucket));
        }
    }
    if (start < oldest) start = oldest;
}

void addNumberOfParsedLines(const std::string& dayDirectory, uint64_t policyId, uint64_t clientId,
                            uint64_t& parsedLines) {
    const std::string listName = "numberOfDocs_" + std::to_string(policyId) + "_" + std::to_string(clientId);
    std::vector<std::string> paths;
    if (!listFiles(dayDirectory, "numberOfDoc*.txt", listName, paths)) return;
    // Each sending client's directory counts its own buckets.
    for (const std::string& p : paths) {
        FILE* f = std::fopen(p.c_str(), "re");
        if (!f) continue;
        char line[32] = {};
        if (std::fgets(line, sizeof line, f)) {
            uint64_t count = 0;
            std::from_chars(line, line + std::strlen(line), count);
            parsedLines += count;
        }
        std::fclose(f);
    }
}

int reIndexDumpedData(int, uint64_t clientId, uint64_t policyId, const std::string& url, time_t start, time_t end,
                      int factor, uint64_t, const std::string& location, bool softCommit, uint64_t& parsedLines,
                      const LMReIndexProgress& progress) {
    const char* op = "reIndexDumpedData";
    EvLMDebug log;
    if (end < start) {
        log.DebugLvl(op, 1, "Invalid Start and EndTime.Failed to ReIndex for monitoringPolicyId = %d ",
                     static_cast<int>(policyId));
        return -1;
    }
    std::string why;
    if (!isInsideDumpRoot(location, why)) {
        log.Error(op, "dump location [%s] refused: %s", location.c_str(), why.c_str());
        return -1;
    }
    start = utcMidnight(start) - kLMSecondsPerDay;
    end = utcMidnight(end) + kLMSecondsPerDay;
    log.DebugLvl(op, 1, "Before validating start period , startPeriod = %lu for policyId = %d",
                 static_cast<unsigned long>(start), static_cast<int>(policyId));
    ValidateStartPeriod(start, policyId, location);
    log.DebugLvl(op, 1, "After validating start period , startPeriod = %lu for policyId = %d",
                 static_cast<unsigned long>(start), static_cast<int>(policyId));
    log.DebugLvl(op, 1, "ReIndexing for time interval %lu --> %lu ", static_cast<unsigned long>(start),
                 static_cast<unsigned long>(end));

    const uint64_t limit = dumpFileSizeLimit();
    const int daysTotal = end < start ? 0 : static_cast<int>((end - start) / kLMSecondsPerDay) + 1;
    std::set<std::string> touched;
    int result = 0, daysDone = 0;
    for (time_t day = start; day <= end; day += kLMSecondsPerDay) {
        const std::string dayDir =
            dumpWeekDirectory(location, policyId, day) + "/" + std::to_string(static_cast<long long>(day));
        const std::string listName = "LMDataStoredocList_" + std::to_string(policyId) + "_" +
                                     std::to_string(static_cast<long long>(day)) + "_" + std::to_string(clientId);
        std::vector<std::string> files;
        if (!listFiles(dayDir, "*.xml", listName, files)) {
            log.DebugLvl(op, 1, "Content missing for day [%lu] , monitoringPolicyId = [%d] ",
                         static_cast<unsigned long>(day), static_cast<int>(policyId));
        }
        inDumpOrder(files);
        std::string core;
        getCoreName(day, core, factor, policyId);
        for (const std::string& file : files) {
            const int posted = postFile(file, policyId, url, core, softCommit, factor, limit);
            if (posted == 0) continue;
            result = posted;
            if (posted != -1) touched.insert(core);
        }
        if (!files.empty()) addNumberOfParsedLines(dayDir, policyId, clientId, parsedLines);
        ++daysDone;
        if (progress) progress({day, daysDone, daysTotal, parsedLines});
    }
    for (const std::string& core : touched) {
        std::string response;
        result = indexToCI(policyId, url, core, true, "", response, factor, nullptr);
        if (result == -1) log.Error(op, "Failed to commit for core = [%s]", core.c_str());
    }
    return result;
}

} // namespace LogMonitoring
