// Appending buckets to the dump store.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/files/FileHelpers.h"
#include "platform/log/EvLMDebug.h"
#include "platform/registry/KQDumpRoot.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

namespace {

constexpr uint64_t kDefaultDumpFileMb = 15;
constexpr uint64_t kMaxDumpFileMb = 4090;
// Set-aside names carry the time to the second; dumps in the same second count up behind it.
constexpr int kMaxSetAsideSuffix = 100000;
constexpr const char* kDocList = "docList.xml";
constexpr const char* kNumberOfDocs = "numberOfDocs.txt";

// Appends and renames within one directory must not interleave between sessions of this process.
std::mutex& dumpMutex() {
    // A function-local static, so it is built on first use and shared by every caller in this
    // process; other processes are not held back by it.
    static std::mutex m;
    return m;
}

std::string dayDirectoryOf(const std::string& location, uint64_t policyId, time_t time) {
    // The bucket time is appended as decimal seconds, so a bucket at 1700000000 lands in "<week
    // directory>/1700000000".
    return dumpWeekDirectory(location, policyId, time) + "/" + std::to_string(static_cast<long long>(time));
}

// "docList_<y>_<m>_<d>_<H>_<M>_<S>_NO_GUID.xml" of now, or with "_<n>" before ".xml" while taken.
std::string setAsideName(const std::string& directory, int n) {
    // The name carries the time of the set-aside, not the bucket time, so two set-asides in one
    // second differ only by the "_<n>" suffix.
    time_t now = time(nullptr);
    struct tm t {};
    gmtime_r(&now, &t);
    char date[96];
    std::snprintf(date, sizeof date, "%d_%d_%d_%d_%d_%d_", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    std::string guid;
    CreateGuidForCore(guid);
    std::string name = directory;
    name.append("/docList_").append(date).append(guid);
    if (n > 0) name.append("_").append(std::to_string(n));
    return name.append(".xml");
}

// Moves docList.xml aside without replacing an earlier set-aside file: link() refuses a taken name.
int setAside(const std::string& directory) {
    const std::string current = directory + "/" + kDocList;
    // n = 0 gives the name without a suffix, then "_1", "_2" and so on; each try reads the clock
    // again.
    for (int n = 0; n < kMaxSetAsideSuffix; ++n) {
        const std::string target = setAsideName(directory, n);
        // Between link and unlink the file has both names; a failed unlink returns -1 with the
        // set-aside copy already made.
        if (::link(current.c_str(), target.c_str()) == 0) return ::unlink(current.c_str()) == 0 ? 0 : -1;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool writeAll(int fd, const std::string& text, const char* tail) {
    // The bucket text and its tail go in one writev, so with O_APPEND a write that completes puts
    // them side by side.
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(tail), std::strlen(tail)}};
    size_t total = parts[0].iov_len + parts[1].iov_len, done = 0;
    while (done < total) {
        iovec rest[2];
        int count = 0;
        // After a partial write, the bytes already written are skipped across both parts; e.g.
        // text of 10 bytes, tail of 1 and done = 10 leaves only the tail.
        size_t skip = done;
        for (const iovec& p : parts) {
            if (skip >= p.iov_len) {
                skip -= p.iov_len;
                continue;
            }
            rest[count++] = {static_cast<char*>(p.iov_base) + skip, p.iov_len - skip};
            skip = 0;
        }
        const ssize_t n = ::writev(fd, rest, count);
        if (n < 0 && errno == EINTR) continue;
        // A signal interruption is retried, while a zero-byte write counts as failure so the loop
        // cannot spin.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int appendBucket(const std::string& directory, const std::string& docs) {
    const std::string path = directory + "/" + kDocList;
    // O_NOFOLLOW refuses a symbolic link named docList.xml, and O_APPEND places each bucket at the
    // current end of the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return -1;
    const bool written = writeAll(fd, docs, "\n");
    // The descriptor is closed even after a failed write, and either failure makes the append
    // fail.
    return (::close(fd) == 0 && written) ? 0 : -1;
}

// The first line of a small file as a number; 0 when missing or not a number.
int64_t firstNumberOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return 0;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    int64_t value = 0;
    // from_chars reads leading digits only: "42\n" gives 42, while text or leading spaces leave 0.
    if (got) std::from_chars(line, line + std::strlen(line), value);
    return value;
}

} // namespace

uint64_t dumpFileSizeLimit() {
    uint64_t mb = 0;
    // A failed lookup, 0 or anything above 4090 falls back to 15, so 4091 yields 15728640 bytes.
    if (!KQPlatformInfo().getNumber("Kqd", "LMMaxFileSizeToSplitInMb", mb) || mb == 0 || mb > kMaxDumpFileMb)
        mb = kDefaultDumpFileMb;
    return mb * 1048576;
}

bool isInsideDumpRoot(const std::string& location, std::string& why) {
    std::string resolved;
    return insideDumpRoot(location, false, true, resolved, why);
}

std::string dumpWeekDirectory(const std::string& location, uint64_t policyId, time_t time) {
    struct tm t {};
    gmtime_r(&time, &t);
    char week[8];
    // %W is the Monday-based week number "00" to "53"; January days before the first Monday fall
    // in "00".
    std::strftime(week, sizeof week, "%W", &t);
    // tm_year counts from 1900 and tm_mon from 0; the month is not zero-padded, so March is "3".
    return location + "/" + std::to_string(policyId) + "/" + std::to_string(t.tm_year + 1900) + "/" +
           std::to_string(t.tm_mon + 1) + "/" + week;
}

int getStatusOfFile(const std::string& path, struct stat& status) {
    return ::stat(path.c_str(), &status) == 0 ? 0 : -1;
}

int CreateGuidForCore(std::string& guid) {
    guid = "NO_GUID";
    return 1;
}

int updateNumberOfDocs(const std::string& directory, int64_t count) {
    const std::string path = directory + "/" + kNumberOfDocs;
    // A missing or unreadable count is read as 0, so the new count is just this bucket's.
    const std::string text = std::to_string(firstNumberOf(path) + count);
    // Written beside and renamed over, so a reader never sees an empty count.
    const std::string temporary = path + ".new";
    FILE* f = std::fopen(temporary.c_str(), "we");
    if (!f) return -1;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // On any failure the temporary file is removed and the previous count stays in place.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

int dumpLMDataIntoSubclientContent(time_t bucketTime, const std::string& docs, int64_t count, uint64_t policyId,
                                   uint64_t clientId, uint64_t sizeLimit, int, uint64_t, const std::string& location) {
    const char* op = "dumpLMDataIntoSubclientContent";
    EvLMDebug log;
    const std::string directory = dayDirectoryOf(location, policyId, bucketTime) + "/" + std::to_string(clientId);
    log.DebugLvl(op, 1, "Dumping content of monitoring policy %lu under path %s", static_cast<unsigned long>(policyId),
                 directory.c_str());
    std::string why;
    if (!isInsideDumpRoot(location, why)) {
        log.Error(op, "dump location [%s] refused: %s", location.c_str(), why.c_str());
        return -1;
    }
    // The lock spans directory creation, the size check, the set-aside, the append and the count,
    // so two sessions cannot interleave them.
    std::lock_guard<std::mutex> lock(dumpMutex());
    if (CZuDirectory::Create(directory, true).IsError()) {
        log.Error(op, "Error in Adding docList to the LMDumpStore for path %s", directory.c_str());
        return -1;
    }
    struct stat status {};
    // The bucket's size is added to the current file's: with a 15 MiB limit and a file 100 bytes
    // short, a 100-byte bucket triggers a set-aside. A missing file skips the check.
    if (getStatusOfFile(directory + "/" + kDocList, status) == 0 &&
        static_cast<uint64_t>(status.st_size) + docs.size() >= sizeLimit && setAside(directory) != 0) {
        log.Error(op, "cannot set aside the full %s in %s: %s", kDocList, directory.c_str(), std::strerror(errno));
        return -1;
    }
    if (appendBucket(directory, docs) != 0) {
        log.Error(op, "Error in Adding docList to the LMDumpStore for path %s", directory.c_str());
        return -1;
    }
    // The count is updated after the append, so on failure the bucket is already in docList.xml
    // while -1 is returned.
    if (updateNumberOfDocs(directory, count) != 0) {
        log.Error(op, "cannot update the document count in %s", directory.c_str());
        return -1;
    }
    return 1;
}

} // namespace LogMonitoring
