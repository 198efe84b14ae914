// performLMAlertProcessing over real HTTP: each test starts lm-indexd on a free loopback port in a
// fresh folder and stops it by pid. Answers are read the way the engine reads them: the raw text
// of <str name="results">, decoded as an LMSearchAlertResp whose searchListRespString holds the
// QueryResultsContainerList.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <regex>

#include "DateMath.h"
#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/AlertMessages.h"
#include "platform/messages/catalogue/AppMessages.h"
#include "support/TestSupport.h"

#ifndef LM_INDEXD_BIN
#error "the tests need the lm-indexd program"
#endif

namespace {

using namespace std::chrono_literals;

// 2024-03-05T00:00:00Z: every test window is measured from here.
constexpr int64_t kDay = 1709596800;

// Runs lm-indexd as a child process. Port 0 lets it pick a free port, which is read back from its
// "listening on" line.
class Indexd {
public:
    explicit Indexd(const std::string& dataDir, const std::vector<std::string>& options = {}) : dataDir_(dataDir) {
        start(options);
    }
    void start(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{LM_INDEXD_BIN, "--data", dataDir_, "--port", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        proc_ = std::make_unique<lmtest::ChildProcess>();
        // ASSERT_* inside a void member returns only from start(), so a failed start leaves port_
        // unchanged and the test keeps running.
        ASSERT_TRUE(proc_->start(argv));
        const std::string line = proc_->waitForLine("listening on", 10s);
        ASSERT_FALSE(line.empty()) << proc_->output();
        // The port is the text after the last colon of the announced line.
        port_ = std::stoi(line.substr(line.rfind(':') + 1));
    }
    // Stops the server by its pid and starts it again on the same folder.
    void restart() {
        // The server must exit with status 0 within 10 s. start() then runs without options, so
        // any options given to the constructor are not passed again.
        ASSERT_TRUE(proc_->signal(SIGTERM));
        ASSERT_EQ(proc_->wait(10s), 0);
        start();
    }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string shard(const std::string& core) const { return hostPort() + "/solr/" + core; }

    httplib::Result post(const std::string& path, const std::string& body) {
        // Opens a new client for each request, with a 60-second read timeout so slow alert
        // evaluations do not end the request early.
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60);
        return c.Post(path.c_str(), body, "application/xml");
    }
    void add(const std::string& core, const std::string& docs) {
        // Asks for commit=true. The 200 check stops the test when an add is refused, and prints
        // the server's reply.
        auto r = post("/solr/" + core + "/update?commit=true", "<add>" + docs + "</add>");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }

private:
    std::string dataDir_;
    std::unique_ptr<lmtest::ChildProcess> proc_;
    int port_ = 0;
};

struct Doc {
    Doc(std::string id_, int64_t at_, int status_ = 500, int policy_ = 7, std::string file_ = "/var/log/app.log",
        int64_t line_ = 1, std::string client_ = "web1", std::string extra_ = "")
        : id(std::move(id_)), at(at_), status(status_), policy(policy_), file(std::move(file_)), line(line_),
          client(std::move(client_)), extra(std::move(extra_)) {}
    std::string id;
    int64_t at;  // seconds after kDay
    int status;
    int policy;
    std::string file;
    int64_t line;
    std::string client;
    std::string extra;  // more <field> elements
};

std::string field(const std::string& name, const std::string& value) {
    // Names and values are inserted unescaped. The tests only pass plain values here, and extra
    // carries ready-made field elements.
    return "<field name=\"" + name + "\">" + value + "</field>";
}

std::string docs(const std::vector<Doc>& list) {
    std::string out;
    for (const Doc& d : list) {
        // LogLine reads "line N of id", which the result checks compare against. eventTime is kDay
        // plus at, turned into milliseconds for formatIsoDate.
        out += "<doc>" + field("contentid", d.id) + field("LogLine", "line " + std::to_string(d.line) + " of " + d.id) +
               field("FilePath", d.file) + field("ClientName", d.client) +
               field("MonitoringPolicyId", std::to_string(d.policy)) + field("LineNumber", std::to_string(d.line)) +
               field("eventTime", lmindexd::formatIsoDate((kDay + d.at) * 1000)) +
               field("status_if", std::to_string(d.status)) + d.extra + "</doc>";
    }
    return out;
}

// Keeps the HTTP status, the raw body and the decoded results. results stays empty when the body
// has no results string or it fails to decode.
struct Answer {
    int http = 0;
    std::string body;
    std::optional<App::QueryResultsContainerList> results;

