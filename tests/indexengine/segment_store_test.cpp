#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DateMath.h"
#include "IndexCore.h"
#include "segments/ContentIdLookup.h"
#include "segments/SegmentBuilder.h"
#include "segments/SegmentList.h"
#include "segments/SegmentStore.h"
#include "segments/SegmentTable.h"
#include "segments/ViewSearch.h"
#include "support/TestSupport.h"

using namespace lmindexd;
using namespace lmindexd::seg;

namespace {

constexpr int64_t kNow = 1710000000000;  // 2024-03-09T16:00:00Z

std::unique_ptr<QueryNode> parse(const std::string& text) {
    std::string error;
    auto q = QueryParser().parse(text, error);
    EXPECT_TRUE(q) << text << ": " << error;
    return q;
}

IndexDocument document(const std::string& id, int n) {
    static const char* words[] = {"error", "timeout", "ok", "GET", "POST", "disk", "full"};
    IndexDocument d;
    d.fields = {{"contentid", id},
                {"LogLine", std::string(words[n % 7]) + " " + words[(n / 7) % 7] + " item " + std::to_string(n % 13)},
                {"status_if", std::to_string(200 + 100 * (n % 4))},
                {"ratio_df", std::to_string((n % 9) * 0.25)},
                {"eventTime", formatIsoDate(kNow - static_cast<int64_t>(n % 30) * 86400000)},
                {"timestamp", formatIsoDate(kNow)}};
    if (n % 3 == 0) d.fields.push_back({"tag_ss", n % 2 ? "web" : "db"});
    if (n % 5 == 0) d.fields.push_back({"tag_ss", "prod"});
    return d;
}

UpdateCommand add(const std::string& id, int n) {
    UpdateCommand c;
    c.type = UpdateCommand::Type::Add;
    c.doc = document(id, n);
    return c;
}

UpdateCommand remove(UpdateCommand::Type type, std::string text) {
    UpdateCommand c;
    c.type = type;
    c.text = std::move(text);
    return c;
}

// Update requests over a small pool of ids, so that copies replace each other across requests and
// within one, with deletes by id and by query among them.
std::vector<std::vector<UpdateCommand>> randomRequests(uint32_t seed) {
    std::mt19937 rng(seed);
    const char* deleteQueries[] = {"status_if:500", "LogLine:timeout AND tag_ss:prod", "eventTime:[* TO NOW-20DAYS]"};
    std::vector<std::vector<UpdateCommand>> requests(25);
    int n = 0;
    for (auto& r : requests) {
        const int size = 1 + static_cast<int>(rng() % 25);
        for (int i = 0; i < size; ++i) {
            const unsigned pick = rng() % 20;
            const std::string id = "id" + std::to_string(rng() % 80);
            if (pick < 16) r.push_back(add(id, n++));
            else if (pick < 19) r.push_back(remove(UpdateCommand::Type::DeleteById, id));
            else r.push_back(remove(UpdateCommand::Type::DeleteByQuery, deleteQueries[rng() % 3]));
        }
    }
    return requests;
}

std::vector<const QueryNode*> parsedDeletes(const std::vector<UpdateCommand>& commands,
                                            std::vector<std::unique_ptr<QueryNode>>& keep) {
    std::vector<const QueryNode*> out;
    for (const UpdateCommand& c : commands)
        if (c.type == UpdateCommand::Type::DeleteByQuery) {
            keep.push_back(parse(c.text));
            out.push_back(keep.back().get());
        }
    return out;
}

std::vector<std::string> idsOf(const std::vector<IndexDocument>& docs) {
    std::vector<std::string> ids;
    for (const IndexDocument& d : docs) ids.push_back(d.value("contentid") ? *d.value("contentid") : "?");
    return ids;
}

struct Search {
    const char* query;
    const char* filter;  // or null
    const char* sortField;  // or null
    bool descending;
    size_t start, rows;
};

const Search kSearches[] = {
    {"*:*", nullptr, nullptr, false, 0, 1000},
    {"*:*", nullptr, nullptr, false, 7, 5},
    {"status_if:300", nullptr, nullptr, false, 0, 1000},
    {"LogLine:error OR LogLine:disk", "tag_ss:*", nullptr, false, 0, 1000},
    {"*:*", "-tag_ss:prod", "eventTime", true, 0, 10},
    {"*:*", nullptr, "status_if", false, 3, 20},
    {"LogLine:\"timeout item\"", nullptr, "ratio_df", true, 0, 1000},
    {"eventTime:[NOW-10DAYS TO NOW]", nullptr, "eventTime", false, 0, 1000},
};

// What the segment store answers for one search, as contentids.
std::vector<std::string> searchStore(const SegmentStore& store, const Search& s) {
    auto view = store.view();
    auto q = parse(s.query);
    std::unique_ptr<QueryNode> f;
    std::vector<const QueryNode*> filters;
    if (s.filter) {
        f = parse(s.filter);
        filters.push_back(f.get());
    }
    std::vector<SegmentMatches> matches;
    std::string error;
    EXPECT_TRUE(matchView(*view, *q, filters, kNow, matches, error)) << error;
    std::vector<int64_t> page;
    if (!s.sortField) {
        page = pageInOrder(*view, matches, s.start, s.rows);
    } else {
        EXPECT_TRUE(pageInFieldOrder(*view, matches, s.sortField, s.descending, s.start + s.rows, page, error)) << error;
        page.erase(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(std::min(s.start, page.size())));
    }
    std::vector<std::string> ids;
    for (int64_t doc : page) {
        for (const StoreSegment& seg : view->segments) {
            if (seg.id != segmentIdOf(doc)) continue;
            IndexDocument d;
            EXPECT_TRUE(seg.segment->loadDocument(localOf(doc), d, error)) << error;
            ids.push_back(*d.value("contentid"));
        }
    }
    return ids;
}

std::vector<std::string> searchCore(IndexCore& core, const Search& s, int64_t& numFound) {
    auto q = parse(s.query);
    std::unique_ptr<QueryNode> f;
    SearchRequest request;
    request.query = q.get();
    if (s.filter) {
        f = parse(s.filter);
        request.filters.push_back(f.get());
    }
    if (s.sortField) request.sort.push_back({s.sortField, s.descending});
    request.start = s.start;
    request.rows = s.rows;
    request.nowMs = kNow;
    SearchResult result;
    std::string error;
    EXPECT_EQ(core.search(request, result, error), kOk) << error;
    numFound = result.numFound;
    return idsOf(result.docs);
}

sqlite3* openDb(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    return db;
}

}  // namespace

