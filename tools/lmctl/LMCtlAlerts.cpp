// lmctl alert add/list/remove, alerts and events: search alert rules on the management server and
// what they and the engine raised.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>

#include "LMCtl.h"
#include "LMIndexQuery.h"
#include "platform/messages/catalogue/AlertMessages.h"
#include "platform/mgmt/KQAlertRulesAdmin.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/registry/KQPlatformInfo.h"
#include "platform/util/UrlEncoding.h"

namespace {

// Upper bound on --limit for the listings; filterOf clamps any larger limit to it and also uses it
// when --limit is 0.
constexpr long long kMaxListed = 100000;
// Number of entries listed when --limit is not given.
constexpr long long kDefaultListed = 20;

// "q=..." alone reads as the query itself; other parameters are shown decoded beside it.
std::string readableQuery(const std::string& params) {
    std::vector<std::string> parts;
    size_t at = 0;
    // Splits on '&' and drops empty pieces. Because the loop runs while at <= size, the piece
    // after the last '&' is still taken. An empty text yields no pieces and returns "".
    while (at <= params.size()) {
        size_t amp = params.find('&', at);
        if (amp == std::string::npos) amp = params.size();
        if (amp > at) parts.push_back(params.substr(at, amp - at));
        at = amp + 1;
    }
    // Example: "q=error%20disk" shows as "error disk". A query stored by alertAdd is always one
    // escaped q= piece, so an '&' inside the query never splits it here.
    if (parts.size() == 1 && parts[0].rfind("q=", 0) == 0) return UrlEncoding::decode(parts[0].substr(2));
    std::string out;
    for (const std::string& p : parts) {
        size_t eq = p.find('=');
        // A piece without '=' is decoded whole. Otherwise the name and '=' stay as they are and
        // only the value is decoded. Example: "q=a%20b&from=1" becomes "q=a b  from=1".
        const std::string shown = eq == std::string::npos ? UrlEncoding::decode(p)
                                                          : p.substr(0, eq + 1) + UrlEncoding::decode(p.substr(eq + 1));
        out += (out.empty() ? "" : "  ") + shown;
    }
    return out;
}

// Formats seconds as a UTC time. If gmtime_r fails or strftime writes nothing, the plain number is
// returned instead.
std::string isoTime(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char buf[32];
    if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return std::to_string(seconds);
    return buf;
}

// Seconds since 1970, or a UTC time "2026-12-13T10:00:00Z" (the seconds and the Z may be left
// out) or a day "2026-12-13".
bool parseTime(const std::string& text, int64_t& seconds) {
    // The text is first tried as a whole integer. Empty text, an overflow or trailing characters
    // fall through to the date forms, and a negative number is rejected. Example: "1700000000" is
    // taken as is.
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && errno == 0 && *end == '\0') {
        seconds = n;
        return n >= 0;
    }
    struct tm tm {};
    // The tm struct starts zeroed, so a bare day such as "2026-12-13" means midnight UTC.
    const char* rest = strptime(text.c_str(), "%Y-%m-%d", &tm);
    if (rest && *rest == 'T') {
        // After 'T', "%H:%M:%S" is tried first and then "%H:%M". So "2026-12-13T10:00Z" parses
        // while "2026-12-13T10Z" does not.
        const char* time = strptime(rest + 1, "%H:%M:%S", &tm);
        rest = time ? time : strptime(rest + 1, "%H:%M", &tm);
    }
    if (rest && *rest == 'Z') ++rest;
    // Anything left after the optional Z makes the text invalid.
    if (!rest || *rest != '\0') return false;
    // timegm reads the broken-down time as UTC, not as local time.
    seconds = timegm(&tm);
    return seconds >= 0;
}

