#include "SegmentSearcher.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <iterator>

#include "CoreTables.h"
#include "DateMath.h"
#include "QueryExecutor.h"
#include "SortedSets.h"

namespace lmindexd::seg {
namespace {

using Docs = SegmentSearcher::Docs;
using T = QueryNode::Type;

// A sorted run of keys, each with its documents: a field's dictionary or the contentid list. Both
// sort by bytes (unsigned), as the tables' BINARY collation does, so the same ranges select the
// same keys. Reading a key or its documents can fail (a dictionary read back from the file); the
// failure carries its reason.
class KeyList {
public:
    virtual ~KeyList() = default;
    virtual size_t size() const = 0;
    // The first key >= x, or the first key > x when `after`.
    virtual bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const = 0;
    // Key i, valid until the next call.
    virtual bool key(size_t i, std::string_view& out, std::string& error) const = 0;
    virtual bool addDocs(size_t i, Docs& out, std::string& error) const = 0;
};

class DictionaryKeys final : public KeyList {
public:
    explicit DictionaryKeys(const TermDictionary* d) : d_(d), reader_(d ? *d : empty()) {}
    size_t size() const override { return d_ ? d_->size() : 0; }
    bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const override {
        out = 0;
        return !d_ || reader_.lowerBound(x, after, out, error);
    }
    bool key(size_t i, std::string_view& out, std::string& error) const override {
        if (!reader_.seek(i, error)) return false;
        out = reader_.term();
        return true;
    }
    bool addDocs(size_t i, Docs& out, std::string& error) const override {
        if (!reader_.seek(i, error) || !reader_.postings(docs_, error)) return false;
        out.insert(out.end(), docs_.begin(), docs_.end());
        return true;
    }

private:
    static const TermDictionary& empty() {
        static const TermDictionary none;
        return none;
    }

