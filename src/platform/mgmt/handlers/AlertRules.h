#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KQManagementDB;

// Search alert rules as the management database keeps them (tables alert_rules, rule_alerts and the
// rule's policies and capabilities). The engine reads which condition fields of an alert are set,
// not only their values, so every optional column stays unset (NULL) unless it was given.
namespace LMMgmt {

struct RuleAlert {
    int64_t id = 0; // 0 until stored
    std::optional<int64_t> type, thisManyTimes, withinMinutes;
    std::optional<int64_t> rate, rateCriteria, aggregateOp;                  // rate of change
    std::optional<int64_t> persistInterval, repeatInterval, notifyCondition; // configuration
    std::optional<int64_t> linesAbove, linesBelow, addColumnsInEmail, delayMinutes;
    std::optional<std::string> columns, timeZone, additionalInfo;
    int64_t lastProcessedTime = 0; // seconds since 1970: where the next window starts

    bool hasRateOfChange() const { return rate || rateCriteria || aggregateOp; }
    bool hasConfiguration() const { return persistInterval || repeatInterval || notifyCondition; }
};

struct AlertRule {
    int64_t id = 0; // 0 until stored
    std::string name;
    std::string query; // URL parameters, "q=..." percent-encoded
    std::optional<std::string> alternateQuery;
    int64_t searchKind = 0; // 12: data cube
    std::string creator;
    int64_t creatorAdminLevel = 0;   // 1 or more: sees every policy
    std::string createdAt;           // set when stored
    std::vector<int64_t> policies;   // ascending
    std::vector<int64_t> capabilities;
    std::vector<RuleAlert> alerts;   // by id
};

// Every rule with its policies, capabilities and alerts, by id.
int loadAlertRules(KQManagementDB& db, std::vector<AlertRule>& rules, std::string& error);
// Inserts the rule and its alerts, filling in their ids. The caller holds the transaction, so that
// a rule is stored whole or not at all.
int insertAlertRule(KQManagementDB& db, AlertRule& rule, std::string& error);

} // namespace LMMgmt
