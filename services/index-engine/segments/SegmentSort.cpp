#include "SegmentSort.h"

#include <algorithm>
#include <bit>

#include "FieldType.h"

namespace lmindexd::seg {
namespace {

// A document with its first value; `bits` holds the bit pattern of a double for a Double column.
struct Entry {
    uint32_t doc;
    int64_t bits;
};

// Whether `a` comes before `b` in the answer: by value in the asked direction, then by document.
class Before {
public:
    Before(NumericColumn::Type type, bool descending) : type_(type), descending_(descending) {}

    bool operator()(const Entry& a, const Entry& b) const {
        const int c = compare(a.bits, b.bits);
        if (c != 0) return descending_ ? c > 0 : c < 0;
        return a.doc < b.doc;
    }

private:
    int compare(int64_t a, int64_t b) const {
        if (type_ == NumericColumn::Type::Long) return a < b ? -1 : (a > b ? 1 : 0);
        const double x = std::bit_cast<double>(a), y = std::bit_cast<double>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    NumericColumn::Type type_;
    bool descending_;
};

bool firstValue(const NumericColumn& col, uint32_t doc, int64_t& bits) {
    if (col.type() == NumericColumn::Type::Long) return col.firstLong(doc, bits);
    double v = 0;
    if (!col.firstDouble(doc, v)) return false;
    bits = std::bit_cast<int64_t>(v);
    return true;
}

// The k best documents with a value, best first. The heap's top is the worst kept so far.
std::vector<Entry> bestWithValue(const NumericColumn& col, const std::vector<uint32_t>& docs, const Before& before,
                                 size_t k) {
    std::vector<Entry> heap;
    heap.reserve(std::min(k, docs.size()));
    for (uint32_t doc : docs) {
        Entry e{doc, 0};
        if (!firstValue(col, doc, e.bits)) continue;
        if (heap.size() < k) {
            heap.push_back(e);
            std::push_heap(heap.begin(), heap.end(), before);
        } else if (before(e, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = e;
            std::push_heap(heap.begin(), heap.end(), before);
        }
    }
    std::sort_heap(heap.begin(), heap.end(), before);
    return heap;
}

}  // namespace

bool topByColumn(const Segment& s, const std::vector<uint32_t>& docs, std::string_view field, bool descending,
                 size_t k, std::vector<uint32_t>& out, std::string& error) {
    out.clear();
    const FieldKind kind = fieldTypeFor(field).kind;
    if (kind != FieldKind::Long && kind != FieldKind::Double && kind != FieldKind::Date) {
        error = "can only sort by a numeric or date field: " + std::string(field);
        return false;
    }
    if (k == 0) return true;
    const NumericColumn* col = s.column(field);
    if (col) {
        for (const Entry& e : bestWithValue(*col, docs, Before(col->type(), descending), k)) out.push_back(e.doc);
    }
    // Then the documents without a value, in document order, until k.
    for (size_t i = 0; i < docs.size() && out.size() < k; ++i) {
        if (!col || !col->has(docs[i])) out.push_back(docs[i]);
    }
    return true;
}

}
