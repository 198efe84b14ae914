#pragma once
// Where this instance keeps its dump store: "Platform/sDumpRoot", else "dump" in "Platform/sHomeDir".
// Both the engine (which writes and removes dumped buckets only below it) and the management
// server (which hands it out as a policy's dump location when none is stored) ask here.
#include <string>

// Empty when neither key is set.
std::string instanceDumpRoot();

// Whether `path` lies inside the instance's dump root. Both are resolved, so a folder that only
// seems inside through a link is not; a path that steps up with ".." is refused as written.
// `mustExist`: the path is about to be removed and must exist; otherwise only the parts that exist
// are resolved (a dump location is made on first use). `rootItself`: the root counts as inside.
// True with `resolved` set to the resolved path; false with the reason in `why`.
bool insideDumpRoot(const std::string& path, bool mustExist, bool rootItself, std::string& resolved, std::string& why);
