// lmctl's side of indexing the management server's own records: policies over a data set
// (events, audit trail, alerts), runs that index a data set chunk by chunk, and the audit trail
// of lmctl's own administrative actions.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "LMCtl.h"
#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/messages/catalogue/TemplateMessages.h"
#include "platform/mgmt/KQAuditTrail.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

// Type number shared by every policy and template over a data set; --type may only repeat it.
constexpr int64_t kDataSetType = 5;
// The engine indexes a data set this many ids per run; a run starts at the last id indexed.
constexpr int64_t kChunkIds = 1000;
// Policy state that marks a run as in progress; 0 is written back when the engine refuses a run.
constexpr int64_t kPolicyBusy = 2;
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// Enough for any table: a run that makes no progress ends the loop long before.
constexpr long long kMaxChunks = 1000000;

// Maps the --data-set word to the data set's name, which is also the name and content of its
// template.
struct DataSetName {
    const char* option;
    const char* name;
};
constexpr DataSetName kDataSets[] = {
    {"events", "LMGetEventViewerDataSetForCI"},
    {"audit", "LMGetGUIAuditDataSetForCI"},
    {"alerts", "LMGetAlertDataSetForCI"},
};

// Any other word, the empty one included, gives nullptr.
const char* dataSetNamed(const std::string& option) {
    for (const DataSetName& d : kDataSets)
        if (option == d.option) return d.name;
    return nullptr;
}

// The template of a data set: type 5, its content the data set's name. Made once, shared by every
// policy over that data set.
int dataSetTemplate(KQManagementDB& db, const std::string& name, std::string& error) {
    // Found by name: an existing template is reused as is. failed() tells a read error apart from
    // "no such template".
    KQSqlStatement q(db.handle(), "SELECT 1 FROM templates WHERE name = ?");
    q.bind(1, name);
    if (q.step()) return 0;
    if (q.failed()) {
        error = "cannot read the templates: " + db.lastError();
        return 1;
    }
    LogMonitoring::TemplateXML t;
    t.set_content(name);
    std::string xml;
    if (t.serialize(xml) != 0) {
        error = "cannot write the template of data set " + name;
        return 1;
    }
    int64_t id = 0;
    // The new template id is not needed: policies refer to the template by name.
    return KQMgmtAdmin(db).addTemplate(name, kDataSetType, xml, 0, id, error) == 0 ? 0 : 1;
}

// Mirrors one policy row; a null state or last id reads as 0 through COALESCE.
struct PolicyProgress {
    int64_t state = 0;
    int64_t lastIndexedId = 0;
    int64_t indexedBytes = 0;
};

// False when the row cannot be read, including when the policy is gone.
bool readProgress(KQManagementDB& db, int64_t policyId, PolicyProgress& p) {
    KQSqlStatement q(db.handle(), "SELECT COALESCE(state, 0), COALESCE(last_indexed_id, 0), indexed_bytes_total "
                                  "FROM policies WHERE id = ?");
    q.bind(1, policyId);
    if (!q.step()) return false;
    p.state = q.getInt(0);
    p.lastIndexedId = q.getInt(1);
    p.indexedBytes = q.getInt(2);
    return true;
}

bool setState(KQManagementDB& db, int64_t policyId, int64_t state) {
    KQSqlStatement q(db.handle(), "UPDATE policies SET state = ? WHERE id = ?");
    q.bind(1, state).bind(2, policyId);
    return q.run();
}

// Names the effective user for the audit trail, or gives "uid N" when the passwd entry has no
// name.
std::string osUserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return "uid " + std::to_string(::geteuid());
}

} // namespace

