#pragma once
// One immutable segment of a core: the documents of one batch, numbered locally from 0 in the
// order they were added, with everything needed to find them again:
//
//   field table   every field name the batch used, with the kind its name gave; a field's number
//                 is its position, and the stored documents refer to fields by that number
//   dictionaries  per field with terms, the sorted terms and their postings (TermDictionary):
//                 exact strings as whole terms, text fields as lower-cased word tokens (the same
//                 `tokenize` the text index uses), and numeric or date values that do not parse
//                 as whole exact terms, as the core's tables keep them; parsed numbers are not
//                 terms, numeric queries read the columns.
//                 Tokens: ASCII letters and digits lower-cased, every byte >= 0x80 kept as a word
//                 byte as it is. The text tables' unicode61 tokenizer also folds the case of
//                 non-ASCII letters and splits at non-ASCII punctuation and spaces; our log text is
//                 almost all ASCII, and queries are tokenized by the same `tokenize`, so terms and
//                 queries agree with each other. Positions are not kept: a phrase query takes its
//                 words' postings, then checks the candidates' stored documents.
//   columns       per numeric or date field with a parsed value (NumericColumn)
//   stored        the documents as sent, in compressed blocks (StoredBlocks); each document is a
//                 sequence of varint field number, varint length, value bytes
//   contentids    the unique keys, sorted, each with its local document; the key is not a term
//
// Made by SegmentBuilder or SegmentCodec::read, never changed afterwards: any number of threads
// may read one segment at once. Deletions are not part of it; they belong to whoever tracks which
// segment holds the live copy of a contentid.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ContentIdList.h"
#include "FieldType.h"
#include "NumericColumn.h"
#include "StoredBlocks.h"
#include "TermDictionary.h"
#include "UpdateRequest.h"

namespace lmindexd::seg {

struct SegmentField {
    std::string name;
    FieldKind kind = FieldKind::String;
};

// Bytes a segment holds in memory, by part: the capacities of its buffers, not the allocator's
// own overhead.
struct SegmentMemory {
    uint64_t terms = 0;
    uint64_t postings = 0;
    uint64_t columns = 0;
    uint64_t stored = 0;
    uint64_t contentIds = 0;

    uint64_t total() const { return terms + postings + columns + stored + contentIds; }
    SegmentMemory& operator+=(const SegmentMemory& o);
};

class Segment {
public:
    uint32_t documentCount() const { return docCount_; }
    const std::vector<SegmentField>& fields() const { return fields_; }
    // The number of a field in this segment, or -1 when no document of it has the field.
    int64_t fieldNumber(std::string_view name) const;

    // Null when the field has no terms here.
    const TermDictionary* terms(std::string_view field) const;
    // The documents holding `term` in `field`, ascending; empty when none. False with a reason
    // when released postings cannot be read back.
    bool postings(std::string_view field, std::string_view term, std::vector<uint32_t>& docs,
                  std::string& error) const;
    // Null when the field has no parsed numeric value here.
    const NumericColumn* column(std::string_view field) const;

    // A stored document with its fields in the order sent. False with a reason when the number
    // is out of range or the block is damaged.
    bool loadDocument(uint32_t doc, IndexDocument& out, std::string& error) const;
    const StoredBlocks& stored() const { return stored_; }
    // Reads the stored documents from `source` from now on instead of holding them: only before
    // the segment is shared with other threads, and only once it is committed where `source`
    // reads.
    void releaseStored(std::shared_ptr<const StoredBlockSource> source) { stored_.release(std::move(source)); }
    // The same for the term dictionaries and their postings, read chunk by chunk from the two
    // sources (ChunkedStream.h, TermDictionary.h).
    void releaseTerms(std::shared_ptr<const ChunkSource> terms, std::shared_ptr<const ChunkSource> postings);
    // The same for the contentids (ContentIdList.h).
    void releaseContentIds(std::shared_ptr<const ChunkSource> ids);

    // The terms and postings streams are written in chunks of about this size, cut between blocks
    // of terms and between terms: a search often walks a run of terms, and a merge all of them.
    static constexpr uint64_t kChunkBytes = 64 << 10;
    // The contentids stream in chunks of about this size, cut between blocks of ids: it is read
    // mostly for one id (a replaced or deleted document), scattered over the whole list.
    static constexpr uint64_t kContentIdChunkBytes = 4 << 10;
    // Where each chunk of the streams ends: as the file holds them for a segment read back, by the
    // cuts above for one built here. Never empty: an empty stream is one empty chunk.
    std::vector<uint64_t> termChunkEnds() const;
    std::vector<uint64_t> postingChunkEnds() const;
    std::vector<uint64_t> contentIdChunkEnds() const;

    // Sorted by id.
    const ContentIdList& contentIds() const { return ids_; }
    // The local document of a contentid, or -1, in `doc`. False with a reason when released
    // contentids cannot be read back.
    bool findContentId(std::string_view id, int64_t& doc, std::string& error) const {
        return ids_.find(id, doc, error);
    }

    // Dictionaries and columns by field number, for the codec and for merges.
    const std::map<uint32_t, TermDictionary>& dictionaries() const { return dictionaries_; }
    const std::map<uint32_t, NumericColumn>& columns() const { return columns_; }

    SegmentMemory memory() const;

private:
    friend class SegmentBuilder;
    friend class SegmentCodec;
    friend class SegmentMerger;

    uint32_t docCount_ = 0;
    std::vector<SegmentField> fields_;
    std::map<uint32_t, TermDictionary> dictionaries_;
    std::map<uint32_t, NumericColumn> columns_;
    StoredBlocks stored_;
    ContentIdList ids_;
    // The file's chunks, for a segment read back.
    std::vector<uint64_t> termChunkEnds_, postingChunkEnds_, contentIdChunkEnds_;
};

// A document's stored form: per field, varint field number, varint length, the value's bytes.
// Numbers index `fields`; false when the bytes are cut short or name a field the table lacks.
bool decodeStoredDocument(std::string_view bytes, const std::vector<SegmentField>& fields, IndexDocument& out);

}
