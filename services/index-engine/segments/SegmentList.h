#pragma once
// Which committed segments make up a core, in what order, and with which deletions:
//
//   seg_list(id, ord, live)   one row per segment of the core: `ord` orders the segments as
//                             their documents are ordered (a merged segment takes the place of
//                             the first segment it replaces), `live` is its LiveDocs blob, null
//                             while nothing in it is deleted
//
// A segment belongs to the core once its row is here, in the same transaction that wrote it:
// segments committed in the seg table without a row (a merge stopped before its swap) are not
// part of the core, and `open` leaves them to the caller to remove.
//
// Calling order: `open` once, then the rest in any order; every write runs inside the caller's
// transaction when there is one. The connection is borrowed and used from the caller's thread
// only. Errors are SQLite failures, with a reason.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace lmindexd::seg {

struct SegmentListRow {
    int64_t id = 0;
    int64_t ord = 0;
    std::optional<std::string> live;  // the LiveDocs blob; none while nothing is deleted
};

class SegmentList {
public:
    explicit SegmentList(sqlite3* db) : db_(db) {}

    bool open(std::string& error);
    bool add(int64_t id, int64_t ord, std::string& error);
    bool setLive(int64_t id, const std::string& blob, std::string& error);
    bool remove(int64_t id, std::string& error);
    // Every row, by `ord`.
    bool load(std::vector<SegmentListRow>& out, std::string& error);

private:
    sqlite3* db_;
};

}
