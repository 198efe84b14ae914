#pragma once
// Keeping the index engine within its space and removing what a deleted policy leaves behind.
//
// The periodic space check asks the management server which policies this engine client serves
// and how long each keeps its documents; it unloads the policy's partitioned cores that fell out
// of retention (unless a user asked to keep their time searchable) and deletes the expired
// documents from the four plain cores. Removing a policy deletes its documents from the plain
// cores, unloads its partitioned cores on this machine's engine and removes its dump folder.
//
// Every operation here runs on the caller's thread and keeps no state between calls.
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "LMExport.h"
#include "platform/messages/catalogue/MaintenanceMessages.h"

// One space check of the engine client `clientId`. The host calls it on its maintenance timer.
extern "C" LM_EXPORT void LMSpaceCheck(unsigned long clientId);
// Removes everything of a deleted policy from this machine's engine and its dump folder.
extern "C" LM_EXPORT void LMCleanCIDataForMP(unsigned long policyId, void* context);

namespace LogMonitoring {

using LMReIndexIntervals = std::list<TMMsg::LMRequestedReIndexTimeInterval>;

// ---- retention of partitioned cores (LMCoreRetention.cpp) ----

// Drops an XML declaration in front of the engine's status text and turns every apostrophe into a
// blank, so that the text can travel inside the management server's request.
LM_EXPORT void cleanCoreStatusXML(std::string& xml);
// A day core "kqcorelm_<policy>_<year>_<month>_<day>" stays when its day reaches the cutoff, or
// lies within a day of an interval some user asked to keep. False for a name of another form.
LM_EXPORT bool isDayWiseCoreRequestedByAnyUser(const LMReIndexIntervals& intervals, const std::string& coreName,
                                               time_t cutoff);
// Whether the (year, week or month) slot of a week (factor 2) or month (factor 3) core lies within
// an interval some user asked to keep.
LM_EXPORT bool isCoreRequestedByAnyUser(const LMReIndexIntervals& intervals, int factor, int year, int part);

enum class LMCoreVerdict {
    Keep,          // still within retention, or not a core name this pass understands
    KeepRequested, // out of retention, but a user asked to keep its time searchable
    Unload,
};
// What the retention pass does with one core of a policy. `days` is the retention in days (0 for
// a policy whose data all goes), `cutoff` now less that many days.
LM_EXPORT LMCoreVerdict retentionVerdict(const LMReIndexIntervals& intervals, const std::string& coreName,
                                         int64_t days, time_t cutoff);
// The days a policy keeps its documents for: 0 when all of it goes (mode 3), else its retention.
LM_EXPORT int64_t retentionDaysOf(const LMPolicyAndRetention& policy);

// ---- the space check (LMSpaceCheck.cpp) ----

// One run at the time `now`: 0 when it went through, non-zero when a step ended it.
LM_EXPORT int runSpaceCheck(uint64_t clientId, time_t now);
// The run's steps after the management server's answer `assigned`: the engine it names, its
// partitioned cores (when `partitioned`), its plain cores and their optimisation.
LM_EXPORT int spaceCheckForEngine(uint64_t clientId, const LMGetListOfPolicyAssociatedToCloudClientResp& assigned,
                                  bool partitioned, time_t now);
// The partitioned-core step against the engine at `baseUrl` ("http://host:port"): reports the
// engine's core status, unloads every core of `assigned`'s policies (and the policies the report's
// answer names) that fell out of retention, and reports what it unloaded. 0, or -1 when the
// engine's status could not be read.
LM_EXPORT int unloadExpiredPartitionedCores(const std::string& baseUrl, uint64_t clientId,
                                            const LMGetListOfPolicyAssociatedToCloudClientResp& assigned, time_t now);
// Unloads the cores of `policies` that fell out of retention at `now`; the names of those unloaded.
LM_EXPORT std::list<std::string> unloadExpiredCores(const std::string& baseUrl,
                                                    const std::vector<const LMPolicyAndRetention*>& policies,
                                                    time_t now);
// Deletes the expired documents of each policy from the four plain cores; stops at the first
// request that fails. 0 when every request succeeded.
LM_EXPORT int deleteExpiredPlainCoreData(const std::string& host, const std::string& port,
                                         const LMGetListOfPolicyAssociatedToCloudClientResp& assigned);
// Asks the four plain cores to optimise.
LM_EXPORT void optimizePlainCores(const std::string& host, const std::string& port);

// ---- reports to the management server and policy removal (LMPolicyDataRemoval.cpp) ----

// Runs the core report procedure with `xml` (a serialised LMupdateCoreInfo); 0 on success, with the
// procedure's answer in `output`.
LM_EXPORT int updateCoreInfoToDb(const std::string& xml, std::string& output);
// Unloads each core from the engine at `baseUrl` ("http://host:port") and reports those unloaded.
LM_EXPORT void unLoadLmCores(const std::string& baseUrl, const std::list<CoreInfo>& cores, uint64_t clientId);
// Reports cores unloaded from the engine of client `clientId`; 0 on success.
LM_EXPORT int reportUnloadedCores(const std::list<CoreInfo>& cores, uint64_t clientId);
// The folder to remove for policy `policyId` under `dumpLocation`, resolved: only a folder strictly
// inside this instance's dump root qualifies. Empty, with the reason in `why`, otherwise.
LM_EXPORT std::string dumpFolderToRemove(const std::string& dumpLocation, int64_t policyId, std::string& why);
// This instance's dump root: "Platform/sDumpRoot", else "dump" in "Platform/sHomeDir"; empty when
// neither is known.
LM_EXPORT std::string dumpRootOfInstance();
// Deletes every document of the policy from the four plain cores of host:port. 0 on success; a
// failure is logged and the remaining cores are not asked.
LM_EXPORT int deletePolicyFromPlainCores(const std::string& host, const std::string& port, uint64_t policyId);
// Unloads the listed cores of each policy from this machine's engine at host:port (reported as the
// engine of client `clientId`) and removes the policies' dump folders.
LM_EXPORT void removePolicyCoresAndData(const std::string& host, const std::string& port, uint64_t clientId,
                                        const GetCloudClientInfoListResp& engines);

} // namespace LogMonitoring
