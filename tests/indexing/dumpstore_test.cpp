// The dump store: buckets appended under a temporary dump root, set aside at the size limit, read
// back in pieces of whole documents and posted to an index engine stand-in that records what it
// is sent; re-indexed ranges recorded in a real management database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "LMHttpPeer.h"
#include "dispatch/LMUtilEntry.h"
#include "indexing/CNZLib.h"
#include "indexing/LMCIHelper.h"
#include "indexing/dumpstore/LMDumpFileReader.h"
#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/messages/catalogue/Catalogue.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQRetentionAdmin.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;
namespace fs = std::filesystem;

namespace {

// Seconds in one day, used to step between daily buckets.
constexpr time_t kDay = 86400;

// utc returns midnight UTC of the given date; timegm ignores the local time zone, so utc(2021, 3,
// 5) is the same instant on every machine.
time_t utc(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return timegm(&t);
}

// doc builds one document with a contentid field, which idsIn reads back, and a LogLine field
// holding the text.
std::string doc(const std::string& id, const std::string& text = "line") {
    return "<doc><field name=\"contentid\">" + id + "</field><field name=\"LogLine\">" + text + "</field></doc>";
}

// compressedForm gives a bucket line in compressed form: the documents deflated with CNZLib, then
// Base64-encoded with BucketBase64.
std::string compressedForm(const std::string& docs) {
    std::string z;
    EXPECT_EQ(0, CNZLib::compress(docs, z));
    return BucketBase64::encode(z);
}

// The content ids of the documents in `text`, in order.
std::vector<std::string> idsIn(const std::string& text) {
    // The regex is static, so it is compiled only once; capture group 1 holds the id.
    static const std::regex id("<field name=\"contentid\">([^<]*)</field>");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// An index engine stand-in that keeps every post's target and body.
class RecordingEngine {
public:
    // The handler runs on the peer's threads, so every access to posts_ goes through mu_; each
    // post gets a reply with status 0.
    RecordingEngine()
        : peer_([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard<std::mutex> l(mu_);
              posts_.push_back({req.path, req.body});
              res.set_content("<response><lst name=\"responseHeader\"><int name=\"status\">0</int></lst></response>",
                              "application/xml");
          }) {}
    struct Post {
        std::string path, body;
    };
    // posts returns a copy taken under the lock, so callers can iterate while the handler is still
    // appending.
    std::vector<Post> posts() const {
        std::lock_guard<std::mutex> l(mu_);
        return posts_;
    }
    // The URL ends in /solr; the re-index test expects the core paths to be added below it.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(peer_.port()) + "/solr"; }

private:
    mutable std::mutex mu_;
    std::vector<Post> posts_;
    // peer_ is declared last, so it is built after mu_ and posts_ and destroyed before them, and
    // its handler, which uses both, never outlives them.
    lmtest::HttpPeer peer_;
};

class DumpStoreTest : public ::testing::Test {
protected:
    // Each test gets a dump root inside its temporary directory, a registry that names it and the
    // management database, and a template "t" and policy kPolicy named "web" in that database;
    // recorded() reads its rows back by that name.
    void SetUp() override {
        root_ = dir_.file("dump");
        fs::create_directories(root_);
        writeRegistry("");
        KQManagementDB db;
        ASSERT_EQ(0, db.open());
        KQMgmtAdmin admin(db);
        int64_t id = 0;
        ASSERT_EQ(0, admin.addTemplate("t", 0, "<LogMonitoring_TemplateXML/>", 0, id, err_)) << err_;
        KQMgmtAdmin::Policy p;
        p.id = kPolicy;
        p.name = "web";
        p.templates = {"t"};
        ASSERT_EQ(0, admin.addPolicy(p, id, err_)) << err_;
    }
    // extra is appended to the [Platform] section; useRegistryFile makes the platform read this
    // file from now on.
    void writeRegistry(const std::string& extra) {
        lmtest::writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = DumpStoreTest\nsManagementDB = " +
                                                         dir_.file("mgmt.db") + "\nsDumpRoot = " + root_ + "\n" + extra);
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    }
    // A bucket lives under the week directory from dumpWeekDirectory, then the bucket time, then
    // the client id, for example root/7/2021/3/09/<bucket>/3.
    std::string bucketDir(time_t bucket, uint64_t client = kClient) const {
        return dumpWeekDirectory(root_, kPolicy, bucket) + "/" + std::to_string(bucket) + "/" + std::to_string(client);
    }
    // dump fixes the policy, client and dump root; the limit defaults to 1 MiB, and the tests
    // expect 1 when the dump succeeds.
    int dump(time_t bucket, const std::string& docs, int64_t count, uint64_t limit = 1 << 20) {
        return dumpLMDataIntoSubclientContent(bucket, docs, count, kPolicy, kClient, limit, 1, 0, root_);
    }
    // File name -> content of every file in a bucket's directory.
    std::map<std::string, std::string> filesOf(time_t bucket) const {
        // std::map keeps the files ordered by name, so the result is the same whatever order the
        // directory listing gives.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(bucketDir(bucket)))
            out[e.path().filename().string()] = lmtest::readFile(e.path().string());
        return out;
    }
    // recorded opens its own connection, lists the re-indexed intervals of policy "web", and turns
    // them into message objects so they can be compared with the request's intervals.
    std::vector<TMMsg::LMRequestedReIndexTimeInterval> recorded() {
        KQManagementDB db;
        EXPECT_EQ(0, db.open());
        std::vector<KQRetentionAdmin::Interval> rows;
        EXPECT_EQ(0, KQRetentionAdmin(db).listReIndexed("web", rows, err_)) << err_;
        std::vector<TMMsg::LMRequestedReIndexTimeInterval> out;
        for (const auto& r : rows) {
            TMMsg::LMRequestedReIndexTimeInterval i;
            i.set_startTime(r.start);
            i.set_endTime(r.end);
            out.push_back(i);
        }
        return out;
    }

    static constexpr uint64_t kPolicy = 7;
    static constexpr uint64_t kClient = 3;
    lmtest::TempDir dir_{"lmdumpstore"};
    std::string root_;
    std::string err_;
};

TEST_F(DumpStoreTest, BucketsAreAppendedAndCountedPerDirectory) {
    const time_t day = utc(2021, 3, 5);
    // Two dumps of 3 and 5 documents go into one directory: the count file must add up to 8, and
    // each dump adds one line to docList.xml.
    ASSERT_EQ(1, dump(day, doc("a") + doc("b") + doc("c"), 3));
    ASSERT_EQ(1, dump(day, doc("d") + doc("e") + doc("f") + doc("g") + doc("h"), 5));
    // 2021-03-05 is in week 09 (weeks start on Monday).
    EXPECT_EQ(root_ + "/7/2021/3/09/" + std::to_string(day) + "/3", bucketDir(day));
    const auto files = filesOf(day);
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("8", files.at("numberOfDocs.txt"));
    EXPECT_EQ(doc("a") + doc("b") + doc("c") + "\n" + doc("d") + doc("e") + doc("f") + doc("g") + doc("h") + "\n",
              files.at("docList.xml"));
}

TEST_F(DumpStoreTest, AFullFileIsSetAsideAndNoSetAsideFileIsOverwritten) {
    const time_t day = utc(2021, 3, 6);
    const std::string first = doc("first"), second = doc("second"), third = doc("third");
    // With this limit each dump after the first finds the file full, so each earlier dump ends up
    // alone in its own set-aside file.
    const uint64_t limit = first.size() + second.size(); // first + "\n" + second reaches it
    ASSERT_EQ(1, dump(day, first, 1, limit));
    ASSERT_EQ(1, dump(day, second, 1, limit));
    // The second roll-over usually happens in the same second as the first, so it must get a
    // different name; the regex allows an optional _N suffix for that.
    ASSERT_EQ(1, dump(day, third, 1, limit)); // usually within the same second as the one before
    const auto files = filesOf(day);
    // Set-aside names are docList_ followed by the year, month, day, hour, minute and second, then
    // _NO_GUID and an optional counter.
    const std::regex setAside("docList_\\d{4}_\\d{1,2}_\\d{1,2}_\\d{1,2}_\\d{1,2}_\\d{1,2}_NO_GUID(_\\d+)?\\.xml");
    std::multiset<std::string> asideContents;
    for (const auto& [name, content] : files) {
        if (name == "docList.xml" || name == "numberOfDocs.txt") continue;
        EXPECT_TRUE(std::regex_match(name, setAside)) << name;
        asideContents.insert(content);
    }
    // A multiset compares the contents without caring which name got which.
    EXPECT_EQ((std::multiset<std::string>{first + "\n", second + "\n"}), asideContents);
    EXPECT_EQ(third + "\n", files.at("docList.xml"));
    // The document count covers the whole directory across roll-overs: three single-document dumps
    // give 3.
    EXPECT_EQ("3", files.at("numberOfDocs.txt"));
}

TEST_F(DumpStoreTest, SetAsideInTheSameSecondCountsUpBehindTheTakenName) {
    const time_t day = utc(2021, 3, 7);
    ASSERT_EQ(1, dump(day, doc("old"), 1));
    // Earlier set-aside files under this second's name and the next ones, so that the roll-over
    // below finds its plain name taken whichever of those seconds it happens in.
    const time_t now = time(nullptr);
    std::set<std::string> planted;
    // Names are planted for now, now + 1 and now + 2 in UTC, with unpadded fields as %d prints
    // them, so the roll-over finds its plain name taken even if it runs up to two seconds late.
    for (time_t t = now; t < now + 3; ++t) {
        struct tm parts {};
        gmtime_r(&t, &parts);
        char name[128];
        std::snprintf(name, sizeof name, "docList_%d_%d_%d_%d_%d_%d_NO_GUID.xml", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        lmtest::writeFile(bucketDir(day) + "/" + name, "earlier\n");
        planted.insert(name);
    }
    // A limit of 1 makes the file already holding "old" count as full, so this dump forces a
    // roll-over.
    ASSERT_EQ(1, dump(day, doc("new"), 1, 1));
    const auto files = filesOf(day);
    // No planted file may be overwritten, and the old content must appear only once, under a
    // _NO_GUID_1 name.
    for (const std::string& name : planted) EXPECT_EQ("earlier\n", files.at(name)) << name;
    size_t counted = 0;
    for (const auto& [name, content] : files)
        if (name.find("_NO_GUID_1.xml") != std::string::npos) {
            EXPECT_EQ(doc("old") + "\n", content);
            ++counted;
        }
    EXPECT_EQ(1u, counted);
    EXPECT_EQ(doc("new") + "\n", files.at("docList.xml"));
}

TEST_F(DumpStoreTest, LocationsOutsideTheDumpRootAreRefused) {
    const std::string outside = dir_.file("elsewhere");
    fs::create_directories(outside);
    // The symlink sits under the root by name but points outside it, so a check on the path text
    // alone would let it through.
    fs::create_directory_symlink(outside, root_ + "/link");
    struct Case {
        std::string location;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {root_, true},
        {root_ + "/sub/store", true},
        {outside, false},
        {root_ + "/../elsewhere", false},
        {root_ + "/link", false},   // inside only by its name
        {root_ + "x", false},       // a sibling that shares the root's first letters
        {"relative/dump", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        std::string why;
        EXPECT_EQ(c.allowed, isInsideDumpRoot(c.location, why)) << why;
        if (c.allowed) continue;
        // A refused location makes both dumping and re-indexing return -1 before they touch the
        // filesystem.
        EXPECT_EQ(-1, dumpLMDataIntoSubclientContent(utc(2021, 3, 5), doc("x"), 1, kPolicy, kClient, 1 << 20, 1, 0,
                                                     c.location));
        uint64_t parsed = 0;
        EXPECT_EQ(-1, reIndexDumpedData(0, kClient, kPolicy, "http://127.0.0.1:9/solr", utc(2021, 3, 5),
                                        utc(2021, 3, 5), 1, 0, c.location, false, parsed));
    }
    // The outside directory stays empty, so nothing was written through the .. path or the link.
    EXPECT_TRUE(fs::is_empty(outside));
    // Without a dump root nothing is a dump location.
    lmtest::writeFile(dir_.file("registry.ini"),
                      "[Platform]\nsInstanceName = DumpStoreTest\nsManagementDB = " + dir_.file("mgmt.db") + "\n");
    KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    std::string why;
    EXPECT_FALSE(isInsideDumpRoot(root_, why));
    EXPECT_EQ(-1, dump(utc(2021, 3, 5), doc("x"), 1));
}

TEST(ReIndexRanges, AlreadyReIndexedIntervalsAreLeftOut) {
    using Pieces = reIndexTimeIntervalList;
    struct Case {
        const char* what;
        Pieces reIndexed;
        bool available;
        Pieces left;
    };
    const time_t m10 = utc(2021, 3, 10), m11 = utc(2021, 3, 11), m12 = utc(2021, 3, 12), m15 = utc(2021, 3, 15),
                 m16 = utc(2021, 3, 16), m20 = utc(2021, 3, 20);
    // The pieces start as 10–20 March. Removing a done range cuts out whole days at both ends:
    // taking out 12–15 leaves 10–11 and 16–20, and the result is true only when nothing is left.
    const std::vector<Case> cases = {
        {"a hole in the middle", {{m12, m15}}, false, {{m10, m11}, {m16, m20}}},
        {"the start covered", {{utc(2021, 3, 1), m15}}, false, {{m16, m20}}},
        {"the end covered", {{m12, utc(2021, 3, 25)}}, false, {{m10, m11}}},
        {"all covered", {{utc(2021, 3, 9), utc(2021, 3, 21)}}, true, {}},
        {"nothing in common", {{utc(2021, 2, 1), utc(2021, 2, 5)}, {utc(2021, 4, 1), utc(2021, 4, 2)}}, false,
         {{m10, m20}}},
        {"two holes", {{m12, m12}, {m15, m15}}, false, {{m10, m11}, {utc(2021, 3, 13), utc(2021, 3, 14)}, {m16, m20}}},
        {"a hole, then the rest covered", {{m12, m15}, {m16, m20}}, false, {{m10, m11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pieces pieces = {{m10, m20}};
        EXPECT_EQ(c.available, getValidReIndexTimeRange(c.reIndexed, pieces));
        EXPECT_EQ(c.left, pieces);
    }
}

// A time is requested when it lies inside an interval, both ends included; with no intervals
// nothing is requested.
TEST(ReIndexRanges, RequestedIntervalsIncludeBothEnds) {
    LMAddDocumentBucketsToCIReq req;
    auto& i = req.add_reIndexIntervals();
    i.set_startTime(100);
    i.set_endTime(200);
    for (auto [time, requested] : {std::pair{99, false}, {100, true}, {200, true}, {201, false}})
        EXPECT_EQ(requested, isDataRequested(time, req.reIndexIntervals_list())) << time;
    EXPECT_FALSE(isDataRequested(150, LMAddDocumentBucketsToCIReq().reIndexIntervals_list()));
}

TEST_F(DumpStoreTest, StartBeforeTheOldestBucketMovesToIt) {
    const time_t oldest = utc(2021, 3, 5);
    // The later bucket is dumped first, so the oldest bucket is found by its time and not by the
    // order of dumping.
    ASSERT_EQ(1, dump(oldest + 2 * kDay, doc("b"), 1));
    ASSERT_EQ(1, dump(oldest, doc("a"), 1));
    time_t start = oldest - 30 * kDay;
    // A start earlier than the oldest bucket moves forward to it; a later start stays as it is.
    ValidateStartPeriod(start, kPolicy, root_);
    EXPECT_EQ(oldest, start);
    start = oldest + kDay;
    ValidateStartPeriod(start, kPolicy, root_);
    EXPECT_EQ(oldest + kDay, start);
    // Nothing dumped for a policy: nothing to re-index before now.
    start = oldest;
    const time_t before = time(nullptr);
    // A policy with no dumped buckets gets a start at or after the current time.
    ValidateStartPeriod(start, kPolicy + 1, root_);
    EXPECT_GE(start, before);
}

TEST(DumpFileReader, PiecesAreWholeDocumentsWithinTheLimit) {
    lmtest::TempDir dir("lmdumpreader");
    std::string all, file;
    // Documents with line breaks inside, plain and compressed buckets, one compressed bucket whose
    // stream fills its Base64 exactly (no padding) followed at once by another.
    std::vector<std::string> buckets;
    // Six buckets of seven documents each; the texts contain line breaks, and their lengths grow
    // with b*13 + d so documents fall on different offsets.
    for (int b = 0; b < 6; ++b) {
        std::string docs;
        for (int d = 0; d < 7; ++d) docs += doc(std::to_string(b) + "_" + std::to_string(d), "two\nlines " + std::string(b * 13 + d, 'x'));
        buckets.push_back(docs);
    }
    std::string unpadded;
    // Compressed data whose size is a multiple of 3 gives Base64 without '=' padding, so the
    // reader cannot rely on padding to find where that bucket ends.
    for (int n = 0; unpadded.empty() && n < 200; ++n) {
        std::string docs = doc("u" + std::to_string(n), std::string(n, 'y')), z;
        ASSERT_EQ(0, CNZLib::compress(docs, z));
        if (z.size() % 3 == 0) {
            unpadded = docs;
        }
    }
    ASSERT_FALSE(unpadded.empty());
    // The stored lines mix plain and compressed buckets, put the unpadded one right before another
    // compressed one, and include an empty line.
    const std::vector<std::pair<std::string, bool>> stored = {
        {buckets[0], false}, {buckets[1], true}, {unpadded, true}, {buckets[2], true},
        {buckets[3], false}, {buckets[4], true}, {"", false},      {buckets[5], false},
    };
    for (const auto& [docs, compressed] : stored) {
        file += (compressed ? compressedForm(docs) : docs) + "\n";
        all += docs;
    }
    lmtest::writeFile(dir.file("docList.xml"), file);
    const std::vector<std::string> expected = idsIn(all);
    // A limit of 1 makes every piece a single document; 300 and 1000 force splits at different
    // places; 1 MiB lets a piece take many documents.
    for (uint64_t limit : {uint64_t{1}, uint64_t{300}, uint64_t{1000}, uint64_t{1} << 20}) {
        SCOPED_TRACE(limit);
        LMDumpFileReader reader(dir.file("docList.xml"), limit);
        std::string piece, joined;
        int pieces = 0, got = 0;
        // The cap of 10000 pieces turns a reader that never returns 0 into a failed test instead
        // of an endless loop.
        while ((got = reader.next(piece)) == 1 && pieces < 10000) {
            ++pieces;
            const auto ids = idsIn(piece);
            ASSERT_FALSE(ids.empty()) << piece;
            // Starts with a document and ends after one; larger than the limit only as one document.
            EXPECT_EQ(0u, piece.find("<doc>")) << piece;
            // "</doc>" is six characters long, so finding it at size - 6 means the piece ends
            // right after a document.
            EXPECT_EQ(piece.size() - 6, piece.rfind("</doc>")) << piece;
            if (ids.size() > 1) {
                EXPECT_LE(piece.size(), limit);
            }
            joined += piece;
        }
        EXPECT_EQ(0, got) << reader.error();
        EXPECT_EQ(expected, idsIn(joined));
        EXPECT_EQ(std::string::npos, joined.find("eJ")) << "a compressed bucket went out undecoded";
    }
}

// A compressed document larger than both the limit and one round of inflating is a piece of its
// own; a stream that inflates to megabytes without an end tag is read to its end once, not rescanned per round.
TEST(DumpFileReader, CompressedTextLargerThanTheLimitEnds) {
    lmtest::TempDir dir("lmdumpreader");
    const std::string big = doc("big", std::string(300000, 'b'));
    std::string z;
    // 8 MiB of zero bytes compress to a small stream that inflates to text with no end tag at all.
    ASSERT_EQ(0, CNZLib::compress(std::string(8 << 20, '\0'), z));
    const std::string file = compressedForm(doc("a") + big + doc("c")) + "\n" + doc("d") + "\n" +
                             BucketBase64::encode(z) + "\n";
    lmtest::writeFile(dir.file("docList.xml"), file);
    LMDumpFileReader reader(dir.file("docList.xml"), 1000);
    std::string piece;
    std::vector<size_t> sizes;
    std::vector<std::string> ids;
    int got = 0;
    // The loop is capped at 100 pieces so a reader that does not finish fails instead of hanging.
    for (int n = 0; n < 100 && (got = reader.next(piece)) == 1; ++n) {
        sizes.push_back(piece.size());
        // The 8 MiB piece is skipped when collecting ids, so the regex does not scan it.
        if (piece.size() < (1u << 20))
            for (const auto& id : idsIn(piece)) ids.push_back(id);
    }
    EXPECT_EQ(0, got) << reader.error();
    EXPECT_EQ((std::vector<std::string>{"a", "big", "c", "d"}), ids);
    // Four pieces are expected: "a", the big document alone, "c" together with "d" across the line
    // break, and the untagged text as one piece.
    ASSERT_EQ(4u, sizes.size());
    EXPECT_EQ(big.size(), sizes[1]);
    EXPECT_EQ(size_t{8} << 20, sizes[3]) << "the text without an end tag comes out as it is";
}

TEST(DumpFileReader, ADamagedCompressedBucketCostsOnlyItself) {
    lmtest::TempDir dir("lmdumpreader");
    std::string z;
    ASSERT_EQ(0, CNZLib::compress(doc("torn", std::string(300, 'q')), z));
    // One line is valid Base64 but not zlib, and another is a zlib stream cut in half; both must
    // be dropped while the documents around them get through.
    const std::string file = doc("a") + "\n" + BucketBase64::encode("not zlib") + "\n" + doc("b") + "\n" +
                             compressedForm(doc("c")) + "\n" + BucketBase64::encode(z.substr(0, z.size() / 2)) +
                             "\n" + doc("d") + "\n";
    lmtest::writeFile(dir.file("docList.xml"), file);
    LMDumpFileReader reader(dir.file("docList.xml"), 1 << 20);
    std::string piece, joined;
    int got = 0;
    for (int n = 0; n < 100 && (got = reader.next(piece)) == 1; ++n) joined += piece;
    EXPECT_EQ(0, got) << reader.error();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), idsIn(joined));
    // No "qqq" may appear, so none of the torn bucket's text got out, even the part that inflated
    // before the stream broke off.
    EXPECT_EQ(std::string::npos, joined.find("qqq")) << "half a document went out";
    EXPECT_EQ(2, reader.damagedBuckets());
}

TEST_F(DumpStoreTest, ReIndexPostsDocumentsOfEachDayToItsCoreAndCommits) {
    RecordingEngine engine;
    const time_t m5 = utc(2021, 3, 5), m6 = m5 + kDay, m9 = m5 + 4 * kDay;
    ASSERT_EQ(1, dump(m5, doc("a1") + doc("a2"), 2));
    // The 6 March bucket is stored compressed, so re-indexing has to inflate it before posting.
    ASSERT_EQ(1, dump(m6, compressedForm(doc("b1") + doc("b2") + doc("b3")), 3));
    ASSERT_EQ(1, dump(m9, doc("c1"), 1)); // beyond the widened range
    uint64_t parsed = 0;
    std::vector<LMReIndexDay> days;
    // The requested range is 6 March alone; the callback reports each finished day.
    const int rc = reIndexDumpedData(0, kClient, kPolicy, engine.url(), m6, m6, 1, 0, root_, false, parsed,
                                     [&](const LMReIndexDay& d) { days.push_back(d); });
    EXPECT_EQ(1, rc);
    // 2 + 3 = 5 documents are read; c1 on 9 March lies outside the range and is never read.
    EXPECT_EQ(5u, parsed);
    std::map<std::string, std::vector<std::string>> byCore;
    std::vector<std::string> commits;
    for (const auto& p : engine.posts()) {
        // A post whose body is "<add>  </add>" is counted as the commit of its core; every other
        // post must start with "<add> <doc>".
        if (p.body == "<add>  </add>") {
            commits.push_back(p.path);
            continue;
        }
        EXPECT_EQ(0u, p.body.find("<add> <doc>")) << p.body;
        for (const auto& id : idsIn(p.body)) byCore[p.path].push_back(id);
    }
    // Each day's documents go to that day's core, kqcorelm_<policy>_<year>_<month>_<day>, with no
    // zero padding.
    EXPECT_EQ((std::map<std::string, std::vector<std::string>>{
                  {"/solr/kqcorelm_7_2021_3_5/LMUpdateHandler", {"a1", "a2"}},
                  {"/solr/kqcorelm_7_2021_3_6/LMUpdateHandler", {"b1", "b2", "b3"}},
              }),
              byCore);
    EXPECT_EQ((std::vector<std::string>{"/solr/kqcorelm_7_2021_3_5/LMUpdateHandler",
                                        "/solr/kqcorelm_7_2021_3_6/LMUpdateHandler"}),
              commits);
    // The start moved to the oldest bucket (5 March): 5, 6 and 7 March.
    ASSERT_EQ(3u, days.size());
    EXPECT_EQ(m5, days[0].day);
    EXPECT_EQ(3, days[2].daysDone);
    EXPECT_EQ(3, days[2].daysTotal);
    EXPECT_EQ(5u, days[2].documents);
    // The list files of the lister are gone (this process's: other tests re-index at the same time).
    const std::string ours = "_" + std::to_string(::getpid()) + "_";
    for (const auto& e : fs::directory_iterator("/tmp")) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.rfind("LMDataStoredocList_7_", 0) == 0 && name.find(ours) != std::string::npos) << name;
    }
}

TEST_F(DumpStoreTest, AReIndexRequestLeavesOutWhatWasDoneAndRecordsTheRange) {
    RecordingEngine engine;
    const time_t m10 = utc(2021, 3, 10);
    // One single-document bucket a day from 10 to 20 March: d0 through d10.
    for (int d = 0; d < 11; ++d) ASSERT_EQ(1, dump(m10 + d * kDay, doc("d" + std::to_string(d)), 1));
    LMCIHelper helper;
    helper.setEngineUrl(engine.url());
    helper.setDumpLocation(root_);
    helper.setFactor(1);
    uint64_t parsed = 0;
    // 12 to 18 March, of which 11 to 19 March were done before: nothing posted, still recorded.
    TMMsg::LMRequestedReIndexTimeInterval done;
    done.set_startTime(m10 + kDay);
    done.set_endTime(m10 + 9 * kDay);
    // 12–18 March lies inside the done 11–19, so the call returns 0 and posts nothing, yet the
    // done interval is still recorded as a row.
    EXPECT_EQ(0, helper.reIndexDataReq(m10 + 2 * kDay, m10 + 8 * kDay, 0, kPolicy, kClient, 4, 0, {done}, parsed));
    EXPECT_TRUE(engine.posts().empty());
    auto rows = recorded();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(m10 + kDay, rows[0].startTime());
    EXPECT_EQ(m10 + 9 * kDay, rows[0].endTime());

    // 10 to 20 March with 12 to 15 March done: the days around 12-15 (widened by one on each side).
    done.set_startTime(m10 + 2 * kDay);
    done.set_endTime(m10 + 5 * kDay);
    // This time there is work left, so it returns 1, and a second interval row is recorded.
    EXPECT_EQ(1, helper.reIndexDataReq(m10, m10 + 10 * kDay, 0, kPolicy, kClient, 4, 0, {done}, parsed));
    std::set<std::string> posted;
    for (const auto& p : engine.posts())
        for (const auto& id : idsIn(p.body)) posted.insert(id);
    // 10-11 March widen to 9-12 (9 has nothing), 16-20 widen to 15-21 (21 has nothing).
    EXPECT_EQ((std::set<std::string>{"d0", "d1", "d2", "d5", "d6", "d7", "d8", "d9", "d10"}), posted);
    EXPECT_EQ(2u, recorded().size());
}

TEST_F(DumpStoreTest, RequestedIntervalsComeFromTheManagementServer) {
    LMCIHelper helper;
    {
        KQManagementDB db;
        ASSERT_EQ(0, db.open());
        // The intervals are added out of order, and the list must come back sorted by start.
        ASSERT_EQ(0, KQRetentionAdmin(db).addReIndexInterval("web", 100, 200, err_)) << err_;
        ASSERT_EQ(0, KQRetentionAdmin(db).addReIndexInterval("web", 50, 60, err_)) << err_;
    }
    helper.setRequestedTimeInterval(kPolicy);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& i : helper.getRequestedTimeIntervals()) got.emplace_back(i.startTime(), i.endTime());
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{50, 60}, {100, 200}}), got);
    // A management server that cannot answer leaves the list as it was.
    lmtest::writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = DumpStoreTest\nsManagementDB = " +
                                                     dir_.file("missing/none.db") + "\n");
    KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    helper.setRequestedTimeInterval(kPolicy);
    EXPECT_EQ(2u, helper.getRequestedTimeIntervals().size());
}

} // namespace
