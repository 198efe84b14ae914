/*
 * Serves one network session of indexing requests. `LMUtilEntry` wraps `serve`, which seeds
 * `rand`, reads settings into the `Call`, then receives XML messages and dispatches each by tag
 * until a handler sets `stop` or a receive fails. Document requests go to a randomly chosen plain
 * core, posted through a libcurl gateway kept in the `Call` and reused while the engine URL stays
 * the same. A commit request posts an empty add to every plain core. Each handled request gets one
 * reply with a result code and the engine's response text.
 */
#include "dispatch/LMUtilEntry.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>

#include "indexing/CNZLib.h"
#include "indexing/LMCoreNames.h"
#include "indexing/alerts/LMAlertEntryPoints.h"
#include "dispatch/LMUtilEntryCall.h"
#include "dispatch/global/LMGlobalDocuments.h"
#include "dispatch/global/LMGlobalPolicyList.h"
#include "pipeline/LMCustomDataIndexer.h"
#include "platform/messages/catalogue/Catalogue.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

// Process-wide; set by `readSettings` of the latest session and read by `FixDateTimeFormat` on any
// thread.
std::atomic<bool> enableSOLRUTCFormatConversion{false};

namespace {
constexpr int kDefaultSessionTimeout = 300;
constexpr int kInvalidInputTimeout = 120;
}

void FixDateTimeFormat(std::string& docs) {
    if (!enableSOLRUTCFormatConversion.load()) return;
    // A whole-second UTC time written with its fraction after a colon ("10:20:30:0Z") is not a
    // time the index engine accepts; the decimal form ("10:20:30.0Z") is.
    static const std::string from = ":0Z</field>";
    static const std::string to = ".0Z</field>";
    // The search resumes past the replaced text: "10:20:30:0Z</field>" becomes
    // "10:20:30.0Z</field>", and the next search starts after it.
    for (size_t at = docs.find(from); at != std::string::npos; at = docs.find(from, at + to.size()))
        docs.replace(at, from.size(), to);
}

int initKqCurlIndexer(const std::string& url, LIBCURL::KqInternetGateway* gateway) {
    const char* op = "initKqCurlIndexer";
    EvLMDebug log;
    // Returns 1 on any failure and 0 only once the gateway is connected.
    if (gateway == nullptr) return 1;
    if (gateway->initialize(LIBCURL::KqInternetGateway::kProtocolHttpLibcurl, 0) != 0) {
        log.Error(op, "Internet Gateway (Lib curl wrapper) initialization failed with error [%s]",
                  gateway->getLastError().c_str());
        return 1;
    }
    if (gateway->setSecured(false) != 0) {
        log.Error(op, "Internet Gateway (Lib curl wrapper) setSecured failed with error [%s]",
                  gateway->getLastError().c_str());
        return 1;
    }
    gateway->setURL(url);
    gateway->DisableProxy();
    if (gateway->connect() != 0) {
        log.Error(op, "Internet Gateway (Lib curl wrapper) connect failed with error [%s]",
                  gateway->getLastError().c_str());
        return 1;
    }
    return 0;
}

bool isDataRequested(int64_t time, const std::vector<MessageHolder>& intervals) {
    for (const MessageHolder& h : intervals) {
        const auto* interval = h ? h->as<TMMsg::LMRequestedReIndexTimeInterval>() : nullptr;
        // Both ends are inclusive. Holders that are empty or of another type are skipped.
        if (interval != nullptr && interval->startTime() <= time && time <= interval->endTime()) return true;
    }
    return false;
}

