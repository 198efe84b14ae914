/*
 * Builds, encodes, decodes and releases one field's term dictionary, and reads it through
 * `Reader`. `append` writes each term's documents as delta varints into `postings_`, and `encode`
 * writes every term with its frequency and postings length. `decode` rebuilds the held form,
 * checking each entry. `cutChunks`, `cutTermChunks` and `release` walk the same entry sizes
 * `encode` writes. `release` keeps only each block's first term and postings start, then frees the
 * rest. After that, `Reader::seek` loads a whole block through `loadBlock` and checks it against
 * what was kept.
 */
#include "TermDictionary.h"

#include "SortedSearch.h"

namespace lmindexd::seg {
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
        // The sum is checked as well: with docCount 10, gaps 6 then 5 pass one by one, but the
        // second makes 11 and fails.
        if (doc >= docCount) return false;
    }
    // Bytes left over after `freq` numbers make the list invalid, so a postings length must match
    // its numbers exactly.
    return r.atEnd();
}

// Appends the documents of a postings list already checked.
void decodeTrusted(std::string_view bytes, uint32_t freq, std::vector<uint32_t>& docs) {
    ByteReader r(bytes);
    uint64_t doc = 0;
    for (uint32_t n = 0; n < freq; ++n) {
        const uint64_t v = r.varint();
        // Nothing is checked here: callers pass only bytes built by `append` or accepted by
        // `validPostings`.
        doc = n == 0 ? v : doc + v;
        docs.push_back(static_cast<uint32_t>(doc));
    }
}

bool changed(std::string& error) {
    // The message for a released block that no longer matches what `release` recorded of it.
    error = "segment term dictionary read back is not the one written";
    return false;
}

}  // namespace

void TermDictionary::pushTerm(std::string_view term) {
    text_.append(term);
    termStart_.push(text_.size());
    ++count_;
}

void TermDictionary::append(std::string_view term, std::span<const uint32_t> docs) {
    uint32_t prev = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        // Example: documents 3, 7, 8 are written as 3, 4, 1.
        putVarint(postings_, i == 0 ? docs[i] : docs[i] - prev);
        prev = docs[i];
    }
    pushTerm(term);
    freq_.push_back(static_cast<uint32_t>(docs.size()));
    start_.push(postings_.size());
    // Kept apart from `postings_` because `release` empties that string but still needs the end of
    // the last block, and `postingsLength()` must keep answering.
    postingsLength_ = postings_.size();
}

int64_t TermDictionary::find(std::string_view term) const {
    return findSorted(size(), term, [this](size_t i) { return this->term(i); });
}

bool TermDictionary::lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const {
    // A temporary Reader, so a block read here is not kept for the next call.
    return Reader(*this).lowerBound(x, after, out, error);
}

bool TermDictionary::postings(size_t i, std::vector<uint32_t>& docs, std::string& error) const {
    Reader r(*this);
    return r.seek(i, error) && r.postings(docs, error);
}

void TermDictionary::shrinkToFit() {
    text_.shrink_to_fit();
    termStart_.shrinkToFit();
    freq_.shrink_to_fit();
    start_.shrinkToFit();
    postings_.shrink_to_fit();
}

uint64_t TermDictionary::termBytes() const {
    if (!held()) {
        // A released dictionary holds only its block index and per-block postings starts.
        return blocks_.memoryBytes() + blockPostings_.memoryBytes();
    }
    // The postings string is left out; `postingBytes` reports it.
    return text_.capacity() + termStart_.memoryBytes() + freq_.capacity() * sizeof(uint32_t) + start_.memoryBytes();
}

void TermDictionary::encode(std::string& dict, std::string& post) const {
    putVarint(dict, size());
    for (size_t i = 0; i < size(); ++i) {
        putBytes(dict, term(i));
        putVarint(dict, freq_[i]);
        // Writes a length, not an offset, so `decode` can rebuild the offsets by adding the
        // lengths up.
        putVarint(dict, start_[i + 1] - start_[i]);
    }
    post.append(postings_);
}

