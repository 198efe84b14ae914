// The compliance matcher: its argument list, the policy answer it keeps in the registry, the
// fields an answer must carry, and the records it indexes from an archived file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DispatchTestStack.h"
#include "dispatch/compliance/MIFIDOptions.h"
#include "dispatch/compliance/documentMatcherMIFID.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/handlers/ComplianceApplications.h"
#include "platform/registry/KQPlatformInfo.h"

using namespace LogMonitoring;
using dispatchtest::fieldValues;

namespace {

// Writable copies of the texts, as a host hands them over.
struct Argv {
    // Strings are copied and kept here, and the pointers point into them, so the matcher gets
    // writable texts that live as long as this object.
    explicit Argv(std::vector<std::string> a) : texts(std::move(a)) {
        for (std::string& t : texts) pointers.push_back(t.data());
    }
    // An empty list gives a null argv, not a pointer to an empty array.
    char** data() { return pointers.empty() ? nullptr : pointers.data(); }
    int count() const { return static_cast<int>(pointers.size()); }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// Each row gives arguments, the parse result expected (0 or 1) and a check of the parsed values;
// rows with a null check test only the result.
TEST(MIFIDArgumentsTest, KeysValuesAndWhatIsRefused) {
    const std::string longValue(kMIFIDMaxArgumentPart + 1, 'v');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int result;
        std::function<void(const MIFIDArguments&)> check;
    };
    const Case cases[] = {
        {"an argument without = at position 0 is ignored", {"matcher", "literal.apid=12"}, 0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ(12, a.options.applicationId);
             EXPECT_EQ("12", a.applicationIdText);
         }},
        {"the text of the id is kept as given", {"literal.apid=007"}, 0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ(7, a.options.applicationId);
             EXPECT_EQ("007", a.applicationIdText);
         }},
        {"no application id", {"literal.jid=3"}, 0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ(0, a.options.applicationId);
             EXPECT_EQ("0", a.applicationIdText);
         }},
        {"a one-byte key is ignored at position 0", {"a=1", "literal.jid=5"}, 0,
         [](const MIFIDArguments& a) { EXPECT_EQ(5, a.options.jobId); }},
        {"a one-byte key is refused at position 1", {"literal.jid=5", "a=1"}, 1, nullptr},
        {"no = at position 1", {"literal.jid=5", "literal.url"}, 1, nullptr},
        {"a null argument at position 1", {}, 1, nullptr}, // filled in below
        {"an over-long value at position 1", {"literal.jid=5", "literal.url=" + longValue}, 1, nullptr},
        {"quotes", {"p", "literal.url=\"/a/b c\"", "literal.conv=\"", "literal.kqturboguid=\"\""}, 0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ("/a/b c", a.options.fileKey);
             EXPECT_EQ("", a.options.fileName);
             EXPECT_EQ("\"", a.options.fileGuid);
         }},
        {"numbers as atoi reads them, widened with their sign",
         {"literal.clid= -12abc", "literal.jid=-1", "literal.afid=x", "literal.vyn=+42", "literal.afof=4294967297"}, 0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ(-12, a.options.sourceClientId);
             EXPECT_EQ(-1, a.options.jobId);
             EXPECT_EQ(0, a.options.archChunkId);
             EXPECT_EQ(42, a.options.vestryNumber);
             EXPECT_EQ(1, a.options.archChunkOffset); // the low 32 bits, as atoi cuts it
         }},
        {"after ten recognised keys nothing more is read; unknown keys do not count",
         {"literal.jid=1", "literal.apid=2", "literal.clid=3", "other.key=9", "literal.url=u", "literal.conv=c",
          "literal.kqturboguid=g", "literal.afid=4", "literal.afof=5", "literal.vyn=6", "literal.atyp=7",
          "literal.jid=99", "bad"},
         0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ(1, a.options.jobId);
             EXPECT_EQ(7, a.options.appTypeId);
             EXPECT_EQ("g", a.options.fileGuid);
         }},
        {"a key given twice counts twice and the later value wins",
         {"literal.jid=1", "literal.jid=2", "literal.apid=2", "literal.clid=3", "literal.url=u", "literal.conv=c",
          "literal.kqturboguid=g", "literal.afid=4", "literal.afof=5", "literal.vyn=6", "literal.atyp=7"},
         0,
         [](const MIFIDArguments& a) {
             EXPECT_EQ(2, a.options.jobId);
             EXPECT_EQ(0, a.options.appTypeId); // the eleventh was not read
         }},
        {"keys are compared exactly", {"Literal.jid=4", "literal.jid =5"}, 0,
         [](const MIFIDArguments& a) { EXPECT_EQ(0, a.options.jobId); }},
        {"an over-long application id text", {"literal.apid=0000000012"}, 0,
         [](const MIFIDArguments& a) { EXPECT_TRUE(a.applicationIdTooLong); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Argv argv(c.args);
        // The placeholder row with no arguments is rebuilt here as a good argument followed by a
        // null pointer, which the table cannot express.
        if (c.args.empty()) { // a null argument after a good one
            argv = Argv({"literal.jid=1"});
            argv.pointers.push_back(nullptr);
        }
        MIFIDArguments out;
        EXPECT_EQ(c.result, parseMIFIDArguments(argv.data(), argv.count(), out));
        if (c.check) c.check(out);
    }
}

