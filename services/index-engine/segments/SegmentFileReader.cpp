/*
 * Reads a segment file's blobs from the `seg` table through a read-only connection and one
 * prepared statement. The stored-block and chunk sources made here each hold a shared_ptr to the
 * reader, so the reader outlives them. `readStoredBlock` and `readChunk` lock `mu_` because they
 * share that statement, and `readChunk` also caches payloads by segment id, kind and chunk number.
 * Each payload is unframed against the kind it was asked for before it is returned.
 */
#include "SegmentFileReader.h"

#include <sqlite3.h>

#include "ByteCodec.h"
#include "CoreTables.h"
#include "SegmentCodec.h"

namespace lmindexd::seg {
namespace {

// A stored-block source for one segment, passing each read to the shared reader.
class SegmentStoredSource : public StoredBlockSource {
public:
    SegmentStoredSource(std::shared_ptr<const SegmentFileReader> file, int64_t id) : file_(std::move(file)), id_(id) {}

    bool readBlock(size_t block, std::string& compressed, std::string& error) const override {
        return file_->readStoredBlock(id_, block, compressed, error);
    }

private:
    std::shared_ptr<const SegmentFileReader> file_;
    int64_t id_;
};

class SegmentChunkSource : public ChunkSource {
public:
    SegmentChunkSource(std::shared_ptr<const SegmentFileReader> file, int64_t id, SegmentBlobKind kind)
        : file_(std::move(file)), id_(id), kind_(kind) {}

    bool readChunk(size_t chunk, std::shared_ptr<const std::string>& bytes, std::string& error) const override {
        return file_->readChunk(id_, kind_, chunk, bytes, error);
    }

private:
    std::shared_ptr<const SegmentFileReader> file_;
    int64_t id_;
    SegmentBlobKind kind_;
};

// Any kind other than Stored, Terms or ContentIds is named as a postings chunk.
std::string blobName(SegmentBlobKind kind, size_t chunk, int64_t id) {
    const char* what = kind == SegmentBlobKind::Stored     ? "stored block "
                       : kind == SegmentBlobKind::Terms      ? "terms chunk "
                       : kind == SegmentBlobKind::ContentIds ? "contentid chunk "
                                                             : "postings chunk ";
    return what + std::to_string(chunk) + " of segment " + std::to_string(id);
}

}  // namespace

SegmentFileReader::~SegmentFileReader() {
    // Finalize comes before close, so no statement is left open on the connection.
    sqlite3_finalize(select_);
    sqlite3_close(db_);
}

bool SegmentFileReader::open(const std::string& path, std::string& error) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = sqliteError(db_, "cannot open " + path + " for reading segments");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (sqlite3_prepare_v2(db_, "SELECT data FROM seg WHERE id=?1 AND kind=?2 AND chunk=?3", -1, &select_, nullptr) !=
        SQLITE_OK) {
        error = sqliteError(db_, "cannot prepare the stored block read");
        return false;
    }
    return true;
}

std::shared_ptr<const StoredBlockSource> SegmentFileReader::source(int64_t id) {
    // `shared_from_this` requires the reader itself to be owned by a shared_ptr.
    return std::make_shared<SegmentStoredSource>(shared_from_this(), id);
}

std::shared_ptr<const ChunkSource> SegmentFileReader::chunkSource(int64_t id, SegmentBlobKind kind) {
    return std::make_shared<SegmentChunkSource>(shared_from_this(), id, kind);
}

bool SegmentFileReader::readPayload(int64_t id, SegmentBlobKind kind, size_t chunk, std::string& out,
                                    std::string& error) const {
    // Resetting first clears whatever state a previous step left before new values are bound.
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, id);
    sqlite3_bind_int(select_, 2, static_cast<int>(kind));
    sqlite3_bind_int64(select_, 3, static_cast<int64_t>(chunk));
    const int rc = sqlite3_step(select_);
    if (rc != SQLITE_ROW) {
        error = rc == SQLITE_DONE ? blobName(kind, chunk, id) + " is missing"
                                  : sqliteError(db_, "cannot read " + blobName(kind, chunk, id));
        // The statement is reset on every exit, so it does not stay mid-step between reads.
        sqlite3_reset(select_);
        return false;
    }
    const void* data = sqlite3_column_blob(select_, 0);
    // A zero-length blob can come back as null data, so the view is then built empty rather than
    // from a null pointer.
    const std::string_view framed(static_cast<const char*>(data), data ? static_cast<size_t>(sqlite3_column_bytes(select_, 0)) : 0);
    std::string_view payload;
    const bool ok = unframeBlob(framed, static_cast<uint64_t>(kind), payload, error);
    // The payload is copied before the reset, because the column memory stays valid only until the
    // statement is reset.
    if (ok) out.assign(payload);
    else error = blobName(kind, chunk, id) + ": " + error;
    sqlite3_reset(select_);
    return ok;
}

bool SegmentFileReader::readStoredBlock(int64_t id, size_t block, std::string& compressed, std::string& error) const {
    // The lock serializes use of the one shared statement.
    std::lock_guard<std::mutex> lock(mu_);
    return readPayload(id, SegmentBlobKind::Stored, block, compressed, error);
}

bool SegmentFileReader::readChunk(int64_t id, SegmentBlobKind kind, size_t chunk,
                                  std::shared_ptr<const std::string>& bytes, std::string& error) const {
    std::lock_guard<std::mutex> lock(mu_);
    const int k = static_cast<int>(kind);
    // A cached chunk is returned without a read; callers share it through the shared_ptr.
    if ((bytes = chunks_.find(id, k, chunk))) return true;
    std::string payload;
    if (!readPayload(id, kind, chunk, payload, error)) return false;
    bytes = std::make_shared<const std::string>(std::move(payload));
    // Only chunks that were read and unframed successfully are cached.
    chunks_.put(id, k, chunk, bytes);
    return true;
}

}
