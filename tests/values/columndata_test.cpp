/*
 * Tests the value cells that a column builds from the text of a log line: integer, float, date,
 * time, string, list and entity cells, the free number conversion functions, and
 * ColumnDataGenerator, which picks a cell class from a Column message. Each test builds cells from
 * a format, a text and options, reads the parsed value back, and then compares cells through the
 * ColumnData base, where the operand's flags (expression, case, whole word, inclusive) steer the
 * comparison. Several tests take their expected values from a boost expression or from LMTime
 * itself, not from fixed answers, so the shortcuts in the cells must agree with the slow path for
 * any text.
 */
#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/messages/catalogue/TemplateMessages.h"
#include "values/LMColumnData.h"

using namespace LogMonitoring;

namespace {

// Serialises an IntegersList message to its XML text, which list cells take as the text of an
// operand; the vector is taken by value so it can be moved into the message.
std::string serialisedList(std::vector<uint32_t> values) {
    IntegersList l;
    l.set_values(std::move(values));
    std::string xml;
    l.serialize(xml);
    return xml;
}

}

// Worked values: "abc" has no prefix and is still read as hex, 10*256 + 11*16 + 12 = 2748; "-0x1F"
// keeps its sign, giving -31; the "b" of atob is optional, so "0010" is 2; commas are dropped
// wherever they stand, so "-1,2,3" gives -123. Null and empty input give 0 for each function.
TEST(NumberConversion, FunctionsFollowTheirDigitRules) {
    EXPECT_EQ(atoh(nullptr), 0);
    EXPECT_EQ(atoh(""), 0);
    EXPECT_EQ(atoh("-0x1F"), -31);
    EXPECT_EQ(atoh("+0XfF"), 255);
    EXPECT_EQ(atoh("abc"), 2748);
    EXPECT_EQ(atoh("0"), 0);
    EXPECT_EQ(atoh("0x"), 0);
    EXPECT_EQ(atoh("FFFFFFFF"), -1); // 32-bit arithmetic
    EXPECT_EQ(atob(nullptr), 0);
    EXPECT_EQ(atob(""), 0);
    EXPECT_EQ(atob("b101"), 5);
    EXPECT_EQ(atob("B1111"), 15);
    EXPECT_EQ(atob("0010"), 2);
    EXPECT_EQ(atoiWithThousandSeparator(nullptr), 0);
    EXPECT_EQ(atoiWithThousandSeparator("1,234,567"), 1234567);
    EXPECT_EQ(atoiWithThousandSeparator("-1,2,3"), -123);
    EXPECT_DOUBLE_EQ(atofWithThousandSeparator(nullptr), 0);
    EXPECT_DOUBLE_EQ(atofWithThousandSeparator("1,234.50"), 1234.5);
}

