#include "NumericColumn.h"

#include <algorithm>
#include <bit>

namespace lmindexd::seg {

NumericColumn::NumericColumn(Type type, uint32_t docCount)
    : type_(type), cells_(docCount, 0), present_((docCount + 7) / 8, 0) {}

void NumericColumn::addDouble(uint32_t doc, double v) { add(doc, std::bit_cast<int64_t>(v)); }

void NumericColumn::add(uint32_t doc, int64_t cell) {
    if (has(doc)) {
        extraDocs_.push_back(doc);
        extraCells_.push_back(cell);
        return;
    }
    cells_[doc] = cell;
    present_[doc / 8] = static_cast<uint8_t>(present_[doc / 8] | (1u << (doc % 8)));
}

bool NumericColumn::firstLong(uint32_t doc, int64_t& v) const {
    if (type_ != Type::Long || !has(doc)) return false;
    v = cells_[doc];
    return true;
}

bool NumericColumn::firstDouble(uint32_t doc, double& v) const {
    if (type_ != Type::Double || !has(doc)) return false;
    v = std::bit_cast<double>(cells_[doc]);
    return true;
}

std::vector<int64_t> NumericColumn::cellsOf(uint32_t doc) const {
    std::vector<int64_t> out;
    if (!has(doc)) return out;
    out.push_back(cells_[doc]);
    const auto range = std::equal_range(extraDocs_.begin(), extraDocs_.end(), doc);
    for (auto it = range.first; it != range.second; ++it) out.push_back(extraCells_[static_cast<size_t>(it - extraDocs_.begin())]);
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
    if (t == NumericColumn::Type::Long) putSignedVarint(out, cell);
    else putFixed64(out, static_cast<uint64_t>(cell));
}

int64_t getCell(ByteReader& in, NumericColumn::Type t) {
    return t == NumericColumn::Type::Long ? in.signedVarint() : static_cast<int64_t>(in.fixed64());
}

}  // namespace

// type, presence bits, the present documents' first values, then the side list as
// (document gap, value) pairs.
void NumericColumn::encode(std::string& out) const {
    putVarint(out, static_cast<uint64_t>(type_));
    out.append(reinterpret_cast<const char*>(present_.data()), present_.size());
    for (uint32_t d = 0; d < cells_.size(); ++d) {
        if (has(d)) putCell(out, type_, cells_[d]);
    }
    putVarint(out, extraDocs_.size());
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
    for (uint32_t d = 0; d < docCount && in.ok(); ++d) {
        if (out.has(d)) out.cells_[d] = getCell(in, out.type_);
    }
    const uint64_t extras = in.count(2);  // a gap and a value of at least one byte each
    uint64_t doc = 0;
    for (uint64_t i = 0; i < extras && in.ok(); ++i) {
        const uint64_t gap = in.varint();
        const int64_t cell = getCell(in, out.type_);
        if (!in.ok()) break;
        doc += gap < docCount ? gap : docCount;  // a huge gap must not wrap back into range
        if (doc >= docCount || !out.has(static_cast<uint32_t>(doc))) {
            error = "segment column is damaged";
            return false;
        }
        out.extraDocs_.push_back(static_cast<uint32_t>(doc));
        out.extraCells_.push_back(cell);
    }
    if (!in.ok()) {
        error = "segment column is truncated";
        return false;
    }
    return true;
}

}
