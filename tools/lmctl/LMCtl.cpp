/*
 * Implements the lmctl command line: one static table of commands drives parsing, help texts and
 * dispatch, and each handler opens the instance named by the registry file and changes the
 * management database through KQMgmtAdmin. run() first takes the global options, then findCommand
 * matches one or two command words, then parseCommandArgs takes the command's options by its rules
 * and checks the count of positional words. Only the first fault is kept, and --help with a known
 * command wins over it. registry_ and verbose_ are set while parsing and read by the handlers;
 * after a handler ends, auditAction records the command line and its exit code.
 */
#include "LMCtl.h"

#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/registry/KQRegistryStore.h"

namespace fs = std::filesystem;

namespace {

// 32 random bytes as hex: the installation's shared secret.
bool newSecret(std::string& secret) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called
    // until all 32 bytes are filled; an interruption retries, any other error or a zero return
    // gives up.
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    // Each byte becomes two characters, high half first: 0xa5 gives "a5", so the secret is 64 hex
    // characters.
    static const char* hex = "0123456789abcdef";
    secret.clear();
    for (unsigned char b : bytes) {
        secret += hex[b >> 4];
        secret += hex[b & 15];
    }
    return true;
}

// A template file: small, read whole; refused above 16 MiB.
bool readSmallFile(const std::string& path, std::string& text) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // 16u << 20 is 16,777,216 bytes; the size is checked before anything is read, and a file whose
    // size cannot be found is refused.
    if (ec || size > (16u << 20)) return false;
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    // The copy sets its failure state on the string stream, not on f, so this is true whenever the
    // file opened; an empty file yields empty text.
    return static_cast<bool>(f) || f.eof();
}

std::string thisHostName() {
    char name[256] = "";
    // One byte short of the buffer is passed, so the final '\0' from the initialisation always
    // terminates a truncated name; a failure or an empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

} // namespace

// The fallback is returned only when the key was never given; an option given as "--name=" stores
// an empty value, which is returned as it is.
std::string LMCtl::Options::get(const std::string& key, const std::string& fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

// Every value stored for the key, in the container's order; used for the options that may repeat,
// such as --template, --property and --path.
std::vector<std::string> LMCtl::Options::all(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [a, b] = values.equal_range(key); a != b; ++a) out.push_back(a->second);
    return out;
}

namespace {

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }
bool isVerbose(const std::string& a) { return a == "--verbose" || a == "-v"; }

// Joins with single spaces: {"policy", "add"} gives "policy add", an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Only the first fault of a command line is reported: later ones are often its consequence.
void noteError(std::string& error, const std::string& message) {
    if (error.empty()) error = message;
}

} // namespace

