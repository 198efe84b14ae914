#pragma once
#include <string>

// Text of the suite's string class. A message field that carries another message holds that
// message's XML as text; the XML form of the outer message escapes it, and decoding the outer
// message gives the field's value back as the inner message's XML. ToString hands that XML to a
// caller that unserialises it; the value itself is already XML text, so nothing is decoded again
// (decoding twice would turn an escaped "&lt;" inside a log line into markup).
class FXString {
public:
    static std::string ToString(const std::string& encoded) { return encoded; }
};
