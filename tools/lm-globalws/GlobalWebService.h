#pragma once
// A global monitoring web service of our own, for tests and trials: it logs users in, hands out
// tokens, takes bucket batches of global policies and lists the global policies of its user.
// Everything it holds lives in memory and ends with the process.
//
// Endpoints (all POST unless said):
//   /Login                               CheckCredentialReq (user name, Base64 password) ->
//                                        CheckCredentialResp with a new token; wrong credentials
//                                        get a plain refusal text
//   /WhoAmI                              ProcessingInstructionInfo with the configured user id
//   /logmonitoring/ProcessMonitoringData an LMAddDocumentBucketsToCIReq with the token in the
//                                        "Cookie2" header -> LMAddDocumentsToCIResp (1) whose
//                                        documents are counted; a token that is not valid gets
//                                        "Access denied"
//   /logmonitoring/GlobalMonitoringPolicyList  GetMonitoringPolicyResponse of the configured
//                                        policies (token as above)
//   /test/expire                         forgets every token handed out so far
//   GET /test/stats                      the counts below, as JSON
//
// Binds 127.0.0.1 only. Thread-safe: the HTTP server's workers share the state under one mutex.
#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lmglobalws {

struct Config {
    std::string userName;
    std::string password; // plain; compared with the Base64-decoded password of a login
    int64_t userId = 1;
    std::vector<std::pair<int64_t, std::string>> policies; // id, name
};

struct Stats {
    long logins = 0;        // successful
    long failedLogins = 0;  // wrong credentials or a request that is no login
    long refused = 0;       // requests refused for their token
    long batches = 0;       // bucket requests accepted
    long documents = 0;     // <doc> elements in the accepted buckets
    long policyLists = 0;   // policy lists answered
};

class GlobalWebService {
public:
    explicit GlobalWebService(Config config);
    GlobalWebService(const GlobalWebService&) = delete;
    GlobalWebService& operator=(const GlobalWebService&) = delete;

    // Binds 127.0.0.1:port (0: a free port). False with `error` set when it cannot.
    bool bind(int port, std::string& error);
    int port() const { return port_; }
    // Serves until stop(); false when the server could not run.
    bool run();
    void stop();
    bool running() const { return http_.is_running(); }

    Stats stats() const;
    // Tokens handed out so far stop being valid; later requests with them get "Access denied".
    void expireTokens();

private:
    void routes();
    void login(const httplib::Request& req, httplib::Response& res);
    void whoAmI(const httplib::Request& req, httplib::Response& res);
    void processData(const httplib::Request& req, httplib::Response& res);
    void policyList(const httplib::Request& req, httplib::Response& res);
    // False (and the refusal written) when the request's "Cookie2" token is not valid.
    bool admitted(const httplib::Request& req, httplib::Response& res);
    std::string newToken();

    Config config_;
    httplib::Server http_;
    int port_ = -1;
    mutable std::mutex mu_;
    std::set<std::string> tokens_;
    Stats stats_;
};

// The documents of one bucket text, plain or (compressed) zlib in Base64; -1 when it cannot be
// read.
long countDocuments(const std::string& text, bool compressed);

} // namespace lmglobalws
