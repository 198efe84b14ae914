/*
 * Answers lookups on a built or read-back segment by turning a field name into its position in the
 * field table, then into that field's dictionary or column. Term postings come through a
 * dictionary reader, and stored documents are decoded against this segment's own field table. The
 * chunk-end methods return the cuts the file holds, or recompute them from the in-memory parts.
 * The release methods use the same stream offsets to point the dictionaries and contentids at
 * streams that are read chunk by chunk.
 */
#include "Segment.h"

#include <algorithm>

namespace lmindexd::seg {

int64_t Segment::fieldNumber(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name == name) return static_cast<int64_t>(i);
    }
    return -1;
}

// A field can have a number and still have no dictionary, for instance when every value parsed
// into a column; both cases give null.
const TermDictionary* Segment::terms(std::string_view field) const {
    const int64_t f = fieldNumber(field);
    if (f < 0) return nullptr;
    const auto it = dictionaries_.find(static_cast<uint32_t>(f));
    return it == dictionaries_.end() ? nullptr : &it->second;
}

bool Segment::postings(std::string_view field, std::string_view term, std::vector<uint32_t>& docs,
                       std::string& error) const {
    // docs is cleared first, so each true return without a match leaves it empty.
    docs.clear();
    const TermDictionary* dict = terms(field);
    if (!dict) return true;
    size_t i = 0;
    TermDictionary::Reader r(*dict);
    if (!r.lowerBound(term, false, i, error)) return false;
    // lowerBound gives the first term that is not below term, and size() means every term sorts
    // before it.
    if (i == dict->size()) return true;
    if (!r.seek(i, error)) return false;
    // A different term at that place means no match: the method returns true with docs empty, and
    // postings is never read.
    return r.term() != term || r.postings(docs, error);
}

std::vector<uint64_t> Segment::termChunkEnds() const {
    if (!termChunkEnds_.empty()) return termChunkEnds_;
    std::vector<uint64_t> ends;
    // Term offsets start past the varint dictionary count, and each dictionary starts past its
    // field number's varint, as in releaseTerms.
    uint64_t at = varintLength(dictionaries_.size()), chunkStart = 0;
    for (const auto& [field, d] : dictionaries_) {
        at += varintLength(field);
        d.cutTermChunks(at, kChunkBytes, chunkStart, ends);
    }
    ends.push_back(at);
    return ends;
}

std::vector<uint64_t> Segment::postingChunkEnds() const {
    if (!postingChunkEnds_.empty()) return postingChunkEnds_;
    std::vector<uint64_t> ends;
    uint64_t base = 0, chunkStart = 0;
    for (const auto& [field, d] : dictionaries_) {
        d.cutChunks(base, kChunkBytes, chunkStart, ends);
        base += d.postingsLength();
    }
    // With no dictionaries, ends stays empty and becomes {0}, one empty chunk; otherwise a final
    // end is added only for bytes past the last cut.
    if (ends.empty() || base > chunkStart) ends.push_back(base);
    return ends;
}

std::vector<uint64_t> Segment::contentIdChunkEnds() const {
    return contentIdChunkEnds_.empty() ? ids_.chunkEnds(kContentIdChunkBytes) : contentIdChunkEnds_;
}

void Segment::releaseContentIds(std::shared_ptr<const ChunkSource> ids) {
    ids_.release(std::make_shared<const ChunkedStream>(std::move(ids), contentIdChunkEnds()), docCount_);
}

void Segment::releaseTerms(std::shared_ptr<const ChunkSource> terms, std::shared_ptr<const ChunkSource> postings) {
    auto termStream = std::make_shared<const ChunkedStream>(std::move(terms), termChunkEnds());
    auto postingStream = std::make_shared<const ChunkedStream>(std::move(postings), postingChunkEnds());
    // Offsets as SegmentCodec::write lays the streams out: the dictionary count, then per
    // dictionary its field number and its encoding.
    uint64_t termsAt = varintLength(dictionaries_.size()), postingsBase = 0;
    // Each dictionary's postings start where the previous dictionary's ended, the same running
    // base that postingChunkEnds uses.
    for (auto& [field, d] : dictionaries_) {
        termsAt += varintLength(field);
        const uint64_t length = d.postingsLength();
        d.release(termStream, termsAt, postingStream, postingsBase, docCount_);
        postingsBase += length;
    }
}

const NumericColumn* Segment::column(std::string_view field) const {
    const int64_t f = fieldNumber(field);
    if (f < 0) return nullptr;
    const auto it = columns_.find(static_cast<uint32_t>(f));
    return it == columns_.end() ? nullptr : &it->second;
}

bool Segment::loadDocument(uint32_t doc, IndexDocument& out, std::string& error) const {
    std::string bytes;
    if (!stored_.document(doc, bytes, error)) return false;
    // Field numbers are local to this segment, so the document is decoded against this segment's
    // own table.
    if (!decodeStoredDocument(bytes, fields_, out)) {
        error = "stored document " + std::to_string(doc) + " is damaged";
        return false;
    }
    return true;
}

SegmentMemory& SegmentMemory::operator+=(const SegmentMemory& o) {
    terms += o.terms;
    postings += o.postings;
    columns += o.columns;
    stored += o.stored;
    contentIds += o.contentIds;
    return *this;
}

SegmentMemory Segment::memory() const {
    SegmentMemory m;
    for (const auto& [field, d] : dictionaries_) {
        m.terms += d.termBytes();
        m.postings += d.postingBytes();
    }
    for (const auto& [field, c] : columns_) m.columns += c.memoryBytes();
    m.stored = stored_.memoryBytes();
    m.contentIds = ids_.memoryBytes();
    return m;
}


bool decodeStoredDocument(std::string_view bytes, const std::vector<SegmentField>& fields, IndexDocument& out) {
    out.fields.clear();
    ByteReader r(bytes);
    // Empty bytes give no fields and true; a value cut short makes r fail, which the next check or
    // the final return catches.
    while (r.ok() && !r.atEnd()) {
        const uint64_t f = r.varint();
        const std::string_view value = r.bytes();
        if (!r.ok() || f >= fields.size()) return false;
        out.fields.emplace_back(fields[f].name, std::string(value));
    }
    return r.ok();
}

}
