// The demo's sample access log read through the demo's checked-in template, with the engine's own
// document classes: what the demo indexes and the fields its searches name.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AccessLogGenerator.h"
#include "documents/LMDocumentFactory.h"
#include "indexing/IndexingTestHelpers.h"
#include "indexing/LMCIHelper.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/TemplateMessages.h"
#include "support/TestSupport.h"
#include "values/DateColumnData.h"
#include "values/IntColumnData.h"
#include "values/TimeColumnData.h"

using namespace LogMonitoring;

namespace {

// LM_SOURCE_DIR comes from the build, so the test reads the checked-in template from the source
// tree.
const std::string kTemplatePath = std::string(LM_SOURCE_DIR) + "/examples/access-log.template.xml";

// If the file does not decode to a TemplateXML, this returns an empty default template. That is
// why the tests assert the column count before they use it.
TemplateXML loadTemplate() {
    const std::string text = lmtest::readFile(kTemplatePath);
    std::unique_ptr<CNMessageBase> m(XMLDecoder::unSerialize(text, nullptr));
    const TemplateXML* t = m ? m->as<TemplateXML>() : nullptr;
    return t ? *t : TemplateXML();
}

// Lines are split on '\n' by getline, so a final newline does not add an empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Takes count words split at single blanks, and puts what follows the last one into rest. For
// example, "a b c d" with count 2 gives {"a","b"} and rest "c d". Two blanks in a row give an
// empty word. If the line runs out of blanks, the last word takes the tail and any words still
// wanted are empty.
std::vector<std::string> words(const std::string& line, size_t count, std::string& rest) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < count) {
        const size_t end = line.find(' ', at);
        out.push_back(line.substr(at, end - at));
        at = end == std::string::npos ? line.size() : end + 1;
    }
    rest = line.substr(at);
    return out;
}

// A record as this log's reader must see it, worked out from the raw lines: a line that starts
// with a digit (a date) starts a record, every other line belongs to the record before it.
struct Expected {
    // This is the 1-based line number of the record's first line.
    unsigned long line = 0;
    std::string text;
    std::vector<std::string> fields; // the eight blank-separated columns of the first line
    std::string agent;               // the rest of the first line and the continuation lines
};

// Line numbers start at 1. Lines before the first date line are dropped, and empty lines count as
// continuation lines. For example, a date line followed by "  at x" gives one record whose text
// and agent both end in "\n  at x".
std::vector<Expected> expectedRecords(const std::string& content) {
    std::vector<Expected> out;
    unsigned long number = 0;
    for (const std::string& line : lines(content)) {
        ++number;
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            Expected e;
            e.line = number;
            e.text = line;
            e.fields = words(line, 8, e.agent);
            out.push_back(std::move(e));
        } else if (!out.empty()) {
            out.back().text += "\n" + line;
            out.back().agent += "\n" + line;
        }
    }
    return out;
}

// A missing cell or value reads as "<null>", so a failed comparison prints something instead of
// dereferencing null.
std::string cellText(LMDocumentColumn* cell) {
    return cell && cell->getColumnData() ? cell->getColumnData()->getDataAsString() : "<null>";
}

// The file name carries the count and the seed, so the cases of one test do not overwrite each
// other in the shared directory. A failed write is recorded as a test failure, but the path is
// still returned.
std::string generate(const lmtest::TempDir& dir, uint64_t count, uint64_t seed, lmgenlog::AccessLogStats& stats) {
    const std::string path = dir.file("access-" + std::to_string(count) + "-" + std::to_string(seed) + ".log");
    std::string error;
    EXPECT_EQ(0, lmgenlog::writeAccessLog(path, count, seed, stats, error)) << error;
    return path;
}

} // namespace

// The file must equal serialize's output plus one final newline. A byte the classes would not
// write makes this fail.
TEST(AccessLogExample, TemplateFileIsWhatTheMessageClassesWrite) {
    const std::string text = lmtest::readFile(kTemplatePath);
    std::unique_ptr<CNMessageBase> m(XMLDecoder::unSerialize(text, nullptr));
    ASSERT_TRUE(m && m->as<TemplateXML>()) << "not a TemplateXML: " << kTemplatePath;
    // Written by serialize and checked in unchanged: a hand edit that the classes would not
    // write (a misspelt field is dropped silently when read) shows up here.
    std::string again;
    ASSERT_EQ(0, m->serialize(again));
    EXPECT_EQ(again + "\n", text);

    const TemplateXML& t = *m->as<TemplateXML>();
    ASSERT_EQ(9u, t.columns_size());
    // Continuation lines join a record only when its last column is text.
    EXPECT_EQ(String, t.columns(8).dataType());
    EXPECT_EQ(1, t.separatorFlags());
}

