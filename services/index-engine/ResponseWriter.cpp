/*
 * Turns a response tree of RNode values into a Solr-style XML or JSON reply, and builds the shared
 * pieces: the response header, an error body and the node for one stored document. render is the
 * entry point. For XML it writes the root's children through writeXml, escaping names and scalar
 * text. For JSON, toJson maps the tree into ordered_json, so keys keep the tree's order.
 * documentNode picks each field's node type from the field's kind, rewrites dates into one form,
 * and gathers repeated or multi-valued fields into one array node placed where the field first
 * appears.
 */
#include "ResponseWriter.h"

#include <map>
#include <nlohmann/json.hpp>

#include "DateMath.h"
#include "FieldType.h"

namespace lmindexd {
namespace {

// Replaces the four characters that need it with entities and appends everything else. The
// apostrophe passes through because attributes here are always double-quoted. Bytes 0x80 and above
// are copied unchanged (c is unsigned), so UTF-8 sequences survive.
void xmlEscape(std::string& out, const std::string& s) {
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control bytes are not allowed in XML 1.0; they never reach the reply.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
            out += static_cast<char>(c);
        }
    }
}

const char* xmlTag(RNode::T t) {
    switch (t) {
    case RNode::T::Str: return "str";
    case RNode::T::Int: return "int";
    case RNode::T::Long: return "long";
    case RNode::T::Double: return "double";
    case RNode::T::Bool: return "bool";
    case RNode::T::Date: return "date";
    case RNode::T::Lst: return "lst";
    case RNode::T::Arr: return "arr";
    case RNode::T::Result: return "result";
    case RNode::T::Doc: return "doc";
    }
    // Reached only when t holds a value outside the enum; such a node is written as a string
    // element.
    return "str";
}

// Writes one element recursively: the tag from the type, a name attribute when there is one, and
// numFound/start on a Result. A container with no children closes itself, so an empty list named
// "params" becomes <lst name="params"/>. A scalar carries its escaped value as text.
void writeXml(std::string& out, const RNode& n) {
    out += '<';
    out += xmlTag(n.type);
    if (!n.name.empty()) {
        out += " name=\"";
        xmlEscape(out, n.name);
        out += '"';
    }
    if (n.type == RNode::T::Result) {
        out += " numFound=\"" + std::to_string(n.numFound) + "\" start=\"" + std::to_string(n.start) + "\"";
    }
    const bool container = n.type == RNode::T::Lst || n.type == RNode::T::Arr || n.type == RNode::T::Result ||
                           n.type == RNode::T::Doc;
    if (container && n.kids.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    if (container) {
        for (const RNode& k : n.kids) writeXml(out, k);
    } else {
        xmlEscape(out, n.value);
    }
    out += "</";
    out += xmlTag(n.type);
    out += '>';
}

// A numeric node whose text does not parse stays a JSON string rather than being lost; a Long
// holding "abc" gives "abc". A Bool is true only for exactly "true". Children of Lst and Doc
// become keys by name, so a later child with the same name replaces an earlier one. Names of Arr
// children are not used.
nlohmann::ordered_json toJson(const RNode& n) {
    using J = nlohmann::ordered_json;
    switch (n.type) {
    case RNode::T::Str:
    case RNode::T::Date: return J(n.value);
    case RNode::T::Int:
    case RNode::T::Long: {
        int64_t v;
        return parseLong(n.value, v) ? J(v) : J(n.value);
    }
    case RNode::T::Double: {
        double v;
        return parseDouble(n.value, v) ? J(v) : J(n.value);
    }
    case RNode::T::Bool: return J(n.value == "true");
    case RNode::T::Arr: {
        J a = J::array();
        for (const RNode& k : n.kids) a.push_back(toJson(k));
        return a;
    }
    case RNode::T::Result: {
        J r = J::object();
        r["numFound"] = n.numFound;
        r["start"] = n.start;
        J docs = J::array();
        for (const RNode& k : n.kids) docs.push_back(toJson(k));
        r["docs"] = std::move(docs);
        return r;
    }
    case RNode::T::Lst:
    case RNode::T::Doc: {
        J o = J::object();
        for (const RNode& k : n.kids) o[k.name] = toJson(k);
        return o;
    }
    }
    return J();
}

// Long and Double are chosen only when the text parses, so a long field holding "12x" is reported
// as str. A date field is always Date, even when its text cannot be read.
RNode::T scalarTypeFor(const std::string& field, const std::string& value) {
    int64_t l;
    double d;
    switch (fieldTypeFor(field).kind) {
    case FieldKind::Long: return parseLong(value, l) ? RNode::T::Long : RNode::T::Str;
    case FieldKind::Double: return parseDouble(value, d) ? RNode::T::Double : RNode::T::Str;
    case FieldKind::Date: return RNode::T::Date;
    default: return RNode::T::Str;
    }
}

}  // namespace

