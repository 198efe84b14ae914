/*
 * Exports the two host entry points and keeps every C++ exception from the pass inside them. The
 * pass runs only when the registry says rules exist and the engine's address is known, then
 * evaluates against core kqcorelm0. The sync raises the registry flag and marks the cache stale
 * under the cache's lock.
 */
#include "indexing/alerts/LMAlertEntryPoints.h"

#include <exception>
#include <string>

#include "indexing/LMCoreNames.h"
#include "indexing/alerts/LMAlertRuleCache.h"
#include "indexing/alerts/LMSearchAlertRule.h"
#include "platform/log/EvLMDebug.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

void alertPass() {
    const char* op = "processLogMonitoringAlertRule";
    EvLMDebug log;
    log.DebugLvl(op, 1, "Entering processLogMonitoringAlertRule");
    // A registry value that cannot be read counts as no rules, so the pass ends quietly.
    if (!LogMonitoring::areThereAlertRulesConfigured()) return;
    std::string host;
    int port = 0;
    uint64_t clientId = 0;
    // A nonzero result ends the pass before any evaluation.
    if (LogMonitoring::getHostAndPortInfo(host, port, clientId) != 0) return;
    LogMonitoring::processLMSearchRule("kqcorelm0", "http://" + host + ":" + std::to_string(port) + "/solr", clientId);
}

} // namespace

extern "C" void processLogMonitoringAlertRule() {
    try {
        alertPass();
    } catch (const std::exception& e) {
        EvLMDebug().Error("processLogMonitoringAlertRule", "alert pass ended by an exception: %s", e.what());
    } catch (...) {
        EvLMDebug().Error("processLogMonitoringAlertRule", "alert pass ended by an unknown exception");
    }
}

extern "C" void LMAlertRuleSync() {
    try {
        // The flag is set first so that the next pass's registry check lets it through even after
        // it found no rules.
        KQPlatformInfo().setNumber("EventManager", "nLMSearchAlertRulesAvailable", 1);
        // The flag is written under lmAlertCheck, the same lock held where the pass reads it.
        KqCSLock lock(LogMonitoring::lmAlertCheck);
        LogMonitoring::syncAlertInfo = true;
        EvLMDebug().DebugLvl("LMAlertRuleSync", 1,
                             "syncAlertInfo flag is set to true. Alerts will be synced in next iteration.");
    } catch (const std::exception& e) {
        EvLMDebug().Error("LMAlertRuleSync", "rule sync ended by an exception: %s", e.what());
    }
}
