/*
 * Runs the administrator's operations on alert rules, raised alerts and events over one management
 * database connection. addRule resolves the given policy names to sorted, unique ids and stores
 * the rule inside a transaction. listRules attaches policy names to the stored rules. listAlerts
 * decodes each alert's description to find its rule through an alert-id-to-rule-name table read
 * first. Each reader tells the end of its rows apart from a failed query with failed().
 */
#include "platform/mgmt/KQAlertRulesAdmin.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQSqlStatement.h"
#include "platform/mgmt/LMMgmtHandlerTable.h"

using namespace LMMgmt;

// Stops at the first name findPolicy rejects and returns its code. Otherwise the ids are sorted
// and de-duplicated: names resolving to 7, 3, 7 give 3, 7.
int KQAlertRulesAdmin::resolvePolicies(const std::vector<std::string>& names, std::vector<int64_t>& ids,
                                       std::string& error) {
    KQMgmtAdmin admin(db_);
    ids.clear();
    for (const std::string& name : names) {
        KQMgmtAdmin::PolicyRef ref;
        if (int r = admin.findPolicy(name, ref, error); r != kOk) return r;
        ids.push_back(ref.id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return kOk;
}

int KQAlertRulesAdmin::addRule(Rule& rule, const std::vector<std::string>& policies, std::string& error) {
    if (rule.name.empty() || rule.query.empty() || rule.alerts.empty()) {
        error = "an alert rule needs a name, a query and at least one alert";
        return kBadRequest;
    }
    if (int r = resolvePolicies(policies, rule.policies, error); r != kOk) return r;
    // A creator at admin level 1 or above gets an empty capability list. Anyone else gets a copy
    // of the rule's policies.
    rule.capabilities = rule.creatorAdminLevel >= 1 ? std::vector<int64_t>{} : rule.policies;
    // insertAlertRule runs inside the transaction, and every failure rolls it back, so no partial
    // rule is left behind.
    if (!db_.begin()) {
        error = "cannot start a transaction: " + db_.lastError();
        return kDatabaseError;
    }
    if (int r = insertAlertRule(db_, rule, error); r != kOk) {
        db_.rollback();
        return r;
    }
    if (!db_.commit()) {
        error = "cannot commit alert rule " + rule.name + ": " + db_.lastError();
        db_.rollback();
        return kDatabaseError;
    }
    return kOk;
}

// Loads all rules, then all policy names into a map, and pairs them up. A policy id with no name
// shows as "?".
int KQAlertRulesAdmin::listRules(std::vector<RuleView>& views, std::string& error) {
    std::vector<Rule> rules;
    if (int r = loadAlertRules(db_, rules, error); r != kOk) return r;
    std::map<int64_t, std::string> names;
    KQSqlStatement q(db_.handle(), "SELECT id, name FROM policies");
    while (q.step()) names[q.getInt(0)] = q.getText(1);
    if (q.failed()) {
        error = "cannot read policies: " + db_.lastError();
        return kDatabaseError;
    }
    views.clear();
    for (Rule& rule : rules) {
        RuleView v;
        for (int64_t id : rule.policies) v.policyNames.push_back(names.count(id) ? names[id] : "?");
        // The rule is moved only after its policy ids have been read for the names.
        v.rule = std::move(rule);
        views.push_back(std::move(v));
    }
    return kOk;
}

int KQAlertRulesAdmin::removeRule(const std::string& name, std::string& error) {
    KQSqlStatement q(db_.handle(), "DELETE FROM alert_rules WHERE name = ?");
    q.bind(1, name);
    if (!q.run()) {
        error = "cannot remove alert rule " + name + ": " + db_.lastError();
        return kDatabaseError;
    }
    // sqlite3_changes counts the rows the last statement deleted; 0 means no rule had that name.
    if (sqlite3_changes(db_.handle()) == 0) {
        error = "no alert rule named [" + name + "]";
        return kNotFound;
    }
    return kOk;
}

// Ordered by alert id, so listAlerts can binary-search the pairs.
int KQAlertRulesAdmin::ruleNamesByAlert(std::vector<std::pair<int64_t, std::string>>& names, std::string& error) {
    KQSqlStatement q(db_.handle(), "SELECT a.id, r.name FROM rule_alerts a JOIN alert_rules r ON r.id = a.rule_id "
                                   "ORDER BY a.id");
    names.clear();
    while (q.step()) names.emplace_back(q.getInt(0), q.getText(1));
    if (q.failed()) {
        error = "cannot read rule alerts: " + db_.lastError();
        return kDatabaseError;
    }
    return kOk;
}

namespace {

// Stored times are "YYYY-MM-DDTHH:MM:SSZ", which order as text the way they order as times.
constexpr const char* kSinceSql = "strftime('%Y-%m-%dT%H:%M:%SZ', ?, 'unixepoch')";

// A limit of 0 or below is never reached.
bool reached(const KQAlertRulesAdmin::Filter& f, size_t n) {
    return f.limit > 0 && n >= static_cast<size_t>(f.limit);
}

} // namespace

int KQAlertRulesAdmin::listAlerts(const Filter& filter, std::vector<RaisedAlert>& alerts, std::string& error) {
    std::vector<std::pair<int64_t, std::string>> names;
    if (int r = ruleNamesByAlert(names, error); r != kOk) return r;
    // lower_bound finds the first pair whose id is at least alertId; the name is empty unless that
    // id matches exactly.
    auto nameOf = [&](int64_t alertId) -> std::string {
        auto it = std::lower_bound(names.begin(), names.end(), std::make_pair(alertId, std::string()));
        return it != names.end() && it->first == alertId ? it->second : std::string();
    };
    // The filter by rule needs the decoded description, so the limit is applied while reading.
    KQSqlStatement q(db_.handle(), std::string("SELECT id, sent_at, client, description FROM alerts WHERE sent_at >= ") +
                                       kSinceSql + " ORDER BY sent_at DESC, id DESC");
    q.bind(1, filter.since);
    alerts.clear();
    // The limit is checked before each step, and rows skipped by the rule filter do not count.
    // With limit 2 and a rule name set, reading goes on until two matching alerts are found or the
    // rows run out.
    while (!reached(filter, alerts.size()) && q.step()) {
        RaisedAlert a;
        a.id = q.getInt(0);
        a.sentAt = q.getText(1);
        a.client = q.getText(2);
        a.description = q.getText(3);
        // A description that does not unserialize keeps an empty rule name, so a rule filter skips
        // it.
        a.decoded = a.results.unserialize(a.description) == 0;
        if (a.decoded && a.results.has_alertId()) a.ruleName = nameOf(a.results.alertId());
        if (!filter.ruleName.empty() && a.ruleName != filter.ruleName) continue;
        alerts.push_back(std::move(a));
    }
    // failed() tells a query error apart from the normal end of the rows.
    if (q.failed()) {
        error = "cannot read alerts: " + db_.lastError();
        return kDatabaseError;
    }
    return kOk;
}

// Works like listAlerts without decoding. A since of 0 becomes "1970-01-01T00:00:00Z", which every
// stored time reaches.
int KQAlertRulesAdmin::listEvents(const Filter& filter, std::vector<Event>& events, std::string& error) {
    KQSqlStatement q(db_.handle(),
                     std::string("SELECT id, event_id, severity, client, text, raised_at FROM events WHERE raised_at >= ") +
                         kSinceSql + " ORDER BY raised_at DESC, id DESC");
    q.bind(1, filter.since);
    events.clear();
    while (!reached(filter, events.size()) && q.step()) {
        Event e;
        e.id = q.getInt(0);
        e.eventId = q.getInt(1);
        e.severity = q.getInt(2);
        e.client = q.getText(3);
        e.text = q.getText(4);
        e.raisedAt = q.getText(5);
        events.push_back(std::move(e));
    }
    if (q.failed()) {
        error = "cannot read events: " + db_.lastError();
        return kDatabaseError;
    }
    return kOk;
}
