#pragma once
// A Segment as a small set of blobs and back. Every blob is framed (ByteCodec.h: CRC32, format
// version, kind), and `read` checks every count and length against the bytes that remain and
// every structural rule (sorted terms, document numbers below the segment's count, one contentid
// per document), so a damaged or hostile blob is an error with a reason, never a crash or an
// out-of-bounds read.
//
//   Meta        document count, field table, stored block count; written last by SegmentTable,
//               its row is what makes a segment exist
//   Terms       per field with terms: the dictionary (terms, frequencies, postings lengths), as
//               one stream cut between blocks of terms into chunks of about Segment::kChunkBytes,
//               chunk = its number; a reader may load the chunk of one block without the others
//   Postings    every dictionary's postings, in dictionary order, as one stream cut the same way
//               between terms
//   Columns     the numeric columns
//   ContentIds  the sorted contentids with their documents, cut between blocks of ids into chunks
//               of about Segment::kContentIdChunkBytes
//               (Files written before the cuts hold each of these three streams as chunk 0
//               alone, which reads the same.)
//   Stored      one blob per compressed block, chunk = block number; a later reader may load one
//               block without the others
//
// `read` is a pure function of the blobs it is given (no I/O, no shared state), so a fuzz target
// can drive it directly. Thread-safe: no state.
#include <cstdint>
#include <string>
#include <vector>

#include "Segment.h"

namespace lmindexd::seg {

// LiveDocs is not one of a segment's own blobs (a segment never changes, its deletions do): it is
// the frame kind of a LiveDocs blob (LiveDocs.h), which `read` does not take.
enum class SegmentBlobKind : int { Meta = 0, Terms = 1, Postings = 2, Columns = 3, ContentIds = 4, Stored = 5, LiveDocs = 6 };

struct SegmentBlob {
    SegmentBlobKind kind = SegmentBlobKind::Meta;
    int64_t chunk = 0;
    std::string data;
};

class SegmentCodec {
public:
    // The blobs of `s`, Meta last; `s` must hold its stored blocks (StoredBlocks::held), its
    // dictionaries and its contentids (not released).
    static std::vector<SegmentBlob> write(const Segment& s);
    // Any order of blobs; exactly one of each kind but Stored, Terms, Postings and ContentIds,
    // which need chunks 0..n-1 once each (at least one of the last three).
    static bool read(const std::vector<SegmentBlob>& blobs, Segment& out, std::string& error);

private:
    static bool readMeta(std::string_view payload, Segment& out, uint64_t& storedBlocks, std::string& error);
    static bool readTerms(std::string_view dict, std::string_view post, Segment& out, std::string& error);
    static bool readColumns(std::string_view payload, Segment& out, std::string& error);
    static bool readContentIds(std::string_view payload, Segment& out, std::string& error);
};

}