TEST(AccessLogExample, EveryRecordParsesIntoTypedColumnsAndContinuationLinesJoinTheirRecord) {
    TemplateXML t = loadTemplate();
    ASSERT_EQ(9u, t.columns_size());
    lmtest::TempDir dir;
    struct Case {
        uint64_t lines, seed;
    };
    // Small logs and two 5000-line logs with different seeds. Only logs of more than 1000 lines
    // are required to contain continuation lines.
    for (const Case& c : {Case{1, 1}, Case{2, 3}, Case{5000, 1}, Case{5000, 42}}) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, seed " + std::to_string(c.seed));
        lmgenlog::AccessLogStats stats;
        const std::string path = generate(dir, c.lines, c.seed, stats);
        const std::vector<Expected> expected = expectedRecords(lmtest::readFile(path));
        ASSERT_EQ(c.lines, stats.lines);
        // The generator's own counts must agree with the records rebuilt from the raw text: every
        // line that is not a continuation line starts exactly one record.
        ASSERT_EQ(stats.lines - stats.continuationLines, expected.size());
        ASSERT_EQ(stats.records, expected.size());
        if (c.lines > 1000) {
            ASSERT_GT(stats.continuationLines, 0u);
        }

        std::unique_ptr<LMDocument> doc(LMDocumentFactory::getDocumentObject(path, MonitoringTextLog));
        ASSERT_TRUE(doc);
        doc->setTemplateXml(&t);
        ASSERT_EQ(0, doc->openDocument());
        size_t n = 0, joined = 0;
        // read returns rows the caller owns, until it returns null. Each row goes straight into a
        // unique_ptr, so an ASSERT that returns early does not leak it.
        while (LMDocumentRow* raw = doc->read()) {
            std::unique_ptr<LMDocumentRow> row(raw);
            ASSERT_LT(n, expected.size());
            const Expected& e = expected[n++];
            SCOPED_TRACE("record at line " + std::to_string(e.line));
            EXPECT_EQ(e.line, row->getLineNumber());
            EXPECT_EQ(e.text, row->toString());
            const std::list<LMDocumentColumn*> list = row->getColumnList();
            const std::vector<LMDocumentColumn*> cells(list.begin(), list.end());
            ASSERT_EQ(9u, cells.size());

            auto* date = dynamic_cast<DateColumnData*>(cells[0]->getColumnData());
            ASSERT_TRUE(date);
            // The day is the first two digits of the date field. Month 12 and year 2026 are fixed
            // for every record, which matches the "-12-2026" suffix the generator test checks.
            EXPECT_EQ(std::stoi(e.fields[0].substr(0, 2)), static_cast<int>(date->getValue().getDay()));
            EXPECT_EQ(12, static_cast<int>(date->getValue().getMonth()));
            EXPECT_EQ(2026, static_cast<int>(date->getValue().getYear()));
            auto* time = dynamic_cast<TimeColumnData*>(cells[1]->getColumnData());
            ASSERT_TRUE(time);
            EXPECT_EQ(std::stoi(e.fields[1].substr(0, 2)), static_cast<int>(time->getValue().getHour()));
            // The time field is hh:mm:ss, so for "09:41:07" the hour is 9 and characters 6 and 7
            // give the second, 7.
            EXPECT_EQ(std::stoi(e.fields[1].substr(6, 2)), static_cast<int>(time->getValue().getSecond()));
            // Columns 2 to 4 are compared as text, and columns 5 to 7 must be parsed as integers.
            for (size_t i : {2u, 3u, 4u}) EXPECT_EQ(e.fields[i], cellText(cells[i])) << "column " << i;
            for (size_t i : {5u, 6u, 7u}) {
                auto* number = dynamic_cast<IntColumnData*>(cells[i]->getColumnData());
                ASSERT_TRUE(number) << "column " << i << " is not an integer";
                EXPECT_EQ(std::stoll(e.fields[i]), number->getValue()) << "column " << i;
            }
            EXPECT_EQ(e.agent, cellText(cells[8]));
            if (e.agent.find('\n') != std::string::npos) ++joined;
        }
        EXPECT_EQ(expected.size(), n);
        // A record counts as joined when its agent took a continuation line. Logs over 1000 lines
        // must have at least one such record, and the small logs must have none.
        EXPECT_EQ(c.lines > 1000, joined > 0) << "records that took continuation lines";
    }
}

