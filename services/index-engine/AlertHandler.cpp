/*
 * Answers one alert request for a core. The parameters are read and validated into an
 * AlertRequest, the window query is checked and the shards planned, then the rule is evaluated: a
 * plain count, a burst within some minutes, or a rate of change against the window just before.
 * The alert's remembered state then decides, through persist, repeat and mute, whether this
 * evaluation fires. A firing alert gets its newest records, with the lines around them, serialised
 * into a QueryResultsContainerList and carried as one string. The new state is stored only after
 * every search and the serialisation have succeeded, and the reply is XML.
 */
#include "AlertHandler.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "AlertEvaluation.h"
#include "AlertSearch.h"
#include "DateMath.h"
#include "FieldType.h"
#include "HttpSupport.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/AppMessages.h"

namespace lmindexd {
namespace {

const char* kOp = "AlertHandler::handle";

// The last second the index's four-digit years reach, so that every window edge is a valid date.
constexpr int64_t kLastSecond = 253402300799;
// Minutes of persist, repeat and bursts: up to twenty years.
constexpr int64_t kMaxMinutes = 20LL * 366 * 24 * 60;

// Only these four values pass readRule. kCountAlike takes the same path as kCount in evaluate;
// only kWithin and kRate are treated apart.
enum AlertType : int64_t { kCount = 0, kWithin = 1, kRate = 3, kCountAlike = 4 };

// Filled step by step by the read functions, which read earlier fields: readRate needs type and
// thisManyTimes from readRule.
struct AlertRequest {
    ShardQuery query;  // the rule's q and fq, policies and window not yet added
    std::string shards;
    int64_t alertId = 0;
    int64_t type = kCount;
    int64_t thisManyTimes = 1;
    int64_t withinMinutes = 0;
    int64_t start = 0, end = 0;
    std::vector<int64_t> policies;
    bool admin = false;
    RateRule rate;
    NotifyPolicy notify;
    int64_t above = 0, below = 0;
    std::vector<std::string> columns;
    int64_t addColumnsInEmail = 0;
    std::string additionalInfo, timeZoneInfo;
};

// True for an empty string as well, so an empty or all-space q counts as missing.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// An integer parameter within [lo, hi]; `fallback` when absent (and not required).
bool readInt(const httplib::Request& req, const char* name, bool required, int64_t fallback, int64_t lo, int64_t hi,
             int64_t& out, std::string& error) {
    // Example: an absent withinTheseManyMinutes gives the fallback 0 and succeeds; " 15 " gives
    // 15; "abc" or a value past hi fails, and the message quotes at most the first 100 characters.
    const std::string text = trimmed(param(req, name));
    if (text.empty()) {
        if (required) error = std::string("missing parameter ") + name;
        out = fallback;
        return !required;
    }
    if (!parseLong(text, out) || out < lo || out > hi) {
        error = std::string("parameter ") + name + " must be an integer from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not '" + text.substr(0, 100) + "'";
        return false;
    }
    return true;
}

bool readQuery(const httplib::Request& req, AlertRequest& a, std::string& error) {
    // q is kept as given; only the blank test trims it.
    a.query.q = param(req, "q");
    if (blank(a.query.q)) {
        error = "missing parameter q";
        return false;
    }
    // Blank fq values are dropped rather than added as empty filters.
    for (const std::string& f : params(req, "fq")) {
        if (!blank(f)) a.query.fq.push_back(f);
    }
    a.shards = param(req, "shards");
    // The shards parameter is kept as text for shards_.plan; only its item count is checked here.
    const size_t n = splitList(a.shards, ",").size();
    if (n == 0 || n > kMaxAlertShards) {
        error = n == 0 ? "missing parameter shards" : "more than " + std::to_string(kMaxAlertShards) + " shards";
        return false;
    }
    return true;
}

bool readRule(const httplib::Request& req, AlertRequest& a, std::string& error) {
    // Both are required, and any 64-bit value is read; the type is then checked against AlertType.
    if (!readInt(req, "alertId", true, 0, INT64_MIN, INT64_MAX, a.alertId, error) ||
        !readInt(req, "alertType", true, 0, INT64_MIN, INT64_MAX, a.type, error)) {
        return false;
    }
    if (a.type != kCount && a.type != kWithin && a.type != kRate && a.type != kCountAlike) {
        error = "unknown alertType " + std::to_string(a.type);
        return false;
    }
    // A rule asking for "0 times" would fire on an empty window; it means "at least once".
    if (!readInt(req, "thisManyTimes", false, 1, INT64_MIN, INT64_MAX, a.thisManyTimes, error) ||
        !readInt(req, "withinTheseManyMinutes", false, 0, 0, kMaxMinutes, a.withinMinutes, error)) {
        return false;
    }
    a.thisManyTimes = std::max<int64_t>(a.thisManyTimes, 1);
    // Window edges lie in [0, kLastSecond]; start equal to end, an empty window, is allowed.
    if (!readInt(req, "alertProcessStartTime", true, 0, 0, kLastSecond, a.start, error) ||
        !readInt(req, "alertProcessEndTime", true, 0, 0, kLastSecond, a.end, error)) {
        return false;
    }
    if (a.end < a.start) {
        error = "alertProcessEndTime is before alertProcessStartTime";
        return false;
    }
    return true;
}

bool readRate(const httplib::Request& req, AlertRequest& a, std::string& error) {
    // Every other type keeps the default RateRule.
    if (a.type != kRate) return true;
    int64_t criteria = 0, measure = 0;
    // The ranges of rCriteria (0 to 2) and aggrOp (0 to 1) match the RateCriteria and RateMeasure
    // enumerators, so the casts below always yield named values.
    if (!readInt(req, "rate", true, 0, 0, INT64_MAX / 100, a.rate.rate, error) ||
        !readInt(req, "rCriteria", true, 0, 0, 2, criteria, error) ||
        !readInt(req, "aggrOp", true, 0, 0, 1, measure, error)) {
        return false;
    }
    a.rate.criteria = static_cast<RateCriteria>(criteria);
    a.rate.measure = static_cast<RateMeasure>(measure);
    // thisManyTimes is at least 1 by now, so minCount is too.
    a.rate.minCount = a.thisManyTimes;
    return true;
}

bool readPolicies(const httplib::Request& req, AlertRequest& a, std::string& error) {
    a.admin = paramIsTrue(req, "isAdmin");
    const std::vector<std::string> ids = params(req, "mpid");
    if (ids.size() > kMaxAlertPolicies) {
        error = "more than " + std::to_string(kMaxAlertPolicies) + " mpid values";
        return false;
    }
    for (const std::string& text : ids) {
        int64_t id = 0;
        // Each mpid is trimmed and must parse fully; the error quotes the text as sent.
        if (!parseLong(trimmed(text), id)) {
            error = "mpid must be an integer, not '" + text.substr(0, 100) + "'";
            return false;
        }
        a.policies.push_back(id);
    }
    // A rule of a user who may see no policy must see nothing, never everything.
    if (!a.admin && a.policies.empty()) {
        error = "no policy: give mpid, or isAdmin=true";
        return false;
    }
    return true;
}

bool readPresentation(const httplib::Request& req, AlertRequest& a, std::string& error) {
    int64_t persist = 0, repeat = 0;
    if (!readInt(req, "persistInterval", false, 0, 0, kMaxMinutes, persist, error) ||
        !readInt(req, "repeatInterval", false, 0, 0, kMaxMinutes, repeat, error) ||
        !readInt(req, "linesAboveMatchedLine", false, 0, 0, INT64_MAX, a.above, error) ||
        !readInt(req, "linesBelowMatchedLine", false, 0, 0, INT64_MAX, a.below, error) ||
        !readInt(req, "addColumnsInEmail", false, 0, 0, 1, a.addColumnsInEmail, error)) {
        return false;
    }
    a.notify.persistMinutes = persist;
    a.notify.repeatMinutes = repeat;
    // The default is "true", and only a value that reads "false" after trimming and lowercasing
    // mutes the alert: "no" or "0" leaves notifications on.
    std::string cond = trimmed(param(req, "notifyCond", "true"));
    std::transform(cond.begin(), cond.end(), cond.begin(), [](unsigned char c) { return std::tolower(c); });
    a.notify.notify = cond != "false";
    // Context lines are capped after the range check, so a very large request is shortened rather
    // than refused.
    a.above = std::min(a.above, kMaxContextLines);
    a.below = std::min(a.below, kMaxContextLines);
    a.columns = splitList(param(req, "colsToDisplay"), ", ");
    if (a.columns.size() > kMaxAlertColumns) {
        error = "more than " + std::to_string(kMaxAlertColumns) + " colsToDisplay fields";
        return false;
    }
    a.additionalInfo = param(req, "additionalInfo");
    a.timeZoneInfo = param(req, "timeZoneInfo");
    return true;
}

// wt, baseUrl and tempCore are accepted and play no part: the answer is always XML.
bool readAlertRequest(const httplib::Request& req, AlertRequest& a, std::string& error) {
    // Short-circuits at the first failure, so error holds the first problem found.
    return readQuery(req, a, error) && readRule(req, a, error) && readRate(req, a, error) &&
           readPolicies(req, a, error) && readPresentation(req, a, error);
}

// Example: ids {3, 7} give "MonitoringPolicyId:(3 OR 7)".
std::string policyFilter(const std::vector<int64_t>& ids) {
    std::string f = "MonitoringPolicyId:(";
    for (size_t i = 0; i < ids.size(); ++i) f += (i ? " OR " : "") + std::to_string(ids[i]);
    return f + ")";
}

// The rule's query restricted to its policies and to [start, end).
ShardQuery windowQuery(const AlertRequest& a, int64_t start, int64_t end) {
    ShardQuery q = a.query;
    // An admin's query gets no policy filter and so covers every policy.
    if (!a.admin) q.fq.push_back(policyFilter(a.policies));
    q.fq.push_back(timeRangeFilter(start, end));
    return q;
}

struct Outcome {
    bool holds = false;
    int64_t count = 0;     // matches in the window
    int64_t previous = 0;  // rate of change: matches in the window before
    Burst burst;           // within minutes
    ShardQuery records;    // what the reported records are taken from
};

// Sets holds and count, plus burst or previous, and leaves records as the query the reported
// records are read from: the whole window, or only the burst.
int evaluate(const AlertRequest& a, AlertSearch& search, Outcome& out, std::string& error) {
    out.records = windowQuery(a, a.start, a.end);
    // A within rule with 0 minutes is counted like kCount below.
    if (a.type == kWithin && a.withinMinutes > 0) {
        std::vector<int64_t> times;
        if (int rc = search.eventTimes(out.records, times, error)) return rc;
        out.count = static_cast<int64_t>(times.size());
        out.burst = findBurst(times, a.withinMinutes * 60, a.thisManyTimes);
        out.holds = out.burst.found;
        // The records shrink to the burst, cut at the window's end. Example: window [1000, 4600)
        // with 10 minutes and a burst from 4200 gives records from [4200, 4600).
        if (out.holds) out.records = windowQuery(a, out.burst.start, std::min(out.burst.end, a.end));
        return kOk;
    }
    if (int rc = search.count(out.records, out.count, error)) return rc;
    if (a.type == kRate) {
        // A first evaluation starts at 0; its previous window would lie before 1970, where no
        // record lives, so it is cut there.
        const int64_t previousStart = std::max<int64_t>(0, a.start - (a.end - a.start));
        if (int rc = search.count(windowQuery(a, previousStart, a.start), out.previous, error)) return rc;
        out.holds = rateFires(a.rate, out.count, out.previous);
        return kOk;
    }
    // kCount, kCountAlike and 0-minute kWithin rules hold when the window has at least
    // thisManyTimes matches.
    out.holds = out.count >= a.thisManyTimes;
    return kOk;
}

// A field that is missing or does not parse as an integer gives the fallback.
int64_t longOf(const IndexDocument& d, const char* field, int64_t fallback) {
    const std::string* v = d.value(field);
    int64_t n = 0;
    return v && parseLong(*v, n) ? n : fallback;
}

// The lines of the same file (same client, same policy) around a record, any time.
int addContext(const AlertRequest& a, AlertSearch& search, const IndexDocument& d, App::QueryResultsContainer& c,
               std::string& error) {
    const std::string* file = d.value("FilePath");
    const int64_t line = longOf(d, "LineNumber", -1);
    // Nothing to add when no context was asked for, or the record has no file path or usable line
    // number.
    if ((a.above == 0 && a.below == 0) || !file || line < 0) return kOk;
    ShardQuery q{exactTerm("FilePath", *file), {}};
    if (const std::string* client = d.value("ClientName")) q.fq.push_back(exactTerm("ClientName", *client));
    if (const std::string* policy = d.value("MonitoringPolicyId")) q.fq.push_back(exactTerm("MonitoringPolicyId", *policy));
    q.fq.push_back("LineNumber:[" + std::to_string(line - a.above) + " TO " + std::to_string(line + a.below) + "]");
    std::vector<IndexDocument> lines;
    const size_t limit = static_cast<size_t>(a.above + a.below + 1);
    if (int rc = search.ascending(q, "LineNumber", limit, lines, error)) return rc;
    for (const IndexDocument& l : lines) {
        const int64_t n = longOf(l, "LineNumber", line);
        // The matched line itself is already the record's result text.
        if (n == line) continue;
        // Lines come sorted by LineNumber, so each list is in ascending order.
        App::QueryResultLine& out = n < line ? c.add_linesAbove() : c.add_linesBelow();
        out.set_lineNumber(n);
        const std::string* text = l.value("LogLine");
        out.set_text(text ? *text : "");
    }
    return kOk;
}

void fillRecord(const AlertRequest& a, const IndexDocument& d, App::QueryResultsContainer& c) {
    auto text = [&](const char* f) {
        const std::string* v = d.value(f);
        return v ? *v : std::string();
    };
    c.set_name(text("contentid"));
    c.set_resultCount(1);
    c.set_results(text("LogLine"));
    c.set_eventTime(text(kEventTimeField));
    c.set_filePath(text("FilePath"));
    // Set only when the field exists; a value that does not parse becomes 0.
    if (d.value("LineNumber")) c.set_lineNumber(longOf(d, "LineNumber", 0));
    c.set_clientName(text("ClientName"));
    if (d.value("MonitoringPolicyId")) c.set_policyId(longOf(d, "MonitoringPolicyId", 0));
    // Columns go in request order, and every field with a requested name is copied, so a field
    // with several values gives several pairs and a column the record lacks gives none.
    for (const std::string& col : a.columns) {
        for (const auto& [name, value] : d.fields) {
            if (name != col) continue;
            App::NameValuePair& p = c.add_columns();
            p.set_name(name);
            p.set_value(value);
        }
    }
}

void fillSummary(const AlertRequest& a, const Outcome& o, App::QueryResultsContainerList& list) {
    list.set_totalCount(o.count);
    list.set_alertId(a.alertId);
    list.set_alertType(a.type);
    list.set_windowStart(a.start);
    list.set_windowEnd(a.end);
    list.set_thisManyTimes(a.thisManyTimes);
    list.set_withinTheseManyMinutes(a.withinMinutes);
    // Burst fields only for a within rule, previousCount only for a rate rule, matching what
    // evaluate filled in.
    if (a.type == kWithin && a.withinMinutes > 0) {
        list.set_burstCount(o.burst.count);
        list.set_burstStart(o.burst.start);
        list.set_burstEnd(o.burst.end);
    }
    if (a.type == kRate) list.set_previousCount(o.previous);
    list.set_query(a.query.q);
    list.set_additionalInfo(a.additionalInfo);
    list.set_timeZoneInfo(a.timeZoneInfo);
    list.set_addColumnsInEmail(a.addColumnsInEmail);
}

// The serialised QueryResultsContainerList of a firing alert.
int buildResults(const AlertRequest& a, const Outcome& o, AlertSearch& search, std::string& out, std::string& error) {
    App::QueryResultsContainerList list;
    fillSummary(a, o, list);
    std::vector<AlertRecord> records;
    // The newest records of o.records, the burst only for a within rule that held, at most
    // kMaxAlertRecords of them.
    if (int rc = search.newest(o.records, kMaxAlertRecords, records, error)) return rc;
    for (const AlertRecord& r : records) {
        App::QueryResultsContainer& c = list.add_containers();
        fillRecord(a, r.doc, c);
        // Each record costs its own context search, and the first failure ends the whole build.
        if (int rc = addContext(a, search, r.doc, c, error)) return rc;
    }
    if (list.serialize(out) != 0) {
        error = "cannot serialise the alert results";
        return kServerError;
    }
    return kOk;
}

RNode alertNode(const AlertRequest& a, const Outcome& o, const NotifyDecision& d) {
    RNode n = RNode::list("alert");
    n.add(RNode::longValue("count", o.count));
    n.add(RNode::scalar(RNode::T::Bool, "fired", d.fire ? "true" : "false"));
    n.add(RNode::str("reason", suppressionText(d.reason)));
    if (a.type == kWithin && a.withinMinutes > 0) {
        n.add(RNode::longValue("burstCount", o.burst.count));
        // burstStart and burstEnd are left out when no span held a single match, e.g. in an empty
        // window.
        if (o.burst.count > 0) {
            n.add(RNode::longValue("burstStart", o.burst.start));
            n.add(RNode::longValue("burstEnd", o.burst.end));
        }
    }
    if (a.type == kRate) n.add(RNode::longValue("previousCount", o.previous));
    // Taken from the new memory, so it is absent after a window that did not hold.
    if (d.next.pendingSince >= 0) n.add(RNode::longValue("pendingSince", d.next.pendingSince));
    return n;
}

}  // namespace

void AlertHandler::handle(const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    EvLMDebug log;
    std::string error;
    auto fail = [&](int status, const std::string& msg) {
        log.Error(kOp, "alert request failed (%d): %s", status, msg.c_str());
        sendError(res, WireFormat::Xml, status, msg);
    };
    // The core comes from the route's first capture; without one it is empty and validName
    // decides.
    const std::string core = req.matches.size() > 1 ? std::string(req.matches[1]) : "";
    if (!CoreRegistry::validName(core)) return fail(kBadRequest, "Invalid core name '" + core.substr(0, 200) + "'");
    AlertRequest a;
    if (!readAlertRequest(req, a, error)) return fail(kBadRequest, error);
    const int64_t nowMs = nowEpochMs();
    // The window query is checked before any shard is planned or searched.
    if (int rc = AlertSearch::check(windowQuery(a, a.start, a.end), nowMs, error)) return fail(rc, error);
    std::vector<Shard> shards;
    // A shard this server may not ask is as much a failure to search as one that does not answer.
    if (int rc = shards_.plan(a.shards, shards, error)) return fail(rc == kBadRequest ? rc : kServerError, error);
    AlertSearch search(cores_, shards_, std::move(shards), nowMs);
    Outcome outcome;
    if (int rc = evaluate(a, search, outcome, error)) return fail(rc, error);
    AlertMemory memory;
    // A failed load stops the request before anything has changed.
    if (!state_.load(a.alertId, memory, error)) return fail(kServerError, error);
    // The window's end serves as the time of this evaluation for persist and repeat.
    const NotifyDecision decision = decideNotification(outcome.holds, a.end, a.notify, memory);
    std::string results;
    // Records are searched and serialised only when the alert fires.
    if (decision.fire) {
        if (int rc = buildResults(a, outcome, search, results, error)) return fail(rc, error);
    }
    // Remembered only once the answer is complete, so a failed request changes nothing.
    if (!state_.store(a.alertId, decision.next, error)) return fail(kServerError, error);
    RNode reply = RNode::list("");
    reply.add(responseHeader(0, elapsedMs(started)));
    // The serialised list goes in as one string value, next to the alert summary node.
    if (decision.fire) reply.add(RNode::str("results", std::move(results)));
    reply.add(alertNode(a, outcome, decision));
    // Logged at level 2 only after every step has succeeded; failures were already logged as
    // errors by fail.
    log.DebugLvl(kOp, 2, "alert %lld type %lld window [%lld, %lld): count %lld, %s", static_cast<long long>(a.alertId),
             static_cast<long long>(a.type), static_cast<long long>(a.start), static_cast<long long>(a.end),
             static_cast<long long>(outcome.count), suppressionText(decision.reason));
    sendReply(res, reply, WireFormat::Xml);
}

}
