#include "dispatch/global/LMGlobalLogin.h"

#include <algorithm>

#include "platform/messages/catalogue/Catalogue.h"
#include "platform/messages/pstring.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/threads/MDLock.h"
#include "platform/util/Base64.h"
#include "values/LMPolicyProperties.h"

namespace LogMonitoring {

AuthTokenMap authTokenMap;

namespace {

const char* const kLoginOp = "doLogin";
const char* const kMapLockName = "authTokenMap";
constexpr int kLockWaitMs = 600000;
constexpr int kStoreWaitMs = 60000;
// The platform decrypts into a buffer of this size, its terminating zero included.
constexpr size_t kPasswordBufferBytes = 512;

// Overwrites a plain password before its memory is given back.
void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// The stored credentials of a policy: the user name, and the password as Base64 of its plain
// bytes (empty when there is none to send). The plain text is kept only to mask it in answers
// that are logged.
struct Credentials {
    std::string userName;
    std::string encodedPassword;
    std::string plainPassword;
    ~Credentials() {
        wipe(encodedPassword);
        wipe(plainPassword);
    }
};

bool readCredentials(const EvLMDebug& log, int policyId, Credentials& out) {
    LogMonitor mgmt;
    std::string error;
    int rc = mgmt.getProperties(kLMPolicyEntityType, static_cast<uint64_t>(policyId),
                                LM_GLOBAL_MONITORING_POLICY_USER_NAME, out.userName, error, nullptr);
    if (rc != 0) {
        log.Error(kLoginOp, "Failed to get userName for monitoringPolicyId[%d] with retCode [%d]", policyId, rc);
        return false;
    }
    std::string stored;
    rc = mgmt.getProperties(kLMPolicyEntityType, static_cast<uint64_t>(policyId), LM_GLOBAL_MONITORING_POLICY_PASSWORD,
                            stored, error, nullptr);
    if (rc != 0) {
        log.DebugLvl(kLoginOp, 100, "Failed to get password for monitoringPolicyId[%d] with retCode [%d]", policyId,
                     rc);
        return true;
    }
    if (stored.empty()) return true;
    std::string plain;
    // A damaged stored form, or one too long for the platform's buffer, is no password: sending
    // its protected form (or a cut-off text) would only be refused, and the service may log it.
    if (!KQPassword::decrypt(stored, plain) || plain.size() >= kPasswordBufferBytes) {
        log.Error(kLoginOp, "Failed to decrypt the password for monitoringPolicyId[%d]; logging in without it",
                  policyId);
        wipe(plain);
        return true;
    }
    out.encodedPassword = Base64::encode(plain);
    out.plainPassword = std::move(plain);
    return true;
}

// Posts the login request; false when the post itself failed (the caller then gives up).
bool postLogin(LMCIHelper& poster, const EvLMDebug& log, const std::string& url, bool useGateway,
               const std::string& body, std::string& answer) {
    std::string target = url + "Login";
    if (useGateway) {
        auto sent = GlobalWebService::postThroughGateway(log, kLoginOp, url, {{"Content-Type", "application/xml"}},
                                                         true, target, body, answer);
        // A post that did not get through leaves the answer empty, which step by step is judged
        // like any other empty answer below.
        return sent != GlobalWebService::GatewayPost::InitFailed;
    }
    std::string bodyCopy = body;
    const int rc = poster.indexCollectedData(target, bodyCopy, answer, false, false);
    wipe(bodyCopy);
    return rc == 1;
}

// The token of a login answer; false (logged) when the answer is no successful login.
bool tokenOf(const EvLMDebug& log, const std::string& answer, const std::vector<std::string>& secrets,
             std::string& token) {
    if (answer.empty() || answer.find("CheckCredentialResp") == std::string::npos) {
        log.Error(kLoginOp, "webServer handler responded with error response [%s]",
                  GlobalWebService::masked(answer, secrets).c_str());
        return false;
    }
    PelmContentIndexing::CheckCredentialResp resp;
    if (resp.unserialize(answer) != 0) {
        log.Error(kLoginOp, "unserialization failed for string [%s]", GlobalWebService::masked(answer, secrets).c_str());
        return false;
    }
    // A login answer without a token gives nothing to send; the service would refuse every post.
    if (resp.token().empty()) {
        log.Error(kLoginOp, "webServer handler responded with error response [%s]",
                  GlobalWebService::masked(answer, secrets).c_str());
        return false;
    }
    token = resp.token();
    return true;
}

} // namespace

// ---------------------------------------------------------------- the token map

bool AuthTokenMap::contains(int policyId) const {
    std::lock_guard<std::mutex> l(mu_);
    return entries_.count(policyId) != 0;
}

bool AuthTokenMap::find(int policyId, authTokenStruct& entry) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(policyId);
    if (it == entries_.end()) return false;
    entry = it->second;
    return true;
}

bool AuthTokenMap::usableToken(int policyId, std::string& token) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(policyId);
    if (it == entries_.end()) return false;
    if (it->second.state != kGlobalTokenFresh && it->second.state != kGlobalTokenConfirmed) return false;
    token = it->second.token;
    return true;
}

int AuthTokenMap::state(int policyId) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(policyId);
    return it == entries_.end() ? 0 : it->second.state;
}

void AuthTokenMap::insertIfAbsent(int policyId) {
    std::lock_guard<std::mutex> l(mu_);
    entries_.try_emplace(policyId);
}

