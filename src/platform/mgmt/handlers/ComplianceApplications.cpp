// Compliance applications: the policy that indexes an application's archived files, and the
// request that hands the engine that policy with its templates, index engine group and dump store.
#include "platform/mgmt/handlers/ComplianceApplications.h"

#include <cstdlib>

#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/handlers/PolicyProperties.h"
#include "platform/mgmt/handlers/PolicyTemplates.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LMMgmt {
namespace {

// The table is keyed by application, so each application has at most one compliance policy, while
// one policy may serve several applications. Deleting a policy drops its rows through the cascade.
const KQMgmtSchemaPart kComplianceV1("compliance", 1, R"SQL(
CREATE TABLE compliance_applications(
    application_id INTEGER PRIMARY KEY,
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE);
)SQL");

// The application's policy id and name come through a join, and application_id is the key, so at
// most one row comes back. q.failed() tells an empty result apart from a failed read: a failed
// read gives kDatabaseError with the database's message, an empty result gives kNotFound.
int policyOfApplication(KQManagementDB& db, int64_t applicationId, KQMgmtAdmin::PolicyRef& ref, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT p.id, p.name FROM compliance_applications a JOIN policies p "
                                  "ON p.id = a.policy_id WHERE a.application_id = ?");
    q.bind(1, applicationId);
    if (q.step()) {
        ref.id = q.getInt(0);
        ref.name = q.getText(1);
        return kOk;
    }
    if (q.failed()) {
        error = "cannot read compliance applications: " + db.lastError();
        return kDatabaseError;
    }
    error = "application " + std::to_string(applicationId) + " has no compliance policy";
    return kNotFound;
}

// The machine that indexes: this instance's own client.
void setClient(LogMonitoring::MIFIDPolicyPropResp& resp) {
    KQPlatformInfo platform;
    int64_t clientId = 0;
    platform.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId);
    std::string name;
    KQClient(static_cast<uint64_t>(clientId)).getClientName(name);
    // The client record's name wins; the platform setting sClientName is read only when that
    // lookup gives an empty name.
    if (name.empty()) platform.getString(KQPlatformInfo::kPlatformSection, "sClientName", name);
    resp.mutable_client().set_clientId(clientId);
    resp.mutable_client().set_clientName(name);
}

// GetMIFIDPolicyProp: the compliance policy of an application.
int mifidPolicyProp(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::GetMIFIDPolicyProp>();
    // Negative ids are refused here just as setComplianceApplication refuses them, so an id that
    // could never be stored is a bad request rather than kNotFound.
    if (!req.has_applicationId() || req.applicationId() < 0) {
        error = "the request names no application";
        return kBadRequest;
    }
    KQMgmtAdmin::PolicyRef ref;
    if (int r = policyOfApplication(db, req.applicationId(), ref, error); r != kOk) return r;
    LogMonitoring::MonitoringPolicyProps props;
    if (int r = KQMgmtAdmin(db).buildPolicyProps(ref, 0, props, error); r != kOk) return r;
    LogMonitoring::MIFIDPolicyPropResp resp;
    LogMonitoring::MonitoringPolicy& mp = resp.mutable_monitoringPolicy();
    // This assignment replaces mp whole, so it must come before readPolicyTemplates fills in the
    // templates; in the other order the templates would be overwritten.
    mp = *props.monitoringPolicy();
    if (int r = readPolicyTemplates(db, ref.id, mp, error); r != kOk) return r;
    // The archive's subclient is the application itself; its records carry it as subclientId_in.
    mp.set_subClientId(req.applicationId());
    if (!mp.has_reIndexIntervals()) mp.set_reIndexIntervals_empty(); // present even when there are none
    std::string days;
    // The ageing setting is optional: a missing property or a failed read leaves dataAgeing unset.
    // strtoll turns text that is not a number into 0, so "30" gives 30 but "abc" gives 0.
    if (readPolicyProperty(db, static_cast<uint64_t>(ref.id), "age ci data after days", days, error) == kOk) {
        mp.mutable_dataAgeing().set_ageDataAfterDays(std::strtoll(days.c_str(), nullptr, 10));
    }
    // readPolicyProperty may have written a message for a missing property; clearing it keeps a
    // successful answer free of a stale error.
    error.clear();
    resp.set_cloudId(props.indexDestination()->cloudId());
    setClient(resp);
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

const HandlerRegistrar kMifidPolicyProp(kRequest, LogMonitoring::GetMIFIDPolicyProp::tagID(), "GetMIFIDPolicyProp",
                                        &mifidPolicyProp);

} // namespace

int setComplianceApplication(KQManagementDB& db, const std::string& policy, int64_t applicationId,
                             std::string& error) {
    if (applicationId < 0) {
        error = "an application id is 0 or more";
        return kBadRequest;
    }
    KQMgmtAdmin::PolicyRef ref;
    if (int r = KQMgmtAdmin(db).findPolicy(policy, ref, error); r != kOk) return r;
    // This is an upsert: a second call for the same application replaces its policy instead of
    // failing on the primary key, so the call can be repeated.
    KQSqlStatement q(db.handle(), "INSERT INTO compliance_applications(application_id, policy_id) VALUES(?, ?) "
                                  "ON CONFLICT(application_id) DO UPDATE SET policy_id = excluded.policy_id");
    q.bind(1, applicationId).bind(2, ref.id);
    if (q.run()) return kOk;
    error = "cannot set the compliance policy of application " + std::to_string(applicationId) + ": " + db.lastError();
    return kDatabaseError;
}

} // namespace LMMgmt
