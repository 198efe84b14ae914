/*
 * Turns a query string into a QueryNode tree, and matches GLOB patterns for wildcard terms. A
 * Lexer cuts the text into tokens, unescaping backslashes and building each term's literal text
 * and its GLOB form side by side. A recursive-descent Parser keeps one token of lookahead in cur_;
 * it reads range ends straight from the lexer, which always sits just past cur_. Syntax faults are
 * thrown as SyntaxError, and QueryParser::parse turns them into a null result with a message.
 * globLiteralPrefix and globMatch read the bracketed-literal GLOB form that appendGlobLiteral
 * writes.
 */
#include "SolrQuery.h"

#include <cctype>
#include <stdexcept>

namespace lmindexd {
namespace {

// Thrown for every syntax fault; its message becomes the tail of the error string that
// QueryParser::parse hands back.
struct SyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Tok { End, LParen, RParen, Colon, Plus, Minus, Not, And, Or, Quoted, Term, RangeOpen, Carat, Tilde };

// Only the kinds named in the field comments fill text, glob or wild; the other kinds carry just
// their kind.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // Term: literal text; Quoted: the phrase; RangeOpen: "[" or "{"
    std::string glob;  // Term: GLOB form
    bool wild = false; // Term: holds an unescaped * or ?
};

// Characters that end a term. '+', '-', '!', '&', '|', '*' and '?' are absent, so "a-b" or "x&&y"
// lex as a single term; those are operators only at the start of a token.
bool isSpecial(char c) {
    switch (c) {
    case '(': case ')': case '[': case ']': case '{': case '}': case '"': case ':': case '^':
    case '~': case '\\':
        return true;
    default:
        return false;
    }
}

// Writes a character so that GLOB takes it literally: '*', '?' and '[' become a one-character
// bracket (an escaped \* becomes [*]), and anything else is copied as is.
void appendGlobLiteral(std::string& glob, char c) {
    if (c == '*' || c == '?' || c == '[') {
        glob += '[';
        glob += c;
        glob += ']';
    } else {
        glob += c;
    }
}

class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}

    // Returns End once the input is used up, so it may be called again at the end.
    // Single-character operators are tried first, then && and ||, then a term.
    Token next() {
        skipSpace();
        Token t;
        if (pos_ >= s_.size()) return t;
        const char c = s_[pos_];
        auto single = [&](Tok k) {
            ++pos_;
            t.kind = k;
            return t;
        };
        switch (c) {
        case '(': return single(Tok::LParen);
        case ')': return single(Tok::RParen);
        case ':': return single(Tok::Colon);
        case '+': return single(Tok::Plus);
        case '-': return single(Tok::Minus);
        case '!': return single(Tok::Not);
        case '^': return single(Tok::Carat);
        case '~': return single(Tok::Tilde);
        case '[':
        case '{':
            t.text = std::string(1, c);
            return single(Tok::RangeOpen);
        case '"': return quoted();
        default: break;
        }
        if (s_.compare(pos_, 2, "&&") == 0) {
            pos_ += 2;
            t.kind = Tok::And;
            return t;
        }
        if (s_.compare(pos_, 2, "||") == 0) {
            pos_ += 2;
            t.kind = Tok::Or;
            return t;
        }
        // These are special and cannot start a term, so they would otherwise reach term() and fail
        // there with "term expected".
        if (c == ']' || c == '}') throw SyntaxError("unexpected '" + std::string(1, c) + "'");
        t = term();
        // AND, OR and NOT are recognised only in upper case and only as whole non-wildcard terms,
        // so "and" or "AND*" stay ordinary terms.
        if (!t.wild) {
            if (t.text == "AND") t.kind = Tok::And;
            else if (t.text == "OR") t.kind = Tok::Or;
            else if (t.text == "NOT") t.kind = Tok::Not;
        }
        return t;
    }

    // A range end: a quoted text or a run of bytes up to a blank, "]" or "}".
    std::string rangeWord() {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '"') return quoted().text;
        std::string w;
        while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
               s_[pos_] != ']' && s_[pos_] != '}') {
            // A backslash keeps the next byte, so \] puts a ] into the word instead of ending it.
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
            w += s_[pos_++];
        }
        if (w.empty()) throw SyntaxError("range end expected");
        return w;
    }

    // Returns the bracket itself so that the caller can tell ] (inclusive) from } (exclusive).
    char rangeClose() {
        skipSpace();
        if (pos_ < s_.size() && (s_[pos_] == ']' || s_[pos_] == '}')) return s_[pos_++];
        throw SyntaxError("range not closed with ']' or '}'");
    }

    // A number after ^ or ~ (optional after ~).
    void skipNumber() {
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
    }

    bool atSpaceOrEnd() const { return pos_ >= s_.size() || std::isspace(static_cast<unsigned char>(s_[pos_])); }

