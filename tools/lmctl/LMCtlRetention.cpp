// Retention and removal of a policy's data: `policy set-retention`, `policy purge`, `cores` and
// `space-check`. Purges and space checks run the engine's own code on this machine.
#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "LMCtl.h"
#include "LMCtlEngine.h"
#include "LMIndexQuery.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQRetentionAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

// The event time of the oldest or newest document of one core, or "-".
std::string edgeTime(LMIndexQuery& index, const std::string& core, bool newest) {
    // Runs a one-row search sorted on eventTime, ascending for the oldest and descending for the
    // newest, and returns the field's text as the index gives it. A failed search, an empty core
    // or a document without the field all give "-".
    LMIndexQuery::Search s;
    s.rows = 1;
    s.sort = std::string("eventTime ") + (newest ? "desc" : "asc");
    s.fields = "eventTime";
    LMIndexQuery::Result r;
    std::string ignored;
    if (index.searchCores({core}, s, r, ignored) != 0 || r.docs.empty()) return "-";
    for (const auto& [name, value] : r.docs.front().fields)
        if (name == "eventTime") return value;
    return "-";
}

// The policy's partitioned cores on its engine, by name.
std::set<std::string> partitionedCores(LMIndexQuery& index, std::string& error, bool& ok) {
    // Plain cores are left out because they are shared; ok reports whether the status call
    // succeeded.
    std::vector<LMIndexQuery::CoreStatus> cores;
    std::set<std::string> names;
    ok = index.policyCoreStatus(cores, error) == 0;
    for (const auto& c : cores)
        if (!c.plain) names.insert(c.name);
    return names;
}

} // namespace

// DAYS must be 0 to 36500. The printed sentence checks days first, so 0 reads as keeping all data
// whether or not --remove-all was given.
int LMCtl::policySetRetention(const Options& o) {
    if (int r = openInstance()) return r;
    long long days = 0;
    if (!toNumber(o.words[1], days) || days < 0 || days > 36500)
        return refuse("DAYS must be a whole number from 0 to 36500, got [" + o.words[1] + "]", {"policy", "set-retention"});
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQRetentionAdmin admin(db);
    std::string error;
    const bool removeAll = o.has("remove-all");
    if (admin.setRetention(o.words[0], days, removeAll, error) != 0) return fail(error);
    if (days == 0) std::printf("policy %s keeps all of its data\n", o.words[0].c_str());
    else if (removeAll)
        std::printf("policy %s: all of its data is removed at the next space check\n", o.words[0].c_str());
    else
        std::printf("policy %s keeps its data for %lld days\n", o.words[0].c_str(), days);
    return 0;
}

int LMCtl::policyPurge(const Options& o) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin admin(db);
    KQMgmtAdmin::PolicyRef policy;
    KQMgmtAdmin::IndexEngine engine;
    std::string error;
    // The policy and its index engine are resolved before the engine library is loaded, so an
    // unknown policy fails before any engine code runs.
    if (admin.policyIndexEngine(o.words[0], policy, engine, error) != 0) return fail(error);
    LMCtlEngine lib;
    auto purge = reinterpret_cast<void (*)(unsigned long, void*)>(lib.function("LMCleanCIDataForMP", error));
    if (!purge) return fail(error);
    // The purge runs with a null second argument and returns nothing.
    purge(static_cast<unsigned long>(policy.id), nullptr);

    // The engine reports nothing back: what is left is read from the index engine itself.
    LMIndexQuery index(engine.host, engine.port, policy.id);
    long long documents = 0;
    if (index.countDocuments(documents, error) != 0) return fail("cannot check what is left: " + error);
    bool listed = false;
    const std::set<std::string> cores = partitionedCores(index, error, listed);
    if (!listed) return fail("cannot check what is left: " + error);
    // Success needs no documents and no partitioned cores; shared plain cores do not count.
    // Anything left exits with 1 and prints the counts on stderr.
    if (documents != 0 || !cores.empty()) {
        std::fprintf(stderr, "lmctl: policy %s: %lld documents and %zu cores are still in the index engine at %s; see "
                             "the engine's debug log\n",
                     policy.name.c_str(), documents, cores.size(), index.baseUrl().c_str());
        return 1;
    }
    std::printf("policy %s: no document or core of it is left in the index engine at %s\n", policy.name.c_str(),
                index.baseUrl().c_str());
    return 0;
}

int LMCtl::coresShow(const Options& o) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin admin(db);
    std::vector<std::string> policies;
    std::string error;
    // A named policy is listed alone. Otherwise every policy id in the table, in id order, is
    // passed on as text where a named run passes the user's word.
    if (!o.words.empty()) {
        policies.push_back(o.words[0]);
    } else {
        KQSqlStatement q(db.handle(), "SELECT id FROM policies ORDER BY id");
        while (q.step()) policies.push_back(std::to_string(q.getInt(0)));
        if (q.failed()) return fail("cannot list the policies: " + db.lastError());
    }
    std::printf("%-10s %-34s %12s %14s  %-24s %-24s\n", "policy", "core", "documents", "bytes", "oldest", "newest");
    for (const std::string& name : policies) {
        KQMgmtAdmin::PolicyRef policy;
        KQMgmtAdmin::IndexEngine engine;
        if (admin.policyIndexEngine(name, policy, engine, error) != 0) {
            // A named policy's failure ends the command, but in the full listing a policy without
            // an index engine is skipped.
            if (!o.words.empty()) return fail(error);
            continue; // a policy without an index engine has no cores
        }
        LMIndexQuery index(engine.host, engine.port, policy.id);
        std::vector<LMIndexQuery::CoreStatus> cores;
        // One engine's status failure ends the whole listing, including the policies not yet
        // shown.
        if (index.policyCoreStatus(cores, error) != 0) return fail(error);
        for (const auto& c : cores) {
            long long documents = c.numDocs;
            std::string bytes = std::to_string(c.sizeInBytes);
            if (c.plain) {
                // Shared by every policy: the policy's own documents, and no size of its own.
                LMIndexQuery::Search s;
                // rows 0 asks for the count only; a shared core with none of this policy's
                // documents is not listed.
                s.rows = 0;
                LMIndexQuery::Result r;
                if (index.searchCores({c.name}, s, r, error) != 0) return fail(error);
                documents = r.numFound;
                bytes = "shared";
                if (documents == 0) continue;
            }
            // Each printed core costs two more searches, one for each edge time.
            std::printf("%-10s %-34s %12lld %14s  %-24s %-24s\n", policy.name.c_str(), c.name.c_str(), documents,
                        bytes.c_str(), edgeTime(index, c.name, false).c_str(), edgeTime(index, c.name, true).c_str());
        }
    }
    return 0;
}

int LMCtl::spaceCheck(const Options&) {
    if (int r = openInstance()) return r;
    KQPlatformInfo info;
    int64_t clientId = 0;
    // The engine's space check works per client, so this instance's nClientId must be set and
    // positive.
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0)
        return fail("the registry has no nClientId for this instance");
    std::string error;
    LMCtlEngine lib;
    auto check = reinterpret_cast<void (*)(unsigned long)>(lib.function("LMSpaceCheck", error));
    if (!check) return fail(error);
    // The call returns nothing, so the command reports success whenever the function was found.
    check(static_cast<unsigned long>(clientId));
    std::printf("space check of client %" PRId64 " ran; the engine reports no result: its debug log says what it did, and `lmctl cores` shows what is kept\n", clientId);
    return 0;
}
