/*
 * Runs a query over every segment of a view and turns the per-segment matches into pages of global
 * document numbers. `matchView` runs the query, narrows the result with each filter and drops
 * deleted documents. `countMatches` and `pageInOrder` walk those lists in view order.
 * `pageInFieldOrder` asks each segment for its first `count` documents by a column through
 * `topByColumn`, gives each candidate its first value, and merges them with one partial sort.
 */
#include "ViewSearch.h"

#include <algorithm>
#include <iterator>

#include "SegmentSearcher.h"
#include "SegmentSort.h"

namespace lmindexd::seg {
namespace {

void keepLive(const LiveDocs& live, std::vector<uint32_t>& docs) {
    // With no deletions the scan is skipped.
    if (live.deletedCount() == 0) return;
    docs.erase(std::remove_if(docs.begin(), docs.end(), [&](uint32_t d) { return !live.isLive(d); }), docs.end());
}

void intersect(std::vector<uint32_t>& docs, const std::vector<uint32_t>& with) {
    std::vector<uint32_t> both;
    // `set_intersection` needs both lists ascending, which the local number lists are.
    std::set_intersection(docs.begin(), docs.end(), with.begin(), with.end(), std::back_inserter(both));
    docs.swap(both);
}

// One candidate of a sorted page: where it is and the value it sorts by.
struct Ranked {
    size_t position = 0;  // of its segment in the view
    uint32_t local = 0;
    bool hasValue = false;
    bool isDouble = false;
    int64_t asLong = 0;
    double asDouble = 0;
};

Ranked rank(const StoreView& view, size_t position, uint32_t local, const std::string& field) {
    Ranked r{position, local};
    const NumericColumn* column = view.segments[position].segment->column(field);
    // A segment without the column leaves `hasValue` false, so its candidates sort after every
    // valued one.
    if (!column) return r;
    r.isDouble = column->type() == NumericColumn::Type::Double;
    // Ranks by the document's first value only.
    r.hasValue = r.isDouble ? column->firstDouble(local, r.asDouble) : column->firstLong(local, r.asLong);
    return r;
}

// -1, 0 or 1 by value; a long and a double (a field typed by its name is one or the other, but a
// segment may hold no value of it) compare as decimals.
int compareValues(const Ranked& a, const Ranked& b) {
    // Two longs compare exactly; a mix of long and double compares after converting the long to
    // double.
    if (!a.isDouble && !b.isDouble) return a.asLong < b.asLong ? -1 : a.asLong > b.asLong ? 1 : 0;
    const double x = a.isDouble ? a.asDouble : static_cast<double>(a.asLong);
    const double y = b.isDouble ? b.asDouble : static_cast<double>(b.asLong);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

bool matchView(const StoreView& view, const QueryNode& query, const std::vector<const QueryNode*>& filters,
               int64_t nowMs, std::vector<SegmentMatches>& out, std::string& error) {
    out.clear();
    std::vector<uint32_t> filtered;
    for (size_t i = 0; i < view.segments.size(); ++i) {
        const StoreSegment& s = view.segments[i];
        SegmentMatches m{i, {}};
        if (!SegmentSearcher(*s.segment, nowMs).run(query, m.docs, error)) return false;
        // A filter needs answers only for what the query left: its column scans read just those.
        for (const QueryNode* f : filters) {
            // Once nothing is left, the remaining filters cannot add anything, so they are not
            // run.
            if (m.docs.empty()) break;
            if (!SegmentSearcher(*s.segment, nowMs, &m.docs).run(*f, filtered, error)) return false;
            // Keeps only the documents the query and the filters both matched, still ascending.
            intersect(m.docs, filtered);
        }
        // Deleted documents are removed after the filters, from the smallest list.
        keepLive(s.live, m.docs);
        if (!m.docs.empty()) out.push_back(std::move(m));
    }
    return true;
}

uint64_t countMatches(const std::vector<SegmentMatches>& matches) {
    uint64_t n = 0;
    for (const SegmentMatches& m : matches) n += m.docs.size();
    return n;
}

std::vector<int64_t> pageInOrder(const StoreView& view, const std::vector<SegmentMatches>& matches, size_t start,
                                 size_t rows) {
    std::vector<int64_t> page;
    for (const SegmentMatches& m : matches) {
        if (page.size() >= rows) break;
        // Skips whole segments: start 5 over segments of 3 and 4 matches skips the first, then
        // begins at index 2 of the second.
        if (start >= m.docs.size()) {
            start -= m.docs.size();
            continue;
        }
        const int64_t id = view.segments[m.segment].id;
        for (size_t i = start; i < m.docs.size() && page.size() < rows; ++i) page.push_back(docNumber(id, m.docs[i]));
        // Only the first segment used starts mid-list; later segments start at their first match.
        start = 0;
    }
    return page;
}

bool pageInFieldOrder(const StoreView& view, const std::vector<SegmentMatches>& matches, const std::string& field,
                      bool descending, size_t count, std::vector<int64_t>& out, std::string& error) {
    out.clear();
    std::vector<Ranked> candidates;
    std::vector<uint32_t> top;
    for (const SegmentMatches& m : matches) {
        // Any of the first `count` overall is among its own segment's first `count`, so these
        // candidates are enough.
        if (!topByColumn(*view.segments[m.segment].segment, m.docs, field, descending, count, top, error))
            return false;
        for (uint32_t local : top) candidates.push_back(rank(view, m.segment, local, field));
    }
    const auto before = [descending](const Ranked& a, const Ranked& b) {
        // A document with a value comes before one without.
        if (a.hasValue != b.hasValue) return a.hasValue;
        if (a.hasValue) {
            const int c = compareValues(a, b);
            if (c != 0) return descending ? c > 0 : c < 0;
        }
        // Ties and valueless documents fall back to view position, then local number, which gives
        // the documented document order.
        return a.position != b.position ? a.position < b.position : a.local < b.local;
    };
    // Fewer candidates than `count` returns them all.
    const size_t keep = std::min(count, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                      before);
    for (size_t i = 0; i < keep; ++i)
        out.push_back(docNumber(view.segments[candidates[i].position].id, candidates[i].local));
    return true;
}

}