    bool fired() const { return body.find("<bool name=\"fired\">true</bool>") != std::string::npos; }
    std::string text(const std::string& kind, const std::string& name) const {
        std::smatch m;
        // Takes the first element of that kind and name and returns an empty string when there is
        // none. count() then throws from std::stoll, so it is only called on answers that carry a
        // count.
        const std::regex re("<" + kind + " name=\"" + name + "\">([^<]*)</" + kind + ">");
        return std::regex_search(body, m, re) ? m[1].str() : "";
    }
    std::string reason() const { return text("str", "reason"); }
    int64_t count() const { return std::stoll(text("long", "count")); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Gives an empty list when there are no results.
        for (size_t i = 0; results && i < results->containers_size(); ++i) out.push_back(results->containers(i).name());
        return out;
    }
};

// What the engine does with the answer.
std::optional<App::QueryResultsContainerList> decodeResults(const std::string& body) {
    const std::string open = "<str name=\"results\">";
    const size_t at = body.find(open);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + open.size();
    // The raw text between the opening tag and the next </str> is kept still escaped. Wrapping it
    // in an LMSearchAlertResp lets XMLDecoder unescape it into searchListRespString.
    const std::string raw = body.substr(from, body.find("</str>", from) - from);
    auto msg = XMLDecoder::decode("<LogMonitoring_LMSearchAlertResp><searchListRespString>" + raw +
                                  "</searchListRespString></LogMonitoring_LMSearchAlertResp>");
    // The cast gives null when the decoder returns nothing or a different message type.
    auto* resp = dynamic_cast<LogMonitoring::LMSearchAlertResp*>(msg.get());
    if (!resp) return std::nullopt;
    App::QueryResultsContainerList list;
    // A nonzero return from unserialize is taken as a failed decode.
    if (list.unserialize(resp->searchListRespString()) != 0) return std::nullopt;
    return list;
}

class AlertHandlerTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so no index or alert memory leaks between tests.
    lmtest::TempDir dir_{"alerts"};

    Answer ask(Indexd& s, const std::string& query) {
        Answer a;
        // Requests go to core kqcorelm0, with every parameter in the query string and a one-space
        // body.
        auto r = s.post("/solr/kqcorelm0/performLMAlertProcessing?" + query, " ");
        if (!r) return a;
        a.http = r->status;
        a.body = r->body;
        a.results = decodeResults(r->body);
        return a;
    }
    // A query over the given shards (the list ends with "," as the engine sends it) and the
    // window [kDay + from, kDay + to).
    static std::string window(const std::string& shards, int64_t from, int64_t to) {
        return "shards=" + shards + "&alertProcessStartTime=" + std::to_string(kDay + from) +
               "&alertProcessEndTime=" + std::to_string(kDay + to);
    }
    // The range query is percent-encoded, since it contains spaces and brackets.
    static std::string q500() { return "q=" + httplib::detail::encode_query_param("status_if:[500 TO 599]"); }
};

