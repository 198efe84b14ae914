/*
 * Packs encoded documents into blocks of kDocsPerBlock each, length-prefixed and compressed with
 * zstd, so that document d lies in block d / kDocsPerBlock at position d % kDocsPerBlock. Building
 * calls `add` per document and `finish` for the partial last block. `assign` installs blocks that
 * were already built. After `release` the held blocks are dropped and each read fetches its block
 * from the source. Every read decompresses one whole block.
 */
#include "StoredBlocks.h"

#include <zstd.h>

#include <algorithm>

#include "ByteCodec.h"

namespace lmindexd::seg {
namespace {

// Level 1: the blocks are written once per batch on the ingest path, where speed matters more
// than the last few percent of size.
constexpr int kZstdLevel = 1;

// One compression context per thread, kept: making one per block cost more than a tenth of the
// compression itself.
ZSTD_CCtx* compressionContext() {
    // The wrapper frees the context when the thread exits. If creation fails the pointer is null,
    // and `flush` then falls back to one-shot compression.
    struct Context {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        ~Context() { ZSTD_freeCCtx(cctx); }
    };
    thread_local Context context;
    return context.cctx;
}

}  // namespace

bool StoredBlocks::add(std::string_view encodedDoc, std::string& error) {
    putBytes(pending_, encodedDoc);
    ++docCount_;
    // The document that fills a block flushes it, so after a successful `add` `pending_` never
    // holds a full block.
    return docCount_ % kDocsPerBlock != 0 || flush(error);
}

// An empty `pending_` means the count is a multiple of kDocsPerBlock (or zero), so no extra block
// is written.
bool StoredBlocks::finish(std::string& error) { return pending_.empty() || flush(error); }

bool StoredBlocks::flush(std::string& error) {
    // The worst-case bound means compression cannot run out of room. The buffer is trimmed to the
    // real size afterwards.
    std::string out(ZSTD_compressBound(pending_.size()), '\0');
    ZSTD_CCtx* cctx = compressionContext();
    const size_t n = cctx ? ZSTD_compressCCtx(cctx, out.data(), out.size(), pending_.data(), pending_.size(), kZstdLevel)
                          : ZSTD_compress(out.data(), out.size(), pending_.data(), pending_.size(), kZstdLevel);
    if (ZSTD_isError(n)) {
        error = std::string("cannot compress stored documents: ") + ZSTD_getErrorName(n);
        return false;
    }
    out.resize(n);
    blocks_.push_back(std::move(out));
    pending_.clear();
    return true;
}

bool StoredBlocks::assign(uint32_t docCount, std::vector<std::string> blocks, std::string& error) {
    // The block count must match the document count, or every document number would map to the
    // wrong block.
    if (blocks.size() != blocksFor(docCount)) {
        error = "segment has " + std::to_string(blocks.size()) + " stored blocks for " + std::to_string(docCount) +
                " documents";
        return false;
    }
    docCount_ = docCount;
    blocks_ = std::move(blocks);
    // Dropping the source makes reads use the assigned blocks again.
    source_.reset();
    pending_.clear();
    return true;
}

uint64_t StoredBlocks::memoryBytes() const {
    uint64_t n = blocks_.capacity() * sizeof(std::string) + pending_.capacity();
    for (const std::string& b : blocks_) n += b.capacity();
    return n;
}

void StoredBlocks::release(std::shared_ptr<const StoredBlockSource> source) {
    source_ = std::move(source);
    // Swapping with an empty vector frees the capacity, which `clear` would keep.
    std::vector<std::string>().swap(blocks_);
}

bool StoredBlocks::decompress(size_t block, std::string& raw, std::string& error) const {
    std::string fetched;
    if (source_ && !source_->readBlock(block, fetched, error)) return false;
    const std::string& comp = source_ ? fetched : blocks_[block];
    const unsigned long long size = ZSTD_getFrameContentSize(comp.data(), comp.size());
    // The frame must declare its size, and that size must be at most kMaxBlockBytes before
    // anything is allocated for it.
    const bool ok = size != ZSTD_CONTENTSIZE_ERROR && size != ZSTD_CONTENTSIZE_UNKNOWN && size <= kMaxBlockBytes;
    if (ok) raw.assign(static_cast<size_t>(size), '\0');
    const size_t n = ok ? ZSTD_decompress(raw.data(), raw.size(), comp.data(), comp.size()) : 0;
    if (!ok || ZSTD_isError(n) || n != raw.size()) {
        error = "stored block " + std::to_string(block) + " is damaged";
        return false;
    }
    return true;
}

bool StoredBlocks::document(uint32_t doc, std::string& encoded, std::string& error) const {
    if (doc >= docCount_) {
        error = "no stored document " + std::to_string(doc);
        return false;
    }
    std::string raw;
    // If kDocsPerBlock were 16, document 37 would read block 2 and skip its first 5 entries.
    if (!decompress(doc / kDocsPerBlock, raw, error)) return false;
    ByteReader r(raw);
    // A truncated block stops the skipping, and the failure is caught by the check below.
    for (uint32_t i = doc % kDocsPerBlock; i > 0 && r.ok(); --i) r.bytes();
    const std::string_view bytes = r.bytes();
    if (!r.ok()) {
        error = "stored block of document " + std::to_string(doc) + " is truncated";
        return false;
    }
    encoded.assign(bytes);
    return true;
}

bool StoredBlocks::blockDocuments(size_t block, std::string& raw, std::vector<std::string_view>& docs,
                                  std::string& error) const {
    docs.clear();
    if (block >= blockCount()) {
        error = "no stored block " + std::to_string(block);
        return false;
    }
    if (!decompress(block, raw, error)) return false;
    const uint64_t first = static_cast<uint64_t>(block) * kDocsPerBlock;
    // Only the last block may be short: with 37 documents and 16 per block, block 2 must hold 5.
    const uint64_t expected = std::min<uint64_t>(kDocsPerBlock, docCount_ - first);
    ByteReader r(raw);
    while (r.ok() && docs.size() < expected) docs.push_back(r.bytes());
    // A block holding more or fewer documents than its place says would shift every number after it.
    if (!r.ok() || !r.atEnd()) {
        // The list is cleared so a caller never works from a partial one.
        docs.clear();
        error = "stored block " + std::to_string(block) + " is truncated or overlong";
        return false;
    }
    return true;
}

}
