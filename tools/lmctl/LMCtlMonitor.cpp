// lmctl's monitored paths: the content paths an engine host follows for a policy, and how far this
// instance has indexed the files it found under them.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "LMCtl.h"
#include "platform/localdb/LMDBInterface.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMonitoringAdmin.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

// A table printed with its columns aligned; the last column is not padded.
class Table {
public:
    // Rows may have different lengths; a column's width covers only the rows that reach that
    // column.
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string text(const char* indent) const {
        // Each column's width is its longest cell. The vector grows as longer rows are met, so it
        // has an entry for every index that any row uses.
        std::vector<size_t> width;
        for (const auto& row : rows_)
            for (size_t i = 0; i < row.size(); ++i) {
                if (width.size() <= i) width.push_back(0);
                width[i] = std::max(width[i], row[i].size());
            }
        std::string out;
        for (const auto& row : rows_) {
            out += indent;
            for (size_t i = 0; i < row.size(); ++i) {
                out += row[i];
                // Pads to the column width plus two spaces: in a column whose longest cell is 4
                // bytes, a 2-byte cell gets 4 spaces. The last cell gets none, so lines carry no
                // trailing blanks.
                if (i + 1 < row.size()) out += std::string(width[i] - row[i].size() + 2, ' ');
            }
            out += "\n";
        }
        return out;
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// One registered file of a policy: its size now against the offset the index is known to hold.
std::vector<std::string> fileRow(const std::string& policy, const LM_ClientFiles_t2& f, const LMFileOffsets& at,
                                 long long now) {
    // A file that stat cannot reach shows size "gone" and lag "-", but its stored offset is still
    // printed.
    struct stat st {};
    bool exists = ::stat(f.filePath.c_str(), &st) == 0;
    long long size = exists ? static_cast<long long>(st.st_size) : 0;
    // Lag is the bytes not yet known to be indexed, clamped at 0: a 1000-byte file with offset
    // 1200 (now shorter than what was indexed) shows 0, not -200.
    std::string lag = exists ? std::to_string(std::max(0LL, size - at.lastOffset)) : "-";
    // The local database writes 0 until a batch of the file was accepted.
    std::string idle = at.lastProcessedTime > 0 ? std::to_string(std::max(0LL, now - at.lastProcessedTime)) : "-";
    // The cell order matches the header row that status adds before the file rows.
    return {policy, f.filePath, exists ? std::to_string(size) : "gone", std::to_string(at.lastOffset), lag, idle};
}

} // namespace

// Builds one policy's block of text for set-paths and status. Each path is shown through toGlob,
// an empty path or client list prints "(none)", and a client without a name prints as "client".
std::string LMCtl::describeMonitoring(const KQMonitoringAdmin::Monitoring& m) {
    std::string out = "policy " + m.policyName + " (id " + std::to_string(m.policyId) + ")\n  content paths:";
    for (const auto& p : m.paths) out += " " + KQMonitoringAdmin::toGlob(p);
    if (m.paths.empty()) out += " (none)";
    out += std::string("\n  subfolders: ") + (m.includeSubfolders ? "yes" : "no") + "\n  monitored by:";
    for (const auto& c : m.clients)
        out += " " + (c.name.empty() ? std::string("client") : c.name) + " (" + std::to_string(c.id) + ")";
    if (m.clients.empty()) out += " (none)";
    return out + "\n";
}

// Fills setup.paths from every --path and stops at the first glob that parseGlob rejects. With no
// --path it returns 0 and leaves setup untouched, unless the command is set-paths or a path-only
// option was given. words[1] is read, so words needs at least two entries.
int LMCtl::monitoringPaths(const Options& o, const std::vector<std::string>& words, KQMonitoringAdmin::Setup& setup) {
    const std::vector<std::string> globs = o.all("path");
    if (globs.empty()) {
        if (words[1] == "set-paths") return refuse("policy set-paths needs at least one --path", words);
        if (o.has("subfolders") || o.has("monitored-by"))
            return refuse("--subfolders and --monitored-by go with --path", words);
        return 0;
    }
    for (const std::string& g : globs) {
        KQMonitoringAdmin::ContentPath p;
        std::string error;
        if (KQMonitoringAdmin::parseGlob(g, p, error) != 0) return fail(error);
        setup.paths.push_back(std::move(p));
    }
    setup.includeSubfolders = o.has("subfolders");
    return 0;
}

// Chooses the client whose monitoring is added: the --monitored-by value is looked up through
// findClient, else this instance's nClientId is read from the registry. A missing or non-positive
// nClientId is an error.
int LMCtl::monitoringClient(const Options& o, KQManagementDB& db, KQMonitoringAdmin::Setup& setup) {
    if (o.has("monitored-by")) {
        std::string error;
        if (KQMonitoringAdmin(db).findClient(o.get("monitored-by"), setup.addClientId, error) != 0) return fail(error);
        return 0;
    }
    KQPlatformInfo info;
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", setup.addClientId) || setup.addClientId <= 0)
        return fail("the registry has no nClientId for this instance; name a client with --monitored-by");
    return 0;
}

int LMCtl::policySetPaths(const Options& o) {
    KQMonitoringAdmin::Setup setup;
    // The options are checked before the instance and the database are opened, so bad input fails
    // without touching either.
    if (int r = monitoringPaths(o, {"policy", "set-paths"}, setup)) return r;
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    if (int r = monitoringClient(o, db, setup)) return r;
    KQMonitoringAdmin monitoring(db);
    KQMonitoringAdmin::Monitoring m;
    std::string error;
    // configure writes the setup and get reads the policy back, so the printed block is what the
    // database now holds.
    if (monitoring.configure(o.words[0], setup, error) != 0 || monitoring.get(o.words[0], m, error) != 0)
        return fail(error);
    std::printf("%s", describeMonitoring(m).c_str());
    return 0;
}

// Shows one named policy, or every policy listed for this instance's nClientId, and then the files
// the local database registered for them.
int LMCtl::status(const Options& o) {
    if (int r = openInstance()) return r;
    KQPlatformInfo info;
    int64_t clientId = 0;
    std::string localDb;
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0)
        return fail("the registry has no nClientId for this instance");
    // sLocalDB is optional: when the read fails, localDb stays empty and is reported below as not
    // configured.
    info.getString(KQPlatformInfo::kPlatformSection, "sLocalDB", localDb);

    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMonitoringAdmin monitoring(db);
    std::vector<KQMonitoringAdmin::Monitoring> policies;
    std::string error;
    if (!o.words.empty()) {
        policies.emplace_back();
        if (monitoring.get(o.words[0], policies.back(), error) != 0) return fail(error);
    } else if (monitoring.listForClient(clientId, policies, error) != 0) {
        return fail(error);
    }
    // With no policy there are no rows to match, so the local database is not opened.
    if (policies.empty()) {
        std::printf("client %lld monitors no policy with content paths\n", static_cast<long long>(clientId));
        return 0;
    }
    for (const auto& m : policies) std::printf("%s", describeMonitoring(m).c_str());

