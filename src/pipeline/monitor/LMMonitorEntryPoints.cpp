/*
 * Runs the host's monitoring passes through one process-wide LMFileMonitor. LMMonitorContentPass
 * takes gPassMu, works out this machine's client id and name, asks the management server for that
 * client's monitored policies, creates the monitor on first use, and hands it the policies
 * together with gStop. LMMonitorStop only sets gStop, which ends the current pass and every later
 * one. Exceptions stop at the C entry points and are logged.
 */
#include "pipeline/monitor/LMMonitorEntryPoints.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/monitor/LMFileMonitor.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MonitoringMessages.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/LogMonitor.h"
#include "platform/registry/KQPlatformInfo.h"
#include "values/LMPolicyProperties.h"

namespace {

constexpr const char* kOp = "LMMonitorContentPass";
constexpr double kDefaultFlushSeconds = 5;

// Never reset: once LMMonitorStop has run, every later pass returns at once.
std::atomic<bool> gStop{false};
std::mutex gPassMu; // passes of two threads would share the monitor
// Keeps held descriptors and growth times from one pass to the next, until the engine is unloaded.
std::unique_ptr<LogMonitoring::LMFileMonitor> gMonitor;

// A number of seconds from section "Host"; fractions allowed.
double hostSeconds(const char* key, double fallback) {
    double seconds = fallback;
    // A negative result from getSeconds is how an unusable Host value is reported.
    if (KQPlatformInfo().getSeconds("Host", key, seconds) < 0)
        EvLMDebug().Error(kOp, "Host/%s is not a number of seconds from 0 to a day; %g is used", key, fallback);
    return seconds;
}

bool thisClient(uint64_t& id, std::string& name) {
    EvLMDebug log;
    name = KQPlatformInfo(KQPI_Focus::getFocus()).getPhysicalMachine();
    if (name.empty()) {
        log.Error(kOp, "Failed to get the clientName");
        return false;
    }
    KQClient(name, 0, 0).getClientId(id);
    // The caller passes id as 0, so an id still at 0 means getClientId found nothing.
    if (id == 0) {
        log.Error(kOp, "Failed to get the clientId of [%s]", name.c_str());
        return false;
    }
    return true;
}

bool monitoredPolicies(uint64_t clientId, std::vector<LogMonitoring::LMMonitoredPolicy>& out) {
    EvLMDebug log;
    LogMonitoring::LMGetMonitoredPoliciesReq req;
    req.set_clientId(static_cast<int64_t>(clientId));
    std::string text;
    if (req.serialize(text) != 0) return false;
    LogMonitor server;
    // `text` goes in as the serialized request and is read back as the server's answer.
    if (server.getSynchedMPDetailsForContinuous(LogMonitoring::kLMPolicyEntityType,
                                                LogMonitoring::LMGetMonitoredPoliciesReq::tagID(), text) != 0) {
        log.Error(kOp, "the management server did not give the monitored policies of client %llu",
                  static_cast<unsigned long long>(clientId));
        return false;
    }
    LogMonitoring::LMGetMonitoredPoliciesResp resp;
    // An answer with no error code fails just as a nonzero one does.
    if (resp.unserialize(text) != 0 || !resp.has_errorCode() || resp.errorCode() != 0) {
        log.Error(kOp, "unexpected answer for the monitored policies: [%s]", text.c_str());
        return false;
    }
    // Appends, so the caller passes an empty vector.
    for (size_t i = 0; i < resp.policies_size(); ++i) out.push_back(resp.policies(i));
    return true;
}

void monitorPass() {
    std::lock_guard<std::mutex> lock(gPassMu);
    // Checked after taking the lock, so a pass that was waiting on the lock when stop came also
    // returns.
    if (gStop.load()) return;
    uint64_t clientId = 0;
    std::string clientName;
    if (!thisClient(clientId, clientName)) return;
    std::vector<LogMonitoring::LMMonitoredPolicy> policies;
    if (!monitoredPolicies(clientId, policies)) return;
    // Created only once a client and its policies are known. The settings are read this once, so
    // later changes to Host values are not seen while the monitor lives.
    if (!gMonitor) {
        LogMonitoring::LMFileMonitor::Settings settings;
        settings.flushSeconds = hostSeconds("nMultilineFlushSeconds", kDefaultFlushSeconds);
        // The scans' list files are named after the instance and this number: two hosts of
        // instances of the same name on one machine must not share them.
        settings.scanInstance = static_cast<int>(::getpid());
        gMonitor = std::make_unique<LogMonitoring::LMFileMonitor>(LMDBInterface(), settings);
    }
    gMonitor->pass(clientId, clientName, policies, gStop);
}

} // namespace

extern "C" void LMMonitorContentPass() {
    // Nothing may cross the C boundary. The lock_guard releases gPassMu while the exception
    // unwinds.
    try {
        monitorPass();
    } catch (const std::exception& e) {
        EvLMDebug().Error(kOp, "monitoring pass ended by an exception: %s", e.what());
    } catch (...) {
        EvLMDebug().Error(kOp, "monitoring pass ended by an unknown exception");
    }
}

// An atomic store without the mutex, so it takes effect while a pass holds gPassMu.
extern "C" void LMMonitorStop() { gStop = true; }
