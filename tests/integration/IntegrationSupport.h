#pragma once
// A whole engine host for integration tests: a real lm-indexd and a real lm-host (which loads the
// engine library and runs LMUtilEntry for every remote-module session), each on a free loopback
// port in a temporary folder of its own, stopped by pid at the end. Options::instance says how
// the instance is made:
//
//   Registry  the host's registry is written here. The test process opens a registry of its own
//             (clientRegistry()) with the same shared secret, so that its sessions are accepted;
//             it gets no log file, so the test's own lines never mix into the host's. There is no
//             management database unless the test makes one.
//   Lmctl     the way a user makes one: lmctl creates the registry and the management database
//             (this machine as client "enginehost", a cloud "main" whose node is the lm-indexd),
//             then lm-host runs on it. The test process opens the same registry, so it reads the
//             management database and opens sessions with the instance's secret.
//
//   lmtest::EngineStack stack({.instance = lmtest::EngineStack::Instance::Lmctl});
//   ASSERT_TRUE(stack.start()) << stack.why();
//   ASSERT_EQ(0, stack.lmctl({"template", "add", file, "--name", "words"}).exitCode);
//   CKqNetwork c;
//   ASSERT_TRUE(stack.attach(c)) << stack.why();    // a session to the engine's dispatcher
//   EXPECT_EQ(3, stack.selectCount("kqcorelm0", "*:*"));
//
// Either way the host's debug log goes to hostLogFile(), at level Options::hostLogLevel.
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/gateway/KqCurlGlobal.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/network/CKqNetwork.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/registry/KQRegistryStore.h"
#include "support/LmctlRun.h"
#include "support/TestSupport.h"

namespace lmtest {

// "DD-MM-YYYY HH:MM:SS" in UTC: the date and time of the access-log lines the tests write.
inline std::string accessLogStamp(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M:%S", &tm);
    return buf;
}

// The name of the day core of a policy for the UTC day of `t`, written out here rather than asked
// of the engine, so that a test checks the engine's naming too.
inline std::string dayCoreOf(long long policy, time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    return "kqcorelm_" + std::to_string(policy) + "_" + std::to_string(tm.tm_year + 1900) + "_" +
           std::to_string(tm.tm_mon + 1) + "_" + std::to_string(tm.tm_mday);
}

inline size_t collectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The reply body of a GET of `path` on http://127.0.0.1:port; empty when the request fails.
inline std::string httpGetLoopback(int port, const std::string& path) {
    if (LIBCURL::ensureCurlGlobalInit() != 0) return {};
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return {};
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string body;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h.get()) != CURLE_OK) return {};
    return body;
}

