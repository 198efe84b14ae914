#pragma once
// Logins to a global monitoring web service and the process-wide map of their tokens, one per
// monitoring policy, shared by every dispatcher call of the process.
//
// Locking: the named lock "authTokenMap" guards adding an entry and storing a fresh token; the
// named lock "LockMonitoringPolicyId_<id>" serialises the logins and the state changes of one
// policy. Where both are held, the policy's lock was taken first. Waits are bounded (600000 ms,
// 60000 ms for storing a token); a lock that cannot be had makes the login fail.
//
// Passwords: the stored password is decrypted only to be Base64-encoded into the login request's
// body. It never goes into a log line, a URL, a header or an error text; web-service answers are
// logged with any copy of it masked.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "indexing/LMCIHelper.h"
#include "platform/gateway/KqInternetGateway.h"
#include "platform/log/EvLMDebug.h"

namespace LogMonitoring {

// Token states.
constexpr int kGlobalTokenConfirmed = 1; // a post with the token went through
constexpr int kGlobalTokenNeedsLogin = 3; // no usable token
constexpr int kGlobalTokenFresh = 4;      // just obtained by a login, not yet used

struct authTokenStruct {
    std::string token;
    int state = kGlobalTokenNeedsLogin;
};

// Policy id -> token entry. Entries are never removed. Every member is safe to call from any
// thread: each takes a short internal mutex, so that lookups made without the named locks never
// read a map that another call is growing. The named locks above still decide who logs in.
class AuthTokenMap {
public:
    bool contains(int policyId) const;
    // The policy's entry; false when it has none.
    bool find(int policyId, authTokenStruct& entry) const;
    // True, with the token, when the entry exists in state 4 or 1.
    bool usableToken(int policyId, std::string& token) const;
    // The state, or 0 when the policy has no entry.
    int state(int policyId) const;
    // Adds an entry (empty token, state 3) unless there is one.
    void insertIfAbsent(int policyId);
    void store(int policyId, const std::string& token, int state);
    // Changes the state of an existing entry only when it is `from`; true when it was changed.
    bool changeState(int policyId, int from, int to);

private:
    mutable std::mutex mu_;
    std::map<int, authTokenStruct> entries_;
};

// The one map of the process.
extern AuthTokenMap authTokenMap;

// "LockMonitoringPolicyId_" followed by the policy id in decimal.
std::string globalPolicyLockName(int policyId);

// Logs in to the web service at `url` (ending with "/") with the policy's stored user name and
// password ("Global Monitoring User Name", "Global Monitoring Password"). True when a usable
// token is in place; it is then also the poster's token (sent as the "Cookie2" header). `force`:
// the current token was refused. A policy whose fresh token another call has just stored gets
// that token without a login of its own.
bool doLogin(LMCIHelper& poster, const EvLMDebug& log, int policyId, AuthTokenMap& tokens, const std::string& url,
             const std::string& lockName, bool useGateway, bool force);

namespace GlobalWebService {

// What a post through a fresh web-service gateway came to.
enum class GatewayPost {
    InitFailed, // the gateway could not be initialised (logged); nothing was sent
    Sent,       // the post was made; the answer, possibly empty, is in `response`
    Failed,     // the post did not get through, or the server failed (5xx)
};

// One post through a new gateway of protocol type 2 (job type 0) with base URL `baseUrl`, user
// name "admin" and `headers`, to `target` (a whole URL). `secured` false calls setSecured(false);
// the gateway is released before returning.
GatewayPost postThroughGateway(const EvLMDebug& log, const char* op, const std::string& baseUrl,
                               const std::vector<KqCURL::commandInfo>& headers, bool callSetSecured,
                               const std::string& target, const std::string& body, std::string& response);

// `text` with every occurrence of each non-empty secret replaced by "*****".
std::string masked(std::string text, const std::vector<std::string>& secrets);

// Whether a web-service answer refuses the token.
bool accessDenied(const std::string& answer);

} // namespace GlobalWebService
} // namespace LogMonitoring
