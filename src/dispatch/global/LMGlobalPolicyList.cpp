/*
 * Answers a request for the list of global monitoring policies by logging in to the request's web
 * service and asking it, through one internet gateway per request. askWebService prepares the
 * gateway and posts the login built by loginBody. With the login answer's token as the "Cookie2"
 * header, fetchList then asks WhoAmI for the user id and asks for the list. Each failure becomes
 * an error entry (code 1) in the reply, and the user id is set on the reply whatever happened; it
 * stays 0 unless WhoAmI named one.
 */
#include "dispatch/global/LMGlobalPolicyList.h"

#include <algorithm>
#include <memory>

#include "dispatch/global/LMGlobalLogin.h"
#include "platform/util/Base64.h"

namespace LogMonitoring {

namespace {

const char* const kOp = "LMUtilEntry::GlobalPolicyList";
const char* const kListBody = "GlobalMonitoringPolicyList";
const char* const kNoPolicies =
    "There is no Global Monitoring policy configured on Cloud or the user do not have permission to use those polices";

// Error code 1 marks every failure; the message is either a fixed text or the service's own
// answer.
void setError(GetMonitoringPolicyResponse& resp, const std::string& message) {
    GenericEntityResponse& error = resp.mutable_error();
    error.set_errorCode(1);
    error.set_errorMessage(message);
}

// The serialised login request; empty when it cannot be built.
std::string loginBody(const GetGlobalMonitoringPolicyListReq& req) {
    PelmContentIndexing::CheckCredentialReq login;
    const KqEntities::UserCredentials* credentials = req.credentials();
    // Without credentials the login carries neither user name nor password; an empty plain
    // password adds no password element.
    if (credentials != nullptr) {
        login.set_userName(credentials->userName());
        std::string plain = credentials->password_plain();
        if (!plain.empty()) login.set_password(Base64::encode(plain));
        // The plain copy is zeroed once encoded, so only its Base64 form lives on in the request.
        std::fill(plain.begin(), plain.end(), '\0');
    }
    std::string body;
    // A body that fails to serialise becomes empty and is still posted as the login; the service's
    // refusal then lands in the reply.
    if (login.serialize(body) != 0) body.clear();
    return body;
}

// Steps after the login: who the user is (into `userId`), then the list itself into `resp`.
void fetchList(const EvLMDebug& log, LIBCURL::KqInternetGateway& gateway, const std::string& url,
               GetMonitoringPolicyResponse& resp, int64_t& userId) {
    std::string answer;
    // The user id is best effort: an empty or unreadable WhoAmI answer leaves userId at 0, and the
    // list is asked for anyway.
    gateway.doPostOperation(url + "WhoAmI", kListBody, answer);
    KqEntities::ProcessingInstructionInfo info;
    if (!answer.empty() && info.unserialize(answer) == 0 && info.user() != nullptr) userId = info.user()->userId();

    gateway.doPostOperation(url + "logmonitoring/GlobalMonitoringPolicyList", kListBody, answer);
    if (answer.empty()) {
        log.Error(kOp, "Empty response from cloud webServer");
        setError(resp, "Empty response from web Server, please check webserver");
        return;
    }
    // An answer without the response tag is passed on verbatim as the error message.
    if (answer.find("GetMonitoringPolicyResponse") == std::string::npos) {
        setError(resp, answer);
        return;
    }
    if (resp.unserialize(answer) != 0) {
        log.Error(kOp, "unserialization failed for string [%s]", answer.c_str());
        // A failed unserialise may leave part of the answer in resp; resetting it makes the reply
        // hold only the error.
        resp = GetMonitoringPolicyResponse();
        setError(resp, answer);
        return;
    }
    // A well-formed answer with no policies still counts as an error, with the fixed explanation.
    if (resp.policies_size() == 0) setError(resp, kNoPolicies);
}

// Login and list through one gateway; the reply's error tells what went wrong, if anything.
void askWebService(const EvLMDebug& log, const GetGlobalMonitoringPolicyListReq& req,
                   GetMonitoringPolicyResponse& resp, int64_t& userId) {
    auto gateway = std::make_unique<LIBCURL::KqInternetGateway>();
    if (gateway->initialize(LIBCURL::KqInternetGateway::kProtocolWebService, 0) != 0) {
        const std::string why = gateway->getErrorMsg();
        log.Error(kOp, "Internet Gateway (Lib curl wrapper) initialization failed with error [%s]", why.c_str());
        setError(resp, "Internet Gateway (Lib curl wrapper) initialization failed with error [" + why + "]");
        return;
    }
    gateway->setSecured(false);
    const std::string& url = req.webServiceUrl();
    std::string body = loginBody(req);
    gateway->addHeader("Content-Type", "application/xml");
    gateway->setURL(url);
    gateway->setURLUserName("admin");
    // An empty URL is handled like a failed connect, and the login body is zeroed on this path as
    // well.
    if (url.empty() || gateway->connect() != 0) {
        std::fill(body.begin(), body.end(), '\0');
        log.Error(kOp, "Not able to connect cloud webServer");
        setError(resp, "Not able to connect cloud webServer");
        return;
    }
    std::string answer;
    gateway->doPostOperation(url + "Login", body, answer);
    std::fill(body.begin(), body.end(), '\0');
    if (answer.empty()) {
        log.Error(kOp, "Empty login response from cloud webServer");
        const std::string why = gateway->getErrorMsg();
        // The gateway's own error text is preferred when it has one.
        setError(resp, why.empty() ? "Empty login response from cloud webServer" : why);
        return;
    }
    // Without a token every later request would be refused; the service's own words say why.
    PelmContentIndexing::CheckCredentialResp login;
    if (answer.find("CheckCredentialResp") == std::string::npos || login.unserialize(answer) != 0 ||
        login.token().empty()) {
        log.Error(kOp, "Login to the cloud webServer refused");
        setError(resp, answer);
        return;
    }
    // The token header is added only after the login post, so the login itself went without it.
    gateway->addHeader("Cookie2", login.token());
    fetchList(log, *gateway, url, resp, userId);
}

} // namespace

GetMonitoringPolicyResponse fetchGlobalPolicyList(const EvLMDebug& log, const GetGlobalMonitoringPolicyListReq& req) {
    GetMonitoringPolicyResponse resp;
    int64_t userId = 0;
    askWebService(log, req, resp, userId);
    resp.set_userId(userId);
    return resp;
}

namespace Dispatch {

void handleGlobalPolicyList(Call& call, const CNMessageBase& msg) {
    const auto* req = msg.as<GetGlobalMonitoringPolicyListReq>();
    // A message of another type gets no answer at all.
    if (req == nullptr) return;
    GetMonitoringPolicyResponse resp = fetchGlobalPolicyList(call.log, *req);
    bool aborted = false;
    CZuError e = call.connection->SendXMLMessage(resp, 0, -1, aborted);
    if (e.IsError()) call.log.Error("LMUtilEntry", "Failed to send XML message, error=%s", e.AsString().c_str());
}

} // namespace Dispatch
} // namespace LogMonitoring