private:
    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    // Called with pos_ on the opening quote. A backslash takes the next byte literally, so \" puts
    // a quote into the phrase. The closing quote is consumed.
    Token quoted() {
        Token t;
        t.kind = Tok::Quoted;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
            t.text += s_[pos_++];
        }
        if (pos_ >= s_.size()) throw SyntaxError("unterminated quote");
        ++pos_;
        return t;
    }

    // Reads up to a blank or a special character, growing text and glob together. Escaped
    // characters are literal in both, while unescaped * and ? stay wildcards in glob and set wild.
    // For example, a\*b* gives text a*b* and glob a[*]b*.
    Token term() {
        Token t;
        t.kind = Tok::Term;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) break;
            if (c == '\\') {
                // A trailing backslash has nothing to escape, so it is an error rather than a
                // literal.
                if (pos_ + 1 >= s_.size()) throw SyntaxError("escape at the end");
                const char e = s_[pos_ + 1];
                t.text += e;
                appendGlobLiteral(t.glob, e);
                pos_ += 2;
                continue;
            }
            if (isSpecial(c)) break;
            if (c == '*' || c == '?') {
                t.wild = true;
                t.glob += c;
            } else {
                appendGlobLiteral(t.glob, c);
            }
            t.text += c;
            ++pos_;
        }
        if (t.text.empty()) throw SyntaxError("term expected");
        return t;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

enum class Conj { None, And, Or };
enum class Mod { None, Req, Not };

class Parser {
public:
    // Loads the first token so that cur_ is valid before any parse method reads it.
    Parser(const std::string& q, const std::string& defaultField) : lex_(q), defaultField_(defaultField) {
        advance();
    }

    // A stray ')' at the top level ends parseQuery early and is caught here.
    std::unique_ptr<QueryNode> parseAll() {
        auto q = parseQuery(defaultField_);
        if (cur_.kind != Tok::End) throw SyntaxError("unexpected text after the query");
        return q;
    }

private:
    void advance() { cur_ = lex_.next(); }

    // Groups nest by recursion: the depth is bounded so that hostile input cannot exhaust the
    // stack (of this parser, of the executor and of the tree's destructor, which all recurse).
    struct DepthGuard {
        // parseQuery holds one guard per call, the top level included. With kMaxQueryDepth at 100,
        // a query may therefore nest 99 parentheses, and the 100th level throws. The destructor
        // undoes the count also while an exception unwinds.
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > kMaxQueryDepth) {
                throw SyntaxError("nesting deeper than " + std::to_string(kMaxQueryDepth));
            }
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    // Reads clauses until End, or until a ')' that is left for the caller. AND/OR and +/-/NOT are
    // folded into each clause's Occur through addClause. An empty group "()", a leading operator,
    // or an operator with nothing after it throws.
    std::unique_ptr<QueryNode> parseQuery(const std::string& field) {
        DepthGuard guard(depth_);
        auto node = std::make_unique<QueryNode>();
        node->type = QueryNode::Type::Bool;
        bool first = true;
        while (cur_.kind != Tok::End && cur_.kind != Tok::RParen) {
            Conj conj = Conj::None;
            if (cur_.kind == Tok::And || cur_.kind == Tok::Or) {
                if (first) throw SyntaxError("query starts with an operator");
                conj = cur_.kind == Tok::And ? Conj::And : Conj::Or;
                advance();
            }
            Mod mod = Mod::None;
            if (cur_.kind == Tok::Plus) {
                mod = Mod::Req;
                advance();
            } else if (cur_.kind == Tok::Minus || cur_.kind == Tok::Not) {
                mod = Mod::Not;
                advance();
            }
            if (cur_.kind == Tok::End || cur_.kind == Tok::RParen) throw SyntaxError("clause expected");
            auto clause = parseClause(field);
            addClause(node->clauses, conj, mod, std::move(clause));
            first = false;
        }
        if (first) throw SyntaxError("empty query");
        // A single optional clause is the clause itself.
        if (node->clauses.size() == 1 && node->clauses[0].occur != Occur::MustNot) {
            // A lone Must clause is unwrapped too, since one required clause matches the same
            // documents as the bare clause. A lone MustNot stays wrapped so that combineClauses
            // subtracts it from every document.
            return std::move(node->clauses[0].node);
        }
        return node;
    }

