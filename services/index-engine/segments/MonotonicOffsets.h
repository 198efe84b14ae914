#pragma once
// A growing list of non-decreasing 64-bit offsets kept in 32 bits each: the low words, and the
// positions at which the high word steps up (empty until the offsets pass 4 GiB, so almost always
// empty). A term dictionary keeps two such lists, one entry per term, for millions of terms.
//
// Built by `push` only, then read; any number of threads may read it at once.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace lmindexd::seg {

class MonotonicOffsets {
public:
    // A list holding `first` alone: the start of the first of the runs it will bound.
    static MonotonicOffsets startingAt(uint64_t first) {
        MonotonicOffsets o;
        o.push(first);
        return o;
    }

    // `v` is at least the last value pushed.
    void push(uint64_t v) {
        for (uint64_t high = v >> 32; highWord_ < high; ++highWord_) steps_.push_back(low_.size());
        low_.push_back(static_cast<uint32_t>(v));
    }

    uint64_t operator[](size_t i) const {
        const uint64_t high =
            steps_.empty() ? 0 : static_cast<uint64_t>(std::upper_bound(steps_.begin(), steps_.end(), i) - steps_.begin());
        return (high << 32) | low_[i];
    }

    size_t size() const { return low_.size(); }
    void shrinkToFit() {
        low_.shrink_to_fit();
        steps_.shrink_to_fit();
    }
    uint64_t memoryBytes() const { return low_.capacity() * sizeof(uint32_t) + steps_.capacity() * sizeof(uint64_t); }

private:
    std::vector<uint32_t> low_;
    std::vector<uint64_t> steps_;  // steps_[k]: the first position whose high word exceeds k
    uint64_t highWord_ = 0;
};

}
