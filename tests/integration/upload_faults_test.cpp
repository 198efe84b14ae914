// Uploads through faults of the index engine, with real processes: lm-indexd killed in the middle
// of an upload and started again, or gone for good. Every record must end in the index exactly
// once, and a file whose records did not all reach the index must never be reported indexed.
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/IntegrationSupport.h"
#include "pipeline/PipelineTestSupport.h"
#include "platform/messages/catalogue/Catalogue.h"

using namespace LogMonitoring;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Lines long enough that a file of a few tens of thousands of them fills several batches.
std::string longLines(int count) {
    std::string s;
    const std::string padding(1000, 'x');
    for (int i = 1; i <= count; ++i) s += std::to_string(i) + " word" + std::to_string(i) + " " + padding + "\n";
    return s;
}

class UploadFaultsTest : public ::testing::Test {
protected:
    static lmtest::EngineStack::Options options(const std::string& retrySeconds, const std::string& sendPool) {
        return {.instance = lmtest::EngineStack::Instance::Lmctl,
                .hostLogLevel = 1,
                .registryValues = {{"EventManager", "nLMBatchRetrySeconds", retrySeconds},
                                   {"EventManager", "nLMCIUseThreadPool", sendPool}}};
    }
    explicit UploadFaultsTest(const std::string& retrySeconds = "300", const std::string& sendPool = "0")
        : stack_(options(retrySeconds, sendPool)) {}

    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        const std::string file = stack_.dir().file("words.xml");
        lmtest::writeFile(file, pipelinetest::text(pipelinetest::numberWordText()));
        ASSERT_EQ(0, stack_.lmctl({"template", "add", file, "--name", "words", "--id", "50"}).exitCode);
        auto r = stack_.lmctl({"policy", "add", "uploads", "--template", "words", "--type", "4", "--cloud", "main",
                               "--id", "31"});
        ASSERT_EQ(0, r.exitCode) << r.output;
        source_ = stack_.dir().file("src/big.log");
        fs::create_directories(stack_.dir().file("src"));
        lmtest::writeFile(source_, longLines(kLines));
    }

    // Starts `lmctl upload --wait` of the big file and returns once the index holds some of it.
    bool startUploadAndWaitForFirstBatch(lmtest::ChildProcess& ctl) {
        if (!ctl.start({LMCTL_BIN, "--registry", stack_.hostRegistry(), "upload", "uploads", source_, "--wait"}))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stack_.countIn("kqcorelm_31_") > 0) return true;
            if (!ctl.running()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void killAndRestartIndexdDuringUpload();

    void killIndexd() {
        ASSERT_TRUE(stack_.indexdProcess().signal(SIGKILL));
        ASSERT_NE(-1, stack_.indexdProcess().wait(10s));
    }

    static constexpr int kLines = 30000;
    lmtest::EngineStack stack_;
    std::string source_;
};

class UploadGivesUpTest : public UploadFaultsTest {
protected:
    UploadGivesUpTest() : UploadFaultsTest("2") {}
};

// The same with batches sent on a pool of two senders, whose replies come after the reader moved on.
class PooledUploadFaultsTest : public UploadFaultsTest {
protected:
    PooledUploadFaultsTest() : UploadFaultsTest("300", "2") {}
};

// lm-indexd dies after the first batches and comes back a few seconds later: the run waits for it,
// reads again from its last acknowledged batch, and every record is in the index exactly once.
TEST_F(UploadFaultsTest, IndexEngineKilledAndRestartedLosesNothingAndDoublesNothing) {
    killAndRestartIndexdDuringUpload();
}

TEST_F(PooledUploadFaultsTest, IndexEngineKilledAndRestartedLosesNothingAndDoublesNothing) {
    killAndRestartIndexdDuringUpload();
}

void UploadFaultsTest::killAndRestartIndexdDuringUpload() {
    lmtest::ChildProcess ctl;
    ASSERT_TRUE(startUploadAndWaitForFirstBatch(ctl)) << ctl.output();
    const long before = stack_.countIn("kqcorelm_31_");
    killIndexd();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(stack_.restartIndexd()) << stack_.why();

    const int status = ctl.wait(300s);
    ASSERT_NE(-1, status) << ctl.output();
    const std::string out = ctl.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(std::string::npos, out.find("indexed result 0")) << out;
    EXPECT_LT(before, kLines) << "the index had the whole file before the kill; the test proves nothing";
    // contentid is the unique key: a record sent twice replaces itself, so the count is exact.
    EXPECT_EQ(kLines, stack_.countIn("kqcorelm_31_"));
    EXPECT_EQ(1, stack_.countIn("kqcorelm_31_", "details_ln:word1"));
    EXPECT_EQ(1, stack_.countIn("kqcorelm_31_", "details_ln:word" + std::to_string(kLines)));
    const std::string log = stack_.hostLog();
    EXPECT_NE(std::string::npos, log.find("was not taken by the index engine")) << "no batch was lost";
}

// lm-indexd dies and stays away: once the retry budget is spent the file ends failed (state 4,
// result 2), lmctl says so and exits 1.
TEST_F(UploadGivesUpTest, IndexEngineGoneForGoodFailsTheFile) {
    lmtest::ChildProcess ctl;
    ASSERT_TRUE(startUploadAndWaitForFirstBatch(ctl)) << ctl.output();
    killIndexd();
    const int status = ctl.wait(120s);
    ASSERT_NE(-1, status) << ctl.output();
    const std::string out = ctl.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(std::string::npos, out.find("failed result 2")) << out;
    EXPECT_EQ(std::string::npos, out.find("indexed result")) << out;
    auto rows = stack_.files(31);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(4, rows[0].state);
    EXPECT_EQ(2, rows[0].resultCode);
    EXPECT_NE(std::string::npos, stack_.hostLog().find("giving up on")) << stack_.hostLog();
}

} // namespace
