#pragma once
// The values of one numeric or date field within a segment, by local document number: integers
// and dates (epoch milliseconds) as int64, decimals as double. A document without a value is
// missing (a presence bit, so every int64 and every double stays a possible value). A document
// with several values keeps the first in the column and the others, in the order sent, in a side
// list ordered by document.
//
// Built by `add` in ascending document order, then sealed: `seal` packs the first values into
// the fewest bits that hold their spread (each value minus the smallest; a field with one value
// in every document takes no bits at all), so that a core's columns cost a few bytes per document
// rather than eight. The encoded form does not depend on it. Only read after sealing; immutable
// then, so any number of threads may read it at once. `decode` checks the encoded form completely
// and seals.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ByteCodec.h"

namespace lmindexd::seg {

class NumericColumn {
public:
    enum class Type : uint8_t { Long = 0, Double = 1 };

    NumericColumn() = default;
    NumericColumn(Type type, uint32_t docCount);

    Type type() const { return type_; }
    uint32_t documentCount() const { return docCount_; }

    // Building: documents ascending; a second value of a document goes to the side list.
    void addLong(uint32_t doc, int64_t v) { add(doc, v); }
    void addDouble(uint32_t doc, double v);

    // Ends building; a column that is not sealed reads the same, at eight bytes per document.
    void seal();

    bool has(uint32_t doc) const { return doc < docCount_ && (present_[doc / 8] >> (doc % 8)) & 1; }
    // The first value of a document; false when it is missing. Each reads a column of its type only.
    bool firstLong(uint32_t doc, int64_t& v) const;
    bool firstDouble(uint32_t doc, double& v) const;
    // A document's values after the first, in the order sent, without allocating: integers as
    // they are, decimals as their bit patterns. Empty for almost every document.
    std::span<const int64_t> laterCells(uint32_t doc) const;
    // Every value of a document in the order sent; empty when missing.
    std::vector<int64_t> longs(uint32_t doc) const;
    std::vector<double> doubles(uint32_t doc) const;

    void encode(std::string& out) const;
    // Bytes held for the cells, the presence bits and the side list.
    uint64_t memoryBytes() const;
    static bool decode(ByteReader& in, uint32_t docCount, NumericColumn& out, std::string& error);

private:
    void add(uint32_t doc, int64_t value);
    void unseal();
    // The first cell of a present document, packed or not.
    int64_t cell(uint32_t doc) const;
    // The raw cells of a document: doubles are kept as their bit patterns.
    std::vector<int64_t> cellsOf(uint32_t doc) const;

    Type type_ = Type::Long;
    uint32_t docCount_ = 0;
    std::vector<int64_t> cells_;  // while building: the first cell of every document, 0 when missing
    bool sealed_ = false;
    int64_t base_ = 0;             // sealed: the smallest first cell
    uint8_t width_ = 0;            // sealed: bits per document of (cell - base_)
    std::vector<uint64_t> packed_;  // sealed: document d's bits start at bit d * width_
    std::vector<uint8_t> present_;
    std::vector<uint32_t> extraDocs_;  // ascending, a document once per extra value
    std::vector<int64_t> extraCells_;
};

}
