// Lines pushed with lmctl and compliance records, with real processes: lmctl (which runs the
// engine library), lm-host and lm-indexd. lm-indexd keys documents by content id, so its counts
// are counts of distinct ids: a line indexed twice or lost shows in them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/IntegrationSupport.h"
#include "pipeline/PipelineTestSupport.h"

using namespace std::chrono_literals;

namespace {

// 41 and 42 are added in SetUp; 43 is added only by the compliance test.
constexpr int kAppPolicy = 41;
constexpr int kStreamPolicy = 42;
constexpr int kArchivePolicy = 43;

// Lines long enough that 10,000 of them take more than one call of 1 MiB.
std::string paddedLines(int from, int to) {
    std::string s;
    // Each line is at least 129 bytes (8 for "1 word1 ", 120 of padding, a newline), so 10,000
    // lines are over 1,290,000 bytes, more than 1 MiB.
    const std::string pad(120, 'p');
    for (int i = from; i <= to; ++i) s += std::to_string(i) + " word" + std::to_string(i) + " " + pad + "\n";
    return s;
}

// lmctl push with its standard input on a pipe the test writes to; stopped by pid.
class PushProcess {
public:
    bool start(const std::vector<std::string>& args) {
        int fds[2];
        // Both ends are close-on-exec so the child does not keep a copy of the write end; dup2
        // below gives the child a standard input without that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        // execv needs mutable char pointers, so the arguments are copied and kept alive until the
        // exec.
        std::vector<std::string> argv = args;
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_ = ::fork();
        // In the child the pipe's read end becomes standard input; 127 is the exit code if execv
        // fails.
        if (pid_ == 0) {
            ::dup2(fds[0], STDIN_FILENO);
            // The child's standard output is discarded; its standard error is left as it is.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        // The parent keeps only the write end; the child holds the read end.
        in_ = fds[1];
        return pid_ > 0;
    }
    bool write(const std::string& text) {
        // A write that the kernel takes only in part counts as a failure.
        return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput() {
        // Closing the write end gives the child end of input, which lets the push finish; it is
        // safe to call twice.
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The exit code; -1 when it did not end within the time.
    int wait(std::chrono::seconds timeout) {
        // Polls with WNOHANG every 50 ms instead of blocking, so a child that hangs costs only the
        // timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped here, so the destructor must not kill or wait for this pid
                // again.
                pid_ = -1;
                // A child ended by a signal gives -1, the same as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    ~PushProcess() {
        closeInput();
        // A child that was never waited for is killed and reaped, so no process outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

class PushIntegrationTest : public ::testing::Test {
protected:
    // Adds the words template as id 50 and two policies on it, app (41) and stream (42).
    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        const std::string words = stack_.dir().file("words.xml");
        lmtest::writeFile(words, pipelinetest::text(pipelinetest::numberWordText()));
        ASSERT_EQ(0, stack_.lmctl({"template", "add", words, "--name", "words", "--id", "50"}).exitCode);
        for (auto [id, name] : {std::pair{kAppPolicy, "app"}, std::pair{kStreamPolicy, "stream"}}) {
            auto r = stack_.lmctl({"policy", "add", name, "--template", "words", "--cloud", "main", "--id",
                                   std::to_string(id), "--property", "Factor=1", "--property",
                                   "age ci data after days=30"});
            ASSERT_EQ(0, r.exitCode) << r.output;
        }
    }

    // Counts over every core whose name begins with the policy's prefix, so all of its day cores
    // are summed.
    long documents(int policy, const std::string& query = "*:*") const {
        return stack_.countIn("kqcorelm_" + std::to_string(policy) + "_", query);
    }

    // Waits until the policy holds `n` documents; the count last seen.
    long waitForDocuments(int policy, long n, std::chrono::seconds timeout) const {
        // Stops only at exactly n and returns the last count, so a failing check shows what was
        // there.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        long seen = documents(policy);
        while (seen != n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            seen = documents(policy);
        }
        return seen;
    }

    lmtest::EngineStack stack_{{.instance = lmtest::EngineStack::Instance::Lmctl}};
};

TEST_F(PushIntegrationTest, EveryLineLandsExactlyOnce) {
    const std::string first = stack_.dir().file("first.log");
    lmtest::writeFile(first, paddedLines(1, 10000));
    // 300 seconds allows for the 10,000 lines going through more than one call.
    auto r = stack_.lmctl({"push", "app", first}, 300s);
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("10000 lines pushed to policy app")) << r.output;
    EXPECT_EQ(10000, documents(kAppPolicy));
    // The numbers go on across calls: each line once under its own number.
    const struct {
        const char* query;
        long count;
    } checks[] = {{"LineNumber:[1 TO 10000]", 10000}, {"LineNumber:10000", 1}, {"LineNumber:[10001 TO *]", 0},
                  {"FileName:first.log", 10000}};
    for (const auto& c : checks) EXPECT_EQ(c.count, documents(kAppPolicy, c.query)) << c.query;

    const std::string second = stack_.dir().file("second.log");
    lmtest::writeFile(second, paddedLines(20001, 20100));
    // --file-name replaces the file's own name, and 100 more lines bring the policy to 10,100.
    r = stack_.lmctl({"push", "app", second, "--file-name", "other.log"}, 120s);
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(10100, documents(kAppPolicy));
    EXPECT_EQ(100, documents(kAppPolicy, "FileName:other.log"));
}

TEST_F(PushIntegrationTest, StandardInputIsIndexedBeforeItEnds) {
    PushProcess p;
    // With no file argument the push reads standard input.
    ASSERT_TRUE(p.start({LMCTL_BIN, "--registry", stack_.hostRegistry(), "push", "stream"}));
    ASSERT_TRUE(p.write(pipelinetest::numberedLines(1, 20)));
    // The input is still open here, so these documents were indexed before end of input.
    EXPECT_EQ(20, waitForDocuments(kStreamPolicy, 20, 60s));
    ASSERT_TRUE(p.write(pipelinetest::numberedLines(21, 25)));
    EXPECT_EQ(25, waitForDocuments(kStreamPolicy, 25, 60s));
    p.closeInput();
    EXPECT_EQ(0, p.wait(60s));
    EXPECT_EQ(25, documents(kStreamPolicy));
    EXPECT_EQ(1, documents(kStreamPolicy, "LineNumber:25"));
}

// A log written a line every quarter second is never quiet for a second: its lines must still be
// pushed as they come, not held until a whole chunk has gathered or the input ends.
TEST_F(PushIntegrationTest, AGrowingLogIsIndexedWhileItIsStillWritten) {
    PushProcess p;
    ASSERT_TRUE(p.start({LMCTL_BIN, "--registry", stack_.hostRegistry(), "push", "stream"}));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // Writes one line every 250 ms, at most 120 lines (about 30 seconds), and stops early on the
    // flag or a failed write.
    std::thread writer([&] {
        for (int i = 1; i <= 120 && !stop; ++i) {
            if (!p.write(pipelinetest::numberedLines(i, i))) return;
            written = i;
            std::this_thread::sleep_for(250ms);
        }
    });
    long seenWhileWriting = 0;
    // Polls every 100 ms for up to 20 seconds until the first document is searchable.
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         seenWhileWriting == 0 && std::chrono::steady_clock::now() < deadline;)
        if ((seenWhileWriting = documents(kStreamPolicy)) == 0) std::this_thread::sleep_for(100ms);
    // Read before the writer stops: true means a line was searchable while lines were still being
    // written.
    const bool stillWriting = written < 120;
    stop = true;
    // The writer is joined before the input is closed, so no write reaches a closed descriptor.
    writer.join();
    EXPECT_GE(seenWhileWriting, 1);
    EXPECT_TRUE(stillWriting) << "the writer ended before any line was searchable";
    p.closeInput();
    EXPECT_EQ(0, p.wait(60s));
    // All written lines are indexed once after the input ends, and the last has its own line
    // number.
    EXPECT_EQ(written.load(), documents(kStreamPolicy));
    EXPECT_EQ(1, documents(kStreamPolicy, "LineNumber:" + std::to_string(written.load())));
}

TEST_F(PushIntegrationTest, AnEngineRefusalFailsThePush) {
    const std::string file = stack_.dir().file("x.log");
    lmtest::writeFile(file, "1 a b\n");
    auto r = stack_.lmctl({"push", "no-such-policy", file});
    // An unknown policy gives exit code 1 and the engine's message.
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Failed to get policyid")) << r.output;
}

TEST_F(PushIntegrationTest, AComplianceCsvFileIsIndexedWithItsComplianceFields) {
    LogMonitoring::TemplateXML csv = pipelinetest::numberWordText();
    // The csv template is the words template with only its separator flags changed.
    csv.set_separatorFlags(8);
    const std::string tpl = stack_.dir().file("csv.xml");
    lmtest::writeFile(tpl, pipelinetest::text(csv));
    ASSERT_EQ(0, stack_.lmctl({"template", "add", tpl, "--name", "csv", "--id", "51"}).exitCode);
    auto r = stack_.lmctl({"policy", "add", "archive", "--template", "csv", "--cloud", "main", "--id",
                           std::to_string(kArchivePolicy), "--property", "Factor=1"});
    ASSERT_EQ(0, r.exitCode) << r.output;
    // The compliance app 12 matches the literal.apid=12 passed below.
    r = stack_.lmctl({"policy", "set-compliance-app", "archive", "12"});
    ASSERT_EQ(0, r.exitCode) << r.output;
    const std::string file = stack_.dir().file("trades.csv");
    // Two fields are quoted; the first holds a comma, yet the file must still give exactly three
    // records.
    lmtest::writeFile(file, "1,buy,\"100 shares, limit\"\n2,sell,50 shares\n3,buy,\"7 shares\"\n");
    // Each literal becomes a field of every record: jid to backupJobId_if, apid to subclientId_in,
    // clid to sourceClientId_in, kqturboguid to fileGuid_sn and conv to FileName.
    const std::vector<std::string> args = {
        "compliance",   file,          "--arg", "literal.jid=55",         "--arg", "literal.apid=12",
        "--arg",        "literal.clid=4", "--arg", "literal.url=/archive/trades.csv", "--arg",
        "literal.conv=trades.csv", "--arg", "literal.kqturboguid=GUID-9", "--arg", "literal.afid=100",
        "--arg",        "literal.afof=200", "--arg", "literal.vyn=300",    "--arg", "literal.atyp=29"};
    r = stack_.lmctl(args, 120s);
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("result 0")) << r.output;
    const struct {
        const char* query;
        long count;
    } checks[] = {{"*:*", 3},
                  {"backupJobId_if:55", 3},
                  {"subclientId_in:12", 3},
                  {"sourceClientId_in:4", 3},
                  {"fileGuid_sn:GUID-9", 3},
                  {"FileName:trades.csv", 3},
                  {"backupJobId_if:56", 0}};
    // The records can become searchable after lmctl returns, so the count is awaited before the
    // checks.
    ASSERT_EQ(3, waitForDocuments(kArchivePolicy, 3, 10s));
    for (const auto& c : checks) EXPECT_EQ(c.count, documents(kArchivePolicy, c.query)) << c.query;

    // The same file again replaces its records: their ids come from the job and the file key.
    r = stack_.lmctl(args, 120s);
    ASSERT_EQ(0, r.exitCode) << r.output;
    // Still 3 documents, not 6, after the second run.
    EXPECT_EQ(3, documents(kArchivePolicy));
}

} // namespace
