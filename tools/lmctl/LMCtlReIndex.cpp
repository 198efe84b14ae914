// The dump store and re-indexing: `reindex` makes a time range of a policy searchable again from
// the buckets the engine dumped (running the engine's own re-index on this machine), `dump-store`
// shows what the store holds for a policy.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "LMCtl.h"
#include "LMCtlEngine.h"
#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQRetentionAdmin.h"
#include "platform/registry/KQPlatformInfo.h"

namespace fs = std::filesystem;

namespace {

// Seconds in a day; the last second of the --to day is to + kDay - 1.
constexpr long long kDay = 86400;

using ReIndexFn = int (*)(unsigned long, unsigned long, int, const char*, const char*, int, long long, long long,
                          const long long*, int, void (*)(void*, long long, int, int, unsigned long long), void*,
                          unsigned long long*);

// "YYYY-MM-DD" as UTC midnight; false for anything else.
bool parseDate(const std::string& text, long long& out) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    // Requires exactly ten characters and exactly three conversions. A trailing character would
    // fill extra and make four, and a one-digit month or day makes the text too short.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3) return false;
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    // timegm reads the fields as UTC and normalizes out-of-range ones, hence the round trip below.
    const time_t at = timegm(&t);
    struct tm back {};
    gmtime_r(&at, &back);
    // timegm moves 31 February on to March; such a date is refused instead.
    if (y < 1970 || back.tm_year != t.tm_year || back.tm_mon != t.tm_mon || back.tm_mday != d) return false;
    out = static_cast<long long>(at);
    return true;
}