const std::vector<LMCtl::Command>& LMCtl::commands() {
    using T = Takes;
    // Built once on first use. Each entry gives, in turn, its command words, the argument
    // synopsis, the one-line summary, the help text, its option rules, the least and most
    // positional words, the phrase used when too few are given, whether --registry is needed and
    // the handler. findCommand takes the first entry that matches, and listings keep this order;
    // help is the only entry that needs no registry.
    static const std::vector<Command> table = {
        {{"init"},
         "[--instance NAME] [--client-name NAME] [--client-id N] [--port N] [--home DIR] [--bind ADDR]",
         "creates a new instance: its registry, management database and local database",
         "Writes the registry FILE with a fresh shared secret, creates management.db and local.db in the\n"
         "home folder (the registry's folder by default) and enters this machine as client --client-id\n"
         "(2) named --client-name (the host name), whose lm-host listens on --port (8403) of --bind\n"
         "(127.0.0.1). Refused when FILE holds an initialised instance already.\n",
         {{"instance", T::Value},
          {"client-name", T::Value},
          {"client-id", T::Value},
          {"port", T::Value},
          {"home", T::Value},
          {"bind", T::Value}},
         0, 0, "", true, &LMCtl::init},
        {{"client", "add"},
         "NAME --host HOST --port PORT [--short NAME] [--id N]",
         "enters another machine (client) in the management database",
         "Enters client NAME whose lm-host answers at HOST:PORT, with the short name --short (NAME).\n"
         "Without --id it gets one above the largest id.\n",
         {{"host", T::Value}, {"port", T::Value}, {"short", T::Value}, {"id", T::Value}},
         1, 1, "a NAME", true, &LMCtl::clientAdd},
        {{"cloud", "add"},
         "NAME [--id N]",
         "enters a cloud, the index engine nodes that policies index into",
         "Enters cloud NAME. Without --id it gets one above the largest id. `node add` gives it nodes.\n",
         {{"id", T::Value}},
         1, 1, "a NAME", true, &LMCtl::cloudAdd},
        {{"node", "add"},
         "CLOUD --client NAME --host HOST --port PORT [--free-space BYTES]",
         "enters an index engine node of a cloud",
         "Adds to CLOUD the index engine that runs on client NAME and answers at HOST:PORT, with BYTES\n"
         "of free disk space (0).\n",
         {{"client", T::Value}, {"host", T::Value}, {"port", T::Value}, {"free-space", T::Value}},
         1, 1, "a CLOUD", true, &LMCtl::nodeAdd},
        {{"node", "set-property"},
         "CLIENT NAME VALUE",
         "sets a property of the node on a client",
         "Sets property NAME of the index engine node on client CLIENT to VALUE (analyticsPort, for\n"
         "one).\n",
         {},
         3, 3, "CLIENT, NAME and VALUE", true, &LMCtl::nodeSetProperty},
        {{"template", "add"},
         "FILE [--name NAME] [--type N] [--id N]",
         "stores a template definition",
         "Stores the template definition in FILE (at most 16 MiB) as it is, under NAME (the file's name\n"
         "without its extension) and type N (0). Without --id it gets a free id above 1: id 1 is the\n"
         "suite's own log format.\n",
         {{"name", T::Value}, {"type", T::Value}, {"id", T::Value}},
         1, 1, "a FILE", true, &LMCtl::templateAdd},
        {{"policy", "add"},
         "NAME --template NAME [--template NAME] [--type N] [--cloud NAME] [--property NAME=VALUE] [--id N] "
         "[--path GLOB...] [--subfolders] [--monitored-by CLIENT] | NAME --data-set events|audit|alerts [--cloud NAME]",
         "enters a monitoring policy",
         "Enters policy NAME of type N (0) that reads records through the named templates (one\n"
         "--template each). --cloud stores the cloud it indexes into as its \"Cloud Id\" property;\n"
         "--property sets any other property, once per property. Without --id it gets one above the\n"
         "largest id.\n"
         "--path (once per path) gives the content the engine host of CLIENT (--monitored-by, a name\n"
         "or an id; this instance's own client by default) follows, as `policy set-paths` describes.\n"
         "--data-set makes a policy of type 5 over the management server's own records instead: its\n"
         "events, its audit trail or its alerts (`lmctl index-data-set` indexes them).\n",
         {{"template", T::Values},
          {"type", T::Value},
          {"cloud", T::Value},
          {"property", T::Values},
          {"id", T::Value},
          {"path", T::Values},
          {"subfolders", T::Flag},
          {"monitored-by", T::Value},
          {"data-set", T::Value}},
         1, 1, "a NAME", true, &LMCtl::policyAdd},
        {{"index-data-set"},
         "POLICY [--timeout SECONDS]",
         "indexes the management server's records of a data-set policy",
         "Has this instance's lm-host index the records of POLICY (a policy added with --data-set),\n"
         "1000 ids a run, each run starting at the last id indexed, until a run finds nothing new or\n"
         "SECONDS (3600) pass. Prints each run's range and the last id indexed.\n",
         {{"timeout", T::Value}},
         1, 1, "a POLICY", true, &LMCtl::indexDataSet},
        {{"policy", "set-paths"},
         "POLICY --path GLOB [--path GLOB...] [--subfolders] [--monitored-by CLIENT]",
         "sets the content paths an engine host follows for a policy",
         "Replaces the content paths of POLICY (a name or an id) with the GLOBs, all or none. A GLOB\n"
         "is an absolute path whose last part may hold the wildcards * ? [...]: /var/log/app/*.log\n"
         "follows the files of /var/log/app that match *.log. A GLOB without a wildcard names one\n"
         "file, which is taken once it exists (or, when it is a folder, every file in it). Wildcards\n"
         "in a folder part are refused. --subfolders follows the folders into their subfolders, where\n"
         "the last part is matched against file names; without it they are not followed. CLIENT (a\n"
         "name or an id; this instance's own client by default) is added to the clients whose engine\n"
         "host follows the policy; others stay.\n",
         {{"path", T::Values}, {"subfolders", T::Flag}, {"monitored-by", T::Value}},
         1, 1, "a POLICY", true, &LMCtl::policySetPaths},
        {{"status"},
         "[POLICY]",
         "shows how far this instance has indexed the files it monitors",
         "Prints, per policy this instance's client monitors (or POLICY alone), its content paths, then\n"
         "each file of the policy that this instance's local database registered: its size now (\"gone\"\n"
         "when it no longer exists), the offset the index is known to hold, the bytes behind it (lag)\n"
         "and the seconds since records of it were last indexed (\"-\": never).\n",
         {},
         0, 1, "", true, &LMCtl::status},
        {{"policy", "set-retention"},
         "POLICY DAYS [--remove-all]",
         "sets how long a policy's documents are kept",
         "Keeps the documents of POLICY (a name or an id) for DAYS days (0: for ever). At each space\n"
         "check of the engine host (lm-host, every Host/nSpaceCheckMinutes; or `lmctl space-check`)\n"
         "older documents leave the plain cores and the policy's day, week and month cores that aged\n"
         "out are unloaded with their files, except those of time ranges asked to be kept. With\n"
         "--remove-all (and DAYS above 0) the next space check removes all of the policy's data.\n",
         {{"remove-all", T::Flag}},
         2, 2, "a POLICY and DAYS", true, &LMCtl::policySetRetention},
        {{"policy", "purge"},
         "POLICY",
         "removes all of a policy's data from its index engine",
         "Removes every document of POLICY from the plain cores, unloads its partitioned cores with\n"
         "their files and removes its dump folder, by running the engine's purge on this machine, then\n"
         "checks the policy's index engine: exit 1 when anything of the policy is left there.\n",
         {},
         1, 1, "a POLICY", true, &LMCtl::policyPurge},
        {{"cores"},
         "[POLICY]",
         "lists the index cores of the policies",
         "Prints, for each policy (or POLICY alone), each core of its index engine that holds its\n"
         "documents: their count, the core's bytes on disk (\"shared\" for the plain cores, which hold\n"
         "every policy's documents) and the event times of the oldest and newest document.\n",
         {},
         0, 1, "", true, &LMCtl::coresShow},
        {{"space-check"},
         "",
         "runs one space check of this instance's index engine now",
         "Runs the engine's space check for this instance's client, as lm-host does on its timer:\n"
         "aged partitioned cores are unloaded and aged documents deleted per each policy's retention.\n",
         {},
         0, 0, "", true, &LMCtl::spaceCheck},
        {{"reindex"},
         "POLICY --from DATE --to DATE",
         "makes a time range of a policy searchable again from its dump store",
         "Asks that the days from DATE to DATE (YYYY-MM-DD, UTC, both included) of POLICY (a name or an\n"
         "id) stay searchable (retention keeps their cores from now on), then runs the engine's\n"
         "re-index on this machine: the buckets dumped for those days (and the day on each side) are\n"
         "posted again to the policy's day, week or month cores of its index engine, leaving out the\n"
         "ranges re-indexed before. Prints the days done and documents posted as it goes, then the\n"
         "result; exit 1 when re-indexing failed.\n",
         {{"from", T::Value}, {"to", T::Value}},
         1, 1, "a POLICY", true, &LMCtl::reIndex},
        {{"dump-store"},
         "POLICY",
         "shows what the dump store holds for a policy",
         "Prints, per day of POLICY (a name or an id) in its dump store (its dump location, else\n"
         "Platform/sDumpRoot), the buckets (one per sending client), the documents dumped\n"
         "(numberOfDocs.txt), the dump files and their bytes, then the totals.\n",
         {},
         1, 1, "a POLICY", true, &LMCtl::dumpStore},
        {{"policy", "set-property"},
         "POLICY NAME VALUE [--data-type N]",
         "sets a property of a policy",
         "Sets property NAME of POLICY (a name or an id) to VALUE, of data type N (0).\n",
         {{"data-type", T::Value}},
         3, 3, "POLICY, NAME and VALUE", true, &LMCtl::policySetProperty},
        {{"policy", "set-global"},
         "POLICY --user NAME --password-file FILE",
         "sets the login of a policy at its global monitoring web service",
         "Sets the user NAME and the password with which the engine host logs in to the global\n"
         "monitoring web service for POLICY (a name or an id). The password is the first line of FILE\n"
         "(\"-\": standard input) and is stored only in protected form; it is never taken from the\n"
         "command line.\n",
         {{"user", T::Value}, {"password-file", T::Value}},
         1, 1, "a POLICY", true, &LMCtl::policySetGlobal},
        {{"show"},
         "",
         "prints what the management database holds",
         "Prints the clients, the clouds with their nodes, the templates, the policies with their\n"
         "properties, the states of uploaded files and the latest events and alerts.\n",
         {},
         0, 0, "", true, &LMCtl::show},
        {{"upload"},
         "POLICY FILE... [--tags TAGS] [--wait] [--timeout SECONDS]",
         "hands files to this instance's engine for indexing",
         "Hands each FILE (a readable regular file; one that is not stops the whole upload) to this\n"
         "instance's lm-host for indexing under POLICY (a name or an id), tagged TAGS. With --wait it\n"
         "follows the run, printing progress, until it ends or SECONDS (3600) pass, and exits 0 only\n"
         "when every file ended indexed.\n",
         {{"tags", T::Value}, {"wait", T::Flag}, {"timeout", T::Value}},
         2, kAnyNumber, "POLICY and at least one FILE", true, &LMCtl::upload},
        {{"push"},
         "POLICY [FILE...] [--client NAME] [--file-name NAME]",
         "indexes lines for a policy straight away, from files or standard input",
         "Runs the engine on this machine to parse the lines of each FILE (standard input without one)\n"
         "through the templates of POLICY (a name) and post them to its index engine, 1 MiB of whole\n"
         "lines per call. Standard input is pushed as it comes: complete lines go once it has been\n"
         "quiet for a second, so `tail -F app.log | lmctl push app` indexes a growing log. The records\n"
         "carry client NAME (this instance's) and file name NAME (the file's, or \"stdin\"). Prints the\n"
         "lines pushed and the engine's answer; exit 1 when the engine refuses a call.\n",
         {{"client", T::Value}, {"file-name", T::Value}},
         1, kAnyNumber, "a POLICY", true, &LMCtl::push},
        {{"compliance"},
         "FILE --arg KEY=VALUE [--arg KEY=VALUE...]",
         "indexes an archived file as compliance records",
         "Runs the engine's compliance matcher on this machine for FILE with the arguments given, in\n"
         "order: literal.jid (backup job), literal.apid (application), literal.clid (source client),\n"
         "literal.url (the file's key), literal.conv (file name), literal.kqturboguid (file GUID),\n"
         "literal.afid, literal.afof (archive chunk and offset), literal.vyn, literal.atyp. The\n"
         "application's policy is set with `policy set-compliance-app`. Prints the matcher's result;\n"
         "exit 1 unless it is 0.\n",
         {{"arg", T::Values}},
         1, 1, "a FILE", true, &LMCtl::compliance},
        {{"policy", "set-compliance-app"},
         "POLICY APPID",
         "makes a policy the compliance policy of an application",
         "Archived files of application APPID are indexed as compliance records of POLICY (a name or\n"
         "an id), with its templates, cloud and dump store. An engine that has the application's policy\n"
         "cached asks again only once its registry value Ostvane/Update_MIFID_Property_APPID_<APPID>\n"
         "is 1.\n",
         {},
         2, 2, "a POLICY and an APPID", true, &LMCtl::policySetComplianceApp},
        {{"search"},
         "POLICY QUERY [--rows N] [--sort \"FIELD asc|desc\"] [--fields a,b,c]",
         "searches a policy's documents in its index engine",
         "Asks the index engine of POLICY for the policy's documents that match QUERY and prints\n"
         "\"N matches\", then one line per document. --rows (0 to 10000, default 10), --sort and --fields\n"
         "go to the engine as rows, sort and fl.\n",
         {{"rows", T::Value}, {"sort", T::Value}, {"fields", T::Value}},
         2, 2, "POLICY and QUERY", true, &LMCtl::search},
        {{"alert", "add"},
         "NAME --policy P [--policy P...] --query Q (--count N [--minutes M] | --rate R [--rate-criteria "
         "increase|decrease|either] [--rate-as percent|absolute] [--count N]) [--columns a,b] [--context N | --above N "
         "--below N] [--repeat MIN] [--persist MIN] [--delay MIN] [--from TIME] [--info TEXT] [--admin] [--creator NAME]",
         "stores a search alert rule",
         "Stores alert rule NAME: the search Q (the index's query syntax) over the documents of the\n"
         "policies P (names or ids), with one alert. --count N fires when a window holds at least N\n"
         "matches (1); with --minutes M, when N of them fall within M minutes. --rate R fires when the\n"
         "count changes by at least R percent (or matches, --rate-as absolute) against the window\n"
         "before, in the direction of --rate-criteria (increase); --count is then the least count that\n"
         "matters. --columns names the fields shown with each match, --context (or --above and\n"
         "--below) the lines shown around it. --repeat keeps the alert quiet for MIN minutes after it\n"
         "fired, --persist fires only once the condition has held for MIN minutes (both 0). --delay\n"
         "ends each window MIN minutes before now. --from is where the first window starts (seconds\n"
         "since 1970 or a UTC time like 2026-12-13T10:00:00Z; now). --info goes with every alert raised.\n"
         "The creator (--creator, else the user) sees the rule's policies, or all with --admin.\n"
         "The instance's lm-host is told to load the rules again.\n",
         {{"policy", T::Values},
          {"query", T::Value},
          {"count", T::Value},
          {"minutes", T::Value},
          {"rate", T::Value},
          {"rate-criteria", T::Value},
          {"rate-as", T::Value},
          {"columns", T::Value},
          {"context", T::Value},
          {"above", T::Value},
          {"below", T::Value},
          {"repeat", T::Value},
          {"persist", T::Value},
          {"delay", T::Value},
          {"from", T::Value},
          {"info", T::Value},
          {"admin", T::Flag},
          {"creator", T::Value}},
         1, 1, "a NAME", true, &LMCtl::alertAdd},
        {{"alert", "list"},
         "",
         "lists the alert rules and their alerts",
         "Prints each alert rule: its query, policies and creator, and per alert its condition,\n"
         "context, columns, repeat and persist intervals and the time it was last processed to.\n",
         {},
         0, 0, "", true, &LMCtl::alertList},
        {{"alert", "remove"},
         "NAME",
         "removes an alert rule",
         "Removes alert rule NAME with its alerts and tells the instance's lm-host.\n",
         {},
         1, 1, "a NAME", true, &LMCtl::alertRemove},
        {{"alerts"},
         "[--since TIME] [--limit N] [--rule NAME]",
         "shows the alerts that alert rules raised",
         "Prints the raised alerts, newest first: when, the rule and alert, the matches in the window,\n"
         "then each record reported with its columns and the lines around it, the matched line marked\n"
         "with \">\". --since TIME (seconds since 1970 or a UTC time) leaves out older ones, --limit N\n"
         "prints at most N (20; 0: all), --rule only those of rule NAME.\n",
         {{"since", T::Value}, {"limit", T::Value}, {"rule", T::Value}},
         0, 0, "", true, &LMCtl::alertsShow},
        {{"events"},
         "[--since TIME] [--limit N]",
         "shows the events raised",
         "Prints the events, newest first: when, the severity, the event id, the client and the text.\n"
         "--since TIME (seconds since 1970 or a UTC time) leaves out older ones, --limit N prints at\n"
         "most N (20; 0: all).\n",
         {{"since", T::Value}, {"limit", T::Value}},
         0, 0, "", true, &LMCtl::eventsShow},
        {{"help"},
         "[COMMAND...]",
         "lists the commands, or describes one",
         "Without COMMAND, lists the commands; with one (`lmctl help policy add`), prints its usage and\n"
         "help. `--help` after any command does the same.\n",
         {},
         0, 2, "", false, &LMCtl::help},
    };
    // A reference to the static table: findCommand returns pointers into it, which stay valid for
    // the whole run.
    return table;
}

