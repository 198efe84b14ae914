#pragma once
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQMonitoringAdmin.h"

class KQManagementDB;

// The commands of lmctl. Each returns the process's exit code: 0 on success, 1 when the command
// failed (with a message on standard error), 2 for a command line it does not understand (with
// the command's usage on standard error).
class LMCtl {
public:
    // argv without the program name.
    int run(const std::vector<std::string>& args);

    // One request to the lm-host at the mangled `host` on a session of its own, and its reply:
    // empty when a reply came (what it says is the caller's to judge), else why none did.
    static std::string exchangeWithHost(const std::string& host, const std::string& clientName,
                                        const CNMessageBase& request, std::unique_ptr<CNMessageBase>& reply);

private:
    // Options of one command, as its table entry allows them: "--name value" pairs (several of a
    // repeatable one), flags with the value "1", and the positional words.
    struct Options {
        std::vector<std::string> words;
        std::multimap<std::string, std::string> values;
        std::string get(const std::string& key, const std::string& fallback = "") const;
        std::vector<std::string> all(const std::string& key) const;
        bool has(const std::string& key) const { return values.count(key) > 0; }
    };

    enum class Takes { Flag, Value, Values }; // Values: a value each time, as often as given
    struct OptionRule {
        const char* name; // without the leading "--"
        Takes takes;
    };
    static constexpr size_t kAnyNumber = static_cast<size_t>(-1);
    // One command of the table that both the parser and the help read.
    struct Command {
        std::vector<std::string> words; // "policy", "add"
        const char* arguments;          // the usage line after the words
        const char* summary;            // one line, for the list of commands
        const char* help;               // a few lines under the usage
        std::vector<OptionRule> options;
        size_t minWords, maxWords; // positional arguments
        const char* needs;         // what is missing when there are fewer than minWords
        bool needsRegistry;
        int (LMCtl::*handler)(const Options&);
    };
    static const std::vector<Command>& commands();

    // A command line taken apart: the command and its options, or why it cannot be run.
    struct Parsed {
        const Command* command = nullptr;
        std::string group; // a first word that several commands share, given alone
        Options options;
        bool help = false;
        std::string error; // empty: understood
    };
    Parsed parse(const std::vector<std::string>& args);
    size_t parseGlobals(const std::vector<std::string>& args, Parsed& p);
    const Command* findCommand(const std::vector<std::string>& args, size_t& at, Parsed& p) const;
    void parseCommandArgs(const std::vector<std::string>& args, size_t at, Parsed& p);
    bool takeGlobal(const std::vector<std::string>& args, size_t& i, Parsed& p);
    bool takeOption(const std::vector<std::string>& args, size_t& i, Parsed& p);
    static void checkPositionals(Parsed& p);

    int init(const Options& o);
    int clientAdd(const Options& o);
    int cloudAdd(const Options& o);
    int nodeAdd(const Options& o);
    int nodeSetProperty(const Options& o);
    int templateAdd(const Options& o);
    int policyAdd(const Options& o);
    int policySetProperty(const Options& o);
    // The login of a policy at a global monitoring web service (LMCtlGlobal.cpp).
    int policySetGlobal(const Options& o);

    // Monitored paths (LMCtlMonitor.cpp).
    int policySetPaths(const Options& o);
    int status(const Options& o);
    // The --path, --subfolders and --monitored-by options of `words` (the command) as a setup:
    // 0, or the exit code after the fault was told. Globs are checked before anything is opened.
    int monitoringPaths(const Options& o, const std::vector<std::string>& words, KQMonitoringAdmin::Setup& setup);
    int monitoringClient(const Options& o, KQManagementDB& db, KQMonitoringAdmin::Setup& setup);
    static std::string describeMonitoring(const KQMonitoringAdmin::Monitoring& m);
    // Retention and removal of a policy's data (LMCtlRetention.cpp).
    int policySetRetention(const Options& o);
    int policyPurge(const Options& o);
    int coresShow(const Options& o);
    int spaceCheck(const Options& o);
    // The dump store and re-indexing (LMCtlReIndex.cpp).
    int reIndex(const Options& o);
    int dumpStore(const Options& o);
    int show(const Options& o);
    int help(const Options& o);

    // One file of an upload: where it came from, its request and staging folder, its size.
    struct Upload {
        std::string source, name, requestId, folder;
        long long bytes = 0, lines = 0;
    };
    int upload(const Options& o);
    // Follows the run until the policy is no longer busy, `timeoutSeconds` pass, or the lm-host at
    // `host` (mangled) stops answering probes.
    int waitForUpload(KQManagementDB& db, const KQMgmtAdmin::PolicyRef& policy, const std::vector<Upload>& files,
                      int timeoutSeconds, const std::string& host, const std::string& clientName);
    int search(const Options& o);
    // Lines pushed straight into a policy's index (LMCtlPush.cpp) and compliance records
    // (LMCtlCompliance.cpp).
    int push(const Options& o);
    int compliance(const Options& o);
    int policySetComplianceApp(const Options& o);
    static constexpr long long kMaxSearchRows = 10000;

    // Policies over the management server's own records, and their runs (LMCtlDataSet.cpp).
    int policyAddDataSet(const Options& o);
    int indexDataSet(const Options& o);
    int indexDataSetChunk(KQManagementDB& db, const KQMgmtAdmin::PolicyRef& policy, const std::string& host,
                          int64_t clientId, const std::string& clientName,
                          std::chrono::steady_clock::time_point deadline);
    // Writes the audit-trail entry of an administrative command that succeeded.
    void auditAction(const Command& c, const std::vector<std::string>& args, int exitCode) const;

    int alertAdd(const Options& o);
    int alertList(const Options& o);
    int alertRemove(const Options& o);
    int alertsShow(const Options& o);
    int eventsShow(const Options& o);
    // Tells this instance's lm-host that the alert rules changed. A host that cannot be told
    // loads them when it starts, so that is reported and the command still succeeds.
    void tellHostRulesChanged();
    // Refuses a command line of the command named by `words` (see usage()).
    int refuse(const std::string& message, const std::vector<std::string>& words);

    // Debug-log routing: the instance's log file, else nowhere; standard error with --verbose.
    void routeDebugLog() const;
    void useRegistry(const std::string& path) const;
    int openInstance();
    int fail(const std::string& message);
    // Refuses a command line: the message, then the usage of `c` (of every command when null).
    int usage(const std::string& message, const Command* c = nullptr, const std::string& group = "");
    static void printUsageLine(FILE* out, const Command& c);
    static void printCommandHelp(FILE* out, const Command& c);
    static void printCommandList(FILE* out, const std::string& group);
    static void printOverview(FILE* out);
    static bool toNumber(const std::string& text, long long& v);

    std::string registry_;
    bool verbose_ = false;
};