// The same requests through the table-backed core and the segment store give the same documents
// for every search, in the same order; and the store read back from its file answers the same.
TEST(SegmentStore, AnswersAsTheTableCoreDoesAndAfterReopening) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        lmtest::TempDir dir("lmsegstore");
        IndexCore core("c", dir.path());
        std::string error;
        ASSERT_EQ(core.open(error), kOk) << error;
        sqlite3* db = openDb(dir.file("segments.db"));
        auto store = std::make_unique<SegmentStore>(db);
        ASSERT_TRUE(store->open(error)) << error;
        for (auto& request : randomRequests(seed)) {
            std::vector<UpdateCommand> copy = request;
            ASSERT_EQ(core.apply(copy, kNow, error), kOk) << error;
            std::vector<std::unique_ptr<QueryNode>> keep;
            ASSERT_TRUE(store->apply(request, parsedDeletes(request, keep), kNow, error)) << error;
        }
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "as written" : "reopened");
            for (const Search& s : kSearches) {
                SCOPED_TRACE(std::string(s.query) + (s.sortField ? std::string(" by ") + s.sortField : ""));
                int64_t numFound = 0;
                const auto expected = searchCore(core, s, numFound);
                EXPECT_EQ(searchStore(*store, s), expected);
            }
            IndexCore::Status status;
            ASSERT_EQ(core.status(status, error), kOk);
            EXPECT_EQ(static_cast<int64_t>(store->view()->liveCount()), status.numDocs);
            store = std::make_unique<SegmentStore>(db);
            ASSERT_TRUE(store->open(error)) << error;
        }
        store.reset();
        sqlite3_close(db);
    }
}