    // Opening a local database creates it: one that is not there yet has registered nothing.
    std::error_code ec;
    std::vector<LM_ClientFiles_t2> files;
    if (localDb.empty()) {
        std::printf("no local database is configured (Platform/sLocalDB): no files registered\n");
    } else if (!std::filesystem::exists(localDb, ec)) {
        std::printf("local database %s does not exist yet: no files registered\n", localDb.c_str());
    } else {
        LMDBInterface local(localDb);
        if (int r = local.getClientFiles(files)) return fail("cannot read the local database " + localDb + " (" +
                                                              std::to_string(r) + ")");
        Table t;
        t.add({"policy", "file", "size", "offset", "lag", "idle-s"});
        // All rows use one clock reading, so every idle age is measured from the same instant.
        const long long now = static_cast<long long>(std::time(nullptr));
        size_t shown = 0;
        // Checks each registered file against each policy; getFileOffsets returning 1 skips the
        // pairs that do not belong, so a file appears once for each policy it is under.
        for (const auto& m : policies)
            for (const auto& f : files) {
                LMFileOffsets at;
                int r = local.getFileOffsets(static_cast<unsigned>(m.policyId), f.fileId, at);
                if (r == 1) continue; // not a file of this policy
                if (r != 0) return fail("cannot read the offsets in " + localDb + " (" + std::to_string(r) + ")");
                t.add(fileRow(m.policyName, f, at, now));
                ++shown;
            }
        // An empty result prints a sentence instead of a table holding only its header.
        if (shown == 0) std::printf("no files registered for these policies yet\n");
        else std::printf("%s", t.text("").c_str());
    }
    return 0;
}
