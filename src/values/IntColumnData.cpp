#include "values/IntColumnData.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "values/LMRegexCache.h"
#include "values/NumericConversion.h"
#include "values/RegExGenerator.h"

namespace LogMonitoring {

namespace {

bool hasConversion(TypeFormat format) {
    return format == Decimal || format == EpochSeconds || format == Hexadecimal || format == Binary;
}

// std::atoi of a text of the form "[+-]?[0-9]+": the value strtol gives (held at the limits of
// long when it does not fit), narrowed to int as atoi narrows it. Spares the library's general
// parse, which shows in profiles of number cells.
int atoiOfPlainSigned(const std::string& digits) {
    size_t i = 0;
    const bool negative = digits[0] == '-';
    if (digits[0] == '+' || digits[0] == '-') i = 1;
    const unsigned long limit = static_cast<unsigned long>(LONG_MAX) + (negative ? 1 : 0);
    unsigned long magnitude = 0;
    for (; i < digits.size(); ++i) {
        const unsigned long digit = static_cast<unsigned long>(digits[i] - '0');
        if (magnitude > (limit - digit) / 10) return static_cast<int>(negative ? LONG_MIN : LONG_MAX);
        magnitude = magnitude * 10 + digit;
    }
    return static_cast<int>(negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude));
}

int32_t convert(TypeFormat format, const std::string& digits, bool useThousandSeparator) {
    switch (format) {
    case Hexadecimal: return atoh(digits.c_str());
    case Binary: return atob(digits.c_str());
    default:
        return useThousandSeparator ? atoiWithThousandSeparator(digits.c_str()) : std::atoi(digits.c_str());
    }
}

// The expression of a plain signed number, the one most number formats use.
constexpr const char* kPlainSigned = "[+-]?[0-9]+";

struct NumberExpression {
    TypeFormat format;
    bool thousands;
    std::shared_ptr<const boost::regex> re;
    bool plainSigned; // the expression is kPlainSigned, which findPlainSigned answers without it
};

// The expression of a number format, compiled once per thread: every number cell of every record
// would otherwise build its text and look it up in the shared cache. Null when the expression is
// rejected; such cells take the path that reports it.
const NumberExpression* numberExpression(TypeFormat format, bool useThousandSeparator) {
    thread_local std::vector<NumberExpression> known;
    for (const NumberExpression& k : known) {
        if (k.format == format && k.thousands == useThousandSeparator) return &k;
    }
    RegExGenerator generator(Number, format);
    generator.setUseThousandSepartor(useThousandSeparator);
    const std::string& expression = generator.getRegularExpression();
    std::string error;
    auto re = LMRegexCache::get(expression, boost::regex::perl, error);
    if (!re) return nullptr;
    if (known.size() >= 16) known.clear(); // formats are few; more means templates came and went
    known.push_back({format, useThousandSeparator, std::move(re), expression == kPlainSigned});
    return &known.back();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What searching the text for kPlainSigned finds: the leftmost place where a digit starts, or a
// sign followed by a digit, then every digit after it. False when there is none.
bool findPlainSigned(const std::string& text, std::string& found) {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const bool sign = (text[i] == '+' || text[i] == '-') && i + 1 < n && isDigit(text[i + 1]);
        if (!sign && !isDigit(text[i])) continue;
        size_t end = sign ? i + 1 : i;
        while (end < n && isDigit(text[end])) ++end;
        found.assign(text, i, end - i);
        return true;
    }
    return false;
}

}

IntColumnData::IntColumnData(TypeFormat typeFormat, std::string text, bool useThousandSeparator)
    : ColumnData(Number, typeFormat, std::move(text)), useThousandSeparator_(useThousandSeparator) {
    // Formats without a conversion keep 0 whatever their expression finds, so they skip it.
    if (getDataAsString().empty() || !hasConversion(typeFormat)) return;
    if (const NumberExpression* prepared = numberExpression(typeFormat, useThousandSeparator)) {
        if (prepared->plainSigned) {
            thread_local std::string digits;
            if (findPlainSigned(getDataAsString(), digits)) {
                const bool plainAtoi = !useThousandSeparator && typeFormat != Hexadecimal && typeFormat != Binary;
                value_ = plainAtoi ? atoiOfPlainSigned(digits) : convert(typeFormat, digits, useThousandSeparator);
            }
            return;
        }
        thread_local boost::smatch m; // its storage serves every cell of the thread
        if (searchRegex(getDataAsString(), *prepared->re, m)) {
            value_ = convert(typeFormat, m[0].str(), useThousandSeparator);
        }
        return;
    }
    RegExGenerator generator(Number, typeFormat);
    generator.setUseThousandSepartor(useThousandSeparator);
    auto re = compileRegex(generator.getRegularExpression(), boost::regex::perl);
    if (!re) return;
    boost::smatch m;
    if (!searchRegex(getDataAsString(), *re, m)) return;
    value_ = convert(typeFormat, m[0].str(), useThousandSeparator);
}

IntColumnData::IntColumnData(const IntColumnData& other)
    : ColumnData(other), value_(other.value_), useThousandSeparator_(other.useThousandSeparator_) {}

bool IntColumnData::operator==(const ColumnData& other) const {
    if (!sameType(other)) return false;
    if (other.isRegEx()) return textEquals(other);
    const auto* o = dynamic_cast<const IntColumnData*>(&other);
    return o && value_ == o->value_;
}

bool IntColumnData::operator<(const ColumnData& other) const {
    if (!sameType(other)) return false;
    const auto* o = dynamic_cast<const IntColumnData*>(&other);
    return o && value_ < o->value_;
}

ColumnData* IntColumnData::clone() const { return new IntColumnData(*this); }

}
