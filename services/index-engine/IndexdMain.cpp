// lm-indexd --data DIR [--port N] [--bind ADDR] [limits, see usage()]
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CoreRegistry.h"
#include "IndexServer.h"
#include "SelectHandler.h"
#include "platform/log/EvLMDebug.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lm-indexd --data DIR [--port N] [--bind ADDR] [--header-timeout SEC] [--body-timeout SEC]\n"
                 "                 [--workers N] [--max-connections-per-client N] [--sqlite-memory-mib N]\n"
                 "                 [--shards-allow HOST:PORT[,HOST:PORT...]] [--storage tables|segments]\n");
    return 2;
}

bool readNumber(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && !*end && out >= lo && out <= hi;
}

struct Options {
    std::string data, bind = "127.0.0.1";
    long port = 8983;
    long sqliteMemoryMib = 256;
    lmindexd::CoreStorage storage = lmindexd::CoreStorage::Tables;
    lmindexd::ServerOptions server;
};

// One option and its value; false when either is unknown or out of range.
bool applyOption(const std::string& a, const char* v, Options& o) {
    long n = 0;
    auto& c = o.server.connections;
    if (a == "--data") o.data = v;
    else if (a == "--bind") o.bind = v;
    else if (a == "--port") return readNumber(v, 0, 65535, o.port);
    else if (a == "--shards-allow") return lmindexd::parseShardsAllow(v, o.server.shardsAllow);
    else if (a == "--sqlite-memory-mib") return readNumber(v, 0, 1 << 20, o.sqliteMemoryMib);
    else if (a == "--storage" && (std::strcmp(v, "tables") == 0 || std::strcmp(v, "segments") == 0))
        o.storage = std::strcmp(v, "segments") == 0 ? lmindexd::CoreStorage::Segments : lmindexd::CoreStorage::Tables;
    else if (a == "--header-timeout" && readNumber(v, 1, 3600, n)) c.headerTimeout = std::chrono::seconds(n);
    else if (a == "--body-timeout" && readNumber(v, 1, 86400, n)) {
        c.bodyTimeout = std::chrono::seconds(n);
        c.sendTimeout = std::chrono::seconds(n);
    } else if (a == "--workers" && readNumber(v, 1, 1024, n)) c.workers = static_cast<size_t>(n);
    else if (a == "--max-connections-per-client" && readNumber(v, 1, 65535, n)) c.maxPerClient = static_cast<size_t>(n);
    else return false;
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !applyOption(argv[i], argv[i + 1], o)) return false;
    }
    return !o.data.empty();
}

// Memory that would otherwise grow with the number of cores and threads: SQLite's page caches
// together (a soft limit: SQLite gives cache pages back rather than fail), and glibc's arenas,
// which multiply with the worker threads and keep freed memory of large request bodies.
void boundMemory(long sqliteMemoryMib) {
    if (sqliteMemoryMib > 0) sqlite3_soft_heap_limit64(static_cast<sqlite3_int64>(sqliteMemoryMib) << 20);
    mallopt(M_ARENA_MAX, 2);
}

// Every open core keeps files open (its database, its log, and with segments a reading connection
// of its own), and every connection a socket: the soft limit of open files (often 1,024) is raised
// to the hard one, which a server process is allowed to use.
void raiseOpenFileLimit() {
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseOptions(argc, argv, opt)) return usage();
    const std::string& data = opt.data;
    const std::string& bind = opt.bind;
    const long port = opt.port;
    boundMemory(opt.sqliteMemoryMib);
    raiseOpenFileLimit();

    // Termination signals are taken by one thread only; every thread started later inherits the
    // blocked mask. A peer closing its socket must not kill the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    static const char* kOp = "lm-indexd::main";
    EvLMDebug log;
    lmindexd::CoreRegistry cores(data, opt.storage);
    std::string error;
    if (!cores.loadExisting(error)) {
        log.Error(kOp, "%s", error.c_str());
        std::fprintf(stderr, "lm-indexd: %s\n", error.c_str());
        return 1;
    }
    lmindexd::IndexServer server(cores, bind, opt.server);
    if (!server.bind(static_cast<int>(port), error)) {
        log.Error(kOp, "%s", error.c_str());
        std::fprintf(stderr, "lm-indexd: %s\n", error.c_str());
        return 1;
    }

    std::atomic<bool> done{false};
    std::thread signals([&] {
        const timespec tick{0, 200 * 1000 * 1000};
        while (!done.load()) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                log.DebugLvl(kOp, 0, "stop signal received, finishing requests in flight");
                server.stop();
                return;
            }
        }
    });

    std::printf("listening on http://%s:%d/solr\n", server.bindAddress().c_str(), server.port());
    std::fflush(stdout);
    const bool ok = server.run();
    done = true;
    signals.join();
    cores.closeAll();
    log.DebugLvl(kOp, 0, "stopped");
    return ok ? 0 : 1;
}
