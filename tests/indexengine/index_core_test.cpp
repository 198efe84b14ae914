/*
 * Drives an IndexCore directly through open, apply, search, optimize, status and close, once for
 * each storage kind through a parameterised fixture. SetUp opens a core in a temp dir and indexes
 * d1 to d3 with now fixed at 2024-03-10T12:00Z. The ids helper parses a query, an optional filter
 * and a sort, searches, and flattens the result to "count: ids". The tests cover query syntax,
 * sorting and paging, replace and delete rules, rejection of a whole bad batch, persistence across
 * reopen, and one-way conversion from tables to segments.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "DateMath.h"
#include "IndexCore.h"
#include "support/TestSupport.h"

using namespace lmindexd;

namespace {

// Fields are a list of pairs rather than a map, so a name may repeat, as tag_ss does for d1.
UpdateCommand add(std::vector<std::pair<std::string, std::string>> fields) {
    UpdateCommand c;
    c.type = UpdateCommand::Type::Add;
    c.doc.fields = std::move(fields);
    return c;
}

// The query text is parsed only when the batch is applied, so a malformed query refuses the whole
// batch.
UpdateCommand deleteQuery(const std::string& q) {
    UpdateCommand c;
    c.type = UpdateCommand::Type::DeleteByQuery;
    c.text = q;
    return c;
}

// Every test runs with the core kept as tables and as segments: both must answer alike.
class IndexCoreTest : public ::testing::TestWithParam<CoreStorage> {
protected:
    void SetUp() override {
        // With now_ fixed, NOW-relative ranges give repeatable results. NOW-7DAY is
        // 2024-03-03T12:00, which falls between d1 and d2.
        ASSERT_TRUE(parseIsoDate("2024-03-10T12:00:00Z", now_));
        open();
        // d1 and d3 share status 500, and d1 and d2 share policy 5. Only d1 has a timestamp field,
        // and d3 has no ratio_df.
        std::vector<UpdateCommand> cmds = {
            add({{"contentid", "d1"}, {"MonitoringPolicyId", "5"}, {"status_if", "500"}, {"ratio_df", "0.5"},
                 {"LogLine", "GET /index.html failed with Error 500"}, {"FileName", "access.log"},
                 {"tag_ss", "web"}, {"tag_ss", "prod"}, {"eventTime", "2024-3-1T7:4:9.0Z"},
                 {"timestamp", "2024-3-1T7:4:9.0Z"}}),
            add({{"contentid", "d2"}, {"MonitoringPolicyId", "5"}, {"status_if", "200"}, {"ratio_df", "1.25"},
                 {"LogLine", "POST /login ok"}, {"FileName", "app-1.log"}, {"tag_ss", "web"},
                 {"eventTime", "2024-3-9T23:59:59.0Z"}}),
            add({{"contentid", "d3"}, {"MonitoringPolicyId", "7"}, {"status_if", "500"},
                 {"LogLine", "disk error on /dev/sda"}, {"FileName", "kern.log"},
                 {"FileUniqueId", "J12_F3456"}, {"eventTime", "2024-3-10T11:0:0.0Z"}}),
        };
        ASSERT_EQ(apply(cmds), kOk) << error_;
    }

    void open() {
        // Each open uses the same directory, so a reopened core sees what the previous one wrote.
        core_ = std::make_unique<IndexCore>("c", dir_.path(), GetParam());
        ASSERT_EQ(core_->open(error_), kOk) << error_;
    }

    // now_ is passed as the indexing time, which a document without its own timestamp receives.
    int apply(std::vector<UpdateCommand> cmds) { return core_->apply(cmds, now_, error_); }

    // The contentids a query finds, in result order; "!" and the reason on failure.
    std::string ids(const std::string& q, const std::string& fq = "", const std::string& sort = "",
                    size_t start = 0, size_t rows = 100) {
        QueryParser parser;
        auto main = parser.parse(q, error_);
        // The leading "!" lets a test spot a failure from the first character, as
        // FiltersSortsAndPages does.
        if (!main) return "!" + error_;
        // Declared outside the if so the filter node outlives the search that holds its raw
        // pointer.
        std::unique_ptr<QueryNode> filter;
        SearchRequest req;
        req.query = main.get();
        if (!fq.empty()) {
            filter = parser.parse(fq, error_);
            req.filters.push_back(filter.get());
        }
        if (!parseSort(sort, req.sort, error_)) return "!" + error_;
        req.start = start;
        req.rows = rows;
        req.nowMs = now_;
        SearchResult r;
        if (core_->search(req, r, error_) != kOk) return "!" + error_;
        // numFound counts every match whatever start and rows are, while docs holds only the
        // requested page.
        std::string out = std::to_string(r.numFound) + ":";
        // The dereference relies on every stored document having a contentid, which apply insists
        // on.
        for (const auto& d : r.docs) out += " " + *d.value("contentid");
        return out;
    }

    // dir_ is declared before core_, so core_ is destroyed first and the core goes away before its
    // directory does.
    lmtest::TempDir dir_{"indexcore"};
    std::unique_ptr<IndexCore> core_;
    std::string error_;
    int64_t now_ = 0;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Storage, IndexCoreTest, ::testing::Values(CoreStorage::Tables, CoreStorage::Segments),
                         [](const ::testing::TestParamInfo<CoreStorage>& i) {
                             return i.param == CoreStorage::Tables ? "Tables" : "Segments";
                         });

TEST_P(IndexCoreTest, AnswersEachQueryForm) {
    // Worked cases: FileName:[b TO l] compares strings, so access.log and app-1.log sort before b
    // and only kern.log matches. status_if:[200 TO 500} excludes 500. eventTime:[NOW/DAY TO
    // NOW/DAY+1DAY} covers 2024-03-10 alone, which holds only d3 at 11:00.
    const std::pair<const char*, const char*> cases[] = {
        {"*:*", "3: d1 d2 d3"},
        {"MonitoringPolicyId:5 AND status_if:500", "1: d1"},
        {"MonitoringPolicyId:5 OR status_if:500", "3: d1 d2 d3"},
        {"status_if:500 -MonitoringPolicyId:7", "1: d1"},
        {"NOT MonitoringPolicyId:5", "1: d3"},
        {"error", "2: d1 d3"},                       // the default field, any letter case
        {"LogLine:\"failed with error\"", "1: d1"},
        {"LogLine:\"with failed\"", "0:"},
        {"LogLine:fail*", "1: d1"},
        {"LogLine:log?n", "1: d2"},
        {"LogLine:*", "3: d1 d2 d3"},
        {"FileName:access.log", "1: d1"},
        {"FileName:Access.log", "0:"},               // exact strings keep their case
        {"FileName:app*", "1: d2"},
        {"FileName:*.log", "3: d1 d2 d3"},
        {"FileName:[b TO l]", "1: d3"},
        {"tag_ss:prod", "1: d1"},
        {"tag_ss:web", "2: d1 d2"},
        {"status_if:[200 TO 500}", "1: d2"},
        {"status_if:{200 TO *]", "2: d1 d3"},
        {"ratio_df:[0.6 TO 2]", "1: d2"},
        {"eventTime:[2024-03-09T00:00:00Z TO NOW]", "2: d2 d3"},
        {"eventTime:[* TO NOW-7DAY]", "1: d1"},
        {"eventTime:[NOW/DAY TO NOW/DAY+1DAY}", "1: d3"},
        {"eventTime:\"2024-03-01T07:04:09Z\"", "1: d1"},
        {"FileUniqueId:J12_F3456", "1: d3"},         // an odd value of a numeric name stays findable
        {"timestamp:[* TO 2024-03-02T00:00:00Z]", "1: d1"},
        {"nosuchfield:x", "0:"},
        {"contentid:d2", "1: d2"},
        {"contentid:d* -contentid:d1", "2: d2 d3"},
        {"contentid:{d1 TO *]", "2: d2 d3"},
        {"contentid:?3", "1: d3"},
        {"(MonitoringPolicyId:5 AND tag_ss:web) AND NOT LogLine:login", "1: d1"},
    };
    // With no sort, results come back in indexing order, which the later tests depend on.
    for (const auto& [q, expected] : cases) EXPECT_EQ(ids(q), expected) << q;
}

TEST_P(IndexCoreTest, FiltersSortsAndPages) {
    EXPECT_EQ(ids("*:*", "status_if:500"), "2: d1 d3");
    // Status descending puts d1 and d3 (500) ahead of d2. Between d1 and d3, d1 has ratio 0.5 and
    // d3 has none, and a missing value sorts last, so d1 comes first.
    EXPECT_EQ(ids("*:*", "", "status_if desc, ratio_df asc"), "3: d1 d3 d2");
    EXPECT_EQ(ids("*:*", "", "ratio_df desc"), "3: d2 d1 d3");  // a missing value sorts last
    // By eventTime descending the order is d3, d2, d1; skipping one and taking one leaves d2.
    EXPECT_EQ(ids("*:*", "", "eventTime desc", 1, 1), "3: d2");
    EXPECT_EQ(ids("*:*", "", "", 2, 5), "3: d3");
    // Zero rows still reports the total count.
    EXPECT_EQ(ids("*:*", "", "", 0, 0), "3:");
    // An unknown sort direction fails in parseSort, before any search runs.
    EXPECT_EQ(ids("*:*", "", "eventTime sideways").substr(0, 1), "!");
}

TEST_P(IndexCoreTest, ReplacesByContentidAndDeletesByQueryAndId) {
    ASSERT_EQ(apply({add({{"contentid", "d1"}, {"MonitoringPolicyId", "9"}, {"LogLine", "replaced"}})}), kOk) << error_;
    // Replacing d1 moves it to the end of the default order.
    EXPECT_EQ(ids("*:*"), "3: d2 d3 d1");
    EXPECT_EQ(ids("error"), "1: d3");  // the old text left the index with the old document
    EXPECT_EQ(ids("MonitoringPolicyId:9"), "1: d1");
    // The replacing document had no tags, so d1's old tag_ss values are gone with it.
    EXPECT_EQ(ids("tag_ss:prod"), "0:");

    // d2 has no timestamp of its own: it got the time of indexing, which is not old.
    ASSERT_EQ(apply({add({{"contentid", "old"}, {"MonitoringPolicyId", "5"}, {"timestamp", "2024-3-2T0:0:0Z"}}),
                     deleteQuery("MonitoringPolicyId:5 AND timestamp:[* TO NOW-7DAY]")}),
              kOk)
        << error_;
    // The delete query sees the "old" document added earlier in the same batch (2024-03-02 is
    // before 2024-03-03T12:00). d1 now has policy 9, and d2's timestamp is now_, so only d2
    // remains.
    EXPECT_EQ(ids("MonitoringPolicyId:5"), "1: d2");

    UpdateCommand byId;
    byId.type = UpdateCommand::Type::DeleteById;
    byId.text = "d3";
    UpdateCommand missing = byId;
    missing.text = "never-indexed";
    // Deleting an id that was never indexed still returns kOk.
    ASSERT_EQ(apply({byId, missing}), kOk) << error_;
    EXPECT_EQ(ids("*:*"), "2: d2 d1");
    // Live documents stay searchable after optimize.
    ASSERT_EQ(core_->optimize(error_), kOk) << error_;
    EXPECT_EQ(ids("LogLine:replaced"), "1: d1");
}

// The index rows of a batch are written together at its end: a document replaced or deleted
// within the same batch must leave none of its rows behind.
TEST_P(IndexCoreTest, ReplacedAndDeletedWithinOneBatch) {
    UpdateCommand byId;
    byId.type = UpdateCommand::Type::DeleteById;
    byId.text = "gone";
    // "twice" is added twice, and "gone" is added and then deleted, all inside one batch.
    ASSERT_EQ(apply({add({{"contentid", "twice"}, {"status_if", "404"}, {"FileName", "first.log"}}),
                     add({{"contentid", "gone"}, {"status_if", "404"}, {"FileName", "gone.log"}}),
                     add({{"contentid", "twice"}, {"status_if", "201"}, {"FileName", "second.log"}}), byId}),
              kOk)
        << error_;
    // 404 was only on the first "twice" and on "gone", so no rows from either may remain.
    EXPECT_EQ(ids("status_if:404"), "0:");
    EXPECT_EQ(ids("FileName:first.log"), "0:");
    EXPECT_EQ(ids("FileName:gone.log"), "0:");
    EXPECT_EQ(ids("status_if:201 AND FileName:second.log"), "1: twice");
}

TEST_P(IndexCoreTest, RefusedRequestChangesNothing) {
    // Every refused batch starts with a valid add of n1, so a refusal must also drop the commands
    // before the bad one. The causes are a missing contentid, a non-integer strict integer field,
    // a colon before the date fraction in a _tf field and in eventTime, and an unbalanced
    // parenthesis.
    const std::vector<std::vector<UpdateCommand>> refused = {
        {add({{"contentid", "n1"}}), add({{"MonitoringPolicyId", "1"}})},               // no contentid
        {add({{"contentid", "n1"}}), add({{"contentid", "n2"}, {"code_if", "12a"}})},   // not an integer
        {add({{"contentid", "n1"}}), add({{"contentid", "n2"}, {"when_tf", "2024-3-5T7:4:9:0Z"}})},
        {add({{"contentid", "n1"}}), add({{"contentid", "n2"}, {"eventTime", "2024-3-5T10:20:30:0Z"}})},
        {add({{"contentid", "n1"}}), deleteQuery("MonitoringPolicyId:(5")},
    };
    for (const auto& cmds : refused) {
        EXPECT_EQ(apply(cmds), kBadRequest);
        EXPECT_FALSE(error_.empty());
        // n1 never appears, so nothing from the refused batch reached the index.
        EXPECT_EQ(ids("*:*"), "3: d1 d2 d3");
    }
}

TEST_P(IndexCoreTest, KeepsEverythingAcrossReopen) {
    // The old core is closed and destroyed before the new one opens the same directory.
    core_->close();
    core_.reset();
    open();
    EXPECT_EQ(ids("MonitoringPolicyId:5 AND status_if:500"), "1: d1");
    EXPECT_EQ(ids("LogLine:\"disk error\""), "1: d3");
    IndexCore::Status s;
    ASSERT_EQ(core_->status(s, error_), kOk);
    EXPECT_EQ(s.numDocs, 3);
    EXPECT_GT(s.sizeInBytes, 0);
}

// A core written with tables opens with segments as the same documents (converted once); a core
// of segments does not open with tables, whose empty tables would hide every document.
TEST(IndexCoreStorage, TablesConvertToSegmentsAndNotBack) {
    // Uses its own directory and core objects rather than the fixture, because it opens one core
    // with both storage kinds in turn.
    lmtest::TempDir dir("indexcore");
    std::string error;
    int64_t now = 0;
    ASSERT_TRUE(parseIsoDate("2024-03-10T12:00:00Z", now));
    {
        IndexCore tables("c", dir.path(), CoreStorage::Tables);
        ASSERT_EQ(tables.open(error), kOk) << error;
        std::vector<UpdateCommand> cmds;
        // Status is 200 + i % 3, so 201 goes to i = 1, 4, ..., 28: ten documents, the first d1 and
        // the last d28.
        for (int i = 0; i < 30; ++i)
            cmds.push_back(add({{"contentid", "d" + std::to_string(i)}, {"status_if", std::to_string(200 + i % 3)},
                                {"LogLine", "line " + std::to_string(i)}}));
        ASSERT_EQ(tables.apply(cmds, now, error), kOk) << error;
        tables.close();
    }
    QueryParser parser;
    auto q = parser.parse("status_if:201", error);
    SearchRequest req;
    req.query = q.get();
    req.rows = 100;
    {
        IndexCore segments("c", dir.path(), CoreStorage::Segments);
        ASSERT_EQ(segments.open(error), kOk) << error;
        SearchResult r;
        ASSERT_EQ(segments.search(req, r, error), kOk) << error;
        ASSERT_EQ(r.numFound, 10);
        // Results come in indexing order, so the converted core kept the documents' order.
        EXPECT_EQ(*r.docs.front().value("contentid"), "d1");
        EXPECT_EQ(*r.docs.back().value("contentid"), "d28");
        segments.close();
    }
    IndexCore tablesAgain("c", dir.path(), CoreStorage::Tables);
    // The refusal is reported as kServerError, and the message names the storage option to use
    // instead.
    EXPECT_EQ(tablesAgain.open(error), kServerError);
    EXPECT_NE(error.find("--storage segments"), std::string::npos) << error;
}
