// Re-indexing from the dump store: documents per second from dumped buckets into a real lm-indexd.
// The store is built first with the dispatcher's own dump function (days of buckets of builder-shaped
// documents, a quarter of the buckets compressed as senders behind a proxy send them), then one
// timed reIndexDumpedData posts all of it into the day cores.
//
//   bench_reindex [--docs=N] [--bucket=N] [--days=N] [--split-mb=N (Kqd/LMMaxFileSizeToSplitInMb)]
//                 [benchmark options]
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "indexing/CNZLib.h"
#include "indexing/dumpstore/LMDumpStore.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace LogMonitoring;

namespace {

// Defaults for the command line; `main` replaces them, keeping docs, bucket and days at least 1.
size_t gDocs = 200000, gBucket = 1000, gDays = 10, gSplitMb = 15;
int gPort = 0;
std::unique_ptr<lmtest::TempDir> gDir;
std::unique_ptr<lmtest::ChildProcess> gServer;
constexpr time_t kFirstDay = 1614902400; // 2021-03-05 UTC
constexpr uint64_t kPolicy = 41;

// The event time is `day` plus n mod 86400 seconds, so it never leaves that day. For example, n =
// 90000 gives day + 3600, which is 01:00:00Z. The contentid suffix, path and query value all
// derive from n; n = 3 gives q = 3·7919 mod 100000 = 23757.
std::string document(size_t n, time_t day) {
    const std::string id = std::to_string(n);
    const time_t at = day + static_cast<time_t>(n % 86400);
    struct tm parts {};
    gmtime_r(&at, &parts);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return "<doc><field name=\"contentid\">KQLM_C2_MP41_F7_L" + id + "</field><field name=\"MonitoringPolicyId\">41"
           "</field><field name=\"eventTime\">" + when + "</field><field name=\"LogLine\">10.0.0." +
           std::to_string(n % 250) + " - - GET /shop/item/" + id + "?q=" + std::to_string(n * 7919 % 100000) +
           " HTTP/1.1 200 " + std::to_string(512 + n % 4096) + "</field><field name=\"status_if\">200</field>"
           "<field name=\"path_sf\">/shop/item/" + id + "</field></doc>";
}

bool buildStore() {
    const std::string root = gDir->file("dump");
    // Documents per day, rounded up. 200000 documents over 10 days gives 20000 per day; 7
    // documents over 3 days gives 3, 3 and 1.
    const size_t perDay = (gDocs + gDays - 1) / gDays;
    size_t n = 0, bucket = 0;
    for (size_t d = 0; d < gDays && n < gDocs; ++d) {
        const time_t day = kFirstDay + static_cast<time_t>(d) * 86400;
        // `bucket` counts across all days and is never reset, so the one-in-four compression
        // follows the overall bucket order.
        for (size_t inDay = 0; inDay < perDay && n < gDocs; ++bucket) {
            std::string docs;
            int64_t count = 0;
            // A bucket closes at `gBucket` documents, at the day's quota, or at the total,
            // whichever comes first. `count` is what it actually holds.
            for (; count < static_cast<int64_t>(gBucket) && inDay < perDay && n < gDocs; ++count, ++inDay, ++n)
                docs += document(n, day);
            // Buckets 3, 7, 11 and so on are zlib-compressed and then base64-encoded; the rest
            // stay plain XML.
            if (bucket % 4 == 3) {
                std::string z;
                if (CNZLib::compress(docs, z) != 0) return false;
                docs = BucketBase64::encode(z);
            }
            // Only a return of 1 counts as success; any other value abandons the store.
            if (dumpLMDataIntoSubclientContent(day, docs, count, kPolicy, 2, dumpFileSizeLimit(), 1, 0, root) != 1)
                return false;
        }
    }
    return true;
}

void BM_ReIndexDumpedData(benchmark::State& state) {
    // `main` registers a single iteration. `parsed` is reset each round and must end equal to
    // `gDocs`, or the run is marked as an error.
    for (auto _ : state) {
        uint64_t parsed = 0;
        const std::string url = "http://127.0.0.1:" + std::to_string(gPort) + "/solr";
        // The range is inclusive and covers every day `buildStore` wrote, from `kFirstDay` up to
        // the start of the last day.
        const time_t last = kFirstDay + static_cast<time_t>(gDays - 1) * 86400;
        const int rc = reIndexDumpedData(0, 2, kPolicy, url, kFirstDay, last, 1, 0, gDir->file("dump"), false, parsed);
        if (rc != 1 || parsed != gDocs) state.SkipWithError("re-indexing did not post every document");
    }
    // `kIsRate` divides `gDocs` by the measured time, which gives documents per second.
    state.counters["docs_per_s"] = benchmark::Counter(static_cast<double>(gDocs), benchmark::Counter::kIsRate);
}

bool start() {
    gDir = std::make_unique<lmtest::TempDir>("bench_reindex");
    // The registry must exist before `useRegistryFile` and before the server starts. `sDumpRoot`
    // names the same directory `buildStore` fills, and the split size comes from --split-mb.
    lmtest::writeFile(gDir->file("registry.ini"), "[Platform]\nsInstanceName = BenchReIndex\nsDumpRoot = " +
                                                      gDir->file("dump") + "\nnLogLevel = 0\n[Kqd]\nLMMaxFileSizeToSplitInMb = " +
                                                      std::to_string(gSplitMb) + "\n");
    KQPlatformInfo::useRegistryFile(gDir->file("registry.ini"));
    gServer = std::make_unique<lmtest::ChildProcess>();
    // Port 0 lets lm-indexd choose a port; the real port is parsed from the digits after the last
    // ':' of its "listening on" line. An empty line after 10 s means no startup.
    if (!gServer->start({LM_INDEXD_BIN, "--data", gDir->file("data"), "--port", "0"})) return false;
    const std::string line = gServer->waitForLine("listening on", 10s);
    if (line.empty()) return false;
    gPort = std::stoi(line.substr(line.rfind(':') + 1));
    // The store is built only once the server is up and its port is known.
    return gPort > 0 && buildStore();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    // Own flags are consumed here and everything else, argv[0] included, is passed on. Otherwise
    // `benchmark::Initialize` would see --docs and the like.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--docs=", 7) == 0) gDocs = std::max<size_t>(1, std::stoul(argv[i] + 7));
        else if (std::strncmp(argv[i], "--bucket=", 9) == 0) gBucket = std::max<size_t>(1, std::stoul(argv[i] + 9));
        else if (std::strncmp(argv[i], "--days=", 7) == 0) gDays = std::max<size_t>(1, std::stoul(argv[i] + 7));
        else if (std::strncmp(argv[i], "--split-mb=", 11) == 0) gSplitMb = std::stoul(argv[i] + 11);
        else rest.push_back(argv[i]);
    }
    // `n` is a mutable count because `Initialize` takes it by pointer and may change it.
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (!start()) {
        std::fprintf(stderr, "cannot start lm-indexd or build the dump store\n");
        return 1;
    }
    // Registered at run time, after the store exists. One iteration because each run posts the
    // whole store; real time because the work happens in another process.
    benchmark::RegisterBenchmark("ReIndexDumpedData", BM_ReIndexDumpedData)
        ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server gets SIGTERM and up to 60 s to exit after the benchmarks finish.
    gServer->signal(SIGTERM);
    gServer->wait(60s);
    return 0;
}
