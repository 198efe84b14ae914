#pragma once
// The stored documents of a segment: runs of kDocsPerBlock encoded documents, each run one
// zstd frame. A block holds, per document, a varint length and the document's bytes; what those
// bytes mean (field numbers and values) is the segment's business, not this class's.
//
// Calling order when building: `add` every document in local document order, then `finish`.
// After that, and after `assign` when reading back, it is immutable and any number of threads
// may call `document` at once. Once the blocks are kept elsewhere, `release` (before the blocks
// are shared with other threads) drops them from memory and reads them from a source on demand.
// Errors are compression failures when building and damaged, oversized or unreadable blocks when
// reading.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "StoredBlockSource.h"

namespace lmindexd::seg {

class StoredBlocks {
public:
    static constexpr uint32_t kDocsPerBlock = 128;
    // A block never decompresses to more than this: a damaged size field cannot make us allocate
    // without limit.
    static constexpr uint64_t kMaxBlockBytes = 256ull << 20;

    bool add(std::string_view encodedDoc, std::string& error);
    bool finish(std::string& error);

    uint32_t documentCount() const { return docCount_; }
    size_t blockCount() const { return blocksFor(docCount_); }
    // The blocks held in memory: all of them, or none once released.
    const std::vector<std::string>& blocks() const { return blocks_; }
    bool held() const { return !source_; }
    // From now on the blocks come from `source`, which must give the same bytes.
    void release(std::shared_ptr<const StoredBlockSource> source);
    // Blocks read back; their count must fit `docCount`.
    bool assign(uint32_t docCount, std::vector<std::string> blocks, std::string& error);
    // Bytes held for the compressed blocks and the block being filled.
    uint64_t memoryBytes() const;
    static size_t blocksFor(uint32_t docCount) { return (docCount + kDocsPerBlock - 1) / kDocsPerBlock; }

    // The encoded bytes of one document.
    bool document(uint32_t doc, std::string& encoded, std::string& error) const;
    // Every document of block `block` at once, for readers that walk a whole block (merges):
    // `raw` takes the decompressed block and `docs` views into it, exactly as many as the block
    // must hold.
    bool blockDocuments(size_t block, std::string& raw, std::vector<std::string_view>& docs, std::string& error) const;

private:
    bool decompress(size_t block, std::string& raw, std::string& error) const;
    bool flush(std::string& error);

    uint32_t docCount_ = 0;
    std::vector<std::string> blocks_;
    std::string pending_;  // the raw bytes of the block being filled
    std::shared_ptr<const StoredBlockSource> source_;  // set once released
};

}