void LMCtl::printUsageLine(FILE* out, const Command& c) {
    // For policy set-property this prints "usage: lmctl --registry FILE policy set-property POLICY
    // NAME VALUE [--data-type N]".
    std::string line = "usage: lmctl " + std::string(c.needsRegistry ? "--registry FILE " : "") + joined(c.words);
    // An empty argument synopsis adds nothing, so no trailing space is printed.
    if (*c.arguments) line += std::string(" ") + c.arguments;
    std::fprintf(out, "%s\n", line.c_str());
}

void LMCtl::printCommandHelp(FILE* out, const Command& c) {
    printUsageLine(out, c);
    std::fprintf(out, "\n%s", c.help);
}

void LMCtl::printCommandList(FILE* out, const std::string& group) {
    for (const Command& c : commands()) {
        // The group is compared with the first word only: "policy" lists every policy command, and
        // an empty group lists all.
        if (!group.empty() && c.words[0] != group) continue;
        std::fprintf(out, "  %s%s%s\n", joined(c.words).c_str(), *c.arguments ? " " : "", c.arguments);
        std::fprintf(out, "      %s\n", c.summary);
    }
}

void LMCtl::printOverview(FILE* out) {
    std::fputs("usage: lmctl --registry FILE [--verbose] COMMAND [ARGUMENTS]\n\ncommands:\n", out);
    printCommandList(out, "");
    std::fputs("\n"
               "global options, before or after the command:\n"
               "  --registry FILE   the instance's registry (every command but help)\n"
               "  -v, --verbose     debug log lines on standard error, instead of the log file that the\n"
               "                    registry names (Platform/sLogFile); without one they are dropped\n"
               "  -h, --help        this text, or after a command its usage and help\n"
               "An argument after `--` is taken as it stands, also when it starts with `--`.\n"
               "\n"
               "exit status: 0 done, 1 the command failed, 2 a command line lmctl does not understand\n"
               "`lmctl help COMMAND` describes one command.\n",
               out);
}