// Waits until `pred()` holds, looking every 100 ms; false when it did not within `timeout`.
template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Waits until the file holds `text`.
inline bool waitForFileText(const std::string& file, const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readFile(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}


class EngineStack {
public:
    enum class Instance { Registry, Lmctl };

    struct Options {
        Instance instance = Instance::Registry;
        int hostLogLevel = 10;
        // Set in the host's registry before lm-host starts: {section, key, value}.
        std::vector<std::array<std::string, 3>> registryValues{};
        // Without it, the node of an lmctl instance's cloud is a port nobody listens on.
        bool startIndexd = true;
        // The shared secret of a Registry instance; lmctl makes one of its own.
        std::string secret = "integration-secret";
    };

    // One row of policy_files: state, result code and bytes indexed; state -1 when absent.
    struct FileRow {
        int64_t state = -1, resultCode = -1, bytesIndexed = -1;
        std::string requestId, localPath;
    };

    EngineStack() : EngineStack(Options{}) {}
    explicit EngineStack(Options o) : options_(std::move(o)) {}
    ~EngineStack() { stop(); }
    EngineStack(const EngineStack&) = delete;
    EngineStack& operator=(const EngineStack&) = delete;

    // Starts lm-indexd (unless told not to), makes the instance, opens the test process's registry
    // and starts lm-host. False with why() set when any step fails.
    bool start() {
        indexdPort_ = freeLoopbackPort();
        if (options_.startIndexd && !launchIndexd()) return false;
        hostPort_ = freeLoopbackPort();
        mangled_ = CKqNetwork::MangleHostName("127.0.0.1", hostPort_);
        if (options_.instance == Instance::Lmctl) {
            if (!createWithLmctl()) return false;
        } else {
            writeRegistries();
        }
        if (!setHostValues()) return false;
        KQPlatformInfo::useRegistryFile(clientRegistry());
        return launchHost();
    }

    // Starts lm-indexd again on its port and data folder (after a test killed it).
    bool restartIndexd() {
        if (indexd_.running()) return fail("lm-indexd still runs");
        return launchIndexd();
    }

    // Starts lm-host again on its registry (after a test killed it).
    bool restartHost() {
        if (host_.running()) return fail("lm-host still runs");
        return launchHost();
    }

    // Stops lm-host, then lm-indexd, by pid: SIGTERM, then SIGKILL when they linger.
    void stop() {
        using namespace std::chrono_literals;
        for (ChildProcess* p : {&host_, &indexd_}) {
            if (!p->running()) continue;
            p->signal(SIGTERM);
            if (p->wait(waits().stop) == -1) p->signal(SIGKILL), p->wait(5s);
        }
    }

    // lmctl on the host's registry.
    CtlResult lmctl(const std::vector<std::string>& args,
                    std::chrono::seconds timeout = std::chrono::seconds(120)) const {
        return runLmctl(hostRegistry(), args, timeout);
    }

    // A session to the engine's request dispatcher on the host.
    bool attach(CKqNetwork& c, const char* clientName = "integration client") {
        bool aborted = false;
        CZuError e = c.Attach_RemoteDLL(mangled_, KqRemoteModuleDescriptor::lmciUtil(), clientName,
                                        waits().attachSeconds, aborted);
        if (e.IsError()) return fail("attach: " + e.AsString());
        return true;
    }

    // The reply body of a GET of `path` (after the base "http://127.0.0.1:P") on lm-indexd; empty
    // when the request fails.
    std::string httpGet(const std::string& path) const { return httpGetLoopback(indexdPort_, path); }

    // numFound of a query on one core of lm-indexd; -1 when the query fails (a core that does
    // not exist counts as failing). The query is URL-encoded here.
    long selectCount(const std::string& core, const std::string& query) const {
        if (LIBCURL::ensureCurlGlobalInit() != 0) return -1;
        std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
        if (!h) return -1;
        char* q = curl_easy_escape(h.get(), query.c_str(), static_cast<int>(query.size()));
        if (!q) return -1;
        std::string path = "/solr/" + core + "/select?q=" + q + "&rows=0&wt=json";
        curl_free(q);
        nlohmann::json j = nlohmann::json::parse(httpGet(path), nullptr, false);
        if (j.is_discarded() || !j.contains("response") || !j["response"].contains("numFound")) return -1;
        return j["response"]["numFound"].get<long>();
    }

    // numFound of a query summed over every core of lm-indexd whose name starts with `prefix`;
    // -1 when any query fails.
    long countIn(const std::string& prefix, const std::string& query = "*:*") const {
        nlohmann::json status =
            nlohmann::json::parse(httpGet("/solr/admin/cores?action=STATUS&wt=json"), nullptr, false);
        if (status.is_discarded() || !status.contains("status")) return -1;
        long total = 0;
        for (const auto& core : status["status"].items()) {
            if (core.key().rfind(prefix, 0) != 0) continue;
            const long n = selectCount(core.key(), query);
            if (n < 0) return -1;
            total += n;
        }
        return total;
    }

    // The policy's rows of policy_files in the management database, by local path.
    std::vector<FileRow> files(int64_t policyId) const {
        std::vector<FileRow> rows;
        KQManagementDB db;
        if (db.open() != 0) return rows;
        KQSqlStatement q(db.handle(), "SELECT request_id, local_path, state, result_code, bytes_indexed "
                                      "FROM policy_files WHERE policy_id = ? ORDER BY local_path");
        q.bind(1, policyId);
        while (q.step()) rows.push_back({q.getInt(2), q.getInt(3), q.getInt(4), q.getText(0), q.getText(1)});
        return rows;
    }

    // A column of the policy's row ("state", "last_indexed_id", "indexed_size"); -1 when absent.
    int64_t policyValue(int64_t policyId, const std::string& column) const {
        static const char* const allowed[] = {"state", "last_indexed_id", "indexed_size"};
        bool ok = false;
        for (const char* a : allowed) ok = ok || column == a;
        if (!ok) return -1;
        KQManagementDB db;
        if (db.open() != 0) return -1;
        KQSqlStatement q(db.handle(), "SELECT " + column + " FROM policies WHERE id = ?");
        q.bind(1, policyId);
        return q.step() ? q.getInt(0) : -1;
    }

    // The host's debug log so far.
    std::string hostLog() const { return readFile(hostLogFile()); }
    // Waits until the host's log holds `text`, by default as long as the instance's host needs.
    bool waitForHostLog(const std::string& text) const { return waitForHostLog(text, waits().hostLog); }
    bool waitForHostLog(const std::string& text, std::chrono::milliseconds timeout) const {
        return waitForFileText(hostLogFile(), text, timeout);
    }

    int indexdPort() const { return indexdPort_; }
    int hostPort() const { return hostPort_; }
    const std::string& mangledHost() const { return mangled_; }
    // "http://127.0.0.1:P/solr": what senders put in a request's engine URL.
    std::string indexdBaseUrl() const { return "http://127.0.0.1:" + std::to_string(indexdPort_) + "/solr"; }
    // The registry lm-host and lmctl run on.
    std::string hostRegistry() const { return dir_.file("registry.ini"); }
    // The registry the test process opened: the host's own in an lmctl instance.
    std::string clientRegistry() const {
        return options_.instance == Instance::Lmctl ? hostRegistry() : dir_.file("client.ini");
    }
    std::string hostLogFile() const { return dir_.file("host.log"); }
    // The upload staging folder of an lmctl instance.
    std::string staging() const { return dir_.file("uploads"); }
    const TempDir& dir() const { return dir_; }
    ChildProcess& hostProcess() { return host_; }
    ChildProcess& indexdProcess() { return indexd_; }
    const std::string& why() const { return why_; }

private:
    struct Waits {
        std::chrono::seconds stop;         // after SIGTERM, before SIGKILL
        std::chrono::milliseconds hostLog; // for a line of the host's log
        int attachSeconds;
    };
    // The host of an lmctl instance runs uploads, which take longer to come to a line of the log
    // and to stop.
    Waits waits() const {
        using namespace std::chrono_literals;
        if (options_.instance == Instance::Lmctl) return {20s, 20s, 60};
        return {10s, 10s, 120};
    }

    bool launchIndexd() {
        using namespace std::chrono_literals;
        if (!indexd_.start({LM_INDEXD_BIN, "--data", dir_.file("indexd"), "--port", std::to_string(indexdPort_)}))
            return fail("lm-indexd did not start");
        if (indexd_.waitForLine("listening on", 15s).empty()) return fail("lm-indexd: " + indexd_.output());
        return true;
    }

    bool launchHost() {
        using namespace std::chrono_literals;
        if (!host_.start({LM_HOST_BIN, "--registry", hostRegistry()})) return fail("lm-host did not start");
        if (host_.waitForLine("listening on", 15s).empty()) return fail("lm-host: " + host_.output());
        return true;
    }

    // Just what the host needs to serve sessions, and a registry for the test process that shares
    // its secret.
    void writeRegistries() const {
        writeFile(hostRegistry(), "[Platform]\nsInstanceName = IntegrationHost\nsSharedSecret = " + options_.secret +
                                      "\nnRemoteModulePort = " + std::to_string(hostPort_) + "\n");
        writeFile(clientRegistry(),
                  "[Platform]\nsInstanceName = IntegrationClient\nsSharedSecret = " + options_.secret + "\n");
    }

    bool createWithLmctl() {
        const std::vector<std::vector<std::string>> steps = {
            {"init", "--home", dir_.path(), "--client-name", "enginehost", "--port", std::to_string(hostPort_)},
            {"cloud", "add", "main"},
            {"node", "add", "main", "--client", "enginehost", "--host", "127.0.0.1", "--port",
             std::to_string(indexdPort_)},
        };
        for (const auto& s : steps) {
            CtlResult r = lmctl(s);
            if (r.exitCode != 0) return fail("lmctl " + s[0] + ": " + r.output);
        }
        return true;
    }

    bool setHostValues() {
        std::vector<std::array<std::string, 3>> values = {
            {"Platform", "sLogFile", hostLogFile()},
            {"Platform", "nLogLevel", std::to_string(options_.hostLogLevel)},
        };
        // A stopped host lets a running upload go on only briefly, so that stopping ends in time.
        if (options_.instance == Instance::Lmctl) values.push_back({"Host", "nShutdownWaitSeconds", "2"});
        values.insert(values.end(), options_.registryValues.begin(), options_.registryValues.end());
        KQRegistryStore store(hostRegistry());
        for (const auto& [section, key, value] : values)
            if (!store.set(section, key, value)) return fail("cannot set " + key);
        return true;
    }

    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }

    Options options_;
    TempDir dir_{"lmstack"};
    ChildProcess indexd_, host_;
    int indexdPort_ = 0, hostPort_ = 0;
    std::string mangled_, why_;
};

} // namespace lmtest
