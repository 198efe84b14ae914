// The suite's own event log as a document: pending events fetched from the management database,
// each a row of ten cells with its message text in the document's locale.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DocumentTestHelpers.h"
#include "ManagementRecords.h"
#include "documents/QuilmarEvent.h"
#include "documents/QuilmarEventLogDocument.h"
#include "platform/events/EvEvent.h"
#include "platform/events/EvEventProcedures.h"
#include "platform/events/EvMessageCatalogue.h"
#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"

#include "support/AsanSupport.h"

using namespace LogMonitoring;
using namespace doctest;

namespace {

// Each case packs a category and a number into one id and gives the "category:number" text
// expected back. In the second case bit 17 is set, so the category comes from bit 18 upward (3)
// and the number from the low 15 bits (3). In the fourth case the 0x8000 bit lies outside those 15
// bits and drops out.
TEST(QuilmarEventIds, MessageIdTextOfBothCategoryForms) {
    struct Case {
        int32_t messageId;
        const char* text;
    };
    const Case cases[] = {
        {(11 << 24) | 18, "11:18"},                        // category in the top byte
        {(3 << 18) | 0x20000 | 3, "3:3"},                  // bit 17: category from bit 18 up
        {static_cast<int32_t>(0x23000864), "35:2148"},     // a catalogue number
        {(11 << 24) | 0x8000 | 5, "11:5"},                 // the number is the low 15 bits only
        {static_cast<int32_t>(0xFF000001), "255:1"},       // the top byte is not sign-extended
    };
    // The raw id is streamed into each failure message so a failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(QuilmarEvent::messageIdText(c.messageId), c.text) << c.messageId;
}

// jobIdOf joins a high and a low 32-bit half: {2, 7} gives (2 << 32) | 7. Both "no job" cases have
// a high half of -1 and give 0, whether the low half was stored signed or unsigned. A low half of
// -1 comes back as 0xFFFFFFFF, so the low half is read as unsigned.
TEST(QuilmarEventIds, JobIdFromItsHalves) {
    struct Case {
        int64_t high, low, jobId;
    };
    const Case cases[] = {
        {0, 5, 5},
        {2, 7, (2LL << 32) | 7},
        {-1, -123456, 0},                            // "no job" as stored: both halves signed
        {-1, 0xFFFE1DC0, 0},                         // and with the low half read unsigned
        {1, 0x80000000LL, 0x180000000LL},            // a low half with its top bit set keeps the high half
        {0, -1, 0xFFFFFFFFLL},
    };
    for (const Case& c : cases) EXPECT_EQ(QuilmarEvent::jobIdOf(c.high, c.low), c.jobId) << c.high << "/" << c.low;
}

// Each test gets a management database opened in a fresh temporary directory. dir_ is declared
// before db_, so db_ is destroyed first and the database is closed before the directory object
// goes away.
class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        // UTC is set before anything is raised; the epoch row later expected as 01-01-1970
        // 00:00:00 depends on it.
        useUtc();
        openRecordsDB(dir_, db_);
    }

    // Raises an event the way the suite does; returns its row id.
    int64_t raise(EvEvent::Severity severity, uint32_t messageId, const std::vector<std::string>& args,
                  int64_t jobId = 0) {
        EvEvent ev;
        ev.setJobId(jobId);
        ev.setSubsystem("lm-host");
        EXPECT_EQ(ev.raise(severity, messageId, args), 0);
        // The new event's row id is taken as the largest id in events, which holds only while
        // nothing else inserts between the raise and this query; -1 means the query gave no row.
        KQSqlStatement q(db_.handle(), "SELECT max(id) FROM events");
        return q.step() ? q.getInt(0) : -1;
    }

    // Takes ownership of every row that read returns. The cap of 100 reads ends the loop even if
    // read never returns null.
    std::vector<std::unique_ptr<LMDocumentRow>> readAllRows(LMDocument& doc) {
        std::vector<std::unique_ptr<LMDocumentRow>> rows;
        for (int i = 0; i < 100; ++i) {
            LMDocumentRow* row = doc.read();
            if (!row) break;
            rows.emplace_back(row);
        }
        return rows;
    }

    lmtest::TempDir dir_;
    KQManagementDB db_;
};

