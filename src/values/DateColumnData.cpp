#include "values/DateColumnData.h"

#include <memory>
#include <vector>

#include "values/LMDateImpl.h"
#include "values/LMLastParsed.h"
#include "values/LMRegexCache.h"
#include "values/RegExGenerator.h"

namespace LogMonitoring {

namespace {

// What a date cell needs that depends on its column's format alone: the expression that checks
// the text and the prepared parser. Every cell of a column would otherwise build both again,
// which is most of the cost of a date cell; a thread keeps those of the few formats it meets.
struct PreparedDate {
    TypeFormat format = TypeFormat();
    bool hasCustom = false;
    std::string custom;
    std::shared_ptr<const boost::regex> check;
    boost::smatch match; // storage for the check, reused by every cell
    LMDateImpl parser;
    LMLastParsed<LMDate> last;
};

constexpr size_t kPreparedFormats = 16;

bool sameFormat(const PreparedDate& p, TypeFormat format, const char* custom) {
    return p.format == format && p.hasCustom == (custom != nullptr) && (!custom || p.custom == custom);
}

// Null when an expression of the format is rejected: such cells take the unprepared path, which
// reports the error for each of them.
PreparedDate* preparedDate(TypeFormat format, const char* custom) {
    thread_local std::vector<std::unique_ptr<PreparedDate>> known;
    for (auto& p : known) {
        if (sameFormat(*p, format, custom)) return p.get();
    }
    auto p = std::make_unique<PreparedDate>();
    p->format = format;
    p->hasCustom = custom != nullptr;
    if (custom) p->custom = custom;
    RegExGenerator generator(Date, format);
    std::string error;
    p->check = LMRegexCache::get(generator.getRegularExpression(custom), boost::regex::perl, error);
    const std::string pattern = convertFormatTypeToPatternType(format, custom);
    if (!p->check || !p->parser.prepare(pattern)) return nullptr;
    if (known.size() >= kPreparedFormats) known.clear();
    known.push_back(std::move(p));
    return known.back().get();
}

}

DateColumnData::DateColumnData(TypeFormat typeFormat, std::string text, const char* customFormat)
    : ColumnData(Date, typeFormat, std::move(text)) {
    if (getDataAsString().empty()) return;
    if (PreparedDate* p = preparedDate(typeFormat, customFormat)) {
        const auto parse = [p](const std::string& text, LMDate& value) {
            if (!matchRegex(text, *p->check, p->match)) return false;
            p->parser.reparse(text);
            value = LMDate(p->parser);
            return true;
        };
        if (const LMDate* v = p->last.get(getDataAsString(), parse)) value_ = *v;
        return;
    }
    RegExGenerator generator(Date, typeFormat);
    auto re = compileRegex(generator.getRegularExpression(customFormat), boost::regex::perl);
    if (!re) return;
    boost::smatch m;
    if (!matchRegex(getDataAsString(), *re, m)) return;
    value_ = LMDate(getDataAsString(), convertFormatTypeToPatternType(typeFormat, customFormat));
}

DateColumnData::DateColumnData(const DateColumnData& other) : ColumnData(other), value_(other.value_) {}

bool DateColumnData::operator==(const ColumnData& other) const {
    if (!sameType(other)) return false;
    const auto* o = dynamic_cast<const DateColumnData*>(&other);
    return o && value_ == o->value_;
}

bool DateColumnData::operator<(const ColumnData& other) const {
    if (!sameType(other)) return false;
    const auto* o = dynamic_cast<const DateColumnData*>(&other);
    return o && value_ < o->value_;
}

ColumnData* DateColumnData::clone() const { return new DateColumnData(*this); }

}
