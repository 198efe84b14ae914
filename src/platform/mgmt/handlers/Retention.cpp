// Retention: how long each policy's documents stay, which partitioned cores each index engine was
// last seen holding, the time ranges users asked to keep searchable and where a policy's dump
// store lies. The engine's space check and its removal of a policy's data read them from here.
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/MaintenanceMessages.h"
#include "platform/messages/catalogue/NodeMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/handlers/CloudNodes.h"
#include "platform/mgmt/handlers/CoreStatus.h"

namespace LMMgmt {
namespace {

// policy_cores keeps no foreign key on policy_id: an engine may still hold the cores of a policy
// that was deleted, and they must stay findable so that they can be unloaded.
const KQMgmtSchemaPart kRetentionV1("retention", 1, R"SQL(
CREATE TABLE policy_retention(
    policy_id INTEGER PRIMARY KEY REFERENCES policies(id) ON DELETE CASCADE,
    days INTEGER NOT NULL DEFAULT 0,
    mode INTEGER NOT NULL DEFAULT 0);
CREATE TABLE policy_cores(
    client_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
    core_name TEXT NOT NULL,
    policy_id INTEGER NOT NULL,
    first_seen TEXT,
    last_seen TEXT,
    PRIMARY KEY(client_id, core_name));
CREATE INDEX policy_cores_by_policy ON policy_cores(policy_id);
CREATE TABLE policy_reindex_requests(
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    start_time INTEGER NOT NULL,
    end_time INTEGER NOT NULL);
CREATE INDEX policy_reindex_requests_by_policy ON policy_reindex_requests(policy_id);
CREATE TABLE policy_dump_locations(
    policy_id INTEGER PRIMARY KEY REFERENCES policies(id) ON DELETE CASCADE,
    location TEXT NOT NULL);
)SQL");

constexpr const char* kPoliciesOp = "LMGetListOfPolicyAssociatedToCloudClientReq";
constexpr const char* kCoreInfoOp = "LMupdateCoreInfo";
constexpr const char* kCoreListOp = "GetCloudAndMonitoringPolicyListReq";

// kNow is spliced into SQL text so that both time columns of policy_cores get the same UTC format
// as the other tables' timestamps.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// This helper does not roll back. inTransaction does that for the writes in this file.
int dbError(KQManagementDB& db, const std::string& what, std::string& error) {
    error = "cannot " + what + ": " + db.lastError();
    return kDatabaseError;
}

// A policy whose cloud has the client as a node, with its retention when one is set.
struct ClientPolicy {
    int64_t id = 0;
    bool hasRetention = false;
    int64_t days = 0, mode = 0;
};

// Lists, once each and by ascending id, every policy whose cloud id property names a cloud in
// which the client is a node. The LEFT JOIN keeps policies without a retention row.
int loadClientPolicies(KQManagementDB& db, int64_t clientId, std::vector<ClientPolicy>& out, std::string& error) {
    // The cloud id property is text; compared with the integer column it is taken as a number
    // only when it is one.
    KQSqlStatement q(db.handle(), "SELECT DISTINCT pp.policy_id, r.days, r.mode FROM policy_properties pp "
                                  "JOIN cloud_nodes n ON n.cloud_id = pp.value AND n.client_id = ? "
                                  "LEFT JOIN policy_retention r ON r.policy_id = pp.policy_id "
                                  "WHERE pp.name = ? ORDER BY pp.policy_id");
    // The cloud id property's name is bound as the property to match.
    q.bind(1, clientId).bind(2, kCloudIdProperty);
    // out is cleared first, so a failed read leaves only the rows read before the error.
    out.clear();
    while (q.step()) {
        ClientPolicy p;
        p.id = q.getInt(0);
        // A NULL in column 1 means there is no retention row. days and mode are read regardless,
        // but describePolicy only sends them when hasRetention is set.
        p.hasRetention = !q.isNull(1);
        p.days = q.getInt(1);
        p.mode = q.getInt(2);
        out.push_back(p);
    }
    return q.failed() ? dbError(db, "read the policies of client " + std::to_string(clientId), error) : kOk;
}

// Appends the policy's re-index requests in start, end, rowid order. A policy without requests
// adds nothing, and the list is not marked present here.
int addIntervals(KQManagementDB& db, int64_t policyId, LogMonitoring::LMPolicyAndRetention& out, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT start_time, end_time FROM policy_reindex_requests WHERE policy_id = ? "
                                  "ORDER BY start_time, end_time, rowid");
    q.bind(1, policyId);
    while (q.step()) {
        auto& i = out.add_reIndexIntervals();
        i.set_startTime(q.getInt(0));
        i.set_endTime(q.getInt(1));
    }
    return q.failed() ? dbError(db, "read the re-index requests of policy " + std::to_string(policyId), error) : kOk;
}

// The retention fields are set only when a retention row existed, so a receiver can tell no
// retention from 0 days.
int describePolicy(KQManagementDB& db, const ClientPolicy& p, LogMonitoring::LMPolicyAndRetention& out,
                   std::string& error) {
    out.set_monitoringPolicyId(p.id);
    if (p.hasRetention) {
        out.set_retentionDays(p.days);
        out.set_retentionMode(p.mode);
    }
    return addIntervals(db, p.id, out, error);
}

// The client's index engine as a node row gives it; the first by cloud id when it serves several.
int loadEngine(KQManagementDB& db, int64_t clientId, bool& found, LogMonitoring::cloudClientInfo& out,
               std::string& error) {
    // With ORDER BY cloud_id and LIMIT 1, the row of the lowest cloud id wins. When the client is
    // in no cloud, found is false and the result is still kOk.
    KQSqlStatement q(db.handle(), "SELECT host_name, base_port FROM cloud_nodes WHERE client_id = ? "
                                  "ORDER BY cloud_id LIMIT 1");
    q.bind(1, clientId);
    found = q.step();
    if (q.failed()) return dbError(db, "read the cloud nodes of client " + std::to_string(clientId), error);
    if (found) {
        out.set_clientId(clientId);
        out.set_hostName(q.getText(0));
        // The base port is read and sent as text.
        out.set_basePort(q.getText(1));
    }
    return kOk;
}

int coresOf(KQManagementDB& db, int64_t clientId, int64_t policyId, std::vector<std::string>& cores,
            std::string& error) {
    // cores is cleared first, so one vector can be reused across policies.
    KQSqlStatement q(db.handle(), "SELECT core_name FROM policy_cores WHERE client_id = ? AND policy_id = ? "
                                  "ORDER BY core_name");
    q.bind(1, clientId).bind(2, policyId);
    cores.clear();
    while (q.step()) cores.push_back(q.getText(0));
    return q.failed() ? dbError(db, "read the cores of policy " + std::to_string(policyId), error) : kOk;
}

// LMGetListOfPolicyAssociatedToCloudClientReq: the policies an index engine client serves, with
// their retention, and the engine itself. No cores: the engine's status report brings fresh ones.
int policiesOfClient(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::LMGetListOfPolicyAssociatedToCloudClientReq>();
    if (!req.has_clientId()) {
        error = "the request names no client";
        return kBadRequest;
    }
    LogMonitoring::LMGetListOfPolicyAssociatedToCloudClientResp resp;
    bool node = false;
    // The engine is looked up first, so a client that is no node of any cloud is answered with
    // kNotFound before any policy is read.
    if (int r = loadEngine(db, req.clientId(), node, resp.mutable_indexEngine(), error); r != kOk) return r;
    if (!node) {
        error = "client " + std::to_string(req.clientId()) + " is no index engine node of any cloud";
        return kNotFound;
    }
    std::vector<ClientPolicy> policies;
    if (int r = loadClientPolicies(db, req.clientId(), policies, error); r != kOk) return r;
    // The list is marked present even when the client serves no policy.
    resp.set_policies_empty();
    for (const ClientPolicy& p : policies)
        if (int r = describePolicy(db, p, resp.add_policies(), error); r != kOk) return r;
    EvLMDebug().DebugLvl(kPoliciesOp, 10, "client %lld serves %zu policies", static_cast<long long>(req.clientId()),
                         policies.size());
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

int checkClient(KQManagementDB& db, int64_t clientId, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT 1 FROM clients WHERE id = ?");
    q.bind(1, clientId);
    // A false step() may mean no row or a read error, and failed() separates them.
    if (q.step()) return kOk;
    if (q.failed()) return dbError(db, "read clients", error);
    error = "client " + std::to_string(clientId) + " does not exist";
    return kNotFound;
}

// Makes the client's rows of policy_cores those of `seen` (core name -> policy id); runs inside
// the caller's transaction.
int syncCores(KQManagementDB& db, int64_t clientId, const std::map<std::string, int64_t>& seen, std::string& error) {
    // Works in two phases: it deletes the client's rows whose core is not in seen, then upserts
    // every core in seen. The names to delete are collected inside the block, so that the select
    // statement is gone before its rows change.
    std::vector<std::string> gone;
    {
        KQSqlStatement q(db.handle(), "SELECT core_name FROM policy_cores WHERE client_id = ?");
        q.bind(1, clientId);
        while (q.step())
            if (!seen.count(q.getText(0))) gone.push_back(q.getText(0));
        if (q.failed()) return dbError(db, "read the cores of client " + std::to_string(clientId), error);
    }
    KQSqlStatement del(db.handle(), "DELETE FROM policy_cores WHERE client_id = ? AND core_name = ?");
    for (const std::string& name : gone) {
        del.reset();
        del.bind(1, clientId).bind(2, name);
        if (!del.run()) return dbError(db, "forget core " + name, error);
    }
    // On conflict only policy_id and last_seen change, so first_seen keeps the time the core was
    // first reported. A core reported again gets a new last_seen and keeps its old first_seen.
    KQSqlStatement put(db.handle(), std::string("INSERT INTO policy_cores(client_id, core_name, policy_id, first_seen, "
                                                "last_seen) VALUES(?, ?, ?, ") + kNow + ", " + kNow + ") "
                                    "ON CONFLICT(client_id, core_name) DO UPDATE SET "
                                    "policy_id = excluded.policy_id, last_seen = excluded.last_seen");
    // An empty seen map deletes all of the client's cores and inserts none.
    for (const auto& [name, policyId] : seen) {
        put.reset();
        put.bind(1, clientId).bind(2, name).bind(3, policyId);
        if (!put.run()) return dbError(db, "record core " + name, error);
    }
    return kOk;
}

// Runs `write` in one transaction.
template <class Write> int inTransaction(KQManagementDB& db, const char* what, std::string& error, Write write) {
    // write's code decides the outcome: anything but kOk is rolled back and returned. A failed
    // commit becomes kDatabaseError and is rolled back too, since dbError does not roll back.
    if (!db.begin()) return dbError(db, std::string("start a transaction to ") + what, error);
    int r = write();
    if (r != kOk) {
        db.rollback();
        return r;
    }
    if (!db.commit()) {
        int failed = dbError(db, std::string("commit ") + what, error);
        db.rollback();
        return failed;
    }
    return kOk;
}

// The client's policies that have cores on its engine, each with those cores.
int policiesWithCores(KQManagementDB& db, int64_t clientId,
                      LogMonitoring::LMGetListOfPolicyAssociatedToCloudClientResp& resp, std::string& error) {
    // Unlike policiesOfClient, a client that is no node still gets an answer here, only without
    // indexEngine.
    bool node = false;
    LogMonitoring::cloudClientInfo engine;
    if (int r = loadEngine(db, clientId, node, engine, error); r != kOk) return r;
    if (node) resp.set_indexEngine(engine);
    std::vector<ClientPolicy> policies;
    if (int r = loadClientPolicies(db, clientId, policies, error); r != kOk) return r;
    resp.set_policies_empty();
    std::vector<std::string> cores;
    for (const ClientPolicy& p : policies) {
        if (int r = coresOf(db, clientId, p.id, cores, error); r != kOk) return r;
        // Policies with no recorded core on this engine are left out of the answer.
        if (cores.empty()) continue;
        auto& out = resp.add_policies();
        // The cores are added first, and describePolicy then fills the id, retention and intervals
        // of the same entry.
        for (const std::string& c : cores) out.add_cores().set_coreName(c);
        if (int r = describePolicy(db, p, out, error); r != kOk) return r;
    }
    return kOk;
}

int reportStatus(KQManagementDB& db, int64_t clientId, const LogMonitoring::LMupdateCoreInfo& req,
                 std::string& answer, std::string& error) {
    if (!req.has_coreStatusXml()) {
        error = "the core status report carries no status";
        return kBadRequest;
    }
    std::vector<std::string> names;
    // The core names come from the status XML, and a parse failure ends the report with
    // readStatusCores' code.
    if (int r = readStatusCores(req.coreStatusXml(), names, error); r != kOk) return r;
    std::map<std::string, int64_t> seen;
    for (const std::string& name : names) {
        int64_t policyId = 0;
        // Only names that partitionedCore accepts are kept, mapped to the policy id it yields.
        // Because syncCores deletes every recorded core missing from seen, a core whose name is
        // not accepted loses its row.
        if (partitionedCore(name, policyId)) seen[name] = policyId;
    }
    // The client is checked outside the transaction, so an unknown client stops the report before
    // anything is written.
    if (int r = checkClient(db, clientId, error); r != kOk) return r;
    if (int r = inTransaction(db, "the core status", error, [&] { return syncCores(db, clientId, seen, error); });
        r != kOk)
        return r;
    EvLMDebug().DebugLvl(kCoreInfoOp, 10, "client %lld holds %zu partitioned cores", static_cast<long long>(clientId),
                         seen.size());
    // The answer is read after the commit, so it shows the cores just stored.
    LogMonitoring::LMGetListOfPolicyAssociatedToCloudClientResp resp;
    if (int r = policiesWithCores(db, clientId, resp, error); r != kOk) return r;
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

int reportUnloaded(KQManagementDB& db, int64_t clientId, const LogMonitoring::LMupdateCoreInfo& req,
                   std::string& answer, std::string& error) {
    // Deletes only the named cores of this client. A name that has no row deletes nothing and is
    // not an error.
    int r = inTransaction(db, "the unloaded cores", error, [&] {
        KQSqlStatement del(db.handle(), "DELETE FROM policy_cores WHERE client_id = ? AND core_name = ?");
        for (size_t i = 0; i < req.cores_size(); ++i) {
            del.reset();
            del.bind(1, clientId).bind(2, req.cores(i).coreName());
            if (!del.run()) return dbError(db, "forget core " + req.cores(i).coreName(), error);
        }
        // The cast gives both returns of the lambda the type int, since dbError returns int, so
        // its return type deduces consistently.
        return static_cast<int>(kOk);
    });
    if (r != kOk) return r;
    LogMonitoring::LMGetListOfPolicyAssociatedToCloudClientResp resp;
    // The answer is a serialized empty response, not an empty string.
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

// LMupdateCoreInfo: operation 1 reports an engine's core status, operation 2 the cores it unloaded.
int updateCoreInfo(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::LMupdateCoreInfo>();
    if (!req.has_client() || !req.client()->has_clientId()) {
        error = "the core report names no client";
        return kBadRequest;
    }
    const int64_t clientId = req.client()->clientId();
    // A missing operation is mapped to 0, which falls to the default branch with its own error
    // text.
    switch (req.has_operation() ? req.operation() : 0) {
    case 1: return reportStatus(db, clientId, req, answer, error);
    case 2: return reportUnloaded(db, clientId, req, answer, error);
    default:
        error = req.has_operation() ? "unknown core report operation " + std::to_string(req.operation())
                                    : "the core report has no operation";
        return kBadRequest;
    }
}

// Who holds a policy's cores: (client id -> policy id -> core names).
using Holdings = std::map<int64_t, std::map<int64_t, std::vector<std::string>>>;

int loadHoldings(KQManagementDB& db, const std::vector<int64_t>& policies, Holdings& held, std::string& error) {
    // Both statements are prepared once and reset for each policy. held is keyed by client id, so
    // a client that holds several policies appears once.
    KQSqlStatement cores(db.handle(), "SELECT client_id, core_name FROM policy_cores WHERE policy_id = ? "
                                      "ORDER BY client_id, core_name");
    // Nodes of the policy's cloud hold its documents even when no core was reported yet.
    KQSqlStatement nodes(db.handle(), "SELECT n.client_id FROM policy_properties pp "
                                      "JOIN cloud_nodes n ON n.cloud_id = pp.value "
                                      "WHERE pp.policy_id = ? AND pp.name = ?");
    for (int64_t policy : policies) {
        cores.reset();
        cores.bind(1, policy);
        while (cores.step()) held[cores.getInt(0)][policy].push_back(cores.getText(1));
        if (cores.failed()) return dbError(db, "read the cores of policy " + std::to_string(policy), error);
        nodes.reset();
        nodes.bind(1, policy).bind(2, kCloudIdProperty);
        while (nodes.step()) held[nodes.getInt(0)];
        if (nodes.failed()) return dbError(db, "read the cloud of policy " + std::to_string(policy), error);
    }
    return kOk;
}

int dumpLocations(KQManagementDB& db, const std::vector<int64_t>& policies, std::map<int64_t, std::string>& out,
                  std::string& error) {
    // A policy without a row stays out of the map. The primary key allows at most one location per
    // policy.
    KQSqlStatement q(db.handle(), "SELECT location FROM policy_dump_locations WHERE policy_id = ?");
    for (int64_t policy : policies) {
        q.reset();
        q.bind(1, policy);
        if (q.step()) out[policy] = q.getText(0);
        if (q.failed()) return dbError(db, "read the dump location of policy " + std::to_string(policy), error);
    }
    return kOk;
}

// The asked policy ids once each, in the order asked.
bool askedPolicies(const LogMonitoring::GetCloudAndMonitoringPolicyListReq& req, std::vector<int64_t>& out) {
    // A request without policy info is the only one refused. An empty id list passes and yields an
    // answer without clients.
    if (!req.has_policyInfo()) return false;
    std::set<int64_t> seen;
    for (uint64_t id : req.policyInfo()->monitoringPolicyIds()) {
        if (id > static_cast<uint64_t>(INT64_MAX)) continue; // no policy has such an id
        // For example, ids 5, 2, 5 give [5, 2].
        if (seen.insert(static_cast<int64_t>(id)).second) out.push_back(static_cast<int64_t>(id));
    }
    return true;
}

// GetCloudAndMonitoringPolicyListReq: every index engine that holds or may hold the policies'
// data, with each policy's cores there and its dump location. A deleted policy is still answered
// from the cores last seen, so that its data can be removed.
int coresOfPolicies(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::GetCloudAndMonitoringPolicyListReq>();
    std::vector<int64_t> policies;
    if (!askedPolicies(req, policies)) {
        error = "the request names no policies";
        return kBadRequest;
    }
    Holdings held;
    std::map<int64_t, std::string> dumps;
    if (int r = loadHoldings(db, policies, held, error); r != kOk) return r;
    if (int r = dumpLocations(db, policies, dumps, error); r != kOk) return r;
    LogMonitoring::GetCloudClientInfoListResp resp;
    resp.set_cloudClients_empty();
    // Clients come in ascending id order from the map. Each lists every asked policy, including
    // those it holds no cores of.
    for (const auto& [clientId, cores] : held) {
        auto& engine = resp.add_cloudClients();
        bool node = false;
        // A client that is no node any more keeps its entry without host and port: its cores
        // are still the policy's.
        if (int r = loadEngine(db, clientId, node, engine, error); r != kOk) return r;
        // The id is set again because loadEngine fills the entry only when the client is still a
        // node.
        engine.set_clientId(clientId);
        auto& list = engine.mutable_policyList();
        list.set_policies_empty();
        for (int64_t policy : policies) {
            auto& p = list.add_policies();
            p.set_monitoringPolicyId(policy);
            auto it = cores.find(policy);
            if (it != cores.end())
                for (const std::string& c : it->second) p.add_cores().set_coreName(c);
            auto dump = dumps.find(policy);
            if (dump != dumps.end()) p.set_dumpLocation(dump->second);
        }
    }
    // The error code is set to 0 only on this success path, just before the answer is serialized.
    resp.set_errorCode(0);
    EvLMDebug().DebugLvl(kCoreListOp, 10, "%zu policies are held by %zu index engines", policies.size(), held.size());
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

const HandlerRegistrar kPoliciesOfClient(kRequest, LogMonitoring::LMGetListOfPolicyAssociatedToCloudClientReq::tagID(),
                                         kPoliciesOp, &policiesOfClient);
const HandlerRegistrar kUpdateCoreInfo(kGetProcedure, LogMonitoring::LMupdateCoreInfo::tagID(), kCoreInfoOp,
                                       &updateCoreInfo);
// The policy list and the core list are both registered as kRequest, while core reports are
// registered as kGetProcedure.
const HandlerRegistrar kCoresOfPolicies(kRequest, LogMonitoring::GetCloudAndMonitoringPolicyListReq::tagID(),
                                        kCoreListOp, &coresOfPolicies);

} // namespace
} // namespace LMMgmt