TEST(DecodeBase64MIFIDTest, KeepsTheSecondByteOfEachPair) {
    // 2000 zero bytes in Base64: a kept text of 1000 bytes, one more than the copy takes.
    const std::string tooLong = std::string(2664, 'A') + "AAA=";
    struct Case {
        const char* in;
        int result;
        std::string out;
    };
    const Case cases[] = {
        {"AEEAQg==", 4, "AB"},       // 00 41 00 42
        {"AEEA", 3, "A"},            // an odd last byte is not kept
        {"", 0, ""},
        {tooLong.c_str(), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string in = c.in;
        char out[1100];
        // The buffer is prefilled with 'x', so output that was not written as terminated text
        // would show up as x's in the comparison.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(c.result, decodeBase64MIFID(in.data(), out));
        EXPECT_EQ(c.out, std::string(out));
    }
    char out[4];
    // A null input returns 0.
    EXPECT_EQ(0, decodeBase64MIFID(nullptr, out));
}

constexpr int64_t kArchivePolicy = 31;
constexpr const char* kSection = "Ostvane";

// Each test gets a fresh stack: templates 11 "lines" and 12 "second", policy 31 "archive" using
// "lines", and compliance application 12 mapped to that policy, plus a two-line file to index.
class ComplianceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stack_.start(err_)) << err_;
        ASSERT_TRUE(stack_.addTemplate("lines", 11, err_)) << err_;
        ASSERT_TRUE(stack_.addTemplate("second", 12, err_)) << err_;
        // Factor 2 becomes the time factor of the batch the engine host receives, as the first
        // test checks.
        ASSERT_TRUE(stack_.addPolicy(kArchivePolicy, "archive", {"lines"},
                                     {{"Cloud Id", "3"}, {"Factor", "2"}, {"age ci data after days", "30"}}, err_))
            << err_;
        ASSERT_EQ(0, LMMgmt::setComplianceApplication(stack_.db(), "archive", 12, err_)) << err_;
        file_ = stack_.dir().file("archived.txt");
        lmtest::writeFile(file_, "first record\nsecond record\n");
    }

    // Each key feeds one field of the indexed records: jid 55 gives backupJobId_if and the J55_F
    // prefix of FileUniqueId, clid 4 gives sourceClientId_in, and so on.
    std::vector<std::string> arguments(const std::string& appId = "12") const {
        return {"literal.jid=55",        "literal.apid=" + appId,        "literal.clid=4",
                "literal.url=/src/archived.txt", "literal.conv=archived.txt", "literal.kqturboguid=GUID-1",
                "literal.afid=100",      "literal.afof=200",             "literal.vyn=300",
                "literal.atyp=29"};
    }

    // The file name is copied into a local string because the matcher takes a writable pointer; an
    // empty `file` means the default two-line file.
    int match(const std::vector<std::string>& args, std::string file = {}) {
        Argv argv(args);
        if (file.empty()) file = file_;
        return documentMatcherMIFID(file.data(), argv.data(), argv.count());
    }

    // Registry values are read from the matcher's section; a missing value reads as "<absent>" or
    // -1, which no stored value here takes.
    std::string registryString(const std::string& name) {
        std::string v;
        return KQPlatformInfo().getString(kSection, name, v) ? v : "<absent>";
    }
    long long registryNumber(const std::string& name) {
        long long v = -1;
        return KQPlatformInfo().getNumber(kSection, name, v) ? v : -1;
    }

    dispatchtest::Stack stack_;
    std::string err_, file_;
};

