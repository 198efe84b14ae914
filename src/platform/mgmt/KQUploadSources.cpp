/*
 * Gives each uploaded source file an id per policy that stays the same while the file does, and
 * tracks which uploads an engine host is running. identify reads the file's device, inode and
 * first bytes through one descriptor. It matches them against the policy's upload_sources rows,
 * newest first, and in one transaction either reuses and grows a matching row or inserts a new id.
 * writeMarker and readMarker carry that id beside the staged copy in a small text file.
 * stagedFolderOf confines paths to the instance's staging folder, and recordRuns and endRuns add
 * and close the upload_runs rows that a later host start cleans up.
 */
#include "platform/mgmt/KQUploadSources.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/registry/KQPlatformInfo.h"

namespace KQUploadSources {
namespace {

// upload_runs is keyed like policy_files and cascades from it, so deleting a file's row drops its
// run. The (client_id, ended) index serves lookups of one client's open runs.
const KQMgmtSchemaPart kUploadsV1("uploads", 1, R"SQL(
CREATE TABLE upload_sources(
    id INTEGER PRIMARY KEY,
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    dev INTEGER NOT NULL,
    ino INTEGER NOT NULL,
    prefix_len INTEGER NOT NULL,
    prefix_hash TEXT NOT NULL,
    first_request_id TEXT NOT NULL,
    created_at TEXT NOT NULL);
CREATE INDEX upload_sources_by_file ON upload_sources(policy_id, dev, ino);
CREATE TABLE upload_runs(
    policy_id INTEGER NOT NULL,
    request_id TEXT NOT NULL,
    client_id INTEGER NOT NULL,
    started_at INTEGER NOT NULL,
    ended INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(policy_id, request_id),
    FOREIGN KEY(policy_id, request_id) REFERENCES policy_files(policy_id, request_id) ON DELETE CASCADE);
CREATE INDEX upload_runs_by_client ON upload_runs(client_id, ended);
)SQL");

// Kept unsigned here and cast to int64_t when bound to the table's INTEGER columns.
struct Fingerprint {
    uint64_t dev = 0, ino = 0;
};

// readMarker reads one byte past this limit, so a longer file is noticed and rejected.
constexpr size_t kMarkerLimit = 256;
constexpr size_t kRequestIdLimit = 128;

// Rolls back before returning, so callers can return its result straight from inside a
// transaction.
int dbFailure(KQManagementDB& db, const std::string& what, std::string& error) {
    error = what + ": " + db.lastError();
    db.rollback();
    return LMMgmt::kDatabaseError;
}

// The first kPrefixBytes bytes (fewer for a smaller file) and the file's identity, read from one
// descriptor so that both describe the same file.
int readPrefix(const std::string& path, Fingerprint& fp, std::string& prefix, std::string& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG check below then rejects
    // anything that is not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        // Every open failure, a permission error included, is reported as kNotFound.
        return LMMgmt::kNotFound;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return LMMgmt::kBadRequest;
    }
    fp.dev = static_cast<uint64_t>(st.st_dev);
    fp.ino = static_cast<uint64_t>(st.st_ino);
    // The buffer is sized to kPrefixBytes and later shrunk to what was read, so a 100-byte file
    // yields a 100-byte prefix.
    prefix.assign(kPrefixBytes, '\0');
    size_t got = 0;
    while (got < prefix.size()) {
        ssize_t n = ::read(fd, prefix.data() + got, prefix.size() - got);
        // An interrupted read is retried. A short read just goes round the loop until the buffer
        // is full or end of file is reached.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return LMMgmt::kBadRequest;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    prefix.resize(got);
    return LMMgmt::kOk;
}

// Accepts 1 to 128 characters, each a letter, digit, '_', '-' or '.', so an id can hold no slash
// or space. It is compared with a folder name in the staging folder and is the second field of the
// marker.
bool validRequestId(const std::string& id) {
    if (id.empty() || id.size() > kRequestIdLimit) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// Unix milliseconds, the unit of upload_runs.started_at and of the start time it is compared with.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// FNV-1a: starting from the offset basis, each byte is XORed in and then multiplied by the 64-bit
// FNV prime.
std::string prefixHash(const char* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit backwards, low nibble first, so the string reads most significant
    // digit first and always has 16 digits, leading zeros included.
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = hex[h & 15];
    return out;
}

int identify(KQManagementDB& db, int64_t policyId, const std::string& path, const std::string& requestId,
             Source& source, std::string& error) {
    // The id is checked before the file is opened or a transaction is started.
    if (!validRequestId(requestId)) {
        error = "bad upload request id [" + requestId + "]";
        return LMMgmt::kBadRequest;
    }
    Fingerprint fp;
    std::string prefix;
    if (int r = readPrefix(path, fp, prefix, error); r != LMMgmt::kOk) return r;
    // The lookup and the insert or grow share this transaction, and every failure below rolls it
    // back.
    if (!db.begin()) return dbFailure(db, "cannot start a transaction", error);

    // Newest first: an inode that several files held in turn is most likely held by the last one.
    // A recorded prefix longer than the file means the file was cut short or rewritten.
    KQSqlStatement known(db.handle(), "SELECT id, prefix_len, prefix_hash, first_request_id FROM upload_sources "
                                      "WHERE policy_id = ? AND dev = ? AND ino = ? ORDER BY id DESC");
    known.bind(1, policyId).bind(2, static_cast<int64_t>(fp.dev)).bind(3, static_cast<int64_t>(fp.ino));
    source = Source();
    while (known.step()) {
        const int64_t len = known.getInt(1);
        // A recorded prefix longer than what the file holds now cannot match. Example: a row with
        // prefix_len 4096 against a file now 1000 bytes long is skipped, so a truncated file gets
        // a new id.
        if (len < 0 || static_cast<size_t>(len) > prefix.size()) continue;
        // Only the first len bytes are hashed, so a file that grew past its recorded prefix still
        // matches its row.
        if (prefixHash(prefix.data(), static_cast<size_t>(len)) != known.getText(2)) continue;
        source.id = known.getInt(0);
        source.firstRequestId = known.getText(3);
        source.reused = true;
        break;
    }
    // Checked after the loop, because step() returning false ends the loop both after the last row
    // and on an error.
    if (known.failed()) return dbFailure(db, "cannot read upload_sources", error);

    const std::string hash = prefixHash(prefix.data(), prefix.size());
    if (source.reused) {
        // A grown file: later uploads compare against more of it.
        KQSqlStatement grow(db.handle(),
                            "UPDATE upload_sources SET prefix_len = ?, prefix_hash = ? WHERE id = ? AND prefix_len < ?");
        grow.bind(1, static_cast<int64_t>(prefix.size())).bind(2, hash).bind(3, source.id);
        // The prefix_len < ? guard only ever lengthens the fingerprint. Example: a row recorded at
        // 1000 bytes for a file now 4096 bytes long moves to 4096 with the new hash; an equal
        // length is left unchanged.
        grow.bind(4, static_cast<int64_t>(prefix.size()));
        if (!grow.run()) return dbFailure(db, "cannot update upload_sources", error);
    } else {
        KQSqlStatement add(db.handle(),
                           "INSERT INTO upload_sources(id, policy_id, dev, ino, prefix_len, prefix_hash, "
                           "first_request_id, created_at) VALUES("
                           "(SELECT MAX(?1, COALESCE(MAX(id), 0)) + 1 FROM upload_sources), ?2, ?3, ?4, ?5, ?6, ?7, "
                           "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
        // The new id is one above the larger of kFirstSourceId - 1 and the largest id in the
        // table, across all policies. Example: an empty table gives MAX(1500000000, 0) + 1 =
        // 1500000001; with 1500000007 stored, the result is 1500000008.
        add.bind(1, kFirstSourceId - 1).bind(2, policyId).bind(3, static_cast<int64_t>(fp.dev));
        add.bind(4, static_cast<int64_t>(fp.ino)).bind(5, static_cast<int64_t>(prefix.size())).bind(6, hash);
        add.bind(7, requestId);
        if (!add.run()) return dbFailure(db, "cannot add to upload_sources", error);
        source.id = sqlite3_last_insert_rowid(db.handle());
        source.firstRequestId = requestId;
        // The insert is rolled back rather than kept with an id that does not fit a signed 32-bit
        // content id.
        if (source.id > kLastSourceId) {
            db.rollback();
            error = "no upload source id is left below 2^31";
            return LMMgmt::kDatabaseError;
        }
    }
    if (!db.commit()) return dbFailure(db, "cannot commit", error);
    return LMMgmt::kOk;
}

// Returns 1 on failure, not an LMMgmt code.
int writeMarker(const std::string& folder, const Source& source, std::string& error) {
    const std::string text = std::to_string(source.id) + " " + source.firstRequestId + "\n";
    const std::string final = folder + "/" + kMarkerName;
    const std::string temp = final + ".tmp";
    // O_NOFOLLOW refuses a symbolic link at the temporary name, and mode 0600 limits the marker to
    // its owner.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return 1;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Each step runs even after an earlier one failed, so the descriptor is always closed. The
    // data is flushed before the rename makes it visible under the final name.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The rename replaces an older marker in one step, so a reader finds the old text or the new
    // one, never a mix. On failure the temporary file is removed.
    if (!ok || ::rename(temp.c_str(), final.c_str()) != 0) {
        error = "cannot write " + final + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return 1;
    }
    return 0;
}

bool readMarker(const std::string& folder, int64_t& id, std::string& firstRequestId) {
    const std::string path = folder + "/" + kMarkerName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[kMarkerLimit + 1];
    size_t got = 0;
    // Reads up to kMarkerLimit + 1 bytes; getting more than kMarkerLimit means the file is too
    // long.
    while (got < sizeof buf) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // The text must end in a newline, which is dropped before parsing.
    if (got == 0 || got > kMarkerLimit || buf[got - 1] != '\n') return false;
    const std::string text(buf, got - 1);
    const size_t sp = text.find(' ');
    // At most 10 digits come before the space, so the loop below cannot overflow int64_t. Example:
    // "1500000001 r42\n" gives id 1500000001 and request r42.
    if (sp == std::string::npos || sp == 0 || sp > 10) return false;
    int64_t v = 0;
    for (size_t i = 0; i < sp; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 10 + (text[i] - '0');
    }
    const std::string request = text.substr(sp + 1);
    // The range check rejects any id that identify could not have given.
    if (v < kFirstSourceId || v > kLastSourceId || !validRequestId(request)) return false;
    id = v;
    firstRequestId = request;
    return true;
}

std::string stagedFolderOf(const std::string& path, std::string& why) {
    namespace fs = std::filesystem;
    const size_t slash = path.rfind('/');
    // A slash at index 0 is a file directly under /, for which no folder is taken.
    if (slash == std::string::npos || slash == 0) {
        why = "the path names no folder";
        return {};
    }
    std::string staging;
    if (!KQPlatformInfo().getUploadStagingDir(staging)) {
        why = "this instance has no upload staging folder";
        return {};
    }
    // Resolved on both sides: a folder that only looks inside the staging folder, through ".." or
    // a link, is not one of its own.
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::path(path.substr(0, slash)), ec);
    if (ec) {
        why = "the folder cannot be resolved: " + ec.message();
        return {};
    }
    const fs::path root = fs::canonical(fs::path(staging), ec);
    if (ec) {
        why = "the upload staging folder " + staging + " cannot be resolved: " + ec.message();
        return {};
    }
    const fs::path inside = folder.lexically_relative(root);
    // Example: root /data/st with folder /data/st/r42 gives "r42" and passes. /data/st itself
    // gives "." and /data/other gives "../other", and both are refused; an empty result means no
    // relative path exists.
    if (inside.empty() || *inside.begin() == ".." || inside == ".") {
        why = "it is not inside the upload staging folder " + root.string();
        return {};
    }
    return folder.string();
}

int recordRuns(KQManagementDB& db, int64_t policyId, const std::vector<std::string>& requestIds, int64_t clientId,
               std::string& error) {
    if (!db.begin()) return dbFailure(db, "cannot start a transaction", error);
    // One timestamp serves the whole batch.
    const int64_t now = nowMs();
    for (const std::string& id : requestIds) {
        KQSqlStatement q(db.handle(), "INSERT INTO upload_runs(policy_id, request_id, client_id, started_at, ended) "
                                      "VALUES(?, ?, ?, ?, 0)");
        q.bind(1, policyId).bind(2, id).bind(3, clientId).bind(4, now);
        // A request id that already has a run for the policy breaks the primary key, and the whole
        // batch is rolled back.
        if (!q.run()) return dbFailure(db, "cannot enter upload run " + id, error);
    }
    if (!db.commit()) return dbFailure(db, "cannot commit", error);
    return LMMgmt::kOk;
}

// Opens no transaction of its own, so it runs within whatever the caller has open. Ids without a
// row update nothing and still count as success.
bool endRuns(KQManagementDB& db, int64_t policyId, const std::vector<std::string>& requestIds) {
    KQSqlStatement q(db.handle(), "UPDATE upload_runs SET ended = 1 WHERE policy_id = ? AND request_id = ?");
    for (const std::string& id : requestIds) {
        // reset lets one prepared statement serve every id.
        q.reset();
        q.bind(1, policyId).bind(2, id);
        if (!q.run()) return false;
    }
    return true;
}

} // namespace KQUploadSources
