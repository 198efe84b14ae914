/*
 * Drives the lmctl command-line tool against a scratch registry and checks what it refuses, stores
 * and prints. For stored alert rules it does not trust lmctl's own listing: it fetches the rules
 * back through LogMonitor, the same way the engine host receives them. SetUp builds the instance
 * with lmctl and then points KQPlatformInfo at the same registry file. That shared file lets
 * in-process calls (LogMonitor, EvAlertEx, EvEvent) read and write the instance that the lmctl
 * runs use. One test starts the lm-host binary on the instance's port to see that a rule change
 * reaches a running host.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

#include "platform/events/EvAlertEx.h"
#include "platform/events/EvEvent.h"
#include "platform/messages/catalogue/AlertMessages.h"
#include "platform/messages/catalogue/AppMessages.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/LmctlRun.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace LogMonitoring;

namespace {

using CtlOutput = lmtest::CtlResult;

// Every run names the test's own registry, so each test works on an instance in its own temporary
// directory.
CtlOutput lmctl(const std::string& registry, const std::vector<std::string>& args) {
    return lmtest::runLmctl(registry, args);
}

// Only checks that a substring is present, not where; tests that care about order compare find()
// positions instead.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The alert rules client 7 (the only index engine node) is given, as the engine host decodes them.
std::vector<SearchURLInfo> rulesOfEngineHost(std::vector<GetMonitoringPoliciesListResp>* security = nullptr) {
    LMSearchAlertReq req;
    req.set_clientId(7);
    std::string text;
    std::vector<SearchURLInfo> rules;
    // text carries the serialized request in and the reply out. On either failure a non-fatal
    // failure is recorded and an empty list is returned, so the caller's size checks fail instead
    // of reading garbage.
    if (req.serialize(text) != 0 || LogMonitor().getClinetsUnderLMCloud(2, LMSearchAlertReq::tagID(), text) != 0) {
        ADD_FAILURE() << "the alert rules cannot be fetched";
        return rules;
    }
    LMSearchAlertResp resp;
    SearchListResp list;
    // The reply nests the list as a string, so it is decoded in two layers.
    if (resp.unserialize(text) != 0 || list.unserialize(resp.searchListRespString()) != 0) {
        ADD_FAILURE() << "the answer does not decode: " << text;
        return rules;
    }
    // The security entries are pushed in the same loop, so security[i] belongs to rules[i].
    for (size_t i = 0; i < list.searchInfos_size(); ++i) {
        rules.emplace_back();
        EXPECT_EQ(0, rules.back().unserialize(list.searchInfos(i).searchUrlInfo()));
        if (security) {
            security->emplace_back();
            EXPECT_EQ(0, security->back().unserialize(list.searchInfos(i).securityInfo()));
        }
    }
    return rules;
}

// An instance whose lm-host is not running, with index engine node client 7 in cloud "main" and
// the policies "weblogs" (21) and "other" (22) indexing into it.
class LmctlAlert : public ::testing::Test {
protected:
    // Each step must exit 0; the ASSERT stops SetUp at the first failing step with its name and
    // output. The order matters: the client exists before the node that names it, and the template
    // before the policies that use it.
    void SetUp() override {
        lmtest::writeFile(dir_.file("web.xml"),
                          "<LogMonitoring_TemplateXML><customSeparator>|</customSeparator></LogMonitoring_TemplateXML>");
        const std::vector<std::vector<std::string>> steps = {
            {"init", "--client-name", "hostA", "--port", std::to_string(hostPort_), "--home",
             dir_.file("instance")},
            {"client", "add", "engine1", "--host", "127.0.0.1", "--port", "9301", "--id", "7"},
            {"cloud", "add", "main", "--id", "3"},
            {"node", "add", "main", "--client", "engine1", "--host", "127.0.0.1", "--port", "8983"},
            {"template", "add", dir_.file("web.xml")},
            {"policy", "add", "weblogs", "--template", "web", "--cloud", "main", "--id", "21"},
            {"policy", "add", "other", "--template", "web", "--cloud", "main", "--id", "22"},
        };
        for (const auto& s : steps) {
            CtlOutput r = lmctl(reg_, s);
            ASSERT_EQ(0, r.exitCode) << s[0] << ": " << r.output;
        }
        // Done only after init has created the registry, so in-process calls see the instance
        // lmctl built.
        KQPlatformInfo::useRegistryFile(reg_);
    }

    CtlOutput run(const std::vector<std::string>& args) const { return lmctl(reg_, args); }

    // Declared before reg_ because members initialize in declaration order and reg_ is built from
    // dir_.
    lmtest::TempDir dir_{"lmctlalert"};
    const std::string reg_ = dir_.file("instance/registry.ini");
    // The free loopback port given to init is the one the host test later waits to see in
    // lm-host's "listening" line.
    const int hostPort_ = lmtest::freeLoopbackPort();
};

// Command-line misuse exits 2 and prints the command's usage; a value or name that cannot be used
// exits 1 with no usage.
TEST_F(LmctlAlert, RefusesCommandLinesAndValuesItCannotUse) {
    const std::vector<std::string> add = {"alert", "add", "r"};
    // Appends more options after "alert add r", so most cases differ only in their options.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = add;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
        const char* usage; // empty: a failure, which prints no usage
    };
    const char* addUsage = "usage: lmctl --registry FILE alert add NAME --policy P";
    const Case cases[] = {
        {with({"--query", "q", "--count", "1"}), 2, "alert add needs at least one --policy", addUsage},
        {with({"--policy", "weblogs", "--count", "1"}), 2, "alert add needs --query", addUsage},
        {with({"--policy", "weblogs", "--query", "q"}), 2, "alert add needs --count or --rate", addUsage},
        {with({"--policy", "weblogs", "--query", "q", "--rate", "5", "--minutes", "3"}), 2,
         "--minutes does not go with --rate", addUsage},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--rate-as", "percent"}), 2,
         "--rate-as needs --rate", addUsage},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--context", "2", "--above", "1", "--below",
               "1"}),
         2, "--context does not go with --above or --below", addUsage},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--above", "1"}), 2,
         "--above and --below go together", addUsage},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--count", "2"}), 2, "option --count given twice",
         addUsage},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--bogus"}), 2, "unknown option --bogus",
         addUsage},
        {{"alert", "add", "--policy", "weblogs"}, 2, "alert add needs a NAME", addUsage},
        {{"alert", "remove"}, 2, "alert remove needs a NAME", "usage: lmctl --registry FILE alert remove NAME"},
        {{"alert", "list", "x"}, 2, "unexpected argument [x]", "usage: lmctl --registry FILE alert list"},
        {{"alerts", "--rule"}, 2, "option --rule needs a value", "usage: lmctl --registry FILE alerts [--since"},
        {{"events", "--rule", "x"}, 2, "unknown option --rule", "usage: lmctl --registry FILE events [--since"},
        {with({"--policy", "nope", "--query", "q", "--count", "1"}), 1, "no policy named [nope]", ""},
        {with({"--policy", "weblogs", "--query", "q", "--count", "0"}), 1, "bad --count [0]", ""},
        {with({"--policy", "weblogs", "--query", "q", "--count", "many"}), 1, "bad --count [many]", ""},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--context", "-1"}), 1, "bad --context [-1]", ""},
        {with({"--policy", "weblogs", "--query", "", "--count", "1"}), 1, "--query is empty", ""},
        {with({"--policy", "weblogs", "--query", "q", "--rate", "5", "--rate-criteria", "sideways"}), 1,
         "bad --rate-criteria [sideways]", ""},
        {with({"--policy", "weblogs", "--query", "q", "--count", "1", "--from", "yesterday"}), 1, "bad --from", ""},
        {{"alerts", "--since", "2026-13-45"}, 1, "bad --since", ""},
        {{"events", "--limit", "-1"}, 1, "bad --limit", ""},
        {{"alert", "remove", "ghost"}, 1, "no alert rule named [ghost]", ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        // The trace joins the arguments, e.g. "lmctl alert remove", so a failing case shows which
        // command line it was.
        SCOPED_TRACE("lmctl" + line);
        CtlOutput r = run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
        EXPECT_TRUE(has(r.output, std::string("lmctl: ") + c.says)) << r.output;
        // An empty usage string selects the check that no usage text is printed at all.
        if (*c.usage) EXPECT_TRUE(has(r.output, c.usage)) << r.output;
        else EXPECT_FALSE(has(r.output, "usage:")) << r.output;
    }
    // Checked after all the cases, including those refused only after parsing, such as an unknown
    // policy.
    EXPECT_TRUE(rulesOfEngineHost().empty()) << "a refused command stored a rule";
}

// What lmctl stores is what the engine host is given: the query percent-encoded, each option in
// its field and nothing else set. The host is down: the rule stays and lmctl says so.
TEST_F(LmctlAlert, AddedRulesReachTheEngineHostAndCanBeRemoved) {
    // The query holds a colon, brackets, spaces, quotes, a slash and a tilde, so the encoding of
    // each can be checked below.
    CtlOutput added = run({"alert", "add", "errors", "--policy", "weblogs", "--query", "status_if:[500 TO 599] AND path:\"/a~b\"",
                     "--count", "3", "--minutes", "5", "--context", "2", "--columns", "status_if,path", "--repeat", "10",
                     "--from", "2026-12-13T10:00:00Z", "--info", "call ops", "--creator", "ann"});
    ASSERT_EQ(0, added.exitCode) << added.output;
    // In a fresh instance the first rule and its first alert both get id 1.
    EXPECT_TRUE(has(added.output, "added alert rule errors (id 1), alert 1\n")) << added.output;
    // No lm-host is running here, so notifying it fails; the rule is still stored and the exit
    // code stays 0.
    EXPECT_TRUE(has(added.output, "lmctl: lm-host was not told: ")) << added.output;
    EXPECT_TRUE(has(added.output, "; it loads the rules when it starts\n")) << added.output;
    CtlOutput rate = run({"alert", "add", "drop", "--policy", "other", "--query", "*:*", "--rate", "50", "--rate-criteria",
                    "decrease", "--rate-as", "absolute", "--admin", "--from", "1797156000"});
    ASSERT_EQ(0, rate.exitCode) << rate.output;

    std::vector<GetMonitoringPoliciesListResp> security;
    std::vector<SearchURLInfo> rules = rulesOfEngineHost(&security);
    ASSERT_EQ(2u, rules.size());
    // Traced from the expected text: ':' becomes %3A, '[' %5B, space %20, '"' %22 and '/' %2F,
    // while '~' is left as it is; "q=" is put in front.
    EXPECT_EQ("q=status_if%3A%5B500%20TO%20599%5D%20AND%20path%3A%22%2Fa~b%22", rules[0].searchQuery());
    ASSERT_EQ(1u, rules[0].alerts_size());
    const LMAlertInfo& count = rules[0].alerts(0);
    EXPECT_EQ(1, count.alertType());
    EXPECT_EQ(3, count.thisManyTimes());
    EXPECT_EQ(5, count.withinTheseManyMinutes());
    // One --context 2 sets both the lines above and the lines below to 2.
    EXPECT_EQ(2, count.linesAboveMatchedLine());
    EXPECT_EQ(2, count.linesBelowMatchedLine());
    EXPECT_EQ("status_if,path", count.colsToDisplay());
    // Giving --columns also sets this flag to 1.
    EXPECT_EQ(1, count.addColumnsInEmail());
    EXPECT_EQ("call ops", count.additionalInfo());
    // The ISO --from of the first rule is stored as 1797156000, the same epoch value the second
    // rule passes directly.
    EXPECT_EQ(1797156000, count.lastProcessedTime());
    // A count alert leaves the rate and delay fields unset rather than zeroed.
    EXPECT_FALSE(count.has_rateOfChange());
    EXPECT_FALSE(count.has_delayMinutes());
    ASSERT_TRUE(count.has_alertConfig());
    // An unset persist interval is 5 minutes to the engine: a repeat alone must fire at once.
    EXPECT_TRUE(count.alertConfig()->has_persistInterval());
    EXPECT_EQ(0, count.alertConfig()->persistInterval());
    EXPECT_EQ(10, count.alertConfig()->repeatInterval());
    EXPECT_EQ(1, count.alertConfig()->notifyCondition());
    EXPECT_EQ(0, security[0].adminLevel());
    ASSERT_EQ(1u, security[0].policies_size());
    EXPECT_EQ(21, security[0].policies(0).monitoringPolicyId());

    EXPECT_EQ("q=%2A%3A%2A", rules[1].searchQuery());
    const LMAlertInfo& change = rules[1].alerts(0);
    // The rate alert gets type 3 and thisManyTimes 1 without a --count. It has no alertConfig,
    // because no --repeat was given.
    EXPECT_EQ(3, change.alertType());
    EXPECT_EQ(1, change.thisManyTimes());
    ASSERT_TRUE(change.has_rateOfChange());
    EXPECT_EQ(50, change.rateOfChange()->rate());
    // These values are 1 here for "decrease" and "absolute".
    EXPECT_EQ(1, change.rateOfChange()->rateCriteria());
    EXPECT_EQ(1, change.rateOfChange()->aggregateOperator());
    EXPECT_FALSE(change.has_alertConfig());
    EXPECT_FALSE(change.has_linesAboveMatchedLine());
    EXPECT_FALSE(change.has_withinTheseManyMinutes());
    // With --admin the rule carries admin level 1 and an empty policy list, although --policy
    // other was given.
    EXPECT_EQ(1, security[1].adminLevel());
    EXPECT_EQ(0u, security[1].policies_size());

    // The listing decodes the stored fields back into words, e.g. lastProcessedTime 1797156000
    // prints again as the ISO --from value.
    CtlOutput list = run({"alert", "list"});
    ASSERT_EQ(0, list.exitCode) << list.output;
    for (const char* line :
         {"rule errors (id 1)\n", "  query: status_if:[500 TO 599] AND path:\"/a~b\"\n", "  policies: weblogs (21)\n",
          "  creator: ann\n", "  alert 1: 3 matches within 5 minutes\n", "    context: 2 lines above, 2 lines below\n",
          "    columns: status_if,path\n", "    repeat: after 10 minutes, persist: 0 minutes\n",
          "    last processed: 2026-12-13T10:00:00Z\n", "rule drop (id 2)\n",
          "  alert 2: rate of change: a decrease of at least 50 matches"})
        EXPECT_TRUE(has(list.output, line)) << line << "\n" << list.output;

    // Removing is by name; the host is still down and is again reported as not told.
    CtlOutput removed = run({"alert", "remove", "errors"});
    ASSERT_EQ(0, removed.exitCode) << removed.output;
    EXPECT_TRUE(has(removed.output, "removed alert rule errors\n")) << removed.output;
    EXPECT_TRUE(has(removed.output, "lm-host was not told")) << removed.output;
    rules = rulesOfEngineHost();
    ASSERT_EQ(1u, rules.size());
    // Only "drop" is left, and it keeps its query.
    EXPECT_EQ("q=%2A%3A%2A", rules[0].searchQuery());
    EXPECT_FALSE(has(run({"alert", "list"}).output, "errors"));
}

// With the instance's lm-host running, a change of the rules reaches it: lmctl has nothing to
// report and the host's next alert pass loads the rules again.
TEST_F(LmctlAlert, RunningHostIsToldThatTheRulesChanged) {
    // This test starts a real lm-host on the instance's registry, so notifications have somewhere
    // to go.
    lmtest::ChildProcess host;
    ASSERT_TRUE(host.start({LM_HOST_BIN, "--registry", reg_}));
    // Waiting for the listening line on the instance's port makes sure the host can be reached
    // before lmctl changes any rules.
    ASSERT_FALSE(host.waitForLine("listening on 127.0.0.1:" + std::to_string(hostPort_), 10s).empty())
        << host.output();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"alert", "add", "errors", "--policy", "weblogs", "--query", "x", "--count", "1"},
          std::vector<std::string>{"alert", "remove", "errors"}}) {
        SCOPED_TRACE(args[1]);
        CtlOutput r = run(args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        // Neither the add nor the remove may report that the host was not told.
        EXPECT_FALSE(has(r.output, "was not told")) << r.output;
    }
    // The host logs this line when a notification has asked it to reload the alert rules.
    EXPECT_FALSE(host.waitForLine("syncAlertInfo flag is set to true", 10s).empty()) << host.output();
    ASSERT_TRUE(host.signal(SIGTERM));
    // SIGTERM must end the host with exit status 0 within 15 seconds.
    int status = host.wait(15s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

App::QueryResultsContainer record(const std::string& time, int64_t line, const std::string& text,
                                  const std::string& status) {
    App::QueryResultsContainer c;
    c.set_name("KQLM_C7_MP21_F1_L" + std::to_string(line));
    c.set_resultCount(1);
    c.set_results(text);
    c.set_eventTime(time);
    c.set_filePath("/var/log/web.log");
    c.set_lineNumber(line);
    auto& col = c.add_columns();
    col.set_name("status_if");
    col.set_value(status);
    for (int64_t n : {line - 2, line - 1}) {
        auto& l = c.add_linesAbove();
        l.set_lineNumber(n);
        l.set_text("GET /before" + std::to_string(n) + " 200");
    }
    auto& below = c.add_linesBelow();
    below.set_lineNumber(line + 1);
    below.set_text("GET /after 200");
    return c;
}

// A raised alert reads as its rule, its window and each record with its columns and the lines
// around it; a description that is no result list is shown as it is. Events read in words.
TEST_F(LmctlAlert, RaisedAlertsAndEventsAreShownReadably) {
    // The rule is stored first, so the alerts output can name the raised alert by its rule,
    // "errors", with alert id 1.
    ASSERT_EQ(0, run({"alert", "add", "errors", "--policy", "weblogs", "--query", "status_if:503", "--count", "2",
                      "--context", "2", "--columns", "status_if"})
                     .exitCode);
    App::QueryResultsContainerList results;
    results.set_alertId(1);
    results.set_alertType(0);
    // totalCount 12 is printed as "12 matches", although only two records are attached.
    results.set_totalCount(12);
    // The window is 300 seconds; it is printed as its two ISO ends, five minutes apart.
    results.set_windowStart(1797156000);
    results.set_windowEnd(1797156300);
    results.add_containers(record("2026-12-13T10:04:00.0Z", 120, "GET /a 503", "503"));
    // The escape byte in this line checks that control characters are shown escaped as \x1b in the
    // output.
    results.add_containers(record("2026-12-13T10:03:00.0Z", 80, "GET /b 503 \x1b[2J", "503"));
    std::string description;
    // The serialized result list becomes the alert's description, which lmctl then decodes into
    // the readable form.
    ASSERT_EQ(0, results.serialize(description));
    EvAlertEx alert;
    alert.setDescription(description);
    ASSERT_EQ(0, alert.sendAlert(65, 75, 0));
    // A description that is not a result list is printed as it stands, after the client name.
    alert.setDescription("disk almost full");
    ASSERT_EQ(0, alert.sendAlert(1, 2, 0));
    // The event is shown later by "events" as its code, the client name and its text with the
    // reporting node.
    ASSERT_EQ(0, EvEvent().CriticalEvent(0x4A0004CB, "node-x"));

    CtlOutput shown = run({"alerts"});
    ASSERT_EQ(0, shown.exitCode) << shown.output;
    const std::string& out = shown.output;
    for (const char* line : {
             "Z rule errors alert 1: 12 matches in window 2026-12-13T10:00:00Z .. 2026-12-13T10:05:00Z\n",
             "  record 2026-12-13T10:04:00.0Z /var/log/web.log:120\n",
             "    status_if=503\n",
             "     118  GET /before118 200\n",
             "     119  GET /before119 200\n",
             "    >    120  GET /a 503\n",
             "     121  GET /after 200\n",
             "  record 2026-12-13T10:03:00.0Z /var/log/web.log:80\n",
             "    >     80  GET /b 503 \\x1b[2J\n",
             "Z from hostA: disk almost full\n",
         })
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    // A log line's control characters are shown, not sent to the terminal.
    EXPECT_EQ(std::string::npos, out.find('\x1b'));
    // Newest first, and each record's lines in file order.
    EXPECT_LT(out.find("disk almost full"), out.find("rule errors"));
    EXPECT_LT(out.find("/before119"), out.find("> "));
    EXPECT_LT(out.find("/var/log/web.log:120"), out.find("/var/log/web.log:80"));

    // rule and raw say whether the rule alert and the plain-text alert should appear with these
    // filters.
    struct Filtered {
        std::vector<std::string> args;
        bool rule, raw;
    };
    // With --limit 1 only the newest alert, the plain-text one, is kept. A far-future --since
    // drops both alerts, and --since 0 keeps both.
    const Filtered filters[] = {
        {{"alerts", "--rule", "errors"}, true, false},
        {{"alerts", "--limit", "1"}, false, true},
        {{"alerts", "--since", "2099-01-01T00:00:00Z"}, false, false},
        {{"alerts", "--since", "0"}, true, true},
    };
    for (const Filtered& f : filters) {
        SCOPED_TRACE(f.args.back());
        CtlOutput r = run(f.args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(f.rule, has(r.output, "rule errors alert 1")) << r.output;
        EXPECT_EQ(f.raw, has(r.output, "disk almost full")) << r.output;
    }

    CtlOutput events = run({"events"});
    ASSERT_EQ(0, events.exitCode) << events.output;
    EXPECT_TRUE(has(events.output,
                    "Z critical 0x4A0004CB hostA: Some index engines are down or not reachable (reported by node-x).\n"))
        << events.output;
    // A --since in the future leaves no events, which lmctl reports as "no events".
    EXPECT_TRUE(has(run({"events", "--since", "2099-01-01"}).output, "no events\n"));
}

} // namespace
