#pragma once
// Sorted, duplicate-free lists of document numbers and the set operations queries combine them
// with, for the table executor (64-bit numbers) and the segment searcher (a segment's 32-bit
// local numbers) alike.
#include <algorithm>
#include <iterator>
#include <vector>

namespace lmindexd {

template <class T> void normalise(std::vector<T>& s) {
    if (!std::is_sorted(s.begin(), s.end())) std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
}

template <class T> std::vector<T> intersect(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> r;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
    return r;
}

template <class T> std::vector<T> unite(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> r;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
    return r;
}

template <class T> std::vector<T> subtract(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> r;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
    return r;
}

}
