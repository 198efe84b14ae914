/*
 * Keeps one numeric field's values per document in two forms: a plain int64 per document while
 * building, and after seal an offset from the smallest value, packed into bits. A document's extra
 * values sit in two parallel side lists, searched by equal_range, so documents must be added in
 * ascending order. add unseals a sealed column first, and cell reads whichever form is current, so
 * encode, unseal and the typed readers give the same answers either way. decode rebuilds the
 * column from the encoded form, rejects stray bits and bad document numbers, and ends sealed.
 */
#include "NumericColumn.h"

#include <algorithm>
#include <bit>

namespace lmindexd::seg {

// One presence bit per document, rounded up to whole bytes: 10 documents take 2 bytes, and the top
// 6 bits of the second byte stay zero.
NumericColumn::NumericColumn(Type type, uint32_t docCount)
    : type_(type), docCount_(docCount), cells_(docCount, 0), present_((docCount + 7) / 8, 0) {}

void NumericColumn::seal() {
    if (sealed_) return;
    // The smallest and largest values are taken over present documents only; with none present,
    // both stay 0 and the width comes out 0.
    bool any = false;
    int64_t lo = 0, hi = 0;
    for (uint32_t d = 0; d < docCount_; ++d) {
        if (!has(d)) continue;
        lo = any ? std::min(lo, cells_[d]) : cells_[d];
        hi = any ? std::max(hi, cells_[d]) : cells_[d];
        any = true;
    }
    base_ = lo;
    // The spread is taken in unsigned arithmetic so that it cannot overflow: lo = -5 and hi = 3
    // give 8 and a width of 4, while lo = INT64_MIN and hi = INT64_MAX give 2^64 - 1 and a width
    // of 64.
    width_ = static_cast<uint8_t>(std::bit_width(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo)));
    // One word more than the bits need, so that a value's second word can always be read.
    packed_.assign(static_cast<size_t>((static_cast<uint64_t>(docCount_) * width_ + 63) / 64 + 1), 0);
    // Missing documents keep zero bits; a width of 0 packs nothing, and every present document
    // then reads back as base_.
    for (uint32_t d = 0; d < docCount_ && width_ > 0; ++d) {
        if (!has(d)) continue;
        const uint64_t v = static_cast<uint64_t>(cells_[d]) - static_cast<uint64_t>(base_);
        const uint64_t bit = static_cast<uint64_t>(d) * width_;
        const unsigned off = static_cast<unsigned>(bit % 64);
        // A value may straddle two words: at width 12, document 5 starts at bit 60, so its low 4
        // bits go to word 0 and the rest, v >> 4, go to word 1.
        packed_[bit / 64] |= v << off;
        if (off + width_ > 64) packed_[bit / 64 + 1] |= v >> (64 - off);
    }
    // Swapping with an empty vector gives back the capacity, which clear would keep.
    std::vector<int64_t>().swap(cells_);
    sealed_ = true;
}

void NumericColumn::unseal() {
    // These are copied while sealed_ is still true, so cell reads the packed form; the flag is
    // cleared only afterwards.
    std::vector<int64_t> cells(docCount_, 0);
    for (uint32_t d = 0; d < docCount_; ++d)
        if (has(d)) cells[d] = cell(d);
    cells_ = std::move(cells);
    std::vector<uint64_t>().swap(packed_);
    sealed_ = false;
}

int64_t NumericColumn::cell(uint32_t doc) const {
    if (!sealed_) return cells_[doc];
    if (width_ == 0) return base_;
    const uint64_t bit = static_cast<uint64_t>(doc) * width_;
    const unsigned off = static_cast<unsigned>(bit % 64);
    uint64_t v = packed_[bit / 64] >> off;
    if (off + width_ > 64) v |= packed_[bit / 64 + 1] << (64 - off);
    // Masking drops the bits of the next document that were read along with this one.
    if (width_ < 64) v &= (uint64_t{1} << width_) - 1;
    // The unsigned addition wraps back to exactly the value that seal subtracted base_ from.
    return static_cast<int64_t>(static_cast<uint64_t>(base_) + v);
}

// A decimal is kept as its bit pattern, so packing and the side list handle it as an integer.
void NumericColumn::addDouble(uint32_t doc, double v) { add(doc, std::bit_cast<int64_t>(v)); }

void NumericColumn::add(uint32_t doc, int64_t value) {
    if (sealed_) unseal();
    // A document that is already present keeps its first value, and this one goes to the side
    // list, which stays sorted only if documents arrive in ascending order.
    if (has(doc)) {
        extraDocs_.push_back(doc);
        extraCells_.push_back(value);
        return;
    }
    cells_[doc] = value;
    present_[doc / 8] = static_cast<uint8_t>(present_[doc / 8] | (1u << (doc % 8)));
}

bool NumericColumn::firstLong(uint32_t doc, int64_t& v) const {
    // A column of the other type answers false even for a present document.
    if (type_ != Type::Long || !has(doc)) return false;
    v = cell(doc);
    return true;
}

bool NumericColumn::firstDouble(uint32_t doc, double& v) const {
    if (type_ != Type::Double || !has(doc)) return false;
    v = std::bit_cast<double>(cell(doc));
    return true;
}

