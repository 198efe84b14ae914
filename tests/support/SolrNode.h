#pragma once
// A real Solr 9 node for tests, started by the launcher of services/solr (./dev solr builds it):
// standalone, on 127.0.0.1, its home in a temporary folder of its own, stopped by pid.
//
//   lmtest::SolrNode node;
//   ASSERT_TRUE(node.start()) << node.why();       // fails, saying "run ./dev solr", when not built
//   ASSERT_TRUE(node.createCore("kqcorelm0")) << node.why();
//   ... node.baseUrl() is "http://127.0.0.1:P/solr"
//
// A node that other nodes' selects name in `shards` must know their ports ahead: give the port
// this node takes and the others' with allowPeers.
#include <signal.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

namespace lmtest {

class SolrNode {
public:
    SolrNode() = default;
    ~SolrNode() { stop(); }
    SolrNode(const SolrNode&) = delete;
    SolrNode& operator=(const SolrNode&) = delete;

    // Where the launcher is; set by tests/CMakeLists.txt.
    static std::string launcher() { return LM_SOLR_LAUNCHER; }
    static bool launcherBuilt() {
        struct stat st {};
        return ::stat(LM_SOLR_JAR, &st) == 0 && ::stat(LM_SOLR_LIB_DIR, &st) == 0;
    }

    // Starts the node on `port` (0: a free one) and waits for its "listening on" line, at most
    // startBound (a cold JVM on a shared machine takes tens of seconds).
    bool start(int port = 0, const std::vector<int>& allowPeers = {},
               std::chrono::seconds startBound = std::chrono::seconds(90)) {
        if (!launcherBuilt()) return fail("the Solr launcher is not built (" LM_SOLR_JAR "): run ./dev solr");
        if (port == 0) port = freeLoopbackPort();
        std::string allow;
        for (int p : allowPeers) allow += (allow.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p);
        std::vector<std::string> argv = {launcher(), "--home", dir_.file("home"), "--port", std::to_string(port)};
        if (!allow.empty()) argv.insert(argv.end(), {"--shards-allow", allow});
        if (!process_.start(argv)) return fail("lm-solr did not start");
        if (process_.waitForLine("listening on", startBound).empty()) {
            stop();
            return fail("lm-solr did not listen within " + std::to_string(startBound.count()) +
                        " s: " + process_.output());
        }
        port_ = port;
        return true;
    }

    // Stops the node: SIGTERM, then SIGKILL when it lingers.
    void stop() {
        using namespace std::chrono_literals;
        if (!process_.running()) return;
        process_.signal(SIGTERM);
        if (process_.wait(30s) == -1) process_.signal(SIGKILL), process_.wait(10s);
    }

    // Core admin CREATE with our configset.
    bool createCore(const std::string& name) {
        HttpReply r = httpRequest("GET", baseUrl() + "/admin/cores?" +
                                             encodeQuery({{"action", "CREATE"}, {"name", name},
                                                          {"configSet", "lm"}, {"wt", "json"}}));
        nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
        if (r.status == 200 && !j.is_discarded() && j.value("/responseHeader/status"_json_pointer, -1) == 0)
            return true;
        return fail("CREATE " + name + ": HTTP " + std::to_string(r.status) + " " + r.body.substr(0, 500));
    }

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/solr"; }
    ChildProcess& process() { return process_; }
    const std::string& why() const { return why_; }

private:
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }

    TempDir dir_{"lmsolr"};
    ChildProcess process_;
    int port_ = 0;
    std::string why_;
};

}  // namespace lmtest
