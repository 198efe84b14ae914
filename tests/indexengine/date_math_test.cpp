/*
 * Tests the date helpers: parseIsoDate reads a UTC date with padded or unpadded parts and an
 * optional fraction into epoch milliseconds, and formatIsoDate writes it back zero-padded.
 * evalDateMath starts from NOW or a literal date, then applies signed unit offsets and /UNIT
 * rounding from left to right. The last test fixes the accepted span to years 0 through 9999 and
 * requires huge counts to fail rather than overflow.
 */
#include <gtest/gtest.h>

#include "DateMath.h"

using namespace lmindexd;

TEST(DateMath, ParsesPaddedAndUnpaddedDates) {
    int64_t ms = 0;
    // The fraction ".0" is accepted, and formatting leaves out a zero millisecond part.
    ASSERT_TRUE(parseIsoDate("2024-3-5T7:4:9.0Z", ms));
    EXPECT_EQ(formatIsoDate(ms), "2024-03-05T07:04:09Z");
    int64_t padded = 0;
    ASSERT_TRUE(parseIsoDate("2024-03-05T07:04:09Z", padded));
    EXPECT_EQ(ms, padded);
    ASSERT_TRUE(parseIsoDate("2024-3-5T7:4:9.7Z", ms));
    // The single fraction digit counts as tenths of a second, so ".7" adds 700 ms to the padded
    // value.
    EXPECT_EQ(ms, padded + 700);  // a fraction, as written
    ASSERT_TRUE(parseIsoDate("1970-1-1T0:0:0Z", ms));
    EXPECT_EQ(ms, 0);
    // In order, these are refused: month 13, February 29 in the non-leap 2023, a colon before the
    // fraction, no time part, no Z, text after the Z, and an empty string.
    for (const char* bad : {"2024-13-01T00:00:00Z", "2023-2-29T0:0:0Z", "2024-3-5T7:4:9:0Z", "2024-3-5",
                            "2024-3-5T7:4:9.0", "yesterday", "2024-3-5T7:4:9.0Zjunk", ""}) {
        EXPECT_FALSE(parseIsoDate(bad, ms)) << bad;
    }
}

TEST(DateMath, EvaluatesArithmeticAndRounding) {
    int64_t now = 0;
    ASSERT_TRUE(parseIsoDate("2024-03-31T10:20:30.456Z", now));
    const std::pair<const char*, const char*> cases[] = {
        {"NOW", "2024-03-31T10:20:30.456Z"},
        {"NOW-7DAY", "2024-03-24T10:20:30.456Z"},
        {"NOW-7DAYS", "2024-03-24T10:20:30.456Z"},
        {"NOW/DAY", "2024-03-31T00:00:00Z"},
        {"NOW/DAY+1HOUR", "2024-03-31T01:00:00Z"},
        {"NOW-1MONTH", "2024-02-29T10:20:30.456Z"},  // clamped to the month's last day
        {"NOW+1YEAR/MONTH", "2025-03-01T00:00:00Z"},
        {"NOW/YEAR", "2024-01-01T00:00:00Z"},
        {"NOW-90MINUTES/HOUR", "2024-03-31T08:00:00Z"},
        {"NOW+1SECOND/SECOND", "2024-03-31T10:20:31Z"},
        {"2021-1-1T0:0:0Z-1DAY", "2020-12-31T00:00:00Z"},
    };
    // Steps apply in written order. NOW/DAY+1HOUR rounds to midnight first and then adds the hour.
    // NOW+1YEAR/MONTH goes to 2025-03-31 and then rounds down to 2025-03-01. NOW-90MINUTES/HOUR
    // goes from 10:20:30 to 08:50:30 and then to 08:00.
    for (const auto& [expr, expected] : cases) {
        int64_t ms = 0;
        ASSERT_TRUE(evalDateMath(expr, now, ms)) << expr;
        EXPECT_EQ(formatIsoDate(ms), expected) << expr;
    }
    int64_t ms = 0;
    // Each of these is refused: a count with no unit, a unit with no count, an unknown unit, an
    // operator other than + or -, and an anchor other than NOW or a date.
    for (const char* bad : {"NOW-7", "NOW-DAY", "NOW+1FORTNIGHT", "NOW*2", "TODAY"}) {
        EXPECT_FALSE(evalDateMath(bad, now, ms)) << bad;
    }
}

TEST(DateMath, RefusesResultsOutsideFourDigitYears) {
    int64_t now = 0;
    ASSERT_TRUE(parseIsoDate("2024-03-31T10:20:30.456Z", now));
    // Overflowing arithmetic (undefined behaviour unchecked) and results past the year span.
    for (const char* bad : {"NOW-100000000001YEAR", "NOW+999999999999YEARS", "NOW+999999999999MONTHS",
                            "NOW+999999999999DAYS", "NOW-999999999999HOURS", "NOW+999999999999MINUTES",
                            "NOW+999999999999SECONDS", "NOW+7976YEARS", "NOW-2025YEARS", "NOW-800000DAYS",
                            "10000-1-1T0:0:0Z", "10000-1-1T0:0:0Z-1DAY", "9999-12-31T23:59:59Z+1SECOND",
                            "0-1-1T0:0:0Z-1MILLI", "NOW+9000YEARS-9000YEARS"}) {
        int64_t ms = 0;
        // NOW+9000YEARS-9000YEARS ends back in range but still fails, so each intermediate step
        // must stay within years 0 to 9999.
        EXPECT_FALSE(evalDateMath(bad, now, ms)) << bad << " gave " << formatIsoDate(ms);
    }
    // These just fit: 2024+7975 is 9999 and 2024-2024 is 0. The 999999999999 ms (about 11574 days)
    // lands in 1992, so a huge millisecond count is still accepted when its result is in range.
    const std::pair<const char*, const char*> edges[] = {
        {"NOW+7975YEARS/YEAR", "9999-01-01T00:00:00Z"},
        {"NOW-2024YEARS/YEAR", "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z+999MILLIS", "9999-12-31T23:59:59.999Z"},
        {"NOW-999999999999MILLIS/DAY", "1992-07-23T00:00:00Z"},
    };
    for (const auto& [expr, expected] : edges) {
        int64_t ms = 0;
        ASSERT_TRUE(evalDateMath(expr, now, ms)) << expr;
        EXPECT_EQ(formatIsoDate(ms), expected) << expr;
    }
}
