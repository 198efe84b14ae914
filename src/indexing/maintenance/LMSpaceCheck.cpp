// The periodic space check of one index engine client: retention of the policies it serves, in
// its partitioned cores (unloaded whole) and in the four plain cores (expired documents deleted).
#include <exception>
#include <string>
#include <vector>

#include "indexing/LMCoreNames.h"
#include "indexing/maintenance/LMEngineRequest.h"
#include "indexing/maintenance/LMMaintenance.h"
#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/AppAutoDeleteMonitoringPolicy.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

namespace {

using maintenance::askEngine;
using maintenance::ContentType;
using maintenance::EngineAnswer;
using maintenance::formatUrl;

const char* const kOp = "LMSpaceCheck";
constexpr int kPolicyEntity = 2;
constexpr int64_t kReportStatus = 1;
constexpr time_t kDaySeconds = 86400;

// The management server's own retention of re-index requests; only the management server runs it.
void runRetentionProcedure(const EvLMDebug& log) {
    AppAutoDeleteMonitoringPolicy procedure(0);
    if (procedure.execute() != 0) {
        log.DebugLvl(kOp, 100, "AppAutoDeleteMonitoring stored procedure failed");
        return;
    }
    int errorCode = 0;
    std::string message;
    procedure.fetch(errorCode, message);
    log.DebugLvl(kOp, 100, "AppAutoDeleteMonitoring stored procedure called with errorCode [%d]", errorCode);
}

// Copies the policy's re-index intervals into the list that retentionVerdict checks for each core,
// so cores that still have a re-index requested can be kept.
LMReIndexIntervals intervalsOf(const LMPolicyAndRetention& policy) {
    LMReIndexIntervals intervals;
    for (size_t i = 0; i < policy.reIndexIntervals_size(); ++i) intervals.push_back(policy.reIndexIntervals(i));
    return intervals;
}

// Unloads one core; true when the engine answered.
bool unloadCore(const EvLMDebug& log, const std::string& baseUrl, const std::string& core) {
    log.DebugLvl(kOp, 1, "unloading core [%s]", core.c_str());
    std::string response;
    int rc = 0;
    askEngine(baseUrl + "/solr/admin/cores?action=UNLOAD&core=" + core + "&deleteIndex=true&deleteDataDir=true",
              ContentType::With, false, response, &rc);
    // Only a negative rc counts as failure. The response text is not examined, and the caller
    // records the core as unloaded only on true.
    if (rc < 0) {
        log.Error(kOp, "Failed to unload core [%s]", core.c_str());
        return false;
    }
    log.DebugLvl(kOp, 1, "successfuly unloaded core [%s]", core.c_str());
    return true;
}

void unloadExpiredCoresOf(const EvLMDebug& log, const std::string& baseUrl, const LMPolicyAndRetention& policy,
                          time_t now, std::list<std::string>& unloaded) {
    const long policyId = static_cast<long>(policy.monitoringPolicyId());
    log.DebugLvl(kOp, 1, "PolicyId %ld retention days %ld", policyId, static_cast<long>(policy.retentionDays()));
    // A retention of zero days skips the policy entirely, and none of its cores is looked at. The
    // days used for the cutoff come from retentionDaysOf, not from the raw field.
    if (policy.retentionDays() == 0) return;
    const int64_t days = retentionDaysOf(policy);
    if (policy.cores_size() == 0) {
        log.DebugLvl(kOp, 1, "coreInfoList is not set for policyId = [%ld]", policyId);
        return;
    }
    // The cutoff is now minus the retention in seconds. For example, 30 days gives 30 × 86400 =
    // 2,592,000 seconds before now.
    const time_t cutoff = now - static_cast<time_t>(days) * kDaySeconds;
    const LMReIndexIntervals intervals = intervalsOf(policy);
    for (size_t c = 0; c < policy.cores_size(); ++c) {
        const std::string& core = policy.cores(c).coreName();
        if (core.empty()) {
            log.DebugLvl(kOp, 1, "CoreName not set for policyId = [%ld]", policyId);
            continue;
        }
        // Keep and KeepRequested leave the core alone, and only KeepRequested is logged. Unload
        // asks the engine to drop the core together with its index and data directory.
        switch (retentionVerdict(intervals, core, days, cutoff)) {
        case LMCoreVerdict::Keep:
            break;
        case LMCoreVerdict::KeepRequested:
            log.DebugLvl(kOp, 1, "core [%s] is requested.So not unloading the core", core.c_str());
            break;
        case LMCoreVerdict::Unload:
            // A core enters `unloaded`, and so the later report, only when the engine answered the
            // unload.
            if (unloadCore(log, baseUrl, core)) unloaded.push_back(core);
            break;
        }
    }
}

// Reports the engine's core status; the management server answers with further policies whose
// cores this engine holds. False when the answer names none.
bool reportCoreStatus(uint64_t clientId, std::string status, LMGetListOfPolicyAssociatedToCloudClientResp& more) {
    // The status XML is cleaned before it is embedded in the report. `status` is taken by value,
    // so the caller's copy is untouched.
    cleanCoreStatusXML(status);
    LMupdateCoreInfo report;
    report.set_operation(kReportStatus);
    report.mutable_client().set_clientId(static_cast<int64_t>(clientId));
    report.set_coreStatusXml(status);
    std::string xml, output;
    if (report.serialize(xml) != 0) {
        EvLMDebug().Error(kOp, "XML serialize failed");
        return false;
    }
    // A failed call or an empty answer both mean that no further policies are added.
    if (updateCoreInfoToDb(xml, output) != 0 || output.empty()) return false;
    return more.unserialize(output) == 0;
}

bool optimizationEnabled() {
    long long enabled = 0;
    // `enabled` starts at 0, so optimisation stays off unless the registry yields a nonzero
    // number.
    KQPlatformInfo().getNumber("EventManager", "nEnableOptmizeLMSolrCores", enabled);
    return enabled != 0;
}

// Steps after the management server's answer: the engine it names, its partitioned cores, its
// plain cores. 0 when the run went through.
int checkEngine(const EvLMDebug& log, uint64_t clientId, const LMGetListOfPolicyAssociatedToCloudClientResp& assigned,
                bool partitioned, time_t now) {
    const cloudClientInfo* engine = assigned.indexEngine();
    // A host and a base port are both required. Without either, nothing is sent to the engine and
    // the run reports -1.
    if (engine == nullptr || engine->hostName().empty()) {
        log.DebugLvl(kOp, 1, "Engine's host name is not set. returning");
        return -1;
    }
    if (engine->basePort().empty()) {
        log.DebugLvl(kOp, 1, "Engine's base port is not set. returning");
        return -1;
    }
    const std::string& host = engine->hostName();
    const std::string& port = engine->basePort();
    // A failure in the partitioned pass returns before the plain cores are touched.
    if (partitioned && unloadExpiredPartitionedCores("http://" + host + ":" + port, clientId, assigned, now) != 0)
        return -1;
    // Optimisation runs only when every delete query was answered and the registry switch is on.
    if (deleteExpiredPlainCoreData(host, port, assigned) == 0 && optimizationEnabled()) optimizePlainCores(host, port);
    log.DebugLvl(kOp, 1, "Exiting LM space check");
    return 0;
}

} // namespace

