#pragma once
// Converts a core kept in the older layout, where every field value of every document is a row of
// an index table (CoreTables.h), into segments, once, when the core opens.
//
// Documents are taken in document order, the order searches return them in, so the segments hold
// them in that same order: the first run of documents becomes the first segment, and so on. Each
// run is written in a transaction of its own together with the number of the last document it
// holds (table seg_conversion) and the segment's place in the core's list (SegmentList.h), so a conversion stopped part way (a kill, a full disk) goes on
// after the last run written when the core opens again, and no document is converted twice. Once
// every document is in a segment, the old tables and the marker go in one last transaction; their
// pages stay in the file as free pages until the core is optimized.
//
// Runs on the thread that opens the core, before the core takes requests; the tables are borrowed
// and share one connection. Errors are SQLite failures and damaged stored documents, with a
// reason; the file then stays as the last committed transaction left it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CoreTables.h"
#include "SegmentTable.h"

struct sqlite3;

namespace lmindexd::seg {

class CoreConversion {
public:
    static constexpr size_t kDocsPerSegment = 50000;

    explicit CoreConversion(size_t docsPerSegment = kDocsPerSegment)
        : docsPerSegment_(docsPerSegment == 0 ? 1 : docsPerSegment) {}

    // Whether the file still holds the older layout's documents.
    static bool needed(sqlite3* db, bool& out, std::string& error);

    // Converts at most `maxRuns` runs of documents (0: every one, then drops the old tables).
    // Segments take ids from `nextSegmentId` on, each listed with its id as its place, and
    // `nextSegmentId` ends past every id used; `done` says
    // whether the old layout is gone.
    bool run(CoreTables& old, SegmentTable& table, int64_t& nextSegmentId, bool& done, std::string& error,
             size_t maxRuns = 0);

private:
    // Converts the next run after the marker; `converted` is 0 when none was left.
    bool convertRun(CoreTables& old, SegmentTable& table, int64_t segmentId, size_t& converted, std::string& error);
    bool dropOldLayout(CoreTables& old, std::string& error);

    size_t docsPerSegment_;
};

}
