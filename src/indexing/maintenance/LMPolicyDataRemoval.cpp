// Reports of cores to the management server, unloading of cores, and removal of what a deleted
// policy leaves in this machine's engine and dump folder.
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "indexing/LMCoreNames.h"
#include "indexing/maintenance/LMEngineRequest.h"
#include "indexing/maintenance/LMMaintenance.h"
#include "platform/files/FileHelpers.h"
#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/App_ExecuteSP.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQDumpRoot.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

namespace {

using maintenance::askEngine;
using maintenance::ContentType;
using maintenance::EngineAnswer;
using maintenance::formatUrl;

// Entity kind for getClinetsUnderLMCloud; LMCIHelperCloudDelete.cpp passes the same value.
constexpr int kPolicyEntity = 2;
// Operation code carried by the LMupdateCoreInfo that reports unloaded cores.
constexpr int64_t kReportUnloaded = 2;
// A shorter location is a drive or the file system's root, never a policy's own dump area.
constexpr size_t kShortestDumpLocation = 3;

std::string unloadUrl(const std::string& baseUrl, const std::string& core) {
    return baseUrl + "/solr/admin/cores?action=UNLOAD&core=" + core + "&deleteIndex=true&deleteDataDir=true";
}

// Removes <location>/<policyId> only when all of these hold: the location is longer than three
// characters, the entry exists, dumpFolderToRemove resolves it inside the dump root, and the
// resolved path is a directory. The removal is recursive.
void removeDumpFolder(const std::string& location, int64_t policyId) {
    const char* op = "LMCleanCIDataForMP";
    EvLMDebug log;
    if (location.size() <= kShortestDumpLocation) return;
    const std::string path = location + "/" + std::to_string(policyId);
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling link still counts as present. Any error
    // from the error_code overload reads as absent and returns quietly.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    std::string why;
    const std::string folder = dumpFolderToRemove(location, policyId, why);
    if (folder.empty()) {
        log.Error(op, "Data under dumplocation [%s] is kept: %s", path.c_str(), why.c_str());
        return;
    }
    if (!CZuPath::IsDirectory(folder)) return;
    const CZuError err = CZuDirectory::Remove(folder, true);
    if (err.IsError()) {
        log.Error(op, "Data under dumplocation [%s] is not deleted. ErrorCode [%s]", folder.c_str(),
                  err.AsString().c_str());
        return;
    }
    log.DebugLvl(op, 1, "Data under dumplocation [%s] is deleted", folder.c_str());
}

// Order matters. Documents leave the plain cores first, and a failure there stops the run, so
// partitioned cores and dump folders stay. With scalability switched off the run ends after the
// plain cores. Otherwise the server's list of engines and cores drives the unloads and folder
// removal.
void cleanPolicyData(unsigned long policyId) {
    const char* op = "LMCleanCIDataForMP";
    EvLMDebug log;
    std::string host;
    int port = 0;
    uint64_t clientId = 0;
    if (getHostAndPortInfo(host, port, clientId) != 0) {
        log.Error(op, "Error in fetching hostname , portnumber");
        return;
    }
    const std::string portText = std::to_string(port);
    if (deletePolicyFromPlainCores(host, portText, policyId) != 0) return;
    std::string scalability;
    KQGlobalParam::get("bEnableLmscalability", scalability);
    // Only the exact text "false" stops here; an empty or other value goes on to the cores.
    if (scalability == "false") return;

    log.DebugLvl(op, 1, "Fetching core details");
    GetCloudAndMonitoringPolicyListReq request;
    request.mutable_policyInfo().add_monitoringPolicyIds(policyId);
    std::string text;
    if (request.serialize(text) != 0) {
        log.Error(op, "XML serialize failed");
        return;
    }
    // As in the cloud delete, `text` goes out as the request and comes back as the reply.
    if (int rc = LogMonitor().getClinetsUnderLMCloud(kPolicyEntity, GetCloudAndMonitoringPolicyListReq::tagID(), text);
        rc != 0) {
        log.DebugLvl(op, 1, "getCoreInformation retruned errorcode [%d]", rc);
        return;
    }
    GetCloudClientInfoListResp engines;
    if (engines.unserialize(text) != 0) {
        log.Error(op, "XML unserialize failed");
        return;
    }
    removePolicyCoresAndData(host, portText, clientId, engines);
}

} // namespace

// Returns the procedure's non-zero code on failure, leaving `output` as the procedure left it.
int updateCoreInfoToDb(const std::string& xml, std::string& output) {
    const char* op = "updateCoreInfoToDb";
    EvLMDebug log;
    log.DebugLvl(op, 1, "Input xml : %s", xml.c_str());
    const int rc = App_ExecuteSP().executeGetStoredProcedure(LMupdateCoreInfo::tagID(), xml, output, nullptr);
    if (rc != 0) {
        log.Error(op, "Failed to Update core status for db");
        return rc;
    }
    log.DebugLvl(op, 1, "successfully updated core status for db. output : %s", output.c_str());
    return 0;
}

