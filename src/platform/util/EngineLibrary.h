#pragma once
#include <string>

// Where the programs that load the engine (lm-host, lmctl) find it: liblogmonitoring.so in ../lib
// beside the running program (bin/ and lib/ side by side, as in the build tree and an install),
// else the plain name, for the loader's search path.
std::string engineLibraryPath();
