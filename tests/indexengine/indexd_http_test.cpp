// lm-indexd over real HTTP: each test starts the program on a free loopback port in a fresh
// folder and stops it by pid.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

#ifndef LM_INDEXD_BIN
#error "the tests need the lm-indexd program"
#endif

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs one lm-indexd child on a data folder, reads the port it chose from its startup output, and
// sends it HTTP requests on 127.0.0.1. The tests stop it themselves by signalling `process()`.
class Indexd {
public:
    // Starts at once. The default port 0 is passed on as --port, and the port actually used is
    // read back by start.
    explicit Indexd(const std::string& dataDir, int port = 0, const std::vector<std::string>& options = {})
        : dataDir_(dataDir) {
        start(port, options);
    }

    // Can be called again, which relaunches the program on the same data folder. ASSERT_* here
    // returns only from start, so a failed launch records the failure while the caller goes on
    // with port_ possibly still 0.
    void start(int port, const std::vector<std::string>& options = {}) {
        // Extra options follow the fixed arguments, e.g. {"--storage", "segments"} or
        // {"--header-timeout", "2"}.
        std::vector<std::string> argv{LM_INDEXD_BIN, "--data", dataDir_, "--port", std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(proc_.start(argv));
        // Waits up to 10 s for an output line containing "listening on". An empty result is taken
        // as a failed start, and the child's output is printed with the failure.
        const std::string line = proc_.waitForLine("listening on", 10s);
        ASSERT_FALSE(line.empty()) << proc_.output();
        const size_t colon = line.rfind(':');
        port_ = std::stoi(line.substr(colon + 1));
        ASSERT_GT(port_, 0);
    }

    int port() const { return port_; }
    // In the host:port form used inside shards= lists and the --shards-allow option.
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    lmtest::ChildProcess& process() { return proc_; }

    // Uses a new client for each call, so no connection is reused between requests. The 60 s read
    // timeout covers large updates such as the 20000-document batch. A falsy Result means the
    // request got no reply at all.
    httplib::Result get(const std::string& path) {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60);
        return c.Get(path.c_str());
    }
    // The XML content type is the default because most calls post <add> or <delete> bodies.
    // Form-style calls pass their own type.
    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& type = "application/xml; charset=utf-8 ") {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60);
        return c.Post(path.c_str(), body, type.c_str());
    }
    // Gives a null json when the request failed and a discarded value when the body is not JSON.
    // Callers test is_discarded() or contains("response") before reading fields.
    json selectJson(const std::string& core, const std::string& query) {
        auto r = get("/solr/" + core + "/select?wt=json&" + query);
        if (!r) return json();
        return json::parse(r->body, nullptr, false);
    }
    // rows=0 asks only for numFound. Returns -1 when the request failed, the body was not JSON or
    // it had no "response" (as in error replies), so such a reply never equals an expected count.
    int64_t count(const std::string& core, const std::string& q = "*:*") {
        // The query is percent-encoded, so forms such as "status_if:[400 TO *]" or "+a -b" arrive
        // intact.
        const json j = selectJson(core, "rows=0&q=" + httplib::detail::encode_query_param(q));
        return j.is_discarded() || !j.contains("response") ? -1 : j["response"]["numFound"].get<int64_t>();
    }

private:
    // Kept so that start can relaunch the program on the same folder.
    std::string dataDir_;
    lmtest::ChildProcess proc_;
    // Stays 0 until start reads the port from the output.
    int port_ = 0;
};

// Builds one <doc> with blanks around each "=" and an unpadded eventTime, which the first test
// expects back padded. `extra` is raw XML inserted before </doc>, and `line` is inserted
// unescaped, so callers write entities themselves.
std::string doc(const std::string& id, int policy, int status, const std::string& line,
                const std::string& extra = "") {
    return "<doc>\n<field name = \"contentid\">" + id + "</field>\n<field name = \"LogLine\">" + line +
           "</field>\n<field name = \"MonitoringPolicyId\">" + std::to_string(policy) +
           "</field>\n<field name = \"status_if\">" + std::to_string(status) +
           "</field>\n<field name = \"eventTime\">2024-3-5T7:4:9.0Z</field>\n" + extra + "</doc>\n";
}

// Wraps documents in <add>. The blank after the tag checks that whitespace between elements is
// accepted.
std::string batch(const std::string& docs) { return "<add> " + docs + "</add>"; }

// Collects contentid values in reply order. When "response" is missing, as in error replies, the
// list is empty, so comparing it with the expected ids still fails cleanly.
std::vector<std::string> ids(const json& j) {
    std::vector<std::string> out;
    if (!j.contains("response")) return out;
    for (const auto& d : j["response"]["docs"]) out.push_back(d["contentid"].get<std::string>());
    return out;
}

using Clock = std::chrono::steady_clock;