// A request that cannot be written changes neither the file nor the view; segments left without a
// live document leave the file.
TEST(SegmentStore, AFailedRequestChangesNothingAndEmptiedSegmentsGo) {
    lmtest::TempDir dir("lmsegstore");
    sqlite3* db = openDb(dir.file("segments.db"));
    SegmentStore store(db);
    std::string error;
    ASSERT_TRUE(store.open(error)) << error;
    std::vector<UpdateCommand> first = {add("a", 1), add("b", 2)};
    ASSERT_TRUE(store.apply(first, {}, kNow, error)) << error;
    std::vector<UpdateCommand> second = {add("c", 3)};
    ASSERT_TRUE(store.apply(second, {}, kNow, error)) << error;
    ASSERT_EQ(store.view()->segments.size(), 2u);

    // Deleting both documents of the first segment removes it from the view at once. A search
    // may still hold it and read its documents from the file, so its rows go with the next write
    // after nothing holds it.
    auto held = store.view();
    std::vector<UpdateCommand> third = {remove(UpdateCommand::Type::DeleteById, "a"),
                                        remove(UpdateCommand::Type::DeleteById, "b")};
    ASSERT_TRUE(store.apply(third, {}, kNow, error)) << error;
    ASSERT_EQ(store.view()->segments.size(), 1u);
    std::vector<UpdateCommand> whileHeld = {add("f", 6)};
    ASSERT_TRUE(store.apply(whileHeld, {}, kNow, error)) << error;
    IndexDocument d;
    EXPECT_FALSE(held->segments[0].segment->stored().held()) << "a committed segment reads its documents from the file";
    ASSERT_TRUE(held->segments[0].segment->loadDocument(1, d, error)) << error;
    EXPECT_EQ(*d.value("contentid"), "b");
    std::vector<int64_t> committed;
    ASSERT_TRUE(SegmentTable(db).committed(committed, error));
    EXPECT_EQ(committed.size(), 3u);
    held.reset();

    // Added and deleted in the same request: nothing is written (but the rows of the segment
    // nobody holds any more go).
    std::vector<UpdateCommand> fourth = {add("d", 4), remove(UpdateCommand::Type::DeleteById, "d")};
    ASSERT_TRUE(store.apply(fourth, {}, kNow, error)) << error;
    EXPECT_EQ(store.view()->liveCount(), 2u);
    ASSERT_TRUE(SegmentTable(db).committed(committed, error));
    EXPECT_EQ(committed.size(), 2u);

    auto before = store.view();
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE seg_list", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<UpdateCommand> fifth = {add("e", 5), remove(UpdateCommand::Type::DeleteById, "c")};
    EXPECT_FALSE(store.apply(fifth, {}, kNow, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(store.view(), before) << "the view of a failed request is never published";
    ASSERT_TRUE(SegmentTable(db).committed(committed, error));
    EXPECT_EQ(committed.size(), 2u) << "the new segment was rolled back";
    sqlite3_close(db);
}

// A segment committed in the file but named by no list row (a merge stopped before its swap) is
// not part of the core: opening removes it.
TEST(SegmentStore, UnlistedSegmentsAreRemovedAtOpen) {
    lmtest::TempDir dir("lmsegstore");
    sqlite3* db = openDb(dir.file("segments.db"));
    std::string error;
    {
        SegmentStore store(db);
        ASSERT_TRUE(store.open(error)) << error;
        std::vector<UpdateCommand> r = {add("a", 1)};
        ASSERT_TRUE(store.apply(r, {}, kNow, error)) << error;
        std::vector<UpdateCommand> s = {add("b", 2)};
        ASSERT_TRUE(store.apply(s, {}, kNow, error)) << error;
    }
    std::vector<SegmentListRow> rows;
    ASSERT_TRUE(SegmentList(db).load(rows, error));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(SegmentList(db).remove(rows[1].id, error));
    SegmentStore reopened(db);
    ASSERT_TRUE(reopened.open(error)) << error;
    EXPECT_EQ(reopened.view()->liveCount(), 1u);
    std::vector<int64_t> committed;
    ASSERT_TRUE(SegmentTable(db).committed(committed, error));
    EXPECT_EQ(committed, std::vector<int64_t>{rows[0].id});
    // Ids are not reused: the next segment's numbers cannot meet a number handed out before.
    std::vector<UpdateCommand> t = {add("c", 3)};
    ASSERT_TRUE(reopened.apply(t, {}, kNow, error)) << error;
    EXPECT_GT(reopened.view()->segments.back().id, rows[1].id);
    sqlite3_close(db);
}

// A committed segment holds neither its terms and contentids (but the first of each block) nor its
// postings: they are read from the file when asked, and a chunk that no longer reads back fails
// the query, or the request, with the reason, instead of answering it with nothing.
TEST(SegmentStore, CommittedTermsPostingsAndContentIdsAreReadFromTheFile) {
    const struct {
        int kind;
        const char* reason;
        const char* failing;  // a query that needs the damaged chunk
    } damages[] = {{1, "terms chunk 0 of segment", "LogLine:error"},
                   {2, "postings chunk 0 of segment", "tag_ss:web"},
                   {4, "contentid chunk 0 of segment", "contentid:id5"}};
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.reason);
        lmtest::TempDir dir("lmsegstore");
        sqlite3* db = openDb(dir.file("segments.db"));
        std::string error;
        SegmentStore store(db);
        ASSERT_TRUE(store.open(error)) << error;
        for (int r = 0; r < 3; ++r) {
            std::vector<UpdateCommand> request;
            for (int i = 0; i < 100; ++i) request.push_back(add("id" + std::to_string(r * 100 + i), r * 100 + i));
            ASSERT_TRUE(store.apply(request, {}, kNow, error)) << error;
        }
        auto view = store.view();
        ASSERT_EQ(view->segments.size(), 3u);
        for (const StoreSegment& s : view->segments) {
            const SegmentMemory m = s.segment->memory();
            EXPECT_EQ(m.postings, 0u);
            EXPECT_LT(m.terms, 1000u);
            EXPECT_LT(m.contentIds, 100u);
            EXPECT_FALSE(s.segment->contentIds().held());
            for (const auto& [field, dict] : s.segment->dictionaries()) EXPECT_FALSE(dict.held());
        }
        const std::string update = "UPDATE seg SET data = x'00' WHERE kind = " + std::to_string(damage.kind);
        ASSERT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        for (const char* query : {damage.failing, "status_if:300"}) {
            SCOPED_TRACE(query);
            const bool ok = query != damage.failing;
            std::vector<SegmentMatches> matches;
            error.clear();
            EXPECT_EQ(matchView(*view, *parse(query), {}, kNow, matches, error), ok);
            if (!ok) {
                EXPECT_NE(error.find(damage.reason), std::string::npos) << error;
            }
        }
        if (damage.kind == 4) {
            // A new copy of a committed id must find the old one to replace it: the request fails.
            std::vector<UpdateCommand> again = {add("id5", 5)};
            EXPECT_FALSE(store.apply(again, {}, kNow, error));
            EXPECT_NE(error.find(damage.reason), std::string::npos) << error;
            EXPECT_EQ(store.view(), view) << "nothing changed";
        }
        view.reset();
        sqlite3_close(db);
    }
}