// The whole text must be a decimal number: "12a" and "" are refused, as is a value outside long
// long (ERANGE); a leading sign is accepted, so callers check ranges themselves.
bool LMCtl::toNumber(const std::string& text, long long& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Exit status 1 means the command was understood but failed.
int LMCtl::fail(const std::string& message) {
    std::fprintf(stderr, "lmctl: %s\n", message.c_str());
    return 1;
}

// Always exit status 2. With a known command only its usage line is shown; without one the general
// usage and the command list, narrowed to the group when only a first word was given.
int LMCtl::usage(const std::string& message, const Command* c, const std::string& group) {
    std::fprintf(stderr, "lmctl: %s\n", message.c_str());
    if (c) {
        printUsageLine(stderr, *c);
        std::fprintf(stderr, "`lmctl help %s` tells more.\n", joined(c->words).c_str());
    } else {
        std::fputs("usage: lmctl --registry FILE [--verbose] COMMAND [ARGUMENTS]\n", stderr);
        printCommandList(stderr, group);
        std::fputs("`lmctl help` tells more.\n", stderr);
    }
    return 2;
}

// --registry, --verbose and --help mean the same wherever they stand; true when args[i] was one
// of them (i then points past it and its value).
bool LMCtl::takeGlobal(const std::vector<std::string>& args, size_t& i, Parsed& p) {
    const std::string& a = args[i];
    if (isVerbose(a)) {
        verbose_ = true;
    } else if (isHelp(a)) {
        p.help = true;
    } else if (a == "--registry" || a.rfind("--registry=", 0) == 0) {
        // "--registry" is 10 characters, so a longer word is the "--registry=FILE" form and its
        // value starts after the '='; the bare form takes the next word. Both "--registry=" and a
        // final bare "--registry" leave the value empty and note a fault.
        std::string value = a.size() > 10 ? a.substr(11) : i + 1 < args.size() ? args[++i] : "";
        if (value.empty()) noteError(p.error, "option --registry needs a value");
        else if (!registry_.empty()) noteError(p.error, "option --registry given twice");
        else registry_ = value;
    } else {
        return false;
    }
    // Steps past the option itself; for a separate value, the ++i above has already stepped past
    // that.
    ++i;
    return true;
}

// Global options up to the command's first word; answers where that word is.
size_t LMCtl::parseGlobals(const std::vector<std::string>& args, Parsed& p) {
    size_t i = 0;
    // Stops at the first word that does not start with '-' or is "-" alone; an unknown option is
    // noted and skipped so that scanning reaches the command word.
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
        if (takeGlobal(args, i, p)) continue;
        noteError(p.error, "unknown option " + args[i]);
        ++i;
    }
    return i;
}

