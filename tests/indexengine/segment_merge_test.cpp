/*
 * Checks that merging segments with their deletions gives the segment a fresh build of the
 * surviving documents would give, compared structure by structure and then byte for byte through
 * SegmentCodec. Inputs builds each input segment with its LiveDocs, hands both to the merger
 * through view() and yields the live documents in input order for the rebuild. The merger's map
 * from input numbers to merged numbers is checked against contentids. Further tests cover a later
 * copy of a contentid winning, absent deletions, refused inputs, a codec and table round trip,
 * LiveDocs counting, copying and decoding, and how pickMerge and mergeTier place segments in
 * tiers.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "segments/ByteCodec.h"
#include "segments/LiveDocs.h"
#include "segments/MergePolicy.h"
#include "segments/Segment.h"
#include "segments/SegmentBuilder.h"
#include "segments/SegmentCodec.h"
#include "segments/SegmentMerger.h"
#include "segments/SegmentTable.h"
#include "SegmentTestSupport.h"
#include "support/TestSupport.h"

using namespace lmindexd;
using namespace lmindexd::seg;

namespace {

using segtest::Fields;
using segtest::build;
using segtest::doc;
using segtest::postingsOf;
using Batch = std::vector<IndexDocument>;

// `n` documents with ids prefix-0.., varied so that every field kind has gaps: text with shared
// and rare words, a multi-valued string field, integers, decimals and dates each missing from some
// documents, and a numeric field whose odd value must stay a term.
Batch generated(const std::string& prefix, uint32_t n) {
    // Worked example: i = 4 with prefix a gives LogLine "msg 4 word4 a", status_if 250 and then 7,
    // no ratio_df, an eventTime on day 5 and tags t1 and all; i = 22 carries FileUniqueId
    // "not-a-number" and i = 11 carries "11".
    Batch out;
    for (uint32_t i = 0; i < n; ++i) {
        Fields f{{"contentid", prefix + "-" + std::to_string(i)},
                 {"LogLine", "msg " + std::to_string(i % 7) + " word" + std::to_string(i % 13) + " " + prefix}};
        // Values run -150, -50, 50, 150, 250 by i % 5, so negative numbers reach the column too;
        // every third document has none.
        if (i % 3 != 0) f.emplace_back("status_if", std::to_string(static_cast<int>(i % 5) * 100 - 150));
        if (i % 5 == 0) f.emplace_back("ratio_df", std::to_string(i) + ".25");
        if (i % 2 == 0) f.emplace_back("eventTime", "2024-03-0" + std::to_string(1 + i % 9) + "T07:04:09Z");
        if (i % 4 == 0) {
            f.emplace_back("tag_ss", "t" + std::to_string(i % 3));
            f.emplace_back("tag_ss", "all");
            f.emplace_back("status_if", "7");  // a second value goes to the column's side list
        }
        if (i % 11 == 0) f.emplace_back("FileUniqueId", i % 22 == 0 ? "not-a-number" : std::to_string(i));
        out.push_back(doc(std::move(f)));
    }
    return out;
}

// Half-open: range(128, 256) gives the 128 numbers 128 to 255.
std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

// Field by field, then byte for byte through the codec: the structural checks say where two
// segments differ, the blob comparison that nothing else does.
void expectSameSegment(const Segment& got, const Segment& want) {
    // Sizes are asserted first so that the index loops below never read past the shorter side.
    ASSERT_EQ(got.documentCount(), want.documentCount());
    ASSERT_EQ(got.fields().size(), want.fields().size());
    for (size_t f = 0; f < want.fields().size(); ++f) {
        EXPECT_EQ(got.fields()[f].name, want.fields()[f].name) << "field " << f;
        EXPECT_EQ(got.fields()[f].kind, want.fields()[f].kind) << "field " << f;
    }
    ASSERT_EQ(got.dictionaries().size(), want.dictionaries().size());
    // Dictionaries are keyed by field number; the other segment's is found by name, and terms are
    // compared position by position, so their order must match as well.
    for (const auto& [field, dict] : want.dictionaries()) {
        const std::string& name = want.fields()[field].name;
        const TermDictionary* other = got.terms(name);
        ASSERT_NE(other, nullptr) << name;
        ASSERT_EQ(other->size(), dict.size()) << name;
        std::vector<uint32_t> a, b;
        for (size_t i = 0; i < dict.size(); ++i) {
            ASSERT_EQ(other->term(i), dict.term(i)) << name;
            std::string error;
            ASSERT_TRUE(other->postings(i, a, error)) << error;
            ASSERT_TRUE(dict.postings(i, b, error)) << error;
            EXPECT_EQ(a, b) << name << ":" << dict.term(i);
        }
    }
    ASSERT_EQ(got.columns().size(), want.columns().size());
    for (const auto& [field, col] : want.columns()) {
        const std::string& name = want.fields()[field].name;
        const NumericColumn* other = got.column(name);
        ASSERT_NE(other, nullptr) << name;
        ASSERT_EQ(other->type(), col.type()) << name;
        // Both the long and the double values of every document are compared, including documents
        // that have none.
        for (uint32_t d = 0; d < want.documentCount(); ++d) {
            EXPECT_EQ(other->longs(d), col.longs(d)) << name << " doc " << d;
            EXPECT_EQ(other->doubles(d), col.doubles(d)) << name << " doc " << d;
        }
    }
    for (uint32_t d = 0; d < want.documentCount(); ++d) {
        IndexDocument a, b;
        std::string error;
        ASSERT_TRUE(got.loadDocument(d, a, error)) << error;
        ASSERT_TRUE(want.loadDocument(d, b, error)) << error;
        EXPECT_EQ(a.fields, b.fields) << "document " << d;
    }
    ASSERT_EQ(got.contentIds().size(), want.contentIds().size());
    for (size_t i = 0; i < want.contentIds().size(); ++i) {
        EXPECT_EQ(got.contentIds().id(i), want.contentIds().id(i));
        EXPECT_EQ(got.contentIds().doc(i), want.contentIds().doc(i));
    }
    // Encoding both and comparing the blobs catches any difference that the structural checks
    // above do not look at.
    const auto gotBlobs = SegmentCodec::write(got), wantBlobs = SegmentCodec::write(want);
    ASSERT_EQ(gotBlobs.size(), wantBlobs.size());
    for (size_t i = 0; i < wantBlobs.size(); ++i) {
        EXPECT_EQ(gotBlobs[i].kind, wantBlobs[i].kind);
        EXPECT_EQ(gotBlobs[i].chunk, wantBlobs[i].chunk);
        EXPECT_TRUE(gotBlobs[i].data == wantBlobs[i].data) << "blob " << i << " differs";
    }
}

// Inputs of a merge: their segments and deletions, kept alive together.
struct Inputs {
    // Segments sit behind unique_ptr so their addresses stay put as the vector grows; the LiveDocs
    // entries can move when it grows, so view() must be taken after the last add.
    std::vector<std::unique_ptr<Segment>> segments;
    std::vector<LiveDocs> live;

    // `deleted` are local document numbers of the built segment.
    void add(Batch docs, const std::vector<uint32_t>& deleted) {
        segments.push_back(std::make_unique<Segment>());
        ASSERT_TRUE(build(std::move(docs), *segments.back()));
        // Deletions are sized to the built segment, which holds fewer documents than the batch
        // when a contentid repeats in it.
        live.emplace_back(segments.back()->documentCount());
        for (uint32_t d : deleted) ASSERT_TRUE(live.back().remove(d)) << d;
    }
    // Pairs each segment with its deletions by index, in input order, as the merger takes them.
    std::vector<MergeInput> view() const {
        std::vector<MergeInput> out;
        for (size_t i = 0; i < segments.size(); ++i) out.push_back({segments[i].get(), &live[i]});
        return out;
    }
    // What a batch of the live documents would hold: each input's live documents, in order.
    Batch liveDocuments() const {
        // Documents are read back from the built segments, so a contentid live in two inputs
        // appears twice here, and the rebuild keeps the later copy, the rule the merge must match.
        Batch out;
        for (size_t i = 0; i < segments.size(); ++i) {
            for (uint32_t d = 0; d < segments[i]->documentCount(); ++d) {
                if (!live[i].isLive(d)) continue;
                IndexDocument loaded;
                std::string error;
                EXPECT_TRUE(segments[i]->loadDocument(d, loaded, error)) << error;
                out.push_back(std::move(loaded));
            }
        }
        return out;
    }
};

// One input of a merge case: its documents and the local numbers to delete once it is built.
struct InputShape {
    Batch docs;
    std::vector<uint32_t> deleted;
};

// Every kept document's merged number must carry the contentid it had in its input.
void expectMapFollowsIds(const Inputs& in, const Segment& merged, const std::vector<std::vector<uint32_t>>& map) {
    // map holds one vector per input with one entry per input document: its merged number or
    // kDropped.
    ASSERT_EQ(map.size(), in.segments.size());
    for (size_t i = 0; i < map.size(); ++i) {
        ASSERT_EQ(map[i].size(), in.segments[i]->documentCount());
        const ContentIdList& ids = in.segments[i]->contentIds();
        for (size_t k = 0; k < ids.size(); ++k) {
            const uint32_t to = map[i][ids.doc(k)];
            // A deleted document must be dropped; a live one may also be dropped when a later
            // input carries its contentid, so only kept documents are checked against the merged
            // id list.
            if (!in.live[i].isLive(ids.doc(k))) {
                EXPECT_EQ(to, SegmentMerger::kDropped) << ids.id(k);
            }
            if (to != SegmentMerger::kDropped) {
                EXPECT_EQ(segtest::contentIdOf(merged, ids.id(k)), to) << ids.id(k);
            }
        }
    }
}

TEST(SegmentMerge, EqualsRebuildOfTheLiveDocuments) {
    // Expected counts are worked by hand: several inputs give 13 + 8 + 11 = 32, and the two
    // replaced ids leave 6 + 2 + 1 − 3 = 6.
    const struct {
        const char* name;
        std::vector<InputShape> inputs;
        uint32_t documents;  // kept after deletions and replacements
    } cases[] = {
        {"one input, nothing deleted", {{generated("a", 20), {}}}, 20},
        {"one input, some deleted", {{generated("a", 20), {0, 5, 19}}}, 17},
        {"several inputs with deletions",
         {{generated("a", 15), {1, 2}}, {generated("b", 9), {8}}, {generated("c", 12), {0}}},
         32},
        {"an empty input among others", {{generated("a", 5), {}}, {{}, {}}, {generated("b", 5), {4}}}, 9},
        {"only empty inputs", {{{}, {}}, {{}, {}}}, 0},
        {"every document deleted", {{generated("a", 6), range(0, 6)}, {generated("b", 3), range(0, 3)}}, 0},
        {"a contentid live in two inputs: the later copy stays",
         {{generated("a", 6), {}},
          {{doc({{"contentid", "a-2"}, {"LogLine", "replaced"}, {"status_if", "9"}}),
            doc({{"contentid", "a-4"}, {"FileName", "newer"}})},
           {}},
          {{doc({{"contentid", "a-4"}, {"FileName", "newest"}})}, {}}},
         6},
        {"a replacement deleted again: the earlier live copy stays",
         {{generated("a", 4), {}}, {{doc({{"contentid", "a-1"}, {"LogLine", "gone"}})}, {0}}},
         4},
        {"fields of some inputs only, one only in deleted documents",
         {{{doc({{"contentid", "x"}, {"only_first", "1"}, {"shared_s", "p"}})}, {}},
          {{doc({{"contentid", "y"}, {"ghost_s", "never kept"}, {"ghost_if", "5"}}), doc({{"contentid", "z"}, {"shared_s", "p"}, {"only_last_df", "2.5"}})},
           {0}}},
         2},
        {"stored blocks spanning several blocks, one wholly deleted",
         {{generated("a", 300), [] {
               // Documents 128 to 255 form the wholly deleted block of the case name; with 3 and
               // 299, 130 go, and b loses 3 of 140: 170 + 137 = 307.
               auto d = range(128, 256);
               d.push_back(3);
               d.push_back(299);
               return d;
           }()},
          {generated("b", 140), {0, 127, 128}}},
         300 - 130 + 137},
        {"numeric and date values missing from whole inputs",
         {{{doc({{"contentid", "n1"}, {"status_if", "1"}}), doc({{"contentid", "n2"}})}, {}},
          {{doc({{"contentid", "n3"}, {"eventTime", "2024-01-01T00:00:00Z"}}), doc({{"contentid", "n4"}, {"ratio_df", "-0.5"}})},
           {}},
          {{doc({{"contentid", "n5"}, {"status_if", "oops"}, {"eventTime", "yesterday"}})}, {}}},
         5},
    };
    // Each case merges with the map requested and compares the result against a build of the same
    // live documents.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        for (const InputShape& s : c.inputs) in.add(s.docs, s.deleted);
        Segment merged, rebuilt;
        std::string error;
        std::vector<std::vector<uint32_t>> map;
        ASSERT_TRUE(SegmentMerger::merge(in.view(), merged, error, &map)) << error;
        ASSERT_TRUE(build(in.liveDocuments(), rebuilt));
        EXPECT_EQ(merged.documentCount(), c.documents);
        expectSameSegment(merged, rebuilt);
        expectMapFollowsIds(in, merged, map);
    }
}

// The first input's k gives way to the later copy, so m becomes number 0 and the new k number 1,
// with only its own FileName and status_if.
TEST(SegmentMerge, LaterCopyWinsWithItsValues) {
    Inputs in;
    in.add({doc({{"contentid", "k"}, {"FileName", "old"}, {"status_if", "1"}}), doc({{"contentid", "m"}, {"FileName", "keep"}})}, {});
    in.add({doc({{"contentid", "k"}, {"FileName", "new"}, {"status_if", "2"}})}, {});
    Segment merged;
    std::string error;
    ASSERT_TRUE(SegmentMerger::merge(in.view(), merged, error)) << error;
    ASSERT_EQ(merged.documentCount(), 2u);
    EXPECT_EQ(segtest::contentIdOf(merged, "m"), 0);
    EXPECT_EQ(segtest::contentIdOf(merged, "k"), 1);
    EXPECT_TRUE(postingsOf(merged, "FileName", "old").empty());
    EXPECT_EQ(postingsOf(merged, "FileName", "new"), std::vector<uint32_t>{1});
    EXPECT_EQ(merged.column("status_if")->longs(1), std::vector<int64_t>{2});
    // m never had a status_if, and the dropped k's value 1 must not move onto it.
    EXPECT_FALSE(merged.column("status_if")->has(0));
}

// A null LiveDocs counts every document as live, so merging one segment must reproduce it
// unchanged.
TEST(SegmentMerge, NoDeletionsGivenMeansAllLive) {
    Segment a, merged;
    ASSERT_TRUE(build(generated("a", 10), a));
    std::string error;
    ASSERT_TRUE(SegmentMerger::merge({{&a, nullptr}}, merged, error)) << error;
    expectSameSegment(merged, a);
}

// Replaces one stored chunk with a well framed payload whose content does not decode, leaving
// every other blob as written.
std::vector<SegmentBlob> blobsWithDamagedBlock(const Segment& s, int64_t block) {
    std::vector<SegmentBlob> blobs = SegmentCodec::write(s);
    for (SegmentBlob& b : blobs) {
        if (b.kind == SegmentBlobKind::Stored && b.chunk == block)
            b.data = frameBlob(static_cast<uint64_t>(SegmentBlobKind::Stored), "not a zstd frame");
    }
    return blobs;
}

TEST(SegmentMerge, RefusesBadInputs) {
    Segment good, damaged;
    ASSERT_TRUE(build(generated("a", 200), good));
    std::string error;
    // Stored blocks are checked when opened, so the damaged one loads and the merge meets it.
    ASSERT_TRUE(SegmentCodec::read(blobsWithDamagedBlock(good, 1), damaged, error)) << error;
    // One document short of the segment, so these deletions cannot belong to it.
    const LiveDocs tooSmall(good.documentCount() - 1);
    const struct {
        const char* name;
        std::vector<MergeInput> inputs;
    } cases[] = {
        {"damaged stored block", {{&good, nullptr}, {&damaged, nullptr}}},
        {"deletions sized for another segment", {{&good, &tooSmall}}},
        {"no segment", {{nullptr, nullptr}}},
    };
    for (const auto& c : cases) {
        Segment out;
        error.clear();
        EXPECT_FALSE(SegmentMerger::merge(c.inputs, out, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // With the damaged block's documents all deleted the block is not needed, and not read.
    LiveDocs live(damaged.documentCount());
    // Deleting 128 to 199 clears every document of block 1 in the 200-document segment, leaving
    // 128.
    for (uint32_t d = 128; d < 200; ++d) live.remove(d);
    Segment merged;
    ASSERT_TRUE(SegmentMerger::merge({{&damaged, &live}}, merged, error)) << error;
    EXPECT_EQ(merged.documentCount(), 128u);
}

// A core file with the segment table open.
class SegmentMergeTable : public ::testing::Test {
protected:
    // Each test gets a fresh file in its own temp directory, with the segment table created on it.
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(dir_.file("core.db").c_str(), &db_), SQLITE_OK);
        table_ = std::make_unique<SegmentTable>(db_);
        std::string error;
        ASSERT_TRUE(table_->open(error)) << error;
    }
    void TearDown() override {
        // The table is destroyed before the handle it was given is closed.
        table_.reset();
        sqlite3_close(db_);
    }

    lmtest::TempDir dir_{"segmerge"};
    sqlite3* db_ = nullptr;
    std::unique_ptr<SegmentTable> table_;
};

TEST_F(SegmentMergeTable, MergedSegmentSurvivesCodecAndTable) {
    Inputs in;
    in.add(generated("a", 150), {0, 130});
    in.add(generated("b", 40), {39});
    in.add({doc({{"contentid", "a-5"}, {"LogLine", "replacement"}})}, {});
    Segment merged;
    std::string error;
    ASSERT_TRUE(SegmentMerger::merge(in.view(), merged, error)) << error;
    // Input a loses 0, 130 and a-5, which the third input replaces; b loses 39: 147 + 39 + 1 =
    // 187.
    ASSERT_EQ(merged.documentCount(), 150u - 3 + 39 + 1);

    Segment decoded;
    // Through the codec alone first, then through the sqlite table under id 11.
    ASSERT_TRUE(SegmentCodec::read(SegmentCodec::write(merged), decoded, error)) << error;
    expectSameSegment(decoded, merged);

    ASSERT_TRUE(table_->write(11, SegmentCodec::write(merged), error)) << error;
    Segment loaded;
    ASSERT_TRUE(table_->load(11, loaded, error)) << error;
    expectSameSegment(loaded, merged);
}

// ------------------------------------------------------------------------------------ LiveDocs

TEST(LiveDocs, DeletesCountAndRoundTrip) {
    // Counts on either side of 8 and 64 put deletions at the first and last documents just below
    // and above those sizes.
    const struct {
        uint32_t docs;
        std::vector<uint32_t> deleted;
    } cases[] = {
        {0, {}}, {1, {}}, {1, {0}}, {7, {6}}, {8, {0, 7}}, {9, {8}}, {64, {63}}, {65, {0, 64}}, {200, {1, 63, 64, 128, 199}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("documents: " + std::to_string(c.docs));
        LiveDocs live(c.docs);
        for (uint32_t d : c.deleted) {
            EXPECT_TRUE(live.remove(d));
            EXPECT_FALSE(live.remove(d));  // already deleted
        }
        EXPECT_FALSE(live.remove(c.docs));  // beyond the segment
        EXPECT_FALSE(live.isLive(c.docs));
        EXPECT_EQ(live.liveCount(), c.docs - c.deleted.size());
        EXPECT_EQ(live.deletedCount(), c.deleted.size());

        LiveDocs back;
        std::string error;
        // decode is given the document count the blob must match, here the one it was encoded
        // with.
        ASSERT_TRUE(LiveDocs::decode(live.encode(), c.docs, back, error)) << error;
        EXPECT_EQ(back.documentCount(), c.docs);
        EXPECT_EQ(back.liveCount(), live.liveCount());
        for (uint32_t d = 0; d < c.docs; ++d) {
            const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), d) != c.deleted.end();
            EXPECT_EQ(live.isLive(d), !deleted) << d;
            EXPECT_EQ(back.isLive(d), !deleted) << d;
        }
    }
}

TEST(LiveDocs, CopiesDoNotSeeEachOthersDeletions) {
    LiveDocs first(100);
    ASSERT_TRUE(first.remove(1));
    LiveDocs published = first;  // as a commit hands it to readers
    ASSERT_TRUE(first.remove(2));
    ASSERT_TRUE(first.remove(3));
    EXPECT_TRUE(published.isLive(2));
    EXPECT_EQ(published.liveCount(), 99u);
    ASSERT_TRUE(published.remove(50));
    EXPECT_TRUE(first.isLive(50));
    // first has lost 1, 2 and 3 but not published's 50, leaving 97 live.
    EXPECT_EQ(first.liveCount(), 97u);

    LiveDocs noDeletions(10);
    LiveDocs copy = noDeletions;
    ASSERT_TRUE(copy.remove(0));
    EXPECT_TRUE(noDeletions.isLive(0));

    LiveDocs assigned(5);
    // assigned takes first's 97 live documents; deleting 4 leaves 96, which the move carries over,
    // while first keeps 4.
    assigned = first;
    ASSERT_TRUE(assigned.remove(4));
    EXPECT_TRUE(first.isLive(4));
    LiveDocs moved = std::move(assigned);
    EXPECT_EQ(moved.liveCount(), 96u);
    EXPECT_TRUE(first.isLive(4));
}

// Builds a payload the way the cases below frame it: a varint document count followed by the raw
// bits.
std::string liveDocsPayload(uint64_t docs, const std::string& bits) {
    std::string p;
    putVarint(p, docs);
    return p + bits;
}

TEST(LiveDocs, RefusesDamagedOrMisfittingBlobs) {
    LiveDocs live(20);
    live.remove(3);
    live.remove(19);
    const std::string good = live.encode();
    const uint64_t kind = static_cast<uint64_t>(SegmentBlobKind::LiveDocs);
    // For 20 documents the bits fill 3 bytes, so 2 and 4 bytes are wrong lengths; in the third
    // byte 0x10 is bit 20, one past the last document.
    const struct {
        const char* name;
        std::string blob;
        uint32_t docs;
    } cases[] = {
        {"byte flipped", [&] { auto b = good; b[b.size() - 1] ^= 0x01; return b; }(), 20},
        {"last byte cut", good.substr(0, good.size() - 1), 20},
        {"byte appended", good + '\0', 20},
        {"empty", "", 20},
        {"other segment's size", good, 21},
        {"smaller segment", good, 19},
        {"another blob kind", frameBlob(static_cast<uint64_t>(SegmentBlobKind::Columns), liveDocsPayload(20, "\0\0\0")), 20},
        {"well framed but cut short", frameBlob(kind, liveDocsPayload(20, std::string(2, '\0'))), 20},
        {"well framed but too long", frameBlob(kind, liveDocsPayload(20, std::string(4, '\0'))), 20},
        {"a bit past the last document", frameBlob(kind, liveDocsPayload(20, std::string("\0\0\x10", 3))), 20},
        {"count too large for any segment", frameBlob(kind, liveDocsPayload(1ull << 40, "")), 0},
    };
    // Each must fail with a reason, not only return false.
    for (const auto& c : cases) {
        LiveDocs out;
        std::string error;
        EXPECT_FALSE(LiveDocs::decode(c.blob, c.docs, out, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The same frame with a bit inside the segment is fine.
    LiveDocs out;
    std::string error;
    ASSERT_TRUE(LiveDocs::decode(frameBlob(kind, liveDocsPayload(20, std::string("\0\0\x08", 3))), 20, out, error)) << error;
    // 0x08 in the third byte is bit 16 + 3 = 19, and a set bit marks its document deleted.
    EXPECT_FALSE(out.isLive(19));
    EXPECT_EQ(out.liveCount(), 19u);
}

// --------------------------------------------------------------------------------- MergePolicy

TEST(MergePolicy, PicksRunsOfOneTier) {
    // With floor 10 and factor 10, tier 0 holds counts under 10, tier 1 holds 10 to 99 and tier 2
    // holds 100 to 999; a merge takes three in a row of one tier, 1000 documents at most.
    const MergePolicyConfig small{.segmentsPerMerge = 3, .floorDocs = 10, .factor = 10, .maxMergedDocs = 1000};
    const std::vector<uint64_t> ten(10, 500);
    // want is the first index and length of the run: {50, 5, 5, 5, 5} gives 1 and 3; 3 × 400 =
    // 1200 is over the maximum, while 3 × 90 = 270 fits; three UINT64_MAX counts must not wrap to
    // a small sum.
    const struct {
        const char* name;
        std::vector<uint64_t> docs;
        MergePolicyConfig config;
        MergeChoice want;
    } cases[] = {
        {"nothing", {}, small, {}},
        {"too few", {5, 5}, small, {}},
        {"three of tier 0", {5, 5, 5}, small, {0, 3}},
        {"tiers interleaved never form a run", {5, 50, 5, 50, 5, 50}, small, {}},
        {"oldest qualifying run", {50, 5, 5, 5, 5}, small, {1, 3}},
        {"lowest tier before older", {50, 50, 50, 5, 5, 5}, small, {3, 3}},
        {"tier bounds: 9 is tier 0, 10 tier 1", {9, 9, 10, 10, 10}, small, {2, 3}},
        {"run over the maximum is skipped", {400, 400, 400}, small, {}},
        {"a later run under the maximum is taken", {400, 400, 400, 90, 90, 90}, small, {3, 3}},
        {"a segment without live documents goes first, alone", {5, 5, 5, 0, 50}, small, {3, 1}},
        {"defaults: ten segments of a tier", ten, MergePolicyConfig{}, {0, 10}},
        {"defaults: nine are not enough", std::vector<uint64_t>(9, 500), MergePolicyConfig{}, {}},
        {"defaults: ten big ones exceed the maximum", std::vector<uint64_t>(10, 900'000), MergePolicyConfig{}, {}},
        {"counts near the top do not wrap around",
         {UINT64_MAX, UINT64_MAX, UINT64_MAX},
         MergePolicyConfig{.segmentsPerMerge = 3, .maxMergedDocs = UINT64_MAX - 1},
         {}},
    };
    for (const auto& c : cases) {
        const MergeChoice got = pickMerge(c.docs, c.config);
        EXPECT_EQ(got.first, c.want.first) << c.name;
        EXPECT_EQ(got.count, c.want.count) << c.name;
    }
}

TEST(MergePolicy, TierBounds) {
    // Tier t starts at 1000 × 10^(t−1), so 1000 is tier 1 and 10000 is tier 2; UINT64_MAX, about
    // 1.8 × 10^19, lies between 10^19 and 10^20, which is tier 17.
    const MergePolicyConfig config{.floorDocs = 1000, .factor = 10};
    const struct {
        uint64_t docs;
        uint32_t tier;
    } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {9999, 1}, {10000, 2}, {UINT64_MAX, 17}};
    for (const auto& c : cases) EXPECT_EQ(mergeTier(c.docs, config), c.tier) << c.docs;
}

}  // namespace