// The demo's searches and its benchmark name these fields; a change to the template or to how
// the engine names typed columns must show up here, not as a search that finds nothing.
TEST(AccessLogExample, IndexFieldsTheDemoSearches) {
    // Held for the whole test, since the expected eventTime below is written in UTC.
    indextest::UtcZone zone;
    TemplateXML t = loadTemplate();
    lmtest::TempDir dir;
    lmgenlog::AccessLogStats stats;
    const std::string path = generate(dir, 3000, 1, stats);
    const std::vector<Expected> expected = expectedRecords(lmtest::readFile(path));

    std::unique_ptr<LMDocument> doc(LMDocumentFactory::getDocumentObject(path, MonitoringTextLog));
    ASSERT_TRUE(doc);
    doc->setTemplateXml(&t);
    ASSERT_EQ(0, doc->openDocument());
    bool sawTrace = false;
    for (size_t n = 0; LMDocumentRow* raw = doc->read(); ++n) {
        std::unique_ptr<LMDocumentRow> row(raw);
        ASSERT_LT(n, expected.size());
        const Expected& e = expected[n];
        // Records with a trace are the interesting ones; the first one stands for the plain kind.
        const bool trace = e.agent.find('\n') != std::string::npos;
        // Only record 0 and the first record with a trace are checked. If record 0 has a trace
        // itself, it sets sawTrace, and every later trace is skipped.
        if (n != 0 && !(trace && !sawTrace)) continue;
        sawTrace = sawTrace || trace;

        // A fresh helper for each record, so currentDoc holds only this record's output.
        LMCIHelper helper(2, "lm-demo");
        FilteredMessageInfo info = indextest::makeInfo(path, static_cast<uint32_t>(e.line));
        LMDocument* d = doc.get();
        ASSERT_EQ(0, helper.generateCIXMLFromTemplate(d, row.get(), info));
        const std::string& got = helper.currentDoc;
        SCOPED_TRACE(got);
        // The integer columns 5 to 7 appear as _if fields, the text columns 2 to 4 as _sf fields,
        // and the agent with its continuation lines as agent_lt.
        EXPECT_EQ(e.fields[5], indextest::fieldValue(got, "status_if"));
        EXPECT_EQ(e.fields[6], indextest::fieldValue(got, "bytes_if"));
        EXPECT_EQ(e.fields[7], indextest::fieldValue(got, "duration_if"));
        EXPECT_EQ(e.fields[3], indextest::fieldValue(got, "method_sf"));
        EXPECT_EQ(e.fields[4], indextest::fieldValue(got, "path_sf"));
        EXPECT_EQ(e.fields[2], indextest::fieldValue(got, "client_sf"));
        EXPECT_EQ(e.agent, indextest::fieldValue(got, "agent_lt"));
        // The record's own time, in UTC as the demo runs its host: day, hour, minute, second.
        const std::string expectedTime =
            "2026-12-" + e.fields[0].substr(0, 2) + "T" + e.fields[1].substr(0, 8) + ".000Z";
        EXPECT_EQ(expectedTime, indextest::fieldValue(got, "eventTime"));
    }
    // Among 3000 lines, at least one record with a trace must have been checked.
    EXPECT_TRUE(sawTrace);
}

// The same count and seed must give the same bytes, and another seed must give different bytes.
// The byte count in the stats must equal the file's size.
TEST(AccessLogGenerator, DeterministicExactAndVaried) {
    lmtest::TempDir dir;
    lmgenlog::AccessLogStats a, b, other;
    const std::string first = lmtest::readFile(generate(dir, 20000, 5, a));
    const std::string path = dir.file("again.log");
    std::string error;
    ASSERT_EQ(0, lmgenlog::writeAccessLog(path, 20000, 5, b, error)) << error;
    EXPECT_EQ(first, lmtest::readFile(path)) << "same count and seed, same bytes";
    EXPECT_NE(first, lmtest::readFile(generate(dir, 20000, 6, other)));
    EXPECT_EQ(first.size(), a.bytes);

    const std::vector<std::string> all = lines(first);
    ASSERT_EQ(20000u, all.size());
    // Continuation lines must make up between 3% and 7% of all lines.
    const double share = static_cast<double>(a.continuationLines) / static_cast<double>(a.lines);
    EXPECT_GT(share, 0.03);
    EXPECT_LT(share, 0.07);
    std::set<int> classes;
    std::string lastStamp;
    uint64_t slow = 0, serverErrors = 0;
    for (const std::string& line : all) {
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        std::string rest;
        const std::vector<std::string> f = words(line, 8, rest);
        ASSERT_EQ("-12-2026", f[0].substr(2)) << line;
        const int day = std::stoi(f[0].substr(0, 2));
        EXPECT_TRUE(day >= 1 && day <= 7) << line;
        // The stamp is the two-digit day followed by the time, for example "0309:41:07". Comparing
        // these as strings checks that time never runs backwards.
        const std::string stamp = f[0].substr(0, 2) + f[1];
        EXPECT_LE(lastStamp, stamp) << "time runs forward: " << line;
        lastStamp = stamp;
        const int status = std::stoi(f[5]);
        // status / 100 gives the class, for example 404 gives 4. All of the classes 2, 3, 4 and 5
        // must appear.
        classes.insert(status / 100);
        if (status >= 500) ++serverErrors;
        if (std::stoll(f[7]) >= 1000) ++slow;
    }
    EXPECT_EQ((std::set<int>{2, 3, 4, 5}), classes);
    EXPECT_EQ(a.serverErrors, serverErrors);
    EXPECT_GT(slow, 0u);
    EXPECT_EQ("07", lastStamp.substr(0, 2)) << "the log spans the whole week";
}

