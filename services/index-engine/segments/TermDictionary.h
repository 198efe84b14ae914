#pragma once
// One field's terms within a segment: the terms in ascending byte order, each with the local
// document numbers that hold it, encoded as ascending delta varints (the first number as is, then
// the gaps, every gap at least 1).
//
// Built once by appending terms in order, then only read. `decode` checks everything the encoded
// form could get wrong (order, counts, numbers beyond the segment, lengths beyond the blob), so
// the readers below trust what they hold. Immutable after building: any number of threads may
// read it at once.
//
// Once the segment is committed its postings may be released (`release`): they are then read from
// the core's file on demand, through a PostingsFile, and checked again as they are read, so
// `postings` can fail (the file unreadable, or changed under us). Terms, frequencies and offsets
// stay in memory.
//
// The terms sit end to end in one string: a core holds millions of them for as long as it runs,
// and a string each would leave the allocator millions of small blocks to step over.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteCodec.h"
#include "MonotonicOffsets.h"
#include "PostingsFile.h"

namespace lmindexd::seg {

class TermDictionary {
public:
    // Appends a term greater than every term before it, with its documents ascending and
    // distinct. Building only; the builder guarantees the order.
    void append(std::string_view term, std::span<const uint32_t> docs);

    size_t size() const { return freq_.size(); }
    std::string_view term(size_t i) const {
        return std::string_view(text_).substr(termStart_[i], termStart_[i + 1] - termStart_[i]);
    }
    uint32_t documentFrequency(size_t i) const { return freq_[i]; }
    // The position of `term`, or -1.
    int64_t find(std::string_view term) const;
    // The documents of the i-th term, ascending. False with a reason when released postings
    // cannot be read back or are damaged.
    bool postings(size_t i, std::vector<uint32_t>& docs, std::string& error) const;
    // The length of the dictionary's postings, its share of the segment's postings stream.
    uint64_t postingsLength() const { return start_[size()]; }
    // Reads the postings from `file` from now on, at `base` in its stream, instead of holding them:
    // only before the dictionary is shared with other threads, and only once `file` reads what
    // `encode` wrote.
    void release(std::shared_ptr<const PostingsFile> file, uint64_t base);

    // Appends the dictionary to `dict` (terms, frequencies, postings lengths) and its postings to
    // `post`. The postings must be held (not released).
    void encode(std::string& dict, std::string& post) const;
    // Cuts the segment's postings stream between this dictionary's terms, the dictionary starting
    // at `base` in it: appends to `ends` the end of every chunk that reaches `target` bytes from
    // `chunkStart`, which follows the cuts.
    void cutChunks(uint64_t base, uint64_t target, uint64_t& chunkStart, std::vector<uint64_t>& ends) const;
    // Ends building: gives back what growing by appends reserved beyond the end.
    void shrinkToFit();
    // Bytes held for the terms (text, offsets, frequencies, postings starts) and for the postings.
    uint64_t termBytes() const;
    uint64_t postingBytes() const { return file_ ? 0 : postings_.capacity(); }
    // Reads one dictionary written by encode, taking its postings from `post`. False with a reason
    // when anything is out of order or out of bounds; `docCount` bounds the document numbers.
    static bool decode(ByteReader& dict, ByteReader& post, uint32_t docCount, TermDictionary& out,
                       std::string& error);

private:
    void pushTerm(std::string_view term);

    std::string text_;                            // every term, end to end
    MonotonicOffsets termStart_ = MonotonicOffsets::startingAt(0);  // term i: text_[termStart_[i], termStart_[i+1])
    std::vector<uint32_t> freq_;
    MonotonicOffsets start_ = MonotonicOffsets::startingAt(0);  // postings of term i: postings_[start_[i], start_[i+1])
    std::string postings_;                        // empty once released
    std::shared_ptr<const PostingsFile> file_;    // set once released
    uint64_t base_ = 0;                           // where postings_ begins in file_'s stream
};

}