// Any other wt, the empty one included, gives XML.
WireFormat wireFormatFrom(const std::string& wt) { return wt == "json" ? WireFormat::Json : WireFormat::Xml; }

std::string contentTypeOf(WireFormat f) {
    return f == WireFormat::Json ? "application/json; charset=UTF-8" : "application/xml; charset=UTF-8";
}

// For XML the root element itself is not written; its children are wrapped in <response>, one per
// line. For JSON the whole root is dumped without indentation.
std::string render(const RNode& response, WireFormat f) {
    if (f == WireFormat::Json) {
        // Bytes that are not UTF-8 are replaced rather than failing the whole reply.
        return toJson(response).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n";
    for (const RNode& k : response.kids) {
        writeXml(out, k);
        out += '\n';
    }
    out += "</response>\n";
    return out;
}

RNode responseHeader(int status, int64_t qtimeMs) {
    RNode h = RNode::list("responseHeader");
    h.add(RNode::integer("status", status));
    h.add(RNode::integer("QTime", qtimeMs));
    return h;
}

// The status appears twice: in the header and as the error's code. QTime is 0.
RNode errorResponse(int status, const std::string& message) {
    RNode r = RNode::list("");
    r.add(responseHeader(status, 0));
    RNode& e = r.add(RNode::list("error"));
    e.add(RNode::str("msg", message));
    e.add(RNode::integer("code", status));
    return r;
}

// An empty fl, or one containing "*", keeps every field; otherwise only exactly named fields are
// kept. The counts are taken over all fields first, so a field's first value already knows whether
// it must go into an array.
RNode documentNode(const IndexDocument& doc, const std::vector<std::string>& fl) {
    RNode d;
    d.type = RNode::T::Doc;
    auto wanted = [&](const std::string& name) {
        if (fl.empty()) return true;
        for (const std::string& f : fl) {
            if (f == "*" || f == name) return true;
        }
        return false;
    };
    std::map<std::string, size_t> count;
    for (const auto& [name, value] : doc.fields) ++count[name];
    // Holds positions in d.kids rather than references, because push_back may move the vector's
    // elements.
    std::map<std::string, size_t> arrays;  // name -> index of its array node
    for (const auto& [name, value] : doc.fields) {
        if (!wanted(name)) continue;
        RNode v = RNode::scalar(scalarTypeFor(name, value), "", value);
        // Solr answers a date in one form ("2024-03-05T07:04:09Z"), whatever form it was sent in.
        int64_t ms;
        if (v.type == RNode::T::Date && parseIsoDate(value, ms)) v.value = formatIsoDate(ms);
        // A multi-valued field is a list even with one value, as in Solr.
        if (count[name] == 1 && !isMultiValued(name)) {
            v.name = name;
            d.kids.push_back(std::move(v));
            continue;
        }
        auto it = arrays.find(name);
        if (it == arrays.end()) {
            RNode a;
            a.type = RNode::T::Arr;
            a.name = name;
            arrays[name] = d.kids.size();
            d.kids.push_back(std::move(a));
            it = arrays.find(name);
        }
        d.kids[it->second].kids.push_back(std::move(v));
    }
    return d;
}

}