TEST(AccessLogGenerator, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        uint64_t lines = 0, seed = 1;
        std::string out = std::string(), error = std::string();
    };
    // Cases leave lines at 0, seed at 1 and out empty unless set. A failing case gives a piece of
    // text its error message must contain. Options may come in any order, and --lines must lie
    // between 1 and 50000000.
    const std::vector<Case> cases = {
        {{"--lines", "10", "out.log"}, 0, 10, 1, "out.log"},
        {{"out.log", "--seed", "9", "--lines", "50000000"}, 0, 50000000, 9, "out.log"},
        {{"--lines", "0", "x"}, 2, 0, 1, "", "between 1 and"},
        {{"--lines", "50000001", "x"}, 2, 0, 1, "", "between 1 and"},
        {{"--lines", "-5", "x"}, 2, 0, 1, "", "decimal number"},
        {{"--lines", "12abc", "x"}, 2, 0, 1, "", "decimal number"},
        {{"--lines", "99999999999999999999999", "x"}, 2, 0, 1, "", "decimal number"},
        {{"--seed", "", "--lines", "3", "x"}, 2, 0, 1, "", "decimal number"},
        {{"x", "--lines"}, 2, 0, 1, "", "needs a value"},
        {{"x"}, 2, 0, 1, "", "--lines is needed"},
        {{"--lines", "5"}, 2, 0, 1, "", "output file is needed"},
        {{"--lines", "5", "a", "b"}, 2, 0, 1, "", "one output file"},
        {{"--bogus", "1", "x"}, 2, 0, 1, "", "unknown option"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += "[" + a + "]";
        lmgenlog::GenLogOptions o;
        std::string error;
        // parseGenLogArgs returns 0 on success and 2 on bad arguments. On failure, only the error
        // text is checked.
        EXPECT_EQ(c.rc, lmgenlog::parseGenLogArgs(c.args, o, error)) << joined;
        if (c.rc != 0) {
            EXPECT_NE(std::string::npos, error.find(c.error)) << joined << ": " << error;
            continue;
        }
        EXPECT_EQ(c.lines, o.lines) << joined;
        EXPECT_EQ(c.seed, o.seed) << joined;
        EXPECT_EQ(c.out, o.out) << joined;
    }
    lmgenlog::GenLogOptions o;
    std::string error;
    // --help alone is accepted, even with no --lines and no output file.
    EXPECT_EQ(0, lmgenlog::parseGenLogArgs({"--help"}, o, error));
    EXPECT_TRUE(o.help);

    // Writing refuses what the parser would refuse, and never writes into something that is not
    // a plain file.
    lmtest::TempDir dir;
    lmgenlog::AccessLogStats stats;
    // writeAccessLog returns 1 on a refusal. It refuses a directory as the output path, refuses a
    // count of 0 without creating the file, and reports "cannot create" when the parent directory
    // is missing.
    EXPECT_EQ(1, lmgenlog::writeAccessLog(dir.path(), 10, 1, stats, error));
    EXPECT_NE(std::string::npos, error.find("not a regular file")) << error;
    EXPECT_EQ(1, lmgenlog::writeAccessLog(dir.file("none.log"), 0, 1, stats, error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.log")));
    EXPECT_EQ(1, lmgenlog::writeAccessLog(dir.file("missing/x.log"), 10, 1, stats, error));
    EXPECT_NE(std::string::npos, error.find("cannot create")) << error;
}
