#pragma once
// The list of global monitoring policies a user of a global monitoring web service may use
// (GetGlobalMonitoringPolicyListReq).
#include "dispatch/LMUtilEntryCall.h"
#include "platform/messages/catalogue/Catalogue.h"

namespace LogMonitoring {

// Logs in to the web service of the request with its credentials, asks who the user is and
// fetches the policy list, all through one gateway. Every failure is told in the reply's error
// (a GenericEntityResponse with code 1 and the reason); the user id is 0 when the service was not
// asked. The password is read from its protected form only to be Base64-encoded into the login.
// Runs on the caller's thread; holds no state between calls.
GetMonitoringPolicyResponse fetchGlobalPolicyList(const EvLMDebug& log, const GetGlobalMonitoringPolicyListReq& req);

namespace Dispatch {
// The dispatcher's handler: answers on the call's connection. The dispatcher then ends the call.
void handleGlobalPolicyList(Call& call, const CNMessageBase& msg);
}

} // namespace LogMonitoring
