#pragma once
// Bucket batches of a global monitoring policy, which a proxy client forwards to the global
// monitoring web service instead of an index engine (LMAddDocumentsToGlobalCIReq).
#include "dispatch/LMUtilEntryCall.h"
#include "dispatch/global/LMGlobalLogin.h"
#include "platform/messages/catalogue/Catalogue.h"

namespace LogMonitoring {

// Posts the request's embedded bucket request to the web service's
// "logmonitoring/ProcessMonitoringData" with the policy's token, logging in first when the policy
// has no usable token and once more (then posting again) when the service refuses the token.
// Returns the reply: result positive on success, 0 or -1 on failure, and the service's answer.
// Uses `poster` for posts through the HTTP client and as the holder of the token; runs on the
// caller's thread, and may run on several threads at once for the same `tokens`.
LMAddDocumentsToGlobalCIResp forwardGlobalDocuments(LMCIHelper& poster, const EvLMDebug& log, AuthTokenMap& tokens,
                                                    const LMAddDocumentsToGlobalCIReq& req);

namespace Dispatch {
// The dispatcher's handler: forwards with the call's poster and log and the process's token map,
// and answers on the call's connection.
void handleGlobalDocuments(Call& call, const CNMessageBase& msg);
}

} // namespace LogMonitoring
