// lmctl upload and search with the policy's index engine nodes on real Solr nodes instead of
// lm-indexd: the same documents must arrive, each record exactly once, and a stopped node must be
// failed over. Solr makes no core on first use, so the test creates every core the upload can
// name ahead: the plain ones and the day cores around today.
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/IntegrationSupport.h"
#include "pipeline/PipelineTestSupport.h"
#include "support/LoopbackHttp.h"
#include "support/SolrNode.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kPolicy = 31;

// The day cores of the policy an upload of records without an event time may use: around now, in
// UTC as the engine names them.
std::vector<std::string> dayCoresAroundNow() {
    std::vector<std::string> names;
    for (int d = -1; d <= 1; ++d) {
        const time_t t = std::time(nullptr) + d * 86400;
        struct tm u {};
        gmtime_r(&t, &u);
        names.push_back("kqcorelm_" + std::to_string(kPolicy) + "_" + std::to_string(u.tm_year + 1900) + "_" +
                        std::to_string(u.tm_mon + 1) + "_" + std::to_string(u.tm_mday));
    }
    return names;
}

std::vector<std::string> coresOfTheUpload() {
    std::vector<std::string> names = {"kqcorelm0", "kqcorelm1", "kqcorelm2", "kqcorelm3"};
    for (const std::string& d : dayCoresAroundNow()) names.push_back(d);
    return names;
}

// contentid -> how often it was found, over the given cores of one node.
bool countIds(const lmtest::SolrNode& node, const std::vector<std::string>& cores, std::map<std::string, int>& ids,
              std::string& why) {
    for (const std::string& core : cores) {
        const lmtest::HttpReply r = lmtest::httpRequest(
            "GET", node.baseUrl() + "/" + core + "/select?" +
                       lmtest::encodeQuery({{"q", "*:*"}, {"fl", "contentid"}, {"rows", "100000"}, {"wt", "json"}}));
        const nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
        if (r.status != 200 || j.is_discarded() || !j.contains("response")) {
            why = core + ": HTTP " + std::to_string(r.status) + " " + r.body.substr(0, 300);
            return false;
        }
        for (const auto& d : j["response"]["docs"]) ++ids[d.value("contentid", "")];
    }
    return true;
}

class SolrUploadTest : public ::testing::Test {
protected:
    // lm-host and lmctl as always; the cloud's node is the port a Solr node then takes.
    void startStack(int extraNodes) {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        ports_ = {stack_.indexdPort()};
        // A cloud has one node per client: a further node is a further client, served by the
        // same lm-host.
        for (int i = 0; i < extraNodes; ++i) {
            const std::string client = "enginehost" + std::to_string(i + 2);
            ports_.push_back(lmtest::freeLoopbackPort());
            auto r = stack_.lmctl({"client", "add", client, "--id", std::to_string(90 + i), "--host", "127.0.0.1",
                                   "--port", std::to_string(stack_.hostPort())});
            ASSERT_EQ(0, r.exitCode) << r.output;
            r = stack_.lmctl({"node", "add", "main", "--client", client, "--host", "127.0.0.1", "--port",
                              std::to_string(ports_.back())});
            ASSERT_EQ(0, r.exitCode) << r.output;
        }
        const std::string file = stack_.dir().file("words.xml");
        lmtest::writeFile(file, pipelinetest::text(pipelinetest::numberWordText()));
        ASSERT_EQ(0, stack_.lmctl({"template", "add", file, "--name", "words", "--id", "50"}).exitCode);
        auto r = stack_.lmctl({"policy", "add", "uploads", "--template", "words", "--type", "4", "--cloud", "main",
                               "--id", std::to_string(kPolicy)});
        ASSERT_EQ(0, r.exitCode) << r.output;
    }

    void startSolr(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            solr_.push_back(std::make_unique<lmtest::SolrNode>());
            ASSERT_TRUE(solr_.back()->start(ports_[i])) << solr_.back()->why();
            for (const std::string& core : coresOfTheUpload())
                ASSERT_TRUE(solr_.back()->createCore(core)) << solr_.back()->why();
        }
    }

    std::string logOf(int lines) {
        const std::string path = stack_.dir().file("words.log");
        lmtest::writeFile(path, pipelinetest::numberedLines(1, lines));
        return path;
    }

    // Every record once over the policy's cores of the node.
    void expectEachRecordOnce(lmtest::SolrNode& node, int records) {
        std::map<std::string, int> ids;
        std::string why;
        ASSERT_TRUE(countIds(node, dayCoresAroundNow(), ids, why)) << why;
        EXPECT_EQ(static_cast<size_t>(records), ids.size());
        int twice = 0;
        for (const auto& [id, n] : ids) twice += n > 1 ? 1 : 0;
        EXPECT_EQ(0, twice) << "records indexed more than once";
        EXPECT_EQ(0u, ids.count("")) << "documents without contentid";
    }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl, .startIndexd = false}};
    std::vector<int> ports_;
    std::vector<std::unique_ptr<lmtest::SolrNode>> solr_;
};

TEST_F(SolrUploadTest, UploadAndSearchOnASolrNode) {
    ASSERT_NO_FATAL_FAILURE(startStack(0));
    ASSERT_NO_FATAL_FAILURE(startSolr(1));
    constexpr int kLines = 300;
    auto r = stack_.lmctl({"upload", "uploads", logOf(kLines), "--wait", "--timeout", "120"});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("300 documents in the index")) << r.output;
    expectEachRecordOnce(*solr_[0], kLines);

    auto found = stack_.lmctl({"search", "uploads", "details_ln:word77", "--rows", "5"});
    ASSERT_EQ(0, found.exitCode) << found.output;
    EXPECT_NE(std::string::npos, found.output.find("1 matches")) << found.output;
    auto all = stack_.lmctl({"search", "uploads", "*:*", "--rows", "1"});
    ASSERT_EQ(0, all.exitCode) << all.output;
    EXPECT_NE(std::string::npos, all.output.find("300 matches")) << all.output;
}

// The cloud's first node is stopped: the upload goes to the second, whole and once.
TEST_F(SolrUploadTest, UploadFailsOverToTheSecondSolrNode) {
    ASSERT_NO_FATAL_FAILURE(startStack(1));
    ASSERT_NO_FATAL_FAILURE(startSolr(2));
    solr_[0]->stop();
    constexpr int kLines = 200;
    auto r = stack_.lmctl({"upload", "uploads", logOf(kLines), "--wait", "--timeout", "180"});
    ASSERT_EQ(0, r.exitCode) << r.output;
    expectEachRecordOnce(*solr_[1], kLines);
    // The first node was tried and given up, not passed over.
    EXPECT_NE(std::string::npos, stack_.hostLog().find("Failed to index data")) << stack_.hostLog().substr(0, 4000);
}

}  // namespace
