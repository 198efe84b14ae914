/*
 * Posts document batches to the index engine, either through the platform gateway or through the
 * engine's own HTTP client, and reduces each answer to 1 or -1. indexToCI builds the update path
 * and the "<add>"-wrapped body. It then calls indexCollectedDataUsingKQInternet when a gateway is
 * given, else postWithoutGateway. Both paths count only a 2xx status as success and log the status
 * and reply otherwise.
 */
#include "indexing/LMIndexPost.h"

#include "indexing/LMCIHelper.h"
#include "platform/gateway/KqInternetGateway.h"
#include "platform/log/EvLMDebug.h"

namespace LogMonitoring {

namespace {
// Sent as the Content-Type header value unless the caller sets noContentType.
constexpr const char* kContentTypeValue = "application/xml;charset=utf-8";
}

int indexCollectedDataUsingKQInternet(const std::string& url, const std::string& body, std::string& response,
                                      LIBCURL::KqInternetGateway* gateway, bool noContentType) {
    const char* op = "indexCollectedDataUsingKQInternet";
    EvLMDebug log;
    // A null gateway fails at once with -1, before anything is logged or sent.
    if (gateway == nullptr) return -1;
    if (!noContentType) gateway->addHeader("Content-Type", kContentTypeValue);
    std::string target = url;
    // A relative path stays relative to the gateway's base URL; a bare host gets its scheme.
    if (!target.empty() && target.front() != '/' && target.rfind("http://", 0) != 0 &&
        target.rfind("https://", 0) != 0)
        target = "http://" + target;
    // Only a zero result goes on to the status check; any other result is logged with the
    // gateway's last error and fails.
    if (gateway->doPostOperation(target, body, response) == 0) {
        const long status = gateway->lastHttpStatus();
        // Only a 2xx answer means the engine took the documents; a 4xx from the engine or from
        // anything in front of it (a proxy's 404, a 413) is a failure whatever its body says.
        if (status < 200 || status > 299) {
            log.Error(op, "the index engine answered HTTP status %ld: %s", status, response.c_str());
            // An empty reply is replaced by the status, so the response handed back on this
            // failure still has text.
            if (response.empty()) response = "HTTP status " + std::to_string(status);
            return -1;
        }
        log.DebugLvl(op, 10, "doPostOperation response: %s", response.c_str());
        return 1;
    }
    log.Error(op, "KQInternetGateway doPostOperation error with error [%s]", gateway->getLastError().c_str());
    return -1;
}

int indexToCI(uint64_t, const std::string& url, const std::string& core, bool softCommit, const std::string& docs,
              std::string& response, int, LIBCURL::KqInternetGateway* gateway) {
    const char* op = "indexToCI";
    EvLMDebug log;
    log.DebugLvl(op, 1, "Indexing content into core %s", core.c_str());
    // Example: core "logs" with softCommit gives "/logs/LMUpdateHandler?softCommit=true"; without
    // it the path ends at the bare "?".
    std::string path = "/" + core + "/LMUpdateHandler?";
    if (softCommit) path += "softCommit=true";
    std::string body;
    body.reserve(docs.size() + 14);
    body.append("<add> ").append(docs).append(" </add>");
    // Checked first, so a large body reaches the logger only when level 1000 is enabled.
    if (EvLMDebug::enabled(1000)) log.DebugLvl(op, 1000, "%s", body.c_str());
    // With a gateway only the relative path is sent, and url is not used.
    if (gateway != nullptr) return indexCollectedDataUsingKQInternet(path, body, response, gateway, false);
    std::string target = url + path;
    LMCIHelper poster;
    return postWithoutGateway(poster, target, body, response, op);
}

int postWithoutGateway(LMCIHelper& poster, std::string& url, std::string& body, std::string& response,
                       const char* op) {
    const int result = poster.indexCollectedData(url, body, response, false, false);
    const long status = poster.lastHttpStatus();
    // Any result other than 1 is returned unchanged. A 1 becomes -1 when the status is outside
    // 200–299, for example 404 or 500.
    if (result == 1 && (status < 200 || status > 299)) {
        EvLMDebug().Error(op, "the index engine answered HTTP status %ld: %s", status, response.c_str());
        return -1;
    }
    return result;
}

} // namespace LogMonitoring
