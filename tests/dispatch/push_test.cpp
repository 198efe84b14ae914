// Lines pushed for a named policy: the checks of the request, the lookups on a real management
// database, and what reaches the engine host for the lines that pass.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DispatchTestStack.h"
#include "dispatch/push/LMAddDataToCI.h"
#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"

using namespace LogMonitoring;
using dispatchtest::fieldValues;

namespace {

// Policy id of the "web" policy that SetUp registers; the tests that add their own policies number
// them from 41 and from 61, so those ids never meet this one.
constexpr int64_t kPolicy = 21;

// The fields start at -99 and parsed at false, so a reply that never came back or could not be
// decoded cannot pass for a real code of 0 or a count of 0 lines.
struct Answer {
    int64_t code = -99;
    std::string message;
    int64_t lines = -99;
    bool parsed = false;
};

// Hands the XML and optional base64 text to LMAddDataToCI and frees the returned buffer with
// delete[] through unique_ptr<char[]>. A null reply, or one that LMUploadLinesForPolicyResponse
// cannot unserialize, returns the default Answer with parsed still false.
Answer call(const char* xml, const char* base64 = nullptr) {
    std::unique_ptr<char[]> raw(LMAddDataToCI(xml, base64));
    Answer a;
    LMUploadLinesForPolicyResponse resp;
    if (!raw || resp.unserialize(raw.get()) != 0) return a;
    a = {resp.errorCode(), resp.errorMessage(), resp.linesRead(), true};
    return a;
}

// A complete request on the stack's instance with three lines of text. Each test changes one part
// of this baseline, so a failure points at that part alone.
LMUploadLinesForPolicyRequest request(const std::string& policy = "web") {
    LMUploadLinesForPolicyRequest r;
    r.set_policyName(policy);
    r.set_clientName("pusher");
    r.set_fileName("pushed.log");
    r.set_instanceName(dispatchtest::kInstance);
    r.set_lines("alpha\nbeta\ngamma\n");
    return r;
}

// A serialize result other than 0 is a non-fatal failure, so the call still goes out and the rest
// of the case still runs.
Answer call(const LMUploadLinesForPolicyRequest& r, const char* base64 = nullptr) {
    std::string xml;
    EXPECT_EQ(0, r.serialize(xml));
    return call(xml.c_str(), base64);
}

class PushTest : public ::testing::Test {
protected:
    // Order matters: the stack must run before anything is added, and template "lines" (id 11)
    // must exist before policy 21 names it.
    void SetUp() override {
        ASSERT_TRUE(stack_.start(err_)) << err_;
        ASSERT_TRUE(stack_.addTemplate("lines", 11, err_)) << err_;
        ASSERT_TRUE(stack_.addPolicy(kPolicy, "web", {"lines"}, kProperties, err_)) << err_;
    }

    // The documents of the one batch the engine host got.
    std::string onlyBatch() {
        // EXPECT, not ASSERT, so an empty list is guarded here and the caller gets an empty text
        // instead of a read past the end.
        auto batches = stack_.batches();
        EXPECT_EQ(1u, batches.size());
        return batches.empty() ? std::string() : batches[0].documents;
    }

