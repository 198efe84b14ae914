// Search alert rules: the rules and index engines an engine host evaluates, and the processed times
// it reports back.
#include "platform/mgmt/handlers/AlertRules.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/AlertMessages.h"
#include "platform/messages/catalogue/NodeMessages.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/handlers/CloudNodes.h"

namespace LMMgmt {
namespace {

// The optional columns of an alert are NULL when unset: the engine tells an unset field from a
// zero one (an unset persist interval means 5 minutes to it, a stored 0 fires at once).
const KQMgmtSchemaPart kAlertRulesV1("alert_rules", 1, R"SQL(
CREATE TABLE alert_rules(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    query TEXT NOT NULL,
    alternate_query TEXT,
    search_kind INTEGER NOT NULL DEFAULT 0,
    creator TEXT NOT NULL DEFAULT '',
    creator_admin_level INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL);
CREATE TABLE alert_rule_policies(
    rule_id INTEGER NOT NULL REFERENCES alert_rules(id) ON DELETE CASCADE,
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    PRIMARY KEY(rule_id, policy_id));
CREATE TABLE alert_rule_capabilities(
    rule_id INTEGER NOT NULL REFERENCES alert_rules(id) ON DELETE CASCADE,
    policy_id INTEGER NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    PRIMARY KEY(rule_id, policy_id));
CREATE TABLE rule_alerts(
    id INTEGER PRIMARY KEY,
    rule_id INTEGER NOT NULL REFERENCES alert_rules(id) ON DELETE CASCADE,
    type INTEGER,
    this_many_times INTEGER,
    within_minutes INTEGER,
    rate INTEGER,
    rate_criteria INTEGER,
    aggregate_op INTEGER,
    persist_interval INTEGER,
    repeat_interval INTEGER,
    notify_condition INTEGER,
    lines_above INTEGER,
    lines_below INTEGER,
    add_columns_in_email INTEGER,
    columns TEXT,
    time_zone TEXT,
    delay_minutes INTEGER,
    additional_info TEXT,
    last_processed_time INTEGER NOT NULL);
CREATE INDEX rule_alerts_by_rule ON rule_alerts(rule_id);
)SQL");

// Pairs a column name with the RuleAlert member it maps to, so the tables below drive the SELECT,
// the INSERT and both binding loops alike.
struct IntColumn {
    const char* name;
    std::optional<int64_t> RuleAlert::*field;
};
// The same pairing for the optional text columns.
struct TextColumn {
    const char* name;
    std::optional<std::string> RuleAlert::*field;
};
// kIntColumns followed by kTextColumns fixes the column order of every statement built from
// optionalColumnList, and loadAlerts and insertAlert walk the same order. A name added here must
// also exist in rule_alerts.
const IntColumn kIntColumns[] = {
    {"type", &RuleAlert::type},
    {"this_many_times", &RuleAlert::thisManyTimes},
    {"within_minutes", &RuleAlert::withinMinutes},
    {"rate", &RuleAlert::rate},
    {"rate_criteria", &RuleAlert::rateCriteria},
    {"aggregate_op", &RuleAlert::aggregateOp},
    {"persist_interval", &RuleAlert::persistInterval},
    {"repeat_interval", &RuleAlert::repeatInterval},
    {"notify_condition", &RuleAlert::notifyCondition},
    {"lines_above", &RuleAlert::linesAbove},
    {"lines_below", &RuleAlert::linesBelow},
    {"add_columns_in_email", &RuleAlert::addColumnsInEmail},
    {"delay_minutes", &RuleAlert::delayMinutes},
};
const TextColumn kTextColumns[] = {
    {"columns", &RuleAlert::columns},
    {"time_zone", &RuleAlert::timeZone},
    {"additional_info", &RuleAlert::additionalInfo},
};

// The optional columns in table order, for the statements below (names from this file only).
std::string optionalColumnList() {
    // Each name gets a leading comma, so the list can follow the fixed columns directly. Example:
    // ", type, this_many_times, ..., additional_info".
    std::string s;
    for (const auto& c : kIntColumns) s += std::string(", ") + c.name;
    for (const auto& c : kTextColumns) s += std::string(", ") + c.name;
    return s;
}

// Reads leave nothing to roll back, so this only sets error.
int readError(KQManagementDB& db, const char* what, std::string& error) {
    error = std::string("cannot read ") + what + ": " + db.lastError();
    return kDatabaseError;
}

// Rules come back in id order, which is the order every later lookup by index relies on.
int loadRuleRows(KQManagementDB& db, std::vector<AlertRule>& rules, std::string& error) {
    KQSqlStatement q(db.handle(), "SELECT id, name, query, alternate_query, search_kind, creator, creator_admin_level, "
                                  "created_at FROM alert_rules ORDER BY id");
    while (q.step()) {
        AlertRule r;
        r.id = q.getInt(0);
        r.name = q.getText(1);
        r.query = q.getText(2);
        // Only alternate_query may be NULL among these columns; it stays unset in that case.
        if (!q.isNull(3)) r.alternateQuery = q.getText(3);
        r.searchKind = q.getInt(4);
        r.creator = q.getText(5);
        r.creatorAdminLevel = q.getInt(6);
        r.createdAt = q.getText(7);
        rules.push_back(std::move(r));
    }
    return q.failed() ? readError(db, "alert rules", error) : kOk;
}

// Fills one id list of each rule from a (rule_id, policy_id) table.
int loadPolicyLists(KQManagementDB& db, const char* sql, std::vector<AlertRule>& rules,
                    const std::map<int64_t, size_t>& at, std::vector<int64_t> AlertRule::*list, std::string& error) {
    // The SQL must select rule_id, then policy_id. Rows whose rule id is not a key of at are
    // dropped; at maps each loaded rule id to its index in rules.
    KQSqlStatement q(db.handle(), sql);
    while (q.step()) {
        auto it = at.find(q.getInt(0));
        if (it != at.end()) (rules[it->second].*list).push_back(q.getInt(1));
    }
    return q.failed() ? readError(db, "the policies of alert rules", error) : kOk;
}

int loadAlerts(KQManagementDB& db, std::vector<AlertRule>& rules, const std::map<int64_t, size_t>& at,
               std::string& error) {
    KQSqlStatement q(db.handle(),
                     "SELECT id, rule_id, last_processed_time" + optionalColumnList() + " FROM rule_alerts ORDER BY id");
    while (q.step()) {
        auto it = at.find(q.getInt(1));
        // An alert whose rule was not loaded is skipped.
        if (it == at.end()) continue;
        RuleAlert a;
        a.id = q.getInt(0);
        a.lastProcessedTime = q.getInt(2);
        int col = 3;
        for (const auto& c : kIntColumns) {
            // A NULL column leaves the field empty, so unset stays distinct from zero.
            if (!q.isNull(col)) a.*c.field = q.getInt(col);
            ++col;
        }
        for (const auto& c : kTextColumns) {
            if (!q.isNull(col)) a.*c.field = q.getText(col);
            ++col;
        }
        rules[it->second].alerts.push_back(std::move(a));
    }
    return q.failed() ? readError(db, "rule alerts", error) : kOk;
}

// An empty optional is stored as NULL, not as 0.
void bindOptional(KQSqlStatement& q, int index, const std::optional<int64_t>& v) {
    if (v) q.bind(index, *v);
    else q.bindNull(index);
}

void bindOptional(KQSqlStatement& q, int index, const std::optional<std::string>& v) {
    if (v) q.bind(index, *v);
    else q.bindNull(index);
}

int insertAlert(KQManagementDB& db, int64_t ruleId, RuleAlert& a, std::string& error) {
    std::string values = "?, ?";
    // Two placeholders for rule_id and last_processed_time plus one per optional column: 2 + 13 +
    // 3 = 18.
    for (size_t i = 0; i < std::size(kIntColumns) + std::size(kTextColumns); ++i) values += ", ?";
    KQSqlStatement q(db.handle(), "INSERT INTO rule_alerts(rule_id, last_processed_time" + optionalColumnList() +
                                      ") VALUES(" + values + ")");
    q.bind(1, ruleId).bind(2, a.lastProcessedTime);
    int index = 3;
    for (const auto& c : kIntColumns) bindOptional(q, index++, a.*c.field);
    for (const auto& c : kTextColumns) bindOptional(q, index++, a.*c.field);
    if (!q.run()) {
        error = "cannot store an alert of the rule: " + db.lastError();
        return kDatabaseError;
    }
    // The new row's id is written back into the caller's alert.
    a.id = sqlite3_last_insert_rowid(db.handle());
    return kOk;
}

int insertPolicies(KQManagementDB& db, const char* sql, int64_t ruleId, const std::vector<int64_t>& ids,
                   std::string& error) {
    // One insert per policy id; a duplicate id in ids breaks the (rule_id, policy_id) key and
    // fails the call.
    for (int64_t id : ids) {
        KQSqlStatement q(db.handle(), sql);
        q.bind(1, ruleId).bind(2, id);
        if (!q.run()) {
            error = "cannot store policy " + std::to_string(id) + " of the rule: " + db.lastError();
            return kDatabaseError;
        }
    }
    return kOk;
}

} // namespace

// Loads the rule rows first, then fills the policy lists, the capability lists and the alerts by
// rule id. Each list comes in policy id order, so placeRule meets the lowest policy id first.
int loadAlertRules(KQManagementDB& db, std::vector<AlertRule>& rules, std::string& error) {
    rules.clear();
    if (int r = loadRuleRows(db, rules, error); r != kOk) return r;
    std::map<int64_t, size_t> at;
    // Maps each rule id to its position in rules for the three passes below.
    for (size_t i = 0; i < rules.size(); ++i) at[rules[i].id] = i;
    if (int r = loadPolicyLists(db, "SELECT rule_id, policy_id FROM alert_rule_policies ORDER BY rule_id, policy_id",
                                rules, at, &AlertRule::policies, error);
        r != kOk)
        return r;
    if (int r = loadPolicyLists(db,
                                "SELECT rule_id, policy_id FROM alert_rule_capabilities ORDER BY rule_id, policy_id",
                                rules, at, &AlertRule::capabilities, error);
        r != kOk)
        return r;
    return loadAlerts(db, rules, at, error);
}

// Opens no transaction itself: if a step after the rule row fails, the rows written so far stay
// unless the caller rolls them back. rule.id and each alert's id are filled in from the new rows.
int insertAlertRule(KQManagementDB& db, AlertRule& rule, std::string& error) {
    KQSqlStatement q(db.handle(), "INSERT INTO alert_rules(name, query, alternate_query, search_kind, creator, "
                                  "creator_admin_level, created_at) "
                                  "VALUES(?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
    q.bind(1, rule.name).bind(2, rule.query);
    bindOptional(q, 3, rule.alternateQuery);
    q.bind(4, rule.searchKind).bind(5, rule.creator).bind(6, rule.creatorAdminLevel);
    if (!q.run()) {
        // A name clash, shown by the UNIQUE constraint on name, is the caller's mistake and
        // returns kBadRequest; any other failure returns kDatabaseError.
        bool exists = sqlite3_extended_errcode(db.handle()) == SQLITE_CONSTRAINT_UNIQUE;
        error = exists ? "an alert rule named [" + rule.name + "] exists already"
                       : "cannot store alert rule " + rule.name + ": " + db.lastError();
        return exists ? kBadRequest : kDatabaseError;
    }
    // The policy, capability and alert rows below all reference this id.
    rule.id = sqlite3_last_insert_rowid(db.handle());
    if (int r = insertPolicies(db, "INSERT INTO alert_rule_policies(rule_id, policy_id) VALUES(?, ?)", rule.id,
                               rule.policies, error);
        r != kOk)
        return r;
    if (int r = insertPolicies(db, "INSERT INTO alert_rule_capabilities(rule_id, policy_id) VALUES(?, ?)", rule.id,
                               rule.capabilities, error);
        r != kOk)
        return r;
    for (RuleAlert& a : rule.alerts)
        if (int r = insertAlert(db, rule.id, a, error); r != kOk) return r;
    return kOk;
}

namespace {

constexpr const char* kSearchOp = "LMSearchAlertReq";
constexpr const char* kProcessedOp = "UpdateLastAlertRulesProcessedTime";

// Where the rules run: the clouds that have index engine nodes and the cloud of each policy.
struct Topology {
    // Clouds with no nodes are left out, so each list here has at least one node, which
    // lowestClient needs.
    std::map<int64_t, std::vector<CloudNode>> clouds; // only clouds with nodes
    // Maps a policy id to the cloud id named by its kCloudIdProperty property.
    std::map<int64_t, int64_t> policyCloud;
};

// Clears errno before strtoll so an out-of-range value fails. Trailing characters also fail, while
// leading spaces or a sign are accepted by strtoll. Example: "12" gives 12 and "12x" fails.
bool wholeNumber(const std::string& text, int64_t& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    v = n;
    return true;
}

// Reads every cloud, keeps those with nodes, then maps policies to clouds; any read error ends the
// load with kDatabaseError.
int loadTopology(KQManagementDB& db, Topology& t, std::string& error) {
    std::vector<int64_t> ids;
    KQSqlStatement clouds(db.handle(), "SELECT id FROM clouds ORDER BY id");
    while (clouds.step()) ids.push_back(clouds.getInt(0));
    if (clouds.failed()) return readError(db, "clouds", error);
    for (int64_t id : ids) {
        std::vector<CloudNode> nodes;
        if (int r = loadCloudNodes(db, id, nodes, error); r != kOk) return r;
        // The list is stored only when it has nodes.
        if (!nodes.empty()) t.clouds[id] = std::move(nodes);
    }
    KQSqlStatement props(db.handle(), "SELECT policy_id, value FROM policy_properties WHERE name = ?");
    props.bind(1, kCloudIdProperty);
    while (props.step()) {
        int64_t cloud = 0;
        // A value that is not a whole number leaves the policy without a cloud, so that policy
        // cannot place a rule.
        if (wholeNumber(props.getText(1), cloud)) t.policyCloud[props.getInt(0)] = cloud;
    }
    return props.failed() ? readError(db, "policy properties", error) : kOk;
}

int64_t lowestClient(const std::vector<CloudNode>& nodes) {
    // Reads front() first, so nodes must not be empty; Topology holds only non-empty lists.
    int64_t lowest = nodes.front().clientId;
    for (const CloudNode& n : nodes) lowest = std::min(lowest, n.clientId);
    return lowest;
}

// The one client that evaluates a rule, so that no alert is raised twice, and the clouds its
// search spans. The rule belongs to the cloud of its first policy (lowest id) that has nodes; a
// rule without policies searches every policy, so every cloud, and any node may run it. False
// when no node can.
bool placeRule(const AlertRule& rule, const Topology& t, int64_t& evaluator, std::set<int64_t>& clouds) {
    clouds.clear();
    if (rule.policies.empty()) {
        if (t.clouds.empty()) return false;
        // Without policies, the evaluator is the lowest client id across all clouds and every
        // cloud is searched. Example: cloud 1 with clients {8, 12} and cloud 2 with {5} give
        // evaluator 5 and clouds {1, 2}.
        evaluator = INT64_MAX;
        for (const auto& [id, nodes] : t.clouds) {
            evaluator = std::min(evaluator, lowestClient(nodes));
            clouds.insert(id);
        }
        return true;
    }
    bool placed = false;
    for (int64_t policy : rule.policies) {
        auto pc = t.policyCloud.find(policy);
        // Policies without a cloud, or whose cloud has no nodes, are passed over.
        if (pc == t.policyCloud.end()) continue;
        auto cloud = t.clouds.find(pc->second);
        if (cloud == t.clouds.end()) continue;
        // Only the first usable policy picks the evaluator; later ones only add clouds. Example:
        // policies {3, 7}, where 3 has no cloud with nodes and 7 is in cloud 20 with clients {42,
        // 17}, give evaluator 17 and clouds {20}.
        if (!placed) evaluator = lowestClient(cloud->second);
        placed = true;
        clouds.insert(cloud->first);
    }
    return placed;
}

// Only fields that are set reach the message. The rate-of-change and configuration parts are
// created only when hasRateOfChange or hasConfiguration holds, so an unset field stays absent
// rather than becoming 0.
void fillAlert(const RuleAlert& a, const std::vector<int64_t>& policies, LogMonitoring::LMAlertInfo& info) {
    info.mutable_alertEntity().set_alertId(a.id);
    info.set_lastProcessedTime(a.lastProcessedTime);
    if (a.type) info.set_alertType(*a.type);
    if (a.thisManyTimes) info.set_thisManyTimes(*a.thisManyTimes);
    if (a.withinMinutes) info.set_withinTheseManyMinutes(*a.withinMinutes);
    if (a.hasRateOfChange()) {
        auto& r = info.mutable_rateOfChange();
        if (a.rate) r.set_rate(*a.rate);
        if (a.rateCriteria) r.set_rateCriteria(*a.rateCriteria);
        if (a.aggregateOp) r.set_aggregateOperator(*a.aggregateOp);
    }
    if (a.hasConfiguration()) {
        auto& c = info.mutable_alertConfig();
        if (a.persistInterval) c.set_persistInterval(*a.persistInterval);
        if (a.repeatInterval) c.set_repeatInterval(*a.repeatInterval);
        if (a.notifyCondition) c.set_notifyCondition(*a.notifyCondition);
    }
    if (a.linesAbove) info.set_linesAboveMatchedLine(*a.linesAbove);
    if (a.linesBelow) info.set_linesBelowMatchedLine(*a.linesBelow);
    if (a.addColumnsInEmail) info.set_addColumnsInEmail(*a.addColumnsInEmail);
    if (a.columns) info.set_colsToDisplay(*a.columns);
    if (a.timeZone) info.set_timeZoneInfo(*a.timeZone);
    if (a.delayMinutes) info.set_delayMinutes(*a.delayMinutes);
    if (a.additionalInfo) info.set_additionalInfo(*a.additionalInfo);
    // Without policies the engine searches the shards of every policy.
    for (int64_t p : policies) info.add_associatedPolicyIds(static_cast<int32_t>(p));
}

// The search and the creator's admin level with capability policies are serialized separately and
// embedded as strings. A searchKind of 0 is left unset.
int fillSearchInfo(const AlertRule& rule, LogMonitoring::SearchInfo& info, std::string& error) {
    LogMonitoring::SearchURLInfo url;
    url.set_searchQuery(rule.query);
    if (rule.alternateQuery) url.set_alternateQuery(*rule.alternateQuery);
    if (rule.searchKind != 0) url.set_searchKind(rule.searchKind);
    // Every alert carries the rule's policy list.
    for (const RuleAlert& a : rule.alerts) fillAlert(a, rule.policies, url.add_alerts());

    LogMonitoring::GetMonitoringPoliciesListResp security;
    security.set_adminLevel(rule.creatorAdminLevel);
    security.set_policies_empty();
    for (int64_t p : rule.capabilities) security.add_policies().set_monitoringPolicyId(p);

    std::string urlText, securityText;
    // Either encoding failing fails the whole request with kSerializeFailed.
    if (url.serialize(urlText) != 0 || security.serialize(securityText) != 0) {
        error = "cannot encode alert rule " + rule.name;
        return kSerializeFailed;
    }
    info.set_searchUrlInfo(std::move(urlText));
    info.set_securityInfo(std::move(securityText));
    return kOk;
}

// One entry per index engine (host and port), although a node may serve several clouds.
void addEngines(const Topology& t, const std::set<int64_t>& clouds, LogMonitoring::GetCloudClientInfoListResp& resp) {
    // Keyed by host and base port. The first node seen for an engine, in ascending cloud id order,
    // supplies its client id.
    std::set<std::string> seen;
    for (int64_t id : clouds) {
        // at() finds each id, since placeRule takes cloud ids only from t.clouds.
        for (const CloudNode& n : t.clouds.at(id)) {
            if (!seen.insert(n.hostName + ":" + n.basePort).second) continue;
            auto& c = resp.add_cloudClients();
            c.set_clientId(n.clientId);
            c.set_hostName(n.hostName);
            c.set_basePort(n.basePort);
        }
    }
}

// LMSearchAlertReq: the rules the asking client evaluates and the index engines they search.
int searchAlertRules(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::LMSearchAlertReq>();
    // Without a client id, no rule could be matched to its evaluator.
    if (!req.has_clientId()) {
        error = "the request names no client";
        return kBadRequest;
    }
    EvLMDebug log;
    std::vector<AlertRule> rules;
    Topology topology;
    if (int r = loadAlertRules(db, rules, error); r != kOk) return r;
    if (int r = loadTopology(db, topology, error); r != kOk) return r;

    LogMonitoring::SearchListResp list;
    list.set_searchInfos_empty();
    std::set<int64_t> clouds;
    for (const AlertRule& rule : rules) {
        // A rule with no alerts has nothing to evaluate and is not sent.
        if (rule.alerts.empty()) continue;
        int64_t evaluator = 0;
        std::set<int64_t> ruleClouds;
        // A rule no node can run is logged on every request and left out.
        if (!placeRule(rule, topology, evaluator, ruleClouds)) {
            log.Error(kSearchOp, "alert rule %s is not evaluated: none of its policies has a cloud with index engine "
                                 "nodes", rule.name.c_str());
            continue;
        }
        // Each client gets only the rules it evaluates, so across all clients each placed rule
        // goes to exactly one.
        if (evaluator != req.clientId()) continue;
        if (int r = fillSearchInfo(rule, list.add_searchInfos(), error); r != kOk) return r;
        // Engines are gathered only from the clouds of the rules this client evaluates.
        clouds.insert(ruleClouds.begin(), ruleClouds.end());
    }
    LogMonitoring::GetCloudClientInfoListResp engines;
    engines.set_cloudClients_empty();
    addEngines(topology, clouds, engines);
    engines.set_errorCode(0);

    LogMonitoring::LMSearchAlertResp resp;
    std::string listText, enginesText;
    if (list.serialize(listText) != 0 || engines.serialize(enginesText) != 0) {
        error = "cannot encode the alert rules";
        return kSerializeFailed;
    }
    log.DebugLvl(kSearchOp, 1, "client %lld evaluates %zu alert rules on %zu index engines",
                 static_cast<long long>(req.clientId()), list.searchInfos_size(), engines.cloudClients_size());
    resp.set_searchListRespString(std::move(listText));
    resp.set_cloudClientInfoListRespString(std::move(enginesText));
    // The two lists travel as serialized strings inside the response.
    return resp.serialize(answer) == 0 ? kOk : kSerializeFailed;
}

// UpdateLastAlertRulesProcessedTime: reports of one pass may arrive after those of a later one,
// so a processed time only ever moves forward.
int updateProcessedTimes(KQManagementDB& db, const CNMessageBase& input, std::string& answer, std::string& error) {
    const auto& req = *input.as<LogMonitoring::UpdateLastAlertRulesProcessedTime>();
    EvLMDebug log;
    // On success the reply is empty.
    answer.clear();
    if (!db.begin()) {
        error = "cannot start a transaction: " + db.lastError();
        return kDatabaseError;
    }
    // MAX keeps the stored time when a report is older. Example: with 1700 stored, a report of
    // 1650 keeps 1700 and a report of 1800 stores 1800.
    KQSqlStatement upd(db.handle(),
                       "UPDATE rule_alerts SET last_processed_time = MAX(last_processed_time, ?) WHERE id = ?");
    for (size_t i = 0; i < req.processedTimes_size(); ++i) {
        const auto& t = req.processedTimes(i);
        // An incomplete entry is logged and skipped; the rest of the request still applies.
        if (!t.has_alertId() || !t.has_processedTime()) {
            log.Error(kProcessedOp, "a processed time without alert id or time is skipped");
            continue;
        }
        upd.reset();
        upd.bind(1, t.processedTime()).bind(2, t.alertId());
        if (!upd.run()) {
            error = "cannot store the processed time of alert " + std::to_string(t.alertId()) + ": " + db.lastError();
            // One failed update rolls back every time already stored from this request.
            db.rollback();
            return kDatabaseError;
        }
        // An UPDATE counts each row its WHERE matched even when MAX keeps the old value, so 0
        // changes means no alert has this id.
        if (sqlite3_changes(db.handle()) == 0)
            log.Error(kProcessedOp, "alert %lld is unknown; its processed time is skipped",
                      static_cast<long long>(t.alertId()));
    }
    if (!db.commit()) {
        error = "cannot commit the processed times: " + db.lastError();
        // After a failed commit the transaction is rolled back so nothing from this request stays.
        db.rollback();
        return kDatabaseError;
    }
    return kOk;
}

// Each object pairs a message tag with its operation name and handler function.
const HandlerRegistrar kSearchAlerts(kRequest, LogMonitoring::LMSearchAlertReq::tagID(), kSearchOp,
                                     &searchAlertRules);
const HandlerRegistrar kProcessedTimes(kGetProcedure, LogMonitoring::UpdateLastAlertRulesProcessedTime::tagID(),
                                       kProcessedOp, &updateProcessedTimes);

} // namespace
} // namespace LMMgmt
