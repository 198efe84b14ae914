#pragma once
// One alert pass: every cached rule's alerts are asked of the index engine's alert handler, and
// an alert the handler raises is sent with the records it matched as its description.
//
// A pass runs on the host's alert thread; the cache it reads is shared with the rule sync (see
// LMAlertRuleCache.h). Requests to the index engines are made without holding the cache's lock.
#include <cstdint>
#include <ctime>
#include <string>

#include "LMExport.h"

namespace LogMonitoring {

// The critical event raised when an index engine cannot be asked or reports failing shards.
constexpr uint32_t kLMAlertEngineDownEvent = 0x4A0004CB;

// The pass for this machine's client: `core` receives the alert requests ("kqcorelm0"), `baseUrl`
// is "http://host:port/solr" of this machine's analytics engine. 0 when the pass ran, 1 when it
// had nothing to evaluate (no cores, no rules loaded), else the code of a failed rule load.
LM_EXPORT int processLMSearchRule(const std::string& core, const std::string& baseUrl, uint64_t clientId);
// The same at a given time, in seconds since 1970.
LM_EXPORT int processLMSearchRuleAt(const std::string& core, const std::string& baseUrl, uint64_t clientId,
                                    time_t now);

// False when the alert handler's answer reports status 500 (a shard could not be asked).
LM_EXPORT bool isSearchRuleQueryResponseSuccessful(const std::string& response);
// Stores the processed times of an UpdateLastAlertRulesProcessedTime (its XML) on the management
// server; 0 on success.
LM_EXPORT int updateAlertProcessedTime(const std::string& xml);
// True when the registry says that alert rules exist ("nLMSearchAlertRulesAvailable").
LM_EXPORT bool areThereAlertRulesConfigured();

} // namespace LogMonitoring
