/*
 * Converts between UTC timestamps written as "YYYY-MM-DDTHH:MM:SS[.fff]Z" and epoch milliseconds,
 * and evaluates date-math expressions such as "NOW/DAY+1DAY" against a supplied current time.
 * Every conversion goes through a count of days since 1970-01-01 plus the milliseconds into that
 * day, held in Civil. evalDateMath parses a start time, checks it against the year 0 to 9999 span,
 * then applies each rounding or addition in order from left to right, stopping at the first that
 * fails.
 */
#include "DateMath.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace lmindexd {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so February is its last month and a leap day falls at its
    // end. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468
    // = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: z=0 gives 1970, month 1, day 1.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    // m must be 1 to 12, since it indexes this table.
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

struct Civil {
    int64_t year;
    unsigned month, day;
    int64_t msOfDay;
};

// Division is floored, so times before 1970 keep a non-negative msOfDay: ms=-1 gives days=-1 and
// rest=86399999, 1969-12-31 23:59:59.999.
Civil toCivil(int64_t ms) {
    int64_t days = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    Civil c{};
    civilFromDays(days, c.year, c.month, c.day);
    c.msOfDay = rest;
    return c;
}

int64_t fromCivil(const Civil& c) { return daysFromCivil(c.year, c.month, c.day) * kMsPerDay + c.msOfDay; }

// Reads one run of digits; false when there is none or it is absurdly long.
bool readNumber(std::string_view s, size_t& pos, int64_t& value, size_t maxDigits = 9) {
    const size_t start = pos;
    value = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        // Stops at the digit after maxDigits and fails the whole number: with maxDigits 2, "123"
        // is rejected, not read as 12.
        if (pos - start >= maxDigits) return false;
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

enum class Unit { Year, Month, Day, Hour, Minute, Second, Milli, None };

Unit unitFrom(std::string_view word) {
    std::string w;
    for (char c : word) w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    // Drops one trailing S, so "DAYS", "days" and "Day" all give Day; a lone "S" is kept and
    // matches nothing.
    if (w.size() > 1 && w.back() == 'S') w.pop_back();
    if (w == "YEAR") return Unit::Year;
    if (w == "MONTH") return Unit::Month;
    if (w == "DAY" || w == "DATE") return Unit::Day;
    if (w == "HOUR") return Unit::Hour;
    if (w == "MINUTE") return Unit::Minute;
    if (w == "SECOND") return Unit::Second;
    if (w == "MILLI" || w == "MILLISECOND") return Unit::Milli;
    return Unit::None;
}

// The span of dates the engine accepts: four-digit years, as the ISO texts it writes have. Every
// step of date math must stay inside it, so no later step can overflow either.
constexpr int64_t kMinYear = 0;
constexpr int64_t kMaxYear = 9999;

bool inRange(int64_t ms) {
    // Computed once: lo is 0000-01-01T00:00:00Z and hi is 9999-12-31T23:59:59.999Z.
    static const int64_t lo = daysFromCivil(kMinYear, 1, 1) * kMsPerDay;
    static const int64_t hi = daysFromCivil(kMaxYear + 1, 1, 1) * kMsPerDay - 1;
    return ms >= lo && ms <= hi;
}

int64_t msPerUnit(Unit unit) {
    // Year and Month give 0 because addUnits handles them on the calendar instead.
    switch (unit) {
    case Unit::Milli: return 1;
    case Unit::Second: return 1000;
    case Unit::Minute: return 60000;
    case Unit::Hour: return 3600000;
    case Unit::Day: return kMsPerDay;
    default: return 0;
    }
}

// False when the result would overflow or leave the accepted span.
bool addUnits(int64_t& ms, Unit unit, int64_t n) {
    // Months are counted from year 0 and the day is clamped to the new month: 2024-01-31 plus one
    // MONTH gives months=24289, y=2024, month 2 and day min(31, 29), so 2024-02-29.
    if (unit == Unit::Month || unit == Unit::Year) {
        Civil c = toCivil(ms);
        int64_t delta = n, months = 0;
        if (unit == Unit::Year && __builtin_mul_overflow(n, int64_t{12}, &delta)) return false;
        if (__builtin_add_overflow(c.year * 12 + (c.month - 1), delta, &months)) return false;
        // Floored division keeps month in 1 to 12 for a negative count: months=-1 gives y=-1 and
        // month 12.
        const int64_t y = months >= 0 ? months / 12 : (months - 11) / 12;
        if (y < kMinYear || y > kMaxYear) return false;
        c.year = y;
        c.month = static_cast<unsigned>(months - y * 12 + 1);
        c.day = std::min(c.day, daysInMonth(c.year, c.month));
        ms = fromCivil(c);
        return inRange(ms);
    }
    int64_t delta = 0, sum = 0;
    // Both the product and the sum are checked before the range, so a count of up to 12 digits
    // cannot wrap.
    if (unit == Unit::None || __builtin_mul_overflow(n, msPerUnit(unit), &delta) ||
        __builtin_add_overflow(ms, delta, &sum) || !inRange(sum)) {
        return false;
    }
    ms = sum;
    return true;
}

int64_t roundDown(int64_t ms, Unit unit) {
    // msOfDay is never negative, so the remainder truncates toward the earlier time: 13:45:12.345
    // rounded by HOUR gives 13:00:00.000.
    Civil c = toCivil(ms);
    switch (unit) {
    case Unit::Year: c.month = 1; c.day = 1; c.msOfDay = 0; break;
    case Unit::Month: c.day = 1; c.msOfDay = 0; break;
    case Unit::Day: c.msOfDay = 0; break;
    case Unit::Hour: c.msOfDay -= c.msOfDay % 3600000; break;
    case Unit::Minute: c.msOfDay -= c.msOfDay % 60000; break;
    case Unit::Second: c.msOfDay -= c.msOfDay % 1000; break;
    case Unit::Milli:
    case Unit::None: break;
    }
    return fromCivil(c);
}

// Parses the ISO part at the start of `s`; `pos` is left after it.
bool parseIsoPrefix(std::string_view s, size_t& pos, int64_t& ms) {
    int64_t y, mo, d, h, mi, sec;
    // Each part may be shorter than its usual width ("2024-5-7T1:2:3Z" parses); the year may have
    // up to five digits.
    if (!readNumber(s, pos, y, 5) || !expect(s, pos, '-') || !readNumber(s, pos, mo, 2) ||
        !expect(s, pos, '-') || !readNumber(s, pos, d, 2) || !expect(s, pos, 'T') ||
        !readNumber(s, pos, h, 2) || !expect(s, pos, ':') || !readNumber(s, pos, mi, 2) ||
        !expect(s, pos, ':') || !readNumber(s, pos, sec, 2)) {
        return false;
    }
    int64_t frac = 0;
    if (expect(s, pos, '.')) {
        // Digits weigh 100, 10, 1 and then 0, so ".5" adds 500 ms and ".123456" adds 123.
        int64_t scale = 100;
        const size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            frac += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return false;
    }
    if (!expect(s, pos, 'Z')) return false;
    // The month is checked before daysInMonth uses it as an index; a second of 60 is allowed and
    // rolls into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(mo)) || h > 23 ||
        mi > 59 || sec > 60) {
        return false;
    }
    ms = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kMsPerDay +
         ((h * 60 + mi) * 60 + sec) * 1000 + frac;
    return true;
}

}  // namespace

