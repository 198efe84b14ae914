#include "pipeline/monitor/LMFileMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "pipeline/LogMonitoringContentIndexing.h"
#include "platform/registry/KQPlatformInfo.h"
#include "scan/LMScan.h"
#include "scan/unixUniqueFileIdentfier.h"
#include "values/MonitoringType.h"

namespace LogMonitoring {

namespace {

constexpr const char* kOp = "LMFileMonitor";
// Folder entries looked at when searching for a rotated file's copy.
constexpr int kMaxCopyCandidates = 10000;
constexpr size_t kTailBlock = 64 * 1024;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

bool statOf(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// The first bytes of the file hash as the fingerprint (always true without one).
bool headMatches(int fd, const LMPolicyFile& f) {
    if (f.headLength <= 0) return true;
    uint64_t hash = 0;
    return LMFileHeadReader::hashFirstBytes(fd, static_cast<uint64_t>(f.headLength), hash) &&
           static_cast<long long>(hash) == f.headHash;
}

// The encoding mark at the start of the file: 2 UTF-16 little endian, 3 big endian, else 0.
int utf16Of(int fd, uint64_t& bom) {
    unsigned char b[4] = {0, 0, 0, 0};
    const ssize_t n = ::pread(fd, b, sizeof b, 0);
    bom = 0;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return bom = 2, 2;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return bom = 2, 3;
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return bom = 4, 2;
    return 0;
}

// A descriptor from openFile: closed at the end of its scope unless the monitor keeps it.
struct ClosedUnlessKept {
    int fd;
    bool temporary;
    ~ClosedUnlessKept() {
        if (temporary && fd >= 0) ::close(fd);
    }
};

std::string contentPathOf(const LMContentPath& c) {
    const std::string path = c.has_path() ? c.path() : std::string();
    const std::string filter = c.has_fileFilter() ? c.fileFilter() : std::string();
    if (filter.empty()) return path;
    return path == "/" ? "/" + filter : path + "/" + filter;
}

} // namespace

struct LMFileMonitor::PolicyPass {
    const LMMonitoredPolicy* monitored = nullptr;
    unsigned policyId = 0;
    std::string name;
    uint64_t clientId = 0;
    std::string clientName;
    const std::atomic<bool>* stop = nullptr;
    std::unique_ptr<LogMonitoringContentIndexing> session;
    bool sessionFailed = false;
    bool engineTrouble = false;
    Clock::time_point now;
};

LMFileMonitor::LMFileMonitor(LMDBInterface db, Settings settings) : db_(std::move(db)), settings_(settings) {}

LMFileMonitor::~LMFileMonitor() {
    for (auto& [id, h] : held_)
        if (h.fd >= 0) ::close(h.fd);
}

// ---------------------------------------------------------------- a pass

void LMFileMonitor::pass(uint64_t clientId, const std::string& clientName,
                         const std::vector<LMMonitoredPolicy>& policies, const std::atomic<bool>& stop) {
    std::set<int> known;
    for (const LMMonitoredPolicy& p : policies) {
        if (stop.load()) return;
        const MonitoringPolicy* mp = p.policy() ? p.policy()->monitoringPolicy() : nullptr;
        if (!mp || !mp->has_monitoringPolicyId()) continue;
        PolicyPass pp;
        pp.monitored = &p;
        pp.policyId = static_cast<unsigned>(mp->monitoringPolicyId());
        pp.name = mp->policyName();
        pp.clientId = clientId;
        pp.clientName = clientName;
        pp.stop = &stop;
        followPolicy(pp);
        std::vector<LMPolicyFile> files;
        if (db_.getPolicyFiles(pp.policyId, files) == 0)
            for (const LMPolicyFile& f : files) known.insert(f.fileId);
    }
    if (!stop.load()) releaseUnknown(known);
}

void LMFileMonitor::followPolicy(PolicyPass& pp) {
    std::vector<LMPolicyFile> files;
    if (db_.getPolicyFiles(pp.policyId, files) != 0) return;
    // What happened to the known files is settled before the scan: a rotated file must be found
    // under its new name before the scan registers a new file at its old one.
    for (const LMPolicyFile& f : files) {
        if (pp.stop->load()) return;
        settle(pp, f);
    }
    std::set<int> listed;
    const bool scanned = scanPolicy(pp, listed);
    std::vector<LMPolicyFile> before;
    before.swap(files);
    if (db_.getPolicyFiles(pp.policyId, files) != 0) return;
    readWhatTheScanLetGo(pp, before, files);
    for (const LMPolicyFile& f : files) {
        if (pp.stop->load() || pp.engineTrouble) return;
        pp.now = Clock::now();
        readFile(pp, f, false);
    }
    if (!scanned || db_.getPolicyFiles(pp.policyId, files) != 0) return;
    for (const LMPolicyFile& f : files)
        if (listed.count(f.fileId) == 0) letGoIfDone(pp, f);
}

// A file rotated between the settling and the scan: the scan found another file at its path and
// let go of its row before this pass could follow it. What it holds beyond the saved position
// would be lost; while its descriptor is held it is read to its end now, under its own file id,
// so its records get the content ids they would have had.
void LMFileMonitor::readWhatTheScanLetGo(PolicyPass& pp, const std::vector<LMPolicyFile>& before,
                                         const std::vector<LMPolicyFile>& after) {
    std::set<int> remaining;
    for (const LMPolicyFile& f : after) remaining.insert(f.fileId);
    for (const LMPolicyFile& f : before) {
        if (remaining.count(f.fileId) != 0 || !heldFor(f.fileId, f.fileReferenceNumber)) continue;
        if (pp.stop->load() || pp.engineTrouble) return;
        log_.DebugLvl(kOp, 0, "[%s] was rotated while the scan ran; read to its end from byte %lld", f.filePath.c_str(),
                      f.lastOffset);
        pp.now = Clock::now();
        readFile(pp, f, true);
        release(f.fileId);
        db_.forgetRegisteredFile(f.fileId); // the positions the read kept for a row that is gone
    }
}

// ---------------------------------------------------------------- identity

LMFileObservation LMFileMonitor::observe(const LMPolicyFile& f) {
    LMFileObservation o;
    struct stat st {};
    if (::stat(f.filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return o;
    o.exists = true;
    o.identity = static_cast<long long>(st.st_ino);
    o.size = static_cast<uint64_t>(st.st_size);
    if (o.identity != f.fileReferenceNumber) return o;
    const int fd = openForReading(f.filePath);
    if (fd < 0) {
        o.exists = false;
        return o;
    }
    struct stat again {};
    if (statOf(fd, again) && static_cast<long long>(again.st_ino) == o.identity) {
        o.size = static_cast<uint64_t>(again.st_size);
        o.headMatches = headMatches(fd, f);
    } else {
        o.identity = 0; // replaced between the two looks
    }
    ::close(fd);
    return o;
}

void LMFileMonitor::settle(PolicyPass& pp, const LMPolicyFile& f) {
    const LMFileObservation now = observe(f);
    const LMFileChange change = decideFileChange(f.fileReferenceNumber, static_cast<uint64_t>(f.lastOffset), now);
    switch (change) {
    case LMFileChange::Same: return;
    case LMFileChange::Truncated:
    case LMFileChange::Replaced: renew(pp, f, now, change); return;
    case LMFileChange::Departed: depart(pp, f); return;
    }
}

// The file at the path is not the one read so far: it gets a new id and is read from its start.
// After a truncation the records beyond the saved position live on in a copy, when the rotation
// made one beside the file: that copy takes over the old id and is read on from there. A file
// truncated and then written past the saved position before this look shows as replaced, so a
// replaced file's copy is looked for too; a file that merely got a freed inode has none.
void LMFileMonitor::renew(PolicyPass& pp, const LMPolicyFile& f, const LMFileObservation& now, LMFileChange change) {
    release(f.fileId);
    std::string copy;
    long long copyIdentity = 0;
    if (findCopy(f, now.identity, copy, copyIdentity)) {
        log_.DebugLvl(kOp, 0, "[%s] was %s at %lld bytes read; its copy [%s] is read on from there",
                      f.filePath.c_str(), fileChangeName(change), f.lastOffset, copy.c_str());
        if (db_.moveFile(f.fileId, copy, copyIdentity) != 0) forget(f, "its copy could not be registered");
    } else {
        log_.DebugLvl(kOp, 0, "[%s] was %s after %lld bytes were read and no copy of it was found beside it",
                      f.filePath.c_str(), fileChangeName(change), f.lastOffset);
        forget(f, fileChangeName(change));
    }
    std::string path = f.filePath;
    if (db_.insertNewFile(path, pp.policyId, now.identity, static_cast<long long>(std::time(nullptr))) != 0)
        log_.Error(kOp, "could not register [%s] again; the next scan will", f.filePath.c_str());
}

bool LMFileMonitor::findCopy(const LMPolicyFile& f, long long liveIdentity, std::string& path, long long& identity) {
    if (f.headLength <= 0) return false;
    const std::string folder = folderOf(f.filePath);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    struct timespec newest {};
    int looked = 0;
    while (struct dirent* d = ::readdir(dir)) {
        if (++looked > kMaxCopyCandidates) break;
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + d->d_name;
        if (candidate == f.filePath) continue;
        const int fd = openForReading(candidate);
        if (fd < 0) continue;
        struct stat st {};
        const bool fits = statOf(fd, st) && static_cast<long long>(st.st_ino) != liveIdentity &&
                          static_cast<long long>(st.st_size) >= f.lastOffset && headMatches(fd, f);
        ::close(fd);
        if (!fits) continue;
        FileNameAndFRN other;
        if (db_.doesThisFileExistInDB(candidate, other) && other.fileReferenceNumber == static_cast<long long>(st.st_ino))
            continue; // a file followed in its own right
        if (found && (st.st_mtim.tv_sec < newest.tv_sec ||
                      (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec <= newest.tv_nsec)))
            continue;
        found = true;
        newest = st.st_mtim;
        path = candidate;
        identity = static_cast<long long>(st.st_ino);
    }
    ::closedir(dir);
    return found;
}

// The path no longer shows the file. Renamed within its folder, it is followed under its new
// name; reachable only through its held descriptor, it is read to its end now; else it is gone.
void LMFileMonitor::depart(PolicyPass& pp, const LMPolicyFile& f) {
    unixUniqueFileIdentfier identifier;
    std::string found;
    if (identifier.getFileNameFromUniqueIdentfier(f.fileReferenceNumber, folderOf(f.filePath), found) == 0) {
        const int fd = openForReading(found);
        struct stat st {};
        const bool same = fd >= 0 && statOf(fd, st) && static_cast<long long>(st.st_ino) == f.fileReferenceNumber &&
                          headMatches(fd, f);
        if (fd >= 0) ::close(fd);
        if (same && db_.moveFile(f.fileId, found, f.fileReferenceNumber) == 0) {
            log_.DebugLvl(kOp, 1, "[%s] is now [%s]; read on from byte %lld", f.filePath.c_str(), found.c_str(),
                          f.lastOffset);
            return;
        }
    }
    if (heldFor(f.fileId, f.fileReferenceNumber)) {
        pp.now = Clock::now();
        readFile(pp, f, true);
        LMFileOffsets offsets;
        const Held* h = heldFor(f.fileId, f.fileReferenceNumber);
        struct stat st {};
        if (h && statOf(h->fd, st) && db_.getFileOffsets(pp.policyId, f.fileId, offsets) == 0 &&
            offsets.lastOffset >= static_cast<long long>(st.st_size)) {
            forget(f, "it was read to its end after it left its path");
        } else {
            // Kept: the next pass reads on through the descriptor.
            log_.Error(kOp, "[%s] left its path before it was read to its end; read on next pass", f.filePath.c_str());
        }
        return;
    }
    log_.Error(kOp, "[%s] is gone and could not be found again; it was read to byte %lld", f.filePath.c_str(),
               f.lastOffset);
    forget(f, "it is gone");
}

void LMFileMonitor::forget(const LMPolicyFile& f, const char* why) {
    release(f.fileId);
    if (db_.forgetRegisteredFile(f.fileId) == 0)
        log_.DebugLvl(kOp, 1, "let go of [%s] (file id %d): %s", f.filePath.c_str(), f.fileId, why);
}

// ---------------------------------------------------------------- scanning

// One scan of every content path of the policy: each folder's filter joins its folder as a
// wildcard path, so that one scan (and one set of content-path records per policy) serves them
// all. The files it lists get a position for the policy (at 0 when new).
bool LMFileMonitor::scanPolicy(PolicyPass& pp, std::set<int>& listed) {
    const LMMonitoredPolicy& p = *pp.monitored;
    std::vector<std::string> paths;
    for (size_t i = 0; i < p.contentPaths_size(); ++i) paths.push_back(contentPathOf(p.contentPaths(i)));
    const MonitoringPolicy* mp = p.policy()->monitoringPolicy();
    const auto type = static_cast<MonitoringType>(mp->monitoringTypes().empty() ? 0 : mp->monitoringTypes().front());
    if (type != MonitoringTextLog && type != MonitoringTextLogNoHeader && type != MonitoringTextLogAlternate) {
        log_.Error(kOp, "policy [%s] has monitoring type %d, which names no files to follow", pp.name.c_str(),
                   static_cast<int>(type));
        return false;
    }
    LMScan scan(settings_.scanInstance);
    KQPlatformInfo platform;
    std::string filter;
    const int subfolders = p.has_includeSubfolders() && p.includeSubfolders() != 0 ? 1 : 0;
    const int rc = scan.ScanPhase(type, paths, platform, filter, subfolders, static_cast<int>(pp.policyId), db_,
                                  std::string(), std::string(), false, false, false);
    if (rc == -5) return true; // no file under the paths now
    if (rc != 0) {
        log_.Error(kOp, "scan of policy [%s] failed with %d; no file of it is let go this pass", pp.name.c_str(), rc);
        return false;
    }
    std::vector<FileNameAndFRN> files;
    if (db_.getScannedFiles(files) != 0) return false;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (FileNameAndFRN& f : files) {
        listed.insert(f.fileId);
        if (db_.insertNewFile(f.fileName, pp.policyId, f.fileReferenceNumber, now) != 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------- reading

LMFileMonitor::Held* LMFileMonitor::heldFor(int fileId, long long identity) {
    auto it = held_.find(fileId);
    if (it == held_.end() || it->second.identity != identity) return nullptr;
    return &it->second;
}

int LMFileMonitor::openFile(const LMPolicyFile& f, bool& temporary) {
    temporary = false;
    if (Held* h = heldFor(f.fileId, f.fileReferenceNumber)) return h->fd;
    release(f.fileId);
    const int fd = openForReading(f.filePath);
    if (fd < 0) return -1;
    struct stat st {};
    if (!statOf(fd, st) || static_cast<long long>(st.st_ino) != f.fileReferenceNumber || !headMatches(fd, f)) {
        ::close(fd); // another file now: the next pass settles it
        return -1;
    }
    if (held_.size() >= settings_.maxHeldFiles) {
        temporary = true;
        return fd;
    }
    Held& h = held_[f.fileId];
    h.fd = fd;
    h.identity = f.fileReferenceNumber;
    h.lastSize = static_cast<uint64_t>(st.st_size);
    h.lastGrowth = Clock::now();
    return fd;
}

void LMFileMonitor::release(int fileId) {
    auto it = held_.find(fileId);
    if (it == held_.end()) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    held_.erase(it);
}

void LMFileMonitor::releaseUnknown(const std::set<int>& known) {
    for (auto it = held_.begin(); it != held_.end();) {
        if (known.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (it->second.fd >= 0) ::close(it->second.fd);
        it = held_.erase(it);
    }
}

uint64_t LMFileMonitor::lastLineEnd(int fd, uint64_t from, uint64_t size, int utf16, uint64_t bom) {
    std::vector<char> block(kTailBlock + 1);
    uint64_t end = size;
    while (end > from) {
        const uint64_t start = end - std::min<uint64_t>(kTailBlock, end - from);
        // One byte more than the block where there is one, for the second byte of a UTF-16 unit.
        const uint64_t want = std::min<uint64_t>(end - start + 1, size - start);
        ssize_t n;
        do n = ::pread(fd, block.data(), want, static_cast<off_t>(start));
        while (n < 0 && errno == EINTR);
        if (n <= 0) return from;
        for (uint64_t i = end - start; i-- > 0;) {
            if (block[i] != '\n' || i >= static_cast<uint64_t>(n)) continue;
            const uint64_t at = start + i;
            if (utf16 == 0) return at + 1;
            if (at < bom || (at - bom) % 2 != (utf16 == 2 ? 0u : 1u)) continue;
            if (utf16 == 2) {
                if (i + 1 < static_cast<uint64_t>(n) && block[i + 1] == 0) return at + 2;
            } else if (i > 0 ? block[i - 1] == 0 : true) {
                return at + 1;
            }
        }
        end = start;
    }
    return from;
}

void LMFileMonitor::extendHead(const LMPolicyFile& f, int fd, uint64_t size) {
    if (static_cast<uint64_t>(f.headLength) >= LMFileHeadReader::kHeadBytes ||
        size <= static_cast<uint64_t>(f.headLength))
        return;
    LMFileHead head;
    if (LMFileHeadReader::take(fd, size, head))
        db_.setFileHead(f.fileId, static_cast<long long>(head.length), static_cast<long long>(head.hash));
}

// Reads what the file has beyond its last-known-good position. `toTheEnd`: the file will not
// grow where anyone looks for it again, so its last line and record are read too.
void LMFileMonitor::readFile(PolicyPass& pp, const LMPolicyFile& f, bool toTheEnd) {
    bool temporary = false;
    const ClosedUnlessKept fd{openFile(f, temporary), temporary};
    struct stat st {};
    if (fd.fd < 0 || !statOf(fd.fd, st)) return;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t from = static_cast<uint64_t>(f.lastOffset);
    Held scratch;
    Held& h = temporary ? scratch : held_[f.fileId];
    if (temporary) h.lastGrowth = pp.now - std::chrono::hours(1);
    if (size != h.lastSize) {
        h.lastSize = size;
        h.lastGrowth = pp.now;
    }
    const bool idle = toTheEnd || std::chrono::duration<double>(pp.now - h.lastGrowth).count() >= settings_.flushSeconds;
    if (size < from) return; // truncated: the next pass settles it
    extendHead(f, fd.fd, size);
    uint64_t end = size;
    if (!idle) {
        uint64_t bom = 0;
        const int utf16 = utf16Of(fd.fd, bom);
        end = lastLineEnd(fd.fd, from, size, utf16, bom);
    }
    if (end <= from || (h.runFrom == from && h.runEnd == end && h.runHold == !idle)) return;
    LogMonitoringContentIndexing* s = session(pp);
    if (!s) return;
    LMMonitoredRead read;
    read.fileId = f.fileId;
    read.path = f.filePath;
    read.fd = fd.fd;
    read.fromOffset = from;
    read.fromLine = static_cast<uint64_t>(f.lastLineNum);
    read.dataEnd = end;
    read.holdLastRecord = !idle;
    const int rc = s->indexMonitoredFile(read);
    if (rc != 0) {
        log_.Error(kOp, "[%s] could not be indexed beyond byte %llu (result %d); it is read again from there",
                   f.filePath.c_str(), static_cast<unsigned long long>(from), rc);
        if (rc == kLMLastBatchFailed) pp.engineTrouble = true;
        h.runFrom = ~uint64_t{0};
        return;
    }
    h.runFrom = read.endOffset;
    h.runEnd = end;
    h.runHold = !idle;
    log_.DebugLvl(kOp, 2, "[%s] indexed from byte %llu to %llu (line %llu)%s", f.filePath.c_str(),
                  static_cast<unsigned long long>(from), static_cast<unsigned long long>(read.endOffset),
                  static_cast<unsigned long long>(read.endLine), read.held ? ", its last record held back" : "");
}

// A file the scans no longer list: once read to its end and quiet for the flush time, its rows
// go; while it may still get records, it is followed.
void LMFileMonitor::letGoIfDone(PolicyPass& pp, const LMPolicyFile& f) {
    LMFileOffsets offsets;
    if (db_.getFileOffsets(pp.policyId, f.fileId, offsets) != 0) return;
    Held* h = heldFor(f.fileId, f.fileReferenceNumber);
    struct stat st {};
    bool reachable = h ? statOf(h->fd, st) : (::stat(f.filePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                             static_cast<long long>(st.st_ino) == f.fileReferenceNumber);
    if (!reachable) return; // the next pass settles where it went
    if (offsets.lastOffset < static_cast<long long>(st.st_size)) return;
    if (h && std::chrono::duration<double>(Clock::now() - h->lastGrowth).count() < settings_.flushSeconds) return;
    forget(f, "it is read to its end and no content path lists it");
}

LogMonitoringContentIndexing* LMFileMonitor::session(PolicyPass& pp) {
    if (pp.session) return pp.session.get();
    if (pp.sessionFailed) return nullptr;
    auto s = std::make_unique<LogMonitoringContentIndexing>(pp.clientId, pp.clientName, 0, 0, *pp.monitored->policy());
    if (s->startMonitoring(db_, *pp.stop) != 0) {
        log_.Error(kOp, "policy [%s]: no index engine for its files this pass", pp.name.c_str());
        pp.sessionFailed = true;
        return nullptr;
    }
    pp.session = std::move(s);
    return pp.session.get();
}

}
