#pragma once
// The host's entry points for search alerts, exported with plain names: the periodic pass and
// the notice that the rules changed on the management server.
#include "LMExport.h"

// One alert pass for this machine's client against its analytics engine. The host calls it on
// its alert thread, every "nTimer_LogMonitoringAlertRule" minutes.
extern "C" LM_EXPORT void processLogMonitoringAlertRule();
// Marks the cached rules as stale: the next pass loads them again instead of evaluating. Safe on
// any thread.
extern "C" LM_EXPORT void LMAlertRuleSync();
