/*
 * Exercises lmctl end to end: building an instance that lm-host then serves, uploads with and
 * without a reachable host, command-line refusal and help, where debug lines go, and search
 * against a running lm-indexd. It also calls the library directly for upload source ids, staging
 * markers and the recovery a host runs at start. Most tests build an instance with lmctl
 * (`uploadInstance` for the upload and search ones). They point registry remote-module entries at
 * test modules, start the binaries as child processes and stop them with SIGTERM. `runLmctl`
 * spawns lmctl with separate output streams and no LM_LOG_ variables. The UploadSourcesTest
 * fixture gives each library test its own registry, database and staging folder.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <curl/curl.h>

#include <filesystem>

#include "platform/network/SessionTestMessages.h"
#include "platform/gateway/KqCurlGlobal.h"
#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/KQUploadRecovery.h"
#include "platform/mgmt/KQUploadSources.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/network/CKqNetwork.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/registry/KQRegistryStore.h"
#include "support/LmctlRun.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using lmtest::CtlResult;

// Output comes back as the single merged text of the shared helper.
CtlResult lmctl(const std::string& registry, const std::vector<std::string>& args) {
    return lmtest::runLmctl(registry, args);
}

// lmctl builds an instance that lm-host serves and the management client reads.
TEST(Lmctl, BuildsAnInstanceThatTheHostServes) {
    lmtest::TempDir dir("lmctl");
    const std::string reg = dir.file("instance/registry.ini");
    const int port = lmtest::freeLoopbackPort();
    lmtest::writeFile(dir.file("web.xml"),
                      "<LogMonitoring_TemplateXML><customSeparator>|</customSeparator></LogMonitoring_TemplateXML>");
    lmtest::writeFile(dir.file("junk.xml"), "<nothing/>");

    struct Step {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    // Rows run in order and build on one another: the second init fails because the first created
    // the registry, a second engine1 clashes with the first, engine2 lacks --port, and the policy
    // needs template web from an earlier row. Each `says` is one substring the output must hold.
    const Step steps[] = {
        {{"init", "--instance", "Inst7", "--client-name", "hostA", "--port", std::to_string(port), "--home",
          dir.file("instance")},
         0, "initialised instance Inst7"},
        {{"init"}, 1, "initialised already"},
        {{"client", "add", "engine1", "--host", "127.0.0.1", "--port", "9301", "--id", "7"}, 0, "id 7"},
        {{"client", "add", "engine1", "--host", "127.0.0.1", "--port", "9301"}, 1, "exists already"},
        {{"client", "add", "engine2", "--host", "127.0.0.1"}, 1, "--port"},
        {{"cloud", "add", "main", "--id", "3"}, 0, "id 3"},
        {{"node", "add", "main", "--client", "engine1", "--host", "127.0.0.1", "--port", "8983", "--free-space", "9"},
         0, "added to cloud main"},
        {{"node", "add", "nocloud", "--client", "engine1", "--host", "h", "--port", "1"}, 1, "no cloud named"},
        {{"template", "add", dir.file("web.xml"), "--type", "2"}, 0, "template web added"},
        {{"template", "add", dir.file("junk.xml")}, 1, "not a template definition"},
        {{"template", "add", dir.file("missing.xml")}, 1, "cannot read"},
        {{"policy", "add", "weblogs", "--template", "web", "--type", "4", "--cloud", "main", "--property",
          "Factor=1"},
         0, "policy weblogs added"},
        {{"policy", "add", "broken", "--template", "nope"}, 1, "no template named [nope]"},
        {{"policy", "set-property", "weblogs", "age ci data after days", "30"}, 0, "age ci data after days = 30"},
        {{"policy", "set-property", "ghost", "Factor", "1"}, 1, "no policy named"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : ""));
        CtlResult r = lmctl(reg, s.args);
        EXPECT_EQ(s.exitCode, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(s.says)) << r.output;
    }
    CtlResult shown = lmctl(reg, {"show"});
    ASSERT_EQ(0, shown.exitCode) << shown.output;
    // Each fragment must appear somewhere in `show`; the instance's own client hostA is listed
    // with id 2 and the host port chosen above.
    for (const char* line : {"2 hostA (short hostA) at 127.0.0.1:", "7 engine1", "3 main: node client 7 engine1 engine "
                             "127.0.0.1:8983 free 9", "web type 2", "weblogs type 4 templates web",
                             "weblogs: Cloud Id = 3", "weblogs: age ci data after days = 30", "never reported"})
        EXPECT_NE(std::string::npos, shown.output.find(line)) << line << "\n" << shown.output;

    // The registry lmctl wrote is the instance's: the management client and the host use it.
    KQPlatformInfo::useRegistryFile(reg);
    std::string value, error;
    // Reads back, through the management client, the Factor property that `policy add --property
    // Factor=1` stored. Client id 2 is hostA as `show` lists it.
    EXPECT_EQ(0, LogMonitor().getProperties(2, 1, "Factor", value, error, nullptr)) << error;
    EXPECT_EQ("1", value);
    std::string mangled;
    // The mangled network name is "host:port", with the port given to init.
    ASSERT_EQ(0, KQClient("hostA", 0, 0).getNetworkHostnameMangled(mangled));
    EXPECT_EQ("127.0.0.1:" + std::to_string(port), mangled);

    KQRegistryStore store(reg);
    // Maps the remote module sTestEcho/sTestEchoEntry to the test echo library and its entry
    // symbol. This is written before the host is started.
    ASSERT_TRUE(store.set("RemoteModules", "sTestEcho/sTestEchoEntry.library",
                          std::string(LM_BINARY_DIR) + "/lib/liblm_test_echo_module.so"));
    ASSERT_TRUE(store.set("RemoteModules", "sTestEcho/sTestEchoEntry.symbol", "LMTestEchoEntry"));
    lmtest::ChildProcess host;
    ASSERT_TRUE(host.start({LM_HOST_BIN, "--registry", reg}));
    // An empty result means the listening line did not show within 10 seconds; the host's output
    // is printed to explain why.
    ASSERT_FALSE(host.waitForLine("listening on 127.0.0.1:" + std::to_string(port), 10s).empty()) << host.output();
    CKqNetwork c;
    bool aborted = false;
    CZuError e = c.Attach_RemoteDLL(mangled, KqRemoteModuleDescriptor("sTestEcho", "sTestEchoEntry"), "hostA", 120,
                                    aborted);
    ASSERT_FALSE(e.IsError()) << e.AsString();
    LMTest::SessionEcho m;
    m.set_body("through the instance lmctl built");
    // One echo round trip: the body sent must come back unchanged through the host lmctl
    // configured.
    ASSERT_FALSE(c.SendXMLMessage(m, 0, 10, aborted).IsError());
    std::unique_ptr<CNMessageBase> got;
    ASSERT_FALSE(c.ReceiveXMLMessage(got, 10, aborted).IsError());
    EXPECT_EQ(m.body(), got->as<LMTest::SessionEcho>()->body());
    EXPECT_FALSE(c.Disconnect(120, aborted).IsError());
    // SIGTERM must give a normal exit with status 0, not a death by signal.
    ASSERT_TRUE(host.signal(SIGTERM));
    int status = host.wait(15s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// Splits on '\n' with no empty entry after a final newline: "a\nb\n" gives {"a","b"}, "a\n\nb"
// gives {"a","","b"}, and "" gives nothing.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        // Stepping past the newline ends the loop once it was the last character.
        at = nl + 1;
    }
    return out;
}

// An instance whose host listens on `hostPort` (when started) and whose policy "weblogs" (id 21)
// posts into the index engine on `enginePort`. Answers the registry's path.
std::string uploadInstance(const lmtest::TempDir& dir, int hostPort, int enginePort) {
    // Builds the instance in dependency order, like the monitor fixture, and adds policies 21 and
    // 22 so tests can check that one policy's data stays apart from the other's.
    const std::string reg = dir.file("instance/registry.ini");
    lmtest::writeFile(dir.file("web.xml"),
                      "<LogMonitoring_TemplateXML><customSeparator>|</customSeparator></LogMonitoring_TemplateXML>");
    const std::vector<std::vector<std::string>> steps = {
        {"init", "--client-name", "hostA", "--port", std::to_string(hostPort), "--home", dir.file("instance")},
        {"client", "add", "engine1", "--host", "127.0.0.1", "--port", "9301", "--id", "7"},
        {"cloud", "add", "main", "--id", "3"},
        {"node", "add", "main", "--client", "engine1", "--host", "127.0.0.1", "--port", std::to_string(enginePort)},
        {"template", "add", dir.file("web.xml")},
        {"policy", "add", "weblogs", "--template", "web", "--cloud", "main", "--id", "21"},
        {"policy", "add", "other", "--template", "web", "--cloud", "main", "--id", "22"},
    };
    for (const auto& s : steps) {
        CtlResult r = lmctl(reg, s);
        // EXPECT rather than ASSERT: a failed step is reported, but the path is still returned.
        EXPECT_EQ(0, r.exitCode) << s[0] << ": " << r.output;
    }
    return reg;
}

// What an upload left in the instance: staged folders, file rows and the policy's state.
struct UploadTraces {
    size_t stagedFolders = 0;
    int64_t fileRows = -1;
    bool hasState = true;
};

UploadTraces tracesOf(const lmtest::TempDir& dir) {
    UploadTraces t;
    std::error_code ec;
    // The error_code form never throws: a missing uploads folder sets ec and counts as zero
    // folders.
    for (auto it = std::filesystem::directory_iterator(dir.file("instance/uploads"), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++t.stagedFolders;
    KQManagementDB db;
    // When the database cannot be opened, the defaults above are returned.
    if (db.open(dir.file("instance/management.db")) != 0) return t;
    KQSqlStatement rows(db.handle(), "SELECT count(*) FROM policy_files");
    if (rows.step()) t.fileRows = rows.getInt(0);
    KQSqlStatement state(db.handle(), "SELECT state FROM policies WHERE id = 21");
    // Only policy 21 is checked; hasState is true when its state column is not NULL.
    if (state.step()) t.hasState = !state.isNull(0);
    return t;
}

// An upload that does not get through leaves nothing behind: no staged copy, no file row, and
// the policy's state as it was. The host is missing, or answers with something else than a
// processing response (the echo module standing in for the dispatcher sends the request back).
TEST(LmctlUpload, UploadThatDoesNotGetThroughLeavesNothingBehind) {
    lmtest::TempDir dir("lmctlup");
    const int hostPort = lmtest::freeLoopbackPort();
    const std::string reg = uploadInstance(dir, hostPort, lmtest::freeLoopbackPort());
    lmtest::writeFile(dir.file("a.log"), "one\ntwo\n");
    lmtest::writeFile(dir.file("b.log"), "three");
    std::filesystem::create_directory(dir.file("folder"));

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // None of these reach a host, since none is running: missing or non-regular files, an unknown
    // policy, a host port with no listener, and no files at all. After each row the instance must
    // show no staged folder, no file row and a NULL state for policy 21.
    const Case before[] = {
        {{"upload", "weblogs", dir.file("a.log"), dir.file("missing.log")}, "cannot upload"},
        {{"upload", "weblogs", dir.file("folder"), dir.file("a.log")}, "not a regular file"},
        {{"upload", "nosuch", dir.file("a.log")}, "no policy named [nosuch]"},
        {{"upload", "weblogs", dir.file("a.log"), dir.file("b.log")}, "cannot reach the engine host"},
        {{"upload", "weblogs"}, "needs POLICY and at least one FILE"},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.args.back());
        CtlResult r = lmctl(reg, c.args);
        EXPECT_NE(0, r.exitCode) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
        // Traces are checked after every row, so a row that leaves something behind is the one
        // reported.
        UploadTraces t = tracesOf(dir);
        EXPECT_EQ(0u, t.stagedFolders);
        EXPECT_EQ(0, t.fileRows);
        EXPECT_FALSE(t.hasState);
    }

    // The dispatcher's module entry is mapped to the echo module. The host then sends the upload
    // request back unchanged, which lmctl must refuse as not a processing response.
    KQRegistryStore store(reg);
    ASSERT_TRUE(store.set("RemoteModules", "sLMCIUTIL/sLMCIUTILENTRY.library",
                          std::string(LM_BINARY_DIR) + "/lib/liblm_test_echo_module.so"));
    ASSERT_TRUE(store.set("RemoteModules", "sLMCIUTIL/sLMCIUTILENTRY.symbol", "LMTestEchoEntry"));
    lmtest::ChildProcess host;
    ASSERT_TRUE(host.start({LM_HOST_BIN, "--registry", reg}));
    ASSERT_FALSE(host.waitForLine("listening on", 10s).empty()) << host.output();
    CtlResult r = lmctl(reg, {"upload", "weblogs", dir.file("a.log"), "--wait"});
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("another message than a processing response")) << r.output;
    UploadTraces t = tracesOf(dir);
    EXPECT_EQ(0u, t.stagedFolders);
    EXPECT_EQ(0, t.fileRows);
    EXPECT_FALSE(t.hasState);
    host.signal(SIGTERM);
    host.wait(15s);
}

// A whole upload with --wait, against a stand-in for the engine's dispatcher that reports each
// file indexed and removes its staging folder: the lines a demo script reads, and exit 0.
TEST(LmctlUpload, WaitFollowsTheRunToItsSummary) {
    lmtest::TempDir dir("lmctlwait");
    const std::string reg = uploadInstance(dir, lmtest::freeLoopbackPort(), lmtest::freeLoopbackPort());
    lmtest::writeFile(dir.file("a.log"), "one\ntwo\n");
    lmtest::writeFile(dir.file("b.log"), "three");
    KQRegistryStore store(reg);
    ASSERT_TRUE(store.set("RemoteModules", "sLMCIUTIL/sLMCIUTILENTRY.library",
                          std::string(LM_BINARY_DIR) + "/lib/liblm_test_echo_module.so"));
    ASSERT_TRUE(store.set("RemoteModules", "sLMCIUTIL/sLMCIUTILENTRY.symbol", "LMTestUploadEntry"));
    lmtest::ChildProcess host;
    ASSERT_TRUE(host.start({LM_HOST_BIN, "--registry", reg}));
    ASSERT_FALSE(host.waitForLine("listening on", 10s).empty()) << host.output();

    CtlResult r = lmctl(reg, {"upload", "weblogs", dir.file("a.log"), dir.file("b.log"), "--tags", "t1", "--wait",
                              "--timeout", "20"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    auto lines = linesOf(r.output);
    ASSERT_GE(lines.size(), 6u) << r.output;
    EXPECT_EQ(0u, lines[0].find("request U21_")) << lines[0];
    // "request " is 8 characters, so the id runs from index 8 to the next space: "request ID
    // a.log" gives "ID".
    const std::string id0 = lines[0].substr(8, lines[0].find(' ', 8) - 8);
    EXPECT_EQ("request " + id0 + " a.log", lines[0]);
    const std::string id1 = lines[1].substr(8, lines[1].find(' ', 8) - 8);
    EXPECT_EQ("request " + id1 + " b.log", lines[1]);
    // Each file has its own request id, so two files give two distinct ids.
    EXPECT_NE(id0, id1); // one request, and one staging folder, per file
    // 13 bytes is 8 from "one\ntwo\n" plus 5 from "three"; 3 lines is 2 plus 1, since "three" has
    // no newline yet still counts as a line.
    EXPECT_EQ("upload accepted: 2 files, 13 bytes, 3 lines", lines[2]);
    EXPECT_NE(std::string::npos, r.output.find("progress: 2/2 files done, 13 bytes indexed\n")) << r.output;
    // Per-file counts: a.log has 8 bytes and 2 lines; b.log, matched without its id below, has 5
    // bytes and 1 line.
    EXPECT_NE(std::string::npos, r.output.find("file a.log " + id0 + " indexed result 0 bytes 8 lines 2\n"))
        << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" indexed result 0 bytes 5 lines 1\n")) << r.output;
    EXPECT_EQ(0u, lines.back().find("done: 2 files indexed, 0 failed, 3 lines read, -1 documents in the index, "))
        << lines.back();
    EXPECT_EQ(0u, tracesOf(dir).stagedFolders);
    host.signal(SIGTERM);
    host.wait(15s);
}

// lmctl's two output streams apart (ChildProcess merges them), and its exit status.
struct CtlRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs lmctl without a shell and without the debug-log settings of the test's own environment,
// so that only the registry and the command line decide where its debug lines go.
CtlRun runLmctl(const lmtest::TempDir& dir, const std::vector<std::string>& args) {
    const std::string outPath = dir.file("lmctl.stdout"), errPath = dir.file("lmctl.stderr");
    // `words` owns the strings that argv points into, so it must outlive the posix_spawn call.
    std::vector<std::string> words = {LMCTL_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Only the first 7 characters are compared, so every LM_LOG_ variable is dropped and only the
    // registry and command line steer logging.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LM_LOG_", 7) != 0) envp.push_back(*e);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // File descriptors 1 and 2 are redirected to fresh files, truncated on each call. Calls in the
    // same TempDir reuse the files, and the last call wins.
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, LMCTL_BIN, &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    CtlRun r;
    // When the spawn fails, r still holds exitCode -1 and empty output.
    if (spawned != 0) return r;
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls every 10 ms with WNOHANG until the child is reaped or 30 seconds pass.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // On a timeout or a waitpid error the child is killed and reaped, so no zombie remains, and -1
    // is returned.
    if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return r;
    }
    // A child killed by a signal has no exit status and is reported as -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = lmtest::readFile(outPath);
    r.err = lmtest::readFile(errPath);
    return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A command line lmctl does not understand is refused before anything happens: exit 2, the fault
// and the usage of the command (of every command when there is none) on standard error, nothing on
// standard output. The registry does not exist: a command that ran would fail with exit 1, and
// init would create it.
TEST(LmctlCommandLine, RefusesWhatItDoesNotUnderstand) {
    lmtest::TempDir dir("lmctlargs");
    const std::string reg = dir.file("registry.ini");
    struct Case {
        std::vector<std::string> args;
        const char* says;
        const char* usage; // a line of the usage that must follow
    };
    const char* policyAdd = "usage: lmctl --registry FILE policy add NAME --template NAME";
    const char* everyCommand = "usage: lmctl --registry FILE [--verbose] COMMAND";
    // Each row is a command line that must be refused with exit 2 and nothing on standard output.
    // The fault appears on standard error as "lmctl: " plus the message and a newline, followed by
    // a usage line. Unknown options are refused even in --name=value form or before the command;
    // without a known command the usage of every command is shown.
    const Case cases[] = {
        {{"--registry", reg, "policy", "add", "p", "--template", "t", "--bogus", "1"}, "unknown option --bogus",
         policyAdd},
        {{"--registry", reg, "policy", "add", "p", "--template=t", "--bogus=1"}, "unknown option --bogus", policyAdd},
        {{"--registry", reg, "client", "add", "c", "--port", "1", "--host"}, "option --host needs a value",
         "usage: lmctl --registry FILE client add NAME --host HOST --port PORT"},
        {{"--registry", reg, "search", "p", "q", "--rows", "1", "--rows", "2"}, "option --rows given twice",
         "usage: lmctl --registry FILE search POLICY QUERY"},
        {{"--registry", reg, "upload", "p", "f", "--wait=yes"}, "option --wait takes no value",
         "usage: lmctl --registry FILE upload POLICY FILE..."},
        {{"--registry", reg, "init", "extra"}, "unexpected argument [extra]", "usage: lmctl --registry FILE init ["},
        {{"--registry", reg, "show", "all"}, "unexpected argument [all]", "usage: lmctl --registry FILE show\n"},
        {{"--registry", reg, "policy", "set-property", "p", "n", "v", "w"}, "unexpected argument [w]",
         "usage: lmctl --registry FILE policy set-property POLICY NAME VALUE"},
        {{"--registry", reg, "upload", "weblogs"}, "upload needs POLICY and at least one FILE",
         "usage: lmctl --registry FILE upload POLICY FILE..."},
        {{"--registry", reg, "node", "set-property", "c", "n"}, "node set-property needs CLIENT, NAME and VALUE",
         "usage: lmctl --registry FILE node set-property CLIENT NAME VALUE"},
        {{"--registry", reg, "template", "add", "--name", "t"}, "template add needs a FILE",
         "usage: lmctl --registry FILE template add FILE"},
        {{"policy", "add", "p", "--template", "t"}, "--registry FILE is needed", policyAdd},
        {{"--registry", reg, "--registry", reg, "show"}, "option --registry given twice",
         "usage: lmctl --registry FILE show"},
        {{"--registry"}, "option --registry needs a value", everyCommand},
        {{"--bogus", "--registry", reg, "show"}, "unknown option --bogus", "usage: lmctl --registry FILE show\n"},
        {{"--bogus"}, "unknown option --bogus", everyCommand},
        {{}, "no command given", everyCommand},
        {{"--registry", reg, "frobnicate"}, "unknown command: frobnicate", everyCommand},
        {{"--registry", reg, "policy", "frob"}, "unknown command: policy frob", "  policy set-property POLICY"},
        {{"--registry", reg, "policy"}, "policy needs one of these commands", "  policy add NAME"},
        {{"help", "nosuch"}, "unknown command: nosuch", everyCommand},
        {{"help", "init", "now"}, "unknown command: init now", everyCommand},
        {{"help", "a", "b", "c"}, "unexpected argument [c]", "usage: lmctl help [COMMAND...]"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE("lmctl" + line);
        CtlRun r = runLmctl(dir, c.args);
        EXPECT_EQ(2, r.exitCode) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_TRUE(has(r.err, std::string("lmctl: ") + c.says + "\n")) << r.err;
        EXPECT_TRUE(has(r.err, c.usage)) << r.err;
        // The registry was never created, so nothing ran, not even an init.
        EXPECT_FALSE(std::filesystem::exists(reg));
    }
}

// help, and --help anywhere on a known command's line, print on standard output and exit 0 without
// running anything.
TEST(LmctlCommandLine, HelpPrintsUsageOnStandardOutput) {
    lmtest::TempDir dir("lmctlhelp");
    const std::string reg = dir.file("registry.ini");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const std::string policyAdd = "usage: lmctl --registry FILE policy add NAME --template NAME [--template NAME]";
    const std::vector<std::string> overview = {"usage: lmctl --registry FILE [--verbose] COMMAND",
                                               "  init [--instance NAME]",
                                               "  node set-property CLIENT NAME VALUE\n      sets a property",
                                               "  upload POLICY FILE... [--tags TAGS] [--wait]",
                                               "  help [COMMAND...]",
                                               "-v, --verbose",
                                               "2 a command line lmctl does not understand"};
    // Each row must exit 0 with empty standard error and print every `says` text and no `never`
    // text. --help or -h anywhere on a known command's line prints that command's usage, even
    // after a bad option or without --registry. `help policy` lists the policy subcommands but no
    // "usage:" line.
    const Case cases[] = {
        {{"help"}, overview, {}},
        {{"--help"}, overview, {}},
        {{"help", "policy", "add"}, {policyAdd, "--property sets any other property"}, {"policy set-property"}},
        {{"--registry", reg, "policy", "add", "--help"}, {policyAdd}, {}},
        {{"policy", "add", "p", "-h"}, {policyAdd}, {}},
        {{"--help", "policy", "add"}, {policyAdd}, {}},
        {{"--registry", reg, "upload", "--bogus", "--help"}, {"usage: lmctl --registry FILE upload POLICY FILE..."},
         {}},
        {{"--registry", reg, "init", "--help"}, {"usage: lmctl --registry FILE init [--instance NAME]"}, {}},
        {{"help", "policy"}, {"  policy add NAME", "  policy set-property POLICY"}, {"client add", "usage:"}},
        {{"policy", "--help"}, {"  policy add NAME", "  policy set-property POLICY"}, {"client add"}},
        {{"help", "help"}, {"usage: lmctl help [COMMAND...]"}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE("lmctl" + line);
        CtlRun r = runLmctl(dir, c.args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err);
        for (const std::string& s : c.says) EXPECT_TRUE(has(r.out, s)) << s << "\n" << r.out;
        for (const std::string& s : c.never) EXPECT_FALSE(has(r.out, s)) << s << "\n" << r.out;
        // Printing help must not create the registry.
        EXPECT_FALSE(std::filesystem::exists(reg));
    }
}

// The management database's schema lines are debug lines: the instance's log file gets them when
// the registry names one, the terminal only with --verbose.
TEST(LmctlCommandLine, DebugLinesGoToTheLogFileNotTheTerminal) {
    lmtest::TempDir dir("lmctllog");
    const char* debugLine = "schema part";
    struct Case {
        const char* name;
        bool logFile; // the registry names one before init
        std::vector<std::string> options;
        bool onTerminal;
    };
    // Debug lines reach standard error only with --verbose or -v, which also works after the
    // command's arguments. Otherwise they go to the log file when the registry named one before
    // init, and are dropped when it did not.
    const Case cases[] = {
        {"with-log", true, {}, false},
        {"without-log", false, {}, false},
        {"verbose", false, {"--verbose"}, true},
        {"verbose-short-after-command", true, {"-v"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = dir.file(c.name), reg = home + "/registry.ini", log = home + "/lmctl.log";
        std::filesystem::create_directories(home);
        // A prewritten registry naming the log file under the Platform section; init then works on
        // this existing file.
        if (c.logFile) lmtest::writeFile(reg, "[Platform]\nsLogFile = " + log + "\n");
        std::vector<std::string> args = {"--registry", reg, "init", "--home", home, "--port",
                                         std::to_string(lmtest::freeLoopbackPort())};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CtlRun r = runLmctl(dir, args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(0u, r.out.find("initialised instance")) << r.out;
        // Standard output carries only the one "initialised instance" line, whatever the
        // verbosity.
        EXPECT_EQ(1u, linesOf(r.out).size()) << r.out;
        EXPECT_EQ(c.onTerminal, has(r.err, debugLine)) << r.err;
        // When debug lines stay off the terminal, standard error must be empty. The log file is
        // checked only in the case that named one.
        if (!c.onTerminal) {
            EXPECT_EQ("", r.err);
            if (c.logFile) {
                EXPECT_TRUE(has(lmtest::readFile(log), debugLine));
            }
        }
    }
}

// A curl write callback: appends the received bytes to the std::string passed as WRITEDATA, and
// returns the full count so curl treats them all as taken.
size_t collectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Posts an XML update to a core of lm-indexd; true when it answered 200.
bool postUpdate(int port, const std::string& core, const std::string& xml) {
    if (LIBCURL::ensureCurlGlobalInit() != 0) return false;
    // The unique_ptr's deleter runs curl_easy_cleanup on every return path.
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/solr/" + core + "/update?commit=true";
    std::string body;
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, xml.c_str());
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
    long status = 0;
    bool ok = curl_easy_perform(h.get()) == CURLE_OK &&
              curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    // The header list is freed only after the transfer, since curl uses it during
    // curl_easy_perform.
    curl_slist_free_all(headers);
    return ok;
}

// One document with contentid, MonitoringPolicyId and LogLine fields. Values are pasted in as they
// are, so they must hold no XML special characters.
std::string doc(const std::string& id, int policy, const std::string& line) {
    return "<doc><field name=\"contentid\">" + id + "</field><field name=\"MonitoringPolicyId\">" +
           std::to_string(policy) + "</field><field name=\"LogLine\">" + line + "</field></doc>";
}


// search asks every core of the policy, and the shared plain cores only for the policy's own
// documents; other policies' cores stay out.
TEST(LmctlSearch, FindsThePolicysDocumentsInItsCoresAndThePlainOnes) {
    lmtest::TempDir dir("lmctlsearch");
    const int enginePort = lmtest::freeLoopbackPort();
    lmtest::ChildProcess indexd;
    ASSERT_TRUE(indexd.start({LM_INDEXD_BIN, "--data", dir.file("indexd"), "--port", std::to_string(enginePort)}));
    ASSERT_FALSE(indexd.waitForLine("listening on", 15s).empty()) << indexd.output();
    const std::string reg = uploadInstance(dir, lmtest::freeLoopbackPort(), enginePort);

    // Before anything is posted the policy's search finds nothing and prints exactly "0 matches".
    CtlResult none = lmctl(reg, {"search", "weblogs", "*:*"});
    EXPECT_EQ(0, none.exitCode) << none.output;
    EXPECT_EQ("0 matches\n", none.output);

    const std::string longLine(300, 'x');
    // Two cores carry policy id 21 in their names, one is the shared plain core holding documents
    // of policies 21 and 22, and two belong to policies 22 and 211. Policy 211's core checks that
    // an id which only begins with 21 is not taken for 21.
    ASSERT_TRUE(postUpdate(enginePort, "kqcorelm_21_2026_12_01",
                           "<add>" + doc("d1", 21, "alpha one") + doc("d3", 21, longLine) + "</add>"));
    ASSERT_TRUE(postUpdate(enginePort, "kqcorelm_21_W49_2026", "<add>" + doc("d2", 21, "alpha two") + "</add>"));
    ASSERT_TRUE(postUpdate(enginePort, "kqcorelm0",
                           "<add>" + doc("p1", 21, "alpha plain") + doc("p2", 22, "alpha foreign") + "</add>"));
    ASSERT_TRUE(postUpdate(enginePort, "kqcorelm_22_2026_12_01", "<add>" + doc("o1", 22, "alpha other") + "</add>"));
    ASSERT_TRUE(postUpdate(enginePort, "kqcorelm_211_2026_12_01", "<add>" + doc("o2", 211, "alpha") + "</add>"));

    CtlResult all = lmctl(reg, {"search", "weblogs", "*:*", "--sort", "contentid asc"});
    ASSERT_EQ(0, all.exitCode) << all.output;
    auto lines = linesOf(all.output);
    // A count line plus four documents: d1 and d3 and d2 from policy 21's cores, and p1 from the
    // plain core. p2, o1 and o2 belong to other policies.
    ASSERT_EQ(5u, lines.size()) << all.output;
    EXPECT_EQ("4 matches", lines[0]);
    const char* order[] = {"contentid=d1 ", "contentid=d2 ", "contentid=d3 ", "contentid=p1 "};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(0u, lines[i + 1].find(order[i])) << lines[i + 1];
    EXPECT_NE(std::string::npos, lines[1].find("LogLine=alpha one")) << lines[1];
    // The 300-character line is cut to 200 characters plus "...", and the check below proves no
    // 201st character remains.
    EXPECT_NE(std::string::npos, lines[3].find("LogLine=" + std::string(200, 'x') + "...")) << lines[3];
    EXPECT_EQ(std::string::npos, lines[3].find(std::string(201, 'x'))) << lines[3];

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> want; // the output's lines, each checked as a prefix
    };
    // A policy can be named by its id ("21"). LogLine:alpha matches d1, d2 and p1 (3), and rows 1
    // with a descending sort returns only p1. Rows 0 prints just the count. "other" finds o1 in
    // its own core and p2 in the plain one. Malformed --rows or --sort, and an unknown policy,
    // exit 1.
    const Case cases[] = {
        {{"search", "21", "LogLine:alpha", "--rows", "1", "--sort", "contentid desc", "--fields", "contentid"},
         0,
         {"3 matches", "contentid=p1"}},
        {{"search", "weblogs", "LogLine:alpha", "--rows", "0"}, 0, {"3 matches"}},
        {{"search", "other", "*:*", "--sort", "contentid asc", "--fields", "contentid"},
         0,
         {"2 matches", "contentid=o1", "contentid=p2"}},
        {{"search", "weblogs", "*:*", "--rows", "-1"}, 1, {"lmctl: bad --rows"}},
        {{"search", "weblogs", "*:*", "--rows", "ten"}, 1, {"lmctl: bad --rows"}},
        {{"search", "weblogs", "*:*", "--sort", "contentid sideways"}, 1, {"lmctl: bad --sort"}},
        {{"search", "ghost", "*:*"}, 1, {"lmctl: no policy named [ghost]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        CtlResult r = lmctl(reg, c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
        auto got = linesOf(r.output);
        // The line count must match exactly, so missing or extra documents fail before the prefix
        // checks.
        ASSERT_EQ(c.want.size(), got.size()) << r.output;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(0u, got[i].find(c.want[i])) << got[i];
    }
    // --fields keeps to the fields asked for.
    CtlResult few = lmctl(reg, {"search", "weblogs", "contentid:d2", "--fields", "contentid"});
    EXPECT_EQ("1 matches\ncontentid=d2\n", few.output);

    indexd.signal(SIGTERM);
    indexd.wait(15s);
}

// A management database and an upload staging folder of their own, with policies 21 and 22.
class UploadSourcesTest : public ::testing::Test {
protected:
    // The registry names this test's database and staging folder, and is made current before any
    // library call, since recovery and source identification find these paths through it. Policies
    // 21 and 22 start with state 2.
    void SetUp() override {
        KQRegistryStore store(reg_);
        ASSERT_TRUE(store.set("Platform", "sManagementDB", dir_.file("management.db")));
        ASSERT_TRUE(store.set("Platform", "sUploadStagingDir", dir_.file("uploads")));
        KQPlatformInfo::useRegistryFile(reg_);
        std::filesystem::create_directories(dir_.file("uploads"));
        ASSERT_EQ(0, db_.open(dir_.file("management.db"))) << db_.lastError();
        for (int64_t id : {21, 22}) {
            KQSqlStatement q(db_.handle(), "INSERT INTO policies(id, name, state) VALUES(?, ?, 2)");
            q.bind(1, id).bind(2, "p" + std::to_string(id));
            ASSERT_TRUE(q.run()) << db_.lastError();
        }
    }

    int64_t idOf(const std::string& name, bool* reused = nullptr, int64_t policy = 21) {
        KQUploadSources::Source s;
        std::string error;
        // Each call gets a fresh request id through ++n_, so no two uploads in a test share one.
        EXPECT_EQ(0, KQUploadSources::identify(db_, policy, dir_.file(name), "U21_1_ab_" + std::to_string(++n_), s,
                                               error))
            << error;
        if (reused) *reused = s.reused;
        return s.id;
    }
    // Writes into the file in place: its inode stays.
    void rewrite(const std::string& name, const std::string& text, bool append) {
        // Appending, or truncating with O_TRUNC, writes into the existing file, so device and
        // inode stay; only a file created here gets a new inode.
        int fd = ::open(dir_.file(name).c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
        ::close(fd);
    }

    lmtest::TempDir dir_{"lmsources"};
    std::string reg_ = dir_.file("registry.ini");
    KQManagementDB db_;
    int n_ = 0;
};

// The same file keeps its id from one upload to the next, also when it has grown; another file, a
// copy, or the file rewritten with other first bytes gets a new one.
TEST_F(UploadSourcesTest, SameFileKeepsItsIdAndOtherFilesGetTheirOwn) {
    // A 5000-byte head longer than the fingerprint, so changes after it fall outside the compared
    // bytes.
    const std::string head(5000, 'h'); // longer than the fingerprint
    rewrite("a.log", "first line of a\nsecond\n", false);
    rewrite("big.log", head + "tail\n", false);
    rewrite("empty.log", "", false);
    bool reused = true;
    const int64_t a = idOf("a.log", &reused);
    EXPECT_FALSE(reused);
    EXPECT_GE(a, KQUploadSources::kFirstSourceId);
    EXPECT_LE(a, KQUploadSources::kLastSourceId);
    const int64_t big = idOf("big.log");
    const int64_t empty = idOf("empty.log");

    // Each step changes the files, then names what a new upload of one of them must get: the id
    // it had (`same`), or an id that no file had before.
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* file;
        int64_t same; // 0: a new id
    };
    // Steps run in order on the files as earlier steps left them. For example, "grown again"
    // compares a.log after it has already grown by 6001 bytes.
    const Step steps[] = {
        {"uploaded again unchanged", [] {}, "a.log", a},
        {"grown", [&] { rewrite("a.log", "third\n", true); }, "a.log", a},
        {"grown past the fingerprint", [&] { rewrite("a.log", std::string(6000, 'x') + "\n", true); }, "a.log", a},
        {"grown again, compared over the longer fingerprint", [&] { rewrite("a.log", "more\n", true); }, "a.log", a},
        {"a copy with the same content", [&] { std::filesystem::copy_file(dir_.file("a.log"), dir_.file("copy.log")); },
         "copy.log", 0},
        {"another file", [&] { rewrite("b.log", "first line of b\n", false); }, "b.log", 0},
        {"changed past the fingerprint only", [&] { rewrite("big.log", "changed tail\n", true); }, "big.log", big},
        // To the identifier, an inode that another file takes over after a delete looks like this:
        // the same device and inode, other first bytes.
        {"its inode taken by a file with other first bytes", [&] { rewrite("a.log", "rotated: new log\n", false); },
         "a.log", 0},
        {"truncated to less than its fingerprint", [&] { rewrite("big.log", "h", false); }, "big.log", 0},
        {"the empty file, grown", [&] { rewrite("empty.log", "now with a line\n", true); }, "empty.log", empty},
    };
    // Every id handed out so far: a new id must be absent from this set, so no id is ever given
    // twice.
    std::set<int64_t> seen = {a, big, empty};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        const int64_t id = idOf(s.file, &reused);
        if (s.same != 0) {
            EXPECT_EQ(s.same, id);
            EXPECT_TRUE(reused);
        } else {
            EXPECT_FALSE(reused);
            EXPECT_EQ(0u, seen.count(id)) << id;
        }
        seen.insert(id);
    }
    // A file the identifier cannot open is refused, not given an id.
    KQUploadSources::Source s;
    std::string error;
    // A missing file makes identify return nonzero instead of giving an id.
    EXPECT_NE(0, KQUploadSources::identify(db_, 21, dir_.file("missing.log"), "U21_1_ab_x", s, error));
    // Another policy has sources of its own.
    EXPECT_EQ(0u, seen.count(idOf("b.log", nullptr, 22)));
}

// The marker beside a staged copy: written whole, and read back only when it is well formed.
TEST_F(UploadSourcesTest, MarkerIsReadOnlyWhenWellFormed) {
    const std::string folder = dir_.file("uploads/U21_1_ab_0");
    std::filesystem::create_directories(folder);
    KQUploadSources::Source src;
    src.id = 1500000042;
    src.firstRequestId = "U21_1765473000_9f3a11c2_0";
    std::string error;
    ASSERT_EQ(0, KQUploadSources::writeMarker(folder, src, error)) << error;
    int64_t id = 0;
    std::string first;
    ASSERT_TRUE(KQUploadSources::readMarker(folder, id, first));
    EXPECT_EQ(src.id, id);
    EXPECT_EQ(src.firstRequestId, first);
    // After a successful write, no .lm-source-id.tmp is left beside the marker.
    EXPECT_FALSE(std::filesystem::exists(folder + "/.lm-source-id.tmp"));

    const std::string marker = folder + "/" + KQUploadSources::kMarkerName;
    // Each string differs from a good marker in one way: empty, no final newline, other id values,
    // a path in the request id, a doubled space, a sign, a second line, or an overlong request id.
    // readMarker must refuse every one.
    for (const std::string& bad : {std::string(""), std::string("1500000042 U1"), std::string("1500000000 U1\n"),
                                   std::string("2147483648 U1\n"), std::string("99999999999 U1\n"),
                                   std::string("1500000042 U/../1\n"), std::string("1500000042  U1\n"),
                                   std::string("-1500000042 U1\n"), std::string("1500000042 U1\nmore\n"),
                                   "1500000042 " + std::string(300, 'U') + "\n"}) {
        SCOPED_TRACE(bad);
        lmtest::writeFile(marker, bad);
        EXPECT_FALSE(KQUploadSources::readMarker(folder, id, first));
    }
    std::filesystem::remove(marker);
    // With the marker removed, readMarker returns false as well.
    EXPECT_FALSE(KQUploadSources::readMarker(folder, id, first));
}

// What a host does at start: the runs of its client that a killed host left in progress end
// failed, their policies are free again, and the staged folders of runs that are over go, but
// nothing outside the staging folder and no run of another host, or one entered after the start.
TEST_F(UploadSourcesTest, HostStartEndsTheRunsItsClientLeftBehind) {
    namespace fs = std::filesystem;
    const std::string staging = dir_.file("uploads");
    fs::create_directories(dir_.file("outside/keep"));
    lmtest::writeFile(dir_.file("outside/keep/a.log"), "x\n");
    // Runs started before this time by client 2 can be left over from an earlier host; later runs,
    // or runs of client 7, must stay as they are.
    const int64_t hostStart = 1000000;
    struct Run {
        const char* request;
        int64_t policy, client, startedAt, ended;
        std::string path; // empty: <staging>/<request>/a.log, created
        int64_t wantState, wantResult;
        bool wantFolder;
    };
    // Three runs are ended by recovery: killed, outside and linked. Its folder goes for killed
    // only; outside's file lies outside staging, and linked reaches outside through a symlink, so
    // those folders stay. skipped-archive and indexed are over already, so only their folders go;
    // other-host and entered-after-start are left alone.
    const Run runs[] = {
        {"killed", 21, 2, hostStart - 5, 0, "", 4, 2, false},
        {"other-host", 22, 7, hostStart - 5, 0, "", 2, 0, true},
        {"entered-after-start", 22, 2, hostStart + 5, 0, "", 2, 0, true},
        {"skipped-archive", 21, 2, hostStart - 5, 0, "", 2, 0, false}, // its final report comes below
        {"indexed", 21, 2, hostStart - 5, 0, "", 3, 0, false},
        {"outside", 21, 2, hostStart - 5, 0, dir_.file("outside/keep/a.log"), 4, 2, true},
        {"linked", 21, 2, hostStart - 5, 0, staging + "/linked/a.log", 4, 2, true},
    };
    // The symlink makes staging/linked point at outside/keep, so a path under staging can still
    // lead outside it.
    fs::create_symlink(dir_.file("outside/keep"), staging + "/linked");
    for (const Run& r : runs) {
        std::string path = r.path;
        if (path.empty()) {
            fs::create_directories(staging + "/" + r.request);
            path = staging + "/" + r.request + "/a.log";
            lmtest::writeFile(path, "x\n");
        }
        KQSqlStatement f(db_.handle(), "INSERT INTO policy_files(policy_id, request_id, local_path, state, "
                                       "result_code, bytes_indexed, updated_at) VALUES(?, ?, ?, ?, 0, 0, 'then')");
        // Every file row starts with state 2, except the "indexed" run's, which starts with 3.
        f.bind(1, r.policy).bind(2, r.request).bind(3, path).bind(4, std::string(r.request) == "indexed" ? 3 : 2);
        ASSERT_TRUE(f.run()) << db_.lastError();
        KQSqlStatement u(db_.handle(), "INSERT INTO upload_runs(policy_id, request_id, client_id, started_at, ended) "
                                       "VALUES(?, ?, ?, ?, ?)");
        u.bind(1, r.policy).bind(2, r.request).bind(3, r.client).bind(4, r.startedAt).bind(5, r.ended);
        ASSERT_TRUE(u.run()) << db_.lastError();
    }

    // The engine's final report of a run that skipped its file (an archive name) leaves the file
    // in progress, but the run is over.
    LogMonitoring::UpdateMonitoringPolicyProps report;
    report.mutable_monitoringPolicy().set_monitoringPolicyId(21);
    report.mutable_progress().set_state(0);
    LogMonitoring::LogMonitoringODPFileUploadInfo skipped;
    skipped.set_uploadRequestId("skipped-archive");
    skipped.set_state(2);
    report.add_uploadedFiles(skipped);
    std::string text, answer, error;
    ASSERT_EQ(0, report.serialize(text));
    // The report goes through the management handler table, as one from the engine would, and
    // marks the skipped-archive run as over.
    ASSERT_EQ(0, LMMgmt::dispatch("test", LMMgmt::kProcedure, report.tagID(), text, answer, error)) << error;
    // Every policy is set back to state 2 after the report, so recovery alone must return policy
    // 21 to 0.
    KQSqlStatement busy(db_.handle(), "UPDATE policies SET state = 2");
    ASSERT_TRUE(busy.run());

    KQUploadRecovery::Outcome outcome;
    ASSERT_EQ(0, KQUploadRecovery::endInterruptedRuns(2, hostStart, outcome, error)) << error;
    EXPECT_EQ(3u, outcome.runsEnded);
    for (const Run& r : runs) {
        SCOPED_TRACE(r.request);
        KQSqlStatement q(db_.handle(), "SELECT state, result_code FROM policy_files WHERE request_id = ?");
        q.bind(1, r.request);
        ASSERT_TRUE(q.step());
        EXPECT_EQ(r.wantState, q.getInt(0));
        EXPECT_EQ(r.wantResult, q.getInt(1));
        // The folder checked is the request's folder under staging, or the parent of the given
        // path.
        const std::string folder = r.path.empty() ? staging + "/" + r.request : fs::path(r.path).parent_path().string();
        EXPECT_EQ(r.wantFolder, fs::exists(folder));
    }
    EXPECT_TRUE(fs::exists(dir_.file("outside/keep/a.log")));
    KQSqlStatement p(db_.handle(), "SELECT id, state FROM policies ORDER BY id");
    std::map<int64_t, int64_t> states;
    while (p.step()) states[p.getInt(0)] = p.getInt(1);
    // Policy 21 had runs ended, so it is 0 again; policy 22's runs were not this host's to end, so
    // it stays 2.
    EXPECT_EQ((std::map<int64_t, int64_t>{{21, 0}, {22, 2}}), states);

    // A second start finds nothing more to end.
    ASSERT_EQ(0, KQUploadRecovery::endInterruptedRuns(2, hostStart, outcome, error)) << error;
    // The ended runs are not found again, so a second call ends none and the recovery can run on
    // every start.
    EXPECT_EQ(0u, outcome.runsEnded);
}

} // namespace