// Fetches the status of every core, reports it to the management server, and merges the policies
// assigned to this client with any the answer adds. It then unloads the expired cores and reports
// their names. It returns -1 only when the status request fails, and 0 otherwise, even when some
// unloads or the report fail.
int unloadExpiredPartitionedCores(const std::string& baseUrl, uint64_t clientId,
                                  const LMGetListOfPolicyAssociatedToCloudClientResp& assigned, time_t now) {
    EvLMDebug log;
    const std::string statusUrl = baseUrl + "/solr/admin/cores?action=STATUS&wt=xml";
    log.DebugLvl(kOp, 1, "server url to get status of status of all cores %s", statusUrl.c_str());
    std::string status;
    int rc = 0;
    askEngine(statusUrl, ContentType::With, true, status, &rc);
    if (rc < 0) {
        log.Error(kOp, "Failed to get status for serverUrl [%s].", statusUrl.c_str());
        return -1;
    }
    LMGetListOfPolicyAssociatedToCloudClientResp more;
    // When the report fails, only the assigned policies are checked. `more` lives until the
    // function returns, so the pointers taken from it below stay valid through unloadExpiredCores.
    const bool haveMore = reportCoreStatus(clientId, status, more);
    std::vector<const LMPolicyAndRetention*> work;
    for (size_t i = 0; i < assigned.policies_size(); ++i) work.push_back(&assigned.policies(i));
    if (haveMore)
        for (size_t i = 0; i < more.policies_size(); ++i) work.push_back(&more.policies(i));
    const std::list<std::string> unloaded = unloadExpiredCores(baseUrl, work, now);
    if (!unloaded.empty()) {
        std::list<CoreInfo> cores;
        for (const std::string& name : unloaded) cores.emplace_back().set_coreName(name);
        // The report is sent only when at least one core was actually unloaded.
        reportUnloadedCores(cores, clientId);
    }
    return 0;
}

std::list<std::string> unloadExpiredCores(const std::string& baseUrl,
                                          const std::vector<const LMPolicyAndRetention*>& policies, time_t now) {
    EvLMDebug log;
    std::list<std::string> unloaded;
    // Policies are handled in order, and all unloaded names are collected into one list.
    for (const LMPolicyAndRetention* policy : policies) unloadExpiredCoresOf(log, baseUrl, *policy, now, unloaded);
    return unloaded;
}