TEST_F(ComplianceTest, EveryRecordIsIndexedWithWhereTheFileCameFrom) {
    // Two records in one batch, so every per-document field is expected twice, once per line.
    ASSERT_EQ(0, match(arguments()));
    auto batches = stack_.batches();
    ASSERT_EQ(1u, batches.size());
    const std::string& docs = batches[0].documents;
    EXPECT_EQ(2, batches[0].timeFactor);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"backupJobId_if", "55"},     {"subclientId_in", "12"},  {"sourceClientId_in", "4"},
        {"fileGuid_sn", "GUID-1"},    {"archChunkId_in", "100"}, {"archChunkOffSet_in", "200"},
        {"vestryNumber_in", "300"},   {"appTypeId_in", "29"},    {"FileName", "archived.txt"},
        {"TemplateId", "11"},         {"TemplateName", "lines"}, {"MonitoringPolicyId", "31"}};
    for (const auto& [name, value] : fields) EXPECT_EQ((std::vector<std::string>(2, value)), fieldValues(docs, name)) << name;
    EXPECT_EQ((std::vector<std::string>{"first record", "second record"}), fieldValues(docs, "logline_sn"));
    // Only the prefix of FileUniqueId is checked, which comes from job id 55.
    for (const std::string& id : fieldValues(docs, "FileUniqueId")) EXPECT_EQ(0u, id.rfind("J55_F", 0)) << id;
}

TEST_F(ComplianceTest, TheAnswerIsKeptUntilARefreshIsAsked) {
    ASSERT_EQ(0, match(arguments()));
    // The policy answer is stored under a name built from the application id, and its refresh flag
    // is 0 once it is stored.
    const std::string stored = registryString("MIFID_Property_APPID_12");
    EXPECT_NE(std::string::npos, stored.find("LogMonitoring_MIFIDPolicyPropResp")) << stored;
    EXPECT_EQ(0, registryNumber("Update_MIFID_Property_APPID_12"));

    // Without the mapping the server cannot answer: only the cached answer lets the call succeed.
    ASSERT_TRUE(KQSqlStatement(stack_.db().handle(), "DELETE FROM compliance_applications").run());
    EXPECT_EQ(0, match(arguments()));
    // Setting the flag to 1 forces a fresh request, which fails now that the mapping is gone, and
    // the flag stays 1.
    ASSERT_TRUE(KQPlatformInfo().setNumber(kSection, "Update_MIFID_Property_APPID_12", 1));
    {
        EvLogCapture log;
        EXPECT_EQ(kMIFIDPolicyUnavailable, match(arguments()));
        EXPECT_TRUE(log.contains("documentMatcherMIFID", "failed to get monitoring policy details"));
    }
    EXPECT_EQ(1, registryNumber("Update_MIFID_Property_APPID_12"));

    // With the mapping back the refresh succeeds and the flag returns to 0.
    ASSERT_EQ(0, LMMgmt::setComplianceApplication(stack_.db(), "archive", 12, err_)) << err_;
    EXPECT_EQ(0, match(arguments()));
    EXPECT_EQ(0, registryNumber("Update_MIFID_Property_APPID_12"));
}