// In [0, 3600), policy 7 has four matches: m0, m1, m2 and m3. "ok" has status 200, "old" at -100
// is before the window, and "p8" belongs to policy 8. Over 3 minutes (180 s), 0, 60 and 120 share
// a span. Over 2 minutes (120 s), 0 and 120 are exactly a span apart, so no span holds three.
TEST_F(AlertHandlerTest, EachTypeFiresAndStaysQuiet) {
    Indexd s(dir_.path());
    // Matches of policy 7 at 0, 60, 120 and 3000 s; one before the window (for the previous
    // window of type 3), a non-match, and a match of policy 8.
    s.add("day1", docs({{"m0", 0}, {"m1", 60}, {"m2", 120}, {"m3", 3000}, {"ok", 30, 200},
                        {"old", -100}, {"p8", 10, 500, 8}}));
    // A day core that does not exist yet counts as empty.
    const std::string base = q500() + "&mpid=7&" + window(s.shard("day1") + "," + s.shard("day2") + ",", 0, 3600);
    struct Case {
        const char* what;
        std::string params;
        bool fires;
        int64_t count;
    };
    // For type 3 the previous window holds only "old", so 4 against 1 is +300%, or +3 absolute.
    // These cases take rCriteria 0, 1 and 2 as increase, decrease and either, and aggrOp 0 and 1
    // as percent and absolute. thisManyTimes=5 acts as the floor that the current count of 4
    // misses.
    const std::vector<Case> cases{
        {"type 0 at the count", "alertType=0&thisManyTimes=4", true, 4},
        {"type 0 above the count", "alertType=0&thisManyTimes=5", false, 4},
        {"type 4 like type 0", "alertType=4&thisManyTimes=4", true, 4},
        {"type 1: three within 3 minutes", "alertType=1&thisManyTimes=3&withinTheseManyMinutes=3", true, 4},
        {"type 1: never three within 2 minutes", "alertType=1&thisManyTimes=3&withinTheseManyMinutes=2", false, 4},
        {"type 1 without minutes is type 0", "alertType=1&thisManyTimes=4&withinTheseManyMinutes=0", true, 4},
        {"type 3: +300% against 1", "alertType=3&rate=300&rCriteria=0&aggrOp=0", true, 4},
        {"type 3: not +301%", "alertType=3&rate=301&rCriteria=0&aggrOp=0", false, 4},
        {"type 3: no decrease", "alertType=3&rate=1&rCriteria=1&aggrOp=0", false, 4},
        {"type 3: +3 absolute", "alertType=3&rate=3&rCriteria=2&aggrOp=1", true, 4},
        {"type 3: below the floor", "alertType=3&rate=3&rCriteria=0&aggrOp=1&thisManyTimes=5", false, 4},
    };
    // Each case gets its own alertId, because the server remembers notifications per alert id (see
    // the persist test). A shared id could turn a later case into a repeat.
    int64_t alertId = 100;
    for (const Case& c : cases) {
        const Answer a = ask(s, base + "&alertId=" + std::to_string(++alertId) + "&" + c.params);
        ASSERT_EQ(a.http, 200) << c.what << a.body;
        EXPECT_EQ(a.fired(), c.fires) << c.what << a.body;
        EXPECT_EQ(a.results.has_value(), c.fires) << c.what;
        EXPECT_EQ(a.reason(), c.fires ? "fired" : "below threshold") << c.what;
        EXPECT_EQ(a.count(), c.count) << c.what;
    }
    const Answer rate = ask(s, base + "&alertId=1&alertType=3&rate=3&rCriteria=0&aggrOp=1");
    // The previous count of 1 appears both in the response body and in the decoded results.
    EXPECT_EQ(rate.text("long", "previousCount"), "1");
    ASSERT_TRUE(rate.results);
    EXPECT_EQ(rate.results->previousCount(), 1);

    // Type 1 reports the burst: its records only, newest first.
    const Answer burst = ask(s, base + "&alertId=2&alertType=1&thisManyTimes=3&withinTheseManyMinutes=3");
    ASSERT_TRUE(burst.results) << burst.body;
    EXPECT_EQ(burst.results->totalCount(), 4);
    EXPECT_EQ(burst.results->burstCount(), 3);
    EXPECT_EQ(burst.results->burstStart(), kDay);
    EXPECT_EQ(burst.results->burstEnd(), kDay + 180);
    EXPECT_EQ(burst.names(), (std::vector<std::string>{"m2", "m1", "m0"}));
}