int deleteExpiredPlainCoreData(const std::string& host, const std::string& port,
                               const LMGetListOfPolicyAssociatedToCloudClientResp& assigned) {
    EvLMDebug log;
    for (size_t i = 0; i < assigned.policies_size(); ++i) {
        const LMPolicyAndRetention& policy = assigned.policies(i);
        const long policyId = static_cast<long>(policy.monitoringPolicyId());
        log.DebugLvl(kOp, 1, "PolicyId %ld retention days %ld", policyId, static_cast<long>(policy.retentionDays()));
        // As in the partitioned pass, zero retention days means nothing is deleted for this
        // policy.
        if (policy.retentionDays() == 0) continue;
        const long days = static_cast<long>(retentionDaysOf(policy));
        // Every plain core, kqcorelm0 up to kLMPlainCoreCount − 1, gets the same delete query.
        for (int n = 0; n < kLMPlainCoreCount; ++n) {
            // The doubled %% survive formatUrl's printf-style formatting as single
            // percent-escapes. The body is a delete-by-query with commit=true. For example, policy
            // 7 with 30 days deletes "MonitoringPolicyId:7 AND timestamp:[* TO NOW-30DAY]".
            const std::string url = formatUrl(
                "http://%s:%s/solr/kqcorelm%d/update?stream.body=%%3Cdelete%%3E%%3Cquery%%3EMonitoringPolicyId:%ld"
                "%%20AND%%20timestamp:[*%%20TO%%20NOW-%ldDAY]%%20%%3C/query%%3E%%3C/delete%%3E&commit=true%%20",
                host.c_str(), port.c_str(), n, policyId, days);
            log.DebugLvl(kOp, 1, "delete query %s", url.c_str());
            std::string response;
            const EngineAnswer answer = askEngine(url, ContentType::Without, false, response);
            // The first refusal or missing answer stops the whole pass with -1. The remaining
            // cores and policies wait for the next run, and optimisation is skipped.
            if (answer == EngineAnswer::Refused) {
                log.Error(kOp, "solr hander responded with error response %s", response.c_str());
                return -1;
            }
            if (answer == EngineAnswer::NoAnswer) {
                log.Error(kOp, "Analytics Engine is not avaliable.");
                return -1;
            }
        }
    }
    return 0;
}

// Asks each plain core to optimise. Failures are only logged, and the loop always goes on to the
// next core.
void optimizePlainCores(const std::string& host, const std::string& port) {
    EvLMDebug log;
    for (int n = 0; n < kLMPlainCoreCount; ++n) {
        const std::string url =
            formatUrl("http://%s:%s/solr/kqcorelm%d/update?optimize=true", host.c_str(), port.c_str(), n);
        log.DebugLvl(kOp, 1, "optmize query %s", url.c_str());
        std::string response;
        const EngineAnswer answer = askEngine(url, ContentType::Without, false, response);
        if (answer == EngineAnswer::NoAnswer) log.Error(kOp, "Analytics Engine is not avaliable.");
        else if (answer == EngineAnswer::Refused)
            log.Error(kOp, "solr hander responded with error response %s", response.c_str());
    }
}

// This entry is for callers that already hold the assignment. It skips both the retention
// procedure and the request to the management server.
int spaceCheckForEngine(uint64_t clientId, const LMGetListOfPolicyAssociatedToCloudClientResp& assigned,
                        bool partitioned, time_t now) {
    return checkEngine(EvLMDebug(), clientId, assigned, partitioned, now);
}

int runSpaceCheck(uint64_t clientId, time_t now) {
    EvLMDebug log;
    std::string scalability;
    // Any text other than exactly "false" turns the partitioned-core pass on.
    KQGlobalParam::get("bEnableLmscalability", scalability);
    // The procedure's outcome is only logged and never stops the space check.
    if (KQPlatformInfo().getKQPlatformType() & 1) runRetentionProcedure(log);

    log.DebugLvl(kOp, 1, "Entering LM space check");
    LMGetListOfPolicyAssociatedToCloudClientReq request;
    request.set_clientId(static_cast<int64_t>(clientId));
    std::string text;
    if (request.serialize(text) != 0) {
        log.Error(kOp, "XML serialize failed");
        return -1;
    }
    // The serialized request goes in through `text`, and on success `text` is then parsed as the
    // answer. A nonzero rc is returned as it stands.
    if (int rc = LogMonitor().getClinetsUnderLMCloud(kPolicyEntity, LMGetListOfPolicyAssociatedToCloudClientReq::tagID(),
                                                     text);
        rc != 0) {
        log.DebugLvl(kOp, 1, "getClinetsUnderLMCloud retruned errorcode [%d]", rc);
        return rc;
    }
    LMGetListOfPolicyAssociatedToCloudClientResp assigned;
    if (assigned.unserialize(text) != 0) {
        log.Error(kOp, "XML unserialize failed");
        return -1;
    }
    log.DebugLvl(kOp, 1, "LM space check response %s", text.c_str());
    return checkEngine(log, clientId, assigned, scalability != "false", now);
}

} // namespace LogMonitoring

// All exceptions are caught here, so none crosses the C boundary. The time is read once, so every
// cutoff in the run uses the same now. runSpaceCheck's result is discarded.
extern "C" void LMSpaceCheck(unsigned long clientId) {
    try {
        LogMonitoring::runSpaceCheck(clientId, time(nullptr));
    } catch (const std::exception& e) {
        EvLMDebug().Error("LMSpaceCheck", "space check ended by an exception: %s", e.what());
    } catch (...) {
        EvLMDebug().Error("LMSpaceCheck", "space check ended by an unknown exception");
    }
}