// Example: plural(1, "match", "matches") is "1 match"; 0 and 2 take the plural word.
std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string conditionText(const KQAlertRulesAdmin::Alert& a) {
    // The count defaults to 1 and the window minutes to 0 when the database left them unset.
    const int64_t n = a.thisManyTimes.value_or(1), m = a.withinMinutes.value_or(0);
    // The engine's reading of an alert without a type.
    const int64_t type = a.type ? *a.type : (a.thisManyTimes.value_or(0) == 0 && m == 0 ? 0 : 1);
    switch (type) {
    case 0: return "at least " + plural(n, "match", "matches");
    case 1: return plural(n, "match", "matches") + " within " + plural(m, "minute", "minutes");
    case 3: {
        const int64_t criteria = a.rateCriteria.value_or(0);
        // The numbers follow the word order in conditionOf: 0 increase, 1 decrease, 2 either. Any
        // other value is shown as an increase.
        const char* direction = criteria == 1 ? "a decrease" : criteria == 2 ? "a change" : "an increase";
        // aggregateOp 1 ("absolute" in conditionOf) reads the rate as a number of matches; any
        // other value reads it as a percentage.
        std::string by = a.aggregateOp.value_or(0) == 1 ? plural(a.rate.value_or(0), "match", "matches")
                                                         : std::to_string(a.rate.value_or(0)) + " percent";
        return std::string("rate of change: ") + direction + " of at least " + by + " against the window before, " +
               "with at least " + plural(n, "match", "matches");
    }
    case 4: return "alternate query: at least " + plural(n, "match", "matches");
    // Types with no text of their own, such as 2, are shown as their number.
    default: return "type " + std::to_string(type);
    }
}

// Texts that come from log data or from the database, as a terminal may show them.
std::string shown(const std::string& text) { return LMIndexQuery::displayValue(text, 1u << 20); }

// Prints one alert of a rule, indented under the rule's lines, with each unset option shown as its
// default or "none".
void printAlert(const KQAlertRulesAdmin::Alert& a) {
    std::printf("  alert %lld: %s\n", static_cast<long long>(a.id), conditionText(a).c_str());
    // Context is shown when either side is set; the unset side prints as 0 lines.
    if (a.linesAbove || a.linesBelow)
        std::printf("    context: %s above, %s below\n", plural(a.linesAbove.value_or(0), "line", "lines").c_str(),
                    plural(a.linesBelow.value_or(0), "line", "lines").c_str());
    else std::printf("    context: none\n");
    std::printf("    columns: %s\n", a.columns && !a.columns->empty() ? a.columns->c_str() : "none");
    // In a configuration an unset persist interval reads as 5 minutes, matching how presentationOf
    // says the engine reads it. An unset or zero notifyCondition adds ", not notified".
    if (a.hasConfiguration())
        std::printf("    repeat: after %s, persist: %s%s\n",
                    plural(a.repeatInterval.value_or(0), "minute", "minutes").c_str(),
                    plural(a.persistInterval.value_or(5), "minute", "minutes").c_str(),
                    a.notifyCondition.value_or(0) ? "" : ", not notified");
    else std::printf("    repeat: every window, persist: none\n");
    if (a.delayMinutes) std::printf("    delay: %s\n", plural(*a.delayMinutes, "minute", "minutes").c_str());
    if (a.additionalInfo) std::printf("    info: %s\n", a.additionalInfo->c_str());
    std::printf("    last processed: %s\n", isoTime(a.lastProcessedTime).c_str());
}

// Prints one rule, its readable query or queries, its policies and creator, then each of its
// alerts.
void printRule(const KQAlertRulesAdmin::RuleView& v) {
    const auto& r = v.rule;
    std::printf("rule %s (id %lld)\n", r.name.c_str(), static_cast<long long>(r.id));
    std::printf("  query: %s\n", readableQuery(r.query).c_str());
    if (r.alternateQuery) std::printf("  alternate query: %s\n", readableQuery(*r.alternateQuery).c_str());
    std::string policies;
    // policyNames[i] is read for each policy id in r.policies, so the view must carry a name for
    // every id.
    for (size_t i = 0; i < r.policies.size(); ++i)
        policies += (i ? ", " : "") + v.policyNames[i] + " (" + std::to_string(r.policies[i]) + ")";
    // A rule with no policies is listed as applying to all.
    std::printf("  policies: %s\n", policies.empty() ? "all" : policies.c_str());
    // Any admin level of 1 or more is shown as administrator.
    std::printf("  creator: %s%s\n", r.creator.c_str(), r.creatorAdminLevel >= 1 ? " (administrator)" : "");
    for (const auto& a : r.alerts) printAlert(a);
}