// Requests go on while a merge runs: what they delete or replace in the merged segments stays
// deleted once the merge is in, documents keep their order, and the merged store reads back the
// same from its file.
TEST(SegmentStore, AMergeKeepsWhatRequestsChangedWhileItRan) {
    lmtest::TempDir dir("lmsegstore");
    sqlite3* db = openDb(dir.file("segments.db"));
    std::string error;
    auto store = std::make_unique<SegmentStore>(db);
    ASSERT_TRUE(store->open(error)) << error;
    // Ten small segments: the policy merges ten of one size tier.
    for (int r = 0; r < 10; ++r) {
        std::vector<UpdateCommand> request;
        for (int i = 0; i < 20; ++i) request.push_back(add("id" + std::to_string(r * 20 + i), r * 20 + i));
        ASSERT_TRUE(store->apply(request, {}, kNow, error)) << error;
    }
    ASSERT_EQ(store->view()->segments.size(), 10u);
    MergeJob job;
    ASSERT_TRUE(store->planMerge(job));
    ASSERT_EQ(job.inputs.size(), 10u);
    // A merge told to stop (a core closing) fails and leaves its job to be planned again.
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(SegmentStore::runMerge(job, error, &stop));
    EXPECT_EQ(error, "merge stopped");
    ASSERT_TRUE(store->planMerge(job));
    ASSERT_TRUE(SegmentStore::runMerge(job, error)) << error;

    // Meanwhile: a delete, a replacement (its new copy goes to a new segment after the run), a
    // delete by query, and the whole of one input deleted so that its segment goes.
    std::vector<std::unique_ptr<QueryNode>> keep;
    std::vector<UpdateCommand> meanwhile = {remove(UpdateCommand::Type::DeleteById, "id5"), add("id7", 1008),
                                            remove(UpdateCommand::Type::DeleteByQuery, "status_if:500")};
    for (int i = 100; i < 120; ++i) meanwhile.push_back(remove(UpdateCommand::Type::DeleteById, "id" + std::to_string(i)));
    ASSERT_TRUE(store->apply(meanwhile, parsedDeletes(meanwhile, keep), kNow, error)) << error;
    const std::vector<std::string> before = searchStore(*store, kSearches[0]);

    ASSERT_TRUE(store->finishMerge(job, error)) << error;
    EXPECT_EQ(store->view()->segments.size(), 2u) << "the merged segment and the one written meanwhile";
    EXPECT_EQ(searchStore(*store, kSearches[0]), before);
    EXPECT_EQ(std::count(before.begin(), before.end(), "id7"), 1);
    EXPECT_EQ(before.back(), "id7") << "the replacement stays after the merged documents";
    for (const Search& s : kSearches) {
        const auto live = searchStore(*store, s);
        store = std::make_unique<SegmentStore>(db);
        ASSERT_TRUE(store->open(error)) << error;
        EXPECT_EQ(searchStore(*store, s), live) << s.query;
    }
    std::vector<int64_t> committed;
    ASSERT_TRUE(SegmentTable(db).committed(committed, error));
    EXPECT_EQ(committed.size(), 2u) << "the inputs left the file";
    store.reset();
    sqlite3_close(db);
}