TEST_F(ComplianceTest, RegistryNamesFollowTheApplicationIdText) {
    // Applications 7 and 0 are mapped so that both "007" and the missing id resolve to a policy.
    ASSERT_EQ(0, LMMgmt::setComplianceApplication(stack_.db(), "archive", 7, err_)) << err_;
    ASSERT_EQ(0, LMMgmt::setComplianceApplication(stack_.db(), "archive", 0, err_)) << err_;
    // The stored name uses the text "007" as passed, not the number 7 it parses to.
    EXPECT_EQ(0, match(arguments("007")));
    EXPECT_NE("<absent>", registryString("MIFID_Property_APPID_007"));
    EXPECT_EQ("<absent>", registryString("MIFID_Property_APPID_7"));
    std::vector<std::string> noApp = arguments();
    // Removing index 1 drops literal.apid, so the id defaults to 0 and its text "0" names the
    // stored answer.
    noApp.erase(noApp.begin() + 1);
    EXPECT_EQ(0, match(noApp));
    EXPECT_NE("<absent>", registryString("MIFID_Property_APPID_0"));
}

// A full answer but for the one part named.
MIFIDPolicyPropResp answerWithout(const std::string& skip) {
    // Builds a complete answer unless `skip` names a part; "policy", "templates" and "entity"
    // return early, dropping everything after that point, while other names omit only that one
    // field, and "" gives the full answer.
    MIFIDPolicyPropResp r;
    if (skip != "cloudId") r.set_cloudId(dispatchtest::kCloud);
    r.mutable_client().set_clientId(dispatchtest::kMachineClient);
    r.mutable_client().set_clientName("pushhost");
    if (skip == "policy") return r;
    MonitoringPolicy& mp = r.mutable_monitoringPolicy();
    if (skip != "policyId") mp.set_monitoringPolicyId(kArchivePolicy);
    mp.set_policyName("archive");
    if (skip != "subClientId") mp.set_subClientId(12);
    if (skip != "dumpLocation") mp.set_dumpLocation("/tmp/nowhere");
    if (skip != "intervals") mp.set_reIndexIntervals_empty();
    if (skip == "templates") return r;
    if (skip == "emptyTemplates") {
        mp.set_templates_empty();
        return r;
    }
    LMTemplate& t = mp.add_templates();
    if (skip == "entity") return r;
    if (skip != "templateId") t.mutable_templateEntity().set_templateId(11);
    t.mutable_templateEntity().set_templateName("lines");
    if (skip != "templateXml") t.set_templateXml("<LogMonitoring_TemplateXML/>");
    return r;
}

TEST_F(ComplianceTest, AnAnswerWithoutARequiredFieldIsRefused) {
    const struct {
        const char* skip;
        const char* message;
    } cases[] = {
        {"policy", "policy Id  is not set in output response ["},
        {"policyId", "policy Id  is not set in output response ["},
        {"templates", "LMTemplatesXml is not set in output response ["},
        {"emptyTemplates", "LMTemplatesXml is not set in output response ["},
        {"entity", "LMTemplateEntitySet is not set in output response ["},
        {"templateId", "templateId is not set in output response ["},
        {"templateXml", "TemplateXML is not set in output response ["},
        {"cloudId", "CloudId is not set in output response ["},
        {"subClientId", "Archive subclient is not set in output response ["},
        {"dumpLocation", "Archive stub location is not set in output response ["},
        {"intervals", "requestedTimeRangeSet is not set in output response ["},
    };
    // The answer is written straight into the registry as the stored answer, so the matcher checks
    // it without asking the server; the log must name the missing part and quote the whole answer
    // in brackets.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        std::string text;
        ASSERT_EQ(0, answerWithout(c.skip).serialize(text));
        ASSERT_TRUE(KQPlatformInfo().setString(kSection, "MIFID_Property_APPID_12", text));
        EvLogCapture log;
        EXPECT_EQ(kMIFIDPolicyUnavailable, match(arguments()));
        EXPECT_TRUE(log.contains("documentMatcherMIFID", std::string(c.message) + text + "]"));
    }
    // The complete answer passes the same checks.
    std::string text;
    ASSERT_EQ(0, answerWithout("").serialize(text));
    ASSERT_TRUE(KQPlatformInfo().setString(kSection, "MIFID_Property_APPID_12", text));
    EXPECT_EQ(0, match(arguments()));
    EXPECT_TRUE(stack_.engine().received().size() > 0);
}

