#pragma once
// How a field is indexed, decided by its name: the document builder encodes the type of every
// template column in a suffix of the field name, and the common fields have fixed names.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lmindexd {

enum class FieldKind {
    String,  // exact terms
    Long,    // 64-bit integers
    Double,  // decimals
    Date,    // points in time, kept as epoch milliseconds
    Text,    // tokenized text
};

// `strictType` is true when a value that does not parse is an error (typed suffixes and the fixed
// dates), false for the fixed numeric names, whose odd values are kept as exact strings instead.
struct FieldType {
    FieldKind kind = FieldKind::String;
    bool strictType = false;
};

FieldType fieldTypeFor(std::string_view name);

// The types of a request's fields by their place in the document: the documents of one request
// mostly name the same fields in the same order, so a name is compared with the one at its place
// in the previous document before its type is worked out again. One thread.
class FieldTypeMemo {
public:
    FieldType at(size_t position, std::string_view name) {
        if (position < byPlace_.size() && byPlace_[position].first == name) return byPlace_[position].second;
        const FieldType t = fieldTypeFor(name);
        if (position >= byPlace_.size()) byPlace_.resize(position + 1);
        byPlace_[position] = {std::string(name), t};
        return t;
    }

private:
    std::vector<std::pair<std::string, FieldType>> byPlace_;
};

// Fields that hold a list of values (upload tags: "_ss", "_ls"); answers show them as lists even
// with one value. Other fields show a list only when a document has several values.
bool isMultiValued(std::string_view name);

// Whole-text number parsing; no blanks, no trailing garbage.
bool parseLong(std::string_view text, int64_t& out);
bool parseDouble(std::string_view text, double& out);

// Lower-cased word tokens of a text, in the way the text index splits words (letters, digits and
// any byte of a multi-byte character belong to a word).
std::vector<std::string> tokenize(std::string_view text);

// The same tokens handed to `visit` one at a time as views of `scratch`, whose buffer is reused:
// what indexes many values without a string per token.
template <class Visit> void forEachToken(std::string_view text, std::string& scratch, Visit&& visit) {
    scratch.clear();
    for (unsigned char c : text) {
        const bool word = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80;
        if (word) {
            scratch.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
        } else if (!scratch.empty()) {
            visit(std::string_view(scratch));
            scratch.clear();
        }
    }
    if (!scratch.empty()) visit(std::string_view(scratch));
}

}