void printContext(const App::QueryResultLine& l) {
    std::printf("      %6lld  %s\n", static_cast<long long>(l.lineNumber()), shown(l.text()).c_str());
}

// Prints one matched record: a header, the columns joined as name=value, the context lines above,
// the matching line marked with '>', then the lines below. Every text goes through shown() because
// it comes from log data.
void printRecord(const App::QueryResultsContainer& c) {
    std::printf("  record %s %s:%lld\n", shown(c.eventTime()).c_str(), shown(c.filePath()).c_str(),
                static_cast<long long>(c.lineNumber()));
    std::string columns;
    for (size_t i = 0; i < c.columns_size(); ++i)
        columns += (i ? " " : "") + c.columns(i).name() + "=" + c.columns(i).value();
    // The columns are joined first and then passed through shown() as one text.
    if (!columns.empty()) std::printf("    %s\n", shown(columns).c_str());
    for (size_t i = 0; i < c.linesAbove_size(); ++i) printContext(c.linesAbove(i));
    std::printf("    > %6lld  %s\n", static_cast<long long>(c.lineNumber()), shown(c.results()).c_str());
    for (size_t i = 0; i < c.linesBelow_size(); ++i) printContext(c.linesBelow(i));
}

// An alert whose results were not decoded prints only its raw sender and description. A decoded
// one prints the rule, the count and the window, then each record.
void printRaised(const KQAlertRulesAdmin::RaisedAlert& a) {
    if (!a.decoded) {
        std::printf("%s from %s: %s\n", a.sentAt.c_str(), shown(a.client).c_str(), shown(a.description).c_str());
        return;
    }
    const App::QueryResultsContainerList& r = a.results;
    // An empty rule name is shown as "(removed)"; the alert id comes from the decoded results, not
    // from the rule.
    std::printf("%s rule %s alert %lld: %s in window %s .. %s\n", a.sentAt.c_str(),
                a.ruleName.empty() ? "(removed)" : a.ruleName.c_str(), static_cast<long long>(r.alertId()),
                plural(r.totalCount(), "match", "matches").c_str(), isoTime(r.windowStart()).c_str(),
                isoTime(r.windowEnd()).c_str());
    // Burst, previous-window count and info are printed only when the results carry them, and info
    // also only when it is not empty.
    if (r.has_burstCount())
        std::printf("  burst: %s from %s to %s\n", plural(r.burstCount(), "match", "matches").c_str(),
                    isoTime(r.burstStart()).c_str(), isoTime(r.burstEnd()).c_str());
    if (r.has_previousCount())
        std::printf("  window before: %s\n", plural(r.previousCount(), "match", "matches").c_str());
    if (r.has_additionalInfo() && !r.additionalInfo().empty())
        std::printf("  info: %s\n", shown(r.additionalInfo()).c_str());
    for (size_t i = 0; i < r.containers_size(); ++i) printRecord(r.containers(i));
}

// Maps event severity 0–2 to words; every other value is "unknown".
const char* severityName(int64_t severity) {
    switch (severity) {
    case 0: return "information";
    case 1: return "warning";
    case 2: return "critical";
    default: return "unknown";
    }
}

// Supplies the default --creator of alertAdd. It uses $USER when that is set and not empty, then
// the passwd entry of the real uid, and "lmctl" when neither gives a name.
std::string currentUser() {
    if (const char* user = std::getenv("USER"); user && *user) return user;
    if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return "lmctl";
}

} // namespace

// Shows the usage of the command whose words equal `words`, or the general usage when none
// matches, together with the message. The exit code is usage()'s.
int LMCtl::refuse(const std::string& message, const std::vector<std::string>& words) {
    for (const Command& c : commands())
        if (c.words == words) return usage(message, &c);
    return usage(message);
}

