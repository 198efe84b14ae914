#pragma once
// Runs lmctl as a process of its own on a registry, as a user would.
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace lmtest {

struct CtlResult {
    int exitCode = -1;
    std::string output; // standard output and error
};

inline CtlResult runLmctl(const std::string& registry, const std::vector<std::string>& args,
                          std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::vector<std::string> argv = {LMCTL_BIN, "--registry", registry};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p;
    CtlResult r;
    if (!p.start(argv)) return r;
    int status = p.wait(timeout);
    r.output = p.output();
    r.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace lmtest