// Builds an IPv4 address from dotted text and a port in host order. Port 0 lets bind pick any free
// local port.
sockaddr_in loopback(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A plain TCP connection to 127.0.0.1 from a chosen loopback source address, for clients that
// misbehave in ways an HTTP client library will not.
class RawConn {
public:
    // The 10 s send timeout bounds how long send can block once the server stops reading, so the
    // sender threads in the chunked and slow-client tests finish.
    RawConn(const char* from, int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const timeval tenSeconds{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tenSeconds, sizeof tenSeconds);
        const sockaddr_in src = loopback(from, 0), dst = loopback("127.0.0.1", port);
        // connected_ is true only when both bind and connect succeed. The destructor closes fd_
        // either way.
        connected_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&src), sizeof src) == 0 &&
                     ::connect(fd_, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) == 0;
    }
    ~RawConn() { ::close(fd_); }
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& data) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which would end the whole test program. A partial write counts as failure.
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // Reads until the server closes, `until` is reached or the reply's end is seen.
    std::string read(Clock::time_point until, const std::string& end = "</response>") {
        std::string got;
        char buf[4096];
        // Each pass waits for data until the deadline. The loop stops once `end` has arrived, the
        // deadline passes, or recv reports close (0) or an error.
        while (got.find(end) == std::string::npos && waitReadable(until)) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Whether the server closed the connection by `until` (what it sent before is skipped).
    bool closedBy(Clock::time_point until) {
        char buf[4096];
        // Whatever data arrives is read and dropped. Only recv returning 0 or an error counts as
        // closed, and a deadline reached with the connection still open gives false.
        while (waitReadable(until)) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }

private:
    // The remaining time is clamped at 0, so once the deadline has passed poll only checks without
    // waiting. poll also reports a hang-up as readable, and the next recv then sees it.
    bool waitReadable(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) > 0;
    }

    int fd_;
    bool connected_ = false;
};

// A listening socket no server should ever be made to connect to.
class Trap {
public:
    // Port 0 lets the system choose a port, and getsockname reads it back. If any step fails,
    // port_ stays 0, which the test checks.
    Trap() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a = loopback("127.0.0.1", 0);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~Trap() { ::close(fd_); }
    int port() const { return port_; }
    // The socket never accepts, so a connection attempt stays queued and makes the listening
    // socket readable. This looks for one for up to 200 ms.
    bool connectionPending() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 200) > 0;
    }

private:
    int fd_;
    int port_ = 0;
};

// The highest resident size the process has had, in MiB.
int64_t peakRssMib(pid_t pid) {
    // Linux reports VmHWM in kB. stoll skips the leading blanks and stops at " kB", so "VmHWM:
    // 409600 kB" gives 400. The result is -1 when no such line is read, e.g. once the process is
    // gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
    }
    return -1;
}

// The 5 s connect and read limits make a stalled server fail the check quickly instead of hanging
// the test.
httplib::Client quickClient(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
}

// Each test gets a fresh temporary folder, so cores and files never carry over between tests.
class IndexdHttp : public ::testing::Test {
protected:
    lmtest::TempDir dir_{"indexd"};
};

}  // namespace

