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
};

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