// The table entry that args[at...] names; `at` then points past its words. Null with p.error
// set, or with p.group set when only the first word of several commands is given.
const LMCtl::Command* LMCtl::findCommand(const std::vector<std::string>& args, size_t& at, Parsed& p) const {
    const std::string& first = args[at];
    bool known = false;
    for (const Command& c : commands()) {
        if (c.words[0] != first) continue;
        known = true;
        // A one-word command matches on its first word alone; a two-word command also needs its
        // second word, and `at` moves past both.
        if (c.words.size() == 1) {
            at += 1;
            return &c;
        }
        if (at + 1 < args.size() && args[at + 1] == c.words[1]) {
            at += 2;
            return &c;
        }
    }
    // No entry begins with this word at all.
    if (!known) {
        noteError(p.error, "unknown command: " + first);
        return nullptr;
    }
    // The first word names a group of commands: "policy --help" lists the group, "policy frob"
    // notes "unknown command: policy frob", and "policy" alone notes that it needs a subcommand,
    // unless help was asked for.
    p.group = first;
    if (at + 1 < args.size() && isHelp(args[at + 1])) p.help = true;
    else if (at + 1 < args.size()) noteError(p.error, "unknown command: " + first + " " + args[at + 1]);
    else if (!p.help) noteError(p.error, first + " needs one of these commands");
    return nullptr;
}

// One option of the command: "--name value", "--name=value" or a flag.
bool LMCtl::takeOption(const std::vector<std::string>& args, size_t& i, Parsed& p) {
    const std::string& a = args[i++];
    const size_t eq = a.find('=');
    // The name lies between "--" and an '=' when there is one: "--rows=5" gives name "rows" and
    // value "5", "--rows" gives name "rows".
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionRule* rule = nullptr;
    for (const OptionRule& s : p.command->options)
        if (name == s.name) rule = &s;
    if (!rule) {
        noteError(p.error, "unknown option --" + name);
        return false;
    }
    // Flags are stored with the value "1"; has() is what callers test for them.
    std::string value = "1";
    if (rule->takes == Takes::Flag && eq != std::string::npos) {
        noteError(p.error, "option --" + name + " takes no value");
        return false;
    }
    if (rule->takes != Takes::Flag) {
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i < args.size()) {
            value = args[i++];
        } else {
            noteError(p.error, "option --" + name + " needs a value");
            return false;
        }
    }
    // A single-value option may appear once; Values options such as --path or --template may
    // repeat and each one is stored.
    if (rule->takes == Takes::Value && p.options.has(name)) {
        noteError(p.error, "option --" + name + " given twice");
        return false;
    }
    p.options.values.emplace(name, value);
    return true;
}