bool parseIsoDate(std::string_view text, int64_t& epochMs) {
    size_t pos = 0;
    // The whole text must be the timestamp; nothing may follow the Z.
    return parseIsoPrefix(text, pos, epochMs) && pos == text.size();
}

bool evalDateMath(std::string_view text, int64_t nowMs, int64_t& epochMs) {
    size_t pos = 0;
    int64_t ms = 0;
    // "NOW" is matched in upper case only.
    if (text.substr(0, 3) == "NOW") {
        ms = nowMs;
        pos = 3;
    } else if (!parseIsoPrefix(text, pos, ms)) {
        return false;
    }
    // The start is checked here so that every later step begins inside the span addUnits keeps.
    if (!inRange(ms)) return false;
    while (pos < text.size()) {
        const char op = text[pos++];
        if (op != '+' && op != '-' && op != '/') return false;
        int64_t n = 1;
        // A '/' takes no count and only rounds down; '+' and '-' need one of up to 12 digits.
        if (op != '/' && !readNumber(text, pos, n, 12)) return false;
        const size_t start = pos;
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
        const Unit unit = unitFrom(text.substr(start, pos - start));
        if (unit == Unit::None) return false;
        if (op == '/') {
            ms = roundDown(ms, unit);
        } else if (!addUnits(ms, unit, op == '+' ? n : -n)) {
            return false;
        }
    }
    epochMs = ms;
    return true;
}

// Fractions are written only when non-zero: 0 gives "1970-01-01T00:00:00Z" and 1500 gives
// "1970-01-01T00:00:01.500Z", both read back by parseIsoDate.
std::string formatIsoDate(int64_t epochMs) {
    const Civil c = toCivil(epochMs);
    const int64_t secs = c.msOfDay / 1000;
    const int64_t millis = c.msOfDay % 1000;
    char buf[64];
    if (millis != 0) {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                      static_cast<long long>(c.year), c.month, c.day,
                      static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60), static_cast<long long>(millis));
    } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                      static_cast<long long>(c.year), c.month, c.day,
                      static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60));
    }
    return buf;
}

int64_t nowEpochMs() {
    using namespace std::chrono;
    // Wall-clock time, which can move backwards if the system clock is reset.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}