// Asks the engine host of this instance to reload alert rules. It reads the client id and name
// from the registry, looks up the host in the management database, sends LMAlertRuleSyncReq and
// accepts only an LMAlertRuleSyncResp with error code 0. Any failure is only reported on stderr:
// the caller's exit code stays as it is.
void LMCtl::tellHostRulesChanged() {
    KQPlatformInfo info;
    int64_t clientId = 0;
    std::string clientName, host, why;
    // The result is not checked, so the client name may stay empty.
    info.getString(KQPlatformInfo::kPlatformSection, "sClientName", clientName);
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0) {
        why = "the registry has no nClientId for this instance";
    } else if (KQClient(static_cast<uint64_t>(clientId)).getNetworkHostnameMangled(host) != 0 || host.empty()) {
        why = "client " + std::to_string(clientId) + " of this instance is not in the management database";
    } else {
        LogMonitoring::LMAlertRuleSyncReq req;
        req.set_clientId(clientId);
        std::unique_ptr<CNMessageBase> reply;
        // An empty result means the exchange worked; otherwise it holds the reason it failed.
        why = exchangeWithHost(host, clientName, req, reply);
        const auto* resp = reply ? reply->as<LogMonitoring::LMAlertRuleSyncResp>() : nullptr;
        // A reply without an error code counts as a refusal, just like a nonzero code.
        if (why.empty() && !resp) why = "the engine host " + host + " answered with another message";
        else if (why.empty() && (!resp->has_errorCode() || resp->errorCode() != 0))
            why = "the engine host " + host + " refused (error code " +
                  (resp->has_errorCode() ? std::to_string(resp->errorCode()) : std::string("missing")) + ")";
    }
    // On success the registry is left alone, because the host that was told writes the flag
    // itself.
    if (why.empty()) return;
    // A host that starts later loads the rules only when the registry says that there are some;
    // a host that was told writes this itself.
    if (!info.setNumber("EventManager", "nLMSearchAlertRulesAvailable", 1))
        std::fprintf(stderr, "lmctl: cannot note in the registry that alert rules exist\n");
    std::fprintf(stderr, "lmctl: lm-host was not told: %s; it loads the rules when it starts\n", why.c_str());
}

namespace {

// What makes an alert add command line one lmctl does not understand (exit 2): a missing or
// contradicting option. Faults of the values themselves are failures (exit 1). Empty: none.
template <class Options> std::string shapeFault(const Options& o) {
    // The checks run in this order and only the first fault found is reported.
    if (!o.has("policy")) return "alert add needs at least one --policy";
    if (!o.has("query")) return "alert add needs --query";
    if (!o.has("count") && !o.has("rate")) return "alert add needs --count or --rate";
    if (o.has("rate") && o.has("minutes")) return "--minutes does not go with --rate";
    for (const char* rateOnly : {"rate-criteria", "rate-as"})
        if (!o.has("rate") && o.has(rateOnly)) return std::string("--") + rateOnly + " needs --rate";
    if (o.has("context") && (o.has("above") || o.has("below"))) return "--context does not go with --above or --below";
    // Giving only one of --above and --below is refused; --context sets both sides instead.
    if (o.has("above") != o.has("below")) return "--above and --below go together";
    return "";
}

// A whole number of at least `least` from option `name`; `v` stays as it is when it is not given.
template <class Options>
bool numberOption(const Options& o, const char* name, long long least, std::optional<int64_t>& v, std::string& why) {
    // An absent option leaves `v` untouched and succeeds. Values above 1000000000, below `least`,
    // empty, overflowing or with trailing characters fail. Example: "--count 0" fails, since the
    // least count is 1.
    if (!o.has(name)) return true;
    char* end = nullptr;
    const std::string text = o.get(name);
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || n < least || n > 1000000000LL) {
        why = "bad --" + std::string(name) + " [" + text + "]: a whole number of at least " + std::to_string(least) +
              " is needed";
        return false;
    }
    v = n;
    return true;
}

// A word of option `name` as its number: the position of the word in `words`.
template <class Options>
bool wordOption(const Options& o, const char* name, std::initializer_list<const char*> words,
                std::optional<int64_t>& v, std::string& why) {
    if (!o.has(name)) return true;
    // Example: --rate-criteria either matches the third word and sets `v` to 2. On no match,
    // `allowed` lists every word, as in "increase|decrease|either".
    int64_t i = 0;
    std::string allowed;
    for (const char* w : words) {
        if (o.get(name) == w) {
            v = i;
            return true;
        }
        allowed += (i++ ? "|" : "") + std::string(w);
    }
    why = "bad --" + std::string(name) + " [" + o.get(name) + "]: one of " + allowed + " is needed";
    return false;
}

