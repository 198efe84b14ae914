/*
 * Tests LMCIHelper's batching and sending of documents to the engine against a FakeEngineHost,
 * which records each request and answers with a chosen code and reply text. Documents are added
 * one at a time with addToDocList, grouped into per-day buckets and sent with sendDatatoCI. The
 * reply decides whether the positions recorded in an OffsetBook advance or roll back. Other tests
 * cover the size and file-count flush rules, ageing and proxy compression of buckets, failover
 * between nodes, judging reply text, and the zlib and base64 helpers used for compressed buckets.
 * The BatchTest fixture gives each test a helper already pointed at a started host.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "indexing/CNZLib.h"
#include "indexing/LMCIHelper.h"
#include "indexing/LMSendTestSupport.h"
#include "platform/log/EvLMDebug.h"

using namespace LogMonitoring;
using lmtest::FakeEngineHost;

namespace {

constexpr uint64_t kDay = 86400;

// Truncates the current epoch seconds to a whole day. For example, 200000 / 86400 = 2, and 2 *
// 86400 = 172800.
uint64_t todayKey() { return static_cast<uint64_t>(time(nullptr)) / kDay * kDay; }

// Exactly n bytes long: the five-byte opening tag is padded with 'x' to n-6 bytes, then the
// six-byte closing tag is appended.
std::string docOfSize(size_t n) {
    std::string d = "<doc>";
    d.resize(n - 6, 'x');
    return d + "</doc>";
}

class BatchTest : public ::testing::Test {
protected:
    // Order matters here: the registry is set up on dir_, then the host is started, and only then
    // is h_ pointed at the host's mangled name.
    void SetUp() override {
        lmtest::useSendRegistry(dir_);
        ASSERT_TRUE(host_.start());
        lmtest::pointAt(h_, host_.mangledName());
    }

    // Declared first, so the directory exists before host_ and h_ are built and is destroyed after
    // them.
    lmtest::TempDir dir_{"lmbatch"};
    // By default the host answers with code 1 and status 0, which the helper treats as accepted.
    FakeEngineHost host_{lmtest::kSendSecret, FakeEngineHost::replyWith(1, "<int name=\"status\">0</int>")};
    LMCIHelper h_;
};

TEST_F(BatchTest, SizeRulesDropOversizeDocumentsAndFlushFullBatches) {
    EvLogCapture capture;
    h_.forceListMode = true;
    // A document exactly at the limit is kept: docCount goes to 1.
    h_.currentDoc = docOfSize(kLMMaxBatchBytes);
    EXPECT_EQ(0, h_.addToDocList());
    EXPECT_EQ(1, h_.docCount) << "a document of the limit is kept";
    // One byte over the limit is skipped. The log names its length and docCount stays at 1.
    h_.currentDoc = docOfSize(kLMMaxBatchBytes + 1);
    EXPECT_EQ(0, h_.addToDocList());
    EXPECT_EQ(1, h_.docCount);
    EXPECT_TRUE(capture.contains("LMCIHelper::addToDocList", 0,
                                 "doc length 14679041 is larger than expected size, skipping"));
    // Nothing has been sent yet; the kept document still waits in the list.
    EXPECT_TRUE(host_.received().empty());

    // The next document would pass the limit: the batch goes first, the document starts the next.
    h_.currentDoc = "<doc>next</doc>";
    EXPECT_EQ(0, h_.addToDocList());
    ASSERT_EQ(1u, host_.received().size());
    // In list mode the flushed batch travels as an LMAddDocumentsToCIReq, not as a bucket request.
    EXPECT_EQ(LMAddDocumentsToCIReq::tagID(), host_.received()[0].tag);
    // After the flush the list holds only the new document.
    EXPECT_EQ("<doc>next</doc>", h_.docList);
    EXPECT_EQ(1, h_.docCount);
}

TEST_F(BatchTest, TwoHundredAndOneFilesFlushASmallBatchOutsideGlobalMonitoring) {
    // Each mode gets its own host and helper so that received counts do not mix.
    for (bool global : {false, true}) {
        SCOPED_TRACE(global ? "global monitoring" : "direct");
        FakeEngineHost host(lmtest::kSendSecret, FakeEngineHost::replyWith(1, ""));
        ASSERT_TRUE(host.start());
        LMCIHelper h;
        lmtest::pointAt(h, host.mangledName());
        h.forceListMode = true;
        // A non-zero cloudPolicyId is what marks global monitoring here.
        h.cloudPolicyId = global ? 17 : 0;
        // Ids 1 to 201 give the helper 201 batch files.
        for (int32_t id = 1; id <= 201; ++id) h.batchFileIds.push_back(id);
        h.currentDoc = "<doc>a</doc>";
        h.addToDocList();
        h.addToDocList();
        // After two adds, direct mode has sent exactly one small batch, while global mode has sent
        // none.
        EXPECT_EQ(global ? 0u : 1u, host.received().size());
    }
}

TEST_F(BatchTest, AnEmptyBatchIsSentOnlyWhenForced) {
    EvLogCapture capture;
    // An empty, unforced send returns 0 and only logs; the host never sees a session.
    EXPECT_EQ(0, h_.sendDatatoCI(false, false));
    EXPECT_TRUE(capture.contains("LMCIHelper::sendDatatoCI", 3, "Doc list is empty."));
    EXPECT_EQ(0, host_.sessionsAccepted()) << "nothing is contacted";

    // Forcing sends a request even with nothing in it: zero buckets, but the request-level fields
    // are still filled.
    EXPECT_EQ(0, h_.sendDatatoCI(false, true));
    ASSERT_EQ(1u, host_.received().size());
    LMAddDocumentBucketsToCIReq req;
    ASSERT_EQ(0, req.unserialize(host_.received()[0].xml));
    EXPECT_EQ(0u, req.buckets_size());
    EXPECT_EQ(9, req.monitoringPolicyId());
    EXPECT_EQ(1, req.timeFactor());
}

TEST_F(BatchTest, RecordsOfTwoDaysTravelAsTwoBucketsWithTheirCounts) {
    // The ageing interval is counted in days, so a day-old bucket stays well inside it and is
    // still indexed.
    h_.setdataAgeingTimerInterval(30);
    h_.setFactor(3);
    h_.setSubClientId(12);
    h_.setDumpLocation("/dump");
    h_.patternHeaderDocs = "<doc>header</doc>";
    const uint64_t today = todayKey(), yesterday = today - kDay;
    // Records arrive as today, yesterday, today; they are grouped by day key whatever their
    // arrival order.
    for (uint64_t key : {today, yesterday, today}) {
        h_.currentDayKey = key;
        h_.currentDoc = "<doc>" + std::to_string(key) + "</doc>";
        h_.addToDocList();
    }
    // With true as the first argument the request carries commitFlag 1.
    EXPECT_EQ(0, h_.sendDatatoCI(true, false));
    ASSERT_EQ(1u, host_.received().size());
    LMAddDocumentBucketsToCIReq req;
    ASSERT_EQ(0, req.unserialize(host_.received()[0].xml));
    ASSERT_EQ(2u, req.buckets_size());
    // Buckets are sorted by ascending day key, so yesterday comes first.
    EXPECT_EQ(static_cast<int64_t>(yesterday), req.buckets(0).bucketTime()) << "ascending day keys";
    EXPECT_EQ(1, req.buckets(0).documentCount());
    EXPECT_EQ(2, req.buckets(1).documentCount());
    // Today's bucket is the header documents followed by that day's records in arrival order.
    EXPECT_EQ("<doc>header</doc><doc>" + std::to_string(today) + "</doc><doc>" + std::to_string(today) + "</doc>",
              req.buckets(1).documents())
        << "each day starts with the pattern header documents";
    EXPECT_EQ(1, req.buckets(0).indexFlag());
    EXPECT_FALSE(req.buckets(0).has_compressed());
    EXPECT_EQ(1, req.commitFlag());
    EXPECT_EQ(3, req.timeFactor());
    EXPECT_EQ(12, req.subClientId());
    EXPECT_EQ("/dump", req.dumpLocation());
}

TEST_F(BatchTest, AgedDaysAreOnlyDumpedExceptThroughTheProxyWhichCompresses) {
    const std::string docs = "<doc><field name = \"a\">old</field></doc>";
    for (bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy route" : "direct route");
        // A fresh helper per route, never pointed at a host: populateDocumentBucketReq only builds
        // the request, it does not send it.
        LMCIHelper h;
        h.setdataAgeingTimerInterval(7);
        // A non-zero proxyClientId selects the proxy route.
        h.proxyClientId = proxy ? 3 : 0;
        // docMap is keyed by the start of a day; each entry holds the documents and their count.
        h.docMap[todayKey() - 10 * kDay] = {docs, 1};
        h.docMap[todayKey()] = {docs, 1};
        LMAddDocumentBucketsToCIReq req;
        bool commit = false;
        std::string url = "http://x/solr";
        h.populateDocumentBucketReq(req, commit, url);
        ASSERT_EQ(2u, req.buckets_size());
        // A bucket past the ageing limit is only dumped (indexFlag 0) on the direct route, but is
        // still indexed through the proxy.
        EXPECT_EQ(proxy ? 1 : 0, req.buckets(0).indexFlag()) << "ten days old with ageing after seven";
        EXPECT_EQ(1, req.buckets(1).indexFlag());
        if (!proxy) {
            EXPECT_EQ(docs, req.buckets(0).documents());
            continue;
        }
        // Through the proxy the documents are zlib-compressed and then base64-encoded; undoing
        // both must give back the original text.
        EXPECT_EQ(1, req.buckets(0).compressed());
        std::string compressed, plain;
        ASSERT_TRUE(BucketBase64::decode(req.buckets(0).documents(), compressed));
        ASSERT_EQ(0, CNZLib::uncompress(compressed, plain));
        EXPECT_EQ(docs, plain);
    }
}

TEST_F(BatchTest, ReplyDecidesWhetherOffsetsAdvanceOrRollBack) {
    struct Case {
        const char* name;
        int64_t code;
        std::string response;
        int result;
        int32_t lastErrorCode;
        const char* errorTextStart;
        bool advanced;
    };
    // code is the host's reply code (-1 for a refusal), and response is the reply text the helper
    // judges.
    const Case cases[] = {
        {"accepted", 1, "<response><int name=\"status\">0</int></response>", 0, 0, "", true},
        {"engine error", 1, "<int name=\"status\">400</int><str name=\"msg\">Error in field</str>", -1, 0,
         "solr handler responded with error response", false},
        {"exception", 1, "java.lang.NullPointerException", -1, 0, "solr handler responded with error response", false},
        {"host refused", -1, "Failed to index", -1, 0, "Failed to index data, webUrl:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory and offset book, so the file and its positions start
        // fresh.
        lmtest::TempDir dir("lmbatchdb");
        lmtest::OffsetBook book(dir);
        // The file is registered at position 500, which a confirmed batch must record.
        int file = book.addFile("/l/" + std::string(c.name), 500);
        // The fixture's host is reused; only its reply changes per case.
        host_.setHandler(FakeEngineHost::replyWith(c.code, c.response));
        LMCIHelper h;
        lmtest::pointAt(h, host_.mangledName());
        h.setDBInterface(book.db());
        h.batchFileIds = {file};
        h.currentDoc = "<doc>x</doc>";
        h.addToDocList();
        EXPECT_EQ(c.result, h.sendDatatoCI(true, false));
        EXPECT_EQ(c.lastErrorCode, h.lastErrorCode);
        // rfind with position 0 is a starts-with test: it returns 0 only when lastErrorText begins
        // with the prefix, and an empty prefix always matches.
        EXPECT_EQ(0u, h.lastErrorText.rfind(c.errorTextStart, 0)) << h.lastErrorText;
        // Accepted: both the last good and the pending position move to 500. Refused: both fall
        // back to 0.
        EXPECT_EQ(c.advanced ? 500 : 0, book.lastKnownGood(file));
        EXPECT_EQ(c.advanced ? 500 : 0, book.pending(file)) << "a refused batch is read again from the last good point";
        // The batch's file list is cleared whatever the outcome.
        EXPECT_TRUE(h.batchFileIds.empty());
        if (!c.advanced) {
            EXPECT_EQ("<doc>x</doc>", h.docMap.begin()->second.docs) << "kept for the retry";
        }
    }
}

TEST_F(BatchTest, AnUnreachableHostEndsWithTheAttachCodeReplacedByTheReplyStatus) {
    lmtest::TempDir dir("lmbatchdb");
    lmtest::OffsetBook book(dir);
    int file = book.addFile("/l/a.log", 300);
    // A free loopback port with nothing listening, so the attach fails.
    lmtest::pointAt(h_, CKqNetwork::MangleHostName("127.0.0.1", lmtest::freeLoopbackPort()));
    h_.setDBInterface(book.db());
    h_.batchFileIds = {file};
    h_.currentDoc = "<doc>x</doc>";
    h_.addToDocList();
    EXPECT_EQ(-1, h_.sendDatatoCI(false, false));
    // With no reply at all, the status read from it is 0.
    EXPECT_EQ(0, h_.lastErrorCode) << "the empty reply holds no status";
    EXPECT_EQ(0u, h_.lastErrorText.rfind("Failed to index data, webUrl:", 0));
    // The batch is not confirmed, so the file is read again from its last good point.
    EXPECT_EQ(0, book.pending(file));
    EXPECT_EQ(1, h_.docCount) << "the batch stays for the session to decide";

    // A helper never pointed anywhere fails a forced send with kLMEmptyUrlOrData rather than a
    // network error.
    LMCIHelper empty;
    EXPECT_EQ(-1, empty.sendDatatoCI(false, true));
    EXPECT_EQ(kLMEmptyUrlOrData, empty.lastErrorCode);
}

// A batch the proxy never answered for is as lost as one the engine refused: a later batch of
// the same file must not confirm the records it carried.
TEST_F(BatchTest, AProxyThatCannotBeReachedRollsTheBatchBack) {
    lmtest::TempDir dir("lmbatchdb");
    lmtest::OffsetBook book(dir);
    int file = book.addFile("/l/proxy.log", 700);
    h_.proxyClientId = 77; // no such client: there is no host to attach to
    h_.setDBInterface(book.db());
    h_.batchFileIds = {file};
    h_.currentDoc = "<doc>p</doc>";
    h_.addToDocList();
    // Fails with -1 without any host having been contacted.
    EXPECT_EQ(-1, h_.sendDatatoCI(false, false));
    EXPECT_EQ(0, book.pending(file)) << "read again from the last good point";
    // The unsent batch is counted once as lost.
    EXPECT_EQ(1u, h_.batchesLost());
    EXPECT_TRUE(host_.received().empty());
}

TEST_F(BatchTest, FailoverGoesToTheNextAvailableNodeAndOtherwiseRetriesTheCurrentOne) {
    // A loopback port nobody listens on stands for a dead node.
    const std::string dead = CKqNetwork::MangleHostName("127.0.0.1", lmtest::freeLoopbackPort());
    auto node = [](int64_t id, const std::string& network, int64_t available) {
        cloudClientInfoV2 n;
        n.set_clientId(id);
        n.set_hostName("node" + std::to_string(id));
        n.set_basePort("8983");
        n.set_networkHostName(network);
        n.set_availability(available);
        return n;
    };
    // The dead node comes first and the live one second, so failover has to move on to index 1.
    h_.nodeList = {node(1, dead, 1), node(2, host_.mangledName(), 1)};
    // The helper starts on the dead node, so the first attempt fails.
    h_.engineHostName = dead;
    EXPECT_EQ(0, h_.sendDatatoCI(false, true));
    EXPECT_EQ("http://node2:8983/solr/", h_.engineUrl);
    EXPECT_EQ(1, h_.currentNodeIndex);
    // The node that failed is marked unavailable.
    EXPECT_EQ(0, h_.nodeList.front().availability());
    EXPECT_EQ(1u, host_.received().size());

    // A node that answers with a failure over a good session: the retry must reach the other
    // node, not travel down the session still attached to the first.
    FakeEngineHost failing(lmtest::kSendSecret, FakeEngineHost::replyWith(-1, "Failed to index"));
    ASSERT_TRUE(failing.start());
    LMCIHelper answered;
    lmtest::pointAt(answered, failing.mangledName());
    answered.nodeList = {node(1, failing.mangledName(), 1), node(2, host_.mangledName(), 1)};
    answered.currentDoc = "<doc>y</doc>";
    answered.addToDocList();
    // Succeeds in the end through the second node.
    EXPECT_EQ(0, answered.sendDatatoCI(false, true));
    // The fixture host now holds two requests: the earlier forced one and this retried batch.
    ASSERT_EQ(2u, host_.received().size());
    LMAddDocumentBucketsToCIReq retried;
    ASSERT_EQ(0, retried.unserialize(host_.received().back().xml));
    ASSERT_EQ(1u, retried.buckets_size());
    EXPECT_EQ("<doc>y</doc>", retried.buckets(0).documents()) << "each attempt carries the whole batch";
    // The failing host saw two attempts before the batch moved to the other node.
    EXPECT_EQ(2u, failing.received().size()) << "the first attempt and the retry of the current node";

    // Both marked unavailable: every retry goes to the current node, which answers now.
    LMCIHelper h;
    lmtest::pointAt(h, dead);
    h.nodeList = {node(1, dead, 0), node(2, dead, 0)};
    h.currentNodeIndex = 1;
    h.engineUrl = "http://current/solr";
    // With the fixture host stopped, no node answers at all.
    host_.stop();
    // Every attempt fails, so the send returns -1.
    EXPECT_EQ(-1, h.sendDatatoCI(false, true));
    EXPECT_EQ("http://current/solr", h.engineUrl) << "no switch to a node marked unavailable";
}

TEST(ReplyJudgement, ErrorsAndStatusesOfTheEngineReply) {
    struct Case {
        std::string response;
        bool success;
        int32_t status;
    };
    const Case cases[] = {
        {"", true, 0},
        {"<response><int name=\"status\">0</int></response>", true, 0},
        {"<int name=\"status\">400</int>...Error...", false, 400},
        {"ERROR", false, 0},
        {"an Exception was thrown", false, 0},
        {"<int name=\"status\">503", true, 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        // Success is judged from the reply text: status 503 without error words still counts as
        // success, while "ERROR" or "Exception" alone fail.
        EXPECT_EQ(c.success, isResponseSuccess(c.response));
        LMCIHelper h;
        // Preset to 7 to show that processOutputResponse overwrites it, with 0 when the reply
        // holds no status.
        h.lastErrorCode = 7;
        h.processOutputResponse(c.response);
        EXPECT_EQ(c.status, h.lastErrorCode);
    }
}

TEST(BucketCompression, RoundTripsAndRefusesDamagedStreams) {
    std::string big;
    // About 20000 small documents, so that compression and line-broken encoding both have real
    // work to do.
    for (int i = 0; i < 20000; ++i) big += "<doc><field name = \"n_if\">" + std::to_string(i) + "</field></doc>\n";
    // Covers the empty string, a single byte and a large text.
    for (const std::string& text : {std::string(), std::string("x"), big}) {
        std::string z, back;
        ASSERT_EQ(0, CNZLib::compress(text, z));
        ASSERT_EQ(0, CNZLib::uncompress(z, back));
        EXPECT_EQ(text, back);
        std::string encoded = BucketBase64::encode(z);
        // Once the compressed stream is over 100 bytes, the encoder must have inserted line
        // breaks.
        if (z.size() > 100) {
            EXPECT_NE(std::string::npos, encoded.find('\n')) << "the encoder breaks lines";
        }
        std::string decoded;
        ASSERT_TRUE(BucketBase64::decode(encoded, decoded));
        EXPECT_EQ(z, decoded);
    }
    std::string z, out;
    ASSERT_EQ(0, CNZLib::compress(big, z));
    // A stream cut in half, arbitrary text and empty input are all refused with -3.
    EXPECT_EQ(-3, CNZLib::uncompress(z.substr(0, z.size() / 2), out)) << "cut short";
    EXPECT_EQ(-3, CNZLib::uncompress("not a zlib stream", out));
    EXPECT_EQ(-3, CNZLib::uncompress("", out));
    std::string bytes;
    // '@' is outside the base64 alphabet, so decoding fails.
    EXPECT_FALSE(BucketBase64::decode("@@@@", bytes));
}

TEST(DecodeBase64, FourCharactersAtATimeUpToPaddingOrTheLastWholeGroup) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // The expected bytes show the rules: the first "=" ends the text, a character outside the
    // alphabet ends it, and a trailing group shorter than four characters is dropped.
    const Case cases[] = {
        {"aGVsbG8=", "hello"}, {"aGVsbG8h", "hello!"}, {"aGk=", "hi"}, {"aA==", "h"},
        {"aGVsbG8hab", "hello!"}, // a last group of two is not decoded
        {"", ""},
        {"aGk=aGk=", "hi"}, // the first "=" ends the text
        {"aG*k", ""},       // a character outside the alphabet ends the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Zero-filled and large enough for the longest expected output.
        char out[64] = {};
        // Returns how many bytes were written, which bounds the string compared.
        int n = decodeBase64(c.text, out);
        EXPECT_EQ(c.bytes, std::string(out, static_cast<size_t>(n)));
    }
}

} // namespace
