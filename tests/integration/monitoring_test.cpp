// Live files followed by lm-host through faults, with real processes: lm-host and lm-indexd
// killed with SIGKILL at random moments while a writer appends thousands of records a second,
// rotation by rename, copytruncate, a file deleted and recreated, an inode given new contents.
// Each test ends with a count by content id: every record written is in the index exactly once,
// and every multi-line record whole.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/IntegrationSupport.h"
#include "integration/LiveLogWriter.h"
#include "pipeline/PipelineTestSupport.h"
#include "platform/localdb/LMDBInterface.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCores = "kqcorelm_41_";

// What the index holds of the writer's records.
struct Tally {
    long documents = 0;
    std::map<int, int> copies;     // record number -> documents
    std::map<std::string, int> ids; // content id -> documents
    int incomplete = 0;            // multi-line records without both continuation lines
    std::string firstProblem;
};

class MonitoringTest : public ::testing::Test {
protected:
    static lmtest::EngineStack::Options options() {
        return {.instance = lmtest::EngineStack::Instance::Lmctl,
                .hostLogLevel = 2,
                .registryValues = {{"Host", "nMonitorIntervalSeconds", "0.2"},
                                   {"Host", "nMultilineFlushSeconds", "2"},
                                   {"EventManager", "nLMBatchRetrySeconds", "120"}}};
    }
    MonitoringTest() : stack_(options()) {}

    void SetUp() override {
        ASSERT_TRUE(stack_.start()) << stack_.why();
        const std::string file = stack_.dir().file("words.xml");
        lmtest::writeFile(file, pipelinetest::text(pipelinetest::numberWordText()));
        ASSERT_EQ(0, stack_.lmctl({"template", "add", file, "--name", "words", "--id", "50"}).exitCode);
        logs_ = stack_.dir().file("logs");
        fs::create_directories(logs_);
        auto r = stack_.lmctl(
            {"policy", "add", "live", "--template", "words", "--cloud", "main", "--id", "41", "--path", logs_ + "/*.log"});
        ASSERT_EQ(0, r.exitCode) << r.output;
    }

    // Every document of the policy's cores, tallied by record number and content id.
    Tally tally(bool writerRecords) const {
        Tally t;
        nlohmann::json status =
            nlohmann::json::parse(stack_.httpGet("/solr/admin/cores?action=STATUS&wt=json"), nullptr, false);
        if (status.is_discarded() || !status.contains("status")) {
            t.documents = -1;
            return t;
        }
        for (const auto& core : status["status"].items()) {
            if (core.key().rfind(kCores, 0) != 0) continue;
            nlohmann::json j = nlohmann::json::parse(
                stack_.httpGet("/solr/" + core.key() + "/select?q=*:*&rows=10000000&fl=contentid,LogLine&wt=json"),
                nullptr, false);
            if (j.is_discarded() || !j.contains("response")) {
                t.documents = -1;
                return t;
            }
            for (const auto& doc : j["response"]["docs"]) {
                ++t.documents;
                const std::string line = doc.value("LogLine", std::string());
                const std::string id = doc.value("contentid", std::string());
                const int n = std::atoi(line.c_str());
                ++t.copies[n];
                ++t.ids[id];
                size_t continued = 0;
                for (size_t at = line.find("continued line"); at != std::string::npos;
                     at = line.find("continued line", at + 1))
                    ++continued;
                const size_t expected = writerRecords && lmtest::LiveLogWriter::isMultiLine(n) ? 2 : 0;
                if (continued != expected) {
                    ++t.incomplete;
                    if (t.firstProblem.empty()) t.firstProblem = "record " + id + ": [" + line + "]";
                }
            }
        }
        return t;
    }

    long indexed() const { return stack_.countIn(kCores); }

