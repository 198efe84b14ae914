#pragma once
// The host's entry points for following live files, exported with plain names.
#include "LMExport.h"

// One monitoring pass for this machine's client: the policies it monitors come from the
// management server, and each policy's files are registered and read on (LMFileMonitor). The host
// calls it on its monitoring thread every "nMonitorIntervalSeconds" (section "Host"). Passes must
// not overlap; the monitor's state (held descriptors, growth times) lives until the engine is
// unloaded.
extern "C" LM_EXPORT void LMMonitorContentPass();
// Ends a pass in progress at its next record, and makes later passes return at once. Safe on any
// thread; the host calls it before it stops its monitoring thread.
extern "C" LM_EXPORT void LMMonitorStop();
