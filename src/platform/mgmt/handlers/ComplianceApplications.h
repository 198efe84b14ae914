#pragma once
#include <cstdint>
#include <string>

class KQManagementDB;

// Which monitoring policy indexes the archived files of an application as compliance records
// (table compliance_applications). The engine asks with GetMIFIDPolicyProp.
namespace LMMgmt {

// Makes `policy` (a name or, when no policy has that name, an id) the compliance policy of
// application `applicationId` (0 or more), replacing any earlier one.
int setComplianceApplication(KQManagementDB& db, const std::string& policy, int64_t applicationId,
                             std::string& error);

} // namespace LMMgmt