// Checks run in order: data set word, type, no --template or --path, then the instance and --id.
// The data set's template is made before the policy that names it. When --id is not given, 0 is
// passed and addPolicy reports the id it used.
int LMCtl::policyAddDataSet(const Options& o) {
    const char* name = dataSetNamed(o.get("data-set"));
    if (!name) return fail("bad --data-set: events, audit or alerts");
    if (!o.get("type").empty() && o.get("type") != "5") return fail("a policy over a data set is of type 5");
    if (!o.all("template").empty() || !o.all("path").empty())
        return fail("a policy over a data set takes neither --template nor --path");
    if (int r = openInstance()) return r;
    long long id = 0;
    if (!o.get("id").empty() && (!toNumber(o.get("id"), id) || id <= 0)) return fail("bad --id");
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string error;
    if (dataSetTemplate(db, name, error) != 0) return fail(error);
    KQMgmtAdmin::Policy p;
    p.name = o.words[0];
    p.id = id;
    p.type = kDataSetType;
    p.templates = {name};
    p.cloud = o.get("cloud");
    for (const std::string& prop : o.all("property")) {
        size_t eq = prop.find('=');
        // The text is split at the first '='; the name may not be empty, but the value may.
        // Example: "a=b=c" gives name "a" and value "b=c".
        if (eq == std::string::npos || eq == 0) return fail("--property needs NAME=VALUE, got [" + prop + "]");
        p.properties.emplace_back(prop.substr(0, eq), prop.substr(eq + 1));
    }
    int64_t newId = 0;
    if (KQMgmtAdmin(db).addPolicy(p, newId, error) != 0) return fail(error);
    std::printf("policy %s added with id %lld over data set %s\n", p.name.c_str(), static_cast<long long>(newId), name);
    return 0;
}

// One run: the policy is marked busy, the engine host is asked to index the next chunk, and the
// run is followed until the engine's final report clears the mark. 0, or the exit code after the
// fault was told.
int LMCtl::indexDataSetChunk(KQManagementDB& db, const KQMgmtAdmin::PolicyRef& policy, const std::string& host,
                             int64_t clientId, const std::string& clientName,
                             std::chrono::steady_clock::time_point deadline) {
    // The whole run shares the caller's deadline, so later chunks get only the time the earlier
    // ones left.
    LogMonitoring::MonitoringPolicyProcessingRequest request;
    std::string error;
    if (KQMgmtAdmin(db).buildProcessingRequest(policy.name, {}, clientId, clientName, request, error) != 0)
        return fail(error);
    // The run is restricted to data-set monitoring, type 5.
    request.mutable_policies(0).mutable_monitoringPolicy().set_monitoringTypes({static_cast<int32_t>(kDataSetType)});
    // The mark is set before the request is sent. If it were set after, a fast run could clear it
    // first and the wait below would last until the deadline.
    if (!setState(db, policy.id, kPolicyBusy)) return fail("cannot mark the policy busy: " + db.lastError());
    std::unique_ptr<CNMessageBase> reply;
    std::string refused = exchangeWithHost(host, clientName, request, reply);
    if (refused.empty()) {
        const auto* resp = reply ? reply->as<LogMonitoring::MonitoringPolicyProcessingResponse>() : nullptr;
        // A reply of another type, or one with no error code, counts as a refusal.
        if (!resp || !resp->has_errorCode() || resp->errorCode() != 0) refused = "the engine refused the run";
    }
    if (!refused.empty()) {
        setState(db, policy.id, 0);
        return fail(refused);
    }
    PolicyProgress p;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!readProgress(db, policy.id, p)) return fail("cannot read the progress of policy " + policy.name);
        // Any state other than busy ends the wait, so state 0 and any other value both count as
        // finished.
        if (p.state != kPolicyBusy) return 0;
        std::this_thread::sleep_for(kPollInterval);
    }
    // After a timeout the policy stays marked busy, and a later indexDataSet refuses it.
    return fail("timed out waiting for policy " + policy.name + " to finish a run");
}