TEST_F(EventLog, NoPendingEventsGivesNoRows) {
    // Locale 1033 and user 0. With nothing raised, opening succeeds, the first read gives null and
    // the document has no template pattern.
    QuilmarEventLogDocument doc(1033, 0);
    EXPECT_EQ(doc.openDocument(), 0);
    EXPECT_EQ(doc.read(), nullptr);
    EXPECT_EQ(doc.getTemplatePattern(), "");
}

TEST_F(EventLog, RowsCarryTheEventsCellsAndTexts) {
    // The job id 0x100000005 needs both halves. The -123456 given for the second event is the
    // stored "no job" value, which comes back as 0.
    const int64_t first = raise(EvEvent::kCritical, 0x4A0004CB, {"idx-a"}, 0x100000005LL);
    const int64_t second = raise(EvEvent::kInformation, EvMessageCatalogue::kTemplateSampleMismatch, {}, -123456);
    QuilmarEventLogDocument doc(1033, 0);
    doc.openDocument();
    auto rows = readAllRows(doc);
    ASSERT_EQ(rows.size(), 2u);
    const std::string host = KQPlatformInfo().getPhysicalMachine();

    // Rows come back in raising order here: rows[0] carries the first event's id as its line
    // number.
    auto* e = dynamic_cast<QuilmarEvent*>(rows[0].get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getLineNumber(), static_cast<unsigned long>(first));
    // kCritical shows as severity 2, both from the getter and in cell 0.
    EXPECT_EQ(e->getSeverity(), 2);
    EXPECT_EQ(e->getJobId(), 0x100000005LL);
    EXPECT_EQ(e->getProgram(), "lm-host");
    EXPECT_EQ(e->getComputer(), host);
    EXPECT_EQ(e->getMessageId(), "74:1227");
    const std::string text = "Some index engines are down or not reachable (reported by idx-a).";
    EXPECT_EQ(e->getDescriptonW(), text);
    // Cells by position are severity, job id, program, computer, message id, text, locale, date,
    // time and computer again, so cells 3 and 9 both carry the host.
    std::vector<std::string> cells = cellTexts(*e);
    ASSERT_EQ(cells.size(), 10u);
    EXPECT_EQ(cells[0], "2");
    EXPECT_EQ(cells[1], std::to_string(0x100000005LL));
    EXPECT_EQ(cells[5], text);
    EXPECT_EQ(cells[6], "1033");
    EXPECT_EQ(cells[3], host);
    EXPECT_EQ(cells[9], host);
    std::string joined;
    // Joins the cells with single spaces, so an empty cell leaves two spaces in a row, as the
    // epoch test shows.
    for (const std::string& c : cells) joined += (joined.empty() ? "" : " ") + c;
    EXPECT_EQ(e->toString(), joined) << "every cell, numbers too, with the client twice";

    auto* noJob = dynamic_cast<QuilmarEvent*>(rows[1].get());
    ASSERT_NE(noJob, nullptr);
    EXPECT_EQ(noJob->getLineNumber(), static_cast<unsigned long>(second));
    EXPECT_EQ(noJob->getJobId(), 0);
    EXPECT_EQ(cellTexts(*noJob)[1], "0");
    // An event raised without arguments keeps the catalogue text that EvEvent().text gives for
    // that message.
    EXPECT_EQ(noJob->getDescriptonW(), EvEvent().text(EvMessageCatalogue::kTemplateSampleMismatch));
}