    // The three properties that policy set-up reads; PolicySetUpFailuresStopBeforeAnythingIsSent
    // drops one of them in each case.
    const std::vector<std::pair<std::string, std::string>> kProperties = {
        {"Cloud Id", "3"}, {"Factor", "1"}, {"age ci data after days", "30"}};
    dispatchtest::Stack stack_;
    std::string err_;
};

TEST_F(PushTest, RefusedRequestsNameTheirFaultAndReadNoLine) {
    struct Case {
        const char* what;
        std::function<void(LMUploadLinesForPolicyRequest&)> change;
        int64_t code;
        const char* message;
    };
    // "No policy name" and "no lines" share code 4 and differ only in the message, so both the
    // code and the message are checked.
    const Case cases[] = {
        {"empty file name, all else present", [](auto& r) { r.set_fileName(""); }, 2, "file name is not provided"},
        {"no client name", [](auto& r) { r.set_clientName(""); }, 3, "client name is not provided"},
        {"no policy name", [](auto& r) { r.set_policyName(""); }, 4, "monitoring policy name is not provided"},
        {"no lines at all", [](auto& r) {
             // The request is rebuilt without lines instead of being set to an empty text. The
             // instance name is not copied either, yet the expected fault is the missing lines and
             // not "Failed to get policyid", so the lines are checked before the policy is looked
             // up.
             LMUploadLinesForPolicyRequest bare;
             bare.set_policyName(r.policyName());
             bare.set_clientName(r.clientName());
             bare.set_fileName(r.fileName());
             r = bare;
         }, 4, "No input lines provided"},
        {"unknown policy", [](auto& r) { r.set_policyName("nobody"); }, 1, "Failed to get policyid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh baseline, so one case's change never carries into the
        // next.
        LMUploadLinesForPolicyRequest r = request();
        c.change(r);
        Answer a = call(r);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(c.code, a.code);
        EXPECT_EQ(c.message, a.message);
        // A refused request always reports 0 lines read, even when lines were supplied.
        EXPECT_EQ(0, a.lines);
    }
    // Checked once after all cases: none of the refusals sent a batch to the engine host.
    EXPECT_TRUE(stack_.batches().empty());
}

// A null pointer, cut-off XML and another message's XML all give code 1; only the message tells
// them apart.
TEST_F(PushTest, InputThatIsNoRequest) {
    const struct {
        const char* xml;
        const char* message;
    } cases[] = {{nullptr, "input is null"},
                 {"<LogMonitoring_LMUploadLinesForPolicyRequest><policyName>", "Failed to unserialize input XML"},
                 {"<LogMonitoring_GetListOfTemplatesReq/>", "Failed to unserialize input XML"}};
    for (const auto& c : cases) {
        // A null char pointer cannot be streamed, so the null case is traced under a name of its
        // own.
        SCOPED_TRACE(c.xml ? c.xml : "null");
        Answer a = call(c.xml);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(1, a.code);
        EXPECT_EQ(c.message, a.message);
        EXPECT_EQ(0, a.lines);
    }
}

// Each policy below lacks what one step of the set-up needs.
TEST_F(PushTest, PolicySetUpFailuresStopBeforeAnythingIsSent) {
    // The template is added through the normal path and then its stored XML is overwritten in the
    // database, so only the later unserialize step fails.
    ASSERT_TRUE(stack_.addTemplate("broken", 12, err_)) << err_;
    // A template whose definition no longer parses as one.
    KQSqlStatement(stack_.db().handle(), "UPDATE templates SET xml = '<nonsense' WHERE id = 12").run();
    struct Case {
        const char* policy;
        std::vector<std::string> templates;
        std::vector<std::pair<std::string, std::string>> properties;
        int64_t code;
        std::string messageStart;
    };
    const Case cases[] = {
        {"no cloud", {"lines"}, {{"Factor", "1"}, {"age ci data after days", "3"}}, 4,
         "Failed to get CI engine, please check policy name"},
        {"no factor", {"lines"}, {{"Cloud Id", "3"}, {"age ci data after days", "3"}}, 6,
         "getProperties for core factor failed with errorproperty [Factor] of monitoring policy"},
        {"no ageing", {"lines"}, {{"Cloud Id", "3"}, {"Factor", "1"}}, 7,
         "getProperties for ageing lm data failed with errorproperty [age ci data after days]"},
        {"bad template", {"broken"}, kProperties, 3, "Failed to unserialize template XML"},
        {"no cloud node", {"lines"}, {{"Cloud Id", "99"}, {"Factor", "1"}, {"age ci data after days", "3"}}, 5,
         "CI helper init failed"},
    };
    // Pre-increment makes the first case's policy id 41.
    int64_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        ASSERT_TRUE(stack_.addPolicy(++id, c.policy, c.templates, c.properties, err_)) << err_;
        Answer a = call(request(c.policy));
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(c.code, a.code);
        // rfind(prefix, 0) returns 0 only when the message begins with messageStart, so any detail
        // appended after that start is allowed.
        EXPECT_EQ(0u, a.message.rfind(c.messageStart, 0)) << a.message;
        EXPECT_EQ(0, a.lines);
    }
    EXPECT_TRUE(stack_.batches().empty());
}

// firstLine 0 leaves the field unset and the lines are numbered from 1. With 41 they become 41, 42
// and 43, and linesRead reports 43: the last number used, not the count of 3.
TEST_F(PushTest, EveryLineIsIndexedOnceUnderTheNumbersFromTheFirstLineGiven) {
    struct Case {
        int64_t firstLine; // 0: unset
        std::vector<std::string> numbers;
        int64_t linesRead;
    };
    const Case cases[] = {{0, {"1", "2", "3"}, 3}, {41, {"41", "42", "43"}, 43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        // Each case gets the same fixed engine reply before its call.
        stack_.engine().setHandler(lmtest::FakeEngineHost::replyWith(1, ""));
        // Batches pile up across cases, so the count is taken first and only the batch this call
        // added is inspected.
        const size_t before = stack_.batches().size();
        LMUploadLinesForPolicyRequest r = request();
        if (c.firstLine) r.set_firstLineNumber(c.firstLine);
        // The same file id must appear on each of the three documents.
        r.set_fileUniqueId(777);
        Answer a = call(r);
        EXPECT_EQ(0, a.code);
        EXPECT_EQ("data Indexed successfully", a.message);
        EXPECT_EQ(c.linesRead, a.lines);
        auto batches = stack_.batches();
        ASSERT_EQ(before + 1, batches.size());
        const std::string& docs = batches.back().documents;
        EXPECT_EQ(c.numbers, fieldValues(docs, "LineNumber"));
        EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma"}), fieldValues(docs, "LogLine"));
        EXPECT_EQ((std::vector<std::string>(3, "777")), fieldValues(docs, "FileUniqueId"));
        EXPECT_EQ((std::vector<std::string>(3, "pushed.log")), fieldValues(docs, "FileName"));
    }
}

TEST_F(PushTest, LinesComeFromBase64ThenBytesThenText) {
    struct Case {
        const char* what;
        const char* base64;
        const char* bytes; // null: unset
        std::vector<std::string> lines;
    };
    // The first three cases differ in how the last group of four base64 characters ends: with no
    // fill character, or with one.
    const Case cases[] = {
        {"Base64 wins over both", "YmFzZQ==", "bytes", {"base"}},
        {"last group of four without fill", "bGluZTEy", "bytes", {"line12"}},
        {"last group with one fill", "bGluZTE=", nullptr, {"line1"}},
        {"bytes win over text", nullptr, "bytes", {"bytes"}},
        {"empty bytes leave the text", nullptr, "", {"alpha", "beta", "gamma"}},
        {"text alone", nullptr, nullptr, {"alpha", "beta", "gamma"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = stack_.batches().size();
        LMUploadLinesForPolicyRequest r = request();
        // lineBytes is set only when the case gives it; the base64 text travels as the second
        // argument, outside the request.
        if (c.bytes) r.set_lineBytes(c.bytes);
        Answer a = call(r, c.base64);
        EXPECT_EQ(0, a.code) << a.message;
        auto batches = stack_.batches();
        ASSERT_EQ(before + 1, batches.size());
        EXPECT_EQ(c.lines, fieldValues(batches.back().documents, "LogLine"));
    }
}

TEST_F(PushTest, FactorZeroOrNotANumberPartitionsByMonth) {
    const struct {
        const char* factor;
        int64_t expected;
    } cases[] = {{"0", 3}, {"weekly", 3}, {"2", 2}, {"1", 1}};
    int64_t id = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        // A distinct policy name for each factor keeps the policies added in this loop apart.
        const std::string name = std::string("factor ") + c.factor;
        ASSERT_TRUE(stack_.addPolicy(++id, name, {"lines"},
                                     {{"Cloud Id", "3"}, {"Factor", c.factor}, {"age ci data after days", "1"}}, err_))
            << err_;
        const size_t before = stack_.batches().size();
        EXPECT_EQ(0, call(request(name)).code);
        auto batches = stack_.batches();
        ASSERT_EQ(before + 1, batches.size());
        EXPECT_EQ(c.expected, batches.back().timeFactor);
    }
}

TEST_F(PushTest, AMachineUnknownAsAClientIndexesAsClientTwo) {
    const struct {
        const char* machine;
        const char* clientId;
    } cases[] = {{"pushhost", "7"}, {"somewhere-else", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        // The machine name written to the platform registry stays in place after the test.
        // "pushhost" is expected to index as client 7, and any other name as 2.
        ASSERT_TRUE(KQPlatformInfo().setString(KQPlatformInfo::kPlatformSection, "sPhysicalMachine", c.machine));
        const size_t before = stack_.batches().size();
        EXPECT_EQ(0, call(request()).code);
        auto batches = stack_.batches();
        ASSERT_EQ(before + 1, batches.size());
        EXPECT_EQ((std::vector<std::string>(3, c.clientId)), fieldValues(batches.back().documents, "ClientId"));
    }
}

TEST_F(PushTest, ARefusedBatchIsNeverReportedAsIndexed) {
    // The empty send that proves the node at set-up is taken; the batch of lines is refused.
    stack_.engine().setHandler([](const CNMessageBase& m) -> std::unique_ptr<CNMessageBase> {
        // True once any bucket holds documents; a message that is not LMAddDocumentBucketsToCIReq
        // leaves it false.
        bool hasLines = false;
        if (auto* b = m.as<LMAddDocumentBucketsToCIReq>())
            for (size_t i = 0; i < b->buckets_size(); ++i) hasLines = hasLines || !b->buckets(i).documents().empty();
        auto r = std::make_unique<LMAddDocumentsToCIResp>();
        // The empty set-up send gets error code 1 and is still taken. The batch of lines gets code
        // 0, but its response carries an error list, and the call must still report a failure.
        r->set_errorCode(hasLines ? 0 : 1);
        r->set_response(hasLines ? "<response><lst name=\"error\"><str name=\"msg\">full</str></lst></response>" : "");
        return r;
    });
    Answer a = call(request());
    ASSERT_TRUE(a.parsed);
    EXPECT_NE(0, a.code);
    EXPECT_NE("data Indexed successfully", a.message);
    // The three lines were read even though indexing was refused, so the count stays 3.
    EXPECT_EQ(3, a.lines);
}

// Unset, the instance is "Instance001": not this test's, so the policy cannot be found there.
TEST_F(PushTest, WithoutAnInstanceTheDefaultInstanceIsAsked) {
    LMUploadLinesForPolicyRequest r = request();
    // Copies every field except the instance name.
    LMUploadLinesForPolicyRequest bare;
    bare.set_policyName(r.policyName());
    bare.set_clientName(r.clientName());
    bare.set_fileName(r.fileName());
    bare.set_lines(r.lines());
    Answer a = call(bare);
    EXPECT_EQ(1, a.code);
    EXPECT_EQ("Failed to get policyid", a.message);
    EXPECT_EQ(KQPlatformInfo::kDefaultInstance, KQPI_Focus::getFocus());
    // The failed lookup left the focus on the default instance; it is set back so later tests in
    // the process reach the stack's instance again.
    KQPI_Focus::setFocus(dispatchtest::kInstance);
}

} // namespace
