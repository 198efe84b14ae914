/*
 * Checks the move from the older core layout, reached through CoreTables, to segments kept in a
 * SegmentTable. A helper fills a core of 250 documents, replaces 20 and removes 15, so 235 stay.
 * The documents read from the old tables are compared one by one with those read from every
 * committed segment in local order. CoreConversion::run is driven in runs of 100, in one pass or
 * reopening the file between runs. The tests check the segment ids taken from nextId, the sqlite
 * tables left and the segment list rows, and that a damaged row stops the conversion.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "CoreTables.h"
#include "segments/CoreConversion.h"
#include "segments/Segment.h"
#include "segments/SegmentList.h"
#include "segments/SegmentTable.h"
#include "support/TestSupport.h"

using namespace lmindexd;
using namespace lmindexd::seg;

namespace {

// Varies each field with n so that neighbouring documents differ: n = 10 gives LogLine "GET
// /item/10 took 3 ms", status_if 201 and FileName b.log.
IndexDocument document(int n) {
    IndexDocument d;
    d.fields = {{"contentid", "id" + std::to_string(n)},
                {"LogLine", "GET /item/" + std::to_string(n) + " took " + std::to_string(n % 7) + " ms"},
                {"status_if", std::to_string(200 + n % 3)},
                {"FileName", n % 2 ? "a.log" : "b.log"}};
    // Every tenth document carries a field the others lack, so segments must cope with a field
    // missing from most documents.
    if (n % 10 == 0) d.fields.push_back({"only_tenths_ss", "t" + std::to_string(n)});
    return d;
}

// An older-layout core of 250 documents, then 20 replaced (they move to the end) and 15 removed.
void fillOldCore(CoreTables& t) {
    std::string error;
    ASSERT_TRUE(t.begin(error)) << error;
    for (int n = 0; n < 250; ++n) ASSERT_TRUE(t.addDocument("id" + std::to_string(n), document(n), error)) << error;
    // Adds id0, id2 … id38 a second time, 20 in all, each with an extra replaced_ss field so a
    // replacement can be told from its first copy.
    for (int n = 0; n < 40; n += 2) {
        IndexDocument d = document(n);
        d.fields.push_back({"replaced_ss", "yes"});
        ASSERT_TRUE(t.addDocument("id" + std::to_string(n), d, error)) << error;
    }
    // Deletes id100 to id114 through the row their contentid leads to: 250 − 15 = 235 stay, and
    // the 20 replacements do not add to the count.
    for (int n = 100; n < 115; ++n) {
        const int64_t doc = t.findDocument("id" + std::to_string(n), error);
        ASSERT_GE(doc, 0);
        ASSERT_TRUE(t.deleteDocument(doc, error)) << error;
    }
    ASSERT_TRUE(t.commit(error)) << error;
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only appear in a function returning
// void.
std::vector<IndexDocument> documentsOf(CoreTables& t) {
    std::vector<IndexDocument> out;
    std::string error;
    EXPECT_TRUE(t.scanDocuments([&](int64_t, const IndexDocument& d) { out.push_back(d); return true; }, error));
    return out;
}

// Every document of the committed segments, segment by segment, in local order.
std::vector<IndexDocument> documentsOf(SegmentTable& table, std::vector<int64_t>& ids) {
    std::vector<IndexDocument> out;
    std::string error;
    EXPECT_TRUE(table.committed(ids, error)) << error;
    for (int64_t id : ids) {
        Segment s;
        EXPECT_TRUE(table.load(id, s, error)) << error;
        for (uint32_t d = 0; d < s.documentCount(); ++d) {
            IndexDocument doc;
            EXPECT_TRUE(s.loadDocument(d, doc, error)) << error;
            out.push_back(std::move(doc));
        }
    }
    return out;
}

// Sorted names of every sqlite table, so a test can see which tables the conversion left behind.
std::vector<std::string> tableNames(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

}  // namespace

// The documents come out in the order searches gave them, each once, whether the conversion runs
// in one go or stops after every run and starts again on a newly opened file.
TEST(CoreConversion, SegmentsHoldTheDocumentsInOrderAcrossInterruptions) {
    // With 0 the whole core converts in one run call; with 1 it stops after each run and the file
    // is opened again.
    for (const size_t runsPerOpen : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(runsPerOpen);
        lmtest::TempDir dir("lmconvert");
        const std::string path = dir.file("index.db");
        std::vector<IndexDocument> before;
        {
            // Filled in its own scope so this handle is closed before the conversion opens the
            // file again.
            CoreTables t;
            std::string error;
            ASSERT_TRUE(t.open(path, error)) << error;
            fillOldCore(t);
            before = documentsOf(t);
        }
        ASSERT_EQ(before.size(), 235u);
        // Starting at 7 rather than 1 shows that segment ids come from nextId and that run
        // advances it once per segment.
        int64_t nextId = 7;
        bool done = false;
        // Ten opens bound the loop in case done never becomes true.
        for (int opens = 0; !done && opens < 10; ++opens) {
            CoreTables t;
            std::string error;
            ASSERT_TRUE(t.open(path, error)) << error;
            SegmentTable table(t.handle());
            ASSERT_TRUE(table.open(error)) << error;
            bool needed = false;
            // needed must still be true at each open before done, so unfinished work is still seen
            // after a reopen.
            ASSERT_TRUE(CoreConversion::needed(t.handle(), needed, error)) << error;
            ASSERT_TRUE(needed);
            ASSERT_TRUE(CoreConversion(100).run(t, table, nextId, done, error, runsPerOpen)) << error;
        }
        ASSERT_TRUE(done);
        // 100 + 100 + 35 documents take ids 7, 8 and 9, leaving nextId at 10.
        EXPECT_EQ(nextId, 10) << "235 documents in runs of 100 are three segments";

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        SegmentTable table(db);
        std::string error;
        ASSERT_TRUE(table.open(error)) << error;
        std::vector<int64_t> ids;
        const std::vector<IndexDocument> after = documentsOf(table, ids);
        EXPECT_EQ(ids, (std::vector<int64_t>{7, 8, 9}));
        ASSERT_EQ(after.size(), before.size());
        // Comparing by position means the 20 replaced documents must sit at the end of the
        // segments, as they come last from the old tables.
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].fields, before[i].fields) << "document " << i;
        EXPECT_EQ(tableNames(db), (std::vector<std::string>{"seg", "seg_list"})) << "the older layout's tables are gone";
        std::vector<SegmentListRow> listed;
        ASSERT_TRUE(SegmentList(db).load(listed, error)) << error;
        ASSERT_EQ(listed.size(), 3u);
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].id, ids[i]);
            EXPECT_FALSE(listed[i].live) << "nothing converted is deleted";
        }
        // Starting at true shows that needed() itself writes false once the old tables are gone.
        bool needed = true;
        EXPECT_TRUE(CoreConversion::needed(db, needed, error));
        EXPECT_FALSE(needed);
        sqlite3_close(db);
    }
}

TEST(CoreConversion, AnEmptyCoreOnlyLosesItsOldTables) {
    lmtest::TempDir dir("lmconvert");
    CoreTables t;
    std::string error;
    ASSERT_TRUE(t.open(dir.file("index.db"), error)) << error;
    SegmentTable table(t.handle());
    ASSERT_TRUE(table.open(error)) << error;
    int64_t nextId = 1;
    bool done = false;
    // With nothing to convert a single call finishes and writes no segment, so nextId stays 1.
    ASSERT_TRUE(CoreConversion().run(t, table, nextId, done, error)) << error;
    EXPECT_TRUE(done);
    EXPECT_EQ(nextId, 1);
    std::vector<int64_t> ids;
    ASSERT_TRUE(table.committed(ids, error));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(tableNames(t.handle()), (std::vector<std::string>{"seg", "seg_list"}));
}

// A stored document that cannot be read stops the conversion with a reason; what was converted
// stays committed and the old documents stay where they were.
TEST(CoreConversion, ADamagedDocumentStopsItWithAReason) {
    lmtest::TempDir dir("lmconvert");
    CoreTables t;
    std::string error;
    ASSERT_TRUE(t.open(dir.file("index.db"), error)) << error;
    fillOldCore(t);
    // Overwrites the stored data of id200 with one byte that cannot be read as a document.
    ASSERT_TRUE(t.exec("UPDATE docs SET data=x'ff' WHERE contentid='id200'", error)) << error;
    SegmentTable table(t.handle());
    ASSERT_TRUE(table.open(error)) << error;
    int64_t nextId = 1;
    // Starts true so the test shows that a failing run sets it false.
    bool done = true;
    EXPECT_FALSE(CoreConversion(100).run(t, table, nextId, done, error));
    EXPECT_FALSE(done);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    std::vector<int64_t> ids;
    ASSERT_TRUE(table.committed(ids, error));
    // In scan order id200 follows 200 − 20 − 15 = 165 documents, so it falls in the second run of
    // 100; only the first run's segment, id 1, is committed.
    EXPECT_EQ(ids, (std::vector<int64_t>{1}));
    // None of the 235 old documents are removed by the partial conversion.
    EXPECT_EQ(t.countDocuments(error), 235);
}
