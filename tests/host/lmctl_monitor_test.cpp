/*
 * Drives the lmctl tool against a throwaway instance to check how a policy's monitored content
 * paths are set or refused, and how `status` reports the files registered for it. The fixture
 * builds the instance with a fixed run of lmctl commands, and each test then issues its own
 * commands through `run`, which always passes the fixture's registry. The paths test compares exit
 * codes and output fragments row by row. The status test writes file records straight into the
 * instance's local database, then splits status lines into words with `lineOf` to compare columns.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/localdb/LMDBInterface.h"
#include "support/LmctlRun.h"
#include "support/TestSupport.h"

namespace {

using lmtest::CtlResult;

// True when `part` occurs anywhere in `text`; an empty `part` always matches.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The words of the output line that mentions `path`; empty when none does.
std::vector<std::string> lineOf(const std::string& output, const std::string& path) {
    // Reads the output one line at a time; the first line holding the path as a word is the
    // answer.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        // Splitting on whitespace means a path holding a space could never equal a single word.
        for (std::string word; words >> word;) w.push_back(word);
        // Only whole-word equality counts, so "/l/a.log" does not match a line that only shows
        // "/l/a.log.1".
        for (const std::string& word : w)
            if (word == path) return w;
    }
    // No line named the path; callers test for this with empty().
    return {};
}

// An instance (client hostA, id 2) with engine host engine1 (7), cloud "main" and template "web";
// no lm-host runs.
class LmctlMonitor : public ::testing::Test {
protected:
    // The steps depend on one another in this order: init writes the registry under the temp home,
    // and the node names client engine1 and cloud main, so each must exist before the node is
    // added. No host is started, so the port from init is never listened on here.
    void SetUp() override {
        // A template file with a customSeparator element, which `template add` accepts.
        lmtest::writeFile(dir_.file("web.xml"),
                          "<LogMonitoring_TemplateXML><customSeparator>|</customSeparator></LogMonitoring_TemplateXML>");
        const std::vector<std::vector<std::string>> steps = {
            {"init", "--client-name", "hostA", "--port", std::to_string(lmtest::freeLoopbackPort()), "--home",
             dir_.file("instance")},
            {"client", "add", "engine1", "--host", "127.0.0.1", "--port", "9301", "--id", "7"},
            {"cloud", "add", "main", "--id", "3"},
            {"node", "add", "main", "--client", "engine1", "--host", "127.0.0.1", "--port", "8983"},
            {"template", "add", dir_.file("web.xml")},
        };
        for (const auto& s : steps) {
            CtlResult r = run(s);
            // A fatal failure inside SetUp makes gtest skip the test body, so no test runs against
            // a half-built instance.
            ASSERT_EQ(0, r.exitCode) << s[0] << ": " << r.output;
        }
    }

    // Every command goes to the fixture's registry, so all commands in a test share one instance.
    CtlResult run(const std::vector<std::string>& args) const { return lmtest::runLmctl(reg_, args); }

    // dir_ is declared before reg_, so it is built first and reg_ can take its path from it.
    lmtest::TempDir dir_{"lmctlmonitor"};
    const std::string reg_ = dir_.file("instance/registry.ini");
};

TEST_F(LmctlMonitor, PathsAreSetReplacedAndBadGlobsRefused) {
    const std::string app = dir_.file("app");
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> says;
    };
    // Rows run in order and depend on earlier rows: set-paths needs weblogs from the first row,
    // and the status row must show the paths from the last accepted set-paths. Each `says` entry
    // is a substring that must appear. A trailing "\n" after a path proves no other path follows
    // on that line.
    const Step steps[] = {
        {{"policy", "add", "weblogs", "--template", "web", "--cloud", "main", "--id", "21", "--path", app + "/*.log",
          "--path", app + "/one.log", "--subfolders"},
         0,
         {"policy weblogs added", "content paths: " + app + "/*.log " + app + "/one.log", "subfolders: yes",
          "monitored by: hostA (2)"}},
        {{"policy", "add", "rel", "--template", "web", "--path", "logs/*.log"}, 1, {"[logs/*.log] is not absolute"}},
        {{"policy", "add", "deep", "--template", "web", "--path", "/var/*/x.log"},
         1,
         {"wildcards go in the last part only"}},
        {{"policy", "add", "flagonly", "--template", "web", "--subfolders"}, 2, {"go with --path", "usage:"}},
        {{"policy", "set-paths", "weblogs", "--path", app + "/new/*.txt", "--monitored-by", "engine1"},
         0,
         {"content paths: " + app + "/new/*.txt\n", "subfolders: no", "monitored by: hostA (2) engine1 (7)"}},
        {{"policy", "set-paths", "weblogs"}, 2, {"needs at least one --path"}},
        {{"policy", "set-paths", "weblogs", "--path", app + "/x", "--path", "/a/b?/c"}, 1, {"folder part"}},
        {{"policy", "set-paths", "weblogs", "--path", "/x", "--monitored-by", "nobody"}, 1, {"no client named [nobody]"}},
        {{"policy", "set-paths", "ghost", "--path", "/x"}, 1, {"no policy named [ghost]"}},
        // Nothing of a refused line was kept: the paths are the last good ones, and refused policies
        // were never entered.
        {{"status", "weblogs"}, 0, {"content paths: " + app + "/new/*.txt\n"}},
        {{"policy", "set-paths", "rel", "--path", "/x"}, 1, {"no policy named [rel]"}},
        {{"policy", "set-paths", "deep", "--path", "/x"}, 1, {"no policy named [deep]"}},
    };
    for (const Step& s : steps) {
        std::string line;
        // The joined command line goes into SCOPED_TRACE, so a failed row names the command that
        // caused it.
        for (const std::string& a : s.args) line += a + " ";
        SCOPED_TRACE(line);
        CtlResult r = run(s.args);
        EXPECT_EQ(s.exitCode, r.exitCode) << r.output;
        for (const std::string& text : s.says) EXPECT_TRUE(has(r.output, text)) << text << "\n" << r.output;
    }
}

