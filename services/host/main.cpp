// lm-host --registry FILE
// The agent process of one instance: serves remote-module sessions until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "LMHost.h"
#include "platform/mgmt/KQUploadRecovery.h"
#include "platform/network/CKqNetwork.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

volatile std::atomic<bool> gStop{false};

void onStopSignal(int) { gStop = true; }

// Upload runs this client's host accepted before and never finished: ended failed before the
// first session is served. Runs lmctl enters from now on are not this host's to judge.
void endInterruptedUploads(int64_t startedMs) {
    int64_t clientId = 0;
    if (!KQPlatformInfo().getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0) return;
    KQUploadRecovery::Outcome outcome;
    std::string error;
    if (KQUploadRecovery::endInterruptedRuns(clientId, startedMs, outcome, error) != 0) {
        std::fprintf(stderr, "lm-host: cannot look for interrupted uploads: %s\n", error.c_str());
        return;
    }
    if (outcome.runsEnded > 0)
        std::fprintf(stderr, "lm-host: %zu uploaded files of an earlier run ended failed: the engine host stopped "
                             "during the run\n", outcome.runsEnded);
}

int usage() {
    std::fprintf(stderr, "usage: lm-host --registry FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t startedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    std::string registry;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--registry" && i + 1 < argc) registry = argv[++i];
        else return usage();
    }
    if (registry.empty()) return usage();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(registry, ec)) {
        std::fprintf(stderr, "lm-host: registry file %s not found\n", registry.c_str());
        return 1;
    }
    KQPlatformInfo::useRegistryFile(registry);

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto* host = new LMHost();
    std::string why;
    if (host->open(why) != 0) {
        std::fprintf(stderr, "lm-host: %s\n", why.c_str());
        delete host;
        return 1;
    }
    // Only now: a second host of this instance does not get the port and so never gets here.
    endInterruptedUploads(startedMs);
    std::printf("listening on %s\n", CKqNetwork::MangleHostName(host->address(), host->port()).c_str());
    std::fflush(stdout);
    int stuck = host->run(gStop);
    std::fflush(nullptr);
    if (stuck > 0) _exit(0); // threads of modules that would not end still use the host
    delete host;
    return 0;
}
