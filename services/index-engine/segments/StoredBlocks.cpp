#include "StoredBlocks.h"

#include <zstd.h>

#include "ByteCodec.h"

namespace lmindexd::seg {
namespace {

// Level 1: the blocks are written once per batch on the ingest path, where speed matters more
// than the last few percent of size.
constexpr int kZstdLevel = 1;

}  // namespace

bool StoredBlocks::add(std::string_view encodedDoc, std::string& error) {
    putBytes(pending_, encodedDoc);
    ++docCount_;
    return docCount_ % kDocsPerBlock != 0 || flush(error);
}

bool StoredBlocks::finish(std::string& error) { return pending_.empty() || flush(error); }

bool StoredBlocks::flush(std::string& error) {
    std::string out(ZSTD_compressBound(pending_.size()), '\0');
    const size_t n = ZSTD_compress(out.data(), out.size(), pending_.data(), pending_.size(), kZstdLevel);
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
    if (blocks.size() != blocksFor(docCount)) {
        error = "segment has " + std::to_string(blocks.size()) + " stored blocks for " + std::to_string(docCount) +
                " documents";
        return false;
    }
    docCount_ = docCount;
    blocks_ = std::move(blocks);
    pending_.clear();
    return true;
}

bool StoredBlocks::document(uint32_t doc, std::string& encoded, std::string& error) const {
    if (doc >= docCount_) {
        error = "no stored document " + std::to_string(doc);
        return false;
    }
    const std::string& comp = blocks_[doc / kDocsPerBlock];
    const unsigned long long size = ZSTD_getFrameContentSize(comp.data(), comp.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxBlockBytes) {
        error = "stored block of document " + std::to_string(doc) + " is damaged";
        return false;
    }
    std::string raw(static_cast<size_t>(size), '\0');
    const size_t n = ZSTD_decompress(raw.data(), raw.size(), comp.data(), comp.size());
    if (ZSTD_isError(n) || n != raw.size()) {
        error = "stored block of document " + std::to_string(doc) + " is damaged";
        return false;
    }
    ByteReader r(raw);
    for (uint32_t i = doc % kDocsPerBlock; i > 0 && r.ok(); --i) r.bytes();
    const std::string_view bytes = r.bytes();
    if (!r.ok()) {
        error = "stored block of document " + std::to_string(doc) + " is truncated";
        return false;
    }
    encoded.assign(bytes);
    return true;
}

}
