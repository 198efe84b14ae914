/*
 * Tests the segment layer: building a segment from a batch of documents, encoding it into blobs
 * with SegmentCodec, keeping those blobs in a SQLite table through SegmentTable, and reading them
 * back or refusing them when damaged. The three-document mixed batch and its checker are shared:
 * the same checks run on a freshly built segment and on one that went through the codec and the
 * table. The table fixture opens a database file in a temporary directory and can reopen it to act
 * as a restart. Damage tests alter blobs from SegmentCodec::write, either raw bytes or re-framed
 * payloads with a correct checksum, and expect the read, or a later document load, to fail with a
 * message. The chunk tests recut the terms, postings and contentid streams and hand dictionaries
 * over to an in-memory ChunkSource, then compare every lookup against the built segment.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "segments/ByteCodec.h"
#include "segments/MonotonicOffsets.h"
#include "segments/NumericColumn.h"
#include "segments/ChunkedStream.h"
#include "segments/Segment.h"
#include "segments/SegmentBuilder.h"
#include "segments/SegmentCodec.h"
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

// Three documents covering every field kind: repeated fields, a numeric field with a value that is
// not a number, a field only one document has, and text with upper case and non-ASCII bytes.
std::vector<IndexDocument> mixedBatch() {
    // The contentids are given out of order (c-1, c-0, c-2), so the sorted contentid list puts c-0
    // first while it stays document 1; document numbers follow the order sent.
    return {
        doc({{"contentid", "c-1"}, {"LogLine", "GET /Index.html failed: Error 500"}, {"FileName", "access.log"},
             {"status_if", "500"}, {"ratio_df", "0.5"}, {"tag_ss", "web"}, {"tag_ss", "prod"},
             {"eventTime", "2024-03-01T07:04:09Z"}, {"FileUniqueId", "42"}}),
        doc({{"contentid", "c-0"}, {"LogLine", "POST Grüße ok"}, {"LogLine", "second LINE"}, {"status_if", "200"},
             {"status_if", "-7"}, {"status_if", "201"}, {"ratio_df", "1.25"}, {"tag_ss", "web"},
             {"eventTime", "2024-03-09T23:59:59Z"}, {"FileUniqueId", "abc"}}),
        doc({{"contentid", "c-2"}, {"only_here", "x"}, {"FileName", ""}}),
    };
}

// The checks every copy of the mixed batch must pass, built or read back.
void expectMixedBatch(const Segment& s) {
    // The count covers all three documents, including the one that shares no field with the others
    // but contentid.
    ASSERT_EQ(s.documentCount(), 3u);
    const struct {
        const char* field;
        const char* term;
        std::vector<uint32_t> docs;
    } terms[] = {
        {"LogLine", "index", {0}},
        {"LogLine", "error", {0}},
        {"LogLine", "Error", {}},        // tokens are lower-cased
        {"LogLine", "grüße", {1}},       // bytes of multi-byte characters stay in the word
        {"LogLine", "line", {1}},        // the second value of a repeated text field
        {"FileName", "access.log", {0}},  // exact strings are whole terms
        {"FileName", "", {2}},
        {"tag_ss", "web", {0, 1}},
        {"tag_ss", "prod", {0}},
        {"status_if", "500", {}},          // parsed numbers are read from columns, not terms
        {"FileUniqueId", "abc", {1}},      // a numeric field's odd value stays an exact term
        {"FileUniqueId", "42", {}},
        {"only_here", "x", {2}},
        {"contentid", "c-1", {}},          // the key is in the contentid list only
        {"never", "x", {}},
    };
    // An empty expected list means the lookup finds no document, whether the term is absent or the
    // field is.
    for (const auto& t : terms) {
        SCOPED_TRACE(std::string(t.field) + ":" + t.term);
        EXPECT_EQ(postingsOf(s, t.field, t.term), t.docs);
    }
    // Terms are sorted in byte order, so "prod" comes before "web". Index 1 is "web", which
    // documents 0 and 1 both carry, hence a frequency of 2.
    const TermDictionary* tags = s.terms("tag_ss");
    ASSERT_NE(tags, nullptr);
    ASSERT_EQ(tags->size(), 2u);
    EXPECT_EQ(tags->term(0), "prod");
    EXPECT_EQ(tags->term(1), "web");
    EXPECT_EQ(tags->documentFrequency(1), 2u);

    const struct {
        const char* field;
        uint32_t doc;
        std::vector<int64_t> values;
    } longs[] = {
        {"status_if", 0, {500}},
        {"status_if", 1, {200, -7, 201}},  // first in the column, the rest in the order sent
        {"status_if", 2, {}},
        {"eventTime", 0, {1709276649000}},
        {"eventTime", 1, {1710028799000}},
        {"FileUniqueId", 0, {42}},
        {"FileUniqueId", 1, {}},
    };
    // Times are expected as milliseconds since the epoch: 2024-03-01T07:04:09Z is 1709251200
    // seconds for midnight plus 25449, giving 1709276649000.
    for (const auto& c : longs) {
        SCOPED_TRACE(std::string(c.field) + " doc " + std::to_string(c.doc));
        const NumericColumn* col = s.column(c.field);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->longs(c.doc), c.values);
        int64_t first = 0;
        // firstLong must report true exactly when the document has at least one value, and must
        // then give the first of them.
        EXPECT_EQ(col->firstLong(c.doc, first), !c.values.empty());
        if (!c.values.empty()) {
            EXPECT_EQ(first, c.values.front());
        }
    }
    // The ratio column holds decimals. Document 2 has no ratio, so has() is false for it.
    const NumericColumn* ratio = s.column("ratio_df");
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->doubles(0), std::vector<double>{0.5});
    EXPECT_EQ(ratio->doubles(1), std::vector<double>{1.25});
    EXPECT_FALSE(ratio->has(2));
    int64_t asLong = 0;
    EXPECT_FALSE(ratio->firstLong(0, asLong));  // a decimal column is not read as integers
    // Fields holding only exact strings get no column at all, not an empty one.
    EXPECT_EQ(s.column("FileName"), nullptr);
    EXPECT_EQ(s.column("only_here"), nullptr);

    // Each stored document must come back with its fields in the order sent, repeated values
    // included. Document d is the d-th document of the batch.
    const auto input = mixedBatch();
    for (uint32_t d = 0; d < input.size(); ++d) {
        IndexDocument loaded;
        std::string error;
        ASSERT_TRUE(s.loadDocument(d, loaded, error)) << error;
        EXPECT_EQ(loaded.fields, input[d].fields) << "document " << d;
    }
    IndexDocument none;
    std::string error;
    // Document 3 is one past the last of the three, and loading it must fail.
    EXPECT_FALSE(s.loadDocument(3, none, error));

    // Position 0 of the sorted list is "c-0", which points at document 1. contentIdOf returns -1
    // both for an absent id and for a prefix of a present one ("c-").
    ASSERT_EQ(s.contentIds().size(), 3u);
    EXPECT_EQ(s.contentIds().id(0), "c-0");
    EXPECT_EQ(s.contentIds().doc(0), 1u);
    EXPECT_EQ(segtest::contentIdOf(s, "c-2"), 2);
    EXPECT_EQ(segtest::contentIdOf(s, "c-3"), -1);
    EXPECT_EQ(segtest::contentIdOf(s, "c-"), -1);
}

// A core file with the segment table open.
class SegmentTableTest : public ::testing::Test {
protected:
    // Each test starts with a freshly opened table on the same file name inside its own temporary
    // directory.
    void SetUp() override { reopen(); }
    void TearDown() override { close(); }

    // The table is dropped before the handle it was built on is closed, so no table work runs on a
    // closed connection. Calling close twice is harmless because db_ is reset to null.
    void close() {
        table_.reset();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    // Closing and opening the same file again stands in for a restart. open() is where the table
    // may tidy what it finds, as the test of rows without meta relies on.
    void reopen() {
        close();
        ASSERT_EQ(sqlite3_open(dir_.file("core.db").c_str(), &db_), SQLITE_OK);
        table_ = std::make_unique<SegmentTable>(db_);
        std::string error;
        ASSERT_TRUE(table_->open(error)) << error;
    }
    // Any SQL that does not return SQLITE_OK fails the test, with the statement shown.
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    // Writes a segment in its own transaction, as a batch does.
    void writeCommitted(int64_t id, const Segment& s) {
        std::string error;
        exec("BEGIN");
        ASSERT_TRUE(table_->write(id, SegmentCodec::write(s), error)) << error;
        exec("COMMIT");
    }
    // Counts the raw rows stored under a segment id, bypassing the table's own checks. It returns
    // -1 if the query yields no row.
    int64_t rowsOf(int64_t id) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM seg WHERE id=?1", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, id);
        const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
    // Lists the ids the table reports as committed. A failure is recorded but still returns what
    // was gathered.
    std::vector<int64_t> committed() {
        std::vector<int64_t> ids;
        std::string error;
        EXPECT_TRUE(table_->committed(ids, error)) << error;
        return ids;
    }

    // Gives every test its own directory, so one test's core file never affects another's.
    lmtest::TempDir dir_{"segtable"};
    sqlite3* db_ = nullptr;
    std::unique_ptr<SegmentTable> table_;
};

// Sealing packs a column's first values into the bits their spread needs; every value must read
// back as added, missing documents stay missing, and the encoded form must not change.
TEST(NumericColumnSeal, ValuesReadBackAsAddedAtEveryWidth) {
    // The cases span a single repeated value (a spread of zero), mixed signs, a seven-bit spread,
    // large millisecond values, the full 64-bit range and raw double bit patterns.
    constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    const struct {
        const char* name;
        NumericColumn::Type type;
        std::vector<int64_t> values;  // cycled over the documents
    } cases[] = {
        {"one value everywhere (no bits)", NumericColumn::Type::Long, {42}},
        {"negative to positive", NumericColumn::Type::Long, {-3, 0, 5, -1, 4}},
        {"seven bits, values across word ends", NumericColumn::Type::Long, {1000, 1127, 1001, 1126, 1063}},
        {"dates in milliseconds", NumericColumn::Type::Long, {1709276649000, 1710028799000, 1709280000123}},
        {"the whole range (64 bits)", NumericColumn::Type::Long, {kMin, kMax, 0, -1, kMin + 1}},
        {"decimals as bit patterns", NumericColumn::Type::Double,
         {std::bit_cast<int64_t>(0.5), std::bit_cast<int64_t>(-0.0), std::bit_cast<int64_t>(-1e300),
          std::bit_cast<int64_t>(1e-300)}},
    };
    // Three hundred documents are enough for packed values to cross many word boundaries.
    constexpr uint32_t kDocs = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NumericColumn col(c.type, kDocs);
        std::vector<std::vector<int64_t>> expected(kDocs);
        for (uint32_t d = 0; d < kDocs; ++d) {
            // Documents with d % 7 == 3 get no value. Those with d % 11 == 0 get the next case
            // value as a second one: document 0 gets values[0] and values[1]. Document 66 matches
            // both rules and stays empty, because the skip comes first.
            if (d % 7 == 3) continue;  // missing
            const int64_t v = c.values[d % c.values.size()];
            expected[d].push_back(v);
            if (d % 11 == 0) expected[d].push_back(c.values[(d + 1) % c.values.size()]);  // a second value
        }
        for (uint32_t d = 0; d < kDocs; ++d) {
            for (int64_t v : expected[d]) {
                // Decimals are passed as doubles rebuilt from the stored bit patterns, so -0.0 and
                // extreme exponents go in exactly.
                if (c.type == NumericColumn::Type::Long) col.addLong(d, v);
                else col.addDouble(d, std::bit_cast<double>(v));
            }
        }
        // The encoded bytes taken before and after seal() must be equal, so sealing changes only
        // the in-memory form.
        std::string before, after;
        col.encode(before);
        col.seal();
        col.encode(after);
        EXPECT_EQ(after, before);
        ByteReader in(after);
        NumericColumn decoded;
        std::string error;
        ASSERT_TRUE(NumericColumn::decode(in, kDocs, decoded, error)) << error;
        // Both the sealed original and the decoded copy must give every value back. Doubles are
        // compared as bit patterns, so -0.0 is not taken as equal to 0.0.
        for (const NumericColumn* read : {&col, &decoded}) {
            for (uint32_t d = 0; d < kDocs; ++d) {
                std::vector<int64_t> got;
                if (c.type == NumericColumn::Type::Long) got = read->longs(d);
                else
                    for (double v : read->doubles(d)) got.push_back(std::bit_cast<int64_t>(v));
                ASSERT_EQ(got, expected[d]) << "doc " << d;
                EXPECT_EQ(read->has(d), !expected[d].empty());
            }
        }
    }
}

// Term and postings offsets are kept in 32 bits with the steps of the high word beside them: a
// dictionary past 4 GiB must still read its offsets exactly, also after a jump over several steps.
TEST(MonotonicOffsets, ReadBackAcrossEveryStepOfTheHighWord) {
    // The values repeat (0, 0), cross 2^32 by one, jump two high-word steps (from k4G + 7 to 3 *
    // k4G + 1), and then jump from high word 3 to 256 at 2^40.
    constexpr uint64_t k4G = uint64_t{1} << 32;
    const std::vector<uint64_t> values = {0,       0,          5,      k4G - 1,          k4G,    k4G + 7,
                                          3 * k4G + 1, 3 * k4G + 1, 3 * k4G + 2, uint64_t{1} << 40, (uint64_t{1} << 40) + 9};
    MonotonicOffsets o;
    for (uint64_t v : values) o.push(v);
    ASSERT_EQ(o.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(o[i], values[i]) << "position " << i;
}

// A column that is sealed and added to again (nothing in the engine does it) keeps every value.
TEST(NumericColumnSeal, AddingAfterSealKeepsEarlierValues) {
    // Values are added, sealed, added again and sealed again; the first two must survive the
    // second seal.
    NumericColumn col(NumericColumn::Type::Long, 4);
    col.addLong(0, 10);
    col.addLong(1, 20);
    col.seal();
    col.addLong(2, -5);
    col.seal();
    EXPECT_EQ(col.longs(0), std::vector<int64_t>{10});
    EXPECT_EQ(col.longs(1), std::vector<int64_t>{20});
    EXPECT_EQ(col.longs(2), std::vector<int64_t>{-5});
    // Document 3 never got a value and must still read as missing.
    EXPECT_FALSE(col.has(3));
}

// The same checks later run on a copy that went through the codec and the table.
TEST(SegmentBuild, MixedBatchIndexesEveryFieldKind) {
    Segment s;
    ASSERT_TRUE(build(mixedBatch(), s));
    expectMixedBatch(s);
}

// A document without a contentid is refused, and the error must name the missing field.
TEST(SegmentBuild, DocumentRulesOfOneBatch) {
    SegmentBuilder b;
    std::string error;
    EXPECT_FALSE(b.add(doc({{"LogLine", "no key"}}), error));
    EXPECT_NE(error.find("contentid"), std::string::npos);

    // A contentid repeated in one batch: only the later copy remains, in the later copy's place.
    error.clear();
    ASSERT_TRUE(b.add(doc({{"contentid", "a"}, {"FileName", "old"}}), error));
    ASSERT_TRUE(b.add(doc({{"contentid", "b"}, {"FileName", "other"}}), error));
    ASSERT_TRUE(b.add(doc({{"contentid", "a"}, {"FileName", "new"}}), error));
    // Three adds with one repeated id leave two documents. "a" moves behind "b", so "b" is
    // document 0 and the new "a" is document 1.
    EXPECT_EQ(b.size(), 2u);
    Segment s;
    ASSERT_TRUE(b.build(s, error)) << error;
    ASSERT_EQ(s.documentCount(), 2u);
    EXPECT_EQ(segtest::contentIdOf(s, "a"), 1);
    EXPECT_EQ(segtest::contentIdOf(s, "b"), 0);
    // The replaced copy leaves nothing behind in the terms either.
    EXPECT_TRUE(postingsOf(s, "FileName", "old").empty());
    EXPECT_EQ(postingsOf(s, "FileName", "new"), std::vector<uint32_t>{1});
    IndexDocument loaded;
    ASSERT_TRUE(s.loadDocument(1, loaded, error)) << error;
    EXPECT_EQ(loaded.fields, (Fields{{"contentid", "a"}, {"FileName", "new"}}));
    // The builder is empty again: the next batch starts from nothing.
    EXPECT_EQ(b.size(), 0u);
}

// The segment is written under id 7 and loaded only after a reopen, so it has to come from the
// file and not from anything kept in memory.
TEST_F(SegmentTableTest, MixedBatchSurvivesCodecAndTable) {
    Segment built, loaded;
    ASSERT_TRUE(build(mixedBatch(), built));
    writeCommitted(7, built);
    reopen();
    std::string error;
    ASSERT_TRUE(table_->load(7, loaded, error)) << error;
    expectMixedBatch(loaded);
    // Beyond the shared checks, the stored blocks and every field's name and kind must match one
    // for one.
    EXPECT_EQ(loaded.stored().blocks(), built.stored().blocks());
    ASSERT_EQ(loaded.fields().size(), built.fields().size());
    for (size_t i = 0; i < built.fields().size(); ++i) {
        EXPECT_EQ(loaded.fields()[i].name, built.fields()[i].name);
        EXPECT_EQ(loaded.fields()[i].kind, built.fields()[i].kind);
    }
}

// Segments around the stored-block size, each read back through the table.
TEST_F(SegmentTableTest, SizesAroundStoredBlocks) {
    // The counts sit around 128 documents per stored block: 0 gives 0 blocks, 127 and 128 give 1,
    // 129 gives 2, and 300 gives 3, matching (n + 127) / 128.
    for (uint32_t n : {0u, 1u, 127u, 128u, 129u, 300u}) {
        SCOPED_TRACE("documents: " + std::to_string(n));
        std::vector<IndexDocument> docs;
        for (uint32_t i = 0; i < n; ++i) {
            docs.push_back(doc({{"contentid", "id-" + std::to_string(1000 + i)}, {"LogLine", "line " + std::to_string(i % 3)},
                                {"LineNumber", std::to_string(i)}}));
        }
        Segment built, loaded;
        ASSERT_TRUE(build(docs, built));
        // Id n + 1 gives each size its own id, starting at 1 for the empty segment.
        writeCommitted(n + 1, built);
        std::string error;
        ASSERT_TRUE(table_->load(n + 1, loaded, error)) << error;
        ASSERT_EQ(loaded.documentCount(), n);
        EXPECT_EQ(loaded.stored().blocks().size(), (n + 127) / 128);
        // Document i's LogLine is "line " followed by i % 3, so "line" is in every document and
        // the term "1" only in those with i % 3 == 1.
        std::vector<uint32_t> all(n), everyThird;
        for (uint32_t i = 0; i < n; ++i) {
            all[i] = i;
            if (i % 3 == 1) everyThird.push_back(i);
        }
        EXPECT_EQ(postingsOf(loaded, "LogLine", "line"), all);
        EXPECT_EQ(postingsOf(loaded, "LogLine", "1"), everyThird);
        for (uint32_t i = 0; i < n; ++i) {
            IndexDocument d;
            ASSERT_TRUE(loaded.loadDocument(i, d, error)) << error;
            ASSERT_EQ(d.fields, docs[i].fields) << "document " << i;
            ASSERT_EQ(segtest::contentIdOf(loaded, "id-" + std::to_string(1000 + i)), i);
            int64_t line = -1;
            // LineNumber holds i as text and must read back from its column as the integer i.
            ASSERT_TRUE(loaded.column("LineNumber")->firstLong(i, line));
            ASSERT_EQ(line, i);
        }
    }
}

// Shows that rows of an unfinished segment are invisible to committed() and load(), and are gone
// after a reopen.
TEST_F(SegmentTableTest, RowsWithoutMetaAreRemovedAtOpen) {
    Segment s;
    ASSERT_TRUE(build(mixedBatch(), s));
    writeCommitted(1, s);
    // A segment whose writing stopped before its meta row, as a crash between the transactions of
    // a long write would leave it.
    std::vector<SegmentBlob> blobs = SegmentCodec::write(s);
    // The last blob is dropped; the one left at the end must be a stored block.
    blobs.pop_back();
    ASSERT_EQ(blobs.back().kind, SegmentBlobKind::Stored);
    std::string error;
    EXPECT_FALSE(table_->write(2, blobs, error));  // no meta: refused, but its rows are written
    // The rows of segment 2 were written even though the write reported failure.
    ASSERT_GT(rowsOf(2), 0);
    EXPECT_EQ(committed(), std::vector<int64_t>{1});
    Segment none;
    EXPECT_FALSE(table_->load(2, none, error));

    // After the reopen the orphan rows are gone, while segment 1 still loads in full.
    reopen();
    EXPECT_EQ(rowsOf(2), 0);
    EXPECT_EQ(committed(), std::vector<int64_t>{1});
    Segment loaded;
    ASSERT_TRUE(table_->load(1, loaded, error)) << error;
    expectMixedBatch(loaded);
}

// An id can be written only once until it is removed. Removing an id that is already gone still
// succeeds, and after removal the id can be written again.
TEST_F(SegmentTableTest, WriteRemoveAndRewrite) {
    Segment s;
    ASSERT_TRUE(build(mixedBatch(), s));
    writeCommitted(3, s);
    std::string error;
    EXPECT_FALSE(table_->write(3, SegmentCodec::write(s), error));  // an id is written once
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(table_->remove(3, error)) << error;
    EXPECT_EQ(rowsOf(3), 0);
    EXPECT_TRUE(committed().empty());
    ASSERT_TRUE(table_->remove(3, error)) << error;
    writeCommitted(3, s);
    EXPECT_EQ(committed(), std::vector<int64_t>{3});
}

// Cutting one byte off the kind-3 row must make the load fail with an error that names segment 5.
TEST_F(SegmentTableTest, DamagedRowIsRefused) {
    Segment s, loaded;
    ASSERT_TRUE(build(mixedBatch(), s));
    writeCommitted(5, s);
    exec("UPDATE seg SET data = substr(data, 1, length(data) - 1) WHERE id = 5 AND kind = 3");
    std::string error;
    EXPECT_FALSE(table_->load(5, loaded, error));
    EXPECT_NE(error.find("segment 5"), std::string::npos) << error;
}

// ------------------------------------------------------------- damaged blobs, through the codec

std::string framedBy(uint32_t crc, std::string_view body) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out + std::string(body);
}

// The body is the version and the kind as varints and then the payload. The zlib CRC-32 of that
// body goes in front, so the frame passes its checksum and only the chosen values are wrong.
std::string withVersion(uint64_t version, uint64_t kind, std::string_view payload) {
    std::string body;
    putVarint(body, version);
    putVarint(body, kind);
    body += payload;
    return framedBy(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))),
                    body);
}

// A fresh encoding of the mixed batch, one blob per row; every damage case starts from its own
// copy.
std::vector<SegmentBlob> mixedBlobs() {
    Segment s;
    EXPECT_TRUE(build(mixedBatch(), s));
    return SegmentCodec::write(s);
}

// Returns the first blob of the kind asked for. If there is none, it records a failure and returns
// the first blob, so the list must not be empty.
SegmentBlob& blobOf(std::vector<SegmentBlob>& blobs, SegmentBlobKind kind) {
    for (auto& b : blobs) {
        if (b.kind == kind) return b;
    }
    ADD_FAILURE() << "no blob of kind " << static_cast<int>(kind);
    return blobs.front();
}

// A refusal must come with a non-empty error message.
void expectRefused(const std::vector<SegmentBlob>& blobs, const std::string& what) {
    Segment out;
    std::string error;
    EXPECT_FALSE(SegmentCodec::read(blobs, out, error)) << what;
    EXPECT_FALSE(error.empty()) << what;
}

// The undamaged blobs are read first, so any later refusal comes from the damage alone.
TEST(SegmentCodecDamage, EveryBlobFlippedOrTruncated) {
    const std::vector<SegmentBlob> good = mixedBlobs();
    {
        Segment s;
        std::string error;
        ASSERT_TRUE(SegmentCodec::read(good, s, error)) << error;
    }
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } damages[] = {
        {"first byte flipped", [](std::string& d) { d[0] = static_cast<char>(d[0] ^ 0x01); }},
        {"middle byte flipped", [](std::string& d) { d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x80); }},
        {"last byte flipped", [](std::string& d) { d.back() = static_cast<char>(d.back() ^ 0x10); }},
        {"last byte cut", [](std::string& d) { d.pop_back(); }},
        {"cut to the checksum", [](std::string& d) { d.resize(4); }},
        {"cut inside the checksum", [](std::string& d) { d.resize(2); }},
        {"emptied", [](std::string& d) { d.clear(); }},
        {"byte appended", [](std::string& d) { d.push_back('\0'); }},
    };
    // Each damage is applied to one blob at a time, for every blob of the segment, including every
    // chunk of chunked kinds.
    for (size_t i = 0; i < good.size(); ++i) {
        for (const auto& dmg : damages) {
            std::vector<SegmentBlob> blobs = good;
            dmg.damage(blobs[i].data);
            expectRefused(blobs, "blob " + std::to_string(i) + " (kind " + std::to_string(static_cast<int>(good[i].kind)) +
                                     "): " + dmg.name);
        }
    }
}

// Blobs whose checksums are right but whose contents break the format's rules.
TEST(SegmentCodecDamage, WellFramedButInconsistent) {
    // Builds a payload as a run of varints.
    auto payload = [](std::initializer_list<uint64_t> varints) {
        std::string p;
        for (uint64_t v : varints) putVarint(p, v);
        return p;
    };
    // Makes a change that replaces the data of the first blob of a kind with ready-made bytes.
    auto replace = [](SegmentBlobKind kind, std::string data) {
        return [kind, data](std::vector<SegmentBlob>& blobs) { blobOf(blobs, kind).data = data; };
    };
    const int terms = static_cast<int>(SegmentBlobKind::Terms);
    const int postings = static_cast<int>(SegmentBlobKind::Postings);
    const struct {
        const char* name;
        std::function<void(std::vector<SegmentBlob>&)> change;
        // When true, the read must succeed and the first document load must fail instead, because
        // stored blocks are only opened on demand.
        bool refusedAtLoad = false;  // a stored block is only opened when one of its documents is
    } cases[] = {
        {"unknown format version",
         replace(SegmentBlobKind::Columns, withVersion(kSegmentFormatVersion + 1, 3, payload({0})))},
        {"blob under another kind's row", replace(SegmentBlobKind::Columns, frameBlob(terms, payload({0})))},
        {"posting beyond the documents",
         [&](std::vector<SegmentBlob>& b) {
             // Both blobs are replaced with well-framed payloads, so each frame passes its own
             // check and only the rule named by the case is broken.
             blobOf(b, SegmentBlobKind::Terms).data = frameBlob(terms, payload({1, 0, 1, 1, 'x', 1, 1}));
             blobOf(b, SegmentBlobKind::Postings).data = frameBlob(postings, payload({3}));
         }},
        {"terms out of order",
         [&](std::vector<SegmentBlob>& b) {
             blobOf(b, SegmentBlobKind::Terms).data = frameBlob(terms, payload({1, 0, 2, 1, 'y', 1, 1, 1, 'x', 1, 1}));
             blobOf(b, SegmentBlobKind::Postings).data = frameBlob(postings, payload({0, 1}));
         }},
        {"postings left over",
         [&](std::vector<SegmentBlob>& b) {
             // The postings payload is unframed, given one extra zero byte and framed again, so
             // the checksum is right and one byte is left unread.
             std::string_view p;
             std::string e;
             ASSERT_TRUE(unframeBlob(blobOf(b, SegmentBlobKind::Postings).data, postings, p, e));
             blobOf(b, SegmentBlobKind::Postings).data = frameBlob(postings, std::string(p) + '\0');
         }},
        {"term longer than its blob", replace(SegmentBlobKind::Terms, frameBlob(terms, payload({1, 0, 1, 50, 'x', 1, 1})))},
        {"contentid longer than its blob",
         replace(SegmentBlobKind::ContentIds, frameBlob(4, payload({3, 100, 'a', 0, 0, 0, 0})))},
        {"term count larger than the blob", replace(SegmentBlobKind::Terms, frameBlob(terms, payload({1, 0, 1000000})))},
        {"column of an unknown field", replace(SegmentBlobKind::Columns, frameBlob(3, payload({1, 999, 0, 0, 0})))},
        {"fewer contentids than documents", replace(SegmentBlobKind::ContentIds, frameBlob(4, payload({0})))},
        {"document count beyond the stored blocks",
         replace(SegmentBlobKind::Meta, frameBlob(0, payload({1u << 30, 0, 1})))},
        {"stored block missing", [](std::vector<SegmentBlob>& b) { std::erase_if(b, [](const SegmentBlob& x) {
                                      // Every stored block is removed, not just the first.
                                      return x.kind == SegmentBlobKind::Stored; }); }},
        {"terms blob missing", [](std::vector<SegmentBlob>& b) { std::erase_if(b, [](const SegmentBlob& x) {
                                    return x.kind == SegmentBlobKind::Terms; }); }},
        {"stored block with a far chunk number",
         [](std::vector<SegmentBlob>& b) { blobOf(b, SegmentBlobKind::Stored).chunk = 1000; }},
        {"postings blob missing", [](std::vector<SegmentBlob>& b) { std::erase_if(b, [](const SegmentBlob& x) {
                                       return x.kind == SegmentBlobKind::Postings; }); }},
        {"postings chunk 0 missing", [](std::vector<SegmentBlob>& b) { blobOf(b, SegmentBlobKind::Postings).chunk = 1; }},
        {"postings chunk twice", [](std::vector<SegmentBlob>& b) { b.push_back(blobOf(b, SegmentBlobKind::Postings)); }},
        {"unknown blob kind", [](std::vector<SegmentBlob>& b) { b.push_back({static_cast<SegmentBlobKind>(9), 0, "x"}); }},
        {"stored block not zstd",
         replace(SegmentBlobKind::Stored, frameBlob(static_cast<uint64_t>(SegmentBlobKind::Stored), "not a frame")),
         true},
    };
    // Each case starts from freshly encoded blobs, so the cases cannot affect one another.
    for (const auto& c : cases) {
        std::vector<SegmentBlob> blobs = mixedBlobs();
        c.change(blobs);
        Segment out;
        std::string error;
        const bool read = SegmentCodec::read(blobs, out, error);
        // A case that should be refused at read time must fail SegmentCodec::read. The late case
        // must pass the read and then fail when document 0 is loaded.
        EXPECT_EQ(read, c.refusedAtLoad) << c.name << ": " << error;
        if (read) {
            IndexDocument d;
            EXPECT_FALSE(out.loadDocument(0, d, error)) << c.name;
        }
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace

// Thousands of distinct terms (the term table grows several times), bytes above 0x7F sorting
// after ASCII, and a word repeated in one value: every term once, in byte order, with each of its
// documents once.
TEST(SegmentBuilderTerms, ManyTermsKeepByteOrderAndDocuments) {
    // Each document has ten words of its own, 3000 in all, plus "same" twice and one word of
    // non-ASCII bytes, which makes 3002 distinct terms.
    std::vector<IndexDocument> docs;
    for (int i = 0; i < 300; ++i) {
        std::string words;
        for (int k = 0; k < 10; ++k) words += "w" + std::to_string(i * 10 + k) + " ";
        docs.push_back(doc({{"contentid", "c" + std::to_string(i)}, {"LogLine", words + "same same \xc3\xa9t\xc3\xa9"},
                            {"path_sf", "/p/" + std::to_string(i % 7)}}));
    }
    Segment s;
    ASSERT_TRUE(build(docs, s));
    const TermDictionary* text = s.terms("LogLine");
    ASSERT_NE(text, nullptr);
    // A word repeated within one value must still count as one term.
    ASSERT_EQ(text->size(), 3002u);
    // Terms must rise strictly; a repeated term or a misplaced one fails here.
    for (size_t i = 1; i < text->size(); ++i) ASSERT_LT(text->term(i - 1), text->term(i)) << i;
    // The word starting with byte 0xC3 sorts after every ASCII word, so it is last.
    EXPECT_EQ(text->term(text->size() - 1), "\xc3\xa9t\xc3\xa9");
    std::vector<uint32_t> all(300);
    for (uint32_t d = 0; d < 300; ++d) all[d] = d;
    EXPECT_EQ(postingsOf(s, "LogLine", "same"), all);
    // The word w2991 is 299 * 10 + 1, so only document 299 has it.
    EXPECT_EQ(postingsOf(s, "LogLine", "w2991"), std::vector<uint32_t>{299});
    // The path ends in i % 7, so "/p/3" is in documents 3, 10, 17 and so on up to 297.
    EXPECT_EQ(postingsOf(s, "path_sf", "/p/3"), (std::vector<uint32_t>{3, 10, 17, 24, 31, 38, 45, 52, 59, 66, 73, 80, 87,
                                                                     94, 101, 108, 115, 122, 129, 136, 143, 150, 157,
                                                                     164, 171, 178, 185, 192, 199, 206, 213, 220, 227,
                                                                     234, 241, 248, 255, 262, 269, 276, 283, 290, 297}));
}

namespace {

// Chunks served from memory, as the core's file would serve them.
class MemoryChunks : public ChunkSource {
public:
    // Each chunk is moved into a shared pointer to a const string once. readChunk then hands out
    // the same pointer each time and never copies the bytes.
    explicit MemoryChunks(std::vector<std::string> chunks) {
        for (std::string& c : chunks) chunks_.push_back(std::make_shared<const std::string>(std::move(c)));
    }
    // A chunk number past the end fails with "no chunk N". The tests of released streams expect
    // that text when a chunk is dropped.
    bool readChunk(size_t chunk, std::shared_ptr<const std::string>& bytes, std::string& error) const override {
        if (chunk >= chunks_.size()) {
            error = "no chunk " + std::to_string(chunk);
            return false;
        }
        bytes = chunks_[chunk];
        return true;
    }

private:
    std::vector<std::shared_ptr<const std::string>> chunks_;
};

// A batch whose terms and postings take several chunks: every document has twenty words of its
// own.
Segment manyTerms() {
    // Four thousand documents with twenty words of their own make 80,000 distinct terms and one
    // shared "same", enough for the streams to take several chunks.
    std::vector<IndexDocument> docs;
    for (int i = 0; i < 4000; ++i) {
        std::string words = "same ";
        for (int k = 0; k < 20; ++k) words += "w" + std::to_string(i * 20 + k) + " ";
        docs.push_back(doc({{"contentid", "c" + std::to_string(i)}, {"LogLine", words},
                            {"path_sf", "/p/" + std::to_string(i % 7)}}));
    }
    Segment s;
    // The build result is not checked here; the callers' later asserts on chunk counts would fail
    // if it were empty.
    build(std::move(docs), s);
    return s;
}

// Unframes every blob of a kind and places its payload at its chunk number, growing the list as
// needed. A chunk number that never appears is left as an empty string.
std::vector<std::string> payloadsOf(const std::vector<SegmentBlob>& blobs, SegmentBlobKind kind) {
    std::vector<std::string> out;
    for (const SegmentBlob& b : blobs) {
        if (b.kind != kind) continue;
        std::string_view p;
        std::string error;
        EXPECT_TRUE(unframeBlob(b.data, static_cast<uint64_t>(b.kind), p, error)) << error;
        out.resize(std::max(out.size(), static_cast<size_t>(b.chunk) + 1));
        out[static_cast<size_t>(b.chunk)] = std::string(p);
    }
    return out;
}

// The blobs with the stream of `kind` cut as `chunks` says instead.
std::vector<SegmentBlob> withChunks(std::vector<SegmentBlob> blobs, SegmentBlobKind kind,
                                    const std::vector<std::string>& chunks) {
    // All old blobs of the kind are removed first, so no chunk of the earlier cut remains. The new
    // chunks are numbered from 0 in order and framed with the kind.
    std::erase_if(blobs, [kind](const SegmentBlob& b) { return b.kind == kind; });
    for (size_t i = 0; i < chunks.size(); ++i)
        blobs.push_back({kind, static_cast<int64_t>(i), frameBlob(static_cast<uint64_t>(kind), chunks[i])});
    return blobs;
}

std::string joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const std::string& c : chunks) all += c;
    return all;
}

// Cuts a stream into pieces of n bytes; the last piece may be shorter, and an empty stream gives
// no pieces.
std::vector<std::string> cutEvery(const std::string& stream, size_t n) {
    std::vector<std::string> out;
    for (size_t at = 0; at < stream.size(); at += n) out.push_back(stream.substr(at, n));
    return out;
}

// Every term of `got` (whatever it reads it from) is that of `want`: text, frequency, postings,
// and the place a search for it finds.
void expectSameTerms(const Segment& got, const Segment& want) {
    // Walks every field of `want` and compares it term by term with the dictionary `got` has for
    // the same field name.
    for (const auto& [field, dict] : want.dictionaries()) {
        const TermDictionary* other = got.terms(want.fields()[field].name);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(other->size(), dict.size());
        TermDictionary::Reader r(*other);
        std::vector<uint32_t> a, b;
        std::string error;
        for (size_t i = 0; i < dict.size(); ++i) {
            ASSERT_TRUE(r.seek(i, error)) << i << ": " << error;
            ASSERT_EQ(r.term(), dict.term(i));
            ASSERT_EQ(r.frequency(), dict.documentFrequency(i));
            ASSERT_TRUE(r.postings(a, error)) << dict.term(i) << ": " << error;
            ASSERT_TRUE(dict.postings(i, b, error)) << error;
            ASSERT_EQ(a, b) << dict.term(i);
            // Since every term is distinct, a lower bound that excludes the term itself must land
            // at i, and one that includes it at i + 1.
            size_t at = 0, after = 0;
            ASSERT_TRUE(other->lowerBound(dict.term(i), false, at, error) &&
                        other->lowerBound(dict.term(i), true, after, error))
                << error;
            ASSERT_EQ(at, i) << dict.term(i);
            ASSERT_EQ(after, i + 1) << dict.term(i);
        }
        size_t end = 0;
        std::string error2;
        // No term of these segments reaches byte 0xFF, so the search lands past the last term, and
        // the empty string lands at 0.
        ASSERT_TRUE(other->lowerBound("\xff", false, end, error2)) << error2;
        EXPECT_EQ(end, dict.size());
        ASSERT_TRUE(other->lowerBound("", false, end, error2)) << error2;
        EXPECT_EQ(end, 0u);
    }
}

// Every contentid of `got` is that of `want`, and is found where `want` has it.
void expectSameIds(const Segment& got, const Segment& want) {
    // The reader and the lookups use the list of `got`. The expected ids and document numbers come
    // from `want`.
    const ContentIdList& a = got.contentIds();
    const ContentIdList& b = want.contentIds();
    ASSERT_EQ(a.size(), b.size());
    ContentIdList::Reader r(a);
    std::string error;
    for (size_t i = 0; i < b.size(); ++i) {
        ASSERT_TRUE(r.seek(i, error)) << i << ": " << error;
        ASSERT_EQ(r.id(), b.id(i));
        ASSERT_EQ(r.doc(), b.doc(i));
        size_t at = 0, after = 0;
        int64_t doc = -1;
        ASSERT_TRUE(a.lowerBound(b.id(i), false, at, error) && a.lowerBound(b.id(i), true, after, error) &&
                    got.findContentId(b.id(i), doc, error))
            << error;
        ASSERT_EQ(at, i);
        ASSERT_EQ(after, i + 1);
        ASSERT_EQ(doc, b.doc(i));
        // An id with one extra byte is not present. The lookup must still succeed and report -1
        // rather than fail.
        ASSERT_TRUE(got.findContentId(std::string(b.id(i)) + "x", doc, error)) << error;
        ASSERT_EQ(doc, -1);
    }
}

}  // namespace

// The terms and postings streams are written in chunks cut between blocks of terms and between
// terms, and read back, held or released to a source, whatever the cuts: as written, as one chunk
// (files written before the cuts), and cut every 1000 bytes through the middle of terms.
TEST(SegmentCodecTerms, ChunkedStreamsReadBackWhateverTheCuts) {
    // The stream sizes checked below depend on this batch being large enough for at least three
    // chunks per stream.
    const Segment built = manyTerms();
    const std::vector<SegmentBlob> blobs = SegmentCodec::write(built);
    const auto terms = payloadsOf(blobs, SegmentBlobKind::Terms);
    const auto postings = payloadsOf(blobs, SegmentBlobKind::Postings);
    const auto ids = payloadsOf(blobs, SegmentBlobKind::ContentIds);
    ASSERT_GE(terms.size(), 3u);
    ASSERT_GE(postings.size(), 3u);
    ASSERT_GE(ids.size(), 3u);
    for (const auto* chunks : {&terms, &postings, &ids}) {
        const uint64_t least = chunks == &ids ? Segment::kContentIdChunkBytes : Segment::kChunkBytes;
        // Every chunk but the last must reach the chunk size for its stream, with contentids using
        // their own size.
        for (size_t i = 0; i + 1 < chunks->size(); ++i) EXPECT_GE((*chunks)[i].size(), least) << i;
    }
    const struct {
        const char* name;
        std::vector<std::string> terms, postings, ids;
    } layouts[] = {{"as written", terms, postings, ids},
                   {"one chunk", {joined(terms)}, {joined(postings)}, {joined(ids)}},
                   {"every 1000 bytes", cutEvery(joined(terms), 1000), cutEvery(joined(postings), 1000),
                    cutEvery(joined(ids), 1000)}};
    // Each layout replaces all three streams at once; the other blobs stay as written.
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Segment read;
        std::string error;
        const auto cut = withChunks(withChunks(withChunks(blobs, SegmentBlobKind::Terms, layout.terms),
                                               SegmentBlobKind::Postings, layout.postings),
                                    SegmentBlobKind::ContentIds, layout.ids);
        ASSERT_TRUE(SegmentCodec::read(cut, read, error)) << error;
        // The reader keeps one end position per chunk it was given, whatever the layout.
        ASSERT_EQ(read.termChunkEnds().size(), layout.terms.size());
        ASSERT_EQ(read.postingChunkEnds().size(), layout.postings.size());
        ASSERT_EQ(read.contentIdChunkEnds().size(), layout.ids.size());
        expectSameTerms(read, built);
        expectSameIds(read, built);
        // After the release, terms and postings are read through the chunk sources. The sources
        // must be cut the same way as the blobs that were read.
        read.releaseTerms(std::make_shared<MemoryChunks>(layout.terms), std::make_shared<MemoryChunks>(layout.postings));
        read.releaseContentIds(std::make_shared<MemoryChunks>(layout.ids));
        // Released postings keep no bytes in memory, and the dictionaries and id lists keep under
        // a twentieth of what the built segment holds.
        EXPECT_EQ(read.memory().postings, 0u);
        EXPECT_LT(read.memory().terms * 20, built.memory().terms) << "a released dictionary keeps one term in 32";
        EXPECT_LT(read.memory().contentIds * 20, built.memory().contentIds) << "a released list keeps one id in 32";
        // The same lookups run again, now served through the released sources.
        expectSameTerms(read, built);
        expectSameIds(read, built);
    }
}

// Released terms or postings that cannot be read back, or come back other than written, are an
// error with a reason, never a wrong answer.
TEST(SegmentCodecTerms, ReleasedTermsThatChangedAreAnError) {
    // Each case reads the segment from the unaltered blobs and only then releases it to altered
    // chunks, so any failure comes from the chunk source.
    const Segment built = manyTerms();
    const std::vector<SegmentBlob> blobs = SegmentCodec::write(built);
    const auto terms = payloadsOf(blobs, SegmentBlobKind::Terms);
    const auto postings = payloadsOf(blobs, SegmentBlobKind::Postings);
    // Chunk 1 is overwritten with 0xFF bytes and keeps its length.
    const auto garble = [](std::vector<std::string> chunks) {
        chunks[1].assign(chunks[1].size(), '\xff');
        return chunks;
    };
    const auto shorten = [](std::vector<std::string> chunks) {
        chunks[1].pop_back();
        return chunks;
    };
    const auto dropLast = [](std::vector<std::string> chunks) {
        chunks.pop_back();
        return chunks;
    };
    // Replacing 'w' with 'v' keeps each chunk's length but changes the terms in it.
    const auto swapWords = [](std::vector<std::string> chunks) {  // same length, other terms
        std::replace(chunks[1].begin(), chunks[1].end(), 'w', 'v');
        return chunks;
    };
    const struct {
        const char* name;
        std::vector<std::string> terms, postings;
        const char* reason;
    } cases[] = {
        {"postings garbled", terms, garble(postings), "damaged"},
        {"postings shortened", terms, shorten(postings), "length"},
        {"postings missing", terms, dropLast(postings), "no chunk"},
        {"terms garbled", garble(terms), postings, "not the one written"},
        {"terms changed", swapWords(terms), postings, "not the one written"},
        {"terms missing", dropLast(terms), postings, "no chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Segment read;
        std::string error;
        // Each case starts from a fresh read, so no term already loaded from an earlier case is
        // reused.
        ASSERT_TRUE(SegmentCodec::read(blobs, read, error)) << error;
        read.releaseTerms(std::make_shared<MemoryChunks>(c.terms), std::make_shared<MemoryChunks>(c.postings));
        size_t failed = 0;
        for (const auto& [field, dict] : read.dictionaries()) {
            TermDictionary::Reader r(dict);
            std::vector<uint32_t> got, want;
            for (size_t i = 0; i < dict.size(); ++i) {
                error.clear();
                // A term that reads back must match the built segment in text and postings. One
                // that fails must give an error with the expected reason.
                if (r.seek(i, error) && r.postings(got, error)) {
                    const TermDictionary& original = built.dictionaries().at(field);
                    ASSERT_EQ(r.term(), original.term(i));
                    ASSERT_TRUE(original.postings(i, want, error));
                    ASSERT_EQ(got, want) << original.term(i);
                    continue;
                }
                ++failed;
                EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            }
        }
        // At least one term must fail, so the damaged chunk was actually read.
        EXPECT_GT(failed, 0u);
    }
}

// Released contentids that cannot be read back, or come back other than written, are an error
// with a reason, never a wrong answer.
TEST(SegmentCodecTerms, ReleasedContentIdsThatChangedAreAnError) {
    const Segment built = manyTerms();
    const std::vector<SegmentBlob> blobs = SegmentCodec::write(built);
    // All contentid chunks are joined into one stream, and the segment is read with that single
    // chunk, so the released cases can be whole altered copies of it.
    const std::string ids = joined(payloadsOf(blobs, SegmentBlobKind::ContentIds));
    std::string garbled = ids, renamed = ids;
    // The second half of the stream is overwritten with 0xFF bytes, keeping its length.
    std::fill(garbled.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2), garbled.end(), '\xff');
    // Every 'c' becomes 'd'. The ids in this batch start with 'c', so the length stays the same
    // while the ids change.
    std::replace(renamed.begin(), renamed.end(), 'c', 'd');  // same length, other ids
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        const char* reason;
    } cases[] = {{"garbled", {garbled}, "not the one written"},
                 {"renamed", {renamed}, "not the one written"},
                 {"shortened", {ids.substr(0, ids.size() - 1)}, "length"},
                 {"missing", {}, "no chunk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Segment read;
        std::string error;
        // The read uses the one-chunk layout of the unaltered stream, and only the released source
        // differs per case.
        ASSERT_TRUE(SegmentCodec::read(withChunks(blobs, SegmentBlobKind::ContentIds, {ids}), read, error)) << error;
        read.releaseContentIds(std::make_shared<MemoryChunks>(c.chunks));
        const ContentIdList& list = read.contentIds();
        ContentIdList::Reader r(list);
        size_t failed = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            error.clear();
            int64_t doc = -1;
            const std::string id(built.contentIds().id(i));
            // An id that is found must sit at the same place and point at the same document as in
            // the built list. A failure must give an error with the expected reason.
            if (r.seek(i, error) && read.findContentId(id, doc, error)) {
                ASSERT_EQ(r.id(), id);
                ASSERT_EQ(doc, built.contentIds().doc(i));
                continue;
            }
            ++failed;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        // At least one id must fail, so the altered chunk was actually consulted.
        EXPECT_GT(failed, 0u);
    }
}
