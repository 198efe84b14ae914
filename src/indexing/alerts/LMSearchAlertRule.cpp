#include "indexing/alerts/LMSearchAlertRule.h"

#include <string>
#include <vector>

#include "indexing/LMCIHelper.h"
#include "indexing/LMCoreNames.h"
#include "indexing/alerts/LMAlertParamsURL.h"
#include "indexing/alerts/LMAlertRuleCache.h"
#include "platform/events/EvAlertEx.h"
#include "platform/events/EvEvent.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/FXString.h"
#include "platform/messages/catalogue/AppMessages.h"
#include "platform/mgmt/App_ExecuteSP.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {
namespace {

const char* const kOp = "processLMSearchRule";
constexpr const char* kResultsStart = "<str name=\"results\">";
constexpr int kAlertCategory = 65;
constexpr int kAlertType = 75;

// What one pass works with: the rules and engines copied out of the cache, the shards, the time
// and what the pass has raised so far.
struct AlertPass {
    EvLMDebug log;
    std::string core, baseUrl, nodeName;
    time_t now = 0;
    time_t delaySeconds = 0;
    bool lmscale = true;
    LMShardsMap shardsMap;
    std::string fixedShards;
    UpdateLastAlertRulesProcessedTime processed;
};

// How one alert request ended.
enum class AlertOutcome { NotSent, EngineDown, Failed, NoResults, Raised };

// The start of a pass: the cache is loaded when it must be, then copied. True when the pass goes
// on with the copies; otherwise `result` is the pass's result.
bool copyCache(uint64_t clientId, SearchListResp& rules, GetCloudClientInfoListResp& engines, const EvLMDebug& log,
               int& result) {
    KqCSLock lock(lmAlertCheck);
    result = 0;
    if (syncAlertInfo) {
        // Rules are evaluated from the next pass on, with what this load brought.
        log.DebugLvl(kOp, 1, "Resync search based alert rules");
        if (int rc = pupulateCachedObjects(clientId, true); rc != 0)
            log.Error(kOp, "Resync search based alert rules failed with error [%d]", rc);
        return false;
    }
    if (!searchAlertRulesInitilized && alerRulesArePresent) {
        log.DebugLvl(kOp, 1, "Sync search based alert rules");
        if (KQPlatformInfo().getNumberOrDefault("EventManager", "nLMSearchAlertRulesAvailable") != 0) {
            if (int rc = pupulateCachedObjects(clientId, false); rc != 0) {
                log.Error(kOp, "Sync search based alert rules failed with error [%d]", rc);
                result = rc;
                return false;
            }
        } else {
            alerRulesArePresent = false;
            log.DebugLvl(kOp, 1, "No search based alert rules configured");
            return false;
        }
    }
    if (!searchAlertRulesInitilized) {
        log.DebugLvl(kOp, 1, "search alert rules are not initilized");
        result = 1;
        return false;
    }
    rules = searchListResp;
    engines = getCloudClientInfoListResp;
    return true;
}

// The shards of every engine. With partitioned cores an engine that cannot be asked for its cores
// ends the pass: its cores' data would be missing from every window, and the windows of alerts
// raised on the rest would move past it for good.
bool collectShards(AlertPass& pass, const GetCloudClientInfoListResp& engines) {
    pass.lmscale = KQPlatformInfo().getNumberOrDefault("EventManager", "bEnableLmscalability") != 0;
    pass.log.DebugLvl(kOp, 1, "lmscale is %s", pass.lmscale ? "Enabled" : "disabled");
    bool reachable = true;
    for (size_t i = 0; i < engines.cloudClients_size(); ++i) {
        const cloudClientInfo& engine = engines.cloudClients(i);
        pass.log.DebugLvl(kOp, 1, " cloud info %s port %s", engine.hostName().c_str(), engine.basePort().c_str());
        if (!pass.lmscale) {
            for (int n = 0; n < kLMPlainCoreCount; ++n)
                pass.fixedShards += engine.hostName() + ":" + engine.basePort() + "/solr/" + kLMPlainCorePrefix +
                                    std::to_string(n) + ",";
        } else if (listLMScaleShards(engine.hostName(), engine.basePort(), pass.shardsMap) < 0) {
            reachable = false;
        }
    }
    if (!reachable) {
        EvEvent().CriticalEvent(kLMAlertEngineDownEvent, pass.nodeName);
        pass.log.Error(kOp, "Some Solr Indexing Engines are down or not reachable. Not doing alert operations");
        return false;
    }
    if (pass.lmscale && pass.shardsMap.empty()) {
        pass.log.Error(kOp, " Solr admin/Core Api returned no cores. So not doing alert operations");
        return false;
    }
    if (!pass.lmscale) pass.log.DebugLvl(kOp, 1, " shard url %s", pass.fixedShards.c_str());
    return true;
}

time_t alertDelaySeconds(const EvLMDebug& log) {
    KQPlatformInfo info;
    long long minutes = 0;
    if (!info.getNumber("QMachineMaint", "nTimer_LMAlertDelayTime", minutes)) {
        log.DebugLvl(kOp, 1, "LM Alert Reg Key is not set.So calculating delay time from alert Thread interval time");
        long long interval = 0;
        if (!info.getNumber("QMachineMaint", "nTimer_LogMonitoringAlertRule", interval)) {
            log.DebugLvl(kOp, 1, "LM Alert processing thread time Reg Key is not set. so setting 5 Mins as default");
            interval = 5;
        }
        minutes = interval + 10;
    }
    return static_cast<time_t>(minutes * 60);
}

// The shards an alert searches for its window; empty when no core covers it.
std::string shardsFor(const AlertPass& pass, const LMAlertInfo& alert, uint64_t alertId, time_t start, time_t end) {
    if (!pass.lmscale) return pass.fixedShards;
    std::string shards;
    if (alert.has_associatedPolicyIds()) {
        filterTimeOnAssociatedShardsList(pass.shardsMap, alert.associatedPolicyIds(), shards, start, end);
    } else {
        filterTimeOnCompleteShardsList(pass.shardsMap, shards, start, end);
    }
    if (shards.empty()) {
        pass.log.Error(kOp, "Shard Url is empty for alertId:[%lu] , alertStartTime:[%lld],alertEndTime:[%lld]",
                       static_cast<unsigned long>(alertId), static_cast<long long>(start), static_cast<long long>(end));
        return shards;
    }
    shards += ",";
    pass.log.DebugLvl(kOp, 1, "lmscale shard url:[%s] for alertId:[%lu] , alertStartTime:[%lld],alertEndTime:[%lld]",
                      shards.c_str(), static_cast<unsigned long>(alertId), static_cast<long long>(start),
                      static_cast<long long>(end));
    return shards;
}

// Appends who may see what: all policies for an administrator, else each policy the rule's
// creator has a capability on. False when the alert must not be asked.
bool appendPolicyFilter(const AlertPass& pass, const SearchInfo& rule, const SearchURLInfo& info, uint64_t alertId,
                        std::string& url) {
    if (info.searchKind() == 12) {
        pass.log.DebugLvl(kOp, 1, "AlertId:[%lu] , Not adding policyFilter for datacube alert type",
                          static_cast<unsigned long>(alertId));
        return true;
    }
    if (!rule.has_securityInfo()) {
        pass.log.Error(kOp, "security info is missing, skip");
        return false;
    }
    GetMonitoringPoliciesListResp capabilities;
    if (capabilities.unserialize(FXString::ToString(rule.securityInfo())) != 0) {
        pass.log.Error(kOp, "security info is missing, skip");
        return false;
    }
    if (capabilities.adminLevel() >= 1) {
        url += "&isAdmin=true";
        return true;
    }
    if (capabilities.policies_size() == 0) {
        pass.log.Error(kOp, "creator of alertRule[%ld] do not have capability on any policy",
                       static_cast<long>(alertId));
        return false;
    }
    for (size_t i = 0; i < capabilities.policies_size(); ++i) {
        const std::string id = std::to_string(capabilities.policies(i).monitoringPolicyId());
        url += "&mpid=" + id;
        pass.log.DebugLvl(kOp, 5, "has cap on policy id %s", id.c_str());
    }
    return true;
}

// The text of `<str name="results">` in the handler's answer, as it stands there (escaped);
// false when there is none.
bool resultsText(const AlertPass& pass, const std::string& response, std::string& text) {
    const size_t at = response.find(kResultsStart);
    if (at == std::string::npos) {
        pass.log.DebugLvl(kOp, 1, "solr handler returned no results %s", response.c_str());
        return false;
    }
    const size_t from = at + std::char_traits<char>::length(kResultsStart);
    const size_t to = response.find("</str>", from);
    if (to == std::string::npos) {
        pass.log.Error(kOp, "solr hander returned ill formatted results %s", response.c_str());
        return false;
    }
    text.assign(response, from, to - from);
    return true;
}

// Sends the alert whose description is the handler's results. False when nothing was sent.
bool raiseAlert(const AlertPass& pass, const std::string& results) {
    LMSearchAlertResp wrapped;
    const std::string xml = "<LogMonitoring_LMSearchAlertResp><searchListRespString>" + results +
                            "</searchListRespString></LogMonitoring_LMSearchAlertResp>";
    if (wrapped.unserialize(xml) != 0) {
        pass.log.Error(kOp, "failed to unserialize results returend from solr %s", results.c_str());
        return false;
    }
    const std::string decoded = FXString::ToString(wrapped.searchListRespString());
    pass.log.DebugLvl(kOp, 5, "decoded XML %s", decoded.c_str());
    App::QueryResultsContainerList list;
    if (list.unserialize(decoded) != 0) {
        pass.log.Error(kOp, "failed to unserialize decoded xml %s", decoded.c_str());
        return false;
    }
    std::string description;
    if (list.serialize(description) != 0) {
        pass.log.Error(kOp, "failed to serialize the results of alert %ld", static_cast<long>(list.alertId()));
        return false;
    }
    EvAlertEx alert;
    alert.clear();
    alert.setDescription(description);
    // An alert that could not be stored was not raised: its window stays, so the next pass asks
    // for it again.
    return alert.sendAlert(kAlertCategory, kAlertType, 0) == 0;
}

AlertOutcome askEngine(const AlertPass& pass, std::string& url) {
    std::string body = " ";
    std::string response;
    int rc = -1;
    {
        LMCIHelper poster;
        rc = poster.indexCollectedData(url, body, response, false, false);
    }
    if (!isSearchRuleQueryResponseSuccessful(response) || (rc < 0 && response.empty())) {
        // An engine that cannot be reached at all is as down as one whose shards fail.
        EvEvent().CriticalEvent(kLMAlertEngineDownEvent, pass.nodeName);
        pass.log.Error(kOp, "Some Solr Indexing Engines are down or not reachable. \n solr handler response %s ",
                       response.c_str());
        return AlertOutcome::EngineDown;
    }
    if (rc < 0) {
        pass.log.Error(kOp, "solr hander responded with error %s", response.c_str());
        return AlertOutcome::Failed;
    }
    std::string results;
    if (!resultsText(pass, response, results)) return AlertOutcome::NoResults;
    return raiseAlert(pass, results) ? AlertOutcome::Raised : AlertOutcome::Failed;
}

// One alert of a rule. Its window moves to the window's end only when it was raised; otherwise
// the next pass asks again from the same start.
void evaluateAlert(AlertPass& pass, const SearchInfo& rule, const SearchURLInfo& info, LMAlertInfo& alert) {
    if (!alert.has_alertEntity()) {
        pass.log.Error(kOp, " Alert Id is missing");
        return;
    }
    const uint64_t alertId = static_cast<uint64_t>(alert.alertEntity()->alertId());
    if (!alert.has_lastProcessedTime()) {
        pass.log.Error(kOp, "Last processed time is not set for alert %lu", static_cast<unsigned long>(alertId));
        return;
    }
    const time_t start = static_cast<time_t>(alert.lastProcessedTime());
    const time_t end = alert.has_delayMinutes() && alert.delayMinutes() > 5
                           ? pass.now - static_cast<time_t>(alert.delayMinutes() * 60)
                           : pass.now - pass.delaySeconds;
    if (end < start) {
        pass.log.Error(kOp, "StartTime is less than endTime ,So not processing the alert for alertId[%lu]",
                       static_cast<unsigned long>(alertId));
        return;
    }
    const std::string shards = shardsFor(pass, alert, alertId, start, end);
    if (shards.empty()) return;
    std::string url;
    constructAlertParamsURL(info, shards, pass.core, pass.baseUrl, info.searchQuery(), url, end, alert);
    if (!appendPolicyFilter(pass, rule, info, alertId, url)) return;
    url += "&wt=xml";
    pass.log.DebugLvl(kOp, 1, "performAlertProcessing paramaeters %s", url.c_str());

    if (askEngine(pass, url) != AlertOutcome::Raised) return;
    // The management server keeps the window's end, not the time of the pass: a later load then
    // starts the next window where this one ended instead of skipping the delay between them.
    alertProcessedTime& done = pass.processed.add_processedTimes();
    done.set_alertId(static_cast<int64_t>(alertId));
    done.set_processedTime(static_cast<int64_t>(end));
    alert.set_lastProcessedTime(static_cast<int64_t>(end));
}

// Every alert of one rule; the rule's alerts are written back with their new windows.
void evaluateRule(AlertPass& pass, SearchInfo& rule) {
    if (!rule.has_searchUrlInfo()) {
        pass.log.Error(kOp, "search info is missing url info, skip");
        return;
    }
    SearchURLInfo info;
    if (info.unserialize(FXString::ToString(rule.searchUrlInfo())) != 0) {
        pass.log.Error(kOp, "search info is missing url info, skip");
        return;
    }
    if (!info.has_searchQuery()) {
        pass.log.Error(kOp, "solr query is missing, skip");
        return;
    }
    if (!info.has_alerts()) {
        pass.log.Error(kOp, "alert info is missing, skip");
        return;
    }
    for (size_t i = 0; i < info.alerts_size(); ++i) evaluateAlert(pass, rule, info, info.mutable_alerts(i));
    std::string xml;
    if (info.serialize(xml) == 0) rule.set_searchUrlInfo(std::move(xml));
}

void reportProcessedTimes(AlertPass& pass, const SearchListResp& rules) {
    if (pass.processed.processedTimes_size() == 0) return;
    {
        KqCSLock lock(lmAlertCheck);
        // A rule sync during the pass has asked for a reload; the reload brings these times back
        // from the management server, so the older copy must not replace it.
        if (!syncAlertInfo) searchListResp = rules;
    }
    std::string xml;
    if (pass.processed.serialize(xml) != 0) {
        pass.log.Error(kOp, "failed to serialize the processed times of the alerts");
        return;
    }
    updateAlertProcessedTime(xml);
}

} // namespace

