#pragma once
// The last text a parser was given and what it gave. Neighbouring records mostly carry the same
// date (or the same second), and a parse depends on the text and the format alone, so a cell whose
// text equals the previous one of its format takes the previous result.
#include <string>

namespace LogMonitoring {

template <class Value> class LMLastParsed {
public:
    // The value of `text`, null when it does not match; `parse(text, value)` runs only for a text
    // other than the last one and answers whether it matched.
    template <class Parse> const Value* get(const std::string& text, Parse&& parse) {
        if (!have_ || text_ != text) {
            matched_ = parse(text, value_);
            text_ = text;
            have_ = true;
        }
        return matched_ ? &value_ : nullptr;
    }

private:
    bool have_ = false;
    bool matched_ = false;
    std::string text_;
    Value value_{};
};

}
