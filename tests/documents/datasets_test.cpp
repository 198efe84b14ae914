// Management data sets: the rows made of events, audit-trail entries and generic rows, and the
// document that asks the management server for them and hands them out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DocumentTestHelpers.h"
#include "ManagementRecords.h"
#include "documents/LMDataSet.h"
#include "documents/LMDataSetRow.h"
#include "documents/LMEventViewerDataForCI.h"
#include "documents/LMGUIAuditTableForCI.h"
#include "platform/events/EvAlertEx.h"
#include "platform/events/EvEvent.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/DataSetMessages.h"
#include "platform/mgmt/KQAuditTrail.h"
#include "support/TestSupport.h"

#include "support/AsanSupport.h"

using namespace LogMonitoring;
using namespace doctest;

namespace {

// Expected text, data type and type format of one cell.
struct CellExpect {
    std::string text;
    int dataType;
    int typeFormat;
};

// Each cell's text and type, and its position: where its text begins in the texts joined by one
// separator.
void expectCells(LMDocumentRow& row, const std::vector<CellExpect>& want) {
    // Sizes are asserted equal first, so indexing want[i] in the loop stays in range.
    std::list<LMDocumentColumn*> cells = row.getColumnList();
    ASSERT_EQ(cells.size(), want.size());
    // A cell's index is the sum of the earlier texts' lengths plus one separator each. For the
    // sample event, "4711" is at 0, "02-01-1970" at 5 and "01:01:02" at 16.
    unsigned long position = 0;
    size_t i = 0;
    for (LMDocumentColumn* cell : cells) {
        // ASSERT ends only this helper; the calling test carries on with its later checks.
        ASSERT_NE(cell, nullptr) << i;
        ASSERT_NE(cell->getColumnData(), nullptr) << i;
        EXPECT_EQ(cell->getColumnData()->getDataAsString(), want[i].text) << "cell " << i;
        EXPECT_EQ(cell->getColumnData()->getDataType(), want[i].dataType) << "cell " << i;
        EXPECT_EQ(cell->getColumnData()->getTypeFormat(), want[i].typeFormat) << "cell " << i;
        EXPECT_EQ(cell->getIndex(), position) << "cell " << i;
        position += want[i].text.size() + 1;
        ++i;
    }
}

// Every field holds a distinct value, so a cell taken from the wrong field shows up as a mismatch.
EventViewerRow sampleEvent() {
    EventViewerRow e;
    e.set_eventId(4711);
    // 86400 + 3600 + 62 seconds is one day, one hour, one minute and two seconds after the epoch.
    e.set_time(86400 + 3600 + 62); // 02-01-1970 01:01:02 UTC
    e.set_severity("Critical");
    e.set_jobId("9001");
    e.set_vestryId(2);
    e.set_vestryName("cs1");
    e.set_clientId(5);
    e.set_clientName("node5");
    e.set_eventCode("35:2148");
    e.set_userId(7);
    e.set_userName("ops");
    e.set_libraryId(8);
    e.set_libraryName("lib");
    e.set_maClientId(9);
    e.set_maClientName("ma");
    e.set_mediaId(10);
    e.set_mediaName("tape");
    e.set_driveId(11);
    e.set_driveName("drive");
    e.set_subsystem("lm-host");
    e.set_eventText("index engine down");
    return e;
}

GuiAuditRow sampleAudit() {
    GuiAuditRow a;
    a.set_operationId(31);
    // Time 0 makes the audit row's date and time cells the epoch itself.
    a.set_time(0);
    a.set_auditLevel("Normal");
    // The details text is expected in none of the audit row's cells.
    a.set_details("not shown");
    a.set_vestryId(2);
    a.set_vestryName("cs1");
    a.set_userId(1000);
    a.set_userName("alice");
    a.set_operationType("policy add");
    a.set_eventText("lmctl policy add --name p");
    return a;
}

// Appends one value with its text and its column's type, format and id. Column id 0 marks the
// column that a generic row takes its id from.
void addValue(RowAsColumnList& row, const std::string& text, int dataType, int typeFormat, int columnId) {
    auto& v = row.add_values();
    v.set_valueText(text);
    v.mutable_column().set_dataType(dataType);
    v.mutable_column().set_typeFormat(typeFormat);
    v.mutable_column().set_columnId(columnId);
}

class DataSetRows : public ::testing::Test {
protected:
    // UTC fixes the date and time texts that the expectations spell out.
    void SetUp() override { useUtc(); }
};

TEST_F(DataSetRows, EventRowCellsAndText) {
    EventViewerRow e = sampleEvent();
    LMEventViewerDataForCI row(e);
    // The event id is the only IdList cell. Ids after it are Decimal numbers, and names and texts
    // are SeparatorList strings.
    expectCells(row, {{"4711", Number, IdList},         {"02-01-1970", Date, DayMonthYearDash},
                      {"01:01:02", Time, HoursMinutesSeconds}, {"Critical", String, SeparatorList},
                      {"9001", String, SeparatorList},  {"2", Number, Decimal},
                      {"cs1", String, SeparatorList},   {"5", Number, Decimal},
                      {"node5", String, SeparatorList}, {"35:2148", String, SeparatorList},
                      {"7", Number, Decimal},           {"ops", String, SeparatorList},
                      {"8", Number, Decimal},           {"lib", String, SeparatorList},
                      {"9", Number, Decimal},           {"ma", String, SeparatorList},
                      {"10", Number, Decimal},          {"tape", String, SeparatorList},
                      {"11", Number, Decimal},          {"drive", String, SeparatorList},
                      {"lm-host", String, SeparatorList}, {"index engine down", String, SeparatorList}});
    // The id columns after the first keep only their separating blank: "9001", two blanks, "cs1".
    EXPECT_EQ(row.toString(), "4711 02-01-1970 01:01:02 Critical 9001  cs1  node5 35:2148  ops  lib  ma  tape  "
                              "drive lm-host index engine down");
    // The line number is the event id, and getTime gives back the raw seconds, not the formatted
    // cells.
    EXPECT_EQ(row.getLineNumber(), 4711u);
    EXPECT_EQ(row.getVestryName(), "cs1");
    EXPECT_EQ(row.getTime(), 86400 + 3600 + 62);
    // Event rows carry no column definitions, unlike the generic rows tested below.
    EXPECT_TRUE(row.getTemplateColumnList().empty());
}

TEST_F(DataSetRows, TimeZeroIsTheEpochInLocalTime) {
    EventViewerRow e = sampleEvent();
    e.set_time(0);
    GuiAuditRow a = sampleAudit();
    RowAsColumnList g;
    addValue(g, "0", Date, DayMonthYearDash, 1);
    addValue(g, "0", Time, HoursMinutesSeconds, 2);
    std::vector<std::unique_ptr<LMDocumentRow>> rows;
    rows.emplace_back(new LMEventViewerDataForCI(e));
    rows.emplace_back(new LMGUIAuditTableForCI(a));
    rows.emplace_back(new LMDataSetRow(g));
    for (auto& row : rows) {
        std::vector<std::string> texts = cellTexts(*row);
        // The generic row here begins with its date cell, while event and audit rows have their id
        // first, so their date sits at index 1.
        const size_t dateAt = dynamic_cast<LMDataSetRow*>(row.get()) ? 0 : 1;
        // Both the date and time indexes must exist before they are read.
        ASSERT_GT(texts.size(), dateAt + 1);
        EXPECT_EQ(texts[dateAt], "01-01-1970");
        EXPECT_EQ(texts[dateAt + 1], "00:00:00");
    }
}

TEST_F(DataSetRows, AuditRowCellsAndText) {
    GuiAuditRow a = sampleAudit();
    LMGUIAuditTableForCI row(a);
    // The locale id 1033 appears as a cell between the user name and the operation type, though
    // the GuiAuditRow sets no such field.
    expectCells(row, {{"31", Number, IdList},
                      {"01-01-1970", Date, DayMonthYearDash},
                      {"00:00:00", Time, HoursMinutesSeconds},
                      {"Normal", String, SeparatorList},
                      {"2", Number, Decimal},
                      {"cs1", String, SeparatorList},
                      {"1000", Number, Decimal},
                      {"alice", String, SeparatorList},
                      {"1033", Number, Decimal},
                      {"policy add", String, SeparatorList},
                      {"lmctl policy add --name p", String, SeparatorList}});
    // The Decimal cells (2, 1000 and 1033) leave only their blank in the text, which gives the
    // doubled spaces.
    EXPECT_EQ(row.toString(), "31 01-01-1970 00:00:00 Normal  cs1  alice  policy add lmctl policy add --name p");
    EXPECT_EQ(row.getLineNumber(), 31u);
    // The locale id is also reported on its own through getLocaleId.
    EXPECT_EQ(row.getLocaleId(), 1033);
}

TEST_F(DataSetRows, GenericRowTakesItsIdTypesAndTextFromItsColumns) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, int, int, int>> values; // text, type, format, column id
        std::vector<std::string> cells;
        std::string text;
        unsigned long id;
    };
    // First case: 86462 is 86400 + 62 seconds, giving "02-01-1970" and "00:01:02". The Decimal
    // "12" is dropped from the text, leaving two blanks. Second case: both "0" cells come out
    // empty in the text (" x ") but keep "0" as cells. Third case: the id 42 is taken from the
    // second value because its column id is 0, and it does not appear in the text "a ".
    const std::vector<Case> cases = {
        {"id first, date and time from seconds, later numbers left out",
         {{"77", Number, IdList, 0}, {"86462", Date, DayMonthYearDash, 1}, {"86462", Time, HoursMinutesSeconds, 2},
          {"disk full", String, SeparatorList, 3}, {"12", Number, Decimal, 4}, {"node5", String, SeparatorList, 5}},
         {"77", "02-01-1970", "00:01:02", "disk full", "12", "node5"},
         "77 02-01-1970 00:01:02 disk full  node5",
         77},
        {"a first number 0 reads as an empty text",
         {{"0", Number, Decimal, 0}, {"x", String, SeparatorList, 1}, {"0", String, SeparatorList, 2}},
         {"0", "x", "0"},
         " x ",
         0},
        {"the id comes from the column whose id is 0, wherever it is",
         {{"a", String, SeparatorList, 1}, {"42", Number, IdList, 0}},
         {"a", "42"},
         "a ",
         42},
    };
    for (const Case& c : cases) {
        RowAsColumnList g;
        for (const auto& [text, type, format, id] : c.values) addValue(g, text, type, format, id);
        LMDataSetRow row(g);
        EXPECT_EQ(cellTexts(row), c.cells) << c.name;
        EXPECT_EQ(row.toString(), c.text) << c.name;
        // A second toString call must give the same text, so building the text leaves nothing
        // behind that would change it.
        EXPECT_EQ(row.toString(), c.text) << c.name << " (again)";
        EXPECT_EQ(row.getLineNumber(), c.id) << c.name;
        // One definition per value, in the order added, carrying that value's type and column id.
        std::list<Column> defs = row.getTemplateColumnList();
        ASSERT_EQ(defs.size(), c.values.size()) << c.name;
        size_t i = 0;
        for (const Column& def : defs) {
            EXPECT_EQ(def.dataType(), std::get<1>(c.values[i])) << c.name << " column " << i;
            EXPECT_EQ(def.columnId(), std::get<3>(c.values[i])) << c.name << " column " << i;
            ++i;
        }
    }
}