void TermDictionary::cutChunks(uint64_t base, uint64_t target, uint64_t& chunkStart,
                               std::vector<uint64_t>& ends) const {
    for (size_t i = 1; i <= size(); ++i) {
        // Term i's postings end at this position in the segment's stream, and cuts fall only at
        // such ends, so one term's postings always lie in one chunk.
        const uint64_t end = base + start_[i];
        if (end - chunkStart < target) continue;
        ends.push_back(end);
        // Example: with target 100 and chunkStart 0, term ends at 40, 90 and 130 give one cut at
        // 130, and the next chunk is measured from there.
        chunkStart = end;
    }
}

namespace {

// The bytes encode writes for one term.
uint64_t entryLength(std::string_view term, uint64_t freq, uint64_t postingsLength) {
    return varintLength(term.size()) + term.size() + varintLength(freq) + varintLength(postingsLength);
}

}  // namespace

void TermDictionary::cutTermChunks(uint64_t& at, uint64_t target, uint64_t& chunkStart,
                                   std::vector<uint64_t>& ends) const {
    // Skips the term count that `encode` writes first.
    at += varintLength(size());
    for (size_t i = 0; i < size(); ++i) {
        if (i % kTermsPerBlock == 0 && at - chunkStart >= target) {
            ends.push_back(at);
            chunkStart = at;
        }
        // `entryLength` must stay in step with what `encode` writes, or every later cut or block
        // offset lands mid-entry.
        at += entryLength(term(i), freq_[i], start_[i + 1] - start_[i]);
    }
}

void TermDictionary::release(std::shared_ptr<const ChunkedStream> terms, uint64_t& termsAt,
                             std::shared_ptr<const ChunkedStream> postings, uint64_t postingsBase, uint32_t docCount) {
    // Walks the entries exactly as `cutTermChunks` does, so each block starts where a cut may have
    // been placed.
    termsAt += varintLength(size());
    for (size_t i = 0; i < size(); ++i) {
        if (i % kTermsPerBlock == 0) {
            blocks_.add(term(i), termsAt);
            // The postings start of the block's first term, in the segment's postings stream.
            blockPostings_.push(postingsBase + start_[i]);
        }
        termsAt += entryLength(term(i), freq_[i], start_[i + 1] - start_[i]);
    }
    blocks_.finish(termsAt);
    // A closing entry, so that `loadBlock` can read `blockPostings_[block + 1]` for the last block
    // as well.
    blockPostings_.push(postingsBase + postingsLength_);
    blockPostings_.shrinkToFit();
    terms_ = std::move(terms);
    postingsStream_ = std::move(postings);
    docCount_ = docCount;
    // Swapping with empty containers gives their memory back, which `clear` would not.
    std::string().swap(text_);
    termStart_ = MonotonicOffsets::startingAt(0);
    std::vector<uint32_t>().swap(freq_);
    start_ = MonotonicOffsets::startingAt(0);
    std::string().swap(postings_);
}

bool TermDictionary::decode(ByteReader& dict, ByteReader& post, uint32_t docCount, TermDictionary& out,
                            std::string& error) {
    // Starts from an empty dictionary; on failure `out` keeps the entries read before the bad one.
    out = TermDictionary();
    const uint64_t n = dict.count(3);  // a term needs a length, a frequency and a postings length
    for (uint64_t i = 0; i < n && dict.ok(); ++i) {
        const std::string_view term = dict.bytes();
        const uint64_t freq = dict.varint();
        const uint64_t len = dict.varint();
        const std::string_view bytes = post.raw(len);
        // A short read leaves the loop and is reported below as truncated rather than damaged.
        if (!dict.ok() || !post.ok()) break;
        // `<` against the previous term rejects duplicates as well as out-of-order terms.
        if (freq == 0 || freq > docCount || (i > 0 && !(out.term(i - 1) < term)) ||
            !validPostings(bytes, freq, docCount)) {
            error = "segment term dictionary is damaged";
            return false;
        }
        out.pushTerm(term);
        out.freq_.push_back(static_cast<uint32_t>(freq));
        // The validated bytes are kept exactly as read, so `start_` offsets match the encoded
        // lengths.
        out.postings_.append(bytes);
        out.start_.push(out.postings_.size());
    }
    if (!dict.ok() || !post.ok()) {
        error = "segment term dictionary is truncated";
        return false;
    }
    out.postingsLength_ = out.postings_.size();
    out.shrinkToFit();
    return true;
}

