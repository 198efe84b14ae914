#include "UpdateRequestFastPath.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/util/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lmindexd {
namespace {

// XML whitespace, the bytes the general reader skips between elements.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool allSpace(const char* p, const char* end) {
    for (; p < end; ++p) {
        if (!isSpace(*p)) return false;
    }
    return true;
}

// Bytes that end a plain run of element text: the next tag, a reference, a carriage return
// (line ends are rewritten) and NUL (which the fast path never reads past).
struct TextStopTable {
    bool stop[256] = {};
    constexpr TextStopTable() {
        stop[static_cast<unsigned char>('<')] = stop[static_cast<unsigned char>('&')] = true;
        stop[static_cast<unsigned char>('\r')] = stop[0] = true;
    }
};
constexpr TextStopTable kTextStop;

// The first text stop in [p, end), or `end`. Values are mostly long plain runs: sixteen bytes
// are tested at a time where the processor allows it.
const char* findTextStop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, amp)),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, nul)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (kTextStop.stop[static_cast<unsigned char>(*p)]) return p;
    }
    return end;
}

// Bytes of an attribute value the fast path does not copy as they are: a reference, and what
// it declines ('<', NUL, and the whitespace the general reader rewrites to blanks).
struct AttributeStopTable {
    bool stop[256] = {};
    constexpr AttributeStopTable() {
        stop[static_cast<unsigned char>('&')] = stop[static_cast<unsigned char>('<')] = stop[0] = true;
        stop[static_cast<unsigned char>('\t')] = stop[static_cast<unsigned char>('\n')] = true;
        stop[static_cast<unsigned char>('\r')] = true;
    }
};
constexpr AttributeStopTable kAttributeStop;

void appendRange(std::string& out, const char* begin, const char* end) {
    out.append(begin, static_cast<size_t>(end - begin));
}

