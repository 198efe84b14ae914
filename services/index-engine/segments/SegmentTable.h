#pragma once
// The segments of a core as rows of one table in the core's SQLite file:
//
//   seg(id, kind, chunk, data)   one row per blob of a segment (SegmentCodec.h), WITHOUT ROWID so
//                                a segment's rows sit together in the primary key's order
//
// A segment exists once its Meta row does: `write` inserts the Meta row after every other, so a
// segment whose writing stopped part way (a crash, a rollback the caller did not finish, a merge
// written over several transactions) has rows but no Meta row, and `open` removes such rows.
//
// Calling order: `open` once, then `write`, `load`, `remove` and `committed` in any order.
// `write` and `remove` run inside the caller's transaction when there is one (they never begin or
// commit one): the caller decides what a batch commits together. The connection is borrowed, not
// owned, and used only from the caller's thread; like CoreTables it is not thread-safe. Errors
// are SQLite failures, a segment id already present (`write`), a segment that does not exist or
// whose blobs do not decode (`load`), each with a reason in `error`.
#include <cstdint>
#include <string>
#include <vector>

#include "Segment.h"
#include "SegmentCodec.h"

struct sqlite3;

namespace lmindexd::seg {

class SegmentTable {
public:
    explicit SegmentTable(sqlite3* db) : db_(db) {}

    // Creates the table when missing and removes the rows of segments without a Meta row.
    bool open(std::string& error);
    bool write(int64_t id, const std::vector<SegmentBlob>& blobs, std::string& error);
    // Reads and decodes a committed segment.
    bool load(int64_t id, Segment& out, std::string& error);
    // The raw blobs of a committed segment, for callers that decode them themselves.
    bool loadBlobs(int64_t id, std::vector<SegmentBlob>& out, std::string& error);
    // Removes every row of a segment; removing one that does not exist is not an error.
    bool remove(int64_t id, std::string& error);
    // The ids of the committed segments, ascending.
    bool committed(std::vector<int64_t>& ids, std::string& error);

private:
    sqlite3* db_;
};

}