// The UTC calendar day of a time in seconds, as YYYY-MM-DD.
std::string dayText(long long time) {
    const time_t t = static_cast<time_t>(time);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The progress callback handed to the engine. Its context pointer is unused, and the flush makes
// each line appear at once when stdout is a pipe.
void printDay(void*, long long day, int done, int total, unsigned long long documents) {
    std::printf("progress: %s done, %d/%d days, %llu documents posted\n", dayText(day).c_str(), done, total, documents);
    std::fflush(stdout);
}

// What a policy's processing request would carry: where its dump store lies and its core factor.
struct DumpSettings {
    std::string location;
    int factor = 1;
};

// Builds the same processing request an indexing run would build for the policy, and reads the
// dump location and the factor from its first policy entry. A failed build returns its code.
int dumpSettings(KQManagementDB& db, const std::string& policy, DumpSettings& out, std::string& error) {
    LogMonitoring::MonitoringPolicyProcessingRequest request;
    if (int r = KQMgmtAdmin(db).buildProcessingRequest(policy, {}, 0, "", request, error); r != 0) return r;
    const LogMonitoring::MonitoringPolicy& mp = *request.policies(0).monitoringPolicy();
    out.location = mp.dumpLocation();
    // As an indexing run chooses it: the "Factor" property, else months for data sets (type 5).
    const bool dataSet = !mp.monitoringTypes().empty() && mp.monitoringTypes().front() == 5;
    // For example, no Factor property with first monitoring type 5 gives 3; no Factor with any
    // other type, or with no type, gives 1.
    out.factor = mp.has_factor() ? static_cast<int>(mp.factor()) : (dataSet ? 3 : 1);
    return 0;
}

struct DayTotals {
    long long buckets = 0, documents = 0, files = 0, bytes = 0;
    void add(const DayTotals& o) {
        buckets += o.buckets;
        documents += o.documents;
        files += o.files;
        bytes += o.bytes;
    }
};

// Returns 0 when the file cannot be read or does not start with a number.
long long firstNumber(const fs::path& file) {
    std::ifstream in(file);
    long long n = 0;
    if (!(in >> n)) return 0;
    return n;
}

// One bucket directory (<day>/<client>): its dump files and their documents.
void addBucketDirectory(const fs::path& dir, DayTotals& day) {
    // The directory counts as a bucket even when it is empty or unreadable; listing errors end the
    // loop quietly through ec.
    std::error_code ec;
    ++day.buckets;
    for (const auto& f : fs::directory_iterator(dir, ec)) {
        const std::string name = f.path().filename().string();
        if (name == "numberOfDocs.txt") {
            day.documents += firstNumber(f.path());
        } else if (name.size() > 4 && name.rfind("docList", 0) == 0 && name.compare(name.size() - 4, 4, ".xml") == 0) {
            ++day.files;
            const auto size = fs::file_size(f.path(), ec);
            if (!ec) day.bytes += static_cast<long long>(size);
        }
    }
}

// <policy>/<year>/<month>/<week>/<day>/<client>: the days are the directories four levels down.
std::map<long long, DayTotals> scanPolicyStore(const fs::path& policyDir) {
    // A missing or unreadable store gives an empty map: the first iteration error ends the scan
    // with what was gathered so far.
    std::map<long long, DayTotals> days;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(policyDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Depth 0 is a year directory, so depth 4 is a client directory and its parent is the day.
        if (it.depth() != 4 || !it->is_directory()) continue;
        long long day = 0;
        try {
            // The day directory's name is read as a number, the key that dayText later prints as a
            // date; names that do not start with a number are skipped.
            day = std::stoll(it->path().parent_path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        // operator[] creates a day's totals at its first bucket, and the map keeps the days in
        // ascending order for dumpStore.
        addBucketDirectory(it->path(), days[day]);
    }
    return days;
}

} // namespace

// The steps run in this order: validate the dates, resolve the policy's index engine and dump
// settings, record the range in retention, collect the ranges already re-indexed, close the
// database, then run the engine's re-index.
int LMCtl::reIndex(const Options& o) {
    if (int r = openInstance()) return r;
    long long from = 0, to = 0;
    if (!parseDate(o.get("from"), from)) return refuse("--from must be a date YYYY-MM-DD", {"reindex"});
    if (!parseDate(o.get("to"), to)) return refuse("--to must be a date YYYY-MM-DD", {"reindex"});
    // Equal dates are allowed and cover that one day.
    if (to < from) return refuse("--to must not be before --from", {"reindex"});
    KQPlatformInfo info;
    int64_t clientId = 0;
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0)
        return fail("the registry has no nClientId for this instance");

    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin admin(db);
    KQRetentionAdmin retention(db);
    KQMgmtAdmin::PolicyRef policy;
    KQMgmtAdmin::IndexEngine engine;
    std::string error;
    if (admin.policyIndexEngine(o.words[0], policy, engine, error) != 0) return fail(error);
    DumpSettings dump;
    if (dumpSettings(db, o.words[0], dump, error) != 0) return fail(error);
    if (dump.location.empty()) return fail("policy " + policy.name + " has no dump location and the instance no dump root");

    // Asked for once: retention keeps the range's cores from now on.
    const KQRetentionAdmin::Interval asked{from, to + kDay - 1};
    KQRetentionAdmin::Retention kept;
    if (retention.getRetention(o.words[0], kept, error) != 0) return fail(error);
    bool known = false;
    // Only an interval equal at both ends counts as known; an overlapping interval is added as
    // another one.
    for (const auto& i : kept.reIndexIntervals) known = known || i == asked;
    if (!known && retention.addReIndexInterval(o.words[0], asked.start, asked.end, error) != 0) return fail(error);
    std::vector<KQRetentionAdmin::Interval> done;
    if (retention.listReIndexed(o.words[0], done, error) != 0) return fail(error);
    std::vector<long long> pairs;
    // The array is flattened as start, end, start, end; the count passed to the engine is the
    // number of intervals, half the array's length.
    for (const auto& i : done) pairs.insert(pairs.end(), {i.start, i.end});
    // Nothing below uses the database, so it is closed before the engine runs.
    db.close();

    LMCtlEngine lib;
    auto run = reinterpret_cast<ReIndexFn>(lib.function("LMReIndexTimeRange", error));
    if (!run) return fail(error);
    const std::string url = "http://" + engine.host + ":" + std::to_string(engine.port) + "/solr";
    std::printf("re-indexing policy %s from %s to %s (dump store %s, index engine %s)\n", policy.name.c_str(),
                dayText(from).c_str(), dayText(to).c_str(), dump.location.c_str(), url.c_str());
    std::fflush(stdout);
    unsigned long long documents = 0;
    // to is passed as the midnight of the --to day, not as the interval end stored in retention.
    const int result = run(static_cast<unsigned long>(policy.id), static_cast<unsigned long>(clientId), 0,
                           url.c_str(), dump.location.c_str(), dump.factor, from, to, pairs.data(),
                           static_cast<int>(done.size()), &printDay, nullptr, &documents);
    // -1 is a failure and 0 means nothing was re-indexed; any other result is reported as done,
    // with the count the engine wrote to documents.
    if (result == -1)
        return fail("re-indexing of policy " + policy.name + " failed (result -1); the engine's debug log says why");
    if (result == 0) {
        std::printf("done: result 0, nothing was re-indexed (the range was re-indexed before, or the dump store "
                    "holds nothing for it)\n");
        return 0;
    }
    std::printf("done: result %d, %llu documents posted\n", result, documents);
    return 0;
}

// Lists the dump store of one policy: the directory is the dump location joined with the policy's
// id, and scanPolicyStore sums its contents per day.
int LMCtl::dumpStore(const Options& o) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    DumpSettings dump;
    std::string error;
    if (dumpSettings(db, o.words[0], dump, error) != 0) return fail(error);
    KQMgmtAdmin::PolicyRef policy;
    KQMgmtAdmin::IndexEngine engine;
    if (KQMgmtAdmin(db).policyIndexEngine(o.words[0], policy, engine, error) != 0) return fail(error);
    if (dump.location.empty()) return fail("policy " + policy.name + " has no dump location and the instance no dump root");
    const fs::path policyDir = fs::path(dump.location) / std::to_string(policy.id);
    std::printf("policy %s: dump store %s\n", policy.name.c_str(), policyDir.string().c_str());
    // The header, the day rows and the total row share one set of column widths.
    std::printf("%-10s %8s %10s %6s %14s\n", "day", "buckets", "documents", "files", "bytes");
    DayTotals total;
    for (const auto& [day, t] : scanPolicyStore(policyDir)) {
        std::printf("%-10s %8lld %10lld %6lld %14lld\n", dayText(day).c_str(), t.buckets, t.documents, t.files, t.bytes);
        total.add(t);
    }
    // The total row prints even when the store holds nothing, with every count 0.
    std::printf("%-10s %8lld %10lld %6lld %14lld\n", "total", total.buckets, total.documents, total.files, total.bytes);
    return 0;
}
