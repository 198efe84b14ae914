#pragma once
// Reads the stored blocks and the terms, postings and contentid chunks of committed segments from
// the core's file, on a read-only connection of its own, so that a segment need not hold its
// documents, terms, postings or contentids in memory: a page of results reads the few blocks it
// shows, a term the chunks that hold its block and its postings, a merge its inputs block by
// block and chunk by chunk. The chunks read most recently stay in a cache of kChunkCacheBytes.
//
// The file is in WAL mode, so this connection sees every committed segment while the store's
// connection writes. A segment's rows must outlive every reader of it: the store removes the rows
// of a segment it no longer lists only once nothing holds the segment any more (SegmentStore.h).
//
// `open` once, then `source`, `chunkSource` and reads from any thread: reads are serialised on
// one mutex (each is one primary-key lookup of a block of about 128 documents or a chunk of about
// 64 KiB). Errors are SQLite failures, a missing blob, and a blob whose frame fails its checks,
// each with a reason.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ChunkCache.h"
#include "ChunkedStream.h"
#include "SegmentCodec.h"
#include "StoredBlockSource.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lmindexd::seg {

class SegmentFileReader : public std::enable_shared_from_this<SegmentFileReader> {
public:
    static constexpr uint64_t kChunkCacheBytes = 8ull << 20;

    SegmentFileReader() = default;
    ~SegmentFileReader();
    SegmentFileReader(const SegmentFileReader&) = delete;
    SegmentFileReader& operator=(const SegmentFileReader&) = delete;

    bool open(const std::string& path, std::string& error);

    // The stored blocks of segment `id`, read through this reader (which it keeps alive).
    std::shared_ptr<const StoredBlockSource> source(int64_t id);

    // The chunks of kind `kind` (Terms, Postings or ContentIds) of segment `id`, read through
    // this reader (which it keeps alive).
    std::shared_ptr<const ChunkSource> chunkSource(int64_t id, SegmentBlobKind kind);

    bool readStoredBlock(int64_t id, size_t block, std::string& compressed, std::string& error) const;
    bool readChunk(int64_t id, SegmentBlobKind kind, size_t chunk, std::shared_ptr<const std::string>& bytes,
                   std::string& error) const;

private:
    // One blob's payload, checked against its frame; with mu_ held.
    bool readPayload(int64_t id, SegmentBlobKind kind, size_t chunk, std::string& out, std::string& error) const;

    mutable std::mutex mu_;
    mutable ChunkCache chunks_{kChunkCacheBytes};
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

}
