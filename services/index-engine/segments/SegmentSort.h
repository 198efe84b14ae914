#pragma once
// The first k documents of a match in the order of one numeric or date field, read from the
// segment's column with a heap of k entries: a sort over half a million matches then costs what
// the k rows cost, not a load and sort of every match.
//
// Order, as the engine sorts documents today: by the document's first value of the field, then by
// document order among equal values; documents without a value come last, whatever the direction,
// in document order. Integers compare exactly (the stored-document sort compares them as
// decimals, which only differs beyond 2^53). A value that is not a number (kept for the fixed
// numeric names) has no column entry and counts as missing here, where the stored-document sort
// puts it after the numbers ascending and before them descending.
//
// Reads only the immutable segment: any number of threads may call it at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Segment.h"

namespace lmindexd::seg {

// `docs` ascending local documents of `s`; `out` the best min(k, docs.size()) of them, best first.
// False with a reason when the field's name does not make it a number or a date.
bool topByColumn(const Segment& s, const std::vector<uint32_t>& docs, std::string_view field, bool descending,
                 size_t k, std::vector<uint32_t>& out, std::string& error);

}