TEST_F(ComplianceTest, ResultsOfCallsThatIndexNothing) {
    const std::string empty = stack_.dir().file("empty.txt");
    lmtest::writeFile(empty, "");
    // "k=v" is inserted at index 1, where a one-byte key is refused rather than ignored.
    std::vector<std::string> oneByteKey = arguments();
    oneByteKey.insert(oneByteKey.begin() + 1, "k=v");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string file;
        int result;
        const char* log;
    };
    const Case cases[] = {
        {"an empty file", arguments(), empty, 0, nullptr},
        {"a file that is not there", arguments(), stack_.dir().file("gone.txt"), kMIFIDDocumentFailed,
         "Failed to monitor this"},
        {"a negative application id", arguments("-4"), {}, kMIFIDPolicyUnavailable, "Invalid appId passed [-4]"},
        {"an application id text over 9 characters", arguments("0000000012"), {}, kMIFIDPolicyUnavailable,
         "Invalid appId passed"},
        {"a one-byte key after the first argument", oneByteKey, {}, kMIFIDBadArguments, "Error: Invalid tokenList\n"},
        {"an application without a policy", arguments("13"), {}, kMIFIDPolicyUnavailable,
         "failed to get monitoring policy details"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EvLogCapture log;
        EXPECT_EQ(c.result, match(c.args, c.file));
        if (c.log) {
            EXPECT_TRUE(log.contains("documentMatcherMIFID", c.log));
        }
    }
    // None of these calls may have sent a batch, not even the empty file.
    EXPECT_TRUE(stack_.batches().empty());
}

// Policy 32 lists both templates and is reached through application 14; the records carry template
// 12, "second", not the first template listed.
TEST_F(ComplianceTest, WithASecondTemplateRecordsCarryItsIdAndName) {
    ASSERT_TRUE(stack_.addPolicy(32, "two", {"lines", "second"},
                                 {{"Cloud Id", "3"}, {"Factor", "1"}, {"age ci data after days", "1"}}, err_))
        << err_;
    ASSERT_EQ(0, LMMgmt::setComplianceApplication(stack_.db(), "two", 14, err_)) << err_;
    ASSERT_EQ(0, match(arguments("14")));
    auto batches = stack_.batches();
    ASSERT_EQ(1u, batches.size());
    EXPECT_EQ((std::vector<std::string>(2, "12")), fieldValues(batches[0].documents, "TemplateId"));
    EXPECT_EQ((std::vector<std::string>(2, "second")), fieldValues(batches[0].documents, "TemplateName"));
}

// Separator flags 8 alone mean CSV: a quoted field keeps its comma and blank. 9 (comma and blank)
// splits the same line as text.
TEST_F(ComplianceTest, OnlySeparatorEightReadsTheFileAsCsv) {
    const std::string file = stack_.dir().file("quoted.csv");
    lmtest::writeFile(file, "\"a b, c\",d\n");
    const struct {
        int64_t flags;
        bool csv;
    } cases[] = {{8, true}, {9, false}};
    // Ids 21 and 22 serve at once as template, policy and application id for flags 8 and 9.
    int64_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string name = "sep" + std::to_string(c.flags);
        // Two columns, so the line can split into two fields; only with flag 8 does the quoted "a
        // b, c" stay one field.
        ASSERT_TRUE(stack_.addTemplate(name, ++id, err_, c.flags, 2)) << err_;
        ASSERT_TRUE(stack_.addPolicy(id, name, {name}, {{"Cloud Id", "3"}}, err_)) << err_;
        ASSERT_EQ(0, LMMgmt::setComplianceApplication(stack_.db(), name, id, err_)) << err_;
        // Counting batches before each call lets the check look only at the batch this case added.
        const size_t before = stack_.batches().size();
        ASSERT_EQ(0, match(arguments(std::to_string(id)), file));
        auto batches = stack_.batches();
        ASSERT_EQ(before + 1, batches.size());
        EXPECT_EQ(c.csv, batches.back().documents.find(">a b, c</field>") != std::string::npos)
            << batches.back().documents;
    }
}

} // namespace
