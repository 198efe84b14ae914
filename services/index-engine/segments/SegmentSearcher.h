#pragma once
// Evaluates a parsed query over one Segment into the sorted, unique local document numbers that
// match, with the meaning QueryExecutor gives the same query over the core's tables for the same
// documents:
//
//   strings       exact terms, prefixes and ranges by the dictionary's byte order (binary search),
//                 wildcards as the literal prefix's run of terms filtered by globMatch; the unique
//                 key the same way over the sorted contentid list
//   numbers/dates the field's column (every value of a document, numbers compared exactly as the
//                 tables compare integers with decimals, dates after date math at `nowMs`); a
//                 value that is not a number of a field whose type allows it is found as an exact
//                 term; prefixes and wildcards read the stored values of the documents with the field
//   text          word tokens from the dictionary; a phrase (and a prefix of several words)
//                 intersects its words' postings, then checks the order of the words in the stored
//                 document, the values of a field read as one text in the order sent
//   Bool          Must intersects, Should unites (and counts only without a Must), MustNot
//                 subtracts; only prohibitions subtract from every document
//
// A field no document of the segment has matches nothing. Errors, with the executor's wording:
// a term or range end of a date field that is no date or date math, a range end or strict-typed
// term of a numeric field that is no number, and a stored block or postings list that cannot be
// read back.
//
// Thread-safety: the segment is immutable and the searcher keeps no state between calls, so any
// number of searchers (or one searcher from several threads) may run over one segment at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FieldType.h"
#include "Segment.h"
#include "SolrQuery.h"

namespace lmindexd::seg {

class SegmentSearcher {
public:
    using Docs = std::vector<uint32_t>;  // ascending, unique

    // `segment` must outlive the searcher. With `within` (which must outlive it too), only the
    // answer for those documents counts: the caller intersects what `run` gives with them, and
    // column scans, the costly part of numeric and date leaves, read only those documents.
    SegmentSearcher(const Segment& segment, int64_t nowMs, const Docs* within = nullptr)
        : seg_(segment), nowMs_(nowMs), within_(within) {}

    // False with a reason when the query cannot be evaluated; `out` is then unspecified.
    bool run(const QueryNode& q, Docs& out, std::string& error) const;

private:
    void all(Docs& out) const;
    bool boolean(const QueryNode& q, Docs& out, std::string& error) const;
    bool leaf(const QueryNode& q, Docs& out, std::string& error) const;
    bool leafString(const QueryNode& q, Docs& out, std::string& error) const;
    bool leafKey(const QueryNode& q, Docs& out, std::string& error) const;
    bool leafNumeric(const QueryNode& q, FieldType type, Docs& out, std::string& error) const;
    bool leafText(const QueryNode& q, Docs& out, std::string& error) const;
    bool textExists(const QueryNode& q, Docs& out, std::string& error) const;
    bool numericBound(FieldKind kind, const std::string& text, double& out, std::string& error) const;
    bool numericCompare(const QueryNode& q, FieldKind kind, Docs& out, std::string& error) const;
    // Documents holding any value of the field: a column value or a term.
    bool withField(std::string_view field, Docs& out, std::string& error) const;
    // Keeps the candidates whose stored values of the field match the leaf (valueMatches).
    bool verify(const QueryNode& q, FieldKind kind, const Docs& candidates, Docs& out, std::string& error) const;
    // Keeps the candidates whose field holds `words` in a row, the last one as a prefix when asked.
    bool verifyPhrase(const std::string& field, const std::vector<std::string>& words, bool lastIsPrefix,
                      const Docs& candidates, Docs& out, std::string& error) const;

    // Evaluates a clause of a boolean query; a required clause after the first needs answers only
    // for what the clauses before it left.
    bool clause(const QueryNode& q, Docs& out, std::string& error, const Docs* within) const;

    const Segment& seg_;
    int64_t nowMs_;
    const Docs* within_;
};

}