std::span<const int64_t> NumericColumn::laterCells(uint32_t doc) const {
    if (extraDocs_.empty()) return {};
    // extraDocs_ and extraCells_ are parallel, so the index range of doc in one is its values'
    // range in the other: extraDocs_ {3, 3, 7} gives doc 3 the first two cells.
    const auto range = std::equal_range(extraDocs_.begin(), extraDocs_.end(), doc);
    return std::span<const int64_t>(extraCells_).subspan(static_cast<size_t>(range.first - extraDocs_.begin()),
                                                         static_cast<size_t>(range.second - range.first));
}

std::vector<int64_t> NumericColumn::cellsOf(uint32_t doc) const {
    std::vector<int64_t> out;
    if (!has(doc)) return out;
    out.push_back(cell(doc));
    for (int64_t c : laterCells(doc)) out.push_back(c);
    return out;
}

std::vector<int64_t> NumericColumn::longs(uint32_t doc) const {
    return type_ == Type::Long ? cellsOf(doc) : std::vector<int64_t>{};
}

std::vector<double> NumericColumn::doubles(uint32_t doc) const {
    std::vector<double> out;
    if (type_ != Type::Double) return out;
    for (int64_t c : cellsOf(doc)) out.push_back(std::bit_cast<double>(c));
    return out;
}

namespace {

// Integers as zigzag varints (dates and counters are short that way), decimals as 8 fixed bytes.
void putCell(std::string& out, NumericColumn::Type t, int64_t cell) {
    // getCell must read back exactly what this writes for each type.
    if (t == NumericColumn::Type::Long) putSignedVarint(out, cell);
    else putFixed64(out, static_cast<uint64_t>(cell));
}

int64_t getCell(ByteReader& in, NumericColumn::Type t) {
    return t == NumericColumn::Type::Long ? in.signedVarint() : static_cast<int64_t>(in.fixed64());
}

}  // namespace

// type, presence bits, the present documents' first values, then the side list as
// (document gap, value) pairs.
uint64_t NumericColumn::memoryBytes() const {
    return cells_.capacity() * sizeof(int64_t) + packed_.capacity() * sizeof(uint64_t) + present_.capacity() +
           extraDocs_.capacity() * sizeof(uint32_t) +
           extraCells_.capacity() * sizeof(int64_t);
}

void NumericColumn::encode(std::string& out) const {
    putVarint(out, static_cast<uint64_t>(type_));
    out.append(reinterpret_cast<const char*>(present_.data()), present_.size());
    for (uint32_t d = 0; d < docCount_; ++d) {
        if (has(d)) putCell(out, type_, cell(d));
    }
    putVarint(out, extraDocs_.size());
    // Each gap is taken from the previous extra document, and the first from 0; ascending order
    // keeps every gap non-negative, and a repeated document gives a gap of 0.
    uint32_t prev = 0;
    for (size_t i = 0; i < extraDocs_.size(); ++i) {
        putVarint(out, extraDocs_[i] - prev);
        prev = extraDocs_[i];
        putCell(out, type_, extraCells_[i]);
    }
}

bool NumericColumn::decode(ByteReader& in, uint32_t docCount, NumericColumn& out, std::string& error) {
    const uint64_t type = in.varint();
    if (!in.ok() || type > 1) {
        error = "segment column has an unknown type";
        return false;
    }
    out = NumericColumn(static_cast<Type>(type), docCount);
    const std::string_view bits = in.raw(out.present_.size());
    if (!in.ok()) {
        error = "segment column is truncated";
        return false;
    }
    std::copy(bits.begin(), bits.end(), out.present_.begin());
    // Bits past the last document would make has() disagree with the document count.
    if (docCount % 8 != 0 && (out.present_.back() >> (docCount % 8)) != 0) {
        error = "segment column is damaged";
        return false;
    }
    // A failed read ends this loop; the truncation is reported by the check after the side list.
    for (uint32_t d = 0; d < docCount && in.ok(); ++d) {
        if (out.has(d)) out.cells_[d] = getCell(in, out.type_);
    }
    const uint64_t extras = in.count(2);  // a gap and a value of at least one byte each
    uint64_t doc = 0;
    for (uint64_t i = 0; i < extras && in.ok(); ++i) {
        const uint64_t gap = in.varint();
        const int64_t value = getCell(in, out.type_);
        if (!in.ok()) break;
        doc += gap < docCount ? gap : docCount;  // a huge gap must not wrap back into range
        // Since doc stays below docCount before each step, the clamp keeps it under 2 x docCount,
        // and each extra value must belong to a present document: with docCount 100, a gap of 2^64
        // - 1 adds 100 and fails here.
        if (doc >= docCount || !out.has(static_cast<uint32_t>(doc))) {
            error = "segment column is damaged";
            return false;
        }
        out.extraDocs_.push_back(static_cast<uint32_t>(doc));
        out.extraCells_.push_back(value);
    }
    if (!in.ok()) {
        error = "segment column is truncated";
        return false;
    }
    out.seal();
    return true;
}

}