TEST_F(EventLog, CellTypesAndPositions) {
    raise(EvEvent::kWarning, EvMessageCatalogue::kTemplateSampleMismatch, {});
    QuilmarEventLogDocument doc(1033, 0);
    doc.openDocument();
    std::unique_ptr<LMDocumentRow> row(doc.read());
    ASSERT_NE(row, nullptr);
    // Expected data type and format for each of the ten cells in order; the Entity cell's format
    // is the bare number 25.
    const std::pair<int, int> types[] = {{List, IdList},          {Number, Decimal},
                                         {String, SeparatorList}, {String, SeparatorList},
                                         {String, SeparatorList}, {String, SeparatorList},
                                         {List, IntegerList},     {Date, DayMonthYearDash},
                                         {Time, HoursMinutesSeconds}, {Entity, 25}};
    const std::string text = row->toString();
    size_t i = 0;
    for (LMDocumentColumn* cell : row->getColumnList()) {
        ASSERT_LT(i, std::size(types));
        ASSERT_NE(cell->getColumnData(), nullptr) << i;
        EXPECT_EQ(cell->getColumnData()->getDataType(), types[i].first) << i;
        EXPECT_EQ(cell->getColumnData()->getTypeFormat(), types[i].second) << i;
        const std::string& cellText = cell->getColumnData()->getDataAsString();
        // A cell's index is its byte position in toString(), so the cell's own text must appear
        // there.
        EXPECT_EQ(text.substr(cell->getIndex(), cellText.size()), cellText) << "cell " << i << " at its position";
        ++i;
    }
    EXPECT_EQ(i, std::size(types));
}

TEST_F(EventLog, MessageTextFollowsTheLocale) {
    raise(EvEvent::kWarning, EvMessageCatalogue::kTemplateSampleMismatch, {});
    raise(EvEvent::kWarning, 0x4A0004CB, {"idx-b"});
    struct Case {
        int locale;
        std::string first, second;
    };
    const std::string english = EvEvent().text(EvMessageCatalogue::kTemplateSampleMismatch);
    const std::string down = "Some index engines are down or not reachable (reported by idx-b).";
    // Locale 3079 gets the 1031 catalogue text, 1041 falls back to the text as raised, and 0 gives
    // English. The second event's text, filled with its argument, is the same in every locale.
    const std::vector<Case> cases = {
        {1033, english, down},
        {1031, EvMessageCatalogue::text(EvMessageCatalogue::kTemplateSampleMismatch, 1031), down},
        {3079, EvMessageCatalogue::text(EvMessageCatalogue::kTemplateSampleMismatch, 1031), down}, // German, Austria
        {1041, english, down}, // a language the catalogue lacks: the text as raised
        {0, english, down},
    };
    for (const Case& c : cases) {
        QuilmarEventLogDocument doc(c.locale, 0);
        doc.openDocument();
        auto rows = readAllRows(doc);
        ASSERT_EQ(rows.size(), 2u) << c.locale;
        EXPECT_EQ(dynamic_cast<QuilmarEvent&>(*rows[0]).getDescriptonW(), c.first) << c.locale;
        EXPECT_EQ(dynamic_cast<QuilmarEvent&>(*rows[1]).getDescriptonW(), c.second) << c.locale;
        // getLocaleId returns the locale given to the constructor unchanged, 3079 included.
        EXPECT_EQ(dynamic_cast<QuilmarEvent&>(*rows[0]).getLocaleId(), c.locale);
    }
}

