/*
 * Builds a segment's sorted contentid list, writes it in the stream layout, and later switches it
 * to reading that stream back block by block. A held list answers from `text_`, `start_` and
 * `docs_`. After `release`, a Reader loads one block of entries at a time through the offsets in
 * `blocks_`, checks it, and keeps it, so later seeks in the same block read nothing. `chunkEnds`
 * and `release` walk the entries with the same length arithmetic as `encode`, so their offsets
 * land on the bytes `encode` wrote.
 */
#include "ContentIdList.h"

#include <algorithm>

#include "SortedSearch.h"

namespace lmindexd::seg {
namespace {

// Shared with SparseBlockIndex, so the index keeps one first id per block and a Reader's block
// holds exactly those entries.
constexpr size_t kIdsPerBlock = SparseBlockIndex::kKeysPerBlock;

// The bytes encode writes for one entry.
uint64_t entryLength(std::string_view id, uint32_t doc) {
    // Must stay in step with `encode`: `chunkEnds` and `release` add these lengths up to reach
    // entry offsets, so a change to one entry's layout has to change this too.
    return varintLength(id.size()) + id.size() + varintLength(doc);
}

}  // namespace

ContentIdList ContentIdList::fromUnsorted(std::vector<Entry> entries) {
    // The vector is taken by value and sorted here. `append` copies each id's bytes into `text_`,
    // which is why the views need to stay valid only during this call.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    ContentIdList out;
    size_t bytes = 0;
    // Reserving the total id bytes up front lets `text_` grow once instead of by doubling.
    for (const Entry& e : entries) bytes += e.id.size();
    out.text_.reserve(bytes);
    out.docs_.reserve(entries.size());
    for (const Entry& e : entries) out.append(e.id, e.doc);
    return out;
}

void ContentIdList::append(std::string_view id, uint32_t doc) {
    text_.append(id);
    // `start_` records where id i ends, which is where id i+1 begins. Because `start_` begins at
    // 0, id(i) is text_[start_[i], start_[i+1]).
    start_.push(text_.size());
    docs_.push_back(doc);
    ++count_;
}

void ContentIdList::shrinkToFit() {
    text_.shrink_to_fit();
    start_.shrinkToFit();
    docs_.shrink_to_fit();
}

int64_t ContentIdList::find(std::string_view id) const {
    // Binary search over the held ids; a negative position means the id is absent.
    const int64_t at = findSorted(size(), id, [this](size_t i) { return this->id(i); });
    return at < 0 ? int64_t{-1} : int64_t{docs_[static_cast<size_t>(at)]};
}

bool ContentIdList::find(std::string_view id, int64_t& doc, std::string& error) const {
    doc = -1;
    // A held list is searched in memory and cannot fail.
    if (held()) {
        doc = find(id);
        return true;
    }
    size_t at = 0;
    Reader r(*this);
    // With after=false, `at` is the first id not below `id`. When `at` equals count_, every id is
    // smaller, so `id` is absent and doc stays -1.
    if (!r.lowerBound(id, false, at, error)) return false;
    if (at == count_) return true;
    // The Reader keeps the block lowerBound left loaded, so this seek normally reads nothing. The
    // equality test is still needed because lowerBound may land on a larger id.
    if (!r.seek(at, error)) return false;
    if (r.id() == id) doc = r.doc();
    return true;
}

bool ContentIdList::lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const {
    return Reader(*this).lowerBound(x, after, out, error);
}

void ContentIdList::encode(std::string& out) const {
    putVarint(out, size());
    for (size_t i = 0; i < size(); ++i) {
        putBytes(out, id(i));
        putVarint(out, doc(i));
    }
}

std::vector<uint64_t> ContentIdList::chunkEnds(uint64_t target) const {
    std::vector<uint64_t> ends;
    // Offsets start after the count's varint, as in `encode`. Cuts fall only at block starts. With
    // target 0, every block starts a chunk, and the first cut falls right after the count.
    uint64_t at = varintLength(size()), chunkStart = 0;
    for (size_t i = 0; i < size(); ++i) {
        if (i % kIdsPerBlock == 0 && at - chunkStart >= target) {
            ends.push_back(at);
            chunkStart = at;
        }
        at += entryLength(id(i), doc(i));
    }
    // The stream's total length is always the last end. For an empty list that is just the count's
    // length.
    ends.push_back(at);
    return ends;
}

void ContentIdList::release(std::shared_ptr<const ChunkedStream> stream, uint32_t docCount) {
    uint64_t at = varintLength(size());
    for (size_t i = 0; i < size(); ++i) {
        // Records each block's first id and its byte offset. This must run before `text_` is freed
        // below, since it reads the held ids. `finish(at)` gives the last block its end.
        if (i % kIdsPerBlock == 0) blocks_.add(id(i), at);
        at += entryLength(id(i), doc(i));
    }
    blocks_.finish(at);
    stream_ = std::move(stream);
    docCount_ = docCount;
    // Swapping with empty containers gives the memory back, which clear would not. `count_` is
    // kept, so size() stays right.
    std::string().swap(text_);
    start_ = MonotonicOffsets::startingAt(0);
    std::vector<uint32_t>().swap(docs_);
}

// ---------------------------------------------------------------- Reader

bool ContentIdList::Reader::lowerBound(std::string_view x, bool after, size_t& out, std::string& error) {
    // Ids are fetched through seek, so the search loads blocks only as it probes them. The sparse
    // index is passed only for a released list.
    const auto idAt = [this](size_t i, std::string_view& id, std::string& e) {
        if (!seek(i, e)) return false;
        id = entry_.id;
        return true;
    };
    return lowerBoundOf(list_->count_, list_->held() ? nullptr : &list_->blocks_, x, after, idAt, out, error);
}

bool ContentIdList::Reader::seek(size_t i, std::string& error) {
    if (list_->held()) {
        entry_ = {list_->id(i), list_->doc(i)};
        return true;
    }
    // Entry i lives in block i / kIdsPerBlock. The block is read again only when it differs from
    // the one cached.
    const size_t block = i / kIdsPerBlock;
    if (block != block_ && !loadBlock(block, error)) return false;
    entry_ = entries_[i % kIdsPerBlock];
    return true;
}

// Reads block `block` and checks it against what the list kept of it: its first id, the order of
// its ids, documents within the segment, its length.
bool ContentIdList::Reader::loadBlock(size_t block, std::string& error) {
    // The cache is cleared first, so a failed read leaves no block marked as loaded.
    block_ = SIZE_MAX;
    entries_.clear();
    const SparseBlockIndex& index = list_->blocks_;
    if (!list_->stream_->read(index.blockAt(block), index.blockEnd(block) - index.blockAt(block), bytes_, error))
        return false;
    ByteReader r(bytes_.bytes);
    // The last block may be short. For example, 70 ids at 32 per block leave block 2 with 70 - 64
    // = 6 entries.
    const size_t n = std::min(kIdsPerBlock, list_->count_ - block * kIdsPerBlock);
    for (size_t k = 0; k < n; ++k) {
        const std::string_view id = r.bytes();
        const uint64_t doc = r.varint();
        // Each entry is rejected unless it decodes, its document is below docCount_, and either it
        // is the block's first id and equals the index's stored first id, or it is strictly
        // greater than the entry before it.
        if (!r.ok() || doc >= list_->docCount_ ||
            (k == 0 ? id != index.first(block) : !(entries_.back().id < id))) {
            break;
        }
        entries_.push_back({id, static_cast<uint32_t>(doc)});
    }
    // Every byte of the block must also be used up, so trailing bytes count as damage as well.
    if (entries_.size() != n || !r.atEnd()) {
        entries_.clear();
        error = "segment contentid list read back is not the one written";
        return false;
    }
    // A block is marked loaded only after all its entries pass the checks.
    block_ = block;
    return true;
}

}