TEST_F(DataSetRows, GenericRowKeepsItsCellsAndSurvivesItsSource) {
    std::unique_ptr<LMDataSetRow> row;
    {
        // The source list lives only in this inner scope, so the cells read after it ends must
        // belong to the row.
        RowAsColumnList g;
        addValue(g, "5", Number, IdList, 0);
        addValue(g, "text", String, SeparatorList, 1);
        row = std::make_unique<LMDataSetRow>(g);
    }
    std::list<LMDocumentColumn*> first = row->getColumnList();
    std::list<LMDocumentColumn*> second = row->getColumnList();
    // Unlike event and audit rows, a generic row returns the same cell pointers on every call.
    EXPECT_EQ(first, second);
    EXPECT_EQ(cellTexts(*row), (std::vector<std::string>{"5", "text"}));
}

// The cells of an event or audit row are made anew on every call; the earlier ones are freed, not
// leaked and not left for the caller to hold.
TEST_F(DataSetRows, EachColumnListCallMakesFreshCells) {
    EventViewerRow e = sampleEvent();
    GuiAuditRow a = sampleAudit();
    std::vector<std::unique_ptr<LMDocumentRow>> rows;
    rows.emplace_back(new LMEventViewerDataForCI(e));
    rows.emplace_back(new LMGUIAuditTableForCI(a));
    for (auto& row : rows) {
        std::list<LMDocumentColumn*> before = row->getColumnList();
        // cellTexts calls getColumnList again, so "after" comes from a third call.
        std::vector<std::string> texts = cellTexts(*row); // a second call
        std::list<LMDocumentColumn*> after = row->getColumnList();
        ASSERT_EQ(after.size(), before.size());
#ifdef LM_TEST_ASAN
        // Under AddressSanitizer a freed cell's memory is poisoned, so each cell from the first
        // call must read as poisoned, and the newest cells must not.
        for (LMDocumentColumn* old : before)
            EXPECT_TRUE(__asan_address_is_poisoned(old)) << "a cell of an earlier call is still alive";
        for (LMDocumentColumn* cell : after) EXPECT_FALSE(__asan_address_is_poisoned(cell));
#endif
        EXPECT_EQ(cellTexts(*row), texts);
    }
#ifndef LM_TEST_ASAN
    // The text checks have already run; only the check that the cells were freed is skipped.
    GTEST_SKIP() << "whether the earlier cells were freed is seen only under AddressSanitizer";
#endif
}