TEST_F(EventLog, RangeUserAndReopening) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(raise(EvEvent::kInformation, 0x4A0004CB, {std::to_string(i)}));
    auto lineNumbers = [](const std::vector<std::unique_ptr<LMDocumentRow>>& rows) {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(static_cast<int64_t>(r->getLineNumber()));
        return out;
    };

    QuilmarEventLogDocument ranged(1033, 0);
    // The range is given in event ids and is inclusive at both ends, so ids[1] to ids[3] gives
    // three rows.
    ranged.setOffset(static_cast<unsigned long>(ids[1]));
    ranged.setLastOffsetToRead(static_cast<unsigned long>(ids[3]));
    EXPECT_EQ(ranged.getLastOffsetToRead(), static_cast<unsigned long>(ids[3]));
    ranged.openDocument();
    EXPECT_EQ(lineNumbers(readAllRows(ranged)), (std::vector<int64_t>{ids[1], ids[2], ids[3]}));

    QuilmarEventLogDocument other(1033, 99);
    other.openDocument();
    EXPECT_EQ(other.read(), nullptr) << "no events concern user 99";

    QuilmarEventLogDocument doc(1033, 0);
    doc.openDocument();
    EXPECT_EQ(lineNumbers(readAllRows(doc)), ids);
    // After closeDocument, opening the same document again yields only events raised since, so
    // events already read are not delivered twice.
    EXPECT_EQ(doc.closeDocument(), 0);
    const int64_t later = raise(EvEvent::kInformation, 0x4A0004CB, {"later"});
    doc.openDocument();
    EXPECT_EQ(lineNumbers(readAllRows(doc)), (std::vector<int64_t>{later})) << "only the new event, once";
}

TEST_F(EventLog, ABrokenDatabaseIsLoggedAndWhatCameStaysReadable) {
    raise(EvEvent::kInformation, 0x4A0004CB, {"x"});
    // Dropping the events table makes the read fail. The logged message names user 4 and zero
    // first and last ids, since no range was set.
    ASSERT_TRUE(KQSqlStatement(db_.handle(), "DROP TABLE events").run());
    EvLogCapture log;
    QuilmarEventLogDocument doc(1033, 4);
    doc.openDocument();
    EXPECT_EQ(doc.read(), nullptr);
    EXPECT_TRUE(log.contains("readEvents", "in reading all events for userId [4], firstEventId [0], lastEventId [0] "
                                           "eventMessageId [0]"));
}

TEST_F(EventLog, AnEventWithoutMessageTextAndTheEpoch) {
    GetPendingEventsForAlert_t record;
    // The row is built straight from a record with no database behind it. A timeSource of 0
    // renders as the epoch date and time. The missing text leaves an empty cell between the
    // message id and the locale, hence the two spaces in toString.
    record.id = 424242; // not in the database: no message text comes back
    record.timeSource = 0;
    record.severity = 1;
    record.client = "node7";
    record.subsystem = "lmctl";
    record.messageId = (11 << 24) | 18;
    QuilmarEvent row(&record, 1033);
    EXPECT_EQ(row.getDescriptonW(), "");
    EXPECT_EQ(cellTexts(row), (std::vector<std::string>{"1", "0", "lmctl", "node7", "11:18", "", "1033", "01-01-1970",
                                                        "00:00:00", "node7"}));
    EXPECT_EQ(row.toString(), "1 0 lmctl node7 11:18  1033 01-01-1970 00:00:00 node7");
}

TEST_F(EventLog, EachColumnListCallMakesFreshCells) {
    GetPendingEventsForAlert_t record;
    record.id = 1;
    record.client = "node7";
    QuilmarEvent row(&record, 1033);
    // Two calls give two lists of ten cells. Under AddressSanitizer every cell of the first list
    // must be poisoned by the second call, so a caller must not keep cells across calls.
    std::list<LMDocumentColumn*> before = row.getColumnList();
    std::list<LMDocumentColumn*> after = row.getColumnList();
    ASSERT_EQ(before.size(), 10u);
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(cellTexts(row)[3], "node7");
#ifdef LM_TEST_ASAN
    for (LMDocumentColumn* old : before)
        EXPECT_TRUE(__asan_address_is_poisoned(old)) << "a cell of an earlier call is still alive";
#else
    GTEST_SKIP() << "whether the earlier cells were freed is seen only under AddressSanitizer";
#endif
}

}
