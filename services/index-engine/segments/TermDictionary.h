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
// Held or released. A dictionary being built, or read back and not yet committed, holds its terms
// and postings: the terms end to end in one string (a batch holds hundreds of thousands of them,
// and a string each would leave the allocator that many small blocks to step over). Once the
// segment is committed, `release` drops both: the terms and postings are then read from the
// core's file on demand, a block of kTermsPerBlock terms at a time, found through the first term
// of every block, which is all a released dictionary keeps in memory. What is read back is
// checked again (the file is outside this process), so every read of a released dictionary can
// fail with a reason.
//
// Readers go through a Reader, which keeps the block it read last: walking the terms in order
// reads each block once. `term`, `documentFrequency` and `find` read a held dictionary directly;
// they are for the builder, the codec and tests, which only see held ones.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteCodec.h"
#include "ChunkedStream.h"
#include "MonotonicOffsets.h"
#include "SparseBlockIndex.h"

namespace lmindexd::seg {

class TermDictionary {
public:
    static constexpr size_t kTermsPerBlock = SparseBlockIndex::kKeysPerBlock;

    // Appends a term greater than every term before it, with its documents ascending and
    // distinct. Building only; the builder guarantees the order.
    void append(std::string_view term, std::span<const uint32_t> docs);

    size_t size() const { return count_; }
    bool held() const { return !terms_; }
    // Held only.
    std::string_view term(size_t i) const {
        return std::string_view(text_).substr(termStart_[i], termStart_[i + 1] - termStart_[i]);
    }
    uint32_t documentFrequency(size_t i) const { return freq_[i]; }
    // The position of `term`, or -1. Held only.
    int64_t find(std::string_view term) const;

    // The position of the first term not below `x` (not above it either, when `after`): the
    // number of terms before it. False with a reason when a released block cannot be read back.
    bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const;
    // The documents of the i-th term, ascending.
    bool postings(size_t i, std::vector<uint32_t>& docs, std::string& error) const;
    // The length of the dictionary's postings, its share of the segment's postings stream.
    uint64_t postingsLength() const { return postingsLength_; }

    // Appends the dictionary to `dict` (terms, frequencies, postings lengths) and its postings to
    // `post`. Held only.
    void encode(std::string& dict, std::string& post) const;
    // Cuts the segment's postings stream between this dictionary's terms, the dictionary starting
    // at `base` in it: appends to `ends` the end of every chunk that reaches `target` bytes from
    // `chunkStart`, which follows the cuts. Held only.
    void cutChunks(uint64_t base, uint64_t target, uint64_t& chunkStart, std::vector<uint64_t>& ends) const;
    // The same for the segment's terms stream, which `encode` writes from `at` on: cuts only
    // before a block's first term, so that a block is read from one chunk. Advances `at` past the
    // dictionary. Held only.
    void cutTermChunks(uint64_t& at, uint64_t target, uint64_t& chunkStart, std::vector<uint64_t>& ends) const;

    // Reads terms and postings from the two streams from now on: this dictionary's encoded terms
    // start at `termsAt` in `terms` (advanced past them) and its postings at `postingsBase` in
    // `postings`. Only before the dictionary is shared with other threads, and only once the
    // streams read what `encode` wrote. `docCount` bounds the document numbers read back.
    void release(std::shared_ptr<const ChunkedStream> terms, uint64_t& termsAt,
                 std::shared_ptr<const ChunkedStream> postings, uint64_t postingsBase, uint32_t docCount);

    // Ends building: gives back what growing by appends reserved beyond the end.
    void shrinkToFit();
    // Bytes held for the terms (text, offsets, frequencies, postings starts; a released one: the
    // first term and offsets of each block) and for the postings.
    uint64_t termBytes() const;
    uint64_t postingBytes() const { return held() ? postings_.capacity() : 0; }
    // Reads one dictionary written by encode, taking its postings from `post`. False with a reason
    // when anything is out of order or out of bounds; `docCount` bounds the document numbers.
    static bool decode(ByteReader& dict, ByteReader& post, uint32_t docCount, TermDictionary& out,
                       std::string& error);

    // Reads one term at a time, keeping the block it read last. One Reader per thread; it must
    // not outlive its dictionary.
    class Reader {
    public:
        explicit Reader(const TermDictionary& d) : d_(&d) {}
        // Moves to term i (below size()); false with a reason when its block cannot be read back.
        bool seek(size_t i, std::string& error);
        // TermDictionary::lowerBound, keeping the block it read: a seek to the answer reads nothing.
        bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error);
        // The term moved to: valid until the next seek to another block.
        std::string_view term() const { return term_; }
        uint32_t frequency() const { return freq_; }
        bool postings(std::vector<uint32_t>& docs, std::string& error) const;

    private:
        struct Entry {
            std::string_view term;
            uint32_t freq;
            uint64_t postingsAt;  // in the segment's postings stream
            uint64_t postingsLength;
        };
        bool loadBlock(size_t block, std::string& error);

        const TermDictionary* d_;
        std::string_view term_;
        uint32_t freq_ = 0;
        uint64_t postingsAt_ = 0, postingsLength_ = 0;
        size_t block_ = SIZE_MAX;  // the block in `entries_`
        StreamBytes bytes_;
        std::vector<Entry> entries_;
    };

private:
    void pushTerm(std::string_view term);

    size_t count_ = 0;
    uint64_t postingsLength_ = 0;
    // Held:
    std::string text_;                            // every term, end to end
    MonotonicOffsets termStart_ = MonotonicOffsets::startingAt(0);  // term i: text_[termStart_[i], termStart_[i+1])
    std::vector<uint32_t> freq_;
    MonotonicOffsets start_ = MonotonicOffsets::startingAt(0);  // postings of term i: postings_[start_[i], start_[i+1])
    std::string postings_;
    // Released:
    std::shared_ptr<const ChunkedStream> terms_, postingsStream_;
    uint32_t docCount_ = 0;
    SparseBlockIndex blocks_;                     // the first term of every block, where it is in terms_
    MonotonicOffsets blockPostings_;              // per block, then the end: its first postings in postingsStream_
};

}
