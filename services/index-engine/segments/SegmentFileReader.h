#pragma once
// Reads the stored blocks of committed segments from the core's file, on a read-only connection
// of its own, so that a segment need not hold its documents in memory: a page of results reads
// the few blocks it shows, a merge reads its inputs block by block.
//
// The file is in WAL mode, so this connection sees every committed segment while the store's
// connection writes. A segment's rows must outlive every reader of it: the store removes the rows
// of a segment it no longer lists only once nothing holds the segment any more (SegmentStore.h).
//
// `open` once, then `source` and reads from any thread: reads are serialised on one mutex (each
// is one primary-key lookup of a block of about 128 documents). Errors are SQLite failures, a
// missing block, and a block whose frame fails its checks, each with a reason.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StoredBlockSource.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lmindexd::seg {

class SegmentFileReader : public std::enable_shared_from_this<SegmentFileReader> {
public:
    SegmentFileReader() = default;
    ~SegmentFileReader();
    SegmentFileReader(const SegmentFileReader&) = delete;
    SegmentFileReader& operator=(const SegmentFileReader&) = delete;

    bool open(const std::string& path, std::string& error);

    // The stored blocks of segment `id`, read through this reader (which it keeps alive).
    std::shared_ptr<const StoredBlockSource> source(int64_t id);

    bool readStoredBlock(int64_t id, size_t block, std::string& compressed, std::string& error) const;

private:
    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

}
