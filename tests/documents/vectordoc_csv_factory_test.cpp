/*
 * Tests the pushed-text vector document, the CSV parser and the document factory. readVector runs
 * a string through LMTextVectorDocument under a template and collects its rows with readAll. The
 * vector tests check record line numbers, how continuation lines join a record, and the cap on
 * joined lines. The CSV tests split strings with and without a terminating zero, then read a file
 * that has a comment row and a header. The factory test checks which class each monitoring type
 * yields and that a data-set request keeps its arguments.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DocumentTestHelpers.h"
#include "documents/LMCsvParser.h"
#include "documents/LMDataSet.h"
#include "documents/LMDocumentFactory.h"
#include "documents/LMTextFileDocumentWithCurrentState.h"
#include "documents/LMTextVectorDocument.h"
#include "documents/QuilmarEventLogDocument.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/DataSetMessages.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;
using namespace doctest;

namespace {

// Data, start line and template are all set before openDocument. When lastLine is given, it
// receives the document's line number after every row has been read, which is the number of the
// last line consumed.
std::vector<RowSummary> readVector(const std::string& data, unsigned long firstLine, TemplateXML& t,
                                   unsigned long* lastLine = nullptr) {
    LMTextVectorDocument doc("pushed.log");
    doc.setData(data);
    doc.setLineNumber(firstLine);
    doc.setTemplateXml(&t);
    doc.openDocument();
    auto rows = readAll(doc);
    if (lastLine) *lastLine = doc.getLineNumber();
    EXPECT_EQ(doc.getDocumentName(), "pushed.log");
    return rows;
}

}

TEST(VectorDocument, RecordsCarryTheNumbersOfTheirLines) {
    TemplateXML t = numberWordText();
    const std::string data = "1 a one\n2 b two\n3 c three\n4 d four\n";
    struct Case {
        unsigned long firstLine;
        unsigned long expectedFirstRecordLine;
        const char* expectedFirstText;
    } cases[] = {{0, 1, "1 a one"}, {1, 1, "1 a one"}, {3, 3, "3 c three"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        unsigned long last = 0;
        auto rows = readVector(data, c.firstLine, t, &last);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].line, c.expectedFirstRecordLine);
        EXPECT_EQ(rows[0].text, c.expectedFirstText);
        EXPECT_EQ(rows.back().line, 4u);
        EXPECT_EQ(last, 4u);
    }
}

TEST(VectorDocument, ContinuationAndNoMatch) {
    // The last column is a number, yet continuation lines still join the last cell as text.
    TemplateXML t = makeTemplate({{String, FreeText}, {Number, Decimal}});
    auto rows = readVector("lead\na 1\ntrailing one\ntrailing two", 1, t);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].line, 2u);
    EXPECT_EQ(rows[0].text, "a 1\ntrailing one\ntrailing two");
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"a", "1\ntrailing one\ntrailing two"}));

    TemplateXML numbers = makeTemplate({{Number, Decimal}});
    // With a template of one number column, neither line matches, so reading yields no rows at
    // all.
    EXPECT_TRUE(readVector("no numbers\nhere\n", 1, numbers).empty());
}

TEST(VectorDocument, ContinuationLimitMessage) {
    TemplateXML t = numberWordText();
    std::string data = "1 a head\n";
    // One head line is followed by 120 lines that do not match. The record keeps the head plus 100
    // of them, which is 100 newlines in its text, and the log reports the cap of 100. No second
    // row comes from the lines left over.
    for (int i = 0; i < 120; ++i) data += "more\n";
    EvLogCapture log;
    auto rows = readVector(data, 1, t);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::count(rows[0].text.begin(), rows[0].text.end(), '\n'), 100);
    EXPECT_TRUE(log.contains("", -1, " too many rows not honoring template, flushing buffered lines..100"));
}

TEST(CsvParser, Fields) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> fields;
    } cases[] = {
        {"quoted comma", "1,\"a,b\",c", {"1", "a,b", "c"}},
        {"trailing separator", "a,b,", {"a", "b", ""}},
        {"quoted empty", "x,\"\",y", {"x", "", "y"}},
        {"doubled quotes stay", "\"say \"\"hi\"\"\",z", {"say \"\"hi\"\"", "z"}},
        {"one-sided quote kept", "\"open,b", {"\"open,b"}},
        {"single field", "solo", {"solo"}},
    };
    // Case by case: quotes around a field protect its comma and are removed. Doubled quotes are
    // kept as they stand. A quote with no closing partner stays in the text, and the comma after
    // it does not split the field. A trailing separator adds one empty last field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMCsvParser parser;
        std::vector<std::string> fields;
        std::string text = c.text;
        unsigned size = static_cast<unsigned>(text.size() + 1); // with the terminating zero
        // getColumns returns 0 on success. This size counts the terminating zero, so "a,b," is
        // passed as 5.
        EXPECT_EQ(parser.getColumns(fields, text.data(), size), 0);
        EXPECT_EQ(fields, c.fields);
        // Without the terminating zero the last field is still there.
        std::vector<std::string> exact;
        unsigned length = static_cast<unsigned>(text.size());
        parser.getColumns(exact, text.data(), length);
        EXPECT_EQ(exact, c.fields);
    }
    LMCsvParser parser;
    std::vector<std::string> fields;
    char text[] = "a,b";
    unsigned zero = 0;
    // A length of zero yields no fields and still returns 0.
    EXPECT_EQ(parser.getColumns(fields, text, zero), 0);
    EXPECT_TRUE(fields.empty());

    parser.setcolumnSeprator(';');
    // After the 0 is ignored, ';' stays the separator, so "a;b,c" splits into "a" and "b,c". Here
    // size is 6, the five characters plus the terminating zero.
    parser.setcolumnSeprator(0); // ignored
    char semi[] = "a;b,c";
    unsigned size = sizeof(semi);
    parser.getColumns(fields, semi, size);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b,c"}));
}

TEST(CsvParser, FileMode) {
    lmtest::TempDir dir;
    // init returns 1 on success. The "#comment" row is skipped, "name,age" becomes the header, and
    // the two rows after it are data; the quoted comma in "smith, j" stays inside its field.
    lmtest::writeFile(dir.file("data.csv"), "#comment\nname,age\nbob,42\n\"smith, j\",7\n");
    LMCsvParser parser;
    ASSERT_EQ(parser.init(dir.file("data.csv")), 1);
    EXPECT_EQ(parser.getHeader(), (std::vector<std::string>{"name", "age"}));
    EXPECT_TRUE(parser.has_nextRows());
    EXPECT_EQ(parser.get_row(), (std::vector<std::string>{"bob", "42"}));
    EXPECT_EQ(parser.get_row(), (std::vector<std::string>{"smith, j", "7"}));
    EXPECT_FALSE(parser.has_nextRows());
    // Once the rows are used up, get_row returns an empty vector.
    EXPECT_TRUE(parser.get_row().empty());

    LMCsvParser missing;
    EXPECT_EQ(missing.init(dir.file("none.csv")), 0);
    // A missing path and a null FILE* both make init return 0.
    EXPECT_EQ(missing.init(static_cast<FILE*>(nullptr)), 0);
}

TEST(DocumentFactory, DocumentByType) {
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), "1 a x\n");
    // All three text-log types give LMTextFileDocumentWithCurrentState. The offset 6 is the file's
    // byte length: "1 a x\n" is six bytes.
    for (MonitoringType type : {MonitoringTextLog, MonitoringTextLogNoHeader, MonitoringTextLogAlternate}) {
        std::unique_ptr<LMDocument> doc(LMDocumentFactory::getDocumentObject(dir.file("log"), type));
        ASSERT_NE(dynamic_cast<LMTextFileDocumentWithCurrentState*>(doc.get()), nullptr) << type;
        EXPECT_EQ(doc->getMonitoringType(), static_cast<unsigned>(type));
        EXPECT_EQ(doc->getLastOffsetToRead(), 6u);
    }
    // Each of these numeric types gives a null document.
    for (unsigned type : {1u, 4u, 5u, 6u, 7u, 8u})
        EXPECT_EQ(LMDocumentFactory::getDocumentObject(dir.file("log"), static_cast<MonitoringType>(type)), nullptr)
            << type;
    // The event-log document is named "EventLog" whatever path it is given, and starts with a
    // locale and user id of 0.
    std::unique_ptr<LMDocument> events(LMDocumentFactory::getDocumentObject(dir.file("log"), MonitoringQuilmarEventLog));
    ASSERT_NE(dynamic_cast<QuilmarEventLogDocument*>(events.get()), nullptr);
    EXPECT_EQ(events->getDocumentName(), "EventLog");
    EXPECT_EQ(events->getMonitoringType(), static_cast<unsigned>(MonitoringQuilmarEventLog));
    EXPECT_EQ(events->getLocale(), 0u);
    EXPECT_EQ(events->getUserId(), 0u);
    std::unique_ptr<LMDocument> dataSet(
        LMDocumentFactory::getDocumentObject(7, "LMGetAlertDataSetForCI", MonitoringDataSet, 2000, 3000));
    auto* asDataSet = dynamic_cast<LMDataSet*>(dataSet.get());
    ASSERT_NE(asDataSet, nullptr);
    EXPECT_EQ(dataSet->getMonitoringType(), static_cast<unsigned>(MonitoringDataSet));
    GenerateDataSetForCI request;
    ASSERT_EQ(request.unserialize(asDataSet->getRequest()), 0) << asDataSet->getRequest();
    EXPECT_EQ(request.dataSetName(), "LMGetAlertDataSetForCI");
    EXPECT_EQ(request.firstId(), 2000);
    EXPECT_EQ(request.lastId(), 3000);
    EXPECT_EQ(request.monitoringPolicyId(), 7);
    std::unique_ptr<LMDocument> byName(
        LMDocumentFactory::getDocumentObject(1, dir.file("log"), MonitoringTextLog, 0, 0));
    EXPECT_NE(byName, nullptr);
}
