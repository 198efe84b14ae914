#include "indexing/alerts/LMAlertRuleCache.h"

#include <string>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/FXString.h"
#include "platform/mgmt/LogMonitor.h"

namespace LogMonitoring {

bool syncAlertInfo = true;
bool searchAlertRulesInitilized = false;
bool alerRulesArePresent = true;
SearchListResp searchListResp;
GetCloudClientInfoListResp getCloudClientInfoListResp;
KqCriticalSectionH lmAlertCheck;

namespace {

// The management server's answer: 0 and 100 both mean that it answered.
bool answered(int rc) { return rc == 0 || rc == 100; }

// Turns an encoded message field into `out`; false (and a log line) when it does not decode.
template <class T> bool decodeField(const std::string& encoded, T& out, const char* failure, const EvLMDebug& log) {
    if (out.unserialize(FXString::ToString(encoded)) != 0) {
        log.Error("pupulateCachedObjects", "%s", failure);
        return false;
    }
    return true;
}

} // namespace

int pupulateCachedObjects(uint64_t clientId, bool force) {
    const char* op = "pupulateCachedObjects";
    EvLMDebug log;
    if (!force && searchAlertRulesInitilized) return 0;

    log.DebugLvl(op, 1, "Resync from server for clientId %lu", static_cast<unsigned long>(clientId));
    LMSearchAlertReq request;
    request.set_clientId(static_cast<int64_t>(clientId));
    std::string text;
    if (request.serialize(text) != 0) {
        log.Error(op, "XML serialize failed");
        return 1;
    }
    const int rc = LogMonitor().getClinetsUnderLMCloud(2, LMSearchAlertReq::tagID(), text);
    log.DebugLvl(op, 5, "AlertResp[%s]", text.c_str());
    if (!answered(rc)) {
        log.Error(op, "Failed to fetch search alert rules errorCode[%d]", rc);
        return rc;
    }
    LMSearchAlertResp response;
    if (response.unserialize(text) != 0) {
        log.Error(op, "XML serialize failed");
        return 1;
    }
    // Both lists are decoded before either replaces the cache, so that a half-decoded answer
    // never leaves rules without their engines.
    SearchListResp rules;
    GetCloudClientInfoListResp engines;
    if (response.has_searchListRespString() &&
        !decodeField(response.searchListRespString(), rules, "XML searchListResp serialize failed", log))
        return 1;
    if (response.has_cloudClientInfoListRespString() &&
        !decodeField(response.cloudClientInfoListRespString(), engines,
                     "XML getCloudClientInfoListResp serialize failed", log))
        return 1;
    searchListResp = std::move(rules);
    getCloudClientInfoListResp = std::move(engines);
    searchAlertRulesInitilized = true;
    syncAlertInfo = false;
    log.DebugLvl(op, 1, "All LM Alerts synched up.Setting syncAlertInfo flag to false");
    return 0;
}

} // namespace LogMonitoring