bool areThereAlertRulesConfigured() {
    long long available = 0;
    if (!KQPlatformInfo().getNumber("EventManager", "nLMSearchAlertRulesAvailable", available)) {
        EvLMDebug().DebugLvl("areThereAlertRulesConfigured", 1, "couldn't read registry value");
        return false;
    }
    return available != 0;
}

bool isSearchRuleQueryResponseSuccessful(const std::string& response) {
    return response.find("<int name=\"status\">500<") == std::string::npos;
}

int updateAlertProcessedTime(const std::string& xml) {
    const char* op = "updateAlertProcessedTime";
    EvLMDebug log;
    log.DebugLvl(op, 5, "input Xml to update AlertProcessed time %s", xml.c_str());
    std::string output;
    const int rc =
        App_ExecuteSP().executeGetStoredProcedure(UpdateLastAlertRulesProcessedTime::tagID(), xml, output, nullptr);
    if (rc != 0) {
        log.Error(op, "failed to update db for processed alert rules for input xml [%s]", xml.c_str());
        return rc;
    }
    log.DebugLvl(op, 1, "successfully updated db for processed alert rules for input xml [%s]", xml.c_str());
    return 0;
}

int processLMSearchRule(const std::string& core, const std::string& baseUrl, uint64_t clientId) {
    return processLMSearchRuleAt(core, baseUrl, clientId, std::time(nullptr));
}

int processLMSearchRuleAt(const std::string& core, const std::string& baseUrl, uint64_t clientId, time_t now) {
    AlertPass pass;
    pass.core = core;
    pass.baseUrl = baseUrl;
    pass.now = now;
    KQPlatformInfo().getValue("", "sPhysicalNodeName", pass.nodeName);

    SearchListResp rules;
    GetCloudClientInfoListResp engines;
    int result = 0;
    if (!copyCache(clientId, rules, engines, pass.log, result)) return result;
    if (!collectShards(pass, engines)) return 1;
    pass.delaySeconds = alertDelaySeconds(pass.log);

    for (size_t i = 0; i < rules.searchInfos_size(); ++i) evaluateRule(pass, rules.mutable_searchInfos(i));
    reportProcessedTimes(pass, rules);
    return 0;
}

} // namespace LogMonitoring
