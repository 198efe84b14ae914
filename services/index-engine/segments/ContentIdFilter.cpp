#include "ContentIdFilter.h"

#include <algorithm>
#include <bit>

namespace lmindexd::seg {
namespace {

constexpr uint64_t kBitsPerId = 16;
constexpr uint64_t kBitsPerBlock = 512;
constexpr int kProbes = 6;

// The probe'th bit of a hash within its block: nine bits each from the low half, stepped by an
// odd multiple so that the six differ from one another in most cases.
uint32_t bitOf(uint64_t hash, int probe) {
    const auto low = static_cast<uint32_t>(hash);
    const uint32_t step = (low >> 9) | 1u;
    return (low + static_cast<uint32_t>(probe) * step) & (kBitsPerBlock - 1);
}

}  // namespace

void ContentIdFilter::reset(uint64_t capacity) {
    const uint64_t blocks = std::bit_ceil(std::max<uint64_t>(capacity * kBitsPerId / kBitsPerBlock, 1));
    blocks_.assign(blocks, Block{});
    mask_ = blocks - 1;
    count_ = 0;
    capacity_ = capacity;
}

void ContentIdFilter::add(uint64_t hash) {
    if (blocks_.empty()) reset(1);
    Block& b = blocks_[blockOf(hash)];
    for (int p = 0; p < kProbes; ++p) {
        const uint32_t bit = bitOf(hash, p);
        b.words[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    ++count_;
}

bool ContentIdFilter::mayContain(uint64_t hash) const {
    if (blocks_.empty()) return false;
    const Block& b = blocks_[blockOf(hash)];
    for (int p = 0; p < kProbes; ++p) {
        const uint32_t bit = bitOf(hash, p);
        if (!(b.words[bit >> 6] & (uint64_t{1} << (bit & 63)))) return false;
    }
    return true;
}

}
