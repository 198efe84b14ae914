#include "values/TimeColumnData.h"

#include <memory>
#include <vector>

#include "values/LMTimeImpl.h"
#include "values/LMLastParsed.h"
#include "values/LMRegexCache.h"
#include "values/RegExGenerator.h"

namespace LogMonitoring {

namespace {

// What a time cell needs that depends on its column's format alone: the expression that checks
// the text and the prepared parser. Every cell of a column would otherwise build both again,
// which is most of the cost of a time cell; a thread keeps those of the few formats it meets.
struct PreparedTime {
    TypeFormat format = TypeFormat();
    bool hasCustom = false;
    std::string custom;
    std::shared_ptr<const boost::regex> check;
    boost::smatch match; // storage for the check, reused by every cell
    LMTimeImpl parser;
    LMLastParsed<LMTime> last;
    // "HH:MM:SS" checks and parses with one expression; a text of exactly two digits per field
    // then needs neither regex run (see clockOf).
    bool plainClock = false;
};

// The expression the pattern "HH:MM:SS" gives, for both the check and the parse.
const char* const kPlainClockExpression = "([0-2]?[0-9]):([0-5]?[0-9]):([0-5]?[0-9])";

bool isDigitIn(char c, char last) { return c >= '0' && c <= last; }

// A text of the form [0-2]d:[0-5]d:[0-5]d matches the plain clock expression whole, and searching
// it takes every field's optional digit: the fields are the three two-digit numbers. Any other
// text (a one-digit field, something around the clock) takes the regex path.
bool clockOf(const std::string& text, LMTime& value) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    if (!isDigitIn(text[0], '2') || !isDigitIn(text[1], '9') || !isDigitIn(text[3], '5') ||
        !isDigitIn(text[4], '9') || !isDigitIn(text[6], '5') || !isDigitIn(text[7], '9'))
        return false;
    const auto two = [&text](size_t at) { return static_cast<uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0')); };
    value = LMTime(two(0), two(3), two(6), 0);
    return true;
}

constexpr size_t kPreparedFormats = 16;

bool sameFormat(const PreparedTime& p, TypeFormat format, const char* custom) {
    return p.format == format && p.hasCustom == (custom != nullptr) && (!custom || p.custom == custom);
}

// Null when an expression of the format is rejected: such cells take the unprepared path, which
// reports the error for each of them.
PreparedTime* preparedTime(TypeFormat format, const char* custom) {
    thread_local std::vector<std::unique_ptr<PreparedTime>> known;
    for (auto& p : known) {
        if (sameFormat(*p, format, custom)) return p.get();
    }
    auto p = std::make_unique<PreparedTime>();
    p->format = format;
    p->hasCustom = custom != nullptr;
    if (custom) p->custom = custom;
    RegExGenerator generator(Time, format);
    std::string error;
    p->check = LMRegexCache::get(generator.getRegularExpression(custom), boost::regex::perl, error);
    const std::string pattern = convertFormatTypeToPatternType(format, custom);
    if (!p->check || !(p->parser = LMTimeImpl(pattern)).prepare()) return nullptr;
    p->plainClock = p->parser.getRegularExpression() == kPlainClockExpression &&
                    generator.getRegularExpression(custom) == kPlainClockExpression;
    if (known.size() >= kPreparedFormats) known.clear();
    known.push_back(std::move(p));
    return known.back().get();
}

}

TimeColumnData::TimeColumnData(TypeFormat typeFormat, std::string text, const char* customFormat)
    : ColumnData(Time, typeFormat, std::move(text)) {
    if (getDataAsString().empty()) return;
    if (PreparedTime* p = preparedTime(typeFormat, customFormat)) {
        const auto parse = [p](const std::string& text, LMTime& value) {
            if (p->plainClock && clockOf(text, value)) return true;
            if (!matchRegex(text, *p->check, p->match)) return false;
            p->parser.reparse(text);
            value = LMTime(p->parser);
            return true;
        };
        if (const LMTime* v = p->last.get(getDataAsString(), parse)) value_ = *v;
        return;
    }
    RegExGenerator generator(Time, typeFormat);
    auto re = compileRegex(generator.getRegularExpression(customFormat), boost::regex::perl);
    if (!re) return;
    boost::smatch m;
    if (!matchRegex(getDataAsString(), *re, m)) return;
    value_ = LMTime(getDataAsString(), convertFormatTypeToPatternType(typeFormat, customFormat));
}

TimeColumnData::TimeColumnData(const TimeColumnData& other) : ColumnData(other), value_(other.value_) {}

bool TimeColumnData::operator==(const ColumnData& other) const {
    if (!sameType(other)) return false;
    const auto* o = dynamic_cast<const TimeColumnData*>(&other);
    return o && value_ == o->value_;
}

bool TimeColumnData::operator<(const ColumnData& other) const {
    if (!sameType(other)) return false;
    const auto* o = dynamic_cast<const TimeColumnData*>(&other);
    return o && value_ < o->value_;
}

ColumnData* TimeColumnData::clone() const { return new TimeColumnData(*this); }

}