// The value of one digit of a character reference, or -1. Hexadecimal digits are taken in
// either case, as the general reader takes them.
int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "&#65;" or "&#x41;" at `p` (after the '&'): appends the character and answers the position
// after the ';', or nullptr for anything unusual: no digits, more than eight of them, a
// capital 'X', NUL, a surrogate or a code point beyond Unicode.
const char* appendCharacterReference(const char* p, const char* end, std::string& out) {
    ++p;  // '#'
    const bool hex = p < end && *p == 'x';
    if (hex) ++p;
    uint32_t code = 0;
    int digits = 0;
    for (; p < end && *p != ';'; ++p) {
        const int d = digitValue(*p, hex);
        if (d < 0 || ++digits > 8) return nullptr;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (p == end || digits == 0) return nullptr;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return nullptr;
    appendUtf8(out, code);
    return p + 1;
}

// The reference that starts at `p` (a '&'): one of the five predefined entities or a character
// reference. Appends what it stands for and answers the position after it, or nullptr when it
// is anything else (the general reader would keep such text as it is; the fast path declines).
const char* appendReference(const char* p, const char* end, std::string& out) {
    struct Entity {
        std::string_view text;
        char c;
    };
    static constexpr Entity kEntities[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    ++p;
    if (p < end && *p == '#') return appendCharacterReference(p, end, out);
    const std::string_view rest(p, static_cast<size_t>(end - p));
    for (const Entity& e : kEntities) {
        if (rest.starts_with(e.text)) {
            out.push_back(e.c);
            return p + e.text.size();
        }
    }
    return nullptr;
}

// Reads one body, appending to `out` as it goes; every step answers false to decline, and the
// caller then takes back what was appended. Nesting is fixed (a command, at most inside one
// <update>), so nothing recurses.
class BodyReader {
public:
    BodyReader(std::string_view body, std::vector<UpdateCommand>& out)
        : p_(body.data()), end_(body.data() + body.size()), out_(out) {}

    // The whole body: prologue, then commands up to the end, at least one of them.
    bool readBody() {
        if (!readPrologue()) return false;
        bool anyElement = false;
        for (;;) {
            skipSpace();
            if (p_ == end_) return anyElement;
            if (*p_ != '<') return false;
            const std::string_view name = readStartName();
            const bool ok = name == "update" ? readUpdate() : readCommand(name);
            if (!ok) return false;
            anyElement = true;
        }
    }

private:
    const char* p_;
    const char* end_;
    std::vector<UpdateCommand>& out_;
    // Documents of one body mostly have the same fields: each reserves the previous one's count.
    size_t lastFieldCount_ = 0;

    bool at(char c) const { return p_ < end_ && *p_ == c; }

    bool atEndTag() const { return end_ - p_ >= 2 && p_[0] == '<' && p_[1] == '/'; }

    bool consume(std::string_view s) {
        if (static_cast<size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) return false;
        p_ += s.size();
        return true;
    }

    // Steps run on a local copy of the position: stores through the strings being built could
    // otherwise alias the member and force it back to memory at every byte.
    void skipSpace() {
        const char* p = p_;
        while (p < end_ && isSpace(*p)) ++p;
        p_ = p;
    }

    // A byte order mark, whitespace and an "<?xml ...?>" declaration, each optional. The
    // declaration is skipped unread up to its "?>", as the general reader skips it.
    bool readPrologue() {
        consume("\xEF\xBB\xBF");
        skipSpace();
        if (!consume("<?xml")) return true;
        if (!at(' ') && !at('\t') && !at('\n') && !at('\r')) return false;
        for (; end_ - p_ >= 2; ++p_) {
            if (*p_ == '\0') return false;
            if (p_[0] == '?' && p_[1] == '>') {
                p_ += 2;
                return true;
            }
        }
        return false;
    }

    // At '<': steps over it and the element name that follows, lower-case letters only (the
    // names of the shape). Whatever follows is left to the caller: "<addx>" gives a name no
    // caller knows, "<add.1>" gives "add" and then fails on the '.'.
    std::string_view readStartName() {
        const char* start = p_ + 1;
        const char* p = start;
        while (p < end_ && *p >= 'a' && *p <= 'z') ++p;
        p_ = p;
        return std::string_view(start, static_cast<size_t>(p - start));
    }

    // The end of a start tag without attributes: whitespace, then ">" or "/>". `empty` tells
    // which.
    bool readTagClose(bool& empty) {
        skipSpace();
        empty = consume("/>");
        return empty || consume(">");
    }

    // "</name>", whitespace allowed before the '>'.
    bool readEndTag(std::string_view name) {
        if (!consume("</") || !consume(name)) return false;
        skipSpace();
        return consume(">");
    }

    // Whitespace up to the end tag of `name`.
    bool readEmptyContent(std::string_view name) {
        skipSpace();
        return readEndTag(name);
    }

    // A command after its name: <add>, <delete>, <commit/> or <optimize/>.
    bool readCommand(std::string_view name) {
        if (name == "add") return readAdd();
        if (name == "delete") return readDelete();
        if (name == "commit") return readBare(name, UpdateCommand::Type::Commit);
        if (name == "optimize") return readBare(name, UpdateCommand::Type::Optimize);
        return false;
    }

    // <update> holding commands (not another <update>) and whitespace.
    bool readUpdate() {
        bool empty = false;
        if (!readTagClose(empty)) return false;
        if (empty) return true;
        for (;;) {
            skipSpace();
            if (atEndTag()) return readEndTag("update");
            if (!at('<') || !readCommand(readStartName())) return false;
        }
    }

    // <commit/> or <optimize/>, or the same with whitespace between start and end tags.
    bool readBare(std::string_view name, UpdateCommand::Type type) {
        bool empty = false;
        if (!readTagClose(empty)) return false;
        if (!empty && !readEmptyContent(name)) return false;
        out_.emplace_back().type = type;
        return true;
    }

    // <add> holding <doc> elements and whitespace.
    bool readAdd() {
        bool empty = false;
        if (!readTagClose(empty)) return false;
        if (empty) return true;
        for (;;) {
            skipSpace();
            if (atEndTag()) return readEndTag("add");
            if (!at('<') || readStartName() != "doc" || !readDoc()) return false;
        }
    }

    // <doc> holding <field> elements and whitespace: one Add command.
    bool readDoc() {
        bool empty = false;
        if (!readTagClose(empty)) return false;
        UpdateCommand& cmd = out_.emplace_back();
        cmd.type = UpdateCommand::Type::Add;
        if (empty) return true;
        IndexDocument& doc = cmd.doc;
        doc.fields.reserve(lastFieldCount_);
        for (;;) {
            skipSpace();
            if (atEndTag()) {
                lastFieldCount_ = doc.fields.size();
                return readEndTag("doc");
            }
            if (!at('<') || readStartName() != "field" || !readField(doc)) return false;
        }
    }

    // A field after "<field": one name="..." attribute (either quote), then "/>" (an empty
    // value) or ">" text "</field>". Name and value are built in place in the document.
    bool readField(IndexDocument& doc) {
        if (!at(' ') && !at('\t') && !at('\n') && !at('\r')) return false;
        skipSpace();
        if (!consume("name")) return false;
        skipSpace();
        if (!consume("=")) return false;
        skipSpace();
        auto& field = doc.fields.emplace_back();
        if (!readAttributeValue(field.first) || field.first.empty()) return false;
        bool empty = false;
        if (!readTagClose(empty)) return false;
        if (empty) return true;
        return readText(field.second) && readEndTag("field");
    }

    // A quoted attribute value with its references resolved. Declines on whitespace other than
    // blanks (the general reader rewrites it), on '<' and on NUL. A value without references
    // (every name the builder writes) is copied in one piece.
    bool readAttributeValue(std::string& value) {
        if (!at('"') && !at('\'')) return false;
        const char quote = *p_;
        const char* start = p_ + 1;
        const void* found = std::memchr(start, quote, static_cast<size_t>(end_ - start));
        if (!found) return false;
        const char* close = static_cast<const char*>(found);
        const char* p = start;
        while (p < close && !kAttributeStop.stop[static_cast<unsigned char>(*p)]) ++p;
        if (p == close) {
            appendRange(value, start, close);
            p_ = close + 1;
            return true;
        }
        if (!appendAttributeReferences(start, close, value)) return false;
        p_ = close + 1;
        return true;
    }

    // [start, close) with its references resolved; false on a byte attribute values decline.
    static bool appendAttributeReferences(const char* start, const char* close, std::string& value) {
        const char* run = start;
        const char* p = start;
        while (p < close) {
            const char c = *p;
            if (c != '&') {
                if (kAttributeStop.stop[static_cast<unsigned char>(c)]) return false;
                ++p;
                continue;
            }
            appendRange(value, run, p);
            p = appendReference(p, close, value);
            if (!p) return false;
            run = p;
        }
        appendRange(value, run, close);
        return true;
    }

    // The text of a field, an <id> or a <query>, up to the '<' of the next tag. Text of
    // whitespace only reads as empty (the general reader keeps no node for it); otherwise
    // references are resolved and "\r\n" and "\r" read as "\n".
    bool readText(std::string& value) {
        const char* start = p_;
        const char* stop = findTextStop(p_, end_);
        if (stop == end_) return false;
        if (*stop == '<') {
            if (start < stop && !(isSpace(*start) && allSpace(start, stop))) appendRange(value, start, stop);
            p_ = stop;
            return true;
        }
        const void* lt = std::memchr(stop, '<', static_cast<size_t>(end_ - stop));
        if (!lt) return false;
        const char* textEnd = static_cast<const char*>(lt);
        p_ = textEnd;
        if (allSpace(start, textEnd)) return true;
        value.reserve(static_cast<size_t>(textEnd - start));
        return appendConverted(start, stop, textEnd, value);
    }

    // Text in [start, textEnd) whose first stop is at `stop`: plain runs copied whole, each stop
    // rewritten. False on NUL or an unusual reference.
    static bool appendConverted(const char* start, const char* stop, const char* textEnd, std::string& value) {
        const char* run = start;
        while (stop < textEnd) {
            appendRange(value, run, stop);
            if (*stop == '&') {
                run = appendReference(stop, textEnd, value);
                if (!run) return false;
            } else if (*stop == '\r') {
                value.push_back('\n');
                run = stop + 1;
                if (run < textEnd && *run == '\n') ++run;
            } else {
                return false;  // NUL
            }
            stop = findTextStop(run, textEnd);
        }
        appendRange(value, run, textEnd);
        return true;
    }

    // <delete> holding <id> and <query> elements (at least one) and whitespace.
    bool readDelete() {
        bool empty = false;
        if (!readTagClose(empty) || empty) return false;
        bool any = false;
        for (;;) {
            skipSpace();
            if (atEndTag()) return any && readEndTag("delete");
            if (!at('<')) return false;
            const std::string_view name = readStartName();
            UpdateCommand::Type type;
            if (name == "id") {
                type = UpdateCommand::Type::DeleteById;
            } else if (name == "query") {
                type = UpdateCommand::Type::DeleteByQuery;
            } else {
                return false;
            }
            if (!readDeleteTarget(name, type)) return false;
            any = true;
        }
    }

    // <id> or <query> after its name: text, or nothing when written "<id/>".
    bool readDeleteTarget(std::string_view name, UpdateCommand::Type type) {
        bool empty = false;
        if (!readTagClose(empty)) return false;
        UpdateCommand& cmd = out_.emplace_back();
        cmd.type = type;
        if (empty) return true;
        return readText(cmd.text) && readEndTag(name);
    }
};

}  // namespace

bool UpdateRequestFastPath::tryParse(std::string_view body, std::vector<UpdateCommand>& out) {
    const size_t before = out.size();
    if (BodyReader(body, out).readBody()) return true;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    return false;
}

}