// The filter in front of the segments' contentid lookups never hides an id it was given, and lets
// few absent ones through at the capacity it was sized for.
TEST(ContentIdFilter, NoFalseNegativesAndFewFalsePositives) {
    constexpr uint64_t kIds = 100000;
    ContentIdFilter filter;
    filter.reset(kIds);
    for (uint64_t i = 0; i < kIds; ++i) filter.add(ContentIdLookup::hashOf("KQLM_C2_MP5_F3_L" + std::to_string(i)));
    uint64_t missed = 0, passed = 0;
    for (uint64_t i = 0; i < kIds; ++i) {
        missed += filter.mayContain(ContentIdLookup::hashOf("KQLM_C2_MP5_F3_L" + std::to_string(i))) ? 0 : 1;
        passed += filter.mayContain(ContentIdLookup::hashOf("KQLM_C2_MP5_F4_L" + std::to_string(i))) ? 1 : 0;
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_LT(passed, kIds / 50) << "false positives";
    EXPECT_FALSE(ContentIdFilter().mayContain(ContentIdLookup::hashOf("x")));
}

// A segment's lookup finds every id it holds with its document, and none it does not hold, also
// the ids its filter lets through.
TEST(ContentIdLookup, FindsEveryIdHeldAndNoOther) {
    constexpr int kIds = 20000;
    auto built = std::make_shared<Segment>();
    SegmentBuilder b;
    std::string error;
    for (int i = 0; i < kIds; ++i) ASSERT_TRUE(b.add(document("KQLM_C2_MP5_F3_L" + std::to_string(i), i), error));
    ASSERT_TRUE(b.build(*built, error)) << error;
    const auto lookup = ContentIdLookup::make(built, error);
    ASSERT_TRUE(lookup) << error;
    const auto find = [&](const std::string& id) {
        int64_t doc = -2;
        EXPECT_TRUE(lookup->find(id, ContentIdLookup::hashOf(id), doc, error)) << error;
        return doc;
    };
    for (int i = 0; i < kIds; ++i) {
        ASSERT_EQ(find("KQLM_C2_MP5_F3_L" + std::to_string(i)), i) << i;
        ASSERT_EQ(find("KQLM_C2_MP5_F4_L" + std::to_string(i)), -1) << i;
    }
    EXPECT_LT(lookup->memoryBytes(), uint64_t{kIds} * 4) << "about two bytes per id";
}

// A new copy replaces the old one whether the old one came before the filter had to grow, after
// it grew, or before the store was opened again.
TEST(SegmentStore, ReplacementsFindEarlierCopiesAcrossFilterGrowthAndReopening) {
    lmtest::TempDir dir("lmsegfilter");
    sqlite3* db = openDb(dir.file("segments.db"));
    std::string error;
    auto store = std::make_unique<SegmentStore>(db);
    ASSERT_TRUE(store->open(error)) << error;
    auto request = [](int first, int count) {
        std::vector<UpdateCommand> r;
        for (int i = first; i < first + count; ++i) r.push_back(add("id" + std::to_string(i), i));
        return r;
    };
    auto apply = [&](std::vector<UpdateCommand> r) {
        std::vector<std::unique_ptr<QueryNode>> keep;
        ASSERT_TRUE(store->apply(r, parsedDeletes(r, keep), kNow, error)) << error;
    };
    apply(request(0, 3000));
    apply(request(3000, 3000));  // more ids than the smallest filter holds: it grows
    EXPECT_EQ(store->view()->liveCount(), 6000u);
    apply(request(1000, 4000));
    EXPECT_EQ(store->view()->liveCount(), 6000u) << "replaced copies stayed live";
    store = std::make_unique<SegmentStore>(db);
    ASSERT_TRUE(store->open(error)) << error;
    apply(request(0, 6000));
    EXPECT_EQ(store->view()->liveCount(), 6000u) << "copies written before the reopen stayed live";
    store.reset();
    sqlite3_close(db);
}