TEST_F(LmctlMonitor, StatusShowsSizeOffsetLagAndIdleOfTheRegisteredFiles) {
    const std::string logs = dir_.file("logs");
    // "other" gets no --path, so the status checks below can see how a policy without paths is
    // treated.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"policy", "add", "weblogs", "--template", "web", "--cloud", "main", "--id", "21", "--path",
              logs + "/*.log"},
             {"policy", "add", "other", "--template", "web", "--cloud", "main", "--id", "22"}}) {
        CtlResult r = run(args);
        ASSERT_EQ(0, r.exitCode) << r.output;
    }
    // The log files are created only after the policies exist; their sizes of 300, 50 and 10 bytes
    // are the size column that status must print.
    std::filesystem::create_directories(logs);
    const std::string a = logs + "/a.log", b = logs + "/b.log", c = logs + "/c.log";
    lmtest::writeFile(a, std::string(300, 'a'));
    lmtest::writeFile(b, std::string(50, 'b'));
    lmtest::writeFile(c, std::string(10, 'c'));
    {
        // a.log and b.log indexed to 100 and 50 for weblogs; c.log registered for "other" only,
        // never indexed.
        LMDBInterface local(dir_.file("instance/local.db"));
        // One registration per file: the path, the owning policy id, and the offset it is indexed
        // to.
        struct Reg {
            std::string path;
            unsigned policy;
            long long offset; // < 0: never indexed
        };
        std::vector<int> indexed;
        // a.log is indexed to 100 of 300 bytes and b.log to 50; c.log, with a negative offset, is
        // only inserted.
        for (Reg r : {Reg{a, 21, 100}, Reg{b, 21, 50}, Reg{c, 22, -1}}) {
            ASSERT_EQ(0, local.insertNewFile(r.path, r.policy, 1000 + r.offset, 0));
            FileNameAndFRN rec;
            ASSERT_TRUE(local.doesThisFileExistInDB(r.path, rec));
            // A never-indexed file gets no pending offset and is left out of `indexed`, so it has
            // no last-known-good offset.
            if (r.offset < 0) continue;
            ASSERT_EQ(0, local.setPendingOffsets(r.policy, rec.fileId, r.offset, 1));
            indexed.push_back(rec.fileId);
        }
        // All indexed file ids are promoted together in one call after the loop.
        ASSERT_EQ(0, local.updateLastKnownGoodOffsets(indexed));
    }
    // b.log is deleted after it was registered, so status must report it as gone with no lag.
    ASSERT_EQ(0, std::remove(b.c_str()));

    CtlResult all = run({"status"});
    ASSERT_EQ(0, all.exitCode) << all.output;
    EXPECT_TRUE(has(all.output, "content paths: " + logs + "/*.log")) << all.output;
    EXPECT_FALSE(has(all.output, "policy other")) << "not monitored by this client\n" << all.output;
    EXPECT_FALSE(has(all.output, c)) << all.output;
    struct Row {
        std::string path, size, offset, lag;
    };
    // Lag is size minus offset: a.log gives 300 - 100 = 200. For the deleted b.log the size is
    // "gone" and the lag "-".
    for (const Row& r : {Row{a, "300", "100", "200"}, Row{b, "gone", "50", "-"}}) {
        std::vector<std::string> w = lineOf(all.output, r.path);
        // Six words: policy, path, size, offset, lag and seconds since indexing. The last varies
        // from run to run, so it is only checked to hold a digit.
        ASSERT_EQ(6u, w.size()) << r.path << "\n" << all.output;
        EXPECT_EQ((std::vector<std::string>{"weblogs", r.path, r.size, r.offset, r.lag}),
                  std::vector<std::string>(w.begin(), w.begin() + 5));
        EXPECT_NE(std::string::npos, w[5].find_first_of("0123456789")) << "seconds since indexed: " << w[5];
    }

    CtlResult one = run({"status", "other"});
    ASSERT_EQ(0, one.exitCode) << one.output;
    EXPECT_TRUE(has(one.output, "content paths: (none)")) << one.output;
    // c.log was never indexed: offset 0, a lag of the whole 10 bytes, and "-" for the idle time.
    EXPECT_EQ((std::vector<std::string>{"other", c, "10", "0", "10", "-"}), lineOf(one.output, c)) << one.output;
    // Naming a policy limits the listing to that policy's files, so weblogs' a.log is absent.
    EXPECT_TRUE(lineOf(one.output, a).empty()) << one.output;

    CtlResult ghost = run({"status", "ghost"});
    EXPECT_EQ(1, ghost.exitCode) << ghost.output;
    EXPECT_TRUE(has(ghost.output, "no policy named [ghost]")) << ghost.output;
}

} // namespace