// Repeats runs until one makes no progress. The --timeout seconds (default 3600) cover all runs
// together.
int LMCtl::indexDataSet(const Options& o) {
    long long timeout = 0;
    if (!toNumber(o.get("timeout", "3600"), timeout) || timeout <= 0) return fail("bad --timeout");
    if (int r = openInstance()) return r;
    KQPlatformInfo info;
    int64_t clientId = 0;
    std::string clientName;
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0)
        return fail("the registry has no nClientId for this instance");
    info.getString(KQPlatformInfo::kPlatformSection, "sClientName", clientName);
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin::PolicyRef policy;
    std::string error;
    if (KQMgmtAdmin(db).findPolicy(o.words[0], policy, error) != 0) return fail(error);
    std::string host;
    if (KQClient(static_cast<uint64_t>(clientId)).getNetworkHostnameMangled(host) != 0 || host.empty())
        return fail("client " + std::to_string(clientId) + " of this instance is not in the management database");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    PolicyProgress before;
    if (!readProgress(db, policy.id, before)) return fail("cannot read the progress of policy " + policy.name);
    // A policy already marked busy is not started a second time.
    if (before.state == kPolicyBusy) return fail("policy " + policy.name + " is being indexed already");
    const int64_t firstId = before.lastIndexedId;
    long long chunks = 0;
    for (; chunks < kMaxChunks; ++chunks) {
        if (int r = indexDataSetChunk(db, policy, host, clientId, clientName, deadline)) return r;
        PolicyProgress after;
        if (!readProgress(db, policy.id, after)) return fail("cannot read the progress of policy " + policy.name);
        // The printed range is the chunk the engine was asked for. Example: last id 3000 prints
        // "ids after 3000 up to 4000"; the real end is the last indexed id.
        std::printf("chunk %lld: ids after %lld up to %lld, last indexed id %lld, %lld bytes indexed in all\n",
                    chunks + 1, static_cast<long long>(before.lastIndexedId),
                    static_cast<long long>(before.lastIndexedId + kChunkIds),
                    static_cast<long long>(after.lastIndexedId), static_cast<long long>(after.indexedBytes));
        std::fflush(stdout);
        // A run that got no further found nothing new: the data set is indexed to its end.
        if (after.lastIndexedId <= before.lastIndexedId) break;
        before = after;
    }
    // After the break, chunks is the index of the final run, so chunks + 1 counts every run,
    // including the one that found nothing new.
    std::printf("done: policy %s indexed from id %lld to %lld in %lld runs\n", policy.name.c_str(),
                static_cast<long long>(firstId), static_cast<long long>(before.lastIndexedId), chunks + 1);
    return 0;
}

// Commands that only read are no administrative actions; neither is one that failed.
void LMCtl::auditAction(const Command& c, const std::vector<std::string>& args, int exitCode) const {
    // First command words that only read; any "<word> list" is treated the same way below.
    static const char* const kReadOnly[] = {"help", "show", "status", "cores", "dump-store", "search",
                                            "alerts", "events"};
    // Nothing is recorded for a failed command, for one that needs no registry, or when no
    // registry is set.
    if (exitCode != 0 || !c.needsRegistry || registry_.empty()) return;
    for (const char* word : kReadOnly)
        if (c.words[0] == word) return;
    if (c.words.size() > 1 && c.words[1] == "list") return;
    KQManagementDB db;
    // A database that cannot be opened skips the entry silently.
    if (db.open() != 0) return;
    KQAuditTrail::Entry e;
    e.user = osUserName();
    e.userId = static_cast<int64_t>(::geteuid());
    // Example: the words "alert add" become the operation "alert add".
    for (const std::string& w : c.words) e.operation += (e.operation.empty() ? "" : " ") + w;
    e.details = "lmctl";
    // Example: "--registry /r --policy p" adds only " --policy p" to "lmctl"; the "--registry=/r"
    // form is dropped as well.
    for (size_t i = 0; i < args.size(); ++i) {
        // The registry is where lmctl ran, not what it did.
        if (args[i] == "--registry") {
            ++i;
            continue;
        }
        if (args[i].rfind("--registry=", 0) == 0) continue;
        e.details += " " + args[i];
    }
    std::string error;
    // A failed write is only reported; the command's exit code stays as it was.
    if (KQAuditTrail::record(db, e, error) != 0) std::fprintf(stderr, "lmctl: %s\n", error.c_str());
}