TEST_F(IndexdHttp, AddsReplacesAndAnswersInBothFormats) {
    Indexd s(dir_.path());
    // The XML "&amp;amp;" decodes once to "&amp;", which checks single decoding. The two tag_ss
    // fields make a multi-valued field.
    auto r = s.post("/solr/kqcorelm0/LMUpdateHandler?",
                    batch(doc("a", 5, 500, "GET /x failed &amp;amp; Error", "<field name = \"tag_ss\">t1</field>\n"
                                                                             "<field name = \"tag_ss\">t2</field>\n") +
                          doc("b", 5, 200, "POST /login ok") + doc("c", 7, 500, "disk error")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<int name=\"status\">0</int>"), std::string::npos) << r->body;
    // An empty <add> with softCommit must also be answered with 200.
    r = s.post("/solr/kqcorelm0/LMUpdateHandler?softCommit=true", "<add> </add>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    // a (policy 5, status 500) is the only match. b has status 200 and c has policy 7.
    json j = s.selectJson("kqcorelm0", "q=MonitoringPolicyId:5%20AND%20status_if:500");
    ASSERT_EQ(ids(j), std::vector<std::string>{"a"});
    const json& a = j["response"]["docs"][0];
    EXPECT_EQ(a["LogLine"], "GET /x failed &amp; Error");  // entities decoded once
    EXPECT_EQ(a["MonitoringPolicyId"], 5);
    EXPECT_EQ(a["tag_ss"], json::array({"t1", "t2"}));
    // Sent unpadded, answered in the one form Solr answers dates in.
    EXPECT_EQ(a["eventTime"], "2024-03-05T07:04:09Z");
    EXPECT_TRUE(a.contains("timestamp"));

    // Replace b by its id; rows, start, sort and fl.
    r = s.post("/solr/kqcorelm0/update?commit=true", batch(doc("b", 5, 404, "POST /login refused")));
    ASSERT_TRUE(r);
    EXPECT_EQ(s.count("kqcorelm0"), 3);
    EXPECT_EQ(s.count("kqcorelm0", "LogLine:ok"), 0);
    // Ascending by status gives b (404), then a and c (both 500), with a expected ahead of c.
    // start=1 skips b and rows=1 keeps a, while numFound still counts all 3.
    j = s.selectJson("kqcorelm0", "q=*:*&sort=status_if%20asc&start=1&rows=1&fl=contentid,status_if");
    EXPECT_EQ(j["response"]["numFound"], 3);
    ASSERT_EQ(ids(j), std::vector<std::string>{"a"});
    // fl limits each document to exactly the two listed fields.
    EXPECT_EQ(j["response"]["docs"][0].size(), 2u);
    // The bare word goes to LogLine and matches a ("Error") and c ("disk error"). Both filters
    // must hold, which leaves only c.
    j = s.selectJson("kqcorelm0", "q=error&fq=MonitoringPolicyId:7&fq=status_if:500");
    EXPECT_EQ(ids(j), std::vector<std::string>{"c"});

    // Each query form once over HTTP (the forms' details are covered below the server).
    const std::pair<const char*, int64_t> forms[] = {
        {"LogLine:\"failed &amp; error\"", 1}, {"LogLine:refus*", 1}, {"LogLine:l?gin", 1}, {"disk", 1},
        {"status_if:[400 TO *]", 3}, {"status_if:{404 TO 500}", 0}, {"eventTime:[* TO NOW-1YEAR/DAY]", 3},
        {"eventTime:[NOW-1DAY TO NOW]", 0}, {"timestamp:[NOW-1HOUR TO NOW+1HOUR]", 3},
        {"+MonitoringPolicyId:5 -tag_ss:t1", 1}, {"NOT MonitoringPolicyId:5", 1},
        {"(MonitoringPolicyId:7 OR tag_ss:t2) AND status_if:500", 2}, {"contentid:a*", 1}, {"tag_ss:*", 1},
    };
    // Sample traces: [400 TO *] matches 404, 500 and 500, giving 3. {404 TO 500} excludes both
    // ends, giving 0. "+policy 5 -tag t1" leaves b, and "(7 OR t2) AND 500" gives c and a.
    for (const auto& [q, n] : forms) EXPECT_EQ(s.count("kqcorelm0", q), n) << q;

    // The XML shape, as the default.
    r = s.get("/solr/kqcorelm0/select?q=contentid:c&fl=contentid,status_if");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("<int name=\"status\">0</int>"), std::string::npos);
    EXPECT_NE(r->body.find("<result name=\"response\" numFound=\"1\" start=\"0\"><doc><str name=\"contentid\">c</str>"
                           "<long name=\"status_if\">500</long></doc></result>"),
              std::string::npos)
        << r->body;

    // POST with form parameters selects too.
    httplib::Client c("127.0.0.1", s.port());
    // Params are sent as a form-encoded body, so q and wt arrive in the body instead of the URL.
    r = c.Post("/solr/kqcorelm0/select", httplib::Params{{"q", "status_if:404"}, {"wt", "json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(ids(json::parse(r->body)), std::vector<std::string>{"b"});
}

TEST_F(IndexdHttp, DeletesByQueryWithDateMathAndOptimizes) {
    Indexd s(dir_.path());
    // Overrides timestamp with a 2020 value for "old" and "other". "new" keeps the time it is
    // indexed at.
    const std::string old = "<field name = \"timestamp\">2020-1-1T0:0:0.0Z</field>\n";
    // Both cores get the same three documents, so a delete aimed at one core can be told apart
    // from one reaching both.
    for (const char* core : {"kqcorelm0", "kqcorelm1"}) {
        auto r = s.post(std::string("/solr/") + core + "/update",
                        batch(doc("old", 5, 1, "x", old) + doc("new", 5, 1, "y") + doc("other", 6, 1, "z", old)));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }
    // The space check's request, byte for byte (note the encoded blank after commit=true).
    auto r = s.post("/solr/kqcorelm0/update?stream.body=%3Cdelete%3E%3Cquery%3EMonitoringPolicyId:5%20AND%20timestamp:"
                    "[*%20TO%20NOW-7DAY]%20%3C/query%3E%3C/delete%3E&commit=true%20",
                    " ", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(s.count("kqcorelm0"), 2);
    EXPECT_EQ(s.count("kqcorelm0", "contentid:old"), 0);
    EXPECT_EQ(s.count("kqcorelm1"), 3);

    // Without a core the delete reaches every core.
    r = s.post("/solr/update?stream.body=%3Cdelete%3E%3Cquery%3EMonitoringPolicyId:6%3C/query%3E%3C/delete%3E"
               "&commit=true%20",
               "  ");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(s.count("kqcorelm0"), 1);
    EXPECT_EQ(s.count("kqcorelm1"), 2);

    // Optimize is sent both as a parameter and as a stream.body command. The documents must stay
    // searchable after it.
    r = s.post("/solr/kqcorelm1/update?optimize=true", " ");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = s.get("/solr/kqcorelm1/update?stream.body=%3Coptimize/%3E");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(s.count("kqcorelm1", "LogLine:y"), 1);
}

TEST_F(IndexdHttp, AdministersCores) {
    Indexd s(dir_.path());
    // The first update to a name creates that core.
    ASSERT_TRUE(s.post("/solr/kqcorelm_12_2021_3_7/update", batch(doc("a", 12, 1, "x") + doc("b", 12, 1, "y"))));
    auto r = s.get("/solr/admin/cores?action=CREATE&name=empty");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;

    r = s.post("/solr/admin/cores?action=STATUS&wt=xml", " ");
    ASSERT_TRUE(r);
    // The reply must start with the XML declaration and use no single quotes, so attributes are
    // double-quoted.
    EXPECT_EQ(r->body.rfind("<?xml", 0), 0u);
    EXPECT_NE(r->body.find("<lst name=\"kqcorelm_12_2021_3_7\"><str name=\"name\">kqcorelm_12_2021_3_7</str>"),
              std::string::npos)
        << r->body;
    EXPECT_NE(r->body.find("<int name=\"numDocs\">2</int>"), std::string::npos);
    EXPECT_EQ(r->body.find('\''), std::string::npos);

    r = s.get("/solr/admin/cores?action=STATUS&core=kqcorelm_12_2021_3_7&wt=json");
    ASSERT_TRUE(r);
    json j = json::parse(r->body);
    EXPECT_EQ(j["responseHeader"]["status"], 0);
    // Naming a core limits the status to that one core.
    ASSERT_EQ(j["status"].size(), 1u);
    EXPECT_EQ(j["status"]["kqcorelm_12_2021_3_7"]["index"]["numDocs"], 2);
    EXPECT_GT(j["status"]["kqcorelm_12_2021_3_7"]["index"]["sizeInBytes"].get<int64_t>(), 0);

    r = s.get("/solr/api/admin/cores");
    ASSERT_TRUE(r);
    // The list is in name order, so "empty" comes before the kqcorelm name.
    EXPECT_EQ(json::parse(r->body)["response"], json::array({"empty", "kqcorelm_12_2021_3_7"}));

    // The unload the retention check sends.
    const std::string folder = dir_.path() + "/kqcorelm_12_2021_3_7";
    ASSERT_TRUE(std::filesystem::exists(folder + "/index.db"));
    // With deleteIndex and deleteDataDir the core's folder is removed, and later selects on it get
    // 404.
    r = s.post("/solr/admin/cores?action=UNLOAD&core=kqcorelm_12_2021_3_7&deleteIndex=true&deleteDataDir=true", " ");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(json::parse(s.get("/solr/api/admin/cores")->body)["response"], json::array({"empty"}));
    r = s.get("/solr/kqcorelm_12_2021_3_7/select?q=*:*");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);

    // Unloading without deletion keeps the files but the core stays away after a restart.
    r = s.get("/solr/admin/cores?action=UNLOAD&core=empty");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/empty/index.db"));
    r = s.get("/solr/admin/cores?action=UNLOAD&core=empty");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

TEST_F(IndexdHttp, SearchesShardsOnOneAndTwoServers) {
    lmtest::TempDir other("indexd2");
    Indexd s2(other.path());
    // Nothing is expected to answer on this port. It is allowed for s1, so the last query reaches
    // it and fails.
    const int dead = lmtest::freeLoopbackPort();
    // s1's own address is not in the allow list, yet its own cores are searched as shards below.
    Indexd s1(dir_.path(), 0, {"--shards-allow", s2.hostPort() + ",127.0.0.1:" + std::to_string(dead)});
    ASSERT_TRUE(s1.post("/solr/kqcorelm_5_2024_3_5/update", batch(doc("a1", 5, 500, "x") + doc("a2", 5, 200, "x"))));
    ASSERT_TRUE(s1.post("/solr/kqcorelm_5_2024_3_6/update", batch(doc("b1", 5, 500, "x"))));
    ASSERT_TRUE(s2.post("/solr/kqcorelm_5_2024_3_7/update", batch(doc("c1", 5, 500, "x") + doc("c2", 5, 300, "x"))));

    // The trailing comma leaves an empty entry, which must be accepted.
    const std::string local = s1.hostPort() + "/solr/kqcorelm_5_2024_3_5," + s1.hostPort() + "/solr/kqcorelm_5_2024_3_6,";
    json j = s1.selectJson("kqcorelm_5_2024_3_5", "q=status_if:500&shards=" + local);
    EXPECT_EQ(j["response"]["numFound"], 2);
    // a1 and b1 are the status-500 documents on s1's two shards.
    EXPECT_EQ(ids(j), (std::vector<std::string>{"a1", "b1"}));

    const std::string both = local + s2.hostPort() + "/solr/kqcorelm_5_2024_3_7";
    // Descending status with ids ascending orders all 5 as a1, b1, c1 (500), c2 (300), a2 (200).
    // rows=3 takes the first three and start=3 the last two, across both servers.
    j = s1.selectJson("kqcorelm_5_2024_3_5", "q=*:*&sort=status_if%20desc,contentid%20asc&rows=3&shards=" + both);
    EXPECT_EQ(j["response"]["numFound"], 5);
    EXPECT_EQ(ids(j), (std::vector<std::string>{"a1", "b1", "c1"}));
    j = s1.selectJson("kqcorelm_5_2024_3_5", "q=*:*&sort=status_if%20desc,contentid%20asc&start=3&shards=" + both);
    EXPECT_EQ(ids(j), (std::vector<std::string>{"c2", "a2"}));

    // A shard that does not answer fails the whole query with status 500.
    auto r = s1.get("/solr/kqcorelm_5_2024_3_5/select?q=*:*&wt=xml&shards=" + local + "127.0.0.1:" +
                    std::to_string(dead) + "/solr/kqcorelm_5_2024_3_9");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("<int name=\"status\">500<"), std::string::npos) << r->body;
}

// With the cores kept as tables and as segments.
TEST_F(IndexdHttp, KeepsCommittedDataAcrossKillAndStop) {
    // An empty option list stands for the default storage, and "--storage segments" for the other.
    const std::vector<std::vector<std::string>> storages = {{}, {"--storage", "segments"}};
    for (const auto& storage : storages) {
        SCOPED_TRACE(storage.empty() ? "tables" : "segments");
        const std::string data = dir_.file(storage.empty() ? "tables" : "segments");
        int port = 0;
        {
            Indexd s(data, 0, storage);
            port = s.port();
            ASSERT_TRUE(s.post("/solr/kqcorelm0/update", batch(doc("a", 5, 500, "alpha") + doc("b", 5, 200, "beta"))));
            // Replaces a (500 to 501) and commits both updates. SIGKILL then stops the program
            // without any shutdown work.
            ASSERT_TRUE(s.post("/solr/kqcorelm0/update?commit=true", batch(doc("a", 5, 501, "alpha again"))));
            ASSERT_TRUE(s.process().signal(SIGKILL));
            EXPECT_NE(s.process().wait(10s), -1);
        }
        {
            // Restarting on the port the first run got. Exactly 2 documents must remain, with a
            // replaced.
            Indexd s(data, port, storage);
            EXPECT_EQ(s.count("kqcorelm0"), 2);
            EXPECT_EQ(s.count("kqcorelm0", "status_if:501 AND LogLine:again"), 1);
            EXPECT_EQ(s.count("kqcorelm0", "status_if:500"), 0);
            // Posted without commit, then stopped with SIGTERM. The clean exit must leave no
            // non-empty index.db-wal for that core, and the third run must still find gamma.
            ASSERT_TRUE(s.post("/solr/kqcorelm1/update", batch(doc("c", 6, 1, "gamma"))));
            ASSERT_TRUE(s.process().signal(SIGTERM));
            const int status = s.process().wait(20s);
            ASSERT_NE(status, -1);
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // The && keeps file_size from being called on a file that does not exist.
            EXPECT_FALSE(std::filesystem::exists(data + "/kqcorelm1/index.db-wal") &&
                         std::filesystem::file_size(data + "/kqcorelm1/index.db-wal") > 0);
        }
        Indexd s(data, 0, storage);
        EXPECT_EQ(s.count("kqcorelm1", "LogLine:gamma"), 1);
        EXPECT_EQ(s.count("kqcorelm0"), 2);
    }
}

TEST_F(IndexdHttp, StopSignalFinishesTheUpdateInFlight) {
    std::string docs;
    // 20000 documents make one body large enough that the update is still running when the signal
    // arrives.
    for (int i = 0; i < 20000; ++i) docs += doc("d" + std::to_string(i), 5, 200, "line number " + std::to_string(i));
    const std::string body = batch(docs);
    int port = 0;
    {
        Indexd s(dir_.path());
        port = s.port();
        int replyStatus = 0;
        std::string replyBody;
        // The reply is captured on this thread while the main thread sends the signal.
        std::thread poster([&] {
            auto r = s.post("/solr/kqcorelm0/update", body);
            if (r) {
                replyStatus = r->status;
                replyBody = r->body;
            }
        });
        // The core's file appears once the body has been read and the update has begun.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(dir_.path() + "/kqcorelm0/index.db") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // Even if the file never appears within 30 s, the signal is sent anyway and the checks
        // below report the result.
        ASSERT_TRUE(s.process().signal(SIGTERM));
        poster.join();
        // The update must be finished and answered before the exit. The restart must then find all
        // 20000 documents, so the batch was not cut short.
        EXPECT_EQ(replyStatus, 200) << replyBody;
        const int status = s.process().wait(30s);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Indexd s(dir_.path(), port);
    EXPECT_EQ(s.count("kqcorelm0"), 20000);
}

TEST_F(IndexdHttp, RefusesBadInputAndKeepsServing) {
    Indexd s(dir_.path());
    ASSERT_TRUE(s.post("/solr/kqcorelm0/update", batch(doc("a", 5, 500, "alpha"))));
    struct Case {
        const char* what;
        std::string method, path, body;
        int status;
    };
    // Every case must be answered with its status both in the HTTP reply and in the body's XML,
    // and must leave the one stored document as the only one.
    const Case cases[] = {
        {"malformed XML", "POST", "/solr/kqcorelm0/update", "<add><doc><field name=\"contentid\">z</field></add>", 400},
        {"half a batch bad", "POST", "/solr/kqcorelm0/update",
         batch(doc("z1", 5, 1, "ok") + "<doc><field name = \"code_if\">12x</field><field name = \"contentid\">z2</field></doc>"),
         400},
        {"unknown command", "POST", "/solr/kqcorelm0/update", "<rollback/>", 400},
        {"unknown action", "GET", "/solr/admin/cores?action=SPLIT", "", 400},
        {"query that does not parse", "GET", "/solr/kqcorelm0/select?q=status_if:(500", "", 400},
        {"delete query that does not parse", "GET",
         "/solr/kqcorelm0/update?stream.body=%3Cdelete%3E%3Cquery%3Ea:[1%3C/query%3E%3C/delete%3E", "", 400},
        {"core name with ..", "POST", "/solr/..%2Fescape/update", batch(doc("z3", 1, 1, "x")), 400},
        {"core name with /", "POST", "/solr/a%2Fb/update", batch(doc("z4", 1, 1, "x")), 400},
        {"create with ..", "GET", "/solr/admin/cores?action=CREATE&name=..", "", 400},
        {"bad rows", "GET", "/solr/kqcorelm0/select?q=*:*&rows=ten", "", 400},
        {"select on a missing core", "GET", "/solr/nosuchcore/select?q=*:*", "", 404},
        {"body over 64 MiB", "POST", "/solr/kqcorelm0/update", std::string(64 * 1024 * 1024 + 1, ' '), 413},
    };
    for (const Case& c : cases) {
        auto r = c.method == "GET" ? s.get(c.path) : s.post(c.path, c.body);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_NE(r->body.find("<int name=\"status\">" + std::to_string(c.status) + "</int>"), std::string::npos)
            << c.what << ": " << r->body;
        EXPECT_NE(r->body.find("<lst name=\"error\">"), std::string::npos) << c.what;
        EXPECT_EQ(s.count("kqcorelm0"), 1) << c.what;  // nothing half-written, still serving
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/escape"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/../escape"));
    // A bad rows value with wt=json yields the error as JSON, with status 400 in the header.
    auto r = s.get("/solr/kqcorelm0/select?q=*:*&wt=json&rows=x");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["responseHeader"]["status"], 400);
}

TEST_F(IndexdHttp, RefusesDeepNestingAndOverflowingDateMathAndKeepsServing) {
    Indexd s(dir_.path());
    ASSERT_TRUE(s.post("/solr/kqcorelm0/update", batch(doc("a", 5, 500, "alpha"))));
    // A select's parameters cannot exceed 8 KiB (URL or form), a delete query in a body can.
    auto nest = [](size_t depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); };
    // nest(1000) is 2001 characters and fits a form parameter. nest(30000) is 60001 characters, so
    // it is only sent as a delete body.
    const std::string deep = nest(1000), deeper = nest(30000);
    struct Case {
        const char* what;
        std::string q, fq, del;  // a select with q and fq, or a delete by query
    };
    const Case cases[] = {
        {"deep query", deep, "", ""},
        {"deep field group", "LogLine:" + deep, "", ""},
        {"deep filter", "*:*", deep, ""},
        {"deep delete query", "", "", deeper},
        {"years overflow", "eventTime:[NOW-100000000001YEAR TO NOW]", "", ""},
        {"year count past the span", "*:*", "eventTime:[* TO NOW+999999999999YEARS]", ""},
        {"milliseconds overflow", "timestamp:\"NOW+999999999999HOURS\"", "", ""},
        {"year 10000", "*:*", "timestamp:[10000-1-1T0:0:0Z TO *]", ""},
        {"date field no document has", "since_tf:[NOW+999999999999YEARS TO *]", "", ""},
        {"delete with overflow", "", "", "timestamp:[* TO NOW-100000000001YEAR]"},
        {"delete past the span", "", "", "MonitoringPolicyId:5 AND eventTime:[NOW+8000YEARS TO *]"},
    };
    httplib::Client c = quickClient(s.port());
    for (const Case& k : cases) {
        // Selects go as form posts and deletes as XML bodies. Every case must get 400 while the
        // document remains.
        auto r = k.del.empty()
                     ? c.Post("/solr/kqcorelm0/select",
                              k.fq.empty() ? httplib::Params{{"q", k.q}} : httplib::Params{{"q", k.q}, {"fq", k.fq}})
                     : c.Post("/solr/kqcorelm0/update", "<delete><query>" + k.del + "</query></delete>", "text/xml");
        ASSERT_TRUE(r) << k.what;  // still up
        EXPECT_EQ(r->status, 400) << k.what << ": " << r->body.substr(0, 400);
        EXPECT_NE(r->body.find("<int name=\"status\">400</int>"), std::string::npos) << k.what;
        EXPECT_EQ(s.count("kqcorelm0"), 1) << k.what;
    }
    // Wide date ranges that do not overflow still work and match the 2024 document.
    EXPECT_EQ(s.count("kqcorelm0", "eventTime:[NOW-2000YEARS TO NOW+7000YEARS]"), 1);
}

TEST_F(IndexdHttp, RefusesAChunkedBodyPastTheLimitWhileItStreams) {
    Indexd s(dir_.path());
    ASSERT_TRUE(s.post("/solr/kqcorelm0/update", batch(doc("a", 5, 500, "alpha"))));
    RawConn conn("127.0.0.1", s.port());
    ASSERT_TRUE(conn.connected());
    // Chunked transfer declares no length, so the limit can only apply while the body arrives.
    ASSERT_TRUE(conn.send("POST /solr/kqcorelm0/update HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"));
    // Up to 512 MiB in 1 MiB chunks, for as long as the server takes them.
    std::thread sender([&] {
        // Chunk sizes are hexadecimal: 100000 is 1048576, which equals 1 << 20.
        const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
        // Stops once a send fails, e.g. after the server closes the connection or the 10 s send
        // timeout expires.
        for (int i = 0; i < 512 && conn.send(chunk); ++i) {
        }
    });
    // Waits up to 60 s for the reply, which must be 413.
    const std::string reply = conn.read(Clock::now() + 60s);
    sender.join();
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 300);
    // The limit is 64 MiB; the body is never held much beyond it. Had the server kept taking
    // the body, it would hold 512 MiB. The bound leaves room for AddressSanitizer, whose
    // quarantine keeps up to 256 MiB of freed memory (the body's buffer as it grew): such a run
    // peaked at exactly the 320 MiB this bound used to be.
    EXPECT_LT(peakRssMib(s.process().pid()), 480);
    EXPECT_EQ(s.count("kqcorelm0"), 1);
}

