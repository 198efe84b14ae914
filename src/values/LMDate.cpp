/*
 * Holds a date and time copied field by field from an LMDateImpl parse. Ordering and equality look
 * only at year, month and day, so two dates that differ only in time compare equal.
 */
#include "values/LMDate.h"

#include <tuple>

#include "values/LMDateImpl.h"

namespace LogMonitoring {

LMDate::LMDate(uint32_t day, uint32_t month, uint32_t year) : day_(day), month_(month), year_(year) {}

LMDate::LMDate(const std::string& text, const std::string& pattern) : LMDate(LMDateImpl(text, pattern)) {}

LMDate::LMDate(const LMDateImpl& parsed) {
    day_ = parsed.getDay();
    month_ = parsed.getMonth();
    year_ = parsed.getYear();
    hour_ = parsed.getHour();
    minute_ = parsed.getMinute();
    second_ = parsed.getSecond();
    millisecond_ = parsed.getMiliSecond();
}

bool LMDate::operator<(const LMDate& other) const {
    // std::tie compares in order: year first, then month, then day. So 2023-12-31 sorts before
    // 2024-01-01.
    return std::tie(year_, month_, day_) < std::tie(other.year_, other.month_, other.day_);
}

bool LMDate::operator==(const LMDate& other) const {
    return day_ == other.day_ && month_ == other.month_ && year_ == other.year_;
}

}