// ---------------------------------------------------------------- the document

std::string serialized(const CNMessageBase& m) {
    // A serialize result other than 0 is a non-fatal failure; the text is returned all the same.
    std::string text;
    EXPECT_EQ(m.serialize(text), 0);
    return text;
}

class DataSetDocument : public ::testing::Test {
protected:
    void SetUp() override {
        useUtc();
        // The registry written here names the temporary management.db, with vestry 2 "cs1" and
        // instance "Records".
        openRecordsDB(dir_, db_);
    }

    lmtest::TempDir dir_;
    KQManagementDB db_;
};

TEST_F(DataSetDocument, TheAnswerKindChoosesTheRowClass) {
    EventViewerRowList events;
    events.add_rows(sampleEvent());
    EventViewerRow second = sampleEvent();
    second.set_eventId(4712);
    events.add_rows(second);
    GuiAuditRowList audit;
    audit.add_rows(sampleAudit());
    DataSetRowList generic;
    addValue(generic.add_rows(), "9", Number, IdList, 0);
    GenerateDataSetForCI otherKind;
    otherKind.set_dataSetName("not an answer");
    // Serialized with its rows left unset.
    DataSetRowList noList; // an answer without its list has no rows

    struct Case {
        const char* name;
        std::string answer;
        std::vector<unsigned long> ids;
        const char* rowClass;
        bool unknown;
    };
    // Only a message of another kind logs "Unknown TAG id"; an empty answer gives no rows and no
    // log line.
    const std::vector<Case> cases = {
        {"event list", serialized(events), {4711, 4712}, "event", false},
        {"audit list", serialized(audit), {31}, "audit", false},
        {"generic list", serialized(generic), {9}, "generic", false},
        {"generic list without rows", serialized(noList), {}, "", false},
        {"another kind", serialized(otherKind), {}, "", true},
        {"no answer", "", {}, "", false},
    };
    for (const Case& c : cases) {
        // Installed anew for each case; its destructor puts the earlier handler back at the end of
        // the iteration.
        CannedDataSetAnswer canned(c.answer, 0);
        EvLogCapture log;
        LMDataSet doc(3, "LMGetEventViewerDataSetForCI", 1000, 2000);
        ASSERT_EQ(doc.openDocument(), 0) << c.name;
        std::vector<unsigned long> ids;
        // Ten reads is a bound far above any case's row count, so an answer that never ends cannot
        // hang the test.
        for (int i = 0; i < 10; ++i) {
            std::unique_ptr<LMDocumentRow> row(doc.read());
            if (!row) break;
            ids.push_back(row->getLineNumber());
            const char* kind = dynamic_cast<LMEventViewerDataForCI*>(row.get())  ? "event"
                               : dynamic_cast<LMGUIAuditTableForCI*>(row.get()) ? "audit"
                               : dynamic_cast<LMDataSetRow*>(row.get())         ? "generic"
                                                                                : "?";
            EXPECT_STREQ(kind, c.rowClass) << c.name;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        // The empty first argument to contains matches log lines of any kind; only the text is
        // required.
        EXPECT_EQ(log.contains("", "Unknown TAG id"), c.unknown) << c.name;
        doc.closeDocument();
    }
}

TEST_F(DataSetDocument, SendsItsRangeAndStartsOverAfterTheLastRow) {
    GuiAuditRowList audit;
    audit.add_rows(sampleAudit());
    GuiAuditRow other = sampleAudit();
    other.set_operationId(32);
    audit.add_rows(other);
    CannedDataSetAnswer canned(serialized(audit), 0);
    LMDataSet doc(12, "LMGetGUIAuditDataSetForCI", 5000, 6000);
    // Reading before openDocument returns null rather than asking the server.
    EXPECT_EQ(doc.read(), nullptr) << "nothing before opening";
    doc.openDocument();

    GenerateDataSetForCI asked;
    // The canned handler stored the request it received, so the range and policy id sent by
    // openDocument can be checked.
    ASSERT_EQ(asked.unserialize(CannedDataSetAnswer::lastRequest()), 0);
    EXPECT_EQ(asked.dataSetName(), "LMGetGUIAuditDataSetForCI");
    EXPECT_EQ(asked.firstId(), 5000);
    EXPECT_EQ(asked.lastId(), 6000);
    EXPECT_EQ(asked.monitoringPolicyId(), 12);

    std::vector<unsigned long> ids;
    // After the last row, one read returns null and the next starts over: 31, 32, null, then 31.
    for (int i = 0; i < 4; ++i) {
        std::unique_ptr<LMDocumentRow> row(doc.read());
        ids.push_back(row ? row->getLineNumber() : 0);
    }
    EXPECT_EQ(ids, (std::vector<unsigned long>{31, 32, 0, 31}));
    doc.closeDocument();
    // After closeDocument the answer is gone, so read returns null instead of starting over.
    EXPECT_EQ(doc.read(), nullptr) << "closing lets go of the answer";
}

TEST_F(DataSetDocument, RowsOutliveTheDocument) {
    EventViewerRowList events;
    events.add_rows(sampleEvent());
    CannedDataSetAnswer canned(serialized(events), 0);
    std::unique_ptr<LMDocumentRow> row;
    {
        LMDataSet doc(1, "LMGetEventViewerDataSetForCI", 0, 1000);
        doc.openDocument();
        // The row passes to the caller, who owns it, and it must stay readable after the document
        // is destroyed.
        row.reset(doc.read());
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(cellTexts(*row).back(), "index engine down");
}

TEST_F(DataSetDocument, AFailedProcedureIsLoggedAndLeavesNothingToRead) {
    EventViewerRowList events;
    events.add_rows(sampleEvent());
    // A failure whose answer is still a list: the answer is decoded all the same.
    struct Case {
        const char* name;
        std::string answer;
        size_t rows;
    };
    const std::vector<Case> cases = {{"empty answer", "", 0}, {"answer with rows", serialized(events), 1}};
    for (const Case& c : cases) {
        // The procedure reports a database error, yet an answer that holds a list is still
        // decoded, as the case with one row expects.
        CannedDataSetAnswer canned(c.answer, LMMgmt::kDatabaseError);
        EvLogCapture log;
        LMDataSet doc(1, "LMGetEventViewerDataSetForCI", 0, 1000);
        doc.openDocument();
        // The logged line carries the document's own request text, so that text is part of the
        // check.
        EXPECT_TRUE(log.contains("", "Failed to generate data set for the request [" + doc.getRequest() + "]"))
            << c.name;
        size_t n = 0;
        for (; n < 5; ++n) {
            std::unique_ptr<LMDocumentRow> row(doc.read());
            if (!row) break;
        }
        EXPECT_EQ(n, c.rows) << c.name;
    }
}

// The management server's own records, as its data-set procedure answers them: each data set by
// its name, the ids after the first of the range up to its last.
TEST_F(DataSetDocument, ReadsTheServersOwnRecords) {
    EvEvent ev;
    ev.setSubsystem("lm-host");
    ev.setJobId(77);
    // Three critical events with job 77 and arguments "n0" to "n2"; the first gets id 1.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, ev.raise(EvEvent::kCritical, 0x4A0004CB, {"n" + std::to_string(i)}));
    for (const char* op : {"policy add", "template add", "alert add"}) {
        KQAuditTrail::Entry e;
        e.user = "alice";
        e.userId = 1000;
        e.operation = op;
        e.details = std::string("lmctl ") + op + " x";
        // 86400 seconds in UTC gives the date "02-01-1970" and the time "00:00:00" in the first
        // audit row's text.
        e.time = 86400;
        std::string error;
        ASSERT_EQ(0, KQAuditTrail::record(db_, e, error)) << error;
    }
    for (int i = 0; i < 2; ++i) {
        EvAlertEx alert;
        alert.setDescription("burst " + std::to_string(i));
        ASSERT_EQ(0, alert.sendAlert(65, 75, 0));
    }

    struct Case {
        const char* dataSet;
        unsigned long first, last;
        std::vector<unsigned long> ids;
        std::string firstRowText; // empty: not checked
    };
    // Each range takes the ids after first, up to last: (0, 2] gives 1 and 2, (1, 1000] gives 2
    // and 3, and (3, 1000] gives none. A data set name the server does not know gives no rows.
    const std::vector<Case> cases = {
        {"LMGetEventViewerDataSetForCI", 0, 2, {1, 2}, ""},
        {"LMGetEventViewerDataSetForCI", 1, 1000, {2, 3}, ""},
        {"LMGetEventViewerDataSetForCI", 3, 1000, {}, ""},
        {"LMGetGUIAuditDataSetForCI", 0, 1000, {1, 2, 3},
         "1 02-01-1970 00:00:00 Normal  cs1  alice  policy add lmctl policy add x"},
        {"LMGetAlertDataSetForCI", 0, 1000, {1, 2}, ""},
        {"LMGetAlertDataSetForCI", 2, 1000, {}, ""},
        {"LMGetNoSuchDataSet", 0, 1000, {}, ""},
    };
    for (const Case& c : cases) {
        LMDataSet doc(1, c.dataSet, c.first, c.last);
        doc.openDocument();
        std::vector<unsigned long> ids;
        std::string firstText;
        for (int i = 0; i < 10; ++i) {
            std::unique_ptr<LMDocumentRow> row(doc.read());
            if (!row) break;
            // Only the first row's text is kept for the comparison.
            if (ids.empty()) firstText = row->toString();
            ids.push_back(row->getLineNumber());
        }
        EXPECT_EQ(ids, c.ids) << c.dataSet << " after " << c.first;
        if (!c.firstRowText.empty()) {
            EXPECT_EQ(firstText, c.firstRowText) << c.dataSet;
        }
    }

    // The range (0, 1] holds event 1 alone, the one raised with "n0".
    LMDataSet events(1, "LMGetEventViewerDataSetForCI", 0, 1);
    events.openDocument();
    std::unique_ptr<LMDocumentRow> row(events.read());
    auto* event = dynamic_cast<LMEventViewerDataForCI*>(row.get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->getSeverity(), "Critical");
    EXPECT_EQ(event->getJobId(), "77");
    EXPECT_EQ(event->getVestryId(), 2);
    EXPECT_EQ(event->getVestryName(), "cs1");
    EXPECT_EQ(event->getSubSystem(), "lm-host");
    EXPECT_EQ(event->getEventCode(), "74:1227");
    EXPECT_EQ(event->getEventText(), "Some index engines are down or not reachable (reported by n0).");

    // The range (1, 2] holds alert 2, whose description is "burst 1".
    LMDataSet alerts(1, "LMGetAlertDataSetForCI", 1, 2);
    alerts.openDocument();
    row.reset(alerts.read());
    ASSERT_NE(dynamic_cast<LMDataSetRow*>(row.get()), nullptr);
    const std::vector<std::string> cells = cellTexts(*row);
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[0], "2");
    EXPECT_EQ(cells[3], "Search alert");
    EXPECT_EQ(cells[6], "burst 1");
    std::vector<std::string> names;
    // Column names come from the row's template definitions, one for each of the seven cells, in
    // cell order.
    for (const Column& c : row->getTemplateColumnList()) names.push_back(c.columnName());
    EXPECT_EQ(names, (std::vector<std::string>{"alertId", "date", "time", "alertName", "severity", "client",
                                               "alertText"}));
}

}
