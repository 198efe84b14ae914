#pragma once
// Where this instance keeps its dump store: "Platform/sDumpRoot", else "dump" in "Platform/sHomeDir".
// Both the engine (which writes and removes dumped buckets only below it) and the management
// server (which hands it out as a policy's dump location when none is stored) ask here.
#include <string>

// Empty when neither key is set.
std::string instanceDumpRoot();