// Returns -1 when the report cannot be serialised; otherwise the result of updateCoreInfoToDb.
int reportUnloadedCores(const std::list<CoreInfo>& cores, uint64_t clientId) {
    LMupdateCoreInfo report;
    report.set_operation(kReportUnloaded);
    for (const CoreInfo& core : cores) report.add_cores(core);
    report.mutable_client().set_clientId(static_cast<int64_t>(clientId));
    std::string xml, output;
    if (report.serialize(xml) != 0) {
        EvLMDebug().Error("updateCoreInfoToDb", "XML serialize failed");
        return -1;
    }
    return updateCoreInfoToDb(xml, output);
}

// Only a negative result from indexCollectedData keeps a core out of the report. A core the engine
// answered with an error still counts as unloaded. The report is sent once, and only when at least
// one core counted.
void unLoadLmCores(const std::string& baseUrl, const std::list<CoreInfo>& cores, uint64_t clientId) {
    const char* op = "unLoadLmCores";
    EvLMDebug log;
    std::list<CoreInfo> unloaded;
    for (const CoreInfo& core : cores) {
        std::string response;
        int rc = 0;
        askEngine(unloadUrl(baseUrl, core.coreName()), ContentType::With, false, response, &rc);
        if (rc < 0) {
            log.Error(op, "Failed to unLoad core %s for serverUrl [%s] and errorString = [%s]",
                      core.coreName().c_str(), baseUrl.c_str(), response.c_str());
            continue;
        }
        log.DebugLvl(op, 1, "Successfully unLoaded core %s for serverUrl [%s]", core.coreName().c_str(),
                     baseUrl.c_str());
        unloaded.push_back(core);
    }
    if (!unloaded.empty()) reportUnloadedCores(unloaded, clientId);
}

std::string dumpRootOfInstance() { return instanceDumpRoot(); }

std::string dumpFolderToRemove(const std::string& dumpLocation, int64_t policyId, std::string& why) {
    // Joined with the platform separator, for example "/data/dump" and 17 give "/data/dump/17".
    // insideDumpRoot then decides whether that path qualifies.
    const std::string given = (std::filesystem::path(dumpLocation) / std::to_string(policyId)).string();
    std::string folder;
    return insideDumpRoot(given, true, false, folder, why) ? folder : std::string();
}

// Walks kqcorelm0 upward, kLMPlainCoreCount cores in all. For core 2 and policy 17 the query reads
// "MonitoringPolicyId:17" on ".../solr/kqcorelm2/update". The first refusal or missing answer
// returns -1, leaving later cores untouched.
int deletePolicyFromPlainCores(const std::string& host, const std::string& port, uint64_t policyId) {
    const char* op = "LMCleanCIDataForMP";
    EvLMDebug log;
    for (int n = 0; n < kLMPlainCoreCount; ++n) {
        const std::string url = formatUrl(
            "http://%s:%s/solr/kqcorelm%d/update?stream.body=%%3Cdelete%%3E%%3Cquery%%3EMonitoringPolicyId:%ld"
            "%%3C/query%%3E%%3C/delete%%3E&commit=true%%20",
            host.c_str(), port.c_str(), n, static_cast<long>(policyId));
        log.DebugLvl(op, 1, "delete query %s", url.c_str());
        std::string response;
        const EngineAnswer answer = askEngine(url, ContentType::Without, false, response);
        if (answer == EngineAnswer::Refused) {
            log.Error(op, "solr hander responded with error response %s", response.c_str());
            return -1;
        }
        if (answer == EngineAnswer::NoAnswer) {
            log.Error(op, "Failed to delete CI data for monitoring policy %ld", static_cast<long>(policyId));
            return -1;
        }
    }
    return 0;
}

void removePolicyCoresAndData(const std::string& host, const std::string& port, uint64_t clientId,
                              const GetCloudClientInfoListResp& engines) {
    // Every unload goes to this machine's engine, whichever engine entry of the reply lists the
    // cores.
    const std::string baseUrl = "http://" + host + ":" + port;
    for (size_t e = 0; e < engines.cloudClients_size(); ++e) {
        const cloudClientInfo& engine = engines.cloudClients(e);
        // An engine entry without a policy list contributes nothing.
        if (engine.policyList() == nullptr) continue;
        const MonitoringPolicyRespList& list = *engine.policyList();
        for (size_t p = 0; p < list.policies_size(); ++p) {
            const MonitoringPolicyResp& policy = list.policies(p);
            if (policy.cores_size() > 0) {
                std::list<CoreInfo> cores;
                for (size_t c = 0; c < policy.cores_size(); ++c) cores.push_back(policy.cores(c));
                unLoadLmCores(baseUrl, cores, clientId);
            }
            // The dump folder is handled even for a policy with no cores listed.
            removeDumpFolder(policy.dumpLocation(), policy.monitoringPolicyId());
        }
    }
}

} // namespace LogMonitoring

// C-linkage wrapper: `context` is ignored, and any exception is logged rather than let through.
extern "C" void LMCleanCIDataForMP(unsigned long policyId, void*) {
    try {
        LogMonitoring::cleanPolicyData(policyId);
    } catch (const std::exception& e) {
        EvLMDebug().Error("LMCleanCIDataForMP", "policy data removal ended by an exception: %s", e.what());
    } catch (...) {
        EvLMDebug().Error("LMCleanCIDataForMP", "policy data removal ended by an unknown exception");
    }
}
