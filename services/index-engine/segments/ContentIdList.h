#pragma once
// The contentids of a segment, sorted, each with its local document.
//
// Held or released, as a TermDictionary is. Held (building, and read back before the segment is
// committed): the ids end to end in one string with 32-bit offsets (MonotonicOffsets), the
// documents in an array beside them; a string object each would cost about 70 bytes for an id of
// twenty-odd characters, this costs the id's bytes and eight more. Released (`release`, once the
// segment is committed): only the first id of every block of 32 is held (SparseBlockIndex); a
// block is read from the core's file when asked for, and checked again as it is read, so every
// read of a released list can fail with a reason.
//
// Built by `append` in ascending id order (`fromUnsorted` sorts first), then only read: any number
// of threads may read it at once, each through a Reader of its own. `id`, `doc` and `find(id)`
// read a held list directly.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ByteCodec.h"
#include "ChunkedStream.h"
#include "MonotonicOffsets.h"
#include "SparseBlockIndex.h"

namespace lmindexd::seg {

class ContentIdList {
public:
    struct Entry {
        std::string_view id;
        uint32_t doc = 0;
    };

    // The entries sorted by id; the views must stay valid only during the call.
    static ContentIdList fromUnsorted(std::vector<Entry> entries);

    // `id` is greater than every id before it.
    void append(std::string_view id, uint32_t doc);
    // Building only: entry i's document, when it is known only after its id was appended.
    void setDoc(size_t i, uint32_t doc) { docs_[i] = doc; }

    size_t size() const { return count_; }
    bool held() const { return !stream_; }
    // Held only.
    std::string_view id(size_t i) const {
        return std::string_view(text_).substr(start_[i], start_[i + 1] - start_[i]);
    }
    uint32_t doc(size_t i) const { return docs_[i]; }
    // The local document of `id`, or -1. Held only.
    int64_t find(std::string_view id) const;

    // Any state: the local document of `id`, or -1, in `doc`.
    bool find(std::string_view id, int64_t& doc, std::string& error) const;
    // The position of the first id not below `x` (not above it either, when `after`).
    bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const;

    // The list as the segment's contentids stream holds it: the count, then per entry the id
    // (length-prefixed) and the document. Held only.
    void encode(std::string& out) const;
    // Where that stream is cut into chunks: before a block's first entry, once a chunk reaches
    // `target` bytes. The last end is the stream's length. Held only.
    std::vector<uint64_t> chunkEnds(uint64_t target) const;
    // Reads the entries from `stream`, which holds what `encode` wrote, from now on. Only before the
    // list is shared with other threads. `docCount` bounds the documents read back.
    void release(std::shared_ptr<const ChunkedStream> stream, uint32_t docCount);

    // Ends building by appends: gives back what growing reserved beyond the end.
    void shrinkToFit();
    uint64_t memoryBytes() const {
        return held() ? text_.capacity() + start_.memoryBytes() + docs_.capacity() * sizeof(uint32_t)
                      : blocks_.memoryBytes();
    }

    // Reads one entry at a time, keeping the block it read last. One Reader per thread; it must
    // not outlive its list.
    class Reader {
    public:
        explicit Reader(const ContentIdList& list) : list_(&list) {}
        // Moves to entry i (below size()); false with a reason when its block cannot be read back.
        bool seek(size_t i, std::string& error);
        // ContentIdList::lowerBound, keeping the block it read: a seek to the answer reads nothing.
        bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error);
        // The entry moved to: the id is valid until the next seek to another block.
        std::string_view id() const { return entry_.id; }
        uint32_t doc() const { return entry_.doc; }

    private:
        bool loadBlock(size_t block, std::string& error);

        const ContentIdList* list_;
        Entry entry_;
        size_t block_ = SIZE_MAX;  // the block in `entries_`
        StreamBytes bytes_;
        std::vector<Entry> entries_;
    };

private:
    size_t count_ = 0;
    // Held:
    std::string text_;
    MonotonicOffsets start_ = MonotonicOffsets::startingAt(0);  // id i: text_[start_[i], start_[i+1])
    std::vector<uint32_t> docs_;
    // Released:
    std::shared_ptr<const ChunkedStream> stream_;
    SparseBlockIndex blocks_;
    uint32_t docCount_ = 0;
};

}