// With [0, 600), "start" at 0 is inside and "end" at 600 is not. Results come newest first, so p9
// at 400 precedes p8 at 300, and isAdmin lists all four by time.
TEST_F(AlertHandlerTest, WindowIsHalfOpenAndPoliciesRestrict) {
    Indexd s(dir_.path());
    s.add("day1", docs({{"start", 0}, {"end", 600}, {"p8", 300, 500, 8}, {"p9", 400, 500, 9}}));
    const std::string shards = s.shard("day1") + ",";
    struct Case {
        const char* what;
        int64_t from, to;
        std::string policy;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases{
        {"a match at the start counts, one at the end does not", 0, 600, "mpid=7", {"start"}},
        {"the next window takes the one at its start", 600, 1200, "mpid=7", {"end"}},
        {"one policy", 0, 1200, "mpid=8", {"p8"}},
        {"two policies", 0, 1200, "mpid=8&mpid=9", {"p9", "p8"}},
        {"admin sees every policy", 0, 1200, "isAdmin=true", {"end", "p9", "p8", "start"}},
    };
    for (const Case& c : cases) {
        const Answer a = ask(s, q500() + "&alertId=5&alertType=0&" + c.policy + "&" + window(shards, c.from, c.to));
        ASSERT_EQ(a.http, 200) << c.what << a.body;
        ASSERT_TRUE(a.results) << c.what << a.body;
        EXPECT_EQ(a.results->totalCount(), static_cast<int64_t>(c.names.size())) << c.what;
        EXPECT_EQ(a.names(), c.names) << c.what;
    }
    // Without mpid or isAdmin the request is refused with 400 and "no policy".
    const Answer none = ask(s, q500() + "&alertId=5&alertType=0&" + window(shards, 0, 600));
    EXPECT_EQ(none.http, 400);
    EXPECT_NE(none.body.find("no policy"), std::string::npos) << none.body;
    EXPECT_FALSE(none.results);
}

TEST_F(AlertHandlerTest, RecordsCarryColumnsAndContextOfTheirOwnFile) {
    Indexd s(dir_.path());
    const std::string tags = field("tag_s", "red") + field("tag_s", "blue");
    // Lines 8..12 of app.log with a match on 10, and lines of another file and client around it.
    std::vector<Doc> list{{"hit", 100, 500, 7, "/var/log/app.log", 10, "web1", tags}};
    for (int64_t n : {7, 8, 9, 11, 12, 14}) list.push_back({"app" + std::to_string(n), -5000, 200, 7, "/var/log/app.log", n});
    list.push_back({"other9", 50, 200, 7, "/var/log/other.log", 9});
    list.push_back({"client9", 50, 200, 7, "/var/log/app.log", 9, "web2"});
    s.add("day1", docs(list));
    // The context lives in a day core of its own: it is searched over the same shards, any time.
    s.add("day0", docs({{"app13", -80000, 200, 7, "/var/log/app.log", 13}}));
    // additionalInfo carries < and &, and the timezone carries an encoded slash. Both must come
    // back decoded, exactly as given.
    const Answer a = ask(s, q500() + "&mpid=7&alertId=9&alertType=0&linesAboveMatchedLine=2&linesBelowMatchedLine=3" +
                                "&colsToDisplay=" + httplib::detail::encode_query_param("tag_s,status_if,missing") +
                                "&additionalInfo=" + httplib::detail::encode_query_param("<see runbook & call>") +
                                "&timeZoneInfo=Europe%2FParis&addColumnsInEmail=1&" +
                                window(s.shard("day0") + "," + s.shard("day1") + ",", 0, 600));
    ASSERT_TRUE(a.results) << a.body;
    const App::QueryResultsContainerList& r = *a.results;
    EXPECT_EQ(r.alertId(), 9);
    EXPECT_EQ(r.additionalInfo(), "<see runbook & call>");
    EXPECT_EQ(r.timeZoneInfo(), "Europe/Paris");
    EXPECT_EQ(r.addColumnsInEmail(), 1);
    EXPECT_EQ(r.query(), "status_if:[500 TO 599]");
    ASSERT_EQ(r.containers_size(), 1u);
    const App::QueryResultsContainer& c = r.containers(0);
    EXPECT_EQ(c.name(), "hit");
    EXPECT_EQ(c.resultCount(), 1);
    EXPECT_EQ(c.results(), "line 10 of hit");
    EXPECT_EQ(c.filePath(), "/var/log/app.log");
    EXPECT_EQ(c.lineNumber(), 10);
    EXPECT_EQ(c.clientName(), "web1");
    EXPECT_EQ(c.policyId(), 7);
    std::vector<std::string> cols;
    for (size_t i = 0; i < c.columns_size(); ++i) cols.push_back(c.columns(i).name() + "=" + c.columns(i).value());
    // Both tag_s values appear in order, and the column "missing", which no document has, is
    // dropped.
    EXPECT_EQ(cols, (std::vector<std::string>{"tag_s=red", "tag_s=blue", "status_if=500"}));
    auto lines = [](const App::QueryResultsContainer& k, bool above) {
        std::vector<std::string> out;
        const size_t n = above ? k.linesAbove_size() : k.linesBelow_size();
        for (size_t i = 0; i < n; ++i) {
            const App::QueryResultLine& l = above ? k.linesAbove(i) : k.linesBelow(i);
            out.push_back(std::to_string(l.lineNumber()) + ":" + l.text());
        }
        return out;
    };
    EXPECT_EQ(lines(c, true), (std::vector<std::string>{"8:line 8 of app8", "9:line 9 of app9"}));
    EXPECT_EQ(lines(c, false),
              (std::vector<std::string>{"11:line 11 of app11", "12:line 12 of app12", "13:line 13 of app13"}));
}

// The window always starts an hour before kDay, so the one match at 0 is in every evaluation.
TEST_F(AlertHandlerTest, PersistAndRepeatAcrossRequestsAndRestarts) {
    Indexd s(dir_.path());
    s.add("day1", docs({{"m", 0}}));
    // Every evaluation looks at the same match; only the window end moves.
    auto eval = [&](int alertId, int64_t end, const std::string& config) {
        return ask(s, q500() + "&mpid=7&alertType=0&alertId=" + std::to_string(alertId) + "&" + config +
                          "&shards=" + s.shard("day1") + "&alertProcessStartTime=" + std::to_string(kDay - 3600) +
                          "&alertProcessEndTime=" + std::to_string(kDay + end));
    };
    // Persist is 10 minutes and repeat is 30. The run starts at 300, is 300 s old at 600 and still
    // pending, and reaches 600 s at 900, where it fires. 1200 then falls inside the repeat
    // interval.
    const std::string persist = "persistInterval=10&repeatInterval=30&notifyCond=true";
    EXPECT_EQ(eval(1, 300, persist).reason(), "pending");
    EXPECT_EQ(eval(1, 600, persist).reason(), "pending");
    const Answer fired = eval(1, 900, persist);
    EXPECT_EQ(fired.reason(), "fired");
    EXPECT_TRUE(fired.results);
    const Answer repeat = eval(1, 1200, persist);
    EXPECT_EQ(repeat.reason(), "repeat interval");
    EXPECT_FALSE(repeat.results);
    EXPECT_NE(repeat.body.find("<bool name=\"fired\">false</bool>"), std::string::npos);
    EXPECT_EQ(eval(2, 300, "notifyCond=false").reason(), "muted");
    EXPECT_FALSE(eval(2, 300, "notifyCond=false").results);

    // After the restart, the memory of alert 1 is still there: 1799 s after the notification at
    // 900 is suppressed and 1800 s fires.
    s.restart();
    EXPECT_EQ(eval(1, 900 + 1799, persist).reason(), "repeat interval");
    EXPECT_EQ(eval(1, 900 + 1800, persist).reason(), "fired");
    // Another alert is remembered apart, and without a configuration fires at once.
    EXPECT_EQ(eval(3, 300, "").reason(), "fired");
}

TEST_F(AlertHandlerTest, RemoteShardsCountAlike) {
    Indexd remote(dir_.path() + "/remote");
    // The local server may query the remote only because its address is listed with
    // --shards-allow.
    Indexd s(dir_.path() + "/local", {"--shards-allow", remote.hostPort()});
    s.add("day1", docs({{"l0", 0}, {"l1", 100}}));
    remote.add("day1", docs({{"r0", 50}, {"r1", 70}, {"r2", 2000}}));
    const std::string shards = s.shard("day1") + "," + remote.shard("day1") + "," + remote.shard("day9") + ",";
    // Matches fall at 0, 50, 70 and 100 locally and remotely, plus r2 at 2000. Two minutes (120 s)
    // from 0 cover four of them, so the burst counts 4 out of a total of 5. The absent remote core
    // day9 counts as empty.
    const Answer burst = ask(s, q500() + "&mpid=7&alertId=1&alertType=1&thisManyTimes=4&withinTheseManyMinutes=2&" +
                                    window(shards, 0, 3600));
    ASSERT_TRUE(burst.results) << burst.body;
    EXPECT_EQ(burst.results->totalCount(), 5);
    EXPECT_EQ(burst.results->burstCount(), 4);
    EXPECT_EQ(burst.names(), (std::vector<std::string>{"l1", "r1", "r0", "l0"}));
}

TEST_F(AlertHandlerTest, FailuresAnswerWithStatusAndNoResults) {
    Indexd s(dir_.path());
    s.add("day1", docs({{"m", 0}}));
    // A free loopback port with nothing listening on it. The guarded server allows it, and s does
    // not.
    const int dead = lmtest::freeLoopbackPort();
    const std::string deadShard = "127.0.0.1:" + std::to_string(dead) + "/solr/day1";
    Indexd guarded(dir_.path() + "/g", {"--shards-allow", "127.0.0.1:" + std::to_string(dead)});
    guarded.add("day1", docs({{"m", 0}}));
    const std::string ok = q500() + "&mpid=7&alertId=1&alertType=0&";
    std::string bomb;
    // 150 levels of nested parentheses around one term, which must be refused with 400.
    for (int i = 0; i < 150; ++i) bomb += "(";
    bomb += "a";
    for (int i = 0; i < 150; ++i) bomb += ")";
    struct Case {
        const char* what;
        Indexd* server;
        std::string query;
        int status;
    };
    // Shard failures answer 500, and bad input answers 400: a nesting too deep, the unknown date
    // unit FORTNIGHT, an end before the start, alertType 2, rCriteria 3, or a missing alert id or
    // shard list.
    const std::vector<Case> cases{
        {"an allowed shard with nothing listening", &guarded, ok + window(guarded.shard("day1") + "," + deadShard + ",", 0, 60), 500},
        {"a shard that is not allowed", &s, ok + window(deadShard, 0, 60), 500},
        {"a nesting bomb", &s, "q=" + bomb + "&mpid=7&alertId=1&alertType=0&" + window(s.shard("day1"), 0, 60), 400},
        {"a bad date", &s, ok + "fq=" + httplib::detail::encode_query_param("eventTime:[NOW-1FORTNIGHT TO NOW]") + "&" +
                               window(s.shard("day1"), 0, 60), 400},
        {"end before start", &s, ok + window(s.shard("day1"), 60, 0), 400},
        {"an unknown alert type", &s, q500() + "&mpid=7&alertId=1&alertType=2&" + window(s.shard("day1"), 0, 60), 400},
        {"an unknown rate criteria", &s, q500() + "&mpid=7&alertId=1&alertType=3&rate=1&rCriteria=3&aggrOp=0&" +
                                             window(s.shard("day1"), 0, 60), 400},
        {"no alert id", &s, q500() + "&mpid=7&alertType=0&" + window(s.shard("day1"), 0, 60), 400},
        {"no shards", &s, ok + "alertProcessStartTime=0&alertProcessEndTime=60", 400},
    };
    // Every failure must carry its status both in HTTP and in the body's status element, along
    // with an error list and no results.
    for (const Case& c : cases) {
        const Answer a = ask(*c.server, c.query);
        EXPECT_EQ(a.http, c.status) << c.what << a.body;
        EXPECT_NE(a.body.find("<int name=\"status\">" + std::to_string(c.status) + "</int>"), std::string::npos)
            << c.what << a.body;
        EXPECT_NE(a.body.find("<lst name=\"error\">"), std::string::npos) << c.what;
        EXPECT_FALSE(a.results) << c.what;
    }
}

}
