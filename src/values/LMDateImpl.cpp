/*
 * Analyses a date pattern such as "DD/MM/YYYY" into a regular expression with one capture group
 * per date field. It then takes the day, month and year from the text that matches, and passes
 * what follows the date to LMTimeImpl for the time of day. Each pattern's analysis is cached per
 * object and in a shared store. The text constructor compiles the expression for one parse.
 * prepare compiles it once so that reparse can reuse it for many texts, and reparse needs a prior
 * prepare that returned true.
 */
#include "values/LMDateImpl.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "values/LMRegexCache.h"
#include "values/LMTimeImpl.h"

namespace LogMonitoring {

namespace {

// Expression of each field kind, indexed by kind. The long month names come first so that the
// alternation takes "January" whole rather than stopping at "Jan".
const char* const kDateFieldExpressions[] = {
    "([12][0-9]|[3][01]|0?[1-9])",
    "(1[0-2]|0?[1-9])",
    ("(January|February|March|April|May|June|July|August|September|October|November|December|"
     "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"),
    "([0-9][0-9])",
    "([0-9][0-9][0-9][0-9])",
};

// Names are in upper case; monthFromName compares them ignoring case, so "jan" and "January" both
// give 1.
const char* const kShortMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kLongMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                   "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// 1 to 12, or 0 when the text names no month.
uint32_t monthFromName(const std::string& name) {
    // Each comparison is of the whole string, so the order of the two lists never changes the
    // result: "May" gives 5 from either list.
    for (const auto* list : {kShortMonths, kLongMonths}) {
        for (uint32_t i = 0; i < 12; ++i) {
            if (strcasecmp(name.c_str(), list[i]) == 0) return i + 1;
        }
    }
    return 0;
}

// Searches one field and records it when found.
bool findField(const std::string& pattern, uint32_t kind, const char* finder, FormatData& data) {
    size_t first = 0, last = 0;
    // Group 1 of the finder marks the field's first and last positions in the pattern, both
    // included.
    if (!searchPattern(pattern, finder, 1, first, last)) return false;
    data.fields.push_back({kind, first, last});
    return true;
}

// Pattern characters from the first date field to the last, both included.
size_t dateLengthOf(const FormatData& data) {
    size_t spanFirst = 0, spanLast = 0;
    for (FormatParsedData f : data.fields) updateIndexParamOfDateFormat(spanFirst, spanLast, f.first, f.last);
    // With no fields found this is 0, and timePattern then treats everything after the pattern's
    // first character as the time part.
    return spanLast > spanFirst ? spanLast - spanFirst + 1 : 0;
}

}

LMDateImpl::LMDateImpl(const std::string& pattern) {
    analyseDate(pattern);
    // The order matters: analyseDate sets dateLength_, which timePattern reads.
    appendTime(timePattern(pattern));
}

LMDateImpl::LMDateImpl(const std::string& text, const std::string& pattern) {
    analyseDate(pattern);
    // npos when the expression does not compile or the text does not match.
    size_t dateEnd = parseDate(text);
    std::string timePart = timePattern(pattern);
    if (timePart.empty()) return;
    appendTime(timePart);
    // A date that did not match gives the time no anchor, so the hour, minute, second and
    // millisecond stay 0.
    if (dateEnd == std::string::npos) return;
    // The time stands right after the matched date and its one separator character.
    size_t from = std::min(dateEnd + 1, text.size());
    LMTimeImpl time(text.substr(from), timePart);
    hour_ = time.getHour();
    minute_ = time.getMinute();
    second_ = time.getSecond();
    millisecond_ = time.getMiliSecond();
}

FormatData LMDateImpl::populateFormat(const std::string& pattern) {
    FormatData data;
    // The analysis comes from three places, tried in turn: this object's per-pattern store, the
    // shared store, and a fresh analysis that is then saved in both.
    if (const FormatData* cached = getFormatData(pattern)) {
        data = *cached;
    } else if (!findShared(Analyser::Date, pattern, data)) {
        // MMM is tried before MM because the MM finder would also match inside MMM; YYYY is tried
        // before YY for the same reason.
        if (!findField(pattern, MonthName, "[^M]*(MMM)[^M]*", data))
            findField(pattern, MonthNumber, "[^M]*(MM)[^M]*", data);
        findField(pattern, Day, "[^D]*(DD)[^D]*", data);
        if (!findField(pattern, LongYear, "[^Y]*(YYYY)[^Y]*", data))
            findField(pattern, ShortYear, "[^Y]*(YY)[^Y]*", data);
        // The fields are found in the order month, day, year. This is the order parseDateWith
        // relies on when it pairs each field with a capture group.
        buildExpression(pattern, data, kDateFieldExpressions);
        storeShared(Analyser::Date, pattern, data);
    }
    // The store is written only when it has no entry, so an entry it already holds is not written
    // again.
    if (!getFormatData(pattern)) setFormatData(pattern, data);
    // The date length belongs to the pattern, so it is taken from its fields however the
    // analysis was obtained.
    dateLength_ = dateLengthOf(data);
    return data;
}

void LMDateImpl::analyseDate(const std::string& pattern) {
    analysis_ = populateFormat(pattern);
    expression_ = analysis_.expression;
    groups_ = analysis_.groups;
}

std::string LMDateImpl::timePattern(const std::string& pattern) const {
    // When nothing follows the date and its one separator, there is no time part.
    if (pattern.size() <= dateLength_ + 1) return std::string();
    return pattern.substr(dateLength_ + 1);
}

void LMDateImpl::appendTime(const std::string& timePattern) {
    if (timePattern.empty()) return;
    LMTimeImpl time(timePattern);
    // "(.?)" takes the optional separator between date and time. It is a capture group, hence the
    // extra 1 added to groups_.
    expression_ += "(.?)";
    expression_ += time.getRegularExpression();
    groups_ += time.getNumberOfSubString() + 1;
}

bool LMDateImpl::prepare(const std::string& pattern) {
    analyseDate(pattern);
    std::string error;
    // Matching ignores case, so month names match in any case. The compiled expression comes from
    // the shared cache, so objects with the same pattern reuse it.
    prepared_ = LMRegexCache::get(expression_, boost::regex::perl | boost::regex::icase, error);
    if (!prepared_) return false;
    // The time parser is prepared here too, so reparse never compiles anything.
    preparedTimePattern_ = timePattern(pattern);
    if (preparedTimePattern_.empty()) return true;
    preparedTime_ = LMTimeImpl(preparedTimePattern_);
    return preparedTime_.prepare();
}

void LMDateImpl::reparse(const std::string& text) {
    // The same object parses one text after another. Clearing every field first keeps a field the
    // new text lacks from holding the previous text's value.
    day_ = month_ = year_ = 0;
    hour_ = minute_ = second_ = millisecond_ = 0;
    const size_t dateEnd = parseDateWith(text, *prepared_);
    if (preparedTimePattern_.empty() || dateEnd == std::string::npos) return;
    preparedTime_.reparse(text.substr(std::min(dateEnd + 1, text.size())));
    hour_ = preparedTime_.getHour();
    minute_ = preparedTime_.getMinute();
    second_ = preparedTime_.getSecond();
    millisecond_ = preparedTime_.getMiliSecond();
}

size_t LMDateImpl::parseDate(const std::string& text) {
    auto re = compileRegex(expression_, boost::regex::perl | boost::regex::icase);
    if (!re) return std::string::npos;
    return parseDateWith(text, *re);
}

size_t LMDateImpl::parseDateWith(const std::string& text, const boost::regex& re) {
    boost::smatch m;
    if (!searchRegex(text, re, m)) return std::string::npos;
    // Group i+1 belongs to the i-th analysed field. Both bounds guard against a match with fewer
    // groups than fields, and an empty or unmatched group leaves its field at 0.
    for (size_t i = 0; i < analysis_.fields.size() && i + 1 < m.size(); ++i) {
        if (!m[i + 1].matched || m[i + 1].length() == 0) continue;
        takeField(analysis_.fields[i].kind, m[i + 1].str());
    }
    // This is the end of the whole match as an offset into the text, which the callers use to find
    // where the time begins.
    return static_cast<size_t>(m[0].second - text.begin());
}

void LMDateImpl::takeField(uint32_t kind, const std::string& value) {
    switch (kind) {
    // atoi reads the leading digits, so "07" gives 7.
    case Day: day_ = static_cast<uint32_t>(std::atoi(value.c_str())); break;
    case MonthNumber: month_ = static_cast<uint32_t>(std::atoi(value.c_str())); break;
    case MonthName:
        // A text that names no month leaves the month unchanged rather than setting it to 0.
        if (uint32_t month = monthFromName(value)) month_ = month;
        break;
    // LongYear and ShortYear both land here, and the year is kept as written: "24" stays 24, not
    // 2024.
    default: year_ = static_cast<uint32_t>(std::atoi(value.c_str())); break;
    }
}

}