    // AND promotes the clause before it to Must unless that clause is prohibited, and the new
    // clause is Must unless NOT; OR changes neither neighbour. For example, "a AND b OR c" gives a
    // Must, b Must and c Should. Because Should counts only without a Must, the query matches a
    // and b.
    static void addClause(std::vector<QueryNode::Clause>& clauses, Conj conj, Mod mod,
                          std::unique_ptr<QueryNode> q) {
        if (!clauses.empty() && conj == Conj::And && clauses.back().occur != Occur::MustNot) {
            clauses.back().occur = Occur::Must;
        }
        const bool prohibited = mod == Mod::Not;
        const bool required = mod == Mod::Req || (conj == Conj::And && !prohibited);
        const Occur occur = prohibited ? Occur::MustNot : required ? Occur::Must : Occur::Should;
        clauses.push_back({occur, std::move(q)});
    }

    // A plain term followed by ':' names the field for what comes next; otherwise it is a term in
    // the inherited field. The token is saved because the lookahead has already replaced cur_.
    std::unique_ptr<QueryNode> parseClause(const std::string& field) {
        if (cur_.kind == Tok::Term && !cur_.wild) {
            // Look ahead for "field:"
            Token saved = cur_;
            advance();
            if (cur_.kind == Tok::Colon) {
                advance();
                return parseValue(saved.text);
            }
            return finishTerm(field, saved);
        }
        // A bare * either opens *:*, which matches everything, or becomes the Exists query on the
        // current field.
        if (cur_.kind == Tok::Term && cur_.text == "*") {
            Token saved = cur_;
            advance();
            if (cur_.kind == Tok::Colon) {
                advance();
                if (cur_.kind != Tok::Term || cur_.text != "*") throw SyntaxError("'*:' must be followed by '*'");
                advance();
                skipModifiers();
                return std::make_unique<QueryNode>();  // MatchAll
            }
            return finishTerm(field, saved);
        }
        return parseValue(field);
    }

    // A group passes its field down, so title:(a b) searches title for both terms. Only the
    // group's closing ')' is consumed here.
    std::unique_ptr<QueryNode> parseValue(const std::string& field) {
        switch (cur_.kind) {
        case Tok::LParen: {
            advance();
            auto q = parseQuery(field);
            if (cur_.kind != Tok::RParen) throw SyntaxError("missing ')'");
            advance();
            skipModifiers();
            return q;
        }
        case Tok::Quoted: {
            auto n = std::make_unique<QueryNode>();
            n->type = QueryNode::Type::Phrase;
            n->field = field;
            n->text = cur_.text;
            advance();
            skipModifiers();
            return n;
        }
        case Tok::RangeOpen: return parseRange(field);
        case Tok::Term: {
            Token t = cur_;
            advance();
            return finishTerm(field, t);
        }
        default: throw SyntaxError("term, phrase, range or group expected");
        }
    }

    // Entered with cur_ on '[' or '{' and the lexer just past it. The ends and TO are read
    // straight from the lexer, and advance() then loads the token after the closing bracket. The
    // brackets may be mixed: [a TO b} includes a and excludes b.
    std::unique_ptr<QueryNode> parseRange(const std::string& field) {
        auto n = std::make_unique<QueryNode>();
        n->type = QueryNode::Type::Range;
        n->field = field;
        n->lowerInclusive = cur_.text == "[";
        n->lower = lex_.rangeWord();
        if (lex_.rangeWord() != "TO") throw SyntaxError("'TO' expected in range");
        n->upper = lex_.rangeWord();
        n->upperInclusive = lex_.rangeClose() == ']';
        // A "*" end is open: its flag is set and its text is cleared, as QueryNode documents.
        n->lowerOpen = n->lower == "*";
        n->upperOpen = n->upper == "*";
        if (n->lowerOpen) n->lower.clear();
        if (n->upperOpen) n->upper.clear();
        advance();
        skipModifiers();
        return n;
    }

