// Monitored policies: the content paths an engine host follows per policy, and the request that
// hands a host the policies it monitors.
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MonitoringMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQMonitoringAdmin.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"

namespace LMMgmt {
namespace {

// A policy's content paths keep the order they were given in; the subfolder setting is a row of
// its own so that a policy without one reads as "no subfolders".
const KQMgmtSchemaPart kPolicyMonitoringV1("policy_monitoring", 1, R"SQL(
CREATE TABLE policy_content_paths(
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    path TEXT NOT NULL,
    file_filter TEXT NOT NULL DEFAULT '',
    PRIMARY KEY(policy_id, position));
CREATE TABLE policy_scan_options(
    policy_id INTEGER PRIMARY KEY REFERENCES policies(id) ON DELETE CASCADE,
    include_subfolders INTEGER NOT NULL DEFAULT 0);
CREATE TABLE policy_monitoring_clients(
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    client_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
    PRIMARY KEY(policy_id, client_id));
CREATE INDEX policy_monitoring_clients_by_client ON policy_monitoring_clients(client_id);
)SQL");

// One monitored policy as the host gets it; kBadRequest when the engine could not index for it.
int describe(KQManagementDB& db, const KQMonitoringAdmin::Monitoring& m, LogMonitoring::LMMonitoredPolicy& out,
             std::string& error) {
    KQMgmtAdmin::PolicyRef ref{m.policyId, m.policyName};
    if (int r = KQMgmtAdmin(db).buildPolicyProps(ref, m.policyType, out.mutable_policy(), error); r != kOk) return r;
    for (const auto& p : m.paths) {
        auto& c = out.add_contentPaths();
        c.set_path(p.path);
        c.set_fileFilter(p.fileFilter);
    }
    out.set_includeSubfolders(m.includeSubfolders ? 1 : 0);
    return kOk;
}

// LMGetMonitoredPoliciesReq: every policy the client monitors that has content paths. A policy
// the engine cannot index for is left out with a log line, so that one badly set up policy does
// not stop the host from following the others.
int monitoredPolicies(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::LMGetMonitoredPoliciesReq>();
    if (!req.has_clientId()) {
        error = "the request names no client";
        return kBadRequest;
    }
    std::vector<KQMonitoringAdmin::Monitoring> list;
    if (int r = KQMonitoringAdmin(db).listForClient(req.clientId(), list, error); r != kOk) return r;
    LogMonitoring::LMGetMonitoredPoliciesResp resp;
    resp.set_policies_empty();
    for (const auto& m : list) {
        LogMonitoring::LMMonitoredPolicy one;
        std::string why;
        int r = describe(db, m, one, why);
        if (r == kBadRequest) {
            EvLMDebug().Error("LMGetMonitoredPoliciesReq", "policy %s (id %lld) is left out for client %lld: %s",
                              m.policyName.c_str(), static_cast<long long>(m.policyId),
                              static_cast<long long>(req.clientId()), why.c_str());
            continue;
        }
        if (r != kOk) {
            error = why;
            return r;
        }
        resp.add_policies(one);
    }
    resp.set_errorCode(0);
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

const HandlerRegistrar kMonitoredPolicies(kRequest, LogMonitoring::LMGetMonitoredPoliciesReq::tagID(),
                                          "LMGetMonitoredPoliciesReq", &monitoredPolicies);

} // namespace
} // namespace LMMgmt
