#pragma once
// Sorted, duplicate-free lists of document numbers and the set operations queries combine them
// with, for the table executor (64-bit numbers) and the segment searcher (a segment's 32-bit
// local numbers) alike.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "SolrQuery.h"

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

// A boolean query's documents from its clauses', the way the reference parser combines them:
// Must clauses intersect, Should clauses unite and count only without a Must, MustNot clauses
// subtract, and a query of prohibitions only subtracts from every document. `runClause(node, docs,
// error, within)` evaluates one clause; `within`, when not null, holds what the required clauses
// before it left, and only its answer for those documents counts (it is intersected with them).
// `all(docs, error)` gives every document. False when either fails.
template <class T, class RunClause, class All>
bool combineClauses(const QueryNode& q, RunClause&& runClause, All&& all, std::vector<T>& out, std::string& error) {
    std::vector<T> must, should, mustNot;
    bool haveMust = false, haveShould = false;
    for (const auto& c : q.clauses) {
        std::vector<T> r;
        const std::vector<T>* within = c.occur == Occur::Must && haveMust ? &must : nullptr;
        if (!runClause(*c.node, r, error, within)) return false;
        switch (c.occur) {
        case Occur::Must:
            must = haveMust ? intersect(must, r) : std::move(r);
            haveMust = true;
            break;
        case Occur::Should:
            should = unite(should, r);
            haveShould = true;
            break;
        case Occur::MustNot: mustNot = unite(mustNot, r); break;
        }
    }
    if (haveMust) out = std::move(must);
    else if (haveShould) out = std::move(should);
    else if (!all(out, error)) return false;
    out = subtract(out, mustNot);
    return true;
}

}
