/*
 * Tests the registry store and the instance-bound platform info that reads it. An instance name is
 * bound to a file, and values are read as numbers, seconds, directories and strings, each rejected
 * when out of range or malformed, with defaults for a few engine keys. A child process started
 * from this same binary writes values that the parent then reads back from the file. Other tests
 * check file mode, per-thread focus against the process default, and which keys or sections set
 * refuses.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/log/EvLMDebug.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/registry/KQRegistryStore.h"
#include "support/TestSupport.h"

using lmtest::TempDir;

// Run by RegistrySurvivesRestart in a separate process: writes values and exits.
TEST(RegistryChild, WriteValues) {
    const char* path = std::getenv("LM_TEST_REGISTRY_CHILD");
    // Without the variable, a normal run skips this test, so only RegistrySurvivesRestart makes it
    // write anything.
    if (!path) GTEST_SKIP() << "runs only as the child of RegistrySurvivesRestart";
    // useRegistryFile returns the instance name read from the file, and that name becomes the
    // current focus, as the next assertion checks.
    std::string instance = KQPlatformInfo::useRegistryFile(path);
    KQPlatformInfo info;
    ASSERT_EQ(info.getFocus(), instance);
    ASSERT_NE(info.setNumber("EventManager", "LMCIDOCSIZE", 4096), 0);
    // A value with a newline in it must survive being written to the file and read back intact by
    // the parent.
    ASSERT_NE(info.setString("Machines\\host1", "dJOBRESULTSDIR", "/var/jobs\nwith newline"), 0);
    // KQGlobalParam::set reports success as 0, while setNumber and setString report it as
    // non-zero.
    ASSERT_EQ(KQGlobalParam::set("nLMRetryIntervalForUploadedFiles", "30"), 0);
}

TEST(Registry, ValuesSurviveARestartOfTheProcess) {
    TempDir dir;
    std::string path = dir.file("registry.conf");
    lmtest::writeFile(path, "[Platform]\nsInstanceName = Inst7\n");

    lmtest::ChildProcess child;
    // Re-runs this binary with a filter so that only RegistryChild.WriteValues runs, with the
    // variable pointing at the file.
    ASSERT_TRUE(child.start({"/proc/self/exe", "--gtest_filter=RegistryChild.WriteValues"},
                            {{"LM_TEST_REGISTRY_CHILD", path}}));
    int status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();

    KQPlatformInfo::bindInstance("Inst7", path);
    KQPlatformInfo info("Inst7");
    int size = 0;
    EXPECT_NE(info.getNumber("EventManager", "LMCIDOCSIZE", size), 0);
    EXPECT_EQ(size, 4096);
    std::string dirValue;
    EXPECT_NE(info.getDirectory("Machines\\host1", "dJOBRESULTSDIR", dirValue), 0);
    EXPECT_EQ(dirValue, "/var/jobs\nwith newline");
    // KQGlobalParam reads through the thread's focus, so the focus is set for this read and
    // cleared afterwards.
    KQPI_Focus::setFocus("Inst7");
    int interval = 0;
    EXPECT_EQ(KQGlobalParam::get("nLMRetryIntervalForUploadedFiles", interval, nullptr), 0);
    EXPECT_EQ(interval, 30);
    KQPI_Focus::setFocus("");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file must be readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the registry holds the shared secret";
    // Only registry.conf may remain in the folder after the child's writes.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "registry.conf") << "no temporary file left behind";
}

TEST(Registry, MalformedLinesAreIgnoredAndLogged) {
    TempDir dir;
    std::string path = dir.file("r.conf");
    // Lines before any section land in section "". Comment and blank lines are skipped.
    // "[EventManager" without a closing bracket, a line without '=', and "= no key" are the three
    // malformed lines. Spaces around keys and values are trimmed.
    lmtest::writeFile(path,
                      "top = level\n"
                      "# comment\n; also a comment\n\n"
                      "[EventManager\n"
                      "[EventManager]\n"
                      "this line has no equals sign\n"
                      "= no key\n"
                      "LMCIDOCSIZE = 100\n"
                      "  nLmSessionTimeout=  60  \n");
    EvLogCapture capture;
    KQRegistryStore store(path);
    std::string v;
    EXPECT_TRUE(store.get("", "top", v));
    EXPECT_EQ(v, "level");
    EXPECT_TRUE(store.get("EventManager", "LMCIDOCSIZE", v));
    EXPECT_EQ(v, "100");
    EXPECT_TRUE(store.get("EventManager", "nLmSessionTimeout", v));
    EXPECT_EQ(v, "60");
    int malformed = 0;
    for (auto& l : capture.lines())
        if (l.text.find("malformed line") != std::string::npos) ++malformed;
    EXPECT_EQ(malformed, 3);
    EXPECT_TRUE(capture.contains("KQRegistryStore::parse", "line 5"));
}

TEST(Registry, NumbersOutOfRangeOrNotNumbersAreNotFound) {
    TempDir dir;
    std::string path = dir.file("r.conf");
    lmtest::writeFile(path, "[S]\nbig = 99999999999\nneg = -5\ntext = 12abc\nempty =\nok = +42\n");
    KQPlatformInfo::bindInstance("NumInst", path);
    KQPlatformInfo info("NumInst");
    int i = 7;
    unsigned u = 7;
    long long ll = 0;
    // 99999999999 overflows int but fits long long. On failure the output is left unchanged, so i
    // stays 7.
    EXPECT_EQ(info.getNumber("S", "big", i), 0);
    EXPECT_EQ(i, 7);
    EXPECT_NE(info.getNumber("S", "big", ll), 0);
    EXPECT_EQ(ll, 99999999999LL);
    // A negative value is not found for an unsigned target. "12abc" is rejected for its trailing
    // text, an empty value counts as missing, and "+42" is accepted.
    EXPECT_EQ(info.getNumber("S", "neg", u), 0);
    EXPECT_NE(info.getNumber("S", "neg", i), 0);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(info.getNumber("S", "text", i), 0);
    EXPECT_EQ(info.getNumber("S", "empty", i), 0);
    EXPECT_NE(info.getNumber("S", "ok", i), 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(info.getNumber("S", "missing", i), 0);
    std::string d;
    EXPECT_EQ(info.getDirectory("S", "empty", d), 0);
}

TEST(Registry, SecondsWithFractionsUpToADay) {
    TempDir dir;
    lmtest::writeFile(dir.file("s.conf"),
                      "[S]\nfrac = 0.2\nzero = 0\nday = 86400\nmore = 86401\nneg = -1\ntext = 5abc\nempty =\n");
    KQPlatformInfo::bindInstance("SecInst", dir.file("s.conf"));
    KQPlatformInfo info("SecInst");
    struct Case {
        const char* key;
        int found;
        double seconds;
    } cases[] = {{"frac", 1, 0.2}, {"zero", 1, 0},   {"day", 1, 86400}, {"more", -1, 7}, {"neg", -1, 7},
                 {"text", -1, 7},  {"empty", 0, 7}, {"missing", 0, 7}};
    for (const Case& c : cases) {
        double seconds = 7;
        EXPECT_EQ(c.found, info.getSeconds("S", c.key, seconds)) << c.key;
        EXPECT_DOUBLE_EQ(c.seconds, seconds) << c.key << ": left alone unless found";
    }
}

TEST(Registry, DefaultsOfTheEngineKeys) {
    // The instance is bound to no file, so only the built-in defaults answer, and unknown keys
    // give 0.
    KQPlatformInfo info("NoSuchInstance");
    EXPECT_EQ(info.getNumberOrDefault("EventManager", "LMCIDOCSIZE"), 5120);
    EXPECT_EQ(info.getNumberOrDefault("EventManager", "nLmSessionTimeout"), 300);
    EXPECT_EQ(info.getNumberOrDefault("Kqd", "LMMaxFileSizeToSplitInMb"), 15);
    EXPECT_EQ(info.getNumberOrDefault("QMachineMaint", "nTimer_LogMonitoringAlertRule"), 5);
    EXPECT_EQ(info.getNumberOrDefault("EventManager", "unknown"), 0);
    int v = 0;
    EXPECT_EQ(info.getNumber("EventManager", "LMCIDOCSIZE", v), 0) << "a default is not a found key";
    EXPECT_EQ(info.setString("EventManager", "x", "1"), 0) << "an instance without a file cannot save";
}

TEST(Registry, ThreadFocusWinsOverTheProcessDefault) {
    TempDir dir;
    lmtest::writeFile(dir.file("a.conf"), "[Platform]\nsPhysicalMachine = alpha\n");
    lmtest::writeFile(dir.file("b.conf"), "[Platform]\nsPhysicalMachine = beta\nsOrvexerClientName = mgmt\nnPlatformType = 1\n");
    KQPlatformInfo::bindInstance("FocusA", dir.file("a.conf"));
    KQPlatformInfo::bindInstance("FocusB", dir.file("b.conf"));
    std::string before = KQPI_Focus::getFocus();
    // The thread focus set next overrides this process default only on the calling thread.
    KQPI_Focus::setDefaultFocus("FocusA");
    KQPI_Focus::setFocus("FocusB");
    EXPECT_EQ(KQPlatformInfo().getPhysicalMachine(), "beta");
    // nPlatformType = 1 in b.conf shows up as bit 1 of the platform type.
    EXPECT_EQ(KQPlatformInfo().getKQPlatformType() & 1, 1);
    char buf[256];
    EXPECT_NE(KQPlatformInfo().getOrvexerClientName(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "mgmt");
    std::string other;
    // A new thread has no focus of its own, so it reads FocusA, the process default.
    std::thread([&] { other = KQPlatformInfo().getPhysicalMachine(); }).join();
    EXPECT_EQ(other, "alpha");
    KQPI_Focus::setFocus("");
    // Clearing the thread focus falls back to the default. The previous default is restored after
    // this, so later tests see what they saw before.
    EXPECT_EQ(KQPI_Focus::getFocus(), "FocusA");
    KQPI_Focus::setDefaultFocus(before);
}

TEST(Registry, RefusesKeysThatWouldBreakTheFile) {
    TempDir dir;
    KQRegistryStore store(dir.file("r.conf"));
    // set refuses a key containing '=', a section containing ']', and an empty key. A value with
    // '=', spaces and a backslash is stored and read back unchanged by a second store opened on
    // the same file.
    EXPECT_FALSE(store.set("S", "a=b", "1"));
    EXPECT_FALSE(store.set("S]", "a", "1"));
    EXPECT_FALSE(store.set("S", "", "1"));
    EXPECT_TRUE(store.set("S", "a", "x = y \\ z"));
    KQRegistryStore again(dir.file("r.conf"));
    std::string v;
    EXPECT_TRUE(again.get("S", "a", v));
    EXPECT_EQ(v, "x = y \\ z");
}