TEST_F(IndexdHttp, SlowClientsDoNotHoldUpOthers) {
    // Both timeouts are 2 s, well within the 8 s the slow clients would need.
    Indexd s(dir_.path(), 0, {"--header-timeout", "2", "--body-timeout", "2"});
    ASSERT_TRUE(s.post("/solr/kqcorelm0/update", batch(doc("a", 5, 500, "alpha"))));
    // Most send their request line and headers a byte a second; the last few send the headers at
    // once and then the body a byte a second. None would finish within 8 s.
    const std::string slowHead = "GET /solr/kqcorelm0/select?q=*:* HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaa";
    const std::string slowBody = "<add><doc><field name=\"contentid\">b</field></doc></add>";
    std::vector<std::unique_ptr<RawConn>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<RawConn>("127.0.0.1", s.port()));
        ASSERT_TRUE(slow.back()->connected());
        // The last three (i = 9, 10, 11) send complete headers with a Content-Length, so only
        // their bodies are slow.
        if (i >= 9) {
            ASSERT_TRUE(slow.back()->send("POST /solr/kqcorelm0/update HTTP/1.1\r\nHost: x\r\n"
                                          "Content-Type: text/xml\r\nContent-Length: " +
                                          std::to_string(slowBody.size()) + "\r\n\r\n"));
        }
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        // Eight rounds, each sending byte i of each client's text and then waiting about 1 s in
        // 100 ms steps. `stop` ends it early once the checks are done. Both texts are longer than
        // 8 bytes, so no request ever completes.
        for (size_t i = 0; i < 8 && !stop; ++i) {
            for (size_t c = 0; c < slow.size(); ++c) slow[c]->send((c >= 9 ? slowBody : slowHead).substr(i, 1));
            for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
        }
    });
    // By now all 12 slow connections are open and partly sent when the good client asks.
    std::this_thread::sleep_for(500ms);
    httplib::Client good = quickClient(s.port());
    auto r = good.Get("/solr/kqcorelm0/select?q=*:*&rows=0");
    EXPECT_TRUE(r && r->status == 200);
    // The header and body deadlines close every slow connection.
    const auto until = Clock::now() + 6s;
    for (size_t i = 0; i < slow.size(); ++i) EXPECT_TRUE(slow[i]->closedBy(until)) << i;
    stop = true;
    dribble.join();
    // The slow bodies never complete, so b is never stored.
    EXPECT_EQ(s.count("kqcorelm0"), 1);
}

