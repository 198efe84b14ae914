// The HTTP client and the helper's one-request operation, against a peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexing/LMCIHelper.h"
#include "indexing/LMCurl.h"
#include "indexing/LMHttpPeer.h"
#include "platform/log/EvLMDebug.h"
#include "support/TestSupport.h"

namespace {

using LogMonitoring::LMCIHelper;
using LogMonitoring::LMCurl;
using lmtest::HttpPeer;

// Replies by path: /empty is a bare 204, /error a 500 with a page, /zero a body with a zero byte;
// anything else echoes the size of the body it got.
void reply(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/empty") {
        res.status = 204;
    } else if (req.path == "/error") {
        res.status = 500;
        res.set_content("<html><body>internal error</body></html>", "text/html");
    } else if (req.path == "/zero") {
        // The explicit length 12 keeps the zero byte and "after" in the body; built from the
        // literal alone, the string would stop at the zero.
        res.set_content(std::string("before\0after", 12), "text/plain");
    } else {
        res.set_content("<response>got " + std::to_string(req.body.size()) + "</response>", "application/xml");
    }
}

// Each test gets its own peer, helper and log capture, so request counts and captured log lines
// start from zero.
class LMCurlTest : public ::testing::Test {
protected:
    HttpPeer peer{reply};
    LMCIHelper helper;
    EvLogCapture capture;

    // An ASSERT in SetUp stops the test here when the peer could not start, rather than letting
    // every request fail later.
    void SetUp() override { ASSERT_TRUE(peer.running()); }

    // request builds the URL from the path and goes through indexCollectedData, which the tests
    // expect to return 1 on success and -1 on failure.
    int request(const std::string& path, std::string body, std::string& response, bool useContentType = false,
                bool useGet = false) {
        std::string url = peer.url(path);
        return helper.indexCollectedData(url, body, response, useContentType, useGet);
    }
};

TEST_F(LMCurlTest, BodyOfTheLimitIsSentOneByteMoreIsRefusedWithoutContactingThePeer) {
    std::string response = "stale";
    // A body of exactly kMaxBodyLength bytes is sent, and the reply echoes its size as 22020096,
    // the value the constant has.
    ASSERT_EQ(request("/update", std::string(LMCurl::kMaxBodyLength, 'a'), response), 1);
    EXPECT_EQ(response, "<response>got 22020096</response>");
    ASSERT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(peer.requests()[0].bodySize, 22020096u);

    response = "stale";
    // One byte more fails with -1 and empties the response; the peer count stays at 1, so the
    // refusal happens before anything is sent.
    EXPECT_EQ(request("/update", std::string(LMCurl::kMaxBodyLength + 1, 'a'), response), -1);
    EXPECT_EQ(response, "");
    EXPECT_TRUE(capture.contains("LMCurl::postSimple", -1, "invalid off set [22020097]"));
    EXPECT_TRUE(capture.contains("", "post failed"));
    EXPECT_EQ(peer.requestCount(), 1u);
}

TEST_F(LMCurlTest, EmptyUrlOrBodyFailsAtOnceEvenForAGet) {
    std::string response = "stale";
    // A GET with an empty body still fails, so the empty-body check comes before the method is
    // looked at.
    EXPECT_EQ(request("/select?q=*:*", "", response, false, true), -1);
    EXPECT_EQ(response, "");
    std::string emptyUrl;
    std::string body = "<commit/>";
    // With an empty URL the helper logs and returns -1 without making any request.
    EXPECT_EQ(helper.indexCollectedData(emptyUrl, body, response, false, false), -1);
    EXPECT_TRUE(capture.contains("LMCIHelper::indexCollectedData", -1, "WebServer or query string is empty"));
    EXPECT_EQ(peer.requestCount(), 0u);
}

