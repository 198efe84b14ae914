/*
 * Turns a parsed query tree into the set of matching document numbers, read from the core's SQLite
 * tables. run dispatches by node type: match-all reads the docs table, and boolean nodes combine
 * their clauses through combineClauses. Leaves go by field kind to the term rows, the field's
 * full-text table or the numeric values. Leaves the indexes cannot answer fall back to verify,
 * which loads documents and tests each stored value with valueMatches. Date bounds are evaluated
 * against nowMs_, and checkQueryDates lets a caller reject bad date strings before anything runs.
 */
#include "QueryExecutor.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "DateMath.h"
#include "SortedSets.h"

namespace lmindexd {
namespace {

// SQLITE_STATIC makes SQLite use the caller's bytes without copying, so the string must outlive
// the statement's execution; here every bound string lives through the collectDocs call.
void bindText(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

// A phrase of tokens in the text index's query syntax, every token quoted.
std::string ftsPhrase(const std::vector<std::string>& tokens) {
    // Embedded quotes are doubled: tokens [a"b, c] give "a""b c".
    std::string out = "\"";
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i) out += ' ';
        for (char c : tokens[i]) {
            if (c == '"') out += '"';
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// Gives the smallest string above every string with this prefix: trailing 0xFF bytes are dropped
// and the last byte is raised by one. "ab" gives "ac" and "a\xFF" gives "b". An empty prefix, or
// one made only of 0xFF bytes, gives an empty string, which callers treat as no upper bound.
std::string prefixEnd(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

std::string lowerText(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Exists matches any value. For text fields the pattern and bounds are lowered, and a single
// matching token is enough; Term and Phrase never match here. For other kinds only Wildcard,
// Prefix and Term compare, and only on the exact value; a Range never matches.
bool valueMatches(const QueryNode& q, FieldKind kind, const std::string& value) {
    using T = QueryNode::Type;
    if (q.type == T::Exists) return true;
    if (kind == FieldKind::Text) {
        const std::string glob = lowerText(q.text);
        const std::string lo = lowerText(q.lower), hi = lowerText(q.upper);
        for (const std::string& tok : tokenize(value)) {
            switch (q.type) {
            case T::Wildcard:
                if (globMatch(glob, tok)) return true;
                break;
            case T::Prefix:
                if (tok.compare(0, glob.size(), glob) == 0) return true;
                break;
            case T::Range: {
                // An open end always passes. Token "m" passes a range with exclusive lower "a" and
                // inclusive upper "z".
                const bool aboveLow = q.lowerOpen || (q.lowerInclusive ? tok >= lo : tok > lo);
                const bool belowHigh = q.upperOpen || (q.upperInclusive ? tok <= hi : tok < hi);
                if (aboveLow && belowHigh) return true;
                break;
            }
            default: break;
            }
        }
        return false;
    }
    switch (q.type) {
    case T::Wildcard: return globMatch(q.text, value);
    case T::Prefix: return value.compare(0, q.text.size(), q.text) == 0;
    case T::Term: return value == q.text;
    default: return false;
    }
}

bool QueryExecutor::run(const QueryNode& q, DocSet& out, std::string& error) {
    using T = QueryNode::Type;
    // Cleared first, so an unknown field or a failure leaves no stale numbers.
    out.clear();
    if (q.type == T::MatchAll) return all(out, error);
    if (q.type == T::Bool) return boolean(q, out, error);
    const CoreTables::Field* f = tables_.field(q.field);
    // An unknown field is not an error: it returns true with an empty set.
    if (!f) return true;  // a field no document has matches nothing
    bool ok = false;
    switch (f->type.kind) {
    case FieldKind::String: ok = leafString(q, *f, out, error); break;
    case FieldKind::Text: ok = leafText(q, *f, out, error); break;
    default: ok = leafNumeric(q, *f, out, error); break;
    }
    // Only leaf results pass through normalise; boolean results come from combineClauses as they
    // are.
    if (ok) normalise(out);
    return ok;
}

bool QueryExecutor::all(DocSet& out, std::string& error) {
    return tables_.collectDocs("SELECT doc FROM docs ORDER BY doc", nullptr, out, error);
}

bool QueryExecutor::boolean(const QueryNode& q, DocSet& out, std::string& error) {
    // Each clause is evaluated by run, which ignores the candidate set argument; all provides the
    // set of every document.
    return combineClauses(
        q, [this](const QueryNode& n, DocSet& r, std::string& e, const DocSet*) { return run(n, r, e); },
        [this](DocSet& r, std::string& e) { return all(r, e); }, out, error);
}

bool QueryExecutor::leafString(const QueryNode& q, const CoreTables::Field& f, DocSet& out, std::string& error) {
    using T = QueryNode::Type;
    const int64_t fid = f.fid;
    // The unique key is looked up in the document table; ?1 is bound there too but unused.
    const bool key = f.name == kUniqueKeyField;
    const std::string base = key ? "SELECT doc FROM docs WHERE ?1 IS NOT NULL" : "SELECT doc FROM terms WHERE fid=?1";
    const std::string col = key ? " AND contentid" : " AND term";
    switch (q.type) {
    case T::Term:
    case T::Phrase:
        return tables_.collectDocs(base + col + "=?2",
                                   [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, fid); bindText(st, 2, q.text); },
                                   out, error);
    case T::Exists:
        return tables_.collectDocs(base, [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, fid); }, out, error);
    case T::Prefix:
    case T::Wildcard: {
        // A wildcard gets a range scan on its literal prefix, then GLOB over the whole pattern.
        // "ab*c" scans [ab, ac) and keeps rows matching GLOB "ab*c". "*x" has an empty prefix, so
        // there is no upper bound and every term of the field is tested.
        const std::string prefix = q.type == T::Prefix ? q.text : globLiteralPrefix(q.text);
        const std::string end = prefixEnd(prefix);
        const bool glob = q.type == T::Wildcard;
        std::string sql = base + col + ">=?2";
        if (!end.empty()) sql += col + "<?3";
        if (glob) sql += col + " GLOB ?4";
        return tables_.collectDocs(sql, [&](sqlite3_stmt* st) {
            sqlite3_bind_int64(st, 1, fid);
            bindText(st, 2, prefix);
            if (!end.empty()) bindText(st, 3, end);
            if (glob) bindText(st, 4, q.text);
        }, out, error);
    }
    // String bounds compare as SQLite text. With both ends open only the fid condition remains,
    // which matches like Exists.
    case T::Range: {
        std::string sql = base;
        if (!q.lowerOpen) sql += col + (q.lowerInclusive ? ">=?2" : ">?2");
        if (!q.upperOpen) sql += col + (q.upperInclusive ? "<=?3" : "<?3");
        return tables_.collectDocs(sql, [&](sqlite3_stmt* st) {
            sqlite3_bind_int64(st, 1, fid);
            if (!q.lowerOpen) bindText(st, 2, q.lower);
            if (!q.upperOpen) bindText(st, 3, q.upper);
        }, out, error);
    }
    default: return true;
    }
}

// Date text goes through date math at nowMs; anything else must parse as a double. Either failure
// sets the error the reply shows.
bool numericQueryBound(FieldKind kind, const std::string& text, int64_t nowMs, double& out, std::string& error) {
    if (kind == FieldKind::Date) {
        int64_t ms = 0;
        if (!evalDateMath(text, nowMs, ms)) {
            error = "Invalid Date String:'" + text + "'";
            return false;
        }
        out = static_cast<double>(ms);
        return true;
    }
    if (!parseDouble(text, out)) {
        error = "Invalid Number: " + text;
        return false;
    }
    return true;
}

bool QueryExecutor::numericBound(const CoreTables::Field& f, const std::string& text, double& out,
                                 std::string& error) const {
    return numericQueryBound(f.type.kind, text, nowMs_, out, error);
}

bool QueryExecutor::leafNumeric(const QueryNode& q, const CoreTables::Field& f, DocSet& out, std::string& error) {
    using T = QueryNode::Type;
    const int64_t fid = f.fid;
    switch (q.type) {
    case T::Term:
    case T::Phrase: {
        double v = 0;
        if (!numericBound(f, q.text, v, error)) {
            // Not a number: the field may still hold odd values kept as exact text.
            if (f.type.strictType) return false;
            error.clear();
            return leafString(q, f, out, error);
        }
        return tables_.collectDocs("SELECT doc FROM nums WHERE fid=?1 AND val=?2",
                                   [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, fid); sqlite3_bind_double(st, 2, v); },
                                   out, error);
    }
    case T::Range: {
        double lo = 0, hi = 0;
        // Both bounds are parsed before any SQL runs; either failure returns with its error set.
        if ((!q.lowerOpen && !numericBound(f, q.lower, lo, error)) ||
            (!q.upperOpen && !numericBound(f, q.upper, hi, error))) {
            return false;
        }
        std::string sql = "SELECT doc FROM nums WHERE fid=?1";
        if (!q.lowerOpen) sql += q.lowerInclusive ? " AND val>=?2" : " AND val>?2";
        if (!q.upperOpen) sql += q.upperInclusive ? " AND val<=?3" : " AND val<?3";
        return tables_.collectDocs(sql, [&](sqlite3_stmt* st) {
            sqlite3_bind_int64(st, 1, fid);
            if (!q.lowerOpen) sqlite3_bind_double(st, 2, lo);
            if (!q.upperOpen) sqlite3_bind_double(st, 3, hi);
        }, out, error);
    }
    case T::Exists: {
        // Numeric values and the text values kept in the term rows are both appended to out; run's
        // normalise follows.
        if (!tables_.collectDocs("SELECT doc FROM nums WHERE fid=?1",
                                 [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, fid); }, out, error)) {
            return false;
        }
        return tables_.collectDocs("SELECT doc FROM terms WHERE fid=?1",
                                   [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, fid); }, out, error);
    }
    // Prefix and wildcard on numeric fields scan every document.
    default: return verify(q, f, nullptr, out, error);
    }
}

bool QueryExecutor::leafText(const QueryNode& q, const CoreTables::Field& f, DocSet& out, std::string& error) {
    using T = QueryNode::Type;
    // Each text field has its own full-text table named from its fid, and a rowid there is a
    // document number.
    const std::string table = textTableName(f.fid);
    const std::string sql = "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?1";
    auto match = [&](const std::string& expr, DocSet& into) {
        return tables_.collectDocs(sql, [&](sqlite3_stmt* st) { bindText(st, 1, expr); }, into, error);
    };
    switch (q.type) {
    case T::Term:
    case T::Phrase: {
        const auto tokens = tokenize(q.text);
        // A query of no tokens, such as bare punctuation, matches nothing.
        if (tokens.empty()) return true;
        if (q.type == T::Phrase) return match(ftsPhrase(tokens), out);
        // Term: each token is quoted on its own and the tokens are joined by spaces, so "quick
        // fox" becomes "quick" "fox". Phrase keeps one quoted sequence.
        std::string expr;
        for (const auto& t : tokens) {
            if (!expr.empty()) expr += ' ';
            expr += ftsPhrase({t});
        }
        return match(expr, out);
    }
    case T::Prefix: {
        const auto tokens = tokenize(q.text);
        if (tokens.empty()) return verify(q, f, nullptr, out, error);
        // The quoted tokens followed by " *" form the prefix query. With no tokens left, every
        // document is scanned.
        return match(ftsPhrase(tokens) + " *", out);
    }
    case T::Wildcard: {
        // The index helps only when the literal prefix is exactly one token. "quic*k" takes the
        // documents whose tokens start with "quic" as candidates, then tests each against the
        // whole pattern; zero or several tokens scan everything.
        const auto tokens = tokenize(globLiteralPrefix(q.text));
        if (tokens.size() != 1) return verify(q, f, nullptr, out, error);
        DocSet candidates;
        if (!match(ftsPhrase(tokens) + " *", candidates)) return false;
        normalise(candidates);
        return verify(q, f, &candidates, out, error);
    }
    default: return verify(q, f, nullptr, out, error);
    }
}

// Without candidates every document is scanned; with them, each is loaded in turn, so out follows
// the candidates' order. Any stored value under the field's name that matches is enough. The first
// load failure ends the call.
bool QueryExecutor::verify(const QueryNode& q, const CoreTables::Field& f, const DocSet* candidates, DocSet& out,
                           std::string& error) {
    auto test = [&](const IndexDocument& d) {
        for (const auto& [name, value] : d.fields) {
            if (name == f.name && valueMatches(q, f.type.kind, value)) return true;
        }
        return false;
    };
    if (!candidates) {
        return tables_.scanDocuments([&](int64_t doc, const IndexDocument& d) {
            if (test(d)) out.push_back(doc);
            return true;
        }, error);
    }
    IndexDocument d;
    for (int64_t doc : *candidates) {
        if (!tables_.loadDocument(doc, d, error)) return false;
        if (test(d)) out.push_back(doc);
    }
    return true;
}

// Recurses through boolean clauses. The type comes from fieldTypeFor by name, not from the tables,
// so a date field no document has yet is still checked. Only Term, Phrase and closed Range bounds
// are tested, and the text echoed in the error is cut to 200 characters.
bool checkQueryDates(const QueryNode& q, int64_t nowMs, std::string& error) {
    using T = QueryNode::Type;
    if (q.type == T::Bool) {
        for (const auto& c : q.clauses) {
            if (!checkQueryDates(*c.node, nowMs, error)) return false;
        }
        return true;
    }
    if (fieldTypeFor(q.field).kind != FieldKind::Date) return true;
    auto check = [&](const std::string& text) {
        int64_t ms = 0;
        if (evalDateMath(text, nowMs, ms)) return true;
        error = "Invalid Date String:'" + text.substr(0, 200) + "'";
        return false;
    };
    switch (q.type) {
    case T::Term:
    case T::Phrase: return check(q.text);
    case T::Range: return (q.lowerOpen || check(q.lower)) && (q.upperOpen || check(q.upper));
    default: return true;
    }
}

}
