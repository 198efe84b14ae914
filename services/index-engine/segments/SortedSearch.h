#pragma once
// Binary search over texts kept end to end (term dictionaries, contentid lists), which hand out
// their i-th text as a view rather than hold a container of strings.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lmindexd::seg {

// The position of `key` among `n` texts sorted ascending, read by `textAt(i)`, or -1.
template <class TextAt> int64_t findSorted(size_t n, std::string_view key, const TextAt& textAt) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (textAt(mid) < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && textAt(lo) == key ? static_cast<int64_t>(lo) : -1;
}

}
