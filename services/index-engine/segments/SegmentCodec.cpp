/*
 * Converts a Segment to a list of framed blobs and back. `write` encodes every term dictionary
 * into one terms stream and one postings stream and the contentids into a third stream, cuts each
 * stream at the chunk ends the segment records, and adds one Columns blob, one blob per stored
 * block and the Meta blob last. `read` sorts the incoming blobs into chunk lists or single slots
 * by kind and checks that the required kinds are present. It then reads Meta first, because its
 * document count and field table bound every later check, then the stored blocks, the joined
 * streams, the columns and the contentids. Each decoder stops at the first inconsistency with a
 * reason in `error`, and `out` may then be partly filled.
 */
#include "SegmentCodec.h"

#include <array>
#include <set>

namespace lmindexd::seg {
namespace {

// Counts kinds 0 to 5, the kinds of a segment's own blobs; LiveDocs (6) falls outside this range,
// so `read` refuses it as a damaged blob kind.
constexpr int kKinds = 6;
// readMeta treats any kind number above Text's as a damaged field table.
constexpr uint64_t kLastFieldKind = static_cast<uint64_t>(FieldKind::Text);

uint64_t kindNumber(SegmentBlobKind k) { return static_cast<uint64_t>(k); }

// The frame carries the kind number, so unframeBlob can refuse a payload that is read back under a
// different kind.
SegmentBlob framed(SegmentBlobKind kind, int64_t chunk, std::string_view payload) {
    return {kind, chunk, frameBlob(kindNumber(kind), payload)};
}

// Layout: document count, field count, then a name and a kind for each field, then the stored
// block count; readMeta reads the same order and refuses any bytes left after it.
std::string encodeMeta(const Segment& s) {
    std::string out;
    putVarint(out, s.documentCount());
    putVarint(out, s.fields().size());
    for (const SegmentField& f : s.fields()) {
        putBytes(out, f.name);
        putVarint(out, static_cast<uint64_t>(f.kind));
    }
    putVarint(out, s.stored().blockCount());
    return out;
}

// Layout: column count, then each column's field number followed by the column's own encoding,
// which readColumns reads back with NumericColumn::decode.
std::string encodeColumns(const Segment& s) {
    std::string out;
    putVarint(out, s.columns().size());
    for (const auto& [field, col] : s.columns()) {
        putVarint(out, field);
        col.encode(out);
    }
    return out;
}

// Always returns false, so a caller can fail with `return damaged(...)` in one statement.
bool damaged(std::string& error, const std::string& what) {
    error = "segment " + what + " is damaged";
    return false;
}

// The column type a field's kind is built with.
bool columnFits(FieldKind kind, NumericColumn::Type type) {
    // A Long or Date field needs a Long column and a Double field a Double column; every other
    // kind fits no column type, so a column stored for such a field is damaged.
    if (kind == FieldKind::Double) return type == NumericColumn::Type::Double;
    return (kind == FieldKind::Long || kind == FieldKind::Date) && type == NumericColumn::Type::Long;
}

// The stream cut at `ends`, one blob per chunk.
void appendChunks(SegmentBlobKind kind, std::string_view stream, const std::vector<uint64_t>& ends,
                  std::vector<SegmentBlob>& blobs) {
    // Each end is an absolute offset into the stream: ends {40, 100} give chunk 0 as bytes 0 to 39
    // and chunk 1 as bytes 40 to 99.
    uint64_t start = 0;
    int64_t chunk = 0;
    for (uint64_t end : ends) {
        blobs.push_back(framed(kind, chunk++, stream.substr(start, end - start)));
        start = end;
    }
}

}  // namespace

std::vector<SegmentBlob> SegmentCodec::write(const Segment& s) {
    std::vector<SegmentBlob> blobs;
    std::string dict, post;
    // Each dictionary appends its terms to `dict` and its postings to `post`, so the postings
    // stream follows dictionary order.
    putVarint(dict, s.dictionaries().size());
    for (const auto& [field, d] : s.dictionaries()) {
        putVarint(dict, field);
        d.encode(dict, post);
    }
    // The segment's recorded chunk ends must be offsets into streams encoded exactly this way, or
    // the cuts would fall inside a term.
    appendChunks(SegmentBlobKind::Terms, dict, s.termChunkEnds(), blobs);
    appendChunks(SegmentBlobKind::Postings, post, s.postingChunkEnds(), blobs);
    blobs.push_back(framed(SegmentBlobKind::Columns, 0, encodeColumns(s)));
    std::string ids;
    s.contentIds().encode(ids);
    appendChunks(SegmentBlobKind::ContentIds, ids, s.contentIdChunkEnds(), blobs);
    const auto& blocks = s.stored().blocks();
    // Stored block i is written as chunk i, which `read` uses to put the blocks back in order.
    for (size_t i = 0; i < blocks.size(); ++i)
        blobs.push_back(framed(SegmentBlobKind::Stored, static_cast<int64_t>(i), blocks[i]));
    blobs.push_back(framed(SegmentBlobKind::Meta, 0, encodeMeta(s)));
    return blobs;
}

namespace {

// Places a blob of a kind that comes in numbered chunks; false when its number is out of range or
// taken.
bool placeChunk(const SegmentBlob& b, size_t blobCount, std::vector<const SegmentBlob*>& chunks) {
    // A chunk number must be below the total blob count, so a list can never be longer than the
    // number of blobs: with 5 blobs, chunk 7 is refused before any resize can allocate for it.
    if (b.chunk < 0 || static_cast<uint64_t>(b.chunk) >= blobCount) return false;
    const auto at = static_cast<size_t>(b.chunk);
    if (chunks.size() <= at) chunks.resize(at + 1, nullptr);
    // A second blob with the same chunk number is damaged.
    if (chunks[at]) return false;
    chunks[at] = &b;
    return true;
}

// The payloads of chunks 0..n-1, each once.
bool unframeChunks(const std::vector<const SegmentBlob*>& chunks, SegmentBlobKind kind, const char* list,
                   std::vector<std::string_view>& out, std::string& error) {
    out.clear();
    for (const SegmentBlob* b : chunks) {
        std::string_view payload;
        // An empty slot is a gap: chunks 0 and 2 without chunk 1 leave slot 1 null, and the whole
        // list is damaged.
        if (!b) return damaged(error, list);
        // The payload views the blob's own bytes, so the blobs must outlive `out`.
        if (!unframeBlob(b->data, kindNumber(kind), payload, error)) return false;
        out.push_back(payload);
    }
    return true;
}

// The payloads of chunks 0..n-1 end to end, with where each ends.
bool joinChunks(const std::vector<const SegmentBlob*>& chunks, SegmentBlobKind kind, const char* list,
                std::string& stream, std::vector<uint64_t>& ends, std::string& error) {
    std::vector<std::string_view> pieces;
    if (!unframeChunks(chunks, kind, list, pieces, error)) return false;
    for (std::string_view p : pieces) {
        // Ends accumulate: pieces of 40 and 60 bytes give ends {40, 100}, the same form `write`
        // cut by.
        stream.append(p);
        ends.push_back(stream.size());
    }
    return true;
}

}  // namespace

bool SegmentCodec::read(const std::vector<SegmentBlob>& blobs, Segment& out, std::string& error) {
    // Resetting first keeps anything left in `out` from an earlier read out of this result.
    out = Segment();
    std::array<const SegmentBlob*, kKinds> single{};
    std::vector<const SegmentBlob*> stored, terms, postings, ids;
    for (const SegmentBlob& b : blobs) {
        const int k = static_cast<int>(b.kind);
        // Any kind outside 0 to 5, LiveDocs included, is refused here.
        if (k < 0 || k >= kKinds) return damaged(error, "blob kind " + std::to_string(k));
        if (b.kind == SegmentBlobKind::Stored) {
            if (!placeChunk(b, blobs.size(), stored)) return damaged(error, "stored block list");
        } else if (b.kind == SegmentBlobKind::Terms) {
            if (!placeChunk(b, blobs.size(), terms)) return damaged(error, "terms chunk list");
        } else if (b.kind == SegmentBlobKind::Postings) {
            if (!placeChunk(b, blobs.size(), postings)) return damaged(error, "postings chunk list");
        } else if (b.kind == SegmentBlobKind::ContentIds) {
            if (!placeChunk(b, blobs.size(), ids)) return damaged(error, "contentid chunk list");
        } else {
            // Meta and Columns must each come once and as chunk 0.
            if (single[static_cast<size_t>(k)] || b.chunk != 0) return damaged(error, "blob list");
            single[static_cast<size_t>(k)] = &b;
        }
    }
    for (int k = 0; k < kKinds; ++k) {
        const auto kind = static_cast<SegmentBlobKind>(k);
        // Terms, Postings and ContentIds each need at least one chunk, and Meta and Columns their
        // single blob; Stored may be absent, which the block-count check below accepts only when
        // the count calls for no blocks.
        const bool missing = kind == SegmentBlobKind::Postings     ? postings.empty()
                             : kind == SegmentBlobKind::Terms      ? terms.empty()
                             : kind == SegmentBlobKind::ContentIds ? ids.empty()
                                                                   : kind != SegmentBlobKind::Stored && !single[static_cast<size_t>(k)];
        if (missing) {
            error = "segment lacks its blob of kind " + std::to_string(k);
            return false;
        }
    }
    // Only the single kinds fill a slot here; Meta (0) and Columns (3) are the ones read below.
    std::array<std::string_view, kKinds> payload{};
    for (int k = 0; k < kKinds; ++k) {
        const SegmentBlob* b = single[static_cast<size_t>(k)];
        if (b && !unframeBlob(b->data, static_cast<uint64_t>(k), payload[static_cast<size_t>(k)], error)) return false;
    }
    uint64_t blockCount = 0;
    // Meta goes first: its field table and document count are what the terms, columns and
    // contentids are checked against.
    if (!readMeta(payload[0], out, blockCount, error)) return false;
    // The stored blocks bound the document count, and so every allocation sized by it.
    if (blockCount != stored.size() || blockCount != StoredBlocks::blocksFor(out.docCount_)) {
        error = "segment stored blocks do not match its document count";
        return false;
    }
    std::vector<std::string_view> pieces;
    if (!unframeChunks(stored, SegmentBlobKind::Stored, "stored block list", pieces, error)) return false;
    // The stored blocks are copied into owned strings because the payloads only view the caller's
    // blobs.
    std::vector<std::string> blocks(pieces.begin(), pieces.end());
    if (!out.stored_.assign(out.docCount_, std::move(blocks), error)) return false;
    // Terms and postings are checked as whole streams; where their chunks end is kept for reading
    // them back.
    std::string termStream, postingStream, idStream;
    if (!joinChunks(terms, SegmentBlobKind::Terms, "terms chunk list", termStream, out.termChunkEnds_, error) ||
        !joinChunks(postings, SegmentBlobKind::Postings, "postings chunk list", postingStream, out.postingChunkEnds_,
                    error) ||
        !joinChunks(ids, SegmentBlobKind::ContentIds, "contentid chunk list", idStream, out.contentIdChunkEnds_,
                    error)) {
        return false;
    }
    // Terms need the field table, columns check their type against field kinds, and contentids
    // need the document count; the first failure stops the chain.
    return readTerms(termStream, postingStream, out, error) && readColumns(payload[3], out, error) &&
           readContentIds(idStream, out, error);
}

bool SegmentCodec::readMeta(std::string_view payload, Segment& out, uint64_t& storedBlocks, std::string& error) {
    ByteReader r(payload);
    const uint64_t docs = r.varint();
    // The loop also ends when the reader fails; the `ok` check below turns that into a damaged
    // meta blob.
    const uint64_t fields = r.count(2);  // a name length and a kind
    std::set<std::string_view> names;
    for (uint64_t i = 0; i < fields && r.ok(); ++i) {
        const std::string_view name = r.bytes();
        const uint64_t kind = r.varint();
        if (!r.ok()) break;
        // A duplicate field name is refused; `names` holds views into the payload, which stays
        // valid for the whole call.
        if (kind > kLastFieldKind || !names.insert(name).second) return damaged(error, "field table");
        out.fields_.push_back({std::string(name), static_cast<FieldKind>(kind)});
    }
    storedBlocks = r.varint();
    // Document numbers are 32-bit, so a count above UINT32_MAX is refused, as are trailing bytes.
    if (!r.ok() || !r.atEnd() || docs > UINT32_MAX) return damaged(error, "meta blob");
    out.docCount_ = static_cast<uint32_t>(docs);
    return true;
}

bool SegmentCodec::readTerms(std::string_view dict, std::string_view post, Segment& out, std::string& error) {
    ByteReader d(dict), p(post);
    const uint64_t n = d.count(2);  // a field number and a term count
    // Starting at -1 lets field 0 pass, and strictly ascending numbers also rule out repeats:
    // fields 0, 2, 2 fail at the second 2.
    int64_t prev = -1;
    for (uint64_t i = 0; i < n && d.ok(); ++i) {
        const uint64_t field = d.varint();
        if (!d.ok()) break;
        if (field >= out.fields_.size() || static_cast<int64_t>(field) <= prev) return damaged(error, "term dictionaries");
        prev = static_cast<int64_t>(field);
        // The dictionary is read from `d` and its postings from `p` in step, with document numbers
        // checked against the segment's count.
        if (!TermDictionary::decode(d, p, out.docCount_, out.dictionaries_[static_cast<uint32_t>(field)], error))
            return false;
    }
    // Both streams must be used up exactly; leftover postings mean the dictionaries and postings
    // do not match.
    if (!d.ok() || !d.atEnd() || !p.atEnd()) return damaged(error, "term dictionaries");
    return true;
}

bool SegmentCodec::readColumns(std::string_view payload, Segment& out, std::string& error) {
    ByteReader r(payload);
    const uint64_t n = r.count(2);  // a field number and a type
    int64_t prev = -1;
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        const uint64_t field = r.varint();
        if (!r.ok()) break;
        if (field >= out.fields_.size() || static_cast<int64_t>(field) <= prev) return damaged(error, "columns");
        prev = static_cast<int64_t>(field);
        // The map entry exists before decode runs, so a failed decode leaves a column in `out`
        // while `read` reports failure.
        NumericColumn& col = out.columns_[static_cast<uint32_t>(field)];
        if (!NumericColumn::decode(r, out.docCount_, col, error)) return false;
        // The type is known only once decoded, so the kind check comes after decode.
        if (!columnFits(out.fields_[field].kind, col.type())) return damaged(error, "column type");
    }
    if (!r.ok() || !r.atEnd()) return damaged(error, "columns");
    return true;
}

bool SegmentCodec::readContentIds(std::string_view payload, Segment& out, std::string& error) {
    ByteReader r(payload);
    const uint64_t n = r.count(2);  // an id length and a document
    // One contentid for each document: the count must equal the document count.
    if (!r.ok() || n != out.docCount_) return damaged(error, "contentid list");
    std::vector<bool> seen(out.docCount_, false);
    for (uint64_t i = 0; i < n; ++i) {
        const std::string_view id = r.bytes();
        const uint64_t doc = r.varint();
        // Ids must rise strictly and no document may repeat; with n equal to the count, every
        // document then gets exactly one id. For example, with 3 documents, docs 2, 0, 1 pass and
        // 2, 0, 2 fail.
        if (!r.ok() || doc >= out.docCount_ || seen[doc] || (i > 0 && !(out.ids_.id(i - 1) < id)))
            return damaged(error, "contentid list");
        seen[doc] = true;
        out.ids_.append(id, static_cast<uint32_t>(doc));
    }
    if (!r.atEnd()) return damaged(error, "contentid list");
    out.ids_.shrinkToFit();
    return true;
}

}