// ---------------------------------------------------------------- Reader

bool TermDictionary::Reader::lowerBound(std::string_view x, bool after, size_t& out, std::string& error) {
    // Gives `lowerBoundOf` terms through `seek`, so blocks it reads stay loaded in this Reader.
    const auto termAt = [this](size_t i, std::string_view& term, std::string& e) {
        if (!seek(i, e)) return false;
        term = term_;
        return true;
    };
    // A held dictionary passes no block index.
    return lowerBoundOf(d_->count_, d_->held() ? nullptr : &d_->blocks_, x, after, termAt, out, error);
}

bool TermDictionary::Reader::seek(size_t i, std::string& error) {
    if (d_->held()) {
        term_ = d_->term(i);
        freq_ = d_->freq_[i];
        postingsAt_ = d_->start_[i];
        postingsLength_ = d_->start_[i + 1] - postingsAt_;
        return true;
    }
    const size_t block = i / kTermsPerBlock;
    // Loads only when the block changes; after a failed load `block_` is SIZE_MAX, so the next
    // seek tries again.
    if (block != block_ && !loadBlock(block, error)) return false;
    const Entry& e = entries_[i % kTermsPerBlock];
    term_ = e.term;
    freq_ = e.freq;
    postingsAt_ = e.postingsAt;
    postingsLength_ = e.postingsLength;
    return true;
}

// Reads block `block` and checks it against what the dictionary kept of it: its first term, the
// order of its terms, where its postings start and end.
bool TermDictionary::Reader::loadBlock(size_t block, std::string& error) {
    // Reset first, so a failed load never leaves a block marked loaded. Entries view into
    // `bytes_`, so they are valid only until the next load.
    block_ = SIZE_MAX;
    entries_.clear();
    const uint64_t at = d_->blocks_.blockAt(block);
    if (!d_->terms_->read(at, d_->blocks_.blockEnd(block) - at, bytes_, error)) return false;
    ByteReader r(bytes_.bytes);
    // The last block may be short: with 300 terms and 128 per block, block 2 holds 44.
    const size_t n = std::min(kTermsPerBlock, d_->count_ - block * kTermsPerBlock);
    uint64_t postingsAt = d_->blockPostings_[block];
    for (size_t k = 0; k < n; ++k) {
        const std::string_view term = r.bytes();
        const uint64_t freq = r.varint();
        const uint64_t length = r.varint();
        if (!r.ok() || freq == 0 || freq > d_->docCount_ || length > d_->blockPostings_[block + 1] - postingsAt ||
            (k == 0 ? term != d_->blocks_.first(block) : !(entries_.back().term < term))) {
            return changed(error);
        }
        entries_.push_back({term, static_cast<uint32_t>(freq), postingsAt, length});
        postingsAt += length;
    }
    // The block must end exactly where it was recorded to end, in both the terms stream and the
    // postings stream.
    if (!r.atEnd() || postingsAt != d_->blockPostings_[block + 1]) return changed(error);
    block_ = block;
    return true;
}

bool TermDictionary::Reader::postings(std::vector<uint32_t>& docs, std::string& error) const {
    docs.clear();
    docs.reserve(freq_);
    if (d_->held()) {
        // Held postings were built by `append` or checked by `decode`, so they are decoded without
        // checks.
        decodeTrusted(std::string_view(d_->postings_).substr(postingsAt_, postingsLength_), freq_, docs);
        return true;
    }
    StreamBytes read;
    if (!d_->postingsStream_->read(postingsAt_, postingsLength_, read, error)) return false;
    // Read back from the file: checked again, as anything outside this process could change.
    if (!validPostings(read.bytes, freq_, d_->docCount_)) {
        error = "segment postings are damaged";
        return false;
    }
    decodeTrusted(read.bytes, freq_, docs);
    return true;
}

}
