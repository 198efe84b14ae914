#pragma once
// A byte stream of a committed segment kept in the core's file as consecutive chunks (the term
// dictionaries, the postings), read by range on demand once the segment no longer holds it.
//
// The writer cuts chunks only between the units a reader asks for (blocks of terms, one term's
// postings), so a read is usually a view into one chunk, shared with the cache that holds it. A
// range over several chunks (a file written with other cuts) is still read, by copying the
// pieces together.
//
// Immutable once made; `read` may be called from any number of threads at once, and the source
// must allow that too. Errors: the source's (a chunk missing, unreadable or failing its frame), a
// chunk whose length is not the one recorded, and a range beyond the stream.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lmindexd::seg {

class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // The bytes of chunk `chunk`, exactly as written, checked against their frame.
    virtual bool readChunk(size_t chunk, std::shared_ptr<const std::string>& bytes, std::string& error) const = 0;
};

// Bytes of a stream, viewed inside what `holder` keeps alive.
struct StreamBytes {
    std::shared_ptr<const std::string> holder;
    std::string_view bytes;
};

class ChunkedStream {
public:
    // `chunkEnds`: the stream offset at which each chunk ends, ascending; the last is the length
    // of the stream.
    ChunkedStream(std::shared_ptr<const ChunkSource> source, std::vector<uint64_t> chunkEnds)
        : source_(std::move(source)), ends_(std::move(chunkEnds)) {}

    // The `length` bytes at `offset` of the stream.
    bool read(uint64_t offset, uint64_t length, StreamBytes& out, std::string& error) const;

private:
    uint64_t chunkStart(size_t chunk) const { return chunk == 0 ? 0 : ends_[chunk - 1]; }

    std::shared_ptr<const ChunkSource> source_;
    std::vector<uint64_t> ends_;
};

}