// The condition of the alert: --rate makes a rate of change (type 3), --minutes M > 0 a count
// within minutes (type 1), else a count in the window (type 0).
template <class Options> bool conditionOf(const Options& o, KQAlertRulesAdmin::Alert& a, std::string& why) {
    // --minutes and --rate go straight into the alert, and a count that is not given becomes 1.
    // shapeFault has already ensured --minutes and --rate are not both given.
    std::optional<int64_t> count;
    if (!numberOption(o, "count", 1, count, why) || !numberOption(o, "minutes", 0, a.withinMinutes, why) ||
        !numberOption(o, "rate", 1, a.rate, why))
        return false;
    a.thisManyTimes = count.value_or(1);
    if (a.rate) {
        // The defaults 0 (increase, percent) hold unless --rate-criteria or --rate-as name another
        // word.
        a.type = 3;
        a.rateCriteria = 0;
        a.aggregateOp = 0;
        return wordOption(o, "rate-criteria", {"increase", "decrease", "either"}, a.rateCriteria, why) &&
               wordOption(o, "rate-as", {"percent", "absolute"}, a.aggregateOp, why);
    }
    // An explicit "--minutes 0" still makes type 0, with withinMinutes kept at 0.
    a.type = a.withinMinutes.value_or(0) > 0 ? 1 : 0;
    return true;
}

// Context, columns, repeat and persist, delay, first window and information of the alert.
template <class Options> bool presentationOf(const Options& o, KQAlertRulesAdmin::Alert& a, std::string& why) {
    // Each number option is parsed before any of them is used, so one bad value fails the whole
    // alert before anything is set from the others.
    std::optional<int64_t> context, repeat, persist;
    if (!numberOption(o, "context", 0, context, why) || !numberOption(o, "above", 0, a.linesAbove, why) ||
        !numberOption(o, "below", 0, a.linesBelow, why) || !numberOption(o, "repeat", 0, repeat, why) ||
        !numberOption(o, "persist", 0, persist, why) || !numberOption(o, "delay", 0, a.delayMinutes, why))
        return false;
    // --context N sets both sides to N; shapeFault keeps it from meeting --above or --below.
    if (context) a.linesAbove = a.linesBelow = context;
    if (o.has("columns")) {
        if (o.get("columns").empty()) {
            why = "--columns needs at least one field name";
            return false;
        }
        a.columns = o.get("columns");
        // Naming columns also marks them for e-mail.
        a.addColumnsInEmail = 1;
    }
    // The engine takes an unset persist interval for 5 minutes, so a configuration always holds
    // both intervals.
    if (repeat || persist) {
        // Example: "--repeat 10" alone stores repeat 10 and persist 0, so the engine does not fall
        // back to its 5-minute default.
        a.persistInterval = persist.value_or(0);
        a.repeatInterval = repeat.value_or(0);
        a.notifyCondition = 1;
    }
    if (o.has("info")) a.additionalInfo = o.get("info");
    // The first window starts now unless --from gives another start.
    a.lastProcessedTime = static_cast<int64_t>(std::time(nullptr));
    if (o.has("from") && !parseTime(o.get("from"), a.lastProcessedTime)) {
        why = "bad --from [" + o.get("from") + "]: seconds since 1970 or a UTC time like 2026-12-13T10:00:00Z";
        return false;
    }
    return true;
}

// --since and --limit of the listings.
template <class Options> bool filterOf(const Options& o, KQAlertRulesAdmin::Filter& f, std::string& why) {
    // --since is written into the filter only when given; otherwise the filter keeps its own
    // default.
    if (o.has("since") && !parseTime(o.get("since"), f.since)) {
        why = "bad --since [" + o.get("since") + "]: seconds since 1970 or a UTC time like 2026-12-13T10:00:00Z";
        return false;
    }
    std::optional<int64_t> limit;
    if (!numberOption(o, "limit", 0, limit, why)) return false;
    // Example: no --limit lists 20, "--limit 500000" lists 100000, and "--limit 0" means as many
    // as the cap allows.
    f.limit = std::min<int64_t>(limit.value_or(kDefaultListed), kMaxListed);
    if (f.limit == 0) f.limit = kMaxListed;
    f.ruleName = o.get("rule");
    return true;
}

} // namespace