// Plain decimal numbers are found without the regular expression; what they give must be what the
// expression finds, for any text.
TEST(IntColumnData, PlainNumbersGiveWhatTheirExpressionFinds) {
    // Reference rule: the leftmost run of an optional sign and digits anywhere in the text, read
    // by atoi, and 0 when there is none. For "+-5" the search fails at the "+" and then matches
    // "-5", giving -5; "x+12y34" gives 12 and "5-" gives 5.
    const boost::regex signedNumber("[+-]?[0-9]+", boost::regex::perl);
    auto expected = [&](const std::string& text) {
        boost::smatch m;
        return boost::regex_search(text, m, signedNumber) ? std::atoi(m[0].str().c_str()) : 0;
    };
    // Hand-picked edge texts: signs without digits, doubled signs, a sign after the digits, a
    // leading space and the largest int.
    std::vector<std::string> texts = {"",   "+",     "-",   "+-5", "-+5", "--5",  "a-5b", "5-",  "x+12y34",
                                      "+0", "-007x", "1+2", " 42", "-",   "12-3", "+ 4",  "-a7", "2147483647"};
    // Beyond int and beyond long: atoi narrows what strtol held at the limits of long.
    for (const char* big : {"2147483648", "-2147483648", "-2147483649", "4294967296", "+4294967297",
                            "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                            "-9223372036854775809", "x99999999999999999999y", "-000000000000000000000012"})
        texts.push_back(big);
    // A fixed seed makes the 2000 random texts the same on every run, so a failing text can be
    // reproduced from its message.
    std::mt19937 random(7);
    const std::string alphabet = "+-0123456789 a,";
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 7; the spaces are only placeholders, each overwritten by a
        // character drawn from the alphabet, which mixes signs, digits, a space, a letter and a
        // comma.
        std::string text(random() % 8, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }
    // Decimal and EpochSeconds cells must both follow the reference; thousand separators are off,
    // so a comma ends a number like any other non-digit.
    for (const std::string& text : texts) {
        EXPECT_EQ(IntColumnData(Decimal, text, false).getValue(), expected(text)) << "'" << text << "'";
        EXPECT_EQ(IntColumnData(EpochSeconds, text, false).getValue(), expected(text)) << "'" << text << "'";
    }
}

// Neighbouring cells mostly repeat a date or time; a cell must still get its own value when they
// alternate, and a text that does not match its format none.
TEST(DateTimeColumnData, RepeatedAndAlternatingTextsKeepTheirOwnValues) {
    // A failing text sits between matching ones, so a cell that kept its neighbour's value would
    // show year 2020 or 2021 instead of 0.
    const char* dates[] = {"01-02-2020", "01-02-2020", "03-04-2021", "not a date", "01-02-2020", "03-04-2021"};
    for (const char* text : dates) {
        DateColumnData cell(DayMonthYearDash, text, nullptr);
        const LMDate& v = cell.getValue();
        if (std::string(text) == "not a date") {
            EXPECT_EQ(v.getYear(), 0u);
        } else {
            // atoi stops at the first dash, so "03-04-2021" gives day 3, and text + 6 points at
            // the year, 2021.
            EXPECT_EQ(v.getDay(), static_cast<unsigned>(std::atoi(text))) << text;
            EXPECT_EQ(v.getYear(), static_cast<unsigned>(std::atoi(text + 6))) << text;
        }
    }
    // Same pattern for times: atoi("23:59:01") is 23 and text + 6 is "01", giving second 1.
    const char* times[] = {"10:20:30", "10:20:30", "23:59:01", "xx", "10:20:30"};
    for (const char* text : times) {
        TimeColumnData cell(HoursMinutesSeconds, text, nullptr);
        const LMTime& v = cell.getValue();
        if (std::string(text) == "xx") {
            EXPECT_EQ(v.getHour(), 0u);
            EXPECT_EQ(v.getSecond(), 0u);
        } else {
            EXPECT_EQ(v.getHour(), static_cast<unsigned>(std::atoi(text))) << text;
            EXPECT_EQ(v.getSecond(), static_cast<unsigned>(std::atoi(text + 6))) << text;
        }
    }
}

// A time cell of "HH:MM:SS" takes a shortcut for texts of two digits per field; whatever the text,
// its value must be the one the format's expression gives (no value when the text does not match
// it whole).
TEST(DateTimeColumnData, ClockTextsGetTheValueTheExpressionGives) {
    // One or two digits per field, hours starting 0-2 and minutes and seconds 0-5; regex_match
    // needs the whole text, so " 01:02:03", "01:02:03:04" and "123:45:67" all fail it.
    const boost::regex whole("([0-2]?[0-9]):([0-5]?[0-9]):([0-5]?[0-9])", boost::regex::perl);
    std::vector<std::string> texts = {"1:02:03", "01:2:03", "01:02:3", " 01:02:03", "01:02:03 ", "01-02-03",
                                      "0a:00:00", "01:02:03:04", "", "123:45:67", "01:02", "1:2:3"};
    // 5*3*4*2*3*2 = 720 two-digit texts, with first digits on both sides of each field's limit.
    // "39:00:00" fails the reference because "3" alone is taken as the hour and a ":" must follow;
    // "29:00:00" passes it, so the cell must give whatever LMTime gives for 29.
    for (char h1 : {'0', '1', '2', '3', '9'})
        for (char h2 : {'0', '5', '9'})
            for (char m1 : {'0', '5', '6', '9'})
                for (char m2 : {'0', '9'})
                    for (char s1 : {'0', '5', '6'})
                        for (char s2 : {'0', '9'}) texts.push_back({h1, h2, ':', m1, m2, ':', s1, s2});
    for (const std::string& text : texts) {
        // The expected value is LMTime parsed with "HH:MM:SS" when the whole text matches, and an
        // empty LMTime otherwise.
        const LMTime expected = boost::regex_match(text, whole) ? LMTime(text, "HH:MM:SS") : LMTime();
        TimeColumnData cell(HoursMinutesSeconds, text, nullptr);
        // Values are compared with ==, and on failure the fields are printed one by one.
        EXPECT_TRUE(cell.getValue() == expected) << "[" << text << "] gave " << cell.getValue().getHour() << ":"
                                                 << cell.getValue().getMinute() << ":" << cell.getValue().getSecond();
    }
}

TEST(IntColumnData, ValuesRecognisedInTheText) {
    struct Case {
        int format;
        std::string text;
        bool thousands;
        int32_t value;
    };
    // Without separators the number ends at the first comma, so "abc 1,234 def" gives 1, with them
    // 1234. "value 110" as binary gives 6 from the first digit run. IdList and DayMonthDash give 0
    // as a value.
    const std::vector<Case> cases = {
        {Decimal, "abc 1,234 def", true, 1234},
        {Decimal, "abc 1,234 def", false, 1},
        {Decimal, "-42 items", false, -42},
        {Decimal, "no digits", false, 0},
        {Decimal, "", true, 0},
        {Hexadecimal, "-0x1F", false, -31},
        {Hexadecimal, "abc", false, 2748},
        {Binary, "b101", false, 5},
        {Binary, "value 110", false, 6},
        {EpochSeconds, "86400", false, 86400},
        {IdList, "123", false, 0}, // identifiers keep their text only
        {DayMonthDash, "12", false, 0},
    };
    // Besides the value, each case checks what the constructor leaves by default: the text
    // verbatim, data type Number for every format here, not an expression, case-sensitive,
    // inclusive, not whole-word, match positions 0 and an empty column name.
    for (const auto& c : cases) {
        IntColumnData v(static_cast<TypeFormat>(c.format), c.text, c.thousands);
        EXPECT_EQ(v.getValue(), c.value) << c.format << " '" << c.text << "'";
        EXPECT_EQ(v.getDataAsString(), c.text);
        EXPECT_EQ(v.getDataType(), Number);
        EXPECT_EQ(v.getTypeFormat(), c.format);
        EXPECT_EQ(v.isUseThousandSeparatorSet(), c.thousands);
        EXPECT_FALSE(v.isRegEx());
        EXPECT_TRUE(v.isCaseSensitive());
        EXPECT_TRUE(v.isInclusive());
        EXPECT_FALSE(v.isMatchWholeWord());
        EXPECT_EQ(v.positionMatchedFrom(), 0u);
        EXPECT_EQ(v.positionMatchedTo(), 0u);
        EXPECT_EQ(v.getColumnName(), "");
    }
}

TEST(FloatColumnData, ValuesRecognisedInTheText) {
    struct Case {
        int format;
        std::string text;
        int places;
        bool thousands;
        double value;
    };
    // The places count decides the fraction: "3.75" with 0 places gives 3.0, and "7" with 2 places
    // finds no match and gives 0, while "1600000000" with 0 places keeps its whole value.
    const std::vector<Case> cases = {
        {FloatingPoint, "3.75", 0, false, 3.0},
        {FloatingPoint, "1,234.50", 2, true, 1234.5},
        {FloatingPoint, "12.34", 2, false, 12.34},
        // The "." of the expression is any character: the leftmost match is " 12".
        {FloatingPoint, "took 12.34s", 2, false, 12.0},
        {FloatingPoint, "-0.125", 3, false, -0.125},
        {FloatingPoint, "7", 2, false, 0},
        {EpochSecondsFraction, "1600000000.250", 3, false, 1600000000.25},
        {EpochSecondsFraction, "1600000000", 0, false, 1600000000.0},
        {FloatingPoint, "", 2, false, 0},
    };
    for (const auto& c : cases) {
        FloatColumnData v(static_cast<TypeFormat>(c.format), c.text, c.places, c.thousands);
        EXPECT_DOUBLE_EQ(v.getValue(), c.value) << "'" << c.text << "'";
        EXPECT_EQ(v.getDataType(), Number);
        EXPECT_EQ(v.getTypeFormat(), c.format);
    }
}

// Built with 17 places so the two texts keep their full precision.
TEST(FloatColumnData, EqualityUsesAnAbsoluteEpsilon) {
    auto f = [](const char* t) { return FloatColumnData(FloatingPoint, t, 17, false); };
    FloatColumnData a = f("0.30000000000000004"), b = f("0.30000000000000000");
    // The raw doubles differ by about 4e-17, yet == holds and < fails both ways; 1e-10 and 2e-10
    // stay apart, so the tolerance lies between those two sizes.
    ASSERT_NE(a.getValue(), b.getValue());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    FloatColumnData small = f("0.00000000010000000"), larger = f("0.00000000020000000");
    EXPECT_FALSE(small == larger);
    EXPECT_TRUE(small < larger);
    EXPECT_FALSE(larger < small);
    EXPECT_TRUE(larger > small);
}

// In each pair the class or the format differs. The expectations fix the derived operators: == and
// < are false, yet > and >= are true and <= is false, so > is not the swapped <, and a change to
// how they derive from == and < shows here.
TEST(ColumnData, TypeGateMakesMismatchedOperandsUnequalAndUnordered) {
    std::vector<std::pair<std::unique_ptr<ColumnData>, std::unique_ptr<ColumnData>>> pairs;
    // The pair vectors own the cells; each raw new is handed straight to a unique_ptr.
    pairs.emplace_back(new IntColumnData(Decimal, "10", false), new IntColumnData(Hexadecimal, "10", false));
    pairs.emplace_back(new IntColumnData(Decimal, "10", false), new StringColumnData(Decimal, "10"));
    pairs.emplace_back(new StringColumnData(FreeText, "abc"), new StringColumnData(SeparatorList, "abc"));
    pairs.emplace_back(new FloatColumnData(FloatingPoint, "1.50", 2, false),
                       new FloatColumnData(EpochSecondsFraction, "1.50", 2, false));
    pairs.emplace_back(new DateColumnData(DayMonthYearDash, "01-02-2020", nullptr),
                       new DateColumnData(DayMonthYearSlash, "01/02/2020", nullptr));
    pairs.emplace_back(new TimeColumnData(HoursMinutes, "10:20", nullptr),
                       new TimeColumnData(HoursMinutesSeconds, "10:20:00", nullptr));
    // Same value 7 on both sides, but IntegerList against IdList.
    pairs.emplace_back(new ListColumnData(IntegerList, "7"), new ListColumnData(IdList, serialisedList({7})));
    for (const auto& [l, r] : pairs) {
        // Labels every failure inside the loop with both texts.
        SCOPED_TRACE(l->getDataAsString() + " vs " + r->getDataAsString());
        EXPECT_FALSE(*l == *r);
        EXPECT_FALSE(*l < *r);
        EXPECT_FALSE(l->contains(*r));
        EXPECT_TRUE(*l != *r);
        EXPECT_TRUE(*l > *r);
        EXPECT_TRUE(*l >= *r);
        EXPECT_FALSE(*l <= *r);
    }
}

TEST(ColumnData, NumberDateAndTimeOrdering) {
    // i2 and i3 share a text and must be equal, so <= and >= both hold for them.
    IntColumnData i1(Decimal, "-5", false), i2(Decimal, "3", false), i3(Decimal, "3", false);
    EXPECT_TRUE(i1 < i2);
    EXPECT_TRUE(i2 == i3);
    EXPECT_TRUE(i2 >= i3);
    EXPECT_TRUE(i2 <= i3);
    EXPECT_TRUE(i2 > i1);

    DateColumnData d1(CustomPattern, "05-Jan-2020 08:00:00", "DD-MMM-YYYY HH:MM:SS");
    DateColumnData d2(CustomPattern, "05-Jan-2020 20:30:00", "DD-MMM-YYYY HH:MM:SS");
    DateColumnData d3(CustomPattern, "06-Jan-2020 00:00:00", "DD-MMM-YYYY HH:MM:SS");
    // The time of day is parsed into the date value even though equality ignores it.
    EXPECT_EQ(d2.getValue().getHour(), 20u);
    EXPECT_EQ(d2.getValue().getMinute(), 30u);
    EXPECT_TRUE(d1 == d2); // the time of day is not compared
    EXPECT_FALSE(d1 < d2);
    EXPECT_TRUE(d2 < d3);

    // "01:15 PM" becomes 13:15 and "12:15 AM" becomes 0:15, so t3 sorts before t1. t1 and t2 hold
    // the same time, but their formats differ, so they are unequal.
    TimeColumnData t1(HoursMinutesAmPm, "01:15 PM", nullptr), t2(HoursMinutes, "13:15", nullptr);
    TimeColumnData t3(HoursMinutesAmPm, "12:15 AM", nullptr);
    EXPECT_EQ(t1.getValue(), LMTime(13, 15, 0, 0));
    EXPECT_EQ(t3.getValue(), LMTime(0, 15, 0, 0));
    EXPECT_TRUE(t3 < t1);
    EXPECT_FALSE(t1 == t2); // same time, different format
}

TEST(DateTimeColumnData, WholeTextMustMatchTheFormat) {
    struct Case {
        int format;
        std::string text;
        const char* custom;
        uint32_t day, month, year;
    };
    // Month names may be short or full. A two-digit year stays 20, not 2020, and a format without
    // a year leaves it 0. "Feb  7" has two spaces before a one-digit day. CustomPattern gives
    // nothing when its pattern is null or empty.
    const std::vector<Case> cases = {
        {DayMonthNameYear, "05-Jan-2020", nullptr, 5, 1, 2020},
        {DayMonthNameYear, "05-January-2020", nullptr, 5, 1, 2020},
        {DayMonthNameYear, "05-Jan-2020 trailing", nullptr, 0, 0, 0},
        {DayMonthNameYear, "05-jan-2020", nullptr, 0, 0, 0}, // the month names are case-sensitive here
        {MonthDayShortYearSlash, "12/31/20", nullptr, 31, 12, 20},
        {DayMonthDash, "31-12", nullptr, 31, 12, 0},
        {MonthNameDay, "Feb  7", nullptr, 7, 2, 0},
        {CustomPattern, "2021.03.04", "YYYY.MM.DD", 4, 3, 2021},
        {CustomPattern, "2021.03.04", nullptr, 0, 0, 0},
        {CustomPattern, "2021.03.04", "", 0, 0, 0},
        {DayMonthYearDash, "", nullptr, 0, 0, 0},
    };
    // Date cells of every format here report data type Date and keep their text verbatim.
    for (const auto& c : cases) {
        DateColumnData v(static_cast<TypeFormat>(c.format), c.text, c.custom);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(v.getValue().getDay(), c.day);
        EXPECT_EQ(v.getValue().getMonth(), c.month);
        EXPECT_EQ(v.getValue().getYear(), c.year);
        EXPECT_EQ(v.getDataType(), Date);
        EXPECT_EQ(v.getDataAsString(), c.text);
    }
    // Trailing text fails time formats too, and "NNN" in a custom time pattern reads milliseconds,
    // 250 here.
    TimeColumnData trailing(HoursMinutesSeconds, "10:20:30 extra", nullptr);
    EXPECT_EQ(trailing.getValue(), LMTime());
    TimeColumnData custom(CustomPattern, "10:20:30.250", "HH:MM:SS.NNN");
    EXPECT_EQ(custom.getValue(), LMTime(10, 20, 30, 250));
}

TEST(StringColumnData, EqualityMatchesTheWholeTextByTheOperandsFlags) {
    struct Case {
        std::string text, operand;
        bool regex, caseSensitive, equal;
    };
    // Only the operand's flags are set here. Without the expression flag the operand is a literal
    // compared with the whole text, with or without case; with it, the expression must cover the
    // whole text, so "err.* [0-9]+" matches "Error 42" only when case is ignored.
    const std::vector<Case> cases = {
        {"Error", "error", false, false, true},
        {"Error", "error", false, true, false},
        {"Error", "Error", false, true, true},
        {"Error 42", "error", false, false, false}, // whole text only
        {"Error 42", "err.* [0-9]+", true, false, true},
        {"Error 42", "err.* [0-9]+", true, true, false},
        {"a.c", "a.c", false, true, true},
        {"abc", "a.c", false, true, false}, // literal: "." is a dot
        {"abc", "a.c", true, true, true},
    };
    for (const auto& c : cases) {
        StringColumnData v(FreeText, c.text), op(FreeText, c.operand);
        op.setRegEx(c.regex);
        op.setCaseSensitive(c.caseSensitive);
        SCOPED_TRACE(c.text + " == " + c.operand);
        EXPECT_EQ(v == op, c.equal);
        EXPECT_EQ(v != op, !c.equal);
        EXPECT_EQ(v.positionMatchedFrom(), 0u);
        // After equality the span runs from 0 to the last index when equal ("Error" gives 4) and
        // to the text's size when not ("Error 42" gives 8).
        EXPECT_EQ(v.positionMatchedTo(), c.equal ? c.text.size() - 1 : c.text.size());
    }
    // Ordering is byte-wise and case-sensitive whatever the flags say.
    StringColumnData upper(FreeText, "B"), lower(FreeText, "a");
    // "B" (0x42) still sorts before "a" (0x61) although the right operand is set case-insensitive.
    lower.setCaseSensitive(false);
    EXPECT_TRUE(upper < lower);
    EXPECT_FALSE(lower < upper);
}

TEST(StringColumnData, ContainmentReportsTheMatchedSpan) {
    struct Case {
        std::string operand;
        bool regex, caseSensitive, wholeWord, contained;
        size_t from, to;
    };
    const std::string text = "Error: disk full";
    // Spans are inclusive indices into "Error: disk full", where "disk" takes 7 to 10 and "full"
    // 12 to 15; without a match they are 0 and the size, 16. "dis" fails as a whole word because
    // "k" follows it. The alternation matches "disk" first, at 7.
    const std::vector<Case> cases = {
        {"DISK", false, false, false, true, 7, 10},
        {"DISK", false, true, false, false, 0, 16},
        {"dis", false, false, false, true, 7, 9},
        {"dis", false, false, true, false, 0, 16},
        {"disk", false, false, true, true, 7, 10},
        {"d.sk|full", false, false, true, true, 7, 10}, // a whole-word operand is an expression
        {"d.sk", true, false, false, true, 7, 10},
        {"d.sk", false, false, false, false, 0, 16},
        {"f[aeiou]ll$", true, true, false, true, 12, 15},
    };
    // doesNotContain must be the plain negation of contains for string cells.
    for (const auto& c : cases) {
        StringColumnData v(FreeText, text), op(FreeText, c.operand);
        op.setRegEx(c.regex);
        op.setCaseSensitive(c.caseSensitive);
        op.setMatchWholeWord(c.wholeWord);
        SCOPED_TRACE(c.operand);
        EXPECT_EQ(v.contains(op), c.contained);
        EXPECT_EQ(v.positionMatchedFrom(), c.from);
        EXPECT_EQ(v.positionMatchedTo(), c.to);
        EXPECT_EQ(v.doesNotContain(op), !c.contained);
    }
}

TEST(StringColumnData, MalformedExpressionOperandComparesFalseAndIsReported) {
    StringColumnData v(FreeText, "a(b"), op(FreeText, "a(b");
    op.setRegEx(true);
    // Capture starts before both comparisons, so the message of either one lands in out; only its
    // start is checked.
    testing::internal::CaptureStdout();
    bool equal = v == op;
    bool contained = v.contains(op);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(equal);
    EXPECT_FALSE(contained);
    EXPECT_EQ(out.rfind("Error in regex creation ", 0), 0u) << out;
    // Read as a literal the same text is fine.
    op.setRegEx(false);
    EXPECT_TRUE(v == op);
    EXPECT_TRUE(v.contains(op));
}

TEST(ColumnData, NumbersCompareAsTextWithAnExpressionOperand) {
    // Without the expression flag the operand's text is read as a number, its first digit run 12,
    // and compared by value.
    IntColumnData v(Decimal, "1234", false), op(Decimal, "12[0-9]+", false);
    EXPECT_FALSE(v == op); // by value, 1234 against 12
    op.setRegEx(true);
    // With it, the cell's text "1234" is matched as text, and the span ends at its last index, 3,
    // as for strings.
    EXPECT_TRUE(v == op);
    EXPECT_EQ(v.positionMatchedTo(), 3u);
    // The literal is the expression 1\.5., which matches the whole text "1.50".
    FloatColumnData f(FloatingPoint, "1.50", 2, false), fop(FloatingPoint, "1\\.5.", 2, false);
    fop.setRegEx(true);
    EXPECT_TRUE(f == fop);
}

TEST(ListColumnData, IntegerTestedAgainstTheOperandsList) {
    // Operands carry a serialised list as their text; the left cell's text is a single integer.
    auto op = [](std::vector<uint32_t> values, int format = IntegerList) {
        return ListColumnData(static_cast<TypeFormat>(format), serialisedList(std::move(values)));
    };
    ListColumnData seven(IntegerList, "7");
    // == and contains hold when 7 is among the operand's values.
    EXPECT_TRUE(seven == op({3, 7}));
    EXPECT_TRUE(seven.contains(op({3, 7})));
    EXPECT_FALSE(seven.doesNotContain(op({3, 7})));
    EXPECT_FALSE(seven == op({3, 8}));
    EXPECT_TRUE(seven.doesNotContain(op({3, 8})));
    // < compares with the first element only: 7 < 9 holds, while 7 < 1 fails though 9 follows.
    EXPECT_TRUE(seven < op({9, 1}));  // only the first element counts
    EXPECT_FALSE(seven < op({1, 9}));
    // An empty list and a text that is not a serialised list both compare false.
    EXPECT_FALSE(seven == op({}));
    EXPECT_FALSE(seven < op({}));
    EXPECT_FALSE(seven == ListColumnData(IntegerList, "not a list"));
    ListColumnData id(IdList, "42");
    EXPECT_TRUE(id == op({42}, IdList));

    // Any other format compares false with everything, itself included.
    ListColumnData other(FreeText, "7");
    EXPECT_FALSE(other == op({7}, FreeText));
    EXPECT_FALSE(other < op({9}, FreeText));
    EXPECT_FALSE(other.contains(op({7}, FreeText)));
}

// An entity cell is unequal to everything, itself and an equal text included, and greater than any
// of them.
TEST(EntityColumnData, NeverEqualAndAlwaysGreater) {
    EntityColumnData e(FreeText, "server1"), same(FreeText, "server1");
    StringColumnData s(FreeText, "server1");
    EXPECT_FALSE(e == same);
    EXPECT_FALSE(e < same);
    EXPECT_TRUE(e > same);
    EXPECT_TRUE(e > s);
    EXPECT_FALSE(e.contains(same)); // non-const: equality
    const EntityColumnData& ce = e;
    EXPECT_FALSE(ce.contains(same)); // const: the base's
    // doesNotContain is false as well, so for entities it is not the negation of contains.
    EXPECT_FALSE(e.doesNotContain(same));
}

// Both ends take the high operand's inclusive flag: with high inclusive, 10 and 20 are inside
// though low is not, and with high exclusive both ends fall out though low is inclusive.
TEST(ColumnData, BetweenTakesInclusionFromTheHighOperand) {
    IntColumnData low(Decimal, "10", false), high(Decimal, "20", false);
    struct Case {
        const char* value;
        bool lowInclusive, highInclusive, inside;
    };
    const std::vector<Case> cases = {
        {"10", false, true, true},  {"20", false, true, true},  {"15", false, true, true},
        {"10", true, false, false}, {"20", true, false, false}, {"15", true, false, true},
        {"9", true, true, false},   {"21", true, true, false},
    };
    for (const auto& c : cases) {
        // Both operands are reset on every case, so no flag carries over from the previous one.
        low.setInclusive(c.lowInclusive);
        high.setInclusive(c.highInclusive);
        EXPECT_EQ(IntColumnData(Decimal, c.value, false).between(low, high), c.inside)
            << c.value << " low " << c.lowInclusive << " high " << c.highInclusive;
    }
}

// Flags are set after construction, so the clone must copy them along with the text, data type and
// format, not rebuild them from the constructor's defaults.
TEST(ColumnData, CloneCarriesTextTypesFlagsAndValue) {
    std::vector<std::unique_ptr<ColumnData>> values;
    values.emplace_back(new IntColumnData(Hexadecimal, "0x10", true));
    values.emplace_back(new FloatColumnData(FloatingPoint, "2.50", 2, true));
    values.emplace_back(new DateColumnData(DayMonthNameYear, "05-Jan-2020", nullptr));
    values.emplace_back(new TimeColumnData(HoursMinutes, "10:20", nullptr));
    values.emplace_back(new StringColumnData(FreeText, "text"));
    values.emplace_back(new ListColumnData(IntegerList, "7"));
    values.emplace_back(new EntityColumnData(FreeText, "entity"));
    for (const auto& v : values) {
        v->setRegEx(true);
        v->setCaseSensitive(false);
        v->setInclusive(false);
        v->setMatchWholeWord(true);
        // clone returns a new cell that the caller owns, held here in a unique_ptr.
        std::unique_ptr<ColumnData> c(v->clone());
        EXPECT_EQ(typeid(*c), typeid(*v));
        EXPECT_EQ(c->getDataAsString(), v->getDataAsString());
        EXPECT_EQ(c->getDataType(), v->getDataType());
        EXPECT_EQ(c->getTypeFormat(), v->getTypeFormat());
        EXPECT_TRUE(c->isRegEx());
        EXPECT_FALSE(c->isCaseSensitive());
        EXPECT_FALSE(c->isInclusive());
        EXPECT_TRUE(c->isMatchWholeWord());
    }
    // "0x10" gives 16, and the float clone keeps its thousand-separator flag and value 2.5.
    EXPECT_EQ(dynamic_cast<IntColumnData&>(*std::unique_ptr<ColumnData>(values[0]->clone())).getValue(), 16);
    auto f = std::unique_ptr<ColumnData>(values[1]->clone());
    EXPECT_DOUBLE_EQ(dynamic_cast<FloatColumnData&>(*f).getValue(), 2.5);
    EXPECT_TRUE(dynamic_cast<FloatColumnData&>(*f).isUseThousandSeparatorSet());
    auto d = std::unique_ptr<ColumnData>(values[2]->clone());
    EXPECT_EQ(dynamic_cast<DateColumnData&>(*d).getValue(), LMDate(5, 1, 2020));
    auto t = std::unique_ptr<ColumnData>(values[3]->clone());
    EXPECT_EQ(dynamic_cast<TimeColumnData&>(*t).getValue(), LMTime(10, 20, 0, 0));
}

TEST(ColumnDataGenerator, MakesTheClassOfTheColumnsTypeAndFormat) {
    struct Case {
        int64_t dataType, format;
        const char* text;
        std::string cls; // empty: no value
        int storedType;
    };
    // Epoch formats of Date and Time columns, and Timestamp columns, become integer or float cells
    // stored as Number. Data types 4, 7, 9 and -1 give no cell.
    const std::vector<Case> cases = {
        {Number, Decimal, "1,234", "IntColumnData", Number},
        {Number, Hexadecimal, "ff", "IntColumnData", Number},
        {Number, IdList, "77", "IntColumnData", Number},
        {Number, FloatingPoint, "1,234.56", "FloatColumnData", Number},
        {String, FreeText, "x", "StringColumnData", String},
        {Date, EpochSeconds, "86400", "IntColumnData", Number},
        {Date, EpochSecondsFraction, "86400.500", "FloatColumnData", Number},
        {Date, DayMonthYearDash, "01-02-2020", "DateColumnData", Date},
        {Time, EpochSeconds, "60", "IntColumnData", Number},
        {Time, EpochSecondsFraction, "60.500", "FloatColumnData", Number},
        {Time, HoursMinutes, "10:20", "TimeColumnData", Time},
        {List, IntegerList, "7", "ListColumnData", List},
        {Entity, FreeText, "e", "EntityColumnData", Entity},
        {Timestamp, FloatingPoint, "1600000000.500", "FloatColumnData", Number},
        {Timestamp, Decimal, "1600000000", "IntColumnData", Number},
        {4, Decimal, "1", "", 0},
        {7, Decimal, "1", "", 0},
        {9, Decimal, "1", "", 0},
        {-1, Decimal, "1", "", 0},
    };
    // Every column here has separators on and 3 places; the text must come out of the cell
    // unchanged.
    for (const auto& c : cases) {
        Column col;
        col.set_dataType(c.dataType);
        col.set_typeFormat(c.format);
        col.set_useThousandSeparator(1);
        col.set_decimalPlaces(3);
        std::unique_ptr<ColumnData> v(ColumnDataGenerator(col, c.text));
        SCOPED_TRACE(testing::Message() << c.dataType << "/" << c.format);
        if (c.cls.empty()) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        // The class is found by searching the typeid name, which holds the class name.
        EXPECT_NE(std::string(typeid(*v).name()).find(c.cls), std::string::npos) << typeid(*v).name();
        EXPECT_EQ(v->getDataType(), c.storedType);
        EXPECT_EQ(v->getTypeFormat(), c.format);
        EXPECT_EQ(v->getDataAsString(), c.text);
    }
}

TEST(ColumnDataGenerator, ReadsSeparatorPlacesAndCustomFormatFromTheColumn) {
    Column col;
    col.set_dataType(Number);
    col.set_typeFormat(Decimal);
    std::unique_ptr<ColumnData> plain(ColumnDataGenerator(col, "1,234"));
    EXPECT_EQ(dynamic_cast<IntColumnData&>(*plain).getValue(), 1); // flag absent: no separators
    // Any nonzero value turns separators on; 5 behaves as 1.
    col.set_useThousandSeparator(5);
    std::unique_ptr<ColumnData> sep(ColumnDataGenerator(col, "1,234"));
    EXPECT_EQ(dynamic_cast<IntColumnData&>(*sep).getValue(), 1234);
    EXPECT_TRUE(dynamic_cast<IntColumnData&>(*sep).isUseThousandSeparatorSet());

    col.set_typeFormat(FloatingPoint);
    // With no places set the fraction is dropped, as with 0 places above: 3.75 gives 3.0.
    std::unique_ptr<ColumnData> noPlaces(ColumnDataGenerator(col, "3.75"));
    EXPECT_DOUBLE_EQ(dynamic_cast<FloatColumnData&>(*noPlaces).getValue(), 3.0);
    col.set_decimalPlaces(2);
    std::unique_ptr<ColumnData> places(ColumnDataGenerator(col, "1,234.50"));
    EXPECT_DOUBLE_EQ(dynamic_cast<FloatColumnData&>(*places).getValue(), 1234.5);

    // Timestamps never use thousand separators.
    col.set_dataType(Timestamp);
    col.set_typeFormat(Decimal);
    // The Timestamp column still has the separator flag set, yet "1,234" gives 1.
    std::unique_ptr<ColumnData> ts(ColumnDataGenerator(col, "1,234"));
    EXPECT_EQ(dynamic_cast<IntColumnData&>(*ts).getValue(), 1);

    Column date;
    date.set_dataType(Date);
    date.set_typeFormat(CustomPattern);
    date.set_customFormat("YYYY-MM-DD HH:MM:SS");
    // The custom format is read from the column, and the date value carries the time fields of the
    // pattern.
    std::unique_ptr<ColumnData> d(ColumnDataGenerator(date, "2020-01-05 10:20:30"));
    const LMDate& value = dynamic_cast<DateColumnData&>(*d).getValue();
    EXPECT_EQ(value.getYear(), 2020u);
    EXPECT_EQ(value.getDay(), 5u);
    EXPECT_EQ(value.getHour(), 10u);
    EXPECT_EQ(value.getSecond(), 30u);
}

// A thread keeps what it prepared for each date and time format; cells of different formats, and
// of custom patterns that differ only in their text, must never borrow another's.
TEST(DateTimeColumnData, AlternatingFormatsKeepTheirOwnParsers) {
    // Renders year, month, day, hour and minute so that a wrong field shows in the message.
    auto date = [](TypeFormat f, const std::string& text, const char* custom) {
        const LMDate d = DateColumnData(f, text, custom).getValue();
        return std::to_string(d.getYear()) + "-" + std::to_string(d.getMonth()) + "-" + std::to_string(d.getDay()) +
               " " + std::to_string(d.getHour()) + ":" + std::to_string(d.getMinute());
    };
    auto time = [](TypeFormat f, const std::string& text) {
        const LMTime t = TimeColumnData(f, text, nullptr).getValue();
        return std::to_string(t.getHour()) + ":" + std::to_string(t.getMinute());
    };
    // Three rounds make each format follow a different one more than once, so a parser reused
    // across formats would show in a later round.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ("2020-2-1 0:0", date(DayMonthYearDash, "01-02-2020", nullptr));
        // The same text under two custom patterns that differ only in field order must give
        // swapped month and day.
        EXPECT_EQ("2020-1-2 0:0", date(CustomPattern, "01-02-2020", "MM-DD-YYYY"));
        EXPECT_EQ("2020-2-1 0:0", date(CustomPattern, "01-02-2020", "DD-MM-YYYY"));
        EXPECT_EQ("2020-1-5 0:0", date(DayMonthNameYear, "05-Jan-2020", nullptr));
        // An empty text and a text that does not match must give the same value.
        EXPECT_EQ(date(DayMonthYearDash, "", nullptr), date(DayMonthYearDash, "not a date", nullptr));
        EXPECT_EQ("2021-3-7 14:5", date(CustomPattern, "07-Mar-2021 14:05:09", "DD-MMM-YYYY HH:MM:SS"));
        EXPECT_EQ("10:20", time(HoursMinutes, "10:20"));
        EXPECT_EQ("22:20", time(HoursMinutesSecondsAmPm, "10:20:00 PM"));
        EXPECT_EQ("10:20", time(HoursMinutesSeconds, "10:20:00"));
    }
}
