#pragma once
#include <string>
#include <string_view>

// Percent-encoding of URL query texts (RFC 3986), shared by the engine, which builds request URLs
// from user texts, and the tools, which store and show them.
namespace UrlEncoding {

// One value, escaped whole: everything but letters, digits and "-._~" becomes "%XX".
std::string encodeValue(std::string_view text);
// URL parameters as given ("q=...&fq=..."), with the characters a URL cannot carry escaped:
// blanks, '#', controls, bytes above 127, '"', '<', '>', '\\', '^', '`', '{', '|', '}', and a '%'
// that does not start an escape. Separators ('&', '=', '+') and existing escapes stay.
std::string encodeParameters(std::string_view text);
// As a query string is read: "%XX" is the byte, '+' a blank; a malformed escape stays as it is.
std::string decode(std::string_view text);

} // namespace UrlEncoding
