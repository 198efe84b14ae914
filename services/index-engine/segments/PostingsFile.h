#pragma once
// Where a committed segment's postings come from once they are no longer held in memory
// (TermDictionary::release): the segment's postings stream, every dictionary's postings end to
// end in dictionary order, kept in the core's file as consecutive chunks. A term's postings are
// read on demand by their place in the stream.
//
// The writer cuts chunks only between terms (SegmentCodec), so a term's postings lie in one chunk
// and a read is a view into that chunk, shared with the cache that holds it. A range over several
// chunks (a file written with other cuts) is still read, by copying the pieces together.
//
// Immutable once made; `read` may be called from any number of threads at once, and the source
// must allow that too. Errors: the source's (a chunk missing, unreadable or failing its frame) and
// a range beyond the stream.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lmindexd::seg {

class PostingsChunkSource {
public:
    virtual ~PostingsChunkSource() = default;
    // The bytes of chunk `chunk`, exactly as written, checked against their frame.
    virtual bool readChunk(size_t chunk, std::shared_ptr<const std::string>& bytes, std::string& error) const = 0;
};

// Bytes of the stream, viewed inside what `holder` keeps alive.
struct PostingsBytes {
    std::shared_ptr<const std::string> holder;
    std::string_view bytes;
};

class PostingsFile {
public:
    // `chunkEnds`: the stream offset at which each chunk ends, ascending; the last is the length
    // of the stream. `documentCount` bounds the document numbers read back.
    PostingsFile(std::shared_ptr<const PostingsChunkSource> source, std::vector<uint64_t> chunkEnds,
                 uint32_t documentCount)
        : source_(std::move(source)), ends_(std::move(chunkEnds)), docCount_(documentCount) {}

    uint32_t documentCount() const { return docCount_; }
    // The `length` bytes at `offset` of the stream.
    bool read(uint64_t offset, uint64_t length, PostingsBytes& out, std::string& error) const;

private:
    uint64_t chunkStart(size_t chunk) const { return chunk == 0 ? 0 : ends_[chunk - 1]; }

    std::shared_ptr<const PostingsChunkSource> source_;
    std::vector<uint64_t> ends_;
    uint32_t docCount_;
};

}
