#pragma once
#include <cstdint>
#include <string>
#include <vector>

class KQManagementDB;

// Where an uploaded file came from, so that uploading the same file again replaces the documents
// of its first upload instead of adding a second copy of every record.
//
// A staged copy is a new file with a new inode on every upload, so the inode of the copy cannot
// name the source. lmctl identifies the source instead (device, inode and a fingerprint of its
// first bytes), gives it an id that stays the same for as long as the file is the same file, and
// leaves that id beside the copy in the request's staging folder. The engine reads it from there.
//
// Table upload_sources (schema part "uploads"), one row per source and policy:
//   id                 the file part of the documents' content ids; from kFirstSourceId up
//   dev, ino           the source's device and inode when it was identified
//   prefix_len, prefix_hash
//                      how many of its first bytes the fingerprint covers (up to kPrefixBytes) and
//                      their FNV-1a 64 hash, as 16 hex digits
//   first_request_id   the upload request that brought the source first; the documents' content
//                      ids keep it as their request part on every later upload
//
// Table upload_runs, one row per uploaded file that was handed to an lm-host: which client (whose
// lm-host) runs it, when lmctl entered it (unix milliseconds) and whether the engine's final report
// has ended it. A row goes away with its policy_files row.
namespace KQUploadSources {

// Source ids start above what inode numbers of ordinary file systems reach (a disk would need
// 1.5 billion files before its inodes met them), so an id read from a staging folder and an inode
// the engine falls back to do not name two files alike. Ids stay below 2^31: the file part of a
// content id is a signed 32-bit number.
constexpr int64_t kFirstSourceId = 1500000001;
constexpr int64_t kLastSourceId = 2147483647;
// The fingerprint covers at most this many leading bytes: enough to tell a rotated or rewritten log
// from the one it replaced (its first records carry their own times), cheap for large files.
constexpr size_t kPrefixBytes = 4096;
// The file beside the staged copy that names its source: "<id> <first request id>\n".
constexpr const char* kMarkerName = ".lm-source-id";

struct Source {
    int64_t id = 0;
    std::string firstRequestId;
    bool reused = false; // false: the source was new and got a new id
};

// FNV-1a 64 of the bytes, as 16 lower-case hex digits.
std::string prefixHash(const char* data, size_t size);

// The source's id for `policyId`, by device and inode and its first bytes: the same file (or the
// same file grown) keeps its id; another file on a reused inode, or the file truncated or rewritten,
// gets a new one. A new source records `requestId` as its first request. 0 on success, else an
// LMMgmt result with `error` set.
int identify(KQManagementDB& db, int64_t policyId, const std::string& path, const std::string& requestId,
             Source& source, std::string& error);

// Writes the marker into `folder` atomically (a temporary file renamed over it). 0 on success.
int writeMarker(const std::string& folder, const Source& source, std::string& error);
// Reads the marker of `folder`; false when it is missing or malformed (a bounded read).
bool readMarker(const std::string& folder, int64_t& id, std::string& firstRequestId);

// The folder that holds `path` when it lies strictly inside the focused instance's upload staging
// folder, links resolved on both sides; else empty, with `why`.
std::string stagedFolderOf(const std::string& path, std::string& why);

// Enters the runs of an upload as sent to `clientId`, before the request goes out. 0 on success.
int recordRuns(KQManagementDB& db, int64_t policyId, const std::vector<std::string>& requestIds, int64_t clientId,
               std::string& error);

// Called with every final report: the listed files' runs have ended, whatever state they were
// left in (a skipped archive stays "in progress" but its run is over).
bool endRuns(KQManagementDB& db, int64_t policyId, const std::vector<std::string>& requestIds);

} // namespace KQUploadSources