    // Chooses the node kind from the GLOB form. foo* has its only wildcard last and becomes Prefix
    // foo, while f?o* or foo** become Wildcard. A bracketed literal * also counts for
    // find_first_of, so a\*b* goes to Wildcard rather than Prefix.
    std::unique_ptr<QueryNode> finishTerm(const std::string& field, const Token& t) {
        skipModifiers();
        auto n = std::make_unique<QueryNode>();
        n->field = field;
        if (!t.wild) {
            n->type = QueryNode::Type::Term;
            n->text = t.text;
        } else if (t.glob == "*") {
            n->type = QueryNode::Type::Exists;
        } else if (t.glob.back() == '*' && t.glob.find_first_of("*?") == t.glob.size() - 1) {
            n->type = QueryNode::Type::Prefix;
            n->text = globLiteralPrefix(t.glob);
        } else {
            n->type = QueryNode::Type::Wildcard;
            n->text = t.glob;
        }
        return n;
    }

    // ^boost and ~fuzziness carry no meaning for matching here.
    void skipModifiers() {
        // skipNumber must run before advance, because the lexer sits just after the ^ or ~ and
        // advancing first would lex the number as a term. For foo^2 bar, the 2 is skipped and cur_
        // ends on bar.
        while (cur_.kind == Tok::Carat || cur_.kind == Tok::Tilde) {
            const bool boost = cur_.kind == Tok::Carat;
            lex_.skipNumber();
            advance();
            (void)boost;
        }
    }

    Lexer lex_;
    const std::string& defaultField_;
    Token cur_;
    int depth_ = 0;
};

// Error messages quote the query; a huge one is cut so the reply stays small.
std::string quoted(const std::string& query) {
    // A 500-byte query is quoted as its first 200 bytes followed by "...' (500 bytes)".
    constexpr size_t kMaxQuoted = 200;
    if (query.size() <= kMaxQuoted) return "'" + query + "'";
    return "'" + query.substr(0, kMaxQuoted) + "...' (" + std::to_string(query.size()) + " bytes)";
}

}  // namespace

// The Parser is built inside the try because its constructor already lexes the first token and may
// throw. Any other std::exception gets the same message. `error` is written only on failure.
std::unique_ptr<QueryNode> QueryParser::parse(const std::string& query, std::string& error) const {
    try {
        Parser p(query, defaultField_);
        return p.parseAll();
    } catch (const SyntaxError& e) {
        error = "Cannot parse " + quoted(query) + ": " + e.what();
    } catch (const std::exception& e) {
        error = "Cannot parse " + quoted(query) + ": " + e.what();
    }
    return nullptr;
}

// Stops at the first unbracketed * or ?, unwrapping each [x] to x, so a[*]b* gives a*b.
std::string globLiteralPrefix(const std::string& glob) {
    std::string out;
    for (size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '*' || c == '?') break;
        if (c == '[' && i + 2 < glob.size() && glob[i + 2] == ']') {
            out += glob[i + 1];
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// Matches the whole text. When a literal or ? fails, the last * is made to swallow one more
// character and matching resumes after it. For a*c against abc: the * first takes nothing, c fails
// on b, the star then takes b, and c matches.
bool globMatch(const std::string& glob, const std::string& text) {
    // Iterative matcher with backtracking to the last star.
    size_t g = 0, t = 0, starG = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (g < glob.size()) {
            const char c = glob[g];
            if (c == '*') {
                starG = g++;
                starT = t;
                continue;
            }
            if (c == '?') {
                ++g;
                ++t;
                continue;
            }
            char lit = c;
            size_t len = 1;
            // Only the three-byte [x] form that the parser writes is read as a literal; any other
            // [ is compared as itself.
            if (c == '[' && g + 2 < glob.size() && glob[g + 2] == ']') {
                lit = glob[g + 1];
                len = 3;
            }
            if (lit == text[t]) {
                g += len;
                ++t;
                continue;
            }
        }
        // With no star to fall back on, the text cannot match.
        if (starG == std::string::npos) return false;
        g = starG + 1;
        t = ++starT;
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    // Trailing stars skipped above match the empty rest, so ab* matches ab; any other glob left
    // over fails.
    return g == glob.size();
}

}
