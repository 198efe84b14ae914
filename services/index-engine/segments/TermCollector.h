#pragma once
// The terms of one field while a batch is indexed, each with the documents that hold it, kept
// without a string or a list per term: term texts end to end in one string, found again through
// an open-addressing table of term numbers, and (term, document) pairs in one array that
// `finish` sorts into a dictionary. A batch holds hundreds of thousands of terms; one allocation
// each cost the builder most of its time.
//
// Calling order: `add` with documents in ascending order, then `finish` once. One thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TermDictionary.h"

namespace lmindexd::seg {

class TermCollector {
public:
    // A document repeated for the same term (one value holding a word twice) counts once.
    void add(std::string_view term, uint32_t doc);
    bool empty() const { return lastDoc_.empty(); }
    // Appends the terms in byte order, each with its documents, ascending.
    void finish(TermDictionary& dict);

private:
    std::string_view term(uint32_t id) const {
        return std::string_view(text_).substr(start_[id], start_[id + 1] - start_[id]);
    }
    uint32_t idOf(std::string_view term, uint64_t hash);
    void grow();

    std::string text_;
    std::vector<uint64_t> start_{0};       // term i: text_[start_[i], start_[i+1])
    std::vector<uint64_t> hashes_;         // by term
    std::vector<uint32_t> lastDoc_;        // by term: the last document added
    std::vector<uint32_t> slots_;          // term number + 1, 0 for free; a power of two long
    std::vector<std::pair<uint32_t, uint32_t>> pairs_;  // (term, document), documents ascending
    // The term added last: a field with one value for a whole file (its name, its policy) finds
    // it again without hashing.
    uint32_t lastId_ = UINT32_MAX;
};

}