namespace Dispatch {

void reply(Call& call, int result, const std::string& text, int timeoutSeconds) {
    LMAddDocumentsToCIResp resp;
    resp.set_errorCode(result);
    resp.set_response(text);
    bool aborted = false;
    // The timeout is passed as given: -1 from the request handlers, `kInvalidInputTimeout` from
    // `replyInvalidInput`.
    CZuError e = call.connection->SendXMLMessage(resp, 0, timeoutSeconds, aborted);
    if (e.IsError()) call.log.Error("LMUtilEntry", "Failed to send XML message, error=%s", e.AsString().c_str());
}

void replyInvalidInput(Call& call) {
    call.log.Error("LMUtilEntry", "invalid input xml");
    // Invalid input is answered with result 0 and the text "Invalid input".
    reply(call, 0, "Invalid input", kInvalidInputTimeout);
}

LIBCURL::KqInternetGateway* gatewayFor(Call& call, const std::string& url, const char* reuseMessage) {
    // A gateway's relative paths go to the engine it was prepared for; a request that names
    // another engine gets a gateway of its own rather than having its documents posted there.
    if (call.gateway && call.gatewayUrl == url) {
        call.log.DebugLvl("LMUtilEntry", 1, "%s", reuseMessage);
        return call.gateway.get();
    }
    // The old gateway goes before a new one is built. If building fails, the call holds none, and
    // the next request tries again.
    call.gateway.reset();
    auto gateway = std::make_unique<LIBCURL::KqInternetGateway>();
    if (initKqCurlIndexer(url, gateway.get()) != 0) {
        call.log.Error("LMUtilEntry", "initKqCurlIndexer failed. Indexing using lmCurl");
        // A null gateway makes `handleDocuments` post through `postWithoutGateway` instead.
        return nullptr;
    }
    // A session the host aborts (it is stopping) must not wait for a long post to end.
    CKqNetwork* connection = call.connection;
    gateway->setCancelCheck([connection] { return connection->IsAborted(); });
    call.gateway = std::move(gateway);
    call.gatewayUrl = url;
    return call.gateway.get();
}

bool uncompressDocuments(Call& call, const std::string& encoded, std::string& docs) {
    try {
        std::string bytes;
        // Both the decode and the uncompress must succeed; an exception from either counts as a
        // failure.
        if (BucketBase64::decode(encoded, bytes) && CNZLib::uncompress(bytes, docs) == 0) return true;
    } catch (const std::exception&) {
        // falls through to the failure below
    }
    // Cleared so that no half-uncompressed data is posted.
    docs.clear();
    call.log.Error("LMUtilEntry", "Not able to uncompress or decode data");
    return false;
}

namespace {

// LMCommitSolrDataOnSuccessReq: commits the four plain cores in order, stopping at the first
// failure. A request without its URL is dropped unanswered.
void handleCommit(Call& call, const CNMessageBase& msg) {
    const auto& req = *msg.as<LMCommitSolrDataOnSuccessReq>();
    if (!req.has_engineUrl()) return;
    int result = 0;
    std::string response = " ";
    for (int n = 0; n < kLMPlainCoreCount; ++n) {
        // Each core gets its own URL: the engine URL, the core prefix with the core number, then
        // the update handler with a soft commit.
        std::string url = req.engineUrl() + "/" + kLMPlainCorePrefix + std::to_string(n) +
                          "/LMUpdateHandler?softCommit=true";
        std::string body = "<add> </add>";
        // A negative result stops the loop; the last result and response are what the reply
        // carries.
        result = postWithoutGateway(call.poster, url, body, response, "LMUtilEntry");
        if (result < 0) {
            call.log.Error("LMUtilEntry", "Failed to commit for reason %s", response.c_str());
            break;
        }
    }
    reply(call, result, response, -1);
}

// LMAddDocumentsToCIReq: a complete "<add>" element for one of the plain cores, chosen at random.
void handleDocuments(Call& call, const CNMessageBase& msg) {
    const char* op = "LMUtilEntry";
    const auto& req = *msg.as<LMAddDocumentsToCIReq>();
    if (!req.has_monitoringPolicyId()) {
        replyInvalidInput(call);
        return;
    }
    // `serve` seeds `rand` once per session.
    const int core = std::rand() % kLMPlainCoreCount;
    const std::string coreUrl = req.engineUrl() + "/" + kLMPlainCorePrefix + std::to_string(core);
    // `softCommitSetting` comes from the registry through `readSettings`.
    std::string updateUrl = coreUrl + (call.softCommitSetting != 0 ? "/LMUpdateHandler?softCommit=true"
                                                                   : "/LMUpdateHandler?");
    if (EvLMDebug::enabled(1000))
        call.log.DebugLvl(op, 1000,
                          "LogMonitoring::Tag_LMAddDocumentsToCIReq source cliendid %lu webserver %s update "
                          "webserver %s data %s",
                          static_cast<unsigned long>(req.clientId()), req.engineUrl().c_str(), updateUrl.c_str(),
                          req.documents().c_str());
    // The gateway is keyed by the engine URL, not the core URL, so one gateway serves every core
    // of an engine.
    LIBCURL::KqInternetGateway* gateway =
        gatewayFor(call, req.engineUrl(), "DataIndexer is connected. indexToCI using same http object");

    int result = 0;
    std::string response;
    std::string data;
    // When decoding fails, nothing is posted, and the reply carries result 0 with an empty
    // response.
    bool haveData = true;
    if (req.has_compressed() && req.compressed() != 0) {
        if (EvLMDebug::enabled(500))
            call.log.DebugLvl(op, 500, "Encoded Data recieved length [%zu]    %s", req.documents().size(),
                              req.documents().c_str());
        haveData = uncompressDocuments(call, req.documents(), data);
        if (haveData) {
            // The date fix applies to the uncompressed text, never to the encoded form.
            FixDateTimeFormat(data);
            if (EvLMDebug::enabled(500)) call.log.DebugLvl(op, 500, "Data to be indexed %s", data.c_str());
        }
    } else {
        data = req.documents();
        FixDateTimeFormat(data);
    }
    if (haveData) {
        result = gateway != nullptr ? indexCollectedDataUsingKQInternet(updateUrl, data, response, gateway, false)
                                    : postWithoutGateway(call.poster, updateUrl, data, response, op);
    }
    reply(call, result, response, -1);
    // Logged after the reply, so a failure is still answered.
    if (result < 0) call.log.Error(op, "Failed to index");
}

void handleDisconnect(Call& call) {
    call.log.DebugLvl("LMUtilEntry", 1, "disconnecting");
    bool aborted = false;
    CZuError e = call.connection->ReplyDisconnect(120, aborted);
    if (e.IsError()) call.log.Error("LMUtilEntry", "Failed to answer the disconnect, error=%s", e.AsString().c_str());
    // Dropping the gateway ends its connection; `stop` ends the receive loop in `serve` after this
    // message.
    call.gateway.reset();
    call.stop = true;
}

// LMAlertRuleSyncReq: the alert rules changed on the management server; the next alert pass loads
// them again.
void handleAlertRuleSync(Call& call) {
    LMAlertRuleSync();
    LMAlertRuleSyncResp resp;
    resp.set_errorCode(0);
    bool aborted = false;
    CZuError e = call.connection->SendXMLMessage(resp, 0, -1, aborted);
    if (e.IsError()) call.log.Error("LMUtilEntry", "Failed to send XML message, error=%s", e.AsString().c_str());
}

void handleUnsupported(Call& call, uint64_t tag) {
    call.log.Error("LMUtilEntry", "unsupported request [%lu]", static_cast<unsigned long>(tag));
}

void dispatch(Call& call, const CNMessageBase& msg) {
    const uint64_t tag = msg.getTagID();
    // Each branch needs the tag and a matching type; a message with a known tag but a different
    // type falls to `handleUnsupported`.
    if (tag == LMCommitSolrDataOnSuccessReq::tagID() && msg.as<LMCommitSolrDataOnSuccessReq>()) {
        handleCommit(call, msg);
    } else if (tag == LMAddDocumentsToCIReq::tagID() && msg.as<LMAddDocumentsToCIReq>()) {
        handleDocuments(call, msg);
    } else if (tag == LMAddDocumentBucketsToCIReq::tagID() && msg.as<LMAddDocumentBucketsToCIReq>()) {
        handleBuckets(call, msg);
    } else if (tag == LMAlertRuleSyncReq::tagID() && msg.as<LMAlertRuleSyncReq>()) {
        handleAlertRuleSync(call);
    } else if (tag == CKqNetwork::kDisconnectTag) {
        handleDisconnect(call);
    } else if (tag == LMAddDocumentsToGlobalCIReq::tagID() && msg.as<LMAddDocumentsToGlobalCIReq>()) {
        handleGlobalDocuments(call, msg);
    } else if (tag == GetGlobalMonitoringPolicyListReq::tagID() && msg.as<GetGlobalMonitoringPolicyListReq>()) {
        // The list is the whole of such a call: it ends as on the peer's disconnect.
        handleGlobalPolicyList(call, msg);
        handleDisconnect(call);
    } else if (tag == MonitoringPolicyProcessingRequest::tagID()) {
        call.log.DebugLvl("LMUtilEntry", 1, "Request of type Tag_MonitoringPolicyProcessingRequest received");
        ProcessMonitoringPolicyData(call.connection, *msg.as<MonitoringPolicyProcessingRequest>());
    } else {
        handleUnsupported(call, tag);
    }
}

void readSettings(Call& call) {
    const char* op = "LMUtilEntry";
    KQPlatformInfo info;
    long long softCommit = 0;
    // A missing value leaves 0, which disables soft commit.
    info.getNumber("EventManager", "nEnableSoftCommit", softCommit);
    call.softCommitSetting = softCommit;
    call.log.DebugLvl(op, 1, "Softcommit is %s", softCommit != 0 ? "Enabled" : "disabled");

    long long utc = 0;
    info.getNumber("EventManager", "nEnableUTCFormatConversion", utc);
    // Sets the process-wide flag for every session, not just this one.
    enableSOLRUTCFormatConversion = utc != 0;
    if (utc != 0) call.log.DebugLvl(op, 1, "UTC Format conversion is enabled");

    int timeout = kDefaultSessionTimeout;
    // Zero or a negative value would end every call at once or let a silent peer hold its
    // thread forever; both get the default.
    if (!info.getNumber("EventManager", "nLmSessionTimeout", timeout) || timeout <= 0) timeout = kDefaultSessionTimeout;
    call.sessionTimeout = timeout;
    call.log.DebugLvl(op, 1, "Session timeout interval is %d seconds", timeout);
}

void serve(CKqNetwork* connection) {
    Call call(connection);
    // Seeded from the time in seconds, so sessions started in the same second pick the same core
    // sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    readSettings(call);
    while (!call.stop) {
        std::unique_ptr<CNMessageBase> msg;
        bool aborted = false;
        // A receive error, a timeout after `sessionTimeout` seconds or an empty message ends the
        // session without a reply.
        CZuError e = connection->ReceiveXMLMessage(msg, call.sessionTimeout, aborted);
        if (e.IsError() || !msg) {
            call.log.Error("LMUtilEntry", "Receive object failed.");
            break;
        }
        // A handler ends the loop by setting `call.stop`.
        dispatch(call, *msg);
    }
}

} // namespace
} // namespace Dispatch
} // namespace LogMonitoring

extern "C" void LMUtilEntry(CKqNetwork* connection, void*) {
    // A null connection is ignored.
    if (connection == nullptr) return;
    try {
        LogMonitoring::Dispatch::serve(connection);
    } catch (const std::exception& e) {
        EvLMDebug().Error("LMUtilEntry", "request handling ended by an exception: %s", e.what());
    } catch (...) {
        EvLMDebug().Error("LMUtilEntry", "request handling ended by an unknown exception");
    }
}
