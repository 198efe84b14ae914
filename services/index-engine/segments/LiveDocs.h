#pragma once
// Which documents of one segment are still live: a segment never changes, so deleting a document
// (a delete, or a later copy of its contentid) marks it here instead.
//
// A value type built for copy-on-write: the bitmap sits behind a shared pointer, so copying a
// LiveDocs (once per commit, to publish it to readers) costs a pointer, and `remove` copies the
// bitmap only when a copy may still be reading it. A segment without deletions holds no bitmap.
//
// Threads: a copy once made is never changed through another copy, so any number of threads may
// read their own copies while one thread changes its own. One LiveDocs object itself is not
// thread-safe to change while it is read or copied.
//
// Stored as a framed blob (ByteCodec.h, kind SegmentBlobKind::LiveDocs): the document count,
// then the deleted bits, one bit per document, low bit first. `decode` refuses a damaged blob and
// one whose count is not the segment's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lmindexd::seg {

class LiveDocs {
public:
    LiveDocs() = default;
    // Every document live.
    explicit LiveDocs(uint32_t docCount) : docCount_(docCount) {}
    LiveDocs(const LiveDocs& other);
    LiveDocs& operator=(const LiveDocs& other);
    LiveDocs(LiveDocs&& other) noexcept;
    LiveDocs& operator=(LiveDocs&& other) noexcept;
    ~LiveDocs() = default;

    uint32_t documentCount() const { return docCount_; }
    // False for a deleted document and for a number beyond the segment.
    bool isLive(uint32_t doc) const;
    // Deletes a document; false when it was already deleted or is beyond the segment.
    bool remove(uint32_t doc);
    uint32_t liveCount() const { return docCount_ - deleted_; }
    uint32_t deletedCount() const { return deleted_; }

    std::string encode() const;
    // False with a reason when the blob is damaged or was not written for `docCount` documents.
    static bool decode(std::string_view blob, uint32_t docCount, LiveDocs& out, std::string& error);

private:
    struct Bits {
        std::vector<uint64_t> words;  // bit set = deleted
        // Set once a second LiveDocs shares these bits; from then on they are never written again.
        mutable std::atomic<bool> shared{false};
    };

    void share(const LiveDocs& from);
    // Bits this object may write: its own when nobody else has them, otherwise a fresh copy.
    Bits& writable();

    std::shared_ptr<const Bits> bits_;  // null: nothing deleted
    uint32_t docCount_ = 0;
    uint32_t deleted_ = 0;
};

}