    const TermDictionary* d_;
    mutable TermDictionary::Reader reader_;  // keeps the block read last for the next key
    mutable Docs docs_;                      // one key's documents, kept for the next key's
};

class ContentIdKeys final : public KeyList {
public:
    explicit ContentIdKeys(const ContentIdList& ids) : ids_(ids), reader_(ids) {}
    size_t size() const override { return ids_.size(); }
    bool lowerBound(std::string_view x, bool after, size_t& out, std::string& error) const override {
        return reader_.lowerBound(x, after, out, error);
    }
    bool key(size_t i, std::string_view& out, std::string& error) const override {
        if (!reader_.seek(i, error)) return false;
        out = reader_.id();
        return true;
    }
    bool addDocs(size_t i, Docs& out, std::string& error) const override {
        if (!reader_.seek(i, error)) return false;
        out.push_back(reader_.doc());
        return true;
    }

private:
    const ContentIdList& ids_;
    mutable ContentIdList::Reader reader_;  // keeps the block read last for the next key
};

// The documents of keys [b, e), only of those matching `glob` when given.
bool collect(const KeyList& keys, size_t b, size_t e, const std::string* glob, Docs& out, std::string& error) {
    std::string_view key;
    for (size_t i = b; i < e; ++i) {
        if (glob) {
            if (!keys.key(i, key, error)) return false;
            if (!globMatch(*glob, std::string(key))) continue;
        }
        if (!keys.addDocs(i, out, error)) return false;
    }
    normalise(out);
    return true;
}

bool exactKey(const KeyList& keys, std::string_view text, Docs& out, std::string& error) {
    size_t i = 0;
    std::string_view key;
    if (!keys.lowerBound(text, false, i, error)) return false;
    if (i < keys.size()) {
        if (!keys.key(i, key, error)) return false;
        if (key == text && !keys.addDocs(i, out, error)) return false;
    }
    normalise(out);
    return true;
}

bool prefixKeys(const KeyList& keys, const std::string& prefix, const std::string* glob, Docs& out,
                std::string& error) {
    const std::string end = prefixEnd(prefix);
    size_t b = 0, e = keys.size();
    if (!keys.lowerBound(prefix, false, b, error) || (!end.empty() && !keys.lowerBound(end, false, e, error)))
        return false;
    return collect(keys, b, std::max(b, e), glob, out, error);
}

bool rangeKeys(const KeyList& keys, const QueryNode& q, const std::string& lo, const std::string& hi, Docs& out,
               std::string& error) {
    size_t b = 0, e = keys.size();
    if ((!q.lowerOpen && !keys.lowerBound(lo, !q.lowerInclusive, b, error)) ||
        (!q.upperOpen && !keys.lowerBound(hi, q.upperInclusive, e, error))) {
        return false;
    }
    return collect(keys, b, std::max(b, e), nullptr, out, error);
}

// Exact comparison of an integer with a decimal, as the tables compare an INTEGER with a REAL:
// rounding the integer to a double would make 2^53+1 equal to 2^53.
int compareLongDouble(int64_t a, double b) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (b >= kTwo63) return -1;
    if (b < -kTwo63) return 1;
    const auto t = static_cast<int64_t>(b);  // truncated toward zero, in range
    if (a != t) return a < t ? -1 : 1;
    const double rest = b - static_cast<double>(t);
    return rest > 0 ? -1 : (rest < 0 ? 1 : 0);
}

int compareDoubles(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Whether a value lies within a numeric leaf's bounds, given its comparisons with each end.
struct ColumnBounds {
    bool lowerOpen, upperOpen, lowerInclusive, upperInclusive;
    double lo, hi;

    bool accepts(int cmpLo, int cmpHi) const {
        const bool aboveLow = lowerOpen || (lowerInclusive ? cmpLo >= 0 : cmpLo > 0);
        const bool belowHigh = upperOpen || (upperInclusive ? cmpHi <= 0 : cmpHi < 0);
        return aboveLow && belowHigh;
    }
    bool acceptsLong(int64_t v) const { return accepts(compareLongDouble(v, lo), compareLongDouble(v, hi)); }
    bool acceptsDouble(double v) const { return accepts(compareDoubles(v, lo), compareDoubles(v, hi)); }
};

// Whether any value of the document accepts; nothing is allocated (a range scan asks this of
// every document of a segment).
bool columnAccepts(const NumericColumn& col, uint32_t doc, const ColumnBounds& b) {
    const auto later = col.laterCells(doc);
    if (col.type() == NumericColumn::Type::Long) {
        int64_t first = 0;
        if (col.firstLong(doc, first) && b.acceptsLong(first)) return true;
        return std::any_of(later.begin(), later.end(), [&](int64_t v) { return b.acceptsLong(v); });
    }
    double first = 0;
    if (col.firstDouble(doc, first) && b.acceptsDouble(first)) return true;
    return std::any_of(later.begin(), later.end(), [&](int64_t v) { return b.acceptsDouble(std::bit_cast<double>(v)); });
}

// The documents whose values of a column fall within the bounds, of `within` only when given.
void scanColumn(const NumericColumn* col, const ColumnBounds& b, const Docs* within, Docs& out) {
    if (!col) return;
    const auto take = [&](uint32_t doc) {
        if (col->has(doc) && columnAccepts(*col, doc, b)) out.push_back(doc);
    };
    if (within) {
        for (uint32_t doc : *within) take(doc);
        return;
    }
    for (uint32_t doc = 0; doc < col->documentCount(); ++doc) take(doc);
}

// The leaves a sorted run of keys answers alike for exact strings and the unique key.
bool keyLeaf(const KeyList& keys, const QueryNode& q, Docs& out, std::string& error) {
    switch (q.type) {
    case T::Term:
    case T::Phrase: return exactKey(keys, q.text, out, error);
    case T::Exists: return collect(keys, 0, keys.size(), nullptr, out, error);
    case T::Prefix: return prefixKeys(keys, q.text, nullptr, out, error);
    case T::Wildcard: return prefixKeys(keys, globLiteralPrefix(q.text), &q.text, out, error);
    case T::Range: return rangeKeys(keys, q, q.lower, q.upper, out, error);
    default: return true;
    }
}

bool intersectPostings(const Segment& s, const std::string& field, const std::vector<std::string>& words,
                       size_t count, Docs& out, std::string& error) {
    Docs p;
    for (size_t i = 0; i < count; ++i) {
        if (!s.postings(field, words[i], p, error)) return false;
        out = i == 0 ? std::move(p) : intersect(out, p);
        if (out.empty()) return true;
    }
    return true;
}

// Whether `words` occur in a row in `tokens`, the last word as a prefix when asked.
bool containsRun(const std::vector<std::string>& tokens, const std::vector<std::string>& words, bool lastIsPrefix) {
    if (words.empty() || tokens.size() < words.size()) return false;
    for (size_t start = 0; start + words.size() <= tokens.size(); ++start) {
        size_t i = 0;
        for (; i < words.size(); ++i) {
            const std::string& tok = tokens[start + i];
            const bool last = i + 1 == words.size();
            const bool same = last && lastIsPrefix ? tok.compare(0, words[i].size(), words[i]) == 0 : tok == words[i];
            if (!same) break;
        }
        if (i == words.size()) return true;
    }
    return false;
}

}  // namespace

bool SegmentSearcher::run(const QueryNode& q, Docs& out, std::string& error) const {
    out.clear();
    if (q.type == T::MatchAll) {
        all(out);
        return true;
    }
    if (q.type == T::Bool) return boolean(q, out, error);
    if (seg_.fieldNumber(q.field) < 0) return true;  // a field no document has matches nothing
    if (!leaf(q, out, error)) return false;
    normalise(out);
    return true;
}

void SegmentSearcher::all(Docs& out) const {
    if (within_) {
        out = *within_;
        return;
    }
    out.resize(seg_.documentCount());
    for (uint32_t d = 0; d < out.size(); ++d) out[d] = d;
}

bool SegmentSearcher::clause(const QueryNode& q, Docs& out, std::string& error, const Docs* within) const {
    if (!within) return run(q, out, error);
    return SegmentSearcher(seg_, nowMs_, within).run(q, out, error);
}

bool SegmentSearcher::boolean(const QueryNode& q, Docs& out, std::string& error) const {
    return combineClauses(
        q, [this](const QueryNode& n, Docs& r, std::string& e, const Docs* within) { return clause(n, r, e, within); },
        [this](Docs& r, std::string&) {
            all(r);
            return true;
        },
        out, error);
}

bool SegmentSearcher::leaf(const QueryNode& q, Docs& out, std::string& error) const {
    const FieldType type = fieldTypeFor(q.field);
    switch (type.kind) {
    case FieldKind::String: return q.field == kUniqueKeyField ? leafKey(q, out, error) : leafString(q, out, error);
    case FieldKind::Text: return leafText(q, out, error);
    default: return leafNumeric(q, type, out, error);
    }
}

bool SegmentSearcher::leafString(const QueryNode& q, Docs& out, std::string& error) const {
    return keyLeaf(DictionaryKeys(seg_.terms(q.field)), q, out, error);
}

bool SegmentSearcher::leafKey(const QueryNode& q, Docs& out, std::string& error) const {
    if (q.type == T::Exists) {  // every document has its key
        all(out);
        return true;
    }
    return keyLeaf(ContentIdKeys(seg_.contentIds()), q, out, error);
}

bool SegmentSearcher::numericBound(FieldKind kind, const std::string& text, double& out, std::string& error) const {
    return numericQueryBound(kind, text, nowMs_, out, error);
}

bool SegmentSearcher::numericCompare(const QueryNode& q, FieldKind kind, Docs& out, std::string& error) const {
    ColumnBounds b{q.lowerOpen, q.upperOpen, q.lowerInclusive, q.upperInclusive, 0, 0};
    if ((!q.lowerOpen && !numericBound(kind, q.lower, b.lo, error)) ||
        (!q.upperOpen && !numericBound(kind, q.upper, b.hi, error))) {
        return false;
    }
    scanColumn(seg_.column(q.field), b, within_, out);
    return true;
}

bool SegmentSearcher::leafNumeric(const QueryNode& q, FieldType type, Docs& out, std::string& error) const {
    switch (q.type) {
    case T::Term:
    case T::Phrase: {
        double v = 0;
        if (!numericBound(type.kind, q.text, v, error)) {
            // Not a number: the field may still hold odd values kept as exact terms.
            if (type.strictType) return false;
            error.clear();
            return leafString(q, out, error);
        }
        scanColumn(seg_.column(q.field), ColumnBounds{false, false, true, true, v, v}, within_, out);
        return true;
    }
    case T::Range: return numericCompare(q, type.kind, out, error);
    case T::Exists: return withField(q.field, out, error);
    default: {
        Docs candidates;
        return withField(q.field, candidates, error) && verify(q, type.kind, candidates, out, error);
    }
    }
}

bool SegmentSearcher::withField(std::string_view field, Docs& out, std::string& error) const {
    const DictionaryKeys keys(seg_.terms(field));
    if (!collect(keys, 0, keys.size(), nullptr, out, error)) return false;
    const NumericColumn* col = seg_.column(field);
    if (!col) return true;
    Docs parsed;
    for (uint32_t doc = 0; doc < col->documentCount(); ++doc) {
        if (col->has(doc)) parsed.push_back(doc);
    }
    out = unite(out, parsed);
    return true;
}

bool SegmentSearcher::leafText(const QueryNode& q, Docs& out, std::string& error) const {
    const DictionaryKeys keys(seg_.terms(q.field));
    switch (q.type) {
    case T::Term: {
        const auto words = tokenize(q.text);
        return intersectPostings(seg_, q.field, words, words.size(), out, error);
    }
    case T::Phrase: {
        const auto words = tokenize(q.text);
        Docs candidates;
        if (!intersectPostings(seg_, q.field, words, words.size(), candidates, error)) return false;
        if (words.size() < 2) {
            out = std::move(candidates);
            return true;
        }
        return verifyPhrase(q.field, words, false, candidates, out, error);
    }
    case T::Prefix: {
        const auto words = tokenize(q.text);
        // Without a word the prefix is compared with each token as it is (it then holds only
        // separators and matches nothing a tokenizer made).
        if (words.empty()) return prefixKeys(keys, lowerText(q.text), nullptr, out, error);
        Docs candidates;
        if (!prefixKeys(keys, words.back(), nullptr, candidates, error)) return false;
        if (words.size() == 1) {
            out = std::move(candidates);
            return true;
        }
        Docs earlier;
        if (!intersectPostings(seg_, q.field, words, words.size() - 1, earlier, error)) return false;
        return verifyPhrase(q.field, words, true, intersect(candidates, earlier), out, error);
    }
    case T::Wildcard: {
        // A token matching the pattern starts with its literal prefix, so the prefix's run of terms
        // holds every match; a prefix with a separator in it selects no term, as no token holds one.
        const std::string glob = lowerText(q.text);
        return prefixKeys(keys, globLiteralPrefix(glob), &glob, out, error);
    }
    case T::Range: return rangeKeys(keys, q, lowerText(q.lower), lowerText(q.upper), out, error);
    case T::Exists: return textExists(q, out, error);
    default: return true;
    }
}

// A document has the field when it has any token of it; one whose values hold no word (empty, or
// only separators) has no postings, so the documents without any are read back to find those.
bool SegmentSearcher::textExists(const QueryNode& q, Docs& out, std::string& error) const {
    const DictionaryKeys keys(seg_.terms(q.field));
    Docs withTokens;
    if (!collect(keys, 0, keys.size(), nullptr, withTokens, error)) return false;
    Docs everything, found;
    all(everything);
    if (!verify(q, FieldKind::Text, subtract(everything, withTokens), found, error)) return false;
    out = unite(withTokens, found);
    return true;
}

bool SegmentSearcher::verify(const QueryNode& q, FieldKind kind, const Docs& candidates, Docs& out,
                             std::string& error) const {
    IndexDocument d;
    for (uint32_t doc : candidates) {
        if (!seg_.loadDocument(doc, d, error)) return false;
        const bool match = std::any_of(d.fields.begin(), d.fields.end(), [&](const auto& f) {
            return f.first == q.field && valueMatches(q, kind, f.second);
        });
        if (match) out.push_back(doc);
    }
    return true;
}

bool SegmentSearcher::verifyPhrase(const std::string& field, const std::vector<std::string>& words,
                                   bool lastIsPrefix, const Docs& candidates, Docs& out, std::string& error) const {
    IndexDocument d;
    std::vector<std::string> tokens;
    for (uint32_t doc : candidates) {
        if (!seg_.loadDocument(doc, d, error)) return false;
        // The text index holds a field's values joined into one text, so a phrase may run from
        // the end of one value into the next.
        tokens.clear();
        for (const auto& [name, value] : d.fields) {
            if (name != field) continue;
            for (std::string& t : tokenize(value)) tokens.push_back(std::move(t));
        }
        if (containsRun(tokens, words, lastIsPrefix)) out.push_back(doc);
    }
    return true;
}

}
