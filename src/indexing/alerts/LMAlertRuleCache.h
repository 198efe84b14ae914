#pragma once
// The alert rules and index engines this machine evaluates, cached for the whole process and
// loaded from the management server.
//
// `lmAlertCheck` guards the flags and both lists. It is held while they are read, replaced or
// copied, and during a load (which asks the management server, so that two loads never
// interleave), never during a request to an index engine. The rule sync may run on any thread at
// any time.
#include <cstdint>

#include "LMExport.h"
#include "platform/messages/catalogue/AlertMessages.h"
#include "platform/messages/catalogue/NodeMessages.h"
#include "platform/threads/KqCriticalSection.h"

namespace LogMonitoring {

// The cache must be loaded again before rules are evaluated (true at start, so that the first
// pass only loads).
extern bool syncAlertInfo;
// The cache holds rules.
extern bool searchAlertRulesInitilized;
// False once the registry said that no rules exist; the pass then stops asking until a rule sync.
extern bool alerRulesArePresent;
extern SearchListResp searchListResp;
extern GetCloudClientInfoListResp getCloudClientInfoListResp;
extern KqCriticalSectionH lmAlertCheck;

// Loads the rules and engines for `clientId` when forced or when the cache holds none; 0 on
// success (also when nothing had to be loaded), the management server's code when it refused,
// 1 when its answer does not decode. The caller holds lmAlertCheck.
LM_EXPORT int pupulateCachedObjects(uint64_t clientId, bool force);

} // namespace LogMonitoring
