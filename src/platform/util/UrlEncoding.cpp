/*
 * Percent-encodes and decodes URL query text one byte at a time. encodeValue escapes everything
 * but unreserved characters, encodeParameters escapes only bytes a URL cannot carry, and decode
 * turns escapes and pluses back into bytes. escapeAt is used both when encoding parameters and
 * when decoding, so a '%' is kept as an escape in the same cases that decode later reads it as
 * one.
 */
#include "platform/util/UrlEncoding.h"

#include <cstring>

namespace UrlEncoding {
namespace {

// -1 marks a non-hex character, which makes escapeAt reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether text[i] starts a well-formed "%XX".
bool escapeAt(std::string_view text, size_t i) {
    return text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

void appendEscape(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    // High nibble first, with upper-case digits: byte 0xE9 gives "%E9".
    out += hex[c & 15];
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool unsafeInUrl(unsigned char c) { return c <= 0x20 || c >= 0x7F || std::strchr("#\"<>\\^`{|}", c) != nullptr; }

} // namespace

std::string encodeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (unreserved(c)) out += static_cast<char>(c);
        else appendEscape(out, c);
    }
    return out;
}

std::string encodeParameters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // "100%" becomes "100%25", while "%2F" passes through unchanged.
        if (unsafeInUrl(c) || (c == '%' && !escapeAt(text, i))) appendEscape(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (escapeAt(text, i)) {
            // "%41" gives 'A'. The loop's own increment then moves past the second hex digit.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace UrlEncoding