TEST_F(IndexdHttp, CapsConnectionsPerClientAddress) {
    // A 30 s header timeout means connections closed within the 3 s window below were closed by
    // the cap, not by a timeout.
    Indexd s(dir_.path(), 0, {"--max-connections-per-client", "4", "--header-timeout", "30"});
    ASSERT_TRUE(s.post("/solr/kqcorelm0/update", batch(doc("a", 5, 500, "alpha"))));
    // A flood of idle connections from another loopback address.
    std::vector<std::unique_ptr<RawConn>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<RawConn>("127.0.0.2", s.port()));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    httplib::Client good = quickClient(s.port());
    auto r = good.Get("/solr/kqcorelm0/select?q=*:*&rows=0");
    EXPECT_TRUE(r && r->status == 200);
    size_t open = 0;
    const auto until = Clock::now() + 3s;
    for (auto& c : flood) open += c->closedBy(until) ? 0 : 1;
    // Connections still open at the deadline count as accepted and served. At most the cap of 4
    // may remain.
    EXPECT_LE(open, 4u);
    EXPECT_EQ(s.count("kqcorelm0"), 1);
}

TEST_F(IndexdHttp, AnswersConcurrentSelectsThatNameThisServerAsShard) {
    Indexd s(dir_.path());
    ASSERT_TRUE(s.post("/solr/kqcorelm_a/update", batch(doc("a1", 5, 500, "x") + doc("a2", 5, 200, "x"))));
    ASSERT_TRUE(s.post("/solr/kqcorelm_b/update", batch(doc("b1", 5, 500, "x"))));
    const std::string port = std::to_string(s.port());
    // "127.1" and "localhost" are other spellings of this server's address. It was started with no
    // allow list, and each query must still search both shards.
    const std::string shards = "127.1:" + port + "/solr/kqcorelm_a,localhost:" + port + "/solr/kqcorelm_b";
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i) {
        clients.emplace_back([&] {
            httplib::Client c("127.0.0.1", s.port());
            c.set_read_timeout(10);
            auto r = c.Get("/solr/kqcorelm_a/select?q=*:*&wt=json&shards=" + shards);
            if (!r || r->status != 200) return;
            const json j = json::parse(r->body, nullptr, false);
            // numFound 3 is a1 and a2 from kqcorelm_a plus b1 from kqcorelm_b.
            if (!j.is_discarded() && j["response"]["numFound"] == 3) ++answered;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), 12);
}

