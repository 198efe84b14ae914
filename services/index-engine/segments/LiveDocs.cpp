/*
 * Keeps a segment's deletions as a copy-on-write bitmap of 64-bit words behind a shared pointer.
 * Copying goes through `share`, which marks the bits shared, so `writable` in either holder copies
 * them before its next write. A move takes the pointer without marking it. `encode` and `decode`
 * convert between the words and the blob's bytes, low byte first, and `decode` also counts the
 * deletions.
 */
#include "LiveDocs.h"

#include <bit>
#include <utility>

#include "ByteCodec.h"
#include "SegmentCodec.h"

namespace lmindexd::seg {
namespace {

constexpr uint64_t kKind = static_cast<uint64_t>(SegmentBlobKind::LiveDocs);

// These round up: 100 documents need 2 words and 13 bytes.
size_t wordsFor(uint32_t docCount) { return (static_cast<size_t>(docCount) + 63) / 64; }
size_t bytesFor(uint32_t docCount) { return (static_cast<size_t>(docCount) + 7) / 8; }

}  // namespace

LiveDocs::LiveDocs(const LiveDocs& other) { share(other); }

LiveDocs& LiveDocs::operator=(const LiveDocs& other) {
    if (this != &other) share(other);
    return *this;
}

LiveDocs::LiveDocs(LiveDocs&& other) noexcept
    : bits_(std::move(other.bits_)), docCount_(std::exchange(other.docCount_, 0)), deleted_(std::exchange(other.deleted_, 0)) {}

LiveDocs& LiveDocs::operator=(LiveDocs&& other) noexcept {
    if (this != &other) {
        bits_ = std::move(other.bits_);
        docCount_ = std::exchange(other.docCount_, 0);
        deleted_ = std::exchange(other.deleted_, 0);
    }
    return *this;
}

// Both holders must treat the bits as read-only from now on: the flag lives in the shared bits,
// so the object copied from sees it too without being written itself.
void LiveDocs::share(const LiveDocs& from) {
    if (from.bits_) from.bits_->shared.store(true, std::memory_order_relaxed);
    bits_ = from.bits_;
    docCount_ = from.docCount_;
    deleted_ = from.deleted_;
}

LiveDocs::Bits& LiveDocs::writable() {
    // A fresh bitmap is needed when nothing has been deleted yet, or when another holder may be
    // reading these bits.
    if (!bits_ || bits_->shared.load(std::memory_order_relaxed)) {
        auto fresh = std::make_shared<Bits>();
        // The current deletions are copied, while other holders keep the old bits unchanged.
        if (bits_) fresh->words = bits_->words;
        else fresh->words.assign(wordsFor(docCount_), 0);
        bits_ = fresh;
        return *fresh;
    }
    // Never shared: this object made the bits and is their only holder.
    return const_cast<Bits&>(*bits_);
}

bool LiveDocs::isLive(uint32_t doc) const {
    if (doc >= docCount_) return false;
    // Null bits mean nothing is deleted, so every document in range is live.
    return !bits_ || !((bits_->words[doc / 64] >> (doc % 64)) & 1);
}

bool LiveDocs::remove(uint32_t doc) {
    // An already deleted or out-of-range document makes no copy and leaves deleted_ unchanged.
    if (!isLive(doc)) return false;
    Bits& bits = writable();
    // For example, doc 70 sets bit 6 of word 1.
    bits.words[doc / 64] |= uint64_t{1} << (doc % 64);
    ++deleted_;
    return true;
}

std::string LiveDocs::encode() const {
    std::string payload;
    putVarint(payload, docCount_);
    const size_t bytes = bytesFor(docCount_);
    payload.reserve(payload.size() + bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // Byte i is byte i % 8 of word i / 8; doc 70 is bit 6 of byte 8. Without a bitmap, every
        // byte is zero.
        const uint64_t word = bits_ ? bits_->words[i / 8] : 0;
        payload.push_back(static_cast<char>((word >> (8 * (i % 8))) & 0xFF));
    }
    return frameBlob(kKind, payload);
}

bool LiveDocs::decode(std::string_view blob, uint32_t docCount, LiveDocs& out, std::string& error) {
    std::string_view payload;
    if (!unframeBlob(blob, kKind, payload, error)) return false;
    ByteReader r(payload);
    const uint64_t count = r.varint();
    // The blob must have been written for this segment's document count.
    if (!r.ok() || count != docCount) {
        error = "deletion bitmap does not fit a segment of " + std::to_string(docCount) + " documents";
        return false;
    }
    // Exactly bytesFor(docCount) bytes must follow, with nothing after them.
    const std::string_view bytes = r.raw(bytesFor(docCount));
    if (!r.ok() || !r.atEnd()) {
        error = "deletion bitmap is truncated or overlong";
        return false;
    }
    // Bits past the last document would count deletions of documents that do not exist.
    if (docCount % 8 != 0 && (static_cast<unsigned char>(bytes.back()) >> (docCount % 8)) != 0) {
        error = "deletion bitmap is damaged";
        return false;
    }
    auto bits = std::make_shared<Bits>();
    bits->words.assign(wordsFor(docCount), 0);
    uint32_t deleted = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        bits->words[i / 8] |= static_cast<uint64_t>(b) << (8 * (i % 8));
        deleted += static_cast<uint32_t>(std::popcount(b));
    }
    // A bitmap is kept only when some bit is set, so an all-zero blob decodes to the state with no
    // bitmap.
    out = LiveDocs(docCount);
    out.deleted_ = deleted;
    if (deleted > 0) out.bits_ = std::move(bits);
    return true;
}

}
