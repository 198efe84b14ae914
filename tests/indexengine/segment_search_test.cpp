/*
 * Checks that a segment answers queries exactly as the table-backed executor does. A fixed
 * 300-document corpus goes into a core's tables, into a segment built from the same documents, and
 * into a copy of that segment written and read back through the codec. Each query runs on all
 * three, and the document sets and error texts are compared after table rows are mapped to the
 * segment's local numbers. Further tests cover phrase adjacency, the column top-k sort against a
 * sort of stored documents, a damaged stored block, and how topByColumn handles ties and missing
 * values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CoreTables.h"
#include "DateMath.h"
#include "IndexCore.h"
#include "QueryExecutor.h"
#include "SolrQuery.h"
#include "segments/ByteCodec.h"
#include "segments/Segment.h"
#include "segments/SegmentBuilder.h"
#include "segments/SegmentCodec.h"
#include "segments/SegmentSearcher.h"
#include "segments/SegmentSort.h"
#include "SegmentTestSupport.h"
#include "support/TestSupport.h"

using namespace lmindexd;
using namespace lmindexd::seg;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Docs = std::vector<uint32_t>;

// On a parse failure this records a test failure that names the string, and returns 0.
int64_t dateMs(const char* iso) {
    int64_t ms = 0;
    EXPECT_TRUE(parseIsoDate(iso, ms)) << iso;
    return ms;
}

// A fixed now makes date math such as NOW-1DAY give the same bounds to the executor and to the
// segment searcher, and the generated dates are placed relative to it.
const int64_t kNow = dateMs("2024-03-10T12:00:00Z");
// 24 h * 60 min * 60 s * 1000 ms = 86400000.
constexpr int64_t kDay = 86400000;

// A small deterministic generator, so a failure names the same documents every run.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint32_t next() {
        // A multiply-add step that wraps modulo 2^64, since unsigned overflow is defined. Only
        // bits 33 to 63 are returned, so every result is below 2^31.
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s_ >> 33);
    }
    // n must be nonzero, because the modulo divides by it.
    uint32_t below(uint32_t n) { return next() % n; }
    // The container must not be empty, since below(0) would divide by zero.
    template <class V>
    const typename V::value_type& pick(const V& v) { return v[below(static_cast<uint32_t>(v.size()))]; }

private:
    uint64_t s_;
};

// Includes an empty name, literal wildcard and bracket characters, a capitalised variant, and
// short names (ab, abc, abd, b, zz) at the ends of the sorted dictionary. For example, {abc TO
// abd} is exclusive at both ends and holds nothing between them.
const std::vector<std::string> kFileNames = {"access.log", "error.log", "app-1.log", "app-2.log", "App.log", "",
                                             "x*y.log",    "a?b",       "ab",        "abc",       "abd",     "b",
                                             "zz",         "[br].log"};
// Hyphens, slashes, dots, underscores, digits and mixed case, so any difference in how the two
// sides split text into words shows up.
const std::vector<std::string> kWords = {"error", "warn", "disk", "full", "Disk-Full", "timeout", "user", "admin",
                                         "login", "FAILED", "connection", "reset", "by", "peer", "GET", "POST",
                                         "/api/v1/items", "200", "500", "foo_bar", "a.b.c", "logging"};
// A plain space is listed three times, so it is drawn 3 times in 8.
const std::vector<std::string> kSeparators = {" ", " ", " ", ", ", ": ", "/", " - ", "\t"};
// Lines whose phrases the queries below name: the same words in other orders, and a phrase that
// only exists across the end of one value and the start of the next.
const std::vector<Fields> kFixedLines = {
    {{"LogLine", "user admin login failed"}},
    {{"LogLine", "failed login for admin user"}},
    {{"LogLine", "timeout after disk"}, {"LogLine", "full stop"}},
    {{"LogLine", "Connection reset by peer"}},
    {{"LogLine", "GET /api/v1/items 200"}},
    {{"LogLine", ""}},
    {{"LogLine", "--- ..."}},
};

// Produces 3 + below(6) words, that is 3 to 8, with a separator before every word but the first.
std::string sentence(Rng& r) {
    std::string s;
    const uint32_t n = 3 + r.below(6);
    for (uint32_t i = 0; i < n; ++i) {
        if (i) s += r.pick(kSeparators);
        s += r.pick(kWords);
    }
    return s;
}

void addNumbers(Rng& r, uint32_t i, Fields& f) {
    if (i % 29 == 0) f.push_back({"status_if", "n/a"});  // the tables keep what a strict type refuses
    else if (r.below(10) > 0) f.push_back({"status_if", std::to_string(static_cast<int>(r.below(650)) - 50)});
    // Every eighth document gets a second status in 200..209. Without it the random value, from
    // below(650) - 50 = -50..599, is rarely in that narrow range.
    if (i % 8 == 0) f.push_back({"status_if", std::to_string(200 + r.below(10))});
    // 9007199254740992 is 2^53, so i % 3 adds values that a double cannot tell apart from their
    // neighbours.
    if (i % 10 == 0) f.push_back({"big_if", std::to_string(9007199254740992ll + i % 3)});
    // -(2^63 - 1). A range end written as a decimal rounds past it, as the big_if cases expect.
    if (i % 45 == 0) f.push_back({"big_if", "-9223372036854775807"});
    // Non-numeric, trailing-garbage and decimal-looking values in TemplateId, which the queries
    // treat as a lenient integer name.
    if (i % 17 == 0) f.push_back({"TemplateId", "abc"});
    else if (i % 19 == 0) f.push_back({"TemplateId", "12x"});
    else if (i % 23 == 0) f.push_back({"TemplateId", "5.0"});
    else f.push_back({"TemplateId", std::to_string(r.below(20))});
    // Steps of 1/8 from -125 to 124.875, written by std::to_string with six decimals.
    if (r.below(8) > 0) f.push_back({"ratio_df", std::to_string((static_cast<int>(r.below(2000)) - 1000) / 8.0)});
    // Odd i gives -0 and even i gives 1e2, so equality with 0 and with 100 is tried in unusual
    // spellings.
    if (i % 31 == 0) f.push_back({"ratio_df", i % 2 ? "-0" : "1e2"});
    // Documents with i % 9 == 4 have no level_if, so the sort test meets missing values.
    if (i % 9 != 4) f.push_back({"level_if", std::to_string(r.below(5))});
}

// Checks are taken in order, so i % 50 wins over i % 37 and i % 13. With i % 13 == 6 and neither
// earlier case, there is no past date, and -eventTime:* can match.
void addDates(Rng& r, uint32_t i, Fields& f) {
    if (i % 50 == 0) f.push_back({"eventTime", formatIsoDate(kNow - kDay)});  // exactly at NOW-1DAY
    else if (i % 37 == 0) f.push_back({"eventTime", "2024-3-5T7:4:9.0Z"});     // unpadded, as old builders wrote
    else if (i % 13 != 6) f.push_back({"eventTime", formatIsoDate(kNow - int64_t(r.below(10 * 24 * 60)) * 60000)});
    // Every 21st document also has a date one day ahead, which only {NOW TO *} reaches.
    if (i % 21 == 0) f.push_back({"eventTime", formatIsoDate(kNow + kDay)});
}

IndexDocument makeDocument(Rng& r, uint32_t i) {
    IndexDocument d;
    Fields& f = d.fields;
    // 307 is prime and 113 is not a multiple of it, so i = 0..299 gives distinct ids, out of
    // document order. For example, i = 3 gives 339 % 307 = 32, which becomes id-032.
    const std::string id = std::to_string((i * 113) % 307);
    // id is below 307, so it never has more than 3 digits and the padding count never goes
    // negative.
    f.push_back({"contentid", "id-" + std::string(3 - id.size(), '0') + id});
    f.push_back({"FileName", r.pick(kFileNames)});
    // Positions 0..6 of each run of 15 take the fixed lines, 7..12 take random sentences, and
    // 13..14 have no LogLine. Position 5 carries an empty value and position 6 only punctuation.
    if (i % 15 < kFixedLines.size()) {
        const Fields& fixed = kFixedLines[i % 15];
        f.insert(f.end(), fixed.begin(), fixed.end());
    } else if (i % 15 < 13) {
        f.push_back({"LogLine", sentence(r)});
        // Every fourth document among these gets a second value, so phrases can also run across
        // values.
        if (i % 4 == 0) f.push_back({"LogLine", sentence(r)});
    }
    if (i % 3 == 0) f.push_back({"Message_lt", sentence(r)});
    addNumbers(r, i, f);
    addDates(r, i, f);
    // The count is drawn once at the start; tags may repeat, and Web differs from web only in
    // case.
    for (uint32_t t = r.below(4); t > 0; --t) f.push_back({"tag_ss", r.pick(std::vector<std::string>{"web", "prod", "db", "test", "Web"})});
    // Only every seventh document has opt_s, so both opt_s:* and -opt_s:* match something.
    if (i % 7 == 0) f.push_back({"opt_s", r.pick(std::vector<std::string>{"alpha", "beta", "gamma"})});
    return d;
}

std::vector<IndexDocument> corpus(uint32_t n) {
    // A fixed seed makes the first n documents the same for any corpus size, so corpus(20) is a
    // prefix of corpus(300).
    Rng r(20240310);
    std::vector<IndexDocument> docs;
    for (uint32_t i = 0; i < n; ++i) docs.push_back(makeDocument(r, i));
    return docs;
}

// The same documents in a core's tables and in a segment, and the map between their numbers.
class SegmentSearchDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        docs_ = corpus(300);
        std::string error;
        ASSERT_TRUE(tables_.open(dir_.file("core.db"), error)) << error;
        // All 300 documents go in one transaction, committed before the segment is built.
        ASSERT_TRUE(tables_.begin(error)) << error;
        for (const IndexDocument& d : docs_) ASSERT_TRUE(tables_.addDocument(*d.value("contentid"), d, error)) << error;
        ASSERT_TRUE(tables_.commit(error)) << error;
        ASSERT_TRUE(segtest::build(docs_, segment_));
        // Round-tripping through write and read checks that the decoded segment searches like the
        // built one.
        ASSERT_TRUE(SegmentCodec::read(SegmentCodec::write(segment_), readBack_, error)) << error;
    }

    // The executor's answer in local document numbers.
    bool expected(const QueryNode& q, Docs& out, std::string& error) {
        // The executor answers in table rows. Each row's contentid gives its local number in the
        // segment.
        DocSet rows;
        QueryExecutor exec(tables_, kNow);
        if (!exec.run(q, rows, error)) return false;
        out.clear();
        for (int64_t row : rows) {
            IndexDocument d;
            if (!tables_.loadDocument(row, d, error)) return false;
            const int64_t local = segtest::contentIdOf(segment_, *d.value("contentid"));
            if (local < 0) {
                error = "no local document for row " + std::to_string(row);
                return false;
            }
            out.push_back(static_cast<uint32_t>(local));
        }
        // Sorted so the comparison does not depend on the order the executor yields rows.
        std::sort(out.begin(), out.end());
        return true;
    }

    // Declared first, so it is constructed before and destroyed after tables_, whose file lies in
    // it.
    lmtest::TempDir dir_{"segsearch"};
    std::vector<IndexDocument> docs_;
    CoreTables tables_;
    Segment segment_, readBack_;
};

// Some and None state whether the executor's set is empty. Error states that the executor fails.
enum class Expect { Some, None, Error };

struct Case {
    const char* query;
    Expect expect;
};

const Case kCases[] = {
    {"*:*", Expect::Some},
    // exact strings: terms, prefixes at the dictionary's ends, wildcards, ranges by byte order
    {"FileName:access.log", Expect::Some},
    {"FileName:\"error.log\"", Expect::Some},
    {"FileName:ab*", Expect::Some},
    {"FileName:a*", Expect::Some},
    {"FileName:App*", Expect::Some},
    {"FileName:zzz*", Expect::None},
    {"FileName:zz*", Expect::Some},
    {"FileName:app-?.log", Expect::Some},
    {"FileName:*.log", Expect::Some},
    {"FileName:x\\*y*", Expect::Some},
    {"FileName:a\\?b", Expect::Some},
    {"FileName:\\[br\\]*", Expect::Some},
    {"FileName:[ab TO access.log]", Expect::Some},
    {"FileName:{ab TO abd}", Expect::Some},
    {"FileName:{abc TO abd}", Expect::None},
    {"FileName:[* TO b]", Expect::Some},
    {"FileName:[zz TO *]", Expect::Some},
    {"FileName:[zz TO a]", Expect::None},
    {"FileName:*", Expect::Some},
    {"FileName:[* TO *]", Expect::Some},
    {"opt_s:*", Expect::Some},
    {"-opt_s:*", Expect::Some},
    {"opt_s:[* TO *]", Expect::Some},
    // fields no document has, whatever their type
    {"nosuch:foo", Expect::None},
    {"nosuch_if:[1 TO 2]", Expect::None},
    {"nosuch_tf:[garbage TO *]", Expect::None},
    {"-nosuch:foo", Expect::Some},
    // text: words, phrases (in and across values), prefixes of one and several words, wildcards
    {"LogLine:error", Expect::Some},
    {"LogLine:ERROR", Expect::Some},
    {"LogLine:disk-full", Expect::Some},
    {"LogLine:\"disk full\"", Expect::Some},
    {"LogLine:\"login failed\"", Expect::Some},
    {"LogLine:\"for login\"", Expect::None},
    {"LogLine:\"after disk full stop\"", Expect::Some},
    {"LogLine:\"a.b.c\"", Expect::Some},
    {"LogLine:\"...\"", Expect::None},
    {"LogLine:log*", Expect::Some},
    {"LogLine:disk-fu*", Expect::Some},
    {"LogLine:api/v*", Expect::Some},
    {"LogLine:\\-\\-*", Expect::None},
    {"LogLine:fa?led", Expect::Some},
    {"LogLine:*ail*", Expect::Some},
    {"LogLine:Fa*ED", Expect::Some},
    {"LogLine:fo?_bar", Expect::None},
    {"LogLine:[disk TO error]", Expect::Some},
    {"LogLine:{Admin TO by}", Expect::Some},
    {"LogLine:[* TO 200]", Expect::Some},
    {"LogLine:[timeout TO *]", Expect::Some},
    {"LogLine:*", Expect::Some},
    {"-LogLine:*", Expect::Some},
    {"Message_lt:peer", Expect::Some},
    {"error", Expect::Some},
    // integers: the column, exact beyond 2^53, odd values of a strict and of a lenient name
    {"status_if:500", Expect::Some},
    {"status_if:200.0", Expect::Some},
    {"status_if:[200 TO 299]", Expect::Some},
    {"status_if:{200 TO 204}", Expect::Some},
    {"status_if:[199.5 TO 200.5]", Expect::Some},
    {"status_if:[* TO 0]", Expect::Some},
    {"status_if:{550 TO *]", Expect::Some},
    {"status_if:n/a", Expect::Error},
    {"status_if:[a TO 5]", Expect::Error},
    {"status_if:5*", Expect::Some},
    {"status_if:*0?", Expect::Some},
    {"status_if:n*", Expect::Some},
    {"status_if:*", Expect::Some},
    {"big_if:9007199254740993", Expect::Some},
    {"big_if:[9007199254740993 TO *]", Expect::Some},
    {"big_if:[* TO -9223372036854775807]", Expect::None},  // the end rounds to -2^63
    {"big_if:{* TO -9.2e18]", Expect::Some},
    {"TemplateId:abc", Expect::Some},
    {"TemplateId:5", Expect::Some},
    {"TemplateId:5.0", Expect::Some},
    {"TemplateId:[3 TO 7}", Expect::Some},
    {"TemplateId:[x TO 7]", Expect::Error},
    {"TemplateId:*", Expect::Some},
    {"TemplateId:12?", Expect::Some},
    // decimals
    {"ratio_df:[-10.5 TO 10.5]", Expect::Some},
    {"ratio_df:{* TO 0}", Expect::Some},
    {"ratio_df:\\-0", Expect::Some},
    {"ratio_df:100", Expect::Some},
    {"ratio_df:oops", Expect::Error},
    // dates, with date math at a fixed now
    {"eventTime:[NOW-1DAY TO NOW]", Expect::Some},
    {"eventTime:{NOW-1DAY TO NOW]", Expect::Some},
    {"eventTime:[NOW/DAY-3DAYS TO NOW/DAY}", Expect::Some},
    {"eventTime:[* TO 2024-03-05T07:04:09Z]", Expect::Some},
    {"eventTime:\"2024-03-05T07:04:09Z\"", Expect::Some},
    {"eventTime:[2024-03-01T00:00:00Z TO 2024-03-05T00:00:00Z+1DAY}", Expect::Some},
    {"eventTime:{NOW TO *}", Expect::Some},
    {"eventTime:[garbage TO NOW]", Expect::Error},
    {"eventTime:2024-3*", Expect::Some},
    {"-eventTime:*", Expect::Some},
    // the unique key
    {"contentid:id-007", Expect::Some},
    {"contentid:id-1*", Expect::Some},
    {"contentid:[id-100 TO id-150}", Expect::Some},
    {"contentid:id-0?5", Expect::Some},
    {"contentid:*", Expect::Some},
    // combinations
    {"LogLine:error AND status_if:[0 TO 300]", Expect::Some},
    {"LogLine:error OR FileName:ab", Expect::Some},
    {"-LogLine:error", Expect::Some},
    {"-tag_ss:web -tag_ss:prod", Expect::Some},
    {"NOT status_if:[0 TO 300] -FileName:a*", Expect::Some},
    {"(LogLine:error OR LogLine:timeout) AND -(tag_ss:web OR tag_ss:db)", Expect::Some},
    {"+tag_ss:prod tag_ss:web", Expect::Some},
    {"tag_ss:web tag_ss:db", Expect::Some},
    {"((FileName:ab* AND -tag_ss:test) OR (eventTime:[NOW-2DAYS TO *] AND ratio_df:[0 TO *])) AND NOT opt_s:beta",
     Expect::Some},
    {"tag_ss:web AND status_if:n/a", Expect::Error},
    {"(-LogLine:error) AND (-(-FileName:ab))", Expect::Some},
};

TEST_F(SegmentSearchDifferential, AnswersEveryQueryAsTheTablesDo) {
    const QueryParser parser;
    // Every query must parse. Error cases fail only when executed.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        std::string error;
        const auto q = parser.parse(c.query, error);
        ASSERT_TRUE(q) << error;
        Docs want, got, gotRead;
        std::string wantError, gotError, readError;
        const bool wantOk = expected(*q, want, wantError);
        const bool gotOk = SegmentSearcher(segment_, kNow).run(*q, got, gotError);
        const bool readOk = SegmentSearcher(readBack_, kNow).run(*q, gotRead, readError);
        // The executor must match the case's expectation before the segment is judged against it.
        ASSERT_EQ(wantOk, c.expect != Expect::Error) << wantError;
        EXPECT_EQ(gotOk, wantOk) << gotError;
        EXPECT_EQ(readOk, wantOk) << readError;
        // On failure the segment searcher must give the same error text as the executor.
        if (!wantOk) {
            EXPECT_EQ(gotError, wantError);
            continue;
        }
        // Guards the fixture: a case meant to match must still match something, and one meant to
        // be empty must stay empty.
        EXPECT_EQ(want.empty(), c.expect == Expect::None) << "the fixture no longer exercises this case";
        EXPECT_EQ(got, want);
        EXPECT_EQ(gotRead, want);
    }
}

// The words of a phrase all occurring is not enough: the stored text decides.
TEST_F(SegmentSearchDifferential, PhraseNeedsTheWordsInARow) {
    const QueryParser parser;
    std::string error;
    // Both words are required but may be in any order or far apart. "failed login for admin user"
    // has both words, but not as "for login".
    const auto words = parser.parse("+LogLine:for +LogLine:login", error);
    const auto phrase = parser.parse("LogLine:\"for login\"", error);
    ASSERT_TRUE(words && phrase) << error;
    Docs withWords, withPhrase;
    ASSERT_TRUE(SegmentSearcher(segment_, kNow).run(*words, withWords, error)) << error;
    ASSERT_TRUE(SegmentSearcher(segment_, kNow).run(*phrase, withPhrase, error)) << error;
    EXPECT_FALSE(withWords.empty());
    EXPECT_TRUE(withPhrase.empty());
}

// The sort the engine does today, over stored documents: the reference for the column's top k.
std::vector<uint32_t> storedSortTop(const Segment& s, const Docs& docs, const std::string& field, bool desc, size_t k) {
    // Each document is paired with its local number, so the sort result can be reported in
    // numbers.
    std::vector<std::pair<uint32_t, IndexDocument>> loaded;
    std::string error;
    for (uint32_t d : docs) {
        loaded.emplace_back(d, IndexDocument{});
        EXPECT_TRUE(s.loadDocument(d, loaded.back().second, error)) << error;
    }
    const std::vector<SortKey> keys{{field, desc}};
    // A stable sort keeps equal keys in input order, which is the order topByColumn keeps ties in.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [&](const auto& a, const auto& b) { return documentLess(keys, a.second, b.second); });
    std::vector<uint32_t> out;
    for (size_t i = 0; i < loaded.size() && i < k; ++i) out.push_back(loaded[i].first);
    return out;
}

TEST_F(SegmentSearchDifferential, TopByColumnOrdersAsTheStoredDocumentSort) {
    const QueryParser parser;
    // Fields without values that are not numbers: those are the only place the two orders differ.
    const char* fields[] = {"eventTime", "ratio_df", "level_if"};
    const char* queries[] = {"*:*", "LogLine:error", "-tag_ss:web"};
    for (const char* query : queries) {
        std::string error;
        const auto q = parser.parse(query, error);
        ASSERT_TRUE(q) << error;
        Docs match;
        ASSERT_TRUE(SegmentSearcher(segment_, kNow).run(*q, match, error)) << error;
        for (const char* field : fields) {
            for (bool desc : {false, true}) {
                // k of 1, k of 25, and k past the end of the match, which must return every match.
                for (size_t k : {size_t{1}, size_t{25}, match.size() + 5}) {
                    SCOPED_TRACE(std::string(query) + " " + field + (desc ? " desc k=" : " asc k=") + std::to_string(k));
                    Docs top;
                    ASSERT_TRUE(topByColumn(segment_, match, field, desc, k, top, error)) << error;
                    EXPECT_EQ(top, storedSortTop(segment_, match, field, desc, k));
                }
            }
        }
    }
}

// A stored block that no longer decompresses fails the queries that read documents, with a
// reason, and not those the dictionaries answer alone.
TEST(SegmentSearch, DamagedStoredBlockIsAnError) {
    Segment built, damaged;
    ASSERT_TRUE(segtest::build(corpus(20), built));
    std::vector<SegmentBlob> blobs = SegmentCodec::write(built);
    std::string error;
    for (SegmentBlob& b : blobs) {
        // Only the stored-documents blob is changed; the dictionaries stay whole.
        if (b.kind != SegmentBlobKind::Stored) continue;
        std::string_view payload;
        ASSERT_TRUE(unframeBlob(b.data, static_cast<uint64_t>(SegmentBlobKind::Stored), payload, error)) << error;
        // The frame is rebuilt around half the payload. The blob still unframes and reads, but its
        // documents no longer decompress.
        b.data = frameBlob(static_cast<uint64_t>(SegmentBlobKind::Stored), payload.substr(0, payload.size() / 2));
    }
    // Reading succeeds, so the damage only shows when a query loads stored documents.
    ASSERT_TRUE(SegmentCodec::read(blobs, damaged, error)) << error;
    const QueryParser parser;
    const struct {
        const char* query;
        bool ok;
    } cases[] = {
        {"LogLine:\"login failed\"", false},
        {"TemplateId:1*", false},
        {"LogLine:*", false},
        {"LogLine:login", true},
        {"status_if:[0 TO 100]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto q = parser.parse(c.query, error);
        ASSERT_TRUE(q) << error;
        Docs out;
        // error is shared across cases, so it is cleared to make an empty error mean success.
        error.clear();
        EXPECT_EQ(SegmentSearcher(damaged, kNow).run(*q, out, error), c.ok);
        EXPECT_EQ(error.empty(), c.ok) << error;
        if (!c.ok) {
            // The reason must name the stored data, not just report failure.
            EXPECT_NE(error.find("stored"), std::string::npos) << error;
        }
    }
}

// contentid comes first, from the document's index.
IndexDocument sortDoc(int i, Fields values) {
    IndexDocument d;
    d.fields.push_back({"contentid", "s" + std::to_string(i)});
    for (auto& v : values) d.fields.push_back(std::move(v));
    return d;
}

TEST(SegmentSort, TopByColumnKeepsTiesInDocumentOrderAndMissingLast) {
    // doc: 0    1    2     3    4      5     6    7
    // n_if 5    -    5     -2   5      9     -    -2
    // x_df 0.5  -1.5 -     0.5  1e300  -     2    -0
    Segment s;
    // In n_if ascending, -2 ranks docs 3 and 7, 5 ranks 0, 2 and 4, and 9 ranks 5. Docs 1 and 6
    // have no value and go last, in document order. For doc 2 only its first value, 5, is used.
    ASSERT_TRUE(segtest::build({sortDoc(0, {{"n_if", "5"}, {"x_df", "0.5"}}),
                              sortDoc(1, {{"x_df", "-1.5"}}),
                              sortDoc(2, {{"n_if", "5"}, {"n_if", "-100"}}),
                              sortDoc(3, {{"n_if", "-2"}, {"x_df", "0.5"}}),
                              sortDoc(4, {{"n_if", "5"}, {"x_df", "1e300"}}),
                              sortDoc(5, {{"n_if", "9"}}),
                              sortDoc(6, {{"x_df", "2"}}),
                              sortDoc(7, {{"n_if", "-2"}, {"x_df", "-0"}})},
                             s));
    const Docs all{0, 1, 2, 3, 4, 5, 6, 7};
    const struct {
        const char* field;
        bool desc;
        size_t k;
        Docs docs;
        Docs want;
    } cases[] = {
        {"n_if", false, 0, all, {}},
        {"n_if", false, 8, all, {3, 7, 0, 2, 4, 5, 1, 6}},  // a second value (-100) does not count
        {"n_if", true, 8, all, {5, 0, 2, 4, 3, 7, 1, 6}},
        {"n_if", true, 2, all, {5, 0}},
        {"n_if", false, 3, all, {3, 7, 0}},
        {"n_if", false, 20, {1, 4, 6, 7}, {7, 4, 1, 6}},  // k beyond the match
        {"n_if", true, 1, {1, 6}, {1}},                   // only missing values
        {"x_df", false, 8, all, {1, 7, 0, 3, 6, 4, 2, 5}},
        {"x_df", true, 3, all, {4, 6, 0}},
        {"x_df", true, 8, {0, 2, 3, 5, 7}, {0, 3, 7, 2, 5}},
        {"x_df", false, 5, {}, {}},
        {"nosuch_if", true, 2, all, {0, 1}},  // no column: document order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.desc ? " desc k=" : " asc k=") + std::to_string(c.k));
        Docs out;
        std::string error;
        ASSERT_TRUE(topByColumn(s, c.docs, c.field, c.desc, c.k, out, error)) << error;
        EXPECT_EQ(out, c.want);
    }
    Docs out;
    std::string error;
    // contentid has no column, so sorting by it fails with a reason, unlike an absent field, which
    // keeps document order.
    EXPECT_FALSE(topByColumn(s, all, "contentid", false, 3, out, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
