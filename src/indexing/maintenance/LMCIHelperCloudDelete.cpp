// Removal of a policy's documents from every engine of a cloud, through the plain update handler
// of each engine.
#include <string>
#include <vector>

#include "indexing/LMCIHelper.h"
#include "indexing/maintenance/LMEngineRequest.h"
#include "platform/mgmt/LogMonitor.h"

namespace LogMonitoring {

namespace {

// Entity kind passed to getClinetsUnderLMCloud; LMPolicyDataRemoval.cpp passes the same value.
constexpr int kPolicyEntity = 2;

// libcurl refuses a URL with a blank in it (URL using bad/illegal format) and sends nothing, so
// the blank that ends these requests travels percent-encoded.
std::string encodeBlanks(const std::string& url) {
    // Only blanks are encoded; the format's existing escapes stay as they are. For example
    // "commit=true%20 " becomes "commit=true%20%20".
    std::string out;
    for (char c : url) {
        if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

std::string cloudDeleteUrl(const cloudClientInfo& engine, int policyId, int days) {
    // With `days` set, the delete query is narrowed to "timestamp:[* TO NOW-<days>DAY]", so for 30
    // only documents older than thirty days go. With 0, every document of the policy goes. Each %%
    // in the format yields a literal %.
    if (days != 0)
        return maintenance::formatUrl(
            "http://%s:%s/solr/update?stream.body=%%3Cdelete%%3E%%3Cquery%%3EMonitoringPolicyId:%d%%20AND"
            "%%20timestamp:[*%%20TO%%20NOW-%dDAY]%%20%%3C/query%%3E%%3C/delete%%3E&commit=true%%20 ",
            engine.hostName().c_str(), engine.basePort().c_str(), policyId, days);
    return maintenance::formatUrl(
        "http://%s:%s/solr/update?stream.body=%%3Cdelete%%3E%%3Cquery%%3EMonitoringPolicyId:%d%%3C/query%%3E"
        "%%3C/delete%%3E&commit=true%%20 ",
        engine.hostName().c_str(), engine.basePort().c_str(), policyId);
}

} // namespace

// Asks the management server for the engines of `cloudId`, stores them in the helper's list and
// sends the policy delete to each in turn. Returns kLMDiscoveryBadMessage or the server's code
// when the lookup fails. Otherwise it returns the bitwise OR of the per-engine results.
int LMCIHelper::DeleteMonitoringPolicyDataFromCloud(int policyId, int cloudId, int days) {
    const char* op = "LMCIHelper::DeleteMonitoringPolicyDataFromCloud";
    setEngineUrl("");
    GetCloudClientInfoListReq request;
    request.set_cloudId(cloudId);
    std::string text;
    if (request.serialize(text) != 0) {
        Error(op, "XML serialize failed");
        return kLMDiscoveryBadMessage;
    }
    // `text` is both the request going out and the server's reply coming back, which is why it is
    // unserialised next.
    if (int rc = LogMonitor().getClinetsUnderLMCloud(kPolicyEntity, GetCloudClientInfoListReq::tagID(), text);
        rc != 0) {
        Error(op, "getClinetsUnderLMCloud returned errorCode [%d].", rc);
        return rc;
    }
    DebugLvl(op, 1, "returned cloud list %s", text.c_str());
    GetCloudClientInfoListResp reply;
    if (reply.unserialize(text) != 0) {
        Error(op, "XML serialize failed");
        return kLMDiscoveryBadMessage;
    }
    std::vector<cloudClientInfo> engines;
    // The engines are copied into the helper's own list, and the loop walks that stored list
    // rather than the reply.
    for (size_t i = 0; i < reply.cloudClients_size(); ++i) engines.push_back(reply.cloudClients(i));
    setCloudClientList(engines);
    int total = 0;
    for (const cloudClientInfo& engine : getCloudClientList()) {
        DebugLvl(op, 1, "ci client id %ld host name %s baseport %s", static_cast<long>(engine.clientId()),
                 engine.hostName().c_str(), engine.basePort().c_str());
        setEngineUrl(encodeBlanks(cloudDeleteUrl(engine, policyId, days)));
        std::string url = getEngineUrl();
        // The body is not empty; the delete itself travels in the URL's stream.body.
        std::string body = "  ";
        std::string response;
        // true: without the Content-Type line.
        int result = indexCollectedData(url, body, response, true, false);
        // 1 means the engine answered. An answer naming an error is turned into 0, so only a
        // successful reply contributes 1.
        if (result == 1 && !isResponseSuccess(response)) {
            Error(op, "solr hander responded with error response %s", response.c_str());
            result = 0;
        }
        // Results are ORed, not summed: engines giving 1, 0 and 1 yield 1. Any non-zero result
        // from any engine, including a negative one, makes the total non-zero.
        total |= result;
    }
    return total;
}

} // namespace LogMonitoring
