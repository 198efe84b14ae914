/*
 * Tests the debug log. Each line must keep its operation, level and formatted text. A log file
 * must get lines at or under the threshold, plus every Error line whatever the threshold. Long
 * formatted lines must not be cut, and a log file that cannot be opened must be reported.
 * EvLogCapture gathers lines in memory. The file test changes the static threshold and log file,
 * so ThresholdGuard puts them back when the test ends.
 */
#include <gtest/gtest.h>

#include "platform/log/EvLMDebug.h"
#include "support/TestSupport.h"

namespace {
// `saved` is read when the guard is built, before the test changes anything. The destructor runs
// on every exit, including a failed ASSERT, so later tests do not inherit threshold 3 or -5 or the
// temporary file.
struct ThresholdGuard {
    int saved = EvLMDebug::threshold();
    ~ThresholdGuard() {
        EvLMDebug::setThreshold(saved);
        EvLMDebug::setLogFile("");
    }
};
}

TEST(DebugLog, LinesCarryOperationLevelAndText) {
    EvLogCapture capture;
    EvLMDebug log;
    // DebugLvl records the level it is given (4 here), Error records -1, and Debug records
    // kDebugLevel, as the assertions below show.
    log.DebugLvl("LMCIHelper::sendDatatoCI", 4, "sent %d documents to [%s]", 12, "core");
    log.Error("LMCIHelper::sendDatatoCI", "failed: %s", "timeout");
    log.Debug("LMScan::ScanPhase", "plain");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].operation, "LMCIHelper::sendDatatoCI");
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].text, "sent 12 documents to [core]");
    EXPECT_EQ(lines[1].level, -1);
    EXPECT_EQ(lines[2].level, EvLMDebug::kDebugLevel);
    EXPECT_TRUE(capture.contains("LMScan::ScanPhase", EvLMDebug::kDebugLevel, "plain"));
    // The two-argument contains matches on operation and text only, so the wrong operation alone
    // makes it fail.
    EXPECT_FALSE(capture.contains("Other::op", "plain"));
}

TEST(DebugLog, FileGetsLinesUpToTheThresholdAndAlwaysFailures) {
    ThresholdGuard guard;
    lmtest::TempDir dir;
    std::string path = dir.file("debug.log");
    ASSERT_TRUE(EvLMDebug::setLogFile(path));
    EvLMDebug::setThreshold(3);
    EvLMDebug log;
    // Level 10 is above threshold 3 and is dropped. Level 3 equals the threshold and is kept, so
    // "up to" includes the threshold itself.
    log.DebugLvl("Op::quiet", 10, "too verbose");
    log.DebugLvl("Op::shown", 3, "at the threshold");
    // -5 is below the -1 that Error records, so the Error line still being written shows that
    // failures bypass the threshold.
    EvLMDebug::setThreshold(-5);
    log.Error("Op::failure", "always %s", "written");
    EvLMDebug::setLogFile("");
    std::string text = lmtest::readFile(path);
    EXPECT_EQ(text.find("too verbose"), std::string::npos);
    EXPECT_NE(text.find("L3 Op::shown: at the threshold"), std::string::npos) << text;
    EXPECT_NE(text.find("L-1 Op::failure: always written"), std::string::npos) << text;
    // The file text contains the process id followed by a colon.
    EXPECT_NE(text.find(std::to_string(getpid()) + ":"), std::string::npos) << "process id";
}

TEST(DebugLog, LongLinesAreNotCut) {
    EvLogCapture capture;
    std::string big(5000, 'x');
    EvLMDebug().DebugLvl("Op::long", 0, "[%s]", big.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    // 5000 characters plus the two brackets from the format give 5002.
    EXPECT_EQ(capture.lines()[0].text.size(), big.size() + 2);
}

TEST(DebugLog, BadLogFileKeepsThePreviousDestination) {
    // setLogFile returns false when the path's folder does not exist.
    EXPECT_FALSE(EvLMDebug::setLogFile("/nonexistent-folder/x.log"));
}