void LMCtl::checkPositionals(Parsed& p) {
    const Command& c = *p.command;
    const std::vector<std::string>& words = p.options.words;
    // Example: "policy add" without a name notes "policy add needs a NAME"; with too many words
    // the first word beyond the maximum is named in the fault.
    if (words.size() < c.minWords) noteError(p.error, joined(c.words) + " needs " + c.needs);
    else if (words.size() > c.maxWords) noteError(p.error, "unexpected argument [" + words[c.maxWords] + "]");
}

void LMCtl::parseCommandArgs(const std::vector<std::string>& args, size_t at, Parsed& p) {
    bool optionsEnded = false;
    for (size_t i = at; i < args.size();) {
        const std::string& a = args[i];
        // After "--" every word is positional, including ones that start with "--".
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            ++i;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-' && takeGlobal(args, i, p)) {
            continue;
        } else if (!optionsEnded && a.rfind("--", 0) == 0) {
            takeOption(args, i, p);
        } else {
            // Single-dash words stay arguments: a value may be -1, a query -status_if:200.
            p.options.words.push_back(a);
            ++i;
        }
    }
    checkPositionals(p);
}

LMCtl::Parsed LMCtl::parse(const std::vector<std::string>& args) {
    Parsed p;
    // A fault among the global options is reported with the usage of the command, when it is known.
    size_t at = parseGlobals(args, p);
    // "lmctl --help" alone ends here with help set and no fault, which run() answers with the
    // overview.
    if (at >= args.size()) {
        if (!p.help) noteError(p.error, "no command given");
        return p;
    }
    p.command = findCommand(args, at, p);
    // Without a command the fault or group from findCommand stands and no further words are read.
    if (p.command) parseCommandArgs(args, at, p);
    return p;
}

int LMCtl::run(const std::vector<std::string>& args) {
    Parsed p = parse(args);
    // --help wins over faults in the rest of a line whose command is known.
    if (p.help && (p.command || p.error.empty())) {
        if (p.command) printCommandHelp(stdout, *p.command);
        else if (!p.group.empty()) printCommandList(stdout, p.group);
        else printOverview(stdout);
        return 0;
    }
    if (!p.error.empty()) return usage(p.error, p.command, p.group);
    // Checked after help and parse faults, so help and usage texts work without a registry.
    if (p.command->needsRegistry && registry_.empty()) return usage("--registry FILE is needed", p.command);
    // Set before the handler runs, so its debug lines already go where --verbose and LM_LOG_FILE
    // say.
    routeDebugLog();
    // Calls the table's member-function pointer on this object; auditAction then gets the original
    // words and the handler's exit code.
    const int exitCode = (this->*p.command->handler)(p.options);
    auditAction(*p.command, args, exitCode);
    return exitCode;
}

// With words it looks them up as a command line of its own; help is preset so that a bare group
// word lists its commands instead of noting a fault.
int LMCtl::help(const Options& o) {
    if (o.words.empty()) {
        printOverview(stdout);
        return 0;
    }
    Parsed p;
    p.help = true; // a first word alone lists its commands
    size_t at = 0;
    const Command* c = findCommand(o.words, at, p);
    // The words must name the command exactly: "help policy add extra" finds policy add but with a
    // word left over, and ends in "unknown command: policy add extra".
    if (c && at == o.words.size()) {
        printCommandHelp(stdout, *c);
        return 0;
    }
    if (!c && p.error.empty()) {
        printCommandList(stdout, p.group);
        return 0;
    }
    return usage(p.error.empty() ? "unknown command: " + joined(o.words) : p.error, nullptr, p.group);
}

// Debug lines belong in the instance's log file, which useRegistry() switches to when the registry
// names one. Until then, and without one, they are dropped, so that a terminal shows only what
// lmctl itself says; LM_LOG_FILE, when set, has chosen a file already.
void LMCtl::routeDebugLog() const {
    if (verbose_) {
        // The empty name sends debug lines to the terminal, standard error, as --verbose promises.
        EvLMDebug::setLogFile("");
        return;
    }
    const char* env = std::getenv("LM_LOG_FILE");
    if (env && *env) return;
    // Without --verbose and without LM_LOG_FILE, debug lines are discarded until useRegistry() may
    // switch to the instance's log file.
    EvLMDebug::setLogFile("/dev/null");
}

void LMCtl::useRegistry(const std::string& path) const {
    KQPlatformInfo::useRegistryFile(path);
    // Setting the registry may switch debug lines to the registry's log file, so --verbose is
    // applied again afterwards.
    if (verbose_) EvLMDebug::setLogFile(""); // asked for on the terminal, log file or not
}

// Returns 0 when the registry file exists or 1 after printing the fault, so handlers open with `if
// (int r = openInstance()) return r;`.
int LMCtl::openInstance() {
    std::error_code ec;
    if (!fs::is_regular_file(registry_, ec)) return fail("registry file " + registry_ + " not found; run init first");
    useRegistry(registry_);
    return 0;
}

