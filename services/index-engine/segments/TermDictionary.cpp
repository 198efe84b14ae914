#include "TermDictionary.h"

#include "SortedSearch.h"

namespace lmindexd::seg {

void TermDictionary::pushTerm(std::string_view term) {
    text_.append(term);
    termStart_.push(text_.size());
}

void TermDictionary::append(std::string_view term, std::span<const uint32_t> docs) {
    uint32_t prev = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        putVarint(postings_, i == 0 ? docs[i] : docs[i] - prev);
        prev = docs[i];
    }
    pushTerm(term);
    freq_.push_back(static_cast<uint32_t>(docs.size()));
    start_.push(postings_.size());
}

int64_t TermDictionary::find(std::string_view term) const {
    return findSorted(size(), term, [this](size_t i) { return this->term(i); });
}

void TermDictionary::shrinkToFit() {
    text_.shrink_to_fit();
    termStart_.shrinkToFit();
    freq_.shrink_to_fit();
    start_.shrinkToFit();
    postings_.shrink_to_fit();
}

uint64_t TermDictionary::termBytes() const {
    return text_.capacity() + termStart_.memoryBytes() + freq_.capacity() * sizeof(uint32_t) + start_.memoryBytes();
}

void TermDictionary::encode(std::string& dict, std::string& post) const {
    putVarint(dict, size());
    for (size_t i = 0; i < size(); ++i) {
        putBytes(dict, term(i));
        putVarint(dict, freq_[i]);
        putVarint(dict, start_[i + 1] - start_[i]);
    }
    post.append(postings_);
}

void TermDictionary::cutChunks(uint64_t base, uint64_t target, uint64_t& chunkStart,
                               std::vector<uint64_t>& ends) const {
    for (size_t i = 1; i <= size(); ++i) {
        const uint64_t end = base + start_[i];
        if (end - chunkStart < target) continue;
        ends.push_back(end);
        chunkStart = end;
    }
}

namespace {

// A postings list is valid when it holds exactly `freq` ascending numbers below `docCount` and
// nothing else.
bool validPostings(std::string_view bytes, uint64_t freq, uint32_t docCount) {
    ByteReader r(bytes);
    uint64_t doc = 0;
    for (uint64_t n = 0; n < freq; ++n) {
        const uint64_t v = r.varint();
        // Each step is checked before the sum, so a huge gap cannot wrap around.
        if (!r.ok() || (n > 0 && v == 0) || v >= docCount) return false;
        doc = n == 0 ? v : doc + v;
        if (doc >= docCount) return false;
    }
    return r.atEnd();
}

// Appends the documents of a postings list already checked.
void decodeTrusted(std::string_view bytes, uint32_t freq, std::vector<uint32_t>& docs) {
    ByteReader r(bytes);
    uint64_t doc = 0;
    for (uint32_t n = 0; n < freq; ++n) {
        const uint64_t v = r.varint();
        doc = n == 0 ? v : doc + v;
        docs.push_back(static_cast<uint32_t>(doc));
    }
}

}  // namespace

bool TermDictionary::postings(size_t i, std::vector<uint32_t>& docs, std::string& error) const {
    docs.clear();
    docs.reserve(freq_[i]);
    const uint64_t length = start_[i + 1] - start_[i];
    if (!file_) {
        decodeTrusted(std::string_view(postings_).substr(start_[i], length), freq_[i], docs);
        return true;
    }
    PostingsBytes read;
    if (!file_->read(base_ + start_[i], length, read, error)) return false;
    // Read back from the file: checked again, as anything outside this process could change.
    if (!validPostings(read.bytes, freq_[i], file_->documentCount())) {
        error = "segment postings are damaged";
        return false;
    }
    decodeTrusted(read.bytes, freq_[i], docs);
    return true;
}

void TermDictionary::release(std::shared_ptr<const PostingsFile> file, uint64_t base) {
    file_ = std::move(file);
    base_ = base;
    std::string().swap(postings_);
}

bool TermDictionary::decode(ByteReader& dict, ByteReader& post, uint32_t docCount, TermDictionary& out,
                            std::string& error) {
    out = TermDictionary();
    const uint64_t n = dict.count(3);  // a term needs a length, a frequency and a postings length
    for (uint64_t i = 0; i < n && dict.ok(); ++i) {
        const std::string_view term = dict.bytes();
        const uint64_t freq = dict.varint();
        const uint64_t len = dict.varint();
        const std::string_view bytes = post.raw(len);
        if (!dict.ok() || !post.ok()) break;
        if (freq == 0 || freq > docCount || (i > 0 && !(out.term(i - 1) < term)) ||
            !validPostings(bytes, freq, docCount)) {
            error = "segment term dictionary is damaged";
            return false;
        }
        out.pushTerm(term);
        out.freq_.push_back(static_cast<uint32_t>(freq));
        out.postings_.append(bytes);
        out.start_.push(out.postings_.size());
    }
    if (!dict.ok() || !post.ok()) {
        error = "segment term dictionary is truncated";
        return false;
    }
    out.shrinkToFit();
    return true;
}

}
