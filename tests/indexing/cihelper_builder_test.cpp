// The index documents built from records: field names, escaping, limits, the event time, the
// common fields and the content identifiers.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "IndexingTestHelpers.h"
#include "indexing/LMCIHelper.h"
#include "indexing/LMFieldDiscovery.h"
#include "platform/log/EvLMDebug.h"

using namespace LogMonitoring;
using namespace indextest;

namespace {

// Fixture for the builder tests. Each test gets a fresh helper for client id 42 and name
// "client-a", which is why "C42", "client-a" and ClientId 42 appear in the expected documents.
// Tests that need a clean helper for every case construct their own LMCIHelper instead.
class BuilderTest : public ::testing::Test {
protected:
    // Lives as long as the fixture, so it covers every build a test makes; all expected event
    // times below are written in UTC.
    UtcZone zone;
    // Shared by every build() within one test, so what it keeps between records (day bucket, batch
    // file ids, common fields) accumulates; HeaderIdentityAndFileIds relies on this.
    LMCIHelper helper{42, "client-a"};
    // A single document whose template is swapped before each build; the helper reads the column
    // definitions through it.
    TestDocument doc;

    // Builds the document of one record through the dispatcher and returns its text.
    std::string build(TemplateXML& t, const std::vector<std::string>& texts, const std::string& text,
                      FilteredMessageInfo info = makeInfo()) {
        // The helper finds the template through the document, so the template must be attached
        // before the dispatcher runs.
        doc.setTemplateXml(&t);
        TestRow row(t, texts, text);
        LMDocument* d = &doc;
        // 0 means a document was produced; QuilmarLogLines shows 1 for a null row and for a
        // template with an unnamed column.
        EXPECT_EQ(0, helper.handleGenerateCIXML(d, &row, info));
        // Returned by value because the next build overwrites currentDoc.
        return helper.currentDoc;
    }
};

TEST_F(BuilderTest, WholeDocumentOfOneRecord) {
    // Column entries read as name, data type, format kind, filterable. Both columns are
    // filterable, hence "when_sf" and "status_if" below.
    TemplateXML t = makeTemplate({{"When", Date, CustomPattern, true}, {"Status", Number, Decimal, true}});
    // With this pattern the date column also supplies eventTime, 2024-03-05T07:04:09.000Z, instead
    // of the clock.
    t.mutable_columns(0).set_customFormat("YYYY-MM-DD HH:MM:SS");
    // The contentid combines the helper's client id (C42), the policy id also written as
    // MonitoringPolicyId (MP5), and the file id later found in batchFileIds (F3).
    const std::string got = build(t, {"2024-03-05 07:04:09", "200"}, "2024-03-05 07:04:09 200");
    const std::string expected =
        "<doc>\n"
        "<field name = \"when_sf\">2024-03-05 07:04:09</field>\n"
        "<field name = \"status_if\">200</field>\n"
        "<field name = \"contentid\">KQLM_C42_MP5_F3_L7</field>\n"
        "<field name = \"LogLine\">2024-03-05 07:04:09 200</field>\n"
        "<field name = \"ClientName\">client-a</field>\n"
        "<field name = \"FileName\">x.log</field>\n"
        "<field name = \"parentfolder_sf\">app</field>\n"
        "<field name = \"parentfolder_lf\">app</field>\n"
        "<field name = \"FilePath\">/var/log/app/x.log</field>\n"
        "<field name = \"TemplateId\">11</field>\n"
        "<field name = \"MonitoringPolicyId\">5</field>\n"
        "<field name = \"isLMDoc\">1</field>\n"
        "<field name = \"MonitoringPolicyName\">policy</field>\n"
        "<field name = \"TemplateName\">tmpl</field>\n"
        "<field name = \"ClientId\">42</field>\n"
        "<field name = \"eventTime\">2024-03-05T07:04:09.000Z</field>\n"
        "<field name = \"cistate\">1</field>\n"
        "<field name = \"LineNumber\">1</field>\n"
        "<field name = \"FileUniqueId\">0</field>\n"
        "<field name = \"clientname\">client-a</field>\n"
        "<field name = \"monitoringpolicyname\">policy</field>\n"
        "<field name = \"filename\">x.log</field>\n"
        "<field name = \"templatename\">tmpl</field>\n"
        "</doc>\n";
    // Discovery adds its signature after the columns; everything else is fixed.
    std::string withoutSignature = got;
    // The signature from discovery depends on the record text and is checked separately in
    // SignatureOfTheWholeRecordOrOfTheQuilmarMessage, so its line is cut out. The +1 also removes
    // the newline, leaving no blank line.
    const size_t hash = withoutSignature.find("<field name = \"hash_if\">");
    if (hash != std::string::npos) withoutSignature.erase(hash, withoutSignature.find('\n', hash) - hash + 1);
    EXPECT_EQ(expected, withoutSignature);
    // One bucket exists because all fields of this single record share one day.
    ASSERT_EQ(1u, helper.docMap.size()) << "the document is handed to batching, in the bucket of its day";
    // The batched text is byte for byte the document returned in currentDoc.
    EXPECT_EQ(got, helper.docMap.begin()->second.docs);
    EXPECT_EQ(1, helper.docCount);
    // The day key is midnight UTC of the event's date: tm_year 124 is 2024-1900, tm_mon 2 is March
    // because months start at 0, and timegm reads the fields as UTC.
    struct tm day {};
    day.tm_year = 124;
    day.tm_mon = 2;
    day.tm_mday = 5;
    EXPECT_EQ(static_cast<uint64_t>(timegm(&day)), helper.currentDayKey);
    EXPECT_EQ(helper.currentDayKey, helper.docMap.begin()->first);
    // The file id is recorded once for the batch.
    EXPECT_EQ(std::vector<int32_t>{3}, helper.batchFileIds);
}

// Each case lists the fields written before contentid, as "name=value" in document order. Names
// are the lowercased column name plus a suffix chosen by type, kind and the flags.
TEST_F(BuilderTest, FieldNamesFollowTypeAndKind) {
    struct Case {
        ColumnDef column;
        std::string value;
        std::vector<std::string> fields;
    };
    // Reading the table: a filterable string gives an _lf and an _sf field, and a non-filterable
    // one gives _ln. The fifth flag replaces both with a single _lt field, while the sixth changes
    // nothing. Hexadecimal columns add a Code_DEC_OF_HEX field in the column's own case: 0x1F
    // gives 31, an unparsable "zz" gives 0, and FFFFFFFFFF, too big for 32 bits, is held at
    // 2147483647.
    const std::vector<Case> cases = {
        {{"Msg", String, FreeText, true}, "x", {"msg_lf=x", "msg_sf=x"}},
        {{"Msg", String, FreeText, true, true}, "x", {"msg_lt=x"}},
        {{"Msg", String, FreeText, true, false, true}, "x", {"msg_lf=x", "msg_sf=x"}},
        {{"Msg", String, FreeText, false}, "x", {"msg_ln=x"}},
        {{"Bytes", Number, Decimal, false}, "12", {"bytes_in=12"}},
        {{"Ratio", Number, FloatingPoint, true}, "1.5", {"ratio_df=1.5"}},
        {{"Code", Number, Hexadecimal, false}, "0x1F", {"code_sn=0x1F", "Code_DEC_OF_HEX=31"}},
        {{"Code", Number, Hexadecimal, true}, "zz", {"code_sf=zz", "Code_DEC_OF_HEX=0"}},
        {{"Code", Number, Hexadecimal, true}, "FFFFFFFFFF", {"code_sf=FFFFFFFFFF", "Code_DEC_OF_HEX=2147483647"}},
        {{"Epoch", Timestamp, Decimal, true}, "1700000000", {"epoch_if=1700000000"}},
        {{"Ids", List, IdList, false}, "1,2", {"ids_sn=1,2"}},
    };
    // A new helper per case keeps cached common fields and batch state from leaking into the next
    // case.
    for (const Case& c : cases) {
        LMCIHelper h(1, "c");
        TemplateXML t = makeTemplate({c.column});
        doc.setTemplateXml(&t);
        TestRow row(t, {c.value}, c.value);
        FilteredMessageInfo info = makeInfo();
        LMDocument* d = &doc;
        // Calling the builder directly, not the dispatcher, writes currentDoc without handing
        // anything to batching.
        h.generateCIXMLFromTemplate(d, &row, info);
        std::vector<std::string> got;
        // Column fields precede contentid in every document, so the loop stops there; hash_if is
        // left out because its value comes from discovery.
        for (const std::string& f : fieldsOf(h.currentDoc)) {
            // rfind with position 0 only tests whether the field starts with the prefix.
            if (f.rfind("contentid=", 0) == 0) break;
            if (f.rfind("hash_if=", 0) != 0) got.push_back(f);
        }
        EXPECT_EQ(c.fields, got) << c.column.name << " " << c.value;
    }
}

TEST_F(BuilderTest, ColumnValuesAreEscapedTwiceAndCommonFieldsOnce) {
    // The same special characters go into a common field, to compare against the column value.
    helper.setClientName("a<b & c");
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    const std::string got = build(t, {"a<b & c"}, "a<b & c");
    // Column values are escaped twice: "<" becomes "&lt;" and then "&amp;lt;", and "&" becomes
    // "&amp;" and then "&amp;amp;". The record line gets the same treatment.
    EXPECT_EQ("a&amp;lt;b &amp;amp; c", fieldValue(got, "msg_ln"));
    EXPECT_EQ("a&amp;lt;b &amp;amp; c", fieldValue(got, "LogLine"));
    // Common fields such as ClientName are escaped only once.
    EXPECT_EQ("a&lt;b &amp; c", fieldValue(got, "ClientName"));
}

TEST_F(BuilderTest, ControlBytesVanishExceptTabLineFeedAndReturn) {
    std::string value = "a";
    // Appends every byte from 0x01 to 0x1F in order. Only tab (0x09), line feed (0x0A) and return
    // (0x0D) survive, keeping their order between the "a" and the "z".
    for (int c = 1; c < 0x20; ++c) value += static_cast<char>(c);
    value += "z";
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    const std::string got = build(t, {value}, value);
    EXPECT_EQ("a\t\n\rz", fieldValue(got, "msg_ln"));
    EXPECT_EQ("a\t\n\rz", fieldValue(got, "LogLine"));
}

// Column values and the record line are escaped twice in one pass, sixteen bytes at a time and
// through a buffer of a few KiB; what they give must be what escaping twice in two passes gives,
// wherever a special byte, a multi-byte character or the end of the value falls.
TEST_F(BuilderTest, OnePassEscapingIsTwoPassEscaping) {
    std::string manyEntities;
    // The index i % 5 cycles through the five special bytes, so all 1000 bytes need escaping.
    for (int i = 0; i < 1000; ++i) manyEntities += "<\"&'>"[i % 5]; // escaped twice: about 9,000 bytes
    // Lengths are chosen around sixteen-byte blocks. With 15 bytes first, the special byte is the
    // block's last; with 16 it starts the second block; with 17 the entity spans the boundary;
    // with 31 it ends the second block. The 4090-byte value puts its entities next to the end of a
    // buffer of about 4 KiB.
    const std::vector<std::string> values = {
        "x",
        std::string(15, 'x') + "\"",
        std::string(16, 'x') + "&",
        std::string(17, 'x') + "<tail>",
        std::string(31, 'y') + "'",
        "\"quoted\" & 'single' <tag>",
        std::string(15, 'x') + "\xC3\xA9",          // a two-byte character across sixteen bytes
        "caf\xC3\xA9 \xE2\x82\xAC & <\xF0\x9F\x98\x80>", // multi-byte characters among entities
        std::string(40, 'a') + "\xE9 latin-1",      // a byte that is no UTF-8
        "tab\there\nline\rend",
        std::string(4090, 'z') + "&&<<>>\"\"''" + std::string(20, 'z'), // entities across the buffer's end
        manyEntities,
        std::string(5000, 'w') + "\x01", // long, with a byte that vanishes at its end
    };
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    for (const std::string& value : values) {
        // The reference result comes from two separate in-place calls of encode on a copy of the
        // input.
        std::string expected = value;
        helper.encode(expected);
        helper.encode(expected);
        const std::string got = build(t, {value}, value);
        EXPECT_EQ(expected, fieldValue(got, "msg_ln")) << value.substr(0, 40);
        EXPECT_EQ(expected, fieldValue(got, "LogLine")) << value.substr(0, 40);
    }
    // Nothing is left of a value of vanishing bytes: no field at all.
    const std::string got = build(t, {"\x01\x02\x1F"}, "\x01\x02\x1F");
    EXPECT_FALSE(hasField(got, "msg_ln"));
    EXPECT_FALSE(hasField(got, "LogLine"));
}

// Values outside signed 64-bit range are dropped with a log line, and the rest of the row is still
// built.
TEST_F(BuilderTest, IntegersBeyondSixtyFourBitsAreSkipped) {
    struct Case {
        std::string value;
        bool written;
    };
    // 9223372036854775807 is the largest signed 64-bit value and is written; one above it is
    // skipped. -9223372036854775808 is skipped too, and so is the 20-digit value. The 18-digit
    // negative value and "1" are written.
    const std::vector<Case> cases = {{"9223372036854775807", true},  {"9223372036854775808", false},
                                     {"-9223372036854775808", false}, {"12345678901234567890", false},
                                     {"-922337203685477580", true},   {"1", true}};
    for (const Case& c : cases) {
        // A capture per case, so each case sees only its own log lines.
        EvLogCapture capture;
        LMCIHelper h(1, "c");
        // A second column after the number shows that a skipped value does not stop the row.
        TemplateXML t = makeTemplate({{"N", Number, Decimal, false}, {"After", String, FreeText, false}});
        doc.setTemplateXml(&t);
        TestRow row(t, {c.value, "next"}, c.value + " next");
        FilteredMessageInfo info = makeInfo();
        LMDocument* d = &doc;
        h.generateCIXMLFromTemplate(d, &row, info);
        EXPECT_EQ(c.written, hasField(h.currentDoc, "n_in")) << c.value;
        EXPECT_EQ("next", fieldValue(h.currentDoc, "after_ln")) << "the next column is still written";
        // The level-6 message names the value and appears only for skipped cases.
        EXPECT_EQ(!c.written,
                  capture.contains("", 6, "skipping the Number[" + c.value + "] as it has crossed the maximum limit."));
    }
}

// 5120 bytes of record text are the limit, and one byte more moves the full line into a second
// document. Each text starts with "&" so the escaping of the cut part can be checked.
TEST_F(BuilderTest, RecordsLongerThanTheLimitGetASecondDocument) {
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    for (size_t length : {size_t{5120}, size_t{5121}}) {
        LMCIHelper h(42, "c");
        // length-1 bytes of "x" plus the leading "&" make the text exactly length bytes long.
        std::string text(length - 1, 'x');
        text.insert(0, "&");
        doc.setTemplateXml(&t);
        TestRow row(t, {"m"}, text);
        FilteredMessageInfo info = makeInfo();
        LMDocument* d = &doc;
        h.generateCIXMLFromTemplate(d, &row, info);
        const std::string& got = h.currentDoc;
        // The two documents are joined with "</doc>\n<doc>\n"; second + 7 skips the first
        // "</doc>\n", leaving the whole second document.
        const size_t second = got.find("</doc>\n<doc>\n");
        if (length == 5120) {
            EXPECT_EQ(std::string::npos, second);
            EXPECT_FALSE(hasField(got, "storecontentid_sn"));
            continue;
        }
        ASSERT_NE(std::string::npos, second);
        const std::string first = got.substr(0, second);
        // Once escaped, the text is "&amp;" followed by 5120 x, 5125 bytes in total, so the first
        // document's LogLine is cut from it.
        const std::string big = got.substr(second + 7);
        // "&" escaped once is "&amp;" (5 bytes); the first 5120 bytes of that are escaped again.
        EXPECT_EQ("&amp;amp;" + std::string(5115, 'x'), fieldValue(first, "LogLine"));
        // The first document points to the second one through the contentid with "_big" appended.
        EXPECT_EQ("KQLM_C42_MP5_F3_L7_big", fieldValue(first, "storecontentid_sn"));
        // The second document holds only four fields. Its line is escaped just once and is not
        // cut. It records the original contentid and carries the policy id.
        EXPECT_EQ((std::vector<std::string>{"logline_sn=&amp;" + std::string(5120, 'x'),
                                            "origcontentid_sf=KQLM_C42_MP5_F3_L7",
                                            "contentid=KQLM_C42_MP5_F3_L7_big", "MonitoringPolicyId=5"}),
                  fieldsOf(big));
        // The second document is closed like the first.
        EXPECT_EQ("</doc>\n", big.substr(big.size() - 7));
    }
}

// The record text is cut after its first escaping, so the cut can fall inside an entity; what is
// left of it is escaped again like any other text.
TEST_F(BuilderTest, TheLimitCanCutAnEntityInHalf) {
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    const struct {
        std::string text;
        std::string logLine;
    } cases[] = {
        {std::string(5118, 'x') + "&", std::string(5118, 'x') + "&amp;a"},
        {std::string(5116, 'x') + "<b", std::string(5116, 'x') + "&amp;lt;"},
        // A character the cut splits is dropped whole.
        {std::string(5119, 'x') + "\xC3\xA9", std::string(5119, 'x')},
    };
    for (const auto& c : cases) {
        LMCIHelper h(42, "c");
        doc.setTemplateXml(&t);
        TestRow row(t, {"m"}, c.text);
        FilteredMessageInfo info = makeInfo();
        LMDocument* d = &doc;
        h.generateCIXMLFromTemplate(d, &row, info);
        const std::string& got = h.currentDoc;
        // LogLine is looked up only in the first document. The second one, when present, carries
        // the full line under another name.
        const std::string logLine = fieldValue(got.substr(0, got.find("</doc>")), "LogLine");
        // Only the tails from byte 5100 are compared, plus the lengths, where the cut and the
        // second escaping happen. The min guards a LogLine shorter than 5100 bytes.
        EXPECT_EQ(c.logLine.substr(5100), logLine.substr(std::min<size_t>(5100, logLine.size())));
        EXPECT_EQ(c.logLine.size(), logLine.size());
    }
}

TEST_F(BuilderTest, EventTimeComesFromTheRecordOrTheClock) {
    struct Case {
        ColumnDef column;
        std::string customFormat;
        std::string value;
        std::string eventTime; // "" means now
    };
    // Fractions of a second are dropped, not rounded: .75 and .9 both give .000. Custom patterns
    // accept month names (MMM), and a two-digit year, so "20" becomes 2020. A plain string column
    // gives no time, and eventTime falls back to the clock.
    const std::vector<Case> cases = {
        {{"T", Date, EpochSeconds}, "", "1700000000", "2023-11-14T22:13:20.000Z"},
        {{"T", Date, EpochSecondsFraction}, "", "1700000000.75", "2023-11-14T22:13:20.000Z"},
        {{"T", Timestamp, Decimal}, "", "1700000000", "2023-11-14T22:13:20.000Z"},
        {{"T", Timestamp, FloatingPoint}, "", "1700000000.9", "2023-11-14T22:13:20.000Z"},
        {{"T", Date, CustomPattern}, "DD-MMM-YYYY HH:MM:SS", "05-Jan-2020 08:00:00", "2020-01-05T08:00:00.000Z"},
        {{"T", Date, CustomPattern}, "DD-MMM-YY HH:MM:SS", "05-Jan-20 08:00:00", "2020-01-05T08:00:00.000Z"},
        {{"T", String, FreeText}, "", "no time here", ""},
    };
    for (const Case& c : cases) {
        LMCIHelper h(1, "c");
        TemplateXML t = makeTemplate({c.column});
        if (!c.customFormat.empty()) t.mutable_columns(0).set_customFormat(c.customFormat);
        doc.setTemplateXml(&t);
        TestRow row(t, {c.value}, c.value);
        FilteredMessageInfo info = makeInfo();
        LMDocument* d = &doc;
        // Read before the build, so the clock time the helper uses is not earlier than this.
        const time_t before = time(nullptr);
        h.generateCIXMLFromTemplate(d, &row, info);
        const std::string got = fieldValue(h.currentDoc, "eventTime");
        if (!c.eventTime.empty()) {
            EXPECT_EQ(c.eventTime, got) << c.value;
            continue;
        }
        // For the clock case, only the date part is compared, against the UTC date of the moment
        // before the build.
        struct tm now {};
        gmtime_r(&before, &now);
        char prefix[32];
        snprintf(prefix, sizeof prefix, "%d-%d-%dT", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
        EXPECT_EQ(0u, got.find(prefix)) << got;
    }
}

// Probes how validateAndGetUTC completes the year of a broken-down time. Here it takes the year as
// written, not as years since 1900, and leaves tm_year as years since 1900.
TEST(EventTimeNormalisation, YearsAndCenturies) {
    UtcZone zone;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    // Sets a date at 10:00 with the given raw year, zero-based month and day, and returns the year
    // the function settled on as a full year.
    auto normalised = [](int y, int month, int day) {
        struct tm t {};
        t.tm_year = y;
        t.tm_mon = month;
        t.tm_mday = day;
        t.tm_hour = 10;
        EXPECT_TRUE(validateAndGetUTC(t, true));
        return t.tm_year + 1900;
    };
    // A four-digit year is kept.
    EXPECT_EQ(2024, normalised(2024, 0, 5));
    EXPECT_EQ(year, normalised(year % 100, 0, 5)) << "two digits up to this year are this century";
    // Example: if this year is 2025, a two-digit 25 gives 2025, but 26 gives 1926.
    EXPECT_EQ(year - 100 + 1, normalised(year % 100 + 1, 0, 5)) << "a later two-digit year is last century";
    // A value like tm_year itself (125 for 2025) is read as years since 1900.
    EXPECT_EQ(year, normalised(local.tm_year, 0, 5)) << "years since 1900";
    // Without a year: today is this year; a date days ahead is last year's.
    EXPECT_EQ(year, normalised(0, local.tm_mon, local.tm_mday - (local.tm_mday > 1 ? 1 : 0)));
    // mktime carries a day past the month's end into the next month. The check runs only when
    // three days ahead is still in this year, since late in December it would not be.
    struct tm ahead = local;
    ahead.tm_mday += 3;
    mktime(&ahead);
    if (ahead.tm_year == local.tm_year) {
        EXPECT_EQ(year - 1, normalised(0, ahead.tm_mon, ahead.tm_mday));
    }

    // An all-zero time has day 0, which is invalid. The call fails and tm_year keeps its 2024.
    struct tm noDay {};
    noDay.tm_year = 2024;
    EXPECT_FALSE(validateAndGetUTC(noDay, false));
    EXPECT_EQ(2024, noDay.tm_year) << "left unchanged";
}

TEST_F(BuilderTest, DataSetJobIdOfZeroWritesNothing) {
    struct Case {
        std::string value;
        bool filterable;
        std::string written;
    };
    for (const Case& c : std::vector<Case>{{"0", true, "<none>"}, {"17", true, "17"}, {"17", false, "17"}}) {
        LMCIHelper h(1, "c");
        TemplateXML t = makeTemplate({{"jobid", Number, Decimal, c.filterable}});
        TestRow row(t, {c.value}, "row");
        FilteredMessageInfo info = makeInfo("Event Viewer");
        info.recordKind = 5;
        LMDocument* d = &doc;
        ASSERT_EQ(0, h.handleGenerateCIXML(d, &row, info));
        EXPECT_EQ(c.written, fieldValue(h.currentDoc, c.filterable ? "jobid_if" : "jobid_in")) << c.value;
    }
}

TEST_F(BuilderTest, TagsUserAndParentFolders) {
    // The empty entry between the commas is skipped. Each remaining tag gives an _ss and an _ls
    // field, in tag order.
    std::string tags = "a,,b";
    helper.setUploadTags(tags);
    // The user id appears as kquploaduser_if.
    helper.setUserId(9);
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    std::string got = build(t, {"m"}, "m");
    std::vector<std::string> tagFields;
    for (const std::string& f : fieldsOf(got)) {
        if (f.rfind("tag_", 0) == 0) tagFields.push_back(f);
    }
    EXPECT_EQ((std::vector<std::string>{"tag_ss=a", "tag_ls=a", "tag_ss=b", "tag_ls=b"}), tagFields);
    EXPECT_EQ("9", fieldValue(got, "kquploaduser_if"));

    struct Case {
        std::string path;
        std::string fileName;
        std::string parent;
    };
    // The parent folder is the directory right above the file, written only for absolute paths
    // with at least one directory: "/var/log/app/x.log" and "/app/x.log" give "app". The relative
    // "app/x.log" and the root-level "/x.log" give none. FilePath is always the path as given.
    for (const Case& c : std::vector<Case>{{"/var/log/app/x.log", "x.log", "app"},
                                           {"x.log", "x.log", "<none>"},
                                           {"/x.log", "x.log", "<none>"},
                                           {"app/x.log", "x.log", "<none>"},
                                           {"/app/x.log", "x.log", "app"}}) {
        got = build(t, {"m"}, "m", makeInfo(c.path));
        EXPECT_EQ(c.fileName, fieldValue(got, "FileName")) << c.path;
        EXPECT_EQ(c.parent, fieldValue(got, "parentfolder_sf")) << c.path;
        EXPECT_EQ(c.parent, fieldValue(got, "parentfolder_lf")) << c.path;
        EXPECT_EQ(c.path, fieldValue(got, "FilePath"));
    }

    // An upload request id adds "_R77" to the contentid, and the parent folder fields are no
    // longer written.
    std::string request = "77";
    helper.setUploadRequestId(request);
    got = build(t, {"m"}, "m");
    EXPECT_EQ("KQLM_C42_MP5_F3_L7_R77", fieldValue(got, "contentid"));
    EXPECT_FALSE(hasField(got, "parentfolder_sf"));
}

// A helper keeps the common fields of the last record for the next one; any input of theirs
// that changes between records must show in the next document exactly as a new helper writes it.
TEST_F(BuilderTest, CommonFieldsFollowEveryChangeBetweenRecords) {
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    using Change = std::function<void(LMCIHelper&, FilteredMessageInfo&)>;
    // Each entry changes one input, either of the helper or of the record info. For "field limit",
    // a longer file name is set along with the limit of 4, so the limit actually has something to
    // cut.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"path", [](LMCIHelper&, FilteredMessageInfo& i) { i.source = "/other/dir/y.log"; }},
        {"policy name", [](LMCIHelper&, FilteredMessageInfo& i) { i.policyName = "p<2>"; }},
        {"template name", [](LMCIHelper&, FilteredMessageInfo& i) { i.templateName = "t&2"; }},
        {"template id", [](LMCIHelper&, FilteredMessageInfo& i) { i.templateId = 12; }},
        {"policy id", [](LMCIHelper&, FilteredMessageInfo& i) { i.monitoringPolicyId = 6; }},
        {"client name", [](LMCIHelper& h, FilteredMessageInfo&) { h.setClientName("host-9"); }},
        {"orvexer", [](LMCIHelper& h, FilteredMessageInfo&) { h.setOrvexerName("orv"); }},
        {"file id", [](LMCIHelper& h, FilteredMessageInfo&) { h.setUniqueFileId(17); }},
        {"user", [](LMCIHelper& h, FilteredMessageInfo&) { h.setUserId(4); }},
        {"tags", [](LMCIHelper& h, FilteredMessageInfo&) { std::string tags = "x,y"; h.setUploadTags(tags); }},
        {"upload", [](LMCIHelper& h, FilteredMessageInfo&) { std::string id = "5"; h.setUploadRequestId(id); }},
        {"cloud policy", [](LMCIHelper& h, FilteredMessageInfo&) { h.cloudPolicyId = 3; }},
        {"field limit", [](LMCIHelper& h, FilteredMessageInfo& i) { h.maxFieldLength = 4; i.source = "/a/long-name.log"; }},
    };
    // The kept helper builds one record first, so it holds cached common fields when the change
    // happens. The fresh helper never built anything before.
    for (const auto& [what, change] : changes) {
        LMCIHelper kept(42, "client-a");
        LMCIHelper fresh(42, "client-a");
        FilteredMessageInfo info = makeInfo();
        TestDocument keptDoc;
        keptDoc.setTemplateXml(&t);
        LMDocument* d = &keptDoc;
        TestRow first(t, {"m"}, "m");
        ASSERT_EQ(0, kept.handleGenerateCIXML(d, &first, info));
        change(kept, info);
        // freshInfo is copied after the info-side change. Applying the change a second time is
        // harmless for info and gives the fresh helper its own helper-side change.
        FilteredMessageInfo freshInfo = info;
        change(fresh, freshInfo);
        TestRow second(t, {"m"}, "m");
        ASSERT_EQ(0, kept.handleGenerateCIXML(d, &second, info));
        TestRow again(t, {"m"}, "m");
        ASSERT_EQ(0, fresh.handleGenerateCIXML(d, &again, freshInfo));
        // Any common field cached from the first record and not refreshed would make these texts
        // differ.
        EXPECT_EQ(fresh.currentDoc, kept.currentDoc) << what;
    }
}

TEST_F(BuilderTest, GlobalMonitoringAndPolicyOverride) {
    // With both a cloud and a global policy id set, ClientId becomes -1. The global id 99 replaces
    // the record's policy id 5 in the contentid and in MonitoringPolicyId.
    helper.cloudPolicyId = 8;
    helper.globalPolicyId = 99;
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    const std::string got = build(t, {"m"}, "m");
    EXPECT_EQ("-1", fieldValue(got, "ClientId"));
    EXPECT_EQ("KQLM_C42_MP99_F3_L7", fieldValue(got, "contentid"));
    EXPECT_EQ("99", fieldValue(got, "MonitoringPolicyId"));
}

TEST_F(BuilderTest, HeaderIdentityAndFileIds) {
    // Surrounding spaces, quotes, the trailing dot and the colon are trimmed, leaving "host-7".
    // The orvexer name loses only its outer spaces.
    helper.setClientName("  \"host-7.\": ");
    helper.setOrvexerName("  orv one  ");
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    std::string got = build(t, {"m"}, "m");
    EXPECT_EQ("host-7", fieldValue(got, "ClientName"));
    EXPECT_EQ("orv one", fieldValue(got, "orvexer_sf"));
    // This name trims to nothing, so the previous one is kept.
    helper.setClientName(" .: ");
    EXPECT_EQ("host-7", helper.clientName) << "an empty result keeps the name";
    // Clearing the header info brings back the name given to the constructor and removes the
    // orvexer field.
    helper.clearHeadderInfo();
    got = build(t, {"m"}, "m");
    EXPECT_EQ("client-a", fieldValue(got, "ClientName"));
    EXPECT_FALSE(hasField(got, "orvexer_sf"));

    // Builds so far all used file id 3, which was recorded once. A switch to 4 and back to 3
    // records each change, so only changes between consecutive records are listed.
    FilteredMessageInfo other = makeInfo();
    other.uniqueFileId = 4;
    build(t, {"m"}, "m", other);
    build(t, {"m"}, "m", makeInfo());
    EXPECT_EQ((std::vector<int32_t>{3, 4, 3}), helper.batchFileIds);
}

TEST_F(BuilderTest, ComplianceRecordsCarryTheArchiveOrigin) {
    FilteredMessageInfo info = makeInfo("/arch/in/mail.eml");
    // Kind 10 with compliance options turns the record into an archive record. The file is
    // identified by the job id and the std::hash of the file key, not by the unique file id.
    info.recordKind = 10;
    MIFIDOptions& o = info.complianceOptions;
    o.jobId = 12;
    o.applicationId = 3;
    o.sourceClientId = 4;
    o.fileKey = "/arch/in/mail.eml";
    o.fileName = "mail.eml";
    o.fileGuid = "g-1";
    o.archChunkId = 5;
    o.archChunkOffset = 6;
    o.vestryNumber = 7;
    o.appTypeId = 8;
    helper.cloudPolicyId = 1;
    TemplateXML t = makeTemplate({{"Msg", String, FreeText, false}});
    const std::string got = build(t, {"m"}, "a&b", info);
    // The key replaces both FileUniqueId and the file part of the contentid. For example, job 12
    // gives "J12_F" followed by the decimal hash.
    const std::string key = "J12_F" + std::to_string(std::hash<std::string>{}(o.fileKey));
    std::vector<std::string> fields;
    std::string eventTime;
    bool started = false;
    // Fields are collected from FileUniqueId onward. eventTime is kept aside because, with no date
    // column, it comes from the clock.
    for (const std::string& f : fieldsOf(got)) {
        if (f.rfind("FileUniqueId=", 0) == 0) started = true;
        if (f.rfind("eventTime=", 0) == 0) eventTime = f;
        if (started) fields.push_back(f);
    }
    ASSERT_FALSE(eventTime.empty());
    // Here the record line is written as logline_sn, escaped twice ("a&b" gives "a&amp;amp;b"),
    // right after the contentid. The archive fields follow the common ones, with applicationId
    // written as subclientId_in and jobId as backupJobId_if.
    EXPECT_EQ((std::vector<std::string>{
                  "FileUniqueId=" + key, "contentid=KQLM_C42_MP5_" + key + "_L7", "logline_sn=a&amp;amp;b",
                  "ClientName=client-a", "FileName=mail.eml", "parentfolder_sf=in", "parentfolder_lf=in",
                  "FilePath=/arch/in/mail.eml", "TemplateId=11", "MonitoringPolicyId=5", "isLMDoc=1",
                  "MonitoringPolicyName=policy", "TemplateName=tmpl", "ClientId=42",
                  eventTime, "cistate=1", "LineNumber=1", "clientname=client-a",
                  "monitoringpolicyname=policy", "filename=mail.eml", "templatename=tmpl", "fileGuid_sn=g-1",
                  "vestryNumber_in=7", "sourceClientId_in=4", "archChunkId_in=5", "archChunkOffSet_in=6",
                  "subclientId_in=3", "appTypeId_in=8", "backupJobId_if=12"}),
              fields);
}

TEST_F(BuilderTest, SecondaryColumnsAndExtractionRules) {
    TemplateXML primary = makeTemplate({{"Msg", String, FreeText, false}});
    TemplateXML secondary;
    // Secondary columns are named by their entity name. A column id, when set, is appended to it,
    // as in "action6" and "code7".
    Column& user = secondary.add_columns(makeColumn({"User", String, FreeText, true}));
    user.mutable_columnEntity().set_name("user");
    Column& action = secondary.add_columns(makeColumn({"Action", String, FreeText, false}));
    action.mutable_columnEntity().set_name("action");
    action.set_columnId(6);
    // A match of this expression puts the replacement text in place of the value, and "allowed"
    // does not match, so no action field is written.
    action.mutable_extractionRule().set_regularExpression("den(y|ied)");
    action.mutable_extractionRule().set_replacementText("BLOCKED");
    Column& code = secondary.add_columns(makeColumn({"Code", String, FreeText, false}));
    code.mutable_columnEntity().set_name("code");
    code.set_columnId(7);
    // Group 1 keeps only the digits, so "E42" gives "42".
    code.mutable_extractionRule().set_regularExpression("E([0-9]+)");
    code.mutable_extractionRule().set_groupNumber("1");
    // A filterable date column gives a _tf field in the ISO form used for eventTime.
    Column& when = secondary.add_columns(makeColumn({"When", Date, CustomPattern, true}));
    when.mutable_columnEntity().set_name("when");
    when.set_customFormat("YYYY-MM-DD HH:MM:SS");
    Column& skipped = secondary.add_columns(makeColumn({"Hidden", String, FreeText, false}));
    skipped.mutable_columnEntity().set_name("hidden");
    // An unindexed column writes nothing even though the row carries a value for it.
    skipped.set_indexed(0);
    Column& absent = secondary.add_columns(makeColumn({"Absent", String, FreeText, false}));
    // The row gets no value for this column, so no field is written.
    absent.mutable_columnEntity().set_name("absent");

    doc.setTemplateXml(&primary);
    doc.setSecondaryTemplateXml(&secondary);
    // With a secondary template attached, its id 21 is written as TemplateId instead of the
    // record's.
    doc.setSecondarytemplateId(21);
    struct Case {
        std::string action;
        std::string actionField;
    };
    for (const Case& c : std::vector<Case>{{"denied", "BLOCKED"}, {"allowed", "<none>"}}) {
        LMCIHelper h(1, "c");
        TestRow row(primary, {"m"}, "m");
        row.addSecondary(user, "user", "bob");
        row.addSecondary(action, "action", c.action);
        row.addSecondary(code, "code", "E42");
        row.addSecondary(when, "when", "2024-03-05 07:04:09");
        row.addSecondary(skipped, "hidden", "h");
        FilteredMessageInfo info = makeInfo();
        LMDocument* d = &doc;
        ASSERT_EQ(0, h.generateCIXMLFromTemplate(d, &row, info));
        const std::string& got = h.currentDoc;
        EXPECT_EQ("bob", fieldValue(got, "user_lf"));
        EXPECT_EQ("bob", fieldValue(got, "user_sf"));
        EXPECT_EQ(c.actionField, fieldValue(got, "action6_ln")) << c.action;
        EXPECT_EQ("42", fieldValue(got, "code7_ln"));
        EXPECT_EQ("2024-03-05T07:04:09.000Z", fieldValue(got, "when_tf"));
        EXPECT_FALSE(hasField(got, "hidden_ln"));
        EXPECT_FALSE(hasField(got, "absent_ln"));
        EXPECT_EQ("21", fieldValue(got, "TemplateId")) << "the secondary template id names the template";
    }
    // Detaches the local secondary template before it goes out of scope.
    doc.setSecondaryTemplateXml(nullptr);
}

// Records of template id 1 take this path. Number cleanup differs from the default path here:
// "000" and "x" give "0", and a 20-digit count is kept as written rather than skipped. A
// non-numeric job id ("12a") writes no jobid_if, while "0042" is kept with its zeros. Hex values
// are lowercased and also written in decimal (0xAB gives 171).
TEST_F(BuilderTest, QuilmarLogLines) {
    TemplateXML t = makeTemplate({{"JobId", String, FreeText, true},
                                  {"Count", Number, Decimal, false},
                                  {"Code", Number, Hexadecimal, false},
                                  {"Message", String, FreeText, false}});
    struct Case {
        std::vector<std::string> values;
        std::string jobId;
        std::string count;
    };
    for (const Case& c : std::vector<Case>{{{"12a", "000", "0xAB", "hello"}, "<none>", "0"},
                                           {{"0042", "x", "0xAB", "hello"}, "0042", "0"},
                                           {{"7", "99999999999999999999", "0xAB", "m"}, "7", "99999999999999999999"}}) {
        LMCIHelper h(1, "c");
        doc.setTemplateXml(&t);
        TestRow row(t, c.values, "line");
        FilteredMessageInfo info = makeInfo();
        info.templateId = 1;
        LMDocument* d = &doc;
        ASSERT_EQ(0, h.handleGenerateCIXML(d, &row, info));
        EXPECT_EQ(c.jobId, fieldValue(h.currentDoc, "jobid_if"));
        EXPECT_EQ(c.count, fieldValue(h.currentDoc, "count_in"));
        EXPECT_EQ("0xab", fieldValue(h.currentDoc, "code_sn"));
        EXPECT_EQ("171", fieldValue(h.currentDoc, "Code_DEC_OF_HEX"));
        // Unlike the default path, which falls back to the clock, no date column means no
        // eventTime here.
        EXPECT_FALSE(hasField(h.currentDoc, "eventTime")) << "no date column, no event time";
        EXPECT_EQ(1, h.docCount);
    }

    LMCIHelper none(1, "c");
    LMDocument* noDoc = &doc;
    FilteredMessageInfo noInfo = makeInfo();
    // A null row returns 1, and nothing is queued.
    EXPECT_EQ(1, none.handleGenerateCIXML(noDoc, nullptr, noInfo)) << "no record, no document";
    EXPECT_TRUE(none.docList.empty() && none.docMap.empty());

    // An empty column name makes the whole record fail with 1, and no document is counted or
    // queued.
    TemplateXML unnamed = makeTemplate({{"A", String, FreeText, false}, {"", String, FreeText, false}});
    LMCIHelper h(1, "c");
    doc.setTemplateXml(&unnamed);
    TestRow row(unnamed, {"a", "b"}, "a b");
    FilteredMessageInfo info = makeInfo();
    info.templateId = 1;
    LMDocument* d = &doc;
    EXPECT_EQ(1, h.handleGenerateCIXML(d, &row, info));
    EXPECT_EQ(0, h.docCount);
    EXPECT_TRUE(h.docList.empty() && h.docMap.empty());
}

// The signature of a text as discovery computes it.
std::string signatureOf(std::string text) {
    std::vector<FieldDiscovery::LocatedPair> pairs;
    FieldDiscovery::sanitizeAndLocatePairs(text, pairs);
    return std::to_string(FieldDiscovery::computeSignature(text, pairs));
}

TEST_F(BuilderTest, SignatureOfTheWholeRecordOrOfTheQuilmarMessage) {
    TemplateXML t = makeTemplate({{"Level", String, FreeText, false}, {"Message", String, FreeText, false}});
    const std::string record = "ERROR user=root action=login failed";
    // On the default path the signature covers the whole record text.
    EXPECT_EQ(signatureOf(record), fieldValue(build(t, {"ERROR", "user=root action=login failed"}, record), "hash_if"));

    FilteredMessageInfo info = makeInfo();
    info.templateId = 1;
    // For template id 1 it covers only the Message column. With Message as the only column, no
    // signature field is written.
    EXPECT_EQ(signatureOf("user=root action=login failed"),
              fieldValue(build(t, {"ERROR", "user=root action=login failed"}, record, info), "hash_if"));
    TemplateXML single = makeTemplate({{"Message", String, FreeText, false}});
    EXPECT_FALSE(hasField(build(single, {"all of it"}, "all of it", info), "hash_if"));
}

// For template id 1, when a Date column and a Timestamp column both parse, the Date column sets
// eventTime: 2024-03-05, not the 2023 date of 1700000000.
TEST_F(BuilderTest, QuilmarDatesSetTheEventTime) {
    TemplateXML t = makeTemplate({{"When", Date, CustomPattern, false}, {"Epoch", Timestamp, Decimal, false}});
    t.mutable_columns(0).set_customFormat("YYYY-MM-DD HH:MM:SS");
    doc.setTemplateXml(&t);
    TestRow row(t, {"2024-03-05 07:04:09", "1700000000"}, "line");
    FilteredMessageInfo info = makeInfo();
    info.templateId = 1;
    LMDocument* d = &doc;
    ASSERT_EQ(0, helper.handleGenerateCIXML(d, &row, info));
    EXPECT_EQ("2024-03-05T07:04:09.000Z", fieldValue(helper.currentDoc, "eventTime"));
}

// One header document per option with a rule kind. The pattern and replacement are copied as they
// are, unescaped, and the output field name is lowercased. Kind 1 is "replace" and kind 0 "match".
// Data type 2 is "string", while 7 gives an empty value. The input field is resolved to the
// template's field name (msg_lf); "Nowhere" names no column and gets no inputfield element. The
// option without a kind gives no document.
TEST_F(BuilderTest, PatternHeaderDocuments) {
    LMDataExtractionPatterns patterns;
    LMDataExtractionOption& full = patterns.add_extractionOptions();
    full.set_regularExpression("a<b&(c)");
    full.set_replacementText("X");
    full.set_groupNumber("1");
    full.set_outputFieldName("OutField");
    full.set_inputFieldName("Msg");
    full.set_ruleKind(1);
    full.set_outputDataType(2);
    LMDataExtractionOption& noKind = patterns.add_extractionOptions();
    noKind.set_regularExpression("x");
    noKind.set_inputFieldName("Msg");
    LMDataExtractionOption& match = patterns.add_extractionOptions();
    match.set_regularExpression("y");
    match.set_inputFieldName("Nowhere");
    match.set_ruleKind(0);
    match.set_outputDataType(7);
    std::string xml;
    ASSERT_EQ(0, patterns.serialize(xml));
    TemplateXML t = makeTemplate({{"Hidden", String, FreeText, true}, {"Msg", String, FreeText, true}});
    t.mutable_columns(0).set_columnName("Msg");
    t.mutable_columns(0).set_indexed(0);

    ASSERT_EQ(0, helper.populatePatternHeader(xml, t));
    const std::string once =
        "<doc> <field name = \"pattern\">a<b&(c)</field><field name = \"replace_with\">X</field>"
        "<field name = \"group_no\">1</field> <field name = \"solrfield\">outfield</field>"
        " <field name = \"type\">replace</field><field name = \"outputdatatype\">string</field>"
        " <field name = \"inputfield\">msg_lf</field></doc>"
        "<doc> <field name = \"pattern\">y</field> <field name = \"type\">match</field>"
        "<field name = \"outputdatatype\"></field></doc>";
    EXPECT_EQ(once, helper.patternHeaderDocs);
    // Each call appends to patternHeaderDocs, so a second call doubles the text.
    ASSERT_EQ(0, helper.populatePatternHeader(xml, t));
    EXPECT_EQ(once + once, helper.patternHeaderDocs);
    // Empty pattern text succeeds with 0.
    EXPECT_EQ(0, helper.populatePatternHeader("", t));
    EvLogCapture capture;
    // Unparsable text returns 1 and logs the failure.
    EXPECT_EQ(1, helper.populatePatternHeader("<not xml", t));
    EXPECT_TRUE(capture.contains("", -1, "pattern xml unserialization failed "));
}

TEST(RegularExpressionEvaluator, GroupsReplacementAndErrors) {
    LMCIHelper h;
    struct Case {
        std::string text, pattern;
        int group;
        std::string result;
    };
    // Matching ignores case: "e" matches "E42". Group 1 gives the digits and group 0 the whole
    // match. A group of -1 gives the text "replaced". A group past the last one, no match, empty
    // text and an invalid pattern all give "".
    for (const Case& c : std::vector<Case>{{"Error E42 here", "e([0-9]+)", 1, "42"},
                                           {"Error E42 here", "e([0-9]+)", 0, "E42"},
                                           {"Error E42 here", "e([0-9]+)", -1, "replaced"},
                                           {"Error E42 here", "e([0-9]+)", 2, ""},
                                           {"Error E42 here", "zzz", 0, ""},
                                           {"", "a*", 0, ""},
                                           {"abc", "(", 0, ""}}) {
        EXPECT_EQ(c.result, h.regularExpressionEvaluator(c.text, c.pattern, c.group)) << c.pattern;
    }
    EvLogCapture capture;
    // An invalid pattern is also logged as a regex creation error.
    h.regularExpressionEvaluator("abc", "([", 0);
    EXPECT_TRUE(capture.contains("", -1, "Error in regex creation"));
}

TEST(XmlCharacters, InvalidCharactersNeverReachADocument) {
    struct Case {
        std::string in, out;
        bool changed;
    };
    // The return value says whether the text changed, and valid UTF-8 is kept. Each byte of an
    // invalid sequence (a lone byte, a stray continuation, an overlong form, an encoded surrogate)
    // is rewritten as its own two-byte sequence. The noncharacter is replaced by another
    // three-byte sequence, control bytes other than tab, line feed and return are removed, and a
    // sequence cut at the end is dropped.
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii", false},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false},
        {"caf\xE9!", "caf\xC3\xA9!", true},                      // a Latin-1 byte
        {"a\x80z", "a\xC2\x80z", true},                          // stray continuation byte
        {"a\xC0\xAFz", "a\xC3\x80\xC2\xAFz", true},              // overlong form
        {"a\xED\xA0\x80z", "a\xC3\xAD\xC2\xA0\xC2\x80z", true},  // encoded surrogate
        {"a\xEF\xBF\xBEz", "a\xEF\xBF\xBDz", true},              // U+FFFE
        {"a\x01\x1F\tz", "a\tz", true},                          // control characters
        {"cut \xE2\x82", "cut ", true},                          // sequence cut by a byte limit
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(c.changed, EncodeInvalidXMLChar(text)) << c.in;
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST(FreeHelpers, NumbersAndLowerCase) {
    // isNaN is true only for a non-empty string with a non-digit. A leading minus counts as a
    // non-digit, and the empty string is not NaN.
    EXPECT_FALSE(isNaN(""));
    EXPECT_FALSE(isNaN("0123"));
    EXPECT_TRUE(isNaN("12a"));
    EXPECT_TRUE(isNaN("-1"));
    std::string s = "MiXeD_01";
    // lower changes the string in place.
    lower(s);
    EXPECT_EQ("mixed_01", s);
}

}

namespace {

TEST(SyslogRendering, ForwardedColumnsOnlyWithTheDateBeforeTheTime) {
    UtcZone zone;
    TemplateXML t = makeTemplate({{"eventid", Number, Decimal},
                                  {"occurrencedate", Date, DayMonthYearSlash},
                                  {"occurrencetime", Time, HoursMinutesSeconds},
                                  {"EventId", Number, Decimal},
                                  {"description", String, FreeText},
                                  {"program", String, FreeText}});
    TestDocument doc;
    doc.setTemplateXml(&t);
    TestRow row(t, {"42", "05/03/2024", "10:15:00", "43", "Disk full", ""}, "row");
    // For "Event Viewer" records of kind 5, with syslog allowed, the builder writes a line of text
    // instead of XML.
    FilteredMessageInfo info = makeInfo("Event Viewer");
    info.recordKind = 5;
    LMCIHelper h(1, "c");
    h.setAllowSyslog(true);
    LMDocument* d = &doc;
    ASSERT_EQ(0, h.generateCIXMLFromTemplate(d, &row, info));
    // Each column is rendered as "Name = {value}" followed by two spaces, with the first letter
    // capitalised. The date joins the time as "5 Mar 2024 10:15:00" and is not listed on its own.
    // The second "EventId", differing only in case, is left out, and so is the empty program.
    EXPECT_EQ("Eventid = {42}  Occurrencetime = {5 Mar 2024 10:15:00}  Description = {Disk full}  ", h.currentDoc);
    ASSERT_EQ(0, h.handleGenerateCIXML(d, &row, info));
    // The dispatcher still returns 0 for a rendered record, but counts and queues nothing.
    EXPECT_EQ(0, h.docCount) << "a rendered record is sent by the session, not batched";
    EXPECT_TRUE(h.docList.empty() && h.docMap.empty());
}

}

namespace {

// Event times are converted from local to UTC many times a second; the conversion must agree
// with the C library's for every wall time, across changes of the UTC offset too.
TEST(EventTimeNormalisation, LocalToUtcAgreesWithTheCLibraryAcrossOffsetChanges) {
    // The previous TZ is saved so it can be restored, or unset if it was absent.
    const char* saved = getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    int compared = 0;
    // Berlin's clocks change on 31 March and 27 October 2024, so the four days cover the day
    // before and the day of each change. Month 9 is October, so day - 4 gives 26 and 27.
    for (int day : {30, 31}) {
        for (int month : {2, 9}) {
            // Steps of 7 minutes give 206 wall times a day and 824 over four days. Skipping the
            // repeated hour removes 8, leaving 816.
            for (int minute = 0; minute < 24 * 60; minute += 7) {
                struct tm wall {};
                // validateAndGetUTC takes the full year, while mktime needs years since 1900, as
                // set on the reference below. The missing 02:xx hour of 31 March is kept, so both
                // must treat it the same way.
                wall.tm_year = 2024;
                wall.tm_mon = month;
                wall.tm_mday = month == 9 ? day - 4 : day; // 26/27 October, 30/31 March
                wall.tm_hour = minute / 60;
                wall.tm_min = minute % 60;
                wall.tm_sec = minute % 60;
                // The hour that occurs twice when clocks go back has two right answers.
                if (month == 9 && wall.tm_mday == 27 && wall.tm_hour == 2) continue;
                struct tm reference = wall;
                reference.tm_year -= 1900;
                // -1 lets mktime decide whether daylight time applies.
                reference.tm_isdst = -1;
                const time_t at = mktime(&reference);
                struct tm expected {};
                gmtime_r(&at, &expected);
                struct tm got = wall;
                ASSERT_TRUE(validateAndGetUTC(got, false));
                ASSERT_EQ(expected.tm_year, got.tm_year);
                ASSERT_EQ(expected.tm_mday, got.tm_mday);
                ASSERT_EQ(expected.tm_hour, got.tm_hour) << wall.tm_mday << "." << month + 1 << " " << minute;
                ASSERT_EQ(expected.tm_min, got.tm_min);
                ++compared;
            }
        }
    }
    // Guards against a loop that silently compares too few times.
    EXPECT_GT(compared, 700);
    // Restores the saved TZ, then tzset makes later tests see it again.
    if (saved) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}
