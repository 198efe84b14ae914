#pragma once
// The contentids of a segment, sorted, each with its local document: the ids end to end in one
// string with 32-bit offsets (MonotonicOffsets), the documents in an array beside them. A core
// holds one per document for as long as it is open; a string object each would cost about 70
// bytes for an id of twenty-odd characters, this costs the id's bytes and eight more.
//
// Built by `append` in ascending id order (`fromUnsorted` sorts first), then only read: any number
// of threads may read it at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MonotonicOffsets.h"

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

    size_t size() const { return docs_.size(); }
    std::string_view id(size_t i) const {
        return std::string_view(text_).substr(start_[i], start_[i + 1] - start_[i]);
    }
    uint32_t doc(size_t i) const { return docs_[i]; }
    // The local document of `id`, or -1.
    int64_t find(std::string_view id) const;

    // Ends building by appends: gives back what growing reserved beyond the end.
    void shrinkToFit();
    uint64_t memoryBytes() const { return text_.capacity() + start_.memoryBytes() + docs_.capacity() * sizeof(uint32_t); }

private:
    std::string text_;
    MonotonicOffsets start_ = MonotonicOffsets::startingAt(0);  // id i: text_[start_[i], start_[i+1])
    std::vector<uint32_t> docs_;
};

}