int LMCtl::init(const Options& o) {
    std::error_code ec;
    // Only a registry with a non-empty shared secret counts as initialised; an existing file
    // without one is written into and keeps its other keys.
    if (fs::exists(registry_, ec)) {
        KQRegistryStore existing(registry_);
        std::string secret;
        if (existing.get(KQPlatformInfo::kPlatformSection, "sSharedSecret", secret) && !secret.empty())
            return fail("instance in " + registry_ + " is initialised already");
    }
    long long port = 8403, clientId = 2;
    // Defaults are port 8403 and client id 2; the port must be 1..65535 and the client id
    // positive.
    if (!toNumber(o.get("port", "8403"), port) || port <= 0 || port > 65535) return fail("bad --port");
    if (!toNumber(o.get("client-id", "2"), clientId) || clientId <= 0) return fail("bad --client-id");
    // Made absolute so that the default home, the registry's folder, is a full path even when
    // --registry was relative.
    fs::path reg = fs::absolute(registry_, ec);
    std::string home = o.get("home", reg.parent_path().string());
    // Succeeds quietly when the folder exists already; ec is set only when it cannot be created.
    fs::create_directories(home, ec);
    if (ec) return fail("cannot create home folder " + home + ": " + ec.message());
    std::string instance = o.get("instance", KQPlatformInfo::kDefaultInstance);
    std::string client = o.get("client-name", thisHostName());
    std::string bind = o.get("bind", "127.0.0.1");
    std::string secret;
    if (!newSecret(secret)) return fail("cannot make a shared secret");
    std::string mgmt = (fs::path(home) / "management.db").string();
    std::string local = (fs::path(home) / "local.db").string();

    KQRegistryStore store(reg.string());
    // All keys go into the Platform section; the client name serves as both the physical machine
    // and the client name.
    const std::pair<const char*, std::string> keys[] = {
        {"sInstanceName", instance},   {"sPhysicalMachine", client},       {"sClientName", client},
        {"nClientId", std::to_string(clientId)}, {"sHomeDir", home},      {"sManagementDB", mgmt},
        {"sLocalDB", local},           {"nRemoteModulePort", std::to_string(port)},
        {"sBindAddress", bind},        {"sSharedSecret", secret},
    };
    for (const auto& [key, value] : keys)
        if (!store.set(KQPlatformInfo::kPlatformSection, key, value)) return fail("cannot write " + reg.string());

    // The registry is switched to before the database is opened, so later steps act on this
    // instance; other handlers call db.open() without a path.
    useRegistry(reg.string());
    KQManagementDB db;
    if (db.open(mgmt) != 0) return fail("cannot create management database " + mgmt + ": " + db.lastError());
    KQMgmtAdmin admin(db);
    KQMgmtAdmin::Client c;
    c.id = clientId;
    c.name = client;
    // The client's host is the bind address, so it is entered as reachable where its lm-host
    // listens.
    c.hostName = bind;
    c.port = static_cast<int>(port);
    int64_t id = 0;
    std::string error;
    if (admin.addClient(c, id, error) != 0) return fail(error);

    // The local client database gets its tables from the code that owns them; here it is created
    // empty, in WAL mode, so that the instance is complete.
    sqlite3* ldb = nullptr;
    bool ok = sqlite3_open_v2(local.c_str(), &ldb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
              sqlite3_exec(ldb, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message is read before the handle is closed; sqlite3 leaves the handle null only when it
    // could not allocate one.
    std::string lerr = ldb ? sqlite3_errmsg(ldb) : "out of memory";
    sqlite3_close_v2(ldb);
    if (!ok) return fail("cannot create local database " + local + ": " + lerr);
    // Policy properties include protected passwords: the databases are the instance owner's alone.
    fs::permissions(mgmt, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write, ec);

    // The id printed is the one addClient reports, which is the --client-id asked for.
    std::printf("initialised instance %s in %s: client %s (id %lld) on port %lld\n", instance.c_str(), home.c_str(),
                client.c_str(), static_cast<long long>(id), port);
    return 0;
}

int LMCtl::clientAdd(const Options& o) {
    if (int r = openInstance()) return r;
    KQMgmtAdmin::Client c;
    long long port = 0, id = 0;
    c.name = o.words[0];
    c.hostName = o.get("host");
    c.shortName = o.get("short");
    if (!toNumber(o.get("port"), port) || port <= 0 || port > 65535) return fail("client add needs --port 1..65535");
    // An id of 0 is passed when --id is absent (or given empty), and the help text says an id
    // above the largest is then chosen; an explicit id must be positive.
    if (!o.get("id").empty() && (!toNumber(o.get("id"), id) || id <= 0)) return fail("bad --id");
    c.port = static_cast<int>(port);
    c.id = id;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    int64_t newId = 0;
    std::string error;
    if (KQMgmtAdmin(db).addClient(c, newId, error) != 0) return fail(error);
    std::printf("client %s added with id %lld\n", c.name.c_str(), static_cast<long long>(newId));
    return 0;
}

int LMCtl::cloudAdd(const Options& o) {
    if (int r = openInstance()) return r;
    long long id = 0;
    if (!o.get("id").empty() && (!toNumber(o.get("id"), id) || id <= 0)) return fail("bad --id");
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    int64_t newId = 0;
    std::string error;
    if (KQMgmtAdmin(db).addCloud(o.words[0], id, newId, error) != 0) return fail(error);
    std::printf("cloud %s added with id %lld\n", o.words[0].c_str(), static_cast<long long>(newId));
    return 0;
}

int LMCtl::nodeAdd(const Options& o) {
    if (int r = openInstance()) return r;
    // Free space defaults to 0 bytes; negative values are refused.
    long long port = 0, free = 0;
    if (!toNumber(o.get("port"), port) || port <= 0 || port > 65535) return fail("node add needs --port 1..65535");
    if (!toNumber(o.get("free-space", "0"), free) || free < 0) return fail("bad --free-space");
    // Number checks come first, so a bad --port is reported before missing --client or --host.
    if (o.get("client").empty() || o.get("host").empty()) return fail("node add needs --client and --host");
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string error;
    if (KQMgmtAdmin(db).addNode(o.words[0], o.get("client"), o.get("host"), static_cast<int>(port), free, error) != 0)
        return fail(error);
    std::printf("node %s:%lld added to cloud %s\n", o.get("host").c_str(), port, o.words[0].c_str());
    return 0;
}

int LMCtl::nodeSetProperty(const Options& o) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string error;
    // The three positional words are client, property name and value, in that order, as the table
    // entry requires.
    if (KQMgmtAdmin(db).setNodeProperty(o.words[0], o.words[1], o.words[2], error) != 0) return fail(error);
    std::printf("property %s of node %s set\n", o.words[1].c_str(), o.words[0].c_str());
    return 0;
}

int LMCtl::templateAdd(const Options& o) {
    if (int r = openInstance()) return r;
    long long type = 0, id = 0;
    // Any integer type is accepted here, negatives included; the default is 0.
    if (!toNumber(o.get("type", "0"), type)) return fail("bad --type");
    if (!o.get("id").empty() && (!toNumber(o.get("id"), id) || id <= 0)) return fail("bad --id");
    std::string xml;
    std::error_code ec;
    // Checked as a regular file first, so a folder or a missing path is refused before its size is
    // read.
    if (!fs::is_regular_file(o.words[0], ec) || !readSmallFile(o.words[0], xml))
        return fail("cannot read template file " + o.words[0]);
    // The default name is the file name without its last extension: "/t/apache.xml" gives
    // "apache".
    std::string name = o.get("name", fs::path(o.words[0]).stem().string());
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    int64_t newId = 0;
    std::string error;
    if (KQMgmtAdmin(db).addTemplate(name, type, xml, id, newId, error) != 0) return fail(error);
    std::printf("template %s added with id %lld\n", name.c_str(), static_cast<long long>(newId));
    return 0;
}

int LMCtl::policyAdd(const Options& o) {
    // A data-set policy is handled entirely by policyAddDataSet, before anything here opens the
    // instance.
    if (o.has("data-set")) return policyAddDataSet(o);
    if (int r = openInstance()) return r;
    KQMgmtAdmin::Policy p;
    long long type = 0, id = 0;
    p.name = o.words[0];
    if (!toNumber(o.get("type", "0"), type)) return fail("bad --type");
    if (!o.get("id").empty() && (!toNumber(o.get("id"), id) || id <= 0)) return fail("bad --id");
    p.type = type;
    p.id = id;
    p.templates = o.all("template");
    p.cloud = o.get("cloud");
    for (const std::string& prop : o.all("property")) {
        size_t eq = prop.find('=');
        // Split at the first '=': "a=b=c" gives name "a" and value "b=c", "a=" an empty value,
        // while "=v" or no '=' is refused.
        if (eq == std::string::npos || eq == 0) return fail("--property needs NAME=VALUE, got [" + prop + "]");
        p.properties.emplace_back(prop.substr(0, eq), prop.substr(eq + 1));
    }
    KQMonitoringAdmin::Setup setup;
    // Path options are checked before the database is opened, so a bad --path stops the command
    // before any change.
    if (int r = monitoringPaths(o, {"policy", "add"}, setup)) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    // The monitoring client is resolved only when paths were given; --monitored-by alone has no
    // effect here.
    if (!setup.paths.empty())
        if (int r = monitoringClient(o, db, setup)) return r;
    int64_t newId = 0;
    std::string error;
    // The policy is stored before its paths are set, so a later failure leaves the policy in place
    // and the message says so.
    if (KQMgmtAdmin(db).addPolicy(p, newId, error) != 0) return fail(error);
    std::printf("policy %s added with id %lld\n", p.name.c_str(), static_cast<long long>(newId));
    if (setup.paths.empty()) return 0;
    KQMonitoringAdmin monitoring(db);
    KQMonitoringAdmin::Monitoring m;
    if (monitoring.configure(p.name, setup, error) != 0 || monitoring.get(p.name, m, error) != 0)
        return fail("policy " + p.name + " was added, but its content paths were not set: " + error);
    std::printf("%s", describeMonitoring(m).c_str());
    return 0;
}

int LMCtl::policySetProperty(const Options& o) {
    if (int r = openInstance()) return r;
    long long type = 0;
    // Data type defaults to 0; any integer is passed on.
    if (!toNumber(o.get("data-type", "0"), type)) return fail("bad --data-type");
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string error;
    if (KQMgmtAdmin(db).setPolicyProperty(o.words[0], o.words[1], o.words[2], type, error) != 0) return fail(error);
    std::printf("policy %s: %s = %s\n", o.words[0].c_str(), o.words[1].c_str(), o.words[2].c_str());
    return 0;
}

int LMCtl::show(const Options&) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string out, error;
    // The whole report is built in a string first and printed only when show() succeeded, so a
    // failure prints no partial report.
    if (KQMgmtAdmin(db).show(out, error) != 0) return fail(error);
    std::fputs(out.c_str(), stdout);
    return 0;
}