void AuthTokenMap::store(int policyId, const std::string& token, int state) {
    std::lock_guard<std::mutex> l(mu_);
    authTokenStruct& e = entries_[policyId];
    e.token = token;
    e.state = state;
}

bool AuthTokenMap::changeState(int policyId, int from, int to) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(policyId);
    if (it == entries_.end() || it->second.state != from) return false;
    it->second.state = to;
    return true;
}

std::string globalPolicyLockName(int policyId) { return "LockMonitoringPolicyId_" + std::to_string(policyId); }

// ---------------------------------------------------------------- login

bool doLogin(LMCIHelper& poster, const EvLMDebug& log, int policyId, AuthTokenMap& tokens, const std::string& url,
             const std::string& lockName, bool useGateway, bool force) {
    if (!tokens.contains(policyId)) {
        MDLock mapLock(kMapLockName);
        if (mapLock.set(kLockWaitMs) != 1) {
            log.Error(kLoginOp, "Failed to get lock on Mutex for the token map, monitoringPolicyId[%d]", policyId);
            return false;
        }
        tokens.insertIfAbsent(policyId);
    } // "authTokenMap" is let go before the policy's lock is asked for

    MDLock policyLock(lockName);
    if (policyLock.set(kLockWaitMs) != 1) {
        log.Error(kLoginOp, "Failed to get lock on Mutex for monitoringPolicyId[%d]", policyId);
        return false;
    }
    log.DebugLvl(kLoginOp, 1, "Got lock on Mutex for monitoringPolicyId[%d]", policyId);

    // The confirmed token was refused. A fresh one (state 4) was stored by a login that ran while
    // this call waited for the lock, and is used as it is - unless it is the very token that was
    // refused (the poster still holds it): taking that again would only be refused again.
    // Without a refusal, a token that another call's post confirmed (state 1) while this one
    // waited is as usable: logging in again would only replace a working token.
    if (force) tokens.changeState(policyId, kGlobalTokenConfirmed, kGlobalTokenNeedsLogin);
    authTokenStruct entry;
    const bool found = tokens.find(policyId, entry);
    const bool usable = found && (entry.state == kGlobalTokenFresh || (!force && entry.state == kGlobalTokenConfirmed));
    if (usable && !(force && entry.token == poster.authToken)) {
        poster.authToken = entry.token;
        return true;
    }

    Credentials credentials;
    if (!readCredentials(log, policyId, credentials)) return false;
    PelmContentIndexing::CheckCredentialReq req;
    req.set_userName(credentials.userName);
    if (!credentials.encodedPassword.empty()) req.set_password(credentials.encodedPassword);
    std::string body;
    if (req.serialize(body) != 0) {
        log.Error(kLoginOp, "Failed to build the login request for monitoringPolicyId[%d]", policyId);
        return false;
    }

    std::string answer;
    const bool posted = postLogin(poster, log, url, useGateway, body, answer);
    wipe(body);
    std::string token;
    if (!posted) {
        log.Error(kLoginOp, "Login request for monitoringPolicyId[%d] failed", policyId);
        return false;
    }
    if (!tokenOf(log, answer, {credentials.encodedPassword, credentials.plainPassword}, token)) return false;

    poster.authToken = token;
    MDLock mapLock(kMapLockName);
    if (mapLock.set(kStoreWaitMs) != 1) {
        log.Error(kLoginOp, "Failed to get lock on Mutex for the token map, monitoringPolicyId[%d]", policyId);
        return false;
    }
    tokens.store(policyId, token, kGlobalTokenFresh);
    return true;
}

// ---------------------------------------------------------------- web-service posts

namespace GlobalWebService {

GatewayPost postThroughGateway(const EvLMDebug& log, const char* op, const std::string& baseUrl,
                               const std::vector<KqCURL::commandInfo>& headers, bool callSetSecured,
                               const std::string& target, const std::string& body, std::string& response) {
    response.clear();
    auto gateway = std::make_unique<LIBCURL::KqInternetGateway>();
    if (gateway->initialize(LIBCURL::KqInternetGateway::kProtocolWebService, 0) != 0) {
        log.Error(op, "Internet Gateway (Lib curl wrapper) initialization failed with error [%s]",
                  gateway->getErrorMsg().c_str());
        return GatewayPost::InitFailed;
    }
    for (const auto& h : headers) gateway->addHeader(h.name, h.value);
    gateway->setURL(baseUrl);
    gateway->setURLUserName("admin");
    if (gateway->connect() != 0)
        log.Error(op, "Not able to connect to the web service: %s", gateway->getErrorMsg().c_str());
    if (callSetSecured) gateway->setSecured(false);
    if (gateway->doPostOperation(target, body, response) != 0) {
        log.Error(op, "Post to the web service failed: %s", gateway->getErrorMsg().c_str());
        return GatewayPost::Failed;
    }
    return GatewayPost::Sent;
}

std::string masked(std::string text, const std::vector<std::string>& secrets) {
    static const std::string kMask = "*****";
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + kMask.size()))
            text.replace(at, s.size(), kMask);
    }
    return text;
}

bool accessDenied(const std::string& answer) {
    return answer.find("Access denied") != std::string::npos || answer.find("Access Denied") != std::string::npos ||
           answer.find("Access is denied") != std::string::npos;
}

} // namespace GlobalWebService
} // namespace LogMonitoring
