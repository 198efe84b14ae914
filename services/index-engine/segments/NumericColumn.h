#pragma once
// The values of one numeric or date field within a segment, by local document number: integers
// and dates (epoch milliseconds) as int64, decimals as double. A document without a value is
// missing (a presence bit, so every int64 and every double stays a possible value). A document
// with several values keeps the first in the column and the others, in the order sent, in a side
// list ordered by document.
//
// Built by `add` in ascending document order, then only read; immutable after building, so any
// number of threads may read it at once. `decode` checks the encoded form completely.
#include <cstdint>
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
    uint32_t documentCount() const { return static_cast<uint32_t>(cells_.size()); }

    // Building: documents ascending; a second value of a document goes to the side list.
    void addLong(uint32_t doc, int64_t v) { add(doc, v); }
    void addDouble(uint32_t doc, double v);

    bool has(uint32_t doc) const { return doc < cells_.size() && (present_[doc / 8] >> (doc % 8)) & 1; }
    // The first value of a document; false when it is missing. Each reads a column of its type only.
    bool firstLong(uint32_t doc, int64_t& v) const;
    bool firstDouble(uint32_t doc, double& v) const;
    // Every value of a document in the order sent; empty when missing.
    std::vector<int64_t> longs(uint32_t doc) const;
    std::vector<double> doubles(uint32_t doc) const;

    void encode(std::string& out) const;
    static bool decode(ByteReader& in, uint32_t docCount, NumericColumn& out, std::string& error);

private:
    void add(uint32_t doc, int64_t cell);
    // The raw cells of a document: doubles are kept as their bit patterns.
    std::vector<int64_t> cellsOf(uint32_t doc) const;

    Type type_ = Type::Long;
    std::vector<int64_t> cells_;
    std::vector<uint8_t> present_;
    std::vector<uint32_t> extraDocs_;  // ascending, a document once per extra value
    std::vector<int64_t> extraCells_;
};

}