// The steps run in a fixed order: shape faults first (usage exit), then value faults (exit 1),
// then the instance and database are opened. addRule stores the rule under every --policy and
// fills in the rule and alert ids that are printed.
int LMCtl::alertAdd(const Options& o) {
    if (std::string fault = shapeFault(o); !fault.empty()) return refuse(fault, {"alert", "add"});
    KQAlertRulesAdmin::Rule rule;
    rule.name = o.words[0];
    if (o.get("query").empty()) return fail("--query is empty: an alert rule needs a search");
    // The engine keeps a rule's query as URL parameters: the query is escaped whole as the value of q.
    rule.query = "q=" + UrlEncoding::encodeValue(o.get("query"));
    rule.creator = o.get("creator", currentUser());
    rule.creatorAdminLevel = o.has("admin") ? 1 : 0;
    KQAlertRulesAdmin::Alert alert;
    std::string why;
    if (!conditionOf(o, alert, why) || !presentationOf(o, alert, why)) return fail(why);
    rule.alerts.push_back(alert);

    // Options are all checked before the instance or database is touched, so a bad command line
    // changes nothing.
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    if (KQAlertRulesAdmin(db).addRule(rule, o.all("policy"), why) != 0) return fail(why);
    std::printf("added alert rule %s (id %lld), alert %lld\n", rule.name.c_str(), static_cast<long long>(rule.id),
                static_cast<long long>(rule.alerts[0].id));
    // stdout is flushed so the success line comes before any stderr warning from
    // tellHostRulesChanged.
    std::fflush(stdout);
    tellHostRulesChanged();
    return 0;
}

// Lists every rule with its alerts; options are not used.
int LMCtl::alertList(const Options&) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::vector<KQAlertRulesAdmin::RuleView> rules;
    std::string error;
    if (KQAlertRulesAdmin(db).listRules(rules, error) != 0) return fail(error);
    if (rules.empty()) std::printf("no alert rules\n");
    for (const auto& r : rules) printRule(r);
    return 0;
}

// Removes the rule named by the first word and then tells the engine host, as alertAdd does.
int LMCtl::alertRemove(const Options& o) {
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string error;
    if (KQAlertRulesAdmin(db).removeRule(o.words[0], error) != 0) return fail(error);
    std::printf("removed alert rule %s\n", o.words[0].c_str());
    std::fflush(stdout);
    tellHostRulesChanged();
    return 0;
}

// The filter is parsed before the instance is opened, so bad --since or --limit fails without
// opening anything.
int LMCtl::alertsShow(const Options& o) {
    KQAlertRulesAdmin::Filter filter;
    std::string error;
    if (!filterOf(o, filter, error)) return fail(error);
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::vector<KQAlertRulesAdmin::RaisedAlert> alerts;
    if (KQAlertRulesAdmin(db).listAlerts(filter, alerts, error) != 0) return fail(error);
    if (alerts.empty()) std::printf("no alerts\n");
    for (const auto& a : alerts) printRaised(a);
    return 0;
}

// Each event prints its time, severity word, id as 8 hex digits, sender and text; sender and text
// go through shown().
int LMCtl::eventsShow(const Options& o) {
    KQAlertRulesAdmin::Filter filter;
    std::string error;
    if (!filterOf(o, filter, error)) return fail(error);
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::vector<KQAlertRulesAdmin::Event> events;
    if (KQAlertRulesAdmin(db).listEvents(filter, events, error) != 0) return fail(error);
    if (events.empty()) std::printf("no events\n");
    for (const auto& e : events)
        std::printf("%s %s 0x%08llX %s: %s\n", e.raisedAt.c_str(), severityName(e.severity),
                    static_cast<unsigned long long>(e.eventId), shown(e.client).c_str(), shown(e.text).c_str());
    return 0;
}