    // Waits until the index holds `records` documents (or the time is up).
    bool waitForIndexed(long records, std::chrono::seconds timeout = 90s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (indexed() >= records) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Every record 1..written is in the index exactly once, whole (`writerRecords`: written by
    // LiveLogWriter, every tenth with two continuation lines).
    void expectExactlyOnce(int written, bool writerRecords = true) const {
        EXPECT_TRUE(waitForIndexed(written)) << "indexed " << indexed() << " of " << written;
        std::this_thread::sleep_for(1s); // anything doubled would arrive now
        const Tally t = tally(writerRecords);
        int missing = 0, doubled = 0;
        std::string example;
        for (int n = 1; n <= written; ++n) {
            const auto it = t.copies.find(n);
            const int copies = it == t.copies.end() ? 0 : it->second;
            if (copies == 0) ++missing;
            if (copies > 1) ++doubled;
            if (copies != 1 && example.empty()) example = "record " + std::to_string(n) + ": " + std::to_string(copies);
        }
        EXPECT_EQ(written, t.documents) << example;
        EXPECT_EQ(0, missing) << example;
        EXPECT_EQ(0, doubled) << example;
        EXPECT_EQ(static_cast<size_t>(t.documents), t.ids.size()) << "content ids shared";
        EXPECT_EQ(0, t.incomplete) << t.firstProblem;
        EXPECT_EQ(0u, t.copies.count(0)) << "documents that are not records of the writer";
        if (missing != 0 || doubled != 0) std::printf("the end of the host log:\n%s", hostLogTail().c_str());
    }

    // The end of the host log (its last 400 lines), to tell a lost record's story.
    std::string hostLogTail() const {
        std::istringstream log(stack_.hostLog());
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        std::string out;
        for (size_t i = lines.size() > 400 ? lines.size() - 400 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
        return out;
    }

    void killHost() {
        ASSERT_TRUE(stack_.hostProcess().signal(SIGKILL));
        ASSERT_NE(-1, stack_.hostProcess().wait(10s));
    }

    // With lm-host dead and lm-indexd up: every record before a file's saved position is in the
    // index (the position never runs ahead of the index's answer).
    void expectSavedPositionsIndexed() const {
        std::vector<LMPolicyFile> files;
        LMDBInterface db;
        ASSERT_EQ(0, db.getPolicyFiles(41, files));
        const Tally t = tally(true);
        for (const LMPolicyFile& f : files) {
            const std::string text = lmtest::readFile(f.filePath);
            if (static_cast<size_t>(f.lastOffset) > text.size()) continue; // rotated meanwhile
            std::istringstream lines(text.substr(0, static_cast<size_t>(f.lastOffset)));
            int behind = 0;
            for (std::string line; std::getline(lines, line);) {
                const int n = std::atoi(line.c_str());
                if (n > 0 && t.copies.count(n) == 0) ++behind;
            }
            EXPECT_EQ(0, behind) << "records before the saved position of " << f.filePath << " (" << f.lastOffset
                                 << ") that the index does not have";
        }
        db.disconnect();
    }
    void killIndexd() {
        ASSERT_TRUE(stack_.indexdProcess().signal(SIGKILL));
        ASSERT_NE(-1, stack_.indexdProcess().wait(10s));
    }

    // Kills the chosen processes at random moments while the writer writes, restarting them.
    void killAtRandom(lmtest::LiveLogWriter& writer, bool host, bool indexd, int times) {
        std::mt19937 random(20261213);
        std::uniform_int_distribution<int> pause(300, 1500);
        ASSERT_TRUE(waitForIndexed(1, 30s)) << stack_.hostLog();
        for (int i = 0; i < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            // The index engine first: the host is caught with a batch it cannot deliver.
            if (indexd) killIndexd();
            if (indexd && host) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            if (host) killHost();
            if (host && !indexd) expectSavedPositionsIndexed();
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random) / 3));
            if (indexd) {
                ASSERT_TRUE(stack_.restartIndexd()) << stack_.why();
            }
            if (host) {
                ASSERT_TRUE(stack_.restartHost()) << stack_.why();
            }
        }
        std::this_thread::sleep_for(1s);
        writer.stop();
    }

    lmtest::EngineStack stack_;
    std::string logs_;
};

TEST_F(MonitoringTest, AppendedRecordsAreIndexedOnceWithTheirContinuationLines) {
    lmtest::LiveLogWriter writer(logs_ + "/app.log", 2000);
    ASSERT_TRUE(writer.start());
    std::this_thread::sleep_for(3s);
    writer.stop();
    expectExactlyOnce(writer.written());
    const auto status = stack_.lmctl({"status", "live"});
    EXPECT_EQ(0, status.exitCode) << status.output;
    EXPECT_NE(std::string::npos, status.output.find(logs_ + "/app.log")) << status.output;
}

TEST_F(MonitoringTest, HostKilledAtRandomMomentsLosesAndDoublesNothing) {
    lmtest::LiveLogWriter writer(logs_ + "/app.log", 2000);
    ASSERT_TRUE(writer.start());
    killAtRandom(writer, true, false, 4);
    expectExactlyOnce(writer.written());
}

TEST_F(MonitoringTest, IndexEngineKilledAtRandomMomentsLosesAndDoublesNothing) {
    lmtest::LiveLogWriter writer(logs_ + "/app.log", 2000);
    ASSERT_TRUE(writer.start());
    killAtRandom(writer, false, true, 3);
    expectExactlyOnce(writer.written());
}