TEST_F(LMCurlTest, AnyNonEmptyReplyCountsWhateverItsStatus) {
    struct Case {
        const char* path;
        int result;
        std::string response;
    };
    // Only an empty reply counts as failure: the bodiless 204 gives -1, while the 500 error page
    // is returned as a success with its text.
    const std::vector<Case> cases = {
        {"/empty", -1, ""},
        {"/error", 1, "<html><body>internal error</body></html>"},
        // The reply is taken as text: a zero byte ends what is kept of its chunk.
        {"/zero", 1, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string response = "stale";
        EXPECT_EQ(request(c.path, "<add/>", response), c.result);
        EXPECT_EQ(response, c.response);
    }
    // This log line comes from the /empty case, the only one with no reply text.
    EXPECT_TRUE(capture.contains("LMCIHelper::indexCollectedData", -1, "received http response is null"));
}

TEST_F(LMCurlTest, HeaderLinesFollowTokenContentTypeChoiceAndMethod) {
    struct Case {
        std::string token;
        bool useContentType;
        bool useGet;
        bool xmlContentType;
        const char* method;
    };
    // An empty token must leave out the Cookie2 header, useContentType must replace the XML
    // content type, and a GET must carry no body; the POST body "<add><doc/></add>" is 17 bytes.
    const std::vector<Case> cases = {
        {"", false, false, true, "POST"},
        {"tok-123", false, false, true, "POST"},
        {"tok-456", true, false, false, "POST"},
        {"", true, true, false, "GET"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The token is a public field of the helper and is read on every request, so each case
        // sets it before sending.
        helper.authToken = c.token;
        std::string response;
        ASSERT_EQ(request("/update", "<add><doc/></add>", response, c.useContentType, c.useGet), 1);
        // The peer keeps the requests of earlier cases, so case i is the i-th request it has seen.
        ASSERT_EQ(peer.requestCount(), i + 1);
        const lmtest::SeenRequest seen = peer.requests()[i];
        EXPECT_EQ(seen.method, c.method);
        const std::string type = seen.header("Content-Type");
        // rfind with position 0 tests only for a prefix, so a charset or boundary suffix after the
        // type does not matter.
        EXPECT_EQ(type.rfind("application/xml; charset=utf-8", 0) == 0, c.xmlContentType) << type;
        EXPECT_EQ(seen.hasHeader("Cookie2"), !c.token.empty());
        EXPECT_EQ(seen.header("Cookie2"), c.token);
        EXPECT_EQ(seen.bodySize, c.useGet ? 0u : 17u);
    }
}

TEST_F(LMCurlTest, TokenWithALineBreakIsRefusedRatherThanSentAsHeaders) {
    // CR LF inside the token would split it into an extra header line; the expected result is a
    // failed create form and no request at all.
    helper.authToken = "tok\r\nX-Injected: yes";
    std::string response;
    EXPECT_EQ(request("/update", "<add/>", response), -1);
    EXPECT_TRUE(capture.contains("LMCIHelper::indexCollectedData", -1, "create form failed"));
    EXPECT_EQ(peer.requestCount(), 0u);
}

TEST_F(LMCurlTest, ProbeTellsARunningPeerFromAClosedPort) {
    LMCurl curl;
    EXPECT_TRUE(curl.isServerUp(peer.url("/solr/admin/cores?action=STATUS")));
    EXPECT_EQ(peer.requestCount(), 1u);

    // The port from freeLoopbackPort has no listener in this test, so the probe must fail and log
    // the URL it tried.
    const std::string closed = "http://127.0.0.1:" + std::to_string(lmtest::freeLoopbackPort()) + "/";
    EXPECT_FALSE(curl.isServerUp(closed));
    EXPECT_TRUE(capture.contains("LMCurl::isServerUp", -1, "Failed to ping " + closed + " for "));
}

// LMWriteCallback takes the libcurl write-callback arguments (data, size, count, client) and
// returns the number of bytes it took; 0 makes libcurl end the transfer.
TEST(LMCurlCallback, RefusesAnEmptyChunkOrMissingClient) {
    EvLogCapture capture;
    char data[] = "abc";
    LMCurl curl;
    // A null client, null data and a zero count each give 0, and the client keeps nothing from
    // those calls.
    EXPECT_EQ(LogMonitoring::LMWriteCallback(data, 1, 3, nullptr), 0u);
    EXPECT_EQ(LogMonitoring::LMWriteCallback(nullptr, 1, 3, &curl), 0u);
    EXPECT_EQ(LogMonitoring::LMWriteCallback(data, 1, 0, &curl), 0u);
    // 1 × 3 bytes are taken and appended to the client's reply, which readHttpResponse then
    // returns along with its length.
    EXPECT_EQ(LogMonitoring::LMWriteCallback(data, 1, 3, &curl), 3u);
    uint64_t length = 0;
    EXPECT_EQ(curl.readHttpResponse(length), "abc");
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(capture.contains("LMWriteCallback", -1, "http resp is null "));
}

}

namespace {

// A reply may fill the cap exactly; one byte more ends the transfer and leaves no cut text that
// could pass for the whole reply.
TEST(LMCurlCallback, ReplyPastTheCapEndsTheTransferAndKeepsNothing) {
    // Whole 1 MiB chunks are fed while the total stays within kMaxReplyBytes; the size assertion
    // that follows holds only if the cap is a multiple of 1 MiB.
    LMCurl curl;
    std::string chunk(1 << 20, 'r');
    for (size_t fed = 0; fed + chunk.size() <= LMCurl::kMaxReplyBytes; fed += chunk.size())
        ASSERT_EQ(LogMonitoring::LMWriteCallback(chunk.data(), 1, chunk.size(), &curl), chunk.size());
    uint64_t length = 0;
    ASSERT_EQ(curl.readHttpResponse(length).size(), LMCurl::kMaxReplyBytes);
    char one[] = "x";
    // The capture starts after the filling calls, so only the overflowing call's log line can
    // match.
    EvLogCapture capture;
    // One byte past the cap returns 0 and throws away everything gathered, not just the last byte.
    EXPECT_EQ(LogMonitoring::LMWriteCallback(one, 1, 1, &curl), 0u);
    EXPECT_EQ(curl.readHttpResponse(length), "");
    EXPECT_TRUE(capture.contains("LMWriteCallback", -1, "reply above"));
}

}
