// A large batch stores its documents on a second thread while its terms are collected: the
// segment must hold every document as sent, each findable by its terms and its contentid, with a
// repeated contentid keeping only the later copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SegmentTestSupport.h"

using namespace lmindexd;
using namespace lmindexd::seg;

TEST(SegmentBuilderConcurrency, ALargeBatchStoresEveryDocumentAsSent) {
    constexpr int kDocs = 3000;  // above the size that stores on a second thread
    std::vector<IndexDocument> docs;
    for (int i = 0; i < kDocs; ++i)
        docs.push_back(segtest::doc({{"contentid", "id" + std::to_string(i % (kDocs - 10))},
                                     {"LogLine", "word" + std::to_string(i % 17) + " line " + std::to_string(i)},
                                     {"status_if", std::to_string(200 + i % 4)}}));
    Segment s;
    ASSERT_TRUE(segtest::build(docs, s));
    ASSERT_EQ(s.documentCount(), static_cast<uint32_t>(kDocs - 10)) << "ten ids come twice";
    for (int i : {0, 5, 1499, kDocs - 11, kDocs - 1}) {
        const std::string id = "id" + std::to_string(i % (kDocs - 10));
        const int64_t local = segtest::contentIdOf(s, id);
        ASSERT_GE(local, 0) << id;
        IndexDocument back;
        std::string error;
        ASSERT_TRUE(s.loadDocument(static_cast<uint32_t>(local), back, error)) << error;
        // The later copy of a repeated id is the one kept.
        const int sent = i % (kDocs - 10) < 10 ? i % (kDocs - 10) + kDocs - 10 : i;
        EXPECT_EQ(back.fields, segtest::doc({{"contentid", id},
                                             {"LogLine", "word" + std::to_string(sent % 17) + " line " + std::to_string(sent)},
                                             {"status_if", std::to_string(200 + sent % 4)}}).fields);
        const std::vector<uint32_t> withLine = segtest::postingsOf(s, "LogLine", std::to_string(sent));
        EXPECT_EQ(withLine, std::vector<uint32_t>{static_cast<uint32_t>(local)});
    }
}