TEST_F(IndexdHttp, RefusesShardsOutsideTheAllowListWithoutConnecting) {
    lmtest::TempDir other("indexd2");
    Indexd s2(other.path());
    ASSERT_TRUE(s2.post("/solr/kqcorelm_b/update", batch(doc("b1", 5, 500, "x"))));
    // Only s2's address is allowed, so every other shard address must be refused.
    Indexd s1(dir_.path(), 0, {"--shards-allow", "127.0.0.1:" + std::to_string(s2.port())});
    ASSERT_TRUE(s1.post("/solr/kqcorelm_a/update", batch(doc("a1", 5, 500, "x"))));

    Trap trap;
    ASSERT_GT(trap.port(), 0);
    const std::string t = std::to_string(trap.port());
    httplib::Client c = quickClient(s1.port());
    const std::string core = "/solr/kqcorelm_b";
    for (const std::string& list : {"127.0.0.1:" + t + core, "localhost:" + t + core, "127.1:" + t + core,
                                    "127.0.0.2:" + std::to_string(s1.port()) + core,
                                    s2.hostPort() + core + ",127.0.0.1:" + t + core}) {
        auto r = c.Get("/solr/kqcorelm_a/select?q=*:*&shards=" + list);
        ASSERT_TRUE(r) << list;
        EXPECT_EQ(r->status, 403) << list << ": " << r->body;
        EXPECT_NE(r->body.find("not an allowed shard"), std::string::npos) << r->body;
    }
    // The trap got no connection, so refusal happens before any shard is contacted.
    EXPECT_FALSE(trap.connectionPending());

    // The allowed server is still searched.
    const json j = s1.selectJson("kqcorelm_a", "q=*:*&shards=" + s1.hostPort() + "/solr/kqcorelm_a," + s2.hostPort() +
                                                   "/solr/kqcorelm_b");
    ASSERT_TRUE(j.contains("response")) << j.dump();
    EXPECT_EQ(j["response"]["numFound"], 2);
}
