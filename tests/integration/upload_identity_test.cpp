// Uploading a file again, and an lm-host killed in the middle of an upload, with real processes:
// lmctl, lm-host and lm-indexd. The index must end with one document per record of the file,
// whatever happened to the runs before.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/IntegrationSupport.h"
#include "pipeline/PipelineTestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string lines(int from, int to) { return pipelinetest::numberedLines(from, to); }

class UploadIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        const std::string file = stack_.dir().file("words.xml");
        lmtest::writeFile(file, pipelinetest::text(pipelinetest::numberWordText()));
        ASSERT_EQ(0, stack_.lmctl({"template", "add", file, "--name", "words", "--id", "50"}).exitCode);
        auto r = stack_.lmctl({"policy", "add", "uploads", "--template", "words", "--type", "4", "--cloud", "main",
                               "--id", "31"});
        ASSERT_EQ(0, r.exitCode) << r.output;
        fs::create_directories(stack_.dir().file("src"));
    }

    std::string source(const std::string& name) const { return stack_.dir().file("src/" + name); }
    // Documents of policy 31; lm-indexd keys them by content id, so this counts distinct ids.
    long documents() const { return stack_.countIn("kqcorelm_31_"); }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl}};
};

// The same file uploaded again replaces its documents; grown, it keeps the ids of its earlier
// lines and adds its new ones; another file with the same lines is a file of its own.
TEST_F(UploadIdentityTest, UploadingAFileAgainReplacesItsDocuments) {
    const std::string a = source("a.log");
    lmtest::writeFile(a, lines(1, 40));
    struct Step {
        const char* what;
        std::string append; // added to a.log before the upload
        std::string file;
        long documents; // in the index afterwards
    };
    const Step steps[] = {
        {"first upload", "", a, 40},
        {"the same file again", "", a, 40},
        {"grown by ten lines", lines(41, 50), a, 50},
        {"a copy of it", "", source("copy.log"), 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.append.empty()) lmtest::writeFile(a, lmtest::readFile(a) + s.append);
        if (s.file != a) fs::copy_file(a, s.file, fs::copy_options::overwrite_existing);
        auto r = stack_.lmctl({"upload", "uploads", s.file, "--wait", "--timeout", "60"});
        ASSERT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(s.documents, documents());
    }
    EXPECT_TRUE(fs::is_empty(stack_.staging()));
}

// lm-host killed while it indexes a long upload: lmctl --wait says so instead of waiting for its
// time-out, the next lm-host of the instance ends the run failed and removes its staged folder,
// and uploading the file again leaves one document per record.
TEST_F(UploadIdentityTest, RunOfAKilledHostIsEndedWhenTheHostStartsAgain) {
    constexpr int kLines = 30000;
    const std::string a = source("long.log");
    lmtest::writeFile(a, lines(1, kLines));
    lmtest::ChildProcess upload;
    ASSERT_TRUE(upload.start({LMCTL_BIN, "--registry", stack_.hostRegistry(), "upload", "uploads", a, "--wait"}));
    ASSERT_FALSE(upload.waitForLine("upload accepted", 30s).empty()) << upload.output();
    ASSERT_TRUE(stack_.waitForHostLog("Started to index file"));
    ASSERT_TRUE(stack_.hostProcess().signal(SIGKILL));
    ASSERT_NE(-1, stack_.hostProcess().wait(10s));

    // Far below the default time-out of an hour: lmctl noticed.
    const int status = upload.wait(60s);
    ASSERT_NE(-1, status) << upload.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << upload.output();
    EXPECT_NE(std::string::npos,
              upload.output().find("lm-host at 127.0.0.1:" + std::to_string(stack_.hostPort()) +
                                   " went away; the run is unfinished"))
        << upload.output();
    auto rows = stack_.files(31);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(2, rows[0].state); // nobody has ended it yet
    EXPECT_FALSE(fs::is_empty(stack_.staging()));

    lmtest::ChildProcess host;
    ASSERT_TRUE(host.start({LM_HOST_BIN, "--registry", stack_.hostRegistry()}));
    ASSERT_FALSE(host.waitForLine("listening on", 15s).empty()) << host.output();
    rows = stack_.files(31);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(4, rows[0].state);
    EXPECT_EQ(2, rows[0].resultCode);
    EXPECT_EQ(0, stack_.policyValue(31, "state"));
    EXPECT_TRUE(fs::is_empty(stack_.staging()));
    EXPECT_NE(std::string::npos, stack_.hostLog().find("the engine host stopped during the run"));

    auto again = stack_.lmctl({"upload", "uploads", a, "--wait", "--timeout", "120"});
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_EQ(kLines, documents());
    host.signal(SIGTERM);
    host.wait(20s);
}

} // namespace
