#include "dispatch/global/LMGlobalDocuments.h"

#include "platform/threads/MDLock.h"

namespace LogMonitoring {

namespace {

const char* const kOp = "LMUtilEntry::GlobalDocuments";
constexpr int kLockWaitMs = 600000;

struct Post {
    bool gatewayFailed = false; // the gateway could not be initialised: nothing was sent
    int result = 0;             // 1 sent and answered, -1 failed
    std::string response;
};

// One post of the batch with the current token. Through the gateway the first post sends the
// content type too; the retry after a new login sends the token alone.
// The HTTP client takes the body by reference and leaves it as it is, so the retry posts the same
// bytes without a copy of a batch that may be megabytes long.
Post postBatch(LMCIHelper& poster, const EvLMDebug& log, const std::string& url, bool useGateway, bool retry,
               std::string& body) {
    Post p;
    std::string target = url + "logmonitoring/ProcessMonitoringData";
    if (useGateway) {
        std::vector<KqCURL::commandInfo> headers;
        if (!retry) headers.push_back({"Content-Type", "application/xml"});
        headers.push_back({"Cookie2", poster.authToken});
        auto sent = GlobalWebService::postThroughGateway(log, kOp, url, headers, !retry, target, body, p.response);
        p.gatewayFailed = sent == GlobalWebService::GatewayPost::InitFailed;
        // A server that failed (5xx) may still answer with a page; that is no accepted batch.
        p.result = sent == GlobalWebService::GatewayPost::Sent ? 1 : -1;
        return p;
    }
    p.result = poster.indexCollectedData(target, body, p.response, false, false);
    if (p.result == 1 && poster.lastHttpStatus() >= 500) p.result = -1;
    return p;
}

LMAddDocumentsToGlobalCIResp replyOf(const EvLMDebug& log, int result, const std::string& response) {
    // An empty answer tells nothing about the batch: it cannot count as accepted.
    if (response.empty()) result = 0;
    if (result <= 0) log.Error(kOp, "Failed to index data using global policy.");
    LMAddDocumentsToGlobalCIResp resp;
    resp.set_errorCode(result);
    resp.set_response(response);
    return resp;
}

// The policy's token into the poster, logging in when there is none (or `force`: it was refused).
bool refreshToken(LMCIHelper& poster, const EvLMDebug& log, AuthTokenMap& tokens, int policyId,
                  const std::string& url, bool useGateway, bool force) {
    std::string token;
    if (!force && tokens.usableToken(policyId, token)) {
        poster.authToken = token;
        return true;
    }
    if (doLogin(poster, log, policyId, tokens, url, globalPolicyLockName(policyId), useGateway, force)) return true;
    log.Error(kOp, "Failed to update the token for monitoring PolicyId[%d]", policyId);
    return false;
}

// The first post with a fresh token confirms it.
void confirmFreshToken(AuthTokenMap& tokens, int policyId) {
    if (tokens.state(policyId) != kGlobalTokenFresh) return;
    MDLock lock(globalPolicyLockName(policyId));
    if (lock.set(kLockWaitMs) == 1) tokens.changeState(policyId, kGlobalTokenFresh, kGlobalTokenConfirmed);
}

} // namespace

LMAddDocumentsToGlobalCIResp forwardGlobalDocuments(LMCIHelper& poster, const EvLMDebug& log, AuthTokenMap& tokens,
                                                    const LMAddDocumentsToGlobalCIReq& req) {
    const LMAddDocumentBucketsToCIReq* buckets = req.bucketRequest();
    if (!req.has_cloudPolicyId() || buckets == nullptr || buckets->engineUrl().empty()) {
        log.Error(kOp, "invalid input xml");
        return replyOf(log, 0, "Invalid input");
    }
    const int policyId = static_cast<int>(req.cloudPolicyId());
    const bool useGateway = req.internetGateway() != 0;
    const std::string& url = buckets->engineUrl();

    // A failed login leaves no usable token, unless another call stored one meanwhile: the
    // lookup below decides whether anything is posted.
    (void)refreshToken(poster, log, tokens, policyId, url, useGateway, false);
    std::string body;
    if (buckets->serialize(body) != 0) {
        log.Error(kOp, "Failed to serialise the bucket request for monitoring PolicyId[%d]", policyId);
        return replyOf(log, 0, "");
    }
    std::string token;
    if (!tokens.usableToken(policyId, token)) return replyOf(log, 0, "");
    poster.authToken = token;

    Post first = postBatch(poster, log, url, useGateway, false, body);
    if (first.gatewayFailed) return replyOf(log, 0, "");
    int result = first.result;
    std::string response = std::move(first.response);
    log.DebugLvl(kOp, 5, "Web Server response %s.", response.c_str());

    if (GlobalWebService::accessDenied(response)) {
        // A token that was refused again after a login that failed would only be refused once
        // more; the refusal is passed on as it is.
        if (!refreshToken(poster, log, tokens, policyId, url, useGateway, true)) {
            result = 0;
        } else {
            Post retry = postBatch(poster, log, url, useGateway, true, body);
            if (retry.gatewayFailed) return replyOf(log, 0, "");
            result = retry.result;
            response = std::move(retry.response);
            log.DebugLvl(kOp, 5, "Web Server response for indexing request after token update %s", response.c_str());
            // Refused with a token just handed out: the batch was not taken, whatever the
            // transport says. The refusal goes to the peer as the text.
            if (GlobalWebService::accessDenied(response)) result = 0;
        }
    }
    confirmFreshToken(tokens, policyId);
    return replyOf(log, result, response);
}

namespace Dispatch {

void handleGlobalDocuments(Call& call, const CNMessageBase& msg) {
    const auto* req = msg.as<LMAddDocumentsToGlobalCIReq>();
    if (req == nullptr) return;
    LMAddDocumentsToGlobalCIResp resp = forwardGlobalDocuments(call.poster, call.log, authTokenMap, *req);
    // The call's later posts go to index engines, which have no business seeing the token.
    call.poster.authToken.clear();
    bool aborted = false;
    CZuError e = call.connection->SendXMLMessage(resp, 0, -1, aborted);
    if (e.IsError()) call.log.Error("LMUtilEntry", "Failed to send XML message, error=%s", e.AsString().c_str());
}

} // namespace Dispatch
} // namespace LogMonitoring