TEST_F(MonitoringTest, BothKilledAtOnceLosesAndDoublesNothing) {
    lmtest::LiveLogWriter writer(logs_ + "/app.log", 2000);
    ASSERT_TRUE(writer.start());
    killAtRandom(writer, true, true, 3);
    expectExactlyOnce(writer.written());
}

// Rotation while writing; the writer goes on without a pause. The rotated names (app.log.N) are
// not under the policy's path. A file is followed from the pass that first sees it: one made and
// rotated away between two passes is never read. So each rotation waits until a record of the
// file it rotates has been indexed; on a loaded machine a pass can take longer than the 1.2 s
// between rotations.
class MonitoringRotationTest : public MonitoringTest,
                               public ::testing::WithParamInterface<lmtest::LiveLogWriter::Op> {};

TEST_P(MonitoringRotationTest, RotatedWhileWritingLosesAndDoublesNothing) {
    lmtest::LiveLogWriter writer(logs_ + "/app.log", 2000);
    ASSERT_TRUE(writer.start());
    ASSERT_TRUE(waitForIndexed(1, 30s)) << stack_.hostLog();
    int writtenBeforeRotation = 0; // records of files already rotated
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(1200ms);
        ASSERT_TRUE(waitForIndexed(writtenBeforeRotation + 1, 60s)) << "the file was never seen";
        writer.request(GetParam());
        writtenBeforeRotation = writer.written(); // the records of the rotated file
    }
    std::this_thread::sleep_for(1s);
    writer.stop();
    expectExactlyOnce(writer.written());
}

INSTANTIATE_TEST_SUITE_P(Rotations, MonitoringRotationTest,
                         ::testing::Values(lmtest::LiveLogWriter::Op::RenameRotate,
                                           lmtest::LiveLogWriter::Op::CopyTruncate,
                                           lmtest::LiveLogWriter::Op::DeleteRecreate),
                         [](const auto& info) {
                             switch (info.param) {
                             case lmtest::LiveLogWriter::Op::RenameRotate: return std::string("RenameAndCreate");
                             case lmtest::LiveLogWriter::Op::CopyTruncate: return std::string("CopyTruncate");
                             default: return std::string("DeleteAndRecreate");
                             }
                         });

// While lm-host is down, the file is deleted and a new one made at its path (most file systems
// give it the inode just freed), and another file is rewritten in place with other contents
// past the position read. Both are new files: read from their start, the old records kept.
// A copytruncate rotation whose file has grown past the position read before the next look: the
// same inode with other first bytes and more of them. The records beyond the position live on in
// the copy beside it and are read there; the new contents are read from their start.
TEST_F(MonitoringTest, TruncatedAndWrittenPastThePositionBetweenTwoLooks) {
    const std::string a = logs_ + "/a.log";
    lmtest::writeFile(a, pipelinetest::numberedLines(1, 100));
    ASSERT_TRUE(waitForIndexed(100, 30s)) << stack_.hostLog();
    killHost();
    lmtest::writeFile(a, pipelinetest::numberedLines(1, 150)); // 101..150 never read
    fs::copy_file(a, a + ".1");
    lmtest::writeFile(a, pipelinetest::numberedLines(151, 400)); // truncated in place, then longer
    ASSERT_TRUE(stack_.restartHost()) << stack_.why();
    expectExactlyOnce(400, false);
}

TEST_F(MonitoringTest, NewFilesUnderOldIdentitiesAreReadFromTheirStart) {
    const std::string a = logs_ + "/a.log", b = logs_ + "/b.log";
    lmtest::writeFile(a, pipelinetest::numberedLines(1, 100));
    lmtest::writeFile(b, pipelinetest::numberedLines(101, 200));
    ASSERT_TRUE(waitForIndexed(200, 30s)) << stack_.hostLog();
    killHost();
    struct stat before {};
    ASSERT_EQ(0, ::stat(a.c_str(), &before));
    fs::remove(a);
    lmtest::writeFile(a, pipelinetest::numberedLines(201, 260));
    struct stat after {};
    ASSERT_EQ(0, ::stat(a.c_str(), &after));
    std::printf("a.log %s its inode\n", before.st_ino == after.st_ino ? "got back" : "did not get back");
    // Same inode, other first bytes, longer than what was read.
    lmtest::writeFile(b, pipelinetest::numberedLines(261, 400));
    ASSERT_TRUE(stack_.restartHost()) << stack_.why();
    expectExactlyOnce(400, false);
}

} // namespace
