/*
 * Checks the text-file document reader against files written to temporary directories. A template
 * becomes a record pattern and capture-group indices, and reading a file yields rows whose cells,
 * text, byte offsets and line numbers are compared with expectations. A line that starts no record
 * joins the last string cell of the record before it, so the reader holds a record back until the
 * next one starts; that shapes the offset and resume tests. Resuming sets an offset and line
 * number before openDocument, and live-file tests also set a data end and whether the last record
 * is held.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <boost/regex.hpp>

#include "DocumentTestHelpers.h"
#include "documents/LMTextFile.h"
#include "documents/LMTextFileDocument.h"
#include "documents/LMTextFileDocumentWithCurrentState.h"
#include "platform/log/EvLMDebug.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;
using namespace doctest;

namespace {

// Writes the byte-order mark for the chosen order, then widens each byte to two with a zero byte,
// which is valid UTF-16 only for ASCII input: "a" gives FF FE 61 00 little endian and FE FF 00 61
// big endian.
std::string utf16(const std::string& ascii, bool littleEndian) {
    std::string out = littleEndian ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    for (char c : ascii) {
        if (littleEndian) {
            out.push_back(c);
            out.push_back('\0');
        } else {
            out.push_back('\0');
            out.push_back(c);
        }
    }
    return out;
}

void appendTo(const std::string& path, const std::string& text) {
    // Appends in binary mode so the bytes land unchanged, letting a test grow a file while a
    // document has it open.
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << text;
}

}

TEST(TextReader, RecordPatternAndGroupIndices) {
    TemplateXML t = numberWordText();
    LMTextFileDocument doc("");
    doc.setTemplateXml(&t);
    // The number, word and free-text columns capture in groups 1, 4 and 7, because each "(( ))+"
    // separator takes two groups: 2 and 3, then 5 and 6.
    EXPECT_EQ(doc.getTemplatePattern(), "^([+-]?[0-9]+)(( ))+([^ ]+)(( ))+(.*)");
    EXPECT_EQ(doc.getIndexList(), (std::vector<uint32_t>{1, 4, 7}));
    EXPECT_EQ(doc.getTemplateColumns().size(), 3u);

    TemplateXML unanchored = numberWordText();
    // Unanchored drops the leading ^. Flags 1 | 4 give two separator choices, space and ';', and
    // each choice is one more group. Separators then take three groups each, and the columns move
    // to 1, 5 and 9.
    unanchored.set_unanchored(1);
    unanchored.set_separatorFlags(1 | 4);
    LMTextFileDocument doc2("");
    doc2.setTemplateXml(&unanchored);
    EXPECT_EQ(doc2.getTemplatePattern(), "([+-]?[0-9]+)(( )|(;))+([^ ;]+)(( )|(;))+(.*)");
    EXPECT_EQ(doc2.getIndexList(), (std::vector<uint32_t>{1, 5, 9}));

    EvLogCapture log;
    // Without a template there is no pattern: the result is empty and the missing template is
    // logged.
    LMTextFileDocument none("");
    EXPECT_EQ(none.getTemplatePattern(), "");
    EXPECT_TRUE(log.contains("", -1, "TemplateXML is null"));
}

// The reader searches lines with an expression of its own (only the columns' groups capture,
// and without letters it is not case-blind); the cells must be what the record pattern and its
// group indices give, searched case-blind, for any template and any line.
TEST(TextReader, CellsAreWhatTheRecordPatternCaptures) {
    struct Case {
        TemplateXML templateXml; // its columns and separator flags
        std::string customSeparator;
        bool unanchored;
        std::vector<std::string> lines;
        std::string firstColumnFormat = std::string(); // the custom format of the first column
    };
    // Cases vary the column types, separator flags, a custom separator and anchoring. Every case's
    // lines must give at least two records, which the check after the search enforces.
    const std::vector<Case> cases = {
        {makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 1), "", false,
         {"42 alpha the rest", "7    spaced   out  ", "-3 x", "+5 y z", "1 2 3 4", "9 trailing "}},
        {makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 1 | 4), "", true,
         {"x 42;alpha;rest", ";;7 ; b c", "no number here; 5 word tail", "8;;;w;"}},
        {makeTemplate({{String, FreeText}, {Number, Decimal}, {String, FreeText}}, 2 | 8 | 32), "|", false,
         {"a\t1,rest", "b|2|c|d", "c,,|\t3\tmore\ttext", "d 4 e", "|5 x"}},
        {makeTemplate({{String, FreeText}, {Number, Decimal}, {String, FreeText}}, 32), "ab", false,
         {"xab1abtail", "yAB2aBtail", "zabab3ABabrest", "qAb4", "ab5abz"}},
        {makeTemplate({{Date, DayMonthNameYear}, {Time, HoursMinutesSeconds}, {String, FreeText}}, 1 | 16), "", false,
         {"05-Mar-2024 10:20:32 started", "05-MAR-2024 9:5:1 upper", "31-dec-1999 23:59:59:x", "5-mar-24 1:2:3 y"}},
        {makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 32), "\\.", false,
         {"1.a.b", "2..c.d", "3 x.y"}},
        // Separators of one character: a letter (case-blind), one that stands for any character,
        // and plain punctuation.
        {makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 32), "x", false,
         {"1xaxb", "2XXcXd", "3 x y", "4xxzxX"}},
        {makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 32), ".", false,
         {"1.a.b", "2xyz", "3..c", "45"}},
        {makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 32), "-", false,
         {"1-a-b", "2--c-d-e", "-3-x-", "4-y"}},
        {makeTemplate({{Number, Decimal}, {Number, Hexadecimal}, {String, FreeText}}, 1), "", false,
         {"1 0xfF rest", "2 ab c", "3 -0X1 d"}},
        {makeTemplate({{Date, CustomPattern}, {Time, HoursMinutesSeconds}, {String, FreeText}, {Number, Decimal},
                       {String, FreeText}}, 1),
         "", false,
         {"2024-03-05 10:20:32 GET 200 \"a b\" <x>", "2024-3-5 1:2:3 x 1", "2024-13-05 10:20:32 bad month 1",
          "1999-12-31 23:59:59 last 007 tail", "2024-03-05  10:20:32  wide  42  "},
         "YYYY-MM-DD"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TemplateXML t = c.templateXml;
        // Options left empty in a case keep the template's own setting.
        if (!c.customSeparator.empty()) t.set_customSeparator(c.customSeparator);
        if (c.unanchored) t.set_unanchored(1);
        if (!c.firstColumnFormat.empty()) t.mutable_columns(0).set_customFormat(c.firstColumnFormat);
        lmtest::TempDir dir;
        std::string text;
        for (const std::string& line : c.lines) text += line + "\n";
        lmtest::writeFile(dir.file("log"), text);
        LMTextFileDocument doc(dir.file("log"));
        doc.setTemplateXml(&t);
        // The expected cells are built without read(), by a Boost search of each line.
        const boost::regex pattern(doc.getTemplatePattern(), boost::regex::perl | boost::regex::icase);
        const std::vector<uint32_t> groups = doc.getIndexList();
        std::vector<std::vector<std::string>> expected;
        for (const std::string& line : c.lines) {
            boost::smatch m;
            if (!boost::regex_search(line, m, pattern)) {
                // A line that starts no record continues the last one's free text.
                if (!expected.empty()) expected.back().back() += "\n" + line;
                continue;
            }
            std::vector<std::string> cells;
            for (uint32_t g : groups) {
                // A group index past the match, or a group that took no part, gives an empty cell.
                // Spaces are then trimmed from both ends. A cell of only spaces ends empty, since
                // find_last_not_of returns npos and npos + 1 wraps to 0.
                std::string cell = g < m.size() && m[g].matched ? m[g].str() : "";
                const size_t first = cell.find_first_not_of(' ');
                cell.erase(0, first == std::string::npos ? cell.size() : first);
                cell.erase(cell.find_last_not_of(' ') + 1);
                cells.push_back(cell);
            }
            expected.push_back(cells);
        }
        // Two records at least keep a case from passing on a file that yields nothing. The row
        // count must match before cells are compared.
        ASSERT_GE(expected.size(), 2u) << "case " << i;
        const auto rows = readAll(doc);
        ASSERT_EQ(rows.size(), expected.size()) << "case " << i;
        for (size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rows[r].cells, expected[r]) << "case " << i << " " << rows[r].text;
    }
}

// Rows hand the memory of their cells back when deleted, for the next records' cells; rows the
// caller keeps must not be touched by that, and later rows must read the same either way.
TEST(TextReader, RowsKeptOrDeletedReadTheSame) {
    // The continuation line joins record 1's text cell, UTF-8 and markup characters pass
    // unchanged, and "3 e " leaves an empty text cell after trimming.
    const std::string text = "1 a first\n"
                             "  continued\n"
                             "2 b \xC3\xA9t\xC3\xA9 \"quoted\" & <x>\n"
                             "3 e \n"
                             "4 c d\n"
                             "5 d last line\n";
    const std::vector<std::vector<std::string>> expected = {
        {"1", "a", "first\n  continued"}, {"2", "b", "\xC3\xA9t\xC3\xA9 \"quoted\" & <x>"}, {"3", "e", ""},
        {"4", "c", "d"}, {"5", "d", "last line"}};
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), text);
    TemplateXML t = numberWordText();
    // Every row deleted as soon as it is read, every row kept to the end, and every other row kept.
    for (int keepEvery : {0, 1, 2}) {
        SCOPED_TRACE(keepEvery);
        LMTextFileDocument doc(dir.file("log"));
        doc.setTemplateXml(&t);
        std::vector<std::unique_ptr<LMDocumentRow>> kept;
        std::vector<std::vector<std::string>> read;
        size_t n = 0;
        while (LMDocumentRow* raw = doc.read()) {
            std::unique_ptr<LMDocumentRow> row(raw);
            read.push_back(cellTexts(*row));
            // A row not moved into kept is deleted at the end of the iteration, handing its cell
            // memory back while later rows are read. n counts only when rows are kept: with
            // keepEvery 2, rows 0, 2 and 4 are kept, so kept[k] is compared with expected[k *
            // keepEvery].
            if (keepEvery != 0 && n++ % static_cast<size_t>(keepEvery) == 0) kept.push_back(std::move(row));
        }
        EXPECT_EQ(read, expected);
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_EQ(cellTexts(*kept[k]), expected[k * static_cast<size_t>(keepEvery)]);
    }
}

// The same two records in every encoding; offsets stay byte offsets of the file.
TEST(TextReader, EachEncoding) {
    const std::string content = "1 alpha first message\n2 beta second\n";
    struct Case {
        const char* name;
        std::string bytes;
        int encoding;
        const char* lineEnd; // UTF-16 lines keep their line feed
    } cases[] = {
        {"plain", content, 0, ""},
        {"utf8bom", "\xEF\xBB\xBF" + content, 1, ""},
        {"utf16le", utf16(content, true), 2, "\n"},
        {"utf16be", utf16(content, false), 3, "\n"},
    };
    lmtest::TempDir dir;
    TemplateXML t = numberWordText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        lmtest::writeFile(path, c.bytes);
        LMTextFileDocumentWithCurrentState doc(path, MonitoringTextLog);
        // The encoding code depends only on the file's leading bytes, before any template or open:
        // 0 plain, 1 UTF-8 with a mark, 2 and 3 UTF-16 little and big endian, as the cases pair
        // them.
        EXPECT_EQ(doc.getEncoding(), c.encoding);
        doc.setTemplateXml(&t);
        ASSERT_EQ(doc.openDocument(), 0);
        auto rows = readAll(doc);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, std::string("1 alpha first message") + c.lineEnd);
        EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "alpha", std::string("first message") + c.lineEnd}));
        EXPECT_EQ(rows[0].line, 1u);
        EXPECT_EQ(rows[1].cells[0], "2");
        EXPECT_EQ(rows[1].line, 2u);
        // The final offset is the file's size in bytes, with the byte-order mark and both bytes of
        // each UTF-16 character counted, not a count of characters.
        EXPECT_EQ(doc.getOffset(), c.bytes.size());
        EXPECT_EQ(doc.getLineNumber(), 2u);
    }
}

TEST(TextReader, Utf16KeepsCharactersHoldingALineFeedByte) {
    // U+4E0A is 0A 4E in little endian: its 0x0A byte is no line end.
    std::string bytes("\xFF\xFE", 2);
    // Each ASCII character followed by a zero byte, little endian.
    for (char c : std::string("7 x ")) bytes += std::string{c, '\0'};
    bytes += std::string("\x0A\x4E", 2);
    bytes += std::string("\x3D\xD8\x00\xDE", 4); // U+1F600 as a surrogate pair
    // The real line end, 0A 00.
    bytes += std::string("\n\0", 2);
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("u16"), bytes);
    TemplateXML t = numberWordText();
    LMTextFileDocument doc(dir.file("u16"));
    doc.setTemplateXml(&t);
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "7 x \xE4\xB8\x8A\xF0\x9F\x98\x80\n");
    // Reading still ends exactly at the last byte of the file.
    EXPECT_EQ(doc.getOffset(), bytes.size());
}

TEST(TextReader, ContinuationLinesJoinTheLastStringCell) {
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), "orphan before any record\n"
                                       "1 a started\n"
                                       "  at frame one\n"
                                       "\n"
                                       "  at frame two\n"
                                       "2 b next\n");
    TemplateXML t = numberWordText();
    LMTextFileDocument doc(dir.file("log"));
    doc.setTemplateXml(&t);
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "1 a started\n  at frame one\n  at frame two");
    EXPECT_EQ(rows[0].cells[2], "started\n  at frame one\n  at frame two");
    EXPECT_EQ(rows[0].line, 2u);
    EXPECT_EQ(rows[1].line, 6u);
    EXPECT_EQ(rows[1].text, "2 b next");
}

TEST(TextReader, ContinuationLinesAreDroppedWhenTheLastColumnIsNoString) {
    lmtest::TempDir dir;
    // The last column is a number, so "not a record" has no string cell to join and is discarded.
    lmtest::writeFile(dir.file("log"), "a 1\nnot a record\nb 2\n");
    TemplateXML t = makeTemplate({{String, FreeText}, {Number, Decimal}});
    LMTextFileDocument doc(dir.file("log"));
    doc.setTemplateXml(&t);
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "a 1");
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"a", "1"}));
}

TEST(TextReader, ContinuationLimitOfAHundredLines) {
    std::string content = "1 a head\n";
    for (int i = 0; i < 250; ++i) content += "extra " + std::to_string(i) + "\n";
    content += "2 b tail\n";
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), content);
    TemplateXML t = numberWordText();
    EvLogCapture log;
    LMTextFileDocument doc(dir.file("log"));
    doc.setTemplateXml(&t);
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 2u);
    const std::string& text = rows[0].text;
    EXPECT_NE(text.find("\nextra 99"), std::string::npos);
    EXPECT_EQ(text.find("extra 100"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
    EXPECT_TRUE(log.contains("", -1, "too many rows not honoring template, flushing buffered lines..100"));
    EXPECT_TRUE(log.contains("", -1, "flushing buffered lines..200"));
    EXPECT_FALSE(log.contains("", "flushing buffered lines..101"));
    EXPECT_EQ(rows[1].line, 252u);
}

TEST(TextReader, ResumingByOffset) {
    const std::string content = "1 a one\n2 b two\n  more of two\n3 c three\n4 d four\n";
    const unsigned long afterTwo = std::string("1 a one\n2 b two\n").size();
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), content);
    TemplateXML t = numberWordText();
    {
        // With the line number of the offset: reading goes on from there.
        LMTextFileDocumentWithCurrentState doc(dir.file("log"), MonitoringTextLog);
        doc.setTemplateXml(&t);
        doc.setOffset(afterTwo);
        doc.setLineNumber(2);
        doc.openDocument();
        auto rows = readAll(doc);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, "3 c three");
        EXPECT_EQ(rows[0].line, 4u);
        EXPECT_EQ(rows[1].line, 5u);
        EXPECT_EQ(doc.getOffset(), content.size());
    }
    {
        // Offset alone: the file is read again from the start to count lines; the continuation
        // line after the offset has no record to join and is dropped.
        LMTextFileDocumentWithCurrentState doc(dir.file("log"), MonitoringTextLog);
        doc.setTemplateXml(&t);
        doc.setOffset(afterTwo);
        doc.setLineNumber(0);
        doc.openDocument();
        auto rows = readAll(doc);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, "3 c three");
        EXPECT_EQ(rows[0].line, 4u);
        // The recount gives the same numbering as when the line number was given.
        EXPECT_EQ(doc.getLineNumber(), 5u);
    }
    {
        // A line number without an offset means nothing.
        LMTextFileDocumentWithCurrentState doc(dir.file("log"), MonitoringTextLog);
        doc.setLineNumber(7);
        EXPECT_EQ(doc.getLineNumber(), 0u);
    }
}

// A reader sent back to where a row began reads that row, and what follows, again exactly: the
// record it held back is forgotten, continuation lines stay with their record, and line numbers
// are those of the first reading. This is how a run reads again what a lost batch held.
TEST(TextReader, GoingBackToARowStartReadsTheSameRowsAgain) {
    const std::string content = "orphan\n1 a one\n2 b two\n  more of two\n\n3 c three\n4 d four";
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), content);
    TemplateXML t = numberWordText();
    LMTextFileDocument doc(dir.file("log"));
    doc.setTemplateXml(&t);
    // 99 shows whether getLastRowStart writes its result before any row has been read.
    unsigned long start = 99;
    ASSERT_TRUE(doc.getLastRowStart(start));
    EXPECT_EQ(0u, start) << "before any row: where reading starts";
    const std::vector<RowSummary> first = readAll(doc);
    ASSERT_EQ(4u, first.size());

    for (size_t back = 0; back < first.size(); ++back) {
        LMTextFileDocument again(dir.file("log"));
        again.setTemplateXml(&t);
        unsigned long rowStart = 0;
        // Reads back + 1 rows, keeping the start offset of the last of them.
        for (size_t i = 0; i <= back; ++i) {
            std::unique_ptr<LMDocumentRow> row(again.read());
            ASSERT_NE(nullptr, row);
            ASSERT_TRUE(again.getLastRowStart(rowStart));
        }
        // One more read makes the reader hold the next record back.
        delete again.read();
        again.setOffset(rowStart);
        again.setLineNumber(first[back].line - 1);
        const std::vector<RowSummary> rest = readAll(again);
        ASSERT_EQ(first.size() - back, rest.size()) << back;
        for (size_t i = 0; i < rest.size(); ++i) {
            EXPECT_EQ(first[back + i].text, rest[i].text) << back << " " << i;
            EXPECT_EQ(first[back + i].line, rest[i].line) << back << " " << i;
            EXPECT_EQ(first[back + i].cells, rest[i].cells) << back << " " << i;
        }
    }
}

TEST(TextReader, GrowingFileIsReadUpToItsSizeAtOpening) {
    lmtest::TempDir dir;
    const std::string path = dir.file("log");
    const std::string first = "1 a one\n2 b two\n";
    lmtest::writeFile(path, first);
    TemplateXML t = numberWordText();
    unsigned long offset = 0, line = 0;
    {
        LMTextFileDocumentWithCurrentState doc(path, MonitoringTextLog);
        doc.setTemplateXml(&t);
        doc.openDocument();
        // One row is read before the file grows.
        LMDocumentRow* row = doc.read();
        ASSERT_NE(row, nullptr);
        delete row;
        // The appended line lies past the size seen at opening, so this document stops at
        // first.size() and returns only "2 b two".
        appendTo(path, "3 c three\n");
        auto rows = readAll(doc);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text, "2 b two");
        offset = doc.getOffset();
        line = doc.getLineNumber();
        EXPECT_EQ(offset, first.size());
        EXPECT_EQ(doc.getLastOffsetToRead(), first.size());
    }
    // The next run takes up what was appended.
    LMTextFileDocumentWithCurrentState next(path, MonitoringTextLog);
    next.setTemplateXml(&t);
    next.setOffset(offset);
    next.setLineNumber(line);
    next.openDocument();
    auto rows = readAll(next);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "3 c three");
    EXPECT_EQ(rows[0].line, 3u);
}

TEST(TextReader, OffsetBeyondTheSizeIsClamped) {
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), "1 a one\n");
    EvLogCapture log;
    LMTextFileDocumentWithCurrentState doc(dir.file("log"), MonitoringTextLog);
    // An offset past the end of the 8-byte file is cut to 8 and logged, and the document is then
    // at end of file.
    doc.setOffset(500);
    EXPECT_EQ(doc.getOffset(), 8u);
    EXPECT_TRUE(log.contains("", 0, "Current offset[500] is greater than getLastOffSetToRead [8]"));
    EXPECT_TRUE(doc.isEOF());
}

TEST(TextReader, LineDelimiters) {
    struct Case {
        const char* delimiter;
        std::string content;
        std::vector<std::string> texts;
    } cases[] = {
        {"||", "1 a x|y||2 b z||3 c |", {"1 a x|y||", "2 b z||", "3 c |"}},
        // "|3 c" does not match the anchored pattern: it continues the record before it.
        {"|||", "1 a x|||2 b ||||3 c", {"1 a x|||", "2 b |||\n|3 c"}},
        {";", "1 a x;2 b y;", {"1 a x", "2 b y"}},
    };
    lmtest::TempDir dir;
    // In every case the offset ends at the content size, whether or not the last record ends in a
    // delimiter. Rows keep "||" in their text but not ";".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delimiter);
        lmtest::writeFile(dir.file("log"), c.content);
        TemplateXML t = numberWordText();
        t.set_lineDelimiter(c.delimiter);
        LMTextFileDocument doc(dir.file("log"));
        doc.setTemplateXml(&t);
        auto rows = readAll(doc);
        std::vector<std::string> texts;
        for (auto& r : rows) texts.push_back(r.text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(doc.getOffset(), c.content.size());
    }
}

TEST(TextReader, CsvLines) {
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("csv"), "1,\"a,b\",c\n2,only\nx,bad,row\n");
    // With setIsCSV, commas inside quotes stay in the field and the quotes are removed, and a line
    // with fewer fields gives fewer cells.
    TemplateXML t = makeTemplate({{Number, Decimal}, {String, FreeText}, {String, FreeText}}, 8);
    LMTextFileDocument doc(dir.file("csv"));
    doc.setTemplateXml(&t);
    doc.setIsCSV(true);
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "a,b", "c"}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", "only"}));
    // A field that does not fit its column leaves the record without cells.
    EXPECT_TRUE(rows[2].cells.empty());
    EXPECT_EQ(rows[2].text, "x,bad,row");
}

TEST(TextReader, HeaderLines) {
    lmtest::TempDir dir;
    // A UTF-8 mark, two header lines, then one record.
    const std::string content = "\xEF\xBB\xBF#Fields: n w text\n#Version 1\n1 a one\n";
    lmtest::writeFile(dir.file("log"), content);
    TemplateXML t = numberWordText();
    LMTextFileDocumentWithCurrentState doc(dir.file("log"), MonitoringTextLog);
    doc.setTemplateXml(&t);
    doc.openDocument();
    auto header = doc.readHeader(2);
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header.front()->toString(), "#Fields: n w text");
    EXPECT_EQ(header.back()->getLineNumber(), 2u);
    EXPECT_TRUE(header.front()->getColumnList().empty());
    for (auto* r : header) delete r;
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].line, 3u);

    // Asking for more header lines than the file has gives what there is.
    LMTextFileDocument shortDoc(dir.file("log"));
    // Without a template or openDocument, readHeader(10) stops at the three lines the file has and
    // leaves the offset at its end.
    auto all = shortDoc.readHeader(10);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(shortDoc.getOffset(), content.size());
    for (auto* r : all) delete r;
}

TEST(TextReader, CountLinesOnly) {
    lmtest::TempDir dir;
    const std::string content = "1 a one\nx\n2 b two";
    lmtest::writeFile(dir.file("log"), content);
    TemplateXML t = numberWordText();
    LMTextFileDocument doc(dir.file("log"));
    doc.setTemplateXml(&t);
    // In count-only mode read returns null at once, yet it has passed every line, the non-record
    // "x" and the unterminated last line included.
    doc.setCountLinesOnly(true);
    EXPECT_EQ(doc.read(), nullptr);
    EXPECT_EQ(doc.getLineNumber(), 3u);
    EXPECT_EQ(doc.getOffset(), content.size());
}

TEST(TextReader, LongLineKeepsItsStartAndExactOffsets) {
    lmtest::TempDir dir;
    // The first line has 3 << 20 (3 MiB) bytes of x after its prefix, far over the 1000-byte
    // limit.
    const std::string longLine = "1 a " + std::string(3u << 20, 'x');
    const std::string content = longLine + "\n2 b after\n";
    lmtest::writeFile(dir.file("log"), content);
    TemplateXML t = numberWordText();
    EvLogCapture log;
    LMTextFileDocument doc(dir.file("log"));
    doc.setMaxRecordLength(1000);
    doc.setTemplateXml(&t);
    auto rows = readAll(doc);
    ASSERT_EQ(rows.size(), 2u);
    // Only the first 1000 bytes become the row text, while the line count and the final offset
    // still cover every byte.
    EXPECT_EQ(rows[0].text, longLine.substr(0, 1000));
    EXPECT_EQ(rows[1].text, "2 b after");
    EXPECT_EQ(rows[1].line, 2u);
    EXPECT_EQ(doc.getOffset(), content.size());
    EXPECT_TRUE(log.contains("", -1, "only its first 1000 bytes are kept"));
}

TEST(TextReader, MissingFileYieldsNothing) {
    EvLogCapture log;
    TemplateXML t = numberWordText();
    LMTextFileDocumentWithCurrentState doc("/nonexistent/dir/file.log", MonitoringTextLog);
    doc.setTemplateXml(&t);
    // A path that cannot be opened makes read return null and logs the path.
    EXPECT_EQ(doc.read(), nullptr);
    EXPECT_TRUE(log.contains("", -1, "Unable to open file [/nonexistent/dir/file.log] with error"));
}

TEST(TextReader, SecondaryKeyValueCells) {
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("log"), "1 a login user=bob took=15 junk=1 User Name = alice smith\n"
                                       "2 b retry took=slow user=carol\n");
    TemplateXML t = numberWordText();
    // The secondary template's columns are named by the keys looked for in each line.
    TemplateXML keys = makeTemplate({{String, FreeText, "user"}, {Number, Decimal, "took"}, {String, FreeText, "User Name"}});
    LMTextFileDocument doc(dir.file("log"));
    doc.setTemplateXml(&t);
    doc.setSecondaryTemplateXml(&keys);
    std::vector<std::vector<std::pair<std::string, std::string>>> seen;
    while (LMDocumentRow* row = doc.read()) {
        std::vector<std::pair<std::string, std::string>> cells;
        for (LMDocumentColumn* cell : row->getSecondaryColumnList()) {
            // Secondary cells carry index 0 rather than a position in the line.
            EXPECT_EQ(cell->getIndex(), 0u);
            cells.emplace_back(cell->getColumnData()->getColumnName(), cell->getColumnData()->getDataAsString());
        }
        seen.push_back(cells);
        delete row;
    }
    using P = std::pair<std::string, std::string>;
    ASSERT_EQ(seen.size(), 2u);
    // junk has no column and is skipped. "User Name = alice smith" matches with spaces around the
    // sign and yields only "alice".
    EXPECT_EQ(seen[0], (std::vector<P>{{"user", "bob"}, {"took", "15"}, {"User Name", "alice"}}));
    // A value that does not fit its column's type gives no cell.
    EXPECT_EQ(seen[1], (std::vector<P>{{"user", "carol"}}));
}

// Offsets of UTF-16 files count the byte-order mark, so a stored offset resumes at a line start.
TEST(TextReader, Utf16ResumesAtTheStoredOffset) {
    const std::string bytes = utf16("1 a one\n2 b two\n3 c three\n", true);
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("u16"), bytes);
    TemplateXML t = numberWordText();
    unsigned long offset = 0;
    {
        LMTextFileDocumentWithCurrentState doc(dir.file("u16"), MonitoringTextLog);
        doc.setTemplateXml(&t);
        doc.openDocument();
        delete doc.read(); // holds line 2 back as the pending record
        offset = doc.getOffset();
        // 2 bytes of mark plus two bytes for each of the 16 characters of the first two lines: 34.
        EXPECT_EQ(offset, 2u + 2 * std::string("1 a one\n2 b two\n").size());
    }
    for (unsigned long line : {2ul, 0ul}) {
        SCOPED_TRACE(line);
        LMTextFileDocumentWithCurrentState doc(dir.file("u16"), MonitoringTextLog);
        doc.setTemplateXml(&t);
        doc.setOffset(offset);
        doc.setLineNumber(line);
        doc.openDocument();
        auto rows = readAll(doc);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text, "3 c three\n");
        EXPECT_EQ(rows[0].line, 3u);
        EXPECT_EQ(doc.getOffset(), bytes.size());
    }
}

// A live file read up to a chosen end, its last record held back while more may come.
TEST(TextReader, LiveFileEndsAtTheDataEndAndHoldsItsLastRecord) {
    const std::string head = "1 a one\n2 b two\n";
    struct Case {
        const char* name;
        std::string content;
        uint64_t from, fromLine, end;
        bool hold;
        std::vector<std::string> rows;
        uint64_t offset, line;
        bool held;
    } cases[] = {
        {"held", head + "    more\n", 0, 0, head.size() + 9, true, {"1 a one"}, 8, 1, true},
        {"flushed", head + "    more\n", 0, 0, head.size() + 9, false, {"1 a one", "2 b two\n    more"}, 25, 3, false},
        {"partial line left", head + "3 c th", 0, 0, head.size(), false, {"1 a one", "2 b two"}, 16, 2, false},
        {"resumed at the held record", head + "    more\n3 c three\n", 8, 1, 35, true, {"2 b two\n    more"}, 25, 3,
         true},
        {"nothing whole yet", head, 8, 1, 16, true, {}, 8, 1, true},
    };
    TemplateXML t = numberWordText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lmtest::TempDir dir;
        lmtest::writeFile(dir.file("live.log"), c.content);
        const int fd = ::open(dir.file("live.log").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        LMTextFileDocumentWithCurrentState doc("", MonitoringTextLog);
        ASSERT_TRUE(doc.readOpenFile(fd, dir.file("live.log")));
        ::close(fd); // the document reads its own duplicate
        // Reading stops at the data end; in "partial line left" the bytes past it are never turned
        // into a row.
        doc.setDataEnd(c.end);
        doc.setHoldLastRecord(c.hold);
        doc.setTemplateXml(&t);
        doc.setOffset(c.from);
        doc.setLineNumber(c.fromLine);
        doc.openDocument();
        std::vector<std::string> texts;
        for (const RowSummary& r : readAll(doc)) texts.push_back(r.text);
        EXPECT_EQ(c.rows, texts);
        EXPECT_EQ(c.offset, doc.getOffset());
        EXPECT_EQ(c.line, doc.getLineNumber());
        EXPECT_EQ(c.held, doc.heldRecord());
    }
}

TEST(TextReader, AnOpenFileIsReadAfterItsNameIsGone) {
    lmtest::TempDir dir;
    lmtest::writeFile(dir.file("gone.log"), "1 a one\n2 b two\n");
    const int fd = ::open(dir.file("gone.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The name is removed before the document gets the descriptor, so the file can only be read
    // through the open descriptor.
    ASSERT_EQ(0, ::unlink(dir.file("gone.log").c_str()));
    TemplateXML t = numberWordText();
    LMTextFileDocumentWithCurrentState doc("", MonitoringTextLog);
    ASSERT_TRUE(doc.readOpenFile(fd, dir.file("gone.log")));
    doc.setTemplateXml(&t);
    doc.openDocument();
    EXPECT_EQ(2u, readAll(doc).size());
    ::close(fd);
    // A descriptor of -1 is refused.
    EXPECT_FALSE(doc.readOpenFile(-1, "nothing"));
}
