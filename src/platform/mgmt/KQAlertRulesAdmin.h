#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages/catalogue/AppMessages.h"
#include "platform/mgmt/handlers/AlertRules.h"

class KQManagementDB;

// The administrator's view of search alert rules and of what they raised: adds, lists and removes
// rules, and reads the raised alerts and the events of the management database. Used by lmctl.
// Every operation returns 0 on success, else an LMMgmt result code with `error` set; a rule is
// stored with its alerts or not at all. Not thread-safe, as the connection it works on.
class KQAlertRulesAdmin {
public:
    using Rule = LMMgmt::AlertRule;
    using Alert = LMMgmt::RuleAlert;

    // A rule with the names of its policies, for listings.
    struct RuleView {
        Rule rule;
        std::vector<std::string> policyNames; // beside rule.policies
    };
    struct RaisedAlert {
        int64_t id = 0;
        std::string sentAt, client, description;
        bool decoded = false; // false: the description is not a result list and is shown raw
        App::QueryResultsContainerList results;
        std::string ruleName; // of results.alertId(); empty when unknown (the rule is gone)
    };
    struct Event {
        int64_t id = 0, eventId = 0, severity = 0;
        std::string client, text, raisedAt;
    };
    // Which raised alerts or events to read: those at or after `since` (seconds since 1970; 0:
    // all), newest first, at most `limit` (0: all), of one rule only when `ruleName` is set.
    struct Filter {
        int64_t since = 0;
        int64_t limit = 0;
        std::string ruleName;
    };

    explicit KQAlertRulesAdmin(KQManagementDB& db) : db_(db) {}

    // Stores `rule` with its alerts; its policies are given in `policies` (names or ids) and
    // become both its policies and, unless the creator is an administrator, its capabilities: the
    // creator sees what the rule searches. Fills in the rule's and alerts' ids. An unknown policy
    // (kNotFound), a rule without alerts or a name already taken (kBadRequest) is refused.
    int addRule(Rule& rule, const std::vector<std::string>& policies, std::string& error);
    int listRules(std::vector<RuleView>& rules, std::string& error);
    // Removes the rule and its alerts; kNotFound when no rule has that name.
    int removeRule(const std::string& name, std::string& error);
    int listAlerts(const Filter& filter, std::vector<RaisedAlert>& alerts, std::string& error);
    int listEvents(const Filter& filter, std::vector<Event>& events, std::string& error);

private:
    int resolvePolicies(const std::vector<std::string>& names, std::vector<int64_t>& ids, std::string& error);
    int ruleNamesByAlert(std::vector<std::pair<int64_t, std::string>>& names, std::string& error);

    KQManagementDB& db_;
};
