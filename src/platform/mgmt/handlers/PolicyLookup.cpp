// Lookups of policies by name and of a policy's templates.
#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/handlers/PolicyProperties.h"
#include "platform/mgmt/handlers/PolicyTemplates.h"

namespace LMMgmt {
namespace {

// getPolicyIdFromName: answers the same message with the policy id in field 1.
int policyIdFromName(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::getPolicyIdFromName>();
    // An empty name is refused with kBadRequest before any database access.
    if (req.policyName().empty()) {
        error = "the request names no policy";
        return kBadRequest;
    }
    KQSqlStatement q(db.handle(), "SELECT id FROM policies WHERE name = ?");
    q.bind(1, req.policyName());
    // A false step() covers both no matching row and a read error, and failed() tells them apart.
    // A missing name is answered with kNotFound and the name in the text, while a database fault
    // gives kDatabaseError with the driver's message.
    if (!q.step()) {
        error = q.failed() ? "cannot read policies: " + db.lastError()
                           : "no monitoring policy named [" + req.policyName() + "]";
        return q.failed() ? kDatabaseError : kNotFound;
    }
    LogMonitoring::getPolicyIdFromName resp;
    // The answer echoes the asked name beside the id read from column 0.
    resp.set_policyName(req.policyName());
    resp.set_monitoringPolicyId(q.getInt(0));
    // serialize writes into answer, and any nonzero result becomes kSerializeFailed.
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

// GetListOfTemplatesReq: the policy's templates, primary first.
int listOfTemplates(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::GetListOfTemplatesReq>();
    // Only the presence of the id is tested, not its value, so an id of 0 is passed on to
    // checkPolicy.
    if (!req.has_monitoringPolicyId()) {
        error = "the request names no policy";
        return kBadRequest;
    }
    // The policy must exist before its templates are read. Otherwise an unknown id would come back
    // as an empty template list instead of checkPolicy's code and error text.
    if (int r = checkPolicy(db, static_cast<uint64_t>(req.monitoringPolicyId()), error); r != kOk) return r;
    LogMonitoring::GetListOfTemplatesResp resp;
    // readPolicyTemplates clears the list first and fills it in pt.position order, so the entries
    // follow the positions stored for this policy.
    if (int r = readPolicyTemplates(db, req.monitoringPolicyId(), resp, error); r != kOk) return r;
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

// Each registrar ties a message tag and its name to a handler function, and both lookups here are
// registered as kRequest.
const HandlerRegistrar kIdFromName(kRequest, LogMonitoring::getPolicyIdFromName::tagID(), "getPolicyIdFromName",
                                   &policyIdFromName);
const HandlerRegistrar kTemplates(kRequest, LogMonitoring::GetListOfTemplatesReq::tagID(), "GetListOfTemplatesReq",
                                  &listOfTemplates);

} // namespace
} // namespace LMMgmt
