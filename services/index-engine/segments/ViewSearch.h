#pragma once
// Searches over a view of a core's segments (SegmentStore.h): the query and every filter per
// segment, deleted documents left out, then the page a request asks for, in document order or in
// the order of one numeric or date field.
//
// Pure functions of the view, which is immutable: any number of threads may search one view at
// once. Errors are those of SegmentSearcher and topByColumn, with their reasons.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SegmentStore.h"
#include "SolrQuery.h"

namespace lmindexd::seg {

// The live matches within one segment of a view, by its position in the view.
struct SegmentMatches {
    size_t segment = 0;
    std::vector<uint32_t> docs;  // ascending local numbers
};

// Segments without a match are left out.
bool matchView(const StoreView& view, const QueryNode& query, const std::vector<const QueryNode*>& filters,
               int64_t nowMs, std::vector<SegmentMatches>& out, std::string& error);

uint64_t countMatches(const std::vector<SegmentMatches>& matches);

// Document numbers of the matches from `start` on, at most `rows`, in document order.
std::vector<int64_t> pageInOrder(const StoreView& view, const std::vector<SegmentMatches>& matches, size_t start,
                                 size_t rows);

// Document numbers of the first `count` matches in the order of a numeric or date field, where
// documents without a value come last and ties keep document order.
bool pageInFieldOrder(const StoreView& view, const std::vector<SegmentMatches>& matches, const std::string& field,
                      bool descending, size_t count, std::vector<int64_t>& out, std::string& error);

}
